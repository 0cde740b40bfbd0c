// Frames of 10,000 sprites of one material and of a 256 x 256 tile map of two
// layers: update, render callbacks and the dispatch that writes the vertices
// (a draw whose predicate has no tags dispatches every run but draws
// nothing), each beside the bare cost of producing the same vertex bytes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "bench_graphics_common.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/gamesys.h"
#include "render/render.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace
{
    using namespace tnGameObject;

    const uint32_t SPRITE_COUNT = 10000;
    const uint32_t MAP_SIDE = 256;

    // A render context, a factory over the game-system test resources and a
    // register with the game-system component types.
    struct Game
    {
        Game()
        {
            tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
            tnTDF::BuildDescriptorRegistry();
            m_Script = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_Script);
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = 64;
            params.m_ScriptContext = m_Script;
            m_Render = tnRender::NewRenderContext(graphics, params);
            tnResource::FactoryParams factory_params;
            m_Factory = tnResource::CreateFactory(&factory_params, (std::string("file:") + TN_GAMESYS_FIXTURE_DIR).c_str());
            tnGameSystem::RegisterResourceTypes(m_Factory, m_Render, &m_Gui, 0, &m_CollisionObjects);
            m_Register = NewRegister();
            InitializeScript(m_Register, m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            RegisterTypes(0, m_Factory, m_Register, m_Script, &m_ScriptContexts);
            m_Sprites.m_RenderContext = m_Render;
            m_Sprites.m_MaxSpriteCount = SPRITE_COUNT;
            m_Sprites.m_Subpixels = 1;
            m_TileGrids.m_RenderContext = m_Render;
            m_TileGrids.m_MaxTileGridCount = 4;
            m_TileGrids.m_MaxTilesPerLayerCount = 2 * MAP_SIDE * MAP_SIDE;
            m_Labels.m_RenderContext = m_Render;
            m_Labels.m_MaxLabelCount = 4;
            tnGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_CollisionObjects, 0, &m_Gui, &m_Sprites, 0, 0, 0, 0, 0,
                                                 &m_Labels, &m_TileGrids, 0);
            SortComponentTypes(m_Register);
            m_Collection = NewCollection("bench", m_Factory, m_Register, 16384);
            m_NoTags = tnRender::NewPredicate();
            tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, 64, 0, 64, -1, 1));
        }

        ~Game()
        {
            DeleteCollection(m_Collection);
            for (void* prototype : m_Prototypes)
                tnResource::Release(m_Factory, prototype);
            DeleteRegister(m_Register);
            tnRender::DeletePredicate(m_NoTags);
            tnResource::DestroyFactory(m_Factory);
            tnRender::DeleteRenderContext(m_Render);
            tnScript::ShutdownContext(m_Script);
            tnScript::DestroyContext(m_Script);
        }

        HInstance Spawn(const char* prototype_path, uint32_t n, const tnVMath::Point3& position)
        {
            void* prototype = 0;
            if (tnResource::Get(m_Factory, prototype_path, &prototype) != tnResource::RESULT_OK)
            {
                fprintf(stderr, "cannot load %s\n", prototype_path);
                exit(1);
            }
            m_Prototypes.push_back(prototype);
            const std::string id = "/i" + std::to_string(n);
            return tnGameObject::Spawn(m_Collection, (Prototype*)prototype, prototype_path, tnHashString64(id.c_str()), 0, 0, position,
                                       tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1));
        }

        void* World(const char* extension)
        {
            tnResource::ResourceType* type = 0;
            tnResource::FindTypeByExtension(m_Factory, extension, &type);
            uint32_t index = 0;
            FindComponentType(m_Register, type, &index);
            return GetComponentWorld(m_Collection, index);
        }

        // Update, render callbacks and a dispatch of every entry; nothing is drawn.
        void Frame()
        {
            UpdateContext update_context;
            update_context.m_DT = 1.0f / 60.0f;
            Update(m_Collection, &update_context);
            PostUpdate(m_Collection);
            tnRender::RenderListBegin(m_Render);
            Render(m_Collection);
            tnRender::DrawRenderList(m_Render, m_NoTags, 0);
            tnRender::ClearRenderObjects(m_Render);
        }

        tnScript::Context*                   m_Script = 0;
        tnRender::RenderContext*             m_Render = 0;
        tnResource::HFactory                 m_Factory = 0;
        HRegister                            m_Register = 0;
        ScriptContexts                       m_ScriptContexts;
        HCollection                          m_Collection = 0;
        tnRender::Predicate*                 m_NoTags = 0;
        std::vector<void*>                   m_Prototypes;
        tnGameSystem::GuiContext             m_Gui;
        tnGameSystem::CollisionObjectContext m_CollisionObjects;
        tnGameSystem::SpriteContext          m_Sprites;
        tnGameSystem::TileGridContext        m_TileGrids;
        tnGameSystem::LabelContext           m_Labels;
    };

    void BM_SpriteFrame(benchmark::State& state)
    {
        Game game;
        for (uint32_t i = 0; i < SPRITE_COUNT; ++i)
            game.Spawn("/hero.goc", i, tnVMath::Point3((float)(i % 64), (float)(i / 64 % 64), 0));
        game.Frame();
        tnGameSystem::SpriteWorld* world = (tnGameSystem::SpriteWorld*)game.World("spritec");
        for (auto _ : state)
            game.Frame();
        state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
        state.counters["ns_per_sprite"] = benchmark::Counter((double)SPRITE_COUNT, benchmark::Counter::kIsIterationInvariantRate |
                                                                                       benchmark::Counter::kInvert);
        state.SetBytesProcessed(state.iterations() * SPRITE_COUNT * 4 * sizeof(tnGameSystem::SpriteVertex));
    }
    BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMicrosecond);

    // The vertex bytes of the same frame, copied.
    void BM_SpriteVertexMemcpy(benchmark::State& state)
    {
        const size_t bytes = (size_t)SPRITE_COUNT * 4 * sizeof(tnGameSystem::SpriteVertex);
        std::vector<uint8_t> from(bytes, 1), to(bytes);
        for (auto _ : state)
        {
            memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    }
    BENCHMARK(BM_SpriteVertexMemcpy)->Unit(benchmark::kMicrosecond);

    void BM_TileMapFrame(benchmark::State& state)
    {
        Game game;
        HInstance map = game.Spawn("/map_huge.goc", 0, tnVMath::Point3(0, 0, 0));
        game.Frame();
        tnGameSystem::TileGridWorld* world = (tnGameSystem::TileGridWorld*)game.World("tilemapc");
        tnGameSystem::TileGridComponent* grid = world->m_Components[0];
        (void)map;
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (uint32_t y = 0; y < MAP_SIDE; ++y)
                for (uint32_t x = 0; x < MAP_SIDE; ++x)
                    tnGameSystem::CompTileGridSetTile(grid, layer, x, y, (uint16_t)((x + y) % 8), (x & 1) != 0, (y & 1) != 0);
        game.Frame();
        for (auto _ : state)
            game.Frame();
        state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
        state.counters["vertices"] = (double)(world->m_VertexWrite - world->m_VertexData);
        state.SetBytesProcessed(state.iterations() * 2 * MAP_SIDE * MAP_SIDE * 6 * sizeof(tnGameSystem::TileGridVertex));
    }
    BENCHMARK(BM_TileMapFrame)->Unit(benchmark::kMicrosecond);

    // The same tile vertices from a flat array of cells with a plain loop.
    void BM_TileMapBareLoop(benchmark::State& state)
    {
        const uint32_t cells = MAP_SIDE * MAP_SIDE;
        std::vector<uint16_t> tiles(2 * cells);
        for (uint32_t i = 0; i < 2 * cells; ++i)
            tiles[i] = (uint16_t)(i % 8);
        std::vector<float> uvs(8 * 8);
        for (uint32_t i = 0; i < uvs.size(); ++i)
            uvs[i] = (float)i / 64.0f;
        std::vector<tnGameSystem::TileGridVertex> out(2 * cells * 6);
        const tnVMath::Matrix4 m = tnVMath::Matrix4::identity();
        for (auto _ : state)
        {
            tnGameSystem::TileGridVertex* w = out.data();
            for (uint32_t layer = 0; layer < 2; ++layer)
            {
                const float z = layer * 0.1f;
                for (uint32_t y = 0; y < MAP_SIDE; ++y)
                {
                    for (uint32_t x = 0; x < MAP_SIDE; ++x)
                    {
                        const float* uv = &uvs[8 * tiles[layer * cells + y * MAP_SIDE + x]];
                        const float px[6] = {x * 4.0f, x * 4.0f, x * 4.0f + 4, x * 4.0f + 4, x * 4.0f + 4, x * 4.0f};
                        const float py[6] = {y * 4.0f, y * 4.0f + 4, y * 4.0f + 4, y * 4.0f + 4, y * 4.0f, y * 4.0f};
                        static const uint8_t corners[6] = {0, 1, 2, 2, 3, 0};
                        for (uint32_t v = 0; v < 6; ++v)
                        {
                            const tnVMath::Vector4 p = m[0] * px[v] + m[1] * py[v] + m[2] * z + m[3];
                            w[v].x = p.getX();
                            w[v].y = p.getY();
                            w[v].z = p.getZ();
                            w[v].u = uv[2 * corners[v]];
                            w[v].v = uv[2 * corners[v] + 1];
                        }
                        w += 6;
                    }
                }
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * out.size() * sizeof(tnGameSystem::TileGridVertex));
    }
    BENCHMARK(BM_TileMapBareLoop)->Unit(benchmark::kMicrosecond);
}
