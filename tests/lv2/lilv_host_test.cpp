// zq.lv2 driven by a small liblilv host where lv2apply cannot go: CV ports,
// run sizes from 1 to the maximum block and beyond, no options feature,
// re-activation, a gate on "Voice" and ramps on controls. The reference is
// the same signals rendered through the host library's Graph, as zqhost
// renders them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>

#include "lilv_rig.h"

namespace {

using zq::lv2::Variant;
using zq::test::defaultRender;
using zq::test::firstDifference;
using zq::test::Lv2Instance;
using zq::test::portOf;
using zq::test::Render;
using zq::test::renderGraph;
using zq::test::renderLv2;
using zq::test::Samples;

constexpr float rate = 48000.0f;

Samples saw(size_t n, double hz, float amp, double phase = 0.3) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(
            amp * (2.0 * std::fmod(static_cast<double>(i) * hz / rate + phase, 1.0) - 1.0));
    return s;
}

// From `from` to `to` over samples start .. end, held before and after.
Samples ramp(size_t n, float from, float to, size_t start, size_t end) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = std::clamp(i, start, end);
        s[i] = from + (to - from) * static_cast<float>(k - start) / static_cast<float>(end - start);
    }
    return s;
}

// 1 for `high` samples every `period` samples, from `phase` on; else 0.
Samples gate(size_t n, size_t period, size_t high, size_t phase) {
    Samples s(n);
    for (size_t i = phase; i < n; ++i) s[i] = (i - phase) % period < high ? 1.0f : 0.0f;
    return s;
}

std::string uriOf(const Render& r) { return zq::lv2::pluginUri(*r.meta, r.variant); }

// Every module with its audio playing and its controls moving: ramps that
// start and stop, a gate where a module has "Voice", list changes. (Inputs
// are one sample longer than the render; see defaultRender.)
std::vector<Render> movingRenders(Variant variant, size_t frames) {
    const size_t n = frames + 1;
    std::vector<Render> all;
    {
        Render r = defaultRender("zq-lpf-over", variant, frames);
        r.inputs[0] = saw(n, 110.0, 0.6f);
        r.inputs[1] = ramp(n, 0.3f, 0.8f, 2000, 9000);
        r.inputs[2] = ramp(n, 0.0f, 0.5f, 5000, 5600);
        r.inputs[4] = Samples(n, 13.0f);  // "LP12"
        r.inputs[5] = gate(n, 3000, 700, 1000);
        all.push_back(r);
        r.inputs[4] = ramp(n, 30.0f, 35.0f, 1000, 10000);  // modes 30 .. 35 by steps
        all.push_back(r);
    }
    {
        Render r = defaultRender("zq-rivu4", variant, frames);
        r.inputs[0] = saw(n, 220.0, 0.8f);
        r.inputs[1] = ramp(n, 0.2f, 1.0f, 500, 6000);
        r.inputs[4] = Samples(n, 3.0f);
        r.inputs[5] = Samples(n, 1.0f);
        r.inputs[6] = ramp(n, 0.0f, 1.0f, 0, 3000);
        r.inputs[10] = ramp(n, 0.0f, 2.0f, 2000, 8000);
        all.push_back(r);
    }
    {
        Render r = defaultRender("zq-ring", variant, frames);
        r.inputs[0] = saw(n, 110.0, 0.5f);
        r.inputs[1] = saw(n, 330.0, 0.5f, 0.7);
        r.inputs[3] = ramp(n, 1.0f, 0.2f, 4000, 4500);
        r.inputs[6] = gate(n, 2500, 1200, 300);
        r.inputs[7] = ramp(n, 0.5f, 0.1f, 100, 7000);
        all.push_back(r);
    }
    {
        Render r = defaultRender("zq-rivid", variant, frames);
        r.inputs[0] = saw(n, 110.0, 0.5f);
        r.inputs[1] = saw(n, 165.0, 0.5f, 0.1);
        r.inputs[2] = ramp(n, 0.0f, 0.9f, 1500, 2500);
        r.inputs[3] = ramp(n, 0.0f, 1.0f, 0, n - 1);
        r.inputs[6] = Samples(n, 1.0f);
        r.inputs[7] = ramp(n, 1.0f, 0.3f, 6000, 8000);
        r.inputs[8] = ramp(n, 0.0f, 1.0f, 5000, 5001);
        all.push_back(r);
        r.inputs[2] = ramp(n, 0.9f, 0.0f, 1000, 6999);  // down to 0: silenced from 6999
        all.push_back(r);
    }
    {
        Render r = defaultRender("zq-zuvi", variant, frames);
        r.inputs[0] = saw(n, 110.0, 0.7f);
        r.inputs[1] = ramp(n, -0.5f, 0.5f, 3000, 7000);
        r.inputs[2] = saw(n, 5.0, 1.0f);
        all.push_back(r);
    }
    return all;
}

// The mixer switched off and on again while its input streams: switched off,
// it keeps computing until it has counted one block of samples in its calls,
// so where its output starts to hold depends on how the host cuts the calls.
// It matches zqhost's where the runs are zqhost's blocks.
Render mixerSwitchedOffAndOn(Variant variant, size_t frames) {
    Render r = movingRenders(variant, frames).back();
    r.inputs[4] = gate(frames + 1, 6000, 3000, 3000);
    return r;
}

void expectSameAsGraph(const Render& r, int32_t maxBlock, const std::vector<uint32_t>& runs,
                       const std::string& label) {
    Lv2Instance plugin(uriOf(r), rate, maxBlock);
    plugin.activate();
    const auto got = renderLv2(plugin, r, runs);
    const auto want = renderGraph(r, rate, maxBlock > 0 ? maxBlock : 1024, runs);
    const int64_t d = firstDifference(got, want);
    EXPECT_EQ(d, -1) << label << " " << uriOf(r);
    bool silent = true;
    for (const auto& c : want)
        silent = silent && std::all_of(c.begin(), c.end(), [](float v) { return v == 0.0f; });
    EXPECT_FALSE(silent) << label << " " << uriOf(r) << ": a silent render proves little";
}

// Runs of every size from 1 to the maximum block, in order, and then runs
// longer than it, which the plug-in splits.
std::vector<uint32_t> everyRunSize(uint32_t maxBlock) {
    std::vector<uint32_t> runs(maxBlock);
    std::iota(runs.begin(), runs.end(), 1u);
    return runs;
}

TEST(Lv2Host, CvPortsFollowZqhostsRuleForSteppedSignals) {
    expectSameAsGraph(mixerSwitchedOffAndOn(Variant::Cv, 20000), 256, {256}, "full runs");
    for (const Render& r : movingRenders(Variant::Cv, 12000)) {
        expectSameAsGraph(r, 256, {256}, "full runs");
        expectSameAsGraph(r, 256, {97, 256, 13, 1, 200}, "mixed runs");
    }
}

TEST(Lv2Host, ControlPortsStepAtTheRunStart) {
    expectSameAsGraph(mixerSwitchedOffAndOn(Variant::Control, 20000), 256, {256}, "full runs");
    for (const Render& r : movingRenders(Variant::Control, 12000)) {
        expectSameAsGraph(r, 256, {256}, "full runs");
        expectSameAsGraph(r, 256, {97, 256, 13, 1, 200}, "mixed runs");
    }
}

TEST(Lv2Host, EveryRunSizeUpToTheMaximumBlock) {
    for (Variant v : {Variant::Control, Variant::Cv})
        for (const Render& r : movingRenders(v, 40000))
            expectSameAsGraph(r, 256, everyRunSize(256), "runs 1 .. 256");
}

// A CV port that stops changing on the last sample of a run: zqhost, seeing
// the next sample, steps there; the plug-in cannot see past the run, takes
// the port as still streaming and steps at the next run's first sample. Here
// "Level" of the panner reaches 0 at 7020, the last sample of the run of 118
// when runs grow 1, 2, 3, ...: zqhost silences the module from 7020, the
// plug-in from 7021, and sample 7020 comes out as 0 times a negative mix,
// -0 instead of 0. Equal values; this one sample differs in its sign bit.
TEST(Lv2Host, ACvPortThatStopsOnTheLastSampleOfARunStepsOneSampleLater) {
    constexpr size_t frames = 12000, n = frames + 1;
    Render r = defaultRender("zq-rivid", Variant::Cv, frames);
    r.inputs[0] = saw(n, 110.0, 0.5f);
    r.inputs[1] = saw(n, 165.0, 0.5f, 0.1);
    r.inputs[2] = ramp(n, 0.9f, 0.0f, 1000, 7020);
    r.inputs[6] = Samples(n, 1.0f);
    r.inputs[7] = Samples(n, 1.0f);
    Lv2Instance plugin(uriOf(r), rate, 256);
    plugin.activate();
    const auto got = renderLv2(plugin, r, everyRunSize(256));
    const auto want = renderGraph(r, rate, 256, everyRunSize(256));
    for (size_t c = 0; c < got.size(); ++c)
        for (size_t i = 0; i < frames; ++i) {
            if (i == 7020) {
                EXPECT_EQ(got[c][i], want[c][i]);
                EXPECT_TRUE(std::signbit(got[c][i]) && !std::signbit(want[c][i]))
                    << "channel " << c;
                continue;
            }
            ASSERT_EQ(std::bit_cast<uint32_t>(got[c][i]), std::bit_cast<uint32_t>(want[c][i]))
                << "channel " << c << " sample " << i;
        }
}

// Without the options feature the block is 1024; runs longer than that are
// split, and the module's sleep after one block still comes where zqhost's
// does.
TEST(Lv2Host, WithoutOptionsTheBlockIs1024AndLongerRunsAreSplit) {
    for (Variant v : {Variant::Control, Variant::Cv})
        for (const Render& r : movingRenders(v, 20000)) {
            expectSameAsGraph(r, 0, {1024}, "runs of 1024");
            expectSameAsGraph(r, 0, {4096, 1500, 1, 3000}, "runs longer than the block");
        }
}

// Each activate makes a fresh module instance: the second activation renders
// what the first did.
TEST(Lv2Host, ReactivationStartsAFreshModule) {
    for (Variant v : {Variant::Control, Variant::Cv})
        for (const Render& r : movingRenders(v, 6000)) {
            Lv2Instance plugin(uriOf(r), rate, 512);
            plugin.activate();
            const auto first = renderLv2(plugin, r, {300});
            plugin.deactivate();
            plugin.activate();
            const auto second = renderLv2(plugin, r, {300});
            EXPECT_EQ(firstDifference(first, second), -1) << uriOf(r);
            EXPECT_EQ(firstDifference(second, renderGraph(r, rate, 512, {300})), -1) << uriOf(r);
        }
}

// A rising "Voice" restarts the filter: the render with the gate differs from
// the one without it from the first rise on (a CV port), or from the first
// run that starts with "Voice" high (a ControlPort), and matches zqhost's.
TEST(Lv2Host, AGateOnVoiceRestartsTheFilter) {
    constexpr size_t frames = 8000, n = frames + 1;
    for (Variant v : {Variant::Control, Variant::Cv}) {
        Render r = defaultRender("zq-lpf-over", v, frames);
        r.inputs[0] = saw(n, 110.0, 0.6f);
        r.inputs[2] = Samples(n, 0.9f);
        r.inputs[4] = Samples(n, 34.0f);  // "Synthi*"
        Render gated = r;
        gated.inputs[portOf(*r.meta, "voice")] = gate(n, 2000, 500, 1200);
        Lv2Instance a(uriOf(r), rate, 512), b(uriOf(r), rate, 512);
        a.activate();
        b.activate();
        const auto plain = renderLv2(a, r, {512});
        const auto withGate = renderLv2(b, gated, {512});
        // The gate rises at 1200, inside the run 1024 .. 1535.
        EXPECT_EQ(firstDifference(plain, withGate), v == Variant::Cv ? 1200 : 1536);
        EXPECT_EQ(firstDifference(withGate, renderGraph(gated, rate, 512, {512})), -1);
    }
}

}  // namespace
