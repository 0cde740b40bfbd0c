// A frame of 128 rig instances of a 50-bone chain with a 2000-vertex skinned
// mesh: tnRig::Update and tnRig::GenerateVertexData for every instance,
// beside a bare loop doing the same four-weight palette skinning of the same
// arrays with a palette made once.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "rig/rig.h"

namespace
{
    // Compares the rig library's animation and skinning with a hand-written skinning loop over the
    // same mesh. One in-memory rig is built from plain vectors, and 128 instances share it, each
    // starting at its own point in the animation. Both benchmarks build this whole setup before
    // timing and write into the same kind of vertex buffer. The library side animates and skins
    // each frame, while the bare loop reuses a fixed palette, so the difference covers animation
    // as well as library overhead.
    const uint32_t INSTANCE_COUNT = 128;
    const uint32_t BONE_COUNT = 50;
    const uint32_t VERTEX_COUNT = 2000;
    const uint32_t SAMPLE_COUNT = 31; // a second at 30 samples a second

    // Points the field at the vector's own storage without copying. The vector must outlive the
    // field and must not grow afterwards, or the pointer goes stale, so call this only once the
    // vector is filled.
    template <typename T>
    tnTDF::RepeatedField<T> Field(std::vector<T>& values)
    {
        tnTDF::RepeatedField<T> field;
        field.m_Data = values.data();
        field.m_ArrayCount = (uint32_t)values.size();
        return field;
    }

    // The rig data, built in memory as a rig scene resource would hold it.
    struct BenchRig
    {
        // Fills the vectors first and wraps them in fields after. The finished structs point into
        // this object's own members, so it must stay where it was built; a copy would still point
        // into the original.
        BenchRig()
        {
            uint32_t seed = 7;
            // The fixed seed gives the same mesh on every run. The multiplication wraps at 32 bits
            // by design, and the shift drops the low bits, which vary least in this kind of
            // generator.
            auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };

            m_Bones.resize(BONE_COUNT);
            // Sized before the loop so that the inner vectors, whose data the tracks point to, are
            // never moved by growth.
            m_Rotations.resize(BONE_COUNT);
            m_Tracks.resize(BONE_COUNT);
            for (uint32_t i = 0; i < BONE_COUNT; ++i)
            {
                tnRigTDF::Bone& b = m_Bones[i];
                b = tnRigTDF::Bone();
                // The first bone gets 0xffff in place of a parent index, and each later bone names
                // the one before it, so bone 3 hangs from bone 2.
                b.m_Parent = i == 0 ? 0xffff : i - 1;
                b.m_Id = i + 1;
                // Every bone after the first sits one unit from its parent, which puts bone i at x
                // = i in the bind pose.
                b.m_Position.m_X = i == 0 ? 0.0f : 1.0f;
                b.m_Rotation.m_W = 1.0f;
                b.m_Scale.m_X = b.m_Scale.m_Y = b.m_Scale.m_Z = 1.0f;
                b.m_InheritScale = true;
                b.m_Length = 1.0f;
                for (uint32_t k = 0; k < SAMPLE_COUNT; ++k)
                {
                    // A quaternion takes the sine and cosine of half the angle, so a peak of 0.05
                    // here swings the bone by up to 0.1 radians. Adding i shifts the phase from
                    // bone to bone, which sends a wave down the chain.
                    const float half = 0.05f * sinf((float)(k + i) * 0.2f);
                    // Stored as x, y, z, w, a turn about the z axis. For the first sample of bone
                    // 0 the angle is 0, giving 0, 0, 0, 1, which is no rotation.
                    const float q[] = { 0.0f, 0.0f, sinf(half), cosf(half) };
                    m_Rotations[i].insert(m_Rotations[i].end(), q, q + 4);
                }
                m_Tracks[i] = tnRigTDF::AnimationTrack();
                m_Tracks[i].m_BoneIndex = i;
                m_Tracks[i].m_Rotations = Field(m_Rotations[i]);
            }
            m_Skeleton = tnRigTDF::Skeleton();
            m_Skeleton.m_Bones = Field(m_Bones);

            m_Animation = tnRigTDF::RigAnimation();
            // BenchFrame asks for the default animation by this same hash, so the two strings must
            // match.
            m_Animation.m_Id = tnHashString64("wave");
            m_Animation.m_Duration = 1.0f;
            m_Animation.m_SampleRate = 30.0f;
            m_Animation.m_Tracks = Field(m_Tracks);
            m_AnimationSet = tnRigTDF::AnimationSet();
            m_AnimationSet.m_Animations.m_Data = &m_Animation;
            m_AnimationSet.m_Animations.m_ArrayCount = 1;

            for (uint32_t v = 0; v < VERTEX_COUNT; ++v)
            {
                // Gives x from 0 to 49.99 in steps of 0.01, which spreads the vertices along the
                // whole chain.
                const float x = (float)(next() % 5000) / 100.0f;
                const float p[] = { x, (float)(next() % 100) / 100.0f, 0.0f };
                m_Positions.insert(m_Positions.end(), p, p + 3);
                const float uv[] = { x / 50.0f, p[1] };
                m_Texcoords.insert(m_Texcoords.end(), uv, uv + 2);
                // Each vertex uses this bone and the next three, so the start is capped at 46 to
                // keep the last index at 49. An x of 12.34 uses bones 12 to 15, and an x of 48.5
                // uses 46 to 49.
                const uint32_t bone = (uint32_t)x < BONE_COUNT - 3 ? (uint32_t)x : BONE_COUNT - 4;
                // The weights add up to 1 and none is zero, so every vertex costs the full four
                // matrix products.
                const float w[] = { 0.4f, 0.3f, 0.2f, 0.1f };
                m_Weights.insert(m_Weights.end(), w, w + 4);
                for (uint32_t j = 0; j < 4; ++j)
                    m_BoneIndices.push_back(bone + j);
                // Each vertex refers to its own position, so no position is shared and the output
                // has exactly VERTEX_COUNT vertices per instance.
                m_PositionIndices.push_back(v);
            }
            m_Mesh = tnRigTDF::Mesh();
            m_Mesh.m_Positions = Field(m_Positions);
            m_Mesh.m_Texcoord0 = Field(m_Texcoords);
            m_Mesh.m_PositionIndices = Field(m_PositionIndices);
            m_Mesh.m_Weights = Field(m_Weights);
            m_Mesh.m_BoneIndices = Field(m_BoneIndices);
            // The index of m_Mesh, the only entry in the mesh set's attachments.
            m_Attachments.push_back(0);
            m_Slot = tnRigTDF::MeshSlot();
            m_Slot.m_MeshAttachments = Field(m_Attachments);
            m_Entry = tnRigTDF::MeshEntry();
            // Must match the mesh id that BenchFrame gives its instances.
            m_Entry.m_Id = tnHashString64("default");
            m_Entry.m_MeshSlots.m_Data = &m_Slot;
            m_Entry.m_MeshSlots.m_ArrayCount = 1;
            m_MeshSet = tnRigTDF::MeshSet();
            m_MeshSet.m_MeshEntries.m_Data = &m_Entry;
            m_MeshSet.m_MeshEntries.m_ArrayCount = 1;
            m_MeshSet.m_MeshAttachments.m_Data = &m_Mesh;
            m_MeshSet.m_MeshAttachments.m_ArrayCount = 1;
            m_MeshSet.m_MaxBoneCount = BONE_COUNT;
            m_MeshSet.m_SlotCount = 1;

            // Runs after the skeleton is complete because it reads the bones. The bare loop also
            // takes its bind matrices from this pose.
            tnRig::CreateBindPose(m_Skeleton.m_Bones, m_BindPose);
            // Comes last since it reads the mesh set, the animation set and the bones. Every
            // instance is given pointers to the two index arrays it fills.
            tnRig::FillBoneListArrays(m_MeshSet, m_AnimationSet, m_Skeleton.m_Bones, m_TrackToPose, m_PoseToInfluence);
        }

        std::vector<tnRigTDF::Bone>           m_Bones;
        std::vector<std::vector<float>>       m_Rotations;
        std::vector<tnRigTDF::AnimationTrack> m_Tracks;
        tnRigTDF::Skeleton                    m_Skeleton;
        tnRigTDF::RigAnimation                m_Animation;
        tnRigTDF::AnimationSet                m_AnimationSet;
        std::vector<float>                    m_Positions;
        std::vector<float>                    m_Texcoords;
        std::vector<float>                    m_Weights;
        std::vector<uint32_t>                 m_BoneIndices;
        std::vector<uint32_t>                 m_PositionIndices;
        std::vector<uint32_t>                 m_Attachments;
        tnRigTDF::Mesh                        m_Mesh;
        tnRigTDF::MeshSlot                    m_Slot;
        tnRigTDF::MeshEntry                   m_Entry;
        tnRigTDF::MeshSet                     m_MeshSet;
        tnArray<tnRig::RigBone>               m_BindPose;
        tnArray<uint32_t>                     m_TrackToPose;
        tnArray<uint32_t>                     m_PoseToInfluence;
    };

    // Owns the context, the instances and the output buffer, which has room for 128 * 2000 =
    // 256000 vertices. The instances hold pointers into m_Rig, so it must live as long as they do.
    struct BenchFrame
    {
        BenchFrame()
        : m_Vertices(INSTANCE_COUNT * VERTEX_COUNT)
        {
            tnRig::NewContextParams params;
            // NewContext hands the new context back through this pointer, so m_Context is valid
            // only after the call.
            params.m_Context = &m_Context;
            params.m_MaxRigInstanceCount = INSTANCE_COUNT;
            tnRig::NewContext(params);
            for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            {
                tnRig::InstanceCreateParams create;
                create.m_Context = m_Context;
                create.m_Instance = &m_Instances[i];
                create.m_MeshId = tnHashString64("default");
                create.m_DefaultAnimation = tnHashString64("wave");
                create.m_BindPose = &m_Rig.m_BindPose;
                create.m_Skeleton = &m_Rig.m_Skeleton;
                create.m_MeshSet = &m_Rig.m_MeshSet;
                create.m_AnimationSet = &m_Rig.m_AnimationSet;
                create.m_PoseIdxToInfluence = &m_Rig.m_PoseToInfluence;
                create.m_TrackIdxToPose = &m_Rig.m_TrackToPose;
                create.m_ForceAnimatePose = true;
                tnRig::InstanceCreate(create);
                // Spreads the starting points evenly over the animation, so instance 64 begins
                // halfway through. Without it all instances would play the same pose in step.
                tnRig::SetCursor(m_Instances[i], (float)i / INSTANCE_COUNT, true);
            }
        }

        // Instances go before the context they were created in. The rig data is a member, so it is
        // destroyed only after this body has finished.
        ~BenchFrame()
        {
            for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            {
                tnRig::InstanceDestroyParams params;
                params.m_Context = m_Context;
                params.m_Instance = m_Instances[i];
                tnRig::InstanceDestroy(params);
            }
            tnRig::DeleteContext(m_Context);
        }

        BenchRig                                 m_Rig;
        tnRig::RigContext*                       m_Context;
        tnRig::RigInstance*                      m_Instances[INSTANCE_COUNT];
        std::vector<tnRig::RigSpineModelVertex>  m_Vertices;
    };

    const tnVMath::Matrix4 MODEL = tnVMath::Matrix4::translation(tnVMath::Vector3(100, 50, 0));
}

static void BM_RigUpdateAndSkin(benchmark::State& state)
{
    BenchFrame frame;
    const tnVMath::Vector4 colour(1.0f);
    for (auto _ : state)
    {
        tnRig::Update(frame.m_Context, 1.0f / 60.0f);
        void* out = frame.m_Vertices.data();
        // Each call returns the position after its last vertex, and feeding that into the next
        // call packs the instances one behind another in the buffer.
        for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            out = tnRig::GenerateVertexData(frame.m_Context, frame.m_Instances[i], MODEL, MODEL, colour, tnRig::RIG_VERTEX_FORMAT_SPINE, out);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat the written vertices as read, so the stores can't be dropped.
        benchmark::ClobberMemory();
    }
    // Counts vertices, 256000 per frame, the same as the bare loop, so the two item rates compare
    // directly.
    state.SetItemsProcessed((int64_t)state.iterations() * INSTANCE_COUNT * VERTEX_COUNT);
}
BENCHMARK(BM_RigUpdateAndSkin)->Unit(benchmark::kMicrosecond);

// The skinning alone: the same mesh arrays and vertex layout, one palette of
// posed bone matrices for every instance.
static void BM_RigBareSkinningLoop(benchmark::State& state)
{
    BenchFrame frame;
    const BenchRig& rig = frame.m_Rig;
    std::vector<tnVMath::Matrix4> palette(BONE_COUNT);
    // Moves a vertex from model space into the bone's bind space, then turns it by an angle that
    // grows along the chain: bone 10 gets 0.1 radians. It is built outside the timed loop, so no
    // animation cost is measured here.
    for (uint32_t b = 0; b < BONE_COUNT; ++b)
        palette[b] = tnVMath::Matrix4::rotationZ(0.01f * (float)b) * rig.m_BindPose[b].m_ModelToLocal;
    for (auto _ : state)
    {
        tnRig::RigSpineModelVertex* out = frame.m_Vertices.data();
        for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
        {
            for (uint32_t v = 0; v < VERTEX_COUNT; ++v)
            {
                const uint32_t p = rig.m_PositionIndices[v];
                const tnVMath::Vector4 x(rig.m_Positions[p * 3], rig.m_Positions[p * 3 + 1], rig.m_Positions[p * 3 + 2], 1.0f);
                tnVMath::Vector4 acc(0.0f);
                // Stops at the first zero weight, which relies on used weights coming first. In
                // this mesh all four are used.
                for (uint32_t j = 0; j < 4 && rig.m_Weights[p * 4 + j] != 0.0f; ++j)
                    acc = acc + (palette[rig.m_BoneIndices[p * 4 + j]] * x) * rig.m_Weights[p * 4 + j];
                // The weighted sum can leave w slightly off 1 through rounding, and MODEL's
                // translation is scaled by w.
                acc.setW(1.0f);
                const tnVMath::Vector4 world = MODEL * acc;
                out->x = world.getX(); out->y = world.getY(); out->z = world.getZ();
                out->u = rig.m_Texcoords[p * 2]; out->v = rig.m_Texcoords[p * 2 + 1];
                // White, matching the colour that the library benchmark passes in.
                out->r = out->g = out->b = out->a = 1.0f;
                ++out;
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * INSTANCE_COUNT * VERTEX_COUNT);
}
BENCHMARK(BM_RigBareSkinningLoop)->Unit(benchmark::kMicrosecond);
