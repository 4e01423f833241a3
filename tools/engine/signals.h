// The signals zqhost feeds into input pins: test oscillators, control curves
// and input-file channels, written as "kind:arg,arg,name=value".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph.h"

namespace zq::tool {

// An input audio file held in memory, interleaved.
struct InputAudio {
    std::string path;
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    int format = 0;  // libsndfile's SF_FORMAT_* of the file: container | sample format
    std::vector<float> samples;
};

// What a signal needs to know about the render.
struct SignalContext {
    double rate = 48000.0;
    // First sample of the tail: test audio and file channels are silent from
    // here on (but keep streaming, so filters ring out); controls go on.
    int64_t end = INT64_MAX;
    std::shared_ptr<const InputAudio> input;  // null without an input file
};

// "kind", "kind:a,b" or "kind:a,name=value": the text form of a signal.
struct SignalText {
    std::string kind;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> named;
};

// True when `text` is written as a signal: "word:..." or a bare signal kind
// (not a number, a choice name or a connection).
bool looksLikeSignal(std::string_view text);
// Throws Failure(EXIT_VALUE) for a value after a named one.
SignalText splitSignal(std::string_view text);

// The frequency of a periodic signal (its "freq"), or nothing for other
// kinds and for a frequency that does not parse (makeSignal reports it).
std::optional<double> signalHertz(const SignalText& text);

// Builds the signal. `level` reads one value (a level for an audio pin, a
// choice for a list pin). Throws Failure (EXIT_VALUE, EXIT_INPUT or
// EXIT_CHANNELS).
std::shared_ptr<const host::Signal> makeSignal(
    const SignalText& text, const SignalContext& context,
    const std::function<double(std::string_view)>& level);

// A constant, stepping once at the start.
std::shared_ptr<const host::Signal> makeConstant(double value);

// Every signal kind with its parameters, for help texts.
std::string signalHelp();

}  // namespace zq::tool
