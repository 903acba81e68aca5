// Renders pinned to the bit: a table of renders through the engine (every
// mode at three rates, knob settings, automation, Hold, Mode changes, call
// lengths), each reduced to a hash of its output's float bits and compared
// with the hash recorded for it. Any change to any sample of any render fails
// the case, so a change meant to keep the sound shows here if it does not.
//
// The engine runs its sample loop and the springs' queued runs in one of two
// builds, for any x86-64 processor or for AVX2, chosen at run time. Both give
// the same samples, so both are checked against the one table: the first
// build always, the AVX2 build where the processor has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_helpers.h"
#include "reverb.h"

namespace {

using qrv::Reverb;
using qrv::Setting;

// A knob change at a frame of the render.
struct Change {
    uint32_t frame;
    Setting setting;
};

struct Scenario {
    std::string name;
    double rate;
    uint32_t frames;
    std::vector<Change> changes;  // the first at frame 0
    std::vector<uint32_t> calls;  // call lengths, repeated to the end
    bool inputThroughout;         // noise all the way (else noise, then silence from half way)
};

// FNV-1a, 64 bits, over the bytes of each output sample's bit pattern, left
// then right, frame by frame.
struct Fnv {
    uint64_t h = 14695981039346656037ull;
    void add(float x)
    {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        for (int k = 0; k < 4; ++k) {
            h ^= (b >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

// Runs a scenario as a host does: calls of the pattern's lengths, each cut
// short where the next change falls so that the change starts a call.
uint64_t renderHash(const Scenario& sc, bool avx2)
{
    auto r = std::make_unique<Reverb>();
    r->setup(sc.rate);
    r->useAvx2 = avx2;
    r->springs.wide = avx2;
    r->plate.useAvx2 = avx2;

    std::vector<float> inL(sc.frames), inR(sc.frames);
    uint32_t seed = 12345;
    const uint32_t quietFrom = sc.inputThroughout ? sc.frames : sc.frames / 2;
    for (uint32_t i = 0; i < sc.frames; ++i) {
        const double a = 2 * qrv::drawUnit(seed) - 1, b = 2 * qrv::drawUnit(seed) - 1;
        inL[i] = i < quietFrom ? static_cast<float>(0.5 * a) : 0.0f;
        inR[i] = i < quietFrom ? static_cast<float>(0.3 * b) : 0.0f;
    }
    std::vector<float> outL(sc.frames), outR(sc.frames);
    size_t change = 0, call = 0;
    for (uint32_t at = 0; at < sc.frames;) {
        while (change + 1 < sc.changes.size() && sc.changes[change + 1].frame <= at) ++change;
        uint32_t n = std::min(sc.calls[call++ % sc.calls.size()], sc.frames - at);
        if (change + 1 < sc.changes.size()) n = std::min(n, sc.changes[change + 1].frame - at);
        r->process(inL.data() + at, inR.data() + at, outL.data() + at, outR.data() + at, n,
                   sc.changes[change].setting);
        at += n;
    }
    Fnv f;
    for (uint32_t i = 0; i < sc.frames; ++i) {
        f.add(outL[i]);
        f.add(outR[i]);
    }
    return f.h;
}

const char* const MODE_NAME[qrv::NUM_MODES] = {"hall", "plate",     "spring",
                                               "room", "modulated", "sparkle"};

Setting knobs(int mode, double decay, double mix, double output, double low, double hi, double t1,
              double t2, bool hold = false)
{
    Setting s;
    s.mode = mode;
    s.decay = decay;
    s.mix = mix;
    s.output = output;
    s.low = low;
    s.hi = hi;
    s.thing1 = t1;
    s.thing2 = t2;
    s.hold = hold;
    return s;
}

Setting plain(int mode)
{
    Setting s;
    s.mode = mode;
    return s;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> v;
    constexpr uint32_t N = 16384;
    for (int m = 0; m < qrv::NUM_MODES; ++m) {
        const std::string mode = MODE_NAME[m];
        // Default knobs at the three rates, in a host's usual calls.
        for (double rate : {44100.0, 48000.0, 96000.0})
            v.push_back({mode + " default " + std::to_string(int(rate)),
                         rate,
                         N,
                         {{0, plain(m)}},
                         {512},
                         false});
        // Two knob settings far from the centre.
        v.push_back({mode + " knobs A",
                     48000,
                     N,
                     {{0, knobs(m, 0.1, 0.8, 0.6, 0.2, 0.9, 0.9, 0.1)}},
                     {256},
                     false});
        v.push_back({mode + " knobs B",
                     44100,
                     N,
                     {{0, knobs(m, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0)}},
                     {256},
                     false});
        // Automation: every knob moves twice, on frames that fall inside calls.
        v.push_back({mode + " automation",
                     48000,
                     N,
                     {{0, plain(m)},
                      {5003, knobs(m, 0.8, 0.6, 0.4, 0.7, 0.3, 0.2, 0.9)},
                      {9001, knobs(m, 0.3, 0.7, 0.5, 0.4, 0.6, 0.8, 0.2)}},
                     {300, 1, 13, 512, 16},
                     true});
        // Hold on while the input runs, then off again.
        v.push_back(
            {mode + " hold",
             44100,
             N,
             {{0, plain(m)}, {4000, knobs(m, .5, .5, .5, .5, .5, .5, .5, true)}, {11000, plain(m)}},
             {512},
             true});
        // Call lengths a host may use.
        const std::vector<std::vector<uint32_t>> patterns = {{1}, {7}, {64}, {4096}};
        for (const std::vector<uint32_t>& p : patterns)
            v.push_back(
                {mode + " calls of " + std::to_string(p[0]), 48000, N, {{0, plain(m)}}, p, false});
        // A Mode change to the next mode with its crossfade, in uneven calls.
        const int next = (m + 1) % qrv::NUM_MODES;
        v.push_back({mode + " to " + MODE_NAME[next],
                     m % 2 ? 96000.0 : 48000.0,
                     N,
                     {{0, plain(m)}, {6007, knobs(next, 0.7, 0.6, 0.5, 0.5, 0.5, 0.6, 0.4)}},
                     {300, 1, 13, 512, 16},
                     true});
    }
    // A Mode change back while the first crossfade still runs.
    v.push_back({"hall to spring and back",
                 48000,
                 N,
                 {{0, plain(qrv::HALL)}, {5000, plain(qrv::SPRING)}, {5100, plain(qrv::HALL)}},
                 {128},
                 true});
    return v;
}

// The hash of each render, recorded from the engine as it stood before its
// blocks were reworked. A render whose samples change on purpose gets its
// new hash here (a failure prints it).
struct Pinned {
    const char* name;
    uint64_t hash;
};
const Pinned PINNED[] = {
#include "pinned_render_hashes.inc"
};

uint64_t pinnedHash(const std::string& name, bool& found)
{
    for (const Pinned& p : PINNED)
        if (name == p.name) {
            found = true;
            return p.hash;
        }
    found = false;
    return 0;
}

std::string hex(uint64_t h)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llxull", static_cast<unsigned long long>(h));
    return b;
}

void checkBuild(bool avx2)
{
    const std::vector<Scenario> all = scenarios();
    ASSERT_EQ(all.size(), std::size(PINNED)) << "every render has its recorded hash";
    for (const Scenario& sc : all) {
        bool found = false;
        const uint64_t want = pinnedHash(sc.name, found);
        ASSERT_TRUE(found) << sc.name << " has no recorded hash";
        const uint64_t got = renderHash(sc, avx2);
        EXPECT_EQ(got, want) << sc.name << " (" << (avx2 ? "AVX2" : "x86-64")
                             << " build) now hashes to " << hex(got);
    }
}

TEST(PinnedRenders, X86_64BuildOfTheSampleLoop)
{
    qrvtest::FlushDenormals flush;
    checkBuild(false);
}

TEST(PinnedRenders, Avx2BuildOfTheSampleLoop)
{
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    qrvtest::FlushDenormals flush;
    checkBuild(true);
}

}  // namespace
