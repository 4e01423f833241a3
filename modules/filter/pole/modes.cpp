// Pole-filter family at the base sample rate. One resonant core, a loop of
// three bilinear low-pass stages tuned by "ok0_18_b"/"or0_18_b", is tapped at
// its third, second or first stage (18, 12 or 6 dB per octave); a cascade of
// four ("a") or three ("b") one-pole high-pass stages after the tap makes a
// band-pass. "HP" is that high-pass cascade alone, "--" the plain input.
#include <type_traits>

#include "core.h"
#include "highpass.h"
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The core stage a mode takes its output from.
constexpr int Y3 = 3, Y2 = 2, Y1 = 1;
// High-pass stages after the tap: none, four ("a"), three ("b").
constexpr int NO_HIGHPASS = 0, HIGHPASS_A = 4, HIGHPASS_B = 3;

// Cutoff is limited to 0 .. 1.039, the top position shared by "ok0_18_b",
// "or0_18_b" and "ohp-pitch", or to the narrower range in which the stages a
// mode runs stay stable at the sample rate (PoleFamily::limits).

// The resonant core tapped at stage Tap, then HighpassStages high-pass stages.
// All three core stages always run, so the loop is the same in every mode;
// the 12 and 6 dB taps are scaled by (1 - Res / 2). Chained: the stages'
// histories held as StageChain, for every sample of a block after its first.
template <int Tap, int HighpassStages, bool Chained>
struct PoleFilter {
    using Family = PoleFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    static constexpr bool bandPass = HighpassStages > 0;
    static constexpr bool scaled = Tap != Y3;
    // A "b" mode runs three of the four high-pass stages and leaves the
    // fourth as it was; a low-pass mode carries one idle stage it never runs.
    static constexpr int HP_HELD = HighpassStages > 0 ? HighpassStages : 1;
    using Core = std::conditional_t<Chained, StageChain<3>, LadderState>;
    using Highpasses = std::conditional_t<Chained, StageChain<HP_HELD>, StageHistory<HP_HELD>>;

    const PoleTable poles;
    const PoleTable scales;
    const PitchTable hpPoles;
    const float bottom;
    const float top;
    LadderCoefficients c;
    Core ladder;
    HighpassCoefficients hc;
    float hpIn;  // the high-pass input; a chain holds it as hp.in
    Highpasses hp;

    explicit PoleFilter(PoleFamily& f)
        : poles(f.poles),
          scales(f.scales),
          hpPoles(f.hpPoles),
          bottom(f.limits.highpassBottom),
          top(bandPass ? f.limits.bandpass : f.limits.lowpass),
          c(f.coefs),
          ladder(f.ladder),
          hc(f.hpCoefs),
          hpIn(f.hp.in),
          hp(headOf(f.hp)) {}

    void step(const Sample& s) {
        PoleCoreCoefficients<float> core{c.k, c.p, c.resScale, c.feedback};
        const float position = core.step(poles, scales, s.cutoff, s.res, top);
        c.k = core.k;
        c.p = core.p;
        c.resScale = core.resScale;
        c.feedback = core.feedback;
        if constexpr (bandPass) bandpassHighpassStep(hpPoles, position, bottom, hc.k, hc.p);
    }

    float tick(const Sample& s) {
        const float in = poleCoreInput(s.in, s.res, c.feedback, ladder.out[2]);
        if constexpr (Chained) {
            ladder.run(in, c.k, c.p);
        } else {
            ladder.in = in;
            ladder.template run<3>(in, c.k, c.p);
        }

        float y = ladder.out[Tap - 1];
        if constexpr (bandPass) {
            if constexpr (Chained) {
                y = hp.template run<highpass>(y, hc.k, hc.p);
            } else {
                hpIn = y;
                y = hp.template run<HighpassStages, highpass>(y, hc.k, hc.p);
            }
        }
        if constexpr (scaled) y = poleTapScaled(y, s.res);
        return y;
    }

    void store(PoleFamily& f) const {
        f.coefs = c;
        if constexpr (Chained) {
            f.ladder.in = ladder.in;
            ladder.storeInto(f.ladder);
        } else {
            f.ladder = ladder;
        }
        if constexpr (bandPass) {
            f.hpCoefs = hc;
            if constexpr (Chained) {
                f.hp.in = hp.in;
                hp.storeInto(f.hp);
            } else {
                f.hp.in = hpIn;
                f.hp.setHead(hp);
            }
        }
    }
    static bool isUsable(const PoleFamily& f) {
        return f.ladder.isUsable() && (!bandPass || f.hp.isUsable());
    }

private:
    static Highpasses headOf(const HighpassState& h) {
        if constexpr (Chained)
            return Highpasses(h);
        else
            return h.head<HP_HELD>();
    }
};

// The first sample runs on the stages' histories as stored; it leaves them in
// the chained form, which the rest of the block runs on. The state check runs
// once, after the whole block, as in every mode.
template <int Tap, int HighpassStages, Mode M>
void poleFilter(Module& m, int32_t start, int32_t count) {
    using First = PoleFilter<Tap, HighpassStages, false>;
    using Rest = PoleFilter<Tap, HighpassStages, true>;
    const int32_t first = count < 1 ? count : 1;
    runSamples<First, M>(m, start, first);
    if (count > first) runSamples<Rest, M>(m, start + first, count - first);
    restartUnlessUsable(m, First::isUsable(m.family<PoleFamily>()));
}

// Four high-pass stages on the input limited to -2 .. 2 (highpass.h). Res
// only repeats the coefficient step.
struct Highpass {
    using Family = PoleFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable hpPoles;
    const float bottom;
    const float top;
    HighpassCascade<float> h;

    explicit Highpass(PoleFamily& f)
        : hpPoles(f.hpPoles),
          bottom(f.limits.highpassBottom),
          top(f.limits.highpass),
          h{f.hpCoefs.k, f.hpCoefs.p, f.hp} {}

    void step(const Sample& s) { h.step(hpPoles, s.cutoff, bottom, top); }
    float tick(const Sample& s) { return h.tick(s.in); }
    void store(PoleFamily& f) const {
        f.hpCoefs = {h.k, h.p};
        f.hp = h.hp;
    }
    static bool isUsable(const PoleFamily& f) { return f.hp.isUsable(); }
};

}  // namespace

void PoleFamily::open(const FilterTables& tables, float) {
    poles = tables.ok0_18b;
    scales = tables.or0_18b;
    hpPoles = tables.ohpPitch;
    int32_t firstHighpass = 0;
    limits.highpassBottom =
        stability::lowestStable(hpPoles, 1.039f, stability::highpassBelow, firstHighpass);
    limits.highpass =
        stability::highestStable(hpPoles, 1.039f, firstHighpass, stability::highpassAbove);
    limits.lowpass = stability::highestStable(poles, 1.039f, 0, stability::poleInside);
    limits.bandpass = limits.lowpass < limits.highpass ? limits.lowpass : limits.highpass;
}

void processLP18(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, NO_HIGHPASS, Mode::LP18>(m, start, count);
}
void processBP18a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, HIGHPASS_A, Mode::BP18a>(m, start, count);
}
void processBP18b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y3, HIGHPASS_B, Mode::BP18b>(m, start, count);
}
void processLP12(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, NO_HIGHPASS, Mode::LP12>(m, start, count);
}
void processBP12a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, HIGHPASS_A, Mode::BP12a>(m, start, count);
}
void processBP12b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y2, HIGHPASS_B, Mode::BP12b>(m, start, count);
}
void processLP6(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, NO_HIGHPASS, Mode::LP6>(m, start, count);
}
void processBP6a(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, HIGHPASS_A, Mode::BP6a>(m, start, count);
}
void processBP6b(Module& m, int32_t start, int32_t count) {
    poleFilter<Y1, HIGHPASS_B, Mode::BP6b>(m, start, count);
}

void processHP(Module& m, int32_t start, int32_t count) {
    runMode<Highpass, Mode::HP>(m, start, count);
}

// "--": Out is In, bit for bit; no field is read or written.
void processThrough(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    for (int32_t i = 0; i < count; ++i) io.out[i] = io.in[i];
}

}  // namespace zq::filter
