// The engine's wet impulse response for the measurement tests: a unit
// impulse through a freshly set-up engine in blocks of 512 samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reverb.h"

namespace qrvtest {

struct Response {
    std::vector<double> l, r;
};

inline Response impulseResponse(const qrv::Setting& s, double seconds, double rate)
{
    auto engine = std::make_unique<qrv::Reverb>();  // large: off the stack
    engine->setup(rate);
    const size_t n = static_cast<size_t>(seconds * rate);
    Response o{std::vector<double>(n), std::vector<double>(n)};
    constexpr uint32_t BLOCK = 512;
    std::vector<float> in(BLOCK, 0.0f), l(BLOCK), r(BLOCK);
    for (size_t at = 0; at < n; at += BLOCK) {
        in[0] = at == 0 ? 1.0f : 0.0f;
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(BLOCK, n - at));
        engine->process(in.data(), nullptr, l.data(), r.data(), k, s);
        std::copy_n(l.begin(), k, o.l.begin() + at);
        std::copy_n(r.begin(), k, o.r.begin() + at);
    }
    return o;
}

}  // namespace qrvtest
