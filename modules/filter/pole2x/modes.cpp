// The 18 dB pole filter at twice the rate: "LP18*" and "LP18d*" are a
// three-stage cascade with a 4 tanh(t / 4) loop input; the input rises with
// Res before the frame and is divided by Res + 1 inside the loop.
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The 18 dB cascade in "LP18*" (Driven = false) and "LP18d*" (Driven = true:
// Res enters at 0.2 of its weight, the input is tripled and the output
// halved). Its stages take their previous inputs as they stood before the
// input sample in both sub-samples; they are renewed once per input sample,
// from the second sub-sample. So the three stages' outputs y and previous
// inputs x are renewed apart from the stages' run.
template <bool Driven>
struct Pole18 {
    using Family = Pole2xFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PoleTable poles;
    const PoleTable scales;
    const TanhTable tanhTable;
    const float top;
    Held<LadderCoefficients> c;
    Held<LadderState> ladder;
    Frame<2> frame;

    explicit Pole18(Pole2xFamily& f)
        : poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top),
          c(f.coefs),
          ladder(f.ladder),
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
        // The three stages' outputs y and previous inputs x.
        float &y1 = ladder.out[0], &y2 = ladder.out[1], &y3 = ladder.out[2];
        float &x1 = ladder.inPrev[0], &x2 = ladder.inPrev[1], &x3 = ladder.inPrev[2];
        float renewed1 = x1, renewed2 = x2, renewed3 = x3;
        const float y = frame.run(x, [&](float v) {
            // t = v / (Res + 1) - feedback y3, with y3 of the previous sub-sample
            const float t = v / (s.res + 1.0f) - c.feedback * y3;
            ladder.in = saturateTanh4(tanhTable, t);
            y1 = bilinear(ladder.in, x1, y1, c.k, c.p);
            y2 = bilinear(y1, x2, y2, c.k, c.p);
            y3 = bilinear(y2, x3, y3, c.k, c.p);
            renewed1 = ladder.in;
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
