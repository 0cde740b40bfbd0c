// The HTTP client's records, shared by the client and its response reader,
// and the test and fuzzing seam that runs the reader over bytes in memory
// instead of a pooled connection.
#ifndef TN_TLIB_NET_HTTP_CLIENT_PRIVATE_H
#define TN_TLIB_NET_HTTP_CLIENT_PRIVATE_H

#include <stdint.h>
#include "tlib/net/connection_pool.h"
#include "tlib/net/http_cache.h"
#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/thread/time.h"

namespace tnHttpClient
{
    static const int      BUFFER_SIZE          = 65536;
    static const int      MAX_AGE_LIMIT        = 2592000; // 30 days, seconds
    static const uint32_t URL_CAPACITY         = 2124;

    struct HttpClient
    {
        char*                   m_Host;
        char                    m_Url[URL_CAPACITY];
        tnSocket::Result        m_LastSocketResult;
        void*                   m_UserData;
        ContentCallback         m_ContentCallback;
        HeaderCallback          m_HeaderCallback;
        BodyLengthCallback      m_BodyLengthCallback;
        WriteBodyCallback       m_WriteBodyCallback;
        WriteHeadersCallback    m_WriteHeadersCallback;
        tnHttpCache::HttpCache* m_Cache;
        uint32_t                m_MaxGetRetries;
        uint32_t                m_RequestTimeoutUs;
        uint64_t                m_RequestStart; // monotonic microseconds
        Statistics              m_Statistics;
        bool                    m_Secure;
        uint16_t                m_Port;
        uint8_t                 m_IgnoreCache : 1;
        // m_Url was cut: it would name every URL sharing the prefix.
        uint8_t                 m_UrlCut : 1;
        const int*              m_CancelFlag;
        // Request bytes staged at the start of m_Buffer until they are sent,
        // so that a head leaves in one send rather than one per piece.
        int                     m_SendLength;
        char                    m_Buffer[BUFFER_SIZE + 1];
    };

    // Bytes standing in for a connection (ReadResponseFromMemory).
    struct MemorySource
    {
        const uint8_t*  m_Data;
        uint32_t        m_Size;
        uint32_t        m_Position;
        const uint32_t* m_ReceiveSizes;
        uint32_t        m_ReceiveSizeCount;
        uint32_t        m_NextReceive;
    };

    struct Response
    {
        HttpClient*                   m_Client;
        const char*                   m_Method;
        int                           m_Major;
        int                           m_Minor;
        int                           m_Status;        // 0 until the status line is read
        int                           m_ContentOffset; // first unconsumed byte in m_Buffer, -1 before the head
        int                           m_TotalReceived; // valid bytes in m_Buffer
        int                           m_ContentLength; // -1 = not given
        int                           m_MaxAge;        // seconds, 0 = not given
        int                           m_HeadScanned;   // bytes already searched for the end of the head
        char                          m_ETag[64];
        uint8_t                       m_Chunked : 1;
        uint8_t                       m_CloseConnection : 1;
        // Any byte of this response arrived; a reused connection that failed
        // before that is retried on a fresh one.
        uint8_t                       m_AnyReceived : 1;
        tnHttpCache::CacheCreator*    m_CacheWriter;
        tnConnectionPool::HPool       m_Pool;
        tnConnectionPool::HConnection m_Connection;
        tnSocket::SocketHandle        m_Socket;
        tnSSLSocket::Socket*          m_TlsSocket;
        MemorySource*                 m_Memory;
    };

    // Cancel flag raised, or the request time-out used up.
    inline bool Stopped(const HttpClient* client)
    {
        if (client->m_CancelFlag && __atomic_load_n(client->m_CancelFlag, __ATOMIC_RELAXED) != 0)
            return true;
        return client->m_RequestTimeoutUs != 0 && tnTime::GetMonotonicTime() - client->m_RequestStart >= client->m_RequestTimeoutUs;
    }

    inline bool IsRetryable(tnSocket::Result result)
    {
        return result == tnSocket::RESULT_WOULDBLOCK || result == tnSocket::RESULT_TRY_AGAIN || result == tnSocket::RESULT_INTR;
    }

    // The response reader. ReadHead reads the status line and the headers;
    // on RESULT_OK m_ContentOffset is the first body byte. ReadBody passes the
    // body (sized, chunked or up to the end of the connection) to the content
    // callback.
    Result ReadHead(Response* response);
    Result ReadBody(Response* response);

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
