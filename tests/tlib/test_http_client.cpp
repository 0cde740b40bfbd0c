/*
 * Tests an HTTP client end to end: the bytes it sends, how it reads answers, when it reuses or
 * redials connections, and what it takes from a disk cache. A test queues scripted answers on a
 * local server, runs a request, then compares the result code, what the callbacks collected, the
 * captured log and what the server received. Some responses are also fed to the reader straight
 * from memory, which lets a test choose how the bytes are split. The connection pool and the TLS
 * setup are shared by the whole process, so the fixture resets them around each test, and loops
 * drop idle connections between cases to keep one case from reusing the connection of another.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tlib/net/http_cache.h"
#include "tlib/net/http_client.h"
#include "tlib/net/http_client_private.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/thread/time.h"
#include "tlib/support/http_test_support.h"

using namespace tnHttpClient;
using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;

namespace
{
    // What the callbacks saw, and the request body they write.
    struct Collector
    {
        // Status, counters and the write result start at 0 and m_AllTerminated at true, so a
        // request that makes no callback leaves recognisable values. Assigning a new Collector
        // over an old one resets it in place, and the client's user data pointer stays good.
        Collector() : m_Calls(0), m_NullCalls(0), m_LastStatus(0), m_AllTerminated(true), m_WriteHeadersResult(0) {}
        std::string                      m_Body;
        int                              m_Calls;
        // Counts calls with null data, which announce a new body. A chunked response read from the
        // network path makes one, while a fresh cache entry is replayed without it.
        int                              m_NullCalls;
        int                              m_LastStatus;
        bool                             m_AllTerminated; // every piece followed by a 0 byte
        // Kept in arrival order, repeats included, so a header reported twice would show up as an
        // extra element.
        std::vector<std::string>         m_Headers; // "key=value"
        std::string                      m_RequestBody;
        // One (offset, length) pair for each request to write a part of the body. A 20000 byte
        // POST over https gives (0, 16384) and (16384, 3616).
        std::vector<std::pair<int, int>> m_WriteCalls;
        std::string                      m_ExtraHeaderName;
        std::string                      m_ExtraHeaderValue;
        // What WriteHeader returned. It also stays 0 when no extra header is set, so a test that
        // relies on it must look for the header in the received bytes as well.
        int                              m_WriteHeadersResult;
    };

    // Gathers the body from the pieces as they come. A call with null data empties what was
    // gathered, so one Collector can serve several requests and a repeated attempt does not append
    // to the remains of the one before.
    void OnContent(Response*, void* user_data, int status, const void* data, uint32_t size)
    {
        Collector* c = (Collector*)user_data;
        c->m_Calls++;
        c->m_LastStatus = status;
        if (!data)
        {
            c->m_NullCalls++;
            EXPECT_EQ(0u, size);
            c->m_Body.clear();
            return;
        }
        // Reads one byte past the piece on purpose: the client promises a 0 byte at data[size],
        // outside the counted size. The flag is only ever lowered here, so one unterminated piece
        // marks the whole request.
        if (((const char*)data)[size] != 0)
            c->m_AllTerminated = false;
        // Appends by size and not up to the first 0 byte, so bodies with embedded zeros would be
        // kept whole.
        c->m_Body.append((const char*)data, size);
    }

    void OnHeader(Response*, void* user_data, int, const char* key, const char* value)
    {
        ((Collector*)user_data)->m_Headers.push_back(std::string(key) + "=" + value);
    }

    // The length reported here is what the client has to split into pieces and announce, so
    // m_RequestBody must not change until the request is done.
    uint32_t OnBodyLength(Response*, void* user_data)
    {
        return (uint32_t)((Collector*)user_data)->m_RequestBody.size();
    }

    // Supplies one slice of the request body. The slice is taken without a bounds check, so offset
    // + length must stay within the size that OnBodyLength reported.
    int OnWriteBody(Response* response, int offset, int length, void* user_data)
    {
        Collector* c = (Collector*)user_data;
        // Recorded before writing, so a failed write still leaves its call in the list.
        c->m_WriteCalls.push_back(std::make_pair(offset, length));
        return Write(response, c->m_RequestBody.data() + offset, (uint32_t)length);
    }

    // Adds the one optional extra header. An empty name means none, and returning 0 tells the
    // client to go on; a non-zero result from WriteHeader is handed back to it unchanged.
    int OnWriteHeaders(Response* response, void* user_data)
    {
        Collector* c = (Collector*)user_data;
        if (c->m_ExtraHeaderName.empty())
            return 0;
        c->m_WriteHeadersResult = WriteHeader(response, c->m_ExtraHeaderName.c_str(), c->m_ExtraHeaderValue.c_str());
        return c->m_WriteHeadersResult;
    }

    // Builds a text in which misplaced pieces are noticed. As 7 and 26 share no factor, each run
    // of 26 bytes holds every letter once, and i / 26 shifts the next run by one: byte 0 is 'a',
    // byte 1 is 'h', byte 26 is 'b'. The text repeats only after 676 bytes, and 16384 is not a
    // multiple of that, so sending the first slice twice would not go unseen.
    std::string Pattern(size_t size)
    {
        std::string text(size, 0);
        for (size_t i = 0; i < size; ++i)
            text[i] = (char)('a' + (i * 7 + i / 26) % 26);
        return text;
    }

    // The sized body lets the client find the end without waiting for a close, so the connection
    // can go back to the pool.
    const std::string OK_ANSWER = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

    // Base fixture. Googletest builds a new object for each test, so the log and both servers
    // start out unused, but the pool and TLS are process-wide and have to be put in order by SetUp
    // and TearDown.
    class HttpClientTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // An empty string means success. Comparing with "" prints the returned error text when
            // the setup fails, and ASSERT keeps the test body from running without TLS.
            ASSERT_EQ("", tlstest::StartTlsTrustingTestCa());
            ReopenConnectionPool();
        }
        void TearDown() override
        {
            // Idle pooled connections are closed while TLS is still set up.
            ShutdownConnectionPool();
            // A pool that was shut down refuses requests until it is reopened, so it is left open
            // here for whatever runs next in the process.
            ReopenConnectionPool();
            tnSSLSocket::Finalize();
        }

        // Starts the plain or the TLS server on first use and returns the same one afterwards. A
        // port of 0 marks a server that was not started yet, so tests that need one kind do not
        // pay for the other.
        HttpServer& Server(bool secure)
        {
            HttpServer& server = secure ? m_Https : m_Http;
            if (server.Port() == 0)
            {
                // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A
                // failed start is recorded and the request that follows then fails too.
                EXPECT_TRUE(server.Start("127.0.0.1", secure ? "localhost" : 0));
            }
            return server;
        }

        // Makes a client that reports everything to the collector. The caller must Delete it, and
        // the collector, the cache and the cancel flag are passed by pointer, so they have to
        // outlive it.
        HttpClient* MakeClient(Collector* collector, bool secure, tnHttpCache::HttpCache* cache = 0, const int* cancel_flag = 0)
        {
            ClientParams params;
            params.m_UserData = collector;
            params.m_ContentCallback = OnContent;
            params.m_HeaderCallback = OnHeader;
            params.m_BodyLengthCallback = OnBodyLength;
            params.m_WriteBodyCallback = OnWriteBody;
            params.m_WriteHeadersCallback = OnWriteHeaders;
            params.m_Cache = cache;
            // Connects by the name "localhost", which is why the expected requests carry "Host:
            // localhost" and the cache URLs in the tests start with that name.
            HttpClient* client = New(&params, "localhost", Server(secure).Port(), secure, cancel_flag);
            EXPECT_NE(nullptr, client);
            return client;
        }

        // Closes the idle pooled connections, so that the next request dials anew.
        static void DropIdleConnections()
        {
            // Shutting down is what closes the idle connections. The reopening must follow at
            // once, or the next request would end in a socket error.
            ShutdownConnectionPool();
            ReopenConnectionPool();
        }

        // Returns a copy, so a test can compare a single counter or hold several that were read at
        // the same moment.
        static Statistics Stats(HttpClient* client)
        {
            Statistics stats;
            GetStatistics(client, &stats);
            return stats;
        }

        // Lives as long as the test, so messages from earlier loop rounds are still in it. Tests
        // either clear it or compare counts from before and after.
        tlstest::LogCapture m_Log;
        HttpServer          m_Http;
        HttpServer          m_Https;
    };

    // Compares whole requests, so an added, missing or reordered header fails the test. The table
    // shows how the body is framed: by Content-Length, except that a body over 16384 bytes on
    // https goes out in chunks.
    TEST_F(HttpClientTest, RequestsAreSentByteForByte)
    {
        const std::string body = Pattern(20000);
        struct Case
        {
            const char* m_Name;
            bool        m_Secure;
            const char* m_Method;
            size_t      m_BodySize;
            std::string m_Expected;
            // How often the body callback must be called: not at all for GET, once for a POST even
            // when the body is empty, and twice for the chunked upload.
            size_t      m_WriteCalls;
        };
        // The chunked case splits 20000 bytes into 16384 and 3616, written in hex as 4000 and e20,
        // then ends with the empty chunk 0. The 16384 byte case is the largest that still goes out
        // in one piece with a Content-Length on https. The same 20000 bytes over plain http need
        // no chunks.
        const Case cases[] = {
            { "get", false, "GET", 0, "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n", 0 },
            { "https get", true, "GET", 0, "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n", 0 },
            { "post 5", false, "POST", 5, "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\n" + body.substr(0, 5), 1 },
            { "https post 20000", true, "POST", 20000,
              "POST /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n" + body.substr(0, 16384) + "\r\ne20\r\n" +
                  body.substr(16384) + "\r\n0\r\n\r\n",
              2 },
            { "http post 20000", false, "POST", 20000, "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 20000\r\n\r\n" + body, 1 },
            { "https post 16384", true, "PUT", 16384, "PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16384\r\n\r\n" + body.substr(0, 16384), 1 },
            { "post 0", false, "POST", 0, "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            HttpServer& server = Server(c.m_Secure);
            server.Reset();
            server.Queue(Sized("done"));
            Collector collector;
            collector.m_RequestBody = body.substr(0, c.m_BodySize);
            HttpClient* client = MakeClient(&collector, c.m_Secure);
            ASSERT_NE(nullptr, client);
            EXPECT_EQ(RESULT_OK, Request(client, c.m_Method, "/x"));
            EXPECT_EQ("done", collector.m_Body);
            // AllReceived must hold this request and nothing else, which works because the server
            // is reset at the top of the loop.
            EXPECT_EQ(c.m_Expected, server.AllReceived());
            EXPECT_EQ(c.m_WriteCalls, collector.m_WriteCalls.size());
            if (c.m_WriteCalls == 2)
            {
                // The second slice starts exactly where the first ended, and 16384 + 3616 is
                // 20000, so no byte is skipped or sent twice.
                EXPECT_EQ(std::make_pair(0, 16384), collector.m_WriteCalls[0]);
                EXPECT_EQ(std::make_pair(16384, 3616), collector.m_WriteCalls[1]);
            }
            Delete(client);
            DropIdleConnections();
        }
    }

    // A header line that is too long is cut, not refused: the write still reports success, the
    // line still ends in "\r\n", and the request still ends properly so that the server can answer
    // it.
    TEST_F(HttpClientTest, WriteHeaderCutsLongLinesAndKeepsTheRequestWellFormed)
    {
        HttpServer& server = Server(false);
        struct Case
        {
            size_t m_ValueLength;
            // Length of the whole line, with the name, the separator and the line end. "X-Long: "
            // is 8 bytes and "\r\n" is 2, so a value of 10 gives 20.
            size_t m_LineBytes;
            bool   m_Truncated;
        };
        // 8095 - 10 is the longest value that goes out whole. A value of 9000 would make a line of
        // 9010 bytes and is cut to 8095, line end included.
        const Case cases[] = { { 10, 20, false }, { 8095 - 10, 8095, false }, { 9000, 8095, true } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_ValueLength);
            server.Reset();
            server.Queue(Sized("done"));
            // Without this, the message from an earlier case could satisfy or spoil the check for
            // this one.
            m_Log.Clear();
            Collector collector;
            collector.m_ExtraHeaderName = "X-Long";
            collector.m_ExtraHeaderValue = std::string(c.m_ValueLength, 'v');
            HttpClient* client = MakeClient(&collector, false);
            ASSERT_NE(nullptr, client);
            EXPECT_EQ(RESULT_OK, Get(client, "/h"));
            EXPECT_EQ(0, collector.m_WriteHeadersResult);

            std::string received = server.AllReceived();
            size_t start = received.find("X-Long: ");
            ASSERT_NE(std::string::npos, start);
            size_t end = received.find("\r\n", start);
            ASSERT_NE(std::string::npos, end);
            // end points at the "\r", so 2 is added to count the line end as well.
            EXPECT_EQ(c.m_LineBytes, end + 2 - start);
            EXPECT_EQ("\r\n", received.substr(received.size() - 2));
            // Checked in both directions: the warning must appear for the cut line and must be
            // absent when the line fits exactly.
            EXPECT_EQ(c.m_Truncated, m_Log.Contains("Truncated HTTP request header X-Long since it was larger than 8096"));
            Delete(client);
            DropIdleConnections();
        }
    }

    // One scripted answer and what the client has to make of it. The same row is used for the
    // reader alone and for a real connection, so the two must agree on the result.
    struct ResponseCase
    {
        const char* m_Name;
        const char* m_Method;
        // The raw bytes of the answer. They may be malformed, cut short or empty.
        std::string m_Answer;
        // What the server does once the bytes are sent: "keep" leaves the connection open, so the
        // client must find the end from the bytes themselves, and "close" ends the stream, which
        // can complete an unsized body or cut a sized one short.
        const char* m_After;
        // A complete answer with another status than 200 gives RESULT_NOT_200_OK, which is not a
        // failure: its body is still delivered and its connection can be kept.
        Result      m_Expected;
        const char* m_Body;   // null: not checked
        const char* m_Log;    // null: not checked
        bool        m_Closes; // the connection is not reused
        // Seconds, as the reader reports them: a negative max-age counts as 0 and 99999999 is held
        // down to 2592000, which is 30 days. Rows without the header expect 0.
        int         m_MaxAge;
    };

    // Several rows are chosen so that a careless reader would seem to succeed. The Content-Length
    // 4294967298 is 2^32 + 2 and would wrap to 2 in 32 bits, just the length of "ok". The chunk
    // size 100000000 is hex for 2^32 and would wrap to 0, which reads as the last chunk. The two
    // reason phrase rows differ by a single space after 200: with it the line is accepted, without
    // it the head is an error.
    const ResponseCase RESPONSE_CASES[] = {
        { "sized", "GET", OK_ANSWER, "keep", RESULT_OK, "ok", 0, false, 0 },
        { "http 1.0 closes", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, true, 0 },
        { "no reason phrase", "GET", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "empty reason phrase", "GET", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, false, 0 },
        { "bad status line", "GET", "HTTP/x 200 OK\r\n\r\n", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "header without colon", "GET", "HTTP/1.1 200 OK\r\nbroken\r\nContent-Length: 0\r\n\r\n", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "lower-case content-length", "GET", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n0123456789", "keep", RESULT_OK, "0123456789", 0, false, 0 },
        { "connection close", "GET", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, true, 0 },
        { "max-age negative", "GET", "HTTP/1.1 200 OK\r\nCache-Control: max-age=-5\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, false, 0 },
        { "max-age clamped", "GET", "HTTP/1.1 200 OK\r\nCache-Control: public, max-age=99999999\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, false, 2592000 },
        { "max-age", "GET", "HTTP/1.1 200 OK\r\nCache-Control: max-age=60\r\nContent-Length: 2\r\n\r\nok", "keep", RESULT_OK, "ok", 0, false, 60 },
        { "204 without blank line at close", "GET", "HTTP/1.1 204 No Content\r\nServer: test\r\n", "close", RESULT_NOT_200_OK, "", 0, true, 0 },
        { "204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "keep", RESULT_NOT_200_OK, "", 0, false, 0 },
        { "404 with body", "GET", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", "keep", RESULT_NOT_200_OK, "nope", 0, false, 0 },
        { "to close", "GET", "HTTP/1.1 200 OK\r\n\r\nuntil the end", "close", RESULT_OK, "until the end", 0, true, 0 },
        { "bytes after sized body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokXYZ", "keep", RESULT_INVALID_RESPONSE, "ok",
          "Not all bytes were handled during the response (3 bytes left). Method: GET Status: 200", true, 0 },
        { "sized body cut short", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "close", RESULT_PARTIAL_CONTENT, "abc", 0, true, 0 },
        { "head cut short", "GET", "HTTP/1.1 200 OK\r\nContent-Le", "close", RESULT_UNEXPECTED_EOF, 0, "Unexpected eof for socket connection.", true, 0 },
        { "nothing at all", "GET", "", "close", RESULT_UNEXPECTED_EOF, 0, "Unexpected eof for socket connection.", true, 0 },
        { "content-length negative", "GET", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nok", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "content-length overflow", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 4294967298\r\n\r\nok", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "content-length not a number", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok", "keep", RESULT_HTTP_HEADERS_ERROR, 0, 0, true, 0 },
        { "chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", "keep", RESULT_OK,
          "hello world", 0, false, 0 },
        { "chunked ends inside a size line", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3", "close",
          RESULT_PARTIAL_CONTENT, "hello", 0, true, 0 },
        { "chunked ends inside a chunk", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "close", RESULT_PARTIAL_CONTENT,
          "hel", 0, true, 0 },
        { "chunk size unreadable", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "keep",
          RESULT_HTTP_HEADERS_ERROR, "", 0, true, 0 },
        { "chunk size empty", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", "keep",
          RESULT_HTTP_HEADERS_ERROR, "", 0, true, 0 },
        { "chunk size overflow", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nhello\r\n0\r\n\r\n", "keep",
          RESULT_HTTP_HEADERS_ERROR, "", 0, true, 0 },
        { "chunk without line end", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXY0\r\n\r\n", "keep",
          RESULT_HTTP_HEADERS_ERROR, "ok", 0, true, 0 },
        { "304 with a body", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", "keep", RESULT_INVALID_RESPONSE, 0,
          "Unexpected Content-Length: 5 for NOT MODIFIED response (304)", true, 0 },
        { "304 without cache", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", "keep", RESULT_NOT_200_OK, "", 0, false, 0 },
        { "head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "keep", RESULT_OK, "", 0, false, 0 },
    };

    // Runs each row twice, first from memory and then through the server. The second run also
    // sends a follow-up request, because only the number of connections tells whether the first
    // one was really kept.
    TEST_F(HttpClientTest, ResponsesAreReadAsTheyArrive)
    {
        HttpServer& server = Server(false);
        for (const ResponseCase& c : RESPONSE_CASES)
        {
            SCOPED_TRACE(c.m_Name);

            // The reader alone, over the same bytes.
            Collector memory_collector;
            HttpClient* memory_client = MakeClient(&memory_collector, false);
            ASSERT_NE(nullptr, memory_client);
            ParsedResponse info;
            // The 0, 0 gives no list of receive sizes, so splitting is not part of this run.
            Result memory_result = ReadResponseFromMemory(memory_client, c.m_Method, c.m_Answer.data(), (uint32_t)c.m_Answer.size(), 0, 0, &info);
            EXPECT_EQ(c.m_Expected, memory_result);
            // After an error the flag is not compared; the connection run below covers those rows,
            // as a failed request must not leave its connection in the pool.
            if (memory_result == RESULT_OK || memory_result == RESULT_NOT_200_OK)
            {
                EXPECT_EQ(c.m_Closes, info.m_CloseConnection);
            }
            EXPECT_EQ(c.m_MaxAge, info.m_MaxAge);
            Delete(memory_client);

            // And over a connection, followed by a request that shows whether
            // the connection was kept.
            server.Reset();
            Answer answer;
            answer.Piece(c.m_Answer).After(c.m_After);
            server.Queue(answer);
            // Answers the follow-up request, on whichever connection it arrives. The queued answer
            // is used up by the first request.
            server.SetDefault(Answer().Piece(OK_ANSWER));
            m_Log.Clear();
            Collector collector;
            HttpClient* client = MakeClient(&collector, false);
            ASSERT_NE(nullptr, client);
            // No time-out: a client that waited for a "keep" server to close
            // would wait for good.
            EXPECT_EQ(c.m_Expected, Request(client, c.m_Method, "/r")) << ResultToString(GetLastSocketResult(client));
            if (c.m_Body)
            {
                EXPECT_EQ(c.m_Body, collector.m_Body);
            }
            if (c.m_Log)
            {
                EXPECT_TRUE(m_Log.Contains(c.m_Log)) << m_Log.All();
            }
            // Holds too when there was no content call, since the flag starts out true.
            EXPECT_TRUE(collector.m_AllTerminated);

            // A second client with its own collector, made while the first still exists. Reuse
            // therefore shows that the connection went back to the shared pool at the end of the
            // request and not when the client was deleted.
            Collector follow_up;
            HttpClient* next = MakeClient(&follow_up, false);
            ASSERT_NE(nullptr, next);
            EXPECT_EQ(RESULT_OK, Get(next, "/next"));
            // One connection means the follow-up travelled on the first one, two means it had to
            // dial.
            EXPECT_EQ(c.m_Closes ? 2u : 1u, server.Connections().size());
            Delete(next);
            Delete(client);
            DropIdleConnections();
        }
    }

    // Also fixes how values are trimmed: blanks and tabs before the value are dropped, the blank
    // after "spaced" stays, and a header with nothing after the colon is reported with an empty
    // value.
    TEST_F(HttpClientTest, HeaderCallbackSeesEveryHeaderOnce)
    {
        Collector collector;
        HttpClient* client = MakeClient(&collector, false);
        ASSERT_NE(nullptr, client);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Y: \t spaced \r\nEmpty:\r\n\r\n";
        // The last argument is null, as the parsed details are not needed here.
        EXPECT_EQ(RESULT_OK, ReadResponseFromMemory(client, "GET", answer.data(), (uint32_t)answer.size(), 0, 0, 0));
        EXPECT_EQ((std::vector<std::string>{ "Content-Length=0", "X-Y=spaced ", "Empty=" }), collector.m_Headers);
        Delete(client);
    }

    // Parsing must not depend on how the bytes happen to arrive. The same response is fed in with
    // many different cuts and has to give the same body, ETag and single start call each time.
    TEST_F(HttpClientTest, ChunkedBodySplitAtEveryReceiveBoundaryGivesTheSameBytes)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: \"e\"\r\n\r\n";
        // Three chunks of 5, 26 (hex 1a) and 1 bytes, 32 in total. The two-digit size matters: cut
        // between "1" and "a", the first digit alone would look like a complete size of 1.
        const std::string body = "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n1\r\n!\r\n0\r\n\r\n";
        const std::string expected = "helloabcdefghijklmnopqrstuvwxyz!";
        const std::string all = head + body;
        Collector collector;
        HttpClient* client = MakeClient(&collector, false);
        ASSERT_NE(nullptr, client);

        // Each inner list is the series of receive sizes passed for one run.
        std::vector<std::vector<uint32_t>> splits;
        splits.push_back({ 1 });
        splits.push_back({ 2 });
        splits.push_back({ 3 });
        // The head is 58 bytes and the body 53, so first runs from 1 to 110 and places the cut
        // after each byte but the last, including between "\r" and "\n".
        for (uint32_t first = 1; first < all.size(); ++first)
            splits.push_back({ first, 0 });
        // Starts at the end of the head, so these cuts all fall in the chunked part, followed by a
        // size of 1.
        for (uint32_t first = (uint32_t)head.size(); first < all.size(); ++first)
            splits.push_back({ first, 1 });
        for (const std::vector<uint32_t>& sizes : splits)
        {
            SCOPED_TRACE(::testing::PrintToString(sizes));
            // Overwrites the object the client already points to, so a single client can serve all
            // the runs.
            collector = Collector();
            ParsedResponse info;
            EXPECT_EQ(RESULT_OK, ReadResponseFromMemory(client, "GET", all.data(), (uint32_t)all.size(), sizes.data(), (uint32_t)sizes.size(), &info));
            EXPECT_EQ(expected, collector.m_Body);
            EXPECT_TRUE(collector.m_AllTerminated);
            // The start of the body is announced once, however many pieces follow. A second
            // announcement would throw away what was collected so far.
            EXPECT_EQ(1, collector.m_NullCalls);
            EXPECT_EQ(0, info.m_BytesLeft);
            EXPECT_TRUE(info.m_Chunked);
            EXPECT_STREQ("\"e\"", info.m_ETag);
        }
        Delete(client);

        // Over a connection, with pieces split inside a size line, inside
        // data and between "\r" and "\n".
        HttpServer& server = Server(false);
        server.Reset();
        Answer answer;
        // The size 1a is split between the third and the fourth piece, and the final blank line
        // comes on its own, so the client must neither act on half a size nor finish before the
        // end.
        answer.Piece(head + "5\r").Piece("\nhel").Piece("lo\r\n1").Piece("a\r\nabcdefghijklm").Piece("nopqrstuvwxyz\r").Piece("\n1\r\n!\r\n0\r\n").Piece("\r\n").Gap(30);
        server.Queue(answer);
        Collector over_socket;
        HttpClient* socket_client = MakeClient(&over_socket, false);
        ASSERT_NE(nullptr, socket_client);
        EXPECT_EQ(RESULT_OK, Get(socket_client, "/chunked"));
        EXPECT_EQ(expected, over_socket.m_Body);
        Delete(socket_client);
    }

    // Sends bodies just below, at and just above 65536 bytes, and one of several times that size,
    // then a chunked body on the same connection. Leftovers or a wrong offset from the first
    // response would damage the second.
    TEST_F(HttpClientTest, LargeBodiesPassThroughTheBuffer)
    {
        const size_t sizes[] = { 65535, 65536, 65537, 300000 };
        for (bool secure : { false, true })
        {
            for (size_t size : sizes)
            {
                SCOPED_TRACE(std::to_string(size) + (secure ? " https" : " http"));
                HttpServer& server = Server(secure);
                server.Reset();
                server.Queue(Answer().Piece("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n").Fill(size, 'z'));
                // A chunk of 0xffff bytes followed by one of a single byte, which makes 0x10000 in
                // all, so the total passes over the same limit with a chunk boundary right in
                // front of it.
                server.Queue(Answer().Piece("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n").Piece("ffff\r\n").Fill(0xffff, 'y')
                                 .Piece("\r\n1\r\ny\r\n0\r\n\r\n"));
                Collector collector;
                HttpClient* client = MakeClient(&collector, secure);
                ASSERT_NE(nullptr, client);
                EXPECT_EQ(RESULT_OK, Get(client, "/big"));
                EXPECT_EQ(std::string(size, 'z'), collector.m_Body);
                EXPECT_EQ(RESULT_OK, Get(client, "/chunked"));
                // The collector was not reset between the two requests. The body holds only 'y'
                // because the null call at the start of the second response cleared the 'z' bytes.
                EXPECT_EQ(std::string(0x10000, 'y'), collector.m_Body);
                EXPECT_TRUE(collector.m_AllTerminated);
                // Both requests must share one connection, which shows that the first body was
                // consumed to its last byte.
                EXPECT_EQ(1u, server.Connections().size());
                Delete(client);
                DropIdleConnections();
            }
        }
    }

    // A header line or a chunk size line has to be held whole before it can be parsed. When one is
    // too long for that, the reader must give up with an error instead of waiting for room that
    // never comes.
    TEST_F(HttpClientTest, HeadThatDoesNotFitIsAHeadersError)
    {
        Collector collector;
        HttpClient* client = MakeClient(&collector, false);
        ASSERT_NE(nullptr, client);
        std::string answer = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n";
        EXPECT_EQ(RESULT_HTTP_HEADERS_ERROR, ReadResponseFromMemory(client, "GET", answer.data(), (uint32_t)answer.size(), 0, 0, 0));
        // The size 5 is valid and the chunk itself is tiny; it is the 70000 byte extension after
        // the semicolon that makes the line too long.
        std::string chunk_line = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(70000, 'e') + "\r\nhello\r\n0\r\n\r\n";
        EXPECT_EQ(RESULT_HTTP_HEADERS_ERROR, ReadResponseFromMemory(client, "GET", chunk_line.data(), (uint32_t)chunk_line.size(), 0, 0, 0));
        Delete(client);
    }

    // A pooled connection can be dead by the time it is used. The client then repeats the request
    // on a new one and the caller sees plain success, even though the default retry limit of 1
    // allows no repeat on a fresh connection.
    TEST_F(HttpClientTest, KeptAliveConnectionClosedByTheServerIsReplacedSilently)
    {
        for (bool secure : { false, true })
        {
            SCOPED_TRACE(secure ? "https" : "http");
            HttpServer& server = Server(secure);
            server.Reset();
            server.SetDefault(Answer().Piece(OK_ANSWER));
            Collector collector;
            HttpClient* client = MakeClient(&collector, secure);
            ASSERT_NE(nullptr, client);
            EXPECT_EQ(RESULT_OK, Get(client, "/first"));
            // The server may not see its connection as idle right after answering, so closing is
            // tried until it reports at least one closed, for about a second at most.
            for (int i = 0; i < 100 && server.CloseIdle() == 0; ++i)
                usleep(10000);
            // Gives the close time to reach the client's side before the next request picks up the
            // connection.
            usleep(50000);

            EXPECT_EQ(RESULT_OK, Get(client, "/second"));
            EXPECT_EQ("ok", collector.m_Body);
            Statistics stats = Stats(client);
            EXPECT_EQ(1u, stats.m_Reconnections);
            // Requests are counted per attempt: "/first", "/second" on the dead connection, and
            // "/second" again on the new one.
            EXPECT_EQ(3u, stats.m_Requests);
            EXPECT_EQ(2u, server.Connections().size());
            Delete(client);
            DropIdleConnections();
        }
    }

    // With a higher limit, a GET is also repeated when a newly dialled connection is lost before
    // any answer. The option counts attempts, not repeats, so the smallest accepted value is 1.
    TEST_F(HttpClientTest, GetRetriesALostFreshConnection)
    {
        HttpServer& server = Server(false);
        server.Reset();
        // An answer without bytes that closes at once: the client sees the end of the stream
        // before any head.
        server.Queue(Answer().After("close"));
        server.Queue(Answer().Piece(OK_ANSWER));
        Collector collector;
        HttpClient* client = MakeClient(&collector, false);
        ASSERT_NE(nullptr, client);
        EXPECT_EQ(RESULT_INVAL_ERROR, SetOption(client, OPTION_GET_RETRIES, 0));
        EXPECT_EQ(RESULT_INVAL_ERROR, SetOption(client, OPTION_GET_RETRIES, -3));
        EXPECT_EQ(RESULT_INVAL_ERROR, SetOption(client, (Option)7, 1));
        // Two attempts allow one repeat, hence the "(1/1)" in the expected message.
        EXPECT_EQ(RESULT_OK, SetOption(client, OPTION_GET_RETRIES, 2));
        EXPECT_EQ(RESULT_OK, Get(client, "/retry"));
        EXPECT_EQ("ok", collector.m_Body);
        EXPECT_EQ(1u, Stats(client).m_Reconnections);
        EXPECT_TRUE(m_Log.Contains("HTTPCLIENT: Connection lost, reconnecting. (1/1)"));

        // A POST on a fresh connection is never repeated.
        DropIdleConnections();
        server.Queue(Answer().After("close"));
        collector.m_RequestBody = "data";
        // The limit of 2 set above is still in force on this client, so the error shows that it
        // applies to GET and not to POST.
        EXPECT_EQ(RESULT_UNEXPECTED_EOF, Post(client, "/once"));
        Delete(client);
    }

    // Only a lost connection (end of stream before the head, a reset) is
    // repeated, and never more often than the retry limit allows.
    TEST_F(HttpClientTest, GetRepeatsOnlyLostConnectionsUpToTheLimit)
    {
        HttpServer& server = Server(false);
        struct Case
        {
            const char*          m_Name;
            std::vector<Answer>  m_Answers;
            Result               m_Expected;
            // The socket's own result after the request. It is back to RESULT_OK when a repeat
            // succeeds, and also when the head was bad, as the socket itself did nothing wrong
            // there.
            tnSocket::Result     m_SocketResult;
            uint32_t             m_Reconnections;
            // The last message expected, or null for none. A limit of 3 allows two repeats, so
            // they are logged as (1/2) and (2/2).
            const char*          m_LastRetryLog;
        };
        // The last row queues a good second answer on purpose: if the client repeated after a bad
        // head, it would get that answer and the expected error would be missing.
        const Case cases[] = {
            { "reset then ok", { Answer().After("reset"), Answer().Piece(OK_ANSWER) }, RESULT_OK, tnSocket::RESULT_OK, 1,
              "HTTPCLIENT: Connection lost, reconnecting. (1/2)" },
            { "eof twice then ok", { Answer().After("close"), Answer().After("close"), Answer().Piece(OK_ANSWER) }, RESULT_OK,
              tnSocket::RESULT_OK, 2, "HTTPCLIENT: Connection lost, reconnecting. (2/2)" },
            { "three resets", { Answer().After("reset"), Answer().After("reset"), Answer().After("reset") }, RESULT_SOCKET_ERROR,
              tnSocket::RESULT_CONNRESET, 2, "HTTPCLIENT: Connection lost, reconnecting. (2/2)" },
            { "bad head is final", { Answer().Piece("HTTP/x 200 OK\r\n\r\n").After("close"), Answer().Piece(OK_ANSWER) },
              RESULT_HTTP_HEADERS_ERROR, tnSocket::RESULT_OK, 0, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            server.Reset();
            // A pooled connection from the row before has its own silent repeat, which would add
            // to the counts, so each row has to start on a fresh one.
            DropIdleConnections();
            // The log is not cleared between rows, so the counts are taken beforehand and only the
            // increase is compared.
            const size_t retries_logged = m_Log.Count("HTTPCLIENT: Connection lost, reconnecting.");
            const size_t last_logged = c.m_LastRetryLog ? m_Log.Count(c.m_LastRetryLog) : 0;
            for (const Answer& answer : c.m_Answers)
                server.Queue(answer);
            Collector collector;
            HttpClient* client = MakeClient(&collector, false);
            ASSERT_NE(nullptr, client);
            ASSERT_EQ(RESULT_OK, SetOption(client, OPTION_GET_RETRIES, 3));
            EXPECT_EQ(c.m_Expected, Get(client, "/lossy"));
            EXPECT_EQ(c.m_SocketResult, GetLastSocketResult(client));
            Statistics stats = Stats(client);
            EXPECT_EQ(c.m_Reconnections, stats.m_Reconnections);
            EXPECT_EQ(c.m_Reconnections + 1, stats.m_Requests);
            EXPECT_EQ(retries_logged + c.m_Reconnections, m_Log.Count("HTTPCLIENT: Connection lost, reconnecting.")) << m_Log.All();
            if (c.m_LastRetryLog)
            {
                EXPECT_EQ(last_logged + 1, m_Log.Count(c.m_LastRetryLog)) << m_Log.All();
            }
            if (c.m_Expected == RESULT_OK)
            {
                EXPECT_EQ("ok", collector.m_Body);
            }
            int requests = 0;
            server.Connections(&requests);
            // The server's own count of requests, as a check on the client's statistics.
            EXPECT_EQ((int)c.m_Reconnections + 1, requests);
            Delete(client);
        }
    }

    // A silent server: every request waits for an answer that never comes.
    class StopTest : public HttpClientTest
    {
    protected:
        // The send and receive time-outs (microseconds) of this process's
        // socket connected to the port; zeros when there is none.
        static std::pair<uint64_t, uint64_t> ClientSocketTimeouts(uint16_t port)
        {
            // Goes through the low descriptor numbers and asks each for its peer. Descriptors that
            // are closed, not sockets or not connected make getpeername fail and are skipped.
            for (int fd = 0; fd < 1024; ++fd)
            {
                sockaddr_storage peer;
                socklen_t length = sizeof(peer);
                if (getpeername(fd, (sockaddr*)&peer, &length) != 0)
                    continue;
                // The port sits in a different structure for IPv4 and IPv6, and "localhost" may
                // lead to either. Matching on the peer's port finds the client's end, since an
                // accepted socket has the client's port as its peer.
                const uint16_t peer_port = peer.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&peer)->sin6_port)
                                                                      : ntohs(((sockaddr_in*)&peer)->sin_port);
                if (peer_port != port)
                    continue;
                timeval send = {}, receive = {};
                socklen_t size = sizeof(timeval);
                getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, &size);
                // getsockopt writes the actual length back into size, so it is set again before
                // the second call.
                size = sizeof(timeval);
                getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, &size);
                // Seconds and microseconds are joined into one number: 0 s and 500000 us give
                // 500000. The first match is returned, so there should be one connection to the
                // port at the time.
                return { (uint64_t)send.tv_sec * 1000000 + send.tv_usec, (uint64_t)receive.tv_sec * 1000000 + receive.tv_usec };
            }
            return { 0, 0 };
        }

        // Resets the server and makes silence the default answer, so it applies to as many
        // requests as arrive.
        void StartSilent(bool secure)
        {
            HttpServer& server = Server(secure);
            server.Reset();
            server.SetDefault(Answer().Silent());
        }
    };

    // Neither ends the request before its time; how soon after depends on the
    // socket's time-outs, half a second, which bring blocking calls back to
    // look at them.
    TEST_F(StopTest, CancelFlagAndTimeOutEndABlockedRequest)
    {
        for (bool secure : { false, true })
        {
            for (bool use_timeout : { false, true })
            {
                SCOPED_TRACE(std::string(secure ? "https" : "http") + (use_timeout ? " time-out" : " cancel"));
                StartSilent(secure);
                // The client holds a pointer to this variable, so it lives in the same round as
                // the client and is declared before it.
                int cancel = 0;
                Collector collector;
                HttpClient* client = MakeClient(&collector, secure, 0, &cancel);
                ASSERT_NE(nullptr, client);
                // Not a multiple of the half second socket time-out: the first wake-up comes well
                // before the limit, and ending the request there would fail the check on stop_at.
                const uint64_t TIMEOUT_US = 900000;
                if (use_timeout)
                {
                    ASSERT_EQ(RESULT_OK, SetOption(client, OPTION_TIMEOUT, TIMEOUT_US));
                }

                // Taken before the request starts, so a limit counted from the start of Get cannot
                // properly end before it. In the cancel rounds the observer replaces this value.
                uint64_t stop_at = tlstest::NowUs() + TIMEOUT_US;
                std::pair<uint64_t, uint64_t> timeouts;
                // Once the server has the request, the client waits for the answer.
                std::thread observer([&] {
                    HttpServer& server = Server(secure);
                    int requests = 0;
                    // Waits up to about a minute for the request to reach the server. By then the
                    // client's socket exists and its time-outs can be read.
                    for (int i = 0; i < 60000 && requests == 0; ++i)
                    {
                        usleep(1000);
                        server.Connections(&requests);
                    }
                    timeouts = ClientSocketTimeouts(server.Port());
                    if (!use_timeout)
                    {
                        // Noted before the flag is set, so a request that ends because of the flag
                        // has to end at or after this time.
                        stop_at = tlstest::NowUs();
                        // Atomic because the client reads the flag on another thread. Relaxed
                        // order is enough, as no other data is passed along with it.
                        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
                    }
                });
                Result r = Get(client, "/silent");
                uint64_t end = tlstest::NowUs();
                // The join must come before the checks: stop_at and timeouts are plain variables
                // written by the observer. The end time is taken before it, so waiting for the
                // observer does not count.
                observer.join();
                EXPECT_EQ(RESULT_SOCKET_ERROR, r);
                // Cancelling and timing out look the same to the caller: a socket error whose
                // socket result is RESULT_WOULDBLOCK.
                EXPECT_EQ(tnSocket::RESULT_WOULDBLOCK, GetLastSocketResult(client));
                EXPECT_GE(end, stop_at);
                EXPECT_EQ(std::make_pair((uint64_t)500000, (uint64_t)500000), timeouts);
                Delete(client);
            }
        }
    }

    // Shutting down the pool has to free a thread that waits in a request, then keep the pool
    // closed until it is reopened. The client itself survives this and works again afterwards.
    TEST_F(StopTest, ShutdownConnectionPoolReleasesABlockedRequest)
    {
        for (bool secure : { false, true })
        {
            SCOPED_TRACE(secure ? "https" : "http");
            HttpServer& server = Server(secure);
            StartSilent(secure);
            Collector collector;
            HttpClient* client = MakeClient(&collector, secure);
            ASSERT_NE(nullptr, client);

            Result blocked = RESULT_OK;
            std::thread worker([&] { blocked = Get(client, "/blocked"); });
            // The shutdown may come only after the server has seen the request; earlier, there
            // might be no connection in use to count and release.
            int requests = 0;
            for (int i = 0; i < 60000 && requests == 0; ++i)
            {
                usleep(1000);
                server.Connections(&requests);
            }
            // The request has no time-out: only the shutdown ends it.
            EXPECT_EQ(1u, ShutdownConnectionPool());
            // Joined before blocked is read, because the worker writes it without any lock.
            worker.join();
            // Only the sign is checked: failures are negative, and the exact code may depend on
            // whether the socket or TLS noticed first.
            EXPECT_LT(blocked, 0);

            // The server would answer from here on, so the failure of "/closed" must come from the
            // closed pool and not from a silent server.
            server.SetDefault(Answer().Piece(OK_ANSWER));
            EXPECT_EQ(RESULT_SOCKET_ERROR, Get(client, "/closed"));
            // Nothing is in use any more, so a repeated shutdown reports 0 and does no harm.
            EXPECT_EQ(0u, ShutdownConnectionPool());
            ReopenConnectionPool();
            EXPECT_EQ(RESULT_OK, Get(client, "/open"));
            EXPECT_EQ("ok", collector.m_Body);
            Delete(client);
        }
    }

    // Pins the numbers to the names, since callers may depend on either. Values outside the list,
    // such as 42 and -11, must give a fixed name and a log message, not a null pointer.
    TEST(HttpClientResultTest, ResultNames)
    {
        struct Case
        {
            int         m_Value;
            const char* m_Name;
        };
        const Case cases[] = {
            { 0, "OK" },
            { 1, "NOT_200_OK" },
            { -1, "SOCKET_ERROR" },
            { -2, "HTTP_HEADERS_ERROR" },
            { -3, "INVALID_RESPONSE" },
            { -4, "PARTIAL_CONTENT" },
            { -5, "UNSUPPORTED_TRANSFER_ENCODING" },
            { -6, "INVAL_ERROR" },
            { -7, "UNEXPECTED_EOF" },
            { -8, "IO_ERROR" },
            { -9, "HANDSHAKE_FAILED" },
            { -10, "INVAL" },
            { -1000, "UNKNOWN" },
            { 42, "RESULT_UNDEFINED" },
            { -11, "RESULT_UNDEFINED" },
        };
        tlstest::LogCapture log;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Value);
            EXPECT_STREQ(c.m_Name, ResultToString((Result)c.m_Value));
        }
        EXPECT_TRUE(log.Contains("Unable to convert result 42 to string"));
        EXPECT_TRUE(log.Contains("Unable to convert result -11 to string"));
    }

    // DefaultParams puts the settings back to their defaults but must keep m_UserData. It is
    // therefore given changed values first, so that a field left untouched would be noticed.
    TEST(HttpClientParamsTest, DefaultParamsLeaveUserDataAlone)
    {
        ClientParams params;
        EXPECT_EQ(nullptr, params.m_UserData);
        int marker = 0;
        params.m_UserData = &marker;
        params.m_MaxGetRetries = 9;
        params.m_RequestTimeoutUs = 5;
        DefaultParams(&params);
        EXPECT_EQ(&marker, params.m_UserData);
        EXPECT_NE(nullptr, params.m_ContentCallback);
        EXPECT_EQ(nullptr, params.m_HeaderCallback);
        EXPECT_EQ(nullptr, params.m_Cache);
        // One attempt in total, which means that a GET on a fresh connection is not repeated
        // unless the caller raises the limit.
        EXPECT_EQ(1u, params.m_MaxGetRetries);
        EXPECT_EQ(0u, params.m_RequestTimeoutUs);
    }

    // ---- The cache path of GET

    class HttpClientCacheTest : public HttpClientTest
    {
    protected:
        // Runs the base setup first, then opens an empty cache in a directory of its own, so that
        // entries cannot carry over from one test to the next.
        void SetUp() override
        {
            HttpClientTest::SetUp();
            ASSERT_FALSE(m_Dir.Path().empty());
            tnHttpCache::CacheParams params;
            tnHttpCache::DefaultParams(&params);
            // Kept in a named string because params holds only the pointer from c_str, which has
            // to stay valid until Open returns.
            std::string path = m_Dir.Path() + "/cache";
            params.m_Path = path.c_str();
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Open(&params, &m_Cache));
        }
        void TearDown() override
        {
            // Googletest calls TearDown even when SetUp stopped at a failed ASSERT, so the cache
            // may never have been opened.
            if (m_Cache)
                tnHttpCache::Close(m_Cache);
            HttpClientTest::TearDown();
        }

        // Builds the key under which the client files a response, including the port, which the
        // server gets at run time. A different spelling would make each lookup miss.
        std::string Url(const char* path) { return "http://localhost:" + std::to_string(Server(false).Port()) + path; }

        tlstest::TempDir        m_Dir;
        tnHttpCache::HttpCache* m_Cache = 0;
    };

    // Follows one entry through its life: stored, confirmed by a 304, used without asking, and
    // finally bypassed. A body that comes from the cache is reported with status 304 and
    // RESULT_NOT_200_OK, even though the content is complete.
    TEST_F(HttpClientCacheTest, NotModifiedReplaysTheCachedBody)
    {
        HttpServer& server = Server(false);
        server.Queue(Sized("cached body", "200 OK", "ETag: \"v1\"\r\n"));
        server.Queue(Answer().Piece("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"));
        Collector collector;
        HttpClient* client = MakeClient(&collector, false, m_Cache);
        ASSERT_NE(nullptr, client);
        EXPECT_EQ(m_Cache, GetHttpCache(client));

        EXPECT_EQ(RESULT_OK, Get(client, "/a.txt"));
        tnHttpCache::EntryInfo info;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, Url("/a.txt").c_str(), &info));
        EXPECT_STREQ("\"v1\"", info.m_ETag);
        // The response had an ETag but no max-age, so the entry has no expiry time and must be
        // checked with the server before use.
        EXPECT_EQ(0u, info.m_ExpiryTime);
        EXPECT_FALSE(info.m_Verified);

        collector = Collector();
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client, "/a.txt"));
        EXPECT_EQ("cached body", collector.m_Body);
        EXPECT_EQ(304, collector.m_LastStatus);
        EXPECT_TRUE(collector.m_AllTerminated);
        std::vector<std::string> received = server.Connections();
        ASSERT_EQ(1u, received.size());
        // The second request carries the stored ETag, and both arrive on one connection, so a 304
        // without a body leaves the connection usable.
        EXPECT_EQ("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: localhost\r\nIf-None-Match: \"v1\"\r\n\r\n", received[0]);
        Statistics stats = Stats(client);
        EXPECT_EQ(1u, stats.m_NotModified);
        EXPECT_EQ(0u, stats.m_FromCache);
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, Url("/a.txt").c_str(), &info));
        // The 304 confirmed the entry, and that is what the policy set next depends on.
        EXPECT_TRUE(info.m_Verified);

        // A verified entry is trusted without asking once the policy says so.
        tnHttpCache::SetVerifyPolicy(m_Cache, tnHttpCache::POLICY_TRUST_VERIFIED);
        collector = Collector();
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client, "/a.txt"));
        EXPECT_EQ("cached body", collector.m_Body);
        EXPECT_EQ(1u, Stats(client).m_FromCache);
        int requests = 0;
        server.Connections(&requests);
        // Still two: the third Get was answered from the cache and did not reach the server.
        EXPECT_EQ(2, requests);

        // Skipping the cache sends no validator.
        EXPECT_EQ(RESULT_OK, SetOption(client, OPTION_SKIP_CACHE, 1));
        server.Queue(Sized("fresh"));
        EXPECT_EQ(RESULT_OK, Get(client, "/a.txt"));
        EXPECT_EQ("fresh", collector.m_Body);
        received = server.Connections();
        // Earlier requests on this connection did send If-None-Match, so the search starts at the
        // last "GET " and covers the newest request alone.
        EXPECT_EQ(std::string::npos, received.back().find("If-None-Match", received.back().rfind("GET ")));
        Delete(client);
    }

    // A 304 that names another ETag than the stored one does not confirm the cached body. The
    // client must fail instead of passing on content that may be out of date.
    TEST_F(HttpClientCacheTest, NotModifiedWithAnotherETagIsAnIoError)
    {
        HttpServer& server = Server(false);
        server.Queue(Sized("v1 body", "200 OK", "ETag: \"v1\"\r\n"));
        server.Queue(Answer().Piece("HTTP/1.1 304 Not Modified\r\nETag: \"v2\"\r\n\r\n"));
        Collector collector;
        HttpClient* client = MakeClient(&collector, false, m_Cache);
        ASSERT_NE(nullptr, client);
        EXPECT_EQ(RESULT_OK, Get(client, "/b.txt"));
        EXPECT_EQ(RESULT_IO_ERROR, Get(client, "/b.txt"));
        EXPECT_TRUE(m_Log.Contains("ETag mismatch (\"v1\" vs \"v2\")"));
        Delete(client);
    }

    // A 304 with nothing cached to replay delivers no body and warns.
    TEST_F(HttpClientCacheTest, NotModifiedWithoutACachedETagDeliversNothing)
    {
        HttpServer& server = Server(false);
        const std::string NOT_MODIFIED = "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n";
        server.SetDefault(Answer().Piece(NOT_MODIFIED));
        struct Case
        {
            const char* m_Name;
            bool        m_WithCache;
            const char* m_Warning;
        };
        const Case cases[] = {
            { "no entry", true, "Got HTTP response NOT MODIFIED (304) but no ETag present. Returning no cached data." },
            { "no cache", false, "Got HTTP response NOT MODIFIED (304) but no cache present" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            // Counted beforehand, as both cases share one log.
            const size_t warned = m_Log.Count(c.m_Warning);
            Collector collector;
            HttpClient* client = MakeClient(&collector, false, c.m_WithCache ? m_Cache : 0);
            ASSERT_NE(nullptr, client);
            // Without a cache only clearing the skip flag reaches the cache path.
            ASSERT_EQ(RESULT_OK, SetOption(client, OPTION_SKIP_CACHE, 0));
            EXPECT_EQ(RESULT_NOT_200_OK, Get(client, "/never-cached"));
            // Not even the null call that announces a body is made, so a caller keeps whatever it
            // had.
            EXPECT_EQ(0, collector.m_Calls);
            EXPECT_EQ(1u, Stats(client).m_NotModified);
            EXPECT_EQ(warned + 1, m_Log.Count(c.m_Warning)) << m_Log.All();
            EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
            Delete(client);
        }
    }

    // An entry within its max-age is used without contacting the server at all, and its lifetime
    // is limited when it is stored.
    TEST_F(HttpClientCacheTest, FreshEntryIsAnsweredWithoutAConnection)
    {
        HttpServer& server = Server(false);
        server.Queue(Sized("fresh body", "200 OK", "Cache-Control: max-age=99999999\r\n"));
        Collector collector;
        HttpClient* client = MakeClient(&collector, false, m_Cache);
        ASSERT_NE(nullptr, client);
        uint64_t before = tnTime::GetTime();
        EXPECT_EQ(RESULT_OK, Get(client, "/fresh"));
        tnHttpCache::EntryInfo info;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, Url("/fresh").c_str(), &info));
        EXPECT_TRUE(info.m_Fresh);
        // The stored lifetime is 2592000 seconds, not the 99999999 the server sent, converted to
        // microseconds. The clock is read before and after the request, and the expiry must lie
        // between the two readings plus that lifetime.
        EXPECT_GE(info.m_ExpiryTime, before + 2592000ull * 1000000u);
        EXPECT_LE(info.m_ExpiryTime, tnTime::GetTime() + 2592000ull * 1000000u);

        // With no idle connection left, a request that went out after all would have to dial, and
        // the count below would no longer be 0.
        DropIdleConnections();
        server.Reset();
        collector = Collector();
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client, "/fresh"));
        EXPECT_EQ("fresh body", collector.m_Body);
        EXPECT_EQ(304, collector.m_LastStatus);
        EXPECT_EQ(0, collector.m_NullCalls);
        EXPECT_EQ(1u, Stats(client).m_FromCache);
        EXPECT_EQ(0u, server.Connections().size());
        Delete(client);
    }

    // Paths whose URL does not fit the cache key must not share an entry
    // through their common prefix.
    TEST_F(HttpClientCacheTest, UrlsTooLongForTheKeyBypassTheCache)
    {
        HttpServer& server = Server(false);
        // The paths share their first 2201 bytes and differ only in the last one, so a key cut to
        // a fixed length would be the same for all three.
        const std::string prefix = "/" + std::string(2200, 'p');
        // The max-age matters: if the first answer were stored under a shortened key, the second
        // Get would be given "first" without asking the server.
        server.Queue(Sized("first", "200 OK", "ETag: \"1\"\r\nCache-Control: max-age=600\r\n"));
        server.Queue(Sized("second", "200 OK", "ETag: \"2\"\r\nCache-Control: max-age=600\r\n"));
        // Names the ETag of the first answer, so a replay of the wrong entry would pass the ETag
        // check and show up as a body.
        server.Queue(Answer().Piece("HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n"));
        Collector collector;
        HttpClient* client = MakeClient(&collector, false, m_Cache);
        ASSERT_NE(nullptr, client);

        EXPECT_EQ(RESULT_OK, Get(client, (prefix + "1").c_str()));
        EXPECT_EQ("first", collector.m_Body);
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));

        collector = Collector();
        EXPECT_EQ(RESULT_OK, Get(client, (prefix + "2").c_str()));
        EXPECT_EQ("second", collector.m_Body);
        EXPECT_EQ(0u, Stats(client).m_FromCache);

        // An unasked-for 304 has nothing of another URL to replay.
        collector = Collector();
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client, (prefix + "3").c_str()));
        EXPECT_EQ("", collector.m_Body);

        int requests = 0;
        std::vector<std::string> received = server.Connections(&requests);
        EXPECT_EQ(3, requests);
        for (const std::string& c : received)
            EXPECT_EQ(std::string::npos, c.find("If-None-Match"));
        Delete(client);
    }

    // An entry is made only for a GET with status 200, a body that arrived complete with nothing
    // left over, and something to validate or age it by. Each row after the first breaks one of
    // these conditions.
    TEST_F(HttpClientCacheTest, OnlyWholeGoodGetResponsesAreCached)
    {
        HttpServer& server = Server(false);
        struct Case
        {
            const char* m_Name;
            const char* m_Method;
            const char* m_Path;
            Answer      m_Answer;
            bool        m_Cached;
        };
        // The refused rows carry an ETag, apart from the one that tests its absence, so the reason
        // for refusal is the property the row is named after.
        const Case cases[] = {
            { "good", "GET", "/good", Sized("abc", "200 OK", "ETag: \"g\"\r\n"), true },
            { "leftover bytes", "GET", "/leftover", Answer().Piece("HTTP/1.1 200 OK\r\nETag: \"l\"\r\nContent-Length: 2\r\n\r\nokXX"), false },
            { "cut short", "GET", "/short", Answer().Piece("HTTP/1.1 200 OK\r\nETag: \"s\"\r\nContent-Length: 9\r\n\r\nok").After("close"), false },
            { "not 200", "GET", "/missing", Sized("no", "404 Not Found", "ETag: \"m\"\r\n"), false },
            { "no validator", "GET", "/plain", Sized("abc"), false },
            { "post", "POST", "/post", Sized("abc", "200 OK", "ETag: \"p\"\r\n"), false },
            { "head", "HEAD", "/head", Answer().Piece("HTTP/1.1 200 OK\r\nETag: \"h\"\r\nContent-Length: 3\r\n\r\n"), false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            server.Queue(c.m_Answer);
            Collector collector;
            HttpClient* client = MakeClient(&collector, false, m_Cache);
            ASSERT_NE(nullptr, client);
            // The result is not checked, because it differs from row to row; what counts here is
            // whether an entry exists afterwards.
            Request(client, c.m_Method, c.m_Path);
            tnHttpCache::EntryInfo info;
            EXPECT_EQ(c.m_Cached ? tnHttpCache::RESULT_OK : tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetInfo(m_Cache, Url(c.m_Path).c_str(), &info));
            Delete(client);
            DropIdleConnections();
        }
    }
}
