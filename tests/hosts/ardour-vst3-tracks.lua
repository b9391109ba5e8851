-- Ardour's side of ardour-vst3-check.sh: the VST3 on a mono and a stereo track with strict I/O,
-- as Ardour's editor makes new tracks, playing the Dummy backend's steady input; each track must
-- sound after the plug-in.
--   ardour7-lua ardour-vst3-tracks.lua SESSION_FOLDER
local dir = arg[1]

-- say, check and run, from the file beside this one.
local checks = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour-checks.lua")
local check = checks.check

-- The input is a steady +0.5 (-6 dB); the default settings dip it at most to 0.15 (-16.5 dB).
local silentBelowDb = -20

checks.run(function()
    ARDOUR.config():set_hide_dummy_backend(false)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    assert(backend:set_driver("Normal Speed") == 0, "the Dummy backend has no normal speed")
    assert(backend:set_device_name("DC -6dBFS (+.5)") == 0, "the Dummy backend has no DC input")
    assert(create_session(dir, "tracks", 48000), "no session")

    local uid
    for t in ARDOUR.LuaAPI.list_plugins():iter() do
        if t.type == ARDOUR.PluginType.VST3 and t.name == "Tessoly QUARN" then uid = t.unique_id end
    end
    assert(uid, "Ardour does not list the VST3")

    local names = {}
    for _, inputs in ipairs({1, 2}) do
        local name = inputs == 1 and "mono" or "stereo"
        local route = Session:new_audio_track(inputs, 2, nil, 1, name,
                                              ARDOUR.PresentationInfo.max_order,
                                              ARDOUR.TrackMode.Normal, true):front()
        route:set_strict_io(true)
        route:to_track():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
                                                        PBD.GroupControlDisposition.NoGroup)
        route:set_meter_point(ARDOUR.MeterPoint.MeterPreFader)
        local p = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
        assert(not p:isnil(), "no VST3 instance")
        assert(route:add_processor_by_index(p, 0, nil, true) == 0, "the VST3 does not fit " .. name)
        names[#names + 1] = name
    end

    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    sleep(2)
    for _, name in ipairs(names) do
        local route = Session:route_by_name(name)
        local insert = route:nth_plugin(0):to_insert()
        local level = route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
        check(level > silentBelowDb, "the %s track (%d->%d) sounds after the VST3: %.1f dB", name,
              insert:input_streams():n_audio(), insert:output_streams():n_audio(), level)
    end
end)
