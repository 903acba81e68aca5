// The editor model without a display: hit areas, knob values, the handling
// of input events, the redraw key, the panel picture and its scaled copy.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "gui.h"
#include "reverb.h"
#include "param_ids.h"
#include "tone_curve.h"

// Drawing text through cairo makes fontconfig look fonts up and keep their
// patterns for the life of the process (a ten-line cairo program shows the
// same); everything else, cairo's objects included, stays leak-checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace {

constexpr Window WIN = 0x400001;

struct Edit {
    int id;
    double value;
    bool operator==(const Edit&) const = default;
};
struct Gesture {
    int id;
    bool begin;
    bool operator==(const Gesture&) const = default;
};

// A Gui bound to nine plain values, recording what it asks of its owner.
struct Model {
    double param[9] = {0, 5, 5, 5, 5, 5, 5, 5, 0};
    std::vector<Edit> edits;
    std::vector<Gesture> gestures;
    std::string status = "CPU 0.0 % of one core";
    qrvgui::Gui g;

    explicit Model(int width)
    {
        g.win = WIN;
        g.w = width;
        g.h = int(std::lround(width * 0.45));
        g.dragKnob = -1;
        g.hover = -1;
        g.lastClickKnob = -2;
        g.getParam = [this](int id) { return param[id]; };
        g.setParam = [this](int id, double v) {
            if (v == param[id]) return;
            param[id] = v;
            edits.push_back({id, v});
        };
        g.gestureParam = [this](int id, bool begin) { gestures.push_back({id, begin}); };
        g.statusText = [this] { return status; };
    }

    // Events in window pixels, from panel units.
    XEvent button(int type, unsigned b, double px, double py, Time t = 0)
    {
        XEvent ev{};
        ev.type = type;
        ev.xbutton.window = WIN;
        ev.xbutton.button = b;
        ev.xbutton.x = int(std::lround(px * g.w / 2000.0));
        ev.xbutton.y = int(std::lround(py * g.w / 2000.0));
        ev.xbutton.time = t;
        return ev;
    }
    XEvent motionWin(int x, int y)
    {
        XEvent ev{};
        ev.type = MotionNotify;
        ev.xmotion.window = WIN;
        ev.xmotion.x = x;
        ev.xmotion.y = y;
        return ev;
    }
    XEvent motion(double px, double py)
    {
        return motionWin(int(std::lround(px * g.w / 2000.0)), int(std::lround(py * g.w / 2000.0)));
    }
    bool handle(const XEvent& ev) { return qrvgui::handleEvent(g, ev); }
};

uint32_t pixel(cairo_surface_t* s, int x, int y)
{
    cairo_surface_flush(s);
    const unsigned char* row =
        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- hit areas

TEST(EditorModel, HitAreasReachPastTheDrawnItems)
{
    struct Case {
        const char* name;
        int width;
        double px, py;
        int knob, button;
    } cases[] = {
        {"DECAY centre", 2000, 640, 128, 0, -1},
        {"THING 2 centre, half size", 1000, 1460, 128, 6, -1},
        {"knob: 41.59 from the centre", 2000, 640 + 41.59, 128, 0, -1},
        {"knob: 41.7 from the centre", 2000, 640 + 41.7, 128, -1, -1},
        {"knob diagonal 29.4, 29.4 (41.58)", 2000, 760 + 29.4, 128 - 29.4, 1, -1},
        {"HALL centre", 2000, 254, 102, -1, 40},
        {"HALL: 49 across, 20 down", 2000, 254 + 49, 102 + 20, -1, 40},
        {"HALL: 49.5 across", 2000, 254 + 49.5, 102, -1, -1},
        {"ROOM: 20.5 up", 2000, 254, 178 - 20.5, -1, -1},
        {"HOLD", 2000, 1640, 150, -1, 46},
        {"PLATE lamp edge: 12 right", 2000, 334 + 12, 74, -1, 41},
        {"PLATE lamp: 12.5 above", 2000, 334, 74 - 12.5, -1, -1},
        {"HOLD lamp", 1400, 1640, 100, -1, 46},
        {"label area", 2000, 100, 120, -1, -1},
        {"below the panel", 2000, 640, 300, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(c.width);
        const double s = c.width / 2000.0;
        EXPECT_EQ(m.g.hitKnob(c.px * s, c.py * s), c.knob);
        EXPECT_EQ(m.g.hitBtn(c.px * s, c.py * s), c.button);
    }
}

// ---------------------------------------------------------------- knob values

TEST(EditorModel, KnobValuesMoveInHundredthsWithACentreDetent)
{
    struct Case {
        double in, out;
    } cases[] = {
        {7.777, 7.78}, {0.004, 0.0}, {0.006, 0.01}, {10.3, 10.0}, {-0.5, 0.0}, {NAN, 10.0},
        {4.93, 5.0},   {5.07, 5.0},  {4.92, 4.92},  {5.08, 5.08}, {4.96, 5.0}, {5.12, 5.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Model m(2000);
        m.param[4] = 1.0;
        m.g.setKnob(3, c.in);  // LOW
        ASSERT_EQ(m.edits.size(), 1u);
        EXPECT_EQ(m.edits[0].id, 4);
        EXPECT_DOUBLE_EQ(m.edits[0].value, c.out);
    }
}

TEST(EditorModel, ButtonsSelectModesAndToggleHold)
{
    Model m(2000);
    for (int i : {2, 5, 0}) m.g.clickBtn(i);
    m.g.clickBtn(6);
    m.param[8] = 0.7;  // a host may leave Hold between its two values
    m.g.clickBtn(6);
    m.g.clickBtn(7);
    EXPECT_EQ(m.edits, (std::vector<Edit>{{0, 2}, {0, 5}, {0, 0}, {8, 1}, {8, 0}}));
}

// ---------------------------------------------------------------- event handling

TEST(EditorModel, ADoubleClickIsTwoPressesWithin350Milliseconds)
{
    struct Case {
        const char* name;
        Time first, second;
        double secondX;
        bool centres;
    } cases[] = {
        {"300 ms", 5000, 5300, 640, true},
        {"349 ms", 5000, 5349, 640, true},
        {"351 ms", 5000, 5351, 640, false},
        {"400 ms", 5000, 5400, 640, false},
        {"another knob, 300 ms", 5000, 5300, 760, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(2000);
        m.param[1] = 7.0;
        m.handle(m.button(ButtonPress, Button1, 640, 128, c.first));
        m.handle(m.button(ButtonRelease, Button1, 640, 128, c.first + 40));
        EXPECT_TRUE(m.handle(m.button(ButtonPress, Button1, c.secondX, 128, c.second)));
        EXPECT_EQ(m.param[1], c.centres ? 5.0 : 7.0);
        EXPECT_EQ(m.g.dragKnob, c.centres ? -1 : (c.secondX == 640 ? 0 : 1));
        EXPECT_EQ(m.gestures.size(), c.centres ? 2u : 3u);
    }
    // A third press soon after a double click centres again.
    Model m(2000);
    m.handle(m.button(ButtonPress, Button1, 640, 128, 100));
    m.handle(m.button(ButtonRelease, Button1, 640, 128, 120));
    m.handle(m.button(ButtonPress, Button1, 640, 128, 300));
    m.param[1] = 2.0;
    m.handle(m.button(ButtonPress, Button1, 640, 128, 600));
    EXPECT_EQ(m.param[1], 5.0);
}

TEST(EditorModel, OnlyEventsOfTheEditorWindowCount)
{
    Model m(2000);
    XEvent other = m.button(ButtonPress, Button1, 640, 128, 10);
    other.xbutton.window = WIN + 1;
    EXPECT_FALSE(m.handle(other));
    EXPECT_EQ(m.g.dragKnob, -1);

    // The host destroyed the window: later events, even for the old id, are dropped.
    XEvent gone{};
    gone.type = DestroyNotify;
    gone.xdestroywindow.window = WIN;
    gone.xdestroywindow.event = WIN;
    m.handle(gone);
    EXPECT_EQ(m.g.win, 0u);
    EXPECT_EQ(m.g.surface, nullptr);
    EXPECT_FALSE(m.handle(m.button(ButtonPress, Button1, 640, 128, 20)));
    EXPECT_TRUE(m.gestures.empty());
}

TEST(EditorModel, RedrawIsAskedForOnlyWhenSomethingVisibleChanged)
{
    Model m(1400);
    struct Step {
        const char* name;
        XEvent ev;
        bool redraw;
    };
    XEvent leave{};
    leave.type = LeaveNotify;
    leave.xcrossing.window = WIN;
    XEvent expose{};
    expose.type = Expose;
    expose.xexpose.window = WIN;
    XEvent configure{};
    configure.type = ConfigureNotify;
    configure.xconfigure.window = WIN;
    configure.xconfigure.event = WIN;
    configure.xconfigure.width = 1400;
    configure.xconfigure.height = 630;
    XEvent resized = configure, noSize = configure;
    resized.xconfigure.width = 1066;
    noSize.xconfigure.width = noSize.xconfigure.height = 0;
    const Step steps[] = {
        {"onto DECAY", m.motion(640, 128), true},
        {"within DECAY", m.motion(650, 120), false},
        {"onto MIX", m.motion(760, 128), true},
        {"leave while on MIX", leave, true},
        {"leave again", leave, false},
        {"onto the label area", m.motion(100, 120), false},
        {"expose", expose, true},
        {"configure at the same size", configure, false},
        {"configure at a new size", resized, true},
        {"configure at no size", noSize, false},
        {"configure back", configure, true},
        {"middle button on a knob", m.button(ButtonPress, Button2, 640, 128), false},
        {"left press on nothing", m.button(ButtonPress, Button1, 100, 120), false},
        {"wheel on nothing", m.button(ButtonPress, Button4, 100, 120), true},
        {"release without a drag", m.button(ButtonRelease, Button1, 100, 120), false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(m.handle(s.ev), s.redraw);
    }
    EXPECT_TRUE(m.edits.empty());
}

TEST(EditorModel, DuringADragThePointerMovesTheValueNotTheHover)
{
    Model m(2000);
    m.handle(m.motion(640, 128));
    m.handle(m.button(ButtonPress, Button1, 640, 128, 1));
    EXPECT_EQ(m.gestures, (std::vector<Gesture>{{1, true}}));
    EXPECT_TRUE(m.handle(m.motion(760, 128 - 50)));  // over MIX, 50 up
    EXPECT_EQ(m.g.hover, 0);
    EXPECT_EQ(m.param[1], 7.0);
    EXPECT_EQ(m.param[2], 5.0);
    XEvent leave{};
    leave.type = LeaveNotify;
    leave.xcrossing.window = WIN;
    m.handle(leave);
    EXPECT_TRUE(m.g.hot) << "the dragged knob stays highlighted outside the window";
    EXPECT_TRUE(m.handle(m.button(ButtonRelease, Button1, 900, -40, 2)));
    EXPECT_EQ(m.gestures, (std::vector<Gesture>{{1, true}, {1, false}}));
    EXPECT_EQ(m.g.dragKnob, -1);
}

// ---------------------------------------------------------------- redraw key

TEST(EditorModel, TheRedrawKeyHoldsFourDigitsOfEachValue)
{
    Model m(1400);
    m.status.clear();
    EXPECT_EQ(qrvgui::redrawKey(m.g), "0|5|5|5|5|5|5|5|0|-1|-1|0|1400");
    m.status = "CPU 1.2 % of one core";
    const std::string base = qrvgui::redrawKey(m.g);
    EXPECT_EQ(base, "0|5|5|5|5|5|5|5|0|-1|-1|0|1400CPU 1.2 % of one core");

    struct Case {
        const char* name;
        int id;
        double value;
        bool changes;
    } cases[] = {
        {"fifth digit", 1, 5.0004, false},
        {"fourth digit", 1, 5.001, true},
        {"Hold", 8, 1.0, true},
        {"Mode", 0, 2.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model k(1400);
        k.status = m.status;
        k.param[c.id] = c.value;
        EXPECT_EQ(qrvgui::redrawKey(k.g) != base, c.changes);
    }
    m.g.w = 1401;
    EXPECT_NE(qrvgui::redrawKey(m.g), base);
}

// ---------------------------------------------------------------- panel picture

namespace {

void appendBytes(void* ctx, void* data, int size)
{
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    out->insert(out->end(), static_cast<unsigned char*>(data),
                static_cast<unsigned char*>(data) + size);
}

// A baseline JPEG of w x h: red on the left half, blue on the right.
std::vector<unsigned char> twoColourJpeg(int w, int h)
{
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = x < w / 2 ? 230 : 20;
            p[1] = 30;
            p[2] = x < w / 2 ? 20 : 230;
        }
    std::vector<unsigned char> jpeg;
    stbi_write_jpg_to_func(appendBytes, &jpeg, w, h, 3, rgb.data(), 95);
    return jpeg;
}

}  // namespace

TEST(EditorModel, ThePanelDecodesIntoNativeRgb24Pixels)
{
    const std::vector<unsigned char> jpeg = twoColourJpeg(2000, 240);
    cairo_surface_t* s = qrvgui::decodePanel(jpeg.data(), jpeg.size());
    ASSERT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_RGB24);
    ASSERT_EQ(cairo_image_surface_get_width(s), 2000);
    ASSERT_EQ(cairo_image_surface_get_height(s), 240);
    const uint32_t left = pixel(s, 500, 120), right = pixel(s, 1500, 200);
    // Red is the third byte of a native pixel, blue the first.
    EXPECT_GT((left >> 16) & 0xff, 200u);
    EXPECT_LT(left & 0xff, 50u);
    EXPECT_LT((right >> 16) & 0xff, 50u);
    EXPECT_GT(right & 0xff, 200u);
    EXPECT_EQ(left >> 24, 0xffu);
    cairo_surface_destroy(s);
}

TEST(EditorModel, APictureThatDoesNotDecodeGivesAPlainDarkPanel)
{
    const std::vector<unsigned char> small = twoColourJpeg(200, 24);
    std::vector<unsigned char> cut = twoColourJpeg(2000, 240);
    cut.resize(300);
    const unsigned char text[] = "not a picture";
    struct Case {
        const char* name;
        const unsigned char* bytes;
        size_t size;
    } cases[] = {
        {"wrong size", small.data(), small.size()},
        {"cut short", cut.data(), cut.size()},
        {"not a JPEG", text, sizeof text},
        {"empty", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cairo_surface_t* s = qrvgui::decodePanel(c.bytes, c.size);
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(s), 2000);
        ASSERT_EQ(cairo_image_surface_get_height(s), 240);
        const uint32_t corner = pixel(s, 0, 0) & 0xffffff;
        EXPECT_EQ(pixel(s, 1999, 239) & 0xffffff, corner);
        EXPECT_EQ(pixel(s, 1000, 120) & 0xffffff, corner);
        EXPECT_LT((corner >> 16) & 0xff, 64u) << "dark";
        cairo_surface_destroy(s);
    }
}

TEST(EditorModel, TheBuiltInPanelIsAFullPicture)
{
    cairo_surface_t* s = qrvgui::decodeBuiltinPanel();
    ASSERT_EQ(cairo_image_surface_get_width(s), 2000);
    ASSERT_EQ(cairo_image_surface_get_height(s), 240);
    // Not the plain fallback: a knob cap and the faceplate beside it differ.
    EXPECT_NE(pixel(s, 640, 128) & 0xffffff, pixel(s, 700, 60) & 0xffffff);
    cairo_surface_destroy(s);
}

// ---------------------------------------------------------------- the frame

TEST(EditorModel, TheFrameShowsThePanelScaledOncePerWidth)
{
    struct Case {
        int width, cacheW, cacheH;
    } cases[] = {{1400, 1400, 168}, {1001, 1001, 121}, {2000, 2000, 240}, {700, 700, 84}};
    Model m(1400);
    const std::vector<unsigned char> jpeg = twoColourJpeg(2000, 240);
    m.g.panel = qrvgui::decodePanel(jpeg.data(), jpeg.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        m.g.w = c.width;
        m.g.h = int(std::lround(c.width * 0.45));
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.g.w, m.g.h);
        cairo_t* cr = cairo_create(target);
        m.g.drawTo(cr);
        ASSERT_NE(m.g.panelCache, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(m.g.panelCache), c.cacheW);
        EXPECT_EQ(cairo_image_surface_get_height(m.g.panelCache), c.cacheH);
        cairo_surface_t* cache = m.g.panelCache;
        m.g.drawTo(cr);
        EXPECT_EQ(m.g.panelCache, cache) << "a second frame at the same width reuses the copy";
        cairo_destroy(cr);
        // The picture fills the top band; below it starts the status strip.
        const uint32_t red = pixel(target, c.width / 4, c.cacheH / 2) & 0xffffff;
        EXPECT_GT((red >> 16) & 0xff, 200u);
        EXPECT_EQ(pixel(target, c.width / 2, c.cacheH + 10) & 0xffffff, 0x191b1fu);
        cairo_surface_destroy(target);
    }
}

// A window of other proportions than the editor's shows the widest editor
// it holds, within 700 to 2600 pixels, centred between bands of the
// background; hits and drags are measured on that editor.
TEST(EditorModel, AWindowOfOtherProportionsShowsTheEditorLetterboxed)
{
    struct Case {
        int w, h;
        int x, y, width;  // where the editor is drawn
    } cases[] = {
        {1400, 630, 0, 0, 1400},   // its own proportions
        {1001, 450, 0, 0, 1001},   // 450.45 rounds to 450
        {1066, 630, 0, 75, 1066},  // taller: bands above and below
        {900, 630, 0, 112, 900},
        {1500, 630, 49, 0, 1401},  // wider: bands left and right (1401 x 630.45)
        {2600, 900, 299, 0, 2001},
        {3000, 1400, 200, 115, 2600},  // beyond the widest: 2600 x 1170, centred
        {600, 270, 0, 0, 700},         // below the narrowest: its left part
        {1400, 0, 0, 0, 1400},         // height not known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const qrvgui::Fit f = qrvgui::fitOf(c.w, c.h);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.y, c.y);
        EXPECT_EQ(f.width, c.width);
    }

    // 1500 x 630: the editor 1401 wide from x 49.
    Model m(1400);
    m.g.w = 1500;
    m.g.h = 630;
    const double s = 1401 / 2000.0;
    auto at = [&](double px, double py) { return std::pair<double, double>{49 + px * s, py * s}; };
    auto [kx, ky] = at(640, 128);
    EXPECT_EQ(m.g.hitKnob(kx, ky), 0) << "DECAY";
    auto [hx, hy] = at(1640, 150);
    EXPECT_EQ(m.g.hitBtn(hx, hy), qrvgui::BUTTON_CODE + qrvgui::HOLD_BUTTON);
    EXPECT_EQ(m.g.hitBtn(1499, hy), -1) << "the band beyond the panel";
    EXPECT_EQ(m.g.hitKnob(kx - 49, ky), -1) << "where DECAY would be without the band";
    // A drag spans the range over 250 panel units of the editor as drawn.
    m.handle(m.motionWin(int(std::lround(kx)), int(std::lround(ky))));
    XEvent press{};
    press.type = ButtonPress;
    press.xbutton.window = WIN;
    press.xbutton.button = Button1;
    press.xbutton.x = int(std::lround(kx));
    press.xbutton.y = int(std::lround(ky));
    press.xbutton.time = 1;
    ASSERT_TRUE(m.handle(press));
    // 35 pixels are 49.96 panel units here (46.67 were the editor as wide as
    // the window): 2.00 on the knob.
    m.handle(m.motionWin(press.xbutton.x, press.xbutton.y - 35));
    EXPECT_EQ(m.param[1], 7.0);

    // The frame: the bands show the background, the editor starts at its
    // corner with the panel and ends with the tone graph.
    const std::vector<unsigned char> jpeg = twoColourJpeg(2000, 240);
    m.g.panel = qrvgui::decodePanel(jpeg.data(), jpeg.size());
    for (const Case& c : {cases[2], cases[4]}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        m.g.w = c.w;
        m.g.h = c.h;
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.w, c.h);
        cairo_t* cr = cairo_create(target);
        m.g.drawTo(cr);
        cairo_destroy(cr);
        const int bottom = c.y + int(std::lround(c.width * 0.45));  // first row below the editor
        constexpr uint32_t BACKGROUND = 0x0a0a0a;
        for (int y : {0, c.h / 2, c.h - 1})
            for (int x = 0; x < c.x; ++x) ASSERT_EQ(pixel(target, x, y) & 0xffffff, BACKGROUND) << x;
        for (int x : {0, c.w / 2, c.w - 1})
            for (int y = 0; y < c.y; ++y) ASSERT_EQ(pixel(target, x, y) & 0xffffff, BACKGROUND) << y;
        EXPECT_NE(pixel(target, c.x + 1, c.y + 1) & 0xffffff, BACKGROUND) << "the panel's corner";
        EXPECT_NE(pixel(target, c.x + c.width - 2, c.y + 1) & 0xffffff, BACKGROUND);
        EXPECT_EQ(pixel(target, c.x + c.width / 2, bottom - 2) & 0xffffff, 0x14161au)
            << "the tone graph's last whole row";
        if (bottom < c.h) {
            EXPECT_EQ(pixel(target, c.x + c.width / 2, bottom) & 0xffffff, BACKGROUND);
        }
        cairo_surface_destroy(target);
    }
}

// ---------------------------------------------------------------- texts

namespace {

std::string text(int (*f)(const qrv::Setting&, char*, int), const qrv::Setting& s)
{
    char buf[320];
    f(s, buf, sizeof buf);
    return buf;
}

std::string hover(const qrvgui::Gui& g)
{
    char buf[200];
    const int n = qrvgui::hoverText(g, buf, sizeof buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    return buf;
}

}  // namespace

TEST(EditorModel, TheModeAndDecayLinesReadAsTheSettingSounds)
{
    struct Case {
        const char* name;
        int mode;
        double decay;
        bool hold;
        const char* modeLine;
        const char* decayLine;
    } cases[] = {
        {"Hall centred", 0, 0.5, false, "Hall", "RT60  low 3.46 s   mid 3.46 s   high 0.98 s"},
        // Held, as the Decay text says it, with the un-held times.
        {"Hall with Hold", 0, 0.5, true, "Hall  \xC2\xB7  HOLD (input muted, tail frozen)",
         "RT60  held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)"},
        {"Spring with Hold", 2, 0.5, true, "Spring  \xC2\xB7  HOLD (input muted, tail frozen)",
         "RT60  held, infinite (un-held 2.53 s mid, low 2.00 s, high 4.36 s, approx.)"},
        // The springs' bands as their loops ring at 125 Hz and 4 kHz.
        {"Spring is approximate", 2, 0.5, false, "Spring",
         "RT60  low 2.00 s   mid 2.53 s   high 4.36 s  (approx.)"},
        {"Room at Decay 10", 3, 1.0, false, "Room", "RT60  low 4.00 s   mid 4.00 s   high 1.13 s"},
        {"Sparkle at Decay 0", 5, 0.0, false, "Sparkle",
         "RT60  low 1.00 s   mid 1.00 s   high 0.28 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrv::Setting s;
        s.mode = c.mode;
        s.decay = c.decay;
        s.hold = c.hold;
        EXPECT_EQ(text(qrvgui::modeLine, s), c.modeLine);
        EXPECT_EQ(text(qrvgui::decayLine, s), c.decayLine);
    }
}

// The decay times printed are read back from what the engine's own
// coefficient update produced: a trip round line 0 (L samples) with gain g
// loses 60 dB in T = -3 L / (R log10 g) seconds; the low and high bands'
// gains are the loop's gain at 0 Hz and at the Nyquist frequency, the middle
// band's its gain at the laws' reference frequency (where the engine makes
// up for what the high shelf takes, to within a fraction of a percent).
TEST(EditorModel, ThePrintedDecayTimesAreTheOnesTheEngineRuns)
{
    constexpr double R = 48000.0;
    qrv::Reverb engine;
    engine.setup(R);
    struct Case {
        int mode;
        double decay, low, hi, thing2;
    } cases[] = {
        {qrv::HALL, 0.5, 0.5, 0.5, 0.5},     {qrv::HALL, 0.83, 0.1, 0.9, 0.5},
        {qrv::ROOM, 0.2, 1.0, 0.0, 0.5},     {qrv::MODULATED, 1.0, 0.7, 0.3, 0.5},
        {qrv::SPARKLE, 0.4, 0.5, 0.6, 0.15}, {qrv::PLATE, 0.65, 0.9, 0.2, 0.5},
    };
    for (const Case& c : cases) {
        qrv::Setting s;
        s.mode = c.mode;
        s.decay = c.decay;
        s.low = c.low;
        s.hi = c.hi;
        s.thing2 = c.thing2;
        // Sparkle without its shimmer: with it, the loop gives up what the
        // shimmer refills, and its gains alone decay faster than the text.
        if (c.mode == qrv::SPARKLE) s.thing1 = 0.0;
        engine.activeMode = c.mode;
        engine.coef(s, true);
        const std::complex<double> z1 =
            std::polar(1.0, -2.0 * std::numbers::pi * qrv::MID_REF_HZ / R);
        const auto at = [&](double b0, double b1, double a1) {
            return std::abs((b0 + b1 * z1) / (1.0 + a1 * z1));
        };
        double low, mid, high = -1;  // high < 0: not checked
        if (c.mode == qrv::PLATE) {
            // Four decay points per trip round the plate's tank, each of
            // gain 10^(-PLATE_TRIP_DECADES x PLATE_SLOW_MODES / T); the
            // middle band also passes each half's damping low-pass.
            const qrv::Plate& p = engine.plate;
            const double decades = qrv::PLATE_TRIP_DECADES * qrv::PLATE_SLOW_MODES;
            const double d = p.damp;
            const double lp = (1.0 - d) / std::abs(1.0 - d * z1);
            mid = -decades / std::log10(p.decayGain * std::sqrt(lp));
            // Two shelves per trip give the low band (gain K at 0 Hz) the
            // per-point gain decayGain * sqrt(K).
            const qrv::Shelf& sh = p.sh1;
            low = -decades / std::log10(p.decayGain * std::sqrt((sh.b0 + sh.b1) / (1.0 + sh.a1)));
        } else {
            const qrv::Fdn& n = engine.network(c.mode);
            const double L = n.len[0], g = n.gain[0];
            const double lo = g * (n.loShelf.b0[0] + n.loShelf.b1[0]) / (1.0 + n.loShelf.a1[0]) *
                              (n.hiShelf.b0[0] + n.hiShelf.b1[0]) / (1.0 + n.hiShelf.a1[0]);
            const double hi = g * (n.loShelf.b0[0] - n.loShelf.b1[0]) / (1.0 - n.loShelf.a1[0]) *
                              (n.hiShelf.b0[0] - n.hiShelf.b1[0]) / (1.0 - n.hiShelf.a1[0]);
            // The middle band: past the high shelf only (the low shelf's
            // own lift there belongs to the longer low band).
            const double m = g * at(n.hiShelf.b0[0], n.hiShelf.b1[0], n.hiShelf.a1[0]);
            auto t60 = [&](double gain) { return -3.0 * L / (R * std::log10(gain)); };
            low = t60(lo);
            mid = t60(m);
            high = t60(hi);
        }
        double pLow = 0, pMid = 0, pHigh = 0;
        const std::string line = text(qrvgui::decayLine, s);
        SCOPED_TRACE(line);
        ASSERT_EQ(std::sscanf(line.c_str(), "RT60  low %lf s   mid %lf s   high %lf s", &pLow, &pMid,
                              &pHigh),
                  3);
        EXPECT_NEAR(pLow, low, 0.005 + 1e-3 * low);
        EXPECT_NEAR(pMid, mid, 0.005 + 5e-3 * mid);
        if (high >= 0) {
            EXPECT_NEAR(pHigh, high, 0.005 + 1e-3 * high);
        }
    }
}

TEST(EditorModel, TheHoverTextNamesTheItemUnderThePointer)
{
    struct Case {
        const char* name;
        bool hot;
        int hover, drag;
        double mode, hold;
        const char* text;
    } cases[] = {
        {"nothing hot", false, 0, -1, 0, 0, ""},
        {"DECAY", true, 0, -1, 0, 0, "DECAY 3.46 s mid (low 3.46 s, high 0.98 s)"},
        {"THING 1 in Room", true, 5, -1, 3, 0, "PRE-DELAY 30 ms"},
        {"dragging MIX, pointer on HALL", true, 40, 1, 0, 0, "MIX dry 100 %, reverb 51 %"},
        {"HALL selected", true, 40, -1, 0, 0, "Hall (selected)"},
        {"PLATE not selected", true, 41, -1, 0, 0, "Plate (click to select)"},
        {"ROOM selected by 2.6", true, 43, -1, 2.6, 0, "Room (selected)"},
        {"HOLD off", true, 46, -1, 0, 0, "HOLD off (infinite hold: input muted, tail kept)"},
        {"HOLD on", true, 46, -1, 0, 1, "HOLD on (infinite hold: input muted, tail kept)"},
        {"hot on no item", true, -1, -1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(1400);
        m.param[0] = c.mode;
        m.param[8] = c.hold;
        m.g.hot = c.hot;
        m.g.hover = c.hover;
        m.g.dragKnob = c.drag;
        EXPECT_EQ(hover(m.g), c.text);
    }
    // Cut to the buffer like snprintf, with the full length returned.
    Model m(1400);
    m.g.hot = true;
    m.g.hover = 46;
    char small[10];
    EXPECT_EQ(qrvgui::hoverText(m.g, small, sizeof small), 48);
    EXPECT_STREQ(small, "HOLD off ");
}

// ---------------------------------------------------------------- tone graph

namespace {

// A model whose curves come from the analysis, counting recomputations.
struct GraphModel : Model {
    int fetches = 0;
    std::vector<double> now, ref;  // when set, drawn instead of the analysis' curves
    explicit GraphModel(int width) : Model(width)
    {
        g.fetchCurves = [this](std::vector<double>& n, std::vector<double>& r) {
            ++fetches;
            if (!now.empty()) {
                n = now;
                r = ref;
                return;
            }
            qrv::graphCurves(qrv::settingOf([this](int id) { return param[id]; }), 48000.0, n, r);
        };
    }
    cairo_surface_t* frame()
    {
        cairo_surface_t* t = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.w, g.h);
        cairo_t* cr = cairo_create(t);
        g.drawTo(cr);
        cairo_destroy(cr);
        return t;
    }
    void draw() { cairo_surface_destroy(frame()); }
};

struct Rgb {
    int r, g, b;
};
Rgb rgbAt(cairo_surface_t* s, int x, int y)
{
    const uint32_t p = pixel(s, x, y);
    return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
}

}  // namespace

TEST(EditorModel, CurvesAreRecomputedOnlyWhenTheirSixParametersChange)
{
    GraphModel m(700);
    m.draw();
    EXPECT_EQ(m.fetches, 1);
    ASSERT_EQ(m.g.curveNow.size(), 160u);
    ASSERT_EQ(m.g.curveRef.size(), 160u);
    EXPECT_EQ(m.g.curveNow, m.g.curveRef) << "LOW and HI centred: the two curves are one";
    struct Step {
        const char* name;
        int id;
        double value;
        bool recompute;
    } steps[] = {
        {"Mix", 2, 8.0, false},    {"Output", 3, 1.0, false},
        {"Hold", 8, 1.0, false},   {"Decay, fifth digit", 1, 5.0004, false},
        {"Decay", 1, 6.0, true},   {"Mode", 0, 3.0, true},
        {"Low", 4, 2.0, true},     {"Hi", 5, 9.0, true},
        {"Thing 1", 6, 1.0, true}, {"Thing 2", 7, 0.5, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int before = m.fetches;
        m.param[s.id] = s.value;
        m.draw();
        EXPECT_EQ(m.fetches - before, s.recompute ? 1 : 0);
    }
    EXPECT_NE(m.g.curveNow, m.g.curveRef);
}

// At width 1200 graph units are pixels and the plot's top-left corner lies at
// (58, 276): the panel band is 144 pixels high, the strip 96.
TEST(EditorModel, TheLevelAxisKeepsRoomAroundTheCurvesInFiveDecibelSteps)
{
    constexpr int GRAPH_Y = 240, COLUMN = 600;  // between the 500 and 600 Hz grid lines
    struct Case {
        const char* name;
        double lowDb, highDb;  // the curves: the first half at one, the rest at the other
        double lo, hi;         // the axis they should get
        int lines;
        bool zeroHighlighted;
    } cases[] = {
        {"no curves", NAN, NAN, -25, 15, 9, true},
        {"-12 .. +2 keeps the default", -12, 2, -25, 15, 9, true},
        {"-40 .. +20", -40, 20, -45, 25, 8, false},
        {"-26 .. +13", -26, 13, -30, 20, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphModel m(1200);
        if (std::isnan(c.lowDb)) {
            m.g.fetchCurves = nullptr;
        } else {
            m.now.assign(160, c.lowDb);
            std::fill(m.now.begin() + 80, m.now.end(), c.highDb);
            m.ref = m.now;
        }
        cairo_surface_t* t = m.frame();
        // Grid lines are grey rows in a column the curves cross only once
        // (blue there); the 0 dB line is lighter than the others.
        std::vector<double> centres;
        std::vector<int> peaks;
        double sum = 0;
        int rows = 0, peak = 0;
        for (int y = GRAPH_Y + 30; y <= GRAPH_Y + 266; ++y) {
            const Rgb p = rgbAt(t, COLUMN, y);
            const bool grey = p.r > 24 && std::abs(p.b - p.r) < 15;
            if (grey) {
                sum += y;
                ++rows;
                peak = std::max(peak, p.r);
            } else if (rows) {
                centres.push_back(sum / rows - GRAPH_Y);
                peaks.push_back(peak);
                sum = rows = peak = 0;
            }
        }
        ASSERT_EQ(int(centres.size()), c.lines);
        const double step = c.hi - c.lo > 60 ? 10 : 5;
        for (int i = 0; i < c.lines; ++i) {
            const double db = c.hi - i * step;
            SCOPED_TRACE(db);
            EXPECT_NEAR(centres[i] + 0.5, 260 - (db - c.lo) * 224 / (c.hi - c.lo), 0.6);
            EXPECT_EQ(peaks[i] > 45, db == 0 && c.zeroHighlighted);
        }
        cairo_surface_destroy(t);
    }
}

TEST(EditorModel, TheCurvesLieAtTheirLevelsTheCurrentOneOnTop)
{
    GraphModel m(1200);
    m.now.assign(160, 5.0);
    m.ref.assign(160, -10.0);
    cairo_surface_t* t = m.frame();
    // Default axis -25 .. +15: 5.6 pixels per dB below the top at 36.
    auto rowOf = [](double db) { return 240 + 260 - (db + 25) * 5.6; };
    int blue = 0, grey = 0;
    for (int x = 60; x < 1180; ++x) {
        const Rgb a = rgbAt(t, x, int(std::lround(rowOf(5.0))));
        if (a.r == 77 && a.g == 163 && a.b == 255) ++blue;
        const Rgb b = rgbAt(t, x, int(std::lround(rowOf(-10.0))));
        if (b.r == 141 && b.g == 145 && b.b == 154) ++grey;
    }
    EXPECT_GT(blue, 1100) << "a solid line all the way";
    EXPECT_GT(grey, 550) << "dashes 8 on, 6 off";
    EXPECT_LT(grey, 800);
    cairo_surface_destroy(t);
}

TEST(EditorModel, AFullFrameAt1400FetchesCurvesForDecayButNotForMix)
{
    // The frame as the window's repaint composes it (its time is reported
    // by qrv-bench, BM_EditorFrame).
    GraphModel m(1400);
    m.g.panel = qrvgui::decodeBuiltinPanel();
    m.g.hot = true;
    m.g.hover = 0;
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.g.w, m.g.h);
    auto frame = [&] { qrvgui::composeFrame(m.g, target); };
    frame();  // scales the picture, computes the curves
    for (int i = 0; i < 10; ++i) {
        m.param[2] = 4.0 + 0.1 * i;
        frame();
        m.param[1] = 4.0 + 0.1 * i;
        frame();
    }
    EXPECT_EQ(m.fetches, 11);
    cairo_surface_destroy(target);
}
