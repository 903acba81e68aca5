// Decays as the texts say. Octave-band decay times (T30: Schroeder's
// integral, a line fitted from -5 to -35 dB) of wet impulse responses
// against the figures of the Decay text, in every mode, at Decay 0, 2.5, 5,
// 7.5 and 10 and at Hi 5 and 10; and the tail the host is told, after which
// at most a millionth (-60 dB) of a response's energy is still to come, at
// the Decay, Low and Hi corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "describe.h"
#include "engine_helpers.h"
#include "impulse_response.h"

namespace {

using qrvtest::FlushDenormals;

constexpr double RATE = 48000;

using qrvtest::Response;

Response impulseResponse(const qrv::Setting& s, double seconds)
{
    return qrvtest::impulseResponse(s, seconds, RATE);
}

// T30 of the octave band around centreHz, both sides' energy together.
double bandT30(const Response& o, double centreHz)
{
    qrvtest::OctaveBand bl(centreHz, RATE), br(centreHz, RATE);
    std::vector<double> e(o.l.size());
    for (size_t i = 0; i < e.size(); ++i) {
        const double a = bl.step(o.l[i]), b = br.step(o.r[i]);
        e[i] = a * a + b * b;
    }
    return qrvtest::fittedT60(e, RATE);
}

qrv::Setting wet(int mode, double decay, double hi, double low = 0.5)
{
    qrv::Setting s;
    s.mode = mode;
    s.decay = decay;
    s.hi = hi;
    s.low = low;
    s.mix = 1;
    return s;
}

const char* const NAME[qrv::NUM_MODES] = {"Hall", "Plate", "Spring", "Room", "Modulated", "Sparkle"};

// The sanitizers slow the loop several times; their runs keep the decays'
// ends and the middle.
#if defined(__SANITIZE_ADDRESS__)
const double DECAYS[] = {0.0, 0.5};
#else
const double DECAYS[] = {0.0, 0.25, 0.5, 0.75, 1.0};
#endif

// The bands the text's mid figure covers: up to 4 kHz when Hi at 10 asks
// the highs to decay as the mids, up to 1 kHz at Hi 5.
std::vector<double> midBands(double hi)
{
    return hi == 1.0 ? std::vector<double>{250, 500, 1000, 2000, 4000}
                     : std::vector<double>{250, 500, 1000};
}

class DecayText : public ::testing::TestWithParam<int> {};

TEST_P(DecayText, OctaveBandsDecayAsTheTextSays)
{
    FlushDenormals ftz;
    const int mode = GetParam();
    for (double hi : {0.5, 1.0})
        for (double decay : DECAYS) {
            const qrv::Setting s = wet(mode, decay, hi);
            const qrv::DecayTimes text = qrv::decayTimes(s);
            char name[64];
            std::snprintf(name, sizeof name, "%s, Decay %.1f, Hi %.0f, mid %.2f s", NAME[mode],
                          10 * decay, 10 * hi, text.mid);
            SCOPED_TRACE(name);
            // Long enough for the slowest band's fit (the springs' 4 kHz
            // ring outlasts their mid time).
            const double seconds = (mode == qrv::SPRING ? 2.0 * text.high : text.mid) + 0.35;
            const Response o = impulseResponse(s, seconds);
            for (double hz : midBands(hi)) {
                // The springs' highs ring on: their dispersion lengthens the
                // trips near 4 kHz, so from 2 kHz up they follow the text's
                // high figure rather than its mid one.
                if (mode == qrv::SPRING && hz > 1000) continue;
                EXPECT_NEAR(bandT30(o, hz) / text.mid, 1.0, 0.1) << hz << " Hz";
            }
            if (mode == qrv::SPRING) {
                // The text's high figure is the ring at 4 kHz itself; the
                // octave around it rings a little less, and much longer than
                // the middle band.
                const double ring = bandT30(o, 4000);
                EXPECT_GT(ring, 1.3 * text.mid);
                EXPECT_NEAR(ring / text.high, 0.9, 0.15);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecayText, ::testing::Range(0, qrv::NUM_MODES),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(NAME[i.param]);
                         });

class ReportedTail : public ::testing::TestWithParam<int> {};

// One setting the tail is checked at: Mix at 10, the rest as given.
struct TailCase {
    double decay, low, hi, thing1 = 0.5, thing2 = 0.5;
};

// Where the reported tail is tightest: the decays and Low at and above its
// centre with Hi at 10 (the highs kept longest); the Low and Hi corners,
// where a dark Hi makes the loops make up most for what their high-band
// filters take from the middle; and per mode the Things that lengthen a
// response, Plate's 250 ms pre-delay and the Modulated mode's deepest sweep.
std::vector<TailCase> tailCases(int mode)
{
    std::vector<TailCase> cases;
    for (double decay : DECAYS)
        for (double low : {0.5, 1.0}) cases.push_back({decay, low, 1.0});
    const double top = DECAYS[std::size(DECAYS) - 1];
    for (double low : {0.0, 0.5, 1.0}) cases.push_back({top, low, 0.0});
    cases.push_back({top, 0.0, 1.0});
    cases.push_back({0.0, 0.0, 0.0});
    if (mode == qrv::PLATE) {
        cases.push_back({0.0, 0.5, 1.0, 1.0, 0.0});
        cases.push_back({0.5, 0.5, 0.0, 1.0, 0.0});
    }
    if (mode == qrv::MODULATED) {
        cases.push_back({top, 0.5, 0.0, 0.0, 1.0});
        cases.push_back({0.75, 0.5, 0.0, 1.0, 1.0});
    }
    return cases;
}

TEST_P(ReportedTail, LeavesAtMostAMillionthOfTheEnergyAfterIt)
{
    FlushDenormals ftz;
    const int mode = GetParam();
    for (const TailCase& c : tailCases(mode)) {
        qrv::Setting s = wet(mode, c.decay, c.hi, c.low);
        s.thing1 = c.thing1;
        s.thing2 = c.thing2;
        const double tail = qrv::tailSamples(s, RATE);
        char name[96];
        std::snprintf(name, sizeof name,
                      "%s, Decay %.1f, Low %.0f, Hi %.0f, Things %.0f %.0f, tail %.2f s", NAME[mode],
                      10 * c.decay, 10 * c.low, 10 * c.hi, 10 * c.thing1, 10 * c.thing2, tail / RATE);
        SCOPED_TRACE(name);
        const Response o = impulseResponse(s, 1.3 * tail / RATE + 0.2);
        double total = 0, after = 0;
        for (size_t i = 0; i < o.l.size(); ++i) {
            const double e = o.l[i] * o.l[i] + o.r[i] * o.r[i];
            total += e;
            if (i >= tail) after += e;
        }
        ASSERT_GT(total, 0.0);
        EXPECT_LE(after, 1e-6 * total);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportedTail, ::testing::Range(0, qrv::NUM_MODES),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(NAME[i.param]);
                         });

}  // namespace
