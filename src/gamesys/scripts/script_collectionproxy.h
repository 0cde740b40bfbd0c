// The `collectionproxy` Lua module: which resources of a proxy's collection
// the live-update store still lacks.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_COLLECTIONPROXY_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_COLLECTIONPROXY_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptCollectionProxyRegister(const ScriptLibContext& context);
    // Nothing to release.
    void ScriptCollectionProxyFinalize(const ScriptLibContext& context);
}

#endif
