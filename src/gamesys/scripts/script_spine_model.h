// The `spine` Lua module: playback and constants posted to spine model
// components, skins, bones and IK targets reached on the component directly.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_SPINE_MODEL_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_SPINE_MODEL_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptSpineModelRegister(const ScriptLibContext& context);
}

#endif
