// Golden hashes: every process routine of every module, rendered through its
// built .sem on fixed deterministic signals at 48 kHz and 44.1 kHz, must give
// exactly the output bits recorded in the table below. A 64-bit FNV-1a hash
// over the float bit patterns of every output sample stands for the output.
//
// The table guards the output bits across changes that must not alter them:
// hardening, refactoring, faster code. When a row fails, the routine and
// setting it names changed at least one output bit. Change a hash only for a
// deliberate change of that routine's output, and say so in the commit.
//
// Every signal is computed from integers and exact float steps (no libm), so
// the inputs are the same on every build. The signals stay finite and the
// outputs are checked to be finite too: the recorded bits are those of
// ordinary operation.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hashed_noise.h"
#include "host.h"
#include "module_rig.h"

namespace {

using zq::host::Instance;
using zq::host::PinEvent;

// --- Deterministic signals -------------------------------------------------

enum class Shape { constant, triangle, noise, steps };

// offset + amp * shape(i). `period` is the triangle's period or the steps'
// hold time in samples; `seed` makes different noises.
struct Wave {
    Shape shape = Shape::constant;
    float offset = 0.0f;
    float amp = 0.0f;
    uint32_t period = 1;
    uint32_t seed = 0;
};

Wave constant(float value) { return {Shape::constant, value}; }
// A triangle over lo .. hi with the given period, starting at its middle.
Wave triangle(float lo, float hi, uint32_t period) {
    return {Shape::triangle, (lo + hi) * 0.5f, (hi - lo) * 0.5f, period};
}
Wave noise(float amp, uint32_t seed) { return {Shape::noise, 0.0f, amp, 1, seed}; }
// Values held for `hold` samples each, uniform over lo .. hi.
Wave steps(float lo, float hi, uint32_t hold, uint32_t seed) {
    return {Shape::steps, (lo + hi) * 0.5f, (hi - lo) * 0.5f, hold, seed};
}

float sample(const Wave& w, uint32_t i) {
    float u = 0.0f;
    switch (w.shape) {
    case Shape::constant: return w.offset;
    case Shape::triangle: {
        // Phase 0 .. 2 in 2^-23 steps, starting a quarter period in so that
        // the triangle starts at its middle.
        const uint64_t step = (uint64_t{1} << 32) / w.period;
        const auto phase = static_cast<uint32_t>(step * i + (uint64_t{1} << 30));
        const float t = static_cast<float>(phase >> 8) * (1.0f / 8388608.0f);
        u = std::fabs(t - 1.0f) * 2.0f - 1.0f;
        break;
    }
    case Shape::noise: u = zq::test::hashedNoise(i, w.seed); break;
    case Shape::steps: u = zq::test::hashedNoise(i / w.period, w.seed); break;
    }
    return u * w.amp + w.offset;
}

// A sum of two waves, for an input pin.
struct Signal {
    int32_t pin;
    Wave a;
    Wave b = {};
};

// --- The modules -----------------------------------------------------------

// One setting: the signal of every input that the setting drives (the others
// stay at 0).
struct Setting {
    const char* name;
    std::vector<Signal> inputs;
};

struct ModuleRig {
    const char* deliverable;
    std::vector<int32_t> outputs;
    // The list values that select a routine, by the routine's name.
    std::vector<std::pair<int32_t, int16_t>> (*lists)(const std::string& routine);
    // Events that start the routine after open.
    std::vector<PinEvent> start;
    std::vector<Setting> settings;
};

constexpr int32_t RENDER_LENGTH = 4096;
// Process calls of these lengths in turn: odd lengths so that no block
// boundary falls on a control step.
const std::vector<int32_t> RUNS = {256, 31, 97, 1, 200};

// Filter pins.
constexpr int32_t F_IN = 0, F_CUTOFF = 1, F_RES = 2, F_OUT = 3, F_MODE = 4, F_POLES = 6;

const char* const FILTER_MODES[] = {
    "*Mgd", "NoRes", "Mg*",   "MgL",   "MgL2*",  "MgL3*", "LP18*", "Hq",      "HqM",
    "LoM",  "LP18",  "BP18a", "BP18b", "LP12",   "BP12a", "BP12b", "LP6",     "BP6a",
    "BP6b", "HP",    "--",    "MgLd*", "LP18d*", "SvLP",  "SvHP",  "SvBP",    "SvBR",
    "LpCS", "HpCS",  "BpCS",  "RsvLp", "RsvHp",  "RsvBp", "RsvBr", "Synthi*", "Vcs3**"};

std::vector<std::pair<int32_t, int16_t>> filterLists(const std::string& routine) {
    for (int16_t m = 0; m < static_cast<int16_t>(std::size(FILTER_MODES)); ++m)
        if (routine == FILTER_MODES[m]) return {{F_MODE, m}};
    ADD_FAILURE() << "no filter mode " << routine;
    return {};
}

// The filter's input: two triangles' worth of harmonics and some noise,
// peaks near 1.
const Signal FILTER_IN = {F_IN, triangle(-0.8f, 0.8f, 401), noise(0.2f, 1)};

const ModuleRig FILTER = {
    "zq-lpf-over",
    {F_OUT},
    filterLists,
    {{0, F_IN, STATE_STREAMING}},
    {
        {"held",
         {FILTER_IN,
          {F_CUTOFF, constant(0.55f)},
          {F_RES, constant(0.4f)},
          {F_POLES, constant(0.5f)}}},
        // Cutoff over the whole table range once, Res over 0 .. 1, "SVF
        // Poles" over 0 .. 1: new coefficients every sample.
        {"swept",
         {FILTER_IN,
          {F_CUTOFF, triangle(0.0f, 1.055f, RENDER_LENGTH)},
          {F_RES, triangle(0.0f, 1.0f, 1500)},
          {F_POLES, triangle(0.0f, 1.0f, 2300)}}},
        // Jumps, partly beyond the table range.
        {"stepped",
         {FILTER_IN,
          {F_CUTOFF, steps(-0.1f, 1.1f, 64, 2)},
          {F_RES, steps(0.0f, 1.0f, 150, 3)},
          {F_POLES, steps(0.0f, 1.0f, 90, 4)}}},
        // Near the top of the range with strong resonance, and a loud input.
        {"high",
         {{F_IN, triangle(-1.5f, 1.5f, 173), noise(0.3f, 5)},
          {F_CUTOFF, triangle(0.85f, 1.0f, 1100)},
          {F_RES, constant(0.9f)},
          {F_POLES, constant(1.0f)}}},
    },
};

// Distortion pins.
constexpr int32_t D_IN = 0, D_DISTORTION = 1, D_OUT = 3, D_SHAPE = 4, D_GAIN = 5, D_LEVEL = 6,
                  D_SOFT = 7, D_BOOST_IN = 8, D_BOOST_OUT = 9, D_OVER = 10;

// "<Shape>" or "<Shape> x2" / "<Shape> x4".
std::vector<std::pair<int32_t, int16_t>> distortionLists(const std::string& routine) {
    const char* const shapes[] = {"None", "Sine", "-Exp", "Tanh"};
    const std::string name = routine.substr(0, routine.find(' '));
    const int16_t over = routine.ends_with(" x2") ? 1 : routine.ends_with(" x4") ? 2 : 0;
    for (int16_t s = 0; s < 4; ++s)
        if (name == shapes[s]) return {{D_SHAPE, s}, {D_OVER, over}};
    ADD_FAILURE() << "no distortion routine " << routine;
    return {};
}

const Signal DISTORTION_IN = {D_IN, triangle(-0.9f, 0.9f, 311), noise(0.1f, 6)};

const ModuleRig DISTORTION = {
    "zq-rivu4",
    {D_OUT},
    distortionLists,
    {{0, D_IN, STATE_STREAMING}, {0, D_LEVEL, STATE_STREAMING}},
    {
        {"held",
         {DISTORTION_IN,
          {D_DISTORTION, constant(0.8f)},
          {D_GAIN, constant(1.0f)},
          {D_LEVEL, constant(1.0f)},
          {D_SOFT, constant(0.3f)},
          {D_BOOST_IN, constant(2.0f)},
          {D_BOOST_OUT, constant(1.5f)}}},
        {"swept",
         {DISTORTION_IN,
          {D_DISTORTION, triangle(0.0f, 1.0f, 1700)},
          {D_GAIN, triangle(0.5f, 1.2f, 2900)},
          {D_LEVEL, triangle(0.2f, 1.0f, 1300)},
          {D_SOFT, triangle(0.0f, 1.0f, 900)},
          {D_BOOST_IN, triangle(0.5f, 4.0f, 2500)},
          {D_BOOST_OUT, triangle(0.8f, 3.0f, 3300)}}},
        {"stepped",
         {DISTORTION_IN,
          {D_DISTORTION, steps(0.0f, 1.0f, 70, 7)},
          {D_GAIN, steps(0.5f, 1.5f, 110, 8)},
          {D_LEVEL, steps(0.2f, 1.0f, 130, 9)},
          {D_SOFT, steps(0.0f, 1.0f, 50, 10)},
          {D_BOOST_IN, steps(0.5f, 4.0f, 90, 11)},
          {D_BOOST_OUT, steps(0.8f, 3.0f, 170, 12)}}},
    },
};

// Ring modulator pins.
constexpr int32_t R_IN1 = 0, R_IN2 = 1, R_OUT = 2, R_LEVEL = 3, R_EQ = 7;

std::vector<std::pair<int32_t, int16_t>> noLists(const std::string&) { return {}; }

const Signal RING_IN1 = {R_IN1, triangle(-0.7f, 0.7f, 223), noise(0.1f, 13)};
const Signal RING_IN2 = {R_IN2, triangle(-0.9f, 0.9f, 97)};

const ModuleRig RING = {
    "zq-ring",
    {R_OUT},
    noLists,
    {{0, R_IN1, STATE_STREAMING}},
    {
        {"held", {RING_IN1, RING_IN2, {R_LEVEL, constant(1.0f)}, {R_EQ, constant(0.5f)}}},
        {"swept",
         {RING_IN1,
          RING_IN2,
          {R_LEVEL, triangle(0.0f, 1.2f, 1900)},
          {R_EQ, triangle(0.0f, 1.0f, 2700)}}},
        {"stepped",
         {RING_IN1,
          RING_IN2,
          {R_LEVEL, steps(0.0f, 1.2f, 120, 14)},
          {R_EQ, steps(0.0f, 1.0f, 80, 15)}}},
    },
};

// Panner pins.
constexpr int32_t P_IN_L = 0, P_IN_R = 1, P_LEVEL = 2, P_PAN = 3, P_OUT_L = 4, P_OUT_R = 5,
                  P_MUL_L = 6, P_MUL_R = 7, P_STEREO = 8;

std::vector<std::pair<int32_t, int16_t>> pannerLists(const std::string& routine) {
    if (routine == "mono") return {{P_STEREO, 0}};
    if (routine == "stereo") return {{P_STEREO, 1}};
    ADD_FAILURE() << "no panner routine " << routine;
    return {};
}

const Signal PAN_IN_L = {P_IN_L, triangle(-0.8f, 0.8f, 181), noise(0.1f, 16)};
const Signal PAN_IN_R = {P_IN_R, triangle(-0.6f, 0.6f, 263), noise(0.1f, 17)};

const ModuleRig PANNER = {
    "zq-rivid",
    {P_OUT_L, P_OUT_R},
    pannerLists,
    {{0, P_LEVEL, STATE_STREAMING}, {0, P_IN_L, STATE_STREAMING}},
    {
        {"held",
         {PAN_IN_L,
          PAN_IN_R,
          {P_LEVEL, constant(0.9f)},
          {P_PAN, constant(0.3f)},
          {P_MUL_L, constant(1.0f)},
          {P_MUL_R, constant(1.0f)}}},
        // The moving pan: new gains every sample, a little beyond 0 .. 1.
        {"moving",
         {PAN_IN_L,
          PAN_IN_R,
          {P_LEVEL, triangle(0.2f, 1.0f, 2100)},
          {P_PAN, triangle(-0.1f, 1.1f, 1500)},
          {P_MUL_L, triangle(0.5f, 1.0f, 700)},
          {P_MUL_R, triangle(0.5f, 1.0f, 1100)}}},
        {"stepped",
         {PAN_IN_L,
          PAN_IN_R,
          {P_LEVEL, steps(0.2f, 1.0f, 140, 18)},
          {P_PAN, steps(0.0f, 1.0f, 60, 19)},
          {P_MUL_L, steps(0.5f, 1.0f, 90, 20)},
          {P_MUL_R, steps(0.5f, 1.0f, 110, 21)}}},
    },
};

// Mixer pins.
constexpr int32_t X_IN = 0, X_MIX = 1, X_MUL = 2, X_OUT = 3;

const Signal MIXER_IN = {X_IN, triangle(-0.8f, 0.8f, 151), noise(0.1f, 22)};

const ModuleRig MIXER = {
    "zq-zuvi",
    {X_OUT},
    noLists,
    {},
    {
        {"held", {MIXER_IN, {X_MIX, constant(0.2f)}, {X_MUL, triangle(-1.0f, 1.0f, 89)}}},
        {"swept",
         {MIXER_IN, {X_MIX, triangle(-0.5f, 0.5f, 1300)}, {X_MUL, triangle(-1.0f, 1.0f, 89)}}},
        {"stepped",
         {MIXER_IN, {X_MIX, steps(-0.5f, 0.5f, 70, 23)}, {X_MUL, steps(-1.0f, 1.0f, 30, 24)}}},
    },
};

// --- Rendering and hashing ---------------------------------------------------

constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325u;
constexpr uint64_t FNV_PRIME = 0x100000001B3u;

// FNV-1a over the four bytes of x's bit pattern, lowest byte first.
uint64_t hashFloat(uint64_t h, float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    for (int shift = 0; shift < 32; shift += 8) {
        h ^= (b >> shift) & 0xFFu;
        h *= FNV_PRIME;
    }
    return h;
}

struct Rendered {
    uint64_t hash = FNV_OFFSET;
    size_t nonFinite = 0;
};

// Renders the routine under the setting and hashes every output sample,
// the outputs of one sample in pin order.
Rendered render(const ModuleRig& rig, const std::string& routine, const std::string& setting,
                float rate) {
    const Setting* s = nullptr;
    for (const Setting& candidate : rig.settings)
        if (setting == candidate.name) s = &candidate;
    if (s == nullptr) {
        ADD_FAILURE() << "no setting " << setting;
        return {};
    }

    zq::host::Host host;
    Instance inst(host, zq::test::loadModule(rig.deliverable), rate, 256);
    for (const auto& [pin, value] : rig.lists(routine)) inst.setListValue(pin, value);
    // The present values seen by open and by the starting events are those
    // of sample 0.
    for (const Signal& in : s->inputs) inst.buffer(in.pin)[0] = sample(in.a, 0) + sample(in.b, 0);
    inst.open();
    for (const PinEvent& e : rig.start) inst.sendEvent(e);

    Rendered r;
    uint32_t at = 0;
    for (size_t call = 0; at < RENDER_LENGTH; ++call) {
        const int32_t n =
            std::min<int32_t>(RUNS[call % RUNS.size()], static_cast<int32_t>(RENDER_LENGTH - at));
        for (const Signal& in : s->inputs)
            for (int32_t k = 0; k < n; ++k)
                inst.buffer(in.pin)[k] = sample(in.a, at + k) + sample(in.b, at + k);
        inst.run(n);
        for (int32_t k = 0; k < n; ++k)
            for (const int32_t out : rig.outputs) {
                const float y = inst.buffer(out)[k];
                r.hash = hashFloat(r.hash, y);
                if (!std::isfinite(y)) ++r.nonFinite;
            }
        at += static_cast<uint32_t>(n);
    }
    return r;
}

// --- The table -------------------------------------------------------------

struct Golden {
    const char* module;
    const char* routine;
    const char* setting;
    float rate;
    uint64_t hash;
};

#include "golden_hashes.inc"

const ModuleRig& rigOf(const std::string& module) {
    if (module == "filter") return FILTER;
    if (module == "distortion") return DISTORTION;
    if (module == "ring") return RING;
    if (module == "panner") return PANNER;
    return MIXER;
}

// Every row of `module` renders its recorded hash.
void checkModule(const std::string& module) {
    size_t rows = 0;
    for (const Golden& g : GOLDEN) {
        if (module != g.module) continue;
        ++rows;
        const Rendered r = render(rigOf(module), g.routine, g.setting, g.rate);
        EXPECT_EQ(r.nonFinite, 0u) << module << " " << g.routine << " " << g.setting << " at "
                                   << g.rate << " Hz: non-finite output";
        char row[160];
        std::snprintf(row, sizeof row, "{\"%s\", \"%s\", \"%s\", %.1ff, 0x%016" PRIX64 "u},",
                      g.module, g.routine, g.setting, static_cast<double>(g.rate), r.hash);
        EXPECT_EQ(r.hash, g.hash) << "output bits changed; the row now reads\n" << row;
    }
    EXPECT_GT(rows, 0u) << "no golden rows for " << module;
}

TEST(GoldenHashes, Filter) { checkModule("filter"); }
TEST(GoldenHashes, Distortion) { checkModule("distortion"); }
TEST(GoldenHashes, Ring) { checkModule("ring"); }
TEST(GoldenHashes, Panner) { checkModule("panner"); }
TEST(GoldenHashes, Mixer) { checkModule("mixer"); }

// The hash sees every bit: one changed bit of one sample changes it.
TEST(GoldenHashes, HashSeesEveryBit) {
    const uint64_t base = hashFloat(hashFloat(FNV_OFFSET, 0.25f), -1.5f);
    for (int bit = 0; bit < 32; ++bit) {
        const float flipped = std::bit_cast<float>(std::bit_cast<uint32_t>(0.25f) ^ (1u << bit));
        EXPECT_NE(hashFloat(hashFloat(FNV_OFFSET, flipped), -1.5f), base) << "bit " << bit;
    }
    // Known FNV-1a value of the four bytes 00 00 80 3F (1.0f).
    EXPECT_EQ(hashFloat(FNV_OFFSET, 1.0f), 0x4B72477F9C5C2F98u);
}

}  // namespace
