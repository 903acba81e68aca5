#include "output.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qrvrender {

// Integer containers default to 24 bits: WAV then carries plain PCM in the
// extensible header, which sox, ffmpeg and libsndfile read without a warning
// (a float WAV from libsndfile lacks the fmt extension sox asks for), every
// player and editor takes it, it is the most FLAC holds, and its dithered noise
// floor (-141 dBFS) lies far below the quietest tail. Output above full scale
// clips there and the summary counts it; --bits float keeps it. Vorbis is
// lossy and takes float samples: it has no bit depth to choose.
//
// WAV is written as RF64 that libsndfile turns back into plain RIFF WAV when
// the file ends below 4 GiB, so a render of many hours still fits.
const Container CONTAINERS[] = {
    {"wav", ".wav .wave", SF_FORMAT_RF64, 24, false},
    {"aiff", ".aiff .aif", SF_FORMAT_AIFF, 24, false},
    {"flac", ".flac", SF_FORMAT_FLAC, 24, true},
    {"ogg", ".ogg .oga", SF_FORMAT_OGG, BITS_CODEC, true},
    {"caf", ".caf", SF_FORMAT_CAF, 24, false},
    {"w64", ".w64", SF_FORMAT_W64, 24, false},
    {"au", ".au", SF_FORMAT_AU, 24, true},
};
const int NUM_CONTAINERS = int(sizeof CONTAINERS / sizeof CONTAINERS[0]);

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

uint32_t nextNoise(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

const Container* containerNamed(const std::string& name)
{
    const std::string n = lower(name);
    for (int k = 0; k < NUM_CONTAINERS; ++k)
        if (n == CONTAINERS[k].name) return &CONTAINERS[k];
    return nullptr;
}

std::string extensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    if (dot == 0 || dot == slash + 1) return "";  // a hidden file's name, not an extension
    return path.substr(dot);
}

const Container* containerOfPath(const std::string& path)
{
    const std::string ext = lower(extensionOf(path));
    if (ext.empty()) return nullptr;
    for (int k = 0; k < NUM_CONTAINERS; ++k) {
        const std::string list = std::string(CONTAINERS[k].extensions) + " ";
        if (list.find(ext + " ") != std::string::npos) return &CONTAINERS[k];
    }
    return nullptr;
}

std::string containerNames()
{
    std::string s;
    for (int k = 0; k < NUM_CONTAINERS; ++k) s += (k ? ", " : "") + std::string(CONTAINERS[k].name);
    return s;
}

int sfFormat(const Container& c, int bits)
{
    switch (bits) {
    case 16: return c.major | SF_FORMAT_PCM_16;
    case 24: return c.major | SF_FORMAT_PCM_24;
    case 32: return c.major | SF_FORMAT_PCM_32;
    case BITS_FLOAT: return c.major | SF_FORMAT_FLOAT;
    default: return c.major | SF_FORMAT_VORBIS;
    }
}

std::string bitsText(int bits)
{
    if (bits == BITS_FLOAT) return "32-bit float";
    if (bits == BITS_CODEC) return "Vorbis";
    return std::to_string(bits) + "-bit PCM with TPDF dither";
}

bool prepare(Sink& s, SNDFILE* file, int bits, double sampleRate, uint32_t maxFrames, bool truePeak)
{
    s.file = file;
    s.bits = bits;
    s.floats.assign(size_t(maxFrames) * 2, 0.0f);
    if (bits > 0) s.ints.assign(size_t(maxFrames) * 2, 0);
    if (!truePeak) return true;
    s.meter.truePeak =
        ebur128_init(2, static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_TRUE_PEAK);
    return s.meter.truePeak != nullptr;
}

bool write(Sink& s, const float* interleaved, uint32_t frames)
{
    const size_t n = size_t(frames) * 2;
    Meter& m = s.meter;
    for (size_t k = 0; k < n; ++k) {
        double y = double(interleaved[k]) * s.gain;
        if (!std::isfinite(y)) y = 0.0;
        m.peak = std::max(m.peak, std::abs(y));
        s.floats[k] = float(y);
    }
    m.samples += n;
    if (m.truePeak) ebur128_add_frames_float(m.truePeak, s.floats.data(), frames);
    if (s.bits <= 0) return sf_writef_float(s.file, s.floats.data(), frames) == frames;

    // Integer: full scale is 2^(bits-1) steps. The dither is the difference of
    // two uniform draws, triangular over +-1 step, which leaves the rounding
    // error independent of the signal. libsndfile takes the integers
    // left-aligned in 32 bits.
    const double scale = std::ldexp(1.0, s.bits - 1);
    const double hi = scale - 1.0, lo = -scale;
    const double align = std::ldexp(1.0, 32 - s.bits);
    for (size_t k = 0; k < n; ++k) {
        const double v = double(s.floats[k]) * scale;
        const double d = (double(nextNoise(s.noise)) - double(nextNoise(s.noise))) * 0x1p-32;
        double q = std::floor(v + d + 0.5);
        // A sample counts as clipped when it lies beyond the range by more
        // than the rounding would take back; the dither alone does not count.
        if (v > hi + 0.5 || v < lo - 0.5) {
            ++m.clipped;
            m.clippedPeak = std::max(m.clippedPeak, std::abs(v) / scale);
        }
        q = std::clamp(q, lo, hi);
        s.ints[k] = int(q * align);
    }
    return sf_writef_int(s.file, s.ints.data(), frames) == frames;
}

double truePeak(const Sink& s)
{
    if (!s.meter.truePeak) return -1.0;
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0.0;
        if (ebur128_true_peak(s.meter.truePeak, c, &v) != EBUR128_SUCCESS) return -1.0;
        peak = std::max(peak, v);
    }
    return peak;
}

void release(Sink& s)
{
    if (s.meter.truePeak) ebur128_destroy(&s.meter.truePeak);
}

}  // namespace qrvrender
