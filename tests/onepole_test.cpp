// The one-pole block: its steps against the recursions written out, its
// measured response against the magnitude functions the designs use, and
// one set of coefficients driving independent states.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "onepole.h"

namespace {

using qrv::HighPassState;
using qrv::LowPassState;
using qrv::OnePole;

// Amplitude of the steady response of `step` to a unit sine of w radians
// per sample: the sine runs long enough for the filter to settle, then the
// output is projected on the sine's frequency over many periods.
template <class Step>
double measuredGain(Step step, double w)
{
    const int settle = 200000, measure = 400000;
    for (int n = 0; n < settle; ++n) step(std::sin(w * n));
    std::complex<double> sum = 0;
    for (int n = settle; n < settle + measure; ++n)
        sum += step(std::sin(w * n)) * std::polar(1.0, -w * n);
    return 2.0 * std::abs(sum) / measure;
}

TEST(OnePole, StepsAreTheRecursionsWrittenOut)
{
    struct Case {
        double cornerHz, rate;
    };
    const std::vector<Case> cases = {{40, 44100}, {120, 48000}, {4200, 96000}, {6000, 22050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cornerHz);
        OnePole f;
        f.designHz(c.cornerHz, c.rate);
        const double p = std::exp(-2.0 * std::numbers::pi * c.cornerHz / c.rate);
        EXPECT_EQ(f.p, p);
        EXPECT_EQ(f.b, 1.0 - p);
        LowPassState lp;
        HighPassState hp;
        double s = 0, x1 = 0, y1 = 0;
        uint32_t r = 12345;
        for (int n = 0; n < 1000; ++n) {
            r = r * 1664525u + 1013904223u;
            const double x = static_cast<double>(r) / 4294967296.0 - 0.5;
            s = p * s + (1.0 - p) * x;
            const double y = p * (y1 + x - x1);
            x1 = x;
            y1 = y;
            ASSERT_EQ(f.lowPass(lp, x), s) << n;
            ASSERT_EQ(lp.s, s);
            ASSERT_EQ(f.highPass(hp, x), y) << n;
            ASSERT_EQ(hp.x1, x);
            ASSERT_EQ(hp.y1, y);
        }
    }
}

TEST(OnePole, MeasuredResponseMatchesTheMagnitudes)
{
    struct Case {
        double cornerHz, hz, rate;
    };
    // Below, at and above the corner; near Nyquist.
    const std::vector<Case> cases = {{1000, 100, 48000},  {1000, 1000, 48000}, {1000, 9000, 48000},
                                     {40, 40, 44100},     {40, 15, 44100},     {4200, 20000, 44100},
                                     {6000, 3000, 96000}, {120, 700, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cornerHz << " Hz corner at " << c.hz << " Hz");
        OnePole f;
        f.designHz(c.cornerHz, c.rate);
        const double w = 2.0 * std::numbers::pi * c.hz / c.rate;
        LowPassState lp;
        HighPassState hp;
        const double lowGain = measuredGain([&](double x) { return f.lowPass(lp, x); }, w);
        const double highGain = measuredGain([&](double x) { return f.highPass(hp, x); }, w);
        EXPECT_NEAR(lowGain, qrv::lowPassGain(f.p, w), 1e-3 * lowGain);
        EXPECT_NEAR(highGain, qrv::highPassGain(f.p, w), 1e-3 * highGain);
        // The low-pass falls and the high-pass rises towards Nyquist.
        const double w2 = 0.5 * (w + std::numbers::pi);  // higher, still below Nyquist
        EXPECT_LT(qrv::lowPassGain(f.p, w2), qrv::lowPassGain(f.p, w));
        EXPECT_GT(qrv::highPassGain(f.p, w2), qrv::highPassGain(f.p, w));
    }
}

TEST(OnePole, OneDesignDrivesIndependentStatesAndClearZeroesOnlyState)
{
    OnePole f;
    f.designHz(500, 48000);
    const OnePole designed = f;
    LowPassState a, b;
    HighPassState ha, hb;
    // a and b take different inputs; each must follow its own alone.
    LowPassState aloneA;
    HighPassState aloneHa;
    OnePole g = f;
    for (int n = 0; n < 100; ++n) {
        const double x = (n % 7) - 3.0, y = n == 0 ? 1.0 : 0.0;
        f.lowPass(a, x);
        f.lowPass(b, y);
        f.highPass(ha, x);
        f.highPass(hb, y);
        g.lowPass(aloneA, x);
        g.highPass(aloneHa, x);
    }
    EXPECT_EQ(a.s, aloneA.s);
    EXPECT_EQ(ha.y1, aloneHa.y1);
    EXPECT_NE(a.s, b.s);
    a.clear();
    ha.clear();
    EXPECT_EQ(a.s, 0.0);
    EXPECT_EQ(ha.x1, 0.0);
    EXPECT_EQ(ha.y1, 0.0);
    EXPECT_EQ(f.p, designed.p);
    EXPECT_EQ(f.b, designed.b);
    // A cleared state responds like a fresh one.
    LowPassState fresh;
    EXPECT_EQ(f.lowPass(a, 0.25), f.lowPass(fresh, 0.25));
}

TEST(OnePole, DefaultPassesThroughAndAZeroPoleIsOpen)
{
    // A default low-pass (p 0, b 1) is an identity; so is a zero-pole design,
    // which the springs use to open their feedback low-pass while held.
    for (OnePole f : {OnePole{}, [] {
                          OnePole z;
                          z.design(0.0);
                          return z;
                      }()}) {
        LowPassState s;
        for (double x : {1.0, -0.5, 3.25, 0.0}) EXPECT_EQ(f.lowPass(s, x), x);
    }
}

}  // namespace
