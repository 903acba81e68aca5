// Changes while the engine plays: a knob's jump or a stepped sweep leaves no
// tone at the control rate (rate / 16) and no click, and a Mode change keeps
// a sustained tone sounding without a gap or a transient. Each measurement is
// a spectrum of the wet output (Kaiser window, sidelobes far below what is
// checked) or its level in 5 ms windows, against the programme it comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "engine_helpers.h"
#include "reverb.h"

namespace {

using qrv::Reverb;
using qrv::Setting;
using qrvtest::FlushDenormals;

constexpr double PI = std::numbers::pi;
constexpr double RATE = 48000;

std::unique_ptr<Reverb> engineAt(double rate)
{
    auto r = std::make_unique<Reverb>();
    r->setup(rate);
    return r;
}

// A sine source that keeps its phase across calls. It starts over a 0.1 s
// raised cosine: a sudden start would ring in the long tails for seconds,
// across the whole spectrum.
struct Tone {
    double hz, amp, phase = 0;
    double n = 0;  // samples given
    float operator()()
    {
        const double fadeIn = n < 4800 ? 0.5 - 0.5 * std::cos(PI * n / 4800) : 1.0;
        n += 1;
        const float v = static_cast<float>(amp * fadeIn * std::sin(phase));
        phase += 2 * PI * hz / RATE;
        if (phase > 2 * PI) phase -= 2 * PI;
        return v;
    }
};

// Runs n samples of the tone through the engine in host blocks of `block`,
// appending the left output (and the right one, if asked) to out.
void play(Reverb& r, Tone& tone, const Setting& s, size_t n, uint32_t block,
          std::vector<double>& outL, std::vector<double>* outR = nullptr)
{
    std::vector<float> in(block), l(block), rr(block);
    for (size_t done = 0; done < n;) {
        const uint32_t m = static_cast<uint32_t>(std::min<size_t>(block, n - done));
        for (uint32_t j = 0; j < m; ++j) in[j] = tone();
        r.process(in.data(), nullptr, l.data(), rr.data(), m, s);
        outL.insert(outL.end(), l.begin(), l.begin() + m);
        if (outR) outR->insert(outR->end(), rr.begin(), rr.begin() + m);
        done += m;
    }
}

// Magnitude spectrum of x (Kaiser window, beta 20: sidelobes below -150 dB)
// at the bins from loHz to hiHz; returns the largest, in dB re full scale of
// a sine.
struct Spectrum {
    std::vector<double> x;  // windowed samples
    double norm = 0;        // the window's sum: a sine of amplitude a peaks at a
    explicit Spectrum(const std::vector<double>& v)
    {
        const size_t n = v.size();
        const double beta = 20, i0 = std::cyl_bessel_i(0.0, beta);
        x.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = 2.0 * i / (n - 1) - 1.0;
            const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(1 - t * t)) / i0;
            x[i] = v[i] * w;
            norm += w;
        }
        norm /= 2;
    }
    double peakDb(double loHz, double hiHz) const
    {
        const size_t n = x.size();
        const double binHz = RATE / n;
        double best = 0;
        for (long b = std::lround(std::ceil(loHz / binHz)); b * binHz <= hiHz; ++b) {
            // A rotating phasor per bin; exact enough for levels down to -200 dB.
            const std::complex<double> step = std::polar(1.0, -2 * PI * b / n);
            std::complex<double> w = 1, acc = 0;
            for (size_t i = 0; i < n; ++i) {
                acc += x[i] * w;
                w *= step;
                if ((i & 1023) == 1023) w /= std::abs(w);
            }
            best = std::max(best, std::abs(acc) / norm);
        }
        return 20 * std::log10(best + 1e-300);
    }
};

// The artefacts of a change in one output: the strongest line at the control
// rate's tones (k x rate / 16 plus and minus the programme's frequency, k =
// 1..5) and the strongest component from 10.5 to 18 kHz, both in dB re the
// programme's own line.
struct Artefacts {
    double controlTone, highBand;
};

Artefacts artefacts(const std::vector<double>& v, double toneHz)
{
    const Spectrum sp(v);
    const double prog = sp.peakDb(toneHz - 10, toneHz + 10);
    double ctl = -400;
    for (int k = 1; k <= 5; ++k)
        for (double f : {k * RATE / 16 - toneHz, k * RATE / 16 + toneHz})
            ctl = std::max(ctl, sp.peakDb(f - 12, f + 12));
    return {ctl - prog, sp.peakDb(10500, 18000) - prog};
}

// ---------------------------------------------------------------------------
// Knob jumps and sweeps

struct Jump {
    const char* name;
    int mode;
    double Setting::*knob;
    double from, to;
};

const Jump JUMPS[] = {
    {"Output 2 -> 8", qrv::HALL, &Setting::output, 0.2, 0.8},
    {"Output 8 -> 2", qrv::PLATE, &Setting::output, 0.8, 0.2},
    {"Mix 3 -> 10", qrv::HALL, &Setting::mix, 0.3, 1.0},
    {"Mix 10 -> 3", qrv::SPRING, &Setting::mix, 1.0, 0.3},
    {"Hi 1 -> 9", qrv::HALL, &Setting::hi, 0.1, 0.9},
    {"Hi 9 -> 1", qrv::SPARKLE, &Setting::hi, 0.9, 0.1},
    {"Hi 9 -> 1", qrv::MODULATED, &Setting::hi, 0.9, 0.1},
    {"Sparkle length 0 -> 10", qrv::SPARKLE, &Setting::thing2, 0.0, 1.0},
    {"Hi 1 -> 9", qrv::PLATE, &Setting::hi, 0.1, 0.9},
    {"Low 0 -> 10", qrv::MODULATED, &Setting::low, 0.0, 1.0},
    {"Decay 0 -> 10", qrv::HALL, &Setting::decay, 0.0, 1.0},
    {"Decay 10 -> 0", qrv::SPRING, &Setting::decay, 1.0, 0.0},
    {"Decay 0 -> 10", qrv::PLATE, &Setting::decay, 0.0, 1.0},
    {"Room pre-delay 0 -> 10", qrv::ROOM, &Setting::thing1, 0.0, 1.0},
    {"Room pre-delay 10 -> 0", qrv::ROOM, &Setting::thing1, 1.0, 0.0},
    {"Plate pre-delay 0 -> 10", qrv::PLATE, &Setting::thing1, 0.0, 1.0},
    {"Hall reflections 0 -> 10", qrv::HALL, &Setting::thing2, 0.0, 1.0},
    {"Mod rate 0 -> 10", qrv::MODULATED, &Setting::thing1, 0.0, 1.0},
    {"Rattle 0 -> 10", qrv::SPRING, &Setting::thing2, 0.0, 1.0},
};

// Wet only unless Mix is the knob, a 150 Hz tone at -6 dBFS, a second to
// settle, then the jump (or, with steps > 1, a sweep of that many equal
// steps 10 ms apart); 8192 samples from the change are analysed.
Artefacts afterChange(const Jump& c, uint32_t block, int steps)
{
    FlushDenormals ftz;
    auto r = engineAt(RATE);
    Setting s;
    s.mode = c.mode;
    s.mix = 1.0;
    s.*c.knob = c.from;
    Tone tone{150, 0.5};
    std::vector<double> out;
    play(*r, tone, s, 48000, block, out);
    out.clear();
    const size_t stepLen = 480;
    for (int k = 1; k <= steps; ++k) {
        s.*c.knob = c.from + (c.to - c.from) * k / steps;
        play(*r, tone, s, k < steps ? stepLen : 8192 - (steps - 1) * stepLen, block, out);
    }
    return artefacts(out, tone.hz);
}

TEST(Smoothness, AKnobJumpLeavesNoControlRateToneAndNoClick)
{
    for (const Jump& c : JUMPS)
        for (uint32_t block : {64u, 512u, 1024u}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " in mode " << c.mode << ", blocks of " << block);
            const Artefacts a = afterChange(c, block, 1);
            std::printf("jump  %-26s mode %d block %4u: rate/16 %7.1f dB, 10.5-18 kHz %7.1f dB\n",
                        c.name, c.mode, block, a.controlTone, a.highBand);
            EXPECT_LT(a.controlTone, -90.0);
            EXPECT_LT(a.highBand, -90.0);
        }
}

TEST(Smoothness, ASweepInTenMillisecondStepsLeavesNoControlRateToneAndNoClick)
{
    for (const Jump& c : JUMPS) {
        SCOPED_TRACE(testing::Message() << c.name << " in mode " << c.mode);
        const Artefacts a = afterChange(c, 480, 10);
        std::printf("sweep %-26s mode %d: rate/16 %7.1f dB, 10.5-18 kHz %7.1f dB\n", c.name, c.mode,
                    a.controlTone, a.highBand);
        EXPECT_LT(a.controlTone, -90.0);
        EXPECT_LT(a.highBand, -90.0);
    }
}

TEST(Smoothness, GlidesTakeTheSameTimeAtEveryRate)
{
    // A Room pre-delay jump reaches the same fraction of its way after the
    // same time at 48 and 96 kHz, and so does the Hall sweep depth.
    double pre[2], depth[2];
    for (int k = 0; k < 2; ++k) {
        const double rate = k ? 96000 : 48000;
        auto r = engineAt(rate);
        Setting s;
        s.mode = qrv::ROOM;
        s.thing1 = 0;
        std::vector<float> z(static_cast<size_t>(rate / 10), 0.0f), l(z.size()), rr(z.size());
        r->process(z.data(), nullptr, l.data(), rr.data(), 64, s);
        s.thing1 = 1;
        r->process(z.data(), nullptr, l.data(), rr.data(), static_cast<uint32_t>(z.size()), s);
        pre[k] = r->preDelay / (0.12 * rate);
        auto h = engineAt(rate);
        Setting t;
        t.thing1 = 0;
        h->process(z.data(), nullptr, l.data(), rr.data(), 64, t);
        t.thing1 = 1;
        h->process(z.data(), nullptr, l.data(), rr.data(), static_cast<uint32_t>(z.size()), t);
        depth[k] = h->hall.depth / h->hall.depthTarget;
    }
    EXPECT_GT(pre[0], 0.3);
    EXPECT_LT(pre[0], 0.99);
    EXPECT_NEAR(pre[1], pre[0], 0.01);
    EXPECT_GT(depth[0], 0.3);
    EXPECT_LT(depth[0], 0.99);
    EXPECT_NEAR(depth[1], depth[0], 0.01);
}

// ---------------------------------------------------------------------------
// Mode changes

// Level of each 5 ms window (240 samples, two periods of the 400 Hz tone),
// left and right together, dB.
std::vector<double> windowLevels(const std::vector<double>& l, const std::vector<double>& r,
                                 size_t from, size_t to)
{
    std::vector<double> db;
    for (size_t at = from; at + 240 <= to; at += 240) {
        double e = 0;
        for (size_t j = at; j < at + 240; ++j) e += l[j] * l[j] + r[j] * r[j];
        db.push_back(10 * std::log10(e / 240 + 1e-300));
    }
    return db;
}

// A mode's steady sound on the tone: the lowest 5 ms window over the third
// and fourth second, dB, and its own high band (Sparkle's shimmer puts
// octaves of the tone there), dB re the tone.
struct Steady {
    double level, highBand;
};

Steady steadyOf(int mode)
{
    FlushDenormals ftz;
    auto r = engineAt(RATE);
    Setting s;
    s.mode = mode;
    s.mix = 1.0;
    Tone tone{400, 0.5};
    std::vector<double> l, rr;
    play(*r, tone, s, 4 * 48000, 512, l, &rr);
    const std::vector<double> w = windowLevels(l, rr, 2 * 48000, 4 * 48000);
    const std::vector<double> seg(l.end() - 8192, l.end());
    return {*std::min_element(w.begin(), w.end()), artefacts(seg, tone.hz).highBand};
}

TEST(Smoothness, AModeChangeKeepsASustainedToneWithoutAGapOrATransient)
{
    struct Pair {
        int from, to;
    };
    const Pair pairs[] = {
        {qrv::HALL, qrv::PLATE},   {qrv::PLATE, qrv::SPRING},   {qrv::SPRING, qrv::ROOM},
        {qrv::ROOM, qrv::HALL},    {qrv::HALL, qrv::MODULATED}, {qrv::MODULATED, qrv::SPARKLE},
        {qrv::SPARKLE, qrv::HALL}, {qrv::ROOM, qrv::SPARKLE},   {qrv::SPRING, qrv::PLATE}};
    Steady steady[qrv::NUM_MODES];
    for (int m = 0; m < qrv::NUM_MODES; ++m) steady[m] = steadyOf(m);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << "mode " << p.from << " to " << p.to);
        FlushDenormals ftz;
        auto r = engineAt(RATE);
        Setting s;
        s.mode = p.from;
        s.mix = 1.0;
        Tone tone{400, 0.5};
        std::vector<double> l, rr;
        play(*r, tone, s, 3 * 48000, 512, l, &rr);
        const size_t at = l.size();
        s.mode = p.to;
        play(*r, tone, s, 2 * 48000, 512, l, &rr);
        // From a window before the change to the end of the second after it.
        const std::vector<double> w = windowLevels(l, rr, at - 240, l.size());
        const double lowest = *std::min_element(w.begin(), w.end());
        const double lower = std::min(steady[p.from].level, steady[p.to].level);
        // Transients: the spectrum of 8192 samples from 2048 before the change.
        const std::vector<double> seg(l.begin() + at - 2048, l.begin() + at + 6144);
        const Artefacts a = artefacts(seg, tone.hz);
        // The outgoing programme's own high band over the same stretch, had
        // the mode stayed: Sparkle's shimmer octaves of the tone reach that
        // band and swell and fade from second to second.
        double outgoing;
        {
            auto ref = engineAt(RATE);
            Setting same = s;
            same.mode = p.from;
            std::vector<double> rl, rr2;
            play(*ref, tone, same, 3 * 48000 + 6144, 512, rl, &rr2);
            const std::vector<double> rseg(rl.end() - 8192, rl.end());
            outgoing = artefacts(rseg, tone.hz).highBand;
        }
        // What is not the programme's own: above -80 dB re the tone, or above
        // the louder high band of the two programmes.
        const double allowed = std::max(
            -80.0, std::max({steady[p.from].highBand, outgoing, steady[p.to].highBand}) + 1.0);
        std::printf(
            "mode %d -> %d: lowest 5 ms window %6.1f dB re the lower steady level; "
            "10.5-18 kHz %7.1f dB (the outgoing mode's own %7.1f dB)\n",
            p.from, p.to, lowest - lower, a.highBand, outgoing);
        EXPECT_GT(lowest - lower, -6.0);
        EXPECT_LT(a.highBand, allowed);
    }
}

}  // namespace
