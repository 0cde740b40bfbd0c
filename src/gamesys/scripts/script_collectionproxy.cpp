// The `collectionproxy` module.
#include "gamesys/scripts/script_collectionproxy.h"

#include <stdlib.h>

#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/gamesys_script.h"
#include "liveupdate/liveupdate.h"
#include "script/script.h"
#include "script/script_msg.h"

namespace tnGameSystem
{
    // Gives Lua one function that lists the resources a proxy's collection still lacks. The URL in
    // argument 1 is resolved to a game object and a component index, the proxy world turns that
    // pair into a path hash, and the live-update module turns the hash into an array of digest
    // strings that is copied into a Lua table. A hash of zero stands for failure at an earlier
    // step, so a single check raises the single error text.
    static const char* const NO_PROXY = "Unable to find collection proxy component.";

    // The collection-proxy world of the collection; null without the type.
    static CollectionProxyWorld* ProxyWorld(tnGameObject::HCollection collection)
    {
        tnResource::ResourceType* type = 0;
        if (tnResource::FindTypeByExtension(tnGameObject::GetCollectionFactory(collection), "collectionproxyc", &type) != tnResource::RESULT_OK)
            return 0;
        uint32_t index = 0;
        if (!tnGameObject::FindComponentType(tnGameObject::GetRegister(collection), type, &index))
            return 0;
        return (CollectionProxyWorld*)tnGameObject::GetComponentWorld(collection, index);
    }

    static int CollectionProxy_MissingResources(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HCollection collection = tnGameObject::GetCollection(CheckGoInstance(L));
        tnMessage::URL url;
        tnScript::ResolveURLArg(L, 1, &url, 0);
        tnGameObject::HInstance owner = tnGameObject::FindInstance(collection, url.m_Path);
        CollectionProxyWorld* world = ProxyWorld(collection);
        uint64_t path_hash = 0;
        if (owner && world)
        {
            // When the fragment names no component of the object, index 0 is asked for instead, so
            // a URL that holds just an object's path still reaches a component.
            uint16_t component_index = 0;
            if (tnGameObject::GetComponentIndex(owner, url.m_Fragment, &component_index) != tnGameObject::RESULT_OK)
                component_index = 0;
            path_hash = CompCollectionProxyGetUrlHash(world, url.m_Path, component_index);
        }
        if (!path_hash)
            return lua_stack_check.RaiseError("%s", NO_PROXY);

        char** digests = 0;
        const uint32_t count = tnLiveUpdate::GetMissingResources(path_hash, &digests);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Lua keeps its own copy of the string, so the digest can be freed in the same pass.
            // Lua arrays start at 1: digests[0] lands at index 1.
            lua_pushstring(L, digests[i]);
            lua_rawseti(L, -2, (int)i + 1);
            free(digests[i]);
        }
        // The array is a separate allocation from its strings and goes last.
        free(digests);
        return 1;
    }

    static const luaL_Reg COLLECTIONPROXY_FUNCTIONS[] = {
        {"missing_resources", CollectionProxy_MissingResources},
        {0, 0},
    };

    void ScriptCollectionProxyRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "collectionproxy", COLLECTIONPROXY_FUNCTIONS);
        lua_pop(L, 1);
    }

    void ScriptCollectionProxyFinalize(const ScriptLibContext&)
    {
    }
}
