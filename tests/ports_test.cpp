// Audio ports, the configurable-ports requests a host may push, latency and the tail.
#include "host_helpers.h"

#include <limits>

using namespace qrvhost;
using qrvtest::HostTest;

namespace {

// The type is held as a std::string so that comparisons go by text rather than by pointer. It is
// also a copy, so a PortView stays usable after the record it came from is gone.
struct PortView {
    uint32_t channels;
    std::string type;
};

// Tests start on the instance that HostTest leaves in inst. Those that need defaults again call
// create and then init on the same variable before going on.
class PortsTest : public HostTest {
protected:
    // Asks the plugin again on every call and keeps nothing, so two calls around a request show
    // what that request changed. Checks here are EXPECT because a gtest ASSERT returns without a
    // value and cannot be used in a function that returns one.
    PortView port(bool isInput)
    {
        const clap_plugin_audio_ports_t* ap = audioPorts(inst);
        EXPECT_NE(ap, nullptr);
        clap_audio_port_info_t info;
        // A non-zero pattern keeps a field the plugin forgot to write from passing as a plausible
        // zero.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_TRUE(ap && ap->get(inst.plugin, 0, isInput, &info));
        return {info.channel_count, info.port_type ? info.port_type : "(null)"};
    }
};

TEST_F(PortsTest, OneMainStereoPortEachWay)
{
    const clap_plugin_audio_ports_t* ap = audioPorts(inst);
    ASSERT_NE(ap, nullptr);
    for (bool isInput : {true, false}) {
        SCOPED_TRACE(isInput ? "input" : "output");
        EXPECT_EQ(ap->count(inst.plugin, isInput), 1u);
        clap_audio_port_info_t info;
        // The fill gives the check of the name's tail its force: on a zeroed record, bytes the
        // plugin never wrote would pass as well.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_TRUE(ap->get(inst.plugin, 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        // Starts at the terminator and runs to the end of the array, so for "Input" it covers
        // index 5 onwards.
        for (size_t k = std::strlen(info.name); k < sizeof info.name; ++k)
            ASSERT_EQ(info.name[k], 0) << "the record is cleared first";
        EXPECT_EQ(info.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ(info.channel_count, 2u);
        ASSERT_NE(info.port_type, nullptr);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);

        // With one port, index 0 is the only valid one. 1 is the first past the end, and
        // UINT32_MAX would slip through a bounds check whose arithmetic wraps, such as index + 1
        // <= count.
        for (uint32_t bad : {1u, 2u, UINT32_MAX}) {
            clap_audio_port_info_t untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            EXPECT_FALSE(ap->get(inst.plugin, bad, isInput, &untouched)) << bad;
        }
    }
}

using Req = clap_audio_port_configuration_request_t;

// Stores the type pointer without copying the text, so the string must outlive the request; the
// callers here pass literals or null.
Req req(bool isInput, uint32_t channels, const char* type, uint32_t index = 0)
{
    Req r{};
    r.is_input = isInput;
    r.port_index = index;
    r.channel_count = channels;
    r.port_type = type;
    r.port_details = nullptr;
    return r;
}

// The one accepted flag is the expected answer of both the query and the apply call. The types are
// what the port must report afterwards, which need not be what was asked: a request with a null
// type and one channel ends as "mono".
struct CapCase {
    const char* name;
    std::vector<Req> requests;
    bool accepted;
    uint32_t inAfter, outAfter;  // channel counts after apply (unchanged when refused)
    const char* inType;
    const char* outType;
};

// Requests in a list act in order and the last one for a port wins: input 1, output 1, input 2
// ends with input 2 and output 1. A null type leaves the channel count to decide, while a type
// that is given must match the count exactly, so 2 with "mono" is refused.
std::vector<CapCase> capCases()
{
    return {
        {"empty list", {}, true, 2, 2, "stereo", "stereo"},
        {"input mono", {req(true, 1, "mono")}, true, 1, 2, "mono", "stereo"},
        {"input one channel, no type", {req(true, 1, nullptr)}, true, 1, 2, "mono", "stereo"},
        {"output mono", {req(false, 1, "mono")}, true, 2, 1, "stereo", "mono"},
        {"both mono then input stereo",
         {req(true, 1, "mono"), req(false, 1, "mono"), req(true, 2, "stereo")},
         true,
         2,
         1,
         "stereo",
         "mono"},
        {"output stereo explicitly", {req(false, 2, "stereo")}, true, 2, 2, "stereo", "stereo"},
        {"two channels called mono", {req(false, 2, "mono")}, false, 2, 2, "stereo", "stereo"},
        {"one channel called stereo", {req(true, 1, "stereo")}, false, 2, 2, "stereo", "stereo"},
        {"valid then invalid",
         {req(true, 1, "mono"), req(false, 3, nullptr)},
         false,
         2,
         2,
         "stereo",
         "stereo"},
        {"invalid then valid",
         {req(true, 5, "surround"), req(false, 1, "mono")},
         false,
         2,
         2,
         "stereo",
         "stereo"},
        {"second port", {req(true, 1, "mono", 1)}, false, 2, 2, "stereo", "stereo"},
        {"huge port index", {req(false, 2, nullptr, UINT32_MAX)}, false, 2, 2, "stereo", "stereo"},
        {"no channels", {req(true, 0, nullptr)}, false, 2, 2, "stereo", "stereo"},
        {"three channels", {req(true, 3, nullptr)}, false, 2, 2, "stereo", "stereo"},
        {"absurd channel count", {req(false, UINT32_MAX, nullptr)}, false, 2, 2, "stereo", "stereo"},
        {"surround type", {req(false, 2, "surround")}, false, 2, 2, "stereo", "stereo"},
        {"ambisonic type", {req(false, 1, "ambisonic")}, false, 2, 2, "stereo", "stereo"},
        {"type differs in case", {req(true, 1, "Mono")}, false, 2, 2, "stereo", "stereo"},
        {"empty type", {req(true, 1, "")}, false, 2, 2, "stereo", "stereo"},
    };
}

TEST_F(PortsTest, ConfigurationRequestsAreTakenWholeOrNotAtAll)
{
    for (const char* extId :
         {CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT}) {
        // Fetched once per extension id and then used on every instance the inner loop creates, so
        // the table must not depend on the instance it was asked from; each call names its
        // instance through inst.plugin.
        auto cap = static_cast<const clap_plugin_configurable_audio_ports_t*>(extension(inst, extId));
        ASSERT_NE(cap, nullptr) << extId;
        for (const CapCase& c : capCases()) {
            SCOPED_TRACE(std::string(extId) + ": " + c.name);
            // start from a fresh instance so every case sees stereo/stereo
            ASSERT_TRUE(create(inst, module, host));
            ASSERT_TRUE(init(inst));
            // Makes the empty case a definite null pointer with count 0, which must be accepted;
            // null with a non-zero count is refused in a test further down.
            const Req* list = c.requests.empty() ? nullptr : c.requests.data();
            const uint32_t n = uint32_t(c.requests.size());
            EXPECT_EQ(cap->can_apply_configuration(inst.plugin, list, n), c.accepted);
            EXPECT_EQ(port(true).channels, 2u) << "asking changes nothing";
            EXPECT_EQ(port(false).channels, 2u) << "asking changes nothing";
            EXPECT_EQ(cap->apply_configuration(inst.plugin, list, n), c.accepted);
            // For refused lists this is the check that nothing was half applied. In "valid then
            // invalid" the first request alone would leave the input at 1, yet it must still read
            // 2.
            EXPECT_EQ(port(true).channels, c.inAfter);
            EXPECT_EQ(port(true).type, c.inType);
            EXPECT_EQ(port(false).channels, c.outAfter);
            EXPECT_EQ(port(false).type, c.outType);
        }
    }
}

// The details pointer is an address that no object occupies, so a plugin that followed it would
// most likely crash the test run instead of failing an expectation.
TEST_F(PortsTest, PortDetailsAreNeverRead)
{
    auto cap = configurablePorts(inst);
    ASSERT_NE(cap, nullptr);
    Req r = req(true, 1, "mono");
    r.port_details = reinterpret_cast<const void*>(uintptr_t(0x10));  // not a valid pointer
    EXPECT_TRUE(cap->apply_configuration(inst.plugin, &r, 1));
    EXPECT_EQ(port(true).channels, 1u);
}

TEST_F(PortsTest, NullRequestListWithACountIsRefused)
{
    auto cap = configurablePorts(inst);
    ASSERT_NE(cap, nullptr);
    EXPECT_FALSE(cap->can_apply_configuration(inst.plugin, nullptr, 1));
    EXPECT_FALSE(cap->apply_configuration(inst.plugin, nullptr, 3));
    EXPECT_EQ(port(true).channels, 2u);
}

TEST_F(PortsTest, PortConfigurationOutlivesActivationAndState)
{
    auto cap = configurablePorts(inst);
    ASSERT_NE(cap, nullptr);
    // One request names the type and the other leaves it null, so both accepted forms of a mono
    // request go through activation and loading.
    Req r[] = {req(true, 1, "mono"), req(false, 1, nullptr)};
    ASSERT_TRUE(cap->apply_configuration(inst.plugin, r, 2));
    ASSERT_TRUE(activate(inst, 48000, 1, 128));
    deactivate(inst);
    ASSERT_TRUE(load("1=3\n"));
    EXPECT_EQ(port(true).channels, 1u);
    EXPECT_EQ(port(false).channels, 1u);
    // The state does not carry the ports: a fresh instance loading it stays stereo.
    const std::string saved = save();
    ASSERT_TRUE(create(inst, module, host));
    ASSERT_TRUE(init(inst));
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(port(true).channels, 2u);
    EXPECT_EQ(port(false).channels, 2u);
}

// ---- latency and tail ----

TEST_F(PortsTest, ReportsNoLatency)
{
    const clap_plugin_latency_t* l = latency(inst);
    ASSERT_NE(l, nullptr);
    // CLAP allows the latency to be asked only while the plugin is being activated or is active,
    // so activation comes first.
    ASSERT_TRUE(activate(inst, 96000, 1, 1024));
    EXPECT_EQ(l->get(inst.plugin), 0u);
}

struct TailCase {
    const char* name;
    double rate;  // 0: never activated (48000 applies)
    std::vector<std::pair<clap_id, double>> set;
    uint32_t samples;
};

TEST_F(PortsTest, TailFollowsDecayModeLowAndHold)
{
    // The fraction of a sample is dropped. Hall: (0.02 + 1.08 x 3.4641 + 0.3) x 48000 gives
    // 194939. Plate: (0.0625 + 1.08 x 2.2361 x 1.4142 + 0.3) x 48000 is about 181332.5 and gives
    // 181332; a pre-delay of 0.25 s instead adds 0.1875 x 48000 = 9000 samples. UINT32_MAX stands
    // for a tail without end.
    const TailCase cases[] = {
        // (pre-delay + 1.08 x decay time + 0.3 s) x rate: Hall's 20 ms and
        // 3.4641 s
        {"defaults before activation", 0, {}, 194939},
        {"defaults at 48 kHz", 48000, {}, 194939},
        // 4 x 30 s of decay
        {"Sparkle, Decay 10, Low 10", 48000, {{0, 5}, {1, 10}, {4, 10}}, 6236160},
        // 30 ms and 0.15 s: (0.03 + 0.162 + 0.3) x 44100 evaluates to just
        // above 21697
        {"Room, Decay 0, Low 0, 44.1 kHz", 44100, {{0, 3}, {1, 0}, {4, 0}}, 21697},
        // 62.5 ms and 2.2361 s x 1.4142
        {"Plate, Decay 5, Low 7.5", 48000, {{0, 1}, {4, 7.5}}, 181332},
        // its pre-delay grows to 250 ms
        {"Plate, Decay 5, Low 7.5, Thing 1 at 10", 48000, {{0, 1}, {4, 7.5}, {6, 10}}, 190332},
        {"Mode 2.5 rounds to Room", 44100, {{0, 2.5}, {1, 0}, {4, 0}}, 21697},
        {"Hold on", 48000, {{8, 1}}, UINT32_MAX},
        {"Hold on, whatever else", 96000, {{8, 1}, {0, 3}, {1, 0}}, UINT32_MAX},
        {"Hold at 0.5 is not infinite", 48000, {{8, 0.5}}, 194939},
        {"Mix, Output, Hi and Things do not count in Hall",
         48000,
         {{2, 0}, {3, 10}, {5, 0}, {6, 10}, {7, 0}},
         194939},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, since values left by the previous one, Hold above all,
        // would change the result.
        ASSERT_TRUE(create(inst, module, host));
        ASSERT_TRUE(init(inst));
        if (c.rate > 0) {
            ASSERT_TRUE(activate(inst, c.rate, 1, 256));
        }
        // Values are set after any activation, so the estimate has to follow changes made on an
        // active instance.
        for (auto [id, v] : c.set) set(id, v);
        EXPECT_EQ(tailSamples(), c.samples);
    }
}

TEST_F(PortsTest, TailFollowsEveryChangeAtOnce)
{
    // Nothing has been activated yet, so this figure and the next are both at the assumed 48000.
    const uint32_t atDefault = tailSamples();
    set(1, 10);
    const uint32_t longer = tailSamples();
    EXPECT_GT(longer, atDefault);
    ASSERT_TRUE(activate(inst, 96000, 1, 64));
    EXPECT_GT(tailSamples(), longer) << "a higher rate means more samples";
    ASSERT_TRUE(startProcessing(inst));
    InputEvents in;
    // This change arrives as an event inside process, unlike the earlier one made through set, and
    // must show in the tail after a single block.
    addParamValue(in, 1, 0);
    Block b;
    b.frames = 64;
    process(inst, b, &in);
    // The rate is now twice that of the default figure, so the shorter Decay has to outweigh the
    // doubling for this to hold.
    EXPECT_LT(tailSamples(), atDefault) << "read from the parameter values, not the engine's setting";
    // Low below the centre never shortens the estimate.
    const uint32_t lowCentre = tailSamples();
    set(4, 0);
    // Low lengthens the tail only above its centre, as 7.5 does by 1.4142 in the Plate case; at 0
    // the figure must stay exactly equal, not merely close.
    EXPECT_EQ(tailSamples(), lowCentre);
}

}  // namespace
