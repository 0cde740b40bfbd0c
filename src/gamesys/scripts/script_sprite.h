// The `sprite` Lua module: the sprite component's messages posted to a URL.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_SPRITE_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_SPRITE_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptSpriteRegister(const ScriptLibContext& context);
}

#endif
