// The LV2 face's fixed names: its URIs, the port layout and the port symbols.
// The face, the bundle's description writer and the LV2 tests all read
// these, so the binary and its .ttl cannot disagree. Plain data, no LV2 headers.
#pragma once

#include <array>
#include <cstdint>

#include "param_ids.h"

namespace qrvlv2 {

// The plugin, its editor and its project. Hosts store these in sessions and
// presets, so they never change.
constexpr const char* PLUGIN_URI = "urn:corvexa:quorvel-reverb";
constexpr const char* UI_URI = "urn:corvexa:quorvel-reverb#ui";
constexpr const char* PROJECT_URI = "urn:corvexa:quorvel-reverb#project";
// The key under which the state text is saved.
constexpr const char* STATE_KEY_URI = "urn:corvexa:quorvel-reverb#state";

// File names inside the bundle.
constexpr const char* BINARY_FILE = "quorvel-reverb.so";
constexpr const char* PLUGIN_TTL_FILE = "quorvel-reverb.ttl";

// Port indices: two audio inputs (the right one may be left unconnected by a
// mono host), two audio outputs, then one control input per parameter, in
// parameter id order.
constexpr uint32_t PORT_IN_L = 0;
constexpr uint32_t PORT_IN_R = 1;
constexpr uint32_t PORT_OUT_L = 2;
constexpr uint32_t PORT_OUT_R = 3;
constexpr uint32_t PORT_FIRST_CONTROL = 4;
constexpr uint32_t NUM_CONTROLS = qrv::NUM_PARAMS;
constexpr uint32_t NUM_PORTS = PORT_FIRST_CONTROL + NUM_CONTROLS;

struct AudioPort {
    const char* symbol;
    const char* name;
};
constexpr AudioPort AUDIO_PORTS[4] = {
    {"in_l", "In L"},
    {"in_r", "In R"},
    {"out_l", "Out L"},
    {"out_r", "Out R"},
};

// Symbols of the control ports, indexed by parameter id: the parameters'
// keys. Sessions and presets refer to controls by symbol, so these stay as
// they are whatever the parameters' display names become.
constexpr std::array<const char*, NUM_CONTROLS> controlSymbols()
{
    std::array<const char*, NUM_CONTROLS> s{};
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id) s[id] = qrv::paramKey(static_cast<int>(id));
    return s;
}
constexpr std::array<const char*, NUM_CONTROLS> CONTROL_SYMBOLS = controlSymbols();

constexpr uint32_t controlPort(uint32_t paramId) { return PORT_FIRST_CONTROL + paramId; }

// Blocks are assumed to be at most this long when the host does not say.
constexpr uint32_t DEFAULT_MAX_BLOCK = 4096;

}  // namespace qrvlv2
