/*
 * Finds the usable lane widths: Scalar and Sse2 are always listed, Avx2 only when the build has
 * 8-wide lanes and the processor reports AVX2.
 */
#include "processor.h"

namespace zq::multichannel {

namespace {

bool hasAvx2() {
#if ZQ_HAVE_LANES_8 && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

std::vector<Width> availableWidths() {
    static const bool avx2 = hasAvx2();
    std::vector<Width> widths{Width::Scalar, Width::Sse2};
    if (avx2) widths.push_back(Width::Avx2);
    return widths;
}

Width bestWidth() {
    static const Width best = availableWidths().back();
    return best;
}

}  // namespace zq::multichannel
