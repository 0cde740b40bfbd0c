// msg.post from Lua to a native socket, with the socket's dispatch, beside a
// bare Lua-to-C call made the same way. Every run posts batches of 32 messages
// and dispatches after each batch, so pages are recycled as in a frame.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <tnsdk/tlib/assert.h>
#include "script/script.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace
{
    // A typed message as games post them: a few scalars, a hash and a text.
    tnTDF::FieldDesc g_MoveFields[] = {
        { "x", 1, tnTDF::TYPE_FLOAT, tnTDF::LABEL_OPTIONAL, 0, 0, 0 },
        { "n", 2, tnTDF::TYPE_UINT32, tnTDF::LABEL_OPTIONAL, 0, 4, 0 },
        { "id", 3, tnTDF::TYPE_UINT64, tnTDF::LABEL_OPTIONAL, 0, 8, 0 },
        { "name", 4, tnTDF::TYPE_STRING, tnTDF::LABEL_OPTIONAL, 0, 16, 0 },
    };
    tnTDF::MessageDesc g_Move = { 1, "bench_move", 0, 24, g_MoveFields, 4, 0 };
    tnTDF::Registration g_MoveRegistration(&g_Move);

    const int BATCH = 32;

    int Noop(lua_State*)
    {
        return 0;
    }

    void Receive(tnMessage::Message* message, void* user_data)
    {
        *(uint64_t*)user_data += message->m_DataSize + 1;
    }

    void RunBatches(benchmark::State& state, const char* body)
    {
        tnLib::SetDebugEnabled(false);
        tnHashEnableReverseHash(false);
        tnTDF::BuildDescriptorRegistry();
        tnScript::Context* context = tnScript::CreateContext(0, 0, false);
        tnScript::InitContext(context);
        lua_State* L = tnScript::GetContextLuaState(context);
        tnMessage::SocketId socket;
        TN_ASSERT(tnMessage::NewSocket("bench", &socket) == tnMessage::RESULT_OK);
        lua_register(L, "noop", Noop);

        char code[512];
        snprintf(code, sizeof(code),
                 "local url, id, move = msg.url('bench:/go#c'), hash('ping'), hash('bench_move')\n"
                 "local payload = { x = 1, n = 2, id = hash('target'), name = 'abc' }\n"
                 "return function(n) for i = 1, n do %s end end", body);
        TN_ASSERT(luaL_loadstring(L, code) == 0);
        lua_call(L, 0, 1);
        int batch = luaL_ref(L, LUA_REGISTRYINDEX);

        uint64_t received = 0;
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, batch);
            lua_pushinteger(L, BATCH);
            if (tnScript::ProtectedCall(L, 1, 0) != 0)
            {
                state.SkipWithError("the batch raised a Lua error");
                break;
            }
            tnMessage::Dispatch(socket, Receive, &received);
        }
        benchmark::DoNotOptimize(received);
        state.SetItemsProcessed(state.iterations() * BATCH);

        luaL_unref(L, LUA_REGISTRYINDEX, batch);
        tnMessage::DeleteSocket(socket);
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
    }

    // Baseline: a C function that does nothing, called with the same arguments.
    void BM_BareLuaToCCall(benchmark::State& state)
    {
        RunBatches(state, "noop(url, id)");
    }

    // Only the post and a native receiver's callback: no Lua on_message.
    void BM_MsgPostToNativeSocket(benchmark::State& state)
    {
        RunBatches(state, "msg.post(url, id)");
    }

    void BM_MsgPostTexts(benchmark::State& state)
    {
        RunBatches(state, "msg.post('bench:/go#c', 'ping')");
    }

    void BM_MsgPostTypedMessage(benchmark::State& state)
    {
        RunBatches(state, "msg.post(url, move, payload)");
    }
}

BENCHMARK(BM_BareLuaToCCall);
BENCHMARK(BM_MsgPostToNativeSocket);
BENCHMARK(BM_MsgPostTexts);
BENCHMARK(BM_MsgPostTypedMessage);
