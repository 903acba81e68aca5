// The sixteen-line feedback delay network of Hall, Room, Modulated and
// Sparkle, and the chain of four allpasses that diffuses its input. Their
// per-sample code is in fdn_kernel.inc and diffuser_kernel.inc.
#pragma once

#include <cstdint>

#include "delay.h"
#include "setting.h"

namespace qrv {

// The prime nearest to v (v + k tried before v - k, so the larger one wins a
// tie), searched up to a distance of 999; v itself when none is found.
int32_t nearestPrime(int32_t v);

// Frames a network mode runs at a time where nothing but the signal changes:
// one window of its lines.
constexpr int GROUP = WINDOW;

// Sixteen-line feedback delay network. Per-line quantities are stored as
// arrays across the lines so that the loop runs several lines at a time; each
// line's arithmetic is still that of one delay line, one low and one high
// shelf (Shelf's first-order section), one gain and one sine oscillator (Lfo).
constexpr int FDN_LINES = 16;

// Sixteen first-order sections with Shelf's step, one per line.
struct ShelfBank {
    // coefficients: written by design() and designIdentity()
    alignas(32) double b0[FDN_LINES];
    alignas(32) double b1[FDN_LINES];
    alignas(32) double a1[FDN_LINES];
    // state: zeroed by clear()
    alignas(32) double z[FDN_LINES];

    ShelfBank();  // sixteen identities with zero state
    // Section i takes the coefficients of a designed Shelf.
    void design(int i, const Shelf& designed);
    // Every section passes its input unchanged.
    void designIdentity();
    void clear();
};

// Sixteen sine oscillators with Lfo's step. They are created and stepped
// together, so one renormalisation counter serves all of them.
struct LfoBank {
    // coefficients: written by design()
    alignas(32) double c[FDN_LINES];  // cos of the phase step
    alignas(32) double s[FDN_LINES];  // sin of the phase step
    // state: the phasors, set by setup()
    alignas(32) double x[FDN_LINES];  // cosine part
    alignas(32) double y[FDN_LINES];  // sine part: the output
    int32_t n = 0;                    // steps since the last renormalisation

    LfoBank();  // phasors (1, 0), no rotation
    // Oscillator i runs at freqHz.
    void design(int i, double freqHz, double sampleRate);
};

struct Fdn {
    // lengths: written by setup()
    double len[FDN_LINES] = {};  // delay length of each line, samples (prime)

    // coefficients: written by design()
    ShelfBank loShelf;                        // low-shelf absorption of each line (and its state)
    ShelfBank hiShelf;                        // high-shelf absorption of each line (and its state)
    alignas(32) double gain[FDN_LINES] = {};  // mid-band decay gain of each line
    LfoBank lfo;             // sweeps each line's read position (rates; phases run on)
    double depthTarget = 0;  // sweep depth the glide heads for, samples
    double depthGlide = 0;   // per-sample factor of the depth glide (set by the engine's setup)

    // state: zeroed by clear() (the oscillators and the depth run on)
    // The delay memory of each line. The sixteen lines are always written
    // together, so one count of writes addresses all of them, and four
    // lines advance with one vector operation.
    LineBank<FDN_LINES> lines;
    double depth = 0;                        // current sweep depth, samples (glides to depthTarget)
    alignas(32) double out[FDN_LINES] = {};  // each line's output this sample, unfiltered

    // Lengths of mode m's network at a sample rate, oscillator phases, and
    // lines sized for their lengths plus the mode's sweep room and the
    // interpolation reach, silenced. Allocates.
    void setup(int mode, double sampleRate);
    // Coefficients of mode m's network from a setting: per-line absorption
    // by the decay-time laws (lossless while held) and the sweep by the
    // modulation law; snap makes the depth jump instead of gliding.
    void design(int mode, const Setting& s, double sampleRate, bool snap);
    // The sample written d steps before the next write on line i (d >= 1).
    double read(int i, uint32_t d) const { return lines.read(i, d); }
    // Silences lines and filter states; keeps lengths, coefficients,
    // oscillators and depth.
    void clear();
};

// The input diffusers of a network mode: four allpasses in a row, each on a
// line read by windows, so that four frames take one read and one write per
// allpass (diffuser_kernel.inc) when every delay is at least four samples.
struct DiffuserChain {
    AllpassOf<WindowLine> ap[4];

    // One frame through the four.
    double step(double x)
    {
        for (int i = 0; i < 4; ++i) x = ap[i].step(x);
        return x;
    }
    // Whether four frames may run at once: every delay at least GROUP.
    bool fitsGroups() const
    {
        for (const auto& a : ap)
            if (a.len < static_cast<uint32_t>(GROUP)) return false;
        return true;
    }
    void clear()
    {
        for (auto& a : ap) a.clear();
    }
};

// Shortest and longest line of each mode's network, milliseconds (0: the
// mode has no network), and the extra room each line keeps for its sweep,
// seconds: twice the deepest sweep the mode's law allows.
extern const double FDN_MS[NUM_MODES][2];
extern const double FDN_SWEEP_ROOM_SEC[NUM_MODES];
// Length of line i (0..15) of mode m's network at a sample rate, samples.
int32_t fdnLineLength(int mode, int i, double sampleRate);

}  // namespace qrv
