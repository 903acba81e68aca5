#pragma once

#include "private/std.h"
#include "private/macros.h"

// Byte streams for state saving and loading. Either side may move fewer bytes than
// asked for in one call, so callers loop until everything is transferred.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_istream {
    void* ctx;  // reserved for the stream owner

    // Reads up to size bytes into buffer. Returns the count read (> 0),
    // 0 at the end of the stream, and a negative value on error.
    int64_t(CLAP_ABI* read)(const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
    void* ctx;  // reserved for the stream owner

    // Writes up to size bytes from buffer. Returns the count written, -1 on error.
    int64_t(CLAP_ABI* write)(const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream_t;

#ifdef __cplusplus
}
#endif
