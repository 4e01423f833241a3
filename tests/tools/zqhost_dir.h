// A test fixture that runs zqhost as a program in a fresh directory of its
// own, for the command-line tests of every zqhost command.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zq::test {

// What a command did: its exit code (-1 when a signal ended it) and output.
struct Outcome {
    int code = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ZqhostDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("zqhost-") + test->test_suite_name();
        name.append("-").append(test->name()).append("-").append(std::to_string(::getpid()));
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs zqhost in the test's directory.
    Outcome run(const std::string& args) { return shell("'" ZQHOST "' " + args); }

    // Runs a shell command line in the test's directory.
    Outcome shell(const std::string& line) {
        const std::string command = "cd '" + dir.string() + "' && { " + line + "; } >'" +
                                    (dir / ".stdout").string() + "' 2>'" +
                                    (dir / ".stderr").string() + "'";
        const int status = std::system(command.c_str());
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir / ".stdout");
        r.err = slurp(dir / ".stderr");
        std::filesystem::remove(dir / ".stdout");
        std::filesystem::remove(dir / ".stderr");
        return r;
    }

    // Files in the test directory, hidden (temporary) ones included.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
};

}  // namespace zq::test
