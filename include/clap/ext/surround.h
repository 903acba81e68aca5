#pragma once

#include "../private/macros.h"

// Port type of surround ports; their configuration details are a channel map.
static const CLAP_CONSTEXPR char CLAP_PORT_SURROUND[] = "surround";
