// The ring routine over ZQ_LANE_WIDTH lanes, compiled once per width like
// the distortion's (modules/distortion/lane_kernels.cpp).
#include <type_traits>

#include "multichannel.h"

namespace zq::ring {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;
// Samples converted to lanes at a time, which bounds the work arrays on the stack whatever the
// job's count.
constexpr int32_t CHUNK = 64;

// f(lanes field, channel field) for every memory.
template <class F>
void eachMemory(MemoriesOf<L>& a, Memories& b, F f) {
    // Loading and storing both go through this one list, so a memory left out of it would not
    // survive from one call to the next.
    f(a.lp1, b.lp1);
    f(a.lp2, b.lp2);
    for (auto [x, y] : {std::pair{&a.up1K1, &b.up1K1}, std::pair{&a.up1K2, &b.up1K2},
                        std::pair{&a.up2K1, &b.up2K1}, std::pair{&a.up2K2, &b.up2K2},
                        std::pair{&a.downK2, &b.downK2}, std::pair{&a.downK1, &b.downK1}}) {
        f(x->lastIn, y->lastIn);
        f(x->lastOut, y->lastOut);
    }
    f(a.lpOut, b.lpOut);
}

// A NaN fails both comparisons, so it counts as unusable, as do infinities and values at the limit
// itself.
bool usableValue(float v) { return (v < dsp::USABLE_LIMIT) & (v > -dsp::USABLE_LIMIT); }

// A shared signal is read from b[0] alone and copied to all lanes; otherwise each lane has its own
// buffer.
void load(const float* const* b, bool shared, int lanes, int32_t from, int32_t n, L* out) {
    if (shared)
        dsp::broadcast(b[0], from, n, out);
    else
        dsp::toLanes(b, lanes, from, n, out);
}

}  // namespace

template <>
void LaneKernels<W>::ring(const LaneJob& job) {
    MemoriesOf<L> m;
    // Spare lanes start from channel 0's memories, so they hold defined values; with 4 lanes and 3
    // channels, lane 3 copies channel 0. They are not stored back.
    for (int i = 0; i < W; ++i)
        eachMemory(m, *job.memories[i < job.lanes ? i : 0],
                   [i](L& lanes, float& v) { dsp::setLane(lanes, i, v); });

    L x1[CHUNK], x2[CHUNK], level[CHUNK], cIn[CHUNK], cOut[CHUNK], y[CHUNK];
    // A count of 130 runs as chunks of 64, 64 and 2, with m carried across them.
    for (int32_t at = 0; at < job.count; at += CHUNK) {
        const int32_t n = job.count - at < CHUNK ? job.count - at : CHUNK;
        dsp::toLanes(job.in1, job.lanes, at, n, x1);
        dsp::toLanes(job.in2, job.lanes, at, n, x2);
        load(job.level, job.levelShared, job.lanes, at, n, level);
        load(job.coefIn, job.coefShared, job.lanes, at, n, cIn);
        load(job.coefOut, job.coefShared, job.lanes, at, n, cOut);
        // Samples must go in order, since each step uses the memories the previous one left in m.
        for (int32_t k = 0; k < n; ++k) y[k] = ringStep(m, cIn[k], cOut[k], x1[k], x2[k], level[k]);
        dsp::fromLanes(y, job.lanes, at, n, job.out);
    }

    // As the module after each block: memories that are not usable are
    // cleared, channel by channel.
    for (int i = 0; i < job.lanes; ++i) {
        // One unusable value clears all of that channel's memories, while the other channels keep
        // theirs. The output of this call has already been written and stays as it is.
        bool usable = true;
        Memories lane;
        eachMemory(m, lane, [&](L& lanes, float& v) {
            v = dsp::getLane(lanes, i);
            usable = usable & usableValue(v);
        });
        *job.memories[i] = usable ? lane : Memories{};
    }
}

}  // namespace zq::ring
