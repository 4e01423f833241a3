// "ZQ RivID": the built zq-rivid.sem driven through the host library, and
// the module core driven in-program where a test looks inside. Expected
// values come from the tables and gain formula re-derived below from the
// description of the pan law, not from the module code.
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
#include "panner.h"
#include "recovery.h"

namespace {

using zq::host::Instance;
using zq::host::PinEvent;
using zq::test::HostlessCore;
using zq::test::sameBits;
using Core = zq::panner::Module;

constexpr int32_t IN_L = 0, IN_R = 1, LEVEL = 2, PAN = 3, OUT_L = 4, OUT_R = 5, MUL_L = 6,
                  MUL_R = 7, STEREO = 8;
constexpr int32_t TABLE_COUNT = 10002;
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// a = ((i * 0.0001) * 3.1415927) * 0.5 in float; sin and cos in double.
struct Tables {
    std::vector<float> sine = std::vector<float>(TABLE_COUNT, 0.0f);
    std::vector<float> cosine = std::vector<float>(TABLE_COUNT, 0.0f);
    Tables() {
        for (int i = 0; i <= 10000; ++i) {
            float a = static_cast<float>(i) * 0.0001f;
            a = a * 3.1415927f;
            a = a * 0.5f;
            sine[i] = static_cast<float>(std::sin(double(a)));
            cosine[i] = static_cast<float>(std::cos(double(a)));
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

struct GainPair {
    float left, right;
};

// Pan limited to 0 .. 1 (a NaN counts as 0), x = 10000 q, i = trunc(x):
// gain = (T[i+1] - T[i]) * (x - i) + (T[i] + 1e-7).
GainPair gainsFor(float pan) {
    float q = pan;
    if (q >= 1.0f)
        q = 1.0f;
    else if (q < 0.0f || std::isnan(q))
        q = 0.0f;
    const float x = q * 10000.0f;
    const int i = static_cast<int>(x);
    const float f = x - static_cast<float>(i);
    const auto& s = tables().sine;
    const auto& c = tables().cosine;
    return {(c[i + 1] - c[i]) * f + (c[i] + 0.0000001f),
            (s[i + 1] - s[i]) * f + (s[i] + 0.0000001f)};
}

struct Frame {
    float inL, inR, level, pan, mulL, mulR;
};

struct Stereo {
    float left, right;
};

Stereo mono(GainPair g, const Frame& x) {
    const float m = ((x.inR * x.mulR) + (x.inL * x.mulL)) * x.level;
    return {g.left * m, g.right * m};
}

Stereo stereo(GainPair g, const Frame& x) {
    const float l = x.inL * x.mulL;
    const float r = x.inR * x.mulR;
    return {((g.right * r) + (g.left * l)) * x.level, ((g.right * l) + (g.left * r)) * x.level};
}

Core* inside(Instance& inst) { return zq::test::inside<Core>(inst); }

class Panner : public zq::test::LoadedModule {
protected:
    Panner() : LoadedModule("zq-rivid") {}

    // Opened with every input sample set to `x` and the mode chosen; no
    // event yet.
    std::unique_ptr<Instance> opened(const Frame& x, int16_t mode, int32_t blockSize = 64) {
        auto inst = std::make_unique<Instance>(host, library, 44100.0f, blockSize);
        fill(*inst, x, blockSize);
        inst->setListValue(STEREO, mode);
        inst->open();
        return inst;
    }

    static void fill(Instance& inst, const Frame& x, int32_t n) {
        for (int32_t k = 0; k < n; ++k) put(inst, k, x);
    }

    // Every input of sample k set from x.
    static void put(Instance& inst, int32_t k, const Frame& x) {
        inst.buffer(IN_L)[k] = x.inL;
        inst.buffer(IN_R)[k] = x.inR;
        inst.buffer(LEVEL)[k] = x.level;
        inst.buffer(PAN)[k] = x.pan;
        inst.buffer(MUL_L)[k] = x.mulL;
        inst.buffer(MUL_R)[k] = x.mulR;
    }
};

TEST_F(Panner, DescribesItsPins) {
    EXPECT_EQ(library->name(), "ZQ RivID");
    EXPECT_EQ(library->id(), "ZQ RivID");
    EXPECT_EQ(library->flags(), 0x8C0);
    zq::test::expectPins(*library,
                         {
                             {"In L", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", PIN_FLAG_HOSTHINT},
                             {"In R", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", PIN_FLAG_HOSTHINT},
                             {"Level", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", PIN_FLAG_HOSTHINT},
                             {"Pan", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                             {"PAN OutL", PIN_DIR_OUT, PIN_TYPE_AUDIO, "", "", 0},
                             {"PAN OutR", PIN_DIR_OUT, PIN_TYPE_AUDIO, "", "", 0},
                             {"Mul L", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                             {"Mul R", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                             {"Stereo", PIN_DIR_IN, PIN_TYPE_LIST, "0", "Mono=0,Stereo=1", 0},
                         });
}

TEST_F(Panner, TablesHoldAQuarterWave) {
    auto inst = opened({0, 0, 0, 0, 0, 0}, 0);
    auto [sine, sineIsNew] = host.sharedTable("PAN_SIN", -1.0f, TABLE_COUNT);
    auto [cosine, cosineIsNew] = host.sharedTable("PAN_COS", -1.0f, TABLE_COUNT);
    ASSERT_FALSE(sineIsNew);
    ASSERT_FALSE(cosineIsNew);
    for (int i = 0; i <= 10000; ++i) {
        ASSERT_EQ((*sine)[i], tables().sine[i]) << "element " << i;
        ASSERT_EQ((*cosine)[i], tables().cosine[i]) << "element " << i;
        ASSERT_NEAR((*sine)[i], std::sin(M_PI / 2 * i / 10000.0), 1e-7) << "element " << i;
    }
    EXPECT_EQ((*sine)[0], 0.0f);
    EXPECT_EQ((*cosine)[0], 1.0f);
    EXPECT_EQ((*sine)[10000], 1.0f);
    EXPECT_NEAR((*cosine)[10000], -4.37e-8f, 1e-10f);  // pi rounded to float is a little large
    EXPECT_TRUE(std::isfinite((*sine)[10001]) && std::isfinite((*cosine)[10001]));
}

// With one input at 1 and the other at 0 the outputs show the gains
// themselves: mono and stereo with "In L" give (gainL, gainR), stereo with
// "In R" gives (gainR, gainL).
TEST_F(Panner, GainsFollowThePanLaw) {
    const auto& c = tables().cosine;
    const auto& s = tables().sine;
    struct Case {
        float pan, gainL, gainR;
    };
    const Case cases[] = {
        {0.0f, 1.0f + 0.0000001f, 0.0f + 0.0000001f},
        {0.5f, c[5000] + 0.0000001f, s[5000] + 0.0000001f},
        {1.0f, c[10000] + 0.0000001f, s[10000] + 0.0000001f},
        {-0.3f, 1.0f + 0.0000001f, 0.0000001f},
        {2.0f, c[10000] + 0.0000001f, s[10000] + 0.0000001f},
        {0.12345f, gainsFor(0.12345f).left, gainsFor(0.12345f).right},
        {NaN, 1.0f + 0.0000001f, 0.0000001f},
        {Inf, c[10000] + 0.0000001f, s[10000] + 0.0000001f},
        {-Inf, 1.0f + 0.0000001f, 0.0000001f},
    };
    for (const Case& g : cases) {
        SCOPED_TRACE(g.pan);
        // Closed form: cos and sin of a quarter turn times the pan.
        const double q = std::isnan(g.pan) ? 0.0 : std::min(1.0, std::max(0.0, double(g.pan)));
        EXPECT_NEAR(g.gainL, std::cos(q * M_PI / 2), 1e-6);
        EXPECT_NEAR(g.gainR, std::sin(q * M_PI / 2), 1e-6);

        struct Mode {
            int16_t stereo;
            Frame x;
            bool swapped;
        };
        for (const Mode& m :
             {Mode{0, {1, 0, 1, g.pan, 1, 1}, false}, Mode{0, {0, 1, 1, g.pan, 1, 1}, false},
              Mode{1, {1, 0, 1, g.pan, 1, 1}, false}, Mode{1, {0, 1, 1, g.pan, 1, 1}, true}}) {
            SCOPED_TRACE(testing::Message() << "stereo " << m.stereo << ", swapped " << m.swapped);
            auto inst = opened(m.x, m.stereo);
            inst->sendEvent({0, PAN, STATE_STREAMING});
            inst->run(4);
            for (int32_t k = 0; k < 4; ++k) {
                EXPECT_EQ(inst->buffer(OUT_L)[k], m.swapped ? g.gainR : g.gainL);
                EXPECT_EQ(inst->buffer(OUT_R)[k], m.swapped ? g.gainL : g.gainR);
            }
        }
    }
}

// General inputs in both modes at the listed pans, to the bit, with the
// approximate figures: pan 0 passes straight through, pan 0.5 gives both
// outputs 0.7071 of the mix, pan 1 in stereo mode swaps the channels.
TEST_F(Panner, MixesBothModes) {
    const Frame base{0.3f, -0.7f, 0.9f, 0.0f, 0.8f, 1.25f};
    const float l = base.inL * base.mulL, r = base.inR * base.mulR, v = base.level;
    struct Case {
        float pan;
        int16_t stereo;
        float approxL, approxR;
    };
    const Case cases[] = {
        {0.0f, 0, (l + r) * v, 0.0f},
        {0.5f, 0, 0.70710678f * (l + r) * v, 0.70710678f * (l + r) * v},
        {1.0f, 0, 0.0f, (l + r) * v},
        {-0.3f, 0, (l + r) * v, 0.0f},
        {0.0f, 1, l * v, r * v},
        {0.5f, 1, 0.70710678f * (l + r) * v, 0.70710678f * (l + r) * v},
        {1.0f, 1, r * v, l * v},
        {-0.3f, 1, l * v, r * v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << ", stereo " << c.stereo);
        Frame x = base;
        x.pan = c.pan;
        auto inst = opened(x, c.stereo);
        inst->sendEvent({0, IN_L, STATE_STREAMING});
        inst->run(8);
        const Stereo want = c.stereo == 1 ? stereo(gainsFor(c.pan), x) : mono(gainsFor(c.pan), x);
        for (int32_t k = 0; k < 8; ++k) {
            EXPECT_EQ(inst->buffer(OUT_L)[k], want.left);
            EXPECT_EQ(inst->buffer(OUT_R)[k], want.right);
        }
        EXPECT_NEAR(want.left, c.approxL, 1e-6);
        EXPECT_NEAR(want.right, c.approxR, 1e-6);
    }
}

// A pan that moves every sample (out of range, repeated, NaN, infinite
// values included), with moving inputs and level, in calls of uneven length.
TEST_F(Panner, FollowsAMovingPanToTheBit) {
    constexpr int32_t n = 600;
    std::vector<Frame> frames;
    uint32_t seed = 7;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;  // 0 .. 1
    };
    for (int32_t k = 0; k < n; ++k) {
        float pan = random() * 1.6f - 0.3f;
        if (k % 50 == 7) pan = NaN;
        if (k % 70 == 9) pan = Inf;
        if (k % 3 == 1) pan = frames.back().pan;  // held: no new gains
        frames.push_back({std::sin(0.1f * k), std::cos(0.07f * k), 0.5f + random(), pan,
                          random() * 2.0f - 1.0f, 0.75f});
    }
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(mode);
        Instance inst(host, library, 44100.0f, 128);
        inst.setListValue(STEREO, mode);
        inst.open();
        inst.sendEvent({0, LEVEL, STATE_STREAMING});
        const int32_t calls[] = {1, 128, 17, 64, 3, 100};
        int32_t pos = 0;
        for (size_t c = 0; pos < n; ++c) {
            const int32_t len = std::min(calls[c % std::size(calls)], n - pos);
            for (int32_t k = 0; k < len; ++k) put(inst, k, frames[pos + k]);
            inst.run(len);
            for (int32_t k = 0; k < len; ++k) {
                const Frame& x = frames[pos + k];
                const Stereo want =
                    mode == 1 ? stereo(gainsFor(x.pan), x) : mono(gainsFor(x.pan), x);
                ASSERT_TRUE(sameBits(inst.buffer(OUT_L)[k], want.left)) << "sample " << pos + k;
                ASSERT_TRUE(sameBits(inst.buffer(OUT_R)[k], want.right)) << "sample " << pos + k;
            }
            pos += len;
        }
    }
}

// "Level" alone decides: constant and not above 0 silences (a step on both
// outputs, zeros, sleep after one block size); constant above 0, NaN, or
// streaming whatever its value runs.
TEST_F(Panner, LevelDecidesWhetherItRuns) {
    struct Case {
        const char* what;
        float level;
        int32_t levelState;
        int32_t announced;
    };
    const Case cases[] = {
        {"constant 0", 0.0f, STATE_STEP, STATE_STEP},
        {"constant negative", -0.5f, STATE_STEP, STATE_STEP},
        {"constant positive", 0.5f, STATE_STEP, STATE_STREAMING},
        {"constant NaN", NaN, STATE_STEP, STATE_STREAMING},
        {"streaming negative", -0.5f, STATE_STREAMING, STATE_STREAMING},
        {"streaming 0", 0.0f, STATE_STREAMING, STATE_STREAMING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame x{0.4f, 0.2f, c.level, 0.25f, 1.0f, 1.0f};
        auto inst = opened(x, 1, 128);
        inst->sendEvent({0, LEVEL, c.levelState});
        const auto announced = inst->takeAnnouncements();
        ASSERT_EQ(announced.size(), 2u);
        EXPECT_EQ(announced[0].pin, OUT_L);
        EXPECT_EQ(announced[1].pin, OUT_R);
        for (const auto& a : announced) EXPECT_EQ(a.state, c.announced);

        std::vector<bool> asleep;
        for (int call = 0; call < 4; ++call) {
            inst->run(32);
            asleep.push_back(inst->sleeping());
            const Stereo want =
                c.announced == STATE_STEP ? Stereo{0.0f, 0.0f} : stereo(gainsFor(x.pan), x);
            for (int32_t k = 0; k < 32; ++k) {
                EXPECT_TRUE(sameBits(inst->buffer(OUT_L)[k], want.left)) << k;
                EXPECT_TRUE(sameBits(inst->buffer(OUT_R)[k], want.right)) << k;
            }
        }
        const bool silenced = c.announced == STATE_STEP;
        EXPECT_EQ(asleep, (std::vector<bool>{false, false, false, silenced}));
    }
}

// A streaming negative "Level" inverts: the outputs are exactly the negated
// outputs of the positive level.
TEST_F(Panner, StreamingNegativeLevelInverts) {
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(mode);
        auto up = opened({0.4f, -0.9f, 0.75f, 0.3f, 1.0f, 0.5f}, mode);
        auto down = opened({0.4f, -0.9f, -0.75f, 0.3f, 1.0f, 0.5f}, mode);
        up->sendEvent({0, LEVEL, STATE_STREAMING});
        down->sendEvent({0, LEVEL, STATE_STREAMING});
        up->run(16);
        down->run(16);
        for (int32_t k = 0; k < 16; ++k) {
            EXPECT_NE(up->buffer(OUT_L)[k], 0.0f);
            EXPECT_EQ(down->buffer(OUT_L)[k], -up->buffer(OUT_L)[k]);
            EXPECT_EQ(down->buffer(OUT_R)[k], -up->buffer(OUT_R)[k]);
        }
    }
}

// "Stereo" switches the routine on its event; a value other than 0 or 1
// keeps the routine that runs.
TEST_F(Panner, StereoEventsSwitchTheRoutine) {
    const Frame x{0.3f, -0.7f, 0.9f, 0.2f, 0.8f, 1.25f};
    auto inst = opened(x, 0);
    inst->sendEvent({0, LEVEL, STATE_STEP});
    struct Step {
        int16_t stereo;
        bool stereoMix;
    };
    for (const Step& s :
         {Step{1, true}, Step{0, false}, Step{2, false}, Step{1, true}, Step{7, true}}) {
        SCOPED_TRACE(s.stereo);
        inst->sendEvent({0, STEREO, STATE_STEP, true, s.stereo});
        inst->run(8);
        const Stereo want = s.stereoMix ? stereo(gainsFor(x.pan), x) : mono(gainsFor(x.pan), x);
        EXPECT_EQ(inst->buffer(OUT_L)[7], want.left);
        EXPECT_EQ(inst->buffer(OUT_R)[7], want.right);
    }
}

// The second instance gets the tables already filled and does not fill them
// again: a value planted in the shared table after the first open survives
// the second open and reaches the second instance's output.
TEST_F(Panner, SecondInstanceUsesTheFirstOnesTables) {
    auto first = opened({1, 0, 1, 0.5f, 1, 1}, 0);
    auto [cosine, isNew] = host.sharedTable("PAN_COS", -1.0f, TABLE_COUNT);
    ASSERT_FALSE(isNew);
    (*cosine)[5000] = 0.25f;
    auto second = opened({1, 0, 1, 0.5f, 1, 1}, 0);
    EXPECT_EQ((*cosine)[5000], 0.25f);
    second->sendEvent({0, LEVEL, STATE_STEP});
    second->run(4);
    EXPECT_EQ(second->buffer(OUT_L)[3], 0.25f + 0.0000001f);
    EXPECT_EQ(host.liveTableCount(), 2u);

    Instance core(host, zq::test::makeCore<Core>, 44100.0f, 64);
    core.open();
    EXPECT_EQ(inside(core)->cosineTable(), cosine->data());
    EXPECT_EQ(inside(core)->cosineTable()[5000], 0.25f);
}

// Pans too large for the 0.00001 offset to change them (and infinities)
// still get their gains on the first sample after open.
TEST_F(Panner, LargePanAtOpenStillSetsTheGains) {
    for (float pan : {1000.0f, 3e38f, Inf, -1e9f}) {
        SCOPED_TRACE(pan);
        auto inst = opened({1, 0, 1, pan, 1, 1}, 1);
        inst->sendEvent({0, LEVEL, STATE_STEP});
        inst->run(2);
        EXPECT_EQ(inst->buffer(OUT_L)[0], gainsFor(pan).left);
        EXPECT_EQ(inst->buffer(OUT_R)[0], gainsFor(pan).right);
    }
}

// Open, a silencing event and a "Stereo" event set lastPan just below the
// present pan, so the next sample computes the gains; where the offset is
// lost in rounding a NaN stands in.
TEST_F(Panner, EventsMarkThePanForNewGains) {
    Instance inst(host, zq::test::makeCore<Core>, 44100.0f, 16);
    for (int32_t k = 0; k < 16; ++k) inst.buffer(PAN)[k] = 0.25f;
    inst.open();
    const auto& gains = inside(inst)->currentGains();
    EXPECT_EQ(gains.lastPan, 0.25f - 0.00001f);

    inst.buffer(LEVEL)[0] = 1.0f;
    inst.sendEvent({0, LEVEL, STATE_STEP});
    inst.run(16);
    EXPECT_EQ(gains.lastPan, 0.25f);
    EXPECT_EQ(gains.gainL, gainsFor(0.25f).left);

    inst.buffer(PAN)[0] = 0.5f;
    inst.sendEvent({0, STEREO, STATE_STEP, true, 1});
    EXPECT_EQ(gains.lastPan, 0.5f - 0.00001f);

    inst.buffer(PAN)[0] = 0.75f;
    inst.buffer(LEVEL)[0] = 0.0f;
    inst.sendEvent({0, LEVEL, STATE_STEP});
    EXPECT_EQ(gains.lastPan, 0.75f - 0.00001f);

    inst.buffer(PAN)[0] = 512.0f;
    inst.sendEvent({0, LEVEL, STATE_STEP});
    EXPECT_TRUE(std::isnan(gains.lastPan));
}

// Without a host callback no table is obtained: the module pans with tables
// of its own, equal to the shared ones.
// One NaN or infinite sample on any input, in either mode: the block after it
// is finite and ordinary. The panner keeps no signal memory; the gains follow
// the present "Pan" sample, so nothing of a bad one outlasts it.
TEST_F(Panner, RecoversOneBlockAfterANaNOrAnInfinityOnAnyInput) {
    for (const int16_t mode : {0, 1}) {
        zq::test::RecoveryRig rig;
        rig.make = [this, mode] {
            auto inst = std::make_unique<Instance>(host, library, 48000.0f, 256);
            inst->setListValue(STEREO, mode);
            inst->open();
            inst->sendEvent({0, LEVEL, STATE_STREAMING});
            return inst;
        };
        rig.inputs = {IN_L, IN_R, LEVEL, PAN, MUL_L, MUL_R};
        rig.outputs = {OUT_L, OUT_R};
        rig.signal = [](int32_t pin, int32_t n) {
            const auto t = static_cast<float>(n);
            switch (pin) {
            case IN_L: return 0.8f * std::sin(0.03f * t);
            case IN_R: return 0.7f * std::sin(0.047f * t);
            case LEVEL: return 0.9f;
            case PAN: return 0.5f + 0.4f * std::sin(0.004f * t);
            default: return 1.0f;  // "Mul L", "Mul R"
            }
        };
        for (const int32_t pin : rig.inputs)
            for (const float bad : {zq::test::NOT_A_NUMBER, zq::test::INFINITE}) {
                SCOPED_TRACE("Stereo " + std::to_string(mode) + ", pin " + std::to_string(pin) +
                             ", " + std::to_string(bad));
                zq::test::expectRecovery(rig, pin, bad, zq::test::Recovery::Twin);
            }
    }
}

TEST(PannerWithoutHost, UsesTablesOfItsOwn) {
    HostlessCore<Core> core;
    Core* module = core.module();
    std::vector<std::vector<float>> buffers(9, std::vector<float>(8, 0.0f));
    ASSERT_TRUE(core.attach(buffers));
    core.open();
    ASSERT_NE(module->sineTable(), nullptr);
    ASSERT_NE(module->cosineTable(), nullptr);
    for (int i = 0; i <= 10000; ++i) {
        ASSERT_EQ(module->sineTable()[i], tables().sine[i]);
        ASSERT_EQ(module->cosineTable()[i], tables().cosine[i]);
    }
    const float pans[] = {0.0f, 0.3f, 0.3f, 1.0f, NaN, -2.0f, 0.77f, 0.5f};
    for (int32_t k = 0; k < 8; ++k) {
        buffers[IN_L][k] = 0.5f;
        buffers[IN_R][k] = -0.25f;
        buffers[LEVEL][k] = 1.0f;
        buffers[PAN][k] = pans[k];
        buffers[MUL_L][k] = buffers[MUL_R][k] = 1.0f;
    }
    module->processMono(0, 8);
    for (int32_t k = 0; k < 8; ++k) {
        const Stereo want = mono(gainsFor(pans[k]), {0.5f, -0.25f, 1.0f, pans[k], 1.0f, 1.0f});
        EXPECT_EQ(buffers[OUT_L][k], want.left) << k;
        EXPECT_EQ(buffers[OUT_R][k], want.right) << k;
    }
}

// A host may pass one buffer as an input and an output: every input sample
// is read before the outputs of the same index are written.
TEST(PannerWithoutHost, OutputsMayShareInputBuffers) {
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(mode);
        HostlessCore<Core> core;
        std::vector<std::vector<float>> buffers(9, std::vector<float>(8, 0.0f));
        std::vector<Frame> frames;
        for (int32_t k = 0; k < 8; ++k) {
            frames.push_back({0.5f + float(k), -0.25f * float(k), 0.5f + 0.125f * float(k),
                              0.1f * float(k), 0.75f, 1.5f});
            buffers[IN_L][k] = frames[k].inL;
            buffers[IN_R][k] = frames[k].inR;
            buffers[LEVEL][k] = frames[k].level;
            buffers[PAN][k] = frames[k].pan;
            buffers[MUL_L][k] = frames[k].mulL;
            buffers[MUL_R][k] = frames[k].mulR;
        }
        // "PAN OutL" writes over "Level", "PAN OutR" over "In L".
        ASSERT_TRUE(
            core.attach(buffers, {IN_L, IN_R, LEVEL, PAN, LEVEL, IN_L, MUL_L, MUL_R, STEREO}));
        core.open();
        if (mode == 1)
            core.module()->processStereo(0, 8);
        else
            core.module()->processMono(0, 8);
        for (int32_t k = 0; k < 8; ++k) {
            const Frame& x = frames[k];
            const Stereo want = mode == 1 ? stereo(gainsFor(x.pan), x) : mono(gainsFor(x.pan), x);
            EXPECT_EQ(buffers[LEVEL][k], want.left) << k;
            EXPECT_EQ(buffers[IN_L][k], want.right) << k;
        }
    }
}

}  // namespace
