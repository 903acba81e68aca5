// The audio thread beside an open editor: whatever the editor and the host's
// main thread do, a process call neither waits for them nor touches the heap.
// This binary replaces the global allocation functions with ones that count
// the calls made on the thread a test names as its audio thread.
#include "alloc_hooks.h"
#include "editor_helpers.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <mutex>

using namespace qrvtest;

// See editor_window_test: only fontconfig's per-process caches are exempt.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

std::atomic<bool> counting{false};
pthread_t audioThread{};
std::atomic<long> audioAllocations{0}, audioFrees{0};

bool onAudioThread() { return counting.load() && pthread_equal(pthread_self(), audioThread); }

}  // namespace

void qrvtest::onAllocate()
{
    if (onAudioThread()) audioAllocations.fetch_add(1);
}

void qrvtest::onRelease(void* p) noexcept
{
    if (p && onAudioThread()) audioFrees.fetch_add(1);
}

namespace {

constexpr double DECAY_X = 640, KNOB_Y = 128;
constexpr clap_id PARAMS = 9;

// A host output queue that stores into fixed storage, so that the host's own
// side of a process call allocates nothing either.
struct FixedOut {
    clap_output_events_t list{this, push};
    std::array<qrvhost::ParamEvent, 4096> events{};
    size_t count = 0;

    static bool push(const clap_output_events_t* l, const clap_event_header_t* h)
    {
        auto* o = static_cast<FixedOut*>(l->ctx);
        if (o->count == o->events.size()) return false;
        qrvhost::ParamEvent e{h->type, 0, 0.0};
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
            e.id = v->param_id;
            e.value = v->value;
        } else {
            e.id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
        }
        o->events[o->count++] = e;
        return true;
    }
    Events sent() const { return Events(events.begin(), events.begin() + long(count)); }
};

TEST_F(EditorTest, TheAudioThreadDoesNotWaitForAFlushOnTheMainThread)
{
    openEditor(2000);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 64));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    pointAt(1640, 150);  // HOLD
    click(1);
    tick();

    // The main thread flushes into a queue whose first push the host answers
    // only when the test lets it, so the plugin is inside that flush meanwhile.
    struct Slow {
        clap_output_events_t list{};
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
        Events got;
    } slow;
    slow.list.ctx = &slow;
    slow.list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* h) {
        auto* s = static_cast<Slow*>(l->ctx);
        std::unique_lock<std::mutex> lock(s->m);
        s->inside = true;
        s->cv.notify_all();
        s->cv.wait(lock, [&] { return s->release; });
        qrvhost::ParamEvent e{h->type,
                              reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id, 0.0};
        if (h->type == CLAP_EVENT_PARAM_VALUE)
            e.value = reinterpret_cast<const clap_event_param_value_t*>(h)->value;
        s->got.push_back(e);
        return true;
    };
    std::thread mainFlush([&] {
        qrvhost::InputEvents in;
        params().flush(inst.plugin, &in.list, &slow.list);
    });
    {
        std::unique_lock<std::mutex> lock(slow.m);
        ASSERT_TRUE(slow.cv.wait_for(lock, std::chrono::seconds(5), [&] { return slow.inside; }));
    }

    std::atomic<bool> processed{false};
    Events byProcess;
    std::thread audio([&] {
        qrvhost::Block b;
        b.frames = 64;
        qrvhost::shape(b);
        qrvhost::OutputEvents out;
        qrvhost::process(inst, b, nullptr, &out);
        byProcess = qrvhost::paramEvents(out);
        processed = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!processed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(processed) << "the audio thread waited for the main thread's flush";
    {
        std::lock_guard<std::mutex> lock(slow.m);
        slow.release = true;
    }
    slow.cv.notify_all();
    audio.join();
    mainFlush.join();
    Events all = slow.got;
    all.insert(all.end(), byProcess.begin(), byProcess.end());
    EXPECT_EQ(show(all), show(triple(8, 1.0))) << "each record reached the host once, in order";
    EXPECT_TRUE(drain().empty());
}

TEST_F(EditorTest, ProcessNeitherAllocatesNorFreesWhileTheEditorEdits)
{
    openEditor(2000);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 256));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    qrvhost::Ports ports;
    qrvhost::prepare(ports, 2, 2, 256, false);
    for (uint32_t f = 0; f < 256; ++f) {
        qrvhost::setInput(ports, 0, f, 0.3 * std::sin(0.05 * f));
        qrvhost::setInput(ports, 1, f, 0.3 * std::sin(0.07 * f));
    }
    FixedOut out;

    // The audio thread processes a block every millisecond (about five times
    // real time) while the main thread drags, clicks and ticks the editor.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    audioAllocations = 0;
    audioFrees = 0;
    std::thread audio([&] {
        audioThread = pthread_self();
        counting = true;
        while (!stop.load()) {
            qrvhost::process(inst, ports, 256, -1, &out.list);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        counting = false;
    });

    pointAt(DECAY_X, KNOB_Y);
    button(1, true);
    tick();
    for (int i = 0; i < 80; ++i) {
        moveBy(0, i % 40 < 20 ? -6 : 6);
        tick();
    }
    button(1, false);
    tick();
    for (int i = 0; i < 6; ++i) {
        pointAt(1640, 150);  // HOLD
        click(1);
        tick();
        pointAt(i % 2 ? 486 : 254, i % 2 ? 178 : 102);  // SPARKLE, HALL
        click(1);
        tick();
    }
    // Let the audio thread take what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const int seen = blocks.load();
    while (blocks.load() < seen + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    audio.join();

    EXPECT_GT(blocks.load(), 100);
    EXPECT_EQ(audioAllocations.load(), 0);
    EXPECT_EQ(audioFrees.load(), 0);
    // The host got every record: gestures balanced, the last values those of the instance.
    const Events sent = out.sent();
    EXPECT_GT(sent.size(), 50u) << "a long drag's worth of records went through";
    int open = 0;
    double last[PARAMS] = {0, 5, 5, 5, 5, 5, 5, 5, 0};
    for (const qrvhost::ParamEvent& e : sent) {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++open;
        if (e.type == CLAP_EVENT_PARAM_GESTURE_END) --open;
        if (e.type == CLAP_EVENT_PARAM_VALUE) last[e.id] = e.value;
        ASSERT_GE(open, 0);
        ASSERT_LE(open, 1);
    }
    EXPECT_EQ(open, 0);
    for (clap_id id = 0; id < PARAMS; ++id) EXPECT_EQ(last[id], param(id)) << id;
    EXPECT_TRUE(drain().empty());
}

}  // namespace
