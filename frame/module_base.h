// The module side of the host interface, shared by every module library.
//
// A library defines one class `Module` derived from ModuleBase, overrides the
// destructor, onPinStateChanged, open and getPinProperties, and provides the
// two hooks declared at the end of this file. The frame supplies the exported
// entry points, the dispatcher and event entries, the pins and the
// process-routine switching.
#pragma once

#include <cstdint>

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

    // Binds this pin to the host pin `index`. With a value pointer the pin
    // reads the module's own variable; without one it points at its own
    // storage, initialised by datatype (an audio pin asks the host for its
    // buffer). Resets the state to STATE_CONSTANT.
    void bind(ModuleBase* module, int32_t index, int32_t datatype, void* valuePointer);

    // Records a new stream state and runs the module's handler. A step is
    // seen by the handler exactly once: afterwards the pin reads
    // STATE_CONSTANT.
    void setState(int32_t state);

    // Announces this output's stream state to the host from `clock` on.
    void sendState(int32_t clock, int32_t state);

    // The current sample of an audio pin, for handlers and open: the sample
    // at the host's clock in the block that starts at the host's block start.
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

class ModuleBase {
public:
    ModuleBase(HostCallback callback, void* hostHandle);
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    // Virtual operations, in the order the interface defines them.
    virtual ~ModuleBase();
    virtual void onPinStateChanged(Pin* pin);
    virtual intptr_t handleEvent(EventRecord* event);
    virtual intptr_t dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    // Builds the pins from the host's pin count and the descriptions. A
    // second open releases the first pin array and builds the pins again.
    virtual void open();
    virtual void close();
    virtual void setSampleRate(float rate);
    // Stores the block size when it is 1 .. MAX_BLOCK_SIZE; keeps the
    // previous one otherwise.
    virtual void setBlockSize(int32_t size);
    virtual float getSampleRate();
    virtual int32_t getBlockSize();
    virtual bool getPinProperties(int32_t index, PinProperties* properties);
    virtual void onSignal();
    virtual void onSignalIndex(int32_t index);
    virtual intptr_t onDataEvent(int32_t arg0, int32_t arg1, uint16_t arg2);
    virtual void onMessage(int32_t value, int32_t index, void* ptr);

    ModuleRecord* moduleRecord() { return &record_; }

    // The pin with host index `index`. Valid only after open and only for
    // indexes the module describes.
    Pin* getPin(int32_t index) { return &pins_[index]; }
    int32_t pinCount() const { return pinCount_; }

    // Calls the host; 0 without a host callback.
    intptr_t callHost(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    int32_t getSampleClock();

    // Asks the host for the shared table `name` of `count` floats whose
    // contents depend on `argument` (the sample rate, or -1.0 for none). The
    // host stores the table's address in *table, which stays as it was
    // without a host callback. True when this caller is the first to obtain
    // it and must fill entries 0 .. count - 2 before open returns. The name
    // travels in a local buffer the host may copy from.
    bool requestSharedTable(float** table, int32_t count, const char* name, float argument);

    // Installs the routine the host calls for each block. Tells the host only
    // when the routine really changes.
    void setProcess(ProcessRoutine routine);
    const ProcessRef& processRef() const { return processRef_; }
    ProcessRef* processRefAddress() { return &processRef_; }

    // The tail of every finishing routine: subtracts `count` from the
    // countdown (loaded with getBlockSize when the routine was installed) and
    // asks the host to sleep once it reaches zero or below, again on every
    // later call. A count of 0 or less leaves the countdown as it is; the
    // countdown stops at 0.
    void countDownToSleep(int32_t& samplesLeft, int32_t count);

private:
    HostCallback hostCallback_;
    ModuleRecord record_;
    float sampleRate_;
    int32_t blockSize_;
    Pin* pins_;
    ProcessRef processRef_;
    int32_t pinCount_;  // number of elements in pins_, 0 when absent
};

// A process routine that calls member function F on the instance. Modules
// install their routines with setProcess(&routine<Module, &Module::processX>).
template <class M, void (M::*F)(int32_t, int32_t)>
void routine(void* object, int32_t start, int32_t count) {
    (static_cast<M*>(static_cast<ModuleBase*>(object))->*F)(start, count);
}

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
    const char* name;   // display name, also the id
    const char* about;
};

// The library's static texts.
const ModuleTexts& moduleTexts();

// Allocates and constructs the library's Module; null when memory runs out.
ModuleBase* createModule(HostCallback callback, void* hostHandle);

}  // namespace zq
