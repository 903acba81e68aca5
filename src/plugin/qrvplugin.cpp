// The CLAP face of the reverb: descriptor and factory, the instance record and
// its lifecycle, audio ports, latency and tail, and the extension lookup.
// Parameters, the process callback, state and the exchange of events with
// the host each have a file of their own.
#include "qrvplugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "describe.h"  // the mode names
#include "reverb.h"

// ---------------------------------------------------------------------------
// Descriptor and parameter tables

namespace {
constexpr const char* PLUGIN_ID = "de.corvexa.quorvel-reverb";
const char* const FEATURES[] = {"audio-effect", "reverb", "stereo", nullptr};
}  // namespace

const clap_plugin_descriptor_t DESC = {
    {1, 2, 2},
    PLUGIN_ID,
    "Quorvel Reverb (after Vantorel Effects Reverb)",
    "corvexa",
    "",
    "",
    "",
    "1.2",
    "Reverb after the published specifications of the Vantorel Effects Reverb (own design, "
    "algorithms not published): hall, plate (Dattorro), spring (dispersive waveguides), room, "
    "modulated, sparkle (octave shimmer); decay, mix, output, low, hi, thing 1/2, infinite hold; "
    "mono in, stereo out",
    FEATURES,
};

const char* const N_ONOFF[2] = {"Off", "On"};

// Indexed by parameter id.
constexpr ParamDesc PD[NUM_PARAMS] = {
    {"Mode", 0, qrv::NUM_MODES - 1, 0, qrv::MODE_NAME, qrv::NUM_MODES},
    {"Decay", 0, 10, 5, nullptr, 0},
    {"Mix", 0, 10, 5, nullptr, 0},
    {"Output", 0, 10, 5, nullptr, 0},
    {"Low", 0, 10, 5, nullptr, 0},
    {"Hi", 0, 10, 5, nullptr, 0},
    {"Thing 1", 0, 10, 5, nullptr, 0},
    {"Thing 2", 0, 10, 5, nullptr, 0},
    {"Hold (infinite)", 0, 1, 0, N_ONOFF, 2},
};

namespace {

// The rows agree with the parameter table: the mode and the switch are
// enumerated, every knob is continuous and its range ends where the setting's
// field reaches 1.
constexpr bool rowsMatchTable()
{
    for (int id = 0; id < NUM_PARAMS; ++id) {
        const ParamDesc& d = PD[id];
        const qrv::ParamField& f = qrv::PARAM_FIELD[id];
        if (f.knob && (d.valueCount != 0 || d.minValue != 0.0 || d.maxValue != f.divisor))
            return false;
        if (f.mode && (d.valueCount != qrv::NUM_MODES || d.maxValue != qrv::NUM_MODES - 1))
            return false;
        if (f.flag && (d.valueCount != 2 || d.maxValue != 1.0)) return false;
    }
    return true;
}
static_assert(rowsMatchTable(), "PD and the parameter table disagree");

// Room for this many editor records is made with the instance, so that a
// drag rarely needs more while the editor is open.
constexpr size_t GUI_QUEUE_RESERVE = 256;

// The range of sample rates the engine is built for. At the top sixteen
// times 192 kHz, well above what audio interfaces offer (hosts' conformance
// checks drive rates past 1.2 MHz); its lines then take about 94 MB. At the
// bottom 1 kHz, below the 8 kHz of the lowest interfaces and the odd
// 1234.5678 Hz of a conformance check: far below it the lines and filters
// shrink to a few samples and some modes' loops no longer stay bounded.
// Rates outside, and rates that are not finite, are refused at activation
// before anything is allocated or changed.
constexpr double MIN_SAMPLE_RATE = 1000.0;
constexpr double MAX_SAMPLE_RATE = 3072000.0;

// Scratch buffers are sized to the block limit plus a margin, but never
// beyond this: longer blocks are processed in pieces, so a host announcing a
// huge limit costs no memory and a host breaking its limit costs no allocation.
constexpr uint32_t MAX_SCRATCH_FRAMES = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// Instance record

Plugin::Plugin(const clap_host_t* h) : host(h)
{
    for (int i = 0; i < NUM_PARAMS; ++i) param[i].store(PD[i].defValue);
    setting = target();
    guiQueue.records.reserve(GUI_QUEUE_RESERVE);
}

qrv::Setting Plugin::target() const
{
    return qrv::settingOf([this](int i) { return param[i].load(); });
}

// ---------------------------------------------------------------------------
// Plugin callbacks

namespace {

// [main-thread]
bool pl_init(const clap_plugin_t*) { return true; }

// [main-thread & !active]
bool pl_activate(const clap_plugin_t* plugin, double sample_rate, uint32_t, uint32_t max_frames)
{
    // Written so that a NaN fails too.
    if (!(sample_rate >= MIN_SAMPLE_RATE && sample_rate <= MAX_SAMPLE_RATE)) return false;
    Plugin& p = self(plugin);
    p.sampleRate = sample_rate;
    p.engine.reset();
    try {
        p.engine = std::make_unique<qrv::Reverb>();
        p.engine->setup(sample_rate);
        const size_t n =
            static_cast<size_t>(std::clamp(max_frames, 1u, MAX_SCRATCH_FRAMES)) + SCRATCH_MARGIN;
        p.inL.assign(n, 0.0f);
        p.inR.assign(n, 0.0f);
        p.outL.assign(n, 0.0f);
        p.outR.assign(n, 0.0f);
    } catch (...) {
        p.engine.reset();
        return false;
    }
    p.resetPending.exchange(true);
    p.active.exchange(true);
    return true;
}

// [main-thread & active]
void pl_deactivate(const clap_plugin_t* plugin)
{
    Plugin& p = self(plugin);
    p.active.exchange(false);
    p.processing.exchange(false);
    p.engine.reset();
}

// [audio-thread & active & !processing]
bool pl_start(const clap_plugin_t* plugin)
{
    self(plugin).resetPending.exchange(true);
    self(plugin).processing.exchange(true);
    return true;
}

// [audio-thread & active & processing]
void pl_stop(const clap_plugin_t* plugin) { self(plugin).processing.exchange(false); }

// [audio-thread & active]: the reset itself happens at the next block.
void pl_reset(const clap_plugin_t* plugin) { self(plugin).resetPending.exchange(true); }

// [main-thread]
void pl_main(const clap_plugin_t* plugin)
{
    Plugin& p = self(plugin);
    if (!p.rescanPending.exchange(false)) return;
    auto params = static_cast<const clap_host_params_t*>(hostExtension(p, CLAP_EXT_PARAMS));
    if (params && params->rescan) params->rescan(p.host, CLAP_PARAM_RESCAN_VALUES);
}

// [main-thread & !active]
void pl_destroy(const clap_plugin_t* plugin)
{
    Plugin* p = static_cast<Plugin*>(plugin->plugin_data);
    editorCloseInstance(*p);
    p->engine.reset();
    delete p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Audio ports and configurable audio ports

namespace {

// [main-thread]
uint32_t ap_count(const clap_plugin_t*, bool) { return 1; }

// [main-thread]
bool ap_get(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info)
{
    if (index != 0 || !info) return false;
    const Plugin& p = self(plugin);
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", is_input ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = is_input ? p.inChannels.load() : p.outChannels.load();
    info->port_type = info->channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

bool acceptable(const clap_audio_port_configuration_request_t& r)
{
    if (r.port_index != 0) return false;
    if (r.channel_count == 1) return !r.port_type || std::strcmp(r.port_type, CLAP_PORT_MONO) == 0;
    if (r.channel_count == 2) return !r.port_type || std::strcmp(r.port_type, CLAP_PORT_STEREO) == 0;
    return false;
}

bool allAcceptable(const clap_audio_port_configuration_request_t* requests, uint32_t count)
{
    if (count > 0 && !requests) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!acceptable(requests[i])) return false;
    return true;
}

// [main-thread & !active]
bool cap_can(const clap_plugin_t*, const clap_audio_port_configuration_request_t* requests,
             uint32_t count)
{
    return allAcceptable(requests, count);
}

// [main-thread & !active]
bool cap_apply(const clap_plugin_t* plugin, const clap_audio_port_configuration_request_t* requests,
               uint32_t count)
{
    if (!allAcceptable(requests, count)) return false;
    Plugin& p = self(plugin);
    for (uint32_t i = 0; i < count; ++i)
        (requests[i].is_input ? p.inChannels : p.outChannels).exchange(requests[i].channel_count);
    return true;
}

const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};
const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};

}  // namespace

// ---------------------------------------------------------------------------
// Latency and tail

uint32_t tailSamples(const Plugin& p)
{
    const double samples = qrv::tailSamples(p.target(), p.sampleRate);
    if (samples == INFINITY) return UINT32_MAX;
    return samples < 4e9 ? static_cast<uint32_t>(samples) : 4000000000u;
}

namespace {

// [main-thread & (being-activated | active)]
uint32_t g_latency(const clap_plugin_t*) { return 0; }

// [main-thread, audio-thread]
uint32_t g_tail(const clap_plugin_t* plugin) { return tailSamples(self(plugin)); }

const clap_plugin_latency_t EXT_LATENCY = {g_latency};
const clap_plugin_tail_t EXT_TAIL = {g_tail};

}  // namespace

// ---------------------------------------------------------------------------
// Extension lookup, in lookup order.

namespace {

// [thread-safe]
const void* pl_ext(const clap_plugin_t*, const char* id)
{
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return editorGuiExtension();
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return editorTimerExtension();
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_TAIL)) return &EXT_TAIL;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return paramsExtension();
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return stateExtension();
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Factory

namespace {

// [thread-safe]
uint32_t fac_count(const clap_plugin_factory_t*) { return 1; }

// [thread-safe]
const clap_plugin_descriptor_t* fac_desc(const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &DESC : nullptr;
}

// [thread-safe]. Fills in the record and asks nothing of the host.
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host,
                            const char* plugin_id)
{
    if (!plugin_id || std::strcmp(plugin_id, PLUGIN_ID) != 0) return nullptr;
    Plugin* p = nullptr;
    try {
        p = new Plugin(host);
    } catch (...) {
        return nullptr;  // memory ran out
    }
    clap_plugin_t& c = p->clapPlugin;
    c.desc = &DESC;
    c.plugin_data = p;
    c.init = pl_init;
    c.destroy = pl_destroy;
    c.activate = pl_activate;
    c.deactivate = pl_deactivate;
    c.start_processing = pl_start;
    c.stop_processing = pl_stop;
    c.reset = pl_reset;
    c.process = pl_process;
    c.get_extension = pl_ext;
    c.on_main_thread = pl_main;
    return &c;
}

}  // namespace

const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, create};
