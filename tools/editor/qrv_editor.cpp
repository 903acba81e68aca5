// qrv-editor: opens the plugin's editor in a window of its own, so the
// editor can be tried without a DAW. It loads the built module through the
// host library, gives the editor the root window as parent (a top-level
// window), drives its refresh timer and answers its flush requests, printing
// every edit the editor sends.
//
//   qrv-editor [--width N] [--state FILE] [--set ID=VALUE]... [--hover PX,PY]
//              [--screenshot FILE.png] [--module PATH]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// A window manager closing the window kills the editor's connection; that
// ends the preview, not in an error.
int onConnectionLost(Display*)
{
    std::fprintf(stderr, "qrv-editor: the X connection was closed\n");
    std::_Exit(0);
}

struct Options {
    uint32_t width = DEFAULT_WIDTH;
    std::string statePath;
    std::vector<std::pair<clap_id, double>> values;  // set as host automation
    bool hover = false;                              // point at (hoverX, hoverY) first
    double hoverX = 0, hoverY = 0;                   // panel units, 2000 x 240
    std::string screenshotPath;
    std::string modulePath = QRV_MODULE_PATH;
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: qrv-editor [--width N] [--state FILE] [--set ID=VALUE]... [--hover PX,PY]\n"
                 "                  [--screenshot FILE.png] [--module PATH]\n"
                 "  --width N            editor width in pixels (default 1400; the plugin keeps it\n"
                 "                       within 700..2600 and sets the height)\n"
                 "  --state FILE         load a saved plugin state first (lines \"id=value\")\n"
                 "  --set ID=VALUE       set parameter ID (0 Mode .. 8 Hold) as host automation;\n"
                 "                       may be repeated, applied after --state\n"
                 "  --hover PX,PY        put the pointer on a point of the panel (2000 x 240 units)\n"
                 "  --screenshot FILE    save the window as a PNG after a few ticks, then exit\n"
                 "  --module PATH        the .clap to load (default: the one of this build)\n");
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qrv-editor: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--width") {
            const char* v = value("--width");
            if (!v) return false;
            char* end = nullptr;
            const long w = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || w <= 0 || w > 100000) {
                std::fprintf(stderr,
                             "qrv-editor: --width wants a positive number of pixels, not '%s'\n", v);
                return false;
            }
            o.width = uint32_t(w);
        } else if (a == "--state") {
            const char* v = value("--state");
            if (!v) return false;
            o.statePath = v;
        } else if (a == "--set") {
            const char* v = value("--set");
            if (!v) return false;
            unsigned id = 0;
            double x = 0;
            int used = 0;
            if (std::sscanf(v, "%u=%lf%n", &id, &x, &used) != 2 || v[used] != '\0' || id > 8) {
                std::fprintf(stderr, "qrv-editor: --set wants ID=VALUE with ID 0..8, not '%s'\n", v);
                return false;
            }
            o.values.emplace_back(clap_id(id), x);
        } else if (a == "--hover") {
            const char* v = value("--hover");
            if (!v) return false;
            int used = 0;
            if (std::sscanf(v, "%lf,%lf%n", &o.hoverX, &o.hoverY, &used) != 2 || v[used] != '\0') {
                std::fprintf(stderr, "qrv-editor: --hover wants PX,PY in panel units, not '%s'\n", v);
                return false;
            }
            o.hover = true;
        } else if (a == "--screenshot") {
            const char* v = value("--screenshot");
            if (!v) return false;
            o.screenshotPath = v;
        } else if (a == "--module") {
            const char* v = value("--module");
            if (!v) return false;
            o.modulePath = v;
        } else {
            std::fprintf(stderr, "qrv-editor: unknown argument '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

bool loadState(qrvhost::Instance& inst, const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "qrv-editor: cannot read the state file %s\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << f.rdbuf();
    const clap_plugin_state_t* state = qrvhost::state(inst);
    qrvhost::InStream in(text.str());
    if (!state || !state->load(inst.plugin, &in.stream)) {
        std::fprintf(stderr, "qrv-editor: the plugin refused the state in %s\n", path.c_str());
        return false;
    }
    return true;
}

// The name of a parameter, for the edit log.
std::string paramName(qrvhost::Instance& inst, clap_id id)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    clap_param_info_t info{};
    if (params && params->get_info(inst.plugin, id, &info)) return info.name;
    return "parameter " + std::to_string(id);
}

// Parameter values sent as a host sends automation while not processing.
void automate(qrvhost::Instance& inst, const std::vector<std::pair<clap_id, double>>& values)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params || values.empty()) return;
    qrvhost::InputEvents in;
    for (const auto& [id, v] : values) qrvhost::addParamValue(in, id, v);
    qrvhost::OutputEvents out;
    params->flush(inst.plugin, &in.list, &out.list);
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

void logEdits(qrvhost::Instance& inst, const std::vector<qrvhost::ParamEvent>& events)
{
    for (const qrvhost::ParamEvent& e : events) {
        if (e.type == CLAP_EVENT_PARAM_VALUE)
            std::printf("%s = %.2f\n", paramName(inst, e.id).c_str(), e.value);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        usage(stderr);
        return 2;
    }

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

    qrvhost::Module module;
    if (!qrvhost::load(module, opt.modulePath)) {
        std::fprintf(stderr, "qrv-editor: %s\n", module.error.c_str());
        XCloseDisplay(dpy);
        return 1;
    }
    qrvhost::Host host;
    int status = 0;
    {
        qrvhost::Instance inst;
        if (!qrvhost::create(inst, module, host) || !qrvhost::init(inst)) {
            std::fprintf(stderr, "qrv-editor: the plugin could not be created\n");
            XCloseDisplay(dpy);
            return 1;
        }
        if (!opt.statePath.empty() && !loadState(inst, opt.statePath)) {
            XCloseDisplay(dpy);
            return 1;
        }
        automate(inst, opt.values);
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

        const Window root = DefaultRootWindow(dpy);
        const std::vector<Window> before = qrvxhost::childWindows(dpy, root);
        clap_window_t parent{};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = 0;  // a top-level window
        if (!gui->set_parent(inst.plugin, &parent)) {
            std::fprintf(stderr, "qrv-editor: the plugin could not make its window\n");
            gui->destroy(inst.plugin);
            XCloseDisplay(dpy);
            return 1;
        }
        XSync(dpy, False);
        // The new top-level window of the editor's size is the editor's.
        Window editor = 0;
        for (Window c : qrvxhost::childWindows(dpy, root)) {
            XWindowAttributes a;
            if (std::find(before.begin(), before.end(), c) == before.end() &&
                XGetWindowAttributes(dpy, c, &a) && uint32_t(a.width) == w && uint32_t(a.height) == h)
                editor = c;
        }
        if (editor) {
            XStoreName(dpy, editor, "Quorvel Reverb");
            XSizeHints* hints = XAllocSizeHints();
            if (hints) {
                // The editor does not follow window-manager resizes.
                hints->flags = PMinSize | PMaxSize;
                hints->min_width = hints->max_width = int(w);
                hints->min_height = hints->max_height = int(h);
                XSetWMNormalHints(dpy, editor, hints);
                XFree(hints);
            }
            XSelectInput(dpy, editor, StructureNotifyMask);
        }
        gui->show(inst.plugin);
        if (opt.hover && editor) pointAt(dpy, editor, w, opt.hoverX, opt.hoverY);
        std::printf("qrv-editor: %u x %u; edits are listed below. Ctrl+C ends.\n", w, h);
        std::fflush(stdout);

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        uint32_t periodMs = DEFAULT_PERIOD_MS;
        {
            std::lock_guard<std::mutex> lock(host.lock);
            if (!host.timers.empty()) periodMs = std::max<uint32_t>(1, host.timers.front().periodMs);
        }
        int flushesSeen = host.flushRequests.load();
        int ticks = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopRequested) {
            qrvhost::fireTimers(host, inst.plugin);
            logEdits(inst, qrvxhost::answerFlush(host, inst, flushesSeen));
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
            bool gone = false;
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == DestroyNotify && ev.xdestroywindow.window == editor) gone = true;
            }
            if (gone) break;
            next += std::chrono::milliseconds(periodMs);
            std::this_thread::sleep_until(next);
        }
        gui->destroy(inst.plugin);
        logEdits(inst, qrvxhost::answerFlush(host, inst, flushesSeen));
    }
    XCloseDisplay(dpy);
    return status;
}
