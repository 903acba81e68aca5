// The whole plugin process path as a host drives it: event exchange, buffer
// conversion, the engine and the silence bookkeeping, per 512-frame block at
// 48 kHz and at the 64 and 256 frames of live hosts; and a block while the
// engine is parked on silence, with and without values resent by automation
// playback.
#include <algorithm>
#include <string>

#include "bench_util.h"
#include "host.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr double RATE = 48000.0;

// One loaded module and an active, processing instance in the given mode,
// fed stereo 32-bit buffers of `block` frames.
struct Rig {
    qrvhost::Module module;
    qrvhost::Host host;
    qrvhost::Instance inst;
    qrvhost::Ports ports;

    uint32_t block = BLOCK;

    bool open(int mode, uint32_t frames = BLOCK)
    {
        block = frames;
        if (!qrvhost::load(module, QRV_MODULE_PATH) || !qrvhost::create(inst, module, host) ||
            !qrvhost::init(inst))
            return false;
        qrvhost::InputEvents setMode;
        qrvhost::addParamValue(setMode, 0, mode);
        qrvhost::params(inst)->flush(inst.plugin, &setMode.list, &ports.sink.list);
        qrvhost::prepare(ports, 2, 2, block, false);
        return qrvhost::activate(inst, RATE, 1, block) && qrvhost::startProcessing(inst);
    }
    void run() { qrvhost::process(inst, ports, block); }
};

// Noise through one instance in blocks of `block` frames.
void processNoise(benchmark::State& state, int mode, uint32_t block)
{
    Rig rig;
    if (!rig.open(mode, block)) {
        state.SkipWithError("cannot load the module");
        return;
    }
    const std::vector<float> left = qrvbench::noise(RATE, 1), right = qrvbench::noise(RATE, 2);
    size_t pos = 0;
    qrvbench::CorePct pct{state, block / RATE};
    for (auto _ : state) {
        std::copy_n(left.begin() + pos, block, rig.ports.in32[0].begin());
        std::copy_n(right.begin() + pos, block, rig.ports.in32[1].begin());
        pos = (pos + block) % (left.size() - block);
        rig.run();
        benchmark::DoNotOptimize(rig.ports.out32[0].data());
    }
}

void BM_PluginProcess(benchmark::State& state)
{
    processNoise(state, static_cast<int>(state.range(0)), BLOCK);
}
BENCHMARK(BM_PluginProcess)->DenseRange(0, 5)->ArgName("mode");

// The short blocks of a live host: per mode at 64 and 256 frames; the
// instances_per_core counter says how many instances one core keeps up with.
void BM_PluginShortBlocks(benchmark::State& state)
{
    processNoise(state, static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
}
BENCHMARK(BM_PluginShortBlocks)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {64, 256}})
    ->ArgNames({"mode", "block"});

void BM_PluginParkedBlock(benchmark::State& state)
{
    Rig rig;
    if (!rig.open(0)) {
        state.SkipWithError("cannot load the module");
        return;
    }
    // Two seconds of silence park the engine.
    for (int k = 0; k < 200; ++k) rig.run();
    qrvbench::CorePct pct{state, BLOCK / RATE};
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.ports.out32[0].data());
    }
}
BENCHMARK(BM_PluginParkedBlock);

// Silence with automation playback resending every value in force at the
// start of each block: after the same two seconds as without events the
// engine parks, so this costs what BM_PluginParkedBlock costs plus the
// events' intake.
void BM_PluginResentValuesOnSilence(benchmark::State& state)
{
    Rig rig;
    if (!rig.open(0)) {
        state.SkipWithError("cannot load the module");
        return;
    }
    const double defaults[] = {0, 5, 5, 5, 5, 5, 5, 5, 0};
    for (clap_id id = 0; id < 9; ++id) qrvhost::addParamValue(rig.ports.events, id, defaults[id]);
    for (int k = 0; k < 200; ++k) rig.run();
    qrvbench::CorePct pct{state, BLOCK / RATE};
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.ports.out32[0].data());
    }
}
BENCHMARK(BM_PluginResentValuesOnSilence);

}  // namespace
