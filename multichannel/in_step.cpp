#include "in_step.h"

#include <new>
#include <vector>

#include "../modules/distortion/multichannel.h"
#include "../modules/filter/multichannel.h"

namespace zq::multichannel {

namespace {

// Module M's instances, run by its runChannels (found beside M) with
// Scratch kept from call to call.
template <class M, class Scratch>
class ModuleInStep final : public InStep {
public:
    explicit ModuleInStep(int width) : width_(width) {}

    ModuleRecord* make(HostCallback callback, void* hostHandle) const override {
        auto* m = new (std::nothrow) M(callback, hostHandle);
        return m != nullptr ? m->moduleRecord() : nullptr;
    }

    void run(ModuleRecord* const* records, int32_t n, int32_t start, int32_t count) override {
        modules_.clear();
        // The record's object is the frame's ModuleBase of an M make() created.
        for (int32_t i = 0; i < n; ++i)
            modules_.push_back(static_cast<M*>(static_cast<ModuleBase*>(records[i]->object)));
        runChannels(modules_.data(), n, start, count, width_, scratch_);
    }

private:
    int width_;
    std::vector<M*> modules_;
    Scratch scratch_;
};

}  // namespace

std::unique_ptr<InStep> makeInStep(std::string_view deliverable, Width width) {
    const int w = static_cast<int>(width);
    if (deliverable == "zq-lpf-over")
        return std::make_unique<ModuleInStep<filter::Module, filter::ChannelScratch>>(w);
    if (deliverable == "zq-rivu4")
        return std::make_unique<ModuleInStep<distortion::Module, distortion::ChannelScratch>>(w);
    return nullptr;
}

}  // namespace zq::multichannel
