// Single-stage state-variable modes: one resonant stage (12 dB per octave) on
// the first stage's fields of the state-variable family, taken at its
// low-pass ("LpCS"), high-pass ("HpCS") or band-pass ("BpCS") output. No
// loudness-dependent reduction; "SVF Poles" is not read.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// Res times ResonanceFactor is the stage's resonance r; its damping is 1 - r.
template <SvResponse Resp, float ResonanceFactor>
void singleStage(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const SvTable volts = m.svVolt;
    const SvTable caps = m.svRes;
    const float top = m.limits.singleStage;
    ControlWatch watch(m);
    float cutoffNorm = m.cutoffNorm;
    float f1 = m.svF1, q1 = m.svQ1;
    SvStage one{m.svLow1, m.svBand1, m.svHigh1};

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            cutoffNorm = limitPosition(cutoff, 0.0f, top);
            const float r = res * ResonanceFactor;
            q1 = 1.0f - r;
            f1 = svCapFrequency(volts.at(cutoffNorm), caps, r);
        }
        one.run(x, f1, q1);
        io.out[i] = svResponse<Resp>(one);
    }

    watch.saveTo(m);
    m.cutoffNorm = cutoffNorm;
    m.svF1 = f1;
    m.svQ1 = q1;
    m.svLow1 = one.low;
    m.svBand1 = one.band;
    m.svHigh1 = one.high;
    restartUnlessFinite(m, one.isFinite());
}

}  // namespace

void processLpCS(Module& m, int32_t start, int32_t count) {
    singleStage<SvResponse::low, 0.86f>(m, start, count);
}
void processHpCS(Module& m, int32_t start, int32_t count) {
    singleStage<SvResponse::high, 0.86f>(m, start, count);
}
void processBpCS(Module& m, int32_t start, int32_t count) {
    singleStage<SvResponse::band, 0.88f>(m, start, count);
}

}  // namespace zq::filter
