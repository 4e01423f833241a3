// The LV2 plug-ins of zq.lv2 as an LV2 host drives them: the first bytes pick
// one of the ten plug-ins, the sample rate and the maximum block length (or
// none); then the stream picks the steps: port data (any floats, control and
// list ports included), runs of any length, deactivate and activate,
// reconnecting a port. The plug-in loads the modules from the build's module
// directory, which stands in for the bundle.
#include <fuzzer/FuzzedDataProvider.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_values.h"
#include "metadata.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using zq::lv2::Role;

LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    static std::map<std::string, LV2_URID> ids;
    return ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}

// The longest run the driver asks for, in samples.
constexpr uint32_t maxRun = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq::fuzz::keepModulesLoaded();
    FuzzedDataProvider in(data, size);
    const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, 9);
    const LV2_Descriptor* descriptor = lv2_descriptor(index);
    const zq::lv2::PluginMeta& meta = zq::lv2::plugins()[index / zq::lv2::variantCount];
    const bool cv = index % zq::lv2::variantCount == 1;

    LV2_URID_Map map{nullptr, mapUri};
    const int32_t maxBlock = in.ConsumeIntegralInRange<int32_t>(-2, 20000);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
         mapUri(nullptr, LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options,
                                     const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* withOptions[] = {&mapFeature, &optionsFeature, nullptr};
    const LV2_Feature* without[] = {nullptr};
    const double rate = zq::fuzz::pickRate(in);
    const std::string bundle = zq::fuzz::moduleDir().string();
    LV2_Handle plugin = descriptor->instantiate(descriptor, rate, bundle.c_str(),
                                                in.ConsumeBool() ? withOptions : without);
    if (plugin == nullptr) std::abort();  // the modules are there: it must start

    // A control or list port gets one float of its own (so that reading past
    // it is caught), every other port room for the longest run.
    std::vector<std::vector<float>> ports;
    for (const auto& port : meta.ports) {
        const bool single = port.role == Role::List || (port.role == Role::Control && !cv);
        ports.emplace_back(single ? 1 : maxRun, 0.0f);
        descriptor->connect_port(plugin, static_cast<uint32_t>(port.pin), ports.back().data());
    }
    descriptor->activate(plugin);
    bool active = true;
    // Frames run so far: an input stops after maxFrames, so that each stays
    // quick to run.
    constexpr uint32_t maxFrames = 1 << 16;
    uint32_t frames = 0;
    while (frames < maxFrames && in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            const size_t p = in.ConsumeIntegralInRange<size_t>(0, ports.size() - 1);
            if (meta.ports[p].role == Role::Output) break;
            auto& port = ports[p];
            const float a = zq::fuzz::pickSample(in);
            const auto first = in.ConsumeIntegralInRange<size_t>(0, port.size() - 1);
            for (size_t k = first; k < port.size(); ++k) port[k] = a;
            break;
        }
        case 1: {
            const size_t p = in.ConsumeIntegralInRange<size_t>(0, ports.size() - 1);
            if (meta.ports[p].role == Role::Output) break;
            auto& port = ports[p];
            const auto count = in.ConsumeIntegralInRange<size_t>(1, 64);
            const auto first = in.ConsumeIntegralInRange<size_t>(0, port.size() - 1);
            for (size_t k = first; k < std::min(port.size(), first + count); ++k)
                port[k] = zq::fuzz::pickSample(in);
            break;
        }
        case 2:
            if (active) descriptor->deactivate(plugin);
            descriptor->activate(plugin);
            active = true;
            break;
        case 3:
            if (active) descriptor->deactivate(plugin);
            active = false;
            break;
        default: {
            // LV2 hosts run only an active instance.
            if (!active) {
                descriptor->activate(plugin);
                active = true;
            }
            const auto n = in.ConsumeIntegralInRange<uint32_t>(0, maxRun);
            descriptor->run(plugin, n);
            frames += n;
        }
        }
    }
    if (active) descriptor->deactivate(plugin);
    descriptor->cleanup(plugin);
    return 0;
}
