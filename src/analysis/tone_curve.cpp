#include "tone_curve.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "reverb.h"
#include "spring.h"

namespace qrv {

namespace {

using Cplx = std::complex<double>;

constexpr double REF_HZ = 1000.0;
constexpr double INVALID_DB = -600.0;
// Above this loop gain the energy of the decay, 1 / (1 - d^2), is taken at
// d = 0.999999: a very long decay draws as very loud, never as infinite.
constexpr double MAX_LOOP_GAIN = 0.999999;
constexpr double MAX_ENERGY = 500000.24998021673;  // 1 / (1 - 0.999999^2)
// The spring tanks' energy is a fixed band: a first-order high-pass at
// 120 Hz times a second-order Butterworth low-pass at 4200 Hz, in power.
constexpr double SPRING_HP_HZ = 120.0, SPRING_LP_HZ = 4200.0;

// |(b0 + b1 z^-1) / (1 + a1 z^-1)| for a first-order section.
double gain1(double b0, double b1, double a1, Cplx z1)
{
    return std::abs((b0 + b1 * z1) / (1.0 + a1 * z1));
}

// |H(z)| of a second-order section.
double gain2(const Biquad& b, Cplx z1, Cplx z2)
{
    return std::abs((b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2));
}

// The coefficients the engine would run for one setting, read from a
// scratch engine record after its own coefficient update.
struct ToneModel {
    int mode;
    double sampleRate;
    Biquad eq[4];  // high-pass, low shelf, low-pass, high shelf
    // feedback-network modes
    double gain[FDN_LINES];
    double loB0[FDN_LINES], loB1[FDN_LINES], loA1[FDN_LINES];
    double hiB0[FDN_LINES], hiB1[FDN_LINES], hiA1[FDN_LINES];
    // plate
    double damp, decayGain;
    Shelf plateShelf;
    // springs: their low loops as voiced
    springrev::LowLoop spring[3];
};

void buildModel(ToneModel& t, const Setting& s, double R)
{
    t.mode = lawMode(s.mode);
    t.sampleRate = R;
    // A record that is never set up holds no delay memory; coef() writes
    // coefficients only, so on it the update is pure design work. The
    // network lengths are the ones setup would give the lines, and the
    // plate keeps its defaults (scale 1): its coefficients depend on the
    // setting and the rate alone.
    Reverb r;
    r.sampleRate = R;
    r.activeMode = t.mode;
    const bool network = t.mode != PLATE && t.mode != SPRING;
    if (network)
        for (int i = 0; i < FDN_LINES; ++i) r.network(t.mode).len[i] = fdnLineLength(t.mode, i, R);
    // The curve shows what the knobs set; a frozen tail has no spectrum of
    // its own to show.
    Setting q = s;
    q.hold = false;
    // Sparkle's loop gives up what its shimmer refills; together they decay
    // as the loop would without either, which is what the curve shows.
    if (t.mode == SPARKLE) q.thing1 = 0.0;
    r.coef(q, true);

    for (int k = 0; k < 4; ++k) t.eq[k] = r.tone.section(k);
    if (network) {
        const Fdn& N = r.network(t.mode);
        for (int i = 0; i < FDN_LINES; ++i) {
            t.gain[i] = N.gain[i];
            t.loB0[i] = N.loShelf.b0[i];
            t.loB1[i] = N.loShelf.b1[i];
            t.loA1[i] = N.loShelf.a1[i];
            t.hiB0[i] = N.hiShelf.b0[i];
            t.hiB1[i] = N.hiShelf.b1[i];
            t.hiA1[i] = N.hiShelf.a1[i];
        }
    }
    if (t.mode == SPRING) {
        const springrev::Params p;
        for (int i = 0; i < 3; ++i) {
            t.spring[i] = springrev::lowLoopOf(p, i, R);
            springrev::voice(t.spring[i], t60MidSec(SPRING, q), hiRatioMode(SPRING, q), p.fbHpHz, R);
        }
    }
    t.damp = r.plate.damp;
    t.decayGain = r.plate.decayGain;
    t.plateShelf = r.plate.sh1;
}

// Energy of the decay at f, in dB: for a loop that keeps the factor d per
// pass, the sum of the squared gains of all passes, 1 / (1 - d^2).
double energyDb(const ToneModel& t, double f, Cplx z1)
{
    if (t.mode == SPRING) {
        // The band the springs take in, times how long their loops ring at
        // f: a decay's energy grows with its length.
        const double b = f / SPRING_HP_HZ, r = f / SPRING_LP_HZ;
        double ring = 0.0;
        for (const springrev::LowLoop& l : t.spring) ring += springrev::ringSec(l, f, t.sampleRate);
        return 10.0 * std::log10((b * b / (1.0 + b * b)) / (1.0 + r * r * r * r) * ring);
    }
    double d;
    if (t.mode == PLATE) {
        const Shelf& sh = t.plateShelf;
        d = std::abs((1.0 - t.damp) / (1.0 - t.damp * z1)) * t.decayGain *
            gain1(sh.b0, sh.b1, sh.a1, z1);
    } else {
        // The sixteen lines' mean loop gain.
        double sum = 0.0;
        for (int i = 0; i < FDN_LINES; ++i)
            sum += t.gain[i] * gain1(t.loB0[i], t.loB1[i], t.loA1[i], z1) *
                   gain1(t.hiB0[i], t.hiB1[i], t.hiA1[i], z1);
        d = sum / FDN_LINES;
    }
    const double energy = d > MAX_LOOP_GAIN ? MAX_ENERGY : 1.0 / (1.0 - d * d);
    return 10.0 * std::log10(energy);
}

double levelDb(const ToneModel& t, double f)
{
    const double w = 2.0 * std::numbers::pi * f / t.sampleRate;
    const Cplx z1 = std::polar(1.0, -w), z2 = z1 * z1;
    double h = 1.0;
    for (const Biquad& b : t.eq) h *= gain2(b, z1, z2);
    return 20.0 * std::log10(h + 1e-30) + energyDb(t, f, z1);
}

}  // namespace

const double* toneGridHz()
{
    static const auto grid = [] {
        struct Grid {
            double hz[TONE_POINTS];
        } g;
        for (int i = 0; i < TONE_POINTS; ++i)
            g.hz[i] = 20.0 * std::pow(1000.0, i / double(TONE_POINTS - 1));
        return g;
    }();
    return grid.hz;
}

void toneCurve(const Setting& s, double sampleRate, const double* freqHz, int n, double* outDb)
{
    if (!freqHz || !outDb || n <= 0) return;
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0)) {
        std::fill(outDb, outDb + n, INVALID_DB);
        return;
    }
    ToneModel t;
    buildModel(t, s, sampleRate);
    const double top = 0.49 * sampleRate;
    const double ref = levelDb(t, REF_HZ);
    for (int i = 0; i < n; ++i) {
        const double f = freqHz[i];
        outDb[i] = std::isfinite(f) && f > 0.0 ? levelDb(t, std::min(f, top)) - ref : INVALID_DB;
    }
}

void graphCurves(const Setting& s, double sampleRate, std::vector<double>& now,
                 std::vector<double>& ref)
{
    Setting centred = s;
    centred.low = 0.5;
    centred.hi = 0.5;
    now.resize(TONE_POINTS);
    ref.resize(TONE_POINTS);
    toneCurve(s, sampleRate, toneGridHz(), TONE_POINTS, now.data());
    toneCurve(centred, sampleRate, toneGridHz(), TONE_POINTS, ref.data());
}

}  // namespace qrv
