// What the plugin asks of hosts that lack one of the two services it uses: a host
// without "clap.timer-support" still gets an editor (one that is never ticked), and a
// host without "clap.params" still receives every edit, through the next process call.
#include "editor_helpers.h"

using namespace qrvtest;

// fontconfig keeps the patterns of the fonts looked up for text (see
// editor_window_test); everything else is leak-checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

constexpr double MIX_X = 760, KNOB_Y = 128;  // the Mix knob on the 2000 x 240 panel

TEST_F(EditorTest, WithoutTimerSupportTheEditorStillOpensAndCloses)
{
    host.offerTimer = false;
    openEditor(1400);
    EXPECT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false)) << "a second create";
    gui().destroy(inst.plugin);
    // The next editor of the same instance, left open at destruction.
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(setParent(parent));
    qrvhost::destroy(inst);
    size_t timerQueries = 0;
    for (const std::string& q : host.queries) timerQueries += q == CLAP_EXT_TIMER_SUPPORT;
    // three creates and one instance destruction; the editor's destroy may skip the
    // lookup when it has no timer
    EXPECT_GE(timerQueries, 4u) << "the service is looked up anew at every use, never cached";
    EXPECT_TRUE(hostLog().codes.empty()) << "no X error reached the host";
}

TEST_F(EditorTest, WithoutParamsEditsReachTheHostThroughProcess)
{
    host.offerParams = false;
    openEditor(2000);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 128));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    Events seen;
    pointAt(MIX_X, KNOB_Y);
    button(1, true);
    tick();
    moveBy(0, -50);
    tick();
    // The editor closes with the drag still going: its gesture end is queued too.
    gui().destroy(inst.plugin);
    button(1, false);
    processInto(seen);
    EXPECT_EQ(show(seen), show({begin(2), value(2, 7.0), end(2)}));
    processInto(seen);
    EXPECT_EQ(seen.size(), 3u) << "nothing is sent twice";
}

}  // namespace
