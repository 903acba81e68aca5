// qrvxhost: the X11 side of a host, for tools and tests that open the editor
// outside a DAW. A host gives the editor a parent window, drives its timer
// and answers its flush requests; these helpers do the X part of that and
// capture what the editor shows.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host.h"

namespace qrvxhost {

// A virtual X server (Xvfb) of its own for a test or benchmark process. It
// picks a free display number itself (-displayfd), so parallel processes
// never collide, and its one screen is large enough for the widest editor.
// The destructor stops it.
struct VirtualServer {
    pid_t pid = -1;
    std::string display;  // ":N", empty when the server could not start
    std::string error;    // why it could not

    VirtualServer() = default;
    VirtualServer(const VirtualServer&) = delete;
    VirtualServer& operator=(const VirtualServer&) = delete;
    ~VirtualServer() { stop(); }
    void stop();
};

// Starts the server (once: a running or failed one is left as it is).
// True when `display` names a server that accepts connections.
bool start(VirtualServer& x);

// A mapped top-level window of the given size at (x, y) on the default
// screen, as a host's plugin frame. Returns 0 when X refuses it.
Window createParentWindow(Display* dpy, int x, int y, unsigned width, unsigned height);

// The direct children of a window, bottom to top.
std::vector<Window> childWindows(Display* dpy, Window parent);

// Position of a window relative to the root window.
bool rootPosition(Display* dpy, Window win, int& x, int& y);

// Saves what the window shows now as a PNG. False (and why in `error`) when
// the window cannot be read or the file not written.
bool saveWindowPng(Display* dpy, Window win, const std::string& path, std::string& error);

// Answers the plugin's flush requests as a host's main thread does while
// not processing: when the request count moved past `seen`, calls the
// params flush once and returns the events the plugin sent.
std::vector<qrvhost::ParamEvent> answerFlush(qrvhost::Host& host, qrvhost::Instance& inst, int& seen);

}  // namespace qrvxhost
