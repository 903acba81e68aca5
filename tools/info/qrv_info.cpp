// Loads the module as a host does and prints what the host sees: descriptor,
// parameters with ranges, defaults and value texts, ports, extensions, tail.
// Given a setting (--preset, --state, --set) it prints that setting's own
// value texts first.
// With --knob-table it prints what every knob does in each mode instead, as
// the README's table, from the value texts the module gives.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "host.h"

namespace {

// Ids that run() asks the module for, one at a time; the ones it answers are printed in this
// order. The final and the compat id of configurable audio ports are separate entries, so a module
// that offers both shows both.
const char* const EXTENSIONS[] = {
    CLAP_EXT_GUI,
    CLAP_EXT_TIMER_SUPPORT,
    CLAP_EXT_LATENCY,
    CLAP_EXT_TAIL,
    CLAP_EXT_PARAMS,
    CLAP_EXT_AUDIO_PORTS,
    CLAP_EXT_CONFIGURABLE_AUDIO_PORTS,
    CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT,
    CLAP_EXT_STATE,
};

// Lets the module word the value, so the text follows whatever mode the instance is in when this
// is called. A refusal becomes "(no text)", which gives callers a printable string either way;
// printKnobTable also compares these strings between modes.
std::string valueText(const clap_plugin_params_t* params, const clap_plugin_t* plugin, clap_id id,
                      double value)
{
    char text[256] = "";
    if (!params->value_to_text(plugin, id, value, text, sizeof text)) return "(no text)";
    return text;
}

void printParams(const qrvhost::Instance& inst)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params) return;
    const uint32_t n = params->count(inst.plugin);
    std::printf("\nParameters (%u):\n", n);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info_t info;
        // A refused index is skipped because info has no initial values and must not be read then.
        if (!params->get_info(inst.plugin, i, &info)) continue;
        const bool enumerated = (info.flags & CLAP_PARAM_IS_ENUM) != 0;
        std::printf("  %u %-16s %g..%g default %g%s\n", info.id, info.name, info.min_value,
                    info.max_value, info.default_value, enumerated ? " (enumerated)" : "");
        if (enumerated) {
            std::printf("      values:");
            // Steps by whole values with both ends included: a range of 0..3 gives four texts. The
            // comma depends on whether one more step still fits, so the last text has none.
            for (double v = info.min_value; v <= info.max_value; v += 1.0)
                std::printf(" %s%s", valueText(params, inst.plugin, info.id, v).c_str(),
                            v + 1.0 <= info.max_value ? "," : "");
            std::printf("\n");
        } else {
            // The values are passed in explicitly, so these are the texts at the declared minimum,
            // default and maximum. A knob moved with --set does not show its new value here,
            // though a changed mode can alter the wording.
            for (double v : {info.min_value, info.default_value, info.max_value})
                std::printf("      %s\n", valueText(params, inst.plugin, info.id, v).c_str());
        }
    }
}

void printPorts(const qrvhost::Instance& inst)
{
    const clap_plugin_audio_ports_t* ports = qrvhost::audioPorts(inst);
    if (!ports) return;
    std::printf("\nAudio ports:\n");
    for (bool input : {true, false}) {
        // CLAP numbers input and output ports separately, so the index starts again at 0 for each
        // direction.
        for (uint32_t i = 0; i < ports->count(inst.plugin, input); ++i) {
            clap_audio_port_info_t info;
            if (!ports->get(inst.plugin, i, input, &info)) continue;
            std::printf("  %-6s %u \"%s\" %u channel%s (%s)%s\n", input ? "input" : "output", info.id,
                        info.name, info.channel_count, info.channel_count == 1 ? "" : "s",
                        info.port_type ? info.port_type : "unspecified",
                        (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? ", main" : "");
        }
    }
}

const char* const USAGE =
    "usage: qrv-info [options]\n"
    "\n"
    "Loads Quorvel Reverb as a host does and prints what a host sees of it: the\n"
    "descriptor, every parameter with its range and value texts, the ports, the\n"
    "extensions, the latency and the tail.\n"
    "\n"
    "  --preset NAME|FILE   describe a named setting (a factory one, or a file)\n"
    "  --state FILE         describe a saved plugin state instead\n"
    "  --set NAME=VALUE     set one parameter first (repeatable); the value texts\n"
    "                       depend on the mode: --set mode=plate\n"
    "                       With any of these three, the setting's own values come\n"
    "                       first, one line per parameter, as qrv-render shows them\n"
    "  --save-preset FILE.qrv  write that setting as a setting file\n"
    "  --knob-table         print what every knob does in each mode, in physical\n"
    "                       units, as a Markdown table (the README's)\n"
    "  --list-presets       list the factory settings\n"
    "  --plugin PATH        the module to load (also --module; default: the one\n"
    "                       installed or built beside this tool)\n"
    "  --help, --version    this text; the tool's and the module's versions\n"
    "\n"
    "Example: qrv-info --set mode=spring\n";

// The shared qrvcli helpers fill and read the setting part; knobTable is the one option that
// belongs to this tool alone.
struct Options {
    qrvcli::SettingOptions setting;
    bool knobTable = false;
};

// Hands the arguments to the shared option reader with two callbacks. The first claims
// --knob-table and returns false for any other word; the second turns a file operand into a
// failure, since this tool takes none.
Options parse(int argc, char** argv, const qrvhost::Module& module, const qrvcli::Params& names)
{
    Options o;
    qrvcli::ArgReader r(argc, argv);
    qrvcli::readOptions(
        r, "qrv-info", USAGE, module, names, o.setting,
        [&](const std::string& a) {
            if (a != "--knob-table") return false;
            qrvcli::noValue(r);
            o.knobTable = true;
            return true;
        },
        [](const std::string& a) { qrvcli::fail("qrv-info takes no file, not '" + a + "'", 2); });
    return o;
}

// Sets parameters through the params extension's flush, which CLAP allows on an instance that is
// not active, so no audio has to be processed. The values go in as one event list in the given
// order, and what the plugin sends back is dropped.
void send(const qrvhost::Instance& inst, const std::vector<std::pair<clap_id, double>>& values)
{
    qrvhost::InputEvents events;
    for (const auto& [id, v] : values) qrvhost::addParamValue(events, id, v);
    qrvhost::OutputEvents out;
    qrvhost::params(inst)->flush(inst.plugin, &events.list, &out.list);
}

// A value text without its knob position and its label: "7.5: DECAY 9.5 s
// mid (...)" gives "9.5 s mid (...)" and the label "DECAY".
std::pair<std::string, std::string> splitText(const std::string& text)
{
    // Only the first ": " ends the knob position. In "7.5: DECAY 9.5 s" it is found at 3, so
    // reading starts at 5; a text without it is read from 0.
    size_t at = text.find(": ");
    at = at == std::string::npos ? 0 : at + 2;
    std::string label;
    // Takes words into the label while they hold nothing but capitals, '-' and ':'. In the example
    // "DECAY" is taken and at moves to 11, where "9.5" ends the loop. An empty word, from two
    // spaces in a row, ends it too.
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        bool upper = !word.empty();
        for (char c : word) upper = upper && ((c >= 'A' && c <= 'Z') || c == '-' || c == ':');
        if (!upper) break;
        label += (label.empty() ? "" : " ") + word;
        at = end + 1;
    }
    // A label that ends in a colon loses it, so that row() can compare it with the knob's plain
    // name.
    if (!label.empty() && label.back() == ':') label.pop_back();
    // When the label was the last word, at is one past the end of the text and substr would throw,
    // hence the test.
    return {at < text.size() ? text.substr(at) : "", label};
}

// "BRIGHT EARLY DECAY" as a name: "Bright early decay".
std::string sentenceCase(const std::string& label)
{
    std::string s = qrvcli::lower(label);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// What every knob does in each mode, from the module's own value texts at the
// knob's two ends and its centre: one table for the knobs whose texts are the
// same in every mode, then one per mode for the rest.
void printKnobTable(const qrvhost::Instance& inst, const qrvcli::Params& names)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    const qrvcli::Param* mode = qrvcli::find(names, "mode");
    if (!mode) qrvcli::fail("the plugin has no Mode parameter");
    std::vector<const qrvcli::Param*> knobs;
    // Parameters with value names are choices, not knobs, so Mode and its like stay out of the
    // table. The pointers lead into names, which must stay unchanged while they are in use.
    for (const qrvcli::Param& p : names)
        if (p.valueNames.empty()) knobs.push_back(&p);
    // texts[mode][knob][position]
    std::vector<std::vector<std::vector<std::string>>> texts;
    // The mode has to be sent before the texts are asked for, because the module words them for
    // its current mode. Index m stands for the same mode in texts, in valueNames and in the value
    // minValue + m.
    for (size_t m = 0; m < mode->valueNames.size(); ++m) {
        send(inst, {{mode->id, mode->minValue + double(m)}});
        texts.emplace_back();
        for (const qrvcli::Param* k : knobs) {
            texts.back().emplace_back();
            // Position 1 is the default value; row() takes the knob's label from that text, and
            // header() prints the same value above the middle column.
            for (double v : {k->minValue, k->defValue, k->maxValue})
                texts.back().back().push_back(valueText(params, inst.plugin, k->id, v));
        }
    }
    // Leaves the instance in its default mode, whatever mode it had before the loop.
    send(inst, {{mode->id, mode->defValue}});
    // One knob's range heads a whole table, and the callers pass the first knob each time, so the
    // column titles hold only while the knobs share their minimum, default and maximum.
    auto header = [&](const qrvcli::Param& k) {
        std::printf("| Knob | %s | %s | %s |\n|---|---|---|---|\n",
                    qrvcli::numberText(k.minValue).c_str(), qrvcli::numberText(k.defValue).c_str(),
                    qrvcli::numberText(k.maxValue).c_str());
    };
    // A label that differs from the knob's name in more than case is added to it: a knob named
    // "Thing 1" with the label "BRIGHT EARLY DECAY" becomes "Thing 1: Bright early decay".
    auto row = [&](const qrvcli::Param& k, const std::vector<std::string>& t) {
        std::string name = k.name;
        const std::string label = splitText(t[1]).second;
        if (qrvcli::lower(label) != qrvcli::lower(k.name)) name += ": " + sentenceCase(label);
        std::printf("| %s |", name.c_str());
        for (const std::string& text : t) std::printf(" %s |", splitText(text).first.c_str());
        std::printf("\n");
    };
    // A knob is common when its three texts in each other mode equal those of the first mode.
    // Whole texts are compared, label included, so a new label alone moves a knob to the tables
    // per mode.
    std::vector<bool> common(knobs.size(), true);
    for (size_t k = 0; k < knobs.size(); ++k)
        for (size_t m = 1; m < texts.size(); ++m) common[k] = common[k] && texts[m][k] == texts[0][k];
    std::printf("### Every mode\n\n");
    header(*knobs[0]);
    for (size_t k = 0; k < knobs.size(); ++k)
        if (common[k]) row(*knobs[k], texts[0][k]);
    for (size_t m = 0; m < texts.size(); ++m) {
        std::printf("\n### %s\n\n", mode->valueNames[m].c_str());
        header(*knobs[0]);
        for (size_t k = 0; k < knobs.size(); ++k)
            if (!common[k]) row(*knobs[k], texts[m][k]);
    }
}

int run(int argc, char** argv)
{
    // Declared before host and inst so that it is destroyed after them: the plugin's code and its
    // descriptor live in the loaded module.
    qrvhost::Module module;
    const qrvcli::Params names = qrvcli::start(module, argc, argv, USAGE);
    const Options o = parse(argc, argv, module, names);
    const std::string stateText = qrvcli::startingState(names, o.setting);

    // Only the first plugin of the module is described.
    const clap_plugin_descriptor_t* d = qrvhost::descriptor(module, 0);
    if (!d) qrvcli::fail(module.path + " describes no plugin");
    qrvhost::Host host;
    qrvhost::Instance inst;
    if (!qrvhost::create(inst, module, host, d->id) || !qrvhost::init(inst))
        qrvcli::fail("the plugin could not be created");
    // Must come before any printing, since the value texts and the saved setting are read from the
    // instance.
    qrvcli::applySetting(inst.plugin, qrvhost::state(inst), *qrvhost::params(inst), stateText,
                         o.setting);
    // The knob table is what the README shows; it stays as it is.
    const bool given =
        !o.setting.preset.empty() || !o.setting.state.empty() || !o.setting.sets.empty();
    if (given && !o.knobTable)
        std::printf("%s\n",
                    qrvcli::settingSummary(*qrvhost::params(inst), inst.plugin, names).c_str());
    // Has to stand before the knob table, which sends the instance through the modes and would
    // change what is saved.
    if (!o.setting.savePreset.empty()) {
        qrvcli::writeFile(o.setting.savePreset,
                          qrvcli::currentSetting(*qrvhost::params(inst), inst.plugin, names),
                          "setting file");
        std::printf("Setting     saved to %s\n\n", o.setting.savePreset.c_str());
    }
    if (o.knobTable) {
        printKnobTable(inst, names);
        return 0;
    }

    std::printf("Module      %s\n", module.path.c_str());
    std::printf("Plugin      %s\n", d->name);
    std::printf("Id          %s\n", d->id);
    std::printf("Vendor      %s\n", d->vendor);
    std::printf("Version     %s (CLAP %u.%u.%u)\n", d->version, d->clap_version.major,
                d->clap_version.minor, d->clap_version.revision);
    std::printf("Features   ");
    // CLAP ends the feature list with a null pointer; the list pointer itself is tested as well.
    for (const char* const* f = d->features; f && *f; ++f) std::printf(" %s", *f);
    std::printf("\nDescription %s\n", d->description);

    printParams(inst);
    printPorts(inst);

    std::printf("\nExtensions:");
    for (const char* id : EXTENSIONS)
        if (qrvhost::extension(inst, id)) std::printf(" %s", id);
    std::printf("\n");

    // Latency and tail are asked of an active plugin, here at 48000 Hz with blocks of 1 to 512
    // frames. If activation fails, both lines are left out and the tool still returns 0.
    if (qrvhost::activate(inst, 48000.0, 1, 512)) {
        if (const clap_plugin_latency_t* lat = qrvhost::latency(inst))
            std::printf("Latency     %u samples\n", lat->get(inst.plugin));
        if (const clap_plugin_tail_t* tail = qrvhost::tail(inst)) {
            const uint32_t t = tail->get(inst.plugin);
            // CLAP takes a tail of INT32_MAX or more as infinite. A finite one of 96000 samples
            // prints as 2.00 s.
            if (t >= 2147483647u)
                std::printf("Tail        infinite\n");
            else
                std::printf("Tail        %u samples (%.2f s at 48000 Hz)\n", t, t / 48000.0);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // Failures thrown anywhere in run() end up here, after its module, host and instance have
        // been destroyed on the way out.
        return run(argc, argv);
    } catch (const qrvcli::Failure& f) {
        return qrvcli::report("qrv-info", f);
    }
}
