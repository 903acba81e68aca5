/*
 * Turns a command line into a checked plugin setting and carries that setting between argv, text
 * files and a live CLAP instance. start() loads the module and learns its parameters first,
 * because option values such as decay=7 are checked against that list; the words are then read one
 * at a time through an ArgReader. Params and Values run in parallel: index k means the same
 * parameter in both, and the setting and state functions rely on it. startingState() reduces a
 * setting file or a state file to state text, which applySetting() loads before it sends the --set
 * values. Errors travel as a thrown Failure, which report() prints and turns into the exit code.
 */
#include "cli.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host.h"
#include "param_ids.h"

namespace qrvcli {

// ---------------------------------------------------------------- options

bool next(ArgReader& r, std::string& word, bool& isOption)
{
    // Drops an inline value that the last option's handler did not take, so it cannot pass for the
    // value of the option read now.
    r.hasInline = false;
    while (r.index < r.argc) {
        word = r.argv[r.index++];
        // Just the first "--" is swallowed. With optionsEnded set, a second one falls through and
        // is returned as a positional word.
        if (!r.optionsEnded && word == "--") {
            r.optionsEnded = true;
            continue;
        }
        // The length test keeps a lone "-" positional.
        isOption = !r.optionsEnded && word.size() > 1 && word[0] == '-';
        if (isOption) {
            const size_t eq = word.find('=');
            // Long options alone are split, and at the first "=": "--set=decay=7" becomes option
            // "--set" with inline value "decay=7". A short form such as "-x=3" stays one word.
            if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
                r.hasInline = true;
                r.inlineValue = word.substr(eq + 1);
                word.resize(eq);
            }
            r.option = word;
        }
        return true;
    }
    return false;
}

std::string value(ArgReader& r)
{
    // An inline value is used up by the call, so a second value() for the same option would take
    // the next argument instead.
    if (r.hasInline) {
        r.hasInline = false;
        return r.inlineValue;
    }
    // The next word is taken whatever it looks like, even with a leading "-", so negative numbers
    // work as separate arguments.
    if (r.index >= r.argc) fail(r.option + " needs a value", 2);
    return r.argv[r.index++];
}

void noValue(ArgReader& r)
{
    if (r.hasInline) fail(r.option + " takes no value", 2);
}

bool wantsHelp(int argc, char** argv)
{
    // This scan runs before any option is interpreted, so it does not know which words are values
    // of other options; a "--help" in such a place counts too.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

std::string pluginOption(int argc, char** argv)
{
    std::string path;
    // When the option is repeated the last one wins. A "--plugin" that ends the line without a
    // value is passed over here, and value() reports it when sharedOption() reaches it.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        for (const char* name : {"--plugin", "--module"}) {
            // The inner comparisons use the copy in a, so moving i on to the path does not disturb
            // the second pass. For "--plugin=/x/y.clap" the name has 8 characters, 9 are compared
            // including "=", and the path starts at position 9.
            const std::string n = name;
            if (a == n && i + 1 < argc)
                path = argv[++i];
            else if (a.compare(0, n.size() + 1, n + "=") == 0)
                path = a.substr(n.size() + 1);
        }
    }
    return path;
}

Params start(qrvhost::Module& module, int argc, char** argv, const char* usage)
{
    // Help comes before loading so that it also works where no module can be found.
    if (wantsHelp(argc, argv)) {
        std::fputs(usage, stdout);
        std::exit(0);
    }
    std::string path = pluginOption(argc, argv);
    if (path.empty()) path = defaultModule();
    if (!qrvhost::load(module, path)) fail(module.error);
    return learn(module);
}

int report(const char* tool, const Failure& f)
{
    std::fprintf(stderr, "%s: %s\n", tool, f.message.c_str());
    // Code 2 marks a request the user can reword, so only that code adds the pointer to --help.
    if (f.code == 2) std::fprintf(stderr, "Try '%s --help'.\n", tool);
    return f.code;
}

namespace {

std::string rangeText(double lo, double hi)
{
    return "(" + numberText(lo) + " to " + numberText(hi) + ")";
}

}  // namespace

double number(const std::string& what, const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    // strtod() stops at the first character it cannot use, so end must have reached the
    // terminator: "7.5x" is refused. The finite test turns away "inf", "nan" and numbers too large
    // for a double, which come back as infinity. Both limits are themselves allowed.
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        fail(what + " wants a number " + rangeText(lo, hi) + ", not '" + text + "'", 2);
    if (v < lo || v > hi) fail(what + " " + text + " is out of range " + rangeText(lo, hi), 2);
    return v;
}

long integer(const std::string& what, const std::string& text, long lo, long hi)
{
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an ERANGE left from
    // earlier would make a good number fail. The check matters because an overflowing text comes
    // back as the largest or smallest long, which could lie within the limits.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "2.5" is refused here, since base 10 parsing stops at the point and leaves ".5" unread.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        fail(what + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                 ", not '" + text + "'",
             2);
    if (v < lo || v > hi)
        fail(what + " " + text + " is out of range (" + std::to_string(lo) + " to " +
                 std::to_string(hi) + ")",
             2);
    return v;
}

std::string numberText(double v)
{
    // Plain decimals first, as a user writes them; the exponent form only
    // for what needs more places.
    char text[48];
    // Tries 0 to 9 decimals and returns the first text that reads back equal: 0.25 fails as "0"
    // and "0.2", then passes as "0.25". The limit of 1e9 keeps the text well within the buffer. A
    // value such as 1e-12 fits none of these and falls through, as do infinities and NaN.
    if (std::isfinite(v) && std::fabs(v) < 1e9)
        for (int places = 0; places <= 9; ++places) {
            std::snprintf(text, sizeof text, "%.*f", places, v);
            if (std::strtod(text, nullptr) == v) return text;
        }
    // 17 significant digits are enough to bring any finite double back exactly.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string lower(std::string s)
{
    // Touches the letters A to Z alone, so the result does not depend on the locale and UTF-8
    // bytes pass unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // Three cases give no extension: no dot at all, a dot that belongs to a folder ("a.d/file"),
    // and a dot that begins the file name ("x/.qrv"). "x/Room.QRV" gives ".qrv".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    return lower(path.substr(dot));
}

// ---------------------------------------------------------------- parameters

Params learn(const clap_plugin_params_t& params, const clap_plugin_t* plugin)
{
    Params out;
    const uint32_t n = params.count(plugin);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info_t info{};
        // An index the plugin will not describe is skipped, so positions in the result can differ
        // from the plugin's own indexes. Calls to the plugin must therefore use Param::id.
        if (!params.get_info(plugin, i, &info)) continue;
        Param p;
        p.id = info.id;
        p.name = info.name;
        // The id is about to index the key table, so it is checked against the table's size first.
        if (info.id >= static_cast<clap_id>(qrv::NUM_PARAMS))
            fail("the plugin's parameter " + std::to_string(info.id) + " (" + p.name +
                 ") is not one these tools know");
        p.key = qrv::paramKey(static_cast<int>(info.id));
        p.minValue = info.min_value;
        p.maxValue = info.max_value;
        p.defValue = info.default_value;
        // Names are collected in steps of 1 from the minimum, so valueNames[k] belongs to minValue
        // + k. parseValue() and valueWord() convert by that rule, and a non-empty valueNames is
        // what marks a parameter as enumerated from here on. A missing name is an error because
        // skipping it would shift the later ones.
        if (info.flags & CLAP_PARAM_IS_ENUM)
            for (double v = info.min_value; v <= info.max_value; v += 1.0) {
                char text[256] = "";
                if (!params.value_to_text(plugin, info.id, v, text, sizeof text))
                    fail("the plugin gives no name for value " + numberText(v) + " of " + p.name);
                p.valueNames.push_back(text);
            }
        out.push_back(std::move(p));
    }
    return out;
}

Params learn(const qrvhost::Module& module)
{
    // The host is declared first so that it outlives the instance created with it.
    qrvhost::Host host;
    qrvhost::Instance inst;
    if (!qrvhost::create(inst, module, host) || !qrvhost::init(inst))
        fail("cannot create the plugin from " + module.path);
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params) fail("the plugin in " + module.path + " offers no parameters");
    // The result holds its own strings and numbers, so it stays valid after this temporary
    // instance is gone.
    return learn(*params, inst.plugin);
}

const Param* find(const Params& params, const std::string& word)
{
    // The word and the display name are lowered but the key is compared as it stands, so keys must
    // be lower case to match. The first match wins. The pointer returned points into params and
    // lasts as long as that vector is not changed.
    const std::string w = lower(word);
    for (const Param& p : params)
        if (w == p.key || w == lower(p.name) || w == std::to_string(p.id)) return &p;
    return nullptr;
}

std::string keyList(const Params& params)
{
    std::string list;
    // Each separator is written before its item: three keys a, b and c give "a, b or c", and a
    // single key stands alone.
    for (size_t k = 0; k < params.size(); ++k)
        list += (k == 0 ? "" : k + 1 == params.size() ? " or " : ", ") + params[k].key;
    return list;
}

std::string valueList(const Param& p)
{
    std::string list;
    for (size_t k = 0; k < p.valueNames.size(); ++k)
        list += (k == 0 ? "" : k + 1 == p.valueNames.size() ? " or " : ", ") + lower(p.valueNames[k]);
    return list;
}

double parseValue(const Param& p, const std::string& text, const std::string& what)
{
    if (p.valueNames.empty()) return number(what, text, p.minValue, p.maxValue);
    const std::string t = lower(text);
    // An exact name returns at once, even after shorter texts have matched as prefixes, so a name
    // that begins another can still be chosen. Otherwise prefixes counts the candidates: with Hall
    // and Plate, "pla" finds one and gives minValue + 1, while a text that begins two names is
    // refused as ambiguous.
    int match = -1, prefixes = 0;
    for (size_t k = 0; k < p.valueNames.size(); ++k) {
        const std::string name = lower(p.valueNames[k]);
        if (t == name) return p.minValue + double(k);
        if (t.size() >= 3 && name.compare(0, t.size(), t) == 0) {
            match = int(k);
            ++prefixes;
        }
    }
    if (prefixes == 1) return p.minValue + match;
    fail(what + " wants " + valueList(p) + ", not '" + text + "'", 2);
}

std::string valueWord(const Param& p, double v)
{
    if (p.valueNames.empty()) return numberText(v);
    // Rounds to the nearest step and clamps to the list: with a minimum of 0 and three names, 2.6
    // rounds to 3 and is held at index 2. The list is known not to be empty here, which the clamp
    // needs.
    const long k = std::lround(v - p.minValue);
    return lower(p.valueNames[size_t(std::clamp<long>(k, 0, long(p.valueNames.size()) - 1))]);
}

std::pair<clap_id, double> assignment(const Params& params, const std::string& text,
                                      const std::string& what)
{
    // Splits at the first "=" and insists on a name before it. An empty value gets through to
    // parseValue(), which refuses it with the parameter's key in the message.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        fail(what + " wants NAME=VALUE, e.g. decay=7 or mode=plate, not '" + text + "'", 2);
    const std::string name = text.substr(0, eq);
    const Param* p = find(params, name);
    if (!p) fail(what + ": unknown parameter '" + name + "' (" + keyList(params) + ")", 2);
    return {p->id, parseValue(*p, text.substr(eq + 1), p->key)};
}

// ---------------------------------------------------------------- settings

Values defaults(const Params& params)
{
    Values v;
    for (const Param& p : params) v.push_back(p.defValue);
    return v;
}

namespace {

std::string trim(const std::string& s)
{
    // "\r" counts as blank so that files with CRLF line ends read like the others.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

Values parseSetting(const Params& params, const std::string& text, const std::string& source)
{
    Values values = defaults(params);
    // Holds the line that set each parameter. Lines count from 1, so 0 means not given yet.
    std::vector<int> lineOf(params.size(), 0);
    std::istringstream in(text);
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string where = source + " line " + std::to_string(line);
        // Without a "#", find() gives npos and substr() keeps the whole line. Otherwise everything
        // from the "#" on goes, also behind a value, which is how the notes of formatSetting() are
        // read back as comments.
        const std::string l = trim(raw.substr(0, raw.find('#')));
        if (l.empty()) continue;
        const size_t eq = l.find('=');
        if (eq == std::string::npos)
            fail(where + ": wants NAME = VALUE, e.g. decay = 7, not '" + l + "'", 2);
        const std::string name = trim(l.substr(0, eq));
        const Param* p = find(params, name);
        if (!p) fail(where + ": unknown name '" + name + "' (" + keyList(params) + ")", 2);
        // find() returned an element of this same vector, so the distance from its start is the
        // index shared by lineOf and values.
        const size_t k = size_t(p - params.data());
        // The check is on the parameter and not on the spelling, so naming it once by key and once
        // by id also counts as a repeat.
        if (lineOf[k])
            fail(where + ": " + p->key + " is given again (first on line " +
                     std::to_string(lineOf[k]) + ")",
                 2);
        lineOf[k] = line;
        values[k] = parseValue(*p, trim(l.substr(eq + 1)), where + ": " + p->key);
    }
    return values;
}

std::string formatSetting(const Params& params, const Values& values, const std::string& title,
                          const std::vector<std::string>& notes)
{
    std::string text;
    if (!title.empty()) text += "# " + title + "\n";
    size_t width = 0;
    // The longest key sets the width, which lines up the "=" signs.
    for (const Param& p : params) width = std::max(width, p.key.size());
    for (size_t k = 0; k < params.size(); ++k) {
        std::string line = params[k].key;
        line.resize(width, ' ');
        line += " = " + valueWord(params[k], values[k]);
        if (k < notes.size() && !notes[k].empty()) {
            // Notes start at column width + 12, or one space after a value that reaches further.
            // With width 5, "decay = 7" is 9 characters long and is padded to 17 before its "#".
            line.resize(std::max(line.size() + 1, width + 12), ' ');
            line += "# " + notes[k];
        }
        text += line + "\n";
    }
    return text;
}

std::string currentSetting(const clap_plugin_params_t& params, const clap_plugin_t* plugin,
                           const Params& names)
{
    Values values;
    std::vector<std::string> notes;
    for (const Param& p : names) {
        double v = 0.0;
        char text[256] = "";
        params.get_value(plugin, p.id, &v);
        values.push_back(v);
        // A knob's text says what it does ("7.5: DECAY 9.49 s mid ..."); an
        // enumerated value's would only repeat its name.
        if (!p.valueNames.empty() || !params.value_to_text(plugin, p.id, v, text, sizeof text))
            text[0] = 0;
        // Cuts the leading number, already written as the value, off the knob's text: "7.5: DECAY
        // 9.49 s" leaves "DECAY 9.49 s". Text without ": " is kept whole, and an empty one makes
        // formatSetting() leave the note out.
        const char* colon = std::strstr(text, ": ");
        notes.push_back(colon ? colon + 2 : text);
    }
    return formatSetting(names, values, "Quorvel Reverb setting", notes);
}

// A name without " (" is returned whole, since find() then gives npos.
std::string shortName(const Param& p) { return p.name.substr(0, p.name.find(" (")); }

std::string valueText(const clap_plugin_params_t& params, const clap_plugin_t* plugin, clap_id id,
                      double value)
{
    char text[256] = "";
    if (!params.value_to_text(plugin, id, value, text, sizeof text)) return "?";
    return text;
}

std::string settingSummary(const clap_plugin_params_t& params, const clap_plugin_t* plugin,
                           const Params& names)
{
    std::string text;
    for (const Param& p : names) {
        double v = 0.0;
        const std::string shown =
            params.get_value(plugin, p.id, &v) ? valueText(params, plugin, p.id, v) : "?";
        char name[32];
        // Pads the name to 8 characters so the value texts line up; a longer name pushes its value
        // to the right, and snprintf() cuts it at the buffer's end.
        std::snprintf(name, sizeof name, "%-8s ", shortName(p).c_str());
        text += name + shown + "\n";
    }
    return text;
}

std::string stateText(const Params& params, const Values& values)
{
    std::string text;
    for (size_t k = 0; k < params.size(); ++k) {
        // Room for the longest case: 10 digits of id, "=", up to 24 characters of value, the
        // newline and the terminator. Id 3 with value 7.5 gives "3=7.5".
        char line[64];
        std::snprintf(line, sizeof line, "%u=%.17g\n", unsigned(params[k].id), values[k]);
        text += line;
    }
    return text;
}

Values valuesOfState(const Params& params, const std::string& state)
{
    // Reads leniently, unlike checkState(): lines without "=" and unknown ids are passed over,
    // parameters not mentioned keep their defaults, and the last line for an id wins.
    Values values = defaults(params);
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        for (size_t k = 0; k < params.size(); ++k)
            if (key == std::to_string(params[k].id))
                values[k] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    return values;
}

namespace {

// A line of a file as a message quotes it: at most 40 characters, with
// anything unprintable shown as '?'.
std::string quoted(const std::string& line)
{
    // The cut counts bytes, and each byte of a non-ASCII character becomes its own "?".
    std::string q = line.substr(0, 40);
    for (char& c : q)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return "'" + q + (line.size() > 40 ? "...'" : "'");
}

}  // namespace

void checkState(const Params& params, const std::string& text, const std::string& source)
{
    // A setting file is the likeliest mistake: say which option reads it.
    const bool setting = extension(source) == SETTING_EXTENSION || [&] {
        // Parses the text as a setting purely as a probe, so the Failure is swallowed and means
        // no. A good state file can pass as well, because find() accepts ids; that has no effect,
        // as the answer is used just for a hint inside error messages.
        try {
            parseSetting(params, text, source);
            return !trim(text).empty();
        } catch (const Failure&) {
            return false;
        }
    }();
    const std::string hint =
        setting ? "; it is a setting file: --preset " + source + " reads it" : "";
    // Ids need not come in order, so the range for the message is searched for instead of taken
    // from the two ends.
    clap_id first = params.empty() ? 0 : params.front().id, last = first;
    for (const Param& p : params) {
        first = std::min(first, p.id);
        last = std::max(last, p.id);
    }
    const std::string ids = std::to_string(first) + " to " + std::to_string(last);
    std::istringstream in(text);
    std::string raw;
    int lines = 0;
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string l = trim(raw);
        if (l.empty()) continue;
        ++lines;
        const std::string where = "state file " + source + " line " + std::to_string(line);
        const size_t eq = l.find('=');
        const std::string key = eq == std::string::npos ? "" : trim(l.substr(0, eq));
        const Param* p = nullptr;
        // The key must be spelled exactly as the id is written: "03" has only digits but does not
        // equal "3", so it leaves p null and is refused below.
        if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos)
            for (const Param& q : params)
                if (key == std::to_string(q.id)) p = &q;
        if (!p)
            fail("state file " + source + " is not a plugin state: line " + std::to_string(line) +
                     " is " + quoted(l) + ", not ID=VALUE with a parameter number " + ids +
                     " (as --save-state writes it)" + hint,
                 2);
        // A found parameter implies a non-empty key, and that implies an "=", so eq is a real
        // position here.
        const std::string v = trim(l.substr(eq + 1));
        char* end = nullptr;
        const double value = std::strtod(v.c_str(), &end);
        // Enumerated parameters need their number here too; value names belong to setting files.
        // Both limits are allowed.
        if (v.empty() || *end != '\0' || !std::isfinite(value) || value < p->minValue ||
            value > p->maxValue)
            fail(where + ": " + p->key + " wants a number " + rangeText(p->minValue, p->maxValue) +
                     ", not '" + v + "'",
                 2);
    }
    // Reached with no counted line when the file is empty or holds nothing but blanks.
    if (lines == 0)
        fail("state file " + source +
                 " is empty, not a plugin state (ID=VALUE lines, as --save-state "
                 "writes them)" +
                 hint,
             2);
}

namespace {

// Takes `option` when it is one of the setting options; false otherwise.
bool settingOption(ArgReader& r, const std::string& option, const Params& names, SettingOptions& s)
{
    if (option == "--set") {
        // Checked as it is read, so a wrong name or value stops the tool before any file is opened
        // for it. Each --set is kept, in order.
        s.sets.push_back(assignment(names, value(r), "--set"));
    } else if (option == "--preset") {
        // A factory name is resolved to its path right away, so s.preset holds a path from here
        // on.
        s.preset = presetPath(value(r));
    } else if (option == "--state") {
        s.state = value(r);
    } else if (option == "--save-preset") {
        s.savePreset = value(r);
        // presetPath() takes a bare word without this extension for a factory name, so a file
        // saved without it could not be named that simply later.
        if (extension(s.savePreset) != SETTING_EXTENSION)
            fail("--save-preset writes a setting file: name it NAME" +
                     std::string(SETTING_EXTENSION) + ", not " + s.savePreset,
                 2);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool sharedOption(ArgReader& r, const std::string& option, const char* tool, const char* usage,
                  const qrvhost::Module& module, const Params& names, SettingOptions& s)
{
    if (option == "--help" || option == "-h") {
        std::fputs(usage, stdout);
        std::exit(0);
    } else if (option == "--version") {
        std::fputs(versionText(tool, module).c_str(), stdout);
        std::exit(0);
    } else if (option == "--list-presets") {
        listPresets();
        std::exit(0);
    } else if (option == "--plugin" || option == "--module") {
        // start() has already used the path, but the word must still be consumed or next() would
        // return it as a positional argument. A missing value is reported here.
        value(r);
        return true;
    }
    return settingOption(r, option, names, s);
}

std::string startingState(const Params& names, const SettingOptions& s)
{
    if (!s.preset.empty() && !s.state.empty())
        fail("--preset and --state both give the whole setting: give one of them", 2);
    std::string state;
    if (!s.state.empty()) {
        state = readFile(s.state, "state file");
        checkState(names, state, s.state);
    }
    // A preset is translated into state text, so applySetting() has one kind of input to load.
    // parseSetting() fills in defaults, which makes that text cover every parameter.
    if (!s.preset.empty())
        state = stateText(names, parseSetting(names, readFile(s.preset, "setting file"), s.preset));
    // Tried after the input files have been read and before the tool's work, so a bad place for
    // the result costs no finished run.
    if (!s.savePreset.empty()) checkWritable(s.savePreset, "setting file");
    return state;
}

void applySetting(const clap_plugin_t* plugin, const clap_plugin_state_t* state,
                  const clap_plugin_params_t& params, const std::string& stateText,
                  const SettingOptions& s)
{
    // stateText has to be what startingState() returned for the same options. Without --state or
    // --preset nothing is loaded, and the instance keeps the values it has.
    if (!s.state.empty() || !s.preset.empty()) {
        qrvhost::InStream in(stateText);
        if (!state || !state->load(plugin, &in.stream))
            fail("the plugin refused the setting in " + (s.state.empty() ? s.preset : s.state));
    }
    // Sent after the load, since a load would overwrite them. Events keep the order of the
    // options, so a later --set of the same parameter takes effect last. CLAP does not allow
    // flush() to run at the same time as process().
    qrvhost::InputEvents events;
    for (const auto& [id, v] : s.sets) qrvhost::addParamValue(events, id, v);
    qrvhost::OutputEvents out;
    params.flush(plugin, &events.list, &out.list);
}

// ---------------------------------------------------------------- files

std::string selfDir()
{
    char path[4096];
    // readlink() writes no terminator, so the string is built from the returned length.
    // /proc/self/exe is Linux's link to the running program, which finds the folder even when the
    // tool was started through PATH.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string self(path, size_t(n));
    return self.substr(0, self.find_last_of('/'));
}

namespace {

bool exists(const std::string& path)
{
    // stat() follows symbolic links, so a link whose target is gone counts as absent.
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders named in a colon-separated list, as CLAP_PATH and
// XDG_DATA_DIRS are; `otherwise` when the variable is unset or empty.
std::vector<std::string> pathList(const char* variable, const char* otherwise)
{
    const char* value = std::getenv(variable);
    std::string list = value && *value ? value : otherwise;
    std::vector<std::string> dirs;
    // Empty entries are dropped. For "a::b" the ends found are 1, 2 and 4: "a" is kept, the gap at
    // 2 is skipped, "b" is kept, and at becomes 5, past the size of 4, which ends the loop.
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) dirs.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return dirs;
}

std::string home()
{
    const char* h = std::getenv("HOME");
    return h && *h ? h : "";
}

}  // namespace

std::string defaultModule()
{
    const std::string dir = selfDir();
    // Installed together (cmake --install), built together, then where CLAP
    // hosts look: CLAP_PATH, ~/.clap (scripts/install) and /usr/lib/clap.
    std::vector<std::string> tried = {dir + "/../lib/clap/" QRV_MODULE_FILE,
                                      dir + "/" QRV_MODULE_FILE};
    for (const std::string& d : pathList("CLAP_PATH", "")) tried.push_back(d + "/" QRV_MODULE_FILE);
    if (!home().empty()) tried.push_back(home() + "/.clap/" QRV_MODULE_FILE);
    tried.push_back("/usr/lib/clap/" QRV_MODULE_FILE);
    // The first path that exists is chosen without trying to load it; if loading then fails,
    // start() reports that and does not go on to the next.
    for (const std::string& path : tried)
        if (exists(path)) return path;
    std::string list;
    for (const std::string& path : tried) list += (list.empty() ? "" : ", ") + path;
    fail("no " QRV_MODULE_FILE " found (looked for " + list + "); name one with --plugin PATH");
}

std::string presetDir()
{
    const std::string dir = selfDir();
    // Installed together, built together, then the data folders of the
    // user and of the system (scripts/install and the package use those).
    std::vector<std::string> tried = {dir + "/../share", dir + "/share"};
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME replaces ~/.local/share and is not searched in addition to it.
    if (dataHome && *dataHome)
        tried.push_back(dataHome);
    else if (!home().empty())
        tried.push_back(home() + "/.local/share");
    for (const std::string& d : pathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        tried.push_back(d);
    // The first folder found is used alone; presets from several places are not merged.
    for (const std::string& path : tried)
        if (isDir(path + "/quorvel-reverb/presets")) return path + "/quorvel-reverb/presets";
    return "";
}

std::vector<std::pair<std::string, std::string>> factoryPresets()
{
    std::vector<std::pair<std::string, std::string>> list;
    const std::string dir = presetDir();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return list;
    while (const dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        // Skips "." and "..", and other hidden names.
        if (file[0] == '.' || extension(file) != SETTING_EXTENSION) continue;
        std::ifstream in(dir + "/" + file);
        std::string first;
        std::getline(in, first);
        // Finds where the words of the title begin: "# Small room" gives position 2 and "Small
        // room". A first line that is no comment, or has nothing after the "#", gives an empty
        // description.
        const size_t text = first.find_first_not_of("# ");
        list.emplace_back(
            file.substr(0, file.size() - std::strlen(SETTING_EXTENSION)),
            first.empty() || first[0] != '#' || text == std::string::npos ? "" : first.substr(text));
    }
    closedir(d);
    // readdir() promises no order, so the list is sorted by name.
    std::sort(list.begin(), list.end());
    return list;
}

std::string presetPath(const std::string& word)
{
    // "room" is looked up as a factory name, while "./room" and "room.qrv" are taken as files.
    // Whether such a file exists is not tested here; readFile() reports it later.
    if (word.find('/') != std::string::npos || extension(word) == SETTING_EXTENSION) return word;
    for (const auto& [name, about] : factoryPresets())
        if (lower(name) == lower(word)) return presetDir() + "/" + name + SETTING_EXTENSION;
    const std::string dir = presetDir();
    fail("--preset: no factory setting named '" + word + "'" +
             (dir.empty() ? " (the factory settings are not installed)" : "") +
             "; --list-presets lists them, and a file is named with its path or " + SETTING_EXTENSION,
         2);
}

void listPresets()
{
    const auto list = factoryPresets();
    if (list.empty()) {
        std::printf("No factory settings found beside this tool.\n");
        return;
    }
    size_t width = 0;
    for (const auto& [name, about] : list) width = std::max(width, name.size());
    for (const auto& [name, about] : list)
        std::printf("%-*s  %s\n", int(width), name.c_str(), about.c_str());
    std::printf("\n(in %s)\n", presetDir().c_str());
}

std::string readFile(const std::string& path, const std::string& what)
{
    // Asked first because Linux lets a folder be opened for reading and fails only at the read,
    // which would look like an empty file.
    if (isDir(path)) fail("cannot read " + what + " " + path + ": it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + what + " " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    // Copying from an empty file sets the output stream's fail bit, yet str() still gives "", so
    // an empty file is returned as empty text and judged by the caller.
    s << in.rdbuf();
    return s.str();
}

namespace {

// A temporary file beside `path`; its descriptor, or a Failure.
int tempBeside(const std::string& path, const std::string& what, std::string& temp)
{
    if (isDir(path)) fail("cannot write " + what + " " + path + ": it is a folder", 2);
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Same folder means same file system, which rename() needs to replace the target in one step.
    // "out/a.qrv" gives "out/.a.qrv.partial-XXXXXX"; a path without a slash uses the current
    // folder.
    temp = dir + "." + base + ".partial-XXXXXX";
    // mkstemp() replaces the X's in place, so temp holds the real name afterwards. The caller then
    // has both the descriptor to close and the file to rename or remove.
    const int fd = mkstemp(temp.data());
    if (fd < 0) fail("cannot write " + what + " " + path + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

void checkWritable(const std::string& path, const std::string& what)
{
    std::string temp;
    // Creating and removing a neighbour tests the folder without touching a file that already
    // stands at path.
    const int fd = tempBeside(path, what, temp);
    ::close(fd);
    unlink(temp.c_str());
}

void writeFile(const std::string& path, const std::string& text, const std::string& what)
{
    std::string temp;
    const int fd = tempBeside(path, what, temp);
    // umask() reveals the mask only by replacing it, so the second call puts it back.
    const mode_t mask = umask(0);
    umask(mask);
    // mkstemp() creates the file readable by its owner alone. This gives it the permissions an
    // ordinary new file would have: a mask of 022 yields 0644.
    fchmod(fd, 0666 & ~mask);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    // The tests run left to right, so rename() is reached only after a full write and a clean
    // close. On any failure before it the old file at path is still whole.
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        // The reason is copied first, since unlink() may change errno.
        const std::string why = std::strerror(errno);
        unlink(temp.c_str());
        fail("cannot write " + what + " " + path + ": " + why);
    }
}

std::string versionText(const char* tool, const qrvhost::Module& module)
{
    std::string text = std::string(tool) + " " QRV_VERSION "\n";
    // The descriptor can be null, so the line falls back to "(no plugin)" with no version and
    // still shows the path.
    const clap_plugin_descriptor_t* d = qrvhost::descriptor(module, 0);
    text += "module " + std::string(d ? d->name : "(no plugin)") + " " + (d ? d->version : "") +
            ", " + module.path + "\n";
    return text;
}

}  // namespace qrvcli
