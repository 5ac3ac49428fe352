-- ardour7-lua reopen_session.lua DIR NAME
-- Reopens a saved session in a fresh process and reports each instance of the plug-in, by its
-- track, as "<track>-reopened" once the first blocks have run and as "<track>-later" after several
-- seconds of audio, so that nothing landing late goes unseen; then saves the snapshot "reopened".
local K = dofile ((string.match (debug.getinfo (1, "S").source, "^@(.*/)") or "./") .. "korvel_session.lua")
local dir, name = arg[1], arg[2]

local function main ()
	local _, instances = K.open (dir, name)
	K.run ()
	for _, i in ipairs (instances) do K.dump (i.track .. "-reopened", i.proc, K.plugin (i.proc)) end
	K.run (8 * K.cycles)
	for _, i in ipairs (instances) do K.dump (i.track .. "-later", i.proc, K.plugin (i.proc)) end
	K.save ("reopened")
end

main ()
K.close ()
