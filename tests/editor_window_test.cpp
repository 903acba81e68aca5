// The editor as a host drives it: through the built module, under a virtual
// X server, with real pointer input. Edits are checked where the host sees
// them, as gesture and value events from a params flush or a process call.
#include "editor_helpers.h"

#include <condition_variable>
#include <mutex>

using namespace qrvtest;

// fontconfig keeps the patterns of the fonts cairo's text looked up for the
// life of the process. Everything else is leak-checked, cairo's records of
// the editor's connection included (editor_leak_test counts them across
// instances).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

constexpr double DECAY_X = 640, MIX_X = 760, KNOB_Y = 128;

}  // namespace

// ---------------------------------------------------------------- lifecycle

TEST_F(EditorTest, SizeFollowsTheWidthAcrossCloseAndReopen)
{
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui().get_size(inst.plugin, &w, &h));
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 0u);
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    gui().get_size(inst.plugin, &w, &h);
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 630u);

    struct Case {
        uint32_t setW, setH, reopenW, reopenH;
    } cases[] = {{1000, 450, 1000, 450}, {700, 315, 700, 315}, {2600, 1170, 2600, 1170}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setW) + " x " + std::to_string(c.setH));
        EXPECT_TRUE(gui().set_size(inst.plugin, c.setW, c.setH));
        gui().get_size(inst.plugin, &w, &h);
        EXPECT_EQ(w, c.setW);
        EXPECT_EQ(h, c.setH);
        gui().destroy(inst.plugin);
        ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
        gui().get_size(inst.plugin, &w, &h);
        EXPECT_EQ(w, c.reopenW);
        EXPECT_EQ(h, c.reopenH);
    }
}

TEST_F(EditorTest, AdjustSizeKeepsTheWidthInRangeAndTheAspect)
{
    struct Case {
        uint32_t askW, askH, w, h;
    } cases[] = {{500, 1, 700, 315},    {700, 0, 700, 315},         {1400, 9999, 1400, 630},
                 {2599, 5, 2599, 1170}, {2600, 5, 2600, 1170},      {3000, 5, 2600, 1170},
                 {0, 0, 700, 315},      {UINT32_MAX, 0, 2600, 1170}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.askW));
        uint32_t w = c.askW, h = c.askH;
        EXPECT_TRUE(gui().adjust_size(inst.plugin, &w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(gui().get_resize_hints(inst.plugin, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically &&
                hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width * 9, hints.aspect_ratio_height * 20);
}

// set_size takes exactly the sizes adjust_size gives back unchanged; any
// other is refused and changes nothing. After each request get_size reports
// the window the server really has.
TEST_F(EditorTest, SetSizeTakesOnlyWhatAdjustSizeGivesBack)
{
    openEditor(1400);
    const Window win = editorWindow();
    ASSERT_NE(win, 0u);
    const struct Case {
        uint32_t w, h;
        bool taken;
    } cases[] = {
        // minimum and below
        {0, 0, false},
        {1, 1, false},
        {699, 315, false},
        {700, 315, true},
        {700, 316, false},
        // odd widths: 1001 x 450.45 and 2599 x 1169.55 round to 450 and 1170
        {1001, 450, true},
        {1001, 451, false},
        {2599, 1170, true},
        {2599, 1169, false},
        // maximum and beyond
        {2600, 1170, true},
        {2601, 1170, false},
        {2600, 1171, false},
        {5600, 2520, false},
        {16000, 7200, false},
        {70000, 31500, false},
        {1u << 31, 100, false},
        {UINT32_MAX, UINT32_MAX, false},
        // back to the default
        {1400, 630, true},
    };
    uint32_t wantW = 1400, wantH = 630;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        uint32_t aw = c.w, ah = c.h;
        ASSERT_TRUE(gui().adjust_size(inst.plugin, &aw, &ah));
        EXPECT_EQ(aw == c.w && ah == c.h, c.taken) << "adjust_size gives it back unchanged";
        EXPECT_EQ(gui().set_size(inst.plugin, c.w, c.h), c.taken);
        if (c.taken) wantW = c.w, wantH = c.h;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui().get_size(inst.plugin, &w, &h));
        EXPECT_EQ(w, wantW);
        EXPECT_EQ(h, wantH);
        XSync(xd, False);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(xd, win, &a));
        EXPECT_EQ(uint32_t(a.width), w) << "get_size reports the real window";
        EXPECT_EQ(uint32_t(a.height), h);
    }
    EXPECT_EQ(editorWindow(), win) << "sizes change the window, never replace it";
    EXPECT_TRUE(hostLog().codes.empty());
}

TEST_F(EditorTest, ARefusedSizeBeforeTheWindowChangesNothing)
{
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui().set_size(inst.plugin, 0, 0));
    gui().get_size(inst.plugin, &w, &h);
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 0u);
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui().set_size(inst.plugin, 70000, 31500));
    EXPECT_FALSE(gui().set_size(inst.plugin, 1400, 631));
    parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, 1400, 630);
    ASSERT_TRUE(setParent(parent));
    XSync(xd, False);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(xd, editorWindow(), &a));
    gui().get_size(inst.plugin, &w, &h);
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 630u);
    EXPECT_EQ(a.width, 1400);
    EXPECT_EQ(a.height, 630);
}

TEST_F(EditorTest, OnlyAnEmbeddedX11WindowIsOffered)
{
    struct Case {
        const char* api;
        bool floating, ok;
    } cases[] = {{"x11", false, true},      {"x11", true, false}, {"X11", false, false},
                 {"wayland", false, false}, {"", false, false},   {nullptr, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api ? c.api : "(null)");
        EXPECT_EQ(gui().is_api_supported(inst.plugin, c.api, c.floating), c.ok);
        EXPECT_EQ(gui().create(inst.plugin, c.api, c.floating), c.ok);
        gui().destroy(inst.plugin);
    }
    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE(gui().get_preferred_api(inst.plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui().set_scale(inst.plugin, 2.0));
    EXPECT_FALSE(gui().set_transient(inst.plugin, nullptr));
    // One timer for the one successful create, none for the refused ones.
    EXPECT_EQ(host.registered.size(), 1u);
}

TEST_F(EditorTest, CallsBeforeCreateAreRefused)
{
    EXPECT_FALSE(setParent(0));
    EXPECT_FALSE(gui().show(inst.plugin));
    EXPECT_FALSE(gui().hide(inst.plugin));
    gui().destroy(inst.plugin);  // nothing to destroy: harmless
    EXPECT_TRUE(host.registered.empty());
    EXPECT_TRUE(host.unregistered.empty());
}

TEST_F(EditorTest, CreatingTwiceKeepsOneConnectionAndOneTimer)
{
    const int fds = openFds();
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(openFds(), fds + 1);
    ASSERT_EQ(host.registered.size(), 1u);
    EXPECT_EQ(host.registered[0].periodMs, 33u);
    const clap_id timer = host.registered[0].id;

    gui().destroy(inst.plugin);
    EXPECT_EQ(host.unregistered, std::vector<clap_id>{timer});
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(openFds(), fds + 1) << "the connection stays open for the next create";

    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(openFds(), fds + 1) << "and is reused";
    EXPECT_EQ(host.registered.size(), 2u);
    qrvhost::destroy(inst);
    EXPECT_EQ(openFds(), fds);
}

TEST_F(EditorTest, SetParentTwiceLeavesOneWindow)
{
    openEditor(1400);
    const Window first = editorWindow();
    ASSERT_NE(first, 0u);
    const Window other = qrvxhost::createParentWindow(xd, 0, 700, 1400, 630);
    ASSERT_TRUE(setParent(other));
    XSync(xd, False);
    EXPECT_TRUE(qrvxhost::childWindows(xd, parent).empty());
    const std::vector<Window> moved = qrvxhost::childWindows(xd, other);
    ASSERT_EQ(moved.size(), 1u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(xd, moved[0], &a));
    EXPECT_EQ(a.width, 1400);
    EXPECT_EQ(a.height, 630);
    EXPECT_EQ(a.map_state, IsUnmapped) << "a new window waits for show";

    ASSERT_TRUE(setParent(parent));
    XSync(xd, False);
    EXPECT_TRUE(qrvxhost::childWindows(xd, other).empty());
    EXPECT_EQ(qrvxhost::childWindows(xd, parent).size(), 1u);
    XDestroyWindow(xd, other);
    EXPECT_TRUE(hostLog().codes.empty());
}

// A handle that names no window is refused before anything changes: no
// window is made anywhere, and a window the editor has stays where it is.
TEST_F(EditorTest, SetParentRefusesHandlesThatNameNoWindow)
{
    const Window root = DefaultRootWindow(xd);
    parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, 1400, 630);
    ASSERT_NE(parent, 0u);
    const Window gone = XCreateSimpleWindow(xd, root, 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(xd, gone);
    XSync(xd, False);
    const struct Bad {
        const char* name;
        unsigned long handle;
    } bad[] = {
        {"never made", XAllocID(xd)},  // an id of the test's connection, never used
        {"destroyed", gone},
        {"not a resource id", 0xffffffffUL},
        // Cut to the protocol's 32 bits this would name the host's window.
        {"the host's window with bits above 32", (1UL << 32) | parent},
    };
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    for (const bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "the editor has a window" : "no window yet");
        if (withWindow) {
            ASSERT_TRUE(setParent(parent));
            ASSERT_TRUE(gui().show(inst.plugin));
        }
        XSync(xd, False);
        // Taken after the first frame: the libraries may make small helper
        // windows of their own when they first draw.
        const std::vector<Window> topLevel = qrvxhost::childWindows(xd, root);
        const std::vector<Window> inHost = qrvxhost::childWindows(xd, parent);
        ASSERT_EQ(inHost.size(), withWindow ? 1u : 0u);
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.name);
            EXPECT_FALSE(setParent(Window(b.handle)));
            XSync(xd, False);
            EXPECT_EQ(qrvxhost::childWindows(xd, root), topLevel);
            EXPECT_EQ(qrvxhost::childWindows(xd, parent), inHost);
        }
        EXPECT_TRUE(gui().show(inst.plugin));
    }
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(xd, editorWindow(), &a));
    EXPECT_EQ(a.map_state, IsViewable) << "the window shown before the refusals still shows";
    EXPECT_TRUE(hostLog().codes.empty()) << "the refused handles' errors stay with the editor";
}

TEST_F(EditorTest, ParentZeroMakesATopLevelWindowThatShowAndHideMap)
{
    const Window root = DefaultRootWindow(xd);
    const std::vector<Window> before = qrvxhost::childWindows(xd, root);
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(setParent(0));
    XSync(xd, False);
    // The new top-level window of the editor's size (the library may make
    // small helper windows of its own).
    Window win = 0;
    int made = 0;
    XWindowAttributes a;
    for (Window c : qrvxhost::childWindows(xd, root)) {
        if (std::find(before.begin(), before.end(), c) != before.end()) continue;
        ASSERT_TRUE(XGetWindowAttributes(xd, c, &a));
        if (a.width == 1400 && a.height == 630) win = c, ++made;
    }
    ASSERT_EQ(made, 1);

    const struct Step {
        bool show;
        int mapState;
    } steps[] = {{true, IsViewable}, {false, IsUnmapped}, {true, IsViewable}, {true, IsViewable}};
    for (const Step& s : steps) {
        EXPECT_TRUE(s.show ? gui().show(inst.plugin) : gui().hide(inst.plugin));
        XSync(xd, False);
        ASSERT_TRUE(XGetWindowAttributes(xd, win, &a));
        EXPECT_EQ(a.map_state, s.mapState);
    }
    gui().destroy(inst.plugin);
    XSync(xd, False);
    const std::vector<Window> after = qrvxhost::childWindows(xd, root);
    EXPECT_EQ(std::find(after.begin(), after.end(), win), after.end());
}

TEST_F(EditorTest, DestroyWhileDraggingClosesTheGestureAndAsksForAFlush)
{
    openEditor(2000);
    pointAt(DECAY_X, KNOB_Y);
    button(1, true);
    tick();
    moveBy(0, -25);
    tick();
    const int flushes = host.flushRequests;
    gui().destroy(inst.plugin);
    EXPECT_GT(host.flushRequests, flushes);
    const Events ev = drain();
    EXPECT_EQ(show(ev), show({begin(1), value(1, 6.0), end(1)}));
    EXPECT_EQ(host.unregistered.size(), 1u);
    button(1, false);
}

TEST_F(EditorTest, DestroyingTheInstanceWithTheEditorOpenClosesEverything)
{
    const int fds = openFds();
    openEditor(1400);
    ASSERT_EQ(host.registered.size(), 1u);
    const clap_id timer = host.registered[0].id;
    qrvhost::destroy(inst);
    EXPECT_EQ(host.unregistered, std::vector<clap_id>{timer});
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(openFds(), fds) << "the editor's connection is closed";
    XSync(xd, False);
    EXPECT_TRUE(qrvxhost::childWindows(xd, parent).empty());
    EXPECT_TRUE(hostLog().codes.empty());
}

TEST_F(EditorTest, TheHostDestroyingTheParentLeavesTheEditorUsable)
{
    openEditor(1400);
    XDestroyWindow(xd, parent);
    parent = 0;
    XSync(xd, False);
    tick(3);
    EXPECT_TRUE(gui().show(inst.plugin));
    EXPECT_TRUE(gui().hide(inst.plugin));
    EXPECT_TRUE(gui().set_size(inst.plugin, 1400, 630));

    parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, 1400, 630);
    ASSERT_TRUE(setParent(parent));
    ASSERT_TRUE(gui().show(inst.plugin));
    settle();
    tick(2);
    ASSERT_NE(editorWindow(), 0u);
    automate(1, 8.0);
    EXPECT_EQ(repaintsIn(2), 1) << "the new window is drawn";
    EXPECT_TRUE(hostLog().codes.empty());
}

// ---------------------------------------------------------------- following the window

namespace {

// Where the editor is drawn in a window of w x h: x, y and width (its
// height 0.45 x width, rounded).
struct Letterbox {
    int w, h;
    int x, y, width;
};

// The window shows the whole editor at the place and width given, Hold lit,
// and the background in the bands beside it, and nothing else.
void expectLetterboxed(const Shot& s, const Letterbox& c)
{
    ASSERT_EQ(s.w, c.w);
    ASSERT_EQ(s.h, c.h);
    constexpr uint32_t BACKGROUND = 0x0a0a0a;
    const double k = c.width / 2000.0;
    const int bottom = c.y + int(std::lround(c.width * 0.45));
    for (int y : {0, c.h / 3, c.h - 1})
        for (int x = 0; x < c.x; ++x) {
            ASSERT_EQ(s.at(x, y), BACKGROUND) << "left band " << x << ", " << y;
            ASSERT_EQ(s.at(c.w - 1 - x, y), BACKGROUND) << "right band " << x << ", " << y;
        }
    for (int x : {0, c.w / 3, c.w - 1})
        for (int y = 0; y < c.y; ++y) {
            ASSERT_EQ(s.at(x, y), BACKGROUND) << "top band " << x << ", " << y;
            ASSERT_EQ(s.at(x, c.h - 1 - y), BACKGROUND) << "bottom band " << x << ", " << y;
        }
    // The panel reaches both sides of its place, the tone graph its bottom.
    EXPECT_NE(s.at(c.x + 1, c.y + 1), BACKGROUND);
    EXPECT_NE(s.at(c.x + c.width - 2, c.y + 1), BACKGROUND);
    EXPECT_EQ(s.at(c.x + c.width / 2, bottom - 2), 0x14161au) << "the tone graph";
    // The Hold lamp glows red at the right end of the panel.
    const int lx = c.x + int(std::lround(1640 * k)), ly = c.y + int(std::lround(100 * k));
    EXPECT_GT(s.r(lx, ly), 200) << lx << ", " << ly;
    EXPECT_LT(s.g(lx, ly), 140);
}

}  // namespace

// suil's Qt5 wrapper sizes the editor's window with its own X calls: the
// editor takes every size, letterboxed, and its size hints tell wrappers
// and window managers how small it may go.
TEST_F(EditorTest, AWindowResizedByTheHostShowsTheWholeEditor)
{
    width = 1400;
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(gui().set_size(inst.plugin, 1400, 630));
    parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, 2700, 1300);
    ASSERT_TRUE(setParent(parent));
    ASSERT_TRUE(gui().show(inst.plugin));
    const Window win = editorWindow();
    ASSERT_NE(win, 0u);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(xd, win, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 700);
    EXPECT_EQ(hints.min_height, 315);
    ASSERT_TRUE(hints.flags & PBaseSize);
    EXPECT_EQ(hints.base_width, 1400);
    EXPECT_EQ(hints.base_height, 630);
    ASSERT_TRUE(hints.flags & PAspect);
    EXPECT_EQ(hints.min_aspect.x * 9, hints.min_aspect.y * 20);
    EXPECT_EQ(hints.max_aspect.x * 9, hints.max_aspect.y * 20);

    automate(8, 1);  // Hold on: its lamp shows where the panel ends
    const Letterbox cases[] = {
        {900, 630, 0, 112, 900},  {1066, 630, 0, 75, 1066},  {1500, 630, 49, 0, 1401},
        {2600, 1170, 0, 0, 2600}, {2600, 900, 299, 0, 2001}, {1400, 630, 0, 0, 1400},
    };
    for (const Letterbox& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        XResizeWindow(xd, win, unsigned(c.w), unsigned(c.h));
        settle();
        tick(2);
        expectLetterboxed(grab(), c);
    }
    EXPECT_EQ(editorWindow(), win);
    EXPECT_TRUE(hostLog().codes.empty());
}

// A host that resizes the window it gave the editor takes the editor's
// window along; one that only moves it keeps the size it set.
TEST_F(EditorTest, TheEditorFollowsTheHostsWindow)
{
    openEditor(1400);
    automate(8, 1);
    const Letterbox cases[] = {
        {1066, 630, 0, 75, 1066},
        {1500, 630, 49, 0, 1401},
        {900, 405, 0, 0, 900},
        {2600, 1170, 0, 0, 2600},
    };
    for (const Letterbox& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        XResizeWindow(xd, parent, unsigned(c.w), unsigned(c.h));
        settle();
        tick(2);
        settle();
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(xd, editorWindow(), &a));
        EXPECT_EQ(a.width, c.w);
        EXPECT_EQ(a.height, c.h);
        tick(2);
        expectLetterboxed(grab(), c);
    }
    ASSERT_TRUE(gui().set_size(inst.plugin, 1000, 450));
    XMoveWindow(xd, parent, PARENT_X + 10, PARENT_Y + 10);
    settle();
    tick(2);
    settle();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(xd, editorWindow(), &a));
    EXPECT_EQ(a.width, 1000);
    EXPECT_EQ(a.height, 450);
    EXPECT_TRUE(hostLog().codes.empty());
}

// ---------------------------------------------------------------- no X server

TEST_F(EditorTest, WithoutAnXServerTheEditorIsRefusedAndAudioGoesOn)
{
    const char* displays[] = {nullptr, ":250", "no-such-host-name.invalid:0"};
    for (const char* d : displays) {
        SCOPED_TRACE(d ? d : "DISPLAY unset");
        if (d)
            setenv("DISPLAY", d, 1);
        else
            unsetenv("DISPLAY");
        const int fds = openFds();
        EXPECT_FALSE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(setParent(0));
        EXPECT_FALSE(gui().show(inst.plugin));
        EXPECT_FALSE(gui().hide(inst.plugin));
        tick();
        gui().destroy(inst.plugin);
        EXPECT_EQ(openFds(), fds);
    }
    EXPECT_TRUE(host.registered.empty());

    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 256));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    qrvhost::Block b;
    b.frames = 256;
    b.outFill = 12345.0;  // anything the plugin leaves unwritten shows
    qrvhost::shape(b);
    for (int block = 0; block < 8; ++block) {
        for (auto& ch : b.in[0])
            for (uint32_t i = 0; i < b.frames; ++i) ch[i] = block == 0 && i == 0 ? 1.0 : 0.0;
        qrvhost::InputEvents in;
        qrvhost::addParamValue(in, 1, 2.0 + block);
        ASSERT_EQ(qrvhost::process(inst, b, &in), CLAP_PROCESS_CONTINUE);
        for (const auto& ch : b.out[0])
            for (double s : ch) ASSERT_TRUE(std::isfinite(s) && s != 12345.0);
    }
    EXPECT_EQ(param(1), 9.0);
}

// ---------------------------------------------------------------- X errors

TEST_F(EditorTest, ErrorsOnTheEditorsConnectionAreSwallowed)
{
    openEditor(1400);
    // The host destroys its window; before the editor's next tick notices,
    // every call that touches the editor's window fails in the server.
    XDestroyWindow(xd, parent);
    parent = 0;
    XSync(xd, False);
    EXPECT_TRUE(gui().hide(inst.plugin));
    EXPECT_TRUE(gui().show(inst.plugin));
    EXPECT_TRUE(gui().set_size(inst.plugin, 1000, 450));
    gui().destroy(inst.plugin);
    EXPECT_TRUE(hostLog().codes.empty()) << "the host's handler saw the editor's errors";
    EXPECT_EQ(currentHandler(), &hostHandler);
}

TEST_F(EditorTest, AHostHandlerInstalledBeforeStillGetsOtherConnectionsErrors)
{
    // Inside the plugin's create (a guarded scope), the host's own connection
    // makes an error.
    hooked.onRegister = [&] { provokeBadWindow(xd); };
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_EQ(hostLog().codes.size(), 1u);
    EXPECT_EQ(hostLog().codes[0], BadWindow);
    EXPECT_EQ(hostLog().displays[0], xd);
    EXPECT_EQ(currentHandler(), &hostHandler) << "restored after the scope";

    // The same inside a timer tick, when a click asks the host for a flush.
    gui().destroy(inst.plugin);
    openEditor(1400);
    hostLog().clear();
    hooked.onFlushRequest = [&] { provokeBadWindow(xd); };
    pointAt(1640, 150);
    click(1);
    tick();
    EXPECT_EQ(hostLog().codes, std::vector<int>{BadWindow});
    EXPECT_EQ(currentHandler(), &hostHandler);
}

TEST_F(EditorTest, AHandlerInstalledDuringAGuardedScopeIsKept)
{
    hooked.onRegister = [&] { XSetErrorHandler(otherHandler); };
    ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(currentHandler(), &otherHandler);
    provokeBadWindow(xd);
    EXPECT_EQ(otherLog().codes.size(), 1u);

    // In the next guarded scope the kept handler is the one errors of other
    // connections are passed on to.
    hooked.onUnregister = [&] { provokeBadWindow(xd); };
    gui().destroy(inst.plugin);
    EXPECT_EQ(otherLog().codes.size(), 2u);
    EXPECT_TRUE(hostLog().codes.empty());
    EXPECT_EQ(currentHandler(), &otherHandler);
    XSetErrorHandler(hostHandler);
}

// ---------------------------------------------------------------- pointer input

TEST_F(EditorTest, DragsSpanTheRangeOver250PanelPixelsAtAnyWidth)
{
    struct Case {
        const char* name;
        int width;
        double start;
        int dx, dy;  // window pixels
        double expect;
    } cases[] = {
        {"up 25 at 2000 wide", 2000, 5.0, 0, -25, 6.0},
        {"up 25 at 1000 wide", 1000, 5.0, 0, -25, 7.0},
        {"down 25 at 1000 wide", 1000, 5.0, 0, 25, 3.0},
        {"sideways travel does not count", 2000, 5.0, 300, -25, 6.0},
        {"4.96 snaps to the detent", 2000, 4.0, 0, -24, 5.0},
        {"5.12 is past the detent", 2000, 4.0, 0, -28, 5.12},
        {"the top is 10", 1000, 9.0, 0, -100, 10.0},
    };
    bool open = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!open) {
            openEditor(c.width);
            open = true;
        } else if (c.width != width) {
            width = c.width;
            const unsigned h = unsigned(std::lround(c.width * 0.45));
            XResizeWindow(xd, parent, unsigned(c.width), h);
            ASSERT_TRUE(gui().set_size(inst.plugin, uint32_t(c.width), h));
            settle();
            tick();
        }
        // Presses on the same knob less than 0.35 s apart are a double click.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        automate(1, c.start);
        pointAt(DECAY_X, KNOB_Y);
        button(1, true);
        tick();
        moveBy(c.dx, c.dy);
        tick();
        button(1, false);
        tick();
        EXPECT_EQ(show(drain()), show({begin(1), value(1, c.expect), end(1)}));
        EXPECT_DOUBLE_EQ(param(1), c.expect);
    }
}

TEST_F(EditorTest, EditsReachTheHostThroughProcess)
{
    openEditor(2000);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 128));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    Events seen;
    pointAt(MIX_X, KNOB_Y);
    button(1, true);
    tick();
    processInto(seen);
    EXPECT_EQ(show(seen), show({begin(2)})) << "the gesture opens at the press";
    moveBy(0, -50);
    tick();
    processInto(seen);
    button(1, false);
    tick();
    processInto(seen);
    pointAt(1640, 150);  // HOLD
    click(1);
    tick();
    processInto(seen);
    EXPECT_EQ(show(seen), show({begin(2), value(2, 7.0), end(2), begin(8), value(8, 1.0), end(8)}));
    EXPECT_TRUE(drain().empty()) << "nothing is sent twice";
}

TEST_F(EditorTest, EditsAHostsFullQueueRefusesGoOutLaterInOrder)
{
    openEditor(1400);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 128));
    ASSERT_TRUE(qrvhost::startProcessing(inst));
    // A drag on DECAY (begin, a value inside the gesture, end), then HOLD and
    // SPARKLE clicked: nine records queued, none sent yet.
    pointAt(DECAY_X, KNOB_Y);
    button(1, true);
    tick();
    moveBy(0, -25);
    tick();
    button(1, false);
    tick();
    const double decay = param(1);
    ASSERT_NE(decay, 5.0);
    pointAt(1640, 150);  // HOLD
    click(1);
    tick();
    pointAt(486, 178);  // SPARKLE
    click(1);
    tick();

    // The host's queue takes two events at the first flush, none at the next
    // process call and three at the one after; a flush takes the rest.
    Events seen;
    auto drainInto = [&](size_t capacity, bool byProcess) {
        qrvhost::OutputEvents out;
        out.capacity = capacity;
        if (byProcess) {
            qrvhost::Block b;
            b.frames = 128;
            qrvhost::shape(b);
            ASSERT_EQ(qrvhost::process(inst, b, nullptr, &out), CLAP_PROCESS_CONTINUE);
        } else {
            qrvhost::InputEvents in;
            params().flush(inst.plugin, &in.list, &out.list);
        }
        const Events ev = qrvhost::paramEvents(out);
        EXPECT_LE(ev.size(), capacity);
        EXPECT_LE(out.pushes - int(ev.size()), 1) << "no push after the first refusal";
        seen.insert(seen.end(), ev.begin(), ev.end());
    };
    drainInto(2, false);
    EXPECT_EQ(seen.size(), 2u);
    drainInto(0, true);
    drainInto(3, true);
    EXPECT_EQ(seen.size(), 5u);
    drainInto(SIZE_MAX, false);
    EXPECT_EQ(show(seen), show({begin(1), value(1, decay), end(1), begin(8), value(8, 1.0), end(8),
                                begin(0), value(0, 5.0), end(0)}));
    EXPECT_TRUE(drain().empty()) << "nothing is sent twice";
}

TEST_F(EditorTest, TheWheelStepsKnobsAndModes)
{
    openEditor(2000);
    struct Case {
        const char* name;
        double px, py;
        clap_id id;
        double start;
        unsigned wheel;  // 4 up, 5 down
        Events expect;
    } cases[] = {
        {"knob up to the top", DECAY_X, KNOB_Y, 1, 9.9, 4, triple(1, 10.0)},
        {"knob down to the bottom", DECAY_X, KNOB_Y, 1, 0.1, 5, triple(1, 0.0)},
        {"knob up into the detent", DECAY_X, KNOB_Y, 1, 4.85, 4, triple(1, 5.0)},
        {"knob down", 1460, KNOB_Y, 7, 7.0, 5, triple(7, 6.8)},
        {"knob already at the top", DECAY_X, KNOB_Y, 1, 10.0, 4, {}},
        {"modes: down at Sparkle stays", 370, 102, 0, 5, 5, {}},
        {"modes: up at Hall stays", 370, 102, 0, 0, 4, {}},
        {"modes: up at Room gives Spring", 254, 178, 0, 3, 4, triple(0, 2)},
        {"modes: down on a lamp", 334, 74, 0, 1, 5, triple(0, 2)},
        {"HOLD ignores the wheel", 1640, 150, 8, 0, 4, {}},
        {"nothing under the pointer", 100, 220, 1, 5, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automate(c.id, c.start);
        tick();
        pointAt(c.px, c.py);
        const int flushes = host.flushRequests;
        click(c.wheel);
        tick();
        EXPECT_EQ(show(drain()), show(c.expect));
        EXPECT_EQ(host.flushRequests > flushes, !c.expect.empty()) << "a flush request for each edit";
    }
}

TEST_F(EditorTest, ADoubleClickCentresAKnob)
{
    openEditor(2000);
    struct Case {
        const char* name;
        double firstX, secondX;
        Time gapMs;
        double start;
        Events expect;
    } cases[] = {
        {"0.3 s apart", DECAY_X, DECAY_X, 300, 7.0, {begin(1), end(1), begin(1), value(1, 5.0), end(1)}},
        {"0.349 s apart",
         DECAY_X,
         DECAY_X,
         349,
         2.0,
         {begin(1), end(1), begin(1), value(1, 5.0), end(1)}},
        {"already centred", DECAY_X, DECAY_X, 300, 5.0, {begin(1), end(1)}},
        {"0.351 s apart is two drags", DECAY_X, DECAY_X, 351, 7.0, {begin(1), end(1), begin(1), end(1)}},
        {"0.4 s apart is two drags", DECAY_X, DECAY_X, 400, 7.0, {begin(1), end(1), begin(1), end(1)}},
        {"different knobs", DECAY_X, MIX_X, 300, 7.0, {begin(1), end(1), begin(2), end(2)}},
    };
    Time t = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automate(1, c.start);
        t += 10000;  // far from the previous case's clicks
        sendButton(true, c.firstX, KNOB_Y, t);
        sendButton(false, c.firstX, KNOB_Y, t + 50);
        sendButton(true, c.secondX, KNOB_Y, t + c.gapMs);
        sendButton(false, c.secondX, KNOB_Y, t + c.gapMs + 50);
        tick();
        EXPECT_EQ(show(drain()), show(c.expect));
    }
}

TEST_F(EditorTest, ButtonsAndLampsSelectModesAndToggleHold)
{
    openEditor(1400);
    struct Case {
        const char* name;
        double px, py;
        Events expect;
    } cases[] = {
        {"PLATE lamp", 334, 74, triple(0, 1)},
        {"SPARKLE button", 486, 178, triple(0, 5)},
        {"HALL button edge", 254 - 48, 102 + 19, triple(0, 0)},
        {"HALL again", 254, 102, {}},
        {"HOLD on", 1640, 150, triple(8, 1)},
        {"HOLD lamp off", 1640, 100, triple(8, 0)},
        {"empty panel", 100, 220, {}},
        {"below the panel", 1000, 500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pointAt(c.px, c.py);
        const int flushes = host.flushRequests;
        click(1);
        tick();
        EXPECT_EQ(host.flushRequests > flushes, !c.expect.empty());
        EXPECT_EQ(show(drain()), show(c.expect));
    }
}

// ---------------------------------------------------------------- redraw decision

TEST_F(EditorTest, AnIdleEditorDoesNotRepaint)
{
    pointerAway();
    openEditor(1400);
    // More ticks than the load line's refresh period: a rebuilt line that
    // reads the same is no reason to draw.
    EXPECT_EQ(repaintsIn(20), 0);
}

TEST_F(EditorTest, HostAutomationRepaintsOnce)
{
    pointerAway();
    openEditor(1400);
    automate(1, 7.3);
    EXPECT_EQ(repaintsIn(3), 1);
    automate(1, 7.30001);  // beyond the four digits the editor shows
    EXPECT_EQ(repaintsIn(2), 0);
    automate(0, 3);
    EXPECT_EQ(repaintsIn(3), 1);
}

TEST_F(EditorTest, HoverChangesRepaintOnce)
{
    pointerAway();
    openEditor(1400);
    struct Step {
        const char* name;
        double px, py;
        int repaints;
    } steps[] = {
        {"onto DECAY", DECAY_X, KNOB_Y, 1},  {"within DECAY", DECAY_X + 10, KNOB_Y + 8, 0},
        {"onto MIX", MIX_X, KNOB_Y, 1},      {"onto the PLATE lamp", 334, 74, 1},
        {"onto PLATE", 370, 102, 0},         {"onto empty panel", 100, 220, 1},
        {"within empty panel", 110, 200, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        pointAt(s.px, s.py);
        EXPECT_EQ(repaintsIn(3), s.repaints);
    }
    pointAt(MIX_X, KNOB_Y);
    tick();
    pointerAway();  // leaving the window while on an item
    EXPECT_EQ(repaintsIn(3), 1);
}

TEST_F(EditorTest, ANewLoadLineRepaintsOnce)
{
    pointerAway();
    openEditor(1400);
    // The line names the sample rate, which the next activation changes.
    ASSERT_TRUE(qrvhost::activate(inst, 44100, 1, 256));
    EXPECT_EQ(repaintsIn(3), 1);
    qrvhost::deactivate(inst);
    ASSERT_TRUE(qrvhost::activate(inst, 44100, 1, 256));
    EXPECT_EQ(repaintsIn(3), 0) << "the same rate again reads the same";
}

// ---------------------------------------------------------------- the timer

TEST_F(EditorTest, IdleTicksNeitherRepaintNorSendAnything)
{
    // What an idle tick costs is reported by qrv-bench (BM_EditorIdleTick).
    pointerAway();
    openEditor(1400);
    tick(20);
    EXPECT_TRUE(drain().empty());
    const int flushes = host.flushRequests.load();
    EXPECT_EQ(repaintsIn(50), 0);
    tick(250);
    EXPECT_EQ(repaintsIn(5), 0);
    EXPECT_EQ(host.flushRequests.load(), flushes);
    EXPECT_TRUE(drain().empty());
}

TEST_F(EditorTest, ABusyEditorBlocksNeitherTheTimerNorTheAudioThread)
{
    openEditor(2000);
    ASSERT_TRUE(qrvhost::activate(inst, 48000, 1, 64));
    ASSERT_TRUE(qrvhost::startProcessing(inst));

    // A click whose flush request the host answers slowly: the tick that
    // handles it holds the editor while it waits.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    hooked.onFlushRequest = [&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    auto letGo = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
    };
    pointAt(1640, 150);
    click(1);
    std::thread busy([&] { tick(); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }

    // Meanwhile the audio thread processes a block and another tick comes.
    // Either one waiting for the busy editor would wait forever.
    Events sent;
    std::atomic<bool> processed{false}, ticked{false};
    std::thread audio([&] {
        qrvhost::Block b;
        b.frames = 64;
        qrvhost::shape(b);
        qrvhost::OutputEvents out;
        qrvhost::process(inst, b, nullptr, &out);
        sent = qrvhost::paramEvents(out);
        processed = true;
    });
    std::thread timer([&] {
        qrvhost::fireTimers(host, inst.plugin);
        ticked = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((!processed || !ticked) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(processed) << "the audio thread waited for the editor";
    EXPECT_TRUE(ticked) << "the timer waited for the editor";
    letGo();
    audio.join();
    timer.join();
    busy.join();
    EXPECT_EQ(show(sent), show(triple(8, 1.0)))
        << "the audio side drained the edit while the editor waited";
}
