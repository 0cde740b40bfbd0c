// The sprite component: one flip-book animated image of a texture set on a
// game object, drawn in world space in batches of equal material, texture
// set, blend mode and constants.
#ifndef TN_GAMESYS_COMP_SPRITE_H
#define TN_GAMESYS_COMP_SPRITE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/object_pool.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_sprite.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "tlib/math/vmath.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    // The first cache line holds what the animation pass reads; the next
    // ones what the render pass and the dispatch add.
    struct SpriteComponent
    {
        tnGameObject::HInstance m_Instance;
        const tnVMath::Matrix4* m_InstanceWorld;  // the game object's world matrix; its place in the collection never moves
        SpriteResource*         m_Resource;
        TextureSetResource*     m_TextureSetOverride;
        RenderConstants*        m_Constants;      // null until a constant is set
        float                   m_Cursor;         // 0 to 1 in the direction of playback
        float                   m_AnimationSpeed; // cursor units per second
        float                   m_PlaybackRate;
        uint32_t                m_Frame;          // relative to the animation's start
        uint32_t                m_AnimationIndex;
        uint16_t                m_ComponentIndex;
        uint16_t                m_PingPong : 1;
        uint16_t                m_Backwards : 1;
        uint16_t                m_Enabled : 1;
        uint16_t                m_Playing : 1;
        uint16_t                m_FrameDirty : 1;    // recompute the frame from the cursor
        uint16_t                m_FlipHorizontal : 1;
        uint16_t                m_FlipVertical : 1;
        uint16_t                m_AddedToUpdate : 1;
        uint16_t                m_ReHash : 1;        // recompute the batch key
        uint16_t                : 7;
        tnRender::Material*     m_MaterialOverride;
        uint32_t                m_BatchKey;
        int32_t                 m_FunctionRef;    // Lua callback of the last play_animation, 0 for none
        tnVMath::Point3         m_Position;
        tnVMath::Quat           m_Rotation;
        tnVMath::Vector3        m_Scale;          // only x and y take effect
        tnVMath::Vector3        m_Size;           // of the current frame, texture-set units
        tnVMath::Matrix4        m_World;          // written by the render pass
        tnHash64                m_AnimationId;    // 0 when none
        tnMessage::URL          m_Listener;       // sender of the last accepted play_animation
    };

    // Passes over many sprites ask for the component this many ahead.
    static const uint32_t SPRITE_PREFETCH_DISTANCE = 6;

    // The vertex format: world-space position and texture coordinates, 20 bytes.
    struct SpriteVertex
    {
        float x, y, z;
        float u, v;
    };

    struct SpriteWorld
    {
        tnObjectPool<SpriteComponent>  m_Components;
        tnArray<tnRender::RenderObject> m_RenderObjects;
        tnGraphics::HContext           m_GraphicsContext;
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        SpriteVertex*                  m_VertexData;
        SpriteVertex*                  m_VertexWrite;
        uint32_t                       m_VertexCapacity;   // vertices
        tnGraphics::HIndexBuffer       m_IndexBuffer;
        uint8_t*                       m_IndexData;
        uint8_t*                       m_IndexWrite;
        uint32_t                       m_IndexCapacity;    // indices
        uint8_t                        m_Is16BitIndex : 1;
        uint8_t                        m_UseGeometries : 1; // trimmed geometry in use
        uint8_t                        m_ReallocBuffers : 1;
    };

    // The sprite type's callbacks on a cleared record.
    void SetSpriteCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompSpriteNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompSpriteDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompSpriteCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompSpriteDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompSpriteAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompSpriteUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                  tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompSpriteRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompSpriteOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                         CompSpriteOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompSpriteGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                       tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompSpriteSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
    void                         CompSpriteIterProperties(tnGameObject::SceneNodePropertyIterator* it, tnGameObject::SceneNode* node);

    // The texture set and material in use: the override, else the resource's.
    inline TextureSetResource* GetTextureSet(const SpriteComponent* component)
    {
        return component->m_TextureSetOverride ? component->m_TextureSetOverride : component->m_Resource->m_TextureSet;
    }

    inline tnRender::Material* GetMaterial(const SpriteComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    // Playback and its cursor; the cursor names the position in the frame
    // sequence (0 the first frame) whatever the direction.
    bool  PlayAnimation(SpriteComponent* component, tnHash64 animation_id, float offset, float playback_rate);
    void  UpdateCurrentFrame(SpriteComponent* component);
    float GetCursor(const SpriteComponent* component);
    void  SetCursor(SpriteComponent* component, float cursor);
}

#endif
