// The embedded panel picture: it must decode as the editor decodes it, and its
// resting items must stand where the editor's hit tests and overlays expect them.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "panel_asset.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct Picture {
    int width = 0, height = 0, fileComponents = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> rgb{nullptr, stbi_image_free};
};

Picture decodePanel()
{
    Picture p;
    p.rgb.reset(stbi_load_from_memory(QRVPANEL_JPG, static_cast<int>(QRVPANEL_JPG_SIZE), &p.width,
                                      &p.height, &p.fileComponents, 3));
    return p;
}

struct Rgb {
    double r, g, b;
};

// Picture coordinates are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1),
// so a point is sampled from the pixel that contains it.
const unsigned char* pixelAt(const Picture& p, double x, double y)
{
    int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    return p.rgb.get() + 3 * (static_cast<size_t>(py) * p.width + px);
}

double luma(const unsigned char* px) { return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]; }
double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Mean colour of the 3 x 3 pixels around a point: JPEG blocks add a few levels of
// noise per pixel, and the chroma is stored at half resolution.
Rgb around(const Picture& p, double x, double y)
{
    Rgb sum{0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const unsigned char* px = pixelAt(p, x + dx, y + dy);
            sum.r += px[0];
            sum.g += px[1];
            sum.b += px[2];
        }
    }
    return {sum.r / 9, sum.g / 9, sum.b / 9};
}

// Distance, in half-pixel steps, from (x, y) along the unit direction (dx, dy) to
// the first point darker than `threshold`, starting `from` away; -1 when none
// within `to`.
double edgeDistance(const Picture& p, double x, double y, double dx, double dy, double from,
                    double to, double threshold)
{
    for (double r = from; r <= to; r += 0.5) {
        if (luma(pixelAt(p, x + dx * r, y + dy * r)) < threshold) return r;
    }
    return -1;
}

class PanelPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { picture = new Picture(decodePanel()); }
    static void TearDownTestSuite()
    {
        delete picture;
        picture = nullptr;
    }
    static Picture* picture;
};
Picture* PanelPicture::picture = nullptr;

// Layout of the resting items, in picture pixels.
struct Spot {
    const char* name;
    double x, y;
};

}  // namespace

TEST(PanelJpeg, IsABaselineEightBitYCbCrFrameOf2000By240WithHalvedChroma)
{
    // Walk the marker segments up to the start of scan and read the frame header.
    const unsigned char* b = QRVPANEL_JPG;
    const size_t n = QRVPANEL_JPG_SIZE;
    ASSERT_GT(n, 4u);
    ASSERT_EQ(b[0], 0xFF);
    ASSERT_EQ(b[1], 0xD8) << "no start-of-image marker";
    int frameMarker = -1;
    size_t frame = 0;
    for (size_t at = 2; at + 4 <= n;) {
        ASSERT_EQ(b[at], 0xFF) << "marker expected at byte " << at;
        int marker = b[at + 1];
        size_t length = (size_t(b[at + 2]) << 8) | b[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            EXPECT_EQ(frameMarker, -1) << "more than one frame header";
            frameMarker = marker;
            frame = at + 4;
        }
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    ASSERT_EQ(frameMarker, 0xC0) << "not a baseline frame (0xC2 would be progressive)";
    ASSERT_LE(frame + 15, n);
    EXPECT_EQ(b[frame], 8) << "sample precision";
    EXPECT_EQ((b[frame + 1] << 8) | b[frame + 2], 240) << "height";
    EXPECT_EQ((b[frame + 3] << 8) | b[frame + 4], 2000) << "width";
    ASSERT_EQ(b[frame + 5], 3) << "components";
    EXPECT_EQ(b[frame + 7], 0x22) << "luma sampling: chroma at half resolution both ways";
    EXPECT_EQ(b[frame + 10], 0x11) << "Cb sampling";
    EXPECT_EQ(b[frame + 13], 0x11) << "Cr sampling";
    EXPECT_EQ(b[n - 2], 0xFF);
    EXPECT_EQ(b[n - 1], 0xD9) << "no end-of-image marker";
}

TEST_F(PanelPicture, DecodesWithStbImageTo2000By240ColourPixels)
{
    ASSERT_NE(picture->rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(picture->width, 2000);
    EXPECT_EQ(picture->height, 240);
    EXPECT_EQ(picture->fileComponents, 3);
}

TEST_F(PanelPicture, LampsAreDarkLensesOfTheEditorsDarkLampColourInLighterBezels)
{
    ASSERT_NE(picture->rgb, nullptr);
    const Spot lamps[] = {
        {"HALL", 218, 74}, {"PLATE", 334, 74},    {"SPRING", 450, 74}, {"ROOM", 218, 150},
        {"MOD", 334, 150}, {"SPARKLE", 450, 150}, {"HOLD", 1640, 100},
    };
    for (const Spot& l : lamps) {
        SCOPED_TRACE(l.name);
        // The editor repaints a dark lamp as a flat rgb(70, 40, 30) disc of radius 5;
        // the picture's lens must match it across the disc, so no crescent of
        // another colour shows round the repainted one. Tolerance: the 3 x 3 means
        // measure within 5 levels of it; 12 leaves room for a re-encode, while a
        // lens 2 pixels off its place takes in its dark rim and fails.
        const Spot inLens[] = {{"centre", 0, 0},
                               {"left", -2.5, 0},
                               {"right", 2.5, 0},
                               {"above", 0, -2.5},
                               {"below", 0, 2.5}};
        for (const Spot& o : inLens) {
            SCOPED_TRACE(o.name);
            Rgb lens = around(*picture, l.x + o.x, l.y + o.y);
            EXPECT_NEAR(lens.r, 70, 12);
            EXPECT_NEAR(lens.g, 40, 12);
            EXPECT_NEAR(lens.b, 30, 12);
        }
        // The bezel ring above the lens catches the light; the lens sits in it.
        EXPECT_GT(luma(around(*picture, l.x, l.y - 7.5)), 120);
    }
}

TEST_F(PanelPicture, ButtonsRestUpInsideTheirRectangles)
{
    ASSERT_NE(picture->rgb, nullptr);
    const Spot buttons[] = {
        {"HALL", 254, 102}, {"PLATE", 370, 102},   {"SPRING", 486, 102}, {"ROOM", 254, 178},
        {"MOD", 370, 178},  {"SPARKLE", 486, 178}, {"HOLD", 1640, 150},
    };
    const double halfWidth = 46, halfHeight = 17;
    // Edge threshold: between the cap (luma above 130 at its edges) and the dark
    // hole round it (below 30).
    const double edge = 100;
    for (const Spot& b : buttons) {
        SCOPED_TRACE(b.name);
        // The cap fills the rectangle the editor paints a pressed button into, so
        // pressing it covers the resting art exactly. Edges are found above the
        // lettering (left and right) and beside it (top); the step is half a pixel
        // and a cap's antialiased rim adds up to one more.
        double left = edgeDistance(*picture, b.x, b.y - 12, -1, 0, 0, 60, edge);
        double right = edgeDistance(*picture, b.x, b.y - 12, 1, 0, 0, 60, edge);
        double top = edgeDistance(*picture, b.x - 38, b.y, 0, -1, 0, 30, edge);
        EXPECT_NEAR(left, halfWidth, 1.5);
        EXPECT_NEAR(right, halfWidth, 1.5);
        EXPECT_NEAR(top, halfHeight, 1.5);
        // Up, not pressed: the face is light right under the top edge, where a
        // pressed button shows its dark rim (its face starts 5 pixels lower).
        EXPECT_GT(luma(around(*picture, b.x - 20, b.y - halfHeight + 3)), 150);
        EXPECT_GT(luma(around(*picture, b.x + 36, b.y - 4)), 150);
    }
}

TEST_F(PanelPicture, KnobCapsAreCentredLightAndPointerlessOnDarkerSkirts)
{
    ASSERT_NE(picture->rgb, nullptr);
    const Spot knobs[] = {
        {"DECAY", 640, 128}, {"MIX", 760, 128},      {"OUTPUT", 880, 128},   {"LOW", 1050, 128},
        {"HI", 1170, 128},   {"THING 1", 1340, 128}, {"THING 2", 1460, 128},
    };
    const double capRadius = 32;
    // Edge threshold: between the shaded lower rim of the cap (about 100) and the
    // skirt (below 70 away from its lit top).
    const double edge = 80;
    for (const Spot& k : knobs) {
        SCOPED_TRACE(k.name);
        // The editor draws the pointer and the hover ring round the layout centre;
        // the cap must be round that centre too. Horizontally: the cap's edges on
        // the centre row. Vertically: the half-widths of the rows 20 pixels above
        // and below, which are equal, sqrt(32^2 - 20^2) = 25, only when centred.
        double left = edgeDistance(*picture, k.x, k.y, -1, 0, 20, 45, edge);
        double right = edgeDistance(*picture, k.x, k.y, 1, 0, 20, 45, edge);
        EXPECT_NEAR(left, capRadius, 1.5);
        EXPECT_NEAR(right, capRadius, 1.5);
        double upper = (edgeDistance(*picture, k.x, k.y - 20, -1, 0, 0, 45, edge) +
                        edgeDistance(*picture, k.x, k.y - 20, 1, 0, 0, 45, edge)) /
                       2;
        double lower = (edgeDistance(*picture, k.x, k.y + 20, -1, 0, 0, 45, edge) +
                        edgeDistance(*picture, k.x, k.y + 20, 1, 0, 0, 45, edge)) /
                       2;
        EXPECT_NEAR(upper, 25, 2);
        EXPECT_NEAR(lower, 25, 2);
        EXPECT_NEAR(upper - lower, 0, 2) << "a vertical offset of 3 pixels moves this by 4.5";

        // The editor draws a dark pointer from 0.08 to 0.66 of the cap radius at any
        // angle; the picture itself must have no dark mark anywhere in that disc.
        double darkest = 255;
        for (int dy = -21; dy <= 21; ++dy) {
            for (int dx = -21; dx <= 21; ++dx) {
                if (dx * dx + dy * dy > 21 * 21) continue;
                darkest = std::min(darkest, luma(pixelAt(*picture, k.x + dx, k.y + dy)));
            }
        }
        EXPECT_GT(darkest, 110) << "a mark on the cap would read as a second pointer";
        // The skirt under the editor's hover ring (1.1 times the cap radius) is
        // darker than the cap all the way round, so the amber ring reads on it.
        double brightestSkirt = 0;
        for (int i = 0; i < 36; ++i) {
            double a = 2 * PI * i / 36;
            double rs = 1.1 * capRadius;
            brightestSkirt =
                std::max(brightestSkirt,
                         luma(around(*picture, k.x + rs * std::sin(a), k.y - rs * std::cos(a))));
        }
        EXPECT_LT(brightestSkirt, 110);
    }
}

TEST_F(PanelPicture, SectionRulesAreDarkLinesAtTheSectionBounds)
{
    ASSERT_NE(picture->rgb, nullptr);
    const Spot rules[] = {
        {"label | MODE", 190, 0},   {"MODE | REVERB", 555, 0},  {"REVERB | TONE", 965, 0},
        {"TONE | THINGS", 1255, 0}, {"THINGS | HOLD", 1545, 0}, {"HOLD | label", 1735, 0},
    };
    for (const Spot& r : rules) {
        SCOPED_TRACE(r.name);
        for (double y : {60.0, 120.0, 215.0}) {
            SCOPED_TRACE(y);
            double line = luma(pixelAt(*picture, r.x, y));
            double plate =
                (luma(pixelAt(*picture, r.x - 5, y)) + luma(pixelAt(*picture, r.x + 5, y))) / 2;
            EXPECT_LT(line, plate - 12);
        }
    }
}

TEST_F(PanelPicture, ThingNamesLandOnADarkWindowBelowTheThingKnobs)
{
    ASSERT_NE(picture->rgb, nullptr);
    // The editor prints the mode's Thing names in amber, centred at x 1340 and 1460
    // on baseline 214; names up to about 125 pixels wide must stay legible.
    for (double x : {1280.0, 1340.0, 1400.0, 1460.0, 1520.0}) {
        for (double y : {206.0, 211.0, 216.0}) {
            SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_LT(luma(around(*picture, x, y)), 30);
        }
    }
}
