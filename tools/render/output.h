// What the renderer writes: the containers libsndfile offers and their sample
// formats, and the last stage before the file (gain, TPDF dither and
// quantisation for integer formats, the level meter).
#pragma once

#include <ebur128.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrvrender {

// Sample formats, as --bits names them.
constexpr int BITS_FLOAT = -1;  // 32-bit float
constexpr int BITS_CODEC = 0;   // the codec's own (Vorbis: float in, lossy out)

struct Container {
    const char* name;        // as --format takes it
    const char* extensions;  // those the output name may end in; the first is the one given
                             // to a name derived from the input
    int major;               // libsndfile's container
    int defaultBits;
    bool streams;  // libsndfile can write it to a pipe (its header does not wait for the length)
};

extern const Container CONTAINERS[];
extern const int NUM_CONTAINERS;

// The container --format names; null for none.
const Container* containerNamed(const std::string& name);
// The container a file name's extension names (case-insensitive); null for none.
const Container* containerOfPath(const std::string& path);
// "wav, aiff, ..." for messages.
std::string containerNames();
// The extension of a path with its dot ("" for none), and the path without it.
std::string extensionOf(const std::string& path);

// The libsndfile format word of a container and sample format.
int sfFormat(const Container& c, int bits);
// "24-bit PCM", "32-bit float", "Vorbis".
std::string bitsText(int bits);

// Levels of the samples that reach the file, after the gain and before
// quantisation.
struct Meter {
    double peak = 0.0;         // sample peak, linear full scale
    uint64_t samples = 0;      // counted over all channels
    uint64_t clipped = 0;      // samples outside an integer format's range
    double clippedPeak = 0.0;  // the largest of those, linear full scale
    // The true peak (4x oversampled, ITU-R BS.1770) through libebur128, only
    // when asked for: it makes a render some 40% slower.
    ebur128_state* truePeak = nullptr;
};

// The file end of the render: blocks of interleaved stereo go in, the gain is
// applied, integer formats get TPDF dither and are rounded and clipped, and the
// meter sees every sample. Dither comes from a fixed seed and is drawn sample
// by sample, so the output does not depend on how the audio was split into
// blocks.
struct Sink {
    SNDFILE* file = nullptr;
    int bits = BITS_FLOAT;
    double gain = 1.0;
    uint32_t noise = 0x9E3779B9u;  // dither generator state
    Meter meter;
    std::vector<int> ints;
    std::vector<float> floats;
};

// Prepares the sink for blocks of up to maxFrames frames at the given rate.
// False when the true peak was asked for and libebur128 could not be set up.
bool prepare(Sink& s, SNDFILE* file, int bits, double sampleRate, uint32_t maxFrames, bool truePeak);
// Writes `frames` frames; false when libsndfile refused them.
bool write(Sink& s, const float* interleaved, uint32_t frames);
// The true peak over all channels, linear; negative when it was not measured.
double truePeak(const Sink& s);
void release(Sink& s);

}  // namespace qrvrender
