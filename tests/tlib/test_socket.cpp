/*
 * Tests the tnSocket wrapper on real sockets, mostly over the loopback addresses, by checking
 * results, byte counts, log lines and the options the kernel reports. The file also defines
 * getaddrinfo itself, so that a look-up can be held at a gate or made to fail while other names go
 * on to the real resolver. The look-up tests close that gate, see a time-out or a cancel flag end
 * the wait, then open it and wait until the look-up threads are gone, so that the next test starts
 * without them. Servers bind to port 0 and read back the port they were given, which avoids fixed
 * port numbers. Tests that apply to both address families take the family as a parameter and are
 * skipped where its loopback is missing.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "common/thread_state.h"
#include "tlib/diag/log.h"
#include "tlib/net/socket.h"
#include "tlib/tlib.h"
#include "tlib/thread/time.h"

using namespace tnSocket;

// A stand-in for the platform resolver, so that slow and failing look-ups can
// be tested without any outside name: SLOW_NAME blocks until the gate opens,
// the machine's own host name never resolves, everything else goes to the
// real resolver.
static const char SLOW_NAME[] = "slow.lookup.test";
// Open unless a test closes it, so in other tests a look-up of SLOW_NAME fails at once. A test
// that closes it has to open it again, or its look-up threads stay in the resolver.
static std::atomic<bool>     g_SlowGateOpen(true);
// Not reset between tests, so a test compares it with the value it read at its own start.
static std::atomic<int>      g_SlowLookupsStarted(0);
// Written before g_SlowLookupsStarted rises, so a test that has seen the count go up finds the
// size of a look-up thread here.
static std::atomic<uint64_t> g_SlowLookupStackSize(0);

// The running thread asks about itself, which gives the size it really has and not the one that
// was requested. The attributes are filled by the query and have to be destroyed after it. A
// result of 0 means that the query failed.
static size_t OwnStackSize()
{
    pthread_attr_t attr;
    size_t stack_size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
    }
    return stack_size;
}

// The stack a thread asking for requested bytes gets in this build:
// sanitizers enlarge small stacks.
static size_t GrantedStackSize(size_t requested)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, requested);
    size_t granted = 0;
    pthread_t thread;
    // The new thread measures its own stack and writes the size through out. The join comes before
    // granted is read; if the thread cannot be created, the result stays 0.
    if (pthread_create(&thread, &attr, [](void* out) -> void* { *(size_t*)out = OwnStackSize(); return 0; }, &granted) == 0)
        pthread_join(thread, 0);
    pthread_attr_destroy(&attr);
    return granted;
}

// A definition in the executable comes ahead of the C library's when the name is looked up at link
// and load time, so calls by this name arrive here. That needs C linkage and the same parameters
// as the declaration in netdb.h.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) noexcept
{
    typedef int (*GetAddrInfoFn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // RTLD_NEXT searches behind this definition and so finds the library's function; an ordinary
    // search would give this one again and recurse without end. As a local static it is set once,
    // even when several look-up threads arrive together.
    static GetAddrInfoFn real = (GetAddrInfoFn)dlsym(RTLD_NEXT, "getaddrinfo");

    // node may be null, since getaddrinfo also accepts a service alone, so it is checked before
    // each strcmp.
    if (node && strcmp(node, SLOW_NAME) == 0)
    {
        g_SlowLookupStackSize = OwnStackSize();
        ++g_SlowLookupsStarted;
        // Holds the calling thread like a resolver that does not answer, and looks at the gate
        // every millisecond. Once it opens the look-up fails, so no result list is ever made for
        // this name.
        while (!g_SlowGateOpen)
            usleep(1000);
        return EAI_NONAME;
    }

    // Zeroed and passed with one byte less than its size, so the name is terminated even if
    // gethostname has to cut it.
    char hostname[256] = {0};
    if (node && gethostname(hostname, sizeof(hostname) - 1) == 0 && strcmp(node, hostname) == 0)
        return EAI_NONAME;

    return real(node, service, hints, res);
}

namespace
{
    // Collects the log lines for the scope's life.
    struct Family
    {
        Domain      m_Domain;
        const char* m_Loopback;
    };

    // The positions are used directly: plain tests take entry 0 for an IPv4 server, and
    // MulticastIPv6 takes entry 1.
    const Family FAMILIES[] =
    {
        { DOMAIN_IPV4, "127.0.0.1" },
        { DOMAIN_IPV6, "::1" },
    };

    // GoogleTest finds this function through the namespace of Family and uses it to show a
    // parameter as its address instead of as raw bytes.
    void PrintTo(const Family& family, std::ostream* out)
    {
        *out << family.m_Loopback;
    }

    // Creating the socket is not proof enough: a machine can offer IPv6 sockets and still have no
    // ::1, which only the Bind shows.
    bool HasLoopback(const Family& family)
    {
        SocketHandle s;
        if (New(family.m_Domain, TYPE_STREAM, PROTOCOL_TCP, &s) != RESULT_OK)
            return false;
        bool ok = Bind(s, AddressFromText(family.m_Loopback), 0) == RESULT_OK;
        Delete(s);
        return ok;
    }

    // A listening TCP socket on the loopback address and its port.
    SocketHandle NewServer(const Family& family, uint16_t* port)
    {
        SocketHandle server = INVALID_SOCKET_HANDLE;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        // After a failed step the function goes on, and the caller gets whatever handle there is.
        EXPECT_EQ(RESULT_OK, New(family.m_Domain, TYPE_STREAM, PROTOCOL_TCP, &server));
        EXPECT_EQ(RESULT_OK, SetReuseAddress(server, true));
        // Port 0 lets the system choose a free one. GetLocalEndpoint reads it back for the clients
        // to connect to.
        EXPECT_EQ(RESULT_OK, Bind(server, AddressFromText(family.m_Loopback), 0));
        // Once the socket listens, the kernel completes connections into this queue on its own. A
        // test can therefore call Connect and then Accept on the same thread without blocking
        // itself.
        EXPECT_EQ(RESULT_OK, Listen(server, 8));
        Address bound;
        *port = 0;
        EXPECT_EQ(RESULT_OK, GetLocalEndpoint(server, &bound, port));
        EXPECT_NE(0, *port);
        return server;
    }

    // AddressToIPString hands over text that the caller has to free, so it is copied first. A null
    // result becomes (null), which shows up in a failed comparison; free accepts null.
    std::string ToText(Address address)
    {
        char* text = AddressToIPString(address);
        std::string copy = text ? text : "(null)";
        free(text);
        return copy;
    }

    // Look-up threads are told apart by their name alone, so the tests that wait for them to end
    // depend on the library giving them this one.
    int CountLookupThreads()
    {
        return (int)tnTest::ThreadsNamed("GetHostByName").size();
    }
}

TEST(Socket, ResultNames)
{
    struct Case { int m_Value; const char* m_Name; };
    // The values are written as numbers, so a renumbered enum fails here. The last rows try the
    // gaps at -16, -18, -19 and -21 and the neighbours of the used ranges, such as 1, -33, -104
    // and -1001.
    const Case cases[] =
    {
        { 0, "OK" }, { -1, "ACCES" }, { -2, "AFNOSUPPORT" }, { -3, "WOULDBLOCK" }, { -4, "BADF" },
        { -5, "CONNRESET" }, { -6, "DESTADDRREQ" }, { -7, "FAULT" }, { -8, "HOSTUNREACH" },
        { -9, "INTR" }, { -10, "INVAL" }, { -11, "ISCONN" }, { -12, "MFILE" }, { -13, "MSGSIZE" },
        { -14, "NETDOWN" }, { -15, "NETUNREACH" }, { -17, "NOBUFS" }, { -20, "NOTCONN" },
        { -22, "NOTSOCK" }, { -23, "OPNOTSUPP" }, { -24, "PIPE" }, { -25, "PROTONOSUPPORT" },
        { -26, "PROTOTYPE" }, { -27, "TIMEDOUT" }, { -28, "ADDRNOTAVAIL" }, { -29, "CONNREFUSED" },
        { -30, "ADDRINUSE" }, { -31, "CONNABORTED" }, { -32, "INPROGRESS" },
        { -100, "HOST_NOT_FOUND" }, { -101, "TRY_AGAIN" }, { -102, "NO_RECOVERY" },
        { -103, "NO_DATA" }, { -1000, "UNKNOWN" },
        { -16, "RESULT_UNDEFINED" }, { -18, "RESULT_UNDEFINED" }, { -19, "RESULT_UNDEFINED" },
        { -21, "RESULT_UNDEFINED" }, { 1, "RESULT_UNDEFINED" }, { -33, "RESULT_UNDEFINED" },
        { -104, "RESULT_UNDEFINED" }, { -1001, "RESULT_UNDEFINED" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Value);
        tnTest::LogCapture log;
        EXPECT_STREQ(c.m_Name, ResultToString((Result)c.m_Value));
        if (strcmp(c.m_Name, "RESULT_UNDEFINED") == 0)
        {
            ASSERT_EQ(1u, log.Size());
            EXPECT_EQ("ERROR:TLIB: Unable to convert result " + std::to_string(c.m_Value) + " to string\n", log.Line(0));
        }
        else
        {
            EXPECT_TRUE((log.Size() == 0));
        }
    }
}

TEST(Socket, PlatformErrorToResult)
{
    struct Case { int m_Errno; Result m_Result; };
    const Case cases[] =
    {
        { EINTR, RESULT_INTR }, { EBADF, RESULT_BADF }, { EACCES, RESULT_ACCES },
        { EFAULT, RESULT_FAULT }, { EINVAL, RESULT_INVAL }, { EMFILE, RESULT_MFILE },
        { EAGAIN, RESULT_WOULDBLOCK }, { EWOULDBLOCK, RESULT_WOULDBLOCK }, { EINPROGRESS, RESULT_INPROGRESS },
        { ENOTSOCK, RESULT_NOTSOCK }, { EDESTADDRREQ, RESULT_DESTADDRREQ }, { EMSGSIZE, RESULT_MSGSIZE },
        { EPROTOTYPE, RESULT_PROTOTYPE }, { EPROTONOSUPPORT, RESULT_PROTONOSUPPORT },
        { EOPNOTSUPP, RESULT_OPNOTSUPP }, { EAFNOSUPPORT, RESULT_AFNOSUPPORT },
        { EADDRINUSE, RESULT_ADDRINUSE }, { EADDRNOTAVAIL, RESULT_ADDRNOTAVAIL },
        { ENETDOWN, RESULT_NETDOWN }, { ENETUNREACH, RESULT_NETUNREACH },
        { ECONNABORTED, RESULT_CONNABORTED }, { ECONNRESET, RESULT_CONNRESET },
        { ENOBUFS, RESULT_NOBUFS }, { EISCONN, RESULT_ISCONN }, { ENOTCONN, RESULT_NOTCONN },
        { ETIMEDOUT, RESULT_TIMEDOUT }, { ECONNREFUSED, RESULT_CONNREFUSED },
        { EHOSTUNREACH, RESULT_HOSTUNREACH }, { EPIPE, RESULT_PIPE },
    };
    // One capture for the whole table: no known code may log anything.
    tnTest::LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Errno);
        EXPECT_EQ(c.m_Result, PlatformErrorToResult("x.cpp", 1, c.m_Errno));
    }
    EXPECT_TRUE((log.Size() == 0));

    // The file name and line passed in have no effect on the result and appear only in the log
    // line for a code that is not known.
    EXPECT_EQ(RESULT_UNKNOWN, PlatformErrorToResult("net.cpp", 42, 9999));
    ASSERT_EQ(1u, log.Size());
    EXPECT_EQ("ERROR:TLIB: net.cpp( 42 ): SOCKET: Unknown result code 9999\n", log.Line(0));
}

TEST(Socket, InitializeIgnoresSigpipe)
{
    ASSERT_EQ(RESULT_OK, Initialize());
    struct sigaction current;
    // With null as the new action, sigaction only reads the current one. Ignoring the signal
    // matters because its default action ends the process when a write hits a closed connection.
    ASSERT_EQ(0, sigaction(SIGPIPE, 0, &current));
    EXPECT_TRUE(current.sa_handler == SIG_IGN);
    EXPECT_EQ(RESULT_OK, Finalize());
}

TEST(Socket, AddressLayout)
{
    Address v4 = AddressFromText("192.168.1.2");
    ASSERT_EQ((uint32_t)DOMAIN_IPV4, v4.m_family);
    // An IPv4 address fills only the last of the four words. The OR of the other three is 0 only
    // if each of them is 0.
    EXPECT_EQ(0u, v4.m_address[0] | v4.m_address[1] | v4.m_address[2]);
    const uint8_t v4_bytes[4] = { 192, 168, 1, 2 };
    // Compared byte by byte: 192 comes first in memory whatever the machine's own byte order, as
    // the network expects it.
    EXPECT_EQ(0, memcmp(v4_bytes, IPv4Word(&v4), 4));
    // The function returns a pointer into the address itself and not a copy.
    EXPECT_EQ(&v4.m_address[3], IPv4Word(&v4));

    Address v6 = AddressFromText("2001:db8::1");
    ASSERT_EQ((uint32_t)DOMAIN_IPV6, v6.m_family);
    const uint8_t v6_bytes[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    EXPECT_EQ(0, memcmp(v6_bytes, IPv6Bytes(&v6), 16));

    Address empty;
    EXPECT_TRUE(IsAddressEmpty(empty));
    empty.m_family = DOMAIN_IPV6; // the family is not looked at
    EXPECT_TRUE(IsAddressEmpty(empty));
    EXPECT_FALSE(IsAddressEmpty(v4));
    // Clears the family along with the address bytes.
    ResetAddress(&v6);
    EXPECT_EQ(0u, v6.m_family);
    EXPECT_TRUE(IsAddressEmpty(v6));
}

TEST(Socket, CountDifferingBits)
{
    struct Case { const char* m_A; const char* m_B; uint32_t m_Bits; };
    // 255 has eight bits set, hence 8 for the third row. In fe80::1 and fe80::3 the last digits
    // are 01 and 11 in binary, which makes one differing bit; counting everything behind the
    // common prefix would give 2.
    const Case cases[] =
    {
        { "10.0.0.1", "10.0.0.1", 0 },
        { "10.0.0.1", "10.0.0.0", 1 },
        { "10.0.0.0", "10.0.0.255", 8 },
        { "0.0.0.0", "255.255.255.255", 32 },
        { "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128 },
        { "fe80::1", "fe80::3", 1 },
        { "::1", "0.0.0.1", 0 }, // only the 16 address bytes count
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_A) + " " + c.m_B);
        EXPECT_EQ(c.m_Bits, CountDifferingBits(AddressFromText(c.m_A), AddressFromText(c.m_B)));
    }
}

TEST(Socket, AddressText)
{
    struct Case { const char* m_Text; Domain m_Family; const char* m_Printed; };
    // The printed text is the short form and not the input: lower case, with one run of zeros left
    // out. 2001:db8:0:0:1:0:0:1 has two runs of equal length, and the first is the one shortened.
    // A mapped IPv4 address stays IPv6 and keeps its dotted end.
    const Case cases[] =
    {
        { "127.0.0.1", DOMAIN_IPV4, "127.0.0.1" },
        { "0.0.0.0", DOMAIN_IPV4, "0.0.0.0" },
        { "255.255.255.255", DOMAIN_IPV4, "255.255.255.255" },
        { "10.20.30.40", DOMAIN_IPV4, "10.20.30.40" },
        { "::1", DOMAIN_IPV6, "::1" },
        { "::", DOMAIN_IPV6, "::" },
        { "FE80:0:0:0:0:0:0:1", DOMAIN_IPV6, "fe80::1" },
        { "2001:db8:0:0:1:0:0:1", DOMAIN_IPV6, "2001:db8::1:0:0:1" },
        { "::ffff:1.2.3.4", DOMAIN_IPV6, "::ffff:1.2.3.4" },
        { "localhost", DOMAIN_IPV4, "127.0.0.1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        Address address = AddressFromText(c.m_Text);
        // Which family localhost gives depends on the machine's setup, so ::1 is accepted in place
        // of the table's 127.0.0.1.
        if (strcmp(c.m_Text, "localhost") == 0 && address.m_family == DOMAIN_IPV6)
        {
            EXPECT_EQ("::1", ToText(address));
            continue;
        }
        EXPECT_EQ((uint32_t)c.m_Family, address.m_family);
        EXPECT_EQ(c.m_Printed, ToText(address));
    }

    const uint32_t bad_families[] = { DOMAIN_NONE, DOMAIN_OTHER, 77 };
    for (uint32_t family : bad_families)
    {
        SCOPED_TRACE(family);
        tnTest::LogCapture log;
        Address address;
        // AddressFromText is not used to get these families, so the field is set by hand. The
        // conversion has to return null and log a single line.
        address.m_family = family;
        EXPECT_EQ(0, AddressToIPString(address));
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ("ERROR:TLIB: Failed to convert address from binary, unsupported address family!\n", log.Line(0));
    }
}

TEST(SocketDeathTest, FamilyMismatch)
{
    Address v4 = AddressFromText("127.0.0.1");
    Address v6 = AddressFromText("::1");
    // Both accessors check the family first, because the four words of the address are laid out
    // differently for each.
    EXPECT_DEATH(IPv4Word(&v6), "address->m_family == DOMAIN_IPV4");
    EXPECT_DEATH(IPv6Bytes(&v4), "address->m_family == DOMAIN_IPV6");

    SocketHandle s4, s6;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_DGRAM, PROTOCOL_UDP, &s4));
    // Each death test aborts in a child process, so s4 is still open here for the checks that
    // follow and for Delete.
    EXPECT_DEATH(Connect(s4, v6, 1), "address.m_family == DOMAIN_IPV4");
    EXPECT_DEATH(Bind(s4, v6, 0), "address.m_family == DOMAIN_IPV4");
    int sent;
    EXPECT_DEATH(SendTo(s4, "x", 1, &sent, v6, 1), "address.m_family == DOMAIN_IPV4");
    Delete(s4);
    // A machine without IPv6 sockets skips this half, and the IPv4 checks still count.
    if (New(DOMAIN_IPV6, TYPE_DGRAM, PROTOCOL_UDP, &s6) == RESULT_OK)
    {
        EXPECT_DEATH(SendTo(s6, "x", 1, &sent, v4, 1), "address.m_family == DOMAIN_IPV6");
        Delete(s6);
    }
}

TEST(Socket, NewFailures)
{
    struct Case { Domain m_Domain; Type m_Type; Protocol m_Protocol; Result m_Result; };
    const Case cases[] =
    {
        { DOMAIN_OTHER, TYPE_STREAM, PROTOCOL_TCP, RESULT_AFNOSUPPORT },
        { DOMAIN_IPV4, TYPE_DGRAM, PROTOCOL_TCP, RESULT_PROTONOSUPPORT },
        { DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_UDP, RESULT_PROTONOSUPPORT },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Domain * 100 + c.m_Type * 10 + c.m_Protocol);
        // Starts as a number that could be a handle, so a negative value afterwards shows that New
        // itself wrote an invalid one.
        SocketHandle s = 12345;
        EXPECT_EQ(c.m_Result, New(c.m_Domain, c.m_Type, c.m_Protocol, &s));
        EXPECT_LT(s, 0);
    }
}

// Each family's loopback tests; a machine without one reports them skipped.
class SocketFamilyTest : public ::testing::TestWithParam<Family>
{
protected:
    void SetUp() override
    {
        if (!HasLoopback(GetParam()))
            GTEST_SKIP() << "no " << GetParam().m_Loopback << " loopback";
    }
};

INSTANTIATE_TEST_SUITE_P(Loopback, SocketFamilyTest, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             // Test name suffixes may hold only letters, digits and underscores,
                             // so the loopback text with its dots or colons would not do.
                             return std::string(info.param.m_Domain == DOMAIN_IPV4 ? "IPv4" : "IPv6");
                         });

TEST_P(SocketFamilyTest, TcpLoopback)
{
    const Family& family = GetParam();
    uint16_t port;
    SocketHandle server = NewServer(family, &port);
    EXPECT_EQ(family.m_Domain == DOMAIN_IPV4, IsIPv4Socket(server));
    EXPECT_EQ(family.m_Domain == DOMAIN_IPV6, IsIPv6Socket(server));

    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(family.m_Domain, TYPE_STREAM, PROTOCOL_TCP, &client));
    EXPECT_EQ(RESULT_OK, SetNoDelay(client, true));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText(family.m_Loopback), port));

    Address peer;
    SocketHandle accepted;
    ASSERT_EQ(RESULT_OK, Accept(server, &peer, &accepted));
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(family.m_Loopback, ToText(peer));

    const char message[] = "hello, socket";
    int sent = -1;
    // sizeof counts the terminator, so 14 bytes travel and the buffer can later be compared as a
    // string.
    EXPECT_EQ(RESULT_OK, Send(client, message, sizeof(message), &sent));
    EXPECT_EQ((int)sizeof(message), sent);

    char buffer[64] = {0};
    int received = 0;
    // TCP delivers a stream of bytes without message limits, so the text may arrive in pieces. The
    // check for n above 0 stops the loop if the connection closes before all 14 bytes are there.
    while (received < (int)sizeof(message))
    {
        int n = -1;
        ASSERT_EQ(RESULT_OK, Receive(accepted, buffer + received, sizeof(buffer) - received, &n));
        ASSERT_GT(n, 0);
        received += n;
    }
    EXPECT_STREQ(message, buffer);

    // A receive of 0 bytes with OK: the peer is gone.
    EXPECT_EQ(RESULT_OK, Shutdown(client, SHUTDOWN_SEND));
    int n = -1;
    EXPECT_EQ(RESULT_OK, Receive(accepted, buffer, sizeof(buffer), &n));
    EXPECT_EQ(0, n);

    EXPECT_EQ(RESULT_OK, Delete(accepted));
    EXPECT_EQ(RESULT_OK, Delete(client));
    EXPECT_EQ(RESULT_OK, Delete(server));
}

TEST(Socket, RefusedConnect)
{
    // The port of a server just closed: nothing listens there.
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);
    ASSERT_EQ(RESULT_OK, Delete(server));

    const bool blocking_modes[] = { true, false };
    for (bool blocking : blocking_modes)
    {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        // A new socket for each mode, so that the refused connect of one does not affect the
        // other.
        SocketHandle client;
        ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
        ASSERT_EQ(RESULT_OK, SetBlocking(client, blocking));
        // On loopback the refusal is already there when connect returns, so the non-blocking
        // socket reports it directly too, and not as a connection in progress.
        EXPECT_EQ(RESULT_CONNREFUSED, Connect(client, AddressFromText("127.0.0.1"), port));
        Delete(client);
    }
}

TEST(Socket, NonBlockingConnect)
{
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);
    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, SetBlocking(client, false));
    // OK on a non-blocking socket means only that the connect was started. Whether it succeeded is
    // known once the socket is writable and SO_ERROR reads 0, which the next steps check.
    EXPECT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));

    Selector selector;
    SelectorAdd(&selector, SELECT_WRITE, client);
    // The time-out is in microseconds, so this waits for two seconds at most.
    EXPECT_EQ(RESULT_OK, Select(&selector, 2000000));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_WRITE, client));
    int error = -1;
    socklen_t length = sizeof(error);
    ASSERT_EQ(0, getsockopt(GetPlatformDescriptor(client), SOL_SOCKET, SO_ERROR, &error, &length));
    EXPECT_EQ(0, error);

    // Nothing to read yet on a non-blocking socket.
    char byte;
    int n = -1;
    EXPECT_EQ(RESULT_WOULDBLOCK, Receive(client, &byte, 1, &n));
    // The count is set on failure too: the -1 from before the call must be gone.
    EXPECT_EQ(0, n);

    Delete(client);
    Delete(server);
}

TEST(Socket, ReceiveTimeoutIsWouldBlock)
{
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);
    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));
    ASSERT_EQ(RESULT_OK, SetReceiveTimeout(client, 20000));

    uint64_t start = tnTime::GetMonotonicTime();
    char byte;
    int n = -1;
    // The socket is still a blocking one. When its receive time-out runs out the kernel reports
    // EAGAIN, so the result is WOULDBLOCK and not TIMEDOUT.
    EXPECT_EQ(RESULT_WOULDBLOCK, Receive(client, &byte, 1, &n));
    EXPECT_EQ(0, n);
    // The time-out is 20000 microseconds; the lower bound of 15000 leaves room for coarse timers.
    EXPECT_GE(tnTime::GetMonotonicTime() - start, 15000u);

    Delete(client);
    Delete(server);
}

TEST(Socket, Timeouts)
{
    struct Case { uint64_t m_Microseconds; int m_Milliseconds; bool m_Warned; };
    // Times come in microseconds and are kept as whole milliseconds. 2500 is cut to 2 without a
    // word, but 1 to 999 are raised to 1 with a warning, because cutting them to 0 would switch
    // the time-out off. A requested 0 stays 0 and is no cause for a warning.
    const Case cases[] =
    {
        { 0, 0, false },
        { 1, 1, true },
        { 500, 1, true },
        { 999, 1, true },
        { 1000, 1, false },
        { 2500, 2, false },
        { 1500000, 1500, false },
    };
    const int options[] = { SO_SNDTIMEO, SO_RCVTIMEO };
    for (int option : options)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(option) + ": " + std::to_string(c.m_Microseconds));
            SocketHandle s, reference;
            ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &s));
            ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &reference));
            {
                tnTest::LogCapture log;
                if (option == SO_SNDTIMEO)
                    EXPECT_EQ(RESULT_OK, SetSendTimeout(s, c.m_Microseconds));
                else
                    EXPECT_EQ(RESULT_OK, SetReceiveTimeout(s, c.m_Microseconds));
                if (c.m_Warned)
                {
                    ASSERT_EQ(1u, log.Size());
                    EXPECT_EQ("WARNING:TLIB: Socket timeout requested less than 1ms. Timeout set to 1ms.\n", log.Line(0));
                }
                else
                {
                    EXPECT_TRUE((log.Size() == 0));
                }
            }

            // The kernel rounds to its tick: compare with the value set directly.
            struct timeval expected = { c.m_Milliseconds / 1000, (c.m_Milliseconds % 1000) * 1000 };
            // For 1500 ms the expected value is 1500 / 1000 = 1 second and 500 * 1000 = 500000
            // microseconds.
            ASSERT_EQ(0, setsockopt(reference, SOL_SOCKET, option, &expected, sizeof(expected)));
            struct timeval want, got;
            socklen_t length = sizeof(want);
            ASSERT_EQ(0, getsockopt(reference, SOL_SOCKET, option, &want, &length));
            // getsockopt writes the length back, so it is set again before the second call.
            length = sizeof(got);
            ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, option, &got, &length));
            EXPECT_EQ(want.tv_sec, got.tv_sec);
            EXPECT_EQ(want.tv_usec, got.tv_usec);
            // A time-out of zero means to wait without limit, so no other request may read back as
            // zero.
            if (c.m_Milliseconds != 0)
            {
                EXPECT_TRUE(got.tv_sec != 0 || got.tv_usec != 0);
            }
            Delete(s);
            Delete(reference);
        }
    }
}

TEST_P(SocketFamilyTest, UdpLoopback)
{
    const Family& family = GetParam();
    Address loopback = AddressFromText(family.m_Loopback);
    SocketHandle receiver, sender;
    ASSERT_EQ(RESULT_OK, New(family.m_Domain, TYPE_DGRAM, PROTOCOL_UDP, &receiver));
    ASSERT_EQ(RESULT_OK, New(family.m_Domain, TYPE_DGRAM, PROTOCOL_UDP, &sender));
    ASSERT_EQ(RESULT_OK, Bind(receiver, loopback, 0));
    // The sender is bound as well, so its port is known before it sends and can be compared with
    // the one ReceiveFrom reports.
    ASSERT_EQ(RESULT_OK, Bind(sender, loopback, 0));
    Address address;
    uint16_t receiver_port = 0, sender_port = 0;
    ASSERT_EQ(RESULT_OK, GetLocalEndpoint(receiver, &address, &receiver_port));
    EXPECT_EQ(family.m_Loopback, ToText(address));
    ASSERT_EQ(RESULT_OK, GetLocalEndpoint(sender, &address, &sender_port));
    // Runs for both families, and only the result of the call is checked; the datagram itself goes
    // to the loopback address.
    EXPECT_EQ(RESULT_OK, SetBroadcast(sender, true));

    const char datagram[] = "datagram";
    int sent = -1;
    EXPECT_EQ(RESULT_OK, SendTo(sender, datagram, sizeof(datagram), &sent, loopback, receiver_port));
    EXPECT_EQ((int)sizeof(datagram), sent);

    char buffer[32] = {0};
    int received = -1;
    Address from;
    uint16_t from_port = 0;
    // UDP keeps datagrams whole, so a single call gets everything and no loop is needed as it is
    // in TcpLoopback.
    EXPECT_EQ(RESULT_OK, ReceiveFrom(receiver, buffer, sizeof(buffer), &received, &from, &from_port));
    EXPECT_EQ((int)sizeof(datagram), received);
    EXPECT_STREQ(datagram, buffer);
    EXPECT_EQ(family.m_Loopback, ToText(from));
    EXPECT_EQ(sender_port, from_port);

    // Nothing more to read: the socket time-out reads as WOULDBLOCK.
    ASSERT_EQ(RESULT_OK, SetReceiveTimeout(receiver, 10000));
    EXPECT_EQ(RESULT_WOULDBLOCK, ReceiveFrom(receiver, buffer, sizeof(buffer), &received, &from, &from_port));
    EXPECT_EQ(0, received);

    Delete(receiver);
    Delete(sender);
}

TEST(Socket, SelectorSets)
{
    Selector selector;
    EXPECT_EQ(0, selector.m_HighestSocket);
    // These are plain numbers and no open sockets: adding, removing and asking only work on the
    // stored lists. The second 7 is already there and does not make a second entry.
    SelectorAdd(&selector, SELECT_READ, 7);
    SelectorAdd(&selector, SELECT_READ, 7);
    SelectorAdd(&selector, SELECT_WRITE, 3);
    EXPECT_EQ(1u, selector.m_Sets[SELECT_READ].m_Count);
    EXPECT_EQ(7, selector.m_HighestSocket);
    EXPECT_TRUE(SelectorHas(&selector, SELECT_READ, 7));
    EXPECT_FALSE(SelectorHas(&selector, SELECT_WRITE, 7));
    EXPECT_FALSE(SelectorHas(&selector, SELECT_EXCEPT, 3));

    SelectorReset(&selector);
    EXPECT_EQ(0, selector.m_HighestSocket);
    for (int kind = SELECT_READ; kind <= SELECT_EXCEPT; ++kind)
        EXPECT_EQ(0u, selector.m_Sets[kind].m_Count);

    // Fills the set with 100 to 163, which are 64 sockets.
    for (int i = 0; i < SELECTOR_SET_CAPACITY; ++i)
        SelectorAdd(&selector, SELECT_EXCEPT, 100 + i);
    EXPECT_EQ(64u, selector.m_Sets[SELECT_EXCEPT].m_Count);
    // A 65th socket: the set stays as it is, the highest socket still rises.
    SelectorAdd(&selector, SELECT_EXCEPT, 1000);
    EXPECT_EQ(64u, selector.m_Sets[SELECT_EXCEPT].m_Count);
    EXPECT_FALSE(SelectorHas(&selector, SELECT_EXCEPT, 1000));
    EXPECT_EQ(1000, selector.m_HighestSocket);

    // Removal keeps the order of the later entries.
    SelectorRemove(&selector, SELECT_EXCEPT, 101);
    // 5000 is not in the set, so nothing happens; only the removal of 101 brings 64 down to 63.
    SelectorRemove(&selector, SELECT_EXCEPT, 5000);
    ASSERT_EQ(63u, selector.m_Sets[SELECT_EXCEPT].m_Count);
    EXPECT_EQ(100, selector.m_Sets[SELECT_EXCEPT].m_Sockets[0]);
    EXPECT_EQ(102, selector.m_Sets[SELECT_EXCEPT].m_Sockets[1]);
    // 163 was the last of 64 entries, at position 63, and has moved down by one.
    EXPECT_EQ(163, selector.m_Sets[SELECT_EXCEPT].m_Sockets[62]);
    EXPECT_FALSE(SelectorHas(&selector, SELECT_EXCEPT, 101));
}

TEST(Socket, SelectReadiness)
{
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);

    struct Case { int m_Timeout; Result m_Result; };
    // The same idle server gives two results: a wait that runs out is WOULDBLOCK, while a time-out
    // of 0 only polls and gives OK. After OK the sets still have to be asked whether a socket is
    // ready.
    const Case idle[] = { { 10000, RESULT_WOULDBLOCK }, { 0, RESULT_OK } };
    for (const Case& c : idle)
    {
        SCOPED_TRACE(c.m_Timeout);
        Selector selector;
        SelectorAdd(&selector, SELECT_READ, server);
        SelectorAdd(&selector, SELECT_EXCEPT, server);
        uint64_t start = tnTime::GetMonotonicTime();
        EXPECT_EQ(c.m_Result, Select(&selector, c.m_Timeout));
        // Allows the wait to end one millisecond early. The 1000 is added on the left because
        // these are unsigned numbers, and a subtraction on the right would wrap around for the
        // time-out of 0.
        EXPECT_GE(tnTime::GetMonotonicTime() - start + 1000, (uint64_t)c.m_Timeout);
        // Select leaves only ready sockets in the sets, so both are empty now, while the highest
        // socket keeps its value.
        EXPECT_EQ(0u, selector.m_Sets[SELECT_READ].m_Count);
        EXPECT_EQ(0u, selector.m_Sets[SELECT_EXCEPT].m_Count);
        EXPECT_EQ(server, selector.m_HighestSocket);
    }

    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));

    // -1 waits until the pending connection makes the server readable.
    Selector selector;
    SelectorAdd(&selector, SELECT_READ, server);
    SelectorAdd(&selector, SELECT_READ, client);
    SelectorAdd(&selector, SELECT_WRITE, client);
    SelectorAdd(&selector, SELECT_EXCEPT, client);
    EXPECT_EQ(RESULT_OK, Select(&selector, -1));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_READ, server));
    // The client is connected but nothing was sent to it, so it can be written to and not read
    // from. It is taken out of the read set while the server stays in.
    EXPECT_FALSE(SelectorHas(&selector, SELECT_READ, client));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_WRITE, client));
    EXPECT_FALSE(SelectorHas(&selector, SELECT_EXCEPT, client));

    Address peer;
    SocketHandle accepted;
    ASSERT_EQ(RESULT_OK, Accept(server, &peer, &accepted));
    int sent;
    ASSERT_EQ(RESULT_OK, Send(accepted, "x", 1, &sent));
    // The sets now hold the answer of the last Select, so the selector is emptied and filled anew
    // before each further wait.
    SelectorReset(&selector);
    SelectorAdd(&selector, SELECT_READ, client);
    EXPECT_EQ(RESULT_OK, Select(&selector, 1000000));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_READ, client));

    // A peer that hung up is readable (the read then returns 0).
    char buffer[4];
    int n;
    // Takes the single byte off the socket. If it stayed there, the client would be readable
    // anyway and the hang-up below would prove nothing.
    ASSERT_EQ(RESULT_OK, Receive(client, buffer, sizeof(buffer), &n));
    Delete(accepted);
    SelectorReset(&selector);
    SelectorAdd(&selector, SELECT_READ, client);
    EXPECT_EQ(RESULT_OK, Select(&selector, 1000000));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_READ, client));

    Delete(client);
    Delete(server);
}

TEST(Socket, WaitReadableAndPendingError)
{
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);
    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));
    EXPECT_EQ(RESULT_OK, TakePendingError(client));

    Address peer;
    SocketHandle accepted;
    ASSERT_EQ(RESULT_OK, Accept(server, &peer, &accepted));

    // Nothing sent yet: the wait runs out.
    uint64_t start = tnTime::GetMonotonicTime();
    // WaitReadable takes milliseconds, unlike Select and the socket time-outs: 20 here is compared
    // with 15000 microseconds below.
    EXPECT_EQ(RESULT_WOULDBLOCK, WaitReadable(client, 20));
    EXPECT_GE(tnTime::GetMonotonicTime() - start, 15000u);

    int sent = 0;
    ASSERT_EQ(RESULT_OK, TransportSend(accepted, "xy", 2, &sent));
    EXPECT_EQ(2, sent);
    EXPECT_EQ(RESULT_OK, WaitReadable(client, -1));
    char buffer[4];
    int received = 0;
    ASSERT_EQ(RESULT_OK, TransportReceive(client, buffer, sizeof(buffer), &received));
    // The received bytes carry no terminator, so the string is built from the count.
    EXPECT_EQ("xy", std::string(buffer, received));

    // A peer that hung up is readable; the receive then gives 0 bytes.
    Delete(accepted);
    EXPECT_EQ(RESULT_OK, WaitReadable(client, 1000));
    EXPECT_EQ(RESULT_OK, TransportReceive(client, buffer, sizeof(buffer), &received));
    EXPECT_EQ(0, received);

    // 1 << 20 is 1048576, a number far above the descriptors this test opens, used here as one
    // that is not open.
    EXPECT_EQ(RESULT_BADF, TransportReceive(1 << 20, buffer, sizeof(buffer), &received));
    EXPECT_EQ(RESULT_BADF, TakePendingError(1 << 20));
    // A descriptor that is not open counts as ready: the receive reports it.
    EXPECT_EQ(RESULT_OK, WaitReadable(1 << 20, 0));

    Delete(client);
    Delete(server);
}

TEST(Socket, SelectBadDescriptor)
{
    Selector selector;
    SelectorAdd(&selector, SELECT_READ, 1 << 20); // not an open descriptor
    EXPECT_EQ(RESULT_BADF, Select(&selector, 1000));
    // The sets are emptied on failure as well, so no socket looks ready to a caller that goes on
    // to ask.
    EXPECT_EQ(0u, selector.m_Sets[SELECT_READ].m_Count);
}

// fd_set stops at 1024; the selector must not.
TEST(Socket, SelectHighDescriptor)
{
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // The descriptor made below needs a number of 1500 or more. A process may raise its soft limit
    // as far as the hard one; the new limit then stays for the rest of the run.
    if (limit.rlim_cur < 2048)
    {
        if (limit.rlim_max < 2048)
            GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = 2048;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }

    uint16_t port;
    SocketHandle low = NewServer(FAMILIES[0], &port);
    // Gives a second descriptor for the same listening socket, with the lowest free number from
    // 1500 up. The socket goes on listening after low is deleted, because this one still refers to
    // it.
    SocketHandle server = fcntl(low, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(server, 1500);
    Delete(low);

    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));
    Selector selector;
    SelectorAdd(&selector, SELECT_READ, server);
    EXPECT_EQ(RESULT_OK, Select(&selector, 2000000));
    EXPECT_TRUE(SelectorHas(&selector, SELECT_READ, server));
    EXPECT_EQ(server, selector.m_HighestSocket);
    Delete(client);
    Delete(server);
}

TEST(Socket, UnsupportedFamily)
{
    int pair[2];
    // A Unix-domain pair is open and valid but of neither IP family. The calls below therefore get
    // as far as their check of the family, where a closed descriptor would give BADF.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    SocketHandle s = pair[0];
    Address address = AddressFromText("127.0.0.1");

    EXPECT_FALSE(IsIPv4Socket(s));
    EXPECT_FALSE(IsIPv6Socket(s));

    // Wrapping each call lets one loop check the result and the log line for all of them. Where a
    // call has an output, its lambda starts from another value and checks that the failure reset
    // it to 0 or to INVALID_SOCKET_HANDLE.
    struct Case { const char* m_Text; std::function<Result()> m_Call; };
    const Case cases[] =
    {
        { "Failed to accept connections, unsupported address family!",
          [&] { Address a; SocketHandle accepted = 0; Result r = Accept(s, &a, &accepted); EXPECT_EQ(INVALID_SOCKET_HANDLE, accepted); return r; } },
        { "Failed to bind socket, unsupported address family!", [&] { return Bind(s, address, 0); } },
        { "Failed to connect to remote host, unsupported address family!", [&] { return Connect(s, address, 1); } },
        { "Failed to send to remote host, unsupported address family!",
          [&] { int sent = -1; Result r = SendTo(s, "x", 1, &sent, address, 1); EXPECT_EQ(0, sent); return r; } },
        { "Failed to receive from remote host, unsupported address family!",
          [&] { char b; int n = -1; Address from; uint16_t port; Result r = ReceiveFrom(s, &b, 1, &n, &from, &port); EXPECT_EQ(0, n); return r; } },
        { "Failed to retrieve socket information, unsupported address family!",
          [&] { Address a; uint16_t port; return GetLocalEndpoint(s, &a, &port); } },
        { "Failed to add interface membership, unsupported address family!",
          [&] { return JoinMulticastGroup(s, AddressFromText("239.1.2.3"), address, 1); } },
        { "Failed to enable multicast interface, unsupported address family!",
          [&] { return SetMulticastInterface(s, address); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        tnTest::LogCapture log;
        EXPECT_EQ(RESULT_AFNOSUPPORT, c.m_Call());
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ(std::string("ERROR:TLIB: ") + c.m_Text + "\n", log.Line(0));
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(Socket, ClosedSocket)
{
    SocketHandle s;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &s));
    // s keeps its old number, which the system may give to the next socket that is opened. No
    // other socket may be created in the rest of this test, or the calls would reach that one.
    ASSERT_EQ(RESULT_OK, Delete(s));

    tnTest::LogCapture log;
    EXPECT_FALSE(IsIPv4Socket(s));
    ASSERT_EQ(1u, log.Size());
    EXPECT_EQ("ERROR:TLIB: Failed to retrieve address family (-4): BADF\n", log.Line(0));

    // A closed socket is reported as such, not as an unsupported family.
    Address peer;
    SocketHandle accepted;
    EXPECT_EQ(RESULT_BADF, Accept(s, &peer, &accepted));
    EXPECT_EQ(RESULT_BADF, Delete(s));
    int n = -1;
    EXPECT_EQ(RESULT_BADF, Send(s, "x", 1, &n));
    EXPECT_EQ(0, n);
}

TEST(Socket, SendAfterPeerClosed)
{
    uint16_t port;
    SocketHandle server = NewServer(FAMILIES[0], &port);
    SocketHandle client;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &client));
    ASSERT_EQ(RESULT_OK, Connect(client, AddressFromText("127.0.0.1"), port));
    // The client closes its own sending side, so the Send below fails at once and does not depend
    // on when news from the peer arrives.
    ASSERT_EQ(RESULT_OK, Shutdown(client, SHUTDOWN_BOTH));

    // No SIGPIPE: the failure comes back as a result.
    int sent = -1;
    EXPECT_EQ(RESULT_PIPE, Send(client, "x", 1, &sent));
    EXPECT_EQ(0, sent);
    Delete(client);
    Delete(server);
}

TEST(Socket, GetHostByName)
{
    struct Case { const char* m_Name; bool m_IPv4; bool m_IPv6; Result m_Result; const char* m_Printed; };
    const Case cases[] =
    {
        { "127.0.0.1", true, true, RESULT_OK, "127.0.0.1" },
        { "127.0.0.1", true, false, RESULT_OK, "127.0.0.1" },
        { "127.0.0.1", false, true, RESULT_HOST_NOT_FOUND, "::" },
        { "::1", true, true, RESULT_OK, "::1" },
        { "::1", false, true, RESULT_OK, "::1" },
        { "::1", true, false, RESULT_HOST_NOT_FOUND, "::" },
        { "::1", false, false, RESULT_HOST_NOT_FOUND, "::" },
        { SLOW_NAME, true, true, RESULT_HOST_NOT_FOUND, "::" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Name) + (c.m_IPv4 ? " v4" : "") + (c.m_IPv6 ? " v6" : ""));
        // Filled with a real address first, so that the checks after a failure show it was cleared
        // and not just left empty.
        Address address = AddressFromText("10.0.0.1");
        EXPECT_EQ(c.m_Result, GetHostByName(c.m_Name, &address, c.m_IPv4, c.m_IPv6));
        if (c.m_Result == RESULT_OK)
        {
            EXPECT_EQ(c.m_Printed, ToText(address));
        }
        else
        {
            EXPECT_EQ(0u, address.m_family);
            EXPECT_TRUE(IsAddressEmpty(address));
        }
    }

    Address localhost;
    ASSERT_EQ(RESULT_OK, GetHostByName("localhost", &localhost, true, true));
    std::string text = ToText(localhost);
    EXPECT_TRUE(text == "127.0.0.1" || text == "::1") << text;
}

TEST(Socket, GetHostByNameWithTimeout)
{
    Address address;
    // The time-out is in microseconds, here two seconds, and the null after it means there is no
    // cancel flag.
    ASSERT_EQ(RESULT_OK, GetHostByNameWithTimeout("localhost", &address, 2000000, 0, true, false));
    EXPECT_EQ("127.0.0.1", ToText(address));

    int cancel = 0;
    // A time-out of 0 sets no limit, and a flag that stays 0 does not cancel, so only the finished
    // look-up ends this call.
    ASSERT_EQ(RESULT_OK, GetHostByNameWithTimeout("::1", &address, 0, &cancel, true, true));
    EXPECT_EQ("::1", ToText(address));

    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByNameWithTimeout("::1", &address, 2000000, 0, true, false));
    EXPECT_TRUE(IsAddressEmpty(address));
}

TEST(Socket, LookupTimesOutAndThreadCleansUp)
{
    g_SlowGateOpen = false;
    int started = g_SlowLookupsStarted;

    // Time-out.
    Address address = AddressFromText("10.0.0.1");
    uint64_t start = tnTime::GetMonotonicTime();
    // The resolver cannot be interrupted, so the look-up runs on a thread of its own. The call
    // stops waiting after 30 ms and leaves that thread behind, still held at the gate.
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameWithTimeout(SLOW_NAME, &address, 30000, 0, true, true));
    EXPECT_GE(tnTime::GetMonotonicTime() - start, 30000u);

    // Cancel flag raised before the call, and no time-out: only the flag
    // ends the wait (the gate stays shut until the end of the test).
    int cancel = 1;
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameWithTimeout(SLOW_NAME, &address, 0, &cancel, true, true));

    // Both threads still resolve, on their own.
    for (int i = 0; i < 2000 && g_SlowLookupsStarted < started + 2; ++i)
        usleep(1000);
    // A cancelled call can return before its thread has reached the resolver, so the loop above
    // gives both threads up to about two seconds to get there.
    EXPECT_EQ(started + 2, g_SlowLookupsStarted.load());
    // Look-up threads are expected to ask for 128 KiB. The comparison is with what a thread asking
    // for that much really gets, so it holds in sanitizer builds as well.
    EXPECT_EQ(GrantedStackSize(128 * 1024), g_SlowLookupStackSize.load());
    EXPECT_GE(g_SlowLookupStackSize.load(), 128u * 1024u);
    EXPECT_EQ(2, CountLookupThreads()); // found by their name

    // Once the resolver returns they free the shared record and end; the
    // leak checker sees the rest.
    g_SlowGateOpen = true;
    for (int i = 0; i < 5000 && CountLookupThreads() != 0; ++i)
        usleep(1000);
    // The loop before this waits about five seconds at most. No thread may be left over, since the
    // next look-up test counts threads by the same name.
    EXPECT_EQ(0, CountLookupThreads());
}

TEST(Socket, LookupCancelledWhileWaiting)
{
    g_SlowGateOpen = false;
    static int cancel;
    // A static can be reached from Raiser::Run, but it still holds 1 if the test runs again, so it
    // is set back here, before the thread starts.
    cancel = 0;
    struct Raiser
    {
        static void* Run(void*)
        {
            usleep(20000);
            // Relaxed order is enough, because the flag carries no other data with it.
            __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
            return 0;
        }
    };
    pthread_t raiser;
    ASSERT_EQ(0, pthread_create(&raiser, 0, Raiser::Run, 0));
    Address address;
    uint64_t start = tnTime::GetMonotonicTime();
    // There is no time-out and the gate is shut, so only the raiser, about 20 ms after its start,
    // can end this wait.
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameWithTimeout(SLOW_NAME, &address, 0, &cancel, true, true));
    // The clock was read after the raiser had started, so slightly less than its 20 ms may be
    // left; 15 ms allows for that.
    EXPECT_GE(tnTime::GetMonotonicTime() - start, 15000u);
    pthread_join(raiser, 0);

    g_SlowGateOpen = true;
    for (int i = 0; i < 5000 && CountLookupThreads() != 0; ++i)
        usleep(1000);
    EXPECT_EQ(0, CountLookupThreads());
}

TEST(Socket, GetLocalAddressFallsBackToLocalhost)
{
    char hostname[256];
    ASSERT_EQ(RESULT_OK, GetHostName(hostname, sizeof(hostname)));
    EXPECT_GT(strlen(hostname), 0u);

    // The stand-in resolver never resolves the host name.
    tnTest::LogCapture log;
    // Falls back twice, to show that the second call gives a loopback address as well but does not
    // log the warning again.
    for (int i = 0; i < 2; ++i)
    {
        Address address;
        EXPECT_EQ(RESULT_OK, GetLocalAddress(&address));
        std::string text = ToText(address);
        EXPECT_TRUE(text == "127.0.0.1" || text == "::1") << text;
    }
    // Once per process: a repeated run of this test logs nothing.
    static bool s_FirstRun = true;
    ASSERT_EQ(s_FirstRun ? 1u : 0u, log.Size());
    if (s_FirstRun)
    {
        EXPECT_EQ(std::string("WARNING:TLIB: No IP found for local hostname ") + hostname + ". Fallbacks to localhost\n", log.Line(0));
    }
    s_FirstRun = false;
}

TEST(Socket, GetHostNameTerminates)
{
    char hostname[256];
    ASSERT_EQ(RESULT_OK, GetHostName(hostname, sizeof(hostname)));
    size_t length = strlen(hostname);
    // The buffer below holds one character and the terminator, so a name of a single character
    // would fit and the call would not fail.
    ASSERT_GE(length, 2u);
    char short_name[2] = { 'x', 'x' };
    EXPECT_EQ(RESULT_FAULT, GetHostName(short_name, sizeof(short_name)));
    // Even after the failure the buffer ends with a terminator in place of the x put there before,
    // so it can be read as a string.
    EXPECT_EQ(0, short_name[1]);
}

TEST(Socket, GetIfAddresses)
{
    IfAddress all[16];
    uint32_t total = 99;
    ASSERT_EQ(RESULT_OK, GetIfAddresses(all, 16, &total));
    // This full list is what the shorter ones are compared with further down, so every interface
    // has to fit into the 16 entries.
    ASSERT_LE(total, 16u);
    for (uint32_t i = 0; i < total; ++i)
    {
        SCOPED_TRACE(all[i].m_InterfaceName);
        EXPECT_GT(strlen(all[i].m_InterfaceName), 0u);
        // Both flags are required: the mask keeps just these two bits, and the result must have
        // both of them set.
        EXPECT_EQ((uint32_t)(IF_FLAG_HAS_ADDRESS | IF_FLAG_HAS_MAC), all[i].m_InterfaceFlags & (IF_FLAG_HAS_ADDRESS | IF_FLAG_HAS_MAC));
        EXPECT_EQ((uint32_t)DOMAIN_IPV4, all[i].m_Address.m_family);
        // The loopback interface must not be listed. It is checked by interface index here and by
        // the first address byte, 127, on the next line.
        EXPECT_NE(if_nametoindex("lo"), if_nametoindex(all[i].m_InterfaceName));
        EXPECT_NE(127, ((const uint8_t*)&all[i].m_Address.m_address[3])[0]);
    }

    // No room, room for one, an exact fit and one to spare. total is at most 16, so the largest
    // capacity is 17 and some[count] below is still within the 18 entries.
    const uint32_t capacities[] = { 0, 1, total, total + 1 };
    for (uint32_t capacity : capacities)
    {
        SCOPED_TRACE(capacity);
        IfAddress some[18];
        // A pattern that shows whether the entry after the last one returned has been written to.
        memset((void*)some, 0xab, sizeof(some));
        uint32_t count = 99;
        ASSERT_EQ(RESULT_OK, GetIfAddresses(some, capacity, &count));
        EXPECT_EQ(capacity < total ? capacity : total, count);
        EXPECT_EQ(0xab, ((const uint8_t*)&some[count])[0]);
        // Whole entries are compared, so the bytes behind the terminator of the interface name
        // have to be the same in both calls too.
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(0, memcmp(&all[i], &some[i], sizeof(IfAddress)));
    }
}

TEST(Socket, Multicast)
{
    SocketHandle s;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_DGRAM, PROTOCOL_UDP, &s));
    Address loopback = AddressFromText("127.0.0.1");
    ASSERT_EQ(RESULT_OK, JoinMulticastGroup(s, AddressFromText("239.1.2.3"), loopback, 3));
    int ttl = 0;
    socklen_t length = sizeof(ttl);
    ASSERT_EQ(0, getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length));
    // The last argument of JoinMulticastGroup is the time to live for multicast packets, so
    // joining also sets this option on the socket.
    EXPECT_EQ(3, ttl);

    ASSERT_EQ(RESULT_OK, SetMulticastInterface(s, loopback));
    struct in_addr chosen;
    length = sizeof(chosen);
    ASSERT_EQ(0, getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length));
    // The last word of an IPv4 address is kept in network byte order, just like s_addr, so the two
    // compare without conversion.
    EXPECT_EQ(loopback.m_address[3], chosen.s_addr);
    Delete(s);
}

TEST(Socket, MulticastIPv6)
{
    if (!HasLoopback(FAMILIES[1]))
        GTEST_SKIP() << "no IPv6 loopback";
    SocketHandle s;
    socklen_t length;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV6, TYPE_DGRAM, PROTOCOL_UDP, &s));
    Address loopback6 = AddressFromText("::1");
    // Joining is refused for IPv6 with a result of its own, different from the AFNOSUPPORT that
    // other families get in UnsupportedFamily.
    EXPECT_EQ(RESULT_OPNOTSUPP, JoinMulticastGroup(s, AddressFromText("ff02::1"), loopback6, 1));
    ASSERT_EQ(RESULT_OK, SetMulticastInterface(s, loopback6));
    int index = 0;
    length = sizeof(index);
    ASSERT_EQ(0, getsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, &length));
    // For IPv6 the kernel takes an interface index and no address, so ::1 has to be turned into
    // the index of the interface that carries it, lo.
    EXPECT_EQ((int)if_nametoindex("lo"), index);
    // An address from the range kept for documentation, which no interface is expected to have, so
    // there is no index to be found for it.
    EXPECT_EQ(RESULT_ADDRNOTAVAIL, SetMulticastInterface(s, AddressFromText("2001:db8::77")));
    // The unspecified address belongs to no interface either, yet it is accepted where the unknown
    // one above is not.
    EXPECT_EQ(RESULT_OK, SetMulticastInterface(s, AddressFromText("::")));
    Delete(s);
}
