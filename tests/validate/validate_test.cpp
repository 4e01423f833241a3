// The validator on the mixer with one deliberate fault each: every fault is
// caught by the checks meant for it and by no other. The real modules are
// validated too, and pass every check. The checks run through the validate
// library; zqhost validate is run as a program for its command line, output
// and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "validate_checks.h"

namespace {

using zq::validate::CheckOutcome;
using zq::validate::Plan;

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome zqhost(const std::string& args) {
    Outcome run;
    const std::string command = std::string(ZQHOST) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string broken(const std::string& name) {
    return std::string(ZQ_BROKEN_DIR) + "/" + name + ".sem";
}

// Check name -> result ("pass", "fail", "skipped") and detail.
struct Verdicts {
    std::map<std::string, std::string> result, detail;
    std::set<std::string> failed() const {
        std::set<std::string> f;
        for (const auto& [check, r] : result)
            if (r == "fail") f.insert(check);
        return f;
    }
};

// A quick validation with seed 7: every check but the strict-only ones.
Plan quick(std::set<std::string> only = {}) {
    Plan plan;
    plan.only = std::move(only);
    plan.seed = 7;
    return plan;
}

Verdicts validate(const std::string& module, const Plan& plan = quick()) {
    Verdicts v;
    zq::validate::validateModule(module, plan, [&v](const CheckOutcome& o) {
        v.result[o.check] = o.kind == 'P' ? "pass" : o.kind == 'S' ? "skipped" : "fail";
        v.detail[o.check] = o.detail;
    });
    return v;
}

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const auto& x : s) out += (out.empty() ? "" : ", ") + x;
    return out;
}

struct FaultCase {
    const char* fixture;
    std::set<std::string> caughtBy;
    const char* detailPart;  // in the detail of one of the checks that catch it
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.fixture; }

// Every fault with the checks meant for it. The faultless build of the same
// source passes every check.
const FaultCase faultCases[] = {
    {"fine", {}, ""},
    {"nan_sample",
     {"lifecycle", "output", "sample-rates", "hostile-inputs", "control-extremes", "random-events"},
     "= nan"},
    {"unwritten_offset", {"block-sweep", "output"}, "unwritten"},
    {"alloc_in_process", {"realtime"}, "a process call made 1 allocations, 1 frees"},
    {"lock_in_process", {"realtime"}, "0 frees, 1 lock waits"},
    {"dishonest_static", {"stream-states"}, "called on it writes"},
    {"no_sleep", {"stream-states"}, "no sleep request"},
    {"sleep_streaming", {"stream-states"}, "asked to sleep while an output is announced streaming"},
    {"crash_at_zero", {"block-sweep"}, "crashed: SIG"},
    {"table_write", {"shared-tables"}, "wrote shared table \"ZUVI-TRIM\""},
    {"static_scratch", {"parallel"}, "differs from its serial run"},
    {"rand_trim", {"determinism"}, "renders other bits"},
    {"leak", {"churn", "misuse"}, "1000 allocations left behind"},
    {"silent_switch", {"process-switches"}, "changed without HOST_PROCESS_CHANGED (after open)"},
    {"bad_list", {"pins"}, "does not parse as name=value"},
};

class BrokenFixture : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BrokenFixture, IsCaughtByItsChecksAndNoOther) {
    const FaultCase& c = GetParam();
    const Verdicts v = validate(broken(c.fixture));
    EXPECT_EQ(joined(v.failed()), joined(c.caughtBy));
    bool shown = c.caughtBy.empty();
    for (const auto& check : c.caughtBy)
        shown = shown || v.detail.at(check).find(c.detailPart) != std::string::npos;
    EXPECT_TRUE(shown) << "no failure detail mentions \"" << c.detailPart << "\"";
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenFixture, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(Validate, ChecksThatNeedReproducibleOutputSkipAModuleWithout) {
    const Verdicts v = validate(broken("rand_trim"));
    EXPECT_EQ(v.result.at("block-sweep"), "skipped");
    EXPECT_EQ(v.result.at("parallel"), "skipped");
}

TEST(Validate, OnlyAndSkipChooseChecksAndTheExitCodeFollowsTheResult) {
    const Verdicts only = validate(broken("leak"), quick({"load", "pins"}));
    EXPECT_EQ(only.result.at("load"), "pass");
    EXPECT_EQ(only.result.at("churn"), "skipped");
    // The same through zqhost, as its JSON report and by its exit code.
    const Outcome json = zqhost("validate --json --seed 7 --only load,pins " + broken("leak"));
    EXPECT_EQ(json.code, 0);
    const auto report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ(report["seed"], 7);
    const auto& checks = report["modules"][0]["checks"];
    ASSERT_EQ(checks.size(), only.result.size());
    for (const auto& c : checks)
        EXPECT_EQ(c["result"].get<std::string>(), only.result.at(c["check"].get<std::string>()))
            << c;
    EXPECT_EQ(report["passed"], 2);
    EXPECT_EQ(report["failed"], 0);
    EXPECT_EQ(report["skipped"].get<size_t>(), checks.size() - 2);
    EXPECT_EQ(zqhost("validate --only churn " + broken("leak")).code, 20);
    EXPECT_EQ(zqhost("validate --skip churn,misuse --only churn,load " + broken("leak")).code, 0);
}

TEST(Validate, AHangIsReportedWithItsStepAndTheRunGoesOn) {
    Plan plan = quick({"block-sweep", "determinism"});
    plan.timeout = 2.0;
    const Verdicts v = validate(broken("hang_at_three"), plan);
    EXPECT_EQ(v.result.at("block-sweep"), "fail");
    EXPECT_NE(v.detail.at("block-sweep").find("hung: no verdict within 2 s during: call of 3 at"),
              std::string::npos)
        << v.detail.at("block-sweep");
    EXPECT_EQ(v.result.at("determinism"), "pass");
}

TEST(Validate, ACrashNamesTheSignalTheStepAndTheSeed) {
    const Outcome run = zqhost("validate --seed 99 --only block-sweep " + broken("crash_at_zero"));
    EXPECT_EQ(run.code, 20);
    // SIGSEGV, or SIGABRT where AddressSanitizer reports the runaway write.
    EXPECT_NE(run.out.find("crashed: SIG"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("during: call of 0 at"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(seed 99)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 passed, 1 failed, 17 skipped"), std::string::npos) << run.out;
}

TEST(Validate, WrongOptionsAreUsageErrors) {
    EXPECT_EQ(zqhost("validate --only nosuch " + broken("fine")).code, 2);
    EXPECT_EQ(zqhost("validate --level medium " + broken("fine")).code, 2);
    EXPECT_EQ(zqhost("validate").code, 2);
    EXPECT_EQ(zqhost("validate no-such-module.sem").code, 7);
}

TEST(Validate, AFileThatIsNoModuleFailsLoadAndSkipsTheRest) {
    const Verdicts v = validate(std::string(ZQHOST));
    EXPECT_EQ(v.result.at("load"), "fail");
    EXPECT_EQ(v.result.at("lifecycle"), "skipped");
    EXPECT_EQ(v.detail.at("lifecycle"), "the module does not load");
}

// The real modules pass every check at the strict level (the quick level in
// sanitizer builds). Timing is left out: a shared machine's load would decide
// it, so CI prints it as a report instead.
class RealModule : public ::testing::TestWithParam<const char*> {};

std::string realModule(const char* name) {
    return std::string(ZQ_MODULE_DIR) + "/" + name + ".sem";
}

TEST_P(RealModule, PassesEveryCheck) {
    Plan plan = quick();
    plan.strict = std::string(ZQ_REAL_MODULE_LEVEL) == "strict";
    plan.timeout = plan.strict ? 300.0 : 60.0;
    plan.skip = {"timing"};
    const Verdicts v = validate(realModule(GetParam()), plan);
    for (const auto& check : v.failed()) ADD_FAILURE() << check << ": " << v.detail.at(check);
}

// The hostile values land at positions drawn from the seed, and where one
// lands decides how far a recursive state is thrown: several seeds, so a
// state left just below the bound at which it is cleared shows up.
TEST_P(RealModule, RecoversFromHostileValuesOnEverySeed) {
    for (const uint64_t seed : {1, 2, 3, 4, 5, 6, 8, 12, 14}) {
        Plan plan = quick({"hostile-inputs", "control-extremes"});
        plan.seed = seed;
        const Verdicts v = validate(realModule(GetParam()), plan);
        for (const auto& check : v.failed())
            ADD_FAILURE() << "seed " << seed << ", " << check << ": " << v.detail.at(check);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, RealModule,
                         ::testing::Values("zq-lpf-over", "zq-rivu4", "zq-ring", "zq-rivid",
                                           "zq-zuvi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
