// Pieces the engine and block tests share: the processor mode the plugin runs
// the engine in, a repeatable noise source, band filters and the decay-time
// fit for measurements and the length of the long stability runs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "flush_denormals.h"
#include "lcg.h"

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

// Deterministic white noise, uniform in [-1, 1).
struct Noise {
    uint32_t x = 1;
    double operator()() { return qrv::drawSigned(x); }
};

// Two one-pole low-passes in series: keeps the band a measurement looks at.
struct LowPass {
    double a, s1 = 0, s2 = 0;
    LowPass(double cornerHz, double rate)
        : a(1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / rate))
    {
    }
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

// Decay time in seconds fitted to an impulse response's energy (squared
// samples): Schroeder's backward integral, and a straight line through its
// level between -5 and -35 dB. The fit looks at every stride-th sample.
inline double fittedT60(const std::vector<double>& energy, double rate, std::size_t stride = 16)
{
    std::vector<double> tail(energy.size());
    double acc = 0;
    for (std::size_t i = energy.size(); i-- > 0;) tail[i] = acc += energy[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (std::size_t i = 0; i < tail.size(); i += stride) {
        const double db = 10.0 * std::log10(tail[i] / tail[0]);
        if (db > -5.0) continue;
        if (db < -35.0) break;  // the integral only falls from here on
        const double t = i / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, n += 1;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // dB per second
    return -60.0 / slope;
}

}  // namespace qrvtest
