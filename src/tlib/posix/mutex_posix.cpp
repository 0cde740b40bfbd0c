// Re-entrant mutexes and condition variables over pthreads.
#include "tlib/thread/mutex.h"
#include "tlib/thread/condition_variable.h"

#include <pthread.h>
#include <stdlib.h>
#include <tnsdk/tlib/assert.h>

// Keeps each pthread mutex and condition variable in a heap block of its own, which New allocates
// and Delete destroys and frees. The handles are pointers to these blocks, so a handle must not be
// used after Delete. Failed pthread calls are asserted instead of being returned, except in
// TryLock, whose result tells whether the lock was taken.
struct tnMutex::MutexImpl
{
    pthread_mutex_t m_Mutex;
};

struct tnConditionVariable::ConditionVariableImpl
{
    pthread_cond_t m_Condition;
};

namespace tnMutex
{
    Mutex New()
    {
        Mutex mutex = (Mutex)malloc(sizeof(MutexImpl));
        TN_ASSERT(mutex);
        pthread_mutexattr_t attr;
        int ret = pthread_mutexattr_init(&attr);
        TN_ASSERT(ret == 0);
        // Recursive, so the owning thread can lock again without blocking itself; each Lock or
        // successful TryLock needs its own Unlock.
        ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        TN_ASSERT(ret == 0);
        ret = pthread_mutex_init(&mutex->m_Mutex, &attr);
        TN_ASSERT(ret == 0);
        pthread_mutexattr_destroy(&attr);
        return mutex;
    }

    // No thread may hold the mutex or wait for it here.
    void Delete(Mutex mutex)
    {
        TN_ASSERT(mutex);
        int ret = pthread_mutex_destroy(&mutex->m_Mutex);
        TN_ASSERT(ret == 0);
        free(mutex);
    }

    void Lock(Mutex mutex)
    {
        TN_ASSERT(mutex);
        int ret = pthread_mutex_lock(&mutex->m_Mutex);
        TN_ASSERT(ret == 0);
    }

    void Unlock(Mutex mutex)
    {
        TN_ASSERT(mutex);
        int ret = pthread_mutex_unlock(&mutex->m_Mutex);
        TN_ASSERT(ret == 0);
    }

    // False means another thread holds the mutex, but other pthread errors give false too.
    bool TryLock(Mutex mutex)
    {
        TN_ASSERT(mutex);
        return pthread_mutex_trylock(&mutex->m_Mutex) == 0;
    }
}

namespace tnConditionVariable
{
    ConditionVariable New()
    {
        ConditionVariable condition = (ConditionVariable)malloc(sizeof(ConditionVariableImpl));
        TN_ASSERT(condition);
        int ret = pthread_cond_init(&condition->m_Condition, 0);
        TN_ASSERT(ret == 0);
        return condition;
    }

    void Delete(ConditionVariable condition)
    {
        TN_ASSERT(condition);
        int ret = pthread_cond_destroy(&condition->m_Condition);
        TN_ASSERT(ret == 0);
        free(condition);
    }

    // The caller must hold the mutex, locked once: a wait may not release a recursive mutex that
    // was locked more often. Wake-ups can be spurious, so test the awaited condition in a loop.
    void Wait(ConditionVariable condition, tnMutex::Mutex mutex)
    {
        TN_ASSERT(condition);
        TN_ASSERT(mutex);
        int ret = pthread_cond_wait(&condition->m_Condition, &mutex->m_Mutex);
        TN_ASSERT_MSG(ret == 0, "ret");
    }

    void Signal(ConditionVariable condition)
    {
        TN_ASSERT(condition);
        int ret = pthread_cond_signal(&condition->m_Condition);
        TN_ASSERT(ret == 0);
    }

    void Broadcast(ConditionVariable condition)
    {
        TN_ASSERT(condition);
        int ret = pthread_cond_broadcast(&condition->m_Condition);
        TN_ASSERT(ret == 0);
    }
}
