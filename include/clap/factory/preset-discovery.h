#pragma once

#include "../private/macros.h"

// The preset discovery factory's ids. This module offers no such factory; the ids are
// declared so that a query for one can be recognised.
static const CLAP_CONSTEXPR char CLAP_PRESET_DISCOVERY_FACTORY_ID[] =
    "clap.preset-discovery-factory/2";
static const CLAP_CONSTEXPR char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
    "clap.preset-discovery-factory/draft-2";
