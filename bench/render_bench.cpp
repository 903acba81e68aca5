// qrv-render on a long file, as a user runs it: a 44.1 kHz stereo 16-bit WAV
// of the given minutes into the default 24-bit WAV. Reports the speed in
// times real time (by the wall clock and by the process's CPU time) and the
// peak resident memory of the process, which stays flat however long the file.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int RATE = 44100;

// Speech-like material: a tone under noise bursts that decay every half second,
// written a second at a time so the writer holds no more than that.
bool writeInput(const std::string& path, int seconds)
{
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const std::vector<float> noise = qrvbench::noise(RATE);
    std::vector<float> second(size_t(RATE) * 2);
    for (int i = 0; i < RATE; ++i) {
        const double t = double(i) / RATE;
        const double v = 0.45 * std::sin(2.0 * M_PI * 220.0 * t) +
                         0.4 * std::exp(-8.0 * std::fmod(t, 0.5)) * noise[size_t(i)];
        second[size_t(2 * i)] = float(v);
        second[size_t(2 * i + 1)] = float(-v);
    }
    bool ok = true;
    for (int s = 0; s < seconds && ok; ++s) ok = sf_writef_float(f, second.data(), RATE) == RATE;
    return sf_close(f) == 0 && ok;
}

void BM_RenderFile(benchmark::State& state)
{
    const int seconds = int(state.range(0)) * 60;
    char templ[] = "/tmp/qrv-render-bench-XXXXXX";
    if (!mkdtemp(templ)) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const std::string dir = templ, in = dir + "/in.wav", out = dir + "/out.wav";
    if (!writeInput(in, seconds)) {
        state.SkipWithError("cannot write the input");
        std::system(("rm -rf " + dir).c_str());
        return;
    }
    double wallSec = 0.0, cpuSec = 0.0;
    long peakKb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(QRV_RENDER_PATH, QRV_RENDER_PATH, "--plugin", QRV_MODULE_PATH, "--quiet", "--tail",
                  "4", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage use{};
        if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the render failed");
            break;
        }
        wallSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSec += double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                  1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
        peakKb = std::max(peakKb, long(use.ru_maxrss));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double audioSec = double(seconds + 4) * double(state.iterations());
    if (wallSec > 0) state.counters["x_realtime"] = audioSec / wallSec;
    if (cpuSec > 0) state.counters["x_realtime_cpu"] = audioSec / cpuSec;
    state.counters["peak_mb"] = double(peakKb) / 1024.0;
    std::system(("rm -rf " + dir).c_str());
}
// Six minutes and an hour: the time grows with the length, the memory does not.
BENCHMARK(BM_RenderFile)->Arg(6)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
