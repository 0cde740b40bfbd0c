// The HTTP source: resources served by a development host ("http" and
// "https"), fetched with the HTTP client and, with FACTORY_FLAG_HTTP_CACHE,
// kept in a disk cache whose entries are verified with the host once at
// creation.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include "tlib/core/dstrings.h"
#include "tlib/net/http_cache.h"
#include "tlib/net/http_client.h"
#include "tlib/diag/log.h"
#include "tlib/net/socket.h"
#include "tlib/sys.h"
#include "resource/resource_private.h"

namespace tnResource
{
    static const char* CACHE_APPLICATION_NAME = "tarnel";
    static const uint64_t CACHE_VERIFY_MAX_AGE = 432000; // seconds: five days
    // Request paths after percent-encoding, terminator included.
    static const uint32_t ENCODED_PATH_SIZE = 2048;

    // Runs for a response header while Get in LoadFromHttp is in progress, with the factory as
    // user data. It stores the status for LoadFromHttp to read afterwards, and turns
    // Content-Length into an expected size and a prepared buffer.
    static void HttpHeader(tnHttpClient::Response* response, void* user_data, int status, const char* key, const char* value)
    {
        (void)response;
        Factory* factory = (Factory*)user_data;
        factory->m_HttpStatus = status;
        if (tnStrCompareNoCase(key, "Content-Length") != 0)
            return;

        // The value is parsed in 64 bits and clamped before the cast, since a plain cast would
        // wrap: 4294967297 would become 1, while here it becomes 2147483647.
        long long parsed = strtoll(value, 0, 10);
        if (parsed > INT32_MAX)
            parsed = INT32_MAX;
        else if (parsed < INT32_MIN)
            parsed = INT32_MIN;
        int32_t length = (int32_t)parsed;
        factory->m_HttpContentLength = length;
        if (length < 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Content-Length negative (%d)", length);
            return;
        }
        tnArray<char>* buffer = factory->m_HttpBuffer;
        // Reserving the announced size lets the body arrive without reallocating. The size goes
        // back to 0 because HttpContent appends, so earlier bytes would otherwise end up in front
        // of the body.
        if (buffer->Capacity() < (uint32_t)length)
            buffer->SetCapacity((uint32_t)length);
        buffer->SetSize(0);
    }

    static void HttpContent(tnHttpClient::Response* response, void* user_data, int status, const void* data, uint32_t size)
    {
        (void)response;
        Factory* factory = (Factory*)user_data;
        tnArray<char>* buffer = factory->m_HttpBuffer;
        if (!data)
        {
            // A body read from the network starts here; should the client
            // start one again, what came before is not part of the file.
            buffer->SetSize(0);
            factory->m_HttpTotalBytesStreamed = 0;
            // With null data and a size there is nothing to copy, and PushArray below must not get
            // the null pointer. Null data with size 0 goes on, so that an empty body still records
            // its status.
            if (size != 0)
                return;
        }
        factory->m_HttpStatus = status;
        if (size == 0)
            return;
        // Grown by the block plus 1 MiB so that large bodies rarely reallocate.
        if (buffer->Remaining() < size)
            buffer->SetCapacity(buffer->Size() + size + LOAD_BUFFER_CAPACITY);
        // With 3 MiB held and a 64 KiB block that does not fit, the growth above gives 4 MiB + 64
        // KiB, so the next sixteen such blocks fit too.
        buffer->PushArray((const char*)data, size);
        factory->m_HttpTotalBytesStreamed += size;
    }

    // Installed as m_LoadFunction by SetupHttpSource. The outcome travels through factory fields:
    // they are reset here, filled by HttpHeader and HttpContent while Get runs, and judged after
    // it returns, so one factory can carry one request at a time. The failure returns leave
    // *resource_size at 0.
    static Result LoadFromHttp(Factory* factory, const char* source_path, const char* path,
                               uint32_t* resource_size, tnArray<char>* buffer)
    {
        (void)path;
        *resource_size = 0;
        buffer->SetSize(0);

        char encoded[ENCODED_PATH_SIZE];
        if (tnURI::Encode(source_path, encoded, sizeof(encoded), 0) != tnURI::RESULT_OK)
        {
            // A cut path would name another file.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource path too long for a request: %s", source_path);
            return RESULT_IO_ERROR;
        }

        // The callbacks reach the caller's buffer through this field, so it has to be set before
        // Get; it is cleared right after, as the buffer is only lent for the call.
        factory->m_HttpBuffer = buffer;
        // -1 stands for no Content-Length seen, which 0 could not express because a body may be
        // empty; the size comparison below is skipped for it.
        factory->m_HttpContentLength = -1;
        factory->m_HttpTotalBytesStreamed = 0;
        // -1 remains if Get fails before a callback reports a status, so an old 404 or 304 cannot
        // be taken for this request's answer.
        factory->m_HttpStatus = -1;
        tnHttpClient::Result r = tnHttpClient::Get(factory->m_HttpClient, encoded);
        factory->m_HttpBuffer = 0;

        int32_t status = factory->m_HttpStatus;
        if (r != tnHttpClient::RESULT_OK)
        {
            if (status == 404)
                return RESULT_RESOURCE_NOT_FOUND;
            if (r != tnHttpClient::RESULT_NOT_200_OK)
            {
                // Whatever arrived before the failure is not the whole file.
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Failed to fetch %s: %s (socket result: %s)", source_path,
                             tnHttpClient::ResultToString(r),
                             tnSocket::ResultToString(tnHttpClient::GetLastSocketResult(factory->m_HttpClient)));
                buffer->SetSize(0);
                return RESULT_IO_ERROR;
            }
            // Here the host did answer, but not with 200. A 304 counts as success and falls
            // through to the size handling; a 500, for instance, ends as RESULT_IO_ERROR.
            if (status != 304)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unexpected http status code: %d", status);
                return RESULT_IO_ERROR;
            }
        }

        // A 304 replays the cached body, which has no length to compare.
        if (status != 304 && factory->m_HttpContentLength != -1 &&
            (int64_t)factory->m_HttpContentLength != (int64_t)factory->m_HttpTotalBytesStreamed)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Expected content length differs from actually streamed for resource %s (%d != %d)", source_path,
                         factory->m_HttpContentLength, (int)factory->m_HttpTotalBytesStreamed);
        }
        *resource_size = factory->m_HttpTotalBytesStreamed;
        return RESULT_OK;
    }

    // Without a cache folder or a cache the factory still loads from the host.
    static void OpenHttpCache(Factory* factory)
    {
        char path[RESOURCE_PATH_MAX];
        tnSys::Result sr = tnSys::GetApplicationSupportPath(CACHE_APPLICATION_NAME, path, sizeof(path));
        if (sr != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unable to locate application support path for \"%s\": (%d)",
                         CACHE_APPLICATION_NAME, (int)sr);
            return;
        }
        size_t length = strlen(path);
        tnStrCopy(path + length, "/cache", sizeof(path) - length);

        tnHttpCache::CacheParams params;
        tnHttpCache::DefaultParams(&params);
        params.m_Path = path;
        tnHttpCache::HttpCache* cache = 0;
        tnHttpCache::Result cr = tnHttpCache::Open(&params, &cache);
        if (cr != tnHttpCache::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unable to open http cache (%d)", (int)cr);
            return;
        }

        // -3: the host offers no verification.
        int vr = tnHttpCache::VerifyEtags(cache, &factory->m_UriParts, CACHE_VERIFY_MAX_AGE);
        if (vr != 0 && vr != -3)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Cache validation failed (%d)", vr);
        tnHttpCache::SetVerifyPolicy(cache, tnHttpCache::POLICY_TRUST_VERIFIED);
        factory->m_HttpCache = cache;
    }

    // Expects m_UriParts to be filled in already. The cache is opened first because the client
    // takes its handle at creation, and the load function is installed last, so a failed setup
    // does not install LoadFromHttp.
    Result SetupHttpSource(Factory* factory, const FactoryParams* params)
    {
        const tnURI::Parts& uri = factory->m_UriParts;
        if (params->m_Flags & FACTORY_FLAG_HTTP_CACHE)
            OpenHttpCache(factory);

        tnHttpClient::ClientParams client_params;
        tnHttpClient::DefaultParams(&client_params);
        // The callbacks get this pointer back, so the factory must stay at the same address while
        // the client exists.
        client_params.m_UserData = factory;
        client_params.m_HeaderCallback = HttpHeader;
        client_params.m_ContentCallback = HttpContent;
        client_params.m_Cache = factory->m_HttpCache;
        bool secure = strcmp(uri.m_Scheme, "https") == 0;
        factory->m_HttpClient = tnHttpClient::New(&client_params, uri.m_Hostname, (uint16_t)uri.m_Port, secure, 0);
        if (!factory->m_HttpClient)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Invalid URI: %s://%s%s", uri.m_Scheme, uri.m_Location, uri.m_Path);
            // The cache may be open by now; teardown closes it and skips the null client.
            TeardownHttpSource(factory);
            return RESULT_INVAL;
        }
        factory->m_LoadFunction = LoadFromHttp;
        return RESULT_OK;
    }

    // Copes with a partly finished setup as well as a complete one: each handle is tested on its
    // own and cleared after release, so a second call does nothing.
    void TeardownHttpSource(Factory* factory)
    {
        // The client goes first because it was created with the cache handle and must not outlive
        // the cache.
        if (factory->m_HttpClient)
        {
            tnHttpClient::Delete(factory->m_HttpClient);
            factory->m_HttpClient = 0;
        }
        if (factory->m_HttpCache)
        {
            tnHttpCache::Close(factory->m_HttpCache);
            factory->m_HttpCache = 0;
        }
    }
}
