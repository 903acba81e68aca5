// The panel band, the status strip and the hover label of an editor frame.
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "describe.h"
#include "paint.h"
#include "param_ids.h"

namespace qrvgui {

using paint::Align;

namespace {

constexpr double PI = 3.14159265358979323846;

// Where the Thing names stand: under the two Thing knobs, in the dark window
// the picture leaves for them.
constexpr double THING_NAME_BASELINE = 214.0;

// The strip's top line: the version at the left, the load line at the
// right, both normal 12 on the baseline 20 (strip units).
const char* const VERSION_TEXT = "PLUGIN VERSION 1.2";  // the descriptor's version
constexpr double STRIP_LEFT = 16.0, STRIP_RIGHT = 1184.0, TOP_LINE_BASELINE = 20.0,
                 TOP_LINE_SIZE = 12.0;

// Lamp glow colours: amber for the modes, red for Hold.
constexpr int MODE_LAMP_G = 178, MODE_LAMP_B = 60;
constexpr int HOLD_LAMP_G = 74, HOLD_LAMP_B = 58;

// Whether button (and lamp) i shows as on: the selected mode, or Hold.
bool itemOn(const Frame& f, int i) { return i == HOLD_BUTTON ? f.setting.hold : f.setting.mode == i; }

void drawPanelPicture(Gui& g, cairo_t* cr, double s)
{
    if (!g.panel) return;
    // The picture is scaled once per width and then copied as one image per
    // frame. The margin keeps a width such as 1001 (s = 0.5005, not exact in
    // binary) from growing the cache by a column of nothing.
    if (!g.panelCache || g.panelCacheScale != s) {
        if (g.panelCache) cairo_surface_destroy(g.panelCache);
        const int cw = int(std::ceil(PANEL_W * s - 1e-9));
        const int ch = int(std::ceil(PANEL_H * s - 1e-9));
        g.panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
        cairo_t* c = cairo_create(g.panelCache);
        cairo_scale(c, s, s);
        cairo_set_source_surface(c, g.panel, 0, 0);
        // Edge pixels repeat outwards rather than fading into black.
        cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
        cairo_rectangle(c, 0, 0, PANEL_W, PANEL_H);
        cairo_fill(c);
        cairo_destroy(c);
        g.panelCacheScale = s;
    }
    cairo_set_source_surface(cr, g.panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, PANEL_W * s, PANEL_H * s);
    cairo_fill(cr);
}

void drawLamp(cairo_t* cr, double x, double y, bool on, int green, int blue)
{
    constexpr double LENS_R = 5.0, GLOW_INNER_R = 2.0, GLOW_R = 16.0;
    cairo_new_path(cr);
    cairo_arc(cr, x, y, LENS_R, 0.0, 2.0 * PI);
    if (!on) {
        paint::rgb(cr, 70, 40, 30);
        cairo_fill(cr);
        return;
    }
    paint::rgb(cr, 255, green, blue);
    cairo_fill(cr);
    cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, GLOW_INNER_R, x, y, GLOW_R);
    cairo_pattern_add_color_stop_rgba(glow, 0.0, 1.0, green / 255.0, blue / 255.0, 0.55);
    cairo_pattern_add_color_stop_rgba(glow, 1.0, 1.0, green / 255.0, blue / 255.0, 0.0);
    cairo_set_source(cr, glow);
    cairo_arc(cr, x, y, GLOW_R, 0.0, 2.0 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
}

void drawPressedButton(cairo_t* cr, int i)
{
    const double x = QRVBTN[i][0], y = QRVBTN[i][1], bw = QRVBTN[i][2], bh = QRVBTN[i][3];
    const double left = x - bw / 2.0, top = y - bh / 2.0;
    // Sunk into its bezel: a dark well, the cap lower in it, the lettering
    // the picture uses, and an amber rim.
    paint::roundedRect(cr, left, top, bw, bh, 5.0);
    paint::rgb(cr, 42, 32, 38);
    cairo_fill(cr);
    paint::roundedRect(cr, left + 3.0, top + 5.0, bw - 6.0, bh - 7.0, 4.0);
    paint::rgb(cr, 180, 172, 162);
    cairo_fill(cr);
    paint::rgb(cr, 44, 30, 40);
    paint::font(cr, true, 12.5);
    paint::text(cr, BUTTON_TEXT[i], x, y + 7.0, Align::CENTRE);
    cairo_new_path(cr);
    paint::roundedRect(cr, left + 1.0, top + 1.0, bw - 2.0, bh - 2.0, 5.0);
    paint::rgb(cr, 214, 178, 102);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
}

void drawButtonHover(cairo_t* cr, int i)
{
    const double x = QRVBTN[i][0], y = QRVBTN[i][1], bw = QRVBTN[i][2], bh = QRVBTN[i][3];
    const double left = x - bw / 2.0, top = y - bh / 2.0;
    cairo_new_path(cr);
    paint::roundedRect(cr, left - 4.0, top - 4.0, bw + 8.0, bh + 8.0, 7.0);
    paint::rgb(cr, 208, 154, 16);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
}

// A knob value as the pointer shows it: 0..10, a non-finite one at 0.
double pointerValue(double u) { return std::isfinite(u) ? std::clamp(u, 0.0, 10.0) : 0.0; }

void drawKnob(cairo_t* cr, int i, double u, bool highlighted)
{
    const double x = QRVKNOB[i][0], y = QRVKNOB[i][1], r = QRVKNOB[i][2];
    // 30 degrees per unit, straight up at 5; cairo turns clockwise on screen.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, (30.0 * pointerValue(u) - 150.0) * PI / 180.0);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    paint::rgb(cr, 36, 24, 32);
    cairo_move_to(cr, 0.0, -0.08 * r);
    cairo_line_to(cr, 0.0, -0.66 * r);
    cairo_stroke(cr);
    cairo_restore(cr);
    if (highlighted) {
        cairo_new_path(cr);
        cairo_arc(cr, x, y, 1.1 * r, 0.0, 2.0 * PI);
        paint::rgb(cr, 208, 154, 16);
        cairo_set_line_width(cr, 3.0);
        cairo_stroke(cr);
    }
}

}  // namespace

void drawPanelBand(Gui& g, cairo_t* cr, const Frame& f)
{
    drawPanelPicture(g, cr, f.s);

    cairo_save(cr);
    cairo_scale(cr, f.s, f.s);
    for (int i = 0; i < NUM_BUTTONS; ++i) {
        const bool hold = i == HOLD_BUTTON;
        drawLamp(cr, QRVLED[i][0], QRVLED[i][1], itemOn(f, i), hold ? HOLD_LAMP_G : MODE_LAMP_G,
                 hold ? HOLD_LAMP_B : MODE_LAMP_B);
    }
    // Buttons at rest are left to the picture, which shows them up.
    for (int i = 0; i < NUM_BUTTONS; ++i) {
        if (itemOn(f, i)) drawPressedButton(cr, i);
        if (g.hover == BUTTON_CODE + i) drawButtonHover(cr, i);
    }
    for (int i = 0; i < NUM_KNOBS; ++i)
        drawKnob(cr, i, f.v[KPARAM[i]], g.dragKnob == i || g.hover == i);

    const int m = qrv::lawMode(f.setting.mode);
    paint::rgb(cr, 214, 178, 102);
    paint::font(cr, true, 12.0);
    paint::text(cr, qrv::THING1[m], QRVKNOB[5][0], THING_NAME_BASELINE, Align::CENTRE);
    paint::text(cr, qrv::THING2[m], QRVKNOB[6][0], THING_NAME_BASELINE, Align::CENTRE);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Status strip

int decayLine(const qrv::Setting& s, char* buf, int len)
{
    if (s.hold) {
        // Said as the Decay text says it.
        char held[qrv::HELD_DECAY_BYTES];
        qrv::heldDecay(s, held, sizeof held);
        return std::snprintf(buf, size_t(len), "RT60  %s", held);
    }
    // The engine's own laws, so the times printed are the times heard.
    const qrv::DecayTimes t = qrv::decayTimes(s);
    return std::snprintf(buf, size_t(len), "RT60  low %.2f s   mid %.2f s   high %.2f s%s", t.low,
                         t.mid, t.high, qrv::lawMode(s.mode) == qrv::SPRING ? "  (approx.)" : "");
}

int modeLine(const qrv::Setting& s, char* buf, int len)
{
    return std::snprintf(buf, size_t(len), "%s%s", qrv::MODE_NAME[qrv::lawMode(s.mode)],
                         s.hold ? "  \xC2\xB7  HOLD (input muted, tail frozen)" : "");
}

void drawStatusStrip(Gui& g, cairo_t* cr, const Frame& f)
{
    // Where the decay line starts, and the least room it keeps from the mode
    // line: with Hold on the mode line runs past the usual start.
    constexpr double DECAY_X = 300.0, DECAY_GAP = 24.0;
    constexpr int LINE_BYTES = 320, DESC_BYTES = 120;

    cairo_save(cr);
    cairo_translate(cr, 0.0, PANEL_H * f.s);
    cairo_scale(cr, f.k, f.k);

    paint::rgb(cr, 25, 27, 31);
    cairo_rectangle(cr, 0.0, 0.0, STRIP_W, STRIP_H);
    cairo_fill(cr);
    paint::rgb(cr, 42, 45, 51);
    cairo_rectangle(cr, 0.0, 0.0, STRIP_W, 1.0);
    cairo_fill(cr);

    paint::rgb(cr, 108, 112, 121);
    paint::font(cr, false, TOP_LINE_SIZE);
    paint::text(cr, VERSION_TEXT, STRIP_LEFT, TOP_LINE_BASELINE, Align::LEFT);
    if (g.statusText) {
        const std::string load = g.statusText();
        paint::rgb(cr, 141, 145, 154);
        paint::text(cr, load.c_str(), STRIP_RIGHT, TOP_LINE_BASELINE, Align::RIGHT);
    }

    char line[LINE_BYTES];
    modeLine(f.setting, line, sizeof line);
    paint::rgb(cr, 220, 222, 226);
    paint::font(cr, true, 14.0);
    const double modeEnd = paint::text(cr, line, 16.0, 48.0, Align::LEFT);

    decayLine(f.setting, line, sizeof line);
    paint::rgb(cr, 207, 209, 214);
    paint::font(cr, false, 13.0);
    paint::text(cr, line, std::max(DECAY_X, modeEnd + DECAY_GAP), 48.0, Align::LEFT);

    char thing1[DESC_BYTES], thing2[DESC_BYTES], mix[DESC_BYTES];
    qrv::describe(f.setting, qrv::knobNumber(qrv::PARAM_THING1), thing1, sizeof thing1);
    qrv::describe(f.setting, qrv::knobNumber(qrv::PARAM_THING2), thing2, sizeof thing2);
    qrv::describe(f.setting, qrv::knobNumber(qrv::PARAM_MIX), mix, sizeof mix);
    std::snprintf(line, sizeof line, "THING 1: %s     THING 2: %s", thing1, thing2);
    paint::rgb(cr, 154, 158, 166);
    paint::font(cr, false, 12.5);
    paint::text(cr, line, 16.0, 74.0, Align::LEFT);
    paint::text(cr, mix, 1184.0, 74.0, Align::RIGHT);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Hover label

int hoverText(const Gui& g, char* buf, int len)
{
    if (len <= 0) return 0;
    buf[0] = '\0';
    if (!g.hot) return 0;
    const int item = g.dragKnob >= 0 ? g.dragKnob : g.hover;
    if (item >= 0 && item < NUM_KNOBS)
        return qrv::describe(qrv::settingOf(g.getParam), qrv::knobNumber(KPARAM[item]), buf, len);
    if (item == BUTTON_CODE + HOLD_BUTTON)
        return std::snprintf(buf, size_t(len), "HOLD %s (infinite hold: input muted, tail kept)",
                             g.getParam(qrv::PARAM_HOLD) > 0.5 ? "on" : "off");
    if (item >= BUTTON_CODE && item < BUTTON_CODE + HOLD_BUTTON) {
        const int mode = item - BUTTON_CODE;
        const bool selected = qrv::modeFromParam(g.getParam(qrv::PARAM_MODE)) == mode;
        return std::snprintf(buf, size_t(len), "%s%s", qrv::MODE_NAME[mode],
                             selected ? " (selected)" : " (click to select)");
    }
    return 0;
}

void drawHoverLabel(Gui& g, cairo_t* cr, const Frame& f)
{
    char text[200];
    if (hoverText(g, text, sizeof text) <= 0) return;
    const int item = g.dragKnob >= 0 ? g.dragKnob : g.hover;
    const bool knob = item < NUM_KNOBS;

    // The knob's own position leads, as hosts print it, so the value being
    // turned is read first; the description says what it means.
    char value[16] = "";
    if (knob) std::snprintf(value, sizeof value, "%.2f", pointerValue(f.v[KPARAM[item]]));

    // In window pixels, never smaller than a readable 12 px, and placed just
    // below the panel band, on the strip's top line: never over the item
    // being turned, and between the version and the load line when it fits
    // there.
    constexpr double MIN_TEXT_PX = 12.0, TEXT_STRIP_UNITS = 12.5;
    const double size = std::max(MIN_TEXT_PX, TEXT_STRIP_UNITS * f.k);
    const double pad = 0.6 * size, gap = knob ? 0.6 * size : 0.0, height = 1.5 * size;
    cairo_save(cr);
    paint::font(cr, true, size);
    const double valueW = knob ? paint::inkWidth(cr, value) : 0.0;
    paint::font(cr, false, size);
    const double textW = paint::inkWidth(cr, text);
    const double width = valueW + gap + textW + 2.0 * pad;
    cairo_restore(cr);

    const double itemX = (knob ? QRVKNOB[item][0] : QRVBTN[item - BUTTON_CODE][0]) * f.s;
    // The gap on the top line, measured in strip units.
    constexpr double TOP_LINE_GAP = 12.0;
    cairo_save(cr);
    cairo_scale(cr, f.k, f.k);
    paint::font(cr, false, TOP_LINE_SIZE);
    double freeLeft = (STRIP_LEFT + paint::inkWidth(cr, VERSION_TEXT) + TOP_LINE_GAP) * f.k;
    double freeRight = STRIP_RIGHT * f.k;
    if (g.statusText) freeRight -= (paint::inkWidth(cr, g.statusText().c_str()) + TOP_LINE_GAP) * f.k;
    cairo_restore(cr);
    if (width > freeRight - freeLeft) {
        // Too wide for the gap (a narrow window): it may cover the top line,
        // but stays inside the window.
        constexpr double MARGIN = 4.0;
        freeLeft = MARGIN;
        freeRight = PANEL_W * f.s - MARGIN;
    }
    const double left = std::max(freeLeft, std::min(itemX - width / 2.0, freeRight - width));
    const double top = PANEL_H * f.s + 2.0;

    cairo_save(cr);
    cairo_new_path(cr);
    paint::roundedRect(cr, left, top, width, height, 0.25 * size);
    paint::rgb(cr, 16, 17, 20, 0.94);
    cairo_fill_preserve(cr);
    paint::rgb(cr, 208, 154, 16);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const double baseline = top + 1.07 * size;
    double x = left + pad;
    if (knob) {
        paint::font(cr, true, size);
        paint::rgb(cr, 240, 190, 80);
        x = paint::text(cr, value, x, baseline, Align::LEFT) + gap;
    }
    paint::font(cr, false, size);
    paint::rgb(cr, 232, 234, 238);
    paint::text(cr, text, x, baseline, Align::LEFT);
    cairo_restore(cr);
}

}  // namespace qrvgui
