#include "in_step.h"

#include <new>
#include <vector>

#include "../modules/filter/multichannel.h"

namespace zq::multichannel {

namespace {

class FilterInStep final : public InStep {
public:
    explicit FilterInStep(int width) : width_(width) {}

    ModuleRecord* make(HostCallback callback, void* hostHandle) const override {
        auto* m = new (std::nothrow) filter::Module(callback, hostHandle);
        return m != nullptr ? m->moduleRecord() : nullptr;
    }

    void run(ModuleRecord* const* records, int32_t n, int32_t start, int32_t count) override {
        modules_.clear();
        // The record's object is the frame's ModuleBase of a Module make() created.
        for (int32_t i = 0; i < n; ++i)
            modules_.push_back(
                static_cast<filter::Module*>(static_cast<ModuleBase*>(records[i]->object)));
        filter::runChannels(modules_.data(), n, start, count, width_, scratch_);
    }

private:
    int width_;
    std::vector<filter::Module*> modules_;
    filter::ChannelScratch scratch_;
};

}  // namespace

std::unique_ptr<InStep> makeInStep(std::string_view deliverable, Width width) {
    if (deliverable == "zq-lpf-over")
        return std::make_unique<FilterInStep>(static_cast<int>(width));
    return nullptr;
}

}  // namespace zq::multichannel
