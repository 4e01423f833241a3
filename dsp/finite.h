// Finiteness checks for recursive state, run once per block: a NaN or an
// infinity that reaches a recursive state stays there until it is cleared,
// so routines look at their state after a block and clear what is not finite.
#pragma once

#include <span>

namespace zq::dsp {

// Whether every value is finite. x - x is 0 for a finite x and NaN for a NaN
// or an infinity, and a NaN survives the sum, so one compare at the end tells
// for the whole set.
template <class T>
inline bool allFinite(std::span<const T> values) {
    T probe = 0;
    for (const T v : values) probe += v - v;
    return probe == 0;
}

// The same for a few named values: allFinite(s1, s2, s3).
template <class... T>
inline bool allFinite(T... values) {
    return ((values - values) + ... + 0.0f) == 0.0f;
}

}  // namespace zq::dsp
