// The drawing decisions of zqhost plot, on the measure library directly:
// labels, colours, the gain range, phase wraps and the decay that tells a
// self-oscillating run from a response. Each against hand-worked figures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "figure.h"
#include "measure.h"

namespace {

using zq::tool::curveColour;
using zq::tool::decayDb;
using zq::tool::gainRange;
using zq::tool::phaseBreaks;
using zq::tool::roundedTexts;

// Stands for a missing point in a curve. NaN never equals itself, so a vector holding one cannot
// be checked with EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// `minDigits` counts significant digits, not decimals: with 2, 1/11 = 0.0909 gives "0.091" and
// 2/11 = 0.1818 gives "0.18".
struct RoundingCase {
    const char* what;
    std::vector<double> values;
    int minDigits;
    std::vector<std::string> texts;
};

// The digits are a minimum: at two, 1.0, 1.001 and 1.002 would all read "1", so the labels go to
// four. They never cut whole digits: 316.227766 at three is "316", but 3162.27766 is "3162".
TEST(PlotLabels, AreRoundedToTheDigitsThatTellThemApart) {
    const RoundingCase cases[] = {
        {"0..1 in 12 (step 1/11)",
         {0, 1.0 / 11, 2.0 / 11, 3.0 / 11, 4.0 / 11, 5.0 / 11, 6.0 / 11, 7.0 / 11, 8.0 / 11,
          9.0 / 11, 10.0 / 11, 1},
         2,
         {"0", "0.091", "0.18", "0.27", "0.36", "0.45", "0.55", "0.64", "0.73", "0.82", "0.91",
          "1"}},
        {"close values need more digits", {1.0, 1.001, 1.002}, 2, {"1", "1.001", "1.002"}},
        {"plain numbers, no exponent", {100.0, 1000.0, 10000.0}, 2, {"100", "1000", "10000"}},
        {"Hz, three digits",
         {100.0, 316.227766, 1000.0, 3162.27766},
         3,
         {"100", "316", "1000", "3162"}},
        {"signs and zero", {-0.5, -1e-17, 0.5}, 2, {"-0.5", "0", "0.5"}},
    };
    for (const RoundingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(roundedTexts(c.values, c.minDigits), c.texts);
    }
}

// Hue, lightness and all: two colours closer than this in RGB are hard to tell
// apart as thin lines.
double distance(const std::string& a, const std::string& b) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Reads "#rrggbb": the hex pairs start at characters 1, 3 and 5. "#ff0000" against
        // "#000000" gives 255, 0, 0 and so a distance of 255.
        const double d = std::stoi(a.substr(1 + 2 * i, 2), nullptr, 16) -
                         std::stoi(b.substr(1 + 2 * i, 2), nullptr, 16);
        sum += d * d;
    }
    return std::sqrt(sum);
}

TEST(PlotColours, NeverRepeatAndTheFirstOnesStandApart) {
    std::set<std::string> seen;
    for (size_t k = 0; k < 500; ++k) {
        const std::string c = curveColour(k);
        // An ASSERT, so that a malformed colour ends the test before distance() cuts it into hex
        // pairs.
        ASSERT_EQ(c.size(), 7u) << c;
        EXPECT_TRUE(seen.insert(c).second) << "curve " << k << " repeats " << c;
    }
    // With j below i each of the 120 pairs is compared once, and no colour with itself.
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_GT(distance(curveColour(i), curveColour(j)), 40.0)
                << "curves " << j << " and " << i << ": " << curveColour(j) << " "
                << curveColour(i);
}

struct RangeCase {
    const char* what;
    std::vector<std::vector<double>> curves;
    std::pair<double, double> range;
};

// Each range is {bottom, top} in dB. The top is a multiple of ten above the highest point: 0 gives
// 10, 73 gives 80, -3 gives 0. The bottom is 90 below that, unless a lower curve needs more room:
// 80 - 90 = -10 would hide the curve that peaks at 0, so it goes down to -40.
TEST(PlotGainRange, KeepsEveryCurvesPassbandInThePicture) {
    const RangeCase cases[] = {
        {"one curve: 90 dB below the top", {{0.0, -20.0, -120.0}}, {-80.0, 10.0}},
        // The README's first plot: a self-oscillating curve 73 dB up, the
        // Res 0 curve flat at 0 dB; the old rule ended the picture at -10 dB.
        {"a curve far above another", {{0.0, -60.0}, {33.0, 73.0, 10.0}}, {-40.0, 80.0}},
        {"a silent curve is left out", {{-200.0, -200.0}, {0.0, -50.0}}, {-80.0, 10.0}},
        {"NaN is no point", {{nan, -3.0, -10.0}}, {-90.0, 0.0}},
        {"nothing to show", {{-200.0}}, {-90.0, 10.0}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gainRange(c.curves), c.range);
    }
}

TEST(PlotPhase, BreaksAtTheWrapsOnly) {
    // A phase falling steadily through -180 (drawn as +180 after the wrap).
    std::vector<double> falling;
    // std::remainder rounds a tie to the even multiple, so -180 stays at i = 9 and the first wrap
    // shows at i = 10 (160). At i = 27, -540 becomes +180 after -160, the second wrap.
    for (int i = 0; i < 40; ++i)
        falling.push_back(std::remainder(-20.0 * i, 360.0));  // 0, -20, .., -180, 160, ..
    const auto broken = phaseBreaks(falling);
    ASSERT_EQ(broken.size(), falling.size());
    for (size_t i = 1; i < broken.size(); ++i) {
        // An ordinary step is 20 degrees and a wrap 340. The first point after the wrap is the one
        // replaced by NaN, so that point is not drawn.
        const bool wraps = std::fabs(falling[i] - falling[i - 1]) > 180.0;
        EXPECT_EQ(std::isnan(broken[i]), wraps) << "point " << i << ": " << falling[i];
        if (!wraps) {
            EXPECT_EQ(broken[i], falling[i]);
        }
        if (std::isfinite(broken[i]) && std::isfinite(broken[i - 1])) {
            EXPECT_LE(std::fabs(broken[i] - broken[i - 1]), 180.0) << "a line across at " << i;
        }
    }
    // The last value is 9 and the largest step 120, so nothing may be replaced and the vectors can
    // be compared whole.
    const std::vector<double> smooth{10.0, 50.0, 170.0, 90.0, -170.0 + 179.0};
    EXPECT_EQ(phaseBreaks(smooth), smooth);
}

struct DecayCase {
    const char* what;
    std::vector<float> output;
    bool oscillates;
};

// A sine of about 126 samples per period under an envelope: a factor of 1.0 holds its level, and
// 1.00001 grows it to about 1.9 times over 65536 samples.
std::vector<float> ringing(double decayPerSample, size_t n) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(std::pow(decayPerSample, static_cast<double>(i)) *
                                    std::sin(0.05 * static_cast<double>(i)));
    return out;
}

TEST(SelfOscillation, IsARunThatHasNotDiedAwayByItsEnd) {
    const size_t n = 65536;
    std::vector<float> impulse(n, 0.0f);
    impulse[0] = 0.1f;
    std::vector<float> latched(n, 0.0f);
    for (size_t i = 100; i < n; ++i) latched[i] = 0.8f;  // stuck at a level
    std::vector<float> blownUp = ringing(1.0, n);
    // Ten samples before the end, so nearly all of the run is an ordinary steady oscillation and
    // the infinity lies in its tail.
    blownUp[n - 10] = std::numeric_limits<float>::infinity();
    const DecayCase cases[] = {
        {"a plain impulse", impulse, false},
        {"ringing, 60 dB down in 8000 samples", ringing(std::pow(10.0, -3.0 / 8000.0), n), false},
        {"a steady oscillation", ringing(1.0, n), true},
        {"a growing oscillation", ringing(1.00001, n), true},
        {"latched at a level", latched, true},
        {"blown up to infinity", blownUp, true},
        {"silence", std::vector<float>(n, 0.0f), false},
    };
    for (const DecayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A comparison with NaN is false, so the infinite run passes only if decayDb gives a real
        // number or infinity at or above the threshold; silence must come out below it.
        EXPECT_EQ(decayDb(c.output) >= zq::tool::selfOscillationDb, c.oscillates)
            << decayDb(c.output) << " dB";
    }
}

}  // namespace
