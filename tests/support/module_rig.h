// Shared by the module tests: a built module loaded through the host
// library, an in-program core looked into or driven without a host, signals
// run through an instance in process calls of chosen lengths, pin lists
// checked against a table, and outputs compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "module_base.h"

namespace zq::test {

// A built module by deliverable name, e.g. "zq-ring".
inline std::shared_ptr<host::Library> loadModule(const std::string& deliverable) {
    return host::Library::load(std::string(ZQ_MODULE_DIR) + "/" + deliverable + ".sem");
}

// A fixture with a host and one built module, by deliverable name.
class LoadedModule : public ::testing::Test {
protected:
    explicit LoadedModule(const std::string& deliverable) : library(loadModule(deliverable)) {}

    host::Host host;
    std::shared_ptr<host::Library> library;
};

// Makes a new in-program M, for Instance(host, makeCore<M>, rate, block).
template <class M>
ModuleRecord* makeCore(HostCallback callback, void* hostHandle) {
    return (new M(callback, hostHandle))->moduleRecord();
}

// The M behind an instance made with makeCore<M>.
template <class M>
M* inside(host::Instance& inst) {
    return static_cast<M*>(static_cast<ModuleBase*>(inst.record()->object));
}

// One pin as the library should describe it.
struct ExpectedPin {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultText;
    const char* listText;
    int32_t flags = 0;
};

// The library's pins are exactly `expected`, in order.
inline void expectPins(const host::Library& library, const std::vector<ExpectedPin>& expected) {
    ASSERT_EQ(library.pins().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& pin = library.pins()[i];
        SCOPED_TRACE(std::to_string(i) + " " + expected[i].name);
        EXPECT_EQ(pin.index, static_cast<int32_t>(i));
        EXPECT_EQ(pin.name, expected[i].name);
        EXPECT_EQ(pin.direction, expected[i].direction);
        EXPECT_EQ(pin.datatype, expected[i].datatype);
        EXPECT_EQ(pin.defaultText, expected[i].defaultText);
        EXPECT_EQ(pin.listText, expected[i].listText);
        EXPECT_EQ(pin.flags, expected[i].flags);
    }
}

// Copies n samples of `values` from `at` into the buffer of `pin`.
inline void copyInto(host::Instance& inst, int32_t pin, const std::vector<float>& values, size_t at,
                     int32_t n) {
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), n, inst.buffer(pin));
}

// Runs samples from .. end - 1 in process calls of the lengths in `runs`
// (repeated as needed, the last call cut short): load(at, n) fills the input
// buffers with the n samples from `at` before each call. Returns what the
// output pin `out` held after each call, joined.
template <class Load>
std::vector<float> renderInRuns(host::Instance& inst, size_t from, size_t end,
                                const std::vector<int32_t>& runs, int32_t out, Load load) {
    std::vector<float> joined;
    size_t at = from;
    for (size_t r = 0; at < end; ++r) {
        const auto n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(runs[r % runs.size()]), end - at));
        load(at, n);
        inst.run(n);
        joined.insert(joined.end(), inst.buffer(out), inst.buffer(out) + n);
        at += static_cast<size_t>(n);
    }
    return joined;
}

// An in-program M with no host callback: its audio pins point at buffers the
// test owns. Closed (and so deleted) at the end.
template <class M>
class HostlessCore {
public:
    HostlessCore() : module_(new M(nullptr, nullptr)), record_(module_->moduleRecord()) {}
    ~HostlessCore() { record_->dispatcher(record_, MOD_CLOSE, 0, 0, nullptr, 0.0f); }
    HostlessCore(const HostlessCore&) = delete;
    HostlessCore& operator=(const HostlessCore&) = delete;

    // Audio pin i uses buffers[bufferOf[i]] for i below bufferOf.size(), or
    // buffers[i] for every i below buffers.size() when bufferOf is empty.
    // False as soon as a pin is not described.
    bool attach(std::vector<std::vector<float>>& buffers,
                const std::vector<int32_t>& bufferOf = {}) {
        const size_t pins = bufferOf.empty() ? buffers.size() : bufferOf.size();
        for (size_t i = 0; i < pins; ++i) {
            PinProperties p{};
            if (!record_->dispatcher(record_, MOD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0,
                                     &p, 0.0f))
                return false;
            const size_t b = bufferOf.empty() ? i : static_cast<size_t>(bufferOf[i]);
            if (p.datatype == PIN_TYPE_AUDIO)
                *static_cast<float**>(p.valuePointer) = buffers[b].data();
        }
        return true;
    }

    void open() { record_->dispatcher(record_, MOD_OPEN, 0, 0, nullptr, 0.0f); }

    M* module() const { return module_; }
    ModuleRecord* record() const { return record_; }

private:
    M* module_;
    ModuleRecord* record_;
};

// Same float: equal with the same sign of zero, or both NaN.
inline bool sameBits(float a, float b) {
    return a == b ? std::signbit(a) == std::signbit(b) : std::isnan(a) && std::isnan(b);
}

// Every sample the same float (see sameBits); reports the first difference.
inline void expectSameBits(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_TRUE(sameBits(got[k], want[k]))
            << "sample " << k << ": " << got[k] << " instead of " << want[k];
}

// Every sample the same bit pattern, so that any other NaN or a -0 counts as
// a difference; names the first difference.
inline ::testing::AssertionResult sameBitPatterns(const std::vector<float>& got,
                                                  const std::vector<float>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << got.size() << " vs " << want.size();
    for (size_t k = 0; k < got.size(); ++k)
        if (std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(want[k]))
            return ::testing::AssertionFailure() << "first difference at sample " << k << ": "
                                                 << got[k] << " instead of " << want[k];
    return ::testing::AssertionSuccess();
}

// Bit patterns, so that any other NaN or a -0 counts as a difference.
inline std::vector<uint32_t> bits(const std::vector<float>& v) {
    std::vector<uint32_t> b;
    for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
    return b;
}

}  // namespace zq::test
