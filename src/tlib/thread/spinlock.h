// A busy-wait lock for sections of a few instructions. Zero is free, so a
// spin lock in static storage needs no set-up. Not re-entrant.
#ifndef TN_TLIB_THREAD_SPINLOCK_H
#define TN_TLIB_THREAD_SPINLOCK_H

#include <sched.h>
#include <stdint.h>

namespace tnSpinlock
{
    typedef int64_t Spinlock;

    inline void Init(Spinlock* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

    // Waiters spin on a plain read, which keeps the line shared, and yield
    // once the wait is long enough that the holder was likely descheduled.
    inline void Lock(Spinlock* lock)
    {
        for (uint32_t spins = 0; __atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0;)
        {
            while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0)
            {
                if (++spins < 128)
                {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
                else
                {
                    sched_yield();
                }
            }
        }
    }

    inline bool TryLock(Spinlock* lock)
    {
        int64_t expected = 0;
        return __atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }

    inline void Unlock(Spinlock* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

    class ScopedLock
    {
    public:
        explicit ScopedLock(Spinlock* lock) : m_Lock(lock) { Lock(m_Lock); }
        ~ScopedLock() { Unlock(m_Lock); }
    private:
        Spinlock* m_Lock;
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
    };
}

#endif
