// The delay line and its companions: sizing, the write rule, integer and
// interpolated reads, the allpass, the oscillator and the shelving section.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "delay.h"
#include "lcg.h"

namespace {

using qrv::Allpass;
using qrv::Lfo;
using qrv::Line;
using qrv::Shelf;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Line, InitPicksTheSmallestPowerOfTwoHoldingTheDelayPlusEight)
{
    struct Case {
        const char* name;
        double maxDelay;
        size_t size;
    };
    const Case cases[] = {
        {"zero", 0.0, 16},
        {"8.5 truncates to 16", 8.5, 16},
        {"9 needs 17", 9.0, 32},
        {"24.9 truncates to 32", 24.9, 32},
        {"25 needs 33", 25.0, 64},
        {"1000 needs 1008", 1000.0, 1024},
        {"1016 fits exactly", 1016.0, 1024},
        // Callers never ask for these; they must not wrap round to a huge size.
        {"negative", -100.0, 16},
        {"NaN", NaN, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        l.init(c.maxDelay);
        EXPECT_EQ(l.buf.size(), c.size);
        EXPECT_EQ(l.mask, c.size - 1);
        EXPECT_EQ(l.pos, 0u);
    }
}

TEST(Line, ReinitToAnotherSizeLeavesExactlyThatSizeSilent)
{
    Line l;
    l.init(1000);
    for (int i = 0; i < 700; ++i) l.write(i + 1.0);
    l.init(20);
    EXPECT_EQ(l.buf.size(), 32u);
    EXPECT_EQ(l.mask, 31u);
    EXPECT_EQ(l.pos, 0u);
    for (float v : l.buf) EXPECT_EQ(v, 0.0f);

    for (int i = 0; i < 13; ++i) l.write(i + 1.0);
    l.init(3000);
    EXPECT_EQ(l.buf.size(), 4096u);
    EXPECT_EQ(l.pos, 0u);
    for (float v : l.buf) ASSERT_EQ(v, 0.0f);
}

TEST(Line, WriteRuleKeepsTinyAndNonFiniteValuesOut)
{
    struct Case {
        const char* name;
        double in;
        float stored;
    };
    const Case cases[] = {
        {"1e-16 is dropped", 1e-16, 0.0f},
        {"-1e-15 is dropped (the bound itself)", -1e-15, 0.0f},
        {"a double denormal is dropped", 1e-310, 0.0f},
        {"NaN is stored as 0", NaN, 0.0f},
        {"+inf is stored as 0", INF, 0.0f},
        {"-inf is stored as 0", -INF, 0.0f},
        {"beyond single range is stored as 0", 1e39, 0.0f},
        {"2e-15 is kept, rounded", 2e-15, static_cast<float>(2e-15)},
        {"-2e-15 is kept, rounded", -2e-15, static_cast<float>(-2e-15)},
        {"0.1 is rounded to single", 0.1, 0.1f},
        {"largest single is kept", std::numeric_limits<float>::max(),
         std::numeric_limits<float>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        l.init(0);
        l.write(123.0);  // something to overwrite: the rule must store, not skip
        l.pos = 0;
        l.write(c.in);
        EXPECT_EQ(l.buf[0], c.stored);
        EXPECT_EQ(l.pos, 1u);
        EXPECT_EQ(l.read(1), static_cast<double>(c.stored));
    }
}

TEST(Line, ReadsWrapAcrossTheEndOfTheBuffer)
{
    Line l;
    l.init(8);  // 16 samples
    for (int i = 1; i <= 16; ++i) l.write(i);
    ASSERT_EQ(l.pos, 0u);
    EXPECT_EQ(l.read(1), 16.0);  // the last element of buf
    EXPECT_EQ(l.read(16), 1.0);
    for (int i = 17; i <= 20; ++i) l.write(i);
    // The newest four sit at the start of buf, the older ones at its end.
    for (uint32_t d = 1; d <= 16; ++d) EXPECT_EQ(l.read(d), 21.0 - d) << "d=" << d;
}

TEST(Line, FractionalReadAtAnIntegerDelayIsTheIntegerRead)
{
    Line l;
    l.init(60);  // 128 samples
    uint32_t x = 7;
    for (int i = 0; i < 300; ++i) {  // wraps twice
        l.write(qrv::drawSigned(x));
    }
    EXPECT_EQ(l.readF(1.0), l.buf[(l.pos - 1) & l.mask]);  // the newest sample
    for (uint32_t k = 1; k <= 120; ++k) EXPECT_EQ(l.readF(k), l.read(k)) << "k=" << k;
}

TEST(Line, FractionalReadIsExactOnACubic)
{
    // Cubic values at integer times are exact integers below 2^24, so the
    // stored samples are exact and third-order Lagrange must reproduce the
    // cubic between them up to double rounding.
    const auto p = [](double t) { return t * t * t - 30.0 * t * t + 7.0 * t - 5.0; };
    Line l;
    l.init(56);               // 64 samples
    const int written = 200;  // the reads below straddle the buffer's end
    for (int t = 0; t < written; ++t) l.write(p(t));
    ASSERT_EQ(l.pos, static_cast<uint32_t>(written) & l.mask);
    // Down to a delay of 1: below 2 the cubic through delays 1 .. 4 is used.
    for (double d = 1.0; d <= 60.0; d += 0.125) {
        // Before the next write, delay d reads time written - d.
        const double want = p(written - d);
        EXPECT_NEAR(l.readF(d), want, 1e-9 * std::fabs(want) + 1e-9) << "d=" << d;
    }

    // A ramp: half-sample delays land on the midpoints.
    Line r;
    r.init(10);
    for (int t = 0; t < 40; ++t) r.write(3.0 * t);
    for (int k = 1; k < 20; ++k) EXPECT_DOUBLE_EQ(r.readF(k + 0.5), 3.0 * (40 - k) - 1.5);
}

TEST(Line, ClearSilencesAndRewindsButKeepsTheSize)
{
    Line l;
    l.init(100);
    for (int i = 0; i < 77; ++i) l.write(0.5);
    l.clear();
    EXPECT_EQ(l.buf.size(), 128u);
    EXPECT_EQ(l.mask, 127u);
    EXPECT_EQ(l.pos, 0u);
    for (float v : l.buf) EXPECT_EQ(v, 0.0f);
}

// A windowed line written sample by sample (write) and one written four at
// a time (store4) hold what a plain line holds, and every window, wherever
// it lies across the end of the buffer, is four consecutive reads.
TEST(WindowLine, WindowsAndFourSampleStoresMatchSingleSamples)
{
    struct Case {
        const char* name;
        double maxDelay;
        int lead;  // samples written one at a time before the groups of four
    };
    const Case cases[] = {
        {"16 slots, from the start", 8, 0},
        {"16 slots, a group ends on the last slot", 8, 12},
        {"16 slots, a group wraps after one", 8, 13},
        {"16 slots, a group wraps after three", 8, 15},
        {"16 slots, groups inside the guarded start", 8, 3 * 16 + 5},
        {"32 slots, odd lead", 20, 37},
        {"1024 slots, across the end", 1000, 1022},
        {"1024 slots, in the middle", 1000, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line ref;
        qrv::WindowLine one, four;
        ref.init(c.maxDelay);
        one.init(c.maxDelay);
        four.init(c.maxDelay);
        ASSERT_EQ(one.size(), ref.size());
        ASSERT_EQ(ref.buf.size(), ref.size());  // a plain line has no guard
        const uint32_t size = ref.size();
        uint32_t x = 99, w = 0;
        for (int t = 0; t < c.lead; ++t, ++w) {
            const double v = qrv::drawSigned(x);
            ref.write(v);
            one.write(v);
            four.storeAt(w, qrv::storedSamples(v));
        }
        for (int g = 0; g < 3; ++g, w += qrv::WINDOW) {
            float f[qrv::WINDOW];
            for (float& v4 : f) {
                const double v = qrv::drawSigned(x);
                ref.write(v);
                one.write(v);
                v4 = qrv::storedSamples(v);
            }
            four.store4(w, f);
        }
        ASSERT_EQ(ref.pos, w & ref.mask);
        for (uint32_t d = 1; d <= size; ++d) {
            ASSERT_EQ(one.read(d), ref.read(d)) << "d=" << d;
            ASSERT_EQ(four.readAt(w, d), ref.read(d)) << "d=" << d;
        }
        // The window at slot(w - d), up to WINDOW slots on, read against
        // four single reads, for every slot of the buffer.
        for (uint32_t d = 2 * qrv::WINDOW; d < size + 2 * qrv::WINDOW; ++d)
            for (uint32_t k = 0; k <= qrv::WINDOW; ++k)
                for (uint32_t j = 0; j < qrv::WINDOW; ++j) {
                    const double want = ref.read(d - k - j);
                    ASSERT_EQ(one.window(one.slot(w - d) + k)[j], want) << d << " " << k << " " << j;
                    ASSERT_EQ(four.window(four.slot(w - d) + k)[j], want)
                        << d << " " << k << " " << j;
                }
    }
}

// A bank written one step at a time and one written four steps at a time
// hold the same samples on lines of different sizes, and a window found
// through the bank's slots is four consecutive reads of its line.
TEST(LineBank, FourStepStoresMatchSingleStepsOnEveryLine)
{
    constexpr int LINES = 4;
    const double reach[LINES] = {8, 20, 61, 1000};  // 16, 32, 128 and 1024 slots
    for (const int steps : {4, 16, 132, 2048 + 12}) {
        SCOPED_TRACE(steps);
        qrv::LineBank<LINES> one, four;
        for (int i = 0; i < LINES; ++i) {
            one.init(i, reach[i]);
            four.init(i, reach[i]);
        }
        uint32_t x = 5;
        for (int t = 0; t < steps; t += qrv::WINDOW) {
            float f[LINES][qrv::WINDOW];
            for (int s = 0; s < int(qrv::WINDOW); ++s) {
                for (int i = 0; i < LINES; ++i) {
                    f[i][s] = qrv::storedSamples(qrv::drawSigned(x));
                    one.storeAt(i, one.wpos, f[i][s]);
                }
                one.advance(1);
            }
            for (int i = 0; i < LINES; ++i) four.store4(i, four.wpos, f[i]);
            four.advance(qrv::WINDOW);
        }
        ASSERT_EQ(one.wpos, four.wpos);
        const uint32_t w = one.wpos;
        for (uint32_t d = qrv::WINDOW; d < 1024 + qrv::WINDOW; ++d) {
            const auto p = w - d;
            const qrv::lanes::U4 at = four.slots(0, qrv::lanes::U4{p, p, p, p});
            for (int i = 0; i < LINES; ++i) {
                ASSERT_EQ(four.read(i, d), one.read(i, d)) << "line " << i << " d=" << d;
                for (uint32_t j = 0; j < qrv::WINDOW; ++j)
                    ASSERT_EQ(four.window(i, at[i])[j], one.read(i, d - j))
                        << "line " << i << " d=" << d;
            }
        }
    }
}

TEST(Allpass, ImpulseResponseOfTheTextbookSection)
{
    Allpass ap;
    ap.len = 3;
    ap.g = 0.5;
    ap.line.init(ap.len + 4);
    const double want[12] = {-0.5, 0, 0, 0.75, 0, 0, 0.375, 0, 0, 0.1875, 0, 0};
    for (int n = 0; n < 12; ++n) EXPECT_EQ(ap.step(n == 0 ? 1.0 : 0.0), want[n]) << "n=" << n;
}

TEST(Allpass, ZeroCoefficientIsAPureDelay)
{
    Allpass ap;
    ap.len = 5;
    ap.g = 0;
    ap.line.init(ap.len + 4);
    for (int n = 0; n < 20; ++n) {
        const double y = ap.step(n + 1.0);
        EXPECT_EQ(y, n >= 5 ? n - 4.0 : 0.0) << "n=" << n;
    }
}

TEST(Allpass, IsLosslessForEitherSignOfTheCoefficient)
{
    // An allpass passes all energy: the squared impulse response sums to 1.
    // Single-precision storage of the loop state bounds the error.
    for (double g : {0.7, -0.7, 0.5}) {
        SCOPED_TRACE(g);
        Allpass ap;
        ap.len = 7;
        ap.g = g;
        ap.line.init(ap.len + 4);
        double energy = 0;
        for (int n = 0; n < 4000; ++n) {
            const double y = ap.step(n == 0 ? 1.0 : 0.0);
            energy += y * y;
        }
        EXPECT_NEAR(energy, 1.0, 1e-6);
    }
}

TEST(Lfo, EighthTurnOscillatorTracesTheSine)
{
    Lfo o;
    o.c = std::cos(2.0 * std::numbers::pi / 8.0);
    o.s = std::sin(2.0 * std::numbers::pi / 8.0);
    for (int k = 1; k <= 1000; ++k) {
        const double y = o.step();
        ASSERT_NEAR(y, std::sin(2.0 * std::numbers::pi * k / 8.0), 1e-12) << "k=" << k;
        if (k == 256) {
            EXPECT_EQ(o.n, 0);  // just renormalised
            EXPECT_NEAR(std::hypot(o.x, o.y), 1.0, 2e-16);
        }
    }
}

TEST(Lfo, AmplitudeHoldsOverMillionsOfSteps)
{
    // Without renormalisation the phasor's length drifts with rounding; with
    // it the error stays within a couple of hundred steps' worth of rounding.
    Lfo o;
    o.design(0.71, 44100.0);
    o.setPhase(1.3);
    double worst = 0;
    for (int k = 0; k < 5'000'000; ++k) {
        o.step();
        if ((k & 1023) == 0) worst = std::max(worst, std::fabs(std::hypot(o.x, o.y) - 1.0));
    }
    EXPECT_LT(worst, 1e-13);
}

TEST(Lfo, RunsAtTheRateItWasGiven)
{
    // After one second the phase has advanced by 2 pi F.
    Lfo o;
    o.design(0.53, 48000.0);
    for (int k = 0; k < 48000; ++k) o.step();
    EXPECT_NEAR(o.y, std::sin(2.0 * std::numbers::pi * 0.53), 1e-9);
    EXPECT_NEAR(o.x, std::cos(2.0 * std::numbers::pi * 0.53), 1e-9);
}

// Steady-state gain of a shelf for a sine of frequency f (Hz), measured by
// correlating the settled output with a cosine and a sine.
double measuredGain(Shelf sh, double f, double rate)
{
    sh.clear();
    const double w = 2.0 * std::numbers::pi * f / rate;
    double i = 0, q = 0;
    const int settle = 20000, n = 48000;
    for (int k = 0; k < settle + n; ++k) {
        const double y = sh.step(std::cos(w * k));
        if (k >= settle) {
            i += y * std::cos(w * k);
            q += y * std::sin(w * k);
        }
    }
    return 2.0 * std::hypot(i, q) / n;
}

TEST(Shelf, DesignsReachTheirGainsAtTheBandEdgesAndTheCorner)
{
    const double rate = 48000;
    struct Case {
        const char* name;
        bool low;
        double cornerHz, gain;
    };
    const Case cases[] = {
        {"low shelf, cut", true, 300, 0.5},
        {"low shelf, boost", true, 200, 2.0},
        {"high shelf, cut", false, 3500, 0.3},
        {"high shelf, boost", false, 4000, 1.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shelf sh;
        if (c.low)
            sh.designLowShelf(c.cornerHz, c.gain, rate);
        else
            sh.designHighShelf(c.cornerHz, c.gain, rate);
        const double dc = c.low ? c.gain : 1.0;
        const double nyquist = c.low ? 1.0 : c.gain;
        // DC: a constant input settles to dc.
        Shelf s1 = sh;
        double y = 0;
        for (int n = 0; n < 20000; ++n) y = s1.step(1.0);
        EXPECT_NEAR(y, dc, 1e-9);
        // Nyquist: an alternating input settles to amplitude `nyquist`.
        Shelf s2 = sh;
        for (int n = 0; n < 20000; ++n) y = s2.step(n & 1 ? -1.0 : 1.0);
        EXPECT_NEAR(std::fabs(y), nyquist, 1e-9);
        // At the prewarped corner the first-order shelf sits at the root
        // mean square of its two plateaus.
        EXPECT_NEAR(measuredGain(sh, c.cornerHz, rate), std::sqrt((1 + c.gain * c.gain) / 2), 2e-4);
    }
}

TEST(Shelf, UnitGainDesignsPassEverythingUnchanged)
{
    for (bool low : {true, false}) {
        SCOPED_TRACE(low ? "low" : "high");
        Shelf sh;
        if (low)
            sh.designLowShelf(300, 1.0, 44100);
        else
            sh.designHighShelf(5000, 1.0, 44100);
        EXPECT_DOUBLE_EQ(sh.b0, 1.0);
        EXPECT_DOUBLE_EQ(sh.b1, sh.a1);
        // The impulse response is the impulse.
        for (int n = 0; n < 50; ++n)
            EXPECT_NEAR(sh.step(n == 0 ? 1.0 : 0.0), n == 0 ? 1.0 : 0.0, 1e-15);
    }
}

TEST(Shelf, DesignKeepsTheStateAndDefaultsPassThrough)
{
    Shelf sh;
    EXPECT_EQ(sh.step(0.25), 0.25);
    sh.z = 0.125;
    sh.designLowShelf(300, 0.5, 48000);
    EXPECT_EQ(sh.z, 0.125);
    sh.designHighShelf(3000, 0.5, 48000);
    EXPECT_EQ(sh.z, 0.125);
    sh.clear();
    EXPECT_EQ(sh.z, 0.0);
}

}  // namespace
