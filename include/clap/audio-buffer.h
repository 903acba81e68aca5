#pragma once

#include "private/std.h"

#ifdef __cplusplus
extern "C" {
#endif

// One audio port's buffers for one process call. Exactly one of data32 and data64
// is expected to be set; check which one is non-null.
typedef struct clap_audio_buffer {
    float** data32;   // channel_count pointers to 32-bit sample arrays
    double** data64;  // channel_count pointers to 64-bit sample arrays
    uint32_t channel_count;
    uint32_t latency;        // latency from or to the audio interface, samples
    uint64_t constant_mask;  // bit i: channel i holds one value (a hint; still filled)
} clap_audio_buffer_t;

#ifdef __cplusplus
}
#endif
