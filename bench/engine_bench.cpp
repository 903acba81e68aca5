// Cost of the whole engine per mode at 48 kHz in 512-sample blocks, fed with
// noise, and the cost of a decaying tail (two seconds of noise, then silence
// until the output is below the plugin's idle thresholds; only the silent
// blocks are timed). The counter core_pct is the time per block over the
// block's duration, in percent of one core.
//
// Like the plugin, every case runs with flush-to-zero and denormals-are-zero
// on, except the *_no_ftz tail cases, which show what the engine's own
// write rule does without them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench_util.h"
#include "reverb.h"

namespace {

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 512;
constexpr double BLOCK_SEC = BLOCK / RATE;
// The plugin's idle thresholds: input below 1e-6, engine output below 3e-5.
constexpr double OUTPUT_QUIET = 3e-5;
const char* const LABEL[qrv::NUM_MODES] = {"hall", "plate", "spring", "room", "modulated", "sparkle"};

// Time per block over the block's duration, in percent: from the timed part
// of the run only, so that untimed refills of the tail cases do not count.
void reportCorePct(benchmark::State& state)
{
    state.counters["core_pct"] =
        benchmark::Counter(BLOCK_SEC / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

qrv::Setting settingFor(int mode)
{
    qrv::Setting s;
    s.mode = mode;
    return s;
}

// A fresh engine in the mode, past its first second so the networks are full.
std::unique_ptr<qrv::Reverb> warmEngine(int mode, const std::vector<float>& in, float* outL,
                                        float* outR)
{
    auto r = std::make_unique<qrv::Reverb>();
    r->setup(RATE);
    const qrv::Setting s = settingFor(mode);
    for (size_t at = 0; at + BLOCK <= in.size(); at += BLOCK)
        r->process(in.data() + at, nullptr, outL, outR, BLOCK, s);
    return r;
}

void BM_engine_noise(benchmark::State& state)
{
    qrvbench::FlushDenormals ftz;
    const int mode = static_cast<int>(state.range(0));
    const std::vector<float> in = qrvbench::noise(48 * BLOCK);
    std::vector<float> outL(BLOCK), outR(BLOCK);
    auto r = warmEngine(mode, in, outL.data(), outR.data());
    const qrv::Setting s = settingFor(mode);
    size_t at = 0;
    for (auto _ : state) {
        r->process(in.data() + at, nullptr, outL.data(), outR.data(), BLOCK, s);
        benchmark::DoNotOptimize(outL.data());
        at += BLOCK;
        if (at + BLOCK > in.size()) at = 0;
    }
    reportCorePct(state);
    state.SetLabel(LABEL[mode]);
}

// Times silent blocks only: whenever the output has fallen below the idle
// threshold, the engine is excited again with two seconds of noise, untimed.
void tail(benchmark::State& state, bool ftzOn)
{
    std::optional<qrvbench::FlushDenormals> ftz;
    if (ftzOn) ftz.emplace();
    const int mode = static_cast<int>(state.range(0));
    const std::vector<float> in = qrvbench::noise(static_cast<size_t>(2 * RATE));
    const std::vector<float> silence(BLOCK, 0.0f);
    std::vector<float> outL(BLOCK), outR(BLOCK);
    auto r = warmEngine(mode, in, outL.data(), outR.data());
    const qrv::Setting s = settingFor(mode);
    int64_t tails = 0;
    for (auto _ : state) {
        r->process(silence.data(), nullptr, outL.data(), outR.data(), BLOCK, s);
        double peak = 0;
        for (uint32_t j = 0; j < BLOCK; ++j)
            peak = std::max({peak, std::fabs(double{outL[j]}), std::fabs(double{outR[j]})});
        if (peak < OUTPUT_QUIET) {
            state.PauseTiming();
            for (size_t at = 0; at + BLOCK <= in.size(); at += BLOCK)
                r->process(in.data() + at, nullptr, outL.data(), outR.data(), BLOCK, s);
            ++tails;
            state.ResumeTiming();
        }
    }
    reportCorePct(state);
    state.counters["tails"] = static_cast<double>(tails);
    state.SetLabel(LABEL[mode]);
}

void BM_engine_tail(benchmark::State& state) { tail(state, true); }
void BM_engine_tail_no_ftz(benchmark::State& state) { tail(state, false); }

}  // namespace

BENCHMARK(BM_engine_noise)->DenseRange(0, 5);
BENCHMARK(BM_engine_tail)->DenseRange(0, 5)->MinTime(2.0);
BENCHMARK(BM_engine_tail_no_ftz)->DenseRange(0, 5)->MinTime(2.0);
