// The host side of the module interface: loads .sem libraries, creates and
// drives instances exactly as the interface prescribes, and keeps the shared
// tables. Usable by any program; zqhost and the tests are built on it.
//
// Threading: one Instance is driven by one thread at a time. Several threads
// may drive different instances of one Host. Opens of one Host run one at a
// time; run and sendEvent take no lock, allocate nothing and never wait, so an
// instance opening on one thread cannot hold up an audio thread running
// another (see Host).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "sem_abi.h"

namespace zq::host {

// A module that cannot be loaded or instantiated. `stage` names the step that
// failed: "load", "symbol", "properties", "create", "record" or "pins".
class LoadError : public std::runtime_error {
public:
    LoadError(std::filesystem::path file, std::string stage, const std::string& reason);
    const std::filesystem::path& file() const { return file_; }
    const std::string& stage() const { return stage_; }

private:
    std::filesystem::path file_;
    std::string stage_;
};

struct ListChoice {
    std::string name;
    int32_t value = 0;
};

// One host pin of a module, from its description. `index` is the host's pin
// number (descriptions skipped without PIN_FLAG_KEEP get none).
struct PinInfo {
    int32_t index = 0;
    int32_t description = 0;  // description index it came from
    std::string name;
    int32_t direction = PIN_DIR_IN;
    int32_t datatype = PIN_TYPE_AUDIO;
    std::string defaultText;
    std::string listText;
    int32_t flags = 0;
    std::vector<ListChoice> choices;  // parsed list text of a list pin

    bool isInput() const { return direction == PIN_DIR_IN; }
    bool isAudio() const { return datatype == PIN_TYPE_AUDIO; }
    bool isList() const { return datatype == PIN_TYPE_LIST; }
    // The value a host starts the pin at: for a list pin its default choice
    // value, for an audio pin the default text read as volts (10 V = 1.0).
    float defaultValue() const;
};

// Parses "name=value,name=value". Entries without '=' take their position as
// value; an unparsable value is skipped.
std::vector<ListChoice> parseListText(const std::string& text);

// A host pin and the value variable its description names (null when the
// frame gives the pin storage of its own).
struct DescribedPin {
    PinInfo info;
    void* valuePointer = nullptr;
};

// Reads descriptions 0, 1, ... through `describe` (each with a zeroed record)
// until it refuses one, and returns the host pins they define. Stops after
// maxDescriptions so a module that never refuses cannot hang the host.
inline constexpr int32_t maxDescriptions = 1024;
std::vector<DescribedPin> readPinDescriptions(
    const std::function<bool(int32_t, PinProperties*)>& describe);

// A loaded module library. Shared by every Instance made from it; unloaded
// when the last reference goes.
class Library {
public:
    // Loads `file` and reads its module and pin descriptions (through a probe
    // instance that is closed again). Throws LoadError.
    static std::shared_ptr<Library> load(const std::filesystem::path& file);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    const std::string& id() const { return id_; }
    const std::string& about() const { return about_; }
    int32_t flags() const { return flags_; }
    const std::vector<PinInfo>& pins() const { return pins_; }

    // makeModule, checked: throws LoadError ("create" or "record").
    ModuleRecord* make(HostCallback callback, void* hostHandle) const;

private:
    Library() = default;

    std::filesystem::path path_;
    void* handle_ = nullptr;
    GetModulePropertiesFn getProperties_ = nullptr;
    MakeModuleFn makeModule_ = nullptr;
    std::string name_, id_, about_;
    int32_t flags_ = 0;
    std::vector<PinInfo> pins_;
};

using Table = std::vector<float>;

// Shared state of the instances a program drives together: the shared tables
// and the rule that opens take turns.
//
// A module fills a new shared table inside the open that created it, and no
// instance may read the table before that open returns. The only instances
// that can reach a table being filled are those that ask for it by name, and
// they ask only inside their own open: an instance that is already running
// holds only tables that were complete when its open returned (a table still
// held by anyone is never handed out as new). So it suffices that opens of
// one Host never overlap; running instances need no lock at all.
class Host {
public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Answers HOST_SHARED_TABLE: the table for (name, argument, count),
    // zero-filled, and whether the caller is the first to obtain it. Call it
    // with openLock() held (Instance::open does).
    std::pair<std::shared_ptr<Table>, bool> sharedTable(const std::string& name, float argument,
                                                        int32_t count);
    // Tables alive now (kept by at least one instance).
    size_t liveTableCount();

    // Held by Instance::open for the whole open: opens take turns.
    std::mutex& openLock() { return openLock_; }

    // Whether instances run their module calls with flush-to-zero and
    // denormals-are-zero set (FloatModeGuard), as audio hosts do: true by
    // default. False leaves the caller's floating-point state in place, for
    // exact IEEE subnormals. Set it before instances run.
    void setFlushDenormals(bool flush) { flushDenormals_ = flush; }
    bool flushDenormals() const { return flushDenormals_; }

private:
    using Key = std::tuple<std::string, uint32_t, int32_t>;
    std::mutex tablesLock_;
    std::map<Key, std::weak_ptr<Table>> tables_;
    std::mutex openLock_;
    bool flushDenormals_ = true;
};

// A state change of an input pin at a sample offset of the coming block.
// For a list pin, `listValue` (when set) is written into its value variable
// just before the event.
struct PinEvent {
    int32_t offset = 0;
    int32_t pin = 0;
    int32_t state = STATE_STEP;
    bool setsList = false;
    int16_t listValue = 0;
};

// An output's stream state as the module announced it.
struct Announcement {
    int32_t pin = 0;
    int32_t state = STATE_CONSTANT;
    int64_t clock = 0;  // absolute sample clock from which it applies
};

// One module instance, from creation to MOD_CLOSE (in the destructor).
class Instance {
public:
    // Creates the instance and sets its sample rate and block size. Every
    // audio pin gets a zeroed buffer of `blockSize` samples; every list pin
    // starts at its default. Throws LoadError.
    Instance(Host& host, std::shared_ptr<Library> library, float sampleRate, int32_t blockSize);

    // The same for a module compiled into this program (tests, benchmarks):
    // `make` creates it with the given callback and handle, as makeModule
    // would, and returns its record. The record's object is then the
    // module's ModuleBase, for tests that look inside.
    using Maker = std::function<ModuleRecord*(HostCallback, void*)>;
    Instance(Host& host, const Maker& make, float sampleRate, int32_t blockSize);

    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The library the instance came from; null for an in-program module.
    const Library* library() const { return library_.get(); }
    const std::vector<PinInfo>& pins() const { return pins_; }
    float sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }

    // The buffer of audio pin `pin` (blockSize samples): fill inputs before
    // run, read outputs after it. For an input given shareBuffer, the buffer
    // it reads.
    float* buffer(int32_t pin);
    // Before open only: audio input `pin` reads `samples` (at least blockSize
    // floats, kept alive and unchanged during run by the caller, typically an
    // earlier instance's output) instead of a buffer of its own, so nothing
    // needs copying into it. Its value variable and buffer(pin) then hold that
    // address. Throws std::logic_error once open, std::invalid_argument for
    // a pin that is not an audio input or a null `samples`.
    void shareBuffer(int32_t pin, const float* samples);
    // Sets a list pin's value variable. Before open this is its starting
    // value; after open, send an event (PinEvent::setsList) instead.
    void setListValue(int32_t pin, int16_t value);
    int16_t listValue(int32_t pin) const;

    // MOD_OPEN, once per instance (a second call throws std::logic_error).
    // Buffers and list values must be filled first: modules read their
    // inputs' present values during open. Waits while another instance of
    // the same Host opens. Shared tables are handed out only inside open.
    void open();
    bool isOpen() const { return opened_; }

    // Runs one block of `frames` (1 .. blockSize) samples from the current
    // clock: calls the process routine, splitting the block at each event's
    // offset and delivering the event there. Events must have offsets in
    // 0 .. frames-1, in order. While the module sleeps its outputs hold their
    // last value. Advances the clock by `frames`.
    //
    // Real-time safe: with valid arguments neither run nor sendEvent
    // allocates, locks or throws (the module's own code aside); the
    // floating-point mode is set around the module's code as Host says.
    void run(int32_t frames, std::span<const PinEvent> events = {});

    // Delivers one pin-status event now (at the current clock), outside run.
    void sendEvent(const PinEvent& event);

    // Output-state announcements recorded since the last clear, oldest first.
    // Room for a bounded number of records is reserved when the instance
    // is made, so recording never allocates; records beyond it are dropped
    // (outputState still follows them). Collect and clear after every run.
    std::span<const Announcement> announcements() const { return announcements_; }
    void clearAnnouncements() { announcements_.clear(); }
    // announcements() copied, then cleared.
    std::vector<Announcement> takeAnnouncements();
    // The latest state each output announced (STATE_CONSTANT if none).
    int32_t outputState(int32_t pin) const;

    bool sleeping() const { return sleeping_; }
    int64_t clock() const { return clock_; }
    // Number of HOST_PROCESS_CHANGED calls so far.
    int64_t processChanges() const { return processChanges_; }
    ModuleRecord* record() const { return record_; }

private:
    friend class InstanceGroup;
    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                             void* ptr, float opt);
    intptr_t answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    void deliver(const PinEvent& event);
    void processSpan(int32_t start, int32_t count);
    // processSpan in two halves, so that a group can run its members'
    // routines together in between: beginSpan moves the clock to `start` and
    // says whether the routine runs (the instance awake, a routine
    // installed); endSpan keeps the outputs' last samples, or fills a
    // sleeping instance's outputs with the values they hold.
    bool beginSpan(int32_t start);
    void endSpan(int32_t start, int32_t count, bool ran);
    intptr_t dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    void configure();

    Host& host_;
    std::shared_ptr<Library> library_;
    ModuleRecord* record_ = nullptr;
    float sampleRate_;
    int32_t blockSize_;
    std::vector<PinInfo> pins_;
    std::vector<void*> valuePointers_;         // per host pin, from this instance's descriptions
    std::vector<std::vector<float>> buffers_;  // per host pin; empty for non-audio pins
    std::vector<float*> addresses_;    // per host pin: what its value variable holds, or null
    std::vector<int16_t> listValues_;  // per host pin
    std::vector<int32_t> outputStates_;
    std::vector<float> heldValues_;  // per output: last sample written, held while asleep
    std::vector<std::shared_ptr<Table>> tables_;  // kept while this instance lives
    std::vector<Announcement> announcements_;
    ProcessRoutine routine_ = nullptr;
    int64_t clock_ = 0;
    int64_t blockStart_ = 0;
    int64_t processChanges_ = 0;
    bool opened_ = false;
    bool opening_ = false;  // inside open: shared tables may be handed out
    bool sleeping_ = false;
};

// Instances of modules that run side by side over the same blocks (the
// channels of one multichannel input, each in its own instance with the same
// settings), run in step so that their routines can run together. Members
// whose events in a block fall at the same offsets (copies with the same
// settings, fed streams) run as one: each gets its own events, and between
// them `process` runs the routines of those that are awake. Every member is
// called over exactly the spans Instance::run would call it over, so it
// computes exactly what it would alone, as long as `process` runs each
// member's installed routine (routine()) or something with the same effect.
class InstanceGroup {
public:
    // Runs the installed routine of each of `awake` over samples start ..
    // start + count - 1 of the block. Each member's clock already stands at
    // `start`. Must not allocate, lock or throw.
    using Process =
        std::function<void(std::span<Instance* const> awake, int32_t start, int32_t count)>;

    // The members stay owned by the caller and must outlive the group. An
    // empty `process` calls each routine in turn.
    InstanceGroup(std::vector<Instance*> members, Process process);

    // Instance::run for every member: `events[i]` are member i's events, as
    // Instance::run takes them. Real-time safe under the same terms.
    void run(int32_t frames, std::span<const std::span<const PinEvent>> events);

    const std::vector<Instance*>& members() const { return members_; }
    // The routine `member` has installed (null before open).
    static ProcessRoutine routine(const Instance& member) { return member.routine_; }

private:
    void runTogether(int32_t frames, std::span<const std::span<const PinEvent>> events);
    void processSpan(int32_t start, int32_t count);

    std::vector<Instance*> members_;
    Process process_;
    // Scratch, sized for every member when the group is made.
    std::vector<uint8_t> placed_;        // per member: run in this block
    std::vector<Instance*> together_;    // the members that run together now
    std::vector<size_t> togetherIndex_;  // their indexes in members_
    std::vector<size_t> nextEvent_;      // per member of together_: its next event
    std::vector<Instance*> awake_;       // those of together_ that run this span
    std::vector<uint8_t> ran_;           // per member of together_
};

}  // namespace zq::host
