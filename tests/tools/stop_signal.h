// A zqhost run stopped by a signal while it writes its output, for the tests
// that check how each command cleans up and what it exits with.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zq::test {

// The signals zqhost stops on, the exit code each gives (128 + its number)
// and a word its message names.
struct StopSignal {
    int signal;
    int code;
    const char* says;
};
inline constexpr StopSignal STOP_SIGNALS[] = {{SIGINT, 130, "interrupted"},
                                              {SIGTERM, 143, "SIGTERM"},
                                              {SIGHUP, 129, "SIGHUP"},
                                              {SIGQUIT, 131, "SIGQUIT"}};

struct StopRun {
    std::vector<std::string> args;     // program first
    std::filesystem::path dir;         // working folder; stderr goes to dir/.stderr
    std::string temporaryPrefix;       // the hidden temporary output, e.g. ".out.wav."
    std::chrono::milliseconds settle;  // how long it runs on once the file is there
    std::string path;                  // PATH for the child; empty keeps the caller's
};

// Starts `run`, waits up to 20 s for its temporary file, lets it run on for
// `settle`, sends `signal` and waits up to 10 s for it to exit. Fails the test
// where the file never appears (non-fatally), where zqhost does not stop (it
// is killed) or where the signal itself ended it; otherwise `code` is the exit
// code and `err` what it wrote to stderr, and dir/.stderr is removed again.
inline void stopBySignal(const StopRun& run, int signal, int& code, std::string& err) {
    namespace fs = std::filesystem;
    std::vector<char*> argv;
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(run.dir.c_str()) != 0) _exit(127);
        if (!run.path.empty() && setenv("PATH", run.path.c_str(), 1) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen(".stderr", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto hasTemporary = [&] {
        for (const auto& e : fs::directory_iterator(run.dir))
            if (e.path().filename().string().rfind(run.temporaryPrefix, 0) == 0) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hasTemporary() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(hasTemporary()) << run.temporaryPrefix << "* never appeared";
    std::this_thread::sleep_for(run.settle);
    kill(child, signal);
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 2000) {  // 10 s
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "zqhost did not stop";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by zqhost";
    code = WEXITSTATUS(status);
    std::ifstream in(run.dir / ".stderr");
    std::stringstream s;
    s << in.rdbuf();
    err = s.str();
    in.close();
    fs::remove(run.dir / ".stderr");
}

}  // namespace zq::test
