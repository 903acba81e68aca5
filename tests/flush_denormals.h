// The processor mode the plugin runs the engine in, for the tests and the
// benchmarks that drive the engine or its blocks directly.
#pragma once

#include <xmmintrin.h>

namespace qrvtest {

// The plugin runs the engine with flush-to-zero and denormals-are-zero on:
// the write rule keeps denormals out of the delay memory, these modes out of
// the few double filter states. Sets both for the scope's lifetime and then
// restores the caller's mode.
struct FlushDenormals {
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr(saved); }
};

}  // namespace qrvtest
