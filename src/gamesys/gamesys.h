// The game-system framework: registration of the game-system resource types
// with the resource factory and of the game-system component types with the
// game-object register, and the contexts the engine hands to them.
#ifndef TN_GAMESYS_GAMESYS_H
#define TN_GAMESYS_GAMESYS_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace tnRender { struct RenderContext; }
namespace tnScript { struct Context; }
namespace tnInput { struct Context; }
namespace tnGui { struct Context; }

namespace tnGameSystem
{
    struct GuiWorld;
    struct CollisionWorld;

    // The engine's records, passed by address; the engine keeps ownership.

    struct CollisionObjectContext
    {
        // The caps start at the defaults of physics.max_collisions and physics.max_contacts.
        CollisionObjectContext() : m_Context(0), m_MaxCollisionCount(64), m_MaxContactPointCount(128), m_Debug(false), m_3D(false) {}

        void*    m_Context; // the 2D or the 3D physics context, as m_3D says
        uint32_t m_MaxCollisionCount;
        uint32_t m_MaxContactPointCount;
        bool     m_Debug;
        bool     m_3D;
        // Every collision world made over the context, in no particular order.
        tnArray<CollisionWorld*> m_Worlds;
    };

    struct ParticleFXContext
    {
        ParticleFXContext() : m_Factory(0), m_RenderContext(0), m_MaxParticleFXCount(0), m_MaxParticleCount(0), m_Debug(0) {}

        tnResource::HFactory     m_Factory;
        tnRender::RenderContext* m_RenderContext;
        uint32_t                 m_MaxParticleFXCount;
        uint32_t                 m_MaxParticleCount;
        uint32_t                 m_Debug; // non-zero draws every emitter's shape as debug lines
    };

    struct GuiContext
    {
        // Room for 128 GUI worlds and 64 GUI components until the engine sets
        // its limits (gamesys_script.cpp).
        GuiContext();

        tnArray<GuiWorld*>       m_Worlds;
        tnRender::RenderContext* m_RenderContext;
        tnGui::Context*          m_GuiContext;
        tnScript::Context*       m_ScriptContext;
        uint32_t                 m_MaxGuiComponents;
        uint32_t                 m_MaxParticleFXCount;
        uint32_t                 m_MaxParticleCount;
        uint32_t                 m_MaxSpineCount;
    };

    struct SpriteContext
    {
        SpriteContext() : m_RenderContext(0), m_MaxSpriteCount(0), m_Subpixels(0) {}

        tnRender::RenderContext* m_RenderContext;
        uint32_t                 m_MaxSpriteCount;
        uint32_t                 m_Subpixels : 1;
    };

    struct CollectionProxyContext
    {
        CollectionProxyContext() : m_Factory(0), m_MaxCollectionProxyCount(0) {}

        tnResource::HFactory m_Factory;
        uint32_t             m_MaxCollectionProxyCount;
    };

    struct FactoryContext
    {
        FactoryContext() : m_ScriptContext(0), m_MaxFactoryCount(0) {}

        tnScript::Context* m_ScriptContext;
        uint32_t           m_MaxFactoryCount;
    };

    struct CollectionFactoryContext
    {
        CollectionFactoryContext() : m_ScriptContext(0), m_MaxCollectionFactoryCount(0) {}

        tnScript::Context* m_ScriptContext;
        uint32_t           m_MaxCollectionFactoryCount;
    };

    struct ModelContext
    {
        ModelContext() : m_RenderContext(0), m_Factory(0), m_MaxModelCount(0) {}

        tnRender::RenderContext* m_RenderContext;
        tnResource::HFactory     m_Factory;
        uint32_t                 m_MaxModelCount;
    };

    struct MeshContext
    {
        MeshContext() : m_RenderContext(0), m_Factory(0), m_MaxMeshCount(0) {}

        tnRender::RenderContext* m_RenderContext;
        tnResource::HFactory     m_Factory;
        uint32_t                 m_MaxMeshCount;
    };

    struct LabelContext
    {
        LabelContext() : m_RenderContext(0), m_MaxLabelCount(0), m_Subpixels(0) {}

        tnRender::RenderContext* m_RenderContext;
        uint32_t                 m_MaxLabelCount;
        uint32_t                 m_Subpixels : 1;
    };

    struct TileGridContext
    {
        TileGridContext() : m_RenderContext(0), m_MaxTileGridCount(0), m_MaxTilesPerLayerCount(0) {}

        tnRender::RenderContext* m_RenderContext;
        uint32_t                 m_MaxTileGridCount;
        uint32_t                 m_MaxTilesPerLayerCount;
    };

    struct SoundContext
    {
        SoundContext() : m_MaxComponentCount(0) {}

        uint32_t m_MaxComponentCount;
    };

    // Registers the game-system resource types in their fixed order; at the
    // first refusal logs it and answers its result, the types before it staying
    // registered.
    tnResource::Result RegisterResourceTypes(tnResource::HFactory factory, tnRender::RenderContext* render_context,
                                             GuiContext* gui_context, tnInput::Context* input_context,
                                             CollisionObjectContext* collision_object_context);

    // Registers the game-system component types; their resource types must be
    // registered. Answers the first failure, the types before it staying
    // registered.
    tnGameObject::Result RegisterComponentTypes(tnResource::HFactory factory, tnGameObject::HRegister regist,
                                                tnRender::RenderContext* render_context,
                                                CollisionObjectContext* collision_object_context,
                                                ParticleFXContext* particlefx_context, GuiContext* gui_context,
                                                SpriteContext* sprite_context,
                                                CollectionProxyContext* collection_proxy_context,
                                                FactoryContext* factory_context,
                                                CollectionFactoryContext* collection_factory_context,
                                                ModelContext* model_context, MeshContext* mesh_context,
                                                LabelContext* label_context, TileGridContext* tile_grid_context,
                                                SoundContext* sound_context);
}

#endif
