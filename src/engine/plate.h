// The Plate mode's reverberator: Dattorro's plate network (J. Dattorro,
// "Effect Design, Part 1", JAES 45(9), 1997) with an input low-pass, four
// input diffusers and a two-half recirculating tank, run at any sample rate by
// scaling the published lengths. Each tank half adds a low shelf after its
// damping low-pass, so the low band can decay at its own rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delay.h"

namespace qrv {

// The rate the published lengths and taps are given at.
constexpr double PLATE_REF_RATE = 29761.0;

// 3 x (summed reference length of the eight tank elements) / (4 x 29761):
// the decay gain, applied four times per trip round the tank, is
// 10^(-PLATE_TRIP_DECADES / t60) for a trip as long as the lengths add up to.
constexpr double PLATE_TRIP_DECADES = 0.5440593394039178;
// The allpasses delay some frequencies longer than others, so the tank's
// modes take trips of different lengths and lose their gain at different
// rates; the slower ones, which set the measured decay, take about 4 % longer
// than the mean trip the lengths add up to.
constexpr double PLATE_SLOW_MODES = 1.04;
// The slower modes' time from one decay point to the next (a quarter of
// their trip), seconds: the decay gain is the loop-gain law's for it.
constexpr double PLATE_SLOW_TRIP = PLATE_TRIP_DECADES * PLATE_SLOW_MODES / 3.0;
static_assert(-3.0 * PLATE_SLOW_TRIP == -PLATE_TRIP_DECADES * PLATE_SLOW_MODES,
              "the loop-gain law gives the decay gain of the trip's decades exactly");
// How the plate's swept reads form the Lagrange weights over 6: by
// multiplying with 1/6, as the network modes' swept reads do (a division
// costs as long as the rest of the read). The last bit can round differently
// from dividing; the plate's output stays within -120 dB of it.
constexpr Sixth PLATE_SIXTH = Sixth::Multiply;

struct Plate {
    // lengths: written by init()
    double scale = 1;  // sample rate / PLATE_REF_RATE
    // Every line is read by windows of four samples (step4()).
    AllpassOf<WindowLine> in1, in2, in3, in4;  // input diffusers
    AllpassOf<WindowLine> mod1, mod2;          // swept allpasses heading each tank half
    WindowLine d1, d2;                         // left half delays
    WindowLine d3, d4;                         // right half delays
    AllpassOf<WindowLine> ap1, ap2;            // fixed tank allpasses, left and right
    double exc = 16;                           // sweep depth, samples
    // Scaled lengths of d1, d2, d3, d4, mod1, mod2.
    uint32_t tankLen[6] = {4453, 3720, 4217, 3163, 672, 908};
    uint32_t taps[14] = {};  // scaled output tap positions
    // Run the per-sample code built for AVX2 (chosen by init() from the
    // processor; both builds give identical samples).
    bool useAvx2 = false;

    // coefficients: written by set() (the oscillators' rates by init())
    double damp = 0.0005;    // pole of the two damping low-passes (0: no damping)
    double bw = 0.9995;      // coefficient of the input low-pass (1: open)
    double decayGain = 0.5;  // gain at each of the four decay points of a loop trip
    // Low-band decay correction, left and right (same coefficients); their
    // states are zeroed by clear().
    Shelf sh1, sh2;
    // Sweep mod1 and mod2; run only while step() is called. clear() keeps
    // their phases.
    Lfo lfo1, lfo2;

    // state: zeroed by clear()
    double lpIn = 0;  // input low-pass
    double lp1 = 0;   // left damping low-pass
    double lp2 = 0;   // right damping low-pass
    double endL = 0;  // left half's output this step (feeds the right half)
    double endR = 0;  // right half's output (feeds the left half next step)

    // Builds every length, line and oscillator rate for the sample rate and
    // silences the lines. Allocates: setup only. Leaves the coefficients
    // set() writes, the filter states and lfo1's phase alone.
    void init(double sampleRate);

    // Coefficients from a setting's decay time t60Sec (mid band, > 0), the
    // low-band time as a multiple of it, the high-band decay ratio
    // (0.08 .. 1), the brightness (Thing 2, 0 .. 1 as stored) and Hold, which
    // freezes the tank: unit decay gains, no damping, flat shelves. A step
    // still waiting for its successor (see Run) runs first, with the
    // coefficients it was given.
    void set(double t60Sec, double lowRatio, double hiRatio, double bright, double sampleRate,
             bool hold);

    // One sample in, a left and a right sample out.
    void step(double x, double& outL, double& outR);

    // Four consecutive samples x[0..3] in, four left and four right samples
    // out: exactly what four calls of step() give, in fewer instructions.
    void step4(const double* x, double* outL, double* outR);

    // Silences the lines and filter states; keeps coefficients, lengths and
    // the oscillators' phases.
    void clear();

    // Heap memory of the lines, bytes.
    size_t bytes() const;

    // How the steps run, private to the per-sample code (plate_kernel.inc).
    // The twelve lines are sized, cleared and written together, so one step
    // counter addresses them all: step t writes slot t & mask of each (the
    // lines' own positions stay at 0). A single step may leave its work on
    // the lines and filters (not its outputs: the taps read nothing newer
    // than two steps back) to the next step, so that the two run side by
    // side; it waits with its input and oscillator values.
    struct Run {
        uint32_t tick = 0;  // the step counter
        bool waiting = false;
        double x = 0, m1 = 0, m2 = 0;
        // Whether every delay is long enough for four steps to read only
        // what steps before them wrote (set by init()).
        bool fourFit = false;
    };

private:
    Run run;
    // Runs the work of a step left waiting.
    void finishWaiting();
};

// Reference tap positions (at PLATE_REF_RATE) in output order: taps 0..6 form
// the left output, 7..13 the right.
extern const uint32_t PLATE_TAP_REF[14];

}  // namespace qrv
