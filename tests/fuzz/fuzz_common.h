// What the fuzz targets share: the built module, loaded once through the host
// library as a DAW loads it, fresh instances per input, and the checks that
// must hold after anything a host does.
#pragma once

#include "host.h"
#include "param_ids.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qrvfuzz {

constexpr uint32_t NUM_PARAMS = qrv::NUM_PARAMS;

// A broken promise: say which and stop, so libFuzzer records the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(cond)                                         \
    do {                                                         \
        if (!(cond)) ::qrvfuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

// The module, loaded on first use and kept for the whole run.
inline const qrvhost::Module& module()
{
    static qrvhost::Module m;
    static const bool ok = qrvhost::load(m, QRV_FUZZ_MODULE);
    if (!ok) {
        std::fprintf(stderr, "cannot load %s: %s\n", QRV_FUZZ_MODULE, m.error.c_str());
        std::abort();
    }
    return m;
}

// One host with one created and initialised instance.
struct Rig {
    qrvhost::Host host;
    qrvhost::Instance inst;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    double min[NUM_PARAMS] = {}, max[NUM_PARAMS] = {};
};

inline std::unique_ptr<Rig> makeRig(bool offerParams = true)
{
    auto r = std::make_unique<Rig>();
    r->host.offerParams = offerParams;
    FUZZ_CHECK(qrvhost::create(r->inst, module(), r->host));
    FUZZ_CHECK(qrvhost::init(r->inst));
    r->params = qrvhost::params(r->inst);
    r->state = qrvhost::state(r->inst);
    FUZZ_CHECK(r->params && r->state);
    FUZZ_CHECK(r->params->count(r->inst.plugin) == NUM_PARAMS);
    for (uint32_t id = 0; id < NUM_PARAMS; ++id) {
        clap_param_info_t info{};
        FUZZ_CHECK(r->params->get_info(r->inst.plugin, id, &info));
        r->min[id] = info.min_value;
        r->max[id] = info.max_value;
    }
    return r;
}

inline double value(const Rig& r, uint32_t id)
{
    double v = std::nan("");
    FUZZ_CHECK(r.params->get_value(r.inst.plugin, id, &v));
    return v;
}

inline void values(const Rig& r, double (&out)[NUM_PARAMS])
{
    for (uint32_t id = 0; id < NUM_PARAMS; ++id) out[id] = value(r, id);
}

// Every parameter finite and within its range.
inline void checkParams(const Rig& r)
{
    for (uint32_t id = 0; id < NUM_PARAMS; ++id) {
        const double v = value(r, id);
        FUZZ_CHECK(std::isfinite(v));
        FUZZ_CHECK(v >= r.min[id] && v <= r.max[id]);
    }
}

inline bool sameBits(const double (&a)[NUM_PARAMS], const double (&b)[NUM_PARAMS])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

// Any double at all: ordinary numbers, the edges of the ranges, and the odd
// ones (infinities, NaNs, denormals, the largest and smallest) by raw bits.
inline double anyDouble(FuzzedDataProvider& d)
{
    static const double SPECIAL[] = {0.0,    -0.0,     0.5,       1.0,   4.4,      5.0,     5.5,
                                     9.99,   10.0,     10.05,     -0.04, -1.0,     12.0,    1e300,
                                     -1e300, INFINITY, -INFINITY, NAN,   4.9e-324, 2.5e-308};
    switch (d.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return d.PickValueInArray(SPECIAL);
    case 1: {
        const uint64_t bits = d.ConsumeIntegral<uint64_t>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    case 2: return d.ConsumeFloatingPointInRange<double>(-1.0, 11.0);
    default: return d.ConsumeFloatingPoint<double>();
    }
}

// Sets parameters through the host's value events, as a DAW restoring
// automation would, so that what follows starts from values of its own.
inline void presetParams(Rig& r, FuzzedDataProvider& d)
{
    qrvhost::InputEvents ev;
    const int n = d.ConsumeIntegralInRange<int>(0, 9);
    for (int k = 0; k < n; ++k) {
        const uint32_t id = d.ConsumeIntegralInRange<uint32_t>(0, NUM_PARAMS - 1);
        qrvhost::addParamValue(ev, id, d.ConsumeFloatingPointInRange<double>(r.min[id], r.max[id]));
    }
    r.params->flush(r.inst.plugin, &ev.list, nullptr);
}

}  // namespace qrvfuzz
