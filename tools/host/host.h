// qrvhost: a small CLAP host that drives a built module exactly as a DAW does.
// Tests and tools use it to load the .clap with dlopen, create instances, exchange
// events, run process calls on host-shaped buffers and stream state in and out.
// Records hand pointers to themselves to the plugin, so none of them may move or be
// copied once in use; each releases what it holds in its destructor.
#pragma once

#include <clap/clap.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace qrvhost {

// ---------------------------------------------------------------- module

// A loaded module: the dlopen handle, its entry (initialised) and its plugin factory.
struct Module {
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;  // non-null only after a successful init
    const clap_plugin_factory_t* factory = nullptr;
    std::string path;
    std::string error;  // why the last load failed, empty on success

    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();
};

// dlopen(path, RTLD_NOW | RTLD_LOCAL), dlsym "clap_entry", entry->init(path),
// get_factory(CLAP_PLUGIN_FACTORY_ID). On any failure: false, m.error says which
// step, and nothing stays loaded.
bool load(Module& m, const std::string& path);
// entry->deinit() (when init succeeded), then dlclose. Safe to call twice.
void unload(Module& m);
uint32_t pluginCount(const Module& m);
const clap_plugin_descriptor_t* descriptor(const Module& m, uint32_t index);

// ---------------------------------------------------------------- host

// A timer the plugin registered with the host.
struct Timer {
    clap_id id;
    uint32_t periodMs;
};

// The clap_host handed to plugins, with switchable extensions and a record of every
// call the plugin makes into it. Counters touched by thread-safe host functions are
// atomic; lists are guarded by `lock`.
struct Host {
    clap_host_t clap{};       // host_data points back to this record
    bool offerTimer = true;   // answer "clap.timer-support"
    bool offerParams = true;  // answer "clap.params"

    std::mutex lock;                    // guards the lists below
    std::vector<std::string> queries;   // every get_extension id, in order
    std::vector<Timer> timers;          // currently registered
    std::vector<Timer> registered;      // every successful register_timer, in order
    std::vector<clap_id> unregistered;  // every unregister_timer argument, in order
    std::vector<clap_param_rescan_flags> rescans;
    std::vector<clap_id> clears;
    clap_id nextTimerId = 7001;  // ids are handed out from here on

    std::atomic<int> flushRequests{0};
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<bool> callbackPending{false};  // requested and not yet run

    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// Total number of host calls recorded so far (queries, timers, flushes, requests...).
int callCount(Host& h);
// Calls the plugin's "clap.timer-support" on_timer once for every timer registered
// now. Returns the number of timers fired (0 when the plugin has no timer table).
int fireTimers(Host& h, const clap_plugin_t* plugin);
// Runs the plugin's on_main_thread once when it has requested a callback since
// the last run, as a host's main loop does. Returns whether it ran.
bool runCallback(Host& h, const clap_plugin_t* plugin);

// ---------------------------------------------------------------- instance

// One plugin instance with its lifecycle state. The destructor stops processing,
// deactivates and destroys as needed, so a test that fails midway still cleans up.
struct Instance {
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
    bool processing = false;

    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();
};

// factory->create_plugin with the given id (the first descriptor's id when null).
bool create(Instance& i, const Module& m, Host& h, const char* pluginId = nullptr);
bool init(Instance& i);
bool activate(Instance& i, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
void deactivate(Instance& i);
bool startProcessing(Instance& i);
void stopProcessing(Instance& i);
void reset(Instance& i);
// Stops, deactivates and destroys as needed; the instance is empty afterwards.
void destroy(Instance& i);

// The plugin's extension tables, null when it does not offer one.
const void* extension(const Instance& i, const char* id);
const clap_plugin_params_t* params(const Instance& i);
const clap_plugin_audio_ports_t* audioPorts(const Instance& i);
const clap_plugin_configurable_audio_ports_t* configurablePorts(const Instance& i);
const clap_plugin_latency_t* latency(const Instance& i);
const clap_plugin_tail_t* tail(const Instance& i);
const clap_plugin_state_t* state(const Instance& i);
const clap_plugin_gui_t* gui(const Instance& i);
const clap_plugin_timer_support_t* timerSupport(const Instance& i);

// ---------------------------------------------------------------- events

// Host-to-plugin events of any kind, stored back to back in one byte buffer
// (each start 8-byte aligned). `list` is what a process or flush call receives.
struct InputEvents {
    clap_input_events_t list{};
    std::vector<uint64_t> bytes;  // storage, in 8-byte units for alignment
    std::vector<size_t> offsets;  // byte offset of each event

    InputEvents();
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;
};

// Appends size bytes of an event (header.size normally; may differ for raw events).
void add(InputEvents& e, const void* event, size_t size);
void addParamValue(InputEvents& e, clap_id id, double value, uint32_t time = 0);
void addParamMod(InputEvents& e, clap_id id, double amount, uint32_t time = 0);
void addGesture(InputEvents& e, clap_id id, bool begin, uint32_t time = 0);
void addNote(InputEvents& e, uint16_t type, int16_t key, double velocity, uint32_t time = 0);
void addTransport(InputEvents& e, double tempo, uint32_t time = 0);
void addMidi(InputEvents& e, uint8_t status, uint8_t data1, uint8_t data2, uint32_t time = 0);
// An event with any space id, type and declared size; the body (after the header) is
// copied from `body` and zero-padded to at least the declared size.
void addRaw(InputEvents& e, uint16_t spaceId, uint16_t type, uint32_t declaredSize,
            const void* body = nullptr, size_t bodySize = 0, uint32_t time = 0);
void clear(InputEvents& e);

// Plugin-to-host events: every pushed event is copied (header.size bytes).
struct OutputEvents {
    clap_output_events_t list{};
    bool refuse = false;  // try_push answers false and keeps nothing
    // A host queue that is full: try_push answers false once `events` holds this many.
    size_t capacity = std::numeric_limits<size_t>::max();
    int pushes = 0;  // try_push calls, refused ones included
    std::vector<std::vector<uint8_t>> events;

    OutputEvents();
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;
};

// A parameter value or gesture event read back from an output list.
struct ParamEvent {
    uint16_t type;  // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
    clap_id id;
    double value;  // 0 for gestures
};
std::vector<ParamEvent> paramEvents(const OutputEvents& o);

// ---------------------------------------------------------------- audio

// One process call's host buffers. Fill the shape and `in`, call process(), read `out`.
// Samples are held as double here and converted when the buffers are 32-bit.
struct Block {
    uint32_t frames = 0;
    bool use64 = false;     // 64-bit buffers (data64) instead of 32-bit (data32)
    bool nullData = false;  // ports carry neither data32 nor data64
    int64_t steadyTime = -1;
    const clap_event_transport_t* transport = nullptr;
    bool nullEventLists = false;        // pass null in_events and out_events
    std::vector<uint32_t> inPorts{2};   // channel count of each input port
    std::vector<uint32_t> outPorts{2};  // channel count of each output port
    double outFill = 0.0;               // what the output buffers hold before the call
    // [port][channel][frame]; process() sizes `in` when its shape is wrong (zeros)
    std::vector<std::vector<std::vector<double>>> in, out;
    bool inputsIntact = true;  // after the call: the plugin left the inputs unchanged
};

// Sizes block.in to the port shape (zero-filled) when it does not match already.
void shape(Block& b);
// Builds the clap_process and calls the plugin's process. Empty event lists are
// passed when in/out are null (unless b.nullEventLists). Returns the status.
clap_process_status process(Instance& i, Block& b, InputEvents* in = nullptr,
                            OutputEvents* out = nullptr);

// Host buffers kept from call to call, as a DAW keeps them for a track: one input
// and one output port with fixed channel counts and sample width, sized once for the
// longest block, so nothing is allocated per call. Tools that stream audio use it;
// Block above suits tests that vary the shape from call to call.
struct Ports {
    bool use64 = false;
    std::vector<std::vector<float>> in32, out32;
    std::vector<std::vector<double>> in64, out64;
    std::vector<float*> inPtr32, outPtr32;
    std::vector<double*> inPtr64, outPtr64;
    clap_audio_buffer_t input{}, output{};
    InputEvents events;  // sent with every call
    OutputEvents sink;   // what the plugin sends back; emptied before each call

    Ports() = default;
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;
};

void prepare(Ports& p, uint32_t inChannels, uint32_t outChannels, uint32_t maxFrames, bool use64);
inline void setInput(Ports& p, uint32_t channel, uint32_t frame, double v)
{
    if (p.use64)
        p.in64[channel][frame] = v;
    else
        p.in32[channel][frame] = float(v);
}
inline double output(const Ports& p, uint32_t channel, uint32_t frame)
{
    return p.use64 ? p.out64[channel][frame] : double(p.out32[channel][frame]);
}
// One process call over the first `frames` frames (at most the prepared maximum).
// The plugin's output events go to `out` when given, else to the ports' own
// sink, which is emptied first.
clap_process_status process(Instance& i, Ports& p, uint32_t frames, int64_t steadyTime = -1,
                            const clap_output_events_t* out = nullptr);

// ---------------------------------------------------------------- state streams

// Collects what the plugin saves. It can accept at most maxPerWrite bytes per call, and
// refuse (returning `refusal`, 0 or -1) every write once refuseFrom bytes are stored.
struct OutStream {
    clap_ostream_t stream{};
    std::string bytes;
    uint64_t maxPerWrite = std::numeric_limits<uint64_t>::max();
    uint64_t refuseFrom = std::numeric_limits<uint64_t>::max();
    int64_t refusal = -1;
    int writes = 0;

    OutStream();
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;
};

// Feeds the plugin's load. Serves `text`, or, when virtualSize > 0, a stream of that
// many bytes generated from `pattern` on the fly (never stored). At most maxPerRead bytes
// per call, and when `chunks` is given, at most chunks[k % chunks.size()] at the k-th
// call (counting from 0); a read that would start at or past errorAt returns -1.
struct InStream {
    clap_istream_t stream{};
    std::string text;
    uint64_t virtualSize = 0;
    std::string pattern = "1=7.5\n";
    uint64_t maxPerRead = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> chunks;
    uint64_t errorAt = std::numeric_limits<uint64_t>::max();
    uint64_t position = 0;  // bytes delivered so far
    int reads = 0;
    int errors = 0;  // reads that returned -1

    explicit InStream(std::string t = {});
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;
};

}  // namespace qrvhost
