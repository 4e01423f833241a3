// How a host reads the samples fed into a module's inputs: the stream states
// a watched input's samples announce, and the choice a list pin's sample
// names. The graph (zqhost) and the LV2 adapter both follow these rules; they
// differ only in how far ahead they see.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host.h"

namespace zq::host {

// Bitwise sameness: a held NaN is a hold, +0 and -0 differ.
inline uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

// The stream state of one watched input, sample by sample: where the value
// changes at sample n and again at n + 1 it streams from n; a change at n
// followed by a hold is a step at n. A streaming input is told so once, and
// again only after a step.
//
// The rule looks one sample ahead. Where the next sample is not known yet
// (the last sample of an LV2 run), the input is taken to go on as before (a
// held one steps, a streaming one keeps streaming), and the next sample, once
// known, corrects that at its own offset: one sample later than with the
// look-ahead.
class StreamWatch {
public:
    // Watches sample `now` at offset `k` of the present block; `next` is the
    // sample after it when the look-ahead reaches it. The first sample ever
    // watched (`first`) counts as a change. Appends the events for `pin` at
    // `k` to `events`.
    void see(std::vector<PinEvent>& events, int32_t pin, int32_t k, float now,
             std::optional<float> next, bool first) {
        const uint32_t bits = bitsOf(now);
        if (guessed_) {
            guessed_ = false;
            const bool held = bits == lastBits_;
            if (held && streaming_) {
                events.push_back({k, pin, STATE_STEP});
                streaming_ = false;
            } else if (!held && !streaming_) {
                events.push_back({k, pin, STATE_STREAMING});
                streaming_ = true;
            }
        }
        const bool changed = first || bits != lastBits_;
        lastBits_ = bits;
        if (!changed) return;
        if (!next) {
            guessed_ = true;
            if (!streaming_) events.push_back({k, pin, STATE_STEP});
            return;
        }
        if (bitsOf(*next) != bits) {
            if (!streaming_) events.push_back({k, pin, STATE_STREAMING});
            streaming_ = true;
        } else {
            events.push_back({k, pin, STATE_STEP});
            streaming_ = false;
        }
    }

private:
    uint32_t lastBits_ = 0;   // the last sample seen
    bool streaming_ = false;  // last told it streams
    bool guessed_ = false;    // the last sample seen changed and its next was not known
};

// The choice a list pin takes from a sample: the nearest whole number (ties
// to even), held inside `lowest .. highest`. A NaN names no choice and gives
// the pin's default choice `fallback`.
inline int16_t choiceOf(float v, int16_t fallback, int16_t lowest, int16_t highest) {
    if (std::isnan(v)) return fallback;
    const float r = std::nearbyint(v);
    if (r <= static_cast<float>(lowest)) return lowest;
    if (r >= static_cast<float>(highest)) return highest;
    return static_cast<int16_t>(r);
}

// A list pin's default choice: its default text read as a choice, 0 when the
// text is no number.
inline int16_t defaultChoice(const PinInfo& pin) {
    return choiceOf(pin.defaultValue(), 0, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max());
}

}  // namespace zq::host
