#include "spring.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "lanes.h"

namespace springrev {

namespace {

double pole(double cornerHz, double sampleRate)
{
    return std::exp(-2.0 * std::numbers::pi * cornerHz / sampleRate);
}

// Gain per trip round a loop of tdSec that takes it 60 dB down in t60Sec.
double loopGain(double tdSec, double t60Sec) { return std::pow(10.0, -3.0 * tdSec / t60Sec); }

// RMS gain of a loop recirculating with gain g.
double rmsGain(double g) { return 1.0 / std::sqrt(1.0 - g * g); }

// Corner of the low loop's feedback high-pass while held: low enough that
// it takes no audible band down trip after trip, yet it still has its zero
// at 0 Hz, so no offset can build up in the nearly lossless loop.
constexpr double HOLD_FB_HP_HZ = 2.0;
// How long the loop takes to glide between its two feedback high-passes when
// Hold changes: the engine's Hold ramp time.
constexpr double HOLD_BLEND_SEC = 0.02;

// The part of a step outside the allpass chains. It reads both loop delays,
// runs the filters and reserves the slots the chains' outputs go to; the
// chains may then run later, side by side with other chains.
struct Pending {
    double dl;       // low loop delay output
    double dh;       // high loop delay output
    double mLf;      // low chain input
    double mHf;      // high chain input
    int32_t lfSlot;  // where the low chain's output goes
    int32_t hfSlot;  // where the high chain's output goes
};

// One step of a one-pole low-pass, state s: s <- p s + b x.
inline double lowPass(double& s, double p, double b, double x) { return s = p * s + b * x; }

// One step of a one-pole high-pass, states y1 and x1: y <- p (y1 + x - x1).
inline double highPass(double& y1, double& x1, double p, double x)
{
    const double y = p * (y1 + x - x1);
    x1 = x;
    y1 = y;
    return y;
}

// The low loop's feedback high-pass: the design one, the held one, or a
// blend on the way between them. Both filters always take the signal.
inline double feedbackHighPass(Spring& s, double x)
{
    const double free = highPass(s.fbHpY, s.fbHpX, s.fbHpP, x);
    const double held = highPass(s.holdHpY, s.holdHpX, s.holdHpP, x);
    if (s.holdBlend == s.holdBlendTarget) {
        if (s.holdBlend == 0.0) return free;
        if (s.holdBlend == 1.0) return held;
    } else if (s.holdBlend < s.holdBlendTarget) {
        s.holdBlend = std::min(s.holdBlendTarget, s.holdBlend + s.holdBlendStep);
    } else {
        s.holdBlend = std::max(s.holdBlendTarget, s.holdBlend - s.holdBlendStep);
    }
    return free + s.holdBlend * (held - free);
}

inline Pending before(Spring& s, double x)
{
    // The input high-pass keeps DC and rumble out of both loops.
    const double h = highPass(s.inHpY, s.inHpX, s.inHpP, x);

    Pending p;
    p.dl = s.lfBuf[s.lfPos];
    lowPass(s.inLpS, s.inLpP, s.inLpB, h);
    lowPass(s.fbLpS, s.fbLpP, s.fbLpB, p.dl);
    const double f = feedbackHighPass(s, s.fbLpS);
    p.mLf = s.inLpS + s.gLf * f;

    const double k = highPass(s.hfHpY, s.hfHpX, s.hfHpP, h);
    p.dh = s.hfBuf[s.hfPos];
    p.mHf = k + s.gHf * p.dh;

    p.lfSlot = s.lfPos;
    if (++s.lfPos == s.lfLen) s.lfPos = 0;
    p.hfSlot = s.hfPos;
    if (++s.hfPos == s.hfLen) s.hfPos = 0;
    return p;
}

// The low loop is heard unfiltered; its filters shape only the feedback.
inline double output(const Spring& s, const Pending& p) { return p.dl + s.gOut * p.dh; }

// Runs deferred chain work now.
void settle(Spring& s)
{
    if (!s.deferred) return;
    s.lfBuf[s.deferredLfSlot] = s.lf.step(s.deferredLf);
    s.hfBuf[s.deferredHfSlot] = s.hf.step(s.deferredHf);
    s.deferred = false;
}

using Pair = qrv::lanes::V2;  // two consecutive samples of one chain: earlier, later

// x in every lane.
template <class T>
[[gnu::always_inline]] inline T splat(double x)
{
    if constexpr (sizeof(T) == sizeof(double))
        return x;
    else
        return T{x, x};
}

// Runs three chains side by side, one section of each per iteration: three
// independent dependency chains in flight instead of one. The running values
// stay in registers (locals, not memory the stores could alias), and each
// chain's arithmetic is exactly that of Chain::step: section() in turn. T is
// one sample per chain (double), or two consecutive samples per chain as the
// lanes of a Pair, whose rows must then differ and sit side by side.
template <class T>
[[gnu::always_inline]] inline void runThreeLanes(Chain& c0, Chain& c1, Chain& c2, T& v0, T& v1, T& v2)
{
    T x0 = v0, x1 = v1, x2 = v2;
    const T a0 = splat<T>(c0.a), a1 = splat<T>(c1.a), a2 = splat<T>(c2.a);
    double* m0 = c0.mem.data() + c0.pos;
    double* m1 = c1.mem.data() + c1.pos;
    double* m2 = c2.mem.data() + c2.pos;
    const size_t n0 = static_cast<size_t>(c0.stretch);
    const size_t n1 = static_cast<size_t>(c1.stretch);
    const size_t n2 = static_cast<size_t>(c2.stretch);
    for (int32_t j = c0.count; j > 0; --j, m0 += 2 * n0, m1 += 2 * n1, m2 += 2 * n2) {
        // The three outputs before any store: the stores cannot then delay
        // the other chains' loads.
        const T y0 = sectionOutput(a0, m0, n0, x0);
        const T y1 = sectionOutput(a1, m1, n1, x1);
        const T y2 = sectionOutput(a2, m2, n2, x2);
        sectionKeep(m0, n0, x0, y0);
        sectionKeep(m1, n1, x1, y1);
        sectionKeep(m2, n2, x2, y2);
        x0 = y0;
        x1 = y1;
        x2 = y2;
    }
    constexpr int rows = sizeof(T) / sizeof(double);
    for (int k = 0; k < rows; ++k) {
        c0.advance();
        c1.advance();
        c2.advance();
    }
    v0 = x0;
    v1 = x1;
    v2 = x2;
}

// One sample through each of three chains.
void runThree(Chain& c0, Chain& c1, Chain& c2, double& v0, double& v1, double& v2)
{
    if (c0.count != c1.count || c0.count != c2.count) {
        v0 = c0.step(v0);
        v1 = c1.step(v1);
        v2 = c2.step(v2);
        return;
    }
    runThreeLanes(c0, c1, c2, v0, v1, v2);
}

// Whether a chain's next two steps use two different rows that sit side by
// side in memory (rows pos and pos + 1, no wrap in between).
inline bool pairFits(const Chain& c) { return c.stretch >= 2 && c.pos + 1 < c.stretch; }

// Runs two consecutive samples through each of three chains: u[i] enters
// at the chain's current row, then v[i] at the next one.
//
// When the two rows differ and are adjacent, the two samples of a chain are
// independent at every section (each reads and writes only its own row), so
// they run as the two lanes of one vector: per lane the arithmetic is exactly
// Chain::step's. Otherwise (a stretch of 1, where both samples share one row,
// or the second row wrapping to the first), they run one after the other,
// section by section, the earlier sample first, so the later one reads what
// the earlier one just wrote to a shared row.
void runThreePairs(Chain& c0, Chain& c1, Chain& c2, double (&u)[3], double (&v)[3])
{
    if (c0.count != c1.count || c0.count != c2.count) {
        Chain* c[3] = {&c0, &c1, &c2};
        for (int i = 0; i < 3; ++i) {
            u[i] = c[i]->step(u[i]);
            v[i] = c[i]->step(v[i]);
        }
        return;
    }
    if (pairFits(c0) && pairFits(c1) && pairFits(c2)) {
        Pair x0 = {u[0], v[0]}, x1 = {u[1], v[1]}, x2 = {u[2], v[2]};
        runThreeLanes(c0, c1, c2, x0, x1, x2);
        u[0] = x0[0], u[1] = x1[0], u[2] = x2[0];
        v[0] = x0[1], v[1] = x1[1], v[2] = x2[1];
        return;
    }

    const int32_t n = c0.count;
    const size_t n0 = static_cast<size_t>(c0.stretch);
    const size_t n1 = static_cast<size_t>(c1.stretch);
    const size_t n2 = static_cast<size_t>(c2.stretch);
    double u0 = u[0], u1 = u[1], u2 = u[2];
    double v0 = v[0], v1 = v[1], v2 = v[2];
    const double a0 = c0.a, a1 = c1.a, a2 = c2.a;
    double* p0 = c0.mem.data() + c0.pos;
    double* p1 = c1.mem.data() + c1.pos;
    double* p2 = c2.mem.data() + c2.pos;
    c0.advance();
    c1.advance();
    c2.advance();
    double* q0 = c0.mem.data() + c0.pos;
    double* q1 = c1.mem.data() + c1.pos;
    double* q2 = c2.mem.data() + c2.pos;
    c0.advance();
    c1.advance();
    c2.advance();
    for (int32_t j = 0; j < n; ++j) {
        u0 = section(a0, p0, n0, u0);
        v0 = section(a0, q0, n0, v0);
        u1 = section(a1, p1, n1, u1);
        v1 = section(a1, q1, n1, v1);
        u2 = section(a2, p2, n2, u2);
        v2 = section(a2, q2, n2, v2);
        p0 += 2 * n0, q0 += 2 * n0;
        p1 += 2 * n1, q1 += 2 * n1;
        p2 += 2 * n2, q2 += 2 * n2;
    }
    u[0] = u0, u[1] = u1, u[2] = u2;
    v[0] = v0, v[1] = v1, v[2] = v2;
}

}  // namespace

namespace {

// Magnitude of the one-pole low-pass of pole p at w radians per sample.
double lowPassGain(double p, double w) { return (1.0 - p) / std::abs(1.0 - std::polar(p, -w)); }

// Magnitude of the one-pole high-pass of pole p at w radians per sample.
double highPassGain(double p, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return p * std::abs((1.0 - z1) / (1.0 - p * z1));
}

// Each allpass's unit delay stretched so the chain's dispersion sits below
// the transition frequency.
int32_t stretchFor(double sampleRate, const Params& p)
{
    return std::max(1, static_cast<int32_t>(std::round(sampleRate / (2.0 * p.fc))));
}

// The low loop's delay: the chain's group delay at 0 Hz is taken off the
// loop delay, so a trip takes td at low frequencies.
int32_t lowLoopLength(double sampleRate, const Params& p, int index, int32_t stretch)
{
    return static_cast<int32_t>(std::max(
        8.0, std::round(sampleRate * p.td[index] - stretch * p.nLf * (1.0 - p.aLf) / (1.0 + p.aLf))));
}

// Share of the middle band's loss per trip that the feedback high-pass may
// add at the bottom of the middle band.
constexpr double LOW_EDGE_SHARE = 0.05;
// The most gain the lossy low loop may have at any frequency.
constexpr double LOOP_GAIN_LIMIT = 0.99999;

}  // namespace

void Chain::setup(int32_t sections, int32_t rows, double coefficient)
{
    count = sections;
    stretch = rows;
    a = coefficient;
    mem.assign(static_cast<size_t>(rows) * 2 * sections, 0.0);
    pos = 0;
}

void Chain::clear()
{
    std::fill(mem.begin(), mem.end(), 0.0);
    pos = 0;
}

void Spring::setup(double sampleRate, const Params& p, int index)
{
    const double td = p.td[index];
    const double R = sampleRate;

    // Each allpass's unit delay stretched so the chain's dispersion sits
    // below the transition frequency.
    const int32_t K = stretchFor(R, p);
    lf.setup(std::max(0, p.nLf), K, p.aLf);
    const int32_t nHf = static_cast<int32_t>(std::max(0.0, std::trunc(p.nHf)));
    hf.setup(nHf, 1, p.aHf);

    // The chains' group delay at 0 Hz is taken off the loop delay, so a trip
    // round either loop takes td at low frequencies.
    lfLen = lowLoopLength(R, p, index, K);
    hfLen = static_cast<int32_t>(
        std::max(8.0, std::round(R * td - (1.0 - p.aHf) * p.nHf / (1.0 + p.aHf))));
    lfBuf.assign(lfLen, 0.0);
    hfBuf.assign(hfLen, 0.0);
    lfPos = hfPos = 0;
    deferred = false;

    gLf = std::pow(10.0, -3.0 * td / p.t60Lf);
    gHf = std::pow(10.0, -3.0 * td / p.t60Hf);
    gOut = p.gOutHf;

    fbLpP = pole(p.fbLpHz, R);
    fbLpB = 1.0 - fbLpP;
    inLpP = pole(p.fc, R);
    inLpB = 1.0 - inLpP;
    fbHpP = pole(p.fbHpHz, R);
    inHpP = pole(p.inHpHz, R);
    hfHpP = pole(p.fc, R);
    holdHpP = pole(HOLD_FB_HP_HZ, R);
    holdBlendStep = 1.0 / (HOLD_BLEND_SEC * R);
}

double Spring::step(double x)
{
    settle(*this);
    const Pending p = before(*this, x);
    lfBuf[p.lfSlot] = lf.step(p.mLf);
    hfBuf[p.hfSlot] = hf.step(p.mHf);
    return output(*this, p);
}

void stepThree(Spring* s, double x, double out[3])
{
    const Pending p[3] = {before(s[0], x), before(s[1], x), before(s[2], x)};
    for (int i = 0; i < 3; ++i) out[i] = output(s[i], p[i]);

    if (!(s[0].deferred && s[1].deferred && s[2].deferred)) {
        // Leave this sample's chains for the next call. A spring stepped on
        // its own in between has settled already; one that has not is
        // settled here, in order.
        for (int i = 0; i < 3; ++i) {
            settle(s[i]);
            s[i].deferred = true;
            s[i].deferredLf = p[i].mLf;
            s[i].deferredHf = p[i].mHf;
            s[i].deferredLfSlot = p[i].lfSlot;
            s[i].deferredHfSlot = p[i].hfSlot;
        }
        return;
    }

    double lfU[3] = {s[0].deferredLf, s[1].deferredLf, s[2].deferredLf};
    double lfV[3] = {p[0].mLf, p[1].mLf, p[2].mLf};
    runThreePairs(s[0].lf, s[1].lf, s[2].lf, lfU, lfV);
    // The rattle chains are short; the earlier sample's run first.
    double hfU[3] = {s[0].deferredHf, s[1].deferredHf, s[2].deferredHf};
    double hfV[3] = {p[0].mHf, p[1].mHf, p[2].mHf};
    runThree(s[0].hf, s[1].hf, s[2].hf, hfU[0], hfU[1], hfU[2]);
    runThree(s[0].hf, s[1].hf, s[2].hf, hfV[0], hfV[1], hfV[2]);
    for (int i = 0; i < 3; ++i) {
        s[i].lfBuf[s[i].deferredLfSlot] = lfU[i];
        s[i].lfBuf[p[i].lfSlot] = lfV[i];
        s[i].hfBuf[s[i].deferredHfSlot] = hfU[i];
        s[i].hfBuf[p[i].hfSlot] = hfV[i];
        s[i].deferred = false;
    }
}

void Spring::clear()
{
    lf.clear();
    hf.clear();
    std::fill(lfBuf.begin(), lfBuf.end(), 0.0);
    std::fill(hfBuf.begin(), hfBuf.end(), 0.0);
    lfPos = hfPos = 0;
    deferred = false;
    fbLpS = inLpS = 0.0;
    fbHpX = fbHpY = 0.0;
    holdHpX = holdHpY = 0.0;
    // Nothing is left to glide over.
    holdBlend = holdBlendTarget;
    inHpX = inHpY = 0.0;
    hfHpX = hfHpY = 0.0;
}

LowLoop lowLoopOf(const Spring& sp)
{
    LowLoop l;
    l.len = sp.lfLen;
    l.stretch = sp.lf.stretch;
    l.count = sp.lf.count;
    l.a = sp.lf.a;
    l.gain = sp.gLf;
    l.lpPole = sp.fbLpP;
    l.hpPole = sp.fbHpP;
    return l;
}

LowLoop lowLoopOf(const Params& p, int index, double sampleRate)
{
    // The sizes setup() gives spring `index`.
    LowLoop l;
    l.stretch = stretchFor(sampleRate, p);
    l.count = std::max(0, p.nLf);
    l.a = p.aLf;
    l.len = lowLoopLength(sampleRate, p, index, l.stretch);
    return l;
}

double tripSec(const LowLoop& l, double hz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    const double a = l.a, n = l.stretch;
    // Each stretched section delays (1 - a^2) / (1 + 2 a cos(N w) + a^2)
    // of its N samples.
    const double chain = l.count * n * (1.0 - a * a) / (1.0 + 2.0 * a * std::cos(n * w) + a * a);
    return (l.len + chain) / sampleRate;
}

double ringSec(const LowLoop& l, double hz, double sampleRate)
{
    const double f = std::min(hz, 0.49 * sampleRate);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double g = l.gain * lowPassGain(l.lpPole, w) * highPassGain(l.hpPole, w);
    if (!(g > 0.0 && g < 1.0)) return INFINITY;
    return -3.0 * tripSec(l, f, sampleRate) / std::log10(g);
}

void voice(LowLoop& l, double t60Sec, double hiRatio, double fbHpHz, double sampleRate)
{
    const double R = sampleRate;
    const double midHz = std::min(qrv::MID_REF_HZ, 0.45 * R);
    const double wMid = 2.0 * std::numbers::pi * midHz / R;
    // What a trip round the loop takes at the middle band's reference
    // frequency: the delay line plus the chain's group delay there, which
    // the dispersion makes longer than at 0 Hz.
    const double midLossDb = 60.0 * tripSec(l, midHz, R) / t60Sec;
    // A darker high band darkens what the loop feeds back, but the low-pass
    // never takes more from the middle band than the high-pass below it may.
    const double edgeRatio = std::pow(10.0, LOW_EDGE_SHARE * midLossDb / 10.0) - 1.0;
    const double lawHz = 6000.0 * std::pow(hiRatio / 0.28, 0.6);
    const double midEdgeHz = 2.0 * midHz / std::sqrt(edgeRatio);
    l.lpPole = pole(std::min(std::max(lawHz, midEdgeHz), 0.45 * R), R);
    // The high-pass keeps offsets out of the loop; at long decays its corner
    // comes down so that the bottom of the middle band loses at most a small
    // share more per trip than the middle.
    const double lowEdgeHz = std::min(qrv::XLOW[qrv::SPRING], 0.45 * R);
    l.hpPole = pole(std::min(fbHpHz, lowEdgeHz * std::sqrt(edgeRatio)), R);
    // The loop gain makes up for what both filters take at the reference
    // frequency, so the middle band falls 60 dB in t60Sec.
    const double filters = lowPassGain(l.lpPole, wMid) * highPassGain(l.hpPole, wMid);
    l.gain = std::min({std::pow(10.0, -midLossDb / 20.0) / filters,
                       std::pow(10.0, -midLossDb / (20.0 * qrv::MAKE_UP_MOST)), LOOP_GAIN_LIMIT});
}

void revoice(Spring& sp, double tdSec, double t60Sec, double hiRatio, double rattleDecaySec,
             double rattleLevel, double fbHpHz, double sampleRate, bool hold)
{
    sp.gOut = rattleLevel;
    if (hold) {
        // Nearly lossless loops. The feedback filters would take the held
        // tail down a little on every trip, so the low-pass opens fully (an
        // identity) and the loop glides over to the high-pass below the
        // audible band.
        sp.gLf = sp.gHf = 0.9995;
        sp.fbLpP = 0.0;
        sp.holdBlendTarget = 1.0;
    } else {
        LowLoop l = lowLoopOf(sp);
        voice(l, t60Sec, hiRatio, fbHpHz, sampleRate);
        sp.gLf = l.gain;
        sp.fbLpP = l.lpPole;
        sp.fbHpP = l.hpPole;
        sp.gHf = loopGain(tdSec, rattleDecaySec);
        sp.holdBlendTarget = 0.0;
    }
    sp.fbLpB = 1.0 - sp.fbLpP;
}

double ringSec(const Params& p, const qrv::Setting& s, double sampleRate, double hz)
{
    if (s.hold) return INFINITY;
    const double t60 = qrv::t60MidSec(qrv::SPRING, s);
    const double hiRatio = qrv::hiRatioMode(qrv::SPRING, s);
    double longest = 0.0;
    for (int i = 0; i < 3; ++i) {
        LowLoop l = lowLoopOf(p, i, sampleRate);
        voice(l, t60, hiRatio, p.fbHpHz, sampleRate);
        longest = std::max(longest, ringSec(l, hz, sampleRate));
    }
    return longest;
}

double revoice(std::span<Spring> springs, const Params& p, const qrv::Setting& s, double sampleRate)
{
    const double t60 = qrv::t60MidSec(qrv::SPRING, s);
    const double hiRatio = qrv::hiRatioMode(qrv::SPRING, s);
    const double rattleSec = qrv::rattleDecaySec(s);
    const double rattleGain = qrv::rattleLevel(s);
    const size_t n = std::min<size_t>(springs.size(), 3);
    for (size_t i = 0; i < n; ++i)
        revoice(springs[i], p.td[i], t60, hiRatio, rattleSec, rattleGain, p.fbHpHz, sampleRate,
                s.hold);
    if (!s.hold) return outputScale(springs);
    // Hold mutes the input, so there is nothing new for the scale to
    // normalise: it stays what the decay time sets, and the tail keeps its
    // level when Hold engages and when it is released.
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        LowLoop l = lowLoopOf(springs[i]);
        voice(l, t60, hiRatio, p.fbHpHz, sampleRate);
        sum += rmsGain(l.gain);
    }
    return sum > 0.0 ? 1.0 / sum : 0.0;
}

double outputScale(std::span<const Spring> springs)
{
    double sum = 0.0;
    for (const Spring& sp : springs) sum += rmsGain(sp.gLf);
    return sum > 0.0 ? 1.0 / sum : 0.0;  // no springs: nothing to scale
}

}  // namespace springrev
