// The guard around every stretch of Xlib work the editor does on the host's
// main thread. Xlib's error handler is process-wide and the host may have one
// of its own; while a guard is open, errors raised on the editor's own
// connections are swallowed here and every other error still goes to whatever
// handler was installed before.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace cxw {

// Every X connection opened by an editor of this module and not yet closed.
struct Reg {
    std::mutex mutex;  // guards displays; never held across an Xlib call
    std::set<Display*> displays;
};

// The process-wide registry, built on first use.
Reg& reg();

// Registry bookkeeping, each under the registry mutex.
void addDisplay(Display* dpy);
void removeDisplay(Display* dpy);
bool isRegistered(Display* dpy);

// Guarded scopes open on the calling thread.
int& depth();
// The handler that was installed before the outermost open guard of the
// calling thread; null when none (or when it was onError itself).
XErrorHandler& prevH();

// Swallows errors of registered connections, passes the others on to prevH().
int onError(Display* dpy, XErrorEvent* event);

// Scope object: the outermost guard of a thread installs onError, and on
// leaving syncs every registered connection (so their errors arrive while
// onError is still in place) before it puts the previous handler back.
// Nested guards only count.
struct Guard {
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace cxw
