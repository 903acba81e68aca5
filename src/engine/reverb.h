// The reverb engine: every mode's state in one record, built once per sample
// rate so that switching modes never allocates.
//
// Hall, Room, Modulated and Sparkle are sixteen-line feedback delay networks
// (Sparkle adds an octave-up shimmer inside its loop), Plate is the plate
// network and Spring three spring tanks. A shared front end (input sanitising,
// Hold ramp, pre-delay, input diffusion) feeds the running mode; a shared back
// end (early reflections, four-stage equaliser, dry/wet/output mix) follows it.
//
// Signal arithmetic is double precision; delay memory is single precision in
// power-of-two lines. setup() allocates; everything else runs on the audio
// thread and neither allocates, locks nor throws.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "delay.h"
#include "lcg.h"
#include "lanes.h"
#include "plate.h"
#include "setting.h"
#include "spring.h"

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

// The largest input magnitude the engine takes as signal, 120 dB above full
// scale. Beyond it a sample can be no real signal, only a host's fault, and
// it counts as 0, as a NaN or an infinity does: the dry path (up to +20 dB)
// and the wet path would otherwise carry it to an infinite output.
constexpr float INPUT_LIMIT = 1e6f;

// One early-reflection pattern: 18 taps per side on the pre-delay line.
constexpr int ER_TAPS = 18;
struct ErTaps {
    int32_t dL[ER_TAPS] = {};  // left tap delays, samples (>= 1)
    int32_t dR[ER_TAPS] = {};  // right tap delays, samples (>= 1)
    double gL[ER_TAPS] = {};   // left tap gains, signed, unit energy per side
    double gR[ER_TAPS] = {};   // right tap gains
};

// The prime nearest to v (v + k tried before v - k, so the larger one wins a
// tie), searched up to a distance of 999; v itself when none is found.
int32_t nearestPrime(int32_t v);

// Sixteen-line feedback delay network. Per-line quantities are stored as
// arrays across the lines so that the loop runs several lines at a time; each
// line's arithmetic is still that of one delay line, one low and one high
// shelf (Shelf's first-order section), one gain and one sine oscillator (Lfo).
constexpr int FDN_LINES = 16;
// Frames a network mode runs at a time where nothing but the signal changes.
constexpr int GROUP = 4;
// Samples from one control tick to the next: a tick glides the knobs and
// updates the coefficients, and the coefficients glide on between ticks.
constexpr int32_t CONTROL_PERIOD = 16;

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
    // The sixteen lines are always written together, so one count of writes
    // addresses all of them: line i writes at wpos & mask[i]. (The lines' own
    // write positions are not used.) Four lines then advance with one vector
    // operation instead of sixteen scalar updates.
    alignas(16) uint32_t mask[FDN_LINES] = {};  // each line's index mask

    // coefficients: written by design()
    ShelfBank loShelf;                        // low-shelf absorption of each line (and its state)
    ShelfBank hiShelf;                        // high-shelf absorption of each line (and its state)
    alignas(32) double gain[FDN_LINES] = {};  // mid-band decay gain of each line
    LfoBank lfo;             // sweeps each line's read position (rates; phases run on)
    double depthTarget = 0;  // sweep depth the glide heads for, samples
    double depthGlide = 0;   // per-sample factor of the depth glide (set by the engine's setup)

    // state: zeroed by clear() (the oscillators and the depth run on)
    Line lines[FDN_LINES];                   // the delay memory of each line
    uint32_t wpos = 0;                       // writes since the last clear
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
    double read(int i, uint32_t d) const { return lines[i].readAt(wpos, d); }
    // Silences lines and filter states; keeps lengths, coefficients,
    // oscillators and depth.
    void clear();
};

// Shortest and longest line of each mode's network, milliseconds (0: the
// mode has no network), and the extra room each line keeps for its sweep,
// seconds: twice the deepest sweep the mode's law allows.
extern const double FDN_MS[NUM_MODES][2];
extern const double FDN_SWEEP_ROOM_SEC[NUM_MODES];
// Length of line i (0..15) of mode m's network at a sample rate, samples.
int32_t fdnLineLength(int mode, int i, double sampleRate);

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

// The early reflections of Hall and Room: taps on the pre-delay line (the
// loop reads them in batches; they keep no state of their own).
struct EarlyReflections {
    // patterns: written by setup()
    ErTaps erA;  // reflections of Hall
    ErTaps erB;  // reflections of Room
    // coefficient: written by the mode's design (Reverb::designMode)
    double erLevel = 0;  // early-reflection level

    void setup(double sampleRate);
    const ErTaps& pattern(int mode) const { return mode == ROOM ? erB : erA; }
};

// The four-stage output equaliser of the wet path: high-pass, low shelf,
// low-pass, high shelf, the same coefficients on both sides. Each stage is
// one section whose two lanes run the left and right sides, each lane
// running Biquad's step exactly.
struct OutputEq {
    // Coefficients (the same in both lanes) written by design() and glided
    // between control ticks by the engine; states zeroed by clear().
    BiquadOf<lanes::V2> stage[4];

    void design(const Setting& s, double sampleRate);
    // Stage k's section on one side (0 left, 1 right), its state aside.
    Biquad section(int k, int side = 0) const;
    void clear();
};
// A stage's five coefficients are ten consecutive doubles, left and right
// lane of b0, b1, b2, a1, a2: the glide moves them as one run.
static_assert(offsetof(BiquadOf<lanes::V2>, a2) == 4 * sizeof(lanes::V2));

// Four consecutive outputs of a reflection pattern, summed at once by the
// sample loop (reverb_loop.inc). A batch stays valid while the pre-delay in
// whole samples and the pattern stay the same and the engine runs on sample
// by sample, so the engine keeps its batches from call to call.
struct ReflectionBatch {
    lanes::V4 l{}, r{};         // the four outputs' sums, left and right
    int next = 4;               // index of the next output to hand out
    int last = 3;               // index of the last valid one
    uint32_t p = 0;             // the pre-delay, whole samples, they were made for
    const ErTaps* e = nullptr;  // the pattern they were made from
    int prefetch = 0;           // the first of the taps whose lines are fetched next
};

// A mode's reflection batches at the two whole delays around its pre-delay.
struct Reflections {
    ReflectionBatch at, next;  // whole delays p and p + 1

    // Drops both batches: the next sample fills them afresh.
    void restart() { at.next = next.next = 4; }
};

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

// Where a mode's first echo leaves its block after the input has entered it,
// seconds: a network's shortest line; the plate's first tap; the springs'
// shortest loop. The crossfade holds the outgoing mode until then.
double firstEchoSec(int mode);

struct Reverb {
    // size: written by setup()
    double sampleRate = 48000;  // Hz
    // Run the per-sample code built for AVX2 (chosen by setup from the
    // processor; both builds give identical samples).
    bool useAvx2 = false;
    // Whether each mode may run GROUP frames at a time: a network mode whose
    // every line is longer than a group and every diffuser at least a group
    // long, so that a group's reads come before its writes, and the plate,
    // whose four-frame step sees to that itself (written by setup()).
    bool groupsFit[NUM_MODES] = {};
    // The sample loop's rates, set up with the rate (the exponentials cost
    // more than the rest of a call's fixed work).
    BlockRates rates;

    // control state: re-armed by reset()
    int32_t activeMode = 0;  // the mode whose state runs (0..5)
    Setting cur;             // smoothed setting the coefficients follow (mode unused)
    Setting target;          // last setting handed in (mode clamped to 0..5)
    bool started = false;    // false until a block has set up the control state
    // The one mode whose memory may still hold a faint tail after park()
    // (-1: every mode is silent). Any other mode is cleared before it runs.
    int32_t parkedMode = -1;
    int32_t tick = 0;        // sample counter of the control period, 0..CONTROL_PERIOD-1
    bool recalc = false;     // forces a coefficient update at the next tick
    double inGain = 0;       // input gain, ramped to 0 while Hold is on
    double preDelay = 0;     // current pre-delay, samples (smoothed)
    double preTarget = 0;    // pre-delay the smoothing heads for, whole samples at rest

    // The mode crossfade. A Mode change starts the incoming mode at once
    // (activeMode, its input rising over 10 ms) but keeps it silent while it
    // builds up; the outgoing one (xfMode) keeps sounding with its input
    // meanwhile. Then the two cross over in 5 ms and the outgoing one stops.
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
    CoefGlide glide;         // coefficients on their way between two ticks

    // The sample loop's working records, kept from one call to the next so
    // that a call costs little beyond its samples.
    Reflections erRun;    // the running mode's reflection batches
    Reflections xfErRun;  // the outgoing mode's, during a crossfade

    // the modes' blocks
    Fdn hall;                                // mode 0
    Fdn room;                                // mode 3
    Fdn modulated;                           // mode 4
    Fdn sparkle;                             // mode 5
    Plate plate;                             // mode 1
    springrev::Bank springs;  // mode 2: three tanks, their design values and output scale

    // the shared blocks
    Shimmer shimmer;         // in Sparkle's loop
    Allpass diffA[4];        // input diffusers of Hall (the design Modulated and Sparkle copy)
    Allpass diffB[4];        // input diffusers of Room
    Allpass diffM[4];        // input diffusers of Modulated (diffA's design)
    Allpass diffS[4];        // input diffusers of Sparkle (diffA's design)
    Line pre;                // pre-delay line; holds the mono input of every mode
    EarlyReflections early;  // taps of the pre-delay line
    OutputEq tone;           // the wet path's equaliser

    // coefficients of the mix: written by coef()
    double dry = 0;      // dry gain
    double wet = 0;      // wet gain
    double outGain = 0;  // output gain
    double wetCal = 0;   // wet calibration of the running mode

    // Wet calibration per mode: the level of each mode's wet path at the
    // centre of its decay range.
    static constexpr double CAL[NUM_MODES] = {1.834, 1.363, 4.63, 1.834, 2.966, 3.04};

    // Builds everything that depends on the sample rate, then reset().
    // Allocates (may throw std::bad_alloc); main thread, no audio running.
    void setup(double sampleRate);
    // Silences mode m's own state: its network, plate or springs, its input
    // diffusers and (Sparkle) the shimmer. The shared stages run on: another
    // mode may be sounding through them.
    void clearMode(int m);
    // Silences every mode and every shared stage.
    void clearAll();
    // clearAll() and re-arm the control state; the next block starts afresh.
    void reset();
    // Re-arms the control state as reset() does, but keeps the memories: for
    // an engine whose input and output have been below the silence
    // thresholds for a while, so that stopping costs no more than a block.
    // The next block starts from its setting at once; if that names another
    // mode, that mode is cleared then (as a Mode change clears it).
    void park();
    // Coefficients of the running mode from a setting; snap makes the sweep
    // depth jump instead of gliding.
    void coef(const Setting& s, bool snap);
    // Mode m's own coefficients (network, plate or springs, shimmer) and its
    // wet calibration and reflection level, written to cal and er.
    void designMode(int m, const Setting& s, bool snap, double& cal, double& er);
    // One block: mono in (the mean of inL and inR; inR may be null), stereo
    // out. The outputs may be the input buffers.
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                 const Setting& setting);
    // process() with the setting handed in last, for a caller that knows it
    // has not changed since (it saves comparing it again).
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames);

    // The network of a mode (Hall for modes without one).
    Fdn& network(int m);
    // The input diffusers of a network mode.
    Allpass* diffusers(int m);
};

// The engine's tail length for a setting, samples at the rate: the tail law
// with the ring of the engine's springs at the top of the middle band.
double tailSamples(const Setting& s, double sampleRate);

// Heap memory the engine holds, bytes (delay memory, springs, tables).
size_t engineBytes(const Reverb& r);

}  // namespace qrv
