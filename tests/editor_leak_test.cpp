// The editor's memory across instances. A host makes and drops instances all
// session long, and each one that opened its editor must give back all it
// took when it goes, cairo's records of the editor's connection included.
// Only fontconfig's caches are exempt from the leak check here: they belong
// to the process and stay reachable.
#include "editor_helpers.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define QRV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_ASAN 1
#endif
#endif
#ifdef QRV_ASAN
#include <sanitizer/lsan_interface.h>
// The sanitizer runtime's count of live heap bytes (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace qrvtest;

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

// Bytes the process has allocated and not freed.
size_t liveBytes()
{
#ifdef QRV_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // the heap's blocks in use and the mapped ones
#endif
}

// Whether liveBytes counts exactly. The sanitizer's count is; glibc's counts
// the blocks its per-thread cache holds back as in use, unless that cache is
// off (ctest runs this test with GLIBC_TUNABLES=glibc.malloc.tcache_count=0).
bool exactCount()
{
#ifdef QRV_ASAN
    return true;
#else
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t && std::strstr(t, "glibc.malloc.tcache_count=0");
#endif
}

// How one instance's editor is used before the instance goes.
struct Use {
    const char* name;
    int width;         // editor width, pixels
    bool closeEditor;  // the host closes the editor before destroying the instance
    bool reopen;       // the editor is closed and opened once more on the way
};

}  // namespace

class EditorLeakTest : public EditorTest {
protected:
    // One instance of its own host: open the editor in a window of the
    // test's, draw a few frames (the panel, its text and the tone graph),
    // resize once, and let it go as `use` says.
    void lifetime(const Use& use)
    {
        HookedHost h;
        qrvhost::Instance i;
        ASSERT_TRUE(qrvhost::create(i, module(), h.host));
        ASSERT_TRUE(qrvhost::init(i));
        const clap_plugin_gui_t* g = qrvhost::gui(i);
        ASSERT_NE(g, nullptr);
        const uint32_t w = uint32_t(use.width), hh = uint32_t(std::lround(use.width * 0.45));
        const Window frame = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, w, hh);
        ASSERT_NE(frame, 0u);
        clap_window_t win{};
        win.api = CLAP_WINDOW_API_X11;
        win.x11 = frame;
        for (int pass = 0; pass < (use.reopen ? 2 : 1); ++pass) {
            ASSERT_TRUE(g->create(i.plugin, CLAP_WINDOW_API_X11, false));
            ASSERT_TRUE(g->set_size(i.plugin, w, hh));
            ASSERT_TRUE(g->set_parent(i.plugin, &win));
            ASSERT_TRUE(g->show(i.plugin));
            qrvhost::fireTimers(h.host, i.plugin);
            uint32_t aw = 700, ah = 315;
            ASSERT_TRUE(g->adjust_size(i.plugin, &aw, &ah));
            ASSERT_TRUE(g->set_size(i.plugin, aw, ah));
            qrvhost::fireTimers(h.host, i.plugin);
            if (pass == 0 && use.reopen) g->destroy(i.plugin);
        }
        if (use.closeEditor) {
            g->hide(i.plugin);
            g->destroy(i.plugin);
        }
        qrvhost::destroy(i);
        XDestroyWindow(xd, frame);
        XSync(xd, False);
    }
};

TEST_F(EditorLeakTest, InstancesThatOpenedTheirEditorGiveEverythingBack)
{
    if (!exactCount())
        GTEST_SKIP() << "set GLIBC_TUNABLES=glibc.malloc.tcache_count=0 for an exact count";
    const Use uses[] = {
        {"closed, then the instance destroyed", 1400, true, false},
        {"left open at the instance's end", 2000, false, false},
        {"closed and reopened on the way", 1000, true, true},
    };
    // The allocations under test are per instance; a few cycles first let
    // the process-wide caches (Xlib's, cairo's font maps, fontconfig's)
    // reach their size.
    for (const Use& use : uses) lifetime(use);
    const int fds = openFds();
    constexpr int ROUNDS = 4;
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        const size_t before = liveBytes();
        for (int r = 0; r < ROUNDS; ++r) lifetime(use);
        const size_t after = liveBytes();
        // One instance's editor took about 8 KB that was never freed; what
        // may be left is the odd process-wide table growing by a step.
        const double perInstance = (double(after) - double(before)) / ROUNDS;
        EXPECT_LT(perInstance, 512.0) << "bytes left behind per instance";
    }
    EXPECT_EQ(openFds(), fds) << "every connection closed";
    EXPECT_TRUE(hostLog().codes.empty()) << "no X error reached the host";
#ifdef QRV_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable blocks";
#endif
}
