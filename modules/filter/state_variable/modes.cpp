// State-variable family: two state-variable stages in series, the second
// filtering the first one's chosen response; "SVF Poles" cross-fades from
// the first stage's output (12 dB per octave) to the second's (24 dB).
//
// "SvLP", "SvHP", "SvBP", "SvBR" resonate in both stages and lower the
// resonance when the output gets loud. "RsvLp", "RsvHp", "RsvBp" resonate in
// the first stage only, keep the second fully damped and add Res-dependent
// level and make-up gains. "RsvBr" is an unresonant double notch.
#include <algorithm>
#include <iterator>

#include "core.h"
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The "Rsv" level and make-up factors, entry j at Res j / 20: flat up to
// entry 16, then the level falls and the make-up rises.
constexpr float RSV_LEVEL[RSV_TABLE_SIZE] = {1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                             1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                             1.0f, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
constexpr float RSV_MAKEUP[RSV_TABLE_SIZE] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                              1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                              1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 2.0f};

template <class T, size_t N>
void copyArray(T (&to)[N], const T (&from)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

// The state-variable pair with its frequency table, its cap table and its
// top position.
struct SvPair {
    using Family = StateVariableFamily;
    const SvTable volts;
    const SvTable caps;
    const float top;
    SvCoefficients c;
    SvPairState sv;

    SvPair(StateVariableFamily& f, float top)
        : volts(f.volts), caps(f.caps), top(top), c(f.coefs), sv(f.sv) {}
    void store(StateVariableFamily& f) const {
        f.coefs = c;
        f.sv = sv;
    }
    static bool isUsable(const StateVariableFamily& f) { return f.sv.isUsable(); }
};

// "SvLP", "SvHP", "SvBP" (Resp = low, high, band) and "SvBR" (Resp = reject).
template <SvResponse Resp>
struct StateVariable : SvPair {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;

    explicit StateVariable(StateVariableFamily& f) : SvPair(f, f.limits.top) {}

    void step(const Sample& s) {
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, top);
        const float duck = sv.updateDuck();
        const float f = volts.at(c.cutoffNorm);
        svDampings<Resp>(c, caps, f, s.res, duck);
    }
    float tick(const Sample& s) { return svPairTick<Resp>(sv, c, s.in, s.svfPoles); }
};

// "RsvLp", "RsvHp", "RsvBp": resonance in stage 1 only (rsvTick).
template <SvResponse Resp>
struct ResonantStateVariable : SvPair {
    static constexpr Follow FOLLOWS = Follow::resApart;
    const float* const levels;
    const float* const makeups;

    explicit ResonantStateVariable(StateVariableFamily& f)
        : SvPair(f, f.limits.top), levels(f.rsvLevelTable), makeups(f.rsvMakeupTable) {}

    void step(const Sample& s, bool resChanged) {
        if (resChanged) rsvFactors(levels, makeups, s.res, c.rsvLevel, c.rsvMakeup);
        const float f = volts.at(limitPosition(s.cutoff, 0.0f, top));
        rsvFirstStage(c, caps, f, s.res, sv.updateDuck());
        c.f2 = rsvSecondFrequency(caps, f);
    }
    float tick(const Sample& s) { return rsvTick<Resp>(sv, c, s.in, s.svfPoles); }
};

// "RsvBr": two fully damped notches in series; Res is never read and Cutoff
// is limited to 0 .. 0.93 with no frequency cap.
struct DoubleNotch : SvPair {
    static constexpr Follow FOLLOWS = Follow::cutoff;

    explicit DoubleNotch(StateVariableFamily& f) : SvPair(f, f.limits.notch) {}

    void step(const Sample& s) {
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, top);
        c.f1 = volts.at(c.cutoffNorm);
        c.f2 = c.f1;
    }
    float tick(const Sample& s) { return doubleNotchTick(sv, c, s.in, s.svfPoles); }
};

}  // namespace

void StateVariableFamily::open(const FilterTables& tables, float) {
    volts = tables.svVolt;
    caps = tables.svRes;
    copyArray(rsvLevelTable, RSV_LEVEL);
    copyArray(rsvMakeupTable, RSV_MAKEUP);
    limits.top = stability::highestStable(volts, 1.0f, 0, stability::stillRising);
    limits.notch = stability::highestStable(volts, 0.93f, 0, stability::notchGainBounded);
}

void processSvLP(Module& m, int32_t start, int32_t count) {
    runMode<StateVariable<SvResponse::low>, Mode::SvLP>(m, start, count);
}
void processSvHP(Module& m, int32_t start, int32_t count) {
    runMode<StateVariable<SvResponse::high>, Mode::SvHP>(m, start, count);
}
void processSvBP(Module& m, int32_t start, int32_t count) {
    runMode<StateVariable<SvResponse::band>, Mode::SvBP>(m, start, count);
}
void processSvBR(Module& m, int32_t start, int32_t count) {
    runMode<StateVariable<SvResponse::reject>, Mode::SvBR>(m, start, count);
}
void processRsvLp(Module& m, int32_t start, int32_t count) {
    runMode<ResonantStateVariable<SvResponse::low>, Mode::RsvLp>(m, start, count);
}
void processRsvHp(Module& m, int32_t start, int32_t count) {
    runMode<ResonantStateVariable<SvResponse::high>, Mode::RsvHp>(m, start, count);
}
void processRsvBp(Module& m, int32_t start, int32_t count) {
    runMode<ResonantStateVariable<SvResponse::band>, Mode::RsvBp>(m, start, count);
}
void processRsvBr(Module& m, int32_t start, int32_t count) {
    runMode<DoubleNotch, Mode::RsvBr>(m, start, count);
}

}  // namespace zq::filter
