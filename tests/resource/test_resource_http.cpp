// The factory on a development host: resources fetched over HTTP and HTTPS
// from the loopback test server, the answers a load turns into results, the
// load buffer across large bodies, sys.load_resource, and the HTTP cache with
// its verification at creation and its revalidation on reload.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "resource/reload_test_util.h"
#include "resource/resource_private.h"
#include "resource/resource_test_util.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_cache.h"
#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/support/http_test_support.h"

using namespace tnResourceTest;
using namespace tnReloadTest;
using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;

namespace
{
    const uint32_t MIB = 1024 * 1024;

    // Builds the whole text of a plain GET, so that tests can compare it for equality with what
    // the server recorded. The Host header carries no port, although the URI given to the factory
    // has one. Any header the client added would fail these comparisons.
    std::string Get(const std::string& path)
    {
        return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    }

    // A type that notes the load buffer's capacity while its create runs.
    struct CapacityContext
    {
        tnResource::HFactory  m_Factory = nullptr;
        // Grows by one entry per create, together with m_Bodies, so the same index in both vectors
        // refers to the same load.
        std::vector<uint32_t> m_Capacities;
        std::vector<std::string> m_Bodies;
    };

    // Reads the capacity from inside the create call because it can't be seen later: once a large
    // load has returned, the test finds the buffer back at LOAD_BUFFER_CAPACITY.
    tnResource::Result CapacityCreate(const tnResource::CreateCallbackParams* params)
    {
        CapacityContext* context = (CapacityContext*)params->m_Context;
        context->m_Capacities.push_back(params->m_Factory->m_Buffer.Capacity());
        context->m_Bodies.push_back(BufferText(params->m_Buffer, params->m_BufferSize));
        // Gives the resource a non-null object at an address of its own, which is what Release()
        // is handed later. CapacityDestroy() deletes it as an int, so the two must change
        // together.
        tnResource::SetDescriptorResource(params->m_Resource, new int(0));
        return tnResource::RESULT_OK;
    }

    tnResource::Result CapacityDestroy(const tnResource::DestroyCallbackParams* params)
    {
        delete (int*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    class HttpFactoryTest : public ::testing::Test
    {
    protected:
        // Prepares process-wide state before a factory exists. XDG_DATA_HOME has to be set before
        // Create(), since a factory with the HTTP cache flag looks for its cache folder during
        // creation. A failed assertion here keeps the test body from running.
        void SetUp() override
        {
            ASSERT_EQ("", tlstest::StartTlsTrustingTestCa());
            tnHttpClient::ReopenConnectionPool();
            // The cache goes to the application-support folder under here.
            const char* previous = getenv("XDG_DATA_HOME");
            // Copied into a string, because the pointer from getenv may stop being valid once
            // setenv changes the variable. An unset variable is stored as an empty string too, so
            // m_HadDataHome is needed to tell unset from empty in TearDown().
            m_PreviousDataHome = previous ? previous : "";
            m_HadDataHome = previous != 0;
            setenv("XDG_DATA_HOME", m_DataHome.Path().c_str(), 1);
            tnTDF::BuildDescriptorRegistry();
        }

        // Takes things down in the order of their use: the factory first, whose loads run over the
        // pool, then the pool, then TLS. The pool is reopened at once because it outlives the
        // test, and the next one in the process needs it.
        void TearDown() override
        {
            DestroyFactory();
            tnHttpClient::ShutdownConnectionPool();
            tnHttpClient::ReopenConnectionPool();
            tnSSLSocket::Finalize();
            if (m_HadDataHome)
                setenv("XDG_DATA_HOME", m_PreviousDataHome.c_str(), 1);
            else
                unsetenv("XDG_DATA_HOME");
        }

        // Starts the chosen server if needed and points a new factory at it. With
        // FACTORY_FLAG_HTTP_CACHE the creation itself sends a verification request, so its answer
        // has to be queued before this call. Answers for loads can be queued afterwards.
        void Create(uint32_t flags = 0, bool secure = false)
        {
            HttpServer& server = Server(secure);
            ASSERT_NE(0, server.Port());
            tnResource::FactoryParams params;
            params.m_Flags = flags;
            std::string uri = std::string(secure ? "https" : "http") + "://localhost:" + std::to_string(server.Port()) + "/";
            m_Factory = tnResource::CreateFactory(&params, uri.c_str());
            ASSERT_NE(nullptr, m_Factory);
            // The four types share one NodeContext, so TotalCreates() and TotalDestroys() count
            // across all of them.
            for (const char* extension : { "nodec", "tcollectionc", "tgoc", "tscriptc" })
                RegisterNodeType(m_Factory, &m_Nodes, extension);
            RegisterTextTypes(m_Factory, &m_Texts);
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "capc", &m_Capacity, 0, CapacityCreate, 0,
                                                                              CapacityDestroy, 0));
        }

        // Releases what Load() acquired before the factory goes. Clearing the list and the pointer
        // lets a test call this midway and create a second factory, and makes the later call from
        // TearDown() do nothing.
        void DestroyFactory()
        {
            for (void* resource : m_Held)
                tnResource::Release(m_Factory, resource);
            m_Held.clear();
            // The namespace is needed here: an unqualified DestroyFactory would name this member
            // function.
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            m_Factory = nullptr;
        }

        // Starts a server on first use, with port 0 meaning not started yet. A test that stays on
        // HTTP therefore never starts the HTTPS server.
        HttpServer& Server(bool secure = false)
        {
            HttpServer& server = secure ? m_Https : m_Http;
            if (server.Port() == 0)
            {
                // EXPECT and not ASSERT, because a fatal assertion can only stand in a function
                // returning void. Create() checks the port again and stops there.
                EXPECT_TRUE(server.Start("127.0.0.1", secure ? "localhost" : 0));
            }
            return server;
        }

        // Closes the idle pooled connections and clears the server's records,
        // so that what follows is recorded on new connections.
        void FreshRecords()
        {
            tnHttpClient::ShutdownConnectionPool();
            tnHttpClient::ReopenConnectionPool();
            // Resets the HTTP server only; the HTTPS server keeps its records.
            Server().Reset();
        }

        // The full address with its port, which is the form the cache verification uses for its
        // entries. Get() takes the bare path instead.
        std::string Url(const std::string& path) { return "http://localhost:" + std::to_string(Server().Port()) + path; }

        // Each success adds one entry to m_Held, even for a path loaded before, so
        // DestroyFactory() gives back as many references as were taken. A failed load adds
        // nothing.
        tnResource::Result Load(const char* path, void** resource)
        {
            tnResource::Result r = tnResource::Get(m_Factory, path, resource);
            if (r == tnResource::RESULT_OK)
                m_Held.push_back(*resource);
            return r;
        }

        TempDir              m_DataHome;
        std::string          m_PreviousDataHome;
        bool                 m_HadDataHome = false;
        LogCapture           m_Log;
        HttpServer           m_Http;
        HttpServer           m_Https;
        NodeContext          m_Nodes;
        TextContext          m_Texts;
        CapacityContext      m_Capacity;
        tnResource::HFactory m_Factory = nullptr;
        std::vector<void*>   m_Held;
    };

    TEST_F(HttpFactoryTest, CollectionTreeLoadsFromTheHostOnOneConnection)
    {
        Create();
        // Depth first: the collection, its first object with the script, then
        // the second object, whose script is already loaded.
        Server().Queue({ Sized("/main/hero.tgoc\n/main/enemy.tgoc\n"), Sized("/main/hero.tscriptc\n"), Sized("print('hero')\n"),
                         Sized("/main/hero.tscriptc\n") });
        void* collection = 0;
        ASSERT_EQ(tnResource::RESULT_OK, Load("/main/main.tcollectionc", &collection));
        // The tree has one collection, two objects and one script, which makes four creates. Both
        // objects name the script, so it is created once and counted twice.
        EXPECT_EQ(4, m_Nodes.TotalCreates());
        EXPECT_EQ(1, m_Nodes.Creates("/main/hero.tscriptc"));
        EXPECT_EQ(2u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/main/hero.tscriptc")));

        std::vector<std::string> connections = Server().Connections();
        ASSERT_EQ(1u, connections.size());
        // One recorded connection holding the four requests back to back shows both the load order
        // and that the connection was reused.
        EXPECT_EQ(Get("/main/main.tcollectionc") + Get("/main/hero.tgoc") + Get("/main/hero.tscriptc") + Get("/main/enemy.tgoc"),
                  connections[0]);

        DestroyFactory();
        // The test held only the collection, so the other three destroys come from references the
        // parents gave back.
        EXPECT_EQ(4, m_Nodes.TotalDestroys());
    }

    TEST_F(HttpFactoryTest, AnswersBecomeResults)
    {
        Create();
        Answer dropped;
        // Announces 1000 bytes, sends 400 and closes, so the body ends 600 bytes short.
        dropped.Piece("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n").Fill(400, 'd').After("close");
        Answer chunked_dropped;
        // The first chunk is complete: hexadecimal 10 is 16 bytes. The second announces
        // hexadecimal 20, which is 32 bytes, but only the 5 bytes of "short" arrive before the
        // close.
        chunked_dropped.Piece("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n20\r\nshort").After("close");
        Answer to_the_end;
        // Has neither a length nor chunks, so the close itself marks the end of the body. The same
        // close that breaks the two answers above completes this one.
        to_the_end.Piece("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end").After("close");

        struct Case
        {
            const char*        path;
            Answer             answer;
            tnResource::Result expected;
            std::string        request;  // the request line sent
            // Left empty where no log line is checked. The entry for the broken chunks gives only
            // the start of its line, up to the reason.
            std::string        line;     // a log line
        };
        const Case kCases[] = {
            { "/main/my file.nodec", Sized("spaced"), tnResource::RESULT_OK, "GET /main/my%20file.nodec HTTP/1.1\r\n", "" },
            { "/main/missing.nodec", Sized("", "404 Not Found"), tnResource::RESULT_RESOURCE_NOT_FOUND, "GET /main/missing.nodec ",
              WarningLine("Resource not found: /main/missing.nodec") },
            { "/main/broken.nodec", Sized("oops", "500 Internal Server Error"), tnResource::RESULT_IO_ERROR, "GET /main/broken.nodec ",
              WarningLine("Unexpected http status code: 500") },
            { "/main/dropped.nodec", dropped, tnResource::RESULT_IO_ERROR, "GET /main/dropped.nodec ",
              WarningLine("Failed to fetch /main/dropped.nodec: PARTIAL_CONTENT (socket result: OK)") },
            { "/main/chunks.nodec", chunked_dropped, tnResource::RESULT_IO_ERROR, "GET /main/chunks.nodec ",
              "WARNING:RESOURCE: Failed to fetch /main/chunks.nodec: " },
            { "/main/end.nodec", to_the_end, tnResource::RESULT_OK, "GET /main/end.nodec ", "" },
        };
        for (const Case& c : kCases)
        {
            SCOPED_TRACE(c.path);
            m_Log.Clear();
            Server().Queue(c.answer);
            // Taken before the load so that each case is judged by its own change. The first case
            // goes from 0 to 1, the four failures stay at 1, and the last goes to 2.
            int creates = m_Nodes.TotalCreates();
            void* resource = 0;
            EXPECT_EQ(c.expected, Load(c.path, &resource));
            EXPECT_EQ(c.expected == tnResource::RESULT_OK ? creates + 1 : creates, m_Nodes.TotalCreates());
            // The records are not reset between cases, so this searches everything received so
            // far. It works because each case has a path of its own.
            EXPECT_NE(std::string::npos, Server().AllReceived().find(c.request));
            if (!c.line.empty())
            {
                EXPECT_TRUE(m_Log.Contains(c.line)) << m_Log.All();
            }
        }
        tnResource::ResourceDescriptor rd;
        // The descriptor is found under the path with the plain space; the %20 form exists only in
        // the request.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/main/my file.nodec", &rd));
        EXPECT_EQ(6u, rd.m_FileSize);
        // This answer announced no length, so the size of 13 can only come from counting the bytes
        // that arrived.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/main/end.nodec", &rd));
        EXPECT_EQ(13u, rd.m_FileSize);
    }

    TEST_F(HttpFactoryTest, LargeBodiesGrowTheBufferAndTheNextLoadStartsFromOneMebibyte)
    {
        Create();
        // 3145733 bytes. The 5 bytes past a whole number of MiB make any rounding of the buffer to
        // full MiB show up in the capacity check.
        const uint32_t big = 3 * MIB + 5;
        Answer sized;
        sized.Piece("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n").Fill(big - 1, 'b').Piece("!");
        // Without a length the buffer grows by each block plus 1 MiB.
        char chunk_head[32];
        // Writes the size line of one single chunk; 3145733 gives "300005" and a line break.
        snprintf(chunk_head, sizeof(chunk_head), "%x\r\n", big);
        Answer chunked;
        chunked.Piece("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_head)).Fill(big, 'c').Piece("\r\n0\r\n\r\n");
        // Answers go out in the order queued, whatever path is asked for, so this list has to
        // match the loads below. A small body after each large one shows what capacity the next
        // load starts with.
        Server().Queue({ sized, Sized("small"), chunked, Sized("small again") });

        void* resource = 0;
        ASSERT_EQ(tnResource::RESULT_OK, Load("/big.capc", &resource));
        EXPECT_EQ(tnResource::LOAD_BUFFER_CAPACITY, m_Factory->m_Buffer.Capacity());
        ASSERT_EQ(tnResource::RESULT_OK, Load("/small.capc", &resource));
        ASSERT_EQ(tnResource::RESULT_OK, Load("/chunked.capc", &resource));
        ASSERT_EQ(tnResource::RESULT_OK, Load("/small2.capc", &resource));

        ASSERT_EQ(4u, m_Capacity.m_Bodies.size());
        EXPECT_EQ(big, m_Capacity.m_Bodies[0].size());
        EXPECT_EQ(std::string(big - 1, 'b') + "!", m_Capacity.m_Bodies[0]);
        EXPECT_EQ("small", m_Capacity.m_Bodies[1]);
        EXPECT_EQ(std::string(big, 'c'), m_Capacity.m_Bodies[2]);
        EXPECT_EQ("small again", m_Capacity.m_Bodies[3]);
        // Sized: raised once to the announced length.
        EXPECT_EQ(big, m_Capacity.m_Capacities[0]);
        EXPECT_EQ(tnResource::LOAD_BUFFER_CAPACITY, m_Capacity.m_Capacities[1]);
        EXPECT_GE(m_Capacity.m_Capacities[2], big);
        // The upper limit is 3145733 + 65536 + 1048576 = 4259845 bytes. A buffer that doubled its
        // size could pass it.
        EXPECT_LE(m_Capacity.m_Capacities[2], big + 65536 + MIB);
        EXPECT_EQ(tnResource::LOAD_BUFFER_CAPACITY, m_Capacity.m_Capacities[3]);

        // A raw read copies the bytes out and leaves the buffer as large as the body.
        Server().Queue(sized);
        void* raw = 0;
        uint32_t size = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(m_Factory, "/big.capc", &raw, &size));
        EXPECT_EQ(big, size);
        EXPECT_EQ('!', ((char*)raw)[size - 1]);
        // The caller owns the bytes of a raw read and gives them back with free, not delete.
        free(raw);
    }

    TEST_F(HttpFactoryTest, HttpsWithTheTestAuthority)
    {
        Create(0, true);
        Server(true).Queue(Sized("over tls"));
        void* resource = 0;
        ASSERT_EQ(tnResource::RESULT_OK, Load("/secure.textc", &resource));
        EXPECT_EQ("over tls", TextOf(resource));
        // The server records the request after decryption, so it reads the same as one sent over
        // plain HTTP.
        EXPECT_EQ(Get("/secure.textc"), Server(true).AllReceived());
    }

    TEST_F(HttpFactoryTest, SysLoadResourceReturnsTheServedBytes)
    {
        Create();
        // The length is given because the text has a zero byte after "raw"; without it the string
        // would end at 3 bytes instead of 10.
        const std::string bytes("raw\0bytes\xff", 10);
        Server().Queue({ Sized(bytes), Sized("", "404 Not Found") });
        tnScript::Context* context = tnScript::CreateContext(0, m_Factory, false);
        ASSERT_NE(nullptr, context);
        tnScript::InitContext(context);
        lua_State* L = tnScript::GetContextLuaState(context);
        // The results go to globals because the call below asks for no return values. The two
        // loads run in this order and so take the two queued answers in turn.
        ASSERT_EQ(0, luaL_loadstring(L, "data = sys.load_resource('/main/data.bin') "
                                        "missing, message = sys.load_resource('/main/missing.bin')"));
        ASSERT_EQ(0, tnScript::ProtectedCall(L, 0, 0));
        lua_getglobal(L, "data");
        size_t length = 0;
        // Asks for the length as well, since the zero byte would cut a plain C string short. If
        // data isn't a string, Lua returns null and sets the length to 0, and the comparison fails
        // without reading through null.
        const char* data = lua_tolstring(L, -1, &length);
        EXPECT_EQ(bytes, std::string(data ? data : "", length));
        lua_getglobal(L, "message");
        EXPECT_STREQ("Failed to load resource: /main/missing.bin (-3)", lua_tostring(L, -1));
        lua_pop(L, 2);
        // The context was created on m_Factory, so it goes before TearDown() destroys the factory.
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
        EXPECT_EQ(Get("/main/data.bin") + Get("/main/missing.bin"), Server().AllReceived());
    }

    TEST_F(HttpFactoryTest, CacheIsVerifiedOnceThenTrustedAndRevalidatedOnReload)
    {
        const uint32_t flags = tnResource::FACTORY_FLAG_HTTP_CACHE | tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
        // First run: nothing to verify; the host offers no verification (404).
        Server().Queue({ Sized("", "404 Not Found"), Sized("version one", "200 OK", "ETag: \"v1\"\r\n") });
        Create(flags);
        void* resource = 0;
        ASSERT_EQ(tnResource::RESULT_OK, Load("/a.textc", &resource));
        EXPECT_EQ("version one", TextOf(resource));
        DestroyFactory();
        std::string first = Server().AllReceived();
        // Position 0 means the verification came before any load. Its body is empty because a new
        // cache has no entries to list.
        EXPECT_EQ(0u, first.find("POST /__verify_etags__ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_NE(std::string::npos, first.find(Get("/a.textc")));
        // A 404 counts as a host without verification and not as a failure. The next test shows
        // that a 500 does log this line.
        EXPECT_FALSE(m_Log.Contains("Cache validation failed"));
        struct stat st;
        // The index is on disk once the first factory is gone. The second run depends on it to
        // know the entry and its ETag.
        EXPECT_EQ(0, stat((m_DataHome.Path() + "/tarnel/cache/index").c_str(), &st));

        // Second run: the cached line is verified, and the file comes from the cache.
        FreshRecords();
        Server().Queue(Sized(Url("/a.textc") + "\n"));
        Create(flags);
        // One line per cached entry: the address, a space, the ETag with its quotes, and a line
        // break. The host's answer above lists the address alone for an entry that is still good.
        std::string verify_body = Url("/a.textc") + " \"v1\"\n";
        EXPECT_EQ("POST /__verify_etags__ HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(verify_body.size()) +
                      "\r\n\r\n" + verify_body,
                  Server().AllReceived());
        ASSERT_EQ(tnResource::RESULT_OK, Load("/a.textc", &resource));
        EXPECT_EQ("version one", TextOf(resource));
        // No GET was sent, so the text came from the cache.
        EXPECT_EQ(std::string::npos, Server().AllReceived().find("GET "));

        // A reload asks the host, which answers that nothing changed.
        FreshRecords();
        Server().Queue(Sized("", "304 Not Modified", "ETag: \"v1\"\r\n"));
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        // The entry was already verified, yet a reload still asks the host, and sends the stored
        // ETag so that a 304 can answer.
        EXPECT_EQ("GET /a.textc HTTP/1.1\r\nHost: localhost\r\nIf-None-Match: \"v1\"\r\n\r\n", Server().AllReceived());
        // A 304 brings no body, so the text handed to the recreate came from the cache.
        EXPECT_EQ("listener /a.textc version one", m_Texts.m_Events.back());
        EXPECT_TRUE(m_Log.Contains("INFO:RESOURCE: /a.textc was successfully reloaded.\n"));
        // The policy has to read as trusting again after the reload; otherwise the plain read
        // below would send a request.
        EXPECT_EQ(tnHttpCache::POLICY_TRUST_VERIFIED, tnHttpCache::GetVerifyPolicy(m_Factory->m_HttpCache));

        // The verified entry is trusted again for plain loads.
        FreshRecords();
        void* raw = 0;
        uint32_t size = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(m_Factory, "/a.textc", &raw, &size));
        EXPECT_EQ("version one", std::string((char*)raw, size));
        free(raw);
        EXPECT_EQ("", Server().AllReceived());
    }

    TEST_F(HttpFactoryTest, CacheFailuresOnlyLoseTheCache)
    {
        // The application-support folder cannot be made: a file is in the way.
        TempDir blocked;
        // The factory wants a folder named "tarnel" under the data home, and a file of that name
        // keeps it from being made.
        blocked.Write("tarnel", "not a folder");
        setenv("XDG_DATA_HOME", blocked.Path().c_str(), 1);
        Create(tnResource::FACTORY_FLAG_HTTP_CACHE);
        EXPECT_TRUE(m_Log.Contains("WARNING:RESOURCE: Unable to locate application support path for \"tarnel\": ("));
        // Here the factory works without a cache. After the failed verification further down it
        // keeps one, because the folder itself was usable.
        EXPECT_EQ(nullptr, m_Factory->m_HttpCache);
        DestroyFactory();

        // The host answers the verification with an error status.
        setenv("XDG_DATA_HOME", m_DataHome.Path().c_str(), 1);
        m_Log.Clear();
        // The first answer goes to the verification sent during Create(), the second to the load.
        Server().Queue({ Sized("", "500 Internal Server Error"), Sized("still served") });
        Create(tnResource::FACTORY_FLAG_HTTP_CACHE);
        EXPECT_TRUE(m_Log.Contains(WarningLine("Cache validation failed (-1000)")));
        ASSERT_NE(nullptr, m_Factory->m_HttpCache);
        void* resource = 0;
        ASSERT_EQ(tnResource::RESULT_OK, Load("/b.textc", &resource));
        EXPECT_EQ("still served", TextOf(resource));
    }
}
