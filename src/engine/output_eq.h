// The wet path's output equaliser and the second-order section it is built
// of, with the section's designs.
#pragma once

#include <cstddef>

#include "lanes.h"
#include "setting.h"

namespace qrv {

// Second-order section, transposed direct form II, a0 normalised to 1, on
// any lane type: Biquad runs one signal; the output equaliser's loop runs
// the left and right sides as the two lanes of one section.
template <class T>
struct BiquadOf {
    // coefficients: written by the designs only
    T b0{}, b1{}, b2{}, a1{}, a2{};
    // state: advanced by step(), zeroed by clear()
    T z1{}, z2{};

    [[gnu::always_inline]] T step(T x)
    {
        const T y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void clear() { z1 = z2 = T{}; }
};
using Biquad = BiquadOf<double>;

// The equaliser's designs (quality 1/sqrt 2). Corners must already be below
// the Nyquist frequency; callers cap them at 0.45 x the sample rate.
void designHighPass(Biquad& b, double cornerHz, double sampleRate);
void designLowPass(Biquad& b, double cornerHz, double sampleRate);
void designLowShelf(Biquad& b, double cornerHz, double gainDb, double sampleRate);
void designHighShelf(Biquad& b, double cornerHz, double gainDb, double sampleRate);

// The four-stage output equaliser of the wet path: high-pass, low shelf,
// low-pass, high shelf, the same coefficients on both sides. Each stage is
// one section whose two lanes run the left and right sides, each lane
// running Biquad's step exactly.
struct OutputEq {
    // Coefficients (the same in both lanes) written by design() and glided
    // between control ticks by the engine; states zeroed by clear().
    BiquadOf<lanes::V2> stage[4];

    void design(const Setting& s, double sampleRate);
    // One frame: the left and right wet samples through the four stages.
    [[gnu::always_inline]] lanes::V2 step(lanes::V2 x)
    {
#pragma GCC unroll 4
        for (BiquadOf<lanes::V2>& b : stage) x = b.step(x);
        return x;
    }
    // Stage k's section on one side (0 left, 1 right), its state aside.
    Biquad section(int k, int side = 0) const;
    void clear();
};
// A stage's five coefficients are ten consecutive doubles, left and right
// lane of b0, b1, b2, a1, a2: the glide moves them as one run.
static_assert(offsetof(BiquadOf<lanes::V2>, a2) == 4 * sizeof(lanes::V2));

}  // namespace qrv
