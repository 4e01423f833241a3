// Checks of the stream-state protocol and of real-time behaviour: honest
// static announcements and sleep, random event sequences, no allocation or
// blocking in process and event calls, and the timing budget.
#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "validate_checks.h"
#include "validate_intercept.h"

namespace zq::validate {
namespace {

// A state counts as static when it is constant or step. Anything else, including the -1 that
// stateName prints as "nothing", counts as not static, so one output that has announced nothing is
// enough to make followProtocol expect no sleep.
bool isStatic(int32_t state) { return state == STATE_CONSTANT || state == STATE_STEP; }

// Values without a name are printed as numbers, so a failure message still shows exactly what the
// module announced, for example "7".
std::string stateName(int32_t state) {
    switch (state) {
    case STATE_CONSTANT: return "constant";
    case STATE_STEP: return "step";
    case STATE_STREAMING: return "streaming";
    case -1: return "nothing";
    default: return std::to_string(state);
    }
}

// Holds every input at a constant: an ordinary value, not the default (a
// default of 0 on "In" would make many outputs 0 whatever they do).
void fillConstant(Probe& p, int32_t count, uint64_t seed) {
    // The seed and the position 4321 do not vary with the block, so refilling with the same seed
    // asks for the same value per pin. followProtocol relies on this: its constant has to carry on
    // unchanged from one block to the next.
    for (int32_t pin : p.file().inputs())
        std::fill_n(p.buffer(pin), count, ordinarySample(p.file().pins[pin], seed, 4321));
}

// After the module announced its outputs, runs calls of `call` samples:
// with every output static it must ask to sleep within one block size of
// samples, and while every input is constant, the outputs it would go on
// writing must equal those it wrote last (what the host holds). With an
// output streaming it must never ask to sleep.
void followProtocol(Probe& p, const std::string& what, bool inputsConstant, uint64_t seed) {
    // A block of 256 is run as four calls of 64. The block size has to be a multiple of 4, or the
    // loop below would process past the end of the block.
    const int32_t n = p.blockSize();
    const int32_t call = n / 4;
    const auto outputs = p.file().outputs();
    // The states as announced so far (by the events or by a process call);
    // an output that announced nothing streams, as hosts take it.
    auto everyOutputStatic = [&] {
        // With no outputs the loop does not run and the answer is true, so a module without
        // outputs is also expected to ask for sleep.
        bool all = true;
        for (int32_t pin : outputs) all = all && isStatic(p.outputState[pin]);
        return all;
    };
    bool allStatic = true;
    // The probe's count runs on over its whole life and checkStreamStates uses one probe for many
    // phases, so what matters is growth past this value. Requests counted before this point do not
    // satisfy the current phase.
    const int64_t sleepsBefore = p.sleepRequests;
    int32_t processed = 0;
    std::vector<float> held(outputs.size());
    bool slept = false;
    // Two blocks are tried although one is the limit, so that a late request can be told apart
    // from none. With a block of 256, a request in the fourth call (256 samples) passes, one in
    // the fifth (320) is reported as late, and silence through 512 is reported as no request.
    for (int32_t b = 0; b < 2 && !slept; ++b) {
        if (inputsConstant)
            fillConstant(p, n, seed);
        else
            p.fillOrdinary(seed, 0, n);
        for (int32_t start = 0; start < n; start += call) {
            p.process(start, call);
            processed += call;
            // Read again after each call, because a process call may itself announce new output
            // states. The value left by the last call decides the two tests after the loop.
            allStatic = everyOutputStatic();
            if (p.sleepRequests > sleepsBefore) {
                if (!allStatic)
                    throw CheckFailure(
                        "asked to sleep while an output is announced streaming, after " + what);
                // The host would hold the last sample of the call that asked for sleep. For a call
                // of 64 starting at 64 that is index 127; samples after it have not been processed
                // in this block.
                for (size_t o = 0; o < outputs.size(); ++o)
                    held[o] = p.buffer(outputs[o])[start + call - 1];
                slept = true;
                // The block ends early here, so the probe advances by the samples really
                // processed, for example 128 of 256. The full advance after the inner loop is
                // skipped through `slept`.
                p.nextBlock(start + call);
                break;
            }
        }
        if (!slept) p.nextBlock(n);
    }
    // If an output is still streaming, the absence of a request is correct and neither of these
    // two tests applies.
    if (allStatic && !slept)
        throw CheckFailure("every output announced static after " + what +
                           ", but no sleep request within " + std::to_string(processed) +
                           " samples (block size " + std::to_string(n) + ")");
    if (allStatic && processed > n)
        throw CheckFailure("asked to sleep only after " + std::to_string(processed) +
                           " samples, more than the block size " + std::to_string(n) + ", after " +
                           what);
    // With a streaming input the outputs may rightly change again, and without a request there are
    // no held values, so the comparison below would mean nothing.
    if (!slept || !inputsConstant) return;
    // A host would hold the outputs now; the module, called on, must agree.
    for (int32_t b = 0; b < 2; ++b) {
        fillConstant(p, n, seed);
        p.process(0, n);
        // The comparison is on bits, not on values: a module that held 0.0 and now writes -0.0
        // fails, while a NaN with the same bits counts as equal. One difference in either block is
        // enough.
        for (size_t o = 0; o < outputs.size(); ++o)
            for (int32_t k = 0; k < n; ++k)
                if (std::bit_cast<uint32_t>(p.buffer(outputs[o])[k]) !=
                    std::bit_cast<uint32_t>(held[o]))
                    throw CheckFailure("\"" + p.file().pins[outputs[o]].name + "\" announced " +
                                       stateName(p.outputState[outputs[o]]) + " and asleep after " +
                                       what + ", but called on it writes " +
                                       show(p.buffer(outputs[o])[k]) + " at sample " +
                                       std::to_string(b * n + k) + " where the host holds " +
                                       show(held[o]));
        p.nextBlock(n);
    }
}

// Counts made by one call into the module.
struct CallCost {
    // The counters are read when the object is constructed, so it has to be created directly
    // before the call it measures. Work done between construction and check() is charged to the
    // module.
    CallCounters before = threadCounters();
    std::string check(const char* call) const {
        // Read first, before any string is built here, so that the checker's own allocations do
        // not enter the difference.
        const CallCounters after = threadCounters();
        const uint64_t a = after.allocations - before.allocations, f = after.frees - before.frees,
                       l = after.locks - before.locks, s = after.blocking - before.blocking;
        // An empty string means that nothing was counted; callers test for that and throw
        // otherwise.
        if (a + f + l + s == 0) return "";
        return std::string(call) + " made " + std::to_string(a) + " allocations, " +
               std::to_string(f) + " frees, " + std::to_string(l) + " lock waits and " +
               std::to_string(s) + " blocking calls";
    }
};

// This is the CPU time of the calling thread, not elapsed time, so periods in which the system
// runs something else on the core are not charged to the module.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::string checkStreamStates(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 256;
    const auto combos = coveredChoices(file, context, 6);
    TableStore tables;
    const auto inputs = file.inputs();
    for (const auto& choices : combos) {
        const std::string where = " (" + file.describeChoices(choices) + ")";
        noteStep("every input constant" + where);
        Probe p(file, tables, 48000.0f, block);
        // The probe is set up by hand rather than through startedProbe, which would announce the
        // inputs as streaming before the first constant phase.
        p.setChoices(choices);
        // The constant is in the buffers before the step events are sent, so an input announced as
        // stepped already holds its new value.
        fillConstant(p, block, context.seed);
        p.open();
        for (const auto& pin : file.pins)
            if (pin.isInput()) p.event(pin.index, STATE_STEP);
        followProtocol(p, "every input stepped to a constant" + where, true, context.seed);

        // The same probe goes through all inputs, one at a time. Each is put back to a constant
        // before the next starts streaming, so just one input is announced streaming in each
        // phase.
        for (int32_t pin : inputs) {
            const std::string name = "\"" + file.pins[pin].name + "\"";
            noteStep(name + " streaming" + where);
            p.event(pin, STATE_STREAMING);
            followProtocol(p, name + " streaming" + where, false, context.seed);
            noteStep(name + " back to a constant" + where);
            // The streaming phase filled the buffers with ordinary signal, so the constant has to
            // be restored before the step is announced.
            fillConstant(p, block, context.seed);
            p.event(pin, STATE_STEP);
            followProtocol(p, name + " stepped back to a constant" + where, true, context.seed);
        }
    }
    return std::to_string(combos.size()) +
           " choice combinations: sleeps within a block when static, "
           "never while streaming, holds what it wrote";
}

std::string checkRandomEvents(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 256;
    const int events = context.strict ? 40000 : 4000;
    std::mt19937_64 random(context.seed);
    TableStore tables;
    // One instance takes the whole sequence, so the effects of odd events add up instead of being
    // cleared by a restart.
    auto p = startedProbe(file, tables, 48000.0f, block, file.defaultChoices());
    const auto pins = static_cast<int32_t>(file.pins.size());
    int sent = 0;
    // The limit is tested between blocks, and a block sends up to 8 events, so the total can pass
    // the limit by at most 7.
    for (int64_t b = 0; sent < events; ++b) {
        p->fillOrdinary(context.seed, 0, block);
        // From 0 to 8 events fall in a block; with 0 the block is processed in a single call.
        std::vector<int32_t> offsets(random() % 9);
        for (auto& o : offsets) o = static_cast<int32_t>(random() % block);
        // Sorting lets the cursor move forward only. Offsets 40, 40, 200 give process(0, 40), two
        // events in a row, process(40, 160), one event, and process(200, 56) after the loop.
        std::sort(offsets.begin(), offsets.end());
        int32_t cursor = 0;
        for (const int32_t offset : offsets) {
            if (offset > cursor) p->process(cursor, offset - cursor);
            cursor = offset;
            // The range reaches two indices past either end: with 5 pins it is -2 to 6, of which 0
            // to 4 exist. Events for pins that do not exist are part of the test.
            const int32_t pin =
                static_cast<int32_t>(random() % static_cast<uint64_t>(pins + 4)) - 2;
            int32_t state = static_cast<int32_t>(random() % 3);
            // About one event in 50 takes its state from -100 to 99 instead of 0 to 2, so values
            // that are no known state are sent too.
            if (random() % 50 == 0) state = static_cast<int32_t>(random() % 200) - 100;
            int32_t list = -1;
            // The bounds are tested first because `pin` may be out of range and indexes file.pins.
            // List values come from the pin's own choices, so unlike pins and states they are
            // never made up; other events carry -1.
            if (pin >= 0 && pin < pins && file.pins[pin].isList() &&
                !file.pins[pin].choices.empty()) {
                const auto& choices = file.pins[pin].choices;
                list = choices[random() % choices.size()].value;
            }
            noteStep("event " + std::to_string(sent + 1) + ": pin " + std::to_string(pin) +
                     " state " + std::to_string(state) +
                     (list >= 0 ? " list " + std::to_string(list) : ""));
            p->event(pin, state, list);
            ++sent;
        }
        // Offsets are at most 255, so at least one sample is left and each block is processed to
        // its end.
        if (cursor < block) p->process(cursor, block - cursor);
        if (auto bad = firstNonFinite(*p, 0, block); !bad.empty())
            throw CheckFailure(bad + " after " + std::to_string(sent) + " random events");
        if (auto damage = p->guardDamage(); !damage.empty()) throw CheckFailure(damage);
        p->nextBlock(block);
    }
    return std::to_string(sent) + " random events, finite output";
}

std::string checkRealtime(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 256;
    const auto combos = coveredChoices(file, context, 12);
    std::mt19937_64 random(context.seed);
    TableStore tables;
    // One instance runs through all the combinations, so changing a choice while the module runs
    // is measured as well. Opening it lies outside any CallCost and may allocate.
    Probe p(file, tables, 48000.0f, block);
    p.open();
    int64_t calls = 0;
    auto event = [&](int32_t pin, int32_t state, int32_t list, const std::string& what) {
        // Just the call itself may stand between this line and the check. That is why the
        // description arrives as a finished string and is joined to the message only after a
        // failure.
        const CallCost cost;
        p.event(pin, state, list);
        ++calls;
        if (auto bad = cost.check("an event"); !bad.empty())
            throw CheckFailure(bad + " (" + what + ")");
    };
    auto process = [&](int32_t start, int32_t count, const std::string& what) {
        const CallCost cost;
        p.process(start, count);
        ++calls;
        if (auto bad = cost.check("a process call"); !bad.empty())
            throw CheckFailure(bad + " (" + what + ")");
    };
    const auto lists = file.lists();
    for (const auto& choices : combos) {
        const std::string what = file.describeChoices(choices);
        noteStep(what);
        // choices[l] belongs to lists[l], so the combinations have to be in the order of
        // file.lists().
        for (size_t l = 0; l < lists.size(); ++l) event(lists[l], STATE_STEP, choices[l], what);
        for (int32_t pin : file.inputs()) event(pin, STATE_STREAMING, -1, what);
        for (int b = 0; b < 4; ++b) {
            p.fillOrdinary(context.seed, 0, block);
            // The split lies between 1 and 255, so neither of the two calls is empty.
            const auto split = static_cast<int32_t>(1 + random() % (block - 1));
            process(0, split, what);
            process(split, block - split, what);
            p.nextBlock(block);
        }
        // The inputs then turn static for three blocks, so the module's way into its idle state is
        // held to the same rule as its streaming work.
        for (int32_t pin : file.inputs()) event(pin, STATE_STEP, -1, what);
        for (int b = 0; b < 3; ++b) {
            fillConstant(p, block, context.seed);
            process(0, block, what);
            p.nextBlock(block);
        }
    }
    return std::to_string(calls) +
           " process and event calls without allocation, lock or blocking call";
}

std::string checkTiming(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 64;
    const float rate = 48000.0f;
    // 64 samples at 48 kHz last about 1.33 ms, so the budget at the end is about 0.13 ms for the
    // mean and 0.67 ms for the tail.
    const double period = block / static_cast<double>(rate);
    const int measured = 3000;
    TableStore tables;
    double worstMean = 0.0, worstTail = 0.0, worstDenormal = 0.0;
    std::string worstMeanAt, worstTailAt, worstDenormalAt;
    // All combinations are timed, even in a quick run, since the slowest one decides the result.
    for (const auto& choices : file.choiceCombinations()) {
        const std::string what = file.describeChoices(choices);
        noteStep(what);
        auto p = startedProbe(file, tables, rate, block, choices);
        std::vector<double> times;
        for (int b = 0; b < measured + 200; ++b) {
            p->fillOrdinary(context.seed, 0, block);
            const double t0 = threadSeconds();
            p->process(0, block);
            const double t1 = threadSeconds();
            // The first 200 blocks are a warm-up and are left out, which leaves 3000 times.
            // Filling the inputs happens before the first clock reading and is not timed.
            if (b >= 200) times.push_back(t1 - t0);
            p->nextBlock(block);
        }
        std::sort(times.begin(), times.end());
        double mean = 0.0;
        for (double t : times) mean += t;
        mean /= static_cast<double>(times.size());
        // With 3000 sorted times this is index 2997, so the two slowest blocks do not count and a
        // rare disturbance does not fail the check.
        const double tail = times[static_cast<size_t>(static_cast<double>(times.size()) * 0.999)];
        // The worst mean and the worst tail are tracked apart, each with its own description, and
        // may come from different combinations.
        if (mean > worstMean) worstMean = mean, worstMeanAt = what;
        if (tail > worstTail) worstTail = tail, worstTailAt = what;

        // The cost of subnormal arithmetic: a loud burst, then silence, with
        // the host's flush-to-zero off against on.
        double silent[2] = {0.0, 0.0};
        // Index 0 receives the time with flushing on and index 1 the time with it off. The mode is
        // set before the probe is made, so the start and the burst run under it too.
        for (const bool flush : {true, false}) {
            setFlushDenormals(flush);
            auto q = startedProbe(file, tables, rate, block, choices);
            for (int b = 0; b < 50; ++b) {
                q->fillOrdinary(context.seed, 0, block);
                q->process(0, block);
                q->nextBlock(block);
            }
            double sum = 0.0;
            for (int b = 0; b < 1500; ++b) {
                // Inputs with a default other than 0 are left alone, so a control is not forced to
                // 0 for the sake of silence.
                for (int32_t pin : file.inputs())
                    if (file.pins[pin].defaultValue() == 0.0f)
                        std::fill_n(q->buffer(pin), block, 0.0f);
                const double t0 = threadSeconds();
                q->process(0, block);
                // The first 500 silent blocks, about 0.67 s, give the module's state time to
                // decay; the following 1000 are summed.
                if (b >= 500) sum += threadSeconds() - t0;
                q->nextBlock(block);
            }
            silent[flush ? 0 : 1] = sum;
        }
        // The loop leaves flushing off. Without this line the budget timing of the next
        // combination would run in the wrong mode.
        setFlushDenormals(context.flushDenormals);
        // Sums of 2 ms with flushing and 10 ms without give 5.0. A sum of zero gives 1.0 instead
        // of a division by zero. The ratio is reported but does not fail the check.
        const double ratio = silent[0] > 0.0 ? silent[1] / silent[0] : 1.0;
        if (ratio > worstDenormal) worstDenormal = ratio, worstDenormalAt = what;
    }
    char detail[400];
    std::snprintf(detail, sizeof detail,
                  "mean %.2f %% of the block period (%s), 99.9th percentile %.2f %% (%s); silent "
                  "tail without "
                  "flush-to-zero up to %.1fx (%s)",
                  100.0 * worstMean / period, worstMeanAt.c_str(), 100.0 * worstTail / period,
                  worstTailAt.c_str(), worstDenormal, worstDenormalAt.c_str());
    // The text is formatted before this test, so the measured figures appear in the failure as
    // well as in the normal result.
    if (worstMean > 0.10 * period || worstTail > 0.50 * period)
        throw CheckFailure(std::string("over budget (10 % mean, 50 % 99.9th percentile): ") +
                           detail);
    return detail;
}

}  // namespace zq::validate
