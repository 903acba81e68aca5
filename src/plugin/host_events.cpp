// The exchange with the host: the services the plugin asks of it, the value
// events it sends (host automation in, editor edits and loaded values out),
// and the editor's queue of records waiting for the host.
#include <algorithm>
#include <cstddef>
#include <mutex>

#include "qrvplugin.h"

// ---------------------------------------------------------------------------
// Host services: looked up anew at every use, never cached.

const void* hostExtension(const Plugin& p, const char* id)
{
    if (!p.host || !p.host->get_extension) return nullptr;
    return p.host->get_extension(p.host, id);
}

// Asks the host for a main-thread callback, where the values are then
// rescanned. Not done from inside the state load itself: a host may load a
// state before it is ready to hear of parameter changes (a VST3 host through
// its wrapper, before it has handed over its component handler).
void requestRescan(Plugin& p)
{
    auto params = static_cast<const clap_host_params_t*>(hostExtension(p, CLAP_EXT_PARAMS));
    if (!params || !params->rescan || !p.host->request_callback) return;
    p.rescanPending.exchange(true);
    p.host->request_callback(p.host);
}

void requestFlush(const Plugin& p)
{
    auto params = static_cast<const clap_host_params_t*>(hostExtension(p, CLAP_EXT_PARAMS));
    if (params && params->request_flush) params->request_flush(p.host);
}

// ---------------------------------------------------------------------------
// Host value events in

// Takes one host event: only core value events count; modulation, host
// gestures, notes, transport and MIDI are not ours to act on. A header too
// short for a value event is not read beyond its size.
void applyEvent(Plugin& p, const clap_event_header_t* h)
{
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
        h->size < sizeof(clap_event_param_value_t))
        return;
    const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(h);
    storeParam(p, ev->param_id, ev->value);
}

uint32_t eventCount(const clap_input_events_t* in)
{
    return in && in->size && in->get ? in->size(in) : 0;
}

void apply_events(Plugin& p, const clap_input_events_t* in)
{
    const uint32_t n = eventCount(in);
    for (uint32_t i = 0; i < n; ++i) applyEvent(p, in->get(in, i));
}

// ---------------------------------------------------------------------------
// Records out: editor edits and loaded values

namespace {

// One editor record as the CLAP event it becomes; true when the host took it.
bool pushGui(const clap_output_events_t* out, const Plugin::GuiEv& e)
{
    if (e.kind == 0) {
        clap_event_param_value_t ev{};
        ev.header.size = sizeof ev;
        ev.header.time = 0;
        ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        ev.header.type = CLAP_EVENT_PARAM_VALUE;
        ev.header.flags = 0;
        ev.param_id = static_cast<clap_id>(e.id);
        ev.cookie = nullptr;
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = e.value;
        return out->try_push(out, &ev.header);
    }
    clap_event_param_gesture_t ev{};
    ev.header.size = sizeof ev;
    ev.header.time = 0;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = e.kind == 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
    ev.header.flags = 0;
    ev.param_id = static_cast<clap_id>(e.id);
    return out->try_push(out, &ev.header);
}

}  // namespace

// Never waits: while the main thread holds the lock to queue an edit, the
// records stay for the next block or flush. A record the host refuses (its
// queue is full) stays first in line, and nothing after it is sent before it.
// Sending only reads and counts records, so it neither allocates nor frees.
void emit_gui(Plugin& p, const clap_output_events_t* out)
{
    sendLoadEcho(p, out);
    if (!p.guiWaiting.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(p.guiLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    Plugin::GuiQueue& q = p.guiQueue;
    if (out && out->try_push) {
        while (q.sent < q.records.size() && pushGui(out, q.records[q.sent])) ++q.sent;
        if (q.sent < q.records.size()) return;
    }
    // All sent, or no list to send them to: empty, keeping the storage.
    q.records.clear();
    q.sent = 0;
    p.guiWaiting.store(false, std::memory_order_relaxed);
}

bool reserveGui(Plugin& p, size_t n) noexcept
{
    Plugin::GuiQueue& q = p.guiQueue;
    q.records.erase(q.records.begin(), q.records.begin() + static_cast<std::ptrdiff_t>(q.sent));
    q.sent = 0;
    if (q.records.capacity() - q.records.size() >= n) return true;
    try {
        q.records.reserve(std::max(2 * q.records.capacity(), q.records.size() + n));
        return true;
    } catch (...) {
        return false;
    }
}

void queueGui(Plugin& p, const Plugin::GuiEv& e) noexcept
{
    // Room was made by reserveGui, so this never allocates.
    if (p.guiQueue.records.size() < p.guiQueue.records.capacity()) {
        p.guiQueue.records.push_back(e);
        p.guiWaiting.store(true, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Load echo: the values a state load set go to the host once more as output
// value events, at the next process call or params flush.
//
// A CLAP host learns them from the rescan the load asks for (requestRescan). A
// VST3 host does not: the wrapper that gives the module its VST3 face delivers
// the main-thread callback (and so the rescan) only while the editor is
// attached to the host's run loop, and a rescan made inside the load itself
// would reach a host that may not have handed over its component handler yet.
// The wrapper turns output value events into VST3 output parameter changes,
// which VST3 hosts apply to their controller and their own copy of the values,
// editor or not. Without a gesture around them they are no user edit: CLAP
// hosts do not record them as automation, and the wrapper does not pass them
// on as edits of the host's controls.

void echoLoad(Plugin& p) { p.loadEcho.exchange((1u << NUM_PARAMS) - 1); }

void sendLoadEcho(Plugin& p, const clap_output_events_t* out)
{
    if (!out || !out->try_push || p.loadEcho.load() == 0) return;
    uint32_t ids = p.loadEcho.exchange(0);
    for (int32_t id = 0; id < NUM_PARAMS; ++id) {
        const uint32_t bit = 1u << id;
        if (!(ids & bit)) continue;
        // The current value: a later change (host automation applied just
        // before, an edit) is what the plugin runs with.
        if (!pushGui(out, {id, p.param[id].load(), 0})) {
            p.loadEcho.fetch_or(ids);  // the host's list is full: the rest next time
            return;
        }
        ids &= ~bit;
    }
}
