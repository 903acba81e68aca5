// The parts of one editor frame, drawn in this order by Gui::drawTo: the
// panel band, the status strip, the tone graph and, while the pointer is on
// an item, the hover label.
#pragma once

#include <cairo.h>

#include "gui.h"
#include "param_ids.h"
#include "setting.h"

namespace qrvgui {

// Strip and graph units: the status strip and the tone graph are laid out
// 1200 units wide, whatever the window width.
constexpr double STRIP_W = 1200.0;
constexpr double STRIP_H = 96.0;
constexpr double GRAPH_H = 300.0;

// What every part of a frame reads: the nine parameter values, read once at
// the start of the frame, the setting they make, and the two scales.
struct Frame {
    double v[qrv::NUM_PARAMS];
    qrv::Setting setting;
    // Scales to window pixels, for the width the editor is drawn at
    // (fitOf(w, h).width), from whose top-left corner the drawing starts.
    double s;  // panel units: width / 2000
    double k;  // strip and graph units: width / 1200
};

// Lit lamps, pressed buttons, hover outlines, knob pointers and highlights
// and the Thing names, over the scaled picture.
void drawPanelBand(Gui& g, cairo_t* cr, const Frame& f);
// Version, load line, mode line, decay times, Thing and Mix descriptions.
void drawStatusStrip(Gui& g, cairo_t* cr, const Frame& f);
// Decay energy per frequency against the setting with LOW and HI centred.
// Recomputes the curves when the parameters that shape them changed.
void drawToneGraph(Gui& g, cairo_t* cr, const Frame& f);
// The hover text of the item under the pointer (or being dragged), in a
// label just below the panel band.
void drawHoverLabel(Gui& g, cairo_t* cr, const Frame& f);

}  // namespace qrvgui
