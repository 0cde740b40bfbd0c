// The index and size checks an instance's rig data passes before the rig
// reads it: every index the animate step and the skinning follow must land
// inside its array.
#include "rig/rig.h"

#include "rig/rig_private.h"
#include "tlib/diag/log.h"

namespace tnRig
{
    // Logs the field's name and returns false, so a check can report and fail in one statement.
    // The callers stop at the first refusal, which leaves one log line for each refused instance.
    static bool Refuse(const char* field)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid rig data: '%s' is out of range.", field);
        return false;
    }

    // True when each value is a valid index into an array of 'limit' elements. An empty list
    // passes with any limit, while limit 0 refuses every non-empty list.
    template <typename T>
    static bool AllBelow(const tnTDF::RepeatedField<T>& values, uint64_t limit)
    {
        for (uint32_t i = 0; i < values.m_ArrayCount; ++i)
        {
            // Widening to 64 bits before comparing turns a negative value of a signed type into a
            // huge one, so it is refused as well.
            if ((uint64_t)values[i] >= limit)
                return false;
        }
        return true;
    }

    // Empty, or whole samples of 'width' values.
    template <typename T>
    static bool WholeSamples(const tnTDF::RepeatedField<T>& values, uint32_t width)
    {
        // With a width of 3, 12 values are four samples and pass, 7 values leave a remainder of 1
        // and fail, and 0 values pass.
        return values.m_ArrayCount % width == 0;
    }

    // Checks the bones, the IK constraints and the two bone maps against the skeleton's bone
    // count. out_palette becomes true only when a non-empty pose-to-influence map passed for at
    // least one bone; CheckMesh then also tests the values of its bone indices.
    static bool CheckSkeleton(const InstanceCreateParams& params, uint32_t max_bone_count, bool* out_palette)
    {
        const tnRigTDF::Skeleton* skeleton = params.m_Skeleton;
        *out_palette = false;
        // A rig without a skeleton passes here with the palette off, and its bind pose and maps
        // are not looked at.
        if (!skeleton)
            return true;
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = skeleton->m_Bones;
        const uint32_t n = bones.m_ArrayCount;
        if (!params.m_BindPose || params.m_BindPose->Size() != n)
            return Refuse("bind_pose");
        // Parents come before their children; bone 0 is the only root.
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t parent = bones[i].m_Parent;
            // For bone 3 the parents 0 to 2 pass, while 3, 7 and INVALID_BONE_INDEX are refused.
            // This order rules out cycles and lets a single forward pass find each parent already
            // computed.
            if (i == 0 ? parent != INVALID_BONE_INDEX : parent >= i)
                return Refuse("bones.parent");
        }
        const tnTDF::RepeatedField<tnRigTDF::IK>& iks = skeleton->m_Iks;
        for (uint32_t i = 0; i < iks.m_ArrayCount; ++i)
        {
            // The three IK indices are bone indices, so a skeleton without bones cannot have
            // constraints.
            if (iks[i].m_Parent >= n)
                return Refuse("iks.parent");
            if (iks[i].m_Child >= n)
                return Refuse("iks.child");
            if (iks[i].m_Target >= n)
                return Refuse("iks.target");
        }
        if (!params.m_TrackIdxToPose || !params.m_PoseIdxToInfluence)
            return Refuse("track_to_pose");
        const tnArray<uint32_t>& track_to_pose = *params.m_TrackIdxToPose;
        for (uint32_t i = 0; i < track_to_pose.Size(); ++i)
        {
            // Each entry is tested, not just the first n, because the map may be longer than the
            // bone list.
            if (track_to_pose[i] >= n)
                return Refuse("track_to_pose");
        }
        const tnArray<uint32_t>& pose_to_influence = *params.m_PoseIdxToInfluence;
        // An absent influence mapping is valid and leaves the palette off.
        if (n == 0 || pose_to_influence.Empty())
            return true;
        if (pose_to_influence.Size() < n)
            return Refuse("pose_to_influence");
        for (uint32_t j = 0; j < n; ++j)
        {
            // The map's values are palette positions, so they are held against max_bone_count and
            // not against n. Only the first n entries are read here; a longer map is accepted.
            if (pose_to_influence[j] >= max_bone_count)
                return Refuse("pose_to_influence");
        }
        *out_palette = true;
        return true;
    }

    // Checks one mesh's index lists against the arrays they point into. The length of the position
    // index list is the vertex count, and the optional normal and texcoord index lists must match
    // it.
    static bool CheckMesh(const tnRigTDF::Mesh& mesh, bool palette, uint32_t max_bone_count)
    {
        if (!WholeSamples(mesh.m_Positions, 3))
            return Refuse("mesh_attachments.positions");
        // Twelve floats give four positions, so position indices 0 to 3 pass and 4 is refused.
        const uint32_t position_count = mesh.m_Positions.m_ArrayCount / 3;
        const uint32_t vertex_count = mesh.m_PositionIndices.m_ArrayCount;
        if (!AllBelow(mesh.m_PositionIndices, position_count))
            return Refuse("mesh_attachments.position_indices");
        if (!WholeSamples(mesh.m_Normals, 3))
            return Refuse("mesh_attachments.normals");
        // Normal indices may be left out; if present there must be one per vertex, each naming a
        // whole normal of three floats.
        if (mesh.m_NormalsIndices.m_ArrayCount &&
            (mesh.m_NormalsIndices.m_ArrayCount != vertex_count || !AllBelow(mesh.m_NormalsIndices, mesh.m_Normals.m_ArrayCount / 3)))
            return Refuse("mesh_attachments.normals_indices");
        if (!WholeSamples(mesh.m_Texcoord0, 2))
            return Refuse("mesh_attachments.texcoord0");
        const uint32_t texcoord_count = mesh.m_Texcoord0.m_ArrayCount / 2;
        if (mesh.m_Texcoord0Indices.m_ArrayCount)
        {
            if (mesh.m_Texcoord0Indices.m_ArrayCount != vertex_count || !AllBelow(mesh.m_Texcoord0Indices, texcoord_count))
                return Refuse("mesh_attachments.texcoord0_indices");
        }
        else if (!AllBelow(mesh.m_PositionIndices, texcoord_count))
        {
            return Refuse("mesh_attachments.texcoord0");
        }
        if (mesh.m_BoneIndices.m_ArrayCount)
        {
            // Influences are stored per position, not per vertex: four positions need exactly 16
            // bone indices and 16 weights, however many vertices share them.
            if (mesh.m_BoneIndices.m_ArrayCount != position_count * 4)
                return Refuse("mesh_attachments.bone_indices");
            if (mesh.m_Weights.m_ArrayCount != position_count * 4)
                return Refuse("mesh_attachments.weights");
            if (palette && !AllBelow(mesh.m_BoneIndices, max_bone_count))
                return Refuse("mesh_attachments.bone_indices");
        }
        // A colour is either absent or has at least its four components.
        if (mesh.m_MeshColor.m_ArrayCount != 0 && mesh.m_MeshColor.m_ArrayCount < 4)
            return Refuse("mesh_attachments.mesh_color");
        return true;
    }

    static bool CheckMeshSet(const tnRigTDF::MeshSet& mesh_set, bool palette, uint32_t max_bone_count)
    {
        const uint32_t slot_count = mesh_set.m_SlotCount;
        const uint32_t mesh_count = mesh_set.m_MeshAttachments.m_ArrayCount;
        // Every entry holds the slots it counts; without entries nothing does.
        if (mesh_set.m_MeshEntries.m_ArrayCount == 0 && slot_count != 0)
            return Refuse("slot_count");
        for (uint32_t e = 0; e < mesh_set.m_MeshEntries.m_ArrayCount; ++e)
        {
            const tnRigTDF::MeshEntry& entry = mesh_set.m_MeshEntries[e];
            // An entry may hold more slots than slot_count, and the loop below checks the extra
            // ones as well.
            if (entry.m_MeshSlots.m_ArrayCount < slot_count)
                return Refuse("mesh_entries.mesh_slots");
            for (uint32_t s = 0; s < entry.m_MeshSlots.m_ArrayCount; ++s)
            {
                const tnRigTDF::MeshSlot& slot = entry.m_MeshSlots[s];
                for (uint32_t a = 0; a < slot.m_MeshAttachments.m_ArrayCount; ++a)
                {
                    if (slot.m_MeshAttachments[a] != NO_ATTACHMENT && slot.m_MeshAttachments[a] >= mesh_count)
                        return Refuse("mesh_slots.mesh_attachments");
                }
                // Two index levels meet here: the active index picks from the slot's own list,
                // whose value picks the mesh. With the list {7, 9}, active index 1 selects mesh 9
                // and 2 is refused.
                if (slot.m_ActiveIndex != NO_ATTACHMENT && slot.m_ActiveIndex >= slot.m_MeshAttachments.m_ArrayCount)
                    return Refuse("mesh_slots.active_index");
                if (slot.m_SlotColor.m_ArrayCount != 0 && slot.m_SlotColor.m_ArrayCount < 4)
                    return Refuse("mesh_slots.slot_color");
            }
        }
        for (uint32_t m = 0; m < mesh_count; ++m)
        {
            // CheckMesh has already logged the field, so this only passes the failure on.
            if (!CheckMesh(mesh_set.m_MeshAttachments[m], palette, max_bone_count))
                return false;
        }
        return true;
    }

    // The smallest attachment list of the slot over every skin.
    static uint32_t GetAttachmentCount(const tnRigTDF::MeshSet& mesh_set, uint32_t slot)
    {
        // Starts at the largest value so that the first skin replaces it; lists of 3, 1 and 2
        // attachments give 1.
        uint32_t count = 0xffffffff;
        for (uint32_t e = 0; e < mesh_set.m_MeshEntries.m_ArrayCount; ++e)
        {
            // Indexes the slot unchecked, so CheckMeshSet must have passed and the slot must be
            // below slot_count.
            const uint32_t n = mesh_set.m_MeshEntries[e].m_MeshSlots[slot].m_MeshAttachments.m_ArrayCount;
            count = n < count ? n : count;
        }
        return count;
    }

    static bool CheckAnimationSet(const InstanceCreateParams& params)
    {
        const tnRigTDF::AnimationSet* animation_set = params.m_AnimationSet;
        if (!animation_set)
            return true;
        const tnRigTDF::MeshSet& mesh_set = *params.m_MeshSet;
        // Without a skeleton the count is 0, and any IK track is refused.
        const uint32_t ik_count = params.m_Skeleton ? params.m_Skeleton->m_Iks.m_ArrayCount : 0;
        for (uint32_t a = 0; a < animation_set->m_Animations.m_ArrayCount; ++a)
        {
            const tnRigTDF::RigAnimation& animation = animation_set->m_Animations[a];
            for (uint32_t i = 0; i < animation.m_Tracks.m_ArrayCount; ++i)
            {
                const tnRigTDF::AnimationTrack& track = animation.m_Tracks[i];
                if (!WholeSamples(track.m_Positions, 3))
                    return Refuse("tracks.positions");
                if (!WholeSamples(track.m_Rotations, 4))
                    return Refuse("tracks.rotations");
                if (!WholeSamples(track.m_Scale, 3))
                    return Refuse("tracks.scale");
            }
            for (uint32_t i = 0; i < animation.m_IkTracks.m_ArrayCount; ++i)
            {
                if (animation.m_IkTracks[i].m_IkIndex >= ik_count)
                    return Refuse("ik_tracks.ik_index");
            }
            for (uint32_t i = 0; i < animation.m_MeshTracks.m_ArrayCount; ++i)
            {
                const tnRigTDF::MeshAnimationTrack& track = animation.m_MeshTracks[i];
                // Must come before GetAttachmentCount, which uses this slot as an index.
                if (track.m_MeshSlot >= mesh_set.m_SlotCount)
                    return Refuse("mesh_tracks.mesh_slot");
                if (!WholeSamples(track.m_SlotColors, 4))
                    return Refuse("mesh_tracks.slot_colors");
                // Attachment indices must hold in the slot of every skin.
                const uint32_t attachment_count = GetAttachmentCount(mesh_set, track.m_MeshSlot);
                for (uint32_t k = 0; k < track.m_MeshAttachment.m_ArrayCount; ++k)
                {
                    const int32_t value = track.m_MeshAttachment[k];
                    // -1 means no attachment and passes; -2 is refused. The sign is tested before
                    // the cast because -1 as unsigned would be 4294967295 and fail the range test.
                    // If the shortest list has 2 entries, 0 and 1 pass.
                    if (value < -1 || (value >= 0 && (uint32_t)value >= attachment_count))
                        return Refuse("mesh_tracks.mesh_attachment");
                }
            }
        }
        return true;
    }

    // Runs the checks in a fixed order, stopping at the first failure: CheckSkeleton sets the
    // palette flag that CheckMeshSet reads, and CheckMeshSet proves the slot arrays that
    // CheckAnimationSet indexes.
    bool CheckRigData(const InstanceCreateParams& params)
    {
        if (!params.m_MeshSet)
            return Refuse("mesh_set");
        const uint32_t bone_count = params.m_Skeleton ? params.m_Skeleton->m_Bones.m_ArrayCount : 0;
        // The larger count is the limit for influences: 40 bones with a mesh-set maximum of 32
        // give 40.
        const uint32_t max_bone_count = bone_count > params.m_MeshSet->m_MaxBoneCount ? bone_count : params.m_MeshSet->m_MaxBoneCount;
        bool palette;
        return CheckSkeleton(params, max_bone_count, &palette) && CheckMeshSet(*params.m_MeshSet, palette, max_bone_count) &&
               CheckAnimationSet(params);
    }
}
