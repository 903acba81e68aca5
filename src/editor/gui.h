// The editor model: the window objects, the five callbacks through which it
// reads and edits the plugin's parameters, the curves it plots, and the state
// of the mouse interaction. All of it runs on the host's main thread, under
// the instance's editor lock.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panel_layout.h"
#include "param_ids.h"
#include "setting.h"

namespace qrvgui {

constexpr int BUTTON_CODE = 40;  // hover/hit code of button i is BUTTON_CODE + i
constexpr int HOLD_BUTTON = 6;

// The editor's proportions, 2000 x 900 (picture, status strip and tone
// graph stacked), and the widths it is drawn at, 700 to 2600 pixels.
constexpr int ASPECT_W = 2000;
constexpr int ASPECT_H = 900;
constexpr int MIN_WIDTH = 700;
constexpr int MAX_WIDTH = 2600;
// The editor's height at a width: width x 900 / 2000, rounded.
int heightFor(int width);

// Where the editor is drawn in a window of w x h pixels: the widest area of
// its proportions that the window holds, within its widths, centred; the
// rest of the window shows as bands of the background (letterboxing). A
// window narrower than the smallest width shows that width's left part; a
// height of 0 (not known) takes the width alone.
struct Fit {
    int x, y;   // top-left corner, window pixels
    int width;  // the height is heightFor(width)
};
Fit fitOf(int w, int h);

// Parameter id of each knob: Decay, Mix, Output, Low, Hi, Thing 1, Thing 2.
extern const qrv::ParamId KPARAM[NUM_KNOBS];

struct Gui {
    // Window objects: made by the gui extension's set_parent.
    Display* dpy = nullptr;
    Window win = 0;     // 0 when there is no window
    Window parent = 0;  // host window (or the root window)
    // The host window's size as last seen, when the editor follows it (a
    // window of the host's, not the root window); 0 x 0 otherwise.
    int parentW = 0, parentH = 0;
    cairo_surface_t* surface = nullptr;  // Xlib surface on win
    cairo_surface_t* panel = nullptr;    // decoded picture, 2000 x 240, RGB24
    int w = 0, h = 0;                    // window size, pixels; the drawing is fitOf(w, h)

    // Bound to the owning instance when the editor is created.
    std::function<double(int)> getParam;          // plain value of a parameter, by id
    std::function<void(int, double)> setParam;    // one complete edit
    std::function<std::string()> statusText;      // the load line
    std::function<void(int, bool)> gestureParam;  // open (true) or close a gesture
    std::function<void(std::vector<double>&, std::vector<double>&)> fetchCurves;

    // Tone graph: dB per frequency for the current setting and with LOW/HI centred.
    std::vector<double> curveNow;
    std::vector<double> curveRef;
    std::string curveKey;

    // Interaction.
    int dragKnob = -1;            // knob 0..6 being dragged, -1 none
    double dragStartY = 0.0;      // pointer y at the press, window pixels
    double dragStartValue = 0.0;  // parameter value at the press
    int hover = -1;               // knob 0..6, button code 40..46, or -1
    bool hot = false;             // pointer on an item, or a knob just pressed
    double lastClickTime = 0.0;   // X time of the last left press on a knob, seconds
    int lastClickKnob = -2;       // knob of that press; -2 matches none

    cairo_surface_t* panelCache = nullptr;  // panel scaled to the window width
    double panelCacheScale = 0.0;           // the scale panelCache was made for
    // The frame being composed: an image of the window's size, drawn on the
    // client side and put on the window in one paint (composeFrame).
    cairo_surface_t* backBuffer = nullptr;
    std::string lastKey;  // redraw key of the last frame drawn

    Gui() = default;
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    // Releases the picture and whatever surfaces are left; the window itself
    // belongs to the gui extension, which destroys it first.
    ~Gui();

    // Item under a point given in window pixels.
    int hitKnob(double x, double y) const;  // knob index or -1
    int hitBtn(double x, double y) const;   // button code 40..46 or -1
    // Acts on button 0..6: select a mode, or toggle Hold.
    void clickBtn(int index);
    // Sets a knob's parameter in steps of 0.01, with a detent at 5.
    void setKnob(int knob, double value);
    // Drains the connection's events, then repaints when something changed.
    void pump();
    // Draws one frame into cr, whose user space is the window's pixel space.
    void drawTo(cairo_t* cr);
};

// Handles one event of the editor's connection. Returns whether it asks for
// a repaint whatever the redraw key says. The editor follows its window:
// resized by anyone (the host's X calls included), it takes the new size;
// and a host window it was given that changes size takes the editor's
// window with it.
bool handleEvent(Gui& g, const XEvent& ev);

// What a frame depends on: the nine values, drag, hover, width and load line.
// An unchanged key means an unchanged picture.
std::string redrawKey(const Gui& g);

// The texts the editor composes. Each writes at most len - 1 characters and
// a terminator into buf and returns the length of the complete text, as
// snprintf does.
//   The status strip's mode line: the mode's name, and the Hold note.
int modeLine(const qrv::Setting& s, char* buf, int len);
//   Its decay line: the low, mid and high decay times of the setting; with
//   Hold on, the held form the Decay text uses (qrv::heldDecay).
int decayLine(const qrv::Setting& s, char* buf, int len);
//   What the item under the pointer (or the knob being dragged) does, while
//   the pointer is on an item (`hot`); 0 and an empty text otherwise.
int hoverText(const Gui& g, char* buf, int len);

// Decodes a JPEG into a 2000 x 240 RGB24 surface. A picture that does not
// decode to that size yields a plain dark panel instead, so the editor
// always has something of the expected size to draw. Never null.
cairo_surface_t* decodePanel(const unsigned char* jpeg, size_t size);
// The built-in panel picture, decoded as above.
cairo_surface_t* decodeBuiltinPanel();

// Whether the server knows the window, asked with a round trip. The error a
// missing window raises goes to the error handler in place, which a
// cxw::Guard makes the editor's own.
bool windowExists(Display* dpy, Window win);
// Creates the (unmapped) editor window of w x h pixels in parent (the root
// window of the default screen when parent is 0) and its cairo surface, and
// decodes the panel picture if the Gui has none yet. The window's size
// hints (WM_NORMAL_HINTS) give the smallest size, the size asked for as the
// base and the proportions, for window managers and the hosts' wrappers
// that size their own windows by them.
void openWindow(Gui& g, Display* dpy, Window parent, int w, int h);
// Destroys the surfaces that belong to the window (the back buffer and the
// scaled panel with it), then the window, and stops following the host's
// window. Runs inside a cxw::Guard.
void closeWindow(Gui& g);
// Resizes the window and its surface, makes w x h the hints' base size and
// repaints.
void resizeWindow(Gui& g, int w, int h);
// Draws a frame into the back buffer and puts it on target as one image.
// Nothing but that image reaches the target: text, gradients and the panel
// are all drawn on the client side.
void composeFrame(Gui& g, cairo_surface_t* target);
// Composes a frame on the window's surface and flushes it to the server.
void repaint(Gui& g);

}  // namespace qrvgui
