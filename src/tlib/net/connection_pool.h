// A fixed set of open TCP connections, plain or TLS, kept for reuse by later
// requests to the same host, port and scheme. Safe to share between threads.
#ifndef TN_TLIB_NET_CONNECTION_POOL_H
#define TN_TLIB_NET_CONNECTION_POOL_H

#include <stdint.h>
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"

namespace tnConnectionPool
{
    typedef struct ConnectionPool* HPool;
    // (version << 16) | slot index. Versions are never 0, so 0 is no connection.
    typedef uint32_t HConnection;

    struct Params
    {
        Params() : m_MaxConnections(64), m_MaxKeepAlive(10) {}
        uint32_t m_MaxConnections;
        uint32_t m_MaxKeepAlive; // seconds from creation, not from last use
    };

    struct Stats
    {
        uint32_t m_Free;
        uint32_t m_Idle;
        uint32_t m_InUse;
    };

    enum Result
    {
        RESULT_OK                 = 0,
        RESULT_NO_FREE_CONNECTION = -1, // every slot is in use or idle for another peer
        RESULT_CONNECT_FAILED     = -2, // look-up, socket, connect or time-out
        RESULT_TLS_FAILED         = -3,
        RESULT_POOL_CLOSED        = -4, // shut down and not reopened
    };

    Result New(const Params* params, HPool* pool);
    // Closes the idle connections; connections still in use are left alone
    // (logged as leaked).
    void Delete(HPool pool);

    // A connection in use: an idle one to the same host name, address, port
    // and scheme, else a new one (IPv4 first, then IPv6 with the time left).
    // timeout_us <= 0: none; cancel_flag may be null. Failures also report
    // the socket-level cause in *socket_result.
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, const int* cancel_flag,
                HConnection* connection, tnSocket::Result* socket_result);
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us,
                HConnection* connection, tnSocket::Result* socket_result);

    // These take a connection in use. Return keeps it open for reuse until
    // it expires (one whose socket Shutdown reached is closed instead); Close
    // closes it and frees its slot.
    void Return(HPool pool, HConnection connection);
    void Close(HPool pool, HConnection connection);
    tnSocket::SocketHandle GetSocket(HPool pool, HConnection connection);
    // Null for a plain connection.
    tnSSLSocket::Socket* GetSSLSocket(HPool pool, HConnection connection);
    // 0 for a new connection, +1 each time an idle one is handed out again.
    uint32_t GetReuseCount(HPool pool, HConnection connection);

    void GetStats(HPool pool, Stats* stats);

    // Closes the idle connections and lets Dial make connections again.
    void Reopen(HPool pool);
    // Shuts down (without closing) the sockets of the connections in use,
    // also of dials under way, so that blocked calls return; Dial then
    // answers RESULT_POOL_CLOSED until Reopen. Returns the connections in use.
    uint32_t Shutdown(HPool pool, tnSocket::ShutdownType how);
}

#endif
