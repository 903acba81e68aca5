// Sparkle's octave shimmer and the tanh it saturates with.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "delay.h"
#include "lcg.h"
#include "output_eq.h"
#include "setting.h"

namespace qrv {

// tanh without a library call, to within a few units in the last place.
// tanh(x) = -expm1(-2|x|) / (2 + expm1(-2|x|)), with the sign of x. expm1 is
// evaluated as 2^k (1 + expm1(r)) - 1 with |r| <= ln2 / 2 and expm1(r) by its
// Taylor series, which keeps full relative precision near zero.
inline double tanhFast(double x)
{
    const double a = std::fabs(x);
    if (!(a < 19.1)) return std::isnan(x) ? x : std::copysign(1.0, x);  // 1 within rounding
    constexpr double INV_LN2 = 1.4426950408889634;
    constexpr double LN2_HI = 6.93147180369123816490e-01;  // few bits: k * LN2_HI is exact
    constexpr double LN2_LO = 1.90821492927058770002e-10;
    const double t = -2.0 * a;
    const int32_t k = -static_cast<int32_t>(2.0 * a * INV_LN2 + 0.5);
    const double r = (t - k * LN2_HI) - k * LN2_LO;
    // expm1(r) = r + r^2 (1/2! + r/3! + ... + r^11/13!): the remainder is
    // below 1e-17 relative. The polynomial is evaluated in pairs of terms
    // (Estrin's scheme), a shorter chain of dependent operations than Horner's.
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double q0 = 1.0 / 2.0 + r * (1.0 / 6.0), q1 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double q2 = 1.0 / 720.0 + r * (1.0 / 5040.0), q3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double q4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const double q5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const double p = (q0 + r2 * q1) + r4 * (q2 + r2 * q3) + r8 * (q4 + r2 * q5);
    const double emr = r + r * r * p;
    const double s = std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52);  // 2^k
    const double em = s * emr + (s - 1.0);
    return std::copysign(-em / (2.0 + em), x);
}

// Sparkle's octave shimmer: two heads read a buffer at twice the writing
// speed under sine windows half a grain apart (their squares sum to 1), each
// starting its grain at a random offset so the grain boundaries do not buzz
// at the grain rate. It takes the network's output sum and gives what it
// adds to the network's input.
struct Shimmer {
    // size: written by setup()
    int32_t grain = 0;            // grain length, samples (even)
    std::vector<double> shimWin;  // sin(pi p / grain) for p = 0 .. grain-1

    // coefficients: written by setup() (the filter) and design()
    Biquad shimHp;            // 300 Hz high-pass in front of the buffer (and its state)
    double sparkleLevel = 0;  // shimmer level

    // state: zeroed by clear()
    Line shim;             // shifter buffer
    int32_t phase = 0;     // position in the current grain, 0 .. grain-1
    int32_t offA = 0;      // random extra delay of read head A, samples
    int32_t offB = 0;      // random extra delay of read head B, samples
    double shimFeed = 0;   // network output sum fed to the shifter next sample
    uint32_t rng = 51109;  // generator state; runs on through every clear

    // Grains of 50 ms (64 samples at least), a buffer for the longest read of
    // 1.4 grains, the window table and the filter. Allocates.
    void setup(double sampleRate);
    void design(int mode, const Setting& s);
    // One step: shimFeed in, the injection (within +-0.5) out.
    [[gnu::always_inline]] double step()
    {
        const int32_t N = grain, H = grain / 2;
        shim.write(shimHp.step(shimFeed));
        if (phase == 0) offA = static_cast<int32_t>(drawUnit(rng) * 0.4 * N);
        if (phase == H) offB = static_cast<int32_t>(drawUnit(rng) * 0.4 * N);
        int32_t pB = phase + H;
        if (pB >= N) pB -= N;
        const double wA = shimWin[phase], wB = shimWin[pB];
        const double hA = shim.read(static_cast<uint32_t>(offA + N - phase));
        const double hB = shim.read(static_cast<uint32_t>(offB + N - pB));
        if (++phase == N) phase = 0;
        // The saturator keeps the injection within +-0.5 however loud the tail.
        return 0.5 * tanhFast(2.0 * sparkleLevel * (wA * hA + wB * hB));
    }
    void clear();
};

}  // namespace qrv
