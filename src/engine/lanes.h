// Lane types of the engine's per-sample code: GNU vector types of two and
// four doubles, their masks, four 32-bit integers and four floats.
// The primitives written for any lane type are in primitives.inc; the few
// further operations the sixteen-line networks need are in lanes_ops.inc,
// compiled once per instruction set with the per-sample code.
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
typedef int64_t M2 __attribute__((vector_size(16)));  // lane masks of V2
typedef int64_t M4 __attribute__((vector_size(32)));  // lane masks and shuffles of V4
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));

}  // namespace qrv::lanes

#pragma GCC diagnostic pop
