// Control laws: known values at the ends and the centre of each knob, and the
// handling of out-of-range and non-finite knobs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "reverb.h"
#include "setting.h"
#include "param_ids.h"

namespace {

// Checks the pure functions that turn knob positions into times, levels and frequencies, with no
// engine running. Plain parameter values go through settingOf into a Setting, whose knobs run from
// 0 to 1. The other tests fill a Setting directly, mostly through with(), and hand it to one law
// at a time. Most laws are checked from tables of hand-worked numbers, so a changed constant or
// curve shows up as a named row. The last test instead keeps changing one Setting, so the order of
// its steps matters.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The member pointer lets a table row set the one knob under test. The rest keep Setting's
// defaults, so a law that reads a second knob also depends on those defaults here.
qrv::Setting with(int mode, double qrv::Setting::*field = nullptr, double v = 0.5)
{
    qrv::Setting s;
    s.mode = mode;
    if (field) s.*field = v;
    return s;
}

TEST(Laws, BuilderReadsEachParameterOnceInOrderAndConverts)
{
    // The seven knob values all differ, so two swapped fields would fail. Knobs are divided by 10
    // (7.5 becomes 0.75), while mode and hold are converted without that scaling.
    const double plain[9] = {2.5, 10, 0, 3, 7.5, 2, 1, 9, 0.51};
    std::vector<int> order;
    const qrv::Setting s = qrv::settingOf([&](int i) {
        order.push_back(i);
        return plain[i];
    });
    // Comparing the whole list catches a skipped, repeated or reordered index at once.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.mode, 3);  // halves go away from zero
    EXPECT_DOUBLE_EQ(s.decay, 1.0);
    EXPECT_DOUBLE_EQ(s.mix, 0.0);
    EXPECT_DOUBLE_EQ(s.output, 0.3);
    EXPECT_DOUBLE_EQ(s.low, 0.75);
    EXPECT_DOUBLE_EQ(s.hi, 0.2);
    EXPECT_DOUBLE_EQ(s.thing1, 0.1);
    EXPECT_DOUBLE_EQ(s.thing2, 0.9);
    EXPECT_TRUE(s.hold);
}

TEST(Laws, ModeAndHoldConversions)
{
    // The halves 0.5, 2.5 and 4.5 tell rounding away from zero from rounding to even, which would
    // give 0, 2 and 4. The non-finite rows matter because converting NaN or infinity to int is
    // undefined in C++, so they must be settled before the cast.
    struct Case {
        double mode;
        int expect;
    } cases[] = {{2.5, 3}, {-0.4, 0}, {7, 5},    {2.4, 2}, {4.5, 5},
                 {0.5, 1}, {NaN, 0},  {-INF, 0}, {INF, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(qrv::modeFromParam(c.mode), c.expect);
    }
    auto hold = [](double v) {
        // The threshold is strict: exactly 0.5 is off. NaN is off too, as a comparison with it is
        // false.
        return qrv::settingOf([v](int i) { return i == qrv::PARAM_HOLD ? v : 5.0; }).hold;
    };
    EXPECT_FALSE(hold(0.5));
    EXPECT_TRUE(hold(0.51));
    EXPECT_FALSE(hold(NaN));
}

TEST(Laws, MidDecayTimeSweepsGeometricallyBetweenModeBounds)
{
    // The centre is the geometric mean of the bounds: for mode 0, sqrt(0.6 x 20) = 3.4641. NaN
    // counts as the centre, a decay of 7 stops at 1, and modes 9 and -2 read as 5 and 0.
    struct Case {
        int mode;
        double decay, expect;
    } cases[] = {{0, 0, 0.6},         {0, 0.5, 3.4641016}, {0, 1, 20}, {3, 1, 4}, {5, 0, 1},
                 {1, 0.5, 2.2360680}, {0, NaN, 3.4641016}, {0, 7, 20}, {9, 0, 1}, {-2, 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " decay " << c.decay);
        EXPECT_NEAR(qrv::t60MidSec(c.mode, with(c.mode, &qrv::Setting::decay, c.decay)), c.expect,
                    1e-6);
    }
}

TEST(Laws, LowAndHighDecayRatios)
{
    // The ratio is 0.5 x 4^low, so 0.25 gives 0.7071 and the centre leaves the mid time unchanged.
    struct Case {
        double low, expect;
    } lows[] = {{0, 0.5}, {0.5, 1}, {1, 2}, {NaN, 1}, {-3, 0.5}, {0.25, 0.70710678}};
    for (const Case& c : lows) {
        SCOPED_TRACE(c.low);
        EXPECT_NEAR(qrv::lowRatio(c.low), c.expect, 1e-8);
    }
    // Outside mode 5 the sweep runs geometrically from 0.08 to 1, with sqrt(0.08) = 0.2828 at the
    // centre. In mode 5, thing2 at 0 holds the ratio to 0.2 even with hi at its top.
    struct HiCase {
        int mode;
        double hi, thing2, expect;
    } his[] = {{0, 0, 0.5, 0.08},        {0, 0.5, 0.5, 0.28284271},
               {0, 1, 0.5, 1},           {5, 1, 0, 0.2},
               {5, 0.5, 1, 1},           {0, NaN, 0.5, 0.282842712474619},
               {3, 0.5, 0.0, 0.28284271} /* thing2 shapes Sparkle only */};
    for (const HiCase& c : his) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " hi " << c.hi);
        qrv::Setting s = with(c.mode, &qrv::Setting::hi, c.hi);
        s.thing2 = c.thing2;
        EXPECT_NEAR(qrv::hiRatioMode(c.mode, s), c.expect, 1e-8);
    }
}

TEST(Laws, TailLengthFollowsDecayLowModeAndHold)
{
    // About 3.464 s, so the hall centre row expects (0.02 + 3.741 + 0.3) x 48000, roughly 194939
    // samples. The low band counts when it outlasts the mid band, hence the factor 2 at low 1 and
    // no change at low 0.
    const double hallMid = std::sqrt(0.6 * 20.0);  // Hall's mid decay at Decay 5
    // The loops' make-up may lengthen a band by up to 8 %; after the
    // pre-delay (Hall 20 ms; Room 120 ms x Thing 1 squared, 30 ms at its
    // centre; Plate 250 ms x Thing 1 squared) and with 0.3 s for the build-up.
    struct Case {
        const char* name;
        int mode;
        double decay, low, thing1, rate, expect;
    } cases[] = {
        {"hall centre", 0, 0.5, 0.5, 0.5, 48000, (0.02 + 1.08 * hallMid + 0.3) * 48000},
        {"low above its centre lengthens", 0, 0.5, 1.0, 0.5, 48000,
         (0.02 + 1.08 * 2 * hallMid + 0.3) * 48000},
        {"low below its centre does not shorten", 0, 0.5, 0.0, 0.5, 48000,
         (0.02 + 1.08 * hallMid + 0.3) * 48000},
        {"a non-finite low counts as the centre", 0, 0.5, NaN, 0.5, 48000,
         (0.02 + 1.08 * hallMid + 0.3) * 48000},
        {"room at the bottom", 3, 0.0, 0.0, 0.5, 44100, (0.03 + 1.08 * 0.15 + 0.3) * 44100},
        {"plate after its longest pre-delay", 1, 0.0, 0.5, 1.0, 48000,
         (0.25 + 1.08 * 0.5 + 0.3) * 48000},
        {"thing 1 sets no pre-delay in hall", 0, 0.5, 0.5, 1.0, 48000,
         (0.02 + 1.08 * hallMid + 0.3) * 48000},
        {"sparkle rings twice as long", 5, 0.0, 0.5, 0.5, 96000, (0.02 + 1.08 * 2 + 0.3) * 96000},
        {"a mode beyond sparkle reads as sparkle", 9, 0.0, 0.5, 0.5, 96000,
         (0.02 + 1.08 * 2 + 0.3) * 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrv::Setting s = with(c.mode, &qrv::Setting::decay, c.decay);
        s.low = c.low;
        s.thing1 = c.thing1;
        EXPECT_NEAR(qrv::tailSamples(s, c.rate), c.expect, 1e-6);
        s.hold = true;
        // Compared exactly, because infinity minus infinity is NaN and gives a tolerance nothing
        // to measure.
        EXPECT_EQ(qrv::tailSamples(s, c.rate), INF) << "Hold makes it infinite";
    }
}

TEST(Laws, MixOutputAndTone)
{
    // Wet follows (mix / 0.7) squared up to 0.7 and then stays at 1; dry stays at 1 until there
    // and falls linearly to 0. NaN is taken as 0.5, giving (0.5 / 0.7) squared = 0.5102.
    struct MixCase {
        double mix, wet, dry;
    } mixes[] = {{0, 0, 1},      {0.35, 0.25, 1}, {0.7, 1, 1},
                 {0.85, 1, 0.5}, {1, 1, 0},       {NaN, 0.5102040816326531, 1},
                 {-1, 0, 1}};
    for (const MixCase& c : mixes) {
        SCOPED_TRACE(c.mix);
        const qrv::MixGains g = qrv::mixGains(with(0, &qrv::Setting::mix, c.mix));
        EXPECT_NEAR(g.wet, c.wet, 1e-12);
        EXPECT_NEAR(g.dry, c.dry, 1e-12);
    }
    // The gain is 0.1 x 100^out, which is -20 dB to +20 dB with unity at the centre.
    struct OutCase {
        double out, gain;
    } outs[] = {{0, 0.1}, {0.5, 1}, {1, 10}, {NaN, 1}};
    for (const OutCase& c : outs) {
        SCOPED_TRACE(c.out);
        EXPECT_NEAR(qrv::outputGain(with(0, &qrv::Setting::output, c.out)), c.gain, 1e-12);
    }
    // Each knob works as a filter below its centre and as a shelf above it. At low 0.25 the
    // high-pass is halfway in pitch between 600 and 20 Hz: sqrt(600 x 20) = 109.5445. Infinities
    // give the neutral centre here, unlike the mode conversion, where they go to the end modes.
    struct ToneCase {
        double low, hi, hpHz, lowDb, lpHz, hiDb;
    } tones[] = {{0, 0, 600, 0, 1250, 0},      {0.25, 0.25, 109.5445, 0, 5000, 0},
                 {1, 1, 20, 6, 20000, 6},      {0.5, 0.5, 20, 0, 20000, 0},
                 {NaN, NaN, 20, 0, 20000, 0},  {INF, INF, 20, 0, 20000, 0},
                 {-INF, -INF, 20, 0, 20000, 0}};
    for (const ToneCase& c : tones) {
        SCOPED_TRACE(testing::Message() << c.low << " " << c.hi);
        qrv::Setting s;
        s.low = c.low;
        s.hi = c.hi;
        const qrv::ToneLaw t = qrv::toneLaw(s);
        EXPECT_NEAR(t.highPassHz, c.hpHz, 1e-3);
        EXPECT_NEAR(t.lowShelfDb, c.lowDb, 1e-12);
        EXPECT_NEAR(t.lowPassHz, c.lpHz, 1e-3);
        EXPECT_NEAR(t.highShelfDb, c.hiDb, 1e-12);
    }
}

TEST(Laws, ThingLawsFollowTheMode)
{
    qrv::Setting s;
    s.thing1 = 1;
    EXPECT_DOUBLE_EQ(qrv::preDelaySec(qrv::PLATE, s), 0.25);
    EXPECT_DOUBLE_EQ(qrv::preDelaySec(qrv::SPRING, s), 0.0);
    EXPECT_DOUBLE_EQ(qrv::preDelaySec(qrv::HALL, s), 0.02);
    s.thing1 = 0.5;
    EXPECT_NEAR(qrv::preDelaySec(qrv::ROOM, s), 0.03, 1e-15);

    s.thing1 = 0;
    EXPECT_NEAR(qrv::modLaw(qrv::MODULATED, s).baseHz, 0.1, 1e-12);
    s.thing1 = 1;
    EXPECT_NEAR(qrv::modLaw(qrv::MODULATED, s).baseHz, 6.0, 1e-12);
    // Indexes 0 and 15 lie equally far from 1, by 0.28 either way.
    EXPECT_NEAR(qrv::modRateSpread(15), 1.28, 1e-15);
    EXPECT_NEAR(qrv::modRateSpread(0), 0.72, 1e-15);
    EXPECT_NEAR(qrv::modLaw(qrv::HALL, s).depthSec, 0.0008, 1e-15);
    // The Hall depth drops to a quarter of the 0.0008 above, which is what a square law gives at
    // the centre, 0.5.
    s.thing1 = NaN;
    EXPECT_DOUBLE_EQ(qrv::modLaw(qrv::HALL, s).depthSec, 0.0002);
    s.thing2 = NaN;
    EXPECT_DOUBLE_EQ(qrv::modLaw(qrv::MODULATED, s).depthSec, 0.0014142135623730952);
    EXPECT_DOUBLE_EQ(qrv::rattleLevel(s), 0.21213203435596426);
    EXPECT_DOUBLE_EQ(qrv::earlyLevel(qrv::ROOM, s), 1.0);
    EXPECT_DOUBLE_EQ(qrv::earlyLevel(qrv::PLATE, s), 0.0);
    // Room sweeps its lines a little (0.3 ms) whatever the Things say.
    EXPECT_DOUBLE_EQ(qrv::modLaw(qrv::ROOM, s).depthSec, 0.0003);

    // This replaces the NaN in thing1, but thing2 stays NaN from here to the end of the test.
    s.thing1 = 1;
    EXPECT_DOUBLE_EQ(qrv::sparkleLevel(qrv::SPARKLE, s), 0.9);
    EXPECT_DOUBLE_EQ(qrv::sparkleLevel(qrv::HALL, s), 0.0);
    // Hold silences the sparkle even with thing1 at full. It stays set for the rattle decay checks
    // below.
    s.hold = true;
    EXPECT_DOUBLE_EQ(qrv::sparkleLevel(qrv::SPARKLE, s), 0.0);

    s.thing1 = 0;
    EXPECT_DOUBLE_EQ(qrv::rattleDecaySec(s), 0.25);
    s.thing1 = 1;
    EXPECT_NEAR(qrv::rattleDecaySec(s), 5.0, 1e-12);
    EXPECT_DOUBLE_EQ(qrv::plateInputBandHz(1), 20000.0);
    EXPECT_DOUBLE_EQ(qrv::plateInputBandHz(-4), 2500.0);
}

}  // namespace
