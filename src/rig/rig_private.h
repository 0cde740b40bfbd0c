// The records behind rig contexts and instances, and the steps of the animate
// step shared by the rig's source files.
#ifndef TN_RIG_RIG_PRIVATE_H
#define TN_RIG_RIG_PRIVATE_H

#include <stdint.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/object_pool.h>
#include <tnsdk/tlib/transform.h>

#include "rig/rig.h"

namespace tnRig
{
    extern const char* const LOG_DOMAIN;

    enum
    {
        // A slot without a draw-order offset this step.
        DRAW_ORDER_NO_OFFSET = 1101037,
        INVALID_DRAW_ORDER   = 0xffffffff,
        NO_ATTACHMENT        = 0xffffffff,
    };

    enum PlayerFlag
    {
        PLAYER_PLAYING      = 1 << 0,
        PLAYER_BACKWARDS    = 1 << 1,
        PLAYER_SLOT_RESET   = 1 << 2, // reset the slot poses at the next animate step
        PLAYER_SWITCHED     = 1 << 3, // took over the slot state, or started without a cross-fade
    };

    enum InstanceFlag
    {
        INSTANCE_CURRENT_PLAYER  = 1 << 0,
        INSTANCE_BLENDING        = 1 << 1,
        INSTANCE_ENABLED         = 1 << 2,
        INSTANCE_MESH_READY      = 1 << 3,
        INSTANCE_DESTROY_PENDING = 1 << 4, // destroyed during an update, freed at its end
    };

    struct RigPlayer
    {
        const tnRigTDF::RigAnimation* m_Animation;
        tnHash64                      m_AnimationId;
        float                         m_Cursor;       // seconds, counting up from 0
        float                         m_PlaybackRate; // never negative
        int32_t                       m_Playback;     // a RigPlayback
        uint16_t                      m_Flags;        // PlayerFlag bits
    };

    struct IKAnimation
    {
        float m_Mix;
        bool  m_Positive;
    };

    struct RigInstance
    {
        RigPlayer                       m_Players[2];
        uint32_t                        m_PoolIndex;
        const tnArray<RigBone>*         m_BindPose;
        const tnRigTDF::Skeleton*       m_Skeleton;
        const tnRigTDF::MeshSet*        m_MeshSet;
        const tnRigTDF::AnimationSet*   m_AnimationSet;
        const tnArray<uint32_t>*        m_PoseIdxToInfluence;
        const tnArray<uint32_t>*        m_TrackIdxToPose;
        RigPoseCallback                 m_PoseCallback;
        void*                           m_PoseCBUserData1;
        void*                           m_PoseCBUserData2;
        tnArray<uint32_t>               m_DrawOrder; // position in drawing order -> slot
        RigEventCallback                m_EventCallback;
        void*                           m_EventCBUserData1;
        void*                           m_EventCBUserData2;
        tnArray<tnTransform::Transform> m_Pose;
        tnArray<IKAnimation>            m_IKAnimation;
        tnArray<IKTarget>               m_IKTargets;
        tnArray<MeshSlotPose>           m_MeshSlotPose;
        const tnRigTDF::MeshEntry*      m_MeshEntry;
        tnHash64                        m_MeshId;
        float                           m_BlendDuration;
        float                           m_BlendTimer;
        uint32_t                        m_MaxBoneCount;
        uint8_t                         m_Flags; // InstanceFlag bits
    };

    struct RigContext
    {
        tnObjectPool<RigInstance*>      m_Instances;
        // Scratch arrays shared by the instances; meaningless between calls.
        tnArray<tnTransform::Transform> m_ScratchWorldTransformBuffer;
        tnArray<tnVMath::Matrix4>       m_ScratchInfluenceMatrixBuffer; // the skinning palette
        tnArray<tnVMath::Matrix4>       m_ScratchPoseMatrixBuffer;
        tnArray<tnVMath::Vector3>       m_ScratchPositionBuffer;
        tnArray<tnVMath::Vector3>       m_ScratchNormalBuffer;
        tnArray<int32_t>                m_ScratchDrawOrderDeltas;
        tnArray<uint32_t>               m_ScratchDrawOrderUnchanged;
        uint8_t                         m_Updating : 1;
        uint8_t                         m_DestroyPending : 1;
    };

    inline RigPlayer* GetCurrentPlayer(RigInstance* instance)
    {
        return &instance->m_Players[instance->m_Flags & INSTANCE_CURRENT_PLAYER];
    }

    inline bool IsDestroyPending(const RigInstance* instance)
    {
        return (instance->m_Flags & INSTANCE_DESTROY_PENDING) != 0;
    }

    inline uint32_t GetSlotCount(const RigInstance* instance)
    {
        return instance->m_MeshSet->m_SlotCount;
    }

    // parent * local, keeping only the local scale when the bone does not inherit scale.
    tnTransform::Transform ComposeBoneTransform(const tnTransform::Transform& parent, const tnTransform::Transform& local, bool inherit_scale);

    // ---- Playback (rig_playback.cpp) ----

    // One animate step: players, events, sampling, bind composition, IK and draw order.
    void AnimateInstance(RigContext* context, RigInstance* instance, float dt);

    // ---- Pose (rig_pose.cpp) ----

    // Sets every slot's attachment and colour from its mesh slot.
    void ResetSlotPoses(RigInstance* instance);
    // Samples the player's tracks into the pose, IK values and slot poses with weight w.
    void SamplePlayer(RigContext* context, RigInstance* instance, const RigPlayer* player, float w, bool slot_steps, uint32_t* offsets_set);
    // The cycle length of the player: twice the duration for a once ping-pong.
    float GetCycleDuration(const RigPlayer* player);
    void  ComposeBindPose(RigInstance* instance, bool normalize);
    void  SolveIK(RigInstance* instance);
    void  UpdateDrawOrder(RigContext* context, RigInstance* instance);
    // The mesh slot s shows, or null.
    const tnRigTDF::Mesh* GetShownMesh(const RigInstance* instance, uint32_t slot);

    // ---- Data checks (rig_check.cpp) ----

    // False, with a log line naming the field, when an index or size of the
    // data is out of range.
    bool CheckRigData(const InstanceCreateParams& params);
}

#endif
