// The GUI render pass of one scene of 512 nodes on one atlas (128 boxes, 128
// nine-slice boxes, 128 pies and 128 texts): RenderScene, the node renderers,
// the upload and the dispatch of the render objects and texts, against a bare
// loop writing the same vertex bytes (each vertex a corner of its node moved
// by the node's matrix, with its colour and texture coordinates).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_gui.h"
#include "tlib/tlib.h"

namespace
{
    using namespace tnGameObject;

    const uint32_t KIND_COUNT = 128;

    // Made by the scene's init through the builder's global gui_setup.
    const char* const SETUP =
        "gui_setup = function(self)\n"
        "  for i = 0, 127 do\n"
        "    local x, y = i % 16 * 4, math.floor(i / 16) * 8\n"
        "    local box = gui.new_box_node(vmath.vector3(x, y, 0), vmath.vector3(4, 4, 0))\n"
        "    gui.set_texture(box, 'frames'); gui.play_flipbook(box, 'still')\n"
        "    local panel = gui.new_box_node(vmath.vector3(x, y + 2, 0), vmath.vector3(4, 4, 0))\n"
        "    gui.set_texture(panel, 'frames'); gui.play_flipbook(panel, 'still'); gui.set_slice9(panel, vmath.vector4(1, 1, 1, 1))\n"
        "  end\n"
        "  for i = 0, 127 do\n"
        "    local pie = gui.new_pie_node(vmath.vector3(i % 16 * 4, 32 + math.floor(i / 16) * 4, 0), vmath.vector3(4, 4, 0))\n"
        "    gui.set_texture(pie, 'frames'); gui.play_flipbook(pie, 'still')\n"
        "  end\n"
        "  for i = 0, 127 do\n"
        "    local text = gui.new_text_node(vmath.vector3(i % 16 * 4, 48 + math.floor(i / 16) * 2, 0), 'AB')\n"
        "    gui.set_font(text, 'sans')\n"
        "  end\n"
        "end\n";

    struct Hud
    {
        Hud()
        {
            tnLib::SetDebugEnabled(false);
            tnBenchGameSys::GameLimits limits;
            limits.m_RenderObjects = 256;
            m_Game = new tnBenchGameSys::Game(limits);
            lua_State* L = tnScript::GetContextLuaState(m_Game->m_Script);
            luaL_dostring(L, SETUP);
            m_Game->Spawn("/gui_builder.goc", 0, tnVMath::Point3(0, 0, 0));
            m_Game->Frame();
            m_World = (tnGameSystem::GuiWorld*)m_Game->World("guic");
        }

        // One render pass of the collection; nothing is drawn.
        void Render()
        {
            tnRender::RenderListBegin(m_Game->m_Render);
            tnGameObject::Render(m_Game->m_Collection);
            tnRender::DrawRenderList(m_Game->m_Render, m_Game->m_NoTags, 0);
            tnRender::ClearRenderObjects(m_Game->m_Render);
        }

        tnBenchGameSys::Game*    m_Game;
        tnGameSystem::GuiWorld*  m_World;
    };

    Hud& SharedHud()
    {
        static Hud hud;
        return hud;
    }

    void BM_GuiRenderPass(benchmark::State& state)
    {
        Hud& hud = SharedHud();
        for (auto _ : state)
            hud.Render();
        state.counters["nodes"] = (double)tnGui::GetNodeCount(hud.m_World->m_Components[0]->m_Scene);
        state.counters["vertices"] = (double)hud.m_World->m_ClientVertexBuffer.Size();
        state.counters["render_objects"] = (double)hud.m_World->m_GuiRenderObjects.Size();
        state.SetItemsProcessed((int64_t)state.iterations() * 4 * KIND_COUNT);
    }
    BENCHMARK(BM_GuiRenderPass)->Unit(benchmark::kMicrosecond);

    // The vertices of the same pass, each a unit-square corner transformed by
    // its node's matrix, written with texture coordinates and colour.
    void BM_GuiVertexBareWrite(benchmark::State& state)
    {
        Hud& hud = SharedHud();
        hud.Render();
        const uint32_t count = hud.m_World->m_ClientVertexBuffer.Size();
        std::vector<tnGameSystem::BoxVertex> vertices(count);
        std::vector<tnVMath::Matrix4> matrices(4 * KIND_COUNT);
        for (uint32_t i = 0; i < matrices.size(); ++i)
            matrices[i] = tnVMath::Matrix4::translation(tnVMath::Vector3((float)(i % 16), (float)(i / 16), 0.0f));
        const uint32_t per_node = count / (uint32_t)matrices.size() + 1;
        for (auto _ : state)
        {
            for (uint32_t v = 0; v < count; ++v)
            {
                const tnVMath::Matrix4& m = matrices[v / per_node];
                const float x = (float)(v & 1), y = (float)((v >> 1) & 1);
                const tnVMath::Vector4 p = m[0] * x + m[1] * y + m[3];
                tnGameSystem::BoxVertex& out = vertices[v];
                out.m_Position[0] = p.getX();
                out.m_Position[1] = p.getY();
                out.m_Position[2] = p.getZ();
                out.m_UV[0] = x;
                out.m_UV[1] = y;
                out.m_Color[0] = out.m_Color[1] = out.m_Color[2] = out.m_Color[3] = 1.0f;
            }
            benchmark::ClobberMemory();
        }
        state.counters["vertices"] = (double)count;
        state.SetItemsProcessed((int64_t)state.iterations() * 4 * KIND_COUNT);
    }
    BENCHMARK(BM_GuiVertexBareWrite)->Unit(benchmark::kMicrosecond);
}
