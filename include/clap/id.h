#pragma once

#include "private/std.h"
#include "private/macros.h"

// Identifier of parameters, ports and timers.
typedef uint32_t clap_id;

// "No id": no in-place pair, no timer.
static const CLAP_CONSTEXPR clap_id CLAP_INVALID_ID = UINT32_MAX;
