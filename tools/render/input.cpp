#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cli.h"
#include "demo_signal.h"

namespace qrvrender {

using qrvcli::fail;

namespace {

// Names of the positions a file's channel map gives, indexed by libsndfile's
// SF_CHANNEL_MAP_ values up to the last top position.
const char* const CHANNEL_NAMES[] = {
    nullptr,
    "mono",
    "left",
    "right",
    "centre",
    "front left",
    "front right",
    "front centre",
    "rear centre",
    "rear left",
    "rear right",
    "LFE",
    "front left of centre",
    "front right of centre",
    "side left",
    "side right",
    "top centre",
    "top front left",
    "top front right",
    "top front centre",
    "top rear left",
    "top rear right",
    "top rear centre",
};

std::string channelName(const std::vector<int>& map, int k)
{
    std::string s = std::to_string(k + 1);
    const int pos = k < int(map.size()) ? map[size_t(k)] : 0;
    if (pos > 0 && pos < int(sizeof CHANNEL_NAMES / sizeof CHANNEL_NAMES[0]))
        s += std::string(" (") + CHANNEL_NAMES[pos] + ")";
    return s;
}

// libsndfile opens a file whose header promises more audio than it holds,
// reads what there is, and notes it in its log as "data : 352800 (should be
// 199956)". Returns that line for such a file ("" for a sound one). A length
// of 0 or 0xFFFFFFFF is what a writer that could not go back to its header
// leaves; libsndfile then reads to the end, which is what the writer meant.
std::string truncationNote(SNDFILE* f)
{
    char log[8192] = "";
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line.erase(0, start);
        if (line.rfind("data", 0) != 0 && line.rfind("SSND", 0) != 0) continue;
        const size_t colon = line.find(':');
        const size_t should = line.find("(should be ");
        if (colon == std::string::npos || should == std::string::npos) continue;
        const unsigned long long declared = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        const unsigned long long actual = std::strtoull(line.c_str() + should + 11, nullptr, 10);
        if (declared > actual && declared != 0 && declared < 0xFFFFFFF0ull) return line;
    }
    return "";
}

// A pipe cannot seek, and libsndfile reads some formats only from a file that
// can: its FLAC and Ogg decoders go back to the stream's start after the
// format has been recognised, and lose sync on a pipe. So audio that comes
// through a pipe (standard input, a FIFO, a shell's <(...)) is first copied
// into an unnamed temporary file in $TMPDIR (or /tmp) and read from there,
// whatever its format: one way for every format libsndfile reads, and the
// length is known from the start. An unnamed file (O_TMPFILE) leaves nothing
// behind however the run ends; the cost is its room on disk while it runs.
int spool(int from, const std::string& shown)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string templ = dir + "/.qrv-render-input-XXXXXX";
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd >= 0) unlink(templ.c_str());
    }
    if (fd < 0)
        fail("cannot keep " + shown + " in a temporary file in " + dir + ": " + std::strerror(errno));
    std::vector<char> chunk(size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            fail("cannot read " + shown + ": " + why);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd, chunk.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                fail("cannot keep " + shown + " in a temporary file in " + dir + ": " + why);
            }
            done += put;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        fail("cannot read back " + shown + ": " + why);
    }
    return fd;
}

// The frames of a file whose header gives no length (a FLAC written to a
// pipe leaves its total at "unknown"), counted by reading it through once.
int64_t countFrames(SNDFILE* f, int channels, const std::string& shown)
{
    std::vector<float> chunk(size_t(4096) * size_t(channels));
    int64_t frames = 0;
    for (sf_count_t got; (got = sf_readf_float(f, chunk.data(), 4096)) > 0;) frames += got;
    if (sf_error(f) != SF_ERR_NO_ERROR) fail("cannot read " + shown + ": " + sf_strerror(f));
    if (sf_seek(f, 0, SEEK_SET) != 0)
        fail("cannot read " + shown + ": its header gives no length, and it cannot be read twice");
    return frames;
}

}  // namespace

void openFile(Input& in, const std::string& path, const std::vector<int>& pick)
{
    in.name = path;
    const bool stdinput = path == "-";
    if (stdinput && isatty(STDIN_FILENO))
        fail("standard input is a terminal: pipe audio into it, or name an INPUT file", 2);
    int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        in.regular = true;
        in.device = st.st_dev;
        in.inode = st.st_ino;
    }
    if (!stdinput && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail("cannot read " + path + ": it is a folder");
    }
    const std::string shown = stdinput ? "standard input" : path;
    // libsndfile closes what it opened; standard input is the process's own.
    bool ours = !stdinput;
    if (!in.regular) {
        const int from = fd;
        fd = spool(from, shown);
        if (ours) ::close(from);
        ours = true;
    }
    SF_INFO info{};
    in.file = sf_open_fd(fd, SFM_READ, &info, ours ? SF_TRUE : SF_FALSE);
    if (!in.file) fail("cannot read " + shown + ": " + sf_strerror(nullptr));
    in.rate = info.samplerate;
    in.fileChannels = info.channels;
    if (info.channels < 1 || info.samplerate < 1)
        fail("cannot read " + shown + ": it gives no channels or no sample rate");

    // A writer to a pipe cannot go back to its header, and some (sox's AIFF)
    // leave a placeholder length there: only a file's header is held to
    // what the file holds.
    const std::string note = in.regular ? truncationNote(in.file) : "";
    if (!note.empty())
        fail(shown +
             " is truncated or damaged: its header promises more audio than it holds "
             "(libsndfile: '" +
             note + "')");
    in.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX
                    ? info.frames
                    : countFrames(in.file, info.channels, shown);
    if (in.frames == 0) fail(shown + " holds no audio (0 frames)");

    std::vector<int> map(size_t(info.channels), 0);
    if (!sf_command(in.file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(sizeof(int) * map.size())))
        std::fill(map.begin(), map.end(), 0);
    if (pick.empty()) {
        if (info.channels > 2)
            fail(shown + " has " + std::to_string(info.channels) +
                     " channels; the plugin takes one or two. Choose them with --channels, "
                     "e.g. --channels 1,2 for channels " +
                     channelName(map, 0) + " and " + channelName(map, 1),
                 2);
        in.channels = uint32_t(info.channels);
        in.pick[0] = 0;
        in.pick[1] = 1;
    } else {
        for (const int c : pick)
            if (c > info.channels)
                fail("--channels: " + shown + " has " + std::to_string(info.channels) + " channel" +
                         (info.channels == 1 ? "" : "s") + ", no channel " + std::to_string(c),
                     2);
        in.channels = uint32_t(pick.size());
        in.pick[0] = pick[0] - 1;
        in.pick[1] = pick.back() - 1;
    }
}

void openDemo(Input& in, double sampleRate)
{
    in.name = "";
    in.rate = sampleRate;
    in.fileChannels = 1;
    in.channels = 1;
    in.demo = demoSignal(sampleRate);
    in.frames = int64_t(in.demo.size());
}

void prepare(Input& in, uint32_t maxFrames)
{
    in.buffer.assign(size_t(maxFrames) * size_t(in.fileChannels), 0.0f);
    in.capacity = maxFrames;
}

namespace {

std::string shownName(const Input& in)
{
    return in.name == "-" ? std::string("standard input") : in.name;
}

// Fills the buffer with the file's next frames; sets `ended` at its end.
void refill(Input& in)
{
    in.bufferPos = in.bufferEnd = 0;
    if (in.ended) return;
    const uint32_t want = uint32_t(std::min<int64_t>(in.capacity, in.frames - in.read));
    uint32_t got = 0;
    while (got < want) {
        const sf_count_t r = sf_readf_float(
            in.file, in.buffer.data() + size_t(got) * size_t(in.fileChannels), want - got);
        if (r <= 0) break;
        got += uint32_t(r);
    }
    if (sf_error(in.file) != SF_ERR_NO_ERROR)
        fail("cannot read " + shownName(in) + ": " + sf_strerror(in.file));
    if (got < want)
        fail("cannot read " + shownName(in) + ": it ends after " + std::to_string(in.read + got) +
             " of the " + std::to_string(in.frames) + " frames its header promises");
    in.read += got;
    in.bufferEnd = got;
    if (got == 0) in.ended = true;
}

}  // namespace

void prime(Input& in)
{
    if (in.file && in.bufferPos == in.bufferEnd) refill(in);
    if (in.ended && in.read == 0) fail(shownName(in) + " holds no audio (0 frames)");
}

uint32_t read(Input& in, uint32_t n, float* left, float* right)
{
    uint32_t got = 0;
    if (in.file) {
        const size_t fc = size_t(in.fileChannels);
        while (got < n) {
            if (in.bufferPos == in.bufferEnd) refill(in);
            if (in.ended) break;
            const uint32_t take = std::min(n - got, in.bufferEnd - in.bufferPos);
            for (uint32_t i = 0; i < take; ++i) {
                const float* frame = in.buffer.data() + (in.bufferPos + i) * fc;
                left[got + i] = frame[in.pick[0]];
                if (in.channels == 2) right[got + i] = frame[in.pick[1]];
            }
            got += take;
            in.bufferPos += take;
        }
    } else if (!in.ended) {
        const int64_t rest = int64_t(in.demo.size()) - in.delivered;
        got = uint32_t(std::clamp<int64_t>(rest, 0, n));
        std::copy_n(in.demo.data() + in.delivered, got, left);
        if (got < n) in.ended = true;
    }
    in.delivered += got;
    std::fill(left + got, left + n, 0.0f);
    if (in.channels == 2) std::fill(right + got, right + n, 0.0f);
    return got;
}

void close(Input& in)
{
    if (in.file) sf_close(in.file);
    in.file = nullptr;
}

}  // namespace qrvrender
