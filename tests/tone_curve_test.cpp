// The tone curve: the decay energy per frequency with the wet equaliser,
// relative to 1 kHz, as the editor's tone graph plots it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tone_curve.h"

namespace {

using qrv::Setting;

constexpr double R48 = 48000.0;

std::vector<double> curve(const Setting& s, double rate, const std::vector<double>& hz)
{
    std::vector<double> out(hz.size(), 12345.0);
    qrv::toneCurve(s, rate, hz.data(), int(hz.size()), out.data());
    return out;
}

std::vector<double> gridCurve(const Setting& s, double rate = R48)
{
    return curve(s, rate,
                 std::vector<double>(qrv::toneGridHz(), qrv::toneGridHz() + qrv::TONE_POINTS));
}

Setting centred(int mode)
{
    Setting s;
    s.mode = mode;
    return s;
}

}  // namespace

TEST(ToneCurve, TheGridRunsFrom20HzTo20kHzInEqualLogSteps)
{
    const double* g = qrv::toneGridHz();
    EXPECT_NEAR(g[0], 20.0, 1e-12);
    EXPECT_NEAR(g[qrv::TONE_POINTS - 1], 20000.0, 1e-9);
    EXPECT_NEAR(g[53], 200.0, 1e-9);
    EXPECT_NEAR(g[106], 2000.0, 1e-9);
    const double ratio = std::pow(1000.0, 1.0 / 159.0);
    for (int i = 1; i < qrv::TONE_POINTS; ++i) EXPECT_NEAR(g[i] / g[i - 1], ratio, 1e-12);
}

// Known levels at 48 kHz with every knob centred. The published values are
// given to two decimals, hence the 0.01 dB tolerance.
TEST(ToneCurve, CentredHallAndSpringMatchTheirKnownLevels)
{
    struct Case {
        const char* name;
        int mode;
        double hz, expectDb, tolDb;
    } cases[] = {
        {"Hall 20 Hz", qrv::HALL, 20, -2.85, 0.01},
        {"Hall 200 Hz", qrv::HALL, 200, 0.18, 0.01},
        {"Hall 2 kHz", qrv::HALL, 2000, -0.60, 0.01},
        {"Hall 20 kHz", qrv::HALL, 20000, -7.02, 0.01},
        {"Spring 20 Hz", qrv::SPRING, 20, -27.0, 0.05},
        {"Spring 20 kHz", qrv::SPRING, 20000, -33.5, 0.05},
        {"Hall 1 kHz", qrv::HALL, 1000, 0.0, 1e-12},
        {"Spring 1 kHz", qrv::SPRING, 1000, 0.0, 1e-12},
        {"Plate 1 kHz", qrv::PLATE, 1000, 0.0, 1e-12},
        {"Sparkle 1 kHz", qrv::SPARKLE, 1000, 0.0, 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(curve(centred(c.mode), R48, {c.hz})[0], c.expectDb, c.tolDb);
    }
}

TEST(ToneCurve, FrequenciesThatAreNotPositiveGiveMinus600)
{
    const std::vector<double> hz = {0.0, -5.0, std::nan(""), INFINITY, -INFINITY, 1000.0, 1e-3};
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        SCOPED_TRACE(mode);
        const std::vector<double> out = curve(centred(mode), R48, hz);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], -600.0) << hz[i];
        EXPECT_EQ(out[5], 0.0);
        EXPECT_TRUE(std::isfinite(out[6])) << "a tiny positive frequency is a valid one";
    }
    // No frequency is valid at a rate that is not one.
    for (double rate : {0.0, -48000.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(curve(centred(qrv::HALL), rate, {1000.0, 200.0}),
                  (std::vector<double>{-600.0, -600.0}));
    }
}

TEST(ToneCurve, AbovePoint49TimesTheRateTheCurveIsFlat)
{
    // At 32 kHz the top lies at 15680 Hz: every grid point above it carries
    // the value there, and the points below do not all share it.
    Setting s = centred(qrv::ROOM);
    s.hi = 0.8;  // a high shelf that still rises towards the top
    const std::vector<double> grid = gridCurve(s, 32000.0);
    const double atTop = curve(s, 32000.0, {15680.0})[0];
    int above = 0;
    for (int i = 0; i < qrv::TONE_POINTS; ++i) {
        if (qrv::toneGridHz()[i] > 15680.0) {
            EXPECT_EQ(grid[i], atTop) << qrv::toneGridHz()[i];
            ++above;
        }
    }
    EXPECT_EQ(above, 6);  // 16.0k .. 20k
    EXPECT_GT(std::fabs(curve(s, 32000.0, {12000.0})[0] - atTop), 0.01);
}

TEST(ToneCurve, HoldMixOutputAndThing1NeverChangeTheCurve)
{
    struct Knob {
        const char* name;
        void (*set)(Setting&);
    } knobs[] = {
        {"Hold", [](Setting& s) { s.hold = true; }},
        {"Mix 0", [](Setting& s) { s.mix = 0.0; }},
        {"Mix 1", [](Setting& s) { s.mix = 1.0; }},
        {"Output 0", [](Setting& s) { s.output = 0.0; }},
        {"Output 1", [](Setting& s) { s.output = 1.0; }},
        {"Thing 1 at 0", [](Setting& s) { s.thing1 = 0.0; }},
        {"Thing 1 at 1", [](Setting& s) { s.thing1 = 1.0; }},
    };
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        Setting base = centred(mode);
        base.decay = 0.7;
        base.low = 0.3;
        base.hi = 0.65;
        const std::vector<double> want = gridCurve(base);
        for (const Knob& k : knobs) {
            SCOPED_TRACE(std::string(k.name) + " in mode " + std::to_string(mode));
            Setting s = base;
            k.set(s);
            EXPECT_EQ(gridCurve(s), want);
        }
    }
}

TEST(ToneCurve, Thing2ChangesTheCurveInSparkleModeOnly)
{
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        SCOPED_TRACE(mode);
        Setting s = centred(mode);
        const std::vector<double> before = gridCurve(s);
        s.thing2 = 0.0;
        const std::vector<double> after = gridCurve(s);
        if (mode == qrv::SPARKLE) {
            // Sparkle length 0 cuts the high-band decay ratio to a fifth,
            // which reshapes the whole upper half of the spectrum.
            double most = 0.0;
            for (size_t i = 0; i < after.size(); ++i)
                most = std::max(most, std::fabs(after[i] - before[i]));
            EXPECT_GT(most, 1.0);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST(ToneCurve, SpringShowsItsRingButIgnoresTheThings)
{
    const std::vector<double> want = gridCurve(centred(qrv::SPRING));
    for (double v : {0.0, 1.0}) {
        Setting s = centred(qrv::SPRING);
        s.thing1 = v;
        s.thing2 = v;
        EXPECT_EQ(gridCurve(s), want) << v;
    }
    // The input band alone (a 120 Hz high-pass and a 4200 Hz low-pass, in
    // power), relative to 1 kHz.
    const auto band = [](double hz) {
        const double b = hz / 120.0, r = hz / 4200.0;
        return 10.0 * std::log10(b * b / (1.0 + b * b) / (1.0 + r * r * r * r));
    };
    // The chain's dispersion lengthens the trips near 4 kHz, so the springs
    // ring longest there: the curve stands well above the input band, and
    // the more so the longer the decay (the low loop's losses weigh less).
    const auto lift4k = [&](double decay) {
        Setting s = centred(qrv::SPRING);
        s.decay = decay;
        return curve(s, R48, {4000.0})[0] - (band(4000.0) - band(1000.0));
    };
    EXPECT_GT(lift4k(0.0), 1.5);
    EXPECT_GT(lift4k(1.0), lift4k(0.0) + 0.3);
    // The low band dies a little early through the loop's high-pass: below
    // the input band.
    EXPECT_LT(curve(centred(qrv::SPRING), R48, {125.0})[0], band(125.0) - band(1000.0) - 0.3);
}

TEST(ToneCurve, DecayAndTheToneKnobsShapeTheNetworkCurves)
{
    // Longer decays pile up more energy where the loop loses least: with the
    // highs decaying faster than the mids, the gap between 1 kHz and 20 kHz
    // grows with Decay.
    Setting s = centred(qrv::HALL);
    s.decay = 0.0;
    const double shortTop = gridCurve(s).back();
    s.decay = 1.0;
    const double longTop = gridCurve(s).back();
    EXPECT_LT(longTop, shortTop - 3.0);

    // LOW at 0: a 600 Hz high-pass in the equaliser (about 59 dB down at
    // 20 Hz for its second-order slope) and a low band that decays twice as
    // fast.
    Setting low0 = centred(qrv::HALL);
    low0.low = 0.0;
    EXPECT_LT(gridCurve(low0).front(), gridCurve(centred(qrv::HALL)).front() - 55.0);
}

TEST(ToneCurve, AModeOutsideTheRangeIsClamped)
{
    Setting s7 = centred(7), sm1 = centred(-1);
    EXPECT_EQ(gridCurve(s7), gridCurve(centred(qrv::SPARKLE)));
    EXPECT_EQ(gridCurve(sm1), gridCurve(centred(qrv::HALL)));
}

TEST(ToneCurve, AVeryLongHoldFreeDecayStaysFinite)
{
    // Sparkle at its longest decay with the highs as long as the mids: the
    // loop gain comes close to 1, and the energy is clamped, not infinite.
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        SCOPED_TRACE(mode);
        Setting s = centred(mode);
        s.decay = 1.0;
        s.low = 1.0;
        s.hi = 1.0;
        s.thing2 = 1.0;
        for (double d : gridCurve(s, 8000.0)) EXPECT_TRUE(std::isfinite(d));
        for (double d : gridCurve(s, 192000.0)) EXPECT_TRUE(std::isfinite(d));
    }
}
