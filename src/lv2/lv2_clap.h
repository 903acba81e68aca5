// How the LV2 face reaches the plugin: through the module's own CLAP entry
// and factory, as any CLAP host does, so that LV2 hosts get exactly the
// plugin CLAP hosts get.
#pragma once

#include <clap/clap.h>
#include <lv2/core/lv2.h>

#include <cstring>

namespace qrvlv2 {

// Creates and initialises the one plugin of the factory for `host`; null on
// failure, when nothing is left behind. The module's entry is initialised
// for the first plugin and deinitialised after the last one is closed,
// however many instances (plugins and editors) come and go. [main-thread]
const clap_plugin_t* openPlugin(const char* bundlePath, const clap_host_t* host);
// Destroys a plugin openPlugin made.
void closePlugin(const clap_plugin_t* plugin);

template <class T>
const T* pluginExtension(const clap_plugin_t* plugin, const char* id)
{
    return plugin->get_extension ? static_cast<const T*>(plugin->get_extension(plugin, id)) : nullptr;
}

// Fills a CLAP host record for the plugin: host_data, a name, the given
// extension lookup, and restart, process and callback requests that need no
// action (the face runs no main loop of its own for the plugin to call back).
void initHost(clap_host_t& host, void* data, const char* name,
              const void* (*getExtension)(const clap_host_t*, const char*));

// A parameter value event at the block's first frame, for any note, port,
// channel and key.
clap_event_param_value_t valueEvent(clap_id id, double value);

// The data of a feature the host gave, null when it gave none.
template <class T>
const T* feature(const LV2_Feature* const* features, const char* uri)
{
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return static_cast<const T*>((*features)->data);
    return nullptr;
}

bool hasFeature(const LV2_Feature* const* features, const char* uri);

// The value of an option the host gave through its options feature, with
// the given key and atom type and of `size` bytes; null when there is none
// (or no URID map to name them with).
const void* optionValue(const LV2_Feature* const* features, const char* keyUri, const char* typeUri,
                        uint32_t size);

}  // namespace qrvlv2
