/*
 * Exercises tnConnectionPool against real loopback servers: dialing, reuse, expiry, shutdown,
 * handle versions and cleanup. Most tests are plain functions listed in POOL_CASES; the
 * parameterized runner starts the server a case asks for, makes its pool, passes both in a PoolRun
 * and deletes the pool afterwards. A thread-heavy TLS test and a death test stand apart and build
 * their own pools. The executable also replaces close and clock_gettime for the whole process, to
 * count bad closes and to let a test hold the wall clock still.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tlib/net/connection_pool.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/support/tls_test_support.h"

using namespace tnConnectionPool;

// Counts closes of descriptors that were not open: a double close shows up
// here even when no other thread reused the number in between.
static std::atomic<int> g_BadCloses(0);

// Being defined in the executable, this function is found before the C library's by dynamically
// linked callers, the pool's code included. The real one is looked up once with RTLD_NEXT, which
// searches the libraries after this one, and its result and errno are passed on unchanged.
extern "C" int close(int fd)
{
    typedef int (*CloseFn)(int);
    static CloseFn real = (CloseFn)dlsym(RTLD_NEXT, "close");
    int result = real(fd);
    if (result != 0 && errno == EBADF)
        ++g_BadCloses;
    return result;
}

// While a test holds it, CLOCK_REALTIME (the clock of the keep-alive) stands
// still for this process, and moves only when the test moves it.
static std::atomic<int64_t> g_StoppedRealtimeNs(0);

// Only CLOCK_REALTIME can be stopped; other clocks, such as a monotonic one used for time-outs,
// keep running. A stored value of 0 means the clock is not stopped.
extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept
{
    typedef int (*ClockFn)(clockid_t, struct timespec*);
    static ClockFn real = (ClockFn)dlsym(RTLD_NEXT, "clock_gettime");
    // Read once, so that the test for 0 and the split below use the same value even if another
    // thread changes it in between.
    const int64_t stopped = g_StoppedRealtimeNs.load();
    if (clock != CLOCK_REALTIME || stopped == 0)
        return real(clock, ts);
    // Nanoseconds are split into whole seconds and the rest: 1500000000 gives 1 second and
    // 500000000 nanoseconds.
    ts->tv_sec = (time_t)(stopped / 1000000000);
    ts->tv_nsec = (long)(stopped % 1000000000);
    return 0;
}

namespace
{
    const int TIMEOUT_US = 2000000;

    // Stops the wall clock for its lifetime. The stopped time is one global for the process, so
    // two of these must not overlap: the first to be destroyed would set the clock running for
    // both.
    class StoppedRealtime
    {
    public:
        StoppedRealtime()
        {
            struct timespec now;
            // This goes through the replacement above, which still asks the real clock because
            // nothing is stopped yet. The clock therefore stops at the present time.
            clock_gettime(CLOCK_REALTIME, &now);
            g_StoppedRealtimeNs = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
        }
        ~StoppedRealtime() { g_StoppedRealtimeNs = 0; }
        // Microseconds in, nanoseconds stored: Advance(1000000) moves the clock by 1000000000 ns,
        // one second.
        void Advance(uint64_t microseconds) { g_StoppedRealtimeNs += (int64_t)microseconds * 1000; }
    };

    // A handle packs the slot into its low 16 bits and the version into its high 16 bits. For
    // example 0x00020005 is slot 5 at version 2.
    uint32_t SlotOf(HConnection c) { return c & 0xffff; }
    uint32_t VersionOf(HConnection c) { return c >> 16; }

    // The helpers are public and static because PoolRun and the death test call them from outside
    // the fixture. m_Log is public for the cases, which reach it through PoolRun::m_Test.
    class PoolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ("", tlstest::StartTlsTrustingTestCa());
        }
        void TearDown() override
        {
            tnSSLSocket::Finalize();
        }

    public:
        // The keep-alive is in seconds. gtest's fatal assertions cannot be used in a function that
        // returns a value, so a failure is recorded with EXPECT_EQ and the caller carries on with
        // whatever handle is there.
        static HPool MakePool(uint32_t max_connections, uint32_t keep_alive)
        {
            Params params;
            params.m_MaxConnections = max_connections;
            params.m_MaxKeepAlive = keep_alive;
            HPool pool = 0;
            EXPECT_EQ(RESULT_OK, New(&params, &pool));
            return pool;
        }

        // A TLS server on 127.0.0.1 with the named certificate.
        static bool StartTlsServer(tlstest::PythonServer* server, const char* cert)
        {
            const tlstest::Certs& certs = tlstest::Certs::Get();
            return server->Start({ "--cert", certs.Path(cert) + ".pem", "--key", certs.Path(cert) + ".key" });
        }

        static HConnection MustDial(HPool pool, const char* host, uint16_t port, bool ssl)
        {
            HConnection c = 0;
            // Preset so that the failure message below has a defined value to print whatever Dial
            // does with it.
            tnSocket::Result socket_result = tnSocket::RESULT_UNKNOWN;
            EXPECT_EQ(RESULT_OK, Dial(pool, host, port, ssl, TIMEOUT_US, &c, &socket_result)) << tnSocket::ResultToString(socket_result);
            EXPECT_NE(0u, c);
            return c;
        }

        static Stats GetPoolStats(HPool pool)
        {
            Stats stats;
            GetStats(pool, &stats);
            return stats;
        }

        // Then a little longer, for an accept too many to show.
        static void WaitForAccepted(const tlstest::Listener& listener, int count)
        {
            // Waits at most 12000 times 5 ms, about a minute, and gives up without a failure. A
            // caller that cares about the number must compare Accepted() itself afterwards.
            for (int i = 0; i < 12000 && listener.Accepted() < count; ++i)
                usleep(5000);
            usleep(20000);
        }

        tlstest::LogCapture m_Log;
    };

    // What a table case runs against: a plain listener in one of its modes,
    // or the TLS server with the "localhost" certificate.
    enum Server
    {
        SERVER_LISTENER,
        SERVER_LISTENER_IPV6,
        SERVER_BACKLOG_ONLY,
        SERVER_REFUSING,
        SERVER_TLS,
    };

    // A case's server and pool, made by the runner. A case that deletes the
    // pool itself clears m_Pool; otherwise the runner deletes it.
    struct PoolRun
    {
        PoolTest*                m_Test;
        // Null when the case runs against the TLS server. Such a case must not call
        // WaitForAccepted, which dereferences it.
        const tlstest::Listener* m_Listener;
        uint16_t                 m_Port;
        HPool                    m_Pool;

        HConnection MustDial(const char* host = "127.0.0.1", bool ssl = false) const
        {
            return PoolTest::MustDial(m_Pool, host, m_Port, ssl);
        }
        HConnection MustDialTls() const { return MustDial("localhost", true); }
        Stats PoolStats() const { return PoolTest::GetPoolStats(m_Pool); }
        void WaitForAccepted(int count) const { PoolTest::WaitForAccepted(*m_Listener, count); }
    };

    struct PoolCase
    {
        const char* m_Name;
        Server      m_Server;
        uint32_t    m_MaxConnections;
        uint32_t    m_KeepAlive;
        // A plain function without access to the fixture; all it needs comes through the PoolRun.
        void (*m_Run)(PoolRun* run);
    };

    // gtest finds this by argument-dependent lookup and prints the case's name in place of the raw
    // bytes of the struct.
    void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.m_Name; }

    void ReturnedConnectionIsReused(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        HConnection first = run->MustDial();
        EXPECT_EQ(0u, GetReuseCount(pool, first));
        tnSocket::SocketHandle socket = GetSocket(pool, first);
        EXPECT_EQ(nullptr, GetSSLSocket(pool, first));
        Return(pool, first);

        HConnection second = run->MustDial();
        // The slot is the same but the handle is not: each dial gives out a new version, even on
        // reuse. This is what makes the old handle recognisable as stale.
        EXPECT_EQ(SlotOf(first), SlotOf(second));
        EXPECT_NE(first, second);
        EXPECT_EQ(1u, GetReuseCount(pool, second));
        EXPECT_EQ(socket, GetSocket(pool, second));
        // The wait includes a short grace period, so a second connection opened by mistake would
        // have time to be counted.
        run->WaitForAccepted(1);
        EXPECT_EQ(1, run->m_Listener->Accepted());

        Close(pool, second);
        // Close gives the slot back at once, whereas Return would have left it idle and the free
        // count at 31.
        EXPECT_EQ(32u, run->PoolStats().m_Free);
    }

    void TlsAndPlainNeverShare(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        HConnection plain = run->MustDial("localhost");
        Return(pool, plain);
        // The idle plain connection goes to the same host and port, so the scheme alone keeps it
        // from being picked here.
        HConnection tls = run->MustDialTls();
        EXPECT_NE(SlotOf(plain), SlotOf(tls));
        EXPECT_EQ(0u, GetReuseCount(pool, tls));
        EXPECT_NE(nullptr, GetSSLSocket(pool, tls));
        Return(pool, tls);

        // Now one idle connection of each kind is waiting, and each dial must find its own: both
        // come back in their old slot with a reuse count of 1.
        HConnection plain_again = run->MustDial("localhost");
        HConnection tls_again = run->MustDialTls();
        EXPECT_EQ(SlotOf(plain), SlotOf(plain_again));
        EXPECT_EQ(SlotOf(tls), SlotOf(tls_again));
        EXPECT_EQ(nullptr, GetSSLSocket(pool, plain_again));
        EXPECT_NE(nullptr, GetSSLSocket(pool, tls_again));
        EXPECT_EQ(1u, GetReuseCount(pool, plain_again));
        EXPECT_EQ(1u, GetReuseCount(pool, tls_again));
        Close(pool, plain_again);
        Close(pool, tls_again);
    }

    void ExpiredIdleConnectionIsClosedAtNextDial(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        StoppedRealtime clock;
        HConnection first = run->MustDial();
        Return(pool, first);
        clock.Advance(1000000); // the keep-alive: expired at that very time
        HConnection second = run->MustDial();
        EXPECT_EQ(0u, GetReuseCount(pool, second));
        // No idle connection is left and one is in use, so the dial closed the expired one rather
        // than just passing over it.
        Stats stats = run->PoolStats();
        EXPECT_EQ(0u, stats.m_Idle);
        EXPECT_EQ(1u, stats.m_InUse);
        run->WaitForAccepted(2);
        EXPECT_EQ(2, run->m_Listener->Accepted());
        Close(pool, second);
    }

    void KeepAliveCountsFromCreation(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        StoppedRealtime clock;
        HConnection c = run->MustDial();
        // The three steps add up to 999000 microseconds, just short of the keep-alive of one
        // second, so each dial still reuses the connection. If a reuse restarted the count, the
        // last 1000 microseconds below would not expire it.
        for (uint32_t reuse = 1; reuse <= 3; ++reuse)
        {
            Return(pool, c);
            clock.Advance(333000);
            c = run->MustDial();
            EXPECT_EQ(reuse, GetReuseCount(pool, c));
        }
        Return(pool, c);
        clock.Advance(1000); // a second after its creation, used all along
        c = run->MustDial();
        EXPECT_EQ(0u, GetReuseCount(pool, c));
        run->WaitForAccepted(2);
        EXPECT_EQ(2, run->m_Listener->Accepted());
        Close(pool, c);
    }

    void AllSlotsBusyAnswersAtOnce(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        // The 32 dials fill the pool exactly, and as none is returned there is no idle connection
        // to reuse or replace.
        std::vector<HConnection> busy;
        for (int i = 0; i < 32; ++i)
            busy.push_back(run->MustDial());

        HConnection c = 0;
        tnSocket::Result socket_result;
        // No time-out: a dial that waited for a slot would wait for good.
        EXPECT_EQ(RESULT_NO_FREE_CONNECTION, Dial(pool, "127.0.0.1", run->m_Port, false, 0, &c, &socket_result));
        // Pins the numeric value, so renumbering the result codes fails here; the shutdown and
        // refusal cases do the same for theirs.
        EXPECT_EQ(-1, RESULT_NO_FREE_CONNECTION);
        EXPECT_EQ(0u, c);
        EXPECT_EQ(32u, run->PoolStats().m_InUse);
        for (HConnection b : busy)
            Close(pool, b);
    }

    void ShutdownRefusesDialsUntilReopen(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        HConnection idle = run->MustDial();
        HConnection busy = run->MustDial();
        HConnection late = run->MustDial();
        Return(pool, idle);
        // Remembers the file behind the descriptor while the handle is valid, to tell later
        // whether it is still open.
        tlstest::OpenFile busy_file(GetSocket(pool, busy));
        tnSocket::SocketHandle busy_socket = GetSocket(pool, busy);

        // Counts the connections in use, here busy and late; the idle one is not included.
        EXPECT_EQ(2u, Shutdown(pool, tnSocket::SHUTDOWN_BOTH));
        // The busy socket is shut down, not closed: a read ends at once.
        char byte;
        // An orderly end of stream reads as 0. Had the socket not been shut down, MSG_DONTWAIT
        // would make this return -1 at once instead of blocking.
        EXPECT_EQ(0, recv(busy_socket, &byte, 1, MSG_DONTWAIT));
        EXPECT_TRUE(busy_file.StillOpen());

        for (bool ssl : { false, true })
        {
            HConnection c = 0;
            tnSocket::Result socket_result;
            EXPECT_EQ(RESULT_POOL_CLOSED, Dial(pool, "127.0.0.1", run->m_Port, ssl, TIMEOUT_US, &c, &socket_result));
            EXPECT_EQ(0u, c);
        }
        EXPECT_EQ(-4, RESULT_POOL_CLOSED);
        // The owner of a connection in use finishes normally.
        Close(pool, busy);
        // The idle connection stays in its slot through the shutdown and is cleared only by the
        // reopen below.
        EXPECT_EQ(1u, run->PoolStats().m_Idle);

        Reopen(pool);
        EXPECT_EQ(0u, run->PoolStats().m_Idle);
        // Returned after the reopen, a shut-down connection is closed, not kept.
        Return(pool, late);
        EXPECT_EQ(32u, run->PoolStats().m_Free);
        HConnection fresh = run->MustDial();
        EXPECT_EQ(0u, GetReuseCount(pool, fresh));
        Close(pool, fresh);
    }

    void IPv6OnlyServerConnectsInTheSecondAttempt(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        // "::1" has no IPv4 form, so a connection can come only from the IPv6 attempt. The second
        // dial then shows that such a connection is kept and found again like an IPv4 one.
        HConnection c = run->MustDial("::1");
        EXPECT_TRUE(tnSocket::IsIPv6Socket(GetSocket(pool, c)));
        Return(pool, c);
        HConnection again = run->MustDial("::1");
        EXPECT_EQ(1u, GetReuseCount(pool, again));
        Close(pool, again);
    }

    void RefusedPortFailsToConnect(PoolRun* run)
    {
        // Runs once with a time limit and once with 0, which means none; both must report the same
        // cause.
        for (int timeout : { TIMEOUT_US, 0 })
        {
            SCOPED_TRACE(timeout);
            HConnection c = 0;
            // Preset to success, so the check below passes only if Dial writes the real cause.
            tnSocket::Result socket_result = tnSocket::RESULT_OK;
            EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(run->m_Pool, "127.0.0.1", run->m_Port, false, timeout, &c, &socket_result));
            // There is no IPv6 address to try, so the IPv4 attempt's cause stands.
            EXPECT_EQ(tnSocket::RESULT_CONNREFUSED, socket_result) << tnSocket::ResultToString(socket_result);
            EXPECT_EQ(0u, c);
        }
        EXPECT_EQ(-2, RESULT_CONNECT_FAILED);
        // A failed dial must give its slot back, or repeated failures would use up the pool.
        EXPECT_EQ(32u, run->PoolStats().m_Free);
    }

    void VersionCounterWrapsTo1(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        // As many threads as slots. A thread holds at most one connection at a time, so none
        // should find the pool full.
        const int THREADS = 64;
        ASSERT_EQ((uint32_t)THREADS, run->PoolStats().m_Free);

        // Versions 1 .. FIRST_PHASE are handed out by many threads at once.
        const int FIRST_PHASE = 65530;
        std::atomic<int> next(0);
        std::atomic<int> zero_versions(0);
        std::atomic<int> failures(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
        {
            threads.emplace_back([&] {
                // fetch_add returns the old value, so exactly the turns 0 to 65529 dial, however
                // the threads interleave. The exact versions expected in the second phase depend
                // on this number.
                while (next.fetch_add(1) < FIRST_PHASE)
                {
                    HConnection c = 0;
                    tnSocket::Result socket_result;
                    if (Dial(pool, "127.0.0.1", run->m_Port, false, TIMEOUT_US, &c, &socket_result) != RESULT_OK)
                    {
                        ++failures;
                        continue;
                    }
                    // Version 0 must be skipped: together with slot 0 it would make the handle 0,
                    // which stands for no connection.
                    if (VersionOf(c) == 0)
                        ++zero_versions;
                    Return(pool, c);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(0, failures.load());
        EXPECT_EQ(0, zero_versions.load());

        std::vector<uint32_t> versions;
        // Seven dials, one after the other on one thread: versions 65531 to 65535, then 1 and 2.
        // They follow on from the first phase whatever slots were used, so the counter is shared
        // by the pool and not kept per slot.
        for (int i = FIRST_PHASE + 1; i <= 65535 + 2; ++i)
        {
            HConnection c = run->MustDial();
            versions.push_back(VersionOf(c));
            Return(pool, c);
        }
        std::vector<uint32_t> expected;
        for (uint32_t v = FIRST_PHASE + 1; v <= 65535; ++v)
            expected.push_back(v);
        expected.push_back(1);
        expected.push_back(2);
        EXPECT_EQ(expected, versions);
    }

    void HostNameIsPartOfTheIdentity(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        tlstest::LogCapture& log = run->m_Test->m_Log;
        HConnection verified = run->MustDialTls();
        Return(pool, verified);

        // Same address, port and scheme, other name: a new handshake that
        // checks the certificate against "127.0.0.1" and fails.
        log.Clear();
        HConnection c = 0;
        tnSocket::Result socket_result;
        EXPECT_EQ(RESULT_TLS_FAILED, Dial(pool, "127.0.0.1", run->m_Port, true, TIMEOUT_US, &c, &socket_result));
        // The TCP connection itself worked, so there is no socket error to report and the result
        // code alone tells of the failure.
        EXPECT_EQ(tnSocket::RESULT_UNKNOWN, socket_result);
        EXPECT_TRUE(log.Contains("mbedtls_ssl_handshake failed: MBEDTLS_ERR_X509_CERT_VERIFY_FAILED - -9984 (-0x2700)")) << log.All();
        // The verified connection is still idle: the failed dial neither took it nor closed it.
        EXPECT_EQ(1u, run->PoolStats().m_Idle);

        HConnection again = run->MustDialTls();
        EXPECT_EQ(SlotOf(verified), SlotOf(again));
        EXPECT_EQ(1u, GetReuseCount(pool, again));
        Close(pool, again);
    }

    // The TCP connect succeeds into the backlog; the handshake never gets an
    // answer, and the dial has no time-out: only the shutdown ends it.
    void ShutdownWakesADialUnderWay(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        // Written by the dialing thread and read only after join, which orders the two accesses,
        // so it needs no atomic. Starting at RESULT_OK, it fails the check if never written.
        Result result = RESULT_OK;
        std::thread dialer([&] {
            HConnection c = 0;
            tnSocket::Result socket_result;
            result = Dial(pool, "localhost", run->m_Port, true, 0, &c, &socket_result);
        });
        // Under way once it holds a slot; whether its socket is made yet or
        // not, the shutdown ends it.
        for (int i = 0; i < 60000 && run->PoolStats().m_InUse == 0; ++i)
            usleep(1000);
        // The dial under way already counts as one connection in use, though its caller has no
        // handle yet.
        EXPECT_EQ(1u, Shutdown(pool, tnSocket::SHUTDOWN_BOTH));
        dialer.join();
        EXPECT_EQ(RESULT_POOL_CLOSED, result);
        EXPECT_EQ(32u, run->PoolStats().m_Free);
    }

    void TimeOutUsedUpByTheHandshake(PoolRun* run)
    {
        HConnection c = 0;
        tnSocket::Result socket_result;
        uint64_t start = tlstest::NowUs();
        // The connect succeeds at once and the handshake uses up the 300 ms. This is reported as a
        // failed connect with RESULT_WOULDBLOCK as cause, not as RESULT_TLS_FAILED.
        EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(run->m_Pool, "localhost", run->m_Port, true, 300000, &c, &socket_result));
        EXPECT_EQ(tnSocket::RESULT_WOULDBLOCK, socket_result);
        // The limit is 10 ms below the time-out, to allow for differences in timing.
        EXPECT_GE(tlstest::NowUs() - start, 290000u);
        EXPECT_EQ(32u, run->PoolStats().m_Free);
    }

    void DeleteClosesIdleAndReportsLeaks(PoolRun* run)
    {
        HPool pool = run->m_Pool;
        tlstest::LogCapture& log = run->m_Test->m_Log;
        HConnection idle = run->MustDial();
        HConnection busy = run->MustDial();
        // The listener's accepts make descriptors too: let them be done
        // before the numbers are probed.
        run->WaitForAccepted(2);
        tlstest::OpenFile idle_file(GetSocket(pool, idle));
        tlstest::OpenFile busy_file(GetSocket(pool, busy));
        // Taken before Delete, as the pool cannot be asked for it afterwards. Delete leaves the
        // socket of a connection in use open, so the case closes it itself at the end.
        tnSocket::SocketHandle busy_socket = GetSocket(pool, busy);
        Return(pool, idle);
        log.Clear();
        Delete(pool);
        run->m_Pool = 0;
        EXPECT_TRUE(log.Contains("Leaking 1 connections from connection pool")) << log.All();
        EXPECT_FALSE(idle_file.StillOpen());
        EXPECT_TRUE(busy_file.StillOpen());
        tnSocket::Delete(busy_socket);
    }

    // The numbers are the pool size and the keep-alive in seconds. The names become gtest test
    // names, so they must be unique and hold only letters, digits and underscores.
    // VersionCounterWrapsTo1 needs 64 slots for its 64 threads, and the two expiry cases need a
    // keep-alive of 1 to match the steps of their stopped clock.
    const PoolCase POOL_CASES[] =
    {
        { "ReturnedConnectionIsReused",               SERVER_LISTENER,      32, 10,  ReturnedConnectionIsReused },
        { "TlsAndPlainNeverShare",                    SERVER_TLS,           32, 10,  TlsAndPlainNeverShare },
        { "ExpiredIdleConnectionIsClosedAtNextDial",  SERVER_LISTENER,      32, 1,   ExpiredIdleConnectionIsClosedAtNextDial },
        { "KeepAliveCountsFromCreation",              SERVER_LISTENER,      32, 1,   KeepAliveCountsFromCreation },
        { "AllSlotsBusyAnswersAtOnce",                SERVER_LISTENER,      32, 10,  AllSlotsBusyAnswersAtOnce },
        { "ShutdownRefusesDialsUntilReopen",          SERVER_LISTENER,      32, 10,  ShutdownRefusesDialsUntilReopen },
        { "IPv6OnlyServerConnectsInTheSecondAttempt", SERVER_LISTENER_IPV6, 32, 10,  IPv6OnlyServerConnectsInTheSecondAttempt },
        { "RefusedPortFailsToConnect",                SERVER_REFUSING,      32, 10,  RefusedPortFailsToConnect },
        { "VersionCounterWrapsTo1",                   SERVER_LISTENER,      64, 600, VersionCounterWrapsTo1 },
        { "HostNameIsPartOfTheIdentity",              SERVER_TLS,           32, 10,  HostNameIsPartOfTheIdentity },
        { "ShutdownWakesADialUnderWay",               SERVER_BACKLOG_ONLY,  32, 10,  ShutdownWakesADialUnderWay },
        { "TimeOutUsedUpByTheHandshake",              SERVER_BACKLOG_ONLY,  32, 10,  TimeOutUsedUpByTheHandshake },
        { "DeleteClosesIdleAndReportsLeaks",          SERVER_LISTENER,      32, 10,  DeleteClosesIdleAndReportsLeaks },
    };

    class PoolCaseTest : public PoolTest, public ::testing::WithParamInterface<PoolCase>
    {
    };
}

TEST_P(PoolCaseTest, Run)
{
    const PoolCase& c = GetParam();
    // Declared ahead of the pool, the servers outlive it: the pool is deleted in the body, before
    // these are destroyed on return. The assertions in the switch may return early because no pool
    // exists yet.
    tlstest::Listener listener;
    tlstest::PythonServer tls_server;
    PoolRun run = { this, &listener, 0, 0 };
    switch (c.m_Server)
    {
        case SERVER_TLS:
            ASSERT_TRUE(StartTlsServer(&tls_server, "localhost"));
            run.m_Listener = 0;
            run.m_Port = tls_server.Port();
            break;
        case SERVER_LISTENER_IPV6:
            // A machine without IPv6 is no fault of the pool, so the case is skipped instead of
            // failed.
            if (!listener.Start(AF_INET6, tlstest::Listener::MODE_ACCEPT))
                GTEST_SKIP() << "no IPv6 loopback";
            break;
        case SERVER_LISTENER:
            ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
            break;
        case SERVER_BACKLOG_ONLY:
            ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_BACKLOG_ONLY));
            break;
        case SERVER_REFUSING:
            ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_REFUSE));
            break;
    }
    // The port can be read only after Start; the TLS branch has set its own already.
    if (run.m_Listener)
        run.m_Port = listener.Port();
    run.m_Pool = MakePool(c.m_MaxConnections, c.m_KeepAlive);
    // A fatal assertion in a case returns only from that function, so the pool is still deleted
    // below.
    c.m_Run(&run);
    if (run.m_Pool)
        Delete(run.m_Pool);
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolCaseTest, ::testing::ValuesIn(POOL_CASES),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.m_Name); });

TEST_F(PoolTest, DescriptorsBalanceOverAThousandTlsConnections)
{
    tlstest::PythonServer good;
    tlstest::PythonServer untrusted;
    ASSERT_TRUE(StartTlsServer(&good, "localhost"));
    ASSERT_TRUE(StartTlsServer(&untrusted, "other_ca"));
    HPool pool = MakePool(32, 10);
    // Handshake failures log two lines each; keep the capture small.
    tnLib::SetDebugEnabled(false);

    const int THREADS = 8;
    const int PER_THREAD = 125;
    std::atomic<int> good_ok(0), untrusted_refused(0);
    // Counted after the servers and the pool are made, so that only what the dials open and leave
    // behind makes a difference.
    int fds_before = tlstest::CountOpenFds();
    std::string fds_before_text = tlstest::DescribeOpenFds();
    int bad_closes_before = g_BadCloses.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
            {
                // Neighbouring threads start on opposite servers, so good and failing dials
                // overlap. With 125 turns a thread gets 63 of one kind and 62 of the other; over 8
                // threads that evens out to 500 each.
                bool use_good = ((i + t) & 1) == 0;
                HConnection c = 0;
                tnSocket::Result socket_result;
                // Failures dial the address: a failed IPv4 attempt is followed by an IPv6
                // look-up, which for "localhost" may leave the machine's hosts file.
                Result r = use_good ? Dial(pool, "localhost", good.Port(), true, TIMEOUT_US, &c, &socket_result)
                                    : Dial(pool, "127.0.0.1", untrusted.Port(), true, TIMEOUT_US, &c, &socket_result);
                if (use_good && r == RESULT_OK)
                {
                    ++good_ok;
                    Close(pool, c);
                }
                else if (!use_good && r == RESULT_TLS_FAILED)
                {
                    ++untrusted_refused;
                }
                else if (r == RESULT_OK)
                {
                    // A connection that should have been refused counts for neither total, which
                    // fails the test, but is closed so that it does not also upset the descriptor
                    // count.
                    Close(pool, c);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    tnLib::SetDebugEnabled(true);

    EXPECT_EQ(THREADS * PER_THREAD / 2, good_ok.load());
    EXPECT_EQ(THREADS * PER_THREAD / 2, untrusted_refused.load());
    // The two checks cover different faults: a leaked descriptor raises the count of open ones,
    // while closing one twice can leave that count unchanged and shows up only in g_BadCloses.
    EXPECT_EQ(fds_before, tlstest::CountOpenFds()) << "before:\n" << fds_before_text << "after:\n" << tlstest::DescribeOpenFds();
    EXPECT_EQ(bad_closes_before, g_BadCloses.load());
    EXPECT_EQ(32u, GetPoolStats(pool).m_Free);
    Delete(pool);
}

// Plain connections only, so that the re-run death-test children make no certificates.
TEST(PoolDeathTest, StaleOrIdleHandlesAreRefused)
{
    // There is no fixture here to set up networking, so the test does it itself.
    ASSERT_EQ(tnSocket::RESULT_OK, tnSocket::Initialize());
    tlstest::Listener listener;
    ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
    HPool pool = PoolTest::MakePool(32, 10);
    HConnection first = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
    Return(pool, first);
    HConnection second = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
    // The stale handle must point at a slot that is in use again; then the version is all that
    // tells the two handles apart.
    ASSERT_EQ(SlotOf(first), SlotOf(second));

    // The statement runs in a child process, and the pattern is matched against what the child
    // prints as it aborts. The pool in this process is untouched, so the test can go on using it.
    EXPECT_DEATH(GetSocket(pool, first), "ret->m_Version == v");
    Return(pool, second);
    // After Return the version still matches, so the handle passes that check and is refused
    // because its slot is idle. Without the state check a second Return or Close could act on a
    // connection its caller no longer owns.
    EXPECT_DEATH(Close(pool, second), "c->m_State == STATE_INUSE");
    EXPECT_DEATH(Return(pool, second), "c->m_State == STATE_INUSE");
    Delete(pool);
}
