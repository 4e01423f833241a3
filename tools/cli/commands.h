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
    bool allModes = false;  // measured Cutoff corners of every mode, not just the default
    std::optional<std::string> moduleDir;
};

struct RenderOptions {
    std::optional<std::string> module;  // -m: one module; else items[0] is a patch file
    std::vector<std::string> items;     // [PATCH.json] [SETTING...]
    // A file; a directory for a batch; empty when only a preset is saved.
    std::string output;
    std::vector<std::string> inputs;        // -i: more than one (or -o a directory) is a batch
    std::optional<int> jobs;                // batch: files rendered at once
    std::optional<std::string> format;      // batch: the extension of every output file
    std::optional<std::string> preset;      // settings read before the command line's
    std::optional<std::string> savePreset;  // where the module's settings are written
    std::optional<double> rate;
    std::optional<int> block;
    std::optional<std::string> duration;
    std::optional<std::string> tail;
    std::optional<int> bits;  // default: float where the format holds it
    bool quiet = false;
    bool strict = false;  // a warning fails the render (no file is left)
    bool json = false;    // a summary object on stdout
    bool trace = false;
    bool exactSubnormals = false;  // modules run without flush-to-zero
    bool noLanes = false;          // channel copies run the library, one after another
    std::optional<std::string> moduleDir;
};

struct PlotOptions {
    std::string kind;                   // response, transfer or spectrum
    std::optional<std::string> module;  // -m
    std::vector<std::string> settings;  // PIN=VALUE
    std::vector<std::string> vary;      // PIN=a,b,c or PIN=FROM..TO:N
    std::string output;                 // .png, .svg or .csv
    std::optional<std::string> into;    // the driven pin
    std::vector<std::string> outputs;   // the read pins
    double rate = 48000.0;
    std::optional<std::string> level;
    bool sweep = false;
    bool phase = false;
    std::optional<std::string> range;  // transfer: FROM..TO
    int points = 201;                  // transfer
    std::optional<std::string> hold;   // transfer
    std::optional<std::string> freq;   // spectrum
    std::optional<std::string> input;  // spectrum of a file
    int fft = 16384;                   // spectrum
    std::optional<std::string> ylim;   // LOW..HIGH of the (left) y-axis
    std::optional<std::string> title;
    std::string size = "900x540";
    bool quiet = false;
    std::optional<std::string> moduleDir;
};

struct ValidateOptions {
    std::vector<std::string> modules;
    bool json = false;
    std::string level = "quick";    // quick or strict
    std::vector<std::string> only;  // check names; empty: all
    std::vector<std::string> skip;
    std::optional<uint64_t> seed;   // default: a fresh one, printed
    std::optional<double> timeout;  // seconds per check; default by level
    bool list = false;              // print the checks and exit
    bool exactSubnormals = false;   // module calls without flush-to-zero
    std::optional<std::string> moduleDir;
};

// All return the exit code; failures are thrown as Failure.
int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runPlot(const PlotOptions& options);
int runValidate(const ValidateOptions& options);

}  // namespace zq::tool
