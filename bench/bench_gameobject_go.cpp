// go.set_position called from Lua on behalf of a script instance, per call,
// against a bare LuaJIT C-function call made by the same Lua loop, in a plain
// state and in a script context (whose C functions run through its wrapper),
// and against a plain C function doing the least set_position must do: check
// a typed userdata, copy its three floats and mark the target dirty. A third
// plain function also finds its target as go.set_position must, as the
// current instance in the engine's globals entry, and checks both userdata by
// metatable address and size (the caller once): the floor that contract sets
// over bare LuaJIT. A fourth adds what every engine entry point must also do:
// a scoped stack check that tolerates Lua errors, run through the least
// wrapper that can tell an error from a return, and the refusal of a
// component that is not a number.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <lua.hpp>
#include "bench_bare_lua.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "script/script.h"

namespace
{
    const int CALLS = 1000;

    // Builds run(n), which calls the function f n times with one vector3-like argument.
    const char* const LOOP =
        "local f, v = ...\n"
        "return function(n) for i = 1, n do f(v) end end\n";

    int Noop(lua_State*)
    {
        return 0;
    }

    const char PLAIN_VECTOR3[] = "bench_vector3";

    struct PlainTarget
    {
        float m_Position[3];
        bool  m_Dirty;
    };
    PlainTarget g_PlainTarget;

    int PlainSetPosition(lua_State* L)
    {
        const float* v = (const float*)luaL_checkudata(L, 1, PLAIN_VECTOR3);
        g_PlainTarget.m_Position[0] = v[0];
        g_PlainTarget.m_Position[1] = v[1];
        g_PlainTarget.m_Position[2] = v[2];
        g_PlainTarget.m_Dirty = true;
        return 0;
    }

    const void* g_PlainCallerMetatable = 0;
    const void* g_PlainVectorMetatable = 0;
    void*       g_PlainCheckedCaller = 0;

    // A plain vector's block: three floats, then the tag.
    const size_t PLAIN_VECTOR3_BLOCK = 4 * sizeof(float) + sizeof(uint64_t);

    // The current instance, checked only when it is not the one checked last.
    // Inline in each anchor, as a hand-written one would be.
    inline __attribute__((always_inline)) PlainTarget* PlainCaller(lua_State* L)
    {
        lua_pushnumber(L, (lua_Number)tnBenchBareLua::CURRENT_INSTANCE_KEY);
        lua_rawget(L, LUA_GLOBALSINDEX);
        PlainTarget* target = (PlainTarget*)lua_touserdata(L, -1);
        if (!target || target != g_PlainCheckedCaller)
        {
            target = (PlainTarget*)tnBenchBareLua::Typed(L, -1, g_PlainCallerMetatable, sizeof(PlainTarget));
            g_PlainCheckedCaller = target;
        }
        lua_pop(L, 1);
        return target;
    }

    // Argument 1, checked by its block's size and tag as the engine's are.
    inline __attribute__((always_inline)) const float* PlainVector(lua_State* L)
    {
        return (const float*)tnBenchBareLua::Tagged(L, 1, PLAIN_VECTOR3_BLOCK, tnBenchBareLua::VECTOR3_TAG, g_PlainVectorMetatable);
    }

    inline __attribute__((always_inline)) void SetPlainTarget(PlainTarget* target, const float* v)
    {
        target->m_Position[0] = v[0];
        target->m_Position[1] = v[1];
        target->m_Position[2] = v[2];
        target->m_Dirty = true;
    }

    int PlainSetCallerPosition(lua_State* L)
    {
        PlainTarget* target = PlainCaller(L);
        if (!target)
            return luaL_error(L, "no caller");
        const float* v = PlainVector(L);
        if (!v)
            return luaL_typerror(L, 1, PLAIN_VECTOR3);
        SetPlainTarget(target, v);
        return 0;
    }

    // The least scoped stack check: its end also runs while a Lua error
    // unwinds the call, so it marks the wrapper's frame, which only a normal
    // return reads.
    struct ContractFrame
    {
        ContractFrame* m_Previous;
        bool           m_Unbalanced;
    };
    __thread ContractFrame* t_ContractFrame __attribute__((tls_model("initial-exec"))) = 0;

    struct ContractFrameScope
    {
        ContractFrameScope() : m_Frame{ t_ContractFrame, false } { t_ContractFrame = &m_Frame; }
        ~ContractFrameScope() { t_ContractFrame = m_Frame.m_Previous; }
        ContractFrame m_Frame;
    };

    __attribute__((noinline, cold)) void ContractUnbalanced()
    {
        fprintf(stderr, "unbalanced Lua stack\n");
        abort();
    }

    int ContractWrapper(lua_State* L, lua_CFunction function)
    {
        ContractFrameScope scope;
        int result = function(L);
        if (__builtin_expect(scope.m_Frame.m_Unbalanced, 0))
            ContractUnbalanced();
        return result;
    }

    struct ContractCheck
    {
        ContractCheck(lua_State* L) : m_L(L), m_Top(lua_gettop(L)) {}
        ~ContractCheck()
        {
            if (lua_gettop(m_L) != m_Top)
                t_ContractFrame->m_Unbalanced = true;
        }
        lua_State* m_L;
        int        m_Top;
    };

    // PlainSetCallerPosition under the contract every entry point keeps.
    int PlainSetContractPosition(lua_State* L)
    {
        ContractCheck check(L);
        PlainTarget* target = PlainCaller(L);
        if (!target)
            return luaL_error(L, "no caller");
        // A second argument would name another instance.
        if (check.m_Top == 2 && !lua_isnil(L, 2))
            return luaL_error(L, "only the caller");
        const float* v = PlainVector(L);
        if (!v)
            return luaL_typerror(L, 1, PLAIN_VECTOR3);
        if (isnan(v[0]) || isnan(v[1]) || isnan(v[2]))
            return luaL_error(L, "not numbers");
        SetPlainTarget(target, v);
        return 0;
    }

    int PlainVector3(lua_State* L)
    {
        float* v = (float*)lua_newuserdata(L, PLAIN_VECTOR3_BLOCK);
        for (int i = 0; i < 3; ++i)
            v[i] = (float)luaL_checknumber(L, i + 1);
        v[3] = 0.0f;
        tnBenchBareLua::WriteTag(v, PLAIN_VECTOR3_BLOCK, tnBenchBareLua::VECTOR3_TAG);
        luaL_getmetatable(L, PLAIN_VECTOR3);
        lua_setmetatable(L, -2);
        return 1;
    }

    // Leaves run on the stack; false when the chunk failed.
    bool MakeLoop(lua_State* L, const char* function_expression, const char* argument_expression)
    {
        if (luaL_loadstring(L, LOOP) != 0)
            return false;
        if (luaL_loadstring(L, (std::string("return ") + function_expression + ", " + argument_expression).c_str()) != 0 ||
            lua_pcall(L, 0, 2, 0) != 0)
            return false;
        return lua_pcall(L, 2, 1, 0) == 0;
    }

    void RunLoop(benchmark::State& state, lua_State* L)
    {
        tnBenchBareLua::RunLoopOnTop(state, L, CALLS);
        state.SetItemsProcessed(state.iterations() * CALLS);
    }

    // A register, a collection with one instance, a script context with the go
    // module and a script instance of that object made current.
    struct Scene
    {
        tnGameObject::HRegister   m_Register;
        tnGameObject::HCollection m_Collection;
        tnGameObject::HInstance   m_Instance;
        tnScript::Context*        m_Context;
        lua_State*                L;

        Scene()
        {
            m_Register = tnGameObject::NewRegister();
            m_Collection = tnGameObject::NewCollection("bench_go", 0, m_Register, 16);
            m_Instance = tnGameObject::NewInstance(m_Collection, 0);
            tnGameObject::SetId(m_Collection, m_Instance, "/me");
            m_Context = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_Context);
            L = tnScript::GetContextLuaState(m_Context);
            tnGameObject::InitializeScript(m_Register, m_Context);

            tnGameObject::ScriptInstance* si = (tnGameObject::ScriptInstance*)lua_newuserdata(L, sizeof(tnGameObject::ScriptInstance));
            memset(si, 0, sizeof(*si));
            si->m_Instance = m_Instance;
            si->m_InstanceReference = LUA_NOREF;
            si->m_ScriptDataReference = LUA_NOREF;
            si->m_ContextTableReference = LUA_NOREF;
            luaL_getmetatable(L, tnGameObject::SCRIPT_INSTANCE_TYPE_NAME);
            lua_setmetatable(L, -2);
            tnScript::SetCurrentInstance(L);
            lua_register(L, "noop", Noop);
        }

        ~Scene()
        {
            lua_settop(L, 0);
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
            tnGameObject::DeleteCollection(m_Collection);
            tnScript::ShutdownContext(m_Context);
            tnScript::DestroyContext(m_Context);
            tnGameObject::DeleteRegister(m_Register);
        }
    };
}

static void BM_GoSetPosition(benchmark::State& state)
{
    Scene scene;
    if (!MakeLoop(scene.L, "go.set_position", "vmath.vector3(1, 2, 3)"))
    {
        state.SkipWithError(lua_tostring(scene.L, -1));
        return;
    }
    RunLoop(state, scene.L);
    if (tnGameObject::GetPosition(scene.m_Instance).getZ() != 3.0f)
        state.SkipWithError("the position was not set");
}
BENCHMARK(BM_GoSetPosition);

static void BM_ContextCFunctionCall(benchmark::State& state)
{
    Scene scene;
    if (!MakeLoop(scene.L, "noop", "vmath.vector3(1, 2, 3)"))
    {
        state.SkipWithError(lua_tostring(scene.L, -1));
        return;
    }
    RunLoop(state, scene.L);
}
BENCHMARK(BM_ContextCFunctionCall);

static void BM_BareCFunctionCall(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "noop", Noop);
    if (!MakeLoop(L, "noop", "{ 1, 2, 3 }"))
    {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    RunLoop(state, L);
    lua_close(L);
}
BENCHMARK(BM_BareCFunctionCall);

namespace
{
    // A bare state with the standard libraries, the plain vector metatable and plain_vector3.
    lua_State* NewPlainState()
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaL_newmetatable(L, PLAIN_VECTOR3);
        lua_pop(L, 1);
        lua_register(L, "plain_vector3", PlainVector3);
        return L;
    }

    // Runs the loop over set_position, checks that it reached target and closes L.
    void RunPlainSetPosition(benchmark::State& state, lua_State* L, lua_CFunction set_position, const PlainTarget* target)
    {
        lua_register(L, "plain_set_position", set_position);
        if (!MakeLoop(L, "plain_set_position", "plain_vector3(1, 2, 3)"))
        {
            state.SkipWithError(lua_tostring(L, -1));
        }
        else
        {
            RunLoop(state, L);
            if (!target->m_Dirty || target->m_Position[2] != 3.0f)
                state.SkipWithError("the position was not set");
        }
        lua_close(L);
    }
}

static void BM_PlainCSetPosition(benchmark::State& state)
{
    g_PlainTarget = PlainTarget();
    RunPlainSetPosition(state, NewPlainState(), PlainSetPosition, &g_PlainTarget);
}
BENCHMARK(BM_PlainCSetPosition);

namespace
{
    // A plain state with a caller made current, as go.set_position finds it.
    lua_State* NewPlainCallerState(PlainTarget** out_caller)
    {
        lua_State* L = NewPlainState();
        luaL_getmetatable(L, PLAIN_VECTOR3);
        g_PlainVectorMetatable = lua_topointer(L, -1);
        lua_pop(L, 1);
        lua_newtable(L);
        g_PlainCallerMetatable = lua_topointer(L, -1);
        PlainTarget* caller = 0;
        int caller_ref = LUA_NOREF;
        tnBenchBareLua::NewInstances(L, lua_gettop(L), 1, &caller_ref, &caller);
        lua_pop(L, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, caller_ref);
        tnBenchBareLua::SetCurrent(L);
        lua_pop(L, 1);
        g_PlainCheckedCaller = 0;
        *out_caller = caller;
        return L;
    }
}

static void BM_PlainCSetCallerPosition(benchmark::State& state)
{
    PlainTarget* caller = 0;
    lua_State* L = NewPlainCallerState(&caller);
    RunPlainSetPosition(state, L, PlainSetCallerPosition, caller);
}
BENCHMARK(BM_PlainCSetCallerPosition);

static void BM_PlainCSetContractPosition(benchmark::State& state)
{
    PlainTarget* caller = 0;
    lua_State* L = NewPlainCallerState(&caller);
    lua_pushlightuserdata(L, (void*)ContractWrapper);
    luaJIT_setmode(L, -1, LUAJIT_MODE_WRAPCFUNC | LUAJIT_MODE_ON);
    lua_pop(L, 1);
    RunPlainSetPosition(state, L, PlainSetContractPosition, caller);
}
BENCHMARK(BM_PlainCSetContractPosition);
