// Where the panel's items stand, in the picture's own units. The editor's
// hit tests and overlays and the picture generator (tools/panelgen) both
// read these tables, so the art and what the editor draws over it cannot
// drift apart. Plain data: no X11 or cairo.
#pragma once

#include "param_ids.h"

namespace qrvgui {

// The panel picture's size; window pixels are panel units times w / PANEL_W.
constexpr double PANEL_W = 2000.0;
constexpr double PANEL_H = 240.0;

constexpr int NUM_KNOBS = qrv::NUM_KNOB_PARAMS;  // Decay, Mix, Output, Low, Hi, Thing 1, Thing 2
constexpr int NUM_BUTTONS = qrv::NUM_MODES + 1;  // the modes, then HOLD

// Knobs: centre x, centre y, cap radius.
inline constexpr double QRVKNOB[NUM_KNOBS][3] = {
    {640, 128, 32},   // DECAY
    {760, 128, 32},   // MIX
    {880, 128, 32},   // OUTPUT
    {1050, 128, 32},  // LOW
    {1170, 128, 32},  // HI
    {1340, 128, 32},  // THING 1
    {1460, 128, 32},  // THING 2
};

// Buttons: centre x, centre y, width, height.
inline constexpr double QRVBTN[NUM_BUTTONS][4] = {
    {254, 102, 92, 34},   // HALL
    {370, 102, 92, 34},   // PLATE
    {486, 102, 92, 34},   // SPRING
    {254, 178, 92, 34},   // ROOM
    {370, 178, 92, 34},   // MOD
    {486, 178, 92, 34},   // SPARKLE
    {1640, 150, 92, 34},  // HOLD
};

// The buttons' lettering, on the picture's raised caps and the editor's
// pressed ones alike.
inline constexpr const char* BUTTON_TEXT[NUM_BUTTONS] = {"HALL", "PLATE",   "SPRING", "ROOM",
                                                         "MOD",  "SPARKLE", "HOLD"};

// Lamps: centre x, centre y. Lamp i belongs to button i.
inline constexpr double QRVLED[NUM_BUTTONS][2] = {
    {218, 74}, {334, 74}, {450, 74}, {218, 150}, {334, 150}, {450, 150}, {1640, 100},
};

}  // namespace qrvgui
