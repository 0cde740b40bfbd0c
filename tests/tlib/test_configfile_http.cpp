/*
 * Loads config files through tnConfigFile::Load from small loopback web servers, over http and
 * https, and checks the parsed values or the failure code. A test starts an HttpServer, queues an
 * answer, builds the URL from the server's port and loads it; the port is known only once the
 * server has started. The fixture sets up TLS before the test body and resets the HTTP client's
 * connection pool after it, as both outlive a single test.
 */
#include <gtest/gtest.h>

#include <string>

#include "tlib/configfile.h"
#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/support/http_test_support.h"

using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;

namespace
{
    const char SETTINGS[] = "[display]\nwidth = 960\nheight = 640\n\n[project]\ntitle = Over the wire\n";

    class ConfigFileHttpTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fatal failure here makes gtest skip the test body, though TearDown still runs.
            ASSERT_EQ("", tlstest::StartTlsTrustingTestCa());
        }
        void TearDown() override
        {
            // Shutting down and reopening clears out connections this test left idle and keeps the
            // pool usable for the next test. TLS is finalized last, once the pool is done with
            // them.
            tnHttpClient::ShutdownConnectionPool();
            tnHttpClient::ReopenConnectionPool();
            tnSSLSocket::Finalize();
        }

        static std::string Location(const char* scheme, const char* host, uint16_t port, const char* path)
        {
            return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
        }

        tlstest::LogCapture m_Log;
    };

    TEST_F(ConfigFileHttpTest, SettingsServedOverHttpAreParsedWithOverrides)
    {
        HttpServer server;
        ASSERT_TRUE(server.Start());
        server.Queue(Sized(SETTINGS));
        // The first override replaces a value of the text, 960 by 1280; the second adds a key the
        // text does not have.
        const char* argv[] = { "game", "--config=display.width=1280", "--config=extra.key=7" };
        tnConfigFile::Config* config = 0;
        std::string location = Location("http", "localhost", server.Port(), "/game.projectc");
        ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::Load(location.c_str(), 3, argv, &config));
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(1280, tnConfigFile::GetInt(config, "display.width", 0));
        EXPECT_EQ(640, tnConfigFile::GetInt(config, "display.height", 0));
        EXPECT_STREQ("Over the wire", tnConfigFile::GetString(config, "project.title", ""));
        EXPECT_EQ(7, tnConfigFile::GetInt(config, "extra.key", 0));
        tnConfigFile::Delete(config);
        // Compares all bytes received, so an extra header, a port in the Host line or a second
        // request would fail here.
        EXPECT_EQ("GET /game.projectc HTTP/1.1\r\nHost: localhost\r\n\r\n", server.AllReceived());
    }

    TEST_F(ConfigFileHttpTest, ChunkedAndLargeTextIsCollectedWhole)
    {
        // Well past the 4096-byte growth step, in chunks split across receives.
        std::string text = "[keys]\n";
        // With the section line the 600 entries come to 15387 bytes: five chunks of 3000 and a
        // last one of 387.
        for (int i = 0; i < 600; ++i)
            text += "key" + std::to_string(i) + " = value number " + std::to_string(i) + "\n";
        Answer answer;
        answer.Piece("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (size_t offset = 0; offset < text.size(); offset += 3000)
        {
            std::string piece = text.substr(offset, 3000);
            char size[16];
            // Chunk sizes travel in hexadecimal: 3000 is sent as "bb8", the last 387 as "183".
            snprintf(size, sizeof(size), "%zx\r\n", piece.size());
            answer.Piece(size + piece + "\r\n");
        }
        answer.Piece("0\r\n\r\n").Gap(5);

        HttpServer server;
        ASSERT_TRUE(server.Start());
        server.Queue(answer);
        tnConfigFile::Config* config = 0;
        std::string location = Location("http", "localhost", server.Port(), "/big.projectc");
        ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::Load(location.c_str(), 0, 0, &config));
        EXPECT_STREQ("value number 0", tnConfigFile::GetString(config, "keys.key0", ""));
        EXPECT_STREQ("value number 599", tnConfigFile::GetString(config, "keys.key599", ""));
        tnConfigFile::Delete(config);
    }

    TEST_F(ConfigFileHttpTest, FailedFetchesCannotOpen)
    {
        HttpServer server;
        ASSERT_TRUE(server.Start());
        tlstest::Listener refusing;
        ASSERT_TRUE(refusing.Start(AF_INET, tlstest::Listener::MODE_REFUSE));
        HttpServer other_ca;
        ASSERT_TRUE(other_ca.Start("127.0.0.1", "other_ca"));

        struct Case
        {
            const char*          m_Name;
            std::string          m_Location;
            Answer               m_Answer;
            tnConfigFile::Result m_Expected;
        };
        // The "cut short" body is 10 bytes of valid config text under a promised length of 100, so
        // its failure comes from the missing bytes and not from the parser. "parse error" arrives
        // whole and fails later, hence the different result.
        const Case cases[] = {
            { "404", Location("http", "localhost", server.Port(), "/missing.projectc"), Sized("not here", "404 Not Found"),
              tnConfigFile::RESULT_CANNOT_OPEN },
            { "cut short", Location("http", "localhost", server.Port(), "/short.projectc"),
              Answer().Piece("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[a]\nb = 1\n").After("close"), tnConfigFile::RESULT_CANNOT_OPEN },
            { "refused", Location("http", "127.0.0.1", refusing.Port(), "/game.projectc"), Answer(), tnConfigFile::RESULT_CANNOT_OPEN },
            { "untrusted certificate", Location("https", "localhost", other_ca.Port(), "/game.projectc"), Sized(SETTINGS),
              tnConfigFile::RESULT_CANNOT_OPEN },
            { "parse error", Location("http", "localhost", server.Port(), "/bad.projectc"), Sized("[a b]\n"), tnConfigFile::RESULT_BAD_SYNTAX },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            server.Reset();
            // Both servers get the answer; the location decides which of them is contacted.
            server.Queue(c.m_Answer);
            other_ca.Queue(c.m_Answer);
            // Starting from a non-null value proves that a failing Load itself sets the pointer to
            // null.
            tnConfigFile::Config* config = (tnConfigFile::Config*)1;
            EXPECT_EQ(c.m_Expected, tnConfigFile::Load(c.m_Location.c_str(), 0, 0, &config));
            EXPECT_EQ(nullptr, config);
        }
        EXPECT_TRUE(m_Log.Contains("Config file parse error in file '" + Location("http", "localhost", server.Port(), "/bad.projectc") + "' at line: 1"));
    }

    TEST_F(ConfigFileHttpTest, HttpsWorksWithTheTestCa)
    {
        HttpServer server;
        // The second argument picks the certificate. The location uses the same name, "localhost",
        // which the handshake checks it against.
        ASSERT_TRUE(server.Start("127.0.0.1", "localhost"));
        server.Queue(Sized(SETTINGS));
        tnConfigFile::Config* config = 0;
        std::string location = Location("https", "localhost", server.Port(), "/game.projectc");
        ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::Load(location.c_str(), 0, 0, &config));
        EXPECT_EQ(960, tnConfigFile::GetInt(config, "display.width", 0));
        tnConfigFile::Delete(config);
    }
}
