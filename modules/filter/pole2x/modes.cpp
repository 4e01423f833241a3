// The 18 dB pole filter at twice the rate: "LP18*" and "LP18d*" are a
// three-stage cascade with a 4 tanh(t / 4) loop input; the input rises with
// Res before the frame and is divided by Res + 1 inside the loop.
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

template <bool Driven>
struct Pole18 {
    using Family = Pole2xFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PoleTable poles;
    const PoleTable scales;
    const TanhTable tanhTable;
    const float top;
    LadderCoefficients c;
    float y1, y2, y3;
    float x1, x2, x3;
    float ladderIn;
    Frame<2> frame;

    explicit Pole18(Pole2xFamily& f)
        : poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top),
          c(f.coefs),
          y1(f.ladder.out[0]),
          y2(f.ladder.out[1]),
          y3(f.ladder.out[2]),
          x1(f.ladder.inPrev[0]),
          x2(f.ladder.inPrev[1]),
          x3(f.ladder.inPrev[2]),
          ladderIn(f.ladder.in),
          frame(f) {}

    void step(const Sample& s) {
        if constexpr (Driven) c.resScaled = s.res * 0.2f;
        // 0 .. top (1.039, lower where the sample rate needs it) by the
        // module's one rule: a NaN or -inf Cutoff reads entry 0, +inf the top.
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, top);
        setPole(poles, c.cutoffNorm, c.k, c.p);
        c.resScale = scales.at(c.cutoffNorm);
        if constexpr (Driven) {
            c.feedback = c.resScale * c.resScaled;
        } else {
            c.feedback = (s.res * 0.171f) * c.resScale;
        }
    }

    float tick(const Sample& s) {
        float x;  // the frame input: In raised by 6.65 times the loop's Res weight
        if constexpr (Driven) {
            x = (c.resScaled * 6.65f + 1.0f) * (s.in * 3.0f);
        } else {
            x = (s.res * 6.65f + 1.0f) * s.in;
        }
        float renewed1 = x1, renewed2 = x2, renewed3 = x3;
        const float y = frame.run(x, [&](float v) {
            // t = v / (Res + 1) - feedback y3, with y3 of the previous sub-sample
            const float t = v / (s.res + 1.0f) - c.feedback * y3;
            ladderIn = saturateTanh4(tanhTable, t);
            y1 = bilinear(ladderIn, x1, y1, c.k, c.p);
            y2 = bilinear(y1, x2, y2, c.k, c.p);
            y3 = bilinear(y2, x3, y3, c.k, c.p);
            renewed1 = ladderIn;
            renewed2 = y1;
            renewed3 = y2;
            return y3;
        });
        x1 = renewed1;
        x2 = renewed2;
        x3 = renewed3;
        if constexpr (Driven) return y * 0.5f;
        return y;
    }

    void store(Pole2xFamily& f) const {
        f.coefs = c;
        f.ladder.out[0] = y1;
        f.ladder.out[1] = y2;
        f.ladder.out[2] = y3;
        f.ladder.inPrev[0] = x1;
        f.ladder.inPrev[1] = x2;
        f.ladder.inPrev[2] = x3;
        f.ladder.in = ladderIn;
        frame.store(f);
    }
    static bool isUsable(const Pole2xFamily& f) {
        return f.ladder.isUsable() && Frame<2>::isUsable(f);
    }
};

}  // namespace

void Pole2xFamily::open(const FilterTables& tables, float) {
    poles = tables.ok0_18bo;
    scales = tables.or0_18bo;
    tanhTable = tables.mgTanh;
    frame2x.coefs = dsp::COEFS_2X;
    // The cascade at twice the rate would stay stable up to about 0.75 of
    // the base rate, far past its Nyquist frequency, but with its strong
    // resonance it rings out of bounds well before. It is held where the
    // base-rate cascade of the same frequency law ("ok0_18_b", the pole
    // family's) stops (about 0.37 of the base rate), so its resonance stays
    // inside the band the oversampling filters pass.
    const float own = stability::highestStable(poles, 1.039f, 0, stability::poleInside);
    const float baseRate =
        stability::highestStable(tables.ok0_18b, 1.039f, 0, stability::poleInside);
    limits.top = own < baseRate ? own : baseRate;
}

void processLP18Over(Module& m, int32_t start, int32_t count) {
    runMode<Pole18<false>, Mode::LP18Over>(m, start, count);
}
void processLP18dOver(Module& m, int32_t start, int32_t count) {
    runMode<Pole18<true>, Mode::LP18dOver>(m, start, count);
}

}  // namespace zq::filter
