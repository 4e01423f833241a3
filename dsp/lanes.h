// Sample types for per-sample code that runs on one channel or on several
// side by side. A routine written over T computes one channel with
// T = float (or double) and W channels at once with T = Lanes<float, W>
// (Lanes<double, W>): every lane does exactly the operations of the scalar
// code, in the same order, so each lane's bits equal those of the scalar
// routine run on that channel alone. Nothing here combines lanes: no
// horizontal sums, no reassociation, and a table read reads lane by lane.
//
// The branches of scalar code become selects, which give the same bits:
// `select(a < b, x, y)` is `a < b ? x : y` for floats and picks per lane for
// lanes. The overloads for float and double below let one source serve both.
//
// Code that instantiates Lanes<..., 8> is compiled with -mavx2 in an object
// of its own; it must not instantiate anything scalar that other objects
// share (an out-of-line copy compiled for AVX2 could be the one the linker
// keeps), so scalar work stays in objects built for the baseline.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__AVX2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zq::dsp {

// --- The scalar forms --------------------------------------------------------

inline float select(bool m, float a, float b) { return m ? a : b; }
inline double select(bool m, double a, double b) { return m ? a : b; }
inline float absolute(float v) { return std::fabs(v); }
inline bool anyOf(bool m) { return m; }

// --- Lanes -----------------------------------------------------------------------

// The compiler's vector of W values of E (vector_size needs a type that does
// not depend on a template parameter).
template <class E, int W>
struct VectorOf;
#define ZQ_LANE_VECTOR(E, W)                                        \
    template <>                                                     \
    struct VectorOf<E, W> {                                         \
        typedef E type __attribute__((vector_size(sizeof(E) * W))); \
    };
ZQ_LANE_VECTOR(float, 2)
ZQ_LANE_VECTOR(float, 4)
ZQ_LANE_VECTOR(float, 8)
ZQ_LANE_VECTOR(double, 2)
ZQ_LANE_VECTOR(double, 4)
ZQ_LANE_VECTOR(double, 8)
ZQ_LANE_VECTOR(int32_t, 2)
ZQ_LANE_VECTOR(int32_t, 4)
ZQ_LANE_VECTOR(int32_t, 8)
ZQ_LANE_VECTOR(int64_t, 2)
ZQ_LANE_VECTOR(int64_t, 4)
ZQ_LANE_VECTOR(int64_t, 8)
#undef ZQ_LANE_VECTOR

template <class S>
struct LaneInt;
template <>
struct LaneInt<float> {
    using type = int32_t;
};
template <>
struct LaneInt<double> {
    using type = int64_t;
};

// The result of a per-lane compare: all ones where it holds, 0 elsewhere.
template <class S, int W>
struct LaneMask {
    using I = typename LaneInt<S>::type;
    using Vec = typename VectorOf<I, W>::type;
    Vec m;

    friend LaneMask operator&(LaneMask a, LaneMask b) { return {a.m & b.m}; }
    friend LaneMask operator|(LaneMask a, LaneMask b) { return {a.m | b.m}; }
    friend LaneMask operator!(LaneMask a) { return {~a.m}; }
};

// W values of S, one per channel.
template <class S, int W>
struct Lanes {
    static_assert(W == 2 || W == 4 || W == 8, "lane groups are 2, 4 or 8 wide");
    using Scalar = S;
    static constexpr int width = W;
    using Vec = typename VectorOf<S, W>::type;
    using Mask = LaneMask<S, W>;
    Vec v;

    Lanes() = default;
    // The same value in every lane, its bits copied: no arithmetic, which
    // would turn a -0 into +0 (0 + -0 is +0).
    // NOLINTNEXTLINE(google-explicit-constructor): reads as the scalar
    Lanes(S s) : v(filled(s, std::make_integer_sequence<int, W>{})) {}
    explicit Lanes(Vec x) : v(x) {}

    S operator[](int lane) const { return v[lane]; }
    void set(int lane, S s) { v[lane] = s; }

    // W consecutive values (unaligned).
    static Lanes load(const S* p) {
        Lanes r{};
        std::memcpy(&r.v, p, sizeof(Vec));
        return r;
    }
    void store(S* p) const { std::memcpy(p, &v, sizeof(Vec)); }

    friend Lanes operator+(Lanes a, Lanes b) { return Lanes(a.v + b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return Lanes(a.v - b.v); }
    friend Lanes operator*(Lanes a, Lanes b) { return Lanes(a.v * b.v); }
    friend Lanes operator/(Lanes a, Lanes b) { return Lanes(a.v / b.v); }
    friend Lanes operator-(Lanes a) { return Lanes(-a.v); }
    Lanes& operator+=(Lanes b) { return *this = *this + b; }
    Lanes& operator-=(Lanes b) { return *this = *this - b; }
    Lanes& operator*=(Lanes b) { return *this = *this * b; }

    friend Mask operator<(Lanes a, Lanes b) { return {a.v < b.v}; }
    friend Mask operator>(Lanes a, Lanes b) { return {a.v > b.v}; }
    friend Mask operator<=(Lanes a, Lanes b) { return {a.v <= b.v}; }
    friend Mask operator>=(Lanes a, Lanes b) { return {a.v >= b.v}; }
    friend Mask operator==(Lanes a, Lanes b) { return {a.v == b.v}; }
    friend Mask operator!=(Lanes a, Lanes b) { return {a.v != b.v}; }

private:
    template <int... I>
    static Vec filled(S s, std::integer_sequence<int, I...>) {
        return Vec{((void)I, s)...};
    }
};

// Per lane: a where m holds, else b.
template <class S, int W>
inline Lanes<S, W> select(LaneMask<S, W> m, Lanes<S, W> a, Lanes<S, W> b) {
    return Lanes<S, W>(m.m ? a.v : b.v);
}

// Whether m holds in any lane: a decision about work to skip, never about a
// value.
template <class S, int W>
inline bool anyOf(LaneMask<S, W> m) {
    for (int i = 0; i < W; ++i)
        if (m.m[i] != 0) return true;
    return false;
}

// |v| per lane, as fabs: the sign bit cleared, NaNs included.
template <class S, int W>
inline Lanes<S, W> absolute(Lanes<S, W> a) {
    using I = typename LaneInt<S>::type;
    using IVec = typename VectorOf<I, W>::type;
    const auto bits = __builtin_bit_cast(IVec, a.v) & ~(IVec{} + (I(1) << (sizeof(I) * 8 - 1)));
    return Lanes<S, W>(__builtin_bit_cast(typename Lanes<S, W>::Vec, bits));
}

// Float lanes to double lanes and back, each lane converted as
// static_cast does it.
template <int W>
inline Lanes<double, W> widen(Lanes<float, W> a) {
    return Lanes<double, W>(__builtin_convertvector(a.v, typename Lanes<double, W>::Vec));
}
template <int W>
inline Lanes<float, W> narrow(Lanes<double, W> a) {
    return Lanes<float, W>(__builtin_convertvector(a.v, typename Lanes<float, W>::Vec));
}
inline double widen(float a) { return static_cast<double>(a); }
inline float narrow(double a) { return static_cast<float>(a); }

// Table positions: truncated toward zero per lane, as static_cast<int32_t>
// does for positions inside the table, and the whole part back as a float.
template <int W>
struct LaneIndex {
    using Vec = typename VectorOf<int32_t, W>::type;
    Vec i;
};
template <int W>
inline LaneIndex<W> truncate(Lanes<float, W> a) {
    return {__builtin_convertvector(a.v, typename LaneIndex<W>::Vec)};
}
template <int W>
inline Lanes<float, W> toFloat(LaneIndex<W> n) {
    return Lanes<float, W>(__builtin_convertvector(n.i, typename Lanes<float, W>::Vec));
}
inline int32_t truncate(float a) { return static_cast<int32_t>(a); }
inline float toFloat(int32_t n) { return static_cast<float>(n); }

// table[n + offset] per lane. The caller keeps every n + offset inside the
// table, as the scalar read does.
//
// 32-bit builds read lane by lane: the emulator that runs their tests on
// 64-bit-only kernels (qemu-i386 7.2) reads a gather indexed by ymm4 as if
// it had no index, and the compiler picks ymm4 there.
template <int W>
inline Lanes<float, W> gather(const float* table, LaneIndex<W> n, int32_t offset) {
#if defined(__AVX2__) && defined(__x86_64__)
    if constexpr (W == 8) {
        __m256i idx;
        std::memcpy(&idx, &n.i, sizeof(idx));
        const __m256 r = _mm256_i32gather_ps(table + offset, idx, 4);
        Lanes<float, W> out;
        std::memcpy(&out.v, &r, sizeof(r));
        return out;
    }
#endif
    float read[W];
    for (int i = 0; i < W; ++i) read[i] = table[n.i[i] + offset];
    return Lanes<float, W>::load(read);
}
inline float gather(const float* table, int32_t n, int32_t offset) { return table[n + offset]; }

// Lane access that also serves a plain float (one lane).
template <class T>
inline constexpr int laneWidth = 1;
template <class S, int W>
inline constexpr int laneWidth<Lanes<S, W>> = W;
inline void setLane(float& x, int, float v) { x = v; }
inline void setLane(double& x, int, double v) { x = v; }
inline float getLane(float x, int) { return x; }
inline double getLane(double x, int) { return x; }
template <class S, int W>
inline void setLane(Lanes<S, W>& x, int lane, S v) {
    x.set(lane, v);
}
template <class S, int W>
inline S getLane(Lanes<S, W> x, int lane) {
    return x[lane];
}

// W consecutive samples into lanes and back (one for a plain float).
inline void loadLanes(float& x, const float* p) { x = *p; }
inline void storeLanes(float x, float* p) { *p = x; }
template <class S, int W>
inline void loadLanes(Lanes<S, W>& x, const S* p) {
    x = Lanes<S, W>::load(p);
}
template <class S, int W>
inline void storeLanes(Lanes<S, W> x, S* p) {
    x.store(p);
}

// The scalar type of a sample type: float for float and Lanes<float, W>.
template <class T>
struct ScalarOf {
    using type = T;
};
template <class S, int W>
struct ScalarOf<Lanes<S, W>> {
    using type = S;
};

}  // namespace zq::dsp
