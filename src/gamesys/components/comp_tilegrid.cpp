// Tile maps: creation from the resource, cells and regions, layers, set_tile
// and the operations of the tilemap module, constants and properties.
#include "gamesys/components/comp_tilegrid.h"

#include <math.h>
#include <string.h>

#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/tile_tdf.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Both ids are hashed once at start-up, so CompTileGridOnMessage compares plain 64-bit numbers
    // instead of strings.
    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");

    // Fills in the callbacks through which the engine drives tile maps. NewWorld and DeleteWorld
    // bracket the shared state, Create and Destroy bracket one component, and Update settles the
    // regions and the world matrix of a component.
    void SetTileGridCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompTileGridNewWorld;
        type->m_DeleteWorldFunction = CompTileGridDeleteWorld;
        type->m_CreateFunction = CompTileGridCreate;
        type->m_DestroyFunction = CompTileGridDestroy;
        type->m_AddToUpdateFunction = CompTileGridAddToUpdate;
        type->m_UpdateFunction = CompTileGridUpdate;
        type->m_RenderFunction = CompTileGridRender;
        type->m_OnMessageFunction = CompTileGridOnMessage;
        type->m_OnReloadFunction = CompTileGridOnReload;
        type->m_GetPropertyFunction = CompTileGridGetProperty;
        type->m_SetPropertyFunction = CompTileGridSetProperty;
    }

    // An override set through the tile source property wins over the resource's own texture set.
    // Reading m_Resource->m_TextureSet directly would ignore such an override, so tile counts,
    // tile sizes and the batch key go through here.
    TextureSetResource* GetTextureSet(const TileGridComponent* component)
    {
        return component->m_TextureSetOverride ? component->m_TextureSetOverride : component->m_Resource->m_TextureSet;
    }

    // Same precedence as GetTextureSet: the override if there is one, otherwise the resource's
    // material. Constants are set against this effective material.
    tnRender::Material* GetMaterial(const TileGridComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    // Cells lie layer after layer, and row after row within a layer. With 10 rows and 20 columns,
    // layer 1, cell (3, 2) gives (1 * 10 + 2) * 20 + 3 = 243. Nothing is range checked, and a
    // column past the end would silently land in the next row.
    static uint32_t CellIndex(const TileGridComponent* component, uint32_t layer, uint32_t cell_x, uint32_t cell_y)
    {
        const TileGridResource* r = component->m_Resource;
        return (layer * r->m_RowCount + cell_y) * r->m_ColumnCount + cell_x;
    }

    static void MarkRegionDirty(TileGridComponent* component, uint32_t cell_x, uint32_t cell_y)
    {
        // Integer division maps a cell to its region. With 3 regions per row, cell (40, 70) lies
        // in region column 1 and region row 2, which is index 2 * 3 + 1 = 7.
        const uint32_t region = (cell_y / TILE_GRID_REGION_SIZE) * component->m_RegionsPerRow + cell_x / TILE_GRID_REGION_SIZE;
        // The occupied bit is left as it was; UpdateRegions works it out again when it meets the
        // dirty bit.
        component->m_Regions[region] |= TILE_GRID_REGION_DIRTY;
    }

    // Computes the batch key from everything hashed below, so components that agree on all of it
    // get the same key. It has to run again after a change to an override or a constant, otherwise
    // the key describes the former state.
    void ReHash(TileGridComponent* component)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(component);
        const TextureSetResource* texture_set = GetTextureSet(component);
        const int32_t blend_mode = component->m_Resource->m_TileGrid->m_BlendMode;
        // The pointer itself is hashed, not the material behind it: two components match when they
        // use the same loaded object. The same goes for the texture set.
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        tnHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        tnHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (component->m_Constants)
            HashRenderConstants(component->m_Constants, &state);
        component->m_BatchKey = tnHashFinal32(&state);
    }

    // Clean regions are merely counted, so the cost of a call follows the number of dirty regions
    // rather than the size of the map. Within a dirty region the search stops at the first tile
    // found in a visible layer.
    uint32_t UpdateRegions(TileGridComponent* component)
    {
        const TileGridResource* r = component->m_Resource;
        const uint32_t rows = r->m_RowCount;
        const uint32_t columns = r->m_ColumnCount;
        const uint32_t layer_count = component->m_LayerFlags.Size();
        uint32_t occupied = 0;
        for (uint32_t ry = 0; ry < component->m_RegionRows; ++ry)
        {
            for (uint32_t rx = 0; rx < component->m_RegionsPerRow; ++rx)
            {
                uint8_t& region = component->m_Regions[ry * component->m_RegionsPerRow + rx];
                if (region & TILE_GRID_REGION_DIRTY)
                {
                    // Both bits are cleared before the search, so a region whose last tile was
                    // removed ends up unoccupied, and one without changes is not searched again
                    // next time.
                    region &= (uint8_t)~(TILE_GRID_REGION_DIRTY | TILE_GRID_REGION_OCCUPIED);
                    // The last region of a row or column may be cut short by the edge of the map.
                    // With 40 columns, region 1 covers x from 32 up to but not including 40;
                    // without the clamp the scan would run on into the following row.
                    const uint32_t y0 = ry * TILE_GRID_REGION_SIZE, y1 = y0 + TILE_GRID_REGION_SIZE < rows ? y0 + TILE_GRID_REGION_SIZE : rows;
                    const uint32_t x0 = rx * TILE_GRID_REGION_SIZE, x1 = x0 + TILE_GRID_REGION_SIZE < columns ? x0 + TILE_GRID_REGION_SIZE : columns;
                    for (uint32_t l = 0; l < layer_count && !(region & TILE_GRID_REGION_OCCUPIED); ++l)
                    {
                        // Tiles in a hidden layer do not make a region occupied, which is why a
                        // change of visibility has to mark regions dirty as well.
                        if (!(component->m_LayerFlags[l] & 1))
                            continue;
                        for (uint32_t y = y0; y < y1 && !(region & TILE_GRID_REGION_OCCUPIED); ++y)
                        {
                            const uint16_t* row = component->m_Cells + CellIndex(component, l, 0, y);
                            for (uint32_t x = x0; x < x1; ++x)
                            {
                                if (row[x] != TILE_GRID_EMPTY_CELL)
                                {
                                    region |= TILE_GRID_REGION_OCCUPIED;
                                    // This leaves the x loop alone; the y and layer loops end
                                    // through the occupied test in their own conditions.
                                    break;
                                }
                            }
                        }
                    }
                }
                // Counts clean and freshly examined regions alike: the comparison yields 1 or 0.
                occupied += (region & TILE_GRID_REGION_OCCUPIED) != 0;
            }
        }
        return occupied;
    }

    // Cells, flags, layers and regions from the resource as it is now; answers the layer count.
    static uint32_t CreateTileGrid(TileGridComponent* component)
    {
        // Used both for a new component and on reload. Tiles and layer visibility changed at run
        // time are replaced by what the resource holds, while the enabled state, constants and
        // overrides are not touched.
        const TileGridResource* r = component->m_Resource;
        const tnGameSystemTDF::TileGrid* grid = r->m_TileGrid;
        const uint32_t layer_count = grid->m_Layers.m_ArrayCount;
        // The resource bounds the extent (TILE_GRID_MAX_CELL_COUNT); the product is taken in 64 bits all the same.
        const size_t cell_count = (size_t)layer_count * r->m_RowCount * r->m_ColumnCount;
        // On first creation both pointers are null, because the component was value-initialized,
        // and delete[] on null does nothing. On reload this frees the arrays of the former extent.
        delete[] component->m_Cells;
        delete[] component->m_CellFlags;
        component->m_Cells = new uint16_t[cell_count ? cell_count : 1];
        component->m_CellFlags = new uint16_t[cell_count ? cell_count : 1];
        // Cells must start as empty, not as zero, since 0 is the first tile of the tile source.
        for (size_t i = 0; i < cell_count; ++i)
            component->m_Cells[i] = TILE_GRID_EMPTY_CELL;
        memset(component->m_CellFlags, 0, sizeof(uint16_t) * cell_count);

        if (component->m_LayerFlags.Capacity() < layer_count)
            component->m_LayerFlags.SetCapacity(layer_count);
        component->m_LayerFlags.SetSize(layer_count);
        for (uint32_t l = 0; l < layer_count; ++l)
        {
            const tnGameSystemTDF::TileLayer& layer = grid->m_Layers[l];
            // Reduced to bit 0, the visible bit that UpdateRegions tests.
            component->m_LayerFlags[l] = layer.m_IsVisible & 1;
            for (uint32_t c = 0; c < layer.m_Cell.m_ArrayCount; ++c)
            {
                const tnGameSystemTDF::TileCell& cell = layer.m_Cell[c];
                // Resource cells may have negative coordinates, so the minimum cell is subtracted
                // first: x = -5 with a minimum of -8 becomes column 3. This relies on the
                // resource's extent enclosing its cells. If a layer lists the same cell twice, the
                // later entry wins.
                const uint32_t index = CellIndex(component, l, (uint32_t)(cell.m_X - r->m_MinCellX), (uint32_t)(cell.m_Y - r->m_MinCellY));
                component->m_Cells[index] = (uint16_t)cell.m_Tile;
                component->m_CellFlags[index] = (uint16_t)(((cell.m_HFlip & 1) ? TILE_GRID_CELL_FLIP_H : 0) |
                                                           ((cell.m_VFlip & 1) ? TILE_GRID_CELL_FLIP_V : 0));
            }
        }

        // Rounds up so that a partly filled region at the edge still counts: 33 columns give (33 +
        // 31) / 32 = 2 regions, 64 columns give 95 / 32 = 2, and 0 columns give 0.
        component->m_RegionsPerRow = (uint16_t)((r->m_ColumnCount + TILE_GRID_REGION_SIZE - 1) / TILE_GRID_REGION_SIZE);
        component->m_RegionRows = (uint16_t)((r->m_RowCount + TILE_GRID_REGION_SIZE - 1) / TILE_GRID_REGION_SIZE);
        const uint32_t region_count = (uint32_t)component->m_RegionsPerRow * component->m_RegionRows;
        if (component->m_Regions.Capacity() < region_count)
            component->m_Regions.SetCapacity(region_count);
        component->m_Regions.SetSize(region_count);
        // Setting all bits includes the dirty bit, so the UpdateRegions call below examines the
        // whole map whatever the array held before.
        if (region_count)
            memset(component->m_Regions.Begin(), 0xFF, region_count);
        // Has to come last, as it reads the cells, the layer flags and the region dimensions set
        // above.
        component->m_OccupiedRegions = (uint16_t)UpdateRegions(component);
        return layer_count;
    }

    // Frees what the component itself owns. Material and texture set overrides are counted by the
    // resource factory and must be released beforehand, as CompTileGridDestroy does; a component
    // that fails in creation has none yet.
    static void FreeComponent(TileGridComponent* component)
    {
        delete[] component->m_Cells;
        delete[] component->m_CellFlags;
        DeleteRenderConstants(component->m_Constants);
        delete component;
    }

    CreateResult CompTileGridNewWorld(const ComponentNewWorldParams* params)
    {
        TileGridContext* context = (TileGridContext*)params->m_Context;
        // The parentheses matter: value initialization zeroes the vertex members, and null there
        // means that the graphics objects have not been made yet.
        TileGridWorld* world = new TileGridWorld();
        world->m_RenderContext = context->m_RenderContext;
        world->m_MaxTileGridCount = context->m_MaxTileGridCount;
        world->m_MaxTileCount = context->m_MaxTilesPerLayerCount;
        // This capacity is the limit on tile maps in the world, because CompTileGridCreate refuses
        // when the array is full instead of growing it.
        world->m_Components.SetCapacity(context->m_MaxTileGridCount);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompTileGridDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        // The graphics objects come with the first tile map, so in a world that had none they are
        // still null.
        if (world->m_VertexDeclaration)
            tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        if (world->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        delete[] world->m_VertexData;
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompTileGridCreate(const ComponentCreateParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        // Tested before anything is allocated, so a refusal leaves nothing to undo.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Tilemap could not be created since the tilemap buffer is full (%d). You can change this with the config setting tilemap.max_count",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        // The declaration doubles as the mark that the shared vertex storage exists. The first
        // tile map in the world sets it up and later ones reuse it.
        if (!world->m_VertexDeclaration)
        {
            tnGraphics::HContext graphics_context = tnRender::GetGraphicsContext(world->m_RenderContext);
            world->m_RenderObjects.SetCapacity(4);
            // Must match the layout of TileGridVertex: three floats of position, then two of
            // texture coordinates, 20 bytes together.
            const tnGraphics::VertexElement elements[] = {
                {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
                {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
            };
            world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, 2);
            world->m_VertexBuffer = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
            // Six vertices per tile, two triangles of three. A limit of 2048 tiles gives 12288
            // vertices, or 245760 bytes. With a limit of 0, one vertex is still allocated, but
            // m_VertexEnd equals m_VertexData, so the usable range is empty.
            const uint32_t vertex_count = world->m_MaxTileCount * 6;
            world->m_VertexData = new TileGridVertex[vertex_count ? vertex_count : 1];
            world->m_VertexEnd = world->m_VertexData + vertex_count;
            world->m_VertexWrite = world->m_VertexData;
        }
        // Value initialization leaves the cell arrays, constants and overrides null and
        // m_AddedToUpdate 0, which CreateTileGrid and the getters for material and texture set
        // depend on.
        TileGridComponent* component = new TileGridComponent();
        component->m_Position = params->m_Position;
        component->m_Rotation = params->m_Rotation;
        component->m_Instance = params->m_Instance;
        component->m_Resource = (TileGridResource*)params->m_Resource;
        component->m_Enabled = 1;
        // A resource without layers is refused. The component joins the world only after this
        // point, so freeing it here leaves no pointer behind in m_Components.
        if (CreateTileGrid(component) == 0)
        {
            FreeComponent(component);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        world->m_Components.Push(component);
        *params->m_UserData = (uintptr_t)component;
        ReHash(component);
        return CREATE_RESULT_OK;
    }

    CreateResult CompTileGridDestroy(const ComponentDestroyParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        // The overrides are released while the component still exists, since its fields hold the
        // only pointers used here to reach them.
        if (component->m_MaterialOverride)
            tnResource::Release(factory, component->m_MaterialOverride);
        if (component->m_TextureSetOverride)
            tnResource::Release(factory, component->m_TextureSetOverride);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == component)
            {
                // Fills the gap with the last element, which is cheap but changes the order of the
                // components. The loop stops right after, as a component is pushed once.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        FreeComponent(component);
        return CREATE_RESULT_OK;
    }

    CreateResult CompTileGridAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        ((TileGridComponent*)*params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // Brings regions and world matrices up to date. Components that are disabled or not yet added
    // to update keep their dirty bits, so changes made meanwhile are picked up in the first update
    // after they become active.
    UpdateResult CompTileGridUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            TileGridComponent* c = world->m_Components[i];
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            c->m_OccupiedRegions = (uint16_t)UpdateRegions(c);
            // With no visible tiles the matrix is not needed, so m_World keeps its former value
            // until a tile appears.
            if (c->m_OccupiedRegions == 0)
                continue;
            const Matrix4 local(Matrix3(c->m_Rotation), Vector3(c->m_Position));
            const Matrix4& instance_world = GetWorldMatrix(c->m_Instance);
            // The component's own position and rotation apply first, then the game object's
            // transform. The instance's ScaleAlongZ setting decides which of the two products is
            // used.
            c->m_World = ScaleAlongZ(c->m_Instance) ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
        }
        return UPDATE_RESULT_OK;
    }

    void CompTileGridOnReload(const ComponentOnReloadParams* params)
    {
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        if (CreateTileGrid(component) == 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not recreate tile grid component, not reloaded.");
    }

    // ---- module operations

    uint32_t CompTileGridGetLayerIndex(const TileGridComponent* component, tnHash64 layer_id)
    {
        // A linear search by hashed id. If two layers share an id, the first is found.
        const tnGameSystemTDF::TileGrid* grid = component->m_Resource->m_TileGrid;
        for (uint32_t i = 0; i < grid->m_Layers.m_ArrayCount; ++i)
        {
            if (grid->m_Layers[i].m_IdHash == layer_id)
                return i;
        }
        return 0xFFFFFFFF;
    }

    uint32_t CompTileGridGetTileCount(const TileGridComponent* component)
    {
        // Goes by the effective texture set, so the count can change when the tile source property
        // is set.
        return GetTextureSet(component)->m_TextureSet->m_TileCount;
    }

    void CompTileGridGetBounds(const TileGridComponent* component, int32_t* min_x, int32_t* min_y, int32_t* columns, int32_t* rows)
    {
        const TileGridResource* r = component->m_Resource;
        *min_x = r->m_MinCellX;
        *min_y = r->m_MinCellY;
        *columns = (int32_t)r->m_ColumnCount;
        *rows = (int32_t)r->m_RowCount;
    }

    void CompTileGridGetCellCoord(const TileGridComponent* component, int32_t x, int32_t y, int32_t* cell_x, int32_t* cell_y)
    {
        *cell_x = x - component->m_Resource->m_MinCellX;
        *cell_y = y - component->m_Resource->m_MinCellY;
    }

    uint16_t CompTileGridGetTile(const TileGridComponent* component, uint32_t layer, uint32_t cell_x, uint32_t cell_y)
    {
        // The sum is computed as int and cut back to 16 bits: an empty cell is 0xFFFF + 1 =
        // 0x10000, which becomes 0, while stored tile 4 becomes 5.
        return (uint16_t)(component->m_Cells[CellIndex(component, layer, cell_x, cell_y)] + 1);
    }

    // Takes the tile in its stored form, 0-based or TILE_GRID_EMPTY_CELL, unlike the value
    // CompTileGridGetTile returns. Layer and cell must already be within range. The flip flags are
    // replaced, not merged with the former ones.
    void CompTileGridSetTile(TileGridComponent* component, uint32_t layer, uint32_t cell_x, uint32_t cell_y, uint16_t tile,
                             bool flip_horizontal, bool flip_vertical)
    {
        const uint32_t index = CellIndex(component, layer, cell_x, cell_y);
        component->m_Cells[index] = tile;
        component->m_CellFlags[index] = (uint16_t)((flip_horizontal ? TILE_GRID_CELL_FLIP_H : 0) | (flip_vertical ? TILE_GRID_CELL_FLIP_V : 0));
        // Without this the region would keep its former occupied bit, and a first tile placed in
        // an empty region would go unnoticed by UpdateRegions.
        MarkRegionDirty(component, cell_x, cell_y);
    }

    void CompTileGridSetLayerVisible(TileGridComponent* component, uint32_t layer, bool visible)
    {
        if (visible)
            component->m_LayerFlags[layer] |= 1;
        else
            component->m_LayerFlags[layer] &= (uint8_t)~1;
        // A layer spans the whole map, so hiding or showing it can change the occupancy of any
        // region; all of them are examined again at the next update.
        for (uint32_t i = 0; i < component->m_Regions.Size(); ++i)
            component->m_Regions[i] |= TILE_GRID_REGION_DIRTY;
    }

    // ---- messages

    static const char* const OUT_OF_RANGE = "Could not set the tile since the supplied tile was out of range.";

    // Handles set_tile: finds the layer, turns the world position into a cell, checks cell and
    // tile, stores the tile, then informs the game object's other components. All checks come
    // before the first change, so a rejected message leaves the map as it was.
    static UpdateResult SetTileAtPosition(TileGridComponent* component, const tnMessage::Message* message)
    {
        const tnGameSystemTDF::SetTile* desc = (const tnGameSystemTDF::SetTile*)message->m_Data;
        const uint32_t layer = CompTileGridGetLayerIndex(component, desc->m_LayerId);
        if (layer == 0xFFFFFFFF)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find layer %s when handling message %s.",
                         tnHashReverseSafe64(desc->m_LayerId), "set_tile");
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }

        // Into the game object's space: the inverse of translation, rotation and per-axis scale.
        // A game object flattened along x or y has no inverse (its transform then reports a unit scale).
        const Matrix4& world = GetWorldMatrix(component->m_Instance);
        const tnTransform::Transform t = GetWorldTransform(component->m_Instance);
        const Vector3 s = t.GetScale();
        const TileGridResource* r = component->m_Resource;
        const tnGameSystemTDF::TextureSet* set = GetTextureSet(component)->m_TextureSet;
        // The column lengths of the matrix are tested besides the scale because the decomposed
        // transform does not reveal a flattened object. Together with the tile size tests this
        // keeps zero out of the divisions below.
        if (Length(world[0]) == 0.0f || Length(world[1]) == 0.0f || s.getX() == 0.0f || s.getY() == 0.0f || set->m_TileWidth == 0 ||
            set->m_TileHeight == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", OUT_OF_RANGE);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const Vector3 position(desc->m_Position.m_X, desc->m_Position.m_Y, desc->m_Position.m_Z);
        // Undoes translation first and rotation second; the conjugate of a unit quaternion is its
        // inverse. The scale is divided out per axis in the next step.
        const Vector3 local = Rotate(Conj(t.GetRotation()), position - t.GetTranslation());
        // Local x 70, scale 2 and tile width 16 give 2.1875, floored to 2; with an offset of 1 and
        // a minimum cell of -4 the column is 2 + 1 + 4 = 7. Floor rather than a cast matters left
        // of the origin: -0.5 must become cell -1, not 0.
        const double cell_x = floor((double)local.getX() / s.getX() / set->m_TileWidth) + (int32_t)desc->m_Dx - r->m_MinCellX;
        const double cell_y = floor((double)local.getY() / s.getY() / set->m_TileHeight) + (int32_t)desc->m_Dy - r->m_MinCellY;
        // Written as a negated conjunction so that NaN, which fails every comparison, is rejected
        // too. Staying in double until here means a far-off position is caught before the
        // conversion to uint32_t.
        if (!(cell_x >= 0.0 && cell_x < r->m_ColumnCount && cell_y >= 0.0 && cell_y < r->m_RowCount))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", OUT_OF_RANGE);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        // Rendering reads the texture coordinates of the stored tile: it must exist.
        if (desc->m_Tile > set->m_TileCount)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", OUT_OF_RANGE);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t x = (uint32_t)cell_x, y = (uint32_t)cell_y;
        // Tile 0 wraps to 0xFFFF in the cast, which is exactly TILE_GRID_EMPTY_CELL, so clearing a
        // cell needs no branch of its own. This message carries no flips, hence both are reset.
        CompTileGridSetTile(component, layer, x, y, (uint16_t)(desc->m_Tile - 1), false, false);

        tnGameSystemTDF::SetGridShapeHull hull;
        // The layer index serves as the shape index, and row and column are relative to the
        // minimum cell, as in m_Cells.
        hull.m_Shape = layer;
        hull.m_Row = y;
        hull.m_Column = x;
        hull.m_Hull = desc->m_Tile - 1;
        hull.m_FlipHorizontal = 0;
        hull.m_FlipVertical = 0;
        tnMessage::URL receiver = message->m_Receiver;
        // Clearing the fragment addresses the game object as a whole instead of this component, so
        // a component holding the matching collision shape can receive the hull change.
        receiver.m_Fragment = 0;
        const tnTDF::MessageDesc* hull_desc = tnGameSystemTDF::SetGridShapeHull::m_TDFDescriptor;
        tnMessage::Result result = tnMessage::Post(&message->m_Receiver, &receiver, hull_desc->m_NameHash, 0, 0, (uintptr_t)hull_desc, &hull, sizeof(hull), 0);
        // The tile is already stored at this point; a failed post is reported but does not take it
        // back.
        if (result != tnMessage::RESULT_OK)
        {
            LogMessageError(message, "Could not send %s to components, result: %d.", "set_grid_shape_hull", (int)result);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return UPDATE_RESULT_OK;
    }

    // Dispatches by message id. Ids that match none of the branches are ignored and still answered
    // with OK.
    UpdateResult CompTileGridOnMessage(const ComponentOnMessageParams* params)
    {
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        const tnMessage::Message* message = params->m_Message;
        if (message->m_Id == tnGameSystemTDF::SetTile::m_TDFDescriptor->m_NameHash)
            return SetTileAtPosition(component, message);
        if (message->m_Id == tnGameSystemTDF::SetConstantTileMap::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SetConstantTileMap* desc = (const tnGameSystemTDF::SetConstantTileMap*)message->m_Data;
            // The constant storage is made on first use, so a tile map without constants of its
            // own carries just a null pointer, which ReHash leaves out of the key.
            if (!component->m_Constants)
                component->m_Constants = NewRenderConstants();
            SetRenderConstant(component->m_Constants, GetMaterial(component), desc->m_NameHash, 0,
                              PropertyValue(Vector4(desc->m_Value.m_X, desc->m_Value.m_Y, desc->m_Value.m_Z, desc->m_Value.m_W)));
            // The constants are part of the batch key, so it has to follow the new value.
            ReHash(component);
        }
        else if (message->m_Id == tnGameSystemTDF::ResetConstantTileMap::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::ResetConstantTileMap* desc = (const tnGameSystemTDF::ResetConstantTileMap*)message->m_Data;
            // Rehashing is skipped when there was nothing to clear, as the key would come out the
            // same.
            if (component->m_Constants && ClearRenderConstant(component->m_Constants, desc->m_NameHash))
                ReHash(component);
        }
        else if (message->m_Id == MESSAGE_ENABLE)
            component->m_Enabled = 1;
        else if (message->m_Id == MESSAGE_DISABLE)
            component->m_Enabled = 0;
        return UPDATE_RESULT_OK;
    }

    // ---- properties

    static bool GetConstantCallback(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        TileGridComponent* c = (TileGridComponent*)user_data;
        // Without storage of its own the component has no value for any constant, so the answer is
        // false and out_constant stays untouched.
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    static void SetConstantCallback(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        TileGridComponent* c = (TileGridComponent*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        // element_index is passed on as received, so a caller may address a single element of the
        // constant, whereas the message handler passes null.
        SetRenderConstant(c->m_Constants, GetMaterial(c), name_hash, element_index, value);
        ReHash(c);
    }

    // Material and tile source report the effective resource, override or not. Any other id is
    // looked up as a constant of the effective material, with GetConstantCallback supplying the
    // component's own value if it has one.
    PropertyResult CompTileGridGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        TileGridComponent* c = (TileGridComponent*)*params->m_UserData;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (params->m_PropertyId == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        if (params->m_PropertyId == PROP_TILE_SOURCE)
            return GetResourceProperty(factory, GetTextureSet(c), *out_property);
        return GetMaterialConstant(GetMaterial(c), params->m_PropertyId, *out_property, true, GetConstantCallback, c);
    }

    // For the two resource properties the helper works directly on the override pointer of the
    // component. Constants return early because SetConstantCallback already rehashes.
    PropertyResult CompTileGridSetProperty(const ComponentSetPropertyParams* params)
    {
        TileGridComponent* c = (TileGridComponent*)*params->m_UserData;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        PropertyResult r;
        if (params->m_PropertyId == PROP_MATERIAL)
            r = SetResourceProperty(factory, params->m_Value, EXT_HASH_MATERIALC, (void**)&c->m_MaterialOverride);
        else if (params->m_PropertyId == PROP_TILE_SOURCE)
            r = SetResourceProperty(factory, params->m_Value, EXT_HASH_TEXTURESETC, (void**)&c->m_TextureSetOverride);
        else
            return SetMaterialConstant(GetMaterial(c), params->m_PropertyId, params->m_Value, SetConstantCallback, c);
        // The key depends on the override pointers, so it is renewed once a new one is in place;
        // after a failure the former key stays.
        if (r == PROPERTY_RESULT_OK)
            ReHash(c);
        return r;
    }
}
