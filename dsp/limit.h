// The one way every module limits a value to a range, inside its
// per-sample loops.
#pragma once

namespace zq::dsp {

// v limited to lo .. hi exactly as the algorithms write it: hi if v > hi,
// else lo if v < lo, else v. A NaN compares false both ways and passes
// unchanged, so callers that must not let a NaN through handle it themselves.
inline float limit(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

}  // namespace zq::dsp
