// The interpolated table read: exact at every in-range position, and never
// outside the table for any float (run under the sanitizers too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "table_read.h"

namespace {

using zq::dsp::read;
using zq::dsp::readAt;

constexpr int32_t COUNT = 10002;  // entries 0 .. 10000 filled, 10001 the spare

// A table exactly `COUNT` long, so that any read past it trips the address
// sanitizer. Entry i holds 3 i + 1 (exact in float), the spare a finite 0.
std::vector<float> rampTable() {
    std::vector<float> t(COUNT, 0.0f);
    for (int32_t i = 0; i < COUNT - 1; ++i) t[i] = 3.0f * static_cast<float>(i) + 1.0f;
    return t;
}

TEST(TableRead, IntegerPositionsReadTheirEntryExactly) {
    const auto t = rampTable();
    for (int32_t n : {0, 1, 2, 4999, 5000, 9999, 10000})
        EXPECT_EQ(readAt(t.data(), COUNT, static_cast<float>(n)), t[n]) << n;
}

TEST(TableRead, FractionalPositionsInterpolateInTheWrittenOrder) {
    std::vector<float> t(COUNT, 0.0f);
    t[7] = 0.1f;
    t[8] = 0.7f;
    const float pos = 7.3f;
    const float frac = pos - 7.0f;
    EXPECT_EQ(readAt(t.data(), COUNT, pos), (t[8] - t[7]) * frac + t[7]);
}

TEST(TableRead, PositionInTableUnitsIsTenThousandEntriesPerUnit) {
    const auto t = rampTable();
    EXPECT_EQ(read(t.data(), COUNT, 0.5f), t[5000]);
    EXPECT_EQ(read(t.data(), COUNT, 0.0f), t[0]);
    EXPECT_EQ(read(t.data(), COUNT, 1.0f), t[10000]);  // the spare entry with weight 0
    const float p = 0.123456f * 10000.0f;
    const auto n = static_cast<int32_t>(p);
    EXPECT_EQ(read(t.data(), COUNT, 0.123456f),
              (t[n + 1] - t[n]) * (p - static_cast<float>(n)) + t[n]);
}

struct OutOfRange {
    const char* what;
    float pos;
    int32_t entry;  // the entry the read lands on
};

TEST(TableRead, PositionsOutsideTheTableLandOnItsEnds) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const OutOfRange cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0},
        {"minus infinity", -inf, 0},
        {"negative", -1.0f, 0},
        {"tiny negative", -1e-30f, 0},
        {"huge negative", -3e38f, 0},
        {"plus infinity", inf, 10000},
        {"huge", 3e38f, 10000},
        {"just past the top", 10000.5f, 10000},
        {"past the spare entry", 10001.0f, 10000},
        {"beyond int range", 5e9f, 10000},
    };
    const auto t = rampTable();
    for (const auto& c : cases) {
        const float v = readAt(t.data(), COUNT, c.pos);
        EXPECT_EQ(v, t[c.entry]) << c.what;
        EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
}

TEST(TableRead, NonFiniteTableUnitsStayInside) {
    const auto t = rampTable();
    EXPECT_EQ(read(t.data(), COUNT, std::nanf("")), t[0]);
    EXPECT_EQ(read(t.data(), COUNT, 2.0f), t[10000]);
    EXPECT_EQ(read(t.data(), COUNT, std::numeric_limits<float>::infinity()), t[10000]);
    EXPECT_EQ(read(t.data(), COUNT, -std::numeric_limits<float>::infinity()), t[0]);
}

}  // namespace
