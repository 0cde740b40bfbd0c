// Re-entrant mutexes: the owner may lock again and unlocks as often as it locked.
#ifndef TN_TLIB_THREAD_MUTEX_H
#define TN_TLIB_THREAD_MUTEX_H

namespace tnMutex
{
    typedef struct MutexImpl* Mutex;

    Mutex New();
    void  Delete(Mutex mutex);
    void  Lock(Mutex mutex);
    void  Unlock(Mutex mutex);
    // True when taken.
    bool  TryLock(Mutex mutex);

    class LockGuard
    {
    public:
        explicit LockGuard(Mutex mutex) : m_Mutex(mutex) { Lock(m_Mutex); }
        ~LockGuard() { Unlock(m_Mutex); }
    private:
        Mutex m_Mutex;
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;
    };
}

#define TN_MUTEX_SCOPED_LOCK_CAT2(a, b) a##b
#define TN_MUTEX_SCOPED_LOCK_CAT(a, b) TN_MUTEX_SCOPED_LOCK_CAT2(a, b)
#define TN_MUTEX_SCOPED_LOCK(mutex) tnMutex::LockGuard TN_MUTEX_SCOPED_LOCK_CAT(_lock_guard_, __LINE__)(mutex)

#endif
