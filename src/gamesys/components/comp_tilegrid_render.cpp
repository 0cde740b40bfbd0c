// Tile map drawing: one render-list entry per visible layer and occupied
// region, and the dispatch that writes six vertices per tile of a run into
// the world's vertex array and one render object per run.
#include <string.h>

#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_textureset.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Per flip row (bit 0 horizontal, bit 1 vertical), the texture corner of each of the six vertices.
    static const uint8_t FLIP_CORNERS[4][6] = {{0, 1, 2, 2, 3, 0}, {3, 2, 1, 1, 0, 3}, {1, 0, 3, 3, 2, 1}, {2, 3, 0, 0, 1, 2}};

    // Packs the four indices by which CreateVertexData finds a region again, 16 bits each:
    // component in bits 0 to 15, layer in 16 to 31, region column in 32 to 47, region row in 48 to
    // 63. Component 2, layer 1, column 3, row 0 gives 0x0000000300010002. An index has to stay
    // below 65536 to come back unchanged, as the masks cut off higher bits.
    static uint64_t PackUserData(uint32_t component, uint32_t layer, uint32_t rx, uint32_t ry)
    {
        return (uint64_t)(component & 0xFFFF) | ((uint64_t)(layer & 0xFFFF) << 16) | ((uint64_t)(rx & 0xFFFF) << 32) |
               ((uint64_t)(ry & 0xFFFF) << 48);
    }

    // Takes w as 1 and drops the resulting w without dividing by it, so the matrix has to be
    // affine.
    static inline Point3 Transform(const Matrix4& m, float x, float y, float z)
    {
        const Vector4 p = m[0] * x + m[1] * y + m[2] * z + m[3];
        return Point3(p.getX(), p.getY(), p.getZ());
    }

    // Writes the run's tiles; false when the vertex array ran out.
    static void CreateVertexData(TileGridWorld* world, const tnRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end,
                                 const TextureSetResource* texture_set)
    {
        TN_PROFILE("TileGrid", "CreateVertexData");
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        const float tw = (float)set->m_TileWidth;
        const float th = (float)set->m_TileHeight;
        const uint32_t tile_frames = GetTexCoordFrameCount(set);
        const uint8_t* tex_coords = set->m_TexCoords.m_Data;
        // The position carries on from the previous run. Both exits store it back, because
        // RenderBatch derives the run's vertex count from it.
        TileGridVertex* write = world->m_VertexWrite;
        for (const uint32_t* e = begin; e != end; ++e)
        {
            const uint64_t user_data = buf[*e].m_UserData;
            // A run may cover regions of several components, so component, resource and matrix are
            // looked up per entry. The index holds only while m_Components keeps the order it had
            // when CompTileGridRender packed it.
            const TileGridComponent* c = world->m_Components[(uint32_t)(user_data & 0xFFFF)];
            const uint32_t layer = (uint32_t)(user_data >> 16) & 0xFFFF;
            const uint32_t rx = (uint32_t)(user_data >> 32) & 0xFFFF;
            const uint32_t ry = (uint32_t)(user_data >> 48) & 0xFFFF;
            const TileGridResource* r = c->m_Resource;
            const float z = r->m_TileGrid->m_Layers[layer].m_Z;
            const Matrix4& m = c->m_World;
            const uint32_t rows = r->m_RowCount, columns = r->m_ColumnCount;
            // Clips the last region to the grid. If regions were 32 cells high and the grid had 40
            // rows, region row 1 would cover rows 32 to 39.
            const uint32_t y0 = ry * TILE_GRID_REGION_SIZE, y1 = y0 + TILE_GRID_REGION_SIZE < rows ? y0 + TILE_GRID_REGION_SIZE : rows;
            const uint32_t x0 = rx * TILE_GRID_REGION_SIZE, x1 = x0 + TILE_GRID_REGION_SIZE < columns ? x0 + TILE_GRID_REGION_SIZE : columns;
            for (uint32_t y = y0; y < y1; ++y)
            {
                // Cells lie layer by layer, then row by row. With 10 rows and 20 columns, row 3 of
                // layer 1 starts at (1 * 10 + 3) * 20 = 260.
                const uint32_t row_index = (layer * rows + y) * columns;
                const uint16_t* cells = c->m_Cells + row_index;
                const uint16_t* flags = c->m_CellFlags + row_index;
                // The cast back to signed must come before the multiplication: y is unsigned, and
                // the grid may start at a negative cell. Row 2 of a grid starting at -5 is cell
                // -3, which is -48 for tiles 16 high.
                const float fy0 = (int32_t)(y + r->m_MinCellY) * th, fy1 = fy0 + th;
                for (uint32_t x = x0; x < x1; ++x)
                {
                    const uint16_t tile = cells[x];
                    // A tile the set has no coordinates for (another tile source) is not drawn.
                    if (tile == TILE_GRID_EMPTY_CELL || tile >= tile_frames)
                        continue;
                    // Only equality is tested and the pointer moves in sixes, so the array must
                    // hold a whole number of tiles. After running out, a later run stops at its
                    // first drawable tile in the same way.
                    if (write == world->m_VertexEnd)
                    {
                        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                                     "Out of tiles to render (%zu). You can change this with the game.project setting tilemap.max_tile_count",
                                     (size_t)world->m_MaxTileCount);
                        world->m_VertexWrite = write;
                        return;
                    }
                    const float fx0 = (int32_t)(x + r->m_MinCellX) * tw, fx1 = fx0 + tw;
                    const Point3 p00 = Transform(m, fx0, fy0, z);
                    const Point3 p01 = Transform(m, fx0, fy1, z);
                    const Point3 p11 = Transform(m, fx1, fy1, z);
                    const Point3 p10 = Transform(m, fx1, fy0, z);
                    const Point3* positions[6] = {&p00, &p01, &p11, &p11, &p10, &p00};
                    float uv[8];
                    // Each tile has four u, v pairs, 32 bytes in all, so tile 3 starts at byte 96.
                    // The source is a byte array, and memcpy reads floats from it without relying
                    // on its alignment.
                    memcpy(uv, tex_coords + sizeof(uv) * tile, sizeof(uv));
                    // A flip changes the texture corner a vertex takes, not its position. With
                    // flag 1 the vertex at p00 takes corner 3, which unflipped belongs to p10.
                    const uint8_t* corners = FLIP_CORNERS[flags[x] & 3];
                    for (uint32_t v = 0; v < 6; ++v)
                    {
                        write[v].x = positions[v]->getX();
                        write[v].y = positions[v]->getY();
                        write[v].z = positions[v]->getZ();
                        write[v].u = uv[2 * corners[v]];
                        write[v].v = uv[2 * corners[v] + 1];
                    }
                    write += 6;
                }
            }
        }
        world->m_VertexWrite = write;
    }

    static void RenderBatch(TileGridWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("TileGrid", "RenderBatch");
        // The first entry stands for the whole run: its texture set, material, constants and blend
        // mode are used for each region in it, so the entries of a run have to agree on them.
        const TileGridComponent* first = world->m_Components[(uint32_t)(buf[*begin].m_UserData & 0xFFFF)];
        const TextureSetResource* texture_set = GetTextureSet(first);
        // Stays within the capacity reserved by CompTileGridRender, since each run holds at least
        // one entry and takes one object.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();
        // Must be read before CreateVertexData moves the write position. If earlier runs wrote 10
        // tiles, this run starts at vertex 60.
        const uint32_t start = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        CreateVertexData(world, buf, begin, end, texture_set);
        ro.m_VertexDeclaration = world->m_VertexDeclaration;
        ro.m_VertexBuffer = world->m_VertexBuffer;
        ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
        ro.m_VertexStart = start;
        ro.m_VertexCount = (uint32_t)(world->m_VertexWrite - world->m_VertexData) - start;
        ro.m_Material = GetMaterial(first);
        ro.m_Textures[0] = texture_set->m_Texture;
        AddRunToRender(render_context, &ro, first->m_Constants, first->m_Resource->m_TileGrid->m_BlendMode);
    }

    static void Dispatch(const tnRender::RenderListDispatchParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            // Starts the vertex array and the render objects afresh, so nothing of an earlier
            // dispatch is kept.
            world->m_VertexWrite = world->m_VertexData;
            world->m_RenderObjects.SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            const uint32_t vertex_count = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
            const uint32_t bytes = vertex_count * sizeof(TileGridVertex);
            // The render objects hold offsets into one shared buffer, so the vertices of all runs
            // are uploaded together, after the last run is written.
            tnGraphics::SetVertexBufferData(world->m_VertexBuffer, bytes, world->m_VertexData, tnGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            TN_PROFILE_COUNTER("TileGridVertexBuffer", bytes);
            TN_PROFILE_COUNTER("TileGridTileCount", vertex_count);
            break;
        }
        default:
            // The batch operation has its own case above, so this condition is false here and the
            // assert reports an unknown operation.
            TN_ASSERT(params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH);
        }
    }

    static uint32_t VisibleLayers(const TileGridComponent* c)
    {
        uint32_t n = 0;
        // Bit 0 marks a visible layer, so adding it counts them: flags 1, 0, 1 give 2.
        for (uint32_t l = 0; l < c->m_LayerFlags.Size(); ++l)
            n += c->m_LayerFlags[l] & 1;
        return n;
    }

    // Shared by the counting and the writing pass of CompTileGridRender. Both must accept the same
    // components, or more entries could be written than were allocated.
    static bool IsDrawn(const TileGridComponent* c)
    {
        return c->m_Enabled && c->m_AddedToUpdate && c->m_OccupiedRegions != 0;
    }

    UpdateResult CompTileGridRender(const ComponentsRenderParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        tnRender::RenderContext* render_context = ((TileGridContext*)params->m_Context)->m_RenderContext;
        const uint32_t n = world->m_Components.Size();
        if (n == 0)
            return UPDATE_RESULT_OK;

        uint32_t count = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const TileGridComponent* c = world->m_Components[i];
            // An upper bound that also counts empty regions: 2 visible layers of 4 by 3 regions
            // reserve 24 entries, however few are occupied.
            if (IsDrawn(c))
                count += VisibleLayers(c) * c->m_RegionsPerRow * c->m_RegionRows;
        }
        if (world->m_RenderObjects.Capacity() < count)
            world->m_RenderObjects.SetCapacity(count);

        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, count);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, Dispatch, world);
        tnRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < n; ++i)
        {
            TileGridComponent* c = world->m_Components[i];
            if (!IsDrawn(c))
                continue;
            // Has to come before the entries are written, as they take m_BatchKey by which changed
            // constants are told apart.
            if (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants))
                ReHash(c);
            const tnGameSystemTDF::TextureSet* set = GetTextureSet(c)->m_TextureSet;
            const uint32_t tag_list_key = tnRender::GetMaterialTagListKey(GetMaterial(c));
            for (uint32_t l = 0; l < c->m_LayerFlags.Size(); ++l)
            {
                if (!(c->m_LayerFlags[l] & 1))
                    continue;
                const float z = c->m_Resource->m_TileGrid->m_Layers[l].m_Z;
                for (uint32_t ry = 0; ry < c->m_RegionRows; ++ry)
                {
                    for (uint32_t rx = 0; rx < c->m_RegionsPerRow; ++rx)
                    {
                        // Occupancy is kept per region, not per layer. A region filled in one
                        // layer therefore gets an entry for each visible layer, and an entry whose
                        // cells are all empty adds no vertices.
                        if (!(c->m_Regions[ry * c->m_RegionsPerRow + rx] & TILE_GRID_REGION_OCCUPIED))
                            continue;
                        WriteWorldEntry(write++, Transform(c->m_World, (float)(rx * set->m_TileWidth), (float)(ry * set->m_TileHeight), z),
                                        PackUserData(i, l, rx, ry), c->m_BatchKey, tag_list_key, dispatch);
                    }
                }
            }
        }
        // Submits just the entries written, which may be fewer than allocated, and nothing when no
        // region was occupied.
        if (write != entries)
            tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }
}
