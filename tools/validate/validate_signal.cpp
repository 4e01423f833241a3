// Checks of what the outputs hold: block splitting, written ranges, sample
// rates, hostile inputs and controls, determinism and parallel instances.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "validate_checks.h"

namespace zq::validate {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

std::unique_ptr<Probe> startedProbe(const ModuleFile& file, TableStore& tables, float rate,
                                    int32_t block, const std::vector<int16_t>& choices,
                                    int32_t capacity) {
    // The choices are set before open() and the inputs announced as streaming after it, so the
    // module opens with its final choices. The caller owns the probe, and callers declare the
    // table store first so that it outlives the probe.
    auto probe = std::make_unique<Probe>(file, tables, rate, block, capacity);
    probe->setChoices(choices);
    probe->open();
    probe->startStreaming();
    return probe;
}

// Samples are laid out block by block and, within a block, output after output. With two outputs
// and blocks of 256, index 700 is sample 188 of the first output in the second block. Code that
// compares against this result has to append in the same order.
std::vector<float> renderOrdinary(Probe& probe, uint64_t seed, int32_t blocks) {
    std::vector<float> out;
    const int32_t n = probe.blockSize();
    for (int32_t b = 0; b < blocks; ++b) {
        probe.fillOrdinary(seed, 0, n);
        probe.process(0, n);
        for (int32_t pin : probe.file().outputs())
            out.insert(out.end(), probe.buffer(pin), probe.buffer(pin) + n);
        probe.nextBlock(n);
    }
    return out;
}

// Outside strict mode a long list is cut to `quick` entries: with 40 combinations and a quick of
// 6, the defaults come first, followed by 5 drawn by a shuffle that depends on the seed. The
// defaults may be among those 5 too and then run twice. `quick` has to be at least 1, because
// quick - 1 is unsigned.
std::vector<std::vector<int16_t>> coveredChoices(const ModuleFile& file,
                                                 const CheckContext& context, size_t quick) {
    auto all = file.choiceCombinations();
    if (context.strict || all.size() <= quick) return all;
    std::mt19937_64 random(context.seed);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(quick - 1);
    all.insert(all.begin(), file.defaultChoices());
    return all;
}

// An empty string means equal. Bits are compared, so 0.0 and -0.0 differ while NaNs with the same
// bits agree. The index in the message counts through the layout of renderOrdinary, not through a
// single output.
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return "lengths differ";
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]))
            return "sample " + std::to_string(i) + ": " + show(a[i]) + " vs " + show(b[i]);
    return "";
}

namespace {

// Whether two fresh instances render the same bits; checks that compare
// instances skip when they do not (the determinism check fails then).
void requireReproducible(const ModuleFile& file, const std::vector<int16_t>& choices,
                         uint64_t seed) {
    TableStore tables;
    // Both instances are alive before either renders and share one table store, the same
    // arrangement the comparing checks use.
    auto a = startedProbe(file, tables, 48000.0f, 256, choices);
    auto b = startedProbe(file, tables, 48000.0f, 256, choices);
    if (!firstDifference(renderOrdinary(*a, seed, 4), renderOrdinary(*b, seed, 4)).empty())
        throw CheckSkipped("two fresh instances render different bits (see determinism)");
}

// Counts a block is split into: the listed special counts and random ones.
std::vector<int32_t> randomSplit(std::mt19937_64& random, int32_t block, bool withZero) {
    // The 7 entries match the `% 7` in the draw below. The entry `block` asks for the whole rest,
    // since the count is later cut to what is left.
    const int32_t special[] = {0, 1, 2, 3, 17, 2027, block};
    std::vector<int32_t> counts;
    int32_t left = block;
    while (left > 0) {
        // Half of the draws come from the list and half lie between 1 and 300. For a block of
        // 4096, draws of 2027, 2027 and 300 give 2027, 2027 and 42, so the counts add up to the
        // block exactly.
        int32_t c =
            random() % 2 == 0 ? special[random() % 7] : static_cast<int32_t>(1 + random() % 300);
        // A zero leaves `left` as it was and merely adds an empty call; callers that cannot use
        // empty calls get 1 instead.
        if (c == 0 && !withZero) c = 1;
        c = std::min(c, left);
        counts.push_back(c);
        left -= c;
    }
    return counts;
}

struct Snapshot {
    std::vector<std::vector<float>> buffers;
};

Snapshot snapshot(Probe& p) {
    Snapshot s;
    // Pins without audio get an empty vector as a placeholder, so that a pin's index also finds
    // its copy. The copy covers the full capacity rather than the block, so writes behind the
    // block show up as well.
    for (const auto& pin : p.file().pins)
        s.buffers.emplace_back(
            pin.isAudio()
                ? std::vector<float>(p.buffer(pin.index), p.buffer(pin.index) + p.capacity())
                : std::vector<float>());
    return s;
}

// The first sample outside [start, start+count) that a call changed.
std::string writtenOutside(Probe& p, const Snapshot& before, int32_t start, int32_t count) {
    // The snapshot has to be taken directly before the process call, because any other change to
    // the buffers in between would be blamed on the module.
    for (const auto& pin : p.file().pins) {
        if (!pin.isAudio()) continue;
        const float* now = p.buffer(pin.index);
        const auto& was = before.buffers[pin.index];
        for (int32_t k = 0; k < p.capacity(); ++k) {
            // Samples inside the range are exempt for outputs alone; an input may not be changed
            // anywhere. With a count of 0 nothing is exempt, so an empty call must leave all audio
            // buffers as they were.
            if (k >= start && k < start + count && !pin.isInput()) continue;
            // A sample overwritten with the bits it already had cannot be noticed here.
            if (std::bit_cast<uint32_t>(now[k]) != std::bit_cast<uint32_t>(was[k]))
                return "\"" + pin.name + "\" sample " + std::to_string(k) +
                       " written by a call of " + std::to_string(count) + " at " +
                       std::to_string(start);
        }
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

std::string checkBlockSweep(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 4096;
    const int32_t blocks = 3;
    const auto combos = coveredChoices(file, context, 4);
    // The comparison below sets one instance against another, which says nothing about splitting
    // if two equal runs already differ. Only the first combination is tried.
    requireReproducible(file, combos.front(), context.seed);
    // The generator runs on across the combinations, so each gets other splits while the whole
    // sequence still follows from the seed.
    std::mt19937_64 random(context.seed);
    size_t calls = 0;
    for (const auto& choices : combos) {
        const std::string what = file.describeChoices(choices);
        noteStep("whole blocks, " + what);
        TableStore tables;
        auto whole = startedProbe(file, tables, 48000.0f, block, choices);
        // The reference is three calls of 4096 samples, with the same seed that the split run uses
        // for its inputs.
        const auto reference = renderOrdinary(*whole, context.seed, blocks);

        noteStep("split blocks, " + what);
        auto split = startedProbe(file, tables, 48000.0f, block, choices);
        std::vector<float> rendered;
        for (int32_t b = 0; b < blocks; ++b) {
            split->fillOrdinary(context.seed, 0, block);
            int32_t start = 0;
            // Empty calls are allowed here, so the sweep also shows that a call of 0 samples
            // neither writes nor disturbs the output that follows.
            for (const int32_t count : randomSplit(random, block, true)) {
                noteStep("call of " + std::to_string(count) + " at " + std::to_string(start) +
                         ", " + what);
                // Taken after the inputs are filled and again for each call, so that a stray write
                // is pinned to the call that made it.
                const Snapshot before = snapshot(*split);
                split->process(start, count);
                ++calls;
                if (auto bad = writtenOutside(*split, before, start, count); !bad.empty())
                    throw CheckFailure(bad + " (" + what + ")");
                start += count;
            }
            // Appended in the layout of renderOrdinary, block by block and output after output;
            // otherwise the comparison with the reference would fail for a correct module.
            for (int32_t pin : file.outputs())
                rendered.insert(rendered.end(), split->buffer(pin), split->buffer(pin) + block);
            split->nextBlock(block);
        }
        if (auto damage = split->guardDamage(); !damage.empty())
            throw CheckFailure(damage + " (" + what + ")");
        // This test is strict to the last bit: a module whose rounding or control updates depend
        // on the size of the calls fails, even if the difference is inaudible.
        if (auto diff = firstDifference(reference, rendered); !diff.empty())
            throw CheckFailure("split calls differ from whole blocks at " + diff + " (" + what +
                               ")");
    }
    return std::to_string(calls) + " calls over " + std::to_string(combos.size()) +
           " choice combinations, bit-identical to whole blocks";
}

std::string checkOutputIntegrity(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 1024;
    const auto combos = coveredChoices(file, context, 6);
    std::mt19937_64 random(context.seed);
    TableStore tables;
    for (const auto& choices : combos) {
        const std::string what = file.describeChoices(choices);
        noteStep(what);
        auto probe = startedProbe(file, tables, 48000.0f, block, choices);
        for (int b = 0; b < 6; ++b) {
            probe->fillOrdinary(context.seed, 0, block);
            // The outputs are marked before the block is processed. The check below looks for
            // non-finite samples alone, so a sample the module skipped is found through the mark
            // left in it.
            probe->markOutputs();
            int32_t start = 0;
            // Without empty calls, each call has at least one sample to check, and checking right
            // after it lets the message name the call at fault.
            for (const int32_t count : randomSplit(random, block, false)) {
                probe->process(start, count);
                if (auto bad = firstNonFinite(*probe, start, count); !bad.empty())
                    throw CheckFailure(bad + " after a call of " + std::to_string(count) + " at " +
                                       std::to_string(start) + " (" + what + ")");
                start += count;
            }
            probe->nextBlock(block);
        }
    }
    return "every sample of " + std::to_string(combos.size()) +
           " choice combinations written and finite";
}

std::string checkSampleRates(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    // The quick list keeps the two ends and one rate that is no whole number. The result text
    // names 8 kHz and 768 kHz as fixed words, so both lists need to keep those ends.
    const std::vector<float> rates =
        context.strict ? std::vector<float>{8000.0f,   11025.0f,  16000.0f,  22050.0f,  32000.0f,
                                            44100.0f,  47999.5f,  48000.0f,  88200.0f,  96000.0f,
                                            176400.0f, 192000.0f, 384000.0f, 705600.0f, 768000.0f}
                       : std::vector<float>{8000.0f, 44100.5f, 768000.0f};
    const auto combos = coveredChoices(file, context, 6);
    const int32_t block = 256;
    const int32_t blocks = 4;
    size_t runs = 0;
    for (const float rate : rates) {
        TableStore tables;
        for (const auto& choices : combos)
            for (const int32_t swept : file.inputs()) {
                const auto& pin = file.pins[swept];
                const std::string what = show(rate) + " Hz, " + file.describeChoices(choices) +
                                         ", \"" + pin.name + "\" swept 0 .. 1";
                noteStep(what);
                // Each sweep starts with a fresh instance, so a failure belongs to the rate,
                // choice and input named in the message and not to an earlier sweep.
                auto probe = startedProbe(file, tables, rate, block, choices);
                for (int32_t b = 0; b < blocks; ++b) {
                    probe->fillOrdinary(context.seed, 0, block);
                    float* sweep = probe->buffer(swept);
                    // The ramp overwrites the ordinary signal of this one input and runs across
                    // all four blocks: sample 0 is 0, the first sample of the second block is
                    // 256/1023, about 0.25, and the last is exactly 1.
                    for (int32_t k = 0; k < block; ++k)
                        sweep[k] = static_cast<float>(b * block + k) /
                                   static_cast<float>(blocks * block - 1);
                    probe->process(0, block);
                    // No limit is passed, so large values are accepted here as long as they are
                    // finite.
                    if (auto bad = firstNonFinite(*probe, 0, block); !bad.empty())
                        throw CheckFailure(bad + " at " + what);
                    probe->nextBlock(block);
                }
                ++runs;
            }
    }
    return std::to_string(rates.size()) + " rates from 8 kHz to 768 kHz, " + std::to_string(runs) +
           " sweeps, finite";
}

namespace {

// Output beyond this size (1000 V) is no ordinary output of an ordinary input.
constexpr float ordinaryLimit = 100.0f;

// Runs `hostile` blocks on `pin` (filled by `fill`), then one ordinary block
// of grace, then two that must be finite and, with a `limit`, no larger.
void hostileThenRecover(Probe& probe, uint64_t seed, int32_t pin, const std::string& what,
                        const std::function<void(float*, int32_t)>& fill, int hostileBlocks,
                        float limit) {
    const int32_t n = probe.blockSize();
    for (int b = 0; b < hostileBlocks; ++b) {
        probe.fillOrdinary(seed, 0, n);
        // Called after fillOrdinary, so the hostile values replace the signal of this one input
        // while the others stay ordinary. The output of these blocks is not examined.
        fill(probe.buffer(pin), n);
        probe.process(0, n);
        probe.nextBlock(n);
    }
    for (int b = 0; b < 3; ++b) {
        probe.fillOrdinary(seed, 0, n);
        probe.process(0, n);
        // Block 0 is the grace period; blocks 1 and 2 are checked. With blocks of 256 the module
        // has 256 samples to get rid of a NaN or an overflow in its state, and the third block
        // shows whether the recovery lasts.
        if (b > 0)
            if (auto bad = firstNonFinite(probe, 0, n, limit); !bad.empty())
                throw CheckFailure(bad + (b == 1 ? " in the second block" : " in the third block") +
                                   " after " + what);
        probe.nextBlock(n);
    }
}

}  // namespace

std::string checkHostileInputs(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 256;
    const auto combos = coveredChoices(file, context, 4);
    std::mt19937_64 random(context.seed);
    // Besides NaN and infinities the list holds values that are finite but overflow when squared,
    // subnormals below the smallest normal float of about 1.2e-38, and a plain constant of either
    // sign.
    const std::pair<const char*, float> values[] = {
        {"NaN", NAN},           {"+inf", INFINITY},       {"-inf", -INFINITY},
        {"float max", FLT_MAX}, {"-float max", -FLT_MAX}, {"1e30", 1e30f},
        {"subnormal", 1e-40f},  {"-subnormal", -3e-42f},  {"DC 1.0", 1.0f},
        {"DC -1.0", -1.0f}};
    TableStore tables;
    size_t cases = 0;
    for (const auto& choices : combos)
        for (const int32_t pin : file.inputs()) {
            // One probe takes all 20 cases for this input, 10 values each as a block and as a
            // single sample. A case therefore starts from the state its predecessor left, after
            // three ordinary blocks.
            auto probe = startedProbe(file, tables, 48000.0f, block, choices);
            for (const auto& [name, value] : values)
                for (const bool single : {false, true}) {
                    // Drawn for whole blocks too, where it is not used, so the positions follow
                    // from the seed and the order of the cases.
                    const auto at = static_cast<int32_t>(random() % block);
                    const std::string what =
                        std::string(single ? "one sample of " : "a block of ") + name + " on \"" +
                        file.pins[pin].name + "\" (" + file.describeChoices(choices) + ")";
                    noteStep(what);
                    // A plain variable for the lambda to capture, because C++17 does not let a
                    // lambda capture a structured binding.
                    const float v = value;
                    // Capturing by reference is fine here: the function calls `fill` before it
                    // returns and does not keep it.
                    hostileThenRecover(
                        *probe, context.seed, pin, what,
                        [&](float* b, int32_t n) {
                            if (single)
                                b[at] = v;
                            else
                                std::fill_n(b, n, v);
                        },
                        1, ordinaryLimit);
                    ++cases;
                }
        }
    return std::to_string(cases) +
           " hostile inputs, each followed by ordinary output within one block";
}

std::string checkControlExtremes(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const int32_t block = 256;
    const auto combos = coveredChoices(file, context, 4);
    TableStore tables;
    size_t cases = 0;
    for (const auto& choices : combos)
        for (const int32_t pin : file.inputs()) {
            const std::string where =
                "\"" + file.pins[pin].name + "\" (" + file.describeChoices(choices) + ")";
            // The cases inside the range come first, so they run on an instance that has not yet
            // seen a value beyond it.
            auto probe = startedProbe(file, tables, 48000.0f, block, choices);
            const int32_t n = block;
            // Inside the range 0 .. 1 (0 to 10 V): finite and bounded throughout.
            const std::pair<const char*, std::function<float(int32_t, int32_t)>> inside[] = {
                {"at 0", [](int32_t, int32_t) { return 0.0f; }},
                {"at 1", [](int32_t, int32_t) { return 1.0f; }},
                {"stepped 0/1 every sample",
                 [](int32_t, int32_t k) { return static_cast<float>(k % 2); }},
                {"swept 0 .. 1",
                 [n](int32_t b, int32_t k) { return static_cast<float>(b * n + k) / (2.0f * n); }},
            };
            // The sweep covers 512 samples and ends at 511/512, just short of 1; the value 1
            // itself has its own case. The stepped case starts each block at 0, and as the block
            // length is even it goes on alternating across the block border.
            for (const auto& [name, value] : inside) {
                noteStep(where + " " + name);
                for (int32_t b = 0; b < 2; ++b) {
                    probe->fillOrdinary(context.seed, 0, n);
                    float* buffer = probe->buffer(pin);
                    for (int32_t k = 0; k < n; ++k) buffer[k] = value(b, k);
                    probe->process(0, n);
                    // There is no grace block for values inside the range: both blocks have to be
                    // finite and within the limit from the first sample.
                    if (auto bad = firstNonFinite(*probe, 0, n, ordinaryLimit); !bad.empty())
                        throw CheckFailure(bad + " with " + where + " " + name);
                    probe->nextBlock(n);
                }
                ++cases;
            }
            // Beyond it: anything goes during, finite output one block after.
            const std::pair<const char*, float> beyond[] = {{"-1", -1.0f},
                                                            {"10", 10.0f},
                                                            {"-10", -10.0f},
                                                            {"1e6", 1e6f},
                                                            {"-1e6", -1e6f},
                                                            {"float max", FLT_MAX},
                                                            {"-float max", -FLT_MAX},
                                                            {"+inf", INFINITY},
                                                            {"-inf", -INFINITY},
                                                            {"NaN", NAN}};
            for (const auto& [name, value] : beyond) {
                const std::string what = where + " at " + name;
                noteStep(what);
                const float v = value;
                // The value is held for two blocks, twice as long as in checkHostileInputs. The
                // limit of 0.0f means that the output afterwards must be finite but may be of any
                // size.
                hostileThenRecover(
                    *probe, context.seed, pin, what,
                    [v](float* b, int32_t count) { std::fill_n(b, count, v); }, 2, 0.0f);
                ++cases;
            }
            const std::string stepped = where + " stepped between -1e6 and 1e6 every sample";
            noteStep(stepped);
            hostileThenRecover(
                *probe, context.seed, pin, stepped,
                [](float* b, int32_t count) {
                    // Even samples get -1e6 and odd ones 1e6, the largest jump between neighbours
                    // among the control cases with moderate finite values, meant to upset
                    // smoothing and slope calculations.
                    for (int32_t k = 0; k < count; ++k) b[k] = k % 2 == 0 ? -1e6f : 1e6f;
                },
                2, 0.0f);
            // This makes 15 cases for each input and combination: 4 inside the range, 10 held
            // beyond it and this one.
            ++cases;
        }
    return std::to_string(cases) +
           " control cases: bounded inside 0 .. 1, finite again one block after beyond";
}

std::string checkDeterminism(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const auto combos = coveredChoices(file, context, 6);
    for (const auto& choices : combos) {
        const std::string what = file.describeChoices(choices);
        noteStep(what);
        // Declared outside the inner scope because the samples have to outlive the instance. The
        // scope's end destroys the probe and its table store before the next instance is made.
        std::vector<float> first;
        {
            TableStore tables;
            auto fresh = startedProbe(file, tables, 48000.0f, 256, choices);
            first = renderOrdinary(*fresh, context.seed, 8);
        }
        // A second, new store: the first run shared nothing with the later ones through its
        // tables, while the reopened instance and the two live ones use this store together.
        TableStore tables;
        {
            auto reopened = startedProbe(file, tables, 48000.0f, 256, choices);
            if (auto diff = firstDifference(first, renderOrdinary(*reopened, context.seed, 8));
                !diff.empty())
                throw CheckFailure(
                    "an instance made after another was closed renders other bits at " + diff +
                    " (" + what + ")");
        }
        // Both exist before either renders, and the first then runs to its end before the second
        // begins. State shared between instances would be changed by that run and show up in the
        // second.
        auto a = startedProbe(file, tables, 48000.0f, 256, choices);
        auto b = startedProbe(file, tables, 48000.0f, 256, choices);
        const auto ra = renderOrdinary(*a, context.seed, 8);
        const auto rb = renderOrdinary(*b, context.seed, 8);
        if (auto diff = firstDifference(ra, rb); !diff.empty())
            throw CheckFailure("two live instances render other bits at " + diff + " (" + what +
                               ")");
        // The second live instance needs no comparison of its own with `first`: it already equals
        // `ra` bit for bit, so equality carries over.
        if (auto diff = firstDifference(first, ra); !diff.empty())
            throw CheckFailure("a repeated run renders other bits at " + diff + " (" + what + ")");
    }
    return std::to_string(combos.size()) +
           " choice combinations: fresh, reopened and repeated runs agree";
}

namespace {

// One block of inputs, filled once, then processed again and again in calls
// of `call` samples: the module's own work dominates, so instances on
// several threads really run at the same time. One hash per block.
std::vector<uint64_t> renderRepeated(Probe& probe, uint64_t seed, int32_t blocks, int32_t call) {
    // The block size has to be a multiple of `call`, or the last call would run past the block;
    // checkParallel uses 4096 and 256, which makes 16 calls.
    const int32_t n = probe.blockSize();
    probe.fillOrdinary(seed, 0, n);
    std::vector<uint64_t> hashes;
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t start = 0; start < n; start += call) probe.process(start, call);
        // Each sample's bits are weighted by an odd number that depends on its position, so a
        // single changed sample changes the sum and swapped samples do too: bits 5, 7 give 5 + 21
        // = 26, while 7, 5 give 7 + 15 = 22. Several changes could in theory cancel out.
        uint64_t h = 0;
        for (int32_t pin : probe.file().outputs()) {
            const float* out = probe.buffer(pin);
            for (int32_t k = 0; k < n; ++k)
                h += static_cast<uint64_t>(std::bit_cast<uint32_t>(out[k])) *
                     (2u * static_cast<uint64_t>(k) + 1u);
            // Multiplying after each output makes the order of the outputs count. The factor is
            // odd, so modulo 2^64 this step loses no information; the wrap-around of unsigned
            // arithmetic is intended.
            h *= 0x9E3779B97F4A7C15ULL;
        }
        hashes.push_back(h);
        probe.nextBlock(n);
    }
    return hashes;
}

}  // namespace

std::string checkParallel(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    const auto combos = coveredChoices(file, context, 4);
    // Serial and parallel runs use different instances, so a module that is not reproducible would
    // fail here for a reason that has nothing to do with threads.
    requireReproducible(file, combos.front(), context.seed);
    const int threads = 4;
    const int32_t block = 4096;
    const int32_t call = 256;
    // One store serves the serial runs and the instances of all threads, so its tables are in use
    // from several threads at once.
    TableStore tables;
    // Threads share out the combinations in turn: with 3 of them, threads 0 to 3 take 0, 1, 2 and
    // 0 again.
    auto choicesOf = [&](int t) { return combos[static_cast<size_t>(t) % combos.size()]; };

    // Long enough that the threads overlap for a good while however fast
    // the module is: about 0.1 s (strict 0.4 s) of work per thread.
    noteStep("timing a serial run");
    int32_t blocks = 0;
    {
        auto p = startedProbe(file, tables, 48000.0f, block, choicesOf(0));
        const auto t0 = std::chrono::steady_clock::now();
        // Making the instance lies before the first clock reading, so its start does not inflate
        // the time per block.
        renderRepeated(*p, context.seed, 20, call);
        const double perBlock =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20.0;
        const double wanted = context.strict ? 0.4 : 0.1;
        // At 50 microseconds per block this gives 0.1 s / 50 us = 2000 blocks, or 8000 in strict
        // mode. The lower bound of 1e-9 prevents a division by zero, and the clamp keeps the count
        // between 20 and 20000.
        blocks = static_cast<int32_t>(std::clamp(wanted / std::max(perBlock, 1e-9), 20.0, 20000.0));
    }

    noteStep("serial runs");
    std::vector<std::vector<uint64_t>> serial;
    // Each thread gets its own seed, so two threads with the same choices still have different
    // inputs. The parallel runs have to repeat seed, choices, block count and call size exactly
    // for the hashes to match.
    for (int t = 0; t < threads; ++t) {
        auto p = startedProbe(file, tables, 48000.0f, block, choicesOf(t));
        serial.push_back(renderRepeated(*p, context.seed + static_cast<uint64_t>(t), blocks, call));
    }

    for (int round = 0; round < 3; ++round) {
        noteStep("parallel run " + std::to_string(round + 1));
        // New instances for each round, started one after another on this thread; the workers do
        // nothing but render.
        std::vector<std::unique_ptr<Probe>> probes;
        for (int t = 0; t < threads; ++t)
            probes.push_back(startedProbe(file, tables, 48000.0f, block, choicesOf(t)));
        // Sized in advance, so that each worker assigns to its own element and the vector itself
        // does not change while they run. No lock is needed for that.
        std::vector<std::vector<uint64_t>> parallel(threads);
        std::atomic<int> ready{0};
        std::vector<std::thread> workers;
        // The index is captured by value because the loop changes it while the workers are already
        // running; everything else is captured by reference and lives until after the join.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // Each worker counts itself in and then spins until all four have arrived.
                // Spinning rather than sleeping lets them leave together, so that the renders
                // overlap from the start.
                ready.fetch_add(1);
                while (ready.load() < threads) {
                }
                parallel[t] = renderRepeated(*probes[t], context.seed + static_cast<uint64_t>(t),
                                             blocks, call);
            });
        // The results may be read only after the join. It also has to come before the comparison
        // below, which can throw: destroying a thread that has not been joined ends the program.
        for (auto& w : workers) w.join();
        // Both sides hold one hash per block, so a mismatch names the thread and block but not the
        // sample.
        for (int t = 0; t < threads; ++t)
            for (size_t b = 0; b < serial[t].size(); ++b)
                if (serial[t][b] != parallel[t][b])
                    throw CheckFailure(
                        "thread " + std::to_string(t + 1) + " of " + std::to_string(threads) +
                        " differs from its serial run in block " + std::to_string(b) + " (" +
                        file.describeChoices(choicesOf(t)) + ")");
    }
    return std::to_string(threads) + " threads, 3 rounds of " + std::to_string(blocks) +
           " blocks of " + std::to_string(block) + ", bit-identical to serial runs";
}

}  // namespace zq::validate
