/*
 * Opens and closes CLAP plugin instances on top of one counted initialisation of the module's
 * entry, and builds the CLAP records and LV2 lookups used around them. Opening takes a count on
 * the entry before asking the factory for a plugin; closing destroys the plugin before giving that
 * count back. The mutex covers only the count with the entry's init and deinit, so plugins are
 * created and destroyed outside it.
 */
#include "lv2_clap.h"

#include <clap/entry.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <mutex>

namespace qrvlv2 {

namespace {

std::mutex entryLock;
int entryUsers = 0;  // guarded by entryLock

bool acquireEntry(const char* bundlePath)
{
    std::lock_guard<std::mutex> lock(entryLock);
    // A failed init leaves the count at 0, so the next open tries init again.
    if (entryUsers == 0 && !clap_entry.init(bundlePath ? bundlePath : "")) return false;
    ++entryUsers;
    return true;
}

void releaseEntry()
{
    std::lock_guard<std::mutex> lock(entryLock);
    // With two plugins open, closing them takes the count 2, 1, 0, and only the step to 0
    // deinitialises.
    if (entryUsers > 0 && --entryUsers == 0) clap_entry.deinit();
}

const clap_plugin_t* createPlugin(const clap_host_t* host)
{
    auto factory =
        static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory || factory->get_plugin_count(factory) < 1) return nullptr;
    const clap_plugin_descriptor_t* desc = factory->get_plugin_descriptor(factory, 0);
    if (!desc) return nullptr;
    const clap_plugin_t* plugin = factory->create_plugin(factory, host, desc->id);
    if (!plugin) return nullptr;
    // After a failed init the plugin is destroyed here, because the caller gets only null and has
    // nothing to close.
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        return nullptr;
    }
    return plugin;
}

}  // namespace

const clap_plugin_t* openPlugin(const char* bundlePath, const clap_host_t* host)
{
    if (!acquireEntry(bundlePath)) return nullptr;
    const clap_plugin_t* plugin = createPlugin(host);
    // Returns the count taken above; otherwise the entry would stay initialised after the last
    // close.
    if (!plugin) releaseEntry();
    return plugin;
}

void closePlugin(const clap_plugin_t* plugin)
{
    plugin->destroy(plugin);
    releaseEntry();
}

namespace {
void requestNothing(const clap_host_t*) {}
}  // namespace

void initHost(clap_host_t& host, void* data, const char* name,
              const void* (*getExtension)(const clap_host_t*, const char*))
{
    host.clap_version = CLAP_VERSION;
    host.host_data = data;
    host.name = name;
    host.vendor = "corvexa";
    host.url = "";
    host.version = "1.2";
    host.get_extension = getExtension;
    host.request_restart = requestNothing;
    host.request_process = requestNothing;
    host.request_callback = requestNothing;
}

clap_event_param_value_t valueEvent(clap_id id, double value)
{
    clap_event_param_value_t e{};
    // The size spans the whole value event, not just its header.
    e.header.size = sizeof e;
    e.header.time = 0;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.header.flags = 0;
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

bool hasFeature(const LV2_Feature* const* features, const char* uri)
{
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return true;
    return false;
}

const void* optionValue(const LV2_Feature* const* features, const char* keyUri, const char* typeUri,
                        uint32_t size)
{
    auto map = feature<LV2_URID_Map>(features, LV2_URID__map);
    auto options = feature<LV2_Options_Option>(features, LV2_OPTIONS__options);
    if (!map || !options) return nullptr;
    const LV2_URID key = map->map(map->handle, keyUri);
    const LV2_URID type = map->map(map->handle, typeUri);
    // The list ends at an item whose key and value are both zero. Type and size must match too,
    // since the caller casts the untyped pointer.
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o)
        if (o->key == key && o->type == type && o->size == size && o->value) return o->value;
    return nullptr;
}

}  // namespace qrvlv2
