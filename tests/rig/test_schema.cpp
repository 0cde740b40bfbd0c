/*
 * Checks the generated descriptors of the rig messages, and the loader that uses them, against
 * fixture bytes. One table of names and descriptors drives the first two tests, which resave each
 * message's bytes and look each descriptor up by name and hash. The next two load single messages
 * and read fields through the typed structs, as the fixture set them or as defaults where the
 * bytes leave them out. A loaded message is owned by the test, which gives it back with
 * FreeLoadedMessage.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/tdf_round_trip.h"
#include "rig/rig_test_util.h"
#include "tlib/core/hash.h"

using namespace tnRigTest;

namespace
{
    // The name does double duty: with "msg_" in front it names the fixture, and on its own it is
    // the key for the registry lookup and the hash.
    struct MessageCase
    {
        const char*              m_Name;
        const tnTDF::MessageDesc* m_Desc;
    };

    // Both table-driven tests see only what is listed here, so a new message needs a row and a
    // fixture, such as "bone" and "msg_bone".
    const MessageCase MESSAGES[] = {
        { "bone", tnRigTDF::Bone::m_TDFDescriptor },
        { "ik", tnRigTDF::IK::m_TDFDescriptor },
        { "skeleton", tnRigTDF::Skeleton::m_TDFDescriptor },
        { "animation_track", tnRigTDF::AnimationTrack::m_TDFDescriptor },
        { "ik_animation_track", tnRigTDF::IKAnimationTrack::m_TDFDescriptor },
        { "mesh_animation_track", tnRigTDF::MeshAnimationTrack::m_TDFDescriptor },
        { "event_key", tnRigTDF::EventKey::m_TDFDescriptor },
        { "event_track", tnRigTDF::EventTrack::m_TDFDescriptor },
        { "rig_animation", tnRigTDF::RigAnimation::m_TDFDescriptor },
        { "animation_set", tnRigTDF::AnimationSet::m_TDFDescriptor },
        { "animation_instance_desc", tnRigTDF::AnimationInstanceDesc::m_TDFDescriptor },
        { "animation_set_desc", tnRigTDF::AnimationSetDesc::m_TDFDescriptor },
        { "mesh_vertex_indices", tnRigTDF::MeshVertexIndices::m_TDFDescriptor },
        { "mesh", tnRigTDF::Mesh::m_TDFDescriptor },
        { "mesh_slot", tnRigTDF::MeshSlot::m_TDFDescriptor },
        { "mesh_entry", tnRigTDF::MeshEntry::m_TDFDescriptor },
        { "mesh_set", tnRigTDF::MeshSet::m_TDFDescriptor },
        { "rig_scene", tnRigTDF::RigScene::m_TDFDescriptor },
    };
}

// Every message with every field set: loading protoc's bytes and saving them
// again gives the same bytes.
TEST(RigSchema, EveryMessageRoundTripsThroughTheEncoder)
{
    for (const MessageCase& c : MESSAGES)
    {
        SCOPED_TRACE(c.m_Name);
        const std::vector<uint8_t> bytes = ReadFixture((std::string("msg_") + c.m_Name).c_str());
        // Without this check an empty fixture could match an empty resave and pass. A failure here
        // ends the whole test, while a mismatch below lets the remaining messages run.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, tnTest::ResaveMessage(bytes, c.m_Desc));
    }
}

TEST(RigSchema, EveryMessageIsRegisteredByName)
{
    // Built before the first lookup, so this test does not rely on another one having run.
    tnTDF::BuildDescriptorRegistry();
    for (const MessageCase& c : MESSAGES)
    {
        SCOPED_TRACE(c.m_Name);
        // Compares addresses: the lookup must return the very descriptor the struct points to, not
        // an equal one.
        EXPECT_EQ(c.m_Desc, tnTDF::FindDescriptorByName(c.m_Name));
        EXPECT_EQ(tnHashString64(c.m_Name), c.m_Desc->m_NameHash);
    }
}

TEST(RigSchema, FieldsReadAsSet)
{
    tnRigTDF::MeshSet* mesh_set = Load<tnRigTDF::MeshSet>("msg_mesh_set");
    ASSERT_NE(nullptr, mesh_set);
    const tnRigTDF::Mesh& mesh = mesh_set->m_MeshAttachments[0];
    EXPECT_EQ(tnRigTDF::INDEXBUFFER_FORMAT_32, mesh.m_IndicesFormat);
    // Fatal on purpose, since the next line indexes element 2.
    ASSERT_EQ(4u, mesh.m_Indices.m_ArrayCount);
    EXPECT_EQ(2u, mesh.m_Indices[2]);
    EXPECT_EQ(3u, mesh.m_Vertices[0].m_Normal);
    // The largest 32-bit value must come through whole.
    EXPECT_EQ(0xffffffffu, mesh_set->m_MeshEntries[0].m_MeshSlots[0].m_MeshAttachments[1]);
    EXPECT_EQ(4u, mesh_set->m_MaxBoneCount);
    tnTDF::FreeLoadedMessage(mesh_set);

    tnRigTDF::EventKey* key = Load<tnRigTDF::EventKey>("msg_event_key");
    ASSERT_NE(nullptr, key);
    EXPECT_FLOAT_EQ(0.5f, key->m_T);
    EXPECT_EQ(-3, key->m_Integer);
    EXPECT_FLOAT_EQ(1.5f, key->m_Float);
    EXPECT_EQ(99u, key->m_String);
    tnTDF::FreeLoadedMessage(key);
}

// The fixtures leave most optional fields out.
TEST(RigSchema, OptionalFieldsTakeTheirDefaults)
{
    tnRigTDF::Skeleton* skeleton = Load<tnRigTDF::Skeleton>("bind");
    ASSERT_NE(nullptr, skeleton);
    // A default of true cannot come from zero-filled memory, and bone 2 reading false shows that
    // the default does not override a stored value.
    EXPECT_TRUE(skeleton->m_Bones[0].m_InheritScale);
    EXPECT_EQ(0.0f, skeleton->m_Bones[0].m_Length);
    EXPECT_FALSE(skeleton->m_Bones[2].m_InheritScale);
    EXPECT_FALSE(skeleton->m_LocalBoneScaling);
    tnTDF::FreeLoadedMessage(skeleton);

    tnRigTDF::AnimationSet* animations = Load<tnRigTDF::AnimationSet>("animations");
    ASSERT_NE(nullptr, animations);
    const tnRigTDF::EventKey& key = animations->m_Animations[0].m_EventTracks[0].m_Keys[0];
    EXPECT_EQ(0, key.m_Integer);
    EXPECT_EQ(0.0f, key.m_Float);
    EXPECT_EQ(0u, key.m_String);
    tnTDF::FreeLoadedMessage(animations);

    tnRigTDF::MeshSet* slots = Load<tnRigTDF::MeshSet>("slots");
    ASSERT_NE(nullptr, slots);
    EXPECT_EQ(0u, slots->m_MaxBoneCount);
    EXPECT_EQ(0u, slots->m_MeshEntries[0].m_MeshSlots[0].m_SlotColor.m_ArrayCount);
    tnTDF::FreeLoadedMessage(slots);

    // An ik message of only the required fields.
    const uint8_t ik_bytes[] = { 0x08, 0x01, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00 };
    void* ik = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(ik_bytes, sizeof(ik_bytes), tnRigTDF::IK::m_TDFDescriptor, &ik));
    // Both defaults are non-zero, so a loader that merely cleared the struct would fail here.
    EXPECT_TRUE(((tnRigTDF::IK*)ik)->m_Positive);
    EXPECT_EQ(1.0f, ((tnRigTDF::IK*)ik)->m_Mix);
    tnTDF::FreeLoadedMessage(ik);
}

TEST(RigSchema, TheEmptyHashIsThatOfTheEmptyText)
{
    // Ties the constant to the hash function: a change to tnHashString64 has to change both.
    EXPECT_EQ(tnHashString64(""), tnRig::EMPTY_STRING_HASH);
}
