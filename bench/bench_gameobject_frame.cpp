// A game-logic frame: 1000 game objects whose scripts each read their
// position, add a vector and set it in `update`, as the whole collection
// update per object, against a plain LuaJIT loop doing the same vector
// arithmetic on 1000 Lua tables in the same state, and against the frame's
// own calls (get, add, set position) made 1000 times in one Lua loop for one
// of the objects, without the update of each, and against the same frame
// over bare LuaJIT, whole and as its calls in one loop.
#include <benchmark/benchmark.h>

#include <string>
#include <lua.hpp>

#include "bench_bare_lua.h"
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

    // Leaves run(n), the frame's calls made n times in one loop, on the
    // stack; false, with the benchmark skipped, when the chunk fails.
    bool LoadCallsLoop(benchmark::State& state, lua_State* L, const char* vector3)
    {
        const std::string chunk = std::string("local step = ") + vector3 +
                                  "(0.5, -0.25, 0)\n"
                                  "return function(n) for i = 1, n do go.set_position(go.get_position() + step) end end";
        if (luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0)
            return true;
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }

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
    if (!LoadCallsLoop(state, L, "vmath.vector3"))
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_Instances[0]->m_InstanceReference);
    tnScript::SetCurrentInstance(L);
    tnBenchBareLua::RunLoopOnTop(state, L, OBJECTS);
    tnScript::ClearCurrentInstance(L);
    lua_pop(L, 1);
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_FrameCallsInOneLoop);

// The same frame over bare LuaJIT: the least work of the public API for the
// same steps. Each update runs protected with its instance current in the
// engine's globals entry; get_position and set_position read the current
// instance, the vector arguments are checked by their block's size and tag
// (by metatable and size when that fails), every result is a fresh userdata
// taking its metatable from an upvalue, and a pass after the updates copies
// each moved position into its world position.
namespace
{
    namespace bare
    {
        struct Vector3
        {
            float m_X, m_Y, m_Z, m_W;
        };

        struct Instance
        {
            Vector3 m_Position;
            Vector3 m_WorldPosition;
            bool    m_Dirty;
        };

        using namespace tnBenchBareLua;

        struct Game
        {
            lua_State*  m_L = 0;
            const void* m_VectorMeta = 0;
            int         m_UpdateRef = LUA_NOREF;
            int         m_InstanceRefs[OBJECTS];
            Instance*   m_Instances[OBJECTS];
            const char* m_Error = 0;
        };

        Game* g_Game = 0;

        Instance* Caller(lua_State* L)
        {
            Instance* instance = (Instance*)CurrentInstance(L);
            if (!instance)
                luaL_error(L, "no instance");
            return instance;
        }

        // A vector's block: the vector, then its tag.
        const size_t VECTOR3_BLOCK = sizeof(Vector3) + sizeof(uint64_t);

        Vector3* ArgVector3(lua_State* L, int index)
        {
            Vector3* v = (Vector3*)Tagged(L, index, VECTOR3_BLOCK, VECTOR3_TAG, g_Game->m_VectorMeta);
            if (!v)
                luaL_typerror(L, index, "vector3");
            return v;
        }

        // The vector metatable is upvalue 1 of every function that makes one.
        void PushVector3(lua_State* L, const Vector3& value)
        {
            Vector3* v = (Vector3*)lua_newuserdata(L, VECTOR3_BLOCK);
            *v = value;
            WriteTag(v, VECTOR3_BLOCK, VECTOR3_TAG);
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_setmetatable(L, -2);
        }

        int NewVector3(lua_State* L)
        {
            PushVector3(L, { (float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3), 0.0f });
            return 1;
        }

        int Add(lua_State* L)
        {
            const Vector3* a = ArgVector3(L, 1);
            const Vector3* b = ArgVector3(L, 2);
            PushVector3(L, { a->m_X + b->m_X, a->m_Y + b->m_Y, a->m_Z + b->m_Z, 0.0f });
            return 1;
        }

        int GetPosition(lua_State* L)
        {
            PushVector3(L, Caller(L)->m_Position);
            return 1;
        }

        int SetPosition(lua_State* L)
        {
            Instance* instance = Caller(L);
            instance->m_Position = *ArgVector3(L, 1);
            instance->m_Dirty = true;
            return 0;
        }

        const char* const SCRIPT =
            "local step = vector3(0.5, -0.25, 0)\n"
            "function update(self, dt)\n"
            "    go.set_position(go.get_position() + step)\n"
            "end\n";

        Game* MakeGame()
        {
            Game* game = NewGame(&g_Game);
            lua_State* L = game->m_L;
            luaL_newmetatable(L, "bare_vector3");
            game->m_VectorMeta = lua_topointer(L, -1);
            const int vector_meta = lua_gettop(L);
            lua_pushvalue(L, vector_meta);
            lua_pushcclosure(L, Add, 1);
            lua_setfield(L, vector_meta, "__add");
            lua_pushvalue(L, vector_meta);
            lua_pushcclosure(L, NewVector3, 1);
            lua_setglobal(L, "vector3");
            lua_createtable(L, 0, 2);
            lua_pushvalue(L, vector_meta);
            lua_pushcclosure(L, GetPosition, 1);
            lua_setfield(L, -2, "get_position");
            lua_pushcfunction(L, SetPosition);
            lua_setfield(L, -2, "set_position");
            lua_setglobal(L, "go");
            lua_pop(L, 1);
            game->m_Error = RunScript(L, SCRIPT, &game->m_UpdateRef);
            if (game->m_Error)
                return game;
            lua_newtable(L);
            const int instance_meta = lua_gettop(L);
            NewInstances(L, instance_meta, OBJECTS, game->m_InstanceRefs, game->m_Instances);
            lua_pop(L, 1);
            return game;
        }

        Game* GetGame()
        {
            static Game* game = MakeGame();
            return game;
        }

        bool Frame(Game* game)
        {
            lua_State* L = game->m_L;
            lua_pushcfunction(L, Handler);
            const int handler = lua_gettop(L);
            if (!RunUpdates(L, handler, game->m_UpdateRef, game->m_InstanceRefs, OBJECTS))
                return false;
            ClearCurrent(L);
            lua_settop(L, handler - 1);
            for (uint32_t i = 0; i < OBJECTS; ++i)
            {
                Instance* instance = game->m_Instances[i];
                if (instance->m_Dirty)
                {
                    instance->m_WorldPosition = instance->m_Position;
                    instance->m_Dirty = false;
                }
            }
            return true;
        }
    }
}

static void BM_BareLuaGameLogicFrame(benchmark::State& state)
{
    bare::Game* game = bare::GetGame();
    if (game->m_Error)
    {
        state.SkipWithError(game->m_Error);
        return;
    }
    for (auto _ : state)
    {
        if (!bare::Frame(game))
        {
            state.SkipWithError("the bare frame failed");
            return;
        }
    }
    if (game->m_Instances[OBJECTS - 1]->m_WorldPosition.m_X <= 0.0f)
        state.SkipWithError("the objects did not move");
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_BareLuaGameLogicFrame);

// The bare frame's calls made 1000 times in one Lua loop for its first
// instance, as BM_FrameCallsInOneLoop does for the engine's: the two pairs
// split the frame's gap into the calls and the update of each object.
static void BM_BareLuaFrameCallsInOneLoop(benchmark::State& state)
{
    bare::Game* game = bare::GetGame();
    if (game->m_Error)
    {
        state.SkipWithError(game->m_Error);
        return;
    }
    lua_State* L = game->m_L;
    if (!LoadCallsLoop(state, L, "vector3"))
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_InstanceRefs[0]);
    tnBenchBareLua::SetCurrent(L);
    lua_pop(L, 1);
    game->m_Instances[0]->m_Position = bare::Vector3();
    tnBenchBareLua::RunLoopOnTop(state, L, OBJECTS);
    tnBenchBareLua::ClearCurrent(L);
    lua_pop(L, 1);
    if (game->m_Instances[0]->m_Position.m_X <= 0.0f)
        state.SkipWithError("the object did not move");
    state.SetItemsProcessed(state.iterations() * OBJECTS);
}
BENCHMARK(BM_BareLuaFrameCallsInOneLoop);
