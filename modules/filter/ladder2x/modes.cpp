// The bilinear cascade with a resonance loop at twice the rate: "*Mgd" bends
// the fourth stage by a Res-weighted cubic term, "Mg*" saturates the loop
// input.
#include "modes.h"
#include "lanes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The bilinear cascade at twice the rate with a resonance loop from its
// fourth stage. Pole coefficient and resonance scale are read at Cutoff minus
// the mode's offset, limited to 0 .. 1.039 (lower where the sample rate needs
// it) by the module's one rule (a NaN or -inf position reads entry 0, +inf
// the top entry).
template <class Variant>
struct Ladder2x : Oversampled<LadderLocals, 2> {
    using Family = Ladder2xFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable poles;
    const PitchTable scales;
    const TanhTable tanhTable;
    const float top;

    explicit Ladder2x(Ladder2xFamily& f)
        : Oversampled(f),
          poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top) {}

    void step(const Sample& s) { ladder2xStep<Variant>(poles, scales, top, s.cutoff, s.res, c); }
    float tick(const Sample& s) {
        return frame.run(s.in, [&](float v) {
            return ladder2xCore<Variant>(tanhTable, ladder, ladder.in, v, c.feedback, c.k, c.p,
                                         s.res);
        });
    }
};

}  // namespace

void Ladder2xFamily::open(const FilterTables& tables, float) {
    poles = tables.ok0_2Pitch;
    scales = tables.osloPitch;
    tanhTable = tables.mgTanh;
    frame2x.coefs = dsp::COEFS_2X;
    limits.top = stability::highestStable(poles, 1.039f, 0, stability::poleInside);
}

void processMgdOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mgd>, Mode::MgdOver>(m, start, count);
}
void processMgOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mg>, Mode::MgOver>(m, start, count);
}

}  // namespace zq::filter
