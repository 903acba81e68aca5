/*
 * Turns a setting into the coefficients of four second-order sections and copies them into both
 * lanes of the equaliser's stages. The tone law supplies corners and shelf gains, one design per
 * stage fills a scalar section, and the result is then spread over left and right. Designs write
 * coefficients only, so a redesign leaves the running filter states as they are.
 */
#include "output_eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qrv {

namespace {

constexpr double PI = std::numbers::pi;

}  // namespace

// Second-order designs after the well-known audio-EQ cookbook forms; the
// quality 1/sqrt(2) is written as alpha = sin(w) / 1.4142.
void designHighPass(Biquad& b, double cornerHz, double sampleRate)
{
    const double w = 2.0 * PI * cornerHz / sampleRate;
    const double cs = std::cos(w), alpha = std::sin(w) / 1.4142;
    // The leading denominator term; dividing all five coefficients by it makes a0 equal 1, as the
    // section's step assumes.
    const double n = 1.0 + alpha;
    b.b0 = (1.0 + cs) / 2.0 / n;
    b.b1 = -(1.0 + cs) / n;
    b.b2 = b.b0;
    b.a1 = -2.0 * cs / n;
    b.a2 = (1.0 - alpha) / n;
}

void designLowPass(Biquad& b, double cornerHz, double sampleRate)
{
    const double w = 2.0 * PI * cornerHz / sampleRate;
    const double cs = std::cos(w), alpha = std::sin(w) / 1.4142;
    const double n = 1.0 + alpha;
    b.b0 = (1.0 - cs) / 2.0 / n;
    // The numerator sums to twice b1, as does the denominator, so the gain at zero frequency is
    // exactly 1.
    b.b1 = (1.0 - cs) / n;
    b.b2 = b.b0;
    b.a1 = -2.0 * cs / n;
    b.a2 = (1.0 - alpha) / n;
}

void designLowShelf(Biquad& b, double cornerHz, double gainDb, double sampleRate)
{
    const double w = 2.0 * PI * cornerHz / sampleRate;
    const double cs = std::cos(w), alpha = std::sin(w) / 1.4142;
    // Square root of the shelf's linear gain: the response reaches A squared at zero frequency and
    // 1 at Nyquist. For 12 dB, A is about 1.995 and the gain 3.98; at 0 dB, numerator and
    // denominator coincide and the signal passes unchanged.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double ra = 2.0 * std::sqrt(A) * alpha;
    const double n = (A + 1.0) + (A - 1.0) * cs + ra;
    b.b0 = A * ((A + 1.0) - (A - 1.0) * cs + ra) / n;
    b.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / n;
    b.b2 = A * ((A + 1.0) - (A - 1.0) * cs - ra) / n;
    b.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs) / n;
    b.a2 = ((A + 1.0) + (A - 1.0) * cs - ra) / n;
}

void designHighShelf(Biquad& b, double cornerHz, double gainDb, double sampleRate)
{
    const double w = 2.0 * PI * cornerHz / sampleRate;
    const double cs = std::cos(w), alpha = std::sin(w) / 1.4142;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double ra = 2.0 * std::sqrt(A) * alpha;
    const double n = (A + 1.0) - (A - 1.0) * cs + ra;
    b.b0 = A * ((A + 1.0) + (A - 1.0) * cs + ra) / n;
    b.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / n;
    b.b2 = A * ((A + 1.0) + (A - 1.0) * cs - ra) / n;
    b.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs) / n;
    b.a2 = ((A + 1.0) - (A - 1.0) * cs - ra) / n;
}

void OutputEq::design(const Setting& s, double R)
{
    // At 48000 Hz this holds corners to 21600 Hz, below Nyquist.
    const double cap = 0.45 * R;
    const ToneLaw t = toneLaw(s);
    Biquad d[4];
    designHighPass(d[0], std::min(cap, t.highPassHz), R);
    designLowShelf(d[1], std::min(LOW_SHELF_HZ, cap), t.lowShelfDb, R);
    designLowPass(d[2], std::min(cap, t.lowPassHz), R);
    designHighShelf(d[3], std::min(HIGH_SHELF_HZ, cap), t.highShelfDb, R);
    // The order of d must match the order in which step() runs the stages.
    for (int k = 0; k < 4; ++k) {
        stage[k].b0 = lanes::V2{d[k].b0, d[k].b0};
        stage[k].b1 = lanes::V2{d[k].b1, d[k].b1};
        stage[k].b2 = lanes::V2{d[k].b2, d[k].b2};
        stage[k].a1 = lanes::V2{d[k].a1, d[k].a1};
        stage[k].a2 = lanes::V2{d[k].a2, d[k].a2};
    }
}

Biquad OutputEq::section(int k, int side) const
{
    // Starts with zero state, so the copy can be run without touching the equaliser.
    Biquad b;
    b.b0 = stage[k].b0[side];
    b.b1 = stage[k].b1[side];
    b.b2 = stage[k].b2[side];
    b.a1 = stage[k].a1[side];
    b.a2 = stage[k].a2[side];
    return b;
}

void OutputEq::clear()
{
    for (BiquadOf<lanes::V2>& b : stage) b.clear();
}

}  // namespace qrv
