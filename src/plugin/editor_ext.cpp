// The editor's side of the instance: the gui and timer-support extensions,
// the five callbacks that bind the editor model to the instance, and the
// editor's part of the instance's destruction.
//
// Locks: editorLock guards the editor objects and the editor size; the
// timer only ever try-locks it. guiLock, the one lock the audio side takes
// (and only ever try-locks), is held only around the queue and the open
// gesture, always inside editorLock when both are held. The queue's storage
// grows here, on the main thread, never where the records are sent.
// Every stretch of Xlib work runs inside a
// cxw::Guard so that errors on the editor's own connection never reach the
// host's error handler.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cxw.h"
#include "gui.h"
#include "qrvplugin.h"
#include "tone_curve.h"

void GuiDelete::operator()(qrvgui::Gui* gui) const noexcept { delete gui; }

namespace {

constexpr uint32_t TIMER_PERIOD_MS = 33;  // about 30 frames a second
// The sizes a host may set keep the editor's proportions and widths.
constexpr uint32_t ASPECT_W = qrvgui::ASPECT_W;
constexpr uint32_t ASPECT_H = qrvgui::ASPECT_H;
constexpr uint32_t MIN_WIDTH = qrvgui::MIN_WIDTH;
constexpr uint32_t MAX_WIDTH = qrvgui::MAX_WIDTH;

// Load line: rebuilt at the latest after this many unchanged ticks (about
// half a second), so the figure is readable rather than flickering.
constexpr int32_t LOAD_REFRESH_TICKS = 14;
constexpr const char* MIDDLE_DOT = " \xC2\xB7 ";  // " · " in UTF-8

using EditorLock = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------
// Callbacks of the editor model, bound to one instance

double editorParam(const Plugin& p, int id)
{
    return id >= 0 && id < NUM_PARAMS ? p.param[id].load() : 0.0;
}

// One edit from the editor. Inside an open gesture on the same parameter it
// is a plain value change; anywhere else it is wrapped in a gesture of its
// own, so the host always sees values between a begin and an end. An edit
// whose records find no room (memory ran out) is not made, so the host's
// view and the sound never part.
void editorSetParam(Plugin& p, int id, double value)
{
    if (id < 0 || id >= NUM_PARAMS || !std::isfinite(value)) return;
    const double v = std::min(std::max(value, PD[id].minValue), PD[id].maxValue);
    if (v == p.param[id].load()) return;
    {
        std::lock_guard<std::mutex> lock(p.guiLock);
        const bool inGesture = p.gesture == id;
        if (!reserveGui(p, inGesture ? 1 : 3)) return;
        storeParam(p, uint32_t(id), v);
        if (inGesture) {
            queueGui(p, {id, v, 0});
        } else {
            queueGui(p, {id, 0.0, 1});
            queueGui(p, {id, v, 0});
            queueGui(p, {id, 0.0, 2});
        }
    }
    requestFlush(p);
}

// Queues the end of the open gesture, if there is one, and reports whether
// there was. The caller holds guiLock and has made room for one record.
bool endOpenGesture(Plugin& p)
{
    if (p.gesture < 0) return false;
    queueGui(p, {p.gesture, 0.0, 2});
    p.gesture = -1;
    return true;
}

// Opens (begin) or closes a gesture. Only one gesture is open at a time: a
// new one first closes the old. Closing one that is not open does nothing.
void editorGesture(Plugin& p, int id, bool begin)
{
    if (id < 0 || id >= NUM_PARAMS) return;
    {
        std::lock_guard<std::mutex> lock(p.guiLock);
        if (begin) {
            if (!reserveGui(p, 2)) return;
            endOpenGesture(p);
            p.gesture = id;
            queueGui(p, {id, 0.0, 1});
        } else {
            if (p.gesture != id) return;
            reserveGui(p, 1);
            endOpenGesture(p);
        }
    }
    requestFlush(p);
}

void bindCallbacks(qrvgui::Gui& g, Plugin& p)
{
    g.getParam = [&p](int id) { return editorParam(p, id); };
    g.setParam = [&p](int id, double v) { editorSetParam(p, id, v); };
    g.statusText = [&p] { return p.loadText; };
    g.gestureParam = [&p](int id, bool begin) { editorGesture(p, id, begin); };
    // The tone graph's curves of the setting the instance is heading to, at its rate.
    g.fetchCurves = [&p](std::vector<double>& now, std::vector<double>& ref) {
        qrv::graphCurves(p.target(), p.sampleRate, now, ref);
    };
}

// ---------------------------------------------------------------------------
// Host services

void registerTimer(Plugin& p)
{
    auto timers =
        static_cast<const clap_host_timer_support_t*>(hostExtension(p, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->register_timer && p.timerId == CLAP_INVALID_ID)
        timers->register_timer(p.host, TIMER_PERIOD_MS, &p.timerId);
}

void unregisterTimer(Plugin& p)
{
    auto timers =
        static_cast<const clap_host_timer_support_t*>(hostExtension(p, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->unregister_timer && p.timerId != CLAP_INVALID_ID) {
        timers->unregister_timer(p.host, p.timerId);
        p.timerId = CLAP_INVALID_ID;
    }
}

// Tears the editor model and its window down; the connection stays.
void dropGui(Plugin& p)
{
    if (!p.gui) return;
    qrvgui::closeWindow(*p.gui);
    p.gui.reset();
}

// ---------------------------------------------------------------------------
// Gui extension. Failures reach the host as false; nothing is thrown past a
// callback.

// [main-thread]
bool g_supported(const clap_plugin_t*, const char* api, bool is_floating)
{
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !is_floating;
}

// [main-thread]
bool g_preferred(const clap_plugin_t*, const char** api, bool* is_floating)
{
    if (api) *api = CLAP_WINDOW_API_X11;
    if (is_floating) *is_floating = false;
    return true;
}

// [main-thread]. Opens the connection on first use (it stays open until the
// instance goes), makes the model and registers the refresh timer. A second
// create without destroy keeps what exists.
bool g_create(const clap_plugin_t* plugin, const char* api, bool is_floating)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        if (!g_supported(plugin, api, is_floating)) return false;
        {
            EditorLock lock(p.editorLock);
            if (!p.display) {
                Display* dpy = nullptr;
                {
                    cxw::Guard inner;
                    dpy = XOpenDisplay(nullptr);  // the display the environment names
                }
                if (!dpy) return false;
                cxw::addDisplay(dpy);
                p.display = dpy;
            }
            if (!p.gui) {
                std::unique_ptr<qrvgui::Gui, GuiDelete> g(new qrvgui::Gui);
                bindCallbacks(*g, p);
                p.gui = std::move(g);
            }
            p.editorHeight = ASPECT_H * p.editorWidth / ASPECT_W;
        }
        registerTimer(p);
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread]. Closes a gesture still open (a drag cut short), stops the
// timer and tears the editor down; the connection stays open for the next
// create.
void g_destroy(const clap_plugin_t* plugin)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        bool closed;
        {
            std::lock_guard<std::mutex> lock(p.guiLock);
            reserveGui(p, 1);
            closed = endOpenGesture(p);
        }
        if (closed) requestFlush(p);
        unregisterTimer(p);
        EditorLock lock(p.editorLock);
        dropGui(p);
        if (p.display) XSync(p.display, False);
    } catch (...) {
    }
}

// [main-thread]. Host scale factors are not used: sizes are in pixels.
bool g_set_scale(const clap_plugin_t*, double) { return false; }

// [main-thread]
bool g_get_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
{
    Plugin& p = self(plugin);
    try {
        EditorLock lock(p.editorLock);
        if (width) *width = uint32_t(std::lround(p.editorWidth));
        if (height) *height = uint32_t(std::lround(p.editorHeight));
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread & !floating]
bool g_can_resize(const clap_plugin_t*) { return true; }

// [main-thread & !floating]
bool g_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t* hints)
{
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = ASPECT_W;
    hints->aspect_ratio_height = ASPECT_H;
    return true;
}

// The size the window takes for a requested one: the width decides within
// the window's limits, the height follows it.
void adjustedSize(uint32_t& width, uint32_t& height)
{
    width = std::min(std::max(width, MIN_WIDTH), MAX_WIDTH);
    height = uint32_t(qrvgui::heightFor(int(width)));
}

// [main-thread & !floating]
bool g_adjust_size(const clap_plugin_t*, uint32_t* width, uint32_t* height)
{
    if (!width || !height) return false;
    adjustedSize(*width, *height);
    return true;
}

// [main-thread & !floating]. Only a size that adjust_size gives back
// unchanged is taken. Any other is refused and changes nothing, so get_size
// always reports the window as it is, and no request can make a window the
// server refuses, or one that takes seconds and hundreds of megabytes to
// draw.
bool g_set_size(const clap_plugin_t* plugin, uint32_t width, uint32_t height)
{
    uint32_t w = width, h = height;
    adjustedSize(w, h);
    if (w != width || h != height) return false;
    Plugin& p = self(plugin);
    bool taken = false;
    try {
        cxw::Guard guard;
        EditorLock lock(p.editorLock);
        p.editorWidth = width;
        p.editorHeight = height;
        taken = true;
        if (p.gui && p.gui->win) qrvgui::resizeWindow(*p.gui, int(width), int(height));
    } catch (...) {
        // A repaint that failed leaves the window at its new size all the same.
    }
    return taken;
}

// [main-thread & !floating]. Makes the window (unmapped) in the host's
// window, or as a top-level window when the handle is 0. A window made
// before is destroyed first, so there is never more than one. A handle that
// names no window is refused before anything changes; should the host's
// window vanish while ours is made, ours is taken down again and the answer
// is false, so a false never leaves a window behind.
bool g_set_parent(const clap_plugin_t* plugin, const clap_window_t* window)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        EditorLock lock(p.editorLock);
        if (!p.gui || !p.display || !window) return false;
        const Window parent = Window(window->x11);
        if (parent != 0 && !qrvgui::windowExists(p.display, parent)) return false;
        qrvgui::Gui& g = *p.gui;
        if (g.win) qrvgui::closeWindow(g);
        qrvgui::openWindow(g, p.display, parent, int(std::lround(p.editorWidth)),
                           int(std::lround(p.editorHeight)));
        if (!qrvgui::windowExists(p.display, g.win)) {
            qrvgui::closeWindow(g);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread & floating]: the editor is never floating.
bool g_set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }

// [main-thread & floating]
void g_suggest_title(const clap_plugin_t*, const char*) {}

// [main-thread]
bool g_show(const clap_plugin_t* plugin)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        EditorLock lock(p.editorLock);
        if (!p.gui) return false;
        qrvgui::Gui& g = *p.gui;
        if (g.win && g.surface) {
            XMapWindow(g.dpy, g.win);
            XFlush(g.dpy);
            qrvgui::repaint(g);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread]
bool g_hide(const clap_plugin_t* plugin)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        EditorLock lock(p.editorLock);
        if (!p.gui) return false;
        qrvgui::Gui& g = *p.gui;
        if (g.win) {
            XUnmapWindow(g.dpy, g.win);
            XFlush(g.dpy);
        }
        return true;
    } catch (...) {
        return false;
    }
}

const clap_plugin_gui_t EXT_GUI = {
    g_supported,  g_preferred,     g_create,        g_destroy,     g_set_scale,
    g_get_size,   g_can_resize,    g_resize_hints,  g_adjust_size, g_set_size,
    g_set_parent, g_set_transient, g_suggest_title, g_show,        g_hide,
};

// ---------------------------------------------------------------------------
// Timer support

// The load line: the engine's load, the sample rate and whether the engine
// is parked. The rate and the parked note show at once; the load figure at
// most every 15 ticks, and only while the instance processes: one that does
// not (the LV2 editor's, which mirrors the values of the instance the host
// runs) has no load to show.
void refreshLoadLine(Plugin& p)
{
    char rate[96];
    std::snprintf(rate, sizeof rate, "%.0f Hz%s", p.sampleRate,
                  p.idle.load() ? " \xC2\xB7 idle (silent input)" : "");
    char text[160];
    if (p.processing.load())
        std::snprintf(text, sizeof text, "CPU %.1f %% of one core%s%s", p.cpuLoad.load() * 100.0,
                      MIDDLE_DOT, rate);
    else
        std::snprintf(text, sizeof text, "%s", rate);
    const std::string_view tail(rate);
    ++p.loadTicks;
    if (p.loadTicks > LOAD_REFRESH_TICKS || tail != p.loadTail || p.loadText.empty()) {
        p.loadTicks = 0;
        p.loadTail.assign(tail);
        p.loadText = text;
    }
}

// [main-thread]. Never waits: a tick that finds the editor busy is skipped.
void on_timer(const clap_plugin_t* plugin, clap_id)
{
    Plugin& p = self(plugin);
    try {
        cxw::Guard guard;
        std::unique_lock<std::recursive_mutex> lock(p.editorLock, std::try_to_lock);
        if (!lock.owns_lock() || !p.gui) return;
        try {
            refreshLoadLine(p);
        } catch (...) {
            return;  // this tick shows nothing new; the next one tries again
        }
        p.gui->pump();
    } catch (...) {
    }
}

const clap_plugin_timer_support_t EXT_TIMER = {on_timer};

}  // namespace

const clap_plugin_gui_t* editorGuiExtension() { return &EXT_GUI; }

const clap_plugin_timer_support_t* editorTimerExtension() { return &EXT_TIMER; }

// The instance is going: stop the timer, tear the editor down and close the
// connection. A gesture still open is not closed here: its end would only
// be dropped with the rest of the queue.
void editorCloseInstance(Plugin& p)
{
    try {
        unregisterTimer(p);
    } catch (...) {
    }
    p.timerId = CLAP_INVALID_ID;
    try {
        cxw::Guard guard;
        EditorLock lock(p.editorLock);
        dropGui(p);
        if (p.display) {
            {
                cxw::Guard inner;
                XSync(p.display, False);
            }
            cxw::removeDisplay(p.display);
            XCloseDisplay(p.display);
            p.display = nullptr;
        }
    } catch (...) {
    }
}
