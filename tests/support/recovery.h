// Shared by the module tests: one NaN or infinite sample on one input, then
// ordinary signal. The block after the bad one must be finite and ordinary
// again, which is checked against an independent run: a twin instance that
// got the same signal without the bad sample (when the bad value cannot have
// reached a recursive state), a fresh instance started on the next block
// (when the routine had to clear its state, which leaves it as new), or the
// twin again, within a bound (when the state took one unusual but finite
// value, which fades as the filters forget it).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "module_rig.h"

namespace zq::test {

// The run the block after the bad sample must equal.
enum class Recovery {
    Twin,   // the state never held the bad value: as if it had not come
    Fresh,  // the state was cleared: as a new instance
    Near,   // the state took a finite odd value: within NEAR of the twin
};

// How far a finite disturbance may still show one block later. A state
// latched on a NaN or an infinity would show as a non-finite output or as an
// offset of the order of the signal.
inline constexpr float NEAR = 0.05f;

inline const char* recoveryName(Recovery r) {
    return r == Recovery::Twin ? "twin" : r == Recovery::Fresh ? "fresh" : "twin (near)";
}

inline constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
inline constexpr float INFINITE = std::numeric_limits<float>::infinity();

// A module set up for one routine: `make` returns it opened and running the
// routine, `signal(pin, n)` is the ordinary value of input `pin` at sample n.
struct RecoveryRig {
    std::function<std::unique_ptr<host::Instance>()> make;
    std::vector<int32_t> inputs;   // audio inputs, all filled from `signal`
    std::vector<int32_t> outputs;  // audio outputs compared
    std::function<float(int32_t pin, int32_t n)> signal;
};

// Block 0 with `bad` at sample `at` of input `pin`, then block 1 of ordinary
// signal: block 1 of every output is finite and the same, bit for bit, as the
// run `expected` names.
inline void expectRecovery(const RecoveryRig& rig, int32_t pin, float bad, Recovery expected,
                           int32_t at = 100) {
    auto hit = rig.make();
    auto twin = rig.make();
    auto fresh = rig.make();
    const int32_t block = hit->blockSize();
    const auto load = [&](host::Instance& inst, int32_t first) {
        for (const int32_t p : rig.inputs)
            for (int32_t k = 0; k < block; ++k) inst.buffer(p)[k] = rig.signal(p, first + k);
    };

    load(*hit, 0);
    load(*twin, 0);
    hit->buffer(pin)[at] = bad;
    hit->run(block);
    twin->run(block);

    for (host::Instance* inst : {hit.get(), twin.get(), fresh.get()}) {
        load(*inst, block);
        inst->run(block);
    }
    host::Instance& reference = expected == Recovery::Fresh ? *fresh : *twin;
    for (const int32_t out : rig.outputs) {
        SCOPED_TRACE("output pin " + std::to_string(out) + ", compared with the " +
                     recoveryName(expected) + " run");
        const float* got = hit->buffer(out);
        const float* want = reference.buffer(out);
        for (int32_t k = 0; k < block; ++k) {
            ASSERT_TRUE(std::isfinite(got[k])) << "sample " << k << " is " << got[k];
            if (expected == Recovery::Near)
                ASSERT_NEAR(got[k], want[k], NEAR) << "sample " << k;
            else
                ASSERT_TRUE(sameBits(got[k], want[k]))
                    << "sample " << k << ": " << got[k] << " instead of " << want[k];
        }
    }
}

}  // namespace zq::test
