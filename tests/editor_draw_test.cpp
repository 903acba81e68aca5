// What the editor draws, read back from its real window under a virtual X
// server: lamps, pressed buttons, pointers, hover outlines and label, the
// mode line with Hold, the tone curves in the graph band, and a repaint at
// each automated value.
#include "editor_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// fontconfig keeps the patterns of the fonts looked up for text; see
// editor_window_test.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

using namespace qrvtest;

namespace {

constexpr double PI = 3.14159265358979323846;

struct Rgb {
    int r, g, b;
};

// Within tol of a colour in every component (edges and rounding of the
// compositing move a component by a step or two).
::testing::AssertionResult near(const Shot& s, int x, int y, Rgb c, int tol = 3)
{
    const int r = s.r(x, y), g = s.g(x, y), b = s.b(x, y);
    if (std::abs(r - c.r) <= tol && std::abs(g - c.g) <= tol && std::abs(b - c.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is rgb(" << r << ", " << g << ", " << b
           << "), not rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb DARK_LAMP{70, 40, 30}, AMBER_LAMP{255, 178, 60}, RED_LAMP{255, 74, 58};
constexpr Rgb RIM{214, 178, 102}, HOVER{208, 154, 16};
constexpr Rgb CURVE_REF{141, 145, 154};

// Lamp centres and the left edge of each button's pressed rim (panel units).
constexpr double LAMPS[7][2] = {{218, 74},  {334, 74},  {450, 74},  {218, 150},
                                {334, 150}, {450, 150}, {1640, 100}};
constexpr double BUTTONS[7][2] = {{254, 102}, {370, 102}, {486, 102}, {254, 178},
                                  {370, 178}, {486, 178}, {1640, 150}};

}  // namespace

// At width 2000 panel units are pixels.
TEST_F(EditorTest, LampsGlowForTheSelectedModeAndForHold)
{
    openEditor(2000);
    struct Case {
        const char* name;
        double mode, hold;
        int lit;  // the lit mode lamp
    } cases[] = {
        {"default", 0, 0, 0}, {"mode 2.6 rounds to Room, Hold on", 2.6, 1, 3}, {"Sparkle", 5, 0, 5}};
    std::vector<Shot> shots;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automate(0, c.mode);
        automate(8, c.hold);
        tick();
        const Shot s = grab();
        ASSERT_EQ(s.w, 2000);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(
                near(s, int(LAMPS[i][0]), int(LAMPS[i][1]), i == c.lit ? AMBER_LAMP : DARK_LAMP));
        }
        EXPECT_TRUE(near(s, 1640, 100, c.hold > 0.5 ? RED_LAMP : DARK_LAMP));
        shots.push_back(s);
    }
    // The glow reaches past the lens: 9 pixels right of a lit lamp the panel
    // is warmer than beside the same lamp unlit.
    const Shot &hall = shots[0], &room = shots[1], &sparkle = shots[2];
    EXPECT_GT(hall.r(218 + 9, 74) - sparkle.r(218 + 9, 74), 30);
    EXPECT_GT(sparkle.r(450 + 9, 150) - hall.r(450 + 9, 150), 30);
    EXPECT_GT(room.r(1640 + 9, 100) - hall.r(1640 + 9, 100), 30);
}

TEST_F(EditorTest, TheSelectedModeAndHoldButtonsArePressed)
{
    openEditor(2000);
    auto rims = [&] {
        const Shot s = grab();
        std::vector<int> pressed;
        for (int i = 0; i < 7; ++i) {
            // The rim's left edge: 2.5 wide, centred one unit inside the button.
            const int x = int(BUTTONS[i][0] - 46 + 1), y = int(BUTTONS[i][1]);
            if (near(s, x, y, RIM) && near(s, x - 1, y, RIM)) pressed.push_back(i);
        }
        return pressed;
    };
    EXPECT_EQ(rims(), std::vector<int>{0});
    automate(0, 4);
    automate(8, 1);
    tick();
    EXPECT_EQ(rims(), (std::vector<int>{4, 6}));
}

TEST_F(EditorTest, TheModeLineGrowsWithHold)
{
    openEditor(2000);
    // Bright ink of the mode line's bold text between the end of the mode's
    // name and where the decay line usually starts (strip units 90 .. 290;
    // the strip starts at 240 and is drawn 5/3 pixels to the unit).
    auto ink = [&] {
        const Shot s = grab();
        int n = 0;
        for (int y = 290; y < 326; ++y)
            for (int x = 150; x < 483; ++x) n += s.r(x, y) > 150;
        return n;
    };
    EXPECT_EQ(ink(), 0);
    automate(8, 1);
    tick();
    EXPECT_GT(ink(), 300);
    automate(8, 0);
    tick();
    EXPECT_EQ(ink(), 0);
}

TEST_F(EditorTest, PointersTurnFrom150DegreesLeftTo150DegreesRight)
{
    openEditor(2000);
    // A point two fifths of a cap radius out along a direction (clockwise
    // from straight up): on the pointer, dark; elsewhere, the light cap.
    auto onPointer = [&](const Shot& s, double degrees) {
        const double a = degrees * PI / 180.0;
        return s.r(int(std::lround(640 + 14 * std::sin(a))),
                   int(std::lround(128 - 14 * std::cos(a)))) < 90;
    };
    for (double value : {0.0, 5.0, 10.0, 7.5}) {
        SCOPED_TRACE(value);
        automate(1, value);
        tick();
        const Shot s = grab();
        const double want = 30 * value - 150;
        EXPECT_TRUE(onPointer(s, want));
        for (double other : {-150.0, 0.0, 150.0, 75.0})
            if (other != want) {
                EXPECT_FALSE(onPointer(s, other)) << other;
            }
    }
}

TEST_F(EditorTest, HoverOutlinesTheItemAndLabelsItBelowThePanel)
{
    openEditor(2000);
    // Bright label text just below the panel, around the knob's x.
    auto labelInk = [](const Shot& s, int x0, int x1) {
        int n = 0;
        for (int y = 242; y < 272; ++y)
            for (int x = x0; x < x1; ++x) n += s.r(x, y) > 200 && s.g(x, y) > 200;
        return n;
    };
    Shot s = grab();
    EXPECT_FALSE(near(s, 675, 128, HOVER));
    EXPECT_EQ(labelInk(s, 300, 1000), 0);

    pointAt(640, 128);  // DECAY
    tick();
    s = grab();
    EXPECT_TRUE(near(s, 675, 128, HOVER)) << "ring of 1.1 cap radii";
    EXPECT_TRUE(near(s, 640, 128 - 35, HOVER));
    EXPECT_GT(labelInk(s, 300, 1000), 200);

    pointAt(334, 74);  // the lamp above PLATE outlines PLATE
    tick();
    s = grab();
    EXPECT_FALSE(near(s, 675, 128, HOVER));
    EXPECT_TRUE(near(s, 370 - 46 - 4, 102, HOVER));
    EXPECT_TRUE(near(s, 370, 102 - 17 - 4, HOVER));

    pointerAway();
    tick();
    s = grab();
    EXPECT_FALSE(near(s, 370 - 46 - 4, 102, HOVER));
    EXPECT_EQ(labelInk(s, 300, 1000), 0);
}

// At width 1200 graph units are pixels; the graph band starts at y 240 and
// its plot spans x 58 .. 1182, y 276 .. 500, -25 .. +15 dB by default.
TEST_F(EditorTest, TheToneCurvesAreDrawnAtTheirLevels)
{
    openEditor(1200);
    auto curveRow = [](const Shot& s, int x) {
        double sum = 0;
        int n = 0;
        for (int y = 276; y <= 500; ++y)
            if (s.b(x, y) > 200 && s.r(x, y) < 130) sum += y, ++n;  // the blue line and its edges
        return n ? sum / n : -1.0;
    };
    auto refPixels = [](const Shot& s) {
        int n = 0;
        for (int y = 276; y <= 500; ++y)
            for (int x = 58; x <= 1182; ++x)
                n += s.at(x, y) == uint32_t(CURVE_REF.r << 16 | CURVE_REF.g << 8 | CURVE_REF.b);
        return n;
    };
    const Shot s = grab();
    auto rowOf = [](double db) { return 240 + 260 - (db + 25) * 224 / 40; };
    // Hall, every knob centred: 0 dB at 1 kHz, the known levels at the ends.
    EXPECT_NEAR(curveRow(s, 694), rowOf(0.0), 1.0) << "1 kHz";
    EXPECT_NEAR(curveRow(s, 60), rowOf(-2.53), 1.5) << "20 Hz";
    EXPECT_NEAR(curveRow(s, 1180), rowOf(-6.71), 2.5) << "20 kHz";
    EXPECT_EQ(refPixels(s), 0) << "with LOW and HI centred the current curve covers the reference";

    automate(4, 8.0);
    tick();
    const Shot low8 = grab();
    EXPECT_GT(refPixels(low8), 150) << "LOW moved: the reference shows beside the current curve";
    EXPECT_LT(curveRow(low8, 200), curveRow(s, 200) - 10)
        << "the low shelf and the longer low decay lift the lows";
}

TEST_F(EditorTest, AtWidth1400EachAutomatedValueRepaintsAtTheNextTick)
{
    // The whole frame, composed off-screen and put on the window, synced
    // with the server (qrv-bench's BM_EditorRepaint reports its time).
    openEditor(1400);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        for (clap_id id : {clap_id(2), clap_id(1)}) {  // Mix; Decay, whose curves are recomputed too
            mark();
            ASSERT_TRUE(marked());
            automate(id, 3.0 + 0.1 * i);
            tick();
            EXPECT_FALSE(marked()) << "param " << id;
            tick();
            mark();
            tick();
            EXPECT_TRUE(marked()) << "param " << id << ": nothing changed, nothing repainted";
        }
    }
}
