// libFuzzer target over the HTTP client's response reader: status line and
// header parsing, sized, chunked and to-close framing, fed from memory.
//
// Input: byte 0 picks the method (bit 0: HEAD instead of GET), bytes 1 and 2
// are the sizes of the receives (0: as much as fits; the second repeats),
// the rest is the response as the connection delivers it before it ends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tlib/net/http_client.h"
#include "tlib/net/http_client_private.h"
#include "tlib/diag/log.h"
#include "tlib/net/socket.h"

namespace
{
    struct Seen
    {
        uint64_t m_Delivered;
        uint32_t m_NullCalls;
    };

    void OnContent(tnHttpClient::Response*, void* user_data, int, const void* data, uint32_t size)
    {
        Seen* seen = (Seen*)user_data;
        if (!data)
        {
            if (size != 0)
                __builtin_trap();
            seen->m_NullCalls++;
            return;
        }
        // Every piece is followed by a 0 byte; touching all of it lets ASan
        // check that it lies inside the buffer.
        const volatile char* bytes = (const char*)data;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < size; ++i)
            sum += (unsigned char)bytes[i];
        (void)sum;
        if (bytes[size] != 0)
            __builtin_trap();
        seen->m_Delivered += size;
    }

    void OnHeader(tnHttpClient::Response*, void*, int, const char* key, const char* value)
    {
        if (strlen(key) > 65536 || strlen(value) > 65536)
            __builtin_trap();
    }

    tnHttpClient::HttpClient* Client(Seen* seen)
    {
        static tnHttpClient::HttpClient* client = 0;
        static Seen* target = 0;
        if (!client)
        {
            tnSocket::Initialize();
            tnLog::SetThreshold(tnLog::LOG_SEVERITY_FATAL);
            tnHttpClient::ClientParams params;
            params.m_UserData = &target;
            params.m_ContentCallback = [](tnHttpClient::Response* r, void* user_data, int status, const void* data, uint32_t size) {
                OnContent(r, *(Seen**)user_data, status, data, size);
            };
            params.m_HeaderCallback = OnHeader;
            client = tnHttpClient::New(&params, "127.0.0.1", 80, false, 0);
            if (!client)
                abort();
        }
        target = seen;
        return client;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 0xFFFFFFF)
        return 0;
    Seen seen;
    memset(&seen, 0, sizeof(seen));
    tnHttpClient::HttpClient* client = Client(&seen);

    const char* method = (data[0] & 1) ? "HEAD" : "GET";
    uint32_t receive_sizes[2] = { data[1], data[2] };
    const uint8_t* response = data + 3;
    uint32_t response_size = (uint32_t)(size - 3);

    tnHttpClient::ParsedResponse info;
    tnHttpClient::Result r = tnHttpClient::ReadResponseFromMemory(client, method, response, response_size, receive_sizes, 2, &info);

    if (seen.m_Delivered > response_size || info.m_BytesLeft < 0 || info.m_MaxAge < 0 || info.m_MaxAge > 2592000)
        __builtin_trap();
    if (info.m_ContentLength < -1)
        __builtin_trap();
    if (r == tnHttpClient::RESULT_OK || r == tnHttpClient::RESULT_NOT_200_OK)
    {
        // Bytes after a 304 head only keep the connection from being reused.
        if ((info.m_BytesLeft != 0 && info.m_Status != 304) || seen.m_NullCalls > 1)
            __builtin_trap();
        // A sized body that succeeded delivered exactly its length.
        if (!info.m_Chunked && info.m_ContentLength >= 0 && info.m_Status != 304 && method[0] == 'G' &&
            seen.m_Delivered != (uint64_t)info.m_ContentLength)
            __builtin_trap();
    }
    return 0;
}
