// Long runs per mode: a minute of audio with random automation of every knob,
// Hold and the mode itself, hostile values (NaN and infinite knobs and input
// samples, input far beyond full scale), then silence with Hold off. The
// output stays finite and bounded, and the engine falls back to digital
// silence after its tail.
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
            double qrv::Setting::*knobs[] = {&qrv::Setting::decay, &qrv::Setting::mix,
                                             &qrv::Setting::low,   &qrv::Setting::hi,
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
            if (u < 0.001) inL[j] = std::numeric_limits<float>::quiet_NaN();
            else if (u < 0.002) inR[j] = std::numeric_limits<float>::infinity();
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
    EXPECT_TRUE(std::any_of(outL.begin(), outL.end(), [](float v) { return v != 0.0f; })) << "no tail";
    int silentBlocks = 0, b = 0;
    for (; b < 30 * 100 && silentBlocks < 100; ++b) {
        r->process(inL.data(), nullptr, outL.data(), outR.data(), BLOCK, s);
        const bool silent = std::all_of(outL.begin(), outL.end(), [](float v) { return v == 0.0f; })
                            && std::all_of(outR.begin(), outR.end(), [](float v) { return v == 0.0f; });
        silentBlocks = silent ? silentBlocks + 1 : 0;
    }
    EXPECT_EQ(silentBlocks, 100) << "still sounding after " << b / 100.0 << " s of silence";
    RecordProperty("blocks_to_silence", b - 100);
}

std::string modeName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const NAMES[qrv::NUM_MODES] = {"Hall", "Plate", "Spring", "Room", "Modulated", "Sparkle"};
    return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryMode, LongRun, ::testing::Range(0, qrv::NUM_MODES), modeName);

}  // namespace
