/*
 * Exercises the TLS client socket against real servers on the loopback address: the handshake and
 * its refusals, reads and writes over an open session, and the names given to mbedTLS error codes.
 * The fixture brings up the plain socket layer, then the TLS layer, and holds one optional session
 * made of a server, a TCP descriptor and the TLS socket around it. Session tests add the test CA
 * first, because the handshake verifies the server's certificate, then open the session and
 * exchange data. Refusal tests go through one helper that checks the result, the log and who still
 * owns the descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <string>

#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/support/tls_test_support.h"

namespace
{
    // Both numbers are the same code, since 0x2700 is 9984 in decimal. The text is looked up in
    // the captured log, so a change to the log format must be made here too.
    const char CERT_VERIFY_FAILED_LINE[] = "mbedtls_ssl_handshake failed: MBEDTLS_ERR_X509_CERT_VERIFY_FAILED - -9984 (-0x2700)";
    const char UNVERIFIED_LINE[] = "Unable to verify the server's certificate.";
    const char HTTP_GET[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // The body "hello over tls" is 14 bytes long, which is what Content-Length says. Tests ask for
    // sizeof minus 1 bytes to leave out the terminator of the literal.
    const char EXPECTED_RESPONSE[] = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nhello over tls";

    class SSLSocketTest : public ::testing::Test
    {
    protected:
        // A fatal failure here makes gtest skip the test body but still run TearDown, which copes
        // with a session that was never opened because m_Tls starts null.
        void SetUp() override
        {
            ASSERT_TRUE(tlstest::Certs::Get().Ok()) << "make_certs.sh failed";
            ASSERT_EQ(tnSocket::RESULT_OK, tnSocket::Initialize());
            ASSERT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::Initialize());
        }
        void TearDown() override
        {
            // Done first so that no TLS socket outlives the layer it was made with. A test that
            // already closed its session may pass through here again, since the first close
            // cleared m_Tls.
            CloseSession();
            tnSSLSocket::Finalize();
        }

        static std::string Cert(const char* name) { return tlstest::Certs::Get().Path(name); }

        // The CA joins the roots loaded by Initialize and lasts until Finalize, so a test that
        // restarts the layer has to call this again before it can reach a test server.
        void AddTestCa()
        {
            ASSERT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::AddTrustedRoots(Cert("ca.pem").c_str()));
        }

        // A TLS server with the named certificate ("localhost", "other_ca", ...).
        bool StartServer(tlstest::PythonServer* server, const char* cert, std::vector<std::string> extra = {})
        {
            // Certificate and key share a base name: "other_ca" becomes other_ca.pem and
            // other_ca.key.
            std::vector<std::string> args = { "--cert", Cert(cert) + ".pem", "--key", Cert(cert) + ".key" };
            args.insert(args.end(), extra.begin(), extra.end());
            return server->Start(args);
        }

        // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
        // After a failure the handle is returned as it stands. The caller owns it until a TLS
        // socket takes it over.
        static tnSocket::SocketHandle ConnectTcp(uint16_t port)
        {
            tnSocket::SocketHandle s = tnSocket::INVALID_SOCKET_HANDLE;
            EXPECT_EQ(tnSocket::RESULT_OK, tnSocket::New(tnSocket::DOMAIN_IPV4, tnSocket::TYPE_STREAM, tnSocket::PROTOCOL_TCP, &s));
            EXPECT_EQ(tnSocket::RESULT_OK, tnSocket::Connect(s, tnSocket::AddressFromText("127.0.0.1"), port));
            return s;
        }

        // Send may accept fewer bytes than it is offered, so offset moves on by what was taken
        // until the text is through. The ASSERT leaves only this helper, not the calling test.
        static void SendAll(tnSSLSocket::Socket* tls, const char* text)
        {
            int size = (int)strlen(text);
            int offset = 0;
            while (offset < size)
            {
                int sent = 0;
                tnSocket::Result r = tnSSLSocket::Send(tls, text + offset, size - offset, &sent);
                // The offset is unchanged here, so the same pointer and length are offered again,
                // which is what mbedtls_ssl_write asks of a repeated write.
                if (r == tnSocket::RESULT_TRY_AGAIN)
                    continue;
                ASSERT_EQ(tnSocket::RESULT_OK, r);
                offset += sent;
            }
        }

        // Reads until `size` bytes arrived or a read fails.
        static std::string ReceiveBytes(tnSSLSocket::Socket* tls, size_t size)
        {
            std::string data;
            char buffer[1024];
            // The last read may bring more than was still wanted, so the result can be longer than
            // size. Comparing the whole string therefore also catches surplus bytes that came with
            // it.
            while (data.size() < size)
            {
                int received = 0;
                tnSocket::Result r = tnSSLSocket::Receive(tls, buffer, sizeof(buffer), &received);
                // A failed read is not reported here; the short string makes the caller's
                // comparison fail. Stopping at zero bytes keeps a read that succeeds without data
                // from looping forever.
                if (r != tnSocket::RESULT_OK || received == 0)
                    break;
                data.append(buffer, (size_t)received);
            }
            return data;
        }

        // Starts m_Server with the "localhost" certificate (and extra
        // arguments) and completes a handshake with it into m_Tls and m_Fd.
        void OpenSession(std::vector<std::string> extra = {})
        {
            // Lets one test open several sessions in turn, as m_Server has to be stopped before it
            // is started again.
            CloseSession();
            // A failed ASSERT returns from this function alone, so tests that go on to use m_Tls
            // wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(StartServer(&m_Server, "localhost", extra));
            m_Fd = ConnectTcp(m_Server.Port());
            // The limit is in microseconds, so the handshake has two seconds. "localhost" is the
            // name the certificate is checked against. On success m_Tls owns m_Fd, and the
            // descriptor must not be deleted separately.
            EXPECT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::New(m_Fd, "localhost", 2000000, &m_Tls));
            ASSERT_NE(nullptr, m_Tls);
        }

        // Deletes the session's socket, then stops its server.
        tnSSLSocket::Result CloseSession()
        {
            // Stays RESULT_OK when no session is open.
            tnSSLSocket::Result result = tnSSLSocket::RESULT_OK;
            if (m_Tls)
                result = tnSSLSocket::Delete(m_Tls);
            // Cleared whatever Delete answered, so the pointer cannot be deleted twice. m_Fd keeps
            // its old number, which lets a test ask whether that descriptor was closed.
            m_Tls = 0;
            m_Server.Stop();
            return result;
        }

        // A handshake on a fresh connection to port that must fail with
        // expected and log the line logged, leaving the descriptor to the
        // caller. Returns how long New took (microseconds).
        uint64_t ExpectRefused(uint16_t port, const char* host, uint64_t timeout_us, tnSSLSocket::Result expected, const char* logged)
        {
            tnSocket::SocketHandle fd = ConnectTcp(port);
            tlstest::OpenFile file(fd);
            // A non-null value that is never dereferenced. The null check below then proves that
            // New cleared the output on failure instead of leaving it alone.
            tnSSLSocket::Socket* tls = (tnSSLSocket::Socket*)1;
            // The TCP connection is already made, so only the TLS handshake is timed.
            uint64_t start = tlstest::NowUs();
            EXPECT_EQ(expected, tnSSLSocket::New(fd, host, timeout_us, &tls));
            uint64_t elapsed = tlstest::NowUs() - start;
            EXPECT_EQ(nullptr, tls);
            // The log is not cleared here. A caller that runs several cases must clear it in
            // between, or a line from an earlier case would satisfy this check.
            EXPECT_TRUE(m_Log.Contains(logged)) << m_Log.All();
            EXPECT_TRUE(file.StillOpen());
            // A refused handshake leaves the descriptor with the caller, so it is closed here.
            tnSocket::Delete(fd);
            return elapsed;
        }

        tlstest::LogCapture    m_Log;
        tlstest::PythonServer  m_Server;
        // Owned by m_Tls while a session is open, and a stale number after the close.
        tnSocket::SocketHandle m_Fd = tnSocket::INVALID_SOCKET_HANDLE;
        // Null means that no session is open; CloseSession relies on it.
        tnSSLSocket::Socket*   m_Tls = 0;
    };
}

TEST_F(SSLSocketTest, HttpsGetReturnsBody)
{
    AddTestCa();
    ASSERT_NO_FATAL_FAILURE(OpenSession());
    SendAll(m_Tls, HTTP_GET);
    EXPECT_EQ(EXPECTED_RESPONSE, ReceiveBytes(m_Tls, sizeof(EXPECTED_RESPONSE) - 1));

    // The TLS socket owns the descriptor from here on.
    tlstest::OpenFile file(m_Fd);
    EXPECT_TRUE(file.StillOpen());
    EXPECT_EQ(tnSSLSocket::RESULT_OK, CloseSession());
    // Deleting the TLS socket closed the TCP descriptor too, so a further tnSocket::Delete on m_Fd
    // could hit an unrelated file that was given the same number.
    EXPECT_FALSE(file.StillOpen());
}

// Two cases change the certificate, one leaves out the CA that signed it, and one dials by an
// address in place of the certificate's name. They share one result code, so a caller cannot tell
// a chain error from a name error by the result.
TEST_F(SSLSocketTest, UntrustedOrMisnamedCertificatesAreRefused)
{
    struct Case
    {
        const char* m_Name;
        const char* m_Cert;
        bool        m_AddTestCa;
        const char* m_Host;
    };
    const Case CASES[] =
    {
        { "signed by the second CA", "other_ca",   true,  "localhost" },
        { "made for another name",   "other_name", true,  "localhost" },
        { "system store only",       "localhost",  false, "localhost" },
        { "dialled by its address",  "localhost",  true,  "127.0.0.1" },
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_Name);
        // Start from the system roots alone for every case.
        tnSSLSocket::Finalize();
        // Without the restart, the CA added for the first two cases would still be trusted in the
        // third, and that handshake would succeed.
        ASSERT_EQ(tnSSLSocket::RESULT_OK, tnSSLSocket::Initialize());
        if (c.m_AddTestCa)
            AddTestCa();
        tlstest::PythonServer server;
        ASSERT_TRUE(StartServer(&server, c.m_Cert));
        // The expected lines are the same in each case, so lines left by the previous case have to
        // go.
        m_Log.Clear();

        ExpectRefused(server.Port(), c.m_Host, 2000000, tnSSLSocket::RESULT_TLS_CERTIFICATE_UNVERIFIED, CERT_VERIFY_FAILED_LINE);
        // Pins the number as well as the name, so renumbering the results fails here.
        EXPECT_EQ(-2003, tnSSLSocket::RESULT_TLS_CERTIFICATE_UNVERIFIED);
        EXPECT_TRUE(m_Log.Contains(UNVERIFIED_LINE)) << m_Log.All();
    }
}

TEST_F(SSLSocketTest, Tls11ServerIsRefused)
{
    // With the CA trusted, the refusal cannot be blamed on the certificate. Only the start of the
    // log line is matched, which leaves the exact mbedTLS code open.
    AddTestCa();
    tlstest::PythonServer server;
    ASSERT_TRUE(StartServer(&server, "localhost", { "--tls1_1" }));
    ExpectRefused(server.Port(), "localhost", 2000000, tnSSLSocket::RESULT_TLS_HANDSHAKE_FAILED, "mbedtls_ssl_handshake failed: ");
}

// The kernel completes the TCP connection for the listener, so ConnectTcp succeeds and the whole
// wait falls inside New, the part that ExpectRefused times.
TEST_F(SSLSocketTest, SilentServerTimesOutTheHandshake)
{
    AddTestCa();
    // Connections complete in the backlog and are never answered.
    tlstest::Listener listener;
    ASSERT_TRUE(listener.Start(AF_INET, tlstest::Listener::MODE_BACKLOG_ONLY));

    const uint64_t TIMEOUT_US = 300000;
    uint64_t elapsed = ExpectRefused(listener.Port(), "localhost", TIMEOUT_US, tnSSLSocket::RESULT_TLS_HANDSHAKE_TIMEOUT,
                                     "SSL handshake timeout");
    EXPECT_EQ(-2002, tnSSLSocket::RESULT_TLS_HANDSHAKE_TIMEOUT);
    // Allows 5 ms of clock slack: 295000 microseconds or more passes. There is no upper limit, so
    // a busy machine does not fail the test.
    EXPECT_GE(elapsed, TIMEOUT_US - 5000);
    // 26624 is 0x6800, the mbedTLS time-out code. ErrorName has no name for it, hence "Unknown
    // error".
    EXPECT_TRUE(m_Log.Contains("mbedtls_ssl_handshake failed: Unknown error - -26624 (-0x6800)")) << m_Log.All();
}

TEST_F(SSLSocketTest, ReadIntoSmallBufferKeepsRoomForTerminator)
{
    AddTestCa();
    ASSERT_NO_FATAL_FAILURE(OpenSession());
    SendAll(m_Tls, HTTP_GET);

    char buffer[17];
    // The array is one byte longer than the size passed to Receive. The fill turns byte 16 into a
    // guard that a write past the stated size would change.
    memset(buffer, 'x', sizeof(buffer));
    int received = -1;
    ASSERT_EQ(tnSocket::RESULT_OK, tnSSLSocket::Receive(m_Tls, buffer, 16, &received));
    EXPECT_GT(received, 0);
    // Of 16 bytes, one is kept for the terminator. If 15 arrive, the zero goes to index 15, still
    // inside the stated size.
    EXPECT_LE(received, 15);
    EXPECT_EQ(0, buffer[received]);
    EXPECT_EQ('x', buffer[16]);
    EXPECT_EQ(std::string(EXPECTED_RESPONSE, (size_t)received), std::string(buffer, (size_t)received));
}

TEST_F(SSLSocketTest, ReadWithNothingArrivingWouldBlock)
{
    AddTestCa();
    ASSERT_NO_FATAL_FAILURE(OpenSession());

    // No request sent: the server has nothing to say.
    ASSERT_EQ(tnSocket::RESULT_OK, tnSSLSocket::SetReceiveTimeout(m_Tls, 200000));
    char buffer[64];
    int received = -1;
    uint64_t start = tlstest::NowUs();
    // A receive time-out is reported as would-block, not as an error that ends the session.
    EXPECT_EQ(tnSocket::RESULT_WOULDBLOCK, tnSSLSocket::Receive(m_Tls, buffer, sizeof(buffer), &received));
    uint64_t elapsed = tlstest::NowUs() - start;
    EXPECT_EQ(0, received);
    // The limit set above is 200000 microseconds, less 5000 for clock slack. A read that gave up
    // at once would fail here.
    EXPECT_GE(elapsed, 195000u);

    // The session is still usable afterwards.
    SendAll(m_Tls, HTTP_GET);
    EXPECT_EQ(EXPECTED_RESPONSE, ReceiveBytes(m_Tls, sizeof(EXPECTED_RESPONSE) - 1));
}

// A close-notify alert marks an orderly end of a TLS stream, while a bare close may have cut data
// off. The two must stay distinguishable to the caller.
TEST_F(SSLSocketTest, EndOfStreamResults)
{
    struct Case
    {
        const char*      m_After;
        tnSocket::Result m_Expected;
    };
    const Case CASES[] =
    {
        { "notify", tnSocket::RESULT_CONNRESET }, // close-notify, then close
        { "abort",  tnSocket::RESULT_UNKNOWN },   // closed without close-notify: never a clean end
    };
    AddTestCa();
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_After);
        ASSERT_NO_FATAL_FAILURE(OpenSession({ "--after", c.m_After }));
        SendAll(m_Tls, HTTP_GET);
        EXPECT_EQ(EXPECTED_RESPONSE, ReceiveBytes(m_Tls, sizeof(EXPECTED_RESPONSE) - 1));

        char buffer[64];
        int received = -1;
        // The reply has been read in full by now, so this read meets the end of the stream and not
        // leftover data.
        EXPECT_EQ(c.m_Expected, tnSSLSocket::Receive(m_Tls, buffer, sizeof(buffer), &received));
        EXPECT_EQ(0, received);
        CloseSession();
    }
}

TEST_F(SSLSocketTest, ReceiveFailureIsFinal)
{
    AddTestCa();
    ASSERT_NO_FATAL_FAILURE(OpenSession());

    // Swap a non-socket in under the session: poll() reports it readable and
    // recv() fails hard.
    int not_a_socket = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(not_a_socket, 0);
    // dup2 closes the TCP connection and puts /dev/null under the same number, so the TLS socket
    // goes on using its descriptor unaware of the swap.
    ASSERT_EQ(m_Fd, dup2(not_a_socket, m_Fd));
    close(not_a_socket);
    tlstest::OpenFile file(m_Fd);

    // Repeated to show that the error is stable: later reads must give the same result and no
    // bytes.
    for (int i = 0; i < 3; ++i)
    {
        char buffer[64];
        int received = -1;
        tnSocket::Result r = tnSSLSocket::Receive(m_Tls, buffer, sizeof(buffer), &received);
        EXPECT_EQ(tnSocket::RESULT_NOTSOCK, r) << tnSocket::ResultToString(r);
        EXPECT_EQ(0, received);
    }
    CloseSession();
    EXPECT_FALSE(file.StillOpen());
}

TEST_F(SSLSocketTest, HandshakeRefusedWithoutSetupOrHostName)
{
    AddTestCa();
    tlstest::PythonServer server;
    ASSERT_TRUE(StartServer(&server, "localhost"));

    struct Case
    {
        const char* m_Name;
        bool        m_Initialized;
        const char* m_Host;
        const char* m_Logged;
    };
    // The uninitialized case must stay last, because it finalizes the layer and nothing starts it
    // again for a case after it.
    const Case CASES[] =
    {
        // Without a name the certificate's name would go unchecked.
        { "no host name",    true,  0,  "mbedtls_ssl_set_hostname failed: " },
        { "empty host name", true,  "", "mbedtls_ssl_set_hostname failed: " },
        { "not initialized", false, "localhost", "mbedtls_ssl_setup failed: " },
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_Name);
        if (!c.m_Initialized)
            tnSSLSocket::Finalize();
        m_Log.Clear();
        ExpectRefused(server.Port(), c.m_Host, 2000000, tnSSLSocket::RESULT_TLS_HANDSHAKE_FAILED, c.m_Logged);
    }
}

TEST_F(SSLSocketTest, AddTrustedRootsOnlyAddsUsableRoots)
{
    tlstest::TempDir dir;
    std::string bogus = dir.Path() + "/bogus.pem";
    FILE* file = fopen(bogus.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // The PEM markers are present but the body is no certificate, so the file can be opened and
    // yet holds no usable root.
    fputs("-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n", file);
    fclose(file);

    EXPECT_EQ(tnSSLSocket::RESULT_TLS_SETUP_FAILED, tnSSLSocket::AddTrustedRoots(bogus.c_str()));
    EXPECT_EQ(tnSSLSocket::RESULT_TLS_SETUP_FAILED, tnSSLSocket::AddTrustedRoots((dir.Path() + "/missing.pem").c_str()));

    // The store is still whole: the test CA added afterwards verifies the server.
    AddTestCa();
    // The checks inside OpenSession are the test here: the handshake succeeds only if the failed
    // additions left the store working.
    OpenSession();
}

// Needs no fixture, as the lookup uses neither a server nor the initialized layer. The last row
// shows that the sign counts: 0x2700 is not taken for -0x2700.
TEST(SSLSocketErrorName, NamesTheListedCodes)
{
    struct Case
    {
        int         m_Code;
        const char* m_Name;
    };
    const Case CASES[] =
    {
        { -0x2080, "MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE" },
        { -0x2100, "MBEDTLS_ERR_X509_UNKNOWN_OID" },
        { -0x2180, "MBEDTLS_ERR_X509_INVALID_FORMAT" },
        { -0x2200, "MBEDTLS_ERR_X509_INVALID_VERSION" },
        { -0x2280, "MBEDTLS_ERR_X509_INVALID_SERIAL" },
        { -0x2300, "MBEDTLS_ERR_X509_INVALID_ALG" },
        { -0x2380, "MBEDTLS_ERR_X509_INVALID_NAME" },
        { -0x2400, "MBEDTLS_ERR_X509_INVALID_DATE" },
        { -0x2480, "MBEDTLS_ERR_X509_INVALID_SIGNATURE" },
        { -0x2500, "MBEDTLS_ERR_X509_INVALID_EXTENSIONS" },
        { -0x2580, "MBEDTLS_ERR_X509_UNKNOWN_VERSION" },
        { -0x2600, "MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG" },
        { -0x2680, "MBEDTLS_ERR_X509_SIG_MISMATCH" },
        { -0x2700, "MBEDTLS_ERR_X509_CERT_VERIFY_FAILED" },
        { -0x2780, "MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT" },
        { -0x2800, "MBEDTLS_ERR_X509_BAD_INPUT_DATA" },
        { -0x2880, "MBEDTLS_ERR_X509_ALLOC_FAILED" },
        { -0x2900, "MBEDTLS_ERR_X509_FILE_IO_ERROR" },
        { -0x2980, "MBEDTLS_ERR_X509_BUFFER_TOO_SMALL" },
        { -0x3000, "MBEDTLS_ERR_X509_FATAL_ERROR" },
        { -0x0042, "MBEDTLS_ERR_NET_SOCKET_FAILED" },
        { -0x0043, "MBEDTLS_ERR_NET_BUFFER_TOO_SMALL" },
        { -0x0044, "MBEDTLS_ERR_NET_CONNECT_FAILED" },
        { -0x0045, "MBEDTLS_ERR_NET_INVALID_CONTEXT" },
        { -0x0046, "MBEDTLS_ERR_NET_BIND_FAILED" },
        { -0x0047, "MBEDTLS_ERR_NET_POLL_FAILED" },
        { -0x0048, "MBEDTLS_ERR_NET_LISTEN_FAILED" },
        { -0x0049, "MBEDTLS_ERR_NET_BAD_INPUT_DATA" },
        { -0x004A, "MBEDTLS_ERR_NET_ACCEPT_FAILED" },
        { -0x004C, "MBEDTLS_ERR_NET_RECV_FAILED" },
        { -0x004E, "MBEDTLS_ERR_NET_SEND_FAILED" },
        { -0x0050, "MBEDTLS_ERR_NET_CONN_RESET" },
        { -0x0052, "MBEDTLS_ERR_NET_UNKNOWN_HOST" },
        { -0x6800, "Unknown error" }, // the TLS time-out is not among them
        { 0,       "Unknown error" },
        { 0x2700,  "Unknown error" },
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_Code);
        EXPECT_STREQ(c.m_Name, tnSSLSocket::ErrorName(c.m_Code));
    }
}
