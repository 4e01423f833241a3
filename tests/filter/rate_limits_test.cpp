// Every mode at every sample rate from 8 kHz to 768 kHz: Cutoff anywhere in
// (and beyond) its table range, with Res in the useful range, gives finite,
// bounded output; the limits that make this so leave 44.1, 48 and 96 kHz bit
// for bit as without them; and Res beyond the useful range may ring or clip
// but leaves no non-finite output past one block once it returns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mode_rows.h"

namespace filter_test {
namespace {

constexpr float RATES[] = {8000.0f,  11025.0f, 16000.0f, 22050.0f,  32000.0f,
                           44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f};

// The sanitizer build runs about twenty times slower: shorter holds there
// still visit every Cutoff step.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t HOLD = 48, TOP_HOLD = 1024;
#else
constexpr size_t HOLD = 192, TOP_HOLD = 4096;
#endif

// Far above anything an input of amplitude 0.6 makes a stable mode give, far
// below what an unstable one reaches within a hold.
constexpr float BOUND = 100.0f;

// An input of amplitude 0.6 at fixed fractions of the sample rate, under
// Cutoff stepping from -0.05 to 1.1 in steps of 0.025 (each held for `hold`
// samples), then held at 1.1 for `topHold` samples; Res and "SVF Poles"
// constant.
Controls staircase(float res, size_t hold, size_t topHold) {
    Controls c;
    const auto push = [&](float cutoff) {
        const auto t = static_cast<float>(c.size());
        c.in.push_back(0.4f * std::sin(t * 0.043f) + 0.2f * std::sin(t * 0.61f));
        c.cutoff.push_back(cutoff);
        c.res.push_back(res);
        c.poles.push_back(0.5f);
    };
    for (int step = -2; step <= 44; ++step)
        for (size_t i = 0; i < hold; ++i) push(static_cast<float>(step) * 0.025f);
    for (size_t i = 0; i < topHold; ++i) push(1.1f);
    return c;
}

// Sets every family's limits to what they were before they followed the
// sample rate: the tops of their tables.
void unlimit(Module& m) {
    m.family<LadderFamily>().limits = {.top = 0.99f};
    m.family<Ladder2xFamily>().limits = {.top = 1.039f};
    m.family<VoltageFamily>().limits = {.top = 1.055f};
    m.family<OnePoleFamily>().limits = {.top = 1.011f, .top2x = 1.05f, .top4x = 1.05f};
    m.family<PoleFamily>().limits = {
        .lowpass = 1.039f, .bandpass = 1.039f, .highpass = 1.039f, .highpassBottom = 0.0f};
    m.family<Pole2xFamily>().limits = {.top = 1.039f};
    m.family<StateVariableFamily>().limits = {.top = 1.0f, .notch = 0.93f};
    m.family<SingleStageFamily>().limits = {.top = 0.9f};
}

class RateLimits : public ::testing::TestWithParam<ModeRow> {
protected:
    Mode mode() const { return GetParam().mode; }
    Host host;
};

// The first sample that is not finite or beyond BOUND, with its place.
void expectBounded(const std::vector<float>& out, const Controls& c) {
    for (size_t i = 0; i < out.size(); ++i)
        if (!(std::fabs(out[i]) <= BOUND)) {
            ADD_FAILURE() << "sample " << i << " at Cutoff " << c.cutoff[i] << " is " << out[i];
            return;
        }
}

TEST_P(RateLimits, EveryCutoffIsUsableAtEveryRate) {
    for (const float rate : RATES) {
        // One instance per rate (the tables are built once per rate), reset
        // before each Res.
        auto inst = streamingFilter(host, mode(), rate);
        for (const float res : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Res " << res);
            const Controls c = staircase(res, HOLD, TOP_HOLD);
            retrigger(*inst);
            expectBounded(renderControls(*inst, c), c);
        }
    }
}

// At the rates the tables were made for, the limits are the tops: Cutoff
// sweeping the whole range (and beyond) renders what an instance with the
// plain tops renders.
TEST_P(RateLimits, CommonRatesRenderAsWithoutLimits) {
    Controls c = modulatedOver(6000, 7);
    for (size_t i = 0; i < c.size(); ++i)
        if ((i / 500) % 2 == 1) c.cutoff[i] = -0.1f + 1.3f * static_cast<float>(i % 500) / 500.0f;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        auto limited = streamingFilter(host, mode(), rate);
        auto plain = streamingFilter(host, mode(), rate);
        unlimit(moduleOf(*plain));
        EXPECT_TRUE(sameBitPatterns(renderControls(*limited, c), renderControls(*plain, c)));
    }
}

// Res far beyond the useful range (each mode holds it to its range in
// res_ranges.h, whose ends may still ring loud) with a loud input, at a low
// and a high rate; once Res is back at 0.5, every output from the next block
// on is finite.
TEST_P(RateLimits, ResBeyondItsRangeLeavesNothingBehind) {
    for (const float rate : {8000.0f, 44100.0f, 192000.0f}) {
        auto inst = streamingFilter(host, mode(), rate, 256);
        for (const float res : {1.5f, 2.0f, 5.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Res " << res);
            Controls c = staircase(res, HOLD / 4, TOP_HOLD / 4);
            for (float& x : c.in) x *= 4.0f;
            const size_t back = c.size();
            const Controls calm = staircase(0.5f, HOLD / 4, TOP_HOLD / 4);
            for (auto [to, from] : {std::pair{&c.in, &calm.in},
                                    {&c.cutoff, &calm.cutoff},
                                    {&c.res, &calm.res},
                                    {&c.poles, &calm.poles}})
                to->insert(to->end(), from->begin(), from->end());
            retrigger(*inst);
            const std::vector<float> out = renderControls(*inst, c, {256});
            for (size_t i = (back / 256 + 1) * 256; i < out.size(); ++i)
                if (!std::isfinite(out[i])) {
                    ADD_FAILURE() << "sample " << i << " is " << out[i] << ", Res is back from "
                                  << back;
                    break;
                }
        }
    }
}

// The closed-form conditions behind the limits, checked on the coefficients
// a mode computes for every Cutoff at every rate: a bilinear low-pass stage
// (pole at -k) and a high-pass stage (pole at +hpK) are stable only while the
// pole lies inside the unit circle, and a one-pole ladder's loop is negative
// feedback only while its compensation is positive.
TEST(RateLimitCoefficients, PolesStayInsideTheUnitCircle) {
    // The coefficient a mode's stability rests on, from its family.
    using Coefficient = float (*)(const Module&);
    constexpr Coefficient ladderK = [](const Module& m) {
        return m.family<LadderFamily>().coefs.k;
    };
    constexpr Coefficient ladder2xK = [](const Module& m) {
        return m.family<Ladder2xFamily>().coefs.k;
    };
    constexpr Coefficient voltageK = [](const Module& m) {
        return m.family<VoltageFamily>().coefs.k;
    };
    constexpr Coefficient poleK = [](const Module& m) { return m.family<PoleFamily>().coefs.k; };
    constexpr Coefficient pole2xK = [](const Module& m) {
        return m.family<Pole2xFamily>().coefs.k;
    };
    constexpr Coefficient highpassK = [](const Module& m) {
        return m.family<PoleFamily>().hpCoefs.k;
    };
    constexpr Coefficient compensation = [](const Module& m) {
        return m.family<OnePoleFamily>().coefs.comp;
    };
    struct Case {
        Mode mode;
        Coefficient lowpass, highpass, onePole;  // null: not part of the mode
    };
    const Case cases[] = {
        {Mode::NoRes, ladderK, nullptr, nullptr},
        {Mode::HP, nullptr, highpassK, nullptr},
        {Mode::BP12a, poleK, highpassK, nullptr},
        {Mode::LP12, poleK, nullptr, nullptr},
        {Mode::LP18Over, pole2xK, nullptr, nullptr},
        {Mode::MgdOver, ladder2xK, nullptr, nullptr},
        {Mode::Vcs3Over, voltageK, nullptr, nullptr},
        {Mode::MgL, nullptr, nullptr, compensation},
        {Mode::MgL3Over, nullptr, nullptr, compensation},
        {Mode::MgL2Over, nullptr, nullptr, compensation},
    };
    Host host;
    for (const float rate : RATES)
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << modeName(k.mode) << " at " << rate << " Hz");
            auto inst = streamingFilter(host, k.mode, rate);
            const Module& m = moduleOf(*inst);
            for (int step = -10; step <= 220; ++step) {
                const float cutoff = static_cast<float>(step) * 0.005f;
                renderControls(*inst, constantControls(2, 0.1f, cutoff, 0.5f, 0.5f));
                const float lowK = k.lowpass ? k.lowpass(m) : 0.0f;
                const float highK = k.highpass ? k.highpass(m) : 0.0f;
                const float comp = k.onePole ? k.onePole(m) : 1.0f;
                if (!(std::fabs(lowK) < 1.0f && std::fabs(highK) < 1.0f && comp > 0.0f)) {
                    ADD_FAILURE() << "Cutoff " << cutoff << ": k " << lowK << ", hpK " << highK
                                  << ", compensation " << comp;
                    break;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, RateLimits, ::testing::ValuesIn(MODE_ROWS), rowName);

}  // namespace
}  // namespace filter_test
