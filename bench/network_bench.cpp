// Cost of the sixteen-line network and the input diffusers, one second of
// 48 kHz audio per iteration, a frame at a time and four frames at a time
// (the per-sample kernels built for AVX2, as the engine runs them on such a
// processor). The counter core_pct is processing time over audio time, in
// percent of one core.
#include <immintrin.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_util.h"

#include "reverb.h"

#include "avx2_begin.inc"
namespace kernel {
using namespace qrv;
using namespace qrv::lanes;
#define QRV_AVX2 1
#include "primitives.inc"
#include "lanes_ops.inc"
#include "fdn_kernel.inc"
#include "diffuser_kernel.inc"
#undef QRV_AVX2

constexpr int SECOND = 48000;

// One second through Hall's network, four frames per call or one.
double networkSecond(Fdn& N, const float* in, bool grouped)
{
    double sum = 0;
    for (int t = 0; t < SECOND; t += GROUP) {
        double wl[GROUP], wr[GROUP], s[GROUP];
        if (grouped) {
            step4(
                N, [&](int k) { return double(in[t + k]); }, wl, wr, s);
        } else {
            for (int k = 0; k < GROUP; ++k) s[k] = step(N, in[t + k], wl[k], wr[k]);
        }
        for (int k = 0; k < GROUP; ++k) sum += wl[k] + wr[k];
    }
    return sum;
}

// One second through Hall's diffusers.
double diffuserSecond(DiffuserChain& D, const float* in, bool grouped)
{
    double sum = 0;
    for (int t = 0; t < SECOND; t += GROUP) {
        double x[GROUP], y[GROUP];
        for (int k = 0; k < GROUP; ++k) x[k] = in[t + k];
        if (grouped) {
            step4(D, x, y);
        } else {
            for (int k = 0; k < GROUP; ++k) y[k] = D.step(x[k]);
        }
        for (double v : y) sum += v;
    }
    return sum;
}
}  // namespace kernel
#include "avx2_end.inc"

namespace {

constexpr double RATE = 48000.0;

using qrvbench::CorePct;
using qrvbench::FlushDenormals;

// Hall's network and diffusers as the engine builds them for the default
// setting.
std::unique_ptr<qrv::Reverb> hallEngine()
{
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(RATE);
    qrv::Setting s;
    s.mode = qrv::HALL;
    r->hall.design(qrv::HALL, s, RATE, true);
    return r;
}

// A second of noise through one of Hall's blocks, a frame at a time or four
// at a time (range 0), as `second` runs it.
template <class Second>
void blockSecond(benchmark::State& state, Second second)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    FlushDenormals ftz;
    const std::vector<float> in = qrvbench::noise(kernel::SECOND);
    auto r = hallEngine();
    const bool grouped = state.range(0) != 0;
    double sum = 0;
    CorePct pct{state, 1.0};
    for (auto _ : state) sum += second(*r, in.data(), grouped);
    benchmark::DoNotOptimize(sum);
}

void BM_network_second_48k(benchmark::State& state)
{
    blockSecond(state, [](qrv::Reverb& r, const float* in, bool grouped) {
        return kernel::networkSecond(r.hall, in, grouped);
    });
}
BENCHMARK(BM_network_second_48k)->ArgName("step4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_diffusers_second_48k(benchmark::State& state)
{
    blockSecond(state, [](qrv::Reverb& r, const float* in, bool grouped) {
        return kernel::diffuserSecond(r.diffA, in, grouped);
    });
}
BENCHMARK(BM_diffusers_second_48k)->ArgName("step4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
