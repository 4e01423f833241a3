// The interposed allocator, lock and blocking-call entries of zqhost. They
// are exported from the executable (validate_exports.list), so a module
// library's calls reach them before the C library's. Each counts for the
// calling thread when it is inside a module call, then forwards.
//
// Under AddressSanitizer the sanitizer owns the allocator; allocations are
// then counted through its allocation hooks instead of by interposing.
#include "validate_intercept.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace zq::validate {
namespace {

// Static TLS: usable from inside malloc at any time, never allocates.
thread_local bool counting __attribute__((tls_model("initial-exec"))) = false;
// Only the owning thread touches its counters, so plain increments are enough and no atomics are
// needed.
thread_local CallCounters counters __attribute__((tls_model("initial-exec")));

}  // namespace

// Returns a copy. The counters are only ever incremented, so the cost of one stretch of work is
// the difference of two snapshots: 12 allocations before and 15 after mean 3.
CallCounters threadCounters() { return counters; }

// Scopes nest by saving the previous flag. A module call sets it to true, a host callback inside
// sets it to false, and each destructor puts back what it found, so scopes must end in reverse
// order on the thread that opened them.
ModuleCallScope::ModuleCallScope(bool on) : saved_(counting) { counting = on; }
ModuleCallScope::~ModuleCallScope() { counting = saved_; }

namespace {

// The note functions run inside malloc and the lock entries themselves, so they must neither
// allocate nor lock.
inline void noteAllocation() {
    if (counting) ++counters.allocations;
}
inline void noteFree() {
    if (counting) ++counters.frees;
}
inline void noteLock() {
    if (counting) ++counters.locks;
}
inline void noteBlocking() {
    if (counting) ++counters.blocking;
}

// The C library's entry that the interposed one forwards to, found once.
template <class F>
F next(std::atomic<void*>& slot, const char* name) {
    // Two threads may both find the slot empty. Each then looks up the same name and stores the
    // same address, so the second store changes nothing.
    void* f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        // RTLD_NEXT starts the search after the object that contains this code. A default lookup
        // could return the interposed function again, and forwarding would recurse without end.
        f = dlsym(RTLD_NEXT, name);
        slot.store(f, std::memory_order_release);
    }
    return reinterpret_cast<F>(f);
}

// Each expansion makes its own static slot inside the calling function. The slot is
// constant-initialised, so first use needs no initialisation guard, and decltype takes the
// signature from the declared function.
#define ZQ_NEXT(name)                               \
    static std::atomic<void*> slot_##name{nullptr}; \
    auto real = next<decltype(&::name)>(slot_##name, #name)

}  // namespace
}  // namespace zq::validate

using namespace zq::validate;

#if defined(ZQ_SANITIZER_ALLOCATOR)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void mallocHook(const volatile void*, size_t) { noteAllocation(); }
void freeHook(const volatile void*) { noteFree(); }
// The constant exists for its initialiser, which registers the hooks during static initialisation.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook);
}  // namespace
#else
extern "C" {
// The allocator forwards to glibc's own entry points rather than through ZQ_NEXT, because dlsym
// may itself allocate and would come straight back into malloc.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void free(void* p) {
    // Freeing null releases nothing, so it is not counted.
    if (p != nullptr) noteFree();
    __libc_free(p);
}
void* calloc(size_t n, size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    // A resize counts as one free plus one allocation, even if the block grows in place.
    // realloc(nullptr, 64) counts one allocation only, and realloc(p, 0) one free only.
    if (p != nullptr) noteFree();
    if (size != 0 || p == nullptr) noteAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and gives EINVAL. Rejected calls return before anything is counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    // Failure is the return value here, and *out keeps its old content.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}  // extern "C"
#endif

extern "C" {

// Counts every call, whether or not the mutex is contended.
int pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock();
    ZQ_NEXT(pthread_mutex_lock);
    return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    noteLock();
    ZQ_NEXT(pthread_rwlock_rdlock);
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    noteLock();
    ZQ_NEXT(pthread_rwlock_wrlock);
    return real(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    noteLock();
    ZQ_NEXT(pthread_cond_wait);
    return real(c, m);
}
int sem_wait(sem_t* s) {
    noteLock();
    ZQ_NEXT(sem_wait);
    return real(s);
}
int nanosleep(const struct timespec* want, struct timespec* left) {
    noteBlocking();
    ZQ_NEXT(nanosleep);
    return real(want, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* want,
                    struct timespec* left) {
    noteBlocking();
    ZQ_NEXT(clock_nanosleep);
    return real(clock, flags, want, left);
}
int usleep(useconds_t us) {
    noteBlocking();
    ZQ_NEXT(usleep);
    return real(us);
}
unsigned sleep(unsigned s) {
    noteBlocking();
    ZQ_NEXT(sleep);
    return real(s);
}
int sched_yield() {
    noteBlocking();
    ZQ_NEXT(sched_yield);
    return real();
}
// Counting comes before forwarding, so a read that fails or returns at once counts too. Nothing
// runs after the real call, which leaves errno as the C library set it.
ssize_t read(int fd, void* data, size_t size) {
    noteBlocking();
    ZQ_NEXT(read);
    return real(fd, data, size);
}
ssize_t write(int fd, const void* data, size_t size) {
    noteBlocking();
    ZQ_NEXT(write);
    return real(fd, data, size);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
    noteBlocking();
    ZQ_NEXT(poll);
    return real(fds, n, timeout);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
    noteBlocking();
    ZQ_NEXT(select);
    return real(n, r, w, e, timeout);
}
int open(const char* path, int flags, ...) {
    noteBlocking();
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    ZQ_NEXT(open);
    // The mode is passed on even when none was read: open(path, O_RDONLY) forwards 0, which is
    // ignored because no file is created.
    return real(path, flags, mode);
}

}  // extern "C"
