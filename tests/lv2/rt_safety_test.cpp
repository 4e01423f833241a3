// The path from an LV2 run, and from the host library's Instance::run, down
// to a module's process routine is real-time safe: no allocation and no
// lock, so nothing on it can wait for another thread; in particular not for
// an instance that opens (and fills shared tables) at the same time.
//
// This program counts, on the thread that runs, every allocation (operator
// new, and malloc where no sanitizer owns it) and every lock call (mutexes,
// reader-writer locks, condition waits, semaphores) made between the start
// and the end of each run call. It exports its definitions, so that they
// take the place of the C++ and C libraries' ones in the plug-in too.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "lilv_rig.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long lockCalls = 0;

void countAllocation() {
    if (counting) ++allocations;
}
void countLock() {
    if (counting) ++lockCalls;
}

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
// Uncounted: the C allocator below counts itself.
void* rawAlloc(size_t n) { return __libc_malloc(n); }
#else
void* rawAlloc(size_t n) { return std::malloc(n); }
#endif

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// --- allocation -----------------------------------------------------------
// The replaced operators allocate with malloc and release with free, which
// GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    countAllocation();
    if (void* p = rawAlloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    countAllocation();
    return rawAlloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
    countAllocation();
    if (void* p = std::aligned_alloc(
            static_cast<size_t>(a),
            (n + static_cast<size_t>(a) - 1) / static_cast<size_t>(a) * static_cast<size_t>(a)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__)
// The C library's allocator, counted (the sanitizer owns malloc in its build).
extern "C" {
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    countAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    countAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    countAllocation();
    return __libc_realloc(p, n);
}
}
#endif

// --- locks ----------------------------------------------------------------

namespace {
using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using SemFn = int (*)(sem_t*);

// Resolved before main, while one thread runs; until then a lock call has no
// one to wait for and succeeds at once.
struct RealLocks {
    MutexFn mutexLock = nullptr, mutexTrylock = nullptr;
    RwFn rdlock = nullptr, wrlock = nullptr, tryrdlock = nullptr, trywrlock = nullptr;
    CondWaitFn condWait = nullptr;
    CondTimedFn condTimedwait = nullptr;
    SemFn semWait = nullptr, semTrywait = nullptr;
};
RealLocks locks;
__attribute__((constructor(101))) void resolveLocks() {
    RealLocks r;
    r.mutexLock = real<MutexFn>("pthread_mutex_lock");
    r.mutexTrylock = real<MutexFn>("pthread_mutex_trylock");
    r.rdlock = real<RwFn>("pthread_rwlock_rdlock");
    r.wrlock = real<RwFn>("pthread_rwlock_wrlock");
    r.tryrdlock = real<RwFn>("pthread_rwlock_tryrdlock");
    r.trywrlock = real<RwFn>("pthread_rwlock_trywrlock");
    r.condWait = real<CondWaitFn>("pthread_cond_wait");
    r.condTimedwait = real<CondTimedFn>("pthread_cond_timedwait");
    r.semWait = real<SemFn>("sem_wait");
    r.semTrywait = real<SemFn>("sem_trywait");
    locks = r;
}
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    countLock();
    return locks.mutexLock ? locks.mutexLock(m) : 0;
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    countLock();
    return locks.mutexTrylock ? locks.mutexTrylock(m) : 0;
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    countLock();
    return locks.rdlock ? locks.rdlock(l) : 0;
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    countLock();
    return locks.wrlock ? locks.wrlock(l) : 0;
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) {
    countLock();
    return locks.tryrdlock ? locks.tryrdlock(l) : 0;
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* l) {
    countLock();
    return locks.trywrlock ? locks.trywrlock(l) : 0;
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    countLock();
    return locks.condWait ? locks.condWait(c, m) : 0;
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    countLock();
    return locks.condTimedwait ? locks.condTimedwait(c, m, t) : 0;
}
int sem_wait(sem_t* s) {
    countLock();
    return locks.semWait ? locks.semWait(s) : 0;
}
int sem_trywait(sem_t* s) {
    countLock();
    return locks.semTrywait ? locks.semTrywait(s) : 0;
}
}

namespace {

using zq::lv2::Variant;
using zq::test::defaultRender;
using zq::test::Lv2Instance;
using zq::test::Render;
using zq::test::renderLv2;
using zq::test::Samples;

struct Counts {
    long allocations = 0, locks = 0;
};

// Counts what the runs of `plugin` do on this thread.
void countRuns(Lv2Instance& plugin, Counts& counts) {
    plugin.aroundRun = [&counts](bool entering) {
        if (entering) {
            allocations = lockCalls = 0;
            counting = true;
            return;
        }
        counting = false;
        counts.allocations += allocations;
        counts.locks += lockCalls;
    };
}

// Every input moving: audio, controls changing at every run (ramps over the
// render), lists stepping through their choices.
Render moving(const zq::lv2::PluginMeta& meta, Variant variant, size_t frames) {
    Render r = defaultRender(meta.slug, variant, frames);
    for (const auto& p : meta.ports) {
        Samples& in = r.inputs[static_cast<size_t>(p.pin)];
        for (size_t i = 0; i < in.size(); ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(frames);
            switch (p.role) {
            case zq::lv2::Role::Audio:
                in[i] = static_cast<float>((i * 7919 % 200)) / 100.0f - 1.0f;
                break;
            case zq::lv2::Role::Control: in[i] = p.minimum + (p.maximum - p.minimum) * t; break;
            case zq::lv2::Role::List: in[i] = std::floor(t * 40.0f); break;
            case zq::lv2::Role::Output: break;
            }
        }
    }
    return r;
}

std::vector<uint32_t> runSizes() {
    std::vector<uint32_t> runs;
    for (uint32_t n = 1; n <= 256; n += 17) runs.push_back(n);
    runs.push_back(256);
    return runs;
}

TEST(RealTimeSafety, Lv2RunNeitherAllocatesNorLocks) {
    for (const auto& meta : zq::lv2::plugins())
        for (Variant v : {Variant::Control, Variant::Cv})
            for (int32_t maxBlock : {256, 0}) {
                const Render r = moving(meta, v, 20000);
                Lv2Instance plugin(zq::lv2::pluginUri(meta, v), 48000.0, maxBlock);
                plugin.activate();
                Counts counts;
                countRuns(plugin, counts);
                renderLv2(plugin, r,
                          maxBlock > 0 ? runSizes() : std::vector<uint32_t>{1, 3000, 700});
                EXPECT_EQ(counts.allocations, 0) << zq::lv2::pluginUri(meta, v);
                EXPECT_EQ(counts.locks, 0) << zq::lv2::pluginUri(meta, v);
            }
}

// zqhost's path: Instance::run with events of every kind, the module
// announcing states as it goes.
TEST(RealTimeSafety, HostInstanceRunNeitherAllocatesNorLocks) {
    for (const auto& meta : zq::lv2::plugins()) {
        zq::host::Host host;
        zq::host::Instance inst(
            host, zq::host::Library::load(std::string(ZQ_LV2_BUNDLE) + "/" + meta.file), 48000.0f,
            128);
        inst.open();
        std::vector<zq::host::PinEvent> events;
        for (const auto& pin : inst.pins())
            if (pin.isInput())
                events.push_back({0, pin.index, pin.isAudio() ? STATE_STREAMING : STATE_STEP});
        std::vector<zq::host::PinEvent> later;
        for (const auto& pin : inst.pins())
            if (pin.isInput()) later.push_back({64, pin.index, STATE_STEP, pin.isList(), 1});
        allocations = lockCalls = 0;
        for (int block = 0; block < 50; ++block) {
            counting = true;
            inst.run(128, block == 0 ? std::span(events) : std::span(later));
            counting = false;
            inst.clearAnnouncements();
        }
        EXPECT_EQ(allocations, 0) << meta.file;
        EXPECT_EQ(lockCalls, 0) << meta.file;
    }
}

// While another instance of the same Host is inside open (here: the open
// lock held as long as a slow table fill would hold it), a running instance
// runs on: run never waits for an open.
TEST(RealTimeSafety, AnOpeningInstanceNeverHoldsUpARunningOne) {
    zq::host::Host host;
    zq::host::Instance running(
        host, zq::host::Library::load(std::string(ZQ_LV2_BUNDLE) + "/zq-lpf-over.sem"), 48000.0f,
        256);
    running.open();
    std::unique_lock opening(host.openLock());
    auto ran = std::async(std::launch::async, [&running] {
        for (int i = 0; i < 100; ++i) running.run(256);
        return true;
    });
    const auto status = ran.wait_for(std::chrono::seconds(20));
    opening.unlock();  // so that a run that waited can finish
    EXPECT_EQ(status, std::future_status::ready) << "run waited for the open lock";
    EXPECT_TRUE(ran.get());
}

// Plug-ins instantiated, activated (which opens a module and may fill shared
// tables) and freed on another thread all the while: the running plug-in's
// runs still neither allocate nor lock.
TEST(RealTimeSafety, Lv2RunStaysLockFreeWhileOtherInstancesOpen) {
    const auto& meta = zq::lv2::plugins()[0];
    const Render r = moving(meta, Variant::Cv, 48000);
    // Made before the other thread starts: lilv's world is used by one thread at a time.
    Lv2Instance plugin(zq::lv2::pluginUri(meta, Variant::Cv), 48000.0, 256);
    plugin.activate();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread opener([&] {
        while (!stop) {
            for (const auto& m : zq::lv2::plugins()) {
                Lv2Instance other(zq::lv2::pluginUri(m, Variant::Control), 44100.0, 512);
                other.activate();
                other.deactivate();
                ++opened;
            }
        }
    });
    Counts counts;
    countRuns(plugin, counts);
    while (opened < 20) std::this_thread::yield();
    renderLv2(plugin, r, {256, 31, 1});
    stop = true;
    opener.join();
    EXPECT_GE(opened, 20);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

// The counters themselves: an allocation and a lock on the counting thread
// are seen.
TEST(RealTimeSafety, TheCountersSeeAllocationsAndLocks) {
    std::mutex m;
    allocations = lockCalls = 0;
    counting = true;
    auto* p = new int(3);
    m.lock();
    m.unlock();
    counting = false;
    delete p;
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(lockCalls, 1);
}

}  // namespace
