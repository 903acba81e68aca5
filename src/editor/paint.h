// Small cairo helpers shared by the editor's drawing: colours given as 8-bit
// components, the toy "Sans" font, text placed by its ink extents, and the
// rounded rectangle of the buttons.
#pragma once

#include <cairo.h>

namespace qrvgui::paint {

inline void rgb(cairo_t* cr, int r, int g, int b, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, alpha);
}

inline void font(cairo_t* cr, bool bold, double size)
{
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

enum class Align { LEFT, CENTRE, RIGHT };

// Shows text on a baseline. The anchor x is where the ink starts (LEFT), its
// middle (CENTRE) or where it ends (RIGHT): placing by the ink rather than by
// the advance keeps columns of differing text flush. Returns the x where
// the ink ends, for text that follows on the same line.
inline double text(cairo_t* cr, const char* s, double x, double baseline, Align align)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    double x0 = x - e.x_bearing;
    if (align == Align::CENTRE) x0 -= e.width / 2.0;
    if (align == Align::RIGHT) x0 -= e.width;
    cairo_move_to(cr, x0, baseline);
    cairo_show_text(cr, s);
    return x0 + e.x_bearing + e.width;
}

// The ink width of a text in the current font.
inline double inkWidth(cairo_t* cr, const char* s)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    return e.width;
}

// Closed path of a rectangle whose corners are quarter circles of radius r.
inline void roundedRect(cairo_t* cr, double x, double y, double width, double height, double r)
{
    constexpr double HALF_PI = 1.5707963267948966;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -HALF_PI, 0.0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0.0, HALF_PI);
    cairo_arc(cr, x + r, y + height - r, r, HALF_PI, 2.0 * HALF_PI);
    cairo_arc(cr, x + r, y + r, r, 2.0 * HALF_PI, 3.0 * HALF_PI);
    cairo_close_path(cr);
}

}  // namespace qrvgui::paint
