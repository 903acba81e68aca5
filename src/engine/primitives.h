// The per-sample primitives of primitives.inc for the engine's scalar and
// two-lane code, in namespace qrv. The four-lane code compiles its own copy
// per instruction set (see reverb_loop.inc).
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // four-lane forms are only called per instruction set
namespace qrv {
namespace primitives {
using namespace lanes;
#include "primitives.inc"
}  // namespace primitives
using primitives::allpassAround;
using primitives::highPassStep;
using primitives::lagrange;
using primitives::lowPassStep;
using primitives::rotate;
using primitives::Sixth;
using primitives::storedSamples;

// Round to nearest, halves away from zero, as an integer.
inline int32_t roundInt(double x) { return static_cast<int32_t>(std::round(x)); }

// The whole part n of a Lagrange read at delay d (d >= 1): the four points
// sit at delays n .. n+3 and the fraction is (d - 1) - n. Below a delay of 2
// the point at delay 0 would be the slot about to be overwritten (the oldest
// sample, not a newer one); there the cubic through delays 1 .. 4 is used
// instead, which still gives the sample at delay 1 exactly at d = 1.
inline int32_t lagrangeWhole(double d)
{
    const int32_t n = static_cast<int32_t>(d - 1.0);  // truncation toward zero
    return n < 1 ? 1 : n;
}

// A sine oscillator's phasor is pulled back to unit length every
// RENORMALISE_STEPS steps: rotation by rounded coefficients lets its length
// drift, and this keeps the amplitude at 1 without a square root per sample.
constexpr int32_t RENORMALISE_STEPS = 256;

// Counts a step on n; true (and n restarted) when the phasor is due.
inline bool renormaliseDue(int32_t& n)
{
    if (++n < RENORMALISE_STEPS) return false;
    n = 0;
    return true;
}

// Pulls the phasor (x, y) back to unit length.
inline void renormalise(double& x, double& y)
{
    const double r = std::sqrt(x * x + y * y);
    x /= r;
    y /= r;
}

}  // namespace qrv
#pragma GCC diagnostic pop
