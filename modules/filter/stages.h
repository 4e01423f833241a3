// Per-sample building blocks shared by the mode routines, and the one rule for
// control values that are not numbers.
//
// All arithmetic is float32 in exactly the written order.
#pragma once

#include <cstdint>

#include "filter.h"

namespace zq::filter {

// v limited to lo .. hi as the algorithms write it: a NaN passes unchanged.
// For signals inside a loop.
inline float limit(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

// A control limited into the range of table positions a mode reads: the
// limit every mode applies to Cutoff (and to any control that selects a table
// entry) before a lookup.
//
// The rule for controls that are not numbers, the same in every mode: a NaN
// counts as the lower limit of the range, like every value below it; +inf and
// -inf, like finite values beyond the range, take the nearest limit. So a NaN
// Cutoff filters as Cutoff 0. Every value inside lo .. hi passes unchanged,
// which keeps in-range results identical to `limit`. (table_read.h guards
// every index again, with the same answer for a NaN: the lowest entry.)
inline float limitPosition(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (!(v >= lo)) return lo;
    return v;
}

// Bilinear one-pole low-pass p (1 + z^-1) / (1 + k z^-1), p = (k + 1) / 2:
// gain 1 at 0 Hz and 0 at half the rate it runs at.
inline float bilinear(float x, float xPrev, float yPrev, float k, float p) {
    return (xPrev + x) * p - yPrev * k;
}

// N bilinear stages in series sharing k and p, each renewing its memory as it
// runs, so the next stage and the next sample see the new values. Held in
// locals for a block: copied from the Module's fields and back.
template <int N>
struct Cascade {
    float out[N];     // previous output of each stage
    float inPrev[N];  // previous input of each stage

    Cascade(const float* outField, const float* inPrevField) {
        for (int j = 0; j < N; ++j) {
            out[j] = outField[j];
            inPrev[j] = inPrevField[j];
        }
    }

    void saveTo(float* outField, float* inPrevField) const {
        for (int j = 0; j < N; ++j) {
            outField[j] = out[j];
            inPrevField[j] = inPrev[j];
        }
    }

    // Runs the stages on x, stage j + 1 on the new output of stage j; returns
    // the last output.
    float run(float x, float k, float p) {
        for (int j = 0; j < N; ++j) {
            const float y = bilinear(x, inPrev[j], out[j], k, p);
            inPrev[j] = x;
            out[j] = y;
            x = y;
        }
        return x;
    }
};

// The pin buffers a routine reads and writes, from sample `start` on. The host
// may pass one buffer for an input and the output, so a routine reads every
// input sample of index i before it writes Out[i].
struct Buffers {
    const float* in;
    const float* cutoff;
    const float* res;
    const float* svfPoles;
    float* out;

    Buffers(const Module& m, int32_t start)
        : in(m.inBuf + start), cutoff(m.cutoffBuf + start), res(m.resBuf + start),
          svfPoles(m.svfPolesBuf + start), out(m.outBuf + start) {}
};

}  // namespace zq::filter
