-- ardour7-lua user_preset.lua DIR NAME PROGRAM SAVED MOVED TARGET ...
-- The user's steps with Ardour's own presets: a new session, the plug-in on the track "Quenra",
-- factory program PROGRAM ("03") picked from the host's list, the controls moved (SAVED,
-- "Name=value,...") and saved as the preset "mine" (reported as "saved"), then moved again
-- (MOVED, reported as "moved"). Each TARGET then loads "mine", found by its label:
--   same   into that instance
--   fresh  into a new instance on the new track "Fresh" (reported as "fresh-inserted" first)
-- and its values are reported, and saved as a snapshot, as "<target>-loaded" once the first
-- blocks have run and as "<target>-later" after several seconds of audio. The session itself is
-- saved last, for reopening.
local K = dofile ((string.match (debug.getinfo (1, "S").source, "^@(.*/)") or "./") .. "korvel_session.lua")
local dir, name, program, saved, moved = arg[1], arg[2], arg[3], arg[4], arg[5]
local label = "mine"

local function loaded (tag, proc, plugin)
	K.run ()
	K.dump (tag .. "-loaded", proc, plugin)
	K.save (tag .. "-loaded")
	K.run (8 * K.cycles)
	K.dump (tag .. "-later", proc, plugin)
	K.save (tag .. "-later")
end

local function main ()
	local proc, tracks = K.create (dir, name)
	local plugin = K.plugin (proc)
	K.run ()
	K.load_program (plugin, program, "program")
	K.set_all (proc, plugin, saved)
	K.run ()
	K.dump ("saved", proc, plugin)
	K.save_preset (plugin, label, "saved")
	K.set_all (proc, plugin, moved)
	K.run ()
	K.dump ("moved", proc, plugin)

	local fresh = {}
	for k = 6, #arg do
		local target = arg[k]
		if target == "same" then
			K.load_user_preset (plugin, label, target)
			loaded (target, proc, plugin)
		elseif target == "fresh" then
			fresh.proc, fresh.tracks = K.add_track ("Fresh")
			fresh.plugin = K.plugin (fresh.proc)
			K.run ()
			K.dump ("fresh-inserted", fresh.proc, fresh.plugin)
			K.load_user_preset (fresh.plugin, label, target)
			loaded (target, fresh.proc, fresh.plugin)
		else
			error ("no target " .. target)
		end
	end
	K.save ()
end

main ()
K.close ()
