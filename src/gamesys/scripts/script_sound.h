// The `sound` Lua module: the sound system's groups and platform queries,
// and the sound component's messages posted to a URL.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_SOUND_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_SOUND_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptSoundRegister(const ScriptLibContext& context);
    void ScriptSoundOnWindowFocus(bool focused);
}

#endif
