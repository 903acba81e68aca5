#pragma once

// Everything a CLAP module and its hosts share: the entry, the plugin factory, the
// plugin and host records, processing, events, streams and the extensions in use here.

#include "version.h"
#include "id.h"
#include "string-sizes.h"
#include "fixedpoint.h"
#include "entry.h"

#include "factory/plugin-factory.h"
#include "factory/preset-discovery.h"

#include "plugin.h"
#include "plugin-features.h"
#include "host.h"
#include "process.h"
#include "audio-buffer.h"
#include "events.h"
#include "stream.h"

#include "ext/params.h"
#include "ext/audio-ports.h"
#include "ext/configurable-audio-ports.h"
#include "ext/surround.h"
#include "ext/ambisonic.h"
#include "ext/latency.h"
#include "ext/tail.h"
#include "ext/state.h"
#include "ext/gui.h"
#include "ext/timer-support.h"
