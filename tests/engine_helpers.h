// Pieces the engine and block tests share: the processor mode the plugin runs
// the engine in, a repeatable noise source, a band filter for measurements and
// the length of the long stability runs.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace qrvtest {

#if defined(__SANITIZE_ADDRESS__)
constexpr double NOISE_SEC = 8.0;  // the sanitizers slow the loop several times
#else
constexpr double NOISE_SEC = 60.0;
#endif

// The plugin runs the engine with flush-to-zero and denormals-are-zero on:
// the write rule keeps denormals out of the delay memory, these modes out of
// the few double filter states.
struct FlushDenormals {
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr(saved); }
};

// Deterministic white noise, uniform in [-1, 1).
struct Noise {
    uint32_t x = 1;
    double operator()()
    {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};

// Two one-pole low-passes in series: keeps the band a measurement looks at.
struct LowPass {
    double a, s1 = 0, s2 = 0;
    LowPass(double cornerHz, double rate) : a(1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / rate)) {}
    double step(double x)
    {
        s1 += a * (x - s1);
        s2 += a * (s1 - s2);
        return s2;
    }
};

}  // namespace qrvtest
