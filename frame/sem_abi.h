// The binary interface between a host and a .sem module library, on x86-64
// and i386 Linux and on Windows x64 and x86.
//
// Every record is a plain C struct with natural alignment. Words that hold an
// address are pointer-width (4 bytes on i386 and Windows x86, 8 elsewhere);
// everything else is a fixed-width 32-bit (or 16-bit) integer or float. Both
// the modules and the host include this header, so a layout change shows up
// as a compile error here, not as a corrupted record at run time. Every entry
// point and function type uses the platform's default C calling convention.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

// Float arithmetic must round every operation to float, as SSE does: x87
// registers keep extra precision and would change output bits. On 32-bit x86
// this takes -msse2 -mfpmath=sse.
static_assert(FLT_EVAL_METHOD == 0,
              "float arithmetic is evaluated wider than float; build 32-bit x86 with "
              "-msse2 -mfpmath=sse");

extern "C" {

struct ModuleRecord;
struct EventRecord;

// ---------------------------------------------------------------------------
// Function types
// ---------------------------------------------------------------------------

// The host's service entry. `record` is the calling instance's module record;
// `opcode` is one of the HOST_* codes below. For HOST_SHARED_TABLE `index`
// carries the address of the caller's table-address variable; for
// HOST_GET_PIN_BUFFER the result carries a buffer address. May be called from
// inside any call the host makes into the module.
typedef intptr_t (*HostCallback)(ModuleRecord* record, int32_t opcode, intptr_t index,
                                 intptr_t value, void* ptr, float opt);

// The module's command entry (MOD_* opcodes). Stored in the module record.
typedef intptr_t (*DispatcherEntry)(ModuleRecord* record, int32_t opcode, intptr_t index,
                                    intptr_t value, void* ptr, float opt);

// The module's event entry. `object` is the record's `object` word, not the
// record address; `event` is host-owned and only read during the call.
typedef intptr_t (*EventEntry)(void* object, EventRecord* event);

// Processes samples start .. start + count - 1 of every pin buffer.
// `object` is the record's `object` word.
typedef void (*ProcessRoutine)(void* object, int32_t start, int32_t count);

// Target of EVENT_CALL: a routine run on the instance with no arguments.
typedef intptr_t (*CallRoutine)(void* object);

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Filled by getModuleProperties. Host-owned; the host passes at least 40
// bytes. The module writes name, id, about and flags; the two words in between
// stay as the host set them. The texts are static and live as long as the
// library is loaded.
struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    int32_t word3;
    int32_t word4;
    int32_t flags;
};

inline constexpr int32_t MODULE_MAGIC = 0x5345507B;
inline constexpr int32_t MODULE_VERSION = 1;
inline constexpr int32_t MODULE_FLAGS = 0x8C0;

// Embedded in every instance; its address is what makeModule returns and what
// identifies the instance to the host for its whole life.
struct ModuleRecord {
    int32_t magic;       // MODULE_MAGIC
    int32_t version;     // MODULE_VERSION
    void* hostHandle;    // makeModule's fourth argument; the module never reads it
    void* object;        // the instance, first argument of every entry below
    intptr_t reserved0;  // 0
    DispatcherEntry dispatcher;
    ProcessRoutine process;  // current process routine; re-read after HOST_PROCESS_CHANGED
    EventEntry eventEntry;
    intptr_t reserved1[4];  // 0
};

// Host-owned; read by the event entry during the call only.
struct EventRecord {
    int32_t dataArg0;   // first argument of onDataEvent
    int32_t type;       // EVENT_* code
    int32_t value;      // new stream state (EVENT_PIN_STATE); second onDataEvent argument
    uint16_t dataArg2;  // third onDataEvent argument
    uint16_t padding;
    intptr_t target;  // pin index (EVENT_PIN_STATE) or CallRoutine address (EVENT_CALL)
};

// One pin description. Whoever asks zeroes the record first; the module writes
// only the fields that apply. Texts are static.
struct PinProperties {
    void* valuePointer;  // the module's value variable for this pin
    int32_t direction;   // PIN_DIR_*
    int32_t datatype;    // PIN_TYPE_*
    const char* name;
    const char* defaultText;
    const char* listText;  // "name=value,..." for list pins
    int32_t flags;         // PIN_FLAG_*
    int32_t lastWord;      // never written
};

// The current process routine as a member reference: the code address and
// three adjustment words, which are always 0 in this system.
struct ProcessRef {
    ProcessRoutine code;
    intptr_t adjust[3];
};

// One static record per library, answered to MOD_GET_PROCESS_DESCRIPTOR and
// overwritten by each such request.
struct ProcessDescriptor {
    int32_t one;             // 1
    int32_t sixteen;         // 16
    ProcessRef* processRef;  // the asking instance's processRef
    int32_t zero;            // 0
};

// ---------------------------------------------------------------------------
// Codes
// ---------------------------------------------------------------------------

enum : int32_t {
    PIN_TYPE_LIST = 0,
    PIN_TYPE_BYTE = 4,
    PIN_TYPE_AUDIO = 5,
    PIN_TYPE_FLOAT = 6,
    PIN_TYPE_INT = 8,
};

enum : int32_t {
    PIN_DIR_IN = 0,
    PIN_DIR_OUT = 1,
};

enum : int32_t {
    PIN_FLAG_REPEAT_LAST = 0x8,
    PIN_FLAG_HOSTHINT = 0x200,
    PIN_FLAG_SKIP = 0x400,
    PIN_FLAG_KEEP = 0x8000,
};

enum : int32_t {
    STATE_CONSTANT = 0,
    STATE_STEP = 1,
    STATE_STREAMING = 2,
};

// Host services, the opcodes of HostCallback.
enum : int32_t {
    HOST_SET_PIN_STATE = 0,     // index = output pin, value = state, ptr = sample clock
    HOST_GET_SAMPLE_CLOCK = 3,  // -> current sample clock
    HOST_GET_PIN_BUFFER = 7,    // index = pin -> float buffer address
    HOST_GET_BLOCK_START = 8,   // index = pin -> sample clock of buffer element 0
    HOST_SLEEP = 10,            // stop calling the process routine until the next event
    HOST_GET_PIN_COUNT = 14,    // -> number of host pins
    HOST_SHARED_TABLE = 20,  // index = &tableAddress, value = count, ptr = name, opt = rate or -1
    HOST_PROCESS_CHANGED = 22,  // re-read the record's process field
};

// Module commands, the opcodes of DispatcherEntry.
enum : int32_t {
    MOD_OPEN = 0,
    MOD_CLOSE = 1,
    MOD_SET_SAMPLE_RATE = 2,
    MOD_SET_BLOCK_SIZE = 3,
    MOD_GET_PIN_PROPERTIES = 6,
    MOD_SIGNAL = 8,
    MOD_MESSAGE = 12,
    MOD_GET_PROCESS_DESCRIPTOR = 13,
};

enum : int32_t {
    EVENT_PIN_STATE = 0,
    EVENT_DATA = 2,
    EVENT_CALL = 21,
};

// ---------------------------------------------------------------------------
// Exports of every module library
// ---------------------------------------------------------------------------

// Describes the module. Writes MODULE_FLAGS into props->flags whatever the
// index; for index 0 also writes name, id (the same text) and about and
// returns 1; for any other index returns 0. `props` must not be null.
typedef int32_t (*GetModulePropertiesFn)(int32_t index, ModuleProperties* props);

// Creates an instance. Returns the address of its module record, or null when
// index is not 0, processType is not 1, or memory runs out. `callback` may be
// null (the instance then never calls the host). The instance lives until the
// host sends MOD_CLOSE through the record's dispatcher.
typedef ModuleRecord* (*MakeModuleFn)(int32_t index, int32_t processType, HostCallback callback,
                                      void* hostHandle);

}  // extern "C"

// ---------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------

static_assert(sizeof(int32_t) == 4 && sizeof(float) == 4 && sizeof(uint16_t) == 2);
static_assert(sizeof(intptr_t) == sizeof(void*) && sizeof(HostCallback) == sizeof(void*));

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit addresses (i386 Linux, Windows x86): every address word is 4 bytes.

static_assert(sizeof(void*) == 4);

static_assert(offsetof(ModuleProperties, name) == 0);
static_assert(offsetof(ModuleProperties, id) == 4);
static_assert(offsetof(ModuleProperties, about) == 8);
static_assert(offsetof(ModuleProperties, word3) == 12);
static_assert(offsetof(ModuleProperties, word4) == 16);
static_assert(offsetof(ModuleProperties, flags) == 20);
static_assert(sizeof(ModuleProperties) == 24);

static_assert(offsetof(ModuleRecord, magic) == 0);
static_assert(offsetof(ModuleRecord, version) == 4);
static_assert(offsetof(ModuleRecord, hostHandle) == 8);
static_assert(offsetof(ModuleRecord, object) == 12);
static_assert(offsetof(ModuleRecord, reserved0) == 16);
static_assert(offsetof(ModuleRecord, dispatcher) == 20);
static_assert(offsetof(ModuleRecord, process) == 24);
static_assert(offsetof(ModuleRecord, eventEntry) == 28);
static_assert(offsetof(ModuleRecord, reserved1) == 32);
static_assert(sizeof(ModuleRecord) == 48);

static_assert(offsetof(EventRecord, dataArg0) == 0);
static_assert(offsetof(EventRecord, type) == 4);
static_assert(offsetof(EventRecord, value) == 8);
static_assert(offsetof(EventRecord, dataArg2) == 12);
static_assert(offsetof(EventRecord, target) == 16);
static_assert(sizeof(EventRecord) == 20);

static_assert(offsetof(PinProperties, valuePointer) == 0);
static_assert(offsetof(PinProperties, direction) == 4);
static_assert(offsetof(PinProperties, datatype) == 8);
static_assert(offsetof(PinProperties, name) == 12);
static_assert(offsetof(PinProperties, defaultText) == 16);
static_assert(offsetof(PinProperties, listText) == 20);
static_assert(offsetof(PinProperties, flags) == 24);
static_assert(offsetof(PinProperties, lastWord) == 28);
static_assert(sizeof(PinProperties) == 32);

static_assert(offsetof(ProcessRef, code) == 0);
static_assert(offsetof(ProcessRef, adjust) == 4);
static_assert(sizeof(ProcessRef) == 16);

static_assert(offsetof(ProcessDescriptor, one) == 0);
static_assert(offsetof(ProcessDescriptor, sixteen) == 4);
static_assert(offsetof(ProcessDescriptor, processRef) == 8);
static_assert(offsetof(ProcessDescriptor, zero) == 12);
static_assert(sizeof(ProcessDescriptor) == 16);

#else
// 64-bit addresses (x86-64 Linux, LP64; Windows x64, LLP64: no record holds
// a long, so both lay out alike).

static_assert(sizeof(void*) == 8, "this interface is laid out for 32- or 64-bit addresses");
static_assert(offsetof(ModuleProperties, name) == 0);
static_assert(offsetof(ModuleProperties, id) == 8);
static_assert(offsetof(ModuleProperties, about) == 16);
static_assert(offsetof(ModuleProperties, word3) == 24);
static_assert(offsetof(ModuleProperties, word4) == 28);
static_assert(offsetof(ModuleProperties, flags) == 32);
static_assert(sizeof(ModuleProperties) == 40);

static_assert(offsetof(ModuleRecord, magic) == 0);
static_assert(offsetof(ModuleRecord, version) == 4);
static_assert(offsetof(ModuleRecord, hostHandle) == 8);
static_assert(offsetof(ModuleRecord, object) == 16);
static_assert(offsetof(ModuleRecord, reserved0) == 24);
static_assert(offsetof(ModuleRecord, dispatcher) == 32);
static_assert(offsetof(ModuleRecord, process) == 40);
static_assert(offsetof(ModuleRecord, eventEntry) == 48);
static_assert(offsetof(ModuleRecord, reserved1) == 56);
static_assert(sizeof(ModuleRecord) == 88);

static_assert(offsetof(EventRecord, dataArg0) == 0);
static_assert(offsetof(EventRecord, type) == 4);
static_assert(offsetof(EventRecord, value) == 8);
static_assert(offsetof(EventRecord, dataArg2) == 12);
static_assert(offsetof(EventRecord, target) == 16);
static_assert(sizeof(EventRecord) == 24);

static_assert(offsetof(PinProperties, valuePointer) == 0);
static_assert(offsetof(PinProperties, direction) == 8);
static_assert(offsetof(PinProperties, datatype) == 12);
static_assert(offsetof(PinProperties, name) == 16);
static_assert(offsetof(PinProperties, defaultText) == 24);
static_assert(offsetof(PinProperties, listText) == 32);
static_assert(offsetof(PinProperties, flags) == 40);
static_assert(offsetof(PinProperties, lastWord) == 44);
static_assert(sizeof(PinProperties) == 48);

static_assert(offsetof(ProcessRef, code) == 0);
static_assert(offsetof(ProcessRef, adjust) == 8);
static_assert(sizeof(ProcessRef) == 32);

static_assert(offsetof(ProcessDescriptor, one) == 0);
static_assert(offsetof(ProcessDescriptor, sixteen) == 4);
static_assert(offsetof(ProcessDescriptor, processRef) == 8);
static_assert(offsetof(ProcessDescriptor, zero) == 16);
static_assert(sizeof(ProcessDescriptor) == 24);

#endif
