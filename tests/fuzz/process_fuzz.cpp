// Activates an instance and processes random blocks: random event lists (any
// type, space, declared size and time, in any order), random buffer shapes
// (port and channel counts, null pointers, 32 or 64 bits, input and output
// sharing memory), frame counts up to and past the activation's maximum,
// with resets, flushes and restarts in between. What must hold:
// - no crash; the call returns CONTINUE;
// - the output the plugin writes is finite while every input so far was;
// - every parameter stays finite and in range, and holds the clamped value of
//   the last valid value event the block sent for it.
#include "fuzz_common.h"
#include "lcg.h"

#include <algorithm>
#include <vector>

namespace {

using namespace qrvfuzz;

constexpr uint32_t MAX_PORTS = 3;
constexpr uint32_t MAX_CHANNELS = 4;

// Host buffers of one block: ports with channels of either width.
struct Buffers {
    std::vector<std::vector<float>> ch32;
    std::vector<std::vector<double>> ch64;
    std::vector<std::vector<float*>> ptr32;
    std::vector<std::vector<double*>> ptr64;
    std::vector<clap_audio_buffer_t> ports;
};

// How one port of a block is laid out.
struct PortShape {
    uint32_t channels = 2;
    bool has32 = true, has64 = false;
    uint32_t nullMask = 0;  // channels whose pointer is null
};

PortShape randomShape(FuzzedDataProvider& d)
{
    PortShape s;
    s.channels = d.ConsumeIntegralInRange<uint32_t>(0, MAX_CHANNELS);
    switch (d.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        s.has32 = false;
        s.has64 = false;
        break;
    case 1:
        s.has32 = true;
        s.has64 = true;
        break;
    case 2:
    case 3:
        s.has32 = false;
        s.has64 = true;
        break;
    default: break;
    }
    if (d.ConsumeIntegralInRange<int>(0, 7) == 0)
        s.nullMask = d.ConsumeIntegralInRange<uint32_t>(0, 15);
    return s;
}

void addPort(Buffers& b, const PortShape& s, uint32_t frames, double fill)
{
    clap_audio_buffer_t port{};
    port.channel_count = s.channels;
    b.ptr32.emplace_back(s.channels, nullptr);
    b.ptr64.emplace_back(s.channels, nullptr);
    for (uint32_t c = 0; c < s.channels; ++c) {
        if (s.nullMask & (1u << c)) continue;
        if (s.has32) {
            b.ch32.emplace_back(frames, static_cast<float>(fill));
            b.ptr32.back()[c] = b.ch32.back().data();
        }
        if (s.has64) {
            b.ch64.emplace_back(frames, fill);
            b.ptr64.back()[c] = b.ch64.back().data();
        }
    }
    port.data32 = s.has32 ? b.ptr32.back().data() : nullptr;
    port.data64 = s.has64 ? b.ptr64.back().data() : nullptr;
    b.ports.push_back(port);
}

// The input signal: silence, an impulse, a DC step, noise, a sine, or loud
// noise; every sample finite unless `broken` asks for NaNs and infinities.
double sample(int kind, uint32_t i, uint32_t& seed, double amp, bool broken)
{
    const double noise = qrv::drawSigned(seed);
    if (broken && (seed >> 28) == 0) return (seed & 1) ? NAN : ((seed & 2) ? INFINITY : -INFINITY);
    switch (kind) {
    case 0: return 0.0;
    case 1: return i == 0 ? amp : 0.0;
    case 2: return amp;
    case 3: return amp * noise;
    case 4: return amp * std::sin(0.05 * i);
    default: return amp * 1e3 * noise;
    }
}

void fillInput(Buffers& b, uint32_t ports, uint32_t frames, FuzzedDataProvider& d, bool broken)
{
    const int kind = d.ConsumeIntegralInRange<int>(0, 5);
    const double amp = d.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
    uint32_t seed = d.ConsumeIntegral<uint32_t>();
    for (uint32_t p = 0; p < ports; ++p) {
        const clap_audio_buffer_t& port = b.ports[p];
        for (uint32_t c = 0; c < port.channel_count; ++c)
            for (uint32_t i = 0; i < frames; ++i) {
                const double v = sample(kind, i, seed, amp, broken);
                if (port.data32 && port.data32[c]) port.data32[c][i] = static_cast<float>(v);
                if (port.data64 && port.data64[c]) port.data64[c][i] = v;
            }
    }
}

// The value a value event stores: clamped into the range. Denormal numbers
// count as zero inside a process call, so they store the value zero clamps to.
double stored(const Rig& r, uint32_t id, double v)
{
    if (std::fpclassify(v) == FP_SUBNORMAL) v = 0.0;
    return std::clamp(v, r.min[id], r.max[id]);
}

// Events of every kind, any space, declared size and time, in any order. The
// last valid value event for each id is noted in `expect` (NaN: none).
void randomEvents(qrvhost::InputEvents& ev, FuzzedDataProvider& d, const Rig& r, uint32_t frames,
                  double (&expect)[NUM_PARAMS])
{
    const int n = d.ConsumeIntegralInRange<int>(0, 12);
    for (int k = 0; k < n; ++k) {
        const uint32_t time = d.ConsumeBool() ? d.ConsumeIntegralInRange<uint32_t>(0, frames + 8)
                                              : d.ConsumeIntegral<uint32_t>();
        const uint32_t id = d.ConsumeIntegralInRange<uint32_t>(0, NUM_PARAMS + 1);
        switch (d.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1: {
            const double v = anyDouble(d);
            qrvhost::addParamValue(ev, id, v, time);
            if (id < NUM_PARAMS && std::isfinite(v)) expect[id] = stored(r, id, v);
            break;
        }
        case 2: qrvhost::addParamMod(ev, id, anyDouble(d), time); break;
        case 3: qrvhost::addGesture(ev, id, d.ConsumeBool(), time); break;
        case 4:
            qrvhost::addNote(ev, d.ConsumeIntegralInRange<uint16_t>(0, 3),
                             d.ConsumeIntegral<int16_t>(), anyDouble(d), time);
            break;
        case 5:
            qrvhost::addMidi(ev, d.ConsumeIntegral<uint8_t>(), d.ConsumeIntegral<uint8_t>(),
                             d.ConsumeIntegral<uint8_t>(), time);
            break;
        case 6: qrvhost::addTransport(ev, anyDouble(d), time); break;
        default: {
            // Any space and type with any declared size, a value event's body
            // among them, too short or too long for what it claims to be.
            clap_event_param_value_t body{};
            body.param_id = id;
            body.value = anyDouble(d);
            const uint16_t space = d.ConsumeBool() ? 0 : d.ConsumeIntegral<uint16_t>();
            const uint16_t type =
                d.ConsumeBool() ? CLAP_EVENT_PARAM_VALUE : d.ConsumeIntegralInRange<uint16_t>(0, 20);
            const uint32_t declared = d.ConsumeIntegralInRange<uint32_t>(0, 128);
            qrvhost::addRaw(ev, space, type, declared,
                            reinterpret_cast<const uint8_t*>(&body) + sizeof body.header,
                            sizeof body - sizeof body.header, time);
            if (space == CLAP_CORE_EVENT_SPACE_ID && type == CLAP_EVENT_PARAM_VALUE &&
                declared >= sizeof body && id < NUM_PARAMS && std::isfinite(body.value))
                expect[id] = stored(r, id, body.value);
            break;
        }
        }
    }
}

// A long run shaped like a track in a DAW: one stereo port, blocks of the
// activation's maximum, a second of noise and then silence, while Hold, Mode
// and the knobs are automated with events at any frame, in steps the input
// chooses and repeats. A loop that gathers energy when its filters change
// under automation grows without bound here; the output must stay finite and
// within a bound no setting reaches on this input.
void automationRun(Rig& r, FuzzedDataProvider& d, double rate, uint32_t block)
{
    struct Step {
        uint32_t blocks;  // how long the step lasts
        uint32_t time;    // where in its first block its events sit
        bool hold;
        int mode;       // -1: unchanged
        uint32_t knob;  // 1..7, or 0 for none
        double value;
    };
    std::vector<Step> steps(d.ConsumeIntegralInRange<size_t>(1, 16));
    for (Step& s : steps) {
        s.blocks = d.ConsumeIntegralInRange<uint32_t>(1, 64);
        s.time = d.ConsumeIntegralInRange<uint32_t>(0, block - 1);
        s.hold = d.ConsumeBool();
        s.mode = d.ConsumeIntegralInRange<int>(-1, 5);
        s.knob = d.ConsumeIntegralInRange<uint32_t>(0, 7);
        s.value = d.ConsumeFloatingPointInRange<double>(0.0, 10.0);
    }
    // At most three seconds at 48 kHz, whatever the rate, to stay quick: a
    // loop that gathers energy at a few dB per second passes the bound by then.
    const uint64_t total =
        std::min<uint64_t>(144000, uint64_t(d.ConsumeIntegralInRange<uint32_t>(1, 4000)) * block);
    qrvhost::Ports ports;
    qrvhost::prepare(ports, 2, 2, block, d.ConsumeBool());
    uint32_t seed = 1;
    size_t step = 0;
    uint32_t left = steps[0].blocks;
    bool first = true;
    for (uint64_t at = 0; at < total; at += block) {
        for (uint32_t i = 0; i < block; ++i) {
            const double x = double(at + i) < rate ? sample(3, i, seed, 0.5, false) : 0.0;
            qrvhost::setInput(ports, 0, i, x);
            qrvhost::setInput(ports, 1, i, -x);
        }
        const Step& s = steps[step];
        // Playback resends Hold with every block; a step's changes come at
        // its time in its first block.
        qrvhost::addParamValue(ports.events, 8, s.hold ? 1.0 : 0.0);
        if (first) {
            if (s.mode >= 0) qrvhost::addParamValue(ports.events, 0, s.mode, s.time);
            if (s.knob > 0) qrvhost::addParamValue(ports.events, s.knob, s.value, s.time);
            qrvhost::addParamValue(ports.events, 8, s.hold ? 0.0 : 1.0, s.time);
            qrvhost::addParamValue(ports.events, 8, s.hold ? 1.0 : 0.0,
                                   std::min(block - 1, s.time + 1));
        }
        // Sleep once parked on silence, else go on.
        const clap_process_status status = qrvhost::process(r.inst, ports, block, int64_t(at));
        FUZZ_CHECK(status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP);
        qrvhost::clear(ports.events);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < block; ++i) {
                const double y = qrvhost::output(ports, c, i);
                FUZZ_CHECK(std::isfinite(y) && std::fabs(y) < 100.0);
            }
        first = --left == 0;
        if (first) {
            step = (step + 1) % steps.size();
            left = steps[step].blocks;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider d(data, size);
    auto r = makeRig();
    presetParams(*r, d);

    static const double RATES[] = {8000, 22050, 44100, 48000, 96000, 192000};
    const double rate = d.PickValueInArray(RATES);
    const uint32_t maxFrames = d.ConsumeIntegralInRange<uint32_t>(1, 2048);
    const uint32_t minFrames = d.ConsumeIntegralInRange<uint32_t>(0, maxFrames);
    FUZZ_CHECK(qrvhost::activate(r->inst, rate, minFrames, maxFrames));
    FUZZ_CHECK(qrvhost::startProcessing(r->inst));
    if (d.ConsumeIntegralInRange<int>(0, 15) == 0) {
        automationRun(*r, d, rate, maxFrames);
        return 0;
    }

    bool inputFinite = true;
    const int blocks = d.ConsumeIntegralInRange<int>(1, 8);
    for (int k = 0; k < blocks && d.remaining_bytes() > 0; ++k) {
        switch (d.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: r->inst.plugin->reset(r->inst.plugin); break;
        case 1:
            qrvhost::stopProcessing(r->inst);
            FUZZ_CHECK(qrvhost::startProcessing(r->inst));
            break;
        default: break;
        }

        uint32_t frames;
        switch (d.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: frames = 0; break;
        case 1: frames = maxFrames; break;
        case 2: frames = d.ConsumeIntegralInRange<uint32_t>(maxFrames, 2 * maxFrames + 64); break;
        default: frames = d.ConsumeIntegralInRange<uint32_t>(1, maxFrames); break;
        }

        // The shape: mostly one input and one output port; sometimes none,
        // more, or a count without an array; sometimes the output in the
        // input's memory.
        const uint32_t nIn = d.ConsumeIntegralInRange<int>(0, 7) == 0
                                 ? d.ConsumeIntegralInRange<uint32_t>(0, MAX_PORTS)
                                 : 1;
        const uint32_t nOut = d.ConsumeIntegralInRange<int>(0, 7) == 0
                                  ? d.ConsumeIntegralInRange<uint32_t>(0, MAX_PORTS)
                                  : 1;
        const bool inPlace = d.ConsumeIntegralInRange<int>(0, 3) == 0;
        const bool nullIn = d.ConsumeIntegralInRange<int>(0, 15) == 0;
        const bool nullOut = d.ConsumeIntegralInRange<int>(0, 15) == 0;
        const bool broken = d.ConsumeIntegralInRange<int>(0, 15) == 0;

        Buffers in, out;
        in.ch32.reserve(MAX_PORTS * MAX_CHANNELS);
        in.ch64.reserve(MAX_PORTS * MAX_CHANNELS);
        out.ch32.reserve(MAX_PORTS * MAX_CHANNELS);
        out.ch64.reserve(MAX_PORTS * MAX_CHANNELS);
        for (uint32_t p = 0; p < nIn; ++p) addPort(in, randomShape(d), frames, 0.0);
        fillInput(in, nIn, frames, d, broken);
        if (broken) inputFinite = false;
        for (uint32_t p = 0; p < nOut; ++p) {
            if (p == 0 && inPlace && nIn > 0) {
                out.ports.push_back(in.ports[0]);  // the same pointers: processing in place
                continue;
            }
            // The buffers the plugin writes start as NaN, so one left unwritten shows.
            addPort(out, randomShape(d), frames, p == 0 ? NAN : 0.0);
        }

        qrvhost::InputEvents events;
        double expect[NUM_PARAMS];
        std::fill_n(expect, NUM_PARAMS, NAN);
        randomEvents(events, d, *r, frames, expect);
        qrvhost::OutputEvents sink;
        sink.refuse = d.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool nullLists = d.ConsumeIntegralInRange<int>(0, 15) == 0;

        double before[NUM_PARAMS];
        values(*r, before);

        clap_process_t pr{};
        pr.steady_time = -1;
        pr.frames_count = frames;
        pr.audio_inputs = nullIn ? nullptr : in.ports.data();
        pr.audio_inputs_count = nIn;
        pr.audio_outputs = nullOut ? nullptr : out.ports.data();
        pr.audio_outputs_count = nOut;
        pr.in_events = nullLists ? nullptr : &events.list;
        pr.out_events = nullLists ? nullptr : &sink.list;
        const clap_process_status status = r->inst.plugin->process(r->inst.plugin, &pr);
        FUZZ_CHECK(status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP);

        checkParams(*r);
        for (uint32_t id = 0; id < NUM_PARAMS; ++id) {
            const double v = value(*r, id);
            if (nullLists || std::isnan(expect[id]))
                FUZZ_CHECK(std::memcmp(&v, &before[id], sizeof v) == 0);
            else
                FUZZ_CHECK(v == expect[id]);
        }

        // What the plugin writes: the first output port, through its 32-bit
        // buffers when it has them, else its 64-bit ones.
        if (inputFinite && frames > 0 && !nullOut && nOut > 0) {
            const clap_audio_buffer_t& o = out.ports[0];
            for (uint32_t c = 0; c < o.channel_count; ++c) {
                if (o.data32) {
                    if (const float* x = o.data32[c])
                        for (uint32_t i = 0; i < frames; ++i) FUZZ_CHECK(std::isfinite(x[i]));
                } else if (o.data64) {
                    if (const double* x = o.data64[c])
                        for (uint32_t i = 0; i < frames; ++i) FUZZ_CHECK(std::isfinite(x[i]));
                }
            }
        }
    }
    checkParams(*r);
    return 0;
}
