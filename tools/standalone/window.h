// The window of quorvel-reverb: a top-level frame of its own that holds the
// plugin's editor, as a host's plugin window does, with a status line below
// it. The window manager's close button ends the program (the frame takes
// WM_DELETE_WINDOW), and the S key asks for a saved setting.
#pragma once

#include <X11/Xlib.h>
#include <clap/clap.h>

#include <string>

#include "host.h"

namespace qrvwindow {

constexpr int STATUS_HEIGHT = 20;

struct Frame {
    Display* dpy = nullptr;
    ::Window frame = 0;
    ::Window editor = 0;  // the plugin's window inside the frame
    Atom wmDelete = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    uint32_t width = 0, height = 0;  // the editor's
    bool shown = false;
    std::string status;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_t* plugin = nullptr;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();
};

// What the user did in the window since the last poll.
enum class Request { NONE, CLOSE, SAVE };

// Opens the display the environment names, makes the frame and puts the
// plugin's editor in it, unmapped. False with `error` set when there is no
// X server or the plugin has no editor for it.
bool open(Frame& f, qrvhost::Instance& inst, uint32_t width, const std::string& title,
          std::string& error);
// Maps or unmaps the frame (and shows or hides the editor).
void show(Frame& f, bool visible);
// The status line under the editor.
void setStatus(Frame& f, const std::string& status);
// Handles the frame's events; the user's request, if any.
Request poll(Frame& f);
// Destroys the editor, the frame and the connection (also the destructor).
void close(Frame& f);

}  // namespace qrvwindow
