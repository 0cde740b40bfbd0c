// Test and fuzzing seam of the HTTP client: runs the response reader over
// bytes in memory instead of a pooled connection.
#ifndef TN_TLIB_NET_HTTP_CLIENT_PRIVATE_H
#define TN_TLIB_NET_HTTP_CLIENT_PRIVATE_H

#include <stdint.h>
#include "tlib/net/http_client.h"

namespace tnHttpClient
{
    // What the reader made of the head.
    struct ParsedResponse
    {
        int  m_Major;
        int  m_Minor;
        int  m_Status;        // 0 until the status line was read
        int  m_ContentLength; // -1 = not given
        int  m_MaxAge;        // seconds, 0 = not given
        int  m_BytesLeft;     // unconsumed bytes after the response
        bool m_Chunked;
        bool m_CloseConnection;
        char m_ETag[64];
    };

    // Reads one response to method from data, delivered in receives of the
    // given sizes (used in turn, the last one repeated; none or 0: as much as
    // fits), followed by the end of the connection. Nothing is sent and the
    // cache is not used; the client's callbacks are called as for a network
    // response. info may be null.
    Result ReadResponseFromMemory(HttpClient* client, const char* method, const void* data, uint32_t size,
                                  const uint32_t* receive_sizes, uint32_t receive_size_count, ParsedResponse* info);
}

#endif
