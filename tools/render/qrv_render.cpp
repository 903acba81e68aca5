// qrv-render: renders audio offline through the built module, driving it
// through CLAP exactly as a DAW would (dlopen, clap_entry, factory, params
// flush, configurable ports, activation, process calls, state).
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_signal.h"
#include "host.h"
#include "param_ids.h"

namespace {

using qrv::NUM_PARAMS;

const char* const MODES[qrv::NUM_MODES] = {"hall", "plate", "spring", "room", "modulated", "sparkle"};
// The names the options give the parameters, and the labels of the summary,
// indexed by parameter id.
const char* const NAMES[NUM_PARAMS] = {"mode", "decay",  "mix",    "output", "low",
                                       "hi",   "thing1", "thing2", "hold"};
const char* const LABELS[NUM_PARAMS] = {"Mode", "Decay",   "Mix",     "Output", "Low",
                                        "Hi",   "Thing 1", "Thing 2", "Hold"};
constexpr double INFINITE_TAIL_CAP_SEC = 60.0;

const char* const USAGE =
    "usage: qrv-render [options] [INPUT] OUTPUT\n"
    "\n"
    "Renders INPUT (any file libsndfile reads) through Quorvel Reverb into OUTPUT\n"
    "(32-bit float WAV, or the format its extension names: .flac .aiff .ogg .caf\n"
    ".w64 .au). Without INPUT a built-in demo signal is rendered.\n"
    "\n"
    "  --mode hall|plate|spring|room|modulated|sparkle\n"
    "  --decay --mix --output --low --hi --thing1 --thing2 V   knobs, 0 to 10\n"
    "  --hold on|off            infinite hold\n"
    "  --at TIME NAME=VALUE     change a parameter TIME seconds into the output, on that\n"
    "                           very sample (repeatable). NAME is mode, decay, mix, output,\n"
    "                           low, hi, thing1, thing2 or hold, with the values the\n"
    "                           options above take: --at 2.5 hold=on --at 6 mode=plate\n"
    "  --state FILE             load a saved plugin state first\n"
    "  --save-state FILE        write the plugin state after rendering\n"
    "  --tail auto|SECONDS      silence appended so the tail rings out (default auto:\n"
    "                           the plugin's reported tail for the setting in force at\n"
    "                           the end, 60 s when infinite)\n"
    "  --block N                frames per process call (default 512)\n"
    "  --double                 drive the plugin with 64-bit buffers\n"
    "  --rate HZ                sample rate of the demo signal (default 48000)\n"
    "  --plugin PATH            the module to load (default: the one built beside this tool)\n"
    "  --quiet                  print nothing but errors\n"
    "\n"
    "Example: freeze a pad after its attack, and let it ring for ten seconds:\n"
    "  qrv-render --mode hall --decay 8 --at 1.5 hold=on --tail 10 pad.wav pad-frozen.wav\n";

// A parameter change at a time of the output.
struct Change {
    double sec;
    int id;
    double value;
    std::string text;  // as given: "TIME NAME=VALUE"
    std::string what;  // as given: "NAME=VALUE"
};

struct Options {
    std::string input, output;
    std::string plugin = QRV_DEFAULT_MODULE;
    std::string stateIn, stateOut;
    double param[NUM_PARAMS] = {};
    bool paramSet[NUM_PARAMS] = {};
    std::vector<Change> changes;  // in time order; at equal times in the order given
    bool tailAuto = true;
    double tailSec = 0.0;
    uint32_t block = 512;
    bool use64 = false;
    double demoRate = 48000.0;
    bool quiet = false;
};

// A failure the user caused or can fix: one message, non-zero exit.
struct Failure {
    std::string message;
    int code;
};

[[noreturn]] void fail(const std::string& message, int code = 1) { throw Failure{message, code}; }

double number(const std::string& option, const char* text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        fail(option + " wants a number, not '" + text + "'", 2);
    if (v < lo || v > hi) {
        std::ostringstream s;
        s << option << " " << text << " is out of range (" << lo << " to " << hi << ")";
        fail(s.str(), 2);
    }
    return v;
}

// The plain value of parameter `id` from its text as the options take it: a
// mode name, on or off for Hold, 0 to 10 for a knob. `what` names it in
// messages.
double paramValue(int id, const std::string& text, const std::string& what)
{
    if (id == qrv::PARAM_MODE) {
        for (int k = 0; k < qrv::NUM_MODES; ++k)
            if (text == MODES[k]) return k;
        fail(what + " wants hall, plate, spring, room, modulated or sparkle, not '" + text + "'", 2);
    }
    if (id == qrv::PARAM_HOLD) {
        if (text != "on" && text != "off") fail(what + " wants on or off, not '" + text + "'", 2);
        return text == "on" ? 1.0 : 0.0;
    }
    return number(what, text.c_str(), 0.0, 10.0);
}

// The id of a parameter name; -1 for none.
int paramId(const std::string& name)
{
    for (int id = 0; id < NUM_PARAMS; ++id)
        if (name == NAMES[id]) return id;
    return -1;
}

// --at TIME NAME=VALUE
Change timedChange(const std::string& when, const std::string& what)
{
    Change c;
    c.text = when + " " + what;
    c.what = what;
    const std::string where = "--at " + c.text + ": ";
    char* end = nullptr;
    c.sec = std::strtod(when.c_str(), &end);
    if (end == when.c_str() || *end != '\0' || !std::isfinite(c.sec) || c.sec < 0)
        fail(where + "the time wants a number of seconds, 0 or more", 2);
    const size_t eq = what.find('=');
    if (eq == std::string::npos || eq == 0) fail(where + "wants NAME=VALUE, e.g. hold=on", 2);
    const std::string name = what.substr(0, eq);
    c.id = paramId(name);
    if (c.id < 0)
        fail(where + "unknown parameter '" + name +
                 "' (mode, decay, mix, output, low, hi, thing1, thing2 or hold)",
             2);
    try {
        c.value = paramValue(c.id, what.substr(eq + 1), name);
    } catch (Failure& f) {
        f.message = where + f.message;
        throw;
    }
    return c;
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(a + " needs a value", 2);
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--at") {
            if (i + 2 >= argc) fail("--at wants TIME NAME=VALUE, e.g. --at 2.5 hold=on", 2);
            i += 2;
            o.changes.push_back(timedChange(argv[i - 1], argv[i]));
        } else if (a == "--state") {
            o.stateIn = value();
        } else if (a == "--save-state") {
            o.stateOut = value();
        } else if (a == "--tail") {
            const std::string t = value();
            o.tailAuto = t == "auto";
            if (!o.tailAuto) o.tailSec = number(a, t.c_str(), 0.0, 3600.0);
        } else if (a == "--block") {
            o.block = uint32_t(number(a, value(), 1.0, 65536.0));
            if (o.block != std::floor(o.block)) fail("--block wants a whole number", 2);
        } else if (a == "--double") {
            o.use64 = true;
        } else if (a == "--rate") {
            o.demoRate = number(a, value(), 8000.0, 384000.0);
        } else if (a == "--plugin") {
            o.plugin = value();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // --mode, --hold and the knobs: a parameter by its name.
            const int id = paramId(a.substr(2));
            if (id < 0) fail("unknown option " + a, 2);
            o.param[id] = paramValue(id, value(), a);
            o.paramSet[id] = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a, 2);
        } else {
            positional.push_back(a);
        }
    }
    std::stable_sort(o.changes.begin(), o.changes.end(),
                     [](const Change& a, const Change& b) { return a.sec < b.sec; });
    if (positional.empty()) fail("no OUTPUT given", 2);
    if (positional.size() > 2) fail("too many files: give at most INPUT and OUTPUT", 2);
    o.output = positional.back();
    if (positional.size() == 2) o.input = positional[0];
    return o;
}

// The libsndfile format for an output name; 0 for one it cannot write.
int outputFormat(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == "w64") return SF_FORMAT_W64 | SF_FORMAT_FLOAT;
    if (ext == "caf") return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (ext == "au") return SF_FORMAT_AU | SF_FORMAT_FLOAT;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    if (ext == "ogg" || ext == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return 0;
}

struct Audio {
    double rate = 48000.0;
    int channels = 1;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return samples.size() / size_t(channels); }
};

Audio readAudio(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) fail("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    if (a.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(f);
        fail(path + " holds no usable audio");
    }
    a.samples.resize(size_t(info.frames) * size_t(a.channels));
    const sf_count_t got = sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    if (got < 0) fail("cannot read " + path);
    a.samples.resize(size_t(got) * size_t(a.channels));
    return a;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read state file " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file written beside its final name and renamed into place only when
// complete, so a failed run leaves nothing half-written behind.
struct TempFile {
    std::string finalPath, path;
    int fd = -1;
    bool kept = false;

    explicit TempFile(const std::string& target) : finalPath(target)
    {
        const size_t slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string templ = dir + "." + base + ".partial-XXXXXX";
        fd = mkstemp(templ.data());
        if (fd < 0) fail("cannot write " + target + ": " + std::strerror(errno));
        path = templ;
        // mkstemp makes the file private; the result gets the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    void commit()
    {
        if (std::rename(path.c_str(), finalPath.c_str()) != 0)
            fail("cannot write " + finalPath + ": " + std::strerror(errno));
        kept = true;
    }
    ~TempFile()
    {
        if (!kept) unlink(path.c_str());
    }
};

std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

struct Progress {
    bool enabled = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool shown = false;

    void update(double fraction)
    {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        // Only a render that takes a while gets a bar.
        if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        shown = true;
        const int width = 40;
        const int filled = int(fraction * width);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), '.').c_str(), int(fraction * 100.0));
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown) std::fprintf(stderr, "\r%*s\r", 48, "");
    }
};

std::string valueText(const clap_plugin_params_t* params, const clap_plugin_t* plugin, clap_id id)
{
    double v = 0.0;
    char text[256] = "";
    if (!params->get_value(plugin, id, &v) || !params->value_to_text(plugin, id, v, text, sizeof text))
        return "?";
    return text;
}

// A change placed on its frame of the output.
struct Timed {
    size_t frame;
    const Change* change;
};

// The tail the plugin reports for the setting in force at the end of the
// input: the starting one with every timed change applied. The changes are
// taken back afterwards, so the render starts from the starting setting.
uint32_t endingTail(qrvhost::Instance& inst, const clap_plugin_params_t& params,
                    const std::vector<Change>& changes)
{
    const clap_plugin_tail_t* tail = qrvhost::tail(inst);
    if (!tail) return 0;
    if (changes.empty()) return tail->get(inst.plugin);
    double start[NUM_PARAMS] = {};
    for (int id = 0; id < NUM_PARAMS; ++id)
        if (!params.get_value(inst.plugin, clap_id(id), &start[id]))
            fail("the plugin did not give its parameters");
    auto send = [&](auto&& fill) {
        qrvhost::InputEvents events;
        fill(events);
        qrvhost::OutputEvents out;
        params.flush(inst.plugin, &events.list, &out.list);
    };
    send([&](qrvhost::InputEvents& e) {
        for (const Change& c : changes) qrvhost::addParamValue(e, clap_id(c.id), c.value);
    });
    const uint32_t t = tail->get(inst.plugin);
    send([&](qrvhost::InputEvents& e) {
        for (int id = 0; id < NUM_PARAMS; ++id) qrvhost::addParamValue(e, clap_id(id), start[id]);
    });
    return t;
}

int run(const Options& o)
{
    const int format = outputFormat(o.output);
    if (!format)
        fail("cannot write " + o.output + ": unknown format (use .wav .flac .aiff .ogg .caf .w64 .au)",
             2);

    Audio input;
    if (o.input.empty()) {
        input.rate = o.demoRate;
        input.channels = 1;
        input.samples = qrvrender::demoSignal(o.demoRate);
    } else {
        input = readAudio(o.input);
    }
    const uint32_t inChannels = std::min(input.channels, 2);
    TempFile temp(o.output);  // an unwritable destination fails before any work

    qrvhost::Module module;
    if (!qrvhost::load(module, o.plugin)) fail(module.error);
    qrvhost::Host host;
    qrvhost::Instance inst;
    if (!qrvhost::create(inst, module, host)) fail("cannot create the plugin from " + o.plugin);
    if (!qrvhost::init(inst)) fail("the plugin failed to initialise");
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params) fail("the plugin offers no parameters");

    if (!o.stateIn.empty()) {
        const clap_plugin_state_t* state = qrvhost::state(inst);
        qrvhost::InStream in(readFile(o.stateIn));
        if (!state || !state->load(inst.plugin, &in.stream))
            fail("the plugin refused the state in " + o.stateIn);
    }
    {
        qrvhost::InputEvents events;
        for (int id = 0; id < NUM_PARAMS; ++id)
            if (o.paramSet[id]) qrvhost::addParamValue(events, clap_id(id), o.param[id]);
        qrvhost::OutputEvents out;
        params->flush(inst.plugin, &events.list, &out.list);
    }
    if (inChannels == 1) {
        // A mono source goes to a mono input port, as a DAW would arrange it.
        const clap_plugin_configurable_audio_ports_t* cap = qrvhost::configurablePorts(inst);
        const clap_audio_port_configuration_request_t req{true, 0, 1, CLAP_PORT_MONO, nullptr};
        if (cap && !cap->apply_configuration(inst.plugin, &req, 1))
            fail("the plugin refused a mono input port");
    }
    if (!qrvhost::activate(inst, input.rate, 1, o.block)) fail("the plugin failed to activate");
    if (!qrvhost::startProcessing(inst)) fail("the plugin failed to start processing");

    size_t tailFrames = 0;
    if (o.tailAuto) {
        const uint32_t t = endingTail(inst, *params, o.changes);
        tailFrames = t >= 2147483647u ? size_t(INFINITE_TAIL_CAP_SEC * input.rate) : t;
    } else {
        tailFrames = size_t(std::llround(o.tailSec * input.rate));
    }
    const size_t total = input.frames() + tailFrames;

    // Each change lands on its sample of the output.
    std::vector<Timed> timed;
    for (const Change& c : o.changes) {
        const double frame = std::round(c.sec * input.rate);
        if (!(frame < double(total))) {
            char end[64];
            std::snprintf(end, sizeof end, "%.3f", total / input.rate);
            fail("--at " + c.text + ": past the end of the output (" + end + " s)", 2);
        }
        timed.push_back({size_t(frame), &c});
    }

    if (!o.quiet) {
        for (int id = 0; id < NUM_PARAMS; ++id)
            std::printf("%-8s %s\n", LABELS[id], valueText(params, inst.plugin, clap_id(id)).c_str());
        std::printf("Input    %s: %zu frames, %d channel%s, %.0f Hz\n",
                    o.input.empty() ? "demo signal" : o.input.c_str(), input.frames(), input.channels,
                    input.channels == 1 ? "" : "s", input.rate);
        std::printf("Tail     %.2f s%s\n", tailFrames / input.rate,
                    o.tailAuto ? " (reported by the plugin)" : "");
        for (const Timed& t : timed)
            std::printf("At       %.3f s (frame %zu): %s\n", t.frame / input.rate, t.frame,
                        t.change->what.c_str());
        std::fflush(stdout);
    }

    SF_INFO outInfo{};
    outInfo.samplerate = int(std::lround(input.rate));
    outInfo.channels = 2;
    outInfo.format = format;
    SNDFILE* out = sf_open_fd(temp.fd, SFM_WRITE, &outInfo, SF_TRUE);
    if (!out) {
        close(temp.fd);
        fail("cannot write " + o.output + ": " + sf_strerror(nullptr));
    }
    struct Closer {
        SNDFILE*& f;
        ~Closer()
        {
            if (f) sf_close(f);
        }
    } closer{out};

    // Host buffers, one per channel, in the width the plugin is driven with.
    const uint32_t block = o.block;
    qrvhost::Ports ports;
    qrvhost::prepare(ports, inChannels, 2, block, o.use64);
    std::vector<float> interleaved(size_t(block) * 2);

    Progress progress;
    progress.enabled = !o.quiet && isatty(2);
    const auto start = std::chrono::steady_clock::now();
    double processSec = 0.0;
    size_t next = 0;  // the first change not yet sent
    for (size_t pos = 0; pos < total;) {
        if (interrupted) fail("interrupted; nothing written", 130);
        // The plugin takes a call's parameter events at its start, so a block
        // ends where the next change is due and that change goes with the
        // call that starts on its sample.
        size_t end = std::min<size_t>(total, pos + block);
        for (; next < timed.size() && timed[next].frame == pos; ++next)
            qrvhost::addParamValue(ports.events, clap_id(timed[next].change->id),
                                   timed[next].change->value);
        if (next < timed.size()) end = std::min(end, timed[next].frame);
        const uint32_t n = uint32_t(end - pos);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t frame = pos + i;
            for (uint32_t c = 0; c < inChannels; ++c)
                qrvhost::setInput(ports, c, i,
                                  frame < input.frames()
                                      ? input.samples[frame * size_t(input.channels) + c]
                                      : 0.0f);
        }
        const auto t0 = std::chrono::steady_clock::now();
        qrvhost::process(inst, ports, n, int64_t(pos));
        processSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        qrvhost::clear(ports.events);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < 2; ++c)
                interleaved[2 * i + c] = float(qrvhost::output(ports, c, i));
        if (sf_writef_float(out, interleaved.data(), n) != n)
            fail("cannot write " + o.output + ": " + sf_strerror(out));
        pos = end;
        progress.update(double(pos) / double(total));
    }
    progress.finish();
    const double wallSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sf_close(out) != 0) {
        out = nullptr;
        fail("cannot write " + o.output);
    }
    out = nullptr;
    qrvhost::stopProcessing(inst);

    if (!o.stateOut.empty()) {
        const clap_plugin_state_t* state = qrvhost::state(inst);
        qrvhost::OutStream saved;
        if (!state || !state->save(inst.plugin, &saved.stream))
            fail("the plugin failed to save its state");
        TempFile stateTemp(o.stateOut);
        const ssize_t w = write(stateTemp.fd, saved.bytes.data(), saved.bytes.size());
        close(stateTemp.fd);
        if (w != ssize_t(saved.bytes.size())) fail("cannot write " + o.stateOut);
        stateTemp.commit();
    }
    temp.commit();

    if (!o.quiet) {
        const double audioSec = total / input.rate;
        std::printf("Wrote    %s: %.2f s of stereo audio\n", o.output.c_str(), audioSec);
        std::printf("Speed    %.1fx real time (plugin process calls %.1fx)\n",
                    audioSec / std::max(wallSec, 1e-9), audioSec / std::max(processSec, 1e-9));
        if (!o.stateOut.empty()) std::printf("State    saved to %s\n", o.stateOut.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        return run(parse(argc, argv));
    } catch (const Failure& f) {
        if (isatty(2)) std::fputs("\r\033[K", stderr);  // clear a progress bar
        std::fprintf(stderr, "qrv-render: %s\n", f.message.c_str());
        if (f.code == 2) std::fprintf(stderr, "Try 'qrv-render --help'.\n");
        return f.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qrv-render: %s\n", e.what());
        return 1;
    }
}
