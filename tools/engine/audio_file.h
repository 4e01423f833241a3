// Audio files through libsndfile: the input file read whole, and an output
// file that appears under its name only once it is complete. The Windows
// build (ZQHOST_MINIMAL) has no libsndfile: it writes float WAVs only, which
// zqhost writes itself, and reads no audio files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "signals.h"

// libsndfile's handle, as sndfile.h declares it.
typedef struct sf_private_tag SNDFILE;

namespace zq::tool {

// Reads a whole audio file as float samples. Throws Failure(EXIT_INPUT) when
// it is missing, unreadable or holds no samples, Failure(EXIT_CHANNELS) when
// its header gives a sample rate outside 1 .. 10000000 Hz.
std::shared_ptr<const InputAudio> readInput(const std::string& path);

// Writes into a temporary file beside `path`; commit() renames it to `path`.
// Destroyed without commit, it removes the temporary file, so a failed render
// leaves nothing behind. The container follows the file extension (wav,
// flac, aiff, ...); `bits` is 32 (float), 24 or 16 (integer, clipped).
// A float WAV is written by zqhost itself, with the 18-byte fmt chunk
// (cbSize 0) that every reader accepts without a warning and no chunk that
// varies between runs; everything else goes through libsndfile.
class OutputFile {
public:
    OutputFile(const std::string& path, int channels, int rate, int bits);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Refuses, before anything is written, a render of `frames` frames whose
    // samples would not fit in the free space of the file's directory.
    // Compressed formats (FLAC, Ogg) cannot be sized beforehand and pass.
    // Throws Failure(EXIT_OUTPUT).
    void checkFreeSpace(int64_t frames) const;

    // Throws Failure(EXIT_OUTPUT).
    void write(const float* interleaved, int64_t frames);
    void commit();

    // "32-bit float WAV"
    const std::string& description() const { return description_; }

private:
    std::string path_;
    std::string temporary_;
    int64_t bytesPerFrame_ = 0;  // of sample data, 0 for compressed formats
    SNDFILE* file_ = nullptr;    // libsndfile's writer, or
    int floatWav_ = -1;          // the file descriptor of a float WAV
    int channels_ = 0;
    int rate_ = 0;
    int64_t frames_ = 0;  // written to the float WAV so far
    std::string description_;
};

}  // namespace zq::tool
