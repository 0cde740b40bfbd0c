// The tile map component: layers of tiles from a tile source on a game
// object, kept in 32 x 32-cell regions that remember whether they hold tiles,
// changed cell by cell at run time and drawn region by region.
#ifndef TN_GAMESYS_COMP_TILEGRID_H
#define TN_GAMESYS_COMP_TILEGRID_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_tilegrid.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    enum
    {
        TILE_GRID_REGION_SIZE = 32,     // cells per region side
        TILE_GRID_EMPTY_CELL  = 0xFFFF, // stored tile of an empty cell
    };

    enum TileGridRegionFlags
    {
        TILE_GRID_REGION_DIRTY    = 1, // must be examined again
        TILE_GRID_REGION_OCCUPIED = 2, // a visible layer has a tile in it
    };

    enum TileGridCellFlags
    {
        TILE_GRID_CELL_FLIP_H = 1,
        TILE_GRID_CELL_FLIP_V = 2,
    };

    struct TileGridComponent
    {
        tnVMath::Point3         m_Position;
        tnVMath::Quat           m_Rotation;
        tnVMath::Matrix4        m_World;        // refreshed by Update
        tnGameObject::HInstance m_Instance;
        // Per layer, row and column (cells relative to the minimum cell): the
        // 0-based tile, or TILE_GRID_EMPTY_CELL; and TileGridCellFlags.
        uint16_t*               m_Cells;
        uint16_t*               m_CellFlags;
        tnArray<uint8_t>        m_Regions;      // TileGridRegionFlags, row-major
        tnArray<uint8_t>        m_LayerFlags;   // bit 0 visible
        uint32_t                m_BatchKey;
        RenderConstants*        m_Constants;
        tnRender::Material*     m_MaterialOverride;
        TextureSetResource*     m_TextureSetOverride;
        TileGridResource*       m_Resource;
        uint16_t                m_RegionsPerRow;
        uint16_t                m_RegionRows;
        uint16_t                m_OccupiedRegions; // found by the last region update
        uint8_t                 m_Enabled : 1;
        uint8_t                 m_AddedToUpdate : 1;
    };

    // World-space position and texture coordinates, 20 bytes.
    struct TileGridVertex
    {
        float x, y, z;
        float u, v;
    };

    struct TileGridWorld
    {
        tnRender::RenderContext*        m_RenderContext;
        tnArray<TileGridComponent*>     m_Components;
        tnArray<tnRender::RenderObject> m_RenderObjects;
        tnGraphics::HVertexDeclaration  m_VertexDeclaration;
        tnGraphics::HVertexBuffer       m_VertexBuffer;
        TileGridVertex*                 m_VertexData;
        TileGridVertex*                 m_VertexEnd;
        TileGridVertex*                 m_VertexWrite;
        uint32_t                        m_MaxTileGridCount;
        uint32_t                        m_MaxTileCount; // tiles per dispatch
    };

    void SetTileGridCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompTileGridNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompTileGridDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompTileGridCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompTileGridDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompTileGridAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompTileGridUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                    tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompTileGridRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompTileGridOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                         CompTileGridOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompTileGridGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                         tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompTileGridSetProperty(const tnGameObject::ComponentSetPropertyParams* params);

    // For the tilemap Lua module; cell coordinates are relative to the
    // minimum cell and checked by the caller.
    uint32_t CompTileGridGetLayerIndex(const TileGridComponent* component, tnHash64 layer_id); // 0xFFFFFFFF: none
    uint32_t CompTileGridGetTileCount(const TileGridComponent* component);
    void     CompTileGridGetBounds(const TileGridComponent* component, int32_t* min_x, int32_t* min_y, int32_t* columns, int32_t* rows);
    void     CompTileGridGetCellCoord(const TileGridComponent* component, int32_t x, int32_t y, int32_t* cell_x, int32_t* cell_y);
    // The stored tile + 1: 0 for an empty cell.
    uint16_t CompTileGridGetTile(const TileGridComponent* component, uint32_t layer, uint32_t cell_x, uint32_t cell_y);
    void     CompTileGridSetTile(TileGridComponent* component, uint32_t layer, uint32_t cell_x, uint32_t cell_y, uint16_t tile,
                                 bool flip_horizontal, bool flip_vertical);
    void     CompTileGridSetLayerVisible(TileGridComponent* component, uint32_t layer, bool visible);

    TextureSetResource* GetTextureSet(const TileGridComponent* component);
    tnRender::Material* GetMaterial(const TileGridComponent* component);
    // Examines the dirty regions again; answers the number of occupied regions.
    uint32_t UpdateRegions(TileGridComponent* component);
    void     ReHash(TileGridComponent* component);
}

#endif
