// The process callback: host buffers to the engine and back, the block split
// at each event's frame, the silence that parks the engine, and the load
// figure the editor shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "qrvplugin.h"

#if !defined(__x86_64__)
#error "the plugin module is built for x86-64 only"
#endif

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
// the last n % 4 samples. maxps(v, m) is v > m ? v : m, which keeps m for a
// NaN in v; each side runs its own loop, so the loop has no test but its end.
[[gnu::always_inline]] inline float peakOf(const float* a, const float* b, uint32_t n)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_setzero_ps();
    const uint32_t whole = n & ~3u;
    for (uint32_t i = 0; i < whole; i += 4)
        m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(a + i), magnitude), m);
    if (b)
        for (uint32_t i = 0; i < whole; i += 4)
            m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(b + i), magnitude), m);
    m = _mm_max_ps(_mm_movehl_ps(m, m), m);
    m = _mm_max_ps(_mm_shuffle_ps(m, m, 1), m);
    float peak = _mm_cvtss_f32(m);
    for (uint32_t i = whole; i < n; ++i) {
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

}  // namespace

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
