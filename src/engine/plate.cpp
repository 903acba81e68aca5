#include "plate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

void setupAllpass(Allpass& ap, double reference, double g, double scale)
{
    const uint32_t len = scaled(reference, scale);
    ap.setup(len, len + 4.0);
    ap.design(g);
}

// The published allpass coefficients: input diffusers, the swept allpasses
// and the fixed tank allpasses.
constexpr double IN_G[4] = {0.75, 0.75, 0.625, 0.625};
constexpr double MOD_G = -0.7;
constexpr double TANK_AP_G = 0.5;

// The largest gain a lossy tank may have per trip at any frequency.
constexpr double TRIP_GAIN_LIMIT = 0.99999;

}  // namespace

void Plate::init(double sampleRate)
{
    settle();  // the filter states keep what the last step gave them
    scale = sampleRate / PLATE_REF_RATE;

    setupAllpass(in1, 142, IN_G[0], scale);
    setupAllpass(in2, 107, IN_G[1], scale);
    setupAllpass(in3, 379, IN_G[2], scale);
    setupAllpass(in4, 277, IN_G[3], scale);
    setupAllpass(ap1, 1800, TANK_AP_G, scale);
    setupAllpass(ap2, 2656, TANK_AP_G, scale);

    // The swept allpasses hold their longest read (len + 2 exc) plus the
    // interpolation reach.
    exc = 16.0 * scale;
    const uint32_t mod1Len = scaled(672, scale), mod2Len = scaled(908, scale);
    mod1.setup(mod1Len, mod1Len + 2.0 * exc + 8.0);
    mod2.setup(mod2Len, mod2Len + 2.0 * exc + 8.0);
    mod1.design(MOD_G);
    mod2.design(MOD_G);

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
    lfo1.design(0.53, sampleRate);
    lfo2.design(0.71, sampleRate);
    lfo2.setPhase(1.3);
}

void Plate::set(double t60Sec, double lowRatio, double hiRatio, double bright, double sampleRate,
                bool hold)
{
    settle();  // a waiting step runs with the coefficients it was given
    const double e = 0.49 * sampleRate;
    const double twoPi = 2.0 * std::numbers::pi;

    double dampHz;
    if (hold) {
        decayGain = 1.0;
        dampHz = e;
    } else {
        decayGain = loopGain(PLATE_SLOW_TRIP, t60Sec);
        // 900 Hz at the darkest setting, about 24 kHz (no damping) at the brightest.
        dampHz = std::min(900.0 * std::pow(hiRatio / 0.08, 1.3), e);
    }
    damp = dampHz < e - 1.0 ? std::exp(-twoPi * dampHz / sampleRate) : 0.0;

    // Every allpass keeps a share of what it holds on each trip round its
    // own delay and so rings on by itself, whatever the decay gains do. At
    // short decays that ring would outlast the decay the setting asks for:
    // the coefficients give way to the ring law (Hold keeps them whole, the
    // tank is lossless then anyway).
    const double t60Ring = hold ? INFINITY : t60Sec;
    const auto ring = [&](Allpass& a, double g, double delay, double share) {
        a.design(ringLimited(g, delay / sampleRate, share * t60Ring));
    };
    ring(in1, IN_G[0], in1.len, RING_SHARE_BEFORE);
    ring(in2, IN_G[1], in2.len, RING_SHARE_BEFORE);
    ring(in3, IN_G[2], in3.len, RING_SHARE_BEFORE);
    ring(in4, IN_G[3], in4.len, RING_SHARE_BEFORE);
    ring(mod1, MOD_G, tankLen[4] + exc, RING_SHARE_INSIDE);  // the middle of the sweep
    ring(mod2, MOD_G, tankLen[5] + exc, RING_SHARE_INSIDE);
    ring(ap1, TANK_AP_G, ap1.len, RING_SHARE_INSIDE);
    ring(ap2, TANK_AP_G, ap2.len, RING_SHARE_INSIDE);

    // Brightness limits the input band; Hold leaves it alone.
    const double bandHz = plateInputBandHz(bright);
    bw =
        bandHz >= 0.45 * sampleRate ? 1.0 : 1.0 - std::exp(-twoPi * std::min(e, bandHz) / sampleRate);

    if (hold) {
        sh1.designIdentity();
        sh2.designIdentity();
    } else {
        // A trip passes each half's damping low-pass once, and it already
        // takes the middle band down a little, from well below its corner.
        // The decay gain makes up for what it does at the middle band's
        // reference frequency, so that band decays in t60Sec, yet never
        // lengthens a flat band by more than MAKE_UP_MOST.
        const double w = twoPi * std::min(MID_REF_HZ, 0.45 * sampleRate) / sampleRate;
        const double lp = (1.0 - damp) / std::abs(1.0 - std::polar(damp, -w));
        const double most = loopGain(PLATE_SLOW_TRIP, MAKE_UP_MOST * t60Sec);
        decayGain = std::min(decayGain / std::sqrt(lp), most);
        // Per-point gain the low band needs for its own decay time. Two
        // shelves per trip turn the four decayGain factors below the corner
        // into four factors of t.
        const double t = loopGain(PLATE_SLOW_TRIP, t60Sec * lowRatio);
        const double k = (t / decayGain) * (t / decayGain);
        const double cornerHz = std::min(300.0, 0.45 * sampleRate);
        sh1.designLowShelf(cornerHz, k, sampleRate);
        sh2.designLowShelf(cornerHz, k, sampleRate);
        // The trip's gain stays below 1 at every frequency.
        decayGain = std::min(decayGain, std::pow(TRIP_GAIN_LIMIT / std::max(1.0, k * k), 0.25));
    }
}

namespace {

// Allpass::step on the shared counter.
inline double allpass(Allpass& a, uint32_t t, double x)
{
    double w;
    const double y = a.around(x, a.line.readAt(t, a.len), w);
    a.line.writeAt(t, w);
    return y;
}

// One half of the tank, in signal order: the swept allpass, the first delay,
// the damping low-pass and low shelf, the fixed allpass, the second delay.
struct Half {
    Allpass& mod;
    uint32_t modLen;
    Line& first;
    uint32_t firstLen;
    double& lp;
    Shelf& sh;
    Allpass& ap;
    Line& second;
    uint32_t secondLen;
};
inline Half leftHalf(Plate& p)
{
    return {p.mod1, p.tankLen[4], p.d1, p.tankLen[0], p.lp1, p.sh1, p.ap1, p.d2, p.tankLen[1]};
}
inline Half rightHalf(Plate& p)
{
    return {p.mod2, p.tankLen[5], p.d3, p.tankLen[2], p.lp2, p.sh2, p.ap2, p.d4, p.tankLen[3]};
}

// One half's step t on input u, fed by the other half's output `feed`, with
// its sweep at m; returns this half's output.
[[gnu::always_inline]] inline double stepHalf(const Plate& p, const Half& h, uint32_t t, double u,
                                              double feed, double m)
{
    const double r = h.mod.line.readFAt<PLATE_SIXTH>(t, h.modLen + (1.0 + m) * p.exc);
    double v;
    const double a = h.mod.around(u + p.decayGain * feed, r, v);
    h.mod.line.writeAt(t, v);
    const double d = h.first.readAt(t, h.firstLen);
    h.first.writeAt(t, a);
    h.lp = p.damp * h.lp + (1.0 - p.damp) * d;
    const double q = allpass(h.ap, t, h.sh.step(p.decayGain * h.lp));
    const double end = h.second.readAt(t, h.secondLen);
    h.second.writeAt(t, q);
    return end;
}

// One step's work on the lines and filters: everything but the taps. Off
// the usual path (steps run singly), so kept out of the paired step's code.
[[gnu::noinline]] void work(Plate& p, uint32_t t, double x, double m1, double m2)
{
    p.lpIn += p.bw * (x - p.lpIn);
    const double u =
        allpass(p.in4, t, allpass(p.in3, t, allpass(p.in2, t, allpass(p.in1, t, p.lpIn))));

    // The left half is fed by the right half's output of the previous step,
    // the right half by the left half's output of this step.
    p.endL = stepHalf(p, leftHalf(p), t, u, p.endR, m1);
    p.endR = stepHalf(p, rightHalf(p), t, u, p.endL, m2);
}

// Two consecutive steps s (even) and s + 1 as the two lanes of a vector.
// Every delay in the network is at least 2 samples, so step s + 1 reads
// nothing that step s writes, except through the one-sample recursions of
// the filters, which run lane after lane. Each lane does exactly its step's
// arithmetic.
using lanes::F4;
using lanes::V2;

// Step s's and step s + 1's read at delay d.
inline V2 read2(const Line& l, uint32_t s, uint32_t d)
{
    return V2{l.buf[(s - d) & l.mask], l.buf[(s + 1u - d) & l.mask]};
}

// Step s's and step s + 1's writes, each by the write rule. With s even, the
// two slots are adjacent.
inline void write2(Line& l, uint32_t s, V2 v)
{
    const F4 f = storedSamples(v);  // the two values in lanes 0 and 1
    std::memcpy(l.buf.data() + (s & l.mask), &f, 2 * sizeof(float));
}

inline V2 allpass2(Allpass& a, uint32_t s, V2 x)
{
    V2 w;
    const V2 y = a.around(x, read2(a.line, s, a.len), w);
    write2(a.line, s, w);
    return y;
}

// readF for steps s and s + 1, whole parts n0 and n1 (as lagrangeWhole()).
inline V2 readF2(const Line& l, uint32_t s, V2 d, int32_t n0, int32_t n1)
{
    const V2 f = (d - 1.0) - V2{static_cast<double>(n0), static_cast<double>(n1)};
    const uint32_t b0 = s - static_cast<uint32_t>(n0);
    const uint32_t b1 = s + 1u - static_cast<uint32_t>(n1);
    const auto at = [&l](uint32_t i) { return static_cast<double>(l.buf[i & l.mask]); };
    return lagrange<PLATE_SIXTH>(f, V2{at(b0), at(b1)}, V2{at(b0 - 1u), at(b1 - 1u)}, V2{at(b0 - 2u), at(b1 - 2u)},
                    V2{at(b0 - 3u), at(b1 - 3u)});
}

// The damping low-pass and the shelf of one half, step s then step s + 1.
inline V2 dampAndShelf(const Plate& p, double& lp, Shelf& sh, V2 in)
{
    const double l0 = p.damp * lp + (1.0 - p.damp) * in[0];
    const double q0 = sh.step(p.decayGain * l0);
    lp = p.damp * l0 + (1.0 - p.damp) * in[1];
    const double q1 = sh.step(p.decayGain * lp);
    return V2{q0, q1};
}

// stepHalf() for steps s and s + 1 as the two lanes, fed by `feed`, with
// its swept read at delays d (whole parts n0 and n1). Its output, a plain
// read of the second delay, is taken by the caller beforehand.
[[gnu::always_inline]] inline void stepHalf2(const Plate& p, const Half& h, uint32_t s, V2 u, V2 feed,
                                             V2 d, int32_t n0, int32_t n1)
{
    const V2 r = readF2(h.mod.line, s, d, n0, n1);
    V2 v;
    const V2 a = h.mod.around(u + p.decayGain * feed, r, v);
    write2(h.mod.line, s, v);
    const V2 t = read2(h.first, s, h.firstLen);
    write2(h.first, s, a);
    const V2 q = allpass2(h.ap, s, dampAndShelf(p, h.lp, h.sh, t));
    write2(h.second, s, q);
}

// Runs steps s and s + 1 together if the swept reads allow it: step s + 1's
// cubic must not reach the slot step s writes (a whole part of at least 2).
bool work2(Plate& p, uint32_t s, V2 x, V2 m1, V2 m2)
{
    const Half L = leftHalf(p), R = rightHalf(p);
    const V2 dL = L.modLen + (1.0 + m1) * p.exc;
    const V2 dR = R.modLen + (1.0 + m2) * p.exc;
    const int32_t nL0 = lagrangeWhole(dL[0]), nL1 = lagrangeWhole(dL[1]);
    const int32_t nR0 = lagrangeWhole(dR[0]), nR1 = lagrangeWhole(dR[1]);
    if (nL1 < 2 || nR1 < 2) return false;

    const double lp0 = p.lpIn + p.bw * (x[0] - p.lpIn);
    p.lpIn = lp0 + p.bw * (x[1] - lp0);
    const V2 in = {lp0, p.lpIn};
    const V2 u = allpass2(p.in4, s, allpass2(p.in3, s, allpass2(p.in2, s, allpass2(p.in1, s, in))));

    // The right half's outputs for steps s - 1 and s feed the left half; the
    // left half's outputs for steps s and s + 1 feed the right half. All are
    // plain reads of lines at least two steps old.
    const V2 endR = {p.endR, R.second.readAt(s, R.secondLen)};
    const V2 endL = read2(L.second, s, L.secondLen);
    stepHalf2(p, L, s, u, endR, dL, nL0, nL1);
    stepHalf2(p, R, s, u, endL, dR, nR0, nR1);
    p.endL = endL[1];
    p.endR = R.second.readAt(s + 1u, R.secondLen);
    return true;
}

// The end of Lfo::step when the phasor is due.
[[gnu::cold, gnu::noinline]] void renormalise(Lfo& o) { qrv::renormalise(o.x, o.y); }

// Lfo::step on two oscillators at once, lane 0 a, lane 1 b, each lane the
// same arithmetic; the rare renormalisation stays scalar.
inline void stepBoth(Lfo& a, Lfo& b, double& ya, double& yb)
{
    V2 x = {a.x, b.x}, y = {a.y, b.y};
    rotate(x, y, V2{a.c, b.c}, V2{a.s, b.s});
    a.x = x[0];
    b.x = x[1];
    a.y = y[0];
    b.y = y[1];
    if (renormaliseDue(a.n)) renormalise(a);
    if (renormaliseDue(b.n)) renormalise(b);
    ya = a.y;
    yb = b.y;
}

}  // namespace

void Plate::settle()
{
    if (!deferred) return;
    deferred = false;
    work(*this, tick - 1u, deferredX, deferredM1, deferredM2);
}

void Plate::step(double x, double& outL, double& outR)
{
    const uint32_t t = tick;
    double m1, m2;
    stepBoth(lfo1, lfo2, m1, m2);

    // Even steps wait for the next one; a pair runs as two lanes when it can.
    if (deferred) {
        deferred = false;
        if (!work2(*this, t - 1u, V2{deferredX, x}, V2{deferredM1, m1}, V2{deferredM2, m2})) {
            work(*this, t - 1u, deferredX, deferredM1, deferredM2);
            work(*this, t, x, m1, m2);
        }
    } else if ((t & 1u) == 0) {
        deferred = true;
        deferredX = x;
        deferredM1 = m1;
        deferredM2 = m2;
    } else {
        work(*this, t, x, m1, m2);
    }
    tick = t + 1;

    // Position P is the sample P steps before this step's. P >= 2: no tap
    // reads the slot this step writes, so its work may wait.
    const auto tap = [this, t](const Line& l, int i) { return l.readAt(t, taps[i]); };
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
    deferred = false;  // its work would only have gone into what is zeroed here
}

}  // namespace qrv
