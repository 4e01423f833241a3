// Pole-filter family at the base sample rate. One resonant core, a loop of
// three bilinear low-pass stages tuned by "ok0_18_b"/"or0_18_b", is tapped at
// its third, second or first stage (18, 12 or 6 dB per octave); a cascade of
// four ("a") or three ("b") one-pole high-pass stages after the tap makes a
// band-pass. "HP" is that high-pass cascade alone, "--" the plain input.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The core stage a mode takes its output from.
constexpr int Y3 = 3, Y2 = 2, Y1 = 1;
// High-pass stages after the tap: none, four ("a"), three ("b").
constexpr int NO_HIGHPASS = 0, HIGHPASS_A = 4, HIGHPASS_B = 3;

// Cutoff is limited to 0 .. 1.039, the top position shared by "ok0_18_b",
// "or0_18_b" and "ohp-pitch", or to the narrower range in which the stages a
// mode runs stay stable at the sample rate (Module::limits).

// The resonant core tapped at stage Tap, then HighpassStages high-pass stages.
// All three core stages always run, so the loop is the same in every mode;
// the 12 and 6 dB taps are scaled by (1 - Res / 2).
template <int Tap, int HighpassStages>
struct PoleFilter : LadderLocals {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    static constexpr bool bandPass = HighpassStages > 0;
    static constexpr bool scaled = Tap != Y3;
    // A "b" mode runs three of the four high-pass stages and leaves the
    // fourth as it was; a low-pass mode carries one idle stage it never runs.
    static constexpr int HP_HELD = HighpassStages > 0 ? HighpassStages : 1;

    const PoleTable poles;
    const PoleTable scales;
    const PitchTable hpPoles;
    const float bottom;
    const float top;
    HighpassCoefficients hc;
    float hpIn;
    StageHistory<HP_HELD> hp;

    explicit PoleFilter(const Module& m)
        : LadderLocals(m),
          poles(m.ok0_18b),
          scales(m.or0_18b),
          hpPoles(m.ohpPitch),
          bottom(m.limits.highpassBottom),
          top(bandPass ? m.limits.poleBandpass : m.limits.poleLowpass),
          hc(m.hpCoefs),
          hpIn(m.hp.in),
          hp(m.hp.head<HP_HELD>()) {}

    void step(const Sample& s) {
        const float position = limitPosition(s.cutoff, 0.0f, top);
        setPole(poles, position, c.k, c.p);
        c.resScale = scales.at(position);
        // Only the high-pass stages need the lowest position.
        if constexpr (bandPass) setPole(hpPoles, position < bottom ? bottom : position, hc.k, hc.p);
        c.feedback = (s.res * 0.171f) * c.resScale;
    }

    float tick(const Sample& s) {
        // The input rises with the resonance, by (6.65 Res + 1) / (Res + 1);
        // y3 of the previous sample feeds back.
        ladder.in = (((s.res * 6.65f) + 1.0f) * s.in) / (s.res + 1.0f) - c.feedback * ladder.out[2];
        ladder.in = limit(ladder.in, -2.0f, 2.0f);
        ladder.run<3>(ladder.in, c.k, c.p);

        float y = ladder.out[Tap - 1];
        if constexpr (bandPass) {
            hpIn = y;
            y = hp.template run<HighpassStages, highpass>(hpIn, hc.k, hc.p);
        }
        if constexpr (scaled) y = (1.0f - s.res * 0.5f) * y;
        return y;
    }

    void store(Module& m) const {
        LadderLocals::store(m);
        if constexpr (bandPass) {
            m.hpCoefs = hc;
            m.hp.in = hpIn;
            m.hp.setHead(hp);
        }
    }
    static bool isUsable(const Module& m) {
        return m.ladder.isUsable() && (!bandPass || m.hp.isUsable());
    }
};

template <int Tap, int HighpassStages>
void poleFilter(Module& m, int32_t start, int32_t count) {
    runMode<PoleFilter<Tap, HighpassStages>>(m, start, count);
}

// Four high-pass stages on the input limited to -2 .. 2. Res only repeats the
// coefficient step.
struct Highpass {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable hpPoles;
    const float bottom;
    const float top;
    HighpassCoefficients hc;
    HighpassState hp;

    explicit Highpass(const Module& m)
        : hpPoles(m.ohpPitch),
          bottom(m.limits.highpassBottom),
          top(m.limits.highpass),
          hc(m.hpCoefs),
          hp(m.hp) {}

    void step(const Sample& s) {
        setPole(hpPoles, limitPosition(s.cutoff, bottom, top), hc.k, hc.p);
    }
    float tick(const Sample& s) {
        hp.in = limit(s.in, -2.0f, 2.0f);
        return hp.run<4, highpass>(hp.in, hc.k, hc.p);
    }
    void store(Module& m) const {
        m.hpCoefs = hc;
        m.hp = hp;
    }
    static bool isUsable(const Module& m) { return m.hp.isUsable(); }
};

}  // namespace

void processLP18(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, NO_HIGHPASS>(m, start, count);
}
void processBP18a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, HIGHPASS_A>(m, start, count);
}
void processBP18b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, HIGHPASS_B>(m, start, count);
}
void processLP12(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, NO_HIGHPASS>(m, start, count);
}
void processBP12a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, HIGHPASS_A>(m, start, count);
}
void processBP12b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, HIGHPASS_B>(m, start, count);
}
void processLP6(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, NO_HIGHPASS>(m, start, count);
}
void processBP6a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, HIGHPASS_A>(m, start, count);
}
void processBP6b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, HIGHPASS_B>(m, start, count);
}

void processHP(Module& m, int32_t start, int32_t count) { runMode<Highpass>(m, start, count); }

// "--": Out is In, bit for bit; no field is read or written.
void processThrough(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    for (int32_t i = 0; i < count; ++i) io.out[i] = io.in[i];
}

}  // namespace zq::filter
