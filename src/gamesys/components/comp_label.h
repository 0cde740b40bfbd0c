// The label component: one text on a game object, in a box placed by a pivot,
// handed to the text renderer each frame and flushed into the render list once.
#ifndef TN_GAMESYS_COMP_LABEL_H
#define TN_GAMESYS_COMP_LABEL_H

#include <stdint.h>
#include <tnsdk/tlib/object_pool.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_label.h"
#include "render/font_renderer.h"
#include "render/render.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    struct LabelComponent
    {
        tnGameObject::HInstance m_Instance;
        tnVMath::Point3         m_Position;
        tnVMath::Quat           m_Rotation;
        tnVMath::Vector3        m_Size;   // the text box: x width, y height
        tnVMath::Vector3        m_Scale;
        tnVMath::Vector4        m_Color;
        tnVMath::Vector4        m_Outline;
        tnVMath::Vector4        m_Shadow;
        tnVMath::Matrix4        m_World;  // written by the render pass
        uint32_t                m_Pivot;
        uint32_t                m_BatchKey;
        LabelResource*          m_Resource;
        RenderConstants*        m_Constants;
        tnRender::Material*     m_MaterialOverride;
        tnRender::FontMap*      m_FontOverride;
        // An owned copy set by set_text; null while the resource's text is shown,
        // which is read from the resource so that a reloaded resource never
        // leaves the label pointing at freed text.
        char*                   m_Text;
        uint16_t                m_ComponentIndex;
        uint16_t                m_Enabled : 1;
        uint16_t                m_AddedToUpdate : 1;
        uint16_t                m_UserText : 1; // m_Text is an owned copy
        uint16_t                m_ReHash : 1;
        uint16_t                : 12;
    };

    struct LabelWorld
    {
        tnObjectPool<LabelComponent> m_Components;
    };

    void SetLabelCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompLabelNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompLabelDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompLabelCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompLabelDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompLabelAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    void*                        CompLabelGetComponent(const tnGameObject::ComponentGetParams* params);
    tnGameObject::UpdateResult   CompLabelUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                 tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompLabelRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompLabelOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                         CompLabelOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompLabelGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                      tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompLabelSetProperty(const tnGameObject::ComponentSetPropertyParams* params);

    // For the label Lua module.
    const char* CompLabelGetText(const LabelComponent* component);
    // Measured with the resource's font, the current text and the box width.
    void        CompLabelGetTextMetrics(const LabelComponent* component, tnRender::TextMetrics* metrics);

    tnRender::Material* GetMaterial(const LabelComponent* component);
    tnRender::FontMap*  GetFontMap(const LabelComponent* component);
}

#endif
