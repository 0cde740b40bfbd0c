// The `factory` Lua module: game objects spawned from a factory component,
// and the load state of a dynamically loaded prototype.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_FACTORY_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_FACTORY_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptFactoryRegister(const ScriptLibContext& context);
}

#endif
