// Shared setup of the editor tests that drive the built module under a
// virtual X server: the server itself (started here, on a display number it
// picks), a host whose timer and flush services can run test code while the
// plugin is inside one of its calls, and real pointer input through XTest.
#pragma once

// gtest first: Xlib's macros (None, Bool, Status) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "xhost.h"

namespace qrvtest {

// ---------------------------------------------------------------- X server

// One Xvfb per test process, started on first use and stopped at exit.
using VirtualX = qrvxhost::VirtualServer;

inline VirtualX& virtualX()
{
    static VirtualX x;
    qrvxhost::start(x);
    return x;
}

// ---------------------------------------------------------------- X errors

// Error handlers standing in for a host's: each records what reaches it.
struct ErrorLog {
    std::vector<Display*> displays;
    std::vector<int> codes;
    void clear()
    {
        displays.clear();
        codes.clear();
    }
};
inline ErrorLog& hostLog()
{
    static ErrorLog l;
    return l;
}
inline ErrorLog& otherLog()
{
    static ErrorLog l;
    return l;
}
inline int hostHandler(Display* d, XErrorEvent* e)
{
    hostLog().displays.push_back(d);
    hostLog().codes.push_back(e->error_code);
    return 0;
}
inline int otherHandler(Display* d, XErrorEvent* e)
{
    otherLog().displays.push_back(d);
    otherLog().codes.push_back(e->error_code);
    return 0;
}

// Makes a BadWindow error on dpy: unmapping a window that no longer exists.
inline void provokeBadWindow(Display* dpy)
{
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 4, 4, 0, 0, 0);
    XDestroyWindow(dpy, w);
    XUnmapWindow(dpy, w);
    XSync(dpy, False);
}

// The handler installed now, read without changing it.
inline XErrorHandler currentHandler()
{
    const XErrorHandler h = XSetErrorHandler(hostHandler);
    XSetErrorHandler(h);
    return h;
}

// ---------------------------------------------------------------- host with hooks

// A qrvhost::Host whose timer and params services first run a test hook, so
// a test can act while the plugin is inside one of its callbacks.
struct HookedHost {
    qrvhost::Host host;
    std::function<void()> onRegister, onUnregister, onFlushRequest;
    const void* (*original)(const clap_host_t*, const char*) = nullptr;

    static std::map<const clap_host_t*, HookedHost*>& all()
    {
        static std::map<const clap_host_t*, HookedHost*> m;
        return m;
    }
    static HookedHost& of(const clap_host_t* h) { return *all().at(h); }

    static bool reg(const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        HookedHost& s = of(h);
        if (s.onRegister) s.onRegister();
        auto t = static_cast<const clap_host_timer_support_t*>(s.original(h, CLAP_EXT_TIMER_SUPPORT));
        return t->register_timer(h, periodMs, id);
    }
    static bool unreg(const clap_host_t* h, clap_id id)
    {
        HookedHost& s = of(h);
        if (s.onUnregister) s.onUnregister();
        auto t = static_cast<const clap_host_timer_support_t*>(s.original(h, CLAP_EXT_TIMER_SUPPORT));
        return t->unregister_timer(h, id);
    }
    static void flush(const clap_host_t* h)
    {
        HookedHost& s = of(h);
        if (s.onFlushRequest) s.onFlushRequest();
        auto p = static_cast<const clap_host_params_t*>(s.original(h, CLAP_EXT_PARAMS));
        p->request_flush(h);
    }
    static const void* getExtension(const clap_host_t* h, const char* id)
    {
        static const clap_host_timer_support_t timers = {reg, unreg};
        HookedHost& s = of(h);
        const void* ext = s.original(h, id);
        if (!ext || !id) return ext;
        if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timers;
        if (!std::strcmp(id, CLAP_EXT_PARAMS)) {
            // The params service keeps the host's rescan and clear, with the
            // flush request hooked.
            static clap_host_params_t params;
            params = *static_cast<const clap_host_params_t*>(ext);
            params.request_flush = flush;
            return &params;
        }
        return ext;
    }

    HookedHost()
    {
        original = host.clap.get_extension;
        host.clap.get_extension = getExtension;
        all()[&host.clap] = this;
    }
    ~HookedHost() { all().erase(&host.clap); }
    HookedHost(const HookedHost&) = delete;
    HookedHost& operator=(const HookedHost&) = delete;
};

// ---------------------------------------------------------------- the fixture

// Open file descriptors of this process: an X connection is one.
inline int openFds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

using Events = std::vector<qrvhost::ParamEvent>;

// What a sequence of editor events looks like to a host.
inline std::string show(const Events& ev)
{
    std::string s;
    for (const auto& e : ev) {
        char buf[64];
        if (e.type == CLAP_EVENT_PARAM_VALUE)
            std::snprintf(buf, sizeof buf, "V%u=%.2f ", e.id, e.value);
        else
            std::snprintf(buf, sizeof buf, "%s%u ",
                          e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "B" : "E", e.id);
        s += buf;
    }
    return s;
}
inline qrvhost::ParamEvent begin(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0.0}; }
inline qrvhost::ParamEvent end(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_END, id, 0.0}; }
inline qrvhost::ParamEvent value(clap_id id, double v) { return {CLAP_EVENT_PARAM_VALUE, id, v}; }
inline Events triple(clap_id id, double v) { return {begin(id), value(id, v), end(id)}; }

// A picture of a window, as 0xRRGGBB pixels; outside it reads black.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * w + x] : 0;
    }
    int r(int x, int y) const { return int(at(x, y) >> 16 & 0xff); }
    int g(int x, int y) const { return int(at(x, y) >> 8 & 0xff); }
    int b(int x, int y) const { return int(at(x, y) & 0xff); }
};

// One module per process; per test a host, an instance, the test's own X
// connection (with a stand-in host error handler) and a host window at a
// known place on the screen.
class EditorTest : public ::testing::Test {
protected:
    static constexpr int PARENT_X = 40, PARENT_Y = 30;  // where the host window sits

    static qrvhost::Module& module()
    {
        static qrvhost::Module m;
        return m;
    }

    HookedHost hooked;
    qrvhost::Host& host = hooked.host;
    qrvhost::Instance inst;
    Display* xd = nullptr;
    Window parent = 0;
    int width = 0;  // editor width the pointer helpers convert panel units with

    void SetUp() override
    {
        VirtualX& x = virtualX();
        ASSERT_FALSE(x.display.empty()) << x.error;
        setenv("DISPLAY", x.display.c_str(), 1);
        xd = XOpenDisplay(x.display.c_str());
        ASSERT_NE(xd, nullptr);
        XSetErrorHandler(hostHandler);
        hostLog().clear();
        otherLog().clear();
        if (!module().factory) {
            ASSERT_TRUE(qrvhost::load(module(), QRV_MODULE_PATH)) << module().error;
        }
        ASSERT_TRUE(qrvhost::create(inst, module(), host));
        ASSERT_TRUE(qrvhost::init(inst));
    }

    void TearDown() override
    {
        qrvhost::destroy(inst);
        if (xd) {
            if (parent) XDestroyWindow(xd, parent);
            XSync(xd, False);
            XCloseDisplay(xd);
        }
    }

    const clap_plugin_gui_t& gui()
    {
        const clap_plugin_gui_t* g = qrvhost::gui(inst);
        EXPECT_NE(g, nullptr);
        static const clap_plugin_gui_t none{};
        return g ? *g : none;
    }
    const clap_plugin_params_t& params() { return *qrvhost::params(inst); }

    bool setParent(Window w)
    {
        clap_window_t win{};
        win.api = CLAP_WINDOW_API_X11;
        win.x11 = w;
        return gui().set_parent(inst.plugin, &win);
    }

    // The usual host sequence for an embedded editor of the given width,
    // ending with the first ticks, which draw it.
    void openEditor(int w)
    {
        width = w;
        const int h = int(std::lround(w * 0.45));
        ASSERT_TRUE(gui().create(inst.plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui().set_size(inst.plugin, uint32_t(w), uint32_t(h)));
        parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, unsigned(w), unsigned(h));
        ASSERT_NE(parent, 0u);
        ASSERT_TRUE(setParent(parent));
        ASSERT_TRUE(gui().show(inst.plugin));
        settle();
        tick(2);
        drain();
    }

    // The editor's window inside the host window (0 when there is none).
    Window editorWindow()
    {
        const std::vector<Window> kids = qrvxhost::childWindows(xd, parent);
        return kids.size() == 1 ? kids[0] : 0;
    }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) qrvhost::fireTimers(host, inst.plugin);
    }

    // Lets the server deliver what the test's connection asked for.
    void settle()
    {
        XSync(xd, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    // Pointer at a point of the panel (2000 x 240 units), through XTest.
    void pointAt(double px, double py)
    {
        const double s = width / 2000.0;
        XTestFakeMotionEvent(xd, -1, PARENT_X + int(std::lround(px * s)),
                             PARENT_Y + int(std::lround(py * s)), CurrentTime);
        settle();
    }
    // Pointer moved by window pixels.
    void moveBy(int dx, int dy)
    {
        XTestFakeRelativeMotionEvent(xd, dx, dy, CurrentTime);
        settle();
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(xd, b, down ? True : False, CurrentTime);
        settle();
    }
    void click(unsigned b)
    {
        button(b, true);
        button(b, false);
    }
    void pointerAway() { XTestFakeMotionEvent(xd, -1, 2700, 1350, CurrentTime), settle(); }

    // A left press or release with a chosen X time, sent to the editor's
    // window, for timing the editor's double-click test exactly.
    void sendButton(bool press, double px, double py, Time t)
    {
        const Window w = editorWindow();
        XEvent ev{};
        ev.type = press ? ButtonPress : ButtonRelease;
        ev.xbutton.display = xd;
        ev.xbutton.window = w;
        ev.xbutton.root = DefaultRootWindow(xd);
        ev.xbutton.time = t;
        const double s = width / 2000.0;
        ev.xbutton.x = int(std::lround(px * s));
        ev.xbutton.y = int(std::lround(py * s));
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        XSendEvent(xd, w, False, press ? ButtonPressMask : ButtonReleaseMask, &ev);
        settle();
    }

    // What the plugin sends the host through a params flush.
    Events drain()
    {
        qrvhost::InputEvents in;
        qrvhost::OutputEvents out;
        params().flush(inst.plugin, &in.list, &out.list);
        return qrvhost::paramEvents(out);
    }

    // One process call of 128 frames (the instance activated and
    // processing); what the plugin sends the host in it is added to seen.
    void processInto(Events& seen)
    {
        qrvhost::Block b;
        b.frames = 128;
        qrvhost::shape(b);
        qrvhost::OutputEvents out;
        ASSERT_EQ(qrvhost::process(inst, b, nullptr, &out), CLAP_PROCESS_CONTINUE);
        const Events ev = qrvhost::paramEvents(out);
        seen.insert(seen.end(), ev.begin(), ev.end());
    }

    // Host automation through a params flush (whose output is dropped).
    void automate(clap_id id, double v)
    {
        qrvhost::InputEvents in;
        qrvhost::addParamValue(in, id, v);
        qrvhost::OutputEvents out;
        params().flush(inst.plugin, &in.list, &out.list);
    }

    double param(clap_id id)
    {
        double v = std::nan("");
        params().get_value(inst.plugin, id, &v);
        return v;
    }

    // What the editor's window shows now.
    Shot grab()
    {
        Shot s;
        const Window w = editorWindow();
        XWindowAttributes a;
        if (!w || !XGetWindowAttributes(xd, w, &a)) return s;
        XImage* img =
            XGetImage(xd, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return s;
        s.w = a.width;
        s.h = a.height;
        s.px.resize(size_t(s.w) * size_t(s.h));
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                s.px[size_t(y) * s.w + x] = uint32_t(XGetPixel(img, x, y) & 0xffffff);
        XDestroyImage(img);
        return s;
    }

    // Repaint detection: the test paints a marker onto the editor's window
    // with its own connection; a repaint covers it with the editor's frame.
    // Each timer tick ends with a sync of the editor's connection, so what a
    // tick drew is on the screen when it returns.
    static constexpr unsigned long MARK = 0xff00ff;
    void mark()
    {
        const Window w = editorWindow();
        GC gc = XCreateGC(xd, w, 0, nullptr);
        XSetForeground(xd, gc, MARK);
        XFillRectangle(xd, w, gc, 1, 1, 4, 4);
        XFreeGC(xd, gc);
        XSync(xd, False);
    }
    bool marked()
    {
        XImage* img = XGetImage(xd, editorWindow(), 2, 2, 1, 1, AllPlanes, ZPixmap);
        if (!img) return false;
        const unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        return px == MARK;
    }
    // Number of the next n ticks that repainted.
    int repaintsIn(int n)
    {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            mark();
            EXPECT_TRUE(marked());
            tick();
            if (!marked()) ++count;
        }
        return count;
    }
};

}  // namespace qrvtest
