// The module as a host first meets it: entry, factory, descriptor, instance lifecycle,
// the extension table, and what the plugin asks of its host.
#include "host_helpers.h"

#include <set>

using namespace qrvhost;
using qrvtest::HostTest;

namespace {

// Country code, maker, then the product name followed by "-reverb": lower case, three
// dot-separated parts.
bool reverseDomainId(const std::string& id)
{
    // With no dot at all, dot1 is npos, dot1 + 1 wraps to 0 and the second search also finds
    // nothing; the dot1 != 2 test below then rejects the id.
    size_t dot1 = id.find('.'), dot2 = id.find('.', dot1 + 1);
    // A first dot at index 2 means a two-character country code. dot2 == dot1 + 1 would be an
    // empty maker part, and a third dot would make a fourth part. In "de.ab.x-reverb" dot1 is 2
    // and dot2 is 5, which passes.
    if (dot1 != 2 || dot2 == std::string::npos || dot2 == dot1 + 1 ||
        id.find('.', dot2 + 1) != std::string::npos)
        return false;
    // The casts matter because islower and isdigit are undefined for negative values, which a
    // plain char can hold for bytes outside ASCII.
    for (char c : id)
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    const std::string suffix = "-reverb";
    // The size test demands at least one product character ahead of the suffix and keeps the
    // subtraction below from wrapping. "de.ab.-reverb" has 13 characters, and 5 + 1 + 7 is 13, so
    // it fails; "de.ab.x-reverb" has 14 and passes.
    return id.size() > dot2 + 1 + suffix.size() &&
           id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Module, LoadsThroughItsEntryAndFactory)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    EXPECT_TRUE(m.error.empty());
    const clap_version_t v = m.entry->clap_version;
    // The entry and the descriptor carry separate version fields. The entry is expected to say
    // 1.2.10 here, while DescriptorSaysWhatThePluginIs expects 1.2.2 in the descriptor, so
    // changing one does not cover the other.
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.revision, 10u);
    EXPECT_EQ(pluginCount(m), 1u);
}

// Takes the two ways a load can fail: the file cannot be opened, or it opens but has no entry
// symbol. In both the message has to name the cause, and the handle has to be null again so that
// nothing half loaded is left in the Module.
TEST(Module, HostLibraryExplainsWhyALoadFailed)
{
    Module missing;
    EXPECT_FALSE(load(missing, "/nonexistent/quorvel-reverb.clap"));
    EXPECT_NE(missing.error.find("/nonexistent/quorvel-reverb.clap"), std::string::npos);
    EXPECT_EQ(missing.handle, nullptr);

    // A real shared object that is no CLAP module.
    Module notClap;
    // A bare library name with no slash is looked up on the dynamic loader's search path, so this
    // step relies on a system whose maths library goes by that name.
    EXPECT_FALSE(load(notClap, "libm.so.6"));
    EXPECT_NE(notClap.error.find("clap_entry"), std::string::npos) << notClap.error;
    EXPECT_EQ(notClap.handle, nullptr);
    EXPECT_EQ(notClap.factory, nullptr);
}

TEST(Module, ToleratesRepeatedInitAndDeinit)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    // A second loader of the same file shares the dlopen handle and calls init again.
    Module second;
    ASSERT_TRUE(load(second, QRV_MODULE_PATH)) << second.error;
    // Counting one init for each of the two loads, this call makes three. The two deinits leave
    // one, the next init makes two, and unloading the second loader leaves one, so the first
    // loader's module must still be initialised for the create below.
    EXPECT_TRUE(m.entry->init(QRV_MODULE_PATH));
    m.entry->deinit();
    m.entry->deinit();
    EXPECT_TRUE(m.entry->init(QRV_MODULE_PATH));
    unload(second);

    // The first loader still works after all of that.
    Host h;
    // Locals are destroyed in reverse order of declaration, so the instance goes before the host
    // and the module it was created from. Keep it declared after both.
    Instance i;
    ASSERT_TRUE(create(i, m, h));
    EXPECT_TRUE(init(i));
}

TEST(Module, OffersOnlyThePluginFactory)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    EXPECT_EQ(m.entry->get_factory(CLAP_PLUGIN_FACTORY_ID), m.factory);
    // Besides real ids of other factories, the list holds near misses: another version number, a
    // missing last letter, upper case, empty and null. A lookup that compares prefixes, ignores
    // case or reads the id before testing for null would fail here.
    const char* others[] = {
        "clap.plugin-factory-info-as-vst3/1",
        CLAP_PRESET_DISCOVERY_FACTORY_ID,
        CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT,
        "clap.plugin-factory/2",
        "clap.plugin-factor",
        "CLAP.PLUGIN-FACTORY",
        "",
        nullptr,
    };
    for (const char* id : others) {
        SCOPED_TRACE(id ? id : "(null)");
        EXPECT_EQ(m.entry->get_factory(id), nullptr);
    }
}

TEST(Module, FactoryKnowsOneDescriptor)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    const clap_plugin_descriptor_t* d = descriptor(m, 0);
    ASSERT_NE(d, nullptr);
    // Pointer identity matters beyond this test: EachCreateYieldsAnIndependentInstance compares
    // every instance's desc with this same address.
    EXPECT_EQ(descriptor(m, 0), d) << "the same object every time";
    EXPECT_EQ(descriptor(m, 1), nullptr);
    // The largest index would turn into -1 if it were converted to a signed 32-bit int, and could
    // then slip past a check that only looks for index < 1.
    EXPECT_EQ(descriptor(m, UINT32_MAX), nullptr);
}

TEST(Module, DescriptorSaysWhatThePluginIs)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    const clap_plugin_descriptor_t* d = descriptor(m, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    ASSERT_NE(d->id, nullptr);
    // country code, maker, product followed by "-reverb", lower case, dot-separated
    EXPECT_TRUE(reverseDomainId(d->id)) << d->id;
    EXPECT_STREQ(d->name, "Quorvel Reverb (after Vantorel Effects Reverb)");
    EXPECT_STREQ(d->vendor, "corvexa");
    // empty strings, not null pointers, so a host that prints them prints nothing
    ASSERT_NE(d->url, nullptr);
    ASSERT_NE(d->manual_url, nullptr);
    ASSERT_NE(d->support_url, nullptr);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "1.2");
    EXPECT_STREQ(d->description,
                 "Reverb after the published specifications of the Vantorel Effects Reverb (own "
                 "design, algorithms not published): hall, plate (Dattorro), spring (dispersive "
                 "waveguides), room, modulated, sparkle (octave shimmer); decay, mix, output, low, "
                 "hi, thing 1/2, infinite hold; mono in, stereo out");
    // The loop below stops only at the list's terminating null pointer, so the list itself must
    // not be null before it is walked.
    ASSERT_NE(d->features, nullptr);
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
    // Comparing whole vectors fixes the order and the number of features as well as their names.
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "reverb", "stereo"}));
}

TEST(Module, CreateRefusesAnyOtherPluginId)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    const std::string id = descriptor(m, 0)->id;
    std::string oneOff = id;
    // Picks a last character that is sure to differ from the real one. An id ending in "-reverb"
    // ends in 'b', so it gets 'c'; the length stays the same and only the final character can give
    // the mismatch away.
    oneOff.back() = oneOff.back() == 'b' ? 'c' : 'b';
    std::string upper = id;
    // This gives a wrong id only if the real one starts with a letter; a leading digit has no
    // upper case, and the string would then equal the valid id.
    upper[0] = char(std::toupper(upper[0]));
    const std::string wrong[] = {oneOff, id.substr(0, id.size() - 1), id + "x", id + " ", upper, ""};
    Host h;
    for (const std::string& w : wrong) {
        SCOPED_TRACE(w);
        EXPECT_EQ(m.factory->create_plugin(m.factory, &h.clap, w.c_str()), nullptr);
    }
    // Null is tried on its own because the loop's ids are std::string objects, which cannot stand
    // for a null pointer.
    EXPECT_EQ(m.factory->create_plugin(m.factory, &h.clap, nullptr), nullptr);
    EXPECT_EQ(callCount(h), 0) << "a refused create asks nothing of the host";
}

TEST(Module, EachCreateYieldsAnIndependentInstance)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    Host h1, h2;
    Instance a, b;
    ASSERT_TRUE(create(a, m, h1));
    ASSERT_TRUE(create(b, m, h2));
    EXPECT_EQ(callCount(h1), 0) << "create stores the host and calls nothing of it";
    EXPECT_NE(a.plugin, b.plugin);
    EXPECT_NE(a.plugin->plugin_data, b.plugin->plugin_data);
    EXPECT_EQ(a.plugin->desc, descriptor(m, 0));
    EXPECT_EQ(b.plugin->desc, descriptor(m, 0));
    ASSERT_TRUE(init(a));
    ASSERT_TRUE(init(b));

    // A value set on one instance stays there.
    InputEvents in;
    addParamValue(in, 1, 9.0);
    OutputEvents out;
    // Neither instance has been activated, so the event is delivered through flush and not through
    // a process call.
    params(a)->flush(a.plugin, &in.list, &out.list);
    double va = 0, vb = 0;
    ASSERT_TRUE(params(a)->get_value(a.plugin, 1, &va));
    ASSERT_TRUE(params(b)->get_value(b.plugin, 1, &vb));
    // Exact comparison works because 9.0 and 5.0 are represented without rounding in both float
    // and double. The 5.0 read from b is the parameter's value before any event reaches it.
    EXPECT_EQ(va, 9.0);
    EXPECT_EQ(vb, 5.0);
}

// ---- the instance and its extension table ----

TEST_F(HostTest, OffersItsEightExtensions)
{
    const char* offered[] = {CLAP_EXT_GUI,
                             CLAP_EXT_TIMER_SUPPORT,
                             CLAP_EXT_LATENCY,
                             CLAP_EXT_TAIL,
                             CLAP_EXT_PARAMS,
                             CLAP_EXT_AUDIO_PORTS,
                             CLAP_EXT_CONFIGURABLE_AUDIO_PORTS,
                             CLAP_EXT_STATE};
    for (const char* id : offered) {
        SCOPED_TRACE(id);
        EXPECT_NE(extension(inst, id), nullptr);
    }
    EXPECT_EQ(extension(inst, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT),
              extension(inst, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS))
        << "the draft id names the same table";
}

TEST_F(HostTest, ExtensionIdsMatchExactly)
{
    // Of the configurable-ports ids, only the two header constants checked in the test above may
    // be answered. The unversioned name, "/2" and ".draft0" must all give null, so the lookup has
    // to compare whole strings.
    const char* unknown[] = {
        "CLAP.PARAMS",
        "clap.Params",
        "clap.params ",
        "clap.param",
        "clap.configurable-audio-ports",
        "clap.configurable-audio-ports/2",
        "clap.configurable-audio-ports.draft0",
        "clap.audio-ports-config",
        "clap.note-ports",
        "clap.render",
        "clap.state-context/2",
        "",
        nullptr,
    };
    for (const char* id : unknown) {
        SCOPED_TRACE(id ? id : "(null)");
        EXPECT_EQ(extension(inst, id), nullptr);
    }
}

TEST_F(HostTest, ExtensionTablesAreSharedByAllInstances)
{
    Instance other;
    ASSERT_TRUE(create(other, module, host));
    ASSERT_TRUE(init(other));
    for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_TAIL, CLAP_EXT_AUDIO_PORTS}) {
        SCOPED_TRACE(id);
        // Equal addresses mean the tables hold nothing that belongs to one instance; their
        // functions have to find their state through the plugin pointer passed to them.
        EXPECT_EQ(extension(inst, id), extension(other, id));
    }
}

TEST_F(HostTest, LifecycleCallsInAnyLegalOrderSucceed)
{
    // Activating twice without deactivating, at different rates and block limits.
    EXPECT_TRUE(activate(inst, 44100, 1, 512));
    EXPECT_TRUE(activate(inst, 96000, 32, 64));
    EXPECT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 64;
    EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
    reset(inst);
    EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
    stopProcessing(inst);
    // Processing is stopped and started again without a new activation, so stopping must not give
    // up what activate prepared.
    EXPECT_TRUE(startProcessing(inst));
    stopProcessing(inst);
    deactivate(inst);
    // Deactivating an instance that is not active does no harm.
    deactivate(inst);
    EXPECT_TRUE(activate(inst, 48000, 1, 4096));
    deactivate(inst);
    // Called with no callback requested by this test, after the instance is inactive: it has to
    // cope with having nothing to do.
    inst.plugin->on_main_thread(inst.plugin);
}

TEST_F(HostTest, DestroysWhileActiveAndProcessing)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    // Straight to destroy, bypassing the host library's orderly teardown; the sanitizer
    // build reports whatever this leaves behind.
    inst.plugin->destroy(inst.plugin);
    // The plugin is already gone, so the pointer is cleared to keep later teardown from using or
    // destroying it a second time.
    inst.plugin = nullptr;
}

TEST_F(HostTest, ActivatesAtCommonRatesAndBlockLimits)
{
    struct Case {
        double rate;
        uint32_t minFrames, maxFrames;
    } cases[] = {{8000, 1, 1},      {22050, 1, 64},    {44100, 64, 64},   {48000, 1, 8192},
                 {96000, 16, 2048}, {192000, 1, 4096}, {384000, 512, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_TRUE(activate(inst, c.rate, c.minFrames, c.maxFrames));
        ASSERT_TRUE(startProcessing(inst));
        Block b;
        // Runs the largest block that the activation allows, from a single frame up to 8192, since
        // buffers sized from that limit are fully used only then.
        b.frames = c.maxFrames;
        qrvtest::fillSine(b, 0.5);
        EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
        stopProcessing(inst);
        deactivate(inst);
    }
}

TEST_F(HostTest, RefusesSampleRatesTheEngineCannotRun)
{
    // Refused before anything is built: no memory is taken and nothing changes, so
    // the instance stays as it was, and a good rate afterwards works.
    const double limit = 3072000, lowest = 1000;
    ASSERT_TRUE(activate(inst, lowest, 1, 64)) << "the lowest supported rate";
    deactivate(inst);
    ASSERT_TRUE(activate(inst, limit, 1, 64)) << "the highest supported rate";
    deactivate(inst);
    // Taken after the activation at the highest rate, this is the tail that must survive the
    // refusals below. If a refused rate were stored, a tail counted in samples would change with
    // it.
    const uint32_t tailBefore = tailSamples();
    // The two nextafter values are the closest doubles outside the range, which together with the
    // activations above shows that both limits are inclusive. NaN makes every ordered comparison
    // false, so a check written as "too low or too high" would let it through; the rate must be
    // shown to lie inside the range.
    for (double rate :
         {0.0, -0.0, -48000.0, std::nan(""), HUGE_VAL, -HUGE_VAL, std::nextafter(limit, HUGE_VAL),
          1e7, 1e300, 0.001, 5e-324, 1.0, std::nextafter(lowest, 0.0)}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(activate(inst, rate, 1, 64));
        EXPECT_FALSE(inst.active);
        EXPECT_EQ(tailSamples(), tailBefore) << "the rate of the last good activation stays";
        Block b;
        b.frames = 64;
        qrvtest::fillSine(b, 0.5);
        EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(qrvtest::silent(b)) << "no engine runs";
    }
    ASSERT_TRUE(activate(inst, 44100, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 64;
    qrvtest::fillSine(b, 0.5);
    EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
    EXPECT_FALSE(qrvtest::silent(b));

    // Asked again while active (which a host should not do): the engine at
    // 44.1 kHz runs on, as a second instance that was never asked shows.
    Instance other;
    ASSERT_TRUE(create(other, module, host));
    ASSERT_TRUE(init(other));
    ASSERT_TRUE(activate(other, 44100, 1, 64));
    ASSERT_TRUE(startProcessing(other));
    Block o;
    o.frames = 64;
    qrvtest::fillSine(o, 0.5);
    // The second instance gets the same single block that the first has already processed, so both
    // engines stand at the same point before the refused calls.
    process(other, o);
    const uint32_t tailAt44k = tailSamples();
    for (double rate : {0.001, 0.0, 1e9}) {
        EXPECT_FALSE(activate(inst, rate, 1, 64));
        EXPECT_EQ(tailSamples(), tailAt44k);
    }
    // The outputs must match sample for sample. Had a refused activate reset or rebuilt the first
    // engine, the reverberation left from its earlier block would be gone and these blocks would
    // differ from the second instance's.
    for (int k = 0; k < 4; ++k) {
        qrvtest::fillSine(b, 0.5);
        qrvtest::fillSine(o, 0.5);
        process(inst, b);
        process(other, o);
        EXPECT_EQ(b.out, o.out);
    }
}

// ---- what the plugin asks of its host ----

// Runs everything a host can do with an instance that has no editor open.
void fullSession(Host& h, const Module& m)
{
    Instance i;
    ASSERT_TRUE(create(i, m, h));
    ASSERT_TRUE(init(i));
    ASSERT_TRUE(activate(i, 48000, 1, 512));
    ASSERT_TRUE(startProcessing(i));
    InputEvents in;
    addParamValue(in, 1, 7.5);
    addParamValue(in, 0, 3);
    OutputEvents out;
    Block b;
    b.frames = 512;
    qrvtest::fillSine(b, 0.3);
    process(i, b, &in, &out);
    reset(i);
    process(i, b, &in, &out);
    stopProcessing(i);
    params(i)->flush(i.plugin, &in.list, &out.list);
    char text[64];
    params(i)->value_to_text(i.plugin, 1, 2.5, text, sizeof text);
    OutStream saved;
    state(i)->save(i.plugin, &saved.stream);
    // The bytes just saved are fed straight back, so the load sees a state the plugin wrote itself
    // and goes down its success path.
    InStream loaded(saved.bytes);
    state(i)->load(i.plugin, &loaded.stream);
    // The load only requests a main-thread callback; the host has to run it before the plugin
    // rescans its values. Without this step the rescan expected by the first test below would
    // never be recorded.
    runCallback(h, i.plugin);
    tail(i)->get(i.plugin);
    deactivate(i);
    // Destroying here, inside the session, means the callers' counts also cover whatever the
    // plugin asks of its host while being torn down.
    destroy(i);
}

TEST(HostServices, PluginAsksNothingBeyondItsTwoHostExtensions)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    Host h;
    // A failed ASSERT inside fullSession returns from that function only, so the checks below
    // would still run, on a host that saw just part of the session. Look at the first failure
    // reported before reading the counts.
    fullSession(h, m);
    EXPECT_EQ(h.restartRequests, 0);
    EXPECT_EQ(h.processRequests, 0);
    EXPECT_EQ(h.callbackRequests, 1) << "the state load asks for a main-thread callback";
    // Comparing the whole vector demands exactly one rescan with exactly this flag; a second
    // rescan or an extra flag fails.
    EXPECT_EQ(h.rescans, std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES})
        << "where the values are rescanned, and nothing else asks for a rescan";
    EXPECT_TRUE(h.clears.empty());
    EXPECT_TRUE(h.registered.empty()) << "no editor, no timer";
    EXPECT_TRUE(h.unregistered.empty()) << "no timer was registered, none to unregister";
    EXPECT_EQ(h.flushRequests, 0) << "host events queue nothing to send back";
    // This limits what may be asked for and does not require either id to be queried. The
    // comparisons are by content, as q is a std::string.
    for (const std::string& q : h.queries) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(q == CLAP_EXT_TIMER_SUPPORT || q == CLAP_EXT_PARAMS);
    }
}

TEST(HostServices, HostWithoutExtensionsGetsTheSameSession)
{
    Module m;
    ASSERT_TRUE(load(m, QRV_MODULE_PATH)) << m.error;
    Host h;
    // Both offers are withdrawn before the instance exists, so a lookup made at any stage, from
    // create onwards, finds them missing.
    h.offerTimer = false;
    h.offerParams = false;
    fullSession(h, m);
    EXPECT_TRUE(h.registered.empty());
    EXPECT_TRUE(h.unregistered.empty());
    EXPECT_EQ(h.flushRequests, 0);
    // The same state load that brings one callback request in the test above must bring none here,
    // since the only work that callback had was the rescan.
    EXPECT_EQ(h.callbackRequests, 0) << "no host to tell of a rescan, no callback to ask for";
}

}  // namespace
