// The HTTP service of the script runtime: the "@http" socket, the balancing
// thread and the workers that perform the http module's requests.
#include "script/http_service.h"

#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_cache.h"
#include "tlib/net/http_client.h"
#include "tlib/diag/log.h"
#include "tlib/sys.h"
#include "tlib/thread/time.h"
#include "tlib/net/uri.h"

#include "script/http_tdf.h"

namespace tnScript
{
    // Performs HTTP requests off the caller's thread and answers each by message. Requests arrive
    // on one named socket, where the balancer thread re-posts them to the workers in turn; each
    // worker blocks on its own socket, runs one request at a time through its own client, and the
    // client's callbacks gather headers and body in the worker's buffers. Respond then posts
    // copies to the original sender. Threads share only the cache and the run and cancel flags,
    // which are accessed atomically once the threads run. Shutdown goes the way requests travel:
    // balancer first, then workers, then socket and cache.
    static const char HTTP_SOCKET_NAME[] = "@http";
    static const char APPLICATION_NAME[] = "tarnel";

    static int LoadFlag(const int* flag)
    {
        return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
    }

    // The release store pairs with the acquire load in LoadFlag, so a thread that sees the new
    // value also sees what was written before it.
    static void StoreFlag(int* flag, int value)
    {
        __atomic_store_n(flag, value, __ATOMIC_RELEASE);
    }

    static const char* SocketText(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : tnHashReverseSafe64(socket);
    }

    // Frees the two heap blocks whose addresses travel as integers in the request. Method, URL and
    // path lie inside the payload itself and go with the message, so they must not be freed here.
    // A payload shorter than the struct has no such fields to read.
    void FreeHttpRequestData(tnMessage::Message* message)
    {
        if (message->m_DataSize < sizeof(tnHttpTDF::HttpRequest))
            return;
        const tnHttpTDF::HttpRequest* request = (const tnHttpTDF::HttpRequest*)message->m_Data;
        free((void*)(uintptr_t)request->m_Headers);
        free((void*)(uintptr_t)request->m_Request);
    }

    // Unlike a request's path, the response's path is a heap copy made by Respond and has to be
    // freed too. No size check is needed, since only Respond attaches this callback and it sends
    // the whole struct.
    static void FreeHttpResponseData(tnMessage::Message* message)
    {
        const tnHttpTDF::HttpResponse* response = (const tnHttpTDF::HttpResponse*)message->m_Data;
        free((void*)(uintptr_t)response->m_Headers);
        free((void*)(uintptr_t)response->m_Response);
        free((void*)response->m_Path);
    }

    static void* CopyBlock(const void* data, uint32_t size)
    {
        if (size == 0)
            return 0;
        void* block = malloc(size);
        TN_ASSERT(block != 0);
        memcpy(block, data, size);
        return block;
    }

    // Posts the http_response to the requester; the message owns the copies.
    static void Respond(HttpService* service, const tnMessage::Message* request, int status, const char* headers, uint32_t headers_length,
                        const char* body, uint32_t body_length, const char* path)
    {
        tnHttpTDF::HttpResponse response;
        memset(&response, 0, sizeof(response));
        response.m_Status = status;
        response.m_Headers = (uint64_t)(uintptr_t)CopyBlock(headers, headers_length);
        response.m_HeadersLength = response.m_Headers ? headers_length : 0;
        response.m_Response = (uint64_t)(uintptr_t)CopyBlock(body, body_length);
        response.m_ResponseLength = response.m_Response ? body_length : 0;
        // The path points into the request's payload, which the response can outlive, so it gets a
        // copy of its own.
        response.m_Path = path ? strdup(path) : 0;

        tnMessage::URL sender;
        tnMessage::ClearURL(&sender);
        sender.m_Socket = service->m_Socket;
        // The reply goes to the request's m_Sender, which the balancer keeps when it forwards, and
        // hands m_UserData2 back unchanged to the requester.
        tnMessage::Result r = tnMessage::Post(&sender, &request->m_Sender, HTTP_RESPONSE_MESSAGE_ID, 0, request->m_UserData2,
                                              (uintptr_t)tnHttpTDF::HttpResponse::m_TDFDescriptor, &response, sizeof(response),
                                              FreeHttpResponseData);
        if (r != tnMessage::RESULT_OK)
        {
            // The destroy callback takes over only with a delivered message, so after a failed
            // post the copies are still owned here.
            free((void*)(uintptr_t)response.m_Headers);
            free((void*)(uintptr_t)response.m_Response);
            free((void*)response.m_Path);
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Failed to return http-response. Requester deleted?");
        }
    }

    // The texts of a request payload; false when an offset or a text lies
    // outside the payload.
    struct RequestTexts
    {
        // The texts point into the message's payload and are valid only as long as the message is.
        const char* m_Method;
        const char* m_Url;
        const char* m_Path;
    };

    // The pointer fields of a request hold offsets from the start of the payload, not addresses.
    // An offset must lie behind the fixed struct and before the end, with a terminator in the
    // bytes that remain: in a payload of 200 bytes, a text at offset 150 has to end within 50
    // bytes. Offset 0 fails as well, which makes a missing method or URL an error.
    static const char* PayloadText(const tnMessage::Message* message, const char* field)
    {
        uintptr_t offset = (uintptr_t)field;
        if (offset < sizeof(tnHttpTDF::HttpRequest) || offset >= message->m_DataSize)
            return 0;
        const char* text = (const char*)message->m_Data + offset;
        return memchr(text, 0, message->m_DataSize - offset) ? text : 0;
    }

    static bool GetRequestTexts(const tnMessage::Message* message, RequestTexts* texts)
    {
        if (message->m_DataSize < sizeof(tnHttpTDF::HttpRequest))
            return false;
        const tnHttpTDF::HttpRequest* request = (const tnHttpTDF::HttpRequest*)message->m_Data;
        texts->m_Method = PayloadText(message, request->m_Method);
        texts->m_Url = PayloadText(message, request->m_Url);
        texts->m_Path = 0;
        // The path is optional, so offset 0 is accepted and leaves null; a path that is given but
        // does not check out fails the whole request.
        if (request->m_Path)
        {
            texts->m_Path = PayloadText(message, request->m_Path);
            if (!texts->m_Path)
                return false;
        }
        return texts->m_Method && texts->m_Url;
    }

    // ---- Client callbacks ----

    static void ContentCallback(tnHttpClient::Response*, void* user_data, int status, const void* data, uint32_t size)
    {
        HttpWorker* worker = (HttpWorker*)user_data;
        worker->m_Status = status;
        tnArray<char>& body = worker->m_Response;
        if (!data)
        {
            // A call without data discards the body gathered so far, so what follows starts from
            // an empty buffer.
            body.SetSize(0);
            return;
        }
        if (body.Remaining() < size)
        {
            // Grows by the larger of the shortfall and the fixed step: if 1000 bytes are free and
            // 5000 arrive, at least 4000 are added. The step keeps many small blocks from causing
            // a reallocation each.
            uint32_t missing = size - body.Remaining();
            body.OffsetCapacity((int32_t)(missing > (uint32_t)HTTP_BODY_BUFFER_GROWTH ? missing : (uint32_t)HTTP_BODY_BUFFER_GROWTH));
        }
        body.PushArray((const char*)data, size);
    }

    static void HeaderCallback(tnHttpClient::Response*, void* user_data, int status, const char* key, const char* value)
    {
        HttpWorker* worker = (HttpWorker*)user_data;
        worker->m_Status = status;
        tnArray<char>& headers = worker->m_Headers;
        uint32_t key_length = (uint32_t)strlen(key);
        uint32_t value_length = (uint32_t)strlen(value);
        // The extra 2 are the colon and the newline: "ETag" with "abc" is stored as "ETag:abc"
        // plus a newline, 4 + 3 + 2 = 9 characters. No terminator is added, so the length has to
        // travel with the text.
        uint32_t size = key_length + value_length + 2;
        if (headers.Remaining() < size)
        {
            uint32_t missing = size - headers.Remaining();
            headers.OffsetCapacity((int32_t)(missing > (uint32_t)HTTP_HEADER_BUFFER_GROWTH ? missing : (uint32_t)HTTP_HEADER_BUFFER_GROWTH));
        }
        headers.PushArray(key, key_length);
        headers.Push(':');
        headers.PushArray(value, value_length);
        headers.Push('\n');
    }

    static uint32_t BodyLengthCallback(tnHttpClient::Response*, void* user_data)
    {
        return ((HttpWorker*)user_data)->m_RequestBodyLength;
    }

    static int WriteBodyCallback(tnHttpClient::Response* response, int offset, int length, void* user_data)
    {
        HttpWorker* worker = (HttpWorker*)user_data;
        // The signs are tested first, so each value is at most 2147483647 and the unsigned sum, at
        // most 4294967294, cannot wrap around and slip below the body length.
        if (offset < 0 || length < 0 || (uint32_t)offset + (uint32_t)length > worker->m_RequestBodyLength)
            return -1;
        if (length == 0)
            return 0;
        return tnHttpClient::Write(response, worker->m_RequestBody + offset, (uint32_t)length);
    }

    static int WriteHeadersCallback(tnHttpClient::Response* response, void* user_data)
    {
        HttpWorker* worker = (HttpWorker*)user_data;
        const char* text = worker->m_RequestHeaders;
        const char* end = text + worker->m_RequestHeadersLength;
        // Lines are copied out so that a repeated request finds the text whole.
        tnArray<char> line;
        // The text holds one "name:value" per line and has no terminator, so each search is
        // bounded by end. The last line may lack its newline, and lines without a colon are
        // skipped.
        while (text < end)
        {
            const char* newline = (const char*)memchr(text, '\n', (size_t)(end - text));
            const char* line_end = newline ? newline : end;
            const char* colon = (const char*)memchr(text, ':', (size_t)(line_end - text));
            if (colon)
            {
                uint32_t length = (uint32_t)(line_end - text);
                if (line.Capacity() < length + 1)
                    line.SetCapacity(length + 1);
                line.SetSize(0);
                line.PushArray(text, length);
                line.Push(0);
                char* name = line.Begin();
                // Overwriting the colon splits the copy into two strings: in "Accept:text/html"
                // the colon is at 6, so the name ends there and the value starts at 7.
                name[colon - text] = 0;
                int r = tnHttpClient::WriteHeader(response, name, name + (colon - text) + 1);
                if (r != 0)
                    return r;
            }
            // After a last line without a newline this steps one past end, which still ends the
            // loop.
            text = line_end + 1;
        }
        return 0;
    }

    // ---- Performing requests ----

    // The URL's parts, or false for a URL the service cannot request.
    static bool ParseUrl(const char* url, tnURI::Parts* parts)
    {
        tnURI::Parse(url, parts);
        bool known_scheme = strcmp(parts->m_Scheme, "http") == 0 || strcmp(parts->m_Scheme, "https") == 0;
        // The port has to fit the uint16_t that PrepareClient casts it to; 65536 would otherwise
        // turn into 0.
        if (!known_scheme || parts->m_Hostname[0] == 0 || parts->m_Port <= 0 || parts->m_Port > 65535)
            return false;
        // The parser cuts a location or path that overflows its buffers, which
        // would send the request to another host or path. With a known scheme
        // and a host, the text after the first "//" is the location then the path.
        const char* location = strstr(url, "//");
        if (!location || strlen(parts->m_Location) + strlen(parts->m_Path) != strlen(location + 2))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "HTTP request to '%s' refused: its host or path is too long", url);
            return false;
        }
        return true;
    }

    // Keeps the worker's client while scheme, host and port stay the same, and replaces it
    // otherwise. A failed creation leaves m_Client null, which the caller has to check.
    static void PrepareClient(HttpWorker* worker, const tnURI::Parts* parts, uint64_t timeout)
    {
        if (worker->m_Client && strcmp(worker->m_Scheme, parts->m_Scheme) == 0 && strcmp(worker->m_Host, parts->m_Hostname) == 0 &&
            worker->m_Port == parts->m_Port)
            return;

        tnHttpClient::Delete(worker->m_Client);
        worker->m_Client = 0;
        // The remembered target is cleared along with the client, so it is only filled in again
        // once a new client exists.
        worker->m_Scheme[0] = 0;
        worker->m_Host[0] = 0;
        worker->m_Port = -1;

        tnHttpClient::ClientParams params;
        tnHttpClient::DefaultParams(&params);
        params.m_UserData = worker;
        params.m_ContentCallback = ContentCallback;
        params.m_HeaderCallback = HeaderCallback;
        params.m_BodyLengthCallback = BodyLengthCallback;
        params.m_WriteBodyCallback = WriteBodyCallback;
        params.m_WriteHeadersCallback = WriteHeadersCallback;
        params.m_Cache = worker->m_Service->m_Cache;
        params.m_RequestTimeoutUs = timeout > UINT32_MAX ? UINT32_MAX : (uint32_t)timeout;
        bool secure = strcmp(parts->m_Scheme, "https") == 0;
        // The client receives the address of m_Canceled and the worker as user data, so the worker
        // must outlive it. DeleteWorker therefore deletes the client first.
        worker->m_Client = tnHttpClient::New(&params, parts->m_Hostname, (uint16_t)parts->m_Port, secure, &worker->m_Canceled);
        if (worker->m_Client)
        {
            tnStrCopy(worker->m_Scheme, parts->m_Scheme, sizeof(worker->m_Scheme));
            tnStrCopy(worker->m_Host, parts->m_Hostname, sizeof(worker->m_Host));
            worker->m_Port = parts->m_Port;
        }
    }

    static void PerformRequest(HttpWorker* worker, const tnMessage::Message* message)
    {
        HttpService* service = worker->m_Service;
        const tnHttpTDF::HttpRequest* request = (const tnHttpTDF::HttpRequest*)message->m_Data;
        RequestTexts texts;
        tnURI::Parts parts;
        // The order matters: the URL is parsed only once its text is known to lie inside the
        // payload. The requester still gets an answer, with status 0 and no path.
        if (!GetRequestTexts(message, &texts) || !ParseUrl(texts.m_Url, &parts))
        {
            Respond(service, message, 0, 0, 0, 0, 0, 0);
            return;
        }
        // An empty path is replaced only after ParseUrl, whose length comparison needs the path as
        // the URL had it.
        if (parts.m_Path[0] == 0)
            tnStrCopy(parts.m_Path, "/", sizeof(parts.m_Path));

        // These pointers are borrowed from the message for the client callbacks and are cleared
        // after the request, because the message's data can be freed once dispatch is over.
        worker->m_RequestHeaders = (const char*)(uintptr_t)request->m_Headers;
        worker->m_RequestHeadersLength = worker->m_RequestHeaders ? (uint32_t)request->m_HeadersLength : 0;
        worker->m_RequestBody = (const char*)(uintptr_t)request->m_Request;
        worker->m_RequestBodyLength = worker->m_RequestBody ? request->m_RequestLength : 0;
        worker->m_Status = 0;

        PrepareClient(worker, &parts, request->m_Timeout);

        // Each request starts from the same capacity, so one large response does not keep its
        // memory for the worker's whole life.
        worker->m_Response.SetCapacity(HTTP_BODY_BUFFER_SIZE);
        worker->m_Response.SetSize(0);
        worker->m_Headers.SetCapacity(HTTP_HEADER_BUFFER_SIZE);
        worker->m_Headers.SetSize(0);

        int status = 0;
        if (!worker->m_Client)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unable to create HTTP connection to '%s'. No route to host?", texts.m_Url);
        }
        else
        {
            uint64_t timeout = request->m_Timeout > UINT32_MAX ? UINT32_MAX : request->m_Timeout;
            // Set on each request, since a reused client would otherwise keep the timeout and
            // cache choice of an earlier one.
            tnHttpClient::SetOption(worker->m_Client, tnHttpClient::OPTION_TIMEOUT, (int64_t)timeout);
            tnHttpClient::SetOption(worker->m_Client, tnHttpClient::OPTION_SKIP_CACHE, request->m_IgnoreCache ? 1 : 0);
            tnHttpClient::Result r = tnHttpClient::Request(worker->m_Client, texts.m_Method, parts.m_Path);
            // An answer other than 200 is still an answer: a 404 reaches the requester as status
            // 404 with its body. For other failures status stays 0, even if a callback had already
            // stored a 200 in m_Status before the transfer broke off.
            if (r != tnHttpClient::RESULT_OK && r != tnHttpClient::RESULT_NOT_200_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "HTTP request to '%s' failed (http result: %d  socket result: %d)", texts.m_Url,
                             (int)r, (int)tnHttpClient::GetLastSocketResult(worker->m_Client));
            }
            else
            {
                status = worker->m_Status;
            }
        }
        worker->m_RequestHeaders = 0;
        worker->m_RequestBody = 0;

        Respond(service, message, status, worker->m_Headers.Begin(), worker->m_Headers.Size(), worker->m_Response.Begin(),
                worker->m_Response.Size(), texts.m_Path);
    }

    // A worker's handling of one message; worker is null when the service has
    // none, and requests are then answered at once with status 0.
    static void HandleMessage(HttpService* service, HttpWorker* worker, tnMessage::Message* message, int* run)
    {
        if (message->m_Descriptor == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Only http messages can be sent to the '%s' socket. Message sent from: %s:%s#%s",
                         HTTP_SOCKET_NAME, SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            return;
        }
        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        if (desc == tnHttpTDF::StopHttp::m_TDFDescriptor)
        {
            // run is the flag of the thread that is dispatching, so its loop ends after the
            // current dispatch.
            StoreFlag(run, 0);
        }
        else if (desc == tnHttpTDF::HttpRequest::m_TDFDescriptor)
        {
            if (worker)
            {
                PerformRequest(worker, message);
            }
            else
            {
                RequestTexts texts;
                bool ok = GetRequestTexts(message, &texts);
                // When the check fails, texts may not have been filled in at all, so its path is
                // used only on success.
                Respond(service, message, 0, 0, 0, 0, 0, ok ? texts.m_Path : 0);
            }
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unknown message '%s' sent to socket '%s' from %s:%s#%s.", desc->m_Name,
                         HTTP_SOCKET_NAME, SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
        }
    }

    static void WorkerDispatch(tnMessage::Message* message, void* user_data)
    {
        HttpWorker* worker = (HttpWorker*)user_data;
        // Requests behind the stop, or still queued once the service is being
        // deleted, are not performed; their destroy callbacks free their data.
        if (!LoadFlag(&worker->m_Run))
            return;
        // Only requests are dropped after cancellation. The stop message must still get through,
        // because handling it is what clears m_Run and ends the thread.
        if (LoadFlag(&worker->m_Canceled) && message->m_Descriptor == (uintptr_t)tnHttpTDF::HttpRequest::m_TDFDescriptor)
            return;
        HandleMessage(worker->m_Service, worker, message, &worker->m_Run);
    }

    static void WorkerThread(void* arg)
    {
        HttpWorker* worker = (HttpWorker*)arg;
        uint64_t last_flush = tnTime::GetMonotonicTime();
        while (LoadFlag(&worker->m_Run))
        {
            // The thread sleeps here until a message arrives, so clearing m_Run alone would not
            // wake it; a stop has to be posted. The flush below likewise runs only after a
            // dispatch, not while the worker is idle.
            tnMessage::DispatchBlocking(worker->m_Socket, WorkerDispatch, worker);
            if (worker->m_CacheFlusher)
            {
                uint64_t now = tnTime::GetMonotonicTime();
                if (now - last_flush > HTTP_CACHE_FLUSH_INTERVAL)
                {
                    tnHttpCache::Flush(worker->m_Service->m_Cache);
                    last_flush = now;
                }
            }
        }
    }

    static void BalancerDispatch(tnMessage::Message* message, void* user_data)
    {
        HttpService* service = (HttpService*)user_data;
        // Messages queued behind the stop are neither forwarded nor answered.
        if (!LoadFlag(&service->m_Run))
            return;
        if (message->m_Descriptor == (uintptr_t)tnHttpTDF::StopHttp::m_TDFDescriptor)
        {
            StoreFlag(&service->m_Run, 0);
            return;
        }
        uint32_t worker_count = service->m_Workers.Size();
        if (worker_count == 0)
        {
            HandleMessage(service, 0, message, &service->m_Run);
            return;
        }
        // Workers take turns whatever their load: with 4 workers, a counter of 5 picks worker 1.
        // Only the balancer thread uses the counter once it runs, so it needs no lock.
        HttpWorker* worker = service->m_Workers[service->m_Balancer % worker_count];
        ++service->m_Balancer;
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = worker->m_Socket;
        // The original sender is passed on so that the worker replies to the requester and not to
        // the balancer. The destroy callback goes along as well; on success it is removed from
        // this message, or the blocks would be freed twice.
        tnMessage::Result r = tnMessage::Post(&message->m_Sender, &receiver, message->m_Id, message->m_UserData1, message->m_UserData2,
                                              (uintptr_t)message->m_Descriptor, message->m_Data, message->m_DataSize,
                                              message->m_DestroyCallback);
        // The worker's copy owns the data now.
        if (r == tnMessage::RESULT_OK)
            message->m_DestroyCallback = 0;
        else
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to pass an http message to worker socket '%s' (%d)",
                         SocketText(worker->m_Socket), (int)r);
    }

    static void BalancerThread(void* arg)
    {
        HttpService* service = (HttpService*)arg;
        while (LoadFlag(&service->m_Run))
            tnMessage::DispatchBlocking(service->m_Socket, BalancerDispatch, service);
    }

    // ---- Creation and deletion ----

    static tnHttpCache::HttpCache* OpenCache()
    {
        char path[1024];
        tnSys::Result sys_result = tnSys::GetApplicationSupportPath(APPLICATION_NAME, path, sizeof(path));
        if (sys_result != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Unable to locate application support path for \"%s\": (%d)", APPLICATION_NAME,
                         (int)sys_result);
            return 0;
        }
        // The suffix "/http-cache" and the terminator take 12 characters, so the 16 extra bytes
        // fit it behind the longest path the first buffer can hold.
        char cache_path[1024 + 16];
        tnFormatString(cache_path, sizeof(cache_path), "%s/http-cache", path);
        tnHttpCache::CacheParams params;
        tnHttpCache::DefaultParams(&params);
        params.m_Path = cache_path;
        tnHttpCache::HttpCache* cache = 0;
        tnHttpCache::Result r = tnHttpCache::Open(&params, &cache);
        if (r != tnHttpCache::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Unable to open http cache (%d)", (int)r);
            return 0;
        }
        return cache;
    }

    // Call only after the worker's thread has been joined, since that thread uses the socket, the
    // client and the worker itself.
    static void DeleteWorker(HttpWorker* worker)
    {
        // Requests still queued go with the socket; their destroy callbacks free them.
        tnMessage::DeleteSocket(worker->m_Socket);
        tnHttpClient::Delete(worker->m_Client);
        delete worker;
    }

    HttpService* NewHttpService(uint32_t worker_count, bool cache_enabled)
    {
        // Only the low four bits count, giving 0 to 15 workers: 15 stays 15 and 16 becomes 0.
        // Without workers the balancer answers each request with status 0.
        worker_count &= 0xf;
        HttpService* service = new HttpService();
        service->m_Cache = 0;
        service->m_Socket = 0;
        service->m_BalancerThread = 0;
        service->m_Balancer = 0;

        tnMessage::Result r = tnMessage::NewSocket(HTTP_SOCKET_NAME, &service->m_Socket);
        if (r != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unable to create the '%s' socket (%d)", HTTP_SOCKET_NAME, (int)r);
            delete service;
            return 0;
        }

        if (cache_enabled)
            service->m_Cache = OpenCache();
        else
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Http cache disabled");

        // Has to be set before the balancer thread starts, or its loop could end at once.
        service->m_Run = 1;
        service->m_Workers.SetCapacity(worker_count);
        for (uint32_t i = 0; i < worker_count; ++i)
        {
            char name[32];
            tnFormatString(name, sizeof(name), "@__http_worker_%d", (int)i);
            HttpWorker* worker = new HttpWorker();
            worker->m_Service = service;
            r = tnMessage::NewSocket(name, &worker->m_Socket);
            if (r != tnMessage::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unable to create the '%s' socket (%d)", name, (int)r);
                delete worker;
                // The service goes on with the workers created so far, possibly none, and does not
                // fail as a whole.
                break;
            }
            worker->m_Client = 0;
            worker->m_Scheme[0] = 0;
            worker->m_Host[0] = 0;
            worker->m_Port = -1;
            worker->m_RequestHeaders = 0;
            worker->m_RequestHeadersLength = 0;
            worker->m_RequestBody = 0;
            worker->m_RequestBodyLength = 0;
            worker->m_Status = 0;
            worker->m_Canceled = 0;
            // Just one worker flushes the shared cache, so the others do not repeat the work.
            worker->m_CacheFlusher = i == 0 && service->m_Cache != 0;
            worker->m_Run = 1;
            service->m_Workers.Push(worker);
            // Started only when the fields are set, because the thread reads m_Run, the socket and
            // the flusher flag straight away.
            worker->m_Thread = tnThread::New(WorkerThread, HTTP_THREAD_STACK_SIZE, worker, "http");
        }
        // Started last: the balancer reads m_Workers without a lock, so the list must be complete
        // and stay unchanged while it runs.
        service->m_BalancerThread = tnThread::New(BalancerThread, HTTP_THREAD_STACK_SIZE, service, "http_balance");
        return service;
    }

    static void PostStop(tnMessage::SocketId socket)
    {
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = socket;
        tnMessage::Result r = tnMessage::Post(0, &receiver, tnHttpTDF::StopHttp::m_TDFDescriptorHash, 0, 0,
                                              (uintptr_t)tnHttpTDF::StopHttp::m_TDFDescriptor, 0, 0, 0);
        TN_ASSERT_MSG(r == tnMessage::RESULT_OK, "stop_http could not be posted");
        (void)r;
    }

    void DeleteHttpService(HttpService* service)
    {
        if (!service)
            return;
        // The balancer is stopped and joined before the workers are told to stop, so nothing can
        // be forwarded to a worker's socket behind its stop message or after that socket is
        // deleted.
        PostStop(service->m_Socket);
        tnThread::Join(service->m_BalancerThread);

        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            HttpWorker* worker = service->m_Workers[i];
            PostStop(worker->m_Socket);
            // Makes the worker skip requests queued ahead of the stop. All workers are told before
            // the first join, so they wind down side by side and not one after another.
            StoreFlag(&worker->m_Canceled, 1);
        }
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            tnThread::Join(service->m_Workers[i]->m_Thread);
            DeleteWorker(service->m_Workers[i]);
        }
        // Workers name this socket as the sender of their responses and their clients hold the
        // cache, so both are released only after the last worker is gone.
        tnMessage::DeleteSocket(service->m_Socket);
        if (service->m_Cache)
            tnHttpCache::Close(service->m_Cache);
        delete service;
    }

    tnMessage::SocketId GetHttpServiceSocket(HttpService* service)
    {
        return service ? service->m_Socket : 0;
    }
}
