#pragma once

#include "../private/macros.h"

// Port type of ambisonic ports.
static const CLAP_CONSTEXPR char CLAP_PORT_AMBISONIC[] = "ambisonic";
