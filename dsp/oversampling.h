// Resampling around a nonlinear core that runs at twice or four times the
// sample rate: a straight-line upsampler, a sixth-order lowpass on the way up
// and another on the way down, and decimation by keeping the first
// sub-sample. The 2x filters run in float, the 4x filters, whose poles sit
// closer to the unit circle, in double.
#pragma once

#include <span>
#include <type_traits>

#include "lanes.h"
#include "state_check.h"

namespace zq::dsp {

// Sixth-order direct-form lowpass: feed-forward b[0..6], feedback a[0..6].
// a[0] is 1 and is never read.
template <class T>
struct LowpassCoefs {
    T b[7];
    T a[7];
};

// Output history y[0..6] and input history x[0..6], newest first.
template <class T>
struct LowpassState {
    T y[7];
    T x[7];
};

// Chebyshev type I, 1 dB ripple, all zeros at the Nyquist frequency of the
// rate they run at; 3 dB point at 0.208 of the doubled rate. The filter
// module's 2x set.
inline constexpr LowpassCoefs<float> COEFS_2X = {
    {0.00312097f, 0.01872582f, 0.04681455f, 0.0624194f, 0.04681455f, 0.01872582f, 0.00312097f},
    {1.0f, -2.7638726f, 4.4769044f, -4.6205797f, 3.1924593f, -1.3892148f, 0.3078565f},
};

// The same kind of filter with its 3 dB point at 0.102 of the quadrupled
// rate, shared by every 4x user.
inline constexpr LowpassCoefs<double> COEFS_4X = {
    {5.014767713646144e-05, 0.0003008860628187686, 0.0007522151570469216, 0.0010029535427292288,
     0.0007522151570469216, 0.0003008860628187686, 5.014767713646144e-05},
    {1.0, -4.88634302549356, 10.440839689266676, -12.424898405841082, 8.662599558972373,
     -3.3510176688751123, 0.5619532297293205},
};

// v as the sample type To: float to double as static_cast does, per lane
// for lanes.
template <class To, class From>
inline To convertSample(From v) {
    if constexpr (std::is_same_v<To, From>)
        return v;
    else if constexpr (std::is_arithmetic_v<To>)
        return static_cast<To>(v);
    else if constexpr (std::is_same_v<typename To::Scalar, double>)
        return widen(v);
    else
        return narrow(v);
}

// One sample through the filter, in the precision of the coefficients C
// (T is C, or lanes of C). The histories keep the unscaled sum; the 0.98 is
// an output gain outside the recursion (formed in C, so the double variant
// rounds to float only where the caller stores it).
template <class C, class T, class F>
inline T lowpassStep(const LowpassCoefs<C>& c, LowpassState<T>& s, F v) {
    for (int j = 6; j > 0; --j) {
        s.x[j] = s.x[j - 1];
        s.y[j] = s.y[j - 1];
    }
    s.x[0] = convertSample<T>(v);
    T acc = T(c.b[0]) * s.x[0];
    for (int j = 1; j <= 6; ++j) acc = (T(c.b[j]) * s.x[j] - T(c.a[j]) * s.y[j]) + acc;
    s.y[0] = acc;
    return acc * T(static_cast<C>(0.98));
}

// Both histories to zero.
template <class T>
inline void clearHistory(LowpassState<T>& s) {
    s = LowpassState<T>{};
}

// Whether both histories hold usable values only (state_check.h).
template <class T>
inline bool historyIsUsable(const LowpassState<T>& s) {
    return allUsable(std::span<const T>(s.y)) && allUsable(std::span<const T>(s.x));
}

// One input sample through `core` run N times faster (N = 2 with float
// filters, N = 4 with double filters); F is float, or float lanes with
// lanes of the filters' precision in the histories. `x` is the value the routine feeds the
// frame; `prev` holds the previous one. The core maps each upsampled value
// to its result; the value returned is the downsampling filter's output after
// the first sub-sample, the later sub-samples only advance the filters.
//
// Speed: callers copy the histories into locals for the block; the compiler
// then keeps them in registers or stack slots, and the shifts cost register
// moves rather than trips through memory. Two same-bit alternatives were
// measured and not taken: rings of twice the length (nothing shifted), and
// the upsampler and downsampler stepped together in two vector lanes. In the
// distortion's 2x and 4x routines (and, for the rings, the filter's 2x
// ladders) neither ran measurably faster than this form.
template <int N, class C, class T, class F, class Core>
inline F oversample(const LowpassCoefs<C>& coefs, LowpassState<T>& up, LowpassState<T>& down,
                    F& prev, F x, Core&& core) {
    static_assert(N == 2 || N == 4, "the filters are designed for 2x and 4x only");
    constexpr float step = 1.0f / N;  // 0.5 or 0.25, exact
    const F d = (x - prev) * step;
    F first = 0.0f;
#pragma GCC unroll 4  // the sub-samples then schedule together: measurably faster at 4x
    for (int j = 1; j <= N; ++j) {
        const F u = F(static_cast<float>(j)) * d + prev;  // j-th point of the line prev .. x
        const auto v = convertSample<F>(lowpassStep(coefs, up, u));
        const F w = core(v);
        const auto z = convertSample<F>(lowpassStep(coefs, down, w));
        if (j == 1) first = z;
    }
    prev = x;
    return first;
}

}  // namespace zq::dsp
