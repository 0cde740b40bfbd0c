// What the factory and collection-factory components share: the world's
// fixed table of entries, load states, the reset of a load callback's Lua
// references and preloader, and the call of a script's completion function
// (self, url, success) at the end of a load.
#ifndef TN_GAMESYS_COMP_FACTORY_LOAD_H
#define TN_GAMESYS_COMP_FACTORY_LOAD_H

#include <stdint.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

#include "resource/resource.h"
#include "script/script.h"

namespace tnGameSystem
{
    enum FactoryLoadStatus
    {
        STATUS_UNLOADED = 0,
        STATUS_LOADING  = 1,
        STATUS_LOADED   = 2,
    };

    // Component has m_Resource, m_Preloader, m_FunctionRef, m_InstanceRef,
    // m_URLRef and the m_Loading and m_AddedToUpdate bits; World has the
    // tnArray m_Components and the tnIndexPool m_Free.

    // A free entry: no resource, no preloader, no references, no flags.
    template <typename Component>
    void ResetLoaderEntry(Component* c)
    {
        memset((void*)c, 0, sizeof(*c));
        c->m_FunctionRef = LUA_NOREF;
        c->m_InstanceRef = LUA_NOREF;
        c->m_URLRef = LUA_NOREF;
    }

    // A world whose table holds max free entries.
    template <typename World>
    World* NewLoaderWorld(uint32_t max)
    {
        World* world = new World();
        world->m_Components.SetCapacity(max);
        world->m_Components.SetSize(max);
        for (uint32_t i = 0; i < max; ++i)
            ResetLoaderEntry(&world->m_Components[i]);
        world->m_Free.SetCapacity(max);
        return world;
    }

    // A free entry holding the resource, or null when the table is full.
    template <typename World, typename Resource>
    auto TakeLoaderEntry(World* world, Resource* resource) -> decltype(&world->m_Components[0])
    {
        if (world->m_Free.Remaining() == 0)
            return 0;
        auto* c = &world->m_Components[world->m_Free.Pop()];
        c->m_Resource = resource;
        return c;
    }

    // Microseconds of loading work per running preloader and frame.
    static const uint32_t FACTORY_LOAD_SOFT_LIMIT = 10000;

    // What a preloader's completion callback receives.
    struct FactoryLoadContext
    {
        tnResource::HFactory m_Factory;
        void*                m_Component;
    };

    // Calls the completion function with (self, url, success) with the
    // instance as the current script instance, or logs why it cannot; the
    // stack is left as it was.
    void RunLoadCompletion(lua_State* L, int function_ref, int instance_ref, int url_ref, bool success, const char* instance_deleted_error);

    template <typename Component>
    void ResetLoadCallback(lua_State* L, Component* component)
    {
        component->m_Loading = 0;
        if (component->m_FunctionRef != LUA_NOREF)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_FunctionRef);
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_InstanceRef);
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_URLRef);
            component->m_FunctionRef = LUA_NOREF;
            component->m_InstanceRef = LUA_NOREF;
            component->m_URLRef = LUA_NOREF;
        }
        if (component->m_Preloader)
        {
            tnResource::DestroyPreloader(component->m_Preloader);
            component->m_Preloader = 0;
        }
    }

    // Resets the entry's load callback and frees it.
    template <typename World, typename Component>
    void ReleaseLoaderEntry(lua_State* L, World* world, Component* c)
    {
        ResetLoadCallback(L, c);
        c->m_AddedToUpdate = 0;
        c->m_Resource = 0;
        world->m_Free.Push((uint32_t)(c - world->m_Components.Begin()));
    }

    // The entries, in index order, that are loading and added to update: a
    // running preloader is advanced (a pending one waits for the next frame);
    // then the completion function learns the result and the callback is reset.
    template <typename Component>
    void UpdateLoads(lua_State* L, tnResource::HFactory factory, tnArray<Component>& components,
                     tnResource::FPreloaderComplete complete, const char* instance_deleted_error)
    {
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            Component* c = &components[i];
            if (!c->m_Loading || !c->m_AddedToUpdate)
                continue;
            tnResource::Result r = tnResource::RESULT_OK;
            if (c->m_Preloader)
            {
                FactoryLoadContext context = {factory, c};
                r = tnResource::UpdatePreloader(c->m_Preloader, complete, &context, FACTORY_LOAD_SOFT_LIMIT);
                if (r == tnResource::RESULT_PENDING)
                    continue;
            }
            c->m_Loading = 0;
            RunLoadCompletion(L, c->m_FunctionRef, c->m_InstanceRef, c->m_URLRef, r == tnResource::RESULT_OK, instance_deleted_error);
            ResetLoadCallback(L, c);
        }
    }
}

#endif
