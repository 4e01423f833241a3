// The module frame driven by a small fake host that records every call.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module_base.h"

namespace {

using zq::ModuleBase;
using zq::Pin;

// One host call as the callback received it. The float argument isn't kept here; FakeHost stores
// it for table requests alone.
struct HostCall {
    int32_t opcode;
    intptr_t index;
    intptr_t value;
    void* ptr;
};

// Answers the host opcodes the frame uses and records every call.
struct FakeHost {
    int32_t pinCount = 0;
    int32_t clock = 0;
    int32_t blockStart = 0;
    // Outer index is the host pin, inner index the sample within the block.
    std::vector<std::vector<float>> buffers;
    std::vector<HostCall> calls;
    // Its size, 8, decides the answer to a table request: a request for 8 values is answered 1,
    // any other count 0.
    std::vector<float> table = std::vector<float>(8);
    std::string tableName;
    float tableArgument = 0.0f;

    // A static function, because the module holds a plain function pointer. It finds its FakeHost
    // through the record's host handle, so a test whose module calls the host must pass the
    // FakeHost's address as that handle.
    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                             void* ptr, float opt) {
        auto* self = static_cast<FakeHost*>(record->hostHandle);
        // Recorded before the switch, so opcodes that fall to the default are counted as well.
        self->calls.push_back({opcode, index, value, ptr});
        switch (opcode) {
        case HOST_SHARED_TABLE: {
            // A host may write into the name buffer; the caller's own text
            // must not be the buffer.
            auto* name = static_cast<char*>(ptr);
            // The text is copied before its first character is overwritten; the other way round,
            // tableName would start with '#'.
            self->tableName = name;
            name[0] = '#';
            self->tableArgument = opt;
            *reinterpret_cast<float**>(index) = self->table.data();
            // The table address has been handed over by now whatever the count, so a caller that
            // gets 0 still has the pointer.
            return value == static_cast<intptr_t>(self->table.size()) ? 1 : 0;
        }
        case HOST_GET_PIN_COUNT: return self->pinCount;
        case HOST_GET_SAMPLE_CLOCK: return self->clock;
        case HOST_GET_BLOCK_START: return self->blockStart;
        case HOST_GET_PIN_BUFFER:
            // A pin without a buffer gets address 0. Tests that need audio data must therefore
            // fill buffers before open.
            return index < static_cast<intptr_t>(self->buffers.size())
                       ? reinterpret_cast<intptr_t>(self->buffers[index].data())
                       : 0;
        default: return 0;
        }
    }

    int count(int32_t opcode) const {
        int n = 0;
        for (const auto& c : calls) n += c.opcode == opcode;
        return n;
    }
};

struct Description {
    int32_t datatype;
    int32_t flags;
};

// A module whose descriptions come from the test. It records which
// descriptions were fetched and what its handler saw.
class TestModule : public ModuleBase {
public:
    TestModule(HostCallback cb, void* handle, std::vector<Description> descriptions,
               bool* destroyed = nullptr)
        : ModuleBase(cb, handle), descriptions_(std::move(descriptions)), destroyed_(destroyed) {
        // Sized once and not resized afterwards: pins keep the addresses of these elements, and a
        // later reallocation would leave them dangling.
        values_.resize(descriptions_.size());
    }
    ~TestModule() override {
        // The flag belongs to the test and must outlive the module, since it is read after the
        // object is gone.
        if (destroyed_ != nullptr) *destroyed_ = true;
    }

    bool getPinProperties(int32_t index, PinProperties* p) override {
        // Noted before the range check, so refused indexes appear in the list too. The expected
        // lists of the pin walk count on that.
        fetched.push_back(index);
        if (index < 0 || static_cast<size_t>(index) >= descriptions_.size()) return false;
        // Hands out the address of this description's own value variable, which lets a test tell
        // by pointer which description a pin was bound to.
        zq::describePin(p, &values_[index], PIN_DIR_IN, descriptions_[index].datatype, "pin",
                        nullptr, nullptr, descriptions_[index].flags);
        return true;
    }
    // Copies the state while the handler runs. A step has already gone back to constant by the
    // time sendEvent returns, so reading the pin later would miss it.
    void onPinStateChanged(Pin* pin) override { seen.push_back({pin->index(), pin->state()}); }
    void onSignal() override { hooks.push_back("signal"); }
    void onSignalIndex(int32_t i) override { hooks.push_back("signalIndex " + std::to_string(i)); }
    intptr_t onDataEvent(int32_t a, int32_t b, uint16_t c) override {
        hooks.push_back("data " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(c));
        // An arbitrary non-zero answer, so a test can see that the handler's result travels back
        // through the event entry.
        return 77;
    }
    void onMessage(int32_t v, int32_t i, void*) override {
        hooks.push_back("message " + std::to_string(v) + " " + std::to_string(i));
    }
    void close() override { hooks.push_back("close"); }

    void* valueVariable(int32_t description) { return &values_[description]; }

    std::vector<int32_t> fetched;
    std::vector<std::pair<int32_t, int32_t>> seen;  // (pin index, state during the handler)
    std::vector<std::string> hooks;

private:
    std::vector<Description> descriptions_;
    // Elements are pointer-sized because a test stores a buffer address in one for an audio pin.
    std::vector<intptr_t> values_;  // one value variable per description
    bool* destroyed_;
};

// Goes through the function pointer in the module's record, as a host does, instead of calling the
// module's methods directly.
intptr_t dispatch(ModuleBase& m, int32_t opcode, intptr_t index = 0, intptr_t value = 0,
                  void* ptr = nullptr, float opt = 0.0f) {
    ModuleRecord* r = m.moduleRecord();
    return r->dispatcher(r, opcode, index, value, ptr, opt);
}

// Takes the event by value, so the module works on a copy and a test can send the same record
// again with one field changed.
intptr_t sendEvent(ModuleBase& m, EventRecord event) {
    ModuleRecord* r = m.moduleRecord();
    return r->eventEntry(r->object, &event);
}

EventRecord pinEvent(int32_t pin, int32_t state) {
    // Zeroes the fields that a pin event doesn't set.
    EventRecord e{};
    e.type = EVENT_PIN_STATE;
    e.value = state;
    e.target = pin;
    return e;
}

// Two distinct routines for setProcess. The tests compare their addresses and don't run them.
void routineA(void*, int32_t, int32_t) {}
void routineB(void*, int32_t, int32_t) {}

// ---------------------------------------------------------------------------
// The pin walk of open
// ---------------------------------------------------------------------------

constexpr int32_t AUDIO = PIN_TYPE_AUDIO;
constexpr int32_t LIST = PIN_TYPE_LIST;
constexpr int32_t SKIP = PIN_FLAG_SKIP;
constexpr int32_t KEEP = PIN_FLAG_KEEP;
constexpr int32_t REPEAT = PIN_FLAG_REPEAT_LAST;

// One layout of descriptions and host pins, with the binding and the order of fetches that open
// must produce.
struct WalkCase {
    const char* what;
    std::vector<Description> descriptions;
    int32_t hostPins;
    // Per host pin: the description it is bound to, -1 for frame storage
    // (repeat-last), -2 for unbound.
    std::vector<int32_t> boundTo;
    // The walk stops at the first description that is refused or finds no host pin left, then
    // fetches the one before it again. With three descriptions and two pins that is 0, 1, 2, 1;
    // when it stops at description 0, the last fetch is -1.
    std::vector<int32_t> fetched;
};

// GoogleTest finds this overload by the parameter's namespace and prints the case's name in place
// of its raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class PinWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PinWalk, BindsHostPinsToDescriptions) {
    const WalkCase& c = GetParam();
    FakeHost host;
    host.pinCount = c.hostPins;
    // Each host pin gets a buffer of its own, so a repeated pin that was given another pin's
    // buffer shows up as a wrong address.
    host.buffers.assign(static_cast<size_t>(std::max(c.hostPins, 0)), std::vector<float>(4));
    TestModule m(&FakeHost::callback, &host, c.descriptions);
    m.open();
    ASSERT_EQ(m.pinCount(), std::max(c.hostPins, 0));
    EXPECT_EQ(m.fetched, c.fetched);

    for (int32_t p = 0; p < m.pinCount(); ++p) {
        SCOPED_TRACE("pin " + std::to_string(p));
        Pin* pin = m.getPin(p);
        const int32_t d = c.boundTo[p];
        // Nothing else is checked on an unbound pin: a null module is what marks it.
        if (d == -2) {
            EXPECT_EQ(pin->module(), nullptr);
            continue;
        }
        EXPECT_EQ(pin->module(), &m);
        EXPECT_EQ(pin->index(), p);
        EXPECT_EQ(pin->state(), STATE_CONSTANT);
        // A pin bound to a description points straight at the module's variable; a repeated one
        // has storage inside the frame and takes its datatype from the last description.
        if (d >= 0) {
            EXPECT_EQ(pin->valuePointer(), m.valueVariable(d));
            EXPECT_EQ(pin->datatype(), c.descriptions[d].datatype);
        } else {
            // Frame storage: an audio pin holds the buffer the host gave it.
            ASSERT_NE(pin->valuePointer(), nullptr);
            EXPECT_EQ(pin->datatype(), c.descriptions.back().datatype);
            if (pin->datatype() == AUDIO) {
                EXPECT_EQ(*static_cast<float**>(pin->valuePointer()), host.buffers[p].data());
            }
        }
    }
    // One buffer request per repeated audio pin, with its own index.
    std::vector<intptr_t> bufferRequests;
    for (const auto& call : host.calls)
        if (call.opcode == HOST_GET_PIN_BUFFER) bufferRequests.push_back(call.index);
    // Pins bound to a description must not ask for a buffer during open, nor must repeated pins of
    // another datatype. Comparing whole lists also checks the order and catches duplicates.
    std::vector<intptr_t> expected;
    for (int32_t p = 0; p < m.pinCount(); ++p)
        if (c.boundTo[p] == -1 && c.descriptions.back().datatype == AUDIO) expected.push_back(p);
    EXPECT_EQ(bufferRequests, expected);
}

// In "repeat last fills the rest", pin 0 takes description 0, description 1 is skipped, pin 1
// takes description 2, and pins 2 and 3 repeat it with storage of their own.
INSTANTIATE_TEST_SUITE_P(
    Frame, PinWalk,
    ::testing::Values(WalkCase{"one to one", {{AUDIO, 0}, {LIST, 0}}, 2, {0, 1}, {0, 1, 2, 1}},
                      WalkCase{"skip consumes no pin",
                               {{AUDIO, 0}, {AUDIO, SKIP}, {AUDIO, 0}},
                               3,
                               {0, 2, -2},
                               {0, 1, 2, 3, 2}},
                      WalkCase{"skip with keep binds",
                               {{AUDIO, 0}, {AUDIO, SKIP | KEEP}, {AUDIO, 0}},
                               3,
                               {0, 1, 2},
                               {0, 1, 2, 3, 2}},
                      WalkCase{"repeat last fills the rest",
                               {{AUDIO, 0}, {AUDIO, SKIP}, {AUDIO, REPEAT}},
                               4,
                               {0, 2, -1, -1},
                               {0, 1, 2, 3, 2}},
                      WalkCase{"repeat last on a skipped description does nothing",
                               {{AUDIO, 0}, {AUDIO, SKIP | REPEAT}},
                               3,
                               {0, -2, -2},
                               {0, 1, 2, 1}},
                      WalkCase{"more descriptions than host pins",
                               {{AUDIO, 0}, {LIST, 0}, {AUDIO, 0}},
                               2,
                               {0, 1},
                               {0, 1, 2, 1}},
                      WalkCase{"no host pins", {{AUDIO, 0}}, 0, {}, {0, -1}},
                      WalkCase{"description 0 refused", {}, 2, {-2, -2}, {0, -1}}),
    [](const auto& info) {
        std::string name = info.param.what;
        // Test names may hold just letters, digits and underscores, so the spaces in the case
        // names are replaced. The cast is needed because isalnum is undefined for negative char
        // values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Pin, BindWithoutValuePointerGivesStorageByDatatype) {
    FakeHost host;
    host.buffers.assign(3, std::vector<float>(4));
    TestModule m(&FakeHost::callback, &host, {});
    struct Case {
        int32_t datatype;
        bool hasStorage;
    };
    // Datatypes 1 and 7 stand for those that get no storage; their value pointer must stay null.
    for (const Case c :
         {Case{PIN_TYPE_LIST, true}, Case{PIN_TYPE_BYTE, true}, Case{PIN_TYPE_FLOAT, true},
          Case{PIN_TYPE_INT, true}, Case{1, false}, Case{7, false}}) {
        // A fresh pin per case, so storage from an earlier datatype can't carry over.
        Pin pin;
        pin.bind(&m, 1, c.datatype, nullptr);
        EXPECT_EQ(pin.valuePointer() != nullptr, c.hasStorage) << "datatype " << c.datatype;
        if (c.hasStorage) {
            // New storage must read as zero, so a pin has a defined value before the host sends
            // one.
            EXPECT_EQ(*static_cast<int32_t*>(pin.valuePointer()), 0);
        }
    }
}

TEST(Pin, ValueNowReadsTheSampleAtTheClock) {
    FakeHost host;
    host.pinCount = 1;
    host.buffers = {{10.0f, 11.0f, 12.0f, 13.0f}};
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
    // The host stores the buffer address in the module's value variable.
    m.open();
    float* buffer = host.buffers[0].data();
    // memcpy writes the pointer's bytes into an integer variable without breaking the aliasing
    // rules.
    std::memcpy(m.valueVariable(0), &buffer, sizeof buffer);
    host.blockStart = 1000;
    host.clock = 1000;
    EXPECT_EQ(m.getPin(0)->valueNow(), 10.0f);
    // The sample read is clock minus block start: 1003 - 1000 = 3, the fourth value.
    host.clock = 1003;
    EXPECT_EQ(m.getPin(0)->valueNow(), 13.0f);
}

// The clock wraps after 2^32 samples; a block may start before the wrap and
// its present sample lie after it.
TEST(Pin, ValueNowCountsTheOffsetAcrossTheClockWrap) {
    struct Case {
        int32_t blockStart, clock;
        float expected;
    };
    // In the second case the clock runs INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 1, an
    // offset of 3 and so 13.0. The last two cases don't cross the signed limit and must count the
    // same way.
    const Case cases[] = {
        {INT32_MAX, INT32_MIN, 11.0f},         {INT32_MAX - 1, INT32_MIN + 1, 13.0f},
        {INT32_MIN, INT32_MIN + 2, 12.0f},     {-1, 0, 11.0f},
        {INT32_MAX - 3, INT32_MAX - 1, 12.0f},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.pinCount = 1;
        host.buffers = {{10.0f, 11.0f, 12.0f, 13.0f}};
        TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
        m.open();
        float* buffer = host.buffers[0].data();
        std::memcpy(m.valueVariable(0), &buffer, sizeof buffer);
        host.blockStart = c.blockStart;
        host.clock = c.clock;
        EXPECT_EQ(m.getPin(0)->valueNow(), c.expected)
            << "block start " << c.blockStart << ", clock " << c.clock;
    }
}

TEST(Pin, SendStatePassesIndexStateAndClock) {
    FakeHost host;
    host.pinCount = 2;
    TestModule m(&FakeHost::callback, &host, {{LIST, 0}, {LIST, 0}});
    m.open();
    // Drops the calls made by open, so that the one left is the state message.
    host.calls.clear();
    m.getPin(1)->sendState(12345, STATE_STREAMING);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HOST_SET_PIN_STATE);
    EXPECT_EQ(host.calls[0].index, 1);
    EXPECT_EQ(host.calls[0].value, STATE_STREAMING);
    // The clock travels as an integer in the pointer argument, not as an address to read from.
    EXPECT_EQ(reinterpret_cast<intptr_t>(host.calls[0].ptr), 12345);
}

// ---------------------------------------------------------------------------
// Pin-status events
// ---------------------------------------------------------------------------

TEST(PinState, AStepIsSeenOnceAndStreamingStays) {
    FakeHost host;
    host.pinCount = 2;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}, {AUDIO, 0}});
    m.open();

    // The handler sees the step, and the frame puts the pin back to constant afterwards; a
    // streaming state is kept until another event changes it.
    sendEvent(m, pinEvent(1, STATE_STEP));
    EXPECT_EQ(m.getPin(1)->state(), STATE_CONSTANT);
    sendEvent(m, pinEvent(0, STATE_STREAMING));
    EXPECT_EQ(m.getPin(0)->state(), STATE_STREAMING);

    const std::vector<std::pair<int32_t, int32_t>> seen{{1, STATE_STEP}, {0, STATE_STREAMING}};
    EXPECT_EQ(m.seen, seen);
}

TEST(PinState, EventsNamingNoPinAreIgnored) {
    FakeHost host;
    host.pinCount = 2;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}, {AUDIO, 0}});
    sendEvent(m, pinEvent(0, STATE_STEP));  // before open there is no pin array
    m.open();
    EventRecord e = pinEvent(0, STATE_STEP);
    // One below the first pin, one past the last, and the largest value the field can hold.
    std::vector<intptr_t> pins = {-1, 2, std::numeric_limits<intptr_t>::max()};
    // With 64-bit addresses: an index whose low 32 bits name pin 0.
    if constexpr (sizeof(intptr_t) > 4) pins.push_back(static_cast<intptr_t>(int64_t{1} << 40));
    for (intptr_t pin : pins) {
        // The target is set on the record itself because pinEvent takes 32 bits and would cut the
        // wide indexes short.
        e.target = pin;
        sendEvent(m, e);
    }
    EXPECT_TRUE(m.seen.empty());
}

// ---------------------------------------------------------------------------
// setProcess
// ---------------------------------------------------------------------------

TEST(SetProcess, TellsTheHostOnlyOfRealChanges) {
    FakeHost host;
    TestModule m(&FakeHost::callback, &host, {});
    // The routine the constructor installed. Setting it again is no change and must not reach the
    // host.
    ProcessRoutine empty = m.moduleRecord()->process;

    m.setProcess(empty);
    EXPECT_EQ(host.count(HOST_PROCESS_CHANGED), 0);
    m.setProcess(&routineA);
    EXPECT_EQ(host.count(HOST_PROCESS_CHANGED), 1);
    EXPECT_EQ(m.moduleRecord()->process, &routineA);
    // The routine is kept in two places, the record and the process reference, and setProcess must
    // update both.
    EXPECT_EQ(m.processRef().code, &routineA);
    m.setProcess(&routineA);
    EXPECT_EQ(host.count(HOST_PROCESS_CHANGED), 1);
    m.setProcess(&routineB);
    EXPECT_EQ(host.count(HOST_PROCESS_CHANGED), 2);
    EXPECT_EQ(m.moduleRecord()->process, &routineB);
}

TEST(SetProcess, WithoutHostCallbackStillInstalls) {
    TestModule m(nullptr, nullptr, {{AUDIO, 0}});
    m.open();
    // Without a callback each host question is answered 0, so open finds no pins although a
    // description exists.
    EXPECT_EQ(m.pinCount(), 0);
    EXPECT_EQ(m.getSampleClock(), 0);
    EXPECT_EQ(m.callHost(HOST_GET_PIN_COUNT), 0);
    m.setProcess(&routineA);
    EXPECT_EQ(m.moduleRecord()->process, &routineA);
}

TEST(SetProcess, CountdownAsksForSleepFromZeroOn) {
    FakeHost host;
    TestModule m(&FakeHost::callback, &host, {});
    int32_t left = 1024;
    std::vector<int> sleepsAfterCall;
    for (int call = 0; call < 5; ++call) {
        // 1024 less four times 256 is 0, so the fourth call is the first to ask for sleep. The
        // fifth asks again, as the countdown stays at 0.
        m.countDownToSleep(left, 256);
        sleepsAfterCall.push_back(host.count(HOST_SLEEP));
    }
    EXPECT_EQ(sleepsAfterCall, (std::vector<int>{0, 0, 0, 1, 2}));
}

// Whatever the countdown holds and whatever count a call brings, the
// countdown neither overflows nor climbs: a count of 0 or less changes
// nothing, and it stops at 0.
TEST(SetProcess, CountdownNeverOverflows) {
    // sleeps says whether the call must ask the host for sleep, which depends on the countdown
    // after the call being 0 or less.
    struct Case {
        int32_t left, count;
        int32_t leftAfter;
        bool sleeps;
    };
    // Plain subtraction would overflow for 1024 with INT32_MIN, and for INT32_MIN with 256. A
    // countdown already below 0 is left where it is and still asks for sleep.
    const Case cases[] = {
        {1024, INT32_MIN, 1024, false},
        {1024, -5, 1024, false},
        {1024, 0, 1024, false},
        {1024, INT32_MAX, 0, true},
        {1, 1, 0, true},
        {0, 256, 0, true},
        {INT32_MIN, 256, INT32_MIN, true},
        {INT32_MIN, INT32_MIN, INT32_MIN, true},
        {INT32_MAX, INT32_MIN, INT32_MAX, false},
        {INT32_MAX, INT32_MAX, 0, true},
        {INT32_MAX, 1, INT32_MAX - 1, false},
    };
    for (const Case& c : cases) {
        // A new host for each case, so the number of sleep calls is 0 or 1.
        FakeHost host;
        TestModule m(&FakeHost::callback, &host, {});
        int32_t left = c.left;
        m.countDownToSleep(left, c.count);
        EXPECT_EQ(left, c.leftAfter) << "from " << c.left << " by " << c.count;
        EXPECT_EQ(host.count(HOST_SLEEP), c.sleeps ? 1 : 0)
            << "from " << c.left << " by " << c.count;
    }
}

TEST(SharedTableRequest, PassesNameCountAndArgumentAndAnswersNew) {
    FakeHost host;
    TestModule m(&FakeHost::callback, &host, {});
    // The fake host overwrites the first character of the name it is given, so the check that this
    // array is unchanged proves the frame passed a copy.
    static const char name[] = "ok0-pitch";
    float* table = nullptr;
    EXPECT_TRUE(m.requestSharedTable(&table, 8, name, 48000.0f));
    EXPECT_EQ(table, host.table.data());
    EXPECT_EQ(host.tableName, "ok0-pitch");
    EXPECT_EQ(host.tableArgument, 48000.0f);
    EXPECT_STREQ(name, "ok0-pitch");
    // 7 isn't the table's size, so the host answers 0, which arrives as false.
    EXPECT_FALSE(m.requestSharedTable(&table, 7, name, -1.0f));

    TestModule alone(nullptr, nullptr, {});
    float* untouched = nullptr;
    // With no host the request fails and must leave the caller's pointer alone.
    EXPECT_FALSE(alone.requestSharedTable(&untouched, 8, name, -1.0f));
    EXPECT_EQ(untouched, nullptr);
}

// ---------------------------------------------------------------------------
// Dispatcher and event entries
// ---------------------------------------------------------------------------

TEST(Dispatcher, UnlistedOpcodesAnswerZeroAndCallNothing) {
    FakeHost host;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
    // The module isn't opened first, so the host's call list is still empty and any call made here
    // would show. The non-zero arguments help expose an opcode handled by mistake.
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 1000, -1, -100}) {
        EXPECT_EQ(dispatch(m, opcode, 3, 3, nullptr, 1.0f), 0) << "opcode " << opcode;
    }
    EXPECT_TRUE(m.hooks.empty());
    EXPECT_TRUE(m.fetched.empty());
    EXPECT_TRUE(host.calls.empty());
}

TEST(Dispatcher, SignalMessageAndSettings) {
    FakeHost host;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
    // The values a module holds before the host has sent any setting.
    EXPECT_EQ(m.getSampleRate(), 44100.0f);
    EXPECT_EQ(m.getBlockSize(), 1024);

    // Each signal runs onSignal; an index above 0 runs onSignalIndex as well. Index 0 and -2
    // therefore give one entry each, and 3 gives two.
    dispatch(m, MOD_SIGNAL, 0);
    dispatch(m, MOD_SIGNAL, -2);
    dispatch(m, MOD_SIGNAL, 3);
    // The message handler takes the value first and the index second, hence "message 9 5" from
    // index 5 and value 9.
    dispatch(m, MOD_MESSAGE, 5, 9);
    const std::vector<std::string> hooks{"signal", "signal", "signal", "signalIndex 3",
                                         "message 9 5"};
    EXPECT_EQ(m.hooks, hooks);

    // The sample rate comes in the float argument and the block size in the value argument.
    EXPECT_EQ(dispatch(m, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f), 0);
    EXPECT_EQ(dispatch(m, MOD_SET_BLOCK_SIZE, 0, 256), 0);
    EXPECT_EQ(m.getSampleRate(), 48000.0f);
    EXPECT_EQ(m.getBlockSize(), 256);
}

// A block size is 1 .. MAX_BLOCK_SIZE; anything else is refused and the
// previous one kept, so a finishing routine's countdown always starts from a
// real block.
TEST(Dispatcher, BlockSizeOutsideOneToTheLimitIsRefused) {
    // kept is the block size expected afterwards: the new value if it was accepted, otherwise the
    // 256 set beforehand.
    struct Case {
        intptr_t value;
        int32_t kept;
    };
    std::vector<Case> cases = {
        {1, 1},           {zq::MAX_BLOCK_SIZE, zq::MAX_BLOCK_SIZE},
        {0, 256},         {-1, 256},
        {INT32_MIN, 256}, {zq::MAX_BLOCK_SIZE + 1, 256},
        {INT32_MAX, 256},
    };
    // Values wider than 32 bits exist only where addresses are.
    if constexpr (sizeof(intptr_t) > 4) {
        cases.push_back(
            {static_cast<intptr_t>((int64_t{1} << 32) + 256), 256});  // 256 in its low 32 bits
        cases.push_back({static_cast<intptr_t>(int64_t{INT32_MIN} - 1), 256});
    }
    for (const Case& c : cases) {
        TestModule m(nullptr, nullptr, {});
        // Starts from 256 and not the initial 1024, so a refusal that fell back to the default
        // would be noticed.
        dispatch(m, MOD_SET_BLOCK_SIZE, 0, 256);
        // The answer is 0 for accepted and refused sizes alike; a host can't tell them apart by
        // it.
        EXPECT_EQ(dispatch(m, MOD_SET_BLOCK_SIZE, 0, c.value), 0);
        EXPECT_EQ(m.getBlockSize(), c.kept) << "block size " << c.value;
    }
}

// A second open builds the pins again from the host's present count; the
// first pin array is released (the sanitizer build reports it otherwise).
TEST(Dispatcher, ASecondOpenBuildsThePinsAgain) {
    FakeHost host;
    host.pinCount = 2;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}, {LIST, REPEAT}});
    dispatch(m, MOD_OPEN);
    ASSERT_EQ(m.pinCount(), 2);
    // Puts a pin in a state other than the initial one, so the later check shows that the second
    // open built it afresh.
    sendEvent(m, pinEvent(1, STATE_STREAMING));
    host.pinCount = 4;
    dispatch(m, MOD_OPEN);
    ASSERT_EQ(m.pinCount(), 4);
    for (int32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(m.getPin(p)->index(), p);
        EXPECT_EQ(m.getPin(p)->state(), STATE_CONSTANT);
        // Description 1 repeats: it binds pin 1, and pins 2 and 3 take its datatype.
        EXPECT_EQ(m.getPin(p)->datatype(), p == 0 ? AUDIO : LIST);
    }
}

TEST(Dispatcher, PinPropertiesAnswerOneOnlyForDescribedIndexes) {
    TestModule m(nullptr, nullptr, {{AUDIO, 0}});
    PinProperties p{};
    // A marker value that must survive a successful call, since the frame leaves this field to its
    // owner.
    p.lastWord = 0x1234;
    EXPECT_EQ(dispatch(m, MOD_GET_PIN_PROPERTIES, 0, 0, &p), 1);
    EXPECT_EQ(p.datatype, AUDIO);
    EXPECT_EQ(p.lastWord, 0x1234);  // never written

    PinProperties untouched{};
    // For an index without a description the record must come back unchanged, so a caller can't
    // mistake leftovers for an answer.
    untouched.flags = 99;
    EXPECT_EQ(dispatch(m, MOD_GET_PIN_PROPERTIES, 1, 0, &untouched), 0);
    EXPECT_EQ(dispatch(m, MOD_GET_PIN_PROPERTIES, -1, 0, &untouched), 0);
    EXPECT_EQ(untouched.flags, 99);
}

TEST(Dispatcher, CloseRunsCloseThenDestroys) {
    bool destroyed = false;
    // Must come from new, because the close opcode deletes the module. The record goes with it, so
    // neither m nor r may be used after the dispatch.
    auto* m = new TestModule(nullptr, nullptr, {}, &destroyed);
    ModuleRecord* r = m->moduleRecord();
    EXPECT_EQ(r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST(Dispatcher, ProcessDescriptorIsSharedAndNamesTheLastAsker) {
    TestModule a(nullptr, nullptr, {});
    TestModule b(nullptr, nullptr, {});
    const intptr_t fromA = dispatch(a, MOD_GET_PROCESS_DESCRIPTOR);
    // Both modules answer with the same address, so asking b also changes what d shows: processRef
    // is checked for a before b asks.
    auto* d = reinterpret_cast<ProcessDescriptor*>(fromA);
    EXPECT_EQ(d->processRef, a.processRefAddress());
    const intptr_t fromB = dispatch(b, MOD_GET_PROCESS_DESCRIPTOR);
    EXPECT_EQ(fromA, fromB);
    EXPECT_EQ(d->one, 1);
    EXPECT_EQ(d->sixteen, 16);
    EXPECT_EQ(d->processRef, b.processRefAddress());
    EXPECT_EQ(d->zero, 0);
}

TEST(Dispatcher, SampleRateAfterOpenIsOnlyStored) {
    FakeHost host;
    host.pinCount = 1;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
    dispatch(m, MOD_OPEN);
    // The calls open made are the baseline; a new sample rate must add none.
    const size_t callsAfterOpen = host.calls.size();
    dispatch(m, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(m.getSampleRate(), 96000.0f);
    EXPECT_EQ(host.calls.size(), callsAfterOpen);
}

intptr_t callTarget(void* object) {
    // The object arrives as the address of the ModuleBase part, so it is cast back to that type
    // before going down to TestModule.
    static_cast<TestModule*>(static_cast<ModuleBase*>(object))->hooks.push_back("called");
    return 42;
}

TEST(EventEntry, DataCallAndUnknownTypes) {
    FakeHost host;
    host.pinCount = 1;
    TestModule m(&FakeHost::callback, &host, {{AUDIO, 0}});
    m.open();

    EventRecord data{};
    data.type = EVENT_DATA;
    data.dataArg0 = 5;
    data.value = -6;
    // The largest 16-bit value must reach the handler as 65535; a signed conversion on the way
    // would make it -1.
    data.dataArg2 = 0xFFFF;
    EXPECT_EQ(sendEvent(m, data), 77);

    EventRecord call{};
    call.type = EVENT_CALL;
    // For a call event the target field holds a function address, and that function's result
    // becomes the event's answer.
    call.target = reinterpret_cast<intptr_t>(&callTarget);
    EXPECT_EQ(sendEvent(m, call), 42);

    for (int32_t type : {1, 3, 20, -1}) {
        // A complete pin event with just its type changed: if the type were ignored, pin 0 would
        // start streaming and the handler would be run.
        EventRecord other = pinEvent(0, STATE_STREAMING);
        other.type = type;
        sendEvent(m, other);
    }
    EXPECT_EQ(m.hooks, (std::vector<std::string>{"data 5 -6 65535", "called"}));
    EXPECT_TRUE(m.seen.empty());
    EXPECT_EQ(m.getPin(0)->state(), STATE_CONSTANT);
}

TEST(ModuleRecordFields, NewInstanceRecord) {
    // Any distinct address will do as the handle, which is just compared here. It isn't a
    // FakeHost, so this test must not make a host call.
    int handle = 0;
    FakeHost host;
    TestModule m(&FakeHost::callback, &handle, {});
    const ModuleRecord* r = m.moduleRecord();
    EXPECT_EQ(r->magic, 0x5345507B);
    EXPECT_EQ(r->version, 1);
    EXPECT_EQ(r->hostHandle, &handle);
    // Events pass this pointer back as an untyped address, so it must be that of the ModuleBase
    // part and not of the derived object, should the two differ.
    EXPECT_EQ(r->object, static_cast<void*>(static_cast<ModuleBase*>(&m)));
    EXPECT_EQ(r->reserved0, 0);
    for (intptr_t word : r->reserved1) EXPECT_EQ(word, 0);
    // A routine is in place from construction, so the pointer can be called before any setProcess.
    ASSERT_NE(r->process, nullptr);
    EXPECT_EQ(m.processRef().code, r->process);
    for (intptr_t word : m.processRef().adjust) EXPECT_EQ(word, 0);
}

}  // namespace
