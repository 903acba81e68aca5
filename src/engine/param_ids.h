// Parameter identity: the ids hosts, saved states and the editor know the
// nine parameters by, and the field of the setting each one feeds. Everything
// that turns plain parameter values into a setting, or a setting field back
// into a parameter, reads these tables.
#pragma once

#include <array>
#include <cstdint>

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
constexpr int NUM_PARAMS = 9;

// What a parameter feeds, and how its plain value becomes the field's value.
// Exactly one of the three fields is set:
//   mode  - the mode index, through modeFromParam;
//   knob  - a knob, as plain value / divisor;
//   flag  - a switch, on above 0.5.
struct ParamField {
    int32_t Setting::*mode;
    double Setting::*knob;
    double divisor;
    bool Setting::*flag;
};

// Indexed by parameter id.
// clang-format off
constexpr ParamField PARAM_FIELD[NUM_PARAMS] = {
    {&Setting::mode, nullptr,          0.0,  nullptr},         // PARAM_MODE
    {nullptr,        &Setting::decay,  10.0, nullptr},         // PARAM_DECAY
    {nullptr,        &Setting::mix,    10.0, nullptr},         // PARAM_MIX
    {nullptr,        &Setting::output, 10.0, nullptr},         // PARAM_OUTPUT
    {nullptr,        &Setting::low,    10.0, nullptr},         // PARAM_LOW
    {nullptr,        &Setting::hi,     10.0, nullptr},         // PARAM_HI
    {nullptr,        &Setting::thing1, 10.0, nullptr},         // PARAM_THING1
    {nullptr,        &Setting::thing2, 10.0, nullptr},         // PARAM_THING2
    {nullptr,        nullptr,          0.0,  &Setting::hold},  // PARAM_HOLD
};
// clang-format on

// Sets the field parameter `id` (0 .. NUM_PARAMS - 1) feeds from its plain value.
inline void feedParam(Setting& s, int id, double plain)
{
    const ParamField& f = PARAM_FIELD[id];
    if (f.mode) s.*f.mode = modeFromParam(plain);
    if (f.knob) s.*f.knob = plain / f.divisor;
    if (f.flag) s.*f.flag = plain > 0.5;
}

// The seven knobs are the ids from Decay to Thing 2. Their knob numbers count
// from 0 (Decay) to 6 (Thing 2), as the descriptions take them.
constexpr int NUM_KNOB_PARAMS = 7;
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
