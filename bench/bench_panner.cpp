/*
 * Times the panner module per sample, in mono and stereo, with a held or a moving pan. The routine
 * choice and the input buffers are set before the instance opens, and the timed loop then runs
 * blocks without refilling them.
 */
#include <cmath>

#include "bench_support.h"

namespace {

using zq::bench::fill;
using zq::host::Instance;

constexpr int32_t PIN_IN_L = 0, PIN_IN_R = 1, PIN_LEVEL = 2, PIN_PAN = 3, PIN_OUT_L = 4,
                  PIN_OUT_R = 5, PIN_MUL_L = 6, PIN_MUL_R = 7, PIN_STEREO = 8;

// The mono (argument stereo 0) and stereo (1) routines with "Level"
// streaming. movingPan 1: "Pan" changes every sample, so the gains are read
// from the tables each time; 0: it holds.
void BM_PannerProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    const auto stereo = static_cast<int16_t>(state.range(1));
    const bool movingPan = state.range(2) != 0;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-rivid"), 44100.0f, blockSize);
    inst.setListValue(PIN_STEREO, stereo);
    fill(inst, PIN_IN_L, blockSize, [](float t) { return std::sin(0.0627f * t); });
    fill(inst, PIN_IN_R, blockSize, [](float t) { return std::sin(0.1759f * t); });
    fill(inst, PIN_LEVEL, blockSize, [](float) { return 0.8f; });
    // Over 1024 samples the moving pan climbs from 0.5 to 0.95 near sample 785, falls to about
    // 0.90, then jumps back to 0.5 as the next block starts.
    fill(inst, PIN_PAN, blockSize,
         [&](float t) { return movingPan ? 0.5f + 0.45f * std::sin(0.002f * t) : 0.3f; });
    fill(inst, PIN_MUL_L, blockSize, [](float) { return 1.0f; });
    fill(inst, PIN_MUL_R, blockSize, [](float) { return 1.0f; });
    inst.open();
    inst.sendEvent({0, PIN_LEVEL, STATE_STREAMING});
    zq::bench::runBlocks(state, inst, blockSize, PIN_OUT_L, PIN_OUT_R);
}
// Pan moves only at 1024 samples; the held row with the same block and stereo values is its
// baseline.
BENCHMARK(BM_PannerProcess)
    ->ArgNames({"block", "stereo", "movingPan"})
    ->Args({32, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 0, 1})
    ->Args({32, 1, 0})
    ->Args({1024, 1, 0})
    ->Args({1024, 1, 1});

}  // namespace
