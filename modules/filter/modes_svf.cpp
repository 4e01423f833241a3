// State-variable family: two state-variable stages in series, the second
// filtering the first one's chosen response; "SVF Poles" cross-fades from
// the first stage's output (12 dB per octave) to the second's (24 dB).
//
// "SvLP", "SvHP", "SvBP", "SvBR" resonate in both stages and lower the
// resonance when the output gets loud. "RsvLp", "RsvHp", "RsvBp" resonate in
// the first stage only, keep the second fully damped and add Res-dependent
// level and make-up gains. "RsvBr" is an unresonant double notch.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// A factor of the "Rsv" modes from its 22-entry table, read at Res * 20 with
// interpolation. Res is not limited by the algorithm, so the position follows
// the module's rule for table positions: NaN and anything below 0 read entry
// 0, anything above 20 reads entry 20 (weight 0 on entry 21). Every Res the
// tables cover reads unchanged: the last two entries are equal, so positions
// 20 .. 21 give entry 20 either way.
inline float rsvFactor(const float (&table)[RSV_TABLE_SIZE], float res) {
    return dsp::readAt(table, RSV_TABLE_SIZE, res * 20.0f);
}

// "SvLP", "SvHP", "SvBP" (Resp = low, high, band) and "SvBR" (Resp = reject).
template <SvResponse Resp>
void stateVariable(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const SvTable volts = m.svVolt;
    const SvTable caps = m.svRes;
    const float top = m.limits.stateVariable;
    ControlWatch watch = m.watch;
    SvCoefficients c = m.svCoefs;
    SvPairState sv = m.sv;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        const float poles = io.svfPoles[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
            const float duck = sv.updateDuck();
            const float f = volts.at(c.cutoffNorm);
            if constexpr (Resp == SvResponse::reject) {
                // The notch keeps a damping between 0.18 (Res 0) and 0.05 (Res 1).
                const float r = ((res * 0.13f) + 0.82f) * (1.0f - duck);
                c.q1 = 1.0f - r;
                c.q2 = 1.0f - r;
                c.f1 = svCapFrequency(f, caps, r);
                c.f2 = c.f1;
            } else {
                // Stage 2 is damped more than stage 1, by r^2.
                const float r = (res * 0.98f) * (1.0f - duck);
                const float r2 = r - r * r;
                c.q1 = 1.0f - r;
                c.q2 = 1.0f - r2;
                c.f1 = svCapFrequency(f, caps, r);
                c.f2 = svCapFrequency(f, caps, r2);
            }
        }
        sv.one.run(x, c.f1, c.q1);
        const float t1 = svResponse<Resp>(sv.one);
        sv.two.run(t1, c.f2, c.q2);
        const float t2 = svResponse<Resp>(sv.two);
        sv.lastOut = (t2 - t1) * poles + t1;
        io.out[i] = sv.lastOut;
    }

    m.watch = watch;
    m.svCoefs = c;
    m.sv = sv;
    restartUnlessUsable(m, m.sv.isUsable());
}

// "RsvLp", "RsvHp", "RsvBp": resonance in stage 1 only, on a quarter of the
// input with its low-pass state held to -50 .. 50; stage 2 fully damped.
template <SvResponse Resp>
void resonantStateVariable(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const SvTable volts = m.svVolt;
    const SvTable caps = m.svRes;
    const float top = m.limits.stateVariable;
    ControlWatch watch = m.watch;
    SvCoefficients c = m.svCoefs;
    SvPairState sv = m.sv;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        const float poles = io.svfPoles[i];
        if (watch.changed(cutoff, res)) {
            watch.cutoffLast = cutoff;
            if (res != watch.resLast) {
                watch.resLast = res;
                c.rsvLevel = rsvFactor(m.rsvLevelTable, res);
                c.rsvMakeup = rsvFactor(m.rsvMakeupTable, res);
            }
            const float f = volts.at(limitPosition(cutoff, 0.0f, top));
            const float duck = sv.updateDuck();
            const float r = (res * 0.996f) * (1.0f - duck);
            c.q1 = 1.0f - r;
            c.f1 = svCapFrequency(f, caps, r);
            c.f2 = svCapFrequency(f, caps, 0.0f);  // stage 2 has damping 1
        }
        sv.one.runBoundedLow(x * 0.25f, c.f1, c.q1, 50.0f);
        const float t1 = svResponse<Resp>(sv.one);
        sv.two.run(t1, c.f2, 1.0f);
        const float t2 = svResponse<Resp>(sv.two);
        // The detector sees the level before the factor 4 (which undoes the
        // input's 0.25) and before the make-up.
        sv.lastOut = ((t2 - t1) * (poles * 0.98f) + t1) * c.rsvLevel;
        io.out[i] = (sv.lastOut * 4.0f) * c.rsvMakeup;
    }

    m.watch = watch;
    m.svCoefs = c;
    m.sv = sv;
    restartUnlessUsable(m, m.sv.isUsable());
}

}  // namespace

void processSvLP(Module& m, int32_t start, int32_t count) {
    stateVariable<SvResponse::low>(m, start, count);
}
void processSvHP(Module& m, int32_t start, int32_t count) {
    stateVariable<SvResponse::high>(m, start, count);
}
void processSvBP(Module& m, int32_t start, int32_t count) {
    stateVariable<SvResponse::band>(m, start, count);
}
void processSvBR(Module& m, int32_t start, int32_t count) {
    stateVariable<SvResponse::reject>(m, start, count);
}
void processRsvLp(Module& m, int32_t start, int32_t count) {
    resonantStateVariable<SvResponse::low>(m, start, count);
}
void processRsvHp(Module& m, int32_t start, int32_t count) {
    resonantStateVariable<SvResponse::high>(m, start, count);
}
void processRsvBp(Module& m, int32_t start, int32_t count) {
    resonantStateVariable<SvResponse::band>(m, start, count);
}

// Two fully damped notches in series; Res is never read and Cutoff is limited
// to 0 .. 0.93 with no frequency cap.
void processRsvBr(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const SvTable volts = m.svVolt;
    const float top = m.limits.notch;
    ControlWatch watch = m.watch;
    SvCoefficients c = m.svCoefs;
    SvPairState sv = m.sv;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float poles = io.svfPoles[i];
        if (cutoff != watch.cutoffLast) {
            watch.cutoffLast = cutoff;
            c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
            c.f1 = volts.at(c.cutoffNorm);
            c.f2 = c.f1;
        }
        sv.one.run(x, c.f1, 1.0f);
        const float notch1 = sv.one.reject();
        sv.two.run(notch1, c.f2, 1.0f);
        const float notch2 = sv.two.reject();
        sv.lastOut = (notch2 - notch1) * poles + notch1;
        io.out[i] = sv.lastOut;
    }

    m.watch = watch;
    m.svCoefs = c;
    m.sv = sv;
    restartUnlessUsable(m, m.sv.isUsable());
}

}  // namespace zq::filter
