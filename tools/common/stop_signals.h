// Stopping cleanly on the signals that end a program by default (Ctrl-C,
// kill, a closed terminal, Ctrl-\): while a StopSignals lives they only
// ask zqhost to stop, so that a temporary output file is removed on the way
// out. Every command that writes a file holds one from the moment its
// temporary file exists until it is renamed into place.
#pragma once

#include <csignal>
#include <iterator>
#include <string>

#include "failure.h"

namespace zq::tool {

namespace stop_detail {
// The signal that asked to stop, 0 while none did.
inline volatile std::sig_atomic_t stopSignal = 0;
inline void onStopSignal(int signal) { stopSignal = signal; }
}  // namespace stop_detail

// Installs the handlers (no SA_RESTART, so a blocking wait returns EINTR)
// and restores the previous ones when destroyed. A signal the caller
// ignores (as nohup ignores SIGHUP) stays ignored. Windows has Ctrl-C
// (SIGINT) and SIGTERM only, with plain signal handlers.
class StopSignals {
public:
#ifdef _WIN32
    StopSignals() {
        stop_detail::stopSignal = 0;
        for (size_t i = 0; i < std::size(SIGNALS); ++i) {
            previous_[i] = std::signal(SIGNALS[i], stop_detail::onStopSignal);
            if (previous_[i] == SIG_IGN) std::signal(SIGNALS[i], SIG_IGN);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < std::size(SIGNALS); ++i) std::signal(SIGNALS[i], previous_[i]);
    }
#else
    StopSignals() {
        stop_detail::stopSignal = 0;
        struct sigaction handler {};
        handler.sa_handler = stop_detail::onStopSignal;
        sigemptyset(&handler.sa_mask);
        for (size_t i = 0; i < std::size(SIGNALS); ++i) {
            sigaction(SIGNALS[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) sigaction(SIGNALS[i], &handler, nullptr);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < std::size(SIGNALS); ++i)
            sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
#endif
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a signal asked to stop.
    static bool requested() { return stop_detail::stopSignal != 0; }

    // Throws the Failure for a signal that arrived: exit code 128 + N, the
    // message saying that `output` was not written.
    static void check(const std::string& output) {
        const int signal = stop_detail::stopSignal;
        if (signal == 0) return;
        const std::string stopped = signal == SIGINT    ? "interrupted"
                                    : signal == SIGTERM ? "stopped by SIGTERM"
#ifndef _WIN32
                                    : signal == SIGHUP ? "stopped by SIGHUP (the terminal closed)"
#endif
                                                       : "stopped by SIGQUIT";
        throw Failure(static_cast<Exit>(EXIT_SIGNAL + signal),
                      stopped + "; " + output + " was not written");
    }

private:
#ifdef _WIN32
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM};
    void (*previous_[std::size(SIGNALS)])(int){};
#else
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(SIGNALS)]{};
#endif
};

}  // namespace zq::tool
