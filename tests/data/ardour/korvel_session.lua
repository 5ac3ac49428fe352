-- Helpers shared by the scripts that drive Korvel Quenra Free in headless Ardour (ardour7-lua).
-- Results go to stdout as tab-separated lines that the test parses:
--   PRESET <n> <uri> <label>            one per entry of the host's preset list
--   PARAM <tag> <index> <value> <name>  one per plug-in parameter, as the host reports it
--   LOADED <tag> <uri> <label>          the preset the host reports as loaded
--   SAVED <tag> <uri> <label>           a preset of the host's own, as it saved it
--   DONE                                the script ran to its end and closed the session
-- Every line is flushed at once and the steps that can hang the host write progress to stderr,
-- so a run ended by its time-out still shows how far it got.
-- Each script does its work inside one function and closes the session after it returns: Ardour
-- crashes in its own teardown while Lua still holds a reference to a session object.

local K = {}

K.plugin_name = "Korvel Quenra Free"
K.cycles = 25  -- process callbacks per settle: about half a second of audio at 1024 samples

function K.line (...)
	print (table.concat ({ ... }, "\t"))
	io.stdout:flush ()
end

function K.progress (...)
	io.stderr:write ("korvel: ", table.concat ({ ... }, " "), "\n")
	io.stderr:flush ()
end

function K.start_engine ()
	assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
end

function K.run (cycles)
	assert (ARDOUR.LuaAPI.wait_for_process_callback (cycles or K.cycles, 20000), "the engine stopped processing")
end

-- A new stereo track named `name` that holds a new instance of the plug-in first in its chain.
-- Returns the plug-in's processor and the track list, which the caller keeps while it uses the track.
function K.add_track (name)
	local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	assert (not track:isnil (), "no track")
	local proc = ARDOUR.LuaAPI.new_plugin (Session, K.plugin_name, ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "the plug-in is not in Ardour's cache")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "add_processor_by_index failed")
	return proc, tracks
end

-- A new session with the track "Quenra" (K.add_track).
function K.create (dir, name)
	K.start_engine ()
	assert (create_session (dir, name, 48000), "create_session failed")
	return K.add_track ("Quenra")
end

-- The session's instances of the plug-in, in the order of its tracks: { track = name, proc = processor }.
function K.instances ()
	local found = {}
	for track in Session:get_tracks ():iter () do
		local i = 0
		while true do
			local proc = track:nth_plugin (i)
			if proc:isnil () then break end
			if proc:to_insert ():plugin (0):name () == K.plugin_name then
				found[#found + 1] = { track = track:name (), proc = proc }
			end
			i = i + 1
		end
	end
	return found
end

function K.open (dir, name)
	K.start_engine ()
	assert (load_session (dir, name), "load_session failed")
	local found = K.instances ()
	if #found == 0 then error ("the reopened session holds no " .. K.plugin_name) end
	return found[1].proc, found
end

function K.plugin (proc)
	local plugin = proc:to_insert ():plugin (0)
	assert (not plugin:isnil ())
	return plugin
end

-- The host's list of factory programs. Ardour names them "VST3-P:<unique id>:<index from 0000>";
-- the first call prints the list.
function K.presets (plugin)
	local list = {}
	while #list < 1000 do
		local uri = string.format ("VST3-P:%s:%04d", plugin:unique_id (), #list)
		local record = plugin:preset_by_uri (uri)
		if not record or not record.valid then break end
		list[#list + 1] = record
		if not K.listed then K.line ("PRESET", #list, record.uri, record.label) end
	end
	K.listed = true
	return list
end

-- Loads one of the host's preset records. Ardour 7.3 holds the plug-in's process lock throughout,
-- so a plug-in that calls back into the host from there hangs it here.
function K.load (plugin, record, tag)
	K.progress (tag .. ": loading", record.uri, record.label)
	assert (plugin:load_preset (record), "load_preset failed for " .. record.uri)
	K.progress (tag .. ": loaded")
	local loaded = plugin:last_preset ()
	K.line ("LOADED", tag, loaded.uri, loaded.label)
end

-- Loads the entry of the host's list whose label starts with the number `number` ("03").
function K.load_program (plugin, number, tag)
	for _, record in ipairs (K.presets (plugin)) do
		if string.sub (record.label, 1, #number + 1) == number .. " " then
			return K.load (plugin, record, tag)
		end
	end
	error ("no program " .. number .. " in the host's list")
end

-- The host's own presets, as its preset menu saves and finds them: a .vstpreset under
-- ~/.vst3/presets, found by its label from any instance.
function K.save_preset (plugin, label, tag)
	K.progress (tag .. ": saving preset", label)
	local record = plugin:save_preset (label)
	assert (record and record.valid, "save_preset failed for " .. label)
	K.line ("SAVED", tag, record.uri, record.label)
end

function K.load_user_preset (plugin, label, tag)
	local record = plugin:preset_by_label (label)
	assert (record and record.valid, "no preset " .. label .. " in the host's list")
	K.load (plugin, record, tag)
end

function K.index_of (plugin, name)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_label (i) == name then return i end
	end
	error ("no parameter " .. name)
end

-- "Name=value" (a normalised value) through the host's parameter path.
function K.set (proc, plugin, assignment)
	local name, value = string.match (assignment, "^(.-)=([%d.eE+-]+)$")
	assert (name, "not Name=value: " .. assignment)
	assert (ARDOUR.LuaAPI.set_processor_param (proc, K.index_of (plugin, name), tonumber (value)),
	        "set_processor_param failed for " .. name)
end

-- "Name=value,Name=value,..." (K.set for each).
function K.set_all (proc, plugin, assignments)
	for assignment in string.gmatch (assignments, "[^,]+") do K.set (proc, plugin, assignment) end
end

function K.dump (tag, proc, plugin)
	for i = 0, plugin:parameter_count () - 1 do
		local value = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
		K.line ("PARAM", tag, i, string.format ("%.9g", value), plugin:parameter_label (i))
	end
end

-- Saves the session, or a snapshot of it named `snapshot`. The value each of Ardour's controls
-- keeps for itself (the one its mixer strip shows) is out of Lua's reach; a saved file records it.
function K.save (snapshot)
	assert (Session:save_state (snapshot or "", false, false, false, false, false) == 0, "save_state failed")
end

function K.close ()
	collectgarbage ()
	collectgarbage ()
	close_session ()
	K.line ("DONE")
end

return K
