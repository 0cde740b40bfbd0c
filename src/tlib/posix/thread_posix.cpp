// Threads and thread-local storage over pthreads.
#include "tlib/thread/thread.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <tnsdk/tlib/assert.h>

// Wraps pthread threads and keys in opaque handles, copying a thread's pthread_t bytewise into and
// out of its handle. A new thread takes over a heap record with its entry and argument, sets up
// its own signal stack, runs the entry and undoes the setup. Failures of the wrapped calls mostly
// go to asserts, since few of these functions return an error.
static_assert(sizeof(pthread_t) <= sizeof(tnThread::Thread), "pthread_t must fit a Thread");
static_assert(sizeof(pthread_key_t) <= sizeof(tnThread::TlsKey), "pthread_key_t must fit a TlsKey");

namespace tnThread
{
    // Allocated by New and freed by the new thread, so New must not touch it once pthread_create
    // has succeeded.
    struct StartRecord
    {
        ThreadStart m_Entry;
        void*       m_Arg;
    };

    // The thread's own alternate signal stack and the one it replaced (a
    // sanitizer runtime may have installed one, and frees what it finds
    // installed when the thread ends).
    struct SignalStack
    {
        void*   m_Memory;
        stack_t m_Previous;
    };

    // Failure is tolerated: m_Memory stays null and the thread runs without a stack of its own for
    // handlers. m_Previous is filled in only when m_Memory ends up set.
    static void InstallSignalStack(SignalStack* stack)
    {
        stack->m_Memory = 0;
        // Mapped: the pages a handler never touches cost nothing.
        void* memory = mmap(0, SIGNAL_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t alt;
        memset(&alt, 0, sizeof(alt));
        alt.ss_sp = memory;
        alt.ss_size = SIGNAL_STACK_SIZE;
        if (sigaltstack(&alt, &stack->m_Previous) != 0)
        {
            munmap(memory, SIGNAL_STACK_SIZE);
            return;
        }
        stack->m_Memory = memory;
    }

    static void RemoveSignalStack(SignalStack* stack)
    {
        if (!stack->m_Memory)
            return;
        // The old stack goes back before the memory is unmapped; otherwise a signal arriving in
        // between would run its handler on unmapped pages.
        sigaltstack(&stack->m_Previous, 0);
        munmap(stack->m_Memory, SIGNAL_STACK_SIZE);
    }

    static void* ThreadMain(void* arg)
    {
        StartRecord record = *(StartRecord*)arg;
        free(arg);
        SignalStack stack;
        InstallSignalStack(&stack);
        // The entry has to return normally: leaving through pthread_exit would skip the removal
        // below.
        record.m_Entry(record.m_Arg);
        RemoveSignalStack(&stack);
        return 0;
    }

    Thread New(ThreadStart entry, uint32_t stack_size, void* arg, const char* name)
    {
        pthread_attr_t attr;
        int ret = pthread_attr_init(&attr);
        TN_ASSERT(ret == 0);

        // The minimum is a run-time value on glibc.
        long min_stack = sysconf(_SC_THREAD_STACK_MIN);
        size_t size = stack_size;
        // pthread_attr_setstacksize rejects sizes under the minimum, so small requests are raised:
        // 4096 with a minimum of 16384 becomes 16384. sysconf gives -1 when it has no value, and
        // the request then stands.
        if (min_stack > 0 && size < (size_t)min_stack)
            size = (size_t)min_stack;
        ret = pthread_attr_setstacksize(&attr, size);
        TN_ASSERT(ret == 0);

        StartRecord* record = (StartRecord*)malloc(sizeof(StartRecord));
        TN_ASSERT(record != 0);
        record->m_Entry = entry;
        record->m_Arg = arg;

        pthread_t thread;
        ret = pthread_create(&thread, &attr, ThreadMain, record);
        pthread_attr_destroy(&attr);
        TN_ASSERT_MSG(ret == 0, "thread");

        // Zeroed first so that bytes beyond pthread_t are defined and handles of the same thread
        // compare equal.
        Thread handle = 0;
        memcpy(&handle, &thread, sizeof(thread));
        // The thread is still joinable here, so its handle stays valid even if the entry has
        // already returned.
        if (name)
            SetThreadName(handle, name);
        return handle;
    }

    static pthread_t ToPthread(Thread thread)
    {
        pthread_t t;
        memcpy(&t, &thread, sizeof(t));
        return t;
    }

    void Join(Thread thread)
    {
        int ret = pthread_join(ToPthread(thread), 0);
        TN_ASSERT(ret == 0);
    }

    // A thread gets either one Join or one Detach; its handle must not be used for either again.
    void Detach(Thread thread)
    {
        int ret = pthread_detach(ToPthread(thread));
        TN_ASSERT(ret == 0);
    }

    Thread GetCurrentThread()
    {
        pthread_t self = pthread_self();
        Thread handle = 0;
        memcpy(&handle, &self, sizeof(self));
        return handle;
    }

    void SetThreadName(Thread thread, const char* name)
    {
        // The kernel keeps 15 characters and the terminator.
        char short_name[16];
        strncpy(short_name, name, sizeof(short_name) - 1);
        // strncpy leaves no terminator when the name fills the space. pthread_setname_np refuses
        // longer names outright, so "abcdefghijklmnopqrst" is cut to "abcdefghijklmno".
        short_name[sizeof(short_name) - 1] = 0;
        pthread_setname_np(ToPthread(thread), short_name);
    }

    TlsKey AllocTls()
    {
        pthread_key_t key;
        // No destructor is registered, so whoever stores a pointer must free it before the thread
        // ends or the key is deleted.
        int ret = pthread_key_create(&key, 0);
        TN_ASSERT_MSG(ret == 0, "ret");
        return (TlsKey)key;
    }

    void FreeTls(TlsKey key)
    {
        int ret = pthread_key_delete((pthread_key_t)key);
        TN_ASSERT_MSG(ret == 0, "ret");
    }

    void SetTlsValue(TlsKey key, void* value)
    {
        int ret = pthread_setspecific((pthread_key_t)key, value);
        TN_ASSERT_MSG(ret == 0, "ret");
    }

    // Gives null in a thread that has not stored a value under this key.
    void* GetTlsValue(TlsKey key)
    {
        return pthread_getspecific((pthread_key_t)key);
    }
}
