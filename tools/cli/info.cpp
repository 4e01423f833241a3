/*
 * Prints what a loaded module says about itself, joined with the catalog's line on each pin and
 * with cutoff frequencies measured by running the module. runInfo loads the library, has the
 * corners measured, then passes both to the JSON printer or to the text printers. The small
 * helpers turn pin fields into text, and an empty result from them means there is nothing to show.
 * The list of shown cutoffs ties measurement and output together: a frequency belongs to the
 * cutoff at the same position.
 */
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "measure.h"
#include "module_files.h"
#include "text.h"

namespace zq::tool {
namespace {

using host::PinInfo;

// Each known bit is cleared from the local copy once it is named, so what remains after the loop
// is exactly the bits without a name here.
std::vector<std::string> flagNames(int32_t flags) {
    static const std::pair<int32_t, const char*> known[] = {{PIN_FLAG_REPEAT_LAST, "repeat-last"},
                                                            {PIN_FLAG_HOSTHINT, "host-hint"},
                                                            {PIN_FLAG_SKIP, "skip"},
                                                            {PIN_FLAG_KEEP, "keep"}};
    std::vector<std::string> names;
    for (const auto& [bit, name] : known)
        if ((flags & bit) != 0) {
            names.emplace_back(name);
            flags &= ~bit;
        }
    // All unnamed bits share one hex entry, so none is dropped silently. The cast suits %x and
    // keeps the top bit from being read as a sign.
    if (flags != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(flags));
        names.emplace_back(hex);
    }
    return names;
}

const char* typeName(int32_t datatype) {
    switch (datatype) {
    case PIN_TYPE_LIST: return "list";
    case PIN_TYPE_BYTE: return "byte";
    case PIN_TYPE_AUDIO: return "audio";
    case PIN_TYPE_FLOAT: return "float";
    case PIN_TYPE_INT: return "int";
    default: return "?";
    }
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// "-5 V = -0.5" for an audio input, "on (1)" for a list pin.
std::string defaultShown(const PinInfo& p) {
    if (p.defaultText.empty()) return "";
    if (p.isList()) {
        // Choices are compared by integer value. A default that matches no choice falls through to
        // the module's raw text.
        const auto v = static_cast<int32_t>(p.defaultValue());
        for (const auto& c : p.choices)
            if (c.value == v) return c.name + " (" + std::to_string(v) + ")";
        return p.defaultText;
    }
    if (p.isAudio() && p.isInput()) return p.defaultText + " V = " + number(p.defaultValue());
    return p.defaultText;
}

// printTable splits this text again at its commas to wrap long lists, so the separator here and
// the split there must change together.
std::string choicesShown(const PinInfo& p) {
    if (!p.isList()) return p.listText.empty() ? "" : "hint " + p.listText;
    std::string out;
    for (const auto& c : p.choices)
        out += (out.empty() ? "" : ", ") + c.name + "=" + std::to_string(c.value);
    return out;
}

// What the catalog says the pin does, in one line; empty for a module that is
// not ours, or a library that took one of our file names with other pins.
std::string pinAbout(const host::Library& lib, const PinInfo& p) {
    const catalog::PluginMeta* plugin = catalog::pluginOf(lib.path().filename().string());
    // The equal sizes keep the index below inside the catalog's table; without this check a
    // foreign library with more pins could read past its end.
    if (plugin == nullptr || plugin->ports.size() != lib.pins().size()) return "";
    const catalog::PortMeta& port = plugin->ports[static_cast<size_t>(p.index)];
    return port.pin == p.index && p.name == port.name ? port.about : "";
}

// The Cutoff values whose corners info shows, and the rate it measures at.
const std::vector<double> shownCutoffs{0.1, 0.3, 0.5, 0.7, 0.9};
// Used for the measurement, the text heading and the JSON, so the reported rate is the one
// measured at.
constexpr double cutoffRate = 48000.0;

// The measured corners of one mode at shownCutoffs.
struct ModeCorners {
    std::string mode;  // the choice's name; empty for a module without "Mode"
    // law.hz[i] belongs to shownCutoffs[i]. The printers accept a shorter list and show the rest
    // as having no corner.
    CutoffLaw law;
};

const PinInfo* inputNamed(const host::Library& lib, const std::string& name) {
    for (const PinInfo& p : lib.pins())
        if (p.isInput() && p.name == name) return &p;
    return nullptr;
}

// For a module with a "Cutoff" input: the corner frequencies of the default
// mode, or of every mode, measured by running the module. Empty otherwise.
std::vector<ModeCorners> measureCorners(const host::Library& lib, bool allModes,
                                        const InfoOptions& o) {
    const PinInfo* cutoff = inputNamed(lib, "Cutoff");
    // The empty result makes printCorners print nothing and printJson leave out the cutoffHz key.
    if (cutoff == nullptr || !cutoff->isAudio()) return {};
    Subject subject;
    subject.module = lib.path().string();
    subject.rate = cutoffRate;
    subject.moduleDir = moduleDirectory(o.moduleDir);
    const PinInfo* mode = inputNamed(lib, "Mode");
    std::vector<ModeCorners> corners;
    // Without a list pin to step through there is one measurement, and its empty mode name tells
    // printCorners that no other modes can be offered.
    if (mode == nullptr || !mode->isList()) {
        corners.push_back({"", measureCutoffLaw(subject, shownCutoffs)});
        return corners;
    }
    const auto defaultValue = static_cast<int32_t>(mode->defaultValue());
    for (const auto& choice : mode->choices) {
        // The default is picked by value, not by position. For a filter with 36 modes this means 5
        // corners instead of 36 x 5 = 180.
        if (!allModes && choice.value != defaultValue) continue;
        // A fresh copy per mode, so that the shared subject stays without settings.
        Subject one = subject;
        one.settings = {"Mode=" + std::to_string(choice.value)};
        corners.push_back({choice.name, measureCutoffLaw(one, shownCutoffs)});
    }
    return corners;
}

std::string hertzShown(double hz) {
    if (!std::isfinite(hz)) return "-";
    char text[32];
    // Whole hertz from 1000 up, three significant digits below: 1234.6 becomes 1235 and 87.654
    // becomes 87.7.
    std::snprintf(text, sizeof text, hz >= 1000.0 ? "%.0f" : "%.3g", hz);
    return text;
}

// Rows of text in columns two spaces apart, each line indented by two.
void printColumns(const std::vector<std::vector<std::string>>& rows) {
    // The first row fixes the number of columns, so there must be at least one row and no later
    // row may have more cells.
    std::vector<size_t> width(rows.front().size(), 0);
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line = " ";
        for (size_t c = 0; c < r.size(); ++c) {
            line += "  " + r[c];
            if (c + 1 < r.size()) line += std::string(width[c] - r[c].size(), ' ');
        }
        // The line was begun with three blanks; trimming and putting two back gives the indent.
        std::cout << trim(line).insert(0, "  ") << "\n";
    }
}

void printCorners(const std::vector<ModeCorners>& corners, bool allModes) {
    // Besides suppressing the heading, this guards the corners.front() call at the end.
    if (corners.empty()) return;
    std::cout << "\nCutoff in Hz, measured at " << number(cutoffRate)
              << " Hz with the other pins at their defaults:\n"
                 "the -3 dB point of a low- or high-pass, the peak of a band-pass, the dip of a\n"
                 "notch (- where none lies in the band).\n";
    std::vector<std::vector<std::string>> rows{{"Mode", "shape"}};
    for (double c : shownCutoffs) rows.front().push_back("Cutoff " + number(c));
    for (const auto& m : corners) {
        std::vector<std::string> row{m.mode.empty() ? "-" : m.mode, kindName(m.law.kind)};
        // Running over shownCutoffs rather than the measured list gives each row as many cells as
        // the header, which printColumns relies on.
        for (size_t i = 0; i < shownCutoffs.size(); ++i)
            row.push_back(i < m.law.hz.size() ? hertzShown(m.law.hz[i]) : "-");
        rows.push_back(row);
    }
    printColumns(rows);
    if (!allModes && !corners.front().mode.empty())
        std::cout << "(the default mode; --all-modes for every mode)\n";
}

void printJson(const host::Library& lib, const std::vector<ModeCorners>& corners) {
    nlohmann::ordered_json pins = nlohmann::ordered_json::array();
    for (const PinInfo& p : lib.pins()) {
        nlohmann::ordered_json choices = nlohmann::ordered_json::array();
        for (const auto& c : p.choices) choices.push_back({{"name", c.name}, {"value", c.value}});
        nlohmann::ordered_json pin{{"index", p.index},
                                   {"description", p.description},
                                   {"name", p.name},
                                   {"direction", p.isInput() ? "in" : "out"},
                                   {"type", typeName(p.datatype)},
                                   {"default", p.defaultText}};
        // defaultValue is present for audio and list inputs only, and choices for list pins only;
        // a reader of the JSON has to test for these keys. The about key is there for every pin,
        // as null when the catalog has no text.
        if (p.isInput() && (p.isAudio() || p.isList())) pin["defaultValue"] = p.defaultValue();
        pin["listText"] = p.listText;
        if (p.isList()) pin["choices"] = choices;
        pin["flags"] = flagNames(p.flags);
        pin["flagsValue"] = p.flags;
        const std::string about = pinAbout(lib, p);
        pin["about"] = about.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(about);
        pins.push_back(pin);
    }
    nlohmann::ordered_json out{
        {"file", lib.path().string()}, {"name", lib.name()},   {"id", lib.id()},
        {"about", lib.about()},        {"flags", lib.flags()}, {"pins", pins}};
    if (!corners.empty()) {
        nlohmann::ordered_json modes = nlohmann::ordered_json::array();
        for (const auto& m : corners) {
            nlohmann::ordered_json hz = nlohmann::ordered_json::array();
            for (size_t i = 0; i < shownCutoffs.size(); ++i) {
                // JSON has no NaN or infinity, so a missing corner becomes null. It keeps its
                // place, so hz and cutoff still line up by index.
                const double v = i < m.law.hz.size() ? m.law.hz[i] : NAN;
                hz.push_back(std::isfinite(v) ? nlohmann::ordered_json(v)
                                              : nlohmann::ordered_json());
            }
            modes.push_back({{"mode", m.mode}, {"shape", kindName(m.law.kind)}, {"hz", hz}});
        }
        out["cutoffHz"] = {{"rate", cutoffRate}, {"cutoff", shownCutoffs}, {"modes", modes}};
    }
    std::cout << out.dump(2) << "\n";
}

// Continuation lines of a multi-line text line up under its first line.
std::string indented(const std::string& text) {
    // The nine blanks equal the width of the "  about  " label that printTable writes before the
    // first line.
    std::string out;
    for (const std::string& line : split(text, '\n'))
        out += (out.empty() ? "" : "\n         ") + line;
    return out;
}

void printTable(const host::Library& lib) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(lib.flags()));
    std::cout << lib.name() << "\n"
              << "  id     " << lib.id() << "\n"
              << "  about  " << indented(lib.about()) << "\n"
              << "  file   " << lib.path().string() << "\n"
              << "  flags  " << flags << "\n\n";

    // Long choice lists go below the table, wrapped.
    constexpr size_t inlineChoices = 40;
    std::vector<std::vector<std::string>> rows{
        {"#", "pin", "dir", "type", "default", "choices", "flags"}};
    std::vector<std::pair<std::string, std::string>> below;
    for (const PinInfo& p : lib.pins()) {
        std::string f;
        for (const auto& n : flagNames(p.flags)) f += (f.empty() ? "" : ",") + n;
        std::string choices = choicesShown(p);
        // The limit counts characters of the joined text: "off=0, on=1" has 11 and stays in the
        // table. A long hint of a pin that is no list moves below in the same way.
        if (choices.size() > inlineChoices) {
            below.emplace_back(p.name, choices);
            choices = "(below)";
        }
        rows.push_back({std::to_string(p.index), p.name, p.isInput() ? "in" : "out",
                        typeName(p.datatype), defaultShown(p), choices, f});
    }
    printColumns(rows);
    for (const auto& [name, choices] : below) {
        std::cout << "\n  " << name << " choices:\n";
        std::string line = "   ";
        for (const std::string& c : split(choices, ',')) {
            const std::string item = trim(c);
            // The 2 stands for the blank before the item and the comma after it. A line of 70
            // takes an item of 6, reaching 78; an item of 7 starts a new line.
            if (line.size() + item.size() + 2 > 78) {
                std::cout << line << "\n";
                line = "   ";
            }
            line += " " + item + ",";
        }
        // Each item was added with a comma, so the last one is taken off here; wrapped lines keep
        // theirs.
        line.pop_back();
        std::cout << line << "\n";
    }
    std::vector<std::vector<std::string>> about;
    for (const PinInfo& p : lib.pins())
        if (const std::string text = pinAbout(lib, p); !text.empty())
            about.push_back({std::to_string(p.index), p.name, text});
    // Without any catalog text there is no row, and printColumns needs a first one.
    if (!about.empty()) {
        std::cout << "\nWhat each pin does:\n";
        printColumns(about);
    }
    std::cout << "\nAudio values are samples (1.0 = full scale); defaults are given in volts "
                 "(10 V = 1.0).\n";
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const auto lib =
        loadModule(findModule(options.module, ".", moduleDirectory(options.moduleDir), true));
    // Measuring comes before any printing, so a failure thrown here leaves no partial report on
    // stdout.
    const auto corners = measureCorners(*lib, options.allModes, options);
    if (options.json)
        printJson(*lib, corners);
    else {
        printTable(*lib);
        printCorners(corners, options.allModes);
    }
    return 0;
}

}  // namespace zq::tool
