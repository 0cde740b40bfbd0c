// Spine nodes: a rig instance per node, the bone nodes that mirror its
// skeleton, play-callback records and the routing of rig events, and the
// playback, cursor and skin operations.
#include "gui/gui.h"

#include <stdint.h>

#include "gui/gui_private.h"
#include "rig/rig.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    static bool IsSpineNode(const InternalNode* n)
    {
        return GetNodeTypeBits(n) == NODE_TYPE_SPINE;
    }

    // The rig instance of a spine node, or null (another node type, or no spine data).
    static tnRig::RigInstance* GetSpineInstance(Scene* scene, HNode node)
    {
        // The handle is looked up before the type is checked, so the node must be valid. A null
        // answer covers two cases, a node of another type and a spine node without an instance,
        // which callers here cannot tell apart.
        InternalNode* n = GetNode(scene, node);
        return IsSpineNode(n) ? n->m_RigInstance : 0;
    }

    // Can be called again on the same node: the pointer is cleared at the end, so a second call
    // returns at the first test. Deletion, a new spine scene, a rebuild and a failed bone
    // generation end an instance this way.
    void DestroyRigInstance(Scene* scene, InternalNode* n)
    {
        if (!n->m_RigInstance)
            return;
        tnRig::InstanceDestroyParams params;
        params.m_Context = scene->m_RigContext;
        params.m_Instance = n->m_RigInstance;
        tnRig::InstanceDestroy(params);
        n->m_RigInstance = 0;
    }

    // ---- Play-callback records ----

    static SpineAnimCallbackRecord* FindRecord(Scene* scene, HNode node)
    {
        // Passing node 0 finds a freed record, because FreeRecord resets the slot and leaves its
        // handle at 0. TakeRecord relies on this to reuse slots.
        for (uint32_t i = 0; i < scene->m_SpineAnimations.Size(); ++i)
        {
            if (scene->m_SpineAnimations[i].m_Node == node)
                return &scene->m_SpineAnimations[i];
        }
        return 0;
    }

    // The record of the node, a freed one, or a new one; null when the array is full.
    // Records never move: rig instances hold their addresses.
    static SpineAnimCallbackRecord* TakeRecord(Scene* scene, HNode node)
    {
        // The node's own record is tried first, so a node does not end up with two. With records
        // for A, a freed slot and C, a request for C gives index 2, while one for D gives index 1
        // and the array stays at three entries.
        SpineAnimCallbackRecord* record = FindRecord(scene, node);
        if (!record)
            record = FindRecord(scene, 0);
        // Growth stays within the capacity already reserved. Enlarging the array here would move
        // the records and leave rig instances with stale addresses.
        if (!record && !scene->m_SpineAnimations.Full())
        {
            SpineAnimCallbackRecord empty = {};
            scene->m_SpineAnimations.Push(empty);
            // The new record still has node 0 and so counts as free until the caller writes a
            // handle into it.
            record = &scene->m_SpineAnimations.Back();
        }
        return record;
    }

    // Calls a callback that has not run yet with finished false; it runs only once.
    static void ReportUnfinished(Scene* scene, SpineAnimCallbackRecord* record)
    {
        const AnimationComplete callback = record->m_Callback;
        if (!callback)
            return;
        // Cleared before the call, so a callback that plays another animation on this node finds
        // nothing pending here and is not called a second time.
        record->m_Callback = 0;
        callback(scene, record->m_Node, false, record->m_UserData1, record->m_UserData2);
    }

    // Receives the events of a rig instance, with the scene as user data 1 and the node's play
    // record as user data 2. CreateRigInstance passes no record, so events are dropped until
    // PlayNodeSpineAnim attaches one.
    static void RouteSpineEvent(tnRig::RigEventType event_type, void* event_data, void* user_data1, void* user_data2)
    {
        Scene* scene = (Scene*)user_data1;
        SpineAnimCallbackRecord* record = (SpineAnimCallbackRecord*)user_data2;
        if (!scene || !record)
            return;
        switch (event_type)
        {
            case tnRig::RIG_EVENT_TYPE_ANIMATION_DONE:
            {
                // Only the callback is consumed. The record stays bound to the node, so later key
                // events still find its user data.
                const AnimationComplete callback = record->m_Callback;
                if (callback)
                {
                    // Cleared first: the callback may start the next animation.
                    record->m_Callback = 0;
                    callback(scene, record->m_Node, true, record->m_UserData1, record->m_UserData2);
                }
                break;
            }
            case tnRig::RIG_EVENT_TYPE_EVENT_KEY:
                // Key events go to one callback for the whole scene. User data 2 of the last play
                // call is handed along, which is why PlayNodeSpineAnim stores it even when no
                // completion callback was given.
                if (scene->m_SpineEventCallback)
                    scene->m_SpineEventCallback(scene, record->m_UserData2, (const tnRig::RigKeyframeEventData*)event_data, record);
                break;
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown rig event received (%d).", (int)event_type);
                break;
        }
    }

    // Frees the node's play-callback record, a callback not yet run told finished false.
    static void FreeRecord(Scene* scene, HNode node)
    {
        SpineAnimCallbackRecord* record = FindRecord(scene, node);
        if (!record)
            return;
        // Copied so that the slot can be reset before the callback runs. The callback may start an
        // animation that takes this very slot, and the values passed to it must not depend on what
        // the slot holds by then.
        const SpineAnimCallbackRecord freed = *record;
        *record = SpineAnimCallbackRecord();
        if (freed.m_Callback)
            freed.m_Callback(scene, node, false, freed.m_UserData1, freed.m_UserData2);
    }

    // The instance goes first because it may hold the record's address for its events. The
    // callback told by FreeRecord then sees a node without an instance, so playing on that node
    // again is refused. The node must still be valid on entry.
    void DeleteSpineNode(Scene* scene, HNode node)
    {
        DestroyRigInstance(scene, GetNode(scene, node));
        FreeRecord(scene, node);
    }

    // ---- Bone nodes ----

    // Walks the bone children depth first, giving each the next pose transform.
    static void UpdateBoneNodes(Scene* scene, InternalNode* n, const tnArray<tnTransform::Transform>& pose, uint32_t* next)
    {
        // The counter behind next is shared by the whole recursion, so transforms are handed out
        // in walk order. If the spine node has bones A and B, and A has a bone C, then A gets pose
        // 0, C gets pose 1 and B gets pose 2. Nothing compares bone ids: changing the order of
        // bone siblings would change which transform each one receives.
        for (uint16_t i = n->m_ChildHead; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* child = &scene->m_Nodes[i];
            // A child that is not a bone uses up no transform, and its own children are not
            // visited either. Nodes attached to a bone therefore do not shift the numbering.
            if (!GetStateBits(child->m_State, STATE_IS_BONE_SHIFT))
                continue;
            // With more bone nodes than transforms, the remaining ones keep their last values. The
            // callers up the recursion stop at this same test.
            if (*next >= pose.Size())
                return;
            // Advanced before the recursion, so the child's first bone takes the transform right
            // after its own.
            const tnTransform::Transform& t = pose[(*next)++];
            child->m_Properties[PROPERTY_POSITION] = tnVMath::Vector4(t.GetTranslation(), 1.0f);
            // The node property holds Euler angles, so the pose's quaternion is converted.
            child->m_Properties[PROPERTY_ROTATION] = tnVMath::Vector4(tnVMath::QuatToEuler(t.GetRotation()), 0.0f);
            child->m_Properties[PROPERTY_SCALE] = tnVMath::Vector4(t.GetScale(), 0.0f);
            SetDirty(child);
            UpdateBoneNodes(scene, child, pose, next);
        }
    }

    // The rig's pose callback: user data 1 the scene, user data 2 the node's handle.
    static void UpdateBones(void* user_data1, void* user_data2)
    {
        Scene* scene = (Scene*)user_data1;
        // The handle travels inside the pointer value. A handle, unlike a node pointer, can be
        // tested for validity, so a pose arriving for a deleted node is ignored.
        const HNode node = (HNode)(uintptr_t)user_data2;
        if (!IsNodeValid(scene, node))
            return;
        InternalNode* n = GetNode(scene, node);
        // The pose is read from the instance, so a node without one has nothing to copy.
        if (!n->m_RigInstance)
            return;
        uint32_t next = 0;
        UpdateBoneNodes(scene, n, tnRig::GetPose(n->m_RigInstance), &next);
    }

    // The i-th bone node in a depth-first walk through bone nodes, counting down *i.
    static HNode FindBoneNode(Scene* scene, const InternalNode* n, uint32_t* i)
    {
        // Visits bones in the same order as UpdateBoneNodes, so an index means the same bone in
        // both. With bones A and B under the spine node and C under A, index 2 counts down to 1 at
        // A and 0 at C, and B is returned.
        for (uint16_t c = n->m_ChildHead; c != INVALID_INDEX; c = scene->m_Nodes[c].m_NextIndex)
        {
            const InternalNode* child = &scene->m_Nodes[c];
            if (!GetStateBits(child->m_State, STATE_IS_BONE_SHIFT))
                continue;
            // Tested before the decrement, so the unsigned counter cannot wrap below zero.
            if (*i == 0)
                return GetNodeHandle(child);
            --*i;
            const HNode found = FindBoneNode(scene, child, i);
            if (found)
                return found;
        }
        return 0;
    }

    // Bone nodes for every bone, under the spine node in skeleton order.
    static Result GenerateBoneNodes(Scene* scene, HNode node, const RigSceneDataDesc& data)
    {
        InternalNode* n = GetNode(scene, node);
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = data.m_Skeleton->m_Bones;
        const uint32_t bone_count = bones.m_ArrayCount;
        // Checked for the whole skeleton before creating anything, so a shortage leaves no partial
        // set of bones. With 10 free nodes and 12 bones, none is created and the rig instance is
        // given up as well.
        if (scene->m_NodePool.Remaining() < bone_count)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create the node since the buffer is full (%d).",
                         (int)scene->m_NodePool.Capacity());
            DestroyRigInstance(scene, n);
            return RESULT_OUT_OF_RESOURCES;
        }
        // A scratch array kept in the context, mapping bone index to node handle during this call.
        // Its capacity only grows here, and its contents are overwritten by the next spine node.
        tnArray<HNode>& bone_nodes = scene->m_Context->m_BoneNodes;
        if (bone_nodes.Capacity() < bone_count)
            bone_nodes.SetCapacity(bone_count);
        bone_nodes.SetSize(bone_count);
        const uint32_t adjust_mode = GetStateBits(n->m_State, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS);
        const tnArray<tnRig::RigBone>& bind_pose = *data.m_BindPose;
        for (uint32_t i = 0; i < bone_count; ++i)
        {
            const tnVMath::Vector3 position = bind_pose[i].m_Local.GetTranslation();
            // The node starts at the bone's local bind position with size zero. Rotation and scale
            // are not taken from the bind pose here; UpdateBoneNodes writes them when a pose
            // arrives.
            const HNode bone = NewNode(scene, tnVMath::Point3(position), tnVMath::Vector3(0.0f), NODE_TYPE_BOX);
            bone_nodes[i] = bone;
            InternalNode* b = GetNode(scene, bone);
            SetStateBits(&b->m_State, STATE_ADJUST_MODE_SHIFT, adjust_mode, STATE_ADJUST_MODE_BITS);
            // Bone 0 goes under the spine node and each other bone under its parent's node. A
            // parent must come before its children in the skeleton, since its handle has to be in
            // the array already: with parents 0, 0 and 2 for bones 1 to 3, bone 3 is attached to
            // the node made for bone 2.
            const HNode parent = i == 0 ? node : bone_nodes[bones[i].m_Parent];
            SetNodeParent(scene, bone, parent, false);
            // This bit is what marks a node as a bone. Without it, UpdateBoneNodes and
            // FindBoneNode would pass over the node and everything below it.
            SetStateBits(&b->m_State, STATE_IS_BONE_SHIFT, 1);
        }
        return RESULT_OK;
    }

    // ---- Spine scenes ----

    static bool FetchRigData(Scene* scene, tnHash64 spine_scene_id, bool log, RigSceneDataDesc* out_data)
    {
        // Looks up the scene's registered data by id and lets the fetch callback fill the
        // description. The log flag lets a plain query such as GetSpineBoneNode fail quietly,
        // while assigning a spine scene reports the reason.
        void** spine_scene = scene->m_SpineScenes.Get(spine_scene_id);
        if (!scene->m_FetchRigSceneDataCallback || !spine_scene)
        {
            if (log)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create the node, no spine data available.");
            return false;
        }
        *out_data = RigSceneDataDesc();
        if (!scene->m_FetchRigSceneDataCallback(*spine_scene, spine_scene_id, out_data))
        {
            if (log)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create the node, failed to get spine data.");
            return false;
        }
        return true;
    }

    // A rig instance for the node over the data, looping the animation, its
    // pose and events routed to the node; the node draws the data's texture.
    static tnRig::Result CreateRigInstance(Scene* scene, HNode node, const RigSceneDataDesc& data, tnHash64 skin_id, tnHash64 animation_id)
    {
        InternalNode* n = GetNode(scene, node);
        tnRig::InstanceCreateParams params;
        params.m_Context = scene->m_RigContext;
        // The rig library writes the new instance straight into the node.
        params.m_Instance = &n->m_RigInstance;
        params.m_MeshId = skin_id;
        params.m_DefaultAnimation = animation_id;
        params.m_BindPose = data.m_BindPose;
        params.m_Skeleton = data.m_Skeleton;
        params.m_MeshSet = data.m_MeshSet;
        params.m_AnimationSet = data.m_AnimationSet;
        params.m_PoseIdxToInfluence = data.m_PoseIdxToInfluence;
        params.m_TrackIdxToPose = data.m_TrackIdxToPose;
        params.m_PoseCallback = UpdateBones;
        params.m_PoseCBUserData1 = scene;
        // Packed with the casts that UpdateBones reverses.
        params.m_PoseCBUserData2 = (void*)(uintptr_t)node;
        params.m_EventCallback = RouteSpineEvent;
        params.m_EventCBUserData1 = scene;
        // No play record exists yet. RouteSpineEvent ignores events with a null record, and
        // PlayNodeSpineAnim supplies the real one through SetEventCallback.
        params.m_EventCBUserData2 = 0;
        params.m_ForceAnimatePose = true;
        const tnRig::Result result = tnRig::InstanceCreate(params);
        if (result == tnRig::RESULT_BUFFER_FULL)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Try increasing the gui.max_spine_count value in game.project");
        // Leaves before the texture is touched, so a failed creation keeps the node's previous
        // texture.
        if (result != tnRig::RESULT_OK)
            return result;

        // A texture set takes precedence over a plain texture, and the type field must always
        // match the kind of pointer stored.
        if (data.m_TextureSet)
        {
            n->m_Texture = data.m_TextureSet;
            n->m_TextureType = NODE_TEXTURE_TYPE_TEXTURE_SET;
        }
        else
        {
            n->m_Texture = data.m_Texture;
            n->m_TextureType = NODE_TEXTURE_TYPE_TEXTURE;
        }
        return tnRig::RESULT_OK;
    }

    Result SetNodeSpineScene(Scene* scene, HNode node, const char* spine_scene, tnHash64 skin_id, tnHash64 default_animation_id,
                             bool generate_bones)
    {
        // The name's hash is the key used for the lookup in the scene's spine scenes, so they must
        // be registered under the same hash.
        return SetNodeSpineSceneHash(scene, node, tnHashString64(spine_scene), skin_id, default_animation_id, generate_bones);
    }

    // Assigns a spine scene, replacing what the node had. The order matters: old children and
    // instance go first, then the data is fetched, the instance created and finally the bones
    // built. Failures of fetching or of the rig give RESULT_DATA_ERROR, while a shortage of nodes
    // for the bones gives RESULT_OUT_OF_RESOURCES.
    Result SetNodeSpineSceneHash(Scene* scene, HNode node, tnHash64 spine_scene_id, tnHash64 skin_id, tnHash64 default_animation_id,
                                 bool generate_bones)
    {
        InternalNode* n = GetNode(scene, node);
        if (!IsSpineNode(n))
            return RESULT_INVAL_ERROR;
        // Stored before anything can fail, so GetNodeSpineScene answers with the new id even after
        // an error further down.
        n->m_SpineSceneHash = spine_scene_id;

        // A node that lost its instance to a reload is replaced as one that has it.
        if (n->m_RigInstance || GetStateBits(n->m_State, STATE_SPINE_LOST_SHIFT))
        {
            SetStateBits(&n->m_State, STATE_SPINE_LOST_SHIFT, 0);
            // Removes all children, not just bones. The head is read again each time because
            // deleting the first child makes the next one the head.
            while (n->m_ChildHead != INVALID_INDEX)
                DeleteNode(scene, GetNodeHandle(&scene->m_Nodes[n->m_ChildHead]), true);
            DestroyRigInstance(scene, n);
            // The old bones were just deleted, so new ones are built even if the caller passed
            // false.
            generate_bones = true;
        }

        RigSceneDataDesc data;
        if (!FetchRigData(scene, spine_scene_id, true, &data))
            return RESULT_DATA_ERROR;
        // The lookup can be dereferenced because FetchRigData has just succeeded for this id.
        // RebuildSpineNodes compares this pointer to find the nodes that use a reloaded spine
        // scene.
        n->m_SpineScene = *scene->m_SpineScenes.Get(spine_scene_id);

        const tnRig::Result result = CreateRigInstance(scene, node, data, skin_id, default_animation_id);
        if (result != tnRig::RESULT_OK)
        {
            // A full buffer has already been logged by CreateRigInstance.
            if (result != tnRig::RESULT_BUFFER_FULL)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create the node, failed to create rig instance: %d.", (int)result);
            return RESULT_DATA_ERROR;
        }

        if (!generate_bones || !data.m_Skeleton)
            return RESULT_OK;
        return GenerateBoneNodes(scene, node, data);
    }

    tnHash64 GetNodeSpineScene(Scene* scene, HNode node)
    {
        const InternalNode* n = GetNode(scene, node);
        return IsSpineNode(n) ? n->m_SpineSceneHash : 0;
    }

    // Replaces the rig instances of nodes using the given spine scene after its data was reloaded.
    // Skin and animation carry over, but cursor and playback rate do not, and pending play
    // callbacks are told they did not finish. Child nodes, bones included, are left in place.
    void RebuildSpineNodes(Scene* scene, void* spine_scene)
    {
        // Bounds read again: a told callback may delete nodes.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n) || !IsSpineNode(n) || n->m_SpineScene != spine_scene)
                continue;
            const HNode node = GetNodeHandle(n);
            // Starts from the hashes saved by an earlier rebuild; a live instance overrides them
            // below. If one reload fails, the node is marked lost with skin S and animation A
            // saved, and the next reload tries again with S and A.
            tnHash64 skin_id = n->m_LostSpineSkin, animation_id = n->m_LostSpineAnimation;
            if (n->m_RigInstance)
            {
                // Hashes the instance holds itself: its data may be freed already.
                skin_id = tnRig::GetMesh(n->m_RigInstance);
                animation_id = tnRig::GetAnimation(n->m_RigInstance);
                DestroyRigInstance(scene, n);
            }
            else if (!GetStateBits(n->m_State, STATE_SPINE_LOST_SHIFT))
            {
                // Neither an instance nor a lost mark means there was nothing to restore.
                continue;
            }
            // Done after the instance is destroyed, since that instance may hold the record's
            // address. The callback run here may delete the node, hence the validity test and the
            // new lookup that follow.
            FreeRecord(scene, node);
            if (!IsNodeValid(scene, node))
                continue;
            n = GetNode(scene, node);

            RigSceneDataDesc data = RigSceneDataDesc();
            tnRig::Result result = tnRig::RESULT_ERROR;
            // Uses the given pointer directly instead of the lookup by id in FetchRigData. A
            // missing or failing callback leaves the result at RESULT_ERROR, which marks the node
            // as lost.
            if (scene->m_FetchRigSceneDataCallback && scene->m_FetchRigSceneDataCallback(spine_scene, n->m_SpineSceneHash, &data))
                result = CreateRigInstance(scene, node, data, skin_id, animation_id);
            SetStateBits(&n->m_State, STATE_SPINE_LOST_SHIFT, result != tnRig::RESULT_OK);
            n->m_LostSpineSkin = skin_id;
            n->m_LostSpineAnimation = animation_id;
            if (result != tnRig::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not rebuild the rig instance of a spine node after a reload: %d.",
                             (int)result);
        }
    }

    void CloneSpineNode(Scene* scene, HNode source, HNode clone)
    {
        tnRig::RigInstance* instance = GetNode(scene, source)->m_RigInstance;
        // Must come before the call below. With a pointer copied from the source still in place,
        // SetNodeSpineSceneHash would treat the clone as having an instance of its own and destroy
        // the one the source is using.
        GetNode(scene, clone)->m_RigInstance = 0;
        // Bones are not generated, so supplying the clone's bone nodes is left to the caller.
        SetNodeSpineSceneHash(scene, clone, GetNode(scene, source)->m_SpineSceneHash, tnRig::GetMesh(instance),
                              tnRig::GetAnimation(instance), false);
    }

    // Turns a bone id into its index in the skeleton, then takes the bone node at that position in
    // the walk. An id at index 2 gives the third bone node visited. Another node type, unavailable
    // data and an unknown id all answer 0, without logging here.
    HNode GetSpineBoneNode(Scene* scene, HNode node, tnHash64 bone_id)
    {
        const InternalNode* n = GetNode(scene, node);
        if (!IsSpineNode(n))
            return 0;
        RigSceneDataDesc data;
        if (!FetchRigData(scene, n->m_SpineSceneHash, false, &data) || !data.m_Skeleton)
            return 0;
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = data.m_Skeleton->m_Bones;
        for (uint32_t i = 0; i < bones.m_ArrayCount; ++i)
        {
            if (bones[i].m_Id == bone_id)
            {
                // A copy, because FindBoneNode counts it down.
                uint32_t index = i;
                return FindBoneNode(scene, n, &index);
            }
        }
        return 0;
    }

    tnRig::RigInstance* GetNodeRigInstance(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_RigInstance;
    }

    // ---- Playback ----

    Result PlayNodeSpineAnim(Scene* scene, HNode node, tnHash64 animation_id, Playback playback, float blend_duration, float offset,
                             float playback_rate, AnimationComplete callback, void* user_data1, void* user_data2)
    {
        InternalNode* n = GetNode(scene, node);
        if (!IsSpineNode(n))
            return RESULT_WRONG_TYPE;
        tnRig::RigInstance* instance = n->m_RigInstance;
        if (!instance)
            return RESULT_INVAL_ERROR;
        // The rig's playback values lie one above the gui's, so gui value 0 becomes rig value 1.
        // Both enums must keep the same order for this to hold.
        const tnRig::RigPlayback rig_playback = (tnRig::RigPlayback)((int)playback + 1);
        // Started before the record is touched, so when the rig refuses the animation, the
        // callback of the previous one stays pending.
        if (tnRig::PlayAnimation(instance, animation_id, rig_playback, blend_duration, offset, playback_rate) != tnRig::RESULT_OK)
            return RESULT_INVAL_ERROR;

        SpineAnimCallbackRecord* record = TakeRecord(scene, node);
        if (!record)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Out of animation resources (%d)", (int)scene->m_SpineAnimations.Size());
            return RESULT_INVAL_ERROR;
        }
        // The animation it waited for is replaced.
        if (record->m_Node == node)
        {
            ReportUnfinished(scene, record);
            // The callback may have deleted the node (freeing the record) or changed its spine scene.
            if (!IsNodeValid(scene, node) || !GetNode(scene, node)->m_RigInstance)
                return RESULT_INVAL_ERROR;
            // Read again because the callback may have given the node a different instance.
            instance = GetNode(scene, node)->m_RigInstance;
        }
        record->m_Node = node;
        record->m_Callback = callback;
        // User data 1 is only used together with the completion callback. User data 2 is kept
        // regardless, as RouteSpineEvent also passes it on with key events.
        record->m_UserData1 = callback ? user_data1 : 0;
        record->m_UserData2 = user_data2;
        // From here on the instance's events carry this record and get past the null test in
        // RouteSpineEvent. The address must stay good for as long as the instance uses it.
        tnRig::SetEventCallback(instance, RouteSpineEvent, scene, record);
        return RESULT_OK;
    }

    // The instance for an operation, and the result to answer without one.
    static Result GetInstanceFor(Scene* scene, HNode node, tnRig::RigInstance** out_instance)
    {
        // The output is written only for a spine node, so callers must look at the result before
        // using it. RESULT_OK guarantees a non-null instance.
        InternalNode* n = GetNode(scene, node);
        if (!IsSpineNode(n))
            return RESULT_WRONG_TYPE;
        *out_instance = n->m_RigInstance;
        return n->m_RigInstance ? RESULT_OK : RESULT_INVAL_ERROR;
    }

    static Result ToResult(tnRig::Result result)
    {
        return result == tnRig::RESULT_OK ? RESULT_OK : RESULT_INVAL_ERROR;
    }

    Result CancelNodeSpineAnim(Scene* scene, HNode node)
    {
        tnRig::RigInstance* instance;
        const Result result = GetInstanceFor(scene, node, &instance);
        // The play record is not touched here. A callback that is still pending gets its answer
        // from the next play call, a rebuild or the node's deletion.
        return result == RESULT_OK ? ToResult(tnRig::CancelAnimation(instance)) : result;
    }

    // The instance of a spine node for a getter, or null with the error logged.
    static tnRig::RigInstance* GetInstanceToRead(Scene* scene, HNode node, const char* what)
    {
        InternalNode* n = GetNode(scene, node);
        if (!IsSpineNode(n))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Can only get %s for spine node", what);
            return 0;
        }
        // Only a wrong node type is logged. A spine node without an instance answers null
        // silently, and the getters turn that into 0.
        return n->m_RigInstance;
    }

    tnHash64 GetNodeSpineAnimation(Scene* scene, HNode node)
    {
        tnRig::RigInstance* instance = GetInstanceToRead(scene, node, "animation");
        return instance ? tnRig::GetAnimation(instance) : 0;
    }

    float GetNodeSpineCursor(Scene* scene, HNode node)
    {
        tnRig::RigInstance* instance = GetInstanceToRead(scene, node, "cursor");
        // SetNodeSpineCursor passes the same true flag, so a value read here can be written back
        // in the same unit.
        return instance ? tnRig::GetCursor(instance, true) : 0.0f;
    }

    float GetNodeSpinePlaybackRate(Scene* scene, HNode node)
    {
        tnRig::RigInstance* instance = GetInstanceToRead(scene, node, "playback_rate");
        // A result of 0 can mean a rate of zero or no instance at all.
        return instance ? tnRig::GetPlaybackRate(instance) : 0.0f;
    }

    Result SetNodeSpineCursor(Scene* scene, HNode node, float cursor)
    {
        tnRig::RigInstance* instance;
        const Result result = GetInstanceFor(scene, node, &instance);
        return result == RESULT_OK ? ToResult(tnRig::SetCursor(instance, cursor, true)) : result;
    }

    Result SetNodeSpinePlaybackRate(Scene* scene, HNode node, float playback_rate)
    {
        tnRig::RigInstance* instance;
        const Result result = GetInstanceFor(scene, node, &instance);
        return result == RESULT_OK ? ToResult(tnRig::SetPlaybackRate(instance, playback_rate)) : result;
    }

    tnHash64 GetNodeSpineSkin(Scene* scene, HNode node)
    {
        // Unlike the animation and cursor getters, this one logs nothing for a node of another
        // type.
        tnRig::RigInstance* instance = GetSpineInstance(scene, node);
        return instance ? tnRig::GetMesh(instance) : 0;
    }

    Result SetNodeSpineSkin(Scene* scene, HNode node, tnHash64 skin_id)
    {
        tnRig::RigInstance* instance = GetSpineInstance(scene, node);
        // A wrong node type answers RESULT_INVAL_ERROR here, not RESULT_WRONG_TYPE as in the
        // cursor and rate setters, because GetSpineInstance gives null for both cases.
        return instance ? ToResult(tnRig::SetMesh(instance, skin_id)) : RESULT_INVAL_ERROR;
    }

    Result SetNodeSpineSkinSlot(Scene* scene, HNode node, tnHash64 skin_id, tnHash64 slot_id)
    {
        tnRig::RigInstance* instance = GetSpineInstance(scene, node);
        return instance ? ToResult(tnRig::SetMeshSlot(instance, skin_id, slot_id)) : RESULT_INVAL_ERROR;
    }
}
