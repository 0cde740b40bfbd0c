// The load queue on its own "AsyncLoad" thread. Requests live in a ring of 16
// slots; a slot's buffer belongs to the worker from BeginLoad until its result
// is stored, and to the main thread from then until FreeLoad.
#include "resource/async/load_queue.h"

#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/thread/condition_variable.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/thread.h"

namespace tnLoadQueue
{
    // Reads run the factory's sources (HTTP and TLS among them) and preload
    // callbacks decode messages on this stack: 64 KiB is too little for those.
    static const uint32_t WORKER_STACK_SIZE = 1024 * 1024;
    // Capacity a slot's buffer is given before each read. The waiting total counts capacities, so
    // even a tiny file weighs at least 5120 bytes.
    static const uint32_t STANDARD_BUFFER_CAPACITY = 5120;
    // The worker stops reading ahead while this many bytes wait to be collected.
    static const uint64_t MAX_BYTES_WAITING = 4 * 1024 * 1024;

    struct Request
    {
        const char*    m_Name; // null while the slot is free
        const char*    m_CanonicalPath;
        tnArray<char>  m_Buffer;
        PreloadInfo    m_PreloadInfo;
        LoadResult     m_LoadResult;
    };

    // The counters keep m_Front <= m_Loaded <= m_Back, with at most 16 between the outer two. With
    // 3, 5 and 9, requests 3 and 4 are finished, 5 is being read or is next, and 6 to 8 wait. The
    // mutex guards the counters, the byte total and the shutdown flag.
    struct Queue
    {
        tnResource::HFactory                  m_Factory;
        tnMutex::Mutex                        m_Mutex;
        tnConditionVariable::ConditionVariable m_WakeupCond;
        tnThread::Thread                      m_Thread;
        Request                               m_Request[MAX_PENDING_REQUESTS];
        // Counters only grow; request n lives in slot n % 16.
        uint32_t                              m_Back;   // requests begun
        uint32_t                              m_Front;  // oldest request not yet freed
        uint32_t                              m_Loaded; // requests the worker finished
        // Sum of the buffer capacities of requests finished but not yet freed.
        uint64_t                              m_BytesWaiting;
        bool                                  m_Shutdown;
    };

    // Under the queue's mutex.
    static Request* NextRequest(Queue* queue)
    {
        // The limit is tested before a read, not against the size of the coming file. With 3 MiB
        // waiting, a 10 MiB file is still read, and the total then passes the limit.
        if (queue->m_Loaded == queue->m_Back || queue->m_BytesWaiting >= MAX_BYTES_WAITING)
            return 0;
        return &queue->m_Request[queue->m_Loaded % MAX_PENDING_REQUESTS];
    }

    // Runs without the mutex, so the outcome goes into the worker's own result and not into the
    // slot, which EndLoad may be polling meanwhile.
    static void ReadRequest(Queue* queue, Request* current, LoadResult* result)
    {
        TN_ASSERT(current->m_Buffer.Size() == 0);
        // An earlier large file may have left a bigger buffer, or the idle pass may have shrunk it
        // to 0.
        if (current->m_Buffer.Capacity() != STANDARD_BUFFER_CAPACITY)
            current->m_Buffer.SetCapacity(STANDARD_BUFFER_CAPACITY);

        uint32_t size = 0;
        result->m_LoadResult = tnResource::LoadResourceLocked(queue->m_Factory, current->m_CanonicalPath,
                                                              current->m_Name, &size, &current->m_Buffer);
        result->m_PreloadResult = tnResource::RESULT_PENDING;
        result->m_PreloadData = 0;
        if (result->m_LoadResult != tnResource::RESULT_OK)
            return;

        TN_ASSERT(current->m_Buffer.Size() == size);
        const PreloadInfo& info = current->m_PreloadInfo;
        if (!info.m_Function)
        {
            result->m_PreloadResult = tnResource::RESULT_OK;
            return;
        }
        tnResource::PreloadCallbackParams params;
        params.m_Factory = queue->m_Factory;
        params.m_Context = info.m_Context;
        params.m_Filename = current->m_Name;
        params.m_Buffer = current->m_Buffer.Begin();
        params.m_BufferSize = size;
        params.m_HintInfo = &current->m_PreloadInfo.m_HintInfo;
        params.m_PreloadData = &result->m_PreloadData;
        result->m_PreloadResult = info.m_Function(&params);
    }

    // Each pass takes the lock once, to publish the previous result and pick the next request, and
    // then reads with the lock released.
    static void Worker(void* arg)
    {
        Queue* queue = (Queue*)arg;
        Request* finished = 0;
        LoadResult finished_result;
        for (;;)
        {
            Request* current;
            {
                tnMutex::LockGuard lock(queue->m_Mutex);
                if (finished)
                {
                    // FreeLoad subtracts this same capacity, so the buffer must not be resized in
                    // between.
                    queue->m_BytesWaiting += finished->m_Buffer.Capacity();
                    queue->m_Loaded++;
                    finished->m_LoadResult = finished_result;
                    finished = 0;
                }
                // Tested after publishing, so a read under way at shutdown still gets its result
                // stored, while waiting requests are never started.
                if (queue->m_Shutdown)
                    return;

                current = NextRequest(queue);
                if (!current)
                {
                    // Idle: free slots give back what large files left them.
                    for (uint32_t i = 0; i < MAX_PENDING_REQUESTS; ++i)
                    {
                        Request* r = &queue->m_Request[i];
                        if (r->m_Name == 0 && r->m_Buffer.Size() == 0 && r->m_Buffer.Capacity() > STANDARD_BUFFER_CAPACITY)
                            r->m_Buffer.SetCapacity(0);
                    }
                    // Waiting releases the mutex. A wakeup does not prove there is work, since
                    // FreeLoad also signals just to have a buffer shrunk, so the request is looked
                    // up again.
                    tnConditionVariable::Wait(queue->m_WakeupCond, queue->m_Mutex);
                    if (queue->m_Shutdown)
                        return;
                    current = NextRequest(queue);
                }
            }
            if (!current)
                continue;

            ReadRequest(queue, current, &finished_result);
            finished = current;
        }
    }

    HQueue CreateQueue(tnResource::HFactory factory)
    {
        Queue* queue = new Queue;
        queue->m_Factory = factory;
        for (uint32_t i = 0; i < MAX_PENDING_REQUESTS; ++i)
        {
            Request* r = &queue->m_Request[i];
            r->m_Name = 0;
            r->m_CanonicalPath = 0;
            memset(&r->m_PreloadInfo, 0, sizeof(r->m_PreloadInfo));
            memset(&r->m_LoadResult, 0, sizeof(r->m_LoadResult));
        }
        queue->m_Back = 0;
        queue->m_Front = 0;
        queue->m_Loaded = 0;
        queue->m_BytesWaiting = 0;
        queue->m_Shutdown = false;
        queue->m_Mutex = tnMutex::New();
        queue->m_WakeupCond = tnConditionVariable::New();
        // Started last, because the worker uses the mutex, the condition and the counters at once.
        queue->m_Thread = tnThread::New(Worker, WORKER_STACK_SIZE, queue, "AsyncLoad");
        return queue;
    }

    void DeleteQueue(HQueue queue)
    {
        {
            tnMutex::LockGuard lock(queue->m_Mutex);
            // Set under the mutex, so the worker cannot miss the signal between testing the flag
            // and going to sleep.
            queue->m_Shutdown = true;
            tnConditionVariable::Signal(queue->m_WakeupCond);
        }
        // Waits for a read in progress to end; only then may the condition, mutex and slots go.
        tnThread::Join(queue->m_Thread);
        tnConditionVariable::Delete(queue->m_WakeupCond);
        tnMutex::Delete(queue->m_Mutex);
        delete queue;
    }

    HRequest BeginLoad(HQueue queue, const char* name, const char* canonical_path, const PreloadInfo* info)
    {
        TN_ASSERT(name != 0);
        TN_ASSERT(name[0] != 0);
        TN_ASSERT(canonical_path != 0);
        TN_ASSERT(canonical_path[0] != 0);

        tnMutex::LockGuard lock(queue->m_Mutex);
        // Counts from the oldest request not freed, so gaps do not help: with m_Front 4 and m_Back
        // 20 this returns null even if 5 to 19 are already freed.
        if (queue->m_Back - queue->m_Front == MAX_PENDING_REQUESTS)
            return 0;
        // If requests are already waiting, the worker is either busy or held back by the byte
        // limit, and FreeLoad signals for the latter. Signalling before the slot is filled is
        // fine, as the worker cannot proceed until the mutex is released.
        if (queue->m_Loaded == queue->m_Back)
            tnConditionVariable::Signal(queue->m_WakeupCond);

        Request* request = &queue->m_Request[queue->m_Back % MAX_PENDING_REQUESTS];
        queue->m_Back++;
        request->m_Name = name;
        request->m_CanonicalPath = canonical_path;
        request->m_PreloadInfo = *info;
        request->m_LoadResult.m_LoadResult = tnResource::RESULT_PENDING;
        request->m_LoadResult.m_PreloadResult = tnResource::RESULT_PENDING;
        request->m_LoadResult.m_PreloadData = 0;
        return request;
    }

    // RESULT_OK means finished, not successful: a failed read also returns it, with the error in
    // load_result. The outputs are untouched while pending, and repeated calls give the same
    // answer until FreeLoad.
    Result EndLoad(HQueue queue, HRequest request, void** buffer, uint32_t* buffer_size, LoadResult* load_result)
    {
        tnMutex::LockGuard lock(queue->m_Mutex);
        if (request->m_LoadResult.m_LoadResult == tnResource::RESULT_PENDING)
            return RESULT_PENDING;
        *buffer = request->m_Buffer.Begin();
        *buffer_size = request->m_Buffer.Size();
        *load_result = request->m_LoadResult;
        return RESULT_OK;
    }

    // Requests may be freed in any order, each one once and only after it has finished.
    void FreeLoad(HQueue queue, HRequest request)
    {
        tnMutex::LockGuard lock(queue->m_Mutex);
        TN_ASSERT(request->m_Name != 0);
        TN_ASSERT(request->m_LoadResult.m_LoadResult != tnResource::RESULT_PENDING);

        uint32_t capacity = request->m_Buffer.Capacity();
        request->m_Buffer.SetSize(0);
        bool was_full = queue->m_BytesWaiting >= MAX_BYTES_WAITING;
        queue->m_BytesWaiting -= capacity;
        // Wakes the worker for two reasons: this buffer has an unusual capacity that the idle pass
        // may release, or the total has just fallen below the limit, as when freeing 2 of 5 MiB.
        if (capacity != STANDARD_BUFFER_CAPACITY || (was_full && queue->m_BytesWaiting < MAX_BYTES_WAITING))
            tnConditionVariable::Signal(queue->m_WakeupCond);

        request->m_Name = 0;
        request->m_CanonicalPath = 0;
        // Steps over finished slots that were freed earlier out of order. With m_Front 4, m_Loaded
        // 8 and requests 5 and 6 already freed, freeing 4 moves m_Front to 7. The bound at
        // m_Loaded matters because unused slots have null names too.
        while (queue->m_Front < queue->m_Loaded && queue->m_Request[queue->m_Front % MAX_PENDING_REQUESTS].m_Name == 0)
            queue->m_Front++;
    }
}
