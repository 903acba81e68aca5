// The setting the engine runs with, and the control laws that turn it into
// physical quantities. Every consumer (engine, tail report, texts, editor)
// calls these functions, so what is printed and drawn is what is heard.
#pragma once

#include <cmath>
#include <cstdint>

namespace qrv {

enum Mode : int32_t { HALL = 0, PLATE = 1, SPRING = 2, ROOM = 3, MODULATED = 4, SPARKLE = 5 };
constexpr int NUM_MODES = 6;

// The nine parameters in engine terms: the mode as an index, the seven knobs
// normalised to 0..1, Hold as a flag. Which parameter feeds which field, and
// how, is the parameter table's (param_ids.h).
struct Setting {
    int32_t mode = HALL;  // 0..5
    double decay = 0.5;
    double mix = 0.5;
    double output = 0.5;
    double low = 0.5;
    double hi = 0.5;
    double thing1 = 0.5;
    double thing2 = 0.5;
    bool hold = false;
};

// Per-mode decay bounds (mid band, seconds, at Decay 0 and 10) and the
// crossovers of the network modes' decay shaping (Hz).
extern const double T60LO[NUM_MODES];
extern const double T60HI[NUM_MODES];
extern const double XLOW[NUM_MODES];
extern const double XHIGH[NUM_MODES];

// The middle band's reference frequency, Hz: where every mode's loop is
// made to decay in exactly the mid-band time.
constexpr double MID_REF_HZ = 600.0;
// Making up there for what a decay's high-band filter already takes from the
// middle band lengthens the bands below it; never by more than this factor.
constexpr double MAKE_UP_MOST = 1.08;

// Shelf corners of the output equaliser, Hz.
constexpr double LOW_SHELF_HZ = 200.0;
constexpr double HIGH_SHELF_HZ = 4000.0;

// Unit clamp of every knob law: a non-finite value counts as the centre.
inline double clamp01(double x)
{
    if (!std::isfinite(x)) return 0.5;
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return x;
}

// Mode parameter (0..5 plain) to a mode index; non-finite counts as 0.
int modeFromParam(double value);
// Mode index as the laws read it: clamped into 0..5.
inline int lawMode(int mode) { return mode < 0 ? 0 : (mode > 5 ? 5 : mode); }

// The decay-time law: mid-band decay time, seconds.
double t60MidSec(int mode, const Setting& s);
// The low-decay law: low-band decay time as a multiple of the mid-band time
// (0.5 .. 2).
double lowRatio(double low);
// The high-decay law: high-band decay time as a multiple of the mid-band time
// (0.08 .. 1).
double hiRatioMode(int mode, const Setting& s);

// The mix law: dry and wet gains from Mix.
struct MixGains {
    double dry;
    double wet;
};
MixGains mixGains(const Setting& s);

// The output law: output gain (linear), -20 dB .. +20 dB.
double outputGain(const Setting& s);

// The mix law's crossover: up to this Mix position the dry signal stays at
// full level, from it on the reverb does.
constexpr double MIX_EQUAL = 0.7;
// The output law's span: Output 0 .. 10 is -OUTPUT_SPAN_DB / 2 .. +OUTPUT_SPAN_DB / 2.
constexpr double OUTPUT_SPAN_DB = 40.0;

// The tone law: the wet-path equaliser. Corners before the 0.45 x sample-rate
// limit.
struct ToneLaw {
    double highPassHz;
    double lowShelfDb;
    double lowPassHz;
    double highShelfDb;
};
ToneLaw toneLaw(const Setting& s);
double highPassHz(double low);
double lowPassHz(double hi);
// Shelf gain of a tone knob above its centre, dB, from the value as stored
// (a NaN gives a NaN): up to half of SHELF_DB_SPAN at the top.
constexpr double SHELF_DB_SPAN = 12.0;
inline double shelfDb(double knob) { return (knob - 0.5) * SHELF_DB_SPAN; }

// The pre-delay law: pre-delay of the wet path, seconds.
double preDelaySec(int mode, const Setting& s);

// The modulation law: delay sweep of the network modes. Oscillator i of 16
// runs at baseHz * modRateSpread(i); depthSec is the sweep amplitude.
struct ModLaw {
    double baseHz;
    double depthSec;
};
ModLaw modLaw(int mode, const Setting& s);
inline double modRateSpread(int i) { return 0.72 + 0.56 * i / 15.0; }
double modulationDepthSec(const Setting& s);  // Hall's depth, from Thing 1
double modulatedRateHz(const Setting& s);     // Modulated's base rate, from Thing 1
double modulatedDepthSec(const Setting& s);   // Modulated's depth, from Thing 2

// The early-reflection level law (Hall and Room), 0 .. 2.
double earlyLevel(int mode, const Setting& s);
// The shimmer level law: octave shimmer level (Sparkle without Hold), 0 .. 0.9.
double sparkleLevel(int mode, const Setting& s);
// Sparkle length: factor on the high-band decay ratio, 0.2 .. 5.
double sparkleLengthFactor(const Setting& s);
// The rattle laws: decay time and level of the spring's rattle.
double rattleDecaySec(const Setting& s);
double rattleLevel(const Setting& s);
// The plate-brightness law: brightness, handed to the plate as stored.
inline double plateBright(const Setting& s) { return s.thing2; }
// The plate's reading of brightness: its input band limit, 2500 .. 20000 Hz,
// before any sample-rate limit. A non-finite value counts as the centre.
double plateInputBandHz(double bright);

// The loop-gain law of every recirculating path: the gain per trip that
// takes a signal going round a loop of tripTime 60 dB down in t60,
// 10^(-3 tripTime / t60). Both times in the same unit (seconds or samples).
double loopGain(double tripTime, double t60);

// The ring law of allpass diffusers: an allpass of delay delaySec and
// coefficient g keeps a share of what it holds on every trip round its own
// delay, and so rings on by itself, 60 dB down only after
// 3 delaySec / -log10|g|. Inside a decay it may ring for at most half the
// decay time, in front of one (feeding it) a fifth, since that ring adds to
// the decay's own: the coefficient (magnitude at most |g|, sign of g) that
// rings for at most ringSec.
constexpr double RING_SHARE_INSIDE = 0.5;
constexpr double RING_SHARE_BEFORE = 0.2;
double ringLimited(double g, double delaySec, double ringSec);

// The tail-length law: how long the output rings on after the input stops,
// in samples at the given rate; infinite while Hold is on. After it at most
// a millionth (-60 dB) of an impulse response's energy is still to come. The
// pre-delay, then the mid-band decay time, lengthened by the low band when
// Low is above its centre, doubled for Sparkle's octaves and lengthened by
// the most the loops' make-up adds (for Spring, the longest of that, its
// highs' ring and the rattle's decay), plus a margin. springRingSec is how
// long the springs' highs ring for the setting, seconds (read for Spring
// only): the spring model's own measure, which the engine passes in.
constexpr double TAIL_MARGIN_SEC = 0.3;
double tailSamples(const Setting& s, double sampleRate, double springRingSec);

}  // namespace qrv
