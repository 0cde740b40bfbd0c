// HTTP/1.1 client bound to one host, port and scheme. Connections come from
// one process-wide pool and stay open between requests; one 64 KiB buffer per
// client carries every response, so a request allocates nothing. GET goes
// through an optional HTTP cache with ETag revalidation.
#ifndef TN_TLIB_NET_HTTP_CLIENT_H
#define TN_TLIB_NET_HTTP_CLIENT_H

#include <stdint.h>
#include "tlib/net/socket.h"

namespace tnHttpCache
{
    struct HttpCache;
}

namespace tnHttpClient
{
    enum Result
    {
        RESULT_OK                            = 0,     // read whole, status 200
        RESULT_NOT_200_OK                    = 1,     // read whole, another status; every answer from the cache
        RESULT_SOCKET_ERROR                  = -1,    // see GetLastSocketResult
        RESULT_HTTP_HEADERS_ERROR            = -2,
        RESULT_INVALID_RESPONSE              = -3,
        RESULT_PARTIAL_CONTENT               = -4,
        RESULT_UNSUPPORTED_TRANSFER_ENCODING = -5,
        RESULT_INVAL_ERROR                   = -6,
        RESULT_UNEXPECTED_EOF                = -7,
        RESULT_IO_ERROR                      = -8,
        RESULT_HANDSHAKE_FAILED              = -9,
        RESULT_INVAL                         = -10,
        RESULT_UNKNOWN                       = -1000,
    };

    enum Option
    {
        OPTION_GET_RETRIES = 0, // > 0
        OPTION_TIMEOUT     = 1, // request time-out, microseconds; 0 = none
        OPTION_SKIP_CACHE  = 2, // non-zero: requests bypass the cache
    };

    struct HttpClient;
    // The response being read; only valid inside a callback.
    struct Response;

    // Body pieces. A body read from the network starts with one call of
    // (null, 0); cached bodies end with a piece of size 0. data is always
    // followed by a 0 byte.
    typedef void (*ContentCallback)(Response* response, void* user_data, int status, const void* data, uint32_t size);
    // Once per response header, after the client's own handling.
    typedef void (*HeaderCallback)(Response* response, void* user_data, int status, const char* key, const char* value);
    // Request body size, asked for POST, PUT and PATCH only.
    typedef uint32_t (*BodyLengthCallback)(Response* response, void* user_data);
    // Writes length bytes of the request body from offset with Write; 0 = OK.
    typedef int (*WriteBodyCallback)(Response* response, int offset, int length, void* user_data);
    // Writes extra request headers with WriteHeader; 0 = OK.
    typedef int (*WriteHeadersCallback)(Response* response, void* user_data);

    struct ClientParams
    {
        ClientParams();
        void*                   m_UserData;
        ContentCallback         m_ContentCallback;
        HeaderCallback          m_HeaderCallback;
        BodyLengthCallback      m_BodyLengthCallback;
        WriteBodyCallback       m_WriteBodyCallback;
        WriteHeadersCallback    m_WriteHeadersCallback;
        tnHttpCache::HttpCache* m_Cache;
        uint32_t                m_MaxGetRetries;
        uint32_t                m_RequestTimeoutUs; // 0 = none
    };

    struct Statistics
    {
        uint32_t m_Requests;      // attempts made
        uint32_t m_NotModified;   // 304 responses received
        uint32_t m_FromCache;     // GETs answered from the cache without the network
        uint32_t m_Reconnections;
    };

    // A content callback that does nothing, no other callback, no cache, one
    // GET attempt, no time-out. m_UserData is left as it is.
    void DefaultParams(ClientParams* params);

    // Null when the host does not resolve (within the request time-out, or
    // until *cancel_flag turns non-zero; the flag may be null).
    HttpClient* New(const ClientParams* params, const char* host, uint16_t port, bool secure, const int* cancel_flag);
    HttpClient* NewPlain(const ClientParams* params, const char* host, uint16_t port);
    void        Delete(HttpClient* client);

    Result SetOption(HttpClient* client, Option option, int64_t value);

    // GET through the cache, repeated up to the retry count on a lost connection.
    Result Get(HttpClient* client, const char* path);
    Result Post(HttpClient* client, const char* path);
    // "GET" goes to Get; any other method is one request.
    Result Request(HttpClient* client, const char* method, const char* path);

    // For the write callbacks: 0, or -1 once a send has failed.
    int Write(Response* response, const void* data, uint32_t size);
    // Sends "name: value\r\n"; a line longer than 8095 bytes is cut (logged)
    // and still ends with "\r\n".
    int WriteHeader(Response* response, const char* name, const char* value);

    // The socket or TLS failure behind the last RESULT_SOCKET_ERROR; 0 when none.
    tnSocket::Result        GetLastSocketResult(HttpClient* client);
    void                    GetStatistics(HttpClient* client, Statistics* statistics);
    tnHttpCache::HttpCache* GetHttpCache(HttpClient* client);

    // "OK", "NOT_200_OK", ...; "RESULT_UNDEFINED" (logged) for another value.
    const char* ResultToString(Result result);

    // Shuts down the sockets of the shared pool's connections in use, so that
    // blocked requests return, and refuses new connections until
    // ReopenConnectionPool. Returns the connections that were in use.
    uint32_t ShutdownConnectionPool();
    // Creates the shared pool when missing, closes its idle connections and
    // opens it again.
    void     ReopenConnectionPool();
}

#endif
