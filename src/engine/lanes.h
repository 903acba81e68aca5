// Four-lane helpers for the engine's sixteen-line networks: GCC vector types
// of four doubles, four 32-bit integers and four floats, with the few
// operations the networks need. Each lane does exactly the scalar arithmetic
// it replaces; only the number of values per instruction changes.
//
// Internal to the engine's sources: these types never cross a call that is
// not inlined, so their calling convention does not matter.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qrv::lanes {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef int64_t M4 __attribute__((vector_size(32)));   // lane masks and shuffles of V4
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V4 load(const double* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline U4 loadU(const uint32_t* p)
{
    U4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline I4 loadI(const int32_t* p)
{
    I4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Four consecutive floats, widened.
[[gnu::always_inline]] inline V4 loadFloats(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, V4);
}
[[gnu::always_inline]] inline V4 splat(double x) { return V4{x, x, x, x}; }
[[gnu::always_inline]] inline double sum(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The delay memory's write rule on four values at once, as storedSample():
// single precision, with magnitudes of 1e-15 or less, beyond the float range,
// and NaN stored as 0.
[[gnu::always_inline]] inline F4 storedSamples(V4 v)
{
    const V4 mag = (V4)((M4)v & M4{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX});
    const M4 keep = (mag > 1e-15) & (mag <= static_cast<double>(std::numeric_limits<float>::max()));
    return __builtin_convertvector((V4)((M4)v & keep), F4);
}

// Transposes four rows of four: out[c][r] = in[r][c].
[[gnu::always_inline]] inline void transpose(const V4 in[4], V4 out[4])
{
    const V4 t0 = __builtin_shuffle(in[0], in[1], M4{0, 4, 2, 6});
    const V4 t1 = __builtin_shuffle(in[0], in[1], M4{1, 5, 3, 7});
    const V4 t2 = __builtin_shuffle(in[2], in[3], M4{0, 4, 2, 6});
    const V4 t3 = __builtin_shuffle(in[2], in[3], M4{1, 5, 3, 7});
    out[0] = __builtin_shuffle(t0, t2, M4{0, 1, 4, 5});
    out[1] = __builtin_shuffle(t1, t3, M4{0, 1, 4, 5});
    out[2] = __builtin_shuffle(t0, t2, M4{2, 3, 6, 7});
    out[3] = __builtin_shuffle(t1, t3, M4{2, 3, 6, 7});
}

}  // namespace qrv::lanes

#pragma GCC diagnostic pop
