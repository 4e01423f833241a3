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

// One-pole high-pass p (1 - z^-1) / (1 - k z^-1), p = (k + 1) / 2: gain 0 at
// 0 Hz and 1 at half the rate it runs at.
inline float highpass(float x, float xPrev, float yPrev, float k, float p) {
    return (x - xPrev) * p + yPrev * k;
}

// N one-pole stages in series (bilinear low-passes unless another Stage is
// named) sharing k and p, each renewing its memory as it runs, so the next
// stage and the next sample see the new values. Held in locals for a block:
// copied from the Module's fields and back.
template <int N, float (*Stage)(float x, float xPrev, float yPrev, float k, float p) = bilinear>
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
            const float y = Stage(x, inPrev[j], out[j], k, p);
            inPrev[j] = x;
            out[j] = y;
            x = y;
        }
        return x;
    }
};

// A state-variable stage: two integrators giving low-, band- and high-pass of
// one input at once. f is the frequency coefficient, q the damping (1 = fully
// damped, smaller values resonate). Held in locals for a block.
struct SvStage {
    float low, band, high;

    // low = band f + low; high = (x - low) - q band; band = high f + band,
    // each step with the values just computed.
    void run(float x, float f, float q) {
        low = band * f + low;
        respond(x, f, q);
    }

    // The same step with the new low-pass state held to -bound .. bound
    // before the rest of the step uses it.
    void runBoundedLow(float x, float f, float q, float bound) {
        low = limit(band * f + low, -bound, bound);
        respond(x, f, q);
    }

    float reject() const { return high + low; }

private:
    void respond(float x, float f, float q) {
        high = (x - low) - q * band;
        band = high * f + band;
    }
};

enum class SvResponse { low, high, band, reject };

// The chosen output of a state-variable stage after its step.
template <SvResponse Resp>
float svResponse(const SvStage& s) {
    if constexpr (Resp == SvResponse::low) return s.low;
    if constexpr (Resp == SvResponse::high) return s.high;
    if constexpr (Resp == SvResponse::band) return s.band;
    if constexpr (Resp == SvResponse::reject) return s.reject();
}

// f, or the limit "ZQ-SV-res" gives for a stage of damping 1 - r if that is
// lower. The limit is entry trunc(r * 10000), read without interpolation.
// r follows from Res, which nothing limits, so it is a table position like
// Cutoff: limitPosition holds it to 0 .. 1 (entries 0 .. 10000). NaN and
// negative r read entry 0, r above 1 entry 10000, and every r whose entry
// lies inside the filled table reads that entry unchanged.
inline float svCapFrequency(float f, const SvTable& caps, float r) {
    const float cap = caps.data[static_cast<int32_t>(limitPosition(r, 0.0f, 1.0f) * 10000.0f)];
    return f > cap ? cap : f;
}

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
