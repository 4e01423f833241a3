// The zqhost commands behind the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq::tool {

struct InfoOptions {
    std::string module;
    bool json = false;
    std::optional<std::string> moduleDir;
};

struct RenderOptions {
    std::optional<std::string> module;  // -m: one module; else items[0] is a patch file
    std::vector<std::string> items;     // [PATCH.json] [SETTING...]
    std::string output;
    std::optional<std::string> input;
    std::optional<double> rate;
    std::optional<int> block;
    std::optional<std::string> duration;
    std::optional<std::string> tail;
    int bits = 32;
    bool quiet = false;
    bool trace = false;
    std::optional<std::string> moduleDir;
};

// zqhost validate's exit code when a check fails (0 when every check that
// ran passed; the other codes as for every command).
inline constexpr int EXIT_CHECKS_FAILED = 20;

struct ValidateOptions {
    std::vector<std::string> modules;
    bool json = false;
    std::string level = "quick";       // quick or strict
    std::vector<std::string> only;     // check names; empty: all
    std::vector<std::string> skip;
    std::optional<uint64_t> seed;      // default: a fresh one, printed
    std::optional<double> timeout;     // seconds per check; default by level
    bool list = false;                 // print the checks and exit
    bool exactSubnormals = false;      // module calls without flush-to-zero
    std::optional<std::string> moduleDir;
};

// All return the exit code; failures are thrown as Failure.
int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runValidate(const ValidateOptions& options);

}  // namespace zq::tool
