// A game-logic frame: 1000 game objects whose scripts each read their
// position, add a vector and set it in `update`, as the whole collection
// update per object, against a plain LuaJIT loop doing the same vector
// arithmetic on 1000 Lua tables in the same state, and against the frame's
// own calls (get, add, set position) made 1000 times in one Lua loop for one
// of the objects, without the update of each.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "bench_gameobject_common.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject_private.h"
#include "tlib/core/hash.h"

namespace
{
    const uint32_t OBJECTS = 1000;

    const char* const SCRIPT =
        "local step = vmath.vector3(0.5, -0.25, 0)\n"
        "function update(self, dt)\n"
        "    go.set_position(go.get_position() + step)\n"
        "end\n";

    // Builds the 1000 tables and returns the frame function.
    const char* const BASELINE =
        "local objects = {}\n"
        "for i = 1, 1000 do objects[i] = { x = 0, y = 0, z = 0 } end\n"
        "local sx, sy, sz = 0.5, -0.25, 0\n"
        "return function()\n"
        "    for i = 1, #objects do\n"
        "        local p = objects[i]\n"
        "        p.x, p.y, p.z = p.x + sx, p.y + sy, p.z + sz\n"
        "    end\n"
        "    return objects[1000].x\n"
        "end\n";

    tnBenchGameObject::ScriptGame& GetGame()
    {
        static tnBenchGameObject::ScriptGame game({ "mover", SCRIPT, OBJECTS, 0, 0 });
        return game;
    }
}

static void BM_GameLogicFrame(benchmark::State& state)
{
    tnBenchGameObject::ScriptGame& game = GetGame();
    if (game.m_Error)
    {
        state.SkipWithError(game.m_Error);
        return;
    }
    tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
    for (auto _ : state)
    {
        if (!tnGameObject::Update(game.m_Collection, &update_context))
        {
            state.SkipWithError("the update failed");
            break;
        }
    }
    tnGameObject::HInstance last = tnGameObject::FindInstance(game.m_Collection, tnHashString64("/i999"));
    if (!last || tnGameObject::GetPosition(last).getX() <= 0.0f)
        state.SkipWithError("the objects did not move");
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_GameLogicFrame);

static void BM_PlainLuaFrame(benchmark::State& state)
{
    tnBenchGameObject::ScriptGame& game = GetGame();
    if (game.m_Error)
    {
        state.SkipWithError(game.m_Error);
        return;
    }
    lua_State* L = tnScript::GetContextLuaState(game.m_Context);
    if (luaL_loadstring(L, BASELINE) != 0 || lua_pcall(L, 0, 1, 0) != 0)
    {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    for (auto _ : state)
    {
        lua_pushvalue(L, -1);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_PlainLuaFrame);

static void BM_FrameCallsInOneLoop(benchmark::State& state)
{
    tnBenchGameObject::ScriptGame& game = GetGame();
    if (game.m_Error)
    {
        state.SkipWithError(game.m_Error);
        return;
    }
    tnResource::ResourceType* resource_type = 0;
    uint32_t type_index = 0;
    tnResource::FindTypeByExtension(game.m_Factory, "scriptc", &resource_type);
    tnGameObject::FindComponentType(game.m_Register, resource_type, &type_index);
    tnGameObject::ScriptComponentWorld* world =
        (tnGameObject::ScriptComponentWorld*)tnGameObject::GetComponentWorld(game.m_Collection, type_index);
    if (!world || world->m_Instances.Empty())
    {
        state.SkipWithError("the collection has no script instance");
        return;
    }
    lua_State* L = tnScript::GetContextLuaState(game.m_Context);
    if (luaL_loadstring(L, "local step = vmath.vector3(0.5, -0.25, 0)\n"
                           "return function(n) for i = 1, n do go.set_position(go.get_position() + step) end end") != 0 ||
        lua_pcall(L, 0, 1, 0) != 0)
    {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_Instances[0]->m_InstanceReference);
    tnScript::SetCurrentInstance(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, -1);
        lua_pushinteger(L, OBJECTS);
        if (lua_pcall(L, 1, 0, 0) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
    }
    tnScript::ClearCurrentInstance(L);
    lua_pop(L, 1);
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_FrameCallsInOneLoop);
