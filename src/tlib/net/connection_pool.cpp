// The connection pool: versioned slots under one mutex; connects and TLS
// handshakes run outside the lock on a reserved slot.
#include "tlib/net/connection_pool.h"

#include <limits.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>

#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/time.h"

namespace tnConnectionPool
{
    // A slot goes from free to in use when Attempt reserves it, to idle through Return, back to in
    // use when a later dial picks it up, and to free again through CloseConnection. Once New has
    // set up the slots, each of these changes happens under the pool's mutex, and a slot in use is
    // left to its holder by the loops that close idle ones.
    enum State
    {
        // Must stay 0: ResetSlot frees a slot by zeroing it.
        STATE_FREE  = 0,
        STATE_IDLE  = 1,
        STATE_INUSE = 2,
    };

    // A free slot is all zeros except m_Socket.
    struct Connection
    {
        tnSocket::Address      m_Address;
        // Identity's hash of the peer. It is compared only for idle slots, so the 0 of a free or
        // still connecting slot is never matched.
        uint64_t               m_IdHash;
        uint64_t               m_ExpiryTime; // microseconds since 1970
        tnSSLSocket::Socket*   m_TlsSocket;  // owns m_Socket's descriptor when set
        // Also kept for a TLS connection, where Shutdown and IsOfFamily still need the raw
        // descriptor.
        tnSocket::SocketHandle m_Socket;
        State                  m_State;
        uint16_t               m_Port;
        // The upper half of the current handle. It changes each time the slot is handed out, so a
        // handle from an earlier loan no longer matches. It is 0 while a dial is still connecting.
        uint16_t               m_Version;
        uint16_t               m_TimesReused;
        // Set once Shutdown has reached this socket. It outlives Reopen, which is how Return knows
        // later that the socket cannot be reused.
        uint16_t               m_ShutDown : 1;
    };

    // The mutex guards the slots, m_NextVersion and m_Open. The array keeps its size after New, so
    // a slot index stays good while the lock is released.
    struct ConnectionPool
    {
        uint64_t            m_KeepAliveSeconds;
        tnArray<Connection> m_Connections;
        uint16_t            m_NextVersion;
        tnMutex::Mutex      m_Mutex;
        uint8_t             m_Open : 1;
    };

    // Zeroing also sets the version to 0, which no handle carries, so old handles stop matching.
    // The descriptor needs its own value because 0 can be a real descriptor.
    static void ResetSlot(Connection* c)
    {
        memset((void*)c, 0, sizeof(*c));
        c->m_Socket = tnSocket::INVALID_SOCKET_HANDLE;
    }

    // Every descriptor is closed exactly once: by the TLS socket when there
    // is one, else here.
    static void CloseConnection(Connection* c, bool shutdown)
    {
        // The shutdown flag has no effect here; it applies only to plain sockets.
        if (c->m_TlsSocket)
        {
            tnSSLSocket::Delete(c->m_TlsSocket);
        }
        else if (c->m_Socket != tnSocket::INVALID_SOCKET_HANDLE)
        {
            if (shutdown)
                tnSocket::Shutdown(c->m_Socket, tnSocket::SHUTDOWN_BOTH);
            tnSocket::Delete(c->m_Socket);
        }
        ResetSlot(c);
    }

    // The caller holds the mutex. Slots in use are skipped because another thread may be working
    // on their descriptors.
    static void CloseIdle(HPool pool, bool shutdown)
    {
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State == STATE_IDLE)
                CloseConnection(c, shutdown);
        }
    }

    // The caller holds the mutex. Zero is skipped both at the start and on overflow: after 65535
    // the stored value wraps to 0, so the next call returns 1 and stores 2.
    static uint16_t NewVersion(HPool pool)
    {
        uint16_t version = pool->m_NextVersion;
        if (version == 0)
            version = 1;
        pool->m_NextVersion = (uint16_t)(version + 1);
        return version;
    }

    // Version 3 in slot 5 gives 0x00030005.
    static HConnection MakeHandle(uint16_t version, uint32_t index)
    {
        return ((uint32_t)version << 16) | index;
    }

    // The caller holds the mutex and passes a handle from this pool. The pointer is good only
    // while the lock is held, since another thread may change the slot afterwards.
    static Connection* GetConnection(HPool pool, HConnection connection)
    {
        uint16_t v = (uint16_t)(connection >> 16);
        uint32_t index = connection & 0xffff;
        Connection* ret = &pool->m_Connections[index];
        TN_ASSERT(ret->m_Version == v);
        return ret;
    }

    // The host name is part of the identity: a TLS session verified for one
    // name must never serve another name that resolves to the same address.
    static uint64_t Identity(const tnSocket::Address& address, uint16_t port, bool ssl, const char* host)
    {
        tnHashState64 state;
        tnHashInit64(&state, false);
        tnHashUpdateBuffer64(&state, &address, sizeof(address));
        // Low byte first whatever the machine's byte order: port 443 (0x01BB) is hashed as BB, 01.
        uint8_t port_bytes[2] = { (uint8_t)(port & 0xff), (uint8_t)(port >> 8) };
        tnHashUpdateBuffer64(&state, port_bytes, sizeof(port_bytes));
        uint8_t scheme = ssl ? 1 : 0;
        tnHashUpdateBuffer64(&state, &scheme, 1);
        // The name goes last and needs no separator, because the parts before it have fixed sizes.
        // Its bytes are hashed as given, so two spellings that differ in case get separate
        // connections.
        tnHashUpdateBuffer64(&state, host, (uint32_t)strlen(host));
        return tnHashFinal64(&state);
    }

    Result New(const Params* params, HPool* pool_out)
    {
        // The slot index is the low 16 bits of a handle.
        TN_ASSERT(params->m_MaxConnections <= 0x10000);
        ConnectionPool* pool = new ConnectionPool;
        pool->m_KeepAliveSeconds = params->m_MaxKeepAlive;
        pool->m_Connections.SetCapacity(params->m_MaxConnections);
        pool->m_Connections.SetSize(params->m_MaxConnections);
        for (uint32_t i = 0; i < params->m_MaxConnections; ++i)
            ResetSlot(&pool->m_Connections[i]);
        // NewVersion turns this into 1 for the first connection.
        pool->m_NextVersion = 0;
        pool->m_Mutex = tnMutex::New();
        pool->m_Open = 1;
        *pool_out = pool;
        return RESULT_OK;
    }

    // No other thread may still be using the pool, not even in a dial under way, since that dial
    // takes the mutex again when it finishes.
    void Delete(HPool pool)
    {
        uint32_t in_use = 0;
        {
            // The inner scope releases the lock before the mutex itself is deleted below.
            tnMutex::LockGuard lock(pool->m_Mutex);
            CloseIdle(pool, true);
            for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
            {
                if (pool->m_Connections[i].m_State == STATE_INUSE)
                    ++in_use;
            }
        }
        if (in_use > 0)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Leaking %d connections from connection pool", (int)in_use);
        tnMutex::Delete(pool->m_Mutex);
        delete pool;
    }

    // Connects the reserved slot, outside the lock. The socket is published
    // in the slot as soon as it exists so that Shutdown can wake this dial;
    // on failure the caller closes whatever the slot holds.
    static Result MakeConnection(HPool pool, uint32_t index, const char* host, tnSocket::Address address, uint16_t port, bool ssl,
                                 uint64_t timeout_us, tnSocket::Result* socket_result, tnSSLSocket::Socket** tls_out)
    {
        *tls_out = 0;
        // One time budget covers the connect and the TLS handshake together.
        uint64_t start = tnTime::GetMonotonicTime();

        tnSocket::Domain domain = address.m_family == tnSocket::DOMAIN_IPV6 ? tnSocket::DOMAIN_IPV6 : tnSocket::DOMAIN_IPV4;
        tnSocket::SocketHandle socket = tnSocket::INVALID_SOCKET_HANDLE;
        tnSocket::Result r = tnSocket::New(domain, tnSocket::TYPE_STREAM, tnSocket::PROTOCOL_TCP, &socket);
        if (r != tnSocket::RESULT_OK)
        {
            *socket_result = r;
            return RESULT_CONNECT_FAILED;
        }
        // Requests and TLS handshakes are small exchanges: do not let them
        // wait for delayed acknowledgements.
        tnSocket::SetNoDelay(socket, true);
        {
            tnMutex::LockGuard lock(pool->m_Mutex);
            if (!pool->m_Open)
            {
                // The slot does not hold this socket yet, so the caller's clean-up would miss it;
                // it has to be closed here.
                tnSocket::Delete(socket);
                return RESULT_POOL_CLOSED;
            }
            pool->m_Connections[index].m_Socket = socket;
        }

        if (timeout_us == 0)
        {
            r = tnSocket::Connect(socket, address, port);
            if (r != tnSocket::RESULT_OK)
            {
                *socket_result = r;
                return RESULT_CONNECT_FAILED;
            }
        }
        else
        {
            // Non-blocking mode lets Connect return at once, so that Select can bound the wait.
            r = tnSocket::SetBlocking(socket, false);
            if (r == tnSocket::RESULT_OK)
                r = tnSocket::Connect(socket, address, port);
            if (r == tnSocket::RESULT_OK)
            {
                uint64_t elapsed = tnTime::GetMonotonicTime() - start;
                uint64_t left = elapsed < timeout_us ? timeout_us - elapsed : 0;
                if (left == 0)
                {
                    // RESULT_WOULDBLOCK is how a time-out is reported throughout the dial.
                    r = tnSocket::RESULT_WOULDBLOCK;
                }
                else
                {
                    tnSocket::Selector selector;
                    tnSocket::SelectorReset(&selector);
                    tnSocket::SelectorAdd(&selector, tnSocket::SELECT_WRITE, socket);
                    // Select takes an int, hence the clamp; INT_MAX microseconds is about 35
                    // minutes.
                    r = tnSocket::Select(&selector, left > INT_MAX ? INT_MAX : (int)left);
                }
            }
            // A socket becomes writable when its connect fails, too; only the pending error tells
            // the two apart.
            if (r == tnSocket::RESULT_OK)
                r = tnSocket::TakePendingError(socket);
            // The handshake and the later users of the connection get a blocking socket, as on the
            // path without a time-out.
            if (r == tnSocket::RESULT_OK)
                r = tnSocket::SetBlocking(socket, true);
            if (r != tnSocket::RESULT_OK)
            {
                *socket_result = r;
                return RESULT_CONNECT_FAILED;
            }
        }

        uint64_t elapsed = tnTime::GetMonotonicTime() - start;
        // This also protects the subtraction before the handshake: there an equal value would
        // leave 0, which stands for no time-out, and a larger one would wrap around.
        if (timeout_us != 0 && elapsed >= timeout_us)
        {
            *socket_result = tnSocket::RESULT_WOULDBLOCK;
            return RESULT_CONNECT_FAILED;
        }

        {
            // A Shutdown that came before connect() could not stop it.
            tnMutex::LockGuard lock(pool->m_Mutex);
            // Both tests are needed: a Reopen since the Shutdown sets m_Open again, but m_ShutDown
            // stays with the socket.
            if (!pool->m_Open || pool->m_Connections[index].m_ShutDown)
                return RESULT_POOL_CLOSED;
        }

        if (ssl)
        {
            // The handshake gets what the connect left of the time-out.
            uint64_t tls_timeout = timeout_us != 0 ? timeout_us - elapsed : 0;
            // With a time-out of 500000 and 120000 spent so far, the handshake gets 380000. If it
            // fails, the socket stays in the slot for the caller to close.
            tnSSLSocket::Result tr = tnSSLSocket::New(socket, host, tls_timeout, tls_out);
            if (tr != tnSSLSocket::RESULT_OK)
            {
                *socket_result = tr == tnSSLSocket::RESULT_TLS_HANDSHAKE_TIMEOUT ? tnSocket::RESULT_WOULDBLOCK : tnSocket::RESULT_UNKNOWN;
                return RESULT_TLS_FAILED;
            }
        }
        return RESULT_OK;
    }

    static bool IsOfFamily(tnSocket::SocketHandle socket, tnSocket::Domain family)
    {
        return family == tnSocket::DOMAIN_IPV4 ? tnSocket::IsIPv4Socket(socket) : tnSocket::IsIPv6Socket(socket);
    }

    // One attempt with the family fixed. *resolved tells whether the host had
    // an address of that family.
    static Result Attempt(HPool pool, const char* host, uint16_t port, bool ssl, tnSocket::Domain family, uint64_t timeout_us,
                          const int* cancel_flag, HConnection* connection, tnSocket::Result* socket_result, bool* resolved)
    {
        *resolved = false;
        {
            // Saves a look-up on a closed pool. The look-up runs without the lock, so m_Open is
            // tested again after it.
            tnMutex::LockGuard lock(pool->m_Mutex);
            if (!pool->m_Open)
                return RESULT_POOL_CLOSED;
        }

        uint64_t start = tnTime::GetMonotonicTime();
        tnSocket::Address address;
        // The cancel flag reaches only the look-up; a connect or handshake under way is woken by
        // Shutdown instead.
        tnSocket::Result lookup = tnSocket::GetHostByNameWithTimeout(host, &address, timeout_us, cancel_flag,
                                                                     family == tnSocket::DOMAIN_IPV4, family == tnSocket::DOMAIN_IPV6);
        // Every look-up failure, a time-out included, is reported as host not found, and *resolved
        // stays false for Dial to see.
        if (lookup != tnSocket::RESULT_OK)
        {
            *socket_result = tnSocket::RESULT_HOST_NOT_FOUND;
            return RESULT_CONNECT_FAILED;
        }
        *resolved = true;
        if (timeout_us != 0)
        {
            uint64_t elapsed = tnTime::GetMonotonicTime() - start;
            // An exact match must fail as well, because a remainder of 0 would mean no time-out
            // for the connect.
            if (elapsed >= timeout_us)
            {
                *socket_result = tnSocket::RESULT_WOULDBLOCK;
                return RESULT_CONNECT_FAILED;
            }
            timeout_us -= elapsed;
        }

        uint64_t id = Identity(address, port, ssl, host);
        uint32_t index = 0;
        {
            tnMutex::LockGuard lock(pool->m_Mutex);
            if (!pool->m_Open)
                return RESULT_POOL_CLOSED;

            // Wall-clock time, to match m_ExpiryTime; the time-outs use the monotonic clock.
            uint64_t now = tnTime::GetTime();
            uint32_t count = pool->m_Connections.Size();
            // Expired connections to any peer are closed first, so that none is reused and their
            // slots are free for the search below.
            for (uint32_t i = 0; i < count; ++i)
            {
                Connection* c = &pool->m_Connections[i];
                if (c->m_State == STATE_IDLE && c->m_ExpiryTime <= now)
                    CloseConnection(c, true);
            }

            // An idle connection is handed out untested; a dead one shows on first use.
            for (uint32_t i = 0; i < count; ++i)
            {
                Connection* c = &pool->m_Connections[i];
                if (c->m_State == STATE_IDLE && c->m_IdHash == id && IsOfFamily(c->m_Socket, family))
                {
                    // m_ExpiryTime is left alone, so reuse does not prolong a connection's life.
                    c->m_State = STATE_INUSE;
                    // Stops at 65535; wrapping to 0 would make an old connection look new.
                    if (c->m_TimesReused < 0xffff)
                        c->m_TimesReused++;
                    c->m_Version = NewVersion(pool);
                    *connection = MakeHandle(c->m_Version, i);
                    return RESULT_OK;
                }
            }

            for (index = 0; index < count; ++index)
            {
                if (pool->m_Connections[index].m_State == STATE_FREE)
                    break;
            }
            // Unexpired idle connections to other peers are not evicted to make room.
            if (index == count)
                return RESULT_NO_FREE_CONNECTION;
            // Reserved before the lock is released: other dials pass the slot by, CloseIdle leaves
            // it alone and Shutdown counts it.
            pool->m_Connections[index].m_State = STATE_INUSE;
        }

        tnSSLSocket::Socket* tls = 0;
        Result result = MakeConnection(pool, index, host, address, port, ssl, timeout_us, socket_result, &tls);

        // Held until return, so the last check for a shutdown and the filling of the slot are one
        // step to other threads.
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = &pool->m_Connections[index];
        // Stored before the checks, so that CloseConnection below also deletes the TLS socket if
        // the pool was closed in the meantime.
        c->m_TlsSocket = tls;
        if (result == RESULT_OK && (!pool->m_Open || c->m_ShutDown))
            result = RESULT_POOL_CLOSED;
        if (result != RESULT_OK)
        {
            CloseConnection(c, true);
            return result;
        }
        c->m_Version = NewVersion(pool);
        c->m_IdHash = id;
        c->m_TimesReused = 0;
        // A keep-alive of 10 adds 10000000 microseconds. The factor is 64 bits wide, so the
        // product does not overflow.
        c->m_ExpiryTime = tnTime::GetTime() + pool->m_KeepAliveSeconds * 1000000u;
        c->m_Address = address;
        c->m_Port = port;
        c->m_ShutDown = 0;
        *connection = MakeHandle(c->m_Version, index);
        return RESULT_OK;
    }

    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, const int* cancel_flag,
                HConnection* connection, tnSocket::Result* socket_result)
    {
        *connection = 0;
        *socket_result = tnSocket::RESULT_OK;
        uint64_t start = tnTime::GetMonotonicTime();
        uint64_t timeout = timeout_us > 0 ? (uint64_t)timeout_us : 0;

        bool resolved;
        Result result = Attempt(pool, host, port, ssl, tnSocket::DOMAIN_IPV4, timeout, cancel_flag, connection, socket_result, &resolved);
        // Only a failed connect or handshake is worth a try over IPv6; a full or closed pool does
        // not depend on the address family.
        if (result == RESULT_OK || result == RESULT_NO_FREE_CONNECTION || result == RESULT_POOL_CLOSED)
            return result;

        if (timeout != 0)
        {
            uint64_t elapsed = tnTime::GetMonotonicTime() - start;
            if (elapsed >= timeout)
                return RESULT_CONNECT_FAILED;
            // From 3000000 with 1200000 spent over IPv4, IPv6 gets 1800000.
            timeout -= elapsed;
        }

        tnSocket::Result ipv4_socket_result = *socket_result;
        Result ipv4_result = result;
        result = Attempt(pool, host, port, ssl, tnSocket::DOMAIN_IPV6, timeout, cancel_flag, connection, socket_result, &resolved);
        // The result is tested as well because a pool found closed before the look-up also leaves
        // resolved false, and that answer must get through.
        if (result == RESULT_CONNECT_FAILED && !resolved)
        {
            // No IPv6 address: the IPv4 attempt's failure is the one to report.
            *socket_result = ipv4_socket_result;
            return ipv4_result;
        }
        // After a success over IPv6, *socket_result can still hold the IPv4 error, so it has a
        // meaning only when the dial fails.
        return result;
    }

    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us,
                HConnection* connection, tnSocket::Result* socket_result)
    {
        return Dial(pool, host, port, ssl, timeout_us, 0, connection, socket_result);
    }

    // The caller gives up the handle here: the next dial to the same peer may hand the connection
    // to another thread under a new version.
    void Return(HPool pool, HConnection connection)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = GetConnection(pool, connection);
        TN_ASSERT(c->m_State == STATE_INUSE);
        // A socket shut down by Shutdown is dead even if the pool was reopened since.
        if (c->m_ShutDown)
            CloseConnection(c, false);
        else
            c->m_State = STATE_IDLE;
    }

    void Close(HPool pool, HConnection connection)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = GetConnection(pool, connection);
        TN_ASSERT(c->m_State == STATE_INUSE);
        CloseConnection(c, true);
    }

    // The pool still owns the descriptor and closes it later, so the caller must not.
    tnSocket::SocketHandle GetSocket(HPool pool, HConnection connection)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = GetConnection(pool, connection);
        TN_ASSERT(c->m_State == STATE_INUSE);
        return c->m_Socket;
    }

    tnSSLSocket::Socket* GetSSLSocket(HPool pool, HConnection connection)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = GetConnection(pool, connection);
        TN_ASSERT(c->m_State == STATE_INUSE);
        return c->m_TlsSocket;
    }

    uint32_t GetReuseCount(HPool pool, HConnection connection)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        Connection* c = GetConnection(pool, connection);
        TN_ASSERT(c->m_State == STATE_INUSE);
        return c->m_TimesReused;
    }

    // The three counts are taken under one lock and add up to the number of slots. Dials still
    // connecting count as in use.
    void GetStats(HPool pool, Stats* stats)
    {
        memset(stats, 0, sizeof(*stats));
        tnMutex::LockGuard lock(pool->m_Mutex);
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            switch (pool->m_Connections[i].m_State)
            {
                case STATE_FREE:  stats->m_Free++; break;
                case STATE_IDLE:  stats->m_Idle++; break;
                case STATE_INUSE: stats->m_InUse++; break;
            }
        }
    }

    // Connections still in use keep their m_ShutDown mark, so those that Shutdown reached are
    // closed on Return and not reused.
    void Reopen(HPool pool)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        CloseIdle(pool, false);
        pool->m_Open = 1;
    }

    // Idle connections stay open but cannot be handed out, since Attempt tests m_Open before it
    // looks for one. A repeated call counts the connections in use again but leaves sockets
    // already marked as they are, even if how differs.
    uint32_t Shutdown(HPool pool, tnSocket::ShutdownType how)
    {
        tnMutex::LockGuard lock(pool->m_Mutex);
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State != STATE_INUSE)
                continue;
            ++in_use;
            // A slot reserved by a dial may not have its socket yet; that dial
            // sees the closed pool when it finishes.
            if (!c->m_ShutDown && c->m_Socket != tnSocket::INVALID_SOCKET_HANDLE)
            {
                tnSocket::Shutdown(c->m_Socket, how);
                c->m_ShutDown = 1;
            }
        }
        // Cleared under the same lock as the loop: a dial has either published its socket in time
        // to be shut down above, or finds the pool closed when it tries to.
        pool->m_Open = 0;
        return in_use;
    }
}
