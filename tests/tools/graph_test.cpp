// The patch engine with the built mixer: samples, stream states and sleep
// carried along connections, and results that do not depend on block size.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "graph.h"
#include "mixer_blend.h"
#include "module_base.h"
#include "module_rig.h"

namespace {

using zq::host::Graph;
using zq::host::GraphError;
using zq::host::Host;
using zq::host::Library;
using zq::host::Signal;
using zq::host::StateChange;
using zq::test::mixed;

constexpr int32_t IN = 0, MIX = 1, MUL = 2, OUT = 3, ON = 4;

class Fn final : public Signal {
public:
    Fn(Motion motion, std::function<float(int64_t)> f) : motion_(motion), f_(std::move(f)) {}
    Motion motion() const override { return motion_; }
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t k = 0; k < out.size(); ++k) out[k] = f_(first + static_cast<int64_t>(k));
    }

private:
    Motion motion_;
    std::function<float(int64_t)> f_;
};

// Fn that also says where it holds, by looking at its own samples: the
// graph must then skip its sample-by-sample watch without changing a result.
class SaysHeld final : public Signal {
public:
    // From sample `forever` on, f holds for good, and the signal says so.
    SaysHeld(std::function<float(int64_t)> f, int64_t forever)
        : f_(std::move(f)), forever_(forever) {}
    Motion motion() const override { return Motion::Stepped; }
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t k = 0; k < out.size(); ++k) out[k] = f_(first + static_cast<int64_t>(k));
    }
    // The run up to the next change, looked for at most 40 samples ahead.
    std::optional<Hold> holdFrom(int64_t first) const override {
        const float v = f_(first);
        if (first >= forever_) return Hold{v, std::numeric_limits<int64_t>::max()};
        int64_t until = first + 1;
        while (until < first + 40 &&
               std::bit_cast<uint32_t>(f_(until)) == std::bit_cast<uint32_t>(v))
            ++until;
        return Hold{v, until};
    }

private:
    std::function<float(int64_t)> f_;
    int64_t forever_;
};

std::shared_ptr<Signal> streaming(std::function<float(int64_t)> f) {
    return std::make_shared<Fn>(Signal::Motion::Streaming, std::move(f));
}
std::shared_ptr<Signal> stepped(std::function<float(int64_t)> f) {
    return std::make_shared<Fn>(Signal::Motion::Stepped, std::move(f));
}
std::shared_ptr<Signal> constant(float v) {
    return stepped([v](int64_t) { return v; });
}

struct Change {
    int32_t node, pin, state;
    int64_t clock;
    bool announced;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << "{node " << c.node << " pin " << c.pin << " state " << c.state << " at " << c.clock
              << (c.announced ? " announced}" : " event}");
}

// A source that computes its output (the sample clock) but never announces
// its state.
class Quiet final : public zq::ModuleBase {
public:
    using ModuleBase::ModuleBase;
    void open() override {
        ModuleBase::open();
        setProcess(&zq::routine<Quiet, &Quiet::process>);
    }
    bool getPinProperties(int32_t index, PinProperties* p) override {
        if (index != 0) return false;
        zq::describePin(p, &out, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out");
        return true;
    }
    void process(int32_t start, int32_t count) {
        for (int32_t k = 0; k < count; ++k)
            out[start + k] = static_cast<float>(getSampleClock() + k);
    }

private:
    float* out = nullptr;
};

// Writes the sample clock, then asks to sleep at the end of every call, so
// that its output holds a different value after each wake-up: any event on
// "In" wakes it.
class Dozer final : public zq::ModuleBase {
public:
    using ModuleBase::ModuleBase;
    void open() override {
        ModuleBase::open();
        setProcess(&zq::routine<Dozer, &Dozer::process>);
    }
    bool getPinProperties(int32_t index, PinProperties* p) override {
        if (index == 0) zq::describePin(p, &in, PIN_DIR_IN, PIN_TYPE_AUDIO, "In");
        if (index == 1) zq::describePin(p, &out, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out");
        return index < 2;
    }
    void process(int32_t start, int32_t count) {
        for (int32_t k = 0; k < count; ++k)
            out[start + k] = static_cast<float>(getSampleClock() + k);
        int32_t left = 0;
        countDownToSleep(left, count);
    }

private:
    float* in = nullptr;
    float* out = nullptr;
};

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { mixer = zq::test::loadModule("zq-zuvi"); }

    std::unique_ptr<Graph> make(int32_t block) {
        auto g = std::make_unique<Graph>(host, 48000.0f, block);
        g->setTrace([this](const StateChange& c) {
            changes.push_back({c.node, c.pin, c.state, c.clock, c.announced});
        });
        return g;
    }

    // Runs `total` samples in blocks of `block` and returns each listed
    // output's samples.
    static std::vector<std::vector<float>> render(
        Graph& g, int64_t total, int32_t block,
        std::vector<std::pair<Graph::NodeId, int32_t>> outs) {
        std::vector<std::vector<float>> result(outs.size());
        for (int64_t done = 0; done < total;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(block, total - done));
            g.run(n);
            for (size_t o = 0; o < outs.size(); ++o) {
                const float* s = g.output(outs[o].first, outs[o].second);
                result[o].insert(result[o].end(), s, s + n);
            }
            done += n;
        }
        return result;
    }

    std::vector<Change> eventsTo(Graph::NodeId node, int32_t pin) const {
        std::vector<Change> out;
        for (const Change& c : changes)
            if (c.node == node && c.pin == pin && !c.announced) out.push_back(c);
        return out;
    }

    Host host;
    std::shared_ptr<Library> mixer;
    std::vector<Change> changes;
};

TEST_F(GraphTest, MixerOutputFollowsItsSignalsSampleBySample) {
    auto g = make(100);
    const auto a = g->add("a", mixer);
    auto x = [](int64_t n) { return static_cast<float>(n % 37) * 0.03125f - 0.5f; };
    auto m = [](int64_t n) { return n < 450 ? -0.5f : n < 700 ? 0.25f : 0.5f; };
    auto mul = [](int64_t n) { return 1.0f - static_cast<float>(n % 11) * 0.125f; };
    g->feed(a, IN, streaming(x));
    g->feed(a, MIX, stepped(m));
    g->feed(a, MUL, streaming(mul));

    const auto out = render(*g, 1000, 100, {{a, OUT}});
    for (int64_t n = 0; n < 1000; ++n)
        ASSERT_EQ(out[0][static_cast<size_t>(n)], mixed(x(n), m(n), mul(n))) << "sample " << n;
    // A control stepping twice: one step event at each change, nothing else.
    const std::vector<Change> mixEvents{{a, MIX, STATE_STEP, 0, false},
                                        {a, MIX, STATE_STEP, 450, false},
                                        {a, MIX, STATE_STEP, 700, false}};
    EXPECT_EQ(eventsTo(a, MIX), mixEvents);
    EXPECT_EQ(eventsTo(a, IN), (std::vector<Change>{{a, IN, STATE_STREAMING, 0, false}}));
}

TEST_F(GraphTest, UnsetPinsKeepTheirDefaultsAndStepOnceAtTheStart) {
    auto g = make(64);
    const auto a = g->add("a", mixer);
    g->feed(a, IN, constant(0.75f));
    // Mix defaults to -5 V (-0.5, the input passes) and "Mul to in" to 10 V (1.0).
    const auto out = render(*g, 200, 64, {{a, OUT}});
    for (float v : out[0]) ASSERT_EQ(v, 0.75f);
    for (int32_t pin : {IN, MIX, MUL, ON})
        EXPECT_EQ(eventsTo(a, pin), (std::vector<Change>{{a, pin, STATE_STEP, 0, false}})) << pin;
    EXPECT_TRUE(g->instance(a).sleeping());
}

// a -> b: b's input hears what a announces, at the sample a announces it,
// and both sleep and wake together.
TEST_F(GraphTest, StreamStatesAndSleepFlowDownAChain) {
    auto g = make(64);
    const auto b = g->add("b", mixer);
    const auto a = g->add("a", mixer);
    // Rises for 150 samples, then holds; "Mul to in" halves at sample 400.
    auto x = [](int64_t n) { return n < 150 ? static_cast<float>(n) * 0.01f : 1.5f; };
    auto gain = [](int64_t n) { return n < 400 ? 1.0f : 0.5f; };
    g->feed(a, IN, stepped(x));
    g->feed(a, MIX, constant(0.5f));
    g->feed(a, MUL, stepped(gain));
    g->connect(a, OUT, b, IN);
    g->feed(b, MIX, constant(0.5f));
    g->feed(b, MUL, constant(2.0f));

    // b is listed first; a, which feeds it, runs first.
    EXPECT_EQ(g->order(), (std::vector<Graph::NodeId>{a, b}));

    auto outs = render(*g, 320, 64, {{a, OUT}, {b, OUT}});
    EXPECT_TRUE(g->instance(a).sleeping());
    EXPECT_TRUE(g->instance(b).sleeping());
    auto later = render(*g, 320, 64, {{a, OUT}, {b, OUT}});
    for (size_t o = 0; o < 2; ++o) outs[o].insert(outs[o].end(), later[o].begin(), later[o].end());

    for (int64_t n = 0; n < 640; ++n) {
        const float fromA = mixed(x(n), 0.5f, gain(n));
        ASSERT_EQ(outs[0][static_cast<size_t>(n)], fromA) << "a, sample " << n;
        ASSERT_EQ(outs[1][static_cast<size_t>(n)], mixed(fromA, 0.5f, 2.0f)) << "b, sample " << n;
    }

    // "In" of a streams, then steps where it starts to hold (sample 150, in
    // the middle of a block); a announces it there; b's "In" follows at the
    // same samples. The step of "Mul to in" at 400 makes a announce again.
    EXPECT_EQ(eventsTo(a, IN), (std::vector<Change>{{a, IN, STATE_STREAMING, 0, false},
                                                    {a, IN, STATE_STEP, 150, false}}));
    EXPECT_EQ(eventsTo(b, IN), (std::vector<Change>{{b, IN, STATE_STREAMING, 0, false},
                                                    {b, IN, STATE_STEP, 150, false},
                                                    {b, IN, STATE_STEP, 400, false}}));
    // Woken at 400, both finish one block size of samples and sleep again.
    EXPECT_TRUE(g->instance(a).sleeping());
    EXPECT_TRUE(g->instance(b).sleeping());
    EXPECT_EQ(g->instance(b).outputState(OUT), STATE_STEP);
}

// What a source never announced may change at any sample: the input it
// feeds streams, so the mixer never stops following it.
TEST_F(GraphTest, AnOutputThatAnnouncesNothingStreams) {
    auto g = make(64);
    const auto q = g->add(
        "quiet", [](HostCallback cb, void* h) { return (new Quiet(cb, h))->moduleRecord(); });
    const auto a = g->add("a", mixer);
    g->connect(q, 0, a, IN);
    const auto out = render(*g, 400, 64, {{a, OUT}});
    for (int64_t n = 0; n < 400; ++n)
        ASSERT_EQ(out[0][static_cast<size_t>(n)], static_cast<float>(n));
    EXPECT_EQ(eventsTo(a, IN), (std::vector<Change>{{a, IN, STATE_STREAMING, 0, false}}));
    EXPECT_FALSE(g->instance(a).sleeping());
}

// A connected input reads the output's own buffer, so nothing is copied; an
// instance opened before the first block keeps its own input buffer, which
// the graph fills every block. Both give the same samples.
TEST_F(GraphTest, AConnectedInputReadsTheOutputWhereItLies) {
    auto build = [&](bool openEarly) {
        auto g = make(64);
        const auto a = g->add("a", mixer);
        const auto b = g->add("b", mixer);
        g->feed(a, IN, streaming([](int64_t n) { return static_cast<float>(n % 29) * 0.03f; }));
        g->feed(a, MUL, stepped([](int64_t n) { return n < 200 ? 1.0f : 0.5f; }));
        g->connect(a, OUT, b, IN);
        g->feed(b, MIX, constant(0.25f));
        if (openEarly) g->instance(b).open();
        return std::make_tuple(std::move(g), a, b);
    };
    auto [shared, sa, sb] = build(false);
    auto [copied, ca, cb] = build(true);
    const auto expected = render(*copied, 500, 64, {{cb, OUT}});
    EXPECT_EQ(render(*shared, 500, 64, {{sb, OUT}}), expected);
    EXPECT_EQ(shared->instance(sb).buffer(IN), shared->output(sa, OUT));
    EXPECT_NE(copied->instance(cb).buffer(IN), copied->output(ca, OUT));
}

TEST_F(GraphTest, BlockSizeDoesNotChangeTheResult) {
    auto build = [&](int32_t block) {
        auto g = make(block);
        const auto a = g->add("a", mixer);
        const auto b = g->add("b", mixer);
        // Streams until 1500, then holds: both modules finish and sleep
        // until the steps of "Mul to in" wake them.
        g->feed(a, IN, stepped([](int64_t n) {
                    return n < 1500 ? static_cast<float>((n * 7) % 23) / 23.0f - 0.5f : 0.3f;
                }));
        g->feed(a, MIX, stepped([](int64_t n) {
                    return n < 300 ? -0.5f : n < 1200 ? 0.1f : 0.5f;
                }));
        g->feed(a, MUL, stepped([](int64_t n) {
                    return n < 3000 ? 0.25f * static_cast<float>(n / 250) : 3.0f;
                }));
        g->connect(a, OUT, b, IN);
        g->feed(b, MUL, stepped([](int64_t n) { return n % 500 < 250 ? 1.0f : -1.0f; }));
        g->feed(b, MIX, constant(0.5f));
        return std::make_tuple(std::move(g), a, b);
    };
    auto [reference, ra, rb] = build(1024);
    const auto expected = render(*reference, 4000, 1024, {{ra, OUT}, {rb, OUT}});

    for (int32_t block : {1, 7, 64, 333}) {
        auto [g, a, b] = build(block);
        EXPECT_EQ(render(*g, 4000, block, {{a, OUT}, {b, OUT}}), expected) << "block " << block;
    }
    // Uneven cuts of one block size.
    auto [g, a, b] = build(128);
    std::vector<std::vector<float>> cut(2);
    const int32_t pieces[] = {1, 128, 5, 64, 100, 17};
    for (int64_t done = 0, i = 0; done < 4000; ++i) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(pieces[i % 6], 4000 - done));
        g->run(n);
        for (int32_t o = 0; o < 2; ++o) {
            const float* s = g->output(o == 0 ? a : b, OUT);
            cut[static_cast<size_t>(o)].insert(cut[static_cast<size_t>(o)].end(), s, s + n);
        }
        done += n;
    }
    EXPECT_EQ(cut, expected);
}

// A control that says where it holds gets the samples and events of one the
// graph watches sample by sample: changes at a block's first and last
// sample, at the first sample past a block, -0 against +0, a held NaN, a
// list pin, and controls that say they hold for good; in whole blocks, uneven ones and blocks of
// one sample (where the sample past the block decides between a step and a stream).
TEST_F(GraphTest, AControlThatSaysItHoldsChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::function<float(int64_t)> mix = [nan](int64_t n) {
        if (n < 16) return 0.25f;
        if (n < 32) return -0.0f;  // a change at a block's first sample
        if (n < 47) return 0.0f;   // the same value, other bits
        if (n < 48) return 0.5f;   // one sample: the last of a block
        if (n < 80) return nan;    // a held NaN
        return n < 96 ? static_cast<float>(n % 3) * 0.25f : -0.5f;  // streams, then holds
    };
    // Changes at the first sample past a block of 16 only.
    const std::function<float(int64_t)> mul = [](int64_t n) { return n < 64 ? 1.0f : 0.5f; };
    const std::function<float(int64_t)> on = [](int64_t n) {
        return n < 40 || n >= 70 ? 1.0f : 0.0f;
    };
    auto build = [&](bool says) {
        auto g = make(16);
        const auto a = g->add("a", mixer);
        g->feed(a, IN, streaming([](int64_t n) { return static_cast<float>(n % 5) - 2.0f; }));
        const int64_t never = std::numeric_limits<int64_t>::max();
        for (auto [pin, f, forever] :
             {std::tuple{MIX, mix, never}, std::tuple{MUL, mul, int64_t{64}},
              std::tuple{ON, on, int64_t{70}}})
            g->feed(a, pin,
                    says ? std::shared_ptr<Signal>(std::make_shared<SaysHeld>(f, forever))
                         : stepped(f));
        return std::make_pair(std::move(g), a);
    };
    // Bit patterns, so that a NaN output compares equal to itself.
    auto bits = [](const std::vector<float>& v) {
        std::vector<uint32_t> b;
        for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
        return b;
    };
    for (const int32_t piece : {16, 5, 1}) {
        changes.clear();
        auto [watched, a] = build(false);
        const auto expected = bits(render(*watched, 128, piece, {{a, OUT}})[0]);
        const std::vector<Change> expectedChanges = changes;
        changes.clear();
        auto [told, b] = build(true);
        EXPECT_EQ(bits(render(*told, 128, piece, {{b, OUT}})[0]), expected)
            << "blocks of " << piece;
        EXPECT_EQ(changes, expectedChanges) << "blocks of " << piece;
    }
}

TEST_F(GraphTest, AListPinFollowsASteppedSignal) {
    auto g = make(64);
    const auto a = g->add("a", mixer);
    g->feed(a, IN, streaming([](int64_t n) { return static_cast<float>(n); }));
    g->feed(a, ON, stepped([](int64_t n) { return n < 100 ? 1.0f : 0.0f; }));
    render(*g, 128, 64, {});
    EXPECT_EQ(g->instance(a).listValue(ON), 0);
    EXPECT_EQ(eventsTo(a, ON), (std::vector<Change>{{a, ON, STATE_STEP, 0, false},
                                                    {a, ON, STATE_STEP, 100, false}}));
    // Off: the mixer stops streaming from that sample.
    const auto last = std::find_if(changes.rbegin(), changes.rend(),
                                   [&](const Change& c) { return c.announced && c.node == a; });
    ASSERT_NE(last, changes.rend());
    EXPECT_EQ(*last, (Change{a, OUT, STATE_STEP, 100, true}));
}

// A NaN names no choice: the list pin takes its default ("On" is on), and
// the choice the signal names later replaces it.
TEST_F(GraphTest, ANaNOnAListPinGivesItsDefaultChoice) {
    auto g = make(64);
    const auto a = g->add("a", mixer);
    g->feed(a, IN, streaming([](int64_t n) { return static_cast<float>(n); }));
    g->feed(a, ON, stepped([](int64_t n) { return n < 100 ? std::nanf("") : 0.0f; }));
    render(*g, 64, 64, {});
    EXPECT_EQ(g->instance(a).listValue(ON), 1);
    render(*g, 64, 64, {});
    EXPECT_EQ(g->instance(a).listValue(ON), 0);
    EXPECT_EQ(eventsTo(a, ON), (std::vector<Change>{{a, ON, STATE_STEP, 0, false},
                                                    {a, ON, STATE_STEP, 100, false}}));
}

TEST_F(GraphTest, ACycleIsRefusedAndNamed) {
    struct Case {
        std::vector<std::pair<int, int>> wires;  // from -> to, into "In"
        const char* named;
    };
    const Case cases[] = {
        {{{0, 1}, {1, 2}, {2, 0}}, "a -> b -> c -> a"},
        {{{0, 0}}, "a -> a"},
        {{{1, 2}, {2, 1}, {2, 0}}, "b -> c -> b"},
    };
    for (const Case& c : cases) {
        auto g = make(64);
        for (const char* name : {"a", "b", "c"}) g->add(name, mixer);
        for (auto [from, to] : c.wires) g->connect(from, OUT, to, IN);
        try {
            g->order();
            ADD_FAILURE() << "no cycle found; expected " << c.named;
        } catch (const GraphError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// Copies run in step compute what they compute one after another, each with
// its own events at its own samples: one copy's input steps and it sleeps
// mid-block, another's control steps where the first's does not, a third
// streams throughout, and two sleep after every call, so that a call cut
// where another copy has an event, or a sleeping output not held, shows. The
// order in which the routines of one span run does not matter.
TEST_F(GraphTest, CopiesRunInStepAsTheyRunAlone) {
    const std::function<float(int64_t)> ins[] = {
        [](int64_t n) { return n < 150 ? static_cast<float>(n) * 0.01f : 1.5f; },
        [](int64_t n) {
            return n < 300 || n >= 700 ? std::sin(static_cast<float>(n) * 0.1f) : 0.0f;
        },
        [](int64_t n) { return static_cast<float>(n % 17) * 0.05f; },
    };
    const std::function<float(int64_t)> gains[] = {
        [](int64_t n) { return n < 400 ? 1.0f : 0.5f; },
        [](int64_t n) { return n < 37    ? 2.0f
                               : n < 500 ? 0.25f
                                         : 0.75f; },
        [](int64_t) { return 1.0f; },
    };
    enum class Run { Alone, InStep, InStepReversed };
    const auto renderAll = [&](Run how) {
        changes.clear();
        auto g = make(64);
        std::vector<Graph::NodeId> nodes;
        std::vector<std::pair<Graph::NodeId, int32_t>> outs;
        for (int c = 0; c < 3; ++c) {
            const auto n = g->add("m" + std::to_string(c), mixer);
            g->feed(n, IN, c == 2 ? streaming(ins[c]) : stepped(ins[c]));
            g->feed(n, MIX, constant(0.5f));
            g->feed(n, MUL, stepped(gains[c]));
            nodes.push_back(n);
            outs.emplace_back(n, OUT);
        }
        // Two that sleep after every call, woken where their "In" steps.
        for (int c = 0; c < 2; ++c) {
            const auto n = g->add("dozer" + std::to_string(c), [](HostCallback cb, void* h) {
                return (new Dozer(cb, h))->moduleRecord();
            });
            g->feed(n, 0,
                    stepped([c](int64_t t) { return static_cast<float>(t / (90 + 53 * c)); }));
            nodes.push_back(n);
            outs.emplace_back(n, 1);
        }
        if (how == Run::InStepReversed)
            g->runInStep(nodes, [](std::span<zq::host::Instance* const> awake, int32_t start,
                                   int32_t count) {
                for (size_t i = awake.size(); i-- > 0;) {
                    zq::host::Instance& m = *awake[i];
                    zq::host::InstanceGroup::routine(m)(m.record()->object, start, count);
                }
            });
        else if (how == Run::InStep)
            g->runInStep(nodes, {});
        auto result = render(*g, 1000, 64, outs);
        return std::make_pair(result, changes);
    };
    const auto alone = renderAll(Run::Alone);
    // The copies do sleep, at different samples.
    ASSERT_NE(alone.second, std::vector<Change>{});
    for (Run how : {Run::InStep, Run::InStepReversed}) {
        const auto together = renderAll(how);
        for (size_t c = 0; c < alone.first.size(); ++c)
            for (size_t n = 0; n < 1000; ++n)
                ASSERT_EQ(std::bit_cast<uint32_t>(together.first[c][n]),
                          std::bit_cast<uint32_t>(alone.first[c][n]))
                    << "copy " << c << ", sample " << n;
        // The same events and announcements per copy (a group lists all its
        // copies' events before it runs them).
        for (int32_t c = 0; c < 5; ++c) {
            const auto of = [c](std::vector<Change> all) {
                std::erase_if(all, [c](const Change& x) { return x.node != c; });
                return all;
            };
            EXPECT_EQ(of(together.second), of(alone.second)) << "copy " << c;
        }
    }
}

TEST_F(GraphTest, RefusesWiringThatCannotWork) {
    auto g = make(64);
    const auto a = g->add("a", mixer);
    const auto b = g->add("b", mixer);
    g->connect(a, OUT, b, IN);
    EXPECT_THROW(g->connect(a, OUT, b, IN), GraphError);       // a second source
    EXPECT_THROW(g->feed(b, IN, constant(1.0f)), GraphError);  // same
    EXPECT_THROW(g->connect(a, IN, b, MIX), GraphError);       // from an input
    EXPECT_THROW(g->connect(a, OUT, b, OUT), GraphError);      // into an output
    EXPECT_THROW(g->connect(a, OUT, b, ON), GraphError);       // into a list pin
    EXPECT_THROW(g->setList(b, MIX, 1), GraphError);           // an audio pin
    EXPECT_THROW(g->connect(a, OUT, 7, IN), GraphError);       // no such module
    g->run(16);
    EXPECT_THROW(g->feed(a, MIX, constant(0.0f)), GraphError);  // once running
    EXPECT_THROW(g->runInStep({a}, {}), GraphError);            // same

    // A group's members take no connection, and belong to one group.
    auto h = make(64);
    const auto c = h->add("c", mixer);
    const auto d = h->add("d", mixer);
    h->runInStep({c, d}, {});
    EXPECT_THROW(h->runInStep({d}, {}), GraphError);
    h->connect(c, OUT, d, IN);
    EXPECT_THROW(h->run(16), GraphError);
}

}  // namespace
