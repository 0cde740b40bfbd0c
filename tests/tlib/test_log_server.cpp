/*
 * Runs the log server for real on the loopback address and checks, byte by byte, what TCP clients
 * receive from it. The fixture installs the loopback hooks but leaves Initialize to each test, so
 * that a test can first set TN_LOG_PORT, the debug flag or other hooks. A test then asks GetPort
 * for the port, connects, and reads the greeting before it logs anything. Other tests count the
 * process's socket descriptors through /proc to show that nothing was opened or left behind, which
 * ties them to Linux.
 */
#include <gtest/gtest.h>

#include "common/stderr_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/log_server.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/tlib.h"
#include "tlib/thread/time.h"

using namespace tnSocket;

namespace
{
    const uint64_t CLIENT_RECEIVE_TIMEOUT = 5000000;

    bool StartOnLoopback()
    {
        return tnLog::StartServer("127.0.0.1");
    }

    // Posting and stopping are the library's own functions; only the start differs, by binding to
    // 127.0.0.1.
    const tnLog::ServerHooks LOOPBACK_HOOKS = { StartOnLoopback, tnLog::PostToServer, tnLog::StopServer };

    Address Loopback()
    {
        Address address;
        address.m_family = DOMAIN_IPV4;
        // The IPv4 address goes into element 3, in network byte order.
        address.m_address[3] = htonl(INADDR_LOOPBACK);
        return address;
    }

    // A client with a receive time-out, so that a missing line fails the test
    // instead of hanging it. receive_buffer 0 keeps the system's size.
    SocketHandle Connect(uint16_t port, int receive_buffer = 0)
    {
        SocketHandle socket;
        // These helpers return values, so they use EXPECT: the ASSERT macros only work in
        // functions returning void. After a failure here the code runs on.
        EXPECT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &socket));
        // Set before connecting, because TCP settles its window scaling during the handshake, and
        // a smaller buffer set later might not limit the window as intended.
        if (receive_buffer)
            setsockopt(GetPlatformDescriptor(socket), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        EXPECT_EQ(RESULT_OK, SetReceiveTimeout(socket, CLIENT_RECEIVE_TIMEOUT));
        EXPECT_EQ(RESULT_OK, tnSocket::Connect(socket, Loopback(), port));
        return socket;
    }

    // Reads until size bytes arrived, the peer closed, or the time-out passed.
    std::string Read(SocketHandle socket, size_t size, Result* last = 0)
    {
        std::string text;
        Result result = RESULT_OK;
        char buffer[4096];
        while (text.size() < size)
        {
            // Asks for no more than is still missing, so bytes of a following line stay in the
            // socket for the next Read. After Read(client, 5) has taken the greeting, the stream
            // stands exactly at the first log line.
            int want = (int)std::min(sizeof(buffer), size - text.size());
            int received = 0;
            result = Receive(socket, buffer, want, &received);
            if (result != RESULT_OK || received == 0)
                break;
            text.append(buffer, received);
        }
        // An orderly close leaves RESULT_OK here, just like a complete read; only the length of
        // the text tells them apart.
        if (last)
            *last = result;
        return text;
    }

    // Everything up to the close; *closed is false when the time-out ended it.
    std::string ReadUntilClosed(SocketHandle socket, bool* closed)
    {
        // A close can show up as a read of zero bytes or as a connection reset, and both count as
        // closed. Text that arrived before the end is returned in either case, and also after a
        // time-out.
        std::string text;
        char buffer[4096];
        for (;;)
        {
            int received = 0;
            Result result = Receive(socket, buffer, sizeof(buffer), &received);
            if (result != RESULT_OK)
            {
                *closed = result == RESULT_CONNRESET;
                return text;
            }
            if (received == 0)
            {
                *closed = true;
                return text;
            }
            text.append(buffer, received);
        }
    }

    std::vector<int> SocketDescriptors()
    {
        std::vector<int> fds;
        DIR* dir = opendir("/proc/self/fd");
        if (!dir)
            return fds;
        // The listing includes the descriptor opendir itself uses, but that one links to a
        // directory and fails the "socket:" test, so counts taken before and after an action can
        // be compared.
        while (struct dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            int fd = atoi(entry->d_name);
            // readlink adds no terminator; the zeroed buffer and the length of one less than its
            // size supply it.
            char link[64] = {0};
            std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 && strncmp(link, "socket:", 7) == 0)
                fds.push_back(fd);
        }
        closedir(dir);
        return fds;
    }

    bool IsListenerOn(int fd, uint16_t port)
    {
        int listening = 0;
        socklen_t length = sizeof(listening);
        struct sockaddr_in addr;
        socklen_t addr_length = sizeof(addr);
        // The order matters: addr is only looked at once getsockname has filled it. Numbers that
        // are closed or belong to no socket fail the first call and give false, so a caller may
        // probe any number.
        return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
               getsockname(fd, (struct sockaddr*)&addr, &addr_length) == 0 && addr.sin_family == AF_INET &&
               ntohs(addr.sin_port) == port;
    }

    // The descriptor listening on the port, or -1.
    int FindListener(uint16_t port)
    {
        for (int fd : SocketDescriptors())
        {
            if (IsListenerOn(fd, port))
                return fd;
        }
        return -1;
    }

    // The same without opening a descriptor of its own (the process's
    // descriptors are numbered below 1024 here).
    bool HasListenerWithoutOpening(uint16_t port)
    {
        for (int fd = 0; fd < 1024; ++fd)
        {
            if (IsListenerOn(fd, port))
                return true;
        }
        return false;
    }

    // A port nothing listens on at the moment.
    uint16_t FreePort()
    {
        SocketHandle socket;
        EXPECT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &socket));
        // Port 0 lets the system choose. The number is read back and the socket deleted, so that
        // the server can bind to that port afterwards.
        EXPECT_EQ(RESULT_OK, Bind(socket, Loopback(), 0));
        Address address;
        uint16_t port = 0;
        EXPECT_EQ(RESULT_OK, GetLocalEndpoint(socket, &address, &port));
        Delete(socket);
        return port;
    }

    class LogServerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(RESULT_OK, tnSocket::Initialize());
            // A value inherited from the environment would otherwise decide the port in tests that
            // expect an automatic one.
            unsetenv("TN_LOG_PORT");
            tnLib::SetDebugEnabled(true);
            tnLog::SetThreshold(tnLog::LOG_SEVERITY_USER);
            tnLog::SetServerHooks(&LOOPBACK_HOOKS);
        }
        void TearDown() override
        {
            // Runs while the loopback hooks are still installed, so the server is stopped through
            // the same set that started it.
            tnLog::Finalize();
            tnLog::SetServerHooks(0);
            tnLib::SetDebugEnabled(true);
            unsetenv("TN_LOG_PORT");
        }
    };
}

TEST_F(LogServerTest, GreetingThenEveryLineWithItsPrefix)
{
    tnLog::Initialize(0);
    uint16_t port = tnLog::GetPort();
    ASSERT_NE(0, port);
    EXPECT_TRUE(tnMessage::IsSocketValid(tnHashString64("@log")));

    SocketHandle client = Connect(port);
    // A connection can succeed before the server has accepted it. The greeting shows that the
    // server has taken the client in, so lines written from here on are due to it.
    EXPECT_EQ("0 OK\n", Read(client, 5));

    struct Case { tnLog::Severity severity; const char* domain; const char* text; const char* expected; };
    const Case cases[] = {
        { tnLog::LOG_SEVERITY_USER, "SCRIPT", "print %d", "DEBUG:SCRIPT: print 1\n" },
        { tnLog::LOG_SEVERITY_INFO, "ENGINE", "info %d", "INFO:ENGINE: info 2\n" },
        { tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "warn %d", "WARNING:RESOURCE: warn 3\n" },
        { tnLog::LOG_SEVERITY_ERROR, "TLIB", "error %d", "ERROR:TLIB: error 4\n" },
        { tnLog::LOG_SEVERITY_FATAL, "GAMEOBJECT", "fatal %d", "FATAL:GAMEOBJECT: fatal 5\n" },
    };
    std::string expected;
    {
        tnTest::StderrCapture quiet(false);
        // Written first, so if it got through it would head the stream and break the comparison.
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "ENGINE", "below the threshold");
        int i = 1;
        for (const Case& c : cases)
        {
            tnLog::Write(c.severity, c.domain, c.text, i++);
            expected += c.expected;
        }
        // The longest line travels whole, truncation marker included.
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "%s", std::string(10000, 'x').c_str());
    }
    // The same cut as for other outputs: 11 characters of prefix, 3932 of text and the 23 of the
    // marker make 3966.
    expected += "INFO:TLIB: " + std::string(3943 - 11, 'x') + "...\n[Output truncated]\n";
    EXPECT_EQ(expected, Read(client, expected.size()));

    tnLog::Finalize();
    EXPECT_EQ(0, tnLog::GetPort());
    EXPECT_FALSE(tnMessage::IsSocketValid(tnHashString64("@log")));
    bool closed = false;
    // The expected lines were read in full, so nothing but the close may follow.
    EXPECT_EQ("", ReadUntilClosed(client, &closed));
    EXPECT_TRUE(closed);
    Delete(client);

    // Nothing listens any more.
    SocketHandle late;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &late));
    EXPECT_EQ(RESULT_CONNREFUSED, tnSocket::Connect(late, Loopback(), port));
    Delete(late);
}

TEST_F(LogServerTest, SeventeenthClientIsRefusedAndTheOthersKeepReceiving)
{
    tnLog::Initialize(0);
    uint16_t port = tnLog::GetPort();
    ASSERT_NE(0, port);

    std::vector<SocketHandle> clients;
    // Each greeting is read before the next connection, so all the places are known to be taken
    // when the extra client arrives.
    for (int i = 0; i < tnLog::MAX_LOG_CLIENTS; ++i)
    {
        clients.push_back(Connect(port));
        ASSERT_EQ("0 OK\n", Read(clients.back(), 5)) << i;
    }

    SocketHandle refused = Connect(port);
    bool closed = false;
    // Read to the close before the test logs its own line, because the expected stream has the
    // refusal ahead of it.
    std::string refusal = ReadUntilClosed(refused, &closed);
    EXPECT_EQ("1 Too many log connections opened\n", refusal);
    EXPECT_EQ(34u, refusal.size());
    EXPECT_TRUE(closed);
    Delete(refused);

    {
        tnTest::StderrCapture quiet(false);
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TEST", "still here");
    }
    // The refusal is itself logged, and so reaches the 16.
    const std::string expected = "ERROR:TLIB: Too many log connections opened\nINFO:TEST: still here\n";
    for (size_t i = 0; i < clients.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected, Read(clients[i], expected.size()));
        Delete(clients[i]);
    }
}

TEST_F(LogServerTest, PortFromEnvironment)
{
    // Kept in a named string because the table holds its c_str() pointer.
    std::string free_port = std::to_string(FreePort());
    struct Case { const char* value; bool automatic; };
    // Values that cannot be used as a port, such as 65536, one above the 16-bit maximum, or 12abc
    // with its trailing letters, should fall back to an automatic port. Its number cannot be known
    // beforehand, so those cases only check that it is non-zero and serves a client.
    const Case cases[] = {
        { "0", true },
        { "65536", true },
        { "abc", true },
        { "12abc", true },
        { "", true },
        { free_port.c_str(), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        setenv("TN_LOG_PORT", c.value, 1);
        {
            tnTest::StderrCapture quiet(false);
            tnLog::Initialize(0);
        }
        uint16_t port = tnLog::GetPort();
        EXPECT_NE(0, port);
        if (!c.automatic)
        {
            EXPECT_EQ(c.value, std::to_string(port));
        }
        SocketHandle client = Connect(port);
        EXPECT_EQ("0 OK\n", Read(client, 5));
        Delete(client);
        // Each pass needs its own session, since the variable is set before Initialize and a
        // second Initialize without this would only complain.
        tnLog::Finalize();
    }
}

TEST_F(LogServerTest, DebugOffOpensNothing)
{
    // The library's own hooks, as the engine uses them: nothing may start.
    tnLog::SetServerHooks(0);
    tnLib::SetDebugEnabled(false);
    // Counting sockets also catches one that was opened while GetPort still reports 0.
    size_t before = SocketDescriptors().size();
    tnLog::Initialize(0);
    EXPECT_EQ(0, tnLog::GetPort());
    EXPECT_EQ(before, SocketDescriptors().size());
    EXPECT_FALSE(tnMessage::IsSocketValid(tnHashString64("@log")));
    tnLog::Finalize();
}

TEST_F(LogServerTest, StartFailuresGoStraightToStderr)
{
    // Something already listens on the port TN_LOG_PORT names.
    SocketHandle occupier;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &occupier));
    // Bound to the same loopback address the server will use, so the two collide on the port.
    ASSERT_EQ(RESULT_OK, Bind(occupier, Loopback(), 0));
    ASSERT_EQ(RESULT_OK, Listen(occupier, 1));
    Address address;
    uint16_t busy_port = 0;
    ASSERT_EQ(RESULT_OK, GetLocalEndpoint(occupier, &address, &busy_port));

    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        { "port in use", "ERROR:TLIB: Unable to bind to log socket (-30): ADDRINUSE\n" },
        { "@log exists", "ERROR:TLIB: Unable to create @log message socket\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnMessage::SocketId squatter = 0;
        // The name picks the obstacle. In the second case TN_LOG_PORT is unset, so the port is
        // automatic and only the @log name is taken.
        if (strcmp(c.name, "port in use") == 0)
            setenv("TN_LOG_PORT", std::to_string(busy_port).c_str(), 1);
        else
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("@log", &squatter));

        // Counted after the obstacle is in place, so that a start which fails at either step must
        // close whatever sockets it had opened.
        size_t sockets = SocketDescriptors().size();
        std::string err;
        {
            tnTest::StderrCapture capture(true);
            tnLog::Initialize(0);
            err = capture.Text();
        }
        // Compares the whole of stderr, so the failure has to be reported once and with nothing
        // around it.
        EXPECT_EQ(c.expected, err);
        EXPECT_EQ(0, tnLog::GetPort());
        EXPECT_EQ(sockets, SocketDescriptors().size());
        tnLog::Finalize();

        // Without this the second case would run into the busy port instead of the taken name.
        unsetenv("TN_LOG_PORT");
        if (squatter)
        {
            EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(squatter));
        }
    }
    Delete(occupier);
}

TEST_F(LogServerTest, ListenerIsRecreatedWhenItsDescriptorGoesBad)
{
    tnLog::Initialize(0);
    uint16_t port = tnLog::GetPort();
    ASSERT_NE(0, port);
    SocketHandle first = Connect(port);
    ASSERT_EQ("0 OK\n", Read(first, 5));

    int listener = FindListener(port);
    ASSERT_GE(listener, 0);
    {
        tnTest::StderrCapture quiet(false);
        // Closes the descriptor behind the server's back. The server has to notice, and to listen
        // again on the same port without losing the client it already has.
        close(listener);
        // Until the server has noticed, this thread opens no descriptor: one
        // could take the old number.
        for (int i = 0; i < 60000 && !HasListenerWithoutOpening(port); ++i)
            tnTime::Sleep(1000);
    }
    // FindListener opens /proc/self/fd, so it is used again only after the wait above has ended.
    ASSERT_GE(FindListener(port), 0);
    EXPECT_EQ(port, tnLog::GetPort());

    SocketHandle second = Connect(port);
    EXPECT_EQ("0 OK\n", Read(second, 5));
    {
        tnTest::StderrCapture quiet(false);
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TEST", "after");
    }
    // The line is 17 bytes long. The first client connected before the listener was lost and must
    // still be served.
    EXPECT_EQ("INFO:TEST: after\n", Read(first, 17));
    EXPECT_EQ("INFO:TEST: after\n", Read(second, 17));
    Delete(first);
    Delete(second);
}

TEST_F(LogServerTest, ClientThatStopsReadingIsDroppedWithoutHoldingUpTheOthers)
{
    tnLog::Initialize(0);
    uint16_t port = tnLog::GetPort();
    ASSERT_NE(0, port);

    // A small receive window fills after a few lines.
    SocketHandle stalled = Connect(port, 4096);
    ASSERT_EQ("0 OK\n", Read(stalled, 5));
    SocketHandle reader = Connect(port);
    ASSERT_EQ("0 OK\n", Read(reader, 5));

    const int LINES = 3000;
    const std::string filler(3800, 'z');
    const std::string done = "INFO:TEST: done\n";
    std::string received;
    Result last = RESULT_OK;
    // Drains the reader's socket while the main thread logs; otherwise this client would fall
    // behind as well. The thread ends at the "done" line, at a close or at a time-out, so join
    // returns even when lines are missing. Until then received and last belong to the thread.
    std::thread reading([&]() {
        char buffer[65536];
        for (;;)
        {
            int n = 0;
            last = Receive(reader, buffer, sizeof(buffer), &n);
            if (last != RESULT_OK || n == 0)
                break;
            received.append(buffer, n);
            if (received.size() >= done.size() && received.compare(received.size() - done.size(), done.size(), done) == 0)
                break;
        }
    });

    {
        tnTest::StderrCapture quiet(false);
        for (int i = 0; i < LINES; ++i)
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TEST", "%05d %s", i, filler.c_str());
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TEST", "done");
    }
    // Held up by the stalled client, every line would wait out a send
    // time-out, and the stream would outlast the test's time limit.
    reading.join();

    EXPECT_EQ(RESULT_OK, last);
    // 17 characters of prefix and number, 3800 of filler and the newline give 3818 bytes a line.
    // The 3000 lines come to 11,454,000 bytes, far more than the stalled client's small window
    // takes in.
    const size_t line_size = strlen("INFO:TEST: 00000 ") + filler.size() + 1;
    // No ASSERT before the stalled client is closed: a server stuck sending
    // to it would hang the teardown.
    EXPECT_EQ(LINES * line_size + done.size(), received.size());
    for (int i = 0; i < LINES && received.size() == LINES * line_size + done.size(); i += 997)
    {
        char prefix[32];
        snprintf(prefix, sizeof(prefix), "INFO:TEST: %05d ", i);
        EXPECT_EQ(prefix, received.substr(i * line_size, strlen(prefix)));
    }
    // The stalled client got a part of the stream and then the close.
    bool closed = false;
    // The first read from this client since its greeting. A shorter text than the reader's,
    // followed by a close, shows that it was dropped partway.
    std::string partial = ReadUntilClosed(stalled, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(partial.size(), received.size());
    Delete(stalled);
    Delete(reader);
}
