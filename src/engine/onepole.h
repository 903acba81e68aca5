// The one-pole filter of the engine's loops, as a block: OnePole holds the
// coefficients, which only the designs write; the states are their own
// records, which only the steps advance and clear() zeroes. One set of
// coefficients can so drive several states (lanes of a bank, or the two
// halves of a tank).
//
// Low-pass:  s <- p s + b x, with b = 1 - p (output s).
// High-pass: y <- p (y1 + x - x1), then x1 <- x, y1 <- y (output y).
#pragma once

#include <cmath>
#include <complex>
#include <numbers>

#include "primitives.h"

namespace qrv {

// Pole of a one-pole filter with its corner at cornerHz.
inline double onePole(double cornerHz, double sampleRate)
{
    return std::exp(-2.0 * std::numbers::pi * cornerHz / sampleRate);
}

// Magnitude of the one-pole low-pass of pole p at w radians per sample.
inline double lowPassGain(double p, double w)
{
    return (1.0 - p) / std::abs(1.0 - std::polar(p, -w));
}

// Magnitude of the one-pole high-pass of pole p at w radians per sample.
inline double highPassGain(double p, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return p * std::abs((1.0 - z1) / (1.0 - p * z1));
}

// State of a one-pole low-pass: its output.
struct LowPassState {
    double s = 0;
    void clear() { s = 0; }
};

// State of a one-pole high-pass: its previous input and output.
struct HighPassState {
    double x1 = 0;
    double y1 = 0;
    void clear() { x1 = y1 = 0; }
};

struct OnePole {
    // coefficients: written by the designs only. p and b are adjacent, so
    // that a glide can take them as one run of two.
    double p = 0;  // pole
    double b = 1;  // the low-pass's input weight, 1 - p (the high-pass does not read it)

    // A filter of pole `pole`; both forms take the same coefficients.
    void design(double pole)
    {
        p = pole;
        b = 1.0 - pole;
    }
    // Corner at cornerHz.
    void designHz(double cornerHz, double sampleRate) { design(onePole(cornerHz, sampleRate)); }

    // One low-pass step of state st.
    [[gnu::always_inline]] double lowPass(LowPassState& st, double x) const
    {
        return st.s = lowPassStep(p, b, st.s, x);
    }
    // One high-pass step of state st.
    [[gnu::always_inline]] double highPass(HighPassState& st, double x) const
    {
        const double y = highPassStep(p, x, st.x1, st.y1);
        st.x1 = x;
        st.y1 = y;
        return y;
    }
};

}  // namespace qrv
