// What the renderer reads: a file or standard input through libsndfile, or the
// built-in demo signal, delivered a block at a time so that no length of input
// is ever held in memory.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrvrender {

struct Input {
    std::string name;  // as given; "-" for standard input, "" for the demo signal
    SNDFILE* file = nullptr;
    std::vector<float> demo;  // the demo signal, when there is no file
    double rate = 48000.0;
    int fileChannels = 1;
    int pick[2] = {0, 1};   // the file's channels that feed the plugin, from 0
    uint32_t channels = 1;  // what the plugin gets: 1 (mono port) or 2
    int64_t frames = 0;     // the length
    int64_t delivered = 0;  // frames handed out so far
    int64_t read = 0;       // frames taken from the file so far
    bool ended = false;     // the file has no more frames

    dev_t device = 0;  // the input's file, to tell it from the output
    ino_t inode = 0;
    bool regular = false;                   // device and inode name a file
    std::vector<float> buffer;              // the file's next frames, interleaved
    uint32_t capacity = 0;                  // frames the buffer holds
    uint32_t bufferPos = 0, bufferEnd = 0;  // the frames in it not yet handed out
};

// Opens `path` ("-" for standard input) and checks it before any work: it must
// be audio libsndfile reads (a pipe is first copied into an unnamed temporary
// file, since some of its decoders must seek), hold at least one frame, not be shorter than its
// header says, and have one or two channels unless `pick` (1-based, one or two
// channel numbers; empty for none) chooses among more.
void openFile(Input& in, const std::string& path, const std::vector<int>& pick);
void openDemo(Input& in, double sampleRate);
// Prepares for blocks of up to maxFrames frames.
void prepare(Input& in, uint32_t maxFrames);
// Reads the first frames ahead, so that a file that holds less than its header
// says is found before any work.
void prime(Input& in);
// Reads up to n frames into the channels' planes, zero-filling whatever lies
// past the end; returns the frames that came from the input. A read error
// (a damaged or truncated file) fails with libsndfile's words.
uint32_t read(Input& in, uint32_t n, float* left, float* right);
void close(Input& in);

}  // namespace qrvrender
