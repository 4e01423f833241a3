// Single-stage state-variable modes: one resonant stage (12 dB per octave) on
// the first stage of the state-variable family, taken at its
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
    ControlWatch watch = m.watch;
    SvCoefficients c = m.svCoefs;
    SvStage one = m.sv.one;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
            const float r = res * ResonanceFactor;
            c.q1 = 1.0f - r;
            c.f1 = svCapFrequency(volts.at(c.cutoffNorm), caps, r);
        }
        one.run(x, c.f1, c.q1);
        io.out[i] = svResponse<Resp>(one);
    }

    m.watch = watch;
    m.svCoefs = c;
    m.sv.one = one;
    restartUnlessUsable(m, m.sv.one.isUsable());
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
