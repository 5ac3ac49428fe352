-- ardour7-lua reopen_session.lua DIR NAME
-- Reopens a saved session in a fresh process and reports the values once the first blocks have
-- run and again after several seconds of audio, so that nothing landing late goes unseen; then
-- saves the snapshot "reopened".
local K = dofile ((string.match (debug.getinfo (1, "S").source, "^@(.*/)") or "./") .. "korvel_session.lua")
local dir, name = arg[1], arg[2]

local function main ()
	local proc = K.open (dir, name)
	local plugin = K.plugin (proc)
	K.run ()
	K.dump ("reopened", proc, plugin)
	K.run (8 * K.cycles)
	K.dump ("later", proc, plugin)
	K.save ("reopened")
end

main ()
K.close ()
