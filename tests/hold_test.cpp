// Hold as a host drives it: a second of noise, Hold switched on by a
// parameter event at the block that starts one second in, ten seconds held,
// then released into silence. In every mode the tail keeps its level when
// Hold engages, stays there while held, and decays again from where it was
// once released.
#include "host_helpers.h"
#include "engine_helpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using qrvtest::HostTest;

constexpr double HOLD_AT = 1.0;      // s; the input is noise up to here, silence after
constexpr double RELEASE_AT = 11.0;  // s
constexpr double END = 12.0;         // s
constexpr clap_id MODE = 0, MIX = 2, THING2 = 7, HOLD = 8;

struct Take {
    double rate;
    std::vector<double> l, r;

    size_t frame(double sec) const { return static_cast<size_t>(std::llround(sec * rate)); }
};

// Mean power of a stretch of a take, dB.
double level(const Take& t, double fromSec, double toSec)
{
    double e = 0;
    const size_t a = t.frame(fromSec), b = t.frame(toSec);
    for (size_t j = a; j < b; ++j) e += t.l[j] * t.l[j] + t.r[j] * t.r[j];
    return 10.0 * std::log10(e / double(b - a));
}

// Straight-line fit of the level of quarter-second windows over the held
// stretch from 0.25 s after Hold to its release, dB per second.
double heldSlope(const Take& t)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (double at = HOLD_AT + 0.25; at + 0.25 <= RELEASE_AT + 1e-9; at += 0.25) {
        const double x = at + 0.125, y = level(t, at, at + 0.25);
        sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

Take octave(const Take& t, double centreHz)
{
    Take o = t;
    qrvtest::OctaveBand fl(centreHz, t.rate), fr(centreHz, t.rate);
    for (double& v : o.l) v = fl.step(v);
    for (double& v : o.r) v = fr.step(v);
    return o;
}

// Largest step from one sample to the next on either side in a stretch.
double largestStep(const Take& t, double fromSec, double toSec)
{
    double m = 0;
    for (size_t j = t.frame(fromSec); j < t.frame(toSec); ++j)
        m = std::max({m, std::fabs(t.l[j] - t.l[j - 1]), std::fabs(t.r[j] - t.r[j - 1])});
    return m;
}

class Hold : public HostTest {
protected:
    // Renders the scene in a mode through the module, the wet signal alone
    // (Mix at 10). Hall and Room play without early reflections: those are
    // taps of the input and stop with it by design.
    Take render(int mode, double rate)
    {
        set(MODE, mode);
        set(MIX, 10);
        set(THING2, mode == 0 || mode == 3 ? 0 : 5);
        // 10 ms blocks: Hold and its release fall on block starts.
        const uint32_t block = static_cast<uint32_t>(rate / 100);
        EXPECT_TRUE(qrvhost::activate(inst, rate, 1, block));
        EXPECT_TRUE(qrvhost::startProcessing(inst));
        qrvhost::Ports ports;
        qrvhost::prepare(ports, 2, 2, block, false);
        Take t{rate, {}, {}};
        t.l.resize(t.frame(END));
        t.r.resize(t.frame(END));
        qrvtest::Noise noise;
        for (size_t at = 0; at < t.l.size(); at += block) {
            for (uint32_t i = 0; i < block; ++i) {
                const double x = at + i < t.frame(HOLD_AT) ? 0.5 * noise() : 0.0;
                qrvhost::setInput(ports, 0, i, x);
                qrvhost::setInput(ports, 1, i, x);
            }
            if (at == t.frame(HOLD_AT)) qrvhost::addParamValue(ports.events, HOLD, 1.0);
            if (at == t.frame(RELEASE_AT)) qrvhost::addParamValue(ports.events, HOLD, 0.0);
            qrvhost::process(inst, ports, block, int64_t(at));
            qrvhost::clear(ports.events);
            for (uint32_t i = 0; i < block; ++i) {
                t.l[at + i] = qrvhost::output(ports, 0, i);
                t.r[at + i] = qrvhost::output(ports, 1, i);
            }
        }
        return t;
    }
};

TEST_F(Hold, EveryModeKeepsItsTailThenDecaysFromThereOnRelease)
{
    struct Case {
        const char* name;
        int mode;
        double rate;
        bool bands;  // also held per octave from 250 Hz to 4 kHz
    };
    const Case cases[] = {
        {"Hall", 0, 48000, false},
        {"Plate", 1, 48000, false},
        {"Spring", 2, 48000, true},
        {"Room", 3, 48000, false},
        {"Modulated", 4, 48000, false},
        {"Sparkle", 5, 48000, false},
        // The springs' stretch and loop lengths follow the rate.
        {"Spring_44k", 2, 44100, true},
        {"Spring_96k", 2, 96000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrvhost::destroy(inst);  // each mode from a fresh instance
        ASSERT_TRUE(qrvhost::create(inst, module, host));
        ASSERT_TRUE(qrvhost::init(inst));
        const Take t = render(c.mode, c.rate);

        // Engaging: the 0.1 s before Hold against 0.1 s from 0.25 s after.
        const double jump =
            level(t, HOLD_AT + 0.25, HOLD_AT + 0.35) - level(t, HOLD_AT - 0.1, HOLD_AT);
        EXPECT_GT(jump, -1.0);
        EXPECT_LT(jump, 2.5);
        const double slope = heldSlope(t);
        EXPECT_LT(std::fabs(slope), 0.3);
        RecordProperty(std::string(c.name) + "_jump_db", std::to_string(jump));
        RecordProperty(std::string(c.name) + "_slope_db_per_s", std::to_string(slope));
        for (double hz : {250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
            const double s = heldSlope(octave(t, hz));
            RecordProperty(std::string(c.name) + "_slope_" + std::to_string(int(hz)) + "_hz",
                           std::to_string(s));
            if (c.bands) {
                EXPECT_LT(std::fabs(s), 0.5) << hz << " Hz";
            }
        }

        // Releasing: no jump in level or click, and the tail decays again.
        const double before = level(t, RELEASE_AT - 0.05, RELEASE_AT);
        const double after = level(t, RELEASE_AT, RELEASE_AT + 0.05);
        EXPECT_GT(after - before, -3.0);
        EXPECT_LT(after - before, 0.5);
        EXPECT_LT(largestStep(t, RELEASE_AT, RELEASE_AT + 0.02),
                  1.5 * largestStep(t, RELEASE_AT - 0.1, RELEASE_AT));
        EXPECT_LT(level(t, RELEASE_AT + 0.5, RELEASE_AT + 0.6),
                  level(t, RELEASE_AT, RELEASE_AT + 0.1) - 3.0);
        RecordProperty(std::string(c.name) + "_release_db", std::to_string(after - before));
    }
}

}  // namespace

namespace {

// Hold automated at note rates after a second of noise: on for onMs, off for
// offMs, over and over, into silence. Automation playback resends the value
// in force at the start of every block, and a switch inside a block comes as
// an event stamped at its frame. The peak from 1 s on is returned, and
// whether every sample was finite.
struct Toggled {
    double peak = 0;
    bool finite = true;
};

Toggled toggleHold(qrvhost::Instance& inst, int mode, double rate, uint32_t block, double onMs,
                   double offMs, double seconds)
{
    Toggled t;
    EXPECT_TRUE(qrvhost::activate(inst, rate, 1, block));
    EXPECT_TRUE(qrvhost::startProcessing(inst));
    qrvhost::Ports ports;
    qrvhost::prepare(ports, 2, 2, block, false);
    qrvhost::addParamValue(ports.events, MODE, mode);
    qrvtest::Noise noise;
    const int64_t noiseEnd = std::llround(HOLD_AT * rate);
    const int64_t end = std::llround(seconds * rate);
    // Whether Hold is on at frame f (steady when offMs is 0).
    auto held = [&](int64_t f) {
        if (f < noiseEnd) return false;
        if (offMs <= 0) return true;
        const double ms = std::fmod(double(f - noiseEnd) * 1000.0 / rate, onMs + offMs);
        return ms < onMs;
    };
    for (int64_t at = 0; at < end; at += block) {
        for (uint32_t i = 0; i < block; ++i) {
            const double x = at + i < noiseEnd ? 0.5 * noise() : 0.0;
            qrvhost::setInput(ports, 0, i, x);
            qrvhost::setInput(ports, 1, i, x);
        }
        qrvhost::addParamValue(ports.events, HOLD, held(at) ? 1.0 : 0.0);
        for (uint32_t i = 1; i < block; ++i)
            if (held(at + i) != held(at + i - 1))
                qrvhost::addParamValue(ports.events, HOLD, held(at + i) ? 1.0 : 0.0, i);
        qrvhost::process(inst, ports, block, at);
        qrvhost::clear(ports.events);
        if (at < noiseEnd) continue;
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < block; ++i) {
                const double y = qrvhost::output(ports, c, i);
                t.finite = t.finite && std::isfinite(y);
                t.peak = std::max(t.peak, std::fabs(y));
            }
    }
    qrvhost::stopProcessing(inst);
    qrvhost::deactivate(inst);
    return t;
}

// A loop whose filters change with Hold must not gather energy when Hold
// is switched faster than the tail decays: whatever the pattern, the output
// stays finite and below what the same sound held steadily peaks at, plus a
// margin of a few dB.
TEST_F(Hold, AutomatedAtNoteRatesEveryModeStaysBounded)
{
    struct Pattern {
        double onMs, offMs, rate;
        uint32_t block;
    };
    const Pattern patterns[] = {
        {100, 25, 48000, 512},  // sixteenths at 120 BPM
        {10, 3, 48000, 480},   {3, 3, 44100, 32},       {5, 25, 96000, 1024},  {50, 10, 44100, 1024},
        {25, 100, 96000, 512}, {1000, 1000, 48000, 32}, {100, 25, 44100, 480},
    };
    const double seconds = 30.0;
    for (int mode = 0; mode < 6; ++mode) {
        for (const Pattern& pt : patterns) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << ", " << pt.onMs << " ms on, " << pt.offMs
                         << " ms off, " << pt.rate << " Hz, blocks of " << pt.block);
            qrvhost::destroy(inst);
            ASSERT_TRUE(qrvhost::create(inst, module, host));
            ASSERT_TRUE(qrvhost::init(inst));
            const Toggled steady = toggleHold(inst, mode, pt.rate, pt.block, 1, 0, 4.0);
            const Toggled t = toggleHold(inst, mode, pt.rate, pt.block, pt.onMs, pt.offMs, seconds);
            EXPECT_TRUE(steady.finite);
            EXPECT_TRUE(t.finite);
            EXPECT_GT(steady.peak, 1e-3);
            EXPECT_LT(t.peak, 2.0 * steady.peak) << "steady peak " << steady.peak;
        }
    }
}

}  // namespace
