#include "cxw.h"

#include <pthread.h>

#include <vector>

namespace cxw {

Reg& reg()
{
    static Reg r;
    return r;
}

void addDisplay(Display* dpy)
{
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.displays.insert(dpy);
}

void removeDisplay(Display* dpy)
{
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.displays.erase(dpy);
}

bool isRegistered(Display* dpy)
{
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.displays.count(dpy) != 0;
}

namespace {

// The guard's per-thread state lives under a pthread key rather than in
// thread_local variables, so the module carries no TLS segment: a dlopened
// module's TLS is allocated dynamically, and tools that walk every thread's
// dynamic TLS (LeakSanitizer among them) have been seen to crash on it.
struct GuardState {
    int depth = 0;
    XErrorHandler prev = nullptr;
};

pthread_key_t stateKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* state) { delete static_cast<GuardState*>(state); });
        return k;
    }();
    return key;
}

GuardState& state()
{
    void* p = pthread_getspecific(stateKey());
    if (!p) {
        p = new GuardState;
        pthread_setspecific(stateKey(), p);
    }
    return *static_cast<GuardState*>(p);
}

}  // namespace

int& depth() { return state().depth; }

XErrorHandler& prevH() { return state().prev; }

int onError(Display* dpy, XErrorEvent* event)
{
    // The lookup must not hold the mutex while another handler runs: that
    // handler may call Xlib, and XSync on a registered display ends up here.
    if (isRegistered(dpy)) return 0;
    const XErrorHandler prev = prevH();
    if (prev && prev != onError) return prev(dpy, event);
    return 0;
}

Guard::Guard()
{
    if (depth() == 0) {
        const XErrorHandler before = XSetErrorHandler(onError);
        prevH() = before == onError ? nullptr : before;
    }
    ++depth();
}

Guard::~Guard()
{
    if (--depth() != 0) return;
    std::vector<Display*> open;
    try {
        Reg& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        open.assign(r.displays.begin(), r.displays.end());
    } catch (...) {
        // Out of memory or a failed lock: the handler is restored all the
        // same; only the final sync is skipped.
        open.clear();
    }
    // Errors of requests still in flight are delivered by the sync, while
    // onError still decides where they go.
    for (Display* dpy : open) XSync(dpy, False);
    const XErrorHandler replaced = XSetErrorHandler(prevH());
    // Someone installed a handler while the scope was open: it stays.
    if (replaced != onError) XSetErrorHandler(replaced);
    prevH() = nullptr;
}

}  // namespace cxw
