/*
 * Turns a module reference into a loaded library in three steps: choose the directory for bare
 * names, pick the first existing file from an ordered list of candidates, and load it. Failures of
 * the last two steps leave as Failure with EXIT_MODULE, worded so that the user can tell which
 * path or directory to correct.
 */
#include "module_files.h"

#include <cstdlib>
#include <vector>

#include "failure.h"
#include "shared_library.h"
#include "text.h"

namespace zq::tool {

namespace fs = std::filesystem;

fs::path moduleDirectory(const std::optional<std::string>& chosen) {
    if (chosen) return *chosen;
    // An empty ZQ_MODULE_DIR counts as unset; taken as a path it would make bare names resolve
    // against the working directory.
    if (const char* env = std::getenv("ZQ_MODULE_DIR"); env != nullptr && *env != '\0') return env;
    const fs::path self = host::executablePath();
    if (self.empty()) return "modules";
    // /opt/zq/bin/zqhost gives /opt/zq/modules; the ".." is folded as text, without asking the
    // file system.
    return (self.parent_path() / ".." / "modules").lexically_normal();
}

fs::path findModule(const std::string& ref, const fs::path& base, const fs::path& moduleDir,
                    bool baseFirst) {
    std::vector<fs::path> candidates;
    // A reference with a directory part is a path (on Windows a backslash parts it too).
    const bool isPath = fs::path(ref).has_parent_path();
    if (isPath) {
        // An absolute ref replaces base here, as operator/ does for paths.
        candidates.push_back(base / ref);
    } else {
        std::vector<std::string> names{ref};
        if (fs::path(ref).extension() != ".sem") names.push_back(ref + ".sem");
        // Both spellings are tried in base before either is tried in moduleDir, so the nearer file
        // wins.
        if (baseFirst)
            for (const auto& n : names) candidates.push_back(base / n);
        for (const auto& n : names) candidates.push_back(moduleDir / n);
    }
    std::error_code ec;
    for (const fs::path& c : candidates)
        if (fs::exists(c, ec)) return c;
    if (isPath)
        throw Failure(EXIT_MODULE, "module " + inQuotes(ref) + " not found at " +
                                       inQuotes(candidates.front().lexically_normal().string()) +
                                       " (load stage); check the path");
    throw Failure(EXIT_MODULE,
                  "module " + inQuotes(ref) + " not found in " + inQuotes(moduleDir.string()) +
                      " (load stage); build it (cmake --build build/release) or "
                      "point --modules or ZQ_MODULE_DIR at the directory that holds it");
}

std::shared_ptr<host::Library> loadModule(const fs::path& file) {
    try {
        return host::Library::load(file);
    } catch (const host::LoadError& e) {
        // The error reads "file: reason".
        std::string reason = e.what();
        const std::string prefix = e.file().string() + ": ";
        // Dropped because the message below names the file itself.
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
        throw Failure(EXIT_MODULE, "module " + inQuotes(file.string()) + " failed to load at the " +
                                       e.stage() + " stage: " + reason);
    }
}

}  // namespace zq::tool
