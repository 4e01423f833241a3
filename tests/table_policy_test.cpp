// The frame's one policy for shared tables, and its idle routine.
//
// A host that hands out no shared tables (no callback, no table service, out
// of memory) must not change what a module computes: the module works from a
// private copy built in open. The first part drives obtainSharedTables with a
// fake module and a host that serves chosen tables; the second renders every
// module through its built .sem, once with the host library and once with the
// same host minus its table service, and compares the output bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hashed_noise.h"
#include "host.h"
#include "module_base.h"
#include "module_rig.h"

namespace {

using zq::ModuleBase;
using zq::SharedTableGroup;
using zq::SharedTableRequest;

// ---------------------------------------------------------------------------
// obtainSharedTables with a fake host
// ---------------------------------------------------------------------------

// Serves the tables named in `served` (zero-filled, as a host allocates
// them), answering "new" for those in `answeredNew`; leaves every other
// request alone with answer 0. Records requests and fills in one log, so the
// order of the two shows.
struct TableHost {
    TableHost(std::set<std::string> served, std::set<std::string> answeredNew)
        : served(std::move(served)), answeredNew(std::move(answeredNew)) {}

    std::set<std::string> served;
    std::set<std::string> answeredNew;
    std::map<std::string, std::vector<float>> tables;
    std::vector<std::string> log;

    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                             void* ptr, float opt) {
        auto* self = static_cast<TableHost*>(record->hostHandle);
        if (opcode != HOST_SHARED_TABLE) return 0;
        const std::string name = static_cast<const char*>(ptr);
        self->log.push_back("request " + name + " " + std::to_string(value) + " " +
                            std::to_string(static_cast<int>(opt)));
        if (self->served.count(name) == 0) return 0;
        auto& table = self->tables[name];
        table.assign(static_cast<size_t>(value), 0.0f);
        *reinterpret_cast<float**>(index) = table.data();
        return self->answeredNew.count(name);
    }
};

// Two groups: "x0" (5 elements) and "x1" (4), decided by "x0", at the sample
// rate; "y0" (3) and "y1" (3), decided by "y1", at -1. Each fill writes
// 100 * table + entry into entries 0 .. count - 2.
class TableModule : public ModuleBase {
public:
    using ModuleBase::ModuleBase;

    bool obtain() {
        const SharedTableRequest x[] = {{&x0, 5, "x0"}, {&x1, 4, "x1"}};
        const SharedTableRequest y[] = {{&y0, 3, "y0"}, {&y1, 3, "y1"}};
        const SharedTableGroup groups[] = {
            {x, getSampleRate(), &fillX},
            {y, -1.0f, &fillY, 1},
        };
        return obtainSharedTables(groups);
    }

    // Garbage, as in a module whose constructor sets no field.
    float* x0 = reinterpret_cast<float*>(uintptr_t{0xBAD0});
    float* x1 = reinterpret_cast<float*>(uintptr_t{0xBAD1});
    float* y0 = reinterpret_cast<float*>(uintptr_t{0xBAD2});
    float* y1 = reinterpret_cast<float*>(uintptr_t{0xBAD3});
    TableHost* recorder = nullptr;  // where the fills are logged

private:
    static void fill(float* table, int32_t count, int32_t number) {
        for (int32_t i = 0; i <= count - 2; ++i) table[i] = static_cast<float>(100 * number + i);
    }
    static void fillX(ModuleBase& base) {
        auto& m = static_cast<TableModule&>(base);
        if (m.recorder != nullptr) m.recorder->log.push_back("fill x");
        fill(m.x0, 5, 0);
        fill(m.x1, 4, 1);
    }
    static void fillY(ModuleBase& base) {
        auto& m = static_cast<TableModule&>(base);
        if (m.recorder != nullptr) m.recorder->log.push_back("fill y");
        fill(m.y0, 3, 2);
        fill(m.y1, 3, 3);
    }
};

// What a filled table of `count` elements, number `number`, holds.
std::vector<float> filled(int32_t count, int32_t number) {
    std::vector<float> t(static_cast<size_t>(count), 0.0f);
    for (int32_t i = 0; i <= count - 2; ++i) t[static_cast<size_t>(i)] = float(100 * number + i);
    return t;
}

std::vector<float> contents(const float* table, int32_t count) { return {table, table + count}; }

TEST(SharedTablePolicy, AllRequestsComeFirstWithTheirCountsAndArguments) {
    TableHost host{{"x0", "x1", "y0", "y1"}, {"x0", "x1", "y0", "y1"}};
    TableModule m(&TableHost::callback, &host);
    m.recorder = &host;
    m.setSampleRate(48000.0f);
    ASSERT_TRUE(m.obtain());
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"request x0 5 48000", "request x1 4 48000",
                                        "request y0 3 -1", "request y1 3 -1", "fill x", "fill y"}));
}

// Whether a group is filled, and where its tables live, by what the host
// serves and answers.
TEST(SharedTablePolicy, EachGroupIsTheHostsOrPrivate) {
    struct Case {
        const char* name;
        std::set<std::string> served, answeredNew;
        std::vector<std::string> fills;
        bool xPrivate, yPrivate;
    };
    const Case cases[] = {
        {"all new",
         {"x0", "x1", "y0", "y1"},
         {"x0", "x1", "y0", "y1"},
         {"fill x", "fill y"},
         false,
         false},
        {"all filled before", {"x0", "x1", "y0", "y1"}, {}, {}, false, false},
        // One answer decides for its group: the first table of x, the
        // second of y.
        {"deciding answers only",
         {"x0", "x1", "y0", "y1"},
         {"x0", "y1"},
         {"fill x", "fill y"},
         false,
         false},
        {"other answers only", {"x0", "x1", "y0", "y1"}, {"x1", "y0"}, {}, false, false},
        {"none served", {}, {}, {"fill x", "fill y"}, true, true},
        {"one group served", {"y0", "y1"}, {}, {"fill x"}, true, false},
        {"part of a group served", {"x1", "y0", "y1"}, {"x1"}, {"fill x"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableHost host{c.served, c.answeredNew};
        TableModule m(&TableHost::callback, &host);
        m.recorder = &host;
        ASSERT_TRUE(m.obtain());
        std::vector<std::string> fills;
        for (const std::string& entry : host.log)
            if (entry.starts_with("fill")) fills.push_back(entry);
        EXPECT_EQ(fills, c.fills);

        const struct {
            float* address;
            const char* name;
            int32_t count, number;
            bool isPrivate;
        } tables[] = {{m.x0, "x0", 5, 0, c.xPrivate},
                      {m.x1, "x1", 4, 1, c.xPrivate},
                      {m.y0, "y0", 3, 2, c.yPrivate},
                      {m.y1, "y1", 3, 3, c.yPrivate}};
        for (const auto& t : tables) {
            SCOPED_TRACE(t.name);
            if (t.isPrivate) {
                ASSERT_NE(t.address, nullptr);
                if (host.tables.count(t.name) != 0) {
                    EXPECT_NE(t.address, host.tables[t.name].data());
                }
                // Filled, and the spare last entry a finite 0.
                EXPECT_EQ(contents(t.address, t.count), filled(t.count, t.number));
            } else {
                EXPECT_EQ(t.address, host.tables[t.name].data());
            }
        }
    }
}

// A host table answered as new in a group that goes private still gets its
// contents, so the next instance, told that it is filled, finds it filled. A
// host table answered as filled is not written.
TEST(SharedTablePolicy, HostTablesOfAPrivateGroupAnsweredNewAreFilled) {
    for (const bool x0IsNew : {true, false}) {
        SCOPED_TRACE(x0IsNew ? "x0 new" : "x0 filled before");
        TableHost host{{"x0", "y0", "y1"}, {"y1"}};
        if (x0IsNew) host.answeredNew.insert("x0");
        TableModule m(&TableHost::callback, &host);
        ASSERT_TRUE(m.obtain());
        EXPECT_NE(m.x0, host.tables["x0"].data());
        EXPECT_EQ(contents(m.x0, 5), filled(5, 0));
        EXPECT_EQ(host.tables["x0"], x0IsNew ? filled(5, 0) : std::vector<float>(5, 0.0f));
        EXPECT_EQ(m.y1, host.tables["y1"].data());
        EXPECT_EQ(host.tables["y1"], filled(3, 3));
    }
}

// Without a host callback every table is private, and every instance has a
// copy of its own, which a second open builds again.
TEST(SharedTablePolicy, WithoutAHostEveryInstanceHasItsOwnCopy) {
    TableModule a(nullptr, nullptr);
    TableModule b(nullptr, nullptr);
    ASSERT_TRUE(a.obtain());
    ASSERT_TRUE(b.obtain());
    for (float* t : {a.x0, a.x1, a.y0, a.y1}) {
        for (float* u : {b.x0, b.x1, b.y0, b.y1}) EXPECT_NE(t, u);
    }
    EXPECT_NE(a.x0, a.x1);
    EXPECT_EQ(contents(b.y1, 3), filled(3, 3));
    ASSERT_TRUE(a.obtain());
    EXPECT_EQ(contents(a.x1, 4), filled(4, 1));
}

// ---------------------------------------------------------------------------
// The idle routine
// ---------------------------------------------------------------------------

struct SleepCounter {
    int sleeps = 0;
    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t, intptr_t, void*,
                             float) {
        if (opcode == HOST_SLEEP) ++static_cast<SleepCounter*>(record->hostHandle)->sleeps;
        return 0;
    }
};

// Zeros exactly samples start .. start + count - 1 of every output named,
// and counts down like countDownToSleep.
TEST(IdleRoutine, SilencesTheRangeOfEachOutputAndCountsDown) {
    SleepCounter host;
    ModuleBase m(&SleepCounter::callback, &host);
    std::vector<float> left(8, 1.0f), right(8, 2.0f), other(8, 3.0f);
    int32_t samplesLeft = 5;

    m.silenceThenSleep(samplesLeft, 2, 3, {left.data(), right.data()});
    EXPECT_EQ(left, (std::vector<float>{1, 1, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(right, (std::vector<float>{2, 2, 0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(other, std::vector<float>(8, 3.0f));
    EXPECT_EQ(samplesLeft, 2);
    EXPECT_EQ(host.sleeps, 0);

    m.silenceThenSleep(samplesLeft, 7, 0, {other.data()});
    m.silenceThenSleep(samplesLeft, 7, -4, {other.data()});
    EXPECT_EQ(other, std::vector<float>(8, 3.0f));
    EXPECT_EQ(samplesLeft, 2);

    m.silenceThenSleep(samplesLeft, 6, 2, {other.data()});
    EXPECT_EQ(other, (std::vector<float>{3, 3, 3, 3, 3, 3, 0, 0}));
    EXPECT_EQ(samplesLeft, 0);
    EXPECT_EQ(host.sleeps, 1);
}

// ---------------------------------------------------------------------------
// Every module, with and without the host's tables
// ---------------------------------------------------------------------------

using zq::host::Host;
using zq::host::Instance;
using zq::host::Library;
using zq::host::PinEvent;

// The host library's callback, and the number of table requests it was
// spared, for the instance being made and run now.
HostCallback hostService = nullptr;
int tableRequests = 0;

// The host library's service without shared tables: every HOST_SHARED_TABLE
// is answered 0 and the table-address variable left alone.
intptr_t withoutTables(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                       void* ptr, float opt) {
    if (opcode == HOST_SHARED_TABLE) {
        ++tableRequests;
        return 0;
    }
    return hostService(record, opcode, index, value, ptr, opt);
}

using zq::test::hashedNoise;

// A triangle over lo .. hi with the given period, from exact float steps.
float triangle(uint32_t i, uint32_t period, float lo, float hi) {
    const float t = static_cast<float>(i % period) / static_cast<float>(period);
    const float u = t < 0.5f ? t * 2.0f : 2.0f - t * 2.0f;
    return lo + (hi - lo) * u;
}

// An input and its signal over the sample index.
struct Input {
    int32_t pin;
    float (*at)(uint32_t i);
};

struct Routine {
    const char* name;
    std::vector<std::pair<int32_t, int16_t>> lists;  // list pins that select it
};

struct ModuleCase {
    const char* deliverable;
    std::vector<Routine> routines;
    std::vector<PinEvent> start;  // sent after open
    std::vector<Input> inputs;
    std::vector<int32_t> outputs;
    bool hasTables;
};

std::vector<Routine> filterModes() {
    std::vector<Routine> modes;
    for (int16_t m = 0; m < 36; ++m) modes.push_back({"mode", {{4, m}}});
    return modes;
}

std::vector<Routine> distortionRoutines() {
    std::vector<Routine> routines;
    for (int16_t shape = 0; shape < 4; ++shape)
        for (int16_t over = 0; over < 3; ++over)
            routines.push_back({"shape, over", {{4, shape}, {10, over}}});
    return routines;
}

// Inputs that drive every table read across its range: Cutoff a little
// beyond the tables at both ends, the distortion's drive beyond 1, the
// ring's "EQ" and the panner's "Pan" over their whole range.
const ModuleCase MODULES[] = {
    {"zq-lpf-over",
     filterModes(),
     {{0, 0, STATE_STREAMING}},
     {{0, [](uint32_t i) { return triangle(i, 401, -0.8f, 0.8f) + 0.2f * hashedNoise(i, 1); }},
      {1, [](uint32_t i) { return triangle(i, 3000, -0.05f, 1.1f); }},
      {2, [](uint32_t i) { return triangle(i, 1300, 0.0f, 1.0f); }},
      {6, [](uint32_t i) { return triangle(i, 2100, 0.0f, 1.0f); }}},
     {3},
     true},
    {"zq-rivu4",
     distortionRoutines(),
     {{0, 0, STATE_STREAMING}, {0, 6, STATE_STREAMING}},
     {{0, [](uint32_t i) { return triangle(i, 311, -1.2f, 1.2f) + 0.1f * hashedNoise(i, 2); }},
      {1, [](uint32_t i) { return triangle(i, 1700, 0.0f, 1.0f); }},
      {5, [](uint32_t) { return 1.0f; }},
      {6, [](uint32_t i) { return triangle(i, 1300, 0.2f, 1.0f); }},
      {7, [](uint32_t i) { return triangle(i, 900, 0.0f, 1.0f); }},
      {8, [](uint32_t i) { return triangle(i, 2500, 0.5f, 3.0f); }},
      {9, [](uint32_t) { return 1.5f; }}},
     {3},
     true},
    {"zq-ring",
     {{"ring", {}}},
     {{0, 0, STATE_STREAMING}},
     {{0, [](uint32_t i) { return triangle(i, 223, -0.7f, 0.7f) + 0.1f * hashedNoise(i, 3); }},
      {1, [](uint32_t i) { return triangle(i, 97, -0.9f, 0.9f); }},
      {3, [](uint32_t) { return 1.0f; }},
      {7, [](uint32_t i) { return triangle(i, 2700, 0.0f, 1.0f); }}},
     {2},
     true},
    {"zq-rivid",
     {{"mono", {{8, 0}}}, {"stereo", {{8, 1}}}},
     {{0, 2, STATE_STREAMING}, {0, 0, STATE_STREAMING}},
     {{0, [](uint32_t i) { return triangle(i, 181, -0.8f, 0.8f) + 0.1f * hashedNoise(i, 4); }},
      {1, [](uint32_t i) { return triangle(i, 263, -0.6f, 0.6f); }},
      {2, [](uint32_t) { return 0.9f; }},
      {3, [](uint32_t i) { return triangle(i, 1500, -0.1f, 1.1f); }},
      {6, [](uint32_t) { return 1.0f; }},
      {7, [](uint32_t) { return 1.0f; }}},
     {4, 5},
     true},
    {"zq-zuvi",
     {{"mix", {}}},
     {{0, 0, STATE_STREAMING}},
     {{0, [](uint32_t i) { return triangle(i, 151, -0.8f, 0.8f) + 0.1f * hashedNoise(i, 5); }},
      {1, [](uint32_t i) { return triangle(i, 1300, -0.5f, 0.5f); }},
      {2, [](uint32_t i) { return triangle(i, 89, -1.0f, 1.0f); }}},
     {3},
     false},
};

constexpr uint32_t RENDER_LENGTH = 3000;
// Process calls of these lengths in turn.
const std::vector<int32_t> RUNS = {256, 31, 97, 1, 200};

// Every output sample of `routine`, outputs of one sample in pin order,
// rendered by `inst` (not yet opened).
std::vector<float> render(Instance& inst, const ModuleCase& module, const Routine& routine) {
    for (const auto& [pin, value] : routine.lists) inst.setListValue(pin, value);
    for (const Input& in : module.inputs) inst.buffer(in.pin)[0] = in.at(0);
    inst.open();
    for (const PinEvent& e : module.start) inst.sendEvent(e);
    std::vector<float> out;
    uint32_t at = 0;
    for (size_t call = 0; at < RENDER_LENGTH; ++call) {
        const auto n = static_cast<int32_t>(std::min<uint32_t>(
            static_cast<uint32_t>(RUNS[call % RUNS.size()]), RENDER_LENGTH - at));
        for (const Input& in : module.inputs)
            for (int32_t k = 0; k < n; ++k) inst.buffer(in.pin)[k] = in.at(at + uint32_t(k));
        inst.run(n);
        for (int32_t k = 0; k < n; ++k)
            for (const int32_t pin : module.outputs) out.push_back(inst.buffer(pin)[k]);
        at += static_cast<uint32_t>(n);
    }
    return out;
}

void PrintTo(const ModuleCase& module, std::ostream* os) { *os << module.deliverable; }

class WithoutHostTables : public ::testing::TestWithParam<ModuleCase> {};

// Every routine of the module, at two rates: an instance whose host serves
// no tables computes exactly the bits of one that works from the host's.
TEST_P(WithoutHostTables, EveryRoutineGivesTheSameBits) {
    const ModuleCase& module = GetParam();
    const std::shared_ptr<Library> library = zq::test::loadModule(module.deliverable);
    for (const float rate : {48000.0f, 44100.0f})
        for (const Routine& routine : module.routines) {
            std::string trace = routine.name;
            for (const auto& [pin, value] : routine.lists)
                trace.append(" ").append(std::to_string(value));
            trace.append(" at ").append(std::to_string(rate)).append(" Hz");
            SCOPED_TRACE(trace);
            Host served;
            Instance normal(served, library, rate, 256);
            const std::vector<float> want = render(normal, module, routine);
            EXPECT_EQ(served.liveTableCount() > 0, module.hasTables);

            Host bare;
            tableRequests = 0;
            Instance alone(
                bare,
                [&library](HostCallback service, void* handle) {
                    hostService = service;
                    return library->make(&withoutTables, handle);
                },
                rate, 256);
            const std::vector<float> got = render(alone, module, routine);
            EXPECT_EQ(tableRequests > 0, module.hasTables);
            EXPECT_EQ(bare.liveTableCount(), 0u);

            // A silent render would prove nothing.
            ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](float y) { return y != 0.0f; }));
            zq::test::expectSameBits(got, want);
        }
}

INSTANTIATE_TEST_SUITE_P(Modules, WithoutHostTables, ::testing::ValuesIn(MODULES),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                             std::string name = info.param.deliverable;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
