// A patch as written: modules, the values set on their pins, and what goes
// to the output file. Read from a JSON patch file (comments allowed) or made
// from one module and PIN=VALUE arguments; checked and wired by rig.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq::tool {

// One pin value in text form: a number, a choice, a signal or (in a patch)
// a connection "module.Pin".
struct PinSetting {
    std::string pin;  // "Cutoff", "In#1" (by host pin number) or "#1"
    std::string value;
    std::string where;  // where it was written, for messages
};

struct ModuleSpec {
    std::string name;    // unique in the patch
    std::string module;  // the .sem file as written
    std::vector<PinSetting> pins;
};

struct PatchSpec {
    std::string file;            // the patch file; empty for a single module
    std::filesystem::path base;  // directory that relative paths start from
    std::optional<double> rate;
    std::optional<int> block;
    std::optional<std::string> duration;
    std::optional<std::string> tail;
    std::optional<std::string> input;  // relative to `base`
    std::vector<ModuleSpec> modules;
    std::vector<std::string> outputs;  // "module.Pin"; empty: every output of the last module
    bool single = false;               // made from -m: pins are named without a module
};

// Reads a JSON patch. Throws Failure (EXIT_INPUT when unreadable, EXIT_PATCH
// when malformed).
PatchSpec readPatch(const std::string& file);

// The same for patch text: `file` names it in messages, relative paths start
// from `base`. Throws Failure(EXIT_PATCH).
PatchSpec parsePatch(const std::string& text, const std::string& file,
                     const std::filesystem::path& base);

// A patch of one module, named after its file.
PatchSpec singleModule(const std::string& module);

// Adds command-line settings: "PIN=VALUE" for a single module,
// "MODULE.PIN=VALUE" for a patch; later settings of a pin replace earlier
// ones. Throws Failure(EXIT_USAGE).
void addSettings(PatchSpec& patch, const std::vector<std::string>& settings);

// A preset: one module's settings, the "pins" object of a patch module
// ({"Cutoff": 0.4, "Mode": "LP12"}) alone in a file. Each setting's `where`
// names the file and the key. Throws Failure (EXIT_INPUT when unreadable,
// EXIT_PATCH when malformed).
std::vector<PinSetting> readPreset(const std::string& file);

// The text of a preset holding `pins` (name, value as written) in this
// order: a plain number as a JSON number, anything else as a text.
std::string presetText(const std::vector<std::pair<std::string, std::string>>& pins);

// True for a valid module name in a patch: a letter, then letters, digits,
// '-' or '_'.
bool isModuleName(const std::string& name);

}  // namespace zq::tool
