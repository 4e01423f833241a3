// Every channel of a multichannel run equals the same channel run alone
// through the module's .sem, bit for bit: for every routine of the lane
// processors, with shared and with per-channel controls, on every lane width
// this build and processor have. The signals carry NaNs, infinities and
// values near the float maximum, so the lanes' selects, table limits and
// state clearing meet what the scalar branches meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "distortion.h"
#include "filter.h"
#include "float_mode.h"
#include "hashed_noise.h"
#include "host.h"
#include "mixer.h"
#include "modes.h"
#include "module_rig.h"
#include "panner.h"
#include "processor.h"
#include "ring.h"

namespace {

using zq::multichannel::Width;

constexpr int32_t BLOCK = 64;
constexpr int32_t LENGTH = 1500;
// Process calls of these lengths, repeated: full blocks, a single sample and
// lengths that are no multiple of any lane width.
const std::vector<int32_t> RUNS = {64, 17, 1, 64, 33, 7, 64};

struct Control {
    int32_t pin;
    float base;        // the value it moves around
    float swing;       // how far it moves (0: held)
    int32_t hold = 0;  // holds each value hold + channel samples (0: moves every sample)
};

// One routine of one module, as the module's pins select it.
struct RoutineCase {
    std::string name;
    std::string deliverable;
    std::vector<std::pair<int32_t, int16_t>> lists;
    std::vector<int32_t> signals;  // always one buffer per channel
    std::vector<Control> controls;
    std::vector<int32_t> outputs;
};

enum class Controls { Shared, PerChannel };

struct Case {
    RoutineCase routine;
    Controls controls;
    Width width;
    int32_t channels;
    float sampleRate = 48000.0f;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.routine.name
        << (c.controls == Controls::Shared ? ", shared controls" : ", own controls") << ", width "
        << static_cast<int>(c.width) << ", " << c.channels << " channels, " << c.sampleRate
        << " Hz";
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.routine.name +
                    (info.param.controls == Controls::Shared ? "_shared" : "_own") + "_w" +
                    std::to_string(static_cast<int>(info.param.width)) + "_c" +
                    std::to_string(info.param.channels);
    if (info.param.sampleRate != 48000.0f)
        n += "_" + std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz";
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

std::vector<RoutineCase> routines() {
    namespace d = zq::distortion;
    std::vector<RoutineCase> all;
    const std::vector<Control> distortionControls = {
        {d::PIN_BOOST_IN, 1.5f, 0.5f}, {d::PIN_LEVEL, 0.7f, 0.3f},
        {d::PIN_SOFT, 0.5f, 0.5f},     {d::PIN_DISTORTION, 0.8f, 0.2f},
        {d::PIN_GAIN, 0.9f, 0.1f},     {d::PIN_BOOST_OUT, 1.2f, 1.2f}};
    const char* shapes[] = {"None", "Sine", "Exp", "Tanh"};
    const char* factors[] = {"", "x2", "x4"};
    for (int16_t shape = 0; shape < 4; ++shape)
        for (int16_t over = 0; over < (shape == 0 ? 1 : 3); ++over)
            all.push_back({std::string("distortion") + shapes[shape] + factors[over],
                           "zq-rivu4",
                           {{d::PIN_SHAPE, shape}, {d::PIN_OVER, over}},
                           {d::PIN_IN},
                           distortionControls,
                           {d::PIN_OUT}});

    namespace g = zq::ring;
    all.push_back({"ring",
                   "zq-ring",
                   {},
                   {g::PIN_IN1, g::PIN_IN2},
                   {{g::PIN_LEVEL, 0.8f, 0.4f}, {g::PIN_EQ, 0.5f, 0.3f}},
                   {g::PIN_OUT}});

    namespace p = zq::panner;
    for (int16_t stereo = 0; stereo < 2; ++stereo)
        all.push_back({stereo == 0 ? "pannerMono" : "pannerStereo",
                       "zq-rivid",
                       {{p::PIN_STEREO, stereo}},
                       {p::PIN_IN_L, p::PIN_IN_R},
                       {{p::PIN_LEVEL, 0.8f, 0.1f},
                        {p::PIN_PAN, 0.5f, 0.6f},
                        {p::PIN_MUL_L, 1.0f, 0.0f},
                        {p::PIN_MUL_R, 0.9f, 0.1f}},
                       {p::PIN_OUT_L, p::PIN_OUT_R}});

    namespace m = zq::mixer;
    all.push_back({"mixer",
                   "zq-zuvi",
                   {},
                   {m::PIN_IN},
                   {{m::PIN_MIX, 0.0f, 0.5f}, {m::PIN_MUL, 0.5f, 0.5f}},
                   {m::PIN_OUT}});

    // Cutoff sweeps past the top of every mode's range (some modes limit it
    // lower at this rate), Res and "SVF Poles" through 0 .. 1; Cutoff and Res
    // step, each channel at its own samples.
    namespace f = zq::filter;
    for (int32_t mode = 0; mode < f::MODE_COUNT; ++mode)
        all.push_back({std::string("filter") + f::modeTable[mode].name,
                       "zq-lpf-over",
                       {{f::PIN_MODE, static_cast<int16_t>(mode)}},
                       {f::PIN_IN},
                       {{f::PIN_CUTOFF, 0.6f, 0.6f, 6},
                        {f::PIN_RES, 0.5f, 0.55f, 11},
                        {f::PIN_SVF_POLES, 0.5f, 0.5f}},
                       {f::PIN_OUT}});
    return all;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const RoutineCase& r : routines())
        for (Controls c : {Controls::Shared, Controls::PerChannel})
            for (Width w : zq::multichannel::availableWidths())
                for (int32_t channels : {1, 5, 8}) all.push_back({r, c, w, channels});
    // At 768 kHz the high-pass stages of "HP" and the band-passes stop above
    // position 0, a limit that 48 kHz never reaches.
    const std::string pole[] = {"filterHP",    "filterBP18a", "filterBP18b", "filterBP12a",
                                "filterBP12b", "filterBP6a",  "filterBP6b"};
    for (const RoutineCase& r : routines())
        if (std::find(std::begin(pole), std::end(pole), r.name) != std::end(pole))
            for (Controls c : {Controls::Shared, Controls::PerChannel})
                for (Width w : zq::multichannel::availableWidths())
                    all.push_back({r, c, w, 5, 768000.0f});
    return all;
}

// Sample k of a signal of channel c: noise with a NaN, both infinities, a
// value near the float maximum and a subnormal, each in its own block.
float signalAt(uint32_t seed, int32_t c, int32_t k) {
    switch (k) {
    case 200: return c % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    case 420: return std::numeric_limits<float>::infinity();
    case 421: return -std::numeric_limits<float>::infinity();
    case 700: return c == 1 ? 3.0e38f : -0.0f;
    case 900: return 1.0e-40f;
    default:
        return 1.4f * zq::test::hashedNoise(static_cast<uint32_t>(k),
                                            seed + 7u * static_cast<uint32_t>(c));
    }
}

// A NaN whose sign and payload a lane must keep as the scalar code does.
const float NAN_WITH_PAYLOAD = std::bit_cast<float>(0xffc0beefu);

// Sample k of a control of channel c (every channel reads channel 0's when
// shared): a slow sweep around its base, a NaN and 0 on one sample each, and
// on a sample of each pin's own (so that one control's value is not hidden
// by another's, such as a "Gain" of -0 by a "Boost out" of 0) -0 and a NaN
// with a payload: a shared value must reach every lane with its bits. A held
// control steps at different samples on different channels, so some
// channels' coefficients change while others' hold.
float controlAt(const Control& ctl, int32_t c, int32_t k) {
    if (k == 1000 + 3 * c) return std::numeric_limits<float>::quiet_NaN();
    if (k == 1100) return 0.0f;
    if (k == 1150 + 10 * ctl.pin) return -0.0f;
    if (k == 1155 + 10 * ctl.pin) return NAN_WITH_PAYLOAD;
    if (ctl.swing == 0.0f) return ctl.base;
    const int32_t at = ctl.hold > 0 ? k - k % (ctl.hold + c) : k;
    return ctl.base +
           ctl.swing * std::sin(0.01f * static_cast<float>(at) + 0.7f * static_cast<float>(c));
}

class Multichannel : public ::testing::TestWithParam<Case> {};

TEST_P(Multichannel, EveryChannelEqualsItsOwnInstance) {
    const Case& tc = GetParam();
    const RoutineCase& r = tc.routine;
    const int32_t C = tc.channels;
    auto channelOf = [&](int32_t c) { return tc.controls == Controls::Shared ? 0 : c; };

    // Each channel alone through the .sem.
    std::vector<std::vector<std::vector<float>>> want(static_cast<size_t>(C));
    zq::host::Host host;
    const auto library = zq::test::loadModule(r.deliverable);
    for (int32_t c = 0; c < C; ++c) {
        zq::host::Instance inst(host, library, tc.sampleRate, BLOCK);
        for (const auto& [pin, value] : r.lists) inst.setListValue(pin, value);
        inst.open();
        for (int32_t pin : r.signals) inst.sendEvent({0, pin, STATE_STREAMING});
        for (const Control& ctl : r.controls) inst.sendEvent({0, ctl.pin, STATE_STREAMING});
        want[static_cast<size_t>(c)].resize(r.outputs.size());
        for (int32_t at = 0, i = 0; at < LENGTH; ++i) {
            const int32_t n = std::min(RUNS[static_cast<size_t>(i) % RUNS.size()], LENGTH - at);
            for (size_t s = 0; s < r.signals.size(); ++s)
                for (int32_t k = 0; k < n; ++k)
                    inst.buffer(r.signals[s])[k] = signalAt(static_cast<uint32_t>(s), c, at + k);
            for (const Control& ctl : r.controls)
                for (int32_t k = 0; k < n; ++k)
                    inst.buffer(ctl.pin)[k] = controlAt(ctl, channelOf(c), at + k);
            inst.run(n);
            for (size_t o = 0; o < r.outputs.size(); ++o)
                want[static_cast<size_t>(c)][o].insert(want[static_cast<size_t>(c)][o].end(),
                                                       inst.buffer(r.outputs[o]),
                                                       inst.buffer(r.outputs[o]) + n);
            at += n;
        }
    }

    // All channels through one processor.
    auto p = zq::multichannel::makeProcessor(r.deliverable, tc.width);
    ASSERT_NE(p, nullptr);
    p->open(tc.sampleRate, BLOCK, C);
    for (const auto& [pin, value] : r.lists) p->setList(pin, -1, value);
    std::vector<std::vector<float>> buffers;
    auto newBuffer = [&] {
        buffers.emplace_back(BLOCK);
        return buffers.size() - 1;
    };
    std::vector<std::vector<size_t>> signalBuf(r.signals.size()), controlBuf(r.controls.size()),
        outBuf(r.outputs.size());
    buffers.reserve(64);
    for (size_t s = 0; s < r.signals.size(); ++s)
        for (int32_t c = 0; c < C; ++c) signalBuf[s].push_back(newBuffer());
    for (size_t i = 0; i < r.controls.size(); ++i)
        for (int32_t c = 0; c < (tc.controls == Controls::Shared ? 1 : C); ++c)
            controlBuf[i].push_back(newBuffer());
    for (size_t o = 0; o < r.outputs.size(); ++o)
        for (int32_t c = 0; c < C; ++c) outBuf[o].push_back(newBuffer());
    for (size_t s = 0; s < r.signals.size(); ++s)
        for (int32_t c = 0; c < C; ++c)
            p->connect(r.signals[s], c, buffers[signalBuf[s][static_cast<size_t>(c)]].data());
    for (size_t i = 0; i < r.controls.size(); ++i) {
        if (tc.controls == Controls::Shared)
            p->connectShared(r.controls[i].pin, buffers[controlBuf[i][0]].data());
        else
            for (int32_t c = 0; c < C; ++c)
                p->connect(r.controls[i].pin, c,
                           buffers[controlBuf[i][static_cast<size_t>(c)]].data());
    }
    for (size_t o = 0; o < r.outputs.size(); ++o)
        for (int32_t c = 0; c < C; ++c)
            p->connect(r.outputs[o], c, buffers[outBuf[o][static_cast<size_t>(c)]].data());

    std::vector<std::vector<std::vector<float>>> got(
        static_cast<size_t>(C), std::vector<std::vector<float>>(r.outputs.size()));
    for (int32_t at = 0, i = 0; at < LENGTH; ++i) {
        const int32_t n = std::min(RUNS[static_cast<size_t>(i) % RUNS.size()], LENGTH - at);
        for (size_t s = 0; s < r.signals.size(); ++s)
            for (int32_t c = 0; c < C; ++c)
                for (int32_t k = 0; k < n; ++k)
                    buffers[signalBuf[s][static_cast<size_t>(c)]][static_cast<size_t>(k)] =
                        signalAt(static_cast<uint32_t>(s), c, at + k);
        for (size_t j = 0; j < r.controls.size(); ++j)
            for (size_t b = 0; b < controlBuf[j].size(); ++b)
                for (int32_t k = 0; k < n; ++k)
                    buffers[controlBuf[j][b]][static_cast<size_t>(k)] =
                        controlAt(r.controls[j], static_cast<int32_t>(b), at + k);
        {
            // The host runs modules with flush-to-zero; so does a rig.
            const zq::host::FloatModeGuard mode(host.flushDenormals());
            p->run(n);
        }
        for (size_t o = 0; o < r.outputs.size(); ++o)
            for (int32_t c = 0; c < C; ++c) {
                const auto& b = buffers[outBuf[o][static_cast<size_t>(c)]];
                got[static_cast<size_t>(c)][o].insert(got[static_cast<size_t>(c)][o].end(),
                                                      b.begin(), b.begin() + n);
            }
        at += n;
    }

    for (int32_t c = 0; c < C; ++c)
        for (size_t o = 0; o < r.outputs.size(); ++o)
            EXPECT_TRUE(zq::test::sameBitPatterns(got[static_cast<size_t>(c)][o],
                                                  want[static_cast<size_t>(c)][o]))
                << "channel " << c << ", output pin " << r.outputs[o];
}

INSTANTIATE_TEST_SUITE_P(Routines, Multichannel, ::testing::ValuesIn(cases()), caseName);

// Channels sharing held controls may still differ in their watch: a channel
// whose "Mode" changes alone starts clean and must take a step, while the
// others, the first among them, need none. Channel 2 comes to "HP" from
// "LP18", a mode whose family leaves the high-pass coefficients as they were
// at open, so only the step it owes sets them right.
TEST(MultichannelFilter, AChannelChangingModeAloneStepsWhileItsGroupHolds) {
    namespace f = zq::filter;
    constexpr int32_t C = 4, SWITCHED = 2, SWITCH_AT = 6 * BLOCK;
    const int16_t hp = f::modeValue(f::Mode::HP), lp18 = f::modeValue(f::Mode::LP18);
    constexpr float CUTOFF = 0.4f, RES = 0.3f;
    auto startMode = [&](int32_t c) { return c == SWITCHED ? lp18 : hp; };

    std::vector<std::vector<float>> want(C);
    zq::host::Host host;
    const auto library = zq::test::loadModule("zq-lpf-over");
    for (int32_t c = 0; c < C; ++c) {
        zq::host::Instance inst(host, library, 48000.0f, BLOCK);
        inst.setListValue(f::PIN_MODE, startMode(c));
        inst.open();
        for (int32_t pin : {f::PIN_IN, f::PIN_CUTOFF, f::PIN_RES})
            inst.sendEvent({0, pin, STATE_STREAMING});
        for (int32_t at = 0; at < LENGTH; at += BLOCK) {
            if (at == SWITCH_AT && c == SWITCHED)
                inst.sendEvent({0, f::PIN_MODE, STATE_STEP, true, hp});
            for (int32_t k = 0; k < BLOCK; ++k) {
                inst.buffer(f::PIN_IN)[k] = signalAt(0, c, at + k);
                inst.buffer(f::PIN_CUTOFF)[k] = CUTOFF;
                inst.buffer(f::PIN_RES)[k] = RES;
            }
            inst.run(BLOCK);
            want[static_cast<size_t>(c)].insert(want[static_cast<size_t>(c)].end(),
                                                inst.buffer(f::PIN_OUT),
                                                inst.buffer(f::PIN_OUT) + BLOCK);
        }
    }

    for (Width w : zq::multichannel::availableWidths()) {
        auto p = zq::multichannel::makeProcessor("zq-lpf-over", w);
        ASSERT_NE(p, nullptr);
        p->open(48000.0f, BLOCK, C);
        std::vector<float> cutoff(BLOCK, CUTOFF), res(BLOCK, RES), poles(BLOCK, 0.5f);
        std::vector<std::vector<float>> in(C, std::vector<float>(BLOCK)),
            out(C, std::vector<float>(BLOCK)), got(C);
        p->connectShared(f::PIN_CUTOFF, cutoff.data());
        p->connectShared(f::PIN_RES, res.data());
        p->connectShared(f::PIN_SVF_POLES, poles.data());
        for (int32_t c = 0; c < C; ++c) {
            p->connect(f::PIN_IN, c, in[static_cast<size_t>(c)].data());
            p->connect(f::PIN_OUT, c, out[static_cast<size_t>(c)].data());
            p->setList(f::PIN_MODE, c, startMode(c));
        }
        for (int32_t at = 0; at < LENGTH; at += BLOCK) {
            if (at == SWITCH_AT) p->setList(f::PIN_MODE, SWITCHED, hp);
            for (int32_t c = 0; c < C; ++c)
                for (int32_t k = 0; k < BLOCK; ++k)
                    in[static_cast<size_t>(c)][static_cast<size_t>(k)] = signalAt(0, c, at + k);
            {
                const zq::host::FloatModeGuard mode(host.flushDenormals());
                p->run(BLOCK);
            }
            for (int32_t c = 0; c < C; ++c)
                got[static_cast<size_t>(c)].insert(got[static_cast<size_t>(c)].end(),
                                                   out[static_cast<size_t>(c)].begin(),
                                                   out[static_cast<size_t>(c)].end());
        }
        for (int32_t c = 0; c < C; ++c)
            EXPECT_TRUE(zq::test::sameBitPatterns(got[static_cast<size_t>(c)],
                                                  want[static_cast<size_t>(c)]))
                << "width " << static_cast<int>(w) << ", channel " << c;
    }
}

}  // namespace
