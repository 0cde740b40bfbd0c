// The tile map resource type: a tile grid with its tile source and material,
// its cell bounds and one 2D grid shape per layer built from the tile
// source's hulls.
#ifndef TN_GAMESYS_RES_TILEGRID_H
#define TN_GAMESYS_RES_TILEGRID_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gamesys/gamesys.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/tile_tdf.h"
#include "physics/physics.h"
#include "render/render.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    // What one tile map may span: cells over all its layers (the component
    // keeps 4 bytes for each) and cells along either side.
    static const uint64_t TILE_GRID_MAX_CELL_COUNT = 1u << 24;
    static const uint64_t TILE_GRID_MAX_SIDE       = 1u << 20;

    struct TileGridResource
    {
        TextureSetResource*                   m_TextureSet;
        tnGameSystemTDF::TileGrid*            m_TileGrid;
        // One per layer; empty without a 2D hull set or physics context.
        tnArray<tnPhysics::CollisionShape2D*> m_GridShapes;
        tnRender::Material*                   m_Material;
        uint32_t                              m_ColumnCount;
        uint32_t                              m_RowCount : 31;
        uint32_t                              m_Dirty : 1; // a recreate replaced the content
        int32_t                               m_MinCellX;
        int32_t                               m_MinCellY;
    };

    tnResource::Result ResTileGridPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResTileGridCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResTileGridDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResTileGridRecreate(const tnResource::RecreateCallbackParams* params);

    // Keeps the message, acquires tile source and material, computes the
    // bounds and makes the grid shapes; with reload, first reloads the tile
    // source. On failure the caller gives back what the record holds.
    tnResource::Result BuildTileGrid(CollisionObjectContext* context, tnResource::HFactory factory,
                                     tnGameSystemTDF::TileGrid* message, TileGridResource* resource, const char* path,
                                     bool reload);
    void ReleaseTileGridResources(tnResource::HFactory factory, TileGridResource* resource);
}

#endif
