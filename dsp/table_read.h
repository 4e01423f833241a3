// The interpolated read of a shared table, used by every module that reads
// coefficient or shaping tables per sample.
#pragma once

#include <cstdint>

#include "lanes.h"

namespace zq::dsp {

// Entries per unit of table position: 0.1 of position is 1000 entries.
inline constexpr float TABLE_SCALE = 10000.0f;

// Reads `table` at fractional index `pos` with linear interpolation:
//   n = pos truncated, result = (T[n + 1] - T[n]) * (pos - n) + T[n]
// `count` is the element count the table was requested with; entries
// 0 .. count - 2 are filled and entry count - 1 is a finite 0 read with
// weight 0 at the very top.
//
// Every index stays inside the table for any float. A position that is NaN
// or below 0 reads entry 0, one above count - 2 reads entry count - 2; the
// callers limit their positions to the range their tables cover, so every
// finite in-range position reads exactly as the formula says. With lanes,
// each lane reads its own entries (the same limits per lane).
template <class T>
inline T readAt(const float* table, int32_t count, T pos) {
    const auto top = static_cast<float>(count - 2);
    pos = select(!(pos >= 0.0f), T(0.0f), pos);  // NaN compares false: it lands on entry 0 too
    pos = select(pos > top, T(top), pos);
    const auto n = truncate(pos);
    const T frac = pos - toFloat(n);
    const T low = gather(table, n, 0);
    return (gather(table, n, 1) - low) * frac + low;
}

// Reads `table` at position v in table units (v * TABLE_SCALE entries).
template <class T>
inline T read(const float* table, int32_t count, T v) {
    return readAt(table, count, v * TABLE_SCALE);
}

}  // namespace zq::dsp
