// The blocks that run four frames (or four lanes) at once against the same
// blocks run one frame (or one lane) at a time: the sixteen-line network, the
// input diffusers, the early reflections and the output equaliser must give
// the same samples bit for bit at every rate, and leave the same memory
// behind.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "lcg.h"
#include "reverb.h"

// The blocks' kernels as the engine builds them for any x86-64 processor.
// Their four-lane helpers are all inlined; GCC's warning about their calling
// convention is off for this file (see CMakeLists.txt).
namespace kernel {
using namespace qrv;
using namespace qrv::lanes;
#define QRV_AVX2 0
#include "primitives.inc"
#include "lanes_ops.inc"
#include "fdn_kernel.inc"
#include "diffuser_kernel.inc"
#include "early_kernel.inc"
#undef QRV_AVX2
}  // namespace kernel

namespace {

using qrv::GROUP;

// Rates the tables run at: the common ones and an odd one, whose lengths
// and patterns fall on other primes and other wraps.
constexpr double RATES[] = {44100, 48000, 96000, 30011};

// Noise for the first `loud` frames, then silence (so the lines' tails run
// on through their wraps).
double input(uint32_t& seed, int t, int loud) { return t < loud ? qrv::drawSigned(seed) : 0.0; }

// How a network's sweep runs in a case.
enum class Sweep {
    STILL,   // no sweep: whole-sample reads
    SWEPT,   // a steady sweep: every read interpolates
    FADING,  // the depth glides down through the sweep's threshold
};

TEST(FdnStep4, FourStepsAtOnceEqualFourSingleSteps)
{
    struct Case {
        const char* name;
        int mode;
        Sweep sweep;
        int frames;  // a multiple of GROUP
    };
    const Case cases[] = {
        {"Hall, swept, one group", qrv::HALL, Sweep::SWEPT, 4},
        {"Hall, still, past every line's wrap", qrv::HALL, Sweep::STILL, 20000},
        {"Room, swept, past every line's wrap", qrv::ROOM, Sweep::SWEPT, 12000},
        {"Modulated, deep sweep", qrv::MODULATED, Sweep::SWEPT, 20000},
        {"Modulated, the sweep fading out", qrv::MODULATED, Sweep::FADING, 8000},
        {"Sparkle, swept", qrv::SPARKLE, Sweep::SWEPT, 16000},
    };
    for (const double R : RATES)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << R);
            qrv::Setting s;
            s.mode = c.mode;
            s.thing1 = c.sweep == Sweep::STILL ? 0.0 : 0.9;
            s.decay = 0.8;
            auto one = std::make_unique<qrv::Fdn>();
            one->setup(c.mode, R);
            one->depthGlide = 1.0 - std::exp(-24.0 / R);
            one->design(c.mode, s, R, true);
            if (c.sweep == Sweep::FADING) {
                one->depth = 0.0125;
                one->depthTarget = 0;
            }
            auto four = std::make_unique<qrv::Fdn>(*one);
            uint32_t seed = 3;
            std::vector<double> q(c.frames);
            for (int t = 0; t < c.frames; ++t) q[t] = input(seed, t, c.frames / 4);
            for (int t = 0; t < c.frames; t += GROUP) {
                double l1[GROUP], r1[GROUP], sum1[GROUP];
                for (int k = 0; k < GROUP; ++k) sum1[k] = kernel::step(*one, q[t + k], l1[k], r1[k]);
                double l4[GROUP], r4[GROUP], sum4[GROUP];
                kernel::step4(
                    *four, [&](int k) { return q[t + k]; }, l4, r4, sum4);
                for (int k = 0; k < GROUP; ++k) {
                    ASSERT_EQ(l4[k], l1[k]) << "frame " << t + k;
                    ASSERT_EQ(r4[k], r1[k]) << "frame " << t + k;
                    ASSERT_EQ(sum4[k], sum1[k]) << "frame " << t + k;
                }
            }
            ASSERT_EQ(four->lines.wpos, one->lines.wpos);
            EXPECT_EQ(four->depth, one->depth);
            for (int i = 0; i < qrv::FDN_LINES; ++i) {
                EXPECT_EQ(four->out[i], one->out[i]) << "line " << i;
                EXPECT_EQ(four->loShelf.z[i], one->loShelf.z[i]) << "line " << i;
                EXPECT_EQ(four->hiShelf.z[i], one->hiShelf.z[i]) << "line " << i;
                EXPECT_EQ(four->lines.line[i].buf, one->lines.line[i].buf) << "line " << i;
            }
        }
}

// The input that depends on the step before, as Sparkle's shifter makes
// it: step4 asks for each step's input after the previous step's line sum.
TEST(FdnStep4, EachInputMayDependOnTheStepBefore)
{
    const double R = 48000;
    qrv::Setting s;
    s.mode = qrv::SPARKLE;
    auto one = std::make_unique<qrv::Fdn>();
    one->setup(qrv::SPARKLE, R);
    one->depthGlide = 1.0 - std::exp(-24.0 / R);
    one->design(qrv::SPARKLE, s, R, true);
    auto four = std::make_unique<qrv::Fdn>(*one);
    uint32_t seed = 8;
    double last1 = 0, last4 = 0;
    for (int t = 0; t < 8000; t += GROUP) {
        double q[GROUP];
        for (double& v : q) v = input(seed, t, 2000);
        double l[GROUP], r[GROUP], sum[GROUP];
        for (int k = 0; k < GROUP; ++k) {
            last1 = kernel::step(*one, q[k] + 0.5 * last1, l[k], r[k]);
        }
        kernel::step4(
            *four, [&](int k) { return q[k] + 0.5 * (k > 0 ? sum[k - 1] : last4); }, l, r, sum);
        last4 = sum[GROUP - 1];
        ASSERT_EQ(last4, last1) << "frame " << t;
    }
    EXPECT_NE(last1, 0.0);
}

TEST(DiffuserStep4, FourFramesAtOnceEqualFourSingleFrames)
{
    for (const double R : RATES)
        for (const int frames : {4, 400, 40000}) {
            SCOPED_TRACE(testing::Message() << R << " Hz, " << frames << " frames");
            auto r = std::make_unique<qrv::Reverb>();
            r->setup(R);
            for (qrv::DiffuserChain* chain : {&r->diffA, &r->diffB}) {
                ASSERT_TRUE(chain->fitsGroups());
                qrv::DiffuserChain one = *chain, four = *chain;
                uint32_t seed = 21;
                for (int t = 0; t < frames; t += GROUP) {
                    double x[GROUP], y[GROUP];
                    for (double& v : x) v = input(seed, t, frames / 2);
                    kernel::step4(four, x, y);
                    for (int k = 0; k < GROUP; ++k) ASSERT_EQ(y[k], one.step(x[k])) << t + k;
                }
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(four.ap[k].line.pos, one.ap[k].line.pos);
                    EXPECT_EQ(four.ap[k].line.buf, one.ap[k].line.buf);
                }
            }
        }
}

// The reflections come in batches of four outputs read from windows of the
// pre-delay line; each output must be the taps' sum read sample by sample.
TEST(ReflectionBatches, EqualTheTapsReadOneSampleAtATime)
{
    struct Case {
        const char* name;
        int mode;
        double pd;  // pre-delay, samples
    };
    const Case cases[] = {
        {"Hall at a whole pre-delay", qrv::HALL, 100},
        {"Room at a whole pre-delay", qrv::ROOM, 37},
        {"Room between two whole delays", qrv::ROOM, 10.25},
        {"Room with no pre-delay (batches of one)", qrv::ROOM, 1},
        {"Hall just over one sample", qrv::HALL, 1.5},
    };
    for (const double R : RATES)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << R);
            qrv::EarlyReflections er;
            er.setup(R);
            const qrv::ErTaps& E = er.pattern(c.mode);
            qrv::WindowLine pre;
            pre.init(0.4 * R);
            const uint32_t p = c.pd > 1 ? static_cast<uint32_t>(c.pd) : 1u;
            const double f = c.pd > 1 ? c.pd - p : 0.0;
            // The taps' sums as the definition reads them, at whole delay p.
            auto taps = [&](uint32_t whole, double& sl, double& sr) {
                sl = sr = 0;
                for (int i = 0; i < qrv::ER_TAPS; ++i) {
                    sl += E.gL[i] * pre.read(whole + static_cast<uint32_t>(E.dL[i]));
                    sr += E.gR[i] * pre.read(whole + static_cast<uint32_t>(E.dR[i]));
                }
            };
            uint32_t seed = 5;
            // Past the line's end twice, so that batches straddle its wrap.
            const int frames = static_cast<int>(2.5 * pre.size());
            for (int t = 0; t < frames; ++t) {
                pre.write(input(seed, t, frames));
                double sl, sr;
                kernel::step(er.run, pre, pre.pos, E, c.pd, sl, sr);
                double wl, wr;
                taps(p, wl, wr);
                if (f > 0) {
                    double l1, r1;
                    taps(p + 1, l1, r1);
                    wl += f * (l1 - wl);
                    wr += f * (r1 - wr);
                }
                ASSERT_EQ(sl, wl) << "frame " << t;
                ASSERT_EQ(sr, wr) << "frame " << t;
            }
        }
}

// The equaliser runs both sides as the two lanes of one section per stage;
// each side must be its own four sections in order, stepped as Biquad steps.
TEST(OutputEqStep, EachSideIsItsFourSectionsInOrder)
{
    struct Case {
        const char* name;
        double low, hi;
    };
    const Case cases[] = {
        {"centred", 0.5, 0.5},
        {"low cut, high shelf up", 0.1, 0.9},
        {"low shelf up, high cut", 0.9, 0.1},
    };
    for (const double R : RATES)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << R);
            qrv::Setting s;
            s.low = c.low;
            s.hi = c.hi;
            qrv::OutputEq eq;
            eq.design(s, R);
            qrv::Biquad side[2][4];
            for (int k = 0; k < 4; ++k)
                for (int lr = 0; lr < 2; ++lr) side[lr][k] = eq.section(k, lr);
            uint32_t seed = 17;
            for (int t = 0; t < 3000; ++t) {
                const double l = input(seed, t, 1000), r = 0.5 * input(seed, t, 1500);
                const qrv::lanes::V2 y = eq.step(qrv::lanes::V2{l, r});
                double want[2] = {l, r};
                for (int lr = 0; lr < 2; ++lr)
                    for (qrv::Biquad& b : side[lr]) want[lr] = b.step(want[lr]);
                ASSERT_EQ(y[0], want[0]) << "frame " << t;
                ASSERT_EQ(y[1], want[1]) << "frame " << t;
            }
        }
}

}  // namespace
