/*
 * Runs one module over audio that arrives in chunks, and turns the caller's numbers and texts into
 * pin settings. Settings collect in a map until the first process() call, when build() makes a
 * graph from them and wires the input pins to constants, signals or the caller's memory. From then
 * on a chunk only repoints those signals and runs the graph in blocks, and set() can change
 * nothing but the constants. A running sample clock joins the chunks; reset() drops graph and
 * clock but keeps the settings.
 */
#include "processor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "channel_copies.h"
#include "failure.h"
#include "rig.h"
#include "signals.h"
#include "text.h"

namespace zq::python {

using host::PinInfo;
using host::Signal;
using tool::EXIT_CHANNELS;
using tool::EXIT_PIN;
using tool::EXIT_USAGE;
using tool::EXIT_VALUE;
using tool::Failure;

// A number or a choice the caller may change between chunks. It holds its
// value through the chunk being run and the sample past it, which is all it
// knows: the graph asks again on the next chunk and steps the pin if the
// value changed. Within one chunk it runs exactly as zqhost's constant does.
class SettableSignal final : public Signal {
public:
    explicit SettableSignal(float value) : value_(value) {}
    Motion motion() const override { return Motion::Stepped; }
    void fill(int64_t, std::span<float> out) const override {
        std::fill(out.begin(), out.end(), value_);
    }
    std::optional<Hold> holdFrom(int64_t) const override { return Hold{value_, known_}; }

    void set(float value) { value_ = value; }
    void knowUntil(int64_t until) { known_ = until; }

private:
    float value_;
    int64_t known_ = 0;
};

// The caller's samples of the chunk being run, streaming as an input file's
// channel does in zqhost. Asked past the chunk (a list pin's look one sample
// ahead) it repeats the chunk's last sample.
class ChunkSignal final : public Signal {
public:
    Motion motion() const override { return Motion::Streaming; }
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t k = 0; k < out.size(); ++k) {
            // With a chunk of 256 samples starting at clock 256, sample 511 reads index 255;
            // sample 512 would be index 256, which the min brings back to 255.
            const int64_t at = std::min(first + static_cast<int64_t>(k) - start_, count_ - 1);
            out[k] = samples_[at];
        }
    }
    // Borrows the caller's memory without copying, so the pointer is good only during the
    // process() call that set it. `start` is the clock position of samples[0].
    void point(const float* samples, int64_t start, int64_t count) {
        samples_ = samples;
        start_ = start;
        count_ = count;
    }

private:
    const float* samples_ = nullptr;
    int64_t start_ = 0;
    int64_t count_ = 0;
};

// The graph of one layout: its instances and the signals on their pins.
struct Processor::Run {
    // The graph is built on this host and members are destroyed in reverse order, so the host must
    // stay declared above the graph.
    host::Host host;
    std::unique_ptr<host::Graph> graph;
    std::vector<host::Graph::NodeId> nodes;
    int inputRows = 0;
    std::vector<int32_t> samplePins;  // the pins given samples, in order
    // Per instance: the settable pins' signals, and the channel inputs' and
    // sample pins' signals with the row each reads.
    std::vector<std::map<int32_t, std::shared_ptr<SettableSignal>>> settable;
    struct Fed {
        std::shared_ptr<ChunkSignal> signal;
        int32_t pin;  // -1: the input
        int row;
    };
    std::vector<Fed> fed;
    // The index in this list is the row number in process()'s `out`.
    std::vector<std::pair<host::Graph::NodeId, int32_t>> outputs;
};

Processor::Processor(std::shared_ptr<host::Library> library, double rate, int block,
                     bool flushDenormals)
    : library_(std::move(library)), rate_(rate), block_(block), flushDenormals_(flushDenormals) {
    // Negating the whole test refuses NaN too, as its comparisons are false. The ceiling lies
    // below 2^24, so a whole rate survives build()'s cast to float exactly.
    if (!(rate >= 1.0 && rate <= 1e7 && rate == std::floor(rate)))
        throw Failure(EXIT_VALUE, "sample rate " + std::to_string(rate) +
                                      " Hz is not a whole number of Hz between 1 and 10000000; "
                                      "e.g. sample_rate=48000");
    if (block < 1 || block > (1 << 20))
        throw Failure(EXIT_USAGE, "block size " + std::to_string(block) +
                                      " is outside 1 .. 1048576; e.g. block=256");
}

// Defined here because deleting through unique_ptr<Run> needs Run to be a complete type.
Processor::~Processor() = default;

std::string Processor::label() const { return library_->name(); }

int32_t Processor::pinIndex(const std::string& name) const {
    return tool::resolvePin(library_->pins(), tool::catalogEntryOf(library_->path()), name, label(),
                            true);
}

Setting settingFromNumber(const PinInfo& pin, double value) {
    Setting s;
    if (pin.isList()) {
        // 1.5 is refused rather than rounded to a neighbouring choice.
        if (value != std::floor(value))
            throw Failure(EXIT_PIN, tool::inQuotes(pin.name) + " takes a choice, not " +
                                        std::to_string(value) + "; give its name or value");
        s.kind = Setting::Kind::Choice;
        char text[32];
        // 2.0 becomes "2", and findChoice() tries names before values, so a choice named "2" wins
        // over one whose value is 2.
        std::snprintf(text, sizeof text, "%.0f", value);
        s.choice = tool::findChoice(pin, text);
        return s;
    }
    s.level = static_cast<float>(tool::inSampleRange(value, std::to_string(value), pin.name));
    return s;
}

// The order of attempts decides the meaning. A list pin tries a choice, then a signal; another pin
// tries a number, then a signal if the text looks like one, else a level. The level cases leave
// `kind` at its default.
Setting settingFromText(const PinInfo& pin, const std::string& text) {
    Setting s;
    if (pin.isList()) {
        try {
            s.kind = Setting::Kind::Choice;
            s.choice = tool::findChoice(pin, text);
            return s;
        } catch (const Failure&) {
            if (!tool::looksLikeSignal(text)) throw;
        }
    } else if (const auto number = tool::parseNumber(text)) {
        s.level = static_cast<float>(tool::inSampleRange(*number, text, pin.name));
        return s;
    } else if (!tool::looksLikeSignal(text)) {
        if (!tool::isLevel(text))
            throw Failure(EXIT_VALUE, pin.name + ": " + tool::inQuotes(text) +
                                          " is not a number, a level in volts (5V) or a signal "
                                          "(sine:440, see zqhost render --help)");
        s.level = static_cast<float>(tool::parseLevel(text, pin.name));
        return s;
    }
    const tool::SignalText signal = tool::splitSignal(text);
    if (signal.kind == "in" || signal.kind == "input")
        throw Failure(EXIT_VALUE, pin.name + ": " + tool::inQuotes(text) +
                                      " reads an input file; give the samples as an array");
    // Replaces the Choice that a failed lookup above leaves in `kind` on a list pin. Only the text
    // is stored; build() parses it again for each instance.
    s.kind = Setting::Kind::Signal;
    s.text = text;
    return s;
}

// Before the first chunk a setting is simply stored. During a run only pins wired to a
// SettableSignal accept a change, and each refusal throws before anything is altered. `pin` must
// be an index into the library's pins.
void Processor::set(int32_t pin, const Setting& setting) {
    if (run_) {
        const std::string name = tool::inQuotes(library_->pins()[static_cast<size_t>(pin)].name);
        const auto it = settings_.find(pin);
        // The instances are wired alike, so the first one's map answers for the rest.
        const bool settable = run_->settable.front().count(pin) != 0;
        const bool samples = setting.kind == Setting::Kind::Samples;
        const auto refuse = [&name](const std::string& why) {
            throw Failure(EXIT_USAGE, name + " " + why + "; call reset() first to set it so");
        };
        if (!settable)
            refuse(it != settings_.end() && it->second.kind == Setting::Kind::Samples
                       ? "takes samples with every chunk"
                       : "follows a signal or the input");
        if (samples) refuse("takes samples only from the first chunk on");
        if (setting.kind == Setting::Kind::Signal)
            refuse("can change between chunks to a number or a choice only");
        const float value = setting.kind == Setting::Kind::Level ? setting.level : setting.choice;
        for (auto& pins : run_->settable) pins.at(pin)->set(value);
    }
    // Stored during a run as well, so the graph built after reset() starts from the changed value.
    settings_[pin] = setting;
}

std::vector<int32_t> Processor::channelPins() const {
    std::vector<int32_t> set;
    for (const auto& [pin, s] : settings_) set.push_back(pin);
    return tool::channelInputs(library_->pins(), set);
}

int Processor::instances(int inputRows) const {
    if (inputRows == 0) return 1;
    return tool::instancesForChannels(inputRows, library_->pins(), channelPins(), "the input",
                                      label(), true);
}

int Processor::outputRows(int inputRows) const {
    // A running graph with this layout knows its rows. Otherwise they are counted as build() would
    // make them: 2 instances with 1 audio output each give 2.
    if (run_ && inputRows == run_->inputRows) return static_cast<int>(run_->outputs.size());
    int outs = 0;
    for (const PinInfo& p : library_->pins())
        if (!p.isInput() && p.isAudio()) ++outs;
    return instances(inputRows) * outs;
}

// The names must follow the order in which build() fills Run::outputs: by instance, then by pin.
// Two instances with one output Out give "1.Out" and "2.Out"; a single instance gives plain "Out".
std::vector<std::string> Processor::outputNames(int inputRows) const {
    const int count = instances(inputRows);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        for (const PinInfo& p : library_->pins())
            if (!p.isInput() && p.isAudio())
                names.push_back(count == 1 ? p.name : std::to_string(i + 1) + "." + p.name);
    return names;
}

// Works on a local Run and hands it to run_ only at the end, so a Failure on the way leaves no
// half-built graph and the next process() call starts afresh.
void Processor::build(Samples input, const std::map<int32_t, Samples>& pinSamples) {
    auto run = std::make_unique<Run>();
    run->host.setFlushDenormals(flushDenormals_);
    run->graph = std::make_unique<host::Graph>(run->host, static_cast<float>(rate_), block_);
    run->inputRows = input.rows;
    const int count = instances(input.rows);
    // Without input rows no pin counts as a channel input, so such pins fall through to the loop
    // below and get a constant unless set otherwise.
    const std::vector<int32_t> channels = input.rows > 0 ? channelPins() : std::vector<int32_t>{};
    tool::SignalContext context;
    context.rate = rate_;
    context.end = end_;
    const auto& pins = library_->pins();
    for (const auto& [pin, s] : settings_) {
        if (s.kind != Setting::Kind::Samples) continue;
        const auto it = pinSamples.find(pin);
        if (it == pinSamples.end())
            throw Failure(EXIT_USAGE, tool::inQuotes(pins[static_cast<size_t>(pin)].name) +
                                          " is set to samples, but the chunk brings none for it");
        if (it->second.rows != 1 && it->second.rows != count)
            throw Failure(EXIT_CHANNELS,
                          "the samples for " + tool::inQuotes(pins[static_cast<size_t>(pin)].name) +
                              " have " + std::to_string(it->second.rows) + " rows; give 1, or " +
                              std::to_string(count) + " (one per instance)");
        run->samplePins.push_back(pin);
    }
    run->settable.resize(static_cast<size_t>(count));
    // One copy per channel: our own modules' copies run side by side in lanes.
    std::optional<tool::ChannelCopies> copies;
    if (count > 1) copies.emplace(library_, true);
    for (int i = 0; i < count; ++i) {
        const auto node = copies ? copies->add(*run->graph, std::to_string(i + 1))
                                 : run->graph->add(std::to_string(i + 1), library_);
        run->nodes.push_back(node);
        for (size_t c = 0; c < channels.size(); ++c) {
            auto signal = std::make_shared<ChunkSignal>();
            run->graph->feed(node, channels[c], signal);
            // A single instance reads row c on its c-th channel pin, so a module with two takes
            // rows 0 and 1. With several instances, instance i reads row i on its channel pins.
            run->fed.push_back({signal, -1, count == 1 ? static_cast<int>(c) : i});
        }
        for (const PinInfo& p : pins) {
            if (!p.isInput() || (!p.isAudio() && !p.isList())) continue;
            if (std::find(channels.begin(), channels.end(), p.index) != channels.end()) continue;
            const auto it = settings_.find(p.index);
            if (it != settings_.end() && it->second.kind == Setting::Kind::Samples) {
                auto signal = std::make_shared<ChunkSignal>();
                run->graph->feed(node, p.index, signal);
                run->fed.push_back({signal, p.index, pinSamples.at(p.index).rows == 1 ? 0 : i});
                continue;
            }
            if (it != settings_.end() && it->second.kind == Setting::Kind::Signal) {
                const PinInfo& info = p;
                // The callback reads the signal's arguments in the pin's own terms: choices on a
                // list pin, levels elsewhere.
                run->graph->feed(node, p.index,
                                 tool::makeSignal(tool::splitSignal(it->second.text), context,
                                                  [&info](std::string_view t) -> double {
                                                      if (info.isList())
                                                          return tool::findChoice(info,
                                                                                  std::string(t));
                                                      return tool::parseLevel(t, "value");
                                                  }));
                continue;
            }
            // An unset pin gets its default in a SettableSignal too, so it can still be changed
            // between chunks.
            float value = p.defaultValue();
            if (it != settings_.end())
                value =
                    it->second.kind == Setting::Kind::Level ? it->second.level : it->second.choice;
            auto signal = std::make_shared<SettableSignal>(value);
            run->graph->feed(node, p.index, signal);
            run->settable[static_cast<size_t>(i)][p.index] = signal;
        }
        for (const PinInfo& p : pins)
            if (!p.isInput() && p.isAudio()) run->outputs.emplace_back(node, p.index);
    }
    // Needs the full node list, so it waits until the loop has added the last copy.
    if (copies) copies->runTogether(*run->graph, run->nodes);
    run->graph->order();
    run_ = std::move(run);
}

// The layout checks come before the clock or any signal is touched, so a chunk they refuse does
// not advance the run.
NotFinite Processor::process(Samples input, const std::map<int32_t, Samples>& pinSamples,
                             int64_t frames, float* out) {
    if (!run_) build(input, pinSamples);
    Run& run = *run_;
    if (input.rows != run.inputRows)
        throw Failure(EXIT_CHANNELS, "this chunk has " + std::to_string(input.rows) +
                                         " input channel(s), the first had " +
                                         std::to_string(run.inputRows) +
                                         "; keep the layout or call reset()");
    for (int32_t pin : run.samplePins) {
        const auto it = pinSamples.find(pin);
        if (it == pinSamples.end())
            throw Failure(EXIT_USAGE,
                          tool::inQuotes(library_->pins()[static_cast<size_t>(pin)].name) +
                              " took samples with the first chunk and needs them with every "
                              "chunk; or call reset()");
    }
    // The loop above found each sample pin in the map, so a different size can only mean extra
    // pins.
    if (pinSamples.size() != run.samplePins.size())
        throw Failure(EXIT_USAGE,
                      "samples for a pin that the first chunk gave none for; set pins to "
                      "samples from the first chunk on, or call reset()");
    // Comes after build(), so even an empty first chunk fixes the layout; the clock stays where it
    // is.
    if (frames <= 0) return {};
    for (auto& fed : run.fed) {
        const Samples& s = fed.pin < 0 ? input : pinSamples.at(fed.pin);
        // Rows lie end to end: with 256 frames, row 1 starts at float 256.
        fed.signal->point(s.data + static_cast<int64_t>(fed.row) * frames, clock_, frames);
    }
    // At clock 512 with 256 frames the bound is 769, which takes in the chunk's samples 512 .. 767
    // and the one past it, 768.
    for (auto& pins : run.settable)
        for (auto& [pin, signal] : pins) signal->knowUntil(clock_ + frames + 1);

    for (int64_t done = 0; done < frames;) {
        // 600 frames at block 256 run as 256, 256 and 88. The second piece of row 1 lands in `out`
        // at 600 + 256 = 856.
        const auto n = static_cast<int32_t>(std::min<int64_t>(block_, frames - done));
        run.graph->run(n);
        for (size_t r = 0; r < run.outputs.size(); ++r) {
            const float* samples = run.graph->output(run.outputs[r].first, run.outputs[r].second);
            std::copy_n(samples, n, out + static_cast<int64_t>(r) * frames + done);
        }
        done += n;
    }
    clock_ += frames;

    // A count first, which the compiler vectorises; where, only when needed.
    NotFinite bad;
    const auto samples = static_cast<int64_t>(run.outputs.size()) * frames;
    for (int64_t k = 0; k < samples; ++k) bad.count += std::isfinite(out[k]) ? 0 : 1;
    if (bad.count == 0) return bad;
    bad.firstFrame = frames;
    for (size_t r = 0; r < run.outputs.size(); ++r) {
        const float* row = out + static_cast<int64_t>(r) * frames;
        // The bound shrinks to the earliest bad frame found so far, so a later row takes over only
        // with a strictly earlier one. If rows 0 and 1 both go bad at frame 10, row 0 is reported.
        for (int64_t k = 0; k < bad.firstFrame; ++k)
            if (!std::isfinite(row[k])) {
                bad.firstFrame = k;
                bad.firstChannel = static_cast<int>(r);
                break;
            }
    }
    return bad;
}

void Processor::reset() {
    run_.reset();
    clock_ = 0;
}

}  // namespace zq::python
