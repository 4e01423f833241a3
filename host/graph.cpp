#include "graph.h"

#include <algorithm>
#include <limits>

#include "input_rules.h"

namespace zq::host {

struct Graph::Source {
    enum class Kind { Default, Connection, Signal, List };
    Kind kind = Kind::Default;
    NodeId from = -1;
    int32_t output = -1;
    // The connected output's buffer and the input's own, set when the patch
    // starts (an instance's buffers stay where they are).
    const float* fromBuffer = nullptr;
    float* buffer = nullptr;
    std::shared_ptr<const Signal> signal;
    int16_t listValue = 0;
    // A signal read sample by sample for the watch (all but a streaming
    // signal on an audio pin), fixed when it is fed.
    bool watched = false;
    bool list = false;          // fed into a list pin
    int16_t defaultChoice = 0;  // a list pin's choice for a NaN sample
    // The watched signal's block as fillInputs read it: one value over the
    // block and the sample past it (held: the run hold), or those samples
    // one by one (window, blockSize + 1 long, sized when the signal is fed).
    bool held = false;
    Signal::Hold hold{0.0f, 0};
    std::vector<float> window;
    // The first bufferHeld samples of the input buffer hold bufferBits as
    // the graph last wrote them (0: the buffer holds other samples).
    int32_t bufferHeld = 0;
    uint32_t bufferBits = 0;
    // Watch of a stepped signal: its stream state, or on a list pin the last
    // choice sent.
    StreamWatch watch;
    int16_t lastChoice = 0;
};

struct Graph::Node {
    std::string name;
    std::unique_ptr<Instance> instance;
    std::vector<int32_t> inputs, outputs;  // the pins of each direction, in pin order
    // The inputs whose samples the graph writes (a connection or a signal),
    // in pin order; set when the patch starts, as sources are fixed from
    // then on. A control that holds for good leaves the list once its value
    // is in place.
    std::vector<int32_t> fed;
    // The fed inputs that may bring events in the present block (room for
    // all of them is reserved as the patch starts).
    std::vector<int32_t> pending;
    std::vector<Source> sources;                       // per host pin; used for inputs
    std::vector<std::vector<Announcement>> announced;  // per host pin; used for outputs
    int32_t group = -1;  // the group it runs in step with (runInStep), or -1
};

struct Graph::Group {
    std::vector<NodeId> nodes;
    std::unique_ptr<InstanceGroup> members;
    std::vector<std::vector<PinEvent>> events;  // per node, the block's
    std::vector<std::span<const PinEvent>> eventSpans;
    int64_t ranAt = -1;  // the clock of the block it last ran
};

namespace {

// A signal on a list pin may name any whole number a list value holds: the
// module decides what an unknown choice means.
constexpr int16_t lowestChoice = std::numeric_limits<int16_t>::min();
constexpr int16_t highestChoice = std::numeric_limits<int16_t>::max();

// Whether the graph reads `signal` on `pin` sample by sample for the watch:
// everything but a streaming signal on an audio pin.
bool isWatched(const PinInfo& pin, const Signal& signal) {
    return !(pin.isAudio() && signal.motion() == Signal::Motion::Streaming);
}

// Orders events by offset, keeping the order of events at one offset. An
// insertion sort: the list is short, nearly sorted, and sorting it must not
// allocate on the run path.
void sortByOffset(std::vector<PinEvent>& events) {
    for (size_t i = 1; i < events.size(); ++i) {
        const PinEvent e = events[i];
        size_t j = i;
        for (; j > 0 && events[j - 1].offset > e.offset; --j) events[j] = events[j - 1];
        events[j] = e;
    }
}

}  // namespace

Graph::Graph(Host& host, float sampleRate, int32_t blockSize)
    : host_(host), sampleRate_(sampleRate), blockSize_(blockSize) {
    if (blockSize_ < 1) throw std::invalid_argument("block size must be at least 1");
}

Graph::~Graph() = default;

Graph::NodeId Graph::add(std::string name, std::shared_ptr<Library> library) {
    return addNode(std::move(name),
                   std::make_unique<Instance>(host_, std::move(library), sampleRate_, blockSize_));
}

Graph::NodeId Graph::add(std::string name, const Instance::Maker& make) {
    return addNode(std::move(name),
                   std::make_unique<Instance>(host_, make, sampleRate_, blockSize_));
}

void Graph::replace(NodeId id, const Instance::Maker& make) {
    if (clock_ > 0) throw GraphError("the patch cannot change once it runs");
    Node& n = node(id);
    auto instance = std::make_unique<Instance>(host_, make, sampleRate_, blockSize_);
    const auto& was = n.instance->pins();
    const auto& pins = instance->pins();
    bool same = was.size() == pins.size();
    for (size_t p = 0; same && p < pins.size(); ++p)
        same = was[p].name == pins[p].name && was[p].direction == pins[p].direction &&
               was[p].datatype == pins[p].datatype;
    if (!same) throw GraphError(n.name + " cannot be replaced by a module with other pins");
    for (const PinInfo& p : pins)
        if (p.isList()) instance->setListValue(p.index, n.instance->listValue(p.index));
    n.instance = std::move(instance);
}

Graph::NodeId Graph::addNode(std::string name, std::unique_ptr<Instance> instance) {
    if (clock_ > 0) throw GraphError("modules cannot be added once the patch runs");
    auto n = std::make_unique<Node>();
    n->name = std::move(name);
    const size_t pins = instance->pins().size();
    n->instance = std::move(instance);
    n->sources.resize(pins);
    n->announced.resize(pins);
    for (size_t p = 0; p < pins; ++p)
        (n->instance->pins()[p].isInput() ? n->inputs : n->outputs)
            .push_back(static_cast<int32_t>(p));
    nodes_.push_back(std::move(n));
    ordered_ = false;
    return static_cast<NodeId>(nodes_.size() - 1);
}

Graph::Node& Graph::node(NodeId id) {
    if (id < 0 || static_cast<size_t>(id) >= nodes_.size())
        throw GraphError("no module number " + std::to_string(id) + " in the patch");
    return *nodes_[static_cast<size_t>(id)];
}

const Graph::Node& Graph::node(NodeId id) const {
    if (id < 0 || static_cast<size_t>(id) >= nodes_.size())
        throw GraphError("no module number " + std::to_string(id) + " in the patch");
    return *nodes_[static_cast<size_t>(id)];
}

Instance& Graph::instance(NodeId id) { return *node(id).instance; }

const std::string& Graph::name(NodeId id) const { return node(id).name; }

const PinInfo& Graph::inputPin(NodeId id, int32_t pin, const char* action) const {
    const Node& n = node(id);
    const auto& pins = n.instance->pins();
    if (pin < 0 || static_cast<size_t>(pin) >= pins.size())
        throw GraphError(n.name + " has no pin " + std::to_string(pin));
    const PinInfo& info = pins[static_cast<size_t>(pin)];
    if (!info.isInput())
        throw GraphError(n.name + "." + info.name + " is an output; it cannot be " + action);
    if (n.sources[static_cast<size_t>(pin)].kind != Source::Kind::Default)
        throw GraphError(n.name + "." + info.name + " already has a source; it cannot be " +
                         action + " as well");
    if (clock_ > 0) throw GraphError("the patch cannot change once it runs");
    return info;
}

void Graph::connect(NodeId from, int32_t output, NodeId to, int32_t input) {
    const Node& src = node(from);
    const auto& outs = src.instance->pins();
    if (output < 0 || static_cast<size_t>(output) >= outs.size())
        throw GraphError(src.name + " has no pin " + std::to_string(output));
    const PinInfo& out = outs[static_cast<size_t>(output)];
    if (out.isInput())
        throw GraphError(src.name + "." + out.name + " is an input; connect from an output");
    if (!out.isAudio()) throw GraphError(src.name + "." + out.name + " is not an audio output");
    const PinInfo& in = inputPin(to, input, "connected");
    if (!in.isAudio())
        throw GraphError(node(to).name + "." + in.name +
                         " is a list pin; it takes a choice, not a connection");
    Source& s = node(to).sources[static_cast<size_t>(input)];
    s.kind = Source::Kind::Connection;
    s.from = from;
    s.output = output;
    ordered_ = false;
}

void Graph::feed(NodeId id, int32_t input, std::shared_ptr<const Signal> signal) {
    if (signal == nullptr) throw GraphError("no signal given");
    const PinInfo& in = inputPin(id, input, "fed");
    if (!in.isAudio() && !in.isList())
        throw GraphError(node(id).name + "." + in.name + " is neither an audio nor a list pin");
    Source& s = node(id).sources[static_cast<size_t>(input)];
    s.kind = Source::Kind::Signal;
    s.watched = isWatched(in, *signal);
    s.list = in.isList();
    if (s.list) s.defaultChoice = defaultChoice(in);
    if (s.watched) s.window.resize(static_cast<size_t>(blockSize_) + 1);
    s.signal = std::move(signal);
}

void Graph::setList(NodeId id, int32_t pin, int16_t value) {
    const PinInfo& in = inputPin(id, pin, "set");
    if (!in.isList()) throw GraphError(node(id).name + "." + in.name + " is not a list pin");
    Source& s = node(id).sources[static_cast<size_t>(pin)];
    s.kind = Source::Kind::List;
    s.listValue = value;
    node(id).instance->setListValue(pin, value);
}

void Graph::runInStep(const std::vector<NodeId>& nodes, InstanceGroup::Process process) {
    if (clock_ > 0) throw GraphError("the patch cannot change once it runs");
    std::vector<Instance*> members;
    for (NodeId id : nodes) {
        const Node& n = node(id);
        if (n.group >= 0 || std::count(nodes.begin(), nodes.end(), id) > 1)
            throw GraphError(n.name + " is in a group already");
        members.push_back(n.instance.get());
    }
    auto g = std::make_unique<Group>();
    g->nodes = nodes;
    g->members = std::make_unique<InstanceGroup>(std::move(members), std::move(process));
    g->events.resize(nodes.size());
    g->eventSpans.resize(nodes.size());
    for (NodeId id : nodes) node(id).group = static_cast<int32_t>(groups_.size());
    groups_.push_back(std::move(g));
}

const std::vector<Graph::NodeId>& Graph::order() {
    if (ordered_) return order_;
    const size_t count = nodes_.size();
    // feeders[i]: the modules whose outputs feed module i.
    std::vector<std::vector<NodeId>> feeders(count);
    for (size_t i = 0; i < count; ++i)
        for (const Source& s : nodes_[i]->sources)
            if (s.kind == Source::Kind::Connection) feeders[i].push_back(s.from);

    // Repeatedly take the first module, in the order they were added, whose
    // feeders are all placed: a patch listed in signal order keeps its order.
    std::vector<bool> placed(count, false);
    std::vector<NodeId> result;
    while (result.size() < count) {
        bool progress = false;
        for (size_t i = 0; i < count; ++i) {
            if (placed[i]) continue;
            const bool ready = std::all_of(feeders[i].begin(), feeders[i].end(), [&](NodeId f) {
                return placed[static_cast<size_t>(f)];
            });
            if (!ready) continue;
            placed[i] = true;
            result.push_back(static_cast<NodeId>(i));
            progress = true;
            break;
        }
        if (progress) continue;

        // Every module left waits on another one left: walk back along
        // unplaced feeders until a module repeats; that loop is a cycle.
        std::vector<NodeId> path;
        std::vector<int> seenAt(count, -1);
        NodeId at = -1;
        for (size_t i = 0; i < count; ++i)
            if (!placed[i]) {
                at = static_cast<NodeId>(i);
                break;
            }
        while (seenAt[static_cast<size_t>(at)] < 0) {
            seenAt[static_cast<size_t>(at)] = static_cast<int>(path.size());
            path.push_back(at);
            for (NodeId f : feeders[static_cast<size_t>(at)])
                if (!placed[static_cast<size_t>(f)]) {
                    at = f;
                    break;
                }
        }
        // path runs against the signal flow; name the loop along it, from
        // the module listed first.
        std::vector<NodeId> loop(path.begin() + seenAt[static_cast<size_t>(at)], path.end());
        std::reverse(loop.begin(), loop.end());
        std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
        std::string text;
        for (NodeId n : loop) text += nodes_[static_cast<size_t>(n)]->name + " -> ";
        text += nodes_[static_cast<size_t>(loop.front())]->name;
        throw GraphError("the patch has a cycle: " + text +
                         "; a module cannot feed itself, not even through others");
    }
    order_ = std::move(result);
    ordered_ = true;
    return order_;
}

void Graph::run(int32_t frames) {
    if (frames < 1 || frames > blockSize_)
        throw std::invalid_argument("block of " + std::to_string(frames) +
                                    " frames is outside 1 .. " + std::to_string(blockSize_));
    order();
    // Announcements before this block were delivered in the previous one.
    for (auto& n : nodes_)
        for (const int32_t pin : n->outputs) {
            auto& list = n->announced[static_cast<size_t>(pin)];
            if (!list.empty())
                std::erase_if(list, [this](const Announcement& a) { return a.clock < clock_; });
        }

    if (clock_ == 0) startInputs();
    for (NodeId id : order_) {
        Node& n = *nodes_[static_cast<size_t>(id)];
        if (n.group >= 0) {
            Group& g = *groups_[static_cast<size_t>(n.group)];
            if (g.ranAt != clock_) runGroup(g, frames);
            continue;
        }
        prepare(id, frames, events_);
        n.instance->run(frames, events_);
        collectAnnouncements(id, frames);
    }
    clock_ += frames;
}

void Graph::prepare(NodeId id, int32_t frames, std::vector<PinEvent>& events) {
    Node& n = *nodes_[static_cast<size_t>(id)];
    fillInputs(n, frames);
    events.clear();
    listEvents(n, frames, events);
    sortByOffset(events);
    if (trace_)
        for (const PinEvent& e : events) trace_({id, e.pin, e.state, clock_ + e.offset, false});
    if (!n.instance->isOpen()) n.instance->open();
}

void Graph::runGroup(Group& g, int32_t frames) {
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        prepare(g.nodes[i], frames, g.events[i]);
        g.eventSpans[i] = g.events[i];
    }
    g.members->run(frames, g.eventSpans);
    for (NodeId id : g.nodes) collectAnnouncements(id, frames);
    g.ranAt = clock_;
}

void Graph::startInputs() {
    for (auto& n : nodes_) {
        n->fed.clear();
        n->pending.reserve(n->inputs.size());
        for (const int32_t pin : n->inputs) {
            Source& s = n->sources[static_cast<size_t>(pin)];
            if (s.kind != Source::Kind::Connection && s.kind != Source::Kind::Signal) continue;
            if (s.kind == Source::Kind::Connection && n->group >= 0)
                throw GraphError(n->name + " runs in step with others; it can take no connection");
            n->fed.push_back(pin);
            if (s.kind == Source::Kind::Connection) {
                s.fromBuffer = nodes_[static_cast<size_t>(s.from)]->instance->buffer(s.output);
                // The input reads the output where it lies; an instance
                // opened before the first block keeps its own buffer and
                // gets a copy every block.
                if (!n->instance->isOpen()) n->instance->shareBuffer(pin, s.fromBuffer);
            }
            s.buffer = n->instance->buffer(pin);
        }
    }
}

void Graph::fillInputs(Node& n, int32_t frames) {
    const bool first = clock_ == 0;
    const int64_t past = clock_ + frames;  // the sample after the block
    n.pending.clear();
    size_t kept = 0;  // fed inputs that still need a look every block
    for (const int32_t pin : n.fed) {
        Source& s = n.sources[static_cast<size_t>(pin)];
        if (s.kind == Source::Kind::Connection) {
            n.fed[kept++] = pin;
            if (s.buffer != s.fromBuffer) std::copy_n(s.fromBuffer, frames, s.buffer);
            if (first || !nodes_[static_cast<size_t>(s.from)]
                              ->announced[static_cast<size_t>(s.output)]
                              .empty())
                n.pending.push_back(pin);
            continue;
        }
        // A control that held through the last block and whose run goes on
        // past this one: its buffer already holds the value, and nothing
        // changes. One that holds for good needs no look again.
        if (!first && s.held && s.hold.until > past && (s.list || s.bufferHeld >= frames)) {
            if (s.hold.until != std::numeric_limits<int64_t>::max()) n.fed[kept++] = pin;
            continue;
        }
        n.fed[kept++] = pin;
        fillFromSignal(*n.instance, pin, s, frames);
        if (first || s.watched) n.pending.push_back(pin);
    }
    n.fed.resize(kept);  // only ever shrinks: no allocation
}

void Graph::fillFromSignal(Instance& inst, int32_t pin, Source& s, int32_t frames) {
    const Signal& sig = *s.signal;
    if (!s.watched) {
        sig.fill(clock_, std::span<float>(s.buffer, static_cast<size_t>(frames)));
        return;
    }
    // One sample past the block tells a step from the start of a stream:
    // the run must cover it. A run known from an earlier block is asked for
    // again only once it ends.
    const int64_t past = clock_ + frames;
    if (s.hold.until <= past) {
        const std::optional<Signal::Hold> hold = sig.holdFrom(clock_);
        s.hold = hold ? *hold : Signal::Hold{0.0f, 0};
    }
    s.held = s.hold.until > past;
    const bool isAudio = !s.list;
    float firstSample = 0.0f;
    if (s.held) {
        firstSample = s.hold.value;
        const uint32_t bits = bitsOf(s.hold.value);
        if (isAudio && (s.bufferHeld < frames || s.bufferBits != bits)) {
            // The whole buffer, so that a longer block later finds it filled.
            std::fill_n(s.buffer, blockSize_, s.hold.value);
            s.bufferHeld = blockSize_;
            s.bufferBits = bits;
        }
    } else {
        const std::span<float> window(s.window.data(), static_cast<size_t>(frames) + 1);
        sig.fill(clock_, window);
        firstSample = window[0];
        if (isAudio) {
            std::copy_n(window.begin(), frames, s.buffer);
            s.bufferHeld = 0;
        }
    }
    if (!isAudio && clock_ == 0)
        inst.setListValue(pin, choiceOf(firstSample, s.defaultChoice, lowestChoice, highestChoice));
}

void Graph::listEvents(Node& n, int32_t frames, std::vector<PinEvent>& events) {
    // Defaults and fixed list choices step once, at the start; after it only
    // the fed inputs fillInputs marked can bring events. Pin order, so that
    // events at one sample arrive in pin order.
    const bool first = clock_ == 0;
    for (const int32_t pin : first ? n.inputs : n.pending) {
        Source& s = n.sources[static_cast<size_t>(pin)];
        switch (s.kind) {
        case Source::Kind::Default:
        case Source::Kind::List:
            if (first) events.push_back({0, pin, STATE_STEP});
            break;
        case Source::Kind::Connection: connectionEvents(pin, s, frames, events); break;
        case Source::Kind::Signal: signalEvents(pin, s, frames, events); break;
        }
    }
}

void Graph::connectionEvents(int32_t pin, const Source& s, int32_t frames,
                             std::vector<PinEvent>& events) const {
    const bool first = clock_ == 0;
    const Node& src = *nodes_[static_cast<size_t>(s.from)];
    // Each announcement is an event at its sample; several at one sample
    // come down to the last. An output that has announced nothing by the
    // start may change at any sample.
    const size_t mark = events.size();
    for (const Announcement& a : src.announced[static_cast<size_t>(s.output)]) {
        if (a.clock >= clock_ + frames) continue;
        const auto offset = static_cast<int32_t>(std::max<int64_t>(a.clock - clock_, 0));
        if (events.size() > mark && events.back().offset == offset)
            events.back().state = a.state;
        else
            events.push_back({offset, pin, a.state});
    }
    if (first && (events.size() == mark || events[mark].offset != 0))
        events.insert(events.begin() + static_cast<std::ptrdiff_t>(mark),
                      PinEvent{0, pin, STATE_STREAMING});
}

void Graph::signalEvents(int32_t pin, Source& s, int32_t frames,
                         std::vector<PinEvent>& events) const {
    const bool first = clock_ == 0;
    if (!s.watched) {
        if (first) events.push_back({0, pin, STATE_STREAMING});
        return;
    }
    if (s.list) {
        // A held block changes the choice at its first sample or not at all.
        const int32_t count = s.held ? 1 : frames;
        for (int32_t k = 0; k < count; ++k) {
            const int16_t choice =
                choiceOf(s.held ? s.hold.value : s.window[static_cast<size_t>(k)], s.defaultChoice,
                         lowestChoice, highestChoice);
            if ((first && k == 0) || choice != s.lastChoice)
                events.push_back({k, pin, STATE_STEP, true, choice});
            s.lastChoice = choice;
        }
        return;
    }
    if (s.held) {
        // The value holds through the sample past the block: only its first
        // sample can bring a change, a step.
        s.watch.see(events, pin, 0, s.hold.value, s.hold.value, first);
        return;
    }
    for (int32_t k = 0; k < frames; ++k)
        s.watch.see(events, pin, k, s.window[static_cast<size_t>(k)],
                    s.window[static_cast<size_t>(k) + 1], first && k == 0);
}

void Graph::collectAnnouncements(NodeId id, int32_t frames) {
    Node& n = *nodes_[static_cast<size_t>(id)];
    for (const Announcement& a : n.instance->announcements()) {
        if (a.pin < 0 || static_cast<size_t>(a.pin) >= n.announced.size()) continue;
        n.announced[static_cast<size_t>(a.pin)].push_back(a);
        if (trace_)
            trace_({id, a.pin, a.state, std::clamp<int64_t>(a.clock, clock_, clock_ + frames - 1),
                    true});
    }
    n.instance->clearAnnouncements();
}

const float* Graph::output(NodeId id, int32_t pin) {
    Node& n = node(id);
    const auto& pins = n.instance->pins();
    if (pin < 0 || static_cast<size_t>(pin) >= pins.size() ||
        pins[static_cast<size_t>(pin)].isInput())
        throw GraphError(n.name + " has no output pin " + std::to_string(pin));
    return n.instance->buffer(pin);
}

}  // namespace zq::host
