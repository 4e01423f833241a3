// One module (ZQ_FUZZ_MODULE) driven through the host library by a byte
// stream that picks each step: make an instance at some sample rate and block
// size with its list pins set, open it, fill input buffers with any floats,
// run blocks of any length with pin-status events at offsets inside them,
// send events between blocks, close it and make another. Two instances may
// live at once in one Host, so they share tables.
//
// The driver keeps every rule the host library sets (host.h): an instance
// is opened once before any event, blocks are 1 .. blockSize long, event
// offsets are in order inside the block, events go to input pins with a
// stream state the interface defines. A list pin holds one of its choices,
// now and then any 16-bit value: the host library's Graph writes what a
// signal on a list pin rounds to, listed or not. Inputs may hold any float.
// So a crash or a sanitizer report here is a fault of the module or the host
// library, never of the driver.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_values.h"
#include "host.h"

namespace {

using zq::host::Instance;
using zq::host::PinEvent;
using zq::host::PinInfo;

// Loaded once: the module's code stays mapped, so its coverage adds up.
const std::shared_ptr<zq::host::Library>& library() {
    static const auto loaded = zq::host::Library::load(zq::fuzz::moduleDir() / ZQ_FUZZ_MODULE);
    return loaded;
}

std::vector<int32_t> inputs(const std::vector<PinInfo>& pins) {
    std::vector<int32_t> list;
    for (const PinInfo& p : pins)
        if (p.isInput()) list.push_back(p.index);
    return list;
}

// A list value: mostly one of the pin's choices, sometimes any.
int16_t pickChoice(FuzzedDataProvider& in, const PinInfo& pin) {
    if (pin.choices.empty() || in.ConsumeIntegralInRange(0, 3) == 0)
        return in.ConsumeIntegral<int16_t>();
    return static_cast<int16_t>(
        pin.choices[in.ConsumeIntegralInRange<size_t>(0, pin.choices.size() - 1)].value);
}

// A pin-status event for an input: a state the interface defines and, for a
// list pin, sometimes a new value.
PinEvent pickEvent(FuzzedDataProvider& in, const Instance& inst, int32_t offset) {
    const auto list = inputs(inst.pins());
    PinEvent e;
    e.offset = offset;
    e.pin = list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
    e.state = in.ConsumeIntegralInRange<int32_t>(STATE_CONSTANT, STATE_STREAMING);
    const PinInfo& pin = inst.pins()[static_cast<size_t>(e.pin)];
    if (pin.isList() && in.ConsumeBool()) {
        e.setsList = true;
        e.listValue = pickChoice(in, pin);
    }
    return e;
}

// Writes one input's buffer: a constant, a ramp between two values, values
// alternating every n samples, or samples taken from the input one by one.
void fillInput(FuzzedDataProvider& in, Instance& inst) {
    std::vector<int32_t> audio;
    for (int32_t pin : inputs(inst.pins()))
        if (inst.pins()[static_cast<size_t>(pin)].isAudio()) audio.push_back(pin);
    if (audio.empty()) return;
    float* buffer = inst.buffer(audio[in.ConsumeIntegralInRange<size_t>(0, audio.size() - 1)]);
    const auto n = static_cast<size_t>(inst.blockSize());
    const float a = zq::fuzz::pickSample(in), b = zq::fuzz::pickSample(in);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: std::fill_n(buffer, n, a); break;
    case 1:
        for (size_t k = 0; k < n; ++k)
            buffer[k] = a + (b - a) * static_cast<float>(k) / static_cast<float>(n);
        break;
    case 2: {
        const size_t every = in.ConsumeIntegralInRange<size_t>(1, 64);
        for (size_t k = 0; k < n; ++k) buffer[k] = (k / every) % 2 == 0 ? a : b;
        break;
    }
    default:
        for (size_t k = 0; k < n && in.remaining_bytes() > 0; ++k)
            buffer[k] = zq::fuzz::pickSample(in);
    }
}

std::unique_ptr<Instance> makeInstance(FuzzedDataProvider& in, zq::host::Host& host) {
    const float rate = zq::fuzz::pickRate(in);
    const int32_t block = zq::fuzz::pickBlockSize(in);
    auto inst = std::make_unique<Instance>(host, library(), rate, block);
    for (const PinInfo& p : inst->pins())
        if (p.isInput() && p.isList()) inst->setListValue(p.index, pickChoice(in, p));
    const int fills = in.ConsumeIntegralInRange(0, 4);
    for (int f = 0; f < fills; ++f) fillInput(in, *inst);
    inst->open();
    // Most hosts tell every input its state right after open.
    if (in.ConsumeBool())
        for (int32_t pin : inputs(inst->pins()))
            inst->sendEvent(
                {0, pin, in.ConsumeIntegralInRange<int32_t>(STATE_STEP, STATE_STREAMING)});
    return inst;
}

// One block of 1 .. blockSize frames with up to eight events inside it.
// Returns its length.
int32_t runBlock(FuzzedDataProvider& in, Instance& inst) {
    const int32_t frames = in.ConsumeIntegralInRange<int32_t>(1, inst.blockSize());
    std::vector<int32_t> offsets(in.ConsumeIntegralInRange<size_t>(0, 8));
    for (int32_t& o : offsets) o = in.ConsumeIntegralInRange<int32_t>(0, frames - 1);
    std::sort(offsets.begin(), offsets.end());
    std::vector<PinEvent> events;
    for (int32_t o : offsets) events.push_back(pickEvent(in, inst, o));
    inst.run(frames, events);
    inst.clearAnnouncements();
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    zq::host::Host host;
    host.setFlushDenormals(in.ConsumeBool());
    std::array<std::unique_ptr<Instance>, 2> slots;
    // Frames run so far: an input stops after maxFrames, so that each stays
    // quick to run.
    constexpr int64_t maxFrames = 1 << 16;
    int64_t frames = 0;
    for (int step = 0; step < 256 && frames < maxFrames && in.remaining_bytes() > 0; ++step) {
        auto& inst = slots[in.ConsumeIntegralInRange<size_t>(0, slots.size() - 1)];
        const int op = in.ConsumeIntegralInRange(0, 6);
        if (!inst) {
            inst = makeInstance(in, host);
            continue;
        }
        switch (op) {
        case 0: inst.reset(); break;  // MOD_CLOSE
        case 1: fillInput(in, *inst); break;
        case 2: inst->sendEvent(pickEvent(in, *inst, 0)); break;
        case 3: {
            // Whole blocks in a row: long enough for a module to count down
            // to its sleep.
            const int blocks = in.ConsumeIntegralInRange(1, 8);
            for (int b = 0; b < blocks; ++b) inst->run(inst->blockSize());
            inst->clearAnnouncements();
            frames += int64_t{blocks} * inst->blockSize();
            break;
        }
        default: frames += runBlock(in, *inst);
        }
    }
    return 0;
}
