// Single-stage state-variable modes: one resonant stage (12 dB per octave),
// the state-variable family's stage on its own, taken at its low-pass
// ("LpCS"), high-pass ("HpCS") or band-pass ("BpCS") output. No
// loudness-dependent reduction; "SVF Poles" is not read.
#include "core.h"
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// Res times Factor::value is the stage's resonance r; its damping is 1 - r.
// (A type carries the factor: clang 14 takes no float template argument.)
template <SvResponse Resp, class Factor>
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
        singleStageStep(c, volts, caps, top, Factor::value, s.cutoff, s.res);
    }
    float tick(const Sample& s) { return singleStageTick<Resp>(one, c, s.in); }
    void store(SingleStageFamily& f) const {
        f.coefs = c;
        f.stage = one;
    }
    static bool isUsable(const SingleStageFamily& f) { return f.stage.isUsable(); }
};

struct Factor086 {
    static constexpr float value = 0.86f;
};
struct Factor088 {
    static constexpr float value = 0.88f;
};

}  // namespace

void SingleStageFamily::open(const FilterTables& tables, float) {
    volts = tables.svVolt;
    caps = tables.svRes;
    limits.top = stability::highestStable(volts, 0.9f, 0, stability::stillRising);
}

void processLpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::low, Factor086>, Mode::LpCS>(m, start, count);
}
void processHpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::high, Factor086>, Mode::HpCS>(m, start, count);
}
void processBpCS(Module& m, int32_t start, int32_t count) {
    runMode<SingleStage<SvResponse::band, Factor088>, Mode::BpCS>(m, start, count);
}

}  // namespace zq::filter
