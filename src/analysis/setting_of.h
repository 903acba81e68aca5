// The setting a set of plain parameter values makes, as the parameter table
// says: the plugin builds the setting the engine runs with through it, the
// editor and the value texts build the settings they describe.
#pragma once

#include "param_ids.h"
#include "setting.h"

namespace qrvgui {

// Builds a setting from a reader of plain parameter values, get(id), reading
// each id exactly once, in order.
template <class Get>
qrv::Setting settingOf(Get&& get)
{
    qrv::Setting s;
    for (int id = 0; id < qrv::NUM_PARAMS; ++id) qrv::feedParam(s, id, get(id));
    return s;
}

}  // namespace qrvgui
