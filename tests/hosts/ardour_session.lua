-- One session in Ardour's headless Lua interpreter (ardour7-lua), driven by
-- hosts_test: a stereo track whose take is the "QRV Take" signal (bounced
-- from the Lua processor take_signal.lua), the LV2 plugin inserted by URI,
-- two presets saved and loaded, Hold automated, the session saved, closed and
-- reopened, and the mix exported after each load and after the reopening. Every line the test reads starts with
-- a keyword:
--   values STEP V0 .. V8   the nine values Ardour reads for the plugin
--   take FRAMES            the take's length
--   export NAME ok|failed  an export into the folder OUT/NAME
--   cycle FRAMES           the engine's block length
--   done                   the session closed
--
-- Usage: ardour7-lua ardour_session.lua SESSION_DIR OUT_DIR FRAMES TAKE_FRAME SWITCH_FRAME
--        EXPORT_PRESET_ID
-- FRAMES is the length of the session and of its exports, the take starts at
-- TAKE_FRAME and Hold goes on at SWITCH_FRAME. The settings, nine values
-- each, come in the environment: QRV_BEFORE, QRV_CHANGE, QRV_PRESET, QRV_AFTER.
local dir, out, frames, takeAt, switchAt, exportPreset =
	arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4]), tonumber(arg[5]), arg[6]

local function setting(name)
	local t = {}
	for v in os.getenv(name):gmatch("%S+") do t[#t + 1] = tonumber(v) end
	assert(#t == 9, name)
	return t
end
local BEFORE, CHANGE, PRESET, AFTER = setting("QRV_BEFORE"), setting("QRV_CHANGE"), setting("QRV_PRESET"), setting("QRV_AFTER")
local HOLD = 8 -- the parameter automated

local function values(step, proc)
	local t = {}
	for i = 0, 8 do t[#t + 1] = string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(proc, i)) end
	print("values " .. step .. " " .. table.concat(t, " "))
end
local function set(proc, v)
	for i = 0, 8 do ARDOUR.LuaAPI.set_processor_param(proc, i, v[i + 1]) end
end
-- Lets the engine run the plugin: values set reach its ports.
local function cycles(n) ARDOUR.LuaAPI.wait_for_process_callback(n, 2000) end

local function export(name)
	-- The plugin left to run on silence until it parks (after two seconds of
	-- audio), as qrv-render's plugin does before the take; the shortest
	-- preroll (Ardour still runs one block of silence first). Counted in
	-- process cycles, not waited for by the clock: on a busy machine the
	-- dummy backend runs fewer cycles in a second than a second's worth, and
	-- a plugin not yet parked would start the take at another point of its
	-- modulation.
	local need = math.ceil(2.5 * Session:nominal_sample_rate() / Session:get_block_size())
	assert(ARDOUR.LuaAPI.wait_for_process_callback(need, 60000), "the engine ran no cycles")
	ARDOUR.config():set_export_preroll(0)
	local e = Session:simple_export()
	e:set_folder(out .. "/" .. name)
	e:set_name(name)
	e:set_range(0, frames)
	local ok = e:set_preset(exportPreset) and e:check_outputs() and e:run_export()
	print("export " .. name .. " " .. (ok and "ok" or "failed"))
end

assert(create_session(dir, "qrv", 48000), "create_session")
print("cycle " .. Session:get_block_size())
local track = Session:new_audio_track(2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
-- The take: the test signal, bounced into a region of the track's playlist.
local gen = ARDOUR.LuaAPI.new_luaproc(Session, "QRV Take")
assert(not gen:isnil(), "QRV Take not found")
track:add_processor_by_index(gen, 0, nil, true)
local region = track:bounce_range(0, frames - takeAt, ARDOUR.InterThreadInfo(), gen, true, "take")
track:remove_processor(gen, nil, true)
-- Placed after a stretch of silence, where Ardour's declick at the start of
-- playback acts on nothing, and without the region's fades.
local audioRegion = region:to_audioregion()
audioRegion:set_fade_in_active(false)
audioRegion:set_fade_out_active(false)
track:playlist():add_region(region, Temporal.timepos_t(takeAt), 1, false)
print("take " .. region:length():samples())

local p = ARDOUR.LuaAPI.new_plugin(Session, "urn:corvexa:quorvel-reverb", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "plugin not found")
track:add_processor_by_index(p, 0, nil, true)
local plug = p:to_insert():plugin(0)
set(p, BEFORE)
cycles(4)
values("before", p)

-- A preset saved right after a change, before the plugin ran with it (unless
-- the engine slips a block in between; the lilv tests pin that case down).
set(p, CHANGE)
plug:save_preset("qrv-change")
values("changed", p)
set(p, AFTER)
cycles(4)
plug:load_preset(plug:preset_by_label("qrv-change"))
cycles(4)
values("change-loaded", p)
export("change")

-- A preset saved while the plugin is bypassed, which Ardour does not run.
p:deactivate()
set(p, PRESET)
plug:save_preset("qrv-bypassed")
p:activate()
set(p, AFTER)
cycles(4)
plug:load_preset(plug:preset_by_label("qrv-bypassed"))
cycles(4)
values("bypassed-loaded", p)
export("bypassed")

-- Hold automated: off, then on from SWITCH_FRAME (Ardour steps a toggle).
local _, points = ARDOUR.LuaAPI.plugin_automation(p, HOLD)
points:add(Temporal.timepos_t(0), 0, false, true)
points:add(Temporal.timepos_t(switchAt), 1, false, true)
-- Plugin automation is named by the control's port index.
local holdControl = p:to_automatable():automation_control(
	Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, plug:nth_parameter(HOLD, true)), false)
assert(not holdControl:isnil(), "no automation control for Hold")
holdControl:set_automation_state(ARDOUR.AutoState.Play)

Session:save_state("", false, false, false, false, false)
close_session()
assert(load_session(dir, "qrv"), "load_session")
local reopened = Session:route_by_name("Take"):to_track():nth_plugin(0)
values("reopened", reopened)
export("reopened")
close_session()
print("done")
