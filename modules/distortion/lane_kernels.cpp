// The distortion's routines over ZQ_LANE_WIDTH lanes. This file is compiled
// once per width, each object with its own instruction set (the 8-lane one
// with -mavx2), and instantiates nothing but code over its own lanes (the
// 1-lane object is the module's scalar code).
#include <type_traits>

#include "multichannel.h"

namespace zq::distortion {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;
using D = std::conditional_t<W == 1, double, dsp::Lanes<double, W>>;

// Samples per pass through the lane buffers: the buffers stay in the first
// cache level, on the stack.
constexpr int32_t CHUNK = 64;

// The job's audio pins of one chunk as lanes: a shared control broadcast,
// everything else moved lane by lane from its channel's buffer.
struct ChunkInputs {
    L pin[JOB_PIN_COUNT][CHUNK];

    void load(const LaneJob& job, int32_t from, int32_t n) {
        for (int p = 0; p < JOB_PIN_COUNT; ++p) {
            if (job.shared[p])
                dsp::broadcast(job.pins[p][0], from, n, pin[p]);
            else
                dsp::toLanes(job.pins[p], job.lanes, from, n, pin[p]);
        }
    }
};

// A routine without memory, on one channel's samples in lanes of W
// consecutive samples: the controls are per sample either way. The last
// lanes of a short tail are computed from copies of its first sample and
// never stored.
template <class Step>
void samplesInLanes(const LaneJob& job, Step step) {
    for (int c = 0; c < job.lanes; ++c) {
        const float* pins[JOB_PIN_COUNT];
        for (int i = 0; i < JOB_PIN_COUNT; ++i) pins[i] = job.pins[i][c] + job.from;
        float* out = job.out[c] + job.from;
        int32_t k = 0;
        for (; k + W <= job.count; k += W) {
            L v[JOB_PIN_COUNT];
            for (int i = 0; i < JOB_PIN_COUNT; ++i) dsp::loadLanes(v[i], pins[i] + k);
            dsp::storeLanes(step(v), out + k);
        }
        if (k < job.count) {
            // The tail padded to W samples in plain arrays, loaded as the
            // full groups are.
            float tail[JOB_PIN_COUNT][W];
            for (int i = 0; i < JOB_PIN_COUNT; ++i)
                for (int j = 0; j < W; ++j) tail[i][j] = pins[i][k + (k + j < job.count ? j : 0)];
            L v[JOB_PIN_COUNT];
            for (int i = 0; i < JOB_PIN_COUNT; ++i) dsp::loadLanes(v[i], tail[i]);
            float y[W];
            dsp::storeLanes(step(v), y);
            for (int j = 0; k + j < job.count; ++j) out[k + j] = y[j];
        }
    }
}

// The filters of the N-times routine in a channel's state.
template <int N>
auto& upOf(OversamplingState& s) {
    if constexpr (N == 2)
        return s.up2x;
    else
        return s.up4x;
}
template <int N>
auto& downOf(OversamplingState& s) {
    if constexpr (N == 2)
        return s.down2x;
    else
        return s.down4x;
}

// One value as dsp::allUsable judges it.
template <class S>
bool usableValue(S v) {
    return (v < static_cast<S>(dsp::USABLE_LIMIT)) & (v > -static_cast<S>(dsp::USABLE_LIMIT));
}

// The module's oversampled routine on `job.lanes` channels side by side:
// each lane carries one channel's filters and previous driven value.
template <int N, class S>
void oversampledInLanes(const LaneJob& job, const dsp::LowpassCoefs<S>& coefs) {
    using H = std::conditional_t<std::is_same_v<S, float>, L, D>;
    dsp::LowpassState<H> up{}, down{};
    L prev = 0.0f;
    // Each channel's state into its lane; lanes past the group repeat lane 0.
    for (int i = 0; i < W; ++i) {
        OversamplingState& s = *job.state[i < job.lanes ? i : 0];
        const auto& u = upOf<N>(s);
        const auto& d = downOf<N>(s);
        for (int j = 0; j < 7; ++j) {
            dsp::setLane(up.x[j], i, u.x[j]);
            dsp::setLane(up.y[j], i, u.y[j]);
            dsp::setLane(down.x[j], i, d.x[j]);
            dsp::setLane(down.y[j], i, d.y[j]);
        }
        dsp::setLane(prev, i, s.drivenPrev);
    }

    ChunkInputs in;
    L out[CHUNK];
    for (int32_t at = 0; at < job.count; at += CHUNK) {
        const int32_t n = job.count - at < CHUNK ? job.count - at : CHUNK;
        in.load(job, job.from + at, n);
        for (int32_t k = 0; k < n; ++k) {
            const L lv = in.pin[JOB_LEVEL][k];
            const L sf = in.pin[JOB_SOFT][k];
            const L dist = in.pin[JOB_DISTORTION][k];
            const L x = in.pin[JOB_IN][k] * in.pin[JOB_BOOST_IN][k];
            const L z = dsp::oversample<N>(coefs, up, down, prev, x, [&](L v) {
                return shaper(job.expCurve, job.curve, v * lv, sf, dist);
            });
            out[k] = outputStage(z, in.pin[JOB_BOOST_OUT][k], in.pin[JOB_GAIN][k]);
        }
        dsp::fromLanes(out, job.lanes, job.from + at, n, job.out);
    }

    // As the module after each block: a channel whose filters hold a NaN, an
    // infinity or an absurd value starts the next block clean.
    for (int i = 0; i < job.lanes; ++i) {
        OversamplingState& s = *job.state[i];
        bool usable = usableValue(dsp::getLane(prev, i));
        for (int j = 0; j < 7; ++j)
            usable = usable & usableValue(dsp::getLane(up.x[j], i)) &
                     usableValue(dsp::getLane(up.y[j], i)) &
                     usableValue(dsp::getLane(down.x[j], i)) &
                     usableValue(dsp::getLane(down.y[j], i));
        if (!usable) {
            s = OversamplingState{};
            continue;
        }
        auto& u = upOf<N>(s);
        auto& d = downOf<N>(s);
        for (int j = 0; j < 7; ++j) {
            u.x[j] = dsp::getLane(up.x[j], i);
            u.y[j] = dsp::getLane(up.y[j], i);
            d.x[j] = dsp::getLane(down.x[j], i);
            d.y[j] = dsp::getLane(down.y[j], i);
        }
        s.drivenPrev = dsp::getLane(prev, i);
    }
}

}  // namespace

template <>
void LaneKernels<W>::none(const LaneJob& job) {
    samplesInLanes(job, [](const L* v) {
        return gainStage(v[JOB_IN], v[JOB_BOOST_IN], v[JOB_LEVEL], v[JOB_GAIN], v[JOB_BOOST_OUT]);
    });
}

template <>
void LaneKernels<W>::shaped(const LaneJob& job) {
    samplesInLanes(job, [&job](const L* v) {
        const L x = (v[JOB_IN] * v[JOB_BOOST_IN]) * v[JOB_LEVEL];
        const L y = shaper(job.expCurve, job.curve, x, v[JOB_SOFT], v[JOB_DISTORTION]);
        return outputStage(y, v[JOB_BOOST_OUT], v[JOB_GAIN]);
    });
}

template <>
void LaneKernels<W>::shapedX2(const LaneJob& job) {
    oversampledInLanes<2>(job, COEFS_2X);
}

template <>
void LaneKernels<W>::shapedX4(const LaneJob& job) {
    oversampledInLanes<4>(job, dsp::COEFS_4X);
}

}  // namespace zq::distortion
