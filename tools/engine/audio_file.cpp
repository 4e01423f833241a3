/*
 * Reads a whole audio input into interleaved float samples, and writes rendered samples to a file
 * or standard output. An output chooses its format and opens its destination on construction,
 * takes pieces in order through write, and becomes final in commit; destroyed without that, it
 * removes its temporary file. Samples take one of two routes: 32-bit float WAV is encoded here
 * through a raw descriptor, and the other formats go through libsndfile. A non-negative floatWav_
 * marks the first route, and a non-empty temporary_ marks a file still to be renamed or removed.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "failure.h"
#include "files.h"
#include "text.h"

namespace zq::tool {
namespace {

namespace fs = std::filesystem;

// The highest sample rate zqhost renders at, and so accepts in a file.
constexpr int MAX_RATE = 10000000;

// Lossy formats: their size is not known before they are written. FLAC is
// not among them: it never takes more than its samples as integers.
bool unbounded(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_OGG;
}

// The input's integer sample width, or 0.
int integerBits(int format) {
    // Other encodings, 8-bit or float among them, give 0, which makes the OutputFile constructor
    // fall back to 24 bits.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 0;
    }
}

// The first of libsndfile's major formats that `fits`.
template <class Fits>
std::optional<SF_FORMAT_INFO> findMajorFormat(Fits fits) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The call takes an index in format and replaces it with the code of that major format.
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (fits(info)) return info;
    }
    return std::nullopt;
}

std::optional<SF_FORMAT_INFO> majorFormat(int format) {
    return findMajorFormat([format](const SF_FORMAT_INFO& info) {
        return info.format == (format & SF_FORMAT_TYPEMASK);
    });
}

// Expects 16, 24 or 32; any other width selects 16-bit PCM.
int subFormat(int bits) {
    return bits == 32 ? SF_FORMAT_FLOAT : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
}

// Writes all of `size` bytes to a stream (standard output); false on any
// failure.
bool writeStream(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        // A signal arrived before any byte was written, so the same write is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may take only part of the data; the loop goes on with the rest.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Standard input, read whole, as a file libsndfile reads from memory.
struct Memory {
    std::string bytes;
    // The read position, kept within 0 .. bytes.size() by the seek and read callbacks.
    sf_count_t at = 0;
};

// The callbacks receive the Memory passed to sf_open_virtual as their void pointer. They capture
// nothing, which lets them convert to the plain function pointers libsndfile expects.
SF_VIRTUAL_IO memoryIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* m) {
        return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* m) {
        auto* mem = static_cast<Memory*>(m);
        const auto size = static_cast<sf_count_t>(mem->bytes.size());
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? mem->at : size;
        // Clamped so that the subtraction in the read callback never goes negative and no read
        // starts beyond the bytes.
        mem->at = std::clamp<sf_count_t>(base + offset, 0, size);
        return mem->at;
    };
    io.read = [](void* to, sf_count_t count, void* m) {
        auto* mem = static_cast<Memory*>(m);
        // At the end this is 0, which libsndfile takes as the end of the data.
        const sf_count_t n = std::min(count, static_cast<sf_count_t>(mem->bytes.size()) - mem->at);
        std::memcpy(to, mem->bytes.data() + mem->at, static_cast<size_t>(n));
        mem->at += n;
        return n;
    };
    // Only fills the table: the memory is opened for reading.
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* m) { return static_cast<Memory*>(m)->at; };
    return io;
}

// "3.4 TB", "512.0 MB"
std::string bytesText(double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    size_t u = 0;
    // Steps of 1000, not 1024: 3400000000000 is divided four times and gives "3.4 TB". PB is the
    // last unit, so larger amounts keep growing in it.
    while (bytes >= 1000.0 && u + 1 < std::size(units)) {
        bytes /= 1000.0;
        ++u;
    }
    char text[64];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return text;
}

// The major format libsndfile files under this extension.
std::optional<SF_FORMAT_INFO> majorFormatFor(const std::string& extension) {
    // The extension comes without its dot. A format may have no extension, hence the null test;
    // the first match wins.
    return findMajorFormat([&extension](const SF_FORMAT_INFO& info) {
        return info.extension != nullptr && equalsIgnoringCase(info.extension, extension);
    });
}

// The header of a 32-bit float WAV: RIFF, an 18-byte fmt chunk with
// cbSize 0, the fact chunk that non-PCM data needs, and the data chunk's
// header. All fields little-endian.
constexpr size_t floatWavHeaderSize = 12 + 8 + 18 + 8 + 4 + 8;

// Builds the 58 bytes that precede the samples. Two channels at 48000 Hz with 1000 frames give 8
// bytes a frame, 8000 data bytes, 384000 bytes a second and a RIFF size of 8050, which leaves out
// the tag and the size field themselves. The size fields have 32 bits; OutputFile::write refuses
// data that would not fit them.
std::vector<unsigned char> floatWavHeader(int channels, int rate, int64_t frames) {
    std::vector<unsigned char> h;
    // Shifting out the lowest byte first gives little-endian fields whatever the host's byte
    // order: 18 in 4 bytes becomes 18, 0, 0, 0.
    const auto word = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto tag = [&h](const char* t) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(t[i]));
    };
    const auto frameBytes = static_cast<uint32_t>(channels) * 4;
    const auto dataBytes = static_cast<uint32_t>(frames) * frameBytes;
    tag("RIFF");
    word(static_cast<uint32_t>(floatWavHeaderSize - 8) + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    // 16 bytes of basic format fields and 2 for cbSize.
    word(18, 4);
    word(3, 2);  // WAVE_FORMAT_IEEE_FLOAT
    word(static_cast<uint32_t>(channels), 2);
    word(static_cast<uint32_t>(rate), 4);
    word(static_cast<uint32_t>(rate) * frameBytes, 4);
    word(frameBytes, 2);
    word(32, 2);
    word(0, 2);  // cbSize: no extension
    tag("fact");
    word(4, 4);
    // The fact chunk counts samples per channel, that is frames.
    word(static_cast<uint32_t>(frames), 4);
    tag("data");
    word(dataBytes, 4);
    return h;
}

// Writes all of `size` bytes at `offset`; false on any failure.
bool writeAll(int fd, const void* data, size_t size, off_t offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // pwrite takes its own offset and leaves the descriptor's position alone, so commit can
        // rewrite the header at 0 after the samples. It needs a seekable file; a pipe goes through
        // writeStream.
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

// Returns either all the frames the header promises or throws; a partly read file is never handed
// on. The path "-" stands for standard input.
std::shared_ptr<const InputAudio> readInput(const std::string& path) {
    std::error_code ec;
    const bool fromStdin = path == "-";
    Memory memory;
    SF_VIRTUAL_IO io = memoryIo();
    // Standard input may be a pipe, which cannot seek, while libsndfile moves about in a file as
    // it parses it; so all of it is collected in memory first.
    if (fromStdin) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw Failure(EXIT_INPUT, std::string("standard input cannot be read: ") +
                                              std::strerror(errno));
            if (n == 0) break;
            memory.bytes.append(buffer, static_cast<size_t>(n));
        }
        if (memory.bytes.empty())
            throw Failure(EXIT_INPUT,
                          "standard input (-i -) is empty; pipe a WAV into zqhost, e.g. "
                          "sox in.flac -t wav - | zqhost render ... -i -");
    } else if (!fs::exists(path, ec))
        throw Failure(EXIT_INPUT,
                      "input file " + inQuotes(path) + " does not exist; check the path");
    if (!fromStdin && fs::is_directory(path, ec))
        throw Failure(EXIT_INPUT,
                      "input file " + inQuotes(path) + " is a directory, not an audio file");
    // libsndfile requires format to be 0 when it opens a file for reading, which the braces
    // ensure.
    SF_INFO info{};
    // io and memory must outlive the handle, since libsndfile calls back into memory until
    // sf_close.
    SNDFILE* file = fromStdin ? sf_open_virtual(&io, SFM_READ, &info, &memory)
                              : sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw Failure(EXIT_INPUT, "input file " + inQuotes(path) + " cannot be read: " +
                                      sf_strerror(nullptr) + "; give a WAV, FLAC or AIFF file");
    if (info.samplerate < 1 || info.samplerate > MAX_RATE) {
        // The handle is a plain pointer with no destructor, so it is closed before this throw and
        // the next.
        sf_close(file);
        throw Failure(EXIT_CHANNELS, "input file " + inQuotes(path) + " gives a sample rate of " +
                                         std::to_string(info.samplerate) +
                                         " Hz, outside 1 .. 10000000 Hz; its header is damaged");
    }
    // A header without samples: the file is there and readable, but there
    // is no audio in it to render from.
    if (info.frames < 1) {
        sf_close(file);
        throw Failure(EXIT_INPUT, "input file " + inQuotes(path) +
                                      " holds no samples (a header only); give a file with audio");
    }
    auto audio = std::make_shared<InputAudio>();
    audio->path = path;
    audio->channels = info.channels;
    audio->rate = info.samplerate;
    audio->frames = info.frames;
    audio->format = info.format;
    // The header's frame count is only a claim (a damaged FLAC header may
    // promise 2^36 frames in 200 bytes): memory grows with the samples
    // actually read, never ahead of them by more than one piece.
    constexpr sf_count_t pieceFrames = 1 << 16;
    const auto channels = static_cast<size_t>(info.channels);
    sf_count_t read = 0;
    // With 150000 frames the pieces are 65536, 65536 and 18928.
    while (read < info.frames) {
        const sf_count_t want = std::min(pieceFrames, info.frames - read);
        // Resized before data() is taken below, because growing the vector may move its samples.
        // Sizes count single samples, frames times channels.
        audio->samples.resize(static_cast<size_t>(read + want) * channels);
        const sf_count_t got = sf_readf_float(
            file, audio->samples.data() + static_cast<size_t>(read) * channels, want);
        if (got > 0) read += got;
        // A short piece means the data ended or failed to decode; asking again would bring nothing
        // more.
        if (got < want) break;
    }
    // Drops the part of the last piece that was not filled.
    audio->samples.resize(static_cast<size_t>(read) * channels);
    // Copied as a string before sf_close, because the message belongs to the open handle.
    const std::string error = sf_strerror(file);
    sf_close(file);
    if (read != info.frames)
        throw Failure(EXIT_INPUT, "input file " + inQuotes(path) + " is damaged: read " +
                                      std::to_string(read) + " of " + std::to_string(info.frames) +
                                      " frames (" + error + ")");
    return audio;
}

// Settles the format first and touches the disk or the stream only afterwards, so a wrong
// extension or width leaves nothing behind. Without bits the width is chosen here; like is a
// libsndfile format code, 0 for none. frames matters only for a streamed float WAV, whose header
// must state the length in advance.
OutputFile::OutputFile(const std::string& path, int channels, int rate, std::optional<int> bits,
                       int like, int64_t frames)
    : path_(path), toStdout_(path == "-") {
    const fs::path target(path);
    std::string extension = target.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // The format of like serves only a name without an extension. An unknown extension is an
    // error, not a reason to fall back on like.
    std::optional<SF_FORMAT_INFO> major = toStdout_            ? majorFormatFor("wav")
                                          : !extension.empty() ? majorFormatFor(extension)
                                          : like != 0          ? majorFormat(like)
                                                               : std::nullopt;
    if (!major)
        throw Failure(EXIT_USAGE,
                      "output " + inQuotes(path) + ": " +
                          (extension.empty() ? std::string("no file extension")
                                             : "unknown extension " + inQuotes(extension)) +
                          "; name it .wav, .flac, .aiff or .caf");
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    // Also leaves info.format set to the width it tried. The check of the final width further down
    // therefore sets the format that sf_open_fd later uses, and has to stay the last call.
    const auto holds = [&](int b) {
        info.format = major->format | subFormat(b);
        return sf_format_check(&info) != 0;
    };
    if (!bits) {
        // Float where the container holds it; else integers as wide as the
        // input's, or 24 bits.
        const int fallback = integerBits(like) != 0 ? integerBits(like) : 24;
        // For FLAC the float check fails, so a 16-bit input gives 16-bit output and a float input
        // gives 24-bit.
        bits = holds(32) ? 32 : fallback;
        // The note takes the format's name up to " (", or the whole name when it has none.
        if (*bits != 32)
            note_ = std::string(major->name).substr(0, std::string(major->name).find(" (")) +
                    " holds no float samples: writing " + std::to_string(*bits) +
                    "-bit integers, clipped at full scale (choose with -b 16 or -b 24)";
    }
    const std::string sample = *bits == 32 ? "32-bit float" : std::to_string(*bits) + "-bit";
    description_ = sample + " " + major->name;
    if (!holds(*bits))
        throw Failure(EXIT_USAGE, "output " + inQuotes(path) + ": " + major->name +
                                      " cannot hold " + sample +
                                      " samples; choose another -b or extension");
    clips_ = *bits != 32;

    std::error_code ec;
    // Checked now because otherwise only the rename in commit would fail, after all the rendering.
    if (!toStdout_ && fs::is_directory(target, ec))
        throw Failure(EXIT_OUTPUT, "output " + inQuotes(path) + " is a directory; name a file");
    // The temporary file lies in the target's own directory because rename cannot cross file
    // systems. Standard output has no such place and uses the system's temporary directory.
    const fs::path dir = toStdout_                  ? fs::temp_directory_path(ec)
                         : target.has_parent_path() ? target.parent_path()
                                                    : fs::path(".");
    // Only float samples are streamed directly. Integer output for standard output is finished in
    // a temporary file first and copied by commit. Here temporary_ stays empty, so there is
    // nothing to rename or remove.
    if (toStdout_ && *bits == 32) {
        // Streamed: the header already carries the whole length.
        channels_ = channels;
        rate_ = rate;
        floatWav_ = STDOUT_FILENO;
        const auto header = floatWavHeader(channels, rate, frames);
        if (!writeStream(floatWav_, header.data(), header.size()))
            throw Failure(EXIT_OUTPUT,
                          std::string("cannot write to standard output: ") + std::strerror(errno));
        return;
    }
    temporary_ =
        (dir / ("." + (toStdout_ ? std::string("zqhost-stdout.wav") : target.filename().string()) +
                ".XXXXXX"))
            .string();
    // mkstemp replaces the X's in place, so temporary_ then holds the real name.
    const int fd = mkstemp(temporary_.data());
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int err = errno;
        temporary_.clear();
        const std::string where = inQuotes(dir.string());
        if (err == ENOENT && !fs::exists(dir, ec))
            throw Failure(EXIT_OUTPUT, "cannot write " + inQuotes(path) + ": directory " + where +
                                           " does not exist; create it first");
        // ENOENT although the directory exists means that it does not let files be created.
        if (err == ENOENT || err == ENOTDIR)
            throw Failure(EXIT_OUTPUT,
                          "cannot write " + inQuotes(path) + ": " + where +
                              (fs::is_directory(dir, ec)
                                   ? " takes no new files (a system or virtual directory)"
                                   : " is not a directory") +
                              "; write elsewhere");
        throw Failure(EXIT_OUTPUT, "cannot write " + inQuotes(path) + ": " + std::strerror(err) +
                                       " in " + where);
    }
    // mkstemp makes the file private; give it the permissions a new file gets.
    fchmod(fd, newFileMode());
    // Stays out of lossy formats, for which checkFreeSpace makes no estimate. Two channels of 24
    // bits take 2 * 3 = 6 bytes.
    if (!unbounded(info.format)) bytesPerFrame_ = int64_t{channels} * (*bits / 8);
    if (major->format == SF_FORMAT_WAV && *bits == 32) {
        channels_ = channels;
        rate_ = rate;
        // Holds the place of the header with a length of 0; commit writes it again, equally long,
        // once the frames are counted.
        const auto header = floatWavHeader(channels, rate, 0);
        if (!writeAll(fd, header.data(), header.size(), 0)) {
            // The destructor does not run for a constructor that throws.
            const int err = errno;
            close(fd);
            std::remove(temporary_.c_str());
            temporary_.clear();
            throw Failure(EXIT_OUTPUT,
                          "cannot write " + inQuotes(path) + ": " + std::strerror(err));
        }
        floatWav_ = fd;
        return;
    }
    // SF_TRUE hands the descriptor to file_, so sf_close closes it too.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        close(fd);
        std::remove(temporary_.c_str());
        temporary_.clear();
        throw Failure(EXIT_OUTPUT, "cannot write " + inQuotes(path) + ": " + sf_strerror(nullptr));
    }
    // Without clipping, samples beyond full scale would wrap round to the opposite sign when
    // converted to integers.
    if (*bits != 32) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk of a float file carries the time of writing; without it
    // the same render gives the same file, byte for byte.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// After a successful commit each of these members is already reset and nothing happens. After a
// failed or missing commit the handles are closed and the temporary file is removed, while
// whatever stood at path_ stays as it was. Standard output belongs to the process and is left
// open.
OutputFile::~OutputFile() {
    if (file_ != nullptr) sf_close(file_);
    if (floatWav_ >= 0 && floatWav_ != STDOUT_FILENO) close(floatWav_);
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

void OutputFile::checkFreeSpace(int64_t frames) const {
    struct statvfs disk {};
    // An unknown size or an unanswered query ends the check quietly; a disk that does fill up is
    // still reported by write or commit. The temporary file is queried because it already exists
    // where the data will go.
    if (bytesPerFrame_ == 0 || statvfs(temporary_.c_str(), &disk) != 0) return;
    // Ten minutes at 48000 Hz in two float channels are 28800000 frames of 8 bytes, 230.4 MB.
    // Doubles keep a very long render from overflowing the product.
    const double needed = static_cast<double>(frames) * static_cast<double>(bytesPerFrame_);
    const double free = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    if (needed <= free) return;
    const fs::path target(path_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    throw Failure(EXIT_OUTPUT, inQuotes(path_) + " needs " + bytesText(needed) + " but " +
                                   inQuotes(dir) + " has " + bytesText(free) +
                                   " free; render less (-d), fewer bits (-b) or write elsewhere");
}

// Appends frames after those already written; calls must come in playing order and before commit.
void OutputFile::write(const float* interleaved, int64_t frames) {
    if (floatWav_ < 0) {
        if (sf_writef_float(file_, interleaved, frames) != frames)
            throw Failure(EXIT_OUTPUT,
                          "writing " + inQuotes(path_) + " failed: " + sf_strerror(file_));
        return;
    }
    const auto count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    // The total including this piece, tested before any of it is written. The limit is 4294967295
    // - 58 = 4294967237 bytes, so with two channels 536870904 frames still fit and one more does
    // not.
    const auto bytes =
        static_cast<uint64_t>(frames_ + frames) * static_cast<uint64_t>(channels_) * 4;
    if (bytes > UINT32_MAX - floatWavHeaderSize)
        throw Failure(EXIT_OUTPUT,
                      "writing " + inQuotes(path_) +
                          " failed: a WAV file holds at most 4 GB; write .w64 or .caf");
    // The samples are laid out byte by byte, lowest first, to match the header on any host: 1.0 is
    // 0x3F800000 and becomes 00 00 80 3F. memcpy reads the bits of the float without breaking the
    // aliasing rules.
    std::vector<unsigned char> data(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &interleaved[i], 4);
        for (int b = 0; b < 4; ++b)
            data[4 * i + static_cast<size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    // After 1000 frames in two channels the next piece starts at 58 + 8000 = 8058. A stream
    // ignores the offset and simply continues.
    const auto offset =
        static_cast<off_t>(floatWavHeaderSize + static_cast<uint64_t>(frames_) * channels_ * 4);
    if (toStdout_ ? !writeStream(floatWav_, data.data(), data.size())
                  : !writeAll(floatWav_, data.data(), data.size(), offset))
        throw Failure(EXIT_OUTPUT,
                      "writing " + inQuotes(path_) + " failed: " + std::strerror(errno));
    // Counted only after the write succeeded; the next offset and the final header both rest on
    // it.
    frames_ += frames;
}

// Call once, after the last write. Until the rename at the end succeeds, path_ keeps its old
// content or stays absent.
void OutputFile::commit() {
    // The stream already has its header and samples; only the mark of an open output is cleared.
    if (toStdout_ && floatWav_ == STDOUT_FILENO) {
        floatWav_ = -1;
        return;
    }
    if (floatWav_ >= 0) {
        // The header again, now with the sizes.
        const auto header = floatWavHeader(channels_, rate_, frames_);
        const bool written = writeAll(floatWav_, header.data(), header.size(), 0);
        // Saved because close may overwrite the errno of a failed header write.
        const int err = errno;
        // close can report a write error that was delayed until now, so its result counts as part
        // of the writing.
        const int closed = close(floatWav_);
        // Reset before the throw, or the destructor would close the same descriptor again.
        floatWav_ = -1;
        if (!written || closed != 0)
            throw Failure(EXIT_OUTPUT, "writing " + inQuotes(path_) +
                                           " failed: " + std::strerror(written ? errno : err));
    } else {
        // sf_close completes the header and frees the handle even when it reports an error. file_
        // is therefore cleared first, and the message comes from the error code instead of the
        // handle.
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0)
            throw Failure(EXIT_OUTPUT,
                          "writing " + inQuotes(path_) + " failed: " + sf_error_number(closed));
    }
    if (toStdout_) {
        // An integer WAV, complete in its temporary file: now the stream.
        const int fd = open(temporary_.c_str(), O_RDONLY);
        bool copied = fd >= 0;
        char buffer[65536];
        // The condition reads each piece: 0 bytes end the loop with copied still true, while a
        // failed read or write makes it false and stops the copy.
        for (ssize_t n = 0; copied && (n = ::read(fd, buffer, sizeof buffer)) != 0;)
            copied = n > 0 && writeStream(STDOUT_FILENO, buffer, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
        if (!copied)
            throw Failure(EXIT_OUTPUT,
                          std::string("cannot write to standard output: ") + std::strerror(errno));
        std::remove(temporary_.c_str());
        temporary_.clear();
        return;
    }
    // rename replaces an existing file in one step. When it fails, temporary_ is still set and the
    // destructor removes the file.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw Failure(EXIT_OUTPUT,
                      "cannot put " + inQuotes(path_) + " in place: " + std::strerror(errno));
    // The temporary name no longer exists; clearing it tells the destructor that nothing is left
    // to remove.
    temporary_.clear();
}

}  // namespace zq::tool
