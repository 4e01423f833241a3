// The built zq-zuvi.sem driven end to end through the host library.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "host.h"
#include "module_rig.h"
#include "recovery.h"

namespace {

using zq::host::Instance;
using zq::host::PinEvent;

// Drives the built mixer module through a host instance and checks its samples, its announced
// output state and its sleep behaviour. A typical test opens an instance, writes samples into the
// input pin buffers, sends events where state matters, runs a number of samples and reads the
// output buffer. Each run here works from index 0 of the buffers, so a test that calls run
// repeatedly reuses the same samples. The constants are pin indices and follow the order of the
// pin list that the description test expects.
constexpr int32_t IN = 0, MIX = 1, MUL = 2, OUT = 3, ON = 4;

class Mixer : public zq::test::LoadedModule {
protected:
    Mixer() : LoadedModule("zq-zuvi") {}

    // The instance comes back already open but without any event sent, so tests that depend on a
    // streaming or step decision must send their own. It is built on the fixture's host and
    // library, and the caller owns it.
    std::unique_ptr<Instance> make(int32_t blockSize) {
        auto inst = std::make_unique<Instance>(host, library, 48000.0f, blockSize);
        inst->open();
        return inst;
    }
};

TEST_F(Mixer, DescribesItsPins) {
    EXPECT_EQ(library->name(), "ZQ ZuvI");
    EXPECT_EQ(library->id(), "ZQ ZuvI");
    EXPECT_EQ(library->flags(), 0x8C0);
    zq::test::expectPins(*library, {
                                       {"In", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", ""},
                                       {"Mix", PIN_DIR_IN, PIN_TYPE_AUDIO, "-5", "5,-5,5,-5"},
                                       {"Mul to in", PIN_DIR_IN, PIN_TYPE_AUDIO, "10", ""},
                                       {"Out", PIN_DIR_OUT, PIN_TYPE_AUDIO, "", ""},
                                       {"On", PIN_DIR_IN, PIN_TYPE_LIST, "1", "off=0,on=1"},
                                   });
}

// Values exact in float: out = x + (g*x - x) * (m + 0.5).
TEST_F(Mixer, CrossfadesBetweenInputAndProduct) {
    struct Case {
        float x, m, g, out;
    };
    // Worked row: x = -2, m = 0.25, g = 0.5 gives -2 + (-1 + 2) * 0.75 = -1.25. Rows with m = 1.5
    // and -1.5 lie outside -0.5 .. 0.5 and show that the crossfade extrapolates instead of
    // clamping: 4 + (8 - 4) * -1 = 0.
    const Case cases[] = {
        {1.0f, -0.5f, 3.0f, 1.0f}, {1.0f, 0.5f, 3.0f, 3.0f},     {1.0f, 0.0f, 3.0f, 2.0f},
        {1.0f, 1.5f, 3.0f, 5.0f},  {-2.0f, 0.25f, 0.5f, -1.25f}, {4.0f, -1.5f, 2.0f, 0.0f},
    };
    // The block is exactly as long as the table, so each row takes one sample and a single run
    // covers them all.
    auto inst = make(static_cast<int32_t>(std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k) {
        inst->buffer(IN)[k] = cases[k].x;
        inst->buffer(MIX)[k] = cases[k].m;
        inst->buffer(MUL)[k] = cases[k].g;
    }
    inst->run(static_cast<int32_t>(std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(inst->buffer(OUT)[k], cases[k].out) << "case " << k;
}

// With g = 1 the product is the input itself, whatever the crossfade.
TEST_F(Mixer, UnitMultiplierPassesTheInput) {
    constexpr int32_t n = 256;
    auto inst = make(n);
    for (int32_t k = 0; k < n; ++k) {
        inst->buffer(IN)[k] = std::sin(0.37f * static_cast<float>(k)) * 3.1f;
        // Sweeps from -4 to 3.96875 in steps of 1/32. Exact equality can be demanded because g*x -
        // x is exactly 0 for g = 1, leaving nothing for the crossfade to scale.
        inst->buffer(MIX)[k] = -4.0f + 0.03125f * static_cast<float>(k);
        inst->buffer(MUL)[k] = 1.0f;
    }
    inst->run(n);
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(inst->buffer(OUT)[k], inst->buffer(IN)[k]);
}

// A whole block and the same block in pieces (split by events) agree.
TEST_F(Mixer, SplitBlocksMatchTheWholeBlock) {
    constexpr int32_t n = 100;
    auto whole = make(n);
    auto split = make(n);
    for (Instance* inst : {whole.get(), split.get()}) {
        for (int32_t k = 0; k < n; ++k) {
            inst->buffer(IN)[k] = std::cos(0.11f * static_cast<float>(k));
            inst->buffer(MIX)[k] = std::sin(0.05f * static_cast<float>(k));
            inst->buffer(MUL)[k] = 0.5f + 0.01f * static_cast<float>(k);
        }
    }
    whole->run(n);
    // Offsets 1, 37 and 99 cut the 100 samples into pieces of 1, 36, 62 and 1, so single-sample
    // pieces occur at both ends.
    const PinEvent events[] = {
        {1, IN, STATE_STREAMING}, {37, MIX, STATE_STREAMING}, {99, MUL, STATE_STREAMING}};
    split->run(n, events);
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(split->buffer(OUT)[k], whole->buffer(OUT)[k]);
}

// One event sequence with the output state expected after its last event. The label also becomes
// the test name, so it must be unique and hold only characters that GoogleTest accepts in names.
struct HandlerCase {
    const char* what;
    std::vector<PinEvent> events;
    int32_t announced;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HandlerCase.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.what; }

class MixerHandler : public Mixer, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(MixerHandler, DecidesTheOutputStateFromStreamingInputsAndOn) {
    const HandlerCase& c = GetParam();
    auto inst = make(64);
    // Baseline taken before any event, so that the routine installed by open is not counted below.
    const auto changesAtOpen = inst->processChanges();
    for (const PinEvent& e : c.events) inst->sendEvent(e);
    const auto announced = inst->takeAnnouncements();
    // One announcement is due per event. This must be an ASSERT, since back() below is undefined
    // on an empty vector.
    ASSERT_EQ(announced.size(), c.events.size());
    for (const auto& a : announced) EXPECT_EQ(a.pin, OUT);
    EXPECT_EQ(announced.back().state, c.announced);
    // Open installed the working routine; only a streaming decision keeps it.
    EXPECT_EQ(inst->processChanges() - changesAtOpen, c.announced == STATE_STEP ? 1 : 0);
}

// "InStreamingOff" and "OnAloneReevaluates" send the same two events in opposite order. Both must
// end in a step, so the decision depends on the present state of the pins and not on which event
// came last.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerHandler,
    ::testing::Values(HandlerCase{"InStreamingOn", {{0, IN, STATE_STREAMING}}, STATE_STREAMING},
                      HandlerCase{"MulStreamingOn", {{0, MUL, STATE_STREAMING}}, STATE_STREAMING},
                      HandlerCase{"InStreamingOff",
                                  {{0, ON, STATE_STEP, true, 0}, {0, IN, STATE_STREAMING}},
                                  STATE_STEP},
                      HandlerCase{"StepOnly", {{0, MIX, STATE_STEP}}, STATE_STEP},
                      HandlerCase{"OnAloneReevaluates",
                                  {{0, IN, STATE_STREAMING}, {0, ON, STATE_STEP, true, 0}},
                                  STATE_STEP}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Mixer, FinishingRoutineSleepsOnTheFourthQuarterBlock) {
    // Block size 1024, process calls of 256 samples.
    auto inst = make(1024);
    // With m = 0.5 the output is the plain product, 0.25 * 3 = 0.75.
    for (int32_t k = 0; k < 1024; ++k) {
        inst->buffer(IN)[k] = 0.25f;
        inst->buffer(MIX)[k] = 0.5f;
        inst->buffer(MUL)[k] = 3.0f;
    }
    inst->sendEvent({0, ON, STATE_STEP, true, 0});
    ASSERT_EQ(inst->takeAnnouncements().back().state, STATE_STEP);

    std::vector<bool> asleep;
    // Four calls of 256 make up one block size of 1024. The flag is read after each run, so the
    // fourth call still computes its samples and only then leaves the module asleep.
    for (int call = 0; call < 4; ++call) {
        inst->run(256);
        asleep.push_back(inst->sleeping());
        // The finishing routine keeps computing the real output.
        EXPECT_EQ(inst->buffer(OUT)[255], 0.75f);
    }
    EXPECT_EQ(asleep, (std::vector<bool>{false, false, false, true}));

    // Asleep, the output holds its last value whatever the input does.
    for (int32_t k = 0; k < 256; ++k) inst->buffer(IN)[k] = 1.0f;
    // Had the module computed, an input of 1 would have given 3, so 0.75 shows that the buffer was
    // left alone.
    inst->run(256);
    for (int32_t k = 0; k < 256; ++k) EXPECT_EQ(inst->buffer(OUT)[k], 0.75f);

    // An event wakes it: "On" again with a streaming input computes anew.
    inst->sendEvent({0, ON, STATE_STEP, true, 1});
    inst->sendEvent({0, IN, STATE_STREAMING});
    // Checked before the next run, so it is the events that wake the module and not the processing
    // call. The input buffer still holds 1, hence 1 + (3 - 1) * 1 = 3 below.
    EXPECT_FALSE(inst->sleeping());
    inst->run(256);
    EXPECT_EQ(inst->buffer(OUT)[0], 3.0f);
}

// One NaN or infinite sample on any input, in the working and the finishing
// routine: the block after it is finite and ordinary. The mixer keeps no
// signal memory.
TEST_F(Mixer, RecoversOneBlockAfterANaNOrAnInfinityOnAnyInput) {
    // A streaming "In" keeps the working routine, while a step on it selects the finishing one.
    for (const int32_t state : {STATE_STREAMING, STATE_STEP}) {
        zq::test::RecoveryRig rig;
        // The state is captured by value, and the fixture pointer gives the factory access to its
        // host and library, so the fixture must outlive the rig.
        rig.make = [this, state] {
            auto inst = make(256);
            inst->sendEvent({0, IN, state});
            return inst;
        };
        rig.inputs = {IN, MIX, MUL};
        rig.outputs = {OUT};
        // "Mix" at 0.25 weights the product by 0.75, so both the input and the product contribute
        // to the output.
        rig.signal = [](int32_t pin, int32_t n) {
            const auto t = static_cast<float>(n);
            switch (pin) {
            case IN: return 0.8f * std::sin(0.03f * t);
            case MIX: return 0.25f;
            default: return 0.5f + 0.5f * std::sin(0.002f * t);  // "Mul to in"
            }
        };
        for (const int32_t pin : rig.inputs)
            for (const float bad : {zq::test::NOT_A_NUMBER, zq::test::INFINITE}) {
                // Names the failing combination among the twelve: two states, three pins, two bad
                // values.
                SCOPED_TRACE("state " + std::to_string(state) + ", pin " + std::to_string(pin) +
                             ", " + std::to_string(bad));
                zq::test::expectRecovery(rig, pin, bad, zq::test::Recovery::Twin);
            }
    }
}

}  // namespace
