// The building blocks allocate only when they are sized: stepping (a frame or
// four at a time), setting coefficients, re-voicing and clearing run on the
// audio thread and must not touch the heap. This binary counts every
// allocation through the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "alloc_hooks.h"
#include "delay.h"
#include "plate.h"
#include "setting.h"
#include "spring.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void qrvtest::onAllocate() { allocations.fetch_add(1, std::memory_order_relaxed); }

void qrvtest::onRelease(void*) noexcept {}

namespace {

TEST(BlocksOnTheAudioPath, StepSetRevoiceAndClearAllocateNothing)
{
    const double rate = 48000;
    qrv::Plate plate;
    plate.init(rate);
    const springrev::Params params;
    std::vector<springrev::Spring> springs(3);
    for (int i = 0; i < 3; ++i) springs[i].design(rate, params, i);
    springrev::Bank bank;
    bank.setup(rate);
    qrv::Allpass ap;
    ap.len = 100;
    ap.line.init(104);

    // The counter sees what sizing does.
    const long sizing = allocations.load();
    std::vector<springrev::Spring> more(1);
    more[0].design(rate, params, 0);
    ASSERT_GT(allocations.load() - sizing, 2);

    qrv::Setting s;
    s.mode = qrv::SPRING;
    const long before = allocations.load();
    double sink = 0;
    for (int block = 0; block < 40; ++block) {
        s.decay = block / 40.0;
        s.hold = block % 7 == 3;
        plate.set(1.0 + block, 1.5, 0.3, block / 40.0, rate, s.hold);
        const double scale = springrev::revoice(springs, params, s, rate);
        bank.design(s);
        for (int n = 0; n < 512; ++n) {
            const double x = (n % 37) / 37.0 - 0.5;
            double l, r, o[3];
            plate.step(x, l, r);
            bank.step(x, o);
            sink +=
                l + r + (o[0] + o[1] + o[2]) * bank.scale + springs[1].step(x) * scale + ap.step(x);
            if (n % 64 == 0) {
                const double xs[4] = {x, -x, 0.5 * x, 0.0};
                double o4[4][3];
                bank.step4(xs, o4);
                sink += o4[3][2];
            }
            sink += ap.line.readF(7.25);
            ap.line.write(x);
        }
        for (int n = 0; n < 512; n += 4) {
            const double x[4] = {0.1 * (n % 5), -0.2, 0.3, 0.0};
            double l[4], r[4];
            plate.step4(x, l, r);
            sink += l[3] + r[0];
        }
        if (block % 10 == 9) {
            plate.clear();
            for (springrev::Spring& sp : springs) sp.clear();
            bank.clear();
            ap.line.clear();
        }
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
