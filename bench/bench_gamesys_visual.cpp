// Frames of 10,000 sprites of one material and of a 256 x 256 tile map of two
// layers: update, render callbacks and the dispatch that writes the vertices
// (a draw whose predicate has no tags dispatches every run but draws
// nothing), each beside the bare cost of producing the same vertex bytes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/components/comp_tilegrid.h"

namespace
{
    using namespace tnGameObject;

    const uint32_t SPRITE_COUNT = 10000;
    const uint32_t MAP_SIDE = 256;

    tnBenchGameSys::GameLimits VisualLimits()
    {
        tnBenchGameSys::GameLimits limits;
        limits.m_Sprites = SPRITE_COUNT;
        limits.m_TilesPerLayer = 2 * MAP_SIDE * MAP_SIDE;
        return limits;
    }

    void BM_SpriteFrame(benchmark::State& state)
    {
        tnBenchGameSys::Game game(VisualLimits());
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
        tnBenchGameSys::Game game(VisualLimits());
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
