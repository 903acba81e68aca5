// Cost of the engine's hot building blocks: one second of 48 kHz audio per
// iteration through the plate and through the three springs. The counter
// core_pct is processing time over audio time, in percent of one core.
#include <memory>
#include <vector>

#include "bench_util.h"

#include "plate.h"
#include "setting.h"
#include "spring.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int SECOND = 48000;

using qrvbench::CorePct;
using qrvbench::FlushDenormals;

std::vector<float> noise(int n) { return qrvbench::noise(static_cast<size_t>(n)); }

// Three springs as the engine builds them, voiced for the default setting.
std::vector<springrev::Spring> voicedSprings()
{
    const springrev::Params p;
    std::vector<springrev::Spring> springs(3);
    for (int i = 0; i < 3; ++i) springs[i].design(RATE, p, i);
    qrv::Setting s;
    s.mode = qrv::SPRING;
    springrev::revoice(springs, p, s, RATE);
    return springs;
}

// A plate as the engine builds it, set for the default setting.
qrv::Plate defaultPlate()
{
    qrv::Plate plate;
    plate.init(RATE);
    qrv::Setting s;
    s.mode = qrv::PLATE;
    plate.set(qrv::t60MidSec(qrv::PLATE, s), qrv::lowRatio(s.low), qrv::hiRatioMode(qrv::PLATE, s),
              s.thing2, RATE, false);
    return plate;
}

// The plate a frame at a time, as the engine runs it while a glide or a
// crossfade is under way.
void BM_plate_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<float> in = noise(SECOND);
    qrv::Plate plate = defaultPlate();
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

// The plate four frames at a time, as the engine runs it otherwise.
void BM_plate_four_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<float> in = noise(SECOND);
    qrv::Plate plate = defaultPlate();
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) {
        for (int i = 0; i < SECOND; i += 4) {
            const double x[4] = {in[i], in[i + 1], in[i + 2], in[i + 3]};
            double l[4], r[4];
            plate.step4(x, l, r);
            sum += (l[0] + r[0]) + (l[1] + r[1]) + (l[2] + r[2]) + (l[3] + r[3]);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_plate_four_second_48k)->Unit(benchmark::kMillisecond);

void BM_spring_three_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<float> in = noise(SECOND);
    auto bank = std::make_unique<springrev::Bank>();
    bank->setup(RATE);
    qrv::Setting s;
    s.mode = qrv::SPRING;
    bank->design(s);
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) {
        for (int i = 0; i < SECOND; ++i) {
            double o[3];
            bank->step(in[i], o);
            sum += o[0] + o[1] + o[2];
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_spring_three_second_48k)->Unit(benchmark::kMillisecond);

// The same work one spring after another, for comparison with the bank's
// step above.
void BM_spring_three_one_by_one_second_48k(benchmark::State& state)
{
    FlushDenormals ftz;
    const std::vector<float> in = noise(SECOND);
    std::vector<springrev::Spring> springs = voicedSprings();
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
