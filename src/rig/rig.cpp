// Rig contexts and instances: creation and destruction, the frame entry
// point, skins and slot overrides, IK targets, and the bind pose and bone
// maps that the rig scene resource builds.
#include "rig/rig.h"

#include <string.h>

#include <new>

#include "rig/rig_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnRig
{
    // Keeps a context's pool of rig instances and moves them forward frame by frame. Update first
    // animates the instances, then runs their pose callbacks, and only then frees those that
    // callbacks asked to destroy, because freeing reorders the pool it is walking. Creating an
    // instance ties it to a skeleton and a mesh set and sizes its pose, slot and IK arrays, which
    // the skin and IK functions later index by the same positions. The last part prepares the bind
    // pose and the index maps between animation tracks, bones and mesh influences.
    const char* const LOG_DOMAIN = "RIG";

    const tnHash64 EMPTY_STRING_HASH = tnHashString64("");

    InstanceCreateParams::InstanceCreateParams()
    {
        // Gives each pointer, number and flag a zero start, so a caller fills in only what it
        // uses.
        memset((void*)this, 0, sizeof(*this));
    }

    // Gives the array its size, every element zero.
    template <typename T>
    static void SizeZeroed(tnArray<T>& array, uint32_t size)
    {
        array.SetCapacity(size);
        array.SetSize(size);
        // An empty array may have no storage, so it is left alone. T must be a type for which
        // all-zero bytes are a valid value.
        if (size)
            memset((void*)array.Begin(), 0, sizeof(T) * size);
    }

    // ---- Context and frame ----

    Result NewContext(const NewContextParams& params)
    {
        // The nothrow form returns null when memory runs out; plain new would throw and the check
        // below would never see it.
        RigContext* context = new (std::nothrow) RigContext();
        if (!context)
            return RESULT_ERROR;
        *params.m_Context = context;
        // Sets the limit on live instances: InstanceCreate refuses more once the pool is full.
        context->m_Instances.SetCapacity(params.m_MaxRigInstanceCount);
        context->m_ScratchWorldTransformBuffer.SetCapacity(0);
        context->m_ScratchPoseMatrixBuffer.SetCapacity(0);
        return RESULT_OK;
    }

    void DeleteContext(RigContext* context)
    {
        delete context;
    }

    static void FreeInstance(RigContext* context, RigInstance* instance)
    {
        // The pool place is released first because its index is read from the instance, which is
        // gone after the delete.
        context->m_Instances.Free(instance->m_PoolIndex, true);
        delete instance;
    }

    // Frees the instances destroyed while the context was updating.
    static void FreePendingInstances(RigContext* context)
    {
        // The flag spares a walk over the pool in frames where nothing was destroyed.
        if (!context->m_DestroyPending)
            return;
        context->m_DestroyPending = 0;
        tnArray<RigInstance*>& instances = context->m_Instances.GetRawObjects();
        // Freeing moves the last instance into the freed place: walk backwards.
        for (uint32_t i = instances.Size(); i-- > 0;)
        {
            if (IsDestroyPending(instances[i]))
                FreeInstance(context, instances[i]);
        }
    }

    Result Update(RigContext* context, float dt)
    {
        TN_PROFILE("Rig", "Update");
        // From here until it is cleared, InstanceDestroy only marks instances, so the indices and
        // pointers used by both loops stay valid.
        context->m_Updating = 1;
        tnArray<RigInstance*>& instances = context->m_Instances.GetRawObjects();
        {
            TN_PROFILE("Rig", "Animate");
            // Instances created by callbacks wait for the next update.
            const uint32_t count = instances.Size();
            for (uint32_t i = 0; i < count; ++i)
            {
                // Tested in each round, since a callback of an earlier instance may have marked
                // this one.
                if (!IsDestroyPending(instances[i]))
                    AnimateInstance(context, instances[i], dt);
            }
        }

        Result result = RESULT_OK;
        // Runs after all animation, so a pose callback sees the other instances already moved to
        // this frame. The size is read again each round, so instances created meanwhile are
        // included.
        for (uint32_t i = 0; i < instances.Size(); ++i)
        {
            RigInstance* instance = instances[i];
            if (IsDestroyPending(instance) || instance->m_Pose.Empty() || !instance->m_PoseCallback)
                continue;
            instance->m_PoseCallback(instance->m_PoseCBUserData1, instance->m_PoseCBUserData2);
            // One callback that ran is enough for the whole update to report new poses.
            result = RESULT_POSE_UPDATED;
        }
        // Cleared before the pending instances are freed, once both loops are done with the pool.
        context->m_Updating = 0;
        FreePendingInstances(context);
        return result;
    }

    // ---- Instances ----

    Result InstanceCreate(const InstanceCreateParams& params)
    {
        RigContext* context = params.m_Context;
        if (context->m_Instances.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Rig instance could not be created since the buffer is full (%d).",
                         (int)context->m_Instances.Capacity());
            return RESULT_BUFFER_FULL;
        }
        // Checked before anything is allocated, so a refusal leaves nothing to undo.
        if (!CheckRigData(params))
            return RESULT_ERROR;

        RigInstance* instance = new RigInstance();
        *params.m_Instance = instance;
        instance->m_PoolIndex = context->m_Instances.Alloc();
        context->m_Instances.Set(instance->m_PoolIndex, instance);

        instance->m_MeshId = params.m_MeshId;
        instance->m_BindPose = params.m_BindPose;
        instance->m_Skeleton = params.m_Skeleton;
        instance->m_MeshSet = params.m_MeshSet;
        instance->m_AnimationSet = params.m_AnimationSet;
        instance->m_PoseIdxToInfluence = params.m_PoseIdxToInfluence;
        instance->m_TrackIdxToPose = params.m_TrackIdxToPose;
        instance->m_PoseCallback = params.m_PoseCallback;
        instance->m_PoseCBUserData1 = params.m_PoseCBUserData1;
        instance->m_PoseCBUserData2 = params.m_PoseCBUserData2;
        instance->m_EventCallback = params.m_EventCallback;
        instance->m_EventCBUserData1 = params.m_EventCBUserData1;
        instance->m_EventCBUserData2 = params.m_EventCBUserData2;
        instance->m_Flags |= INSTANCE_ENABLED;

        // The slot arrays must have their size before SetMesh, which writes to each slot's pose
        // and draw order.
        const uint32_t slot_count = GetSlotCount(instance);
        SizeZeroed(instance->m_MeshSlotPose, slot_count);
        instance->m_DrawOrder.SetCapacity(slot_count);
        instance->m_DrawOrder.SetSize(slot_count);
        for (uint32_t s = 0; s < slot_count; ++s)
            instance->m_DrawOrder[s] = s;

        // The result is not looked at: for an id the mesh set lacks, SetMesh returns before it
        // sets m_MeshEntry, the field IsValid tests.
        SetMesh(instance, params.m_MeshId);

        const uint32_t bone_count = GetBoneCount(instance);
        // The larger of the two counts, so buffers sized by it suit both: 40 skeleton bones and a
        // mesh set maximum of 52 give 52.
        instance->m_MaxBoneCount = bone_count > params.m_MeshSet->m_MaxBoneCount ? bone_count : params.m_MeshSet->m_MaxBoneCount;

        // Without a skeleton the pose stays empty, and Update then skips the pose callback.
        if (params.m_Skeleton)
        {
            instance->m_Pose.SetCapacity(bone_count);
            instance->m_Pose.SetSize(bone_count);
            for (uint32_t i = 0; i < bone_count; ++i)
                instance->m_Pose[i] = tnTransform::Transform();
            const uint32_t ik_count = params.m_Skeleton->m_Iks.m_ArrayCount;
            // One target for each IK constraint of the skeleton, in the same order. Zero means no
            // callback and no mix, the state ResetIKTarget returns to.
            SizeZeroed(instance->m_IKTargets, ik_count);
            SizeZeroed(instance->m_IKAnimation, ik_count);
        }

        if (params.m_DefaultAnimation != EMPTY_STRING_HASH)
            PlayAnimation(instance, params.m_DefaultAnimation, PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);

        // A step of zero time works out a pose at once, so it can be read before the first Update.
        if (params.m_ForceAnimatePose)
            AnimateInstance(context, instance, 0.0f);
        return RESULT_OK;
    }

    Result InstanceDestroy(const InstanceDestroyParams& params)
    {
        RigContext* context = params.m_Context;
        RigInstance* instance = params.m_Instance;
        if (!context || !instance)
            return RESULT_ERROR;
        // Freeing now would move another instance into this place while Update walks the pool. The
        // instance is marked instead, and FreePendingInstances deletes it at the end of the
        // update.
        if (context->m_Updating)
        {
            // A callback of this update destroys it: nothing of it runs any more.
            instance->m_Flags |= INSTANCE_DESTROY_PENDING;
            instance->m_EventCallback = 0;
            instance->m_PoseCallback = 0;
            context->m_DestroyPending = 1;
            return RESULT_OK;
        }
        FreeInstance(context, instance);
        return RESULT_OK;
    }

    bool IsValid(RigInstance* instance)
    {
        return instance && instance->m_MeshEntry != 0;
    }

    void SetEnabled(RigInstance* instance, bool enabled)
    {
        if (!instance)
            return;
        if (enabled)
            instance->m_Flags |= INSTANCE_ENABLED;
        else
            instance->m_Flags &= ~INSTANCE_ENABLED;
    }

    bool GetEnabled(RigInstance* instance)
    {
        return instance && (instance->m_Flags & INSTANCE_ENABLED) != 0;
    }

    tnArray<tnTransform::Transform>& GetPose(RigInstance* instance)
    {
        // A reference to the instance's own array, not a copy. Unlike its neighbours, this
        // function needs a non-null instance.
        return instance->m_Pose;
    }

    uint32_t GetBoneCount(RigInstance* instance)
    {
        if (!instance || !instance->m_Skeleton)
            return 0;
        return instance->m_Skeleton->m_Bones.m_ArrayCount;
    }

    uint32_t GetMaxBoneCount(RigInstance* instance)
    {
        return instance ? instance->m_MaxBoneCount : 0;
    }

    void SetEventCallback(RigInstance* instance, RigEventCallback event_callback, void* user_data1, void* user_data2)
    {
        // A pending instance is refused, or a new callback would undo the clearing done by
        // InstanceDestroy.
        if (!instance || IsDestroyPending(instance))
            return;
        instance->m_EventCallback = event_callback;
        instance->m_EventCBUserData1 = user_data1;
        instance->m_EventCBUserData2 = user_data2;
    }

    // ---- Skins ----

    static const tnRigTDF::MeshEntry* FindMeshEntry(const tnRigTDF::MeshSet* mesh_set, tnHash64 mesh_id)
    {
        for (uint32_t i = 0; i < mesh_set->m_MeshEntries.m_ArrayCount; ++i)
        {
            // The first entry with the id wins. The pointer leads into the mesh set, so it is
            // valid only as long as that data is.
            if (mesh_set->m_MeshEntries[i].m_Id == mesh_id)
                return &mesh_set->m_MeshEntries[i];
        }
        return 0;
    }

    static void ResetSlotPose(MeshSlotPose* pose, const tnRigTDF::MeshSlot* slot)
    {
        pose->m_ActiveAttachment = (int32_t)slot->m_ActiveIndex;
        // A slot without a full four-part colour gets 1 in all four parts.
        if (slot->m_SlotColor.m_ArrayCount >= 4)
            pose->m_SlotColor = tnVMath::Vector4(slot->m_SlotColor[0], slot->m_SlotColor[1], slot->m_SlotColor[2], slot->m_SlotColor[3]);
        else
            pose->m_SlotColor = tnVMath::Vector4(1.0f);
    }

    void ResetSlotPoses(RigInstance* instance)
    {
        const uint32_t slot_count = GetSlotCount(instance);
        for (uint32_t s = 0; s < slot_count; ++s)
        {
            MeshSlotPose* pose = &instance->m_MeshSlotPose[s];
            // Resets to the slot the pose currently points at, so a slot override made by
            // SetMeshSlot stays in force. The pointer is null until a mesh has been set.
            if (pose->m_MeshSlot)
                ResetSlotPose(pose, pose->m_MeshSlot);
        }
    }

    tnHash64 GetMesh(RigInstance* instance)
    {
        return instance ? instance->m_MeshId : 0;
    }

    Result SetMesh(RigInstance* instance, tnHash64 mesh_id)
    {
        const tnRigTDF::MeshEntry* entry = FindMeshEntry(instance->m_MeshSet, mesh_id);
        // An unknown id changes nothing: the previous mesh stays active.
        if (!entry)
            return RESULT_ERROR;
        instance->m_MeshId = mesh_id;
        instance->m_MeshEntry = entry;
        // Cleared while the slots are being switched and set again once they all point into the
        // new entry.
        instance->m_Flags &= ~INSTANCE_MESH_READY;
        const uint32_t slot_count = GetSlotCount(instance);
        for (uint32_t s = 0; s < slot_count; ++s)
        {
            instance->m_DrawOrder[s] = s;
            // Drops overrides made by SetMeshSlot. Slots are read up to the slot count, so the
            // entry must have at least that many.
            instance->m_MeshSlotPose[s].m_MeshSlot = &entry->m_MeshSlots[s];
        }
        instance->m_Flags |= INSTANCE_MESH_READY;
        ResetSlotPoses(instance);
        return RESULT_OK;
    }

    Result SetMeshSlot(RigInstance* instance, tnHash64 mesh_id, tnHash64 slot_id)
    {
        if (!instance || !instance->m_MeshEntry)
            return RESULT_ERROR;
        const tnRigTDF::MeshEntry* current = instance->m_MeshEntry;
        uint32_t s = 0;
        for (; s < current->m_MeshSlots.m_ArrayCount; ++s)
        {
            // Finds the position of the slot in the current mesh. Position 2 here means that slot
            // 2 of the other mesh is used below, whatever id it has there.
            if (current->m_MeshSlots[s].m_Id == slot_id)
                break;
        }
        // Slots beyond the slot count have no pose.
        if (s >= current->m_MeshSlots.m_ArrayCount || s >= GetSlotCount(instance))
            return RESULT_ERROR;
        const tnRigTDF::MeshEntry* entry = FindMeshEntry(instance->m_MeshSet, mesh_id);
        if (!entry)
            return RESULT_ERROR;
        MeshSlotPose* pose = &instance->m_MeshSlotPose[s];
        // Only this slot changes; m_MeshId and m_MeshEntry stay, and the override lasts until the
        // next SetMesh.
        pose->m_MeshSlot = &entry->m_MeshSlots[s];
        ResetSlotPose(pose, pose->m_MeshSlot);
        return RESULT_OK;
    }

    // ---- IK targets ----

    static IKTarget* FindIKTarget(RigInstance* instance, tnHash64 constraint_id)
    {
        if (instance->m_Skeleton)
        {
            const tnTDF::RepeatedField<tnRigTDF::IK>& iks = instance->m_Skeleton->m_Iks;
            for (uint32_t i = 0; i < iks.m_ArrayCount; ++i)
            {
                // Constraint i of the skeleton belongs to target i, as laid out in InstanceCreate.
                if (iks[i].m_Id == constraint_id)
                    return &instance->m_IKTargets[i];
            }
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find IK constraint (%llu)", (unsigned long long)constraint_id);
        return 0;
    }

    IKTarget* GetIKTarget(RigInstance* instance, tnHash64 constraint_id)
    {
        if (!instance)
            return 0;
        return FindIKTarget(instance, constraint_id);
    }

    bool ResetIKTarget(RigInstance* instance, tnHash64 constraint_id)
    {
        if (!instance)
            return false;
        IKTarget* target = FindIKTarget(instance, constraint_id);
        if (!target)
            return false;
        // With callback and mix at zero the target is back in its starting state; other fields are
        // left as they are.
        target->m_Callback = 0;
        target->m_Mix = 0.0f;
        target->m_UserData1 = 0;
        target->m_UserData2 = 0;
        return true;
    }

    // ---- Resource side ----

    static tnTransform::Transform ToTransform(const tnRigTDF::Bone& bone)
    {
        return tnTransform::Transform(tnVMath::Vector3(bone.m_Position.m_X, bone.m_Position.m_Y, bone.m_Position.m_Z),
                                      tnVMath::Quat(bone.m_Rotation.m_X, bone.m_Rotation.m_Y, bone.m_Rotation.m_Z, bone.m_Rotation.m_W),
                                      tnVMath::Vector3(bone.m_Scale.m_X, bone.m_Scale.m_Y, bone.m_Scale.m_Z));
    }

    tnTransform::Transform ComposeBoneTransform(const tnTransform::Transform& parent, const tnTransform::Transform& local, bool inherit_scale)
    {
        tnTransform::Transform world = tnTransform::Multiply(parent, local);
        // Only the scale is replaced; position and rotation still follow the parent. With a parent
        // scale of 2 and a local scale of 1, the result is 2 when inherited and 1 when not.
        if (!inherit_scale)
            world.SetScale(local.GetScale());
        return world;
    }

    void CreateBindPose(const tnTDF::RepeatedField<tnRigTDF::Bone>& bones, tnArray<RigBone>& bind_pose)
    {
        const uint32_t count = bones.m_ArrayCount;
        bind_pose.SetCapacity(count);
        bind_pose.SetSize(count);
        // One pass in list order is enough, because a parent earlier in the list already has its
        // m_World when its child needs it.
        for (uint32_t i = 0; i < count; ++i)
        {
            const tnRigTDF::Bone& bone = bones[i];
            RigBone& b = bind_pose[i];
            b.m_Local = ToTransform(bone);
            // A parent that does not come before its child is bad data
            // (refused at instance creation); the bone is then taken as a root.
            if (i > 0 && bone.m_Parent < i)
                b.m_World = ComposeBoneTransform(bind_pose[bone.m_Parent].m_World, b.m_Local, bone.m_InheritScale);
            else
                b.m_World = b.m_Local;
            // Takes a point from model space into the bone's own space in the bind pose.
            b.m_ModelToLocal = tnVMath::Inverse(tnTransform::ToMatrix4(b.m_World));
            // Stored as given, even when the bone was treated as a root above.
            b.m_ParentIndex = bone.m_Parent;
            b.m_Length = bone.m_Length;
        }
    }

    // The first position of the id in the list, or the count when it is not listed.
    static uint32_t FindBone(const tnTDF::RepeatedField<uint64_t>& list, uint64_t id)
    {
        uint32_t j = 0;
        while (j < list.m_ArrayCount && list[j] != id)
            ++j;
        return j;
    }

    // Fills two maps that run in opposite directions: track position to bone, and bone to mesh
    // position. For bones [a, b, c], track list [c, a] gives [2, 0, 0] and mesh list [b, c] gives
    // [2, 0, 1].
    void FillBoneListArrays(const tnRigTDF::MeshSet& mesh_set, const tnRigTDF::AnimationSet& animation_set,
                            const tnTDF::RepeatedField<tnRigTDF::Bone>& bones, tnArray<uint32_t>& track_to_pose,
                            tnArray<uint32_t>& pose_to_influence)
    {
        const uint32_t n = bones.m_ArrayCount;
        const tnTDF::RepeatedField<uint64_t>& track_bones = animation_set.m_BoneList;
        const tnTDF::RepeatedField<uint64_t>& mesh_bones = mesh_set.m_BoneList;
        // A track index can be any position of the animation set's bone list.
        const uint32_t track_count = track_bones.m_ArrayCount > n ? track_bones.m_ArrayCount : n;
        track_to_pose.SetCapacity(track_count);
        track_to_pose.SetSize(track_count);
        // Tracks whose bone is not in the skeleton keep this 0 and so point at the first bone.
        if (track_count)
            memset(track_to_pose.Begin(), 0, sizeof(uint32_t) * track_count);
        pose_to_influence.SetCapacity(n);
        pose_to_influence.SetSize(n);

        for (uint32_t b = 0; b < n; ++b)
        {
            const uint64_t id = bones[b].m_Id;
            // An empty list means that tracks are numbered like the bones, so the map is the
            // identity.
            if (track_bones.m_ArrayCount == 0)
            {
                track_to_pose[b] = b;
            }
            else
            {
                const uint32_t j = FindBone(track_bones, id);
                // A bone without a track writes nothing.
                if (j < track_bones.m_ArrayCount)
                    track_to_pose[j] = b;
            }
            if (mesh_bones.m_ArrayCount == 0)
            {
                pose_to_influence[b] = b;
            }
            else
            {
                const uint32_t j = FindBone(mesh_bones, id);
                // A bone the mesh does not list gets the last bone index as its fallback. The loop
                // body runs only when n is at least 1, so n - 1 cannot wrap.
                pose_to_influence[b] = j < mesh_bones.m_ArrayCount ? j : n - 1;
            }
        }
    }
}
