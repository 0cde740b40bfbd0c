// The spine model component ("spinemodelc", declared by its own component
// type descriptor): one rig instance per component with a game object per
// skeleton bone, playback and event messages, skins, IK targets, material
// constants, and world-space drawing of a collection's models in batches of
// equal material, texture set, blend mode and constants.
#ifndef TN_GAMESYS_COMP_SPINE_MODEL_H
#define TN_GAMESYS_COMP_SPINE_MODEL_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/object_pool.h>
#include <tnsdk/tlib/transform.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/components/comp_rig.h"
#include "gamesys/resources/res_spine_model.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "resource/resource.h"
#include "rig/rig.h"
#include "tlib/math/vmath.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    enum { SPINE_MODEL_UPDATE_PRIORITY = 1300 };

    typedef tnRig::RigSpineModelVertex SpineModelVertex;

    struct SpineModelContext
    {
        tnResource::HFactory     m_Factory;
        tnRender::RenderContext* m_RenderContext; // null: no component can be made
        tnGraphics::HContext     m_GraphicsContext;
        // The larger of rig.max_instance_count and spine.max_count.
        uint32_t                 m_MaxSpineModelCount;
    };

    struct SpineModelComponent : RigComponent
    {
        SpineModelResource* m_Resource; // borrowed from the prototype
    };

    struct SpineModelWorld
    {
        SpineModelContext*                 m_Context;
        tnObjectPool<SpineModelComponent*> m_Components;
        tnArray<tnRender::RenderObject>    m_RenderObjects; // one per batch of the frame
        tnGraphics::HVertexDeclaration     m_VertexDeclaration;
        tnGraphics::HVertexBuffer          m_VertexBuffer;
        tnArray<SpineModelVertex>          m_VertexData; // the frame's vertices, never shrinks
        tnRig::RigContext*                 m_RigContext;
    };

    // Fills the type from the create context: its "render" and "graphics"
    // contexts and the settings spine.max_count and rig.max_instance_count.
    tnGameObject::Result CompSpineModelCreateType(const tnGameObject::ComponentTypeCreateContext* ctx, tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompSpineModelNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompSpineModelDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompSpineModelCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompSpineModelDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompSpineModelAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompSpineModelUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                      tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompSpineModelRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompSpineModelOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                         CompSpineModelOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompSpineModelGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                           tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompSpineModelSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
    // Rebuilds every component whose rig scene is or holds the reloaded resource.
    void                         CompSpineModelOnResourceReloaded(const tnResource::ReloadedCallbackParams* params);

    void CompSpineModelPoseCallback(void* user_data1, void* user_data2);
    void CompSpineModelRigEvent(tnRig::RigEventType event_type, void* event_data, void* user_data1, void* user_data2);
    void CompSpineModelRenderDispatch(const tnRender::RenderListDispatchParams& params);

    // The batch key of material, texture set, blend mode and constants.
    uint32_t CompSpineModelBatchKey(const SpineModelComponent* component);

    // For the spine module. False when the rig refuses (no such skin, slot or
    // constraint) or the component has no rig instance.
    bool CompSpineModelSetSkin(SpineModelComponent* component, tnHash64 skin_id);
    bool CompSpineModelSetSkinSlot(SpineModelComponent* component, tnHash64 skin_id, tnHash64 slot_id);
    // The position is in world space.
    bool CompSpineModelSetIKTargetPosition(SpineModelComponent* component, tnHash64 constraint_id, float mix,
                                           const tnVMath::Vector3& position);
    bool CompSpineModelSetIKTargetInstance(SpineModelComponent* component, tnHash64 constraint_id, float mix, tnHash64 instance_id);
    bool CompSpineModelResetIKTarget(SpineModelComponent* component, tnHash64 constraint_id);

    // The material in use: the override, else the resource's.
    inline tnRender::Material* GetMaterial(const SpineModelComponent* component)
    {
        return component->m_Material ? component->m_Material : component->m_Resource->m_Material;
    }
}

#endif
