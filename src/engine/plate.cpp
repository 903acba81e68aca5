#include "plate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "setting.h"

namespace qrv {

//                                 left: d3 +, d3 +, ap2 -, d4 +, d1 -, ap1 -, d2 -
//                                 right: d1 +, d1 +, ap1 -, d2 +, d3 -, ap2 -, d4 -
const uint32_t PLATE_TAP_REF[14] = {266, 2974, 1913, 1996, 1990, 187, 1066,
                                    353, 3627, 1228, 2673, 2111, 335, 121};

namespace {

// A published length at this rate: rounded, never below 2 so that every
// allpass and delay keeps a real delay at any rate.
uint32_t scaled(double reference, double scale)
{
    return static_cast<uint32_t>(std::max(2.0, std::round(reference * scale)));
}

void initAllpass(Allpass& ap, double reference, double g, double scale)
{
    ap.len = scaled(reference, scale);
    ap.line.init(ap.len + 4.0);
    ap.g = g;
}

// 3 x (summed reference length of the eight tank elements) / (4 x 29761):
// the decay gain is applied four times per trip round the tank.
constexpr double TANK_TRIP_DECADES = 0.5440593394039178;

}  // namespace

void Plate::init(double sampleRate)
{
    scale = sampleRate / PLATE_REF_RATE;

    initAllpass(in1, 142, 0.75, scale);
    initAllpass(in2, 107, 0.75, scale);
    initAllpass(in3, 379, 0.625, scale);
    initAllpass(in4, 277, 0.625, scale);
    initAllpass(ap1, 1800, 0.5, scale);
    initAllpass(ap2, 2656, 0.5, scale);

    // The swept allpasses hold their longest read (len + 2 exc) plus the
    // interpolation reach.
    exc = 16.0 * scale;
    mod1.len = scaled(672, scale);
    mod2.len = scaled(908, scale);
    mod1.g = mod2.g = -0.7;
    mod1.line.init(mod1.len + 2.0 * exc + 8.0);
    mod2.line.init(mod2.len + 2.0 * exc + 8.0);

    const double ref[6] = {4453, 3720, 4217, 3163, 672, 908};
    for (int i = 0; i < 6; ++i) tankLen[i] = scaled(ref[i], scale);
    d1.init(tankLen[0]);
    d2.init(tankLen[1]);
    d3.init(tankLen[2]);
    d4.init(tankLen[3]);
    tick = 0;  // the lines start afresh

    for (int i = 0; i < 14; ++i) taps[i] = scaled(PLATE_TAP_REF[i], scale);

    // Two slow, unrelated rates; the right sweep starts well away from the
    // left one so the halves never move in step.
    lfo1.setRate(0.53, sampleRate);
    lfo2.setRate(0.71, sampleRate);
    lfo2.setPhase(1.3);
}

void Plate::set(double t60Sec, double lowRatio, double hiRatio, double bright, double sampleRate,
                bool hold)
{
    const double e = 0.49 * sampleRate;
    const double twoPi = 2.0 * std::numbers::pi;

    double dampHz;
    if (hold) {
        decayGain = 1.0;
        dampHz = e;
    } else {
        decayGain = std::pow(10.0, -TANK_TRIP_DECADES / t60Sec);
        // 900 Hz at the darkest setting, about 24 kHz (no damping) at the brightest.
        dampHz = std::min(900.0 * std::pow(hiRatio / 0.08, 1.3), e);
    }
    damp = dampHz < e - 1.0 ? std::exp(-twoPi * dampHz / sampleRate) : 0.0;

    // Brightness limits the input band; Hold leaves it alone.
    const double bandHz = plateInputBandHz(bright);
    bw = bandHz >= 0.45 * sampleRate ? 1.0
                                     : 1.0 - std::exp(-twoPi * std::min(e, bandHz) / sampleRate);

    if (hold) {
        sh1.setIdentity();
        sh2.setIdentity();
    } else {
        // Per-point gain the low band needs for its own decay time. Two
        // shelves per trip turn the four decayGain factors below the corner
        // into four factors of t.
        const double t = std::pow(10.0, -TANK_TRIP_DECADES / (t60Sec * lowRatio));
        const double k = (t / decayGain) * (t / decayGain);
        const double cornerHz = std::min(300.0, 0.45 * sampleRate);
        sh1.designLowShelf(cornerHz, k, sampleRate);
        sh2.designLowShelf(cornerHz, k, sampleRate);
    }
}

namespace {

// Line access by the plate's shared write counter t: read(l, t, d) is
// l.read(d) before this step's write, write(l, t, v) is l.write(v).
inline double read(const Line& l, uint32_t t, uint32_t d) { return l.buf[(t - d) & l.mask]; }
inline void write(Line& l, uint32_t t, double v) { l.buf[t & l.mask] = storedSample(v); }

// Allpass::step on the shared counter.
inline double allpass(Allpass& a, uint32_t t, double x)
{
    const double z = read(a.line, t, a.len);
    const double w = x + a.g * z;
    write(a.line, t, w);
    return z - a.g * w;
}

// Line::readF on the shared counter, the same arithmetic.
inline double readF(const Line& l, uint32_t t, double d)
{
    int32_t n = static_cast<int32_t>(d - 1.0);
    if (n < 1) n = 1;
    const double f = (d - 1.0) - n;
    const uint32_t base = t - static_cast<uint32_t>(n);
    const double y0 = l.buf[base & l.mask];
    const double y1 = l.buf[(base - 1u) & l.mask];
    const double y2 = l.buf[(base - 2u) & l.mask];
    const double y3 = l.buf[(base - 3u) & l.mask];
    const double fp1 = f + 1.0, fm1 = f - 1.0, fm2 = f - 2.0;
    return y0 * (-f * fm1 * fm2 / 6.0) + y1 * (fp1 * fm1 * fm2 / 2.0) -
           y2 * (fp1 * f * fm2 / 2.0) + y3 * (fp1 * f * fm1 / 6.0);
}

}  // namespace

void Plate::step(double x, double& outL, double& outR)
{
    const uint32_t t = tick;
    lpIn += bw * (x - lpIn);
    const double u = allpass(in4, t, allpass(in3, t, allpass(in2, t, allpass(in1, t, lpIn))));

    const double m1 = lfo1.step();
    const double m2 = lfo2.step();

    // Left half, fed by the right half's output of the previous step.
    {
        const double r = readF(mod1.line, t, tankLen[4] + (1.0 + m1) * exc);
        const double v = u + decayGain * endR + mod1.g * r;
        write(mod1.line, t, v);
        const double a = r - mod1.g * v;
        const double t1 = read(d1, t, tankLen[0]);
        write(d1, t, a);
        lp1 = damp * lp1 + (1.0 - damp) * t1;
        const double q = allpass(ap1, t, sh1.step(decayGain * lp1));
        endL = read(d2, t, tankLen[1]);
        write(d2, t, q);
    }
    // Right half, fed by the left half's output of this step.
    {
        const double r = readF(mod2.line, t, tankLen[5] + (1.0 + m2) * exc);
        const double v = u + decayGain * endL + mod2.g * r;
        write(mod2.line, t, v);
        const double a = r - mod2.g * v;
        const double t3 = read(d3, t, tankLen[2]);
        write(d3, t, a);
        lp2 = damp * lp2 + (1.0 - damp) * t3;
        const double q = allpass(ap2, t, sh2.step(decayGain * lp2));
        endR = read(d4, t, tankLen[3]);
        write(d4, t, q);
    }
    tick = t + 1;

    // Taps after all writes: position P is the sample P steps before the
    // newest, the one written at t.
    const auto tap = [this, t](const Line& l, int i) { return read(l, t, taps[i]); };
    outL = 0.6 * (tap(d3, 0) + tap(d3, 1) - tap(ap2.line, 2) + tap(d4, 3) - tap(d1, 4) -
                  tap(ap1.line, 5) - tap(d2, 6));
    outR = 0.6 * (tap(d1, 7) + tap(d1, 8) - tap(ap1.line, 9) + tap(d2, 10) - tap(d3, 11) -
                  tap(ap2.line, 12) - tap(d4, 13));
}

void Plate::clear()
{
    for (Allpass* ap : {&in1, &in2, &in3, &in4, &mod1, &mod2, &ap1, &ap2}) ap->line.clear();
    for (Line* l : {&d1, &d2, &d3, &d4}) l->clear();
    lpIn = lp1 = lp2 = 0.0;
    sh1.clear();
    sh2.clear();
    endL = endR = 0.0;
    tick = 0;
}

}  // namespace qrv
