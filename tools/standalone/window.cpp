/*
 * Puts a plugin's CLAP editor inside a plain X11 window and draws one line of text in a strip
 * beneath it. The Frame carries all state between calls: open() fills it, show() maps or unmaps
 * the window, and poll() must be called repeatedly, since events, including repaints of the strip,
 * are handled only there. setStatus() stores the text, so an Expose event can paint it again
 * later. close() releases everything and also runs from the destructor and when embedding fails.
 */
#include "window.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

#include "xhost.h"

namespace qrvwindow {

Frame::~Frame() { close(*this); }

bool open(Frame& f, qrvhost::Instance& inst, uint32_t width, const std::string& title,
          std::string& error)
{
    f.dpy = XOpenDisplay(nullptr);
    if (!f.dpy) {
        error = "no X server to show the window on";
        return false;
    }
    f.plugin = inst.plugin;
    f.gui = qrvhost::gui(inst);
    if (!f.gui || !f.gui->is_api_supported(f.plugin, CLAP_WINDOW_API_X11, false) ||
        !f.gui->create(f.plugin, CLAP_WINDOW_API_X11, false)) {
        // Cleared so that close() does not destroy an editor that was never created; the display
        // stays open until close() runs.
        f.gui = nullptr;
        error = "the plugin could not open its editor";
        return false;
    }
    // As a host does: let the plugin round the size, then set it.
    uint32_t w = width, h = 0;
    f.gui->adjust_size(f.plugin, &w, &h);
    f.gui->set_size(f.plugin, w, h);
    f.width = w;
    f.height = h;

    const int screen = DefaultScreen(f.dpy);
    f.frame = XCreateSimpleWindow(f.dpy, RootWindow(f.dpy, screen), 0, 0, w, h + STATUS_HEIGHT, 0,
                                  BlackPixel(f.dpy, screen), BlackPixel(f.dpy, screen));
    XStoreName(f.dpy, f.frame, title.c_str());
    XClassHint* cls = XAllocClassHint();
    if (cls) {
        cls->res_name = const_cast<char*>("quorvel-reverb");
        cls->res_class = const_cast<char*>("Quorvel-reverb");
        XSetClassHint(f.dpy, f.frame, cls);
        XFree(cls);
    }
    if (XSizeHints* hints = XAllocSizeHints()) {
        // The editor does not follow window-manager resizes.
        hints->flags = PMinSize | PMaxSize;
        // Equal minimum and maximum pin the size: an 800x500 editor gives a frame fixed at
        // 800x520.
        hints->min_width = hints->max_width = int(w);
        hints->min_height = hints->max_height = int(h + STATUS_HEIGHT);
        XSetWMNormalHints(f.dpy, f.frame, hints);
        XFree(hints);
    }
    f.wmDelete = XInternAtom(f.dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(f.dpy, f.frame, &f.wmDelete, 1);
    // Keys typed over the editor reach the frame: the editor takes none.
    XSelectInput(f.dpy, f.frame, ExposureMask | KeyPressMask | StructureNotifyMask);
    f.gc = XCreateGC(f.dpy, f.frame, 0, nullptr);
    f.font = XLoadQueryFont(f.dpy, "fixed");
    if (f.font) XSetFont(f.dpy, f.gc, f.font->fid);
    // The server must know the frame before the plugin parents into it, as an editor using its own
    // connection could otherwise name a window that does not exist yet.
    XSync(f.dpy, False);

    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = f.frame;
    if (!f.gui->set_parent(f.plugin, &parent)) {
        error = "the plugin could not put its editor in the window";
        close(f);
        return false;
    }
    const std::vector<::Window> children = qrvxhost::childWindows(f.dpy, f.frame);
    f.editor = children.empty() ? 0 : children.back();
    return true;
}

void show(Frame& f, bool visible)
{
    // A non-zero frame also means gui is set, because open() creates the editor first and close()
    // clears both.
    if (!f.frame || f.shown == visible) return;
    f.shown = visible;
    if (visible) {
        f.gui->show(f.plugin);
        XMapWindow(f.dpy, f.frame);
    } else {
        XUnmapWindow(f.dpy, f.frame);
        f.gui->hide(f.plugin);
    }
    // Done when this returns: a session manager told so next finds it so.
    XSync(f.dpy, False);
}

namespace {

void drawStatus(Frame& f)
{
    if (!f.frame || !f.shown) return;
    const int screen = DefaultScreen(f.dpy);
    XSetForeground(f.dpy, f.gc, BlackPixel(f.dpy, screen));
    XFillRectangle(f.dpy, f.frame, f.gc, 0, int(f.height), f.width, STATUS_HEIGHT);
    if (f.font) {
        XSetForeground(f.dpy, f.gc, WhitePixel(f.dpy, screen));
        // Centres the text on its baseline: with height 500, ascent 11 and descent 2, y is 500 +
        // 29 / 2 = 514.
        const int y = int(f.height) + (STATUS_HEIGHT + f.font->ascent - f.font->descent) / 2;
        XDrawString(f.dpy, f.frame, f.gc, 8, y, f.status.c_str(), int(f.status.size()));
    }
    XFlush(f.dpy);
}

}  // namespace

void setStatus(Frame& f, const std::string& status)
{
    if (status == f.status) return;
    f.status = status;
    drawStatus(f);
}

// Drains the queued events without waiting for new ones. Several requests in one call collapse
// into one, and CLOSE wins over SAVE whichever came first.
Request poll(Frame& f)
{
    Request r = Request::NONE;
    while (f.dpy && XPending(f.dpy)) {
        XEvent ev;
        XNextEvent(f.dpy, &ev);
        if (ev.type == ClientMessage && ev.xclient.window == f.frame && ev.xclient.format == 32 &&
            Atom(ev.xclient.data.l[0]) == f.wmDelete)
            r = Request::CLOSE;
        else if (ev.type == DestroyNotify && ev.xdestroywindow.window == f.frame)
            r = Request::CLOSE;
        else if (ev.type == Expose && ev.xexpose.count == 0)
            drawStatus(f);
        else if (ev.type == KeyPress && r == Request::NONE) {
            const KeySym k = XLookupKeysym(&ev.xkey, 0);
            if (k == XK_s || k == XK_S) r = Request::SAVE;
        }
    }
    return r;
}

void close(Frame& f)
{
    // The editor goes first, while its parent window and the display still exist.
    if (f.gui) {
        f.gui->destroy(f.plugin);
        f.gui = nullptr;
    }
    if (f.dpy) {
        if (f.font) XFreeFont(f.dpy, f.font);
        if (f.gc) XFreeGC(f.dpy, f.gc);
        if (f.frame) XDestroyWindow(f.dpy, f.frame);
        XCloseDisplay(f.dpy);
    }
    // Cleared handles make a second close() harmless, as when the destructor follows an explicit
    // call.
    f.font = nullptr;
    f.gc = nullptr;
    f.frame = 0;
    f.dpy = nullptr;
}

}  // namespace qrvwindow
