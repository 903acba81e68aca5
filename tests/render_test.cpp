// The renderer as a user runs it: files in, files out, one clear message and
// no partial output when something is wrong.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int code;
    std::string err;
};

// Runs the renderer with the given arguments (already shell-quoted where needed).
Outcome render(const std::string& args)
{
    // One file per test process: ctest runs the cases of this file side by side.
    const std::string errFile =
        testing::TempDir() + "render_stderr_" + std::to_string(getpid()) + ".txt";
    const std::string cmd = std::string(QRV_RENDER_PATH) + " --plugin " QRV_MODULE_PATH " --quiet " +
                            args + " >/dev/null 2>" + errFile;
    const int status = std::system(cmd.c_str());
    std::string err;
    {
        std::ifstream in(errFile);
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(errFile.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

struct AudioFile {
    SF_INFO info{};
    std::vector<float> samples;
};

bool readAudio(const std::string& path, AudioFile& a)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return false;
    a.samples.resize(size_t(a.info.frames * a.info.channels));
    sf_readf_float(f, a.samples.data(), a.info.frames);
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
        {"timed Hold not on or off", "--at 0 hold=1 " + in, "o16.wav", 2, "hold wants on or off"},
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
    // The plugin takes a change at the start of a process call, and the
    // engine moves its coefficients at its next control tick: samples 15, 31,
    // 47 ... of a run. So a Mix change sent with the call that starts on
    // sample 24000 (mid-block for 512-frame blocks) is first heard at 24015,
    // one sent at 24015 at once and one at 24016 at 24031; a change sent a
    // sample early or late would be heard 16 samples off in one of them.
    const std::string in = dir + "/in.wav", plain = dir + "/plain.wav";
    writeSine(in, 1, 48000, 48000);
    Outcome r = render("--bits float --tail 0 " + in + " " + plain);
    ASSERT_EQ(r.code, 0) << r.err;
    AudioFile a;
    ASSERT_TRUE(readAudio(plain, a));
    struct Case {
        const char* at;
        long heardFrom;
    } cases[] = {{"0.5", 24015}, {"0.5003125", 24015}, {"0.50033333333", 24031}};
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
    EXPECT_EQ(first, 24015);
}

}  // namespace
