// The floating-point state a host keeps around every call into a module.
//
// Recursive filter states decay into subnormal numbers after a loud signal
// falls silent, and subnormal arithmetic is many times slower than normal
// arithmetic on common processors. Modules never touch the floating-point
// state themselves; like every audio host, ours sets flush-to-zero (results)
// and denormals-are-zero (operands) while a module runs, and gives the caller
// its own state back afterwards.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace zq::host {

// Sets flush-to-zero and denormals-are-zero for its lifetime when `flush` is
// true, and restores the previous state when it ends. With `flush` false it
// changes nothing, so the module sees the caller's state (exact IEEE
// subnormals by default). Costs two register accesses; allocates nothing.
class FloatModeGuard {
public:
    explicit FloatModeGuard(bool flush) : flush_(flush) {
        if (!flush_) return;
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | ftzBit | dazBit);
#elif defined(__aarch64__)
        uint64_t fpcr;
        __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
        saved_ = fpcr;
        __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | fzBit));
#endif
    }
    ~FloatModeGuard() {
        if (!flush_) return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned ftzBit = 1u << 15;  // MXCSR flush-to-zero
    static constexpr unsigned dazBit = 1u << 6;   // MXCSR denormals-are-zero
#elif defined(__aarch64__)
    static constexpr uint64_t fzBit = uint64_t{1} << 24;  // FPCR flush-to-zero (inputs too)
#endif
    uint64_t saved_ = 0;
    bool flush_;
};

}  // namespace zq::host
