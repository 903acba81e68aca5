// qrv-panelgen: draws the editor's panel picture and writes it as a baseline JPEG.
//
// The picture is the resting face of the panel: buttons up, lamps dark, knob caps
// without pointers. The editor paints lit lamps, pressed buttons, pointers, hover
// outlines and the Thing names over it at the same coordinates, so every item here
// must stand exactly where the editor's layout tables put it, and the colours of
// the resting items must match what the editor paints when it redraws them
// (a dark lamp is a flat rgb(70, 40, 30) disc of radius 5).
//
// Usage: qrv-panelgen OUTPUT.jpg [--png FILE.png] [--quality 1..90]
// The output is deterministic: the brushed texture comes from a fixed-seed generator.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "lcg.h"
#include "paint.h"
#include "panel_layout.h"

namespace panelgen {

constexpr int WIDTH_PX = int(qrvgui::PANEL_W);
constexpr int HEIGHT_PX = int(qrvgui::PANEL_H);
constexpr double PI = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Layout, in panel pixels. The positions of knobs, buttons and lamps come from
// the editor's own tables (panel_layout.h), which its hit tests and overlays
// read too.

using qrvgui::NUM_BUTTONS;
using qrvgui::NUM_KNOBS;

struct KnobSpot {
    double x, y, capRadius;
    const char* legend;
};
const char* const KNOB_LEGEND[NUM_KNOBS] = {"DECAY", "MIX",     "OUTPUT", "LOW",
                                            "HI",    "THING 1", "THING 2"};
KnobSpot knobSpot(int i)
{
    return {qrvgui::QRVKNOB[i][0], qrvgui::QRVKNOB[i][1], qrvgui::QRVKNOB[i][2], KNOB_LEGEND[i]};
}

struct ButtonSpot {
    double x, y, width, height;  // centre and size
    const char* text;
};
ButtonSpot buttonSpot(int i)
{
    const double* b = qrvgui::QRVBTN[i];
    return {b[0], b[1], b[2], b[3], qrvgui::BUTTON_TEXT[i]};
}

struct LampSpot {
    double x, y;
};
LampSpot lampSpot(int i) { return {qrvgui::QRVLED[i][0], qrvgui::QRVLED[i][1]}; }

struct Section {
    double left, right;  // the vertical rules that bound it
    const char* heading;
};
const Section SECTIONS[5] = {
    {190, 555, "MODE"},     {555, 965, "REVERB"}, {965, 1255, "TONE"},
    {1255, 1545, "THINGS"}, {1545, 1735, "HOLD"},
};

// The Thing names change with the mode, so the editor prints them (bold 12, centred
// on the two Thing knobs, baseline 214) into this dark window. The longest names
// are about 125 pixels wide, wider than a knob's share, hence one shared window.
// The window is centred on the names' x-height band (baseline 214).
constexpr double THING_WINDOW_LEFT = 1268, THING_WINDOW_TOP = 201;
constexpr double THING_WINDOW_WIDTH = 264, THING_WINDOW_HEIGHT = 20;

// Vertical rhythm of the panel.
constexpr double HEADING_BASELINE = 32;
constexpr double HEADING_RULE_Y = 43.5;
constexpr double LEGEND_BASELINE = 196;

// Knob furniture radii, around a cap of radius 32. The editor's hover ring sits at
// 1.1 times the cap radius (35.2), on the knurled skirt.
constexpr double SKIRT_RADIUS = 39;
constexpr double TICK_INNER_RADIUS = 42.5;
constexpr double TICK_MAJOR_OUTER_RADIUS = 48.5;
constexpr double TICK_MINOR_OUTER_RADIUS = 46;
constexpr double NUMERAL_RADIUS = 55;

// ---------------------------------------------------------------------------
// Palette (8-bit components).

struct Rgb {
    int r, g, b;
};
const Rgb PLATE_TOP = {54, 55, 60};
const Rgb PLATE_BOTTOM = {37, 38, 42};
const Rgb INK = {228, 225, 216};      // legends, numerals, ticks
const Rgb AMBER = {214, 178, 102};    // headings; the editor uses it for the Thing names
const Rgb BUTTON_INK = {44, 30, 40};  // the editor prints pressed buttons in this colour
const Rgb LAMP_DARK = {70, 40, 30};   // the editor redraws dark lamps in this colour
const char* FONT = "DejaVu Sans";

void setRgb(cairo_t* cr, Rgb c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void addStop(cairo_pattern_t* p, double offset, Rgb c, double alpha = 1.0)
{
    cairo_pattern_add_color_stop_rgba(p, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// The editor's own rounded rectangle, so overlays line up with the art.
using qrvgui::paint::roundedRect;

// Deterministic noise for the brushed finish (the project's generator, fixed seed).
struct Lcg {
    uint32_t state = 0x5eed1234u;
};
double nextUnit(Lcg& g) { return qrv::drawSigned(g.state); }  // uniform in [-1, 1)

// ---------------------------------------------------------------------------
// Lettering. The toy text API has no letter spacing, so tracked text is set one
// character at a time.

enum class Align { left, centre, right };

struct Type {
    double sizePx;
    bool bold;
    double trackingPx;  // extra space after each character but the last
};

void selectType(cairo_t* cr, const Type& t)
{
    cairo_select_font_face(cr, FONT, CAIRO_FONT_SLANT_NORMAL,
                           t.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, t.sizePx);
}

std::vector<std::string> utf8Chars(const char* s)
{
    std::vector<std::string> out;
    for (size_t i = 0; s[i];) {
        size_t n = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        out.emplace_back(s + i, strnlen(s + i, n));
        i += out.back().size();
    }
    return out;
}

// Ink width of a tracked string: from the first glyph's left edge to the last
// glyph's right edge, so centring is optical rather than by advance.
double inkWidth(cairo_t* cr, const char* s, const Type& t, double* firstBearing)
{
    std::vector<std::string> chars = utf8Chars(s);
    double pen = 0, left = 0, right = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, chars[i].c_str(), &e);
        if (i == 0) left = e.x_bearing;
        right = pen + e.x_bearing + e.width;
        pen += e.x_advance + t.trackingPx;
    }
    *firstBearing = left;
    return right - left;
}

void textPath(cairo_t* cr, const char* s, const Type& t, double x, double baseline, Align a)
{
    selectType(cr, t);
    double bearing = 0;
    double w = inkWidth(cr, s, t, &bearing);
    double left = a == Align::left ? x : a == Align::centre ? x - w / 2 : x - w;
    double pen = left - bearing;
    for (const std::string& ch : utf8Chars(s)) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, ch.c_str(), &e);
        cairo_move_to(cr, pen, baseline);
        cairo_text_path(cr, ch.c_str());
        pen += e.x_advance + t.trackingPx;
    }
}

// Paint-filled engraving: a groove whose upper lip is in shadow and whose lower
// lip catches the light from above, filled with paint.
void engrave(cairo_t* cr, const char* s, const Type& t, double x, double baseline, Align a, Rgb paint)
{
    cairo_save(cr);
    textPath(cr, s, t, x, baseline - 0.9, a);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.75);
    cairo_fill(cr);
    textPath(cr, s, t, x, baseline + 0.8, a);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_fill(cr);
    textPath(cr, s, t, x, baseline, a);
    setRgb(cr, paint);
    cairo_fill(cr);
    cairo_restore(cr);
}

// An engraved hairline: dark cut with a lit lower or right edge.
void engravedLine(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    bool vertical = x0 == x1;
    cairo_save(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.62);
    cairo_stroke(cr);
    double dx = vertical ? 1.0 : 0.0, dy = vertical ? 0.0 : 1.0;
    cairo_move_to(cr, x0 + dx, y0 + dy);
    cairo_line_to(cr, x1 + dx, y1 + dy);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.09);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Faceplate.

void drawPlate(cairo_surface_t* surface)
{
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, HEIGHT_PX);
    addStop(g, 0, PLATE_TOP);
    addStop(g, 1, PLATE_BOTTOM);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_destroy(cr);

    // Brushed anodising: long horizontal streaks. Each row carries a slowly
    // wandering offset (a one-pole smoothed random walk along x), plus a faint
    // per-row tint, kept small so the JPEG stays compact.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    Lcg rng;
    for (int y = 0; y < HEIGHT_PX; ++y) {
        double rowTint = 1.6 * nextUnit(rng);
        double streak = 0;
        for (int x = -64; x < WIDTH_PX; ++x) {
            streak += 0.06 * (nextUnit(rng) * 5.0 - streak);
            if (x < 0) continue;  // let the smoother settle before the left edge
            double d = rowTint + streak;
            unsigned char* p = data + y * stride + 4 * x;
            for (int c = 0; c < 3; ++c) {
                double v = p[c] + d;
                p[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
            }
        }
    }
    cairo_surface_mark_dirty(surface);
}

void drawEdges(cairo_t* cr)
{
    cairo_save(cr);
    // A lit top edge and a shaded bottom edge make the band read as a plate.
    cairo_rectangle(cr, 0, 0, WIDTH_PX, 1.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
    cairo_fill(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, HEIGHT_PX - 6, 0, HEIGHT_PX);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.55);
    cairo_rectangle(cr, 0, HEIGHT_PX - 6, WIDTH_PX, 6);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_restore(cr);
}

void drawScrew(cairo_t* cr, double x, double y, double slotAngle)
{
    cairo_save(cr);
    // Countersink shadow, head, and a cross-slot turned to a fixed angle.
    cairo_arc(cr, x, y + 0.8, 8.2, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(x - 6, y - 6, x + 6, y + 6);
    addStop(g, 0, {190, 190, 192});
    addStop(g, 1, {78, 78, 82});
    cairo_arc(cr, x, y, 7, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, slotAngle);
    cairo_set_line_width(cr, 1.8);
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.09, 0.9);
    cairo_move_to(cr, -5, 0);
    cairo_line_to(cr, 5, 0);
    cairo_move_to(cr, 0, -5);
    cairo_line_to(cr, 0, 5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawSections(cairo_t* cr)
{
    const Type heading = {17, true, 4.0};
    for (const Section& s : SECTIONS) {
        double centre = (s.left + s.right) / 2;
        engrave(cr, s.heading, heading, centre, HEADING_BASELINE, Align::centre, AMBER);
        engravedLine(cr, s.left + 16, HEADING_RULE_Y, s.right - 16, HEADING_RULE_Y);
    }
    // Rules between sections and around the two label areas.
    double rules[] = {190, 555, 965, 1255, 1545, 1735};
    for (double x : rules) engravedLine(cr, x + 0.5, 14, x + 0.5, 226);
}

// ---------------------------------------------------------------------------
// Lamps: a bezel ring around a dark lens of radius 5 in the editor's dark-lamp
// colour, so the editor's redraw of a dark lamp is invisible.

void drawLamp(cairo_t* cr, const LampSpot& l)
{
    cairo_save(cr);
    cairo_arc(cr, l.x, l.y + 1, 9.5, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_pattern_t* bezel = cairo_pattern_create_linear(l.x, l.y - 9, l.x, l.y + 9);
    addStop(bezel, 0, {214, 212, 206});
    addStop(bezel, 0.5, {128, 127, 124});
    addStop(bezel, 1, {60, 60, 62});
    cairo_arc(cr, l.x, l.y, 8.5, 0, 2 * PI);
    cairo_set_source(cr, bezel);
    cairo_fill(cr);
    cairo_pattern_destroy(bezel);
    cairo_arc(cr, l.x, l.y, 6.4, 0, 2 * PI);
    setRgb(cr, {22, 14, 12});
    cairo_fill(cr);
    cairo_arc(cr, l.x, l.y, 5, 0, 2 * PI);
    setRgb(cr, LAMP_DARK);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Buttons, drawn up. The editor draws a pressed button over the rectangle
// (left, top, width, height) with its face lowered to top + 5; the raised face
// here sits higher, with the cap's side visible below it.

void drawButton(cairo_t* cr, const ButtonSpot& b)
{
    double left = b.x - b.width / 2, top = b.y - b.height / 2;
    cairo_save(cr);
    // The hole in the plate, its lower lip lit.
    roundedRect(cr, left - 2.5, top - 2.5, b.width + 5, b.height + 5, 6.5);
    cairo_pattern_t* hole = cairo_pattern_create_linear(0, top - 2.5, 0, top + b.height + 2.5);
    addStop(hole, 0, {6, 6, 7});
    addStop(hole, 0.85, {14, 14, 16});
    addStop(hole, 1, {92, 93, 98});
    cairo_set_source(cr, hole);
    cairo_fill(cr);
    cairo_pattern_destroy(hole);

    // Cap body: its side shows as a darker band under the face.
    roundedRect(cr, left, top, b.width, b.height, 5);
    cairo_pattern_t* side = cairo_pattern_create_linear(0, top, 0, top + b.height);
    addStop(side, 0, {150, 144, 136});
    addStop(side, 1, {84, 79, 74});
    cairo_set_source(cr, side);
    cairo_fill(cr);

    // Cap face.
    double fx = left + 2, fy = top + 1, fw = b.width - 4, fh = b.height - 7;
    roundedRect(cr, fx, fy, fw, fh, 4);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, fy, 0, fy + fh);
    addStop(face, 0, {222, 216, 205});
    addStop(face, 1, {190, 183, 172});
    cairo_set_source(cr, face);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_stroke(cr);
    cairo_pattern_destroy(side);

    // Same lettering as the editor's pressed button (bold 12.5), raised with the face.
    Type t = {12.5, true, 0.6};
    textPath(cr, b.text, t, b.x, b.y + 3, Align::centre);
    setRgb(cr, BUTTON_INK);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Knobs: scale ring, shadow, knurled skirt, and a plain cap. The editor draws the
// pointer (dark, from 0.08 to 0.66 of the cap radius), so the cap stays light.

double scaleAngle(double value)  // 0..10 to radians clockwise from straight up
{
    return (30 * value - 150) * PI / 180;
}

void drawScale(cairo_t* cr, const KnobSpot& k)
{
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i <= 20; ++i) {
        double a = scaleAngle(i * 0.5);
        bool major = i % 2 == 0;
        double ro = major ? TICK_MAJOR_OUTER_RADIUS : TICK_MINOR_OUTER_RADIUS;
        double sx = std::sin(a), sy = -std::cos(a);
        cairo_move_to(cr, k.x + sx * TICK_INNER_RADIUS, k.y + sy * TICK_INNER_RADIUS);
        cairo_line_to(cr, k.x + sx * ro, k.y + sy * ro);
        cairo_set_line_width(cr, major ? 2.0 : 1.2);
        setRgb(cr, INK, major ? 0.95 : 0.6);
        cairo_stroke(cr);
    }
    const Type numeral = {10, true, 0};
    selectType(cr, numeral);
    // Only 0, 5 and 10: numerals at the sides would meet those of the next knob.
    for (int v = 0; v <= 10; v += 5) {
        double a = scaleAngle(v);
        char buf[4];
        std::snprintf(buf, sizeof buf, "%d", v);
        cairo_text_extents_t e;
        cairo_text_extents(cr, buf, &e);
        double cx = k.x + std::sin(a) * NUMERAL_RADIUS;
        double cy = k.y - std::cos(a) * NUMERAL_RADIUS;
        // Centre the ink box on the point.
        cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
        cairo_text_path(cr, buf);
        setRgb(cr, INK, 0.8);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void drawKnob(cairo_t* cr, const KnobSpot& k)
{
    const double r = k.capRadius;
    cairo_save(cr);
    drawScale(cr, k);

    // Soft shadow cast downwards onto the plate.
    cairo_pattern_t* shadow =
        cairo_pattern_create_radial(k.x, k.y + 4, SKIRT_RADIUS - 3, k.x, k.y + 4, SKIRT_RADIUS + 6);
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.7);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
    cairo_arc(cr, k.x, k.y + 4, SKIRT_RADIUS + 6, 0, 2 * PI);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);

    // Skirt: dark, lit from above, with knurled ridges round its edge.
    cairo_pattern_t* skirt =
        cairo_pattern_create_linear(k.x, k.y - SKIRT_RADIUS, k.x, k.y + SKIRT_RADIUS);
    addStop(skirt, 0, {78, 78, 83});
    addStop(skirt, 1, {20, 20, 23});
    cairo_arc(cr, k.x, k.y, SKIRT_RADIUS, 0, 2 * PI);
    cairo_set_source(cr, skirt);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);
    const int ridges = 64;
    cairo_set_line_width(cr, 1.6);
    for (int i = 0; i < ridges; ++i) {
        double a = 2 * PI * i / ridges;
        double sx = std::sin(a), sy = -std::cos(a);
        // Ridges facing the light are brighter than those facing away.
        double lit = 0.5 + 0.5 * (-sy);
        cairo_move_to(cr, k.x + sx * (r + 1.2), k.y + sy * (r + 1.2));
        cairo_line_to(cr, k.x + sx * (SKIRT_RADIUS - 0.8), k.y + sy * (SKIRT_RADIUS - 0.8));
        cairo_set_source_rgba(cr, 1, 1, 1, 0.05 + 0.17 * lit);
        cairo_stroke(cr);
    }
    cairo_arc(cr, k.x, k.y, SKIRT_RADIUS - 0.5, 0, 2 * PI);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_stroke(cr);

    // Cap: satin metal, brighter towards the upper left, with a dark edge.
    cairo_arc(cr, k.x, k.y + 1.5, r + 0.5, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_pattern_t* cap = cairo_pattern_create_linear(k.x - r, k.y - r, k.x + r, k.y + r);
    addStop(cap, 0, {230, 226, 218});
    addStop(cap, 1, {138, 134, 127});
    cairo_arc(cr, k.x, k.y, r, 0, 2 * PI);
    cairo_set_source(cr, cap);
    cairo_fill(cr);
    cairo_pattern_destroy(cap);
    cairo_pattern_t* sheen =
        cairo_pattern_create_radial(k.x - 9, k.y - 11, 0, k.x - 9, k.y - 11, r + 4);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
    cairo_arc(cr, k.x, k.y, r, 0, 2 * PI);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    // A turned chamfer: light on the top rim, dark on the bottom rim.
    cairo_pattern_t* rim = cairo_pattern_create_linear(k.x, k.y - r, k.x, k.y + r);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0, 0, 0, 0.45);
    cairo_arc(cr, k.x, k.y, r - 1.6, 0, 2 * PI);
    cairo_set_line_width(cr, 2.2);
    cairo_set_source(cr, rim);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    cairo_restore(cr);

    const Type legend = {16, true, 1.2};
    engrave(cr, k.legend, legend, k.x, LEGEND_BASELINE, Align::centre, INK);
}

void drawThingWindow(cairo_t* cr)
{
    cairo_save(cr);
    double x = THING_WINDOW_LEFT, y = THING_WINDOW_TOP;
    double w = THING_WINDOW_WIDTH, h = THING_WINDOW_HEIGHT;
    roundedRect(cr, x - 1, y - 1, w + 2, h + 2.5, 5);
    cairo_pattern_t* lip = cairo_pattern_create_linear(0, y - 1, 0, y + h + 1.5);
    cairo_pattern_add_color_stop_rgba(lip, 0, 0, 0, 0, 0.8);
    cairo_pattern_add_color_stop_rgba(lip, 1, 1, 1, 1, 0.22);
    cairo_set_source(cr, lip);
    cairo_fill(cr);
    cairo_pattern_destroy(lip);
    roundedRect(cr, x, y, w, h, 4);
    setRgb(cr, {17, 15, 16});
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// The two label areas: the product name on the left, the maker on the right.

void drawProductLabel(cairo_t* cr)
{
    const double centre = 102;
    engrave(cr, "Quorvel", {37, true, 0.4}, centre, 116, Align::centre, INK);
    engrave(cr, "Reverb", {23, false, 5.5}, centre, 150, Align::centre, AMBER);
    engravedLine(cr, 40, 128.5, 164, 128.5);
}

void drawMakerLabel(cairo_t* cr)
{
    // Emblem: a source and three widening wavefronts, the echo of a sound.
    const double ex = 1782, ey = 121;
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, ex, ey, 4.2, 0, 2 * PI);
    setRgb(cr, AMBER);
    cairo_fill(cr);
    for (int i = 0; i < 3; ++i) {
        double radius = 10 + 7.5 * i;
        cairo_arc(cr, ex, ey, radius, -PI / 3.2, PI / 3.2);
        cairo_set_line_width(cr, 2.6);
        setRgb(cr, AMBER, 1.0 - 0.25 * i);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    engrave(cr, "corvexa", {36, true, 0.5}, 1818, 132, Align::left, INK);
}

void drawPanel(cairo_surface_t* surface)
{
    drawPlate(surface);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    drawEdges(cr);
    drawScrew(cr, 20, 21, 0.35);
    drawScrew(cr, 20, 219, 1.05);
    drawScrew(cr, 1980, 21, 0.8);
    drawScrew(cr, 1980, 219, 0.15);
    drawSections(cr);
    drawProductLabel(cr);
    drawMakerLabel(cr);
    for (int i = 0; i < NUM_BUTTONS; ++i) drawButton(cr, buttonSpot(i));
    for (int i = 0; i < NUM_BUTTONS; ++i) drawLamp(cr, lampSpot(i));
    for (int i = 0; i < NUM_KNOBS; ++i) drawKnob(cr, knobSpot(i));
    drawThingWindow(cr);
    engrave(cr, "INFINITE", {12, true, 3}, 1640, LEGEND_BASELINE + 14, Align::centre, INK);
    cairo_destroy(cr);
}

// ---------------------------------------------------------------------------

bool writeJpeg(cairo_surface_t* surface, const char* path, int quality)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> rgb(static_cast<size_t>(WIDTH_PX) * HEIGHT_PX * 3);
    for (int y = 0; y < HEIGHT_PX; ++y) {
        for (int x = 0; x < WIDTH_PX; ++x) {
            // RGB24 is a native-endian 32-bit word 0x00RRGGBB.
            uint32_t px;
            std::memcpy(&px, data + y * stride + 4 * x, 4);
            unsigned char* out = &rgb[(static_cast<size_t>(y) * WIDTH_PX + x) * 3];
            out[0] = (px >> 16) & 0xFF;
            out[1] = (px >> 8) & 0xFF;
            out[2] = px & 0xFF;
        }
    }
    return stbi_write_jpg(path, WIDTH_PX, HEIGHT_PX, 3, rgb.data(), quality) != 0;
}

int usage()
{
    std::fprintf(stderr, "usage: qrv-panelgen OUTPUT.jpg [--png FILE.png] [--quality 1..90]\n");
    return 2;
}

}  // namespace panelgen

int main(int argc, char** argv)
{
    using namespace panelgen;
    const char* jpgPath = nullptr;
    const char* pngPath = nullptr;
    // Up to 90 the writer subsamples chroma 2 x 2, which keeps the file small;
    // the picture has little fine colour detail to lose.
    int quality = 90;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--png") && i + 1 < argc)
            pngPath = argv[++i];
        else if (!std::strcmp(argv[i], "--quality") && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else if (argv[i][0] == '-' || jpgPath)
            return usage();
        else
            jpgPath = argv[i];
    }
    if (!jpgPath || quality < 1 || quality > 90) return usage();

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH_PX, HEIGHT_PX);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "qrv-panelgen: cannot create a %d x %d surface\n", WIDTH_PX, HEIGHT_PX);
        return 1;
    }
    drawPanel(surface);
    int status = 0;
    if (!writeJpeg(surface, jpgPath, quality)) {
        std::fprintf(stderr, "qrv-panelgen: cannot write %s\n", jpgPath);
        status = 1;
    }
    if (pngPath && cairo_surface_write_to_png(surface, pngPath) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "qrv-panelgen: cannot write %s\n", pngPath);
        status = 1;
    }
    cairo_surface_destroy(surface);
    // Hand back cairo's and fontconfig's caches so leak checkers see a clean exit.
    cairo_debug_reset_static_data();
    FcFini();
    return status;
}
