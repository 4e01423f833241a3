// The 18 dB pole filter at twice the rate: "LP18*" and "LP18d*" are a
// three-stage cascade with a 4 tanh(t / 4) loop input; the input rises with
// Res before the frame and is divided by Res + 1 inside the loop.
#include "modes.h"
#include "cascade.h"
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
    Pole2xCoefficients<float> c;
    Pole2xCascade<float> cascade;
    Frame<2> frame;

    explicit Pole18(Pole2xFamily& f)
        : poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top),
          c{f.coefs.cutoffNorm, f.coefs.k,        f.coefs.p,
            f.coefs.resScale,   f.coefs.feedback, f.coefs.resScaled},
          cascade{f.ladder.in,
                  {f.ladder.out[0], f.ladder.out[1], f.ladder.out[2]},
                  {f.ladder.inPrev[0], f.ladder.inPrev[1], f.ladder.inPrev[2]}},
          frame(f) {}

    // 0 .. top (1.039, lower where the sample rate needs it) by the module's
    // one rule: a NaN or -inf Cutoff reads entry 0, +inf the top.
    void step(const Sample& s) { c.step<Driven>(poles, scales, s.cutoff, s.res, top); }

    float tick(const Sample& s) {
        const float x = pole2xFrameInput<Driven>(s.in, s.res, c.resScaled);
        const float y = frame.run(x, [&](float v) {
            return cascade.subSample(tanhTable, v, s.res, c.feedback, c.k, c.p);
        });
        cascade.renew();
        return pole2xOutput<Driven>(y);
    }

    void store(Pole2xFamily& f) const {
        f.coefs.cutoffNorm = c.cutoffNorm;
        f.coefs.k = c.k;
        f.coefs.p = c.p;
        f.coefs.resScale = c.resScale;
        f.coefs.feedback = c.feedback;
        f.coefs.resScaled = c.resScaled;
        f.ladder.in = cascade.in;
        for (int j = 0; j < 3; ++j) {
            f.ladder.out[j] = cascade.out[j];
            f.ladder.inPrev[j] = cascade.inPrev[j];
        }
        frame.store(f);
    }
    static bool isUsable(const Pole2xFamily& f) { return f.isUsable(); }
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
