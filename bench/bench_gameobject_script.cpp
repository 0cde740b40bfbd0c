// 1000 script instances with an empty `update`, per instance and frame, and
// the same instances each handed one message without payload (an empty
// `on_message`), against 1000 raw lua_pcall of an empty Lua function in the
// same state. The game (a scriptc, a goc and a collection of 1000 instances)
// is written into a temp folder at start-up by the data-definition saver.
#include <benchmark/benchmark.h>

#include <string.h>
#include <lua.hpp>

#include "bench_gameobject_common.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject_private.h"

namespace
{
    const uint32_t INSTANCES = 1000;

    // The loaded, initialised collection and its script component world.
    struct Game : tnBenchGameObject::ScriptGame
    {
        tnGameObject::ScriptComponentWorld* m_World = 0;
        lua_State*                          L = 0;

        Game()
        : ScriptGame({ "empty", "function update(self, dt)\nend\nfunction on_message(self, message_id, message, sender)\nend\n", INSTANCES,
                      0, 0 })
        {
            if (m_Error)
                return;
            L = tnScript::GetContextLuaState(m_Context);
            tnResource::ResourceType* resource_type = 0;
            uint32_t type_index = 0;
            tnResource::FindTypeByExtension(m_Factory, "scriptc", &resource_type);
            tnGameObject::FindComponentType(m_Register, resource_type, &type_index);
            m_World = (tnGameObject::ScriptComponentWorld*)tnGameObject::GetComponentWorld(m_Collection, type_index);
            if (!m_World || m_World->m_Instances.Size() != INSTANCES)
                m_Error = "the collection has not 1000 script instances";
        }
    };

    Game& GetGame()
    {
        static Game game;
        return game;
    }

    // The script pass of one frame: the script world step and every update.
    void BM_ScriptComponentUpdate(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        tnGameObject::ComponentsUpdateParams params;
        params.m_Collection = game.m_Collection;
        params.m_UpdateContext = &update_context;
        params.m_World = game.m_World;
        params.m_Context = game.m_Context;
        for (auto _ : state)
        {
            tnGameObject::ComponentsUpdateResult result = { false };
            benchmark::DoNotOptimize(tnGameObject::CompScriptUpdate(&params, &result));
        }
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_ScriptComponentUpdate);

    // One message per instance through the component's message callback: the
    // id as a hash value, an empty table and the sender URL for `on_message`.
    void BM_ScriptComponentOnMessage(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        tnMessage::Message message;
        memset((void*)&message, 0, sizeof(message));
        message.m_Id = tnHashString64("ping");
        message.m_Sender.m_Socket = tnHashString64("bench");
        message.m_Sender.m_Path = tnHashString64("/sender");
        tnGameObject::ComponentOnMessageParams params;
        memset((void*)&params, 0, sizeof(params));
        params.m_World = game.m_World;
        params.m_Context = game.m_Context;
        params.m_Message = &message;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                tnGameObject::ComponentUserData user_data = (tnGameObject::ComponentUserData)(uintptr_t)game.m_World->m_Instances[i];
                params.m_UserData = &user_data;
                if (tnGameObject::CompScriptOnMessage(&params) != tnGameObject::UPDATE_RESULT_OK)
                {
                    state.SkipWithError("on_message failed");
                    return;
                }
            }
        }
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_ScriptComponentOnMessage);

    // The whole frame update of the collection (every component type, message
    // dispatch, transforms), counted per script instance.
    void BM_CollectionUpdate(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        for (auto _ : state)
            benchmark::DoNotOptimize(tnGameObject::Update(game.m_Collection, &update_context));
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_CollectionUpdate);

    // Baseline: 1000 protected calls of an empty Lua function in the same state.
    void BM_RawLuaPcall(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        lua_State* L = game.L;
        luaL_loadstring(L, "return function(self, dt) end");
        lua_pcall(L, 0, 1, 0);
        const int function = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                if (lua_pcall(L, 0, 0, 0) != 0)
                    lua_pop(L, 1);
            }
        }
        luaL_unref(L, LUA_REGISTRYINDEX, function);
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_RawLuaPcall);
}
