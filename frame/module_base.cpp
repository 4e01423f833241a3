#include "module_base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zq {
namespace {

void emptyRoutine(void*, int32_t, int32_t) {}

intptr_t dispatcherEntry(ModuleRecord* record, int32_t opcode, intptr_t index, intptr_t value,
                         void* ptr, float opt) {
    return static_cast<ModuleBase*>(record->object)->dispatch(opcode, index, value, ptr, opt);
}

intptr_t eventEntry(void* object, EventRecord* event) {
    return static_cast<ModuleBase*>(object)->handleEvent(event);
}

// One record for the whole library; each request overwrites it.
ProcessDescriptor processDescriptor;

// A description binds a host pin unless it is skipped without being kept.
bool bindsPin(const PinProperties& description) {
    const bool skip = (description.flags & PIN_FLAG_SKIP) != 0;
    const bool keep = (description.flags & PIN_FLAG_KEEP) != 0;
    return !skip || keep;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pin
// ---------------------------------------------------------------------------

void Pin::bind(ModuleBase* module, int32_t index, int32_t datatype, void* valuePointer) {
    module_ = module;
    index_ = index;
    datatype_ = datatype;
    valuePointer_ = valuePointer;
    state_ = STATE_CONSTANT;
    if (valuePointer != nullptr) {
        storage_.integer = 0;
        return;
    }
    valuePointer_ = &storage_;
    switch (datatype) {
    case PIN_TYPE_LIST: storage_.list = 0; break;
    case PIN_TYPE_BYTE: storage_.byte = 0; break;
    case PIN_TYPE_AUDIO:
        storage_.audio = reinterpret_cast<float*>(module->callHost(HOST_GET_PIN_BUFFER, index));
        break;
    case PIN_TYPE_FLOAT: storage_.real = 0.0f; break;
    case PIN_TYPE_INT: storage_.integer = 0; break;
    default: valuePointer_ = nullptr; break;  // no storage for other codes
    }
}

void Pin::setState(int32_t state) {
    state_ = state;
    module_->onPinStateChanged(this);
    if (state == STATE_STEP) state_ = STATE_CONSTANT;
}

void Pin::sendState(int32_t clock, int32_t state) {
    module_->callHost(HOST_SET_PIN_STATE, index_, state,
                      reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
}

float Pin::valueNow() {
    const auto base = static_cast<int32_t>(module_->callHost(HOST_GET_BLOCK_START, index_));
    const int32_t now = module_->getSampleClock();
    const float* buffer = *static_cast<float* const*>(valuePointer_);
    // The clock wraps (after about 12 hours at 48 kHz); in wrapping unsigned
    // arithmetic the offset into the block stays right across the wrap.
    const uint32_t offset = static_cast<uint32_t>(now) - static_cast<uint32_t>(base);
    return buffer[offset];
}

// ---------------------------------------------------------------------------
// ModuleBase
// ---------------------------------------------------------------------------

ModuleBase::ModuleBase(HostCallback callback, void* hostHandle)
    : hostCallback_(callback),
      sampleRate_(44100.0f),
      blockSize_(1024),
      pins_(nullptr),
      processRef_{&emptyRoutine, {0, 0, 0}},
      pinCount_(0) {
    std::memset(&record_, 0, sizeof record_);
    record_.magic = MODULE_MAGIC;
    record_.process = &emptyRoutine;
    record_.eventEntry = &eventEntry;
    record_.dispatcher = &dispatcherEntry;
    record_.hostHandle = hostHandle;
    record_.object = this;
    record_.version = MODULE_VERSION;
}

ModuleBase::~ModuleBase() { delete[] pins_; }

void ModuleBase::onPinStateChanged(Pin*) {}

intptr_t ModuleBase::handleEvent(EventRecord* event) {
    switch (event->type) {
    case EVENT_PIN_STATE:
        // An index outside the pin array names no pin; reading it would
        // touch memory the instance does not own.
        if (event->target >= 0 && event->target < pinCount_)
            pins_[event->target].setState(event->value);
        return 0;
    case EVENT_DATA: return onDataEvent(event->dataArg0, event->value, event->dataArg2);
    case EVENT_CALL: return reinterpret_cast<CallRoutine>(event->target)(this);
    default: return 0;
    }
}

intptr_t ModuleBase::dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                              float opt) {
    // Compared as unsigned, so negative opcodes fall to the default.
    switch (static_cast<uint32_t>(opcode)) {
    case MOD_OPEN: open(); return 0;
    case MOD_CLOSE:
        close();
        delete this;
        return 1;
    case MOD_SET_SAMPLE_RATE: setSampleRate(opt); return 0;
    case MOD_SET_BLOCK_SIZE:
        // A value beyond 32 bits is no block size: refused like 0.
        setBlockSize(value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0);
        return 0;
    case MOD_GET_PIN_PROPERTIES:
        return getPinProperties(static_cast<int32_t>(index), static_cast<PinProperties*>(ptr)) ? 1
                                                                                               : 0;
    case MOD_SIGNAL:
        onSignal();
        if (static_cast<int32_t>(index) > 0) onSignalIndex(static_cast<int32_t>(index));
        return 0;
    case MOD_MESSAGE:
        onMessage(static_cast<int32_t>(value), static_cast<int32_t>(index), ptr);
        return 0;
    case MOD_GET_PROCESS_DESCRIPTOR:
        processDescriptor = ProcessDescriptor{1, 16, &processRef_, 0};
        return reinterpret_cast<intptr_t>(&processDescriptor);
    default: return 0;
    }
}

void ModuleBase::releasePins() {
    delete[] pins_;
    pins_ = nullptr;
    pinCount_ = 0;
}

void ModuleBase::open() {
    // A second open builds the pins again; the first array goes.
    releasePins();

    const auto count = static_cast<int32_t>(callHost(HOST_GET_PIN_COUNT));
    if (count > 0) {
        pins_ = new (std::nothrow) Pin[count];
        if (pins_ != nullptr) pinCount_ = count;
    }

    // Walk the descriptions (d) and bind host pins (p) in order.
    int32_t d = 0;
    int32_t p = 0;
    PinProperties description{};
    if (getPinProperties(0, &description)) {
        while (p < pinCount_) {
            if (bindsPin(description)) {
                pins_[p].bind(this, p, description.datatype, description.valuePointer);
                ++p;
            }
            ++d;
            description = PinProperties{};
            if (!getPinProperties(d, &description)) break;
        }
    }

    // The last description visited may cover every remaining host pin.
    description = PinProperties{};
    if (getPinProperties(d - 1, &description) && bindsPin(description) &&
        (description.flags & PIN_FLAG_REPEAT_LAST) != 0) {
        for (; p < pinCount_; ++p) pins_[p].bind(this, p, description.datatype, nullptr);
    }
}

void ModuleBase::close() {}
void ModuleBase::setSampleRate(float rate) { sampleRate_ = rate; }
void ModuleBase::setBlockSize(int32_t size) {
    if (size >= 1 && size <= MAX_BLOCK_SIZE) blockSize_ = size;
}
float ModuleBase::getSampleRate() { return sampleRate_; }
int32_t ModuleBase::getBlockSize() { return blockSize_; }
bool ModuleBase::getPinProperties(int32_t, PinProperties*) { return false; }
void ModuleBase::onSignal() {}
void ModuleBase::onSignalIndex(int32_t) {}
intptr_t ModuleBase::onDataEvent(int32_t, int32_t, uint16_t) { return 0; }
void ModuleBase::onMessage(int32_t, int32_t, void*) {}

intptr_t ModuleBase::callHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                              float opt) {
    if (hostCallback_ == nullptr) return 0;
    return hostCallback_(&record_, opcode, index, value, ptr, opt);
}

int32_t ModuleBase::getSampleClock() {
    return static_cast<int32_t>(callHost(HOST_GET_SAMPLE_CLOCK));
}

bool ModuleBase::requestSharedTable(float** table, int32_t count, const char* name,
                                    float argument) {
    char localName[64] = {};
    std::strncpy(localName, name, sizeof localName - 1);
    return callHost(HOST_SHARED_TABLE, reinterpret_cast<intptr_t>(table), count, localName,
                    argument) != 0;
}

bool ModuleBase::obtainSharedTables(std::span<const SharedTableGroup> groups) {
    size_t tableCount = 0;
    for (const SharedTableGroup& group : groups) tableCount += group.tables.size();
    // Per table, the host's table when the host answered it as new (this
    // instance must fill it), null otherwise; kept until the groups are filled.
    const std::unique_ptr<float*[]> newTables(new (std::nothrow) float*[tableCount]);
    if (newTables == nullptr && tableCount > 0) {
        releasePins();
        return false;
    }

    // Every request before any fill. An address the host leaves alone reads
    // as not handed out, whatever the variable held before.
    size_t t = 0;
    for (const SharedTableGroup& group : groups)
        for (const SharedTableRequest& table : group.tables) {
            *table.address = nullptr;
            const bool isNew =
                requestSharedTable(table.address, table.count, table.name, group.argument);
            newTables[t++] = isNew ? *table.address : nullptr;
        }

    auto handedOut = [](const SharedTableGroup& group) {
        return std::all_of(
            group.tables.begin(), group.tables.end(),
            [](const SharedTableRequest& table) { return *table.address != nullptr; });
    };

    // One zero-filled block holds the private copies of every group the host
    // did not hand out completely.
    size_t privateCount = 0;
    for (const SharedTableGroup& group : groups)
        if (!handedOut(group))
            for (const SharedTableRequest& table : group.tables)
                privateCount += static_cast<size_t>(table.count);
    privateTables_.reset(privateCount > 0 ? new (std::nothrow) float[privateCount]() : nullptr);
    const bool privateReady = privateCount == 0 || privateTables_ != nullptr;

    // Groups in order. Without memory for the private copies the host's new
    // groups are still filled, so no other instance finds them empty.
    float* nextPrivate = privateTables_.get();
    float* const* groupNew = newTables.get();
    for (const SharedTableGroup& group : groups) {
        if (handedOut(group)) {
            if (groupNew[group.decidingTable] != nullptr) group.fill(*this);
        } else if (privateReady) {
            for (const SharedTableRequest& table : group.tables) {
                *table.address = nextPrivate;
                nextPrivate += table.count;
            }
            group.fill(*this);
            // The host's tables of the group that it expects this instance
            // to fill get the same contents.
            for (size_t i = 0; i < group.tables.size(); ++i)
                if (groupNew[i] != nullptr)
                    std::copy_n(*group.tables[i].address, group.tables[i].count - 1, groupNew[i]);
        } else {
            for (const SharedTableRequest& table : group.tables) *table.address = nullptr;
        }
        groupNew += group.tables.size();
    }
    if (!privateReady) releasePins();
    return privateReady;
}

void ModuleBase::setProcess(ProcessRoutine routine) {
    const ProcessRef wanted{routine, {0, 0, 0}};
    if (wanted.code == nullptr && processRef_.code == nullptr) return;
    if (wanted.code == processRef_.code && wanted.adjust[0] == processRef_.adjust[0] &&
        wanted.adjust[1] == processRef_.adjust[1] && wanted.adjust[2] == processRef_.adjust[2])
        return;
    processRef_ = wanted;
    record_.process = routine;
    if (hostCallback_ != nullptr) callHost(HOST_PROCESS_CHANGED);
}

void ModuleBase::countDownToSleep(int32_t& samplesLeft, int32_t count) {
    // Only samples really processed count, and the countdown stops at 0, so
    // no count and no starting value can overflow it.
    if (count > 0 && samplesLeft > 0) samplesLeft = count < samplesLeft ? samplesLeft - count : 0;
    if (samplesLeft <= 0) callHost(HOST_SLEEP);
}

void ModuleBase::silenceThenSleep(int32_t& samplesLeft, int32_t start, int32_t count,
                                  std::initializer_list<float*> outputs) {
    if (count > 0)
        for (float* out : outputs) std::fill_n(out + start, count, 0.0f);
    countDownToSleep(samplesLeft, count);
}

}  // namespace zq
