// The LV2 face through lilv, as LV2 hosts load it: the bundle's description
// against the plugin's parameter table, the sound against the CLAP face of
// the same build sample for sample, the state in both directions, and
// lilv's own command-line tools on the bundle.
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "alloc_hooks.h"
#include "cli.h"
#include "lv2_helpers.h"

namespace {
// Allocations through operator new while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<long> allocations{0};
}  // namespace

void qrvtest::onAllocate()
{
    if (watching.load()) allocations.fetch_add(1);
}
void qrvtest::onRelease(void*) noexcept {}

namespace qrvlv2test {
namespace {

constexpr uint32_t MAX_BLOCK = 512;

// ---------------------------------------------------------------- instances

// One LV2 instance made by lilv, with host buffers connected once, as a host
// keeps them for a track.
struct Lv2Run {
    Features features{int32_t(MAX_BLOCK)};
    LilvInstance* inst = nullptr;
    std::vector<float> inL, inR, outL, outR;
    float control[NUM_CONTROLS];

    Lv2Run(double rate, bool mono) : inL(MAX_BLOCK), inR(MAX_BLOCK), outL(MAX_BLOCK), outR(MAX_BLOCK)
    {
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id) control[id] = float(defaultValue(id));
        inst = lilv_plugin_instantiate(bundle().plugin, rate, features.list);
        if (!inst) return;
        lilv_instance_connect_port(inst, PORT_IN_L, inL.data());
        // A mono host leaves the optional right input unconnected.
        lilv_instance_connect_port(inst, PORT_IN_R, mono ? nullptr : inR.data());
        lilv_instance_connect_port(inst, PORT_OUT_L, outL.data());
        lilv_instance_connect_port(inst, PORT_OUT_R, outR.data());
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
            lilv_instance_connect_port(inst, controlPort(id), &control[id]);
        lilv_instance_activate(inst);
    }
    ~Lv2Run()
    {
        if (!inst) return;
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
    }
    Lv2Run(const Lv2Run&) = delete;
    Lv2Run& operator=(const Lv2Run&) = delete;

    static double defaultValue(uint32_t id)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(bundle().plugin, controlPort(id));
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(bundle().plugin, port, &def, &min, &max);
        const double v = def ? lilv_node_as_float(def) : NAN;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        return v;
    }

    void run(const float* l, const float* r, uint32_t n)
    {
        std::copy(l, l + n, inL.begin());
        std::copy(r, r + n, inR.begin());
        lilv_instance_run(inst, n);
    }

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(inst, LV2_STATE__interface));
    }
};

// The same plugin through its CLAP face: 32-bit host buffers, value events
// at the start of the block that follows a change.
struct ClapRun {
    qrvhost::Host host;
    qrvhost::Instance inst;
    qrvhost::Ports ports;
    uint32_t inChannels;

    ClapRun(double rate, bool mono) : inChannels(mono ? 1 : 2)
    {
        if (!qrvhost::create(inst, clapModule(), host) || !qrvhost::init(inst)) return;
        qrvhost::prepare(ports, inChannels, 2, MAX_BLOCK, false);
        if (!qrvhost::activate(inst, rate, 1, MAX_BLOCK) || !qrvhost::startProcessing(inst))
            inst.plugin = nullptr;
    }
    bool ok() const { return inst.plugin != nullptr; }

    // What a control port holding v hands the plugin.
    void set(uint32_t id, float v) { qrvhost::addParamValue(ports.events, id, double(v)); }

    void run(const float* l, const float* r, uint32_t n)
    {
        for (uint32_t f = 0; f < n; ++f) {
            qrvhost::setInput(ports, 0, f, l[f]);
            if (inChannels == 2) qrvhost::setInput(ports, 1, f, r[f]);
        }
        qrvhost::process(inst, ports, n);
        qrvhost::clear(ports.events);
    }
    float out(uint32_t channel, uint32_t frame) const { return ports.out32[channel][frame]; }

    std::string save()
    {
        qrvhost::OutStream out;
        const clap_plugin_state_t* s = qrvhost::state(inst);
        EXPECT_TRUE(s && s->save(inst.plugin, &out.stream));
        return out.bytes;
    }
    bool load(const std::string& text)
    {
        qrvhost::InStream in(text);
        const clap_plugin_state_t* s = qrvhost::state(inst);
        return s && s->load(inst.plugin, &in.stream);
    }
};

// Block lengths a host may use in turn: full, single frames, empty, odd.
constexpr uint32_t LENGTHS[] = {512, 1, 0, 300, 511, 64, 512, 7, 129};

// Runs both faces on the same noise, block by block, with the control changes
// `changes` (frame, id, value) applied to the LV2 ports and as CLAP events at
// the first block starting at or after their frame. Returns the first
// difference as text ("" when the outputs are identical); `energy` gets the
// sum of squares of the LV2 output and `lastLoud` the last frame above 1e-9.
struct Change {
    uint32_t frame;
    uint32_t id;
    float value;
};
std::string compare(Lv2Run& lv2, ClapRun& clap, uint32_t totalFrames, uint32_t silentFrom,
                    const std::vector<Change>& changes, double& energy, uint32_t& lastLoud)
{
    Noise noise;
    std::vector<float> l(MAX_BLOCK), r(MAX_BLOCK);
    energy = 0.0;
    lastLoud = 0;
    size_t next = 0;
    uint32_t at = 0;
    for (size_t b = 0; at < totalFrames; ++b) {
        const uint32_t n = std::min(LENGTHS[b % std::size(LENGTHS)], totalFrames - at);
        for (; next < changes.size() && changes[next].frame <= at; ++next) {
            lv2.control[changes[next].id] = changes[next].value;
            clap.set(changes[next].id, changes[next].value);
        }
        for (uint32_t f = 0; f < n; ++f) {
            const bool quiet = at + f >= silentFrom;
            l[f] = quiet ? 0.0f : noise.next(0.3f);
            r[f] = quiet ? 0.0f : noise.next(0.3f);
        }
        lv2.run(l.data(), r.data(), n);
        clap.run(l.data(), r.data(), n);
        for (uint32_t f = 0; f < n; ++f) {
            const float a[2] = {lv2.outL[f], lv2.outR[f]};
            for (uint32_t c = 0; c < 2; ++c) {
                if (a[c] != clap.out(c, f) && !(std::isnan(a[c]) && std::isnan(clap.out(c, f)))) {
                    std::ostringstream s;
                    s << "channel " << c << " frame " << at + f << " (block " << b << " of " << n
                      << "): LV2 " << a[c] << ", CLAP " << clap.out(c, f);
                    return s.str();
                }
                energy += double(a[c]) * a[c];
                if (std::fabs(a[c]) > 1e-9f) lastLoud = at + f;
            }
        }
        at += n;
    }
    return "";
}

// ---------------------------------------------------------------- description

TEST(Lv2Bundle, LoadsInLilvWithoutAWord)
{
    ASSERT_NE(bundle().plugin, nullptr) << bundle().loadOutput;
    EXPECT_TRUE(bundle().verified);
    EXPECT_EQ(bundle().loadOutput, "");
}

TEST(Lv2Bundle, DescribesThePluginAsTheModuleDoes)
{
    const LilvPlugin* p = bundle().plugin;
    ASSERT_NE(p, nullptr);
    const clap_plugin_descriptor_t* desc = qrvhost::descriptor(clapModule(), 0);
    ASSERT_NE(desc, nullptr) << clapModule().error;
    LilvWorld* w = bundle().world;

    LilvNode* name = lilv_plugin_get_name(p);
    EXPECT_STREQ(lilv_node_as_string(name), desc->name);
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(p);
    EXPECT_STREQ(author ? lilv_node_as_string(author) : "", desc->vendor);
    lilv_node_free(author);

    EXPECT_TRUE(lilv_world_ask(w, lilv_plugin_get_uri(p), bundle().uri(LILV_NS_RDF "type"),
                               bundle().uri(LV2_CORE__ReverbPlugin)));
    LilvNode* project = lilv_plugin_get_project(p);
    ASSERT_NE(project, nullptr);
    LilvNode* projectName = lilv_world_get(w, project, bundle().uri(LILV_NS_DOAP "name"), nullptr);
    EXPECT_STREQ(projectName ? lilv_node_as_string(projectName) : "", "Quorvel Reverb");
    lilv_node_free(projectName);
    lilv_node_free(project);

    // Hard real-time capable; the plugin asks for nothing a host may lack.
    EXPECT_TRUE(lilv_plugin_has_feature(p, bundle().uri(LV2_CORE__hardRTCapable)));
    LilvNodes* required = lilv_plugin_get_required_features(p);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    EXPECT_TRUE(lilv_plugin_has_extension_data(p, bundle().uri(LV2_STATE__interface)));
    EXPECT_FALSE(lilv_plugin_has_latency(p));

    // One X11 editor, in the same binary.
    LilvUIs* uis = lilv_plugin_get_uis(p);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), UI_URI);
    EXPECT_TRUE(lilv_ui_is_a(ui, bundle().uri(LV2_UI__X11UI)));
    EXPECT_TRUE(lilv_node_equals(lilv_ui_get_binary_uri(ui), lilv_plugin_get_library_uri(p)));
    lilv_uis_free(uis);
}

// Every factory setting the tools install is a preset of the bundle, under
// its name, with the port values the tools' own reader gives its file.
TEST(Lv2Bundle, ListsEveryFactorySettingAsAPreset)
{
    const LilvPlugin* p = bundle().plugin;
    ASSERT_NE(p, nullptr);
    LilvWorld* w = bundle().world;
    std::map<std::string, std::string> files;  // label -> path
    for (const auto& entry : std::filesystem::directory_iterator(QRV_PRESET_DIR)) {
        if (entry.path().extension() != ".qrv") continue;
        const std::string path = entry.path().string();
        std::string label = entry.path().stem().string();
        for (char& c : label)
            if (c == '-') c = ' ';
        label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
        files[label] = path;
    }
    ASSERT_GE(files.size(), 18u);
    const qrvcli::Params names = qrvcli::learn(clapModule());

    LilvNodes* presets = lilv_plugin_get_related(p, bundle().uri(LV2_PRESETS__Preset));
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(lilv_nodes_size(presets), files.size());
    UridMap urids;
    LILV_FOREACH(nodes, it, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(w, preset);
        LilvNode* label = lilv_world_get(w, preset, bundle().uri(LILV_NS_RDFS "label"), nullptr);
        ASSERT_NE(label, nullptr) << lilv_node_as_uri(preset);
        const std::string text = lilv_node_as_string(label);
        lilv_node_free(label);
        SCOPED_TRACE(text);
        ASSERT_EQ(files.count(text), 1u);
        const qrvcli::Values want =
            qrvcli::parseSetting(names, qrvcli::readFile(files[text], "setting"), files[text]);

        LilvState* state = lilv_state_new_from_world(w, &urids.map, preset);
        ASSERT_NE(state, nullptr);
        std::map<std::string, float> ports;
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
                if (size == sizeof(float))
                    (*static_cast<std::map<std::string, float>*>(data))[symbol] =
                        *static_cast<const float*>(value);
            },
            &ports);
        lilv_state_free(state);
        ASSERT_EQ(ports.size(), size_t(NUM_CONTROLS));
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ports[CONTROL_SYMBOLS[names[i].id]], float(want[i])) << names[i].key;
        files.erase(text);
    }
    lilv_nodes_free(presets);
    EXPECT_TRUE(files.empty());
}

TEST(Lv2Bundle, PortsFollowTheParameterTable)
{
    const LilvPlugin* p = bundle().plugin;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(lilv_plugin_get_num_ports(p), NUM_PORTS);
    Bundle::Node audio = bundle().uri(LV2_CORE__AudioPort),
                 control = bundle().uri(LV2_CORE__ControlPort),
                 input = bundle().uri(LV2_CORE__InputPort),
                 output = bundle().uri(LV2_CORE__OutputPort),
                 optional = bundle().uri(LV2_CORE__connectionOptional),
                 enumeration = bundle().uri(LV2_CORE__enumeration),
                 integer = bundle().uri(LV2_CORE__integer), toggled = bundle().uri(LV2_CORE__toggled);

    for (uint32_t i = 0; i < PORT_FIRST_CONTROL; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        ASSERT_NE(port, nullptr);
        SCOPED_TRACE(AUDIO_PORTS[i].symbol);
        EXPECT_TRUE(lilv_port_is_a(p, port, audio));
        EXPECT_TRUE(lilv_port_is_a(p, port, i < PORT_OUT_L ? input : output));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), AUDIO_PORTS[i].symbol);
        // Only the right input may be left unconnected (a mono source).
        EXPECT_EQ(lilv_port_has_property(p, port, optional), i == PORT_IN_R);
    }

    qrvhost::Host host;
    qrvhost::Instance inst;
    ASSERT_TRUE(qrvhost::create(inst, clapModule(), host) && qrvhost::init(inst));
    const clap_plugin_params_t* params = qrvhost::params(inst);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(inst.plugin), NUM_CONTROLS);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
        clap_param_info_t info;
        ASSERT_TRUE(params->get_info(inst.plugin, id, &info));
        SCOPED_TRACE(info.name);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, controlPort(id));
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(p, port, control));
        EXPECT_TRUE(lilv_port_is_a(p, port, input));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), CONTROL_SYMBOLS[id]);
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_STREQ(lilv_node_as_string(name), info.name);
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max);
        EXPECT_EQ(lilv_node_as_float(def), float(info.default_value));
        EXPECT_EQ(lilv_node_as_float(min), float(info.min_value));
        EXPECT_EQ(lilv_node_as_float(max), float(info.max_value));
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);

        // Mode is an enumeration named by its value texts; Hold a toggle;
        // the knobs are continuous.
        const bool isEnum = (info.flags & CLAP_PARAM_IS_ENUM) != 0;
        const bool isToggle = isEnum && info.max_value == 1.0;
        EXPECT_EQ(lilv_port_has_property(p, port, toggled), isToggle);
        EXPECT_EQ(lilv_port_has_property(p, port, enumeration), isEnum && !isToggle);
        EXPECT_EQ(lilv_port_has_property(p, port, integer), isEnum && !isToggle);
        std::map<int, std::string> points;
        LilvScalePoints* sp = lilv_port_get_scale_points(p, port);
        LILV_FOREACH(scale_points, i, sp)
        {
            const LilvScalePoint* pt = lilv_scale_points_get(sp, i);
            points[int(lilv_node_as_float(lilv_scale_point_get_value(pt)))] =
                lilv_node_as_string(lilv_scale_point_get_label(pt));
        }
        lilv_scale_points_free(sp);
        std::map<int, std::string> expected;
        if (isEnum && !isToggle)
            for (int v = int(info.min_value); v <= int(info.max_value); ++v) {
                char text[256] = "";
                ASSERT_TRUE(params->value_to_text(inst.plugin, id, v, text, sizeof text));
                expected[v] = text;
            }
        EXPECT_EQ(points, expected);
    }
}

// Sessions and presets name the controls by these symbols: the port test
// above holds the bundle to CONTROL_SYMBOLS, this holds them to what hosts
// have saved.
TEST(Lv2Bundle, ControlSymbolsAreTheOnesSessionsHold)
{
    const char* const SAVED[] = {"mode", "decay",  "mix",    "output", "low",
                                 "hi",   "thing1", "thing2", "hold"};
    ASSERT_EQ(NUM_CONTROLS, std::size(SAVED));
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) EXPECT_STREQ(CONTROL_SYMBOLS[id], SAVED[id]);
}

// ---------------------------------------------------------------- sound

struct SoundCase {
    const char* name;
    double rate;
    bool mono;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class Lv2Sound : public ::testing::TestWithParam<SoundCase> {};

// Noise through Hall, then Plate with a shorter decay from 0.4 s, then a
// short Room from 0.8 s; silence from 1 s on, long enough for the plugin to
// park. Every sample equals the CLAP face's.
TEST_P(Lv2Sound, EqualsTheClapFaceSampleForSample)
{
    const SoundCase& c = GetParam();
    ASSERT_NE(bundle().plugin, nullptr);
    Lv2Run lv2(c.rate, c.mono);
    ClapRun clap(c.rate, c.mono);
    ASSERT_NE(lv2.inst, nullptr);
    ASSERT_TRUE(clap.ok());
    const uint32_t second = uint32_t(c.rate);
    std::vector<Change> changes = {
        {uint32_t(0.4 * second), 1, 2.5f},  {uint32_t(0.4 * second), 0, 1.0f},
        {uint32_t(0.8 * second), 0, 3.0f},  {uint32_t(0.8 * second), 1, 0.0f},
        {uint32_t(0.8 * second), 2, 7.25f},
    };
    double energy = 0.0;
    uint32_t lastLoud = 0;
    const uint32_t total = uint32_t(3.8 * second);
    EXPECT_EQ(compare(lv2, clap, total, second, changes, energy, lastLoud), "");
    EXPECT_GT(energy, 1.0) << "the reverb made sound";
    EXPECT_GT(lastLoud, second) << "the tail rang on after the input stopped";
    EXPECT_LT(lastLoud, total - second / 2) << "the plugin parked on silence before the end";
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2Sound,
                         ::testing::Values(SoundCase{"stereo_44k1", 44100, false},
                                           SoundCase{"stereo_48k", 48000, false},
                                           SoundCase{"stereo_96k", 96000, false},
                                           SoundCase{"mono_48k", 48000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The audio path allocates nothing: blocks of every length up to the limit,
// empty ones, control changes, a mode change and parking on silence.
TEST(Lv2Run, AllocatesNothing)
{
    Lv2Run lv2(48000, false);
    ASSERT_NE(lv2.inst, nullptr);
    Noise noise;
    std::vector<float> l(MAX_BLOCK), r(MAX_BLOCK);
    lv2.run(l.data(), r.data(), MAX_BLOCK);  // the first block after activation
    allocations = 0;
    watching = true;
    for (int b = 0; b < 600; ++b) {
        const uint32_t n = LENGTHS[b % std::size(LENGTHS)];
        for (uint32_t f = 0; f < n; ++f) {
            l[f] = b < 100 ? noise.next(0.3f) : 0.0f;
            r[f] = b < 100 ? noise.next(0.3f) : 0.0f;
        }
        if (b % 50 == 0) lv2.control[b % 100 == 0 ? 1 : 0] = float(b % 6);
        lv2.run(l.data(), r.data(), n);
    }
    watching = false;
    EXPECT_EQ(allocations.load(), 0);
}

// ---------------------------------------------------------------- state

struct Stored {
    LV2_URID key = 0, type = 0;
    uint32_t flags = 0;
    std::string value;
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t flags)
    {
        auto& s = *static_cast<Stored*>(h);
        s.key = key;
        s.type = type;
        s.flags = flags;
        s.value.assign(static_cast<const char*>(value), size);
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags)
    {
        auto& s = *static_cast<Stored*>(h);
        if (key != s.key) return nullptr;
        *size = s.value.size();
        *type = s.type;
        *flags = s.flags;
        return s.value.data();
    }
};

// A setting away from every default.
constexpr float SETTING[NUM_CONTROLS] = {4, 7.25f, 3, 6, 2, 8, 1.5f, 9, 1};

void setAll(Lv2Run& lv2, ClapRun* clap)
{
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
        lv2.control[id] = SETTING[id];
        if (clap) clap->set(id, SETTING[id]);
    }
}

TEST(Lv2State, SavesTheTextTheClapFaceSaves)
{
    Lv2Run lv2(48000, false);
    ClapRun clap(48000, false);
    ASSERT_NE(lv2.inst, nullptr);
    ASSERT_TRUE(clap.ok());
    setAll(lv2, &clap);
    const std::vector<float> zeros(64, 0.0f);
    lv2.run(zeros.data(), zeros.data(), 64);
    clap.run(zeros.data(), zeros.data(), 64);

    const LV2_State_Interface* iface = lv2.stateInterface();
    ASSERT_NE(iface, nullptr);
    Stored s;
    ASSERT_EQ(
        iface->save(lv2.inst->lv2_handle, Stored::store, &s, LV2_STATE_IS_POD, lv2.features.list),
        LV2_STATE_SUCCESS);
    EXPECT_EQ(s.key, lv2.features.urids(STATE_KEY_URI));
    EXPECT_EQ(s.type, lv2.features.urids(LV2_ATOM__String));
    EXPECT_EQ(s.flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE),
              uint32_t(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    ASSERT_FALSE(s.value.empty());
    EXPECT_EQ(s.value.back(), '\0') << "an atom string carries its terminator";
    EXPECT_EQ(s.value.substr(0, s.value.size() - 1), clap.save());
}

// lilv's own state round trip, through its Turtle text, into a second
// instance: the host sees the saved port values again, and both instances
// then sound alike.
const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type)
{
    auto& lv2 = *static_cast<Lv2Run*>(data);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        if (!std::strcmp(symbol, CONTROL_SYMBOLS[id])) {
            *size = sizeof(float);
            *type = lv2.features.urids(LV2_ATOM__Float);
            return &lv2.control[id];
        }
    return nullptr;
}

void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    auto& lv2 = *static_cast<Lv2Run*>(data);
    if (size != sizeof(float) || type != lv2.features.urids(LV2_ATOM__Float)) return;
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        if (!std::strcmp(symbol, CONTROL_SYMBOLS[id]))
            lv2.control[id] = *static_cast<const float*>(value);
}

TEST(Lv2State, LilvRoundTripIntoASecondInstance)
{
    Lv2Run first(48000, false), second(48000, false);
    ASSERT_NE(first.inst, nullptr);
    ASSERT_NE(second.inst, nullptr);
    setAll(first, nullptr);
    const std::vector<float> zeros(64, 0.0f);
    first.run(zeros.data(), zeros.data(), 64);

    LilvState* saved = lilv_state_new_from_instance(
        bundle().plugin, first.inst, &first.features.urids.map, nullptr, nullptr, nullptr, nullptr,
        portValue, &first, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first.features.list);
    ASSERT_NE(saved, nullptr);
    char* text =
        lilv_state_to_string(bundle().world, &first.features.urids.map, &first.features.urids.unmap,
                             saved, "urn:qrv:test-state", nullptr);
    lilv_state_free(saved);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("1=7.25"), std::string::npos) << text;
    LilvState* loaded = lilv_state_new_from_string(bundle().world, &second.features.urids.map, text);
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);
    lilv_state_restore(loaded, second.inst, setPortValue, &second, 0, second.features.list);
    lilv_state_free(loaded);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        EXPECT_EQ(second.control[id], SETTING[id]) << CONTROL_SYMBOLS[id];

    // Both from a cleared engine: the host restarts the first one.
    lilv_instance_deactivate(first.inst);
    lilv_instance_activate(first.inst);
    Noise noise;
    std::vector<float> l(256), r(256);
    double energy = 0.0;
    for (int b = 0; b < 200; ++b) {
        for (size_t f = 0; f < l.size(); ++f) l[f] = noise.next(0.3f), r[f] = noise.next(0.3f);
        first.run(l.data(), r.data(), 256);
        second.run(l.data(), r.data(), 256);
        ASSERT_EQ(first.outL, second.outL) << "block " << b;
        ASSERT_EQ(first.outR, second.outR) << "block " << b;
        for (float x : first.outL) energy += double(x) * x;
    }
    EXPECT_GT(energy, 1.0);
}

// A state the CLAP face saved, restored into an LV2 instance whose host
// leaves its ports alone: the restored values hold until the host moves a
// port, and the sound is that of the CLAP instance the state came from.
TEST(Lv2State, AClapStateSoundsTheSameThroughLv2)
{
    ClapRun source(48000, false);
    ASSERT_TRUE(source.ok());
    const std::string text = "0=1\n1=8.5\n2=6\n3=5.5\n4=7\n5=3\n6=2\n7=6.5\n8=0\n";
    ASSERT_TRUE(source.load(text));

    Lv2Run lv2(48000, false);
    ASSERT_NE(lv2.inst, nullptr);
    const LV2_State_Interface* iface = lv2.stateInterface();
    ASSERT_NE(iface, nullptr);
    Stored s;
    s.key = lv2.features.urids(STATE_KEY_URI);
    s.type = lv2.features.urids(LV2_ATOM__String);
    s.value = text + '\0';
    ASSERT_EQ(iface->restore(lv2.inst->lv2_handle, Stored::retrieve, &s, 0, lv2.features.list),
              LV2_STATE_SUCCESS);

    // Half a second as restored, then the host turns Mix to 10.
    double energy = 0.0;
    uint32_t lastLoud = 0;
    EXPECT_EQ(compare(lv2, source, 48000, 48000, {{24000, 2, 10.0f}}, energy, lastLoud), "");
    EXPECT_GT(energy, 1.0);

    // A state of another type is refused and changes nothing.
    Stored wrong = s;
    wrong.type = lv2.features.urids(LV2_ATOM__Chunk);
    EXPECT_EQ(iface->restore(lv2.inst->lv2_handle, Stored::retrieve, &wrong, 0, lv2.features.list),
              LV2_STATE_ERR_BAD_TYPE);
    Stored none;
    EXPECT_EQ(iface->restore(lv2.inst->lv2_handle, Stored::retrieve, &none, 0, lv2.features.list),
              LV2_STATE_ERR_NO_PROPERTY);
}

// ---------------------------------------------------------------- presets saved while ports move

// A host saves a preset right after moving ports, before any block has
// passed them to the plugin, or while the plugin is bypassed (not run), then
// changes the setting and loads the preset again, setting ports and state in
// one of the orders hosts use. After the load the sound is that of a fresh
// instance set to the values the host shows, sample for sample.
//
// A bypassed plugin here is as Ardour keeps it: the host holds the values
// the user sets aside and writes them to the control ports only before the
// next block it runs, so the saved text cannot hold them, and the preset's
// ports and text disagree; the load must still play the ports.
enum class Order { StateThenPorts, PortsThenState, StateOnly };

// A host's port values kept apart from the ports.
struct Shown {
    Lv2Run* lv2;
    const float* values;
};

const void* shownValue(const char* symbol, void* data, uint32_t* size, uint32_t* type)
{
    auto& host = *static_cast<Shown*>(data);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        if (!std::strcmp(symbol, CONTROL_SYMBOLS[id])) {
            *size = sizeof(float);
            *type = host.lv2->features.urids(LV2_ATOM__Float);
            return &host.values[id];
        }
    return nullptr;
}

struct PresetCase {
    const char* name;
    bool bypassed;  // the host deactivates the plugin around the changes and the save
    Order order;
};

void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

class Lv2Preset : public ::testing::TestWithParam<PresetCase> {};

// Before the changes: Mix 0. The preset: Plate, Decay 9, Mix 10 and more.
// After it, the setting changes again, but Mix stays at 10.
constexpr float BEFORE[NUM_CONTROLS] = {0, 5, 0, 5, 5, 5, 5, 5, 0};
constexpr float PRESET[NUM_CONTROLS] = {1, 9, 10, 6, 2, 8, 1.5f, 9, 0};
constexpr float AFTER[NUM_CONTROLS] = {3, 2.5f, 10, 4, 7, 3, 6, 2, 0};

void runSilence(Lv2Run& lv2, int blocks)
{
    const std::vector<float> zeros(MAX_BLOCK, 0.0f);
    for (int b = 0; b < blocks; ++b) lv2.run(zeros.data(), zeros.data(), MAX_BLOCK);
}

void portValues(const LilvState* state, float (&values)[NUM_CONTROLS])
{
    std::fill(std::begin(values), std::end(values), NAN);
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
            for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
                if (size == sizeof(float) && !std::strcmp(symbol, CONTROL_SYMBOLS[id]))
                    static_cast<float*>(data)[id] = *static_cast<const float*>(value);
        },
        values);
}

// The CLAP face's state text for a setting.
std::string clapText(const float (&values)[NUM_CONTROLS])
{
    ClapRun clap(48000, false);
    EXPECT_TRUE(clap.ok());
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) clap.set(id, values[id]);
    const std::vector<float> zeros(64, 0.0f);
    clap.run(zeros.data(), zeros.data(), 64);
    return clap.save();
}

TEST_P(Lv2Preset, SoundsAsTheValuesTheHostShows)
{
    const PresetCase& c = GetParam();
    ASSERT_NE(bundle().plugin, nullptr);
    Lv2Run lv2(48000, false);
    ASSERT_NE(lv2.inst, nullptr);
    std::copy(std::begin(BEFORE), std::end(BEFORE), lv2.control);
    runSilence(lv2, 4);

    // The values the host shows, which its save stores as the port values.
    float shown[NUM_CONTROLS];
    std::copy(std::begin(PRESET), std::end(PRESET), shown);
    if (c.bypassed)
        lilv_instance_deactivate(lv2.inst);
    else
        std::copy(std::begin(PRESET), std::end(PRESET), lv2.control);
    // The text the plugin saves, as lilv's save below asks for it.
    const LV2_State_Interface* iface = lv2.stateInterface();
    ASSERT_NE(iface, nullptr);
    Stored text;
    ASSERT_EQ(iface->save(lv2.inst->lv2_handle, Stored::store, &text, 0, lv2.features.list),
              LV2_STATE_SUCCESS);
    Shown host{&lv2, shown};
    LilvState* saved = lilv_state_new_from_instance(
        bundle().plugin, lv2.inst, &lv2.features.urids.map, nullptr, nullptr, nullptr, nullptr,
        shownValue, &host, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, lv2.features.list);
    ASSERT_NE(saved, nullptr);
    char* turtle =
        lilv_state_to_string(bundle().world, &lv2.features.urids.map, &lv2.features.urids.unmap,
                             saved, "urn:qrv:test-preset", nullptr);
    lilv_state_free(saved);
    ASSERT_NE(turtle, nullptr);
    LilvState* preset = lilv_state_new_from_string(bundle().world, &lv2.features.urids.map, turtle);
    lilv_free(turtle);
    ASSERT_NE(preset, nullptr);
    if (c.bypassed) lilv_instance_activate(lv2.inst);

    float ports[NUM_CONTROLS];
    portValues(preset, ports);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        EXPECT_EQ(ports[id], PRESET[id]) << CONTROL_SYMBOLS[id];
    // Ports moved but not yet run are in the text: one preset, one setting.
    ASSERT_FALSE(text.value.empty());
    if (!c.bypassed) {
        EXPECT_EQ(text.value.substr(0, text.value.size() - 1), clapText(PRESET));
    }

    std::copy(std::begin(AFTER), std::end(AFTER), lv2.control);
    runSilence(lv2, 4);

    switch (c.order) {
    case Order::StateThenPorts:  // as lilv_state_restore does it
        lilv_state_restore(preset, lv2.inst, setPortValue, &lv2, 0, lv2.features.list);
        break;
    case Order::PortsThenState:
        std::copy(std::begin(ports), std::end(ports), lv2.control);
        lilv_state_restore(preset, lv2.inst, nullptr, nullptr, 0, lv2.features.list);
        break;
    case Order::StateOnly:
        lilv_state_restore(preset, lv2.inst, nullptr, nullptr, 0, lv2.features.list);
        break;
    }
    lilv_state_free(preset);

    // A host that restores only the state keeps showing its old values; the
    // plugin plays the preset until a port moves. Every other host shows the
    // preset.
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        EXPECT_EQ(lv2.control[id], c.order == Order::StateOnly ? AFTER[id] : PRESET[id])
            << CONTROL_SYMBOLS[id];
    Lv2Run fresh(48000, false);
    ASSERT_NE(fresh.inst, nullptr);
    std::copy(std::begin(PRESET), std::end(PRESET), fresh.control);
    // Both from a cleared engine (a running one glides from its old setting
    // and has its own modulation phases): the host restarts the plugin,
    // which changes none of its values.
    lilv_instance_deactivate(lv2.inst);
    lilv_instance_activate(lv2.inst);

    Noise noise;
    std::vector<float> l(MAX_BLOCK), r(MAX_BLOCK);
    double energy = 0.0;
    for (int b = 0; b < 60; ++b) {
        for (uint32_t f = 0; f < MAX_BLOCK; ++f) l[f] = noise.next(0.3f), r[f] = noise.next(0.3f);
        if (b == 40 && c.order == Order::StateOnly) {
            // Then the host moves Mix: it reaches the plugin like any port.
            lv2.control[2] = fresh.control[2] = 4.0f;
        }
        lv2.run(l.data(), r.data(), MAX_BLOCK);
        fresh.run(l.data(), r.data(), MAX_BLOCK);
        ASSERT_EQ(lv2.outL, fresh.outL) << "block " << b;
        ASSERT_EQ(lv2.outR, fresh.outR) << "block " << b;
        for (float x : lv2.outL) energy += double(x) * x;
    }
    EXPECT_GT(energy, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Lv2Preset,
    ::testing::Values(
        PresetCase{"saved_after_a_change_state_then_ports", false, Order::StateThenPorts},
        PresetCase{"saved_after_a_change_ports_then_state", false, Order::PortsThenState},
        PresetCase{"saved_after_a_change_state_only", false, Order::StateOnly},
        PresetCase{"bypassed_state_then_ports", true, Order::StateThenPorts},
        PresetCase{"bypassed_ports_then_state", true, Order::PortsThenState}),
    [](const auto& info) { return std::string(info.param.name); });

// A preset whose text and port values disagree (older versions saved the
// text of the last block's values), loaded by a host that sets the ports
// first: the ports it moved are what plays.
TEST(Lv2State, PortsSetBeforeAStateThatDisagreesArePlayed)
{
    Lv2Run lv2(48000, false), fresh(48000, false);
    ASSERT_NE(lv2.inst, nullptr);
    ASSERT_NE(fresh.inst, nullptr);
    std::copy(std::begin(AFTER), std::end(AFTER), lv2.control);
    runSilence(lv2, 2);
    std::copy(std::begin(PRESET), std::end(PRESET), lv2.control);
    const LV2_State_Interface* iface = lv2.stateInterface();
    ASSERT_NE(iface, nullptr);
    Stored s;
    s.key = lv2.features.urids(STATE_KEY_URI);
    s.type = lv2.features.urids(LV2_ATOM__String);
    s.value = clapText(BEFORE) + '\0';
    ASSERT_EQ(iface->restore(lv2.inst->lv2_handle, Stored::retrieve, &s, 0, lv2.features.list),
              LV2_STATE_SUCCESS);
    lilv_instance_deactivate(lv2.inst);
    lilv_instance_activate(lv2.inst);
    std::copy(std::begin(PRESET), std::end(PRESET), fresh.control);
    Noise noise;
    std::vector<float> l(MAX_BLOCK), r(MAX_BLOCK);
    for (int b = 0; b < 20; ++b) {
        for (uint32_t f = 0; f < MAX_BLOCK; ++f) l[f] = noise.next(0.3f), r[f] = noise.next(0.3f);
        lv2.run(l.data(), r.data(), MAX_BLOCK);
        fresh.run(l.data(), r.data(), MAX_BLOCK);
        ASSERT_EQ(lv2.outL, fresh.outL) << "block " << b;
        ASSERT_EQ(lv2.outR, fresh.outR) << "block " << b;
    }
}

// ---------------------------------------------------------------- lilv's tools

// A scratch folder for a tool's files, with a folder lv2/ holding only the
// bundle (a link to it), the tool's LV2_PATH.
struct ToolDir {
    std::string path;
    ToolDir()
    {
        char tmpl[] = "/tmp/qrv-lv2-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        path = tmpl;
        std::string bundleDir = QRV_LV2_BUNDLE;
        bundleDir.pop_back();  // without its trailing slash
        if (mkdir((path + "/lv2").c_str(), 0700) != 0 ||
            symlink(bundleDir.c_str(), (path + "/lv2/quorvel-reverb.lv2").c_str()) != 0)
            path.clear();
    }
    ~ToolDir()
    {
        if (path.empty()) return;
        for (const char* f :
             {"/lv2/quorvel-reverb.lv2", "/lv2", "/in.wav", "/out.wav", "/stdout", "/stderr"})
            std::remove((path + f).c_str());
        rmdir(path.c_str());
    }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string read(const char* name) const
    {
        std::ifstream f(file(name));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Runs a tool with only this folder in LV2_PATH; its exit status.
    int run(const std::string& command) const
    {
        const std::string line = "LV2_PATH='" + path + "/lv2' " + command + " >'" + file("stdout") +
                                 "' 2>'" + file("stderr") + "'";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(Lv2Tools, Lv2InfoReadsTheBundleWithoutWarnings)
{
    if (!*QRV_LV2INFO) GTEST_SKIP() << "lv2info (lilv-utils) not installed";
    ToolDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(dir.run(std::string(QRV_LV2INFO) + " " + PLUGIN_URI), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("stderr"), "");
    const std::string out = dir.read("stdout");
    EXPECT_NE(out.find("Quorvel Reverb"), std::string::npos) << out;
    for (const char* symbol : CONTROL_SYMBOLS)
        EXPECT_NE(out.find(symbol), std::string::npos) << symbol;
}

// The description against the LV2 vocabulary's own definitions (domains,
// ranges, types), as lv2_validate checks it.
TEST(Lv2Tools, Lv2ValidateFindsNoError)
{
    if (!*QRV_LV2VALIDATE)
        GTEST_SKIP() << "lv2_validate (lv2-dev) or sord_validate (sordi) not installed";
    ToolDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string files;
    for (const auto& entry : std::filesystem::directory_iterator(QRV_LV2_BUNDLE))
        if (entry.path().extension() == ".ttl") files += " '" + entry.path().string() + "'";
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(dir.run(std::string(QRV_LV2VALIDATE) + files), 0) << dir.read("stderr");
    const std::string out = dir.read("stdout") + dir.read("stderr");
    EXPECT_NE(out.find("Found 0 errors"), std::string::npos) << out;
    EXPECT_EQ(out.find("error:"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
}

// lv2apply runs the plugin one frame at a time; the result still equals the
// CLAP face's in full blocks.
TEST(Lv2Tools, Lv2ApplyRendersWhatTheClapFaceRenders)
{
    if (!*QRV_LV2APPLY) GTEST_SKIP() << "lv2apply (lilv-utils) not installed";
    if (QRV_INSTRUMENTED) GTEST_SKIP() << "lv2apply cannot load a sanitizer build's binary";
    ToolDir dir;
    ASSERT_FALSE(dir.path.empty());
    constexpr int RATE = 48000, FRAMES = 24000;
    std::vector<float> l(FRAMES), r(FRAMES), interleaved(2 * FRAMES);
    Noise noise;
    for (int f = 0; f < FRAMES; ++f) {
        l[f] = f < FRAMES / 2 ? noise.next(0.3f) : 0.0f;
        r[f] = f < FRAMES / 2 ? noise.next(0.3f) : 0.0f;
        interleaved[2 * f] = l[f];
        interleaved[2 * f + 1] = r[f];
    }
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* in = sf_open(dir.file("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(sf_writef_float(in, interleaved.data(), FRAMES), FRAMES);
    sf_close(in);

    ASSERT_EQ(dir.run(std::string(QRV_LV2APPLY) + " -i '" + dir.file("in.wav") + "' -o '" +
                      dir.file("out.wav") + "' -c mode 1 -c decay 7.5 " + PLUGIN_URI),
              0)
        << dir.read("stderr");
    EXPECT_EQ(dir.read("stderr"), "");
    SF_INFO outInfo{};
    SNDFILE* out = sf_open(dir.file("out.wav").c_str(), SFM_READ, &outInfo);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(outInfo.channels, 2);
    ASSERT_EQ(outInfo.frames, FRAMES);
    std::vector<float> got(2 * FRAMES);
    ASSERT_EQ(sf_readf_float(out, got.data(), FRAMES), FRAMES);
    sf_close(out);

    ClapRun clap(RATE, false);
    ASSERT_TRUE(clap.ok());
    clap.set(0, 1.0f);
    clap.set(1, 7.5f);
    double energy = 0.0;
    for (int at = 0; at < FRAMES; at += int(MAX_BLOCK)) {
        const uint32_t n = std::min<uint32_t>(MAX_BLOCK, uint32_t(FRAMES - at));
        clap.run(&l[at], &r[at], n);
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < 2; ++c) {
                ASSERT_EQ(got[2 * (at + f) + c], clap.out(c, f))
                    << "frame " << at + f << " channel " << c;
                energy += double(got[2 * (at + f) + c]) * got[2 * (at + f) + c];
            }
    }
    EXPECT_GT(energy, 1.0);
}

}  // namespace
}  // namespace qrvlv2test
