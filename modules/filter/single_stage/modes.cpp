// Single-stage state-variable modes: one resonant stage (12 dB per octave),
// the state-variable family's stage on its own, taken at its low-pass
// ("LpCS"), high-pass ("HpCS") or band-pass ("BpCS") output. No
// loudness-dependent reduction; "SVF Poles" is not read.
#include "modes.h"
#include "core.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The stage's resonance is Res times singleStageResFactor(Resp).
template <SvResponse Resp>
struct SingleStage {
    using Family = SingleStageFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const SvTable volts;
    const SvTable caps;
    const float top;
    SvCoefficients c;
    SvStage one;

    explicit SingleStage(SingleStageFamily& f)
        : volts(f.volts), caps(f.caps), top(f.limits.top), c(f.coefs), one(f.stage) {}

    void step(const Sample& s) {
        singleStageStep(c, volts, caps, top, singleStageResFactor(Resp), s.cutoff, s.res);
    }
    float tick(const Sample& s) { return singleStageTick<Resp>(one, c, s.in); }
    void store(SingleStageFamily& f) const {
        f.coefs = c;
        f.stage = one;
    }
    static bool isUsable(const SingleStageFamily& f) { return f.stage.isUsable(); }
};

}  // namespace

void SingleStageFamily::open(const FilterTables& tables, float) {
    volts = tables.svVolt;
    caps = tables.svRes;
    limits.top = stability::highestStable(volts, 0.9f, 0, stability::stillRising);
}

void processLpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::low>, Mode::LpCS>(m, start, count);
}
void processHpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::high>, Mode::HpCS>(m, start, count);
}
void processBpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::band>, Mode::BpCS>(m, start, count);
}

}  // namespace zq::filter
