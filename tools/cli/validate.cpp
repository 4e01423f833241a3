// zqhost validate: runs every check on each module, each in a forked child
// with a timeout, and reports one line per check and a summary.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "commands.h"
#include "failure.h"
#include "module_files.h"
#include "validate_checks.h"

namespace zq::tool {
namespace {

using validate::CheckOutcome;

// One unknown name throws, before a module is looked up or run. A name given twice counts once,
// and an empty list gives an empty set.
std::set<std::string> checkNames(const std::vector<std::string>& items, const char* option) {
    std::set<std::string> known;
    for (const auto& c : validate::allChecks()) known.insert(c.name);
    for (const auto& name : items)
        if (known.count(name) == 0)
            throw Failure(EXIT_USAGE, std::string(option) + ": no check named \"" + name +
                                          "\"; zqhost validate --list shows them");
    return {items.begin(), items.end()};
}

// A kind other than 'P' or 'S' reads as a failure, so an unexpected value can't pass unnoticed.
// resultName and the counters in runValidate fall back the same way; keep the three in step.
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
void printOutcome(const CheckOutcome& outcome, uint64_t seed) {
    std::string line = "  " + std::string(kindWord(outcome.kind));
    // The longest word, "skipped", ends at column 9 after the indent, which leaves two spaces
    // before the name.
    line.resize(11, ' ');
    std::string name = outcome.check;
    // resize cuts as well as pads: a check name needs to stay under 18 characters to keep a space
    // before the detail.
    name.resize(18, ' ');
    line += name + outcome.detail;
    if (outcome.ran) line += " (seed " + std::to_string(seed) + ")";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Keys keep the order of insertion. "seed" and "seconds" are present only for a check that ran, so
// readers of the JSON must treat them as optional.
nlohmann::ordered_json asJson(const CheckOutcome& outcome, uint64_t seed) {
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
    // Listing comes before the other options are checked, so it works without a module.
    if (options.list) {
        for (const auto& c : validate::allChecks())
            std::printf("%-17s %s%s\n", c.name, c.summary, c.strictOnly ? " (strict)" : "");
        return EXIT_OK;
    }
    if (options.level != "quick" && options.level != "strict")
        throw Failure(EXIT_USAGE, "--level must be quick or strict, not \"" + options.level + "\"");
    if (options.modules.empty())
        throw Failure(EXIT_USAGE, "name at least one MODULE.sem to validate");
    // Written as a negated comparison so that NaN is refused too; "<= 0.0" would let it through.
    if (options.timeout && !(*options.timeout > 0.0))
        throw Failure(EXIT_VALUE, "--timeout must be a positive number of seconds");
    validate::Plan plan;
    plan.only = checkNames(options.only, "--only");
    plan.skip = checkNames(options.skip, "--skip");
    plan.strict = options.level == "strict";
    // A drawn seed is cut to 24 bits, 0 to 16777215; a given one is used whole.
    plan.seed = options.seed ? *options.seed : (std::random_device{}() & 0xFFFFFFu);
    plan.timeout = options.timeout ? *options.timeout : (plan.strict ? 300.0 : 60.0);
    plan.flushDenormals = !options.exactSubnormals;
    const auto moduleDir = moduleDirectory(options.moduleDir);

    std::vector<std::filesystem::path> files;
    // All modules are resolved before the first is validated, so a failure thrown here comes
    // before any check has run.
    for (const auto& ref : options.modules) files.push_back(findModule(ref, ".", moduleDir, true));

    nlohmann::ordered_json report{{"level", options.level},
                                  {"seed", plan.seed},
                                  {"modules", nlohmann::ordered_json::array()}};
    int passed = 0, failed = 0, skipped = 0;
    for (const auto& file : files) {
        if (!options.json) std::printf("%s\n", file.string().c_str());
        // Checks run in forked children, and text still buffered at a fork is copied into the
        // child, which could print it again.
        std::fflush(stdout);
        nlohmann::ordered_json checks = nlohmann::ordered_json::array();
        // The callback updates the counters and this module's array by reference. In JSON mode it
        // prints nothing, so stdout gets a single document at the end.
        validate::validateModule(file, plan, [&](const CheckOutcome& outcome) {
            (outcome.kind == 'P' ? passed : outcome.kind == 'S' ? skipped : failed) += 1;
            if (options.json)
                checks.push_back(asJson(outcome, plan.seed));
            else
                printOutcome(outcome, plan.seed);
        });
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
    // Skipped checks don't affect the exit code: 3 passed, 0 failed, 2 skipped gives EXIT_OK.
    return failed == 0 ? EXIT_OK : EXIT_CHECKS_FAILED;
}

}  // namespace zq::tool
