// The validator's checks. Each runs in a child process of its own and
// returns a one-line summary when it passes; it throws CheckFailure with
// what is wrong, or CheckSkipped with why it cannot run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "validate_rig.h"

namespace zq::validate {

using CheckFunction = std::string (*)(const CheckContext&);

struct Check {
    const char* name;
    const char* summary;  // for --list and the README
    bool strictOnly;
    CheckFunction run;
};

// Every check, in the order they run.
const std::vector<Check>& allChecks();

// What a check came to.
struct CheckOutcome {
    std::string check;
    char kind = 'F';  // P, F or S
    std::string detail;
    double seconds = 0.0;
    bool ran = false;  // false: skipped without running (not selected, level, no module)
};

// Runs one check in a forked child process and waits at most `timeout`
// seconds: a crash, an abort or a hang is a failure naming the step it
// happened in.
CheckOutcome runInChild(const Check& check, const CheckContext& context, double timeout);

// What a validation runs: which checks, at which level, with which seed.
struct Plan {
    std::set<std::string> only;  // check names; empty: every check
    std::set<std::string> skip;
    bool strict = false;
    uint64_t seed = 0;
    double timeout = 60.0;  // seconds per check
    bool flushDenormals = true;
};

// Runs the checks of `plan` on the module `file`, each in a child, in the
// order of allChecks(), and hands each outcome to `report` as it comes. A
// check that is not selected, one that runs at the strict level only and
// every check after a failed `load` are reported skipped with the reason.
void validateModule(const std::filesystem::path& file, const Plan& plan,
                    const std::function<void(const CheckOutcome&)>& report);

// validate_contract.cpp: loading, descriptions and the lifecycle.
std::string checkLoad(const CheckContext&);
std::string checkPins(const CheckContext&);
std::string checkLifecycle(const CheckContext&);
std::string checkMisuse(const CheckContext&);
std::string checkChurn(const CheckContext&);
std::string checkRoutines(const CheckContext&);
std::string checkSharedTables(const CheckContext&);

// validate_signal.cpp: what the outputs hold.
std::string checkBlockSweep(const CheckContext&);
std::string checkOutputIntegrity(const CheckContext&);
std::string checkSampleRates(const CheckContext&);
std::string checkHostileInputs(const CheckContext&);
std::string checkControlExtremes(const CheckContext&);
std::string checkDeterminism(const CheckContext&);
std::string checkParallel(const CheckContext&);

// validate_runtime.cpp: the stream-state protocol and real-time behaviour.
std::string checkStreamStates(const CheckContext&);
std::string checkRandomEvents(const CheckContext&);
std::string checkRealtime(const CheckContext&);
std::string checkTiming(const CheckContext&);

// Helpers shared by the check families.

// A started instance at `rate` and `block` with list choices `choices`:
// opened, every input announced (audio streaming, lists stepped).
std::unique_ptr<Probe> startedProbe(const ModuleFile& file, TableStore& tables, float rate,
                                    int32_t block, const std::vector<int16_t>& choices,
                                    int32_t capacity = 0);

// Renders `blocks` whole blocks of ordinary signal on a started probe and
// returns every output sample in order.
std::vector<float> renderOrdinary(Probe& probe, uint64_t seed, int32_t blocks);

// The combinations a check covers: every one at strict, else up to `quick`
// of them chosen by the seed (always including the defaults).
std::vector<std::vector<int16_t>> coveredChoices(const ModuleFile& file,
                                                 const CheckContext& context, size_t quick);

// The index and values of the first difference between two renders; empty
// when they are identical bit for bit.
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zq::validate
