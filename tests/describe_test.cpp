// Setting descriptions: the texts hosts and the editor show for each knob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "describe.h"

namespace {

// Pins the exact wording and rounding of what qrv::describe writes for a setting and a knob index.
// Most checks go through text(), which also compares the returned length with the string, while
// two tests call describe directly with buffers too small for the whole text. A table covers
// modes, knobs and out-of-range indices one knob at a time, and the later tests cover Hold,
// several knobs at full, the edge of the mix suffix, NaN tone knobs and truncation. Tests share no
// mutable state: each starts from a default Setting, whose knobs sit at their centres.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The length check also proves that nothing was cut: describe returns the full length even when
// the buffer is too short, so a text of 200 characters or more would fail here.
std::string text(const qrv::Setting& s, int param)
{
    char buf[200];
    const int n = qrv::describe(s, param, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

// A pointer to member lets one row type set whichever knob it tests; value is ignored when field
// is null.
struct Case {
    const char* name;
    int mode;
    int param;
    double qrv::Setting::*field;  // null: every knob at its centre
    double value;
    const char* expect;
};

// Worked rows: mix 0.35 gives reverb (0.35 / 0.7) squared = 25 %, and mix 0.85 gives dry (1 -
// 0.85) / 0.3 = 50 %. A NaN mix reads as the centre, (0.5 / 0.7) squared = 51 %. LOW and HI name a
// cut below the centre and a shelf gain from the centre up. Plate's pre-delay at the centre is a
// quarter of 250 ms, 62.5, printed as 62. The last rows fix how bad indices resolve: mode 7 to the
// last mode, mode -1 to the first, and params 9 and -1 to thing 2.
const Case CASES[] = {
    {"hall decay", 0, 0, nullptr, 0, "DECAY 3.46 s mid (low 3.46 s, high 0.98 s)"},
    {"plate decay", 1, 0, nullptr, 0, "DECAY 2.24 s mid (low 2.24 s, high 0.63 s)"},
    // The springs' bands as their loops ring at 125 Hz and 4 kHz.
    {"spring decay", 2, 0, nullptr, 0, "DECAY 2.53 s mid (low 2.00 s, high 4.36 s), approx."},
    {"room decay", 3, 0, nullptr, 0, "DECAY 0.77 s mid (low 0.77 s, high 0.22 s)"},
    {"modulated decay", 4, 0, nullptr, 0, "DECAY 3.46 s mid (low 3.46 s, high 0.98 s)"},
    {"sparkle decay", 5, 0, nullptr, 0, "DECAY 5.48 s mid (low 5.48 s, high 1.55 s)"},
    {"mix 0", 2, 1, &qrv::Setting::mix, 0, "MIX dry 100 %, reverb 0 %"},
    {"mix 0.35", 0, 1, &qrv::Setting::mix, 0.35, "MIX dry 100 %, reverb 25 %"},
    {"mix 0.7", 1, 1, &qrv::Setting::mix, 0.7, "MIX dry 100 %, reverb 100 % (equal)"},
    {"mix 0.702", 0, 1, &qrv::Setting::mix, 0.702, "MIX dry 99 %, reverb 100 % (equal)"},
    {"mix 0.85", 0, 1, &qrv::Setting::mix, 0.85, "MIX dry 50 %, reverb 100 %"},
    {"mix 1", 0, 1, &qrv::Setting::mix, 1, "MIX dry 0 %, reverb 100 %"},
    {"mix NaN", 0, 1, &qrv::Setting::mix, NaN, "MIX dry 100 %, reverb 51 %"},
    {"output 0", 0, 2, &qrv::Setting::output, 0, "OUTPUT -20.0 dB"},
    {"output centre", 0, 2, &qrv::Setting::output, 0.5, "OUTPUT +0.0 dB"},
    {"output 1", 0, 2, &qrv::Setting::output, 1, "OUTPUT +20.0 dB"},
    {"low 0", 0, 3, &qrv::Setting::low, 0, "LOW low cut 600 Hz, low decay x0.50"},
    {"low 0.25", 4, 3, &qrv::Setting::low, 0.25, "LOW low cut 110 Hz, low decay x0.71"},
    {"low centre", 0, 3, &qrv::Setting::low, 0.5, "LOW +0.0 dB at 200 Hz, low decay x1.00"},
    {"low 1", 0, 3, &qrv::Setting::low, 1, "LOW +6.0 dB at 200 Hz, low decay x2.00"},
    {"hi 0", 0, 4, &qrv::Setting::hi, 0, "HI high cut 1.2 kHz, high decay x0.08"},
    {"hi 0.25", 0, 4, &qrv::Setting::hi, 0.25, "HI high cut 5.0 kHz, high decay x0.15"},
    {"hi centre", 0, 4, &qrv::Setting::hi, 0.5, "HI +0.0 dB at 4 kHz, high decay x0.28"},
    {"hi 1", 0, 4, &qrv::Setting::hi, 1, "HI +6.0 dB at 4 kHz, high decay x1.00"},
    {"hall thing1", 0, 5, nullptr, 0, "MODULATION 0.20 ms"},
    {"hall thing1 max", 0, 5, &qrv::Setting::thing1, 1, "MODULATION 0.80 ms"},
    {"plate thing1", 1, 5, nullptr, 0, "PRE-DELAY 62 ms"},
    {"plate thing1 max", 1, 5, &qrv::Setting::thing1, 1, "PRE-DELAY 250 ms"},
    {"spring thing1", 2, 5, nullptr, 0, "RATTLE DECAY 1.12 s"},
    {"spring thing1 max", 2, 5, &qrv::Setting::thing1, 1, "RATTLE DECAY 5.00 s"},
    {"room thing1", 3, 5, nullptr, 0, "PRE-DELAY 30 ms"},
    {"modulated thing1", 4, 5, nullptr, 0, "MOD RATE 0.77 Hz"},
    {"modulated thing1 max", 4, 5, &qrv::Setting::thing1, 1, "MOD RATE 6.00 Hz"},
    {"sparkle thing1", 5, 5, nullptr, 0, "SPARKLE LEVEL 50 %"},
    {"hall thing2", 0, 6, nullptr, 0, "EARLY REFLECTIONS x1.00"},
    {"room thing2", 3, 6, nullptr, 0, "EARLY REFLECTIONS x1.00"},
    {"plate thing2", 1, 6, nullptr, 0, "BRIGHT EARLY DECAY: input band 7.1 kHz"},
    {"plate thing2 min", 1, 6, &qrv::Setting::thing2, 0, "BRIGHT EARLY DECAY: input band 2.5 kHz"},
    {"spring thing2", 2, 6, nullptr, 0, "RATTLE LEVEL 21 %"},
    {"modulated thing2", 4, 6, nullptr, 0, "MOD DEPTH 1.41 ms"},
    {"sparkle thing2", 5, 6, nullptr, 0, "SPARKLE LENGTH x1.00 (octaves decay)"},
    {"sparkle thing2 min", 5, 6, &qrv::Setting::thing2, 0, "SPARKLE LENGTH x0.20 (octaves decay)"},
    {"mode 7 is sparkle", 7, 6, nullptr, 0, "SPARKLE LENGTH x1.00 (octaves decay)"},
    {"mode -1 is hall", -1, 5, nullptr, 0, "MODULATION 0.20 ms"},
    {"param 9 is thing 2", 4, 9, nullptr, 0, "MOD DEPTH 1.41 ms"},
    {"param -1 is thing 2", 4, -1, nullptr, 0, "MOD DEPTH 1.41 ms"},
};

TEST(Describe, TextsForEachModeAndKnob)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        qrv::Setting s;
        s.mode = c.mode;
        // Applying a null member pointer is undefined, so the test must come first.
        if (c.field) s.*c.field = c.value;
        EXPECT_EQ(text(s, c.param), c.expect);
    }
}

// With Hold on the Decay text says so first, in one form for every mode, and
// keeps the times the tail decays in once let go. Spring's loops, which Hold
// voices to ring for ever, included.
TEST(Describe, HeldDecaySaysHeldInEveryModeAndKeepsTheUnheldTimes)
{
    // Indexed by mode. A new mode needs its row here, since a missing one would be a null pointer
    // that the string comparison below can't take.
    const char* const held[qrv::NUM_MODES] = {
        "DECAY held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)",
        "DECAY held, infinite (un-held 2.24 s mid, low 2.24 s, high 0.63 s)",
        "DECAY held, infinite (un-held 2.53 s mid, low 2.00 s, high 4.36 s, approx.)",
        "DECAY held, infinite (un-held 0.77 s mid, low 0.77 s, high 0.22 s)",
        "DECAY held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)",
        "DECAY held, infinite (un-held 5.48 s mid, low 5.48 s, high 1.55 s)",
    };
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        SCOPED_TRACE(mode);
        qrv::Setting s;
        s.mode = mode;
        s.hold = true;
        EXPECT_EQ(text(s, 0), held[mode]);
        const qrv::DecayTimes t = qrv::decayTimes(s);
        // Two infinities would compare equal further down, so finiteness needs its own check.
        EXPECT_TRUE(std::isfinite(t.low) && std::isfinite(t.mid) && std::isfinite(t.high));
        s.hold = false;
        const qrv::DecayTimes let = qrv::decayTimes(s);
        // Exact equality is meant: Hold must not alter these times even by rounding.
        EXPECT_EQ(t.low, let.low);
        EXPECT_EQ(t.mid, let.mid);
        EXPECT_EQ(t.high, let.high);
    }
    // Cut short, the text still says that the tail is held.
    qrv::Setting s;
    s.mode = qrv::SPRING;
    s.hold = true;
    // Exactly the 20 characters of the held phrase plus the terminator.
    char buf[21];
    qrv::describe(s, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "DECAY held, infinite");
}

TEST(Describe, FullSettingOfHallAtTheTop)
{
    qrv::Setting s;
    // LOW at full doubles the mid time, 20 to 40 s, and HI at full has ratio 1, so high equals
    // mid.
    s.decay = s.low = s.hi = 1;
    EXPECT_EQ(text(s, 0), "DECAY 20.00 s mid (low 40.00 s, high 20.00 s)");
}

TEST(Describe, MixEndsCarryNoEqualSuffix)
{
    qrv::Setting s;
    // Both values print dry 98 % (0.2951 / 0.3 = 98.4 %, 0.294 / 0.3 = 98.0 %), so the suffix
    // follows the knob's distance from 0.7 and not the rounded percentages.
    s.mix = 0.7049;
    EXPECT_EQ(text(s, 1), "MIX dry 98 %, reverb 100 % (equal)");
    s.mix = 0.706;
    EXPECT_EQ(text(s, 1), "MIX dry 98 %, reverb 100 %");
}

TEST(Describe, NonFiniteToneKnobPrintsTheValueButTheCentreRatio)
{
    qrv::Setting s;
    // The gain shows the NaN as it is, while the decay ratio falls back to the centre's, x1.00
    // here and x0.28 for HI.
    s.low = NaN;
    EXPECT_EQ(text(s, 3), "LOW +nan dB at 200 Hz, low decay x1.00");
    s.hi = NaN;
    EXPECT_EQ(text(s, 4), "HI +nan dB at 4 kHz, high decay x0.28");
}

TEST(Describe, ShortBufferIsCutAndTerminatedButReportsFullLength)
{
    qrv::Setting s;
    char buf[10];
    // Filled with a non-zero byte so that the terminator found at index 9 must have been written
    // by describe.
    std::memset(buf, 'Z', sizeof buf);
    const int n = qrv::describe(s, 2, buf, sizeof buf);
    // The return value is the uncut length, 14, though only 9 characters fit beside the
    // terminator.
    EXPECT_EQ(n, static_cast<int>(std::strlen("OUTPUT +0.0 dB")));
    EXPECT_STREQ(buf, "OUTPUT +0");
}

}  // namespace
