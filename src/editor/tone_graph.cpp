// The tone graph: the decay energy per frequency of the current setting
// against the same setting with LOW and HI centred, in dB relative to 1 kHz,
// 20 Hz to 20 kHz on a logarithmic axis.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw.h"
#include "paint.h"

namespace qrvgui {

using paint::Align;

namespace {

constexpr double PI = 3.14159265358979323846;

// Plot area in graph units (the band is 1200 x 300, below the strip).
constexpr double PLOT_LEFT = 58.0, PLOT_RIGHT = 1182.0;
constexpr double PLOT_TOP = 36.0, PLOT_BOTTOM = 260.0;
constexpr double LOW_HZ = 20.0, HIGH_HZ = 20000.0;

// The level axis always shows -25 .. +15 dB and keeps 3 dB of room around
// the curves, in 5 dB steps.
constexpr double FLOOR_DB = -25.0, CEIL_DB = 15.0, MARGIN_DB = 3.0;

double freqX(double hz)
{
    return PLOT_LEFT + (PLOT_RIGHT - PLOT_LEFT) * std::log(hz / LOW_HZ) / std::log(HIGH_HZ / LOW_HZ);
}

struct LevelAxis {
    double lo, hi, stepDb;
    double y(double db) const
    {
        return PLOT_BOTTOM - (db - lo) * (PLOT_BOTTOM - PLOT_TOP) / (hi - lo);
    }
};

LevelAxis levelAxis(const Gui& g)
{
    double mn = INFINITY, mx = -INFINITY;
    for (const std::vector<double>* c : {&g.curveNow, &g.curveRef})
        for (double d : *c)
            if (std::isfinite(d)) {
                mn = std::min(mn, d);
                mx = std::max(mx, d);
            }
    LevelAxis a{FLOOR_DB, CEIL_DB, 5.0};
    // An empty current curve, or curves without a finite value, keep the
    // default range.
    if (!g.curveNow.empty() && mn <= mx) {
        a.lo = std::min(FLOOR_DB, 5.0 * std::floor((mn - MARGIN_DB) / 5.0));
        a.hi = std::max(CEIL_DB, 5.0 * std::ceil((mx + MARGIN_DB) / 5.0));
        // Tone curves stay within a few hundred dB; the bounds only keep a
        // stray value from asking for thousands of grid lines.
        a.lo = std::max(a.lo, -1000.0);
        a.hi = std::min(a.hi, 1000.0);
    }
    a.stepDb = a.hi - a.lo > 60.0 ? 10.0 : 5.0;
    return a;
}

// Key of the six parameters that shape the curves (Mode, Decay, Low, Hi,
// Thing 1, Thing 2) at four significant digits: Mix, Output and Hold are
// not in it, so moving them never recomputes the curves.
std::string curveKeyOf(const Frame& f)
{
    char buf[400];
    int len = 0;
    for (int id : {qrv::PARAM_MODE, qrv::PARAM_DECAY, qrv::PARAM_LOW, qrv::PARAM_HI,
                   qrv::PARAM_THING1, qrv::PARAM_THING2}) {
        const int n = std::snprintf(buf + len, sizeof buf - size_t(len), "%.4g|", f.v[id]);
        len = std::min(len + std::max(n, 0), int(sizeof buf) - 1);
    }
    return std::string(buf, size_t(len));
}

void vline(cairo_t* cr, double x)
{
    cairo_move_to(cr, x, PLOT_TOP);
    cairo_line_to(cr, x, PLOT_BOTTOM);
    cairo_stroke(cr);
}

// A curve of 160 points, value j at 20 * 1000^(j / 159) Hz, clipped to the
// plot. A value that is not a number lies on the floor.
void curvePath(cairo_t* cr, const std::vector<double>& c, const LevelAxis& a)
{
    cairo_new_path(cr);
    const size_t n = c.size();
    for (size_t j = 0; j < n; ++j) {
        const double y =
            std::isnan(c[j]) ? PLOT_BOTTOM : std::clamp(a.y(c[j]), PLOT_TOP, PLOT_BOTTOM);
        const double x =
            n > 1 ? PLOT_LEFT + (PLOT_RIGHT - PLOT_LEFT) * double(j) / double(n - 1) : PLOT_LEFT;
        if (j == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
}

}  // namespace

void drawToneGraph(Gui& g, cairo_t* cr, const Frame& f)
{
    std::string key = curveKeyOf(f);
    if (g.fetchCurves && key != g.curveKey) {
        g.fetchCurves(g.curveNow, g.curveRef);
        g.curveKey = std::move(key);
    }

    cairo_save(cr);
    cairo_translate(cr, 0.0, PANEL_H * f.s + STRIP_H * f.k);
    cairo_scale(cr, f.k, f.k);
    paint::rgb(cr, 20, 22, 26);
    cairo_rectangle(cr, 0.0, 0.0, STRIP_W, GRAPH_H);
    cairo_fill(cr);

    paint::rgb(cr, 200, 204, 212);
    paint::font(cr, true, 13.0);
    paint::text(cr, "REVERB TONE  (energy of the decay per frequency x LOW/HI, relative to 1 kHz)",
                PLOT_LEFT, 22.0, Align::LEFT);

    const LevelAxis axis = levelAxis(g);
    cairo_set_line_width(cr, 1.0);

    // Minor grid: every 1, 2 .. 9 of each decade within 20 Hz .. 20 kHz.
    paint::rgb(cr, 35, 38, 43);
    for (double decade : {10.0, 100.0, 1000.0, 10000.0})
        for (int j = 1; j <= 9; ++j) {
            const double hz = j * decade;
            if (hz < LOW_HZ) continue;
            if (hz > HIGH_HZ) break;
            vline(cr, freqX(hz));
        }

    // Level grid and labels, the 0 dB line lighter.
    paint::font(cr, false, 12.0);
    for (double db = axis.lo; db <= axis.hi + 1e-9; db += axis.stepDb) {
        const double y = axis.y(db);
        if (db == 0.0)
            paint::rgb(cr, 90, 94, 102);
        else
            paint::rgb(cr, 42, 45, 51);
        cairo_move_to(cr, PLOT_LEFT, y);
        cairo_line_to(cr, PLOT_RIGHT, y);
        cairo_stroke(cr);
        char label[16];
        if (db == 0.0)
            std::snprintf(label, sizeof label, "0");
        else
            std::snprintf(label, sizeof label, "%+.0f", db);
        paint::rgb(cr, 154, 158, 166);
        paint::text(cr, label, 50.0, y + 4.0, Align::RIGHT);
    }

    // Labelled frequencies.
    static const struct {
        double hz;
        const char* label;
    } TICKS[] = {{20, "20"},   {50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},
                 {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}};
    for (const auto& t : TICKS) {
        paint::rgb(cr, 58, 62, 70);
        vline(cr, freqX(t.hz));
        paint::rgb(cr, 154, 158, 166);
        paint::text(cr, t.label, freqX(t.hz), 277.0, Align::CENTRE);
    }

    // The lowest notes of a bass guitar: E1 (four strings) and B0 (five).
    static const struct {
        double hz;
        const char* label;
    } MARKERS[] = {{41.2, "E"}, {30.9, "B"}};
    paint::font(cr, true, 12.0);
    for (const auto& mk : MARKERS) {
        paint::rgb(cr, 141, 145, 154, 0.8);
        const double dash[] = {2.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0.0);
        vline(cr, freqX(mk.hz));
        cairo_set_dash(cr, nullptr, 0, 0.0);
        paint::text(cr, mk.label, freqX(mk.hz) + 4.0, 50.0, Align::LEFT);
    }

    paint::rgb(cr, 154, 158, 166);
    paint::font(cr, false, 12.0);
    paint::text(cr, "Hz", 620.0, 294.0, Align::CENTRE);
    cairo_save(cr);
    cairo_translate(cr, 18.0, 148.0);
    cairo_rotate(cr, -PI / 2.0);
    paint::text(cr, "dB", 0.0, 4.0, Align::CENTRE);
    cairo_restore(cr);

    const double refDash[] = {8.0, 6.0};
    if (!g.curveRef.empty()) {
        paint::rgb(cr, 141, 145, 154);
        cairo_set_line_width(cr, 2.0);
        cairo_set_dash(cr, refDash, 2, 0.0);
        curvePath(cr, g.curveRef, axis);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    if (!g.curveNow.empty()) {
        paint::rgb(cr, 77, 163, 255);
        cairo_set_line_width(cr, 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        curvePath(cr, g.curveNow, axis);
        cairo_stroke(cr);
    }

    // Legend, top right of the plot, drawn with or without curves.
    const char* const NOW_TEXT = "current setting";
    const char* const REF_TEXT = "LOW and HI at 12 o'clock";
    paint::font(cr, false, 12.0);
    cairo_text_extents_t e;
    cairo_text_extents(cr, REF_TEXT, &e);
    const double a = e.x_advance;
    cairo_text_extents(cr, NOW_TEXT, &e);
    const double b = e.x_advance;
    const double xr = PLOT_RIGHT - a;
    const double x0 = xr - 44.0 - b - 40.0;
    paint::rgb(cr, 77, 163, 255);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, x0, 18.0);
    cairo_line_to(cr, x0 + 30.0, 18.0);
    cairo_stroke(cr);
    paint::rgb(cr, 200, 204, 212);
    paint::text(cr, NOW_TEXT, x0 + 38.0, 22.0, Align::LEFT);
    paint::rgb(cr, 141, 145, 154);
    cairo_set_line_width(cr, 2.0);
    cairo_set_dash(cr, refDash, 2, 0.0);
    cairo_move_to(cr, xr - 38.0, 18.0);
    cairo_line_to(cr, xr - 8.0, 18.0);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    paint::rgb(cr, 200, 204, 212);
    paint::text(cr, REF_TEXT, xr, 22.0, Align::LEFT);
    cairo_restore(cr);
}

}  // namespace qrvgui
