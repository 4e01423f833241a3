// "ZQ-VUVA ZQPM": the built zq-ring.sem driven through the host library, and
// the module core driven in-program where a test looks inside. Expected
// output comes from RingModel below, a plain re-derivation of the signal
// path written from the algorithm's description, not from the module code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "module_rig.h"
#include "recovery.h"
#include "ring.h"

namespace {

using zq::host::Instance;
using zq::host::PinEvent;
using zq::test::expectSameBits;
using zq::test::HostlessCore;
using Core = zq::ring::Module;

constexpr int32_t IN1 = 0, IN2 = 1, OUT = 2, LEVEL = 3, ON_A = 4, ON_B = 5, VOICE = 6, EQ = 7;
constexpr int32_t TABLE_COUNT = 10002;
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// The coefficient table, element by element as described: v = i*0.001 - 5,
// P = 2^v (double, rounded), c = ((P*440)*(1/rate))*-6.2831855, exp(c).
std::vector<float> pitchTable(float rate) {
    std::vector<float> t(TABLE_COUNT, 0.0f);
    const float r = 1.0f / rate;
    for (int i = 0; i <= 10000; ++i) {
        float v = static_cast<float>(i) * 0.001f;
        v = v - 5.0f;
        const float p = static_cast<float>(std::pow(2.0, double(v)));
        float c = p * 440.0f;
        c = c * r;
        c = c * -6.2831855f;
        t[i] = static_cast<float>(std::exp(double(c)));
    }
    return t;
}

// The whole signal path with one variable per memory.
class RingModel {
public:
    explicit RingModel(std::vector<float> table) : t(std::move(table)) {}

    void clear() {
        lp1 = lp2 = lpOut = 0.0f;
        for (auto& s : sec) s[0] = s[1] = 0.0f;
    }

    // Table read at v limited to 0 .. 1; a NaN reads element 0.
    float coefficient(float v) const {
        if (v > 1.0f)
            v = 1.0f;
        else if (v < 0.0f)
            v = 0.0f;
        if (std::isnan(v)) return t[0];
        const float p = v * 10000.0f;
        const int k = static_cast<int>(p);
        return (t[k + 1] - t[k]) * (p - static_cast<float>(k)) + t[k];
    }

    // Sections 0..3: interpolator a/K1, a/K2, b/K1, b/K2; 4: decimator K2; 5: K1.
    float ap(int s, float k, float x) {
        const float y = (x - sec[s][1]) * k + sec[s][0];
        sec[s][0] = x;
        sec[s][1] = y;
        return y;
    }

    float step(float x1, float x2, float level, float q, bool limitProducts = true) {
        const float k1 = 0.23647103f, k2 = 0.71454215f, eps = 1.0e-18f;
        if (!(q == eqLast)) {
            eqLast = q;
            cIn = coefficient(2.0f * q);
            cOut = coefficient(2.0f * q - 1.0f);
        }
        lp1 = (lp1 - x1) * cIn + x1;
        lp2 = (lp2 - x2) * cIn + x2;
        const float a = (lp1 + eps) - eps;
        const float b = (lp2 + eps) - eps;
        const float a1 = ap(0, k1, a), a2 = ap(1, k2, a);
        const float b1 = ap(2, k1, b), b2 = ap(3, k2, b);
        float w = ((b1 * a1) * level) * 1.2f;
        float x = ((b2 * a2) * level) * 1.2f;
        if (limitProducts) {
            w = w > 8.0f ? 8.0f : (w < -8.0f ? -8.0f : w);
            x = x > 8.0f ? 8.0f : (x < -8.0f ? -8.0f : x);
        }
        const float d = ap(4, k2, w) + ap(5, k1, x);
        lpOut = (lpOut - d) * cOut + d;
        return ((d - lpOut) + eps) - eps;
    }

    float inputCoefficient() const { return cIn; }
    float outputCoefficient() const { return cOut; }

    // What the module does after each process call: memories holding a NaN
    // or an infinity are all cleared.
    void clearIfNotFinite() {
        bool finite = std::isfinite(lp1) && std::isfinite(lp2) && std::isfinite(lpOut);
        for (const auto& s : sec) finite = finite && std::isfinite(s[0]) && std::isfinite(s[1]);
        if (!finite) clear();
    }

private:
    std::vector<float> t;
    float lp1 = 0.0f, lp2 = 0.0f, lpOut = 0.0f;
    float sec[6][2] = {};
    float eqLast = NaN, cIn = 0.0f, cOut = 0.0f;
};

// Input signals over a whole run.
struct Signals {
    std::vector<float> x1, x2, level, eq;
    size_t size() const { return x1.size(); }
};

uint32_t nextRandom(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Two sines, unit level, "EQ" sweeping past both ends of its range.
Signals sinesWithSweep(size_t n) {
    Signals s;
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / 44100.0;
        s.x1.push_back(static_cast<float>(0.8 * std::sin(2.0 * M_PI * 440.0 * t)));
        s.x2.push_back(static_cast<float>(0.6 * std::sin(2.0 * M_PI * 1234.5 * t + 0.3)));
        s.level.push_back(1.0f);
        s.eq.push_back(static_cast<float>(-0.2 + 1.4 * double(k) / double(n)));
    }
    return s;
}

// A square wave times noise, a moving level, "EQ" held for stretches and
// then wobbling around the middle of its range.
Signals squareNoiseWithSteps(size_t n) {
    Signals s;
    uint32_t seed = 12345;
    for (size_t k = 0; k < n; ++k) {
        s.x1.push_back((k / 37) % 2 == 0 ? 1.0f : -1.0f);
        s.x2.push_back(3.0f * (static_cast<float>(nextRandom(seed) % 20001) / 10000.0f - 1.0f));
        s.level.push_back(static_cast<float>(2.5 + std::sin(double(k) * 0.01)));
        float q = k < 100 ? 0.3f : k < 300 ? 0.7f : 0.5f + 0.4f * std::sin(float(k) * 0.05f);
        s.eq.push_back(q);
    }
    return s;
}

// The model's output for `s`, processed in calls of `call` samples (the
// module looks at its memories after each).
std::vector<float> modelOutput(const Signals& s, float rate, size_t call = 256) {
    RingModel model(pitchTable(rate));
    std::vector<float> out;
    for (size_t k = 0; k < s.size(); ++k) {
        out.push_back(model.step(s.x1[k], s.x2[k], s.level[k], s.eq[k]));
        if ((k + 1) % call == 0) model.clearIfNotFinite();
    }
    return out;
}

// Renders `s` in process calls of the given lengths, repeated as needed.
std::vector<float> render(Instance& inst, const Signals& s, const std::vector<int32_t>& calls) {
    return zq::test::renderInRuns(inst, 0, s.size(), calls, OUT, [&](size_t at, int32_t n) {
        zq::test::copyInto(inst, IN1, s.x1, at, n);
        zq::test::copyInto(inst, IN2, s.x2, at, n);
        zq::test::copyInto(inst, LEVEL, s.level, at, n);
        zq::test::copyInto(inst, EQ, s.eq, at, n);
    });
}

Core* inside(Instance& inst) { return zq::test::inside<Core>(inst); }

class Ring : public zq::test::LoadedModule {
protected:
    Ring() : LoadedModule("zq-ring") {}

    // Opened and started: any pin-status event with both switches on starts
    // the ring routine.
    std::unique_ptr<Instance> started(float rate = 44100.0f, int32_t blockSize = 256) {
        auto inst = std::make_unique<Instance>(host, library, rate, blockSize);
        inst->open();
        inst->sendEvent({0, IN1, STATE_STREAMING});
        return inst;
    }

    std::unique_ptr<Instance> startedCore(float rate = 44100.0f, int32_t blockSize = 256) {
        auto inst = std::make_unique<Instance>(host, zq::test::makeCore<Core>, rate, blockSize);
        inst->open();
        inst->sendEvent({0, IN1, STATE_STREAMING});
        return inst;
    }
};

TEST_F(Ring, DescribesItsPins) {
    EXPECT_EQ(library->name(), "ZQ-VUVA ZQPM");
    EXPECT_EQ(library->id(), "ZQ-VUVA ZQPM");
    EXPECT_NE(library->about().find("ring modulator"), std::string::npos);
    EXPECT_EQ(library->flags(), 0x8C0);
    zq::test::expectPins(*library, {
                                       {"In", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", ""},
                                       {"In", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", ""},
                                       {"Out", PIN_DIR_OUT, PIN_TYPE_AUDIO, "", ""},
                                       {"Level", PIN_DIR_IN, PIN_TYPE_AUDIO, "10", ""},
                                       {"On A", PIN_DIR_IN, PIN_TYPE_LIST, "1", "off=0,on=1"},
                                       {"On B", PIN_DIR_IN, PIN_TYPE_LIST, "1", "off=0,on=1"},
                                       {"Voice", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", ""},
                                       {"EQ", PIN_DIR_IN, PIN_TYPE_AUDIO, "5", ""},
                                   });
}

// The table is shared per sample rate and holds exp(-2 pi f / rate) for
// f = 440 * 2^(i/1000 - 5).
TEST_F(Ring, TableHoldsOnePoleCoefficientsPerRate) {
    for (float rate : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        auto inst = started(rate);
        auto [table, isNew] = host.sharedTable("ZQ-SE-VUVA-ZQPM-p6", rate, TABLE_COUNT);
        ASSERT_FALSE(isNew) << "the instance should have filled it in open";
        const std::vector<float> want = pitchTable(rate);
        for (int i = 0; i <= 10000; ++i) ASSERT_EQ((*table)[i], want[i]) << "element " << i;
        EXPECT_TRUE(std::isfinite((*table)[10001]));
        // Closed form at the ends and at 440 Hz.
        for (auto [i, hz] : {std::pair{0, 13.75}, {5000, 440.0}, {10000, 14080.0}})
            EXPECT_NEAR((*table)[i], std::exp(-2.0 * M_PI * hz / rate), 2e-6) << "element " << i;
    }
    EXPECT_EQ(host.liveTableCount(), 0u);
    auto a = started(48000.0f);
    auto b = started(48000.0f);
    auto c = started(44100.0f);
    EXPECT_EQ(host.liveTableCount(), 2u);
}

// The test signals, rendered through the host, follow the model to the bit.
TEST_F(Ring, FollowsTheSignalPathToTheBit) {
    struct Case {
        const char* what;
        Signals signals;
    };
    // Inputs of 1e-14 and 1e-16, where adding and subtracting EPS moves the
    // low bits, show the rounding of each input.
    auto scaled = [](Signals s, float first, float second) {
        for (auto& x : s.x1) x *= first;
        for (auto& x : s.x2) x *= second;
        return s;
    };
    const Case cases[] = {
        {"sines, EQ sweep", sinesWithSweep(2000)},
        {"square times noise, EQ steps", squareNoiseWithSteps(2000)},
        {"first input tiny", scaled(sinesWithSweep(2000), 1e-14f, 1.0f)},
        {"second input tiny", scaled(sinesWithSweep(2000), 1.0f, 1e-16f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = started();
        expectSameBits(render(*inst, c.signals, {256}), modelOutput(c.signals, 44100.0f));
    }
}

// Hand figures for the first two output samples of both inputs at 1 with
// "EQ" 0.5, so coefIn = T[10000] = c and coefOut = T[0] = e. Both inputs are
// equal, so a = b and each product is a square.
TEST_F(Ring, FirstSamplesOfDirectCurrentByHand) {
    const std::vector<float> t = pitchTable(44100.0f);
    const float c = t[10000], e = t[0];
    const float k1 = 0.23647103f, k2 = 0.71454215f;
    Signals s;
    for (int k = 0; k < 2; ++k) {
        s.x1.push_back(1.0f);
        s.x2.push_back(1.0f);
        s.level.push_back(1.0f);
        s.eq.push_back(0.5f);
    }
    auto inst = started();
    const std::vector<float> got = render(*inst, s, {2});

    // Sample 0 (every memory 0; EPS changes none of these magnitudes).
    const float a0 = (0.0f - 1.0f) * c + 1.0f;
    const float a1 = a0 * k1, a2 = a0 * k2;
    const float w0 = ((a1 * a1) * 1.0f) * 1.2f, x0 = ((a2 * a2) * 1.0f) * 1.2f;
    const float d0 = w0 * k2 + x0 * k1;
    const float low0 = (0.0f - d0) * e + d0;
    EXPECT_EQ(got[0], d0 - low0);

    // Sample 1.
    const float b0 = (a0 - 1.0f) * c + 1.0f;
    const float b1 = (b0 - a1) * k1 + a0, b2 = (b0 - a2) * k2 + a0;
    const float w1 = ((b1 * b1) * 1.0f) * 1.2f, x1 = ((b2 * b2) * 1.0f) * 1.2f;
    const float u = (w1 - ((w0 - 0.0f) * k2 + 0.0f)) * k2 + w0;
    const float v = (x1 - ((x0 - 0.0f) * k1 + 0.0f)) * k1 + x0;
    const float d1 = u + v;
    const float low1 = (low0 - d1) * e + d1;
    EXPECT_EQ(got[1], d1 - low1);
}

// "EQ" picks both coefficients: 2q for the input lowpass, 2q - 1 for the
// output highpass, each limited to the table; a NaN reads element 0 for both.
TEST_F(Ring, ToneControlReadsTheTable) {
    const std::vector<float> t = pitchTable(44100.0f);
    struct Case {
        float eq, coefIn, coefOut;
    };
    const float mid = (t[2501] - t[2500]) * 0.5f + t[2500];  // 2q = 0.25005
    const Case cases[] = {
        {0.5f, t[10000], t[0]},     {0.0f, t[0], t[0]},         {1.0f, t[10000], t[10000]},
        {-3.0f, t[0], t[0]},        {7.0f, t[10000], t[10000]}, {0.25f, t[5000], t[0]},
        {0.75f, t[10000], t[5000]}, {0.125025f, mid, t[0]},     {NaN, t[0], t[0]},
        {Inf, t[10000], t[10000]},  {-Inf, t[0], t[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eq);
        auto inst = startedCore();
        Signals s{{0.1f}, {0.2f}, {1.0f}, {c.eq}};
        render(*inst, s, {1});
        RingModel model(t);
        model.step(0.1f, 0.2f, 1.0f, c.eq);
        EXPECT_EQ(model.inputCoefficient(), c.coefIn);
        EXPECT_EQ(inside(*inst)->inputCoefficient(), c.coefIn);
        EXPECT_EQ(inside(*inst)->outputCoefficient(), c.coefOut);
        EXPECT_TRUE(std::isfinite(inst->buffer(OUT)[0]));
    }
}

// Products beyond +-8 are limited: with L = 1 a product of 10 gives 8, not
// 12. Sample 0 with no input lowpass (coefIn 0) and the output highpass's
// lowpass held at 0 (coefOut 1) is d = K2*W + K1*X.
TEST_F(Ring, ProductsAreLimitedToEight) {
    const float k1 = 0.23647103f, k2 = 0.71454215f;
    struct Case {
        float x1, x2, level, w, x;
    };
    const float r10 = std::sqrt(10.0f / (k1 * k1));  // b1 * a1 close to 10
    const Case cases[] = {
        {r10, r10, 1.0f, 8.0f, 8.0f},
        {r10, -r10, 1.0f, -8.0f, -8.0f},
        {1.0f, 1.0f, 1.0f, ((k1 * k1) * 1.0f) * 1.2f, ((k2 * k2) * 1.0f) * 1.2f},
        // Only the second product of the pair (K2 branch, about 9.8) is limited.
        {4.0f, 4.0f, 1.0f, (((4.0f * k1) * (4.0f * k1)) * 1.0f) * 1.2f, 8.0f},
        {4.0f, 4.0f, -1.0f, (((4.0f * k1) * (4.0f * k1)) * -1.0f) * 1.2f, -8.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x1 * c.x2 * c.level);
        zq::ring::Memories m;
        EXPECT_EQ(zq::ring::ringStep(m, 0.0f, 1.0f, c.x1, c.x2, c.level), k2 * c.w + k1 * c.x);
    }

    // Through the host: large inputs, where the limit is reached often.
    Signals s = squareNoiseWithSteps(1000);
    for (auto& x : s.x1) x *= 40.0f;
    RingModel unlimited(pitchTable(44100.0f));
    std::vector<float> free;
    for (size_t k = 0; k < s.size(); ++k)
        free.push_back(unlimited.step(s.x1[k], s.x2[k], s.level[k], s.eq[k], false));
    const std::vector<float> want = modelOutput(s, 44100.0f);
    ASSERT_NE(free, want) << "the signal never reaches the limit";
    auto inst = started();
    expectSameBits(render(*inst, s, {256}), want);
}

// After a burst the tail decays through the EPS rounding: it follows the
// model to the bit, is never subnormal, and reaches exactly 0. With the
// output highpass at its top the rounding of the inputs shows too, while
// the second input keeps going.
TEST_F(Ring, DecayingTailIsRoundedToZero) {
    struct Case {
        const char* what;
        float eq;
        bool secondKeepsGoing;
    };
    for (const Case& c :
         {Case{"both stop, EQ 0.5", 0.5f, false}, Case{"first stops, EQ 1", 1.0f, true}}) {
        SCOPED_TRACE(c.what);
        Signals s = sinesWithSweep(40000);
        for (size_t k = 64; k < s.size(); ++k) {
            s.x1[k] = 0.0f;
            if (!c.secondKeepsGoing) s.x2[k] = 0.0f;
        }
        for (auto& q : s.eq) q = c.eq;
        auto inst = started(44100.0f, 1024);
        const std::vector<float> got = render(*inst, s, {1024});
        expectSameBits(got, modelOutput(s, 44100.0f));
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NE(std::fpclassify(got[k]), FP_SUBNORMAL) << "sample " << k;
        EXPECT_EQ(got.back(), 0.0f);
    }
}

// State lives across process calls exactly as within one.
TEST_F(Ring, SplitCallsMatchWholeBlocks) {
    const Signals s = squareNoiseWithSteps(1500);
    auto whole = started();
    auto split = started();
    expectSameBits(render(*split, s, {1, 7, 256, 100, 3}), render(*whole, s, {256}));
}

// "Voice" events with present values 0, 1, 2, -1, 1, starting from a
// remembered 0: only a rise from 0 or below to above 0 clears the memories
// (the 1 after 0 and the 1 after -1). The tone coefficients stay.
TEST_F(Ring, RisingVoiceClearsTheMemories) {
    struct Event {
        float voice;
        bool clears;
    };
    const Event events[] = {
        {0.0f, false}, {1.0f, true}, {2.0f, false}, {-1.0f, false}, {1.0f, true}};
    const Signals s = sinesWithSweep(6 * 64);

    auto inst = started(44100.0f, 64);
    RingModel model(pitchTable(44100.0f));
    RingModel neverCleared(pitchTable(44100.0f));
    std::vector<float> got, want, unchanged;
    for (size_t block = 0; block < 6; ++block) {
        const size_t at = block * 64;
        for (size_t k = 0; k < 64; ++k) {
            inst->buffer(IN1)[k] = s.x1[at + k];
            inst->buffer(IN2)[k] = s.x2[at + k];
            inst->buffer(LEVEL)[k] = s.level[at + k];
            inst->buffer(EQ)[k] = s.eq[at + k];
        }
        // The event lands in the middle of the block.
        std::vector<PinEvent> pinEvents;
        if (block >= 1) {
            const Event& e = events[block - 1];
            inst->buffer(VOICE)[20] = e.voice;
            pinEvents.push_back({20, VOICE, STATE_STEP});
        }
        inst->run(64, pinEvents);
        got.insert(got.end(), inst->buffer(OUT), inst->buffer(OUT) + 64);
        for (size_t k = 0; k < 64; ++k) {
            if (block >= 1 && k == 20 && events[block - 1].clears) model.clear();
            want.push_back(model.step(s.x1[at + k], s.x2[at + k], s.level[at + k], s.eq[at + k]));
            unchanged.push_back(
                neverCleared.step(s.x1[at + k], s.x2[at + k], s.level[at + k], s.eq[at + k]));
        }
        for (const auto& a : inst->takeAnnouncements()) EXPECT_EQ(a.state, STATE_STREAMING);
    }
    ASSERT_NE(want, unchanged);
    expectSameBits(got, want);
}

// With a switch off "Out" is silent, every call announces a step, and the
// host is asked to sleep once one block size of samples has passed. Turning
// the switch on again starts from cleared memories.
TEST_F(Ring, SwitchOffSilencesAndSleeps) {
    struct Case {
        int16_t onA, onB;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "On A " << c.onA << ", On B " << c.onB);
        auto inst = started(44100.0f, 128);
        const Signals s = sinesWithSweep(512);
        render(*inst, s, {128});
        inst->takeAnnouncements();

        if (c.onA == 0) inst->sendEvent({0, ON_A, STATE_STEP, true, 0});
        if (c.onB == 0) inst->sendEvent({0, ON_B, STATE_STEP, true, 0});
        EXPECT_TRUE(inst->takeAnnouncements().empty());
        std::vector<bool> asleep;
        for (int call = 0; call < 4; ++call) {
            for (int32_t k = 0; k < 128; ++k) inst->buffer(IN1)[k] = inst->buffer(IN2)[k] = 0.5f;
            inst->run(32);
            asleep.push_back(inst->sleeping());
            for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(inst->buffer(OUT)[k], 0.0f);
            const auto announced = inst->takeAnnouncements();
            ASSERT_EQ(announced.size(), 1u);
            EXPECT_EQ(announced[0].pin, OUT);
            EXPECT_EQ(announced[0].state, STATE_STEP);
            EXPECT_EQ(announced[0].clock, inst->clock() - 32);
        }
        EXPECT_EQ(asleep, (std::vector<bool>{false, false, false, true}));

        // Both on again: streaming, memories as after open.
        inst->sendEvent({0, ON_A, STATE_STEP, true, 1});
        inst->sendEvent({0, ON_B, STATE_STEP, true, 1});
        EXPECT_EQ(inst->outputState(OUT), STATE_STREAMING);
        const Signals again = squareNoiseWithSteps(300);
        const std::vector<float> out = render(*inst, again, {128});
        RingModel model(pitchTable(44100.0f));
        model.step(s.x1[511], s.x2[511], s.level[511], s.eq[511]);  // coefficients carry over
        model.clear();
        std::vector<float> want;
        for (size_t k = 0; k < again.size(); ++k)
            want.push_back(model.step(again.x1[k], again.x2[k], again.level[k], again.eq[k]));
        expectSameBits(out, want);
    }
}

// Open installs the silent routine: until the first pin-status event "Out"
// is silent and announced as a step.
TEST_F(Ring, SilentUntilTheFirstEvent) {
    Instance inst(host, library, 44100.0f, 64);
    for (int32_t k = 0; k < 64; ++k) inst.buffer(IN1)[k] = inst.buffer(IN2)[k] = 0.5f;
    inst.open();
    inst.run(64);
    for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(inst.buffer(OUT)[k], 0.0f);
    EXPECT_EQ(inst.outputState(OUT), STATE_STEP);
    EXPECT_TRUE(inst.sleeping());
}

// Both switches on, inputs constant 0: still streaming, "Out" stays 0.
TEST_F(Ring, ZeroInputsKeepStreaming) {
    auto inst = started(44100.0f, 64);
    EXPECT_EQ(inst->outputState(OUT), STATE_STREAMING);
    for (int block = 0; block < 4; ++block) {
        inst->run(64);
        for (int32_t k = 0; k < 64; ++k) ASSERT_EQ(inst->buffer(OUT)[k], 0.0f);
        EXPECT_FALSE(inst->sleeping());
    }
    EXPECT_TRUE(inst->takeAnnouncements().size() == 1);
}

// No input value reads outside the table or leaves the output undefined
// beyond what the input itself carries.
TEST_F(Ring, ExtremeControlValuesStayInsideTheTable) {
    const float values[] = {NaN, Inf, -Inf, 1e30f, -1e30f, 3e38f, 0.5f, -0.0f, 1e-40f};
    Signals s;
    for (float q : values)
        for (float l : {1.0f, 1e30f, NaN}) {
            s.x1.push_back(0.5f);
            s.x2.push_back(-0.25f);
            s.level.push_back(l);
            s.eq.push_back(q);
        }
    auto inst = started();
    expectSameBits(render(*inst, s, {5}), modelOutput(s, 44100.0f, 5));
}

// Without a host callback the module has no pins and no shared table: it
// builds a table of its own, its silent routine runs without pins, and the
// ring routine computes as with a host.
// One NaN or infinite sample on any input: the block after it is finite and
// ordinary. A bad "In" reaches every memory, and so does a NaN "Level" (the
// limit passes a NaN): the routine clears them, leaving it as new. An
// infinite "Level" gives products limited to 8, and a bad "EQ" sample reads
// the table's first or last entry: finite odd values the filters forget.
// "Voice" is read at events only.
TEST_F(Ring, RecoversOneBlockAfterANaNOrAnInfinityOnAnyInput) {
    zq::test::RecoveryRig rig;
    rig.make = [this] { return started(); };
    rig.inputs = {IN1, IN2, LEVEL, VOICE, EQ};
    rig.outputs = {OUT};
    rig.signal = [](int32_t pin, int32_t n) {
        const auto t = static_cast<float>(n);
        switch (pin) {
        case IN1: return 0.8f * std::sin(0.0627f * t);
        case IN2: return 0.6f * std::sin(0.1759f * t);
        case LEVEL: return 1.0f;
        case VOICE: return 0.0f;
        default: return 0.5f + 0.3f * std::sin(0.002f * t);  // "EQ"
        }
    };
    struct Case {
        int32_t pin;
        float bad;
        zq::test::Recovery expected;
    };
    using zq::test::INFINITE;
    using zq::test::NOT_A_NUMBER;
    using enum zq::test::Recovery;
    const Case cases[] = {
        {IN1, NOT_A_NUMBER, Fresh},  {IN1, INFINITE, Fresh},       {IN2, NOT_A_NUMBER, Fresh},
        {IN2, INFINITE, Fresh},      {LEVEL, NOT_A_NUMBER, Fresh}, {LEVEL, INFINITE, Near},
        {VOICE, NOT_A_NUMBER, Twin}, {VOICE, INFINITE, Twin},      {EQ, NOT_A_NUMBER, Near},
        {EQ, INFINITE, Near},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pin " + std::to_string(c.pin) + ", " + std::to_string(c.bad));
        zq::test::expectRecovery(rig, c.pin, c.bad, c.expected);
    }
}

TEST(RingWithoutHost, UsesATableOfItsOwn) {
    HostlessCore<Core> core;
    Core* module = core.module();
    ModuleRecord* record = core.record();
    std::vector<std::vector<float>> buffers(8, std::vector<float>(16, 0.0f));
    ASSERT_TRUE(core.attach(buffers));
    core.open();
    record->process(record->object, 0, 16);  // the silent routine
    for (float y : buffers[OUT]) EXPECT_EQ(y, 0.0f);

    const std::vector<float> want = pitchTable(44100.0f);
    for (int i = 0; i <= 10000; ++i) ASSERT_EQ(module->pitchTable()[i], want[i]);
    RingModel model(want);
    for (int32_t k = 0; k < 16; ++k) {
        buffers[IN1][k] = std::sin(0.3f * float(k));
        buffers[IN2][k] = std::cos(0.2f * float(k));
        buffers[LEVEL][k] = 1.0f;
        buffers[EQ][k] = 0.3f;
    }
    module->processRing(0, 16);
    for (int32_t k = 0; k < 16; ++k)
        EXPECT_EQ(buffers[OUT][k], model.step(buffers[IN1][k], buffers[IN2][k], 1.0f, 0.3f));
}

// A host may pass one buffer as an input and the output: every input
// sample is read before the output of the same index is written.
TEST(RingWithoutHost, OutputMayShareAnInputBuffer) {
    HostlessCore<Core> core;
    std::vector<std::vector<float>> buffers(8, std::vector<float>(32, 0.0f));
    // "Out" writes over the first "In".
    ASSERT_TRUE(core.attach(buffers, {IN1, IN2, IN1, LEVEL, ON_A, ON_B, VOICE, EQ}));
    core.open();
    const Signals s = squareNoiseWithSteps(32);
    std::copy(s.x1.begin(), s.x1.end(), buffers[IN1].begin());
    std::copy(s.x2.begin(), s.x2.end(), buffers[IN2].begin());
    std::copy(s.level.begin(), s.level.end(), buffers[LEVEL].begin());
    std::copy(s.eq.begin(), s.eq.end(), buffers[EQ].begin());
    core.module()->processRing(0, 32);
    expectSameBits(buffers[IN1], modelOutput(s, 44100.0f));
}

}  // namespace
