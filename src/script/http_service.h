// The HTTP service: performs the http module's requests off the main thread.
// A balancing thread hands the messages of the "@http" socket to the workers
// in turn; each worker keeps one HTTP client for the scheme, host and port of
// its last request and answers every request with a response message to the
// requester. All workers share one HTTP cache.
#ifndef TN_SCRIPT_HTTP_SERVICE_H
#define TN_SCRIPT_HTTP_SERVICE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "tlib/message.h"
#include "tlib/thread/thread.h"

namespace tnHttpCache { struct HttpCache; }
namespace tnHttpClient { struct HttpClient; }

namespace tnScript
{
    enum
    {
        // Only the low 4 bits of the worker count count.
        MAX_HTTP_WORKERS             = 15,
        HTTP_THREAD_STACK_SIZE       = 128 * 1024,
        HTTP_BODY_BUFFER_SIZE        = 64 * 1024,
        HTTP_HEADER_BUFFER_SIZE      = 16 * 1024,
        HTTP_BODY_BUFFER_GROWTH      = 128 * 1024,
        HTTP_HEADER_BUFFER_GROWTH    = 8192,
    };

    // Fixed ids of the request and response messages; receivers recognise
    // them by their descriptors.
    static const uint64_t HTTP_REQUEST_MESSAGE_ID  = 0xc44487e11995b4a4ULL;
    static const uint64_t HTTP_RESPONSE_MESSAGE_ID = 0x7c7862efc2466d10ULL;

    // Microseconds between flushes of the shared cache.
    static const uint64_t HTTP_CACHE_FLUSH_INTERVAL = 5000000;

    struct HttpService;

    struct HttpWorker
    {
        HttpService*              m_Service;
        tnMessage::SocketId       m_Socket;
        tnThread::Thread          m_Thread;
        tnHttpClient::HttpClient* m_Client;
        // What m_Client was made for.
        char                      m_Scheme[8];
        char                      m_Host[64];
        int                       m_Port;
        tnArray<char>             m_Response;
        tnArray<char>             m_Headers;
        // The request in progress, for the client's callbacks.
        const char*               m_RequestHeaders;
        uint32_t                  m_RequestHeadersLength;
        const char*               m_RequestBody;
        uint32_t                  m_RequestBodyLength;
        int                       m_Status;
        // Read and written with atomics: the main thread stops the worker.
        int                       m_Run;
        int                       m_Canceled;
        bool                      m_CacheFlusher;
    };

    struct HttpService
    {
        tnMessage::SocketId     m_Socket;
        tnArray<HttpWorker*>    m_Workers;
        tnThread::Thread        m_BalancerThread;
        tnHttpCache::HttpCache* m_Cache;
        // Touched by the balancing thread only, once started.
        int                     m_Run;
        uint32_t                m_Balancer;
    };

    // worker_count is cut to its low 4 bits; with 0 workers every request is
    // answered at once with status 0. Null when the "@http" socket cannot be
    // made (it already exists, or the socket table is full).
    HttpService*        NewHttpService(uint32_t worker_count, bool cache_enabled);
    // Stops the threads (aborting requests in progress) and frees everything;
    // requests still queued are dropped with their data.
    void                DeleteHttpService(HttpService* service);
    tnMessage::SocketId GetHttpServiceSocket(HttpService* service);

    // Frees the header text and the body of an http_request message; the
    // destroy callback of every request posted to the service.
    void                FreeHttpRequestData(tnMessage::Message* message);
}

#endif
