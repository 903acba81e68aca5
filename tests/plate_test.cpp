// The plate network: scaled lengths and taps, coefficients, impulse timing,
// measured decay, clearing, Hold and long-run stability.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

#include "plate.h"
#include "engine_helpers.h"

namespace {

using qrvtest::fittedT60;
using qrvtest::FlushDenormals;
using qrvtest::LowPass;
using qrvtest::Noise;
using qrvtest::NOISE_SEC;

using qrv::Plate;
using qrv::WindowLine;

// Runs silence until both outputs have been exactly 0 for a second; returns
// false if that did not happen within limitSec.
bool silenceReachesZero(Plate& p, double rate, double limitSec)
{
    const long limit = static_cast<long>(limitSec * rate);
    long zeroFrom = -1;
    for (long i = 0; i < limit; ++i) {
        double l, r;
        p.step(0.0, l, r);
        if (l != 0.0 || r != 0.0)
            zeroFrom = -1;
        else if (zeroFrom < 0)
            zeroFrom = i;
        if (zeroFrom >= 0 && i - zeroFrom > rate) return true;
    }
    return false;
}

Plate makePlate(double rate, double t60 = 2.0, double lowRatio = 1.0, double hiRatio = 0.5,
                double bright = 0.5, bool hold = false)
{
    Plate p;
    p.init(rate);
    p.set(t60, lowRatio, hiRatio, bright, rate, hold);
    return p;
}

std::vector<const WindowLine*> lines(const Plate& p)
{
    return {&p.in1.line, &p.in2.line, &p.in3.line, &p.in4.line, &p.mod1.line, &p.mod2.line,
            &p.d1,       &p.d2,       &p.d3,       &p.d4,       &p.ap1.line,  &p.ap2.line};
}

// Every slot of a line, oldest first as seen from write position 0.
std::vector<double> contents(const WindowLine& l)
{
    std::vector<double> v;
    for (uint32_t d = l.size(); d > 0; --d) v.push_back(l.readAt(0, d));
    return v;
}

bool silent(const WindowLine& l)
{
    for (double v : contents(l))
        if (v != 0.0) return false;
    return true;
}

// The network one step at a time in its textbook order, built from the line,
// allpass, oscillator and shelf steps alone: what the plate's own step, which
// runs pairs of steps side by side, must reproduce bit for bit. It drives a
// plate record of its own through those primitives only. S is how its swept
// reads form their weights over 6: the plate's own way, or dividing.
template <qrv::Sixth S = qrv::PLATE_SIXTH>
void referenceStep(Plate& p, double x, double& outL, double& outR)
{
    p.lpIn += p.bw * (x - p.lpIn);
    const double u = p.in4.step(p.in3.step(p.in2.step(p.in1.step(p.lpIn))));
    const double m1 = p.lfo1.step();
    const double m2 = p.lfo2.step();
    {
        const double r = p.mod1.line.readF<S>(p.tankLen[4] + (1.0 + m1) * p.exc);
        const double v = u + p.decayGain * p.endR + p.mod1.g * r;
        p.mod1.line.write(v);
        const double a = r - p.mod1.g * v;
        const double t1 = p.d1.read(p.tankLen[0]);
        p.d1.write(a);
        p.lp1 = p.damp * p.lp1 + (1.0 - p.damp) * t1;
        const double q = p.ap1.step(p.sh1.step(p.decayGain * p.lp1));
        p.endL = p.d2.read(p.tankLen[1]);
        p.d2.write(q);
    }
    {
        const double r = p.mod2.line.readF<S>(p.tankLen[5] + (1.0 + m2) * p.exc);
        const double v = u + p.decayGain * p.endL + p.mod2.g * r;
        p.mod2.line.write(v);
        const double a = r - p.mod2.g * v;
        const double t3 = p.d3.read(p.tankLen[2]);
        p.d3.write(a);
        p.lp2 = p.damp * p.lp2 + (1.0 - p.damp) * t3;
        const double q = p.ap2.step(p.sh2.step(p.decayGain * p.lp2));
        p.endR = p.d4.read(p.tankLen[3]);
        p.d4.write(q);
    }
    const auto tap = [&p](const WindowLine& l, int i) { return l.read(p.taps[i] + 1u); };
    outL = 0.6 * (tap(p.d3, 0) + tap(p.d3, 1) - tap(p.ap2.line, 2) + tap(p.d4, 3) - tap(p.d1, 4) -
                  tap(p.ap1.line, 5) - tap(p.d2, 6));
    outR = 0.6 * (tap(p.d1, 7) + tap(p.d1, 8) - tap(p.ap1.line, 9) + tap(p.d2, 10) - tap(p.d3, 11) -
                  tap(p.ap2.line, 12) - tap(p.d4, 13));
}

TEST(Plate, LengthsTapsAndLineSizesAt48k)
{
    const Plate p = makePlate(48000);
    const uint32_t in[4] = {p.in1.len, p.in2.len, p.in3.len, p.in4.len};
    const uint32_t inWant[4] = {229, 173, 611, 447};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(in[i], inWant[i]) << "in" << i + 1;
    EXPECT_EQ(p.mod1.len, 1084u);
    EXPECT_EQ(p.mod2.len, 1464u);
    EXPECT_EQ(p.ap1.len, 2903u);
    EXPECT_EQ(p.ap2.len, 4284u);
    const uint32_t tankWant[6] = {7182, 6000, 6801, 5101, 1084, 1464};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.tankLen[i], tankWant[i]) << "tank " << i;
    EXPECT_NEAR(p.exc, 25.8056, 5e-5);
    const uint32_t tapWant[14] = {429, 4797, 3085, 3219, 3210, 302, 1719,
                                  569, 5850, 1981, 4311, 3405, 540, 195};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(p.taps[i], tapWant[i]) << "tap " << i;

    const std::vector<const WindowLine*> l = lines(p);
    const size_t sizeWant[12] = {256, 256, 1024, 512, 2048, 2048, 8192, 8192, 8192, 8192, 4096, 8192};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(l[i]->size(), sizeWant[i]) << "line " << i;

    const double g[8] = {p.in1.g, p.in2.g, p.in3.g, p.in4.g, p.mod1.g, p.mod2.g, p.ap1.g, p.ap2.g};
    const double gWant[8] = {0.75, 0.75, 0.625, 0.625, -0.7, -0.7, 0.5, 0.5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], gWant[i]) << "allpass " << i;
}

TEST(Plate, ReferenceRateKeepsThePublishedLengths)
{
    const Plate p = makePlate(qrv::PLATE_REF_RATE);
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.exc, 16.0);
    const uint32_t lens[12] = {p.in1.len,    p.in2.len,    p.in3.len,    p.in4.len,
                               p.mod1.len,   p.mod2.len,   p.tankLen[0], p.tankLen[1],
                               p.tankLen[2], p.tankLen[3], p.ap1.len,    p.ap2.len};
    const uint32_t want[12] = {142, 107, 379, 277, 672, 908, 4453, 3720, 4217, 3163, 1800, 2656};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(lens[i], want[i]) << i;
    for (int i = 0; i < 14; ++i) EXPECT_EQ(p.taps[i], qrv::PLATE_TAP_REF[i]) << "tap " << i;
}

TEST(Plate, TinySampleRateKeepsEveryLengthAtTwoOrMoreAndRuns)
{
    for (double rate : {100.0, 1000.0}) {
        SCOPED_TRACE(rate);
        Plate p = makePlate(rate, 2.0, 1.0, 0.5, 0.5);
        const uint32_t lens[12] = {p.in1.len,    p.in2.len,    p.in3.len,    p.in4.len,
                                   p.mod1.len,   p.mod2.len,   p.tankLen[0], p.tankLen[1],
                                   p.tankLen[2], p.tankLen[3], p.ap1.len,    p.ap2.len};
        for (uint32_t len : lens) EXPECT_GE(len, 2u);
        for (uint32_t t : p.taps) EXPECT_GE(t, 2u);
        Noise n;
        for (int i = 0; i < 20 * static_cast<int>(rate); ++i) {
            double l, r;
            p.step(n(), l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "step " << i;
            ASSERT_LT(std::fabs(l) + std::fabs(r), 100.0) << "step " << i;
        }
    }
}

TEST(Plate, StepMatchesTheStepByStepNetworkBitForBit)
{
    // The plate lets every other step's work wait and runs two steps as
    // vector lanes. Cases: 48 kHz with set() calls, Hold on and off, an init
    // and a clear, each landing while a step waits (init restarts the step
    // count, so the clear comes at an even k) and while none does; 44.1 kHz
    // with noise beyond single precision (the write rule's upper limit); and
    // 100 Hz, where the swept read of a pair's second step would reach the
    // first one's slot, so the pair must run one step after the other.
    struct Case {
        const char* name;
        double rate;
        double level;  // noise amplitude
    };
    const Case cases[] = {
        {"48 kHz, setting changes, hold, clear and init", 48000, 1.0},
        {"44.1 kHz, beyond single precision", 44100, 1e39},
        {"100 Hz", 100, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plate p = makePlate(c.rate, 2.0, 1.3, 0.4, 0.6);
        Plate ref = p;
        Noise n;
        for (int k = 0; k < 30000; ++k) {
            if (k == 7001 || k == 9000 || k == 12001 || k == 15000) {
                const bool hold = k == 9000 || k == 12001;
                p.set(1.0 + k * 1e-4, 0.8, 0.9, 0.2, c.rate, hold);
                ref.set(1.0 + k * 1e-4, 0.8, 0.9, 0.2, c.rate, hold);
            }
            if (k == 17002) {
                p.clear();
                ref.clear();
            }
            if (k == 16001) {
                p.init(c.rate);
                ref.init(c.rate);
            }
            const double x = k < 18000 ? c.level * n() : 0.0;
            double l, r, lr, rr;
            p.step(x, l, r);
            referenceStep(ref, x, lr, rr);
            ASSERT_EQ(l, lr) << "step " << k;
            ASSERT_EQ(r, rr) << "step " << k;
        }
        // The last setting once more: set() runs a step the plate left
        // waiting before it writes the (same) coefficients.
        p.set(2.5, 0.8, 0.9, 0.2, c.rate, false);
        ref.set(2.5, 0.8, 0.9, 0.2, c.rate, false);
        EXPECT_EQ(p.lpIn, ref.lpIn);
        EXPECT_EQ(p.lp1, ref.lp1);
        EXPECT_EQ(p.sh2.z, ref.sh2.z);
        EXPECT_EQ(p.endR, ref.endR);
    }
}

TEST(Plate, FourFrameStepsEqualSingleStepsBitForBit)
{
    // One plate steps frame by frame, the other takes `lead` single steps
    // (so that its groups start at any step count, and on a step left
    // waiting) and then four frames at a time. Along the way both get a new
    // decay and brightness, Hold, and Hold released with an init(), which
    // silences the lines but keeps the filter states, at the same frames.
    // Every output sample and, at the end, every line and filter state must
    // be identical. The grouped plate runs on each build of the per-sample
    // code the processor has, the single one on the other where it has AVX2
    // (both builds on a processor without). Rates: the common
    // ones; 11025 Hz; 1000 Hz, where an input diffuser is exactly four
    // samples long and the sweep depth is half a sample; 700 Hz, where that
    // diffuser is three samples long and groups must run step by step.
    struct Case {
        const char* name;
        double rate;
        int lead;    // single steps before the first group
        int frames;  // in all, lead included
    };
    const Case cases[] = {
        {"48 kHz, a short run", 48000, 0, 600},
        {"48 kHz, groups from an odd step", 48000, 1, 64001},
        {"44.1 kHz, groups from a step left waiting", 44100, 2, 2 * 44100 + 2},
        {"96 kHz", 96000, 3, 96003},
        {"11025 Hz", 11025, 0, 2 * 11025},
        {"1000 Hz, a diffuser of four samples", 1000, 1, 20001},
        {"700 Hz, a diffuser of three samples", 700, 2, 14002},
    };
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (const Case& c : cases)
        for (bool groupedAvx2 : {false, true}) {
            if (groupedAvx2 && !avx2) continue;
            SCOPED_TRACE(testing::Message() << c.name << (groupedAvx2 ? ", AVX2" : ", any x86-64"));
            Plate single = makePlate(c.rate, 2.0, 1.3, 0.4, 0.6);
            Plate grouped = single;
            // init() chooses the build by the processor.
            const auto chooseBuilds = [&] {
                grouped.useAvx2 = groupedAvx2;
                single.useAvx2 = avx2 && !groupedAvx2;
            };
            chooseBuilds();
            Noise n;
            bool heard = false;
            const int quarter = c.frames / 16 * 4;  // settings change between groups
            for (int k = 0; k < c.frames;) {
                if (k == c.lead + quarter || k == c.lead + 2 * quarter || k == c.lead + 3 * quarter) {
                    const bool hold = k == c.lead + 2 * quarter, restart = k == c.lead + 3 * quarter;
                    for (Plate* p : {&single, &grouped}) {
                        p->set(0.7, 2.0, 0.2, 0.9, c.rate, hold);
                        if (restart) p->init(c.rate);
                    }
                    chooseBuilds();
                }
                const int count = k < c.lead ? 1 : 4;
                double x[4], l[4], r[4], lg[4], rg[4];
                for (int s = 0; s < count; ++s) {
                    x[s] = k < c.frames * 3 / 4 ? n() : 0.0;
                    single.step(x[s], l[s], r[s]);
                }
                if (count == 1)
                    grouped.step(x[0], lg[0], rg[0]);
                else
                    grouped.step4(x, lg, rg);
                for (int s = 0; s < count; ++s) {
                    ASSERT_EQ(lg[s], l[s]) << "frame " << k + s;
                    ASSERT_EQ(rg[s], r[s]) << "frame " << k + s;
                    heard |= l[s] != 0.0;
                }
                k += count;
            }
            // set() runs a step left waiting before it writes the coefficients.
            for (Plate* p : {&single, &grouped}) p->set(0.7, 2.0, 0.2, 0.9, c.rate, false);
            const std::vector<const WindowLine*> a = lines(single), b = lines(grouped);
            for (size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ(contents(*a[i]), contents(*b[i])) << "line " << i;
            const double stateA[] = {single.lpIn,  single.lp1,  single.lp2,  single.sh1.z,
                                     single.sh2.z, single.endL, single.endR, single.lfo2.y};
            const double stateB[] = {grouped.lpIn,  grouped.lp1,  grouped.lp2,  grouped.sh1.z,
                                     grouped.sh2.z, grouped.endL, grouped.endR, grouped.lfo2.y};
            for (size_t i = 0; i < std::size(stateA); ++i)
                EXPECT_EQ(stateA[i], stateB[i]) << "state " << i;
            EXPECT_TRUE(heard);
        }
}

TEST(Plate, ReadsThatMultiplyStayWithin120dBOfReadsThatDivide)
{
    // The swept reads multiply by 1/6 where they divided by 6, which can
    // round the last bit differently; fed back round the tank the
    // difference must stay far below the signal: under -120 dB of it over a
    // long noise burst and its tail, at three rates and held.
    struct Case {
        const char* name;
        double rate;
        bool hold;
    };
    const Case cases[] = {
        {"44.1 kHz", 44100, false},
        {"48 kHz", 48000, false},
        {"96 kHz", 96000, false},
        {"48 kHz held", 48000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plate p = makePlate(c.rate, 8.0, 1.3, 0.4, 0.6);
        Plate divided = p;
        Noise n;
        double signal = 0, error = 0;
        const int steps = static_cast<int>(4 * c.rate);
        for (int k = 0; k < steps; ++k) {
            if (k == steps / 4 && c.hold) {
                p.set(8.0, 1.3, 0.4, 0.6, c.rate, true);
                divided.set(8.0, 1.3, 0.4, 0.6, c.rate, true);
            }
            const double x = k < steps / 4 ? n() : 0.0;
            double l, r, ld, rd;
            p.step(x, l, r);
            referenceStep<qrv::Sixth::Divide>(divided, x, ld, rd);
            signal += ld * ld + rd * rd;
            error += (l - ld) * (l - ld) + (r - rd) * (r - rd);
        }
        ASSERT_GT(signal, 0.0);
        EXPECT_LT(10.0 * std::log10(error / signal + 1e-300), -120.0);
    }
}

TEST(Plate, SetFollowsHoldDampingAndBandLimits)
{
    const double twoPi = 2.0 * std::numbers::pi;
    struct Case {
        const char* name;
        double t60, lowRatio, hiRatio, bright, rate;
        bool hold;
        double decayGain, damp, bw;  // negative: not checked
        // Flat: the shelves pass everything. Otherwise they set the low
        // band: tilted up for a longer low band, or, with damping, taking
        // the made-up decay gain back to the low band's own time.
        enum { FLAT, TILTED, MADE_UP } shelves;
    };
    const Case cases[] = {
        {"hold ignores the decay settings", 0.7, 2.0, 0.08, 0.0, 44100, true, 1.0, 0.0,
         1.0 - std::exp(-twoPi * 2500 / 44100), Case::FLAT},
        {"hold with another decay", 9.0, 0.5, 1.0, 1.0, 44100, true, 1.0, 0.0, 1.0, Case::FLAT},
        {"brightest high band switches damping off", 2.0, 1.0, 1.0, 0.5, 48000, false, -1, 0.0, -1,
         Case::FLAT},
        {"darkest high band damps at 900 Hz", 2.0, 1.0, 0.08, 0.5, 48000, false, -1,
         std::exp(-twoPi * 900 / 48000), -1, Case::MADE_UP},
        {"full brightness opens the input band", 2.0, 1.0, 0.5, 1.0, 44100, false, -1, -1, 1.0,
         Case::MADE_UP},
        {"no brightness limits it to 2500 Hz", 2.0, 1.0, 0.5, 0.0, 44100, false, -1, -1,
         1.0 - std::exp(-twoPi * 2500 / 44100), Case::MADE_UP},
        {"non-finite brightness counts as the centre", 2.0, 1.0, 0.5,
         std::numeric_limits<double>::quiet_NaN(), 48000, false, -1, -1,
         1.0 - std::exp(-twoPi * 2500 * std::sqrt(8.0) / 48000), Case::MADE_UP},
        {"a longer low band tilts the shelves", 2.0, 2.0, 1.0, 0.5, 48000, false, -1, -1, -1,
         Case::TILTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plate p;  // set() alone, as the tone-curve analysis uses it
        p.set(c.t60, c.lowRatio, c.hiRatio, c.bright, c.rate, c.hold);
        if (c.decayGain >= 0) {
            EXPECT_EQ(p.decayGain, c.decayGain);
        }
        if (c.damp >= 0) {
            EXPECT_NEAR(p.damp, c.damp, 1e-15);
        }
        if (c.bw >= 0) {
            EXPECT_NEAR(p.bw, c.bw, 1e-15);
        }
        // The same plate without damping: its decay gain is the law's.
        Plate open;
        open.set(c.t60, c.lowRatio, 1.0, c.bright, c.rate, c.hold);
        const auto dc = [](const qrv::Shelf& sh) { return (sh.b0 + sh.b1) / (1.0 + sh.a1); };
        for (const qrv::Shelf* sh : {&p.sh1, &p.sh2}) {
            switch (c.shelves) {
            case Case::FLAT:
                // K = 1: passes everything unchanged (identity with Hold).
                EXPECT_NEAR(sh->b0, 1.0, 1e-15);
                EXPECT_NEAR(sh->b1, sh->a1, 1e-15);
                if (c.hold) {
                    EXPECT_TRUE(sh->b0 == 1 && sh->b1 == 0 && sh->a1 == 0);
                }
                break;
            case Case::TILTED: EXPECT_GT(dc(*sh), 1.001); break;
            case Case::MADE_UP:
                // The damping's make-up lifts the decay gain; the shelves
                // bring the low band's trip back to the undamped one's.
                EXPECT_GT(p.decayGain, open.decayGain);
                EXPECT_LT(dc(*sh), 1.0);
                EXPECT_NEAR(std::pow(p.decayGain, 4) * dc(*sh) * dc(*sh), std::pow(open.decayGain, 4),
                            1e-12);
                break;
            }
        }
        EXPECT_EQ(p.sh1.b0, p.sh2.b0);
        EXPECT_EQ(p.sh1.b1, p.sh2.b1);
        EXPECT_EQ(p.sh1.a1, p.sh2.a1);
    }
}

TEST(Plate, ImpulseFirstReachesEachOutputThroughItsShortestTap)
{
    struct Case {
        double rate;
        int left, right;  // first non-zero step of each output
    };
    // Tap 0 (on d3) and tap 7 (on d1): the tank's first delays are written
    // in the impulse's own step.
    for (const Case& c : {Case{qrv::PLATE_REF_RATE, 266, 353}, Case{48000, 429, 569}}) {
        SCOPED_TRACE(c.rate);
        Plate p = makePlate(c.rate);
        int firstL = -1, firstR = -1;
        for (int n = 0; n < 2000; ++n) {
            double l, r;
            p.step(n == 0 ? 1.0 : 0.0, l, r);
            if (firstL < 0 && l != 0.0) firstL = n;
            if (firstR < 0 && r != 0.0) firstR = n;
        }
        EXPECT_EQ(firstL, c.left);
        EXPECT_EQ(firstR, c.right);
    }
}

TEST(Plate, MeasuredDecayFollowsTheMidAndLowBandTimes)
{
    // No damping and full input band, so the mid band is what the fit sees.
    // The tolerance covers the build-up of the diffusion and the tank's
    // modal beating on a single impulse response.
    const double rate = 48000;
    for (double t60 : {2.0, 4.0}) {
        SCOPED_TRACE(t60);
        std::vector<double> full, lowFlat, lowLong;
        for (double lowRatio : {1.0, 2.0}) {
            Plate p = makePlate(rate, t60, lowRatio, 1.0, 1.0);
            LowPass lpL(100, rate), lpR(100, rate);
            const int n = static_cast<int>(6 * t60 * rate);
            for (int i = 0; i < n; ++i) {
                double l, r;
                p.step(i == 0 ? 1.0 : 0.0, l, r);
                const double a = lpL.step(l), b = lpR.step(r);
                if (lowRatio == 1.0) {
                    full.push_back(l * l + r * r);
                    lowFlat.push_back(a * a + b * b);
                } else {
                    lowLong.push_back(a * a + b * b);
                }
            }
        }
        EXPECT_NEAR(fittedT60(full, rate), t60, 0.15 * t60);
        // Low ratio 2: the band under the shelf corner rings twice as long.
        const double ratio = fittedT60(lowLong, rate) / fittedT60(lowFlat, rate);
        EXPECT_GT(ratio, 1.7);
        EXPECT_LT(ratio, 2.3);
    }
}

TEST(Plate, InitKeepsCoefficientsStatesAndTheFirstSweepPhase)
{
    Plate p = makePlate(48000, 3.0, 1.5, 0.2, 0.3);
    EXPECT_EQ(p.lfo1.x, 1.0);  // a new plate's phasors
    EXPECT_EQ(p.lfo1.y, 0.0);
    EXPECT_DOUBLE_EQ(p.lfo2.x, 0.26749882862458735);
    EXPECT_DOUBLE_EQ(p.lfo2.y, 0.963558185417193);
    Noise n;
    for (int i = 0; i < 3000; ++i) {
        double l, r;
        p.step(n(), l, r);
    }
    const Plate before = p;
    p.init(44100);
    EXPECT_EQ(p.damp, before.damp);
    EXPECT_EQ(p.bw, before.bw);
    EXPECT_EQ(p.decayGain, before.decayGain);
    EXPECT_EQ(p.sh1.b0, before.sh1.b0);
    EXPECT_EQ(p.sh1.z, before.sh1.z);
    EXPECT_EQ(p.lp1, before.lp1);
    EXPECT_EQ(p.lpIn, before.lpIn);
    EXPECT_EQ(p.endL, before.endL);
    EXPECT_EQ(p.lfo1.x, before.lfo1.x);
    EXPECT_EQ(p.lfo1.y, before.lfo1.y);
    EXPECT_EQ(p.lfo1.n, before.lfo1.n);
    EXPECT_DOUBLE_EQ(p.lfo2.x, 0.26749882862458735);
    EXPECT_DOUBLE_EQ(p.lfo2.y, 0.963558185417193);
    for (const WindowLine* l : lines(p)) EXPECT_TRUE(silent(*l));
    EXPECT_EQ(p.tankLen[0], 6598u);  // 4453 x 44100 / 29761 = 6598.4
}

TEST(Plate, ClearedPlateRespondsLikeAFreshOne)
{
    Plate p = makePlate(48000, 5.0, 2.0, 0.3, 0.7);
    Plate fresh = p;
    Noise n;
    for (int i = 0; i < 48000; ++i) {
        double l, r;
        p.step(n(), l, r);
    }
    p.clear();
    for (const WindowLine* l : lines(p)) EXPECT_TRUE(silent(*l));
    EXPECT_EQ(p.lpIn, 0.0);
    EXPECT_EQ(p.lp1 + p.lp2 + p.sh1.z + p.sh2.z + p.endL + p.endR, 0.0);

    // The oscillators ran on and are kept; with the same phases the cleared
    // plate must answer an impulse exactly as a new one does, which also
    // shows that coefficients and lengths survived.
    EXPECT_NE(p.lfo1.y, fresh.lfo1.y);
    fresh.lfo1 = p.lfo1;
    fresh.lfo2 = p.lfo2;
    for (int i = 0; i < 30000; ++i) {
        double l1, r1, l2, r2;
        p.step(i == 0 ? 1.0 : 0.0, l1, r1);
        fresh.step(i == 0 ? 1.0 : 0.0, l2, r2);
        ASSERT_EQ(l1, l2) << "step " << i;
        ASSERT_EQ(r1, r2) << "step " << i;
    }
}

TEST(Plate, HoldKeepsAFilledTankRingingForAMinute)
{
    // Fill for two seconds, freeze, and watch a minute of output in
    // five-second windows. The band below 1 kHz must keep its energy (the
    // window-to-window spread is the tank's modal beating); the swept cubic
    // reads slowly low-pass the top octaves, so the full band may only fall.
    const double rate = 48000;
    Plate p = makePlate(rate, 2.236, 1.0, 0.28, 0.5);
    Noise n;
    for (int i = 0; i < 2 * 48000; ++i) {
        double l, r;
        p.step(n(), l, r);
    }
    p.set(2.236, 1.0, 0.28, 0.5, rate, true);
    LowPass lpL(1000, rate), lpR(1000, rate);
    double firstLow = 0, firstFull = 0;
    const int windows = static_cast<int>(NOISE_SEC / 5);
    for (int w = 0; w < windows; ++w) {
        double low = 0, full = 0;
        for (int i = 0; i < 5 * 48000; ++i) {
            double l, r;
            p.step(0.0, l, r);
            const double a = lpL.step(l), b = lpR.step(r);
            low += a * a + b * b;
            full += l * l + r * r;
        }
        if (w == 0) {
            firstLow = low;
            firstFull = full;
            ASSERT_GT(low, 0.0);
            continue;
        }
        SCOPED_TRACE(w);
        EXPECT_NEAR(low / firstLow, 1.0, 0.05);
        EXPECT_LE(full, firstFull * 1.01);
        EXPECT_GT(full, firstFull * 0.5);
    }
}

TEST(Plate, NoiseForAMinuteStaysBoundedAndSilenceReachesExactZero)
{
    // Every decay extreme at three rates, with no damping and the low band
    // ringing longest where the run stays short. White noise of amplitude 1
    // gives peaks of about 6 at most; 30 leaves room but catches a loop that
    // gains energy. Afterwards the write rule must flush the tail to exact
    // zero within about six of its slowest decay times (300 dB at 60 dB per
    // decay time), and flush-to-zero must keep the double filter states from
    // becoming denormal, after which no arithmetic on tiny numbers remains.
    struct Case {
        double t60, lowRatio, hiRatio;
    };
    const Case cases[] = {{0.5, 2.0, 1.0}, {2.236, 2.0, 1.0}, {10.0, 1.0, 1.0}, {10.0, 0.5, 0.08}};
    FlushDenormals ftz;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, t60 " << c.t60 << ", low x" << c.lowRatio
                                            << ", hi x" << c.hiRatio);
            Plate p = makePlate(rate, c.t60, c.lowRatio, c.hiRatio, 1.0);
            Noise n;
            double peak = 0;
            const long noiseSteps = static_cast<long>(NOISE_SEC * rate);
            for (long i = 0; i < noiseSteps; ++i) {
                double l, r;
                p.step(n(), l, r);
                peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
            }
            ASSERT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 30.0);
            EXPECT_GT(peak, 0.5);

            const double slowest = c.t60 * std::max(1.0, c.lowRatio);
            EXPECT_TRUE(silenceReachesZero(p, rate, 7.0 * slowest + 1.0));
            for (const WindowLine* l : lines(p)) EXPECT_TRUE(silent(*l));
            // The input low-pass's update lpIn + bw (0 - lpIn) may settle
            // just above the smallest normal number once its increment flushes
            // to zero; the write rule keeps that out of the lines.
            for (double st : {p.lpIn, p.lp1, p.lp2, p.sh1.z, p.sh2.z})
                EXPECT_LT(std::fabs(st), 1e-300);
        }
    }
}

TEST(Plate, WriteRuleAloneSilencesTheTankWithoutFlushToZero)
{
    // Without the processor's flush modes the one-pole states may linger on
    // the smallest denormal, but nothing of them reaches the lines or the
    // outputs: the write rule drops it.
    const double rate = 48000;
    Plate p = makePlate(rate, 0.5, 2.0, 0.5, 0.5);
    Noise n;
    for (int i = 0; i < 48000; ++i) {
        double l, r;
        p.step(n(), l, r);
    }
    EXPECT_TRUE(silenceReachesZero(p, rate, 8.0));
    for (const WindowLine* l : lines(p)) EXPECT_TRUE(silent(*l));
}

}  // namespace
