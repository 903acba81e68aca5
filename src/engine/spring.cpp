#include "spring.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "lanes.h"

namespace springrev {

namespace {

using qrv::highPassGain;
using qrv::lowPassGain;
using qrv::onePole;

// RMS gain of a loop recirculating with gain g.
double rmsGain(double g) { return 1.0 / std::sqrt(1.0 - g * g); }

// Corner of the low loop's feedback high-pass while held: low enough that
// it takes no audible band down trip after trip, yet it still has its zero
// at 0 Hz, so no offset can build up in the nearly lossless loop.
constexpr double HOLD_FB_HP_HZ = 2.0;
// How long the loop takes to glide between its two feedback high-passes when
// Hold changes: the engine's Hold ramp time.
constexpr double HOLD_BLEND_SEC = 0.02;

// The low loop's feedback high-pass: the design one, the held one, or a
// blend on the way between them. Both filters always take the signal.
inline double feedbackHighPass(Spring& s, double x)
{
    const double free = s.fbHp.highPass(s.fbHpS, x);
    const double held = s.holdHp.highPass(s.holdHpS, x);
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

// Copies n queued outputs, `stride` doubles apart from v on, into a loop
// delay of len slots from slot first on, round the end to the start.
inline void fillRing(double* buf, int32_t len, int32_t first, const double* v, size_t stride,
                     int32_t n)
{
    const int32_t tail = std::min(n, len - first);
    for (int32_t k = 0; k < tail; ++k) buf[first + k] = v[k * stride];
    for (int32_t k = tail; k < n; ++k) buf[k - tail] = v[k * stride];
}

// Whether three chains run through runSingles3: a stretch of one, one count,
// at most 16 sections.
inline bool singlesFit(const Chain& c0, const Chain& c1, const Chain& c2)
{
    return c0.stretch == 1 && c1.stretch == 1 && c2.stretch == 1 && c0.count == c1.count &&
           c0.count == c2.count && c0.count <= 16;
}

// How many samples an empty queue of the bank takes before it runs: the
// low chains' rings from their current slot to the end (the queued
// samples take consecutive slots and run as vector lanes, which must not
// wrap), the queue's room, and the shortest loop delay (a slot is read
// again that many steps after it is written).
int32_t queueLength(const Bank& b)
{
    const Chain& c = b.tank[0].lf;
    int32_t n = std::min(c.ring - c.slot, Bank::QUEUE);
    for (const Spring& s : b.tank) n = std::min({n, s.lfLen, s.hfLen});
    return n;
}

// Brings the bank's tanks' loop delay positions up to date with the steps
// taken since they last were.
void catchUp(Bank& b)
{
    int32_t limit = INT32_MAX;
    for (Spring& s : b.tank) {
        if ((s.lfPos += b.moved) >= s.lfLen) s.lfPos -= s.lfLen;
        if ((s.hfPos += b.moved) >= s.hfLen) s.hfPos -= s.hfLen;
        limit = std::min({limit, s.lfLen - s.lfPos, s.hfLen - s.hfPos});
    }
    for (int i = 0; i < Bank::TANKS; ++i) {
        b.lfAt[i] = b.tank[i].lfBuf.data() + b.tank[i].lfPos;
        b.hfAt[i] = b.tank[i].hfBuf.data() + b.tank[i].hfPos;
    }
    b.moved = 0;
    b.moveLimit = limit;
}

// The queued runs of the bank's chains and the bank's per-sample code, for
// any x86-64 processor and for AVX2 (see spring_rows.inc and
// spring_bank.inc).
#define QRV_KERNEL "spring_bank.inc"
#include "per_isa.inc"

bool hasAvx2()
{
    __builtin_cpu_init();  // also when called before the library's own constructors ran
    return __builtin_cpu_supports("avx2");
}

}  // namespace

namespace {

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
    ring = rows >= LANES ? (std::max(rows, SHORTEST_RING) + LANES - 1) / LANES * LANES : rows;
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

    gLf = qrv::loopGain(td, p.t60Lf);
    gHf = qrv::loopGain(td, p.t60Hf);
    gOut = p.gOutHf;

    fbLp.designHz(p.fbLpHz, R);
    inLp.designHz(p.fc, R);
    fbHp.designHz(p.fbHpHz, R);
    inHp.designHz(p.inHpHz, R);
    hfHp.designHz(p.fc, R);
    holdHp.designHz(HOLD_FB_HP_HZ, R);
    holdBlendStep = 1.0 / (HOLD_BLEND_SEC * R);
}

double Spring::step(double x)
{
    // The input high-pass keeps DC and rumble out of both loops.
    const double h = inHp.highPass(inHpS, x);

    const double dl = lfBuf[lfPos];
    inLp.lowPass(inLpS, h);
    fbLp.lowPass(fbLpS, dl);
    const double f = feedbackHighPass(*this, fbLpS.s);
    lfBuf[lfPos] = lf.step(inLpS.s + gLf * f);
    if (++lfPos == lfLen) lfPos = 0;

    const double k = hfHp.highPass(hfHpS, h);
    const double dh = hfBuf[hfPos];
    hfBuf[hfPos] = hf.step(k + gHf * dh);
    if (++hfPos == hfLen) hfPos = 0;

    // The low loop is heard unfiltered; its filters shape only the feedback.
    return dl + gOut * dh;
}

void Spring::clear()
{
    lf.clear();
    hf.clear();
    std::fill(lfBuf.begin(), lfBuf.end(), 0.0);
    std::fill(hfBuf.begin(), hfBuf.end(), 0.0);
    lfPos = hfPos = 0;
    for (qrv::LowPassState* st : {&fbLpS, &inLpS}) st->clear();
    for (qrv::HighPassState* st : {&fbHpS, &holdHpS, &inHpS, &hfHpS}) st->clear();
    // Nothing is left to glide over.
    holdBlend = holdBlendTarget;
}

namespace {

// The lanes' running coefficients from the tanks' voiced ones: those the
// voicing writes (the feedback high-pass's pole only where it was voiced).
void takeVoicing(Bank& b, bool highPass)
{
    for (int i = 0; i < Bank::TANKS; ++i) {
        const Spring& s = b.tank[i];
        b.gLf[i] = s.gLf;
        b.gHf[i] = s.gHf;
        b.gOut[i] = s.gOut;
        b.fbLpP[i] = s.fbLp.p;
        b.fbLpB[i] = s.fbLp.b;
        if (highPass) b.fbHpP[i] = s.fbHp.p;
    }
    b.holdBlendTarget = b.tank[0].holdBlendTarget;
    b.held = b.holdBlendTarget != 0.0;
}

}  // namespace

void Bank::setup(double rate, const Params& values)
{
    sampleRate = rate;
    params = values;
    wide = hasAvx2();
    for (int i = 0; i < TANKS; ++i) {
        tank[i] = Spring{};
        tank[i].design(rate, params, i);
    }
    // The tanks differ only in their loop delays: their input filters are
    // one design.
    inHp = tank[0].inHp;
    inLp = tank[0].inLp;
    hfHp = tank[0].hfHp;
    holdBlendStep = tank[0].holdBlendStep;
    for (int i = 0; i < TANKS; ++i) holdHpP[i] = tank[i].holdHp.p;
    takeVoicing(*this, true);
    clear();
}

void Bank::design(const qrv::Setting& s)
{
    scale = revoice(std::span<Spring>(tank), params, s, sampleRate);
    takeVoicing(*this, !s.hold);
}

void Bank::step(double x, double out[TANKS])
{
    if (wide)
        avx2::stepBank(*this, x, out);
    else
        sse2::stepBank(*this, x, out);
}

void Bank::step4(const double x[4], double out[4][TANKS])
{
    if (wide)
        avx2::step4Bank(*this, x, out);
    else
        sse2::step4Bank(*this, x, out);
}

void Bank::clear()
{
    for (Spring& s : tank) s.clear();
    inHpS.clear();
    inLpS.clear();
    hfHpS.clear();
    for (double* lanes : {fbLpS, fbHpX, fbHpY, holdHpY}) std::fill_n(lanes, LANES, 0.0);
    // Nothing is left to glide over.
    holdBlend = holdBlendTarget;
    blending = holdBlend != 0.0;
    moved = 0;
    catchUp(*this);
    queued = 0;
    runAt = queueLength(*this);
}

LowLoop lowLoopOf(const Spring& sp)
{
    LowLoop l;
    l.len = sp.lfLen;
    l.stretch = sp.lf.stretch;
    l.count = sp.lf.count;
    l.a = sp.lf.a;
    l.gain = sp.gLf;
    l.lpPole = sp.fbLp.p;
    l.hpPole = sp.fbHp.p;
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
    l.lpPole = onePole(std::min(std::max(lawHz, midEdgeHz), 0.45 * R), R);
    // The high-pass keeps offsets out of the loop; at long decays its corner
    // comes down so that the bottom of the middle band loses at most a small
    // share more per trip than the middle.
    const double lowEdgeHz = std::min(qrv::XLOW[qrv::SPRING], 0.45 * R);
    l.hpPole = onePole(std::min(fbHpHz, lowEdgeHz * std::sqrt(edgeRatio)), R);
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
        sp.fbLp.design(0.0);
        sp.holdBlendTarget = 1.0;
    } else {
        LowLoop l = lowLoopOf(sp);
        voice(l, t60Sec, hiRatio, fbHpHz, sampleRate);
        sp.gLf = l.gain;
        sp.fbLp.design(l.lpPole);
        sp.fbHp.design(l.hpPole);
        sp.gHf = qrv::loopGain(tdSec, rattleDecaySec);
        sp.holdBlendTarget = 0.0;
    }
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
