// Checks of recursive state, run once per block. A NaN or an infinity that
// reaches a recursive state stays there until it is cleared, and a finite but
// absurd value (from an input near the float maximum) takes minutes to decay
// out of a resonant filter, holding the output far beyond any signal all that
// time. So routines look at the state they carry over after each block and
// clear it, as their reset does, when it is not usable.
#pragma once

#include <span>

#include "lanes.h"

namespace zq::dsp {

// A usable state value is finite and below this magnitude. Full scale is 1
// (10 V) and a resonant filter's state at full scale stays within a few
// thousand, so no signal that audio inputs and in-range controls produce comes
// near it, and a state that passes is left alone: no output bit changes. The
// bound is low on purpose: after an input near the float maximum a recursive
// state decaying from even 1e17 holds the output far off for several blocks,
// while a state cleared at this bound gives ordinary output within one block.
inline constexpr float USABLE_LIMIT = 1e6f;

// Whether every value is usable. The compare is false for a NaN too; the
// results are combined without a branch per value.
template <class T>
inline bool allUsable(std::span<const T> values) {
    bool usable = true;
    for (const T v : values)
        usable &= (v < static_cast<T>(USABLE_LIMIT)) & (v > -static_cast<T>(USABLE_LIMIT));
    return usable;
}

// The same for a few named values: allUsable(s1, s2, s3).
template <class... T>
inline bool allUsable(T... values) {
    return (... &
            ((values < static_cast<T>(USABLE_LIMIT)) & (values > -static_cast<T>(USABLE_LIMIT))));
}

// The lanes whose values are all usable: a mask, so that each channel is
// judged (and cleared) on its own.
template <class S, int W>
inline LaneMask<S, W> usableLanes(std::span<const Lanes<S, W>> values) {
    LaneMask<S, W> usable = Lanes<S, W>(0) == Lanes<S, W>(0);
    for (const Lanes<S, W> v : values)
        usable = usable & (v < static_cast<S>(USABLE_LIMIT)) & (v > -static_cast<S>(USABLE_LIMIT));
    return usable;
}

}  // namespace zq::dsp
