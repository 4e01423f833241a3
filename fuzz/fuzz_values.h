// Sample values, sample rates and block sizes picked from fuzz input: the
// values worth a direct hit (NaN, infinities, the float maximum, subnormals,
// the edges of a control's range) often, any float now and then.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace zq::fuzz {

inline float pickSample(FuzzedDataProvider& in) {
    using limits = std::numeric_limits<float>;
    static constexpr std::array<float, 18> special = {0.0f,
                                                      1.0f,
                                                      -1.0f,
                                                      0.5f,
                                                      0.25f,
                                                      0.999f,
                                                      2.0f,
                                                      -10.0f,
                                                      10.0f,
                                                      100.0f,
                                                      1e30f,
                                                      -1e30f,
                                                      limits::max(),
                                                      -limits::max(),
                                                      limits::infinity(),
                                                      -limits::infinity(),
                                                      limits::quiet_NaN(),
                                                      limits::denorm_min() * 3.0f};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray(special);
    case 1: return std::bit_cast<float>(in.ConsumeIntegral<uint32_t>());
    default: return in.ConsumeFloatingPointInRange(-1.5f, 1.5f);
    }
}

// Any whole rate zqhost renders at (1 Hz .. 10 MHz), the usual ones often.
inline float pickRate(FuzzedDataProvider& in) {
    static constexpr std::array<float, 10> usual = {8000.0f,   11025.0f, 22050.0f, 44100.0f,
                                                    48000.0f,  88200.0f, 96000.0f, 192000.0f,
                                                    384000.0f, 768000.0f};
    if (in.ConsumeBool()) return in.PickValueInArray(usual);
    return static_cast<float>(in.ConsumeIntegralInRange<int32_t>(1, 10000000));
}

inline int32_t pickBlockSize(FuzzedDataProvider& in) {
    static constexpr std::array<int32_t, 7> usual = {1, 2, 3, 16, 64, 256, 1024};
    if (in.ConsumeBool()) return in.PickValueInArray(usual);
    return in.ConsumeIntegralInRange<int32_t>(1, 4096);
}

}  // namespace zq::fuzz
