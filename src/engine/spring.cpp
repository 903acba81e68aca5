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

[[gnu::always_inline]] inline Pending before(Spring& s, double x)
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

// The queued runs of the low chains, for any x86-64 processor and for AVX2
// (see spring_rows.inc).
namespace sse2 {
#include "spring_rows.inc"
}  // namespace sse2

#include "avx2_begin.inc"
namespace avx2 {
#include "spring_rows.inc"
}  // namespace avx2
#include "avx2_end.inc"

bool hasAvx2()
{
    __builtin_cpu_init();  // also when called before the library's own constructors ran
    return __builtin_cpu_supports("avx2");
}

// Copies n queued outputs into a loop delay of len slots from slot first on,
// round the end to the start.
inline void fillRing(double* buf, int32_t len, int32_t first, const double* v, int32_t n)
{
    const int32_t tail = std::min(n, len - first);
    for (int32_t k = 0; k < tail; ++k) buf[first + k] = v[k];
    for (int32_t k = tail; k < n; ++k) buf[k - tail] = v[k];
}

// Stores the queued samples' chain outputs in the loop delays and empties
// the queue.
void fillSlots(Spring& s)
{
    fillRing(s.lfBuf.data(), s.lfLen, s.queueLfSlot, s.queueLf, s.queued);
    fillRing(s.hfBuf.data(), s.hfLen, s.queueHfSlot, s.queueHf, s.queued);
    s.queued = 0;
}

// Runs one spring's queued chain work now.
void settle(Spring& s)
{
    if (s.queued == 0) return;
    if (s.lf.wide)
        avx2::runRows1(s.lf, s.queueLf, s.queued);
    else
        sse2::runRows1(s.lf, s.queueLf, s.queued);
    for (int32_t k = 0; k < s.queued; ++k) s.queueHf[k] = s.hf.step(s.queueHf[k]);
    fillSlots(s);
}

// Whether a spring's queue is to run now: one more sample would take the
// low chain round to the first slot of its rings, overfill the queue, or
// come too late for a loop delay slot.
inline bool due(const Spring& s)
{
    return s.lf.slot + s.queued == s.lf.ring || s.queued == Spring::QUEUE ||
           s.queued == s.lfLen || s.queued == s.hfLen;
}

// Whether three chains run through runSingles3: a stretch of one, one count,
// at most 16 sections.
inline bool singlesFit(const Chain& c0, const Chain& c1, const Chain& c2)
{
    return c0.stretch == 1 && c1.stretch == 1 && c2.stretch == 1 && c0.count == c1.count &&
           c0.count == c2.count && c0.count <= 16;
}

// Whether three springs' queues can run side by side: chains of one build
// on the same slot, as many samples queued.
inline bool inStep(const Spring* s)
{
    for (int i = 1; i < 3; ++i) {
        const Chain &a = s[0].lf, &b = s[i].lf;
        if (a.count != b.count || a.stretch != b.stretch || a.slot != b.slot ||
            s[0].queued != s[i].queued)
            return false;
    }
    return true;
}

// Runs the queued chain work of three springs that are in step, side by side.
void settleThree(Spring* s)
{
    const int32_t rows = s[0].queued;
    if (s[0].lf.wide)
        avx2::runRows3(s[0].lf, s[1].lf, s[2].lf, s[0].queueLf, s[1].queueLf, s[2].queueLf, rows);
    else
        sse2::runRows3(s[0].lf, s[1].lf, s[2].lf, s[0].queueLf, s[1].queueLf, s[2].queueLf, rows);
    // The rattle chains have a stretch of one: each sample in turn.
    if (singlesFit(s[0].hf, s[1].hf, s[2].hf)) {
        if (s[0].lf.wide)
            avx2::runSingles3(s[0].hf, s[1].hf, s[2].hf, s[0].queueHf, s[1].queueHf, s[2].queueHf, rows);
        else
            sse2::runSingles3(s[0].hf, s[1].hf, s[2].hf, s[0].queueHf, s[1].queueHf, s[2].queueHf, rows);
    } else {
        for (int i = 0; i < 3; ++i)
            for (int32_t k = 0; k < rows; ++k) s[i].queueHf[k] = s[i].hf.step(s[i].queueHf[k]);
    }
    for (int i = 0; i < 3; ++i) fillSlots(s[i]);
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
    wide = hasAvx2();
    count = sections;
    stretch = rows;
    a = coefficient;
    ring = rows >= LANES ? (rows + LANES - 1) / LANES * LANES : rows;
    span = ring > rows ? ring + LANES : ring;
    mem.assign(static_cast<size_t>(span) * (sections + 1), 0.0);
    pos = slot = 0;
}

void Chain::clear()
{
    std::fill(mem.begin(), mem.end(), 0.0);
    pos = slot = 0;
}

void Spring::design(double sampleRate, const Params& p, int index)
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
    queued = 0;

    gLf = qrv::loopGain(td, p.t60Lf);
    gHf = qrv::loopGain(td, p.t60Hf);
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
    for (int i = 0; i < 3; ++i) {
        Spring& sp = s[i];
        const Pending p = before(sp, x);
        out[i] = output(sp, p);
        if (sp.queued == 0) {
            sp.queueLfSlot = p.lfSlot;
            sp.queueHfSlot = p.hfSlot;
        }
        sp.queueLf[sp.queued] = p.mLf;
        sp.queueHf[sp.queued] = p.mHf;
        ++sp.queued;
    }
    if (!(due(s[0]) || due(s[1]) || due(s[2]))) return;
    if (inStep(s)) {
        settleThree(s);
        return;
    }
    // Springs of other builds, or put out of step by single steps: each
    // runs its own queue when it is due.
    for (int i = 0; i < 3; ++i)
        if (due(s[i])) settle(s[i]);
}

void Spring::clear()
{
    lf.clear();
    hf.clear();
    std::fill(lfBuf.begin(), lfBuf.end(), 0.0);
    std::fill(hfBuf.begin(), hfBuf.end(), 0.0);
    lfPos = hfPos = 0;
    queued = 0;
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
    // The sizes design() gives spring `index`.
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
        sp.gHf = qrv::loopGain(tdSec, rattleDecaySec);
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
