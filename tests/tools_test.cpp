// The three tools as users run them: the options they share mean the same in
// each, an installed tree runs without the build, and the README's knob
// table is what the module says.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line; DISPLAY is cleared so that the editor never
// reaches a window.
Outcome run(const std::string& line)
{
    const std::string tag = testing::TempDir() + "tools_" + std::to_string(getpid());
    const std::string cmd = "{ env -u DISPLAY " + line + "; } >" + tag + ".out 2>" + tag + ".err";
    const int status = std::system(cmd.c_str());
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(tag + ".out"), slurp(tag + ".err")};
    std::remove((tag + ".out").c_str());
    std::remove((tag + ".err").c_str());
    return o;
}

struct Tool {
    const char* name;
    std::string path;
};

const Tool TOOLS[] = {
    {"qrv-render", QRV_RENDER_PATH},
    {"qrv-info", QRV_INFO_PATH},
    {"qrv-editor", QRV_EDITOR_PATH},
};

TEST(Tools, SharedOptionsMeanTheSameInEachTool)
{
    const std::string module = QRV_MODULE_PATH;
    struct Case {
        const char* name;
        std::string args;
        int code;
        const char* out;  // a part of standard output, or ""
        const char* err;  // a part of standard error, or ""
    } cases[] = {
        {"help on standard output", "--help", 0, "--plugin PATH", ""},
        {"help even after bad options", "--bogus --help", 0, "usage:", ""},
        {"version of the tool and the module", "--version", 0, " 1.2\nmodule Quorvel Reverb", ""},
        {"--module is --plugin", "--module " + module + " --version", 0, module.c_str(), ""},
        {"--opt=value", "--plugin=" + module + " --version", 0, module.c_str(), ""},
        {"a module that is none", "--plugin /dev/null --version", 1, "", "/dev/null"},
        {"unknown option", "--bogus", 2, "", "unknown option --bogus"},
        {"unknown parameter", "--set volume=3", 2, "", "unknown parameter 'volume'"},
        {"knob out of range", "--set decay=50", 2, "", "decay 50 is out of range (0 to 10)"},
        {"knob by id out of range", "--set 1=50", 2, "", "decay 50 is out of range"},
        {"mode out of range", "--set 0=9", 2, "", "mode wants hall, plate"},
        {"unknown mode", "--set=mode=cathedral", 2, "", "mode wants"},
        {"set without a value", "--set decay", 2, "", "NAME=VALUE"},
        {"option without its value", "--set", 2, "", "--set needs a value"},
        {"unknown preset", "--preset cathedral", 2, "", "--list-presets"},
        {"setting file with an error", "--preset /dev/null/x.qrv", 1, "", "cannot read setting file"},
        {"factory settings listed", "--list-presets", 0, "vocal-plate", ""},
    };
    for (const Tool& t : TOOLS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.name);
            const Outcome r = run(t.path + " " + c.args);
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            if (c.code == 2) {
                EXPECT_NE(r.err.find(std::string("Try '") + t.name + " --help'"), std::string::npos);
            }
            if (c.code == 0) {
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// Values given by name reach the plugin: the module's own texts say so.
TEST(Tools, NamedValuesReachThePlugin)
{
    Outcome r = run(std::string(QRV_INFO_PATH) + " --set MODE=mod --set 'Thing 1=10' --set thing2=0");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("10.0: MOD RATE 6.00 Hz"), std::string::npos) << r.out;
    // After --, a word that starts with a dash is a file.
    const std::string dir = testing::TempDir() + "dash_" + std::to_string(getpid());
    r = run("mkdir -p " + dir + " && cd " + dir + " && " + QRV_RENDER_PATH +
            " --quiet --demo --tail=0 -- -dash.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(access((dir + "/-dash.wav").c_str(), F_OK), 0);
    run("rm -rf " + dir);
    r = run(std::string(QRV_INFO_PATH) + " --preset vocal-plate");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("PRE-DELAY"), std::string::npos) << r.out;
}

// --state takes the plugin's saved state only. A setting file, an empty file
// or text whose keys are no parameter numbers is refused in each tool before
// any work, naming the file (and --preset for a setting file); nothing is
// written.
TEST(Tools, StateFilesThatAreNoStateAreRefused)
{
    const std::string dir = testing::TempDir() + "state_" + std::to_string(getpid());
    ASSERT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir).code, 0);
    std::ofstream(dir + "/mine.qrv") << "# a setting\nmode = plate\ndecay = 7\n";
    std::ofstream(dir + "/setting.txt") << "mode = spring\n";
    std::ofstream(dir + "/empty.state");
    std::ofstream(dir + "/text.state") << "Hello\nworld=1\n";
    std::ofstream(dir + "/range.state") << "0=2\n1=42\n";
    std::ofstream(dir + "/good.state") << "0=2\n\n1=7.5\n";
    struct Case {
        const char* file;
        int code;
        std::string says;  // after "state file DIR/FILE"
    } cases[] = {
        {"mine.qrv", 2, " is not a plugin state: line 1 is '# a setting'"},
        {"setting.txt", 2, " is not a plugin state: line 1 is 'mode = spring'"},
        {"empty.state", 2, " is empty, not a plugin state"},
        {"text.state", 2, " is not a plugin state: line 1 is 'Hello'"},
        {"range.state", 2, " line 2: decay wants a number (0 to 10), not '42'"},
        {"good.state", 0, ""},
    };
    for (const Tool& t : TOOLS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.file);
            const std::string file = dir + "/" + c.file;
            std::remove((dir + "/saved.qrv").c_str());
            std::remove((dir + "/out.wav").c_str());
            std::string line = t.path + " --state " + file + " --save-preset " + dir + "/saved.qrv";
            if (std::string(t.name) == "qrv-render")
                line += " --quiet --tail 0 --demo " + dir + "/out.wav";
            const Outcome r = run(line);
            if (c.code == 0) {
                // A state is taken: the editor goes on to look for its display
                // (run has none), the others write.
                if (std::string(t.name) == "qrv-editor") {
                    EXPECT_EQ(r.code, 1);
                    EXPECT_NE(r.err.find("cannot reach an X server"), std::string::npos) << r.err;
                } else {
                    EXPECT_EQ(r.code, 0) << r.err;
                    EXPECT_EQ(access((dir + "/saved.qrv").c_str(), F_OK), 0);
                }
                continue;
            }
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_NE(r.err.find("state file " + file + c.says), std::string::npos) << r.err;
            // A setting file is pointed to the option that reads it.
            const bool setting =
                c.file == std::string("mine.qrv") || c.file == std::string("setting.txt");
            EXPECT_EQ(r.err.find("--preset " + file + " reads it") != std::string::npos, setting)
                << r.err;
            EXPECT_NE(access((dir + "/saved.qrv").c_str(), F_OK), 0);
            EXPECT_NE(access((dir + "/out.wav").c_str(), F_OK), 0);
        }
    }
    run("rm -rf " + dir);
}

// Given a setting, qrv-info prints the setting's own value texts first, one
// line per parameter as qrv-render's summary prints them, then what a host
// sees. Without one it starts with the module.
TEST(Tools, InfoShowsTheSettingFirst)
{
    const std::string dir = testing::TempDir() + "info_" + std::to_string(getpid());
    ASSERT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir).code, 0);
    std::ofstream(dir + "/spring.state") << "0=2\n1=6\n8=1\n";
    for (const std::string& setting : {std::string("--preset surf-spring"),
                                       std::string("--set mode=spring --set decay=3.5 --set hold=on"),
                                       "--state " + dir + "/spring.state"}) {
        SCOPED_TRACE(setting);
        const Outcome info = run(std::string(QRV_INFO_PATH) + " " + setting);
        ASSERT_EQ(info.code, 0) << info.err;
        const Outcome render =
            run(std::string(QRV_RENDER_PATH) + " " + setting + " --tail 0 --demo " + dir + "/o.wav");
        ASSERT_EQ(render.code, 0) << render.err;
        const std::string summary = render.out.substr(0, render.out.find("Input "));
        ASSERT_NE(summary.find("Mode     Spring\nDecay    "), std::string::npos) << render.out;
        EXPECT_EQ(info.out.substr(0, summary.size() + 1), summary + "\n");
        // Then what it printed before: the module and its parameters.
        EXPECT_NE(info.out.find("\nModule      ", summary.size()), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\nParameters (9):"), std::string::npos) << info.out;
    }
    EXPECT_EQ(run(std::string(QRV_INFO_PATH)).out.substr(0, 7), "Module ");
    run("rm -rf " + dir);
}

// What --save-preset keeps: in qrv-render the setting the render starts
// with, before any timed change; in qrv-editor the one it ends with. A
// place that cannot take the file is found before any work.
TEST(Tools, SavedSettingsAreTheOnesAskedFor)
{
    const std::string dir = testing::TempDir() + "saved_" + std::to_string(getpid());
    ASSERT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir).code, 0);
    Outcome r = run(std::string(QRV_RENDER_PATH) +
                    " --quiet --preset surf-spring --set decay=7.25 --at 0.5 decay=9" +
                    " --at 1 mode=hall --tail 0 --save-preset " + dir + "/start.qrv --save-state " +
                    dir + "/start.state --demo " + dir + "/out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string start = slurp(dir + "/start.qrv");
    for (const char* line :
         {"\nmode   = spring\n", "\ndecay  = 7.25 ", "\nmix    = 6 ", "\nthing2 = 7 "})
        EXPECT_NE(start.find(line), std::string::npos) << line << " in\n" << start;
    EXPECT_EQ(slurp(dir + "/start.state").substr(0, 11), "0=2\n1=7.25\n");

    // The saved file starts a render at the same setting.
    r = run(std::string(QRV_INFO_PATH) + " --preset " + dir + "/start.qrv --save-preset " + dir +
            "/again.qrv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/again.qrv"), start);

    r = run(std::string(QRV_RENDER_PATH) + " --quiet --save-preset " + dir +
            "/no/such/x.qrv --demo " + dir + "/never.wav");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write setting file"), std::string::npos) << r.err;
    EXPECT_NE(access((dir + "/never.wav").c_str(), F_OK), 0);
    r = run(std::string(QRV_RENDER_PATH) + " --quiet --save-preset " + dir + "/x.txt --demo " + dir +
            "/never.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("NAME.qrv"), std::string::npos) << r.err;

    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        run("rm -rf " + dir);
        GTEST_SKIP() << "no xvfb-run for the editor";
    }
    // Under the leak checker only fontconfig's per-process caches are exempt,
    // as in the editor's own tests.
    {
        std::ofstream supp(dir + "/lsan.supp");
        supp << "leak:libfontconfig.so.1\n";
    }
    r = run("LSAN_OPTIONS=suppressions=" + dir + "/lsan.supp xvfb-run -a " +
            std::string(QRV_EDITOR_PATH) + " --preset " + dir + "/start.qrv --set thing1=2.5" +
            " --screenshot " + dir + "/shot.png --save-preset " + dir + "/end.qrv");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string expect = start;
    const size_t at = expect.find("\nthing1 = 6 ");
    ASSERT_NE(at, std::string::npos) << start;
    expect.replace(at, expect.find('\n', at + 1) - at, "\nthing1 = 2.5      # RATTLE DECAY 0.53 s");
    EXPECT_EQ(slurp(dir + "/end.qrv"), expect);
    run("rm -rf " + dir);
}

// Each factory setting reads, names its use on its first line, and renders
// without clipping at the level of the demo signal.
TEST(Tools, FactorySettingsLoadAndDoNotClip)
{
    const Outcome list = run(std::string(QRV_RENDER_PATH) + " --list-presets");
    ASSERT_EQ(list.code, 0) << list.err;
    std::vector<std::string> names;
    for (size_t at = 0; at < list.out.size();) {
        const size_t end = list.out.find('\n', at);
        const std::string line = list.out.substr(at, end - at);
        if (!line.empty() && line[0] != '(') names.push_back(line.substr(0, line.find(' ')));
        at = end == std::string::npos ? list.out.size() : end + 1;
    }
    ASSERT_GE(names.size(), 18u);
    const std::string dir = testing::TempDir();
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::string out = dir + "preset_" + std::to_string(getpid()) + ".wav";
        const Outcome r = run(std::string(QRV_RENDER_PATH) + " --preset " + n +
                              " --tail 1 --bits 16 --demo " + out);
        std::remove(out.c_str());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Clipped  0 samples"), std::string::npos) << r.out;
    }
}

// The table of what each knob does, in the README, is the one the module's
// value texts give now.
TEST(Tools, ReadmeKnobTableIsTheModules)
{
    const Outcome r = run(std::string(QRV_INFO_PATH) + " --knob-table");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string readme = slurp(std::string(QRV_SOURCE_DIR) + "/README.md");
    const std::string begin = "<!-- knob table: qrv-info --knob-table -->\n";
    const size_t a = readme.find(begin);
    const size_t b = readme.find("<!-- end of knob table -->");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(readme.substr(a + begin.size(), b - a - begin.size()), r.out)
        << "regenerate the README's table with qrv-info --knob-table";
}

// Every "Peak" line of a summary, in dBFS.
std::vector<double> peaks(const std::string& out)
{
    std::vector<double> p;
    for (size_t at = out.find("\nPeak "); at != std::string::npos; at = out.find("\nPeak ", at + 1))
        p.push_back(std::atof(out.c_str() + at + 6));
    return p;
}

// scripts/demo, the first command a user runs: from any folder, with file
// names taken from there, into out/ there, and no mode clips the demo
// signal (every peak below -1 dBFS). QRV_BIN points it at the tools built
// here, so it builds nothing.
TEST(Tools, DemoScriptRendersFromAnyFolderWithoutClipping)
{
    const std::string dir = testing::TempDir() + "demo_" + std::to_string(getpid());
    ASSERT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir + "/music/elsewhere").code, 0);
    const std::string demo =
        "QRV_BIN=" + std::string(QRV_BINARY_DIR) + " " + QRV_SOURCE_DIR + "/scripts/demo";
    const std::string elsewhere = "sh -c 'cd " + dir + "/music/elsewhere && ";
    Outcome r = run(elsewhere + demo + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const std::vector<double> p = peaks(r.out);
    EXPECT_EQ(p.size(), 7u) << r.out;  // dry and six modes
    for (double db : p) EXPECT_LT(db, -1.0) << r.out;
    for (const char* mode : {"dry", "hall", "plate", "spring", "room", "modulated", "sparkle"})
        EXPECT_EQ(access((dir + "/music/elsewhere/out/demo-" + mode + ".wav").c_str(), F_OK), 0)
            << mode;

    // A file and a setting named relative to the folder the user is in.
    r = run(std::string(QRV_RENDER_PATH) + " --quiet --demo --tail 0 " + dir + "/music/song.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(dir + "/music/mine.qrv") << "decay = 2\nthing1 = 8\n";
    r = run(elsewhere + demo + " ../song.wav --preset ../mine.qrv --mode plate'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Thing 1  8.0: PRE-DELAY"), std::string::npos) << r.out;
    for (const char* file : {"song-dry.wav", "song-plate.wav"})
        EXPECT_EQ(access((dir + "/music/elsewhere/out/" + file).c_str(), F_OK), 0) << file;
    EXPECT_NE(access((dir + "/music/elsewhere/out/song-hall.wav").c_str(), F_OK), 0);
    run("rm -rf " + dir);
}

// An installation into a fresh prefix, moved elsewhere, finds its module
// and its factory settings beside itself and renders.
TEST(Tools, InstalledTreeRunsOnItsOwn)
{
    const std::string dir = testing::TempDir() + "install_" + std::to_string(getpid());
    Outcome r = run("rm -rf " + dir + " && " + std::string(QRV_CMAKE) + " --install " +
                    QRV_BINARY_DIR + " --prefix " + dir + "/first");
    ASSERT_EQ(r.code, 0) << r.err;
    r = run("mv " + dir + "/first " + dir + "/moved");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string prefix = dir + "/moved";
    for (const char* file :
         {"/bin/qrv-render", "/bin/qrv-info", "/bin/qrv-editor", "/lib/clap/quorvel-reverb.clap",
          "/share/quorvel-reverb/presets/vocal-plate.qrv"})
        EXPECT_EQ(access((prefix + file).c_str(), F_OK), 0) << file;
    r = run(prefix + "/bin/qrv-render --version");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(prefix + "/bin/../lib/clap/quorvel-reverb.clap"), std::string::npos)
        << r.out;
    r = run(prefix + "/bin/qrv-render --preset surf-spring --tail 1 --demo " + dir + "/one.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Mode     Spring"), std::string::npos) << r.out;
    EXPECT_EQ(access((dir + "/one.wav").c_str(), F_OK), 0);
    run("rm -rf " + dir);
}

}  // namespace
