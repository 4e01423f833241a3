// The validator's list of checks, and running one check in a forked child
// with a timeout: the child reports its step and verdict through a pipe.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "validate_checks.h"
#include "validate_report.h"

namespace zq::validate {

// ---------------------------------------------------------------------------
// Report channel (child side)
// ---------------------------------------------------------------------------

namespace {
// At -1 there is no channel and reports are dropped. runInChild sets it after the fork, in the
// child's copy of memory, so the parent's value stays as it was.
int channel = -1;

// One report must stay one line: runInChild splits what it receives at '\n', so a line break
// inside the text becomes a space here and a message cannot be cut in two.
void sendLine(const std::string& line) {
    if (channel < 0) return;
    std::string clean = line;
    for (char& c : clean)
        if (c == '\n') c = ' ';
    clean += '\n';
    const char* p = clean.data();
    size_t left = clean.size();
    while (left > 0) {
        // write may take only part of the buffer, so p and left move on by n until nothing
        // remains.
        const ssize_t n = ::write(channel, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void setReportChannel(int fd) { channel = fd; }
void reportStep(const std::string& step) { sendLine("@" + step); }
// The first character tells the parent what a line is: '@' starts a step, '=' a verdict with its
// kind letter next. reportVerdict('F', "no output") sends "=Fno output".
void reportVerdict(char kind, const std::string& detail) {
    sendLine(std::string("=") + kind + detail);
}
void noteStep(const std::string& step) { reportStep(step); }

// Builds the verdict line in a stack buffer and passes it to write directly, because a signal
// handler must not allocate memory as sendLine does with its strings.
void reportFromSignalHandler(char kind, const char* a, const char* b, const char* c) {
    char line[512];
    size_t n = 0;
    auto put = [&](const char* s) {
        // Keeps room for the closing '\n' however long the texts are: at n = 510 the test 512 <
        // 512 fails, the rest is cut off, and the newline goes to index 510.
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

// The order matters: "load" comes first because validateModule skips the later checks once it has
// failed. The names are matched as text against plan.only, plan.skip and "load", so renaming one
// changes what a plan selects.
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

namespace {

// "SIGSEGV (Segmentation fault)"
std::string signalName(int sig) {
    // A signal without an abbreviation gives null, and its number is used in the name instead.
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

}  // namespace

// The child runs the check and exits. The parent collects the pipe's bytes until the pipe closes
// or time is up, reaps the child, and only then parses the lines. A failing pipe or fork throws
// instead of giving an outcome.
CheckOutcome runInChild(const Check& check, const CheckContext& context, double timeout) {
    CheckOutcome outcome;
    outcome.check = check.name;
    const auto started = std::chrono::steady_clock::now();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe");
    // Output still buffered in stdio would be copied into the child by fork and written twice,
    // once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        ::close(fds[0]);
        setReportChannel(fds[1]);
        setFlushDenormals(context.flushDenormals);
        // The way the check ends picks the letter: a normal return gives 'P', CheckSkipped 'S',
        // CheckFailure 'F', and another standard exception 'F' with "threw " before its text.
        try {
            const std::string detail = check.run(context);
            reportVerdict('P', detail);
        } catch (const CheckSkipped& s) {
            reportVerdict('S', s.what());
        } catch (const CheckFailure& f) {
            reportVerdict('F', f.what());
        } catch (const std::exception& e) {
            reportVerdict('F', std::string("threw ") + e.what());
        }
        std::fflush(nullptr);
        // _exit leaves out the exit handlers and static destructors inherited from the parent. It
        // does not flush stdio either, hence the fflush before it.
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
        // Waits about a second at most, then the loop works out the time left again. The added
        // millisecond keeps a tiny remainder from becoming a zero wait: 0.0004 s left gives 0 + 1
        // = 1 ms.
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000.0) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        // A read of 0 means the write end is closed everywhere. That can only happen because the
        // parent closed its own copy after the fork.
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    // The kill must come before waitpid, which would otherwise block on a child that hangs.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(fds[0]);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    bool verdict = false;
    size_t pos = 0;
    // Later lines replace earlier ones, so step ends as the last step reported. A last line
    // without its '\n' is still parsed, up to the end of the data.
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
    // The order of these tests matters. A timed-out child was ended by SIGKILL and would otherwise
    // read as a crash, and a signal outranks a verdict already received: a child that reports 'P'
    // and then crashes still fails.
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

void validateModule(const std::filesystem::path& file, const Plan& plan,
                    const std::function<void(const CheckOutcome&)>& report) {
    bool loads = true;
    for (const auto& check : allChecks()) {
        CheckOutcome outcome;
        outcome.check = check.name;
        // Starts out as skipped, with ran still false; the reasons below fill in the detail, and
        // only the last branch replaces the outcome with a real one.
        outcome.kind = 'S';
        if (!plan.only.empty() && plan.only.count(check.name) == 0) {
            outcome.detail = "not selected (--only)";
        } else if (plan.skip.count(check.name) != 0) {
            outcome.detail = "not selected (--skip)";
        } else if (check.strictOnly && !plan.strict) {
            outcome.detail = "runs at --level strict";
        } else if (!loads) {
            outcome.detail = "the module does not load";
        } else {
            const CheckContext context{file, plan.seed, plan.strict, plan.flushDenormals};
            outcome = runInChild(check, context, plan.timeout);
            outcome.ran = true;
            // Only a "load" that ran and failed clears this. If the plan leaves "load" out, the
            // other checks run as usual.
            if (std::string(check.name) == "load" && outcome.kind == 'F') loads = false;
        }
        report(outcome);
    }
}

}  // namespace zq::validate
