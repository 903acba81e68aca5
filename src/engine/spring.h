// Parametric spring-tank model: a low-frequency loop whose chain of stretched
// first-order allpasses smears an impulse into the dispersive chirp of a
// spring, and a short high-frequency "rattle" loop of plain allpasses
// (after Valimaki, Parker and Abel, "Parametric spring reverberation effect",
// JAES 2010).
//
// Everything is double precision; the spring keeps its own double memories
// rather than single-precision delay lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "onepole.h"
#include "setting.h"

namespace springrev {

// One stretched first-order allpass of a Chain: the unit delay of
// (a + z^-1)/(1 + a z^-1) replaced by N samples, which makes its group delay
// strongly frequency dependent when many are chained. Its output for input x,
// given its input `in` and output `out` of N steps ago. T is one double (one
// sample) or lanes of consecutive samples.
template <class T>
[[gnu::always_inline]] inline T sectionOutput(T a, T x, T in, T out)
{
    return a * x + in - a * out;
}

// A series of `count` stretched allpasses with one stretch and one
// coefficient. Sections built together advance together, so they share one
// position. A section's input is the previous section's output, so the
// memory keeps each value once: count + 1 rings of `span` doubles, ring 0
// holding the chain's last inputs and ring j + 1 section j's last outputs.
// A ring has `ring` slots, step n writing slot n mod ring and reading what
// step n - N wrote. For a stretch of LANES or more the ring is the stretch,
// or SHORTEST_RING if that is longer, rounded up to a multiple of LANES:
// LANES consecutive steps that start on a multiple of LANES then write
// LANES adjacent slots and run as the lanes of one vector. Their reads start
// N slots back, which may take them round the ring's end: a ring that is
// longer than the stretch is followed by a copy of its first LANES slots,
// which the reads then take instead. The longer the ring, the fewer of its
// windows write that copy too.
struct Chain {
    static constexpr int32_t LANES = 4;           // most consecutive steps per vector
    static constexpr int32_t SHORTEST_RING = 32;  // slots of a ring at least, for LANES or more
    // size and coefficient: written by setup()
    int32_t stretch = 1;  // N of every section
    int32_t count = 0;    // number of sections
    double a = 0;         // coefficient of every section
    int32_t ring = 1;     // slots of a ring
    int32_t span = 1;     // doubles per ring: its slots and the copy, if any
    // state: zeroed by clear()
    std::vector<double> mem;  // count + 1 rings
    int32_t pos = 0;          // current row, step mod N: 0..N-1
    int32_t slot = 0;         // current ring slot, step mod ring: 0..ring-1

    // count sections of stretch N and coefficient a, silent. Allocates.
    void setup(int32_t count, int32_t stretch, double a);
    // Moves the position on by `steps`, at most the stretch and what is left
    // of the ring.
    void advance(int32_t steps = 1)
    {
        if ((pos += steps) >= stretch) pos -= stretch;
        if ((slot += steps) >= ring) slot -= ring;
    }
    // The ring slot step - N wrote, for the current step.
    size_t readSlot() const
    {
        return static_cast<size_t>(slot >= stretch ? slot - stretch : slot - stretch + ring);
    }
    // Runs x through every section, in order. Each ring's old value is read
    // before its new one is written (with a ring of the stretch, both take
    // the same slot) and serves twice: as its section's output and as the
    // next section's input of N steps ago.
    double step(double x)
    {
        const size_t sp = static_cast<size_t>(span);
        const double* r = mem.data() + readSlot();
        double* w = mem.data() + slot;
        // A slot that has a copy past the ring's end writes both.
        const size_t copy = slot < span - ring ? static_cast<size_t>(ring) : 0;
        double in = *r;
        *w = x;
        if (copy) w[copy] = x;
        for (int32_t j = 0; j < count; ++j) {
            r += sp;
            w += sp;
            const double out = *r;
            const double y = sectionOutput(a, x, in, out);
            *w = y;
            if (copy) w[copy] = y;
            in = out;
            x = y;
        }
        advance();
        return x;
    }
    void clear();
};

// Design values of a spring tank. The defaults are the engine's.
struct Params {
    double td[3] = {0.033, 0.037, 0.041};  // loop delay of springs 0, 1, 2, s
    double t60Lf = 2.75;                   // design decay time of the low loop, s
    double fc = 4200;                      // transition frequency, Hz: stretch and loop band split
    int32_t nLf = 100;                     // allpasses in the low loop
    double aLf = 0.6;                      // their coefficient
    double fbLpHz = 6000;                  // design corner of the low loop's feedback low-pass
    double fbHpHz = 40;                    // corner of the low loop's feedback high-pass
    double inHpHz = 120;                   // corner of the input high-pass
    double gOutHf = 0.25;                  // design output gain of the high loop
    double t60Hf = 1.2;                    // design decay time of the high loop, s
    double nHf = 8;                        // allpasses in the high loop (truncated when used)
    double aHf = -0.35;                    // their coefficient
};

// One spring. Its filters are one-pole blocks (onepole.h): the design and
// the voicing write their coefficients, step() their states.
struct Spring {
    // sizes: written by design()
    Chain lf;           // low loop's allpass chain (and its memory)
    Chain hf;           // high loop's allpass chain (and its memory)
    int32_t lfLen = 1;  // low loop delay, samples
    int32_t hfLen = 1;  // high loop delay, samples

    // coefficients: written by design() from the design values, then by the
    // voicing (revoice) from the setting.
    qrv::OnePole fbLp;           // low loop feedback low-pass
    qrv::OnePole inLp;           // low loop input low-pass at fc
    qrv::OnePole fbHp;           // low loop feedback high-pass
    qrv::OnePole holdHp;         // its held counterpart (see holdBlend)
    qrv::OnePole inHp;           // input high-pass
    qrv::OnePole hfHp;           // high loop input high-pass at fc
    double holdBlendStep = 0;    // holdBlend's move per sample
    double holdBlendTarget = 0;  // 1 while held, else 0
    double gLf = 0;              // low loop feedback gain
    double gHf = 0;              // high loop feedback gain
    double gOut = 0;             // high loop output level

    // state: zeroed by clear()
    std::vector<double> lfBuf;  // low loop delay
    int32_t lfPos = 0;
    std::vector<double> hfBuf;  // high loop delay
    int32_t hfPos = 0;
    qrv::LowPassState fbLpS;   // low loop feedback low-pass
    qrv::LowPassState inLpS;   // low loop input low-pass
    qrv::HighPassState fbHpS;  // low loop feedback high-pass
    // The low loop feeds back through two high-passes that both run all the
    // time: fbHp at the design corner and holdHp far below the audible band.
    // Hold blends from the first to the second (holdBlend 0 -> 1) instead of
    // moving one filter's corner: a one-pole whose corner jumps down keeps a
    // stale low-frequency estimate in its state and feeds it back into the
    // nearly lossless held loop, and Hold toggled at note rates then pumps
    // energy into the loop on every cycle until it overflows. Filters with
    // fixed corners carry no such stale state.
    qrv::HighPassState holdHpS;
    double holdBlend = 0;      // 0: fbHp alone, 1: holdHp alone
    qrv::HighPassState inHpS;  // input high-pass
    qrv::HighPassState hfHpS;  // high loop input high-pass

    // Builds spring `index` (0..2, selects td) for the sample rate with fresh
    // memories and the design values' coefficients. Allocates: setup only.
    // Filter states are left as they are.
    void design(double sampleRate, const Params& p, int index);

    // One sample in, one out.
    double step(double x);

    // Silences memories, positions and filter states; keeps gains, poles,
    // lengths and stretch.
    void clear();
};

// The Spring mode's three tanks as one block, stepped together on the same
// input. Each tank is a Spring (its chains, loop delays and designed
// coefficients); the bank runs them its own way, with exactly the
// arithmetic of Spring::step:
// - the input filters, whose designs and inputs are the same for the three,
//   run once;
// - the loop filters and gains of the three run as lanes 0..2 of vectors
//   (lane 3 idles), from coefficients kept in lanes: those are the running
//   values that the engine's coefficient glide moves, as runs of three
//   consecutive doubles, while the tanks keep the voiced ones;
// - the chains' work is queued and runs a ring's worth of samples at once,
//   section by section, the samples as vector lanes and the three tanks
//   interleaved (see Chain and spring_rows.inc).
// The queue is the bank's own: a loop delay slot is first read lfLen
// (hfLen) steps after it is written and the queue never holds that many
// samples, so filling it late changes nothing that is heard or fed back.
// The per-sample code is spring_bank.inc, built for any x86-64 processor
// and for AVX2.
struct Bank {
    static constexpr int TANKS = 3;
    static constexpr int LANES = 4;       // vector lanes; lane 3 idles
    static constexpr int32_t QUEUE = 32;  // most samples queued (a ring up to 192 kHz)

    // sizes: written by setup()
    double sampleRate = 48000;
    Params params;       // what the tanks were designed with
    Spring tank[TANKS];  // tank i designed with params.td[i]
    bool wide = false;   // run the code built for AVX2
    qrv::OnePole inHp;   // the tanks' shared input high-pass
    qrv::OnePole inLp;   // their low loops' input low-pass
    qrv::OnePole hfHp;   // their high loops' input high-pass
    double holdBlendStep = 0;
    alignas(32) double holdHpP[LANES] = {};  // the held feedback high-passes' poles

    // coefficients: written by design() (and setup()); glided by the engine
    alignas(32) double gLf[LANES] = {};
    alignas(32) double gHf[LANES] = {};
    alignas(32) double gOut[LANES] = {};
    alignas(32) double fbLpP[LANES] = {};
    alignas(32) double fbLpB[LANES] = {};
    alignas(32) double fbHpP[LANES] = {};
    double holdBlendTarget = 0;  // 1 while held, else 0
    bool held = false;           // holdBlendTarget is 1
    double scale = 0;            // output normalisation (see outputScale)

    // state: advanced by step(), zeroed by clear()
    qrv::HighPassState inHpS;
    qrv::LowPassState inLpS;
    qrv::HighPassState hfHpS;
    alignas(32) double fbLpS[LANES] = {};
    alignas(32) double fbHpX[LANES] = {};  // the input of both feedback high-passes
    alignas(32) double fbHpY[LANES] = {};
    alignas(32) double holdHpY[LANES] = {};
    double holdBlend = 0;
    bool blending = false;  // holdBlend is not 0: the held high-pass is heard
    // The tanks' loop delay positions are brought up to date only now and
    // then: a step reads slot pos + moved, at lfAt[i][moved] (hfAt[i][moved]).
    int32_t moved = 0;      // steps since they were
    int32_t moveLimit = 1;  // steps before one would pass its delay's end
    const double* lfAt[TANKS] = {};
    const double* hfAt[TANKS] = {};
    int32_t queued = 0;  // samples whose chain work waits
    int32_t runAt = 1;   // how many make the queue run
    double queueLf[TANKS][QUEUE] = {};
    alignas(32) double queueHf[QUEUE][LANES] = {};

    // Sizes and designs the tanks for the sample rate from the design
    // values (the engine's by default), silent, with the design values'
    // coefficients. Allocates: setup only.
    void setup(double rate, const Params& values = Params{});
    // Re-voices the tanks for a setting (see revoice) and sets the lanes
    // and the output scale from them. Allocates nothing; touches no state.
    void design(const qrv::Setting& s);
    // One input sample; out[i] is exactly what tank[i].step(x) would return.
    void step(double x, double out[TANKS]);
    // Four input samples in turn: the same as four step() calls.
    void step4(const double x[4], double out[4][TANKS]);
    // Silences every memory, queue and filter state; keeps the coefficients.
    void clear();

    Bank() = default;
    // Not copied: lfAt and hfAt point into its own tanks.
    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;
};

// Re-voices one spring with loop delay tdSec from physical quantities: the
// mid-band decay time, the high-band decay ratio, the rattle decay time and
// level (the spring rattle law), and the design corner of the feedback high-pass. Hold
// nearly freezes both loops and takes the losses out of the feedback
// filters: the low-pass passes everything, and the loop glides over to its
// 2 Hz high-pass.
// Changes only gLf, gHf, gOut, fbLp, fbHp and holdBlendTarget.
void revoice(Spring& sp, double tdSec, double t60Sec, double hiRatio, double rattleDecaySec,
             double rattleLevel, double fbHpHz, double sampleRate, bool hold);

// The low loop of a spring as the voicing sees it: its sizes (delay line,
// stretch, number and coefficient of the chain's sections) and its voiced
// gain and feedback poles.
struct LowLoop {
    double len = 8;
    int32_t stretch = 1;
    int32_t count = 0;
    double a = 0;
    double gain = 0, lpPole = 0, hpPole = 0;
};
// The low loop of a built spring, or of spring `index` as design() would
// build it at the rate. Neither allocates.
LowLoop lowLoopOf(const Spring& sp);
LowLoop lowLoopOf(const Params& p, int index, double sampleRate);
// How long a trip round the loop takes at hz, seconds: its delay line and
// the chain's group delay at that frequency.
double tripSec(const LowLoop& l, double hz, double sampleRate);
// Decay time (60 dB) of the voiced loop at hz, seconds: its gain and
// feedback filters there, over the trip it takes there. Infinite for a loop
// that does not decay.
double ringSec(const LowLoop& l, double hz, double sampleRate);
// Voices the loop for a mid-band decay time: the feedback low-pass from the
// high-band ratio, the high-pass at fbHpHz or below, and the gain that makes
// the middle band (at the reference frequency of the laws) fall 60 dB in
// t60Sec whatever the filters and the chain's dispersion do there.
void voice(LowLoop& l, double t60Sec, double hiRatio, double fbHpHz, double sampleRate);
// The Spring mode's decay time at hz for a setting, seconds: the longest of
// the three springs' low loops as the coefficient update voices them.
// Infinite while held. Allocates nothing.
double ringSec(const Params& p, const qrv::Setting& s, double sampleRate, double hz);

// Re-voices every spring (spring i with p.td[i]) from a setting, by the
// Spring mode's control laws, and returns the output scale: outputScale()
// of the re-voiced springs, and while held that of the loop gains the
// decay time sets (Hold mutes the input, so the scale does not move).
double revoice(std::span<Spring> springs, const Params& p, const qrv::Setting& s, double sampleRate);

// 1 / sum of 1 / sqrt(1 - gLf^2): the inverse of the summed RMS gains of the
// recirculating low loops, so the springs' level does not follow the decay.
double outputScale(std::span<const Spring> springs);

}  // namespace springrev
