-- ardour7-lua program_steps.lua DIR NAME STEP ...
-- Each STEP is "NN" or "NN,Name=value,...": factory program NN picked from the host's list, the
-- controls moved at once after it, then audio runs; the values are reported as "step<k>" and the
-- session is saved as the snapshot "step<k>".
local K = dofile ((string.match (debug.getinfo (1, "S").source, "^@(.*/)") or "./") .. "korvel_session.lua")
local dir, name = arg[1], arg[2]

local function main ()
	local proc, tracks = K.create (dir, name)
	local plugin = K.plugin (proc)
	K.run ()
	for k = 3, #arg do
		local tag = "step" .. (k - 2)
		local program, moves = string.match (arg[k], "^([^,]+),?(.*)$")
		K.load_program (plugin, program, tag)
		K.set_all (proc, plugin, moves)
		K.run (2 * K.cycles)
		K.dump (tag, proc, plugin)
		K.save (tag)
	end
end

main ()
K.close ()
