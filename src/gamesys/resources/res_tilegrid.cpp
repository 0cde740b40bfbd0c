// Tile map resources: tile source, world-space material, cell bounds and the
// layers' grid shapes.
#include "gamesys/resources/res_tilegrid.h"

#include <stdint.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Cell bounds over every layer, with the maxima kept as cell + 1; false
    // (logged) when the extent passes what a tile map may hold.
    static bool ComputeBounds(tnGameSystemTDF::TileGrid* message, TileGridResource* resource, const char* path,
                              int64_t* out_max_x, int64_t* out_max_y)
    {
        // The bounds start inverted, so the first cell read replaces them. They are 64 bits wide
        // so that a 32-bit coordinate plus one cannot overflow.
        int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
        uint32_t cell_count = 0;
        for (uint32_t i = 0; i < message->m_Layers.m_ArrayCount; ++i)
        {
            tnGameSystemTDF::TileLayer& layer = message->m_Layers[i];
            // The id hash is written back into the message in the same pass, so the layers carry
            // it once the bounds are known.
            layer.m_IdHash = tnHashString64(layer.m_Id);
            for (uint32_t j = 0; j < layer.m_Cell.m_ArrayCount; ++j)
            {
                const tnGameSystemTDF::TileCell& cell = layer.m_Cell[j];
                min_x = cell.m_X < min_x ? cell.m_X : min_x;
                min_y = cell.m_Y < min_y ? cell.m_Y : min_y;
                max_x = cell.m_X + (int64_t)1 > max_x ? cell.m_X + (int64_t)1 : max_x;
                max_y = cell.m_Y + (int64_t)1 > max_y ? cell.m_Y + (int64_t)1 : max_y;
                cell_count++;
            }
        }
        // A map without cells has no extent.
        if (cell_count == 0)
            min_x = min_y = max_x = max_y = 0;
        // The maxima lie one past the last cell, so plain differences are the counts. Cells from x
        // = -2 to x = 3 give max_x = 4 and 4 - (-2) = 6 columns, and a map without cells gives 0.
        const uint64_t columns = (uint64_t)(max_x - min_x);
        const uint64_t rows = (uint64_t)(max_y - min_y);
        const uint64_t layer_count = message->m_Layers.m_ArrayCount;
        // Each factor is bounded first, so the product cannot wrap.
        if (columns > TILE_GRID_MAX_SIDE || rows > TILE_GRID_MAX_SIDE || layer_count > TILE_GRID_MAX_CELL_COUNT ||
            columns * rows * (layer_count ? layer_count : 1) > TILE_GRID_MAX_CELL_COUNT)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Tile map '%s' extends over %llu columns and %llu rows (cells x %lld to %lld, y %lld to %lld) in %u layers; "
                         "a tile map holds at most %llu cells over its layers and %llu along a side.",
                         path, (unsigned long long)columns, (unsigned long long)rows, (long long)min_x, (long long)(max_x - 1),
                         (long long)min_y, (long long)(max_y - 1), (unsigned)layer_count,
                         (unsigned long long)TILE_GRID_MAX_CELL_COUNT, (unsigned long long)TILE_GRID_MAX_SIDE);
            return false;
        }
        resource->m_MinCellX = (int32_t)min_x;
        resource->m_MinCellY = (int32_t)min_y;
        resource->m_ColumnCount = (uint32_t)columns;
        // The side limit of 2^20 lets the row count fit the 31 bits it has beside the dirty flag.
        resource->m_RowCount = (uint32_t)rows;
        *out_max_x = max_x;
        *out_max_y = max_y;
        return true;
    }

    // Fills the record step by step, storing what it acquires in the record before the next step
    // can fail. A caller that sees an error can then pass the partly filled record to
    // ReleaseTileGridResources.
    Result BuildTileGrid(CollisionObjectContext* context, HFactory factory, tnGameSystemTDF::TileGrid* message,
                         TileGridResource* resource, const char* path, bool reload)
    {
        if (reload)
        {
            // This has to come before Get, because the hull set and tile sizes read further down
            // should be those of the reloaded tile source.
            Result r = Reload(factory, message->m_TileSet, 0);
            if (r != RESULT_OK)
            {
                // The record does not hold the message yet, so releasing the record would miss it
                // and it is freed here.
                FreeMessage(message);
                return r;
            }
        }
        // From here on the record owns the message, and later failures return without freeing it.
        resource->m_TileGrid = message;
        int64_t max_x = 0, max_y = 0;
        if (!ComputeBounds(message, resource, path, &max_x, &max_y))
            return RESULT_FORMAT_ERROR;
        Result r = Get(factory, message->m_TileSet, "texturesetc", (void**)&resource->m_TextureSet);
        if (r != RESULT_OK)
            return r;
        r = Get(factory, message->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // A refused material is already in the record, so it is given back along with the rest.
        r = CheckWorldSpaceMaterial(WORLD_SPACE_TILE_GRID, resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // The two modes are merged in the message itself, so later readers of the blend mode meet
        // BLEND_MODE_ADD alone.
        if (message->m_BlendMode == tnGameSystemTDF::BLEND_MODE_ADD_ALPHA)
            message->m_BlendMode = tnGameSystemTDF::BLEND_MODE_ADD;

        const TextureSetResource* texture_set = resource->m_TextureSet;
        const uint32_t cell_count = resource->m_ColumnCount * resource->m_RowCount;
        // Going without collision is not an error: the map loads with an empty shape array. The
        // last test covers a map without cells, which has no area to place a grid over.
        if (!texture_set->m_HullSet || context->m_3D || !context->m_Context || cell_count == 0)
            return RESULT_OK;
        const uint32_t layer_count = message->m_Layers.m_ArrayCount;
        const float tile_width = (float)texture_set->m_TextureSet->m_TileWidth;
        const float tile_height = (float)texture_set->m_TextureSet->m_TileHeight;
        // The midpoint of the covered area, from its lower edge to its exclusive upper edge. With
        // tiles 16 wide, min 2 below zero and max 4, the area runs from -32 to 64 and the centre
        // is (4 - 2) * 16 * 0.5 = 16.
        const float centre[2] = {(float)((double)(max_x + resource->m_MinCellX) * tile_width * 0.5),
                                 (float)((double)(max_y + resource->m_MinCellY) * tile_height * 0.5)};
        // Room for one shape per layer is made before the pushes. The shapes share centre and
        // size, since the bounds cover all layers together, and shape i belongs to layer i.
        resource->m_GridShapes.SetCapacity(layer_count);
        for (uint32_t i = 0; i < layer_count; ++i)
        {
            tnPhysics::CollisionShape2D* shape = tnPhysics::NewGridShape2D((tnPhysics::Context2D*)context->m_Context,
                                                                           texture_set->m_HullSet, centre, tile_width, tile_height,
                                                                           resource->m_RowCount, resource->m_ColumnCount);
            // The physics core said why. The map still draws; collision
            // objects over it find no grid.
            if (!shape)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The tile map '%s' has no collision grid: its layer %u could not be placed.",
                             path, i);
                // The shapes made so far are dropped too, so the array holds either one shape for
                // each layer or none.
                for (uint32_t j = 0; j < resource->m_GridShapes.Size(); ++j)
                    tnPhysics::DeleteCollisionShape2D(resource->m_GridShapes[j]);
                resource->m_GridShapes.SetSize(0);
                return RESULT_OK;
            }
            resource->m_GridShapes.Push(shape);
        }
        return RESULT_OK;
    }

    // Also takes a record that BuildTileGrid left half filled. The tile source may go before the
    // shapes because grid shapes hold the hull set themselves. The fields are cleared at the end
    // so that no pointer to released content stays behind.
    void ReleaseTileGridResources(HFactory factory, TileGridResource* resource)
    {
        if (resource->m_TextureSet)
            Release(factory, resource->m_TextureSet);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        FreeMessage(resource->m_TileGrid);
        for (uint32_t i = 0; i < resource->m_GridShapes.Size(); ++i)
            tnPhysics::DeleteCollisionShape2D(resource->m_GridShapes[i]);
        resource->m_GridShapes.SetSize(0);
        resource->m_TextureSet = 0;
        resource->m_Material = 0;
        resource->m_TileGrid = 0;
    }

    // Decodes the message once and hints the tile source and material, so that they can load
    // ahead. The decoded message travels on as the preload data.
    Result ResTileGridPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::TileGrid* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, message->m_TileSet);
        HintPreload(params->m_HintInfo, message->m_Material);
        *params->m_PreloadData = message;
        return RESULT_OK;
    }

    // The hooks through which ResourceRecord handles tile maps: Acquire builds a record,
    // ReleaseMembers gives its content back, and Replace moves a newly built record's content into
    // the existing one, whose address therefore stays the same.
    struct TileGridType : RecordTypeDefaults<TileGridResource, tnGameSystemTDF::TileGrid>
    {
        // A recreate reloads the tile source first.
        static Result Acquire(const RecordBuild& build, tnGameSystemTDF::TileGrid* message, TileGridResource* resource)
        {
            const Result r = BuildTileGrid((CollisionObjectContext*)build.m_Context, build.m_Factory, message, resource,
                                           build.m_Path, build.m_Recreate);
            // A failed recreate gets a warning of its own here, while a failed create just hands
            // back its result.
            if (r != RESULT_OK && build.m_Recreate)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed AcquireResources, result: %i", (int)r);
            return r;
        }

        static void ReleaseMembers(HFactory factory, TileGridResource* resource) { ReleaseTileGridResources(factory, resource); }

        // The shapes move into the record's own array; components redraw it.
        static void Replace(TileGridResource* resource, TileGridResource* next)
        {
            resource->m_TextureSet = next->m_TextureSet;
            resource->m_TileGrid = next->m_TileGrid;
            resource->m_Material = next->m_Material;
            resource->m_ColumnCount = next->m_ColumnCount;
            resource->m_RowCount = next->m_RowCount;
            resource->m_MinCellX = next->m_MinCellX;
            resource->m_MinCellY = next->m_MinCellY;
            const uint32_t shape_count = next->m_GridShapes.Size();
            // The array grows when the new map has more layers than it has room for and otherwise
            // keeps its capacity, so going from three layers to two leaves three slots.
            if (resource->m_GridShapes.Capacity() < shape_count)
                resource->m_GridShapes.SetCapacity(shape_count);
            // The size is set before the loop because the elements are assigned by index, not
            // pushed.
            resource->m_GridShapes.SetSize(shape_count);
            for (uint32_t i = 0; i < shape_count; ++i)
                resource->m_GridShapes[i] = next->m_GridShapes[i];
            resource->m_Dirty = 1;
        }

        static uint32_t ResourceSize(const TileGridResource* resource, uint32_t file_size)
        {
            // An estimate: the file size stands for the message, each slot of the shape array
            // counts 8 bytes whether used or not, and a constant is added. A 1000-byte file with
            // three slots gives 1000 + 24 + 72 = 1096. Memory inside the shapes is not counted.
            return file_size + 8 * resource->m_GridShapes.Capacity() + 72;
        }
    };

    Result ResTileGridCreate(const CreateCallbackParams* params)
    {
        return ResourceRecord<TileGridType>::Create(params);
    }

    Result ResTileGridDestroy(const DestroyCallbackParams* params)
    {
        return ResourceRecord<TileGridType>::Destroy(params);
    }

    Result ResTileGridRecreate(const RecreateCallbackParams* params)
    {
        return ResourceRecord<TileGridType>::Recreate(params);
    }
}
