// qrv-editor as a user ends it, under a virtual X server: the window's close
// button (the window manager's WM_DELETE_WINDOW request), Q and Escape typed
// into the editor, and a connection the window manager kills. Each ends the
// tool with the --save-preset file holding the edits made in the window, and
// the list of edits prints values as the panel names them.
#include "editor_helpers.h"
#include "panel_layout.h"

#include <X11/keysym.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int WIDTH = 1000;  // the editor's width: panel units times 0.5

class EditorTool : public testing::Test {
protected:
    Display* xd = nullptr;
    std::string dir;
    pid_t pid = -1;

    void SetUp() override
    {
        qrvtest::VirtualX& x = qrvtest::virtualX();
        ASSERT_FALSE(x.display.empty()) << x.error;
        xd = XOpenDisplay(x.display.c_str());
        ASSERT_NE(xd, nullptr);
        char templ[] = "/tmp/qrv-editor-tool-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // Under the leak checker only fontconfig's per-process caches are
        // exempt, as in the editor's own tests.
        std::ofstream(dir + "/lsan.supp") << "leak:libfontconfig.so.1\n";
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (xd) XCloseDisplay(xd);
        std::system(("rm -rf " + dir).c_str());
    }

    std::string out() const { return slurp(dir + "/out.txt"); }
    std::string err() const { return slurp(dir + "/err.txt"); }

    // Starts the tool on the virtual display, its output into files.
    void start(std::vector<std::string> args)
    {
        std::remove((dir + "/out.txt").c_str());
        std::remove((dir + "/err.txt").c_str());
        args.insert(args.begin(),
                    {QRV_EDITOR_PATH, "--plugin", QRV_MODULE_PATH, "--width", std::to_string(WIDTH)});
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", qrvtest::virtualX().display.c_str(), 1);
            setenv("LSAN_OPTIONS",
                   ("suppressions=" + dir + "/lsan.supp:print_suppressions=0").c_str(), 1);
            const int o = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    bool running()
    {
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }

    // Waits until the tool's output holds `text`; false when it ended first.
    bool waitFor(const std::string& text)
    {
        while (out().find(text) == std::string::npos) {
            if (!running()) return out().find(text) != std::string::npos;
            usleep(10000);
        }
        return true;
    }

    // The exit status of the tool, once it has ended.
    int finish()
    {
        int status = 0;
        const pid_t done = waitpid(pid, &status, 0);
        pid = -1;
        if (done < 0 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // The tool's top-level window, found by its name.
    Window frame()
    {
        for (Window w : qrvxhost::childWindows(xd, DefaultRootWindow(xd))) {
            char* name = nullptr;
            const bool ours =
                XFetchName(xd, w, &name) && name && std::string(name) == "Quorvel Reverb";
            if (name) XFree(name);
            if (ours) return w;
        }
        return 0;
    }

    // A click on a point of the panel (2000 x 240 units), as the pointer does.
    void click(Window f, double px, double py)
    {
        int x = 0, y = 0;
        ASSERT_TRUE(qrvxhost::rootPosition(xd, f, x, y));
        const double s = WIDTH / 2000.0;
        XTestFakeMotionEvent(xd, -1, x + int(std::lround(px * s)), y + int(std::lround(py * s)),
                             CurrentTime);
        XTestFakeButtonEvent(xd, 1, True, CurrentTime);
        XTestFakeButtonEvent(xd, 1, False, CurrentTime);
        XSync(xd, False);
    }
};

// A window manager's close button: the WM_DELETE_WINDOW request, sent to the
// window's owner as ICCCM says (no event mask).
void closeButton(Display* xd, Window f)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = f;
    ev.xclient.message_type = XInternAtom(xd, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(xd, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(xd, f, False, NoEventMask, &ev);
    XSync(xd, False);
}

// A key typed with the pointer over the editor, through the server as a
// keyboard sends it.
void typeKey(Display* xd, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(xd, key);
    XTestFakeKeyEvent(xd, code, True, CurrentTime);
    XTestFakeKeyEvent(xd, code, False, CurrentTime);
    XSync(xd, False);
}

TEST_F(EditorTool, EveryWayToEndKeepsTheEditsMadeInTheWindow)
{
    struct Case {
        const char* name;
        std::function<void(Display*, Window)> end;
        const char* err;  // standard error, whole
    } cases[] = {
        {"close button", closeButton, ""},
        {"Q", [](Display* d, Window) { typeKey(d, XK_q); }, ""},
        {"Escape", [](Display* d, Window) { typeKey(d, XK_Escape); }, ""},
        // The window manager's last resort for a window that ignores the
        // request: the server drops the tool's connection.
        {"connection killed", [](Display* d, Window f) { XKillClient(d, f), XSync(d, False); },
         "qrv-editor: the X connection was lost; saved "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = dir + "/end.qrv";
        std::remove(saved.c_str());
        start({"--set", "mode=plate", "--set", "decay=7.5", "--save-preset", saved});
        ASSERT_TRUE(waitFor("edits are listed below")) << err();
        const Window f = frame();
        ASSERT_NE(f, 0u);
        // The window takes part in the close protocol.
        Atom* protocols = nullptr;
        int count = 0;
        ASSERT_TRUE(XGetWMProtocols(xd, f, &protocols, &count));
        const Atom deleteWindow = XInternAtom(xd, "WM_DELETE_WINDOW", False);
        EXPECT_EQ(std::count(protocols, protocols + count, deleteWindow), 1);
        XFree(protocols);

        // Two edits in the window, listed as the panel names their values.
        click(f, qrvgui::QRVBTN[2][0], qrvgui::QRVBTN[2][1]);  // SPRING
        ASSERT_TRUE(waitFor("\nMode = Spring\n")) << out();
        click(f, qrvgui::QRVBTN[6][0], qrvgui::QRVBTN[6][1]);  // HOLD
        ASSERT_TRUE(waitFor("\nHold = On\n")) << out();
        EXPECT_EQ(out().find(" = 2.00"), std::string::npos) << out();

        c.end(xd, f);
        EXPECT_EQ(finish(), 0) << err();
        const std::string file = slurp(saved);
        for (const char* line : {"\nmode   = spring\n", "\ndecay  = 7.5 ", "\nhold   = on\n"})
            EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
        if (*c.err) {
            EXPECT_EQ(err(), c.err + saved + "\n");
        } else {
            EXPECT_EQ(err(), "");
            EXPECT_NE(out().find("qrv-editor: saved " + saved + "\n"), std::string::npos) << out();
        }
    }
}

// --help says how to end it.
TEST_F(EditorTool, HelpSaysHowToEnd)
{
    start({"--help"});
    ASSERT_EQ(finish(), 0);
    for (const char* text : {"Close the window", "press Q or Escape"})
        EXPECT_NE(out().find(text), std::string::npos) << out();
}

}  // namespace
