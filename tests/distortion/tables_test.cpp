// The four shaping tables: their end points, the clamped start of "S_EXP",
// the curves they sample, and filling once per host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>

#include "rig.h"

namespace {

using namespace zq::test;

// Units in the last place between two floats of the same sign.
int64_t ulpDistance(float a, float b) {
    return std::llabs(static_cast<int64_t>(std::bit_cast<int32_t>(a)) -
                      static_cast<int64_t>(std::bit_cast<int32_t>(b)));
}

struct CurveCase {
    const char* name;
    long double (*curve)(long double t);
    double tolerance;
};

// The curves as closed forms of t = i / 10000, with the final factors that
// scale each to 1 at t = 1.
const CurveCase CURVES[] = {
    {"S_EXP",
     [](long double t) {
         const long double v = (std::exp(5.0L * t - 4.771L) * 4.0L - 0.034L) * 0.20018545L;
         return v < 0.0L ? 0.0L : v;
     },
     4e-7},
    {"S_PI", [](long double t) { return std::sin(t * 3.14159265358979L * 0.5L); }, 3e-7},
    {"S_EXP_INV", [](long double t) { return (1.0L - std::exp(-4.2L * t)) * 1.0152239L; }, 4e-7},
    {"S_TANH", [](long double t) { return std::tanh(5.0L * t) * 5.0L * 0.20001815L; }, 3e-7},
};

class ShapingTables : public ::testing::Test {
protected:
    void SetUp() override { rig = std::make_unique<Rig>(host, 1, 0); }
    const float* table(const char* name) {
        return host.sharedTable(name, -1.0f, TABLE_COUNT).first->data();
    }
    zq::host::Host host;
    std::unique_ptr<Rig> rig;
};

TEST_F(ShapingTables, AreRequestedWithoutSampleRateAndFilledOnOpen) {
    for (const auto& c : CURVES) {
        const auto [t, isNew] = host.sharedTable(c.name, -1.0f, TABLE_COUNT);
        EXPECT_FALSE(isNew) << c.name;
        EXPECT_EQ(t->size(), static_cast<size_t>(TABLE_COUNT)) << c.name;
    }
}

TEST_F(ShapingTables, RunFromZeroToOne) {
    for (const auto& c : CURVES) {
        const float* t = table(c.name);
        EXPECT_EQ(t[0], 0.0f) << c.name;
        EXPECT_LE(ulpDistance(t[10000], 1.0f), 2) << c.name << " ends at " << t[10000];
        EXPECT_EQ(t[10001], 0.0f) << c.name << ": the spare entry stays as the host made it";
    }
}

TEST_F(ShapingTables, RisingExponentialIsClampedToZeroForItsFirstSevenEntries) {
    const float* e = table("S_EXP");
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(e[i], 0.0f) << i;
    EXPECT_GT(e[7], 0.0f);
}

TEST_F(ShapingTables, SampleTheirCurves) {
    for (const auto& c : CURVES) {
        const float* t = table(c.name);
        for (int i = 0; i <= 10000; ++i) {
            const long double expected = c.curve(static_cast<long double>(i) / 10000.0L);
            ASSERT_NEAR(t[i], static_cast<double>(expected), c.tolerance)
                << c.name << "[" << i << "]";
        }
    }
}

TEST_F(ShapingTables, AreRisingCurves) {
    for (const auto& c : CURVES) {
        const float* t = table(c.name);
        for (int i = 1; i <= 10000; ++i) ASSERT_GE(t[i], t[i - 1]) << c.name << "[" << i << "]";
    }
}

TEST_F(ShapingTables, ASecondInstanceFillsNothing) {
    // Mark an entry of each table; a second instance that refilled the group
    // would overwrite the marks.
    for (const auto& c : CURVES)
        host.sharedTable(c.name, -1.0f, TABLE_COUNT).first->at(5000) = 7.0f;
    Rig second(host, 3, 2);
    for (const auto& c : CURVES) EXPECT_EQ(table(c.name)[5000], 7.0f) << c.name;
}

}  // namespace
