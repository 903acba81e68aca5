// The LV2 editor under a virtual X server, as an LV2 host embeds it: it
// opens inside the host's window, follows the host's port values, sends the
// user's edits back as port writes between touch notifications, and takes
// the sizes the host asks for within its proportions.
#include "lv2_helpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "panel_layout.h"
#include "xhost.h"

// fontconfig keeps the patterns of the fonts the editor looked up for its
// text in per-process caches for the life of the process, as in the
// editor's own tests; everything else is leak-checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}

namespace qrvlv2test {
namespace {

// What the editor sent the host, in order: 'B' touch begin, 'V' value, 'E'
// touch end.
struct Sent {
    char kind;
    uint32_t port;
    float value;
};

struct UiHost {
    std::vector<Sent> sent;
    std::vector<std::pair<int, int>> sizes;  // every size the editor told the host

    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer)
    {
        auto& h = *static_cast<UiHost*>(const_cast<void*>(c));
        ASSERT_EQ(size, sizeof(float));
        ASSERT_EQ(format, 0u);
        h.sent.push_back({'V', port, *static_cast<const float*>(buffer)});
    }
    static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
    {
        static_cast<UiHost*>(handle)->sent.push_back({grabbed ? 'B' : 'E', port, 0.0f});
    }
    static int resize(LV2UI_Feature_Handle handle, int w, int h)
    {
        static_cast<UiHost*>(handle)->sizes.emplace_back(w, h);
        return 0;
    }
};

qrvxhost::VirtualServer& virtualX()
{
    static qrvxhost::VirtualServer x;
    qrvxhost::start(x);
    return x;
}

class Lv2Editor : public ::testing::Test {
protected:
    static constexpr int PARENT_X = 40, PARENT_Y = 30, WIDTH = 1400;

    Display* xd = nullptr;
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* desc = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleIface = nullptr;

    UiHost host;
    LV2UI_Resize resizeFeature{&host, UiHost::resize};
    LV2UI_Touch touchFeature{&host, UiHost::touch};
    Features features{256};
    float rate = 44100.0f;
    LV2_Options_Option uiOptions[2] = {};
    LV2_Feature parentF{LV2_UI__parent, nullptr}, resizeF{LV2_UI__resize, &resizeFeature},
        touchF{LV2_UI__touch, &touchFeature}, idleF{LV2_UI__idleInterface, nullptr},
        optionsF{LV2_OPTIONS__options, uiOptions};
    const LV2_Feature* list[7] = {};

    void SetUp() override
    {
        qrvxhost::VirtualServer& x = virtualX();
        ASSERT_FALSE(x.display.empty()) << x.error;
        setenv("DISPLAY", x.display.c_str(), 1);
        xd = XOpenDisplay(x.display.c_str());
        ASSERT_NE(xd, nullptr);
        parent = qrvxhost::createParentWindow(xd, PARENT_X, PARENT_Y, WIDTH, WIDTH * 9 / 20);
        ASSERT_NE(parent, 0u);

        // The editor as lilv names it: its binary and its URI.
        ASSERT_NE(bundle().plugin, nullptr);
        LilvUIs* uis = lilv_plugin_get_uis(bundle().plugin);
        ASSERT_EQ(lilv_uis_size(uis), 1u);
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        const std::string uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        lilv_uis_free(uis);
        ASSERT_NE(path, nullptr);
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        lilv_free(path);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        for (uint32_t i = 0; (desc = entry(i)); ++i)
            if (uiUri == desc->URI) break;
        ASSERT_NE(desc, nullptr);

        parentF.data = reinterpret_cast<void*>(uintptr_t(parent));
        uiOptions[0] = {LV2_OPTIONS_INSTANCE,
                        0,
                        features.urids(LV2_PARAMETERS__sampleRate),
                        sizeof rate,
                        features.urids(LV2_ATOM__Float),
                        &rate};
        const LV2_Feature* all[] = {
            &parentF, &resizeF, &touchF, &idleF, &optionsF, &features.mapFeature, nullptr};
        std::copy(std::begin(all), std::end(all), list);
        handle =
            desc->instantiate(desc, PLUGIN_URI, QRV_LV2_BUNDLE, UiHost::write, &host, &widget, list);
        ASSERT_NE(handle, nullptr);
        idleIface =
            static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idleIface, nullptr);
        // A host sends every control's value once the editor is up.
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
            const LilvPort* port = lilv_plugin_get_port_by_index(bundle().plugin, controlPort(id));
            LilvNode* def = nullptr;
            lilv_port_get_range(bundle().plugin, port, &def, nullptr, nullptr);
            portEvent(controlPort(id), lilv_node_as_float(def));
            lilv_node_free(def);
        }
        idle(2);
    }

    void TearDown() override
    {
        if (handle) desc->cleanup(handle);
        if (library) dlclose(library);
        if (xd) {
            if (parent) XDestroyWindow(xd, parent);
            XCloseDisplay(xd);
        }
    }

    void portEvent(uint32_t port, float v) { desc->port_event(handle, port, sizeof v, 0, &v); }

    void settle()
    {
        XSync(xd, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    void idle(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            settle();
            EXPECT_EQ(idleIface->idle(handle), 0);
        }
    }
    Window editorWindow() { return Window(reinterpret_cast<uintptr_t>(widget)); }
    bool windowSize(int& w, int& h)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(xd, editorWindow(), &a)) return false;
        w = a.width;
        h = a.height;
        return true;
    }
    // The pointer over a point of the panel (panel units), through XTest.
    void pointAt(double px, double py)
    {
        const double s = WIDTH / qrvgui::PANEL_W;
        XTestFakeMotionEvent(xd, -1, PARENT_X + int(std::lround(px * s)),
                             PARENT_Y + int(std::lround(py * s)), CurrentTime);
        settle();
    }
};

TEST_F(Lv2Editor, OpensInTheHostsWindowAtItsSize)
{
    const std::vector<Window> kids = qrvxhost::childWindows(xd, parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], editorWindow()) << "the widget is the editor's window";
    int w = 0, h = 0;
    ASSERT_TRUE(windowSize(w, h));
    EXPECT_EQ(w, WIDTH);
    EXPECT_EQ(h, WIDTH * 9 / 20);
    ASSERT_EQ(host.sizes.size(), 1u) << "the host is told the editor's size";
    EXPECT_EQ(host.sizes[0], std::make_pair(w, h));
    EXPECT_TRUE(host.sent.empty()) << "the host's own values are not sent back";
}

// The host moves Decay to 8; a drag on the DECAY knob then starts from 8, and
// the host gets the new value between a touch and its release.
TEST_F(Lv2Editor, FollowsThePortsAndWritesEditsBack)
{
    const uint32_t decayPort = controlPort(1);
    portEvent(decayPort, 8.0f);
    idle(2);
    pointAt(qrvgui::QRVKNOB[0][0], qrvgui::QRVKNOB[0][1]);
    XTestFakeButtonEvent(xd, 1, True, CurrentTime);
    idle();
    XTestFakeRelativeMotionEvent(xd, 0, -25, CurrentTime);  // up by 25 window pixels
    idle();
    XTestFakeButtonEvent(xd, 1, False, CurrentTime);
    idle(2);

    ASSERT_GE(host.sent.size(), 3u);
    EXPECT_EQ(host.sent.front().kind, 'B');
    EXPECT_EQ(host.sent.back().kind, 'E');
    for (const Sent& s : host.sent) EXPECT_EQ(s.port, decayPort) << s.kind;
    const Sent& last = host.sent[host.sent.size() - 2];
    ASSERT_EQ(last.kind, 'V');
    // 25 pixels at 1400 wide are 35.7 panel units, 1.43 on the knob's scale.
    EXPECT_NEAR(last.value, 9.43f, 0.02f);

    // The host echoes the value back, as hosts do: nothing more is sent.
    const size_t before = host.sent.size();
    portEvent(decayPort, last.value);
    idle(2);
    EXPECT_EQ(host.sent.size(), before);
}

TEST_F(Lv2Editor, TakesTheHostsSizesWithinItsProportions)
{
    auto resize = static_cast<const LV2UI_Resize*>(desc->extension_data(LV2_UI__resize));
    ASSERT_NE(resize, nullptr);
    int w = 0, h = 0;
    struct Case {
        int askW, askH, w, h;
        bool told;  // the host hears of a size other than the one it asked for
    } cases[] = {
        {700, 315, 700, 315, false},
        {1000, 1000, 1000, 450, true},
        {100, 45, 700, 315, true},
    };
    for (const Case& c : cases) {
        host.sizes.clear();
        EXPECT_EQ(resize->ui_resize(handle, c.askW, c.askH), 0);
        idle();
        ASSERT_TRUE(windowSize(w, h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.askW << "x" << c.askH;
        if (c.told)
            EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{c.w, c.h}}));
        else
            EXPECT_TRUE(host.sizes.empty());
    }
}

// suil's Qt5 wrapper sizes the editor's window itself, with no ui:resize
// call: the editor draws at the new size, letterboxed (1066 x 630 holds the
// editor 1066 x 480 between bands of 75 pixels).
TEST_F(Lv2Editor, DrawsAtTheSizeAWrapperGivesItsWindow)
{
    auto pixel = [&](int x, int y) {
        XImage* img = XGetImage(xd, editorWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return ~0ul;
        const unsigned long v = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        return v;
    };
    constexpr unsigned long BACKGROUND = 0x0a0a0a;
    EXPECT_NE(pixel(5, 20), BACKGROUND) << "the panel, before";
    XResizeWindow(xd, editorWindow(), 1066, 630);
    idle(3);
    int w = 0, h = 0;
    ASSERT_TRUE(windowSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1066, 630));
    EXPECT_EQ(pixel(5, 20), BACKGROUND) << "the band above";
    EXPECT_EQ(pixel(500, 620), BACKGROUND) << "the band below";
    EXPECT_NE(pixel(5, 80), BACKGROUND) << "the panel, after";
}

TEST_F(Lv2Editor, LeavesNoWindowBehind)
{
    desc->cleanup(handle);
    handle = nullptr;
    XSync(xd, False);
    EXPECT_TRUE(qrvxhost::childWindows(xd, parent).empty());
}

}  // namespace
}  // namespace qrvlv2test
