// Named threads with explicit stack sizes, and thread-local storage.
#ifndef TN_TLIB_THREAD_THREAD_H
#define TN_TLIB_THREAD_THREAD_H

#include <stdint.h>

namespace tnThread
{
    typedef uint64_t Thread;
    typedef uint32_t TlsKey;
    typedef void (*ThreadStart)(void* arg);

    // Bytes of the alternate stack that signal handlers of a thread New
    // started run on, so that a handler still runs after a stack overflow.
    static const uint32_t SIGNAL_STACK_SIZE = 256 * 1024;

    // Starts entry(arg) on a new thread with the given stack size in bytes
    // (raised to the platform minimum when below it) and names it. The
    // thread has its own signal stack until entry returns.
    Thread New(ThreadStart entry, uint32_t stack_size, void* arg, const char* name);
    void   Join(Thread thread);
    void   Detach(Thread thread);
    Thread GetCurrentThread();
    // Names are cut to the 15 characters the platform keeps.
    void   SetThreadName(Thread thread, const char* name);

    TlsKey AllocTls();
    void   FreeTls(TlsKey key);
    void   SetTlsValue(TlsKey key, void* value);
    // Null until set on the calling thread.
    void*  GetTlsValue(TlsKey key);
}

#endif
