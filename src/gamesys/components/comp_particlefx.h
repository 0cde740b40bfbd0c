// The particle-effect component: every play_particle_fx it receives starts
// one particle instance of its effect that follows the game object until the
// effect sleeps; stop_particle_fx and the constant messages act on the
// instances playing. A collection draws all its emitters through the render
// list, emitters of equal material, texture, blend mode and constants in one
// render object of a shared vertex buffer. The deprecated "emitterc" type is
// registered beside it and does nothing.
#ifndef TN_GAMESYS_COMP_PARTICLEFX_H
#define TN_GAMESYS_COMP_PARTICLEFX_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/gamesys.h"
#include "gamesys/texture_set_tdf.h"
#include "graphics/graphics.h"
#include "particle/particle.h"
#include "render/render.h"
#include "tlib/core/index_pool.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    enum
    {
        // Bytes of a state callback's user data in a play_particle_fx payload.
        PARTICLEFX_CALLBACK_USER_DATA_SIZE = 16,
        MAX_PARTICLEFX_CALLBACK_KINDS      = 4,
    };

    // The payload of a play_particle_fx that asks for state changes: the kind
    // of callback by its registered id and the 16 bytes it is called with. The
    // payload carries no address: an unknown kind installs nothing.
    struct ParticleFXPlayPayload
    {
        uint64_t m_CallbackKind;
        uint64_t m_UserData[2];
    };

    // Registers a kind of state callback with the release of its user data
    // (called on every path that drops the data, before the block is freed):
    // its id, the same for a callback registered before; 0 when no kind is
    // left or the particle system refuses the release.
    uint64_t RegisterParticleFXCallbackKind(tnParticle::EmitterStateCallback state, tnParticle::EmitterStateRelease release);

    enum ParticleFXPrototypeFlags
    {
        PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE = 1,
    };

    // One per particle-effect component: its place in the game object and its effect.
    struct ParticleFXComponentPrototype
    {
        tnVMath::Point3        m_Position;
        tnVMath::Quat          m_Rotation;
        tnParticle::Prototype* m_Prototype;
        uint16_t               m_Flags; // ParticleFXPrototypeFlags
    };

    enum ParticleFXComponentFlags
    {
        PARTICLEFX_COMPONENT_STARTED = 1,
    };

    struct ParticleFXWorld;

    // One per playing particle instance.
    struct ParticleFXComponent
    {
        tnGameObject::HInstance    m_Instance;    // null once its component was destroyed
        tnHash64                   m_ComponentId; // fragment of the play message's receiver
        tnParticle::InstanceHandle m_ParticleInstance; // 0 when the particle pool was full
        tnParticle::Prototype*     m_Prototype;   // referenced once more while the entry lives
        ParticleFXWorld*           m_World;
        uint32_t                   m_PrototypeIndex;
        uint16_t                   m_Flags;       // ParticleFXComponentFlags
    };

    // 36 bytes: the layout of tnParticle::VERTEX_FORMAT_GAME_OBJECT.
    struct ParticleVertex
    {
        float m_X, m_Y, m_Z;
        float m_Red, m_Green, m_Blue, m_Alpha;
        float m_U, m_V;
    };

    struct ParticleFXWorld
    {
        tnArray<ParticleFXComponent>          m_Components;    // capacity particle_fx.max_count
        tnArray<tnRender::RenderObject>       m_RenderObjects; // one per batch of the frame
        tnArray<ParticleFXComponentPrototype> m_Prototypes;    // slots handed out by the pool
        tnIndexPool32                         m_PrototypeIndices;
        ParticleFXContext*                    m_Context;
        tnParticle::Context*                  m_ParticleContext;
        tnGraphics::HVertexBuffer             m_VertexBuffer;
        tnArray<ParticleVertex>               m_VertexBufferData; // 6 per particle of the maximum
        tnGraphics::HVertexDeclaration        m_VertexDeclaration;
        uint32_t                              m_EmitterCount;  // emitters of every live entry
        float                                 m_DT;            // of the last Update
    };

    void SetParticleFXCallbacks(tnGameObject::ComponentType* type);
    void SetEmitterCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompParticleFXNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompParticleFXDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompParticleFXCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompParticleFXDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompParticleFXAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompParticleFXUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                    tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult CompParticleFXRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult CompParticleFXOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                       CompParticleFXOnReload(const tnGameObject::ComponentOnReloadParams* params);

    struct TextureSetResource;

    // The animation of that id in a texture-set resource: 0 with *out_animation
    // set, -1 for an unknown id, -1000 for a set without texture coordinates.
    int32_t FindTextureSetAnimation(const TextureSetResource* texture_set, tnHash64 animation_id,
                                    const tnGameSystemTDF::TextureSetAnimation** out_animation);

    // The particle system's animation lookup over a texture-set resource: 0
    // with the frames filled, -1 for an unknown animation, -1000 for a set
    // without texture coordinates.
    int  CompParticleFXFetchAnimation(void* tile_source, tnHash64 animation, tnParticle::AnimationData* out_data);
    void CompParticleFXRenderLine(void* render_context, const tnVMath::Point3* from, const tnVMath::Point3* to,
                                  const tnVMath::Vector4* colour);
    void CompParticleFXRenderListDispatch(const tnRender::RenderListDispatchParams& params);
}

#endif
