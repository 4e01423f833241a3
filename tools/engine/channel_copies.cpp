/*
 * Decides once, in the constructor, how a module's copies are made: from the module compiled into
 * the program when lanes are wanted, one goes by the library's file stem and its pins match, else
 * from the library itself. add(), adopt() and runTogether() branch on that one result, inStep_.
 * maker() hands it on by shared ownership, so instances can still be made after this object is
 * gone.
 */
#include "channel_copies.h"

#include <filesystem>

#include "in_step.h"

namespace zq::tool {

namespace {

// Whether two modules show a host the same pins.
bool samePins(const std::vector<host::PinInfo>& a, const std::vector<host::PinInfo>& b) {
    if (a.size() != b.size()) return false;
    // Order counts: the same pins in another order are a mismatch.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].direction != b[i].direction ||
            a[i].datatype != b[i].datatype || a[i].defaultText != b[i].defaultText ||
            a[i].listText != b[i].listText || a[i].flags != b[i].flags)
            return false;
    return true;
}

}  // namespace

ChannelCopies::ChannelCopies(std::shared_ptr<host::Library> library, bool lanes)
    : library_(std::move(library)) {
    if (!lanes) return;
    std::shared_ptr<multichannel::InStep> inStep =
        multichannel::makeInStep(library_->path().stem().string());
    if (inStep == nullptr) return;
    // A library of another build with other pins is not the module compiled
    // in: its copies are its own.
    host::Host host;
    // The probe exists for its pins alone and ends with the constructor; no graph holds it.
    const host::Instance probe(
        host,
        [&inStep](HostCallback callback, void* handle) { return inStep->make(callback, handle); },
        48000.0f, 1);
    if (samePins(probe.pins(), library_->pins())) inStep_ = std::move(inStep);
}

ChannelCopies::~ChannelCopies() = default;

host::Instance::Maker ChannelCopies::maker() const {
    return [inStep = inStep_](HostCallback callback, void* handle) {
        return inStep->make(callback, handle);
    };
}

host::Graph::NodeId ChannelCopies::add(host::Graph& graph, const std::string& name) const {
    if (inStep_ == nullptr) return graph.add(name, library_);
    return graph.add(name, maker());
}

void ChannelCopies::adopt(host::Graph& graph, host::Graph::NodeId node) const {
    if (inStep_ != nullptr) graph.replace(node, maker());
}

void ChannelCopies::runTogether(host::Graph& graph,
                                const std::vector<host::Graph::NodeId>& nodes) const {
    if (inStep_ == nullptr) return;
    std::vector<ModuleRecord*> records;
    records.reserve(nodes.size());
    // The callback shares inStep and owns its records, since a caller such as Rig::feedInputFile()
    // keeps the ChannelCopies only during setup. The list is rebuilt per call because the awake
    // instances can differ.
    graph.runInStep(
        nodes, [inStep = inStep_, records = std::move(records)](
                   std::span<host::Instance* const> awake, int32_t start, int32_t count) mutable {
            records.clear();
            for (host::Instance* m : awake) records.push_back(m->record());
            inStep->run(records.data(), static_cast<int32_t>(records.size()), start, count);
        });
}

}  // namespace zq::tool
