// The params extension: the parameter list hosts show, values and their
// texts, and the flush that exchanges value events outside processing; the
// one place a plain value is checked and stored.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "describe.h"
#include "qrvplugin.h"

// Written so that a value the comparisons cannot order, such as a negative
// denormal read while denormals count as zero, still lands inside the range.
double clampToRange(int id, double v)
{
    const double lo = PD[id].minValue, hi = PD[id].maxValue;
    return !(v > lo) ? lo : (!(v < hi) ? hi : v);
}

bool storeParam(Plugin& p, uint32_t id, double value)
{
    if (id >= NUM_PARAMS || !std::isfinite(value)) return false;
    const double v = clampToRange(static_cast<int>(id), value);
    // Automation playback resends the value in force every block; that is
    // no change, and must neither redesign the engine nor restart the
    // silence count that parks it.
    if (p.param[id].exchange(v) != v) p.dirty.exchange(true);
    return true;
}

namespace {

// [main-thread]
uint32_t par_count(const clap_plugin_t*) { return NUM_PARAMS; }

// [main-thread]
bool par_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info)
{
    if (index >= NUM_PARAMS || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof *info);
    info->id = index;
    info->flags = d.valueCount > 0
                      ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM
                      : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", "Quorvel Reverb");
    info->min_value = d.minValue;
    info->max_value = d.maxValue;
    info->default_value = d.defValue;
    return true;
}

// [main-thread]
bool par_value(const clap_plugin_t* plugin, clap_id id, double* out)
{
    if (id >= NUM_PARAMS || !out) return false;
    *out = self(plugin).param[id].load();
    return true;
}

// [main-thread]
bool par_v2t(const clap_plugin_t* plugin, clap_id id, double value, char* buffer, uint32_t capacity)
{
    if (id >= NUM_PARAMS || !buffer || capacity == 0) return false;
    const Plugin& p = self(plugin);
    const ParamDesc& d = PD[id];
    if (d.valueCount > 0) {
        // Nearest value name; a NaN names the first value.
        const double r = std::round(value);
        int index = 0;
        if (r >= d.valueCount)
            index = d.valueCount - 1;
        else if (r > 0)
            index = static_cast<int>(r);
        std::snprintf(buffer, capacity, "%s", d.valueNames[index]);
        return true;
    }
    // The number as shown, and the value it reads back as: the description is
    // that of the number shown, so a host that types the text back gets the
    // same text again. Room for every digit of the largest double.
    char number[DBL_MAX_10_EXP + 8];
    std::snprintf(number, sizeof number, "%.1f", value);
    const double shown = std::strtod(number, nullptr);
    // The text describes the current setting with this one knob moved, so it
    // depends on the mode and the other knobs.
    const qrv::ParamField& f = qrv::PARAM_FIELD[id];
    if (!f.knob) return false;
    qrv::Setting s = p.target();
    double x = shown / f.divisor;
    x = std::isnan(x) ? 1.0 : std::min(std::max(x, 0.0), 1.0);
    s.*f.knob = x;
    char text[160];
    qrv::describe(s, qrv::knobNumber(static_cast<qrv::ParamId>(id)), text, sizeof text);
    std::snprintf(buffer, capacity, "%s: %s", number, text);
    return true;
}

// [main-thread]
bool par_t2v(const clap_plugin_t*, clap_id id, const char* text, double* out)
{
    if (id >= NUM_PARAMS || !text || !out) return false;
    const ParamDesc& d = PD[id];
    for (int i = 0; i < d.valueCount; ++i) {
        if (std::strncmp(text, d.valueNames[i], std::strlen(d.valueNames[i])) == 0) {
            *out = i;
            return true;
        }
    }
    // The leading number; a text without one, or with one that is not finite,
    // holds no value.
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// [active ? audio-thread : main-thread]
void par_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
               const clap_output_events_t* out)
{
    Plugin& p = self(plugin);
    try {
        apply_events(p, in);
        emit_gui(p, out);
    } catch (...) {
    }
}

const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

}  // namespace

const clap_plugin_params_t* paramsExtension() { return &EXT_PARAMS; }
