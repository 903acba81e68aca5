// What the editor costs the host's main thread: the two tone curves it
// recomputes after a change of a knob that shapes them, a full frame at
// 1400 px drawn into an image surface, and, through the built module in a
// real window under a virtual X server, a repaint after host automation and
// an idle timer tick.
#include <X11/Xlib.h>
#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gui.h"
#include "host.h"
#include "param_ids.h"
#include "tone_curve.h"
#include "xhost.h"

namespace {

constexpr int WIDTH = 1400;

// The current Hall setting with LOW moved, and the centred one: the pair the
// graph shows.
void BM_ToneCurvesTwo(benchmark::State& state)
{
    qrv::Setting now, ref;
    now.mode = ref.mode = static_cast<int>(state.range(0));
    now.low = 0.2;
    std::vector<double> a(qrv::TONE_POINTS), b(qrv::TONE_POINTS);
    for (auto _ : state) {
        qrv::toneCurve(now, 48000.0, qrv::toneGridHz(), qrv::TONE_POINTS, a.data());
        qrv::toneCurve(ref, 48000.0, qrv::toneGridHz(), qrv::TONE_POINTS, b.data());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_ToneCurvesTwo)->DenseRange(0, 5)->ArgName("mode")->Unit(benchmark::kMicrosecond);

// A full editor frame at 1400 px as the window's repaint composes it (a
// back buffer, then one paint) into an image surface, after a change of Mix
// (arg 0: the curves are kept) or of Decay (arg 1: they are recomputed).
void BM_EditorFrame(benchmark::State& state)
{
    const bool decay = state.range(0) == 1;
    double param[9] = {0, 5, 5, 5, 5, 5, 5, 5, 0};
    qrvgui::Gui g;
    g.win = 1;
    g.w = WIDTH;
    g.h = int(std::lround(WIDTH * 0.45));
    g.dragKnob = -1;
    g.hover = 0;
    g.hot = true;
    g.lastClickKnob = -2;
    g.getParam = [&](int id) { return param[id]; };
    g.setParam = [&](int id, double v) { param[id] = v; };
    g.gestureParam = [](int, bool) {};
    g.statusText = [] { return std::string("CPU 0.0 % of one core"); };
    g.fetchCurves = [&](std::vector<double>& n, std::vector<double>& r) {
        qrv::graphCurves(qrv::settingOf([&](int id) { return param[id]; }), 48000.0, n, r);
    };
    g.panel = qrvgui::decodeBuiltinPanel();
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.w, g.h);
    auto frame = [&] { qrvgui::composeFrame(g, target); };
    frame();  // scales the picture, computes the curves
    int i = 0;
    for (auto _ : state) {
        param[decay ? 1 : 2] = 4.0 + 0.1 * (i++ % 10);
        frame();
    }
    cairo_surface_destroy(target);
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1)->ArgName("decay")->Unit(benchmark::kMillisecond);

// The module's editor open at 1400 px in a host window on a virtual X
// server, its timer driven by hand.
struct EditorRig {
    qrvxhost::VirtualServer x;
    Display* xd = nullptr;
    Window parent = 0;
    qrvhost::Module module;
    qrvhost::Host host;
    qrvhost::Instance inst;
    std::string error;

    bool open()
    {
        if (!qrvxhost::start(x)) return fail(x.error);
        setenv("DISPLAY", x.display.c_str(), 1);
        xd = XOpenDisplay(x.display.c_str());
        if (!xd) return fail("cannot connect to the virtual X server");
        if (!qrvhost::load(module, QRV_MODULE_PATH)) return fail(module.error);
        if (!qrvhost::create(inst, module, host) || !qrvhost::init(inst))
            return fail("cannot create the plugin");
        const clap_plugin_gui_t* gui = qrvhost::gui(inst);
        if (!gui || !gui->create(inst.plugin, CLAP_WINDOW_API_X11, false) ||
            !gui->set_size(inst.plugin, WIDTH, uint32_t(std::lround(WIDTH * 0.45))))
            return fail("no editor");
        parent = qrvxhost::createParentWindow(xd, 40, 30, WIDTH, unsigned(std::lround(WIDTH * 0.45)));
        clap_window_t win{};
        win.api = CLAP_WINDOW_API_X11;
        win.x11 = parent;
        if (!parent || !gui->set_parent(inst.plugin, &win) || !gui->show(inst.plugin))
            return fail("the editor does not show");
        XSync(xd, False);
        for (int i = 0; i < 20; ++i) tick();
        return true;
    }
    bool fail(const std::string& why)
    {
        error = why;
        return false;
    }
    void tick() { qrvhost::fireTimers(host, inst.plugin); }
    void automate(clap_id id, double v)
    {
        qrvhost::InputEvents in;
        qrvhost::addParamValue(in, id, v);
        qrvhost::OutputEvents out;
        qrvhost::params(inst)->flush(inst.plugin, &in.list, &out.list);
    }
    ~EditorRig()
    {
        qrvhost::destroy(inst);
        if (xd) {
            if (parent) XDestroyWindow(xd, parent);
            XCloseDisplay(xd);
        }
    }
};

// The tick after a host automation of Mix (arg 2) or Decay (arg 1): the
// whole frame composed off-screen and put on the window, synced with the
// server.
void BM_EditorRepaint(benchmark::State& state)
{
    EditorRig rig;
    if (!rig.open()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const clap_id id = clap_id(state.range(0));
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.automate(id, 3.0 + 0.1 * (i++ % 15));
        state.ResumeTiming();
        rig.tick();
    }
}
BENCHMARK(BM_EditorRepaint)->Arg(2)->Arg(1)->ArgName("param")->Unit(benchmark::kMillisecond);

// A tick of the open editor with nothing to do.
void BM_EditorIdleTick(benchmark::State& state)
{
    EditorRig rig;
    if (!rig.open()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    for (auto _ : state) rig.tick();
}
BENCHMARK(BM_EditorIdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace
