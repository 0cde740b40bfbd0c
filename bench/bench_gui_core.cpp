// The GUI core's per-frame paths, each beside a bare baseline in the same run:
// a scene update of 512 nodes with 128 running animations against the easing
// loop over 128 floats, a world transform 8 levels deep against the same
// Matrix4 products, and the dispatch of an empty update against a bare
// lua_pcall of an empty function.
#include <benchmark/benchmark.h>

#include <string.h>
#include <string>
#include <vector>
#include <lua.hpp>

#include "gui/gui.h"
#include "gui/gui_private.h"
#include "gui/gui_script.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t NODES = 512;
    const uint32_t ANIMATIONS = 128;
    const uint32_t DEPTH = 8;
    const float DT = 1.0f / 60.0f;

    // The remainder stays below TYPE_CUSTOM, so the curves cycle through the types before it and
    // never reach the custom one.
    uint32_t CurveOf(uint32_t i) { return i % tnEasing::TYPE_CUSTOM; }
    // Runs from 0.5 to 1.49 seconds and repeats after 100: index 99 gives 1.49, index 100 gives
    // 0.5 again. The spread keeps the animations from all wrapping in the same frame.
    float DurationOf(uint32_t i) { return 0.5f + 0.01f * (float)(i % 100); }
    // Whole numbers from 0 to 36; index 37 starts again at 0.
    float TargetOf(uint32_t i) { return (float)(i % 37); }

    // A script context with a GUI context and one scene.
    struct Fixture
    {
        // The order matters: the GUI context is given the script context, and the scene and script
        // are made from the GUI context.
        Fixture()
        {
            tnLib::SetDebugEnabled(false);
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_ScriptContext);
            L = tnScript::GetContextLuaState(m_ScriptContext);
            tnGui::NewContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_DefaultProjectWidth = 640;
            params.m_DefaultProjectHeight = 960;
            m_Context = tnGui::NewContext(&params);
            tnGui::NewSceneParams scene_params;
            m_Scene = tnGui::NewScene(m_Context, &scene_params);
            m_Script = tnGui::NewScript(m_Context);
        }

        // Releases in dependency order: the script and scene go before the GUI context they came
        // from, and the script context goes last.
        ~Fixture()
        {
            tnGui::DeleteScript(m_Script);
            tnGui::DeleteScene(m_Scene);
            tnGui::DeleteContext(m_Context);
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // Compiles the code into the fixture's script and attaches it to the scene. On failure it
        // returns false with nothing attached. It does not run init.
        bool Load(const char* code)
        {
            tnLuaTDF::LuaSource source;
            memset((void*)&source, 0, sizeof(source));
            source.m_Filename = "bench.gui_script";
            // The message borrows the caller's text; the cast only fits the field type. The length
            // leaves out the terminating zero.
            source.m_Script.m_Data = (uint8_t*)code;
            source.m_Script.m_ArrayCount = (uint32_t)strlen(code);
            if (tnGui::SetScript(m_Script, &source) != tnGui::RESULT_OK)
                return false;
            tnGui::SetSceneScript(m_Scene, m_Script);
            return true;
        }

        tnScript::Context* m_ScriptContext;
        lua_State*         L;
        tnGui::Context*    m_Context;
        tnGui::Scene*      m_Scene;
        tnGui::Script*     m_Script;
    };
}

static void BM_UpdateScene(benchmark::State& state)
{
    Fixture fixture;
    // The script defines no update function, so the measurement is about nodes and animations and
    // not about script code.
    if (!fixture.Load("function init(self) end"))
    {
        state.SkipWithError("the script did not load");
        return;
    }
    tnGui::Scene* scene = fixture.m_Scene;
    std::vector<tnGui::HNode> nodes;
    for (uint32_t i = 0; i < NODES; ++i)
        nodes.push_back(tnGui::NewNode(scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(10, 10, 0), tnGui::NODE_TYPE_BOX));
    // Looping, so that none ever finishes.
    for (uint32_t i = 0; i < ANIMATIONS; ++i)
    {
        // 512 / 128 = 4, so every fourth node is animated: animation 1 uses node 4 and animation
        // 127 uses node 508. All nodes are created before the first property address is taken.
        tnGui::InternalNode* n = tnGui::GetNode(scene, nodes[i * (NODES / ANIMATIONS)]);
        // The target is the address of a single float, the first component of the position, which
        // matches the one float per record in the baseline.
        tnGui::AnimateNode(scene, nodes[i * (NODES / ANIMATIONS)], &n->m_Properties[tnGui::PROPERTY_POSITION][0], TargetOf(i),
                           tnEasing::Curve(CurveOf(i)), tnGui::PLAYBACK_LOOP_FORWARD, DurationOf(i), 0.0f, 1.0f, 0, 0, 0);
    }
    // Guards the result: with fewer animations stored, the time per item would be wrong.
    if (scene->m_Animations.Size() != ANIMATIONS)
    {
        state.SkipWithError("animations were not stored");
        return;
    }
    for (auto _ : state)
    {
        tnGui::UpdateScene(scene, DT);
        benchmark::ClobberMemory();
    }
    // Items are animations and not nodes, the same unit as in BM_BareEasingLoop.
    state.SetItemsProcessed(state.iterations() * ANIMATIONS);
}
BENCHMARK(BM_UpdateScene)->Unit(benchmark::kMicrosecond);

// Baseline: the same curves sampled into 128 floats from packed records.
static void BM_BareEasingLoop(benchmark::State& state)
{
    struct Bare
    {
        float*          m_Value;
        tnEasing::Curve m_Curve;
        float           m_From;
        float           m_To;
        float           m_Elapsed;
        float           m_Duration;
    };
    // Sized once and never grown, because the records below keep pointers to its elements.
    std::vector<float> values(ANIMATIONS, 0.0f);
    std::vector<Bare> bare;
    for (uint32_t i = 0; i < ANIMATIONS; ++i)
        bare.push_back({ &values[i], tnEasing::Curve(CurveOf(i)), 0.0f, TargetOf(i), 0.0f, DurationOf(i) });
    for (auto _ : state)
    {
        for (Bare& b : bare)
        {
            b.m_Elapsed += DT;
            // One subtraction is enough, as a step of 1/60 is far shorter than the shortest
            // duration of 0.5. It also keeps the excess: with duration 0.51, step 31 reaches about
            // 0.5167 and wraps to about 0.0067.
            if (b.m_Elapsed >= b.m_Duration)
                b.m_Elapsed -= b.m_Duration;
            // After the wrap, elapsed is below duration, so the ratio passed to the curve lies
            // from 0 up to but not including 1.
            const float e = tnEasing::GetValue(b.m_Curve, b.m_Elapsed / b.m_Duration);
            *b.m_Value = b.m_From + (b.m_To - b.m_From) * e;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ANIMATIONS);
}
BENCHMARK(BM_BareEasingLoop)->Unit(benchmark::kMicrosecond);

static tnVMath::Matrix4 LevelTransform(uint32_t level)
{
    const float angle = 0.1f * (float)(level + 1);
    tnVMath::Matrix4 m = tnVMath::Matrix4::rotationZ(angle);
    m.setTranslation(tnVMath::Vector3(10.0f * (float)level, 5.0f, 0.0f));
    return m;
}

static void BM_CalculateNodeTransform(benchmark::State& state)
{
    Fixture fixture;
    tnGui::Scene* scene = fixture.m_Scene;
    tnGui::SetSceneAdjustReference(scene, tnGui::ADJUST_REFERENCE_NONE);
    tnGui::HNode parent = 0;
    tnGui::HNode node = 0;
    for (uint32_t level = 0; level < DEPTH; ++level)
    {
        node = tnGui::NewNode(scene, tnVMath::Point3(10.0f * (float)level, 5.0f, 0.0f), tnVMath::Vector3(1, 1, 0), tnGui::NODE_TYPE_BOX);
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_ROTATION, tnVMath::Vector4(0, 0, 5.7f * (float)(level + 1), 0));
        // Zero means no parent yet, so level 0 stays the root and each later node hangs under the
        // one before it. After the loop, node is the deepest, with seven ancestors.
        if (parent)
            tnGui::SetNodeParent(scene, node, parent, false);
        parent = node;
    }
    tnVMath::Matrix4 transform;
    for (auto _ : state)
    {
        // Only the deepest node is asked for, so its result has to take in the whole chain above
        // it.
        tnGui::CalculateNodeTransform(scene, node, 0, &transform);
        benchmark::DoNotOptimize(transform);
    }
}
BENCHMARK(BM_CalculateNodeTransform);

// Baseline: the same chain of eight products of stored matrices.
static void BM_BareMatrixChain(benchmark::State& state)
{
    tnVMath::Matrix4 levels[DEPTH];
    for (uint32_t level = 0; level < DEPTH; ++level)
        levels[level] = LevelTransform(level);
    // Makes the stored matrices opaque to the compiler, which could otherwise work out the product
    // in advance.
    benchmark::DoNotOptimize(levels);
    for (auto _ : state)
    {
        // Starts with the root and multiplies each child on the right, so eight levels take seven
        // multiplications.
        tnVMath::Matrix4 transform = levels[0];
        for (uint32_t level = 1; level < DEPTH; ++level)
            transform = transform * levels[level];
        benchmark::DoNotOptimize(transform);
    }
}
BENCHMARK(BM_BareMatrixChain);

static void BM_DispatchEmptyUpdate(benchmark::State& state)
{
    Fixture fixture;
    // The body is empty, so what remains is the cost of getting into the function and back.
    if (!fixture.Load("function update(self, dt) end"))
    {
        state.SkipWithError("the script did not load");
        return;
    }
    for (auto _ : state)
    {
        if (tnGui::RunScriptFunction(fixture.m_Scene, tnGui::SCRIPT_FUNCTION_UPDATE, DT) != tnGui::RESULT_OK)
        {
            state.SkipWithError("the dispatch failed");
            // Leaves the loop after the error is reported; the fixture is still torn down on the
            // way out.
            break;
        }
    }
}
BENCHMARK(BM_DispatchEmptyUpdate);

// Baseline: a bare protected call of an empty function in the same state.
static void BM_BareLuaPcall(benchmark::State& state)
{
    Fixture fixture;
    lua_State* L = fixture.L;
    // Loading pushes the chunk, calling it leaves the inner function on the stack, and luaL_ref
    // pops that into the registry. The stack is then back where it started.
    luaL_loadstring(L, "return function() end");
    lua_call(L, 0, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        // Pushed again each time because lua_pcall pops the function it calls. With no arguments
        // and no results, the stack does not grow over the iterations.
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 0, 0) != 0)
        {
            state.SkipWithError("the call failed");
            break;
        }
    }
    // Must happen before the fixture's destructor, which shuts down the script context this Lua
    // state belongs to.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
BENCHMARK(BM_BareLuaPcall);
