// The `tilemap` Lua module: constants posted to a tile map, tiles and layer
// visibility changed in the component, and the grid shapes of the map's
// game object told by message.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_TILEMAP_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_TILEMAP_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptTileMapRegister(const ScriptLibContext& context);
}

#endif
