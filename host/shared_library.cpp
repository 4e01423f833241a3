/*
 * Wraps the system's dynamic loader twice, once for Windows and once for systems with dlopen, and
 * the preprocessor picks one set. Handles travel as void* so that callers need no system header. A
 * failed open returns null and fills the error text, which is left untouched on success.
 */
#include "shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zq::host {

#ifdef _WIN32

namespace {

// "error 126: The specified module could not be found."
std::string lastErrorText() {
    // Read first, because any later system call may replace the thread's last error.
    const DWORD code = GetLastError();
    char* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree must release it. If no text is found, the result is just the number.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (length > 0 && message != nullptr) {
        std::string reason(message, length);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        text += ": " + reason;
    }
    if (message != nullptr) LocalFree(message);
    return text;
}

}  // namespace

void* openSharedLibrary(const std::filesystem::path& file, std::string& error) {
    // No message box for a missing or damaged file: the caller reports it.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    // The library's own directory is searched for what it depends on.
    HMODULE handle = LoadLibraryExW(std::filesystem::absolute(file).wstring().c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    // The error text is taken before the old mode is restored, as that call could change the last
    // error.
    if (handle == nullptr) error = lastErrorText();
    SetThreadErrorMode(previousMode, nullptr);
    return reinterpret_cast<void*>(handle);
}

void* sharedLibrarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeSharedLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::filesystem::path executablePath() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    // A length equal to the buffer size means the path was cut off, so it is treated like a
    // failure.
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return {};
    return std::filesystem::path(std::wstring(buffer, length));
}

#else

void* openSharedLibrary(const std::filesystem::path& file, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps one module's symbols from being used to resolve another's.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return handle;
}

void* sharedLibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

void closeSharedLibrary(void* handle) { dlclose(handle); }

std::filesystem::path executablePath() {
    std::error_code ec;
    // The link leads to the running program's file. With the error_code form a failed read yields
    // an empty path, not an exception.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self;
}

#endif

}  // namespace zq::host
