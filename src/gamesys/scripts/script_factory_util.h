// What the `factory` and `collectionfactory` modules share: the transform
// arguments of create, and load, unload and get_status over a component
// that keeps the Lua references of its load.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_FACTORY_UTIL_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_FACTORY_UTIL_H

#include <lua.hpp>

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_factory_load.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/scripts/script_util.h"
#include "script/script.h"
#include "script/script_msg.h"
#include "tlib/diag/log.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    // Registers STATUS_UNLOADED, STATUS_LOADING and STATUS_LOADED in the table on top.
    void SetLoadStatusConstants(lua_State* L);

    // Arguments 2 and 3, else the calling instance's world position and rotation.
    void SpawnPositionArgs(lua_State* L, tnGameObject::HInstance instance, tnVMath::Point3* position, tnVMath::Quat* rotation);
    // Argument 5: a vector3, or a number for all three axes; else the instance's world scale.
    tnVMath::Vector3 SpawnScaleArg(lua_State* L, tnGameObject::HInstance instance);

    // The texts of one module's load functions.
    struct LoaderTexts
    {
        const char* m_Extension;     // the component type
        const char* m_AlreadyLoading;
        const char* m_LoadError;
        const char* m_UnloadError;
    };

    // The calling instance, its collection and the component at argument 1.
    template <typename Component>
    Component* CheckLoader(lua_State* L, const LoaderTexts& texts, tnGameObject::HInstance* instance, tnGameObject::HCollection* collection)
    {
        *instance = CheckGoInstance(L);
        *collection = tnGameObject::GetCollection(*instance);
        Component* component = 0;
        tnGameObject::ResolveComponentFromLua(L, 1, *collection, texts.m_Extension, (void**)&component, 0, 0);
        return component;
    }

    // load(url, complete_function): the function, the calling script instance
    // and the component's URL are kept as registry references for the
    // component, which calls the function with (self, url, result).
    template <typename Component>
    int LoaderLoad(lua_State* L, const LoaderTexts& texts, bool (*load)(tnGameObject::HCollection, Component*))
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HCollection collection = tnGameObject::GetCollection(CheckGoInstance(L));
        if (lua_type(L, 2) != LUA_TFUNCTION)
            return lua_stack_check.RaiseError("Argument #2 is expected to be completion function.");
        tnMessage::URL url;
        Component* component = 0;
        tnGameObject::ResolveComponentFromLua(L, 1, collection, texts.m_Extension, (void**)&component, &url, 0);
        if (component->m_Loading)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", texts.m_AlreadyLoading);
            return lua_stack_check.RaiseError("%s", texts.m_LoadError);
        }
        lua_pushvalue(L, 2);
        component->m_FunctionRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
        tnScript::GetCurrentInstance(L);
        component->m_InstanceRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
        tnScript::PushURLValue(L, url);
        component->m_URLRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
        if (!load(collection, component))
        {
            ResetLoadCallback(L, component);
            return lua_stack_check.RaiseError("%s", texts.m_LoadError);
        }
        return 0;
    }

    template <typename Component>
    int LoaderUnload(lua_State* L, const LoaderTexts& texts, bool (*unload)(tnGameObject::HCollection, Component*))
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance;
        tnGameObject::HCollection collection;
        Component* component = CheckLoader<Component>(L, texts, &instance, &collection);
        if (!unload(collection, component))
            return lua_stack_check.RaiseError("%s", texts.m_UnloadError);
        return 0;
    }

    template <typename Component>
    int LoaderGetStatus(lua_State* L, const LoaderTexts& texts, FactoryLoadStatus (*status)(Component*))
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance;
        tnGameObject::HCollection collection;
        Component* component = CheckLoader<Component>(L, texts, &instance, &collection);
        lua_pushnumber(L, status(component));
        return 1;
    }

    // Runs the spawn with the calling script instance saved and made current
    // again afterwards: the new objects' scripts run in between.
    template <typename Spawn>
    auto SpawnKeepingCurrentInstance(lua_State* L, Spawn spawn) -> decltype(spawn())
    {
        tnScript::GetCurrentInstance(L);
        const int ref = tnScript::Ref(L, LUA_REGISTRYINDEX);
        auto result = spawn();
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        tnScript::SetCurrentInstance(L);
        tnScript::Unref(L, LUA_REGISTRYINDEX, ref);
        return result;
    }
}

#endif
