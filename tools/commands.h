// The zqhost commands behind the command line.
#pragma once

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
    bool exactSubnormals = false;  // modules run without flush-to-zero
    std::optional<std::string> moduleDir;
};

// Both return the exit code; failures are thrown as Failure.
int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);

}  // namespace zq::tool
