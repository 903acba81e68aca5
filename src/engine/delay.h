// Delay memory and its small companions: the circular line every delay of the
// engine is built on (except the springs'), the Schroeder allpass, the
// rotating-phasor sine oscillator and the first-order shelving section.
//
// Samples are stored in single precision; all arithmetic on them is double.
// Everything that runs per sample is inline and branch-light: mask addressing,
// no modulo, no allocation, no transcendental function.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "primitives.h"

namespace qrv {

// A power-of-two circular buffer addressed by a write index and a mask.
struct Line {
    std::vector<float> buf;  // the samples; size() is the line's size
    uint32_t mask = 0;       // size - 1
    uint32_t pos = 0;        // where the next sample is written, 0..mask

    // Sizes the line to the smallest power of two of at least
    // trunc(maxDelay + 8) samples (16 at least) and clears it. Allocates:
    // setup only. maxDelay must stay below 2^31 - 8.
    void init(double maxDelay);

    // Stores v by the write rule (storedSamples) and advances.
    void write(double v)
    {
        writeAt(pos, v);
        pos = (pos + 1) & mask;
    }

    // The sample written d steps ago when called before this step's write
    // (d >= 1). After the write, read(d + 1) is the sample d steps before the
    // newest one.
    double read(uint32_t d) const { return readAt(pos, d); }

    // Four-point Lagrange read at a fractional delay d >= 1, on the same
    // footing as read(): readF(k) == read(k) for an integer k. S chooses how
    // the weights over 6 are formed (see Sixth).
    template <Sixth S = Sixth::Divide>
    double readF(double d) const
    {
        return readFAt<S>(pos, d);
    }

    // write(), read() and readF() with the write position w in place of pos,
    // which they leave alone: for owners that address several lines with one
    // shared step counter.
    void writeAt(uint32_t w, double v) { buf[w & mask] = storedSamples(v); }
    double readAt(uint32_t w, uint32_t d) const { return buf[(w - d) & mask]; }
    template <Sixth S = Sixth::Divide>
    double readFAt(uint32_t w, double d) const
    {
        const int32_t n = lagrangeWhole(d);
        const uint32_t base = w - static_cast<uint32_t>(n);
        return lagrange<S>((d - 1.0) - n, double(buf[base & mask]), double(buf[(base - 1u) & mask]),
                        double(buf[(base - 2u) & mask]), double(buf[(base - 3u) & mask]));
    }

    // Silence, keeping the size.
    void clear();
};

// Schroeder allpass on one line: (z^-len - g) / (1 - g z^-len). A negative g
// gives the mirrored form.
struct Allpass {
    // size: written by setup()
    uint32_t len = 1;  // delay, samples (>= 1)
    // coefficient: written by design()
    double g = 0.5;  // |g| < 1
    // state: the delay memory, advanced by step(), silenced by clear()
    Line line;

    // Sizes the line for reads up to reach samples back (at least
    // delay + 4; more when the owner sweeps the delay). Allocates.
    void setup(uint32_t delay, double reach)
    {
        len = delay;
        line.init(reach);
    }
    void design(double coefficient) { g = coefficient; }

    // The allpass's arithmetic, any lane type: from x and z, the sample read
    // at the delay, the value w to write and the output. The output comes
    // from the unrounded w: the line's single-precision copy is storage only.
    template <class T>
    [[gnu::always_inline]] T around(T x, T z, T& w) const
    {
        w = x + g * z;
        return z - g * w;
    }

    double step(double x)
    {
        const double z = line.read(len);
        double w;
        const double y = around(x, z, w);
        line.write(w);
        return y;
    }
    void clear() { line.clear(); }
};

// Quadrature sine oscillator: a phasor rotated by a fixed angle per step,
// renormalised every RENORMALISE_STEPS steps.
struct Lfo {
    // coefficients: written by design()
    double c = 1;  // cos of the phase step
    double s = 0;  // sin of the phase step
    // state: the phasor, set by setPhase(), back to phase 0 by clear()
    double x = 1;   // cosine part
    double y = 0;   // sine part: the output
    int32_t n = 0;  // steps since the last renormalisation

    // Sets the rate; the phase is kept.
    void design(double freqHz, double sampleRate)
    {
        const double w = 2.0 * std::numbers::pi * freqHz / sampleRate;
        c = std::cos(w);
        s = std::sin(w);
    }
    void setPhase(double radians)
    {
        x = std::cos(radians);
        y = std::sin(radians);
    }

    // Advances one step and returns the new sine value, in [-1, 1].
    double step()
    {
        rotate(x, y, c, s);
        if (renormaliseDue(n)) renormalise(x, y);
        return y;
    }
    void clear()
    {
        x = 1;
        y = 0;
        n = 0;
    }
};

// First-order section, transposed direct form II:
// (b0 + b1 z^-1) / (1 + a1 z^-1). The defaults pass the input unchanged.
struct Shelf {
    // coefficients: written by the designs only
    double b0 = 1;
    double b1 = 0;
    double a1 = 0;
    // state: advanced by step(), zeroed by clear()
    double z = 0;

    double step(double u)
    {
        const double y = b0 * u + z;
        z = b1 * u - a1 * y;
        return y;
    }
    void clear() { z = 0; }

    // Gain `gain` at 0 Hz, 1 at Nyquist, the transition around cornerHz
    // (bilinear transform of a first-order shelf, prewarped at the corner).
    void designLowShelf(double cornerHz, double gain, double sampleRate)
    {
        const double v = std::tan(std::numbers::pi * cornerHz / sampleRate);
        b0 = (1.0 + gain * v) / (1.0 + v);
        b1 = (gain * v - 1.0) / (1.0 + v);
        a1 = (v - 1.0) / (1.0 + v);
    }
    // Gain 1 at 0 Hz, `gain` at Nyquist.
    void designHighShelf(double cornerHz, double gain, double sampleRate)
    {
        const double v = std::tan(std::numbers::pi * cornerHz / sampleRate);
        b0 = (gain + v) / (1.0 + v);
        b1 = (v - gain) / (1.0 + v);
        a1 = (v - 1.0) / (1.0 + v);
    }
    void designIdentity()
    {
        b0 = 1;
        b1 = 0;
        a1 = 0;
    }
};

}  // namespace qrv
