/*
 * Puts the modules' Multichannel classes behind the one Processor interface and picks among them
 * by deliverable name. Adapter holds its P by value and passes each call on unchanged, so the
 * order of calls and the valid ranges are those of the wrapped class; the ring's, for example,
 * sizes its pins in open, which must therefore come before connect.
 */
#include <utility>

#include "../modules/distortion/multichannel.h"
#include "../modules/filter/multichannel.h"
#include "../modules/mixer/multichannel.h"
#include "../modules/panner/multichannel.h"
#include "../modules/ring/multichannel.h"
#include "processor.h"

namespace zq::multichannel {

namespace {

// A module's own processor behind the common interface. The processors
// share one shape: open, connect, connectShared, setList, run, reset.
template <class P>
class Adapter final : public Processor {
public:
    explicit Adapter(int width) : p_(width) {}
    void open(float rate, int32_t blockSize, int32_t channels) override {
        p_.open(rate, blockSize, channels);
    }
    void connect(int32_t pin, int32_t channel, float* buffer) override {
        p_.connect(pin, channel, buffer);
    }
    void connectShared(int32_t pin, float* buffer) override { p_.connectShared(pin, buffer); }
    void setList(int32_t pin, int32_t channel, int16_t value) override {
        p_.setList(pin, channel, value);
    }
    void stepInput(int32_t pin, int32_t channel, float value) override {
        // A class without stepInput still compiles here: the call is left out and the step has no
        // effect.
        if constexpr (requires { p_.stepInput(pin, channel, value); })
            p_.stepInput(pin, channel, value);
    }
    void run(int32_t count) override { p_.run(count); }
    void reset() override { p_.reset(); }

private:
    P p_;
};

}  // namespace

std::unique_ptr<Processor> makeProcessor(std::string_view deliverable, Width width) {
    // The enumerator's number is the lane count, so Width::Avx2 passes 8 on.
    const int w = static_cast<int>(width);
    if (deliverable == "zq-rivu4") return std::make_unique<Adapter<distortion::Multichannel>>(w);
    if (deliverable == "zq-ring") return std::make_unique<Adapter<ring::Multichannel>>(w);
    if (deliverable == "zq-rivid") return std::make_unique<Adapter<panner::Multichannel>>(w);
    if (deliverable == "zq-zuvi") return std::make_unique<Adapter<mixer::Multichannel>>(w);
    if (deliverable == "zq-lpf-over") return std::make_unique<Adapter<filter::Multichannel>>(w);
    return nullptr;
}

}  // namespace zq::multichannel
