// Skeletal rigs: instances over a skeleton, an animation set and a mesh set,
// two animation players with cross-fades and events, IK, slot draw order and
// skinned vertices written into caller memory. The rig data is borrowed from
// the caller's resources for an instance's whole life. Main thread only.
// Logs in the domain "RIG".
#ifndef TN_RIG_RIG_H
#define TN_RIG_RIG_H

#include <stdint.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/transform.h>

#include "rig/rig_tdf.h"
#include "tlib/core/hash.h"
#include "tlib/math/vmath.h"

namespace tnRigTDF
{
    typedef Ik               IK;
    typedef IkAnimationTrack IKAnimationTrack;
}

namespace tnRig
{
    struct RigContext;
    struct RigInstance;

    // The hash of the empty text: a default animation equal to it starts nothing.
    extern const tnHash64 EMPTY_STRING_HASH;

    enum
    {
        INVALID_BONE_INDEX = 0xffff, // the parent of a root bone
    };

    enum Result
    {
        RESULT_OK                  = 0,
        RESULT_ERROR               = 1,
        RESULT_BUFFER_FULL         = 2,
        RESULT_ANIMATION_NOT_FOUND = 3,
        RESULT_POSE_UPDATED        = 4,
    };

    // The wire value of the playback field of the play-animation messages.
    enum RigPlayback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
        PLAYBACK_COUNT         = 7,
    };

    enum RigEventType
    {
        RIG_EVENT_TYPE_ANIMATION_DONE = 0, // data: RigCompletedEventData
        RIG_EVENT_TYPE_EVENT_KEY      = 1, // data: RigKeyframeEventData
    };

    enum RigVertexFormat
    {
        RIG_VERTEX_FORMAT_SPINE = 0, // RigSpineModelVertex, 36 bytes
        RIG_VERTEX_FORMAT_MODEL = 1, // RigModelVertex, 32 bytes
    };

    struct RigSpineModelVertex
    {
        float x, y, z;
        float u, v;
        float r, g, b, a;
    };

    struct RigModelVertex
    {
        float x, y, z;
        float u, v;
        float nx, ny, nz;
    };

    struct RigCompletedEventData
    {
        uint64_t m_AnimationId;
        int32_t  m_Playback; // a RigPlayback
    };

    // The fields of the spine_event message, in its order.
    struct RigKeyframeEventData
    {
        uint64_t m_EventId;
        uint64_t m_AnimationId;
        float    m_T;           // the key's time in seconds
        float    m_BlendWeight; // the weight of the player that fired it
        int32_t  m_Integer;
        float    m_Float;
        uint64_t m_String;
    };

    // After the instance's pose was computed.
    typedef void (*RigPoseCallback)(void* user_data1, void* user_data2);
    // The data lives only for the call. A callback may destroy its instance:
    // while the context updates, that takes the instance out of the rest of
    // the update and frees it when the update ends.
    typedef void (*RigEventCallback)(RigEventType event_type, void* event_data, void* user_data1, void* user_data2);

    struct IKTarget;
    // The target position in the rig's model space; it may clear the target's mix and callback.
    typedef tnVMath::Vector3 (*RigIKTargetCallback)(IKTarget* target);

    // One per IK constraint of the skeleton; the owner fills it.
    struct IKTarget
    {
        float               m_Mix;      // 0: no target
        tnVMath::Vector3    m_Position; // kept for the callback's use
        RigIKTargetCallback m_Callback;
        void*               m_UserData1;
        uint64_t            m_UserData2;
    };

    // One bone of a bind pose.
    struct RigBone
    {
        tnTransform::Transform m_Local;        // setup rotation, position and scale
        tnTransform::Transform m_World;        // setup transform relative to the root
        tnVMath::Matrix4       m_ModelToLocal; // inverse of the world transform's matrix
        uint32_t               m_ParentIndex;  // INVALID_BONE_INDEX for the root
        float                  m_Length;
    };

    // The state of one mesh-set slot.
    struct MeshSlotPose
    {
        tnVMath::Vector4            m_SlotColor;
        int32_t                     m_ActiveAttachment; // into the slot's attachment list, -1 for none
        // The slot of a skin that supplies the attachment list.
        const tnRigTDF::MeshSlot*   m_MeshSlot;
    };

    struct NewContextParams
    {
        NewContextParams() : m_Context(0), m_MaxRigInstanceCount(0) {}

        RigContext** m_Context; // receives the new context
        uint32_t     m_MaxRigInstanceCount;
    };

    struct InstanceCreateParams
    {
        InstanceCreateParams();

        RigContext*                   m_Context;
        RigInstance**                 m_Instance; // receives the new instance
        tnHash64                      m_MeshId;   // the skin to select
        tnHash64                      m_DefaultAnimation;
        const tnArray<RigBone>*       m_BindPose;
        const tnRigTDF::Skeleton*     m_Skeleton;     // may be null
        const tnRigTDF::MeshSet*      m_MeshSet;
        const tnRigTDF::AnimationSet* m_AnimationSet; // may be null
        const tnArray<uint32_t>*      m_PoseIdxToInfluence;
        const tnArray<uint32_t>*      m_TrackIdxToPose;
        RigPoseCallback               m_PoseCallback;
        void*                         m_PoseCBUserData1;
        void*                         m_PoseCBUserData2;
        RigEventCallback              m_EventCallback;
        void*                         m_EventCBUserData1;
        void*                         m_EventCBUserData2;
        bool                          m_ForceAnimatePose; // sample once at creation
    };

    struct InstanceDestroyParams
    {
        InstanceDestroyParams() : m_Context(0), m_Instance(0) {}

        RigContext*  m_Context;
        RigInstance* m_Instance;
    };

    // ---- Context and frame ----

    Result NewContext(const NewContextParams& params);
    // Destroy the context's instances first.
    void   DeleteContext(RigContext* context);
    // Animates every enabled instance, then calls the pose callbacks.
    // RESULT_POSE_UPDATED when at least one pose callback ran.
    Result Update(RigContext* context, float dt);

    // ---- Instances ----

    // RESULT_BUFFER_FULL when the pool is full, RESULT_ERROR for rig data
    // whose indices or sizes are out of range (logged with the field).
    Result   InstanceCreate(const InstanceCreateParams& params);
    Result   InstanceDestroy(const InstanceDestroyParams& params);
    // True when a skin is selected.
    bool     IsValid(RigInstance* instance);
    void     SetEnabled(RigInstance* instance, bool enabled);
    bool     GetEnabled(RigInstance* instance);
    // Local bone transforms of the last animate step, by skeleton bone.
    tnArray<tnTransform::Transform>& GetPose(RigInstance* instance);
    uint32_t GetBoneCount(RigInstance* instance);
    uint32_t GetMaxBoneCount(RigInstance* instance);
    void     SetEventCallback(RigInstance* instance, RigEventCallback event_callback, void* user_data1, void* user_data2);

    tnHash64 GetMesh(RigInstance* instance);
    Result   SetMesh(RigInstance* instance, tnHash64 mesh_id);
    // Shows in one slot the attachment another skin has there.
    Result   SetMeshSlot(RigInstance* instance, tnHash64 mesh_id, tnHash64 slot_id);

    IKTarget* GetIKTarget(RigInstance* instance, tnHash64 constraint_id);
    bool      ResetIKTarget(RigInstance* instance, tnHash64 constraint_id);

    // ---- Playback ----

    // Offset is a fraction of the duration. RESULT_ERROR for a playback
    // outside RigPlayback.
    Result   PlayAnimation(RigInstance* instance, tnHash64 animation_id, RigPlayback playback, float blend_duration, float offset, float playback_rate);
    Result   CancelAnimation(RigInstance* instance);
    tnHash64 GetAnimation(RigInstance* instance);
    float    GetCursor(RigInstance* instance, bool normalized);
    Result   SetCursor(RigInstance* instance, float cursor, bool normalized);
    float    GetPlaybackRate(RigInstance* instance);
    Result   SetPlaybackRate(RigInstance* instance, float playback_rate);

    // ---- Vertices ----

    uint32_t GetVertexCount(RigInstance* instance);
    // Writes GetVertexCount vertices of the format at vertex_data_out and
    // returns the pointer past the last one. The colour multiplies the spine
    // format's colours.
    void*    GenerateVertexData(RigContext* context, RigInstance* instance, const tnVMath::Matrix4& model_matrix,
                                const tnVMath::Matrix4& normal_matrix, const tnVMath::Vector4& color,
                                RigVertexFormat vertex_format, void* vertex_data_out);

    // ---- Resource side ----

    void CreateBindPose(const tnTDF::RepeatedField<tnRigTDF::Bone>& bones, tnArray<RigBone>& bind_pose);
    // The track-to-pose map gets the larger of the bone count and the
    // animation set's bone-list length.
    void FillBoneListArrays(const tnRigTDF::MeshSet& mesh_set, const tnRigTDF::AnimationSet& animation_set,
                            const tnTDF::RepeatedField<tnRigTDF::Bone>& bones, tnArray<uint32_t>& track_to_pose,
                            tnArray<uint32_t>& pose_to_influence);
}

#endif
