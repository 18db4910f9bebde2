// ThreadSanitizer builds only (VELOTAB_TSAN): the threads that Qt starts for
// itself are not watched; ours are, whole, Qt's code on them included.
//
// Debian's Qt is not instrumented, and on Linux its QMutex and QSemaphore are
// futex calls that ThreadSanitizer never sees. So it sees neither how Qt hands
// work to a thread of its own nor how it takes the results back: the raster
// paint engine's slices on Qt's thread pool ("Thread (pooled)"), the pool's
// own queue and tasks, the file dialog's QFileInfoGatherer, the xcb event
// reader under X, the D-Bus thread of the accessibility bridge. So the libc
// calls those threads make (malloc, free, memcpy) on memory they share with
// the window's thread or with each other read as races: over a thousand
// reports in a run of the suite. Their reports name no frame that a
// suppression could hold to: Debian strips Qt's internal symbols, so a pooled
// thread's stack is an interceptor and an address in libQt6Core or libQt6Gui,
// no more. A suppression by library would hide our own races too, since a
// Qt frame stands in the stack of every Qt call our threads make: a
// QByteArray made on the window's thread from bytes the work thread is
// writing would go unreported.
//
// So a thread whose creation comes from within Qt's own code (QThread::start,
// in libQt6Core) runs with its memory accesses ignored, from its first
// instruction. Its locks and waits are still seen, and so is the creation
// of a descriptor (.ci/tsan.supp has the one report that comes of it). No
// code of ours runs on such a thread: ours runs on the window's thread, which
// the process starts, and on the work thread, a std::thread, both watched in
// full.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <new>

extern "C" {
// ThreadSanitizer's own entry points, in its runtime.
int __interceptor_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}

namespace {

struct Start {
    void *(*routine)(void *);
    void *arg;
};

void *startUnwatched(void *p)
{
    const Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    __tsan_ignore_thread_begin();
    void *result = start.routine(start.arg);
    __tsan_ignore_thread_end(); // a thread may not end ignored
    return result;
}

// Whether the code at address lies in Qt's core library, the one that starts
// every thread of Qt's (QThread::start).
bool isInQtCore(const void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return false;
    const char *slash = std::strrchr(info.dli_fname, '/');
    const char *name = slash ? slash + 1 : info.dli_fname;
    return std::strcmp(name, "libQt6Core.so.6") == 0;
}

} // namespace

// Every pthread_create of the process comes here first: the executable's
// definition stands before the runtime's in the dynamic linker's order.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *),
                              void *arg) noexcept
{
    if (!isInQtCore(__builtin_return_address(0)))
        return __interceptor_pthread_create(thread, attr, routine, arg);
    auto *start = new (std::nothrow) Start{routine, arg};
    if (!start)
        return EAGAIN;
    const int result = __interceptor_pthread_create(thread, attr, startUnwatched, start);
    if (result != 0)
        delete start;
    return result;
}
