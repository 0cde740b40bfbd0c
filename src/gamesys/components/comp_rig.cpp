// Bone game objects, rig instances and URLs of the spine model and model
// components.
#include "gamesys/components/comp_rig.h"

#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // The text goes in as an argument to "%s", not as the format, so a percent sign in it is
    // printed as it stands.
    void LogRigError(const char* text)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", text);
    }

    // Sets only part of the state: the rig instance, material, constants, callback reference,
    // batch key and the other flags are not written here. CreateRigComponent calls it on an object
    // fresh from new C(), before the build step reads the instance, the placement and the enabled
    // flag.
    void InitRigComponent(RigComponent* c, const ComponentCreateParams* params)
    {
        c->m_Instance = params->m_Instance;
        c->m_Transform = tnTransform::Transform(tnVMath::Vector3(params->m_Position), params->m_Rotation, tnVMath::Vector3(1.0f, 1.0f, 1.0f));
        c->m_World = tnVMath::Matrix4::identity();
        c->m_ComponentIndex = params->m_ComponentIndex;
        tnMessage::ClearURL(&c->m_Listener);
        c->m_Enabled = 1;
    }

    // The failure format must take exactly one int, the rig result. Null is returned after the log
    // line, so the caller has to test for it.
    tnRig::RigContext* NewRigContext(uint32_t max_count, const char* failure_format)
    {
        tnRig::RigContext* context = 0;
        tnRig::NewContextParams params;
        params.m_Context = &context;
        params.m_MaxRigInstanceCount = max_count;
        const tnRig::Result r = tnRig::NewContext(params);
        if (r != tnRig::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, failure_format, (int)r);
            return 0;
        }
        return context;
    }

    // The skeleton's bone count when its bones fit the scene's bind pose and
    // list each parent before its children, else 0.
    static uint32_t UsableBoneCount(const RigSceneResource* rig_scene)
    {
        // A scene without a skeleton is no error: the count 0 makes MakeBoneInstances succeed with
        // an empty array.
        if (!rig_scene->m_SkeletonRes)
            return 0;
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = rig_scene->m_SkeletonRes->m_Skeleton->m_Bones;
        const uint32_t n = bones.m_ArrayCount;
        // MakeBoneInstances reads the bones and the bind pose with the same index, so the two
        // lengths must agree.
        if (n != rig_scene->m_BindPose.Size())
            return 0;
        // Starts at 1 because the parent of bone 0 is never read: that bone goes under the
        // component's game object.
        for (uint32_t i = 1; i < n; ++i)
        {
            // Keeps every parent index inside the array and rules out cycles. Parents 0, 0, 2 for
            // bones 1, 2, 3 pass; parents 0, 3, 1 fail at bone 2, since 3 >= 2. A bone that names
            // itself fails too.
            if (bones[i].m_Parent >= i)
                return 0;
        }
        return n;
    }

    // Makes one bone with an id but no placement or parent yet; MakeBoneInstances adds those once
    // all bones exist. The caller reserves the room for the push.
    static bool NewBoneInstance(HCollection collection, tnArray<HInstance>& bones)
    {
        HInstance bone = NewInstance(collection, 0);
        if (!bone)
            return false;
        const uint32_t index = TakeInstanceIndex(collection);
        if (index == 0xffffffff)
        {
            // No index is tied to the instance yet, so the instance is all there is to undo.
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
        // Pushed last, so the array never holds a half-made bone and the caller's cleanup does not
        // delete a failed one a second time.
        bones.Push(bone);
        return true;
    }

    // Works in passes: get the right number of instances, place them all, then link them. Kept
    // bones go through the last two passes as well, so they drop their former pose and parents.
    // With a count of 0 any old bones are deleted and the result is true.
    bool MakeBoneInstances(HInstance instance, const tnTransform::Transform& transform, const RigSceneResource* rig_scene,
                           tnArray<HInstance>& bones)
    {
        HCollection collection = GetCollection(instance);
        const uint32_t n = UsableBoneCount(rig_scene);
        // Only the counts are compared. Going from 5 bones to another skeleton of 5 keeps the
        // instances and their ids; going from 8 to 5 deletes all 8 and makes 5 new ones.
        if (bones.Size() != n)
        {
            DeleteBoneInstances(instance, bones);
            if (bones.Capacity() < n)
                bones.SetCapacity(n);
            for (uint32_t i = 0; i < n; ++i)
            {
                if (!NewBoneInstance(collection, bones))
                {
                    // If the third of five bones fails, the two already pushed are deleted here,
                    // so the caller never sees part of a skeleton.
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
            // Only bone 0 sits directly under the game object, so only it takes the component's
            // placement; the others get it through their parents. With no rotation, a placement at
            // x = 10 and a local x = 2 put bone 0 at 12, while a local x = 3 of bone 1 stays 3.
            const tnTransform::Transform t = i == 0 ? tnTransform::Multiply(transform, local) : local;
            SetPosition(bones[i], tnVMath::Point3(t.GetTranslation()));
            SetRotation(bones[i], t.GetRotation());
            SetScale(bones[i], t.GetScale());
        }
        // Last to first: a new child goes to the front, so every child list runs in bone order.
        const tnTDF::RepeatedField<tnRigTDF::Bone>* skeleton = n ? &rig_scene->m_SkeletonRes->m_Skeleton->m_Bones : 0;
        // The test runs before the decrement, so the unsigned index visits 2, 1, 0 for n = 3 and
        // then stops. For n = 0 the body never runs and the null skeleton pointer is not read.
        for (uint32_t i = n; i-- > 0;)
        {
            // UsableBoneCount has checked that each of these parent indices is below i, so the
            // lookup stays inside the array.
            HInstance parent = i == 0 ? instance : bones[(*skeleton)[i].m_Parent];
            if (SetParent(bones[i], parent) != RESULT_OK)
            {
                // One failed link gives up the whole set, including the bones that are already
                // linked.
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

    // Meant for a component that is about to go away: the material and constants pointers are not
    // cleared, so a second call would release them again. The bones are deleted through the game
    // object, which leaves the old handles in m_BoneInstances. The component itself is not freed
    // here.
    void ReleaseRigComponent(tnRig::RigContext* context, RigComponent* c, tnResource::HFactory factory)
    {
        // Null means no override is set, so there is no reference of the component's own to give
        // back.
        if (c->m_Material)
            tnResource::Release(factory, c->m_Material);
        DeleteBones(c->m_Instance);
        DestroyRigInstance(context, &c->m_RigInstance);
        DeleteRenderConstants(c->m_Constants);
    }

    // The parameters point into the scene's own data, so the scene must outlive the rig instance.
    // On any failure *out_instance is null, whatever the rig wrote to it.
    static tnRig::Result NewRigInstance(tnRig::RigContext* context, const RigSceneResource* rig_scene, tnHash64 mesh_id,
                                        const char* default_animation, tnRig::RigPoseCallback pose_callback,
                                        tnRig::RigEventCallback event_callback, void* user_data, tnRig::RigInstance** out_instance)
    {
        tnRig::InstanceCreateParams params;
        params.m_Context = context;
        params.m_Instance = out_instance;
        params.m_MeshId = mesh_id;
        // A null name and an empty one give the same hash, so the rig treats both alike.
        params.m_DefaultAnimation = tnHashString64(default_animation ? default_animation : "");
        params.m_BindPose = &rig_scene->m_BindPose;
        params.m_Skeleton = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Skeleton : 0;
        // Read without a test, unlike the skeleton and the animation set: a scene passed here must
        // have a mesh set.
        params.m_MeshSet = rig_scene->m_MeshSetRes->m_MeshSet;
        params.m_AnimationSet = rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_AnimationSet : 0;
        params.m_PoseIdxToInfluence = &rig_scene->m_PoseIdxToInfluence;
        params.m_TrackIdxToPose = &rig_scene->m_TrackIdxToPose;
        params.m_PoseCallback = pose_callback;
        // Both callbacks get this pointer, which BuildRig sets to the component, so the component
        // must keep its address while the rig instance lives. CreateRigComponent allocates each
        // one on its own and the pool stores only the pointer.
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

    bool BuildRig(tnRig::RigContext* context, RigComponent* c, const RigSceneResource* rig_scene, tnHash64 mesh_id,
                  const char* default_animation, tnRig::RigPoseCallback pose_callback, tnRig::RigEventCallback event_callback,
                  const RigBuildTexts& texts)
    {
        // Overwrites the pointer without destroying anything, so a caller that rebuilds must first
        // call DestroyRigInstance. It also makes the pointer null when the bones fail below.
        c->m_RigInstance = 0;
        if (!MakeBoneInstances(c->m_Instance, c->m_Transform, rig_scene, c->m_BoneInstances))
        {
            LogRigError(texts.m_BonesFailed);
            return false;
        }
        const tnRig::Result r =
            NewRigInstance(context, rig_scene, mesh_id, default_animation, pose_callback, event_callback, c, &c->m_RigInstance);
        if (r != tnRig::RESULT_OK)
        {
            // This text is used as the format and must take one int; the other two texts are
            // logged as plain strings.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, texts.m_RigFailed, (int)r);
            if (r == tnRig::RESULT_BUFFER_FULL)
                LogRigError(texts.m_RigFull);
            // Without a rig instance nothing would pose these bones, so they go too, kept ones
            // included.
            DeleteBoneInstances(c->m_Instance, c->m_BoneInstances);
            return false;
        }
        // The create parameters carry no enabled state, so it is applied here; a component that
        // was disabled before a rebuild stays disabled.
        tnRig::SetEnabled(c->m_RigInstance, c->m_Enabled != 0);
        // Makes UpdateRigComponents compute the batch key before it next flags the component as
        // ready to render.
        c->m_BatchKeyDirty = 1;
        return true;
    }

    // Takes the address of the caller's pointer so that it can clear it, which makes a second call
    // do nothing.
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

    void WritePoseToBones(RigComponent* c)
    {
        const tnArray<tnTransform::Transform>& pose = tnRig::GetPose(c->m_RigInstance);
        // Bones are absent when the scene has no skeleton or one that UsableBoneCount refuses;
        // there is then nothing to write to.
        if (pose.Empty() || c->m_BoneInstances.Empty())
            return;
        // Only the first bone is handed over, so the others have to be reached through the
        // hierarchy. The pose is in bone order, hence the care MakeBoneInstances takes over the
        // order of children.
        SetBoneTransforms(c->m_BoneInstances[0], &c->m_Transform, pose.Begin(), pose.Size());
    }

    tnVMath::Matrix4 RigComponentWorld(HInstance instance, const tnTransform::Transform& transform)
    {
        const tnVMath::Matrix4& instance_world = GetWorldMatrix(instance);
        const tnVMath::Matrix4 local = tnTransform::ToMatrix4(transform);
        // Unless the game object scales along z, its scale is kept out of the z axis of the
        // product.
        return ScaleAlongZ(instance) ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
    }

    bool RigSceneReloaded(RigSceneResource* rig_scene, const void* resource)
    {
        // When the scene itself was reloaded the first test settles it, and FollowRigScenePart is
        // not run.
        return rig_scene == resource || FollowRigScenePart(rig_scene, resource);
    }

    // The URL may be partly filled when the result is false, so use it only after true.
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
        // The name can be null, and a null must not reach "%s", hence the placeholder below.
        const char* socket = tnMessage::GetSocketName(r.m_Socket);
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "'%s:%s#%s' has no constant named '%s'", socket ? socket : "<unknown>",
                     tnHashReverseSafe64(r.m_Path), tnHashReverseSafe64(r.m_Fragment), tnHashReverseSafe64(name_hash));
    }

    // ---- messages and properties

    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const tnHash64 PROP_SKIN = tnHashString64("skin");
    static const tnHash64 PROP_ANIMATION = tnHashString64("animation");
    static const tnHash64 PROP_CURSOR = tnHashString64("cursor");
    static const tnHash64 PROP_PLAYBACK_RATE = tnHashString64("playback_rate");

    // The result tells whether the message was consumed, so the caller can go on to its other
    // messages on false.
    bool OnRigEnableMessage(RigComponent* c, const tnMessage::Message* message)
    {
        if (message->m_Id != MESSAGE_ENABLE && message->m_Id != MESSAGE_DISABLE)
            return false;
        // The state is kept in the component as well as in the rig, because BuildRig applies it to
        // the next rig instance.
        c->m_Enabled = message->m_Id == MESSAGE_ENABLE;
        tnRig::SetEnabled(c->m_RigInstance, c->m_Enabled != 0);
        return true;
    }

    void PlayRigAnimation(RigComponent* c, const tnMessage::Message* message, tnHash64 animation_id, uint32_t playback, float blend_duration,
                          float offset, float playback_rate)
    {
        // A refused request changes neither listener nor callback reference, so an animation that
        // is still playing reports to the one who asked for it. An accepted one replaces both, and
        // nothing is posted to the former listener from here.
        if (c->m_RigInstance && tnRig::PlayAnimation(c->m_RigInstance, animation_id, (tnRig::RigPlayback)playback, blend_duration, offset,
                                                     playback_rate) == tnRig::RESULT_OK)
        {
            c->m_Listener = message->m_Sender;
            // Keeps the low 32 bits as a signed number, which PostRigAnimationDone widens again
            // with its sign: 7 comes back as 7, and 0xFFFFFFFE is stored as -2 and sent as
            // 0xFFFFFFFFFFFFFFFE.
            c->m_CallbackRef = (int32_t)(uint32_t)message->m_UserData2;
        }
    }

    // The listener and the callback reference stay as they are, and no animation-done message is
    // posted from here.
    void CancelRigAnimation(RigComponent* c)
    {
        if (c->m_RigInstance)
            tnRig::CancelAnimation(c->m_RigInstance);
    }

    // Without a rig instance the animation reads as hash 0, the cursor as 0 and the playback rate
    // as 1. The cursor is read with the same flag that SetRigProperty writes it with, so a value
    // read can be written back.
    PropertyResult GetRigProperty(const RigComponent* c, tnHash64 id, PropertyInfo* out_property)
    {
        tnRig::RigInstance* rig = c->m_RigInstance;
        if (id == PROP_SKIN)
            out_property->m_Value = PropertyValue(tnRig::GetMesh(rig));
        else if (id == PROP_ANIMATION)
            out_property->m_Value = PropertyValue(rig ? tnRig::GetAnimation(rig) : (tnHash64)0);
        else if (id == PROP_CURSOR)
            out_property->m_Value = PropertyValue(rig ? tnRig::GetCursor(rig, true) : 0.0f);
        else if (id == PROP_PLAYBACK_RATE)
            out_property->m_Value = PropertyValue(rig ? tnRig::GetPlaybackRate(rig) : 1.0f);
        else
            return PROPERTY_RESULT_NOT_FOUND;
        return PROPERTY_RESULT_OK;
    }

    // An unknown id is told apart from a wrong type and from a value the rig refuses; only the
    // last is logged.
    PropertyResult SetRigProperty(RigComponent* c, tnHash64 id, const PropertyValue& value, const char* kind)
    {
        tnRig::RigInstance* rig = c->m_RigInstance;
        if (id == PROP_SKIN)
        {
            if (value.m_Type != PROPERTY_TYPE_HASH)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // A component without a rig instance takes the same path as an unknown skin: logged
            // and refused.
            if (!rig || tnRig::SetMesh(rig, value.m_Hash) != tnRig::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find skin '%s' on the %s.", tnHashReverseSafe64(value.m_Hash), kind);
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return PROPERTY_RESULT_OK;
        }
        // Tested before the type, so an id not handled here gives "not found" whatever its value.
        // That includes "animation", which is changed only by a play request.
        if (id != PROP_CURSOR && id != PROP_PLAYBACK_RATE)
            return PROPERTY_RESULT_NOT_FOUND;
        if (value.m_Type != PROPERTY_TYPE_NUMBER)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        const bool cursor = id == PROP_CURSOR;
        // A missing rig instance is turned into an error result, so it shares the log line and
        // return value of a refused number.
        const tnRig::Result r = !rig ? tnRig::RESULT_ERROR
                                : cursor ? tnRig::SetCursor(rig, (float)value.m_Number, true)
                                         : tnRig::SetPlaybackRate(rig, (float)value.m_Number);
        if (r != tnRig::RESULT_OK)
        {
            // Both formats take the number and then the kind, so one argument list serves either.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, cursor ? "Could not set cursor %f on the %s." : "Could not set playback rate %f on the %s.",
                         value.m_Number, kind);
            return PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        return PROPERTY_RESULT_OK;
    }

    // The override is stored straight into m_Material, where GetMaterial of the component type can
    // find it; ReleaseRigComponent gives the reference back.
    PropertyResult SetRigMaterial(RigComponent* c, tnResource::HFactory factory, const PropertyValue& value)
    {
        const PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_MATERIALC, (void**)&c->m_Material);
        // A refused value leaves the batch key as it was.
        if (r == PROPERTY_RESULT_OK)
            c->m_BatchKeyDirty = 1;
        return r;
    }
}
