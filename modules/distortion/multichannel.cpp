/*
 * Runs many distortion channels by packing those that share a routine into lane groups and handing
 * each group to one kernel as a LaneJob. runChannels drives existing Module instances, taking
 * routine, buffers and filter state from them, while Multichannel keeps its own tables, states,
 * lists and pins. Both turn "Shape" and "over" into an integer key per channel, group by it and
 * end in runKernel. Multichannel::open has to come before run, as it fills the tables and sizes
 * the per-channel vectors.
 */
#include "multichannel.h"

#include <cstddef>
#include <cstring>

namespace zq::distortion {

namespace {

// The kernels of one width, or null where that width is not compiled in.
struct KernelSet {
    void (*none)(const LaneJob&);
    void (*shaped)(const LaneJob&);
    void (*shapedX2)(const LaneJob&);
    void (*shapedX4)(const LaneJob&);
};

template <int W>
constexpr KernelSet kernelsOf() {
    return {&LaneKernels<W>::none, &LaneKernels<W>::shaped, &LaneKernels<W>::shapedX2,
            &LaneKernels<W>::shapedX4};
}

KernelSet kernelsFor(int width) {
#if ZQ_HAVE_LANES_8
    if (width == 8) return kernelsOf<8>();
#endif
    if (width == 4) return kernelsOf<4>();
    return kernelsOf<1>();
}

// The job pins in LaneJob order, by the module's pin index.
constexpr int32_t JOB_PINS[JOB_PIN_COUNT] = {PIN_IN,         PIN_BOOST_IN, PIN_LEVEL,    PIN_SOFT,
                                             PIN_DISTORTION, PIN_GAIN,     PIN_BOOST_OUT};

constexpr int32_t PIN_COUNT = PIN_OVER + 1;

// A routine's lane kernel, as the key of its channel group: "Shape" * 16 +
// "over", with "None" at 0 for every "over".
constexpr int32_t SCALAR = -1;

// Finds the key by comparing the installed routine with each entry of routineFor: Tanh at x2 gives
// 3 * 16 + 1 = 49. A routine outside that table gives SCALAR.
int32_t laneKeyOf(ProcessRoutine process) {
    if (process == nullptr) return SCALAR;
    for (int16_t shape = 0; shape < 4; ++shape)
        for (int16_t over = 0; over < 3; ++over)
            if (Module::routineFor(shape, over) == process)
                return shape == 0 ? 0 : shape * 16 + over;
    return SCALAR;
}

// Undoes the key: 49 / 16 = 3 and 49 % 16 = 1 select shapedX2. SCALAR must be filtered out first,
// because -1 / 16 truncates to 0 and would select the "None" kernel.
void runKernel(const KernelSet& kernels, int32_t key, const LaneJob& job) {
    const int32_t shape = key / 16, over = key % 16;
    if (shape == 0)
        kernels.none(job);
    else if (over == 0)
        kernels.shaped(job);
    else if (over == 1)
        kernels.shapedX2(job);
    else
        kernels.shapedX4(job);
}

// Samples start .. start + count - 1 of `b` hold the bits of `a`'s: the
// same buffer, or copies (a host writes each instance's controls into its
// own buffers).
bool sameSamples(const float* a, const float* b, int32_t start, int32_t count) {
    // Comparing bits rather than floats keeps 0.0 and -0.0 apart and lets identical NaNs match, as
    // bit-exact output needs.
    return a == b ||
           std::memcmp(a + start, b + start, sizeof(float) * static_cast<size_t>(count)) == 0;
}

}  // namespace

void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count, int width,
                 ChannelScratch& scratch) {
    scratch.keys.clear();
    // At width 1 every key is SCALAR, so each channel goes through its own process routine.
    for (int32_t c = 0; c < n; ++c)
        scratch.keys.push_back(width > 1 ? laneKeyOf(channels[c]->moduleRecord()->process)
                                         : SCALAR);
    dsp::groupChannels(scratch.keys, width, scratch.groups, scratch.placed);
    const KernelSet kernels = kernelsFor(width);
    for (const dsp::ChannelGroup& g : scratch.groups) {
        const int32_t key = scratch.keys[static_cast<size_t>(g.channel[0])];
        // A channel alone runs its own routine as fast.
        if (key == SCALAR || g.lanes == 1) {
            for (int i = 0; i < g.lanes; ++i) {
                ModuleRecord* record = channels[g.channel[i]]->moduleRecord();
                record->process(record->object, start, count);
            }
            continue;
        }
        // One channel's curves can serve the whole group: fillShapeTables depends on no rate or
        // setting, so every instance's tables hold the same values.
        const Module& first = *channels[g.channel[0]];
        LaneJob job{};
        job.lanes = g.lanes;
        for (int i = 0; i < g.lanes; ++i) {
            Module& m = *channels[g.channel[i]];
            // Taken at 0, not at start, because job.from already carries the offset and
            // sameSamples adds it too.
            const Block b = m.blockAt(0);
            const float* pins[JOB_PIN_COUNT] = {b.in,         b.boostIn, b.level,   b.soft,
                                                b.distortion, b.gain,    b.boostOut};
            for (int p = 0; p < JOB_PIN_COUNT; ++p) job.pins[p][i] = pins[p];
            job.state[i] = &m.oversampling;
            job.out[i] = b.out;
        }
        for (int p = 0; p < JOB_PIN_COUNT; ++p) {
            // A pin counts as shared only if every lane matches lane 0 over this block; after the
            // first mismatch the && skips the remaining comparisons.
            job.shared[p] = true;
            for (int i = 1; i < g.lanes; ++i)
                job.shared[p] =
                    job.shared[p] && sameSamples(job.pins[p][0], job.pins[p][i], start, count);
        }
        const float* curves[4] = {nullptr, first.tableSine, first.tableExpInv, first.tableTanh};
        job.expCurve = first.tableExp;
        job.curve = curves[key / 16];
        job.from = start;
        job.count = count;
        runKernel(kernels, key, job);
    }
}

Multichannel::Multichannel(int width) : width_(width) {}

void Multichannel::open(float, int32_t blockSize, int32_t channels) {
    blockSize_ = blockSize;
    // Reopening keeps the tables, which don't depend on the sample rate. The order exp, sine,
    // inverse exp, tanh must match the offsets used in run.
    if (!tables_) {
        tables_ = std::make_unique<float[]>(4 * static_cast<size_t>(TABLE_COUNT));
        float* t = tables_.get();
        fillShapeTables(t, t + TABLE_COUNT, t + 2 * TABLE_COUNT, t + 3 * TABLE_COUNT);
    }
    states_.assign(static_cast<size_t>(channels), OversamplingState{});
    shape_.assign(static_cast<size_t>(channels), 0);
    over_.assign(static_cast<size_t>(channels), 0);
    pins_.resize(PIN_COUNT, channels);
    regroup();
}

// Only the pointer is kept, so the buffer must stay valid for as long as run may use it.
void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

// A negative channel addresses all of them; an index past the end changes nothing. Regrouping
// afterwards is essential, since run applies the first channel's lists to its whole group.
void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    std::vector<int16_t>& list = pin == PIN_SHAPE ? shape_ : over_;
    for (int32_t c = 0; c < static_cast<int32_t>(list.size()); ++c) {
        if (channel >= 0 && c != channel) continue;
        list[static_cast<size_t>(c)] = value;
        if (startsClean(pin)) states_[static_cast<size_t>(c)] = OversamplingState{};
    }
    regroup();
}

void Multichannel::regroup() {
    std::vector<int32_t> keys;
    for (size_t c = 0; c < shape_.size(); ++c) keys.push_back(shape_[c] * 16 + over_[c]);
    groups_ = dsp::groupChannels(keys, width_);
}

// Clears filter histories only; lists, connections and groups stay as they are.
void Multichannel::reset() {
    for (OversamplingState& s : states_) s = OversamplingState{};
}

void Multichannel::run(int32_t count) {
    const KernelSet kernels = kernelsFor(width_);
    const float* t = tables_.get();
    const float* curves[4] = {nullptr, t + TABLE_COUNT, t + 2 * TABLE_COUNT, t + 3 * TABLE_COUNT};
    for (const dsp::ChannelGroup& g : groups_) {
        const int first = g.channel[0];
        const int16_t shape = shape_[static_cast<size_t>(first)];
        const int16_t over = over_[static_cast<size_t>(first)];
        // Outside the lists the module keeps the routine it has; a channel
        // here has had no routine, so it is left alone.
        if (shape < 0 || shape > 3 || over < 0 || over > 2) continue;
        LaneJob job{};
        job.lanes = g.lanes;
        for (int i = 0; i < g.lanes; ++i) {
            // The job points into states_, so histories carry over to the next run without copying
            // back.
            job.state[i] = &states_[static_cast<size_t>(g.channel[i])];
            job.out[i] = pins_.at(PIN_OUT, g.channel[i]);
            for (int p = 0; p < JOB_PIN_COUNT; ++p)
                job.pins[p][i] = pins_.at(JOB_PINS[p], g.channel[i]);
        }
        for (int p = 0; p < JOB_PIN_COUNT; ++p) job.shared[p] = pins_.sharedIn(JOB_PINS[p], g);
        job.expCurve = t;
        job.curve = curves[shape];
        job.from = 0;
        job.count = count;
        // "None" passes 0 whatever "over" holds; Sine at x4 passes 1 * 16 + 2 = 18.
        runKernel(kernels, shape == 0 ? 0 : shape * 16 + over, job);
    }
}

}  // namespace zq::distortion
