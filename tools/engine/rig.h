// A patch made real: modules loaded and instantiated, every setting checked
// against the modules' pins, signals built and the graph wired.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "graph.h"
#include "host.h"
#include "patch.h"
#include "signals.h"

namespace zq::tool {

struct RigSettings {
    double rate = 48000.0;
    int block = 1024;
    int64_t end = INT64_MAX;  // first sample of the tail
    std::shared_ptr<const InputAudio> input;
    std::filesystem::path moduleDir;
    // Flush-to-zero and denormals-are-zero around module calls, as audio
    // hosts run them; false computes exact IEEE subnormals (slower).
    bool flushDenormals = true;
    // One of our modules run once per channel of the input runs its copies
    // side by side in lanes (channel_copies.h); false runs the module's
    // library, one copy after another. The samples are the same.
    bool lanes = true;
};

// The checks of a render's timing that every driver of the rig makes, each
// throwing Failure with zqhost's one-line message.
// A sample rate: a whole number of Hz in 1 .. 10000000 (EXIT_VALUE).
double checkedRate(double rate);
// A block size in 1 .. 1048576 (EXIT_USAGE).
int checkedBlock(int block);
// A render's duration and tail together, at most 24 hours (EXIT_USAGE):
// beyond that a length is a mistake (a unit left off, samples read as
// seconds), not a wish.
void checkLength(double seconds);

// One channel of the output file.
struct OutputPin {
    host::Graph::NodeId node = 0;
    int32_t pin = 0;
    std::string label;  // "pan.PAN OutL"
};

class Rig {
public:
    // Throws Failure (EXIT_MODULE, EXIT_PIN, EXIT_VALUE, EXIT_PATCH,
    // EXIT_INPUT, EXIT_CHANNELS).
    Rig(const PatchSpec& patch, const RigSettings& settings);

    host::Graph& graph() { return *graph_; }
    const std::vector<OutputPin>& outputs() const { return outputs_; }

    // What the settings may not mean as written, one line each, found while
    // the rig was built: a control far outside its useful range, a test
    // signal at or above the Nyquist frequency, an input file that no pin
    // reads. The render goes on; the caller shows them.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // What the rig decided for the user, one line each (one instance per
    // channel of the input file); the caller shows them as notes.
    const std::vector<std::string>& notes() const { return notes_; }

    // The catalog's entry of the module behind `node`, or null for a module
    // that is not one of the project's own.
    const catalog::PluginMeta* catalogEntry(host::Graph::NodeId node) const;

private:
    struct Member {
        host::Graph::NodeId node;
        std::string label;                          // "lpf (ZQ-LPF over)", for messages
        const catalog::PluginMeta* meta = nullptr;  // the catalog's entry, if any
        std::shared_ptr<host::Library> library;
    };

    void addModules();
    host::Graph::NodeId addInstance(const std::string& name, const std::string& module,
                                    const std::shared_ptr<host::Library>& library);
    void applySettings(const ModuleSpec& module);
    void apply(const Member& self, int32_t pin, const PinSetting& setting);
    void feedInputFile(const Member& self, const std::map<int32_t, const PinSetting*>& settingOf);
    void chooseOutputs();
    void checkRange(const Member& self, int32_t pin, double value, const PinSetting& setting);
    void checkFrequency(const SignalText& text, const PinSetting& setting);
    int32_t pinOf(const Member& self, const std::string& ref, bool input) const;
    const Member& member(const std::string& name, const std::string& where) const;

    // The constructor's arguments, read while the rig is built.
    const PatchSpec& patch_;
    const RigSettings& settings_;
    SignalContext context_;
    host::Host host_;
    std::unique_ptr<host::Graph> graph_;
    std::map<std::string, Member> members_;
    std::vector<std::string> names_;  // in patch order
    bool usesInput_ = false;
    std::vector<OutputPin> outputs_;
    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
    // A single module given an input file of more channels than its one
    // "In": its further instances, for channels 2, 3, ...
    std::vector<host::Graph::NodeId> channelCopies_;
};

// The catalog's entry of a module file ("zq-rivu4.sem"), or null.
const catalog::PluginMeta* catalogEntryOf(const std::filesystem::path& file);

// The one rule for naming a pin, shared by zqhost, patches and the Python
// package: the pin among `pins` that `ref` names, tried in this order:
//  - the module's pin name in any case ("Boost in"), or by number ("In#1",
//    "#1"): as findPin reads it;
//  - the catalog's symbol of a pin, in any case ("boost_in", "in_b", "mul");
//    `meta` is null for a module the catalog does not know;
//  - the pin name with '_' for each space ("mul_to_in", "In_L#0"), as a
//    program can type it.
// `label` names the module in messages. Throws Failure(EXIT_PIN) about `ref`
// as written.
int32_t resolvePin(const std::vector<host::PinInfo>& pins, const catalog::PluginMeta* meta,
                   const std::string& ref, const std::string& label, bool input);

// The host pin `ref` names ("Name", "Name#3" or "#3") among `pins`.
// `label` names the module in messages. Throws Failure(EXIT_PIN).
int32_t findPin(const std::vector<host::PinInfo>& pins, const std::string& ref,
                const std::string& label, bool input);

// The audio inputs that the channels of an input (a file, an array) feed
// when no setting names them: the module's inputs "In" and "In ...", in pin
// order, except those in `setPins`.
std::vector<int32_t> channelInputs(const std::vector<host::PinInfo>& pins,
                                   const std::vector<int32_t>& setPins);

// How many instances of a module an input of `channels` channels runs
// through: one when the channels match the module's channel inputs (fed in
// order); with `perChannel`, one per channel, each with the same settings,
// when the module takes a single channel. `source` names the input and
// `label` the module in the message. Throws Failure(EXIT_CHANNELS) otherwise.
int instancesForChannels(int channels, const std::vector<host::PinInfo>& pins,
                         const std::vector<int32_t>& inputs, const std::string& source,
                         const std::string& label, bool perChannel);

// The value of the choice `text` (a name or a number) of a list pin.
// Throws Failure(EXIT_PIN).
int16_t findChoice(const host::PinInfo& pin, const std::string& text);

}  // namespace zq::tool
