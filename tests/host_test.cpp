// The host library: loading, its errors, shared tables, sample-accurate
// events and sleep. A small in-program module records what the host does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host.h"
#include "module_base.h"
#include "shared_library.h"

namespace {

namespace fs = std::filesystem;
using zq::host::Host;
using zq::host::Instance;
using zq::host::Library;
using zq::host::LoadError;
using zq::host::PinEvent;

// ---------------------------------------------------------------------------
// Load errors
// ---------------------------------------------------------------------------

struct LoadCase {
    std::string file;
    std::string stage;
    std::string reason;  // part of the message
};

// The unnamed stream is destroyed at the end of its statement, so the text is written and the file
// closed before the path is handed out. This runs while the parameters of LoadErrors are
// generated, before any test body needs the file.
fs::path textFileNamedSem() {
    const fs::path path = fs::temp_directory_path() / "zq-host-test-not-a-library.sem";
    std::ofstream(path) << "just text\n";
    return path;
}

// GoogleTest finds this through argument-dependent lookup and prints the stage for a parameter,
// not a dump of its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.stage; }

class LoadErrors : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadErrors, NameTheFileTheStageAndTheReason) {
    const LoadCase& c = GetParam();
    // FAIL returns from the test body, so a load that succeeds ends here. An exception of another
    // type is not caught below and fails the test as well.
    try {
        Library::load(c.file);
        FAIL() << "loaded " << c.file;
    } catch (const LoadError& e) {
        EXPECT_EQ(e.stage(), c.stage);
        EXPECT_EQ(e.file(), fs::path(c.file));
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(c.file, 0), 0u) << message;  // starts with the file
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, LoadErrors,
    ::testing::Values(
        LoadCase{"/nonexistent/dir/module.sem", "load", "no such file"},
        LoadCase{textFileNamedSem().string(), "load", "cannot be loaded as a shared library"},
        LoadCase{ZQ_FIXTURE_DIR "/no_exports.sem", "symbol", "getModuleProperties"},
        LoadCase{ZQ_FIXTURE_DIR "/no_properties.sem", "properties", "refused module index 0"},
        LoadCase{ZQ_FIXTURE_DIR "/null_instance.sem", "create", "no instance"},
        LoadCase{ZQ_FIXTURE_DIR "/bad_magic.sem", "record", "wrong magic"}),
    [](const auto& info) {
        // Test names within a suite must be unique, and two cases share the stage "load". The text
        // file's case becomes "loadNotELF" while the missing file's stays "load".
        return info.param.stage + (info.param.file.ends_with("not-a-library.sem") ? "NotELF" : "");
    });

// ---------------------------------------------------------------------------
// The exported entry points of a built module
// ---------------------------------------------------------------------------

TEST(Exports, PropertiesAndMakeModuleFollowTheirContract) {
    std::string error;
    // The library is opened without Library::load so that the two exported functions can be called
    // directly, with arguments chosen here.
    void* lib = zq::host::openSharedLibrary(ZQ_MODULE_DIR "/zq-zuvi.sem", error);
    ASSERT_NE(lib, nullptr) << error;
    auto getProperties = reinterpret_cast<GetModulePropertiesFn>(
        zq::host::sharedLibrarySymbol(lib, "getModuleProperties"));
    auto make = reinterpret_cast<MakeModuleFn>(zq::host::sharedLibrarySymbol(lib, "makeModule"));
    ASSERT_NE(getProperties, nullptr);
    ASSERT_NE(make, nullptr);

    // One known pointer goes into the text fields and 7 and 8 into the two words, so that a field
    // the module leaves alone can be told from one it writes.
    const char* hostText = "host";
    ModuleProperties props{hostText, hostText, hostText, 7, 8, 0};
    // A refused index returns 0 but still writes flags. The name and about checks compare
    // addresses, not characters, so they prove that those fields were left untouched.
    EXPECT_EQ(getProperties(1, &props), 0);
    EXPECT_EQ(props.flags, 0x8C0);
    EXPECT_EQ(props.name, hostText);
    EXPECT_EQ(props.about, hostText);

    // An accepted index replaces the name. EXPECT_STREQ compares its characters, while the id
    // check after it compares pointers: both fields must refer to the same string.
    EXPECT_EQ(getProperties(0, &props), 1);
    EXPECT_STREQ(props.name, "ZQ ZuvI");
    EXPECT_EQ(props.id, props.name);
    EXPECT_EQ(props.word3, 7);
    EXPECT_EQ(props.word4, 8);

    // Changing either of the first two arguments from the accepted pair 0, 1 must give null and no
    // record.
    EXPECT_EQ(make(0, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(make(1, 1, nullptr, nullptr), nullptr);
    ModuleRecord* r = make(0, 1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->magic, MODULE_MAGIC);
    // The record has to be closed before the library is, because the dispatcher's code lives in
    // that library.
    EXPECT_EQ(r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    zq::host::closeSharedLibrary(lib);
}

// ---------------------------------------------------------------------------
// An in-program module that records the host's behaviour
// ---------------------------------------------------------------------------

// Kept out of line so the product is computed at run time, under the
// floating-point state of the moment.
[[gnu::noinline]] float halfOf(float x) {
    // The volatile read hides the value from the optimizer, so the multiplication cannot be folded
    // even when the argument is a constant.
    volatile float v = x;
    return v * 0.5f;
}

// Pins: 0 "In" (audio in), 1 "Out" (audio out), 2 "Choice" (list).
// Out = In + 100 * (number of process calls so far); asks for sleep when
// told to; requests one shared table in open.
class Recorder : public zq::ModuleBase {
public:
    using ModuleBase::ModuleBase;

    // start and count are positions within the block, while clock is the running sample clock at
    // start: a call at sample 10 of a block that began at 64 records 74.
    struct Call {
        int32_t start, count;
        int32_t clock;
        bool operator==(const Call&) const = default;
    };
    // inNow is taken from pin 0 whichever pin changed, so an event on "Choice" also shows where in
    // the input the handler ran.
    struct Seen {
        int32_t pin, state, clock;
        float inNow;
        int16_t choice;
        bool operator==(const Seen&) const = default;
    };

    // Each description passes the address of the member tied to the pin. For audio pins the host
    // stores a buffer pointer there, for the list its value. Returning false from index 3 on
    // leaves the host with three pins.
    bool getPinProperties(int32_t index, PinProperties* p) override {
        switch (index) {
        case 0: zq::describePin(p, &in, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "5"); return true;
        case 1: zq::describePin(p, &out, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out"); return true;
        case 2:
            zq::describePin(p, &choice, PIN_DIR_IN, PIN_TYPE_LIST, "Choice", "2", "a=0,b=1,c=2");
            return true;
        default: return false;
        }
    }
    void open() override {
        ModuleBase::open();
        const char name[] = "recorder-table";
        // The host writes the table's address through the pointer passed here. A nonzero result
        // means this instance asked first for this name and sample rate and has to fill the table.
        tableIsNew = callHost(HOST_SHARED_TABLE, reinterpret_cast<intptr_t>(&table), 5,
                              const_cast<char*>(name), getSampleRate()) != 0;
        // Just element 0 is written, and by the first requester alone. A later instance that reads
        // 1 there must be looking at the same memory, and element 4 still shows what the host put
        // in.
        if (tableIsNew) table[0] = 1.0f;
        setProcess(&zq::routine<Recorder, &Recorder::process>);
    }
    // Every change is recorded, but only those of pin 0 are passed on to the output. An event on
    // "Choice" therefore adds to seen without causing an announcement.
    void onPinStateChanged(zq::Pin* pin) override {
        seen.push_back(
            {pin->index(), pin->state(), getSampleClock(), getPin(0)->valueNow(), choice});
        if (pin->index() == 0) getPin(1)->sendState(getSampleClock(), pin->state());
    }
    void process(int32_t start, int32_t count) {
        // The call is recorded before the loop, so calls.size() already counts it: the first call
        // adds 100, the second 200.
        calls.push_back({start, count, getSampleClock()});
        // Measured here because this code runs under the floating-point state the host sets up for
        // modules.
        halfOfSmallest = halfOf(std::numeric_limits<float>::min());
        for (int32_t k = start; k < start + count; ++k)
            out[k] = in[k] + 100.0f * static_cast<float>(calls.size());
        // Sleep is requested after the samples are written, so the call that asks for it still
        // delivers its whole range.
        if (sleepAfterNextCall) callHost(HOST_SLEEP);
    }

    float* in = nullptr;
    float* out = nullptr;
    int16_t choice = 0;
    float* table = nullptr;
    bool tableIsNew = false;
    bool sleepAfterNextCall = false;
    std::vector<Call> calls;
    std::vector<Seen> seen;
    // Halving a positive number cannot give -1, so that value means process has not run.
    float halfOfSmallest = -1.0f;  // subnormal, or 0 under flush-to-zero
};

Instance::Maker recorderMaker() {
    return [](HostCallback cb, void* handle) { return (new Recorder(cb, handle))->moduleRecord(); };
}

// The object is taken as a ModuleBase first and then cast down. The downcast is unchecked, so this
// is valid only for instances made with recorderMaker.
Recorder& recorderOf(Instance& instance) {
    return *static_cast<Recorder*>(static_cast<zq::ModuleBase*>(instance.record()->object));
}

TEST(Instance, DefaultsAndValueVariablesAreSetBeforeOpen) {
    Host host;
    // open is not called in this test, so everything checked below must have been set up by the
    // constructor.
    Instance inst(host, recorderMaker(), 48000.0f, 16);
    Recorder& r = recorderOf(inst);
    EXPECT_EQ(r.getSampleRate(), 48000.0f);
    EXPECT_EQ(r.getBlockSize(), 16);
    EXPECT_EQ(r.in, inst.buffer(0));
    EXPECT_EQ(r.out, inst.buffer(1));
    EXPECT_EQ(r.choice, 2);               // the list default
    // Five volts are 0.5 in sample values. Looking at the last of the 16 samples shows that the
    // default reaches the end of the buffer.
    EXPECT_EQ(inst.buffer(0)[15], 0.5f);  // "5" volts
    EXPECT_EQ(inst.buffer(2), nullptr);   // a list pin has no buffer
    ASSERT_EQ(inst.pins().size(), 3u);
    EXPECT_EQ(inst.pins()[2].choices.size(), 3u);
    EXPECT_EQ(inst.pins()[2].choices[2].name, "c");
}

TEST(Instance, EventsSplitTheBlockAtTheirSample) {
    Host host;
    Instance inst(host, recorderMaker(), 48000.0f, 64);
    inst.open();
    Recorder& r = recorderOf(inst);
    // Each input sample equals its position, so a recorded inNow of 10 identifies sample 10.
    for (int k = 0; k < 64; ++k) inst.buffer(0)[k] = static_cast<float>(k);

    inst.run(64);  // clock 0 .. 63
    // Two events share sample 10 and cause a single cut. The block of 64 falls into 0 .. 9, 10 ..
    // 29 and 30 .. 63, which gives counts of 10, 20 and 34 and clocks of 64, 74 and 94.
    const PinEvent events[] = {
        {10, 0, STATE_STREAMING}, {10, 2, STATE_STEP, true, 1}, {30, 0, STATE_STEP}};
    inst.run(64, events);  // clock 64 .. 127

    const std::vector<Recorder::Call> calls{{0, 64, 0}, {0, 10, 64}, {10, 20, 74}, {30, 34, 94}};
    EXPECT_EQ(r.calls, calls);
    // The handler sees the pin's state, the clock of its sample, the input
    // sample there, and a list value written just before the event.
    const std::vector<Recorder::Seen> seen{{0, STATE_STREAMING, 74, 10.0f, 2},
                                           {2, STATE_STEP, 74, 10.0f, 1},
                                           {0, STATE_STEP, 94, 30.0f, 1}};
    EXPECT_EQ(r.seen, seen);
    // Three events were seen but two announced, since the recorder forwards pin 0 alone.
    const auto announced = inst.takeAnnouncements();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].pin, 1);
    EXPECT_EQ(announced[0].clock, 74);
    EXPECT_EQ(announced[1].state, STATE_STEP);
    EXPECT_EQ(announced[1].clock, 94);
    EXPECT_EQ(inst.outputState(1), STATE_STEP);
    EXPECT_EQ(inst.clock(), 128);
}

TEST(Instance, SleepStopsCallsAndHoldsTheOutputUntilTheNextEvent) {
    Host host;
    Instance inst(host, recorderMaker(), 48000.0f, 8);
    inst.open();
    Recorder& r = recorderOf(inst);
    float* in = inst.buffer(0);
    for (int k = 0; k < 8; ++k) in[k] = static_cast<float>(k);

    r.sleepAfterNextCall = true;
    inst.run(8);
    EXPECT_TRUE(inst.sleeping());
    // Cleared so that the call after waking does not ask for sleep again, which would break the
    // check that the instance is awake.
    r.sleepAfterNextCall = false;
    // The last input sample is 7 and this was the first call: 7 + 100 = 107.
    EXPECT_EQ(inst.buffer(1)[7], 107.0f);

    inst.run(8);
    EXPECT_EQ(r.calls.size(), 1u);
    // The previous run left 100 .. 107 in this buffer, so finding 107 in every sample shows that
    // the host filled it with the last value.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(inst.buffer(1)[k], 107.0f);

    const PinEvent wake[] = {{4, 0, STATE_STEP}};
    inst.run(8, wake);
    EXPECT_FALSE(inst.sleeping());
    ASSERT_EQ(r.calls.size(), 2u);
    // Two blocks of 8 went by before this one, so sample 4 is at clock 16 + 4 = 20: the clock kept
    // advancing during sleep.
    EXPECT_EQ(r.calls[1], (Recorder::Call{4, 4, 20}));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(inst.buffer(1)[k], 107.0f);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(inst.buffer(1)[k], static_cast<float>(k) + 200.0f);
}

TEST(Instance, ModulesRunWithFlushToZeroUnlessExactSubnormalsAreAsked) {
    const float subnormal = std::numeric_limits<float>::min() * 0.5f;
    // A precondition: if the test's own thread already flushed subnormals, the two modes could not
    // be told apart.
    ASSERT_EQ(halfOf(std::numeric_limits<float>::min()), subnormal);
    for (const bool flush : {true, false}) {
        Host host;
        host.setFlushDenormals(flush);
        Instance inst(host, recorderMaker(), 48000.0f, 8);
        inst.open();
        inst.run(8);
        EXPECT_EQ(recorderOf(inst).halfOfSmallest, flush ? 0.0f : subnormal) << "flush " << flush;
        // The caller gets its own state back.
        EXPECT_EQ(halfOf(std::numeric_limits<float>::min()), subnormal) << "flush " << flush;
    }
}

TEST(Instance, RejectsMisuse) {
    Host host;
    Instance inst(host, recorderMaker(), 48000.0f, 8);
    inst.open();
    // Run lengths 0 and 9 lie just outside the accepted 1 .. 8. Likewise, the event at sample 8 is
    // one past the last sample, and pin 3 is one past the last pin.
    EXPECT_THROW(inst.run(0), std::invalid_argument);
    EXPECT_THROW(inst.run(9), std::invalid_argument);
    const PinEvent late[] = {{8, 0, STATE_STEP}};
    EXPECT_THROW(inst.run(8, late), std::invalid_argument);
    const PinEvent noPin[] = {{0, 3, STATE_STEP}};
    EXPECT_THROW(inst.run(8, noPin), std::invalid_argument);
    // A second open is an error of state, not of an argument, hence the other exception type.
    EXPECT_THROW(inst.open(), std::logic_error);
}

// An input given another buffer before open reads it through its value
// variable and the host's answers; only an audio input, and only before open.
TEST(Instance, AnInputCanReadABufferItDoesNotOwn) {
    Host host;
    Instance inst(host, recorderMaker(), 48000.0f, 4);
    const float samples[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_THROW(inst.shareBuffer(1, samples), std::invalid_argument);  // an output
    EXPECT_THROW(inst.shareBuffer(2, samples), std::invalid_argument);  // a list pin
    EXPECT_THROW(inst.shareBuffer(0, nullptr), std::invalid_argument);
    // The three refused calls above must leave the instance able to accept this one.
    inst.shareBuffer(0, samples);
    Recorder& r = recorderOf(inst);
    // The samples are read in place, not copied: the value variable, buffer() and the host's
    // answer all give the caller's own address.
    EXPECT_EQ(r.in, samples);
    EXPECT_EQ(inst.buffer(0), samples);
    EXPECT_EQ(r.callHost(HOST_GET_PIN_BUFFER, 0), reinterpret_cast<intptr_t>(samples));
    inst.open();
    EXPECT_EQ(r.getPin(0)->valueNow(), 1.0f);
    inst.run(4);
    EXPECT_EQ(inst.buffer(1)[3], 104.0f);
    // The same arguments were accepted earlier; what makes them fail now is that the instance is
    // open.
    EXPECT_THROW(inst.shareBuffer(0, samples), std::logic_error);
}

TEST(SharedTables, FirstRequesterFillsAndLaterOnesShare) {
    Host host;
    // Held by pointer so that it can be destroyed midway while the host and the other instances
    // live on.
    auto first = std::make_unique<Instance>(host, recorderMaker(), 48000.0f, 8);
    first->open();
    Recorder& a = recorderOf(*first);
    EXPECT_TRUE(a.tableIsNew);
    EXPECT_EQ(a.table[4], 0.0f);  // zero-filled, including the unfilled last element

    Instance second(host, recorderMaker(), 48000.0f, 8);
    second.open();
    EXPECT_FALSE(recorderOf(second).tableIsNew);
    EXPECT_EQ(recorderOf(second).table, a.table);
    EXPECT_EQ(recorderOf(second).table[0], 1.0f);

    // Another sample rate is another table.
    Instance other(host, recorderMaker(), 44100.0f, 8);
    other.open();
    EXPECT_TRUE(recorderOf(other).tableIsNew);

    // Kept while any instance that obtained it lives.
    first.reset();
    // The reference a is dangling once its instance is gone, so the table is checked through the
    // second one.
    EXPECT_EQ(recorderOf(second).table[0], 1.0f);
    // One table is the 48000 one, still held by second, and one the 44100 one held by other.
    EXPECT_EQ(host.liveTableCount(), 2u);
}

TEST(SharedTables, ATableNobodyHoldsIsBuiltAgain) {
    Host host;
    { Instance(host, recorderMaker(), 48000.0f, 8).open(); }
    // The temporary instance was destroyed at the end of its statement, and the table had no other
    // holder.
    EXPECT_EQ(host.liveTableCount(), 0u);
    Instance again(host, recorderMaker(), 48000.0f, 8);
    again.open();
    EXPECT_TRUE(recorderOf(again).tableIsNew);
}

TEST(ListText, ChoicesTakeTheirValueAfterTheLastEquals) {
    // Five entries give four choices: "bad=x" is dropped because its value is not a number. It
    // still counts as a position, so "plain", which has no value of its own, gets 4 and not 3.
    const auto choices = zq::host::parseListText("*Mgd=0,--=20,off=1,bad=x,plain");
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].name, "*Mgd");
    EXPECT_EQ(choices[1].name, "--");
    EXPECT_EQ(choices[1].value, 20);
    EXPECT_EQ(choices[2].value, 1);
    EXPECT_EQ(choices[3].name, "plain");
    EXPECT_EQ(choices[3].value, 4);  // its position
    EXPECT_TRUE(zq::host::parseListText("").empty());
}

}  // namespace
