// The LV2 plugin: one CLAP instance of the module's own plugin behind the LV2
// descriptor. Control ports become CLAP parameter value events, the audio
// ports become the CLAP process call's buffers, and the LV2 state carries the
// CLAP state text, so the sound and the saved settings are those of the
// CLAP face.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "lv2_clap.h"
#include "lv2_ports.h"

namespace qrvlv2 {
namespace {

// Value events at the first frame of a block (or of a flush), at most one
// per control, and the CLAP list that serves them.
struct ValueEvents {
    clap_event_param_value_t events[NUM_CONTROLS] = {};
    uint32_t count = 0;
    clap_input_events_t list{};
};

uint32_t in_size(const clap_input_events_t* list)
{
    return static_cast<const ValueEvents*>(list->ctx)->count;
}

const clap_event_header_t* in_get(const clap_input_events_t* list, uint32_t index)
{
    const ValueEvents& e = *static_cast<const ValueEvents*>(list->ctx);
    return index < e.count ? &e.events[index].header : nullptr;
}

void initEvents(ValueEvents& e)
{
    e.count = 0;
    e.list.ctx = &e;
    e.list.size = in_size;
    e.list.get = in_get;
}

// The plugin's output events carry values the host set itself, or echoes of
// a state load; an LV2 host owns its control ports, so they are taken and dropped.
bool out_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

const clap_output_events_t DROP_EVENTS = {nullptr, out_push};

const void* host_extension(const clap_host_t*, const char*) { return nullptr; }

// One LV2 instance. Everything the audio thread touches is sized here, at
// instantiation, so run() neither allocates nor locks.
struct Face {
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    std::string bundlePath;  // for the scratch instances of save()

    const float* audioIn[2] = {};
    float* audioOut[2] = {};
    const float* control[NUM_CONTROLS] = {};
    // The control port values the plugin has taken in: the plugin's own
    // defaults at first. A port that differs was moved by the host since and
    // reaches the plugin at the next block. Written by run() and restore(),
    // read by save(), which a host may call while run() runs.
    std::atomic<float> taken[NUM_CONTROLS];
    // Set by restore() until the next block: the values the state set, which
    // the ports are held against then (see pendingEvents()).
    std::atomic<bool> restored{false};
    double loaded[NUM_CONTROLS] = {};
    bool startPending = false;  // activate() was called; start processing at the next run
    bool processing = false;

    ValueEvents block;  // the value events of one block

    LV2_URID stateKey = 0;
    LV2_URID atomString = 0;
};

Face& face(LV2_Handle h) { return *static_cast<Face*>(h); }

// The longest block the host announces through its options, else the default.
uint32_t maxBlockLength(const LV2_Feature* const* features)
{
    auto n = static_cast<const int32_t*>(
        optionValue(features, LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, sizeof(int32_t)));
    return n && *n > 0 ? uint32_t(*n) : DEFAULT_MAX_BLOCK;
}

void destroyFace(Face* f)
{
    if (f->plugin) {
        f->plugin->deactivate(f->plugin);
        closePlugin(f->plugin);
    }
    delete f;
}

// [instantiation]: the CLAP instance is created, initialised and activated
// here, for the host's rate and block limit.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle_path,
                       const LV2_Feature* const* features)
{
    Face* f = nullptr;
    try {
        f = new Face;
        f->bundlePath = bundle_path ? bundle_path : "";
    } catch (...) {
        delete f;
        return nullptr;  // memory ran out
    }
    initHost(f->host, f, "Quorvel Reverb LV2 face", host_extension);
    initEvents(f->block);

    auto map = feature<LV2_URID_Map>(features, LV2_URID__map);
    if (map) {
        f->stateKey = map->map(map->handle, STATE_KEY_URI);
        f->atomString = map->map(map->handle, LV2_ATOM__String);
    }
    f->plugin = openPlugin(bundle_path, &f->host);
    if (!f->plugin) {
        delete f;
        return nullptr;
    }
    f->params = pluginExtension<clap_plugin_params_t>(f->plugin, CLAP_EXT_PARAMS);
    f->state = pluginExtension<clap_plugin_state_t>(f->plugin, CLAP_EXT_STATE);
    if (!f->params || !f->plugin->activate(f->plugin, rate, 1, maxBlockLength(features))) {
        destroyFace(f);
        return nullptr;
    }
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
        double v = NAN;
        f->taken[id].store(f->params->get_value(f->plugin, id, &v) ? float(v) : NAN);
    }
    return f;
}

// [audio class]
void connect_port(LV2_Handle h, uint32_t port, void* data)
{
    Face& f = face(h);
    switch (port) {
    case PORT_IN_L:
    case PORT_IN_R: f.audioIn[port - PORT_IN_L] = static_cast<const float*>(data); break;
    case PORT_OUT_L:
    case PORT_OUT_R: f.audioOut[port - PORT_OUT_L] = static_cast<float*>(data); break;
    default:
        if (port >= PORT_FIRST_CONTROL && port < NUM_PORTS)
            f.control[port - PORT_FIRST_CONTROL] = static_cast<const float*>(data);
    }
}

// [instantiation]: the engine starts from silence at the next block.
void activate(LV2_Handle h) { face(h).startPending = true; }

// The value events the next block hands the plugin, all at its first
// frame: the control ports the host moved since the plugin last took them in.
// After a restore, if the host moved any port around it (it sets its ports
// with the state, before or after it), every port that differs from what the
// state set goes too, so the sound follows the ports the host shows whatever
// order it used. Changes nothing, so save() may ask too.
void pendingEvents(const Face& f, ValueEvents& out)
{
    out.count = 0;
    float value[NUM_CONTROLS];
    bool connected[NUM_CONTROLS], moved[NUM_CONTROLS], anyMoved = false;
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
        connected[id] = f.control[id] && std::isfinite(value[id] = *f.control[id]);
        moved[id] = connected[id] && value[id] != f.taken[id].load(std::memory_order_relaxed);
        anyMoved = anyMoved || moved[id];
    }
    const bool followPorts = anyMoved && f.restored.load(std::memory_order_acquire);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        if (moved[id] || (followPorts && connected[id] && double(value[id]) != f.loaded[id]))
            out.events[out.count++] = valueEvent(id, double(value[id]));
}

void collectEvents(Face& f)
{
    pendingEvents(f, f.block);
    for (uint32_t i = 0; i < f.block.count; ++i)
        f.taken[f.block.events[i].param_id].store(float(f.block.events[i].value),
                                                  std::memory_order_relaxed);
    f.restored.store(false, std::memory_order_relaxed);
}

// [audio class]. Any block length, 0 included: the plugin takes blocks
// longer than its scratch buffers in pieces, without allocating.
void run(LV2_Handle h, uint32_t frames)
{
    Face& f = face(h);
    if (f.startPending) {
        f.startPending = false;
        if (!f.processing)
            f.processing = f.plugin->start_processing(f.plugin);
        else
            f.plugin->reset(f.plugin);
    }
    collectEvents(f);

    // A host that leaves the right input unconnected (a mono source) gives
    // the plugin a one-channel input, exactly as a mono CLAP port would.
    float* in[2];
    uint32_t inChannels = 0;
    for (const float* ch : f.audioIn)
        if (ch) in[inChannels++] = const_cast<float*>(ch);  // the plugin only reads inputs
    float* out[2] = {f.audioOut[0], f.audioOut[1]};

    clap_audio_buffer_t input{};
    input.data32 = in;
    input.channel_count = inChannels;
    clap_audio_buffer_t output{};
    output.data32 = out;
    output.channel_count = 2;

    clap_process_t process{};
    process.steady_time = -1;
    process.frames_count = frames;
    process.audio_inputs = &input;
    process.audio_inputs_count = inChannels > 0 ? 1 : 0;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &f.block.list;
    process.out_events = &DROP_EVENTS;
    f.plugin->process(f.plugin, &process);
}

// [instantiation]
void deactivate(LV2_Handle h)
{
    Face& f = face(h);
    if (f.processing) f.plugin->stop_processing(f.plugin);
    f.processing = false;
    f.startPending = false;
}

void cleanup(LV2_Handle h) { destroyFace(&face(h)); }

// ---------------------------------------------------------------------------
// State: the CLAP state text, saved as one string property.

struct TextOut {
    clap_ostream_t stream{};
    std::string text;
};

int64_t text_write(const clap_ostream_t* s, const void* buffer, uint64_t size)
{
    auto& t = *static_cast<TextOut*>(s->ctx);
    t.text.append(static_cast<const char*>(buffer), size_t(size));
    return int64_t(size);
}

struct TextIn {
    clap_istream_t stream{};
    const char* text = nullptr;
    size_t size = 0;
    size_t at = 0;
};

int64_t text_read(const clap_istream_t* s, void* buffer, uint64_t size)
{
    auto& t = *static_cast<TextIn*>(s->ctx);
    const size_t n = std::min(size_t(size), t.size - t.at);
    std::memcpy(buffer, t.text + t.at, n);
    t.at += n;
    return int64_t(n);
}

TextIn textIn(const char* text, size_t size)
{
    TextIn in;
    in.stream.read = text_read;
    in.text = text;
    in.size = size;
    return in;
}

// A plugin instance of save()'s own, closed with its holder.
struct Scratch {
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        if (plugin) closePlugin(plugin);
    }
};

// Replaces the state text in `out` with the one the plugin saves once it has
// also taken the value events `moves`. A scratch instance loads the text,
// takes the events as a host's flush hands them over and saves; the instance
// that runs is left alone, as save() may be called while it processes.
bool takeMoves(const Face& f, const ValueEvents& moves, TextOut& out)
{
    Scratch s;
    initHost(s.host, nullptr, "Quorvel Reverb LV2 state", host_extension);
    s.plugin = openPlugin(f.bundlePath.c_str(), &s.host);
    if (!s.plugin) return false;
    auto state = pluginExtension<clap_plugin_state_t>(s.plugin, CLAP_EXT_STATE);
    auto params = pluginExtension<clap_plugin_params_t>(s.plugin, CLAP_EXT_PARAMS);
    if (!state || !params) return false;
    TextIn in = textIn(out.text.data(), out.text.size());
    in.stream.ctx = &in;
    if (!state->load(s.plugin, &in.stream)) return false;
    params->flush(s.plugin, &moves.list, &DROP_EVENTS);
    out.text.clear();
    return state->save(s.plugin, &out.stream);
}

// The text of the values in force: the plugin's, and the control ports the
// host moved that no block has passed to it yet (a host does not run a
// bypassed plugin, and may save right after a change). The text thus agrees
// with the port values the host stores beside it.
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*)
{
    Face& f = face(h);
    if (!f.stateKey || !f.state) return LV2_STATE_ERR_NO_FEATURE;
    try {
        TextOut out;
        out.stream.ctx = &out;
        out.stream.write = text_write;
        if (!f.state->save(f.plugin, &out.stream)) return LV2_STATE_ERR_UNKNOWN;
        ValueEvents moves;
        initEvents(moves);
        pendingEvents(f, moves);
        if (moves.count > 0 && !takeMoves(f, moves, out)) return LV2_STATE_ERR_UNKNOWN;
        // Stored with its terminating zero, as an atom string is.
        return store(handle, f.stateKey, out.text.c_str(), out.text.size() + 1, f.atomString,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

// Loads the text through the plugin's own state loader. Which of the loaded
// values and the control ports the next block goes by is settled there (see
// pendingEvents()): the ports, when the host moved any around the restore;
// otherwise the loaded values stand until the host moves a port (a host
// that restores only the state).
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const*)
{
    Face& f = face(h);
    if (!f.stateKey || !f.state) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(handle, f.stateKey, &size, &type, &flags);
    if (!data) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != f.atomString) return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(data);
    TextIn in = textIn(text, strnlen(text, size));
    in.stream.ctx = &in;
    if (!f.state->load(f.plugin, &in.stream)) return LV2_STATE_ERR_UNKNOWN;
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        if (!f.params->get_value(f.plugin, id, &f.loaded[id])) f.loaded[id] = NAN;
    f.restored.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {save, restore};

const void* extension_data(const char* uri)
{
    if (!std::strcmp(uri, LV2_STATE__interface)) return &STATE;
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {
    PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace
}  // namespace qrvlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &qrvlv2::DESCRIPTOR : nullptr;
}
