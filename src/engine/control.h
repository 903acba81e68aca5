// The engine's control side: the control period, the glide of coefficients
// between control ticks, the phasor runs of the crossfade, and the rates the
// sample loop runs with.
#pragma once

#include <cmath>
#include <cstdint>

namespace qrv {

// Samples from one control tick to the next: a tick glides the knobs and
// updates the coefficients, and the coefficients glide on between ticks.
constexpr int32_t CONTROL_PERIOD = 16;

// A unit phasor (x, y) = (cos a(k), sin a(k)) whose angle is a cubic in the
// step count k, a(k) = c1 k + c2 k^2 + c3 k^3. It moves on by multiplying
// with the phasors of the angle's first, second and third differences (the
// third is constant), three complex products a step instead of a cosine and
// a sine. aim() sets it from exact values, which the user does every
// ARC_RESYNC steps so that the angle's rounding cannot build up; each step
// keeps the phasor's length at 1.
struct ArcRun {
    double x = 1, y = 0;    // the phasor of a(k)
    double wx = 1, wy = 0;  // of a(k + 1) - a(k)
    double vx = 1, vy = 0;  // of the second difference at k
    double ux = 1, uy = 0;  // of the third difference

    void aim(double c1, double c2, double c3, double k)
    {
        auto a = [&](double j) { return ((c3 * j + c2) * j + c1) * j; };
        const double a0 = a(k), a1 = a(k + 1), a2 = a(k + 2), a3 = a(k + 3);
        const double d1 = a1 - a0, d2 = (a2 - a1) - d1, d3 = ((a3 - a2) - (a2 - a1)) - d2;
        x = std::cos(a0);
        y = std::sin(a0);
        wx = std::cos(d1);
        wy = std::sin(d1);
        vx = std::cos(d2);
        vy = std::sin(d2);
        ux = std::cos(d3);
        uy = std::sin(d3);
    }
    [[gnu::always_inline]] void step()
    {
        auto turn = [](double& px, double& py, double c, double s) {
            const double nx = c * px - s * py;
            py = s * px + c * py;
            px = nx;
        };
        turn(x, y, wx, wy);
        turn(wx, wy, vx, vy);
        turn(vx, vy, ux, uy);
        // Back onto the unit circle (to first order, which is all the
        // rounding of a step leaves), so that x^2 + y^2 stays 1.
        const double g = 1.5 - 0.5 * (x * x + y * y);
        x *= g;
        y *= g;
    }
};
constexpr int32_t ARC_RESYNC = 64;

// The rates the sample loop runs with at one sample rate.
struct BlockRates {
    double glide = 0;     // per-tick smoothing factor of the knobs (40 ms)
    double preGlide = 0;  // per-sample smoothing factor of the pre-delay (1/24 s)
    double riseStep = 0;  // the incoming mode's 10 ms rise, per sample
    double rampStep = 0;  // the 20 ms Hold ramp, per sample
};

// The per-sample glide of coefficients between control ticks. A tick that
// redesigns notes where every smoothed coefficient stands (add), lets the
// designs write their new values, then sets each coefficient back and moves
// it a sixteenth of the way per sample (aim), so that it arrives on the last
// sample before the next tick. Coefficients are registered as runs of
// consecutive doubles; nothing here allocates.
struct CoefGlide {
    // Room for the shared stages and two modes at once (a crossfade); the
    // largest pair, Plate with Spring, registers 65 runs.
    static constexpr int MAX_RUNS = 128;
    static constexpr int MAX_VALUES = 384;
    static constexpr int32_t STEPS = CONTROL_PERIOD;

    double* run[MAX_RUNS] = {};                // first coefficient of each run
    int32_t count[MAX_RUNS] = {};              // its length
    int32_t runs = 0, values = 0;              // runs and coefficients registered
    alignas(32) double step[MAX_VALUES] = {};  // move per sample
    alignas(32) double end[MAX_VALUES] = {};   // where each coefficient arrives
    int32_t left = 0;                          // samples of the glide still to go (0: at rest)

    // Starts a new registration (dropping a glide under way where it stands).
    void begin()
    {
        runs = values = 0;
        left = 0;
    }
    // Registers n consecutive coefficients from p, noting their values.
    void add(double* p, int32_t n)
    {
        // Never past the tables: a coefficient left out takes its new value
        // at once instead of gliding.
        if (runs == MAX_RUNS || values + n > MAX_VALUES) return;
        run[runs] = p;
        count[runs++] = n;
        for (int32_t i = 0; i < n; ++i) end[values++] = p[i];
    }
    // After the designs: every registered coefficient back to its noted value,
    // gliding to the designed one over STEPS samples.
    void aim();
    // One sample's move; the last one lands exactly.
    void advance();
};

// The engine's control record: the count of the control period, the glide of
// coefficients between ticks, and the mode crossfade with the incoming
// mode's rise. The rest of the control state (the setting in force, the
// running mode, the pre-delay's glide) stays with the engine.
struct Control {
    int32_t tick = 0;     // sample counter of the control period, 0..CONTROL_PERIOD-1
    bool recalc = false;  // forces a coefficient update at the next tick
    CoefGlide glide;      // coefficients on their way between two ticks

    // The mode crossfade. A Mode change starts the incoming mode at once
    // (the engine's activeMode, its input rising over 10 ms) but keeps it
    // silent while it builds up; the outgoing one (xfMode) keeps sounding
    // with its input meanwhile. Then the two cross over in 5 ms and the
    // outgoing one stops.
    int32_t xfMode = -1;     // the outgoing mode, -1 when no crossfade runs
    double xfPreDelay = 0;   // its pre-delay, samples (smoothed)
    double xfPreTarget = 0;  // and the pre-delay it heads for
    double xfWetCal = 0;     // its wet calibration
    double xfErLevel = 0;    // its early-reflection level
    double xfGain = 0;       // its output gain, 1 -> 0
    double xfIn = 1;         // the incoming mode's output gain, 0 -> 1
    double xfPhase = 0;      // position in the cross-over, 0..1
    double xfRate = 0;       // cross-over step per sample
    int32_t xfHoldLeft = 0;  // samples of build-up before the cross-over
    double rise = 1;         // input gain of the incoming mode, 0 -> 1
    double risePhase = 1;    // position in the rise, 0..1
    ArcRun riseArc;          // the rise's cosine, step by step
    ArcRun xfArc;            // the cross-over's cosine and sine, step by step
    int32_t riseSteps = 0;   // steps of the rise taken
    int32_t xfSteps = 0;     // steps of the cross-over taken

    // Re-arms for a fresh start: the count from 0, a coefficient update due,
    // no crossfade, no glide under way.
    void clear()
    {
        tick = 0;
        recalc = true;
        xfMode = -1;
        xfGain = 0;
        xfIn = 1;
        rise = risePhase = 1;
        glide.begin();
    }
};

}  // namespace qrv
