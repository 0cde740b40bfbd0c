// The `tilemap` module. Layer and range problems of set_tile and get_tile
// are logged and answered with false or nil; argument errors are raised.
#include "gamesys/scripts/script_tilemap.h"

#include <string.h>

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/scripts/script_util.h"
#include "gamesys/tile_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // Lets scripts read and change a tile map. Constants are only posted, while tiles and layer
    // visibility are changed in the component directly. After such a change PostToMapObject tells
    // the map's whole game object, so that its grid shapes can follow. CheckTileMap, LayerArg and
    // CellArg turn the arguments into a component, a layer index and a zero-based cell, and must
    // succeed before anything is written. This value is what the layer lookup gives for an unknown
    // id, and callers test for it before using the index.
    static const uint32_t NO_LAYER = 0xFFFFFFFF;

    static int TileMap_SetConstant(lua_State* L) { return PostSetConstant<tnGameSystemTDF::SetConstantTileMap>(L); }
    static int TileMap_ResetConstant(lua_State* L) { return PostResetConstant<tnGameSystemTDF::ResetConstantTileMap>(L); }

    // The tile map at argument 1 in the caller's collection, and its URL.
    static TileGridComponent* CheckTileMap(lua_State* L, tnMessage::URL* url)
    {
        // The component pointer is written straight through the void pointer. Callers that post
        // afterwards pass a url to be filled in, and those that only read pass 0.
        tnGameObject::HInstance instance = CheckGoInstance(L);
        TileGridComponent* component = 0;
        tnGameObject::ResolveComponentFromLua(L, 1, tnGameObject::GetCollection(instance), "tilemapc", (void**)&component, url, 0);
        return component;
    }

    // The layer of the id at argument 2; NO_LAYER when the map has none of that id.
    static uint32_t LayerArg(lua_State* L, const TileGridComponent* component, tnHash64* out_id)
    {
        *out_id = tnScript::ArgHashOrString(L, 2);
        // The id has already been stored in out_id, so callers can name the layer in their message
        // even when it is not found.
        return CompTileGridGetLayerIndex(component, *out_id);
    }

    // The cell of the 1-based x, y at arguments 3 and 4; false outside the map.
    static bool CellArg(lua_State* L, const TileGridComponent* component, int32_t* cell_x, int32_t* cell_y)
    {
        const int32_t x = (int32_t)luaL_checkinteger(L, 3);
        const int32_t y = (int32_t)luaL_checkinteger(L, 4);
        // Scripts count tiles from 1 and the component from 0, so x = 1 is passed on as 0. The
        // call turns map coordinates into a column and row of the stored grid.
        CompTileGridGetCellCoord(component, x - 1, y - 1, cell_x, cell_y);
        int32_t min_x, min_y, columns, rows;
        CompTileGridGetBounds(component, &min_x, &min_y, &columns, &rows);
        // Columns run from 0 to columns - 1: in a map of 10 columns, 9 is accepted and 10 is not.
        // The outputs are written even when the result is false, so callers must test it before
        // using them. The checks for negatives also make the later casts to unsigned valid.
        return *cell_x >= 0 && *cell_x < columns && *cell_y >= 0 && *cell_y < rows;
    }

    // The message to every component of the tile map's game object.
    template <typename T>
    static void PostToMapObject(lua_State* L, const tnMessage::URL& map_url, const T& message)
    {
        tnMessage::URL receiver = map_url;
        // Clearing the fragment widens the address from the tile map component to its game object.
        receiver.m_Fragment = 0;
        tnMessage::URL sender;
        tnScript::GetCurrentInstanceURL(L, &sender);
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        // Sends zeros for both user data values, where PostToURLArg gives the calling instance. A
        // failed post is logged and not raised, because the tile map has already been changed by
        // then.
        tnMessage::Result r = tnMessage::Post(&sender, &receiver, desc->m_NameHash, 0, 0, (uintptr_t)desc, &message, sizeof(message), 0);
        if (r != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send %s to components, result: %d.", desc->m_Name, (int)r);
    }

    static int TileMap_SetTile(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnMessage::URL url;
        TileGridComponent* component = CheckTileMap(L, &url);
        tnHash64 layer_id;
        const uint32_t layer = LayerArg(L, component, &layer_id);
        // Comes before the tile and cell are read, so an unknown layer answers false even if the
        // later arguments are bad.
        if (layer == NO_LAYER)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find layer '%s'.", tnHashReverseSafe64(layer_id));
            lua_pushboolean(L, 0);
            return 1;
        }
        const int32_t tile = (int32_t)luaL_checkinteger(L, 5);
        // Tiles are numbered from 1 with 0 for none, so the count itself is valid: with 10 tiles,
        // 0 to 10 pass and 11 raises an error.
        if (tile < 0 || tile > (int32_t)CompTileGridGetTileCount(component))
            return lua_stack_check.RaiseError("tilemap.set_tile called with out-of-range tile index (%d)", tile);
        int32_t cell_x, cell_y;
        if (!CellArg(L, component, &cell_x, &cell_y))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not set the tile since the supplied tile was out of range.");
            lua_pushboolean(L, 0);
            return 1;
        }
        // Both flips are optional, as a missing argument reads as false.
        const bool flip_h = lua_toboolean(L, 6) != 0;
        const bool flip_v = lua_toboolean(L, 7) != 0;
        // Tile 0 leaves the cell empty (0xFFFF).
        CompTileGridSetTile(component, layer, (uint32_t)cell_x, (uint32_t)cell_y, (uint16_t)(tile - 1), flip_h, flip_v);

        tnGameSystemTDF::SetGridShapeHull hull = ClearedMessage<tnGameSystemTDF::SetGridShapeHull>();
        // The shape is addressed by the layer's index, so layers and grid shapes have to be in the
        // same order.
        hull.m_Shape = layer;
        hull.m_Row = (uint32_t)cell_y;
        hull.m_Column = (uint32_t)cell_x;
        // Holds the zero-based tile as 32 bits: tile 5 gives 4, and tile 0 wraps to 0xFFFFFFFF,
        // not to the 16-bit 0xFFFF used for the cell.
        hull.m_Hull = (uint32_t)(tile - 1);
        hull.m_FlipHorizontal = flip_h ? 1 : 0;
        hull.m_FlipVertical = flip_v ? 1 : 0;
        PostToMapObject(L, url, hull);
        lua_pushboolean(L, 1);
        return 1;
    }

    static int TileMap_GetTile(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // No URL is needed, since reading a tile posts nothing.
        TileGridComponent* component = CheckTileMap(L, 0);
        tnHash64 layer_id;
        const uint32_t layer = LayerArg(L, component, &layer_id);
        if (layer == NO_LAYER)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find layer '%s'.", tnHashReverseSafe64(layer_id));
            lua_pushnil(L);
            return 1;
        }
        int32_t cell_x, cell_y;
        // Nil keeps a place outside the map distinct from any tile number.
        if (!CellArg(L, component, &cell_x, &cell_y))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get the tile since the supplied tile was out of range.");
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, CompTileGridGetTile(component, layer, (uint32_t)cell_x, (uint32_t)cell_y));
        return 1;
    }

    static int TileMap_GetBounds(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 4);
        TileGridComponent* component = CheckTileMap(L, 0);
        int32_t min_x, min_y, columns, rows;
        CompTileGridGetBounds(component, &min_x, &min_y, &columns, &rows);
        // Adds the 1 that CellArg takes off, so the corner returned here can be passed to get_tile
        // as it is: a min_x of -3 is reported as -2. Columns and rows are counts and need no
        // shift.
        lua_pushinteger(L, min_x + 1);
        lua_pushinteger(L, min_y + 1);
        lua_pushinteger(L, columns);
        lua_pushinteger(L, rows);
        return 4;
    }

    static int TileMap_SetVisible(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnMessage::URL url;
        TileGridComponent* component = CheckTileMap(L, &url);
        tnHash64 layer_id;
        const uint32_t layer = LayerArg(L, component, &layer_id);
        // Raised as an error because this function has no return value through which to report it.
        if (layer == NO_LAYER)
            return lua_stack_check.RaiseError("Could not find layer '%s'.", tnHashReverseSafe64(layer_id));
        // A missing argument 3 counts as false and hides the layer.
        const bool visible = lua_toboolean(L, 3) != 0;
        CompTileGridSetLayerVisible(component, layer, visible);
        tnGameSystemTDF::EnableGridShapeLayer enable = ClearedMessage<tnGameSystemTDF::EnableGridShapeLayer>();
        // The same index serves the component and the grid shape, so drawing and collision of the
        // layer are switched together.
        enable.m_Shape = layer;
        enable.m_Enable = visible ? 1 : 0;
        PostToMapObject(L, url, enable);
        return 0;
    }

    static const luaL_Reg TILEMAP_FUNCTIONS[] = {
        {"set_constant", TileMap_SetConstant},
        {"reset_constant", TileMap_ResetConstant},
        {"set_tile", TileMap_SetTile},
        {"get_tile", TileMap_GetTile},
        {"get_bounds", TileMap_GetBounds},
        {"set_visible", TileMap_SetVisible},
        {0, 0},
    };

    void ScriptTileMapRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "tilemap", TILEMAP_FUNCTIONS);
        // Takes the module table off again to keep the stack balanced.
        lua_pop(L, 1);
    }
}
