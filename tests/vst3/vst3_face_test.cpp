// The module's VST3 face, driven through the VST3 SDK's hosting classes as a VST3
// host drives it: the bundle's class, its parameters and their texts, state through
// the VST3 interfaces and 32-bit processing. Each is held against what the CLAP face
// of the same module gives for the same values.
#include "host_helpers.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/plugprovider.h"
#include "public.sdk/source/vst/hosting/processdata.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Two leaks of the wrapper kit (clap-wrapper 0.13.0), not of the plugin: it takes one
// reference too many on each VST3 parameter object it makes for an instance
// (Vst3Parameter::create adds a reference the parameter container already owns), and
// its process adapter never frees the buffers setupProcessing allocates at each
// activation. The leak checker is told to pass over both.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:Vst3Parameter::create\nleak:Clap::ProcessAdapter::setupProcessing\n";
}

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A setting away from every default: Plate, knobs off centre, hold off.
const std::string PLATE_STATE = "0=1\n1=7.5\n2=6.25\n3=4.5\n4=3\n5=8.75\n6=2.5\n7=6\n8=0\n";

std::string utf8(const TChar* s) { return StringConvert::convert(s); }

// A host's component handler: it counts what the plugin reports through it.
class Handler : public IComponentHandler {
public:
    int edits = 0;     // beginEdit, performEdit and endEdit calls: user edits
    int restarts = 0;  // restartComponent calls

    Handler() { FUNKNOWN_CTOR }
    virtual ~Handler(){FUNKNOWN_DTOR} tresult PLUGIN_API beginEdit(ParamID) override
    {
        return count(edits);
    }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return count(edits); }
    tresult PLUGIN_API endEdit(ParamID) override { return count(edits); }
    tresult PLUGIN_API restartComponent(int32) override { return count(restarts); }
    DECLARE_FUNKNOWN_METHODS

private:
    static tresult count(int& calls)
    {
        ++calls;
        return kResultOk;
    }
};
IMPLEMENT_FUNKNOWN_METHODS(Handler, IComponentHandler, IComponentHandler::iid)

// The host application object the plugin sees as its context; one for the process.
FUnknown* hostContext()
{
    static IPtr<HostApplication> app = owned(new HostApplication);
    PluginContextFactory::instance().setPluginContext(app.get());
    return app.get();
}

// One loaded bundle and one instance of its audio-effect class, created and
// initialised through PlugProvider as a VST3 host does, beside the CLAP face's
// instance of HostTest. The bundle's module is the same file as the CLAP module.
class Vst3Face : public qrvtest::HostTest {
protected:
    VST3::Hosting::Module::Ptr bundle;
    VST3::Hosting::ClassInfo effect;
    IPtr<PlugProvider> provider;
    IPtr<IComponent> component;
    IPtr<IEditController> controller;
    IPtr<IAudioProcessor> processor;

    void SetUp() override
    {
        qrvtest::HostTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        bundle = VST3::Hosting::Module::create(QRV_VST3_BUNDLE, error);
        ASSERT_TRUE(bundle) << error;
        bundle->getFactory().setHostContext(hostContext());
        int effects = 0;
        for (const auto& info : bundle->getFactory().classInfos()) {
            if (info.category() == kVstAudioEffectClass) {
                effect = info;
                ++effects;
            }
        }
        ASSERT_EQ(effects, 1);
        ASSERT_TRUE(open(provider, component, controller));
        processor = U::cast<IAudioProcessor>(component);
        ASSERT_TRUE(processor);
    }

    void TearDown() override
    {
        processor = nullptr;
        controller = nullptr;
        component = nullptr;
        provider = nullptr;
        bundle.reset();
    }

    // Creates and initialises one more instance of the class (component and controller).
    bool open(IPtr<PlugProvider>& p, IPtr<IComponent>& c, IPtr<IEditController>& e)
    {
        p = owned(new PlugProvider(bundle->getFactory(), effect, true));
        if (!p->initialize()) return false;
        c = p->getComponentPtr();
        e = p->getControllerPtr();
        return c && e;
    }

    // Loads a state into an instance as a host restores a project: the component
    // first, then the same bytes to the controller. The face is one object for both
    // (a single-component effect), which has nothing to do with the second call.
    static void setState(IComponent* c, IEditController* e, const std::string& bytes)
    {
        IPtr<MemoryStream> s = owned(new MemoryStream);
        int32 written = 0;
        ASSERT_EQ(s->write(const_cast<char*>(bytes.data()), int32(bytes.size()), &written), kResultOk);
        ASSERT_EQ(written, int32(bytes.size()));
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(c->setState(s), kResultOk);
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        const tresult r = e->setComponentState(s);
        ASSERT_TRUE(r == kResultOk || r == kNotImplemented) << r;
    }

    static std::string getState(IComponent* c)
    {
        IPtr<MemoryStream> s = owned(new MemoryStream);
        EXPECT_EQ(c->getState(s), kResultOk);
        return std::string(s->getData(), size_t(s->getSize()));
    }

    std::string vst3Text(ParamID id, ParamValue normalized)
    {
        String128 text{};
        EXPECT_EQ(controller->getParamStringByValue(id, normalized, text), kResultOk);
        return utf8(text);
    }
};

TEST_F(Vst3Face, ClassInfoNamesTheReverb)
{
    const clap_plugin_descriptor_t* desc = qrvhost::descriptor(module, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(effect.name(), desc->name);
    EXPECT_EQ(effect.name(), "Quorvel Reverb (after Vantorel Effects Reverb)");
    EXPECT_EQ(effect.vendor(), "corvexa");
    EXPECT_EQ(effect.version(), "1.2");
    EXPECT_NE(effect.subCategoriesString().find("Reverb"), std::string::npos)
        << effect.subCategoriesString();
    EXPECT_NE(effect.subCategoriesString().find("Fx"), std::string::npos)
        << effect.subCategoriesString();
}

// The nine parameters with the CLAP face's names, ranges and defaults, and for every
// value a host may show, the CLAP face's text: at the defaults and in another setting
// (knob texts describe the whole setting, so they change with it).
TEST_F(Vst3Face, ParametersAndTextsMatchTheClapFace)
{
    ASSERT_EQ(controller->getParameterCount(), int32(qrvtest::NUM_PARAMS));
    const std::vector<double> normalized = {0.0, 0.05, 0.1,  0.25, 1.0 / 3.0,
                                            0.5, 0.6,  0.75, 0.9,  1.0};

    for (const std::string& setting : {std::string(), PLATE_STATE}) {
        SCOPED_TRACE(setting.empty() ? "defaults" : "plate setting");
        if (!setting.empty()) {
            ASSERT_TRUE(load(setting));
            setState(component, controller, setting);
        }
        for (int32 index = 0; index < int32(qrvtest::NUM_PARAMS); ++index) {
            clap_param_info_t clap{};
            ASSERT_TRUE(params().get_info(inst.plugin, uint32_t(index), &clap));
            ParameterInfo info{};
            ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
            SCOPED_TRACE(clap.name);
            EXPECT_EQ(utf8(info.title), clap.name);
            const double span = clap.max_value - clap.min_value;
            const bool stepped = (clap.flags & CLAP_PARAM_IS_STEPPED) != 0;
            EXPECT_EQ(info.stepCount, stepped ? int32(span) : 0);
            EXPECT_DOUBLE_EQ(info.defaultNormalizedValue,
                             (clap.default_value - clap.min_value) / span);
            EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);

            std::vector<double> values = normalized;
            if (stepped)
                for (int k = 0; k <= int(span); ++k) values.push_back(k / span);
            for (double v : values) {
                EXPECT_EQ(vst3Text(info.id, v), text(clap.id, clap.min_value + v * span))
                    << "normalized " << v;
            }
        }
    }
}

// State saved through the VST3 interfaces is the CLAP face's state text, and it
// comes back whole in a fresh instance.
TEST_F(Vst3Face, StateRoundTripsThroughTheVst3Interfaces)
{
    ASSERT_TRUE(load(PLATE_STATE));
    const std::string clapState = save();
    setState(component, controller, PLATE_STATE);
    const std::string saved = getState(component);
    EXPECT_EQ(saved, clapState);

    IPtr<PlugProvider> p2;
    IPtr<IComponent> c2;
    IPtr<IEditController> e2;
    ASSERT_TRUE(open(p2, c2, e2));
    EXPECT_NE(getState(c2), saved);  // a fresh instance is at its defaults
    setState(c2, e2, saved);
    EXPECT_EQ(getState(c2), saved);
}

// A stream of noise through both faces with the same setting, block sizes and one
// automated change in the middle: the 32-bit outputs are identical, sample for sample.
TEST_F(Vst3Face, ProcessesNoiseExactlyAsTheClapFace)
{
    constexpr double RATE = 48000;
    constexpr int32 MAX_FRAMES = 512;
    const std::vector<int32> blocks = {512, 512, 300, 512, 64, 512, 512, 512};
    constexpr size_t AUTOMATED_BLOCK = 3;
    constexpr int32 AUTOMATED_OFFSET = 100;
    constexpr clap_id DECAY = 1;
    constexpr double DECAY_NORMALIZED = 0.875;  // 8.75, exact in both faces

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> input(2);
    for (int32 n : blocks)
        for (auto& ch : input)
            for (int32 f = 0; f < n; ++f) ch.push_back(noise(rng));

    // CLAP face.
    ASSERT_TRUE(load(PLATE_STATE));
    ASSERT_TRUE(qrvhost::activate(inst, RATE, MAX_FRAMES, MAX_FRAMES));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    qrvhost::Ports ports;
    qrvhost::prepare(ports, 2, 2, MAX_FRAMES, false);
    std::vector<std::vector<float>> clapOut(2);
    size_t at = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        qrvhost::clear(ports.events);
        if (b == AUTOMATED_BLOCK)
            qrvhost::addParamValue(ports.events, DECAY, DECAY_NORMALIZED * 10.0, AUTOMATED_OFFSET);
        for (uint32_t c = 0; c < 2; ++c)
            for (int32 f = 0; f < blocks[b]; ++f)
                qrvhost::setInput(ports, c, uint32_t(f), input[c][at + size_t(f)]);
        ASSERT_EQ(qrvhost::process(inst, ports, uint32_t(blocks[b]), int64_t(at)),
                  CLAP_PROCESS_CONTINUE);
        for (uint32_t c = 0; c < 2; ++c)
            for (int32 f = 0; f < blocks[b]; ++f) clapOut[c].push_back(ports.out32[c][size_t(f)]);
        at += size_t(blocks[b]);
    }

    // VST3 face.
    setState(component, controller, PLATE_STATE);
    ProcessSetup setup{kRealtime, kSample32, MAX_FRAMES, RATE};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->activateBus(kAudio, kInput, 0, true), kResultOk);
    ASSERT_EQ(component->activateBus(kAudio, kOutput, 0, true), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    HostProcessData data;
    ASSERT_TRUE(data.prepare(*component, MAX_FRAMES, kSample32));
    ASSERT_EQ(data.numInputs, 1);
    ASSERT_EQ(data.numOutputs, 1);
    ASSERT_EQ(data.inputs[0].numChannels, 2);
    ASSERT_EQ(data.outputs[0].numChannels, 2);
    ProcessContext context{};
    context.sampleRate = RATE;
    data.processContext = &context;
    std::vector<std::vector<float>> vst3Out(2);
    at = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        ParameterChanges changes;
        if (b == AUTOMATED_BLOCK) {
            int32 queueIndex = 0;
            ParameterInfo decay{};
            ASSERT_EQ(controller->getParameterInfo(int32(DECAY), decay), kResultOk);
            IParamValueQueue* queue = changes.addParameterData(decay.id, queueIndex);
            ASSERT_NE(queue, nullptr);
            int32 pointIndex = 0;
            ASSERT_EQ(queue->addPoint(AUTOMATED_OFFSET, DECAY_NORMALIZED, pointIndex), kResultOk);
        }
        data.inputParameterChanges = &changes;
        data.numSamples = blocks[b];
        context.projectTimeSamples = TSamples(at);
        for (int32 c = 0; c < 2; ++c)
            for (int32 f = 0; f < blocks[b]; ++f)
                data.inputs[0].channelBuffers32[c][f] = input[size_t(c)][at + size_t(f)];
        ASSERT_EQ(processor->process(data), kResultOk);
        for (int32 c = 0; c < 2; ++c)
            for (int32 f = 0; f < blocks[b]; ++f)
                vst3Out[size_t(c)].push_back(data.outputs[0].channelBuffers32[c][f]);
        at += size_t(blocks[b]);
    }
    data.inputParameterChanges = nullptr;
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);

    // The reverb rang: the comparison is not of silence.
    double energy = 0;
    for (float x : clapOut[0]) energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(vst3Out[c].size(), clapOut[c].size());
        size_t differing = 0, first = 0;
        for (size_t f = 0; f < clapOut[c].size(); ++f)
            if (vst3Out[c][f] != clapOut[c][f] && differing++ == 0) first = f;
        EXPECT_EQ(differing, 0u) << "channel " << c << ", first at frame " << first;
    }
    // The automated change reached the plugin through the VST3 face and stays in its state.
    EXPECT_NE(getState(component).find("\n1=8.75\n"), std::string::npos) << getState(component);
}

// A state loaded into an instance as VST3 hosts load a preset or a project, in every
// order the API allows for the component handler (handed over before the load,
// after it, or never) and for processing (running when the load comes, as in a
// host playing a session, started after it, or never, as in a host that only
// inspects the plugin). At the first processed block after the load the controller
// holds the loaded values, as a host reads them, with the plugin's output parameter
// changes applied as hosts apply them; nothing reached the handler as a user edit;
// and the sound is the CLAP face's for the same calls. Without processing, the load
// and the instance's end pass without a crash, whatever the handler.
TEST_F(Vst3Face, ControllerHoldsTheLoadedValuesInEveryCallOrder)
{
    enum class When { Before, After, Never };
    struct Case {
        const char* name;
        When handler;
        bool processingBeforeLoad;
        bool processingAfterLoad = true;
    };
    const Case cases[] = {
        {"handler, load, process", When::Before, false},
        {"load, handler, process", When::After, false},
        {"load, process, no handler", When::Never, false},
        {"handler, processing, load", When::Before, true},
        {"processing, load, handler", When::After, true},
        {"processing, load, no handler", When::Never, true},
        {"handler, load, end", When::Before, false, false},
        {"load, handler, end", When::After, false, false},
        {"load, no handler, end", When::Never, false, false},
    };
    // Away from every default, Mix and Output at the ends of their ranges (the
    // preset case: a dry mix and a quiet output).
    const std::string loaded = "0=1\n1=7.5\n2=0\n3=0.25\n4=3\n5=8.75\n6=2.5\n7=6\n8=0\n";
    constexpr double RATE = 48000;
    constexpr int32 FRAMES = 256;
    constexpr int BLOCKS_BEFORE = 2, BLOCKS_AFTER = 3;

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(size_t(FRAMES) * (BLOCKS_BEFORE + BLOCKS_AFTER) * 2);
    for (float& x : input) x = noise(rng);
    auto sample = [&](int block, int32 channel, int32 frame) {
        return input[(size_t(block) * FRAMES + size_t(frame)) * 2 + size_t(channel)];
    };

    // The CLAP face through the same calls: its output, and what it sends in the
    // first block after the load.
    auto clapRun = [&](bool processingBeforeLoad, std::vector<qrvhost::ParamEvent>& echo) {
        qrvhost::Instance clap;
        std::vector<float> out;
        EXPECT_TRUE(qrvhost::create(clap, module, host));
        EXPECT_TRUE(qrvhost::init(clap));
        EXPECT_TRUE(qrvhost::activate(clap, RATE, FRAMES, FRAMES));
        EXPECT_TRUE(qrvhost::startProcessing(clap));
        qrvhost::Ports ports;
        qrvhost::prepare(ports, 2, 2, FRAMES, false);
        const clap_plugin_state_t* st = qrvhost::state(clap);
        int block = processingBeforeLoad ? 0 : BLOCKS_BEFORE;
        for (; block < BLOCKS_BEFORE + BLOCKS_AFTER; ++block) {
            if (block == BLOCKS_BEFORE) {
                qrvhost::InStream in(loaded);
                EXPECT_TRUE(st && st->load(clap.plugin, &in.stream));
            }
            for (int32 c = 0; c < 2; ++c)
                for (int32 f = 0; f < FRAMES; ++f)
                    qrvhost::setInput(ports, uint32_t(c), uint32_t(f), sample(block, c, f));
            EXPECT_EQ(qrvhost::process(clap, ports, FRAMES), CLAP_PROCESS_CONTINUE);
            if (block == BLOCKS_BEFORE) echo = qrvhost::paramEvents(ports.sink);
            for (int32 f = 0; f < FRAMES; ++f)
                for (uint32_t c = 0; c < 2; ++c) out.push_back(ports.out32[c][size_t(f)]);
        }
        return out;
    };

    // The plain values of that state, and the CLAP face's state and texts with it.
    const double values[] = {1, 7.5, 0, 0.25, 3, 8.75, 2.5, 6, 0};
    static_assert(std::size(values) == qrvtest::NUM_PARAMS);
    ASSERT_TRUE(load(loaded));
    const std::string loadedState = save();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qrvhost::ParamEvent> echo;
        const std::vector<float> clapOut = clapRun(c.processingBeforeLoad, echo);

        // In CLAP hosts the load is echoed once, as plain values: no gesture, so
        // nothing a host would record as the user's automation.
        ASSERT_EQ(echo.size(), size_t(qrvtest::NUM_PARAMS));
        for (const qrvhost::ParamEvent& e : echo) {
            EXPECT_EQ(e.type, CLAP_EVENT_PARAM_VALUE);
            ASSERT_LT(e.id, qrvtest::NUM_PARAMS);
            EXPECT_EQ(e.value, values[e.id]) << "id " << e.id;
        }

        IPtr<PlugProvider> p;
        IPtr<IComponent> comp;
        IPtr<IEditController> ctrl;
        ASSERT_TRUE(open(p, comp, ctrl));
        IPtr<IAudioProcessor> proc = U::cast<IAudioProcessor>(comp);
        ASSERT_TRUE(proc);
        IPtr<Handler> handler = owned(new Handler);
        if (c.handler == When::Before) {
            ASSERT_EQ(ctrl->setComponentHandler(handler), kResultOk);
        }

        ProcessSetup setup{kRealtime, kSample32, FRAMES, RATE};
        HostProcessData data;
        ProcessContext context{};
        context.sampleRate = RATE;
        bool running = false;
        auto start = [&] {
            ASSERT_EQ(proc->setupProcessing(setup), kResultOk);
            ASSERT_EQ(comp->activateBus(kAudio, kInput, 0, true), kResultOk);
            ASSERT_EQ(comp->activateBus(kAudio, kOutput, 0, true), kResultOk);
            ASSERT_EQ(comp->setActive(true), kResultOk);
            ASSERT_EQ(proc->setProcessing(true), kResultOk);
            ASSERT_TRUE(data.prepare(*comp, FRAMES, kSample32));
            data.processContext = &context;
            running = true;
        };
        std::vector<float> vst3Out;
        auto processBlock = [&](int block) {
            ParameterChanges in, out;
            data.inputParameterChanges = &in;
            data.outputParameterChanges = &out;
            data.numSamples = FRAMES;
            context.projectTimeSamples = TSamples(block) * FRAMES;
            for (int32 ch = 0; ch < 2; ++ch)
                for (int32 f = 0; f < FRAMES; ++f)
                    data.inputs[0].channelBuffers32[ch][f] = sample(block, ch, f);
            ASSERT_EQ(proc->process(data), kResultOk);
            data.inputParameterChanges = nullptr;
            data.outputParameterChanges = nullptr;
            for (int32 f = 0; f < FRAMES; ++f)
                for (int32 ch = 0; ch < 2; ++ch)
                    vst3Out.push_back(data.outputs[0].channelBuffers32[ch][f]);
            // A host applies the plugin's output changes to its controller.
            for (int32 i = 0; i < out.getParameterCount(); ++i) {
                IParamValueQueue* q = out.getParameterData(i);
                int32 offset = 0;
                ParamValue v = 0;
                ASSERT_EQ(q->getPoint(q->getPointCount() - 1, offset, v), kResultOk);
                ctrl->setParamNormalized(q->getParameterId(), v);
            }
        };

        int block = 0;
        if (c.processingBeforeLoad) {
            start();
            for (; block < BLOCKS_BEFORE; ++block) processBlock(block);
        }
        block = BLOCKS_BEFORE;
        setState(comp, ctrl, loaded);
        if (HasFatalFailure()) return;
        if (c.handler == When::After) {
            ASSERT_EQ(ctrl->setComponentHandler(handler), kResultOk);
        }
        if (!c.processingAfterLoad) {
            EXPECT_EQ(getState(comp), loadedState);
            EXPECT_EQ(handler->edits, 0) << "a load is no user edit";
            continue;  // the instance ends here, as a host closes it
        }
        if (!running) start();
        if (HasFatalFailure()) return;
        processBlock(block++);
        if (HasFatalFailure()) return;

        for (int32 index = 0; index < int32(qrvtest::NUM_PARAMS); ++index) {
            ParameterInfo info{};
            ASSERT_EQ(ctrl->getParameterInfo(index, info), kResultOk);
            clap_param_info_t clap{};
            ASSERT_TRUE(params().get_info(inst.plugin, uint32_t(index), &clap));
            const double span = clap.max_value - clap.min_value;
            EXPECT_DOUBLE_EQ(ctrl->getParamNormalized(info.id), (values[index] - clap.min_value) / span)
                << clap.name;
            // What the host shows for it is the loaded value's text.
            String128 shown{};
            EXPECT_EQ(ctrl->getParamStringByValue(info.id, ctrl->getParamNormalized(info.id), shown),
                      kResultOk);
            EXPECT_EQ(utf8(shown), text(clap.id, values[index])) << clap.name;
        }
        EXPECT_EQ(handler->edits, 0) << "a load is no user edit";
        EXPECT_EQ(getState(comp), loadedState);

        for (; block < BLOCKS_BEFORE + BLOCKS_AFTER; ++block) processBlock(block);
        EXPECT_EQ(proc->setProcessing(false), kResultOk);
        EXPECT_EQ(comp->setActive(false), kResultOk);
        if (HasFatalFailure()) return;
        // The same sound as the CLAP face, sample for sample, from the load on.
        ASSERT_EQ(vst3Out.size(), clapOut.size());
        size_t differing = 0;
        for (size_t i = 0; i < clapOut.size(); ++i) differing += vst3Out[i] != clapOut[i];
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
