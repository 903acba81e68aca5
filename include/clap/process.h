#pragma once

#include "events.h"
#include "audio-buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // failure: the host discards the output
    CLAP_PROCESS_ERROR = 0,
    // success, keep processing
    CLAP_PROCESS_CONTINUE = 1,
    // success, keep processing while the output is not silent
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    // the tail extension decides how long processing goes on
    CLAP_PROCESS_TAIL = 3,
    // success, nothing more to do until new events or changing input
    CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

// One block of processing. Every pointer reachable from here is valid during the call only.
typedef struct clap_process {
    // steady sample counter, -1 when unavailable; otherwise grows by at least
    // frames_count per call
    int64_t steady_time;
    uint32_t frames_count;

    // transport at frame 0; null for a free-running host
    const clap_event_transport_t* transport;

    // one entry per port, indexed like the audio-ports extension's get()
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;

    const clap_input_events_t* in_events;    // sorted by time, read-only
    const clap_output_events_t* out_events;  // pushed in time order
} clap_process_t;

#ifdef __cplusplus
}
#endif
