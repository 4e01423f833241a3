// Values and signal texts as a user writes them on zqhost's command line:
// the first byte picks a module, each further line is a PIN=VALUE setting
// (numbers, volts, choices, signals with their Hz, seconds and levels).
// Every value also goes through the unit parsers on its own; then the
// settings are applied to the module and rendered briefly, as
// `zqhost render -m MODULE PIN=VALUE...` runs them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_render.h"
#include "signals.h"

namespace {

using namespace zq::tool;

// Each parser alone: a Failure is its answer to a bad text.
void parseAlone(std::string_view value) {
    (void)parseNumber(value);
    (void)isLevel(value);
    (void)looksLikeSignal(value);
    const auto quietly = [](auto&& parse) {
        try {
            parse();
        } catch (const Failure&) {
        }
    };
    quietly([&] { (void)parseLevel(value, "value"); });
    quietly([&] { (void)parseHertz(value, "value"); });
    quietly([&] { (void)parseSeconds(value, 48000.0, "value"); });
    quietly([&] { (void)parseSeconds(value, 1.0, "value"); });
    quietly([&] { (void)splitSignal(value); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<const char*, 5> modules = {"zq-lpf-over", "zq-rivu4", "zq-ring",
                                                           "zq-rivid", "zq-zuvi"};
    if (size < 1) return 0;
    const char* module = modules[data[0] % modules.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> settings;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        const auto eq = line.find('=');
        parseAlone(eq == std::string::npos ? std::string_view(line)
                                           : std::string_view(line).substr(eq + 1));
        settings.push_back(line);
    }
    PatchSpec patch;
    try {
        patch = singleModule(module);
        addSettings(patch, settings);
    } catch (const Failure&) {
        return 0;
    }
    zq::fuzz::renderBriefly(patch);
    return 0;
}
