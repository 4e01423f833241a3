// The project's own modules compiled into this program, for a host that runs
// the copies of one module (one per channel of an input, each with the same
// settings) in step, as host::InstanceGroup does: the host creates each copy
// with make(), drives it through the module interface as it drives any
// module (events, stream states, sleep), and between events hands the awake
// copies to run(), which runs their installed routines side by side in
// lanes. Each copy computes bit for bit what the module's .sem computes for
// that channel alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "processor.h"
#include "sem_abi.h"

namespace zq::multichannel {

class InStep {
public:
    virtual ~InStep() = default;

    // Creates one instance as the module's library does (makeModule): the
    // host owns it until it sends MOD_CLOSE. Null when out of memory.
    virtual ModuleRecord* make(HostCallback callback, void* hostHandle) const = 0;

    // Runs the routine each of `records` has installed over samples start ..
    // start + count - 1 of its pins' buffers. The records are instances from
    // make(), open and awake. Allocates nothing once it has run as many
    // records; locks nothing, throws nothing.
    virtual void run(ModuleRecord* const* records, int32_t n, int32_t start, int32_t count) = 0;
};

// The module by deliverable name ("zq-lpf-over", "zq-rivu4") at a width from
// availableWidths(). Null for a module whose copies gain nothing from running
// together (the mixer's one channel is already vectorised along its samples;
// the ring modulator and the panner take a channel pair); they run one after
// another as instances of their library.
std::unique_ptr<InStep> makeInStep(std::string_view deliverable, Width width = bestWidth());

}  // namespace zq::multichannel
