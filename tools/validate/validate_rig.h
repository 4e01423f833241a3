// The validator's own host: drives one module instance through the raw
// module interface (the ModuleRecord of sem_abi.h), with guard zones around
// every buffer, shared tables that can be served read-only, and a record of
// everything the module told the host.
//
// Nothing here goes through the host library's Instance, so the validator
// sees each call exactly as the module makes it and counts only the
// module's own allocations (validate_intercept.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "float_mode.h"
#include "host.h"
#include "sem_abi.h"
#include "validate_intercept.h"

namespace zq::validate {

// A check's finding: thrown by the check code, reported as its failure.
class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A check that cannot run on this module (for example one that needs a
// reproducible module): reported as skipped with the reason.
class CheckSkipped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a check gets to work with.
struct CheckContext {
    std::filesystem::path module;
    uint64_t seed = 0;
    bool strict = false;
    // The host's floating-point state around module calls.
    bool flushDenormals = true;
};

// Records what a check is doing, so a crash or hang can be reported with
// the step it happened in. Written to the report channel at once.
void noteStep(const std::string& step);

// The floating-point state every raw module call runs under, set per
// process from CheckContext::flushDenormals.
void setFlushDenormals(bool flush);
bool flushDenormals();

// Wraps every raw call into a module: counted as the module's own work
// (validate_intercept.h), under the host's floating-point state.
class ModuleCall {
public:
    ModuleCall() : floatMode_(flushDenormals()) {}

private:
    ModuleCallScope scope_{true};
    host::FloatModeGuard floatMode_;
};

// A loaded module library (dlopen RTLD_NOW) with its pin descriptions.
struct ModuleFile {
    std::filesystem::path path;
    void* handle = nullptr;
    GetModulePropertiesFn getProperties = nullptr;
    MakeModuleFn makeModule = nullptr;
    std::string name;
    std::vector<host::PinInfo> pins;

    // Throws CheckFailure naming what is wrong.
    static ModuleFile load(const std::filesystem::path& path);

    std::vector<int32_t> inputs() const;   // audio inputs
    std::vector<int32_t> outputs() const;  // audio outputs
    std::vector<int32_t> lists() const;    // list pins
    // Every combination of list choices (the product over all list pins).
    std::vector<std::vector<int16_t>> choiceCombinations() const;
    // The default choice of each list pin, in lists() order.
    std::vector<int16_t> defaultChoices() const;
    // "Mode=LP12, over=x2" for a combination.
    std::string describeChoices(const std::vector<int16_t>& choices) const;
};

// Shared tables as the validator's host serves them: one zeroed,
// page-aligned mapping per (name, argument, count). With protection on, a
// table becomes read-only when the open that filled it returns; a later
// write faults, and the fault handler reports which table was written.
class TableStore {
public:
    explicit TableStore(bool protect = false) : protect_(protect) {}
    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    intptr_t request(float** variable, int32_t count, const char* name, float argument);
    // Called when an open returns: tables filled in it become read-only.
    void seal();

    struct Table {
        std::string name;
        float argument = 0.0f;
        int32_t count = 0;
        float* data = nullptr;
        size_t bytes = 0;
        int fills = 0;   // requests answered "new"
        int reuses = 0;  // requests answered "already filled"
    };
    const std::vector<Table>& tables() const { return tables_; }

    // Catches writes to sealed tables in this process: the fault is reported
    // as the check's failure and the process ends.
    static void installFaultHandler();

private:
    bool protect_;
    std::vector<Table> tables_;
    size_t sealed_ = 0;  // tables_[0 .. sealed_) are read-only
};

// Samples of the marker a host writes into outputs to see which samples a
// call wrote, and into guard zones around every buffer.
float markerNaN();
float guardNaN();
bool isMarker(float v);

// One instance of a module driven through its record.
class Probe {
public:
    // Makes the instance and sets its sample rate and block size. Each audio
    // buffer holds `capacity` samples (default: the block size) between two
    // guard zones; inputs start at their default values, list pins at their
    // default choices.
    Probe(const ModuleFile& file, TableStore& tables, float rate, int32_t blockSize,
          int32_t capacity = 0);
    // Closes the instance if it is still alive.
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    const ModuleFile& file() const { return file_; }
    ModuleRecord* record() const { return record_; }
    int32_t capacity() const { return capacity_; }
    int32_t blockSize() const { return blockSize_; }

    // Raw dispatcher call, counted as a module call.
    intptr_t dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // Raw event, counted as a module call.
    intptr_t sendEvent(EventRecord& event);

    // Sets a list pin's value variable (before open, or before its event).
    void setList(int32_t pin, int16_t value);
    void setChoices(const std::vector<int16_t>& choices);  // in ModuleFile::lists() order
    int16_t list(int32_t pin) const;

    void open();   // MOD_OPEN, then the tables filled in it are sealed
    void close();  // MOD_CLOSE; the probe is then dead
    bool alive() const { return record_ != nullptr; }

    // A pin-status event at the current clock (the list value is written
    // first for a list pin when `listValue` is not negative).
    void event(int32_t pin, int32_t state, int32_t listValue = -1);
    // The events a host sends after open: audio inputs streaming, list pins
    // stepped to their values.
    void startStreaming();

    // Calls the routine the host knows (the record's process field as of
    // the last HOST_PROCESS_CHANGED) for samples start .. start+count-1 of
    // the current block, at clock blockStart+start.
    void process(int32_t start, int32_t count);
    // Ends the current block of `frames` samples; the next starts after it.
    void nextBlock(int32_t frames);

    // Buffer of an audio pin: element 0 is the block's first sample.
    float* buffer(int32_t pin);
    // Fills every audio input over [start, start+count) with its ordinary
    // signal at the matching clock (reproducible from the seed).
    void fillOrdinary(uint64_t seed, int32_t start, int32_t count);
    // Fills every output with the marker over the whole capacity.
    void markOutputs();
    // Empty when every guard zone is intact, else what was written where.
    std::string guardDamage() const;

    int64_t clock() const { return clock_; }
    int64_t blockStart() const { return blockStart_; }

    // What the module told the host.
    struct Announcement {
        int32_t pin;
        int32_t state;
        int64_t clock;
    };
    std::vector<Announcement> announcements;  // since the last clear
    std::vector<int32_t> outputState;         // per pin: last announced, -1 none
    int64_t sleepRequests = 0;
    int64_t processChanges = 0;
    // First fault seen in the process field: an unannounced switch, a null
    // routine or one outside the module's code. Empty when none.
    std::string routineFault;

private:
    static intptr_t callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                             void* ptr, float opt);
    intptr_t answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    void checkRoutine(const char* when);

    const ModuleFile& file_;
    TableStore& tables_;
    ModuleRecord* record_ = nullptr;
    float rate_;
    int32_t blockSize_;
    int32_t capacity_;
    std::vector<std::vector<float>> buffers_;  // guard + capacity + guard per audio pin
    std::vector<float*> addresses_;            // the value variables' buffer addresses
    std::vector<int16_t> lists_;
    std::vector<void*> valuePointers_;
    ProcessRoutine routine_ = nullptr;
    ProcessRoutine verified_ = nullptr;  // last routine found inside the module's code
    int64_t clock_ = 0;
    int64_t blockStart_ = 0;
};

// Guard samples on each side of every buffer.
inline constexpr int32_t guardSamples = 64;

// Signal inputs are the audio inputs named "In..."; every other audio input
// is a control.
bool isSignalInput(const host::PinInfo& pin);

// The ordinary signal on input `pin` at absolute sample `clock`, a mix of a
// sine and noise: on a signal input its default plus up to 0.5 either way;
// on a control input its default moved by up to 0.1 towards the middle of
// 0 .. 1 (negative controls lie outside the useful range of many modules).
// Identical for equal arguments, so split and whole runs see the same input.
float ordinarySample(const host::PinInfo& pin, uint64_t seed, int64_t clock);

// Finite and at most `limit` in size.
inline bool ordinaryValue(float v, float limit = 100.0f) { return v >= -limit && v <= limit; }

// The first sample of outputs [start, start+count) that is not finite, as
// "Out" sample 17 = nan; empty when all are.
std::string firstNonFinite(Probe& probe, int32_t start, int32_t count, float limit = 0.0f);

// "nan", "inf", "1.5e+39" for messages.
std::string show(float v);

}  // namespace zq::validate
