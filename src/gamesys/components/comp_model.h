// The model component: a skinned 3D model on a game object with one rig
// instance and a game object per skeleton bone, drawn in world vertex space
// (skinned on the CPU into sixteen vertex buffers shared by the collection,
// many models per draw) or in local vertex space (the model resource's own
// buffers, one draw per model with its world matrix).
#ifndef TN_GAMESYS_COMP_MODEL_H
#define TN_GAMESYS_COMP_MODEL_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/object_pool.h>
#include <tnsdk/tlib/transform.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/components/comp_rig.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_model.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "resource/resource.h"
#include "rig/rig.h"
#include "tlib/math/vmath.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    enum
    {
        // World-space vertex buffers; a buffer's index is the minor order of the models drawn from it.
        MODEL_VERTEX_BUFFER_COUNT = 16,
    };

    typedef tnRig::RigModelVertex ModelVertex;

    struct ModelComponent : RigComponent
    {
        ModelResource*       m_Resource;
        tnGraphics::HTexture m_Textures[MAX_MODEL_TEXTURE_COUNT]; // overrides, null for the resource's
    };

    struct ModelWorld
    {
        ModelContext*                   m_Context;
        tnObjectPool<ModelComponent*>   m_Components;
        tnArray<tnRender::RenderObject> m_RenderObjects; // emptied at the start of every dispatch
        tnRig::RigContext*              m_RigContext;
        tnGraphics::HVertexDeclaration  m_VertexDeclaration;
        uint32_t                        m_MaxElementsVertices; // of one buffer, read at creation
        tnGraphics::HVertexBuffer       m_VertexBuffers[MODEL_VERTEX_BUFFER_COUNT];
        tnArray<ModelVertex>            m_VertexData[MODEL_VERTEX_BUFFER_COUNT]; // the frame's, never shrink
    };

    // The model type's callbacks on a cleared record.
    void SetModelCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompModelNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompModelDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompModelCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompModelDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompModelAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompModelUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                 tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompModelRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompModelOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    tnGameObject::PropertyResult CompModelGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                      tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompModelSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
    // Rebuilds every component whose model resource is the reloaded one, or
    // whose rig scene is or holds it.
    void                         CompModelResourceReloaded(const tnResource::ReloadedCallbackParams* params);

    void CompModelPoseCallback(void* user_data1, void* user_data2);
    void CompModelEventCallback(tnRig::RigEventType event_type, void* event_data, void* user_data1, void* user_data2);
    void CompModelRenderDispatch(const tnRender::RenderListDispatchParams& params);

    // The batch key of material, textures and constants.
    uint32_t CompModelBatchKey(const ModelComponent* component);

    // For the model module: the component of a user-data word, or null.
    ModelComponent* CompModelGetComponent(ModelWorld* world, uint64_t user_data);

    // The material and textures in use: the override, else the resource's.
    inline tnRender::Material* GetMaterial(const ModelComponent* component)
    {
        return component->m_Material ? component->m_Material : component->m_Resource->m_Material;
    }

    inline tnGraphics::HTexture GetTexture(const ModelComponent* component, uint32_t i)
    {
        return component->m_Textures[i] ? component->m_Textures[i] : component->m_Resource->m_Textures[i];
    }
}

#endif
