// Cost of the engine's hot building blocks: one second of 48 kHz audio per
// iteration through the plate and through the three springs. The counter
// core_pct is processing time over audio time, in percent of one core.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "plate.h"
#include "setting.h"
#include "spring.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int SECOND = 48000;

// The plugin runs the engine with flush-to-zero and denormals-are-zero on.
struct FlushDenormals {
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr(saved); }
};

std::vector<double> noise(int n)
{
    std::vector<double> v(n);
    uint32_t x = 12345;
    for (double& s : v) {
        x = x * 1664525u + 1013904223u;
        s = (x >> 8) * (2.0 / 16777216.0) - 1.0;
    }
    return v;
}

// Processing time over audio time, in percent of one core, from the thread's
// CPU time across all iterations.
struct CorePct {
    benchmark::State& state;
    double audioSecPerIteration;
    double start = now();
    static double now()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + 1e-9 * t.tv_nsec;
    }
    ~CorePct()
    {
        const double audio = audioSecPerIteration * static_cast<double>(state.iterations());
        if (audio > 0) state.counters["core_pct"] = 100.0 * (now() - start) / audio;
    }
};

qrv::Setting springSetting()
{
    qrv::Setting s;
    s.mode = qrv::SPRING;
    return s;
}

void BM_plate_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<double> in = noise(SECOND);
    qrv::Plate plate;
    plate.init(RATE);
    qrv::Setting s;
    s.mode = qrv::PLATE;
    plate.set(qrv::t60MidSec(qrv::PLATE, s), qrv::lowRatio(s.low), qrv::hiRatioMode(qrv::PLATE, s),
              s.thing2, RATE, false);
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) {
        for (int i = 0; i < SECOND; ++i) {
            double l, r;
            plate.step(in[i], l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_plate_second_48k)->Unit(benchmark::kMillisecond);

void BM_spring_three_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<double> in = noise(SECOND);
    springrev::Params p;
    std::vector<springrev::Spring> springs(3);
    for (int i = 0; i < 3; ++i) springs[i].design(RATE, p, i);
    springrev::revoice(springs, p, springSetting(), RATE);
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) {
        for (int i = 0; i < SECOND; ++i) {
            double o[3];
            springrev::stepThree(springs.data(), in[i], o);
            sum += o[0] + o[1] + o[2];
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_spring_three_second_48k)->Unit(benchmark::kMillisecond);

// The same work one spring after another, for comparison with the
// interleaved step above.
void BM_spring_three_one_by_one_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<double> in = noise(SECOND);
    springrev::Params p;
    std::vector<springrev::Spring> springs(3);
    for (int i = 0; i < 3; ++i) springs[i].design(RATE, p, i);
    springrev::revoice(springs, p, springSetting(), RATE);
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) {
        for (int i = 0; i < SECOND; ++i)
            sum += springs[0].step(in[i]) + springs[1].step(in[i]) + springs[2].step(in[i]);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_spring_three_one_by_one_second_48k)->Unit(benchmark::kMillisecond);

}  // namespace
