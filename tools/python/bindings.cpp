// The extension module zq._zq: the engine, the patches and the measurements
// that zqhost is built on, for Python and numpy. The package zq wraps it
// (tools/python/zq/__init__.py); the names users call are documented there.
#include <dlfcn.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "audio_file.h"
#include "failure.h"
#include "measure.h"
#include "module_files.h"
#include "patch.h"
#include "processor.h"
#include "rig.h"
#include "text.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace zq::python {
namespace {

using tool::Failure;
using Array = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The caller's floating-point environment, kept from entry to return:
// modules compute in the default environment (round to nearest, no traps,
// no flush-to-zero but the host's own), whatever the interpreter's is, and
// the interpreter gets its own back, status flags included. On x86 that is
// the SSE register MXCSR and the x87 control word, read and written
// directly: the whole environment through fegetenv and fesetenv costs some
// hundred nanoseconds a call. The x87 status flags are written back only in
// the rare call that changed them.
class FloatEnvironment {
public:
#if defined(__x86_64__) || defined(__i386__)
    // The caller's three registers are all read before any is changed, because the destructor
    // compares with and restores these values.
    FloatEnvironment() : csr_(_mm_getcsr()) {
        __asm__ volatile("fnstcw %0" : "=m"(control_));
        __asm__ volatile("fnstsw %0" : "=m"(status_));
        // fldcw takes its operand from memory, so the constant is given a local variable to be
        // read from.
        const uint16_t control = defaultControl;
        __asm__ volatile("fldcw %0" : : "m"(control));
        // This value also has its flag bits at zero, so SSE exceptions raised by modules start
        // from a clean slate and vanish when the destructor loads the caller's register again.
        _mm_setcsr(defaultCsr);
    }
    ~FloatEnvironment() {
        uint16_t status;
        __asm__ volatile("fnstsw %0" : "=m"(status));
        // Only the exception flags are compared. The same word holds the stack top and condition
        // codes, which ordinary x87 code changes all the time and which would trigger the slow
        // path for nothing.
        if ((status & flags) != (status_ & flags)) {
            std::fenv_t now;
            std::fegetenv(&now);
            // The x87 has no instruction that loads the status word alone, so the whole
            // environment is read, its flags are swapped for the caller's, and it is written back.
            now.__status_word =
                static_cast<uint16_t>((now.__status_word & ~flags) | (status_ & flags));
            std::fesetenv(&now);
        }
        // These loads must follow the repair above: fesetenv puts back the control word and MXCSR
        // as fegetenv found them, which are the modules' and not the caller's.
        __asm__ volatile("fldcw %0" : : "m"(control_));
        _mm_setcsr(csr_);
    }
#else
    // Elsewhere the standard functions save and restore everything, status flags included.
    FloatEnvironment() {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~FloatEnvironment() { std::fesetenv(&saved_); }
#endif
    // A copy would restore the caller's state a second time, at the end of its own life.
    FloatEnvironment(const FloatEnvironment&) = delete;
    FloatEnvironment& operator=(const FloatEnvironment&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned defaultCsr = 0x1F80;      // all masked, round to nearest
    static constexpr uint16_t defaultControl = 0x037F;  // all masked, nearest, extended
    static constexpr uint16_t flags = 0x3F;             // the exception flags
    unsigned csr_;
    uint16_t control_ = 0;
    uint16_t status_ = 0;
#else
    std::fenv_t saved_;
#endif
};

// The Python exception classes, made once when the module loads.
struct Errors {
    // Plain handles on purpose: defineErrors releases one reference into each and nothing drops
    // it, so no destructor here touches Python after the interpreter has shut down.
    py::handle base, pin, module, input, setting, channels, patch;
};
// The translator registered with pybind11 captures nothing, so it reaches the classes through this
// global.
Errors errors;

// Runs the class definitions inside the module's own dictionary, then keeps a handle to each for
// the translator. Most classes also derive from a built-in one, so `except KeyError` or `except
// ValueError` catches them too. They name Exception.__str__ because KeyError's own would show the
// message as a quoted repr.
void defineErrors(py::module_& m) {
    py::exec(R"(
class Error(Exception):
    """A failure zqhost reports with an exit code: `code` is that code, the
    message is zqhost's line naming what is wrong and how to fix it."""
    code = 1
    __str__ = Exception.__str__

class PinError(Error, KeyError):
    """An unknown or misused pin, or an unknown list choice (zqhost exit code 5)."""
    code = 5
    __str__ = Exception.__str__

class ModuleError(Error, FileNotFoundError):
    """A module that cannot be found or loaded (exit code 7); the message names the stage."""
    code = 7
    __str__ = Exception.__str__

class InputError(Error, FileNotFoundError):
    """A patch or input file that is missing or unreadable (exit code 3)."""
    code = 3
    __str__ = Exception.__str__

class SettingError(Error, ValueError):
    """A value, signal, time, sample rate or block size that does not parse or
    is out of range (exit codes 2 and 6)."""
    code = 6
    __str__ = Exception.__str__

class ChannelError(SettingError):
    """Input channels or rows that do not fit the module (exit code 4)."""
    code = 4

class PatchError(SettingError):
    """A malformed patch: structure, wiring or a cycle (exit code 8)."""
    code = 8

class NotFiniteWarning(RuntimeWarning):
    """Output samples that are NaN or infinite (zqhost's exit code 10): a
    module was driven beyond its range. The output is returned all the same."""
)",
             m.attr("__dict__"));
    errors.base = py::object(m.attr("Error")).release();
    errors.pin = py::object(m.attr("PinError")).release();
    errors.module = py::object(m.attr("ModuleError")).release();
    errors.input = py::object(m.attr("InputError")).release();
    errors.setting = py::object(m.attr("SettingError")).release();
    errors.channels = py::object(m.attr("ChannelError")).release();
    errors.patch = py::object(m.attr("PatchError")).release();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // An exception that none of the handlers below names leaves this function again, and
            // pybind11 passes it to its other translators.
            if (p) std::rethrow_exception(p);
        } catch (const Failure& f) {
            // Codes without a class of their own stay with Error. EXIT_USAGE and EXIT_VALUE share
            // SettingError, so in Python both carry its class attribute `code`, 6.
            py::handle type = errors.base;
            switch (f.code()) {
            case tool::EXIT_PIN: type = errors.pin; break;
            case tool::EXIT_MODULE: type = errors.module; break;
            case tool::EXIT_INPUT: type = errors.input; break;
            case tool::EXIT_USAGE:
            case tool::EXIT_VALUE: type = errors.setting; break;
            case tool::EXIT_CHANNELS: type = errors.channels; break;
            case tool::EXIT_PATCH: type = errors.patch; break;
            default: break;
            }
            PyErr_SetString(type.ptr(), f.what());
        } catch (const host::GraphError& e) {
            PyErr_SetString(errors.patch.ptr(), e.what());
        } catch (const host::LoadError& e) {
            PyErr_SetString(errors.module.ptr(), e.what());
        }
    });
}

// Where bare module names are looked up: ZQ_MODULE_DIR, else the modules
// installed beside this extension, else the build's module directory.
fs::path moduleDirectory() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("ZQ_MODULE_DIR"); env != nullptr && *env != '\0') return env;
    Dl_info info{};
    // Asks the dynamic linker which shared object holds this very function; its path is that of
    // the extension as it was loaded.
    if (dladdr(reinterpret_cast<void*>(&moduleDirectory), &info) != 0 &&
        info.dli_fname != nullptr) {
        const fs::path beside = fs::path(info.dli_fname).parent_path() / "modules";
        // With an error code, a directory that cannot be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        if (fs::is_directory(beside, ec)) return beside;
    }
    return ZQ_BUILD_MODULE_DIR;
}

std::shared_ptr<host::Library> loadLibrary(const std::string& ref) {
    // Links and relative parts are resolved, so one module reached by different spellings comes
    // out as one path. subjectOf later hands that path to the measurements.
    const fs::path file = fs::weakly_canonical(tool::findModule(ref, ".", moduleDirectory(), true));
    return tool::loadModule(file);
}

std::vector<std::string> moduleNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing directory sets `ec` and gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(moduleDirectory(), ec))
        if (entry.path().extension() == ".sem") names.push_back(entry.path().stem().string());
    // A directory is listed in no particular order, so the names are sorted to come out the same
    // each time.
    std::sort(names.begin(), names.end());
    return names;
}

const char* kindName(const host::PinInfo& p) {
    switch (p.datatype) {
    case PIN_TYPE_AUDIO: return "audio";
    case PIN_TYPE_LIST: return "list";
    case PIN_TYPE_FLOAT: return "float";
    case PIN_TYPE_INT: return "int";
    default: return "?";
    }
}

// A Python value as a setting of `pin`; `samples` is set instead for an
// array (or a list or tuple of numbers).
Setting settingOf(const host::PinInfo& pin, py::handle value, bool& samples) {
    // Assigned on every call, so the caller's earlier value does not matter.
    samples = false;
    if (py::isinstance<py::str>(value)) return settingFromText(pin, value.cast<std::string>());
    // PyNumber_Check lets numpy scalars through, which are not all Python floats. An ndarray
    // passes it as well, hence the second test, which sends arrays on to the next branch.
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value) ||
        py::isinstance<py::float_>(value) || PyNumber_Check(value.ptr()) != 0) {
        if (!py::isinstance<py::array>(value)) return settingFromNumber(pin, value.cast<double>());
    }
    if (py::isinstance<py::array>(value) || py::isinstance<py::list>(value) ||
        py::isinstance<py::tuple>(value)) {
        samples = true;
        // Only the kind is filled in. The samples themselves are read by rowsOf and reach the
        // engine beside the settings, chunk by chunk.
        Setting s;
        s.kind = Setting::Kind::Samples;
        return s;
    }
    throw Failure(tool::EXIT_VALUE,
                  pin.name + ": a " +
                      py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                      " is no value; give a number, a choice or signal as text, "
                      "or an array of samples");
}

// An array of samples as rows x frames, checked: 1-D is one row, 2-D is
// (rows, frames). `what` names it in messages.
struct Rows {
    // Float32 in row order, so sample n of row c sits at c * frames + n. Holding the array also
    // keeps that memory alive while the engine reads it through a bare pointer.
    Array array;
    int rows = 0;
    int64_t frames = 0;
};

Rows rowsOf(py::handle value, const std::string& what) {
    Rows r;
    // Data that is float32 in row order already is used as it is; other number types and layouts
    // are converted into a new array.
    r.array = Array::ensure(value);
    if (!r.array) {
        // No Python error may stay pending when the Failure below is turned into one.
        PyErr_Clear();
        throw Failure(tool::EXIT_VALUE, what + " is not an array of numbers");
    }
    if (r.array.ndim() == 1) {
        r.rows = 1;
        r.frames = r.array.shape(0);
    } else if (r.array.ndim() == 2) {
        // The limit catches arrays laid out the wrong way round: (48000, 2) would mean 48000
        // channels, and since its second size is at most 64 the message suggests the transpose.
        // (2, 48000) passes as two rows.
        const auto rows = r.array.shape(0), frames = r.array.shape(1);
        if (rows > 64)
            throw Failure(tool::EXIT_CHANNELS,
                          what + " has shape (" + std::to_string(rows) + ", " +
                              std::to_string(frames) + "): " + std::to_string(rows) +
                              " channels of " + std::to_string(frames) +
                              " samples; arrays are (channels, samples)" +
                              (frames <= 64 ? ", so pass its transpose (x.T)" : "") +
                              ", with at most 64 channels");
        r.rows = static_cast<int>(rows);
        r.frames = frames;
    } else {
        throw Failure(tool::EXIT_CHANNELS, what + " has " + std::to_string(r.array.ndim()) +
                                               " dimensions; give (samples,) or (channels, "
                                               "samples)");
    }
    return r;
}

// A Processor of the engine for Python: guarded against use from two threads
// at once, run without the GIL.
class PyProcessor {
public:
    PyProcessor(std::shared_ptr<host::Library> library, double rate, int block, bool flush)
        : engine_(std::move(library), rate, block, flush) {}

    // Hands out the engine without the Busy guard. renderModule may use it freely because its
    // processor is a local that no other thread can reach.
    Processor& engine() { return engine_; }

    void set(const std::string& name, py::handle value) {
        const int32_t pin = engine_.pinIndex(name);
        bool samples = false;
        // The flag goes unused here: given an array, the pin gets a setting of kind Samples
        // without values, and the samples come with process().
        const Setting s =
            settingOf(engine_.library().pins()[static_cast<size_t>(pin)], value, samples);
        // Claimed after the name and value are resolved, so a bad one fails before the engine is
        // touched.
        Busy busy(*this);
        engine_.set(pin, s);
    }

    // Pins are set one by one in the dictionary's order; if one fails, those before it keep their
    // new values.
    void setAll(const py::dict& pins) {
        for (const auto& [key, value] : pins) set(key.cast<std::string>(), value);
    }

    py::object get(const std::string& name) {
        const int32_t pin = engine_.pinIndex(name);
        const host::PinInfo& info = engine_.library().pins()[static_cast<size_t>(pin)];
        const auto it = engine_.settings().find(pin);
        // A pin that was never set reports its default, a list pin by the name of the choice.
        if (it == engine_.settings().end()) {
            if (info.isList()) return py::str(choiceName(info, info.defaultValue()));
            return py::float_(info.defaultValue());
        }
        const Setting& s = it->second;
        switch (s.kind) {
        case Setting::Kind::Level: return py::float_(s.level);
        case Setting::Kind::Choice: return py::str(choiceName(info, s.choice));
        case Setting::Kind::Signal: return py::str(s.text);
        // An array has no single value to give back, so the kind's name stands for it.
        case Setting::Kind::Samples: return py::str("samples");
        }
        return py::none();
    }

    // Runs one chunk: `input` (or `frames` silent samples without input) and
    // the pins in `pins`, numbers and choices set first, arrays fed.
    py::array process(py::object input, std::optional<int64_t> frames, const py::dict& pins) {
        Rows in;
        if (!input.is_none()) {
            in = rowsOf(input, "the input");
            // Giving both is accepted as long as they agree.
            if (frames && *frames != in.frames)
                throw Failure(tool::EXIT_USAGE,
                              "frames=" + std::to_string(*frames) + " but the input has " +
                                  std::to_string(in.frames) + " samples; give one of them");
        } else if (!frames) {
            throw Failure(tool::EXIT_USAGE, "give an input array or frames=N");
        }
        const int64_t count = input.is_none() ? *frames : in.frames;
        if (count < 0) throw Failure(tool::EXIT_USAGE, "frames must be 0 or more");
        // Owns the converted arrays until run() has returned; the engine is given pointers into
        // them.
        std::map<int32_t, Rows> rows;
        // Each setting is applied as it is read, so a failure at a later pin leaves the earlier
        // ones changed, although the chunk itself does not run.
        for (const auto& [key, value] : pins) {
            const std::string name = key.cast<std::string>();
            const int32_t pin = engine_.pinIndex(name);
            bool samples = false;
            const Setting s =
                settingOf(engine_.library().pins()[static_cast<size_t>(pin)], value, samples);
            if (!samples) {
                // Held for this one call and let go before run(), which claims the engine itself.
                // The mark does not nest: a Busy still alive there would make run() fail as if
                // another thread were using the processor.
                Busy busy(*this);
                engine_.set(pin, s);
                continue;
            }
            Rows r = rowsOf(value, "the samples for " + tool::inQuotes(name));
            // A pin's samples advance in step with the input, so a 512-sample chunk needs exactly
            // 512 of them in each row.
            if (r.frames != count)
                throw Failure(tool::EXIT_CHANNELS, "the samples for " + tool::inQuotes(name) +
                                                       " are " + std::to_string(r.frames) +
                                                       " long, the chunk " + std::to_string(count) +
                                                       "; give one sample per input sample");
            const auto it = engine_.settings().find(pin);
            // Switches the pin over only when it is not fed by samples yet; a pin that gets an
            // array in every chunk keeps the setting it has.
            if (it == engine_.settings().end() || it->second.kind != Setting::Kind::Samples) {
                Busy busy(*this);
                engine_.set(pin, s);
            }
            rows[pin] = std::move(r);
        }
        // The last argument asks for a 1-D result: true for 1-D input or none. run() grants it
        // when there is a single output row.
        return run(in, rows, count, input.is_none() || in.array.ndim() == 1);
    }

    py::array run(const Rows& in, const std::map<int32_t, Rows>& rows, int64_t count, bool mono) {
        std::map<int32_t, Samples> samples;
        // Pointer and row count only; the arrays stay with the caller, which must keep them until
        // this returns.
        for (const auto& [pin, r] : rows) samples[pin] = {r.array.data(), r.rows};
        const int outRows = engine_.outputRows(in.rows);
        // One mono output has shape (count,), anything else (rows, count). A (1, n) input
        // therefore gets a (1, n) result when there is one output.
        py::array_t<float> out(mono && outRows == 1 ? std::vector<py::ssize_t>{count}
                                                    : std::vector<py::ssize_t>{outRows, count});
        float* data = out.mutable_data();
        // Read before the chunk runs, so that a frame counted within the chunk can be reported by
        // its place in the whole stream.
        const int64_t start = engine_.clock();
        NotFinite bad;
        {
            // The order of these three matters, since they are undone in reverse: the caller's
            // floating-point state returns first, then the GIL, then the engine is freed. The
            // interpreter thus resumes on this thread with its own rounding and flags.
            Busy busy(*this);
            py::gil_scoped_release release;
            FloatEnvironment environment;
            // Only raw pointers are used here, all of memory that is already allocated; without
            // the GIL no Python object may be created or have its references counted. No rows
            // means no input, passed as a null pointer.
            bad = engine_.process({in.rows ? in.array.data() : nullptr, in.rows}, samples, count,
                                  data);
        }
        // Waits until the GIL is back, because a warning runs Python code.
        if (bad.count > 0) warnNotFinite(bad, start, in.rows);
        return out;
    }

    void reset() {
        Busy busy(*this);
        engine_.reset();
    }

    // For the benchmark: the seconds `repeats` chunks of `input` take in the
    // engine alone, as process() runs them but without Python around them.
    double timeEngine(py::handle input, int repeats) {
        // The array is converted and the output buffer allocated once, outside the timed part.
        const Rows in = rowsOf(input, "the input");
        std::vector<float> out(static_cast<size_t>(engine_.outputRows(in.rows) * in.frames));
        Busy busy(*this);
        py::gil_scoped_release release;
        FloatEnvironment environment;
        // Started after the GIL is released and the environment set, so neither is counted. The
        // repeats follow one another without a reset, so the engine's state runs on as in a
        // stream.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i)
            engine_.process({in.array.data(), in.rows}, {}, in.frames, out.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    // Marks the engine in use; a second thread gets an error instead of a
    // corrupted state.
    class Busy {
    public:
        explicit Busy(PyProcessor& p) : p_(p) {
            // exchange sets the mark and returns the old value in one step, so of two threads
            // arriving together one sees false. When this throws, the object was never completed
            // and its destructor does not run, so the mark of the thread that holds the engine
            // stays in place.
            if (p_.busy_.exchange(true))
                throw Failure(tool::EXIT_USAGE,
                              "this Processor is running on another thread; give each thread "
                              "a Processor of its own");
        }
        ~Busy() { p_.busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        PyProcessor& p_;
    };

    static std::string choiceName(const host::PinInfo& pin, float value) {
        // A value that matches none of the choices is shown as its number, cut to an integer.
        for (const auto& c : pin.choices)
            if (static_cast<float>(c.value) == value) return c.name;
        return std::to_string(static_cast<int>(value));
    }

    void warnNotFinite(const NotFinite& bad, int64_t start, int inputRows) {
        // A chunk that starts at 4800 with its first bad sample at 200 is reported as frame 5000,
        // which is 0.104 s at 48000 Hz.
        const int64_t frame = start + bad.firstFrame;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(frame) / engine_.rate());
        const std::string message =
            std::to_string(bad.count) +
            " output samples are not finite (NaN or infinity), the first at frame " +
            std::to_string(frame) + " (" + seconds + " s) of channel " +
            std::to_string(bad.firstChannel + 1) + " (" +
            engine_.outputNames(inputRows)[static_cast<size_t>(bad.firstChannel)] +
            "); a module was driven beyond its range: lower the levels or settings that feed it";
        // Looked up by name at this point, since Errors holds only the classes the translator
        // raises.
        const py::object warning = py::module_::import("zq._zq").attr("NotFiniteWarning");
        // Level 2 attributes the warning to the caller of the Python code that called in. The
        // result is not 0 when the user's filters turn warnings into errors; the pending exception
        // is then passed on and the output is not returned.
        if (PyErr_WarnEx(warning.ptr(), message.c_str(), 2) != 0) throw py::error_already_set();
    }

    Processor engine_;
    std::atomic<bool> busy_{false};
};

// zq.render of one module: a Processor run over the whole input (or
// duration) and the tail in one chunk, blocks from sample 0 as zqhost cuts
// them.
py::array renderModule(std::shared_ptr<host::Library> library, py::object input, double rate,
                       py::object duration, py::object tail, int block, bool flush,
                       const py::dict& pins) {
    auto seconds = [rate](py::handle value, const char* what) -> int64_t {
        const double s = py::isinstance<py::str>(value)
                             ? tool::parseSeconds(value.cast<std::string>(), rate, what)
                             : value.cast<double>();
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(s >= 0.0 && s <= 24.0 * 3600.0))
            throw Failure(tool::EXIT_USAGE, std::string(what) +
                                                " must be between 0 and 24 hours, in seconds or "
                                                "as text (\"250ms\", \"12000smp\")");
        // Rounded to the nearest sample: 0.25 s at 48000 Hz is 12000.
        return std::llround(s * rate);
    };
    PyProcessor p(std::move(library), rate, block, flush);
    Rows in;
    if (!input.is_none()) in = rowsOf(input, "the input");
    // The duration if given, else the input's length, else one second.
    const int64_t frames = !duration.is_none() ? seconds(duration, "duration")
                           : !input.is_none()  ? in.frames
                                               : static_cast<int64_t>(rate);
    const int64_t total = frames + (tail.is_none() ? 0 : seconds(tail, "tail"));
    if (total < 1) throw Failure(tool::EXIT_USAGE, "nothing to render: the duration is 0");

    // Inputs and samples beyond their end are silent, as a file's are in
    // zqhost; so is everything in the tail.
    auto padded = [total](const Rows& r, int64_t keep) {
        Rows out;
        out.rows = r.rows;
        out.frames = total;
        // A new array, so the caller's is never written to. It has two dimensions even for one
        // row.
        out.array = Array({static_cast<py::ssize_t>(r.rows), static_cast<py::ssize_t>(total)});
        float* d = out.array.mutable_data();
        std::fill_n(d, r.rows * total, 0.0f);
        // Whichever ends first: the source, the part to keep or the render. With a duration of
        // 48000 and a tail of 12000, an input of 30000 is followed by 30000 zeros, while one of
        // 90000 is cut at 48000.
        const int64_t n = std::min({keep, r.frames, total});
        // Source rows lie r.frames apart, those of the result `total` apart, so each row is copied
        // on its own.
        for (int row = 0; row < r.rows; ++row)
            std::copy_n(r.array.data() + row * r.frames, n, d + row * total);
        return out;
    };
    std::map<int32_t, Rows> rows;
    for (const auto& [key, value] : pins) {
        const std::string name = key.cast<std::string>();
        const int32_t pin = p.engine().pinIndex(name);
        bool samples = false;
        const Setting s =
            settingOf(p.engine().library().pins()[static_cast<size_t>(pin)], value, samples);
        // Arrays pass through here too, to switch the pin to samples before the run.
        p.engine().set(pin, s);
        if (!samples) continue;
        Rows r = rowsOf(value, "the samples for " + tool::inQuotes(name));
        // With an input, the pin's samples must match its length and not the duration; both are
        // then cut or padded alike.
        const int64_t expected = input.is_none() ? frames : in.frames;
        if (r.frames != expected)
            throw Failure(tool::EXIT_CHANNELS, "the samples for " + tool::inQuotes(name) + " are " +
                                                   std::to_string(r.frames) + " long, the " +
                                                   (input.is_none() ? "duration " : "input ") +
                                                   std::to_string(expected) +
                                                   "; give one sample per sample rendered");
        rows[pin] = padded(r, frames);
    }
    // The end of the duration, without the tail. The run itself goes on to `total`.
    p.engine().setEnd(frames);
    if (!input.is_none()) in = padded(in, frames);
    // Dimensions are taken from the caller's input, because the padded copy has two in any case
    // and would lose the wish for a 1-D result.
    return p.run(in, rows, total, input.is_none() || py::array(input).ndim() == 1);
}

// A patch as zqhost renders it, through the same rig.
class PyPatch {
public:
    explicit PyPatch(tool::PatchSpec spec) : spec_(std::move(spec)) {}

    // Returns (samples as (outputs, frames), output labels).
    std::pair<py::array, std::vector<std::string>> render(
        py::object input, std::optional<double> rateIn, py::object duration, py::object tail,
        std::optional<int> blockIn, bool flush, const std::vector<std::string>& settings) {
        // Works on a copy, so the settings of one render do not reach the next.
        tool::PatchSpec patch = spec_;
        tool::addSettings(patch, settings);
        // The patch's own input file, as zqhost reads it, unless an array
        // is given; the file's rate is the render's unless one is set.
        std::shared_ptr<const tool::InputAudio> audio;
        // The patch's input path is taken relative to the patch's own base, not to the current
        // directory.
        if (input.is_none() && patch.input)
            audio = tool::readInput((patch.base / *patch.input).string());
        // The argument comes first, then the patch, then the input's own rate, then 48000.
        const double rate = rateIn       ? *rateIn
                            : patch.rate ? *patch.rate
                            : audio      ? audio->rate
                                         : 48000.0;
        // Nothing is resampled: a file at 44100 Hz in a render at 48000 is refused.
        if (audio && audio->rate != static_cast<int>(rate))
            throw Failure(tool::EXIT_CHANNELS,
                          audio->path + " runs at " + std::to_string(audio->rate) +
                              " Hz but the render at " + std::to_string(static_cast<int>(rate)) +
                              " Hz; resample the file or render at its rate");
        if (!input.is_none()) {
            const Rows in = rowsOf(input, "the input");
            auto array = std::make_shared<tool::InputAudio>();
            array->path = "the input array";
            array->channels = in.rows;
            array->rate = static_cast<int>(rate);
            array->frames = in.frames;
            array->samples.resize(static_cast<size_t>(in.rows * in.frames));
            // numpy keeps each channel in one piece, InputAudio interleaves them. With two
            // channels, sample 3 of the second moves from index frames + 3 to index 7.
            for (int64_t n = 0; n < in.frames; ++n)
                for (int c = 0; c < in.rows; ++c)
                    array->samples[static_cast<size_t>(n * in.rows + c)] =
                        in.array.data()[c * in.frames + n];
            audio = array;
        }
        // NaN fails this negated test too. A fraction of a Hz is refused because the input's rate
        // is held as an int.
        if (!(rate >= 1.0 && rate <= 1e7 && rate == std::floor(rate)))
            throw Failure(tool::EXIT_VALUE, "sample rate " + std::to_string(rate) +
                                                " Hz is not a whole number of Hz between 1 and "
                                                "10000000");
        const int block = blockIn ? *blockIn : patch.block ? *patch.block : 1024;
        if (block < 1 || block > (1 << 20))
            throw Failure(tool::EXIT_USAGE,
                          "block size " + std::to_string(block) + " is outside 1 .. 1048576");
        // A value given in the call replaces the patch's. An empty result means that neither names
        // one, which the duration below needs to tell apart from 0.
        auto seconds = [rate](py::handle value, const std::optional<std::string>& fromPatch,
                              const char* what) -> std::optional<double> {
            if (!value.is_none())
                return py::isinstance<py::str>(value)
                           ? tool::parseSeconds(value.cast<std::string>(), rate, what)
                           : value.cast<double>();
            if (fromPatch) return tool::parseSeconds(*fromPatch, rate, what);
            return std::nullopt;
        };
        const auto durationSeconds = seconds(duration, patch.duration, "duration");
        const double tailSeconds = seconds(tail, patch.tail, "tail").value_or(0.0);
        if (durationSeconds.value_or(0.0) + tailSeconds > 24.0 * 3600.0 ||
            durationSeconds.value_or(0.0) < 0.0 || tailSeconds < 0.0)
            throw Failure(tool::EXIT_USAGE, "duration and tail must lie between 0 and 24 hours");
        // Without a duration the render lasts as long as its input, or one second when there is
        // none.
        const int64_t frames = durationSeconds ? std::llround(*durationSeconds * rate)
                               : audio         ? audio->frames
                                               : static_cast<int64_t>(rate);
        const int64_t total = frames + std::llround(tailSeconds * rate);
        if (total < 1) throw Failure(tool::EXIT_USAGE, "nothing to render: the duration is 0");

        tool::RigSettings rig;
        rig.rate = rate;
        rig.block = block;
        rig.end = frames;
        rig.input = audio;
        rig.moduleDir = moduleDirectory();
        rig.flushDenormals = flush;
        tool::Rig r(patch, rig);
        const auto& outputs = r.outputs();
        py::array_t<float> out(
            {static_cast<py::ssize_t>(outputs.size()), static_cast<py::ssize_t>(total)});
        // Fetched while the GIL is held; the loop below writes through the bare pointer.
        float* data = out.mutable_data();
        {
            py::gil_scoped_release release;
            FloatEnvironment environment;
            host::Graph& graph = r.graph();
            // Blocks are counted from sample 0 and the last one is shortened to fit. Each output
            // has its own stretch of `total` samples in the array, filled from `done` on.
            for (int64_t done = 0; done < total;) {
                const auto n = static_cast<int32_t>(std::min<int64_t>(block, total - done));
                graph.run(n);
                for (size_t c = 0; c < outputs.size(); ++c)
                    std::copy_n(graph.output(outputs[c].node, outputs[c].pin), n,
                                data + static_cast<int64_t>(c) * total + done);
                done += n;
            }
        }
        std::vector<std::string> labels;
        for (const auto& o : outputs) labels.push_back(o.label);
        return {std::move(out), labels};
    }

    std::vector<std::string> moduleNames() const {
        std::vector<std::string> names;
        for (const auto& m : spec_.modules) names.push_back(m.name);
        return names;
    }

private:
    tool::PatchSpec spec_;
};

// The module under measurement: settings written as zqhost's
// PIN=VALUE texts, pins named by number so that Python names work too.
tool::Subject subjectOf(const std::shared_ptr<host::Library>& library, double rate,
                        const std::optional<std::string>& into,
                        const std::optional<std::vector<std::string>>& outputs,
                        const py::dict& pins) {
    tool::Subject subject;
    // The measurements load their module themselves, so the library is handed over as its resolved
    // path.
    subject.module = library->path().string();
    subject.rate = rate;
    subject.moduleDir = moduleDirectory();
    // Never run: it exists for pinIndex, so that names are resolved here just as PyProcessor
    // resolves them.
    Processor names(library, rate, 1, true);
    // Each pin becomes text such as \"#3=0.5\". Numbers go through Python's repr of a float, the
    // shortest text that reads back as the same double, so nothing is lost on the way.
    for (const auto& [key, value] : pins) {
        const int32_t pin = names.pinIndex(key.cast<std::string>());
        std::string text;
        if (py::isinstance<py::str>(value))
            text = value.cast<std::string>();
        else if (PyNumber_Check(value.ptr()) != 0 && !py::isinstance<py::array>(value))
            text = py::repr(py::float_(value.cast<double>())).cast<std::string>();
        else
            throw Failure(tool::EXIT_VALUE, key.cast<std::string>() +
                                                ": a measurement takes numbers, choices and "
                                                "signals as text, not arrays");
        subject.settings.push_back("#" + std::to_string(pin) + "=" + text);
    }
    if (into) subject.into = "#" + std::to_string(names.pinIndex(*into));
    if (outputs)
        for (const std::string& o : *outputs)
            subject.outputs.push_back(
                "#" + std::to_string(tool::resolvePin(library->pins(),
                                                      tool::catalogEntryOf(library->path()), o,
                                                      library->name(), false)));
    return subject;
}

}  // namespace
}  // namespace zq::python

using namespace zq::python;
using zq::host::Library;
using zq::host::PinInfo;

PYBIND11_MODULE(_zq, m) {
    m.doc() = "The engine of the zq package (see help(zq)).";
    // Comes first, so that the exception classes exist before any function that can fail is
    // reachable.
    defineErrors(m);
    m.attr("zqhost") = ZQ_ZQHOST;

    m.def("module_directory", [] { return moduleDirectory(); });
    m.def("modules", &moduleNames);

    py::class_<PinInfo>(m, "Pin")
        .def_readonly("name", &PinInfo::name)
        .def_readonly("index", &PinInfo::index)
        .def_property_readonly("direction",
                               [](const PinInfo& p) { return p.isInput() ? "in" : "out"; })
        .def_property_readonly("kind", [](const PinInfo& p) { return kindName(p); })
        .def_property_readonly("default",
                               [](const PinInfo& p) -> py::object {
                                   // Outputs have no default.
                                   if (!p.isInput()) return py::none();
                                   if (p.isList()) {
                                       // A list pin's default is given as the choice's name. A
                                       // default that matches no choice falls through to the plain
                                       // number below.
                                       const auto v = static_cast<int32_t>(p.defaultValue());
                                       for (const auto& c : p.choices)
                                           if (c.value == v) return py::str(c.name);
                                   }
                                   if (p.isAudio() || p.isList())
                                       return py::float_(p.defaultValue());
                                   return py::none();
                               })
        .def_property_readonly("choices",
                               [](const PinInfo& p) {
                                   // Maps the name a user writes to the value it stands for; it is
                                   // empty for a pin without choices.
                                   py::dict d;
                                   for (const auto& c : p.choices) d[py::str(c.name)] = c.value;
                                   return d;
                               })
        .def_property_readonly("hint",
                               [](const PinInfo& p) { return p.isList() ? "" : p.listText; })
        .def("__repr__", [](const PinInfo& p) {
            return "<zq.Pin " + std::to_string(p.index) + " " + zq::tool::inQuotes(p.name) + " " +
                   (p.isInput() ? "in" : "out") + " " + kindName(p) + ">";
        });

    // Held by shared_ptr, so a Processor made from a Library keeps it loaded after Python has
    // dropped its own reference.
    py::class_<Library, std::shared_ptr<Library>>(m, "Library")
        .def(py::init(&loadLibrary))
        .def_property_readonly("name", &Library::name)
        .def_property_readonly("id", &Library::id)
        .def_property_readonly("about", &Library::about)
        .def_property_readonly("path", &Library::path)
        .def_property_readonly("pins", &Library::pins);

    // dynamic_attr gives the objects a dictionary, so Python code can attach attributes of its own
    // to them.
    py::class_<PyProcessor>(m, "Processor", py::dynamic_attr())
        .def(py::init<std::shared_ptr<Library>, double, int, bool>())
        .def("set", &PyProcessor::set)
        .def("set_all", &PyProcessor::setAll)
        .def("get", &PyProcessor::get)
        .def(
            "process",
            [](PyProcessor& p, py::object input, std::optional<int64_t> frames,
               std::optional<py::dict> pins, const py::kwargs& keywords) {
                if (!pins) return p.process(std::move(input), frames, keywords);
                py::dict all(*pins);
                // Written after `pins`, so a pin named in both takes the keyword's value.
                for (const auto& [key, value] : keywords) all[key] = value;
                return p.process(std::move(input), frames, all);
            },
            py::arg("input") = py::none(), py::kw_only(), py::arg("frames") = py::none(),
            py::arg("pins") = py::none(),
            "Runs one chunk: `input` as (channels, samples) or 1-D, or `frames` samples\n"
            "without input. Keywords (or `pins`) set pins first (numbers, choices) or\n"
            "give this chunk's samples for pins (arrays). Returns float32 output.")
        .def("reset", &PyProcessor::reset)
        .def("_time_engine", &PyProcessor::timeEngine)
        .def_property_readonly("clock", [](PyProcessor& p) { return p.engine().clock(); })
        .def("output_names", [](PyProcessor& p, int rows) { return p.engine().outputNames(rows); });

    m.def("render_module", &renderModule);

    m.def("read_audio", [](const std::string& path) {
        const auto audio = zq::tool::readInput(path);
        py::array_t<float> out(
            {static_cast<py::ssize_t>(audio->channels), static_cast<py::ssize_t>(audio->frames)});
        // Turns the interleaved samples into one row per channel, the layout rowsOf expects back.
        for (int c = 0; c < audio->channels; ++c)
            for (int64_t n = 0; n < audio->frames; ++n)
                out.mutable_at(c, n) = audio->samples[static_cast<size_t>(n * audio->channels + c)];
        return py::make_tuple(out, audio->rate);
    });
    m.def("write_audio", [](const std::string& path, py::handle samples, int rate, int bits) {
        const Rows r = rowsOf(samples, "the samples");
        // The reverse of read_audio: sample n of channel c goes to n * rows + c.
        std::vector<float> interleaved(static_cast<size_t>(r.rows * r.frames));
        for (int64_t n = 0; n < r.frames; ++n)
            for (int c = 0; c < r.rows; ++c)
                interleaved[static_cast<size_t>(n * r.rows + c)] = r.array.data()[c * r.frames + n];
        zq::tool::OutputFile out(path, r.rows, rate, bits, 0, r.frames);
        // The order matters: space is checked before the first sample is written, and commit comes
        // last, so an exception in between leaves the output uncommitted.
        out.checkFreeSpace(r.frames);
        out.write(interleaved.data(), r.frames);
        out.commit();
    });

    py::class_<PyPatch>(m, "Patch")
        .def(py::init([](const std::string& text, const std::string& name, const fs::path& base) {
            return PyPatch(zq::tool::parsePatch(text, name, base));
        }))
        .def_static("read",
                    [](const std::string& file) { return PyPatch(zq::tool::readPatch(file)); })
        .def("render", &PyPatch::render)
        .def_property_readonly("modules", &PyPatch::moduleNames);

    m.def("response", [](std::shared_ptr<Library> library, bool sweep, double level, double rate,
                         std::optional<std::string> into,
                         std::optional<std::vector<std::string>> outputs, const py::dict& pins) {
        // Reads the Python dictionary of pins, so it must be done before the GIL is released
        // below.
        const auto subject = subjectOf(library, rate, into, outputs, pins);
        zq::tool::Run run;
        std::vector<zq::tool::Response> responses;
        {
            py::gil_scoped_release release;
            FloatEnvironment environment;
            responses = zq::tool::measureResponse(
                subject, sweep ? zq::tool::Method::Sweep : zq::tool::Method::Impulse, level, &run);
        }
        // All responses come from one run and have the same rate and size, so the first one's
        // frequencies serve for every row of `h`.
        const auto& first = responses.front();
        py::array_t<double> hz(static_cast<py::ssize_t>(first.bins.size()));
        for (size_t k = 0; k < first.bins.size(); ++k) hz.mutable_at(k) = first.binHz(k);
        py::array_t<std::complex<double>> h({static_cast<py::ssize_t>(responses.size()),
                                             static_cast<py::ssize_t>(first.bins.size())});
        for (size_t r = 0; r < responses.size(); ++r)
            for (size_t k = 0; k < first.bins.size(); ++k)
                h.mutable_at(r, k) = responses[r].bins[k];
        // The two frequencies bound the bins that count. For a sweep the array still holds the
        // bins outside them, whose values mean nothing.
        return py::make_tuple(hz, h, first.lowHz, first.highHz, run.outputNames);
    });
    m.def("transfer", [](std::shared_ptr<Library> library, std::vector<double> levels, int64_t hold,
                         double rate, std::optional<std::string> into,
                         std::optional<std::vector<std::string>> outputs, const py::dict& pins) {
        const auto subject = subjectOf(library, rate, into, outputs, pins);
        zq::tool::Run run;
        std::vector<std::vector<double>> curves;
        {
            py::gil_scoped_release release;
            FloatEnvironment environment;
            curves = zq::tool::measureTransfer(subject, levels, hold, &run);
        }
        // One row per output, one column per level.
        return py::make_tuple(py::array(py::cast(curves)), run.outputNames);
    });
    m.def("spectrum", [](std::shared_ptr<Library> library, double hz, double level, size_t size,
                         double rate, std::optional<std::string> into,
                         std::optional<std::vector<std::string>> outputs, const py::dict& pins) {
        // Negated so that NaN is refused; at 48000 Hz the frequency must lie strictly between 0
        // and 24000.
        if (!(hz > 0.0 && hz < rate / 2))
            throw Failure(zq::tool::EXIT_VALUE,
                          "freq " + std::to_string(hz) + " Hz is not between 0 and Nyquist");
        const auto subject = subjectOf(library, rate, into, outputs, pins);
        zq::tool::Run run;
        std::vector<zq::tool::Spectrum> spectra;
        {
            py::gil_scoped_release release;
            FloatEnvironment environment;
            spectra = zq::tool::measureSpectrum(subject, hz, level, size, &run);
        }
        std::vector<std::vector<double>> db;
        std::vector<std::pair<double, double>> aliases;
        for (const auto& s : spectra) {
            db.push_back(s.db);
            const auto a = zq::tool::aliasReport(s, hz);
            // The alias level is given relative to the tone: -90 dB beside a fundamental of -6 dB
            // becomes -84.
            aliases.emplace_back(a.aliasDb - a.fundamentalDb, a.aliasHz);
        }
        // The frequencies are taken from the first output, as every spectrum here has the same
        // rate and size.
        return py::make_tuple(py::array(py::cast(spectra.front().hz)), py::array(py::cast(db)),
                              aliases, run.outputNames);
    });
}
