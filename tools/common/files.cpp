/*
 * Replaces a file's contents in one step, so that a reader of the path finds either the old text
 * or the new, not a part. The text goes to a hidden temporary file in the target's directory,
 * which is renamed over the target once writing and closing have succeeded. On an error the
 * temporary is removed and a Failure with EXIT_OUTPUT is thrown.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "failure.h"
#include "text.h"

namespace zq::tool {

namespace fs = std::filesystem;

// umask can only be read by setting it, so it is put back at once and the result kept. A mask of
// 022 gives 0644.
mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The caller owns the returned descriptor and the file called name.
int temporaryBeside(const std::string& path, std::string& name) {
    const fs::path target(path);
    // Staying in one directory keeps the later rename within one file system.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (fs::is_directory(target, ec))
        throw Failure(EXIT_OUTPUT, "output " + inQuotes(path) + " is a directory; name a file");
    name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            throw Failure(EXIT_OUTPUT, "cannot write " + inQuotes(path) + ": directory " +
                                           inQuotes(dir.string()) +
                                           " does not exist; create it first");
        throw Failure(EXIT_OUTPUT, "cannot write " + inQuotes(path) + ": " + std::strerror(err));
    }
    // mkstemp makes the file private.
    fchmod(fd, newFileMode());
    return fd;
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    std::string temporary;
    const int fd = temporaryBeside(path, temporary);
    const char* p = text.data();
    size_t left = text.size();
    int err = 0;
    // write may take only part of the text. A return of zero counts as EIO, or the loop might not
    // end.
    while (left > 0 && err == 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        std::remove(temporary.c_str());
        throw Failure(EXIT_OUTPUT, "writing " + inQuotes(path) + " failed: " + std::strerror(err));
    }
}

}  // namespace zq::tool
