// The operating system's side of loading a module library: dlopen on Linux,
// LoadLibrary on Windows, behind one small interface. Everything else in the
// host library is the same on every platform.
#pragma once

#include <filesystem>
#include <string>

namespace zq::host {

// Loads the shared library at `file` (a path with at least one directory
// part, so that no search path is consulted). Returns its handle, or null
// with the system's reason in `error`.
void* openSharedLibrary(const std::filesystem::path& file, std::string& error);

// The address of the exported function `name`, or null.
void* sharedLibrarySymbol(void* handle, const char* name);

void closeSharedLibrary(void* handle);

// The running program's own file, or an empty path where the system cannot
// tell.
std::filesystem::path executablePath();

}  // namespace zq::host
