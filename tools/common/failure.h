// What zqhost reports when it cannot do what it was asked: a class with its
// own exit code, and one line saying what is wrong and how to fix it.
#pragma once

#include <stdexcept>
#include <string>

namespace zq::tool {

// Exit codes, one per class of failure; scripts may rely on them. What each
// means is in exitMeanings below, from which `zqhost --help` lists them.
enum Exit : int {
    EXIT_OK = 0,
    EXIT_INTERNAL = 1,
    EXIT_USAGE = 2,
    EXIT_INPUT = 3,
    EXIT_CHANNELS = 4,
    EXIT_PIN = 5,
    EXIT_VALUE = 6,
    EXIT_MODULE = 7,
    EXIT_PATCH = 8,
    EXIT_OUTPUT = 9,
    EXIT_NOT_FINITE = 10,
    EXIT_WARNING = 11,                   // render --strict: a warning was given
    EXIT_CHECKS_FAILED = 20,             // validate: a module failed a check
    EXIT_SIGNAL = 128,                   // 128 + N: stopped by signal N
    EXIT_INTERRUPTED = EXIT_SIGNAL + 2,  // SIGINT
};

// Every exit code with its meaning, in the words of the help text (a line
// break continues the meaning on the next line).
struct ExitMeaning {
    Exit code;
    const char* meaning;
};
inline constexpr ExitMeaning exitMeanings[] = {
    {EXIT_OK, "success"},
    {EXIT_INTERNAL, "internal fault (a bug in zqhost or a module)"},
    {EXIT_USAGE, "the command line is wrong, or the render is longer than 24 hours"},
    {EXIT_INPUT, "an input (audio file, patch file) is missing, unreadable or empty"},
    {EXIT_CHANNELS, "the input file does not fit: channel count or sample rate"},
    {EXIT_PIN, "unknown or misused pin, unknown list choice"},
    {EXIT_VALUE, "a number, signal or time does not parse or is out of range"},
    {EXIT_MODULE, "a module fails to load (the message names the stage)"},
    {EXIT_PATCH, "the patch is malformed: JSON, structure, wiring or a cycle"},
    {EXIT_OUTPUT, "the output file cannot be written (or would not fit on the disk)"},
    {EXIT_NOT_FINITE,
     "the output holds samples that are not finite (NaN, infinity);\n"
     "the file is complete and kept"},
    {EXIT_WARNING,
     "render --strict: a warning was given (silence, clipping, an odd value);\n"
     "no file is left"},
    {EXIT_CHECKS_FAILED, "validate: a module failed a check"},
    {EXIT_SIGNAL, "stopped by signal N: 129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM"},
};

// The exit codes as `zqhost --help` lists them.
inline std::string exitCodesHelp() {
    std::string out = "Exit codes:\n";
    for (const ExitMeaning& e : exitMeanings) {
        const std::string code = e.code == EXIT_SIGNAL ? "128+N" : std::to_string(e.code);
        std::string meaning = e.meaning;
        for (size_t at = meaning.find('\n'); at != std::string::npos;
             at = meaning.find('\n', at + 1))
            meaning.insert(at + 1, std::string(code.size() + 4, ' '));
        out += "  " + code + "  " + meaning + "\n";
    }
    return out + "On any other failure no output file is left behind.";
}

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
