/*
 * Drives a CLAP plugin from the host side: it loads the module, answers the calls the plugin makes
 * back, and feeds it events, audio and state bytes. The expected path is load, create, init,
 * activate, startProcessing, process, and destroy undoes whatever part of it was reached. C
 * callbacks find their C++ record through host_data or ctx, which the record's constructor points
 * at itself. Lists in Host are touched by these callbacks under Host::lock, and that lock is not
 * held while plugin code is being called. Instances must be destroyed before their module is
 * unloaded, since their code lives in it.
 */
#include "host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace qrvhost {

// ---------------------------------------------------------------- module

Module::~Module() { unload(*this); }

// What has been stored so far decides the cleanup. The handle is kept at once, the entry only
// after init returned true, so the unload on the failure path closes the library but calls deinit
// only for a module that was really initialised. A module already held in m is unloaded first.
bool load(Module& m, const std::string& path)
{
    unload(m);
    m.path = path;
    m.error.clear();
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
        // dlerror may return null, and appending a null char pointer to a std::string is
        // undefined, hence the fallback text.
        const char* why = dlerror();
        m.error = "cannot open " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    auto entry = static_cast<const clap_plugin_entry_t*>(dlsym(m.handle, "clap_entry"));
    if (!entry) {
        m.error = path + " exports no clap_entry";
    } else if (!entry->init || !entry->get_factory || !entry->deinit) {
        // Checked before init runs, because get_factory and deinit are called later without
        // another test.
        m.error = path + ": clap_entry lacks init, deinit or get_factory";
    } else if (!entry->init(path.c_str())) {
        m.error = path + ": clap_entry init returned false";
    } else {
        // From here on unload also calls deinit, which the initialised entry needs even when the
        // factory turns out to be missing.
        m.entry = entry;
        m.factory =
            static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (m.factory) return true;
        m.error = path + " offers no plugin factory";
    }
    std::string why = m.error;
    unload(m);
    m.error = why;
    return false;
}

// deinit is code inside the library, so it has to run before dlclose. Clearing the three pointers
// afterwards turns a second call into a no-op and makes pluginCount and descriptor answer 0 and
// null. path and error are left alone.
void unload(Module& m)
{
    if (m.entry) m.entry->deinit();
    if (m.handle) dlclose(m.handle);
    m.entry = nullptr;
    m.factory = nullptr;
    m.handle = nullptr;
}

uint32_t pluginCount(const Module& m)
{
    return m.factory ? m.factory->get_plugin_count(m.factory) : 0;
}

// The index goes to the factory unchecked; valid values are below pluginCount(m).
const clap_plugin_descriptor_t* descriptor(const Module& m, uint32_t index)
{
    return m.factory ? m.factory->get_plugin_descriptor(m.factory, index) : nullptr;
}

// ---------------------------------------------------------------- host

namespace {

// Works only because Host's constructor stores its own address in host_data.
Host& self(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

void hp_rescan(const clap_host_t* h, clap_param_rescan_flags flags)
{
    Host& s = self(h);
    std::lock_guard<std::mutex> g(s.lock);
    s.rescans.push_back(flags);
}

// The id is recorded, the clear flags are dropped.
void hp_clear(const clap_host_t* h, clap_id id, clap_param_clear_flags)
{
    Host& s = self(h);
    std::lock_guard<std::mutex> g(s.lock);
    s.clears.push_back(id);
}

void hp_request_flush(const clap_host_t* h) { ++self(h).flushRequests; }

const clap_host_params_t HOST_PARAMS = {hp_rescan, hp_clear, hp_request_flush};

// The timer goes into two lists: timers shrinks again on unregister, registered keeps the full
// history. Nothing here measures time; periodMs is only recorded, and timers fire when fireTimers
// is called. The first id is 7001, the next 7002.
bool ht_register(const clap_host_t* h, uint32_t periodMs, clap_id* timerId)
{
    Host& s = self(h);
    std::lock_guard<std::mutex> g(s.lock);
    Timer t{s.nextTimerId++, periodMs};
    s.timers.push_back(t);
    s.registered.push_back(t);
    *timerId = t.id;
    return true;
}

bool ht_unregister(const clap_host_t* h, clap_id timerId)
{
    Host& s = self(h);
    std::lock_guard<std::mutex> g(s.lock);
    // Recorded before the lookup, so an unknown or repeated id shows up in the history too,
    // although the call then returns false.
    s.unregistered.push_back(timerId);
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.id == timerId; });
    if (it == s.timers.end()) return false;
    s.timers.erase(it);
    return true;
}

const clap_host_timer_support_t HOST_TIMER = {ht_register, ht_unregister};

// Logs the query whether or not it is answered, with a null id stored as "(null)". A table is
// returned only while the matching offer flag is set, so clearing a flag makes the host look like
// one without that extension.
const void* h_get_extension(const clap_host_t* h, const char* id)
{
    Host& s = self(h);
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.queries.emplace_back(id ? id : "(null)");
    }
    if (!id) return nullptr;
    if (s.offerTimer && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &HOST_TIMER;
    if (s.offerParams && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &HOST_PARAMS;
    return nullptr;
}

void h_request_restart(const clap_host_t* h) { ++self(h).restartRequests; }
void h_request_process(const clap_host_t* h) { ++self(h).processRequests; }
// Requests are counted one by one but pending is a single flag: three requests before the next
// runCallback give callbackRequests 3 and one on_main_thread call.
void h_request_callback(const clap_host_t* h)
{
    Host& s = self(h);
    ++s.callbackRequests;
    s.callbackPending.store(true);
}

}  // namespace

Host::Host()
{
    clap.clap_version = CLAP_VERSION;
    clap.host_data = this;
    clap.name = "qrvhost";
    clap.vendor = "corvexa";
    clap.url = "";
    clap.version = "1.0";
    clap.get_extension = h_get_extension;
    clap.request_restart = h_request_restart;
    clap.request_process = h_request_process;
    clap.request_callback = h_request_callback;
}

// Adds up history lists and counters. The timers list is left out because its entries are already
// in registered; registering a timer and removing it again counts as 2. Takes h.lock, which is not
// recursive, so the caller must not hold it.
int callCount(Host& h)
{
    std::lock_guard<std::mutex> g(h.lock);
    return int(h.queries.size() + h.registered.size() + h.unregistered.size() + h.rescans.size() +
               h.clears.size()) +
           h.flushRequests + h.restartRequests + h.processRequests + h.callbackRequests;
}

// Fires regardless of each timer's period. The lock is released before on_timer runs, since
// registering or unregistering from inside it takes the same non-recursive mutex and would
// deadlock. A timer registered during the pass waits for the next call.
int fireTimers(Host& h, const clap_plugin_t* plugin)
{
    auto ts = static_cast<const clap_plugin_timer_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (!ts) return 0;
    std::vector<Timer> now;
    {
        // Copied because on_timer may register or unregister timers.
        std::lock_guard<std::mutex> g(h.lock);
        now = h.timers;
    }
    for (const Timer& t : now) ts->on_timer(plugin, t.id);
    return int(now.size());
}

bool runCallback(Host& h, const clap_plugin_t* plugin)
{
    // The flag is cleared before the plugin runs, so a callback requested from within
    // on_main_thread stays pending for the next call instead of being lost.
    if (!h.callbackPending.exchange(false)) return false;
    plugin->on_main_thread(plugin);
    return true;
}

// ---------------------------------------------------------------- instance

Instance::~Instance() { destroy(*this); }

// Any instance already held is destroyed first, even if creation then fails. The plugin keeps
// using h.clap, so h must outlive the instance. init is a separate step the caller has to make.
bool create(Instance& i, const Module& m, Host& h, const char* pluginId)
{
    destroy(i);
    if (!m.factory) return false;
    if (!pluginId) {
        const clap_plugin_descriptor_t* d = descriptor(m, 0);
        if (!d) return false;
        pluginId = d->id;
    }
    i.plugin = m.factory->create_plugin(m.factory, &h.clap, pluginId);
    return i.plugin != nullptr;
}

bool init(Instance& i) { return i.plugin && i.plugin->init(i.plugin); }

bool activate(Instance& i, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    if (!i.plugin) return false;
    bool ok = i.plugin->activate(i.plugin, sampleRate, minFrames, maxFrames);
    // A refused second activate must not clear the flag of an earlier successful one, or destroy
    // would skip the deactivate that is still owed.
    i.active = i.active || ok;
    return ok;
}

// Calls the plugin whether or not the active flag is set, and does not stop processing first;
// keeping the order is up to the caller, as destroy does.
void deactivate(Instance& i)
{
    if (!i.plugin) return;
    i.plugin->deactivate(i.plugin);
    i.active = false;
}

bool startProcessing(Instance& i)
{
    if (!i.plugin) return false;
    bool ok = i.plugin->start_processing(i.plugin);
    i.processing = i.processing || ok;
    return ok;
}

void stopProcessing(Instance& i)
{
    if (!i.plugin) return;
    i.plugin->stop_processing(i.plugin);
    i.processing = false;
}

void reset(Instance& i)
{
    if (i.plugin) i.plugin->reset(i.plugin);
}

// Follows the order CLAP requires: stop processing, deactivate, destroy. The two helpers reset
// their flags, so the record can be passed to create again, and an empty instance is left
// untouched.
void destroy(Instance& i)
{
    if (!i.plugin) return;
    if (i.processing) stopProcessing(i);
    if (i.active) deactivate(i);
    i.plugin->destroy(i.plugin);
    i.plugin = nullptr;
}

const void* extension(const Instance& i, const char* id)
{
    return i.plugin ? i.plugin->get_extension(i.plugin, id) : nullptr;
}

// The cast is unchecked: T has to be the table type that belongs to id.
template <class T>
static const T* ext(const Instance& i, const char* id)
{
    return static_cast<const T*>(extension(i, id));
}

const clap_plugin_params_t* params(const Instance& i)
{
    return ext<clap_plugin_params_t>(i, CLAP_EXT_PARAMS);
}
const clap_plugin_audio_ports_t* audioPorts(const Instance& i)
{
    return ext<clap_plugin_audio_ports_t>(i, CLAP_EXT_AUDIO_PORTS);
}
const clap_plugin_configurable_audio_ports_t* configurablePorts(const Instance& i)
{
    return ext<clap_plugin_configurable_audio_ports_t>(i, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
}
const clap_plugin_latency_t* latency(const Instance& i)
{
    return ext<clap_plugin_latency_t>(i, CLAP_EXT_LATENCY);
}
const clap_plugin_tail_t* tail(const Instance& i)
{
    return ext<clap_plugin_tail_t>(i, CLAP_EXT_TAIL);
}
const clap_plugin_state_t* state(const Instance& i)
{
    return ext<clap_plugin_state_t>(i, CLAP_EXT_STATE);
}
const clap_plugin_gui_t* gui(const Instance& i) { return ext<clap_plugin_gui_t>(i, CLAP_EXT_GUI); }
const clap_plugin_timer_support_t* timerSupport(const Instance& i)
{
    return ext<clap_plugin_timer_support_t>(i, CLAP_EXT_TIMER_SUPPORT);
}

// ---------------------------------------------------------------- events

namespace {

uint32_t in_size(const clap_input_events_t* l)
{
    return uint32_t(static_cast<const InputEvents*>(l->ctx)->offsets.size());
}

// The pointer leads into e->bytes, so it is valid only until the next add or clear. An index past
// the end gives null.
const clap_event_header_t* in_get(const clap_input_events_t* l, uint32_t index)
{
    auto e = static_cast<const InputEvents*>(l->ctx);
    if (index >= e->offsets.size()) return nullptr;
    auto base = reinterpret_cast<const uint8_t*>(e->bytes.data());
    return reinterpret_cast<const clap_event_header_t*>(base + e->offsets[index]);
}

// The event is copied out before returning, so the plugin may reuse its own memory at once. The
// call is counted before the refusal test, which lets pushes exceed events.size().
bool out_push(const clap_output_events_t* l, const clap_event_header_t* ev)
{
    auto o = static_cast<OutputEvents*>(l->ctx);
    ++o->pushes;
    if (o->refuse || o->events.size() >= o->capacity) return false;
    auto p = reinterpret_cast<const uint8_t*>(ev);
    o->events.emplace_back(p, p + ev->size);
    return true;
}

clap_event_header_t header(uint32_t size, uint16_t type, uint32_t time)
{
    clap_event_header_t h{};
    h.size = size;
    h.time = time;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}

}  // namespace

InputEvents::InputEvents()
{
    list.ctx = this;
    list.size = in_size;
    list.get = in_get;
}

// Events are listed in the order they are added, without sorting; CLAP expects ascending times, so
// callers add them that way. Growing the storage may move it, which is why offsets are kept rather
// than pointers.
void add(InputEvents& e, const void* event, size_t size)
{
    size_t at = e.bytes.size() * sizeof(uint64_t);
    // Rounds up to whole 8-byte units so the next event starts aligned: 13 bytes take (13 + 7) / 8
    // = 2 units, and an event following one at offset 0 starts at 16.
    e.bytes.resize(e.bytes.size() + (size + 7) / 8, 0);
    std::memcpy(reinterpret_cast<uint8_t*>(e.bytes.data()) + at, event, size);
    e.offsets.push_back(at);
}

static void addParam(InputEvents& e, uint16_t type, clap_id id, double v, uint32_t time)
{
    // value and mod events share one layout; only the last field's name differs
    clap_event_param_value_t ev{};
    ev.header = header(sizeof ev, type, time);
    ev.param_id = id;
    ev.cookie = nullptr;
    // In CLAP, -1 is the wildcard, so the event addresses the parameter as a whole and not one
    // note, port, channel or key.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = v;
    add(e, &ev, sizeof ev);
}

void addParamValue(InputEvents& e, clap_id id, double value, uint32_t time)
{
    addParam(e, CLAP_EVENT_PARAM_VALUE, id, value, time);
}

void addParamMod(InputEvents& e, clap_id id, double amount, uint32_t time)
{
    addParam(e, CLAP_EVENT_PARAM_MOD, id, amount, time);
}

void addGesture(InputEvents& e, clap_id id, bool begin, uint32_t time)
{
    clap_event_param_gesture_t ev{};
    ev.header = header(sizeof ev,
                       begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, time);
    ev.param_id = id;
    add(e, &ev, sizeof ev);
}

void addNote(InputEvents& e, uint16_t type, int16_t key, double velocity, uint32_t time)
{
    clap_event_note_t ev{};
    ev.header = header(sizeof ev, type, time);
    ev.note_id = -1;
    ev.port_index = 0;
    ev.channel = 0;
    ev.key = key;
    ev.velocity = velocity;
    add(e, &ev, sizeof ev);
}

void addTransport(InputEvents& e, double tempo, uint32_t time)
{
    clap_event_transport_t ev{};
    ev.header = header(sizeof ev, CLAP_EVENT_TRANSPORT, time);
    ev.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    ev.tempo = tempo;
    ev.tsig_num = 4;
    ev.tsig_denom = 4;
    add(e, &ev, sizeof ev);
}

void addMidi(InputEvents& e, uint8_t status, uint8_t data1, uint8_t data2, uint32_t time)
{
    clap_event_midi_t ev{};
    ev.header = header(sizeof ev, CLAP_EVENT_MIDI, time);
    ev.port_index = 0;
    ev.data[0] = status;
    ev.data[1] = data1;
    ev.data[2] = data2;
    add(e, &ev, sizeof ev);
}

// The header carries declaredSize exactly as given, even when it disagrees with the bytes stored,
// so malformed sizes can be presented to a plugin.
void addRaw(InputEvents& e, uint16_t spaceId, uint16_t type, uint32_t declaredSize, const void* body,
            size_t bodySize, uint32_t time)
{
    // The largest of the three wins, so there is room for the header, the body and the declared
    // size. With a 16-byte header, declaredSize 40 and a 4-byte body give max(16, 40, 20) = 40,
    // the last 20 bytes zero; declaredSize 4 with an 8-byte body stores 24.
    size_t total = std::max<size_t>(
        {sizeof(clap_event_header_t), declaredSize, sizeof(clap_event_header_t) + bodySize});
    std::vector<uint8_t> raw(total, 0);
    clap_event_header_t h = header(declaredSize, type, time);
    h.space_id = spaceId;
    std::memcpy(raw.data(), &h, sizeof h);
    if (bodySize) std::memcpy(raw.data() + sizeof h, body, bodySize);
    add(e, raw.data(), raw.size());
}

void clear(InputEvents& e)
{
    e.bytes.clear();
    e.offsets.clear();
}

OutputEvents::OutputEvents()
{
    list.ctx = this;
    list.try_push = out_push;
}

// Keeps push order and skips other event types, foreign spaces and events too short for their
// struct.
std::vector<ParamEvent> paramEvents(const OutputEvents& o)
{
    std::vector<ParamEvent> r;
    for (const auto& raw : o.events) {
        clap_event_header_t h;
        // Copied into a local struct because the stored bytes are a plain byte vector, not an
        // event object.
        std::memcpy(&h, raw.data(), sizeof h);
        if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
        if (h.type == CLAP_EVENT_PARAM_VALUE && raw.size() >= sizeof(clap_event_param_value_t)) {
            clap_event_param_value_t v;
            std::memcpy(&v, raw.data(), sizeof v);
            r.push_back({h.type, v.param_id, v.value});
        } else if ((h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                    h.type == CLAP_EVENT_PARAM_GESTURE_END) &&
                   raw.size() >= sizeof(clap_event_param_gesture_t)) {
            clap_event_param_gesture_t g;
            std::memcpy(&g, raw.data(), sizeof g);
            r.push_back({h.type, g.param_id, 0.0});
        }
    }
    return r;
}

// ---------------------------------------------------------------- audio

namespace {

const clap_input_events_t* emptyIn()
{
    static const clap_input_events_t list = {
        nullptr, [](const clap_input_events_t*) -> uint32_t { return 0; },
        [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* { return nullptr; }};
    return &list;
}

// Answers true to each push, so the plugin sees a queue that accepts everything although nothing
// is kept.
const clap_output_events_t* discardingOut()
{
    static const clap_output_events_t list = {
        nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    return &list;
}

// Host-side storage of one direction: every channel its own exact-size allocation
// (at least one sample), so that sanitizers catch access past frames_count.
struct Side {
    std::vector<std::vector<float>> f32;
    std::vector<std::vector<double>> f64;
    std::vector<std::vector<float*>> ptr32;
    std::vector<std::vector<double*>> ptr64;
    std::vector<clap_audio_buffer_t> buffers;
};

// Expects from, when given, to match ports and b.frames, which shape ensures. Samples not covered
// by from hold fill.
void build(Side& s, const std::vector<uint32_t>& ports, const Block& b,
           const std::vector<std::vector<std::vector<double>>>* from, double fill)
{
    // With 0 frames each channel still gets one sample, so its pointer is not null.
    size_t n = std::max<size_t>(b.frames, 1);
    s.buffers.assign(ports.size(), clap_audio_buffer_t{});
    s.ptr32.resize(ports.size());
    s.ptr64.resize(ports.size());
    for (size_t p = 0; p < ports.size(); ++p) {
        clap_audio_buffer_t& buf = s.buffers[p];
        buf.channel_count = ports[p];
        for (uint32_t c = 0; c < ports[p]; ++c) {
            const std::vector<double>* src = from ? &(*from)[p][c] : nullptr;
            if (b.use64) {
                s.f64.emplace_back(n, fill);
                if (src) std::copy(src->begin(), src->end(), s.f64.back().begin());
                s.ptr64[p].push_back(s.f64.back().data());
            } else {
                s.f32.emplace_back(n, float(fill));
                if (src)
                    std::transform(src->begin(), src->end(), s.f32.back().begin(),
                                   [](double x) { return float(x); });
                s.ptr32[p].push_back(s.f32.back().data());
            }
        }
        // The table address is taken only after all channel pointers of the port are in, since
        // push_back may reallocate the table.
        if (!b.nullData) {
            if (b.use64)
                buf.data64 = s.ptr64[p].data();
            else
                buf.data32 = s.ptr32[p].data();
        }
    }
}

double sample(const Side& s, const Block& b, size_t port, uint32_t ch, uint32_t frame)
{
    return b.use64                  ? s.buffers[port].data64 ? s.ptr64[port][ch][frame] : 0.0
           : s.buffers[port].data32 ? s.ptr32[port][ch][frame]
                                    : 0.0;
}

}  // namespace

// One mismatch anywhere replaces the whole of b.in with silence, matching ports included. For
// inPorts {2, 1} and 64 frames it must hold two ports of 2 and 1 channels with 64 samples each.
// Testing ok in the loop conditions stops the walk before a missing port is indexed.
void shape(Block& b)
{
    bool ok = b.in.size() == b.inPorts.size();
    for (size_t p = 0; ok && p < b.inPorts.size(); ++p) {
        ok = b.in[p].size() == b.inPorts[p];
        for (size_t c = 0; ok && c < b.in[p].size(); ++c) ok = b.in[p][c].size() == b.frames;
    }
    if (ok) return;
    b.in.assign(b.inPorts.size(), {});
    for (size_t p = 0; p < b.inPorts.size(); ++p)
        b.in[p].assign(b.inPorts[p], std::vector<double>(b.frames, 0.0));
}

// Needs a created plugin in i. The plugin works on temporary buffers, so b.in keeps the original
// samples and can serve as the reference for the inputsIntact check afterwards.
clap_process_status process(Instance& i, Block& b, InputEvents* in, OutputEvents* out)
{
    shape(b);
    // Each side reserves its storage up front so that the channel pointers stay valid.
    Side ins, outs;
    size_t inChannels = 0, outChannels = 0;
    for (uint32_t c : b.inPorts) inChannels += c;
    for (uint32_t c : b.outPorts) outChannels += c;
    ins.f32.reserve(inChannels);
    ins.f64.reserve(inChannels);
    outs.f32.reserve(outChannels);
    outs.f64.reserve(outChannels);
    build(ins, b.inPorts, b, &b.in, 0.0);
    build(outs, b.outPorts, b, nullptr, b.outFill);

    // Zero-initialised, so with nullEventLists both event pointers simply stay null.
    clap_process_t pr{};
    pr.steady_time = b.steadyTime;
    pr.frames_count = b.frames;
    pr.transport = b.transport;
    pr.audio_inputs = ins.buffers.empty() ? nullptr : ins.buffers.data();
    pr.audio_outputs = outs.buffers.empty() ? nullptr : outs.buffers.data();
    pr.audio_inputs_count = uint32_t(ins.buffers.size());
    pr.audio_outputs_count = uint32_t(outs.buffers.size());
    if (!b.nullEventLists) {
        pr.in_events = in ? &in->list : emptyIn();
        pr.out_events = out ? &out->list : discardingOut();
    }
    clap_process_status status = i.plugin->process(i.plugin, &pr);

    b.out.assign(b.outPorts.size(), {});
    for (size_t p = 0; p < b.outPorts.size(); ++p) {
        b.out[p].assign(b.outPorts[p], std::vector<double>(b.frames, 0.0));
        for (uint32_t c = 0; c < b.outPorts[p]; ++c)
            for (uint32_t f = 0; f < b.frames; ++f)
                b.out[p][c][f] = b.nullData ? b.outFill : sample(outs, b, p, c, f);
    }
    b.inputsIntact = true;
    for (size_t p = 0; p < b.inPorts.size() && !b.nullData; ++p)
        for (uint32_t c = 0; c < b.inPorts[p]; ++c)
            for (uint32_t f = 0; f < b.frames; ++f) {
                // Compares against what the plugin really received. In 32-bit mode 0.1 was rounded
                // to float, so comparing with the double 0.1 would report a change nobody made.
                double want = b.use64 ? b.in[p][c][f] : double(float(b.in[p][c][f]));
                if (sample(ins, b, p, c, f) != want) b.inputsIntact = false;
            }
    return status;
}

// Must run before the first process call on p. Calling it again resizes and zeroes the buffers and
// rebuilds the pointers, so addresses taken earlier become invalid; events and sink are kept.
void prepare(Ports& p, uint32_t inChannels, uint32_t outChannels, uint32_t maxFrames, bool use64)
{
    p.use64 = use64;
    // Only the vectors of the chosen width get channels, the others are emptied. The pointer
    // tables are complete before buf refers to them.
    auto side = [&](uint32_t channels, auto& f32, auto& f64, auto& ptr32, auto& ptr64,
                    clap_audio_buffer_t& buf) {
        f32.assign(use64 ? 0 : channels, std::vector<float>(maxFrames, 0.0f));
        f64.assign(use64 ? channels : 0, std::vector<double>(maxFrames, 0.0));
        ptr32.clear();
        ptr64.clear();
        for (auto& ch : f32) ptr32.push_back(ch.data());
        for (auto& ch : f64) ptr64.push_back(ch.data());
        buf = {};
        buf.channel_count = channels;
        if (use64)
            buf.data64 = ptr64.data();
        else
            buf.data32 = ptr32.data();
    };
    side(inChannels, p.in32, p.in64, p.inPtr32, p.inPtr64, p.input);
    side(outChannels, p.out32, p.out64, p.outPtr32, p.outPtr64, p.output);
}

// p.events is not emptied afterwards, so the caller clears it or the same events are sent again
// with the next block. transport stays null, and sink.pushes keeps counting across calls.
clap_process_status process(Instance& i, Ports& p, uint32_t frames, int64_t steadyTime,
                            const clap_output_events_t* out)
{
    if (!out) p.sink.events.clear();
    clap_process_t pr{};
    pr.steady_time = steadyTime;
    pr.frames_count = frames;
    pr.audio_inputs = &p.input;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &p.output;
    pr.audio_outputs_count = 1;
    pr.in_events = &p.events.list;
    pr.out_events = out ? out : &p.sink.list;
    return i.plugin->process(i.plugin, &pr);
}

// ---------------------------------------------------------------- state streams

namespace {

int64_t os_write(const clap_ostream_t* s, const void* buffer, uint64_t size)
{
    auto o = static_cast<OutStream*>(s->ctx);
    ++o->writes;
    if (o->bytes.size() >= o->refuseFrom) return o->refusal;
    // The check above guarantees refuseFrom is larger than the stored size, so the subtraction
    // cannot wrap. With refuseFrom 10 and 8 bytes stored, a write of 5 takes 2 and returns 2; the
    // next one is refused.
    uint64_t n = std::min({size, o->maxPerWrite, o->refuseFrom - o->bytes.size()});
    o->bytes.append(static_cast<const char*>(buffer), size_t(n));
    return int64_t(n);
}

// Returns 0 at the end of the data, as CLAP streams do. The error test comes first, so an errorAt
// equal to the length gives -1 there instead of 0.
int64_t is_read(const clap_istream_t* s, void* buffer, uint64_t size)
{
    auto in = static_cast<InStream*>(s->ctx);
    const int k = in->reads++;
    if (in->position >= in->errorAt) {
        ++in->errors;
        return -1;
    }
    uint64_t total = in->virtualSize ? in->virtualSize : in->text.size();
    // position never runs past total because each read is capped by what remains. With 10 bytes of
    // text and chunks {4, 3} the reads give 4, 3, 3 and then 0.
    uint64_t n = std::min({size, in->maxPerRead, total - in->position, in->errorAt - in->position});
    if (!in->chunks.empty()) n = std::min(n, in->chunks[size_t(k) % in->chunks.size()]);
    auto dst = static_cast<char*>(buffer);
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t at = in->position + k;
        // The pattern repeats by absolute position, so the content does not depend on how reads
        // are split: byte 8 of a 6-byte pattern is pattern[2]. The pattern must not be empty when
        // virtualSize is set.
        dst[k] = in->virtualSize ? in->pattern[at % in->pattern.size()] : in->text[at];
    }
    in->position += n;
    return int64_t(n);
}

}  // namespace

OutStream::OutStream()
{
    stream.ctx = this;
    stream.write = os_write;
}

InStream::InStream(std::string t) : text(std::move(t))
{
    stream.ctx = this;
    stream.read = is_read;
}

}  // namespace qrvhost
