// Reproducible test noise: the same values on every machine and build, with
// no generator state to carry between samples.
#pragma once

#include <cstdint>

namespace zq::test {

// -1 .. 1 from a hashed integer: sample i of noise stream `seed`.
inline float hashedNoise(uint32_t i, uint32_t seed) {
    uint32_t h = (i + seed * 0x9E3779B9u) * 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<float>(h >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

}  // namespace zq::test
