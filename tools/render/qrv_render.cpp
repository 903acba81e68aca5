// qrv-render: renders audio offline through the built module, driving it
// through CLAP exactly as a DAW would (dlopen, clap_entry, factory, params
// flush, configurable ports, activation, process calls, state). The audio
// streams through a block at a time, so memory stays the same whatever the
// length, and the user's files are never written over: the output goes to a
// temporary file beside its name and is renamed into place only when complete.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli.h"
#include "host.h"
#include "input.h"
#include "output.h"

namespace {

using qrvcli::fail;
using qrvcli::Failure;

// A tail that never dies (Hold on at the end) is cut here unless --max-tail
// says otherwise: the plugin reports it as endless, so the limit is the
// renderer's own.
constexpr double DEFAULT_MAX_TAIL_SEC = 60.0;
// An output that ends while it still sounds above this level (a tail cut
// short, or none at all) fades out over its last FADE_SEC instead of
// stopping on a step.
constexpr double AUDIBLE_DBFS = -90.0;
constexpr double FADE_SEC = 0.05;
// What a name derived from the input gets before its extension.
const char* const DERIVED_SUFFIX = "-reverb";

const char* const USAGE =
    "usage: qrv-render [options] INPUT [OUTPUT]\n"
    "       qrv-render [options] --demo [OUTPUT]\n"
    "\n"
    "Renders INPUT (any file libsndfile reads; - for standard input) through Quorvel\n"
    "Reverb into OUTPUT. The input is never written: without OUTPUT the result goes\n"
    "beside it as NAME-reverb.EXT (song.wav gives song-reverb.wav; an input in a\n"
    "format qrv-render reads but does not write, such as MP3, gives WAV: song.mp3\n"
    "gives song-reverb.wav; standard input gives standard output). A derived name\n"
    "never replaces an existing file, and an OUTPUT that is the input, through any\n"
    "link, is refused. --demo renders the built-in demo signal instead (into\n"
    "qrv-demo-reverb.wav without OUTPUT).\n"
    "\n"
    "The setting (names and values as the panel shows them, any case):\n"
    "  --preset NAME|FILE       start from a named setting: a factory one by name\n"
    "                           (--list-presets), or a setting file\n"
    "  --state FILE             start from a saved plugin state instead\n"
    "  --set NAME=VALUE         set one parameter (repeatable; after the two above)\n"
    "  --mode hall|plate|spring|room|modulated|sparkle  (mod for modulated)\n"
    "  --decay --mix --output --low --hi --thing1 --thing2 V   knobs, 0 to 10\n"
    "  --hold on|off            infinite hold (switched on from the start, it holds\n"
    "                           nothing: use --at TIME hold=on)\n"
    "  --at TIME NAME=VALUE     change a parameter TIME seconds into the output, on that\n"
    "                           very sample (repeatable), with the names and values of\n"
    "                           --set: --at 2.5 hold=on --at 6 mode=plate\n"
    "  --save-preset FILE.qrv   write the setting the render starts with as a setting file\n"
    "  --save-state FILE        write it as a plugin state\n"
    "  --list-presets           list the factory settings and exit\n"
    "\n"
    "  --format wav|aiff|flac|ogg|caf|w64|au\n"
    "                           the container (default: OUTPUT's extension; FLAC on\n"
    "                           standard output)\n"
    "  --bits 16|24|32|float    sample format (default 24: plain PCM that every reader\n"
    "                           takes, the most FLAC holds; float keeps what goes above\n"
    "                           full scale). Integer formats get TPDF dither. FLAC takes\n"
    "                           16 or 24; Ogg Vorbis has no bit depth\n"
    "  --normalize DB           scale the whole output to a sample peak of DB dBFS\n"
    "                           (-100 to 0), in a second pass over it\n"
    "  --true-peak              give the true peak (4x oversampled) as well as the sample\n"
    "                           peak; it makes a render some 40% slower\n"
    "  --tail auto|SECONDS      silence appended so the tail rings out (default auto:\n"
    "                           the plugin's reported tail for the setting in force at\n"
    "                           the end). An output that ends while it sounds above\n"
    "                           -90 dBFS (a tail cut short, or --tail 0) fades out\n"
    "                           over its last 50 ms, and the summary says so\n"
    "  --max-tail SECONDS       the renderer's limit on an endless tail, with Hold on\n"
    "                           at the end (default 60)\n"
    "  --channels A[,B]         the input channels the plugin takes, from 1 (needed for\n"
    "                           more than two; one channel feeds a mono input)\n"
    "  --block N                frames per process call, 1 to 65536 (default 512)\n"
    "  --double                 drive the plugin with 64-bit buffers\n"
    "  --demo                   render the built-in demo signal\n"
    "  --rate HZ                sample rate of the demo signal (default 48000); a file\n"
    "                           plays at its own rate, it is not resampled\n"
    "  --plugin PATH            the module to load (also --module; default: the one\n"
    "                           installed or built beside this tool)\n"
    "  --progress               show progress even when standard error is no terminal\n"
    "  --quiet                  print nothing but warnings and errors\n"
    "  --help, --version        this text; the tool's and the module's versions\n"
    "\n"
    "Options take --name VALUE or --name=VALUE; -- ends them.\n"
    "Standard output takes FLAC, Ogg and AU through a pipe; WAV, AIFF, CAF and W64\n"
    "write their length into the header after the audio, so they need a file.\n"
    "Standard input (or any pipe) takes every format: it is copied into an unnamed\n"
    "temporary file in $TMPDIR (or /tmp) first, so qrv-render chains with itself:\n"
    "  qrv-render a.wav - | qrv-render --preset vocal-plate - b.flac\n"
    "\n"
    "Examples:\n"
    "  qrv-render --preset vocal-plate vocal.wav\n"
    "  qrv-render --mode hall --decay 8 --at 1.5 hold=on --tail 10 pad.wav pad-frozen.wav\n";

// A parameter change at a time of the output.
struct Change {
    double sec;
    clap_id id;
    double value;
    std::string text;  // as given: "TIME NAME=VALUE"
    std::string what;  // as given: "NAME=VALUE"
};

constexpr int BITS_UNSET = -100;

struct Options {
    std::string input, output;  // "" for a derived output
    bool demo = false;
    qrvcli::SettingOptions setting;
    std::string startState;  // what setting gives: the plugin state to start from
    std::string stateOut;
    std::vector<Change> changes;  // in time order; at equal times in the order given
    bool tailAuto = true;
    double tailSec = 0.0;
    double maxTailSec = DEFAULT_MAX_TAIL_SEC;
    uint32_t block = 512;
    bool use64 = false;
    double demoRate = 48000.0;
    bool rateSet = false;
    std::string format;
    int bits = BITS_UNSET;
    bool normalize = false;
    double normalizeDb = 0.0;
    std::vector<int> channels;
    bool quiet = false;
    bool progress = false;
    bool truePeak = false;
};

using qrvcli::number;

// --at TIME NAME=VALUE
Change timedChange(const qrvcli::Params& params, const std::string& when, const std::string& what)
{
    Change c;
    c.text = when + " " + what;
    c.what = what;
    const std::string where = "--at " + c.text;
    char* end = nullptr;
    c.sec = std::strtod(when.c_str(), &end);
    if (end == when.c_str() || *end != '\0' || !std::isfinite(c.sec) || c.sec < 0)
        fail(where + ": the time wants a number of seconds, 0 or more", 2);
    try {
        std::tie(c.id, c.value) = qrvcli::assignment(params, what, where);
    } catch (Failure& f) {
        if (f.message.compare(0, where.size(), where) != 0) f.message = where + ": " + f.message;
        throw;
    }
    return c;
}

// --channels A or A,B: channel numbers from 1.
std::vector<int> channelList(const char* text)
{
    std::vector<int> list;
    std::string rest = text;
    while (!rest.empty() && list.size() < 3) {
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        char* end = nullptr;
        const long c = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || c < 1 || c > 1024)
            fail(std::string("--channels wants one or two channel numbers from 1, e.g. 1,2, not '") +
                     text + "'",
                 2);
        list.push_back(int(c));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        if (comma != std::string::npos && rest.empty()) list.push_back(0);  // a trailing comma
    }
    if (list.size() > 2 || std::count(list.begin(), list.end(), 0))
        fail(std::string("--channels wants one or two channel numbers from 1, e.g. 1,2, not '") +
                 text + "'",
             2);
    return list;
}

Options parse(int argc, char** argv, const qrvhost::Module& module, const qrvcli::Params& params)
{
    Options o;
    std::vector<std::string> positional;
    qrvcli::ArgReader r(argc, argv);
    auto value = [&] { return qrvcli::value(r); };
    auto flag = [&](bool& f) {
        qrvcli::noValue(r);
        f = true;
    };
    auto own = [&](const std::string& a) {
        if (a == "--at") {
            const std::string when = value();
            if (r.index >= argc) fail("--at wants TIME NAME=VALUE, e.g. --at 2.5 hold=on", 2);
            o.changes.push_back(timedChange(params, when, argv[r.index++]));
        } else if (a == "--save-state") {
            o.stateOut = value();
            if (qrvcli::extension(o.stateOut) == qrvcli::SETTING_EXTENSION)
                fail("--save-state writes a plugin state, not a setting file: --save-preset " +
                         o.stateOut + " writes that",
                     2);
        } else if (a == "--tail") {
            const std::string t = value();
            o.tailAuto = t == "auto";
            if (!o.tailAuto) o.tailSec = number(a, t, 0.0, 36000.0);
        } else if (a == "--max-tail") {
            o.maxTailSec = number(a, value(), 0.0, 36000.0);
        } else if (a == "--block") {
            o.block = uint32_t(qrvcli::integer(a, value(), 1, 65536));
        } else if (a == "--double") {
            flag(o.use64);
        } else if (a == "--demo") {
            flag(o.demo);
        } else if (a == "--rate") {
            o.demoRate = number(a, value(), 8000.0, 384000.0);
            o.rateSet = true;
        } else if (a == "--format") {
            o.format = value();
            if (!qrvrender::containerNamed(o.format))
                fail("--format wants " + qrvrender::containerNames() + ", not '" + o.format + "'", 2);
        } else if (a == "--bits") {
            const std::string b = value();
            if (b == "16" || b == "24" || b == "32")
                o.bits = std::atoi(b.c_str());
            else if (b == "float")
                o.bits = qrvrender::BITS_FLOAT;
            else
                fail("--bits wants 16, 24, 32 or float, not '" + b + "'", 2);
        } else if (a == "--normalize") {
            o.normalizeDb = number(a, value(), -100.0, 0.0);
            o.normalize = true;
        } else if (a == "--channels") {
            o.channels = channelList(value().c_str());
        } else if (a == "--quiet") {
            flag(o.quiet);
        } else if (a == "--true-peak") {
            flag(o.truePeak);
        } else if (a == "--progress") {
            flag(o.progress);
        } else {
            // --mode, --hold and the knobs: a parameter by its name.
            const qrvcli::Param* p =
                a.compare(0, 2, "--") == 0 ? qrvcli::find(params, a.substr(2)) : nullptr;
            if (!p || a.substr(2) != p->key)
                fail(
                    "unknown option " + a + " (the parameters are --" +
                        [&] {
                            std::string keys;
                            for (const qrvcli::Param& q : params)
                                keys += (keys.empty() ? "" : ", --") + q.key;
                            return keys;
                        }() +
                        ")",
                    2);
            const std::string v = value();
            try {
                o.setting.sets.emplace_back(p->id, qrvcli::parseValue(*p, v, a));
            } catch (Failure& f) {
                // The knob shares its name with what other tools call the file
                // to write.
                if (p->key == "output")
                    f.message +=
                        "; --output is the Output knob: give the file to write as the "
                        "last argument";
                throw;
            }
        }
        return true;
    };
    qrvcli::readOptions(r, "qrv-render", USAGE, module, params, o.setting, own,
                        [&](const std::string& a) { positional.push_back(a); });
    std::stable_sort(o.changes.begin(), o.changes.end(),
                     [](const Change& a, const Change& b) { return a.sec < b.sec; });
    o.startState = qrvcli::startingState(params, o.setting);
    if (o.demo) {
        if (positional.size() > 1)
            fail("--demo renders the built-in signal: give at most OUTPUT, no INPUT", 2);
        if (!o.channels.empty()) fail("--channels picks channels of an INPUT file, not of --demo", 2);
        if (!positional.empty()) o.output = positional[0];
    } else {
        if (positional.empty()) fail("no INPUT given (--demo renders the built-in demo signal)", 2);
        if (positional.size() > 2) fail("too many files: give INPUT and at most OUTPUT", 2);
        o.input = positional[0];
        if (positional.size() == 2) o.output = positional[1];
        if (o.rateSet)
            fail("--rate sets the rate of the demo signal; " + o.input +
                     " plays at its own rate (qrv-render does not resample)",
                 2);
    }
    if (o.output.empty() && o.input == "-") o.output = "-";
    return o;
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
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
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

// The first pass of --normalize keeps the rendered samples here, as 32-bit
// floats: a file without a name beside the output, so that nothing is left
// behind however the run ends.
struct Spill {
    FILE* file = nullptr;
    explicit Spill(const std::string& target)
    {
        const size_t slash = target.find_last_of('/');
        std::string dir = target == "-"                ? ""
                          : slash == std::string::npos ? ""
                                                       : target.substr(0, slash + 1);
        if (target == "-") {
            const char* tmp = std::getenv("TMPDIR");
            dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
        }
        std::string templ = dir + ".qrv-render-normalize-XXXXXX";
        const int fd = mkstemp(templ.data());
        if (fd < 0)
            fail("cannot write the normalising pass's file in " + dir + ": " + std::strerror(errno));
        unlink(templ.c_str());
        file = fdopen(fd, "w+b");
        if (!file) {
            ::close(fd);
            fail(std::string("cannot write the normalising pass's file: ") + std::strerror(errno));
        }
    }
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;
    ~Spill()
    {
        if (file) std::fclose(file);
    }
};

std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

// m:ss or h:mm:ss
std::string clock(double sec)
{
    const long s = long(std::max(0.0, sec) + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Progress on standard error for a render that takes a while: where it is,
// how fast it goes and how long it still needs. On a terminal one line is
// redrawn; elsewhere (--progress) a line is added every few seconds.
struct Progress {
    bool enabled = false;
    bool terminal = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool shown = false;

    void update(const char* what, double posSec, double totalSec)
    {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        const auto every =
            terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
        if (now - start < std::chrono::seconds(1) || now - last < every) return;
        last = now;
        shown = true;
        const double wall = std::chrono::duration<double>(now - start).count();
        const double speed = posSec / std::max(wall, 1e-9);
        std::string line = std::string(what) + " " + clock(posSec);
        if (totalSec > 0) line += " / " + clock(totalSec);
        char fast[32];
        std::snprintf(fast, sizeof fast, "  %.1fx real time", speed);
        line += fast;
        if (totalSec > 0 && speed > 0) line += ", " + clock((totalSec - posSec) / speed) + " left";
        if (terminal)
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
        else
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void restart() { start = last = std::chrono::steady_clock::now(); }
    void finish()
    {
        if (shown && terminal) std::fputs("\r\033[K", stderr);
        shown = false;
    }
};

// A change placed on its frame of the output.
struct Timed {
    size_t frame;
    const Change* change;
};

// The tail the plugin reports for the setting in force at the end of the
// input: the starting one with every timed change applied. The changes are
// taken back afterwards, so the render starts from the starting setting.
uint32_t endingTail(qrvhost::Instance& inst, const clap_plugin_params_t& params,
                    const qrvcli::Params& names, const std::vector<Change>& changes)
{
    const clap_plugin_tail_t* tail = qrvhost::tail(inst);
    if (!tail) return 0;
    if (changes.empty()) return tail->get(inst.plugin);
    std::vector<double> start(names.size());
    for (size_t k = 0; k < names.size(); ++k)
        if (!params.get_value(inst.plugin, names[k].id, &start[k]))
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
        for (size_t k = 0; k < names.size(); ++k) qrvhost::addParamValue(e, names[k].id, start[k]);
    });
    return t;
}

// The device and inode of a file, through symlinks; false when it does not exist.
bool fileId(const std::string& path, dev_t& dev, ino_t& ino)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

bool isInput(const qrvrender::Input& in, const std::string& path)
{
    dev_t dev;
    ino_t ino;
    return in.regular && fileId(path, dev, ino) && dev == in.device && ino == in.inode;
}

// The name of the output when none is given: beside the input, with the
// input's extension when that container can be written, else the chosen
// container's first.
std::string derivedOutput(const Options& o, const qrvrender::Container* chosen)
{
    const std::string base = o.demo ? std::string("qrv-demo") : o.input;
    std::string ext = qrvrender::extensionOf(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    const qrvrender::Container* own = qrvrender::containerOfPath(base);
    if (chosen && own != chosen) ext = "";
    if (ext.empty() || !own) {
        const std::string list = (chosen ? chosen : &qrvrender::CONTAINERS[0])->extensions;
        ext = list.substr(0, list.find(' '));
    }
    return stem + DERIVED_SUFFIX + ext;
}

std::string dbText(double linear)
{
    if (!(linear > 0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", 20.0 * std::log10(linear));
    return text;
}

// What the render writes: the output's name (in Options::output), container
// and sample format.
struct Target {
    const qrvrender::Container* container = nullptr;
    int bits = 0;
    SF_INFO info{};
    bool toStdout = false;
    bool derived = false;  // the name was derived from the input's
};

// Plan, first step: the output named (derived from the input when not given)
// and its container and sample format chosen. Fails (usage) where the name,
// --format and --bits disagree, or libsndfile cannot write the format at the
// input's rate.
Target planOutput(Options& o, const qrvrender::Input& in)
{
    using namespace qrvrender;
    Target t;
    const Container* chosen = o.format.empty() ? nullptr : containerNamed(o.format);
    t.derived = o.output.empty();
    if (t.derived) o.output = derivedOutput(o, chosen);
    t.toStdout = o.output == "-";
    const Container* container = chosen;
    if (t.toStdout) {
        if (!container) container = containerNamed("flac");
    } else {
        const Container* named = containerOfPath(o.output);
        if (named && chosen && named != chosen)
            fail("--format " + o.format + " and the name " + o.output + " disagree", 2);
        if (!container) container = named;
        if (!container)
            fail("cannot write " + o.output +
                     ": unknown format (name it .wav .aiff .flac .ogg .caf "
                     ".w64 .au, or give --format)",
                 2);
    }
    t.container = container;
    t.bits = o.bits == BITS_UNSET ? container->defaultBits : o.bits;
    if (container->defaultBits == BITS_CODEC && o.bits != BITS_UNSET)
        fail(std::string("--bits: ") + container->name + " (Vorbis) is lossy and has no bit depth", 2);
    t.info.samplerate = int(std::lround(in.rate));
    t.info.channels = 2;
    t.info.format = sfFormat(*container, t.bits);
    if (!sf_format_check(&t.info)) {
        std::string takes;
        for (const int b : {16, 24, 32, BITS_FLOAT}) {
            SF_INFO probe = t.info;
            probe.format = sfFormat(*container, b);
            if (sf_format_check(&probe))
                takes += (takes.empty() ? "" : ", ") + (b > 0 ? std::to_string(b) : "float");
        }
        fail(std::string("cannot write ") + container->name + " as " + bitsText(t.bits) + " at " +
                 std::to_string(t.info.samplerate) + " Hz" +
                 (takes.empty() ? std::string(": libsndfile takes no sample format there")
                                : "; --bits takes " + takes + " for it"),
             2);
    }
    return t;
}

// Check: the output (a file or standard output) and the files --save-state
// and --save-preset name are none of the input, the output or a folder, and
// a derived name replaces no file. Fails (usage) before anything is written.
void checkFiles(const Options& o, const qrvrender::Input& in, const Target& t)
{
    using namespace qrvrender;
    if (t.toStdout) {
        struct stat st {};
        if (isatty(STDOUT_FILENO))
            fail(
                "standard output is a terminal: redirect it to a file or a program, or name an "
                "OUTPUT file",
                2);
        if (fstat(STDOUT_FILENO, &st) == 0 && in.regular && st.st_dev == in.device &&
            st.st_ino == in.inode)
            fail("standard output is the input file " + o.input + "; write somewhere else", 2);
        if (!t.container->streams && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0) {
            std::string streams;
            for (int k = 0; k < NUM_CONTAINERS; ++k)
                if (CONTAINERS[k].streams)
                    streams += (streams.empty() ? "" : ", ") + std::string(CONTAINERS[k].name);
            fail(std::string("standard output is a pipe, and ") + t.container->name +
                     " writes its length into its header after the audio: use --format " + streams +
                     " there, or an OUTPUT file",
                 2);
        }
    } else {
        if (isInput(in, o.output))
            fail(o.output + " is the input file " + o.input +
                     "; qrv-render never writes over its input: name another OUTPUT",
                 2);
        struct stat st {};
        if (stat(o.output.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) fail("cannot write " + o.output + ": it is a folder", 2);
            if (t.derived) {
                // song.mp3 and song.wav both derive song-reverb.wav.
                const std::string why =
                    o.demo || containerOfPath(o.input)
                        ? ""
                        : " (" + o.input +
                              " is in a format qrv-render does not write, so the name "
                              "it derives ends in " +
                              extensionOf(o.output) + ")";
                fail(o.output + " exists already" + why +
                         "; a name derived from the input never replaces a file: give OUTPUT to "
                         "write over it",
                     2);
            }
        }
    }
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string&>{"--save-state", o.stateOut},
          {"--save-preset", o.setting.savePreset}}) {
        if (path.empty()) continue;
        if (isInput(in, path))
            fail(std::string(option) + " " + path + " is the input file; name another", 2);
        dev_t d1, d2;
        ino_t i1, i2;
        if (path == o.output ||
            (fileId(path, d1, i1) && fileId(o.output, d2, i2) && d1 == d2 && i1 == i2))
            fail(std::string(option) + " " + path + " is the output file; name another", 2);
    }
}

// What --save-state and --save-preset keep: the setting the render starts
// with, before any --at change.
struct StartingSetting {
    std::string state, preset;
};

// The plugin created, given the starting setting, fitted to a mono input
// and started at the input's rate with the block length asked for.
StartingSetting startPlugin(qrvhost::Instance& inst, qrvhost::Host& host,
                            const qrvhost::Module& module, const Options& o,
                            const qrvrender::Input& in, const qrvcli::Params& names)
{
    if (!qrvhost::create(inst, module, host)) fail("cannot create the plugin from " + module.path);
    if (!qrvhost::init(inst)) fail("the plugin failed to initialise");
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params) fail("the plugin offers no parameters");

    const clap_plugin_state_t* state = qrvhost::state(inst);
    qrvcli::applySetting(inst.plugin, state, *params, o.startState, o.setting);
    StartingSetting start;
    if (!o.stateOut.empty() || !o.setting.savePreset.empty()) {
        qrvhost::OutStream saved;
        if (!state || !state->save(inst.plugin, &saved.stream))
            fail("the plugin failed to save its state");
        start.state = saved.bytes;
        start.preset = qrvcli::currentSetting(*params, inst.plugin, names);
    }
    if (in.channels == 1) {
        // A mono source goes to a mono input port, as a DAW would arrange it.
        const clap_plugin_configurable_audio_ports_t* cap = qrvhost::configurablePorts(inst);
        const clap_audio_port_configuration_request_t req{true, 0, 1, CLAP_PORT_MONO, nullptr};
        if (cap && !cap->apply_configuration(inst.plugin, &req, 1))
            fail("the plugin refused a mono input port");
    }
    if (!qrvhost::activate(inst, in.rate, 1, o.block)) fail("the plugin failed to activate");
    if (!qrvhost::startProcessing(inst)) fail("the plugin failed to start processing");
    return start;
}

// The render's course: its length (input and tail), the fade over its end,
// and every change on its frame.
struct Course {
    double holdAtStart = 0.0;  // Hold's value at the first sample
    int64_t tailFrames = 0;
    bool tailEndless = false;  // the plugin reported an endless tail: the renderer's limit applies
    int64_t total = 0;
    int64_t fadeFrames = 0;
    std::vector<Timed> timed;
};

// Plan, second step: the course, from the started plugin's setting and
// tail. Fails (usage) for a change past the end of the output.
Course planCourse(const Options& o, const qrvrender::Input& in, qrvhost::Instance& inst,
                  const qrvcli::Params& names)
{
    const clap_plugin_params_t* params = qrvhost::params(inst);
    Course c;
    // Hold from the first sample freezes a reverb that holds nothing yet.
    if (const qrvcli::Param* hold = qrvcli::find(names, "hold")) {
        params->get_value(inst.plugin, hold->id, &c.holdAtStart);
        for (const Change& ch : o.changes)
            if (ch.id == hold->id && std::round(ch.sec * in.rate) == 0.0) c.holdAtStart = ch.value;
    }

    if (o.tailAuto) {
        const uint32_t t = endingTail(inst, *params, names, o.changes);
        c.tailEndless = t >= uint32_t(INT32_MAX);
        c.tailFrames = c.tailEndless ? std::llround(o.maxTailSec * in.rate) : int64_t(t);
    } else {
        c.tailFrames = std::llround(o.tailSec * in.rate);
    }
    // The length is known from the start: a pipe has been copied into a file.
    c.total = in.frames + c.tailFrames;
    // The fade covers the end of the output, the dry sound too when the tail
    // is shorter than the fade or none (--tail 0).
    c.fadeFrames = std::min<int64_t>(std::llround(FADE_SEC * in.rate), c.total);

    // Each change lands on its sample of the output.
    for (const Change& ch : o.changes) c.timed.push_back({size_t(std::round(ch.sec * in.rate)), &ch});
    for (const Timed& t : c.timed)
        if (int64_t(t.frame) >= c.total) {
            char end[64];
            std::snprintf(end, sizeof end, "%.3f", double(c.total) / in.rate);
            fail("--at " + t.change->text + ": past the end of the output (" + end + " s)", 2);
        }
    return c;
}

// The names the summaries give the input and the output.
struct Names {
    std::string in, out;
};

// What is about to happen, on `info` unless --quiet; the warning about Hold
// at the start in any case.
void printPlan(FILE* info, const Options& o, const qrvrender::Input& in, qrvhost::Instance& inst,
               const qrvcli::Params& names, const Target& t, const Course& c, const Names& n)
{
    if (!o.quiet) {
        std::fputs(qrvcli::settingSummary(*qrvhost::params(inst), inst.plugin, names).c_str(), info);
        std::fprintf(info, "Input    %s: %lld frames, ", n.in.c_str(),
                     static_cast<long long>(in.frames));
        std::fprintf(info, "%d channel%s", in.fileChannels, in.fileChannels == 1 ? "" : "s");
        if (!o.channels.empty()) {
            std::fprintf(info, " (taking %d", in.pick[0] + 1);
            if (in.channels == 2) std::fprintf(info, " and %d", in.pick[1] + 1);
            std::fputs(")", info);
        }
        std::fprintf(info, ", %.0f Hz\n", in.rate);
        if (c.tailEndless)
            std::fprintf(info,
                         "Tail     %.2f s: Hold is on at the end, so the plugin reports an endless "
                         "tail; this is the renderer's limit (--max-tail)\n",
                         double(c.tailFrames) / in.rate);
        else
            std::fprintf(info, "Tail     %.2f s%s\n", double(c.tailFrames) / in.rate,
                         o.tailAuto ? " (reported by the plugin)" : "");
        for (const Timed& tc : c.timed)
            std::fprintf(info, "At       %.3f s (frame %zu): %s\n", double(tc.frame) / in.rate,
                         tc.frame, tc.change->what.c_str());
        std::fprintf(info, "Output   %s: %s, %s\n", n.out.c_str(), t.container->name,
                     qrvrender::bitsText(t.bits).c_str());
        std::fflush(info);
    }
    if (c.holdAtStart >= 0.5)
        std::fprintf(stderr,
                     "qrv-render: warning: Hold is on from the very start, when there is nothing "
                     "to hold yet: the output is the dry input and then silence. Switch it on "
                     "later, e.g. --at 2 hold=on\n");
}

// What the render did, for the report.
struct Rendered {
    double processSec = 0.0;  // inside the plugin's process calls
    double wallSec = 0.0;     // the whole render, both passes
    bool faded = false;       // the output ended while it still sounded
    double cutPeak = 0.0;     // the peak of its last fadeFrames
    int64_t heldCount = 0;    // the frames faded
};

// Render: the input and the tail through the plugin, block by block with
// each change on its frame, into the sink (or for --normalize into the
// spill, then scaled from it into the sink); an output that ends while it
// still sounds fades out over its end.
Rendered render(const Options& o, qrvrender::Input& in, qrvhost::Instance& inst, const Course& c,
                qrvrender::Sink& sink, SNDFILE* out, const std::string& outName, Spill* spill)
{
    using namespace qrvrender;
    Rendered r;
    const int64_t total = c.total;
    const std::vector<Timed>& timed = c.timed;
    // Samples go to the file, or for --normalize to the first pass's spill,
    // whose peak sets the gain of the second.
    double spillPeak = 0.0;
    auto emit = [&](const float* frames, uint32_t n) {
        if (spill) {
            for (uint32_t k = 0; k < 2 * n; ++k)
                spillPeak = std::max(spillPeak, double(std::abs(frames[k])));
            if (std::fwrite(frames, sizeof(float) * 2, n, spill->file) != n)
                fail(std::string("cannot write the normalising pass's file: ") + std::strerror(errno));
        } else if (!write(sink, frames, n)) {
            fail("cannot write " + outName + ": " + sf_strerror(out));
        }
    };

    // Host buffers, one per channel, in the width the plugin is driven with.
    const uint32_t block = o.block;
    qrvhost::Ports ports;
    qrvhost::prepare(ports, in.channels, 2, block, o.use64);
    std::vector<float> left(block), right(block), interleaved(size_t(block) * 2);
    // The last fadeFrames of the output wait here until it is known whether
    // the reverb still sounds when the tail ends.
    std::vector<float> held(size_t(c.fadeFrames) * 2);
    int64_t heldCount = 0;

    Progress progress;
    progress.terminal = isatty(STDERR_FILENO);
    progress.enabled = !o.quiet && (o.progress || progress.terminal);
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;  // the first change not yet sent
    for (int64_t pos = 0; pos < total;) {
        if (interrupted) fail("interrupted; nothing written", 130);
        // The plugin takes a call's parameter events at its start, so a block
        // ends where the next change is due and that change goes with the
        // call that starts on its sample.
        int64_t end = std::min<int64_t>(total, pos + block);
        for (; next < timed.size() && int64_t(timed[next].frame) == pos; ++next)
            qrvhost::addParamValue(ports.events, clap_id(timed[next].change->id),
                                   timed[next].change->value);
        if (next < timed.size()) end = std::min<int64_t>(end, int64_t(timed[next].frame));
        const uint32_t n = uint32_t(end - pos);
        read(in, n, left.data(), right.data());
        for (uint32_t i = 0; i < n; ++i) {
            qrvhost::setInput(ports, 0, i, left[i]);
            if (in.channels == 2) qrvhost::setInput(ports, 1, i, right[i]);
        }
        const auto t0 = std::chrono::steady_clock::now();
        qrvhost::process(inst, ports, n, pos);
        r.processSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        qrvhost::clear(ports.events);
        // Rounded to float in either width, so --double writes the same file.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t ch = 0; ch < 2; ++ch)
                interleaved[2 * i + ch] = float(qrvhost::output(ports, ch, i));
        const int64_t fadeStart = total - c.fadeFrames;
        const uint32_t direct = uint32_t(std::clamp<int64_t>(fadeStart - pos, 0, n));
        if (direct) emit(interleaved.data(), direct);
        std::copy(interleaved.begin() + 2 * direct, interleaved.begin() + 2 * n,
                  held.begin() + 2 * heldCount);
        heldCount += n - direct;
        pos += n;
        progress.update("Rendering", double(pos) / in.rate, double(total) / in.rate);
    }
    qrvhost::stopProcessing(inst);

    // An output that ends while it still sounds fades out over its end.
    for (int64_t k = 0; k < 2 * heldCount; ++k)
        r.cutPeak = std::max(r.cutPeak, double(std::abs(held[size_t(k)])));
    r.faded = heldCount > 0 && r.cutPeak > std::pow(10.0, AUDIBLE_DBFS / 20.0);
    if (r.faded)
        for (int64_t i = 0; i < heldCount; ++i) {
            const double g = 0.5 * (1.0 + std::cos(M_PI * double(i + 1) / double(heldCount)));
            held[size_t(2 * i)] = float(held[size_t(2 * i)] * g);
            held[size_t(2 * i + 1)] = float(held[size_t(2 * i + 1)] * g);
        }
    if (heldCount) emit(held.data(), uint32_t(heldCount));
    r.heldCount = heldCount;

    if (spill) {
        // The second pass: the spilled samples, scaled to the asked peak.
        // Integer samples reach one step less above zero than below it: a
        // peak asked for at full scale lands on the largest positive step.
        double target = std::pow(10.0, o.normalizeDb / 20.0);
        if (sink.bits > 0) target = std::min(target, 1.0 - std::ldexp(1.0, 1 - sink.bits));
        sink.gain = spillPeak > 0 ? target / spillPeak : 1.0;
        if (std::fflush(spill->file) != 0 || std::fseek(spill->file, 0, SEEK_SET) != 0)
            fail(std::string("cannot read back the normalising pass's file: ") + std::strerror(errno));
        progress.finish();
        progress.restart();
        for (int64_t pos = 0; pos < total;) {
            if (interrupted) fail("interrupted; nothing written", 130);
            const uint32_t n = uint32_t(std::min<int64_t>(block, total - pos));
            if (std::fread(interleaved.data(), sizeof(float) * 2, n, spill->file) != n)
                fail("cannot read back the normalising pass's file");
            if (!write(sink, interleaved.data(), n))
                fail("cannot write " + outName + ": " + sf_strerror(out));
            pos += n;
            progress.update("Normalising", double(pos) / in.rate, double(total) / in.rate);
        }
    }
    progress.finish();
    r.wallSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// Report: clipping as a warning in any case, then unless --quiet what was
// written, how loud it is and how fast it went.
void report(FILE* info, const Options& o, double rate, const Target& t, const Course& c,
            const Rendered& r, const qrvrender::Sink& sink, const Names& n)
{
    const qrvrender::Meter& m = sink.meter;
    if (m.clipped)
        std::fprintf(stderr,
                     "qrv-render: warning: %llu of %llu samples clipped, up to %s dB over full "
                     "scale; --normalize -1, a lower --output or --bits float keeps them\n",
                     static_cast<unsigned long long>(m.clipped),
                     static_cast<unsigned long long>(m.samples), dbText(m.clippedPeak).c_str());
    if (o.quiet) return;
    const double audioSec = double(c.total) / rate;
    std::fprintf(info, "Wrote    %s: %.2f s of stereo audio\n", n.out.c_str(), audioSec);
    if (r.faded)
        std::fprintf(info,
                     "Fade     the output ends while the sound is at %s dBFS, above %.0f dBFS: "
                     "faded out over its last %.0f ms (a longer --tail lets it ring out)\n",
                     dbText(r.cutPeak).c_str(), AUDIBLE_DBFS, 1000.0 * double(r.heldCount) / rate);
    if (o.normalize)
        std::fprintf(info, "Gain     %s dB, to a sample peak of %.2f dBFS\n",
                     dbText(sink.gain).c_str(), o.normalizeDb);
    const double tp = truePeak(sink);
    std::fprintf(info, "Peak     %s dBFS sample peak", dbText(m.peak).c_str());
    if (tp >= 0) std::fprintf(info, ", %s dBTP true peak", dbText(tp).c_str());
    std::fputs("\n", info);
    if (t.bits > 0)
        std::fprintf(info, "Clipped  %llu samples%s\n", static_cast<unsigned long long>(m.clipped),
                     m.clipped ? (", up to " + dbText(m.clippedPeak) + " dB over full scale").c_str()
                               : "");
    std::fprintf(info, "Speed    %.1fx real time (plugin process calls %.1fx)\n",
                 audioSec / std::max(r.wallSec, 1e-9), audioSec / std::max(r.processSec, 1e-9));
    if (!o.stateOut.empty()) std::fprintf(info, "State    saved to %s\n", o.stateOut.c_str());
    if (!o.setting.savePreset.empty())
        std::fprintf(info, "Setting  saved to %s\n", o.setting.savePreset.c_str());
}

// Everything that can be checked is checked before the work: the input
// reads and has a usable shape, the output is not the input, the container
// takes the sample format, and the files can be created. The files appear
// under their names only once the whole render has succeeded.
int run(Options o, const qrvhost::Module& module, const qrvcli::Params& names)
{
    using namespace qrvrender;

    Input in;
    struct InputCloser {
        Input& in;
        ~InputCloser() { close(in); }
    } inputCloser{in};
    if (o.demo)
        openDemo(in, o.demoRate);
    else
        openFile(in, o.input, o.channels);

    Target target = planOutput(o, in);
    checkFiles(o, in, target);

    // An unwritable destination fails here, before any work.
    std::unique_ptr<TempFile> temp;
    if (!target.toStdout) temp = std::make_unique<TempFile>(o.output);
    std::unique_ptr<TempFile> stateTemp;
    if (!o.stateOut.empty()) stateTemp = std::make_unique<TempFile>(o.stateOut);
    std::unique_ptr<Spill> spill;
    if (o.normalize) spill = std::make_unique<Spill>(o.output);

    qrvhost::Host host;
    qrvhost::Instance inst;
    const StartingSetting start = startPlugin(inst, host, module, o, in, names);
    const Course course = planCourse(o, in, inst, names);

    // The first frames are read ahead, so a file that holds less than it
    // says is found before any work.
    prepare(in, o.block);
    prime(in);

    FILE* info = target.toStdout ? stderr : stdout;
    const Names name{o.demo           ? "demo signal"
                     : o.input == "-" ? "standard input"
                                      : o.input,
                     target.toStdout ? "standard output" : o.output};
    printPlan(info, o, in, inst, names, target, course, name);

    SNDFILE* out = sf_open_fd(target.toStdout ? STDOUT_FILENO : temp->fd, SFM_WRITE, &target.info,
                              target.toStdout ? SF_FALSE : SF_TRUE);
    if (!out) fail("cannot write " + name.out + ": " + sf_strerror(nullptr));
    struct Closer {
        SNDFILE*& f;
        ~Closer()
        {
            if (f) sf_close(f);
        }
    } closer{out};
    if (target.container->major == SF_FORMAT_RF64)
        sf_command(out, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    Sink sink;
    struct SinkRelease {
        Sink& s;
        ~SinkRelease() { release(s); }
    } sinkRelease{sink};
    if (!prepare(sink, out, target.bits, in.rate,
                 std::max<uint32_t>(o.block, uint32_t(course.fadeFrames)), o.truePeak))
        fail("--true-peak: libebur128 could not measure at " +
             std::to_string(target.info.samplerate) + " Hz");

    const Rendered rendered = render(o, in, inst, course, sink, out, name.out, spill.get());
    if (sf_close(out) != 0) {
        out = nullptr;
        fail("cannot write " + name.out);
    }
    out = nullptr;

    if (stateTemp) {
        const ssize_t w = ::write(stateTemp->fd, start.state.data(), start.state.size());
        ::close(stateTemp->fd);
        if (w != ssize_t(start.state.size())) fail("cannot write " + o.stateOut);
        stateTemp->commit();
    }
    if (!o.setting.savePreset.empty())
        qrvcli::writeFile(o.setting.savePreset, start.preset, "setting file");
    if (temp) temp->commit();

    report(info, o, in.rate, target, course, rendered, sink, name);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A reader that goes away shows as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        qrvhost::Module module;
        const qrvcli::Params names = qrvcli::start(module, argc, argv, USAGE);
        return run(parse(argc, argv, module, names), module, names);
    } catch (const Failure& f) {
        if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);  // clear a progress line
        return qrvcli::report("qrv-render", f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qrv-render: %s\n", e.what());
        return 1;
    }
}
