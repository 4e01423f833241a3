// The patch engine: module instances wired output -> input and run together
// block by block, with stream states carried along the wires.
//
// Every input pin gets its samples from one of three places: another
// module's output (a connection), a Signal from outside the patch, or its
// default value. Each block the graph runs the modules in dependency order,
// copies connected outputs into the inputs they feed, and turns what it knows
// about each input's samples into sample-accurate pin-status events:
//
// - a connected input receives, at the same sample, every stream state its
//   source output announced;
// - a streaming Signal streams from the start;
// - a stepped Signal (a control) is watched sample by sample: a change at
//   sample n followed by another change at n + 1 streams from n, a change at
//   n followed by a hold is a step event at n. While the signal says how
//   long it holds one value (Signal::holdFrom), a block costs a comparison
//   at most and its input buffer is written only when the value changes;
//   a control that holds for good costs nothing per block;
// - default values and fixed list choices step once at the start.
//
// Right after MOD_OPEN every input is told the state its source implies, so
// that modules install their routines. A module opens during the first block,
// after its sources have produced that block, so values read in open are the
// real first samples. Sleep is the Instance's: a sleeping module is not
// called and its outputs hold their last value until an event wakes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"

namespace zq::host {

// A patch that cannot run as wired: a cycle, a pin used the wrong way round,
// an input with two sources.
class GraphError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Samples fed into an input from outside the patch. A sample is a function of
// its absolute index, so the result does not depend on how the run is cut
// into blocks.
class Signal {
public:
    enum class Motion {
        Streaming,  // may change at every sample: the pin streams throughout
        Stepped,    // a control: stream states follow the samples themselves
    };

    virtual ~Signal() = default;
    virtual Motion motion() const = 0;
    // Writes samples first .. first + out.size() - 1.
    virtual void fill(int64_t first, std::span<float> out) const = 0;
    // A run of equal samples: samples first .. until - 1 all hold `value`,
    // bit for bit.
    struct Hold {
        float value;
        int64_t until;  // the first sample that may differ; INT64_MAX: never
    };
    // The run of equal samples that starts at `first`, as far as the signal
    // knows it cheaply; nullopt when it knows nothing (the graph then reads
    // the samples through fill). A run must match fill exactly.
    virtual std::optional<Hold> holdFrom(int64_t first) const {
        (void)first;
        return std::nullopt;
    }
};

// A control held at one value for good. It says so, so the graph never
// watches it.
class ConstantSignal final : public Signal {
public:
    explicit ConstantSignal(float value) : value_(value) {}
    Motion motion() const override { return Motion::Stepped; }
    void fill(int64_t, std::span<float> out) const override {
        std::fill(out.begin(), out.end(), value_);
    }
    std::optional<Hold> holdFrom(int64_t) const override {
        return Hold{value_, std::numeric_limits<int64_t>::max()};
    }

private:
    float value_;
};

// A stream-state change on a pin, as the graph reports it to a trace.
struct StateChange {
    int32_t node = 0;
    int32_t pin = 0;
    int32_t state = STATE_CONSTANT;
    int64_t clock = 0;
    bool announced = false;  // true: an output's announcement; false: an event sent to an input
};

class Graph {
public:
    using NodeId = int32_t;

    Graph(Host& host, float sampleRate, int32_t blockSize);
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Creates an instance (not yet opened). Throws LoadError.
    NodeId add(std::string name, std::shared_ptr<Library> library);
    NodeId add(std::string name, const Instance::Maker& make);

    // Before the patch runs: the node's instance becomes one from `make`
    // with the same pins (names, directions and types; GraphError
    // otherwise). The node keeps its sources, and its list pins their values.
    // Throws LoadError.
    void replace(NodeId node, const Instance::Maker& make);

    // Feeds input `input` of `to` from output `output` of `from`. Both must be
    // audio pins; an input takes one source. Throws GraphError.
    void connect(NodeId from, int32_t output, NodeId to, int32_t input);
    // Feeds an input from a signal: an audio pin takes its samples, a list pin
    // takes each sample rounded to the nearest integer as its choice value and
    // steps at every change. Throws GraphError.
    void feed(NodeId node, int32_t input, std::shared_ptr<const Signal> signal);
    // Fixes a list pin's choice for the whole run. Throws GraphError.
    void setList(NodeId node, int32_t pin, int16_t value);

    // Runs `nodes` in step as one InstanceGroup, `process` running their
    // routines together (empty: one after another); each computes what it
    // would alone. Meant for copies of one module with the same settings,
    // each fed its own channel: the nodes may take no connection, and the
    // group runs at the place of its first node in the order. A node belongs
    // to one group at most. Throws GraphError; a connection into a member is
    // refused when the patch starts.
    void runInStep(const std::vector<NodeId>& nodes, InstanceGroup::Process process);

    // The evaluation order, every module after the modules that feed it.
    // Throws GraphError naming the modules of a cycle.
    const std::vector<NodeId>& order();

    // Runs the next `frames` (1 .. blockSize) samples of every module.
    void run(int32_t frames);

    // An output's samples of the latest block (blockSize long; the first
    // `frames` of the latest run are valid).
    const float* output(NodeId node, int32_t pin);

    // The instance of `node`. Its input buffers belong to the graph, which
    // leaves a held control's samples in place from block to block, and a
    // connected input reads the output it is connected to (the output's own
    // buffer, unless the instance was opened before the first block): read
    // them, write none.
    Instance& instance(NodeId node);
    const std::string& name(NodeId node) const;
    size_t size() const { return nodes_.size(); }
    float sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }
    int64_t clock() const { return clock_; }

    // Called for every event sent to an input and every output announcement.
    void setTrace(std::function<void(const StateChange&)> trace) { trace_ = std::move(trace); }

private:
    struct Source;
    struct Node;
    struct Group;

    Node& node(NodeId id);
    const Node& node(NodeId id) const;
    NodeId addNode(std::string name, std::unique_ptr<Instance> instance);
    const PinInfo& inputPin(NodeId id, int32_t pin, const char* action) const;
    // Once, as the patch starts: each node's fed inputs and their buffers.
    void startInputs();
    // The samples of `n`'s inputs for the next `frames`: connected outputs
    // copied, signals read (a stepped signal's block kept for the watch);
    // marks the inputs that may bring events (Node::pending).
    void fillInputs(Node& n, int32_t frames);
    void fillFromSignal(Instance& inst, int32_t pin, Source& s, int32_t frames);
    // The stream-state events those samples bring, per pin: a connection's
    // announcements, a stepped signal's changes, the first block's states.
    void listEvents(Node& n, int32_t frames, std::vector<PinEvent>& events);
    void connectionEvents(int32_t pin, const Source& s, int32_t frames,
                          std::vector<PinEvent>& events) const;
    void signalEvents(int32_t pin, Source& s, int32_t frames, std::vector<PinEvent>& events) const;
    void collectAnnouncements(NodeId id, int32_t frames);
    // A node's inputs for the block, its events listed, sorted and traced
    // into `events`, and the instance opened if it is not yet.
    void prepare(NodeId id, int32_t frames, std::vector<PinEvent>& events);
    void runGroup(Group& g, int32_t frames);

    Host& host_;
    float sampleRate_;
    int32_t blockSize_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<NodeId> order_;
    std::vector<std::unique_ptr<Group>> groups_;
    bool ordered_ = false;
    int64_t clock_ = 0;
    std::vector<PinEvent> events_;
    std::function<void(const StateChange&)> trace_;
};

}  // namespace zq::host
