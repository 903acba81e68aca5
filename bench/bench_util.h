// Shared pieces of the benchmarks: the processor mode the plugin runs the
// engine in, a repeatable noise source and the core_pct counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "flush_denormals.h"  // shared with the tests
#include "lcg.h"

namespace qrvbench {

// The plugin runs the engine with flush-to-zero and denormals-are-zero on.
using qrvtest::FlushDenormals;

// Uniform noise in [-1, 1), the same every run.
inline std::vector<float> noise(size_t n, uint32_t seed = 12345)
{
    std::vector<float> v(n);
    uint32_t x = seed;
    for (float& s : v) s = static_cast<float>(qrv::drawSigned(x));
    return v;
}

// Processing time over audio time, in percent of one core, from the thread's
// CPU time across all iterations; set when it goes out of scope.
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
        const double cpu = now() - start;
        if (audio > 0) state.counters["core_pct"] = 100.0 * cpu / audio;
        // How many such instances one core runs in real time.
        if (cpu > 0) state.counters["instances_per_core"] = audio / cpu;
    }
};

}  // namespace qrvbench
