// Frames of 10,000 sprites of one material and of a 256 x 256 tile map of two
// layers: update, render callbacks and the dispatch that writes the vertices
// (a draw whose predicate has no tags dispatches every run but draws
// nothing), each beside the bare cost of producing the same vertex bytes.
// Whole frames of 1,000 to 30,000 sprites, one a game object, drawn and
// flipped with the driver dropping the rendering (GALLIUM_NOOP), beside a
// plain program placing as many quads, uploading them and drawing them once.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/components/comp_tilegrid.h"

namespace
{
    using namespace tnGameObject;

    // Before any context: the driver takes every command and renders nothing,
    // so a frame costs what the CPU does.
    const int DRIVER_WITHOUT_RENDERING = setenv("GALLIUM_NOOP", "1", 0);

    const uint32_t SPRITE_COUNT = 10000;
    const uint32_t MAP_SIDE = 256;

    tnBenchGameSys::GameLimits VisualLimits()
    {
        tnBenchGameSys::GameLimits limits;
        limits.m_Sprites = SPRITE_COUNT;
        // Room for the cells of both layers together: 2 x 256 x 256 = 131,072.
        limits.m_TilesPerLayer = 2 * MAP_SIDE * MAP_SIDE;
        return limits;
    }

    void BM_SpriteFrame(benchmark::State& state)
    {
        tnBenchGameSys::Game game(VisualLimits());
        // Fills a 64 x 64 grid of positions and starts over after 4096 sprites: sprite 130 is at
        // (2, 2), and sprite 4096 is back at (0, 0) on top of the first.
        for (uint32_t i = 0; i < SPRITE_COUNT; ++i)
            game.Spawn("/hero.goc", i, tnVMath::Point3((float)(i % 64), (float)(i / 64 % 64), 0));
        // An untimed frame first, so that one-time work after the spawning does not enter the
        // average.
        game.Frame();
        tnGameSystem::SpriteWorld* world = (tnGameSystem::SpriteWorld*)game.World("spritec");
        for (auto _ : state)
            game.Frame();
        state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
        // The flags multiply the count by the iterations, divide by the time and invert the
        // result, giving seconds per sprite: a frame of 1 ms for 10,000 sprites is 100 ns each.
        state.counters["ns_per_sprite"] = benchmark::Counter((double)SPRITE_COUNT, benchmark::Counter::kIsIterationInvariantRate |
                                                                                       benchmark::Counter::kInvert);
        // Four vertices per sprite, the same byte count that BM_SpriteVertexMemcpy copies, so the
        // two throughputs compare directly.
        state.SetBytesProcessed(state.iterations() * SPRITE_COUNT * 4 * sizeof(tnGameSystem::SpriteVertex));
    }
    BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMicrosecond);

    // The vertex bytes of the same frame, copied.
    void BM_SpriteVertexMemcpy(benchmark::State& state)
    {
        const size_t bytes = (size_t)SPRITE_COUNT * 4 * sizeof(tnGameSystem::SpriteVertex);
        // Both vectors are filled on construction, so their pages are already mapped when the
        // timed copy runs.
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
        // The map is the one object spawned, so its component is the first.
        tnGameSystem::TileGridComponent* grid = world->m_Components[0];
        (void)map;
        // Gives neighbouring cells different tiles and flags: cell (3, 6) gets tile 9 % 8 = 1 with
        // the first flag set, as x is odd, and the second clear, as y is even.
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (uint32_t y = 0; y < MAP_SIDE; ++y)
                for (uint32_t x = 0; x < MAP_SIDE; ++x)
                    tnGameSystem::CompTileGridSetTile(grid, layer, x, y, (uint16_t)((x + y) % 8), (x & 1) != 0, (y & 1) != 0);
        // Runs the frame that follows the 131,072 tile changes before the timing starts, so the
        // loop measures frames of an unchanged map.
        game.Frame();
        for (auto _ : state)
            game.Frame();
        state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
        // The distance from the start of the vertex data to the write position, as the last frame
        // left it.
        state.counters["vertices"] = (double)(world->m_VertexWrite - world->m_VertexData);
        // Two triangles a cell without shared vertices: 2 x 65,536 x 6 = 786,432 vertices a frame.
        state.SetBytesProcessed(state.iterations() * 2 * MAP_SIDE * MAP_SIDE * 6 * sizeof(tnGameSystem::TileGridVertex));
    }
    BENCHMARK(BM_TileMapFrame)->Unit(benchmark::kMicrosecond);

    // The same tile vertices from a flat array of cells with a plain loop.
    void BM_TileMapBareLoop(benchmark::State& state)
    {
        // Cells of one layer. The layers lie one after the other in the tile array, so the second
        // starts at index 65,536.
        const uint32_t cells = MAP_SIDE * MAP_SIDE;
        std::vector<uint16_t> tiles(2 * cells);
        for (uint32_t i = 0; i < 2 * cells; ++i)
            tiles[i] = (uint16_t)(i % 8);
        // Eight tiles of four corners with a u and a v each, 64 floats; the corners of tile 3
        // start at index 24.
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
                        // Layer 1, row 2, column 3 is cell 65,536 + 512 + 3 = 66,051, which holds
                        // tile 3, so uv points at index 24, where the value is 24 / 64 = 0.375.
                        const float* uv = &uvs[8 * tiles[layer * cells + y * MAP_SIDE + x]];
                        // Six positions for two triangles of a 4 x 4 cell, going round the corners
                        // as 0, 1, 2 and 2, 3, 0. The corners table must list the same order, or
                        // texture coordinates would land on the wrong positions.
                        const float px[6] = {x * 4.0f, x * 4.0f, x * 4.0f + 4, x * 4.0f + 4, x * 4.0f + 4, x * 4.0f};
                        const float py[6] = {y * 4.0f, y * 4.0f + 4, y * 4.0f + 4, y * 4.0f + 4, y * 4.0f, y * 4.0f};
                        static const uint8_t corners[6] = {0, 1, 2, 2, 3, 0};
                        for (uint32_t v = 0; v < 6; ++v)
                        {
                            // The product of m and (x, y, z, 1) written out by columns. With the
                            // identity the position comes out unchanged.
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
            // Keeps the compiler from discarding the vertices, which nothing reads afterwards.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * out.size() * sizeof(tnGameSystem::TileGridVertex));
    }
    BENCHMARK(BM_TileMapBareLoop)->Unit(benchmark::kMicrosecond);

    const uint32_t QUAD_SIDE = 16; // the frames of the sprite's texture set are 16 x 16

    // Shared by the game's benchmark and the plain one, so their results pair up at the same
    // counts.
    void SpriteCounts(benchmark::internal::Benchmark* b)
    {
        b->Arg(1000)->Arg(10000)->Arg(30000);
    }

    // Differs from BM_SpriteFrame in passing a predicate with a tag to Frame, and in timing a
    // clear and a flip along with it.
    void BM_SpriteWholeFrame(benchmark::State& state)
    {
        (void)DRIVER_WITHOUT_RENDERING;
        const uint32_t count = (uint32_t)state.range(0);
        tnBenchGameSys::GameLimits limits;
        limits.m_Sprites = count;
        // Sixteen instances more than the sprites need, so the spawned objects do not use up the
        // limit.
        limits.m_Instances = count + 16;
        tnBenchGameSys::Game game(limits);
        for (uint32_t i = 0; i < count; ++i)
            game.Spawn("/hero.goc", i, tnVMath::Point3((float)(i % 64), (float)(i / 64 % 64), 0));
        tnRender::Predicate* sprites = tnRender::NewPredicate();
        tnRender::AddPredicateTag(sprites, tnHashString64("tile"));
        tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
        // The warm-up uses the same predicate as the loop, so the first draw of the sprites is
        // already behind when the timing starts.
        game.Frame(sprites);
        tnGameSystem::SpriteWorld* world = (tnGameSystem::SpriteWorld*)game.World("spritec");
        for (auto _ : state)
        {
            tnGraphics::Clear(graphics, tnGraphics::BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            game.Frame(sprites);
            tnGraphics::Flip(graphics);
        }
        state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
        state.counters["ns_per_sprite"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        tnRender::DeletePredicate(sprites);
    }
    BENCHMARK(BM_SpriteWholeFrame)->Apply(SpriteCounts)->Unit(benchmark::kMicrosecond);

    // The plain program: per quad a position, a rotation and a scale made into
    // a world matrix, the four corners of its frame and the frame's texture
    // coordinates (an animation of four frames) written into one array, then
    // one upload and one indexed draw of the lot, a clear and a flip.
    void BM_SpriteBareWholeFrame(benchmark::State& state)
    {
        using namespace tnGraphics;
        const uint32_t count = (uint32_t)state.range(0);
        HContext context = tnBenchGraphics::GetContext();
        struct Placement
        {
            tnVMath::Point3  m_Position;
            tnVMath::Quat    m_Rotation;
            tnVMath::Vector3 m_Scale;
        };
        // Built once before the timing; the loop turns these into matrices and vertices again on
        // each frame, though the placements do not change.
        std::vector<Placement> placements(count);
        for (uint32_t i = 0; i < count; ++i)
            placements[i] = Placement{tnVMath::Point3((float)(i % 64), (float)(i / 64 % 64), 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1)};
        // One row per animation frame, holding u and v for four corners. Frame 1 has values from 8
        // / 32 to 15 / 32, so its third corner starts at 10 / 32 = 0.3125.
        float uvs[4][8];
        for (uint32_t f = 0; f < 4; ++f)
            for (uint32_t k = 0; k < 8; ++k)
                uvs[f][k] = (float)(f * 8 + k) / 32.0f;
        std::vector<tnGameSystem::SpriteVertex> vertices(count * 4);
        // 32-bit because 30,000 quads have 120,000 vertices, more than a 16-bit index can reach.
        // Quad 2 gets the indices 8, 9, 10, 10, 11, 8.
        std::vector<uint32_t> indices(count * 6);
        static const uint32_t QUAD[6] = {0, 1, 2, 2, 3, 0};
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t j = 0; j < 6; ++j)
                indices[6 * i + j] = 4 * i + QUAD[j];
        HProgram program = tnBenchGraphics::NewProgram(SHADER_POSITION_VP, SHADER_POSITION_VP_SIZE, SHADER_TINT_FP, SHADER_TINT_FP_SIZE);
        // Three floats of position followed by two of texture coordinates; this has to agree with
        // the x, y, z, u, v that the loop writes into SpriteVertex.
        const VertexElement elements[] = {{"position", 0, 3, TYPE_FLOAT, false}, {"texcoord0", 1, 2, TYPE_FLOAT, false}};
        HVertexDeclaration declaration = NewVertexDeclaration(context, elements, 2);
        // Starts empty because the loop uploads new vertices each frame, while the index buffer is
        // filled here once as the quad topology stays the same.
        HVertexBuffer vertex_buffer = NewVertexBuffer(context, 0, 0, BUFFER_USAGE_STATIC_DRAW);
        HIndexBuffer index_buffer = NewIndexBuffer(context, (uint32_t)(indices.size() * 4), indices.data(), BUFFER_USAGE_STATIC_DRAW);
        uint32_t tick = 0;
        for (auto _ : state)
        {
            Clear(context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            // Moves to the next animation frame after eight drawn ones: ticks 0 to 7 use row 0,
            // ticks 8 to 15 row 1, and tick 32 is back at row 0.
            const float* uv = uvs[(tick++ / 8) % 4];
            tnGameSystem::SpriteVertex* v = vertices.data();
            for (const Placement& p : placements)
            {
                // Holds rotation and position; the scale is applied to the half axes below
                // instead.
                tnVMath::Matrix4 w(tnVMath::Matrix3(p.m_Rotation), tnVMath::Vector3(p.m_Position));
                // Half the quad's width along its rotated x axis: 0.5 x 16 x 1 = 8 units for the
                // unit scale used here.
                const tnVMath::Vector4 hx = w[0] * (0.5f * QUAD_SIDE * p.m_Scale.getX());
                const tnVMath::Vector4 hy = w[1] * (0.5f * QUAD_SIDE * p.m_Scale.getY());
                // Same corner order as the index pattern and the texture coordinates. A quad at
                // (2, 2) gets (-6, -6), (-6, 10), (10, 10) and (10, -6).
                const tnVMath::Vector4 corners[4] = {w[3] - hx - hy, w[3] - hx + hy, w[3] + hx + hy, w[3] + hx - hy};
                for (uint32_t k = 0; k < 4; ++k)
                {
                    v[k].x = corners[k].getX();
                    v[k].y = corners[k].getY();
                    v[k].z = corners[k].getZ();
                    v[k].u = uv[2 * k];
                    v[k].v = uv[2 * k + 1];
                }
                v += 4;
            }
            // Replaces the whole buffer once all quads are written, so a frame costs a single
            // upload however many sprites there are.
            SetVertexBufferData(vertex_buffer, (uint32_t)(vertices.size() * sizeof(vertices[0])), vertices.data(), BUFFER_USAGE_STATIC_DRAW);
            EnableProgram(context, program);
            EnableVertexDeclaration(context, declaration, vertex_buffer, program);
            // One draw covers all quads, six indices each: 60,000 for 10,000 sprites.
            DrawElements(context, PRIMITIVE_TRIANGLES, 0, count * 6, TYPE_UNSIGNED_INT, index_buffer);
            DisableVertexDeclaration(context, declaration);
            Flip(context);
        }
        state.counters["ns_per_sprite"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        DeleteIndexBuffer(index_buffer);
        DeleteVertexBuffer(vertex_buffer);
        DeleteVertexDeclaration(declaration);
        DeleteProgram(context, program);
    }
    BENCHMARK(BM_SpriteBareWholeFrame)->Apply(SpriteCounts)->Unit(benchmark::kMicrosecond);
}
