// The engine behind the Python extension, free of Python: one module run on
// samples the caller hands over chunk by chunk, with its settings, on the
// host library's graph exactly as zqhost runs it. A multichannel input
// through a module that takes one channel runs one instance per channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph.h"
#include "host.h"

namespace zq::python {

class SettableSignal;
class ChunkSignal;

// What a pin is set to: a level, a list choice, a signal text ("sweep:..."),
// or samples the caller gives with every chunk.
struct Setting {
    enum class Kind { Level, Choice, Signal, Samples };
    Kind kind = Kind::Level;
    float level = 0.0f;
    int16_t choice = 0;
    std::string text;
};

// Samples for a pin or for the input: `rows` rows of `frames` floats, one
// after another. One row feeds every instance; otherwise one row each.
struct Samples {
    const float* data = nullptr;
    int rows = 0;
};

// Where non-finite output samples were found (count 0: none).
struct NotFinite {
    int64_t count = 0;
    int64_t firstFrame = 0;
    int firstChannel = 0;
};

class Processor {
public:
    // Throws tool::Failure for a block size outside 1 .. 1048576 or a rate
    // outside 1 .. 10 MHz.
    Processor(std::shared_ptr<host::Library> library, double rate, int block, bool flushDenormals);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    const host::Library& library() const { return *library_; }
    double rate() const { return rate_; }
    int block() const { return block_; }

    // The input pin a Python name means, by zqhost's rule (tool::resolvePin):
    // the pin's name ("Boost in", "In#1"), the catalog's symbol ("in_b") or
    // the name with '_' for ' ' ("boost_in"). Throws Failure(EXIT_PIN) with
    // zqhost's message.
    int32_t pinIndex(const std::string& name) const;

    // Sets a pin. A number or a choice may change between chunks (the pin
    // steps at the next chunk's first sample); a signal or samples only
    // before the first chunk. Throws Failure.
    void set(int32_t pin, const Setting& setting);
    const std::map<int32_t, Setting>& settings() const { return settings_; }

    // The first sample of the tail: from here signals of test audio fall
    // silent, as in zqhost. Before the first chunk only.
    void setEnd(int64_t end) { end_ = end; }

    // How many output rows a chunk with `inputRows` input rows gives (0: no
    // input). Throws Failure(EXIT_CHANNELS) when the channels do not fit.
    int outputRows(int inputRows) const;
    // Labels of the output rows, "OutL" or "2.OutL" for the second instance.
    std::vector<std::string> outputNames(int inputRows) const;

    // Runs `frames` samples. `input` feeds the channel inputs, `pinSamples`
    // the pins set to samples (by pin). Writes outputRows(input.rows) rows of
    // `frames` into `out`. The layout of the first chunk (input rows, pins
    // with samples) holds until reset. Allocates nothing after the first
    // chunk. Throws Failure.
    NotFinite process(Samples input, const std::map<int32_t, Samples>& pinSamples, int64_t frames,
                      float* out);

    // Back to the start: fresh instances on the next chunk, with the
    // settings as they are now.
    void reset();
    int64_t clock() const { return clock_; }

private:
    struct Run;

    void build(Samples input, const std::map<int32_t, Samples>& pinSamples);
    int instances(int inputRows) const;
    std::vector<int32_t> channelPins() const;
    std::string label() const;

    std::shared_ptr<host::Library> library_;
    double rate_;
    int block_;
    bool flushDenormals_;
    int64_t end_ = INT64_MAX;
    std::map<int32_t, Setting> settings_;
    std::unique_ptr<Run> run_;
    int64_t clock_ = 0;
};

// The Setting that a text means on `pin`: a choice (list pin), a number or
// volts, or a signal. Throws Failure with zqhost's messages.
Setting settingFromText(const host::PinInfo& pin, const std::string& text);
// The Setting that a number means on `pin`: a level, or for a list pin the
// choice of that value. Throws Failure.
Setting settingFromNumber(const host::PinInfo& pin, double value);

}  // namespace zq::python
