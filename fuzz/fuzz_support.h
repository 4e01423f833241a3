// Shared by the fuzz targets: where the built modules are, and an in-memory
// file for the readers that take a path.
#pragma once

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zq::fuzz {

// ZQ_MODULE_DIR from the environment, else the build's module directory.
inline std::filesystem::path moduleDir() {
    if (const char* dir = std::getenv("ZQ_MODULE_DIR"); dir != nullptr && *dir != '\0') return dir;
    return ZQ_MODULE_DIR;
}

// libFuzzer reads the coverage counters of every instrumented library it has
// seen after each input, so a module library must stay loaded even when the
// last instance made from it is gone: each is opened here once more, for
// good.
inline void keepModulesLoaded() {
    static const bool loaded = [] {
        for (const auto& entry : std::filesystem::directory_iterator(moduleDir()))
            if (entry.path().extension() == ".sem")
                dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)loaded;
}

// A file in memory, reached by a path, rewritten for every input: readers
// get the bytes through the same open() as a file on disk, and nothing is
// written to the disk.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("zq-fuzz", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        if (fd_ < 0) std::abort();
    }
    // The path of a file holding exactly `data`.
    const std::string& hold(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace zq::fuzz
