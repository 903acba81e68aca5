#pragma once

#include "audio-ports.h"

// The host pushes a port layout to the plugin through this extension.
static const CLAP_CONSTEXPR char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] =
    "clap.configurable-audio-ports/1";
// The draft id of the same table.
static const CLAP_CONSTEXPR char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;  // index within that direction

    uint32_t channel_count;
    const char* port_type;  // as in clap_audio_port_info

    // Extra data selected by port_type: ignored for "mono" and "stereo"; a channel map
    // for "surround", an ambisonic configuration for "ambisonic".
    const void* port_details;
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
    // [main-thread & !active] True when the whole set of requests could be applied.
    bool(CLAP_ABI* can_apply_configuration)(
        const clap_plugin_t* plugin, const struct clap_audio_port_configuration_request* requests,
        uint32_t request_count);

    // [main-thread & !active] Apply every request, or none; true when applied. The
    // host need not rescan the ports afterwards.
    bool(CLAP_ABI* apply_configuration)(const clap_plugin_t* plugin,
                                        const struct clap_audio_port_configuration_request* requests,
                                        uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

#ifdef __cplusplus
}
#endif
