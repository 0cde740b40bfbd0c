// The gui module's node calls from a gui script, each beside a baseline in
// the same Lua state and run: a million gui.set_position calls against a
// million calls of an empty C function with the same arguments, and a
// million gui.get_position calls (each making a vector3) against a million
// vmath.vector3(x, y, z) made in Lua.
#include <benchmark/benchmark.h>

#include <string.h>
#include <lua.hpp>

#include "gui/gui.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tlib/tlib.h"

namespace
{
    const int CALLS = 1000000;

    // Every update runs the loop over `bench_call` once.
    const char SCRIPT[] =
        "function init(self)\n"
        "  node = gui.get_node('node')\n"
        "  value = vmath.vector3(1, 2, 3)\n"
        "end\n"
        "function update(self, dt)\n"
        "  bench_call(node, value)\n"
        "end\n";

    const char LOOPS[] =
        "local calls = ...\n"
        "local set_position, get_position, vector3 = gui.set_position, gui.get_position, vmath.vector3\n"
        "local empty = empty\n"
        "loops = {\n"
        "  set_position = function(n, v) for i = 1, calls do set_position(n, v) end end,\n"
        "  empty = function(n, v) for i = 1, calls do empty(n, v) end end,\n"
        "  get_position = function(n, v) local p for i = 1, calls do p = get_position(n) end return p end,\n"
        "  vector3 = function(n, v) local p for i = 1, calls do p = vector3(1, 2, 3) end return p end,\n"
        "}\n";

    int Empty(lua_State*)
    {
        return 0;
    }

    // A script context, a GUI context and a scene of one node running SCRIPT.
    struct Fixture
    {
        Fixture()
        {
            tnLib::SetDebugEnabled(false);
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_ScriptContext);
            L = tnScript::GetContextLuaState(m_ScriptContext);
            lua_register(L, "empty", Empty);
            tnGui::NewContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_DefaultProjectWidth = 640;
            params.m_DefaultProjectHeight = 960;
            m_Context = tnGui::NewContext(&params);
            tnGui::NewSceneParams scene_params;
            m_Scene = tnGui::NewScene(m_Context, &scene_params);
            const tnGui::HNode node = tnGui::NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(10, 10, 0), tnGui::NODE_TYPE_BOX);
            tnGui::SetNodeId(m_Scene, node, "node");
            m_Script = tnGui::NewScript(m_Context);

            tnLuaTDF::LuaSource source;
            memset((void*)&source, 0, sizeof(source));
            source.m_Filename = "bench.gui_script";
            source.m_Script.m_Data = (uint8_t*)SCRIPT;
            source.m_Script.m_ArrayCount = (uint32_t)strlen(SCRIPT);
            m_Ready = tnGui::SetScript(m_Script, &source) == tnGui::RESULT_OK;
            tnGui::SetSceneScript(m_Scene, m_Script);
            m_Ready = m_Ready && luaL_loadstring(L, LOOPS) == 0;
            if (m_Ready)
            {
                lua_pushinteger(L, CALLS);
                m_Ready = lua_pcall(L, 1, 0, 0) == 0;
            }
            lua_settop(L, 0);
            m_Ready = m_Ready && tnGui::InitScene(m_Scene) == tnGui::RESULT_OK;
        }

        ~Fixture()
        {
            tnGui::DeleteScript(m_Script);
            tnGui::DeleteScene(m_Scene);
            tnGui::DeleteContext(m_Context);
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // Makes loops[name] the function the script's update calls.
        void Select(const char* name)
        {
            lua_getglobal(L, "loops");
            lua_getfield(L, -1, name);
            lua_setglobal(L, "bench_call");
            lua_pop(L, 1);
        }

        tnScript::Context* m_ScriptContext;
        lua_State*         L;
        tnGui::Context*    m_Context;
        tnGui::Scene*      m_Scene;
        tnGui::Script*     m_Script;
        bool               m_Ready;
    };

    void RunLoop(benchmark::State& state, const char* loop)
    {
        Fixture fixture;
        if (!fixture.m_Ready)
        {
            state.SkipWithError("the script did not load");
            return;
        }
        fixture.Select(loop);
        for (auto _ : state)
        {
            if (tnGui::UpdateScene(fixture.m_Scene, 1.0f / 60.0f) != tnGui::RESULT_OK)
            {
                state.SkipWithError("the loop raised an error");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations() * CALLS);
    }
}

static void BM_SetPosition(benchmark::State& state)
{
    RunLoop(state, "set_position");
}
BENCHMARK(BM_SetPosition)->Unit(benchmark::kMillisecond);

// Baseline: an empty C function of the same Lua state, called with the same arguments.
static void BM_EmptyCFunction(benchmark::State& state)
{
    RunLoop(state, "empty");
}
BENCHMARK(BM_EmptyCFunction)->Unit(benchmark::kMillisecond);

static void BM_GetPosition(benchmark::State& state)
{
    RunLoop(state, "get_position");
}
BENCHMARK(BM_GetPosition)->Unit(benchmark::kMillisecond);

// Baseline: the vector3 made in Lua.
static void BM_Vector3InLua(benchmark::State& state)
{
    RunLoop(state, "vector3");
}
BENCHMARK(BM_Vector3InLua)->Unit(benchmark::kMillisecond);
