/*
 * Drives module instances through blocks of samples, answers the calls modules make back into the
 * host, and keeps the tables they share by name. An instance is created and configured, opened
 * once, then run: a block is cut at its event offsets, and each piece passes through beginSpan,
 * the module's routine if it is awake, and endSpan. During these calls the module reaches back
 * through callback and answer, which change the routine, sleep flag, announcements and tables that
 * later steps use. A group repeats the same sequence across several instances by working on their
 * private state, so the two paths must keep the same span and clock rules.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "float_mode.h"
#include "host.h"

namespace zq::host {

// ---------------------------------------------------------------------------
// Host
// ---------------------------------------------------------------------------

std::pair<std::shared_ptr<Table>, bool> Host::sharedTable(const std::string& name, float argument,
                                                          int32_t count) {
    // Opens already take turns under openLock(); this lock guards the map itself, which
    // liveTableCount also reads without the open lock.
    std::lock_guard lock(tablesLock_);
    // The argument is compared by its bits, which keeps the map's ordering valid even for a NaN;
    // 0.0 and -0.0 therefore name two different tables.
    const Key key{name, std::bit_cast<uint32_t>(argument), count};
    if (auto it = tables_.find(key); it != tables_.end()) {
        // The map holds weak references only, so a table dies with the last instance that keeps
        // it. lock() then fails, and a new table replaces the stale entry and is reported as new,
        // to be filled again.
        if (auto table = it->second.lock()) return {table, false};
    }
    // Zero-filled, so the element past the filled ones reads as a finite 0.
    auto table = std::make_shared<Table>(static_cast<size_t>(std::max(count, 1)), 0.0f);
    tables_[key] = table;
    return {table, true};
}

size_t Host::liveTableCount() {
    std::lock_guard lock(tablesLock_);
    // Entries of dead tables stay in the map until the same key is asked for again, so its size
    // alone would count too many.
    return static_cast<size_t>(std::count_if(tables_.begin(), tables_.end(),
                                             [](const auto& t) { return !t.second.expired(); }));
}

// ---------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------

Instance::Instance(Host& host, std::shared_ptr<Library> library, float sampleRate,
                   int32_t blockSize)
    : host_(host), library_(std::move(library)), sampleRate_(sampleRate), blockSize_(blockSize) {
    if (blockSize_ < 1) throw std::invalid_argument("block size must be at least 1");
    // The module may call back before make returns. pins_ is still empty then, so answer returns 0
    // for any pin it names.
    record_ = library_->make(&Instance::callback, this);
    configure();
}

Instance::Instance(Host& host, const Maker& make, float sampleRate, int32_t blockSize)
    : host_(host), sampleRate_(sampleRate), blockSize_(blockSize) {
    if (blockSize_ < 1) throw std::invalid_argument("block size must be at least 1");
    record_ = make(&Instance::callback, this);
    if (record_ == nullptr) throw std::runtime_error("the module could not be created");
    configure();
}

// Sample rate and block size, pin descriptions, buffers and value variables:
// everything a module may read in open.
void Instance::configure() {
    dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, sampleRate_);
    dispatch(MOD_SET_BLOCK_SIZE, 0, blockSize_);

    const auto described = readPinDescriptions([this](int32_t d, PinProperties* p) {
        return dispatch(MOD_GET_PIN_PROPERTIES, d, 0, p) != 0;
    });
    // These vectors grow in step, one entry per host pin whatever its type, so a pin number
    // indexes each of them directly.
    for (const auto& pin : described) {
        pins_.push_back(pin.info);
        valuePointers_.push_back(pin.valuePointer);
        // An audio input starts filled with its default value, so a pin that nobody feeds reads
        // that value in every block without being written again.
        buffers_.emplace_back(pin.info.isAudio() ? static_cast<size_t>(blockSize_) : 0,
                              pin.info.isInput() ? pin.info.defaultValue() : 0.0f);
        listValues_.push_back(pin.info.isList() ? static_cast<int16_t>(pin.info.defaultValue())
                                                : 0);
    }
    outputStates_.assign(pins_.size(), STATE_CONSTANT);
    heldValues_.assign(pins_.size(), 0.0f);
    // Our modules announce each output at most once per call into them, and a
    // block holds at most a few calls per sample: four records per output and
    // sample of a block, reserved now, so that recording never allocates.
    const auto outputs = static_cast<size_t>(
        std::count_if(pins_.begin(), pins_.end(), [](const PinInfo& p) { return !p.isInput(); }));
    // With 2 outputs and blocks of 64 samples this reserves 2 * 4 * 64 = 512 records; a module
    // without outputs still gets room as if it had one.
    announcements_.reserve(std::max<size_t>(outputs, 1) * 4 * static_cast<size_t>(blockSize_));

    // The value variables: buffer addresses and list choices.
    for (auto& b : buffers_) addresses_.push_back(b.empty() ? nullptr : b.data());
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (valuePointers_[i] == nullptr) continue;
        if (pins_[i].isAudio()) {
            // What is copied is the buffer's address, not its samples: the module's variable is
            // itself a float pointer.
            std::memcpy(valuePointers_[i], &addresses_[i], sizeof addresses_[i]);
        } else if (pins_[i].isList()) {
            std::memcpy(valuePointers_[i], &listValues_[i], sizeof(int16_t));
        }
    }
}

Instance::~Instance() {
    // The close call runs before any field is destroyed, so the library's code and the shared
    // tables are still there for it. The Host is held by reference and must outlive the instance
    // too.
    if (record_ != nullptr) dispatch(MOD_CLOSE);
}

intptr_t Instance::dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
    // Sets the floating-point mode for this one call. Routines and event entries do not pass
    // through here, so run and sendEvent set it themselves.
    const FloatModeGuard floatMode(host_.flushDenormals());
    return record_->dispatcher(record_, opcode, index, value, ptr, opt);
}

float* Instance::buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= addresses_.size()) return nullptr;
    return addresses_[static_cast<size_t>(pin)];
}

void Instance::shareBuffer(int32_t pin, const float* samples) {
    if (opened_) throw std::logic_error("an instance's buffers can only be shared before open");
    if (pin < 0 || static_cast<size_t>(pin) >= pins_.size() || !pins_[pin].isAudio() ||
        !pins_[pin].isInput())
        throw std::invalid_argument("pin " + std::to_string(pin) + " is not an audio input");
    if (samples == nullptr) throw std::invalid_argument("no buffer to share");
    // A value variable holds a plain float address; modules never write
    // through an input's.
    float* address = const_cast<float*>(samples);
    // The pin's own buffer stays allocated but is no longer read: buffer() and HOST_GET_PIN_BUFFER
    // both answer from addresses_.
    addresses_[static_cast<size_t>(pin)] = address;
    if (valuePointers_[pin] != nullptr) std::memcpy(valuePointers_[pin], &address, sizeof address);
}

void Instance::setListValue(int32_t pin, int16_t value) {
    // A wrong pin is ignored without an error, so an event with setsList aimed at an audio pin is
    // still delivered but writes no value.
    if (pin < 0 || static_cast<size_t>(pin) >= pins_.size() || !pins_[pin].isList()) return;
    listValues_[pin] = value;
    if (valuePointers_[pin] != nullptr) std::memcpy(valuePointers_[pin], &value, sizeof value);
}

int16_t Instance::listValue(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= listValues_.size()) return 0;
    return listValues_[pin];
}

void Instance::open() {
    // The frame builds its pins in open and assumes a fresh instance.
    if (opened_) throw std::logic_error("the instance is already open; a module is opened once");
    std::lock_guard lock(host_.openLock());
    // Taken before MOD_OPEN, so that a routine the module installs during open, reported by
    // HOST_PROCESS_CHANGED, replaces this one and is not overwritten.
    routine_ = record_->process;
    blockStart_ = clock_;
    opening_ = true;
    dispatch(MOD_OPEN);
    opening_ = false;
    opened_ = true;
}

void Instance::run(int32_t frames, std::span<const PinEvent> events) {
    if (frames < 1 || frames > blockSize_)
        throw std::invalid_argument("block of " + std::to_string(frames) +
                                    " frames is outside 1 .. " + std::to_string(blockSize_));
    const FloatModeGuard floatMode(host_.flushDenormals());
    blockStart_ = clock_;
    int32_t cursor = 0;
    // With 64 frames and events at 0, 16 and 16, the first event arrives before any sample, the
    // routine runs over 0 .. 15, both later events arrive, and it runs over 16 .. 63. Empty spans
    // are never passed to the routine.
    for (const PinEvent& event : events) {
        if (event.offset < cursor || event.offset >= frames)
            throw std::invalid_argument("event offsets must be in order and inside the block");
        if (event.offset > cursor) processSpan(cursor, event.offset - cursor);
        cursor = event.offset;
        clock_ = blockStart_ + cursor;
        deliver(event);
    }
    if (cursor < frames) processSpan(cursor, frames - cursor);
    // beginSpan left the clock at the start of the last span (16 in a block cut there), so it is
    // set from the block start rather than advanced.
    clock_ = blockStart_ + frames;
    blockStart_ = clock_;
}

void Instance::sendEvent(const PinEvent& event) {
    const FloatModeGuard floatMode(host_.flushDenormals());
    blockStart_ = clock_;
    deliver(event);
}

void Instance::deliver(const PinEvent& event) {
    if (event.pin < 0 || static_cast<size_t>(event.pin) >= pins_.size())
        throw std::invalid_argument("event for pin " + std::to_string(event.pin) +
                                    ", which the module does not have");
    if (event.setsList) setListValue(event.pin, event.listValue);
    // Cleared before the module sees the event, so that a HOST_SLEEP it sends while handling the
    // event still takes effect.
    sleeping_ = false;  // any event wakes the instance
    EventRecord record{};
    record.type = EVENT_PIN_STATE;
    record.value = event.state;
    record.target = event.pin;
    record_->eventEntry(record_->object, &record);
}

void Instance::processSpan(int32_t start, int32_t count) {
    // Decided before the routine is called, because the routine may put the instance to sleep: the
    // samples it wrote in this span must still count as output and supply the held values.
    const bool runs = beginSpan(start);
    if (runs) routine_(record_->object, start, count);
    endSpan(start, count, runs);
}

bool Instance::beginSpan(int32_t start) {
    clock_ = blockStart_ + start;
    return !sleeping_ && routine_ != nullptr;
}

void Instance::endSpan(int32_t start, int32_t count, bool ran) {
    if (ran) {
        // After a span from 16 of 8 samples, sample 23 of each output is remembered, ready in case
        // the module sleeps from the next span on.
        for (size_t i = 0; i < pins_.size(); ++i)
            if (!pins_[i].isInput() && !buffers_[i].empty())
                heldValues_[i] = buffers_[i][static_cast<size_t>(start + count - 1)];
        return;
    }
    // A sleeping output holds its last value.
    for (size_t i = 0; i < pins_.size(); ++i)
        if (!pins_[i].isInput() && !buffers_[i].empty())
            std::fill_n(buffers_[i].begin() + start, count, heldValues_[i]);
}

std::vector<Announcement> Instance::takeAnnouncements() {
    // A copy, so the reserved room stays with the instance.
    std::vector<Announcement> taken(announcements_.begin(), announcements_.end());
    announcements_.clear();
    return taken;
}

int32_t Instance::outputState(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= outputStates_.size()) return STATE_CONSTANT;
    return outputStates_[pin];
}

intptr_t Instance::callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                            void* ptr, float opt) {
    return static_cast<Instance*>(record->hostHandle)->answer(opcode, index, value, ptr, opt);
}

intptr_t Instance::answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
    const bool pinInRange = index >= 0 && static_cast<size_t>(index) < pins_.size();
    switch (opcode) {
    case HOST_SET_PIN_STATE: {
        if (!pinInRange) return 0;
        // The clock arrives as 32 bits; it lies near the current clock.
        const auto sent = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
        // The unsigned difference wraps correctly where the low 32 bits roll over. At clock
        // 4294967300 (low bits 4), a sent 10 gives delta 6 and a sent -1 gives delta -5, so the
        // full clocks become 4294967306 and 4294967295.
        const auto delta =
            static_cast<int32_t>(static_cast<uint32_t>(sent) - static_cast<uint32_t>(clock_));
        outputStates_[index] = static_cast<int32_t>(value);
        // Pushing only below capacity keeps the vector from reallocating during a run.
        // outputStates_ was updated above, so a dropped record does not lose the latest state.
        if (announcements_.size() < announcements_.capacity())
            announcements_.push_back(
                {static_cast<int32_t>(index), static_cast<int32_t>(value), clock_ + delta});
        return 0;
    }
    case HOST_GET_SAMPLE_CLOCK: return static_cast<int32_t>(static_cast<uint32_t>(clock_));
    case HOST_GET_PIN_BUFFER: return pinInRange ? reinterpret_cast<intptr_t>(addresses_[index]) : 0;
    case HOST_GET_BLOCK_START: return static_cast<int32_t>(static_cast<uint32_t>(blockStart_));
    case HOST_SLEEP: sleeping_ = true; return 0;
    case HOST_GET_PIN_COUNT: return static_cast<intptr_t>(pins_.size());
    case HOST_SHARED_TABLE: {
        // For this opcode index carries the address of the module's table pointer, and value the
        // element count.
        auto** variable = reinterpret_cast<float**>(index);
        const auto* name = static_cast<const char*>(ptr);
        if (variable == nullptr || name == nullptr) return 0;
        // Tables are filled in the open that obtains them; elsewhere (a run)
        // handing one out would allocate and could race with a filler.
        if (!opening_) {
            *variable = nullptr;
            return 0;
        }
        auto [table, isNew] = host_.sharedTable(name, opt, static_cast<int32_t>(value));
        *variable = table->data();
        // Keeps the table alive until this instance is destroyed, since the module holds only a
        // raw pointer into it.
        tables_.push_back(std::move(table));
        return isNew ? 1 : 0;
    }
    case HOST_PROCESS_CHANGED:
        // Spans call routine_, not the record's field, so a new routine is used only after this
        // call, and from the next span on; the span in progress finishes in the old one.
        routine_ = record_->process;
        ++processChanges_;
        return 0;
    default: return 0;
    }
}

// The scratch sizes are read from members_, not from the moved-from parameter; that works because
// members_ is declared before the scratch fields and so is initialised first.
InstanceGroup::InstanceGroup(std::vector<Instance*> members, Process process)
    : members_(std::move(members)),
      process_(std::move(process)),
      nextEvent_(members_.size()),
      placed_(members_.size()) {
    // Reserved for the largest case, all members together, so the push_backs during a run never
    // allocate.
    together_.reserve(members_.size());
    togetherIndex_.reserve(members_.size());
    awake_.reserve(members_.size());
    ran_.reserve(members_.size());
    if (!process_)
        process_ = [](std::span<Instance* const> awake, int32_t start, int32_t count) {
            for (Instance* m : awake) m->routine_(m->record_->object, start, count);
        };
}

namespace {

// Whether two lists of events fall at the same offsets, counting each offset
// once.
bool sameOffsets(std::span<const PinEvent> a, std::span<const PinEvent> b) {
    // Only the places where a block is cut matter, not how many events fall there: offsets 0, 0,
    // 16 match 0, 16, while 0 alone does not match 0, 16.
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i == a.size() || j == b.size() || a[i].offset != b[j].offset) return false;
        const int32_t at = a[i].offset;
        while (i < a.size() && a[i].offset == at) ++i;
        while (j < b.size() && b[j].offset == at) ++j;
    }
    return true;
}

}  // namespace

void InstanceGroup::run(int32_t frames, std::span<const std::span<const PinEvent>> events) {
    if (events.size() != members_.size())
        throw std::invalid_argument("a group run takes one list of events per member");
    // Every member's frame count and offsets are checked before any member runs, so a bad list
    // throws while all clocks still stand at the same block start as before.
    for (size_t i = 0; i < members_.size(); ++i) {
        Instance& m = *members_[i];
        if (frames < 1 || frames > m.blockSize_)
            throw std::invalid_argument("block of " + std::to_string(frames) +
                                        " frames is outside 1 .. " + std::to_string(m.blockSize_));
        int32_t last = 0;
        for (const PinEvent& event : events[i]) {
            if (event.offset < last || event.offset >= frames)
                throw std::invalid_argument("event offsets must be in order and inside the block");
            last = event.offset;
        }
        placed_[i] = 0;
    }
    if (members_.empty()) return;
    const FloatModeGuard floatMode(members_.front()->host_.flushDenormals());
    // Members whose events fall at the same offsets run together, each
    // called over exactly the spans it would be called over alone.
    for (size_t first = 0; first < members_.size(); ++first) {
        if (placed_[first] != 0) continue;
        together_.clear();
        togetherIndex_.clear();
        // Starting at first, which matches itself, this gathers every unplaced member with the
        // same cuts. If members 0 and 2 have events at 0 and member 1 at 0 and 32, then 0 and 2
        // run together and 1 runs after them.
        for (size_t i = first; i < members_.size(); ++i) {
            if (placed_[i] != 0 || !sameOffsets(events[first], events[i])) continue;
            placed_[i] = 1;
            together_.push_back(members_[i]);
            togetherIndex_.push_back(i);
        }
        runTogether(frames, events);
    }
}

// Instance::run for the members in together_, whose events fall at the same
// offsets.
void InstanceGroup::runTogether(int32_t frames, std::span<const std::span<const PinEvent>> events) {
    for (size_t k = 0; k < together_.size(); ++k) {
        // nextEvent_ is indexed by position in together_, while the event lists are indexed by
        // position in the group; togetherIndex_ links the two.
        nextEvent_[k] = 0;
        together_[k]->blockStart_ = together_[k]->clock_;
    }
    int32_t cursor = 0;
    while (cursor < frames) {
        // Stays at the block's end when no events remain, which makes the coming span the last.
        int32_t next = frames;
        for (size_t k = 0; k < together_.size(); ++k) {
            Instance& m = *together_[k];
            const auto& list = events[togetherIndex_[k]];
            size_t& e = nextEvent_[k];
            for (; e < list.size() && list[e].offset == cursor; ++e) {
                m.clock_ = m.blockStart_ + cursor;
                m.deliver(list[e]);
            }
            // Any member may set this: their offsets agree, so all name the same next cut or none
            // does. Events at cursor were consumed above, so next lies beyond it and the loop
            // moves on.
            if (e < list.size()) next = list[e].offset;
        }
        processSpan(cursor, next - cursor);
        cursor = next;
    }
    for (Instance* m : together_) {
        m->clock_ = m->blockStart_ + frames;
        m->blockStart_ = m->clock_;
    }
}

void InstanceGroup::processSpan(int32_t start, int32_t count) {
    awake_.clear();
    ran_.clear();
    for (Instance* m : together_) {
        const bool runs = m->beginSpan(start);
        // Recorded per member before the routines run, for the same reason as in
        // Instance::processSpan; a member that slept gets its held values from endSpan instead.
        ran_.push_back(runs ? 1 : 0);
        if (runs) awake_.push_back(m);
    }
    if (!awake_.empty()) process_(awake_, start, count);
    for (size_t k = 0; k < together_.size(); ++k) together_[k]->endSpan(start, count, ran_[k] != 0);
}

}  // namespace zq::host
