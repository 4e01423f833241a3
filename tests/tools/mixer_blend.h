// The mixer's blend worked out on its own, for the tests that run it in
// patches and through zqhost.
#pragma once

namespace zq::test {

// out = x + (g x - x)(m + 1/2) in float32, one rounding per step.
inline float mixed(float x, float m, float g) {
    const float product = g * x;
    const float difference = product - x;
    const float weight = m + 0.5f;
    const float scaled = difference * weight;
    return scaled + x;
}

}  // namespace zq::test
