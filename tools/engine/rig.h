// A patch made real: modules loaded and instantiated, every setting checked
// against the modules' pins, signals built and the graph wired.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
};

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

private:
    struct Member {
        host::Graph::NodeId node;
        std::string label;  // "lpf (ZQ-LPF over)", for messages
    };

    void addModules();
    void applySettings(const ModuleSpec& module);
    void apply(const Member& self, int32_t pin, const PinSetting& setting);
    void feedInputFile(const Member& self, const std::vector<int32_t>& setPins);
    void chooseOutputs();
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
};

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
