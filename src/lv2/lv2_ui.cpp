// The LV2 editor (an X11 UI): the module's own editor, shown through the CLAP
// gui extension of an instance of its own that mirrors the host's control
// ports. Port events from the host set that instance's values, which the
// editor follows at its next refresh; the editor's edits and gestures leave
// that instance as CLAP events and reach the host as port writes and touch
// notifications. The host's idle calls drive the editor's refresh timer.
#include <X11/Xlib.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cxw.h"
#include "lv2_clap.h"
#include "lv2_ports.h"

namespace qrvlv2 {
namespace {

struct Ui {
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    bool guiCreated = false;
    bool activated = false;

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
    const LV2UI_Touch* touch = nullptr;

    std::vector<clap_id> timers;  // registered by the editor
    clap_id nextTimer = 1;
    bool flushWanted = false;  // the editor queued something for the host

    Display* dpy = nullptr;  // to find the editor's window among the parent's children
    Window child = 0;

    // One value event for a flush, and the lists of the flush.
    clap_event_param_value_t event{};
    bool hasEvent = false;
    clap_input_events_t in{};
    clap_output_events_t out{};
};

Ui& ui(const clap_host_t* h) { return *static_cast<Ui*>(h->host_data); }

// ---------------------------------------------------------------------------
// The CLAP host services the editor uses: a timer and flush requests.

bool register_timer(const clap_host_t* h, uint32_t, clap_id* id)
{
    Ui& u = ui(h);
    try {
        u.timers.push_back(u.nextTimer);
    } catch (...) {
        return false;
    }
    if (id) *id = u.nextTimer;
    ++u.nextTimer;
    return true;
}

bool unregister_timer(const clap_host_t* h, clap_id id)
{
    Ui& u = ui(h);
    auto it = std::find(u.timers.begin(), u.timers.end(), id);
    if (it == u.timers.end()) return false;
    u.timers.erase(it);
    return true;
}

void rescan(const clap_host_t*, clap_param_rescan_flags) {}
void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void request_flush(const clap_host_t* h) { ui(h).flushWanted = true; }

const clap_host_timer_support_t HOST_TIMER = {register_timer, unregister_timer};
const clap_host_params_t HOST_PARAMS = {rescan, clear, request_flush};

const void* host_extension(const clap_host_t*, const char* id)
{
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &HOST_TIMER;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &HOST_PARAMS;
    return nullptr;
}

uint32_t in_size(const clap_input_events_t* list)
{
    return static_cast<const Ui*>(list->ctx)->hasEvent ? 1 : 0;
}

const clap_event_header_t* in_get(const clap_input_events_t* list, uint32_t index)
{
    const Ui& u = *static_cast<const Ui*>(list->ctx);
    return u.hasEvent && index == 0 ? &u.event.header : nullptr;
}

// The editor's records, as the host's port writes and touches.
bool out_push(const clap_output_events_t* list, const clap_event_header_t* e)
{
    const Ui& u = *static_cast<const Ui*>(list->ctx);
    if (!e || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    if (e->type == CLAP_EVENT_PARAM_VALUE) {
        auto v = reinterpret_cast<const clap_event_param_value_t*>(e);
        if (v->param_id >= NUM_CONTROLS) return true;
        const float value = float(v->value);
        u.write(u.controller, controlPort(v->param_id), sizeof value, 0, &value);
    } else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) {
        auto g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
        if (g->param_id >= NUM_CONTROLS || !u.touch || !u.touch->touch) return true;
        u.touch->touch(u.touch->handle, controlPort(g->param_id),
                       e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN);
    }
    return true;
}

// Hands the pending value (if any) to the mirror instance and sends what the
// editor queued to the host.
void flush(Ui& u)
{
    u.flushWanted = false;
    u.params->flush(u.plugin, &u.in, &u.out);
    u.hasEvent = false;
}

// ---------------------------------------------------------------------------
// Finding the editor's window: the one child of the host's window that the
// editor's set_parent added.

std::vector<Window> children(Display* dpy, Window parent)
{
    cxw::Guard guard;  // errors on this connection go nowhere
    Window root = 0, up = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> list;
    if (XQueryTree(dpy, parent, &root, &up, &kids, &n) && kids) {
        list.assign(kids, kids + n);
        XFree(kids);
    }
    return list;
}

// The host's sample rate from the UI's options, 0 when it gives none.
double hostRate(const LV2_Feature* const* features)
{
    auto rate = static_cast<const float*>(
        optionValue(features, LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, sizeof(float)));
    return rate ? double(*rate) : 0.0;
}

void destroyUi(Ui* u)
{
    if (u->plugin) {
        if (u->guiCreated) u->gui->destroy(u->plugin);
        if (u->activated) u->plugin->deactivate(u->plugin);
        closePlugin(u->plugin);
    }
    if (u->dpy) {
        cxw::removeDisplay(u->dpy);
        XCloseDisplay(u->dpy);
    }
    delete u;
}

// [ui-thread]
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* plugin_uri, const char* bundle_path,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    if (!plugin_uri || std::strcmp(plugin_uri, PLUGIN_URI) != 0 || !write || !widget) return nullptr;
    if (!hasFeature(features, LV2_UI__parent)) return nullptr;
    const Window parent =
        Window(reinterpret_cast<uintptr_t>(feature<void>(features, LV2_UI__parent)));
    if (!parent) return nullptr;

    Ui* u = nullptr;
    try {
        u = new Ui;
    } catch (...) {
        return nullptr;  // memory ran out
    }
    u->write = write;
    u->controller = controller;
    u->hostResize = feature<LV2UI_Resize>(features, LV2_UI__resize);
    u->touch = feature<LV2UI_Touch>(features, LV2_UI__touch);
    initHost(u->host, u, "Quorvel Reverb LV2 editor", host_extension);
    u->in.ctx = u;
    u->in.size = in_size;
    u->in.get = in_get;
    u->out.ctx = u;
    u->out.try_push = out_push;

    u->plugin = openPlugin(bundle_path, &u->host);
    if (!u->plugin) {
        delete u;
        return nullptr;
    }
    u->gui = pluginExtension<clap_plugin_gui_t>(u->plugin, CLAP_EXT_GUI);
    u->params = pluginExtension<clap_plugin_params_t>(u->plugin, CLAP_EXT_PARAMS);
    u->timer = pluginExtension<clap_plugin_timer_support_t>(u->plugin, CLAP_EXT_TIMER_SUPPORT);
    if (!u->gui || !u->params || !u->timer) {
        destroyUi(u);
        return nullptr;
    }
    // At the host's rate the editor's tone graph and status line show what
    // the sound does; the instance never processes.
    const double rate = hostRate(features);
    if (rate > 0.0) u->activated = u->plugin->activate(u->plugin, rate, 1, 1);

    u->dpy = XOpenDisplay(nullptr);
    if (!u->dpy) {
        destroyUi(u);
        return nullptr;
    }
    cxw::addDisplay(u->dpy);
    const std::vector<Window> before = children(u->dpy, parent);
    u->guiCreated = u->gui->create(u->plugin, CLAP_WINDOW_API_X11, false);
    uint32_t w = 0, h = 0;
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_X11;
    win.x11 = parent;
    if (!u->guiCreated || !u->gui->get_size(u->plugin, &w, &h) ||
        !u->gui->set_parent(u->plugin, &win)) {
        destroyUi(u);
        return nullptr;
    }
    for (Window c : children(u->dpy, parent))
        if (std::find(before.begin(), before.end(), c) == before.end()) u->child = c;
    if (!u->child || !u->gui->show(u->plugin)) {
        destroyUi(u);
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(u->child));
    if (u->hostResize && u->hostResize->ui_resize)
        u->hostResize->ui_resize(u->hostResize->handle, int(w), int(h));
    return u;
}

void cleanup(LV2UI_Handle handle) { destroyUi(static_cast<Ui*>(handle)); }

// [ui-thread]. A control port's value, from the host.
void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    Ui& u = *static_cast<Ui*>(handle);
    if (format != 0 || size != sizeof(float) || !buffer || port < PORT_FIRST_CONTROL ||
        port >= NUM_PORTS)
        return;
    u.event = valueEvent(port - PORT_FIRST_CONTROL, double(*static_cast<const float*>(buffer)));
    u.hasEvent = true;
    flush(u);
}

// [ui-thread]: one refresh of the editor, then what it queued goes out.
int idle(LV2UI_Handle handle)
{
    Ui& u = *static_cast<Ui*>(handle);
    for (size_t i = 0; i < u.timers.size(); ++i) u.timer->on_timer(u.plugin, u.timers[i]);
    if (u.flushWanted) flush(u);
    return 0;
}

// [ui-thread]: the host resizes the editor. The editor keeps its proportions
// and limits; when the size it takes differs from the one asked for, the
// host is told.
int resize(LV2UI_Feature_Handle handle, int width, int height)
{
    Ui& u = *static_cast<Ui*>(handle);
    if (width <= 0 || height <= 0) return 1;
    uint32_t w = uint32_t(width), h = uint32_t(height);
    if (!u.gui->adjust_size(u.plugin, &w, &h) || !u.gui->set_size(u.plugin, w, h)) return 1;
    if ((w != uint32_t(width) || h != uint32_t(height)) && u.hostResize && u.hostResize->ui_resize)
        u.hostResize->ui_resize(u.hostResize->handle, int(w), int(h));
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};
const LV2UI_Resize RESIZE = {nullptr, resize};

const void* extension_data(const char* uri)
{
    if (!std::strcmp(uri, LV2_UI__idleInterface)) return &IDLE;
    if (!std::strcmp(uri, LV2_UI__resize)) return &RESIZE;
    return nullptr;
}

const LV2UI_Descriptor DESCRIPTOR = {UI_URI, instantiate, cleanup, port_event, extension_data};

}  // namespace
}  // namespace qrvlv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &qrvlv2::DESCRIPTOR : nullptr;
}
