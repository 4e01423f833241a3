// Finding the table positions at which a family of modes stays stable at the
// instance's sample rate; each family applies these to its own tables when it
// opens. The tables give a family's coefficient for a cutoff frequency
// relative to the sample rate; at low rates the top positions ask for cutoffs
// near or beyond the Nyquist frequency, where the coefficients leave the
// range in which the family's filters are stable, and the filter explodes.
// Each family's condition is stated on its coefficient below; the limit is
// the highest position whose reads touch only entries that satisfy it, or
// the family's top when every entry up to the top does. At 44.1 kHz and
// above every family keeps its top, so those rates render as they always did.
#pragma once

#include <cstdint>

#include "table_read.h"

namespace zq::filter::stability {

inline constexpr float SCALE = dsp::TABLE_SCALE;

// The highest entry a read at `top` can touch, never beyond the last filled
// entry (the spare entry after it is read only with weight 0).
template <class Table>
int32_t lastEntry(const Table&, float top) {
    const int32_t n = static_cast<int32_t>(top * SCALE) + 1;
    return n < Table::count - 2 ? n : Table::count - 2;
}

// `top`, or the highest position whose reads touch only entries `from` ..
// n that satisfy `stable` (a read at position p touches entries trunc(p *
// 10000) and the one after it). Entries are checked upward from `from`.
template <class Table, class Stable>
float highestStable(const Table& t, float top, int32_t from, Stable stable) {
    const int32_t last = lastEntry(t, top);
    for (int32_t n = from; n <= last; ++n)
        if (!stable(t.data, n)) return static_cast<float>(n - 2 > from ? n - 2 : from) / SCALE;
    return top;
}

// 0, or the lowest position whose reads touch only entries above the last
// one up to `top` that fails `stable`; the first entry above it goes to
// `first`. (Near the bound the rounded entries may fail and pass by turns.)
template <class Table, class Stable>
float lowestStable(const Table& t, float top, Stable stable, int32_t& first) {
    first = 0;
    const int32_t last = lastEntry(t, top);
    for (int32_t n = 0; n <= last; ++n)
        if (!stable(t.data, n)) first = n + 1;
    return first == 0 ? 0.0f : static_cast<float>(first + 1) / SCALE;
}

// A one-pole stage with its pole at -k (the bilinear low-passes) is stable
// while k < 1; k rises with the cutoff and reaches 1 a little above 0.3 of
// the rate the stage runs at.
inline bool poleInside(const float* k, int32_t n) { return k[n] < 1.0f; }

// The high-pass stages have their pole at +k: stable while -1 < k < 1. k
// falls to -1 as the cutoff reaches the Nyquist frequency, and at the lowest
// cutoffs of high sample rates it creeps above 1.
inline bool highpassAbove(const float* k, int32_t n) { return k[n] > -1.0f; }
inline bool highpassBelow(const float* k, int32_t n) { return k[n] < 1.0f; }

// The one-pole ladders' resonance compensation turns negative (the loop turns
// into positive feedback) once the cutoff passes about 0.39 of the rate the
// ladder runs at.
inline bool loopNegative(const float* comp, int32_t n) { return comp[n] > 0.0f; }

// "ZQ-SV-volt" holds 2 sin(pi F / rate): it rises up to the Nyquist frequency
// and falls beyond it, below 0 past the sample rate. The capped stages are
// stable for any coefficient the cap lets through, so the limit is where the
// table stops rising: the cutoff never passes the Nyquist frequency.
inline bool stillRising(const float* f, int32_t n) { return n == 0 || f[n] > f[n - 1]; }

// The notch of a stage of damping 1 without a cap passes the Nyquist
// frequency at a gain of (2 - f^2 / 2) / (2 - f - f^2 / 2), which grows
// without bound as f nears sqrt(5) - 1, where the stage turns unstable. Two
// such notches in series ("RsvBr") at that edge turned noise into output far
// beyond 100 at low rates, so f is held to where each notch's gain there is
// at most 8: 3.5 f^2 + 8 f < 14, that is f < 1.1606. The top position at
// 44.1 kHz gives f = 1.158 (a gain of 7.75), so that rate and all above keep
// the top.
inline bool notchGainBounded(const float* f, int32_t n) {
    return f[n] * (f[n] * 3.5f + 8.0f) < 14.0f;
}

}  // namespace zq::filter::stability
