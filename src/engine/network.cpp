#include "network.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace qrv {

namespace {

constexpr double PI = std::numbers::pi;

bool isPrime(int64_t n)
{
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (int64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

// Magnitude of a first-order section at f Hz.
double shelfGainAt(const Shelf& sh, double hz, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * PI * hz / sampleRate);
    return std::abs((sh.b0 + sh.b1 * z1) / (1.0 + sh.a1 * z1));
}

// How fast Sparkle's shimmer refills the octaves it feeds, dB per second at
// a shimmer level of 1 (measured on the running loop: about 0.2 dB/s in the
// middle band at the default level of 0.45).
constexpr double SHIMMER_REGEN_DB_PER_SEC = 0.45;

// The largest gain a lossy network loop may have at any frequency.
constexpr double LOOP_GAIN_LIMIT = 0.99999;

}  // namespace

int32_t nearestPrime(int32_t v)
{
    for (int64_t k = 0; k <= 999; ++k) {
        if (isPrime(int64_t{v} + k)) return static_cast<int32_t>(v + k);
        if (isPrime(int64_t{v} - k)) return static_cast<int32_t>(v - k);
    }
    return v;
}

// Dimensions of the networks: shortest and longest line, ms.
const double FDN_MS[NUM_MODES][2] = {{30, 110}, {0, 0}, {0, 0}, {5, 42}, {25, 95}, {40, 125}};
const double FDN_SWEEP_ROOM_SEC[NUM_MODES] = {0.0016, 0, 0, 0.0006, 0.0085, 0.0005};

int32_t fdnLineLength(int mode, int i, double sampleRate)
{
    // Lengths spread geometrically between the shortest and the longest, then
    // moved to the nearest prime so that no two lines share a factor and
    // their echoes never pile up on a common period.
    const double a = FDN_MS[lawMode(mode)][0], b = FDN_MS[lawMode(mode)][1];
    if (a <= 0) return 0;
    const double v = std::round(a * std::pow(b / a, i / 15.0) * 0.001 * sampleRate);
    return nearestPrime(static_cast<int32_t>(v));
}

// ---------------------------------------------------------------------------
// The network

ShelfBank::ShelfBank()
{
    designIdentity();
    clear();
}

void ShelfBank::design(int i, const Shelf& designed)
{
    b0[i] = designed.b0;
    b1[i] = designed.b1;
    a1[i] = designed.a1;
}

void ShelfBank::designIdentity()
{
    std::fill(std::begin(b0), std::end(b0), 1.0);
    std::fill(std::begin(b1), std::end(b1), 0.0);
    std::fill(std::begin(a1), std::end(a1), 0.0);
}

void ShelfBank::clear() { std::fill(std::begin(z), std::end(z), 0.0); }

LfoBank::LfoBank()
{
    std::fill(std::begin(x), std::end(x), 1.0);
    std::fill(std::begin(y), std::end(y), 0.0);
    std::fill(std::begin(c), std::end(c), 1.0);
    std::fill(std::begin(s), std::end(s), 0.0);
}

void LfoBank::design(int i, double freqHz, double sampleRate)
{
    Lfo rate;
    rate.design(freqHz, sampleRate);
    c[i] = rate.c;
    s[i] = rate.s;
}

void Fdn::setup(int mode, double sampleRate)
{
    // Prime lengths and sixteen oscillator phases 83.25 degrees apart.
    const double theta = 2.0 * PI * 37.0 / 160.0;
    for (int i = 0; i < FDN_LINES; ++i) {
        len[i] = fdnLineLength(mode, i, sampleRate);
        lfo.x[i] = std::cos(i * theta);
        lfo.y[i] = std::sin(i * theta);
    }
    const double sweepRoom = FDN_SWEEP_ROOM_SEC[lawMode(mode)] * sampleRate;
    // The longest swept read plus the interpolation reach.
    for (int i = 0; i < FDN_LINES; ++i) lines.init(i, len[i] + sweepRoom + 8.0);
}

void Fdn::design(int m, const Setting& s, double R, bool snap)
{
    if (s.hold) {
        // Lossless loop: unit gains, flat shelves (their states run on).
        std::fill(std::begin(gain), std::end(gain), 1.0);
        loShelf.designIdentity();
        hiShelf.designIdentity();
    } else {
        const double T0 = t60MidSec(m, s);
        const double lr = lowRatio(s.low);
        const double hr = hiRatioMode(m, s);
        // Sparkle's shimmer feeds every octave above its high-pass from the
        // one below and so slows the decay there; the loop takes that back
        // from the middle and high bands (the low band gets none).
        const double T = 60.0 / (60.0 / T0 + SHIMMER_REGEN_DB_PER_SEC * sparkleLevel(m, s));
        const double cap = 0.45 * R;
        const double fL = std::min(cap, XLOW[m]), fH = std::min(cap, XHIGH[m]);
        const double midRef = std::min(cap, MID_REF_HZ);
        for (int i = 0; i < FDN_LINES; ++i) {
            // Per-band gains that take a trip round a line of L samples
            // 60 dB down in the band's decay time; the shelves turn the
            // mid gain into the low and high ones at the band edges.
            const double L = len[i];
            const double gMid = loopGain(L, T * R);
            const double gLo = loopGain(L, T0 * lr * R);
            const double gHi = loopGain(L, T * hr * R);
            // A first-order high shelf leaves the middle band only
            // gradually: it already takes some of it down. The line's gain
            // makes up for what it does at the middle band's reference
            // frequency, so the band between the crossovers decays in the
            // mid-band time, yet never lengthens a flat band by more than
            // MAKE_UP_MOST; the low shelf then turns that gain into the low
            // band's, and the high shelf into the high band's.
            Shelf lo, hi;
            hi.designHighShelf(fH, gHi / gMid, R);
            const double most = loopGain(L, MAKE_UP_MOST * T * R);
            const double g = std::min(gMid / shelfGainAt(hi, midRef, R), most);
            lo.designLowShelf(fL, gLo / g, R);
            hi.designHighShelf(fH, gHi / g, R);
            loShelf.design(i, lo);
            hiShelf.design(i, hi);
            // The loop's gain stays below 1 at every frequency.
            const double peak = std::max(1.0, gLo / g) * std::max(1.0, gHi / g);
            gain[i] = std::min(g, LOOP_GAIN_LIMIT / peak);
        }
    }
    const ModLaw mod = modLaw(m, s);
    for (int i = 0; i < FDN_LINES; ++i) lfo.design(i, mod.baseHz * modRateSpread(i), R);
    depthTarget = mod.depthSec * R;
    if (snap) depth = depthTarget;
}

void Fdn::clear()
{
    lines.clear();
    loShelf.clear();
    hiShelf.clear();
    std::fill(std::begin(out), std::end(out), 0.0);
}

}  // namespace qrv
