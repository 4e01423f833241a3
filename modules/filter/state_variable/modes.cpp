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

// A factor of the "Rsv" modes from its 22-entry table, read at Res * 20 with
// interpolation. Res is not limited by the algorithm, so the position follows
// the module's rule for table positions: NaN and anything below 0 read entry
// 0, anything above 20 reads entry 20 (weight 0 on entry 21). Every Res the
// tables cover reads unchanged: the last two entries are equal, so positions
// 20 .. 21 give entry 20 either way.
inline float rsvFactor(const float* table, float res) {
    return dsp::readAt(table, RSV_TABLE_SIZE, res * 20.0f);
}

// The stages' outputs t1, t2 cross-faded by "SVF Poles".
inline float crossFade(float t1, float t2, float poles) { return (t2 - t1) * poles + t1; }

// "SvLP", "SvHP", "SvBP" (Resp = low, high, band) and "SvBR" (Resp = reject).
template <SvResponse Resp>
struct StateVariable : SvPair {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;

    explicit StateVariable(StateVariableFamily& f) : SvPair(f, f.limits.top) {}

    void step(const Sample& s) {
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, top);
        const float duck = sv.updateDuck();
        const float f = volts.at(c.cutoffNorm);
        if constexpr (Resp == SvResponse::reject) {
            // The notch keeps a damping between 0.18 (Res 0) and 0.05 (Res 1).
            const float r = ((s.res * 0.13f) + 0.82f) * (1.0f - duck);
            c.q1 = 1.0f - r;
            c.q2 = 1.0f - r;
            c.f1 = svCapFrequency(f, caps, r);
            c.f2 = c.f1;
        } else {
            // Stage 2 is damped more than stage 1, by r^2.
            const float r = (s.res * 0.98f) * (1.0f - duck);
            const float r2 = r - r * r;
            c.q1 = 1.0f - r;
            c.q2 = 1.0f - r2;
            c.f1 = svCapFrequency(f, caps, r);
            c.f2 = svCapFrequency(f, caps, r2);
        }
    }
    float tick(const Sample& s) {
        sv.one.run(s.in, c.f1, c.q1);
        const float t1 = svResponse<Resp>(sv.one);
        sv.two.run(t1, c.f2, c.q2);
        sv.lastOut = crossFade(t1, svResponse<Resp>(sv.two), s.svfPoles);
        return sv.lastOut;
    }
};

// "RsvLp", "RsvHp", "RsvBp": resonance in stage 1 only, on a quarter of the
// input with its low-pass state held to -50 .. 50; stage 2 fully damped.
template <SvResponse Resp>
struct ResonantStateVariable : SvPair {
    static constexpr Follow FOLLOWS = Follow::resApart;
    const float* const levels;
    const float* const makeups;

    explicit ResonantStateVariable(StateVariableFamily& f)
        : SvPair(f, f.limits.top), levels(f.rsvLevelTable), makeups(f.rsvMakeupTable) {}

    void step(const Sample& s, bool resChanged) {
        if (resChanged) {
            c.rsvLevel = rsvFactor(levels, s.res);
            c.rsvMakeup = rsvFactor(makeups, s.res);
        }
        const float f = volts.at(limitPosition(s.cutoff, 0.0f, top));
        const float duck = sv.updateDuck();
        const float r = (s.res * 0.996f) * (1.0f - duck);
        c.q1 = 1.0f - r;
        c.f1 = svCapFrequency(f, caps, r);
        c.f2 = svCapFrequency(f, caps, 0.0f);  // stage 2 has damping 1
    }
    float tick(const Sample& s) {
        sv.one.runBoundedLow(s.in * 0.25f, c.f1, c.q1, 50.0f);
        const float t1 = svResponse<Resp>(sv.one);
        sv.two.run(t1, c.f2, 1.0f);
        // The detector sees the level before the factor 4 (which undoes the
        // input's 0.25) and before the make-up.
        sv.lastOut = crossFade(t1, svResponse<Resp>(sv.two), s.svfPoles * 0.98f) * c.rsvLevel;
        return (sv.lastOut * 4.0f) * c.rsvMakeup;
    }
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
    float tick(const Sample& s) {
        sv.one.run(s.in, c.f1, 1.0f);
        const float notch1 = sv.one.reject();
        sv.two.run(notch1, c.f2, 1.0f);
        sv.lastOut = crossFade(notch1, sv.two.reject(), s.svfPoles);
        return sv.lastOut;
    }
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
