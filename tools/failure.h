// What zqhost reports when it cannot do what it was asked: a class with its
// own exit code, and one line saying what is wrong and how to fix it.
#pragma once

#include <stdexcept>
#include <string>

namespace zq::tool {

// Exit codes, one per class of failure. Listed in `zqhost --help` and
// tools/README.md; scripts may rely on them.
enum Exit : int {
    EXIT_OK = 0,
    EXIT_INTERNAL = 1,   // a fault in zqhost or a module
    EXIT_USAGE = 2,      // the command line is wrong (also a render beyond the length limit)
    EXIT_INPUT = 3,      // an input (audio or patch file) is missing, unreadable or empty
    EXIT_CHANNELS = 4,   // the input file does not fit: channel count or sample rate
    EXIT_PIN = 5,        // unknown or misused pin, unknown list choice
    EXIT_VALUE = 6,      // a number, signal or duration does not parse or is out of range
    EXIT_MODULE = 7,     // a module fails to load
    EXIT_PATCH = 8,      // the patch is malformed (syntax, structure, wiring, cycle)
    EXIT_OUTPUT = 9,     // the output file cannot be written
    EXIT_NOT_FINITE = 10,  // the output holds NaN or infinite samples; the file is complete and kept
    EXIT_SIGNAL = 128,     // 128 + N: stopped by signal N (SIGINT 130, SIGTERM 143, SIGHUP 129)
    EXIT_INTERRUPTED = EXIT_SIGNAL + 2,  // SIGINT
};

class Failure : public std::runtime_error {
public:
    Failure(Exit code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Exit code() const { return code_; }

private:
    Exit code_;
};

// The same failure with a context in front: "where: what".
inline Failure within(const std::string& where, const Failure& f) {
    return Failure(f.code(), where + ": " + f.what());
}

}  // namespace zq::tool
