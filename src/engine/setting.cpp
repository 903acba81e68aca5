#include "setting.h"

#include <algorithm>

namespace qrv {

//                               Hall  Plate Spring Room  Mod   Sparkle
const double T60LO[NUM_MODES] = {0.6, 0.5, 0.8, 0.15, 0.6, 1.0};
const double T60HI[NUM_MODES] = {20.0, 10.0, 8.0, 4.0, 20.0, 30.0};
const double XLOW[NUM_MODES] = {300.0, 300.0, 300.0, 400.0, 300.0, 300.0};
const double XHIGH[NUM_MODES] = {5000.0, 3500.0, 3500.0, 5000.0, 5000.0, 4500.0};

int modeFromParam(double value)
{
    // A NaN has no nearest integer; it selects the first mode rather than
    // reaching an undefined float-to-int conversion.
    if (!(value > 0.0)) return 0;
    if (value >= 5.0) return 5;
    return static_cast<int>(std::round(value));  // halves away from zero
}

double t60MidSec(int mode, const Setting& s)
{
    const int m = lawMode(mode);
    // Geometric sweep between the mode's bounds.
    return T60LO[m] * std::pow(T60HI[m] / T60LO[m], clamp01(s.decay));
}

double lowRatio(double low) { return std::pow(2.0, 2.0 * (clamp01(low) - 0.5)); }

double hiRatioMode(int mode, const Setting& s)
{
    double r = 0.08 * std::pow(12.5, clamp01(s.hi));
    if (lawMode(mode) == SPARKLE) r *= sparkleLengthFactor(s);
    // The highs never outlast the mids.
    return std::min(r, 1.0);
}

double sparkleLengthFactor(const Setting& s)
{
    return std::pow(5.0, 2.0 * (clamp01(s.thing2) - 0.5));
}

MixGains mixGains(const Setting& s)
{
    const double x = clamp01(s.mix);
    // Up to 7 the dry stays at full level while the reverb rises with the
    // square of the knob; above it the reverb stays full and the dry falls.
    if (x <= MIX_EQUAL) {
        const double r = x / MIX_EQUAL;
        return {1.0, r * r};
    }
    return {(1.0 - x) / (1.0 - MIX_EQUAL), 1.0};
}

double outputGain(const Setting& s)
{
    return std::pow(10.0, OUTPUT_SPAN_DB / 20.0 * (clamp01(s.output) - 0.5));
}

// The tone law reads low and hi unclamped; a NaN fails every comparison and
// lands on the centre values.
double highPassHz(double low) { return low < 0.5 ? 20.0 * std::pow(30.0, 2.0 * (0.5 - low)) : 20.0; }

double lowPassHz(double hi)
{
    return hi < 0.5 ? 20000.0 * std::pow(0.0625, 2.0 * (0.5 - hi)) : 20000.0;
}

ToneLaw toneLaw(const Setting& s)
{
    // An infinite knob would ask for an infinite shelf gain or corner, which
    // turns the equaliser's output into NaN; it counts as centred, like a NaN.
    const double low = std::isinf(s.low) ? 0.5 : s.low;
    const double hi = std::isinf(s.hi) ? 0.5 : s.hi;
    ToneLaw t;
    t.highPassHz = highPassHz(low);
    t.lowShelfDb = low > 0.5 ? shelfDb(low) : 0.0;
    t.lowPassHz = lowPassHz(hi);
    t.highShelfDb = hi > 0.5 ? shelfDb(hi) : 0.0;
    return t;
}

double preDelaySec(int mode, const Setting& s)
{
    const double t = clamp01(s.thing1);
    switch (lawMode(mode)) {
    case HALL: return 0.02;
    case PLATE: return 0.25 * t * t;
    case SPRING: return 0.0;
    case ROOM: return 0.12 * t * t;
    case MODULATED: return 0.01;
    default: return 0.02;
    }
}

double modulationDepthSec(const Setting& s)
{
    const double t = clamp01(s.thing1);
    return 0.0008 * t * t;
}

double modulatedRateHz(const Setting& s) { return 0.1 * std::pow(60.0, clamp01(s.thing1)); }

double modulatedDepthSec(const Setting& s) { return 0.004 * std::pow(clamp01(s.thing2), 1.5); }

ModLaw modLaw(int mode, const Setting& s)
{
    switch (lawMode(mode)) {
    case HALL: return {0.45, modulationDepthSec(s)};
    case ROOM: return {0.8, 0.0003};
    case MODULATED: return {modulatedRateHz(s), modulatedDepthSec(s)};
    case SPARKLE: return {0.3, 0.0002};
    default: return {0.0, 0.0};
    }
}

double earlyLevel(int mode, const Setting& s)
{
    const int m = lawMode(mode);
    if (m != HALL && m != ROOM) return 0.0;
    return 2.0 * clamp01(s.thing2);
}

double sparkleLevel(int mode, const Setting& s)
{
    if (lawMode(mode) != SPARKLE || s.hold) return 0.0;
    return 0.9 * clamp01(s.thing1);
}

double rattleDecaySec(const Setting& s) { return 0.25 * std::pow(20.0, clamp01(s.thing1)); }

double rattleLevel(const Setting& s) { return 0.6 * std::pow(clamp01(s.thing2), 1.5); }

double plateInputBandHz(double bright) { return 2500.0 * std::pow(8.0, clamp01(bright)); }

double loopGain(double tripTime, double t60) { return std::pow(10.0, -3.0 * tripTime / t60); }

double ringLimited(double g, double delaySec, double ringSec)
{
    const double most = loopGain(delaySec, ringSec);
    return std::copysign(std::min(std::fabs(g), most), g);
}

double tailSamples(const Setting& s, double sampleRate, double springRingSec)
{
    if (s.hold) return INFINITY;
    const int m = lawMode(s.mode);
    double t = t60MidSec(m, s);
    // Below its centre the Low knob does not shorten the estimate.
    t *= std::max(1.0, lowRatio(s.low));
    if (m == SPARKLE) t *= 2.0;
    // Where a decay's high-band filter takes most from the middle band (a
    // dark Hi), the loops' make-up lets the flat bands below it ring up to
    // MAKE_UP_MOST times their time.
    t *= MAKE_UP_MOST;
    // The springs' highs ring on longer than their middle band: the chain's
    // dispersion lengthens their trips round the loop, and the rattle keeps
    // its own decay time.
    if (m == SPRING) t = std::max({t, springRingSec, rattleDecaySec(s)});
    // Everything starts after the pre-delay; the margin covers the build-up
    // through the diffusers.
    return (preDelaySec(m, s) + t + TAIL_MARGIN_SEC) * sampleRate;
}

}  // namespace qrv
