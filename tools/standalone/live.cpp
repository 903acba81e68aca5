#include "live.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace qrvlive {

namespace {

uint32_t noEventsSize(const clap_input_events_t*) { return 0; }
const clap_event_header_t* noEventsGet(const clap_input_events_t*, uint32_t) { return nullptr; }
// What the plugin tells the host while processing (the editor's edits echoed
// as parameter events) is already the plugin's own setting; nothing here
// keeps a copy.
bool dropPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// [audio thread]
int onProcess(jack_nframes_t frames, void* arg)
{
    Live& l = *static_cast<Live*>(arg);
    l.inside.store(true);
    for (int c = 0; c < 2; ++c) {
        l.inPtr[c] = static_cast<float*>(jack_port_get_buffer(l.in[c], frames));
        l.outPtr[c] = static_cast<float*>(jack_port_get_buffer(l.out[c], frames));
    }
    bool run = l.enabled.load();
    if (run && !l.processing.load()) {
        // Processing starts on the audio thread, with the first period.
        run = l.plugin->start_processing(l.plugin);
        l.processing.store(run);
    }
    if (run) {
        l.process.frames_count = frames;
        l.process.steady_time = l.steadyTime;
        l.steadyTime += frames;
        l.plugin->process(l.plugin, &l.process);
    } else {
        for (int c = 0; c < 2; ++c) std::memset(l.outPtr[c], 0, sizeof(float) * frames);
    }
    l.inside.store(false);
    return 0;
}

// [notification thread] The callbacks below only note what happened; the
// main thread acts on it.
void onXrun(Live& l) { l.xruns.fetch_add(1); }

int onXrunCallback(void* arg)
{
    onXrun(*static_cast<Live*>(arg));
    return 0;
}

int onBufferSize(jack_nframes_t frames, void* arg)
{
    static_cast<Live*>(arg)->bufferSize.store(frames);
    return 0;
}

int onSampleRate(jack_nframes_t rate, void* arg)
{
    static_cast<Live*>(arg)->sampleRate.store(rate);
    return 0;
}

void onShutdown(jack_status_t, const char* reason, void* arg)
{
    Live& l = *static_cast<Live*>(arg);
    if (!l.serverGone.load()) {
        std::strncpy(l.goneReason, reason ? reason : "", sizeof l.goneReason - 1);
        l.goneReason[sizeof l.goneReason - 1] = '\0';
    }
    l.serverGone.store(true);
}

}  // namespace

void prepare(Live& l)
{
    l.noEvents.ctx = &l;
    l.noEvents.size = noEventsSize;
    l.noEvents.get = noEventsGet;
    l.dropEvents.ctx = &l;
    l.dropEvents.try_push = dropPush;
    l.inBuffer.data32 = l.inPtr;
    l.inBuffer.channel_count = 2;
    l.outBuffer.data32 = l.outPtr;
    l.outBuffer.channel_count = 2;
    l.process.steady_time = 0;
    l.process.transport = nullptr;
    l.process.audio_inputs = &l.inBuffer;
    l.process.audio_outputs = &l.outBuffer;
    l.process.audio_inputs_count = 1;
    l.process.audio_outputs_count = 1;
    l.process.in_events = &l.noEvents;
    l.process.out_events = &l.dropEvents;
    l.bufferSize.store(jack_get_buffer_size(l.client));
    l.sampleRate.store(jack_get_sample_rate(l.client));
    jack_set_process_callback(l.client, onProcess, &l);
    jack_set_xrun_callback(l.client, onXrunCallback, &l);
    jack_set_buffer_size_callback(l.client, onBufferSize, &l);
    jack_set_sample_rate_callback(l.client, onSampleRate, &l);
    jack_on_info_shutdown(l.client, onShutdown, &l);
}

void hold(Live& l)
{
    // Both flags are sequentially consistent: a callback that read `enabled`
    // as true has set `inside` before, so this loop sees it until it ends.
    l.enabled.store(false);
    // A server that died may leave its client thread where it stopped; no
    // call comes from it any more.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (l.inside.load() && !(l.serverGone.load() && std::chrono::steady_clock::now() > giveUp))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (l.processing.exchange(false)) l.plugin->stop_processing(l.plugin);
}

void release(Live& l) { l.enabled.store(true); }

std::vector<std::string> ports(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    const char** list = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!list) return names;
    for (const char** p = list; *p; ++p) names.emplace_back(*p);
    jack_free(list);
    return names;
}

}  // namespace qrvlive
