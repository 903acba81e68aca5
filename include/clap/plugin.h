#pragma once

#include "private/macros.h"
#include "host.h"
#include "process.h"
#include "plugin-features.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_plugin_descriptor {
    clap_version_t clap_version;

    // id and name are mandatory and non-blank; the others may be null, "" is preferred
    const char* id;  // unique, reverse-URI style
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;  // MAJOR(.MINOR(.REVISION)?)?( (Alpha|Beta) XREV)? reads best
    const char* description;

    // keywords (CLAP_PLUGIN_FEATURE_*), terminated by a null pointer
    const char* const* features;
} clap_plugin_descriptor_t;

typedef struct clap_plugin {
    const clap_plugin_descriptor_t* desc;

    void* plugin_data;  // reserved for the plugin

    // [main-thread] Once after create; full host access. On false the host destroys
    // the instance.
    bool(CLAP_ABI* init)(const struct clap_plugin* plugin);

    // [main-thread & !active] Free the instance.
    void(CLAP_ABI* destroy)(const struct clap_plugin* plugin);

    // [main-thread & !active] Allocate and prepare. The rate is fixed while active;
    // blocks hold between min and max frames, within [1, INT32_MAX].
    bool(CLAP_ABI* activate)(const struct clap_plugin* plugin, double sample_rate,
                             uint32_t min_frames_count, uint32_t max_frames_count);

    // [main-thread & active]
    void(CLAP_ABI* deactivate)(const struct clap_plugin* plugin);

    // [audio-thread & active & !processing]
    bool(CLAP_ABI* start_processing)(const struct clap_plugin* plugin);

    // [audio-thread & active & processing]
    void(CLAP_ABI* stop_processing)(const struct clap_plugin* plugin);

    // [audio-thread & active] Clear buffers and DSP state; parameter values stay.
    void(CLAP_ABI* reset)(const struct clap_plugin* plugin);

    // [audio-thread & active & processing]
    clap_process_status(CLAP_ABI* process)(const struct clap_plugin* plugin,
                                           const clap_process_t* process);

    // [thread-safe] The plugin's extension table for this id, or null; owned by the
    // plugin until destroy.
    const void*(CLAP_ABI* get_extension)(const struct clap_plugin* plugin, const char* id);

    // [main-thread] The host's answer to request_callback.
    void(CLAP_ABI* on_main_thread)(const struct clap_plugin* plugin);
} clap_plugin_t;

#ifdef __cplusplus
}
#endif
