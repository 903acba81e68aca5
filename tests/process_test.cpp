// The process callback as hosts call it: every buffer shape, sample size and state a
// host can present. Until the engine is built into the shell an active instance has no
// engine, and every block must come back as silence with the continue status.
#include "host_helpers.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace qrvhost;
using qrvtest::HostTest;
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
void everyShapeIsSilent(Instance& inst)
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
        if (!s.nullData) {
            EXPECT_TRUE(silent(b)) << "every channel of every output port is written with zeros";
        }
        EXPECT_TRUE(b.inputsIntact);
    }
}

TEST_F(HostTest, ActiveInstanceWithoutEngineOutputsSilenceInEveryShape)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    everyShapeIsSilent(inst);
}

TEST_F(HostTest, InactiveInstanceOutputsSilenceInEveryShape)
{
    everyShapeIsSilent(inst);  // never activated
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    deactivate(inst);
    everyShapeIsSilent(inst);  // after deactivation
}

TEST_F(HostTest, BlocksLongerThanTheActivationLimitAreProcessed)
{
    ASSERT_TRUE(activate(inst, 48000, 16, 64));
    ASSERT_TRUE(startProcessing(inst));
    for (uint32_t frames : {64u, 65u, 4096u, 1u, 48000u, 80u}) {
        SCOPED_TRACE(frames);
        for (bool use64 : {false, true}) {
            Block b;
            b.frames = frames;
            b.use64 = use64;
            b.outFill = -0.5;
            qrvtest::fillSine(b, 0.5);
            ASSERT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
            EXPECT_TRUE(silent(b));
        }
    }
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
    for (int block = 0; block < 48000 * 60 / 512; ++block) {
        Block b;
        b.frames = 512;
        b.steadyTime = steady;
        b.transport = block % 3 ? &transport : nullptr;
        steady += 512;
        if (block % 500 == 0)
            reset(inst);
        if (block % 1700 == 0) {
            stopProcessing(inst);
            ASSERT_TRUE(startProcessing(inst));
        }
        ASSERT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE) << "block " << block;
        ASSERT_TRUE(silent(b)) << "block " << block;
    }
}

#if defined(__x86_64__)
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

} // namespace
