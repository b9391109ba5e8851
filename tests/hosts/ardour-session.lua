-- Ardour's side of ardour-check.sh, run by ardour7-lua with the Dummy backend:
--   create DIR NAME   a session at 90 BPM in 4/4 with a stereo and a mono track, each recording
--                     the backend's steady +0.5 for ten bars, then given the plug-in as a user
--                     would set it (SQUARE, 1/4, volume 1, host sync on, manual tempo 120); the
--                     controls are read back and the session saved with bars 1 to 8 as its range,
--                     and as a snapshot NAME-offbar whose range starts at bar 3 beat 2.5
--   reopen DIR NAME   the saved session in a fresh process: the controls read back again, then
--                     the transport rolls from bar 3 beat 2.5 while the display outputs are read
--   edges WAV RANGE   the gain edges in an export of the session (left: the stereo plug-in,
--                     right: the mono one) whose range starts at bar 1 (bar1) or at bar 3 beat
--                     2.5 (offbar)
-- Each check prints "ok: ..." or "FAIL: ..."; the exit status is the number of failures.

local command, dir, name = arg[1], arg[2], arg[3]

local rate = 48000
local bpm = 90
local beatsPerBar = 4
local beatSamples = rate * 60 / bpm -- 32000: the grid falls on whole samples
-- Ardour tells plug-ins the bar and the beat in ticks, 1920 a beat: its report of a position
-- may be up to a tick off, 16.7 samples here. (At 93.75 BPM, where every 1024-sample cycle
-- starts on a whole tick, the edges come within a sample of the grid.)
local tick = beatSamples / 1920
local stereoUri = "https://tessoly.com/plugins/quarn"
local monoUri = "https://tessoly.com/plugins/quarn#mono"
local tracks = {
    { name = "QUARN stereo", uri = stereoUri, inputs = 2 },
    { name = "QUARN mono", uri = monoUri, inputs = 1 },
}
local recordedBars = 10
local exportedBars = 8
local offBarQuarters = 2 * beatsPerBar + 1.5 -- bar 3, beat 2.5

-- The nine controls in port order; `set` is what the user turns, the rest keep their defaults.
local controls = {
    { id = "shape", default = 0, set = 2 }, -- SQUARE
    { id = "rate", default = 2, set = 2 }, -- 1/4
    { id = "volume", default = 0.85, set = 1 },
    { id = "pan", default = 0 },
    { id = "filter", default = 0 },
    { id = "cutoff", default = 20000 },
    { id = "mix", default = 1 },
    { id = "host", default = 1, set = 1 },
    { id = "tempo", default = 120, set = 120 },
}
local phasePort, bpmPort, lockedPort = 9, 10, 11
-- Ardour counts the control ports alone: the enable port, after the audio ports, is its 13th.
local enabledControl = 12
local misaligned = 99 -- exit status of an export that ardour-check.sh makes again

-- say, check and run, from the file beside this one.
local checks = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour-checks.lua")
local say, check = checks.say, checks.check

local function samplesAt(quarters)
    return math.floor(quarters * beatSamples + 0.5)
end

local function startEngine(speed)
    ARDOUR.config():set_hide_dummy_backend(false)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    assert(backend:set_driver(speed) == 0, "the Dummy backend has no driver " .. speed)
    -- What the backend's inputs deliver: the steady signal the tracks record.
    assert(backend:set_device_name("DC -6dBFS (+.5)") == 0, "the Dummy backend has no DC input")
    return backend
end

local function waitFor(condition, seconds)
    for _ = 1, seconds * 100 do
        if condition() then return true end
        sleep(0.01)
    end
    return condition()
end

-- Arming is a real-time control: it takes effect in the next cycle, and a track left armed plays
-- its input, not its take.
local function arm(route, on)
    local control = route:rec_enable_control()
    control:set_value(on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
    assert(waitFor(function() return control:get_value() == (on and 1 or 0) end, 10),
           "the track " .. route:name() .. (on and " is not armed" or " stays armed"))
end

local function roll()
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    assert(waitFor(function() return Session:transport_rolling() end, 10), "the transport did not roll")
end

local function stop()
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    assert(waitFor(function() return not Session:transport_rolling() end, 10),
           "the transport did not stop")
end

local function locate(sample)
    Session:request_locate(sample, false, ARDOUR.LocateTransportDisposition.MustStop,
                           ARDOUR.TransportRequestSource.TRS_UI)
    assert(waitFor(function() return Session:transport_sample() == sample end, 10),
           "the transport did not move to sample " .. sample)
end

local function quarnOn(trackName, uri)
    local route = Session:route_by_name(trackName)
    if route:isnil() then return nil end
    local i = 0
    while true do
        local p = route:nth_plugin(i)
        if p:isnil() then return nil end
        if p:to_insert():plugin(0):unique_id() == uri then return p end
        i = i + 1
    end
end

-- The value the host holds for each control, from the plug-in's port and from the control that
-- Ardour's generic editor and automation use: what was set, or else the default.
local function checkControls(when)
    for _, t in ipairs(tracks) do
        local p = quarnOn(t.name, t.uri)
        if not p then
            check(false, "%s: no %s on track %s", when, t.uri, t.name)
        else
            local read, wrong = {}, {}
            for i, c in ipairs(controls) do
                local port = i - 1
                local expected = c.set or c.default
                local value = ARDOUR.LuaAPI.get_processor_param(p, port, true)
                local control = p:to_insert():to_automatable():automation_control(
                    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
                local shown = control:isnil() and -1 or control:get_value()
                read[#read + 1] = string.format("%s %g", c.id, value)
                -- Ports hold floats: 0.85 comes back as the float nearest to it.
                local near = function(x)
                    return math.abs(x - expected) <= 1e-6 * math.max(1, expected)
                end
                if not near(value) or not near(shown) then
                    wrong[#wrong + 1] = string.format("%s reads %g (its control %g), not %g", c.id,
                                                      value, shown, expected)
                end
            end
            check(#wrong == 0, "%s, %s: %s%s", when, t.name, table.concat(read, ", "),
                  #wrong == 0 and "" or "; " .. table.concat(wrong, "; "))
        end
    end
end

local function setTempo()
    local map = Temporal.TempoMap.fetch_writable()
    map:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
    map:set_meter(Temporal.Meter(beatsPerBar, 4), Temporal.timepos_t(0))
    Temporal.TempoMap.update(map)
    local qpm = Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0))
    assert(math.abs(qpm - bpm) < 1e-9, "the tempo map says " .. qpm .. " BPM")
end

local function create()
    local backend = startEngine("10x Speed") -- records ten bars in under three seconds
    assert(create_session(dir, name, rate), "no session")
    assert(backend:sample_rate() == rate, "the backend runs at " .. backend:sample_rate())
    setTempo()

    local routes = {}
    for _, t in ipairs(tracks) do
        local list = Session:new_audio_track(t.inputs, 2, nil, 1, t.name,
                                             ARDOUR.PresentationInfo.max_order,
                                             ARDOUR.TrackMode.Normal, true)
        assert(list:size() == 1, "no track " .. t.name)
        routes[#routes + 1] = list:front()
        arm(list:front(), true)
    end
    Session:maybe_enable_record(false)
    roll()
    local recorded = samplesAt(recordedBars * beatsPerBar)
    assert(waitFor(function() return Session:transport_sample() >= recorded end, 60),
           "recording stalled at sample " .. Session:transport_sample())
    stop()
    Session:disable_record(false, false)
    for i, route in ipairs(routes) do
        arm(route, false)
        -- Ardour 7.3 now and then leaves an empty region besides the take: it holds nothing.
        local found, whole = {}, false
        for r in route:to_track():playlist():region_list():iter() do
            local at, length = r:position():samples(), r:length():samples()
            if length > 0 then
                found[#found + 1] = string.format("at %d, %d samples", at, length)
                whole = at == 0 and length >= recorded
            end
        end
        check(#found == 1 and whole, "%s recorded the steady signal from the session's start: %s",
              tracks[i].name, table.concat(found, "; "))
    end

    for i, route in ipairs(routes) do
        local p = ARDOUR.LuaAPI.new_plugin(Session, tracks[i].uri, ARDOUR.PluginType.LV2, "")
        assert(not p:isnil(), "Ardour does not find " .. tracks[i].uri)
        assert(route:add_processor_by_index(p, 0, nil, true) == 0,
               "the plug-in does not fit " .. tracks[i].name)
        for port, c in ipairs(controls) do
            if c.set then
                assert(ARDOUR.LuaAPI.set_processor_param(p, port - 1, c.set), "cannot set " .. c.id)
            end
        end
    end
    -- The export is the master bus: the stereo track goes to its left (Ardour 7's stereo panner
    -- is a balance, with no width), the mono one to its right.
    local width = routes[1]:pan_width_control()
    if not width:isnil() then width:set_value(0, PBD.GroupControlDisposition.NoGroup) end
    routes[1]:pan_azimuth_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    routes[2]:pan_azimuth_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    checkControls("as set")

    -- Each range starts where the takes start, so that an export begins with their fade-in: the
    -- mark by which an export that starts off the timeline is told.
    local range = Session:locations():session_range_location()
    local function saveFrom(from, snapshot)
        for _, route in ipairs(routes) do
            for r in route:to_track():playlist():region_list():iter() do
                if r:length():samples() > 0 then r:trim_front(Temporal.timepos_t(from)) end
            end
        end
        range:set_start(Temporal.timepos_t(from), false)
        range:set_end(Temporal.timepos_t(samplesAt(exportedBars * beatsPerBar)), false)
        assert(Session:save_state(snapshot, false, false, false, false, false) == 0,
               "cannot save " .. snapshot)
    end
    saveFrom(samplesAt(offBarQuarters), name .. "-offbar")
    saveFrom(0, "")
end

-- Rolls from bar 3 beat 2.5 in real time and reads the display outputs, as the editor does. A
-- reading counts when the transport's position is the same before and after it. The phase output
-- is that of the next sample: the position's place in its beat, or a cycle on when the plug-in
-- ran the next cycle before Ardour moved its position.
local function rollFromOffBar(cycle)
    local from = samplesAt(offBarQuarters)
    locate(from)
    roll()
    local readings, wrong, worst, first = 0, {}, 0, nil
    for _ = 1, 400 do
        if readings >= 20 then break end
        sleep(0.05)
        for _, t in ipairs(tracks) do
            local p = quarnOn(t.name, t.uri)
            local before = Session:transport_sample()
            local phase = ARDOUR.LuaAPI.get_processor_param(p, phasePort, true)
            local tempo = ARDOUR.LuaAPI.get_processor_param(p, bpmPort, true)
            local locked = ARDOUR.LuaAPI.get_processor_param(p, lockedPort, true)
            if Session:transport_sample() == before and before > from then
                readings = readings + 1
                if locked ~= 1 or tempo ~= bpm then
                    wrong[#wrong + 1] = string.format("%s at sample %d: locked %g, bpm %g", t.name,
                                                      before, locked, tempo)
                end
                local expected = (before / beatSamples) % 1
                local off = ((phase - expected + 0.5) % 1 - 0.5) * beatSamples
                local nextOff = off - cycle
                if math.abs(nextOff) < math.abs(off) then off = nextOff end
                if math.abs(off) > math.abs(worst) then worst = off end
                first = first or string.format("at sample %d phase %.5f (%.5f on the grid)", before,
                                               phase, expected)
            end
        end
    end
    stop()
    check(readings >= 20, "rolling from sample %d (bar 3 beat 2.5): %d readings of both plug-ins",
          from, readings)
    check(#wrong == 0, "rolling: every reading locked 1 and bpm %d%s", bpm, #wrong == 0 and ""
          or string.format("; %d not, first %s", #wrong, table.concat(wrong, "; ", 1, math.min(#wrong, 2))))
    check(math.abs(worst) <= tick, "rolling: the phase output on the grid, %s; largest offset %.1f"
          .. " samples", first or "no reading", worst)
end

-- The mixer strip's switch: Ardour cuts a plug-in it deactivates straight to the dry signal, a
-- click as deep as the effect's dip; one with an lv2:enabled port it keeps running and switches
-- through that port, and the effect glides out.
local function checkSwitch()
    for _, t in ipairs(tracks) do
        local p = quarnOn(t.name, t.uri)
        local seen, good = {}, true
        for _, on in ipairs({ false, true }) do
            p:to_insert():enable(on)
            local want = on and 1 or 0
            local port = function() return ARDOUR.LuaAPI.get_processor_param(p, enabledControl, true) end
            waitFor(function() return port() == want end, 5)
            good = good and p:active() and port() == want
            seen[#seen + 1] = string.format("%s: port %g, %s", on and "on" or "off", port(),
                                            p:active() and "active" or "deactivated")
        end
        check(good, "%s switched off and on in its mixer strip, through its enable port: %s",
              t.name, table.concat(seen, "; "))
    end
end

local function reopen()
    local backend = startEngine("Normal Speed")
    assert(load_session(dir, name), "cannot open " .. dir .. "/" .. name)
    checkControls("reopened")
    checkSwitch()
    rollFromOffBar(backend:buffer_size())
end

-- A 32-bit float stereo WAV file's two channels.
local function readWav(path)
    local f = assert(io.open(path, "rb"))
    local data = f:read("a")
    f:close()
    assert(data:sub(1, 4) == "RIFF" and data:sub(9, 12) == "WAVE", path .. " is no WAV file")
    local at, channels, bits, format = 13, nil, nil, nil
    while at + 8 <= #data do
        local id, size = data:sub(at, at + 3), string.unpack("<I4", data, at + 4)
        if id == "fmt " then
            format, channels = string.unpack("<I2I2", data, at + 8)
            bits = string.unpack("<I2", data, at + 22)
        elseif id == "data" then
            assert((format == 3 or format == 0xFFFE) and bits == 32 and channels == 2,
                   path .. " is not 32-bit float stereo")
            local left, right = {}, {}
            for i = 0, size // 8 - 1 do
                left[i + 1], right[i + 1] = string.unpack("<ff", data, at + 8 + 8 * i)
            end
            return left, right
        end
        at = at + 8 + size + size % 2
    end
    error(path .. " has no audio")
end

-- Where the level crosses half-way between its two states, interpolated between samples, on the
-- timeline; each edge is moved back by the delay with which the 2 ms smoothing brings a step
-- half-way, and compared with its place on the grid: rising on the beat (SQUARE's first half is
-- full gain), falling half a beat later. Edges before the first half beat after the transport's
-- start and after the last whole one are not counted.
local function checkEdges(x, start, what)
    -- Ardour 7.3's export now and then begins late on a busy machine (16 samples): the takes'
    -- fade-in, ahead of the plug-in on the track, is then cut short. It rises from silence to
    -- 0.024 at its second sample.
    if not (math.abs(x[1]) < 1e-3 and x[2] > 1e-2) then
        say("retry: %s: the export does not begin with the fade-in (%g, %g ...)", what, x[1], x[2])
        os.exit(misaligned)
    end
    local lo, hi = math.huge, -math.huge
    for _, v in ipairs(x) do lo, hi = math.min(lo, v), math.max(hi, v) end
    if not check(hi > 0.1 and lo < 0.01 * hi, "%s: the level moves between %.4f and %.4f", what,
                 lo, hi) then
        return
    end
    local halfWay = (lo + hi) / 2
    local alpha = 1 - math.exp(-1 / (0.002 * rate))
    -- A step's first sample already takes one smoothing step, and each takes it (1 - alpha) of
    -- the rest of the way.
    local delay = math.log(0.5) / math.log(1 - alpha) - 1
    local first = math.floor(start / beatSamples * 2) / 2 + 0.5
    local last = math.floor((start + #x - 2 - delay - 2 * tick) / beatSamples * 2) / 2
    local edges, worst = {}, { rising = 0, falling = 0 }
    for i = 2, #x do
        local a, b = x[i - 1] - halfWay, x[i] - halfWay
        if (a >= 0) ~= (b >= 0) then
            local at = start + (i - 2) + a / (a - b) - delay
            local kind = b >= 0 and "rising" or "falling"
            local shift = kind == "rising" and 0 or 0.5
            local grid = shift + math.floor(at / beatSamples - shift + 0.5)
            if grid >= first and grid <= last then
                edges[grid] = (edges[grid] or 0) + 1
                local off = at - grid * beatSamples
                if math.abs(off) > math.abs(worst[kind]) then worst[kind] = off end
            end
        end
    end
    local missing, doubled, count = {}, {}, 0
    for g = first, last, 0.5 do
        if not edges[g] then missing[#missing + 1] = g end
        if (edges[g] or 0) > 1 then doubled[#doubled + 1] = g end
        count = count + (edges[g] or 0)
    end
    check(#missing == 0 and #doubled == 0, "%s: %d edges, one on each half beat from beat %.1f to"
          .. " %.1f%s%s", what, count, first, last,
          #missing > 0 and "; none at beats " .. table.concat(missing, " ") or "",
          #doubled > 0 and "; several at beats " .. table.concat(doubled, " ") or "")
    check(math.abs(worst.rising) <= tick and math.abs(worst.falling) <= tick,
          "%s: edges on the %d BPM quarter-note grid, less the smoothing's %.2f-sample delay;"
          .. " largest offset rising %.2f, falling %.2f samples (%.2f allowed)", what, bpm, delay,
          worst.rising, worst.falling, tick)
end

checks.run(function()
    if command == "create" then
        create()
    elseif command == "reopen" then
        reopen()
    elseif command == "edges" then
        local left, right = readWav(dir)
        local start = assert(({ bar1 = 0, offbar = samplesAt(offBarQuarters) })[name],
                             "unknown range " .. tostring(name))
        say("info: %s, %d samples from sample %d", dir:match("[^/]*$"), #left, start)
        checkEdges(left, start, "stereo plug-in")
        checkEdges(right, start, "mono plug-in")
    else
        error("unknown command " .. tostring(command))
    end
end)
