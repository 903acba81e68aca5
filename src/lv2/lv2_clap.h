// How the LV2 face reaches the plugin: through the module's own CLAP entry
// and factory, as any CLAP host does, so that LV2 hosts get exactly the
// plugin CLAP hosts get.
#pragma once

#include <clap/clap.h>

namespace qrvlv2 {

// The entry is initialised for its first user and deinitialised after its
// last, however many instances (plugins and editors) come and go.
// [main-thread]
bool acquireEntry(const char* bundlePath);
void releaseEntry();

// Creates and initialises the one plugin of the factory for `host`; null on
// failure (nothing is left behind). The entry must be acquired.
const clap_plugin_t* createPlugin(const clap_host_t* host);

template <class T>
const T* pluginExtension(const clap_plugin_t* plugin, const char* id)
{
    return plugin->get_extension ? static_cast<const T*>(plugin->get_extension(plugin, id))
                                 : nullptr;
}

// Host callbacks a CLAP host must have and the face needs no action for.
void hostRequestNothing(const clap_host_t*);

}  // namespace qrvlv2
