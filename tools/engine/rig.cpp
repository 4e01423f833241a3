/*
 * Turns a PatchSpec into a graph ready to render. The Rig constructor fills the signal context,
 * loads the modules, applies settings and connections, picks the output channels and last asks the
 * graph for its order, so that errors come out as Failures before rendering. Outputs are chosen
 * after the settings because feedInputFile() may add one instance per channel. Pin references go
 * through resolvePin() to findPin(), values through apply(); usesInput_ records whether a setting
 * already reads the input file, and warnings_ and notes_ collect what does not stop the render.
 */
#include "rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "channel_copies.h"
#include "failure.h"
#include "module_files.h"
#include "text.h"

namespace zq::tool {
namespace {

using host::Graph;
using host::PinInfo;

std::vector<std::string> pinNames(const std::vector<PinInfo>& pins, bool input) {
    std::vector<std::string> names;
    for (const PinInfo& p : pins)
        if (p.isInput() == input && std::find(names.begin(), names.end(), p.name) == names.end())
            names.push_back(p.name);
    return names;
}

std::string choiceList(const PinInfo& pin) {
    std::string out;
    for (const auto& c : pin.choices)
        out += (out.empty() ? "" : ", ") + c.name + " (" + std::to_string(c.value) + ")";
    return out;
}

// "1.1", "0.01": a range end as the catalog writes it.
std::string shortNumber(double v) {
    // %g keeps six significant digits: 44100 stays 44100, 1234567 becomes 1.23457e+06.
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// "Cutoff=5" as the user wrote it, after where it was written
// ("patch.json: lpf.Cutoff=5").
std::string settingText(const PinSetting& setting) {
    const std::string& w = setting.where;
    // A single module's command-line setting has the pin itself as `where`, so "Cutoff" gives
    // "Cutoff=5". A `where` that does not end in the pin gets it added after a colon.
    const bool endsWithPin =
        w.size() >= setting.pin.size() &&
        w.compare(w.size() - setting.pin.size(), std::string::npos, setting.pin) == 0;
    return (endsWithPin ? w : w + ": " + setting.pin) + "=" + trim(setting.value);
}

// "3.2 h", "45 min", "12.5 s" or, for lengths no one means, "2.78e+65 h"
std::string lengthText(double seconds) {
    char text[64];
    // 3.6e9 s is a million hours. From there %.3g keeps the text short, where %.1f would write out
    // the digits of a huge number and be cut off at the buffer's end. Below that, 5400 s reads
    // "1.5 h" and 90 s "1.5 min".
    if (seconds >= 3600.0 * 1e6)
        std::snprintf(text, sizeof text, "%.3g h", seconds / 3600.0);
    else if (seconds >= 3600.0)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
    else if (seconds >= 60.0)
        std::snprintf(text, sizeof text, "%.1f min", seconds / 60.0);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

double checkedRate(double rate) {
    // Written as a negated "in range" so that NaN, which fails the >= test, is refused too.
    // Infinity fails the upper bound, 44100.5 the comparison with its floor.
    if (!(rate >= 1.0 && rate <= 1e7 && rate == std::floor(rate))) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", rate);
        throw Failure(EXIT_VALUE, "sample rate " + std::string(text) +
                                      " Hz is not a whole number of Hz "
                                      "between 1 and 10000000; e.g. -r 48000");
    }
    return rate;
}

int checkedBlock(int block) {
    // The same range as "block" in parsePatch(); the two must change together.
    if (block < 1 || block > (1 << 20))
        throw Failure(EXIT_USAGE, "block size " + std::to_string(block) +
                                      " is outside 1 .. 1048576; e.g. -B 256");
    return block;
}

void checkLength(double seconds) {
    if (seconds > 24.0 * 3600.0)
        throw Failure(EXIT_USAGE, "a render of " + lengthText(seconds) +
                                      " is too long: the limit is 24 h; check the unit of -d and "
                                      "--tail (2 is seconds, 2smp samples), or render in parts");
}

// Matches by file name alone, whatever the directory. nullptr means a module outside the catalog:
// resolvePin() then knows no port symbols for it and checkRange() does nothing.
const catalog::PluginMeta* catalogEntryOf(const std::filesystem::path& file) {
    for (const catalog::PluginMeta& m : catalog::plugins())
        if (file.filename() == m.file) return &m;
    return nullptr;
}

int32_t resolvePin(const std::vector<PinInfo>& pins, const catalog::PluginMeta* meta,
                   const std::string& ref, const std::string& label, bool input) {
    const auto hash = ref.find('#');
    const std::string name = trim(ref.substr(0, hash));
    const auto named = [&pins](const std::string& n) {
        return std::any_of(pins.begin(), pins.end(),
                           [&n](const PinInfo& p) { return equalsIgnoringCase(p.name, n); });
    };
    // The module's own pin names go first, so a port symbol cannot hide a pin. An empty name is
    // the "#1" form, which needs no translation.
    if (name.empty() || named(name)) return findPin(pins, ref, label, input);
    // A symbol is tried only without a #, since a number already picks the pin. Going on through
    // findPin() as "#n" keeps its check that the pin is on the wanted side.
    if (meta != nullptr && hash == std::string::npos)
        for (const catalog::PortMeta& port : meta->ports)
            if (equalsIgnoringCase(name, port.symbol))
                return findPin(pins, "#" + std::to_string(port.pin), label, input);
    // Lets "In_1" stand for "In 1". A #number stays attached: "In_1#2" becomes "In 1#2".
    std::string spaced = name;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    if (spaced != name && named(spaced))
        return findPin(pins, spaced + (hash == std::string::npos ? "" : ref.substr(hash)), label,
                       input);
    return findPin(pins, ref, label, input);
}

int32_t findPin(const std::vector<PinInfo>& pins, const std::string& ref, const std::string& label,
                bool input) {
    const char* side = input ? "inputs" : "outputs";
    const auto hash = ref.find('#');
    const std::string name = trim(ref.substr(0, hash));
    std::vector<int32_t> matches;
    if (hash != std::string::npos) {
        const std::string number = trim(ref.substr(hash + 1));
        const auto index = parseNumber(number);
        // NaN differs from its own floor and infinity fails the size test, so the cast to an index
        // below gets a whole number inside the list.
        if (!index || *index < 0 || *index != std::floor(*index) ||
            *index >= static_cast<double>(pins.size()))
            throw Failure(EXIT_PIN, label + " has no pin #" + number + "; its pins are #0 .. #" +
                                        std::to_string(pins.size() - 1) + " (see zqhost info)");
        // The number is used as a position in `pins`, and further down p.index is used the same
        // way, so pins[i].index must equal i.
        const PinInfo& p = pins[static_cast<size_t>(*index)];
        if (!name.empty() && !equalsIgnoringCase(name, p.name))
            throw Failure(EXIT_PIN, "pin #" + number + " of " + label + " is " + inQuotes(p.name) +
                                        ", not " + inQuotes(name));
        matches.push_back(p.index);
    } else {
        // An exact match beats one that ignores case, so names that differ in case alone can both
        // be reached.
        for (const PinInfo& p : pins)
            if (p.name == name) matches.push_back(p.index);
        if (matches.empty())
            for (const PinInfo& p : pins)
                if (equalsIgnoringCase(p.name, name)) matches.push_back(p.index);
        // A name shared by an input and an output means the wanted side.
        if (matches.size() > 1) {
            // If "Gate" is input 2 and output 5, asking for an output leaves just 5. When no match
            // is on the wanted side the list stays as it is, and the ambiguity message below shows
            // the numbers.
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
        for (int32_t m : matches)
            forms += (forms.empty() ? "" : " or ") + name + "#" + std::to_string(m);
        throw Failure(EXIT_PIN, label + " has " + std::to_string(matches.size()) + " pins named " +
                                    inQuotes(name) + "; write " + forms);
    }
    const PinInfo& p = pins[static_cast<size_t>(matches.front())];
    if (p.isInput() != input) {
        const auto names = pinNames(pins, input);
        throw Failure(EXIT_PIN,
                      inQuotes(p.name) + " of " + label + " is an " +
                          (input ? "output; only inputs take values" : "input, not an output") +
                          " (" + side + ": " + inQuotesList(names) + ")");
    }
    return p.index;
}

// Three tries in order: the exact name, a name ignoring case if one choice alone fits, then the
// value. Names come first, so with a choice named "2" whose value is 5, the text "2" gives 5.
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
    // Two names that differ in case alone make the text ambiguous; rather than take the first, the
    // search goes on to the number and then the error.
    if (foldedCount == 1) return static_cast<int16_t>(folded->value);
    if (const auto number = parseNumber(text)) {
        // Compared as doubles: "2.0" selects value 2, while "2.5" selects nothing and is not
        // rounded.
        for (const auto& c : pin.choices)
            if (static_cast<double>(c.value) == *number) return static_cast<int16_t>(c.value);
        throw Failure(EXIT_PIN, inQuotes(pin.name) + " has no choice " + text +
                                    " (choices: " + choiceList(pin) + ")");
    }
    std::vector<std::string> names;
    for (const auto& c : pin.choices) names.push_back(c.name);
    throw Failure(EXIT_PIN, inQuotes(pin.name) + " has no choice " + inQuotes(text) +
                                didYouMean(text, names) + " (choices: " + choiceList(pin) + ")");
}

Rig::Rig(const PatchSpec& patch, const RigSettings& settings) : patch_(patch), settings_(settings) {
    // apply() hands context_ to makeSignal(), so it must be complete before the first setting is
    // applied.
    context_.rate = settings.rate;
    context_.end = settings.end;
    context_.input = settings.input;
    host_.setFlushDenormals(settings.flushDenormals);
    graph_ = std::make_unique<Graph>(host_, static_cast<float>(settings.rate), settings.block);
    addModules();
    // A separate pass after addModules(): a setting may connect to an output of a module further
    // down the patch.
    for (const ModuleSpec& m : patch.modules) applySettings(m);
    // A single module is left out because feedInputFile() feeds the file to it without setting
    // usesInput_.
    if (settings.input && !usesInput_ && !patch.single)
        warnings_.push_back(settings.input->path +
                            " is never read: no pin of the patch takes in:N; connect it, e.g. " +
                            patch.modules.front().name + ".In=in:1");
    chooseOutputs();
    try {
        // Called for its exception: the order itself is not kept here, but a graph that has none
        // is reported now, with the patch file's name.
        graph_->order();
    } catch (const host::GraphError& e) {
        throw Failure(EXIT_PATCH,
                      (patch.file.empty() ? std::string() : patch.file + ": ") + e.what());
    }
}

// Every module of the patch, each library loaded once however many
// instances it has.
void Rig::addModules() {
    const std::filesystem::path base = patch_.base.empty() ? "." : patch_.base;
    std::map<std::filesystem::path, std::shared_ptr<host::Library>> libraries;
    for (const ModuleSpec& m : patch_.modules) {
        // The canonical path is the key, so "a.sem" and "./a.sem" share one loaded library.
        const auto file = std::filesystem::weakly_canonical(
            findModule(m.module, base, settings_.moduleDir, patch_.single));
        auto& library = libraries[file];
        if (!library) library = loadModule(file);
        Member self;
        self.label = patch_.single ? library->name() : m.name + " (" + library->name() + ")";
        self.meta = catalogEntryOf(file);
        self.library = library;
        self.node = addInstance(m.name, m.module, library);
        // The name is a unique key: readModule() refuses duplicates, and a single module has no
        // rival. names_ keeps the patch order for messages.
        members_.emplace(m.name, self);
        names_.push_back(m.name);
    }
}

Graph::NodeId Rig::addInstance(const std::string& name, const std::string& module,
                               const std::shared_ptr<host::Library>& library) {
    try {
        return graph_->add(name, library);
    } catch (const host::LoadError& e) {
        throw Failure(EXIT_MODULE, "module " + inQuotes(module) + " failed to load at the " +
                                       e.stage() + " stage: " + e.what());
    }
}

// Looks through members_ alone, so the extra instances in channelCopies_ give nullptr.
const catalog::PluginMeta* Rig::catalogEntry(Graph::NodeId node) const {
    for (const auto& [name, m] : members_)
        if (m.node == node) return m.meta;
    return nullptr;
}

int32_t Rig::pinOf(const Member& self, const std::string& ref, bool input) const {
    return resolvePin(graph_->instance(self.node).pins(), self.meta, ref, self.label, input);
}

const Rig::Member& Rig::member(const std::string& name, const std::string& where) const {
    const auto it = members_.find(name);
    if (it == members_.end())
        throw Failure(EXIT_PATCH, where + ": the patch has no module " + inQuotes(name) +
                                      didYouMean(name, names_) +
                                      " (modules: " + inQuotesList(names_) + ")");
    return it->second;
}

void Rig::applySettings(const ModuleSpec& module) {
    const Member& self = members_.at(module.name);
    // A later setting of a pin replaces an earlier one (command line over patch
    // or preset).
    std::map<int32_t, const PinSetting*> settingOf;
    // Keyed by the resolved pin, so "Cutoff", "cutoff" and "#1" count as the same setting when
    // they name one pin. The value of a replaced setting is not parsed, but its pin must still
    // exist.
    for (const PinSetting& s : module.pins) {
        try {
            settingOf[pinOf(self, s.pin, true)] = &s;
        } catch (const Failure& f) {
            throw within(s.where, f);
        }
    }
    for (const auto& [pin, setting] : settingOf) apply(self, pin, *setting);
    // Must follow the loop above, where apply() sets usesInput_: a setting such as In=in:2 is the
    // user's own choice of channel and keeps the file from being fed automatically.
    if (patch_.single && settings_.input && !usesInput_) feedInputFile(self, settingOf);
}

// Tries the meanings of a value in a fixed order: on a list pin a choice, then a signal; elsewhere
// a number, a connection, a signal, a level. The result goes to self.node, so feedInputFile() can
// repeat a setting on a channel copy by passing a Member with another node.
void Rig::apply(const Member& self, int32_t pin, const PinSetting& setting) {
    const PinInfo& info = graph_->instance(self.node).pins()[static_cast<size_t>(pin)];
    const std::string& v = setting.value;
    try {
        if (info.isList()) {
            // A choice first: "Shape=sine" means the choice "Sine".
            int16_t value = 0;
            try {
                value = findChoice(info, v);
            } catch (const Failure&) {
                // The failed choice gives the better message unless the text looks like a signal.
                // In that case the values inside the signal are read as choices of this pin.
                if (!looksLikeSignal(v)) throw;
                graph_->feed(self.node, pin,
                             makeSignal(splitSignal(v), context_, [&info](std::string_view t) {
                                 return static_cast<double>(findChoice(info, std::string(t)));
                             }));
                return;
            }
            graph_->setList(self.node, pin, value);
            return;
        }
        if (const auto number = parseNumber(v)) {
            graph_->feed(self.node, pin, makeConstant(inSampleRange(*number, v, "")));
            checkRange(self, pin, *number, setting);
            return;
        }
        // "osc.Out" splits at the first dot into module and pin. "0.5V" is no connection, since a
        // module name starts with a letter, and a colon anywhere rules one out too. A single
        // module has nothing to connect to.
        const auto dot = v.find('.');
        const std::string prefix = v.substr(0, dot);
        if (!patch_.single && dot != std::string::npos && isModuleName(prefix) &&
            v.find(':') == std::string::npos) {
            const Member& from = member(prefix, "connection " + inQuotes(v));
            graph_->connect(from.node, pinOf(from, v.substr(dot + 1), false), self.node, pin);
            return;
        }
        if (looksLikeSignal(v)) {
            const SignalText text = splitSignal(v);
            usesInput_ = usesInput_ || text.kind == "in" || text.kind == "input";
            graph_->feed(self.node, pin, makeSignal(text, context_, [](std::string_view t) {
                             return parseLevel(t, "value");
                         }));
            checkFrequency(text, setting);
            return;
        }
        const double level = parseLevel(v, "value");
        graph_->feed(self.node, pin, makeConstant(level));
        checkRange(self, pin, level, setting);
    } catch (const Failure& f) {
        // Failures that already say what is wrong keep their text and gain the place. A value that
        // fits no form at all, such as "abc", gets the general message.
        if (f.code() != EXIT_VALUE || isLevel(v) || looksLikeSignal(v) || info.isList())
            throw within(setting.where, f);
        // Neither number, volts, signal nor connection.
        throw Failure(EXIT_VALUE, setting.where + ": " + inQuotes(v) +
                                      " is not a number, a level in volts (5V), a signal"
                                      " (sine:440, see zqhost render --help)" +
                                      (patch_.single ? "" : " or a connection (module.Pin)"));
    } catch (const host::GraphError& e) {
        throw Failure(EXIT_PATCH, setting.where + ": " + e.what());
    }
}

// A constant on a control pin more than the width of its useful range
// beyond it: most likely volts written without their V, or a sign slip.
void Rig::checkRange(const Member& self, int32_t pin, double value, const PinSetting& setting) {
    if (self.meta == nullptr) return;
    for (const catalog::PortMeta& port : self.meta->ports) {
        if (port.pin != pin || port.role != catalog::Role::Control) continue;
        // With a range of 0 .. 1 the span is 1, so -1 .. 2 passes without a word and 5 is warned
        // about. The value is used either way.
        const double low = port.minimum, high = port.maximum, span = high - low;
        if (value >= low - span && value <= high + span) return;
        std::string hint;
        // A tenth of the value in range suggests volts, as 1.0 is 10 V: 5 against 0 .. 1 gives
        // 0.5, so "5V" is offered. A Cutoff of 440 gives 44, out of that range, and gets the
        // "440Hz" hint.
        if (value / 10.0 >= low && value / 10.0 <= high)
            hint = "; a plain number is a sample value (" + shortNumber(value) + " is " +
                   shortNumber(value * 10.0) + " V): for " + shortNumber(value) + " V write " +
                   port.name + "=" + shortNumber(value) + "V";
        else if (std::string_view(port.name) == "Cutoff" && value > 0.0)
            hint = "; for a frequency write " + std::string(port.name) + "=" + shortNumber(value) +
                   "Hz";
        warnings_.push_back(settingText(setting) + " is far outside the useful range of " +
                            inQuotes(port.name) + ", " + shortNumber(low) + " .. " +
                            shortNumber(high) + hint);
        return;
    }
}

// Test audio at or above the Nyquist frequency comes out folded back to
// another frequency.
void Rig::checkFrequency(const SignalText& text, const PinSetting& setting) {
    const auto hz = signalHertz(text);
    const double nyquist = settings_.rate / 2.0;
    if (!hz || *hz < nyquist) return;
    // The folded frequency is the distance to the nearest multiple of the rate: 30000 Hz at 48000
    // rounds 0.625 to 1 and gives 18000; 50000 Hz gives 2000.
    warnings_.push_back(
        settingText(setting) + " is at or above " + shortNumber(nyquist) +
        " Hz, the Nyquist frequency at " + shortNumber(settings_.rate) +
        " Hz: it sounds folded back to " +
        shortNumber(std::fabs(*hz - settings_.rate * std::round(*hz / settings_.rate))) +
        " Hz; lower it or raise the rate (-r)");
}

// The name must be "In" or begin with "In ", so "In 2" counts and "Input" does not. Pins the user
// has set are left out, and pin order decides which channel goes where.
std::vector<int32_t> channelInputs(const std::vector<PinInfo>& pins,
                                   const std::vector<int32_t>& setPins) {
    std::vector<int32_t> ins;
    for (const PinInfo& p : pins)
        if (p.isInput() && p.isAudio() &&
            std::find(setPins.begin(), setPins.end(), p.index) == setPins.end() &&
            (p.name == "In" || p.name.rfind("In ", 0) == 0))
            ins.push_back(p.index);
    return ins;
}

int instancesForChannels(int channels, const std::vector<PinInfo>& pins,
                         const std::vector<int32_t>& inputs, const std::string& source,
                         const std::string& label, bool perChannel) {
    // Two channels fit two pins with one instance, and one pin with two instances when perChannel
    // allows it. One channel on two pins is refused, not spread over both. The empty test keeps a
    // module without inputs from matching zero channels.
    if (!inputs.empty() && static_cast<size_t>(channels) == inputs.size()) return 1;
    if (perChannel && inputs.size() == 1 && channels > 1) return channels;
    std::vector<std::string> names;
    for (int32_t i : inputs) names.push_back(pins[static_cast<size_t>(i)].name);
    throw Failure(EXIT_CHANNELS,
                  source + " has " + std::to_string(channels) + " channel(s) but " + label +
                      " takes " + std::to_string(inputs.size()) + " input(s)" +
                      (names.empty() ? "" : " (" + inQuotesList(names) + ")") +
                      "; pick channels yourself, e.g. " +
                      (names.empty() ? std::string("PIN") : names.front()) + "=in:1");
}

// A single module given an input file and no channel choice: the file's
// channels feed the module's unset "In..." pins in order. A module of one
// such pin runs once per channel, each instance with the same settings and
// fed its own channel, so that each output channel is what a render of that
// channel alone gives.
void Rig::feedInputFile(const Member& self, const std::map<int32_t, const PinSetting*>& settingOf) {
    // `pins`, and `in` taken from it, can refer into the instance that adopt() replaces, so they
    // must be used before that call. setPins and ins hold bare indices and stay good.
    const auto& pins = graph_->instance(self.node).pins();
    std::vector<int32_t> setPins;
    for (const auto& [pin, setting] : settingOf) setPins.push_back(pin);
    const std::vector<int32_t> ins = channelInputs(pins, setPins);
    const int channels = settings_.input->channels;
    const std::string& source = settings_.input->path;
    const int instances = instancesForChannels(channels, pins, ins, source, self.label, true);
    const auto channel = [this](int c) {
        return makeSignal({"in", {std::to_string(c + 1)}, {}}, context_, nullptr);
    };
    if (instances == 1) {
        for (size_t c = 0; c < ins.size(); ++c)
            graph_->feed(self.node, ins[c], channel(static_cast<int>(c)));
        return;
    }
    const std::string& in = pins[static_cast<size_t>(ins.front())].name;
    notes_.push_back(source + " has " + std::to_string(channels) + " channels and " + self.label +
                     " takes one (" + inQuotes(in) +
                     "): one instance per channel, each with the same settings; for one "
                     "channel only, write " +
                     (in.find(' ') == std::string::npos ? in + "=in:1" : "'" + in + "=in:1'"));
    const ChannelCopies copies(self.library, settings_.lanes);
    std::vector<Graph::NodeId> nodes = {self.node};
    try {
        copies.adopt(*graph_, self.node);
        graph_->feed(self.node, ins.front(), channel(0));
        // The copies would repeat the first instance's warnings.
        const size_t warned = warnings_.size();
        const std::string& name = graph_->name(self.node);
        for (int c = 1; c < instances; ++c) {
            // The Member is the same but for its node, so apply() repeats each setting on the new
            // instance.
            Member copy = self;
            copy.node = copies.add(*graph_, name + " ch" + std::to_string(c + 1));
            for (const auto& [pin, setting] : settingOf) apply(copy, pin, *setting);
            graph_->feed(copy.node, ins.front(), channel(c));
            // Kept in channel order, which chooseOutputs() relies on to number the outputs.
            channelCopies_.push_back(copy.node);
            nodes.push_back(copy.node);
        }
        warnings_.resize(warned);
        // Needs all the instances, the first one included, so it comes after the loop.
        copies.runTogether(*graph_, nodes);
    } catch (const host::LoadError& e) {
        throw Failure(EXIT_MODULE, "module " + inQuotes(self.label) + " failed to load at the " +
                                       e.stage() + " stage: " + e.what());
    }
}

// The output file's channels: as listed, or every audio output of the last
// module.
void Rig::chooseOutputs() {
    const std::string where =
        patch_.file.empty() ? std::string("output") : patch_.file + ": output";
    if (patch_.outputs.empty()) {
        const std::string& last = patch_.modules.back().name;
        std::vector<Graph::NodeId> nodes = {members_.at(last).node};
        // channelCopies_ is filled for a single module alone, so its instances belong to `last`.
        // With a two-channel file and one audio output per instance, outputs_ gets two entries,
        // ending in "of channel 1" and "of channel 2".
        nodes.insert(nodes.end(), channelCopies_.begin(), channelCopies_.end());
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const PinInfo& p : graph_->instance(nodes[i]).pins())
                if (!p.isInput() && p.isAudio())
                    outputs_.push_back(
                        {nodes[i], p.index,
                         last + "." + p.name +
                             (nodes.size() > 1 ? " of channel " + std::to_string(i + 1) : "")});
        if (outputs_.empty())
            throw Failure(EXIT_PATCH, where + ": " + last +
                                          " has no audio output; list the outputs in \"output\"");
        return;
    }
    for (const std::string& ref : patch_.outputs) {
        std::string moduleName = patch_.modules.front().name;
        std::string pinText = ref;
        if (!patch_.single) {
            const auto dot = ref.find('.');
            if (dot == std::string::npos)
                throw Failure(EXIT_PATCH, where + " " + inQuotes(ref) +
                                              " must be module.Pin, e.g. " +
                                              inQuotes(patch_.modules.back().name + ".Out"));
            moduleName = ref.substr(0, dot);
            pinText = ref.substr(dot + 1);
        }
        const Member& from = member(moduleName, where + " " + inQuotes(ref));
        const auto& pins = graph_->instance(from.node).pins();
        try {
            const int32_t pin = pinOf(from, pinText, false);
            // The label takes the pin's own spelling, so "lpf.out" is listed as "lpf.Out".
            outputs_.push_back(
                {from.node, pin, moduleName + "." + pins[static_cast<size_t>(pin)].name});
        } catch (const Failure& f) {
            throw within(where + " " + inQuotes(ref), f);
        }
    }
}

}  // namespace zq::tool
