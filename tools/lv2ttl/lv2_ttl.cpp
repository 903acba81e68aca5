// qrv-lv2-ttl MODULE BUNDLE_DIR [--license URI] [PRESET.qrv ...]: writes the
// LV2 bundle's manifest.ttl, plugin description and factory presets into
// BUNDLE_DIR, from what the built CLAP module itself reports (descriptor,
// parameter names, ranges, defaults and value names) and the factory setting
// files read by the tools' own reader, so the bundle cannot drift from the
// plugin or the tools. Each file is written beside its final name and renamed
// into place only when every text is complete.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "lv2_ports.h"

namespace {

using namespace qrvlv2;

// A Turtle string literal.
std::string literal(const char* text)
{
    // The text must not be null. Bytes other than the five escaped ones pass unchanged, so UTF-8
    // names survive.
    std::string s = "\"";
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default: s += *c;
        }
    }
    return s + "\"";
}

// A Turtle decimal: always with a point, so it reads as a number, not an integer.
std::string decimal(double v)
{
    char buf[64];
    // Nine significant digits are enough to restore a float, the type of an LV2 control port.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    std::string s = buf;
    // 10 prints as "10" and becomes "10.0", while "0.5" and "1e-10" stay as they are. The 'n' in
    // the set keeps ".0" off "inf" and "nan".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// The cast drops a fraction, so this is only for values that are whole already, such as those of
// an enumeration: 2.0 gives "2".
std::string integer(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
}

// Prefixes hold only within one Turtle file, so each of the three texts starts with the full list.
const char* PREFIXES =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Used both for the file main() writes and for the rdfs:seeAlso links in the manifest, which must
// name the same file.
constexpr const char* PRESETS_TTL_FILE = "presets.ttl";

// One factory setting as an LV2 preset: its URI, its label and the value of
// every control port.
struct Preset {
    // Both are made from the setting's file name, so renaming the file changes the preset's
    // identity for hosts.
    std::string uri, label;
    std::vector<double> values;  // by parameter id
};

// "vocal-plate.qrv" gives "Vocal plate".
std::string labelOf(const std::string& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // taken whole. In the same way a name without a dot keeps its full length below.
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    for (char& c : name)
        if (c == '-' || c == '_') c = ' ';
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
    return name;
}

// "vocal-plate.qrv" gives the plugin's URI followed by "#preset-vocal-plate". Other characters
// than letters, digits and '-' become '-', so "a_b" and "a b" give the same URI; file names must
// differ in more than that.
std::string presetUri(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::string slug;
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (char c : name) slug += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '-';
    return std::string(PLUGIN_URI) + "#preset-" + slug;
}

// Reads every setting file through the tools' reader, against the names the
// module gives its parameters; a file the tools would refuse fails the build.
bool readPresets(const qrvhost::Instance& inst, const std::vector<std::string>& files,
                 std::vector<Preset>& out)
{
    // The first file that fails ends the reading with its message. out may then hold the presets
    // read before it, so the caller must not use it after false.
    try {
        const qrvcli::Params names = qrvcli::learn(*qrvhost::params(inst), inst.plugin);
        for (const std::string& f : files) {
            const qrvcli::Values v =
                qrvcli::parseSetting(names, qrvcli::readFile(f, "setting file"), f);
            // Every control starts at 0.0, so presetsText() can index any control.
            Preset p{presetUri(f), labelOf(f), std::vector<double>(NUM_CONTROLS, 0.0)};
            // v runs in the order of names, but a preset is indexed by parameter id: if
            // names[2].id is 5, v[2] goes to values[5]. Ids outside the control ports are skipped,
            // which keeps the index in range.
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].id < NUM_CONTROLS) p.values[names[i].id] = v[i];
            out.push_back(std::move(p));
        }
    } catch (const qrvcli::Failure& e) {
        std::fprintf(stderr, "qrv-lv2-ttl: %s\n", e.message.c_str());
        return false;
    }
    return true;
}

std::string presetsText(const std::vector<Preset>& presets)
{
    std::string s = PREFIXES;
    for (const Preset& p : presets) {
        s += "<" + p.uri + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + PLUGIN_URI + "> ;\n" +
             "    rdfs:label " + literal(p.label.c_str()) + " ;\n    lv2:port";
        // Each preset lists every control, so loading it leaves none at an earlier value. Ports
        // are matched by symbol, and the symbols come from the same table that describePlugin()
        // uses. The first entry follows a space, the later ones a comma.
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
            s += std::string(id ? " ,\n        " : " ") + "[\n            lv2:symbol \"" +
                 CONTROL_SYMBOLS[id] + "\" ;\n            pset:value " + decimal(p.values[id]) +
                 "\n        ]";
        s += " .\n\n";
    }
    return s;
}

// Hosts read the manifest first to find what a bundle holds, so it carries only types, the binary
// and links to the files with the details. Plugin and UI name the same binary. Each preset here
// must have its body in presetsText(), under the same URI.
std::string manifest(const std::vector<Preset>& presets)
{
    std::string s = PREFIXES;
    s += std::string("<") + PLUGIN_URI + ">\n    a lv2:Plugin , lv2:ReverbPlugin ;\n" +
         "    lv2:binary <" + BINARY_FILE + "> ;\n    rdfs:seeAlso <" + PLUGIN_TTL_FILE + "> .\n\n";
    s += std::string("<") + UI_URI + ">\n    a ui:X11UI ;\n    ui:binary <" + BINARY_FILE +
         "> ;\n    rdfs:seeAlso <" + PLUGIN_TTL_FILE + "> .\n";
    for (const Preset& p : presets)
        s += "\n<" + p.uri + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + PLUGIN_URI +
             "> ;\n    rdfs:seeAlso <" + PRESETS_TTL_FILE + "> .\n";
    return s;
}

// "1.2" gives minor version 2, micro 0; "1.2.3" gives 2 and 3.
void versions(const char* version, int& minor, int& micro)
{
    int major = 0;
    minor = micro = 0;
    // A null version is read as an empty string. sscanf leaves fields it does not reach untouched,
    // so the zeros set above stand for the missing parts; major is read only to get past it.
    std::sscanf(version ? version : "", "%d.%d.%d", &major, &minor, &micro);
}

// Builds the plugin's whole description in s. On false a message has been printed and s may be
// half built, so it must not be written.
bool describePlugin(const qrvhost::Instance& inst, const clap_plugin_descriptor_t& desc,
                    const char* licence, std::string& s)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    // The port symbols and indices are fixed tables compiled into this tool, so a module with
    // another number of parameters cannot be described by them.
    if (!params || params->count(inst.plugin) != NUM_CONTROLS) {
        std::fprintf(stderr, "qrv-lv2-ttl: the module does not have %u parameters\n", NUM_CONTROLS);
        return false;
    }
    int minor = 0, micro = 0;
    versions(desc.version, minor, micro);

    s = PREFIXES;
    // The project is a node of its own, which the plugin's lv2:project below refers to by the same
    // URI.
    s += std::string("<") + PROJECT_URI +
         ">\n    a doap:Project ;\n    doap:name \"Quorvel Reverb\" ;\n" +
         "    doap:maintainer [\n        a foaf:Organization ;\n        foaf:name " +
         literal(desc.vendor) + "\n    ] .\n\n";

    s += std::string("<") + PLUGIN_URI + ">\n    a lv2:Plugin , lv2:ReverbPlugin ;\n";
    s += "    doap:name " + literal(desc.name) + " ;\n";
    // The maintainer is the project's (doap:maintainer applies to a project
    // only); hosts find it through lv2:project.
    s += std::string("    lv2:project <") + PROJECT_URI + "> ;\n";
    // The URI goes between the angle brackets unescaped, so it must be a valid one as passed. Null
    // or empty leaves the property out.
    if (licence && *licence) s += std::string("    doap:license <") + licence + "> ;\n";
    s += "    rdfs:comment " + literal(desc.description) + " ;\n";
    s += "    lv2:minorVersion " + std::to_string(minor) + " ;\n";
    s += "    lv2:microVersion " + std::to_string(micro) + " ;\n";
    s += "    lv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n";
    s += "    lv2:extensionData state:interface ;\n";
    s += std::string("    ui:ui <") + UI_URI + "> ;\n";

    s += "    lv2:port";
    // The audio ports take indices 0 to 3 and the controls follow through controlPort(). LV2 wants
    // port indices to run from 0 without gaps, so the two parts must fit together.
    for (uint32_t i = 0; i < 4; ++i) {
        const bool input = i == PORT_IN_L || i == PORT_IN_R;
        s += std::string(i ? " , [\n" : " [\n") + "        a lv2:AudioPort , " +
             (input ? "lv2:InputPort" : "lv2:OutputPort") + " ;\n        lv2:index " +
             std::to_string(i) + " ;\n        lv2:symbol " + literal(AUDIO_PORTS[i].symbol) +
             " ;\n        lv2:name " + literal(AUDIO_PORTS[i].name);
        // A mono source may leave the right input unconnected.
        if (i == PORT_IN_R) s += " ;\n        lv2:portProperty lv2:connectionOptional";
        s += "\n    ]";
    }
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
        clap_param_info_t info;
        // The loop asks by index but uses id for the symbol and the port number, so the two must
        // be equal. A module that lists its parameters in another order is refused here.
        if (!params->get_info(inst.plugin, id, &info) || info.id != id) {
            std::fprintf(stderr, "qrv-lv2-ttl: no parameter %u\n", id);
            return false;
        }
        const bool enumerated = (info.flags & CLAP_PARAM_IS_ENUM) != 0;
        // An enumeration of two values from 0 to 1 is a switch.
        const bool toggle = enumerated && info.min_value == 0.0 && info.max_value == 1.0;
        s += " , [\n        a lv2:ControlPort , lv2:InputPort ;\n";
        s += "        lv2:index " + std::to_string(controlPort(id)) + " ;\n";
        s += std::string("        lv2:symbol ") + literal(CONTROL_SYMBOLS[id]) + " ;\n";
        s += "        lv2:name " + literal(info.name) + " ;\n";
        // Whole numbers for enumerations, so that the bounds agree with lv2:integer and the scale
        // points below.
        if (enumerated) {
            s += "        lv2:default " + integer(info.default_value) + " ;\n";
            s += "        lv2:minimum " + integer(info.min_value) + " ;\n";
            s += "        lv2:maximum " + integer(info.max_value);
            // A switch needs no named values, so it gets no scale points.
            if (toggle) {
                s += " ;\n        lv2:portProperty lv2:toggled";
            } else {
                s += " ;\n        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
                s += "        lv2:scalePoint";
                // One scale point per whole value with both ends included: 0..2 gives three. The
                // labels are the module's own texts, and one missing text fails the whole
                // description.
                for (double v = info.min_value; v <= info.max_value; v += 1.0) {
                    char name[256] = "";
                    if (!params->value_to_text(inst.plugin, id, v, name, sizeof name)) {
                        std::fprintf(stderr, "qrv-lv2-ttl: no name for value %g of %s\n", v,
                                     info.name);
                        return false;
                    }
                    s += std::string(v > info.min_value ? " , [\n" : " [\n") +
                         "            rdfs:label " + literal(name) + " ;\n            rdf:value " +
                         integer(v) + "\n        ]";
                }
            }
        } else {
            s += "        lv2:default " + decimal(info.default_value) + " ;\n";
            s += "        lv2:minimum " + decimal(info.min_value) + " ;\n";
            s += "        lv2:maximum " + decimal(info.max_value);
        }
        s += "\n    ]";
    }
    // Ends the plugin's statement, which has run on since its URI; each part before it must
    // therefore close without a full stop.
    s += " .\n\n";

    // The UI is an X11 window placed inside the host's, hence ui:parent, and it depends on the
    // host's regular idle calls, hence ui:idleInterface as a required feature.
    s += std::string("<") + UI_URI + ">\n    a ui:X11UI ;\n" +
         "    lv2:requiredFeature ui:idleInterface , ui:parent ;\n" +
         "    lv2:optionalFeature ui:resize , ui:touch , opts:options , urid:map ;\n" +
         "    lv2:extensionData ui:idleInterface , ui:resize .\n";
    return true;
}

// Writes text to dir/name through a temporary file renamed into place.
bool writeFile(const std::string& dir, const char* name, const std::string& text)
{
    const std::string path = dir + "/" + name;
    // "manifest.ttl" is first written as ".manifest.ttl.tmp" in the same directory, so the rename
    // stays within one file system and replaces the old file in one step.
    const std::string tmp = dir + "/." + name + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qrv-lv2-ttl: cannot write %s\n", tmp.c_str());
        return false;
    }
    // Both results are taken before either is tested, so the file is closed even after a short
    // write. fclose writes out what is still buffered, so a full disk may show only there.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    // On failure the temporary file is removed and a file already under the final name keeps its
    // old content.
    if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "qrv-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: qrv-lv2-ttl MODULE BUNDLE_DIR [--license URI] [PRESET.qrv ...]\n");
        return 2;
    }
    const char* licence = nullptr;
    std::vector<std::string> presetFiles;
    for (int i = 3; i < argc; ++i) {
        // An empty URI becomes null, which makes describePlugin() leave the licence out. Every
        // other argument from the third on is taken as a preset file, and their order is the order
        // in the bundle.
        if (std::strcmp(argv[i], "--license") == 0 && i + 1 < argc)
            licence = *argv[++i] ? argv[i] : nullptr;
        else
            presetFiles.emplace_back(argv[i]);
    }
    std::string text;
    std::vector<Preset> presets;
    {
        // Module, host and instance live only in this block; the plugin is destroyed before
        // anything is written. text and presets are declared outside it and hold their own copies,
        // so they outlast the module.
        qrvhost::Module module;
        if (!qrvhost::load(module, argv[1])) {
            std::fprintf(stderr, "qrv-lv2-ttl: %s\n", module.error.c_str());
            return 1;
        }
        const clap_plugin_descriptor_t* desc = qrvhost::descriptor(module, 0);
        qrvhost::Host host;
        qrvhost::Instance inst;
        if (!desc || !qrvhost::create(inst, module, host) || !qrvhost::init(inst)) {
            std::fprintf(stderr, "qrv-lv2-ttl: %s gives no plugin\n", argv[1]);
            return 1;
        }
        if (!describePlugin(inst, *desc, licence, text)) return 1;
        if (!readPresets(inst, presetFiles, presets)) return 1;
    }
    // Every text is complete before any file is touched.
    if (!writeFile(argv[2], PRESETS_TTL_FILE, presetsText(presets))) return 1;
    // The first failed write ends the run. Files written before it have already been replaced, so
    // the renames protect each file but not the three as a set.
    if (!writeFile(argv[2], "manifest.ttl", manifest(presets))) return 1;
    if (!writeFile(argv[2], PLUGIN_TTL_FILE, text)) return 1;
    return 0;
}
