#include "lv2_clap.h"

#include <clap/entry.h>

#include <mutex>

namespace qrvlv2 {

namespace {

std::mutex entryLock;
int entryUsers = 0;  // guarded by entryLock

}  // namespace

bool acquireEntry(const char* bundlePath)
{
    std::lock_guard<std::mutex> lock(entryLock);
    if (entryUsers == 0 && !clap_entry.init(bundlePath ? bundlePath : "")) return false;
    ++entryUsers;
    return true;
}

void releaseEntry()
{
    std::lock_guard<std::mutex> lock(entryLock);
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
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        return nullptr;
    }
    return plugin;
}

void hostRequestNothing(const clap_host_t*) {}

}  // namespace qrvlv2
