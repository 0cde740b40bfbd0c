// 1000 loopback GETs through http.request (the HTTP service with 4 workers,
// and with 1) next to 1000 sequential tnHttpClient::Get on one kept-alive
// client. Items are requests; the 1-worker ratio is the service's own cost
// per request (messages, thread hand-offs, the Lua call and response table).
#include <benchmark/benchmark.h>

#include <string>

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_http.h"
#include "script/script_msg.h"
#include "script/script_tdf.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/tlib.h"
#include "tlib/support/http_test_support.h"

namespace
{
    // The Lua chunk in BM_HttpRequest spells the same 1000 in its own loop. Both must change
    // together, since the receive loop waits for REQUESTS messages and the check compares answered
    // with REQUESTS.
    const int REQUESTS = 1000;
    const char BODY[] = "a small response body of some forty bytes";

    // Both benchmarks share one server, started by the first call. A failed start is not tried
    // again, and a port of 0 yields null, on which the callers skip their run.
    httptest::HttpServer* Server()
    {
        static bool initialized = false;
        static httptest::HttpServer server;
        if (!initialized)
        {
            initialized = true;
            tnLib::SetDebugEnabled(false);
            tnSocket::Initialize();
            if (server.Start("127.0.0.1", 0))
                server.SetDefault(httptest::Sized(BODY));
        }
        return server.Port() ? &server : 0;
    }

    std::string Url(httptest::HttpServer* server)
    {
        return "http://127.0.0.1:" + std::to_string(server->Port()) + "/small";
    }

    // ---- http.request ----

    struct Instance
    {
        int            m_ContextTableRef;
        tnMessage::URL m_URL;
    };

    // The metatable functions let the script library treat the bench userdata as a script
    // instance. This one returns the registry reference of the table made in BM_HttpRequest.
    int InstanceContextTableRef(lua_State* L)
    {
        lua_pushinteger(L, ((Instance*)lua_touserdata(L, 1))->m_ContextTableRef);
        return 1;
    }

    int InstanceIsValid(lua_State* L)
    {
        // True without a check, because the one instance lives as long as its Lua context.
        lua_pushboolean(L, 1);
        return 1;
    }

    int InstanceGetURL(lua_State* L)
    {
        tnScript::PushURLValue(L, ((Instance*)lua_touserdata(L, 1))->m_URL);
        return 1;
    }

    // The script component's one-shot response path: the function stored for
    // the request, called once as (self, id, response, sender).
    void CallResponseFunction(tnMessage::Message* message, void* user_data)
    {
        lua_State* L = (lua_State*)user_data;
        // The reference is stored in the message with 2 added, so a value of 7 here means
        // reference 5.
        int ref = (int)message->m_UserData2 - 2;
        lua_getglobal(L, "instance");
        tnScript::SetCurrentInstance(L);
        // The function goes on the stack before its reference is released, so the stack keeps it
        // alive until the call.
        tnScript::PushInstanceTableValue(L, ref);
        tnScript::UnrefInstanceTableValue(L, ref);
        lua_getglobal(L, "instance");
        tnScript::PushHashValue(L, message->m_Id);
        tnScript::PushMessageTable(L, (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor, (const char*)message->m_Data, true);
        tnScript::PushURLValue(L, message->m_Sender);
        tnScript::ProtectedCall(L, 4, 0);
        // Nil clears the current instance again once the call is over.
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
    }

    void DeliverResponse(tnMessage::Message* message, void*)
    {
        tnScript::DispatchHttpResponse(message);
    }

    void BM_HttpRequest(benchmark::State& state)
    {
        httptest::HttpServer* server = Server();
        if (!server)
        {
            state.SkipWithError("test server did not start");
            return;
        }
        // The set-up up to the loop is outside the measured time. The worker count is the
        // benchmark argument, and the cache is off so that repeated GETs of one URL reach the
        // server.
        std::string settings = "[network]\nhttp_cache_enabled = 0\nhttp_thread_count = " + std::to_string(state.range(0)) + "\n";
        tnConfigFile::Config* config = 0;
        tnConfigFile::LoadFromBuffer(settings.c_str(), (uint32_t)settings.size(), 0, 0, &config);
        tnScript::Context* context = tnScript::CreateContext(config, 0, false);
        tnScript::InitContext(context);
        lua_State* L = tnScript::GetContextLuaState(context);
        static const luaL_Reg meta[] = {
            { "__get_instance_context_table_ref", InstanceContextTableRef },
            { "__is_valid", InstanceIsValid },
            { "__get_url", InstanceGetURL },
            { 0, 0 },
        };
        tnScript::RegisterLuaType(L, "bench_http_instance", 0, meta);
        // Lua owns this memory. The stack holds it until it becomes the global instance, which
        // keeps the pointer usable until the context is destroyed.
        Instance* instance = (Instance*)lua_newuserdata(L, sizeof(Instance));
        luaL_getmetatable(L, "bench_http_instance");
        lua_setmetatable(L, -2);
        lua_newtable(L);
        // luaL_ref pops the new table, which leaves the userdata on top for lua_setglobal.
        instance->m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
        tnMessage::ClearURL(&instance->m_URL);
        tnMessage::NewSocket("bench_http_instance", &instance->m_URL.m_Socket);
        lua_setglobal(L, "instance");
        tnScript::SetHttpResponseDispatch(CallResponseFunction, L);

        std::string url = Url(server);
        lua_pushstring(L, url.c_str());
        lua_setglobal(L, "URL");
        // The global answered goes back to 0 on each run of the chunk, so every iteration is
        // checked on its own count.
        const char code[] = "answered = 0\n"
                            "local function done(self, id, response) if response.status == 200 then answered = answered + 1 end end\n"
                            "for i = 1, 1000 do http.request(URL, 'GET', done) end";
        bool ok = true;
        for (auto _ : state)
        {
            lua_getglobal(L, "instance");
            tnScript::SetCurrentInstance(L);
            // The chunk is compiled anew in each iteration, so that cost is part of the time. The
            // - 1 leaves out the terminating zero.
            luaL_loadbuffer(L, code, sizeof(code) - 1, "=bench");
            tnScript::ProtectedCall(L, 0, 0);
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
            uint32_t received = 0;
            // The done callbacks run in here. The counts are added up until 1000 messages have
            // come, so each request must produce one for the loop to end.
            while (received < (uint32_t)REQUESTS)
                received += tnMessage::DispatchBlocking(instance->m_URL.m_Socket, DeliverResponse, 0);
            lua_getglobal(L, "answered");
            ok = ok && lua_tointeger(L, -1) == REQUESTS;
            lua_pop(L, 1);
        }
        if (!ok)
            state.SkipWithError("a request was not answered with 200");
        state.SetItemsProcessed(state.iterations() * REQUESTS);

        // The dispatch holds L, so it is removed before the context goes. The socket and the table
        // reference are read from the userdata, which must happen while the Lua state still
        // exists.
        tnScript::SetHttpResponseDispatch(0, 0);
        tnMessage::DeleteSocket(instance->m_URL.m_Socket);
        luaL_unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableRef);
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
        tnConfigFile::Delete(config);
    }
    // Wall time is used because other threads do much of the work while this one waits.
    BENCHMARK(BM_HttpRequest)->ArgName("workers")->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

    // ---- The bare client ----

    // Copies the body as a worker does.
    void Collect(tnHttpClient::Response*, void* user_data, int, const void* data, uint32_t size)
    {
        std::string* body = (std::string*)user_data;
        // A call with null data empties the string, so a new response does not add to the last
        // one. The comparison with BODY depends on this.
        if (!data)
            body->clear();
        else
            body->append((const char*)data, size);
    }

    void BM_HttpClientGet(benchmark::State& state)
    {
        httptest::HttpServer* server = Server();
        if (!server)
        {
            state.SkipWithError("test server did not start");
            return;
        }
        std::string body;
        tnHttpClient::ClientParams params;
        params.m_UserData = &body;
        params.m_ContentCallback = Collect;
        tnHttpClient::HttpClient* client = tnHttpClient::New(&params, "127.0.0.1", server->Port(), false, 0);
        bool ok = client != 0;
        for (auto _ : state)
        {
            // The first failure ends this loop and makes it do nothing in later iterations. A GET
            // counts as good only if the body matches too.
            for (int i = 0; ok && i < REQUESTS; ++i)
                ok = tnHttpClient::Get(client, "/small") == tnHttpClient::RESULT_OK && body == BODY;
        }
        if (!ok)
            state.SkipWithError("a GET failed");
        state.SetItemsProcessed(state.iterations() * REQUESTS);
        tnHttpClient::Delete(client);
    }
    BENCHMARK(BM_HttpClientGet)->Unit(benchmark::kMillisecond)->UseRealTime();
}
