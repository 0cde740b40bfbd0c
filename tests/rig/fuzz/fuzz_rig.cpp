// libFuzzer target over rig data through instance creation, playback and
// skinning. Byte 0: the playback (bits 0-2), a cross-fade (bit 3), the vertex
// format (bit 4) and the time step (bits 5-7, a table); byte 1: the
// animation's index in the set (bits 0-4) and its offset and rate (bits
// 5-7). Then the skeleton, the mesh set and the animation set, each a
// little-endian u16 byte count and the encoded message (0 bytes: none).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rig/rig.h"
#include "rig/rig_tdf.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace
{
    // One context serves the whole process: LLVMFuzzerInitialize makes it and an exit handler
    // deletes it. Run has to destroy the instance it makes, or a few inputs would fill the four
    // places and the later ones would be refused at creation.
    tnRig::RigContext* g_Context = 0;

    // Takes log lines and drops them, since refused inputs would otherwise fill the output.
    void DropLine(void*, const char*)
    {
    }

    // The user data is the address of a uint32_t that has to stay in scope as long as the instance
    // can report events; in Run the counter outlives the instance.
    void CountEvent(tnRig::RigEventType, void*, void* user_data, void*)
    {
        ++*(uint32_t*)user_data;
    }

    // The steps include 0, a negative one, several cycles at once and one far past
    // the precision of the cursor.
    const float STEPS[8] = {1.0f / 60.0f, 0.5f, 0.0f, 1e-3f, 2.25f, 1e9f, -0.1f, 1.0f / 30.0f};
    // Offsets and rates share one index, so they come in fixed pairs: index 4 gives offset -0.25
    // with rate 0, index 7 gives offset 1e30 with rate 1.
    const float OFFSETS[8] = {0.0f, 0.5f, 1.0f, 2.0f, -0.25f, 0.0f, 0.75f, 1e30f};
    const float RATES[8] = {1.0f, 1.0f, 2.0f, 0.5f, 0.0f, -1.0f, 1e30f, 1.0f};

    // The next section: a u16 count and that many bytes, copied so that
    // reads past them are caught. False when the input ends first.
    bool Section(const uint8_t** cursor, const uint8_t* end, std::vector<uint8_t>* out)
    {
        if (end - *cursor < 2)
            return false;
        // Low byte first: the bytes 0x34 0x12 give 0x1234. Two bytes hold the size of a section to
        // 65535.
        const uint32_t size = (uint32_t)(*cursor)[0] | ((uint32_t)(*cursor)[1] << 8);
        *cursor += 2;
        // The cursor is at most at the end here, so the difference is not negative. Comparing what
        // is left with the size avoids forming a pointer beyond the input.
        if ((uint32_t)(end - *cursor) < size)
            return false;
        // A size of 0 leaves the vector empty, which Decode takes as no message.
        out->assign(*cursor, *cursor + size);
        *cursor += size;
        return true;
    }

    // Gives true with a null message for an empty section and false when the bytes do not decode.
    // The pointer is null in both cases, so the caller can pass it to Free whatever the outcome.
    template <typename T>
    bool Decode(std::vector<uint8_t>& bytes, T** out)
    {
        *out = 0;
        if (bytes.empty())
            return true;
        void* message = 0;
        if (tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_TDFDescriptor, &message) != tnTDF::RESULT_OK)
            return false;
        *out = (T*)message;
        return true;
    }

    // Null is skipped because a section may have been empty or not decoded.
    void Free(void* message)
    {
        if (message)
            tnTDF::FreeLoadedMessage(message);
    }

    // Needs a mesh set; the skeleton and the animation set may be null. The caller keeps the
    // messages until this returns.
    void Run(uint8_t mode, uint8_t choice, tnRigTDF::Skeleton* skeleton, tnRigTDF::MeshSet* mesh_set, tnRigTDF::AnimationSet* animation_set)
    {
        // The pose and the maps are passed by address below, so they are declared here to outlive
        // the instance. They stay empty when the messages they are built from are absent.
        tnArray<tnRig::RigBone> bind_pose;
        tnArray<uint32_t> track_to_pose, pose_to_influence;
        if (skeleton)
            tnRig::CreateBindPose(skeleton->m_Bones, bind_pose);
        if (skeleton && animation_set)
            tnRig::FillBoneListArrays(*mesh_set, *animation_set, skeleton->m_Bones, track_to_pose, pose_to_influence);

        uint32_t events = 0;
        tnRig::RigInstance* instance = 0;
        tnRig::InstanceCreateParams params;
        params.m_Context = g_Context;
        params.m_Instance = &instance;
        // An empty mesh set has no first entry to read, so the id is 0 then.
        params.m_MeshId = mesh_set->m_MeshEntries.m_ArrayCount ? mesh_set->m_MeshEntries[0].m_Id : 0;
        // The empty hash starts no animation, which leaves the start to the PlayAnimation calls
        // below.
        params.m_DefaultAnimation = tnRig::EMPTY_STRING_HASH;
        params.m_BindPose = &bind_pose;
        params.m_Skeleton = skeleton;
        params.m_MeshSet = mesh_set;
        params.m_AnimationSet = animation_set;
        params.m_PoseIdxToInfluence = &pose_to_influence;
        params.m_TrackIdxToPose = &track_to_pose;
        params.m_EventCallback = CountEvent;
        params.m_EventCBUserData1 = &events;
        params.m_ForceAnimatePose = true;
        // A refusal is an ordinary outcome for malformed data, and there is no instance to destroy
        // then.
        if (tnRig::InstanceCreate(params) != tnRig::RESULT_OK)
            return;

        const uint32_t animation_count = animation_set ? animation_set->m_Animations.m_ArrayCount : 0;
        if (animation_count)
        {
            // The modulo keeps the index in the set: a choice of 9 with 4 animations takes
            // animation 1. The count is not 0 here, so the division is defined.
            const tnHash64 id = animation_set->m_Animations[(choice & 31) % animation_count].m_Id;
            const float blend = (mode & 8) ? 0.25f : 0.0f;
            // The mode 0xA9, for instance, asks for playback 1, a blend of 0.25 and, further down,
            // step 5, which is 1e9.
            tnRig::PlayAnimation(instance, id, (tnRig::RigPlayback)(mode & 7), blend, OFFSETS[choice >> 5], RATES[choice >> 5]);
            // A second start while the first may still be playing, so that with bit 3 set there is
            // something to fade from.
            tnRig::PlayAnimation(instance, id, (tnRig::RigPlayback)(mode & 7), blend, 0.0f, 1.0f);
        }
        const float dt = STEPS[mode >> 5];
        for (int i = 0; i < 3; ++i)
            tnRig::Update(g_Context, dt);
        // The result is dropped; the call is made to run the code on whatever state the updates
        // left.
        tnRig::GetCursor(instance, true);
        tnRig::SetCursor(instance, 0.5f, true);
        // Updates once more so that the pose is also worked out from a cursor that was set and not
        // reached by playing.
        tnRig::Update(g_Context, dt);

        const tnRig::RigVertexFormat format = (mode & 16) ? tnRig::RIG_VERTEX_FORMAT_MODEL : tnRig::RIG_VERTEX_FORMAT_SPINE;
        const size_t vertex_size = format == tnRig::RIG_VERTEX_FORMAT_MODEL ? sizeof(tnRig::RigModelVertex) : sizeof(tnRig::RigSpineModelVertex);
        const uint32_t count = tnRig::GetVertexCount(instance);
        // The extra byte keeps the buffer from being empty, since data() of an empty vector may be
        // null. With no vertices the end pointer then has to equal the start.
        std::vector<uint8_t> vertices((size_t)count * vertex_size + 1);
        void* end = tnRig::GenerateVertexData(g_Context, instance, tnVMath::Matrix4::identity(), tnVMath::Matrix4::identity(),
                                              tnVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f), format, vertices.data());
        // The returned pointer has to lie exactly count vertices past the start. The trap turns a
        // disagreement between GetVertexCount and GenerateVertexData into a crash that the fuzzer
        // records.
        if ((uint8_t*)end != vertices.data() + (size_t)count * vertex_size)
            __builtin_trap();

        tnRig::InstanceDestroyParams destroy;
        destroy.m_Context = g_Context;
        destroy.m_Instance = instance;
        tnRig::InstanceDestroy(destroy);
    }
}

// Runs once, before the first input. The descriptor registry is built here because the inputs are
// decoded through descriptors.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    tnRig::NewContextParams params;
    params.m_Context = &g_Context;
    params.m_MaxRigInstanceCount = 4;
    // Without a context no input could be run, so the process stops instead of reporting empty
    // runs.
    if (tnRig::NewContext(params) != tnRig::RESULT_OK)
        abort();
    // The lambda captures nothing, so it converts to the plain function pointer atexit takes. It
    // reads the global when the process ends.
    atexit([] { tnRig::DeleteContext(g_Context); });
    return 0;
}

// Returns 0 for malformed inputs as well. The shortest input that gets as far as decoding has 8
// bytes: two choice bytes and three counts of 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t* cursor = data + 2;
    const uint8_t* end = data + size;
    std::vector<uint8_t> skeleton_bytes, mesh_set_bytes, animation_set_bytes;
    // The sections are read in this fixed order, and bytes after the third are ignored.
    if (!Section(&cursor, end, &skeleton_bytes) || !Section(&cursor, end, &mesh_set_bytes) || !Section(&cursor, end, &animation_set_bytes))
        return 0;
    tnRigTDF::Skeleton* skeleton = 0;
    tnRigTDF::MeshSet* mesh_set = 0;
    tnRigTDF::AnimationSet* animation_set = 0;
    // Decoding stops at the first failure, and the pointers after it keep their null. An absent
    // mesh set is no error, but Run reads it without a check, so such an input ends here.
    if (Decode(skeleton_bytes, &skeleton) && Decode(mesh_set_bytes, &mesh_set) && Decode(animation_set_bytes, &animation_set) && mesh_set)
        Run(data[0], data[1], skeleton, mesh_set, animation_set);
    // The messages are freed on every path that got here, after Run has destroyed the instance
    // that refers to them.
    Free(skeleton);
    Free(mesh_set);
    Free(animation_set);
    return 0;
}
