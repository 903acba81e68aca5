#include "plate.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "lanes.h"
#include "onepole.h"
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

template <class L>
void setupAllpass(AllpassOf<L>& ap, double reference, double g, double scale)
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
    finishWaiting();       // the filter states keep what the last step gave them
    __builtin_cpu_init();  // also when called before the library's own constructors ran
    useAvx2 = __builtin_cpu_supports("avx2");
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
    run.tick = 0;  // the lines start afresh

    // Four steps at a time read nothing the four write: every delay is at
    // least four samples, and the swept reads' whole parts too (a sweep
    // reaches down to its length, which lagrangeWhole() takes 2 below).
    const uint32_t shortest[] = {in1.len, in2.len,    in3.len,    in4.len,    ap1.len,
                                 ap2.len, tankLen[0], tankLen[1], tankLen[2], tankLen[3]};
    run.fourFit = *std::min_element(std::begin(shortest), std::end(shortest)) >= 4 &&
                  std::min(tankLen[4], tankLen[5]) >= 6;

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
    finishWaiting();  // a waiting step runs with the coefficients it was given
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
    damp = dampHz < e - 1.0 ? onePole(dampHz, sampleRate) : 0.0;

    // Every allpass keeps a share of what it holds on each trip round its
    // own delay and so rings on by itself, whatever the decay gains do. At
    // short decays that ring would outlast the decay the setting asks for:
    // the coefficients give way to the ring law (Hold keeps them whole, the
    // tank is lossless then anyway).
    const double t60Ring = hold ? INFINITY : t60Sec;
    const auto ring = [&](AllpassOf<WindowLine>& a, double g, double delay, double share) {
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
    bw = bandHz >= 0.45 * sampleRate ? 1.0 : 1.0 - onePole(std::min(e, bandHz), sampleRate);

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
        const double lp = lowPassGain(damp, w);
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

void Plate::clear()
{
    for (auto* ap : {&in1, &in2, &in3, &in4, &mod1, &mod2, &ap1, &ap2}) ap->line.clear();
    for (WindowLine* l : {&d1, &d2, &d3, &d4}) l->clear();
    lpIn = lp1 = lp2 = 0.0;
    sh1.clear();
    sh2.clear();
    endL = endR = 0.0;
    run.tick = 0;
    run.waiting = false;  // its work would only have gone into what is zeroed here
}

size_t Plate::bytes() const
{
    size_t n = 0;
    for (const auto* ap : {&in1, &in2, &in3, &in4, &mod1, &mod2, &ap1, &ap2}) n += ap->line.bytes();
    for (const WindowLine* l : {&d1, &d2, &d3, &d4}) n += l->bytes();
    return n;
}

// The per-sample code, for any x86-64 processor and for AVX2. Its four-lane
// helpers take and return vectors, but all of them are inlined, so no call
// with a vector argument remains (see CMakeLists.txt for GCC's warning).
#define QRV_KERNEL "plate_kernel.inc"
#include "per_isa.inc"

void Plate::step(double x, double& outL, double& outR)
{
    if (useAvx2)
        avx2::step(*this, run, x, outL, outR);
    else
        sse2::step(*this, run, x, outL, outR);
}

void Plate::step4(const double* x, double* outL, double* outR)
{
    if (useAvx2)
        avx2::step4(*this, run, x, outL, outR);
    else
        sse2::step4(*this, run, x, outL, outR);
}

void Plate::finishWaiting()
{
    if (useAvx2)
        avx2::settle(*this, run);
    else
        sse2::settle(*this, run);
}

}  // namespace qrv
