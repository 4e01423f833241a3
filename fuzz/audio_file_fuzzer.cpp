// The input-file reader: any bytes as the audio file of `zqhost render -i`
// (WAV, FLAC or whatever libsndfile recognises), then every channel read as
// the signal "in:N" over the whole file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_file.h"
#include "failure.h"
#include "fuzz_support.h"
#include "signals.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zq::tool;
    static zq::fuzz::MemoryFile file;
    std::shared_ptr<const InputAudio> input;
    try {
        input = readInput(file.hold(data, size));
    } catch (const Failure&) {
        return 0;
    }
    SignalContext context;
    context.rate = input->rate;
    context.input = input;
    std::vector<float> out(static_cast<size_t>(std::min<int64_t>(input->frames + 1, 4096)));
    for (int channel = 1; channel <= input->channels; ++channel) {
        SignalText text;
        text.kind = "in";
        text.positional = {std::to_string(channel)};
        const auto signal =
            makeSignal(text, context, [](std::string_view t) { return parseLevel(t, "value"); });
        signal->fill(0, out);
        signal->fill(input->frames - 1, out);
    }
    return 0;
}
