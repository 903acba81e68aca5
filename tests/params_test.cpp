// The nine parameters as a host sees them: info, values, texts, and the intake of
// parameter events, including everything a careless or hostile host may send.
#include "host_helpers.h"

#include "describe.h"

#include <cstdint>
#include <limits>
#include <random>

using namespace qrvhost;
using qrvtest::DEFAULTS;
using qrvtest::HostTest;
using qrvtest::MAXIMA;
using qrvtest::NUM_PARAMS;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// ---- info and values ----

TEST_F(HostTest, DescribesNineParameters)
{
    struct Row {
        const char* name;
        double maxValue, defValue;
        uint32_t flags;
    } rows[NUM_PARAMS] = {
        {"Mode", 5, 0, 0x10021},  {"Decay", 10, 5, 0x20},   {"Mix", 10, 5, 0x20},
        {"Output", 10, 5, 0x20},  {"Low", 10, 5, 0x20},     {"Hi", 10, 5, 0x20},
        {"Thing 1", 10, 5, 0x20}, {"Thing 2", 10, 5, 0x20}, {"Hold (infinite)", 1, 0, 0x10021},
    };
    ASSERT_EQ(params().count(inst.plugin), NUM_PARAMS);
    for (uint32_t i = 0; i < NUM_PARAMS; ++i) {
        SCOPED_TRACE(rows[i].name);
        clap_param_info_t info;
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_TRUE(params().get_info(inst.plugin, i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "Quorvel Reverb");
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, rows[i].maxValue);
        EXPECT_EQ(info.default_value, rows[i].defValue);
        // the whole record is cleared first, so no stale bytes follow the texts
        for (size_t k = std::strlen(info.name); k < sizeof info.name; ++k)
            ASSERT_EQ(info.name[k], 0) << "name byte " << k;
        for (size_t k = std::strlen(info.module); k < sizeof info.module; ++k)
            ASSERT_EQ(info.module[k], 0) << "module byte " << k;
        EXPECT_EQ(value(i), rows[i].defValue);
    }
}

TEST_F(HostTest, RefusesUnknownParameterIndicesAndIds)
{
    for (uint32_t bad : {9u, 10u, 0x7FFFFFFFu, UINT32_MAX}) {
        SCOPED_TRACE(bad);
        clap_param_info_t info;
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_FALSE(params().get_info(inst.plugin, bad, &info));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
        for (size_t k = 0; k < sizeof info; ++k)
            ASSERT_EQ(bytes[k], 0x5A) << "info untouched, byte " << k;
        double v = 123;
        EXPECT_FALSE(params().get_value(inst.plugin, bad, &v));
        char text[32] = "unchanged";
        EXPECT_FALSE(params().value_to_text(inst.plugin, bad, 1.0, text, sizeof text));
        EXPECT_FALSE(params().text_to_value(inst.plugin, bad, "1", &v));
    }
}

// ---- intake of host events ----

struct Intake {
    const char* name;
    clap_id id;
    double sent;
    double stored;  // what get_value reads afterwards
};

const Intake INTAKE[] = {
    {"Decay above range clamps", 1, 12, 10},
    {"Decay below range clamps", 1, -3, 0},
    {"Decay NaN is ignored", 1, NaN, 5},
    {"Decay +inf is ignored", 1, INF, 5},
    {"Decay -inf is ignored", 1, -INF, 5},
    {"Decay huge clamps", 1, 1e308, 10},
    {"Decay tiny passes", 1, 1e-300, 1e-300},
    {"Decay negative zero", 1, -0.0, 0},
    {"Decay negative denormal clamps", 1, -5e-324, 0},
    {"Mode fractional is stored as is", 0, 2.4, 2.4},
    {"Mode above range clamps", 0, 7, 5},
    {"Mode negative clamps", 0, -1, 0},
    {"Hold above range clamps", 8, 3, 1},
    {"Hold fractional is stored", 8, 0.51, 0.51},
    {"Thing 2 in range", 7, 9.99, 9.99},
};

TEST_F(HostTest, ValueEventsThroughFlushAreClampedOrIgnored)
{
    for (const Intake& c : INTAKE) {
        SCOPED_TRACE(c.name);
        set(c.id, DEFAULTS[c.id]);
        set(c.id, c.sent);
        EXPECT_EQ(value(c.id), c.stored);
    }
}

TEST_F(HostTest, ValueEventsThroughProcessAreClampedOrIgnored)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    for (const Intake& c : INTAKE) {
        SCOPED_TRACE(c.name);
        InputEvents in;
        addParamValue(in, c.id, DEFAULTS[c.id], 0);
        addParamValue(in, c.id, c.sent, 17);
        Block b;
        b.frames = 64;
        EXPECT_EQ(process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(value(c.id), c.stored);
    }
}

TEST_F(HostTest, IgnoresEverythingButCoreValueEventsForKnownIds)
{
    const clap_event_param_value_t lookalike = [] {
        clap_event_param_value_t e{};
        e.param_id = 1;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = 9.0;
        return e;
    }();
    const auto* body = reinterpret_cast<const uint8_t*>(&lookalike) + sizeof(clap_event_header_t);
    const size_t bodySize = sizeof lookalike - sizeof(clap_event_header_t);

    InputEvents in;
    addParamValue(in, 9, 1.0);
    addParamValue(in, 100, 1.0);
    addParamValue(in, UINT32_MAX, 1.0);
    addParamMod(in, 1, 3.0);
    addParamMod(in, 0, 2.0);
    addGesture(in, 1, true);
    addGesture(in, 1, false);
    addNote(in, CLAP_EVENT_NOTE_ON, 60, 1.0);
    addNote(in, CLAP_EVENT_NOTE_OFF, 60, 0.0);
    addTransport(in, 120.0);
    addMidi(in, 0xB0, 7, 100);
    // A value event's exact bytes in another event space, and unknown core types.
    addRaw(in, 1, CLAP_EVENT_PARAM_VALUE, sizeof lookalike, body, bodySize);
    addRaw(in, 0xFFFF, CLAP_EVENT_PARAM_VALUE, sizeof lookalike, body, bodySize);
    addRaw(in, 0, 13, sizeof lookalike, body, bodySize);
    addRaw(in, 0, 0xFFFF, 16);
    addRaw(in, 0, CLAP_EVENT_MIDI_SYSEX, sizeof(clap_event_midi_sysex_t));

    flush(in);
    EXPECT_EQ(values(), std::vector<double>(DEFAULTS, DEFAULTS + NUM_PARAMS));

    ASSERT_TRUE(activate(inst, 48000, 1, 128));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 128;
    OutputEvents out;
    EXPECT_EQ(process(inst, b, &in, &out), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(values(), std::vector<double>(DEFAULTS, DEFAULTS + NUM_PARAMS));
    EXPECT_EQ(out.pushes, 0) << "host events are not echoed back";
}

TEST_F(HostTest, LastValueOfABlockWins)
{
    InputEvents in;
    addParamValue(in, 1, 2.0, 0);
    addParamValue(in, 2, 1.0, 10);
    addParamValue(in, 1, 8.0, 100);
    addParamValue(in, 1, NaN, 200);  // ignored: the 8 stands
    flush(in);
    EXPECT_EQ(value(1), 8.0);
    EXPECT_EQ(value(2), 1.0);
}

TEST_F(HostTest, EventsReachTheInstanceInEveryState)
{
    // Never activated: process is applied anyway (a host that breaks the rules).
    {
        InputEvents in;
        addParamValue(in, 3, 2.0);
        Block b;
        b.frames = 32;
        EXPECT_EQ(process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(value(3), 2.0);
    }
    ASSERT_TRUE(activate(inst, 48000, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    // A zero-frame block still exchanges events.
    {
        InputEvents in;
        addParamValue(in, 4, 9.0);
        Block b;
        b.frames = 0;
        EXPECT_EQ(process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(value(4), 9.0);
    }
    // A block without ports still exchanges events.
    {
        InputEvents in;
        addParamValue(in, 5, 1.0);
        Block b;
        b.frames = 64;
        b.inPorts.clear();
        b.outPorts.clear();
        EXPECT_EQ(process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(value(5), 1.0);
    }
}

TEST_F(HostTest, NullEventListsAreHarmless)
{
    params().flush(inst.plugin, nullptr, nullptr);
    InputEvents in;
    addParamValue(in, 1, 6.0);
    params().flush(inst.plugin, &in.list, nullptr);
    EXPECT_EQ(value(1), 6.0);

    ASSERT_TRUE(activate(inst, 48000, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 64;
    b.nullEventLists = true;
    EXPECT_EQ(process(inst, b), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(value(1), 6.0);
}

TEST_F(HostTest, ListsThatHandOutNullEventsAreHarmless)
{
    // A list that claims three events but yields none of them.
    clap_input_events_t hollow{};
    hollow.size = [](const clap_input_events_t*) -> uint32_t { return 3; };
    hollow.get = [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* {
        return nullptr;
    };
    OutputEvents out;
    params().flush(inst.plugin, &hollow, &out.list);
    ASSERT_TRUE(activate(inst, 48000, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    clap_process_t pr{};
    pr.frames_count = 0;
    pr.steady_time = -1;
    pr.in_events = &hollow;
    pr.out_events = &out.list;
    EXPECT_EQ(inst.plugin->process(inst.plugin, &pr), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(values(), std::vector<double>(DEFAULTS, DEFAULTS + NUM_PARAMS));
}

TEST_F(HostTest, NoHostInputLeavesAParameterOutsideItsRange)
{
    // Deterministic barrage of value events: ids around and beyond the table, values
    // from every class of double, in every space and as modulation too.
    std::mt19937 rng(1);
    const double specials[] = {NaN,    INF, -INF, 0.0,      -0.0,     5e-324, -5e-324,   1e308,
                               -1e308, 0.5, 1.0,  4.999999, 5.000001, 10.0,   10.000001, -1e-9};
    ASSERT_TRUE(activate(inst, 44100, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    for (int block = 0; block < 400; ++block) {
        InputEvents in;
        for (int k = 0; k < 12; ++k) {
            clap_id id = rng() % 12;
            if (rng() % 16 == 0) id = rng();
            double v = rng() % 2 ? specials[rng() % std::size(specials)]
                                 : std::ldexp(double(int32_t(rng())), int(rng() % 80) - 60);
            if (rng() % 8 == 0)
                addParamMod(in, id, v, k);
            else
                addParamValue(in, id, v, k);
        }
        Block b;
        b.frames = 64;
        if (block % 2)
            flush(in);
        else
            ASSERT_EQ(process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        for (clap_id id = 0; id < NUM_PARAMS; ++id) {
            double v = value(id);
            ASSERT_TRUE(std::isfinite(v)) << "block " << block << " id " << id;
            ASSERT_GE(v, 0.0) << "block " << block << " id " << id;
            ASSERT_LE(v, MAXIMA[id]) << "block " << block << " id " << id;
        }
    }
}

// ---- value to text ----

TEST_F(HostTest, EnumeratedValuesReadAsTheirNearestName)
{
    struct Case {
        clap_id id;
        double v;
        const char* text;
    } cases[] = {
        {0, 0, "Hall"},   {0, 1, "Plate"},     {0, 2, "Spring"},      {0, 2.6, "Room"},
        {0, 2.5, "Room"}, {0, 2.49, "Spring"}, {0, 4, "Modulated"},   {0, 5, "Sparkle"},
        {0, -7, "Hall"},  {0, 99, "Sparkle"},  {0, 1e300, "Sparkle"}, {0, -INF, "Hall"},
        {8, 0, "Off"},    {8, 0.4, "Off"},     {8, 0.5, "On"},        {8, 1, "On"},
        {8, -0.5, "Off"}, {8, 1e9, "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.v));
        EXPECT_EQ(text(c.id, c.v), c.text);
    }
    // A NaN has no nearest name; whatever it reads, it is one of the names.
    const std::string modes[] = {"Hall", "Plate", "Spring", "Room", "Modulated", "Sparkle"};
    EXPECT_NE(std::find(std::begin(modes), std::end(modes), text(0, NaN)), std::end(modes));
    const std::string hold = text(8, NaN);
    EXPECT_TRUE(hold == "Off" || hold == "On") << hold;
}

// The text a host shows for a knob: the value with one decimal, then the description of
// the current setting with this one knob moved.
std::string expectedKnobText(const char* number, qrv::Setting s, clap_id id, double field)
{
    double* fields[] = {&s.decay, &s.mix, &s.output, &s.low, &s.hi, &s.thing1, &s.thing2};
    *fields[id - 1] = field;
    char d[160];
    qrv::describe(s, int(id) - 1, d, sizeof d);
    return std::string(number) + ": " + d;
}

TEST_F(HostTest, KnobValuesReadAsNumberAndDescription)
{
    qrv::Setting s;  // the defaults: Hall, every knob centred, hold off
    struct Case {
        clap_id id;
        double v;
        const char* number;
        double field;
    } cases[] = {
        // the description is that of the number shown, as the knob scale divides it
        {1, 7.26, "7.3", 7.3 / 10}, {1, 14, "14.0", 1.0},          {1, -5, "-5.0", 0.0},
        {1, 0, "0.0", 0.0},         {2, 3.5, "3.5", 3.5 / 10},     {3, 10, "10.0", 1.0},
        {4, 2.5, "2.5", 2.5 / 10},  {5, 9.95, "9.9", 9.9 / 10},    {6, 1, "1.0", 1.0 / 10},
        {7, 6.04, "6.0", 6.0 / 10}, {1, 0.50505, "0.5", 0.5 / 10}, {3, 9.96, "10.0", 1.0},
        {1, NaN, "nan", 1.0},       {1, INF, "inf", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.number);
        EXPECT_EQ(text(c.id, c.v), expectedKnobText(c.number, s, c.id, c.field));
    }
}

TEST_F(HostTest, KnobTextFollowsTheModeAndTheOtherKnobs)
{
    const std::string hallThing1 = text(6, 5.0);
    set(0, 1);  // Plate
    set(1, 9);  // Decay
    set(5, 2);  // Hi
    qrv::Setting s;
    s.mode = 1;
    s.decay = 0.9;
    s.hi = 0.2;
    EXPECT_EQ(text(6, 5.0), expectedKnobText("5.0", s, 6, 0.5));
    EXPECT_NE(text(6, 5.0), hallThing1) << "Thing 1 means something else in Plate";
    // Mode 2.4 is stored as is, read as Spring, and the knob texts describe Spring.
    set(0, 2.4);
    EXPECT_EQ(value(0), 2.4);
    EXPECT_EQ(text(0, value(0)), "Spring");
    s.mode = 2;
    EXPECT_EQ(text(7, 3.0), expectedKnobText("3.0", s, 7, 3.0 / 10));
}

// With Hold on, the Decay text says the tail is held in every mode, in one
// form, with the mode's un-held times; its number still reads back as the
// knob's value.
TEST_F(HostTest, HeldDecayTextsAreAlikeInEveryModeAndReadBack)
{
    struct Case {
        double mode, decay;
        const char* text;
    } cases[] = {
        {0, 5, "5.0: DECAY held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)"},
        {1, 5, "5.0: DECAY held, infinite (un-held 2.24 s mid, low 2.24 s, high 0.63 s)"},
        {2, 5, "5.0: DECAY held, infinite (un-held 2.53 s mid, low 2.00 s, high 4.36 s, approx.)"},
        {3, 5, "5.0: DECAY held, infinite (un-held 0.77 s mid, low 0.77 s, high 0.22 s)"},
        {4, 5, "5.0: DECAY held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)"},
        {5, 5, "5.0: DECAY held, infinite (un-held 5.48 s mid, low 5.48 s, high 1.55 s)"},
        {0, 10, "10.0: DECAY held, infinite (un-held 20.00 s mid, low 20.00 s, high 5.66 s)"},
        {3, 10, "10.0: DECAY held, infinite (un-held 4.00 s mid, low 4.00 s, high 1.13 s)"},
    };
    set(8, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set(0, c.mode);
        const std::string t = text(1, c.decay);
        EXPECT_EQ(t, c.text);
        double back = NaN;
        ASSERT_TRUE(params().text_to_value(inst.plugin, 1, t.c_str(), &back));
        EXPECT_EQ(back, c.decay);
    }
    // Across the knob and the tone knobs, the held text's times are the ones
    // the text gives with Hold off.
    for (int mode = 0; mode < 6; ++mode)
        for (double low : {0.0, 10.0})
            for (double decay : {0.0, 2.5, 7.5, 10.0}) {
                set(0, mode);
                set(4, low);
                set(8, 0);
                const std::string free = text(1, decay);
                set(8, 1);
                const std::string held = text(1, decay);
                SCOPED_TRACE(free + " / " + held);
                double f[3], h[3];
                ASSERT_EQ(std::sscanf(free.c_str(), "%*f: DECAY %lf s mid (low %lf s, high %lf s",
                                      &f[0], &f[1], &f[2]),
                          3);
                ASSERT_EQ(
                    std::sscanf(held.c_str(),
                                "%*f: DECAY held, infinite (un-held %lf s mid, low %lf s, high %lf s",
                                &h[0], &h[1], &h[2]),
                    3);
                for (int b = 0; b < 3; ++b) EXPECT_EQ(h[b], f[b]) << "band " << b;
            }
}

TEST_F(HostTest, TextsAreTruncatedToTheHostsCapacity)
{
    const std::string full = text(1, 7.5);
    ASSERT_GT(full.size(), 12u);
    for (uint32_t cap : {1u, 2u, 5u, 12u, uint32_t(full.size()), uint32_t(full.size() + 1)}) {
        SCOPED_TRACE(cap);
        // exact-size buffer: the sanitizer build catches a write past the capacity
        std::vector<char> buf(cap, '#');
        ASSERT_TRUE(params().value_to_text(inst.plugin, 1, 7.5, buf.data(), cap));
        const std::string got(buf.data(), strnlen(buf.data(), cap));
        ASSERT_LT(got.size(), cap) << "NUL-terminated inside the capacity";
        EXPECT_EQ(got, full.substr(0, cap - 1));
    }
    std::vector<char> tiny(4, '#');
    EXPECT_TRUE(params().value_to_text(inst.plugin, 0, 3, tiny.data(), 3));
    EXPECT_EQ(std::string(tiny.data(), 2), "Ro");
    EXPECT_EQ(tiny[2], '\0');
    EXPECT_EQ(tiny[3], '#');
}

TEST_F(HostTest, NoRoomForATextIsAFailure)
{
    // Capacity 0 leaves no room even for the terminator: nothing is written, and the
    // host is told so rather than handed its buffer back unchanged as a text.
    for (clap_id id = 0; id < NUM_PARAMS; ++id) {
        SCOPED_TRACE(id);
        char buf[4] = {'#', '#', '#', '#'};
        EXPECT_FALSE(params().value_to_text(inst.plugin, id, DEFAULTS[id], buf, 0));
        EXPECT_EQ(std::string(buf, 4), "####");
        EXPECT_FALSE(params().value_to_text(inst.plugin, id, DEFAULTS[id], nullptr, 16));
    }
}

// ---- text to value ----

TEST_F(HostTest, TextsReadBackAsValues)
{
    struct Case {
        clap_id id;
        const char* text;
        double v;
    } cases[] = {
        {8, "On", 1},       {8, "Off", 0},       {8, "Only", 1},
        {8, "1", 1},        {0, "Sparkle!", 5},  {0, "Hallway", 0},
        {0, "Room", 3},     {0, "Modulated", 4}, {0, "4", 4},
        {0, " 2", 2},       {0, "7", 7},         {1, "12", 12},
        {1, "-3", -3},      {1, "7.5", 7.5},     {1, "  2.25xyz", 2.25},
        {1, "1e1", 10},     {3, "0x8", 8},       {3, "1e-999", 0},
        {8, "0.5: x", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " '" + c.text + "'");
        double v = NaN;
        ASSERT_TRUE(params().text_to_value(inst.plugin, c.id, c.text, &v));
        EXPECT_EQ(v, c.v);
    }
}

TEST_F(HostTest, TextsHoldingNoValueAreRefused)
{
    // No leading number (and for an enumerated parameter no value name either), or a
    // number that is not finite: false, and the host's variable keeps what it held.
    struct Case {
        clap_id id;
        const char* text;
    } cases[] = {
        {3, "loud"},     {3, ""},      {3, "Hall"},   {3, "  "},         {3, "-"},
        {3, "."},        {3, "e5"},    {3, "nan"},    {3, "inf"},        {3, "-inf"},
        {3, "INFINITY"}, {3, "1e999"}, {3, "-1e999"}, {3, "nan: DECAY"}, {1, "abc"},
        {7, ": 5"},      {0, "room"},  {0, ""},       {0, "nan"},        {0, "inf"},
        {0, " Hall"},    {8, "maybe"}, {8, "on"},     {8, ""},           {8, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " '" + c.text + "'");
        double v = 123.25;
        EXPECT_FALSE(params().text_to_value(inst.plugin, c.id, c.text, &v));
        EXPECT_EQ(v, 123.25);
    }
}

// Every value's text, typed back, gives a value whose text is the same: the number
// shown and the quantities described belong together.
TEST_F(HostTest, EveryTextTypedBackShowsTheSameText)
{
    auto check = [&](clap_id id, double v) {
        const std::string t = text(id, v);
        double back = NaN;
        if (!params().text_to_value(inst.plugin, id, t.c_str(), &back))
            return ::testing::AssertionFailure()
                   << "id " << id << " value " << v << ": '" << t << "' refused";
        const std::string again = text(id, back);
        if (again != t)
            return ::testing::AssertionFailure()
                   << "id " << id << " value " << v << ":\n  '" << t << "'\n  '" << again << "'";
        return ::testing::AssertionSuccess();
    };
    // A dense sweep of every knob (a step that is no round decimal, so that the values
    // fall everywhere between the shown tenths), in every mode with hold off and on,
    // plus the values on either side of each rounding boundary.
    constexpr int STEPS = 2003;
    for (int mode = 0; mode < 6; ++mode) {
        set(0, mode);
        set(8, mode % 2);
        for (clap_id id = 1; id <= 7; ++id)
            for (int k = 0; k <= STEPS; ++k) ASSERT_TRUE(check(id, 10.0 * k / STEPS));
    }
    set(0, 0);
    set(8, 0);
    for (clap_id id = 1; id <= 7; ++id)
        for (int tenth = 0; tenth < 100; ++tenth) {
            const double edge = tenth / 10.0 + 0.05;
            for (double v : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 11.0)})
                ASSERT_TRUE(check(id, v));
        }
    // Values outside the range, which intake would clamp, read back alike.
    for (double v : {-0.04, -0.0, -3.0, 10.04, 10.06, 14.0, 1e6}) ASSERT_TRUE(check(1, v));
    // Enumerated parameters: every value in (and around) the range shows a name.
    for (clap_id id : {0u, 8u})
        for (int k = -100; k <= 700; ++k) ASSERT_TRUE(check(id, k / 100.0));
}

TEST_F(HostTest, EveryShownTextReadsBackAsItsValue)
{
    for (clap_id id = 0; id < NUM_PARAMS; ++id) {
        const int steps = id == 0 ? 5 : id == 8 ? 1 : 100;
        for (int k = 0; k <= steps; ++k) {
            const double v = MAXIMA[id] * k / steps;
            const std::string t = text(id, v);
            double back = NaN;
            ASSERT_TRUE(params().text_to_value(inst.plugin, id, t.c_str(), &back));
            ASSERT_NEAR(back, v, 0.05) << "id " << id << " text '" << t << "'";
        }
    }
}

TEST_F(HostTest, FlushesWhileActiveAndInactive)
{
    set(1, 3.0);
    ASSERT_TRUE(activate(inst, 48000, 1, 512));
    set(2, 4.0);
    ASSERT_TRUE(startProcessing(inst));
    stopProcessing(inst);
    set(3, 6.0);
    deactivate(inst);
    set(4, 7.0);
    EXPECT_EQ(values(), (std::vector<double>{0, 3, 4, 6, 7, 5, 5, 5, 0}));
}

}  // namespace
