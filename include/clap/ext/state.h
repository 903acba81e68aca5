#pragma once

#include "../plugin.h"
#include "../stream.h"

static const CLAP_CONSTEXPR char CLAP_EXT_STATE[] = "clap.state";

#ifdef __cplusplus
extern "C" {
#endif

// Parameter values persist only through this extension.
typedef struct clap_plugin_state {
    // [main-thread] Write the whole state; true when saved correctly.
    bool(CLAP_ABI* save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);

    // [main-thread] Read the whole state; true when restored correctly.
    bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
    // [main-thread] The state changed and should be saved again.
    void(CLAP_ABI* mark_dirty)(const clap_host_t* host);
} clap_host_state_t;

#ifdef __cplusplus
}
#endif
