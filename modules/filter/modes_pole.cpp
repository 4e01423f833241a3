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
void poleFilter(Module& m, int32_t start, int32_t count) {
    constexpr bool bandPass = HighpassStages > 0;
    constexpr bool scaled = Tap != Y3;

    const Buffers io(m, start);
    const PoleTable poles = m.ok0_18b;
    const PoleTable scales = m.or0_18b;
    const PitchTable hpPoles = m.ohpPitch;
    const float bottom = m.limits.highpassBottom;
    const float top = bandPass ? m.limits.poleBandpass : m.limits.poleLowpass;
    ControlWatch watch = m.watch;
    LadderCoefficients c = m.ladderCoefs;
    HighpassCoefficients hc = m.hpCoefs;
    LadderState core = m.ladder;
    // A "b" mode runs three of the four high-pass stages and leaves the
    // fourth as it was; a low-pass mode carries one idle stage it never runs.
    constexpr int HP_HELD = HighpassStages > 0 ? HighpassStages : 1;
    float hpIn = m.hp.in;
    StageHistory<HP_HELD> hp = m.hp.head<HP_HELD>();

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            const float position = limitPosition(cutoff, 0.0f, top);
            setPole(poles, position, c.k, c.p);
            c.resScale = scales.at(position);
            // Only the high-pass stages need the lowest position.
            if constexpr (bandPass) setPole(hpPoles, position < bottom ? bottom : position, hc.k, hc.p);
            c.feedback = (watch.resLast * 0.171f) * c.resScale;
        }
        // The input rises with the resonance, by (6.65 Res + 1) / (Res + 1);
        // y3 of the previous sample feeds back.
        core.in = (((watch.resLast * 6.65f) + 1.0f) * x) / (watch.resLast + 1.0f) - c.feedback * core.out[2];
        core.in = limit(core.in, -2.0f, 2.0f);
        core.run<3>(core.in, c.k, c.p);

        float y = core.out[Tap - 1];
        if constexpr (bandPass) {
            hpIn = y;
            y = hp.template run<HighpassStages, highpass>(hpIn, hc.k, hc.p);
        }
        if constexpr (scaled) y = (1.0f - watch.resLast * 0.5f) * y;
        io.out[i] = y;
    }

    m.watch = watch;
    m.ladderCoefs = c;
    m.ladder = core;
    if constexpr (bandPass) {
        m.hpCoefs = hc;
        m.hp.in = hpIn;
        m.hp.setHead(hp);
    }
    restartUnlessUsable(m, m.ladder.isUsable() && (!bandPass || m.hp.isUsable()));
}

}  // namespace

void processLP18(Module& m, int32_t start, int32_t count) { poleFilter<Y3, NO_HIGHPASS>(m, start, count); }
void processBP18a(Module& m, int32_t start, int32_t count) { poleFilter<Y3, HIGHPASS_A>(m, start, count); }
void processBP18b(Module& m, int32_t start, int32_t count) { poleFilter<Y3, HIGHPASS_B>(m, start, count); }
void processLP12(Module& m, int32_t start, int32_t count) { poleFilter<Y2, NO_HIGHPASS>(m, start, count); }
void processBP12a(Module& m, int32_t start, int32_t count) { poleFilter<Y2, HIGHPASS_A>(m, start, count); }
void processBP12b(Module& m, int32_t start, int32_t count) { poleFilter<Y2, HIGHPASS_B>(m, start, count); }
void processLP6(Module& m, int32_t start, int32_t count) { poleFilter<Y1, NO_HIGHPASS>(m, start, count); }
void processBP6a(Module& m, int32_t start, int32_t count) { poleFilter<Y1, HIGHPASS_A>(m, start, count); }
void processBP6b(Module& m, int32_t start, int32_t count) { poleFilter<Y1, HIGHPASS_B>(m, start, count); }

// Four high-pass stages on the input limited to -2 .. 2. Res only repeats the
// coefficient step.
void processHP(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable hpPoles = m.ohpPitch;
    const float bottom = m.limits.highpassBottom, top = m.limits.highpass;
    ControlWatch watch = m.watch;
    HighpassCoefficients hc = m.hpCoefs;
    HighpassState hp = m.hp;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setPole(hpPoles, limitPosition(cutoff, bottom, top), hc.k, hc.p);
        }
        hp.in = limit(x, -2.0f, 2.0f);
        io.out[i] = hp.run<4, highpass>(hp.in, hc.k, hc.p);
    }

    m.watch = watch;
    m.hpCoefs = hc;
    m.hp = hp;
    restartUnlessUsable(m, m.hp.isUsable());
}

// "--": Out is In, bit for bit; no field is read or written.
void processThrough(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    for (int32_t i = 0; i < count; ++i) io.out[i] = io.in[i];
}

}  // namespace zq::filter
