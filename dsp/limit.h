// The one way every module limits a value to a range, inside its
// per-sample loops.
#pragma once

#include <type_traits>

#include "lanes.h"

namespace zq::dsp {

// v limited to lo .. hi exactly as the algorithms write it: hi if v > hi,
// else lo if v < lo, else v. A NaN compares false both ways and passes
// unchanged, so callers that must not let a NaN through handle it themselves.
//
// In-range signals rarely reach a limit, so the compiler is told so: it then
// lays the unlimited path out straight, and a loop with limits in it runs
// without taken branches ("Hq" and "HqM" ran 20 % faster, "MgL2*" 13 %).
inline float limit(float v, float lo, float hi) {
    if (__builtin_expect(v > hi, 0)) return hi;
    if (__builtin_expect(v < lo, 0)) return lo;
    return v;
}

// The same per lane, the two tests as selects in the same order.
template <class S, int W>
inline Lanes<S, W> limit(Lanes<S, W> v, std::type_identity_t<S> lo, std::type_identity_t<S> hi) {
    return select(v > hi, Lanes<S, W>(hi), select(v < lo, Lanes<S, W>(lo), v));
}

}  // namespace zq::dsp
