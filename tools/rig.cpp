/*
 * Turns a patch, or a single module, into a wired graph ready to run. The constructor adds the
 * modules as nodes, reads each pin's text as a choice, number, connection, signal or level,
 * collects the output pins and has the graph work out its order. It relies on findPin() and
 * findChoice() to translate what the user typed into pin indexes and list values. Problems found
 * on the way are thrown as Failure, mostly with the place in the patch put in front.
 */
#include "rig.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "failure.h"
#include "module_files.h"
#include "text.h"

namespace zq::tool {
namespace {

using host::Graph;
using host::PinInfo;

// Names of one side in pin order, each once, for error messages and suggestions.
std::vector<std::string> pinNames(const std::vector<PinInfo>& pins, bool input) {
    std::vector<std::string> names;
    for (const PinInfo& p : pins)
        if (p.isInput() == input && std::find(names.begin(), names.end(), p.name) == names.end())
            names.push_back(p.name);
    return names;
}

// Gives a text like "Sine (0), Saw (1)", or an empty one for a pin without choices.
std::string choiceList(const PinInfo& pin) {
    std::string out;
    for (const auto& c : pin.choices)
        out += (out.empty() ? "" : ", ") + c.name + " (" + std::to_string(c.value) + ")";
    return out;
}

struct Loaded {
    std::string label;  // "lpf (ZQ-LPF over)"
    Graph::NodeId node;
};

}  // namespace

// Accepts "Name", "#3" or "Name#3". A name is looked up exactly, then ignoring case, then narrowed
// by side. The final side check catches the rest, such as a # reference to an output where an
// input is wanted. The returned index is also used as a position in `pins`.
int32_t findPin(const std::vector<PinInfo>& pins, const std::string& ref, const std::string& label,
                bool input) {
    const char* side = input ? "inputs" : "outputs";
    const auto hash = ref.find('#');
    const std::string name = trim(ref.substr(0, hash));
    std::vector<int32_t> matches;
    if (hash != std::string::npos) {
        const std::string number = trim(ref.substr(hash + 1));
        const auto index = parseNumber(number);
        // Fractions and negative numbers must be refused before the cast to size_t below. With 4
        // pins, #3 is the last one accepted.
        if (!index || *index < 0 || *index != std::floor(*index) ||
            *index >= static_cast<double>(pins.size()))
            throw Failure(EXIT_PIN, label + " has no pin #" + number + "; its pins are #0 .. #" +
                                        std::to_string(pins.size() - 1) + " (see zqhost info)");
        const PinInfo& p = pins[static_cast<size_t>(*index)];
        // A name before the # is only a cross-check: "In#1" fails if pin 1 is called something
        // else.
        if (!name.empty() && !equalsIgnoringCase(name, p.name))
            throw Failure(EXIT_PIN, "pin #" + number + " of " + label + " is " + inQuotes(p.name) +
                                        ", not " + inQuotes(name));
        matches.push_back(p.index);
    } else {
        for (const PinInfo& p : pins)
            if (p.name == name) matches.push_back(p.index);
        // Ignoring case is the fallback, so two pins that differ only in case can each be reached
        // by exact spelling.
        if (matches.empty())
            for (const PinInfo& p : pins)
                if (equalsIgnoringCase(p.name, name)) matches.push_back(p.index);
        // A name shared by an input and an output means the wanted side.
        if (matches.size() > 1) {
            std::vector<int32_t> sided;
            for (int32_t m : matches)
                if (pins[static_cast<size_t>(m)].isInput() == input) sided.push_back(m);
            if (!sided.empty()) matches = sided;
        }
    }
    if (matches.empty()) {
        const auto names = pinNames(pins, input);
        throw Failure(EXIT_PIN, label + " has no pin " + inQuotes(name) + didYouMean(name, names) +
                                    " (" + side + ": " + inQuotesList(names) + ")");
    }
    if (matches.size() > 1) {
        std::string forms;
        // Builds a text like "In#1 or In#3", forms that the # branch above accepts as they stand.
        for (int32_t m : matches) forms += (forms.empty() ? "" : " or ") + name + "#" + std::to_string(m);
        throw Failure(EXIT_PIN, label + " has " + std::to_string(matches.size()) + " pins named " +
                                    inQuotes(name) + "; write " + forms);
    }
    const PinInfo& p = pins[static_cast<size_t>(matches.front())];
    if (p.isInput() != input) {
        const auto names = pinNames(pins, input);
        throw Failure(EXIT_PIN, inQuotes(p.name) + " of " + label + " is an " +
                                    (input ? "output; only inputs take values" : "input, not an output") +
                                    " (" + side + ": " + inQuotesList(names) + ")");
    }
    return p.index;
}

// Tries an exact name, then a name ignoring case, then a numeric value. Names come first, so a
// choice called "2" can be picked even if another one has the value 2.
int16_t findChoice(const PinInfo& pin, const std::string& textIn) {
    const std::string text = trim(textIn);
    for (const auto& c : pin.choices)
        if (c.name == text) return static_cast<int16_t>(c.value);
    const host::ListChoice* folded = nullptr;
    int foldedCount = 0;
    for (const auto& c : pin.choices)
        if (equalsIgnoringCase(c.name, text)) {
            folded = &c;
            ++foldedCount;
        }
    // Several matches that differ only in case are ambiguous, so they fall through to the number
    // and the error instead of the first one winning.
    if (foldedCount == 1) return static_cast<int16_t>(folded->value);
    if (const auto number = parseNumber(text)) {
        // Compared as doubles, so 2.5 matches no choice rather than being cut to 2.
        for (const auto& c : pin.choices)
            if (static_cast<double>(c.value) == *number) return static_cast<int16_t>(c.value);
        throw Failure(EXIT_PIN, inQuotes(pin.name) + " has no choice " + text + " (choices: " +
                                    choiceList(pin) + ")");
    }
    std::vector<std::string> names;
    for (const auto& c : pin.choices) names.push_back(c.name);
    throw Failure(EXIT_PIN, inQuotes(pin.name) + " has no choice " + inQuotes(text) +
                                didYouMean(text, names) + " (choices: " + choiceList(pin) + ")");
}

// The order of steps matters: all modules become nodes before any pin is wired, so a connection
// may name a module listed later. The patch must hold at least one module, as the output step
// takes its first or last one. Module names must be unique, because byName keeps the first entry
// of a repeated name.
Rig::Rig(const PatchSpec& patch, const RigSettings& settings) {
    graph_ = std::make_unique<Graph>(host_, static_cast<float>(settings.rate), settings.block);
    const std::filesystem::path base = patch.base.empty() ? "." : patch.base;

    // Modules, each library loaded once however many instances it has.
    std::map<std::filesystem::path, std::shared_ptr<host::Library>> libraries;
    std::map<std::string, Loaded> byName;
    std::vector<std::string> names;
    for (const ModuleSpec& m : patch.modules) {
        auto library = loadModule(m.module, base, settings.moduleDir, patch.single);
        // The key is the normalised path, so two spellings of one path count as one file and the
        // later module shares the Library already in the map.
        const auto key = std::filesystem::weakly_canonical(library->path());
        if (auto it = libraries.find(key); it != libraries.end()) library = it->second;
        else libraries.emplace(key, library);
        const std::string label = patch.single ? library->name() : m.name + " (" + library->name() + ")";
        Graph::NodeId node = 0;
        try {
            node = graph_->add(m.name, library);
        } catch (const host::LoadError& e) {
            throw Failure(EXIT_MODULE, "module " + inQuotes(m.module) + " failed to load at the " +
                                           e.stage() + " stage: " + e.what());
        }
        byName.emplace(m.name, Loaded{label, node});
        names.push_back(m.name);
    }

    SignalContext context;
    context.rate = settings.rate;
    context.end = settings.end;
    context.input = settings.input;

    auto lookupModule = [&](const std::string& name, const std::string& where) -> const Loaded& {
        const auto it = byName.find(name);
        if (it == byName.end())
            throw Failure(EXIT_PATCH, where + ": the patch has no module " + inQuotes(name) +
                                          didYouMean(name, names) + " (modules: " + inQuotesList(names) + ")");
        return it->second;
    };

    // Set in the signal branch below for `in` and `input` texts; it then switches off the
    // automatic feeding of file channels.
    bool usesInput = false;
    for (const ModuleSpec& m : patch.modules) {
        const Loaded& self = byName.at(m.name);
        const auto& pins = graph_->instance(self.node).pins();
        // A later setting of a pin replaces an earlier one (command line over patch).
        std::map<int32_t, const PinSetting*> settingOf;
        for (const PinSetting& s : m.pins) {
            try {
                // Keyed by the resolved index, so "In" and "#0" for the same pin share one entry.
                // The pointers lead into the caller's patch, which outlives this call.
                settingOf[findPin(pins, s.pin, self.label, true)] = &s;
            } catch (const Failure& f) {
                throw within(s.where, f);
            }
        }
        for (const auto& [pin, s] : settingOf) {
            const PinInfo& info = pins[static_cast<size_t>(pin)];
            const std::string& v = s->value;
            try {
                if (info.isList()) {
                    auto choice = [&info](std::string_view t) {
                        return static_cast<double>(findChoice(info, std::string(t)));
                    };
                    // A choice first: "Shape=sine" means the choice "Sine".
                    int16_t value = 0;
                    try {
                        value = findChoice(info, v);
                    } catch (const Failure&) {
                        // Only a text in the form of a signal gets a second try; otherwise the
                        // lookup's error, which lists the choices, goes on to the outer catch.
                        if (!looksLikeSignal(v)) throw;
                        graph_->feed(self.node, pin, makeSignal(splitSignal(v), context, choice));
                        continue;
                    }
                    graph_->setList(self.node, pin, value);
                    continue;
                }
                // Numbers go first so that the dot in "0.5" is not read as the one between module
                // and pin.
                if (const auto number = parseNumber(v)) {
                    graph_->feed(self.node, pin, makeConstant(*number));
                    continue;
                }
                // The first dot splits "lpf.Out" into module and output pin. A text with a colon,
                // such as "sine:0.5", is left for the signal branch, and a single module has no
                // other to connect to.
                const auto dot = v.find('.');
                const std::string prefix = v.substr(0, dot);
                if (!patch.single && dot != std::string::npos && isModuleName(prefix) &&
                    v.find(':') == std::string::npos) {
                    const Loaded& from = lookupModule(prefix, "connection " + inQuotes(v));
                    const auto& fromPins = graph_->instance(from.node).pins();
                    const int32_t out = findPin(fromPins, v.substr(dot + 1), from.label, false);
                    graph_->connect(from.node, out, self.node, pin);
                    continue;
                }
                if (looksLikeSignal(v)) {
                    const SignalText text = splitSignal(v);
                    usesInput = usesInput || text.kind == "in" || text.kind == "input";
                    graph_->feed(self.node, pin, makeSignal(text, context, [](std::string_view t) {
                                     return parseLevel(t, "value");
                                 }));
                    continue;
                }
                graph_->feed(self.node, pin, makeConstant(parseLevel(v, "value")));
            } catch (const Failure& f) {
                // Errors with another exit code, or about a number, signal or list pin, keep their
                // text and gain the place. Only plain text that failed as a level gets the message
                // listing what the pin accepts.
                if (f.code() != EXIT_VALUE || parseNumber(v) || looksLikeSignal(v) || info.isList())
                    throw within(s->where, f);
                // Neither number, volts, signal nor connection.
                throw Failure(EXIT_VALUE, s->where + ": " + inQuotes(v) +
                                              " is not a number, a level in volts (5V), a signal"
                                              " (sine:440, see zqhost render --help)" +
                                              (patch.single ? "" : " or a connection (module.Pin)"));
            } catch (const host::GraphError& e) {
                throw Failure(EXIT_PATCH, s->where + ": " + e.what());
            }
        }

        // A single module given an input file and no channel choice: the
        // file's channels feed the module's "In..." pins in order.
        if (patch.single && settings.input && !usesInput) {
            // Takes only unset audio inputs called "In" or starting with "In ": "In L" counts,
            // "Input" does not. Setting one of two such pins by hand leaves one, which then fits a
            // mono file.
            std::vector<int32_t> ins;
            for (const PinInfo& p : pins)
                if (p.isInput() && p.isAudio() && !settingOf.contains(p.index) &&
                    (p.name == "In" || p.name.rfind("In ", 0) == 0))
                    ins.push_back(p.index);
            const int channels = settings.input->channels;
            // The counts must match exactly, since channels are neither dropped nor repeated here:
            // a stereo file with one free pin fails.
            if (ins.empty() || static_cast<size_t>(channels) != ins.size()) {
                std::vector<std::string> inNames;
                for (int32_t i : ins) inNames.push_back(pins[static_cast<size_t>(i)].name);
                throw Failure(EXIT_CHANNELS,
                              settings.input->path + " has " + std::to_string(channels) +
                                  " channel(s) but " + self.label + " takes " + std::to_string(ins.size()) +
                                  " input(s)" + (ins.empty() ? "" : " (" + inQuotesList(inNames) + ")") +
                                  "; pick channels yourself, e.g. " +
                                  (ins.empty() ? std::string("PIN=in:1") : pins[static_cast<size_t>(ins[0])].name + "=in:1"));
            }
            // Channel texts count from 1 while `ins` counts from 0, so free pins 0 and 3 get
            // channels "1" and "2".
            for (size_t c = 0; c < ins.size(); ++c)
                graph_->feed(self.node, ins[c],
                             makeSignal({"in", {std::to_string(c + 1)}, {}}, context, nullptr));
        }
    }

    // The output file's channels.
    if (patch.outputs.empty()) {
        // "Last" means last in the patch's list, not in the signal flow.
        const Loaded& last = byName.at(patch.modules.back().name);
        for (const PinInfo& p : graph_->instance(last.node).pins())
            if (!p.isInput() && p.isAudio())
                outputs_.push_back({last.node, p.index, patch.modules.back().name + "." + p.name});
    }
    for (const std::string& ref : patch.outputs) {
        const std::string where = (patch.file.empty() ? std::string("output") : patch.file + ": output");
        // For a single module the whole ref is the pin, dots included; in a patch the first dot
        // ends the module name.
        std::string moduleName = patch.modules.front().name;
        std::string pinRef = ref;
        if (!patch.single) {
            const auto dot = ref.find('.');
            if (dot == std::string::npos)
                throw Failure(EXIT_PATCH, where + " " + inQuotes(ref) + " must be module.Pin, e.g. " +
                                              inQuotes(patch.modules.back().name + ".Out"));
            moduleName = ref.substr(0, dot);
            pinRef = ref.substr(dot + 1);
        }
        const Loaded& from = lookupModule(moduleName, where + " " + inQuotes(ref));
        try {
            const int32_t pin = findPin(graph_->instance(from.node).pins(), pinRef, from.label, false);
            // Takes the name from the pin found, so a ref such as "lpf.#2" is still labelled with
            // the pin's name.
            outputs_.push_back({from.node, pin, moduleName + "." + graph_->instance(from.node).pins()[static_cast<size_t>(pin)].name});
        } catch (const Failure& f) {
            throw within(where + " " + inQuotes(ref), f);
        }
    }
    // Empty only when no outputs were named, as each named one is either added above or throws.
    if (outputs_.empty())
        throw Failure(EXIT_PATCH, "the last module has no audio output; name the outputs in \"output\"");

    // Comes last because it needs the complete wiring. A graph that cannot be ordered is reported
    // as a patch error, led by the file name if there is one.
    try {
        graph_->order();
    } catch (const host::GraphError& e) {
        throw Failure(EXIT_PATCH, (patch.file.empty() ? std::string() : patch.file + ": ") + e.what());
    }
}

}  // namespace zq::tool
