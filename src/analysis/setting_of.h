// The setting a set of plain parameter values makes, as the parameter table
// says: the editor and the value texts build the settings they describe with
// the engine's own function, the one the plugin builds the engine's setting
// with.
#pragma once

#include "param_ids.h"

namespace qrvgui {

using qrv::settingOf;

}  // namespace qrvgui
