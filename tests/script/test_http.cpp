// The http module from Lua: script instances of a stepped script world send
// requests to the loopback test server, and their responses come back
// through a stand-in for the script component's one-shot response path.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "common/log_capture.h"
#include "common/stderr_capture.h"
#include "script/http_service.h"
#include "script/http_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_http.h"
#include "script/script_msg.h"
#include "script/script_tdf.h"
#include "script/support/http_script_support.h"
#include "script/support/script_test_fixture.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"

using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;

using scripttest::TestInstance;

namespace
{
    // True for whatever stat finds, a folder as well as a file.
    bool FileExists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // The search goes on one character after each match, so overlapping ones count too: "aa" is
    // found twice in "aaa".
    size_t CountOf(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
}

// Run makes an instance current and calls http.request. Pump then steps the world and dispatches
// the instances' sockets, OnInstanceMessage hands each response to DispatchHttpResponse, and that
// comes back to DispatchResponse, which calls the Lua function. Nothing arrives unless a test
// pumps, which WaitUntil does while it waits.
class HttpScriptTest : public ScriptContextTest
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(httpscript::Environment::Setup());
        tnHttpClient::ReopenConnectionPool();
        // Filled by a derived fixture's constructor. When it is empty, m_Config stays null and the
        // context is made without settings.
        if (!m_Settings.empty())
        {
            ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(m_Settings.c_str(), (uint32_t)m_Settings.size(), 0, 0, &m_Config));
        }
        // OpenContext can fail fatally, and that alone would not end SetUp.
        ASSERT_NO_FATAL_FAILURE(OpenContext(m_Config));
        // With a URL, because http.request refuses a caller that has none and the response is sent
        // back to it.
        RegisterInstanceType("http_test_instance", true);
        // Made before the first instance, whose init hooks need the world.
        m_World = tnScript::CreateScriptWorld(m_Context);
        // The fixture itself is the user data, so TearDown has to unset the callback before the
        // fixture goes away.
        tnScript::SetHttpResponseDispatch(DispatchResponse, this);
        m_Tmp = m_TmpDir.Path();
        NewInstance("a");
    }

    void TearDown() override
    {
        // The captured log is printed only for a failed test, where it helps to explain the
        // failure.
        if (HasFailure())
            fprintf(stderr, "%s", m_Log.All().c_str());
        tnScript::SetHttpResponseDispatch(0, 0);
        // Entries stay in the map after a test deletes their instance; DeleteInstance passes over
        // those.
        for (auto& entry : m_Instances)
            DeleteInstance(entry.second);
        ClearCurrent();
        tnScript::DestroyScriptWorld(m_World);
        // Comes after the world, which was made from this context, and before the config the
        // context was created with. It also checks that the Lua stack is empty.
        CloseContext();
        tnConfigFile::Delete(m_Config);
        // Shut down and then opened again, so that the next test does not meet a closed pool.
        tnHttpClient::ShutdownConnectionPool();
        tnHttpClient::ReopenConnectionPool();
    }

    // An instance as a global of that name, with its own socket "http_test_<name>".
    void NewInstance(const char* name)
    {
        TestInstance* instance = MakeInstance("http_test_instance", name);
        std::string socket = std::string("http_test_") + name;
        // MakeInstance leaves the URL cleared. The socket, path and fragment are filled in here,
        // before the init hooks run.
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket(socket.c_str(), &instance->m_URL.m_Socket));
        instance->m_URL.m_Path = tnHashString64("/go");
        instance->m_URL.m_Fragment = tnHashString64("script");
        // Keyed by socket, because a response names its receiver by socket and DispatchResponse
        // needs the global's name.
        m_Instances[instance->m_URL.m_Socket] = name;
        InitInstance(m_World, name);
    }

    // The pointer is good for as long as the global holds the userdata. Finalizing leaves the
    // global in place, so m_Valid can still be read afterwards.
    TestInstance* Instance(const std::string& name)
    {
        lua_getglobal(L, name.c_str());
        TestInstance* instance = (TestInstance*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return instance;
    }

    void DeleteInstance(const std::string& name)
    {
        TestInstance* instance = Instance(name);
        // A second call for the same name does nothing, so a test may delete an instance that
        // TearDown will come to again.
        if (!instance->m_Valid)
            return;
        // The final hooks run while the instance still has its socket.
        FinalizeInstance(m_World, name.c_str(), instance);
        tnMessage::DeleteSocket(instance->m_URL.m_Socket);
    }

    // Runs code with the named instance current (none for null); "" or the error.
    std::string Run(const char* name, const std::string& code)
    {
        // This Run hides the one-argument Run of the base class, so tests here always say which
        // instance is current, or 0 for none.
        if (name)
            MakeCurrent(name);
        std::string error;
        // The code runs only if it compiled; both failures leave one message on the stack. Passing
        // the size keeps the load from depending on a terminating zero.
        if (luaL_loadbuffer(L, code.c_str(), code.size(), "=test") || lua_pcall(L, 0, 0, 0))
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        // Done after errors too, or the next code run with a null name would still have an
        // instance.
        ClearCurrent();
        return error;
    }

    // Follows Lua's idea of truth: only nil and false are false, so 0 and '' count as true. An
    // expression that raises an error fails the test and gives false.
    bool IsTrue(const std::string& expression)
    {
        std::string code = "return " + expression;
        if (luaL_loadbuffer(L, code.c_str(), code.size(), "=cond") || lua_pcall(L, 0, 1, 0))
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return false;
        }
        bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }

    // One frame: the world steps and every instance's socket is dispatched.
    void Pump()
    {
        tnScript::StepScriptWorld(m_World, 1.f / 60.f);
        for (auto& entry : m_Instances)
        {
            // The sockets of deleted instances are still in the map and must be skipped.
            if (tnMessage::IsSocketValid(entry.first))
                tnMessage::Dispatch(entry.first, OnInstanceMessage, this);
        }
    }

    // The wait is bounded and answers false when the time is up, so callers assert on it before
    // they read the result from Lua.
    bool WaitUntil(const std::string& expression, uint32_t timeout_ms = 15000)
    {
        return httpscript::WaitFor([&] { return IsTrue(expression); }, [&] { Pump(); }, timeout_ms);
    }

    void SetString(const char* global, const std::string& value)
    {
        // Takes the length, so bytes after a zero are kept.
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, global);
    }

    std::string GetString(const char* global)
    {
        lua_getglobal(L, global);
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return value;
    }

    // Started on first use, with port 0 meaning not yet started; a test that never asks for it
    // opens no port.
    HttpServer& Server()
    {
        if (m_Server.Port() == 0)
        {
            EXPECT_TRUE(m_Server.Start());
        }
        return m_Server;
    }

    std::string ClosedUrl(const char* path = "/")
    {
        return "http://127.0.0.1:" + std::to_string(httpscript::ClosedPort()) + path;
    }

    // The user data is not needed here, as DispatchHttpResponse passes on the pointer set in
    // SetUp. A message it does not take as a response fails the test.
    static void OnInstanceMessage(tnMessage::Message* message, void*)
    {
        EXPECT_TRUE(tnScript::DispatchHttpResponse(message)) << "only responses are expected";
    }

    // What the script component does with a message carrying a one-shot
    // response function: call it once as (self, id, message, sender).
    static void DispatchResponse(tnMessage::Message* message, void* user_data)
    {
        HttpScriptTest* test = (HttpScriptTest*)user_data;
        lua_State* L = test->L;
        // For an unknown socket, operator[] adds an empty name, which the next check turns into a
        // failure.
        const std::string& name = test->m_Instances[message->m_Receiver.m_Socket];
        ASSERT_FALSE(name.empty());
        ASSERT_NE(0u, message->m_UserData2);
        // The reference is stored plus two, so LUA_NOREF, which is -2, becomes 0 and stands for no
        // function. A value of 5 gives reference 3.
        int ref = (int)message->m_UserData2 - 2;
        // The reference is into the current instance's table, so the instance has to be current
        // before the value is pushed or released.
        test->MakeCurrent(name.c_str());
        tnScript::PushInstanceTableValue(L, ref);
        if (!lua_isfunction(L, -1))
        {
            // The early return has to undo both steps above: the pushed value and the current
            // instance.
            lua_pop(L, 1);
            test->ClearCurrent();
            ADD_FAILURE() << "the response function is gone";
            return;
        }
        // Released before the call, which makes it one-shot. The function stays alive because it
        // is still on the stack.
        tnScript::UnrefInstanceTableValue(L, ref);
        lua_getglobal(L, name.c_str());
        tnScript::PushHashValue(L, message->m_Id);
        tnScript::PushMessageTable(L, (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor, (const char*)message->m_Data, true);
        tnScript::PushURLValue(L, message->m_Sender);
        // Four arguments: self, id, message, sender. An error or a failed assert inside a Lua
        // callback shows up here as a result other than 0.
        EXPECT_EQ(0, tnScript::ProtectedCall(L, 4, 0));
        test->ClearCurrent();
    }

    std::string                                m_Settings;
    tnTest::LogCapture                         m_Log;
    tnConfigFile::Config*                      m_Config = 0;
    tnScript::ScriptWorld*                     m_World = 0;
    // Entries are never taken out, so the map also holds the sockets of deleted instances.
    std::map<tnMessage::SocketId, std::string> m_Instances;
    HttpServer                                 m_Server;
    tlstest::TempDir                           m_TmpDir;
    std::string                                m_Tmp;
};

TEST_F(HttpScriptTest, GetDeliversStatusBodyAndHeaders)
{
    // The tab and spaces before "spaced value" must be gone from what the script sees, while the
    // space inside it stays.
    Server().Queue(Sized("hello", "200 OK", "Content-Type: text/plain\r\nX-Padded: \t  spaced value\r\n"));
    SetString("URL", httpscript::Url(Server(), "/hello?x=1"));
    ASSERT_EQ("", Run("a", "http.request(URL, 'GET', function(self, id, response, sender)\n"
                           "  got = { self = self, id = id, response = response, sender = sender }\n"
                           "end, { ['X-Req'] = 'one', [7] = 8, Skipped = {}, [true] = 'x' })"));
    // Two warnings: one for the table given as the value of Skipped, one for the key true. Numbers
    // are accepted, so [7] = 8 is sent as "7: 8". The warnings are there before any pumping
    // because the headers are read inside http.request.
    EXPECT_EQ(2u, m_Log.Count("WARNING:SCRIPT: Ignoring non-string data passed as http request header data"));
    ASSERT_TRUE(WaitUntil("got ~= nil"));
    // Header names arrive in lower case, so a lookup with the server's own spelling gives nil. The
    // sender is the service's socket, not the script's.
    EXPECT_EQ("", Run(0, "assert(rawequal(got.self, a))\n"
                         "assert(hash_to_hex(got.id) == '7c7862efc2466d10', hash_to_hex(got.id))\n"
                         "local r = got.response\n"
                         "assert(r.status == 200, r.status)\n"
                         "assert(r.response == 'hello', r.response)\n"
                         "assert(r.path == nil and r.error == nil)\n"
                         "assert(r.headers['content-type'] == 'text/plain', r.headers['content-type'])\n"
                         "assert(r.headers['x-padded'] == 'spaced value', r.headers['x-padded'])\n"
                         "assert(r.headers['content-length'] == '5')\n"
                         "assert(r.headers['Content-Type'] == nil)\n"
                         "assert(got.sender == msg.url('@http:'), tostring(got.sender))"));
    std::string received = Server().AllReceived();
    // Position 0 means that the request line is the very first thing the server received.
    EXPECT_EQ(0u, received.find("GET /hello?x=1 HTTP/1.1\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("\r\nX-Req: one\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("\r\n7: 8\r\n")) << received;
    EXPECT_EQ(std::string::npos, received.find("Skipped")) << received;
}

TEST_F(HttpScriptTest, PostSendsBodyAndMethod)
{
    Server().SetDefault(Sized("done"));
    SetString("URL", httpscript::Url(Server(), "/submit"));
    ASSERT_EQ("", Run("a", "http.request(URL, 'PATCH', function(self, id, r) status = r.status end, nil, 'field=1&other=2')"));
    ASSERT_TRUE(WaitUntil("status ~= nil"));
    EXPECT_TRUE(IsTrue("status == 200"));
    std::string received = Server().AllReceived();
    EXPECT_EQ(0u, received.find("PATCH /submit HTTP/1.1\r\n")) << received;
    // 'field=1&other=2' has 7 + 1 + 7 = 15 characters.
    EXPECT_NE(std::string::npos, received.find("Content-Length: 15\r\n")) << received;
    // The body starts exactly 15 bytes before the end, so nothing was sent after it.
    EXPECT_EQ(received.size() - 15, received.find("field=1&other=2")) << received;
}

TEST_F(HttpScriptTest, PathOptionWritesTheFile)
{
    // existed says whether an old file is there before the request, written whether the body must
    // be in the file afterwards, and error is the text expected in r.error, or null for none.
    struct Case { const char* name; const char* status; const char* file; bool existed; bool written; const char* error; };
    const Case kCases[] = {
        { "200", "200 OK", "out.bin", false, true, 0 },
        { "200 over an old file", "200 OK", "old.bin", true, true, 0 },
        { "404", "404 Not Found", "missing.bin", false, false, 0 },
        { "404 keeps an old file", "404 Not Found", "kept.bin", true, false, 0 },
        { "200 into a missing folder", "200 OK", "no/such/folder/out.bin", false, false, "Failed to write to temp file" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_Tmp + "/" + c.file;
        if (c.existed)
        {
            FILE* file = fopen(path.c_str(), "wb");
            fputs("old", file);
            fclose(file);
        }
        std::string body(10000, 'b');
        // The case's name makes each body different, so a file left by another case cannot pass
        // for this one.
        body += c.name;
        Server().Queue(Sized(body, c.status));
        SetString("URL", httpscript::Url(Server(), "/file"));
        SetString("PATH", path);
        // r is reset first, or the wait below would end at once on the previous case's response.
        ASSERT_EQ("", Run("a", "r = nil\n"
                               "http.request(URL, 'GET', function(self, id, response) r = response end, nil, nil, { path = PATH })"));
        ASSERT_TRUE(WaitUntil("r ~= nil"));
        // The path is reported in every case, the 404 and the failed write included, and the body
        // is never given in response as well.
        EXPECT_TRUE(IsTrue("r.path == PATH and r.response == nil"));
        const std::string error = c.error ? std::string("'") + c.error + "'" : "nil";
        EXPECT_EQ("", Run(0, "assert(r.error == " + error + ", tostring(r.error))"));
        // No temporary file may be left beside the target, whatever the outcome.
        EXPECT_FALSE(FileExists(path + "._httptmp"));
        if (c.written)
        {
            EXPECT_EQ(body, tnTest::ReadWholeFile(path.c_str()));
        }
        else if (c.existed)
        {
            // A 404 must leave the old content untouched.
            EXPECT_EQ("old", tnTest::ReadWholeFile(path.c_str()));
        }
        else
        {
            EXPECT_FALSE(FileExists(path));
        }
    }
}

TEST_F(HttpScriptTest, ArgumentChecks)
{
    SetString("URL", ClosedUrl());
    // Never written: the requests fail.
    SetString("LONG_PATH", std::string(1800, 'p'));
    // URL, method and path of the refused case have 2124 + 16 + 1800 = 3940 characters and are
    // reported as 4015 bytes. A path shorter by 100 comes to 3915, which is within the limit of
    // 3968.
    SetString("FITTING_PATH", std::string(1700, 'p'));
    // Accepted requests go to a closed port; each answers status 0.
    struct Case { const char* code; const char* error; };
    // A null error means that the request is accepted. Padding by 2124 - #URL makes the URL
    // exactly 2124 characters whatever the port's length, so the first two cases lie on either
    // side of the limit, as 16 and 17 do for the method.
    const Case kCases[] = {
        { "http.request(URL .. string.rep('u', 2124 - #URL), 'GET', cb)", 0 },
        { "http.request(URL .. string.rep('u', 2125 - #URL), 'GET', cb)", "http.request does not support URIs longer than 2124 characters." },
        { "http.request(URL, string.rep('M', 16), cb)", 0 },
        { "http.request(URL, string.rep('M', 17), cb)", "http.request does not support request methods longer than 16 characters." },
        { "http.request(URL, 'GET', 'not a function')", "bad argument #3" },
        { "http.request(URL, 'GET', cb, 'headers')", "bad argument #4" },
        { "http.request(URL, 'GET', cb, nil, {})", "bad argument #5" },
        { "http.request(URL, 'GET', cb, nil, nil, 7)", "bad argument #6" },
        { "http.request(URL, 'GET', cb, { ['X-A'] = 'a\\nInjected: 1' })", "http.request does not support line breaks in request header names or values." },
        { "http.request(URL, 'GET', cb, { ['X-A'] = 'a\\rb' })", "http.request does not support line breaks in request header names or values." },
        { "http.request(URL, 'GET', cb, { ['X-A\\n'] = 'a' })", "http.request does not support line breaks in request header names or values." },
        // Either would end the request line early and add headers of its own.
        { "http.request(URL .. '/x HTTP/1.1\\r\\nInjected: 1\\r\\n', 'GET', cb)", "http.request does not support line breaks in the URI or the request method." },
        { "http.request(URL, 'GET\\nX: 1', cb)", "http.request does not support line breaks in the URI or the request method." },
        { "http.request(URL, 'GET\\r', cb)", "http.request does not support line breaks in the URI or the request method." },
        // Read as C strings further on, either would be cut at the zero.
        { "http.request(URL .. '\\0/elsewhere', 'GET', cb)", "http.request does not support zero bytes in the URI or the request method." },
        { "http.request(URL, 'GET\\0X', cb)", "http.request does not support zero bytes in the URI or the request method." },
        { "http.request(URL .. string.rep('u', 2124 - #URL), string.rep('M', 16), cb, nil, nil, { path = FITTING_PATH })", 0 },
        { "http.request(URL .. string.rep('u', 2124 - #URL), string.rep('M', 16), cb, nil, nil, { path = LONG_PATH })",
          "http.request does not support requests of 4015 bytes (url, method and path), max is 3968." },
    };
    // The callback is a global because each case is compiled as a chunk of its own. It counts the
    // answers, and a status other than 0 raises an error that DispatchResponse reports.
    ASSERT_EQ("", Run(0, "answers = 0\n"
                         "function cb(self, id, r) assert(r.status == 0, r.status) answers = answers + 1 end"));
    int accepted = 0;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.code);
        std::string error = Run("a", c.code);
        if (c.error)
        {
            // Only a part is looked for, since Lua puts the position in front of the message.
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
        else
        {
            EXPECT_EQ("", error);
            ++accepted;
        }
    }
    // Header strings with line breaks are refused with an error; they are not passed over with a
    // warning as values of a wrong type are.
    EXPECT_EQ(0u, m_Log.Count("Ignoring non-string data"));
    // Every accepted request has to be answered, even though none of them can connect.
    ASSERT_TRUE(WaitUntil("answers == " + std::to_string(accepted)));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(HttpScriptTest, OnlyFromInstancesWithAURL)
{
    SetString("URL", ClosedUrl());
    // Run with no current instance, so there is no URL an answer could go to.
    std::string error = Run(0, "http.request(URL, 'GET', function() end)");
    EXPECT_NE(std::string::npos, error.find("http.request is not available from this script-type.")) << error;
    EXPECT_EQ(0u, Server().Connections().size());
}

TEST_F(HttpScriptTest, ScriptsCannotForgeHttpMessages)
{
    // This fixture does not build the registry itself, as ScriptTDFContextTest does for its tests.
    tnTDF::BuildDescriptorRegistry();
    for (const char* name : { "http_request", "http_response" })
    {
        SCOPED_TRACE(name);
        std::string error = Run("a", std::string("msg.post('@http:', '") + name + "', {})");
        EXPECT_NE(std::string::npos, error.find(std::string("The message '") + name + "' can't be posted from a script.")) << error;
    }
}

TEST_F(HttpScriptTest, FailedRequestsGiveStatusZero)
{
    const std::string closed = ClosedUrl("/nothing");
    struct Case { std::string url; std::string log; };
    // An empty log text means that the log is not checked for that case.
    const Case kCases[] = {
        { closed, "HTTP request to '" + closed + "' failed (http result: -1  socket result: " },
        { "not a url at all", "" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.url);
        // Cleared so that the count below is for this case alone.
        m_Log.Clear();
        SetString("URL", c.url);
        ASSERT_EQ("", Run("a", "r = nil\n"
                               "http.request(URL, 'GET', function(self, id, response) r = response end)"));
        ASSERT_TRUE(WaitUntil("r ~= nil"));
        // A failed request still gives an empty string and an empty table, so a callback can read
        // response and headers without testing for nil.
        EXPECT_EQ("", Run(0, "assert(r.status == 0 and r.response == '' and next(r.headers) == nil)"));
        if (!c.log.empty())
        {
            EXPECT_EQ(1u, m_Log.Count(c.log));
        }
    }
}

TEST_F(HttpScriptTest, HttpsWithTheTestCA)
{
    // A server of its own, since Server() starts the shared one without these arguments. It is
    // destroyed at the end of the test body, before TearDown closes the connection pool.
    HttpServer secure;
    ASSERT_TRUE(secure.Start("127.0.0.1", "localhost"));
    secure.Queue(Sized("over tls"));
    SetString("URL", httpscript::Url(secure, "/tls", true));
    ASSERT_EQ("", Run("a", "http.request(URL, 'GET', function(self, id, response) r = response end)"));
    ASSERT_TRUE(WaitUntil("r ~= nil"));
    EXPECT_EQ("", Run(0, "assert(r.status == 200 and r.response == 'over tls', r.status)"));
}

TEST_F(HttpScriptTest, IgnoreCacheBypassesTheCache)
{
    SetString("URL", httpscript::Url(Server(), "/cached"));
    // The answers are used in the order of the cases. All three carry the same ETag, so only the
    // body shows which response the cache has kept.
    Server().Queue(Sized("first", "200 OK", "ETag: \"e1\"\r\n"));
    Server().Queue(Sized("second", "200 OK", "ETag: \"e1\"\r\n"));
    Server().Queue(Answer().Piece("HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\n\r\n"));
    struct Case { const char* options; int status; const char* body; size_t if_none_match; };
    // The first request fills the cache. The second goes round it, sends no If-None-Match and gets
    // "second". The third asks with the ETag, is answered 304 without a body, and the script gets
    // "first" from the cache along with status 304, so "second" was not stored.
    const Case kCases[] = {
        { "nil", 200, "first", 0 },
        { "{ ignore_cache = true }", 200, "second", 0 },
        { "{ ignore_cache = false }", 304, "first", 1 },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.options);
        ASSERT_EQ("", Run("a", std::string("r = nil\n"
                                           "http.request(URL, 'GET', function(self, id, response) r = response end, nil, nil, ") + c.options + ")"));
        ASSERT_TRUE(WaitUntil("r ~= nil"));
        EXPECT_EQ("", Run(0, "assert(r.status == " + std::to_string(c.status) + " and r.response == '" + c.body + "', r.status)"));
        // The count covers everything received so far, not just this case, so it reads 0, 0 and
        // then 1.
        EXPECT_EQ(c.if_none_match, CountOf(Server().AllReceived(), "If-None-Match: \"e1\"\r\n"));
    }
}

TEST_F(HttpScriptTest, ResponseForADeletedInstanceIsDropped)
{
    NewInstance("b");
    // The delay of 300 ms lets the instance be deleted while the request is still under way.
    Server().Queue(Sized("late").Delay(300));
    SetString("URL", httpscript::Url(Server(), "/late"));
    ASSERT_EQ("", Run("b", "http.request(URL, 'GET', function() called = true end)"));
    DeleteInstance("b");
    // The callback must not run, so there is nothing to wait for in Lua and the warning in the log
    // is awaited instead.
    ASSERT_TRUE(httpscript::WaitFor([&] { return m_Log.Count("Failed to return http-response. Requester deleted?") > 0; }, [&] { Pump(); }));
    // A later round trip shows that the warning came once.
    Server().Queue(Sized("ok"));
    ASSERT_EQ("", Run("a", "http.request(URL, 'GET', function() done = true end)"));
    ASSERT_TRUE(WaitUntil("done == true"));
    EXPECT_TRUE(IsTrue("called == nil"));
    EXPECT_EQ(1u, m_Log.Count("Failed to return http-response. Requester deleted?"));
}

TEST_F(HttpScriptTest, SecondContextSharesTheServiceAndSetsTheTimeout)
{
    tnScript::HttpService* service = tnScript::GetHttpService();
    // The fixture's own context has already made the service, without settings, which gives a
    // time-out of 0 and four workers.
    ASSERT_NE((tnScript::HttpService*)0, service);
    EXPECT_EQ(0u, tnScript::GetHttpDefaultTimeout());
    EXPECT_EQ(4u, service->m_Workers.Size());

    const char settings[] = "[network]\nhttp_timeout = 2.5\nhttp_thread_count = 2\n";
    tnConfigFile::Config* config = 0;
    ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &config));
    tnScript::Context* second = tnScript::CreateContext(config, 0, false);
    tnScript::InitContext(second);
    // The same service as before: the second context's thread count of 2 has no effect, but its
    // time-out does, 2.5 seconds being 2500000 microseconds.
    EXPECT_EQ(service, tnScript::GetHttpService());
    EXPECT_EQ(4u, service->m_Workers.Size()) << "the first context's settings made the service";
    EXPECT_EQ(2500000u, tnScript::GetHttpDefaultTimeout());

    // A context without settings leaves the time-out alone.
    tnScript::Context* third = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(third);
    EXPECT_EQ(2500000u, tnScript::GetHttpDefaultTimeout());

    // Shutting these two down must not end the service, as the fixture's context still uses it.
    // The request further down shows that it works.
    for (tnScript::Context* context : { second, third })
    {
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
    }
    tnConfigFile::Delete(config);
    EXPECT_EQ(service, tnScript::GetHttpService());

    Server().Queue(Sized("still here"));
    SetString("URL", httpscript::Url(Server(), "/"));
    ASSERT_EQ("", Run("a", "http.request(URL, 'GET', function(self, id, response) r = response end)"));
    ASSERT_TRUE(WaitUntil("r ~= nil"));
    EXPECT_TRUE(IsTrue("r.response == 'still here'"));
}

TEST(HttpScriptLifetime, ServiceLivesWhileAContextIs)
{
    ASSERT_TRUE(httpscript::Environment::Setup());
    tnTest::LogCapture log;
    // There is no fixture here and so no context yet; a service at this point would be left over
    // from an earlier test.
    EXPECT_EQ((tnScript::HttpService*)0, tnScript::GetHttpService());
    const char settings[] = "[network]\nhttp_thread_count = 16\nhttp_cache_enabled = 0\n";
    tnConfigFile::Config* config = 0;
    ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &config));
    tnScript::Context* context = tnScript::CreateContext(config, 0, false);
    tnScript::InitContext(context);
    tnScript::HttpService* service = tnScript::GetHttpService();
    ASSERT_NE((tnScript::HttpService*)0, service);
    EXPECT_EQ(0u, service->m_Workers.Size());
    // Turned off by the setting: there is no cache object at all, and the log says so once.
    EXPECT_EQ((tnHttpCache::HttpCache*)0, service->m_Cache);
    EXPECT_EQ(1u, log.Count("Http cache disabled"));
    tnScript::ShutdownContext(context);
    // The service ends when the last context is shut down, not when it is destroyed, which is why
    // this is checked between the two.
    EXPECT_EQ((tnScript::HttpService*)0, tnScript::GetHttpService());
    tnScript::DestroyContext(context);
    tnConfigFile::Delete(config);
}

TEST(HttpScriptLifetimeDeathTest, FinalizeMoreOftenThanInit)
{
    ASSERT_TRUE(httpscript::Environment::Setup());
    tnScript::Context* context = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(context);
    tnScript::ShutdownContext(context);
    // The death test runs the statement in a child process. In this one the context has been shut
    // down only once and can be destroyed as usual.
    EXPECT_DEATH(tnScript::ShutdownContext(context), "g_ServiceRefCount > 0");
    tnScript::DestroyContext(context);
}

class HttpScriptTimeoutTest : public HttpScriptTest
{
public:
    // Set in the constructor because SetUp, which reads it, runs after the fixture is built.
    HttpScriptTimeoutTest() { m_Settings = "[network]\nhttp_timeout = 0.3\n"; }
};

TEST_F(HttpScriptTimeoutTest, SettingEndsSilentRequestsAndOptionOverrides)
{
    // 0.3 seconds in microseconds.
    EXPECT_EQ(300000u, tnScript::GetHttpDefaultTimeout());
    SetString("URL", httpscript::Url(Server(), "/slow"));

    // A longer time-out of its own outlasts the slow answer.
    Server().Queue(Sized("slow but fine").Delay(900));
    ASSERT_EQ("", Run("a", "r = nil\n"
                           "http.request(URL, 'GET', function(self, id, response) r = response end, nil, nil, { timeout = 10 })"));
    ASSERT_TRUE(WaitUntil("r ~= nil"));
    EXPECT_EQ("", Run(0, "assert(r.status == 200 and r.response == 'slow but fine', r.status)"));

    // The queued answer has been used up, so from here every request meets a server that says
    // nothing.
    Server().SetDefault(Answer().Silent());
    struct Case { const char* options; uint64_t min_us; };
    // Each lower bound lies 50 ms under its time-out, 300 and 600 ms, to leave room for timer
    // differences. The second is also above the setting, so ending at 300 ms would fail it.
    const Case kCases[] = {
        { "nil", 250000 },
        { "{ timeout = 0.6 }", 550000 },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.options);
        m_Log.Clear();
        uint64_t start = tnTime::GetMonotonicTime();
        ASSERT_EQ("", Run("a", std::string("r = nil\n"
                                           "http.request(URL, 'GET', function(self, id, response) r = response end, nil, nil, ") + c.options + ")"));
        // The wait of 8 seconds is the upper bound: a request that never timed out would fail
        // here.
        ASSERT_TRUE(WaitUntil("r ~= nil", 8000));
        uint64_t elapsed = tnTime::GetMonotonicTime() - start;
        EXPECT_EQ("", Run(0, "assert(r.status == 0, r.status)"));
        EXPECT_GE(elapsed, c.min_us);
        // One line for each failed request.
        EXPECT_EQ(1u, m_Log.Count("failed (http result: -1  socket result: "));
    }
}

// "@http" already taken: no service, and requests fail at the post.
class HttpScriptWithoutServiceTest : public HttpScriptTest
{
public:
    void SetUp() override
    {
        // The name has to be taken before the base SetUp, which initialises the context and with
        // it tries to create the service's socket.
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("@http", &m_Taken));
        HttpScriptTest::SetUp();
    }

    void TearDown() override
    {
        // The context is shut down first, while the name is still taken, so it never gets the
        // socket during this test.
        HttpScriptTest::TearDown();
        tnMessage::DeleteSocket(m_Taken);
    }

    tnMessage::SocketId m_Taken = 0;
};

TEST_F(HttpScriptWithoutServiceTest, RequestsFailToPost)
{
    // The context comes up all the same; only the service is absent, and the log gives the reason.
    EXPECT_EQ((tnScript::HttpService*)0, tnScript::GetHttpService());
    EXPECT_EQ(1u, m_Log.Count("Unable to create the '@http' socket (-1)"));
    // Run gives "", so the script gets no Lua error. The failed post shows only in the log, and no
    // response is waited for.
    ASSERT_EQ("", Run("a", "http.request('http://127.0.0.1:1/', 'GET', function() end, { A = 'b' }, 'body')"));
    EXPECT_EQ(1u, m_Log.Count("ERROR:SCRIPT: Failed to create HTTP request"));
}
