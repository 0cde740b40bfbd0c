// The `collectionfactory` Lua module: whole collections spawned from a
// collection-factory component, and the load state of its prototypes.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_COLLECTION_FACTORY_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_COLLECTION_FACTORY_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptCollectionFactoryRegister(const ScriptLibContext& context);
}

#endif
