/*
 * Feeds a plug-in's port buffers to a module instance and copies the results back. The constructor
 * loads the library and sorts its pins into inputs and outputs, activate builds and opens an
 * instance, and run cuts the request into chunks of at most one block. For each chunk the input
 * values are copied in, their changes become a list of events ordered by sample, and the instance
 * runs on both. What was last seen on each input lives in inputs_, and first_ makes the first
 * chunk after activate announce inputs even when nothing changed.
 */
#include "adapter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "input_rules.h"

namespace zq::lv2 {
namespace {

using host::bitsOf;

// One loaded library per module file, shared by all instances while any
// lives.
std::shared_ptr<host::Library> loadShared(const std::filesystem::path& file) {
    // The lock is held through the load, so two instances starting together cannot both load one
    // file. The map holds weak pointers, so the library closes with its last user and a later call
    // loads it anew. If load throws, the entry stays empty and the next call tries again.
    static std::mutex lock;
    static std::map<std::filesystem::path, std::weak_ptr<host::Library>> loaded;
    std::lock_guard guard(lock);
    auto& entry = loaded[file];
    if (auto library = entry.lock()) return library;
    auto library = host::Library::load(file);
    entry = library;
    return library;
}

}  // namespace

host::Host& sharedHost() {
    static host::Host host;
    return host;
}

Adapter::Adapter(const PluginMeta& meta, Variant variant, const std::string& bundle,
                 float sampleRate, int32_t blockSize)
    : variant_(variant), sampleRate_(sampleRate), blockSize_(blockSize) {
    library_ = loadShared(std::filesystem::path(bundle) / meta.file);
    const auto& pins = library_->pins();
    ports_.assign(pins.size(), nullptr);
    for (const host::PinInfo& pin : pins) {
        // Pins and ports share one numbering, so meta.ports needs an entry for every pin of the
        // library.
        const Role role = meta.ports[static_cast<size_t>(pin.index)].role;
        if (!pin.isInput()) {
            outputs_.push_back(pin.index);
            continue;
        }
        Input input{pin.index, role, 0, 0, 0};
        if (pin.isList() && !pin.choices.empty()) {
            // The range starts at the first choice and widens: values 3, 0, 7 give low 0 and high
            // 7. A list without choices keeps 0 for all three fields.
            input.lowChoice = input.highChoice = static_cast<int16_t>(pin.choices.front().value);
            for (const auto& c : pin.choices) {
                input.lowChoice = std::min<int16_t>(input.lowChoice, static_cast<int16_t>(c.value));
                input.highChoice =
                    std::max<int16_t>(input.highChoice, static_cast<int16_t>(c.value));
            }
            input.defaultChoice = host::defaultChoice(pin);
        }
        inputs_.push_back(input);
    }
    // At most: one event per input at sample 0, and for each CV port two at
    // sample 0 (a correction and a change) and one at every later sample.
    const size_t cvPorts = variant == Variant::Cv
                               ? static_cast<size_t>(std::count_if(
                                     inputs_.begin(), inputs_.end(),
                                     [](const Input& i) { return i.role == Role::Control; }))
                               : 0;
    // Reserving here keeps push_back from allocating during run. With 3 inputs, one of them a CV
    // port, and a block of 1024, that is 3 + 1025 = 1028 events.
    events_.reserve(inputs_.size() + cvPorts * (static_cast<size_t>(blockSize) + 1));
}

Adapter::~Adapter() = default;

// Only the address is stored; values are read in activate and run. A port number out of range is
// ignored, and null leaves the port unconnected.
void Adapter::connect(uint32_t port, void* data) {
    if (port < ports_.size()) ports_[port] = static_cast<float*>(data);
}

void Adapter::activate() {
    // The old instance is destroyed before its successor is made.
    instance_.reset();
    instance_ = std::make_unique<host::Instance>(sharedHost(), library_, sampleRate_, blockSize_);
    // What the module may read in open: the controls' present values.
    for (Input& input : inputs_) {
        // Rebuilding the entry clears lastBits, lastChoice and watch, so nothing seen before this
        // activate affects the new instance.
        input =
            Input{input.pin, input.role, input.lowChoice, input.highChoice, input.defaultChoice};
        const float* port = ports_[static_cast<size_t>(input.pin)];
        if (port == nullptr) continue;
        if (input.role == Role::List)
            instance_->setListValue(input.pin, host::choiceOf(*port, input.defaultChoice,
                                                              input.lowChoice, input.highChoice));
        // Only in this variant is the port a single value. A CV port is a signal buffer, which is
        // left to run.
        if (input.role == Role::Control && variant_ == Variant::Control)
            std::fill_n(instance_->buffer(input.pin), blockSize_, *port);
    }
    instance_->open();
    first_ = true;
}

// library_ is kept, so the next activate does not load the file again.
void Adapter::deactivate() { instance_.reset(); }

void Adapter::silence(uint32_t frames) {
    for (int32_t pin : outputs_)
        if (float* port = ports_[static_cast<size_t>(pin)]; port != nullptr)
            std::fill_n(port, frames, 0.0f);
}

// Without an instance the outputs are zeroed. Otherwise 2500 frames at a block size of 1024 run as
// 1024, 1024 and 452, and zero frames do nothing, leaving first_ set.
void Adapter::run(uint32_t frames) {
    if (!instance_) {
        silence(frames);
        return;
    }
    for (uint32_t offset = 0; offset < frames;) {
        const auto count = static_cast<int32_t>(
            std::min<uint32_t>(frames - offset, static_cast<uint32_t>(blockSize_)));
        runChunk(offset, count, frames);
        offset += static_cast<uint32_t>(count);
    }
}

// The host's rule for a watched signal at sample `at + k` of the run's port
// buffer; `total` is the run's length, so the sample after it is unknown.
void Adapter::watchCv(Input& input, const float* samples, uint32_t at, int32_t k, uint32_t total) {
    // Looking ahead by position in the run, not in the chunk, lets the last sample of a chunk see
    // the next chunk's first: at 1024 and k 1023 give i = 2047, and with total 2500 next is sample
    // 2048.
    const uint32_t i = at + static_cast<uint32_t>(k);
    const std::optional<float> next =
        i + 1 < total ? std::optional<float>(samples[i + 1]) : std::nullopt;
    input.watch.see(events_, input.pin, k, samples[i], next, first_ && k == 0);
}

void Adapter::runChunk(uint32_t offset, int32_t count, uint32_t total) {
    events_.clear();
    const bool cv = variant_ == Variant::Cv;
    // Sample 0 of the chunk, every input in pin order (as zqhost orders
    // events of one sample).
    for (Input& input : inputs_) {
        const float* port = ports_[static_cast<size_t>(input.pin)];
        float* buffer = instance_->buffer(input.pin);
        switch (input.role) {
        case Role::Audio:
            if (port != nullptr)
                std::memcpy(buffer, port + offset, sizeof(float) * static_cast<size_t>(count));
            else
                std::fill_n(buffer, count, 0.0f);
            // Sent even when the port is unconnected, in which case the module streams zeros.
            if (first_) events_.push_back({0, input.pin, STATE_STREAMING});
            break;
        case Role::List: {
            // A list port holds one value for the whole run, so only the first chunk looks at it.
            if (offset != 0) break;
            if (port == nullptr) {
                if (first_) events_.push_back({0, input.pin, STATE_STEP});
                break;
            }
            const int16_t choice =
                host::choiceOf(*port, input.defaultChoice, input.lowChoice, input.highChoice);
            // first_ is tested as well because lastChoice starts at 0, which may be the real
            // choice and would then go unannounced.
            if (first_ || choice != input.lastChoice)
                events_.push_back({0, input.pin, STATE_STEP, true, choice});
            input.lastChoice = choice;
            break;
        }
        case Role::Control:
            if (port == nullptr) {
                // Unconnected: the pin's default, told once like zqhost's.
                if (first_) events_.push_back({0, input.pin, STATE_STEP});
                break;
            }
            if (cv) {
                std::memcpy(buffer, port + offset, sizeof(float) * static_cast<size_t>(count));
                watchCv(input, port, offset, 0, total);
            } else if (offset == 0 && (first_ || bitsOf(*port) != input.lastBits)) {
                // The buffer keeps the value until it changes again.
                std::fill_n(buffer, blockSize_, *port);
                // Comparing bits rather than floats lets a NaN that stays on the port count as
                // unchanged; as a float it would differ from itself and send an event every run.
                input.lastBits = bitsOf(*port);
                events_.push_back({0, input.pin, STATE_STEP});
            }
            break;
        case Role::Output: break;
        }
    }
    // Cleared once sample 0 is queued, so later chunks of the same run do not announce the inputs
    // again.
    first_ = false;
    // Samples form the outer loop and inputs the inner one, which keeps events_ sorted by sample
    // and then by pin. Sample 0 was handled above.
    if (cv)
        for (int32_t k = 1; k < count; ++k)
            for (Input& input : inputs_)
                if (input.role == Role::Control &&
                    ports_[static_cast<size_t>(input.pin)] != nullptr)
                    watchCv(input, ports_[static_cast<size_t>(input.pin)], offset, k, total);

    instance_->run(count, events_);
    instance_->clearAnnouncements();
    // Each chunk lands at its own offset in the port buffer, and unconnected outputs are skipped.
    for (int32_t pin : outputs_)
        if (float* port = ports_[static_cast<size_t>(pin)]; port != nullptr)
            std::memcpy(port + offset, instance_->buffer(pin),
                        sizeof(float) * static_cast<size_t>(count));
}

}  // namespace zq::lv2
