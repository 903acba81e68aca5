// The renderer as a user runs it: files in, files out, one clear message and
// no partial output when something is wrong.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lcg.h"

namespace {

struct Outcome {
    int code;
    std::string err;
    std::string out;  // the summary, when the run was not quiet
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line in which R stands for the renderer with its
// module; its standard error (and output, unless the line redirects it) is
// collected.
Outcome shell(const std::string& line, bool quiet = true)
{
    // Files per test process: ctest runs the cases of this file side by side.
    const std::string tag = testing::TempDir() + "render_" + std::to_string(getpid());
    const std::string errFile = tag + "_stderr.txt", outFile = tag + "_stdout.txt";
    const std::string renderer =
        std::string(QRV_RENDER_PATH) + " --plugin " QRV_MODULE_PATH + (quiet ? " --quiet" : "");
    std::string cmd;
    for (size_t k = 0; k < line.size(); ++k)
        if (line[k] == 'R' && (k == 0 || line[k - 1] == ' ') &&
            (k + 1 == line.size() || line[k + 1] == ' '))
            cmd += renderer;
        else
            cmd += line[k];
    const bool redirected = line.find('>') != std::string::npos;
    cmd = "{ " + cmd + (redirected ? "" : " >" + outFile) + "; } 2>" + errFile;
    const int status = std::system(cmd.c_str());
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(errFile), slurp(outFile)};
    std::remove(errFile.c_str());
    std::remove(outFile.c_str());
    return o;
}

// Runs the renderer with the given arguments (already shell-quoted where needed).
Outcome render(const std::string& args, bool quiet = true) { return shell("R " + args, quiet); }

struct AudioFile {
    SF_INFO info{};
    std::vector<float> samples;
};

// Reads a whole file; to its end when its header gives no length (a FLAC
// written to a pipe).
bool readAudio(const std::string& path, AudioFile& a)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return false;
    a.samples.clear();
    std::vector<float> chunk(size_t(4096 * a.info.channels));
    sf_count_t n;
    while ((n = sf_readf_float(f, chunk.data(), 4096)) > 0)
        a.samples.insert(a.samples.end(), chunk.begin(), chunk.begin() + n * a.info.channels);
    a.info.frames = sf_count_t(a.samples.size()) / a.info.channels;
    sf_close(f);
    return true;
}

void writeSine(const std::string& path, int channels, int rate, int frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> s(size_t(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s[size_t(i * channels + c)] = 0.5f * std::sin(0.05f * i);
    sf_writef_float(f, s.data(), frames);
    sf_close(f);
}

// Names in a directory that look like a renderer's temporary file.
int partialFiles(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).find(".partial-") != std::string::npos) ++n;
        closedir(d);
    }
    return n;
}

class Render : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char templ[] = "/tmp/qrv-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(Render, DemoSignalRendersStereoWithTheRequestedTail)
{
    const std::string out = dir + "/demo.wav";
    const Outcome r = render("--demo --tail 0.5 " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    AudioFile a;
    ASSERT_TRUE(readAudio(out, a));
    EXPECT_EQ(a.info.channels, 2);
    EXPECT_EQ(a.info.samplerate, 48000);
    // WAV defaults to 24-bit PCM in the extensible header.
    EXPECT_EQ(a.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(a.info.frames, 6 * 48000 + 24000);  // six seconds of demo, half a second of tail
    for (float v : a.samples) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(partialFiles(dir), 0);
}

TEST_F(Render, MonoFileAtItsOwnRateWithStateRoundTrip)
{
    const std::string in = dir + "/in.wav", out = dir + "/out.flac", state = dir + "/state.txt";
    writeSine(in, 1, 44100, 4410);
    Outcome r =
        render("--mode spring --decay 7.5 --hold off --tail 0.1 --block 100 --double --save-state " +
               state + " " + in + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    AudioFile a;
    ASSERT_TRUE(readAudio(out, a));
    EXPECT_EQ(a.info.channels, 2);
    EXPECT_EQ(a.info.samplerate, 44100);
    EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(a.info.frames, 4410 + 4410);
    std::ifstream s(state);
    std::string text((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "0=2\n1=7.5\n2=5\n3=5\n4=5\n5=5\n6=5\n7=5\n8=0\n");

    // Loading that state again and saving it gives the same text.
    const std::string again = dir + "/again.txt";
    r = render("--state " + state + " --save-state " + again + " --tail 0 " + in + " " + dir +
               "/out2.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream s2(again);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(s2)), std::istreambuf_iterator<char>()),
              text);
}

TEST_F(Render, BadRequestsFailWithOneMessageAndNoOutput)
{
    const std::string in = dir + "/in.wav";
    writeSine(in, 2, 48000, 480);
    {
        std::ofstream junk(dir + "/junk.wav");
        junk << "this is not audio";
    }
    struct Case {
        const char* name;
        std::string args;
        const char* output;  // relative to dir; must not exist afterwards
        int code;
        const char* says;
    } cases[] = {
        {"unknown option", "--bogus 1 " + in, "o1.wav", 2, "unknown option --bogus"},
        {"knob out of range", "--decay 11 " + in, "o2.wav", 2, "out of range"},
        {"knob not a number", "--mix loud " + in, "o3.wav", 2, "wants a number"},
        {"unknown mode", "--mode cathedral " + in, "o4.wav", 2, "--mode"},
        {"hold not on or off", "--hold yes " + in, "o5.wav", 2, "--hold"},
        {"block of zero", "--block 0 " + in, "o6.wav", 2, "--block"},
        {"unreadable input", dir + "/missing.wav", "o7.wav", 1, "cannot read"},
        {"not audio", dir + "/junk.wav", "o8.wav", 1, "cannot read"},
        {"unknown output format", in, "o9.xyz", 2, "unknown format"},
        {"not a plugin", "--plugin /dev/null " + in, "o10.wav", 1, "/dev/null"},
        {"missing state file", "--state " + dir + "/none.txt " + in, "o11.wav", 1, "state"},
        // The input lasts 480 frames: with no tail, 0.01 s is the first past the end.
        {"timed change past the end", "--tail 0 --at 0.01 mix=1 " + in, "o12.wav", 2, "past the end"},
        {"timed change of an unknown parameter", "--at 0 volume=3 " + in, "o13.wav", 2,
         "unknown parameter 'volume'"},
        {"timed change to an unknown mode", "--at 0 mode=cathedral " + in, "o14.wav", 2, "mode wants"},
        {"timed knob out of range", "--at 0.001 decay=11 " + in, "o15.wav", 2, "out of range"},
        {"timed Hold not on or off", "--at 0 hold=1 " + in, "o16.wav", 2, "hold wants off or on"},
        {"timed change without a value", "--at 0 hold " + in, "o17.wav", 2, "NAME=VALUE"},
        {"timed change at a negative time", "--at -0.5 hold=on " + in, "o18.wav", 2, "the time wants"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.output;
        const Outcome r = render(c.args + " " + out);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    const Outcome r = render(in + " " + dir + "/no/such/dir/out.wav");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(partialFiles(dir), 0);
}

TEST_F(Render, TimedChangeLandsOnItsSample)
{
    // A change is heard from the very sample it is stamped at, wherever it
    // falls in the host's block and in the engine's control period (every
    // 16 samples): a change sent a sample early or late shows here.
    const std::string in = dir + "/in.wav", plain = dir + "/plain.wav";
    writeSine(in, 1, 48000, 48000);
    Outcome r = render("--bits float --tail 0 " + in + " " + plain);
    ASSERT_EQ(r.code, 0) << r.err;
    AudioFile a;
    ASSERT_TRUE(readAudio(plain, a));
    struct Case {
        const char* at;
        long heardFrom;
    } cases[] = {{"0.5", 24000}, {"0.5003125", 24015}, {"0.50033333333", 24016}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string changed = dir + "/changed.wav";
        r = render("--bits float --tail 0 --at " + std::string(c.at) + " mix=0 " + in + " " + changed);
        ASSERT_EQ(r.code, 0) << r.err;
        AudioFile b;
        ASSERT_TRUE(readAudio(changed, b));
        ASSERT_EQ(b.samples.size(), a.samples.size());
        long first = -1;
        for (size_t k = 0; k < a.samples.size() && first < 0; ++k)
            if (a.samples[k] != b.samples[k]) first = long(k / 2);
        EXPECT_EQ(first, c.heardFrom);
    }

    // Changes given out of order land in time order: Mix at 0 first, then
    // back to the centre, which leaves the sound as it was until the first.
    const std::string twice = dir + "/twice.wav";
    r = render("--bits float --tail 0 --at 0.75 mix=5 --at 0.5 mix=0 " + in + " " + twice);
    ASSERT_EQ(r.code, 0) << r.err;
    AudioFile c;
    ASSERT_TRUE(readAudio(twice, c));
    ASSERT_EQ(c.samples.size(), a.samples.size());
    long first = -1;
    for (size_t k = 0; k < a.samples.size() && first < 0; ++k)
        if (a.samples[k] != c.samples[k]) first = long(k / 2);
    EXPECT_EQ(first, 24000);
}

// FNV-1a of a file's bytes; 0 for a file that cannot be read.
uint64_t hashOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    uint64_t h = 1469598103934665603ull;
    char c;
    while (in.get(c)) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

// Writes `frames` frames of a file whose every channel carries a sine of
// amplitude `amp` (a different pitch per channel) at 48 kHz.
void writeTone(const std::string& path, int format, int channels, int frames, double amp)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // A second at a time: a long file costs the test process no memory (its
    // children's peak memory counts what it holds when they start).
    std::vector<float> s(size_t(48000) * size_t(channels));
    for (int start = 0; start < frames; start += 48000) {
        const int n = std::min(48000, frames - start);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                s[size_t(i * channels + c)] = float(amp * std::sin(0.03 * (c + 1) * (start + i)));
        sf_writef_float(f, s.data(), n);
    }
    sf_close(f);
}

double peakOf(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    double p = 0.0;
    for (size_t k = from; k < std::min(to, v.size()); ++k) p = std::max(p, double(std::abs(v[k])));
    return p;
}

TEST_F(Render, InvocationsNeverHarmTheInput)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800, 0.5);
    writeTone(dir + "/six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 4800, 0.5);
    writeTone(dir + "/zero.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0, 0.5);
    // Full-scale input: the reverb added to it goes over.
    writeTone(dir + "/loud.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9600, 1.0);
    // A WAV cut short of what its header promises, and a FLAC cut in a frame.
    writeTone(dir + "/long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0.5);
    ASSERT_EQ(truncate((dir + "/long.wav").c_str(), 100000), 0);
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((dir + "/noise.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> v(96000);
        uint32_t x = 1;
        for (float& s : v) s = static_cast<float>(qrv::drawUnit(x) - 0.5);
        sf_writef_float(f, v.data(), 48000);
        sf_close(f);
    }
    ASSERT_EQ(truncate((dir + "/noise.flac").c_str(), 60000), 0);
    // MP3, which the renderer reads but does not write: its derived name is
    // a WAV, and one already there (from tune.wav, say) is never replaced.
    for (const char* mp3 : {"/song.mp3", "/tune.mp3"})
        writeTone(dir + mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 4800, 0.5);
    {
        std::ofstream mine(dir + "/tune-reverb.wav");
        mine << "the reverb of tune.wav";
    }
    ASSERT_EQ(symlink("in.wav", (dir + "/link.wav").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), (dir + "/hard.wav").c_str()), 0);
    {
        std::ofstream mine(dir + "/kept-reverb.wav");
        mine << "the user's own file";
    }
    ASSERT_EQ(std::system(("cp " + in + " " + dir + "/kept.wav").c_str()), 0);
    // A folder nobody may write in; root may write anywhere but in /sys.
    std::string readOnly = "/sys";
    if (geteuid() != 0) {
        readOnly = dir + "/ro";
        ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    }

    struct Case {
        const char* name;
        std::string line;  // R is the renderer
        int code;
        const char* says;     // in standard error; "" for nothing
        std::string written;  // the one file the run leaves ("" for none)
    } cases[] = {
        {"one argument is the input", "R " + in, 0, "", dir + "/in-reverb.wav"},
        {"a derived name never replaces a file", "R " + dir + "/kept.wav", 2, "exists already", ""},
        {"an MP3 gives a WAV beside it", "R " + dir + "/song.mp3", 0, "", dir + "/song-reverb.wav"},
        {"an MP3's derived WAV never replaces a file", "R " + dir + "/tune.mp3", 2,
         "tune.mp3 is in a format qrv-render does not write, so the name it derives ends in .wav", ""},
        {"output is the input", "R " + in + " " + in, 2, "is the input file", ""},
        {"output is the input through a symlink", "R " + in + " " + dir + "/link.wav", 2,
         "is the input file", ""},
        {"output is the input through a hard link", "R " + in + " " + dir + "/hard.wav", 2,
         "is the input file", ""},
        {"state saved over the input", "R --save-state " + in + " " + in + " " + dir + "/s.wav", 2,
         "is the input file", ""},
        {"standard output is the input", "R - - < " + in + " >> " + in, 2, "is the input file", ""},
        {"read-only folder", "R " + in + " " + readOnly + "/out.wav", 1, "cannot write", ""},
        {"missing input", "R " + dir + "/missing.wav " + dir + "/o.wav", 1, "No such file", ""},
        {"zero-length input", "R " + dir + "/zero.wav " + dir + "/o.wav", 1, "holds no audio", ""},
        {"empty standard input", "R - " + dir + "/o.flac < /dev/null", 1, "cannot read", ""},
        {"truncated WAV", "R " + dir + "/long.wav " + dir + "/o.wav", 1, "should be", ""},
        {"FLAC cut in a frame", "R " + dir + "/noise.flac " + dir + "/o.wav", 1, "lost sync", ""},
        {"six channels", "R " + dir + "/six.wav " + dir + "/o.wav", 2, "--channels 1,2", ""},
        {"six channels, two picked", "R --channels 3,5 " + dir + "/six.wav " + dir + "/o6.wav", 0, "",
         dir + "/o6.wav"},
        {"a channel the file lacks", "R --channels 2,7 " + dir + "/six.wav " + dir + "/o.wav", 2,
         "no channel 7", ""},
        {"rate of a file", "R --rate 44100 " + in + " " + dir + "/o.wav", 2, "does not resample", ""},
        {"the Output knob given a file", "R --output " + dir + "/o.wav " + in, 2, "Output knob", ""},
        {"no input", "R", 2, "--demo", ""},
        {"FLAC over full scale", "R --mix 10 " + dir + "/loud.wav " + dir + "/loud.flac", 0,
         "clipped", dir + "/loud.flac"},
        {"FLAC of 32 bits", "R --bits 32 " + in + " " + dir + "/o.flac", 2, "16, 24", ""},
        {"Vorbis with a bit depth", "R --bits 16 " + in + " " + dir + "/o.ogg", 2, "no bit depth", ""},
        {"16-bit with dither", "R --bits 16 " + in + " " + dir + "/o16.wav", 0, "", dir + "/o16.wav"},
        {"format and name disagree", "R --format flac " + in + " " + dir + "/o.wav", 2, "disagree",
         ""},
        {"WAV through a pipe", "R --format wav " + in + " - | cat > " + dir + "/o.wav", 0, "flac",
         dir + "/o.wav"},  // cat's status; the file it leaves is empty (checked below)
        {"standard input to a file", "R - " + dir + "/s.flac < " + in, 0, "", dir + "/s.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every file of the folder before the run, with its hash.
        std::vector<std::pair<std::string, uint64_t>> before;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') before.push_back({e->d_name, hashOf(dir + "/" + e->d_name)});
            closedir(d);
        }
        const Outcome r = shell(c.line);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (*c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(partialFiles(dir), 0);
        // Nothing that was there changed, and nothing but the one output came.
        for (const auto& [name, hash] : before) EXPECT_EQ(hashOf(dir + "/" + name), hash) << name;
        int added = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name[0] == '.' || std::any_of(before.begin(), before.end(),
                                                  [&](const auto& b) { return b.first == name; }))
                    continue;
                ++added;
                EXPECT_EQ(dir + "/" + name, c.written);
            }
            closedir(d);
        }
        if (c.written.empty() || c.written == dir + "/o.wav") {
            EXPECT_TRUE(c.written.empty() || slurp(c.written).empty());
        } else {
            EXPECT_EQ(added, 1);
            AudioFile a;
            EXPECT_TRUE(readAudio(c.written, a));
            EXPECT_EQ(a.info.channels, 2);
        }
        if (!c.written.empty()) std::remove(c.written.c_str());
    }
    EXPECT_EQ(slurp(dir + "/kept-reverb.wav"), "the user's own file");
    EXPECT_EQ(slurp(dir + "/tune-reverb.wav"), "the reverb of tune.wav");
}

// Standard input to standard output through pipes: the FLAC that comes out
// holds the input and its tail.
TEST_F(Render, StandardInputToStandardOutput)
{
    const std::string in = dir + "/in.wav", out = dir + "/out.flac", code = dir + "/code";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 4800, 0.5);
    const Outcome r =
        shell("cat " + in + " | { R --tail 0.25 - -; echo $? > " + code + "; } | cat > " + out);
    EXPECT_EQ(slurp(code), "0\n") << r.err;
    AudioFile a;
    ASSERT_TRUE(readAudio(out, a));
    EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(a.samples.size(), size_t(2 * (4800 + 12000)));

    // The same render from the file gives the same samples.
    ASSERT_EQ(render("--tail 0.25 " + in + " " + dir + "/file.flac").code, 0);
    AudioFile b;
    ASSERT_TRUE(readAudio(dir + "/file.flac", b));
    EXPECT_EQ(a.samples, b.samples);
}

// Every format standard output takes, standard input takes back: the
// renderer chains with itself through a pipe, and the result is the one two
// renders through files give.
TEST_F(Render, WhatStandardOutputWritesStandardInputReads)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9600, 0.5);
    for (const char* format : {"flac", "ogg", "au"}) {
        SCOPED_TRACE(format);
        const std::string piped = dir + "/piped.wav", mid = dir + "/mid." + format,
                          twice = dir + "/twice.wav";
        Outcome r = shell("R --tail 0.2 --format " + std::string(format) + " " + in +
                          " - | R --preset vocal-plate --tail 0.3 - " + piped);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(render("--tail 0.2 " + in + " " + mid).code, 0);
        r = render("--preset vocal-plate --tail 0.3 " + mid + " " + twice);
        ASSERT_EQ(r.code, 0) << r.err;
        AudioFile a, b;
        ASSERT_TRUE(readAudio(piped, a));
        ASSERT_TRUE(readAudio(twice, b));
        EXPECT_EQ(a.info.frames, 9600 + 9600 + 14400);
        EXPECT_EQ(a.samples, b.samples);
        for (const std::string& f : {piped, mid, twice}) std::remove(f.c_str());
    }
}

// Audio from another program through a pipe renders as the file it came
// from does: FLAC, and the formats whose writer cannot go back to its header
// on a pipe and leaves a placeholder length there (sox's AIFF, WAV and AU).
// Each holds the 16-bit WAV exactly.
TEST_F(Render, SoxThroughAPipe)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no sox (scripts/deps test installs it)";
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9600, 0.5);
    ASSERT_EQ(render("--tail 0.2 " + in + " " + dir + "/file.wav").code, 0);
    AudioFile b;
    ASSERT_TRUE(readAudio(dir + "/file.wav", b));
    for (const char* type : {"flac", "aiff", "wav", "au"}) {
        SCOPED_TRACE(type);
        const Outcome r =
            shell("sox " + in + " -t " + type + " - | R --tail 0.2 - " + dir + "/piped.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        AudioFile a;
        ASSERT_TRUE(readAudio(dir + "/piped.wav", a));
        EXPECT_EQ(a.info.frames, 9600 + 9600);
        EXPECT_EQ(a.samples, b.samples);
        std::remove((dir + "/piped.wav").c_str());
    }
}

TEST_F(Render, DefaultWavHeaderIsPlainExtensiblePcm)
{
    // sox warns about a float or non-PCM fmt chunk without its extension and
    // ffmpeg guesses at a channel layout without a mask: the default header
    // is WAVE_FORMAT_EXTENSIBLE with the PCM sub-format and a stereo mask.
    const std::string out = dir + "/demo.wav";
    ASSERT_EQ(render("--demo --tail 0 " + out).code, 0);
    const std::string bytes = slurp(out);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    auto u16 = [&](size_t at) {
        return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t at = 12;
    bool sawFmt = false;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4);
        if (id == "fmt ") {
            sawFmt = true;
            ASSERT_EQ(size, 40u);
            EXPECT_EQ(u16(at + 8), 0xFFFEu);  // extensible
            EXPECT_EQ(u16(at + 10), 2u);      // channels
            EXPECT_EQ(u16(at + 22), 24u);     // bits
            EXPECT_EQ(u16(at + 24), 22u);     // extension size
            EXPECT_EQ(u32(at + 28), 3u);      // front left and right
            EXPECT_EQ(u16(at + 32), 1u);      // PCM sub-format
        }
        if (id == "data") {
            EXPECT_EQ(size, bytes.size() - at - 8);
            break;
        }
        at += 8 + size + (size & 1);
    }
    EXPECT_TRUE(sawFmt);
}

// Integer output: the rounding error against the float render of the same
// setting is TPDF-dithered (zero mean, variance 1/12 + 1/6 of a step squared,
// so an RMS of 0.5 step; plain rounding gives 0.29, rectangular dither 0.41)
// and never more than 1.5 steps.
TEST_F(Render, IntegerOutputIsDitheredWithTriangularNoise)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.25);
    ASSERT_EQ(render("--tail 0 --bits float " + in + " " + dir + "/f.wav").code, 0);
    ASSERT_EQ(render("--tail 0 --bits 16 " + in + " " + dir + "/i.wav").code, 0);
    AudioFile f, i;
    ASSERT_TRUE(readAudio(dir + "/f.wav", f));
    ASSERT_TRUE(readAudio(dir + "/i.wav", i));
    EXPECT_EQ(i.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    ASSERT_EQ(f.samples.size(), i.samples.size());
    double sum = 0.0, squares = 0.0, worst = 0.0;
    for (size_t k = 0; k < f.samples.size(); ++k) {
        const double e = (double(i.samples[k]) - double(f.samples[k])) * 32768.0;
        sum += e;
        squares += e * e;
        worst = std::max(worst, std::abs(e));
    }
    const double n = double(f.samples.size());
    // 96000 samples: the standard error of the mean is 0.002 step, of the
    // RMS well under 0.01.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(squares / n), 0.5, 0.03);
    EXPECT_LE(worst, 1.5);
}

// Block size and sample width change nothing in the file, dither included.
TEST_F(Render, OutputIsTheSameForEveryBlockSizeAndWidth)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 9600, 0.5);
    const char* variants[] = {"--block 512", "--block 1", "--block 7", "--block 64 --double"};
    uint64_t first = 0;
    for (const char* v : variants) {
        SCOPED_TRACE(v);
        const std::string out = dir + "/out.wav";
        ASSERT_EQ(render(std::string(v) + " --at 0.1 decay=9 --tail 0.5 " + in + " " + out).code, 0);
        const uint64_t h = hashOf(out);
        if (!first) first = h;
        EXPECT_EQ(h, first);
    }
}

TEST_F(Render, NormalizeScalesTheWholeOutputToThePeak)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 24000, 0.9);
    ASSERT_EQ(render("--mix 8 --tail 0.5 --bits float " + in + " " + dir + "/plain.wav").code, 0);
    const Outcome r =
        render("--mix 8 --tail 0.5 --bits float --normalize -6 " + in + " " + dir + "/n.wav", false);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Peak     -6.00 dBFS"), std::string::npos) << r.out;
    AudioFile plain, n;
    ASSERT_TRUE(readAudio(dir + "/plain.wav", plain));
    ASSERT_TRUE(readAudio(dir + "/n.wav", n));
    ASSERT_EQ(plain.samples.size(), n.samples.size());
    const double gain = std::pow(10.0, -6.0 / 20.0) / peakOf(plain.samples);
    EXPECT_NEAR(peakOf(n.samples), std::pow(10.0, -6.0 / 20.0), 1e-6);
    for (size_t k = 0; k < n.samples.size(); k += 97)
        ASSERT_NEAR(n.samples[k], plain.samples[k] * gain, 1e-6) << k;

    // Into 16 bits the peak lands within a step and a half (the dither), and
    // nothing clips.
    const Outcome q =
        render("--mix 8 --tail 0.5 --bits 16 --normalize 0 " + in + " " + dir + "/q.wav");
    ASSERT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.err.find("clipped"), std::string::npos) << q.err;
    AudioFile s16;
    ASSERT_TRUE(readAudio(dir + "/q.wav", s16));
    EXPECT_NEAR(peakOf(s16.samples), 1.0, 1.5 / 32768);

    // The true peak, when asked for, lies at or above the sample peak.
    const Outcome t = render("--mix 8 --tail 0.5 --bits float --normalize -6 --true-peak " + in +
                                 " " + dir + "/t.wav",
                             false);
    ASSERT_EQ(t.code, 0) << t.err;
    const size_t at = t.out.find("dBFS sample peak, ");
    ASSERT_NE(at, std::string::npos) << t.out;
    const double truePeakDb = std::atof(t.out.c_str() + at + 18);
    EXPECT_NE(t.out.find("dBTP true peak", at), std::string::npos) << t.out;
    EXPECT_GE(truePeakDb, -6.0 - 0.01) << t.out;
    EXPECT_LT(truePeakDb, -6.0 + 3.0) << t.out;
}

TEST_F(Render, TailsEndSoftlyAndHoldIsCappedByTheRenderer)
{
    const std::string in = dir + "/in.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800, 0.5);
    // A long render, and short ones that cut the sound: up to the last 50 ms
    // (2400 frames) they agree, then the short one falls along a raised
    // cosine to silence. With no tail, or one shorter than the fade, the
    // fade takes in the end of the input too.
    ASSERT_EQ(render("--decay 8 --bits float --tail 2 " + in + " " + dir + "/long.wav").code, 0);
    AudioFile lg;
    ASSERT_TRUE(readAudio(dir + "/long.wav", lg));
    Outcome r;
    for (const auto& [tail, frames] :
         {std::pair<const char*, size_t>{"0.5", 4800 + 24000}, {"0.01", 4800 + 480}, {"0", 4800}}) {
        SCOPED_TRACE(tail);
        r = render("--decay 8 --bits float --tail " + std::string(tail) + " " + in + " " + dir +
                       "/cut.wav",
                   false);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("faded out over its last 50 ms"), std::string::npos) << r.out;
        AudioFile cut;
        ASSERT_TRUE(readAudio(dir + "/cut.wav", cut));
        const size_t fade = 2400;
        ASSERT_EQ(cut.samples.size(), 2 * frames);
        for (size_t k = 0; k < 2 * (frames - fade); ++k)
            ASSERT_EQ(cut.samples[k], lg.samples[k]) << k;
        for (size_t i = 0; i < fade; ++i) {
            const double g = 0.5 * (1.0 + std::cos(M_PI * double(i + 1) / double(fade)));
            const size_t k = 2 * (frames - fade + i);
            ASSERT_NEAR(cut.samples[k], lg.samples[k] * g, 1e-6) << i;
        }
        EXPECT_EQ(cut.samples[2 * frames - 1], 0.0f);
        EXPECT_GT(peakOf(lg.samples, 2 * (frames - fade), 2 * frames), 1e-3);  // it did still sound
    }

    // A tail that outlasts the reverb is left as it is.
    r = render("--decay 0 --mix 10 --bits float --tail 2 " + in + " " + dir + "/done.wav", false);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("faded"), std::string::npos) << r.out;

    // Hold on at the end: the plugin reports an endless tail, and the
    // renderer's own limit, set by --max-tail, ends it.
    r = render("--at 0.05 hold=on --max-tail 1.5 " + in + " " + dir + "/held.wav", false);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("renderer's limit (--max-tail)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("very start"), std::string::npos) << r.err;
    AudioFile held;
    ASSERT_TRUE(readAudio(dir + "/held.wav", held));
    EXPECT_EQ(held.info.frames, 4800 + 72000);

    // Hold from the first sample holds nothing, and says so.
    for (const char* how : {"--hold on", "--at 0 hold=on"}) {
        SCOPED_TRACE(how);
        r = render(std::string(how) + " --max-tail 0.5 " + in + " " + dir + "/early.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("Hold is on from the very start"), std::string::npos) << r.err;
    }
}

// Peak resident memory does not follow the length: an eight-minute input
// costs no more than a five-second one, where holding it would take 90 MB
// more (mono floats in, stereo out).
TEST_F(Render, MemoryStaysTheSameWhateverTheLength)
{
    // Both inputs are written first, so both renders start from the same
    // test process.
    for (const int seconds : {5, 480})
        writeTone(dir + "/in" + std::to_string(seconds) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                  seconds * 48000, 0.5);
    auto peakKb = [&](int seconds) -> long {
        const std::string in = dir + "/in" + std::to_string(seconds) + ".wav";
        const std::string out = dir + "/out.flac";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(QRV_RENDER_PATH, QRV_RENDER_PATH, "--plugin", QRV_MODULE_PATH, "--quiet", "--tail",
                  "1", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage use{};
        if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return use.ru_maxrss;
    };
    const long shortKb = peakKb(5);
    const long longKb = peakKb(480);
    ASSERT_GT(shortKb, 0);
    ASSERT_GT(longKb, 0);
    EXPECT_LT(longKb - shortKb, 16 * 1024) << shortKb << " kB for 5 s, " << longKb << " kB for 8 min";
}

// Ctrl+C during a render leaves neither the output nor its temporary file.
TEST_F(Render, InterruptedRenderLeavesNothing)
{
    const std::string in = dir + "/in.wav", out = dir + "/out.wav";
    writeTone(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800, 0.5);
    const pid_t pid = fork();
    if (pid == 0) {
        // An hour of tail: far longer than it takes to interrupt.
        execl(QRV_RENDER_PATH, QRV_RENDER_PATH, "--plugin", QRV_MODULE_PATH, "--quiet", "--tail",
              "3600", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The temporary file appears before any work; interrupt once it is there.
    while (partialFiles(dir) == 0) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the render ended on its own";
        usleep(1000);
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(partialFiles(dir), 0);
}

}  // namespace
