// The filter module as the host sees it: its description, what open prepares,
// and the handler's decisions on "In", "Mode" and "Voice".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

using zq::filter::MODE_COUNT;
using zq::filter::modeTable;
using zq::host::Library;

// The same template instantiation that the module installs when it goes idle, so the tests can
// compare the pointers.
ProcessRoutine idleRoutine() { return &zq::routine<Module, &Module::idleRoutine>; }

TEST(FilterLibrary, DescribesModuleAndPins) {
    const auto library = Library::load(ZQ_MODULE_DIR "/zq-lpf-over.sem");
    EXPECT_EQ(library->name(), "ZQ-LPF over");
    EXPECT_EQ(library->id(), "ZQ-LPF over");
    EXPECT_EQ(library->flags(), 0x8C0);
    EXPECT_NE(library->about().find("2.5"), std::string::npos);

    struct Expected {
        const char* name;
        int32_t direction, datatype;
        const char* defaultText;
    };
    // In pin order, since the loop pairs entry i with pin i and compares i with MODE.
    const Expected expected[] = {
        {"In", PIN_DIR_IN, PIN_TYPE_AUDIO, "0"},        {"Cutoff", PIN_DIR_IN, PIN_TYPE_AUDIO, "5"},
        {"Res", PIN_DIR_IN, PIN_TYPE_AUDIO, "0"},       {"Out", PIN_DIR_OUT, PIN_TYPE_AUDIO, "0"},
        {"Mode", PIN_DIR_IN, PIN_TYPE_LIST, "0"},       {"Voice", PIN_DIR_IN, PIN_TYPE_AUDIO, "0"},
        {"SVF Poles", PIN_DIR_IN, PIN_TYPE_AUDIO, "0"},
    };
    // ASSERT, not EXPECT: the loop below indexes the pins by the length of this list and would run
    // past a shorter one.
    ASSERT_EQ(library->pins().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& pin = library->pins()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(pin.name, expected[i].name);
        EXPECT_EQ(pin.direction, expected[i].direction);
        EXPECT_EQ(pin.datatype, expected[i].datatype);
        EXPECT_EQ(pin.defaultText, expected[i].defaultText);
        EXPECT_EQ(pin.flags, 0);
        if (i != MODE) {
            EXPECT_EQ(pin.listText, "");
        }
    }
    EXPECT_EQ(library->pins()[MODE].listText,
              "*Mgd=0,NoRes=1,Mg*=2,MgL=3,MgL2*=4,MgL3*=5,LP18*=6,Hq=7,HqM=8,LoM=9,LP18=10,"
              "BP18a=11,BP18b=12,LP12=13,BP12a=14,BP12b=15,LP6=16,BP6a=17,BP6b=18,HP=19,--=20,"
              "MgLd*=21,LP18d*=22,SvLP=23,SvHP=24,SvBP=25,SvBR=26,LpCS=27,HpCS=28,BpCS=29,"
              "RsvLp=30,RsvHp=31,RsvBp=32,RsvBr=33,Synthi*=34,Vcs3**=35");

    // The mode table follows the list: entry n is the mode the list calls n.
    const auto& choices = library->pins()[MODE].choices;
    // The list text runs from 0 to 35, so this holds only with a MODE_COUNT of 36. The loop then
    // uses each choice's value as an index into modeTable.
    ASSERT_EQ(choices.size(), static_cast<size_t>(MODE_COUNT));
    for (const auto& choice : choices) EXPECT_EQ(choice.name, modeTable[choice.value].name);
}

// Goes through the library file, not the Module class, and so judges by the buffers alone.
TEST(FilterLibrary, RendersThroughTheLoadedModule) {
    Host host;
    Instance inst(host, Library::load(ZQ_MODULE_DIR "/zq-lpf-over.sem"), 44100.0f, 64);
    inst.setListValue(MODE, modeValue(Mode::NoRes));
    inst.open();
    // Without this event the mode's routine would not be installed, whatever the buffers hold.
    inst.sendEvent({0, IN, STATE_STREAMING});
    std::fill_n(inst.buffer(IN), 64, 1.0f);
    std::fill_n(inst.buffer(CUTOFF), 64, 0.9f);
    // 1280 samples in all, enough for the four stages to settle to within 1e-6.
    for (int b = 0; b < 20; ++b) inst.run(64);
    // Each bilinear stage has gain 1 at 0 Hz.
    EXPECT_NEAR(inst.buffer(OUT)[63], 1.0f, 1e-6f);
}

// Idle time is counted in samples, not in calls: with a block size of 64, runs of 40 and 23 leave
// one sample to go, and the run of 1 puts the module to sleep.
TEST(FilterOpen, SilentInputGoesIdleAndSleepsAfterOneBlockSize) {
    Host host;
    auto inst = makeFilter(host, 44100.0f, 64);
    inst->open();
    const auto said = inst->takeAnnouncements();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].pin, OUT);
    EXPECT_EQ(said[0].state, STATE_STEP);
    EXPECT_EQ(inst->record()->process, idleRoutine());

    // Marks to read the result by: the 0.5 must not reach "Out", and a 7 that survives shows a
    // sample the routine did not write.
    std::fill_n(inst->buffer(IN), 64, 0.5f);
    std::fill_n(inst->buffer(OUT), 64, 7.0f);
    inst->run(40);
    EXPECT_FALSE(inst->sleeping());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(inst->buffer(OUT)[i], i < 40 ? 0.0f : 7.0f) << i;
    inst->run(23);
    EXPECT_FALSE(inst->sleeping());
    inst->run(1);
    EXPECT_TRUE(inst->sleeping());
}

// A non-zero "In" at open rules out the idle routine, and without a streaming event the mode's
// routine is not installed either. The process pointer therefore stays as it was before open, and
// nothing is announced.
TEST(FilterOpen, HeldNonZeroInputInstallsNothing) {
    Host host;
    auto inst = makeFilter(host);
    inst->buffer(IN)[0] = 0.3f;
    const ProcessRoutine before = inst->record()->process;
    inst->open();
    EXPECT_TRUE(inst->takeAnnouncements().empty());
    EXPECT_EQ(inst->record()->process, before);
    EXPECT_EQ(inst->processChanges(), 0);
}

// The rate next above 44100 that a float can hold tells a strict comparison from one that includes
// 44100 itself.
TEST(FilterOpen, SampleRateChoosesTheVoltageModelLoopGain) {
    struct Case {
        float rate, synthiGain, fbTail;
    };
    // Above 44100 Hz (strictly) the loop gain of "Synthi*" is 0.918 and
    // fbCurve ends at 0.179, else 0.93 and 0.18146.
    for (const Case c : {Case{48000.0f, 0.918f, 0.179f}, Case{44100.0f, 0.93f, 0.18146f},
                         Case{std::nextafter(44100.0f, 1e6f), 0.918f, 0.179f},
                         Case{22050.0f, 0.93f, 0.18146f}, Case{96000.0f, 0.918f, 0.179f}}) {
        SCOPED_TRACE(c.rate);
        Host host;
        auto inst = makeFilter(host, c.rate);
        inst->open();
        const VoltageFamily& m = moduleOf(*inst).family<VoltageFamily>();
        EXPECT_EQ(m.synthiGain, c.synthiGain);
        // Of the three entries checked only the last two depend on the rate. They hold the same
        // value, so the curve is flat between them.
        EXPECT_EQ(m.fbCurve[9], 0.17f);
        EXPECT_EQ(m.fbCurve[10], c.fbTail);
        EXPECT_EQ(m.fbCurve[11], c.fbTail);
    }
}

TEST(FilterOpen, StoresTheOversamplingCoefficientsAndClearsTheFilters) {
    Host host;
    auto inst = makeFilter(host);
    inst->open();
    const Module& m = moduleOf(*inst);
    const OnePoleFamily& onePole = m.family<OnePoleFamily>();
    // Every family that runs at twice the rate keeps the frame of its own.
    for (const zq::filter::Oversampler<2>* frame :
         {&onePole.frame2x, &m.family<Ladder2xFamily>().frame2x, &m.family<Pole2xFamily>().frame2x,
          &m.family<VoltageFamily>().frame2x}) {
        // One entry of b and one of a stand for the set. They are compared exactly, because the
        // coefficients are stored as they are written, not computed.
        EXPECT_EQ(frame->coefs.b[3], 0.0624194f);
        EXPECT_EQ(frame->coefs.a[6], 0.3078565f);
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(frame->state.up.x[j], 0.0f);
            EXPECT_EQ(frame->state.down.y[j], 0.0f);
        }
    }
    // The 4x frame works in double, so these literals carry no f; values that had passed through
    // float would not match.
    EXPECT_EQ(onePole.frame4x.coefs.b[0], 5.014767713646144e-05);
    EXPECT_EQ(onePole.frame4x.coefs.a[3], -12.424898405841082);
    for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(onePole.frame4x.state.up.y[j], 0.0);
        EXPECT_EQ(onePole.frame4x.state.down.x[j], 0.0);
    }
    const StateVariableFamily& sv = m.family<StateVariableFamily>();
    EXPECT_EQ(sv.rsvLevelTable[17], 0.75f);
    EXPECT_EQ(sv.rsvMakeupTable[19], 1.5f);
    const VoltageFamily& voltage = m.family<VoltageFamily>();
    EXPECT_EQ(voltage.outCurve[7], 1.1f);
    EXPECT_EQ(voltage.tuneCurveB[4], 0.000049f);
}

// Every test gets a fresh instance that starts idle, so a test that needs the mode's routine must
// first send the streaming event for "In".
class FilterHandler : public ::testing::Test {
protected:
    // Opened with "In" at 0 (idle), in "Hq".
    void SetUp() override {
        // The block size of 64 is also the idle countdown that InputFallingToZeroGoesIdle expects.
        inst = makeFilter(host, 44100.0f, 64);
        inst->setListValue(MODE, modeValue(Mode::Hq));
        inst->open();
        // Takes away what open announced, so that a test sees only what its own events cause.
        inst->takeAnnouncements();
    }

    Module& module() { return moduleOf(*inst); }
    ProcessRoutine routineOf(Mode mode) { return modeEntry(mode).routine; }

    // Runs one block of a loud signal so that the filter state is far from 0.
    void excite() {
        // Res is above 0 because "Hq" holds its resonant cascade still otherwise, and only the
        // plain one would move.
        for (int i = 0; i < 64; ++i) {
            inst->buffer(IN)[i] = std::sin(0.3f * static_cast<float>(i)) * 0.8f;
            inst->buffer(CUTOFF)[i] = 0.6f;
            inst->buffer(RES)[i] = 0.7f;
        }
        inst->run(64);
    }

    // Looks at the two cascades of the ladder family only, where "Hq" keeps its state. One
    // non-zero stage in either makes it false.
    bool stateCleared() {
        const LadderFamily& m = module().family<LadderFamily>();
        for (int j = 0; j < 4; ++j)
            if (m.ladder.out[j] != 0.0f || m.plain.out[j] != 0.0f) return false;
        return true;
    }

    // Declared before inst and so destroyed after it: the instance is made with this host.
    Host host;
    std::unique_ptr<Instance> inst;
};

TEST_F(FilterHandler, StreamingInputAnnouncesStreamingAndInstallsTheMode) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    const auto said = inst->takeAnnouncements();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].pin, OUT);
    EXPECT_EQ(said[0].state, STATE_STREAMING);
    EXPECT_EQ(inst->record()->process, routineOf(Mode::Hq));
}

// A still input is not a silent one: at a held 0.3 the filter has to go on running. "Out" was
// already announced as streaming, so nothing new is said, and the state is kept.
TEST_F(FilterHandler, InputHeldAtNonZeroKeepsTheModeRunning) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    excite();
    inst->takeAnnouncements();
    inst->buffer(IN)[0] = 0.3f;
    inst->sendEvent({0, IN, STATE_CONSTANT});
    EXPECT_TRUE(inst->takeAnnouncements().empty());
    EXPECT_EQ(inst->record()->process, routineOf(Mode::Hq));
    EXPECT_FALSE(stateCleared());
}

TEST_F(FilterHandler, InputFallingToZeroGoesIdle) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    inst->takeAnnouncements();
    inst->buffer(IN)[0] = 0.0f;
    inst->sendEvent({0, IN, STATE_STEP});
    const auto said = inst->takeAnnouncements();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].state, STATE_STEP);
    EXPECT_EQ(inst->record()->process, idleRoutine());
    // The countdown starts at the full block size, since no idle sample has been rendered yet.
    EXPECT_EQ(module().idleSamplesLeft, 64);
}

// The chosen mode is remembered, not dropped: no second "Mode" event is sent, yet the streaming
// event installs "MgL" in place of the "Hq" set before open.
TEST_F(FilterHandler, ModeChosenWhileInputIsStillWaitsForStreaming) {
    inst->sendEvent({0, MODE, STATE_STEP, true, modeValue(Mode::MgL)});
    EXPECT_TRUE(inst->takeAnnouncements().empty());
    EXPECT_EQ(inst->record()->process, idleRoutine());

    inst->sendEvent({0, IN, STATE_STREAMING});
    EXPECT_EQ(inst->record()->process, routineOf(Mode::MgL));
}

TEST_F(FilterHandler, ModeChangeWhileStreamingClearsAndInstalls) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    excite();
    inst->takeAnnouncements();
    // Without this check a state that had been zero all along would pass for a cleared one.
    ASSERT_FALSE(stateCleared());
    inst->sendEvent({0, MODE, STATE_STEP, true, modeValue(Mode::LoM)});
    EXPECT_TRUE(inst->takeAnnouncements().empty());
    EXPECT_EQ(inst->record()->process, routineOf(Mode::LoM));
    EXPECT_TRUE(stateCleared());
}

TEST_F(FilterHandler, ModeWithoutRoutineOrOutsideTheListInstallsNothing) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    for (const int16_t value :
         {int16_t{-1}, int16_t{MODE_COUNT}, int16_t{1000}, modeValue(Mode::MgdOver)}) {
        // A mode that has a routine would rightly be installed, so it is left out here. The range
        // is tested first because value indexes the table; MODE_COUNT itself is the first number
        // past its end.
        if (value >= 0 && value < MODE_COUNT && modeTable[value].routine != nullptr) continue;
        SCOPED_TRACE(value);
        inst->sendEvent({0, MODE, STATE_STEP, true, value});
        // The earlier mode goes on running, so a refused value does not silence the filter.
        EXPECT_EQ(inst->record()->process, routineOf(Mode::Hq));
    }
}

TEST_F(FilterHandler, VoiceRisingThroughZeroClearsTheState) {
    inst->sendEvent({0, IN, STATE_STREAMING});
    struct Step {
        float voice;
        bool clears;
    };
    // 0 -> 1 clears, 1 -> 2 does not, 2 -> 0 does not, 0 -> 0.5 clears;
    // a NaN on either side is no rising edge.
    const Step steps[] = {{1.0f, true}, {2.0f, false}, {0.0f, false}, {0.5f, true}, {-1.0f, false},
                          {NAN, false}, {1.0f, false}, {0.0f, false}, {1.0f, true}};
    // The order of the steps matters, since each is judged against the voice value before it. The
    // 1.0 after the NaN finds the NaN as its predecessor, not the -1.0, and clears nothing; only
    // the 1.0 that follows a 0 clears again.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.voice);
        // Fills the state anew for each step, as the step before may have cleared it.
        excite();
        ASSERT_FALSE(stateCleared());
        // Written before the event goes out, because the handler reads the new voice value from
        // the buffer.
        inst->buffer(VOICE)[0] = s.voice;
        inst->sendEvent({0, VOICE, STATE_STEP});
        EXPECT_EQ(stateCleared(), s.clears);
        EXPECT_EQ(inst->record()->process, routineOf(Mode::Hq));
    }
}

// Every piece of every family's state, with no padding inside: its address,
// its size and a name for the failure.
struct StatePiece {
    const char* name;
    // Points into the Module and owns nothing, so a piece must not be used after its instance is
    // gone.
    void* at;
    size_t size;
};

// Takes a reference, so that the address and the size are those of the member itself and not of a
// copy.
template <class T>
StatePiece piece(const char* name, T& t) {
    return {name, &t, sizeof t};
}

// Adds the three parts one by one, not the struct as a whole: clearing by assignment need not
// touch padding bytes, and allZero would then find the fill pattern in them.
template <int N>
void addFrame(std::vector<StatePiece>& pieces, const char* name,
              zq::filter::OversamplingState<N>& s) {
    pieces.push_back(piece(name, s.up));
    pieces.push_back(piece(name, s.down));
    pieces.push_back(piece(name, s.prev));
}

// Kept by hand: state added to a family is covered by the reset test only once it is listed here
// too.
std::vector<StatePiece> everyStatePiece(Module& m) {
    auto& ladder = m.family<LadderFamily>();
    auto& onePole = m.family<OnePoleFamily>();
    auto& ladder2x = m.family<Ladder2xFamily>();
    auto& pole = m.family<PoleFamily>();
    auto& pole2x = m.family<Pole2xFamily>();
    auto& voltage = m.family<VoltageFamily>();
    std::vector<StatePiece> pieces = {
        piece("ladder", ladder.ladder),
        piece("plain cascade", ladder.plain),
        piece("one-pole ladder", onePole.ladder),
        piece("2x ladder", ladder2x.ladder),
        piece("pole core", pole.ladder),
        piece("pole high-pass", pole.hp),
        piece("2x pole", pole2x.ladder),
        piece("voltage ladder", voltage.ladder),
        piece("state-variable pair", m.family<StateVariableFamily>().sv),
        piece("single stage", m.family<SingleStageFamily>().stage),
    };
    addFrame(pieces, "one-pole 2x frame", onePole.frame2x.state);
    addFrame(pieces, "one-pole 4x frame", onePole.frame4x.state);
    addFrame(pieces, "2x ladder frame", ladder2x.frame2x.state);
    addFrame(pieces, "2x pole frame", pole2x.frame2x.state);
    addFrame(pieces, "voltage frame", voltage.frame2x.state);
    return pieces;
}

// Compares bytes, not numbers, which is stricter than == 0: a -0.0 has its sign bit set and fails.
bool allZero(const StatePiece& p) {
    const auto* bytes = static_cast<const unsigned char*>(p.at);
    return std::all_of(bytes, bytes + p.size, [](unsigned char b) { return b == 0; });
}

TEST(FilterReset, ClearsEveryFilterStateAndForcesNewCoefficients) {
    Host host;
    auto inst = streamingFilter(host, Mode::Hq);
    Module& m = moduleOf(*inst);
    // Makes the mode take up these controls, so that the same values later on are no change and
    // would not renew the coefficients by themselves.
    renderControls(*inst, constantControls(256, 0.9f, 0.4f, 0.8f));
    // Stand-ins for whatever a routine left behind: 0.74 in every float, 4.2e-5
    // in every double.
    const std::vector<StatePiece> pieces = everyStatePiece(m);
    for (const StatePiece& p : pieces) std::memset(p.at, 0x3f, p.size);
    LadderFamily& ladder = m.family<LadderFamily>();
    // A marker, to tell a k that was left alone from one that was computed again.
    ladder.coefs.k = 0.25f;

    m.resetFilter();

    for (const StatePiece& p : pieces) EXPECT_TRUE(allZero(p)) << p.name;
    EXPECT_EQ(ladder.coefs.k, 0.25f) << "coefficients are left for the next sample to renew";

    // The controls did not change, yet the next sample renews k.
    renderControls(*inst, constantControls(1, 0.9f, 0.4f, 0.8f));
    // Cutoff 0.4 is table position 4000. 0.4f lies slightly above 0.4, but its product with 10000
    // rounds to 4000 in float, so k is that entry exactly, without interpolation.
    EXPECT_EQ(ladder.coefs.k, m.tables().ok0Pitch.data[4000]);
}

}  // namespace
}  // namespace filter_test
