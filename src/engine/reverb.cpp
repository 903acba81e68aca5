#include "reverb.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "lanes.h"
#include "param_ids.h"

namespace qrv {

namespace {

// Input diffusers' coefficients: Hall, Modulated and Sparkle's four, and
// Room's (all four alike).
constexpr double DIFF_A_G[4] = {0.75, 0.75, 0.625, 0.625};
constexpr double DIFF_B_G = 0.7;

// The setting's seven knobs, in the order the control tick glides them: the
// parameter table's knob fields, in id order.
constexpr auto KNOBS = knobFields();

}  // namespace

// ---------------------------------------------------------------------------
// Setup and clearing

DiffuserChain& Reverb::diffusers(int m)
{
    switch (m) {
    case ROOM: return diffB;
    case MODULATED: return diffM;
    case SPARKLE: return diffS;
    default: return diffA;
    }
}

Fdn& Reverb::network(int m)
{
    switch (m) {
    case ROOM: return room;
    case MODULATED: return modulated;
    case SPARKLE: return sparkle;
    default: return hall;
    }
}

void Reverb::setup(double R)
{
    started = false;  // until reset() below, should an allocation fail on the way
    sampleRate = R;
    __builtin_cpu_init();  // also when called before the library's own constructors ran
    useAvx2 = __builtin_cpu_supports("avx2");
    // A 40 ms glide time constant at one tick per control period, a 1/24 s
    // pre-delay glide per sample.
    rates.glide = 1.0 - std::exp(-double{CONTROL_PERIOD} / (0.04 * R));
    rates.preGlide = 1.0 - std::exp(-24.0 / R);
    rates.riseStep = 1.0 / (0.01 * R);
    rates.rampStep = 1.0 / (0.02 * R);

    for (int m : {HALL, ROOM, MODULATED, SPARKLE}) network(m).setup(m, R);
    plate.init(R);
    springs.setup(R);
    shimmer.setup(R);

    const double dA[4] = {4.77, 3.59, 12.73, 9.31};
    const double dB[4] = {1.9, 2.9, 4.3, 6.1};
    for (int k = 0; k < 4; ++k) {
        const auto lenA = static_cast<uint32_t>(std::max(2, roundInt(dA[k] * 0.001 * R)));
        const auto lenB = static_cast<uint32_t>(std::max(2, roundInt(dB[k] * 0.001 * R)));
        diffA.ap[k].setup(lenA, lenA + 4.0);
        diffA.ap[k].design(DIFF_A_G[k]);
        diffB.ap[k].setup(lenB, lenB + 4.0);
        diffB.ap[k].design(DIFF_B_G);
    }
    // Modulated and Sparkle diffuse like Hall, each on its own lines so that
    // two of them can sound at once through a crossfade.
    diffM = diffS = diffA;
    // The sweep depth glides with a time constant of 1/24 s at any rate.
    for (int m : {HALL, ROOM, MODULATED, SPARKLE}) network(m).depthGlide = 1.0 - std::exp(-24.0 / R);

    // 0.4 s covers the longest pre-delay (Plate, 0.25 s) and the longest
    // pre-delay plus reflection tap (Room, 0.165 s).
    pre.init(0.4 * R);
    early.setup(R);

    for (int m : {HALL, ROOM, MODULATED, SPARKLE}) {
        const Fdn& N = network(m);
        groupsFit[m] =
            std::all_of(N.len, N.len + FDN_LINES, [](double L) { return L >= GROUP + 1; }) &&
            diffusers(m).fitsGroups();
    }
    groupsFit[PLATE] = true;  // the plate's four-frame step takes any lengths

    reset();
}

void Reverb::clearMode(int m)
{
    switch (m) {
    case PLATE: plate.clear(); break;
    case SPRING: springs.clear(); break;
    default:
        network(m).clear();
        diffusers(m).clear();
        if (m == SPARKLE) shimmer.clear();
        break;
    }
}

void Reverb::clearAll()
{
    for (int m = 0; m < NUM_MODES; ++m) clearMode(m);
    pre.clear();
    tone.clear();
    early.clear();
}

void Reverb::reset()
{
    clearAll();
    park();
    parkedMode = -1;
}

void Reverb::park()
{
    if (started) parkedMode = activeMode;
    started = false;
    inGain = 1;
    ctl.clear();
}

// ---------------------------------------------------------------------------
// Coefficients

void Reverb::designMode(int m, const Setting& s, bool snap, double& cal, double& er)
{
    const double R = sampleRate;
    const double T = t60MidSec(m, s);

    if (m == PLATE)
        plate.set(T, lowRatio(s.low), hiRatioMode(m, s), plateBright(s), R, s.hold);
    else if (m == SPRING)
        springs.design(s);
    else
        network(m).design(m, s, R, snap);
    if (m == SPARKLE) shimmer.design(m, s);
    er = earlyLevel(m, s);
    if (m != PLATE && m != SPRING) {
        // The input diffusers ring on by themselves; at short decays they may
        // not outlast the decay they feed.
        DiffuserChain& diff = diffusers(m);
        for (int k = 0; k < 4; ++k) {
            const double g0 = m == ROOM ? DIFF_B_G : DIFF_A_G[k];
            diff.ap[k].design(ringLimited(g0, diff.ap[k].len / R, RING_SHARE_BEFORE * T));
        }
    }

    // Longer decays carry more energy; the fourth root of the decay ratio
    // keeps the wet level even across each mode's range.
    cal = CAL[m] * std::pow(std::sqrt(T60LO[m] * T60HI[m]) / T, 0.25);
}

void Reverb::coef(const Setting& s, bool snap)
{
    designMode(activeMode, s, snap, wetCal, early.erLevel);
    if (ctl.xfMode >= 0) designMode(ctl.xfMode, s, false, ctl.xfWetCal, ctl.xfErLevel);
    tone.design(s, sampleRate);
    const MixGains g = mixGains(s);
    dry = g.dry;
    wet = g.wet;
    outGain = outputGain(s);
}

void CoefGlide::aim()
{
    bool moves = false;
    int32_t v = 0;
    for (int32_t k = 0; k < runs; ++k)
        for (int32_t i = 0; i < count[k]; ++i, ++v) {
            const double from = end[v], to = run[k][i];
            step[v] = (to - from) * (1.0 / STEPS);
            end[v] = to;
            run[k][i] = from;
            moves |= from != to;
        }
    left = moves ? STEPS : 0;
    if (!moves) runs = values = 0;
}

void CoefGlide::advance()
{
    const bool last = --left == 0;
    int32_t v = 0;
    for (int32_t k = 0; k < runs; ++k) {
        double* p = run[k];
        const int32_t n = count[k];
        if (last)
            for (int32_t i = 0; i < n; ++i) p[i] = end[v + i];
        else
            for (int32_t i = 0; i < n; ++i) p[i] += step[v + i];
        v += n;
    }
}

double firstEchoSec(int mode)
{
    switch (mode) {
    case PLATE: return 353.0 / PLATE_REF_RATE;  // the first tap of the first tank delay
    case SPRING: return springrev::Params{}.td[0];
    default: return FDN_MS[lawMode(mode)][0] * 0.001;
    }
}

// ---------------------------------------------------------------------------
// Sample processing

namespace {

// Pre-delay of a mode for the smoothed setting, samples. Once Thing 1 has
// arrived it is rounded to whole samples: a whole-sample delay reads stored
// samples as they are, and the reflections need one tap each. While Thing 1
// glides it is exact, so that the delay moves without a staircase.
double preDelaySamples(const Reverb& r, int mode, const Setting& s)
{
    const double d = preDelaySec(mode, s) * r.sampleRate;
    return s.thing1 == r.target.thing1 ? std::round(d) : d;
}

// Mode m's coefficients that glide per sample.
void addModeCoefficients(Reverb& r, int m)
{
    CoefGlide& g = r.ctl.glide;
    if (m == PLATE) {
        for (double* c : {&r.plate.damp, &r.plate.bw, &r.plate.decayGain}) g.add(c, 1);
        // The ring law moves the allpass coefficients with the decay.
        Plate& P = r.plate;
        for (auto* a : {&P.in1, &P.in2, &P.in3, &P.in4, &P.mod1, &P.mod2, &P.ap1, &P.ap2})
            g.add(&a->g, 1);
        for (Shelf* sh : {&r.plate.sh1, &r.plate.sh2})
            for (double* c : {&sh->b0, &sh->b1, &sh->a1}) g.add(c, 1);
    } else if (m == SPRING) {
        springrev::Bank& b = r.springs;
        for (double* c : {b.gLf, b.gHf, b.gOut, b.fbLpB, b.fbLpP, b.fbHpP})
            g.add(c, springrev::Bank::TANKS);
        g.add(&b.scale, 1);
    } else {
        Fdn& N = r.network(m);
        g.add(N.gain, FDN_LINES);
        for (ShelfBank* b : {&N.loShelf, &N.hiShelf})
            for (double* c : {b->b0, b->b1, b->a1}) g.add(c, FDN_LINES);
        g.add(&N.depthTarget, 1);
        for (int k = 0; k < 4; ++k) g.add(&r.diffusers(m).ap[k].g, 1);
        if (m == SPARKLE) g.add(&r.shimmer.sparkleLevel, 1);
    }
}

// New coefficients for the smoothed setting, reached by a glide over the
// coming control period.
void redesign(Reverb& r)
{
    CoefGlide& g = r.ctl.glide;
    g.begin();
    for (double* c : {&r.dry, &r.wet, &r.outGain, &r.wetCal}) g.add(c, 1);
    const int32_t eqAt = g.values;
    for (BiquadOf<lanes::V2>& st : r.tone.stage) g.add(reinterpret_cast<double*>(&st.b0), 10);
    g.add(&r.early.erLevel, 1);
    g.add(&r.preTarget, 1);
    addModeCoefficients(r, r.activeMode);
    if (r.ctl.xfMode >= 0) {
        g.add(&r.ctl.xfWetCal, 1);
        g.add(&r.ctl.xfErLevel, 1);
        g.add(&r.ctl.xfPreTarget, 1);
        addModeCoefficients(r, r.ctl.xfMode);
    }
    r.coef(r.cur, false);
    r.preTarget = preDelaySamples(r, r.activeMode, r.cur);
    if (r.ctl.xfMode >= 0) r.ctl.xfPreTarget = preDelaySamples(r, r.ctl.xfMode, r.cur);
    // A tick of a glide moves an equaliser coefficient by a few hundredths.
    // A far larger move comes from a tone value far outside the knob's range;
    // a straight line between such distant designs passes through resonant
    // sections, so the equaliser then takes its new coefficients at once.
    bool eqJumps = false;
    int32_t v = eqAt;
    for (const BiquadOf<lanes::V2>& st : r.tone.stage) {
        const double* c = reinterpret_cast<const double*>(&st.b0);
        for (int i = 0; i < 10; ++i) eqJumps |= !(std::fabs(c[i] - g.end[v++]) <= 0.5);
    }
    if (eqJumps) {
        v = eqAt;
        for (const BiquadOf<lanes::V2>& st : r.tone.stage) {
            const double* c = reinterpret_cast<const double*>(&st.b0);
            for (int i = 0; i < 10; ++i) g.end[v++] = c[i];
        }
    }
    g.aim();
}

// A Mode change: the running mode becomes the outgoing one, the new mode
// starts from silence with its coefficients and pre-delay in place.
void startCrossfade(Reverb& r)
{
    r.ctl.xfMode = r.activeMode;
    r.ctl.xfPreDelay = r.preDelay;
    r.ctl.xfPreTarget = r.preTarget;
    r.ctl.xfWetCal = r.wetCal;
    r.ctl.xfErLevel = r.early.erLevel;
    r.ctl.xfGain = 1;
    r.ctl.xfPhase = 0;

    const int m = r.target.mode;
    r.activeMode = m;
    r.clearMode(m);
    r.designMode(m, r.cur, true, r.wetCal, r.early.erLevel);
    r.preTarget = r.preDelay = preDelaySamples(r, m, r.cur);
    r.ctl.rise = r.ctl.risePhase = 0;

    // The incoming mode reads the pre-delay line, which already holds the
    // input, so its first echo comes firstEchoSec after the change. It then
    // builds up like any reverberation of a sustained sound, reaching three
    // quarters of its steady energy (1 - 10^-0.6) in a tenth of its decay
    // time; only then do the two modes cross over. The cross-over is quick
    // (5 ms) because on a sustained tone the two modes' outputs are
    // coherent: in opposite phase they cancel wherever their gains meet, and
    // a short meeting keeps any 5 ms window within 3 dB of the lower level.
    // A smooth 5 ms gain curve still puts nothing audible far from the tone.
    const double R = r.sampleRate;
    const double buildUp = std::clamp(0.1 * t60MidSec(m, r.cur), 0.02, 1.0);
    r.ctl.xfHoldLeft = static_cast<int32_t>((firstEchoSec(m) + buildUp) * R);
    r.ctl.xfRate = 1.0 / (0.005 * R);
    r.ctl.xfIn = 0;
}

// Control tick: glide the knobs, take Hold, start or hurry a crossfade,
// refresh the coefficients when something moved.
void controlTick(Reverb& r, double glide)
{
    bool changed = false;
    for (double Setting::*k : KNOBS) {
        const double t = r.target.*k, c = r.cur.*k;
        if (t == c) continue;  // a NaN on either side counts as a change
        changed = true;
        const double v = c + (t - c) * glide;
        // A glide from a non-finite value stays non-finite and would never
        // reach a later finite target: take the target then.
        r.cur.*k = (std::fabs(v - t) < 0.0001 || !std::isfinite(v)) ? t : v;
    }
    if (r.target.hold != r.cur.hold) {
        r.cur.hold = r.target.hold;
        changed = true;
    }
    if (r.target.mode != r.activeMode) {
        if (r.ctl.xfMode < 0) {
            startCrossfade(r);
            changed = true;  // the glide now covers both modes
        } else {
            // Another change while one runs: the cross-over starts now; the
            // next change starts after it.
            r.ctl.xfHoldLeft = 0;
        }
    }
    if (changed || r.ctl.recalc) {
        r.ctl.recalc = false;
        redesign(r);
    }
}

// Whether a control tick now would change nothing: every knob at its
// target, Hold and the mode as set, no redesign asked for and no crossfade
// running. Such a tick may fall inside a group of frames run together.
bool settled(const Reverb& r)
{
    for (double Setting::*k : KNOBS)
        if (!(r.target.*k == r.cur.*k)) return false;
    return r.target.hold == r.cur.hold && r.target.mode == r.activeMode && !r.ctl.recalc &&
           r.ctl.xfMode < 0;
}

}  // namespace

static_assert(ER_TAPS == 18,
              "ReflectionBatch::fill places four groups of four taps and two single ones");

// The per-sample code, for any x86-64 processor and for AVX2. Its four-lane
// helpers take and return vectors, but all of them are inlined, so no call
// with a vector argument remains. (GCC still warns that such a function
// would pass its vectors differently without AVX; it does so for template
// instances at the end of the file, so the build turns that warning off for
// this file, see CMakeLists.txt.)
#define QRV_KERNEL "reverb_loop.inc"
#include "per_isa.inc"

namespace {

// Whether a setting handed in, its mode taken as lawMode takes it, equals
// the target already in force.
bool sameSetting(const Setting& a, int32_t aMode, const Setting& b)
{
    // The seven knobs compared two at a time (the last pair overlaps the
    // third): equal as ==, a NaN never equal to anything.
    auto pair = [](const double& x0, const double& x1) { return _mm_set_pd(x1, x0); };
    __m128d eq = _mm_cmpeq_pd(pair(a.decay, a.mix), pair(b.decay, b.mix));
    eq = _mm_and_pd(eq, _mm_cmpeq_pd(pair(a.output, a.low), pair(b.output, b.low)));
    eq = _mm_and_pd(eq, _mm_cmpeq_pd(pair(a.hi, a.thing1), pair(b.hi, b.thing1)));
    eq = _mm_and_pd(eq, _mm_cmpeq_pd(pair(a.thing1, a.thing2), pair(b.thing1, b.thing2)));
    return _mm_movemask_pd(eq) == 3 && aMode == b.mode && a.hold == b.hold;
}

// The first block after setup(), reset() or park(): the control state starts
// from the target at once. Out of the way of the usual call.
[[gnu::noinline, gnu::cold]] void startControl(Reverb& r)
{
    r.cur = r.target;
    r.started = true;
    r.activeMode = r.target.mode;
    if (r.parkedMode >= 0 && r.parkedMode != r.activeMode) r.clearMode(r.activeMode);
    r.parkedMode = -1;
    r.inGain = r.cur.hold ? 0.0 : 1.0;
    r.ctl.xfMode = -1;
    r.ctl.glide.begin();
    // Batches made before a pause may belong to another mode's run.
    r.early.clear();
    r.coef(r.cur, true);
    r.preTarget = preDelaySamples(r, r.activeMode, r.cur);
    r.preDelay = r.preTarget;
}

}  // namespace

namespace {

// A block with the target in force.
[[gnu::always_inline]] inline void runBlockOn(Reverb& r, const float* inL, const float* inR,
                                              float* outL, float* outR, uint32_t frames)
{
    if (!r.started) {
        // An engine that was never set up has no memory to run on. (One
        // that has started has been set up: setup() stops it first.)
        if (r.pre.size() == 0) {
            std::fill(outL, outL + frames, 0.0f);
            std::fill(outR, outR + frames, 0.0f);
            return;
        }
        startControl(r);
    }
    if (frames < 1) return;
    if (r.useAvx2)
        avx2::runBlock(r, inL, inR, outL, outR, frames);
    else
        sse2::runBlock(r, inL, inR, outL, outR, frames);
}

}  // namespace

void Reverb::process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                     const Setting& setting)
{
    // A new setting starts to take effect on the call's first sample rather
    // than at the next tick of the running control period: hosts cut their
    // blocks where automation changes a value.
    const int32_t mode = lawMode(setting.mode);
    if (started && !sameSetting(setting, mode, target)) ctl.tick = CONTROL_PERIOD - 1;
    target = setting;
    target.mode = mode;
    runBlockOn(*this, inL, inR, outL, outR, frames);
}

void Reverb::run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames)
{
    runBlockOn(*this, inL, inR, outL, outR, frames);
}

double tailSamples(const Setting& s, double sampleRate)
{
    const bool springs = lawMode(s.mode) == SPRING && !s.hold;
    const double ring =
        springs ? springrev::ringSec(springrev::Params{}, s, sampleRate, HIGH_SHELF_HZ) : 0.0;
    return tailSamples(s, sampleRate, ring);
}

size_t engineBytes(const Reverb& r)
{
    auto line = [](const auto& l) { return l.bytes(); };
    size_t n = sizeof(Reverb);
    for (const Fdn* N : {&r.hall, &r.room, &r.modulated, &r.sparkle}) n += N->lines.bytes();
    n += r.plate.bytes();
    for (const springrev::Spring& s : r.springs.tank)
        n += (s.lf.mem.capacity() + s.hf.mem.capacity() + s.lfBuf.capacity() + s.hfBuf.capacity()) *
             sizeof(double);
    n += line(r.shimmer.shim) + r.shimmer.shimWin.capacity() * sizeof(double) + line(r.pre);
    for (const DiffuserChain* d : {&r.diffA, &r.diffB, &r.diffM, &r.diffS})
        for (const auto& a : d->ap) n += line(a.line);
    return n;
}

}  // namespace qrv
