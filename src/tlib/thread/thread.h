// Named threads with explicit stack sizes, and thread-local storage.
#ifndef TN_TLIB_THREAD_THREAD_H
#define TN_TLIB_THREAD_THREAD_H

#include <stdint.h>

namespace tnThread
{
    typedef uint64_t Thread;
    typedef uint32_t TlsKey;
    typedef void (*ThreadStart)(void* arg);

    // Starts entry(arg) on a new thread with the given stack size in bytes
    // (raised to the platform minimum when below it) and names it.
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
