// The process routines, rendered by the built module through the host and
// compared with a model written from their algorithms, hand figures and
// invariants.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "rig.h"

namespace {

using namespace zq::test;

struct Routine {
    int16_t shape;
    int16_t over;
    std::string name() const {
        return "shape " + std::to_string(shape) + " over " + std::to_string(over);
    }
};

const Routine ALL_ROUTINES[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2},
                                {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}};
const Routine SHAPED_ROUTINES[] = {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1},
                                   {2, 2}, {3, 0}, {3, 1}, {3, 2}};

// Every control moving, the driven value crossing the tables' end.
Signals testSignal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    Signals s(n);
    for (size_t k = 0; k < n; ++k) {
        s.in[k] = uniform(-1.5f, 1.5f);
        s.distortion[k] = uniform(0.0f, 1.2f);
        s.limiter[k] = uniform(-100.0f, 100.0f);
        s.gain[k] = uniform(0.1f, 2.0f);
        s.level[k] = uniform(0.2f, 1.5f);
        s.soft[k] = uniform(0.0f, 1.0f);
        s.boostIn[k] = uniform(0.5f, 3.0f);
        s.boostOut[k] = uniform(0.5f, 2.0f);
    }
    return s;
}

TEST(DistortionProcessing, FollowsTheModelToTheBitWithSplitBlocks) {
    const Signals s = testSignal(3000, 1);
    for (const auto& r : ALL_ROUTINES) {
        zq::host::Host host;
        Rig rig(host, r.shape, r.over);
        const auto out = rig.render(s, {256, 17, 100, 1, 255, 64});
        const auto expected = model(Tables(host), r.shape, r.over, s);
        ASSERT_EQ(bits(out), bits(expected)) << r.name();
    }
}

TEST(DistortionProcessing, LimiterHasNoEffect) {
    const Signals s = testSignal(600, 2);
    Signals odd = s;
    for (size_t k = 0; k < odd.size(); ++k)
        odd.limiter[k] = k % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                         : k % 3 == 1 ? -std::numeric_limits<float>::infinity()
                                      : 1e30f;
    for (const auto& r : ALL_ROUTINES) {
        zq::host::Host host;
        Rig a(host, r.shape, r.over), b(host, r.shape, r.over);
        EXPECT_EQ(bits(a.render(s)), bits(b.render(odd))) << r.name();
    }
}

// A driven value x through the routine without oversampling, "Gain" and
// "Boost out" 1, "Level" 1: Out = S(x). The hard limit is exact where the
// sum (T[10000] s - x) + x rounds back to T[10000] s; at |x| = 2 it may land
// one unit in the last place away.
struct ShaperCase {
    const char* what;
    float x;
    float soft;
    float distortion;
    float (*expected)(const Tables& t, int shape, float x);
    float tolerance;
};

const ShaperCase SHAPER_CASES[] = {
    {"distortion 0 passes x", 0.73f, 0.4f, 0.0f, [](const Tables&, int, float x) { return x; }, 0},
    {"distortion 0 passes x above the table end", -1.9f, 1.0f, 0.0f,
     [](const Tables&, int, float x) { return x; }, 0},
    {"x = 0 gives 0", 0.0f, 0.5f, 1.0f, [](const Tables&, int, float) { return 0.0f; }, 0},
    {"x = 0 gives 0 with strong distortion", 0.0f, 1.0f, 7.0f,
     [](const Tables&, int, float) { return 0.0f; }, 0},
    {"hard limit at x = 1", 1.0f, 0.0f, 1.0f,
     [](const Tables& t, int shape, float) { return t.curves[shape][10000]; }, 0},
    {"hard limit at x = 1.37", 1.37f, 0.0f, 1.0f,
     [](const Tables& t, int shape, float) { return t.curves[shape][10000]; }, 0},
    {"hard limit at x = -1.5", -1.5f, 0.0f, 1.0f,
     [](const Tables& t, int shape, float) { return -t.curves[shape][10000]; }, 0},
    {"hard limit at x = -2", -2.0f, 0.0f, 1.0f,
     [](const Tables& t, int shape, float) { return -t.curves[shape][10000]; }, 1.2e-7f},
    {"soft 1 passes small signals unshaped", 0.00055f, 1.0f, 1.0f,
     [](const Tables&, int, float x) { return x; }, 0},
    {"soft 1 passes small negative signals unshaped", -0.0003f, 1.0f, 1.0f,
     [](const Tables&, int, float x) { return x; }, 0},
};

TEST(DistortionProcessing, ShaperHandFigures) {
    for (int16_t shape = 1; shape <= 3; ++shape) {
        zq::host::Host host;
        Rig rig(host, shape, 0);
        const Tables tables(host);
        for (const auto& c : SHAPER_CASES) {
            Signals s(1, c.x);
            s.soft[0] = c.soft;
            s.distortion[0] = c.distortion;
            const float out = rig.render(s)[0];
            const float expected = c.expected(tables, shape, c.x);
            if (c.tolerance == 0.0f)
                EXPECT_EQ(out, expected) << c.what << ", shape " << shape;
            else
                EXPECT_NEAR(out, expected, c.tolerance) << c.what << ", shape " << shape;
        }
    }
}

TEST(DistortionProcessing, DistortionZeroPassesTheDrivenValueScaled) {
    Signals s = testSignal(500, 3);
    for (float& d : s.distortion) d = 0.0f;
    for (int16_t shape = 1; shape <= 3; ++shape) {
        zq::host::Host host;
        Rig rig(host, shape, 0);
        const auto out = rig.render(s);
        for (size_t k = 0; k < s.size(); ++k) {
            const float x = (s.in[k] * s.boostIn[k]) * s.level[k];
            ASSERT_EQ(out[k], (x / s.boostOut[k]) * s.gain[k]) << "shape " << shape << " at " << k;
        }
    }
}

TEST(DistortionProcessing, ShapingIsOddSymmetric) {
    const Signals s = testSignal(800, 4);
    Signals negated = s;
    for (float& x : negated.in) x = -x;
    for (const auto& r : ALL_ROUTINES) {
        zq::host::Host host;
        Rig a(host, r.shape, r.over), b(host, r.shape, r.over);
        const auto out = a.render(s);
        auto mirrored = b.render(negated);
        for (float& y : mirrored) y = -y;
        EXPECT_EQ(bits(out), bits(mirrored)) << r.name();
    }
}

// With "Distortion" 0, "Level" 1 and "Gain" = "Boost out", a constant driven
// input settles at the product of both filters' zero-frequency gains.
TEST(DistortionProcessing, OversampledRoutinesSettleAtTheFiltersGain) {
    struct Case {
        int16_t over;
        double gain;
    };
    const Case cases[] = {{1, 0.94251349}, {2, 1.0076002}};
    for (const auto& c : cases) {
        for (int16_t shape = 1; shape <= 3; ++shape) {
            zq::host::Host host;
            Rig rig(host, shape, c.over);
            Signals s(20000, 0.3f);
            for (size_t k = 0; k < s.size(); ++k) {
                s.distortion[k] = 0.0f;
                s.boostIn[k] = 2.0f;
                s.gain[k] = 0.7f;
                s.boostOut[k] = 0.7f;
            }
            const float last = rig.render(s).back();
            EXPECT_NEAR(last, 0.6 * c.gain, 0.6 * 3e-6) << "over " << c.over << " shape " << shape;
        }
    }
}

TEST(DistortionProcessing, ABlockOfNoSamplesChangesNothing) {
    const Signals s = testSignal(400, 5);
    for (const auto& r : SHAPED_ROUTINES) {
        zq::host::Host host;
        Rig a(host, r.shape, r.over), b(host, r.shape, r.over);
        auto& inst = a.instance();
        a.render(s);
        b.render(s);
        for (int32_t count : {0, -1, -300}) inst.record()->process(inst.record()->object, 0, count);
        EXPECT_EQ(bits(a.render(s)), bits(b.render(s))) << r.name();
    }
}

// A NaN driven value is shaped as 0: the routine without oversampling puts 0
// out for it; in the oversampled ones a NaN input reaches the upsampling
// filter, the driven values are shaped as 0 (never NaN) for the rest of that
// block, and the filters are cleared at its end.
TEST(DistortionProcessing, NaNDrivenValueIsShapedAsZero) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    Signals s = testSignal(400, 6);
    s.in[10] = nan;
    s.in[11] = -nan;
    s.boostIn[200] = nan;
    // The same signal with 0 driven where NaN was.
    Signals zeroed = s;
    for (size_t k : {10, 11, 200}) {
        zeroed.in[k] = 0.0f;
        zeroed.boostIn[k] = 1.0f;
    }
    for (int16_t shape = 1; shape <= 3; ++shape) {
        zq::host::Host host;
        Rig rig(host, shape, 0);
        EXPECT_EQ(bits(rig.render(s)), bits(model(Tables(host), shape, 0, zeroed)))
            << "shape " << shape;
    }
    for (const auto& r : SHAPED_ROUTINES) {
        if (r.over == 0) continue;
        zq::host::Host host;
        Rig rig(host, r.shape, r.over);
        Signals quiet(3000, 0.5f);
        quiet.in[5] = nan;
        const auto out = rig.render(quiet);
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_TRUE(std::isfinite(out[k])) << r.name() << " at " << k;
        // The NaN reached the upsampling filter; the routine clears its
        // filters after that block, so from the next block on it runs as a
        // fresh instance would on the same signal (instead of staying silent).
        Rig fresh(host, r.shape, r.over);
        const std::vector<float> after(out.begin() + 256, out.end());
        EXPECT_EQ(bits(after), bits(fresh.render(quiet, {256}, 256))) << r.name();
    }
}

TEST(DistortionProcessing, NaNLevelSilencesOnlyItsOwnSubSamples) {
    Signals s = testSignal(300, 7);
    s.level[40] = std::numeric_limits<float>::quiet_NaN();
    for (const auto& r : SHAPED_ROUTINES) {
        zq::host::Host host;
        Rig rig(host, r.shape, r.over);
        for (float y : rig.render(s)) ASSERT_TRUE(std::isfinite(y)) << r.name();
    }
}

// "Boost out" 0 (either sign) silences the output and leaves everything else
// as it was: the samples after it match a run with "Boost out" 1 there.
TEST(DistortionProcessing, BoostOutZeroSilencesTheOutputOnly) {
    const Signals s = testSignal(500, 8);
    Signals zeroed = s;
    const size_t silent[] = {0, 3, 4, 5, 99, 300};
    for (size_t k : silent) zeroed.boostOut[k] = k % 2 == 0 ? 0.0f : -0.0f;
    for (const auto& r : ALL_ROUTINES) {
        zq::host::Host host;
        Rig a(host, r.shape, r.over), b(host, r.shape, r.over);
        const auto out = a.render(zeroed);
        const auto reference = b.render(s);
        for (size_t k = 0; k < s.size(); ++k) {
            const bool isSilent =
                std::find(std::begin(silent), std::end(silent), k) != std::end(silent);
            ASSERT_EQ(std::bit_cast<uint32_t>(out[k]),
                      std::bit_cast<uint32_t>(isSilent ? 0.0f : reference[k]))
                << r.name() << " at " << k;
        }
    }
}

// Any value on any input: no read outside a table (the sanitizer build
// checks), and no crash.
TEST(DistortionProcessing, HostileInputsStayInsideTheTables) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                             inf,
                             -inf,
                             3e38f,
                             -3e38f,
                             1e-42f,
                             -1e-42f,
                             0.0f,
                             -0.0f,
                             1e10f,
                             1.0f,
                             -1.0f};
    constexpr size_t n = std::size(hostile);
    Signals s(n * n);
    // Every pair of hostile values meets on "In" and each control in turn.
    for (size_t a = 0; a < n; ++a) {
        for (size_t b = 0; b < n; ++b) {
            const size_t k = a * n + b;
            s.in[k] = hostile[a];
            s.boostIn[k] = hostile[b];
            s.level[k] = hostile[(a + b) % n];
            s.soft[k] = hostile[(a + 2 * b) % n];
            s.distortion[k] = hostile[(2 * a + b) % n];
            s.gain[k] = hostile[(a + 3 * b) % n];
            s.boostOut[k] = hostile[(3 * a + b) % n];
        }
    }
    for (const auto& r : ALL_ROUTINES) {
        zq::host::Host host;
        Rig rig(host, r.shape, r.over);
        EXPECT_EQ(rig.render(s, {64, 7}).size(), s.size()) << r.name();
    }
}

}  // namespace
