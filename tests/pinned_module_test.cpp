// Renders through the built module pinned to the bit: every mode at three
// rates, with 32-bit and with 64-bit host buffers, in uneven calls with
// parameter changes inside calls (Decay, Thing 1, a Mode change, Hold on and
// off). Each render is reduced to a hash of its output samples and compared
// with the hash recorded for it; both buffer widths must give the same one.
// The engine's own renders are pinned by pinned_render_test; these pin what a
// host hears, the plugin's event handling and conversions included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_helpers.h"
#include "lcg.h"

namespace {

using namespace qrvhost;

constexpr uint32_t FRAMES = 12000;
const std::vector<uint32_t> CALLS = {300, 1, 13, 512, 16};

struct Change {
    uint32_t frame;
    clap_id id;
    double value;
};

// FNV-1a, 64 bits, over the bytes of each output sample as the host holds
// it (a double; a 32-bit host's floats convert to it exactly), left then
// right, frame by frame.
uint64_t hashOf(const std::vector<double>& l, const std::vector<double>& r)
{
    uint64_t h = 14695981039346656037ull;
    auto add = [&](double x) {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        for (int k = 0; k < 8; ++k) {
            h ^= (b >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (size_t i = 0; i < l.size(); ++i) {
        add(l[i]);
        add(r[i]);
    }
    return h;
}

uint64_t render(const Module& m, Host& h, int mode, double rate, bool use64)
{
    Instance inst;
    EXPECT_TRUE(create(inst, m, h));
    EXPECT_TRUE(init(inst));
    {
        InputEvents in;
        addParamValue(in, 0, mode);
        OutputEvents sink;
        params(inst)->flush(inst.plugin, &in.list, &sink.list);
    }
    EXPECT_TRUE(activate(inst, rate, 1, 512));
    EXPECT_TRUE(startProcessing(inst));

    const Change changes[] = {{3001, 1, 8.0},
                              {5003, 6, 2.0},
                              {7001, 0, double((mode + 1) % 6)},
                              {9007, 8, 1.0},
                              {10501, 8, 0.0}};
    // Values a float holds exactly, so both widths hand the plugin the same
    // input: noise for two thirds of the render, then silence.
    uint32_t seed = 4242;
    std::vector<double> inL(FRAMES, 0.0), inR(FRAMES, 0.0);
    for (uint32_t i = 0; i < 8000; ++i) {
        inL[i] = qrv::drawUnit(seed) - 0.5;
        inR[i] = 0.5 * (qrv::drawUnit(seed) - 0.5);
    }
    std::vector<double> outL, outR;
    uint32_t done = 0;
    for (size_t k = 0; done < FRAMES; ++k) {
        Block b;
        b.frames = std::min(CALLS[k % CALLS.size()], FRAMES - done);
        b.use64 = use64;
        shape(b);
        for (uint32_t f = 0; f < b.frames; ++f) {
            b.in[0][0][f] = inL[done + f];
            b.in[0][1][f] = inR[done + f];
        }
        InputEvents ev;
        for (const Change& c : changes)
            if (c.frame >= done && c.frame < done + b.frames)
                addParamValue(ev, c.id, c.value, c.frame - done);
        EXPECT_EQ(process(inst, b, &ev), CLAP_PROCESS_CONTINUE);
        outL.insert(outL.end(), b.out[0][0].begin(), b.out[0][0].end());
        outR.insert(outR.end(), b.out[0][1].begin(), b.out[0][1].end());
        done += b.frames;
    }
    return hashOf(outL, outR);
}

struct Pinned {
    int mode;
    double rate;
    uint64_t hash;
};
// Recorded from the module as it stood before the engine's blocks were
// reworked. A render whose samples change on purpose gets its new hash here
// (a failure prints it).
const Pinned PINNED[] = {
#include "pinned_module_hashes.inc"
};

class PinnedModule : public qrvtest::HostTest {};

TEST_F(PinnedModule, RendersOfEveryModeAtThreeRatesIn32And64Bit)
{
    ASSERT_EQ(std::size(PINNED), 18u) << "six modes at three rates";
    for (const Pinned& p : PINNED) {
        const std::string name =
            "mode " + std::to_string(p.mode) + " at " + std::to_string(int(p.rate));
        for (bool use64 : {false, true}) {
            const uint64_t got = render(module, host, p.mode, p.rate, use64);
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%016llxull", static_cast<unsigned long long>(got));
            EXPECT_EQ(got, p.hash) << name << (use64 ? ", 64-bit" : ", 32-bit")
                                   << " host now hashes to " << hex;
        }
    }
}

}  // namespace
