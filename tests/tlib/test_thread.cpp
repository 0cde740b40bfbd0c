/*
 * Runs the thread, mutex, condition variable, spinlock and aligned allocation calls for real and
 * checks what can be observed from outside. The tests that start a thread mostly hand it a pointer
 * to a struct on the test's own stack, let it write its findings there, and read them after Join.
 * That join does two jobs: it makes the thread's writes visible to the test, and it keeps the
 * struct alive for as long as the thread uses it.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include "tlib/thread/condition_variable.h"
#include "tlib/core/memory.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/spinlock.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"

namespace
{
    // Shared between the test and the thread it starts. The thread fills in the name, stack size
    // and handle, and the test reads them once it has joined.
    struct NameProbe
    {
        // Atomic because the test stores it while the thread is polling it; the other fields are
        // never touched by both sides at the same time.
        std::atomic<bool> m_Go;
        char              m_Name[32];
        size_t            m_StackSize;
        tnThread::Thread  m_Self;
    };

    void ReadOwnName(void* arg)
    {
        NameProbe* probe = (NameProbe*)arg;
        // New names the thread after starting it: wait until it has returned.
        while (!probe->m_Go.load())
            tnTime::Sleep(100);
        // Linux limits a thread name to 15 characters plus the terminator, so 32 bytes hold any
        // name without an ERANGE failure.
        pthread_getname_np(pthread_self(), probe->m_Name, sizeof(probe->m_Name));
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the size is what the thread really got
        // and not what was asked for. The call may allocate inside attr, hence the destroy below.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &probe->m_StackSize);
        pthread_attr_destroy(&attr);
        probe->m_Self = tnThread::GetCurrentThread();
    }
}

TEST(Thread, NameAndStackSize)
{
    struct Case { const char* name; const char* expected; uint32_t stack; };
    // Names are cut to 15 characters: "a_name_longer_than_fifteen" keeps "a_name_longer_t".
    const Case cases[] = {
        { "GetHostByName", "GetHostByName", 128 * 1024 },
        { "a_name_longer_than_fifteen", "a_name_longer_t", 256 * 1024 },
        { "log", "log", 512 * 1024 },
        { "tiny", "tiny", 1024 }, // below the platform minimum: raised to it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NameProbe probe;
        // Must be cleared before the thread starts, since the constructor leaves the probe
        // uninitialised and the thread polls this at once.
        probe.m_Go = false;
        memset(probe.m_Name, 0, sizeof(probe.m_Name));
        tnThread::Thread t = tnThread::New(ReadOwnName, c.stack, &probe, c.name);
        // Releases the thread from its polling loop. Joining before this store would wait forever.
        probe.m_Go = true;
        tnThread::Join(t);
        EXPECT_STREQ(c.expected, probe.m_Name);
        // The thread sees itself under the handle New answered.
        EXPECT_EQ(t, probe.m_Self);
        EXPECT_NE(tnThread::GetCurrentThread(), probe.m_Self);
        // The C library may hand out a cached stack that is somewhat larger.
        EXPECT_GE(probe.m_StackSize, (size_t)c.stack);
    }
}

TEST(Thread, Tls)
{
    tnThread::TlsKey key = tnThread::AllocTls();
    EXPECT_EQ(nullptr, tnThread::GetTlsValue(key));
    int mine = 1;
    tnThread::SetTlsValue(key, &mine);
    // Starts as a non-null value, so a null afterwards proves that the thread ran and read its own
    // empty slot.
    void* seen_by_other = (void*)1;
    struct Arg { tnThread::TlsKey key; void** out; } arg = { key, &seen_by_other };
    tnThread::Thread t = tnThread::New([](void* a) {
        Arg* arg = (Arg*)a;
        *arg->out = tnThread::GetTlsValue(arg->key);
    }, 64 * 1024, &arg, "tls");
    tnThread::Join(t);
    EXPECT_EQ(nullptr, seen_by_other);
    EXPECT_EQ(&mine, tnThread::GetTlsValue(key));
    tnThread::FreeTls(key);
}

namespace
{
    // Stamped at the start of every page of the thread's alternate stack.
    struct StackMark
    {
        stack_t  m_Seen;
        uint64_t m_Mark;
    };

    // Gives the stamp for the page at offset: the run's mark XORed with the page's address. With a
    // stack at 0x7000 and offset 0x1000 that is m_Mark ^ 0x8000, so no two pages of a stack share
    // a stamp. The thread writes with it and the test compares with it, so both must use the same
    // m_Seen and m_Mark.
    uint64_t PageMark(const StackMark* m, size_t offset)
    {
        return m->m_Mark ^ ((uint64_t)(uintptr_t)m->m_Seen.ss_sp + offset);
    }

    void StampAltStack(void* arg)
    {
        StackMark* m = (StackMark*)arg;
        // A null first argument changes nothing and just reports the calling thread's current
        // alternate stack.
        sigaltstack(0, &m->m_Seen);
        if (!m->m_Seen.ss_sp || (m->m_Seen.ss_flags & SS_DISABLE))
            return;
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        for (size_t offset = 0; offset < m->m_Seen.ss_size; offset += page)
        {
            uint64_t mark = PageMark(m, offset);
            memcpy((char*)m->m_Seen.ss_sp + offset, &mark, sizeof(mark));
        }
    }
}

TEST(Thread, SignalStackLivesAsLongAsTheThread)
{
    stack_t before;
    ASSERT_EQ(0, sigaltstack(0, &before));
    StackMark m;
    memset(&m, 0, sizeof(m));
    // Mixing in the process id and the clock makes the mark vary between runs, so leftover or
    // unrelated memory is very unlikely to match it.
    m.m_Mark = 0x746e2d616c74ull ^ ((uint64_t)getpid() << 32) ^ (uint64_t)tnTime::GetMonotonicTime();
    tnThread::Thread t = tnThread::New(StampAltStack, 64 * 1024, &m, "altstack");
    tnThread::Join(t);
    EXPECT_EQ(0, m.m_Seen.ss_flags & SS_DISABLE);
    EXPECT_EQ((size_t)tnThread::SIGNAL_STACK_SIZE, m.m_Seen.ss_size);
    // Stops the test here on a null address, because the page scan below is based on it.
    ASSERT_NE(nullptr, m.m_Seen.ss_sp);
    EXPECT_NE(before.ss_sp, m.m_Seen.ss_sp) << "not the starting thread's";
    // Unmapped once the thread is done. The range may since have been mapped
    // again by someone else (a sanitizer runtime does), so a page only counts
    // as kept when it still holds the thread's stamp; the read goes through
    // /proc/self/mem so that an unmapped or inaccessible page cannot fault.
    int mem = open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(mem, 0);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint32_t kept = 0;
    for (size_t offset = 0; offset < m.m_Seen.ss_size; offset += page)
    {
        uint64_t found = 0;
        ssize_t n = pread(mem, &found, sizeof(found), (off_t)((uintptr_t)m.m_Seen.ss_sp + offset));
        // Adds 1 when all 8 bytes were read and they match. For an unmapped page pread returns -1,
        // so the comparison is skipped and 0 is added.
        kept += n == (ssize_t)sizeof(found) && found == PageMark(&m, offset);
    }
    close(mem);
    EXPECT_EQ(0u, kept);
}

TEST(Mutex, ReentrantAndTryLock)
{
    tnMutex::Mutex m = tnMutex::New();
    tnMutex::Lock(m);
    tnMutex::Lock(m); // the owner may lock again
    // Third acquisition by the owner. The two unlocks below bring the count from 3 down to 1,
    // which is what the next thread runs into.
    EXPECT_TRUE(tnMutex::TryLock(m));
    tnMutex::Unlock(m);
    tnMutex::Unlock(m);

    // Still held once: another thread cannot take it.
    bool taken = true;
    // taken begins as true, so the false expected below can only come from the thread's own
    // TryLock.
    struct Arg { tnMutex::Mutex m; bool* taken; } arg = { m, &taken };
    tnThread::Thread t = tnThread::New([](void* a) {
        Arg* arg = (Arg*)a;
        *arg->taken = tnMutex::TryLock(arg->m);
    }, 64 * 1024, &arg, "trylock");
    tnThread::Join(t);
    EXPECT_FALSE(taken);

    tnMutex::Unlock(m);
    t = tnThread::New([](void* a) {
        Arg* arg = (Arg*)a;
        *arg->taken = tnMutex::TryLock(arg->m);
        // The thread that got the mutex has to give it back itself, so that it is free when the
        // test deletes it.
        if (*arg->taken)
            tnMutex::Unlock(arg->m);
    }, 64 * 1024, &arg, "trylock");
    tnThread::Join(t);
    EXPECT_TRUE(taken);
    tnMutex::Delete(m);
}

TEST(MutexDeath, NullHandles)
{
    // The statement runs in a child process, which must die with "mutex" in its error output; the
    // test process itself carries on.
    EXPECT_DEATH(tnMutex::Lock(0), "mutex");
    EXPECT_DEATH(tnConditionVariable::Signal(0), "condition");
}

TEST(ConditionVariable, ProducerConsumer)
{
    struct Shared
    {
        tnMutex::Mutex m;
        tnConditionVariable::ConditionVariable cv;
        int produced;
        int consumed;
    } s = { tnMutex::New(), tnConditionVariable::New(), 0, 0 };

    tnThread::Thread consumer = tnThread::New([](void* a) {
        Shared* s = (Shared*)a;
        tnMutex::LockGuard lock(s->m);
        while (s->consumed < 1000)
        {
            // Checked under the lock and in a loop: a signal sent before the consumer waits is not
            // lost, since the counts already differ, and a spurious wakeup just waits again.
            while (s->produced == s->consumed)
                tnConditionVariable::Wait(s->cv, s->m);
            // Catches up in one step, for instance from 3 to 7, so several signals may be served
            // by one wakeup. It still ends at exactly 1000 because the producer stops there.
            s->consumed = s->produced;
        }
    }, 64 * 1024, &s, "consumer");

    for (int i = 0; i < 1000; ++i)
    {
        // Held for one iteration at a time, which lets the consumer in between increments.
        tnMutex::LockGuard lock(s.m);
        s.produced++;
        tnConditionVariable::Signal(s.cv);
    }
    tnThread::Join(consumer);
    EXPECT_EQ(1000, s.consumed);
    tnConditionVariable::Delete(s.cv);
    tnMutex::Delete(s.m);
}

TEST(Spinlock, GuardsCounter)
{
    // Static storage also lets the thread function use the lock and counter without capturing
    // them; a capturing lambda would not convert to a plain function pointer.
    static tnSpinlock::Spinlock lock; // zero in static storage: ready to use
    static int64_t counter = 0;
    const int THREADS = 4, N = 20000;
    tnThread::Thread threads[THREADS];
    for (int i = 0; i < THREADS; ++i)
    {
        threads[i] = tnThread::New([](void*) {
            for (int j = 0; j < N; ++j)
            {
                tnSpinlock::ScopedLock guard(&lock);
                // A plain, non-atomic increment: the total reaches 4 * 20000 = 80000 only if the
                // lock keeps the threads from overlapping.
                counter++;
            }
        }, 64 * 1024, 0, "spin");
    }
    for (int i = 0; i < THREADS; ++i)
        tnThread::Join(threads[i]);
    EXPECT_EQ(THREADS * N, counter);
    EXPECT_TRUE(tnSpinlock::TryLock(&lock));
    // Refused even to the thread that holds it, so unlike the mutex this lock is not reentrant.
    EXPECT_FALSE(tnSpinlock::TryLock(&lock));
    tnSpinlock::Unlock(&lock);
}

TEST(Memory, AlignedMalloc)
{
    struct Case { uint32_t alignment; tnMemory::Result expected; };
    // Accepted alignments are powers of two from 2 upwards; 0, 1, 3 and 6 are turned down.
    const Case cases[] = {
        { 0, tnMemory::RESULT_BAD_ALIGNMENT },
        { 1, tnMemory::RESULT_BAD_ALIGNMENT },
        { 3, tnMemory::RESULT_BAD_ALIGNMENT },
        { 6, tnMemory::RESULT_BAD_ALIGNMENT },
        { 2, tnMemory::RESULT_OK },
        { 4, tnMemory::RESULT_OK },
        { 16, tnMemory::RESULT_OK },
        { 4096, tnMemory::RESULT_OK },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        // A recognisable non-null value, used to show that a rejected call leaves the output
        // pointer alone.
        void* p = (void*)1;
        tnMemory::Result r = tnMemory::AlignedMalloc(&p, c.alignment, 100);
        EXPECT_EQ(c.expected, r);
        if (r == tnMemory::RESULT_OK)
        {
            EXPECT_EQ(0u, (uintptr_t)p % c.alignment);
            // Touches all 100 requested bytes, so the block must be writable to its end.
            memset(p, 0xab, 100);
            tnMemory::AlignedFree(p);
        }
        else
        {
            EXPECT_EQ((void*)1, p); // nothing allocated
        }
    }
}
