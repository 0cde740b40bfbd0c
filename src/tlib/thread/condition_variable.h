// Condition variables paired with tnMutex. Waiters loop on their own predicate:
// wake-ups may be spurious.
#ifndef TN_TLIB_THREAD_CONDITION_VARIABLE_H
#define TN_TLIB_THREAD_CONDITION_VARIABLE_H

#include "tlib/thread/mutex.h"

namespace tnConditionVariable
{
    typedef struct ConditionVariableImpl* ConditionVariable;

    ConditionVariable New();
    void Delete(ConditionVariable condition);
    // Releases the locked mutex while waiting; it is held again on return.
    void Wait(ConditionVariable condition, tnMutex::Mutex mutex);
    void Signal(ConditionVariable condition);
    void Broadcast(ConditionVariable condition);
}

#endif
