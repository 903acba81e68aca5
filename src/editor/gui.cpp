#include "gui.h"

#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "draw.h"
#include "panel_asset.h"
#include "param_ids.h"

namespace qrvgui {

const qrv::ParamId KPARAM[NUM_KNOBS] = {qrv::PARAM_DECAY, qrv::PARAM_MIX, qrv::PARAM_OUTPUT,
                                        qrv::PARAM_LOW,   qrv::PARAM_HI,  qrv::PARAM_THING1,
                                        qrv::PARAM_THING2};

namespace {

// Hit areas are larger than the drawn items, so a slightly missed click
// still lands: knobs answer within 1.3 cap radii (41.6 panel units, squared
// here), buttons within 3 units beyond their edges, lamps within 12 units.
constexpr double KNOB_HIT_SQ = 1730.56;
constexpr double BTN_HIT_HALF_W = 49.0;
constexpr double BTN_HIT_HALF_H = 20.0;
constexpr double LED_HIT_SQ = 144.0;

// Vertical travel, in panel units, that spans a knob's whole range.
constexpr double DRAG_SPAN_PANEL = 250.0;
constexpr double KNOB_MAX = 10.0;
constexpr double KNOB_CENTRE = 5.0;
constexpr double DETENT = 0.08;  // values this close to the centre snap to it
constexpr double WHEEL_STEP = 0.2;
constexpr double DOUBLE_CLICK_SEC = 0.35;
constexpr int LAST_MODE = qrv::NUM_MODES - 1;

// The colour the editor shows behind and below the panel, and the plain
// panel used when the picture cannot be decoded.
constexpr double BACKGROUND_GREY = 10.0 / 255.0;
constexpr uint32_t PLAIN_PANEL_RGB = 0x22242a;

cairo_surface_t* plainPanel()
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(PANEL_W), int(PANEL_H));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((PLAIN_PANEL_RGB >> 16) & 0xff) / 255.0,
                         ((PLAIN_PANEL_RGB >> 8) & 0xff) / 255.0, (PLAIN_PANEL_RGB & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

}  // namespace

int heightFor(int width) { return int(std::lround(double(width) * ASPECT_H / ASPECT_W)); }

Fit fitOf(int w, int h)
{
    int width = w;
    if (h > 0 && heightFor(w) > h) {
        // The widest width whose height the window holds.
        width = int((h + 0.5) * ASPECT_W / ASPECT_H);
        while (width > 0 && heightFor(width) > h) --width;
    }
    width = std::clamp(width, MIN_WIDTH, MAX_WIDTH);
    const int x = std::max(0, (w - width) / 2);
    const int y = h > 0 ? std::max(0, (h - heightFor(width)) / 2) : 0;
    return {x, y, width};
}

Gui::~Gui()
{
    if (surface) cairo_surface_destroy(surface);
    if (panelCache) cairo_surface_destroy(panelCache);
    if (backBuffer) cairo_surface_destroy(backBuffer);
    if (panel) cairo_surface_destroy(panel);
}

namespace {

// A window point in the panel picture's own pixels, the drawing being
// fitOf(w, h) of the window.
struct PanelPoint {
    double x, y;
};

PanelPoint panelPoint(const Gui& g, double x, double y)
{
    const Fit fit = fitOf(g.w, g.h);
    const double s = fit.width / PANEL_W;
    return {(x - fit.x) / s, (y - fit.y) / s};
}

}  // namespace

int Gui::hitKnob(double x, double y) const
{
    const auto [px, py] = panelPoint(*this, x, y);
    for (int i = 0; i < NUM_KNOBS; ++i) {
        const double dx = px - QRVKNOB[i][0], dy = py - QRVKNOB[i][1];
        if (dx * dx + dy * dy <= KNOB_HIT_SQ) return i;
    }
    return -1;
}

int Gui::hitBtn(double x, double y) const
{
    const auto [px, py] = panelPoint(*this, x, y);
    for (int i = 0; i < NUM_BUTTONS; ++i)
        if (std::fabs(px - QRVBTN[i][0]) <= BTN_HIT_HALF_W &&
            std::fabs(py - QRVBTN[i][1]) <= BTN_HIT_HALF_H)
            return BUTTON_CODE + i;
    // A lamp counts as its button.
    for (int i = 0; i < NUM_BUTTONS; ++i) {
        const double dx = px - QRVLED[i][0], dy = py - QRVLED[i][1];
        if (dx * dx + dy * dy <= LED_HIT_SQ) return BUTTON_CODE + i;
    }
    return -1;
}

void Gui::clickBtn(int index)
{
    if (index >= 0 && index <= LAST_MODE) {
        setParam(qrv::PARAM_MODE, index);
    } else if (index == HOLD_BUTTON) {
        const double v = getParam(qrv::PARAM_HOLD);
        setParam(qrv::PARAM_HOLD, v <= 0.5 ? 1.0 : 0.0);
    }
}

void Gui::setKnob(int knob, double value)
{
    if (knob < 0 || knob >= NUM_KNOBS) return;
    double v;
    if (!(value < KNOB_MAX)) {  // NaN counts as the top
        v = KNOB_MAX;
    } else if (value <= 0.0) {
        v = 0.0;
    } else {
        // Steps of 0.01; round() takes halves away from zero.
        const double r = std::round(100.0 * value) / 100.0;
        v = std::fabs(r - KNOB_CENTRE) < DETENT ? KNOB_CENTRE : r;
    }
    setParam(KPARAM[knob], v);
}

namespace {

// The window surface at the window's size; false when it already was.
bool takeSize(Gui& g, int w, int h)
{
    if (w == g.w && h == g.h) return false;
    g.w = w;
    g.h = h;
    if (g.surface) cairo_xlib_surface_set_size(g.surface, w, h);
    return true;
}

// A size change of the editor's window (whoever made it: the host may
// resize it with its own X calls), or of the host window it follows.
bool followSize(Gui& g, const XConfigureEvent& c)
{
    if (c.width <= 0 || c.height <= 0) return false;  // no window has no size
    if (c.window == g.win && c.event == g.win) return takeSize(g, c.width, c.height);
    if (c.window != g.parent || c.event != g.parent || g.parentW <= 0) return false;
    // Only a new size counts: a host that set the editor's size within a
    // window of its own keeps it while that window merely moves.
    if (c.width == g.parentW && c.height == g.parentH) return false;
    g.parentW = c.width;
    g.parentH = c.height;
    XResizeWindow(g.dpy, g.win, unsigned(c.width), unsigned(c.height));
    return takeSize(g, c.width, c.height);
}

// Size hints: the smallest size, the size asked for and the proportions.
void setSizeHints(Gui& g)
{
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize | PAspect;
    hints.min_width = MIN_WIDTH;
    hints.min_height = heightFor(MIN_WIDTH);
    hints.base_width = std::max(g.w, 1);
    hints.base_height = std::max(g.h, 1);
    hints.min_aspect.x = hints.max_aspect.x = ASPECT_W;
    hints.min_aspect.y = hints.max_aspect.y = ASPECT_H;
    XSetWMNormalHints(g.dpy, g.win, &hints);
}

}  // namespace

bool handleEvent(Gui& g, const XEvent& ev)
{
    if (!g.win) return false;
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == g.win) {
        // The host destroyed our window (usually with its parent): the
        // surface on it is of no use any more, and nothing is drawn until
        // the host gives us a new parent.
        if (g.surface) {
            cairo_surface_destroy(g.surface);
            g.surface = nullptr;
        }
        g.win = 0;
        return false;
    }
    if (ev.type == ConfigureNotify) return followSize(g, ev.xconfigure);
    if (ev.xany.window != g.win) return false;

    const double s = fitOf(g.w, g.h).width / PANEL_W;
    switch (ev.type) {
    case ButtonPress: {
        const XButtonEvent& b = ev.xbutton;
        if (b.button == Button4 || b.button == Button5) {
            const bool up = b.button == Button4;
            const int k = g.hitKnob(b.x, b.y);
            if (k >= 0) {
                g.setKnob(k, g.getParam(KPARAM[k]) + (up ? WHEEL_STEP : -WHEEL_STEP));
            } else {
                const int c = g.hitBtn(b.x, b.y);
                if (c >= BUTTON_CODE && c <= BUTTON_CODE + LAST_MODE) {
                    // Up walks towards Hall, down towards Sparkle, as the
                    // buttons read left to right, top to bottom.
                    const int m = qrv::modeFromParam(g.getParam(qrv::PARAM_MODE));
                    g.setParam(qrv::PARAM_MODE, qrv::lawMode(up ? m - 1 : m + 1));
                }
            }
            return true;
        }
        if (b.button != Button1) return false;
        const int k = g.hitKnob(b.x, b.y);
        if (k >= 0) {
            const double t = b.time / 1000.0;  // X time is in milliseconds
            if (k == g.lastClickKnob && t - g.lastClickTime < DOUBLE_CLICK_SEC) {
                g.setKnob(k, KNOB_CENTRE);
            } else {
                g.dragKnob = k;
                g.dragStartY = b.y;
                g.dragStartValue = g.getParam(KPARAM[k]);
                if (g.gestureParam) g.gestureParam(KPARAM[k], true);
            }
            g.hot = true;
            g.lastClickTime = t;
            g.lastClickKnob = k;
            return true;
        }
        const int c = g.hitBtn(b.x, b.y);
        if (c >= 0) {
            g.clickBtn(c - BUTTON_CODE);
            return true;
        }
        return false;
    }
    case ButtonRelease:
        if (ev.xbutton.button == Button1 && g.dragKnob >= 0) {
            if (g.gestureParam) g.gestureParam(KPARAM[g.dragKnob], false);
            g.dragKnob = -1;
            return true;
        }
        return false;
    case MotionNotify: {
        const XMotionEvent& m = ev.xmotion;
        if (g.dragKnob >= 0) {
            // Only vertical travel counts, wherever the pointer is across.
            g.setKnob(g.dragKnob,
                      (g.dragStartY - m.y) * KNOB_MAX / DRAG_SPAN_PANEL / s + g.dragStartValue);
            return true;
        }
        const int before = g.hover;
        const int k = g.hitKnob(m.x, m.y);
        if (k >= 0) {
            g.hover = k;
            g.hot = true;
        } else {
            g.hover = g.hitBtn(m.x, m.y);
            g.hot = g.hover >= 0;
        }
        return g.hover != before;
    }
    case LeaveNotify: {
        const int before = g.hover;
        g.hover = -1;
        if (g.dragKnob < 0) g.hot = false;
        return before >= 0;
    }
    case Expose: return true;
    default: return false;
    }
}

std::string redrawKey(const Gui& g)
{
    // A fixed buffer: the key is rebuilt about 30 times a second.
    char buf[512];
    int len = 0;
    auto grow = [&](int n) { len = std::min(len + std::max(n, 0), int(sizeof buf) - 1); };
    for (int id = 0; id < qrv::NUM_PARAMS; ++id)
        if (len <= 510) grow(std::snprintf(buf + len, sizeof buf - len, "%.4g|", g.getParam(id)));
    if (len <= 510)
        grow(std::snprintf(buf + len, sizeof buf - len, "%d|%d|%d|%d", g.dragKnob, g.hover,
                           g.hot ? 1 : 0, g.w));
    std::string key(buf, size_t(len));
    if (g.statusText) key += g.statusText();
    return key;
}

void Gui::pump()
{
    if (!dpy) return;
    bool redraw = false;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        redraw = handleEvent(*this, ev) || redraw;
    }
    if (!win) return;
    std::string key = redrawKey(*this);
    if (!redraw && key == lastKey) return;
    lastKey = std::move(key);
    if (surface) repaint(*this);
}

void Gui::drawTo(cairo_t* cr)
{
    Frame f;
    for (int id = 0; id < qrv::NUM_PARAMS; ++id) f.v[id] = getParam(id);
    f.setting = qrv::settingOf([&f](int id) { return f.v[id]; });
    const Fit fit = fitOf(w, h);
    f.s = fit.width / PANEL_W;
    f.k = fit.width / STRIP_W;

    cairo_save(cr);
    // Text is laid out in scaled units: glyph advances rounded to whole
    // pixels would make it run longer or shorter than its layout at small
    // sizes, and spaces could all but vanish.
    cairo_font_options_t* fonts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fonts, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fonts);
    cairo_font_options_destroy(fonts);
    cairo_set_source_rgb(cr, BACKGROUND_GREY, BACKGROUND_GREY, BACKGROUND_GREY);
    cairo_paint(cr);
    if (w > 0) {
        cairo_translate(cr, fit.x, fit.y);
        drawPanelBand(*this, cr, f);
        drawStatusStrip(*this, cr, f);
        drawToneGraph(*this, cr, f);
        // Last, so nothing covers it.
        drawHoverLabel(*this, cr, f);
    }
    cairo_restore(cr);
}

cairo_surface_t* decodePanel(const unsigned char* jpeg, size_t size)
{
    int w = 0, h = 0, comps = 0;
    unsigned char* rgb = nullptr;
    if (jpeg && size > 0 && size <= size_t(INT_MAX))
        rgb = stbi_load_from_memory(jpeg, int(size), &w, &h, &comps, 3);
    // Everything that draws over the panel assumes its 2000 x 240 layout; a
    // picture of another size would put the overlays in the wrong places.
    if (!rgb || w != int(PANEL_W) || h != int(PANEL_H)) {
        if (rgb) stbi_image_free(rgb);
        return plainPanel();
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        stbi_image_free(rgb);
        return s;  // an error surface draws nothing and never crashes
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        const unsigned char* src = rgb + size_t(y) * size_t(w) * 3;
        // A native RGB24 pixel; the ignored top byte is set as the format
        // would leave it for an opaque pixel.
        for (int x = 0; x < w; ++x, src += 3)
            row[x] = 0xff000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
    }
    cairo_surface_mark_dirty(s);
    stbi_image_free(rgb);
    return s;
}

cairo_surface_t* decodeBuiltinPanel() { return decodePanel(QRVPANEL_JPG, QRVPANEL_JPG_SIZE); }

bool windowExists(Display* dpy, Window win)
{
    // Resource ids have their top three bits clear; a larger handle would
    // reach the server cut to 32 bits and could name some other window.
    constexpr unsigned long XID_MAX = 0x1fffffff;
    if (!dpy || win == 0 || win > XID_MAX) return false;
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, win, &attrs) != 0;
}

void openWindow(Gui& g, Display* dpy, Window parent, int w, int h)
{
    const int screen = DefaultScreen(dpy);
    g.dpy = dpy;
    g.parent = parent ? parent : RootWindow(dpy, screen);
    g.w = w;
    g.h = h;
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;  // no server-side clearing between frames
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                       ExposureMask | StructureNotifyMask;
    // X refuses windows of zero size; a host asking for one gets the smallest.
    const unsigned xw = unsigned(std::max(w, 1)), xh = unsigned(std::max(h, 1));
    g.win = XCreateWindow(dpy, g.parent, 0, 0, xw, xh, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixmap | CWEventMask, &attrs);
    g.surface = cairo_xlib_surface_create(dpy, g.win, DefaultVisual(dpy, screen), int(xw), int(xh));
    setSizeHints(g);
    // A host window of the host's own is followed when its size changes; its
    // size now is the one changes are told from.
    g.parentW = g.parentH = 0;
    XWindowAttributes a;
    if (parent && XGetWindowAttributes(dpy, parent, &a)) {
        XSelectInput(dpy, parent, StructureNotifyMask);
        g.parentW = a.width;
        g.parentH = a.height;
    }
    if (!g.panel) g.panel = decodeBuiltinPanel();
}

void closeWindow(Gui& g)
{
    if (g.surface) {
        cairo_surface_destroy(g.surface);
        g.surface = nullptr;
    }
    if (g.panelCache) {
        cairo_surface_destroy(g.panelCache);
        g.panelCache = nullptr;
        g.panelCacheScale = 0.0;
    }
    if (g.backBuffer) {
        cairo_surface_destroy(g.backBuffer);
        g.backBuffer = nullptr;
    }
    if (g.win) {
        XDestroyWindow(g.dpy, g.win);
        g.win = 0;
    }
    if (g.parentW > 0) {
        // Its events would only wait unread on the connection. A host window
        // that is gone already raises an error the caller's guard swallows.
        XSelectInput(g.dpy, g.parent, NoEventMask);
        g.parentW = g.parentH = 0;
    }
}

void resizeWindow(Gui& g, int w, int h)
{
    g.w = w;
    g.h = h;
    if (!g.surface) return;
    const unsigned xw = unsigned(std::max(w, 1)), xh = unsigned(std::max(h, 1));
    XResizeWindow(g.dpy, g.win, xw, xh);
    cairo_xlib_surface_set_size(g.surface, int(xw), int(xh));
    setSizeHints(g);
    repaint(g);
}

void composeFrame(Gui& g, cairo_surface_t* target)
{
    // Drawn off-screen first, so the window receives each frame as one
    // finished image and never shows a half-drawn one. The off-screen
    // picture is an image, not a group on the window's surface: every font
    // cairo's Xlib backend draws with holds the connection's cairo record,
    // and cairo (1.16) never gives those holds back when the connection
    // closes, so the record, its screen and its caches (about 8 KB) would
    // outlive every instance that drew text on its window.
    const int w = std::max(g.w, 1), h = std::max(g.h, 1);
    if (g.backBuffer && (cairo_image_surface_get_width(g.backBuffer) != w ||
                         cairo_image_surface_get_height(g.backBuffer) != h)) {
        cairo_surface_destroy(g.backBuffer);
        g.backBuffer = nullptr;
    }
    if (!g.backBuffer) g.backBuffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(g.backBuffer);
    g.drawTo(cr);
    cairo_destroy(cr);
    cairo_surface_flush(g.backBuffer);

    cr = cairo_create(target);
    cairo_set_source_surface(cr, g.backBuffer, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

void repaint(Gui& g)
{
    if (!g.surface) return;
    composeFrame(g, g.surface);
    XFlush(g.dpy);
}

}  // namespace qrvgui
