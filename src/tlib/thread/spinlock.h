// A busy-wait lock for sections of a few instructions. Zero is free, so a
// spin lock in static storage needs no set-up.
#ifndef TN_TLIB_THREAD_SPINLOCK_H
#define TN_TLIB_THREAD_SPINLOCK_H

#include <stdint.h>

namespace tnSpinlock
{
    typedef int64_t Spinlock;

    inline void Init(Spinlock* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

    inline void Lock(Spinlock* lock)
    {
        int64_t expected = 0;
        while (!__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            expected = 0;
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
