// A Room without metal. Its late tail, with the decay taken out, has no
// spectral peaks that stand far above their neighbourhood and no comb: its
// autocorrelation stays small at every lag up to 40 ms, 10 ms included.
// And it still builds up quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <utility>
#include <numbers>
#include <vector>

#include "engine_helpers.h"
#include "impulse_response.h"

namespace {

using qrvtest::FlushDenormals;

constexpr double RATE = 48000;
constexpr double PI = std::numbers::pi;

// The late tail looked at: from 80 ms (after the reflections and the
// build-up) for half a second.
constexpr double TAIL_FROM = 0.08, TAIL_TO = 0.58;

// One side of a setting's wet impulse response.
std::vector<double> impulseResponse(const qrv::Setting& s, double seconds, bool right)
{
    qrvtest::Response o = qrvtest::impulseResponse(s, seconds, RATE);
    return right ? std::move(o.r) : std::move(o.l);
}

// The late tail with its decay of t60 seconds taken out: as steady as noise
// of the same colour would be.
std::vector<double> steadyTail(const std::vector<double>& ir, double t60)
{
    const size_t a = static_cast<size_t>(TAIL_FROM * RATE), b = static_cast<size_t>(TAIL_TO * RATE);
    std::vector<double> x(ir.begin() + a, ir.begin() + b);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= std::pow(10.0, 3.0 * (i / RATE) / t60);
    return x;
}

// In-place radix-2 FFT; the size is a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * PI / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t j = 0; j < len / 2; ++j, w *= step) {
                const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

// The highest peak of the tail's spectrum above its local median, dB:
// Welch's average of Hann-windowed 2048-point frames (half overlapping),
// each bin from 200 Hz to 4 kHz against the median of the bins within a
// sixth of an octave (at least eight) on either side. Gaussian noise gives
// about 2 dB.
double peakOverMedianDb(const std::vector<double>& x)
{
    constexpr size_t N = 2048;
    std::vector<double> power(N / 2, 0.0);
    for (size_t s = 0; s + N <= x.size(); s += N / 2) {
        std::vector<std::complex<double>> f(N);
        for (size_t i = 0; i < N; ++i) f[i] = x[s + i] * (0.5 - 0.5 * std::cos(2.0 * PI * i / N));
        fft(f);
        for (size_t k = 0; k < N / 2; ++k) power[k] += std::norm(f[k]);
    }
    std::vector<double> db(N / 2);
    for (size_t k = 0; k < N / 2; ++k) db[k] = 10.0 * std::log10(power[k] + 1e-300);
    double peak = -INFINITY;
    for (size_t k = 1; k < N / 2; ++k) {
        const double hz = k * RATE / N;
        if (hz < 200 || hz > 4000) continue;
        const size_t half =
            std::max<size_t>(8, static_cast<size_t>(k * (std::pow(2.0, 1.0 / 6) - 1)));
        std::vector<double> near(db.begin() + (k - half), db.begin() + std::min(N / 2, k + half + 1));
        std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
        peak = std::max(peak, db[k] - near[near.size() / 2]);
    }
    return peak;
}

// The largest normalised autocorrelation of the tail over lags from lo to
// hi seconds.
double largestCorrelation(const std::vector<double>& x, double lo, double hi)
{
    double e = 0;
    for (double v : x) e += v * v;
    double most = 0;
    for (size_t lag = static_cast<size_t>(lo * RATE); lag <= static_cast<size_t>(hi * RATE); ++lag) {
        double c = 0;
        for (size_t i = 0; i + lag < x.size(); ++i) c += x[i] * x[i + lag];
        most = std::max(most, std::fabs(c / e));
    }
    return most;
}

// When the response first sounds like noise: the normalised echo density
// (the share of samples in a 20 ms window beyond its standard deviation, over
// Gaussian noise's share) first reaches 1, seconds after the impulse.
double denseAfter(const std::vector<double>& x)
{
    const size_t w = static_cast<size_t>(0.02 * RATE);
    const double gaussian = std::erfc(1.0 / std::numbers::sqrt2);
    for (size_t c = w / 2; c + w / 2 < x.size(); c += 48) {
        double e = 0;
        for (size_t i = c - w / 2; i < c + w / 2; ++i) e += x[i] * x[i];
        const double sd = std::sqrt(e / w);
        int beyond = 0;
        for (size_t i = c - w / 2; i < c + w / 2; ++i) beyond += std::fabs(x[i]) > sd;
        if (beyond / double(w) / gaussian >= 1.0) return c / RATE;
    }
    return INFINITY;
}

qrv::Setting room(double decay)
{
    qrv::Setting s;  // the other knobs at their defaults
    s.mode = qrv::ROOM;
    s.decay = decay;
    s.mix = 1;
    return s;
}

TEST(RoomColour, TheMeasuresTellNoiseFromAComb)
{
    // The measures themselves: decaying noise passes, the same noise through
    // a 10 ms feedback comb does not.
    qrvtest::Noise noise;
    std::vector<double> plain(RATE), comb(RATE);
    const size_t d = static_cast<size_t>(0.01 * RATE);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = noise() * std::pow(10.0, -3.0 * (i / RATE) / 0.8);
        comb[i] = plain[i] + (i >= d ? 0.7 * comb[i - d] : 0.0);
    }
    const std::vector<double> p = steadyTail(plain, 0.8), c = steadyTail(comb, 0.8);
    EXPECT_LT(peakOverMedianDb(p), 3.5);
    EXPECT_LT(largestCorrelation(p, 0.002, 0.04), 0.05);
    EXPECT_GT(peakOverMedianDb(c), 7.0);
    EXPECT_GT(largestCorrelation(c, 0.0095, 0.0105), 0.3);
}

TEST(RoomColour, TheLateTailHasNoPeaksAndNoComb)
{
    FlushDenormals ftz;
    for (double decay : {0.25, 0.5, 0.75, 1.0})
        for (bool right : {false, true}) {
            const qrv::Setting s = room(decay);
            char name[48];
            std::snprintf(name, sizeof name, "Decay %.1f, %s", 10 * decay, right ? "right" : "left");
            SCOPED_TRACE(name);
            const std::vector<double> x =
                steadyTail(impulseResponse(s, TAIL_TO + 0.01, right), qrv::t60MidSec(qrv::ROOM, s));
            EXPECT_LE(peakOverMedianDb(x), 7.0);
            EXPECT_LE(largestCorrelation(x, 0.0095, 0.0105), 0.15) << "at 10 ms";
            EXPECT_LE(largestCorrelation(x, 0.002, 0.04), 0.25) << "at any lag up to 40 ms";
        }
}

TEST(RoomColour, TheTailIsDenseWithinATenthOfASecond)
{
    FlushDenormals ftz;
    // 30 ms of it is the pre-delay at Thing 1's centre.
    for (double decay : {0.25, 0.5, 1.0}) {
        SCOPED_TRACE(decay);
        const double t = denseAfter(impulseResponse(room(decay), 0.3, false));
        EXPECT_LE(t, 0.13);
        EXPECT_GT(t, 0.03) << "not before the pre-delay";
    }
}

}  // namespace
