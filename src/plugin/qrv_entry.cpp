// The module's one exported symbol: the CLAP entry, handing out the factory.
#include <cstring>

#include "qrvplugin.h"

namespace {

// Nothing to set up: the factory and descriptor are constant tables, so
// repeated or unpaired init and deinit calls are harmless.
bool qrv_entry_init(const char*) { return true; }

void qrv_entry_deinit() {}

// [thread-safe]
const void* qrv_entry_factory(const char* factory_id)
{
    if (factory_id && std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0) return &FACTORY;
    return nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    {1, 2, 10},
    qrv_entry_init,
    qrv_entry_deinit,
    qrv_entry_factory,
};
