// The `model` Lua module: playback and constants posted to model components,
// and the game objects of their bones.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_MODEL_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_MODEL_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptModelRegister(const ScriptLibContext& context);
}

#endif
