// Pieces the engine and block tests share: the processor mode the plugin runs
// the engine in, a repeatable noise source, band filters for measurements and
// the length of the long stability runs.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace qrvtest {

// Long runs are shortened under the sanitizers, which slow the loop several
// times; what they check (memory use) a short run shows as well.
#if defined(__SANITIZE_ADDRESS__)
constexpr double NOISE_SEC = 8.0;
constexpr int HOLD_MINUTES = 1;
#else
constexpr double NOISE_SEC = 60.0;
constexpr int HOLD_MINUTES = 10;  // of Spring Hold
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

// One octave around a centre frequency: two band-pass sections in series,
// each a resonator of quality sqrt 2 with unit gain at the centre.
struct OctaveBand {
    double b0, a1, a2;
    double z[2][2] = {};
    OctaveBand(double centreHz, double rate)
    {
        const double w = 2.0 * std::numbers::pi * centreHz / rate;
        const double alpha = std::sin(w) / (2.0 * std::numbers::sqrt2);
        b0 = alpha / (1.0 + alpha);
        a1 = -2.0 * std::cos(w) / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }
    double step(double x)
    {
        for (auto& s : z) {
            // b1 = 0 and b2 = -b0 (transposed direct form II).
            const double y = b0 * x + s[0];
            s[0] = -a1 * y + s[1];
            s[1] = -b0 * x - a2 * y;
            x = y;
        }
        return x;
    }
};

}  // namespace qrvtest
