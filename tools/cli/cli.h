// qrvcli: the command-line language the tools share. Option shapes (GNU:
// --name value, --name=value, -- ends the options), numbers with their
// ranges, the parameters as the module itself names them, named setting
// files, and where an installed or built tool finds its module and the
// factory settings. The tools learn every parameter name, range and value
// name from the module's params extension, so none of them spells the
// parameter table again.
#pragma once

#include <clap/clap.h>

#include <string>
#include <utility>
#include <vector>

namespace qrvhost {
struct Module;
}

namespace qrvcli {

// ---------------------------------------------------------------- failures

// A tool's one way of giving up: a message for the user and an exit code (2
// for a request it will not carry out, 1 for a file it cannot read or write
// or a module it cannot load, 130 for an interruption).
struct Failure {
    std::string message;
    int code;
};

[[noreturn]] inline void fail(const std::string& message, int code = 1)
{
    throw Failure{message, code};
}

// ---------------------------------------------------------------- options

// Walks argv in GNU shapes. next() gives each option ("--name", with a value
// written as --name=value kept aside for value()) or, after "--" and for
// words that do not start with "-" (and "-" itself), a positional argument.
struct ArgReader {
    int argc = 0;
    char** argv = nullptr;
    int index = 1;
    bool optionsEnded = false;
    bool hasInline = false;
    std::string inlineValue;
    std::string option;  // the option last returned, for messages

    ArgReader(int c, char** v) : argc(c), argv(v) {}
};

// The next argument: true with `word` set; `isOption` tells an option from a
// positional argument. False at the end.
bool next(ArgReader& r, std::string& word, bool& isOption);
// The value of the option just read: after "=", or the next argument.
std::string value(ArgReader& r);
// An option that takes no value was given one with "=".
void noValue(ArgReader& r);
// True when argv asks for --help or -h before any "--".
bool wantsHelp(int argc, char** argv);
// The module an argv names with --plugin PATH or --module PATH (also in the
// =PATH shape), before any "--"; empty when none.
std::string pluginOption(int argc, char** argv);

// A number in [lo, hi]; `what` names it in messages.
double number(const std::string& what, const std::string& text, double lo, double hi);
// A whole number in [lo, hi]; fractions are refused.
long integer(const std::string& what, const std::string& text, long lo, long hi);
// The shortest decimal text that reads back as exactly v.
std::string numberText(double v);
// Lower case (ASCII).
std::string lower(std::string s);
// The extension of a file name, lower case, with its dot ("" for none).
std::string extension(const std::string& path);

// ---------------------------------------------------------------- parameters

// One parameter as the module's params extension describes it.
struct Param {
    clap_id id = 0;
    std::string name;  // as hosts show it: "Thing 1", "Hold (infinite)"
    std::string key;   // as options and setting files write it: the table's "thing1", "hold"
    double minValue = 0, maxValue = 0, defValue = 0;
    std::vector<std::string> valueNames;  // an enumerated parameter's, for min .. max
};
using Params = std::vector<Param>;

// Every parameter of an instance, with the value names its value texts give,
// and the key the parameter table gives its id. An id the table lacks is a
// Failure: setting files could not name it.
Params learn(const clap_plugin_params_t& params, const clap_plugin_t* plugin);
// The same from a fresh instance of the module's first plugin.
Params learn(const qrvhost::Module& module);
// The parameter a word names: its key, its display name (any case) or its id.
const Param* find(const Params& params, const std::string& word);
// "mode, decay, ..., hold" for messages.
std::string keyList(const Params& params);
// "hall, plate, ... or sparkle" for an enumerated parameter.
std::string valueList(const Param& p);

// A parameter's name as the tools' summaries show it, without a bracketed
// remark ("Hold (infinite)" gives "Hold").
std::string shortName(const Param& p);
// The module's own text for a value ("Spring", "7.5: DECAY 9.49 s mid ...");
// "?" when it gives none.
std::string valueText(const clap_plugin_params_t& params, const clap_plugin_t* plugin, clap_id id,
                      double value);
// The setting an instance has now, one line per parameter: the short name,
// then the module's text for its value ("Mode     Spring").
std::string settingSummary(const clap_plugin_params_t& params, const clap_plugin_t* plugin,
                           const Params& names);

// The plain value a text gives a parameter: a value name (any case, or a
// prefix of at least three letters that names one alone, as the panel's MOD
// names Modulated) for an enumerated one, a number in range for a knob.
// Throws a Failure (code 2) whose message starts with `what`.
double parseValue(const Param& p, const std::string& text, const std::string& what);
// The text a setting file and the options give a value: its name in lower
// case, or its number.
std::string valueWord(const Param& p, double v);

// "NAME=VALUE", as --set and --at take it, learned and checked.
std::pair<clap_id, double> assignment(const Params& params, const std::string& text,
                                      const std::string& what);

// How every tool starts: --help anywhere before "--" prints `usage` and
// exits 0 at once; otherwise the module argv names with --plugin or
// --module (or else the default one) is loaded, and its parameters learned,
// before the other options are read, since their names come from it. A
// Failure (code 1) says why the module cannot load.
Params start(qrvhost::Module& module, int argc, char** argv, const char* usage);
// Prints a Failure as the tools do and gives its exit code.
int report(const char* tool, const Failure& f);

// ---------------------------------------------------------------- settings

// The plain values of every parameter, indexed like `params`.
using Values = std::vector<double>;

Values defaults(const Params& params);
// A setting file: "name = value" lines, "#" comments, blank lines. Names not
// given keep their defaults. Unknown names, values the parameter does not
// take and names given twice are errors with the line number; `source` names
// the file in them.
Values parseSetting(const Params& params, const std::string& text, const std::string& source);
// A setting file for `values`. `title` becomes the first comment line, and
// `notes` (one per parameter, may be empty) the comments beside the values.
std::string formatSetting(const Params& params, const Values& values, const std::string& title,
                          const std::vector<std::string>& notes = {});
// The setting an instance has now, as a setting file with the module's
// description of each knob beside it.
std::string currentSetting(const clap_plugin_params_t& params, const clap_plugin_t* plugin,
                           const Params& names);
// The plugin's state text for `values` ("id=value" lines, every digit kept),
// and the values back from such a text.
std::string stateText(const Params& params, const Values& values);
Values valuesOfState(const Params& params, const std::string& state);
// Checks that a state file's text is a plugin state: "ID=VALUE" lines with
// parameter numbers and values in range, blank lines allowed, at least one
// line. The plugin's own loader takes anything (hosts hand it what they
// saved); a tool refuses a file that is none, naming `source`, and points a
// setting file given in its place to --preset.
void checkState(const Params& params, const std::string& text, const std::string& source);

// The options that give a tool the setting it starts from, alike in every
// tool: --state FILE or --preset NAME|FILE, then --set NAME=VALUE, and
// --save-preset FILE.qrv for what the tool ends with.
struct SettingOptions {
    std::string state;                             // a plugin state file
    std::string preset;                            // a setting file, found by presetPath()
    std::string savePreset;                        // a setting file to write
    std::vector<std::pair<clap_id, double>> sets;  // in the order given; the last wins
};
// Reads and checks the files the options name, and tries the place of the
// file to write, before any work: the plugin state to start from ("" for
// none, which leaves the plugin's defaults).
std::string startingState(const Params& names, const SettingOptions& s);
// Gives an instance that setting: the state through the plugin's own loader,
// then the --set values as a host's parameter events.
void applySetting(const clap_plugin_t* plugin, const clap_plugin_state_t* state,
                  const clap_plugin_params_t& params, const std::string& stateText,
                  const SettingOptions& s);

// The options every tool answers alike: --help, --version and
// --list-presets print and exit 0, --plugin or --module (read before the
// others by start) is passed over, and the setting options go into `s`.
// True when `option` was one of them.
bool sharedOption(ArgReader& r, const std::string& option, const char* tool, const char* usage,
                  const qrvhost::Module& module, const Params& names, SettingOptions& s);

// Reads the whole command line: the shared options above, the tool's own
// through `own(option)` (false: not one of them, a usage error), and every
// word that is no option through `word(text)`.
template <class Own, class Word>
void readOptions(ArgReader& r, const char* tool, const char* usage, const qrvhost::Module& module,
                 const Params& names, SettingOptions& s, Own own, Word word)
{
    std::string a;
    bool isOption = false;
    while (next(r, a, isOption)) {
        if (!isOption)
            word(a);
        else if (!sharedOption(r, a, tool, usage, module, names, s) && !own(a))
            fail("unknown option " + a, 2);
    }
}

// ---------------------------------------------------------------- files

// The folder of the running executable.
std::string selfDir();
// The module a tool loads when --plugin does not name one: the one
// installed beside its bin folder (../lib/clap), the one built beside it,
// else the first in the folders CLAP hosts search: those in CLAP_PATH,
// ~/.clap, /usr/lib/clap.
std::string defaultModule();
// The folder of the factory settings, quorvel-reverb/presets: in ../share
// beside the tool (installed) or in share beside it (built), else in the
// user's data folder ($XDG_DATA_HOME or ~/.local/share) or the system's
// ($XDG_DATA_DIRS or /usr/local/share and /usr/share); empty when there is
// none.
std::string presetDir();
// A factory setting by name, or a file when the word has a "/" or ends in
// the settings' extension. Throws a Failure when there is none.
std::string presetPath(const std::string& word);
// The factory settings: name and the first comment line of each.
std::vector<std::pair<std::string, std::string>> factoryPresets();
// Prints factoryPresets() as --list-presets shows them.
void listPresets();

constexpr const char* SETTING_EXTENSION = ".qrv";

// Reads a whole file; a Failure (code 1) names `what` when it cannot.
std::string readFile(const std::string& path, const std::string& what);
// Writes a whole file through a temporary beside it, renamed into place
// only when complete. checkWritable() finds an unwritable place before the
// work, with no file left behind.
void writeFile(const std::string& path, const std::string& text, const std::string& what);
void checkWritable(const std::string& path, const std::string& what);

// "TOOL VERSION" and the module's name, version and path, for --version.
std::string versionText(const char* tool, const qrvhost::Module& module);

}  // namespace qrvcli
