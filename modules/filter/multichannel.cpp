#include "multichannel.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ladder/lane_jobs.h"
#include "ladder2x/lane_jobs.h"
#include "lane_jobs.h"
#include "modes.h"
#include "one_pole/lane_jobs.h"
#include "pole/lane_state.h"
#include "res_ranges.h"
#include "single_stage/multichannel_lanes.h"
#include "stages.h"
#include "state_variable/multichannel_lanes.h"

namespace zq::filter {

namespace {

// A channel's Module without a host: it has no pins, so the processor sets
// its buffers and calls its installed routine itself.
std::unique_ptr<Module> newChannel(float sampleRate, int32_t blockSize) {
    auto m = std::make_unique<Module>(nullptr, nullptr);
    m->setSampleRate(sampleRate);
    m->setBlockSize(blockSize);
    return m;
}

// "Mode" as the module reads it before any choice: the list's default.
constexpr int16_t DEFAULT_MODE = 0;

// The routines that run in lanes, by the process routine a channel has
// installed (a "Mode" outside the list keeps the one before it).
enum LaneRoutine : int32_t {
    SCALAR = -1,
    LANE_HIGHPASS,
    LANE_LP18,
    LANE_LP12,
    LANE_LP6,
    LANE_BP18A,
    LANE_BP18B,
    LANE_BP12A,
    LANE_BP12B,
    LANE_BP6A,
    LANE_BP6B,
    LANE_THROUGH,
    LANE_NORES,
    LANE_LOM,
    LANE_HQ,
    LANE_HQM,
    LANE_MGL,
    LANE_SV_LP,
    LANE_SV_HP,
    LANE_SV_BP,
    LANE_SV_BR,
    LANE_RSV_LP,
    LANE_RSV_HP,
    LANE_RSV_BP,
    LANE_RSV_BR,
    LANE_LP_CS,
    LANE_HP_CS,
    LANE_BP_CS,
    LANE_MGD_OVER,
    LANE_MG_OVER,
};

LaneRoutine laneRoutineOf(Module& m) {
    const ProcessRoutine process = m.moduleRecord()->process;
    if (process == modeEntry(Mode::HP).routine) return LANE_HIGHPASS;
    if (process == modeEntry(Mode::LP18).routine) return LANE_LP18;
    if (process == modeEntry(Mode::LP12).routine) return LANE_LP12;
    if (process == modeEntry(Mode::LP6).routine) return LANE_LP6;
    if (process == modeEntry(Mode::BP18a).routine) return LANE_BP18A;
    if (process == modeEntry(Mode::BP18b).routine) return LANE_BP18B;
    if (process == modeEntry(Mode::BP12a).routine) return LANE_BP12A;
    if (process == modeEntry(Mode::BP12b).routine) return LANE_BP12B;
    if (process == modeEntry(Mode::BP6a).routine) return LANE_BP6A;
    if (process == modeEntry(Mode::BP6b).routine) return LANE_BP6B;
    if (process == modeEntry(Mode::Through).routine) return LANE_THROUGH;
    if (process == modeEntry(Mode::NoRes).routine) return LANE_NORES;
    if (process == modeEntry(Mode::LoM).routine) return LANE_LOM;
    if (process == modeEntry(Mode::Hq).routine) return LANE_HQ;
    if (process == modeEntry(Mode::HqM).routine) return LANE_HQM;
    if (process == modeEntry(Mode::MgL).routine) return LANE_MGL;
    if (process == modeEntry(Mode::SvLP).routine) return LANE_SV_LP;
    if (process == modeEntry(Mode::SvHP).routine) return LANE_SV_HP;
    if (process == modeEntry(Mode::SvBP).routine) return LANE_SV_BP;
    if (process == modeEntry(Mode::SvBR).routine) return LANE_SV_BR;
    if (process == modeEntry(Mode::RsvLp).routine) return LANE_RSV_LP;
    if (process == modeEntry(Mode::RsvHp).routine) return LANE_RSV_HP;
    if (process == modeEntry(Mode::RsvBp).routine) return LANE_RSV_BP;
    if (process == modeEntry(Mode::RsvBr).routine) return LANE_RSV_BR;
    if (process == modeEntry(Mode::LpCS).routine) return LANE_LP_CS;
    if (process == modeEntry(Mode::HpCS).routine) return LANE_HP_CS;
    if (process == modeEntry(Mode::BpCS).routine) return LANE_BP_CS;
    if (process == modeEntry(Mode::MgdOver).routine) return LANE_MGD_OVER;
    if (process == modeEntry(Mode::MgOver).routine) return LANE_MG_OVER;
    return SCALAR;
}

// Samples start .. start + count - 1 of `b` hold the bits of `a`'s: the
// same buffer, or copies (a host writes each instance's controls into its
// own buffers).
bool sameSamples(const float* a, const float* b, int32_t start, int32_t count) {
    return a == b ||
           std::memcmp(a + start, b + start, sizeof(float) * static_cast<size_t>(count)) == 0;
}

// Cutoff and Res hold the same samples in every channel of the group, and
// every watch is bit for bit the first one's (a channel restarted alone holds
// NaNs).
bool watchesShared(Module* const* group, int lanes, int32_t start, int32_t count) {
    const Module& first = *group[0];
    for (int i = 1; i < lanes; ++i) {
        const Module& m = *group[i];
        if (std::bit_cast<uint32_t>(m.watch.cutoffLast) !=
                std::bit_cast<uint32_t>(first.watch.cutoffLast) ||
            std::bit_cast<uint32_t>(m.watch.resLast) !=
                std::bit_cast<uint32_t>(first.watch.resLast) ||
            !sameSamples(first.cutoffBuf, m.cutoffBuf, start, count) ||
            !sameSamples(first.resBuf, m.resBuf, start, count))
            return false;
    }
    return true;
}

}  // namespace

void loadGroup(ChannelGroup& job, Module* const* group, int lanes, int32_t start, int32_t count) {
    job.lanes = lanes;
    job.count = count;
    job.sharedStep = watchesShared(group, lanes, start, count);
    for (int i = 0; i < lanes; ++i) {
        const Module& m = *group[i];
        job.in[i] = m.inBuf + start;
        job.cutoff[i] = m.cutoffBuf + start;
        job.res[i] = m.resBuf + start;
        job.out[i] = m.outBuf + start;
        job.cutoffLast[i] = m.watch.cutoffLast;
        job.resLast[i] = m.watch.resLast;
    }
}

void storeWatch(const ChannelGroup& job, int i, Module& m) {
    m.watch.cutoffLast = job.cutoffLast[i];
    m.watch.resLast = job.resLast[i];
}

namespace {

// "HP" on one group of channels, from their families and watches and back,
// with the mode's state check after the block (runMode).
void runHighpass(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    HighpassJob job{};
    loadGroup(job, group, lanes, start, count);
    const PoleFamily& first = group[0]->family<PoleFamily>();
    job.poles = first.hpPoles;
    job.bottom = first.limits.highpassBottom;
    job.top = first.limits.highpass;
    for (int i = 0; i < lanes; ++i) loadHighpass(group[i]->family<PoleFamily>(), job.hp, i);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::highpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storeHighpass(f, job.hp, i);
        restartUnlessUsable(m, f.hp.isUsable());
    }
}

// The pole core's part of a job for mode M, tapped at stage `tap`, Cutoff
// limited to 0 .. top.
template <Mode M>
void loadPoleCore(PoleLowpassJob& job, Module* const* group, int lanes, int32_t start,
                  int32_t count, int tap, float top) {
    constexpr ResRange range = resRangeOf(M);
    static_assert(range.limits(), "the kernel limits Res as the mode's routine does");
    loadGroup(job, group, lanes, start, count);
    job.tap = tap;
    job.resLow = range.low;
    job.resHigh = range.high;
    const PoleFamily& first = group[0]->family<PoleFamily>();
    job.poles = first.poles;
    job.scales = first.scales;
    job.top = top;
    for (int i = 0; i < lanes; ++i) loadPoleCore(group[i]->family<PoleFamily>(), job.core, i);
}

// "LP18", "LP12" or "LP6" (mode M, tapped at stage `tap`) on one group of
// channels, as runHighpass.
template <Mode M>
void runPoleLowpass(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    int tap) {
    PoleLowpassJob job{};
    loadPoleCore<M>(job, group, lanes, start, count, tap,
                    group[0]->family<PoleFamily>().limits.lowpass);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::poleLowpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storePoleCore(f, job.core, i);
        restartUnlessUsable(m, f.ladder.isUsable());
    }
}

// A band-pass (mode M: the core tapped at stage `tap`, then
// `highpassStages` high-pass stages) on one group of channels, as
// runHighpass.
template <Mode M>
void runPoleBandpass(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                     int tap, int highpassStages) {
    PoleBandpassJob job{};
    const PoleFamily& first = group[0]->family<PoleFamily>();
    loadPoleCore<M>(job, group, lanes, start, count, tap, first.limits.bandpass);
    job.highpassStages = highpassStages;
    job.hpPoles = first.hpPoles;
    job.bottom = first.limits.highpassBottom;
    for (int i = 0; i < lanes; ++i) loadHighpass(group[i]->family<PoleFamily>(), job.hp, i);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::poleBandpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storePoleCore(f, job.core, i);
        storeHighpass(f, job.hp, i);
        restartUnlessUsable(m, f.ladder.isUsable() && f.hp.isUsable());
    }
}

// "--" on one group of channels: it reads and writes no state.
void runThrough(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    ChannelGroup job{};
    loadGroup(job, group, lanes, start, count);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::through(job); });
}

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

Multichannel::~Multichannel() = default;

void Multichannel::open(float sampleRate, int32_t blockSize, int32_t channels) {
    tables_ = newChannel(sampleRate, blockSize);
    tables_->buildTables();
    channels_.clear();
    for (int32_t c = 0; c < channels; ++c) {
        channels_.push_back(newChannel(sampleRate, blockSize));
        Module& m = *channels_.back();
        m.openFamilies(tables_->tables(), sampleRate);
        m.voiceLast = 0.0f;
        m.mode = DEFAULT_MODE;
        m.resetFilter();
        m.installModeRoutine();
    }
    pins_.resize(PIN_COUNT, channels);
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    if (pin != PIN_MODE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        if (channel >= 0 && c != channel) continue;
        Module& m = *channels_[static_cast<size_t>(c)];
        m.mode = value;
        m.resetFilter();
        m.installModeRoutine();
    }
}

void Multichannel::stepInput(int32_t pin, int32_t channel, float value) {
    if (pin != PIN_VOICE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c)
        if (channel < 0 || c == channel) channels_[static_cast<size_t>(c)]->takeVoice(value);
}

void Multichannel::reset() {
    for (auto& m : channels_) {
        m->voiceLast = 0.0f;
        m->resetFilter();
    }
}

void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count, int width,
                 ChannelScratch& scratch) {
    scratch.keys.clear();
    for (int32_t c = 0; c < n; ++c)
        scratch.keys.push_back(width > 1 ? laneRoutineOf(*channels[c]) : SCALAR);
    dsp::groupChannels(scratch.keys, width, scratch.groups, scratch.placed);
    for (const dsp::ChannelGroup& g : scratch.groups) {
        Module* group[dsp::MAX_LANES];
        for (int i = 0; i < g.lanes; ++i) group[i] = channels[g.channel[i]];
        // A channel alone runs faster on the module's own routine.
        if (g.lanes > 1) {
            switch (scratch.keys[static_cast<size_t>(g.channel[0])]) {
            case LANE_HIGHPASS: runHighpass(width, group, g.lanes, start, count); continue;
            case LANE_LP18:
                runPoleLowpass<Mode::LP18>(width, group, g.lanes, start, count, 3);
                continue;
            case LANE_LP12:
                runPoleLowpass<Mode::LP12>(width, group, g.lanes, start, count, 2);
                continue;
            case LANE_LP6:
                runPoleLowpass<Mode::LP6>(width, group, g.lanes, start, count, 1);
                continue;
            case LANE_BP18A:
                runPoleBandpass<Mode::BP18a>(width, group, g.lanes, start, count, 3, 4);
                continue;
            case LANE_BP18B:
                runPoleBandpass<Mode::BP18b>(width, group, g.lanes, start, count, 3, 3);
                continue;
            case LANE_BP12A:
                runPoleBandpass<Mode::BP12a>(width, group, g.lanes, start, count, 2, 4);
                continue;
            case LANE_BP12B:
                runPoleBandpass<Mode::BP12b>(width, group, g.lanes, start, count, 2, 3);
                continue;
            case LANE_BP6A:
                runPoleBandpass<Mode::BP6a>(width, group, g.lanes, start, count, 1, 4);
                continue;
            case LANE_BP6B:
                runPoleBandpass<Mode::BP6b>(width, group, g.lanes, start, count, 1, 3);
                continue;
            case LANE_THROUGH: runThrough(width, group, g.lanes, start, count); continue;
            case LANE_NORES:
                runLadderLanes(width, group, g.lanes, start, count, LadderLaneMode::NoRes);
                continue;
            case LANE_LOM:
                runLadderLanes(width, group, g.lanes, start, count, LadderLaneMode::LoM);
                continue;
            case LANE_HQ:
                runLadderLanes(width, group, g.lanes, start, count, LadderLaneMode::Hq);
                continue;
            case LANE_HQM:
                runLadderLanes(width, group, g.lanes, start, count, LadderLaneMode::HqM);
                continue;
            case LANE_MGL: runOnePoleLanes(width, group, g.lanes, start, count); continue;
            case LANE_SV_LP:
                runStateVariable(Mode::SvLP, width, group, g.lanes, start, count);
                continue;
            case LANE_SV_HP:
                runStateVariable(Mode::SvHP, width, group, g.lanes, start, count);
                continue;
            case LANE_SV_BP:
                runStateVariable(Mode::SvBP, width, group, g.lanes, start, count);
                continue;
            case LANE_SV_BR:
                runStateVariable(Mode::SvBR, width, group, g.lanes, start, count);
                continue;
            case LANE_RSV_LP:
                runStateVariable(Mode::RsvLp, width, group, g.lanes, start, count);
                continue;
            case LANE_RSV_HP:
                runStateVariable(Mode::RsvHp, width, group, g.lanes, start, count);
                continue;
            case LANE_RSV_BP:
                runStateVariable(Mode::RsvBp, width, group, g.lanes, start, count);
                continue;
            case LANE_RSV_BR:
                runStateVariable(Mode::RsvBr, width, group, g.lanes, start, count);
                continue;
            case LANE_LP_CS:
                runSingleStage(Mode::LpCS, width, group, g.lanes, start, count);
                continue;
            case LANE_HP_CS:
                runSingleStage(Mode::HpCS, width, group, g.lanes, start, count);
                continue;
            case LANE_BP_CS:
                runSingleStage(Mode::BpCS, width, group, g.lanes, start, count);
                continue;
            case LANE_MGD_OVER:
                runLadder2xLanes(width, group, g.lanes, start, count, Ladder2xLaneMode::Mgd);
                continue;
            case LANE_MG_OVER:
                runLadder2xLanes(width, group, g.lanes, start, count, Ladder2xLaneMode::Mg);
                continue;
            default: break;
            }
        }
        for (int i = 0; i < g.lanes; ++i) {
            ModuleRecord* record = group[i]->moduleRecord();
            record->process(record->object, start, count);
        }
    }
}

void Multichannel::run(int32_t count) {
    running_.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        Module& m = *channels_[static_cast<size_t>(c)];
        m.inBuf = pins_.at(PIN_IN, c);
        m.cutoffBuf = pins_.at(PIN_CUTOFF, c);
        m.resBuf = pins_.at(PIN_RES, c);
        m.svfPolesBuf = pins_.at(PIN_SVF_POLES, c);
        m.outBuf = pins_.at(PIN_OUT, c);
        running_.push_back(&m);
    }
    runChannels(running_.data(), static_cast<int32_t>(running_.size()), 0, count, width_, scratch_);
}

}  // namespace zq::filter
