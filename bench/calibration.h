// Measures, in the running process, what one operation costs on this
// machine: the latency of a dependent float add, mul and div, double add and
// mul, limit and interpolated table read, the time per independent float op and
// per independent division. The limits benchmark turns the critical-path
// table into nanoseconds with these figures, so a ratio compares two
// measurements of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "critical_paths.h"
#include "limit.h"
#include "table_read.h"

namespace zq::bench {

struct Calibration {
    double fadd, fmul, fdiv, dadd, dmul, limit, table;  // dependent latency, ns
    double op, div;                                     // independent cost, ns

    double chainNs(const Chain& c) const {
        return c.fadd * fadd + c.fmul * fmul + c.fdiv * fdiv + c.dadd * dadd + c.dmul * dmul +
               c.limit * limit + c.table * table;
    }
    double issueNs(int ops, int divs) const { return ops * op + divs * div; }
};

namespace calibration_detail {

constexpr int ROUNDS = 1 << 14;
constexpr int UNROLL = 8;
constexpr int REPEATS = 7;

// Shortest time per step of `rounds` x UNROLL steps over REPEATS runs: a busy
// machine lengthens runs, it never shortens them.
template <class Run>
double bestNsPerStep(Run run) {
    double best = 1e30;
    for (int r = 0; r < REPEATS; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - begin;
        best = std::min(best, took.count() / (ROUNDS * UNROLL));
    }
    return best;
}

// x = step(x) UNROLL times a round: every step waits for the one before.
template <class T, class Step>
double dependentNs(T seed, Step step) {
    volatile T start = seed;
    return bestNsPerStep([&] {
        T x = start;
        for (int i = 0; i < ROUNDS; ++i) {
#pragma GCC unroll 8
            for (int u = 0; u < UNROLL; ++u) x = step(x);
        }
        benchmark::DoNotOptimize(x);
    });
}

// UNROLL chains side by side, each step(x) once a round: the cost of one
// operation when nothing waits for it. The empty asm keeps the chains in
// scalar registers, as the routines' own scalar code runs.
template <class Step>
double independentNs(float seed, Step step) {
    volatile float start = seed;
    return bestNsPerStep([&] {
        float a = start, b = start, c = start, d = start, e = start, f = start, g = start,
              h = start;
        for (int i = 0; i < ROUNDS; ++i) {
            a = step(a), b = step(b), c = step(c), d = step(d);
            e = step(e), f = step(f), g = step(g), h = step(h);
            asm volatile(""
                         : "+x"(a), "+x"(b), "+x"(c), "+x"(d), "+x"(e), "+x"(f), "+x"(g), "+x"(h));
        }
        benchmark::DoNotOptimize(a + b + c + d + e + f + g + h);
    });
}

}  // namespace calibration_detail

// Measured once per process, the first time it is asked for.
inline const Calibration& calibration() {
    static const Calibration measured = [] {
        using namespace calibration_detail;
        volatile float fc = 1.0000001f;
        volatile double dc = 1.0000000001;
        const float f = fc;
        const double d = dc;
        // A table whose entries are whole positions inside it: each read, at
        // fraction 0, gives the position of the next.
        constexpr int32_t COUNT = 10001;
        std::vector<float> table(COUNT);
        for (int32_t i = 0; i < COUNT; ++i)
            table[i] = static_cast<float>((static_cast<int64_t>(i) * 7919 + 13) % (COUNT - 2));
        const float* t = table.data();
        Calibration c{};
        c.fadd = dependentNs(1.0f, [f](float x) { return x + f; });
        c.fmul = dependentNs(1.0f, [f](float x) { return x * f; });
        c.fdiv = dependentNs(1.0f, [f](float x) { return x / f; });
        c.dadd = dependentNs(1.0, [d](double x) { return x + d; });
        c.dmul = dependentNs(1.0, [d](double x) { return x * d; });
        // A limit that never engages, after a mul, less the mul: what waiting
        // for a limited value adds (its second test becomes a max or min).
        c.limit =
            dependentNs(1.0f, [f](float x) { return dsp::limit(x * f, -4.0f, 4.0f); }) - c.fmul;
        c.table = dependentNs(5.0f, [t](float x) { return dsp::readAt(t, COUNT, x); });
        const double add = independentNs(1.0f, [f](float x) { return x + f; });
        const double mul = independentNs(1.0f, [f](float x) { return x * f; });
        c.op = (add + mul) / 2;
        c.div = independentNs(1.0f, [f](float x) { return x / f; });
        return c;
    }();
    return measured;
}

}  // namespace zq::bench
