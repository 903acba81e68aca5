// The spring model: design lengths and gains, the stretched allpass and its
// chained form, impulse timing, re-voicing, measured decay, clearing, the
// interleaved three-spring step and long-run stability.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "setting.h"
#include "spring.h"
#include "engine_helpers.h"

namespace {

using qrvtest::fittedT60;
using qrvtest::FlushDenormals;
using qrvtest::LowPass;
using qrvtest::Noise;
using qrvtest::NOISE_SEC;

using springrev::Bank;
using springrev::Chain;
using springrev::Params;
using springrev::Spring;

// The reference a Chain is held to: one stretched first-order allpass,
// (a + z^-N)/(1 + a z^-N), with its own memories of the last N inputs and
// outputs, written out plainly.
struct SAP {
    int32_t stretch = 1;     // N, samples (>= 1)
    double a = 0;            // coefficient, |a| < 1
    std::vector<double> xs;  // last N inputs
    std::vector<double> ys;  // last N outputs
    int32_t pos = 0;         // 0..N-1

    double step(double x)
    {
        const double y = a * x + xs[pos] - a * ys[pos];
        xs[pos] = x;
        ys[pos] = y;
        if (++pos == stretch) pos = 0;
        return y;
    }
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

qrv::Setting springSetting(double decay = 0.5, double thing1 = 0.5, double thing2 = 0.5,
                           double hi = 0.5, bool hold = false)
{
    qrv::Setting s;
    s.mode = qrv::SPRING;
    s.decay = decay;
    s.thing1 = thing1;
    s.thing2 = thing2;
    s.hi = hi;
    s.hold = hold;
    return s;
}

// Three springs as the engine builds them, re-voiced for a setting.
std::vector<Spring> makeSprings(double rate, const qrv::Setting& s, double* scale = nullptr)
{
    const Params p;
    std::vector<Spring> springs(3);
    for (int i = 0; i < 3; ++i) springs[i].design(rate, p, i);
    const double k = springrev::revoice(springs, p, s, rate);
    if (scale) *scale = k;
    return springs;
}

// The engine's bank of three, voiced for a setting. Large: on the heap.
std::unique_ptr<Bank> makeBank(double rate, const qrv::Setting& s, const Params& p = Params())
{
    auto b = std::make_unique<Bank>();
    b->setup(rate, p);
    b->design(s);
    return b;
}

TEST(Spring, DesignLengthsAtCommonRates)
{
    struct Case {
        double rate;
        int32_t stretch;
        int32_t ring;  // slots of the low chain's rings: the stretch, at least 32, in whole vectors
        int32_t lfLen[3], hfLen[3];
    };
    const Case cases[] = {
        {44100, 5, 32, {1330, 1507, 1683}, {1439, 1615, 1791}},
        {48000, 6, 32, {1434, 1626, 1818}, {1567, 1759, 1951}},
        {96000, 11, 32, {2893, 3277, 3661}, {3151, 3535, 3919}},
        {192000, 23, 32, {5761, 6529, 7297}, {6319, 7087, 7855}},
    };
    const Params p;
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, spring " << i);
            Spring s;
            s.design(c.rate, p, i);
            EXPECT_EQ(s.lf.stretch, c.stretch);
            EXPECT_EQ(s.lf.count, 100);
            EXPECT_EQ(s.lf.a, 0.6);
            // A ring of the chain's inputs and one of each section's outputs,
            // each followed by a copy of its first four slots.
            EXPECT_EQ(s.lf.ring, c.ring);
            EXPECT_EQ(s.lf.mem.size(), static_cast<size_t>((100 + 1) * (c.ring + 4)));
            EXPECT_EQ(s.hf.stretch, 1);
            EXPECT_EQ(s.hf.count, 8);
            EXPECT_EQ(s.hf.a, -0.35);
            EXPECT_EQ(s.lfLen, c.lfLen[i]);
            EXPECT_EQ(s.hfLen, c.hfLen[i]);
            EXPECT_EQ(s.lfBuf.size(), static_cast<size_t>(c.lfLen[i]));
            EXPECT_EQ(s.hfBuf.size(), static_cast<size_t>(c.hfLen[i]));
        }
    }
}

TEST(Spring, DesignGainsAndTinyRateLimits)
{
    const Params p;
    Spring s;
    s.design(48000, p, 0);
    EXPECT_NEAR(s.gLf, 0.92045, 5e-6);  // 10^(-0.099 / 2.75)
    EXPECT_NEAR(s.gHf, 0.82699, 5e-6);  // 10^(-0.099 / 1.2)
    EXPECT_EQ(s.gOut, 0.25);
    EXPECT_DOUBLE_EQ(s.fbLp.b + s.fbLp.p, 1.0);
    EXPECT_DOUBLE_EQ(s.inLp.b + s.inLp.p, 1.0);

    // At 1 kHz the stretch would round to 0 and the low loop's delay would
    // not cover the chain: both hold at their minimum.
    Spring t;
    t.design(1000, p, 0);
    EXPECT_EQ(t.lf.stretch, 1);
    EXPECT_EQ(t.lfLen, 8);
    EXPECT_GE(t.hfLen, 8);
    Noise n;
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(std::isfinite(t.step(n())));
}

TEST(Spring, StretchedAllpassIsADelayAtZeroCoefficientAndLosslessOtherwise)
{
    for (int32_t stretch : {1, 3}) {
        SCOPED_TRACE(stretch);
        SAP s;
        s.stretch = stretch;
        s.xs.assign(stretch, 0.0);
        s.ys.assign(stretch, 0.0);
        for (int n = 0; n < 12; ++n)
            EXPECT_EQ(s.step(n + 1.0), n >= stretch ? n + 1.0 - stretch : 0.0);
    }
    for (double a : {0.6, -0.35}) {
        SCOPED_TRACE(a);
        SAP s;
        s.stretch = 6;
        s.a = a;
        s.xs.assign(6, 0.0);
        s.ys.assign(6, 0.0);
        double energy = 0;
        for (int n = 0; n < 3000; ++n) {
            const double y = s.step(n == 0 ? 1.0 : 0.0);
            energy += y * y;
        }
        EXPECT_NEAR(energy, 1.0, 1e-12);
    }
}

TEST(Spring, ChainRunsExactlyAsItsSectionsInSeries)
{
    // The chain shares one position and keeps one ring per section's output
    // and one of its inputs (padded, with copies, from a stretch of four on);
    // it must compute bit for bit what separate sections compute. Stretches:
    // one, below four and four (rings of the stretch, without copies), and
    // padded rings.
    const int count = 100;
    for (int32_t stretch : {1, 3, 4, 6, 11, 23}) {
        SCOPED_TRACE(stretch);
        std::vector<SAP> saps(count);
        for (SAP& s : saps) {
            s.stretch = stretch;
            s.a = 0.6;
            s.xs.assign(stretch, 0.0);
            s.ys.assign(stretch, 0.0);
        }
        Chain c;
        c.setup(count, stretch, 0.6);
        Noise n;
        for (int k = 0; k < 3000; ++k) {
            const double x = n();
            double y = x;
            for (SAP& s : saps) y = s.step(y);
            ASSERT_EQ(c.step(x), y) << "step " << k;
            ASSERT_EQ(c.pos, saps[0].pos);
        }
    }
}

TEST(Spring, ImpulseFirstReachesTheOutputAfterTheLowLoopDelay)
{
    // The chain passes part of an impulse at once, so the low loop's delay
    // alone decides when it is first heard; the rattle loop's is longer.
    const std::vector<Spring> proto = makeSprings(48000, springSetting());
    const int want[3] = {1434, 1626, 1818};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Spring s = proto[i];
        int first = -1;
        for (int n = 0; n < 4000 && first < 0; ++n)
            if (s.step(n == 0 ? 1.0 : 0.0) != 0.0) first = n;
        EXPECT_EQ(first, want[i]);
    }
}

TEST(Spring, ConstantInputDiesAway)
{
    // The input high-pass removes the constant before it reaches the loops.
    std::vector<Spring> s = makeSprings(48000, springSetting(0.5, 1.0, 1.0));
    double late = 0;
    for (int n = 0; n < 10 * 48000; ++n) {
        const double y = s[0].step(1.0);
        if (n >= 9 * 48000) late = std::max(late, std::fabs(y));
    }
    EXPECT_LT(late, 1e-6);
}

TEST(Spring, SilentRattleStillRunsButIsNotHeard)
{
    std::vector<Spring> s = makeSprings(48000, springSetting(0.5, 0.5, 0.0));
    ASSERT_EQ(s[0].gOut, 0.0);
    Spring a = s[0];
    Spring b = s[0];
    b.gHf = 0.9;  // a different rattle loop: with gOut 0 it must not matter
    Noise n;
    for (int k = 0; k < 48000; ++k) {
        const double x = n();
        ASSERT_EQ(a.step(x), b.step(x)) << "step " << k;
    }
    double rattle = 0;
    for (double v : a.hfBuf) rattle = std::max(rattle, std::fabs(v));
    EXPECT_GT(rattle, 0.01);
}

TEST(Spring, RevoicingFollowsTheSettingAndHold)
{
    const double rate = 48000;
    const double cappedPole = std::exp(-2.0 * std::numbers::pi * 0.45);
    struct Case {
        const char* name;
        qrv::Setting s;
        double rate;
        double gOut;
        double gLf;              // negative: not checked
        double fbLpP;            // negative: not checked
        double holdBlendTarget;  // 1: the loop glides over to its held high-pass
    };
    const Case cases[] = {
        {"rattle level 0", springSetting(0.5, 0.5, 0.0), rate, 0.0, -1, -1, 0},
        {"rattle level 1", springSetting(0.5, 0.5, 1.0), rate, 0.6, -1, -1, 0},
        {"non-finite rattle level", springSetting(0.5, 0.5, NaN), rate, 0.21213203435596426, -1, -1,
         0},
        // Held, the feedback filters lose nothing audible: the low-pass is
        // an identity and the loop heads for its 2 Hz high-pass.
        {"hold", springSetting(0.2, 0.9, 1.0, 0.1, true), rate, 0.6, 0.9995, 0.0, 1},
        {"hold at 96 kHz", springSetting(1.0, 0.0, 0.5, 0.5, true), 96000, 0.6 * std::pow(0.5, 1.5),
         0.9995, 0.0, 1},
        {"feedback corner capped at 0.45 x rate", springSetting(0.5, 0.5, 0.5, 1.0), 8000,
         0.6 * std::pow(0.5, 1.5), -1, cappedPole, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double scale = 0;
        const std::vector<Spring> s = makeSprings(c.rate, c.s, &scale);
        for (const Spring& sp : s) {
            EXPECT_NEAR(sp.gOut, c.gOut, 1e-15);
            if (c.gLf >= 0) {
                EXPECT_EQ(sp.gLf, c.gLf);
                EXPECT_EQ(sp.gHf, c.gLf);
            }
            if (c.fbLpP >= 0) {
                EXPECT_NEAR(sp.fbLp.p, c.fbLpP, 1e-15);
            }
            EXPECT_DOUBLE_EQ(sp.fbLp.b, 1.0 - sp.fbLp.p);
            // The free high-pass sits at 40 Hz or, for long decays, below;
            // the held one keeps its corner. Hold only picks which one the
            // loop heads for.
            EXPECT_GE(sp.fbHp.p, std::exp(-2.0 * std::numbers::pi * 40 / c.rate));
            EXPECT_LT(sp.fbHp.p, 1.0);
            EXPECT_EQ(sp.holdHp.p, std::exp(-2.0 * std::numbers::pi * 2 / c.rate));
            EXPECT_EQ(sp.holdBlendTarget, c.holdBlendTarget);
        }
        // Hold mutes the input, so the output scale stays that of the decay
        // time: the same as for the setting without Hold.
        qrv::Setting unheld = c.s;
        unheld.hold = false;
        double unheldScale = 0;
        makeSprings(c.rate, unheld, &unheldScale);
        EXPECT_EQ(scale, unheldScale);
        EXPECT_GT(scale, 0.0);
        EXPECT_TRUE(std::isfinite(scale));
    }
}

TEST(Spring, ReleasedHoldRevoicesExactlyAsBefore)
{
    // Every coefficient Hold changes comes back bit for bit, so a released
    // spring goes on exactly as one that was never held.
    const qrv::Setting set = springSetting(0.3, 0.7, 0.4, 0.2);
    qrv::Setting held = set;
    held.hold = true;
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        std::vector<Spring> s = makeSprings(rate, set);
        const std::vector<Spring> was = s;
        springrev::revoice(s, Params(), held, rate);
        EXPECT_NE(s[0].holdBlendTarget, was[0].holdBlendTarget);
        springrev::revoice(s, Params(), set, rate);
        for (int i = 0; i < 3; ++i) {
            const double now[] = {s[i].gLf,    s[i].gHf,    s[i].gOut,           s[i].fbLp.b,
                                  s[i].fbLp.p, s[i].fbHp.p, s[i].holdBlendTarget};
            const double then[] = {was[i].gLf,    was[i].gHf,    was[i].gOut,           was[i].fbLp.b,
                                   was[i].fbLp.p, was[i].fbHp.p, was[i].holdBlendTarget};
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ(now[k], then[k]) << "spring " << i << ", coefficient " << k;
        }
    }
}

TEST(Spring, RevoicingChangesOnlyGainsAndTheFeedbackFilters)
{
    std::vector<Spring> s = makeSprings(48000, springSetting(0.1, 0.1, 0.1, 0.1));
    Noise n;
    for (int k = 0; k < 10000; ++k) s[1].step(n());
    const Spring before = s[1];
    springrev::revoice(s, Params(), springSetting(0.9, 0.9, 0.9, 0.9), 48000);
    const Spring& after = s[1];
    EXPECT_NE(after.gLf, before.gLf);
    EXPECT_NE(after.gHf, before.gHf);
    EXPECT_NE(after.gOut, before.gOut);
    EXPECT_NE(after.fbLp.p, before.fbLp.p);
    // A longer decay brings the feedback high-pass down.
    EXPECT_GT(after.fbHp.p, before.fbHp.p);
    EXPECT_EQ(after.lf.mem, before.lf.mem);
    EXPECT_EQ(after.hf.mem, before.hf.mem);
    EXPECT_EQ(after.lf.pos, before.lf.pos);
    EXPECT_EQ(after.lf.stretch, before.lf.stretch);
    EXPECT_EQ(after.lfBuf, before.lfBuf);
    EXPECT_EQ(after.hfBuf, before.hfBuf);
    EXPECT_EQ(after.lfPos, before.lfPos);
    EXPECT_EQ(after.hfPos, before.hfPos);
    EXPECT_EQ(after.lfLen, before.lfLen);
    EXPECT_EQ(after.hfLen, before.hfLen);
    const double keep[] = {after.fbLpS.s,  after.inLp.b,   after.inLp.p,   after.inLpS.s,
                           after.fbHpS.x1, after.fbHpS.y1, after.inHp.p,   after.inHpS.x1,
                           after.inHpS.y1, after.hfHp.p,   after.hfHpS.x1, after.hfHpS.y1,
                           after.holdHp.p};
    const double was[] = {before.fbLpS.s,  before.inLp.b,   before.inLp.p,   before.inLpS.s,
                          before.fbHpS.x1, before.fbHpS.y1, before.inHp.p,   before.inHpS.x1,
                          before.inHpS.y1, before.hfHp.p,   before.hfHpS.x1, before.hfHpS.y1,
                          before.holdHp.p};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(keep[i], was[i]) << i;
}

TEST(Spring, MeasuredDecayFollowsTheDecayAndRattleTimes)
{
    FlushDenormals ftz;  // deep in the tail the loops would reach denormals
    const double rate = 48000;
    // Low loop, below 1 kHz where the chain's delay is close to its design
    // value: the fitted time tracks the setting's decay time. The feedback
    // filters' small loss per trip shortens it a little.
    for (double decay : {0.0, 0.5}) {
        SCOPED_TRACE(decay);
        const qrv::Setting set = springSetting(decay, 0.5, 0.0, 1.0);
        const double t60 = qrv::t60MidSec(qrv::SPRING, set);
        Spring s = makeSprings(rate, set)[0];
        LowPass lp(1000, rate);
        std::vector<double> e(static_cast<size_t>(4 * t60 * rate));
        for (size_t n = 0; n < e.size(); ++n) {
            const double y = lp.step(s.step(n == 0 ? 1.0 : 0.0));
            e[n] = y * y;
        }
        EXPECT_NEAR(fittedT60(e, rate), t60, 0.2 * t60);
    }
    // Rattle loop alone (the low loop opened so it passes the impulse once).
    for (double thing1 : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(thing1);
        const qrv::Setting set = springSetting(0.0, thing1, 1.0);
        const double rattle = qrv::rattleDecaySec(set);
        Spring s = makeSprings(rate, set)[0];
        s.gLf = 0;
        std::vector<double> e(static_cast<size_t>((4 * rattle + 1) * rate));
        for (size_t n = 0; n < e.size(); ++n) {
            const double y = s.step(n == 0 ? 1.0 : 0.0);
            e[n] = n > rate / 10 ? y * y : 0.0;  // past the one low-loop pass
        }
        EXPECT_NEAR(fittedT60(e, rate), rattle, 0.1 * rattle);
    }
}

TEST(Spring, ClearedSpringRespondsLikeAFreshOne)
{
    const qrv::Setting set = springSetting(0.7, 0.3, 0.8, 0.2);
    std::unique_ptr<Bank> used = makeBank(44100, set);
    const std::unique_ptr<Bank> fresh = makeBank(44100, set);
    const std::vector<Spring> alone = makeSprings(44100, set);
    Noise n;
    for (int k = 0; k < 30001; ++k) {  // leaves chain work queued
        double o[3];
        used->step(n(), o);
    }
    used->clear();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (double v : used->tank[i].lf.mem) ASSERT_EQ(v, 0.0);
        for (double v : used->tank[i].lfBuf) ASSERT_EQ(v, 0.0);
        // A cleared tank steps alone as a fresh spring does.
        Spring a = used->tank[i], b = alone[i];
        for (int k = 0; k < 20000; ++k) {
            const double x = k == 0 ? 1.0 : 0.0;
            ASSERT_EQ(a.step(x), b.step(x)) << "step " << k;
        }
    }
    // The cleared bank as a whole (its shared filters, lanes and queue too).
    Bank& b = *used;
    Bank& f = *fresh;
    for (int k = 0; k < 20000; ++k) {
        const double x = k == 0 ? 1.0 : 0.0;
        double o[3], e[3];
        b.step(x, o);
        f.step(x, e);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(o[i], e[i]) << "step " << k << ", tank " << i;
    }
}

TEST(Spring, BankMatchesThreeAloneBitForBit)
{
    // The bank runs the input filters once, the loop filters as lanes and
    // queues the chains' work to run a ring's worth of samples per chain
    // together, as vector lanes; what is heard and fed back must not
    // change. Cases: the engine's springs at four rates (stretches of 5,
    // 6, 11 and 23 in rings of 8, 8, 12 and 24 slots); a stretch of 4
    // (32 kHz), whose rings need no padding and no copies; a stretch of 3
    // (22.05 kHz), too short for vectors; a stretch of 1 (8 kHz), one sample
    // per run; a ring longer than the queue (384 kHz); loop delays shorter
    // than a ring, which must run the queue before a slot is read; chains of
    // other lengths than the engine's; clears in between; Hold engaged and
    // released on the way; and some of these again with the runs compiled
    // for processors without AVX2.
    Params odd;
    odd.nLf = 37;
    Params shortLoops;
    shortLoops.td[0] = shortLoops.td[1] = shortLoops.td[2] = 0.0004;
    Params fewRattles;
    fewRattles.nHf = 5;
    Params manyRattles;
    manyRattles.nHf = 20;  // too many to keep in registers: one lane at a time
    const Params engine;
    struct Case {
        const char* name;
        double rate;
        const Params& design;
        bool clears = false;  // clears in between
        bool narrow = false;  // the runs for processors without AVX2
    };
    const Case cases[] = {
        {"engine springs", 48000, engine},
        {"engine springs at 44.1 kHz", 44100, engine},
        {"engine springs at 96 kHz", 96000, engine},
        {"engine springs at 192 kHz", 192000, engine},
        {"stretch of four", 32000, engine},
        {"stretch of three", 22050, engine},
        {"stretch of one", 8000, engine},
        {"ring longer than the queue", 384000, engine},
        {"loops shorter than a ring", 192000, shortLoops},
        {"rattle chains of another length", 48000, fewRattles},
        {"rattle chains too long for registers", 44100, manyRattles},
        {"low chains of another length", 48000, odd},
        {"clears in between", 44100, engine, true},
        {"engine springs without AVX2", 44100, engine, false, true},
        {"clears in between without AVX2", 48000, engine, true, true},
        {"low chains of another length without AVX2", 96000, odd, false, true},
    };
    const qrv::Setting first = springSetting(0.8, 0.6, 0.7, 0.3);
    const qrv::Setting second = springSetting(0.2, 0.9, 0.4);
    qrv::Setting held = second;
    held.hold = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Bank> bank = makeBank(c.rate, first, c.design);
        bank->wide = bank->wide && !c.narrow;
        std::vector<Spring> alone(3);
        for (int i = 0; i < 3; ++i) alone[i].design(c.rate, c.design, i);
        springrev::revoice(alone, c.design, first, c.rate);
        Noise n;
        for (int k = 0; k < 20000; ++k) {
            // Re-voice on the way, as the engine's control ticks do: a new
            // setting, then Hold on and off again.
            for (auto [at, set] : {std::pair{9001, &second}, {12003, &held}, {14500, &second}}) {
                if (k != at) continue;
                bank->design(*set);
                springrev::revoice(alone, c.design, *set, c.rate);
            }
            if (c.clears && k == 15001) {
                bank->clear();
                for (Spring& s : alone) s.clear();
            }
            const double x = n();
            double o[3];
            bank->step(x, o);
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(o[i], alone[i].step(x)) << "step " << k << ", spring " << i;
        }
    }
}

TEST(Spring, BankFourStepsAtOnceEqualSingleSteps)
{
    // N single steps against N / 4 four-frame steps, bit for bit, at the
    // engine's rates and an odd one, over runs of several lengths, with
    // Hold engaged part of the way (the blend between the feedback
    // high-passes runs inside the groups) and a re-voicing in the middle.
    struct Case {
        double rate;
        int frames;
    };
    const Case cases[] = {{44100, 4},    {44100, 20000}, {48000, 64},    {48000, 20000},
                          {96000, 1000}, {96000, 20000}, {37013, 20000}, {37013, 36}};
    const qrv::Setting open = springSetting(0.6, 0.4, 0.9, 0.6);
    qrv::Setting held = open;
    held.hold = true;
    const qrv::Setting later = springSetting(0.3, 0.8, 0.2, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        std::unique_ptr<Bank> single = makeBank(c.rate, open);
        std::unique_ptr<Bank> grouped = makeBank(c.rate, open);
        Noise n;
        for (int k = 0; k < c.frames; k += 4) {
            // Hold from a quarter of the run to the middle, a new voicing
            // from three quarters on: each on a group's first frame.
            const int q = c.frames / 16 * 4;
            const qrv::Setting* set = k == q       ? &held
                                      : k == 2 * q ? &open
                                      : k == 3 * q ? &later
                                                   : nullptr;
            if (set && k > 0) {
                single->design(*set);
                grouped->design(*set);
            }
            double x[4], o4[4][3];
            for (double& v : x) v = n();
            grouped->step4(x, o4);
            for (int s = 0; s < 4; ++s) {
                double o[3];
                single->step(x[s], o);
                for (int i = 0; i < 3; ++i)
                    ASSERT_EQ(o[i], o4[s][i]) << "frame " << k + s << ", tank " << i;
            }
        }
        // Something was heard, so the comparison compared sound.
        if (c.frames > 1000) {
            double o[3];
            single->step(0.0, o);
            EXPECT_NE(o[0] + o[1] + o[2], 0.0);
        }
    }
}

TEST(Spring, NoiseForAMinuteStaysBoundedAndSilenceDecays)
{
    // Every decay extreme at three rates, with the rattle at its longest and
    // loudest half the time. White noise of amplitude 1 gives spring peaks of
    // about 6; 30 leaves room but catches a loop that gains energy. In
    // silence the output must fall below the plugin's parking threshold
    // (3e-5) within a few of its slowest decay times.
    FlushDenormals ftz;
    struct Case {
        double decay, thing1, thing2;
    };
    const Case cases[] = {{0.0, 1.0, 1.0}, {0.5, 0.0, 0.5}, {1.0, 1.0, 1.0}};
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, decay " << c.decay << ", rattle "
                                            << c.thing1 << "/" << c.thing2);
            const qrv::Setting set = springSetting(c.decay, c.thing1, c.thing2, 1.0);
            std::unique_ptr<Bank> s = makeBank(rate, set);
            const double scale = s->scale;
            Noise n;
            double peak = 0, stereoPeak = 0;
            const long noiseSteps = static_cast<long>(NOISE_SEC * rate);
            for (long k = 0; k < noiseSteps; ++k) {
                double o[3];
                s->step(n(), o);
                peak = std::max({peak, std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
                stereoPeak = std::max(stereoPeak, std::fabs((o[0] + 0.5 * o[1]) * scale * 1.6));
            }
            ASSERT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 30.0);
            EXPECT_GT(peak, 0.5);
            // The output scale keeps the mixed level near the input's whatever the decay.
            EXPECT_LT(stereoPeak, 4.0);

            const double slowest =
                std::max(qrv::t60MidSec(qrv::SPRING, set), qrv::rattleDecaySec(set));
            const long limit = static_cast<long>((4.0 * slowest + 1.0) * rate);
            long k = 0, quietFrom = -1;
            for (; k < limit; ++k) {
                double o[3];
                s->step(0.0, o);
                const double m = std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
                if (m * scale * 1.6 >= 3e-5)
                    quietFrom = -1;
                else if (quietFrom < 0)
                    quietFrom = k;
                if (quietFrom >= 0 && k - quietFrom > rate / 10) break;
            }
            EXPECT_LT(k, limit) << "the tail did not decay";
        }
    }
}

}  // namespace
