/*
 * Turns JSON patches, presets and command-line settings into settings whose pin values are all
 * plain text, so that the same value parsers serve them when the rig is built. A patch goes from
 * readText() through parseJson() to parsePatch(), which checks keys and types and hands each
 * module to readModule(); a preset goes straight to readPins(). Pins are not looked up here, as no
 * module is loaded yet. addSettings() appends to a finished PatchSpec, and whoever applies the
 * settings must let the last one for a pin win.
 */
#include "patch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "failure.h"
#include "text.h"

namespace zq::tool {
namespace {

using nlohmann::json;

std::vector<std::string> keysOf(std::initializer_list<const char*> keys) {
    return {keys.begin(), keys.end()};
}

// Keys are compared exactly, case included, and the first unknown one throws, so a misspelt key
// cannot drop out of a patch unnoticed.
void checkKeys(const json& object, const std::vector<std::string>& allowed,
               const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
        throw Failure(EXIT_PATCH, where + ": unknown key " + inQuotes(key) +
                                      didYouMean(key, allowed) +
                                      " (keys: " + inQuotesList(allowed) + ")");
    }
}

// A JSON scalar in the text form the value parsers read.
std::string scalarText(const json& v, const std::string& where) {
    if (v.is_string()) return v.get<std::string>();
    // dump() writes short digits that read back as the same number, so 0.4 arrives as "0.4".
    if (v.is_number()) return v.dump();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    throw Failure(EXIT_PATCH, where + ": " + v.dump() +
                                  " is neither a number nor a text; write e.g. 0.5, \"5V\", "
                                  "\"LP12\" or \"sine:440\"");
}

// {"signal": "sine", "freq": 440} as "sine:freq=440". Lists become the text
// lists of the signal syntax: [0, 0.5, 1] -> 0/0.5/1, [[0, 0], [1, 1]] -> 0:0/1:1.
std::string signalText(const json& object, const std::string& where) {
    const auto kind = object.find("signal");
    if (kind == object.end() || !kind->is_string())
        throw Failure(EXIT_PATCH, where +
                                      ": a signal object needs \"signal\": KIND, "
                                      "e.g. {\"signal\": \"sine\", \"freq\": 440}");
    std::string text = kind->get<std::string>();
    char separator = ':';
    // json keeps its objects sorted by key, so the fields come out in alphabetical order, not as
    // written: {"signal": "sine", "level": 1, "freq": 440} gives "sine:freq=440,level=1".
    for (const auto& [key, value] : object.items()) {
        if (key == "signal") continue;
        std::string field;
        if (value.is_array()) {
            for (const json& item : value) {
                std::string part;
                if (item.is_array()) {
                    // Lists nest two deep at most: a further list in here reaches scalarText(),
                    // which throws.
                    for (const json& x : item)
                        part += (part.empty() ? "" : ":") + scalarText(x, where);
                } else {
                    part = scalarText(item, where);
                }
                field += (field.empty() ? "" : "/") + part;
            }
        } else {
            field = scalarText(value, where + " " + key);
        }
        text += separator + key + "=" + field;
        separator = ',';
    }
    return text;
}

std::string valueText(const json& v, const std::string& where) {
    if (v.is_object()) return signalText(v, where);
    return scalarText(v, where);
}

std::string stemOf(const std::string& module) {
    return std::filesystem::path(module).stem().string();
}

// JSON text (comments allowed) read as a patch named `name`. Throws
// Failure(EXIT_PATCH) when it is not JSON.
json parseJson(const std::string& text, const std::string& name) {
    try {
        return json::parse(text, nullptr, true, true);
    } catch (const json::exception& e) {
        // A syntax error, or a number beyond double range ("1e309"). Drop the
        // library's "[json.exception.parse_error.101] " tag.
        std::string what = e.what();
        if (const auto close = what.find("] ");
            what.rfind("[json", 0) == 0 && close != std::string::npos)
            what.erase(0, close + 2);
        throw Failure(EXIT_PATCH, name + ": not valid JSON: " + what);
    }
}

// The text of a patch or preset file (`kind` names it). Throws
// Failure(EXIT_INPUT) when the file cannot be read.
std::string readText(const std::string& file, const std::string& kind) {
    // With an error code given, exists() does not throw; a path that cannot be examined is
    // reported as missing.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw Failure(EXIT_INPUT, kind + " " + inQuotes(file) + " does not exist; check the path");
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    // The directory test is needed because some platforms let a directory be opened, and reading
    // through rdbuf() does not mark `in` as failed. An empty file passes here and fails in
    // parseJson() instead.
    if (!in || std::filesystem::is_directory(file, ec))
        throw Failure(EXIT_INPUT, kind + " " + inQuotes(file) + " cannot be read");
    return content.str();
}

// The settings of a "pins" object, each named in messages as `at` + key.
std::vector<PinSetting> readPins(const json& pins, const std::string& at) {
    std::vector<PinSetting> settings;
    for (const auto& [pin, value] : pins.items()) {
        const std::string where = at + pin;
        // `where` ends with the pin name, e.g. "patch.json: lpf.Cutoff"; settingText() in rig.cpp
        // looks for that ending so as not to name the pin twice.
        settings.push_back({pin, valueText(value, where), where});
    }
    return settings;
}

// Module `i` (from 0) of the patch's "modules", checked against the modules
// before it. Throws Failure(EXIT_PATCH).
ModuleSpec readModule(const json& m, size_t i, const std::vector<ModuleSpec>& earlier,
                      const std::string& file) {
    const std::string at = file + ": module " + std::to_string(i + 1);
    if (!m.is_object())
        throw Failure(EXIT_PATCH, at + " must be an object with \"module\" and \"pins\"");
    checkKeys(m, keysOf({"name", "module", "pins"}), at);
    const auto mod = m.find("module");
    if (mod == m.end() || !mod->is_string())
        throw Failure(EXIT_PATCH,
                      at + ": \"module\" must name its .sem file, e.g. \"zq-zuvi.sem\"");
    ModuleSpec spec;
    spec.module = mod->get<std::string>();
    if (const auto name = m.find("name"); name != m.end()) {
        if (!name->is_string()) throw Failure(EXIT_PATCH, at + ": \"name\" must be a text");
        spec.name = name->get<std::string>();
    } else {
        // The file stem must pass the same test as a written name: "zq-zuvi.sem" becomes
        // "zq-zuvi", while "8bit.sem" is refused until it gets a "name".
        spec.name = stemOf(spec.module);
    }
    if (!isModuleName(spec.name))
        throw Failure(EXIT_PATCH,
                      at + ": name " + inQuotes(spec.name) +
                          " must start with a letter and hold only letters, digits, - and _");
    // Settings and connections find a module by name, so two entries of one file without a "name"
    // collide here on their shared stem.
    for (const ModuleSpec& other : earlier)
        if (other.name == spec.name)
            throw Failure(EXIT_PATCH,
                          at + ": the name " + inQuotes(spec.name) +
                              " is taken by an earlier module; give each module its own \"name\"");
    if (const auto pins = m.find("pins"); pins != m.end()) {
        if (!pins->is_object())
            throw Failure(EXIT_PATCH, file + ": " + spec.name +
                                          ": \"pins\" must be an object of pin names and values");
        spec.pins = readPins(*pins, file + ": " + spec.name + ".");
    }
    return spec;
}

}  // namespace

bool isModuleName(const std::string& name) {
    // The cast is needed because isalpha() and isalnum() are undefined for negative char values. A
    // dot is not allowed, as the first dot in "lpf.Cutoff" ends the module name.
    if (name.empty() || std::isalpha(static_cast<unsigned char>(name[0])) == 0) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
}

PatchSpec readPatch(const std::string& file) {
    // A bare file name has an empty parent path; Rig::addModules() takes that as the current
    // directory.
    return parsePatch(readText(file, "patch file"), file,
                      std::filesystem::path(file).parent_path());
}

PatchSpec parsePatch(const std::string& text, const std::string& file,
                     const std::filesystem::path& base) {
    const json root = parseJson(text, file);
    if (!root.is_object())
        throw Failure(EXIT_PATCH, file + ": a patch is a JSON object with \"modules\"");
    checkKeys(
        root,
        keysOf({"description", "rate", "block", "duration", "tail", "input", "modules", "output"}),
        file);

    PatchSpec patch;
    patch.file = file;
    patch.base = base;
    // Looks up one optional key: nullptr when absent, a Failure when `check` refuses it. The
    // pointer leads into `root`, which must stay unchanged while it is used.
    auto typed = [&](const char* key, auto check, const char* expected) -> const json* {
        const auto it = root.find(key);
        if (it == root.end()) return nullptr;
        if (!check(*it))
            throw Failure(EXIT_PATCH, file + ": " + inQuotes(key) + " must be " + expected);
        return &*it;
    };
    // Only a positive number is asked for here; 44100.5 passes, and checkedRate() is what insists
    // on whole Hz up to 10000000.
    if (const json* v = typed(
            "rate", [](const json& j) { return j.is_number() && j.get<double>() > 0; },
            "a sample rate in Hz, e.g. 48000"))
        patch.rate = v->get<double>();
    if (const json* v = typed(
            "block",
            [](const json& j) {
                // The type test comes first so that get() runs on integers alone; 256.0 is
                // refused, as the parser stores it as a floating-point number. The upper bound
                // keeps get<int>() below from overflowing.
                return j.is_number_integer() && j.get<int64_t>() >= 1 &&
                       j.get<int64_t>() <= 1 << 20;
            },
            "a block size in samples, e.g. 256"))
        patch.block = v->get<int>();
    // Both lengths stay text: the number 2 becomes "2", the text "500ms" is kept as it is.
    for (auto [key, target] :
         {std::pair{"duration", &patch.duration}, std::pair{"tail", &patch.tail}})
        if (const json* v = typed(
                key, [](const json& j) { return j.is_number() || j.is_string(); },
                "a time, e.g. 2 or \"500ms\""))
            *target = v->is_string() ? v->get<std::string>() : v->dump();
    if (const json* v = typed(
            "input", [](const json& j) { return j.is_string(); }, "an audio file name"))
        patch.input = v->get<std::string>();
    typed(
        "description", [](const json& j) { return j.is_string(); }, "a text");  // for readers only

    const json* modules = typed(
        "modules", [](const json& j) { return j.is_array() && !j.empty(); },
        "a list of modules: [{\"name\": ..., \"module\": ..., \"pins\": {...}}]");
    if (modules == nullptr)
        throw Failure(EXIT_PATCH, file + ": no \"modules\"; list the modules to run");
    // readModule() sees the modules read so far, so of two equal names the later one is reported.
    for (size_t i = 0; i < modules->size(); ++i)
        patch.modules.push_back(readModule((*modules)[i], i, patch.modules, file));

    if (const auto out = root.find("output"); out != root.end()) {
        // An empty list is refused because an empty `outputs` means every audio output of the last
        // module, not none.
        const bool ok =
            out->is_string() ||
            (out->is_array() && !out->empty() &&
             std::all_of(out->begin(), out->end(), [](const json& j) { return j.is_string(); }));
        if (!ok)
            throw Failure(EXIT_PATCH, file +
                                          ": \"output\" must be \"module.Pin\" or a list of them, "
                                          "one per channel of the output file");
        if (out->is_string())
            patch.outputs.push_back(out->get<std::string>());
        else
            for (const json& o : *out) patch.outputs.push_back(o.get<std::string>());
    }
    return patch;
}

std::vector<PinSetting> readPreset(const std::string& file) {
    const json root = parseJson(readText(file, "preset file"), file);
    const std::string example = "e.g. {\"Cutoff\": 0.4, \"Mode\": \"LP12\"}";
    if (!root.is_object())
        throw Failure(EXIT_PATCH,
                      file + ": a preset is a JSON object of pin names and values, " + example);
    // Without this test a whole patch given as a preset would be read as pins called "modules" and
    // so on, and fail with a misleading message.
    for (const char* key : {"modules", "pins"})
        if (root.contains(key))
            throw Failure(EXIT_PATCH, file + ": " + inQuotes(key) +
                                          " belongs to a patch; a preset is one module's "
                                          "\"pins\" object alone, " +
                                          example);
    return readPins(root, file + ": ");
}

std::string presetText(const std::vector<std::pair<std::string, std::string>>& pins) {
    // ordered_json keeps the caller's order, where json would sort the pins by name.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [pin, value] : pins) {
        const auto number = parseNumber(value);
        // JSON has no infinity or NaN: dump() would write null, which scalarText() refuses on
        // reading back, so such values stay text. A finite "0.50" is stored as 0.5.
        if (number && std::isfinite(*number))
            root[pin] = *number;
        else
            root[pin] = value;
    }
    return root.dump(2) + "\n";
}

// The stem is not held to isModuleName(), because settings and outputs of a single module are not
// split at a dot. `file` stays empty, which leaves the file prefix out of the rig's messages.
PatchSpec singleModule(const std::string& module) {
    PatchSpec patch;
    patch.single = true;
    patch.base = ".";
    ModuleSpec spec;
    spec.module = module;
    spec.name = stemOf(module);
    patch.modules.push_back(std::move(spec));
    return patch;
}

// Settings are appended, not merged: Rig::applySettings() resolves the pins and lets the last one
// win. A throw leaves the settings before the bad one in the patch.
void addSettings(PatchSpec& patch, const std::vector<std::string>& settings) {
    for (const std::string& s : settings) {
        // The first = splits, so a value may hold more of them: "In=sine:freq=440" sets In to
        // "sine:freq=440".
        const auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(EXIT_USAGE, inQuotes(s) + " is not a setting; write " +
                                          (patch.single ? "PIN=VALUE, e.g. Mix=0.5"
                                                        : "MODULE.PIN=VALUE, e.g. lpf.Cutoff=0.4"));
        const std::string target = trim(s.substr(0, eq));
        const std::string value = trim(s.substr(eq + 1));
        if (patch.single) {
            patch.modules.front().pins.push_back({target, value, target});
            continue;
        }
        // The dot is sought in the target alone, so the one in the value of lpf.Cutoff=0.4 does
        // not count. Module names hold no dot, hence the first one ends the name and the rest is
        // the pin.
        const auto dot = target.find('.');
        if (dot == std::string::npos)
            throw Failure(
                EXIT_USAGE, inQuotes(s) + ": name the module too, MODULE.PIN=VALUE (modules: " +
                                [&] {
                                    std::vector<std::string> names;
                                    for (const auto& m : patch.modules) names.push_back(m.name);
                                    return inQuotesList(names);
                                }() +
                                ")");
        const std::string name = target.substr(0, dot);
        const auto found = std::find_if(patch.modules.begin(), patch.modules.end(),
                                        [&](const ModuleSpec& m) { return m.name == name; });
        if (found == patch.modules.end()) {
            std::vector<std::string> names;
            for (const auto& m : patch.modules) names.push_back(m.name);
            throw Failure(EXIT_PATCH, inQuotes(s) + ": the patch has no module " + inQuotes(name) +
                                          didYouMean(name, names) +
                                          " (modules: " + inQuotesList(names) + ")");
        }
        found->pins.push_back({target.substr(dot + 1), value, target});
    }
}

}  // namespace zq::tool
