#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tlib/connection_pool.h"
#include "tlib/socket.h"
#include "tlib/sslsocket.h"
#include "tlib/support/tls_test_support.h"

using namespace tnConnectionPool;

// Counts closes of descriptors that were not open: a double close shows up
// here even when no other thread reused the number in between.
static std::atomic<int> g_BadCloses(0);

extern "C" int close(int fd)
{
    typedef int (*CloseFn)(int);
    static CloseFn real = (CloseFn)dlsym(RTLD_NEXT, "close");
    int result = real(fd);
    if (result != 0 && errno == EBADF)
        ++g_BadCloses;
    return result;
}

namespace
{
    const int TIMEOUT_US = 2000000;

    uint32_t SlotOf(HConnection c) { return c & 0xffff; }
    uint32_t VersionOf(HConnection c) { return c >> 16; }

    class PoolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(tlstest::Certs::Get().Ok()) << "make_certs.sh failed";
            ASSERT_EQ(tnSocket::RESULT_OK, tnSocket::Initialize());
            ASSERT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::Initialize());
            ASSERT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::AddTrustedRoots(tlstest::Certs::Get().Path("ca.pem").c_str()));
        }
        void TearDown() override
        {
            tnSSLSocket::Finalize();
        }

    public:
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

        static void WaitForAccepted(const tlstest::Listener& listener, int count)
        {
            for (int i = 0; i < 200 && listener.Accepted() < count; ++i)
                usleep(5000);
            usleep(20000);
        }

        tlstest::LogCapture m_Log;
    };

    struct PoolCase
    {
        const char* m_Name;
        void (*m_Run)(PoolTest* test);
    };

    void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.m_Name; }

    void ReturnedConnectionIsReused(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection first = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        EXPECT_EQ(0u, GetReuseCount(pool, first));
        tnSocket::SocketHandle socket = GetSocket(pool, first);
        EXPECT_EQ(nullptr, GetSSLSocket(pool, first));
        Return(pool, first);

        HConnection second = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        EXPECT_EQ(SlotOf(first), SlotOf(second));
        EXPECT_NE(first, second);
        EXPECT_EQ(1u, GetReuseCount(pool, second));
        EXPECT_EQ(socket, GetSocket(pool, second));
        PoolTest::WaitForAccepted(listener, 1);
        EXPECT_EQ(1, listener.Accepted());

        Close(pool, second);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_Free);
        Delete(pool);
    }

    void TlsAndPlainNeverShare(PoolTest*)
    {
        tlstest::PythonServer server;
        ASSERT_TRUE(PoolTest::StartTlsServer(&server, "localhost"));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection plain = PoolTest::MustDial(pool, "localhost", server.Port(), false);
        Return(pool, plain);
        HConnection tls = PoolTest::MustDial(pool, "localhost", server.Port(), true);
        EXPECT_NE(SlotOf(plain), SlotOf(tls));
        EXPECT_EQ(0u, GetReuseCount(pool, tls));
        EXPECT_NE(nullptr, GetSSLSocket(pool, tls));
        Return(pool, tls);

        HConnection plain_again = PoolTest::MustDial(pool, "localhost", server.Port(), false);
        HConnection tls_again = PoolTest::MustDial(pool, "localhost", server.Port(), true);
        EXPECT_EQ(SlotOf(plain), SlotOf(plain_again));
        EXPECT_EQ(SlotOf(tls), SlotOf(tls_again));
        EXPECT_EQ(nullptr, GetSSLSocket(pool, plain_again));
        EXPECT_NE(nullptr, GetSSLSocket(pool, tls_again));
        EXPECT_EQ(1u, GetReuseCount(pool, plain_again));
        EXPECT_EQ(1u, GetReuseCount(pool, tls_again));
        Close(pool, plain_again);
        Close(pool, tls_again);
        Delete(pool);
    }

    void ExpiredIdleConnectionIsClosedAtNextDial(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 1);

        HConnection first = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        Return(pool, first);
        usleep(1100000);
        HConnection second = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        EXPECT_EQ(0u, GetReuseCount(pool, second));
        Stats stats = PoolTest::GetPoolStats(pool);
        EXPECT_EQ(0u, stats.m_Idle);
        EXPECT_EQ(1u, stats.m_InUse);
        PoolTest::WaitForAccepted(listener, 2);
        EXPECT_EQ(2, listener.Accepted());
        Close(pool, second);
        Delete(pool);
    }

    void KeepAliveCountsFromCreation(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 1);

        uint64_t created = tlstest::NowUs();
        HConnection c = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        for (uint32_t reuse = 1; reuse <= 3; ++reuse)
        {
            Return(pool, c);
            usleep(250000);
            c = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
            EXPECT_EQ(reuse, GetReuseCount(pool, c));
        }
        Return(pool, c);
        uint64_t due = created + 1250000;
        uint64_t now = tlstest::NowUs();
        if (now < due)
            usleep((useconds_t)(due - now));
        c = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        EXPECT_EQ(0u, GetReuseCount(pool, c));
        PoolTest::WaitForAccepted(listener, 2);
        EXPECT_EQ(2, listener.Accepted());
        Close(pool, c);
        Delete(pool);
    }

    void AllSlotsBusyAnswersAtOnce(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 10);

        std::vector<HConnection> busy;
        for (int i = 0; i < 32; ++i)
            busy.push_back(PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false));

        HConnection c = 0;
        tnSocket::Result socket_result;
        uint64_t start = tlstest::NowUs();
        EXPECT_EQ(RESULT_NO_FREE_CONNECTION, Dial(pool, "127.0.0.1", listener.Port(), false, TIMEOUT_US, &c, &socket_result));
        EXPECT_LT(tlstest::NowUs() - start, 200000u);
        EXPECT_EQ(-1, RESULT_NO_FREE_CONNECTION);
        EXPECT_EQ(0u, c);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_InUse);
        for (HConnection b : busy)
            Close(pool, b);
        Delete(pool);
    }

    void ShutdownRefusesDialsUntilReopen(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection idle = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        HConnection busy = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        HConnection late = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        Return(pool, idle);
        tlstest::OpenFile busy_file(GetSocket(pool, busy));
        tnSocket::SocketHandle busy_socket = GetSocket(pool, busy);

        EXPECT_EQ(2u, Shutdown(pool, tnSocket::SHUTDOWN_BOTH));
        // The busy socket is shut down, not closed: a read ends at once.
        char byte;
        EXPECT_EQ(0, recv(busy_socket, &byte, 1, MSG_DONTWAIT));
        EXPECT_TRUE(busy_file.StillOpen());

        for (bool ssl : { false, true })
        {
            HConnection c = 0;
            tnSocket::Result socket_result;
            EXPECT_EQ(RESULT_POOL_CLOSED, Dial(pool, "127.0.0.1", listener.Port(), ssl, TIMEOUT_US, &c, &socket_result));
            EXPECT_EQ(0u, c);
        }
        EXPECT_EQ(-4, RESULT_POOL_CLOSED);
        // The owner of a connection in use finishes normally.
        Close(pool, busy);
        EXPECT_EQ(1u, PoolTest::GetPoolStats(pool).m_Idle);

        Reopen(pool);
        EXPECT_EQ(0u, PoolTest::GetPoolStats(pool).m_Idle);
        // Returned after the reopen, a shut-down connection is closed, not kept.
        Return(pool, late);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_Free);
        HConnection fresh = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        EXPECT_EQ(0u, GetReuseCount(pool, fresh));
        Close(pool, fresh);
        Delete(pool);
    }

    void IPv6OnlyServerConnectsInTheSecondAttempt(PoolTest*)
    {
        tlstest::Listener listener;
        if (!listener.Start(AF_INET6, tlstest::Listener::MODE_ACCEPT))
            GTEST_SKIP() << "no IPv6 loopback";
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection c = PoolTest::MustDial(pool, "::1", listener.Port(), false);
        EXPECT_TRUE(tnSocket::IsIPv6Socket(GetSocket(pool, c)));
        Return(pool, c);
        HConnection again = PoolTest::MustDial(pool, "::1", listener.Port(), false);
        EXPECT_EQ(1u, GetReuseCount(pool, again));
        Close(pool, again);
        Delete(pool);
    }

    void RefusedPortFailsToConnect(PoolTest*)
    {
        tlstest::Listener refusing;
        ASSERT_TRUE(refusing.Start(AF_INET, tlstest::Listener::MODE_REFUSE));
        HPool pool = PoolTest::MakePool(32, 10);

        for (int timeout : { TIMEOUT_US, 0 })
        {
            SCOPED_TRACE(timeout);
            HConnection c = 0;
            tnSocket::Result socket_result = tnSocket::RESULT_OK;
            EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "127.0.0.1", refusing.Port(), false, timeout, &c, &socket_result));
            // There is no IPv6 address to try, so the IPv4 attempt's cause stands.
            EXPECT_EQ(tnSocket::RESULT_CONNREFUSED, socket_result) << tnSocket::ResultToString(socket_result);
            EXPECT_EQ(0u, c);
        }
        EXPECT_EQ(-2, RESULT_CONNECT_FAILED);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_Free);
        Delete(pool);
    }

    void VersionCounterWrapsTo1(PoolTest*)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        const int THREADS = 64;
        HPool pool = PoolTest::MakePool(THREADS, 600);

        // Versions 1 .. FIRST_PHASE are handed out by many threads at once.
        const int FIRST_PHASE = 65530;
        std::atomic<int> next(0);
        std::atomic<int> zero_versions(0);
        std::atomic<int> failures(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
        {
            threads.emplace_back([&] {
                while (next.fetch_add(1) < FIRST_PHASE)
                {
                    HConnection c = 0;
                    tnSocket::Result socket_result;
                    if (Dial(pool, "127.0.0.1", listener.Port(), false, TIMEOUT_US, &c, &socket_result) != RESULT_OK)
                    {
                        ++failures;
                        continue;
                    }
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
        for (int i = FIRST_PHASE + 1; i <= 65535 + 2; ++i)
        {
            HConnection c = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
            versions.push_back(VersionOf(c));
            Return(pool, c);
        }
        std::vector<uint32_t> expected;
        for (uint32_t v = FIRST_PHASE + 1; v <= 65535; ++v)
            expected.push_back(v);
        expected.push_back(1);
        expected.push_back(2);
        EXPECT_EQ(expected, versions);
        Delete(pool);
    }

    void HostNameIsPartOfTheIdentity(PoolTest* test)
    {
        tlstest::PythonServer server;
        ASSERT_TRUE(PoolTest::StartTlsServer(&server, "localhost"));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection verified = PoolTest::MustDial(pool, "localhost", server.Port(), true);
        Return(pool, verified);

        // Same address, port and scheme, other name: a new handshake that
        // checks the certificate against "127.0.0.1" and fails.
        test->m_Log.Clear();
        HConnection c = 0;
        tnSocket::Result socket_result;
        EXPECT_EQ(RESULT_TLS_FAILED, Dial(pool, "127.0.0.1", server.Port(), true, TIMEOUT_US, &c, &socket_result));
        EXPECT_EQ(tnSocket::RESULT_UNKNOWN, socket_result);
        EXPECT_TRUE(test->m_Log.Contains("mbedtls_ssl_handshake failed: MBEDTLS_ERR_X509_CERT_VERIFY_FAILED - -9984 (-0x2700)")) << test->m_Log.All();
        EXPECT_EQ(1u, PoolTest::GetPoolStats(pool).m_Idle);

        HConnection again = PoolTest::MustDial(pool, "localhost", server.Port(), true);
        EXPECT_EQ(SlotOf(verified), SlotOf(again));
        EXPECT_EQ(1u, GetReuseCount(pool, again));
        Close(pool, again);
        Delete(pool);
    }

    void ShutdownWakesADialUnderWay(PoolTest*)
    {
        // The TCP connect succeeds into the backlog; the handshake never gets an answer.
        tlstest::Listener silent;
        ASSERT_TRUE(silent.Start(AF_INET, tlstest::Listener::MODE_BACKLOG_ONLY));
        HPool pool = PoolTest::MakePool(32, 10);

        Result result = RESULT_OK;
        uint64_t elapsed = 0;
        std::thread dialer([&] {
            uint64_t start = tlstest::NowUs();
            HConnection c = 0;
            tnSocket::Result socket_result;
            result = Dial(pool, "localhost", silent.Port(), true, 10000000, &c, &socket_result);
            elapsed = tlstest::NowUs() - start;
        });
        usleep(300000);
        EXPECT_EQ(1u, Shutdown(pool, tnSocket::SHUTDOWN_BOTH));
        dialer.join();
        EXPECT_EQ(RESULT_POOL_CLOSED, result);
        EXPECT_LT(elapsed, 2000000u);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_Free);
        Delete(pool);
    }

    void TimeOutUsedUpByTheHandshake(PoolTest*)
    {
        tlstest::Listener silent;
        ASSERT_TRUE(silent.Start(AF_INET, tlstest::Listener::MODE_BACKLOG_ONLY));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection c = 0;
        tnSocket::Result socket_result;
        uint64_t start = tlstest::NowUs();
        EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "localhost", silent.Port(), true, 300000, &c, &socket_result));
        uint64_t elapsed = tlstest::NowUs() - start;
        EXPECT_EQ(tnSocket::RESULT_WOULDBLOCK, socket_result);
        EXPECT_GE(elapsed, 290000u);
        EXPECT_LT(elapsed, 600000u);
        EXPECT_EQ(32u, PoolTest::GetPoolStats(pool).m_Free);
        Delete(pool);
    }

    void DeleteClosesIdleAndReportsLeaks(PoolTest* test)
    {
        tlstest::Listener listener;
        ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
        HPool pool = PoolTest::MakePool(32, 10);

        HConnection idle = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        HConnection busy = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
        tlstest::OpenFile idle_file(GetSocket(pool, idle));
        tlstest::OpenFile busy_file(GetSocket(pool, busy));
        tnSocket::SocketHandle busy_socket = GetSocket(pool, busy);
        Return(pool, idle);
        test->m_Log.Clear();
        Delete(pool);
        EXPECT_TRUE(test->m_Log.Contains("Leaking 1 connections from connection pool")) << test->m_Log.All();
        EXPECT_FALSE(idle_file.StillOpen());
        EXPECT_TRUE(busy_file.StillOpen());
        tnSocket::Delete(busy_socket);
    }

    const PoolCase POOL_CASES[] =
    {
        { "ReturnedConnectionIsReused",               ReturnedConnectionIsReused },
        { "TlsAndPlainNeverShare",                    TlsAndPlainNeverShare },
        { "ExpiredIdleConnectionIsClosedAtNextDial",  ExpiredIdleConnectionIsClosedAtNextDial },
        { "KeepAliveCountsFromCreation",              KeepAliveCountsFromCreation },
        { "AllSlotsBusyAnswersAtOnce",                AllSlotsBusyAnswersAtOnce },
        { "ShutdownRefusesDialsUntilReopen",          ShutdownRefusesDialsUntilReopen },
        { "IPv6OnlyServerConnectsInTheSecondAttempt", IPv6OnlyServerConnectsInTheSecondAttempt },
        { "RefusedPortFailsToConnect",                RefusedPortFailsToConnect },
        { "VersionCounterWrapsTo1",                   VersionCounterWrapsTo1 },
        { "HostNameIsPartOfTheIdentity",              HostNameIsPartOfTheIdentity },
        { "ShutdownWakesADialUnderWay",               ShutdownWakesADialUnderWay },
        { "TimeOutUsedUpByTheHandshake",              TimeOutUsedUpByTheHandshake },
        { "DeleteClosesIdleAndReportsLeaks",          DeleteClosesIdleAndReportsLeaks },
    };

    class PoolCaseTest : public PoolTest, public ::testing::WithParamInterface<PoolCase>
    {
    };
}

TEST_P(PoolCaseTest, Run)
{
    GetParam().m_Run(this);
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
    int fds_before = tlstest::CountOpenFds();
    std::string fds_before_text = tlstest::DescribeOpenFds();
    int bad_closes_before = g_BadCloses.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
            {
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
    EXPECT_EQ(fds_before, tlstest::CountOpenFds()) << "before:\n" << fds_before_text << "after:\n" << tlstest::DescribeOpenFds();
    EXPECT_EQ(bad_closes_before, g_BadCloses.load());
    EXPECT_EQ(32u, GetPoolStats(pool).m_Free);
    Delete(pool);
}

// Plain connections only, so that the re-run death-test children make no certificates.
TEST(PoolDeathTest, StaleOrIdleHandlesAreRefused)
{
    ASSERT_EQ(tnSocket::RESULT_OK, tnSocket::Initialize());
    tlstest::Listener listener;
    ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_ACCEPT));
    HPool pool = PoolTest::MakePool(32, 10);
    HConnection first = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
    Return(pool, first);
    HConnection second = PoolTest::MustDial(pool, "127.0.0.1", listener.Port(), false);
    ASSERT_EQ(SlotOf(first), SlotOf(second));

    EXPECT_DEATH(GetSocket(pool, first), "ret->m_Version == v");
    Return(pool, second);
    EXPECT_DEATH(Close(pool, second), "c->m_State == STATE_INUSE");
    EXPECT_DEATH(Return(pool, second), "c->m_State == STATE_INUSE");
    Delete(pool);
}
