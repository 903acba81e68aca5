// The audio side of quorvel-reverb: a JACK client whose process callback
// hands JACK's port buffers to the plugin's process call. Everything the
// callback touches is prepared before the client is activated, so the
// audio thread neither allocates, locks nor makes a system call; the main
// thread and the callback share only atomics.
#pragma once

#include <clap/clap.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qrvlive {

// The largest period JACK (jackd2) ever gives: the plugin is activated for
// it, so a buffer size change needs no re-activation.
constexpr uint32_t JACK_LARGEST_PERIOD = 8192;

struct Live {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};   // in_l, in_r
    jack_port_t* out[2] = {nullptr, nullptr};  // out_l, out_r
    const clap_plugin_t* plugin = nullptr;

    // The process call's record, filled once; the callback only sets the
    // buffer pointers, the frame count and the steady time.
    clap_process_t process{};
    clap_audio_buffer_t inBuffer{}, outBuffer{};
    float* inPtr[2] = {nullptr, nullptr};
    float* outPtr[2] = {nullptr, nullptr};
    clap_input_events_t noEvents{};
    clap_output_events_t dropEvents{};
    int64_t steadyTime = 0;  // audio thread only

    // The main thread lets the callback call the plugin (`enabled`); the
    // callback marks each of its runs (`inside`), so the main thread can wait
    // until the plugin is out of the audio thread's hands.
    std::atomic<bool> enabled{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> processing{false};  // start_processing succeeded

    double activeRate = 0;  // the rate and block limit the plugin is active with
    uint32_t activeMaxFrames = 0;

    std::atomic<uint32_t> xruns{0};
    std::atomic<uint32_t> bufferSize{0};
    std::atomic<uint32_t> sampleRate{0};
    std::atomic<bool> serverGone{false};
    char goneReason[256] = "";  // written before serverGone is set

    Live() = default;
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
};

// Fills the process record and installs the callbacks on an open client.
void prepare(Live& l);
// Stops the callback from calling the plugin and waits until it is not
// inside it; the plugin's processing is stopped from here (the audio thread
// will not touch it again).
void hold(Live& l);
// Lets the callback call the plugin again.
void release(Live& l);

// The full names of the ports JACK lists with these flags (e.g. the
// physical capture ports); empty when there are none.
std::vector<std::string> ports(jack_client_t* client, unsigned long flags);

}  // namespace qrvlive
