// The one pseudo-random generator of the engine, its tests, benchmarks and
// tools: a 32-bit linear congruential generator, x <- 1664525 x + 1013904223
// (mod 2^32). A draw advances the state and takes its top 24 bits, which
// every form below turns into a double exactly.
#pragma once

#include <cstdint>

namespace qrv {

// Advances the state and returns its top 24 bits, 0 .. 2^24 - 1.
inline uint32_t draw24(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A draw in [0, 1).
inline double drawUnit(uint32_t& state) { return draw24(state) * (1.0 / 16777216.0); }

// A draw in [-1, 1).
inline double drawSigned(uint32_t& state) { return draw24(state) * (2.0 / 16777216.0) - 1.0; }

}  // namespace qrv
