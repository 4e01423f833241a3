// One ZQ module driven as an LV2 plug-in instance, exactly as the host
// library drives it for zqhost.
//
// The module's block size is the host's maximum block (the options feature's
// bufsz:maxBlockLength when given, at most 16384, else 1024); longer runs are
// split. Audio
// inputs stream from the start. Each activate makes and opens a fresh module
// instance (a module opens once). On the first run after activate every
// input is announced as zqhost announces it: audio streaming, controls and
// lists as a step, both at sample 0. After that:
// - a ControlPort or list port whose value changed is a step at the run start;
// - a CVPort follows the host's rule for watched signals (input_rules.h,
//   StreamWatch): a change at sample n followed by another change streams
//   from n, a change followed by a hold is a step at n. Where the change
//   falls on the last sample of a run the next sample is not known yet: the
//   port is taken to go on as before (a held port steps, a streaming one
//   keeps streaming), and the next run's first sample corrects that at its
//   sample 0 when it was wrong.
// A sleeping module's outputs hold their last value; the floating-point
// state around every module call is the host library's.
//
// run allocates nothing, takes no lock, throws nothing and does no I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input_rules.h"
#include "metadata.h"

namespace zq::lv2 {

inline constexpr int32_t defaultBlockSize = 1024;
inline constexpr int32_t maxBlockSize = 16384;

class Adapter {
public:
    // Loads the module from `bundle`. Throws host::LoadError.
    Adapter(const PluginMeta& meta, Variant variant, const std::string& bundle, float sampleRate,
            int32_t blockSize);
    ~Adapter();

    void connect(uint32_t port, void* data);
    // A fresh, opened module instance. Throws host::LoadError.
    void activate();
    void deactivate();
    void run(uint32_t frames);

    int32_t blockSize() const { return blockSize_; }

private:
    struct Input {
        int32_t pin;
        Role role;
        int16_t lowChoice, highChoice, defaultChoice;  // list pins
        uint32_t lastBits = 0;                         // control ports: the last value seen
        int16_t lastChoice = 0;                        // lists: the last choice sent
        host::StreamWatch watch{};                     // CV ports
    };

    void runChunk(uint32_t offset, int32_t count, uint32_t total);
    void watchCv(Input& input, const float* samples, uint32_t at, int32_t k, uint32_t total);
    void silence(uint32_t frames);

    const Variant variant_;
    const float sampleRate_;
    const int32_t blockSize_;
    std::shared_ptr<host::Library> library_;
    std::unique_ptr<host::Instance> instance_;
    std::vector<float*> ports_;           // per port (= host pin)
    std::vector<Input> inputs_;           // every input pin, in pin order
    std::vector<int32_t> outputs_;        // output pins
    std::vector<host::PinEvent> events_;  // reserved for the largest run
    bool first_ = true;                   // no run yet since activate
};

// The process-wide Host: shared tables are shared by every instance of the
// bundle's plug-ins.
host::Host& sharedHost();

}  // namespace zq::lv2
