#pragma once

#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a host hands a plugin instance; it stays valid until after the plugin's destroy.
typedef struct clap_host {
    clap_version_t clap_version;

    void* host_data;  // reserved for the host

    const char* name;  // mandatory
    const char* vendor;
    const char* url;
    const char* version;  // mandatory

    // [thread-safe] The host's extension table for this id, or null. Not before the
    // plugin's init; during and after it.
    const void*(CLAP_ABI* get_extension)(const struct clap_host* host, const char* extension_id);

    // [thread-safe] Ask for deactivate + activate, possibly later.
    void(CLAP_ABI* request_restart)(const struct clap_host* host);

    // [thread-safe] Ask the host to activate and start processing.
    void(CLAP_ABI* request_process)(const struct clap_host* host);

    // [thread-safe] Ask for a later call of the plugin's on_main_thread.
    void(CLAP_ABI* request_callback)(const struct clap_host* host);
} clap_host_t;

#ifdef __cplusplus
}
#endif
