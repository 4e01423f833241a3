// Counting what a module does inside its calls: allocations, frees, lock
// waits and blocking system calls.
//
// zqhost interposes the C allocator, the pthread lock calls and the common
// blocking system-call wrappers (validate_intercept.cpp). Every interposed
// function counts into the calling thread's counters while that thread is
// inside a module call (a ModuleCallScope), and forwards to the C library.
// The validator opens a scope around each call into a module and closes it
// again while the module calls back into the host, so only the module's own
// work is counted.
#pragma once

#include <cstdint>

namespace zq::validate {

struct CallCounters {
    uint64_t allocations = 0;  // malloc, calloc, realloc, aligned allocations, operator new
    uint64_t frees = 0;        // free, realloc of a block, operator delete
    uint64_t locks = 0;        // mutex, read-write lock, condition and semaphore waits
    uint64_t blocking = 0;     // sleeps, reads, writes, opens, polls, yields
};

// The calling thread's counters since it started.
CallCounters threadCounters();

// Counting on for the calling thread while it lives, restored after.
class ModuleCallScope {
public:
    explicit ModuleCallScope(bool counting = true);
    ~ModuleCallScope();
    ModuleCallScope(const ModuleCallScope&) = delete;
    ModuleCallScope& operator=(const ModuleCallScope&) = delete;

private:
    bool saved_;
};

}  // namespace zq::validate
