// A mode routine reaches only its own family's state. Built twice by the
// tests (CMakeLists.txt): with ROUTINE_FROM_ITS_FAMILY the routine is made
// from its family, as every mode's is, and the file compiles; without it the
// routine asks for the Module, through which it would reach another family's
// state, and runMode refuses it: the file must not compile, and the compiler
// must name the protocol's piece (LoadsFromFamily) as the reason.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// A pole-family routine that would run on the bilinear ladder family's
// stages.
struct ReachesAcross {
    using Family = PoleFamily;
    static constexpr Follow FOLLOWS = Follow::cutoff;
    LadderState ladder;

#ifdef ROUTINE_FROM_ITS_FAMILY
    explicit ReachesAcross(PoleFamily& f) : ladder(f.ladder) {}
#else
    explicit ReachesAcross(Module& m) : ladder(m.family<LadderFamily>().ladder) {}
#endif
    void step(const Sample&) {}
    float tick(const Sample& s) { return ladder.run<3>(s.in, 0.5f, 0.75f); }
    void store(PoleFamily& f) const { f.ladder = ladder; }
    static bool isUsable(const PoleFamily& f) { return f.ladder.isUsable(); }
};

}  // namespace

void processReachesAcross(Module& m, int32_t start, int32_t count) {
    runMode<ReachesAcross, Mode::LP18>(m, start, count);
}

}  // namespace zq::filter
