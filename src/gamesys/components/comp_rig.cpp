// Bone game objects, rig instances and URLs of the spine model and model
// components.
#include "gamesys/components/comp_rig.h"

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // The skeleton's bone count when its bones fit the scene's bind pose and
    // list each parent before its children, else 0.
    static uint32_t UsableBoneCount(const RigSceneResource* rig_scene)
    {
        if (!rig_scene->m_SkeletonRes)
            return 0;
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = rig_scene->m_SkeletonRes->m_Skeleton->m_Bones;
        const uint32_t n = bones.m_ArrayCount;
        if (n != rig_scene->m_BindPose.Size())
            return 0;
        for (uint32_t i = 1; i < n; ++i)
        {
            if (bones[i].m_Parent >= i)
                return 0;
        }
        return n;
    }

    static bool NewBoneInstance(HCollection collection, tnArray<HInstance>& bones)
    {
        HInstance bone = NewInstance(collection, 0);
        if (!bone)
            return false;
        const uint32_t index = TakeInstanceIndex(collection);
        if (index == 0xffffffff)
        {
            Delete(collection, bone, false);
            return false;
        }
        // Tied first: the number goes back to the pool with the instance.
        SetInstanceIndex(index, bone);
        if (SetId(collection, bone, InstanceIdFromIndex(index)) != RESULT_OK)
        {
            Delete(collection, bone, false);
            return false;
        }
        SetBone(bone, true);
        bones.Push(bone);
        return true;
    }

    bool MakeBoneInstances(HInstance instance, const tnTransform::Transform& transform, const RigSceneResource* rig_scene,
                           tnArray<HInstance>& bones)
    {
        HCollection collection = GetCollection(instance);
        const uint32_t n = UsableBoneCount(rig_scene);
        if (bones.Size() != n)
        {
            DeleteBoneInstances(instance, bones);
            if (bones.Capacity() < n)
                bones.SetCapacity(n);
            for (uint32_t i = 0; i < n; ++i)
            {
                if (!NewBoneInstance(collection, bones))
                {
                    DeleteBoneInstances(instance, bones);
                    return false;
                }
            }
        }
        else
        {
            // Kept bones leave the hierarchy first, so that a changed one makes no cycle.
            for (uint32_t i = n; i-- > 0;)
                SetParent(bones[i], 0);
        }

        for (uint32_t i = 0; i < n; ++i)
        {
            const tnTransform::Transform& local = rig_scene->m_BindPose[i].m_Local;
            const tnTransform::Transform t = i == 0 ? tnTransform::Multiply(transform, local) : local;
            SetPosition(bones[i], tnVMath::Point3(t.GetTranslation()));
            SetRotation(bones[i], t.GetRotation());
            SetScale(bones[i], t.GetScale());
        }
        // Last to first: a new child goes to the front, so every child list runs in bone order.
        const tnTDF::RepeatedField<tnRigTDF::Bone>* skeleton = n ? &rig_scene->m_SkeletonRes->m_Skeleton->m_Bones : 0;
        for (uint32_t i = n; i-- > 0;)
        {
            HInstance parent = i == 0 ? instance : bones[(*skeleton)[i].m_Parent];
            if (SetParent(bones[i], parent) != RESULT_OK)
            {
                DeleteBoneInstances(instance, bones);
                return false;
            }
        }
        return true;
    }

    void DeleteBoneInstances(HInstance instance, tnArray<HInstance>& bones)
    {
        HCollection collection = GetCollection(instance);
        for (uint32_t i = 0; i < bones.Size(); ++i)
            Delete(collection, bones[i], false);
        bones.SetSize(0);
    }

    static tnRig::Result NewRigInstance(tnRig::RigContext* context, const RigSceneResource* rig_scene, tnHash64 mesh_id,
                                        const char* default_animation, tnRig::RigPoseCallback pose_callback,
                                        tnRig::RigEventCallback event_callback, void* user_data, tnRig::RigInstance** out_instance)
    {
        tnRig::InstanceCreateParams params;
        params.m_Context = context;
        params.m_Instance = out_instance;
        params.m_MeshId = mesh_id;
        params.m_DefaultAnimation = tnHashString64(default_animation ? default_animation : "");
        params.m_BindPose = &rig_scene->m_BindPose;
        params.m_Skeleton = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Skeleton : 0;
        params.m_MeshSet = rig_scene->m_MeshSetRes->m_MeshSet;
        params.m_AnimationSet = rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_AnimationSet : 0;
        params.m_PoseIdxToInfluence = &rig_scene->m_PoseIdxToInfluence;
        params.m_TrackIdxToPose = &rig_scene->m_TrackIdxToPose;
        params.m_PoseCallback = pose_callback;
        params.m_PoseCBUserData1 = user_data;
        params.m_PoseCBUserData2 = 0;
        params.m_EventCallback = event_callback;
        params.m_EventCBUserData1 = user_data;
        params.m_EventCBUserData2 = 0;
        params.m_ForceAnimatePose = false;
        *out_instance = 0;
        const tnRig::Result r = tnRig::InstanceCreate(params);
        if (r != tnRig::RESULT_OK)
            *out_instance = 0;
        return r;
    }

    bool BuildRig(tnRig::RigContext* context, HInstance instance, const tnTransform::Transform& transform, const RigSceneResource* rig_scene,
                  tnHash64 mesh_id, const char* default_animation, bool enabled, tnRig::RigPoseCallback pose_callback,
                  tnRig::RigEventCallback event_callback, void* user_data, const RigBuildTexts& texts, tnArray<HInstance>& bones,
                  tnRig::RigInstance** out_instance)
    {
        *out_instance = 0;
        if (!MakeBoneInstances(instance, transform, rig_scene, bones))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", texts.m_BonesFailed);
            return false;
        }
        const tnRig::Result r =
            NewRigInstance(context, rig_scene, mesh_id, default_animation, pose_callback, event_callback, user_data, out_instance);
        if (r != tnRig::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, texts.m_RigFailed, (int)r);
            if (r == tnRig::RESULT_BUFFER_FULL)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", texts.m_RigFull);
            DeleteBoneInstances(instance, bones);
            return false;
        }
        tnRig::SetEnabled(*out_instance, enabled);
        return true;
    }

    void DestroyRigInstance(tnRig::RigContext* context, tnRig::RigInstance** instance)
    {
        if (!*instance)
            return;
        tnRig::InstanceDestroyParams params;
        params.m_Context = context;
        params.m_Instance = *instance;
        tnRig::InstanceDestroy(params);
        *instance = 0;
    }

    void WritePoseToBones(tnRig::RigInstance* rig_instance, const tnArray<HInstance>& bones, const tnTransform::Transform& transform)
    {
        const tnArray<tnTransform::Transform>& pose = tnRig::GetPose(rig_instance);
        if (pose.Empty() || bones.Empty())
            return;
        SetBoneTransforms(bones[0], &transform, pose.Begin(), pose.Size());
    }

    tnVMath::Matrix4 RigComponentWorld(HInstance instance, const tnTransform::Transform& transform)
    {
        const tnVMath::Matrix4& instance_world = GetWorldMatrix(instance);
        const tnVMath::Matrix4 local = tnTransform::ToMatrix4(transform);
        return ScaleAlongZ(instance) ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
    }

    bool RigSceneUses(const RigSceneResource* rig_scene, const void* resource)
    {
        return rig_scene == resource || rig_scene->m_SkeletonRes == resource || rig_scene->m_MeshSetRes == resource ||
               rig_scene->m_AnimationSetRes == resource;
    }

    bool GetComponentURL(HInstance instance, uint16_t component_index, tnMessage::URL* out_url)
    {
        tnMessage::ClearURL(out_url);
        out_url->m_Socket = GetMessageSocket(GetCollection(instance));
        out_url->m_Path = GetId(instance);
        return tnMessage::IsSocketValid(out_url->m_Socket) && GetComponentId(instance, component_index, &out_url->m_Fragment) == RESULT_OK;
    }

    void LogMissingConstant(const tnMessage::Message* message, tnHash64 name_hash)
    {
        const tnMessage::URL& r = message->m_Receiver;
        const char* socket = tnMessage::GetSocketName(r.m_Socket);
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "'%s:%s#%s' has no constant named '%s'", socket ? socket : "<unknown>",
                     tnHashReverseSafe64(r.m_Path), tnHashReverseSafe64(r.m_Fragment), tnHashReverseSafe64(name_hash));
    }
}
