// Registration of the game-system resource types and component types, each a
// table of rows in registration order.
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/components/comp_camera.h"
#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/components/comp_factory.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/components/comp_light.h"
#include "gamesys/components/comp_mesh.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/components/comp_particlefx.h"
#include "gamesys/components/comp_sound.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_camera.h"
#include "gamesys/resources/res_collection_factory.h"
#include "gamesys/resources/res_collection_proxy.h"
#include "gamesys/resources/res_collision_object.h"
#include "gamesys/resources/res_display_profiles.h"
#include "gamesys/resources/res_factory.h"
#include "gamesys/resources/res_font_map.h"
#include "gamesys/resources/res_gamepad_map.h"
#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_input_binding.h"
#include "gamesys/resources/res_label.h"
#include "gamesys/resources/res_light.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_mesh.h"
#include "gamesys/resources/res_model.h"
#include "gamesys/resources/res_particlefx.h"
#include "gamesys/resources/res_render_prototype.h"
#include "gamesys/resources/res_render_script.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_shader_program.h"
#include "gamesys/resources/res_sound.h"
#include "gamesys/resources/res_sprite.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/resources/res_tilegrid.h"
#include "render/render.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Types of other subsystems take their places in this order as they are
    // built: collectionproxyc, collisionobjectc, convexshapec, emitterc,
    // particlefxc, texturec, vpc, fpc, fontc, bufferc, meshc, modelc,
    // materialc, guic, gui_scriptc, wavc, oggc, soundc, camerac,
    // input_bindingc, gamepadsc, factoryc, collectionfactoryc, labelc, lightc,
    // render_scriptc, renderc, spritec, texturesetc, tilemapc, meshsetc,
    // skeletonc, rigscenec, display_profilesc.
    const ResourceTypeRow RESOURCE_TYPE_ROWS[] = {
        {"collectionproxyc", RESOURCE_CONTEXT_NONE, 0, ResCollectionProxyCreate, 0, ResCollectionProxyDestroy, ResCollectionProxyRecreate},
        {"collisionobjectc", RESOURCE_CONTEXT_COLLISION_OBJECT, 0, ResCollisionObjectCreate, 0, ResCollisionObjectDestroy,
         ResCollisionObjectRecreate},
        {"convexshapec", RESOURCE_CONTEXT_COLLISION_OBJECT, 0, ResConvexShapeCreate, 0, ResConvexShapeDestroy, ResConvexShapeRecreate},
        {"emitterc", RESOURCE_CONTEXT_NONE, 0, ResEmitterCreate, 0, ResEmitterDestroy, ResEmitterRecreate},
        {"particlefxc", RESOURCE_CONTEXT_NONE, ResParticleFxPreload, ResParticleFxCreate, 0, ResParticleFxDestroy, ResParticleFxRecreate},
        {"texturec", RESOURCE_CONTEXT_GRAPHICS, ResTexturePreload, ResTextureCreate, ResTexturePostCreate, ResTextureDestroy, ResTextureRecreate},
        {"vpc", RESOURCE_CONTEXT_GRAPHICS, ResVertexProgramPreload, ResVertexProgramCreate, 0, ResVertexProgramDestroy, ResVertexProgramRecreate},
        {"fpc", RESOURCE_CONTEXT_GRAPHICS, ResFragmentProgramPreload, ResFragmentProgramCreate, 0, ResFragmentProgramDestroy, ResFragmentProgramRecreate},
        {"fontc", RESOURCE_CONTEXT_RENDER, ResFontMapPreload, ResFontMapCreate, 0, ResFontMapDestroy, ResFontMapRecreate},
        {"bufferc", RESOURCE_CONTEXT_GRAPHICS, ResBufferPreload, ResBufferCreate, 0, ResBufferDestroy, ResBufferRecreate},
        {"meshc", RESOURCE_CONTEXT_GRAPHICS, ResMeshPreload, ResMeshCreate, 0, ResMeshDestroy, ResMeshRecreate},
        {"modelc", RESOURCE_CONTEXT_GRAPHICS, ResModelPreload, ResModelCreate, 0, ResModelDestroy, ResModelRecreate},
        {"materialc", RESOURCE_CONTEXT_RENDER, ResMaterialPreload, ResMaterialCreate, 0, ResMaterialDestroy, ResMaterialRecreate},
        {"guic", RESOURCE_CONTEXT_GUI, ResGuiScenePreload, ResGuiSceneCreate, 0, ResGuiSceneDestroy, ResGuiSceneRecreate},
        {"gui_scriptc", RESOURCE_CONTEXT_GUI, ResGuiScriptPreload, ResGuiScriptCreate, 0, ResGuiScriptDestroy, ResGuiScriptRecreate},
        {"wavc", RESOURCE_CONTEXT_NONE, 0, ResSoundDataCreate, 0, ResSoundDataDestroy, ResSoundDataRecreate},
        {"oggc", RESOURCE_CONTEXT_NONE, 0, ResSoundDataCreate, 0, ResSoundDataDestroy, ResSoundDataRecreate},
        {"soundc", RESOURCE_CONTEXT_NONE, ResSoundPreload, ResSoundCreate, 0, ResSoundDestroy, ResSoundRecreate},
        {"camerac", RESOURCE_CONTEXT_NONE, 0, ResCameraCreate, 0, ResCameraDestroy, ResCameraRecreate},
        {"input_bindingc", RESOURCE_CONTEXT_INPUT, 0, ResInputBindingCreate, 0, ResInputBindingDestroy, ResInputBindingRecreate},
        {"gamepadsc", RESOURCE_CONTEXT_NONE, 0, ResGamepadMapsCreate, 0, ResGamepadMapsDestroy, ResGamepadMapsRecreate},
        {"factoryc", RESOURCE_CONTEXT_NONE, ResFactoryPreload, ResFactoryCreate, 0, ResFactoryDestroy, ResFactoryRecreate},
        {"collectionfactoryc", RESOURCE_CONTEXT_NONE, ResCollectionFactoryPreload, ResCollectionFactoryCreate, 0, ResCollectionFactoryDestroy,
         ResCollectionFactoryRecreate},
        {"labelc", RESOURCE_CONTEXT_NONE, ResLabelPreload, ResLabelCreate, 0, ResLabelDestroy, ResLabelRecreate},
        {"lightc", RESOURCE_CONTEXT_NONE, 0, ResLightCreate, 0, ResLightDestroy, ResLightRecreate},
        {"render_scriptc", RESOURCE_CONTEXT_RENDER, 0, ResRenderScriptCreate, 0, ResRenderScriptDestroy, ResRenderScriptRecreate},
        {"renderc", RESOURCE_CONTEXT_RENDER, 0, ResRenderPrototypeCreate, 0, ResRenderPrototypeDestroy, ResRenderPrototypeRecreate},
        {"spritec", RESOURCE_CONTEXT_NONE, ResSpritePreload, ResSpriteCreate, 0, ResSpriteDestroy, ResSpriteRecreate},
        {"texturesetc", RESOURCE_CONTEXT_COLLISION_OBJECT, ResTextureSetPreload, ResTextureSetCreate, 0, ResTextureSetDestroy, ResTextureSetRecreate},
        {"tilemapc", RESOURCE_CONTEXT_COLLISION_OBJECT, ResTileGridPreload, ResTileGridCreate, 0, ResTileGridDestroy, ResTileGridRecreate},
        {"meshsetc", RESOURCE_CONTEXT_NONE, ResMeshSetPreload, ResMeshSetCreate, 0, ResMeshSetDestroy, ResMeshSetRecreate},
        {"skeletonc", RESOURCE_CONTEXT_NONE, ResSkeletonPreload, ResSkeletonCreate, 0, ResSkeletonDestroy, ResSkeletonRecreate},
        {"rigscenec", RESOURCE_CONTEXT_NONE, ResRigScenePreload, ResRigSceneCreate, 0, ResRigSceneDestroy, ResRigSceneRecreate},
        {"display_profilesc", RESOURCE_CONTEXT_RENDER, 0, ResDisplayProfilesCreate, 0, ResDisplayProfilesDestroy, ResDisplayProfilesRecreate},
    };
    // Taken from the array itself, so a row added to the table is registered without a count to
    // keep in step.
    const uint32_t RESOURCE_TYPE_ROW_COUNT = sizeof(RESOURCE_TYPE_ROWS) / sizeof(RESOURCE_TYPE_ROWS[0]);

    // Component types take their places by priority as they are built:
    // collectionproxyc 100, guic 300, collisionobjectc 400, camerac 500,
    // soundc 600, modelc 700, meshc 725, emitterc 750, particlefxc 800,
    // factoryc 900, collectionfactoryc 950, lightc 1000, spritec 1100,
    // tilemapc 1200, labelc 1400. A zero-length array is not C++: the
    // terminator row is not registered.
    const ComponentTypeRow COMPONENT_TYPE_ROWS[] = {
        {"collectionproxyc", 100, true, false, COMPONENT_CONTEXT_COLLECTION_PROXY, SetCollectionProxyCallbacks},
        {"guic", 300, true, false, COMPONENT_CONTEXT_GUI, SetGuiCallbacks},
        {"collisionobjectc", 400, true, true, COMPONENT_CONTEXT_COLLISION_OBJECT, SetCollisionObjectCallbacks},
        {"camerac", 500, true, true, COMPONENT_CONTEXT_RENDER, SetCameraCallbacks},
        {"soundc", 600, true, false, COMPONENT_CONTEXT_SOUND, SetSoundCallbacks},
        {"modelc", 700, true, false, COMPONENT_CONTEXT_MODEL, SetModelCallbacks},
        {"meshc", 725, true, false, COMPONENT_CONTEXT_MESH, SetMeshCallbacks},
        {"emitterc", 750, false, false, COMPONENT_CONTEXT_NONE, SetEmitterCallbacks},
        {"particlefxc", 800, true, true, COMPONENT_CONTEXT_PARTICLEFX, SetParticleFXCallbacks},
        {"factoryc", 900, true, false, COMPONENT_CONTEXT_FACTORY, SetFactoryCallbacks},
        {"collectionfactoryc", 950, true, false, COMPONENT_CONTEXT_COLLECTION_FACTORY, SetCollectionFactoryCallbacks},
        {"lightc", 1000, true, true, COMPONENT_CONTEXT_RENDER, SetLightCallbacks},
        {"spritec", 1100, true, true, COMPONENT_CONTEXT_SPRITE, SetSpriteCallbacks},
        {"tilemapc", 1200, true, true, COMPONENT_CONTEXT_TILE_GRID, SetTileGridCallbacks},
        {"labelc", 1400, true, true, COMPONENT_CONTEXT_LABEL, SetLabelCallbacks},
        {0, 0, false, false, COMPONENT_CONTEXT_NONE, 0},
    };
    // Leaves out the terminator, giving 15 for the 16 rows above. The terminator has to stay last:
    // its extension is null and would otherwise be handed to FindTypeByExtension as a name.
    const uint32_t COMPONENT_TYPE_ROW_COUNT = sizeof(COMPONENT_TYPE_ROWS) / sizeof(COMPONENT_TYPE_ROWS[0]) - 1;

    // Registers the rows from first to last and stops at the first failure without undoing the
    // earlier ones. The contexts array is indexed by each row's m_Context and reaches this
    // function as a plain pointer, so the caller must supply all RESOURCE_CONTEXT_COUNT slots; a
    // shorter array would be read past its end.
    Result RegisterResourceTypeRows(HFactory factory, const ResourceTypeRow* rows, uint32_t row_count,
                                    void* const contexts[RESOURCE_CONTEXT_COUNT])
    {
        for (uint32_t i = 0; i < row_count; ++i)
        {
            const ResourceTypeRow& row = rows[i];
            // Callbacks go through as the row gives them, null included: many rows have no
            // preload, and in RESOURCE_TYPE_ROWS only texturec has a post-create step. A row with
            // RESOURCE_CONTEXT_NONE passes whatever the caller left in that slot, which is null
            // when called from RegisterResourceTypes.
            Result r = RegisterResourceType(factory, row.m_Extension, contexts[row.m_Context], row.m_Preload, row.m_Create,
                                            row.m_PostCreate, row.m_Destroy, row.m_Recreate);
            if (r != RESULT_OK)
            {
                // Names the extension here because the caller gets only the result and could not
                // tell which row failed.
                tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to register resource type: %s (%s)", row.m_Extension, ResultName(r));
                return r;
            }
        }
        // Also the answer for a row count of zero, as the loop then does nothing.
        return RESULT_OK;
    }

    // Turns the typed context parameters into the table that the rows index, then registers
    // RESOURCE_TYPE_ROWS. The types are lost on the way into void pointers, so a context stored in
    // the wrong slot would still compile and reach callbacks that expect another type.
    Result RegisterResourceTypes(HFactory factory, tnRender::RenderContext* render_context, GuiContext* gui_context,
                                 tnInput::Context* input_context, CollisionObjectContext* collision_object_context)
    {
        // Clears every slot. RESOURCE_CONTEXT_NONE is not assigned below and so stays null, and a
        // context kind added later without an assignment here would reach its types as null too.
        void* contexts[RESOURCE_CONTEXT_COUNT] = {};
        // The graphics context is not a parameter but is taken from the render context, so the
        // render context must already be set up when this is called. Textures, shader programs,
        // buffers, meshes and models are registered with it.
        contexts[RESOURCE_CONTEXT_GRAPHICS] = tnRender::GetGraphicsContext(render_context);
        // Fonts, materials, render scripts, render prototypes and display profiles get the render
        // context itself, not the graphics context behind it.
        contexts[RESOURCE_CONTEXT_RENDER] = render_context;
        contexts[RESOURCE_CONTEXT_GUI] = gui_context;
        contexts[RESOURCE_CONTEXT_INPUT] = input_context;
        // Serves more than collision objects and convex shapes: the texturesetc and tilemapc rows
        // name this slot as well.
        contexts[RESOURCE_CONTEXT_COLLISION_OBJECT] = collision_object_context;
        return RegisterResourceTypeRows(factory, RESOURCE_TYPE_ROWS, RESOURCE_TYPE_ROW_COUNT, contexts);
    }

    // For each row, finds the resource type with the row's extension, describes a component type
    // over it and registers that with the game-object register. It stops at the first failure and
    // keeps what was registered before. As in RegisterResourceTypeRows, contexts must have a slot
    // for every context kind.
    tnGameObject::Result RegisterComponentTypeRows(HFactory factory, tnGameObject::HRegister regist, const ComponentTypeRow* rows,
                                                   uint32_t row_count, void* const contexts[COMPONENT_CONTEXT_COUNT])
    {
        for (uint32_t i = 0; i < row_count; ++i)
        {
            const ComponentTypeRow& row = rows[i];
            ResourceType* resource_type = 0;
            // This lookup is why the resource types must be registered first: a component type is
            // tied to a resource type by having the same extension. A row for "spritec", for
            // example, finds the type registered by the "spritec" resource row.
            Result r = FindTypeByExtension(factory, row.m_Extension, &resource_type);
            if (r != RESULT_OK)
            {
                // The lookup answers a resource result while this function returns a game-object
                // result, so the code cannot be passed on. The log line is the one place that
                // keeps the original number.
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unable to get resource type for '%s' (%d)", row.m_Extension, (int)r);
                return tnGameObject::RESULT_UNKNOWN_ERROR;
            }
            // Declared inside the loop, so each row fills a new description instead of reusing
            // that of the row before.
            tnGameObject::ComponentType type;
            type.m_ResourceType = resource_type;
            // The component type goes by its resource extension, so a single string in the row
            // serves both for the lookup and as the name.
            type.m_Name = row.m_Extension;
            // The slot holds an untyped pointer. The callbacks of the row have to cast it to the
            // type that RegisterComponentTypes stored for that context kind.
            type.m_Context = contexts[row.m_Context];
            type.m_InstanceHasUserData = row.m_HasUserData;
            type.m_ReadsTransforms = row.m_ReadsTransforms;
            // Update order is given by this number and not by the place in the table.
            // COMPONENT_TYPE_ROWS lists its rows by rising priority, from 100 to 1400, with gaps
            // that leave room for further types.
            type.m_UpdateOrderPrio = row.m_Priority;
            // Runs after the fields above are filled, so a setter can read or replace them, and
            // before registration, so that the register receives the callbacks. A null setter is
            // accepted and leaves the callbacks as they were when the description was created.
            if (row.m_SetCallbacks)
                row.m_SetCallbacks(&type);
            // A refusal here is passed on unchanged and without a log line, unlike a failed lookup
            // above, so the caller has to report it.
            tnGameObject::Result gr = tnGameObject::RegisterComponentType(regist, &type);
            if (gr != tnGameObject::RESULT_OK)
                return gr;
        }
        return tnGameObject::RESULT_OK;
    }

    // Gathers the contexts into a table by kind and registers COMPONENT_TYPE_ROWS with it. The
    // parameters have distinct types, so swapped arguments fail to compile, but that check ends at
    // the assignments below, where each one becomes a void pointer. A new context kind needs a
    // parameter, an assignment and a row that names it.
    tnGameObject::Result RegisterComponentTypes(HFactory factory, tnGameObject::HRegister regist, tnRender::RenderContext* render_context,
                                                CollisionObjectContext* collision_object_context, ParticleFXContext* particlefx_context,
                                                GuiContext* gui_context, SpriteContext* sprite_context,
                                                CollectionProxyContext* collection_proxy_context, FactoryContext* factory_context,
                                                CollectionFactoryContext* collection_factory_context, ModelContext* model_context,
                                                MeshContext* mesh_context, LabelContext* label_context, TileGridContext* tile_grid_context,
                                                SoundContext* sound_context)
    {
        // COMPONENT_CONTEXT_NONE is never assigned and stays null; the emitterc row is registered
        // with it.
        void* contexts[COMPONENT_CONTEXT_COUNT] = {};
        // Cameras and lights have no context record of their own and get the render context
        // directly.
        contexts[COMPONENT_CONTEXT_RENDER] = render_context;
        contexts[COMPONENT_CONTEXT_COLLISION_OBJECT] = collision_object_context;
        contexts[COMPONENT_CONTEXT_PARTICLEFX] = particlefx_context;
        contexts[COMPONENT_CONTEXT_GUI] = gui_context;
        contexts[COMPONENT_CONTEXT_SPRITE] = sprite_context;
        contexts[COMPONENT_CONTEXT_COLLECTION_PROXY] = collection_proxy_context;
        // Factories and collection factories use separate records, each with its own maximum
        // count, so the two slots are not interchangeable.
        contexts[COMPONENT_CONTEXT_FACTORY] = factory_context;
        contexts[COMPONENT_CONTEXT_COLLECTION_FACTORY] = collection_factory_context;
        contexts[COMPONENT_CONTEXT_MODEL] = model_context;
        contexts[COMPONENT_CONTEXT_MESH] = mesh_context;
        contexts[COMPONENT_CONTEXT_LABEL] = label_context;
        // CompTileGridRender casts its context back to TileGridContext and reads m_RenderContext
        // from it, so this slot must hold that record and not the render context itself.
        contexts[COMPONENT_CONTEXT_TILE_GRID] = tile_grid_context;
        contexts[COMPONENT_CONTEXT_SOUND] = sound_context;
        // Passes the count without the terminator row, so each row that is reached has an
        // extension and a callback setter.
        return RegisterComponentTypeRows(factory, regist, COMPONENT_TYPE_ROWS, COMPONENT_TYPE_ROW_COUNT, contexts);
    }
}
