/*
 * Turns a setting into short texts in physical units and holds the per-mode label tables. The
 * numbers come from the same law functions for each text: decayTimes gathers the three decay
 * times, heldDecay words them for a held tail, and describe picks a text by knob number, then by
 * mode for the two Thing knobs. Nothing is stored between calls; results go to the caller's buffer
 * through snprintf.
 */
#include "describe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "spring.h"

namespace qrv {

// The three tables share one mode order, so a new mode needs its entry at the same place in each;
// a missing last entry would be a null pointer.
const char* const MODE_NAME[NUM_MODES] = {"Hall", "Plate", "Spring", "Room", "Modulated", "Sparkle"};
const char* const THING1[NUM_MODES] = {"Modulation", "Pre-delay", "Rattle decay",
                                       "Pre-delay",  "Mod rate",  "Sparkle level"};
const char* const THING2[NUM_MODES] = {"Early reflections", "Bright early decay", "Rattle level",
                                       "Early reflections", "Mod depth",          "Sparkle length"};

namespace {

// The rate the texts describe the Spring mode's loops at.
constexpr double TEXT_RATE = 48000.0;
// Where the Spring mode's low band is described, Hz.
constexpr double LOW_BAND_HZ = 125.0;

}  // namespace

DecayTimes decayTimes(const Setting& s)
{
    const int m = lawMode(s.mode);
    const double t = t60MidSec(m, s);
    // The low and high times are ratios of the mid time: 2.00 s with ratios 1.5 and 0.5 gives
    // 3.00, 2.00 and 1.00 s.
    if (m != SPRING) return {t * lowRatio(s.low), t, t * hiRatioMode(m, s)};
    // The springs' low band dies a little early through the loop's
    // high-pass, and their highs ring on, the chain's dispersion lengthening
    // each trip near 4 kHz. Their loops as voiced without Hold, which would
    // make them ring for ever.
    const springrev::Params p;
    Setting let = s;
    let.hold = false;
    // Only the outer two times are taken from the loops; the mid one stays the law's own value.
    return {springrev::ringSec(p, let, TEXT_RATE, LOW_BAND_HZ), t,
            springrev::ringSec(p, let, TEXT_RATE, HIGH_SHELF_HZ)};
}

int heldDecay(const Setting& s, char* buf, int len)
{
    const DecayTimes t = decayTimes(s);
    // A negative len would turn into a huge size_t, so it becomes 0, at which snprintf writes
    // nothing but still returns the full length.
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    return std::snprintf(buf, n, "held, infinite (un-held %.2f s mid, low %.2f s, high %.2f s%s)",
                         t.mid, t.low, t.high, lawMode(s.mode) == SPRING ? ", approx." : "");
}

int describe(const Setting& s, int param, char* buf, int len)
{
    const int m = lawMode(s.mode);
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    switch (param) {
    case knobNumber(PARAM_DECAY): {
        if (s.hold) {
            // The held text is built apart so that the final snprintf counts label and text
            // together, even when buf is too short.
            char held[HELD_DECAY_BYTES];
            heldDecay(s, held, sizeof held);
            return std::snprintf(buf, n, "DECAY %s", held);
        }
        const DecayTimes t = decayTimes(s);
        return std::snprintf(buf, n, "DECAY %.2f s mid (low %.2f s, high %.2f s)%s", t.mid, t.low,
                             t.high, m == SPRING ? ", approx." : "");
    }
    case knobNumber(PARAM_MIX): {
        const MixGains g = mixGains(s);
        // The crossover where dry and reverb are both at full level.
        const bool equal = s.mix > 0.0 && s.mix < 1.0 && std::abs(s.mix - MIX_EQUAL) < 0.005;
        return std::snprintf(buf, n, "MIX dry %.0f %%, reverb %.0f %%%s", 100.0 * g.dry,
                             100.0 * g.wet, equal ? " (equal)" : "");
    }
    case knobNumber(PARAM_OUTPUT):
        // Gain to decibels: 1.0 prints +0.0 dB and 0.5 prints -6.0 dB.
        return std::snprintf(buf, n, "OUTPUT %+.1f dB", 20.0 * std::log10(outputGain(s)));
    case knobNumber(PARAM_LOW):
        // Below the middle the knob is worded as a cut, from exactly 0.5 upwards as a shelf gain;
        // HI splits the same way.
        if (s.low < 0.5)
            return std::snprintf(buf, n, "LOW low cut %.0f Hz, low decay x%.2f", highPassHz(s.low),
                                 lowRatio(s.low));
        return std::snprintf(buf, n, "LOW %+.1f dB at %.0f Hz, low decay x%.2f", shelfDb(s.low),
                             LOW_SHELF_HZ, lowRatio(s.low));
    case knobNumber(PARAM_HI):
        if (s.hi < 0.5)
            return std::snprintf(buf, n, "HI high cut %.1f kHz, high decay x%.2f",
                                 lowPassHz(s.hi) / 1000.0, hiRatioMode(m, s));
        return std::snprintf(buf, n, "HI %+.1f dB at %.0f kHz, high decay x%.2f", shelfDb(s.hi),
                             HIGH_SHELF_HZ / 1000.0, hiRatioMode(m, s));
    case knobNumber(PARAM_THING1): {
        const double t = clamp01(s.thing1);
        switch (m) {
        case HALL: return std::snprintf(buf, n, "MODULATION %.2f ms", 1000.0 * modulationDepthSec(s));
        case PLATE: return std::snprintf(buf, n, "PRE-DELAY %.0f ms", 1000.0 * preDelaySec(m, s));
        case SPRING: return std::snprintf(buf, n, "RATTLE DECAY %.2f s", rattleDecaySec(s));
        case ROOM: return std::snprintf(buf, n, "PRE-DELAY %.0f ms", 1000.0 * preDelaySec(m, s));
        case MODULATED: return std::snprintf(buf, n, "MOD RATE %.2f Hz", modulatedRateHz(s));
        default: return std::snprintf(buf, n, "SPARKLE LEVEL %.0f %%", 100.0 * t);
        }
    }
    // Every inner switch has a default that returns, so no path leaves describe without a text.
    default: {
        switch (m) {
        case HALL:
        case ROOM: return std::snprintf(buf, n, "EARLY REFLECTIONS x%.2f", earlyLevel(m, s));
        case PLATE:
            // The printed band stops at 20 kHz: 24000 Hz would read 20.0 kHz.
            return std::snprintf(buf, n, "BRIGHT EARLY DECAY: input band %.1f kHz",
                                 std::min(20.0, plateInputBandHz(s.thing2) / 1000.0));
        case SPRING: return std::snprintf(buf, n, "RATTLE LEVEL %.0f %%", 100.0 * rattleLevel(s));
        case MODULATED:
            return std::snprintf(buf, n, "MOD DEPTH %.2f ms", 1000.0 * modulatedDepthSec(s));
        default:
            return std::snprintf(buf, n, "SPARKLE LENGTH x%.2f (octaves decay)",
                                 sparkleLengthFactor(s));
        }
    }
    }
}

}  // namespace qrv
