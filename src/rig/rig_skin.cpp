// Skinning: the palette built from an instance's pose, four-weight skinning
// of positions and normals, and the two vertex layouts, slot by slot in draw
// order.
#include "rig/rig.h"

#include "rig/rig_private.h"

namespace tnRig
{
    // Turns an instance's pose and its visible meshes into finished vertices in a caller's buffer.
    // GenerateVertexData first builds a matrix palette from the pose, the bone hierarchy and the
    // bind pose, then goes through the slots in draw order, skins and transforms the shown mesh,
    // and writes one vertex for each position index. GetVertexCount sums the same index counts
    // beforehand so that the buffer can be sized. The intermediate arrays are scratch buffers in
    // the RigContext, so two calls must not use one context at the same time.
    const tnRigTDF::Mesh* GetShownMesh(const RigInstance* instance, uint32_t slot)
    {
        const MeshSlotPose& pose = instance->m_MeshSlotPose[slot];
        if (pose.m_ActiveAttachment < 0 || !pose.m_MeshSlot)
            return 0;
        const tnTDF::RepeatedField<uint32_t>& attachments = pose.m_MeshSlot->m_MeshAttachments;
        if ((uint32_t)pose.m_ActiveAttachment >= attachments.m_ArrayCount)
            return 0;
        const uint32_t mesh = attachments[(uint32_t)pose.m_ActiveAttachment];
        // A slot's list can hold an entry that stands for no mesh, so the value is tested before
        // it is used as an index; callers skip the null result.
        if (mesh == NO_ATTACHMENT)
            return 0;
        return &instance->m_MeshSet->m_MeshAttachments[mesh];
    }

    static bool HasMeshReady(const RigInstance* instance)
    {
        return instance->m_MeshEntry && (instance->m_Flags & INSTANCE_MESH_READY);
    }

    // Counts vertices after index expansion: a quad of 4 positions drawn as two triangles has 6
    // position indices and counts as 6. This matches the output of GenerateVertexData as long as
    // the draw order names each slot once.
    uint32_t GetVertexCount(RigInstance* instance)
    {
        if (!HasMeshReady(instance))
            return 0;
        uint32_t count = 0;
        const uint32_t slot_count = GetSlotCount(instance);
        for (uint32_t s = 0; s < slot_count; ++s)
        {
            const tnRigTDF::Mesh* mesh = GetShownMesh(instance, s);
            if (mesh)
                count += mesh->m_PositionIndices.m_ArrayCount;
        }
        return count;
    }

    // True when the only slot of the entry shows nothing.
    static bool ShowsNothing(const RigInstance* instance)
    {
        const tnRigTDF::MeshEntry* entry = instance->m_MeshEntry;
        if (entry->m_MeshSlots.m_ArrayCount == 0)
            return true;
        if (entry->m_MeshSlots.m_ArrayCount != 1 || GetSlotCount(instance) == 0)
            return false;
        const int32_t active = instance->m_MeshSlotPose[0].m_ActiveAttachment;
        if (active == -1)
            return true;
        const tnTDF::RepeatedField<uint32_t>& attachments = entry->m_MeshSlots[0].m_MeshAttachments;
        return active >= 0 && (uint32_t)active < attachments.m_ArrayCount && attachments[(uint32_t)active] == NO_ATTACHMENT;
    }

    // Grows but never shrinks the capacity, so a scratch buffer settles at the largest size asked
    // of it. Elements may still hold values from an earlier mesh or instance, so the caller has to
    // write each one before reading it.
    template <typename T>
    static void Reserve(tnArray<T>& array, uint32_t size)
    {
        if (array.Capacity() < size)
            array.SetCapacity(size);
        array.SetSize(size);
    }

    // The world matrix of every bone from the pose, in bone order.
    static void ComputeBoneMatrices(RigContext* context, const RigInstance* instance, tnArray<tnVMath::Matrix4>& matrices)
    {
        const tnRigTDF::Skeleton* skeleton = instance->m_Skeleton;
        const tnTDF::RepeatedField<tnRigTDF::Bone>& bones = skeleton->m_Bones;
        const tnArray<tnTransform::Transform>& pose = instance->m_Pose;
        const uint32_t n = bones.m_ArrayCount;
        Reserve(matrices, n);
        if (!skeleton->m_LocalBoneScaling)
        {
            for (uint32_t i = 0; i < n; ++i)
                matrices[i] = tnTransform::ToMatrix4(pose[i]);
            // Bone 0 is the root and gets no parent. Parents have to come before their children,
            // because matrices[m_Parent] must already be a world matrix when bone i is multiplied
            // by it.
            for (uint32_t i = 1; i < n; ++i)
            {
                const tnVMath::Matrix4& parent = matrices[bones[i].m_Parent];
                tnVMath::Matrix4& m = matrices[i];
                if (!bones[i].m_InheritScale)
                {
                    // The parent's scale then stretches only the translation.
                    for (int r = 0; r < 3; ++r)
                    {
                        // Dividing row r of the child by the length of the parent's column r
                        // cancels that scale in the product below. With a parent scaled by 2 along
                        // x, a child row of (1, 0, 0) becomes (0.5, 0, 0) and is 1 long again
                        // after the multiplication, while a translation of 3 along x still becomes
                        // 6.
                        const float length = tnVMath::Length(parent[r]);
                        for (int c = 0; c < 3; ++c)
                            m.setElem(c, r, m.getElem(c, r) / length);
                    }
                }
                m = parent * m;
            }
            return;
        }
        tnArray<tnTransform::Transform>& world = context->m_ScratchWorldTransformBuffer;
        Reserve(world, n);
        world[0] = pose[0];
        matrices[0] = tnTransform::ToMatrix4(world[0]);
        for (uint32_t i = 1; i < n; ++i)
        {
            world[i] = ComposeBoneTransform(world[bones[i].m_Parent], pose[i], bones[i].m_InheritScale);
            matrices[i] = tnTransform::ToMatrix4(world[i]);
        }
    }

    static void BuildPalette(RigContext* context, const RigInstance* instance)
    {
        tnArray<tnVMath::Matrix4>& palette = context->m_ScratchInfluenceMatrixBuffer;
        // Emptied before the checks, because GenerateVertexData takes an empty palette to mean
        // that meshes are drawn unskinned; otherwise an early return would leave another
        // instance's matrices in use.
        palette.SetSize(0);
        const tnArray<uint32_t>& pose_to_influence = *instance->m_PoseIdxToInfluence;
        if (!instance->m_Skeleton || instance->m_Skeleton->m_Bones.m_ArrayCount == 0 || pose_to_influence.Empty())
            return;

        tnArray<tnVMath::Matrix4>& matrices = context->m_ScratchPoseMatrixBuffer;
        ComputeBoneMatrices(context, instance, matrices);
        const tnArray<RigBone>& bind_pose = *instance->m_BindPose;
        const uint32_t n = matrices.Size();
        // m_ModelToLocal takes a model-space point into the bone's bind space and the posed matrix
        // takes it back out, so a bone still in its bind pose gives the identity.
        for (uint32_t j = 0; j < n; ++j)
            matrices[j] = matrices[j] * bind_pose[j].m_ModelToLocal;

        const uint32_t size = instance->m_MaxBoneCount;
        if (palette.Capacity() < size)
        {
            // Entries no bone maps to start as the identity.
            palette.SetCapacity(size);
            palette.SetSize(size);
            for (uint32_t i = 0; i < size; ++i)
                palette[i] = tnVMath::Matrix4::identity();
        }
        palette.SetSize(size);
        // Reorders from skeleton order to the order the meshes' bone indices use: if
        // pose_to_influence[2] is 5, bone 2 fills palette entry 5. Each mapped index has to be
        // below m_MaxBoneCount.
        for (uint32_t j = 0; j < n; ++j)
            palette[pose_to_influence[j]] = matrices[j];
    }

    static inline tnVMath::Vector3 ReadVector3(const tnTDF::RepeatedField<float>& values, uint32_t i)
    {
        return tnVMath::Vector3(values[i * 3], values[i * 3 + 1], values[i * 3 + 2]);
    }

    // Weighted sum of the palette entries of position i applied to v by 'apply'.
    template <typename APPLY>
    static inline tnVMath::Vector3 Skin(const tnRigTDF::Mesh* mesh, const tnArray<tnVMath::Matrix4>& palette, uint32_t i, APPLY apply)
    {
        tnVMath::Vector3 acc(0.0f, 0.0f, 0.0f);
        const float* weights = &mesh->m_Weights[i * 4];
        const uint32_t* indices = &mesh->m_BoneIndices[i * 4];
        // The first zero weight ends the sum, so used weights must come first: 0.75, 0.25, 0, 0
        // blends two matrices, but 0.5, 0, 0.5, 0 would drop the third. If the first weight is
        // zero the result is the zero vector.
        for (uint32_t j = 0; j < 4 && weights[j] != 0.0f; ++j)
            acc = acc + apply(palette[indices[j]]) * weights[j];
        return acc;
    }

    // Returns the address just past the last vertex written, so a caller can append the next
    // instance there, or vertex_data_out unchanged when nothing is drawn. The buffer must have
    // room for GetVertexCount vertices of the chosen layout, as no bound is checked.
    void* GenerateVertexData(RigContext* context, RigInstance* instance, const tnVMath::Matrix4& model_matrix,
                             const tnVMath::Matrix4& normal_matrix, const tnVMath::Vector4& color,
                             RigVertexFormat vertex_format, void* vertex_data_out)
    {
        if (!HasMeshReady(instance) || ShowsNothing(instance))
            return vertex_data_out;

        BuildPalette(context, instance);
        const tnArray<tnVMath::Matrix4>& palette = context->m_ScratchInfluenceMatrixBuffer;
        const tnVMath::Matrix3 normal_upper = normal_matrix.getUpper3x3();
        tnArray<tnVMath::Vector3>& positions = context->m_ScratchPositionBuffer;
        tnArray<tnVMath::Vector3>& normals = context->m_ScratchNormalBuffer;
        RigSpineModelVertex* spine_out = (RigSpineModelVertex*)vertex_data_out;
        RigModelVertex* model_out = (RigModelVertex*)vertex_data_out;

        const uint32_t slot_count = GetSlotCount(instance);
        for (uint32_t k = 0; k < slot_count; ++k)
        {
            const uint32_t slot = instance->m_DrawOrder[k];
            const tnRigTDF::Mesh* mesh = GetShownMesh(instance, slot);
            if (!mesh)
                continue;
            const bool skinned = mesh->m_BoneIndices.m_ArrayCount != 0 && !palette.Empty();

            const uint32_t position_count = mesh->m_Positions.m_ArrayCount / 3;
            Reserve(positions, position_count);
            for (uint32_t i = 0; i < position_count; ++i)
            {
                tnVMath::Vector3 x = ReadVector3(mesh->m_Positions, i);
                if (skinned)
                {
                    const tnVMath::Vector4 p(x, 1.0f);
                    x = Skin(mesh, palette, i, [&p](const tnVMath::Matrix4& m) { return (m * p).getXYZ(); });
                }
                positions[i] = (model_matrix * tnVMath::Vector4(x, 1.0f)).getXYZ();
            }

            const tnTDF::RepeatedField<uint32_t>& position_indices = mesh->m_PositionIndices;
            const uint32_t vertex_count = position_indices.m_ArrayCount;
            const bool has_normals = vertex_format == RIG_VERTEX_FORMAT_MODEL && mesh->m_NormalsIndices.m_ArrayCount != 0;
            if (has_normals)
            {
                Reserve(normals, vertex_count);
                for (uint32_t v = 0; v < vertex_count; ++v)
                {
                    tnVMath::Vector3 n = ReadVector3(mesh->m_Normals, mesh->m_NormalsIndices[v]);
                    // Weights are stored per position, so the normal is blended with those of the
                    // position this vertex uses. The lambda reads n by reference, which works
                    // because n is assigned only after Skin has returned.
                    if (skinned)
                        n = Skin(mesh, palette, position_indices[v], [&n](const tnVMath::Matrix4& m) { return m.getUpper3x3() * n; });
                    normals[v] = normal_upper * n;
                }
            }

            tnVMath::Vector4 colour = instance->m_MeshSlotPose[slot].m_SlotColor;
            if (mesh->m_MeshColor.m_ArrayCount >= 4)
                colour = tnVMath::MulPerElem(colour, tnVMath::Vector4(mesh->m_MeshColor[0], mesh->m_MeshColor[1], mesh->m_MeshColor[2], mesh->m_MeshColor[3]));
            // Slot, mesh and caller colours multiply per channel: alphas of 0.5, 0.5 and 1 give
            // 0.25. Only the spine layout stores the result.
            colour = tnVMath::MulPerElem(colour, color);

            // Without an index list of their own, the texture coordinates share the position
            // indices. An index of 3 selects floats 6 and 7.
            const tnTDF::RepeatedField<uint32_t>& uv_indices = mesh->m_Texcoord0Indices.m_ArrayCount ? mesh->m_Texcoord0Indices : position_indices;
            for (uint32_t v = 0; v < vertex_count; ++v)
            {
                const tnVMath::Vector3& p = positions[position_indices[v]];
                const uint32_t uv = uv_indices[v] * 2;
                if (vertex_format == RIG_VERTEX_FORMAT_SPINE)
                {
                    RigSpineModelVertex& out = *spine_out++;
                    out.x = p.getX(); out.y = p.getY(); out.z = p.getZ();
                    out.u = mesh->m_Texcoord0[uv]; out.v = mesh->m_Texcoord0[uv + 1];
                    out.r = colour.getX(); out.g = colour.getY(); out.b = colour.getZ(); out.a = colour.getW();
                }
                else
                {
                    RigModelVertex& out = *model_out++;
                    out.x = p.getX(); out.y = p.getY(); out.z = p.getZ();
                    out.u = mesh->m_Texcoord0[uv]; out.v = mesh->m_Texcoord0[uv + 1];
                    const tnVMath::Vector3 n = has_normals ? normals[v] : tnVMath::Vector3(0.0f, 0.0f, 1.0f);
                    out.nx = n.getX(); out.ny = n.getY(); out.nz = n.getZ();
                }
            }
        }
        return vertex_format == RIG_VERTEX_FORMAT_SPINE ? (void*)spine_out : (void*)model_out;
    }
}
