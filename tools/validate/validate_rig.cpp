/*
 * Loads a module library, checks what it says about itself, and drives instances of it through the
 * raw record interface while watching for broken rules. ModuleFile::load supplies the pin list
 * that sizes and indexes everything in a Probe. A Probe is constructed, given its list choices,
 * opened, sent its start events, and then processed block by block. Calls into the module's entry
 * points run inside a ModuleCall, and the module's requests come back through Probe::callback to
 * answer, which shares the clock, buffers and routine pointer with process. The TableStore is held
 * by reference, so it can serve several probes and must outlive them.
 */
#include "validate_rig.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>

#include "validate_report.h"

namespace zq::validate {
namespace {

// Process-wide, and read each time a ModuleCall is constructed, so a change takes effect from the
// next call into a module.
bool flushMode = true;

// Both patterns are quiet NaNs with different payloads. NaN compares unequal even to itself, so
// they have to be recognised by their bits.
constexpr uint32_t markerBits = 0x7FC0DEADu;
constexpr uint32_t guardBits = 0x7FC0BEEFu;

// dlerror may return null, and building a std::string from null is undefined.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// Each xor-shift and each multiplication by an odd constant can be undone, so different inputs
// give different results. Zero maps to zero.
uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

}  // namespace

void setFlushDenormals(bool flush) { flushMode = flush; }
bool flushDenormals() { return flushMode; }

float markerNaN() { return std::bit_cast<float>(markerBits); }
float guardNaN() { return std::bit_cast<float>(guardBits); }
bool isMarker(float v) { return std::bit_cast<uint32_t>(v) == markerBits; }

// The marker gets its own word, so a message separates a sample the module left alone from a NaN
// it computed.
std::string show(float v) {
    if (std::isnan(v)) return isMarker(v) ? "unwritten" : "nan";
    std::ostringstream s;
    s << v;
    return s.str();
}

// Depends on nothing but its arguments. For seed 0, pin 0, clock 0 the hash is 0, so noise is -1
// and wave is -0.3: a signal input with default 0 gets -0.15, and a control with default 0.5 gets
// 0.5 + 0.05 * 0.7 = 0.535.
float ordinarySample(const host::PinInfo& pin, uint64_t seed, int64_t clock) {
    const uint64_t h =
        mix64(seed * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(pin.index) * 1000003u +
              static_cast<uint64_t>(clock));
    // The top 24 bits of the hash fit a float exactly, so the quotient lies in [0, 1) and noise in
    // [-1, 1).
    const float noise = static_cast<float>(h >> 40) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    // The frequency is a whole number of cycles per 48000 samples, 184 for pin 2, so wrapping the
    // clock there leaves no jump in the sine. The wrap also keeps the phase small and therefore
    // precise at large clocks.
    const double phase = static_cast<double>(clock % 48000) * (110.0 + 37.0 * pin.index) / 48000.0;
    const float wave =
        0.7f * static_cast<float>(std::sin(6.283185307179586 * phase)) + 0.3f * noise;
    const float base = pin.defaultValue();
    if (isSignalInput(pin)) return base + 0.5f * wave;
    // A control moves a little from its default, towards the middle of 0 .. 1.
    const float offset = 0.05f * (1.0f + wave);
    // Wave stays within -1 .. 1, so the offset is 0 to 0.1 and its sign depends only on which half
    // the default lies in.
    return base <= 0.5f ? base + offset : base - offset;
}

bool isSignalInput(const host::PinInfo& pin) { return pin.name.rfind("In", 0) == 0; }

// ---------------------------------------------------------------------------
// ModuleFile
// ---------------------------------------------------------------------------

ModuleFile ModuleFile::load(const std::filesystem::path& path) {
    ModuleFile f;
    f.path = path;
    // dlopen searches the library paths for a name without a slash. The "./" prefix makes a bare
    // "filter.so" mean the file in the current directory.
    const std::string openPath = path.has_parent_path() ? path.string() : "./" + path.string();
    f.handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (f.handle == nullptr)
        throw CheckFailure("cannot be loaded with RTLD_NOW: " + text(dlerror()));
    f.getProperties =
        reinterpret_cast<GetModulePropertiesFn>(dlsym(f.handle, "getModuleProperties"));
    f.makeModule = reinterpret_cast<MakeModuleFn>(dlsym(f.handle, "makeModule"));
    if (f.getProperties == nullptr || f.makeModule == nullptr)
        throw CheckFailure("does not export getModuleProperties and makeModule");
    ModuleProperties props{};
    int32_t answer = 0;
    {
        ModuleCall call;
        answer = f.getProperties(0, &props);
    }
    if (answer != 1 || props.name == nullptr)
        throw CheckFailure("getModuleProperties(0) gives no module name");
    f.name = props.name;
    // A throwaway instance made only to read the pin descriptions. It gets no host callback and no
    // handle, so it is neither opened nor processed before it is closed.
    ModuleRecord* probe = nullptr;
    {
        ModuleCall call;
        probe = f.makeModule(0, 1, nullptr, nullptr);
    }
    if (probe == nullptr || probe->magic != MODULE_MAGIC || probe->dispatcher == nullptr)
        throw CheckFailure("makeModule(0, 1) gives no valid module record");
    const auto described = host::readPinDescriptions([probe](int32_t d, PinProperties* p) {
        ModuleCall call;
        return probe->dispatcher(probe, MOD_GET_PIN_PROPERTIES, d, 0, p, 0.0f) != 0;
    });
    {
        ModuleCall call;
        probe->dispatcher(probe, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    }
    // Only the pin info is kept. The value pointers belong to the instance closed above, so each
    // Probe reads its own.
    for (const auto& pin : described) f.pins.push_back(pin.info);
    if (f.pins.empty()) throw CheckFailure("describes no pins");
    return f;
}

// The returned numbers are PinInfo indices, and callers use them directly as subscripts into pins.
// This relies on each pin's index being equal to its position.
std::vector<int32_t> ModuleFile::inputs() const {
    std::vector<int32_t> v;
    for (const auto& p : pins)
        if (p.isAudio() && p.isInput()) v.push_back(p.index);
    return v;
}

std::vector<int32_t> ModuleFile::outputs() const {
    std::vector<int32_t> v;
    for (const auto& p : pins)
        if (p.isAudio() && !p.isInput()) v.push_back(p.index);
    return v;
}

std::vector<int32_t> ModuleFile::lists() const {
    std::vector<int32_t> v;
    for (const auto& p : pins)
        if (p.isList() && p.isInput()) v.push_back(p.index);
    return v;
}

std::vector<std::vector<int16_t>> ModuleFile::choiceCombinations() const {
    // Starts from one empty combination, so a module without list pins still yields one result and
    // a loop over the combinations runs once. Each list pin multiplies the set: 2 choices and then
    // 3 give 6, with the last pin varying fastest.
    std::vector<std::vector<int16_t>> all{{}};
    for (int32_t pin : lists()) {
        std::vector<std::vector<int16_t>> next;
        for (const auto& partial : all)
            for (const auto& c : pins[pin].choices) {
                next.push_back(partial);
                next.back().push_back(static_cast<int16_t>(c.value));
            }
        if (!next.empty()) all.swap(next);
    }
    return all;
}

std::vector<int16_t> ModuleFile::defaultChoices() const {
    std::vector<int16_t> v;
    for (int32_t pin : lists()) v.push_back(static_cast<int16_t>(pins[pin].defaultValue()));
    return v;
}

std::string ModuleFile::describeChoices(const std::vector<int16_t>& choices) const {
    std::string s;
    const auto l = lists();
    for (size_t i = 0; i < l.size() && i < choices.size(); ++i) {
        // A value that matches none of the pin's choices is shown as its number.
        std::string name = std::to_string(choices[i]);
        for (const auto& c : pins[l[i]].choices)
            if (c.value == choices[i]) name = c.name;
        s += (s.empty() ? "" : ", ") + pins[l[i]].name + "=" + name;
    }
    return s;
}

// ---------------------------------------------------------------------------
// TableStore
// ---------------------------------------------------------------------------

namespace {

TableStore* guardedStore = nullptr;

// Sealed pages stay readable, so a fault inside a table's range is a write to it. The handler
// sends the verdict itself and leaves with _exit, which skips destructors and exit handlers that
// must not run in a signal handler.
void onFault(int sig, siginfo_t* info, void*) {
    const auto* address = static_cast<const char*>(info->si_addr);
    if (guardedStore != nullptr) {
        for (const auto& t : guardedStore->tables()) {
            const auto* begin = reinterpret_cast<const char*>(t.data);
            if (address >= begin && address < begin + t.bytes) {
                reportFromSignalHandler('F', "wrote shared table \"", t.name.c_str(),
                                        "\" after the open that filled it returned");
                _exit(0);
            }
        }
    }
    // Not a table write: crash as the module would have.
    signal(sig, SIG_DFL);
}

}  // namespace

void TableStore::installFaultHandler() {
    struct sigaction action {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// Answers 1 when the mapping is new and the caller has to fill it, and 0 when an equal table
// exists or the request is refused. After a refusal *variable is untouched.
intptr_t TableStore::request(float** variable, int32_t count, const char* name, float argument) {
    if (variable == nullptr || name == nullptr || count <= 0 || count > (1 << 26)) return 0;
    const std::string key = name;
    // The argument is compared by bits, so a NaN matches itself while 0.0 and -0.0 are different
    // tables.
    for (auto& t : tables_)
        if (t.name == key && t.count == count &&
            std::bit_cast<uint32_t>(t.argument) == std::bit_cast<uint32_t>(argument)) {
            *variable = t.data;
            ++t.reuses;
            return 0;
        }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, because mprotect works on pages and no two tables may share one.
    // With 4096-byte pages, 1000 floats (4000 bytes) take 4096 and 1025 floats (4100 bytes) take
    // 8192.
    const size_t bytes = (static_cast<size_t>(count) * sizeof(float) + page - 1) / page * page;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 0;
    // Growing the vector moves the Table entries but not the mappings, so addresses already handed
    // to modules stay valid.
    tables_.push_back({key, argument, count, static_cast<float*>(memory), bytes, 1, 0});
    *variable = tables_.back().data;
    if (protect_) guardedStore = this;
    return 1;
}

// sealed_ only moves forward, so each call protects just the tables added since the last one. A
// table requested outside an open stays writable until the next open returns.
void TableStore::seal() {
    if (!protect_) return;
    for (; sealed_ < tables_.size(); ++sealed_)
        mprotect(tables_[sealed_].data, tables_[sealed_].bytes, PROT_READ);
}

// ---------------------------------------------------------------------------
// Probe
// ---------------------------------------------------------------------------

Probe::Probe(const ModuleFile& file, TableStore& tables, float rate, int32_t blockSize,
             int32_t capacity)
    : file_(file),
      tables_(tables),
      rate_(rate),
      blockSize_(blockSize),
      capacity_(capacity > 0 ? capacity : std::max(blockSize, 1)) {
    // The buffers and per-pin arrays are filled before makeModule, because the module may call
    // back from inside it and answer reads them.
    const size_t n = file_.pins.size();
    buffers_.resize(n);
    addresses_.assign(n, nullptr);
    lists_.assign(n, 0);
    valuePointers_.assign(n, nullptr);
    outputState.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const auto& pin = file_.pins[i];
        if (pin.isAudio()) {
            buffers_[i].assign(static_cast<size_t>(capacity_ + 2 * guardSamples), guardNaN());
            // Sample 0 sits behind the front guard. With a capacity of 256 the vector holds 384
            // floats, and the module sees elements 64 to 319.
            addresses_[i] = buffers_[i].data() + guardSamples;
            std::fill_n(addresses_[i], capacity_, pin.isInput() ? pin.defaultValue() : 0.0f);
        } else if (pin.isList()) {
            lists_[i] = static_cast<int16_t>(pin.defaultValue());
        }
    }
    {
        ModuleCall call;
        record_ = file_.makeModule(0, 1, &Probe::callback, this);
    }
    if (record_ == nullptr) throw CheckFailure("makeModule gave no instance");
    dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate_);
    dispatch(MOD_SET_BLOCK_SIZE, 0, blockSize_);
    // This instance's own value variables, from its own descriptions.
    const auto described = host::readPinDescriptions([this](int32_t d, PinProperties* p) {
        return dispatch(MOD_GET_PIN_PROPERTIES, d, 0, p) != 0;
    });
    if (described.size() != n) throw CheckFailure("an instance describes a different pin count");
    for (size_t i = 0; i < n; ++i) {
        valuePointers_[i] = described[i].valuePointer;
        if (valuePointers_[i] == nullptr) continue;
        if (file_.pins[i].isAudio())
            std::memcpy(valuePointers_[i], &addresses_[i], sizeof(float*));
        else if (file_.pins[i].isList())
            std::memcpy(valuePointers_[i], &lists_[i], sizeof(int16_t));
    }
    // Taken as the baseline, so a routine chosen during the setup calls is not reported as an
    // unannounced switch.
    routine_ = record_->process;
}

Probe::~Probe() {
    if (record_ != nullptr) close();
}

// Needs a live record, so it must not be called after close.
intptr_t Probe::dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
    ModuleCall call;
    return record_->dispatcher(record_, opcode, index, value, ptr, opt);
}

intptr_t Probe::sendEvent(EventRecord& event) {
    ModuleCall call;
    return record_->eventEntry(record_->object, &event);
}

// Keeps the probe's copy and the module's variable in step; list() reads the copy. The module is
// not told until an open or an event follows.
void Probe::setList(int32_t pin, int16_t value) {
    lists_[pin] = value;
    if (valuePointers_[pin] != nullptr) std::memcpy(valuePointers_[pin], &value, sizeof value);
}

void Probe::setChoices(const std::vector<int16_t>& choices) {
    const auto l = file_.lists();
    for (size_t i = 0; i < l.size() && i < choices.size(); ++i) setList(l[i], choices[i]);
}

int16_t Probe::list(int32_t pin) const { return lists_[pin]; }

// Sealing comes right after the dispatcher returns, so later module code already meets read-only
// tables.
void Probe::open() {
    dispatch(MOD_OPEN);
    tables_.seal();
    checkRoutine("after open");
}

void Probe::close() {
    dispatch(MOD_CLOSE);
    // Clearing the record keeps the destructor from closing twice and turns checkRoutine into a
    // no-op.
    record_ = nullptr;
}

void Probe::event(int32_t pin, int32_t state, int32_t listValue) {
    // The value goes in before the event, so a module that reads its variable while handling the
    // event sees the new choice.
    if (listValue >= 0) setList(pin, static_cast<int16_t>(listValue));
    EventRecord e{};
    e.type = EVENT_PIN_STATE;
    e.value = state;
    e.target = pin;
    sendEvent(e);
    checkRoutine("after a pin-status event");
}

void Probe::startStreaming() {
    for (const auto& pin : file_.pins) {
        if (!pin.isInput()) continue;
        if (pin.isAudio())
            event(pin.index, STATE_STREAMING);
        else if (pin.isList())
            event(pin.index, STATE_STEP);
    }
}

void Probe::process(int32_t start, int32_t count) {
    // The clock is set before the call, so requests made inside it see the call's first sample.
    // With blockStart 512, start 32 and count 64 it reads 544 during the call and 608 after.
    clock_ = blockStart_ + start;
    checkRoutine("before a process call");
    {
        ModuleCall call;
        routine_(record_->object, start, count);
    }
    clock_ = blockStart_ + start + count;
}

// Buffers are reused: after this, element 0 stands for the new blockStart. frames may be smaller
// than the block size.
void Probe::nextBlock(int32_t frames) {
    blockStart_ += frames;
    clock_ = blockStart_;
}

float* Probe::buffer(int32_t pin) { return addresses_[pin]; }

void Probe::fillOrdinary(uint64_t seed, int32_t start, int32_t count) {
    for (const auto& pin : file_.pins) {
        if (!pin.isAudio() || !pin.isInput()) continue;
        float* b = addresses_[pin.index];
        // The signal follows the absolute clock, so filling a block in pieces gives the same
        // samples as filling it at once.
        for (int32_t k = start; k < start + count; ++k)
            b[k] = ordinarySample(pin, seed, blockStart_ + k);
    }
}

void Probe::markOutputs() {
    for (int32_t pin : file_.outputs()) std::fill_n(addresses_[pin], capacity_, markerNaN());
}

// Reports the first damage in pin order. The front guard is scanned from its far end, so k = 0
// means 64 samples before the buffer and k = 63 means 1. Behind the buffer, k = 0 is the first
// sample past the end.
std::string Probe::guardDamage() const {
    for (const auto& pin : file_.pins) {
        if (!pin.isAudio()) continue;
        const auto& b = buffers_[pin.index];
        for (int32_t k = 0; k < guardSamples; ++k) {
            if (std::bit_cast<uint32_t>(b[k]) != guardBits)
                return "\"" + pin.name + "\" written " + std::to_string(guardSamples - k) +
                       " samples before its buffer";
            const size_t after = static_cast<size_t>(guardSamples + capacity_ + k);
            if (std::bit_cast<uint32_t>(b[after]) != guardBits)
                return "\"" + pin.name + "\" written " + std::to_string(k) +
                       " samples past its buffer of " + std::to_string(capacity_);
        }
    }
    return "";
}

void Probe::checkRoutine(const char* when) {
    // The first fault sticks, so later consequences cannot overwrite the message that names the
    // cause.
    if (!routineFault.empty() || record_ == nullptr) return;
    if (record_->process != routine_) {
        routineFault =
            std::string("the record's process routine changed without HOST_PROCESS_CHANGED (") +
            when + ")";
        // The new routine is adopted after the fault is recorded, so the run continues with the
        // one the record now holds.
        routine_ = record_->process;
    }
    // The dladdr lookups run only when the routine differs from the last one examined, which keeps
    // the check cheap before each process call.
    if (routine_ == verified_) return;
    if (routine_ == nullptr) {
        routineFault = std::string("the process routine is null (") + when + ")";
        return;
    }
    Dl_info routineInfo{}, moduleInfo{};
    // Both addresses must resolve to the same load base, meaning the same shared object as
    // getModuleProperties.
    if (dladdr(reinterpret_cast<void*>(routine_), &routineInfo) == 0 ||
        dladdr(reinterpret_cast<void*>(file_.getProperties), &moduleInfo) == 0 ||
        routineInfo.dli_fbase != moduleInfo.dli_fbase)
        routineFault =
            std::string("the process routine lies outside the module's code (") + when + ")";
    verified_ = routine_;
}

intptr_t Probe::callback(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                         void* ptr, float opt) {
    // The host's own work is not the module's: nothing here is counted.
    ModuleCallScope hostWork(false);
    // The cast relies on hostHandle holding the Probe pointer that the constructor passed to
    // makeModule.
    return static_cast<Probe*>(record->hostHandle)->answer(opcode, index, value, ptr, opt);
}

intptr_t Probe::answer(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
    const bool pinInRange = index >= 0 && static_cast<size_t>(index) < file_.pins.size();
    switch (opcode) {
    case HOST_SET_PIN_STATE: {
        if (!pinInRange) return 0;
        // The module's clock arrives as 32 bits in the pointer argument. The wrapped difference to
        // the probe's clock widens it to 64: with clock_ 4294967300 (low half 4) and 10 sent,
        // delta is 6 and the announcement is at 4294967306. This holds while the two are less than
        // 2^31 samples apart.
        const auto sent = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
        const auto delta =
            static_cast<int32_t>(static_cast<uint32_t>(sent) - static_cast<uint32_t>(clock_));
        outputState[index] = static_cast<int32_t>(value);
        announcements.push_back(
            {static_cast<int32_t>(index), static_cast<int32_t>(value), clock_ + delta});
        return 0;
    }
    // Modules see the low 32 bits as a signed value, so the clock turns negative at 2147483648.
    case HOST_GET_SAMPLE_CLOCK: return static_cast<int32_t>(static_cast<uint32_t>(clock_));
    case HOST_GET_PIN_BUFFER: return pinInRange ? reinterpret_cast<intptr_t>(addresses_[index]) : 0;
    case HOST_GET_BLOCK_START: return static_cast<int32_t>(static_cast<uint32_t>(blockStart_));
    // Sleep requests are only counted; the probe goes on calling the module as before.
    case HOST_SLEEP: ++sleepRequests; return 0;
    case HOST_GET_PIN_COUNT: return static_cast<intptr_t>(file_.pins.size());
    case HOST_SHARED_TABLE:
        // Here index carries the address of the module's float* variable, not a pin number, so the
        // range test above does not apply.
        return tables_.request(reinterpret_cast<float**>(index), static_cast<int32_t>(value),
                               static_cast<const char*>(ptr), opt);
    case HOST_PROCESS_CHANGED:
        ++processChanges;
        // Taking the new routine first makes the comparison in checkRoutine succeed, so an
        // announced switch is checked only for where it points.
        routine_ = record_->process;
        checkRoutine("at HOST_PROCESS_CHANGED");
        return 0;
    default: return 0;
    }
}

// Searches pin by pin, so the result is the first in pin order and not necessarily the earliest in
// time. The reported sample is absolute: k = 17 in a block starting at 512 is sample 529.
std::string firstNonFinite(Probe& probe, int32_t start, int32_t count, float limit) {
    for (int32_t pin : probe.file().outputs()) {
        const float* b = probe.buffer(pin);
        for (int32_t k = start; k < start + count; ++k) {
            // A limit of 0 tests only for finite values. With a positive limit NaN is caught as
            // well, because its comparisons in ordinaryValue are false.
            const bool bad = limit > 0.0f ? !ordinaryValue(b[k], limit) : !std::isfinite(b[k]);
            if (bad)
                return "\"" + probe.file().pins[pin].name + "\" sample " +
                       std::to_string(probe.blockStart() + k) + " = " + show(b[k]);
        }
    }
    return "";
}

}  // namespace zq::validate
