// Parameter identity: the ids hosts, saved states and the editor know the
// parameters by, the keys setting files and LV2 hosts know them by, and the
// field of the setting each one feeds. Everything that turns plain parameter
// values into a setting, or a setting field back into a parameter, or names a
// parameter to a file or a host, reads this table; the counts come from it.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "setting.h"

namespace qrv {

// The order of the host's parameter list and of the saved state.
enum ParamId : int32_t {
    PARAM_MODE = 0,
    PARAM_DECAY = 1,
    PARAM_MIX = 2,
    PARAM_OUTPUT = 3,
    PARAM_LOW = 4,
    PARAM_HI = 5,
    PARAM_THING1 = 6,
    PARAM_THING2 = 7,
    PARAM_HOLD = 8,
};

// One row of the table: the parameter's key, what it feeds, and how its plain
// value becomes the field's value.
//   key   - lower case letters and digits, unique: the name setting files
//           (.qrv) and the tools' options write, and the LV2 port symbol.
//           Saved files, sessions and presets hold it, so it never changes,
//           whatever the display name becomes.
// Exactly one of the three fields is set:
//   mode  - the mode index, through modeFromParam;
//   knob  - a knob, as plain value / divisor;
//   flag  - a switch, on above 0.5.
struct ParamField {
    const char* key;
    int32_t Setting::*mode;
    double Setting::*knob;
    double divisor;
    bool Setting::*flag;
};

// Indexed by parameter id.
// clang-format off
constexpr ParamField PARAM_FIELD[] = {
    {"mode",   &Setting::mode, nullptr,          0.0,  nullptr},         // PARAM_MODE
    {"decay",  nullptr,        &Setting::decay,  10.0, nullptr},         // PARAM_DECAY
    {"mix",    nullptr,        &Setting::mix,    10.0, nullptr},         // PARAM_MIX
    {"output", nullptr,        &Setting::output, 10.0, nullptr},         // PARAM_OUTPUT
    {"low",    nullptr,        &Setting::low,    10.0, nullptr},         // PARAM_LOW
    {"hi",     nullptr,        &Setting::hi,     10.0, nullptr},         // PARAM_HI
    {"thing1", nullptr,        &Setting::thing1, 10.0, nullptr},         // PARAM_THING1
    {"thing2", nullptr,        &Setting::thing2, 10.0, nullptr},         // PARAM_THING2
    {"hold",   nullptr,        nullptr,          0.0,  &Setting::hold},  // PARAM_HOLD
};
// clang-format on
constexpr int NUM_PARAMS = static_cast<int>(std::size(PARAM_FIELD));
static_assert(NUM_PARAMS == PARAM_HOLD + 1, "one row per parameter id");

// The key of parameter `id` (0 .. NUM_PARAMS - 1).
constexpr const char* paramKey(int id) { return PARAM_FIELD[id].key; }

// The id whose key is `key` exactly, or -1.
constexpr int paramOfKey(std::string_view key)
{
    for (int id = 0; id < NUM_PARAMS; ++id)
        if (key == PARAM_FIELD[id].key) return id;
    return -1;
}

// Sets the field parameter `id` (0 .. NUM_PARAMS - 1) feeds from its plain value.
inline void feedParam(Setting& s, int id, double plain)
{
    const ParamField& f = PARAM_FIELD[id];
    if (f.mode) s.*f.mode = modeFromParam(plain);
    if (f.knob) s.*f.knob = plain / f.divisor;
    if (f.flag) s.*f.flag = plain > 0.5;
}

// Builds a setting from a reader of plain parameter values, get(id), reading
// each id exactly once, in order.
template <class Get>
Setting settingOf(Get&& get)
{
    Setting s;
    for (int id = 0; id < NUM_PARAMS; ++id) feedParam(s, id, get(id));
    return s;
}

constexpr int countKnobRows()
{
    int n = 0;
    for (const ParamField& f : PARAM_FIELD) n += f.knob != nullptr;
    return n;
}

// The knobs are the ids from Decay to Thing 2. Their knob numbers count from
// 0 (Decay) to NUM_KNOB_PARAMS - 1 (Thing 2), as the descriptions take them.
constexpr int NUM_KNOB_PARAMS = countKnobRows();
constexpr int knobNumber(ParamId id) { return id - PARAM_DECAY; }

// The knob fields of the table, by knob number: the order the engine glides them in.
constexpr std::array<double Setting::*, NUM_KNOB_PARAMS> knobFields()
{
    std::array<double Setting::*, NUM_KNOB_PARAMS> k{};
    int n = 0;
    for (const ParamField& f : PARAM_FIELD)
        if (f.knob) k[n++] = f.knob;
    return k;
}

constexpr bool feedsOneField(const ParamField& f)
{
    return (f.mode != nullptr) + (f.knob != nullptr) + (f.flag != nullptr) == 1;
}

constexpr bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

constexpr bool keysAreWords()
{
    for (int id = 0; id < NUM_PARAMS; ++id) {
        const std::string_view k = PARAM_FIELD[id].key;
        if (k.empty() || paramOfKey(k) != id) return false;  // empty, or a second row's key
        if (k[0] < 'a' || k[0] > 'z') return false;          // a symbol starts with a letter
        for (char c : k)
            if (!isKeyChar(c)) return false;
    }
    return true;
}
static_assert(keysAreWords(),
              "every key is a unique word of lower-case letters and digits, starting with a letter");

constexpr bool everyParamFeedsOneField()
{
    for (int id = 0; id < NUM_PARAMS; ++id) {
        const int k = knobNumber(ParamId(id));
        if (!feedsOneField(PARAM_FIELD[id])) return false;
        if ((PARAM_FIELD[id].knob != nullptr) != (k >= 0 && k < NUM_KNOB_PARAMS)) return false;
    }
    return true;
}
static_assert(everyParamFeedsOneField(),
              "each parameter feeds exactly one field; the knobs are Decay to Thing 2");

}  // namespace qrv
