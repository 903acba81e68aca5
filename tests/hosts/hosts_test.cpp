// The LV2 bundle in real hosts, run as programs the way users run them:
// Ardour headless (ardour7-lua) on a whole session, and jalv's console on a
// JACK server of the test's own. A host that is not installed is reported in
// one line and its test skipped.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <signal.h>
#include <spawn.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_ports.h"
#include "urid_map.h"

namespace {

namespace fs = std::filesystem;
using namespace qrvlv2;
using qrvlv2test::UridMap;

// ---------------------------------------------------------------- files and programs

// A scratch folder, removed with everything in it.
struct Scratch {
    fs::path path;
    Scratch()
    {
        char tmpl[] = "/tmp/qrv-hosts-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readFile(const fs::path& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a shell command line; its exit status (-1 when it did not exit).
int shell(const std::string& line)
{
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bundle as a host finds it in an LV2 folder: a link to the built one.
bool linkBundle(const fs::path& lv2Dir)
{
    std::error_code ec;
    fs::create_directories(lv2Dir, ec);
    std::string bundle = QRV_LV2_BUNDLE;
    bundle.pop_back();  // without its trailing slash
    fs::create_directory_symlink(bundle, lv2Dir / "quorvel-reverb.lv2", ec);
    return !ec;
}

struct Audio {
    int channels = 0, rate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
    float at(size_t frame, int channel) const
    {
        return samples[frame * size_t(channels) + size_t(channel)];
    }
};

bool readAudio(const fs::path& path, Audio& a)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

bool writeAudio(const fs::path& path, const Audio& a)
{
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t n = sf_writef_float(f, a.samples.data(), sf_count_t(a.frames()));
    sf_close(f);
    return n == sf_count_t(a.frames());
}

// ---------------------------------------------------------------- settings

using Setting = std::vector<double>;  // the nine values, in parameter id order

constexpr const char* MODE_NAMES[] = {"hall", "plate", "spring", "room", "modulated", "sparkle"};

std::string asLine(const Setting& s)
{
    std::ostringstream o;
    for (double v : s) o << v << ' ';
    return o.str();
}

// qrv-render's options for a setting.
std::string renderOptions(const Setting& s)
{
    std::ostringstream o;
    o << "--mode " << MODE_NAMES[int(s[0])];
    for (uint32_t id = 1; id < NUM_CONTROLS; ++id) {
        o << " --set " << CONTROL_SYMBOLS[id] << '=';
        if (id == 8)
            o << (s[id] != 0.0 ? "on" : "off");
        else
            o << s[id];
    }
    return o.str();
}

// ---------------------------------------------------------------- Ardour

constexpr int RATE = 48000;
constexpr int SESSION_FRAMES = 240000;  // 5 s
constexpr int TAKE_FRAME = 120000;      // the take starts at 2.5 s
constexpr int SWITCH_FRAME = 192000;    // the automated Hold goes on at 4 s
const char* const EXPORT_PRESET_ID = "6a3c50e2-5a0b-4d2e-9a39-0c8f5b1e7d21";

std::string seconds(long frames)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", double(frames) / RATE);
    return text;
}

// Ardour's export of the mix against qrv-render's render of the same take:
// the same sound, at the same level. The track's fader, its panner (a stereo
// track at full width, centred) and the master bus pass audio at unity, the
// take starts after silence (Ardour's declick at the start of playback acts
// on nothing) without region fades, and the export is 32-bit float and
// undithered, so Ardour's gain staging adds nothing. Where the two differ is
// where Ardour's blocks fall when the plugin wakes from the silence before
// the take (its export starts the transport inside a block): that shifts the
// plugin's modulation, and the modulated modes' tails come out as other
// waveforms of the same sound. So the sound is compared as levels: over the
// whole, and in every 50 ms window, of the signal and of its first
// difference (its brightness), within 0.1 dB over the whole and 1 dB per
// window (measured: 0.03 dB and 0.33 dB). A wrong control value is far
// beyond that (Mix 0 instead of 10 moved the whole by 3.2 dB).
void expectSameSound(const Audio& exported, const Audio& rendered, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(exported.channels, 2);
    ASSERT_EQ(exported.rate, RATE);
    ASSERT_EQ(exported.frames(), size_t(SESSION_FRAMES));
    ASSERT_GE(rendered.frames(), size_t(SESSION_FRAMES));
    constexpr size_t WINDOW = RATE / 20;
    struct Energy {
        double level = 0.0, edge = 0.0;  // of the samples and of their first difference
    };
    auto energyOf = [](const Audio& a, size_t from, size_t to) {
        Energy e;
        for (size_t f = std::max<size_t>(from, 1); f < to; ++f)
            for (int c = 0; c < 2; ++c) {
                const double x = a.at(f, c), d = x - a.at(f - 1, c);
                e.level += x * x;
                e.edge += d * d;
            }
        return e;
    };
    auto db = [](double a, double b) { return 10.0 * std::log10(a / b); };
    const Energy whole = energyOf(rendered, 0, SESSION_FRAMES);
    const Energy got = energyOf(exported, 0, SESSION_FRAMES);
    ASSERT_GT(whole.level, 1.0) << "the render has sound";
    EXPECT_LT(std::fabs(db(got.level, whole.level)), 0.1) << "level";
    EXPECT_LT(std::fabs(db(got.edge, whole.edge)), 0.1) << "brightness";
    double worstLevel = 0.0, worstEdge = 0.0;
    size_t windows = 0;
    for (size_t from = 0; from + WINDOW <= size_t(SESSION_FRAMES); from += WINDOW) {
        const Energy r = energyOf(rendered, from, from + WINDOW);
        const Energy e = energyOf(exported, from, from + WINDOW);
        // Windows 60 dB below the whole average are silence for this purpose.
        if (r.level < 1e-6 * whole.level * double(WINDOW) / SESSION_FRAMES) {
            EXPECT_LT(e.level, 1e-4 * whole.level * double(WINDOW) / SESSION_FRAMES) << "at " << from;
            continue;
        }
        ++windows;
        worstLevel = std::max(worstLevel, std::fabs(db(e.level, r.level)));
        worstEdge = std::max(worstEdge, std::fabs(db(e.edge, r.edge)));
    }
    std::printf(
        "%s: level %.4f dB, brightness %.4f dB; per window at most %.2f and %.2f dB (%zu windows)\n",
        what, db(got.level, whole.level), db(got.edge, whole.edge), worstLevel, worstEdge, windows);
    EXPECT_GT(windows, 20u);
    EXPECT_LT(worstLevel, 1.0) << "the level of a 50 ms window";
    EXPECT_LT(worstEdge, 1.0) << "the brightness of a 50 ms window";
}

// The values Ardour reads, by step: lines "values STEP V0 .. V8".
std::map<std::string, Setting> valuesRead(const std::string& out)
{
    std::map<std::string, Setting> values;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream words(l);
        std::string keyword, step;
        if (!(words >> keyword >> step) || keyword != "values") continue;
        Setting s;
        for (double v; words >> v;) s.push_back(v);
        values[step] = s;
    }
    return values;
}

// A session in Ardour with the take on a stereo track and the plugin inserted
// by URI: presets saved right after a change and while bypassed, each loaded
// after the setting moved on (Mix and Output left as they were), Hold
// automated, the session saved, closed and reopened, the mix exported after
// each load and after the reopening. Ardour reads the values set after every
// step, and each export sounds as qrv-render's render of the take with the
// values Ardour shows.
TEST(Ardour, SessionWithThePluginExportsWhatQrvRenderRenders)
{
    if (!*QRV_ARDOUR_LUA)
        GTEST_SKIP() << "ardour7-lua (Debian: ardour) not installed: Ardour test skipped";
    if (QRV_INSTRUMENTED) GTEST_SKIP() << "Ardour cannot load a sanitizer build's plugin";
    Scratch dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path home = dir.path / "home", config = home / ".config/ardour7";
    fs::create_directories(config / "scripts");
    fs::create_directories(config / "export");
    fs::copy_file(fs::path(QRV_HOSTS_DIR) / "take_signal.lua", config / "scripts/take_signal.lua");
    // Exports as 32-bit float WAV at the session rate, undithered.
    std::ofstream(config / "export/qrv-float.preset")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<ExportPreset id=\"" << EXPORT_PRESET_ID << "\" name=\"QRV float WAV\">\n"
        << "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
        << "  <ExportFilename>\n    <Folder relative=\"0\" path=\"/tmp\"/>\n"
        << "    <Field name=\"label\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n";

    const Setting before = {0, 5, 0, 5, 5, 5, 5, 5, 0};
    const Setting change = {2, 7.5, 10, 5.5, 4, 6, 3, 7, 0};  // Spring
    const Setting preset = {1, 9, 10, 6, 2, 8, 1.5, 9, 0};    // Plate
    const Setting after = {4, 2.5, 10, 6, 7, 3, 6, 2, 0};
    const fs::path log = dir.path / "ardour.log";
    const std::string line =
        "cd " + quote(dir.path) + " && HOME=" + quote(home) + " QRV_BEFORE=" + quote(asLine(before)) +
        " QRV_CHANGE=" + quote(asLine(change)) + " QRV_PRESET=" + quote(asLine(preset)) +
        " QRV_AFTER=" + quote(asLine(after)) + " timeout 300 " + QRV_ARDOUR_LUA + " " +
        quote(std::string(QRV_HOSTS_DIR) + "/ardour_session.lua") + " " +
        quote(dir.path / "session") + " " + quote(dir.path / "out") + " " +
        std::to_string(SESSION_FRAMES) + " " + std::to_string(TAKE_FRAME) + " " +
        std::to_string(SWITCH_FRAME) + " " + EXPORT_PRESET_ID + " </dev/null >" + quote(log) +
        " 2>&1";
    // ardour7-lua 7.3 crashes now and then on its own: in its teardown at
    // exit (1 run in 6 of a session without any plugin), and with a heap found
    // corrupted in Session::save_state, lilv_state_save or close_session, the
    // more often when its Lua thread deactivates and activates plugins while
    // the engine runs, or in its export's teardown, and more often on a busy
    // machine (the test runs alone, see CMakeLists.txt); valgrind finds no
    // invalid access in a whole run. A run that crashed is run again, up to
    // five times in all; a crash at exit after the script ended counts as
    // finished.
    int status = -1;
    std::string out, crashes;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        fs::remove_all(dir.path / "session", ec);
        fs::remove_all(home / ".lv2", ec);
        ASSERT_TRUE(linkBundle(home / ".lv2"));
        for (const char* name : {"change", "bypassed", "reopened"}) {
            fs::remove_all(dir.path / "out" / name, ec);
            fs::create_directories(dir.path / "out" / name);
        }
        status = shell(line);
        out = readFile(log);
        if (out.find("\ndone\n") != std::string::npos || status == 0 || status == 1) break;
        crashes += "attempt " + std::to_string(attempt + 1) + ": exit status " +
                   std::to_string(status) + "\n" + out + "\n";
    }
    ASSERT_NE(out.find("\ndone\n"), std::string::npos) << "the script did not finish\n"
                                                       << crashes << out;
    EXPECT_TRUE(status == 0 || status == 128 + SIGABRT || status == 128 + SIGSEGV)
        << "exit status " << status << "\n"
        << out;

    std::map<std::string, Setting> values = valuesRead(out);
    const std::pair<const char*, const Setting*> steps[] = {
        {"before", &before},          {"changed", &change},  {"change-loaded", &change},
        {"bypassed-loaded", &preset}, {"reopened", &preset},
    };
    for (const auto& [step, want] : steps) {
        ASSERT_EQ(values.count(step), 1u) << step << "\n" << out;
        ASSERT_EQ(values[step].size(), size_t(NUM_CONTROLS)) << step;
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
            EXPECT_EQ(values[step][id], (*want)[id]) << step << ' ' << CONTROL_SYMBOLS[id];
    }
    EXPECT_NE(out.find("take " + std::to_string(SESSION_FRAMES - TAKE_FRAME)), std::string::npos)
        << out;
    for (const char* name : {"change", "bypassed", "reopened"})
        EXPECT_NE(out.find(std::string("export ") + name + " ok"), std::string::npos) << out;

    // The take Ardour bounced from take_signal.lua: its noise bursts and
    // clicks, from a place in the pattern the test does not know.
    Audio left, right;
    fs::path takeDir;
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "session"))
        if (e.path().filename() == "take%L.wav") takeDir = e.path().parent_path();
    ASSERT_FALSE(takeDir.empty()) << "no take in the session";
    ASSERT_TRUE(readAudio(takeDir / "take%L.wav", left));
    ASSERT_TRUE(readAudio(takeDir / "take%R.wav", right));
    ASSERT_EQ(left.channels, 1);
    ASSERT_EQ(right.channels, 1);
    const size_t takeFrames = size_t(SESSION_FRAMES - TAKE_FRAME);
    ASSERT_EQ(left.frames(), takeFrames);
    ASSERT_EQ(right.frames(), takeFrames);
    int clicks = 0;
    double energy = 0.0;
    for (size_t f = 0; f < takeFrames; ++f) {
        ASSERT_LE(std::fabs(left.samples[f]), 0.5f) << f;
        clicks += left.samples[f] == 0.5f && right.samples[f] == -0.25f;
        energy += double(left.samples[f]) * left.samples[f];
    }
    EXPECT_GE(clicks, 2);
    EXPECT_GT(energy, 100.0);
    EXPECT_NE(left.samples, right.samples);
    // The session's audio: silence, then the take.
    Audio input;
    input.channels = 2;
    input.rate = RATE;
    input.samples.assign(size_t(SESSION_FRAMES) * 2, 0.0f);
    for (size_t f = 0; f < takeFrames; ++f) {
        input.samples[2 * (TAKE_FRAME + f)] = left.samples[f];
        input.samples[2 * (TAKE_FRAME + f) + 1] = right.samples[f];
    }
    ASSERT_TRUE(writeAudio(dir.path / "take.wav", input));

    // qrv-render on the same audio and setting, and the automated Hold, in
    // blocks of Ardour's length: the plugin parks on the silence before the
    // take after the same number of frames. The render runs a second past the
    // session (the comparison takes the session's length), so the fade the
    // renderer gives an output that ends while it sounds falls outside it.
    const size_t at = out.find("\ncycle ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string render = std::string(QRV_RENDER) + " --quiet --bits float --tail 1 --block " +
                               std::to_string(std::stoul(out.substr(at + 7))) + " ";
    ASSERT_EQ(shell(render + renderOptions(change) + " " + quote(dir.path / "take.wav") + " " +
                    quote(dir.path / "change.wav")),
              0);
    ASSERT_EQ(shell(render + renderOptions(preset) + " " + quote(dir.path / "take.wav") + " " +
                    quote(dir.path / "bypassed.wav")),
              0);
    ASSERT_EQ(shell(render + renderOptions(preset) + " --at " + seconds(SWITCH_FRAME) + " hold=on " +
                    quote(dir.path / "take.wav") + " " + quote(dir.path / "reopened.wav")),
              0);
    for (const char* name : {"change", "bypassed", "reopened"}) {
        Audio exported, rendered;
        ASSERT_TRUE(readAudio(dir.path / "out" / name / "export.wav", exported)) << name;
        ASSERT_TRUE(readAudio(dir.path / (std::string(name) + ".wav"), rendered)) << name;
        expectSameSound(exported, rendered, name);
    }
}

// ---------------------------------------------------------------- jalv

// jalv's console needs a JACK server: one of the test's own, on jackd2's
// dummy backend (no sound card), under a name no other test uses; stopped
// with the test.
struct JackServer {
    std::string name;
    pid_t pid = -1;
    explicit JackServer(const fs::path& log)
    {
        name = "qrv-hosts-" + std::to_string(getpid());
        const std::string line = "exec " + std::string(QRV_JACKD) + " -n " + name +
                                 " -d dummy -r 48000 -p 256 >" + quote(log) + " 2>&1";
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
    }
    ~JackServer()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Waits until the server takes clients.
    bool ready() const
    {
        return pid > 0 &&
               shell(std::string(QRV_JACK_WAIT) + " -s " + name + " -w -t 20 >/dev/null 2>&1") == 0;
    }
};

// The control values jalv printed last ("SYMBOL = VALUE" lines).
std::map<std::string, double> controlsShown(const std::string& out)
{
    std::map<std::string, double> shown;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("> ", 0) == 0) l.erase(0, 2);  // after the prompt
        std::istringstream words(l);
        std::string symbol, eq;
        double v;
        if (words >> symbol >> eq >> v && eq == "=") shown[symbol] = v;
    }
    return shown;
}

// Saves an instance of the plugin set to `values` into `dir` as jalv's own
// save does (lilv_state_save of the instance and its port values).
bool saveStateDir(const Setting& values, const fs::path& dir)
{
    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, QRV_LV2_BUNDLE);
    lilv_world_load_bundle(world, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* uri = lilv_new_uri(world, PLUGIN_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    UridMap urids;
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &urids.unmap};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
    bool ok = false;
    if (LilvInstance* inst = plugin ? lilv_plugin_instantiate(plugin, 48000, features) : nullptr) {
        std::vector<float> audio(256, 0.0f), out(256), outR(256);
        float control[NUM_CONTROLS];
        for (uint32_t id = 0; id < NUM_CONTROLS; ++id) {
            control[id] = float(values[id]);
            lilv_instance_connect_port(inst, controlPort(id), &control[id]);
        }
        lilv_instance_connect_port(inst, PORT_IN_L, audio.data());
        lilv_instance_connect_port(inst, PORT_IN_R, audio.data());
        lilv_instance_connect_port(inst, PORT_OUT_L, out.data());
        lilv_instance_connect_port(inst, PORT_OUT_R, outR.data());
        lilv_instance_activate(inst);
        lilv_instance_run(inst, 256);
        struct Ports {
            const float* control;
            LV2_URID floatType;
        } ports{control, urids.map.map(&urids, LV2_ATOM__Float)};
        LilvState* state = lilv_state_new_from_instance(
            plugin, inst, &urids.map, nullptr, nullptr, nullptr, dir.c_str(),
            [](const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void* {
                auto& p = *static_cast<Ports*>(data);
                for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
                    if (!std::strcmp(symbol, CONTROL_SYMBOLS[id])) {
                        *size = sizeof(float);
                        *type = p.floatType;
                        return &p.control[id];
                    }
                return nullptr;
            },
            &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        ok = state && lilv_state_save(world, &urids.map, &urids.unmap, state, nullptr, dir.c_str(),
                                      "state.ttl") == 0;
        lilv_state_free(state);
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
    }
    lilv_world_free(world);
    return ok;
}

// jalv's console on the bundle: control values set on its command line and
// at its prompt, then a state directory restored with -l. jalv 1.6's console
// cannot save (only its GTK and Qt windows can); the directory is written as
// its save writes one, through lilv.
TEST(Jalv, ConsoleSetsPortsAndRestoresAState)
{
    if (!*QRV_JALV || !*QRV_JACKD || !*QRV_JACK_WAIT)
        GTEST_SKIP() << "jalv or jackd (Debian: jalv, jackd2) not installed: jalv test skipped";
    if (QRV_INSTRUMENTED) GTEST_SKIP() << "jalv cannot load a sanitizer build's plugin";
    Scratch dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(linkBundle(dir.path / "lv2"));
    JackServer jack(dir.path / "jackd.log");
    ASSERT_TRUE(jack.ready()) << readFile(dir.path / "jackd.log");
    const std::string env = "JACK_DEFAULT_SERVER=" + jack.name +
                            " JACK_NO_START_SERVER=1 LV2_PATH=" + quote(dir.path / "lv2") + " ";
    // jalv reads commands until its input ends, then quits.
    auto runJalv = [&](const std::string& options, const std::string& commands, std::string& out) {
        std::ofstream(dir.path / "commands") << commands;
        const fs::path log = dir.path / "jalv.log";
        const int status =
            shell(env + "timeout 60 " + QRV_JALV + " -n qrv-jalv " + options + " " + PLUGIN_URI +
                  " <" + quote(dir.path / "commands") + " >" + quote(log) + " 2>&1");
        out = readFile(log);
        return status;
    };

    std::string out;
    ASSERT_EQ(runJalv("-c decay=7.5 -c mode=2", "mix = 3\nhold = 1\ncontrols\n", out), 0) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    std::map<std::string, double> shown = controlsShown(out);
    const Setting set = {2, 7.5, 3, 5, 5, 5, 5, 5, 1};
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        EXPECT_EQ(shown[CONTROL_SYMBOLS[id]], set[id]) << CONTROL_SYMBOLS[id] << "\n" << out;

    const Setting saved = {4, 8.25, 6.5, 4.5, 3, 7, 2, 8, 0};
    const fs::path stateDir = dir.path / "state";
    ASSERT_TRUE(saveStateDir(saved, stateDir));
    ASSERT_EQ(runJalv("-l " + quote(stateDir), "controls\n", out), 0) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    shown = controlsShown(out);
    for (uint32_t id = 0; id < NUM_CONTROLS; ++id)
        EXPECT_EQ(shown[CONTROL_SYMBOLS[id]], saved[id]) << CONTROL_SYMBOLS[id] << "\n" << out;
}

}  // namespace
