// qrv-editor: opens the plugin's editor in a window of its own, so the
// editor can be tried without a DAW. It loads the built module through the
// host library and, as a host does, embeds the editor in a top-level window
// of its own, drives its refresh timer and answers its flush requests,
// printing every edit the editor sends with the module's text for its value.
//
// The window is the tool's, so the window manager's close request
// (WM_DELETE_WINDOW) comes to the tool, and so do the keys typed into the
// editor: its window asks for no key events, so X passes them up to ours.
// Closing the window, Q, Escape and Ctrl+C all end it alike. With
// --save-preset it keeps what the user ended with as a setting file, on the
// S key and at the end, even when the X connection is lost.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "host.h"
#include "xhost.h"

namespace {

constexpr uint32_t DEFAULT_WIDTH = 1400;
constexpr uint32_t DEFAULT_PERIOD_MS = 33;
// Ticks before a screenshot: the first draws the window after its Expose,
// the rest let the load line settle.
constexpr int SCREENSHOT_TICKS = 5;

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// What the end needs when it comes through a lost X connection, where Xlib
// lets no call return: the instance whose setting --save-preset keeps.
struct Ending {
    qrvhost::Instance* inst = nullptr;
    const qrvcli::Params* names = nullptr;
    std::string savePreset;
};
Ending ending;

// The server went away, or killed the tool's connection (a window manager
// does that to a window that ignores its close request). Xlib ends the
// process when this returns, so the setting is saved here; reading it
// touches no X connection.
int onConnectionLost(Display*)
{
    if (ending.inst && !ending.savePreset.empty()) {
        try {
            qrvcli::writeFile(ending.savePreset,
                              qrvcli::currentSetting(*qrvhost::params(*ending.inst),
                                                     ending.inst->plugin, *ending.names),
                              "setting file");
        } catch (const qrvcli::Failure& f) {
            std::fprintf(stderr, "qrv-editor: the X connection was lost; %s\n", f.message.c_str());
            std::_Exit(1);
        }
        std::fprintf(stderr, "qrv-editor: the X connection was lost; saved %s\n",
                     ending.savePreset.c_str());
    } else {
        std::fprintf(stderr, "qrv-editor: the X connection was lost\n");
    }
    std::fflush(stdout);
    std::_Exit(0);
}

struct Options {
    uint32_t width = DEFAULT_WIDTH;
    qrvcli::SettingOptions setting;
    bool hover = false;             // point at (hoverX, hoverY) first
    double hoverX = 0, hoverY = 0;  // panel units, 2000 x 240
    std::string screenshotPath;
};

const char* const USAGE =
    "usage: qrv-editor [options]\n"
    "\n"
    "Opens the Quorvel Reverb editor in a window of its own, as a host would, and\n"
    "lists every edit made in it. Close the window, or press Q or Escape in it (or\n"
    "Ctrl+C where it was started) to end; S saves the setting (--save-preset).\n"
    "\n"
    "  --preset NAME|FILE     start from a named setting: a factory one by name\n"
    "                         (--list-presets), or a setting file\n"
    "  --state FILE           start from a saved plugin state instead\n"
    "  --set NAME=VALUE       set one parameter (repeatable; after the two above),\n"
    "                         names and values as the panel shows them: mode=plate\n"
    "  --save-preset FILE.qrv save the setting as a setting file when the S key is\n"
    "                         pressed in the window, and at the end (however it\n"
    "                         comes: close, Q, Escape, Ctrl+C, a lost X connection)\n"
    "  --list-presets         list the factory settings and exit\n"
    "  --width N              editor width in pixels, 700 to 2600 (default 1400; the\n"
    "                         plugin sets the height)\n"
    "  --hover PX,PY          put the pointer on a point of the panel (2000 x 240 units)\n"
    "  --screenshot FILE.png  save the window as a PNG after a few ticks, then exit\n"
    "  --plugin PATH          the module to load (also --module; default: the one\n"
    "                         installed or built beside this tool)\n"
    "  --help, --version      this text; the tool's and the module's versions\n"
    "\n"
    "Example: qrv-editor --preset surf-spring --save-preset my-spring.qrv\n";

Options parse(int argc, char** argv, const qrvhost::Module& module, const qrvcli::Params& names)
{
    Options o;
    qrvcli::ArgReader r(argc, argv);
    qrvcli::readOptions(
        r, "qrv-editor", USAGE, module, names, o.setting,
        [&](const std::string& a) {
            if (a == "--width") {
                o.width = uint32_t(qrvcli::integer(a, qrvcli::value(r), 700, 2600));
            } else if (a == "--hover") {
                const std::string v = qrvcli::value(r);
                int used = 0;
                if (std::sscanf(v.c_str(), "%lf,%lf%n", &o.hoverX, &o.hoverY, &used) != 2 ||
                    v[size_t(used)] != '\0')
                    qrvcli::fail("--hover wants PX,PY in panel units, not '" + v + "'", 2);
                o.hover = true;
            } else if (a == "--screenshot") {
                o.screenshotPath = qrvcli::value(r);
                if (qrvcli::extension(o.screenshotPath) != ".png")
                    qrvcli::fail("--screenshot writes PNG: name it FILE.png, not " + o.screenshotPath,
                                 2);
            } else {
                return false;
            }
            return true;
        },
        [](const std::string& a) { qrvcli::fail("qrv-editor takes no file, not '" + a + "'", 2); });
    return o;
}

// The setting the editor shows now, as a setting file.
void savePreset(qrvhost::Instance& inst, const qrvcli::Params& names, const std::string& path)
{
    qrvcli::writeFile(path, qrvcli::currentSetting(*qrvhost::params(inst), inst.plugin, names),
                      "setting file");
    std::printf("qrv-editor: saved %s\n", path.c_str());
    std::fflush(stdout);
}

// The pointer on a point of the panel: a motion event as the server would
// send it to the editor's window.
void pointAt(Display* dpy, Window editor, uint32_t width, double px, double py)
{
    const double s = width / 2000.0;
    XEvent ev{};
    ev.type = MotionNotify;
    ev.xmotion.display = dpy;
    ev.xmotion.window = editor;
    ev.xmotion.root = DefaultRootWindow(dpy);
    ev.xmotion.x = int(std::lround(px * s));
    ev.xmotion.y = int(std::lround(py * s));
    ev.xmotion.same_screen = True;
    XSendEvent(dpy, editor, False, PointerMotionMask, &ev);
    XFlush(dpy);
}

// Each edit as the panel means it: "Mode = Spring", "Decay = 4.3: DECAY ...".
void logEdits(qrvhost::Instance& inst, const qrvcli::Params& names,
              const std::vector<qrvhost::ParamEvent>& events)
{
    const clap_plugin_params_t& params = *qrvhost::params(inst);
    for (const qrvhost::ParamEvent& e : events) {
        if (e.type != CLAP_EVENT_PARAM_VALUE) continue;
        const qrvcli::Param* p = qrvcli::find(names, std::to_string(e.id));
        std::printf("%s = %s\n",
                    p ? qrvcli::shortName(*p).c_str() : ("parameter " + std::to_string(e.id)).c_str(),
                    qrvcli::valueText(params, inst.plugin, e.id, e.value).c_str());
    }
    std::fflush(stdout);
}

// The tool's top-level window, the editor's parent: named, of the editor's
// fixed size, and taking part in the window manager's close protocol.
Window createFrame(Display* dpy, uint32_t w, uint32_t h, Atom deleteWindow)
{
    const int screen = DefaultScreen(dpy);
    const Window frame = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0,
                                             BlackPixel(dpy, screen), BlackPixel(dpy, screen));
    if (!frame) return 0;
    XStoreName(dpy, frame, "Quorvel Reverb");
    XClassHint cls{const_cast<char*>("qrv-editor"), const_cast<char*>("Quorvel Reverb")};
    XSetClassHint(dpy, frame, &cls);
    if (XSizeHints* hints = XAllocSizeHints()) {
        // The editor does not follow window-manager resizes.
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = int(w);
        hints->min_height = hints->max_height = int(h);
        XSetWMNormalHints(dpy, frame, hints);
        XFree(hints);
    }
    XSetWMProtocols(dpy, frame, &deleteWindow, 1);
    XSelectInput(dpy, frame, StructureNotifyMask | KeyPressMask);
    return frame;
}

int run(int argc, char** argv)
{
    qrvhost::Module module;
    const qrvcli::Params names = qrvcli::start(module, argc, argv, USAGE);
    const Options opt = parse(argc, argv, module, names);
    // Files are read, and the places of those to write tried, before the
    // window opens.
    const std::string stateText = qrvcli::startingState(names, opt.setting);
    if (!opt.screenshotPath.empty()) qrvcli::checkWritable(opt.screenshotPath, "screenshot");

    // The editor opens its own connection to the display the environment
    // names; this one only watches its window and takes the screenshot.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "qrv-editor: cannot reach an X server (DISPLAY is %s%s%s). Run it inside an X "
                     "session, or under a virtual one: xvfb-run -a qrv-editor ...\n",
                     name ? "'" : "", name ? name : "not set", name ? "'" : "");
        return 1;
    }
    XSetIOErrorHandler(onConnectionLost);

    qrvhost::Host host;
    int status = 0;
    {
        qrvhost::Instance inst;
        if (!qrvhost::create(inst, module, host) || !qrvhost::init(inst)) {
            std::fprintf(stderr, "qrv-editor: the plugin could not be created\n");
            XCloseDisplay(dpy);
            return 1;
        }
        try {
            qrvcli::applySetting(inst.plugin, qrvhost::state(inst), *qrvhost::params(inst), stateText,
                                 opt.setting);
        } catch (...) {
            XCloseDisplay(dpy);
            throw;
        }
        const clap_plugin_gui_t* gui = qrvhost::gui(inst);
        if (!gui || !gui->is_api_supported(inst.plugin, CLAP_WINDOW_API_X11, false) ||
            !gui->create(inst.plugin, CLAP_WINDOW_API_X11, false)) {
            std::fprintf(stderr, "qrv-editor: the plugin could not open its editor\n");
            XCloseDisplay(dpy);
            return 1;
        }
        // As a host does: let the plugin round the size, then set it.
        uint32_t w = opt.width, h = 0;
        gui->adjust_size(inst.plugin, &w, &h);
        gui->set_size(inst.plugin, w, h);

        const Atom wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        const Atom wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        const Window frame = createFrame(dpy, w, h, wmDeleteWindow);
        clap_window_t parent{};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = frame;
        XSync(dpy, False);
        if (!frame || !gui->set_parent(inst.plugin, &parent)) {
            std::fprintf(stderr, "qrv-editor: the plugin could not make its window\n");
            gui->destroy(inst.plugin);
            if (frame) XDestroyWindow(dpy, frame);
            XCloseDisplay(dpy);
            return 1;
        }
        // The editor's window is the frame's one child.
        const std::vector<Window> kids = qrvxhost::childWindows(dpy, frame);
        const Window editor = kids.size() == 1 ? kids[0] : 0;
        ending = {&inst, &names, opt.setting.savePreset};
        XMapWindow(dpy, frame);
        gui->show(inst.plugin);
        XSync(dpy, False);
        if (opt.hover && editor) pointAt(dpy, editor, w, opt.hoverX, opt.hoverY);
        std::printf(
            "qrv-editor: %u x %u; edits are listed below. Close the window, or press Q or "
            "Escape in it, to end.\n",
            w, h);
        std::fflush(stdout);

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        uint32_t periodMs = DEFAULT_PERIOD_MS;
        {
            std::lock_guard<std::mutex> lock(host.lock);
            if (!host.timers.empty()) periodMs = std::max<uint32_t>(1, host.timers.front().periodMs);
        }
        int flushesSeen = host.flushRequests.load();
        bool frameGone = false;
        int ticks = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopRequested) {
            qrvhost::fireTimers(host, inst.plugin);
            logEdits(inst, names, qrvxhost::answerFlush(host, inst, flushesSeen));
            ++ticks;
            if (!opt.screenshotPath.empty() && ticks >= SCREENSHOT_TICKS) {
                std::string error;
                XSync(dpy, False);
                if (!editor || !qrvxhost::saveWindowPng(dpy, editor, opt.screenshotPath, error)) {
                    std::fprintf(stderr, "qrv-editor: no screenshot: %s\n",
                                 editor ? error.c_str() : "the editor window was not found");
                    status = 1;
                } else {
                    std::printf("qrv-editor: saved %s\n", opt.screenshotPath.c_str());
                }
                break;
            }
            bool done = false;
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == DestroyNotify && ev.xdestroywindow.window == frame)
                    done = frameGone = true;
                if (ev.type == ClientMessage && ev.xclient.message_type == wmProtocols &&
                    ev.xclient.format == 32 && Atom(ev.xclient.data.l[0]) == wmDeleteWindow)
                    done = true;
                if (ev.type != KeyPress) continue;
                const KeySym key = XLookupKeysym(&ev.xkey, 0);
                if (key == XK_q || key == XK_Escape) done = true;
                if (key == XK_s && !opt.setting.savePreset.empty())
                    savePreset(inst, names, opt.setting.savePreset);
            }
            if (done) break;
            next += std::chrono::milliseconds(periodMs);
            std::this_thread::sleep_until(next);
        }
        gui->destroy(inst.plugin);
        logEdits(inst, names, qrvxhost::answerFlush(host, inst, flushesSeen));
        if (!opt.setting.savePreset.empty()) {
            try {
                savePreset(inst, names, opt.setting.savePreset);
            } catch (const qrvcli::Failure& f) {
                std::fprintf(stderr, "qrv-editor: %s\n", f.message.c_str());
                status = 1;
            }
        }
        ending = {};
        if (!frameGone) XDestroyWindow(dpy, frame);
    }
    XCloseDisplay(dpy);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const qrvcli::Failure& f) {
        return qrvcli::report("qrv-editor", f);
    }
}
