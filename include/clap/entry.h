#pragma once

#include "version.h"
#include "private/macros.h"

// On Linux a module is the shared object itself, named *.clap. Hosts search the
// per-user ~/.clap and the system-wide /usr/lib/clap directories recursively, and
// every directory listed in the CLAP_PATH environment variable (colon-separated).

#ifdef __cplusplus
extern "C" {
#endif

// The module's only export: a data object, found by the host with dlsym("clap_entry").
typedef struct clap_plugin_entry {
    clap_version_t clap_version;

    // Set up the module; plugin_path is the .clap file. True on success, and also when
    // already set up: repeated init and deinit calls must be tolerated. After false
    // the host calls nothing else. Never concurrent with any other call into the module.
    bool(CLAP_ABI* init)(const char* plugin_path);

    // Release what init acquired.
    void(CLAP_ABI* deinit)(void);

    // [thread-safe] The factory for this id, or null; the caller must not free it.
    const void*(CLAP_ABI* get_factory)(const char* factory_id);
} clap_plugin_entry_t;

CLAP_EXPORT extern const clap_plugin_entry_t clap_entry;

#ifdef __cplusplus
}
#endif
