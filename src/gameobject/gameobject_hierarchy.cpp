// The transform hierarchy: level arrays, parent links and local and world transforms.
#include "gameobject/gameobject.h"

#include <algorithm>
#include "gameobject/gameobject_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    // Keeps the parent and child links of instances and turns their local transforms into world
    // matrices. Links are instance indices: each parent points to its first child and children
    // chain through their sibling index. Each instance is also listed in the level array of its
    // depth, and UpdateTransforms goes through these arrays from the roots down so that a parent's
    // matrix is ready before its children need it. SetParent and EraseFromHierarchy therefore have
    // to change links, depths and level arrays together. The setters write local transforms only,
    // while the world getters read the matrices of the last update.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // ---- Level arrays and hierarchy links ----

    void InsertInstanceInLevel(Collection* collection, Instance* instance)
    {
        // The depth chooses the array, so m_Depth must be final before this call.
        tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        if (level.Full())
        {
            uint32_t capacity = level.Capacity();
            // Grows by half but by at least 10, capped at the instance limit: with a large enough
            // limit, capacity goes 0, 10, 20, 30, 45.
            uint32_t grow = std::max<uint32_t>(capacity / 2, 10);
            uint32_t new_capacity = std::min<uint32_t>(capacity + grow, collection->m_MaxInstances);
            // Holds as long as an instance is in one level only, since a full array at the cap
            // would already list the maximum number of instances.
            TN_ASSERT(new_capacity > capacity);
            level.SetCapacity(new_capacity);
        }
        // Remembers the slot, so that removal needs no search.
        instance->m_LevelIndex = (uint16_t)level.Size();
        level.Push((uint16_t)instance->m_Index);
    }

    static void RemoveInstanceFromLevel(Collection* collection, Instance* instance)
    {
        // The array is found through m_Depth, so removal has to come before any change of depth.
        tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        uint16_t level_index = instance->m_LevelIndex;
        TN_ASSERT(level_index < level.Size() && level[level_index] == instance->m_Index);
        // Fills the gap with the last entry, which does not keep the order within the level.
        // Removing 7 from [4, 7, 9] gives [4, 9], and instance 9 gets level index 1.
        uint16_t moved_index = level.Back();
        level[level_index] = moved_index;
        InstanceAt(collection, moved_index)->m_LevelIndex = level_index;
        level.Pop();
        // Must come last: if the instance was itself the last entry, the step above has just
        // written its old slot back into it.
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
    }

    // Moves the descendants of instance (not instance itself) one level up or down.
    static void MoveAllUp(Collection* collection, Instance* instance)
    {
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            MoveAllUp(collection, child);
            // Leaves the old array while m_Depth still names it, then joins the new one. Parent
            // and sibling links stay as they are, so the walk can go on from child.
            RemoveInstanceFromLevel(collection, child);
            TN_ASSERT(child->m_Depth > 0);
            child->m_Depth = child->m_Depth - 1;
            InsertInstanceInLevel(collection, child);
            index = child->m_SiblingIndex;
        }
    }

    static void MoveAllDown(Collection* collection, Instance* instance)
    {
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            MoveAllDown(collection, child);
            RemoveInstanceFromLevel(collection, child);
            // SetParent checks the height of the subtree before moving anything, which keeps this
            // true.
            TN_ASSERT(child->m_Depth < MAX_HIERARCHICAL_DEPTH - 1);
            child->m_Depth = child->m_Depth + 1;
            InsertInstanceInLevel(collection, child);
            index = child->m_SiblingIndex;
        }
    }

    // Levels below instance down to its deepest descendant; 0 without children.
    static uint32_t SubtreeHeight(Collection* collection, Instance* instance)
    {
        uint32_t height = 0;
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            // A child counts 1 plus its own height, so an instance with one child and one
            // grandchild gives 2.
            height = std::max(height, 1 + SubtreeHeight(collection, child));
            index = child->m_SiblingIndex;
        }
        return height;
    }

    // Takes child out of the sibling chain but not out of its level array. The child must have a
    // parent, because its index is used without a test.
    static void UnlinkFromParent(Collection* collection, Instance* child)
    {
        Instance* parent = InstanceAt(collection, child->m_Parent);
        if (parent->m_FirstChildIndex == child->m_Index)
        {
            parent->m_FirstChildIndex = child->m_SiblingIndex;
        }
        else
        {
            Instance* prev = InstanceAt(collection, parent->m_FirstChildIndex);
            // Siblings are linked in one direction only, so the one before child has to be
            // searched from the front.
            while (prev->m_SiblingIndex != child->m_Index)
            {
                TN_ASSERT(prev->m_SiblingIndex != INVALID_INSTANCE_INDEX);
                prev = InstanceAt(collection, prev->m_SiblingIndex);
            }
            prev->m_SiblingIndex = child->m_SiblingIndex;
        }
        // Cleared only now, since the link around child was made from this value.
        child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        child->m_Parent = INVALID_INSTANCE_INDEX;
    }

    void EraseFromHierarchy(Collection* collection, Instance* instance)
    {
        // Removes the instance and hands its children to its parent, or makes them roots if it has
        // none. Their local transforms are not adjusted, so their world place can change with the
        // next update.
        uint16_t first_child = instance->m_FirstChildIndex;
        for (uint16_t index = first_child; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            // Has to happen before UnlinkFromParent, which clears the parent index copied here.
            // For a root, the copied index is already the invalid one.
            child->m_Parent = instance->m_Parent;
            index = child->m_SiblingIndex;
        }

        // Saved for the loop at the end, because unlinking makes the instance look like a root.
        bool has_parent = instance->m_Parent != INVALID_INSTANCE_INDEX;
        if (has_parent)
        {
            Instance* parent = InstanceAt(collection, instance->m_Parent);
            if (first_child != INVALID_INSTANCE_INDEX)
            {
                if (parent->m_FirstChildIndex == INVALID_INSTANCE_INDEX)
                {
                    parent->m_FirstChildIndex = first_child;
                }
                else
                {
                    // With P holding X and Y, and X holding C and D, erasing X first gives X, Y,
                    // C, D under P and then Y, C, D. If the instance is itself the last sibling,
                    // the children are hung behind it and unlinking joins them to the one before.
                    Instance* last = InstanceAt(collection, parent->m_FirstChildIndex);
                    while (last->m_SiblingIndex != INVALID_INSTANCE_INDEX)
                        last = InstanceAt(collection, last->m_SiblingIndex);
                    last->m_SiblingIndex = first_child;
                }
            }
            UnlinkFromParent(collection, instance);
        }
        RemoveInstanceFromLevel(collection, instance);
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;

        // The former children end the parent's child list, so the chain from
        // the first of them visits exactly them.
        for (uint16_t index = first_child; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            // Read before the sibling index may be cleared below.
            index = child->m_SiblingIndex;
            // Deals with the descendants only; the child itself moves up in the steps that follow.
            MoveAllUp(collection, child);
            RemoveInstanceFromLevel(collection, child);
            child->m_Depth = child->m_Depth - 1;
            InsertInstanceInLevel(collection, child);
            // Roots are linked to nothing.
            if (!has_parent)
                child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        }
    }

    // ---- Transform math on instances ----

    static const uint32_t TRANSFORM_PREFETCH_DISTANCE = 8;

    // The fields the transform pass reads span the first two cache lines.
    static inline void PrefetchTransformFields(const Instance* instance)
    {
        // Only a hint to the processor, with no effect on results.
        __builtin_prefetch(instance);
        __builtin_prefetch((const uint8_t*)instance + 64);
    }

    // Recomputes the world matrix of each instance listed in the level arrays, whether or not it
    // has moved.
    void UpdateTransforms(Collection* collection)
    {
        TN_PROFILE("GameObject", "UpdateTransforms");
        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        Instance** instances = collection->m_Instances.Begin();

        const tnArray<uint16_t>& roots = collection->m_LevelIndices[0];
        const uint32_t root_count = roots.Size();
        for (uint32_t i = 0; i < root_count; ++i)
        {
            // Instances are allocated one by one: ask for the ones a few
            // steps ahead while this one is computed.
            if (i + TRANSFORM_PREFETCH_DISTANCE < root_count)
                PrefetchTransformFields(instances[roots[i + TRANSFORM_PREFETCH_DISTANCE]]);
            uint16_t index = roots[i];
            Instance* instance = instances[index];
            TN_ASSERT(instance->m_Parent == INVALID_INSTANCE_INDEX);
            // Comes before the matrix is built, so that what it writes to m_Transform counts in
            // this pass.
            ApplyPendingEuler(instance);
            // A root has no parent to combine with, so its local matrix is its world matrix.
            world[index] = tnTransform::ToMatrix4(instance->m_Transform);
        }

        const bool scale_along_z = collection->m_ScaleAlongZ != 0;
        // Levels must be handled in rising order: an instance at depth 3 reads the matrix that its
        // parent at depth 2 received in the previous round.
        for (uint32_t level_index = 1; level_index < MAX_HIERARCHICAL_DEPTH; ++level_index)
        {
            const tnArray<uint16_t>& level = collection->m_LevelIndices[level_index];
            const uint32_t count = level.Size();
            for (uint32_t i = 0; i < count; ++i)
            {
                uint16_t index = level[i];
                Instance* instance = instances[index];
                TN_ASSERT(instance->m_Parent != INVALID_INSTANCE_INDEX);
                ApplyPendingEuler(instance);
                tnVMath::Matrix4 local = tnTransform::ToMatrix4(instance->m_Transform);
                world[index] = ParentTimesChild(scale_along_z, world[instance->m_Parent], local);
            }
        }
        // Tells DispatchMessages that it need not update again until something has been delivered.
        collection->m_DirtyTransforms = 0;
    }

    void UpdateTransforms(HCollection hcollection)
    {
        // Does not look at the dirty flag, so a caller gets a full update each time.
        UpdateTransforms(hcollection->m_Collection);
    }

    // ---- Hierarchy ----

    Result SetParent(HInstance child, HInstance parent)
    {
        // Makes all checks first and changes nothing until they have passed, so after a refusal
        // the hierarchy is as before. A null parent turns the child into a root. Local transforms
        // and world matrices are not touched; HandleSetParent does that for its message.
        Collection* collection = child->m_Collection;
        if (parent)
        {
            // A child would be one level below the last array.
            if (parent->m_Depth >= MAX_HIERARCHICAL_DEPTH - 1)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set parent to child. Parent at maximum depth %d",
                             (int)MAX_HIERARCHICAL_DEPTH - 1);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
            // Starts at parent itself, so making an instance its own parent is refused as well.
            // Without this check a cycle could form, and walks along the links would not end.
            for (Instance* above = parent; ; above = InstanceAt(parent->m_Collection, above->m_Parent))
            {
                if (above == child)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                                 "Unable to set parent to child. Child is present in tree above parent. Unsupported");
                    return RESULT_INVALID_OPERATION;
                }
                if (above->m_Parent == INVALID_INSTANCE_INDEX)
                    break;
            }
            TN_ASSERT(child->m_Collection == parent->m_Collection);
            // The deepest descendant must stay within the last level too.
            if (parent->m_Depth + 1 + SubtreeHeight(collection, child) > MAX_HIERARCHICAL_DEPTH - 1)
            {
                // A parent at depth 3 and a child with two levels below it would reach depth 3 + 1
                // + 2 = 6, which must not exceed MAX_HIERARCHICAL_DEPTH - 1.
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set parent to child. Parent at maximum depth %d",
                             (int)MAX_HIERARCHICAL_DEPTH - 1);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
        }
        else if (child->m_Parent == INVALID_INSTANCE_INDEX)
        {
            // Already a root and staying one, so there is nothing to move.
            return RESULT_OK;
        }

        int32_t old_depth = child->m_Depth;
        if (child->m_Parent != INVALID_INSTANCE_INDEX)
            UnlinkFromParent(collection, child);
        // Needs the old depth, so it runs before m_Depth is overwritten.
        RemoveInstanceFromLevel(collection, child);

        int32_t new_depth = 0;
        if (parent)
        {
            if (parent->m_FirstChildIndex != INVALID_INSTANCE_INDEX)
                TN_ASSERT(InstanceAt(collection, parent->m_FirstChildIndex)->m_Depth == parent->m_Depth + 1);
            // The new child goes to the front of the list, which needs no search. Setting the same
            // parent again therefore moves the child to the front.
            child->m_SiblingIndex = parent->m_FirstChildIndex;
            parent->m_FirstChildIndex = child->m_Index;
            child->m_Parent = parent->m_Index;
            new_depth = parent->m_Depth + 1;
        }
        else
        {
            child->m_Parent = INVALID_INSTANCE_INDEX;
        }

        child->m_Depth = (uint16_t)new_depth;
        InsertInstanceInLevel(collection, child);

        // Descendants shift by as many levels as the child, one level per call. From depth 4 to 1
        // the delta is 3 and MoveAllUp runs three times; from 0 to 2 it is -2 and MoveAllDown runs
        // twice.
        int32_t delta = old_depth - new_depth;
        for (int32_t i = 0; i < delta; ++i)
            MoveAllUp(collection, child);
        for (int32_t i = 0; i < -delta; ++i)
            MoveAllDown(collection, child);
        return RESULT_OK;
    }

    HInstance GetParent(HInstance instance)
    {
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            return 0;
        return InstanceAt(instance->m_Collection, instance->m_Parent);
    }

    uint32_t GetDepth(HInstance instance)
    {
        return instance->m_Depth;
    }

    uint32_t GetChildCount(HInstance instance)
    {
        // Counts direct children only, by following the sibling chain, so the cost grows with
        // their number.
        Collection* collection = instance->m_Collection;
        uint32_t count = 0;
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; ++count)
            index = InstanceAt(collection, index)->m_SiblingIndex;
        return count;
    }

    // True for the direct parent only, not for one further up. Indices are unique only within a
    // collection, so the collections have to match too.
    bool IsChildOf(HInstance child, HInstance parent)
    {
        return child->m_Parent != INVALID_INSTANCE_INDEX && child->m_Parent == parent->m_Index &&
               child->m_Collection == parent->m_Collection;
    }

    // Hands out the transforms depth first and returns how many were used. If bone A has child B
    // and sibling C, entries 0, 1 and 2 go to A, B and C; with only two entries C keeps its
    // transform.
    static uint32_t DoSetBoneTransforms(Collection* collection, const tnTransform::Transform* parent_transform, uint16_t first_index,
                                        const tnTransform::Transform* transforms, uint32_t transform_count)
    {
        uint32_t written = 0;
        for (uint16_t index = first_index; index != INVALID_INSTANCE_INDEX && written < transform_count; )
        {
            Instance* instance = InstanceAt(collection, index);
            // An instance that is not a bone uses no entry, and its children are not visited
            // either.
            if (instance->m_Bone)
            {
                instance->m_Transform = transforms[written];
                // Applies to the first bone written only. The recursive call passes no parent
                // transform, so bones further down are not moved a second time.
                if (parent_transform && written == 0)
                    instance->m_Transform = tnTransform::Multiply(*parent_transform, instance->m_Transform);
                ++written;
                // The child call gets the rest of the array and counts from 0, so its result is
                // added to the running count.
                if (written < transform_count)
                    written += DoSetBoneTransforms(collection, 0, instance->m_FirstChildIndex, transforms + written, transform_count - written);
            }
            index = instance->m_SiblingIndex;
        }
        return written;
    }

    uint32_t SetBoneTransforms(HInstance instance, const tnTransform::Transform* parent_transform,
                               const tnTransform::Transform* transforms, uint32_t transform_count)
    {
        // The walk starts at instance itself and goes on to the siblings after it, not just to its
        // descendants.
        return DoSetBoneTransforms(instance->m_Collection, parent_transform, instance->m_Index, transforms, transform_count);
    }

    bool ScaleAlongZ(HInstance instance)
    {
        return instance->m_ScaleAlongZ != 0;
    }

    bool CollectionScaleAlongZ(HCollection hcollection)
    {
        return hcollection->m_Collection->m_ScaleAlongZ != 0;
    }

    // ---- Local and world transforms ----

    void SetPosition(HInstance instance, const tnVMath::Point3& position)
    {
        // Changes the local transform only. The world matrix follows with the next update, and
        // this call does not set the dirty flag.
        instance->m_Transform.SetTranslation(tnVMath::Vector3(position));
    }

    tnVMath::Point3 GetPosition(HInstance instance)
    {
        return tnVMath::Point3(instance->m_Transform.GetTranslation());
    }

    void SetRotation(HInstance instance, const tnVMath::Quat& rotation)
    {
        instance->m_Transform.SetRotation(rotation);
    }

    tnVMath::Quat GetRotation(HInstance instance)
    {
        return instance->m_Transform.GetRotation();
    }

    void SetScale(HInstance instance, float scale)
    {
        // Puts the same value on all three axes.
        instance->m_Transform.SetScale(tnVMath::Vector3(scale));
    }

    void SetScale(HInstance instance, const tnVMath::Vector3& scale)
    {
        instance->m_Transform.SetScale(scale);
    }

    tnVMath::Vector3 GetScale(HInstance instance)
    {
        return instance->m_Transform.GetScale();
    }

    float GetUniformScale(HInstance instance)
    {
        // One number for three axes, chosen as the smallest: (2, 3, 1) gives 1.
        tnVMath::Vector3 scale = instance->m_Transform.GetScale();
        return std::min(scale.getX(), std::min(scale.getY(), scale.getZ()));
    }

    const tnVMath::Matrix4& GetWorldMatrix(HInstance instance)
    {
        // A reference into the shared array, so its content changes with the next update. Copy it
        // to keep a value.
        return instance->m_Collection->m_WorldTransforms[instance->m_Index];
    }

    tnVMath::Point3 GetWorldPosition(HInstance instance)
    {
        return tnVMath::Point3(GetWorldMatrix(instance).getTranslation());
    }

    tnVMath::Quat GetWorldRotation(HInstance instance)
    {
        // Works on a copy, because RemoveScale changes the matrix it is given. Scale has to be out
        // before the upper 3x3 part can be read as a rotation.
        tnVMath::Matrix4 world = GetWorldMatrix(instance);
        tnVMath::RemoveScale(&world);
        return tnVMath::Quat(world.getUpper3x3());
    }

    tnVMath::Vector3 GetWorldScale(HInstance instance)
    {
        const tnVMath::Matrix4& world = GetWorldMatrix(instance);
        // Each axis scale is the length of its matrix column. A length has no sign, so a scale of
        // -2 reads as 2.
        return tnVMath::Vector3(tnVMath::Length(world[0]), tnVMath::Length(world[1]), tnVMath::Length(world[2]));
    }

    float GetWorldUniformScale(HInstance instance)
    {
        // Takes the largest axis, whereas GetUniformScale takes the smallest: (2, 3, 1) gives 3
        // here.
        tnVMath::Vector3 scale = GetWorldScale(instance);
        return std::max(scale.getX(), std::max(scale.getY(), scale.getZ()));
    }

    tnTransform::Transform GetWorldTransform(HInstance instance)
    {
        // Splits the stored matrix on each call, so reuse the result when several parts are
        // needed.
        return tnTransform::FromMatrix4(GetWorldMatrix(instance));
    }
}
