// The early reflections of Hall and Room: two tap patterns on the pre-delay
// line and the batches in which they are read.
#pragma once

#include <cstdint>

#include "lanes.h"
#include "setting.h"

namespace qrv {

// One early-reflection pattern: 18 taps per side on the pre-delay line.
constexpr int ER_TAPS = 18;
struct ErTaps {
    int32_t dL[ER_TAPS] = {};  // left tap delays, samples (>= 1)
    int32_t dR[ER_TAPS] = {};  // right tap delays, samples (>= 1)
    double gL[ER_TAPS] = {};   // left tap gains, signed, unit energy per side
    double gR[ER_TAPS] = {};   // right tap gains
};

// Four consecutive outputs of a reflection pattern, summed at once (see
// early_kernel.inc). A batch stays valid while the pre-delay in
// whole samples and the pattern stay the same and the engine runs on sample
// by sample, so the engine keeps its batches from call to call.
struct ReflectionBatch {
    lanes::V4 l{}, r{};         // the four outputs' sums, left and right
    int next = 4;               // index of the next output to hand out
    int last = 3;               // index of the last valid one
    uint32_t p = 0;             // the pre-delay, whole samples, they were made for
    const ErTaps* e = nullptr;  // the pattern they were made from
    int prefetch = 0;           // the first of the taps whose lines are fetched next
};

// A mode's reflection batches at the two whole delays around its pre-delay.
struct Reflections {
    ReflectionBatch at, next;  // whole delays p and p + 1

    // Drops both batches: the next sample fills them afresh.
    void restart() { at.next = next.next = 4; }
};

// The early reflections of Hall and Room: taps on the pre-delay line, read
// in batches (early_kernel.inc). The batches are the block's only state.
struct EarlyReflections {
    // patterns: written by setup()
    ErTaps erA;  // reflections of Hall
    ErTaps erB;  // reflections of Room
    // coefficient: written by the mode's design (Reverb::designMode)
    double erLevel = 0;  // early-reflection level
    // state: the batches, kept from one call to the next so that a call
    // costs little beyond its samples; dropped by clear()
    Reflections run;    // the running mode's
    Reflections xfRun;  // the outgoing mode's, during a crossfade

    void setup(double sampleRate);
    void clear()
    {
        run.restart();
        xfRun.restart();
    }
    const ErTaps& pattern(int mode) const { return mode == ROOM ? erB : erA; }
};

}  // namespace qrv
