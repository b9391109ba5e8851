-- Ardour's side of ardour-presets.sh, run by ardour7-lua with the Dummy backend: the plug-ins'
-- presets as a user picks and saves them in Ardour's preset list, the stereo and mono LV2 and the
-- VST3 on one stereo track of a fresh session.
--   save DIR   each factory preset of both LV2 plug-ins loaded over controls set off every
--              default (and the plug-in switched off), then the user's own preset saved from
--              each of the three plug-ins
--   load DIR   in a fresh process and session: the user's presets loaded, and an LV2 preset
--              written before the enable port existed
-- Each check prints "ok: ..." or "FAIL: ..."; the exit status is the number of failures.

local command, dir = arg[1], arg[2]

local stereoUri = "https://tessoly.com/plugins/quarn"
local monoUri = "https://tessoly.com/plugins/quarn#mono"
local userLabel = "QUARN user"
local oldLabel = "QUARN before enabled" -- written by ardour-presets.sh
-- Ardour counts the control ports alone: the enable port, after the audio ports, is its 13th.
local enabledControl = 12

-- The user's settings (GATE, 1/8 D, host sync off...), off every default and factory preset.
local user = { 3, 6, 0.37, 0.42, 0.61, 1234, 0.55, 0, 97.5 }
-- The same as the VST3 holds them, normalised: choices by index over the last one, the cutoff on
-- its skew of 0.3 between 40 and 20000 Hz, the tempo between 30 and 300.
local userVst3 = { 3 / 5, 6 / 7, 0.37, 0.42, 0.61, ((1234 - 40) / 19960) ^ 0.3, 0.55, 0,
                   (97.5 - 30) / 270 }
-- The factory presets: shape, rate, volume, pan, filter, cutoff, mix, host, tempo.
local factory = {
    ["Default"] = { 0, 2, 0.85, 0, 0, 20000, 1, 1, 120 },
    ["Sidechain Pump"] = { 0, 2, 1, 0, 0.15, 20000, 1, 1, 120 },
    ["Trance Gate"] = { 4, 1, 1, 0, 0, 20000, 1, 1, 120 },
    ["Slow Auto-Pan"] = { 1, 0, 0, 1, 0, 20000, 1, 1, 120 },
    ["Filter Sweep"] = { 1, 1, 0, 0, 0.8, 8000, 1, 1, 120 },
    ["Dotted Chop"] = { 2, 6, 0.8, 0.3, 0, 20000, 0.6, 1, 120 },
    ["Random Steps"] = { 5, 3, 0.5, 0.6, 0.5, 6000, 1, 1, 120 },
}
local plugins = {
    { name = "stereo LV2", id = stereoUri, type = ARDOUR.PluginType.LV2, values = user },
    { name = "mono LV2", id = monoUri, type = ARDOUR.PluginType.LV2, values = user },
    { name = "VST3", id = "Tessoly QUARN", type = ARDOUR.PluginType.VST3, values = userVst3 },
}

-- say, check and run, from the file beside this one.
local checks = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "ardour-checks.lua")
local say, check = checks.say, checks.check

-- Ports hold floats: 0.37 comes back as the float nearest to it.
local function near(x, expected)
    return math.abs(x - expected) <= 1e-6 * math.max(1, math.abs(expected))
end

local function get(p, port)
    return ARDOUR.LuaAPI.get_processor_param(p, port, true)
end

local function setAll(p, values)
    for i, v in ipairs(values) do
        assert(ARDOUR.LuaAPI.set_processor_param(p, i - 1, v), "cannot set control " .. i - 1)
    end
end

-- What differs from the expected values, as text; empty when all match.
local function differences(p, expected)
    local wrong = {}
    for i, v in ipairs(expected) do
        local value = get(p, i - 1)
        if not near(value, v) then
            wrong[#wrong + 1] = string.format("control %d reads %.9g, not %.9g", i - 1, value, v)
        end
    end
    return table.concat(wrong, "; ")
end

local function presetsOf(p)
    local found = {}
    for r in p:to_insert():plugin(0):get_info():get_presets(false):iter() do
        found[#found + 1] = r
    end
    return found
end

local function setUp()
    ARDOUR.config():set_hide_dummy_backend(false)
    AudioEngine:set_backend("None (Dummy)", "", "")
    assert(create_session(dir, "presets", 48000), "no session")
    local list = Session:new_audio_track(2, 2, nil, 1, "QUARN", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
    assert(list:size() == 1, "no track")
    local route = list:front()
    local added = {}
    for i, plugin in ipairs(plugins) do
        local p = ARDOUR.LuaAPI.new_plugin(Session, plugin.id, plugin.type, "")
        assert(not p:isnil(), "Ardour does not find the " .. plugin.name)
        assert(route:add_processor_by_index(p, -1, nil, true) == 0, "the " .. plugin.name .. " does not fit")
        added[i] = p
    end
    return added
end

-- Ardour applies a preset's values through the plug-in's controls, which take a cycle to reach
-- the values it reads back.
local function settle()
    sleep(0.2)
end

local function save(added)
    for i, plugin in ipairs(plugins) do
        local p = added[i]
        local pl = p:to_insert():plugin(0)
        if plugin.type == ARDOUR.PluginType.LV2 then
            local listed = {}
            for _, r in ipairs(presetsOf(p)) do
                local expected = factory[r.label]
                if not r.user and expected then
                    listed[#listed + 1] = r.label
                    setAll(p, user)
                    p:to_insert():enable(false)
                    settle()
                    local loaded = pl:load_preset(r)
                    settle()
                    local wrong = differences(p, expected)
                    local enabled = get(p, enabledControl)
                    check(loaded and wrong == "" and enabled == 0,
                          "%s: factory preset \"%s\" sets every control, leaves it switched off%s%s",
                          plugin.name, r.label, wrong == "" and "" or ": " .. wrong,
                          enabled == 0 and "" or string.format("; enable port %g", enabled))
                    p:to_insert():enable(true)
                end
            end
            local count = 0
            for _ in pairs(factory) do count = count + 1 end
            check(#listed == count, "%s: %d of the %d factory presets listed by name: %s",
                  plugin.name, #listed, count, table.concat(listed, ", "))
        end
        setAll(p, plugin.values)
        settle()
        local wrong = differences(p, plugin.values)
        check(wrong == "", "%s: set as the user's preset%s", plugin.name, wrong == "" and "" or ": " .. wrong)
        pl:save_preset(userLabel)
        local saved = false
        for _, r in ipairs(presetsOf(p)) do saved = saved or (r.user and r.label == userLabel) end
        check(saved, "%s: \"%s\" saved among its presets", plugin.name, userLabel)
    end
end

local function load(added)
    for i, plugin in ipairs(plugins) do
        local p = added[i]
        local pl = p:to_insert():plugin(0)
        local labels = { userLabel }
        if plugin.type == ARDOUR.PluginType.LV2 then labels[2] = oldLabel end
        for _, label in ipairs(labels) do
            local record
            for _, r in ipairs(presetsOf(p)) do
                if r.user and r.label == label then record = r end
            end
            if check(record ~= nil, "%s: \"%s\" listed in a fresh process", plugin.name, label) then
                p:to_insert():enable(true)
                local loaded = pl:load_preset(record)
                settle()
                local wrong = differences(p, plugin.values)
                check(loaded and wrong == "" and p:to_insert():enabled(),
                      "%s: \"%s\" loaded, every value back and the plug-in on%s", plugin.name,
                      label, wrong == "" and "" or ": " .. wrong)
                -- Back to the defaults, so that the next preset has to set every value again.
                local defaults = factory["Default"]
                if plugin.type == ARDOUR.PluginType.VST3 then
                    defaults = { 0, 2 / 7, 0.85, 0, 0, 1, 1, 1, 1 / 3 }
                end
                setAll(p, defaults)
                settle()
            end
        end
    end
end

checks.run(function()
    local added = setUp()
    if command == "save" then
        save(added)
    elseif command == "load" then
        load(added)
    else
        error("unknown command " .. tostring(command))
    end
end)
