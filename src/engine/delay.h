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
#include <limits>
#include <numbers>
#include <vector>

namespace qrv {

// The stored form of a sample: single precision, with anything of magnitude
// 1e-15 or less, and NaN, kept out as 0. This keeps denormals out of the
// delay memory (a decaying tail reaches exact silence) and stops a NaN from
// circulating for ever in a feedback loop. An infinity, or a magnitude beyond
// single precision that would round to one, is stored as 0 too: in a loop it
// would turn into NaN at the next subtraction.
inline float storedSample(double v)
{
    const double m = std::fabs(v);
    return m > 1e-15 && m <= std::numeric_limits<float>::max() ? static_cast<float>(v) : 0.0f;
}

// A power-of-two circular buffer addressed by a write index and a mask.
struct Line {
    std::vector<float> buf;  // the samples; size() is the line's size
    uint32_t mask = 0;       // size - 1
    uint32_t pos = 0;        // where the next sample is written, 0..mask

    // Sizes the line to the smallest power of two of at least
    // trunc(maxDelay + 8) samples (16 at least) and clears it. Allocates:
    // setup only. maxDelay must stay below 2^31 - 8.
    void init(double maxDelay);

    // Stores v by the write rule and advances.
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
    // footing as read(): readF(k) == read(k) for an integer k.
    double readF(double d) const { return readFAt(pos, d); }

    // write(), read() and readF() with the write position w in place of pos,
    // which they leave alone: for owners that address several lines with one
    // shared step counter.
    void writeAt(uint32_t w, double v) { buf[w & mask] = storedSample(v); }
    double readAt(uint32_t w, uint32_t d) const { return buf[(w - d) & mask]; }
    double readFAt(uint32_t w, double d) const
    {
        // The four points sit at delays n .. n+3 around d. Below a delay of 2
        // the point at delay 0 would be the slot about to be overwritten (the
        // oldest sample, not a newer one); there the cubic through delays
        // 1 .. 4 is used instead, which still gives read(1) at d = 1.
        int32_t n = static_cast<int32_t>(d - 1.0);  // truncation toward zero
        if (n < 1) n = 1;
        const double f = (d - 1.0) - n;  // 0 <= f < 1, or -1 <= f < 0 below 2
        const uint32_t base = w - static_cast<uint32_t>(n);
        const double y0 = buf[base & mask];
        const double y1 = buf[(base - 1u) & mask];
        const double y2 = buf[(base - 2u) & mask];
        const double y3 = buf[(base - 3u) & mask];
        // The cubic through delays n .. n+3, evaluated at n + 1 + f.
        const double fp1 = f + 1.0, fm1 = f - 1.0, fm2 = f - 2.0;
        return y0 * (-f * fm1 * fm2 / 6.0) + y1 * (fp1 * fm1 * fm2 / 2.0) -
               y2 * (fp1 * f * fm2 / 2.0) + y3 * (fp1 * f * fm1 / 6.0);
    }

    // Silence, keeping the size.
    void clear();
};

// Schroeder allpass on one line: (z^-len - g) / (1 - g z^-len). A negative g
// gives the mirrored form.
struct Allpass {
    Line line;         // at least len + 4 samples; more when the delay is swept
    uint32_t len = 1;  // delay, samples (>= 1)
    double g = 0.5;    // coefficient, |g| < 1

    double step(double x)
    {
        const double z = line.read(len);
        const double w = x + g * z;
        line.write(w);
        // From the unrounded w: the line's single-precision copy is storage only.
        return z - g * w;
    }
};

// Quadrature sine oscillator: a phasor rotated by a fixed angle per step.
// Rounding makes a rotated phasor's length drift; renormalising every 256
// steps keeps the amplitude at 1 without a square root per sample.
struct Lfo {
    double x = 1;   // phasor, cosine part
    double y = 0;   // phasor, sine part: the output
    double c = 1;   // cos of the phase step
    double s = 0;   // sin of the phase step
    int32_t n = 0;  // steps since the last renormalisation

    // Sets the rate; the phase is kept.
    void setRate(double freqHz, double sampleRate)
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
        const double nx = c * x - s * y;
        const double ny = s * x + c * y;
        x = nx;
        y = ny;
        if (++n > 255) {
            n = 0;
            const double r = std::sqrt(x * x + y * y);
            x /= r;
            y /= r;
        }
        return y;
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
    void setIdentity()
    {
        b0 = 1;
        b1 = 0;
        a1 = 0;
    }
};

}  // namespace qrv
