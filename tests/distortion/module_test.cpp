// The module as the host sees it: description, pins, the output state the
// handler announces, routine selection and the oversampling memory.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "recovery.h"
#include "rig.h"

namespace {

using namespace zq::test;
using zq::host::Instance;
using zq::host::PinEvent;

// The same seed gives the same signal, so several rigs can be fed alike. Only "In" is random;
// "Soft" and "Boost in" are held at 0.3 and 1.5, and the other inputs stay as Signals(n) leaves
// them.
Signals noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    Signals s(n);
    for (size_t k = 0; k < n; ++k) {
        s.in[k] = dist(rng);
        s.soft[k] = 0.3f;
        s.boostIn[k] = 1.5f;
    }
    return s;
}

TEST(DistortionModule, DescribesItself) {
    const auto lib = distortionLibrary();
    EXPECT_EQ(lib->name(), "ZQ-RIVU4");
    EXPECT_EQ(lib->id(), "ZQ-RIVU4");
    EXPECT_NE(lib->about().find("4.0"), std::string::npos);
    EXPECT_NE(lib->about().find("warranty"), std::string::npos);
}

TEST(DistortionModule, HasElevenPinsInTheirOrder) {
    expectPins(*distortionLibrary(),
               {
                   {"In", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", PIN_FLAG_HOSTHINT},
                   {"Distortion", PIN_DIR_IN, PIN_TYPE_AUDIO, "10", "", 0},
                   {"Limiter", PIN_DIR_IN, PIN_TYPE_AUDIO, "3.33", "", 0},
                   {"Out", PIN_DIR_OUT, PIN_TYPE_AUDIO, "", "", 0},
                   {"Shape", PIN_DIR_IN, PIN_TYPE_LIST, "0", "None=0,Sine=1,-Exp=2,Tanh=3", 0},
                   {"Gain", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                   {"Level", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                   {"Soft", PIN_DIR_IN, PIN_TYPE_AUDIO, "0", "", 0},
                   {"Boost in", PIN_DIR_IN, PIN_TYPE_AUDIO, "1", "", 0},
                   {"Boost out", PIN_DIR_IN, PIN_TYPE_AUDIO, "1", "", 0},
                   {"over", PIN_DIR_IN, PIN_TYPE_LIST, "0", "off=0,x2=1,x4=2", 0},
               });
}

// The handler's decision from the stream states and present values of "In"
// and "Level". "In" is reported first, then "Level"; a state of -1 means
// "Level" gets no event and stays constant. A state code the interface does
// not define counts as streaming: only defined states are announced.
struct StateCase {
    const char* what;
    int32_t inState;
    float inValue;
    int32_t levelState;
    float levelValue;
    // What the last announcement must say. Any value other than STATE_STREAMING, STATE_CONSTANT
    // included, also means that the test expects silence and then sleep.
    int32_t announced;
};

// A value of 0 counts only on a pin that is not streaming: "In" streaming at 0 still gives
// streaming, while "Level" constant at 0 turns a streaming "In" into a step. An unknown state at 0
// counts as streaming too.
const StateCase STATE_CASES[] = {
    {"both streaming", STATE_STREAMING, 0.5f, STATE_STREAMING, 0.5f, STATE_STREAMING},
    {"In streaming, Level constant", STATE_STREAMING, 0.5f, -1, 0.8f, STATE_STREAMING},
    {"In streaming at 0, Level constant", STATE_STREAMING, 0.0f, -1, 0.8f, STATE_STREAMING},
    {"Level streaming, In constant", STATE_CONSTANT, 0.2f, STATE_STREAMING, 0.5f, STATE_STREAMING},
    {"In streaming, Level constant 0", STATE_STREAMING, 0.5f, -1, 0.0f, STATE_STEP},
    {"In constant 0, Level streaming", STATE_CONSTANT, 0.0f, STATE_STREAMING, 0.5f, STATE_STEP},
    {"both constant, non-zero", STATE_CONSTANT, 0.2f, -1, 0.8f, STATE_CONSTANT},
    {"In stepping, Level constant", STATE_STEP, 0.2f, -1, 0.8f, STATE_STEP},
    {"Level stepping, In constant", STATE_CONSTANT, 0.2f, STATE_STEP, 0.8f, STATE_STEP},
    {"Level stepping to 0", STATE_CONSTANT, 0.2f, STATE_STEP, 0.0f, STATE_STEP},
    {"In in unknown state 99", 99, 0.5f, -1, 0.8f, STATE_STREAMING},
    {"In in unknown state -1 at 0", -1, 0.0f, -1, 0.8f, STATE_STREAMING},
    {"In in the lowest state code", INT32_MIN, 0.2f, -1, 0.8f, STATE_STREAMING},
    {"Level in unknown state 99 at 0", STATE_CONSTANT, 0.2f, 99, 0.0f, STATE_STREAMING},
    {"Level in the highest state code", STATE_CONSTANT, 0.2f, INT32_MAX, 0.8f, STATE_STREAMING},
};

TEST(DistortionModule, HandlerAnnouncesTheOutputStateAndSilencesWhenNotStreaming) {
    for (const auto& c : STATE_CASES) {
        zq::host::Host host;
        constexpr int32_t block = 64;
        Instance inst(host, distortionLibrary(), 44100.0f, block);
        inst.setListValue(PIN_SHAPE, 3);
        inst.setListValue(PIN_OVER, 1);
        // Filled before the events are sent, because the handler decides from the values present
        // in the buffers at that moment.
        std::fill_n(inst.buffer(PIN_IN), block, c.inValue);
        std::fill_n(inst.buffer(PIN_LEVEL), block, c.levelValue);
        std::fill_n(inst.buffer(PIN_GAIN), block, 1.0f);
        inst.open();
        inst.sendEvent({0, PIN_IN, c.inState});
        if (c.levelState >= 0) inst.sendEvent({0, PIN_LEVEL, c.levelState});

        const auto announced = inst.takeAnnouncements();
        ASSERT_FALSE(announced.empty()) << c.what;
        // Each event may announce a state of its own, and the one for "In" comes before "Level" is
        // reported. Only the last announcement reflects both pins.
        EXPECT_EQ(announced.back().pin, PIN_OUT) << c.what;
        EXPECT_EQ(announced.back().state, c.announced) << c.what;

        // 9 is a marker: the silent routine has to overwrite it with 0, so untouched output cannot
        // pass for silence.
        std::fill_n(inst.buffer(PIN_OUT), block, 9.0f);
        // Half a block first: after 32 of the 64 silent samples the instance must still be awake,
        // and the second 32 bring it to sleep. A streaming instance must stay awake through both
        // halves.
        inst.run(block / 2);
        if (c.announced == STATE_STREAMING) {
            inst.run(block / 2);
            EXPECT_FALSE(inst.sleeping()) << c.what;
        } else {
            // Silent for one block size of samples, then asleep.
            EXPECT_EQ(inst.buffer(PIN_OUT)[0], 0.0f) << c.what;
            EXPECT_EQ(inst.buffer(PIN_OUT)[block / 2 - 1], 0.0f) << c.what;
            EXPECT_FALSE(inst.sleeping()) << c.what;
            inst.run(block / 2);
            EXPECT_TRUE(inst.sleeping()) << c.what;
        }
    }
}

TEST(DistortionModule, DefaultLevelOfZeroKeepsTheOutputSilent) {
    zq::host::Host host;
    Instance inst(host, distortionLibrary(), 44100.0f, 32);
    // "Level" is left at its default of 0, so even a streaming "In" gives a step. The one run of
    // 32 samples is exactly a block, enough both to fill the output with zeros and to reach sleep.
    std::fill_n(inst.buffer(PIN_IN), 32, 0.5f);
    inst.open();
    inst.sendEvent({0, PIN_IN, STATE_STREAMING});
    EXPECT_EQ(inst.outputState(PIN_OUT), STATE_STEP);
    inst.run(32);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(inst.buffer(PIN_OUT)[k], 0.0f);
    EXPECT_TRUE(inst.sleeping());
}

// Non-zero "In" and "Level" values alone must not start the module. Without an event, a run leaves
// the marker 9 in the output and the count of routine changes at 0.
TEST(DistortionModule, InstallsNothingBeforeThePinsAreReported) {
    zq::host::Host host;
    Instance inst(host, distortionLibrary(), 44100.0f, 16);
    std::fill_n(inst.buffer(PIN_LEVEL), 16, 1.0f);
    std::fill_n(inst.buffer(PIN_IN), 16, 0.5f);
    inst.open();
    std::fill_n(inst.buffer(PIN_OUT), 16, 9.0f);
    inst.run(16);
    EXPECT_EQ(inst.buffer(PIN_OUT)[0], 9.0f);
    EXPECT_EQ(inst.processChanges(), 0);
}

TEST(DistortionModule, ShapeNoneIgnoresOversampling) {
    const Signals s = noise(500, 1);
    std::vector<ProcessRoutine> routines;
    for (int16_t over = 0; over <= 2; ++over) {
        zq::host::Host host;
        Rig rig(host, 0, over);
        // The model is always asked for factor 0, so the output at x2 and x4 has to match the
        // plain one bit for bit.
        EXPECT_EQ(bits(rig.render(s)), bits(model(Tables(host), 0, 0, s))) << "over " << over;
        // The pointers are kept after their instances are gone, which is fine because they are
        // only compared and not called.
        routines.push_back(rig.instance().record()->process);
    }
    EXPECT_EQ(routines[0], routines[1]);
    EXPECT_EQ(routines[0], routines[2]);
}

TEST(DistortionModule, EachShapeAndFactorHasItsOwnRoutine) {
    std::vector<ProcessRoutine> routines;
    for (int16_t shape = 1; shape <= 3; ++shape) {
        for (int16_t over = 0; over <= 2; ++over) {
            zq::host::Host host;
            Rig rig(host, shape, over);
            routines.push_back(rig.instance().record()->process);
        }
    }
    // Three shapes at three factors give 9 routines and 36 pairs; factor 0 counts as a routine of
    // its own for each shape.
    for (size_t i = 0; i < routines.size(); ++i)
        for (size_t j = i + 1; j < routines.size(); ++j) EXPECT_NE(routines[i], routines[j]);
}

// Events at the start of the second half of a signal.
std::vector<float> renderWithEvent(Rig& rig, const Signals& s, const PinEvent& event) {
    // With 1000 samples the event falls after sample 499 and before sample 500; an odd length
    // rounds the first part down. The second render starts at half, so its input carries on where
    // the first stopped, and the result covers the whole signal.
    const size_t half = s.size() / 2;
    Signals first = s;
    first.in.resize(half);
    auto out = rig.render(first);
    rig.instance().sendEvent(event);
    const auto rest = rig.render(s, {256}, half);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// `from` may be at most v.size(), which gives an empty result; beyond that the iterator would
// leave the vector.
std::vector<float> tail(const std::vector<float>& v, size_t from) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

TEST(DistortionModule, ChangingShapeOrFactorWhileRunningStartsFromCleanFilters) {
    const Signals s = noise(1000, 2);
    // The last number in each event is the new choice and has to agree with newShape or newOver,
    // while the other setting stays as it was. The last row sends the value already in force,
    // which must clear the filters as well.
    const struct {
        const char* what;
        int16_t shape, over;
        PinEvent event;
        int16_t newShape, newOver;
    } changes[] = {
        {"Sine to Tanh at 2x", 1, 1, {0, PIN_SHAPE, STATE_STEP, true, 3}, 3, 1},
        {"2x to 4x", 2, 1, {0, PIN_OVER, STATE_STEP, true, 2}, 2, 2},
        {"4x to 2x", 2, 2, {0, PIN_OVER, STATE_STEP, true, 1}, 2, 1},
        {"same value sent again", 3, 2, {0, PIN_OVER, STATE_STEP, true, 2}, 3, 2},
    };
    for (const auto& c : changes) {
        zq::host::Host host;
        Rig changed(host, c.shape, c.over);
        const auto out = renderWithEvent(changed, s, c.event);
        Rig fresh(host, c.newShape, c.newOver);
        // The fresh rig has the new settings from the start and sees only the second half of the
        // signal. Equal bits therefore mean that nothing filtered before the event is left over in
        // the changed rig.
        const auto expected = fresh.render(s, {256}, s.size() / 2);
        EXPECT_EQ(bits(tail(out, s.size() / 2)), bits(expected)) << c.what;
    }
}

TEST(DistortionModule, OtherPinsAndSilenceKeepTheMemory) {
    const Signals s = noise(1000, 3);
    // Only x2 and x4 are tried, because the routine without oversampling has no filter memory to
    // keep.
    for (int16_t over : {1, 2}) {
        zq::host::Host host;
        Rig plain(host, 2, over);
        const auto expected = plain.render(s);

        Rig gainEvent(host, 2, over);
        // The whole signal is compared here, not just the tail, since an event on "Gain" must
        // leave no trace at all.
        EXPECT_EQ(bits(renderWithEvent(gainEvent, s, {0, PIN_GAIN, STATE_STREAMING})),
                  bits(expected))
            << "over " << over;

        // A silent period (Level constant 0) then streaming again: the
        // routine continues from where it stopped.
        Rig silenced(host, 2, over);
        const size_t half = s.size() / 2;
        Signals first = s;
        first.in.resize(half);
        auto out = silenced.render(first);
        auto& inst = silenced.instance();
        // A "Level" of 0 that is not streaming is what makes the handler choose silence; "In"
        // stays as it was reported.
        inst.buffer(PIN_LEVEL)[0] = 0.0f;
        inst.sendEvent({0, PIN_LEVEL, STATE_STEP});
        EXPECT_EQ(inst.outputState(PIN_OUT), STATE_STEP);
        // These 64 silent samples are not part of the comparison. They must not move the filters
        // on, so that the render after them continues at sample 500 exactly as the uninterrupted
        // one does.
        inst.run(64);
        // The first "Level" sample is still 0 here; the streaming state alone is enough to bring
        // the routine back.
        inst.sendEvent({0, PIN_LEVEL, STATE_STREAMING});
        const auto rest = silenced.render(s, {256}, half);
        EXPECT_EQ(bits(rest), bits(tail(expected, half))) << "over " << over;
    }
}

// The values lie just outside the lists, which run 0 to 3 for "Shape" and 0 to 2 for "over". Such
// a choice must neither install another routine nor silence the output.
TEST(DistortionModule, ShapeOrFactorOutsideTheListKeepsTheRoutine) {
    for (const PinEvent& event :
         {PinEvent{0, PIN_SHAPE, STATE_STEP, true, 4}, PinEvent{0, PIN_SHAPE, STATE_STEP, true, -1},
          PinEvent{0, PIN_OVER, STATE_STEP, true, 3}}) {
        zq::host::Host host;
        Rig rig(host, 1, 1);
        auto& inst = rig.instance();
        const ProcessRoutine before = inst.record()->process;
        const auto changes = inst.processChanges();
        inst.sendEvent(event);
        EXPECT_EQ(inst.record()->process, before);
        EXPECT_EQ(inst.processChanges(), changes);
        EXPECT_EQ(inst.outputState(PIN_OUT), STATE_STREAMING);
    }
}

// One NaN or infinite sample on any input, in any routine: the block after it
// is finite and ordinary. The oversampled routines clear their filters where
// the bad value reached them: through "In" and "Boost in" (the driven
// signal), "Distortion" and "Soft" (the shaper), and an infinite "Level"; a
// NaN "Level" is shaped as 0, a finite odd value the filters forget. "Gain"
// and "Boost out" act after the filters, "Limiter" is never read, and the
// other routines keep no state.
TEST(DistortionModule, RecoversOneBlockAfterANaNOrAnInfinityOnAnyInput) {
    zq::host::Host host;
    // The eight audio inputs. "Shape" and "over" are absent because their choices are integers and
    // cannot hold a NaN or an infinity.
    const PinIndex inputs[] = {PIN_IN,    PIN_DISTORTION, PIN_LIMITER,  PIN_GAIN,
                               PIN_LEVEL, PIN_SOFT,       PIN_BOOST_IN, PIN_BOOST_OUT};
    const auto inOversampled = [](PinIndex pin, float bad) {
        if (pin == PIN_LEVEL) return std::isinf(bad) ? Recovery::Fresh : Recovery::Near;
        const bool reachesFilters =
            pin == PIN_IN || pin == PIN_BOOST_IN || pin == PIN_DISTORTION || pin == PIN_SOFT;
        return reachesFilters ? Recovery::Fresh : Recovery::Twin;
    };
    for (int16_t shape = 0; shape <= 3; ++shape)
        for (int16_t over = 0; over <= 2; ++over) {
            RecoveryRig rig;
            // Builds a new instance on each call, always with the same settings. shape and over
            // are captured by value; host is captured by reference and is declared outside the
            // loops, so it outlives each rig.
            rig.make = [&host, shape, over] {
                auto inst = std::make_unique<Instance>(host, distortionLibrary(), 48000.0f, 256);
                inst->setListValue(PIN_SHAPE, shape);
                inst->setListValue(PIN_OVER, over);
                // "Level" gets no event, so its present value decides. At the default of 0 the
                // "In" event would select silence, and the routine under test would not run.
                inst->buffer(PIN_LEVEL)[0] = 1.0f;
                inst->open();
                inst->sendEvent({0, PIN_IN, STATE_STREAMING});
                return inst;
            };
            rig.inputs.assign(std::begin(inputs), std::end(inputs));
            rig.outputs = {PIN_OUT};
            // Depends only on the pin and the sample number, so instances fed from it get the same
            // input however the samples are split into blocks. "Level" moves between 0.6 and 0.8
            // and so does not reach 0, which would hide the output.
            rig.signal = [](int32_t pin, int32_t n) {
                const auto t = static_cast<float>(n);
                switch (pin) {
                case PIN_IN: return 0.9f * std::sin(0.031f * t);
                case PIN_DISTORTION: return 0.8f;
                case PIN_LIMITER: return 0.333f;
                case PIN_GAIN: return 0.9f;
                case PIN_LEVEL: return 0.7f + 0.1f * std::sin(0.005f * t);
                case PIN_SOFT: return 0.5f;
                case PIN_BOOST_IN: return 1.5f;
                default: return 1.2f;  // "Boost out"
                }
            };
            // Filters are in play for shapes 1 to 3 at x2 or x4, which is 6 of the 12 settings.
            // The other 6 expect Recovery::Twin on every pin, as nothing is carried from sample to
            // sample.
            const bool oversampled = shape != 0 && over != 0;
            for (const PinIndex pin : inputs)
                for (const float bad : {NOT_A_NUMBER, INFINITE}) {
                    // Eight pins with two bad values in 12 settings make 192 cases, so a failure
                    // has to name its own.
                    SCOPED_TRACE("Shape " + std::to_string(shape) + ", over " +
                                 std::to_string(over) + ", pin " + std::to_string(pin) + ", " +
                                 std::to_string(bad));
                    expectRecovery(rig, pin, bad,
                                   oversampled ? inOversampled(pin, bad) : Recovery::Twin);
                }
        }
}

}  // namespace
