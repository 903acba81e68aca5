// The CLAP face of the reverb: descriptor and factory, the instance record and
// its lifecycle, and one section per extension.
#include "qrvplugin.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <xmmintrin.h>

#if !defined(__x86_64__)
#error "the plugin module is built for x86-64 only"
#endif

#include "describe.h"
#include "lanes.h"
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

Plugin& self(const clap_plugin_t* plugin) { return *static_cast<Plugin*>(plugin->plugin_data); }

// Written so that a value the comparisons cannot order, such as a negative
// denormal read while denormals count as zero, still lands inside the range.
double clampToRange(int id, double v)
{
    const double lo = PD[id].minValue, hi = PD[id].maxValue;
    return !(v > lo) ? lo : (!(v < hi) ? hi : v);
}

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
constexpr uint32_t SCRATCH_MARGIN = 16;

// printf and strtod follow the process locale, which a host may have set to
// one with a decimal comma; saved states and their parsing must not.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

struct CLocaleScope {
    locale_t saved = static_cast<locale_t>(nullptr);
    CLocaleScope()
    {
        if (cLocale()) saved = uselocale(cLocale());
    }
    ~CLocaleScope()
    {
        if (saved) uselocale(saved);
    }
};

}  // namespace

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

// Marks every value for the load echo (below, after the state section).
void echoLoad(Plugin& p);

void requestFlush(const Plugin& p)
{
    auto params = static_cast<const clap_host_params_t*>(hostExtension(p, CLAP_EXT_PARAMS));
    if (params && params->request_flush) params->request_flush(p.host);
}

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

bool storeParam(Plugin& p, uint32_t id, double value)
{
    if (id >= NUM_PARAMS || !std::isfinite(value)) return false;
    const double v = clampToRange(static_cast<int>(id), value);
    // Automation playback resends the value in force every block; that is
    // no change, and must neither redesign the engine nor restart the
    // silence count that parks it.
    if (p.param[id].exchange(v) != v) p.dirty.exchange(true);
    return true;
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

clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process);
const void* pl_ext(const clap_plugin_t* plugin, const char* id);

}  // namespace

// ---------------------------------------------------------------------------
// Params extension

namespace {

// [main-thread]
uint32_t par_count(const clap_plugin_t*) { return NUM_PARAMS; }

// [main-thread]
bool par_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info)
{
    if (index >= NUM_PARAMS || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof *info);
    info->id = index;
    info->flags = d.valueCount > 0
                      ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM
                      : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", "Quorvel Reverb");
    info->min_value = d.minValue;
    info->max_value = d.maxValue;
    info->default_value = d.defValue;
    return true;
}

// [main-thread]
bool par_value(const clap_plugin_t* plugin, clap_id id, double* out)
{
    if (id >= NUM_PARAMS || !out) return false;
    *out = self(plugin).param[id].load();
    return true;
}

// [main-thread]
bool par_v2t(const clap_plugin_t* plugin, clap_id id, double value, char* buffer, uint32_t capacity)
{
    if (id >= NUM_PARAMS || !buffer || capacity == 0) return false;
    const Plugin& p = self(plugin);
    const ParamDesc& d = PD[id];
    if (d.valueCount > 0) {
        // Nearest value name; a NaN names the first value.
        const double r = std::round(value);
        int index = 0;
        if (r >= d.valueCount)
            index = d.valueCount - 1;
        else if (r > 0)
            index = static_cast<int>(r);
        std::snprintf(buffer, capacity, "%s", d.valueNames[index]);
        return true;
    }
    // The number as shown, and the value it reads back as: the description is
    // that of the number shown, so a host that types the text back gets the
    // same text again. Room for every digit of the largest double.
    char number[DBL_MAX_10_EXP + 8];
    std::snprintf(number, sizeof number, "%.1f", value);
    const double shown = std::strtod(number, nullptr);
    // The text describes the current setting with this one knob moved, so it
    // depends on the mode and the other knobs.
    const qrv::ParamField& f = qrv::PARAM_FIELD[id];
    if (!f.knob) return false;
    qrv::Setting s = p.target();
    double x = shown / f.divisor;
    x = std::isnan(x) ? 1.0 : std::min(std::max(x, 0.0), 1.0);
    s.*f.knob = x;
    char text[160];
    qrv::describe(s, qrv::knobNumber(static_cast<qrv::ParamId>(id)), text, sizeof text);
    std::snprintf(buffer, capacity, "%s: %s", number, text);
    return true;
}

// [main-thread]
bool par_t2v(const clap_plugin_t*, clap_id id, const char* text, double* out)
{
    if (id >= NUM_PARAMS || !text || !out) return false;
    const ParamDesc& d = PD[id];
    for (int i = 0; i < d.valueCount; ++i) {
        if (std::strncmp(text, d.valueNames[i], std::strlen(d.valueNames[i])) == 0) {
            *out = i;
            return true;
        }
    }
    // The leading number; a text without one, or with one that is not finite,
    // holds no value.
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// [active ? audio-thread : main-thread]
void par_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
               const clap_output_events_t* out)
{
    Plugin& p = self(plugin);
    try {
        apply_events(p, in);
        emit_gui(p, out);
    } catch (...) {
    }
}

const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

}  // namespace

namespace {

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

}  // namespace

void apply_events(Plugin& p, const clap_input_events_t* in)
{
    const uint32_t n = eventCount(in);
    for (uint32_t i = 0; i < n; ++i) applyEvent(p, in->get(in, i));
}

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
// Process callback

namespace {

// Denormal inputs and results are treated as zero for the whole call, so a
// decaying tail never slows the processor down, and floating-point
// exceptions are masked, so a host that unmasked them (to catch its own
// faults) gets no trap from a NaN or an overflow in our arithmetic. The
// caller's modes, masks and raised flags return with the call.
struct DenormalsOff {
    // MXCSR: flush-to-zero (0x8000), denormals-are-zero (0x0040) and the six
    // exception masks (0x1F80).
    static constexpr unsigned SSE_MODES = 0x8040 | 0x1F80;
    unsigned saved = _mm_getcsr();
    // The x87 unit is rarely used, but a host that unmasked its exceptions
    // gets its whole environment (control word, raised flags) back as it
    // was: storing it masks every x87 exception until it is loaded again.
    struct X87Env {
        unsigned char bytes[28];
    } x87;  // written by fnstenv before any use
    bool x87Saved = false;
    DenormalsOff()
    {
        unsigned short cw;
        asm volatile("fnstcw %0" : "=m"(cw));
        if ((cw & 0x3F) != 0x3F) {
            asm volatile("fnstenv %0" : "=m"(x87));
            x87Saved = true;
        }
        _mm_setcsr(saved | SSE_MODES);
    }
    ~DenormalsOff()
    {
        _mm_setcsr(saved);
        if (x87Saved) asm volatile("fldenv %0" ::"m"(x87));
    }
};

constexpr float INPUT_SILENCE = 1e-6f;
// The load is measured on one piece once this many frames have run since the
// last measurement (every eighth block of 512).
constexpr uint32_t LOAD_SAMPLING_FRAMES = 4096;
constexpr double OUTPUT_SILENCE = 3e-5;

// The largest magnitude among n samples of a and of b (null: a alone); a
// NaN counts as nothing. Four running maxima in one vector register, then
// the last n % 4 samples.
[[gnu::always_inline]] inline float peakOf(const float* a, const float* b, uint32_t n)
{
    using qrv::lanes::F4;
    using qrv::lanes::I4;
    F4 m = {0.0f, 0.0f, 0.0f, 0.0f};
    auto take = [&m](const float* x) {
        F4 v;
        std::memcpy(&v, x, sizeof v);
        v = (F4)((I4)v & 0x7fffffff);  // the magnitudes
        m = v > m ? v : m;             // false for a NaN: m stays
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        take(a + i);
        if (b) take(b + i);
    }
    F4 h = __builtin_shufflevector(m, m, 2, 3, 0, 1);
    m = h > m ? h : m;
    h = __builtin_shufflevector(m, m, 1, 0, 3, 2);
    m = h > m ? h : m;
    float peak = m[0];
    for (; i < n; ++i) {
        peak = std::max(peak, std::fabs(a[i]));
        if (b) peak = std::max(peak, std::fabs(b[i]));
    }
    return peak;
}

// Silence into every channel of every output port, frames [offset, offset + n).
void zeroRange(const clap_process_t* process, uint32_t offset, uint32_t n)
{
    if (!process->audio_outputs) return;
    for (uint32_t port = 0; port < process->audio_outputs_count; ++port) {
        const clap_audio_buffer_t& b = process->audio_outputs[port];
        for (uint32_t c = 0; c < b.channel_count; ++c) {
            if (b.data32) {
                if (b.data32[c]) std::fill_n(b.data32[c] + offset, n, 0.0f);
            } else if (b.data64) {
                if (b.data64[c]) std::fill_n(b.data64[c] + offset, n, 0.0);
            }
        }
    }
}

void zeroOut(const clap_process_t* process) { zeroRange(process, 0, process->frames_count); }

// Copies one host channel into a float scratch buffer; a missing channel is silence.
template <class T>
void readChannel(const T* const* data, uint32_t channel, uint32_t offset, float* dst, uint32_t n)
{
    const T* src = data[channel];
    if (!src) {
        std::fill_n(dst, n, 0.0f);
        return;
    }
    src += offset;
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void fillInput(Plugin& p, const clap_audio_buffer_t& in, uint32_t offset, uint32_t n)
{
    float* l = p.inL.data();
    float* r = p.inR.data();
    // A port that declares no channels has no channel 0 to read.
    if (in.channel_count == 0 || (!in.data32 && !in.data64)) {
        std::fill_n(l, n, 0.0f);
        std::fill_n(r, n, 0.0f);
        return;
    }
    const uint32_t right = in.channel_count >= 2 ? 1 : 0;
    if (in.data32) {
        readChannel(in.data32, 0, offset, l, n);
        readChannel(in.data32, right, offset, r, n);
    } else {
        readChannel(in.data64, 0, offset, l, n);
        readChannel(in.data64, right, offset, r, n);
    }
}

template <class T>
void writeOutput(T* const* data, uint32_t channels, uint32_t offset, const float* l, const float* r,
                 uint32_t n)
{
    if (channels == 1) {
        if (T* dst = data[0])
            for (uint32_t i = 0; i < n; ++i) dst[offset + i] = static_cast<T>(0.5f * (l[i] + r[i]));
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        T* dst = data[c];
        if (!dst) continue;
        dst += offset;
        if (c == 0)
            for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<T>(l[i]);
        else if (c == 1)
            for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<T>(r[i]);
        else
            std::fill_n(dst, n, static_cast<T>(0));
    }
}

// The engine's run on one piece; the setting is handed over only when it
// has changed.
void runEngine(Plugin& p, const float* inL, const float* inR, float* outL, float* outR, uint32_t n)
{
    if (p.settingSent) {
        p.engine->run(inL, inR, outL, outR, n);
    } else {
        p.engine->process(inL, inR, outL, outR, n, p.setting);
        p.settingSent = true;
    }
}

// The engine's run on one piece, timed for the load figure.
[[gnu::noinline]] void processMeasured(Plugin& p, const float* inL, const float* inR, float* outL,
                                       float* outR, uint32_t n)
{
    p.loadCount = 0;
    const auto t0 = std::chrono::steady_clock::now();
    runEngine(p, inL, inR, outL, outR, n);
    const auto t1 = std::chrono::steady_clock::now();
    const double elapsedSec = std::chrono::duration<double>(t1 - t0).count();
    const double load = elapsedSec / (n / p.sampleRate);
    p.cpuLoad.exchange(0.9 * p.cpuLoad.load() + 0.1 * load);
}

// One piece of a block, at most the scratch size: input, engine, output and
// the silence bookkeeping that parks the engine. The engine reads 32-bit
// host channels and writes a 32-bit stereo output where they are; other
// shapes go through the scratch buffers.
void processPiece(Plugin& p, const clap_process_t* process, uint32_t offset, uint32_t n)
{
    const clap_audio_buffer_t& in = process->audio_inputs[0];
    const bool stereoIn = in.channel_count >= 2;
    const float* inL;
    const float* inR;  // null: mono input, the engine takes inL for both sides
    if (in.data32 && in.channel_count >= 1 && in.data32[0] && (!stereoIn || in.data32[1])) {
        inL = in.data32[0] + offset;
        inR = stereoIn ? in.data32[1] + offset : nullptr;
    } else {
        fillInput(p, in, offset, n);
        inL = p.inL.data();
        inR = stereoIn ? p.inR.data() : nullptr;
    }
    const float inPeak = peakOf(inL, inR, n);

    if (p.idle.load()) {
        if (inPeak < INPUT_SILENCE && !p.setting.hold) {
            zeroRange(process, offset, n);
            return;
        }
        p.idle.exchange(false);
        p.quietSamples = 0;
    }

    const clap_audio_buffer_t& out = process->audio_outputs[0];
    const bool direct = out.data32 && out.channel_count >= 2 && out.data32[0] && out.data32[1];
    float* outL = direct ? out.data32[0] + offset : p.outL.data();
    float* outR = direct ? out.data32[1] + offset : p.outR.data();

    // The load shown in the editor is measured now and then: reading the
    // clock twice costs more than the rest of a short block's fixed work.
    p.loadCount += n;
    if (p.loadCount < LOAD_SAMPLING_FRAMES)
        runEngine(p, inL, inR, outL, outR, n);
    else
        processMeasured(p, inL, inR, outL, outR, n);

    const float outPeak = peakOf(outL, outR, n);

    if (direct) {
        for (uint32_t c = 2; c < out.channel_count; ++c)
            if (float* dst = out.data32[c]) std::fill_n(dst + offset, n, 0.0f);
    } else if (out.data32) {
        writeOutput(out.data32, out.channel_count, offset, outL, outR, n);
    } else if (out.data64) {
        writeOutput(out.data64, out.channel_count, offset, outL, outR, n);
    }

    if (inPeak < INPUT_SILENCE && double{outPeak} < OUTPUT_SILENCE && !p.setting.hold)
        p.quietSamples += n;
    else
        p.quietSamples = 0;
    const int64_t idleDelay = static_cast<int64_t>(2.0 * p.sampleRate);
    if (p.quietSamples >= idleDelay) {  // (not idle here: an idle piece has returned)
        p.idle.exchange(true);
        p.cpuLoad.exchange(0.0);
        // What is left in the memories lies below both thresholds; the next
        // wake starts from the setting in force without clearing them.
        p.engine->park();
    }
}

// Runs frames [from, to) of the block with the setting the events so far
// gave: in pieces of at most the scratch size (a block longer than the
// scratch buffers comes from a host that broke its limit, or announced one
// beyond the cap). The engine's output does not depend on how its input is
// cut into calls.
void processSpan(Plugin& p, const clap_process_t* process, uint32_t from, uint32_t to)
{
    if (p.dirty.exchange(false)) {
        p.setting = p.target();
        p.settingSent = false;
        p.quietSamples = 0;
    }
    const uint32_t piece = static_cast<uint32_t>(p.inL.size()) - SCRATCH_MARGIN;
    for (uint32_t offset = from; offset < to; offset += piece)
        processPiece(p, process, offset, std::min(piece, to - offset));
}

void processBlock(Plugin& p, const clap_process_t* process)
{
    const clap_input_events_t* in = process->in_events;
    const uint32_t events = eventCount(in);
    const uint32_t frames = process->frames_count;
    if (!p.active.load() || !p.engine || !process->audio_inputs || process->audio_inputs_count == 0 ||
        !process->audio_outputs || process->audio_outputs_count == 0 || frames == 0) {
        apply_events(p, in);
        emit_gui(p, process->out_events);
        if (frames != 0) zeroOut(process);
        return;
    }
    // Events stamped at the block's start take effect from its first sample.
    uint32_t next = 0;
    const clap_event_header_t* h = nullptr;
    // Applies the events due at frame `at`; h is then the first one after it.
    auto applyDue = [&](uint32_t at) {
        for (; next < events; ++next) {
            h = in->get(in, next);
            if (h && h->time > at) return;
            applyEvent(p, h);
        }
        h = nullptr;
    };
    applyDue(0);
    // Most blocks have nothing for the host: no editor records waiting and
    // no load to echo (emit_gui would find the same and return).
    if (p.guiWaiting.load(std::memory_order_acquire) || p.loadEcho.load(std::memory_order_relaxed))
        emit_gui(p, process->out_events);

    if (p.resetPending.exchange(false)) {
        // Also the first block after an activation, whose engine is new.
        p.setting = p.target();
        p.settingSent = false;
        p.engine->reset();
        p.quietSamples = 0;
        p.idle.exchange(false);
    }
    // Every later event splits the block at its time, so automation lands on
    // the sample the host stamped. Events come in time order; one stamped
    // earlier than one before it applies where the block has got to, and one
    // at or past the block's end applies after the block.
    uint32_t at = 0;
    for (;;) {
        const bool split = h && h->time < frames;
        const uint32_t to = split ? h->time : frames;
        processSpan(p, process, at, to);
        if (!split) break;
        at = to;
        applyDue(at);
    }
    for (; next < events; ++next) applyEvent(p, in->get(in, next));
}

// [audio-thread & active & processing]
clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process)
{
    DenormalsOff ftz;
    if (!process) return CLAP_PROCESS_CONTINUE;
    Plugin& p = self(plugin);
    try {
        processBlock(p, process);
    } catch (...) {
        zeroOut(process);
        return CLAP_PROCESS_CONTINUE;
    }
    // Parked, the output stays silent until sound comes in (or Hold is
    // engaged): the host may stop calling until it has input or events.
    return p.idle.load() ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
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
// State: nine lines "id=value", the value with 17 significant digits so that
// it reads back bit-identical. Always written and read with a decimal point.

constexpr size_t STATE_LIMIT = 65536;

std::string stateText(const Plugin& p)
{
    CLocaleScope c;
    char text[1024];
    int n = 0;
    for (int i = 0; i < NUM_PARAMS; ++i)
        n += std::snprintf(text + n, sizeof text - n, "%d=%.17g\n", i, p.param[i].load());
    return std::string(text, static_cast<size_t>(n));
}

void parseStateText(const char* text, size_t size, double (&values)[NUM_PARAMS])
{
    CLocaleScope c;
    std::string buf(text, size);  // owned and terminated, so lines can be cut in place
    bool seen[NUM_PARAMS] = {};
    size_t pos = 0;
    while (pos <= buf.size()) {
        size_t end = buf.find('\n', pos);
        if (end == std::string::npos) end = buf.size();
        buf[end] = '\0';  // buf.size() is the terminator itself
        char* line = &buf[pos];
        if (char* eq = std::strchr(line, '=')) {
            *eq = '\0';
            const long key = std::strtol(line, nullptr, 10);
            const double value = std::strtod(eq + 1, nullptr);
            if (key >= 0 && key < NUM_PARAMS && std::isfinite(value)) {
                values[key] = clampToRange(static_cast<int>(key), value);
                seen[key] = true;
            }
        }
        pos = end + 1;
    }
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (!seen[i]) values[i] = PD[i].defValue;
}

namespace {

// [main-thread]
bool st_save(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    if (!stream || !stream->write) return false;
    try {
        const std::string text = stateText(self(plugin));
        size_t done = 0;
        while (done < text.size()) {
            const int64_t n = stream->write(stream, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += std::min(static_cast<size_t>(n), text.size() - done);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread]. Only a complete stream is applied: a read error, a state
// too large or memory running out changes no value.
bool st_load(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    if (!stream || !stream->read) return false;
    Plugin& p = self(plugin);
    try {
        std::string text;
        char piece[256];
        for (;;) {
            const int64_t n = stream->read(stream, piece, sizeof piece);
            if (n == 0) break;        // the end of the stream
            if (n < 0) return false;  // a read error: what came so far may be a part only
            // A stream claiming more than it was asked for is not trusted further.
            text.append(piece, std::min(static_cast<size_t>(n), sizeof piece));
            if (text.size() > STATE_LIMIT) return false;
        }
        double values[NUM_PARAMS];
        parseStateText(text.data(), text.size(), values);
        for (int i = 0; i < NUM_PARAMS; ++i) p.param[i].exchange(values[i]);
        p.dirty.exchange(true);
    } catch (...) {
        return false;
    }
    // Hosts that keep their own copy of the values (generic views,
    // automation lanes, remote controls) learn that they changed.
    requestRescan(p);
    echoLoad(p);
    return true;
}

const clap_plugin_state_t EXT_STATE = {st_save, st_load};

}  // namespace

// ---------------------------------------------------------------------------
// Load echo: the values a state load set go to the host once more as output
// value events, at the next process call or params flush.
//
// A CLAP host learns them from the rescan above. A VST3 host does not: the
// wrapper that gives the module its VST3 face delivers the main-thread
// callback (and so the rescan) only while the editor is attached to the
// host's run loop, and a rescan made inside the load itself would reach a
// host that may not have handed over its component handler yet. The wrapper
// turns output value events into VST3 output parameter changes, which VST3
// hosts apply to their controller and their own copy of the values, editor
// or not. Without a gesture around them they are no user edit: CLAP hosts do
// not record them as automation, and the wrapper does not pass them on as
// edits of the host's controls.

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
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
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
