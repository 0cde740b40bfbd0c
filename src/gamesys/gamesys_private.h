// What the game-system sources share: the rows of the two registration
// tables, and the helpers every resource type uses (message decoding and
// freeing, the world-space rule, memory accounting).
#ifndef TN_GAMESYS_GAMESYS_PRIVATE_H
#define TN_GAMESYS_GAMESYS_PRIVATE_H

#include <stdint.h>

#include "gamesys/gamesys.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"
#include "tdf/tdf.h"

namespace tnRender { struct Material; }
namespace tnLuaTDF { struct LuaModule; }

namespace tnGameSystem
{
    static const char* const LOG_DOMAIN = "GAMESYS";

    // ---- registration tables

    // Which of RegisterResourceTypes' contexts a resource type receives.
    enum ResourceContext
    {
        RESOURCE_CONTEXT_NONE,
        RESOURCE_CONTEXT_GRAPHICS,
        RESOURCE_CONTEXT_RENDER,
        RESOURCE_CONTEXT_GUI,
        RESOURCE_CONTEXT_INPUT,
        RESOURCE_CONTEXT_COLLISION_OBJECT,
        RESOURCE_CONTEXT_COUNT,
    };

    struct ResourceTypeRow
    {
        const char*                     m_Extension;
        ResourceContext                 m_Context;
        tnResource::FResourcePreload    m_Preload;
        tnResource::FResourceCreate     m_Create;
        tnResource::FResourcePostCreate m_PostCreate;
        tnResource::FResourceDestroy    m_Destroy;
        tnResource::FResourceRecreate   m_Recreate;
    };

    // Which of RegisterComponentTypes' contexts a component type receives.
    enum ComponentContext
    {
        COMPONENT_CONTEXT_NONE,
        COMPONENT_CONTEXT_RENDER,
        COMPONENT_CONTEXT_COLLISION_OBJECT,
        COMPONENT_CONTEXT_PARTICLEFX,
        COMPONENT_CONTEXT_GUI,
        COMPONENT_CONTEXT_SPRITE,
        COMPONENT_CONTEXT_COLLECTION_PROXY,
        COMPONENT_CONTEXT_FACTORY,
        COMPONENT_CONTEXT_COLLECTION_FACTORY,
        COMPONENT_CONTEXT_MODEL,
        COMPONENT_CONTEXT_MESH,
        COMPONENT_CONTEXT_LABEL,
        COMPONENT_CONTEXT_TILE_GRID,
        COMPONENT_CONTEXT_SOUND,
        COMPONENT_CONTEXT_COUNT,
    };

    struct ComponentTypeRow
    {
        const char*      m_Extension;
        uint16_t         m_Priority;        // lower runs first
        bool             m_HasUserData;     // flag bit 0
        bool             m_ReadsTransforms; // flag bit 1
        ComponentContext m_Context;
        // Sets the type's callbacks on a cleared record.
        void           (*m_SetCallbacks)(tnGameObject::ComponentType* type);
    };

    // The built-in tables, in registration order.
    extern const ResourceTypeRow  RESOURCE_TYPE_ROWS[];
    extern const uint32_t         RESOURCE_TYPE_ROW_COUNT;
    extern const ComponentTypeRow COMPONENT_TYPE_ROWS[];
    extern const uint32_t         COMPONENT_TYPE_ROW_COUNT;

    // The registration loops over any table; contexts are indexed by the rows' context values.
    tnResource::Result   RegisterResourceTypeRows(tnResource::HFactory factory, const ResourceTypeRow* rows, uint32_t row_count,
                                                  void* const contexts[RESOURCE_CONTEXT_COUNT]);
    tnGameObject::Result RegisterComponentTypeRows(tnResource::HFactory factory, tnGameObject::HRegister regist,
                                                   const ComponentTypeRow* rows, uint32_t row_count,
                                                   void* const contexts[COMPONENT_CONTEXT_COUNT]);

    // ---- resource-type helpers

    // Decodes the buffer as a T; failure answers the given result and leaves *message null.
    template <typename T>
    tnResource::Result DecodeMessage(const void* buffer, uint32_t buffer_size, T** message, tnResource::Result failure)
    {
        *message = 0;
        if (tnTDF::LoadMessage(buffer, buffer_size, T::m_TDFDescriptor, (void**)message) != tnTDF::RESULT_OK)
        {
            *message = 0;
            return failure;
        }
        return tnResource::RESULT_OK;
    }

    // Frees a held message; null does nothing.
    void FreeMessage(void* message);

    // True when the text after the last '.' of the path's file name is the extension.
    bool IsOfType(const char* path, const char* extension);

    // The component kinds that draw in world space only.
    enum WorldSpaceType
    {
        WORLD_SPACE_SPRITE,
        WORLD_SPACE_TILE_GRID,
        WORLD_SPACE_LABEL,
        WORLD_SPACE_GUI,
        WORLD_SPACE_PARTICLEFX,
        WORLD_SPACE_TYPE_COUNT,
    };

    // RESULT_OK for a world-space material; else logs the type's message and
    // answers RESULT_NOT_SUPPORTED.
    tnResource::Result CheckWorldSpaceMaterial(WorldSpaceType type, tnRender::Material* material);
    const char*        GetWorldSpaceMessage(WorldSpaceType type);

    // The file size less the byte count of the module's embedded source text.
    uint32_t ScriptResourceSize(uint32_t file_size, const tnLuaTDF::LuaModule* module);
}

#endif
