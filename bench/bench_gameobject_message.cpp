// The Lua message round trip through a collection: 100 game objects whose
// `update` posts 10 messages without payload to the object's own URL, each
// dispatched in the same frame to a Lua `on_message` that reads `message_id`,
// per message. Beside it the same frame with the posts replaced by a call of
// an empty C function with the same arguments, and with no call at all.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <lua.hpp>

#include "bench_gameobject_common.h"

namespace
{
    const uint32_t OBJECTS = 100;
    const uint32_t POSTS = 10;

    // The global bench_mode picks what update does POSTS times: 1 posts, 2
    // calls the empty C function, anything else nothing.
    const char* const SCRIPT =
        "local PING = hash('ping')\n"
        "local received = 0\n"
        "function bench_received() return received end\n"
        "function init(self) self.url = msg.url() end\n"
        "function update(self, dt)\n"
        "    local url, mode = self.url, bench_mode\n"
        "    if mode == 1 then for i = 1, 10 do msg.post(url, PING) end\n"
        "    elseif mode == 2 then for i = 1, 10 do bench_noop(url, PING) end\n"
        "    else for i = 1, 10 do end end\n"
        "end\n"
        "function on_message(self, message_id, message, sender)\n"
        "    if message_id == PING then received = received + 1 end\n"
        "end\n";

    int Noop(lua_State*)
    {
        return 0;
    }

    void RegisterNoop(lua_State* L)
    {
        lua_register(L, "bench_noop", Noop);
    }

    tnBenchGameObject::ScriptGame& GetGame()
    {
        static tnBenchGameObject::ScriptGame game({ "poster", SCRIPT, OBJECTS, 0, 0, RegisterNoop });
        return game;
    }

    // The messages received so far by every object.
    double Received(lua_State* L)
    {
        lua_getglobal(L, "bench_received");
        if (lua_pcall(L, 0, 1, 0) != 0)
        {
            lua_pop(L, 1);
            return -1;
        }
        double received = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return received;
    }

    void RunFrames(benchmark::State& state, int mode)
    {
        tnBenchGameObject::ScriptGame& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        lua_State* L = tnScript::GetContextLuaState(game.m_Context);
        lua_pushinteger(L, mode);
        lua_setglobal(L, "bench_mode");
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        // Drains what an earlier run left queued.
        tnGameObject::Update(game.m_Collection, &update_context);
        const double before = Received(L);
        int64_t frames = 0;
        for (auto _ : state)
        {
            if (!tnGameObject::Update(game.m_Collection, &update_context))
            {
                state.SkipWithError("the update failed");
                return;
            }
            ++frames;
        }
        const double expected = mode == 1 ? (double)frames * OBJECTS * POSTS : 0.0;
        if (Received(L) - before != expected)
            state.SkipWithError("the messages received are not the messages posted");
        state.SetItemsProcessed(state.iterations() * OBJECTS * POSTS);
    }
}

static void BM_LuaMessageRoundTrip(benchmark::State& state)
{
    RunFrames(state, 1);
}
BENCHMARK(BM_LuaMessageRoundTrip);

static void BM_LuaToCCallFrame(benchmark::State& state)
{
    RunFrames(state, 2);
}
BENCHMARK(BM_LuaToCCallFrame);

static void BM_NoPostFrame(benchmark::State& state)
{
    RunFrames(state, 0);
}
BENCHMARK(BM_NoPostFrame);
