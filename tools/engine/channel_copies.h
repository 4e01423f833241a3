// The copies of one module that an input of several channels runs through,
// one per channel, each with the same settings: how they are made and run.
//
// For one of the project's own modules whose library has the pins of the
// module compiled into this program, the copies are instances of the
// compiled module, run in step (host::InstanceGroup) with their routines side
// by side in SIMD lanes: each channel's samples are bit for bit what the
// library computes for that channel alone, at a fraction of the time.
// Otherwise, or when lanes are not wanted, each copy is an instance of the
// library, and they run one after another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graph.h"
#include "host.h"

namespace zq::multichannel {
class InStep;
}

namespace zq::tool {

class ChannelCopies {
public:
    ChannelCopies(std::shared_ptr<host::Library> library, bool lanes);
    ~ChannelCopies();
    ChannelCopies(const ChannelCopies&) = delete;
    ChannelCopies& operator=(const ChannelCopies&) = delete;

    // Whether the copies run in lanes.
    bool inLanes() const { return inStep_ != nullptr; }
    // Adds one copy to `graph`. Throws host::LoadError.
    host::Graph::NodeId add(host::Graph& graph, const std::string& name) const;
    // Makes `node`, an instance of the library already in `graph` with its
    // settings, a copy as add() makes them. Throws host::LoadError.
    void adopt(host::Graph& graph, host::Graph::NodeId node) const;
    // When inLanes(): makes `nodes` (copies from add) run in step, their
    // routines in lanes. Otherwise nothing: they run one after another.
    // Throws GraphError.
    void runTogether(host::Graph& graph, const std::vector<host::Graph::NodeId>& nodes) const;

private:
    host::Instance::Maker maker() const;

    std::shared_ptr<host::Library> library_;
    std::shared_ptr<multichannel::InStep> inStep_;
};

}  // namespace zq::tool
