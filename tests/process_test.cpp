// The process callback as hosts call it: every buffer shape, sample size and state a
// host can present, the silence bookkeeping that parks the engine, and the
// floating-point mode around the call.
#include "host_helpers.h"
#include "engine_helpers.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace qrvhost;
using qrvtest::HostTest;
using qrvtest::MAXIMA;
using qrvtest::silent;

namespace {

struct Shape {
    const char* name;
    std::vector<uint32_t> inPorts, outPorts;
    bool use64;
    bool nullData;
    uint32_t frames;
};

const Shape SHAPES[] = {
    {"stereo 32-bit", {2}, {2}, false, false, 256},
    {"stereo 64-bit", {2}, {2}, true, false, 256},
    {"mono in, stereo out", {1}, {2}, false, false, 256},
    {"mono in and out, 64-bit", {1}, {1}, true, false, 100},
    {"stereo in, mono out", {2}, {1}, false, false, 256},
    {"three-channel output", {2}, {3}, false, false, 64},
    {"eight channels each way, 64-bit", {8}, {8}, true, false, 64},
    {"no input port", {}, {2}, false, false, 256},
    {"no input port, 64-bit", {}, {2}, true, false, 256},
    {"no output port", {2}, {}, false, false, 256},
    {"no ports at all", {}, {}, false, false, 256},
    {"input port without channels", {0}, {2}, false, false, 128},
    {"two output ports", {2}, {2, 2}, false, false, 128},
    {"two ports each way, 64-bit", {2, 1}, {1, 2}, true, false, 128},
    {"null buffers", {2}, {2}, false, true, 256},
    {"null buffers, mono", {1}, {1}, false, true, 256},
    {"zero frames", {2}, {2}, false, false, 0},
    {"zero frames, no ports", {}, {}, true, false, 0},
    {"one frame", {2}, {2}, false, false, 1},
};

// Runs one block of every shape with loud input and garbage in the output buffers.
// An instance that cannot process (inactive, or missing a port) writes silence;
// an active one writes every channel of its first output port with finite sound.
void everyShape(Instance& inst, bool active)
{
    for (const Shape& s : SHAPES) {
        SCOPED_TRACE(s.name);
        Block b;
        b.frames = s.frames;
        b.inPorts = s.inPorts;
        b.outPorts = s.outPorts;
        b.use64 = s.use64;
        b.nullData = s.nullData;
        b.outFill = 0.75;
        qrvtest::fillSine(b, 0.9);
        ASSERT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(b.inputsIntact);
        if (s.nullData || s.frames == 0) continue;
        if (!active || s.inPorts.empty() || s.outPorts.empty()) {
            EXPECT_TRUE(silent(b)) << "every channel of every output port is written with zeros";
            continue;
        }
        for (size_t c = 0; c < b.out[0].size(); ++c)
            for (double x : b.out[0][c]) {
                ASSERT_NE(x, 0.75) << "channel " << c << " left unwritten";
                ASSERT_TRUE(std::isfinite(x));
                if (c >= 2) {
                    ASSERT_EQ(x, 0.0) << "channel " << c;
                }
            }
    }
}

TEST_F(HostTest, ActiveInstanceWritesEveryOutputShape)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    everyShape(inst, true);
}

TEST_F(HostTest, InactiveInstanceOutputsSilenceInEveryShape)
{
    everyShape(inst, false);  // never activated
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    deactivate(inst);
    everyShape(inst, false);  // after deactivation
}

TEST_F(HostTest, ProcessesAMinuteOfBlocksWithResetsAndRestarts)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 512));
    ASSERT_TRUE(startProcessing(inst));
    clap_event_transport_t transport{};
    transport.header.size = sizeof transport;
    transport.header.type = CLAP_EVENT_TRANSPORT;
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 120;
    int64_t steady = 0;
    // Silence in: the engine runs 188 blocks after each reset or restart,
    // parks with the last of them and answers CLAP_PROCESS_SLEEP from then on.
    int sinceReset = 0;
    for (int block = 0; block < 48000 * 60 / 512; ++block) {
        Block b;
        b.frames = 512;
        b.steadyTime = steady;
        b.transport = block % 3 ? &transport : nullptr;
        steady += 512;
        if (block % 500 == 0) {
            reset(inst);
            sinceReset = 0;
        }
        if (block % 1700 == 0) {
            stopProcessing(inst);
            ASSERT_TRUE(startProcessing(inst));
            sinceReset = 0;
        }
        const clap_process_status expected =
            sinceReset < 187 ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_SLEEP;
        ++sinceReset;
        ASSERT_EQ(process(inst, b), expected) << "block " << block;
        ASSERT_TRUE(silent(b)) << "block " << block;
    }
}

// ---- the same sound whatever the host's buffers look like ----
// These compare renders of one input through fresh instances that differ only in the
// host's buffer layout; each must hold for any engine, the missing one included.

struct Layout {
    bool use64 = false;
    uint32_t inChannels = 2, outChannels = 2;
    std::vector<uint32_t> blocks{512};  // block sizes, used in turn
    uint32_t maxFrames = 0;             // the limit announced at activation; 0: the largest block
};

constexpr uint32_t RENDER_FRAMES = 12000;  // 0.25 s at 48 kHz

// A click, a burst of noise and silence, in values a float holds exactly, so that
// 32-bit and 64-bit hosts hand the plugin the same samples.
std::vector<double> testSignal(uint32_t seed)
{
    std::vector<double> x(RENDER_FRAMES, 0.0);
    uint32_t r = seed;
    x[10] = 0.9;
    for (uint32_t i = 100; i < 2500; ++i) {
        x[i] = qrv::drawUnit(r) - 0.5;
    }
    return x;
}

// A fresh instance with the given values, active at 48 kHz and processing.
void startWith(Instance& i, const Module& m, Host& h,
               const std::vector<std::pair<clap_id, double>>& settings, uint32_t maxBlock)
{
    EXPECT_TRUE(create(i, m, h));
    EXPECT_TRUE(init(i));
    InputEvents in;
    for (auto [id, v] : settings) addParamValue(in, id, v);
    OutputEvents sink;
    params(i)->flush(i.plugin, &in.list, &sink.list);
    EXPECT_TRUE(activate(i, 48000, 1, maxBlock));
    EXPECT_TRUE(startProcessing(i));
}

// out[channel][frame] of the first output port.
// The test signal through a started instance.
std::vector<std::vector<double>> play(Instance& i, const Layout& l)
{
    const std::vector<double> left = testSignal(1), right = testSignal(2);
    std::vector<std::vector<double>> out(l.outChannels);
    uint32_t done = 0;
    for (size_t k = 0; done < RENDER_FRAMES; ++k) {
        Block b;
        b.frames = std::min(l.blocks[k % l.blocks.size()], RENDER_FRAMES - done);
        b.use64 = l.use64;
        b.inPorts = {l.inChannels};
        b.outPorts = {l.outChannels};
        shape(b);
        for (uint32_t c = 0; c < l.inChannels; ++c)
            for (uint32_t f = 0; f < b.frames; ++f) b.in[0][c][f] = (c == 0 ? left : right)[done + f];
        EXPECT_EQ(process(i, b), CLAP_PROCESS_CONTINUE);
        for (uint32_t c = 0; c < l.outChannels; ++c)
            out[c].insert(out[c].end(), b.out[0][c].begin(), b.out[0][c].end());
        done += b.frames;
    }
    return out;
}

std::vector<std::vector<double>> render(const Module& m, Host& h, const Layout& l,
                                        const std::vector<std::pair<clap_id, double>>& settings)
{
    Instance i;
    startWith(i, m, h, settings,
              l.maxFrames ? l.maxFrames : *std::max_element(l.blocks.begin(), l.blocks.end()));
    return play(i, l);
}

const std::vector<std::pair<clap_id, double>> PLATE = {{0, 1}, {1, 7}, {2, 6}};
const std::vector<std::pair<clap_id, double>> HALL = {{0, 0}, {1, 6}, {6, 8}, {7, 7}};

TEST_F(HostTest, SixtyFourBitBuffersCarryTheSameSound)
{
    for (const auto& settings : {PLATE, HALL}) {
        Layout l32, l64;
        l64.use64 = true;
        EXPECT_EQ(render(module, host, l64, settings), render(module, host, l32, settings));
    }
}

TEST_F(HostTest, AnEngineBuiltAnewRunsWithTheValuesInForce)
{
    // The values reach the engine when they change; the engine a later
    // activation builds must still get them, and then sound as the first
    // engine of a fresh instance does.
    Layout l;
    const auto ref = render(module, host, l, PLATE);
    Instance i;
    startWith(i, module, host, PLATE, 512);
    play(i, l);
    stopProcessing(i);
    deactivate(i);
    ASSERT_TRUE(activate(i, 48000, 1, 512));
    ASSERT_TRUE(startProcessing(i));
    EXPECT_EQ(play(i, l), ref);
}

TEST_F(HostTest, BlockSizesDoNotChangeTheSound)
{
    for (const auto& settings : {PLATE, HALL}) {
        Layout whole;
        const auto ref = render(module, host, whole, settings);
        for (std::vector<uint32_t> blocks :
             {std::vector<uint32_t>{1}, {7}, {64}, {300, 1, 13, 512, 16}}) {
            SCOPED_TRACE(blocks.size() == 1 ? std::to_string(blocks[0]) : "mixed");
            Layout l;
            l.blocks = blocks;
            EXPECT_EQ(render(module, host, l, settings), ref);
        }
    }
}

TEST_F(HostTest, BlocksBeyondTheLimitOrTheScratchSizeKeepTheSound)
{
    Layout whole;
    const auto ref = render(module, host, whole, HALL);
    EXPECT_NE(ref[0], std::vector<double>(RENDER_FRAMES, 0.0));
    struct Case {
        const char* name;
        std::vector<uint32_t> blocks;
        uint32_t maxFrames;
    } cases[] = {
        {"blocks over a 64-frame limit", {64, 65, 4096, 1, 3000, 80}, 64},
        {"one block longer than the scratch buffers", {RENDER_FRAMES}, RENDER_FRAMES},
        {"a limit announced near INT32_MAX", {512, 9000}, 0x7ffffff0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.blocks = c.blocks;
        l.maxFrames = c.maxFrames;
        EXPECT_EQ(render(module, host, l, HALL), ref);
    }
}

TEST_F(HostTest, InPlaceBuffersCarryTheSameSound)
{
    // The plugin offers no in-place pair, yet a host may hand the same
    // 32-bit channels as input and output (or the input's channels swapped
    // as the output): each frame's input must be read before its output is
    // written, and the silence count must see the input, not the result.
    Layout l32;
    const auto ref = render(module, host, l32, HALL);
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "channels swapped" : "same channels");
        Instance i;
        startWith(i, module, host, HALL, 512);
        const std::vector<double> left = testSignal(1), right = testSignal(2);
        std::vector<float> bufL(512), bufR(512);
        float* inPtr[2] = {bufL.data(), bufR.data()};
        float* outPtr[2] = {swapped ? bufR.data() : bufL.data(), swapped ? bufL.data() : bufR.data()};
        clap_audio_buffer_t inBuf{}, outBuf{};
        inBuf.data32 = inPtr;
        inBuf.channel_count = 2;
        outBuf.data32 = outPtr;
        outBuf.channel_count = 2;
        std::vector<std::vector<double>> out(2);
        for (uint32_t done = 0; done < RENDER_FRAMES;) {
            const uint32_t n = std::min(512u, RENDER_FRAMES - done);
            for (uint32_t f = 0; f < n; ++f) {
                bufL[f] = float(left[done + f]);
                bufR[f] = float(right[done + f]);
            }
            clap_process_t pr{};
            pr.steady_time = -1;
            pr.frames_count = n;
            pr.audio_inputs = &inBuf;
            pr.audio_outputs = &outBuf;
            pr.audio_inputs_count = pr.audio_outputs_count = 1;
            InputEvents none;
            OutputEvents discard;
            pr.in_events = &none.list;
            pr.out_events = &discard.list;
            ASSERT_EQ(i.plugin->process(i.plugin, &pr), CLAP_PROCESS_CONTINUE);
            for (uint32_t f = 0; f < n; ++f) {
                out[0].push_back(outPtr[0][f]);
                out[1].push_back(outPtr[1][f]);
            }
            done += n;
        }
        EXPECT_EQ(out, ref);
    }
}

TEST_F(HostTest, MonoOutputIsHalfTheSumOfTheStereoPair)
{
    Layout stereo, mono;
    mono.outChannels = 1;
    const auto s = render(module, host, stereo, PLATE);
    const auto m = render(module, host, mono, PLATE);
    ASSERT_EQ(m.size(), 1u);
    for (uint32_t f = 0; f < RENDER_FRAMES; ++f) {
        // computed in single precision, as a 32-bit host receives it
        const float want = 0.5f * (float(s[0][f]) + float(s[1][f]));
        ASSERT_EQ(m[0][f], double(want)) << "frame " << f;
    }
}

TEST_F(HostTest, ChannelsBeyondTheSecondAreSilent)
{
    Layout stereo;
    const auto s = render(module, host, stereo, HALL);
    for (uint32_t channels : {3u, 8u}) {
        SCOPED_TRACE(channels);
        Layout wide;
        wide.outChannels = channels;
        const auto w = render(module, host, wide, HALL);
        EXPECT_EQ(w[0], s[0]);
        EXPECT_EQ(w[1], s[1]);
        for (uint32_t c = 2; c < channels; ++c)
            EXPECT_EQ(w[c], std::vector<double>(RENDER_FRAMES, 0.0)) << "channel " << c;
    }
}

TEST_F(HostTest, NonFiniteAndHugeInputNeverReachesTheOutput)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e39, 5e-324,
                          1e-40,        3e38,     -3e38,     1e30,  -1.5e6};
    for (bool use64 : {false, true}) {
        for (int block = 0; block < 40; ++block) {
            Block b;
            b.frames = 256;
            b.use64 = use64;
            qrvtest::fillSine(b, 0.5);
            if (block < 8)
                for (auto& ch : b.in[0])
                    for (size_t f = 0; f < ch.size(); f += 5)
                        ch[f] = bad[(f / 5 + size_t(block)) % std::size(bad)];
            ASSERT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
            for (const auto& ch : b.out[0])
                for (double x : ch)
                    ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 100.0)
                        << (use64 ? "64" : "32") << "-bit block " << block << ": " << x;
        }
    }
}

// A host gone wrong: every mode, a storm of value events (in range, at and
// past both ends, fractional modes, Hold flipping) at every kind of frame,
// and among the input samples finite ones beyond any real signal. No output
// sample is ever infinite or NaN, nor larger than the loudest setting makes
// of full-scale input.
TEST_F(HostTest, AValueStormAndHugeInputNeverMakeANonFiniteOutput)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 512));
    ASSERT_TRUE(startProcessing(inst));
    const double huge[] = {3e38, -3e38, 1e30, -1e30, 1.0000001e6};
    qrvtest::Noise noise;
    for (int mode = 0; mode < 6; ++mode) {
        for (bool use64 : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (use64 ? " 64-bit" : " 32-bit"));
            for (int block = 0; block < 48; ++block) {
                Block b;
                b.frames = 512;
                b.use64 = use64;
                shape(b);
                for (auto& ch : b.in[0])
                    for (size_t f = 0; f < ch.size(); ++f)
                        ch[f] =
                            f % 37 == 5 ? huge[(f / 37 + size_t(block)) % std::size(huge)] : noise();
                InputEvents ev;
                addParamValue(ev, 0, mode);
                for (uint32_t k = 0; k < 24; ++k) {
                    const clap_id id = 1 + k % 8;  // every knob and Hold
                    const double pick = noise();
                    double v = pick < -0.8   ? -1e300
                               : pick > 0.8  ? 1e300
                               : pick > 0.6  ? MAXIMA[id]
                               : pick < -0.6 ? 0.0
                                             : MAXIMA[id] * (pick + 1.0) / 2.0;
                    if (id == 8 && block % 8 == 7) v = 1.0;  // Hold on now and then
                    addParamValue(ev, id, v, k * 21);
                }
                if (block % 16 == 9) addParamValue(ev, 0, mode + 0.4, 300);
                ASSERT_EQ(process(inst, b, &ev), CLAP_PROCESS_CONTINUE);
                for (const auto& ch : b.out[0])
                    for (double x : ch)
                        ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 1000.0)
                            << "block " << block << ": " << x;
            }
        }
    }
}

// Rates from the lowest the engine serves to the highest, odd ones among
// them as hosts' conformance checks use: every mode at its loudest and with
// a storm of values gives bounded output.
TEST_F(HostTest, EveryAcceptedRateGivesBoundedOutputInEveryMode)
{
    qrvtest::Noise noise;
    for (double rate : {1000.0, 1234.5678, 8000.0, 12345.678, 44100.0, 384000.0, 3072000.0}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(activate(inst, rate, 1, 256));
        ASSERT_TRUE(startProcessing(inst));
        for (int mode = 0; mode < 6; ++mode) {
            SCOPED_TRACE(mode);
            // The loudest setting: long decay, every knob at the top.
            InputEvents ev;
            for (clap_id id = 0; id < 8; ++id) addParamValue(ev, id, id == 0 ? mode : MAXIMA[id]);
            double peak = 0.0;
            for (int block = 0; block < 160; ++block) {
                Block b;
                b.frames = 256;
                shape(b);
                if (block < 80)
                    for (auto& ch : b.in[0])
                        for (double& x : ch) x = noise();
                if (block >= 40 && block % 5 == 0)
                    for (clap_id id = 1; id < 9; ++id)
                        addParamValue(ev, id, MAXIMA[id] * (noise() + 1.0) / 2.0, 17 * id);
                ASSERT_EQ(process(inst, b, &ev), CLAP_PROCESS_CONTINUE);
                clear(ev);
                for (const auto& ch : b.out[0])
                    for (double x : ch) {
                        ASSERT_TRUE(std::isfinite(x)) << "block " << block;
                        peak = std::max(peak, std::fabs(x));
                    }
            }
            // Full-scale noise at +20 dB peaks near 120.
            EXPECT_LT(peak, 1000.0);
        }
        stopProcessing(inst);
        deactivate(inst);
    }
}

// ---- parking on silence ----
// A parked engine does not run, so its output is exact silence; a running one
// passes even the faintest input through its dry path. At 48 kHz two seconds
// of quiet are 96000 samples: the 188th quiet block of 512 reaches them.
// Process answers CLAP_PROCESS_SLEEP from the block that parks on, so that
// the host may stop calling until input or events come, and
// CLAP_PROCESS_CONTINUE while the engine runs.

class Parking : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_TRUE(activate(inst, 48000, 1, 512));
        ASSERT_TRUE(startProcessing(inst));
    }

    // Runs one 512-frame block whose every input sample has the given magnitude;
    // true when the engine ran (any output sample not zero). The status is
    // left in `status`, its largest output magnitude in `peak`.
    bool runs(double level, InputEvents* events = nullptr)
    {
        Block b;
        b.frames = 512;
        shape(b);
        for (auto& ch : b.in[0])
            for (size_t f = 0; f < ch.size(); ++f) ch[f] = f % 2 ? level : -level;
        status = process(inst, b, events);
        peak = 0.0;
        for (const auto& ch : b.out[0])
            for (double x : ch) peak = std::max(peak, std::fabs(x));
        return !silent(b);
    }
    // runs(), and the status it answered.
    bool runs(double level, clap_process_status expected, InputEvents* events = nullptr)
    {
        const bool ran = runs(level, events);
        EXPECT_EQ(status, expected);
        return ran;
    }
    clap_process_status status = CLAP_PROCESS_ERROR;
    double peak = 0.0;

    void quietBlocks(int n)
    {
        for (int k = 0; k < n; ++k) runs(0.0);
    }
};

TEST_F(Parking, ParksAtTheEndOfThe188thQuietBlock)
{
    quietBlocks(186);
    // block 187: below both thresholds, still running
    EXPECT_TRUE(runs(5e-7, CLAP_PROCESS_CONTINUE));
    // block 188 runs, and the engine parks after it
    EXPECT_TRUE(runs(5e-7, CLAP_PROCESS_SLEEP));
    EXPECT_FALSE(runs(5e-7, CLAP_PROCESS_SLEEP));  // parked: not run at all
    EXPECT_FALSE(runs(9.9e-7, CLAP_PROCESS_SLEEP));
    // exactly the input threshold counts as sound
    EXPECT_TRUE(runs(1e-6, CLAP_PROCESS_CONTINUE));
    EXPECT_TRUE(runs(5e-7, CLAP_PROCESS_CONTINUE));  // and the count starts again
}

TEST_F(Parking, WakesInAnotherModeFromSilence)
{
    // Loud noise in Hall, then a Mode change to Plate: Hall stops running
    // with its memory full. Parked in Plate and woken in Hall, the engine
    // must start Hall from silence, not go on with what Hall held: the
    // waking block's output is only the faint input's own.
    set(2, 10.0);  // Mix: all wet
    for (int k = 0; k < 40; ++k) runs(0.5);
    set(0, 1.0);             // Plate
    quietBlocks(188 + 400);  // Plate's tail decays, then the quiet count runs out
    EXPECT_FALSE(runs(5e-7, CLAP_PROCESS_SLEEP));
    set(0, 0.0);  // Hall
    EXPECT_FALSE(runs(5e-7, CLAP_PROCESS_SLEEP)) << "a change alone does not wake it";
    EXPECT_TRUE(runs(1e-6, CLAP_PROCESS_CONTINUE));
    EXPECT_LT(peak, 1e-4);
}

TEST_F(Parking, OneSampleAnywhereInEitherChannelWakesItAndNaNsDoNot)
{
    // The parked engine scans every input sample: four at a time, then the
    // last frames_count % 4 one by one, left channel and right. One sound
    // sample at any of those places wakes it; NaNs count as nothing.
    struct Case {
        const char* name;
        uint32_t frames;
        size_t channel, at;
        double value;
        bool wakes;
    } cases[] = {
        {"left, first sample", 510, 0, 0, 0.5, true},
        {"left, last of the whole fours", 510, 0, 507, -0.5, true},
        {"left, in the last two", 510, 0, 509, 0.5, true},
        {"right, first sample", 510, 1, 0, 0.5, true},
        {"right, in the last two", 510, 1, 508, -1e-6, true},
        {"right, three-frame block", 3, 1, 2, 0.5, true},
        {"NaN left", 510, 0, 100, std::nan(""), false},
        {"NaN right, last sample", 510, 1, 509, std::nan(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(inst);
        quietBlocks(188);
        ASSERT_FALSE(runs(0.0, CLAP_PROCESS_SLEEP)) << "parked";
        Block b;
        b.frames = c.frames;
        shape(b);
        for (auto& ch : b.in[0]) std::fill(ch.begin(), ch.end(), 0.0);
        b.in[0][c.channel][c.at] = c.value;
        const clap_process_status st = process(inst, b, nullptr);
        EXPECT_EQ(st, c.wakes ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_SLEEP);
        EXPECT_EQ(!silent(b), c.wakes);
    }
}

TEST_F(Parking, AParameterChangeRestartsTheCountWithoutWaking)
{
    quietBlocks(150);
    InputEvents change;
    addParamValue(change, 1, 7.0);
    EXPECT_TRUE(runs(5e-7, &change));
    for (int k = 1; k < 188; ++k) ASSERT_TRUE(runs(5e-7)) << "block " << k << " after the change";
    EXPECT_FALSE(runs(5e-7));

    InputEvents again;
    addParamValue(again, 1, 3.0);
    EXPECT_FALSE(runs(5e-7, CLAP_PROCESS_SLEEP, &again))
        << "a change alone does not wake a parked engine";
}

TEST_F(Parking, ResentValuesInForceDoNotHoldItOff)
{
    // Automation playback resends the value in force with every block, and a
    // value beyond the range is the value its end clamps it to; neither is a
    // change, so the engine parks after the same silence as without them.
    InputEvents defaults;
    for (clap_id id = 0; id < qrvtest::NUM_PARAMS; ++id)
        addParamValue(defaults, id, qrvtest::DEFAULTS[id]);
    InputEvents clamped;
    addParamValue(clamped, 1, 14.0);  // Decay, already at 10
    addParamValue(clamped, 8, -3.0);  // Hold, already off
    struct Case {
        const char* name;
        InputEvents* events;
    } cases[] = {{"every value at its default", &defaults},
                 {"values clamped to those in force", &clamped}};
    set(1, 10.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(inst);
        for (int k = 1; k <= 188; ++k) ASSERT_TRUE(runs(5e-7, c.events)) << "block " << k;
        EXPECT_FALSE(runs(5e-7, c.events));
    }
}

TEST_F(Parking, HoldNeverParks)
{
    set(8, 1.0);
    quietBlocks(400);
    EXPECT_TRUE(runs(5e-7));
}

// The tail the plugin reports follows the knobs as they are now and is not
// announced when it changes; a host counting it from the end of the input
// would stop a tail that a released Hold or a shortened Decay left sounding.
// Such a tail keeps the calls coming (CONTINUE), however long the input has
// been silent.
TEST_F(Parking, ASoundingTailKeepsTheCallsComing)
{
    struct Case {
        const char* name;
        bool hold;          // Hold engaged as the input stops, released after
        double decayAfter;  // Decay set after the quiet blocks
        int quiet;          // quiet blocks before the check
    } cases[] = {
        {"a held tail, released after a long silence", true, 5.0, 400},
        {"a long tail shortened after the input stopped", false, 0.0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(inst);
        set(8, 0.0);
        set(1, 10.0);
        for (int k = 0; k < 20; ++k) runs(0.5);
        set(8, c.hold ? 1.0 : 0.0);
        for (int k = 0; k < c.quiet; ++k) ASSERT_TRUE(runs(0.0)) << k;
        set(8, 0.0);
        set(1, c.decayAfter);
        EXPECT_TRUE(runs(0.0, CLAP_PROCESS_CONTINUE));
        EXPECT_GT(peak, 1e-3) << "the tail still sounds";
    }
}

TEST_F(Parking, ResetWhileParkedRunsTheNextBlock)
{
    quietBlocks(188);
    EXPECT_FALSE(runs(5e-7));
    reset(inst);
    EXPECT_TRUE(runs(5e-7));
}

// A value event takes effect on the sample it is stamped at, wherever that
// falls in the block: the block before it sounds as if no event came, the
// sample at it already differs. One stamped at or past the block's end takes
// effect from the next block's first sample.
TEST_F(HostTest, ValueEventsTakeEffectOnTheirFrame)
{
    struct Case {
        uint32_t block, time;
        clap_id id;
        double value;
    };
    const Case cases[] = {
        {512, 1, 2, 10.0},   {512, 128, 2, 0.0}, {512, 511, 3, 9.0},  {64, 17, 2, 10.0},
        {1000, 333, 3, 1.0}, {480, 479, 3, 0.0}, {512, 512, 2, 10.0}, {64, 900, 3, 9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " at " << c.time << " of " << c.block);
        Instance plain, changed;
        ASSERT_TRUE(create(plain, module, host));
        ASSERT_TRUE(create(changed, module, host));
        for (Instance* i : {&plain, &changed}) {
            ASSERT_TRUE(init(*i));
            ASSERT_TRUE(activate(*i, 48000, 1, c.block));
            ASSERT_TRUE(startProcessing(*i));
        }
        Ports a, b;
        prepare(a, 2, 2, c.block, false);
        prepare(b, 2, 2, c.block, false);
        qrvtest::Noise noise;
        // A fifth of a second of sound first, so that the reverb sounds too,
        // then the block that carries the event, then one more.
        const int at = int((9600 + c.block - 1) / c.block);
        for (int k = 0; k <= at + 1; ++k) {
            for (uint32_t f = 0; f < c.block; ++f) {
                const double x = 0.3 * noise();
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    setInput(a, ch, f, x);
                    setInput(b, ch, f, x);
                }
            }
            if (k == at) addParamValue(b.events, c.id, c.value, c.time);
            process(plain, a, c.block, int64_t(k) * c.block);
            process(changed, b, c.block, int64_t(k) * c.block);
            clear(b.events);
            if (k < at) continue;
            long first = -1;
            for (uint32_t f = 0; f < c.block && first < 0; ++f)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    if (output(a, ch, f) != output(b, ch, f)) first = long(f);
            const long expected = k == at ? (c.time < c.block ? long(c.time) : -1) : 0;
            if (k == at || c.time >= c.block) {
                EXPECT_EQ(first, expected) << "block " << k;
            }
        }
        destroy(plain);
        destroy(changed);
    }
}

#if defined(__x86_64__)
// A host may unmask floating-point exceptions to catch its own faults; a
// NaN, infinite or huge input must not trap inside the plugin, and the host's
// masks come back with the call.
TEST_F(HostTest, UnmaskedFloatingPointExceptionsNeverTrap)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e39, 5e-324, 1e-40};
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (bool use64 : {false, true}) {
        SCOPED_TRACE(use64 ? "64-bit" : "32-bit");
        Ports ports;
        prepare(ports, 2, 2, 256, use64);
        for (int block = 0; block < 24; ++block) {
            // The input is written while the exceptions are still masked:
            // narrowing 1e300 to single precision overflows in the test's
            // own code.
            for (uint32_t f = 0; f < 256; ++f)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    setInput(ports, ch, f,
                             f % 7 == 0 ? bad[(f / 7 + ch + block) % std::size(bad)]
                                        : 0.5 * std::sin(0.01 * f));
            if (block % 4 == 1) addParamValue(ports.events, 0, block % 6);
            feclearexcept(FE_ALL_EXCEPT);
            feenableexcept(traps);
            const clap_process_status status = process(inst, ports, 256);
            const int enabled = fegetexcept();
            fedisableexcept(FE_ALL_EXCEPT);
            clear(ports.events);
            ASSERT_EQ(status, CLAP_PROCESS_CONTINUE);
            EXPECT_EQ(enabled, traps) << "block " << block;
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t f = 0; f < 256; ++f)
                    ASSERT_TRUE(std::isfinite(output(ports, ch, f))) << "block " << block;
        }
    }
}

TEST_F(HostTest, HostsFloatingPointModeSurvivesTheCall)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    const unsigned saved = _mm_getcsr();
    for (unsigned mode : {saved & ~0x8040u, saved | 0x8040u, (saved & ~0x8040u) | 0x6000u}) {
        SCOPED_TRACE(mode);
        _mm_setcsr(mode);
        Block b;
        b.frames = 64;
        process(inst, b);
        Block empty;
        empty.frames = 0;
        process(inst, empty);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        // exception flags (the low six bits) may be raised by the work; the modes may not change
        EXPECT_EQ(after & ~0x3Fu, mode & ~0x3Fu);
    }
}
#endif

}  // namespace
