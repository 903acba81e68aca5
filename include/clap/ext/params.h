#pragma once

#include "../plugin.h"
#include "../string-sizes.h"

static const CLAP_CONSTEXPR char CLAP_EXT_PARAMS[] = "clap.params";

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // integer-valued; hosts convert with a cast
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    // wraps around (e.g. a phase)
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    // not shown to the user, no need to automate it
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    // the host cannot change it
    CLAP_PARAM_IS_READONLY = 1 << 3,
    // the plugin's bypass switch: stepped, 0 off, 1 on, at most one per plugin
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    // automation can be recorded and played back
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    // accepts CLAP_EVENT_PARAM_MOD
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    // while active, a change must go through process()
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    // enumerated: needs IS_STEPPED, and every value from min to max has a non-blank text
    CLAP_PARAM_IS_ENUM = 1 << 16,
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
    clap_id id;  // stable, never changes
    clap_param_info_flags flags;

    // Echoed by the host in events; invalidated by rescan(ALL) and destroy.
    void* cookie;

    char name[CLAP_NAME_SIZE];    // display name without the module part
    char module[CLAP_PATH_SIZE];  // '/'-separated module path

    double min_value;  // plain values, finite
    double max_value;
    double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
    // [main-thread]
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin);

    // [main-thread] Info for the parameter at this index (not id); true on success.
    bool(CLAP_ABI* get_info)(const clap_plugin_t* plugin, uint32_t param_index,
                             clap_param_info_t* param_info);

    // [main-thread] Current plain value of this id; true on success.
    bool(CLAP_ABI* get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);

    // [main-thread] The value as NUL-terminated UTF-8 within the capacity.
    bool(CLAP_ABI* value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value,
                                  char* out_buffer, uint32_t out_buffer_capacity);

    // [main-thread] Parse NUL-terminated UTF-8 into a plain value.
    bool(CLAP_ABI* text_to_value)(const clap_plugin_t* plugin, clap_id param_id,
                                  const char* param_value_text, double* out_value);

    // [active ? audio-thread : main-thread] Apply incoming parameter events and emit
    // pending outgoing ones without processing audio. Never concurrent with process().
    void(CLAP_ABI* flush)(const clap_plugin_t* plugin, const clap_input_events_t* in,
                          const clap_output_events_t* out);
} clap_plugin_params_t;

enum {
    // values changed; re-read without recording automation
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    // value-to-text output changed
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    // name, module, periodic or hidden changed
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    // everything is invalid; only while deactivated
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_rescan_flags;

enum {
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params {
    // [main-thread]
    void(CLAP_ABI* rescan)(const clap_host_t* host, clap_param_rescan_flags flags);

    // [main-thread]
    void(CLAP_ABI* clear)(const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);

    // [thread-safe,!audio-thread] Ask for a later process() or flush() so that queued
    // output events can be delivered.
    void(CLAP_ABI* request_flush)(const clap_host_t* host);
} clap_host_params_t;

#ifdef __cplusplus
}
#endif
