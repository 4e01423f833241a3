// Audio files through libsndfile: the input file read whole, and an output
// file that appears under its name only once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "signals.h"

#include <sndfile.h>

namespace zq::tool {

// Reads a whole audio file as float samples; "-" reads standard input whole.
// Throws Failure(EXIT_INPUT) when it is missing, unreadable or holds no
// samples, Failure(EXIT_CHANNELS) when its header gives a sample rate outside
// 1 .. 10000000 Hz.
std::shared_ptr<const InputAudio> readInput(const std::string& path);

// Writes into a temporary file beside `path`; commit() renames it to `path`.
// Destroyed without commit, it removes the temporary file, so a failed render
// leaves nothing behind. The container follows the file extension (wav,
// flac, aiff, ...), or for a name without one, `like` (the input file's
// SF_FORMAT_*, 0 for none). `bits` is 32 (float), 24 or 16 (integer,
// clipped); without it, 32 where the container holds float samples, else
// the input's integer width, else 24, and note() says so.
// "-" is standard output: a WAV, streamed, so `frames` must be the whole
// length; a float WAV is streamed as it is rendered, an integer one when
// complete.
// A float WAV is written by zqhost itself, with the 18-byte fmt chunk
// (cbSize 0) that every reader accepts without a warning and no chunk that
// varies between runs; everything else goes through libsndfile.
class OutputFile {
public:
    OutputFile(const std::string& path, int channels, int rate, std::optional<int> bits, int like,
               int64_t frames);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Refuses, before anything is written, a render of `frames` frames whose
    // samples would not fit in the free space of the file's directory.
    // FLAC counts as its samples as integers, which it never exceeds; Ogg
    // cannot be sized beforehand and passes.
    // Throws Failure(EXIT_OUTPUT).
    void checkFreeSpace(int64_t frames) const;

    // Throws Failure(EXIT_OUTPUT).
    void write(const float* interleaved, int64_t frames);
    void commit();

    // "32-bit float WAV"
    const std::string& description() const { return description_; }
    // Why the samples are not written as float, when -b did not say; empty
    // otherwise.
    const std::string& note() const { return note_; }
    // True for integer samples: values beyond full scale are clipped.
    bool clips() const { return clips_; }

private:
    std::string path_;
    std::string temporary_;
    int64_t bytesPerFrame_ = 0;  // of sample data, 0 for compressed formats
    SNDFILE* file_ = nullptr;    // libsndfile's writer, or
    int floatWav_ = -1;          // the file descriptor of a float WAV
    int channels_ = 0;
    int rate_ = 0;
    int64_t frames_ = 0;     // written to the float WAV so far
    bool toStdout_ = false;  // float samples go straight out, others at commit()
    std::string description_;
    std::string note_;
    bool clips_ = false;
};

}  // namespace zq::tool
