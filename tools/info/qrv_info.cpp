// Loads the module as a host does and prints what the host sees: descriptor,
// parameters with ranges, defaults and value texts, ports, extensions, tail.
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace {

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
        if (!params->get_info(inst.plugin, i, &info)) continue;
        const bool enumerated = (info.flags & CLAP_PARAM_IS_ENUM) != 0;
        std::printf("  %u %-16s %g..%g default %g%s\n", info.id, info.name, info.min_value,
                    info.max_value, info.default_value, enumerated ? " (enumerated)" : "");
        if (enumerated) {
            std::printf("      values:");
            for (double v = info.min_value; v <= info.max_value; v += 1.0)
                std::printf(" %s%s", valueText(params, inst.plugin, info.id, v).c_str(),
                            v + 1.0 <= info.max_value ? "," : "");
            std::printf("\n");
        } else {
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

}  // namespace

int main(int argc, char** argv)
{
    const char* path = QRV_DEFAULT_MODULE;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc)
            path = argv[++i];
        else {
            std::fprintf(stderr, "usage: qrv-info [--plugin PATH]\n");
            return 2;
        }
    }
    qrvhost::Module module;
    if (!qrvhost::load(module, path)) {
        std::fprintf(stderr, "qrv-info: %s\n", module.error.c_str());
        return 1;
    }
    const clap_plugin_descriptor_t* d = qrvhost::descriptor(module, 0);
    if (!d) {
        std::fprintf(stderr, "qrv-info: %s describes no plugin\n", path);
        return 1;
    }
    std::printf("Module      %s\n", path);
    std::printf("Plugin      %s\n", d->name);
    std::printf("Id          %s\n", d->id);
    std::printf("Vendor      %s\n", d->vendor);
    std::printf("Version     %s (CLAP %u.%u.%u)\n", d->version, d->clap_version.major,
                d->clap_version.minor, d->clap_version.revision);
    std::printf("Features   ");
    for (const char* const* f = d->features; f && *f; ++f) std::printf(" %s", *f);
    std::printf("\nDescription %s\n", d->description);

    qrvhost::Host host;
    qrvhost::Instance inst;
    if (!qrvhost::create(inst, module, host, d->id) || !qrvhost::init(inst)) {
        std::fprintf(stderr, "qrv-info: the plugin could not be created\n");
        return 1;
    }
    printParams(inst);
    printPorts(inst);

    std::printf("\nExtensions:");
    for (const char* id : EXTENSIONS)
        if (qrvhost::extension(inst, id)) std::printf(" %s", id);
    std::printf("\n");

    if (qrvhost::activate(inst, 48000.0, 1, 512)) {
        if (const clap_plugin_latency_t* lat = qrvhost::latency(inst))
            std::printf("Latency     %u samples\n", lat->get(inst.plugin));
        if (const clap_plugin_tail_t* tail = qrvhost::tail(inst)) {
            const uint32_t t = tail->get(inst.plugin);
            if (t >= 2147483647u)
                std::printf("Tail        infinite\n");
            else
                std::printf("Tail        %u samples (%.2f s at 48000 Hz)\n", t, t / 48000.0);
        }
    }
    return 0;
}
