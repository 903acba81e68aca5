// Long runs per mode: a minute of audio with random automation of every knob,
// Hold and the mode itself, hostile values (NaN and infinite knobs and input
// samples, input far beyond full scale), then silence with Hold off. The
// output stays finite and bounded, and the engine falls back to digital
// silence after its tail. And ten minutes of Spring Hold at three rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "reverb.h"
#include "engine_helpers.h"

namespace {

using qrvtest::FlushDenormals;

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 480;  // 10 ms

double hostileKnob(uint32_t& seed)
{
    const double u = qrv::drawUnit(seed);
    if (u < 0.01) return std::numeric_limits<double>::quiet_NaN();
    if (u < 0.02) return std::numeric_limits<double>::infinity();
    if (u < 0.03) return -std::numeric_limits<double>::infinity();
    if (u < 0.05) return 4 * qrv::drawUnit(seed) - 2;  // out of range
    return qrv::drawUnit(seed);
}

class LongRun : public ::testing::TestWithParam<int> {};

TEST_P(LongRun, StaysFiniteAndBoundedThenFallsSilent)
{
    FlushDenormals ftz;
    const int mode = GetParam();
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(RATE);
    uint32_t seed = 1000 + mode;
    std::vector<float> inL(BLOCK), inR(BLOCK), outL(BLOCK), outR(BLOCK);
    qrv::Setting s;
    s.mode = mode;
    double peak = 0;
    const int blocks = 60 * 100;  // one minute
    for (int b = 0; b < blocks; ++b) {
        // A knob moves every 50 ms on average; Hold and the mode now and then.
        if (qrv::drawUnit(seed) < 0.2) {
            double qrv::Setting::*knobs[] = {&qrv::Setting::decay,  &qrv::Setting::mix,
                                             &qrv::Setting::low,    &qrv::Setting::hi,
                                             &qrv::Setting::thing1, &qrv::Setting::thing2};
            s.*knobs[static_cast<int>(qrv::drawUnit(seed) * 6)] = hostileKnob(seed);
        }
        if (qrv::drawUnit(seed) < 0.01) s.hold = !s.hold;
        if (qrv::drawUnit(seed) < 0.005) s.mode = static_cast<int>(qrv::drawUnit(seed) * 6);
        // The last five seconds run the mode under test, the last two fed.
        if (b >= blocks - 500) s.mode = mode;
        if (b >= blocks - 200) s.hold = false;
        s.output = 0.5;  // unity: the bound below is in full-scale units
        // Noise at full scale with bursts far beyond it, and non-finite samples.
        const float amp = qrv::drawUnit(seed) < 0.05 ? 100.0f : 1.0f;
        for (uint32_t j = 0; j < BLOCK; ++j) {
            inL[j] = amp * static_cast<float>(2 * qrv::drawUnit(seed) - 1);
            inR[j] = amp * static_cast<float>(2 * qrv::drawUnit(seed) - 1);
            const double u = qrv::drawUnit(seed);
            if (u < 0.001)
                inL[j] = std::numeric_limits<float>::quiet_NaN();
            else if (u < 0.002)
                inR[j] = std::numeric_limits<float>::infinity();
        }
        r->process(inL.data(), inR.data(), outL.data(), outR.data(), BLOCK, s);
        for (uint32_t j = 0; j < BLOCK; ++j) {
            ASSERT_TRUE(std::isfinite(outL[j]) && std::isfinite(outR[j])) << "block " << b;
            peak = std::max({peak, std::fabs(double{outL[j]}), std::fabs(double{outR[j]})});
        }
    }
    RecordProperty("peak", std::to_string(peak));
    // Input bursts reach 100 (40 dB over full scale); at unity output the
    // engine adds its tail to the dry, and the two together stay within five
    // times that.
    EXPECT_LT(peak, 500.0);

    // Silence, Hold off, the mode under test with its shortest decay and
    // Thing 1 at 0 (the shortest spring rattle), so the tail lasts seconds,
    // not minutes; the wet path fully open so the tail is heard; the other
    // knobs where automation left them.
    s.mode = mode;
    s.hold = false;
    s.decay = 0;
    s.thing1 = 0;
    s.mix = 1;
    std::fill(inL.begin(), inL.end(), 0.0f);
    r->process(inL.data(), nullptr, outL.data(), outR.data(), BLOCK, s);
    EXPECT_TRUE(std::any_of(outL.begin(), outL.end(), [](float v) { return v != 0.0f; }))
        << "no tail";
    int silentBlocks = 0, b = 0;
    for (; b < 30 * 100 && silentBlocks < 100; ++b) {
        r->process(inL.data(), nullptr, outL.data(), outR.data(), BLOCK, s);
        const bool silent =
            std::all_of(outL.begin(), outL.end(), [](float v) { return v == 0.0f; }) &&
            std::all_of(outR.begin(), outR.end(), [](float v) { return v == 0.0f; });
        silentBlocks = silent ? silentBlocks + 1 : 0;
    }
    EXPECT_EQ(silentBlocks, 100) << "still sounding after " << b / 100.0 << " s of silence";
    RecordProperty("blocks_to_silence", b - 100);
}

std::string modeName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const NAMES[qrv::NUM_MODES] = {"Hall", "Plate",     "Spring",
                                                      "Room", "Modulated", "Sparkle"};
    return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryMode, LongRun, ::testing::Range(0, qrv::NUM_MODES), modeName);

// Ten minutes of Spring Hold after a second of noise, at one rate (one
// minute under the sanitizers). The held loops are nearly lossless, so
// anything that gains energy or lets an offset build up would grow over such
// a run; instead every minute's level stays at or below the one before, and
// each spring's loop memory stays centred on 0.
class SpringHold : public ::testing::TestWithParam<double> {};

TEST_P(SpringHold, TenMinutesStayBoundedAndFreeOfOffset)
{
    FlushDenormals ftz;
    const double rate = GetParam();
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(rate);
    qrv::Setting s;
    s.mode = qrv::SPRING;
    s.mix = 1;
    const uint32_t block = 8192;
    std::vector<float> in(block), outL(block), outR(block);
    uint32_t seed = 77;
    const long second = std::lround(rate);
    long done = 0;
    // Noise all along: Hold mutes it, and none of it may leak in.
    auto runFor = [&](long frames, auto&& perBlock) {
        for (long end = done + frames; done < end;) {
            const uint32_t n = static_cast<uint32_t>(std::min<long>(block, end - done));
            for (uint32_t j = 0; j < n; ++j) in[j] = static_cast<float>(2 * qrv::drawUnit(seed) - 1);
            r->process(in.data(), nullptr, outL.data(), outR.data(), n, s);
            done += n;
            perBlock(n);
        }
    };
    runFor(second, [](uint32_t) {});
    s.hold = true;
    runFor(second / 4, [](uint32_t) {});  // the input has faded out

    // Per minute: the output's power, and for each spring's low loop the
    // power of its memory and of its mean (one trip round the loop).
    double lastPower = 0, firstPower = 0;
    for (int minute = 0; minute < qrvtest::HOLD_MINUTES; ++minute) {
        double e = 0;
        long frames = 0, nonFinite = 0;
        runFor(60 * second, [&](uint32_t n) {
            for (uint32_t j = 0; j < n; ++j) {
                nonFinite += !std::isfinite(outL[j]) || !std::isfinite(outR[j]);
                e += double{outL[j]} * outL[j] + double{outR[j]} * outR[j];
            }
            frames += n;
        });
        const double power = e / frames;
        SCOPED_TRACE(testing::Message()
                     << "minute " << minute << ", " << 10 * std::log10(power) << " dB");
        ASSERT_EQ(nonFinite, 0);
        if (minute == 0)
            firstPower = power;
        else
            EXPECT_LE(power, lastPower * 1.0001);
        lastPower = power;
        for (const springrev::Spring& sp : r->springs.tank) {
            double sum = 0, sq = 0;
            for (double v : sp.lfBuf) sum += v, sq += v * v;
            const double mean = sum / sp.lfBuf.size(), meanSquare = sq / sp.lfBuf.size();
            EXPECT_LT(mean * mean, 0.01 * meanSquare);
        }
    }
    RecordProperty("first_minute_db", std::to_string(10 * std::log10(firstPower)));
    RecordProperty("last_minute_db", std::to_string(10 * std::log10(lastPower)));
}

std::string rateName(const ::testing::TestParamInfo<double>& info)
{
    return std::to_string(std::lround(info.param)) + "Hz";
}

INSTANTIATE_TEST_SUITE_P(ThreeRates, SpringHold, ::testing::Values(44100.0, 48000.0, 96000.0),
                         rateName);

}  // namespace
