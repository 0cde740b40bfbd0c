// HTTP/1.1 client: the shared connection pool, the request writer, the
// exchange of one request and its response (204, 304 from the cache) and the
// cache path of GET. The response reader is in http_response.cpp.
#include "tlib/net/http_client.h"
#include "tlib/net/http_client_private.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

#include "tlib/net/connection_pool.h"
#include "tlib/core/dstrings.h"
#include "tlib/net/http_cache.h"
#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"
#include "tlib/net/sslsocket.h"
#include "tlib/thread/time.h"

namespace tnHttpClient
{
    // One more than the 32 connections the pool may hold: if 32 reused connections in a row turn
    // out dead and are closed, one attempt is still left for a new one.
    static const uint32_t MAX_ATTEMPTS         = 33;
    static const uint64_t SOCKET_TIMEOUT_US    = 500000;
    // The size includes the terminator, so the longest line is 8095 bytes; with ": " and the line
    // end taken off, name and value may have 8091 bytes together.
    static const int      HEADER_LINE_CAPACITY = 8096;
    // Serves both as the largest body sent with Content-Length over TLS and as the size of one
    // chunk above that.
    static const uint32_t MAX_CHUNK_SIZE       = 16384;

    // The process-wide pool, created on first use.
    struct SharedPool
    {
        SharedPool() : m_Pool(0), m_Mutex(tnMutex::New()) {}
        ~SharedPool()
        {
            {
                // The inner scope releases the lock before the mutex itself is deleted below.
                tnMutex::LockGuard lock(m_Mutex);
                if (m_Pool)
                    tnConnectionPool::Delete(m_Pool);
                m_Pool = 0;
            }
            tnMutex::Delete(m_Mutex);
        }
        // Null until first use; read and written under m_Mutex.
        tnConnectionPool::HPool m_Pool;
        tnMutex::Mutex          m_Mutex;
    };

    static SharedPool g_SharedPool;

    // The caller must hold g_SharedPool.m_Mutex. Kept apart from AcquirePool so that
    // ReopenConnectionPool can create and reopen the pool under a single lock.
    static tnConnectionPool::HPool CreatePoolLocked()
    {
        if (!g_SharedPool.m_Pool)
        {
            tnConnectionPool::Params params;
            params.m_MaxConnections = 32;
            params.m_MaxKeepAlive = 10;
            tnConnectionPool::Result r = tnConnectionPool::New(&params, &g_SharedPool.m_Pool);
            TN_ASSERT(r == tnConnectionPool::RESULT_OK);
        }
        return g_SharedPool.m_Pool;
    }

    // The lock covers only the creation and the read of the handle. OneRequest dials after it is
    // released, so a slow dial does not block other threads here.
    static tnConnectionPool::HPool AcquirePool()
    {
        tnMutex::LockGuard lock(g_SharedPool.m_Mutex);
        return CreatePoolLocked();
    }

    // Does not create a pool just to shut it down: without one the result is 0. The pool object
    // stays allocated, so ReopenConnectionPool can put the same one back to work.
    uint32_t ShutdownConnectionPool()
    {
        tnMutex::LockGuard lock(g_SharedPool.m_Mutex);
        if (!g_SharedPool.m_Pool)
            return 0;
        return tnConnectionPool::Shutdown(g_SharedPool.m_Pool, tnSocket::SHUTDOWN_BOTH);
    }

    void ReopenConnectionPool()
    {
        tnMutex::LockGuard lock(g_SharedPool.m_Mutex);
        tnConnectionPool::Reopen(CreatePoolLocked());
    }

    // Takes the place of a null content callback, so that Replay can call m_ContentCallback
    // without testing it.
    static void NoContent(Response*, void*, int, const void*, uint32_t)
    {
    }

    ClientParams::ClientParams()
    {
        // DefaultParams leaves m_UserData alone, so it is cleared here; calling DefaultParams
        // again later keeps the caller's pointer.
        m_UserData = 0;
        DefaultParams(this);
    }

    void DefaultParams(ClientParams* params)
    {
        params->m_ContentCallback = NoContent;
        params->m_HeaderCallback = 0;
        params->m_BodyLengthCallback = 0;
        params->m_WriteBodyCallback = 0;
        params->m_WriteHeadersCallback = 0;
        params->m_Cache = 0;
        // Counts attempts, not repeats: with 1, Get does not go round its retry loop a second
        // time.
        params->m_MaxGetRetries = 1;
        // In microseconds; 0 makes OneRequest skip its elapsed-time check.
        params->m_RequestTimeoutUs = 0;
    }

    // Returns null when the host cannot be resolved or memory runs out. The host name is copied,
    // but the cache and cancel_flag are kept as plain pointers, so both must outlive the client.
    HttpClient* New(const ClientParams* params, const char* host, uint16_t port, bool secure, const int* cancel_flag)
    {
        tnSocket::Address address;
        // The lookup only makes an unknown host fail here instead of at the first request. The
        // address is not kept, because the pool is given the host name on each dial.
        if (tnSocket::GetHostByNameWithTimeout(host, &address, params->m_RequestTimeoutUs, cancel_flag, true, true) != tnSocket::RESULT_OK)
            return 0;

        // Zeroed memory gives the statistics, m_SendLength and m_UrlCut their starting values; the
        // fields not assigned below rely on it.
        HttpClient* client = (HttpClient*)calloc(1, sizeof(HttpClient));
        if (!client)
            return 0;
        client->m_Host = strdup(host);
        if (!client->m_Host)
        {
            free(client);
            return 0;
        }
        client->m_UserData = params->m_UserData;
        client->m_ContentCallback = params->m_ContentCallback ? params->m_ContentCallback : NoContent;
        client->m_HeaderCallback = params->m_HeaderCallback;
        client->m_BodyLengthCallback = params->m_BodyLengthCallback;
        client->m_WriteBodyCallback = params->m_WriteBodyCallback;
        client->m_WriteHeadersCallback = params->m_WriteHeadersCallback;
        client->m_Cache = params->m_Cache;
        client->m_MaxGetRetries = params->m_MaxGetRetries;
        client->m_RequestTimeoutUs = params->m_RequestTimeoutUs;
        client->m_Secure = secure;
        client->m_Port = port;
        client->m_IgnoreCache = params->m_Cache == 0;
        client->m_CancelFlag = cancel_flag;
        return client;
    }

    HttpClient* NewPlain(const ClientParams* params, const char* host, uint16_t port)
    {
        return New(params, host, port, false, 0);
    }

    // Frees what New allocated and accepts null. The cache belongs to the caller and stays open,
    // and pooled connections are not touched.
    void Delete(HttpClient* client)
    {
        if (!client)
            return;
        free(client->m_Host);
        free(client);
    }

    Result SetOption(HttpClient* client, Option option, int64_t value)
    {
        switch (option)
        {
            case OPTION_GET_RETRIES:
                if (value <= 0)
                    return RESULT_INVAL_ERROR;
                // Too large a count is capped rather than refused: 5000000000 becomes 4294967295.
                client->m_MaxGetRetries = value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
                return RESULT_OK;
            case OPTION_TIMEOUT:
                // Unlike the retry count, a time-out that does not fit is refused. The largest
                // one, 4294967295 microseconds, is about 71 minutes, and 0 removes the limit.
                if (value < 0 || value > UINT32_MAX)
                    return RESULT_INVAL_ERROR;
                client->m_RequestTimeoutUs = (uint32_t)value;
                return RESULT_OK;
            case OPTION_SKIP_CACHE:
                // Clearing the flag on a client without a cache is harmless, since UsesCache and
                // NotModified also test m_Cache.
                client->m_IgnoreCache = value != 0;
                return RESULT_OK;
        }
        return RESULT_INVAL_ERROR;
    }

    // Tells the cause behind a RESULT_SOCKET_ERROR. RESULT_WOULDBLOCK also stands for a request
    // that ran out of time or was stopped, not only for a socket that was not ready.
    tnSocket::Result GetLastSocketResult(HttpClient* client)
    {
        return client->m_LastSocketResult;
    }

    // m_Requests counts the attempts made in OneRequest, so a request sent twice counts twice,
    // while a body served by GetFromCache raises m_FromCache and not m_Requests.
    void GetStatistics(HttpClient* client, Statistics* statistics)
    {
        *statistics = client->m_Statistics;
    }

    tnHttpCache::HttpCache* GetHttpCache(HttpClient* client)
    {
        return client->m_Cache;
    }

    const char* ResultToString(Result result)
    {
        switch (result)
        {
            case RESULT_OK:                            return "OK";
            case RESULT_NOT_200_OK:                    return "NOT_200_OK";
            case RESULT_SOCKET_ERROR:                  return "SOCKET_ERROR";
            case RESULT_HTTP_HEADERS_ERROR:            return "HTTP_HEADERS_ERROR";
            case RESULT_INVALID_RESPONSE:              return "INVALID_RESPONSE";
            case RESULT_PARTIAL_CONTENT:               return "PARTIAL_CONTENT";
            case RESULT_UNSUPPORTED_TRANSFER_ENCODING: return "UNSUPPORTED_TRANSFER_ENCODING";
            case RESULT_INVAL_ERROR:                   return "INVAL_ERROR";
            case RESULT_UNEXPECTED_EOF:                return "UNEXPECTED_EOF";
            case RESULT_IO_ERROR:                      return "IO_ERROR";
            case RESULT_HANDSHAKE_FAILED:              return "HANDSHAKE_FAILED";
            case RESULT_INVAL:                         return "INVAL";
            case RESULT_UNKNOWN:                       return "UNKNOWN";
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to convert result %d to string", (int)result);
        return "RESULT_UNDEFINED";
    }

    // Sets the -1 markers that later code tests: a content length of -1 means the response gave
    // none, and a content offset of -1 that the body's start is not known yet. Clearing
    // m_SendLength drops request bytes left by an earlier attempt. The method string is not copied
    // and must outlive the response.
    static void InitResponse(Response* response, HttpClient* client, const char* method)
    {
        memset(response, 0, sizeof(*response));
        response->m_Client = client;
        response->m_Method = method;
        response->m_ContentOffset = -1;
        response->m_ContentLength = -1;
        response->m_Socket = tnSocket::INVALID_SOCKET_HANDLE;
        client->m_SendLength = 0;
    }

    // ---- Sending

    static tnSocket::Result SendAll(Response* response, const char* data, uint32_t size)
    {
        HttpClient* client = response->m_Client;
        while (size > 0)
        {
            // The send calls take an int, so a size above INT_MAX goes out in several pieces.
            int piece = size > (uint32_t)INT_MAX ? INT_MAX : (int)size;
            int sent = 0;
            tnSocket::Result r = response->m_TlsSocket ? tnSSLSocket::Send(response->m_TlsSocket, data, piece, &sent)
                                                       : tnSocket::Send(response->m_Socket, data, piece, &sent);
            if (r == tnSocket::RESULT_OK)
            {
                data += sent;
                size -= (uint32_t)sent;
            }
            else if (!IsRetryable(r))
            {
                return r;
            }
            // Checked after each partial send and each retryable failure, so a peer that stops
            // reading cannot hold the loop past a stop. When the last byte has gone out the result
            // is OK even if a stop came meanwhile.
            if (size > 0 && Stopped(client))
                return tnSocket::RESULT_WOULDBLOCK;
        }
        return tnSocket::RESULT_OK;
    }

    static tnSocket::Result FlushSend(Response* response)
    {
        HttpClient* client = response->m_Client;
        uint32_t size = (uint32_t)client->m_SendLength;
        // Cleared before sending, so bytes that failed to go out are dropped and cannot slip into
        // a later request.
        client->m_SendLength = 0;
        return size ? SendAll(response, client->m_Buffer, size) : tnSocket::RESULT_OK;
    }

    // Appends request bytes; 0, or -1 with the failure in m_LastSocketResult.
    static int Put(Response* response, const void* data, uint32_t size)
    {
        HttpClient* client = response->m_Client;
        // The first failure sticks: every later Put returns -1 without sending. This lets
        // WriteRequest queue several parts in a row and check once at the end.
        if (client->m_LastSocketResult != tnSocket::RESULT_OK)
            return -1;
        // Added in 64 bits so that a large size cannot wrap. With 65000 bytes waiting in the
        // 65536-byte buffer, 1000 more first flush it and then start at offset 0, while 70000 more
        // flush it and are sent directly without being copied.
        if ((uint64_t)client->m_SendLength + size > (uint64_t)BUFFER_SIZE)
        {
            tnSocket::Result r = FlushSend(response);
            if (r == tnSocket::RESULT_OK && size > (uint32_t)BUFFER_SIZE)
                r = SendAll(response, (const char*)data, size);
            if (r != tnSocket::RESULT_OK)
            {
                client->m_LastSocketResult = r;
                return -1;
            }
            if (size > (uint32_t)BUFFER_SIZE)
                return 0;
        }
        memcpy(client->m_Buffer + client->m_SendLength, data, size);
        client->m_SendLength += (int)size;
        return 0;
    }

    static int PutText(Response* response, const char* text)
    {
        return Put(response, text, (uint32_t)strlen(text));
    }

    // For use inside the header and body callbacks. The data is copied or sent before the return,
    // so the caller may reuse its memory at once.
    int Write(Response* response, const void* data, uint32_t size)
    {
        return Put(response, data, size);
    }

    int WriteHeader(Response* response, const char* name, const char* value)
    {
        if (response->m_Client->m_LastSocketResult != tnSocket::RESULT_OK)
            return -1;
        char line[HEADER_LINE_CAPACITY];
        int length = snprintf(line, sizeof(line), "%s: %s\r\n", name, value);
        if (length < 0)
            return -1;
        // snprintf returns the length the full line would have had, so a line of exactly 8096
        // bytes already counts as cut: its last byte made room for the terminator.
        if (length >= HEADER_LINE_CAPACITY)
        {
            // Cut to 8095 bytes that still end the line, so that the rest of
            // the request is not glued onto it.
            length = HEADER_LINE_CAPACITY - 1;
            line[length - 2] = '\r';
            line[length - 1] = '\n';
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Truncated HTTP request header %s since it was larger than %d", name, HEADER_LINE_CAPACITY);
        }
        return Put(response, line, (uint32_t)length);
    }

    static bool IsGet(const char* method)
    {
        return strcmp(method, "GET") == 0;
    }

    // The comparison is exact and case-sensitive. Any other method is sent without a
    // Content-Length and its body callbacks are not called.
    static bool HasBody(const char* method)
    {
        return strcmp(method, "POST") == 0 || strcmp(method, "PUT") == 0 || strcmp(method, "PATCH") == 0;
    }

    // Only GET is revalidated and cached: the cache holds one body per URL.
    static bool UsesCache(const HttpClient* client, const char* method)
    {
        // A URL that was cut short could equal the key of a different resource, so m_UrlCut keeps
        // such requests away from the cache.
        return !client->m_IgnoreCache && !client->m_UrlCut && client->m_Cache && IsGet(method);
    }

    // Queues the request line, the caller's headers, the cache validator, the length headers and
    // the body through Put, and flushes what is left at done. The order matters, since the blank
    // line after the length headers ends the head and everything behind it is body.
    static tnSocket::Result WriteRequest(Response* response, const char* path)
    {
        HttpClient* client = response->m_Client;
        const char* method = response->m_Method;
        void* user_data = client->m_UserData;

        PutText(response, method);
        PutText(response, " ");
        PutText(response, path);
        PutText(response, " HTTP/1.1\r\n");
        PutText(response, "Host: ");
        PutText(response, client->m_Host);
        PutText(response, "\r\n");
        // One check covers all the parts queued above, because a failed Put makes the following
        // ones fail too.
        if (client->m_LastSocketResult != tnSocket::RESULT_OK)
            return client->m_LastSocketResult;

        if (client->m_WriteHeadersCallback && client->m_WriteHeadersCallback(response, user_data) != 0)
            goto done;

        if (UsesCache(client, method))
        {
            char etag[64];
            // The buffer has the size of EntryInfo::m_ETag, so the tag is not cut. An entry with
            // an empty ETag gives RESULT_NO_ETAG, and the request then goes out unconditionally. A
            // server that still has the same version answers 304, which NotModified turns into the
            // cached body.
            if (tnHttpCache::GetETag(client->m_Cache, client->m_Url, etag, sizeof(etag)) == tnHttpCache::RESULT_OK)
            {
                PutText(response, "If-None-Match: ");
                PutText(response, etag);
                PutText(response, "\r\n");
            }
        }

        if (HasBody(method))
        {
            // Without a length callback the size is 0 and "Content-Length: 0" is still sent, which
            // tells the server not to wait for a body.
            uint32_t size = client->m_BodyLengthCallback ? client->m_BodyLengthCallback(response, user_data) : 0;
            // Plain connections use Content-Length at any size; over TLS a body above 16384 bytes
            // is chunked. One of 40000 bytes goes out as chunks of 16384, 16384 and 7232 bytes,
            // announced in hex as 4000, 4000 and 1c40, at offsets 0, 16384 and 32768.
            bool chunked = client->m_Secure && size > MAX_CHUNK_SIZE;
            char line[64];
            if (chunked)
                PutText(response, "Transfer-Encoding: chunked\r\n");
            else
            {
                snprintf(line, sizeof(line), "Content-Length: %u\r\n", size);
                PutText(response, line);
            }
            if (PutText(response, "\r\n") != 0)
                goto done;

            if (chunked)
            {
                uint32_t offset = 0;
                while (offset < size)
                {
                    uint32_t piece = size - offset < MAX_CHUNK_SIZE ? size - offset : MAX_CHUNK_SIZE;
                    snprintf(line, sizeof(line), "%x\r\n", piece);
                    if (PutText(response, line) != 0)
                        goto done;
                    // The chunk's size is already queued, so the callback must write exactly piece
                    // bytes; more or fewer would put the server out of step with the chunk
                    // borders.
                    if (client->m_WriteBodyCallback && client->m_WriteBodyCallback(response, (int)offset, (int)piece, user_data) != 0)
                        goto done;
                    if (PutText(response, "\r\n") != 0)
                        goto done;
                    offset += piece;
                }
                // The chunk of size 0 and the empty line after it mark the end of the body.
                PutText(response, "0\r\n\r\n");
            }
            else if (client->m_WriteBodyCallback)
            {
                // Called once for the whole body, also when size is 0; it must write as many bytes
                // as Content-Length announced.
                client->m_WriteBodyCallback(response, 0, (int)size, user_data);
            }
        }
        else
        {
            PutText(response, "\r\n");
        }

    done:
        if (client->m_LastSocketResult == tnSocket::RESULT_OK)
            client->m_LastSocketResult = FlushSend(response);
        // The same buffer receives the response next, so request bytes still waiting after a
        // failure are forgotten here.
        client->m_SendLength = 0;
        return client->m_LastSocketResult;
    }

    // Passes a cached body on in pieces of up to 65536 bytes, then one of size 0.
    static Result Replay(Response* response, FILE* file)
    {
        HttpClient* client = response->m_Client;
        for (;;)
        {
            size_t n = fread(client->m_Buffer, 1, BUFFER_SIZE, file);
            // Terminates each piece. A full read has n equal to BUFFER_SIZE, so m_Buffer needs one
            // byte beyond that size.
            client->m_Buffer[n] = 0;
            if (n > 0)
                client->m_ContentCallback(response, client->m_UserData, response->m_Status, client->m_Buffer, (uint32_t)n);
            // A short read means the end or an error. A body of exactly 65536 bytes needs a second
            // read that gives 0 bytes, and the test above keeps that from being passed on as an
            // early end piece.
            if (n < (size_t)BUFFER_SIZE)
            {
                // On a read error the callback gets no piece of size 0, so it does not take the
                // part it received for a complete body.
                if (ferror(file))
                    return RESULT_IO_ERROR;
                break;
            }
        }
        client->m_Buffer[0] = 0;
        client->m_ContentCallback(response, client->m_UserData, response->m_Status, client->m_Buffer, 0);
        return RESULT_OK;
    }

    // RESULT_NOT_200_OK is the normal result here, whether or not a cached body was passed on; the
    // errors are other codes, and OneRequest closes the connection for those.
    static Result NotModified(Response* response)
    {
        HttpClient* client = response->m_Client;
        if (response->m_ContentLength != -1 && response->m_ContentLength != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unexpected Content-Length: %d for NOT MODIFIED response (304)", response->m_ContentLength);
            response->m_CloseConnection = 1;
            return RESULT_INVALID_RESPONSE;
        }
        client->m_Statistics.m_NotModified++;
        // Bytes after a 304 head belong to no response: do not reuse the stream.
        if (response->m_TotalReceived > response->m_ContentOffset)
            response->m_CloseConnection = 1;

        // Without a usable cache key, or when parsing from memory, the 304 is reported to the
        // caller without a body.
        if (client->m_IgnoreCache || client->m_UrlCut || response->m_Memory)
            return RESULT_NOT_200_OK;
        tnHttpCache::HttpCache* cache = client->m_Cache;
        if (!cache)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Got HTTP response NOT MODIFIED (304) but no cache present");
            return RESULT_NOT_200_OK;
        }
        char cached_etag[64];
        if (tnHttpCache::GetETag(cache, client->m_Url, cached_etag, sizeof(cached_etag)) != tnHttpCache::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Got HTTP response NOT MODIFIED (304) but no ETag present. Returning no cached data.");
            return RESULT_NOT_200_OK;
        }
        // A server may leave the ETag out of a 304, and the cached one is then accepted as
        // confirmed. Two different tags mean that the stored body is not the one the server spoke
        // of.
        if (response->m_ETag[0] && strcmp(response->m_ETag, cached_etag) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, "TLIB", "ETag mismatch (%s vs %s)", cached_etag, response->m_ETag);
            return RESULT_IO_ERROR;
        }

        FILE* file = 0;
        uint64_t content_hash = 0;
        // The 304 brought no body, so when the stored one cannot be opened there is nothing to
        // hand to the caller.
        if (tnHttpCache::Get(cache, client->m_Url, cached_etag, &file, &content_hash) != tnHttpCache::RESULT_OK)
            return RESULT_IO_ERROR;
        Result r = Replay(response, file);
        tnHttpCache::Release(cache, client->m_Url, cached_etag, file);
        // From now on POLICY_TRUST_VERIFIED lets GetFromCache serve this URL without asking the
        // server, even after its max-age has passed.
        tnHttpCache::SetVerified(cache, client->m_Url, true);
        return r == RESULT_OK ? RESULT_NOT_200_OK : r;
    }

    static Result SendAndReceive(Response* response, const char* path)
    {
        HttpClient* client = response->m_Client;
        if (!response->m_Memory && WriteRequest(response, path) != tnSocket::RESULT_OK)
        {
            response->m_CloseConnection = 1;
            return RESULT_SOCKET_ERROR;
        }
        // The request is gone from m_Buffer by now, so reading starts again at its beginning.
        response->m_TotalReceived = 0;
        client->m_Buffer[0] = 0;

        Result r = ReadHead(response);
        if (r != RESULT_OK)
            return r;

        // A 204 has no body. Setting the length before the test below keeps a 204 without
        // Content-Length from being taken for a body that runs until the connection closes.
        if (response->m_Status == 204)
            response->m_ContentLength = 0;
        if (response->m_Status == 304)
            return NotModified(response);
        // With neither chunks nor a length, only the closing of the connection marks the end of
        // the body, so the connection cannot be used again.
        if (!response->m_Chunked && response->m_ContentLength == -1)
            response->m_CloseConnection = 1;

        if (!response->m_Memory && response->m_Status == 200 && UsesCache(client, response->m_Method))
        {
            tnHttpCache::CacheCreator* writer = 0;
            // Has to come before ReadBody so that the writer is in place when body bytes arrive.
            // If Begin refuses, for example because the entry is locked or already cached, the
            // response is still delivered, just not stored.
            if (tnHttpCache::Begin(client->m_Cache, client->m_Url, response->m_ETag, (uint32_t)response->m_MaxAge, &writer) == tnHttpCache::RESULT_OK)
                response->m_CacheWriter = writer;
        }

        r = ReadBody(response);
        // Bytes left behind the body would be read as the start of the next response on this
        // connection, so they turn the result into an error and the connection is closed.
        int left = response->m_TotalReceived - response->m_ContentOffset;
        if (r == RESULT_OK && left > 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Not all bytes were handled during the response (%d bytes left). Method: %s Status: %d",
                         left, response->m_Method, response->m_Status);
            r = RESULT_INVALID_RESPONSE;
        }
        if (r != RESULT_OK)
            response->m_CloseConnection = 1;

        // Committed only once the whole response passed its checks.
        if (response->m_CacheWriter)
        {
            // The result of End does not change the request's result, as the response has already
            // been received in full.
            if (r == RESULT_OK)
                tnHttpCache::End(client->m_Cache, response->m_CacheWriter);
            else
                tnHttpCache::Abort(client->m_Cache, response->m_CacheWriter);
            response->m_CacheWriter = 0;
        }

        if (r != RESULT_OK)
            return r;
        return response->m_Status == 200 ? RESULT_OK : RESULT_NOT_200_OK;
    }

    static void ReleaseConnection(Response* response)
    {
        if (!response->m_Connection)
            return;
        // A connection goes back to the pool only after a clean exchange. A socket error closes it
        // even when m_CloseConnection is not set.
        if (response->m_CloseConnection || response->m_Client->m_LastSocketResult != tnSocket::RESULT_OK)
            tnConnectionPool::Close(response->m_Pool, response->m_Connection);
        else
            tnConnectionPool::Return(response->m_Pool, response->m_Connection);
        // Makes a second call do nothing, so the connection is not given back twice.
        response->m_Connection = 0;
    }

    // One request on a pooled connection; a reused connection that turns out
    // dead before any response byte is replaced silently.
    static Result OneRequest(HttpClient* client, const char* method, const char* path)
    {
        for (uint32_t attempt = 0; attempt < MAX_ATTEMPTS; ++attempt)
        {
            Response response;
            InitResponse(&response, client, method);
            client->m_Statistics.m_Requests++;
            // Clears the failure of the previous attempt; Put would refuse every byte otherwise.
            client->m_LastSocketResult = tnSocket::RESULT_OK;

            // The request time-out bounds the whole request, dials included.
            int timeout_us = 0;
            if (client->m_RequestTimeoutUs != 0)
            {
                // The callers set m_RequestStart, so all attempts of this loop share one time
                // allowance.
                uint64_t elapsed = tnTime::GetMonotonicTime() - client->m_RequestStart;
                if (elapsed >= client->m_RequestTimeoutUs)
                {
                    client->m_LastSocketResult = tnSocket::RESULT_WOULDBLOCK;
                    return RESULT_SOCKET_ERROR;
                }
                // With a limit of 3000000 and 1200000 microseconds gone, the dial gets 1800000. A
                // remainder above INT_MAX is capped to fit the int.
                uint64_t left = client->m_RequestTimeoutUs - elapsed;
                timeout_us = left > (uint64_t)INT_MAX ? INT_MAX : (int)left;
            }

            tnConnectionPool::HPool pool = AcquirePool();
            tnConnectionPool::HConnection connection = 0;
            tnSocket::Result socket_result = tnSocket::RESULT_OK;
            tnConnectionPool::Result dial = tnConnectionPool::Dial(pool, client->m_Host, client->m_Port, client->m_Secure, timeout_us,
                                                                   client->m_CancelFlag, &connection, &socket_result);
            client->m_LastSocketResult = socket_result;
            if (dial != tnConnectionPool::RESULT_OK)
                return RESULT_SOCKET_ERROR;

            response.m_Pool = pool;
            response.m_Connection = connection;
            response.m_Socket = tnConnectionPool::GetSocket(pool, connection);
            response.m_TlsSocket = tnConnectionPool::GetSSLSocket(pool, connection);
            // Read now, because the handle is given up before the retry decision is acted on.
            uint32_t reuse_count = tnConnectionPool::GetReuseCount(pool, connection);
            // Blocking calls come back at least this often to check for stop.
            tnSocket::SetSendTimeout(response.m_Socket, SOCKET_TIMEOUT_US);
            tnSocket::SetReceiveTimeout(response.m_Socket, SOCKET_TIMEOUT_US);
            if (response.m_TlsSocket)
                tnSSLSocket::SetReceiveTimeout(response.m_TlsSocket, SOCKET_TIMEOUT_US);

            // The dial itself may have used up the time. The error set here makes
            // ReleaseConnection close the connection instead of returning it.
            if (Stopped(client))
            {
                client->m_LastSocketResult = tnSocket::RESULT_WOULDBLOCK;
                ReleaseConnection(&response);
                return RESULT_SOCKET_ERROR;
            }

            Result r = SendAndReceive(&response, path);
            // Any complete exchange ends the loop, whatever its HTTP status was.
            if (r == RESULT_OK || r == RESULT_NOT_200_OK)
            {
                ReleaseConnection(&response);
                return r;
            }

            response.m_CloseConnection = 1;
            // A server may close an idle kept-alive connection at any moment, and that shows only
            // when it is used again. A new connection that fails, or one that already delivered
            // bytes, is a real failure and is reported.
            bool retry = !Stopped(client) && reuse_count != 0 && !response.m_AnyReceived;
            ReleaseConnection(&response);
            if (!retry)
                return r;
            client->m_Statistics.m_Reconnections++;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "All connection attempts to remote host are prematurely closed. This error is very unlikely.");
        return RESULT_UNKNOWN;
    }

    // The cache key of a request. A leading '/' of the path is not doubled.
    static void FormatUrl(HttpClient* client, const char* path)
    {
        // The port is part of the key even when it is the default one. The paths "/a/b" and "a/b"
        // give the same key, ending in ":80/a/b" for port 80.
        int n = tnFormatString(client->m_Url, sizeof(client->m_Url), "%s://%s:%d/%s", client->m_Secure ? "https" : "http",
                               client->m_Host, (int)client->m_Port, path[0] == '/' ? path + 1 : path);
        // The request is still sent with its full path; only the cache is bypassed.
        client->m_UrlCut = n < 0;
    }

    static bool GetFromCache(HttpClient* client, Result* result)
    {
        tnHttpCache::HttpCache* cache = client->m_Cache;
        tnHttpCache::EntryInfo info;
        if (tnHttpCache::GetInfo(cache, client->m_Url, &info) != tnHttpCache::RESULT_OK)
            return false;
        // Verified alone is not enough: under POLICY_REVALIDATE an entry that is no longer fresh
        // goes back to the server.
        bool trusted = info.m_Verified && tnHttpCache::GetVerifyPolicy(cache) == tnHttpCache::POLICY_TRUST_VERIFIED;
        if (!info.m_Fresh && !trusted)
            return false;

        char etag[64];
        tnStrCopy(etag, info.m_ETag, sizeof(etag));
        FILE* file = 0;
        uint64_t content_hash = 0;
        // The entry may have changed or been locked since GetInfo. False then sends Get on to the
        // server, and *result stays unset.
        if (tnHttpCache::Get(cache, client->m_Url, etag, &file, &content_hash) != tnHttpCache::RESULT_OK)
            return false;
        client->m_Statistics.m_FromCache++;

        Response response;
        InitResponse(&response, client, "GET");
        // The callback sees the status it would see for a body confirmed by the server, so it
        // needs no separate case for local hits.
        response.m_Status = 304;
        Result r = Replay(&response, file);
        tnHttpCache::Release(cache, client->m_Url, etag, file);
        *result = r == RESULT_OK ? RESULT_NOT_200_OK : r;
        return true;
    }

    // Only a lost or stalled connection is worth another try. Malformed responses, cache read
    // errors and complete exchanges with another status are final.
    static bool ShouldRetryGet(HttpClient* client, Result r)
    {
        if (r == RESULT_UNEXPECTED_EOF)
            return true;
        if (r != RESULT_SOCKET_ERROR)
            return false;
        tnSocket::Result s = client->m_LastSocketResult;
        return s == tnSocket::RESULT_PIPE || s == tnSocket::RESULT_CONNRESET || s == tnSocket::RESULT_WOULDBLOCK;
    }

    Result Get(HttpClient* client, const char* path)
    {
        FormatUrl(client, path);
        client->m_RequestStart = tnTime::GetMonotonicTime();
        // A cache hit does not pass through OneRequest, so the result of an earlier request is
        // cleared here.
        client->m_LastSocketResult = tnSocket::RESULT_OK;

        Result r;
        if (UsesCache(client, "GET") && GetFromCache(client, &r))
            return r;

        uint32_t attempts = client->m_MaxGetRetries > 0 ? client->m_MaxGetRetries : 1;
        for (uint32_t i = 0;; ++i)
        {
            r = OneRequest(client, "GET", path);
            // With 3 attempts the loop runs for i = 0, 1 and 2 and logs (1/2) and (2/2) before the
            // repeats. The last result is returned as it is.
            if (i + 1 >= attempts || !ShouldRetryGet(client, r) || Stopped(client))
                return r;
            client->m_Statistics.m_Reconnections++;
            // Each repeat gets the full request time-out again, because OneRequest measures from
            // this moment.
            client->m_RequestStart = tnTime::GetMonotonicTime();
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "HTTPCLIENT: Connection lost, reconnecting. (%d/%d)", (int)(i + 1), (int)(attempts - 1));
        }
    }

    Result Request(HttpClient* client, const char* method, const char* path)
    {
        // GET takes its own way to gain the cache lookup and the retries of m_MaxGetRetries; other
        // methods get only OneRequest's replacement of dead reused connections.
        if (strcmp(method, "GET") == 0)
            return Get(client, path);
        FormatUrl(client, path);
        client->m_RequestStart = tnTime::GetMonotonicTime();
        return OneRequest(client, method, path);
    }

    Result Post(HttpClient* client, const char* path)
    {
        return Request(client, "POST", path);
    }

    // Runs a recorded response through the same steps as a live one. With m_Memory set, no request
    // is written, no connection is taken and the cache is left alone, so m_Url does not need to be
    // set.
    Result ReadResponseFromMemory(HttpClient* client, const char* method, const void* data, uint32_t size,
                                  const uint32_t* receive_sizes, uint32_t receive_size_count, ParsedResponse* info)
    {
        MemorySource memory;
        memory.m_Data = (const uint8_t*)data;
        memory.m_Size = size;
        memory.m_Position = 0;
        memory.m_ReceiveSizes = receive_sizes;
        // The count is forced to 0 for a null array, so the two cannot disagree.
        memory.m_ReceiveSizeCount = receive_sizes ? receive_size_count : 0;
        memory.m_NextReceive = 0;

        client->m_RequestStart = tnTime::GetMonotonicTime();
        client->m_LastSocketResult = tnSocket::RESULT_OK;
        Response response;
        InitResponse(&response, client, method);
        // Points at a local variable, which is enough because the response does not outlive this
        // call.
        response.m_Memory = &memory;
        Result r = SendAndReceive(&response, "/");
        // Filled in after a failure too, and then holds whatever was parsed up to that point.
        if (info)
        {
            info->m_Major = response.m_Major;
            info->m_Minor = response.m_Minor;
            info->m_Status = response.m_Status;
            info->m_ContentLength = response.m_ContentLength;
            info->m_MaxAge = response.m_MaxAge;
            // An offset of -1 means that the head was not completed; 0 is reported then, as the
            // difference would mean nothing.
            info->m_BytesLeft = response.m_ContentOffset >= 0 ? response.m_TotalReceived - response.m_ContentOffset : 0;
            info->m_Chunked = response.m_Chunked;
            info->m_CloseConnection = response.m_CloseConnection;
            memcpy(info->m_ETag, response.m_ETag, sizeof(info->m_ETag));
        }
        return r;
    }
}
