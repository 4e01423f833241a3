// The module side of the host interface, shared by every module library.
//
// A library defines one class `Module` derived from ModuleBase, overrides the
// destructor, onPinStateChanged, open and getPinProperties, and provides the
// two hooks declared at the end of this file. The frame supplies the exported
// entry points, the dispatcher and event entries, the pins, the
// process-routine switching, the shared tables and the idle routine.
//
// Each virtual operation below says which entry of sem_abi.h calls it, what
// may be called inside it, and what it must leave behind. Every call into a
// module comes from one host thread at a time per instance: the dispatcher
// entry, the event entry and the process routine of one instance never
// overlap, and the host accepts host calls made from inside any of them.
//
// Each entry is tagged with the phases it may run in: [phase: open],
// [phase: event], [phase: process], [phase: close], or [phase: any] for
// calls a host may make at any time (setup and queries). Event and process
// run on the host's audio thread: `grep -n 'phase:.*\(event\|process\)'`
// lists what must allocate nothing and lock nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "sem_abi.h"

namespace zq {

class ModuleBase;

// The largest block size an instance accepts: 2^24 samples, a 64 MB buffer
// per pin and more than five minutes at 48 kHz, beyond any buffer a host
// hands a module.
inline constexpr int32_t MAX_BLOCK_SIZE = 1 << 24;

// One connection point of an instance, bound to a host pin at open.
class Pin {
public:
    Pin() = default;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    virtual ~Pin() = default;

    // [phase: open]
    // Binds this pin to the host pin `index`. With a value pointer the pin
    // reads the module's own variable; without one it points at its own
    // storage, initialised by datatype (an audio pin asks the host for its
    // buffer). Resets the state to STATE_CONSTANT.
    void bind(ModuleBase* module, int32_t index, int32_t datatype, void* valuePointer);

    // [phase: event]
    // Records a new stream state and runs the module's handler. A step is
    // seen by the handler exactly once: afterwards the pin reads
    // STATE_CONSTANT.
    void setState(int32_t state);

    // [phase: open, event, process]
    // Announces this output's stream state to the host from `clock` on
    // (fetch it with getSampleClock just before). Called from open, from the
    // handler, and from a finishing routine that repeats its announcement.
    void sendState(int32_t clock, int32_t state);

    // [phase: open, event]
    // The current sample of an audio pin, for handlers and open (two host
    // calls; process routines read their buffers instead): the sample at the
    // host's clock in the block that starts at the host's block start.
    float valueNow();

    int32_t index() const { return index_; }
    int32_t state() const { return state_; }
    int32_t datatype() const { return datatype_; }
    void* valuePointer() const { return valuePointer_; }
    ModuleBase* module() const { return module_; }

private:
    void* valuePointer_ = nullptr;
    ModuleBase* module_ = nullptr;
    int32_t index_ = 0;
    int32_t state_ = STATE_CONSTANT;
    int32_t datatype_ = 0;
    union Storage {
        int16_t list;
        uint8_t byte;
        float* audio;
        float real;
        int32_t integer;
    } storage_{};
};

// One shared table as a module asks the host for it (HOST_SHARED_TABLE).
struct SharedTableRequest {
    float** address;   // the module's table-address variable
    int32_t count;     // elements, at least 2: the entries the group's fill writes,
                       // 0 .. count - 2, and one that interpolating reads touch with weight 0
    const char* name;  // at most 63 characters
};

// Shared tables that one routine fills together. Every instance of a module
// asks for the same groups, so the host's answer for one table of a group
// stands for the whole group.
struct SharedTableGroup {
    std::span<const SharedTableRequest> tables;
    // The sample rate the contents depend on, or -1.0 when they depend on
    // none; sent with every request of the group.
    float argument;
    // [phase: open]
    // Fills entries 0 .. count - 2 of every table of the group through the
    // module's table-address variables, from the module's sampleRate where
    // the contents depend on it. Called only inside open.
    void (*fill)(ModuleBase& module);
    // The table (index into `tables`) whose answer decides whether the
    // host's tables of the group are new.
    size_t decidingTable = 0;
};

class ModuleBase {
public:
    ModuleBase(HostCallback callback, void* hostHandle);
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    // --- Virtual operations, in the order the interface defines them -------

    // [phase: close]
    // Called by the dispatcher entry for MOD_CLOSE, after close. Releases what
    // the module itself holds; makes no host calls and releases no shared
    // table (the host keeps them). The base then destroys the pins.
    virtual ~ModuleBase();

    // [phase: event]
    // The pin-status handler, overridden by every module. Called by the event
    // entry for EVENT_PIN_STATE (Pin::setState), only after open and only for
    // a pin the instance has: `pin` shows the state just announced (a step
    // exactly once; it reads STATE_CONSTANT after the handler returns).
    // May call: any pin's state, index and (for an audio input) valueNow; the
    // list pins' value variables; getSampleClock, getBlockSize, sendState on
    // outputs, setProcess. Allocates nothing and obtains no tables.
    // Leaves behind the output-state protocol's result: the routine that
    // matches the outputs' decided state installed, and each output whose
    // state it decided announced (each announcement with a clock fetched
    // just before it; a finishing routine may repeat it). When every output
    // stays static the routine is a finishing routine, installed after its
    // countdown was loaded from getBlockSize. The base version does nothing.
    virtual void onPinStateChanged(Pin* pin);

    // [phase: event]
    // The event entry's work: EVENT_PIN_STATE goes to the pin's setState (an
    // index outside the pin array is ignored), EVENT_DATA to onDataEvent,
    // EVENT_CALL to the routine named in the event. Modules do not override it.
    virtual intptr_t handleEvent(EventRecord* event);

    // [phase: any, open, close]
    // The dispatcher entry's work, one MOD_* opcode per call (sem_abi.h).
    // Modules do not override it.
    virtual intptr_t dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);

    // [phase: open]
    // Called by the dispatcher entry for MOD_OPEN, once per instance. Before
    // it the host has set the sample rate and block size and stored every
    // audio pin's buffer address and every list pin's value into the value
    // variables the descriptions name.
    // The base version builds the pins from the host's pin count and the
    // descriptions (a second open releases the first pin array and builds
    // the pins again). A module's open calls it first, or after obtaining its
    // tables where the module's order says so; before it getPin must not be
    // used and pinCount is 0 (also afterwards without a host callback).
    // May call: obtainSharedTables (the only place tables are handed out and
    // filled), getSampleRate (read here only: a later rate is stored, nothing
    // is recomputed), getBlockSize, valueNow of audio inputs and sendState on
    // outputs once the pins exist, setProcess.
    // Leaves behind: pins built, every shared table obtained and filled,
    // every field that the handler and the routines read given a value (the
    // constructor sets none), and either a routine installed or the frame's
    // empty routine, which the first pin-status event then replaces.
    virtual void open();

    // [phase: close]
    // Called by the dispatcher entry for MOD_CLOSE, just before the instance
    // is destroyed. The base version does nothing; modules do not override it.
    virtual void close();

    // [phase: any]
    // Called by the dispatcher entry for MOD_SET_SAMPLE_RATE, at any time.
    // Stores the rate; nothing built in open is recomputed.
    virtual void setSampleRate(float rate);
    // [phase: any]
    // Called by the dispatcher entry for MOD_SET_BLOCK_SIZE, at any time.
    // Stores the block size when it is 1 .. MAX_BLOCK_SIZE; keeps the
    // previous one otherwise.
    virtual void setBlockSize(int32_t size);
    virtual float getSampleRate();
    virtual int32_t getBlockSize();

    // [phase: any, open]
    // Overridden by every module. Called by the dispatcher entry for
    // MOD_GET_PIN_PROPERTIES at any time (before open too, on instances that
    // are never opened) and by the base open. For a described index fills
    // only the fields that apply into the zeroed record (describePin), with
    // static texts and the address of the module's value variable, and
    // answers true; for any other index, negative ones included, writes
    // nothing and answers false. Makes no host calls and changes no state.
    // The base version answers false.
    virtual bool getPinProperties(int32_t index, PinProperties* properties);

    // [phase: any, event]
    // Called by the dispatcher entry for MOD_SIGNAL (onSignalIndex after
    // onSignal, when the index is above 0), by the event entry for EVENT_DATA
    // and by the dispatcher entry for MOD_MESSAGE. The base versions do
    // nothing (onDataEvent answers 0); no module overrides them.
    virtual void onSignal();
    virtual void onSignalIndex(int32_t index);
    virtual intptr_t onDataEvent(int32_t arg0, int32_t arg1, uint16_t arg2);
    virtual void onMessage(int32_t value, int32_t index, void* ptr);

    // --- Operations the module calls -----------------------------------------

    ModuleRecord* moduleRecord() { return &record_; }

    // [phase: open, event, process]
    // The pin with host index `index`. Valid only after open and only for
    // indexes the module describes.
    Pin* getPin(int32_t index) { return &pins_[index]; }
    int32_t pinCount() const { return pinCount_; }

    // [phase: open, event, process]
    // Calls the host; 0 without a host callback.
    intptr_t callHost(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    int32_t getSampleClock();

    // [phase: open]
    // Obtains every shared table the module reads, in one call from open:
    // the one way modules get their tables.
    //  1. Asks the host for every table of every group, in the order given,
    //     before anything is filled.
    //  2. A group the host handed out completely is filled in place (its
    //     fill) when the answer for its deciding table is "new", and used as
    //     the host holds it otherwise.
    //  3. A group the host did not hand out completely (no host callback, a
    //     host without shared tables, a host out of memory) gets a private
    //     copy owned by the instance: zero-filled, so the spare last entries
    //     are a finite 0, and filled by the group's fill. The module works
    //     from it exactly as from the host's tables. A host table of such a
    //     group answered as new receives the same contents, so no later
    //     instance finds it unfilled.
    // Private copies live until the instance is destroyed or opens again.
    // Answers true when every table has its contents. False only when memory
    // for the private copies ran out: the instance then has no pins (any
    // already built are released) and the caller's open must return at once,
    // so the instance stays inert like one without a host.
    bool obtainSharedTables(std::span<const SharedTableGroup> groups);

    // [phase: open]
    // The single host request behind obtainSharedTables: asks for the table
    // `name` of `count` floats whose contents depend on `argument`. The host
    // stores the table's address in *table, which stays as it was without a
    // host callback. True when this caller is the first to obtain it and
    // must fill entries 0 .. count - 2 before open returns. The name travels
    // in a local buffer the host may copy from.
    bool requestSharedTable(float** table, int32_t count, const char* name, float argument);

    // [phase: open, event]
    // Installs the routine the host calls for each block. Tells the host only
    // when the routine really changes. Called from open and the handler,
    // never from a process routine.
    void setProcess(ProcessRoutine routine);
    const ProcessRef& processRef() const { return processRef_; }
    ProcessRef* processRefAddress() { return &processRef_; }

    // [phase: process]
    // The tail of every finishing routine: subtracts `count` from the
    // countdown (loaded with getBlockSize when the routine was installed) and
    // asks the host to sleep once it reaches zero or below, again on every
    // later call. A count of 0 or less leaves the countdown as it is; the
    // countdown stops at 0.
    void countDownToSleep(int32_t& samplesLeft, int32_t count);

    // [phase: process]
    // The body of every idle routine, the finishing routine of a module whose
    // outputs are held at 0: writes zeros to samples start .. start + count - 1
    // of every buffer in `outputs`, then counts down to the sleep request
    // (countDownToSleep). Allocates nothing.
    void silenceThenSleep(int32_t& samplesLeft, int32_t start, int32_t count,
                          std::initializer_list<float*> outputs);

private:
    void releasePins();

    HostCallback hostCallback_;
    ModuleRecord record_;
    float sampleRate_;
    int32_t blockSize_;
    Pin* pins_;
    ProcessRef processRef_;
    int32_t pinCount_;  // number of elements in pins_, 0 when absent
    // The private copies of the shared tables the host did not hand out.
    std::unique_ptr<float[]> privateTables_;
};

// [phase: process]
// A process routine that calls member function F on the instance. Modules
// install their routines with setProcess(&routine<Module, &Module::processX>).
// The host calls the installed routine through the record, never at the same
// time as the instance's entries. A routine processes samples start ..
// start + count - 1 of its buffers, reading every input sample of an index
// before writing an output sample of that index (a host may pass one buffer
// as both); it allocates nothing, locks nothing, and calls the host only
// through countDownToSleep or to repeat an output's announcement.
template <class M, void (M::*F)(int32_t, int32_t)>
void routine(void* object, int32_t start, int32_t count) {
    (static_cast<M*>(static_cast<ModuleBase*>(object))->*F)(start, count);
}

// [phase: any]
// Fills a pin description for getPinProperties. The record's last word is
// never written.
inline void describePin(PinProperties* p, void* valuePointer, int32_t direction, int32_t datatype,
                        const char* name, const char* defaultText = nullptr,
                        const char* listText = nullptr, int32_t flags = 0) {
    p->valuePointer = valuePointer;
    p->direction = direction;
    p->datatype = datatype;
    p->name = name;
    p->defaultText = defaultText;
    p->listText = listText;
    p->flags = flags;
}

// ---------------------------------------------------------------------------
// Provided by each module library
// ---------------------------------------------------------------------------

struct ModuleTexts {
    const char* name;  // display name, also the id
    const char* about;
};

// [phase: any]
// The library's static texts.
const ModuleTexts& moduleTexts();

// [phase: any]
// Allocates and constructs the library's Module; null when memory runs out.
ModuleBase* createModule(HostCallback callback, void* hostHandle);

}  // namespace zq
