#include "multichannel.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "channel_groups.h"
#include "lane_jobs.h"
#include "modes.h"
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
};

LaneRoutine laneRoutineOf(Module& m) {
    const ProcessRoutine process = m.moduleRecord()->process;
    if (process == modeEntry(Mode::HP).routine) return LANE_HIGHPASS;
    if (process == modeEntry(Mode::LP18).routine) return LANE_LP18;
    if (process == modeEntry(Mode::LP12).routine) return LANE_LP12;
    if (process == modeEntry(Mode::LP6).routine) return LANE_LP6;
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
    return SCALAR;
}

template <int W>
void highpassIn(HighpassJob& job) {
    LaneKernels<W>::highpass(job);
}

void (*highpassKernel([[maybe_unused]] int width))(HighpassJob&) {
#if ZQ_HAVE_LANES_8
    if (width == 8) return &highpassIn<8>;
#endif
    return &highpassIn<4>;
}

template <int W>
void poleLowpassIn(PoleLowpassJob& job) {
    LaneKernels<W>::poleLowpass(job);
}

void (*poleLowpassKernel([[maybe_unused]] int width))(PoleLowpassJob&) {
#if ZQ_HAVE_LANES_8
    if (width == 8) return &poleLowpassIn<8>;
#endif
    return &poleLowpassIn<4>;
}

// Cutoff and Res from one buffer in every channel of the group, and every
// watch bit for bit the first one's (a channel restarted alone holds NaNs).
bool watchesShared(Module* const* group, int lanes) {
    const Module& first = *group[0];
    for (int i = 1; i < lanes; ++i) {
        const Module& m = *group[i];
        if (m.cutoffBuf != first.cutoffBuf || m.resBuf != first.resBuf ||
            std::bit_cast<uint32_t>(m.watch.cutoffLast) !=
                std::bit_cast<uint32_t>(first.watch.cutoffLast) ||
            std::bit_cast<uint32_t>(m.watch.resLast) !=
                std::bit_cast<uint32_t>(first.watch.resLast))
            return false;
    }
    return true;
}

}  // namespace

void loadGroup(ChannelGroup& job, Module* const* group, int lanes, int32_t count) {
    job.lanes = lanes;
    job.count = count;
    job.sharedStep = watchesShared(group, lanes);
    for (int i = 0; i < lanes; ++i) {
        const Module& m = *group[i];
        job.in[i] = m.inBuf;
        job.cutoff[i] = m.cutoffBuf;
        job.res[i] = m.resBuf;
        job.out[i] = m.outBuf;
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
void runHighpass(int width, Module* const* group, int lanes, int32_t count) {
    HighpassJob job{};
    loadGroup(job, group, lanes, count);
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        const PoleFamily& f = m.family<PoleFamily>();
        if (i == 0) {
            job.poles = f.hpPoles;
            job.bottom = f.limits.highpassBottom;
            job.top = f.limits.highpass;
        }
        job.k[i] = f.hpCoefs.k;
        job.p[i] = f.hpCoefs.p;
        job.stateIn[i] = f.hp.in;
        for (int j = 0; j < 4; ++j) {
            job.stageOut[j][i] = f.hp.out[j];
            job.stageInPrev[j][i] = f.hp.inPrev[j];
        }
    }
    highpassKernel(width)(job);
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        f.hpCoefs = {job.k[i], job.p[i]};
        f.hp.in = job.stateIn[i];
        for (int j = 0; j < 4; ++j) {
            f.hp.out[j] = job.stageOut[j][i];
            f.hp.inPrev[j] = job.stageInPrev[j][i];
        }
        restartUnlessUsable(m, f.hp.isUsable());
    }
}

// "LP18", "LP12" or "LP6" (mode M, tapped at stage `tap`) on one group of
// channels, as runHighpass.
template <Mode M>
void runPoleLowpass(int width, Module* const* group, int lanes, int32_t count, int tap) {
    constexpr ResRange range = resRangeOf(M);
    static_assert(range.limits(), "the kernel limits Res as the mode's routine does");
    PoleLowpassJob job{};
    loadGroup(job, group, lanes, count);
    job.tap = tap;
    job.resLow = range.low;
    job.resHigh = range.high;
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        const PoleFamily& f = m.family<PoleFamily>();
        if (i == 0) {
            job.poles = f.poles;
            job.scales = f.scales;
            job.top = f.limits.lowpass;
        }
        job.k[i] = f.coefs.k;
        job.p[i] = f.coefs.p;
        job.resScale[i] = f.coefs.resScale;
        job.feedback[i] = f.coefs.feedback;
        job.stateIn[i] = f.ladder.in;
        for (int j = 0; j < 3; ++j) {
            job.stageOut[j][i] = f.ladder.out[j];
            job.stageInPrev[j][i] = f.ladder.inPrev[j];
        }
    }
    poleLowpassKernel(width)(job);
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        f.coefs.k = job.k[i];
        f.coefs.p = job.p[i];
        f.coefs.resScale = job.resScale[i];
        f.coefs.feedback = job.feedback[i];
        f.ladder.in = job.stateIn[i];
        for (int j = 0; j < 3; ++j) {
            f.ladder.out[j] = job.stageOut[j][i];
            f.ladder.inPrev[j] = job.stageInPrev[j][i];
        }
        restartUnlessUsable(m, f.ladder.isUsable());
    }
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

void Multichannel::run(int32_t count) {
    std::vector<int32_t>& keys = keys_;
    keys.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        Module& m = *channels_[static_cast<size_t>(c)];
        m.inBuf = pins_.at(PIN_IN, c);
        m.cutoffBuf = pins_.at(PIN_CUTOFF, c);
        m.resBuf = pins_.at(PIN_RES, c);
        m.svfPolesBuf = pins_.at(PIN_SVF_POLES, c);
        m.outBuf = pins_.at(PIN_OUT, c);
        keys.push_back(width_ > 1 ? laneRoutineOf(m) : SCALAR);
    }
    for (const dsp::ChannelGroup& g : dsp::groupChannels(keys, width_)) {
        Module* group[dsp::MAX_LANES];
        for (int i = 0; i < g.lanes; ++i)
            group[i] = channels_[static_cast<size_t>(g.channel[i])].get();
        // A channel alone runs faster on the module's own routine.
        if (g.lanes > 1) {
            switch (keys[static_cast<size_t>(g.channel[0])]) {
            case LANE_HIGHPASS: runHighpass(width_, group, g.lanes, count); continue;
            case LANE_LP18: runPoleLowpass<Mode::LP18>(width_, group, g.lanes, count, 3); continue;
            case LANE_LP12: runPoleLowpass<Mode::LP12>(width_, group, g.lanes, count, 2); continue;
            case LANE_LP6: runPoleLowpass<Mode::LP6>(width_, group, g.lanes, count, 1); continue;
            case LANE_SV_LP: runStateVariable(Mode::SvLP, width_, group, g.lanes, count); continue;
            case LANE_SV_HP: runStateVariable(Mode::SvHP, width_, group, g.lanes, count); continue;
            case LANE_SV_BP: runStateVariable(Mode::SvBP, width_, group, g.lanes, count); continue;
            case LANE_SV_BR: runStateVariable(Mode::SvBR, width_, group, g.lanes, count); continue;
            case LANE_RSV_LP:
                runStateVariable(Mode::RsvLp, width_, group, g.lanes, count);
                continue;
            case LANE_RSV_HP:
                runStateVariable(Mode::RsvHp, width_, group, g.lanes, count);
                continue;
            case LANE_RSV_BP:
                runStateVariable(Mode::RsvBp, width_, group, g.lanes, count);
                continue;
            case LANE_RSV_BR:
                runStateVariable(Mode::RsvBr, width_, group, g.lanes, count);
                continue;
            case LANE_LP_CS: runSingleStage(Mode::LpCS, width_, group, g.lanes, count); continue;
            case LANE_HP_CS: runSingleStage(Mode::HpCS, width_, group, g.lanes, count); continue;
            case LANE_BP_CS: runSingleStage(Mode::BpCS, width_, group, g.lanes, count); continue;
            default: break;
            }
        }
        for (int i = 0; i < g.lanes; ++i) {
            ModuleRecord* record = group[i]->moduleRecord();
            record->process(record->object, 0, count);
        }
    }
}

}  // namespace zq::filter
