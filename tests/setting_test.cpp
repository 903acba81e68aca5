// Setting files as users write them, read against the parameters the built
// module describes, and their exact way through the plugin's state.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "host.h"
#include "param_ids.h"

namespace {

struct Loaded {
    qrvhost::Module module;
    qrvhost::Host host;
    qrvhost::Instance inst;
    qrvcli::Params names;

    Loaded()
    {
        EXPECT_TRUE(qrvhost::load(module, QRV_MODULE_PATH)) << module.error;
        EXPECT_TRUE(qrvhost::create(inst, module, host) && qrvhost::init(inst));
        names = qrvcli::learn(*qrvhost::params(inst), inst.plugin);
    }
};

// Ids as hosts and saved states know them.
enum { MODE, DECAY, MIX, OUTPUT, LOW, HI, THING1, THING2, HOLD };

// The keys setting files hold, by id.
const char* const KEYS_AS_SAVED[] = {"mode", "decay",  "mix",    "output", "low",
                                     "hi",   "thing1", "thing2", "hold"};

int idOfSavedKey(const std::string& key)
{
    for (size_t id = 0; id < std::size(KEYS_AS_SAVED); ++id)
        if (key == KEYS_AS_SAVED[id]) return int(id);
    return -1;
}

TEST(SettingFile, ReadsNamesAndValuesOrFailsWithTheLine)
{
    Loaded l;
    ASSERT_EQ(l.names.size(), 9u);
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<int, double>> set;  // ids that differ from the defaults
        const char* error;                        // "" for none; else a part of the message
    } cases[] = {
        {"empty file gives the defaults", "", {}, ""},
        {"every kind of value",
         "mode = plate\ndecay = 7.25\nhold = on\nthing1 = 0\nthing2 = 10\n",
         {{MODE, 1}, {DECAY, 7.25}, {HOLD, 1}, {THING1, 0}, {THING2, 10}},
         ""},
        {"names and values in any case, display names too",
         "MODE = Spring\nThing 1 = 3\nHold (infinite) = ON\nDecay=2\n",
         {{MODE, 2}, {THING1, 3}, {HOLD, 1}, {DECAY, 2}},
         ""},
        {"the panel's short name", "mode = MOD\n", {{MODE, 4}}, ""},
        {"comments, blank lines, spaces and CRLF",
         "# a vocal plate\n\n   mix = 3   # quiet\r\n\t# indented comment\nlow=1\n",
         {{MIX, 3}, {LOW, 1}},
         ""},
        {"last line without a line feed", "hi = 6", {{HI, 6}}, ""},
        {"unknown name", "decay = 4\nsize = 3\n", {}, "line 2: unknown name 'size'"},
        {"knob out of range", "mix = 11\n", {}, "line 1: mix 11 is out of range (0 to 10)"},
        {"negative knob", "\n\nlow = -1\n", {}, "line 3: low -1 is out of range"},
        {"not a number", "decay = long\n", {}, "line 1: decay wants a number"},
        {"unknown mode", "mode = cathedral\n", {}, "line 1: mode wants hall, plate"},
        {"ambiguous prefix", "mode = sp\n", {}, "line 1: mode wants"},
        {"mode by number", "mode = 1\n", {}, "line 1: mode wants"},
        {"hold by number", "hold = 1\n", {}, "line 1: hold wants off or on"},
        {"repeated key, other spelling",
         "decay = 4\nmix = 2\nDecay = 5\n",
         {},
         "line 3: decay is given again (first on line 1)"},
        {"no equals sign", "decay 4\n", {}, "line 1: wants NAME = VALUE"},
        {"empty value", "decay =\n", {}, "line 1: decay wants a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const qrvcli::Values v = qrvcli::parseSetting(l.names, c.text, "test.qrv");
            EXPECT_STREQ(c.error, "") << "read without the expected error";
            qrvcli::Values expect = qrvcli::defaults(l.names);
            for (const auto& [id, value] : c.set) expect[size_t(id)] = value;
            EXPECT_EQ(v, expect);
        } catch (const qrvcli::Failure& f) {
            EXPECT_NE(std::string(c.error), "") << f.message;
            EXPECT_NE(f.message.find(std::string("test.qrv ") + c.error), std::string::npos)
                << f.message;
            EXPECT_EQ(f.code, 2);
        }
    }
}

// A setting file becomes the plugin's own state and comes back the same,
// bit for bit, through the plugin's state loader and saver.
TEST(SettingFile, ConvertsToPluginStateAndBackExactly)
{
    Loaded l;
    const char* files[] = {
        "mode = sparkle\ndecay = 9.5\nmix = 6.5\noutput = 4\nlow = 4\nhi = 4.5\nthing1 = 4\n"
        "thing2 = 7\nhold = off\n",
        // Values with no short binary form, and the ends of every range.
        "mode = hall\ndecay = 0.1\nmix = 7.3\noutput = 0\nlow = 10\nhi = 3.3333333333333335\n"
        "thing1 = 0.30000000000000004\nthing2 = 9.99\nhold = on\n",
    };
    const clap_plugin_state_t* state = qrvhost::state(l.inst);
    ASSERT_NE(state, nullptr);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const qrvcli::Values values = qrvcli::parseSetting(l.names, file, "test.qrv");
        const std::string text = qrvcli::formatSetting(l.names, values, "");
        EXPECT_EQ(text.find(" = "), 6u);  // "mode" padded to the longest name
        qrvhost::InStream in(qrvcli::stateText(l.names, values));
        ASSERT_TRUE(state->load(l.inst.plugin, &in.stream));
        qrvhost::OutStream out;
        ASSERT_TRUE(state->save(l.inst.plugin, &out.stream));
        EXPECT_EQ(out.bytes, qrvcli::stateText(l.names, values));  // the plugin's own format
        const qrvcli::Values back = qrvcli::valuesOfState(l.names, out.bytes);
        for (size_t k = 0; k < values.size(); ++k) EXPECT_EQ(back[k], values[k]) << l.names[k].key;
        EXPECT_EQ(qrvcli::formatSetting(l.names, back, ""), text);
        EXPECT_EQ(qrvcli::parseSetting(l.names, text, "again.qrv"), values);
        // The file with the module's notes beside the values reads the same.
        const std::string noted =
            qrvcli::currentSetting(*qrvhost::params(l.inst), l.inst.plugin, l.names);
        EXPECT_EQ(qrvcli::parseSetting(l.names, noted, "noted.qrv"), values) << noted;
    }
}

TEST(SettingFile, NamesComeFromTheModule)
{
    Loaded l;
    std::string keys;
    for (const qrvcli::Param& p : l.names) keys += p.key + " ";
    EXPECT_EQ(keys, "mode decay mix output low hi thing1 thing2 hold ");
    EXPECT_EQ(qrvcli::valueList(l.names[MODE]), "hall, plate, spring, room, modulated or sparkle");
    EXPECT_EQ(qrvcli::find(l.names, "8"), &l.names[HOLD]);
    EXPECT_EQ(qrvcli::find(l.names, "volume"), nullptr);
}

// The keys files hold: every setting file ever written names the parameters
// so, and the tools once derived them from the display names (lower case,
// no spaces, no bracketed remark). Both must keep reading the same.
TEST(SettingFile, KeysAreTheOnesSavedFilesHold)
{
    Loaded l;
    ASSERT_EQ(l.names.size(), std::size(KEYS_AS_SAVED));
    ASSERT_EQ(size_t(qrv::NUM_PARAMS), std::size(KEYS_AS_SAVED));
    for (size_t id = 0; id < l.names.size(); ++id) {
        const qrvcli::Param& p = l.names[id];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.key, KEYS_AS_SAVED[id]);
        EXPECT_STREQ(qrv::paramKey(int(id)), KEYS_AS_SAVED[id]);
        EXPECT_EQ(qrv::paramOfKey(KEYS_AS_SAVED[id]), int(id));
        std::string derived;
        for (char c : p.name.substr(0, p.name.find(" (")))
            if (c != ' ') derived += char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(p.key, derived);
    }
    EXPECT_EQ(qrv::paramOfKey("Decay"), -1);  // keys are matched exactly; find() ignores case
    EXPECT_EQ(qrv::paramOfKey("thing"), -1);
}

// Every factory setting reads to the values its lines give, read here
// without the tools' reader or the parameter table: keys as files hold them,
// numbers as written, the mode and Hold by their position in the plugin's
// value names, parameters not named at their defaults.
TEST(SettingFile, EveryFactorySettingLoadsToTheValuesItsLinesGive)
{
    Loaded l;
    std::vector<std::string> files;
    if (DIR* d = opendir(QRV_PRESET_DIR)) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qrv") == 0)
                files.push_back(name);
        }
        closedir(d);
    }
    ASSERT_FALSE(files.empty()) << "no .qrv files in " << QRV_PRESET_DIR;
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::ifstream f(std::string(QRV_PRESET_DIR) + "/" + file);
        std::stringstream text;
        text << f.rdbuf();
        qrvcli::Values want = qrvcli::defaults(l.names);
        int named = 0;
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            std::istringstream left(line.substr(0, eq)), right(line.substr(eq + 1));
            std::string key, word;
            left >> key;
            right >> word;
            const int id = idOfSavedKey(key);
            ASSERT_GE(id, 0) << line;
            const qrvcli::Param& p = l.names[size_t(id)];
            if (p.valueNames.empty()) {
                want[size_t(id)] = std::strtod(word.c_str(), nullptr);
            } else {
                auto same = [&word](const std::string& n) { return qrvcli::lower(n) == word; };
                const auto it = std::find_if(p.valueNames.begin(), p.valueNames.end(), same);
                ASSERT_NE(it, p.valueNames.end()) << line;
                want[size_t(id)] = p.minValue + double(it - p.valueNames.begin());
            }
            ++named;
        }
        EXPECT_GT(named, 0);
        EXPECT_EQ(qrvcli::parseSetting(l.names, text.str(), file), want);
    }
}

TEST(SettingFile, NumbersAreWrittenShortAndExact)
{
    for (double v : {0.0, 5.0, 10.0, 7.3, 0.1, 2.2999999999999998, 1.0 / 3.0, 1e-12, -0.5}) {
        const std::string t = qrvcli::numberText(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
        EXPECT_EQ(t.find('e'), v == 1e-12 ? t.find('e') : std::string::npos) << t;
    }
    EXPECT_EQ(qrvcli::numberText(7.3), "7.3");
    EXPECT_EQ(qrvcli::numberText(10.0), "10");
}

}  // namespace
