// Finding and loading .sem module files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host.h"

namespace zq::tool {

// Where bare module names are looked up: `chosen` (--modules) if given, else
// the environment's ZQ_MODULE_DIR, else ../modules beside the zqhost binary
// (where a build puts them).
std::filesystem::path moduleDirectory(const std::optional<std::string>& chosen);

// The file of a module written as `ref`. A ref with a '/' is a path from
// `base`; a bare name ("zq-zuvi" or "zq-zuvi.sem") is looked up in `base`
// first when `baseFirst`, then in `moduleDir`. Throws Failure(EXIT_MODULE).
std::filesystem::path findModule(const std::string& ref, const std::filesystem::path& base,
                                 const std::filesystem::path& moduleDir, bool baseFirst);

// Loads a module file. Throws Failure(EXIT_MODULE) naming the stage that
// failed.
std::shared_ptr<host::Library> loadModule(const std::filesystem::path& file);

}  // namespace zq::tool
