// Controls far outside their pins' range (a CV that overshoots, an LFO on Res
// above 10 V, a Cutoff below 0) keep every mode's output finite and bounded at
// every sample rate, held or swept; a Res beyond a mode's range renders as the
// nearest end of it. (That a Res inside the range renders as it always did
// shows in the golden hashes and the modes' transcriptions.)
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "hashed_noise.h"
#include "mode_rows.h"
#include "res_ranges.h"

namespace filter_test {
namespace {

constexpr float RATES[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f};

// Each of Cutoff and Res takes every one of these, with every one of the other.
constexpr float VALUES[] = {-10.0f, -1.0f, -0.1f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 10.0f, 100.0f};

// Far above what an input of amplitude 1 makes a bounded mode give, far below
// what an unbounded one reaches within a hold.
constexpr float BOUND = 100.0f;

// The sanitizer build runs about twenty times slower: shorter holds and
// sweeps there still visit every pair of values.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t HOLD = 256, SWEEP = 64;
#else
constexpr size_t HOLD = 2048, SWEEP = 512;
#endif

// Noise and a 440 Hz sine, each at amplitude 0.5.
float input(size_t i, float rate) {
    const float t = static_cast<float>(i) / rate;
    return 0.5f * zq::test::hashedNoise(static_cast<uint32_t>(i), 11) +
           0.5f * std::sin(2764.6015f * t);
}

void push(Controls& c, float rate, float cutoff, float res, float poles) {
    c.in.push_back(input(c.size(), rate));
    c.cutoff.push_back(cutoff);
    c.res.push_back(res);
    c.poles.push_back(poles);
}

// From a to b in n samples, a included.
float ramp(float a, float b, size_t i, size_t n) {
    return a + (b - a) * static_cast<float>(i) / static_cast<float>(n);
}

// One control sweeps through VALUES, from each to the next, up and down by
// turns, while the other holds each of VALUES in turn and sweeps on to the
// next between the turns; `sweepsCutoff` says which one is which. Both move
// only by sweeps. (A step is a different matter: "*Mgd" at 8 kHz with Res at
// 1 diverges when Cutoff steps from 0.5 to 1.)
Controls sweeps(float rate, bool sweepsCutoff, float poles) {
    Controls c;
    const auto add = [&](float moving, float held) {
        push(c, rate, sweepsCutoff ? moving : held, sweepsCutoff ? held : moving, poles);
    };
    const size_t last = std::size(VALUES) - 1;
    for (size_t h = 0; h <= last; ++h) {
        const bool up = h % 2 == 0;
        for (size_t v = 0; v < last; ++v) {
            const size_t from = up ? v : last - v, to = up ? v + 1 : last - v - 1;
            for (size_t i = 0; i < SWEEP; ++i)
                add(ramp(VALUES[from], VALUES[to], i, SWEEP), VALUES[h]);
        }
        if (h < last)
            for (size_t i = 0; i < SWEEP; ++i)
                add(VALUES[up ? last : 0], ramp(VALUES[h], VALUES[h + 1], i, SWEEP));
    }
    return c;
}

// The first sample that is not finite or beyond BOUND, with its controls.
void expectBounded(const std::vector<float>& out, const Controls& c) {
    for (size_t i = 0; i < out.size(); ++i)
        if (!(std::fabs(out[i]) < BOUND)) {
            ADD_FAILURE() << "sample " << i << " at Cutoff " << c.cutoff[i] << ", Res " << c.res[i]
                          << ", \"SVF Poles\" " << c.poles[i] << " is " << out[i];
            return;
        }
}

class ControlRange : public ::testing::TestWithParam<ModeRow> {
protected:
    Mode mode() const { return GetParam().mode; }
    Host host;
};

// Every pair of held values from a fresh start, "SVF Poles" at both ends.
TEST_P(ControlRange, HeldControlsKeepTheOutputBounded) {
    for (const float rate : RATES) {
        auto inst = streamingFilter(host, mode(), rate);
        for (const float poles : {0.0f, 1.0f})
            for (const float cutoff : VALUES)
                for (const float res : VALUES) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz");
                    Controls c;
                    for (size_t i = 0; i < HOLD; ++i) push(c, rate, cutoff, res, poles);
                    retrigger(*inst);
                    expectBounded(renderControls(*inst, c), c);
                }
    }
}

// Sweeps through every value, each control against every held value of the
// other, without a reset between them.
TEST_P(ControlRange, SweptControlsKeepTheOutputBounded) {
    for (const float rate : RATES)
        for (const bool sweepsCutoff : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << rate << " Hz, " << (sweepsCutoff ? "Cutoff" : "Res") << " sweeps");
            auto inst = streamingFilter(host, mode(), rate);
            const Controls c = sweeps(rate, sweepsCutoff, sweepsCutoff ? 1.0f : 0.0f);
            expectBounded(renderControls(*inst, c), c);
        }
}

// Res beyond either end of the mode's range (res_ranges.h), infinite or not,
// renders what the nearest end renders, in the coefficient step and per
// sample alike. A coefficient step runs whenever Res changes, limited or not,
// and some steps also take up what changed meanwhile ("SVF Poles", the
// loudness the "Sv" modes duck by), so the odd values take turns between the
// two ends: each change of the odd Res is a change of the end it acts as.
// (A NaN, which differs from itself and so runs a step every sample, counts
// as the lower end by the same limit.)
TEST_P(ControlRange, ResBeyondTheRangeActsAsItsNearestEnd) {
    const zq::filter::ResRange range = zq::filter::resRangeOf(mode());
    if (!range.limits()) GTEST_SKIP() << "no range: Res passes as it stands";
    struct Odd {
        float value, actsAs;
    };
    const Odd odd[] = {{range.high * 2.0f + 1.0f, range.high},
                       {range.low * 2.0f - 1.0f, range.low},
                       {INF, range.high},
                       {-INF, range.low}};
    Controls beyond = modulatedControls(3000, 41, 0.3f);
    for (float& res : beyond.res) res = res * 0.8f + 0.1f;  // inside every range, off its ends
    Controls ends = beyond;
    for (size_t i = 0; i < beyond.size(); ++i) {
        if ((i / 50) % 2 == 0) continue;  // stretches of in-range Res in between
        const Odd& o = odd[(i / 7) % std::size(odd)];
        beyond.res[i] = o.value;
        ends.res[i] = o.actsAs;
    }
    auto a = streamingFilter(host, mode());
    auto b = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitPatterns(renderControls(*a, beyond), renderControls(*b, ends)));
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlRange, ::testing::ValuesIn(MODE_ROWS), rowName);

}  // namespace
}  // namespace filter_test
