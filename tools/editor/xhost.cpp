/*
 * Runs a private Xvfb process and does Xlib and cairo work on windows the caller names. Starting
 * forks the server and waits on a pipe for its display number, which becomes the name a caller
 * connects to. The window helpers keep no state and work on the caller's connection. Flush
 * answering touches no X: it compares the host's request counter with a count the caller keeps
 * between calls.
 */
#include "xhost.h"

#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrvxhost {

void VirtualServer::stop()
{
    // Resetting pid after the wait makes a second call do nothing, so the destructor may follow an
    // explicit stop. The wait reaps the child, which would otherwise stay a zombie.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

bool start(VirtualServer& x)
{
    if (x.pid > 0 || !x.error.empty()) return !x.display.empty();
    int fds[2];
    if (pipe(fds) != 0) {
        x.error = "pipe failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        // The write end stays open across exec, so its number can be passed as text.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2800x1400x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or flush twice.
        _exit(127);
    }
    // With the parent's copy closed, a server that dies early gives end of file at once instead of
    // a full poll timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        x.error = "fork failed";
        return false;
    }
    x.pid = pid;
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds apply to each wait for a byte, not to the whole loop. Reading "99" and a
    // newline gives ":99".
    while (poll(&p, 1, 15000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        x.stop();
        x.error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }
    x.display = ":" + number;
    return true;
}

Window createParentWindow(Display* dpy, int x, int y, unsigned width, unsigned height)
{
    const int screen = DefaultScreen(dpy);
    const Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, width, height, 0,
                                           BlackPixel(dpy, screen), BlackPixel(dpy, screen));
    if (!win) return 0;
    XMapWindow(dpy, win);
    XSync(dpy, False);
    return win;
}

std::vector<Window> childWindows(Display* dpy, Window parent)
{
    Window root = 0, up = 0;
    Window* kids = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, parent, &root, &up, &kids, &count)) out.assign(kids, kids + count);
    if (kids) XFree(kids);
    return out;
}

bool rootPosition(Display* dpy, Window win, int& x, int& y)
{
    Window child = 0;
    return XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
}

bool saveWindowPng(Display* dpy, Window win, const std::string& path, std::string& error)
{
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, win, &attrs)) {
        error = "the window cannot be read";
        return false;
    }
    // Read through cairo so any visual the server uses comes out as plain RGB.
    cairo_surface_t* src =
        cairo_xlib_surface_create(dpy, win, attrs.visual, attrs.width, attrs.height);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(img, path.c_str());
    cairo_surface_destroy(img);
    cairo_surface_destroy(src);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

std::vector<qrvhost::ParamEvent> answerFlush(qrvhost::Host& host, qrvhost::Instance& inst, int& seen)
{
    const int now = host.flushRequests.load();
    if (now == seen) return {};
    // Recorded before the flush, so a request made during it is answered by the next call. Going
    // from 3 to 5 requests still means one flush.
    seen = now;
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params || !params->flush) return {};
    qrvhost::InputEvents in;
    qrvhost::OutputEvents out;
    params->flush(inst.plugin, &in.list, &out.list);
    return qrvhost::paramEvents(out);
}

}  // namespace qrvxhost
