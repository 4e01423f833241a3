// The twenty shared tables: how they are asked for, which groups an instance
// fills, and their contents against the figures of their formulas.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

// A host that answers only what the filter's open needs, records every table
// request and answers "new" for the names it is told to.
struct FakeHost {
    // One HOST_SHARED_TABLE call as it reached the host: the name from ptr, the entry count from
    // value and the float from opt.
    struct Request {
        std::string name;
        int32_t count;
        float argument;
    };

    std::vector<std::string> newTables;  // answered 1; every other request 0
    std::vector<Request> requests;
    // The module is handed raw pointers into these vectors. Adding further names to a std::map
    // does not move the existing ones, so the addresses hold while the host lives and no name is
    // asked for again.
    std::map<std::string, std::vector<float>> tables;
    std::vector<std::vector<float>> buffers =
        std::vector<std::vector<float>>(7, std::vector<float>(16));

    // Static because it is passed as a plain function pointer; hostHandle leads back to the
    // FakeHost that was given to the Module constructor. For a table request, index is not a
    // number but the address of the float pointer to fill in.
    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                             void* ptr, float opt) {
        auto& self = *static_cast<FakeHost*>(record->hostHandle);
        switch (opcode) {
        case HOST_GET_PIN_COUNT: return 7;
        case HOST_GET_PIN_BUFFER: return reinterpret_cast<intptr_t>(self.buffers[index].data());
        case HOST_SHARED_TABLE: {
            const std::string name = static_cast<const char*>(ptr);
            self.requests.push_back({name, static_cast<int32_t>(value), opt});
            auto& table = self.tables[name];
            // Every table starts out zeroed whatever the answer will be, so a value other than
            // zero found later must have been written by the module. allZero relies on this.
            table.assign(static_cast<size_t>(value), 0.0f);
            *reinterpret_cast<float**>(index) = table.data();
            // The answer depends on newTables alone, not on whether the name was seen before, so a
            // test can make up any mix of new and known tables.
            return std::find(self.newTables.begin(), self.newTables.end(), name) !=
                           self.newTables.end()
                       ? 1
                       : 0;
        }
        default: return 0;
        }
    }

    // Opens a filter at `rate` against this host; the caller closes it.
    Module* open(float rate) {
        auto* m = new Module(&FakeHost::callback, this);
        // The rate has to be set before open(), because it travels as the argument of the table
        // requests made there.
        m->setSampleRate(rate);
        // As a host does: every audio pin's value variable gets its buffer.
        for (int32_t pin = 0; pin < 7; ++pin) {
            PinProperties p{};
            m->getPinProperties(pin, &p);
            // valuePointer has a different target type for each kind of pin: a float* for audio,
            // an int16_t for the others. Non-audio pins start at 0.
            if (p.datatype == PIN_TYPE_AUDIO)
                *static_cast<float**>(p.valuePointer) = buffers[pin].data();
            else
                *static_cast<int16_t*>(p.valuePointer) = 0;
        }
        m->open();
        return m;
    }

    // Ends the module through its own dispatcher, as a host would. There is no delete here to
    // match the new in open().
    static void close(Module* m) {
        m->moduleRecord()->dispatcher(m->moduleRecord(), MOD_CLOSE, 0, 0, nullptr, 0.0f);
    }

    // at() throws for a name that was never requested, so a misspelt or missing table fails the
    // test and cannot pass as empty.
    bool allZero(const std::string& name) const {
        const auto& t = tables.at(name);
        return std::all_of(t.begin(), t.end(), [](float v) { return v == 0.0f; });
    }
};

// Listed in the order the module must ask for them. The sizes array in the next test runs parallel
// to this one, so both must change together.
const char* const ALL_TABLES[] = {"ok0-pitch",   "ok0_2-pitch", "os0-pitch",    "oslo-pitch",
                                  "oslo1-pitch", "ohp-pitch",   "osloo1-pitch", "okacr",
                                  "ok2vg",       "okacro",      "ok2vgo",       "okacro4",
                                  "ok2vgo4",     "oMg_Tanh",    "ZQ-SV-volt",   "ZQ-SV-res",
                                  "ok0_18_b",    "or0_18_b",    "ok0_18_bo",    "or0_18_bo"};

TEST(FilterTables, AllTwentyAreAskedForInOrderWithTheSampleRate) {
    FakeHost host;
    Module* m = host.open(48000.0f);
    // Each size is the last filled index plus 2: 10550 gives 10552, 10500 gives 10502, 20000 gives
    // 20002. That leaves one spare entry at the end, which NamedEntries samples for zero.
    const int32_t sizes[] = {10552, 10552, 10552, 10552, 10552, 10552, 10552, 10502, 10502, 10502,
                             10502, 10502, 10502, 20002, 10002, 10002, 10402, 10402, 10402, 10402};
    // This must be an ASSERT: the loop is bounded by the number of requests and would read past
    // both arrays if there were more than twenty.
    ASSERT_EQ(host.requests.size(), std::size(ALL_TABLES));
    for (size_t i = 0; i < host.requests.size(); ++i) {
        EXPECT_EQ(host.requests[i].name, ALL_TABLES[i]);
        EXPECT_EQ(host.requests[i].count, sizes[i]) << ALL_TABLES[i];
        EXPECT_EQ(host.requests[i].argument, 48000.0f) << ALL_TABLES[i];
    }
    // The module keeps each address in its own field.
    EXPECT_EQ(m->tables().ok0Pitch.data, host.tables["ok0-pitch"].data());
    EXPECT_EQ(m->tables().osloo1Pitch.data, host.tables["osloo1-pitch"].data());
    // The compared fields take in at least one table from each of the five groups, so swapped
    // addresses between groups show up here.
    EXPECT_EQ(m->tables().ok2vgo4.data, host.tables["ok2vgo4"].data());
    EXPECT_EQ(m->tables().mgTanh.data, host.tables["oMg_Tanh"].data());
    EXPECT_EQ(m->tables().svRes.data, host.tables["ZQ-SV-res"].data());
    EXPECT_EQ(m->tables().or0_18bo.data, host.tables["or0_18_bo"].data());
    FakeHost::close(m);
}

TEST(FilterTables, TheGroupHeadsAnswerDecidesWhichGroupsAreFilled) {
    // The five heads are "ok0-pitch", "okacr", "oMg_Tanh", "ZQ-SV-volt" and "ok0_18_b". They lead
    // groups of 7, 6, 1, 2 and 4 tables, in request order.
    struct Case {
        std::vector<std::string> newTables;
        std::vector<std::string> filled;  // one table of each group that must be filled
        std::vector<std::string> empty;
    };
    const Case cases[] = {
        // Only "ok0-pitch" new: group A alone; the other answers are not read.
        {{"ok0-pitch"},
         {"ok0-pitch", "ohp-pitch", "osloo1-pitch"},
         {"okacr", "ok2vg", "oMg_Tanh", "ZQ-SV-volt", "ZQ-SV-res", "ok0_18_b", "or0_18_bo"}},
        // Non-heads answering "new" fill nothing.
        {{"ok0_2-pitch", "ok2vg", "ZQ-SV-res", "or0_18_b"},
         {},
         {"ok0-pitch", "ok0_2-pitch", "ok2vg", "ZQ-SV-res", "or0_18_b"}},
        // A second instance: every answer 0, nothing filled.
        {{}, {}, {"ok0-pitch", "okacr", "oMg_Tanh", "ZQ-SV-volt", "ok0_18_b"}},
        {{"okacr", "oMg_Tanh", "ZQ-SV-volt", "ok0_18_b"},
         {"okacr", "ok2vgo4", "oMg_Tanh", "ZQ-SV-volt", "ZQ-SV-res", "ok0_18_b", "or0_18_bo"},
         {"ok0-pitch", "oslo1-pitch"}},
    };
    for (const Case& c : cases) {
        // A fresh host for each case, so that no table filled in one case is still there in the
        // next.
        FakeHost host;
        host.newTables = c.newTables;
        Module* m = host.open(44100.0f);
        // One entry other than zero is enough to count as filled; whether the values are right is
        // left to the FilterTableContents tests.
        for (const auto& name : c.filled) EXPECT_FALSE(host.allZero(name)) << name;
        for (const auto& name : c.empty) EXPECT_TRUE(host.allZero(name)) << name;
        FakeHost::close(m);
    }
}

TEST(FilterTables, SecondInstanceSharesTheFirstInstancesTables) {
    Host host;
    auto first = makeFilter(host);
    first->open();
    const size_t live = host.liveTableCount();
    EXPECT_EQ(live, 20u);
    auto second = makeFilter(host);
    second->open();
    // An unchanged count shows that the second open created no tables of its own; the pointer
    // comparisons below then check one table of each group.
    EXPECT_EQ(host.liveTableCount(), live);
    const FilterTables& a = moduleOf(*first).tables();
    const FilterTables& b = moduleOf(*second).tables();
    EXPECT_EQ(a.ok0Pitch.data, b.ok0Pitch.data);
    EXPECT_EQ(a.okacro4.data, b.okacro4.data);
    EXPECT_EQ(a.mgTanh.data, b.mgTanh.data);
    EXPECT_EQ(a.svVolt.data, b.svVolt.data);
    EXPECT_EQ(a.or0_18bo.data, b.or0_18bo.data);
}

// The tables are filled once for the whole suite and then only read, so the tests do not depend on
// their order.
class FilterTableContents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = new Host;
        // release() hands ownership to the static pointer, and TearDownTestSuite has to delete it.
        inst = makeFilter(*host, 44100.0f).release();
        inst->open();
    }
    static void TearDownTestSuite() {
        // The instance goes first because it was made against *host and may not outlive it.
        delete inst;
        delete host;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences inst.
    static const FilterTables& m() { return moduleOf(*inst).tables(); }

    static Host* host;
    static Instance* inst;
};
Host* FilterTableContents::host = nullptr;
Instance* FilterTableContents::inst = nullptr;

TEST_F(FilterTableContents, NamedEntries) {
    const float* tanhTable = m().mgTanh.data;
    EXPECT_NEAR(tanhTable[0], -0.7615942f, 1e-7f);
    // The float factor 0.0001f is a little below 1/10000.
    EXPECT_NEAR(tanhTable[10000], -2.5262125e-08f, 1e-14f);
    EXPECT_NEAR(tanhTable[20000], 0.7615941f, 1e-7f);
    // The same small factor puts the last argument near 0.99999995 instead of 1, so the entry must
    // stay just under tanh(1). A table built with an exact 1/10000 would be caught here.
    EXPECT_LT(tanhTable[20000], 0.76159415f);

    // 2 sin(pi 440 / 44100): entry 5000 is exactly 440 Hz.
    EXPECT_NEAR(m().svVolt.data[5000], 0.062679f, 1e-6f);
    EXPECT_NEAR(m().svRes.data[0], 0.78f, 1e-7f);
    // Entry 10000 has q = 512, which gives 0.78 + 0.4608 + 0.65536 = 1.89616.
    EXPECT_NEAR(m().svRes.data[10000], 1.89616f, 1e-5f);

    // The 18 dB law holds its frequency at both ends.
    const float* poles = m().ok0_18b.data;
    // The octave (l - 9.1) * 0.093 + l, with l = i * 0.001 - 0.4, is clamped at 0 until l passes
    // about 0.7743. That makes 1174 the last flat entry and 1175, at about 0.0008, the first to
    // move.
    for (int i = 1; i <= 1174; ++i) ASSERT_EQ(poles[i], poles[0]) << i;
    EXPECT_NE(poles[1175], poles[0]);
    // The upper clamp at 10 octaves is reached near entry 10324, so starting at 10330 leaves a
    // small margin. Entry 10000 is at about 9.65 and still differs.
    for (int i = 10330; i <= 10400; ++i) ASSERT_EQ(poles[i], poles[10400]) << i;
    EXPECT_NE(poles[10000], poles[10400]);

    // Nothing is written past the filled entries.
    EXPECT_EQ(m().ok0Pitch.data[10551], 0.0f);
    EXPECT_EQ(m().okacr.data[10501], 0.0f);
    EXPECT_EQ(tanhTable[20001], 0.0f);
    EXPECT_EQ(m().svRes.data[10001], 0.0f);
    EXPECT_EQ(m().or0_18bo.data[10401], 0.0f);
}

// Each table against its formula evaluated in double: catches a wrong
// constant, a wrong rate or a table filled into the wrong field.
TEST_F(FilterTableContents, FollowTheirFormulas) {
    const double fs = 44100.0;
    // Entry 5159 is about 440 Hz, and 1000 entries make one octave.
    auto pitch = [](int i) { return std::pow(2.0, i * 0.001 - 5.158999) * 440.0; };
    // f is the frequency as a fraction of half the sample rate. At f = 0 the result is -1, which
    // makes (k + 1) / 2 zero.
    auto ladderK = [](double f) { return 3.516399 * f - 0.52505 * f * f - 1.0; };
    // The rate is a parameter because the same law fills three tables, for fs, 2 * fs and 4 * fs.
    auto gainAt = [](double f, double r) {
        const double a = 2.0 * f / r;
        const double fcr = 1.873 * a * a * a + 0.4955 * a * a - 0.649 * a + 0.9988;
        return 1.0 - std::exp(-6.2831855 * fcr * f / r);
    };
    auto compAt = [](double f, double r) {
        const double a = 2.0 * f / r;
        return 1.8409 * a - 3.9364 * a * a + 0.9968;
    };
    auto mgPitch = [](int i) { return std::pow(2.0, i * 0.001 - 4.978) * 440.0; };
    // Both ends are held by the clamp: 0 octaves gives 13.75 Hz and 10 octaves gives 14080 Hz.
    auto poleFreq = [](int i) {
        const double l = i * 0.001 - 0.4;
        return std::pow(2.0, std::clamp((l - 9.1) * 0.093 + l, 0.0, 10.0) - 5.0) * 440.0;
    };
    // Falls in a straight line from 2.9988 at entry 0 to 0.8772 at entry 10400, so the lower limit
    // of 0 is not reached inside the table.
    auto poleWeight = [](int i) {
        return std::max(0.0, (20.8 - (2.0 * (i * 0.001 - 0.4) - 7.8)) * 0.102);
    };
    auto poleK = [](double r) { return 3.2 * r - 0.71 * r * r - 0.9987; };

    struct Table {
        const char* name;
        const float* data;
        // Index of the last filled entry, inclusive; the loop below reads it.
        int last;
        std::function<double(int)> expected;
    };
    // Formulas with pitch(i) / fs in place of 2 * pitch(i) / fs are the same law at twice the
    // sample rate. The same holds for poleFreq in the last group.
    const Table tables[] = {
        {"ok0-pitch", m().ok0Pitch.data, 10550, [&](int i) { return ladderK(2 * pitch(i) / fs); }},
        {"os0-pitch", m().os0Pitch.data, 10550,
         [&](int i) {
             return std::exp((1.449986 - (ladderK(2 * pitch(i) / fs) + 1) / 2) * 1.229991) -
                    0.930001;
         }},
        {"osloo1-pitch", m().osloo1Pitch.data, 10550,
         [&](int i) { return std::exp(3.15 - 1.75 * (ladderK(2 * pitch(i) / fs) + 1) / 2); }},
        {"ohp-pitch", m().ohpPitch.data, 10550,
         [&](int i) {
             // Frequency measured down from half the sample rate, as a fraction of it: b is close
             // to 1 at the lowest entries and shrinks as the pitch rises.
             const double b = (fs / 2 - pitch(i)) * 2 / fs;
             return 3.6 * b - 1.5999 * b * b - 1.0;
         }},
        {"ok0_2-pitch", m().ok0_2Pitch.data, 10550, [&](int i) { return ladderK(pitch(i) / fs); }},
        {"oslo-pitch", m().osloPitch.data, 10550,
         [&](int i) { return std::exp(((ladderK(pitch(i) / fs) + 1) / 4 - 0.78) * -2.2) - 1.3; }},
        {"oslo1-pitch", m().oslo1Pitch.data, 10550,
         [&](int i) { return std::exp(3.15 - 1.75 * (ladderK(pitch(i) / fs) + 1) / 2); }},
        {"okacr", m().okacr.data, 10500, [&](int i) { return compAt(mgPitch(i), fs); }},
        {"ok2vg", m().ok2vg.data, 10500, [&](int i) { return gainAt(mgPitch(i), fs); }},
        {"okacro", m().okacro.data, 10500, [&](int i) { return compAt(mgPitch(i), 2 * fs); }},
        {"ok2vgo", m().ok2vgo.data, 10500, [&](int i) { return gainAt(mgPitch(i), 2 * fs); }},
        {"okacro4", m().okacro4.data, 10500, [&](int i) { return compAt(mgPitch(i), 4 * fs); }},
        {"ok2vgo4", m().ok2vgo4.data, 10500, [&](int i) { return gainAt(mgPitch(i), 4 * fs); }},
        {"oMg_Tanh", m().mgTanh.data, 20000, [](int i) { return std::tanh(i / 10000.0 - 1.0); }},
        {"ZQ-SV-volt", m().svVolt.data, 10000,
         [&](int i) {
             return 2 * std::sin(3.14159265358979 * std::pow(2.0, i * 0.001 - 5) * 440 / fs);
         }},
        {"ZQ-SV-res", m().svRes.data, 10000,
         [](int i) {
             const double q = i * 0.0512;
             return 0.78 + 0.0009 * q + 0.0000025 * q * q;
         }},
        {"ok0_18_b", m().ok0_18b.data, 10400, [&](int i) { return poleK(2 * poleFreq(i) / fs); }},
        {"or0_18_b", m().or0_18b.data, 10400,
         [&](int i) {
             return std::exp(3.15 - 1.75 * (poleK(2 * poleFreq(i) / fs) + 1) / 2) * poleWeight(i);
         }},
        {"ok0_18_bo", m().ok0_18bo.data, 10400, [&](int i) { return poleK(poleFreq(i) / fs); }},
        {"or0_18_bo", m().or0_18bo.data, 10400,
         [&](int i) {
             return std::exp(3.15 - 1.75 * (poleK(poleFreq(i) / fs) + 1) / 2) * poleWeight(i);
         }},
    };
    for (const Table& t : tables) {
        // Samples every 37th entry, then single steps near the end so that the last one is always
        // tested. With last = 10550 the walk goes 10508, 10545, 10546 and on to 10550.
        for (int i = 0; i <= t.last; i += (i < t.last - 37 ? 37 : 1)) {
            const double want = t.expected(i);
            // The absolute part is needed where a table passes through zero. At oMg_Tanh[10000]
            // the double formula gives exactly 0 while the table holds about -2.5e-8, which a
            // relative bound alone would reject.
            ASSERT_NEAR(t.data[i], want, 2e-5 * std::fabs(want) + 3e-6)
                << t.name << "[" << i << "]";
        }
    }
}

// A few entries of every group re-derived in float step by step, with pow,
// exp and sin in double on the float argument: the tables hold these bits.
TEST_F(FilterTableContents, AreBitExactFloatEvaluations) {
    const float fs = 44100.0f;
    // Rounds a double result to float once, at the point where the table's own evaluation does.
    auto dbl = [](double v) { return static_cast<float>(v); };
    // Takes in the first entry, the 440 Hz entry of "ZQ-SV-volt" and two entries in the upper
    // clamp of group E. The last two lie beyond group D, hence its guard.
    for (const int i : {0, 1, 777, 4000, 5000, 6543, 9901, 10390, 10400}) {
        SCOPED_TRACE(i);
        const auto fi = static_cast<float>(i);
        {  // group A
            // Each subtraction rounds on its own. Merging the constants into 5.158999f, or
            // regrouping any expression below, can change the last bit and break the exact
            // comparisons.
            const float x = ((fi * 0.001f - 0.152999f) - 0.006f) - 5.0f;
            const float f = dbl(std::pow(2.0, double(x))) * 440.0f;
            // Multiplies by a rounded reciprocal on purpose: dividing by fs directly may round
            // differently.
            const float a = (1.0f / fs) * (f * 2.0f);
            const float k = ((a * 3.516399f) - ((a * 0.52505f) * a)) - 1.0f;
            const float pA = (k + 1.0f) * 0.5f;
            const float b = ((fs * 0.5f - f) * 2.0f) * (1.0f / fs);
            // The same normalisation at twice the rate, feeding the tables "ok0_2-pitch",
            // "oslo-pitch" and "oslo1-pitch".
            const float c = (1.0f / (fs * 2.0f)) * (f * 2.0f);
            const float k2 = ((c * 3.516399f) - ((c * 0.52505f) * c)) - 1.0f;
            const float pB = (k2 + 1.0f) * 0.5f;
            EXPECT_EQ(m().ok0Pitch.data[i], k);
            EXPECT_EQ(m().os0Pitch.data[i],
                      dbl(std::exp(double((1.449986f - pA) * 1.229991f))) - 0.930001f);
            EXPECT_EQ(m().osloo1Pitch.data[i], dbl(std::exp(double(3.15f - pA * 1.75f))));
            EXPECT_EQ(m().ohpPitch.data[i], ((b * 3.6f) - ((b * 1.5999f) * b)) - 1.0f);
            EXPECT_EQ(m().ok0_2Pitch.data[i], k2);
            EXPECT_EQ(m().osloPitch.data[i],
                      dbl(std::exp(double((pB * 0.5f - 0.78f) * -2.2f))) - 1.3f);
            EXPECT_EQ(m().oslo1Pitch.data[i], dbl(std::exp(double(3.15f - pB * 1.75f))));
        }
        if (i <= 10500) {  // group B at the three rates
            const float x = (fi * 0.001f - 5.0f) + 0.022f;
            const float f = dbl(std::pow(2.0, double(x))) * 440.0f;
            const float* acr[] = {m().okacr.data, m().okacro.data, m().okacro4.data};
            const float* gain[] = {m().ok2vg.data, m().ok2vgo.data, m().ok2vgo4.data};
            for (int r = 0; r < 3; ++r) {
                // The shift gives factors 1, 2 and 4, so r picks 44100, 88200 or 176400 and the
                // matching pair of tables.
                const float rate = fs * static_cast<float>(1 << r);
                const float a = f * (1.0f / (rate * 0.5f));
                const float g = f * (1.0f / rate);
                const float aa = a * a;
                EXPECT_EQ(acr[r][i], ((a * 1.8409f) - (aa * 3.9364f)) + 0.9968f);
                const float fcr = (((aa * a) * 1.873f + aa * 0.4955f) - a * 0.649f) + 0.9988f;
                EXPECT_EQ(gain[r][i], 1.0f - dbl(std::exp(double((fcr * -6.2831855f) * g))));
            }
        }
        {  // group C
            // Widening the float 0.0001f keeps its error, which is what makes entry 10000 slightly
            // negative. Writing 0.0001L here would give a different table.
            const long double u =
                static_cast<long double>(i) * static_cast<long double>(0.0001f) - 1.0L;
            EXPECT_EQ(m().mgTanh.data[i], static_cast<float>(tanhl(u)));
        }
        if (i <= 10000) {  // group D
            const float f = dbl(std::pow(2.0, double(fi * 0.001f - 5.0f))) * 440.0f;
            EXPECT_EQ(m().svVolt.data[i],
                      dbl(std::sin(double((f * 3.1415927f) * (1.0f / fs)))) * 2.0f);
            const float q = fi * 0.0512f;
            // The polynomial is evaluated at ten times its size and scaled at the end: 7.8 * 0.1
            // is the 0.78 of the double formula.
            EXPECT_EQ(m().svRes.data[i], ((q * 0.000025f + 0.009f) * q + 7.8f) * 0.1f);
        }
        if (i <= 10400) {  // group E
            const float l = fi * 0.001f - 0.4f;
            const float octave = std::clamp((l - 9.1f) * 0.093f + l, 0.0f, 10.0f);
            // f2 already holds twice the frequency, so r and r2 need only the reciprocal of the
            // rate.
            const float f2 = dbl(std::pow(2.0, double(octave - 5.0f))) * 440.0f * 2.0f;
            const float w = std::max(0.0f, (20.8f - (l * 2.0f - 7.8f)) * 0.102f);
            const float r = (1.0f / fs) * f2;
            const float kb = ((r * 3.2f) - ((r * 0.71f) * r)) - 0.9987f;
            const float r2 = (1.0f / (fs * 2.0f)) * f2;
            const float kb2 = ((r2 * 3.2f) - ((r2 * 0.71f) * r2)) - 0.9987f;
            EXPECT_EQ(m().ok0_18b.data[i], kb);
            // The exponential is rounded to float before the weight is applied, so the product is
            // rounded a second time.
            EXPECT_EQ(m().or0_18b.data[i],
                      dbl(std::exp(double(3.15f - ((kb + 1.0f) * 0.5f) * 1.75f))) * w);
            EXPECT_EQ(m().ok0_18bo.data[i], kb2);
            EXPECT_EQ(m().or0_18bo.data[i],
                      dbl(std::exp(double(3.15f - ((kb2 + 1.0f) * 0.5f) * 1.75f))) * w);
        }
    }
}

}  // namespace
}  // namespace filter_test
