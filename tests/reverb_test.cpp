// The reverb engine: sizes and patterns built by setup, the coefficient
// update, the sample loop's timing (glides, crossfade, Hold), the networks'
// decay and the octave shimmer, measured from outside wherever possible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <immintrin.h>

#include <cstring>

#include "reverb.h"
#include "engine_helpers.h"

// The network's step as the engine builds it for any x86-64 processor (the
// engine keeps it internal to its per-sample code). Its four-lane helpers
// are all inlined; GCC's warning about their calling convention is off for
// this file (see CMakeLists.txt).
namespace netstep {
using namespace qrv;
using namespace qrv::lanes;
#define QRV_AVX2 0
#include "primitives.inc"
#include "lanes_ops.inc"
#include "fdn_kernel.inc"
#undef QRV_AVX2
}  // namespace netstep

namespace {

using qrvtest::FlushDenormals;

using qrv::Reverb;
using qrv::Setting;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double PI = std::numbers::pi;

// Engines are large (every mode's state); keep them off the stack.
std::unique_ptr<Reverb> engineAt(double rate)
{
    auto r = std::make_unique<Reverb>();
    r->setup(rate);
    return r;
}

Setting settingFor(int mode)
{
    Setting s;
    s.mode = mode;
    return s;
}

struct Stereo {
    std::vector<float> l, r;
};

// Runs mono input through the engine in blocks of `block` samples.
Stereo run(Reverb& r, const std::vector<float>& in, const Setting& s, uint32_t block = 512)
{
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    for (size_t at = 0; at < in.size(); at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
        r.process(in.data() + at, nullptr, out.l.data() + at, out.r.data() + at, n, s);
    }
    return out;
}

std::vector<float> impulse(size_t n)
{
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

std::vector<float> noise(size_t n, uint32_t seed, float amp = 0.5f)
{
    std::vector<float> v(n);
    for (float& s : v) s = amp * static_cast<float>(2.0 * qrv::drawUnit(seed) - 1.0);
    return v;
}

double energy(const Stereo& o, size_t from, size_t to)
{
    double e = 0;
    for (size_t j = from; j < to; ++j) e += double{o.l[j]} * o.l[j] + double{o.r[j]} * o.r[j];
    return e;
}

// Magnitude response of a first-order section at f Hz.
double shelfGain(double b0, double b1, double a1, double f, double rate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * PI * f / rate);
    return std::abs((b0 + b1 * z) / (1.0 + a1 * z));
}

double biquadGain(const qrv::Biquad& b, double f, double rate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * PI * f / rate);
    return std::abs((b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z));
}

// ---------------------------------------------------------------------------
// Setup

TEST(Engine, NearestPrimePrefersTheLargerAtEqualDistance)
{
    struct Case {
        int32_t v, expect;
    } cases[] = {{1200, 1201}, {1440, 1439}, {25, 23}, {2, 2}, {1, 2}, {7919, 7919}, {24, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(qrv::nearestPrime(c.v), c.expect);
    }
}

TEST(Engine, NetworkLinesHaveThePrimeLengthsAt48k)
{
    const auto r = engineAt(48000);
    struct Case {
        const char* name;
        const qrv::Fdn& net;
        int32_t len[16];
    } cases[] = {
        {"hall",
         r->hall,
         {1439, 1571, 1709, 1867, 2039, 2221, 2423, 2647, 2879, 3137, 3433, 3733, 4073, 4441, 4831,
          5281}},
        {"room",
         r->room,
         {241, 277, 317, 367, 421, 487, 563, 647, 751, 863, 991, 1151, 1319, 1523, 1747, 2017}},
        {"modulated",
         r->modulated,
         {1201, 1307, 1433, 1567, 1709, 1873, 2053, 2237, 2447, 2671, 2927, 3191, 3491, 3821, 4177,
          4561}},
        {"sparkle",
         r->sparkle,
         {1913, 2069, 2237, 2411, 2609, 2803, 3023, 3271, 3527, 3803, 4099, 4423, 4783, 5153, 5563,
          6007}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.net.len[i], c.len[i]) << "line " << i;
    }
}

TEST(Engine, HallLinesFollowTheSampleRate)
{
    const auto r = engineAt(44100);
    const int32_t len[16] = {1321, 1447, 1571, 1721, 1871, 2039, 2221, 2423,
                             2647, 2887, 3137, 3433, 3739, 4079, 4447, 4861};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r->hall.len[i], len[i]) << "line " << i;
        EXPECT_EQ(qrv::fdnLineLength(qrv::HALL, i, 44100), len[i]);
    }
}

TEST(Engine, BuffersHoldTheLongestReadsAt48k)
{
    const auto r = engineAt(48000);
    EXPECT_EQ(r->hall.lines.line[0].size(), 2048u);
    EXPECT_EQ(r->hall.lines.line[15].size(), 8192u);
    EXPECT_EQ(r->room.lines.line[0].size(), 512u);
    EXPECT_EQ(r->room.lines.line[15].size(), 4096u);
    EXPECT_EQ(r->pre.size(), 32768u);
    EXPECT_EQ(r->shimmer.shim.size(), 4096u);
    // Every network line holds its longest swept read (len + twice the
    // deepest sweep) and the two samples beyond it that the interpolation reads.
    for (int mode : {qrv::HALL, qrv::ROOM, qrv::MODULATED, qrv::SPARKLE}) {
        const qrv::Fdn& n = r->network(mode);
        for (int i = 0; i < 16; ++i) {
            // The bank addresses line i with the line's own mask.
            EXPECT_EQ(n.lines.slot(i, ~0u), n.lines.line[i].size() - 1);
            EXPECT_GE(n.lines.line[i].size(), n.len[i] + qrv::FDN_SWEEP_ROOM_SEC[mode] * 48000 + 3);
        }
    }
}

TEST(Engine, ShifterGrainFollowsTheRateWithAFloor)
{
    struct Case {
        double rate;
        int32_t grain, offB;
    } cases[] = {{48000, 2400, 480}, {44100, 2206, 441}, {1000, 64, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto r = engineAt(c.rate);
        EXPECT_EQ(r->shimmer.grain, c.grain);
        EXPECT_EQ(r->shimmer.offB, c.offB);
        EXPECT_EQ(r->shimmer.phase, 0);
        EXPECT_GE(static_cast<double>(r->shimmer.shim.size()), 1.45 * c.grain + 8);
    }
}

TEST(Engine, DiffusersAndSpringsAreSizedAt48k)
{
    const auto r = engineAt(48000);
    const uint32_t a[4] = {229, 172, 611, 447}, b[4] = {91, 139, 206, 293};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r->diffA.ap[k].len, a[k]);
        EXPECT_EQ(r->diffB.ap[k].len, b[k]);
        EXPECT_DOUBLE_EQ(r->diffB.ap[k].g, 0.7);
    }
    EXPECT_DOUBLE_EQ(r->diffA.ap[0].g, 0.75);
    EXPECT_DOUBLE_EQ(r->diffA.ap[3].g, 0.625);
    const int32_t lfLen[3] = {1434, 1626, 1818};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->springs.tank[i].lfLen, lfLen[i]);
    EXPECT_EQ(r->plate.tankLen[0], 7182u);
}

TEST(Engine, ReflectionPatternsMatchTheirSeedsAt48k)
{
    const auto r = engineAt(48000);
    const int32_t aL[18] = {446,  540,  646,  842,  979,  1208, 1278, 1450, 1787,
                            1908, 2166, 2392, 2848, 3050, 3259, 3491, 3829, 4077};
    const int32_t aR[18] = {406,  485,  637,  823,  941,  1222, 1418, 1563, 1665,
                            1944, 2283, 2514, 2796, 2964, 3277, 3589, 3839, 4052};
    const int32_t bL[18] = {102, 133,  251,  319,  367,  515,  633,  684,  825,
                            918, 1104, 1250, 1353, 1417, 1659, 1829, 1973, 2066};
    const int32_t bR[18] = {102, 188,  214,  301,  402,  451,  615,  655,  812,
                            938, 1088, 1139, 1280, 1514, 1597, 1774, 1970, 2004};
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(r->early.erA.dL[i], aL[i]) << i;
        EXPECT_EQ(r->early.erA.dR[i], aR[i]) << i;
        EXPECT_EQ(r->early.erB.dL[i], bL[i]) << i;
        EXPECT_EQ(r->early.erB.dR[i], bR[i]) << i;
    }
    // Rounded to four places in the reference values.
    EXPECT_NEAR(r->early.erA.gL[0], -0.4098, 5e-5);
    EXPECT_NEAR(r->early.erA.gL[1], 0.3887, 5e-5);
    EXPECT_NEAR(r->early.erA.gL[2], -0.3663, 5e-5);
    EXPECT_NEAR(r->early.erA.gR[0], -0.4174, 5e-5);
    EXPECT_NEAR(r->early.erA.gR[1], -0.3993, 5e-5);
    EXPECT_NEAR(r->early.erA.gR[2], -0.3669, 5e-5);
    for (const qrv::ErTaps* e : {&r->early.erA, &r->early.erB}) {
        double eL = 0, eR = 0;
        for (int i = 0; i < 18; ++i) {
            eL += e->gL[i] * e->gL[i];
            eR += e->gR[i] * e->gR[i];
        }
        EXPECT_NEAR(eL, 1.0, 1e-12);
        EXPECT_NEAR(eR, 1.0, 1e-12);
    }
}

TEST(Engine, GeneratorStepsAsALinearCongruence)
{
    uint32_t x = 51109;
    const double u = qrv::drawUnit(x);
    EXPECT_EQ(x, 186766528u);
    EXPECT_NEAR(u, 0.043485, 5e-7);
}

TEST(Engine, TinySampleRatesKeepEveryMinimum)
{
    const auto r = engineAt(400);
    for (const qrv::Fdn* n : {&r->hall, &r->room, &r->modulated, &r->sparkle})
        for (int i = 0; i < 16; ++i) {
            EXPECT_GE(n->len[i], 2.0);
            EXPECT_GE(n->lines.line[i].size(), 16u);
        }
    for (int k = 0; k < 4; ++k) EXPECT_GE(r->diffB.ap[k].len, 2u);
    for (int i = 0; i < 18; ++i) EXPECT_GE(r->early.erB.dL[i], 1);
    EXPECT_EQ(r->shimmer.grain, 64);
    // And it runs.
    const Stereo o = run(*r, noise(2000, 5), settingFor(qrv::ROOM));
    for (size_t j = 0; j < o.l.size(); ++j)
        ASSERT_TRUE(std::isfinite(o.l[j]) && std::isfinite(o.r[j]));
}

TEST(Engine, MemoryStaysWithinTwoMebibytesAt48k)
{
    const auto r = engineAt(48000);
    const size_t bytes = qrv::engineBytes(*r);
    RecordProperty("engine_bytes_48k", static_cast<int>(bytes));
    EXPECT_LE(bytes, 2u * 1024 * 1024);
    // The four networks alone hold 253440 samples.
    size_t samples = 0;
    for (const qrv::Fdn* n : {&r->hall, &r->room, &r->modulated, &r->sparkle})
        for (const qrv::WindowLine& l : n->lines.line) samples += l.size();
    EXPECT_EQ(samples, 253440u);
}

// ---------------------------------------------------------------------------
// Coefficients

TEST(Engine, HallCentreDecayGainsAndShelves)
{
    auto r = engineAt(48000);
    r->activeMode = qrv::HALL;
    r->coef(settingFor(qrv::HALL), true);
    // The mid gain makes up for what the high shelf takes from the middle
    // band: above 10^(-3 x 1439 / (3.4641 x 48000)) = 0.9420.
    EXPECT_GT(r->hall.gain[0], 0.9421);
    // The loop gain per trip follows the three band decay times: low and mid
    // 3.4641 s, high 0.2828 x that (Hi centred), the mid exactly at its
    // reference frequency.
    const double T = 3.4641016151377544, R = 48000;
    for (int i : {0, 7, 15}) {
        SCOPED_TRACE(i);
        const double L = r->hall.len[i];
        auto trip = [&](double f) {
            return r->hall.gain[i] *
                   shelfGain(r->hall.loShelf.b0[i], r->hall.loShelf.b1[i], r->hall.loShelf.a1[i], f,
                             R) *
                   shelfGain(r->hall.hiShelf.b0[i], r->hall.hiShelf.b1[i], r->hall.hiShelf.a1[i], f,
                             R);
        };
        EXPECT_NEAR(trip(0), std::pow(10.0, -3 * L / (T * R)), 1e-12);
        EXPECT_NEAR(-3 * L / (R * std::log10(trip(qrv::MID_REF_HZ))), T, 0.01 * T);
        EXPECT_NEAR(trip(24000), std::pow(10.0, -3 * L / (0.28284271247461906 * T * R)), 1e-9);
    }
}

TEST(Engine, HoldMakesTheLoopsLossless)
{
    for (int mode : {qrv::HALL, qrv::ROOM, qrv::MODULATED, qrv::SPARKLE}) {
        SCOPED_TRACE(mode);
        auto r = engineAt(48000);
        Setting s = settingFor(mode);
        s.hold = true;
        s.decay = 0.0;
        s.low = 0.0;
        r->activeMode = mode;
        r->coef(s, true);
        const qrv::Fdn& n = r->network(mode);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(n.gain[i], 1.0);
            EXPECT_EQ(n.loShelf.b0[i], 1.0);
            EXPECT_EQ(n.hiShelf.a1[i], 0.0);
        }
        EXPECT_EQ(r->shimmer.sparkleLevel, 0.0);
    }
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::SPRING);
    s.hold = true;
    r->activeMode = qrv::SPRING;
    r->coef(s, true);
    for (int i = 0; i < springrev::Bank::TANKS; ++i) {
        EXPECT_EQ(r->springs.gLf[i], 0.9995);
        EXPECT_EQ(r->springs.fbLpP[i], 0.0);  // the feedback low-pass passes everything
        EXPECT_EQ(r->springs.fbLpB[i], 1.0);
    }
    // The springs' output scale stays that of the decay time: Hold mutes the
    // input, so there is nothing new for it to normalise.
    const double heldScale = r->springs.scale;
    s.hold = false;
    r->coef(s, true);
    EXPECT_EQ(heldScale, r->springs.scale);
    EXPECT_GT(heldScale, 0.1);  // not the 1 / (3 x 31.6) of three loops at 0.9995
}

TEST(Engine, WetCalibrationFollowsTheDecay)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    r->coef(s, true);
    EXPECT_NEAR(r->wetCal, 1.834, 1e-12);
    s.decay = 1.0;
    r->coef(s, true);
    EXPECT_NEAR(r->wetCal, 1.183, 5e-4);
}

TEST(Engine, CornersAreCappedBelowNyquistAtLowRates)
{
    const double R = 10500;
    auto r = engineAt(R);
    // The first-order shelf has |H| = sqrt((K^2 + 1) / 2) at its corner.
    struct Case {
        const char* name;
        int mode;
        double cornerHz;
    } cases[] = {{"sparkle keeps 4500 Hz", qrv::SPARKLE, 4500},
                 {"room is capped at 4725 Hz", qrv::ROOM, 4725}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->activeMode = c.mode;
        r->coef(settingFor(c.mode), true);
        const qrv::Fdn& n = r->network(c.mode);
        const double K = shelfGain(n.hiShelf.b0[0], n.hiShelf.b1[0], n.hiShelf.a1[0], R / 2, R);
        const double atCorner =
            shelfGain(n.hiShelf.b0[0], n.hiShelf.b1[0], n.hiShelf.a1[0], c.cornerHz, R);
        EXPECT_NEAR(atCorner, std::sqrt((K * K + 1) / 2), 1e-9);
    }
    // The equaliser's 20 kHz low-pass sits at 4725 Hz: -3 dB there.
    EXPECT_NEAR(biquadGain(r->tone.section(2, 0), 4725, R), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(biquadGain(r->tone.section(2, 1), 4725, R), std::sqrt(0.5), 1e-4);
}

TEST(Engine, EqualiserFollowsTheToneKnobs)
{
    const double R = 48000;
    auto r = engineAt(R);
    struct Case {
        const char* name;
        double low, hi;
        double f, expectDb, tolDb;
    } cases[] = {
        {"centre is flat at 1 kHz", 0.5, 0.5, 1000, 0.0, 0.01},
        {"Low 0 cuts at 600 Hz", 0.0, 0.5, 600, -3.01, 0.05},
        {"Low 10 lifts the lows by 6 dB", 1.0, 0.5, 30, 6.0, 0.25},
        {"Hi 0 cuts at 1250 Hz", 0.5, 0.0, 1250, -3.01, 0.05},
        {"Hi 10 lifts the highs by 6 dB", 0.5, 1.0, 14000, 6.0, 0.25},
    };
    auto gainDb = [&](double low, double hi, double f) {
        Setting s = settingFor(qrv::HALL);
        s.low = low;
        s.hi = hi;
        r->coef(s, true);
        double g = 1;
        for (int k = 0; k < 4; ++k)
            g *= biquadGain(r->tone.section(k, 0), f, R) * biquadGain(r->tone.section(k, 1), f, R);
        return 10 * std::log10(g);  // per side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Relative to the centre setting, so the 20 Hz high-pass and the
        // 20 kHz low-pass, the same in both, drop out of the shelf cases.
        const double rel = c.f == 30 || c.f == 14000 ? gainDb(0.5, 0.5, c.f) : 0.0;
        EXPECT_NEAR(gainDb(c.low, c.hi, c.f) - rel, c.expectDb, c.tolDb);
    }
}

TEST(Engine, SnapMovesTheSweepDepthAtOnceAndGlideOnlyItsTarget)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::MODULATED);
    s.thing2 = 1.0;
    r->activeMode = qrv::MODULATED;
    r->coef(s, true);
    EXPECT_DOUBLE_EQ(r->modulated.depth, 0.004 * 48000);
    s.thing2 = 0.0;
    r->coef(s, false);
    EXPECT_DOUBLE_EQ(r->modulated.depth, 0.004 * 48000);
    EXPECT_DOUBLE_EQ(r->modulated.depthTarget, 0.0);
    // Oscillator 15 runs 1.28 times the base rate (Thing 1 centred: 0.1 x 60^0.5 Hz).
    const double w15 = std::atan2(r->modulated.lfo.s[15], r->modulated.lfo.c[15]);
    EXPECT_NEAR(w15 * 48000 / (2 * PI), 1.28 * 0.1 * std::sqrt(60.0), 1e-9);
}

TEST(Engine, ChangingOnlyMixLeavesEveryFilterAsItWas)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::ROOM);
    s.decay = 0.3;
    r->activeMode = qrv::ROOM;
    r->coef(s, true);
    const qrv::Fdn before = r->room;
    s.mix = 0.9;
    r->coef(s, false);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r->room.gain[i], before.gain[i]);
        EXPECT_EQ(r->room.hiShelf.b0[i], before.hiShelf.b0[i]);
        EXPECT_EQ(r->room.lfo.c[i], before.lfo.c[i]);
    }
    EXPECT_NEAR(r->dry, 1.0 / 3, 1e-12);
}

// ---------------------------------------------------------------------------
// The sample loop

TEST(Engine, HallImpulseReachesTheOutputAtSample2398)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    s.thing1 = 0;  // no sweep
    s.thing2 = 0;  // no reflections
    s.mix = 1;     // wet only
    const Stereo o = run(*r, impulse(4000), s);
    for (size_t j = 0; j < 2398; ++j) {
        ASSERT_EQ(o.l[j], 0.0f) << j;
        ASSERT_EQ(o.r[j], 0.0f) << j;
    }
    EXPECT_NE(o.l[2398], 0.0f);
    EXPECT_NE(o.r[2398], 0.0f);
}

TEST(Engine, ReflectionsArriveAtPreDelayPlusTap)
{
    // Hall: pre-delay 960 samples, reflections tapped at p + d - 1 = 959 + 446
    // on the left (first tap) and 959 + 406 on the right.
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    s.thing1 = 0;
    s.thing2 = 1;
    s.mix = 1;
    const Stereo o = run(*r, impulse(2000), s);
    auto first = [](const std::vector<float>& v) {
        return std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin();
    };
    EXPECT_EQ(first(o.l), 959 + 446);
    EXPECT_EQ(first(o.r), 959 + 406);
}

TEST(Engine, DryPathAtMixZeroIsTheInputTimesTheOutputGain)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::PLATE);
    s.mix = 0;
    s.output = 0.75;  // +10 dB
    const std::vector<float> in = noise(3000, 11);
    const Stereo o = run(*r, in, s);
    const double g = std::pow(10.0, 0.5);
    for (size_t j = 0; j < in.size(); ++j) ASSERT_EQ(o.l[j], static_cast<float>(in[j] * g)) << j;
}

TEST(Engine, MonoInputEqualsTheSameSignalOnBothSides)
{
    const std::vector<float> in = noise(4096, 3);
    Stereo a{std::vector<float>(in.size()), std::vector<float>(in.size())}, b = a;
    auto r1 = engineAt(48000), r2 = engineAt(48000);
    const Setting s = settingFor(qrv::SPARKLE);
    r1->process(in.data(), nullptr, a.l.data(), a.r.data(), 4096, s);
    r2->process(in.data(), in.data(), b.l.data(), b.r.data(), 4096, s);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

TEST(Engine, NonFiniteAndHugeInputSamplesAreSilencedPerSide)
{
    std::vector<float> inL = noise(1024, 21), inR = noise(1024, 22);
    std::vector<float> zeroL = inL;
    inL[100] = NaNf;
    inL[200] = std::numeric_limits<float>::infinity();
    // Beyond any real signal: the largest floats, and just past the limit.
    inL[300] = 3e38f;
    inL[400] = -std::numeric_limits<float>::max();
    inL[500] = std::nextafter(qrv::INPUT_LIMIT, 1e7f);
    inL[600] = -1e30f;
    zeroL[100] = zeroL[200] = zeroL[300] = zeroL[400] = zeroL[500] = zeroL[600] = 0.0f;
    // At the limit a sample still counts as signal.
    inL[700] = zeroL[700] = -qrv::INPUT_LIMIT;
    Setting s = settingFor(qrv::ROOM);
    s.mix = 0.6;
    auto a = engineAt(48000), b = engineAt(48000);
    std::vector<float> aL(1024), aR(1024), bL(1024), bR(1024);
    a->process(inL.data(), inR.data(), aL.data(), aR.data(), 1024, s);
    b->process(zeroL.data(), inR.data(), bL.data(), bR.data(), 1024, s);
    // The wet path saw half of the right sample alone; the left dry is 0.
    EXPECT_EQ(aL, bL);
    EXPECT_EQ(aR, bR);
    for (float v : aL) ASSERT_TRUE(std::isfinite(v));
}

TEST(Engine, EmptyBlockTakesTheTargetAndWritesNothing)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::SPRING);
    s.mix = 0.2;
    float out = 123.0f;
    r->process(&out, nullptr, &out, &out, 0, s);
    EXPECT_EQ(out, 123.0f);
    EXPECT_TRUE(r->started);
    EXPECT_EQ(r->activeMode, qrv::SPRING);
    EXPECT_EQ(r->target.mix, 0.2);
}

TEST(Engine, ModeIsClampedAndNonFiniteKnobsActAsCentred)
{
    auto a = engineAt(48000), b = engineAt(48000);
    Setting hostile = settingFor(9);
    hostile.decay = NaN;
    hostile.output = -std::numeric_limits<double>::infinity();
    hostile.thing1 = NaN;
    // An infinite Low would ask the equaliser for an infinite shelf gain.
    hostile.low = std::numeric_limits<double>::infinity();
    const std::vector<float> in = noise(8192, 4);
    const Stereo oa = run(*a, in, hostile), ob = run(*b, in, settingFor(qrv::SPARKLE));
    EXPECT_EQ(a->activeMode, qrv::SPARKLE);
    EXPECT_EQ(oa.l, ob.l);
    EXPECT_EQ(oa.r, ob.r);
}

TEST(Engine, NaNKnobRecoversWhenTheHostSendsAValueAgain)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    std::vector<float> in(4096, 0.0f);
    run(*r, in, s);
    s.decay = NaN;
    run(*r, in, s);
    EXPECT_TRUE(std::isnan(r->cur.decay));
    s.decay = 0.8;
    run(*r, std::vector<float>(48000, 0.0f), s);
    EXPECT_EQ(r->cur.decay, 0.8);
}

TEST(Engine, ANewSettingReachesTheSoundOnTheFirstSampleOfItsCall)
{
    // Hosts cut their blocks where automation changes a value. Wherever the
    // control period stands (here 5 samples into it), the call that brings a
    // new setting takes it at its first sample, and the period restarts there.
    auto a = engineAt(48000), b = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    s.mix = 0.8;  // dry gain 2/3
    const std::vector<float> in(32, 0.5f);
    std::vector<float> l(32), r(32), l2(32), r2(32);
    a->process(in.data(), nullptr, l.data(), r.data(), 21, s);
    b->process(in.data(), nullptr, l.data(), r.data(), 21, s);
    Setting moved = s;
    moved.mix = 1.0;
    a->process(in.data(), nullptr, l.data(), r.data(), 16, moved);
    b->process(in.data(), nullptr, l2.data(), r2.data(), 16, s);
    EXPECT_LT(l[0], l2[0]);
    // The glide: one tick covers 1 - exp(-16 / 1920) of the way; the next
    // tick comes 16 samples after the first.
    const double g = 1 - std::exp(-16.0 / 1920);
    EXPECT_NEAR(a->cur.mix, 0.8 + 0.2 * g, 1e-12);
    a->process(in.data(), nullptr, l.data(), r.data(), 1, moved);
    EXPECT_NEAR(a->cur.mix, 1.0 - 0.2 * (1 - g) * (1 - g), 1e-12);
    // The same setting again is no new setting: the period runs on.
    const double was = a->cur.mix;
    a->process(in.data(), nullptr, l.data(), r.data(), 15, moved);
    EXPECT_EQ(a->cur.mix, was);
}

TEST(Engine, KnobsGlideWithAFortyMillisecondTimeConstant)
{
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    s.decay = 0;
    std::vector<float> in(16 * 120, 0.0f);  // 120 ticks = 40 ms
    run(*r, std::vector<float>(16, 0.0f), s, 16);
    s.decay = 1;
    run(*r, in, s, 16);
    EXPECT_NEAR(r->cur.decay, 1 - std::exp(-1.0), 1e-9);
    // It lands exactly once it is within 0.0001.
    run(*r, std::vector<float>(48000, 0.0f), s);
    EXPECT_EQ(r->cur.decay, 1.0);
}

TEST(Engine, ModeChangeStartsTheNewModeAtOnceAndCrossesOverOnceItHasBuiltUp)
{
    // Hall to Plate at Decay 5 (Plate's mid time sqrt(0.5 x 10) s): Plate
    // runs from the call that brings it, its input rising over 10 ms but its
    // output silent until its first echo and a tenth of its decay time have
    // passed; then the two cross over in 5 ms.
    auto r = engineAt(48000);
    const float zero = 0.0f;
    float l, rr;
    Setting s = settingFor(qrv::HALL);
    for (int j = 0; j < 21; ++j) r->process(&zero, nullptr, &l, &rr, 1, s);
    s.mode = qrv::PLATE;
    const int hold =
        static_cast<int>((qrv::firstEchoSec(qrv::PLATE) + 0.1 * std::sqrt(0.5 * 10.0)) * 48000);
    int risenAt = -1, crossFrom = -1, endAt = -1;
    double lastOut = 1, lastIn = 0;
    for (int j = 0; j < 20000 && endAt < 0; ++j) {
        r->process(&zero, nullptr, &l, &rr, 1, s);
        if (j == 0) {
            EXPECT_EQ(r->activeMode, qrv::PLATE);
            EXPECT_EQ(r->ctl.xfMode, qrv::HALL);
        }
        if (risenAt < 0 && r->ctl.rise == 1.0) risenAt = j;
        if (crossFrom < 0 && r->ctl.xfIn > 0) {
            crossFrom = j;
            EXPECT_LT(r->ctl.xfGain, 1.0);
        }
        if (r->ctl.xfMode < 0) endAt = j;
        // Each gain moves one way only, and the sum of their squares stays 1.
        EXPECT_LE(r->ctl.xfGain, lastOut);
        EXPECT_GE(r->ctl.xfIn, lastIn);
        if (crossFrom >= 0 && endAt < 0) {
            EXPECT_NEAR(r->ctl.xfGain * r->ctl.xfGain + r->ctl.xfIn * r->ctl.xfIn, 1, 1e-12);
        }
        lastOut = r->ctl.xfGain;
        lastIn = r->ctl.xfIn;
    }
    EXPECT_EQ(risenAt, 479);
    EXPECT_EQ(crossFrom, hold);
    EXPECT_NEAR(endAt - crossFrom, 240, 1.0);
    EXPECT_EQ(r->ctl.xfIn, 1.0);
}

// The crossfade's gain curves as closed forms of their phases.
double riseCurve(double phase) { return 0.5 - 0.5 * std::cos(PI * phase); }
double crossAngle(double phase) { return 0.5 * PI * phase * phase * (3.0 - 2.0 * phase); }

TEST(Engine, CrossfadeGainsFollowTheirCurvesAtAnyRate)
{
    // The gains come from phasor recurrences, not a cosine and a sine per
    // sample; they must stay on the raised cosine and on the equal-power
    // cosine and sine of the smoothstep, at rates where the cross-over takes
    // hundreds of samples and where it takes thousands.
    for (double rate : {44100.0, 48000.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        auto r = engineAt(rate);
        Setting s = settingFor(qrv::HALL);
        const std::vector<float> in = noise(256, 3);
        run(*r, in, s, 64);
        s = settingFor(qrv::ROOM);
        s.decay = 0.0;  // the shortest build-up
        float l, rr;
        double riseErr = 0, gainErr = 0, powerErr = 0;
        int rising = 0, crossing = 0;
        bool started = false;
        for (int j = 0; j < 2 * static_cast<int>(rate) && !(started && r->ctl.xfMode < 0); ++j) {
            const float x = in[static_cast<size_t>(j) % in.size()];
            r->process(&x, nullptr, &l, &rr, 1, s);
            started |= r->ctl.xfMode >= 0;
            if (r->ctl.xfMode < 0) continue;
            if (r->ctl.risePhase < 1) {
                riseErr = std::max(riseErr, std::fabs(r->ctl.rise - riseCurve(r->ctl.risePhase)));
                ++rising;
            }
            if (r->ctl.xfPhase > 0 && r->ctl.xfPhase < 1) {
                const double a = crossAngle(r->ctl.xfPhase);
                gainErr = std::max({gainErr, std::fabs(r->ctl.xfGain - std::cos(a)),
                                    std::fabs(r->ctl.xfIn - std::sin(a))});
                powerErr = std::max(powerErr, std::fabs(r->ctl.xfGain * r->ctl.xfGain +
                                                        r->ctl.xfIn * r->ctl.xfIn - 1));
                ++crossing;
            }
        }
        EXPECT_TRUE(started && r->ctl.xfMode < 0) << "the crossfade ran to its end";
        EXPECT_GE(rising, static_cast<int>(0.0099 * rate));
        EXPECT_GE(crossing, static_cast<int>(0.0049 * rate));
        EXPECT_LT(riseErr, 1e-9);
        EXPECT_LT(gainErr, 1e-9);
        EXPECT_LT(powerErr, 1e-14);
    }
}

TEST(Engine, ModeChangesSoundAsWithExactCrossfadeGains)
{
    // A reference engine whose recurrences are set from exact cosines and
    // sines after every sample stands for gains computed by trigonometry at
    // each sample; the renders may differ only far below the signal.
    const double rate = 48000;
    auto a = engineAt(rate), b = engineAt(rate);
    const std::vector<float> in = noise(4 * 9600, 9);
    const int modes[] = {qrv::HALL, qrv::PLATE, qrv::SPRING, qrv::SPARKLE};
    Stereo oa{std::vector<float>(in.size()), std::vector<float>(in.size())}, ob = oa;
    for (size_t j = 0; j < in.size(); ++j) {
        const Setting s = settingFor(modes[j / 9600]);
        a->process(&in[j], nullptr, &oa.l[j], &oa.r[j], 1, s);
        b->process(&in[j], nullptr, &ob.l[j], &ob.r[j], 1, s);
        b->ctl.riseArc.aim(PI * b->rates.riseStep, 0.0, 0.0, b->ctl.riseSteps);
        const double h = b->ctl.xfRate;
        b->ctl.xfArc.aim(0.0, 1.5 * PI * h * h, -PI * h * h * h, b->ctl.xfSteps);
    }
    Stereo diff = oa;
    for (size_t j = 0; j < in.size(); ++j) {
        diff.l[j] -= ob.l[j];
        diff.r[j] -= ob.r[j];
    }
    const double signal = energy(oa, 0, in.size());
    EXPECT_GT(signal, 1.0);
    EXPECT_LT(energy(diff, 0, in.size()), 1e-12 * signal)
        << "difference " << 10 * std::log10(energy(diff, 0, in.size()) / signal) << " dB";
}

TEST(Engine, AnotherModeChangeDuringACrossfadeHurriesItThenFollows)
{
    // A Hall tail, then Plate asked for and Hall again at the next tick:
    // the cross-over from Hall to Plate starts at once; then Plate hands
    // over to a cleared Hall.
    auto r = engineAt(48000);
    run(*r, noise(9600, 16), settingFor(qrv::HALL), 16);
    run(*r, std::vector<float>(1024, 0.0f), settingFor(qrv::HALL), 16);
    run(*r, std::vector<float>(16, 0.0f), settingFor(qrv::PLATE), 16);
    ASSERT_EQ(r->ctl.xfMode, qrv::HALL);
    const float zero = 0.0f;
    float l, rr;
    int samples = 0;
    while (r->ctl.xfMode != qrv::PLATE && samples < 2000) {
        r->process(&zero, nullptr, &l, &rr, 1, settingFor(qrv::HALL));
        ++samples;
    }
    EXPECT_EQ(r->activeMode, qrv::HALL);
    // The cross-over takes 5 ms, but the crossfade lasts until Plate's input
    // has risen (10 ms); the next tick then starts the change to Hall.
    EXPECT_GE(samples, 480);
    EXPECT_LE(samples, 480 + 16);
    // Nothing entered since the clear (the input is silent), so every line is empty.
    for (const qrv::WindowLine& line : r->hall.lines.line)
        EXPECT_EQ(std::count(line.buf.begin(), line.buf.end(), 0.0f),
                  static_cast<long>(line.buf.size()));
}

TEST(Engine, HoldRampsTheInputOutAndFreezesAHallTail)
{
    FlushDenormals ftz;
    auto held = engineAt(48000), decaying = engineAt(48000);
    Setting s = settingFor(qrv::HALL);
    s.thing1 = 0;  // no sweep: nothing but exact delays and unit gains in the loop
    s.thing2 = 0;
    s.mix = 1;
    const std::vector<float> burst = noise(48000, 6);
    run(*held, burst, s);
    run(*decaying, burst, s);
    Setting h = s;
    h.hold = true;
    // The input fades over 20 ms, then the tail keeps its level.
    const std::vector<float> more = noise(4 * 48000, 7);
    const Stereo a = run(*held, more, h),
                 b = run(*decaying, std::vector<float>(more.size(), 0.0f), s);
    EXPECT_EQ(held->inGain, 0.0);
    const size_t sec = 48000;
    const double e1 = energy(a, sec, 2 * sec), e3 = energy(a, 3 * sec, 4 * sec);
    EXPECT_NEAR(e3 / e1, 1.0, 0.01);
    // Without Hold the same tail falls by 2 x 60 / 3.46 dB over those two seconds.
    const double f1 = energy(b, sec, 2 * sec), f3 = energy(b, 3 * sec, 4 * sec);
    EXPECT_LT(10 * std::log10(f3 / f1), -25.0);
}

TEST(Engine, HoldStillPassesTheDry)
{
    // Held from the first block: nothing reaches the springs, the dry passes.
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::SPRING);
    s.hold = true;
    s.mix = 0.5;
    const std::vector<float> in = noise(2000, 9);
    const Stereo o = run(*r, in, s);
    EXPECT_EQ(o.r, in);
    EXPECT_EQ(r->inGain, 0.0);  // the first block starts held
}

// Decay time from the energy decay curve of an impulse response between
// -5 and -35 dB (Schroeder's backward integral, a straight-line fit). With
// a corner given, the response is first low-passed there (one pole).
double measuredT60(const Stereo& o, double lowPassHz = 0)
{
    std::vector<double> e(o.l.size());
    const double p = lowPassHz > 0 ? std::exp(-2 * PI * lowPassHz / 48000) : 0;
    double sl = 0, sr = 0;
    for (size_t j = 0; j < e.size(); ++j) {
        sl = p * sl + (1 - p) * o.l[j];
        sr = p * sr + (1 - p) * o.r[j];
        e[j] = sl * sl + sr * sr;
    }
    return qrvtest::fittedT60(e, 48000, 1);
}

TEST(Engine, ImpulseResponsesDecayAtTheSetTime)
{
    FlushDenormals ftz;
    // The modes that always sweep their lines lose some treble to the
    // interpolation on every trip; they are measured below 1 kHz, where that
    // loss is negligible. 3 %: the fit's spread over the -5 to -35 dB range.
    struct Case {
        const char* name;
        int mode;
        double decay, thing1, thing2;
        double t60, lowPassHz;
    } cases[] = {
        {"hall centre, no sweep", qrv::HALL, 0.5, 0.0, 0.0, 3.4641016, 0},
        {"room at 10", qrv::ROOM, 1.0, 0.5, 0.0, 4.0, 1000},
        {"modulated at 2, no sweep", qrv::MODULATED, 0.2, 0.5, 0.0, 0.6 * std::pow(20.0 / 0.6, 0.2),
         0},
        {"sparkle at 1, no shimmer", qrv::SPARKLE, 0.1, 0.0, 0.5, std::pow(30.0, 0.1), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = engineAt(48000);
        Setting s = settingFor(c.mode);
        s.decay = c.decay;
        s.hi = 1;  // every band decays at the mid-band time
        s.mix = 1;
        s.thing1 = c.thing1;
        s.thing2 = c.thing2;
        const Stereo o = run(*r, impulse(static_cast<size_t>(1.2 * c.t60 * 48000)), s);
        EXPECT_NEAR(measuredT60(o, c.lowPassHz), c.t60, 0.03 * c.t60);
    }
}

TEST(Engine, LowKnobLengthensTheLowBandDecay)
{
    FlushDenormals ftz;
    // Below 150 Hz the Low knob at 10 doubles the decay time.
    auto lowEnergyAt = [](double low) {
        auto r = engineAt(48000);
        Setting s = settingFor(qrv::HALL);
        s.decay = 0.2;  // 1.21 s
        s.low = low;
        s.mix = 1;
        s.thing2 = 0;
        const Stereo o = run(*r, noise(24000, 31), s);
        const Stereo t = run(*r, std::vector<float>(96000, 0.0f), s);
        return energy(t, 72000, 96000) / energy(o, 0, 24000);
    };
    EXPECT_GT(lowEnergyAt(1.0), 100 * lowEnergyAt(0.5));
}

TEST(Engine, ResetReturnsToTheStateOfAFreshEngine)
{
    // A used engine that ran Plate and Spring (never Hall) and is then reset
    // sounds exactly like a fresh one in Hall: only the running modes'
    // oscillators and the shifter's generator carry on through a reset.
    auto fresh = engineAt(48000), used = engineAt(48000);
    const std::vector<float> in = noise(20000, 12);
    run(*used, in, settingFor(qrv::PLATE));
    run(*used, in, settingFor(qrv::SPRING));
    used->reset();
    EXPECT_FALSE(used->started);
    const Stereo a = run(*fresh, in, settingFor(qrv::HALL)),
                 b = run(*used, in, settingFor(qrv::HALL));
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

TEST(Engine, ClearingAModeLeavesTheOthersAndThePreDelay)
{
    auto r = engineAt(48000);
    const std::vector<float> in = noise(20000, 13);
    run(*r, in, settingFor(qrv::HALL));
    run(*r, in, settingFor(qrv::SPRING));  // switches to Spring after the fade
    const std::vector<float> hallLine = r->hall.lines.line[5].buf, pre = r->pre.buf;
    const std::vector<double> spring = r->springs.tank[1].lfBuf;
    r->clearMode(qrv::PLATE);
    EXPECT_EQ(r->hall.lines.line[5].buf, hallLine);
    EXPECT_EQ(r->springs.tank[1].lfBuf, spring);
    EXPECT_EQ(r->pre.buf, pre);
    EXPECT_NE(std::count(pre.begin(), pre.end(), 0.0f), static_cast<long>(pre.size()));
    r->clearMode(qrv::HALL);
    for (const qrv::WindowLine& l : r->hall.lines.line)
        EXPECT_EQ(std::count(l.buf.begin(), l.buf.end(), 0.0f), static_cast<long>(l.buf.size()));
    EXPECT_EQ(r->pre.buf, pre);
}

TEST(Engine, BlockSizeDoesNotChangeTheSound)
{
    // Mode switches, Hold and knob moves in the middle; control ticks count
    // samples, not blocks. Hall's reflections run across the point where the
    // pre-delay line wraps round (32768 samples).
    const std::vector<float> in = noise(40000, 14);
    auto render = [&](uint32_t block) {
        auto r = engineAt(48000);
        Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
        for (size_t at = 0; at < in.size(); at += block) {
            Setting s = settingFor(at < 8000    ? qrv::SPARKLE
                                   : at < 16000 ? qrv::ROOM
                                   : at < 24000 ? qrv::PLATE
                                                : qrv::HALL);
            s.hold = at >= 37000;
            s.decay = at < 12000 ? 0.3 : 0.9;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
            r->process(in.data() + at, nullptr, out.l.data() + at, out.r.data() + at, n, s);
        }
        return out;
    };
    const Stereo ref = render(500);  // settings change at multiples of 500
    for (uint32_t block : {1u, 4u, 20u, 100u}) {
        SCOPED_TRACE(block);
        const Stereo o = render(block);
        EXPECT_EQ(o.l, ref.l);
        EXPECT_EQ(o.r, ref.r);
    }
}

TEST(Engine, CallLengthsDoNotChangeTheNetworkModes)
{
    // The network modes run several frames at once where a call has enough
    // of them left and no control work falls in between; a call of one frame
    // never does, so it is the reference. Calls of other lengths move the
    // edges of those runs to every offset from the control ticks and the
    // calls' ends. The setting changes where a host would cut its calls: the
    // pre-delay at 0 samples, at a few and gliding, a decay glide and Hold.
    constexpr size_t FRAMES = 24000;
    const size_t CHANGES[] = {6000, 12000, 18000, 21000};
    auto settingAt = [](int mode, size_t at) {
        Setting s = settingFor(mode);
        s.thing1 = at < 6000 ? 0.0 : at < 12000 ? 0.05 : 0.6;
        s.decay = at < 12000 ? 0.4 : 0.7;
        s.hold = at >= 18000 && at < 21000;
        return s;
    };
    // Stereo input with non-finite samples, samples at and beyond the input
    // limit and negative zeros in it.
    std::vector<float> inL = noise(FRAMES, 21), inR = noise(FRAMES, 22);
    for (size_t j = 301; j + 4 < FRAMES; j += 997) {
        inL[j] = NaNf;
        inR[j + 1] = std::numeric_limits<float>::infinity();
        inL[j + 2] = -0.0f;
        inR[j + 3] = -3e38f;
        inL[j + 4] = j % 2 ? qrv::INPUT_LIMIT : std::nextafter(qrv::INPUT_LIMIT, 1e7f);
    }
    auto render = [&](int mode, const std::vector<uint32_t>& lengths) {
        auto r = engineAt(44100);
        Stereo out{std::vector<float>(FRAMES), std::vector<float>(FRAMES)};
        size_t at = 0;
        for (size_t call = 0; at < FRAMES; ++call) {
            size_t end = std::min(FRAMES, at + lengths[call % lengths.size()]);
            for (size_t c : CHANGES)
                if (at < c && c < end) end = c;
            const auto n = static_cast<uint32_t>(end - at);
            r->process(inL.data() + at, inR.data() + at, out.l.data() + at, out.r.data() + at, n,
                       settingAt(mode, at));
            at = end;
        }
        return out;
    };
    struct Lengths {
        const char* name;
        std::vector<uint32_t> calls;  // call lengths, repeated
    };
    const Lengths table[] = {
        {"one to nine", {1, 2, 3, 4, 5, 6, 7, 8, 9}},   {"threes", {3}}, {"fives", {5}},
        {"sevens between longer ones", {7, 7, 7, 333}}, {"512", {512}},
    };
    for (int mode : {qrv::HALL, qrv::ROOM, qrv::MODULATED, qrv::SPARKLE}) {
        SCOPED_TRACE(mode);
        const Stereo ref = render(mode, {1});
        for (const Lengths& c : table) {
            SCOPED_TRACE(c.name);
            const Stereo o = render(mode, c.calls);
            EXPECT_EQ(o.l, ref.l);
            EXPECT_EQ(o.r, ref.r);
        }
    }
}

TEST(Engine, RecordsKeptBetweenCallsGiveWhatFreshOnesGive)
{
    // The reflection batches run on from call to call. An engine made to
    // drop them before every call (refilling the batches) must give the same samples
    // through pauses, wakes in other modes, crossfades, resets and designs
    // made between calls. Blocks of 7 and steps of 5003 samples leave
    // batches half used where a call or a step ends.
    constexpr size_t STEP = 5003;
    struct Step {
        const char* name;
        int mode;
        double thing1;                           // Room's pre-delay
        double low;                              // the equaliser's low shelf
        enum { RUN, PARK, RESET, COEF } action;  // before the step's samples
    } steps[] = {
        {"Hall with reflections", qrv::HALL, 0.5, 0.3, Step::RUN},
        {"parked, woken in Plate", qrv::PLATE, 0.5, 0.3, Step::PARK},
        {"parked, woken in Hall", qrv::HALL, 0.5, 0.3, Step::PARK},
        {"crossfade to Room", qrv::ROOM, 0.5, 0.3, Step::RUN},
        {"Room's pre-delay glides", qrv::ROOM, 0.9, 0.3, Step::RUN},
        {"a design between calls", qrv::ROOM, 0.9, 0.3, Step::COEF},
        {"parked, woken with another tone", qrv::ROOM, 0.9, 0.8, Step::PARK},
        {"reset, Hall with another tone", qrv::HALL, 0.2, 0.1, Step::RESET},
    };
    auto render = [&](bool fresh) {
        auto r = engineAt(48000);
        Stereo out;
        uint32_t seed = 77;
        for (const Step& st : steps) {
            Setting s = settingFor(st.mode);
            s.thing1 = st.thing1;
            s.thing2 = 0.8;  // loud reflections
            s.low = st.low;
            if (st.action == Step::PARK) r->park();
            if (st.action == Step::RESET) r->reset();
            if (st.action == Step::COEF) {
                // Designed for another tone; the engine runs with it until
                // its next redesign.
                Setting other = s;
                other.low = 1.0;
                r->coef(other, false);
            }
            const std::vector<float> in = noise(STEP, seed++);
            for (size_t at = 0; at < in.size(); at += 7) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7, in.size() - at));
                if (fresh) {
                    r->early.clear();
                }
                float l[7], rr[7];
                r->process(in.data() + at, nullptr, l, rr, n, s);
                out.l.insert(out.l.end(), l, l + n);
                out.r.insert(out.r.end(), rr, rr + n);
            }
        }
        return out;
    };
    const Stereo kept = render(false), fresh = render(true);
    ASSERT_EQ(kept.l.size(), fresh.l.size());
    for (size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(steps[k].name);
        const auto from = static_cast<std::ptrdiff_t>(k * STEP), to = from + std::ptrdiff_t{STEP};
        EXPECT_TRUE(std::equal(kept.l.begin() + from, kept.l.begin() + to, fresh.l.begin() + from));
        EXPECT_TRUE(std::equal(kept.r.begin() + from, kept.r.begin() + to, fresh.r.begin() + from));
    }
    EXPECT_GT(energy(kept, 0, kept.l.size()), 1.0) << "the engine sounded";
}

TEST(Engine, BothBuildsOfTheSampleLoopGiveTheSameSamples)
{
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    for (int mode = 0; mode < qrv::NUM_MODES; ++mode) {
        SCOPED_TRACE(mode);
        auto a = engineAt(44100), b = engineAt(44100);
        a->useAvx2 = a->plate.useAvx2 = true;
        b->useAvx2 = b->plate.useAvx2 = false;
        Setting s = settingFor(mode);
        s.thing1 = 0.9;
        s.thing2 = 0.7;
        const std::vector<float> in = noise(20000, 15 + mode);
        const Stereo oa = run(*a, in, s), ob = run(*b, in, s);
        EXPECT_EQ(oa.l, ob.l);
        EXPECT_EQ(oa.r, ob.r);
    }
}

TEST(Engine, NetworkStepMatchesTheLineByLineDefinition)
{
    // The network runs four lines per operation; one line at a time, with
    // Line::readF, Shelf and Lfo, it must give the same numbers.
    auto r = engineAt(48000);
    Setting s = settingFor(qrv::MODULATED);
    s.thing1 = 0.8;
    s.thing2 = 0.9;
    r->activeMode = qrv::MODULATED;
    r->coef(s, true);
    qrv::Fdn& n = r->modulated;
    qrv::Line lines[16];
    qrv::Shelf lo[16], hi[16];
    qrv::Lfo lfo[16];
    for (int i = 0; i < 16; ++i) {
        lines[i].init(n.len[i] + 0.0085 * 48000 + 8);
        lo[i] = {n.loShelf.b0[i], n.loShelf.b1[i], n.loShelf.a1[i], 0};
        hi[i] = {n.hiShelf.b0[i], n.hiShelf.b1[i], n.hiShelf.a1[i], 0};
        lfo[i] = {n.lfo.c[i], n.lfo.s[i], n.lfo.x[i], n.lfo.y[i], 0};
    }
    double depth = n.depth;
    uint32_t seed = 99;
    for (int t = 0; t < 20000; ++t) {
        const double q = t < 5000 ? 2 * qrv::drawUnit(seed) - 1 : 0.0;
        double wl, wr;
        netstep::step(n, q, wl, wr);
        depth += (n.depthTarget - depth) * 0.0005;
        double a[16], v[16];
        for (int i = 0; i < 16; ++i) {
            const double y = lfo[i].step();
            v[i] = lines[i].readF(std::max(2.0, n.len[i] + depth * (1 + y)));
            a[i] = n.gain[i] * hi[i].step(lo[i].step(v[i]));
        }
        for (int stride = 1; stride < 16; stride *= 2)
            for (int i = 0; i < 16; ++i)
                if (!(i & stride)) {
                    const double u = a[i], w = a[i + stride];
                    a[i] = u + w;
                    a[i + stride] = u - w;
                }
        // Input and left taps: line 4g + j has the sign s(g) s(j) with
        // s = (+, +, +, -); right taps likewise with s = (+, -, +, +).
        const auto sl = [](int x) { return x == 3 ? -1.0 : 1.0; };
        const auto sr = [](int x) { return x == 1 ? -1.0 : 1.0; };
        double el = 0, er = 0;
        for (int k = 0; k < 16; ++k) {
            const double in = sl(k >> 2) * sl(k & 3);
            lines[k].write(0.25 * a[k] + in * 0.25 * q);
            el += 0.25 * in * v[k];
            er += 0.25 * sr(k >> 2) * sr(k & 3) * v[k];
        }
        // The network's interpolation weights round differently in the last
        // place (it multiplies by 1/6 where readF divides by 6), and a last
        // bit can tip a stored sample to the next float; a wrong index or sign
        // would be off by the size of the signal.
        for (int k = 0; k < 16; ++k) ASSERT_NEAR(n.out[k], v[k], 1e-6) << "t " << t << " line " << k;
        ASSERT_NEAR(wl, el, 1e-6) << t;
        ASSERT_NEAR(wr, er, 1e-6) << t;
    }
}

// ---------------------------------------------------------------------------
// Octave shimmer

TEST(Shimmer, FirstRandomOffsetsOfANewEngine)
{
    auto r = engineAt(48000);
    const std::vector<float> silence(1200, 0.0f);
    std::vector<float> l(1200), rr(1200);
    r->process(silence.data(), nullptr, l.data(), rr.data(), 1, settingFor(qrv::SPARKLE));
    EXPECT_EQ(r->shimmer.offA, 41);
    EXPECT_EQ(r->shimmer.rng, 186766528u);
    EXPECT_EQ(r->shimmer.offB, 480);
    r->process(silence.data(), nullptr, l.data(), rr.data(), 1199, settingFor(qrv::SPARKLE));
    EXPECT_EQ(r->shimmer.offB, 480);  // phase is 1200 now; head B draws at the next sample
    r->process(silence.data(), nullptr, l.data(), rr.data(), 1, settingFor(qrv::SPARKLE));
    EXPECT_EQ(r->shimmer.offB, 55);
    // Silence in, silence out, but the generator runs on: two draws a grain.
    const uint32_t before = r->shimmer.rng;
    r->process(silence.data(), nullptr, l.data(), rr.data(), 1200, settingFor(qrv::SPARKLE));
    r->process(silence.data(), nullptr, l.data(), rr.data(), 1200, settingFor(qrv::SPARKLE));
    uint32_t x = before;
    qrv::drawUnit(x);
    qrv::drawUnit(x);
    EXPECT_EQ(r->shimmer.rng, x);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
}

TEST(Shimmer, ShiftsASineUpAnOctave)
{
    auto r = engineAt(48000);
    r->shimmer.sparkleLevel = 0.01;  // tanh nearly linear
    const int n = 48000;
    std::vector<double> y(n);
    for (int j = 0; j < n; ++j) {
        r->shimmer.shimFeed = std::sin(2 * PI * 1000 * j / 48000.0);
        y[j] = r->shimmer.step();
    }
    auto level = [&](double f) {
        std::complex<double> acc = 0;
        for (int j = 4800; j < n; ++j) acc += y[j] * std::polar(1.0, -2 * PI * f * j / 48000.0);
        return std::abs(acc);
    };
    const double at2k = level(2000);
    EXPECT_GT(at2k, 10 * level(1000));
    for (double f : {500.0, 1500.0, 2500.0, 3000.0, 4000.0}) EXPECT_GT(at2k, 3 * level(f)) << f;
}

TEST(Shimmer, LevelZeroAddsNothingButKeepsRunning)
{
    auto r = engineAt(48000);
    r->shimmer.sparkleLevel = 0;
    for (int j = 0; j < 5000; ++j) {
        r->shimmer.shimFeed = std::sin(0.3 * j);
        ASSERT_EQ(r->shimmer.step(), 0.0);
    }
    EXPECT_EQ(r->shimmer.phase, 5000 % 2400);
    EXPECT_NE(r->shimmer.shim.buf[100], 0.0f);
}

TEST(Shimmer, InjectionStaysWithinHalf)
{
    auto r = engineAt(48000);
    r->shimmer.sparkleLevel = 0.9;
    for (int j = 0; j < 10000; ++j) {
        r->shimmer.shimFeed = (j % 2 ? 1e6 : -1e6);
        ASSERT_LE(std::fabs(r->shimmer.step()), 0.5);
    }
}

TEST(Shimmer, TanhMatchesTheLibraryToAFewUnitsInTheLastPlace)
{
    double worst = 0;
    for (double x = -25; x <= 25; x += 0.000731) {
        const double want = std::tanh(x), got = qrv::tanhFast(x);
        worst = std::max(worst, std::fabs(got - want) / std::max(std::fabs(want), 1e-300));
    }
    for (double x = 1e-300; x < 1; x *= 1.7) {
        EXPECT_NEAR(qrv::tanhFast(x), std::tanh(x), 1e-15 * std::tanh(x)) << x;
        EXPECT_EQ(qrv::tanhFast(-x), -qrv::tanhFast(x));
    }
    EXPECT_LT(worst, 1e-15);  // a few units in the last place
    EXPECT_EQ(qrv::tanhFast(0.0), 0.0);
    EXPECT_EQ(qrv::tanhFast(1e300), 1.0);
    EXPECT_EQ(qrv::tanhFast(-std::numeric_limits<double>::infinity()), -1.0);
    EXPECT_TRUE(std::isnan(qrv::tanhFast(NaN)));
}

}  // namespace
