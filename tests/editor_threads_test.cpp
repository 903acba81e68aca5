// The instance used from two threads at once, as a DAW uses it: an audio
// thread processes without a break (and sometimes automates a parameter)
// while the main thread opens and closes the editor, drags its knobs, clicks
// its buttons, runs its timer, saves and loads state, reads value texts and
// flushes. Every record the editor makes reaches the host exactly once and
// in order, whichever thread sent it; state and texts read back unchanged.
// Built with ThreadSanitizer this is the test that looks for data races.
#include "editor_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace qrvtest;

// See editor_window_test: only fontconfig's per-process caches are exempt.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

constexpr double DECAY_X = 640, KNOB_Y = 128;
constexpr clap_id PARAMS = 9, OUTPUT = 3;
constexpr uint32_t FRAMES = 256;

// A record the plugin pushed to the host, numbered in the order of all
// pushes to either thread's queue. The plugin sends editor records with its
// queue lock held, so that numbering is the order in which they left.
struct Stamped {
    int seq;
    qrvhost::ParamEvent ev;
};

std::atomic<int> pushCount{0};

// A host output queue of one thread.
struct StampedOut {
    clap_output_events_t list{this, push};
    std::vector<Stamped> got;

    static bool push(const clap_output_events_t* l, const clap_event_header_t* h)
    {
        auto* o = static_cast<StampedOut*>(l->ctx);
        qrvhost::ParamEvent e{h->type, 0, 0.0};
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
            e.id = v->param_id;
            e.value = v->value;
        } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                   h->type == CLAP_EVENT_PARAM_GESTURE_END) {
            e.id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
        }
        o->got.push_back({pushCount.fetch_add(1), e});
        return true;
    }
};

std::string save(const clap_plugin_t* plugin, const clap_plugin_state_t& st)
{
    qrvhost::OutStream out;
    EXPECT_TRUE(st.save(plugin, &out.stream));
    return out.bytes;
}

bool load(const clap_plugin_t* plugin, const clap_plugin_state_t& st, const std::string& text)
{
    qrvhost::InStream in(text);
    return st.load(plugin, &in.stream);
}

class ThreadsTest : public EditorTest {
protected:
    StampedOut mainOut;

    void closeEditor()
    {
        gui().destroy(inst.plugin);
        if (parent) XDestroyWindow(xd, parent);
        parent = 0;
        settle();
    }

    // A params flush from the main thread into its own stamped queue.
    void flushMain()
    {
        qrvhost::InputEvents in;
        params().flush(inst.plugin, &in.list, &mainOut.list);
    }

    // value -> text -> value -> text gives the same text, for the value each
    // parameter has now.
    void textsReadBack()
    {
        for (clap_id id = 0; id < PARAMS; ++id) {
            const double v = param(id);
            char a[256] = {}, b[256] = {};
            ASSERT_TRUE(params().value_to_text(inst.plugin, id, v, a, sizeof a)) << id;
            double back = std::nan("");
            ASSERT_TRUE(params().text_to_value(inst.plugin, id, a, &back)) << id << ": " << a;
            ASSERT_TRUE(params().value_to_text(inst.plugin, id, back, b, sizeof b)) << id;
            EXPECT_STREQ(a, b) << id;
        }
    }
};

TEST_F(ThreadsTest, EditorStateTextsAndFlushesBesideARunningAudioThread)
{
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, FRAMES));
    const clap_plugin_state_t* st = qrvhost::state(inst);
    ASSERT_NE(st, nullptr);

    // The audio thread: a block every millisecond; while `automating`, a
    // host automation of Output in each block.
    std::atomic<bool> stop{false}, automating{false}, started{false};
    std::atomic<int> blocks{0};
    StampedOut audioOut;
    bool finite = true, audible = false;
    int statuses = 0;
    std::thread audio([&] {
        started = qrvhost::startProcessing(inst);
        qrvhost::Ports ports;
        qrvhost::prepare(ports, 2, 2, FRAMES, false);
        for (int n = 0; started && !stop.load(); ++n) {
            for (uint32_t f = 0; f < FRAMES; ++f) {
                const double t = double(n) * FRAMES + f;
                qrvhost::setInput(ports, 0, f, 0.3 * std::sin(0.05 * t));
                qrvhost::setInput(ports, 1, f, 0.3 * std::sin(0.07 * t));
            }
            qrvhost::clear(ports.events);
            if (automating) qrvhost::addParamValue(ports.events, OUTPUT, 3.0 + (n % 40) * 0.1);
            const clap_process_status s =
                qrvhost::process(inst, ports, FRAMES, int64_t(n) * FRAMES, &audioOut.list);
            if (s == CLAP_PROCESS_ERROR) ++statuses;
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t f = 0; f < FRAMES; ++f) {
                    const double o = qrvhost::output(ports, c, f);
                    finite = finite && std::isfinite(o);
                    audible = audible || std::fabs(o) > 1e-3;
                }
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (started) qrvhost::stopProcessing(inst);
    });
    // Waits until the audio thread has run n more blocks (false after 10 s).
    auto blocksPass = [&](int n) {
        const int target = blocks.load() + n;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return blocks.load() >= target;
    };

    const std::string other = "0=3\n1=2.5\n2=7\n4=1\n5=9\n6=2\n7=8\n8=1\n";
    const int widths[] = {1400, 1000, 2000};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        openEditor(widths[round]);

        // State: a save loaded back after another state reads the same;
        // the open editor shows each load at its next tick.
        const std::string saved = save(inst.plugin, *st);
        ASSERT_TRUE(load(inst.plugin, *st, other));
        tick();
        EXPECT_EQ(param(1), 2.5);
        EXPECT_EQ(param(0), 3.0);
        ASSERT_TRUE(load(inst.plugin, *st, saved));
        tick();
        EXPECT_EQ(save(inst.plugin, *st), saved);

        // Edits while the audio thread automates Output.
        automating = true;
        pointAt(DECAY_X, KNOB_Y);
        button(1, true);
        tick();
        for (int i = 0; i < 24; ++i) {
            moveBy(0, i < 12 ? -5 - round : 4);
            tick();
            if (i % 8 == 7) flushMain();
        }
        button(1, false);
        tick();
        for (int i = 0; i < 2; ++i) {
            pointAt(1640, 150);  // HOLD
            click(1);
            tick();
            pointAt((round + i) % 2 ? 486 : 254, (round + i) % 2 ? 178 : 102);  // SPARKLE, HALL
            click(1);
            tick();
            flushMain();
        }
        textsReadBack();
        automating = false;
        ASSERT_TRUE(blocksPass(2));
        closeEditor();
        textsReadBack();
    }
    ASSERT_TRUE(blocksPass(3)) << "the audio thread keeps running";
    stop = true;
    audio.join();
    ASSERT_TRUE(started);
    flushMain();

    EXPECT_GT(blocks.load(), 20);
    EXPECT_EQ(statuses, 0);
    EXPECT_TRUE(finite);
    EXPECT_TRUE(audible);

    // Every editor record once, in order: both threads' queues merged by the
    // order of the pushes.
    std::vector<Stamped> all = audioOut.got;
    all.insert(all.end(), mainOut.got.begin(), mainOut.got.end());
    std::sort(all.begin(), all.end(),
              [](const Stamped& a, const Stamped& b) { return a.seq < b.seq; });
    int open = 0;
    int gestures[PARAMS] = {};
    double last[PARAMS] = {};
    bool sent[PARAMS] = {};
    int values[PARAMS] = {};
    for (const Stamped& s : all) {
        const qrvhost::ParamEvent& e = s.ev;
        ASSERT_LT(e.id, PARAMS);
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++open, ++gestures[e.id];
        if (e.type == CLAP_EVENT_PARAM_GESTURE_END) --open;
        if (e.type == CLAP_EVENT_PARAM_VALUE) last[e.id] = e.value, sent[e.id] = true, ++values[e.id];
        ASSERT_GE(open, 0) << "an end before its begin at push " << s.seq;
        ASSERT_LE(open, 1) << "two gestures open at push " << s.seq;
    }
    EXPECT_EQ(open, 0) << "every gesture ended";
    EXPECT_GE(gestures[1], 3) << "a Decay drag in each round";
    EXPECT_GE(gestures[8], 6) << "two Hold clicks in each round";
    // What the editor set is what the instance has.
    for (clap_id id : {clap_id(0), clap_id(1), clap_id(8)}) {
        ASSERT_TRUE(sent[id]) << id;
        EXPECT_EQ(last[id], param(id)) << id;
    }
    // Host automation is not echoed back: the only Output values sent are the
    // echoes of the six state loads (at most one each), against hundreds of
    // automated blocks.
    EXPECT_LE(values[OUTPUT], 6) << "host automation is not echoed back";
}

}  // namespace
