// The load queue: a worker thread that reads resource files through the
// factory's source and runs their preload callbacks, up to 16 requests at a
// time. The main thread polls for results and frees them.
#ifndef TN_RESOURCE_LOAD_QUEUE_H
#define TN_RESOURCE_LOAD_QUEUE_H

#include <stdint.h>
#include "resource/resource.h"

namespace tnLoadQueue
{
    enum Result
    {
        RESULT_OK      = 0,
        RESULT_PENDING = -1,
    };

    enum
    {
        MAX_PENDING_REQUESTS = 16,
    };

    struct PreloadInfo
    {
        tnResource::FResourcePreload  m_Function; // or null
        tnResource::PreloadParentInfo m_HintInfo;
        void*                         m_Context;
    };

    struct LoadResult
    {
        int32_t m_LoadResult;    // tnResource::Result of reading the file
        // RESULT_PENDING when the read failed, RESULT_OK without a preload callback.
        int32_t m_PreloadResult;
        void*   m_PreloadData;
    };

    struct Queue;
    struct Request;
    typedef Queue* HQueue;
    typedef Request* HRequest;

    HQueue   CreateQueue(tnResource::HFactory factory);
    // Drops requests still waiting.
    void     DeleteQueue(HQueue queue);
    // Null while 16 requests are held. Both texts are kept by pointer until FreeLoad.
    HRequest BeginLoad(HQueue queue, const char* name, const char* canonical_path, const PreloadInfo* info);
    // The bytes stay valid until FreeLoad.
    Result   EndLoad(HQueue queue, HRequest request, void** buffer, uint32_t* buffer_size, LoadResult* load_result);
    // Only finished requests may be freed.
    void     FreeLoad(HQueue queue, HRequest request);
}

#endif
