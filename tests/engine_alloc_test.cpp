// The engine's audio path allocates nothing after setup: this binary replaces
// the global allocation functions with counting ones and runs the engine
// through every mode with knob moves, mode switches, Hold toggles, resets,
// empty blocks and hostile values.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_hooks.h"
#include "reverb.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

void qrvtest::onAllocate()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

void qrvtest::onRelease(void*) noexcept {}

namespace {

TEST(EngineAllocation, CountingAllocatorSeesEngineSetup)
{
    // The counter works: building an engine allocates.
    allocations = 0;
    counting = true;
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(48000);
    counting = false;
    EXPECT_GT(allocations.load(), 0);
}

TEST(EngineAllocation, AudioPathAllocatesNothingAfterSetup)
{
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(44100);
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024);
    uint32_t seed = 1;
    for (size_t j = 0; j < inL.size(); ++j) {
        inL[j] = static_cast<float>(qrv::drawUnit(seed) - 0.5);
        inR[j] = static_cast<float>(qrv::drawUnit(seed) - 0.5);
    }
    inL[17] = std::numeric_limits<float>::quiet_NaN();
    inR[300] = -std::numeric_limits<float>::infinity();

    allocations = 0;
    counting = true;
    const uint32_t sizes[] = {1, 7, 64, 512, 1024, 0, 333};
    for (int round = 0; round < 400; ++round) {
        qrv::Setting s;
        s.mode = (round / 20) % qrv::NUM_MODES;  // a switch every 20 blocks
        s.decay = qrv::drawUnit(seed);
        s.mix = qrv::drawUnit(seed);
        s.output = qrv::drawUnit(seed);
        s.low = qrv::drawUnit(seed);
        s.hi = qrv::drawUnit(seed);
        s.thing1 = qrv::drawUnit(seed);
        s.thing2 = qrv::drawUnit(seed);
        s.hold = (round / 7) % 3 == 0;
        if (round % 50 == 13) s.decay = NaN;
        if (round % 50 == 29) s.mode = -4;
        const uint32_t n = sizes[round % 7];
        r->process(inL.data(), round % 2 ? inR.data() : nullptr, outL.data(), outR.data(), n, s);
        if (round % 97 == 96) r->reset();
        if (round % 131 == 130) r->clearAll();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
