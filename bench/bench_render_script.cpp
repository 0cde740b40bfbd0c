// Recording one command from a render script (render.set_viewport called
// from Lua) against a bare Lua-to-C call of the same arguments, both in a Lua
// loop of 1000 calls; the instance's update running an empty `update`
// against a raw lua_pcall of an empty function; and the text vertices of an
// 8192-character frame with every glyph cached against a bare loop writing
// the same 112-byte vertices.
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_test_util.h"
#include "render/render.h"
#include "render/render_private.h"
#include "render/render_script.h"
#include "render/render_script_private.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace
{
    // Both the length of the Lua loop and the capacity of the command buffer, so one run of
    // `record` fills the buffer and Run has to empty it again.
    const int CALLS = 1000;

    // Reads none of its arguments and returns no results, which leaves the Lua loop, the pushing
    // of four numbers and the call itself as the cost.
    int BareCall(lua_State*)
    {
        return 0;
    }

    // Used twice: as the source of the render script and, through luaL_dostring, as a plain chunk
    // that defines the loops as globals for Run.
    const char* const SCRIPT =
        "function record(n)\n"
        "  for i = 1, n do render.set_viewport(0, 0, 640, 480) end\n"
        "end\n"
        "function bare(n)\n"
        "  for i = 1, n do bare_call(0, 0, 640, 480) end\n"
        "end\n"
        "function update(self) end\n";

    // A render context without device, its script and one instance.
    struct ScriptScene
    {
        // The script context comes first because the render context is created with it, then the
        // script, then its instance. The last two lines make that instance current, so that
        // render.set_viewport, called from Run outside an update, has an instance to record into.
        ScriptScene()
        {
            tnTDF::BuildDescriptorRegistry();
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_ScriptContext);
            m_L = tnScript::GetContextLuaState(m_ScriptContext);
            tnRender::RenderContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_CommandBufferSize = CALLS;
            m_Render = tnRender::NewRenderContext(0, params);
            tnLuaTDF::LuaSource source;
            // Zeroes the fields that are not set below, so none of them holds a stray value.
            memset((void*)&source, 0, sizeof(source));
            // Points straight at the literal without a copy; the length from strlen leaves out the
            // terminating zero.
            source.m_Script.m_Data = (uint8_t*)SCRIPT;
            source.m_Script.m_ArrayCount = (uint32_t)strlen(SCRIPT);
            source.m_Filename = "bench.render_script";
            m_Script = tnRender::NewRenderScript(m_Render, &source);
            m_Instance = tnRender::NewRenderScriptInstance(m_Render, m_Script);
            lua_register(m_L, "bare_call", BareCall);
            // Functions defined by the chunk were cleared: define the loops again.
            luaL_dostring(m_L, SCRIPT);
            // SetCurrentInstance takes its value from the Lua stack, so the instance is first
            // fetched from the registry by its reference.
            lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_Instance->m_InstanceReference);
            tnScript::SetCurrentInstance(m_L);
        }

        ~ScriptScene()
        {
            // Puts nil in place of the current instance before that instance is deleted. The rest
            // then goes in the reverse order of creation, with the script context last because the
            // others were built on it.
            lua_pushnil(m_L);
            tnScript::SetCurrentInstance(m_L);
            tnRender::DeleteRenderScriptInstance(m_Instance);
            tnRender::DeleteRenderScript(m_Render, m_Script);
            tnRender::DeleteRenderContext(m_Render);
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // The function must be a global taking the loop count. lua_call is unprotected, so a Lua
        // error is not caught here.
        void Run(const char* function)
        {
            lua_getglobal(m_L, function);
            lua_pushinteger(m_L, CALLS);
            lua_call(m_L, 1, 0);
            // Drops the recorded commands, as a second run would otherwise find the buffer full.
            // It also runs for `bare`, where nothing was recorded, so both benchmarks carry the
            // same overhead.
            m_Instance->m_CommandBuffer.SetSize(0);
        }

        tnScript::Context*              m_ScriptContext;
        lua_State*                      m_L;
        tnRender::RenderContext*        m_Render;
        tnRender::RenderScript*         m_Script;
        tnRender::RenderScriptInstance* m_Instance;
    };

    void BM_RecordSetViewport(benchmark::State& state)
    {
        ScriptScene scene;
        for (auto _ : state)
            scene.Run("record");
        // Counts calls, not runs of the loop, so both rates are per call from Lua.
        state.SetItemsProcessed(state.iterations() * CALLS);
    }
    BENCHMARK(BM_RecordSetViewport);

    void BM_BareLuaToCCall(benchmark::State& state)
    {
        ScriptScene scene;
        for (auto _ : state)
            scene.Run("bare");
        state.SetItemsProcessed(state.iterations() * CALLS);
    }
    BENCHMARK(BM_BareLuaToCCall);

    // The whole per-frame update of an instance whose `update` does nothing.
    void BM_UpdateEmptyRenderScript(benchmark::State& state)
    {
        ScriptScene scene;
        // The constructor left an instance current; clearing it lets the update start without one.
        tnScript::ClearCurrentInstance(scene.m_L);
        for (auto _ : state)
        {
            if (tnRender::UpdateRenderScriptInstance(scene.m_Instance, 1.0f / 60.0f) != tnRender::RENDER_SCRIPT_RESULT_OK)
            {
                state.SkipWithError("update failed");
                return;
            }
        }
    }
    BENCHMARK(BM_UpdateEmptyRenderScript);

    // Baseline: a raw protected call of an empty Lua function with two arguments.
    void BM_RawLuaPcall(benchmark::State& state)
    {
        ScriptScene scene;
        lua_State* L = scene.m_L;
        luaL_loadstring(L, "return function(self, dt) end");
        // Runs the loaded chunk, which leaves the inner function on the stack. luaL_ref then pops
        // it into the registry, so compiling stays outside the timed loop.
        lua_pcall(L, 0, 1, 0);
        const int function = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            // lua_pcall consumes the function and its arguments, so all three are pushed afresh in
            // each iteration. The nil stands in for self.
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_pushnil(L);
            lua_pushnumber(L, 1.0 / 60.0);
            // A failed call leaves its error message on the stack; popping it keeps the stack from
            // growing.
            if (lua_pcall(L, 2, 0, 0) != 0)
                lua_pop(L, 1);
        }
        luaL_unref(L, LUA_REGISTRYINDEX, function);
    }
    BENCHMARK(BM_RawLuaPcall);

    // 1024 texts of seven letters fill the 8192 characters of a frame.
    const uint32_t TEXT_COUNT = 1024;
    // Its letters must be the ones TextScene marks as cached, 'a' to 'g', and its length is the 7
    // in FRAME_VERTICES.
    const char* const TEXT = "abcdefg";
    // 1024 * 7 = 7168 glyphs, below the 8192 that TextScene allocates for, so the buffer does not
    // cut the output short.
    const uint32_t FRAME_VERTICES = TEXT_COUNT * 7 * tnRender::VERTICES_PER_GLYPH;

    struct TextScene
    {
        TextScene()
        : m_FontMap(tnTest::NewTestFontMapWithoutTexture()), m_Vertices(8192 * tnRender::VERTICES_PER_GLYPH)
        {
            // Every glyph cached in this frame: nothing reaches the device.
            for (uint32_t c = 'a'; c <= 'g'; ++c)
            {
                // Changes the font map's own glyph in place. Its frame equals the text context's
                // frame 0, and the cache positions lie 10 apart, so 'c' sits at x = 20.
                tnRender::Glyph* glyph = tnRender::GetGlyph(m_FontMap, c);
                glyph->m_InCache = 1;
                glyph->m_X = (int32_t)(c - 'a') * 10;
                glyph->m_Frame = 0;
            }
            m_TextContext.m_Frame = 0;
            memset((void*)&m_Entry, 0, sizeof(m_Entry));
            m_Entry.m_WorldTransform = tnVMath::Matrix4::identity();
            m_Entry.m_FontMap = m_FontMap;
            m_Entry.m_FaceColor = 0xFFFFFFFF;
            // So wide that the seven letters never reach the line limit.
            m_Entry.m_Width = 1e30f;
            m_Entry.m_Leading = 1.0f;
        }
        ~TextScene() { tnRender::DeleteFontMap(m_FontMap); }

        tnRender::FontMap*                 m_FontMap;
        tnRender::TextContext              m_TextContext;
        tnRender::TextEntry                m_Entry;
        std::vector<tnRender::GlyphVertex> m_Vertices;
    };

    void BM_TextFrameVertices(benchmark::State& state)
    {
        TextScene scene;
        for (auto _ : state)
        {
            // Starts again at zero in each iteration, so every frame overwrites the same vertices.
            uint32_t written = 0;
            for (uint32_t i = 0; i < TEXT_COUNT; ++i)
            {
                scene.m_Entry.m_WorldTransform.setTranslation(tnVMath::Vector3(0.0f, (float)i, 0.0f));
                // Each text is appended behind the one before: the target moves on by the vertices
                // written and the remaining capacity shrinks by the same number.
                written += tnRender::CreateFontVertexData(scene.m_TextContext, scene.m_FontMap, TEXT, scene.m_Entry, 1.0f / 64, 1.0f / 64,
                                                          scene.m_Vertices.data() + written, (uint32_t)scene.m_Vertices.size() - written);
            }
            benchmark::DoNotOptimize(scene.m_Vertices.data());
            // A different count would mean glyphs were dropped or added, and the comparison with
            // the bare loop, which writes exactly FRAME_VERTICES, would no longer hold.
            if (written != FRAME_VERTICES)
                state.SkipWithError("unexpected vertex count");
        }
        state.SetItemsProcessed(state.iterations() * FRAME_VERTICES);
    }
    BENCHMARK(BM_TextFrameVertices)->Unit(benchmark::kMicrosecond);

    // The same vertices from a loop that only stores their values.
    void BM_BareVertexLoop(benchmark::State& state)
    {
        // Allocated once outside the loop, so only the stores are timed.
        std::vector<tnRender::GlyphVertex> vertices(FRAME_VERTICES);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < FRAME_VERTICES; ++i)
            {
                tnRender::GlyphVertex& v = vertices[i];
                const float f = (float)i;
                v.m_Position[0] = f;
                v.m_Position[1] = f;
                v.m_Position[2] = 0.0f;
                v.m_Position[3] = 1.0f;
                v.m_UV[0] = f;
                v.m_UV[1] = f;
                for (int c = 0; c < 4; ++c)
                {
                    v.m_FaceColor[c] = 1.0f;
                    v.m_OutlineColor[c] = 0.0f;
                    v.m_ShadowColor[c] = 0.0f;
                    v.m_SdfParams[c] = 0.25f;
                }
                v.m_LayerMask[0] = v.m_LayerMask[1] = v.m_LayerMask[2] = 1.0f;
            }
            // Makes the stored values count as used; otherwise the compiler could drop the whole
            // loop.
            benchmark::DoNotOptimize(vertices.data());
        }
        state.SetItemsProcessed(state.iterations() * FRAME_VERTICES);
    }
    BENCHMARK(BM_BareVertexLoop)->Unit(benchmark::kMicrosecond);
}
