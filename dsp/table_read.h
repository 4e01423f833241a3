// The interpolated read of a shared table, used by every module that reads
// coefficient or shaping tables per sample.
#pragma once

#include <cstdint>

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
// finite in-range position reads exactly as the formula says.
inline float readAt(const float* table, int32_t count, float pos) {
    const auto top = static_cast<float>(count - 2);
    if (!(pos >= 0.0f)) pos = 0.0f;  // NaN compares false: it lands on entry 0 too
    if (pos > top) pos = top;
    const auto n = static_cast<int32_t>(pos);
    const float frac = pos - static_cast<float>(n);
    return (table[n + 1] - table[n]) * frac + table[n];
}

// Reads `table` at position v in table units (v * TABLE_SCALE entries).
inline float read(const float* table, int32_t count, float v) {
    return readAt(table, count, v * TABLE_SCALE);
}

}  // namespace zq::dsp
