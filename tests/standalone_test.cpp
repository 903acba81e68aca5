// quorvel-reverb as a JACK client, driven by a JACK server of the test's
// own (jackd's dummy backend under a server name no other test uses) and a
// test client that plays a signal into it and records what comes out. What
// it records must be what qrv-render makes of the same signal and setting,
// whatever the period, with a second instance beside it, and across a
// period change; the setting in force is kept when the program ends, in
// every way it can end.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <jack/jack.h>
#include <lo/lo.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xhost.h"

extern char** environ;

namespace {

constexpr int RATE = 48000;
// The test's signal: a noise burst, a sine and silence, different on the
// two sides so that crossed channels show.
constexpr int NOISE_FRAMES = RATE / 4;
constexpr int SINE_FRAMES = RATE / 2;
constexpr int SILENCE_FRAMES = RATE / 2;
constexpr int SIGNAL_FRAMES = NOISE_FRAMES + SINE_FRAMES + SILENCE_FRAMES;
// What the recording keeps beyond the signal: room for the graph's
// period of latency at the largest period.
constexpr int SLACK_FRAMES = 4 * 8192;
// A setting whose sound does not depend on how long the program ran before
// the signal came: the modulated modes' slow movements run from the
// plugin's activation, so with them the recording would match only a
// render that starts at that very moment.
const char* const PRESET = "surf-spring";
// Equal, or within -120 dB of full scale.
constexpr double TOLERANCE = 1e-6;
// Only against hangs: nothing here is timed.
constexpr auto PATIENCE = std::chrono::seconds(60);

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A folder of the test's own, removed at the end.
struct Folder {
    std::string path;
    Folder()
    {
        std::string t = testing::TempDir() + "qrv-standalone-XXXXXX";
        path = mkdtemp(t.data()) ? t : "";
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A program run in the background with its output in files.
struct Child {
    pid_t pid = -1;
    int status = -1;  // the exit code once ended; 128 + signal when killed
    std::string out, err;

    Child(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile)
        : out(outFile), err(errFile)
    {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            wait(std::chrono::seconds(30));
        }
    }
    // Waits for the end; false when it did not come in time.
    bool wait(std::chrono::seconds limit)
    {
        if (pid <= 0) return false;
        if (status >= 0) return true;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool running() { return pid > 0 && status < 0 && !wait(std::chrono::seconds(0)); }
    std::string stdoutText() const { return slurp(out); }
    std::string stderrText() const { return slurp(err); }
};

// jackd with the dummy backend, under a name of its own; the process's
// JACK clients, the programs started from here included, use it.
struct Server {
    std::string dir, name;
    int period;
    std::unique_ptr<Child> jackd;
    bool ready = false;
    bool killed = false;

    Server(const std::string& folder, int framesPerPeriod) : dir(folder), period(framesPerPeriod)
    {
        static int count = 0;
        name = "qrvtest-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // libjack's messages while the server is not up yet say nothing new.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        start();
    }
    void start()
    {
        // Synchronous: every client runs in every cycle, however slow the
        // machine, so no period is lost from a recording. The timeout only
        // keeps a slow client (e.g. under a sanitizer) in the graph.
        jackd = std::make_unique<Child>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "--timeout", "20000",
                                     "--name", name, "-d", "dummy", "-r", std::to_string(RATE), "-p",
                                     std::to_string(period)},
            dir + "/jackd.out", dir + "/jackd.err");
        ready = false;
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        while (!ready && jackd->running() && std::chrono::steady_clock::now() < until) {
            jack_status_t st;
            if (jack_client_t* c = jack_client_open("qrv-probe", JackNoStartServer, &st)) {
                jack_client_close(c);
                ready = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    void stop()
    {
        if (jackd->running()) {
            ::kill(jackd->pid, SIGTERM);
            if (!jackd->wait(std::chrono::seconds(20))) ::kill(jackd->pid, SIGKILL);
        }
    }
    void kill()
    {
        ::kill(jackd->pid, SIGKILL);
        jackd->wait(PATIENCE);
        killed = true;
    }
    ~Server()
    {
        stop();
        if (killed) {
            // A killed server keeps its place in JACK's registry of servers
            // (eight places for all users of the machine) and its shared
            // memory, until a server of the same name starts: one does, and
            // ends as servers should.
            start();
            stop();
            const std::string prefix = "jack_sem.0_" + name + "_";
            if (DIR* d = opendir("/dev/shm")) {
                while (dirent* e = readdir(d))
                    if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
                        unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
                closedir(d);
            }
        }
    }
};

// The signal: [channel][frame].
std::vector<std::vector<float>> testSignal()
{
    std::vector<std::vector<float>> s(2, std::vector<float>(SIGNAL_FRAMES, 0.0f));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const double freq[2] = {440.0, 660.0};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < NOISE_FRAMES; ++i) s[c][i] = noise(random);
        for (int i = 0; i < SINE_FRAMES; ++i)
            s[c][NOISE_FRAMES + i] = float(0.4 * std::sin(2 * M_PI * freq[c] * i / RATE));
    }
    return s;
}

bool writeWav(const std::string& path, const std::vector<std::vector<float>>& s)
{
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> frames(s[0].size() * 2);
    for (size_t i = 0; i < s[0].size(); ++i) {
        frames[2 * i] = s[0][i];
        frames[2 * i + 1] = s[1][i];
    }
    const bool ok =
        sf_writef_float(f, frames.data(), sf_count_t(s[0].size())) == sf_count_t(s[0].size());
    sf_close(f);
    return ok;
}

std::vector<std::vector<float>> readWav(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.channels != 2) return {};
    std::vector<float> frames(size_t(info.frames) * 2);
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<float>> s(2, std::vector<float>(size_t(info.frames)));
    for (size_t i = 0; i < size_t(info.frames); ++i) {
        s[0][i] = frames[2 * i];
        s[1][i] = frames[2 * i + 1];
    }
    return s;
}

// What qrv-render makes of the signal, over the signal's length. The render
// runs a second past it: an output that ends while it sounds is faded over
// its last 50 ms, which a live client never does, so the fade must fall
// after the stretch compared.
std::vector<std::vector<float>> rendered(const Folder& dir, const std::vector<std::string>& setting)
{
    const std::string in = dir.path + "/signal.wav", out = dir.path + "/rendered.wav";
    const std::vector<std::vector<float>> signal = testSignal();
    if (!writeWav(in, signal)) return {};
    std::string line = std::string(QRV_RENDER_PATH) + " --quiet --bits float --tail 1";
    for (const std::string& s : setting) line += " " + s;
    line += " '" + in + "' '" + out + "' >/dev/null";
    if (std::system(line.c_str()) != 0) return {};
    std::vector<std::vector<float>> s = readWav(out);
    for (std::vector<float>& channel : s)
        if (channel.size() > signal[0].size()) channel.resize(signal[0].size());
    return s;
}

// The test's own clients: one plays the signal into the programs' inputs,
// the other records their outputs, from the period the playing starts on
// (by JACK's frame time). Two clients, so that the graph runs player,
// programs, recorder in one period, with no feedback between them.
//
// jackd takes a new connection into the running graph at a later period
// than the one jack_connect returns in, and a newly activated client sits
// out its first period (its process callback is not called in it). On a
// loaded machine those periods are long enough for the signal to start
// before the chain is whole: the recorder would begin a period late, or a
// program would miss the signal's first period, and the recording would
// differ from the render through no fault of the program. So the player
// starts the signal only in a period in which its outputs feed every
// program and after one in which the recorder ran with all its inputs fed,
// as the graph then running has them; and player and recorder check, period
// by period, that they run the same periods in that order, so that a
// difference found later is the program's.
struct Rig {
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* play[2] = {};
    std::vector<jack_port_t*> rec;  // two per program
    std::vector<std::vector<float>> signal = testSignal();
    std::vector<std::vector<float>> recorded;
    std::atomic<bool> playing{false};         // asked to play
    std::atomic<int64_t> startFrame{-1};      // the frame time the signal starts at
    std::atomic<int> played{0}, position{0};  // frames played, frames recorded
    std::atomic<int> stallMs{0};              // the player's next period takes this long
    std::atomic<int64_t> playerFrame{-1};     // the frame time of the player's last period
    std::atomic<int64_t> recorderLinked{-1};  // a period the recorder ran in, fully fed
    // The first break in the lockstep of player and recorder (0: none), at
    // the recorder's frame time `brokenAt`.
    enum Break { NONE, LATE_START, OTHER_PERIOD, OTHER_COUNT };
    std::atomic<int> broken{NONE};
    std::atomic<int64_t> brokenAt{-1};
    int length = SIGNAL_FRAMES + SLACK_FRAMES;

    explicit Rig(int programs)
    {
        jack_status_t st;
        player = jack_client_open("qrv-test-player", JackNoStartServer, &st);
        recorder = jack_client_open("qrv-test-recorder", JackNoStartServer, &st);
        if (!player || !recorder) return;
        for (int c = 0; c < 2; ++c)
            play[c] = jack_port_register(player, c ? "play_r" : "play_l", JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        for (int k = 0; k < 2 * programs; ++k)
            rec.push_back(jack_port_register(recorder, ("rec_" + std::to_string(k)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        recorded.assign(rec.size(), std::vector<float>(size_t(length), 0.0f));
        jack_set_process_callback(player, onPlay, this);
        jack_set_process_callback(recorder, onRecord, this);
        if (jack_activate(player) != 0 || jack_activate(recorder) != 0) close();
    }
    void close()
    {
        for (jack_client_t** c : {&player, &recorder})
            if (*c) {
                jack_deactivate(*c);
                jack_client_close(*c);
                *c = nullptr;
            }
    }
    ~Rig() { close(); }
    bool ready() const { return player && recorder; }

    // [player's period] Whether the chain is whole in this period: the
    // player's outputs feed one input of every program (in the graph JACK
    // runs now: asked from the process callback, libjack reads the current
    // graph rather than one still to come), and the recorder has run, fed,
    // in an earlier period, so it runs in this one too.
    bool linked(int64_t now) const
    {
        const int64_t r = recorderLinked.load();
        if (r < 0 || r >= now) return false;
        for (jack_port_t* p : play)
            if (jack_port_connected(p) != int(rec.size() / 2)) return false;
        return true;
    }
    static int onPlay(jack_nframes_t n, void* arg)
    {
        Rig& r = *static_cast<Rig*>(arg);
        const int64_t now = jack_last_frame_time(r.player);
        bool on = r.startFrame.load() >= 0;
        if (!on && r.playing.load() && r.linked(now)) {
            r.startFrame.store(now);
            on = true;
        }
        const int pos = r.played.load();
        for (int c = 0; c < 2; ++c) {
            float* out = static_cast<float*>(jack_port_get_buffer(r.play[c], n));
            for (jack_nframes_t i = 0; i < n; ++i)
                out[i] = on && pos + int(i) < SIGNAL_FRAMES ? r.signal[c][size_t(pos) + i] : 0.0f;
        }
        if (on) r.played.store(pos + int(n));
        r.playerFrame.store(now);
        if (const int ms = r.stallMs.exchange(0)) usleep(useconds_t(ms) * 1000);
        return 0;
    }
    void breakAt(Break what, int64_t now)
    {
        int none = NONE;
        if (broken.compare_exchange_strong(none, what)) brokenAt.store(now);
    }
    static int onRecord(jack_nframes_t n, void* arg)
    {
        Rig& r = *static_cast<Rig*>(arg);
        const int64_t now = jack_last_frame_time(r.recorder);
        const auto fed = [](jack_port_t* p) { return jack_port_connected(p) > 0; };
        if (r.recorderLinked.load() < 0 && std::all_of(r.rec.begin(), r.rec.end(), fed))
            r.recorderLinked.store(now);
        const int64_t start = r.startFrame.load();
        const int pos = r.position.load();
        if (start < 0 || pos >= r.length) return 0;
        // The recorder runs after the player in each period: it records the
        // period the signal starts in, and then each one the player played,
        // as the player played it.
        if (pos == 0 && now != start) r.breakAt(LATE_START, now);
        if (r.playerFrame.load() != now) r.breakAt(OTHER_PERIOD, now);
        if (r.played.load() != pos + int(n)) r.breakAt(OTHER_COUNT, now);
        for (size_t k = 0; k < r.rec.size(); ++k) {
            const float* in = static_cast<const float*>(jack_port_get_buffer(r.rec[k], n));
            for (jack_nframes_t i = 0; i < n && pos + int(i) < r.length; ++i)
                r.recorded[k][size_t(pos) + i] = in[i];
        }
        r.position.store(pos + int(n));
        return 0;
    }
    // What went wrong between player and recorder; empty when nothing did.
    std::string fault() const
    {
        const std::string at = " (frame time " + std::to_string(brokenAt.load()) + ", signal from " +
                               std::to_string(startFrame.load()) + ")";
        switch (broken.load()) {
        case LATE_START: return "the recorder missed the period the signal started in" + at;
        case OTHER_PERIOD: return "the recorder ran in a period the player had not run in" + at;
        case OTHER_COUNT: return "the recorder and the player counted different frames" + at;
        default: return "";
        }
    }
    // Connects a program's ports to the rig (k-th program), retrying until
    // the program has activated its client. False when it never did.
    bool attach(const std::string& name, int k)
    {
        const std::string from = jack_get_client_name(player), to = jack_get_client_name(recorder);
        const std::string pairs[4][2] = {
            {from + ":play_l", name + ":in_l"},
            {from + ":play_r", name + ":in_r"},
            {name + ":out_l", to + ":rec_" + std::to_string(2 * k)},
            {name + ":out_r", to + ":rec_" + std::to_string(2 * k + 1)},
        };
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        for (const auto& p : pairs) {
            int e;
            while ((e = jack_connect(player, p[0].c_str(), p[1].c_str())) != 0 && e != EEXIST) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return true;
    }
    // Plays the signal and waits for the recording to fill; `during` runs
    // once halfway through the signal.
    template <class During>
    bool playAndRecord(During during)
    {
        playing.store(true);
        bool done = false;
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        while (position.load() < length && std::chrono::steady_clock::now() < until) {
            if (!done && played.load() >= NOISE_FRAMES + SINE_FRAMES / 2) {
                during();
                done = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return position.load() >= length;
    }
};

// Where the reference's sound starts in a recording: the first sample above
// a small level in each. -1 when either has none.
long offsetOf(const std::vector<float>& recording, const std::vector<float>& reference)
{
    auto first = [](const std::vector<float>& s) {
        for (size_t i = 0; i < s.size(); ++i)
            if (std::abs(s[i]) > 1e-3f) return long(i);
        return -1L;
    };
    const long a = first(recording), b = first(reference);
    return a < 0 || b < 0 ? -1 : a - b;
}

// The largest difference between the recording of a program (its two
// outputs at rec[2k], rec[2k+1]) and the render, aligned by the signal.
void expectEqual(const Rig& rig, int k, const std::vector<std::vector<float>>& reference,
                 const std::string& what)
{
    ASSERT_EQ(rig.fault(), "") << what;
    const long offset = offsetOf(rig.recorded[size_t(2 * k)], reference[0]);
    ASSERT_GE(offset, 0) << what << ": no sound recorded";
    // Player, program and recorder run in one period, so the recording is
    // the program's output from the signal's first frame on.
    ASSERT_EQ(offset, 0) << what;
    for (int c = 0; c < 2; ++c) {
        double worst = 0;
        size_t at = 0;
        const std::vector<float>& rec = rig.recorded[size_t(2 * k + c)];
        for (size_t i = 0; i < reference[size_t(c)].size(); ++i) {
            const double d = std::abs(double(rec[size_t(offset) + i]) - reference[size_t(c)][i]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, TOLERANCE) << what << ", channel " << c << ": differs by " << worst
                                    << " at frame " << at << " (recording offset " << offset << ")";
    }
}

std::string program() { return QRV_STANDALONE_PATH; }

#define SKIP_WITHOUT_JACKD()                                              \
    if (!onPath("jackd"))                                                 \
    GTEST_SKIP() << "jackd is not installed (scripts/deps test installs " \
                    "jackd2)"

// The program's environment: the config folder of the test's own, and,
// under the leak checker, the exemption the editor's tests make for
// fontconfig's per-process caches (the window draws text through it).
void useConfig(const Folder& dir)
{
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    spit(dir.path + "/lsan.supp", "leak:libfontconfig.so.1\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + dir.path + "/lsan.supp").c_str(), 1);
}

TEST(Standalone, PlaysWhatQrvRenderRendersAtEveryPeriod)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    const auto reference = rendered(dir, {"--preset", PRESET});
    ASSERT_EQ(reference.size(), 2u);
    for (const int period : {64, 256, 1024}) {
        const std::string what = "period " + std::to_string(period);
        Server server(dir.path, period);
        ASSERT_TRUE(server.ready) << what << ": jackd did not start: " << server.jackd->stderrText();
        Child reverb({program(), "--no-gui", "--preset", PRESET}, dir.path + "/out",
                     dir.path + "/err");
        Rig rig(1);
        ASSERT_TRUE(rig.ready()) << what;
        ASSERT_TRUE(rig.attach("quorvel-reverb", 0)) << what << ": " << reverb.stderrText();
        ASSERT_TRUE(rig.playAndRecord([] {})) << what;
        expectEqual(rig, 0, reference, what);
        kill(reverb.pid, SIGINT);
        ASSERT_TRUE(reverb.wait(PATIENCE)) << what;
        EXPECT_EQ(reverb.status, 0) << what << ": " << reverb.stderrText();
    }
}

TEST(Standalone, APeriodChangeAndASecondInstanceChangeNothing)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    const std::vector<std::string> setting[2] = {{"--preset", PRESET},
                                                 {"--preset", "dub-spring", "--set", "mix=7"}};
    std::vector<std::vector<float>> reference[2];
    for (int k = 0; k < 2; ++k) {
        reference[k] = rendered(dir, setting[k]);
        ASSERT_EQ(reference[k].size(), 2u);
    }
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    std::unique_ptr<Child> reverb[2];
    Rig rig(2);
    ASSERT_TRUE(rig.ready());
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> args = {program(), "--no-gui", "--name",
                                         "reverb-" + std::to_string(k)};
        args.insert(args.end(), setting[k].begin(), setting[k].end());
        reverb[k] = std::make_unique<Child>(args, dir.path + "/out" + std::to_string(k),
                                            dir.path + "/err" + std::to_string(k));
        ASSERT_TRUE(rig.attach("reverb-" + std::to_string(k), k)) << reverb[k]->stderrText();
    }
    ASSERT_TRUE(rig.playAndRecord([&] { jack_set_buffer_size(rig.player, 64); }));
    EXPECT_EQ(jack_get_buffer_size(rig.player), 64u) << "the period did not change";
    for (int k = 0; k < 2; ++k) {
        expectEqual(rig, k, reference[k], "instance " + std::to_string(k));
        kill(reverb[k]->pid, SIGINT);
        ASSERT_TRUE(reverb[k]->wait(PATIENCE));
        EXPECT_EQ(reverb[k]->status, 0) << reverb[k]->stderrText();
        EXPECT_NE(reverb[k]->stdoutText().find("period is now 64"), std::string::npos)
            << reverb[k]->stdoutText();
    }
}

// The value a setting file gives a parameter ("" when none).
std::string valueIn(const std::string& setting, const std::string& key)
{
    size_t at = 0;
    while (at < setting.size()) {
        const size_t end = std::min(setting.find('\n', at), setting.size());
        const std::string line = setting.substr(at, end - at);
        at = end + 1;
        char name[64], value[64];
        if (std::sscanf(line.c_str(), " %63[a-z0-9] = %63[^ #]", name, value) == 2 && key == name)
            return value;
    }
    return "";
}

TEST(Standalone, AServerThatGoesAwayEndsItWithTheSettingKept)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    Child reverb({program(), "--no-gui", "--preset", PRESET, "--set", "decay=7.5"}, dir.path + "/out",
                 dir.path + "/err");
    {
        Rig rig(1);
        ASSERT_TRUE(rig.ready());
        ASSERT_TRUE(rig.attach("quorvel-reverb", 0)) << reverb.stderrText();
    }
    server.kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(reverb.wait(PATIENCE)) << "still running after the server was killed";
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("ended %.3f s after the server was killed\n", took);
    EXPECT_NE(reverb.status, 0);
    const std::string err = reverb.stderrText();
    EXPECT_NE(err.find("the JACK server went away"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string kept = slurp(dir.path + "/config/quorvel-reverb/last.qrv");
    EXPECT_EQ(valueIn(kept, "decay"), "7.5") << kept;
}

// Each run ends with Ctrl+C; the file the setting is kept in after it.
std::string runAndKeep(const Folder& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {program(), "--no-gui"});
    Child reverb(args, dir.path + "/out", dir.path + "/err");
    // Running once its ports can be connected.
    {
        Rig rig(1);
        if (!rig.ready() || !rig.attach("quorvel-reverb", 0)) return "(did not run)";
    }
    kill(reverb.pid, SIGINT);
    if (!reverb.wait(PATIENCE) || reverb.status != 0) return "(failed: " + reverb.stderrText() + ")";
    return slurp(dir.path + "/config/quorvel-reverb/last.qrv");
}

TEST(Standalone, TheSettingKeptComesBackUnlessAnotherIsGiven)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    const std::string first = runAndKeep(dir, {"--preset", "dub-spring", "--set", "decay=7.5"});
    EXPECT_EQ(valueIn(first, "mode"), "spring") << first;
    EXPECT_EQ(valueIn(first, "decay"), "7.5") << first;
    // No setting given: the kept one is in force, and kept again as it was.
    EXPECT_EQ(runAndKeep(dir, {}), first);
    // --set changes the kept setting; a preset replaces it.
    const std::string changed = runAndKeep(dir, {"--set", "mix=2"});
    EXPECT_EQ(valueIn(changed, "decay"), "7.5") << changed;
    EXPECT_EQ(valueIn(changed, "mix"), "2") << changed;
    const std::string replaced = runAndKeep(dir, {"--preset", "vocal-plate"});
    EXPECT_NE(valueIn(replaced, "decay"), "7.5") << replaced;
    EXPECT_EQ(valueIn(replaced, "mode"), "plate") << replaced;
}

TEST(Standalone, BadInputFailsInOneLineAndKeepsTheSettingFile)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    const std::string keptPath = dir.path + "/config/quorvel-reverb/last.qrv";
    mkdir((dir.path + "/config").c_str(), 0755);
    mkdir((dir.path + "/config/quorvel-reverb").c_str(), 0755);
    const std::string kept = "# kept\nmode = plate\ndecay = 3\n";
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* server;  // JACK_DEFAULT_SERVER for the run; null: the test's
        const char* says;
    } cases[] = {
        {"an unknown input port",
         {"--no-gui", "--in", "nowhere:out"},
         nullptr,
         "--in nowhere:out: JACK has no such port"},
        {"an output port for --out",
         {"--no-gui", "--out", "system:capture_1"},
         nullptr,
         "that port gives sound out"},
        {"a missing module",
         {"--no-gui", "--plugin", "/nonexistent/quorvel-reverb.clap"},
         nullptr,
         "nonexistent"},
        {"no server", {"--no-gui"}, "qrvtest-no-such-server", "no JACK server is running"},
        {"no X server for the window", {}, nullptr, "no X server to show the window on"},
    };
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    for (const Case& c : cases) {
        spit(keptPath, kept);
        if (c.server) setenv("JACK_DEFAULT_SERVER", c.server, 1);
        std::vector<std::string> args = {program()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child reverb(args, dir.path + "/out", dir.path + "/err");
        ASSERT_TRUE(reverb.wait(PATIENCE)) << c.what;
        setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
        const std::string err = reverb.stderrText();
        EXPECT_NE(reverb.status, 0) << c.what;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_EQ(slurp(keptPath), kept) << c.what;
    }
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
}

// The program's frame on the virtual display: the top-level window whose
// name starts with `title`, once mapped.
Window findFrame(Display* dpy, const std::string& title)
{
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        for (Window w : qrvxhost::childWindows(dpy, DefaultRootWindow(dpy))) {
            char* name = nullptr;
            XWindowAttributes a;
            const bool match = XFetchName(dpy, w, &name) && name &&
                               std::string(name).compare(0, title.size(), title) == 0;
            if (name) XFree(name);
            if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

std::string windowName(Display* dpy, Window w)
{
    char* name = nullptr;
    std::string s;
    if (XFetchName(dpy, w, &name) && name) s = name;
    if (name) XFree(name);
    return s;
}

TEST(Standalone, TheWindowCountsXrunsSavesOnSAndClosesCleanly)
{
    SKIP_WITHOUT_JACKD();
    qrvxhost::VirtualServer x;
    if (!qrvxhost::start(x)) GTEST_SKIP() << x.error;
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    const std::string named = dir.path + "/named.qrv";
    setenv("DISPLAY", x.display.c_str(), 1);
    Child reverb({program(), "--preset", PRESET, "--set", "mix=6", "--save-preset", named},
                 dir.path + "/out", dir.path + "/err");
    unsetenv("DISPLAY");
    Rig rig(1);
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.attach("quorvel-reverb", 0)) << reverb.stderrText();

    Display* dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    struct Closer {
        Display* d;
        ~Closer() { XCloseDisplay(d); }
    } closer{dpy};
    const Window frame = findFrame(dpy, "Quorvel Reverb: quorvel-reverb");
    ASSERT_TRUE(frame) << reverb.stderrText();

    // A period that overruns is an xrun for every client; the title counts it.
    rig.stallMs.store(200);
    std::string title = windowName(dpy, frame);
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (title.find("xrun") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        title = windowName(dpy, frame);
    }
    EXPECT_NE(title.find("xrun"), std::string::npos) << title;

    // S saves the setting under the name --save-preset gives.
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = dpy;
    key.xkey.window = frame;
    key.xkey.root = DefaultRootWindow(dpy);
    key.xkey.keycode = XKeysymToKeycode(dpy, XK_s);
    key.xkey.same_screen = True;
    XSendEvent(dpy, frame, False, KeyPressMask, &key);
    XFlush(dpy);
    const auto saveUntil = std::chrono::steady_clock::now() + PATIENCE;
    while (valueIn(slurp(named), "mix").empty() && std::chrono::steady_clock::now() < saveUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(valueIn(slurp(named), "mix"), "6");

    // The window manager's close: the program ends as with Ctrl+C.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = frame;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, frame, False, NoEventMask, &close);
    XFlush(dpy);
    ASSERT_TRUE(reverb.wait(PATIENCE)) << "the closed window did not end it";
    EXPECT_EQ(reverb.status, 0) << reverb.stderrText();
    const std::string out = reverb.stdoutText();
    // The closing line: "quorvel-reverb: N xrun(s); setting kept in ...".
    int xruns = -1;
    const std::string lead = "quorvel-reverb: ";
    for (size_t at = out.find(lead); at != std::string::npos && xruns < 0;
         at = out.find(lead, at + 1)) {
        size_t end = at + lead.size();
        while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
        if (end > at + lead.size() && out.compare(end, 5, " xrun") == 0)
            xruns = std::stoi(out.substr(at + lead.size(), end - at - lead.size()));
    }
    ASSERT_GE(xruns, 0) << out;
    EXPECT_GE(xruns, 1) << out;
    EXPECT_EQ(valueIn(slurp(dir.path + "/config/quorvel-reverb/last.qrv"), "mix"), "6");
}

// A session manager of the test's own, speaking the NSM protocol over
// OSC (liblo): it takes a client's announce, and sends open and save.
struct Manager {
    lo_server server = lo_server_new(nullptr, [](int, const char*, const char*) {});
    lo_address client = nullptr;
    std::string capabilities;  // the client's, as announced
    std::vector<std::string> replies, errors;
    std::vector<bool> gui;  // every gui_is_shown (true) and gui_is_hidden (false)

    Manager()
    {
        lo_server_add_method(server, "/nsm/server/announce", "sssiii", onAnnounce, this);
        lo_server_add_method(server, "/reply", nullptr, onReply, this);
        lo_server_add_method(server, "/error", nullptr, onError, this);
        lo_server_add_method(server, "/nsm/client/gui_is_shown", "", onShown, this);
        lo_server_add_method(server, "/nsm/client/gui_is_hidden", "", onHidden, this);
    }
    static int onShown(const char*, const char*, lo_arg**, int, lo_message, void* data)
    {
        static_cast<Manager*>(data)->gui.push_back(true);
        return 0;
    }
    static int onHidden(const char*, const char*, lo_arg**, int, lo_message, void* data)
    {
        static_cast<Manager*>(data)->gui.push_back(false);
        return 0;
    }
    // Sends a message that has no answer but what the client does.
    void send(const char* path) { lo_send_from(client, server, LO_TT_IMMEDIATE, path, ""); }
    ~Manager()
    {
        if (client) lo_address_free(client);
        lo_server_free(server);
    }
    std::string url()
    {
        char* u = lo_server_get_url(server);
        std::string s = u;
        std::free(u);
        return s;
    }
    static int onAnnounce(const char*, const char*, lo_arg** argv, int, lo_message m, void* data)
    {
        Manager& self = *static_cast<Manager*>(data);
        self.capabilities = &argv[1]->s;
        if (self.client) lo_address_free(self.client);
        char* from = lo_address_get_url(lo_message_get_source(m));
        self.client = lo_address_new_from_url(from);
        std::free(from);
        lo_send_from(self.client, self.server, LO_TT_IMMEDIATE, "/reply", "ssss",
                     "/nsm/server/announce", "welcome", "qrv-test-manager", ":server-control:");
        return 0;
    }
    static int onReply(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data)
    {
        if (argc >= 1 && types[0] == 's') static_cast<Manager*>(data)->replies.push_back(&argv[0]->s);
        return 0;
    }
    static int onError(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data)
    {
        if (argc >= 3 && types[0] == 's' && types[2] == 's')
            static_cast<Manager*>(data)->errors.push_back(std::string(&argv[0]->s) + ": " +
                                                          &argv[2]->s);
        return 0;
    }
    // Serves messages until `done` holds; false when it did not in time.
    template <class Done>
    bool serveUntil(Done done)
    {
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            lo_server_recv_noblock(server, 20);
        }
        return true;
    }
    // Sends a request and waits for its /reply (or /error).
    bool request(const char* path, lo_message m)
    {
        const size_t before = replies.size() + errors.size();
        lo_send_message_from(client, server, path, m);
        lo_message_free(m);
        return serveUntil([&] { return replies.size() + errors.size() > before; }) &&
               !replies.empty() && replies.back() == path;
    }
    bool open(const std::string& path, const std::string& id)
    {
        lo_message m = lo_message_new();
        lo_message_add_string(m, path.c_str());
        lo_message_add_string(m, "Quorvel Reverb");
        lo_message_add_string(m, id.c_str());
        return request("/nsm/client/open", m);
    }
    bool save() { return request("/nsm/client/save", lo_message_new()); }
};

// A run of the program under the manager: announced and opened in the
// session folder as client `id`, connected to the rig.
struct Managed {
    std::unique_ptr<Child> reverb;
    bool running = false;
    Managed(Manager& nsm, const Folder& dir, const std::string& session, const std::string& id,
            std::vector<std::string> args, bool window = false)
    {
        setenv("NSM_URL", nsm.url().c_str(), 1);
        if (!window) args.insert(args.begin(), "--no-gui");
        args.insert(args.begin(), program());
        reverb = std::make_unique<Child>(args, dir.path + "/out", dir.path + "/err");
        unsetenv("NSM_URL");
        if (nsm.client) {
            lo_address_free(nsm.client);
            nsm.client = nullptr;
        }
        running = nsm.serveUntil([&] { return nsm.client != nullptr; }) && nsm.open(session, id);
    }
};

TEST(Standalone, ASessionManagerOpensSavesAndReopensTheSetting)
{
    SKIP_WITHOUT_JACKD();
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    Manager nsm;
    const std::string session = dir.path + "/session/quorvel-reverb.nQRVA";
    const std::string file = session + "/setting.qrv";
    std::string first;
    {
        // A new session: the options give the setting.
        Managed run(nsm, dir, session, "nQRVA", {"--preset", "dub-spring", "--set", "decay=7.5"});
        ASSERT_TRUE(run.running) << run.reverb->stderrText()
                                 << (nsm.errors.empty() ? "" : nsm.errors.back());
        Rig rig(1);
        ASSERT_TRUE(rig.ready());
        // The manager's client id is its JACK name.
        ASSERT_TRUE(rig.attach("nQRVA", 0)) << run.reverb->stderrText();
        ASSERT_TRUE(nsm.save()) << run.reverb->stderrText();
        first = slurp(file);
        EXPECT_EQ(valueIn(first, "mode"), "spring") << first;
        EXPECT_EQ(valueIn(first, "decay"), "7.5") << first;
        // The manager quits a client with SIGTERM; what was not saved goes.
        kill(run.reverb->pid, SIGTERM);
        ASSERT_TRUE(run.reverb->wait(PATIENCE));
        EXPECT_EQ(run.reverb->status, 0) << run.reverb->stderrText();
        EXPECT_EQ(slurp(file), first);
        EXPECT_FALSE(access((dir.path + "/config/quorvel-reverb/last.qrv").c_str(), F_OK) == 0)
            << "a session's client kept its setting outside the session";
    }
    {
        // Reopened: the session's setting is in force, whatever the options say.
        Managed run(nsm, dir, session, "nQRVA", {"--preset", "vocal-plate"});
        ASSERT_TRUE(run.running) << run.reverb->stderrText()
                                 << (nsm.errors.empty() ? "" : nsm.errors.back());
        ASSERT_EQ(std::rename(file.c_str(), (dir.path + "/first.qrv").c_str()), 0);
        ASSERT_TRUE(nsm.save()) << run.reverb->stderrText();
        EXPECT_EQ(slurp(file), first);
        kill(run.reverb->pid, SIGTERM);
        ASSERT_TRUE(run.reverb->wait(PATIENCE));
        EXPECT_EQ(run.reverb->status, 0) << run.reverb->stderrText();
    }
}

bool mapped(Display* dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

TEST(Standalone, ASessionManagerShowsAndHidesTheWindow)
{
    SKIP_WITHOUT_JACKD();
    qrvxhost::VirtualServer x;
    if (!qrvxhost::start(x)) GTEST_SKIP() << x.error;
    Folder dir;
    useConfig(dir);
    Server server(dir.path, 256);
    ASSERT_TRUE(server.ready) << server.jackd->stderrText();
    Manager nsm;
    setenv("DISPLAY", x.display.c_str(), 1);
    Managed run(nsm, dir, dir.path + "/session/quorvel-reverb.nQRVB", "nQRVB", {"--preset", PRESET},
                true);
    unsetenv("DISPLAY");
    ASSERT_TRUE(run.running) << run.reverb->stderrText();
    EXPECT_NE(nsm.capabilities.find(":optional-gui:"), std::string::npos) << nsm.capabilities;

    Display* dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    struct Closer {
        Display* d;
        ~Closer() { XCloseDisplay(d); }
    } closer{dpy};
    const Window frame = findFrame(dpy, "Quorvel Reverb: nQRVB");
    ASSERT_TRUE(frame) << run.reverb->stderrText();
    // Each step: what the manager is told, and whether the frame is mapped.
    auto expectGui = [&](bool shown, const char* step) {
        const size_t before = nsm.gui.size();
        if (std::string(step) == "hide") nsm.send("/nsm/client/hide_optional_gui");
        if (std::string(step) == "show") nsm.send("/nsm/client/show_optional_gui");
        if (std::string(step) == "close") {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = frame;
            close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
            close.xclient.format = 32;
            close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
            XSendEvent(dpy, frame, False, NoEventMask, &close);
            XFlush(dpy);
        }
        ASSERT_TRUE(nsm.serveUntil([&] { return nsm.gui.size() > before; })) << step;
        EXPECT_EQ(nsm.gui.back(), shown) << step;
        XSync(dpy, False);
        EXPECT_EQ(mapped(dpy, frame), shown) << step;
    };
    ASSERT_TRUE(nsm.serveUntil([&] { return !nsm.gui.empty(); }));
    EXPECT_TRUE(nsm.gui.back());
    expectGui(false, "hide");
    expectGui(true, "show");
    // In a session the close button hides the window; the manager ends it.
    expectGui(false, "close");
    EXPECT_TRUE(run.reverb->running());
    kill(run.reverb->pid, SIGTERM);
    ASSERT_TRUE(run.reverb->wait(PATIENCE));
    EXPECT_EQ(run.reverb->status, 0) << run.reverb->stderrText();
}

}  // namespace
