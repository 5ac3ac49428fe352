-- ardour7-lua save_session.lua DIR NAME PROGRAM [Name=value ...]
-- The user's steps: a new session, the plug-in on a track, a factory program picked from the
-- host's list ("03"), then controls moved through the host, saved.
local K = dofile ((string.match (debug.getinfo (1, "S").source, "^@(.*/)") or "./") .. "korvel_session.lua")
local dir, name, program = arg[1], arg[2], arg[3]

local function main ()
	local proc, tracks = K.create (dir, name)
	local plugin = K.plugin (proc)
	K.run ()
	K.load_program (plugin, program, "program")
	K.run ()
	K.dump ("program", proc, plugin)
	for i = 4, #arg do K.set (proc, plugin, arg[i]) end
	K.run ()
	K.dump ("saved", proc, plugin)
	K.save ()
end

main ()
K.close ()
