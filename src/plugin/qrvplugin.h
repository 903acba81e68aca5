// The plugin instance record, the tables the CLAP face is built from, and
// what the shell's files (qrvplugin.cpp: descriptor, factory, lifecycle,
// ports and tail; params.cpp; process.cpp; state.cpp; host_events.cpp;
// editor_ext.cpp) give one another.
#pragma once

#include <clap/clap.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "param_ids.h"
#include "reverb.h"
#include "setting.h"

namespace qrvgui {
struct Gui;
}
struct _XDisplay;  // Xlib's Display

// One row of the parameter table.
struct ParamDesc {
    const char* name;
    double minValue;
    double maxValue;
    double defValue;
    const char* const* valueNames;  // names of the values 0, 1, ... of an enumerated parameter
    int valueCount;                 // 0 for a continuous parameter
};

using qrv::NUM_PARAMS;

extern const char* const N_ONOFF[2];
extern const ParamDesc PD[NUM_PARAMS];
extern const clap_plugin_descriptor_t DESC;
extern const clap_plugin_factory_t FACTORY;

// Owns the editor model while the editor exists.
struct GuiDelete {
    void operator()(qrvgui::Gui* gui) const noexcept;
};

struct Plugin {
    // An edit made in the editor, waiting to be sent to the host.
    struct GuiEv {
        int32_t id;    // parameter id
        double value;  // new plain value (kind 0); 0 for gestures
        int32_t kind;  // 0 value, 1 gesture begin, 2 gesture end
    };

    std::atomic<uint32_t> inChannels{2};
    std::atomic<uint32_t> outChannels{2};
    clap_plugin_t clapPlugin{};
    const clap_host_t* host = nullptr;
    double sampleRate = 48000.0;
    std::unique_ptr<qrv::Reverb> engine;  // present between activation and deactivation
    std::atomic<double> param[NUM_PARAMS];
    std::atomic<bool> dirty{true};
    std::atomic<bool> resetPending{true};
    std::atomic<bool> rescanPending{
        false};  // a load changed the values; rescan at the next main-thread callback
    // Ids whose value a state load set and the host has not yet been sent
    // as an output value event, one bit per id.
    std::atomic<uint32_t> loadEcho{0};
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};  // between start_processing and stop_processing
    std::atomic<double> cpuLoad{0.0};
    uint32_t loadCount = 0;  // frames run since cpuLoad was last measured
    // Scratch audio, sized at activation to the block limit plus a margin.
    std::vector<float> inL, inR, outL, outR;
    int64_t quietSamples = 0;
    std::atomic<bool> idle{false};
    qrv::Setting setting;  // what the engine runs with; written only by process
    // The engine has been handed `setting` since it was last written (and
    // since the reset that follows every activation); written only by process.
    bool settingSent = false;
    std::unique_ptr<qrvgui::Gui, GuiDelete> gui;
    _XDisplay* display = nullptr;  // the editor's X connection, open until the instance goes
    clap_id timerId = CLAP_INVALID_ID;
    // Editor events waiting for the host, oldest first. The editor appends on
    // the main thread, which is the only place the storage grows or sheds
    // sent records; the sender only reads and counts, so the audio thread
    // neither allocates nor frees.
    struct GuiQueue {
        std::vector<GuiEv> records;
        size_t sent = 0;  // records before this index have reached the host
    };

    std::mutex guiLock;  // guards guiQueue and gesture; the audio side only ever try-locks it
    // Whether guiQueue may hold records: set by queueGui, cleared with
    // guiLock held once the queue is empty, so that process takes the lock
    // only when there is something to send.
    std::atomic<bool> guiWaiting{false};
    std::recursive_mutex editorLock;
    GuiQueue guiQueue;
    int32_t gesture = -1;
    double editorWidth = 1400.0;
    double editorHeight = 0.0;
    std::string loadTail;
    std::string loadText;
    int32_t loadTicks = 0;

    Plugin(const clap_host_t* h);
    // The current parameter values in engine terms, each read once.
    qrv::Setting target() const;
};

// The instance a callback is made for.
inline Plugin& self(const clap_plugin_t* plugin)
{
    return *static_cast<Plugin*>(plugin->plugin_data);
}

// Scratch buffers hold the block limit (capped) plus this many frames.
constexpr uint32_t SCRATCH_MARGIN = 16;

// The extension tables and the process callback, each kept in the file of
// its role.
const clap_plugin_params_t* paramsExtension();
const clap_plugin_state_t* stateExtension();
// [audio-thread & active & processing]
clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process);

// Host services, looked up anew at every use. [main-thread]
const void* hostExtension(const Plugin& p, const char* id);
void requestFlush(const Plugin& p);
// Asks for a main-thread callback in which the host rescans the values; for
// after a state load.
void requestRescan(Plugin& p);

// The editor's side of the instance (editor_ext.cpp): the gui and
// timer-support tables, and the teardown the instance's destroy runs first
// (timer unregistered, editor torn down, display closed).
const clap_plugin_gui_t* editorGuiExtension();
const clap_plugin_timer_support_t* editorTimerExtension();
void editorCloseInstance(Plugin& p);

// Parameter event exchange, shared by the process callback and params flush.
// The number of host events in a list (0 for a list without functions).
uint32_t eventCount(const clap_input_events_t* in);
// Takes one host event: a core parameter value event stores its value;
// anything else, or a header too short for one, is passed over.
void applyEvent(Plugin& p, const clap_event_header_t* h);
void apply_events(Plugin& p, const clap_input_events_t* in);
void emit_gui(Plugin& p, const clap_output_events_t* out);
// Sends the values a state load set as value events, without gestures;
// called first by emit_gui. Never waits or allocates.
void sendLoadEcho(Plugin& p, const clap_output_events_t* out);
// Marks every value for the load echo.
void echoLoad(Plugin& p);

// Editor records. The caller holds guiLock. [main-thread]
// reserveGui makes room for n more records (false when memory runs out:
// then queue nothing); queueGui appends one into room made before.
bool reserveGui(Plugin& p, size_t n) noexcept;
void queueGui(Plugin& p, const Plugin::GuiEv& e) noexcept;

// Stores a plain value clamped into the parameter's range and marks the
// setting dirty. Returns false (and stores nothing) for an unknown id or a
// non-finite value.
bool storeParam(Plugin& p, uint32_t id, double value);
// A value limited to parameter `id`'s range (0 .. NUM_PARAMS - 1).
double clampToRange(int id, double v);

// The tail the plugin reports, in samples: the tail-length law for the
// current parameter values, UINT32_MAX for an infinite one.
uint32_t tailSamples(const Plugin& p);

// The saved-state text, independent of the process locale.
std::string stateText(const Plugin& p);
// The values a state text gives (defaults for the ids it does not set);
// changes nothing in the instance.
void parseStateText(const char* text, size_t size, double (&values)[NUM_PARAMS]);
