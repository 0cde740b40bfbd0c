// Collision objects over a tile map: every layer is a grid shape whose cells
// show their tiles' hulls, with the hulls' groups as categories; cells and
// layers change by message, and in debug mode a reloaded tile map rebuilds
// the object.
#include "gamesys/components/comp_collision_object.h"

#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/resources/res_tilegrid.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // As the hull of a SetGridShapeHull message this empties the cell. It is let through the
    // bounds check there and must never be used as an index into the groups.
    static const uint32_t EMPTY_HULL = 0xFFFFFFFF;

    static bool IsTileGrid2D(const CollisionWorld* world, const CollisionComponent* component)
    {
        // Left to right, each test guards the next. A true result also means that
        // m_TileGridResource may be followed without another null check.
        return !world->m_3D && component->m_Resource->m_TileGrid && component->m_Resource->m_TileGridResource;
    }

    // Writes the tile map's cells into the object's grid shapes, where layer n of the map is shape
    // n. Only cells with a usable hull are written and none are emptied, so the object's cells
    // have to be empty beforehand. Does nothing for a component that is not a 2D tile grid.
    void SetupTileGrid(CollisionWorld* world, CollisionComponent* component)
    {
        if (!IsTileGrid2D(world, component))
            return;
        const TileGridResource* tile_grid = component->m_Resource->m_TileGridResource;
        const TextureSetResource* texture_set = tile_grid->m_TextureSet;
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        const uint32_t hull_count = set->m_ConvexHulls.m_ArrayCount;
        const uint32_t group_count = texture_set->m_HullCollisionGroups.Size();
        const tnTDF::RepeatedField<tnGameSystemTDF::TileLayer>& layers = tile_grid->m_TileGrid->m_Layers;
        tnPhysics::CollisionObject2D* object = GetObject2D(component);
        for (uint32_t layer_index = 0; layer_index < layers.m_ArrayCount; ++layer_index)
        {
            const tnGameSystemTDF::TileLayer& layer = layers[layer_index];
            for (uint32_t i = 0; i < layer.m_Cell.m_ArrayCount; ++i)
            {
                const tnGameSystemTDF::TileCell& cell = layer.m_Cell[i];
                const uint32_t tile = cell.m_Tile;
                // The tile number doubles as the hull number. Tiles beyond the hulls, and tiles
                // whose hull has no points, leave their cell empty.
                if (tile >= hull_count || set->m_ConvexHulls[tile].m_Count == 0)
                    continue;
                // Cell coordinates can be negative, while rows count from the map's lowest cell: y
                // = -3 with a lowest y of -5 gives row 2. The subtraction is done in 64 bits so
                // that it can't overflow for coordinates far apart.
                const uint32_t row = (uint32_t)((int64_t)cell.m_Y - tile_grid->m_MinCellY);
                const uint32_t column = (uint32_t)((int64_t)cell.m_X - tile_grid->m_MinCellX);
                // The cells' own flip flags are not applied.
                tnPhysics::SetGridShapeHull(object, layer_index, row, column, tile, 0);
                // Hulls and groups are separate arrays with separate counts, so the group index
                // has its own check. A tile without a group gets category 0.
                const uint16_t group = tile < group_count ? GetGroupBitIndex(world, texture_set->m_HullCollisionGroups[tile]) : 0;
                // Children are numbered row by row: column 3 of row 2 in a map 10 columns wide is
                // child 23. SetGridShapeHull has to use the same numbering, or its filters would
                // land on other cells.
                tnPhysics::SetChildFilter2D(object, layer_index, column + row * tile_grid->m_ColumnCount, group, component->m_Mask);
            }
            // Cells of a hidden layer are filled in as well, so an EnableGridShapeLayer message
            // can show the layer later without setting it up again.
            tnPhysics::EnableGridShapeLayer(object, layer_index, layer.m_IsVisible != 0);
        }
    }

    // The 2D core refuses a shape index beyond the object's grid shapes
    // without a word; this says which index and how many layers there are.
    static bool CheckShapeIndex(const CollisionComponent* component, uint32_t shape, const char* what)
    {
        // There is one grid shape per layer, so a map with 3 layers accepts the indices 0 to 2.
        const uint32_t count = component->m_Resource->m_TileGridResource->m_GridShapes.Size();
        if (shape < count)
            return true;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s: shape index %u is out of bounds, the tile map has %u layers.", what, shape,
                     count);
        return false;
    }

    static tnGameObject::UpdateResult Refuse(const char* text)
    {
        // The text is passed as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", text);
        return tnGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
    }

    // Changes one cell's hull and its filter together. Every check comes before the first physics
    // call, so a refused message leaves the object as it was.
    tnGameObject::UpdateResult SetGridShapeHull(CollisionWorld* world, CollisionComponent* component, const tnMessage::Message* message)
    {
        const tnGameSystemTDF::SetGridShapeHull* hull = MessagePayload<tnGameSystemTDF::SetGridShapeHull>(message);
        if (!hull)
            return tnGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        if (world->m_3D)
            return Refuse("Grid shape hulls can only be set for 2D physics.");
        const CollisionObjectResource* resource = component->m_Resource;
        if (!resource->m_TileGrid)
            return Refuse("Hulls can only be set for collision objects with tile grids as shape.");
        if (!CheckShapeIndex(component, hull->m_Shape, "SetGridShapeHull"))
            return tnGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        const TileGridResource* tile_grid = resource->m_TileGridResource;
        if (hull->m_Row >= tile_grid->m_RowCount || hull->m_Column >= tile_grid->m_ColumnCount)
            return Refuse("SetGridShapeHull: <row,column> out of bounds");
        const tnArray<tnHash64>& groups = tile_grid->m_TextureSet->m_HullCollisionGroups;
        // The hull number indexes groups further down, so that array sets the limit.
        if (hull->m_Hull != EMPTY_HULL && hull->m_Hull >= groups.Size())
            return Refuse("SetGridShapHull: specified hull index is out of bounds.");

        tnPhysics::CollisionObject2D* object = GetObject2D(component);
        // Bit 0 is the horizontal flip and bit 1 the vertical one: vertical alone gives 2, both
        // give 3. Only the lowest bit of each field counts.
        const uint32_t flags = ((hull->m_FlipVertical & 1) << 1) | (hull->m_FlipHorizontal & 1);
        tnPhysics::SetGridShapeHull(object, hull->m_Shape, hull->m_Row, hull->m_Column, hull->m_Hull, flags);
        // These zeros stay for an emptied cell, so it belongs to no group and collides with none.
        uint16_t category = 0;
        uint16_t mask = 0;
        if (hull->m_Hull != EMPTY_HULL)
        {
            category = GetGroupBitIndex(world, groups[hull->m_Hull]);
            mask = component->m_Mask;
        }
        // The full child index: past 65,536 cells a 16-bit one names another cell.
        const uint32_t child = hull->m_Row * tile_grid->m_ColumnCount + hull->m_Column;
        // The category goes with the hull and not with the cell. Without this call, a cell given
        // another hull would keep the group of the one before.
        tnPhysics::SetChildFilter2D(object, hull->m_Shape, child, category, mask);
        return tnGameObject::UPDATE_RESULT_OK;
    }

    tnGameObject::UpdateResult EnableGridShapeLayer(CollisionWorld* world, CollisionComponent* component, const tnMessage::Message* message)
    {
        const tnGameSystemTDF::EnableGridShapeLayer* layer = MessagePayload<tnGameSystemTDF::EnableGridShapeLayer>(message);
        if (!layer)
            return tnGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        // Covers 3D worlds as well as objects without a tile map, and has to come before
        // CheckShapeIndex, which follows m_TileGridResource unchecked.
        if (!IsTileGrid2D(world, component))
            return Refuse("Layer visibility can only be set on tile grids");
        if (!CheckShapeIndex(component, layer->m_Shape, "EnableGridShapeLayer"))
            return tnGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        tnPhysics::EnableGridShapeLayer(GetObject2D(component), layer->m_Shape, layer->m_Enable != 0);
        return tnGameObject::UPDATE_RESULT_OK;
    }

    // The object is rebuilt from the tile map's grid shapes alone; the new one
    // is made before the old one goes, so a failure keeps the old object.
    static void RecreateTileGridObject(CollisionWorld* world, CollisionComponent* component)
    {
        const TileGridResource* tile_grid = component->m_Resource->m_TileGridResource;
        // Kept so that a failure can put it back. Later SetGridShapeHull messages filter with
        // m_Mask, and it should match the object that stays.
        const uint16_t previous_mask = component->m_Mask;
        const tnPhysics::CollisionObjectData data = MakeCollisionObjectData(world, component, true);
        tnPhysics::CollisionObject2D* object =
            tnPhysics::NewCollisionObject2D(GetWorld2D(world), data, (tnPhysics::CollisionShape2D**)tile_grid->m_GridShapes.Begin(),
                                            tile_grid->m_GridShapes.Size());
        if (!object)
        {
            component->m_Mask = previous_mask;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Could not recreate the collision object of a reloaded tile map, the old one stays.");
            return;
        }
        // The joints are attached to the old object, so they go before it does. They are not made
        // again: the component's own entries are freed, and entries of other components that end
        // here become not connected.
        DisconnectJoints(world, component);
        tnPhysics::DeleteCollisionObject2D(GetWorld2D(world), GetObject2D(component));
        component->m_Object = object;
        // The new object starts unflipped. A flag left at 1 would make SetCollisionFlipH(true)
        // skip the flip it is asked for.
        component->m_FlippedX = 0;
        component->m_FlippedY = 0;
        // SetupTileGrid passes over cells without a hull, so anything left in them would still
        // collide.
        tnPhysics::ClearGridShapeCells2D(object);
        SetupTileGrid(world, component);
    }

    static bool HasReloadedTileGrid(const CollisionWorld* world)
    {
        // Keeps the usual case, with nothing reloaded, to one walk over this world's components,
        // without touching the other worlds.
        for (CollisionComponent* component : world->m_Components)
        {
            if (IsTileGrid2D(world, component) && component->m_Resource->m_TileGridResource->m_Dirty)
                return true;
        }
        return false;
    }

    // A tile map may be shared by the collections: the first world to meet a
    // reloaded one rebuilds the objects over it in every world, and only then
    // are the maps' recreate bits cleared.
    void RecreateReloadedTileGrids(CollisionObjectContext* context, CollisionWorld* world)
    {
        if (world->m_3D || !HasReloadedTileGrid(world))
            return;
        for (CollisionWorld* each : context->m_Worlds)
        {
            for (CollisionComponent* component : each->m_Components)
            {
                // The bit is left set here because several components may share the map. Clearing
                // it after the first rebuild would leave the rest on their old objects.
                if (IsTileGrid2D(each, component) && component->m_Resource->m_TileGridResource->m_Dirty)
                    RecreateTileGridObject(each, component);
            }
        }
        // Once this is done, the same call for another world finds no reloaded map and returns
        // early. The bit is cleared even where a rebuild failed, so the old object then stays
        // until the next reload.
        for (CollisionWorld* each : context->m_Worlds)
        {
            for (CollisionComponent* component : each->m_Components)
            {
                if (IsTileGrid2D(each, component))
                    component->m_Resource->m_TileGridResource->m_Dirty = 0;
            }
        }
    }
}
