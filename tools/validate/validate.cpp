// zqhost validate: runs every check on each module, each in a forked child
// with a timeout, and reports one line per check and a summary.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "commands.h"
#include "failure.h"
#include "module_files.h"
#include "validate_checks.h"
#include "validate_report.h"

namespace zq::validate {

// ---------------------------------------------------------------------------
// Report channel (child side)
// ---------------------------------------------------------------------------

namespace {
int channel = -1;

void sendLine(const std::string& line) {
    if (channel < 0) return;
    std::string clean = line;
    for (char& c : clean)
        if (c == '\n') c = ' ';
    clean += '\n';
    const char* p = clean.data();
    size_t left = clean.size();
    while (left > 0) {
        const ssize_t n = ::write(channel, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void setReportChannel(int fd) { channel = fd; }
void reportStep(const std::string& step) { sendLine("@" + step); }
void reportVerdict(char kind, const std::string& detail) {
    sendLine(std::string("=") + kind + detail);
}
void noteStep(const std::string& step) { reportStep(step); }

void reportFromSignalHandler(char kind, const char* a, const char* b, const char* c) {
    char line[512];
    size_t n = 0;
    auto put = [&](const char* s) {
        for (; *s != '\0' && n + 2 < sizeof line; ++s) line[n++] = *s;
    };
    line[n++] = '=';
    line[n++] = kind;
    put(a);
    put(b);
    put(c);
    line[n++] = '\n';
    if (channel >= 0) (void)!::write(channel, line, n);
}

const std::vector<Check>& allChecks() {
    static const std::vector<Check> checks{
        {"load", "loads with RTLD_NOW, exports exactly the two entry points, stable descriptions",
         false, &checkLoad},
        {"pins", "pin names, list texts and default texts parse and make sense", false, &checkPins},
        {"lifecycle", "100 full lifecycles across the list choices give finite output", false,
         &checkLifecycle},
        {"misuse", "contract misuse (bad rates, block sizes, opcodes, events, order) is survived",
         false, &checkMisuse},
        {"churn", "1000 create/destroy cycles and 64 live instances leave no allocation behind",
         false, &checkChurn},
        {"block-sweep",
         "any split of a block, at any offset, gives the whole-block bits and writes "
         "only the called range",
         false, &checkBlockSweep},
        {"output", "every output sample in the called range is written, and finite", false,
         &checkOutputIntegrity},
        {"sample-rates", "finite output from 8 kHz to 768 kHz for every choice and control range",
         false, &checkSampleRates},
        {"hostile-inputs",
         "NaN, infinities, subnormals, huge values and DC, then recovery within a block", false,
         &checkHostileInputs},
        {"control-extremes", "controls at, beyond and stepped between their limits", false,
         &checkControlExtremes},
        {"stream-states", "static announcements are honest; sleep and wake follow the protocol",
         false, &checkStreamStates},
        {"random-events", "seeded random pin-status events and list changes", false,
         &checkRandomEvents},
        {"process-switches", "every installed routine is announced, non-null and in the module",
         false, &checkRoutines},
        {"shared-tables",
         "tables are not written after their filling open; reuse matches a fresh fill", false,
         &checkSharedTables},
        {"parallel", "instances on several threads at once give the serial bits", false,
         &checkParallel},
        {"determinism", "fresh, reopened and repeated instances render the same bits", false,
         &checkDeterminism},
        {"realtime", "no allocation, free, lock or blocking call inside process and event calls",
         false, &checkRealtime},
        {"timing", "block time at 48 kHz / 64 samples within budget; denormal cost reported", true,
         &checkTiming},
    };
    return checks;
}

}  // namespace zq::validate

namespace zq::tool {
namespace {

using validate::Check;
using validate::CheckContext;

struct Outcome {
    std::string check;
    char kind = 'F';  // P, F or S
    std::string detail;
    double seconds = 0.0;
    bool ran = false;  // false: skipped without running (not selected, level, no module)
};

// "SIGSEGV (Segmentation fault)"
std::string signalName(int sig) {
    const char* abbreviation = sigabbrev_np(sig);
    const char* description = strsignal(sig);
    std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                               : "signal " + std::to_string(sig);
    if (description != nullptr) name += std::string(" (") + description + ")";
    return name;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// Runs one check in a child process and waits at most `timeout` seconds.
Outcome runInChild(const Check& check, const CheckContext& context, double timeout) {
    Outcome outcome;
    outcome.check = check.name;
    const auto started = std::chrono::steady_clock::now();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        ::close(fds[0]);
        validate::setReportChannel(fds[1]);
        validate::setFlushDenormals(context.flushDenormals);
        try {
            const std::string detail = check.run(context);
            validate::reportVerdict('P', detail);
        } catch (const validate::CheckSkipped& s) {
            validate::reportVerdict('S', s.what());
        } catch (const validate::CheckFailure& f) {
            validate::reportVerdict('F', f.what());
        } catch (const std::exception& e) {
            validate::reportVerdict('F', std::string("threw ") + e.what());
        }
        std::fflush(nullptr);
        _exit(0);
    }
    ::close(fds[1]);

    std::string received, step;
    bool timedOut = false;
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double left = timeout - elapsed;
        if (left <= 0.0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000.0) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(fds[0]);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    bool verdict = false;
    size_t pos = 0;
    while (pos < received.size()) {
        size_t end = received.find('\n', pos);
        if (end == std::string::npos) end = received.size();
        const std::string line = received.substr(pos, end - pos);
        if (line.size() >= 2 && line[0] == '@') step = line.substr(1);
        if (line.size() >= 2 && line[0] == '=') {
            outcome.kind = line[1];
            outcome.detail = line.substr(2);
            verdict = true;
        }
        pos = end + 1;
    }
    const std::string where = step.empty() ? "" : " during: " + step;
    if (timedOut) {
        outcome.kind = 'F';
        outcome.detail = "hung: no verdict within " + seconds(timeout) + " s" + where;
    } else if (WIFSIGNALED(status)) {
        outcome.kind = 'F';
        outcome.detail = "crashed: " + signalName(WTERMSIG(status)) + where;
    } else if (!verdict) {
        outcome.kind = 'F';
        // A sanitizer report (on stderr) ends the process this way.
        outcome.detail = "exited with status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                         " before its verdict (a sanitizer report is on stderr)" + where;
    }
    return outcome;
}

std::set<std::string> checkNames(const std::vector<std::string>& items, const char* option) {
    std::set<std::string> known;
    for (const auto& c : validate::allChecks()) known.insert(c.name);
    for (const auto& name : items)
        if (known.count(name) == 0)
            throw Failure(EXIT_USAGE, std::string(option) + ": no check named \"" + name +
                                          "\"; zqhost validate --list shows them");
    return {items.begin(), items.end()};
}

const char* kindWord(char kind) {
    switch (kind) {
    case 'P': return "pass";
    case 'S': return "skipped";
    default: return "FAIL";
    }
}

const char* resultName(char kind) {
    return kind == 'P' ? "pass" : kind == 'S' ? "skipped" : "fail";
}

// "  FAIL     block-sweep       what went wrong (seed 42)"
void printOutcome(const Outcome& outcome, uint64_t seed) {
    std::string line = "  " + std::string(kindWord(outcome.kind));
    line.resize(11, ' ');
    std::string name = outcome.check;
    name.resize(18, ' ');
    line += name + outcome.detail;
    if (outcome.ran) line += " (seed " + std::to_string(seed) + ")";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

nlohmann::ordered_json asJson(const Outcome& outcome, uint64_t seed) {
    nlohmann::ordered_json c{
        {"check", outcome.check}, {"result", resultName(outcome.kind)}, {"detail", outcome.detail}};
    if (outcome.ran) {
        c["seed"] = seed;
        c["seconds"] = outcome.seconds;
    }
    return c;
}

}  // namespace

int runValidate(const ValidateOptions& options) {
    if (options.list) {
        for (const auto& c : validate::allChecks())
            std::printf("%-17s %s%s\n", c.name, c.summary, c.strictOnly ? " (strict)" : "");
        return EXIT_OK;
    }
    if (options.level != "quick" && options.level != "strict")
        throw Failure(EXIT_USAGE, "--level must be quick or strict, not \"" + options.level + "\"");
    if (options.modules.empty())
        throw Failure(EXIT_USAGE, "name at least one MODULE.sem to validate");
    if (options.timeout && !(*options.timeout > 0.0))
        throw Failure(EXIT_VALUE, "--timeout must be a positive number of seconds");
    const auto only = checkNames(options.only, "--only");
    const auto skip = checkNames(options.skip, "--skip");

    const bool strict = options.level == "strict";
    const uint64_t seed = options.seed ? *options.seed : (std::random_device{}() & 0xFFFFFFu);
    const double timeout = options.timeout ? *options.timeout : (strict ? 300.0 : 60.0);
    const auto moduleDir = moduleDirectory(options.moduleDir);

    std::vector<std::filesystem::path> files;
    for (const auto& ref : options.modules) files.push_back(findModule(ref, ".", moduleDir, true));

    nlohmann::ordered_json report{
        {"level", options.level}, {"seed", seed}, {"modules", nlohmann::ordered_json::array()}};
    int passed = 0, failed = 0, skipped = 0;
    for (const auto& file : files) {
        if (!options.json) std::printf("%s\n", file.string().c_str());
        std::fflush(stdout);
        nlohmann::ordered_json checks = nlohmann::ordered_json::array();
        bool loads = true;
        for (const auto& check : validate::allChecks()) {
            Outcome outcome;
            outcome.check = check.name;
            outcome.kind = 'S';
            if (!only.empty() && only.count(check.name) == 0) {
                outcome.detail = "not selected (--only)";
            } else if (skip.count(check.name) != 0) {
                outcome.detail = "not selected (--skip)";
            } else if (check.strictOnly && !strict) {
                outcome.detail = "runs at --level strict";
            } else if (!loads) {
                outcome.detail = "the module does not load";
            } else {
                const CheckContext context{file, seed, strict, !options.exactSubnormals};
                outcome = runInChild(check, context, timeout);
                outcome.ran = true;
                if (std::string(check.name) == "load" && outcome.kind == 'F') loads = false;
            }
            (outcome.kind == 'P' ? passed : outcome.kind == 'S' ? skipped : failed) += 1;
            if (options.json)
                checks.push_back(asJson(outcome, seed));
            else
                printOutcome(outcome, seed);
        }
        if (options.json)
            report["modules"].push_back({{"file", file.string()}, {"checks", checks}});
    }
    if (options.json) {
        report["passed"] = passed;
        report["failed"] = failed;
        report["skipped"] = skipped;
        std::printf("%s\n", report.dump(2).c_str());
    } else {
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    }
    return failed == 0 ? EXIT_OK : EXIT_CHECKS_FAILED;
}

}  // namespace zq::tool
