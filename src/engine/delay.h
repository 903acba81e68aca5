// Delay memory and its small companions: the circular line every delay of the
// engine is built on (except the springs'), a bank of lines sharing one write
// counter, the Schroeder allpass, the rotating-phasor sine oscillator and the
// first-order shelving section.
//
// Samples are stored in single precision; all arithmetic on them is double.
// Everything that runs per sample is inline and branch-light: mask addressing,
// no modulo, no allocation, no transcendental function. No code outside this
// file needs a line's buffer or mask: reads, windows and writes go through
// the line or its bank.
//
// The engine's blocks all follow one contract, one verb per kind of work:
// - sizing: `init` for a line and the plate, `setup` for the engine and for
//   the blocks that size themselves; the only verbs that allocate, called
//   once per sample rate off the audio thread;
// - coefficients: `coef` for the engine's coefficient update, `set` for the
//   plate, `design` (or designX for one of several designs) for the rest;
//   they write coefficients only and never touch state;
// - `step` runs one frame and touches state only; a block that pays for it
//   also has `step4`, four frames at once with exactly the arithmetic of four
//   steps in order, so that the two give the same samples bit for bit;
// - `clear` zeroes state only, keeping sizes and coefficients.
// A block's per-sample code lives with the block; code run per instruction
// set sits in the block's own kernel file (*_kernel.inc), included once per
// instruction set, and takes the block, not the engine.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "primitives.h"

namespace qrv {

// Four consecutive samples of a line, a window, are read or written at once
// by the code that runs several frames or several lines per operation.
constexpr uint32_t WINDOW = 4;

// A power-of-two circular buffer addressed by a write index and a mask.
//
// GUARD > 0 gives the line a guard tail: GUARD samples after the last slot
// that repeat the first GUARD slots, kept so by every write. A window then
// starts at any slot (or up to WINDOW slots past one) and is one contiguous
// load, however it lies across the end of the buffer. Lines read only a
// sample at a time have no guard and pay nothing for it.
template <uint32_t GUARD>
struct LineOf {
    std::vector<float> buf;  // the samples: size() slots, then the guard tail
    uint32_t mask = 0;       // size - 1
    uint32_t pos = 0;        // where the next sample is written, 0..mask

    static constexpr uint32_t TAIL = GUARD;
    static_assert(GUARD == 0 || GUARD >= 2 * WINDOW - 1,
                  "a window may start WINDOW slots past a slot");

    // Sizes the line to the smallest power of two of at least
    // trunc(maxDelay + 8) samples (16 at least) and clears it. Allocates:
    // setup only. maxDelay must stay below 2^31 - 8.
    void init(double maxDelay);

    // The number of slots (the guard tail not counted); 0 before init().
    uint32_t size() const { return buf.empty() ? 0 : mask + 1; }
    // Heap memory the line holds, bytes.
    size_t bytes() const { return buf.capacity() * sizeof(float); }

    // Stores v by the write rule (storedSamples) and advances.
    void write(double v)
    {
        if constexpr (GUARD == 0) {
            writeAt(pos, v);
        } else {
            // pos is a slot already; only the first GUARD slots have a copy.
            const float f = storedSamples(v);
            buf[pos] = f;
            if (pos < GUARD) buf[pos + mask + 1] = f;
        }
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
    void writeAt(uint32_t w, double v) { storeAt(w, storedSamples(v)); }
    double readAt(uint32_t w, uint32_t d) const { return buf[(w - d) & mask]; }
    template <Sixth S = Sixth::Divide>
    double readFAt(uint32_t w, double d) const
    {
        const int32_t n = lagrangeWhole(d);
        const uint32_t base = w - static_cast<uint32_t>(n);
        return lagrange<S>((d - 1.0) - n, double(buf[base & mask]), double(buf[(base - 1u) & mask]),
                           double(buf[(base - 2u) & mask]), double(buf[(base - 3u) & mask]));
    }

    // Stores a sample already rounded by the write rule at write position w
    // (and in the guard tail when the slot has a copy there).
    void storeAt(uint32_t w, float f)
    {
        buf[w & mask] = f;
        // Slots below GUARD land once more GUARD + size on; every other slot
        // is stored twice in place.
        if constexpr (GUARD > 0) buf[((w - GUARD) & mask) + GUARD] = f;
    }

    // The slot of write position (or read position) i: i & mask; and of
    // four positions at once.
    uint32_t slot(uint32_t i) const { return i & mask; }
    lanes::U4 slots(lanes::U4 i) const { return i & mask; }
    // The write position moves on by n steps (after stores at pos).
    void advance(uint32_t n) { pos = (pos + n) & mask; }

    // The window of samples at slot s and the three after it, oldest first,
    // round the end of the buffer: s is a slot() plus at most WINDOW. With
    // the write position w, the window at slot(w - d) holds the samples
    // read(d), read(d - 1), read(d - 2), read(d - 3) would give.
    const float* window(uint32_t s) const requires(GUARD > 0) { return buf.data() + s; }

    // Stores four samples already rounded by the write rule at write
    // positions w .. w + 3.
    void store4(uint32_t w, const float* v) requires(GUARD > 0)
    {
        const uint32_t s = w & mask;
        float* b = buf.data();
        std::memcpy(b + s, v, WINDOW * sizeof(float));
        // The guard tail and the first slots must agree again: whichever
        // side the four reached is copied to the other. (A line is at least
        // 16 slots long, so the four never reach both.)
        if (s > mask + 1 - WINDOW)
            std::memcpy(b, b + mask + 1, GUARD * sizeof(float));
        else if (s < GUARD)
            std::memcpy(b + mask + 1, b, GUARD * sizeof(float));
    }

    // Silence, keeping the size.
    void clear();
};

// A line read a sample at a time, and one read by windows.
using Line = LineOf<0>;
using WindowLine = LineOf<2 * WINDOW>;

// N lines written together at one write counter, as a feedback network's
// lines are: line i's slot of write step w is w & mask[i], so that four
// lines' slots come from one vector operation.
template <int N>
struct LineBank {
    WindowLine line[N];
    alignas(16) uint32_t mask[N] = {};  // each line's index mask (its own mask, gathered)
    uint32_t wpos = 0;                  // writes since the last clear

    // Sizes line i for reads up to maxDelay back, silenced. Allocates.
    void init(int i, double maxDelay)
    {
        line[i].init(maxDelay);
        mask[i] = line[i].mask;
        wpos = 0;
    }
    // Line i's read at delay d before write step w (see Line::readAt).
    double readAt(int i, uint32_t w, uint32_t d) const { return line[i].readAt(w, d); }
    // The sample written d steps before the next write on line i (d >= 1).
    double read(int i, uint32_t d) const { return line[i].readAt(wpos, d); }
    // Line i's Lagrange read before write step w (see Line::readFAt).
    template <Sixth S = Sixth::Divide>
    double readFAt(int i, uint32_t w, double d) const
    {
        return line[i].template readFAt<S>(w, d);
    }
    // Line i's slot of position p, and lines k .. k+3's slots of the
    // positions p: p & mask[k .. k+3].
    uint32_t slot(int i, uint32_t p) const { return p & mask[i]; }
    lanes::U4 slots(int k, lanes::U4 p) const
    {
        lanes::U4 m;
        std::memcpy(&m, mask + k, sizeof m);
        return p & m;
    }
    // Line i's window at slot s (a slot plus at most WINDOW; see Line::window).
    const float* window(int i, uint32_t s) const { return line[i].window(s); }
    // Stores rounded samples on line i at write step w: one, or four at w .. w + 3.
    void storeAt(int i, uint32_t w, float f) { line[i].storeAt(w, f); }
    void store4(int i, uint32_t w, const float* v) { line[i].store4(w, v); }
    // Stores v[l] on line k + l (l = 0..3) at write step w, the four slots
    // (and their guard copies) from one vector operation each.
    void storeLines(int k, uint32_t w, const float* v)
    {
        constexpr uint32_t G = WindowLine::TAIL;
        const lanes::U4 at = slots(k, lanes::U4{w, w, w, w});
        const lanes::U4 again = slots(k, lanes::U4{w, w, w, w} - G) + G;
        for (int l = 0; l < 4; ++l) {
            float* b = line[k + l].buf.data();
            b[at[l]] = v[l];
            b[again[l]] = v[l];
        }
    }
    // The count of writes moves on by n steps.
    void advance(uint32_t n) { wpos += n; }
    // Silences every line and restarts the count.
    void clear()
    {
        for (WindowLine& l : line) l.clear();
        wpos = 0;
    }
    // Heap memory of the lines, bytes.
    size_t bytes() const
    {
        size_t n = 0;
        for (const WindowLine& l : line) n += l.bytes();
        return n;
    }
};

// Schroeder allpass on one line: (z^-len - g) / (1 - g z^-len). A negative g
// gives the mirrored form. L is the line type: Line, or WindowLine for an
// allpass that is also run four samples at a time.
template <class L>
struct AllpassOf {
    // size: written by setup()
    uint32_t len = 1;  // delay, samples (>= 1)
    // coefficient: written by design()
    double g = 0.5;  // |g| < 1
    // state: the delay memory, advanced by step(), silenced by clear()
    L line;

    // Sizes the line for reads up to reach samples back (at least
    // delay + 4; more when the owner sweeps the delay). Allocates.
    void setup(uint32_t delay, double reach)
    {
        len = delay;
        line.init(reach);
    }
    void design(double coefficient) { g = coefficient; }

    // The allpass's arithmetic (allpassAround), one or two lanes: from x and
    // z, the sample read at the delay, the value w to write and the output.
    // Four lanes take allpassAround as compiled per instruction set.
    template <class T>
    [[gnu::always_inline]] T around(T x, T z, T& w) const
    {
        return allpassAround(g, x, z, w);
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
using Allpass = AllpassOf<Line>;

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
