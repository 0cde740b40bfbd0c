// Skeleton, mesh set, animation set and rig scene resources: holders that
// keep their address across recreates, the bind pose and bone maps of each
// kind of rig scene, reloads of the dependencies in place, and dependencies
// of the wrong type.
#include "gamesys/bridge_test_util.h"

#include <string.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"

namespace
{
    using namespace tnGameSystem;

    // Loads rig resources through the fixture's factory and checks the holders' pointers, array
    // sizes and reference counts. A test gets a resource, may replace the content behind its path
    // with SetContent, SetUndecodable or Reload, and then compares with what it noted before. The
    // holder's address has to survive a replacement while the message behind it changes, so
    // message pointers must be read from the holder again. Counts taken after Release show whether
    // a reference was left behind.
    class RigResourceTest : public tnTest::BridgeResourceTest
    {
    };

    // What a bind-pose bone holds, without the padding between its fields.
    std::vector<float> BoneValues(const tnRig::RigBone& bone)
    {
        // The vector ends up with 38 values: ten for each of the two transforms (4 + 3 + 3),
        // sixteen for the matrix, then the parent index and the length.
        std::vector<float> values;
        for (const tnTransform::Transform* t : {&bone.m_Local, &bone.m_World})
        {
            const tnVMath::Quat& q = t->GetRotation();
            const tnVMath::Vector3& p = t->GetTranslation();
            const tnVMath::Vector3& s = t->GetScale();
            values.insert(values.end(), {q.getX(), q.getY(), q.getZ(), q.getW(), p.getX(), p.getY(), p.getZ(), s.getX(), s.getY(), s.getZ()});
        }
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                values.push_back(bone.m_ModelToLocal.getElem(c, r));
        // The index goes through float to fit the one vector; whole numbers up to 16777216 survive
        // that exactly.
        values.push_back((float)bone.m_ParentIndex);
        values.push_back(bone.m_Length);
        return values;
    }

    // The message a holder of any of the three kinds keeps.
    struct HolderKind
    {
        const char* m_Path;
        const char* m_OtherFile;
        // Reads the pointer out of the holder at each call, so that a call after a recreate
        // returns the new message.
        void* (*m_Message)(void* holder);
        uint32_t (*m_Count)(void* message); // bones, mesh entries or animations
        // Expected count for the first content; the next field is the one for m_OtherFile.
        uint32_t m_Count0;
        uint32_t m_Count1;
    };
}

TEST_F(RigResourceTest, AnimationSetsAreDeclaredStaticallyWithoutContext)
{
    bool declared = false;
    // The descriptors form a linked list that is walked without the factory. The lookup further
    // down asks the factory, so declaration and registration are both covered.
    for (tnResource::ResourceTypeDescriptor* d = tnResource::GetFirstTypeDescriptor(); d; d = d->m_Next)
        declared |= strcmp(d->m_Name, "animationsetc") == 0;
    EXPECT_TRUE(declared);
    tnResource::ResourceType* type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "animationsetc", &type));
    EXPECT_EQ(nullptr, type->m_Context);
    EXPECT_NE(nullptr, type->m_PreloadFunction);
    EXPECT_EQ(nullptr, type->m_PostCreateFunction);
}

TEST_F(RigResourceTest, HoldersKeepTheirAddressAndAnUndecodableRecreateKeepsTheMessage)
{
    // Lambdas without captures convert to the plain function pointers of HolderKind. The skeleton
    // row has 3 bones before and after, so there only the changed message pointer shows that the
    // recreate took effect; the other rows also change their count, 2 to 1 and 10 to 1.
    const HolderKind kinds[] = {
        {"/chain.skeletonc", "bind.skeletonc", [](void* h) -> void* { return ((SkeletonResource*)h)->m_Skeleton; },
         [](void* m) { return ((tnRigTDF::Skeleton*)m)->m_Bones.m_ArrayCount; }, 3, 3},
        {"/skins.meshsetc", "msg_mesh_set.meshsetc", [](void* h) -> void* { return ((MeshSetResource*)h)->m_MeshSet; },
         [](void* m) { return ((tnRigTDF::MeshSet*)m)->m_MeshEntries.m_ArrayCount; }, 2, 1},
        {"/animations.animationsetc", "msg_animation_set.animationsetc",
         [](void* h) -> void* { return ((AnimationSetResource*)h)->m_AnimationSet; },
         [](void* m) { return ((tnRigTDF::AnimationSet*)m)->m_Animations.m_ArrayCount; }, 10, 1},
    };
    for (const HolderKind& kind : kinds)
    {
        SCOPED_TRACE(kind.m_Path);
        void* holder = Get<void>(kind.m_Path);
        ASSERT_NE(nullptr, holder);
        void* first = kind.m_Message(holder);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(kind.m_Count0, kind.m_Count(first));

        ASSERT_EQ(tnResource::RESULT_OK, SetContent(kind.m_Path, kind.m_OtherFile));
        EXPECT_EQ(holder, Descriptor(kind.m_Path).m_Resource);
        void* second = kind.m_Message(holder);
        // The old pointer is only compared, never read through, since the holder no longer points
        // to that message.
        EXPECT_NE(first, second);
        EXPECT_EQ(kind.m_Count1, kind.m_Count(second));

        EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetUndecodable(kind.m_Path));
        EXPECT_EQ(second, kind.m_Message(holder));
        Release(holder);
        // One Release reaches zero because neither recreate added a reference.
        EXPECT_EQ(0u, RefCount(kind.m_Path));
    }
}

TEST_F(RigResourceTest, TheBindPoseAndMapsFollowWhatTheSceneNames)
{
    struct Case
    {
        const char* m_Path;
        bool        m_Skeleton;
        bool        m_AnimationSet;
        bool        m_TextureSet;
        // Expected sizes of the three arrays the scene derives, each 0 when a dependency it is
        // computed from is not named.
        uint32_t    m_BindPose;
        uint32_t    m_TrackMap;
        uint32_t    m_InfluenceMap;
    };
    // The animation set's bone list is longer than the chain's 3 bones.
    tnRigTDF::AnimationSet* animations = 0;
    // The track count is read from the fixture itself, so the expected size follows the file when
    // its bone list changes.
    std::vector<uint8_t> bytes = tnTest::ReadFixture("animations.animationsetc");
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), tnRigTDF::AnimationSet::m_TDFDescriptor,
                                                   (void**)&animations));
    const uint32_t track_count = animations->m_BoneList.m_ArrayCount;
    tnTDF::FreeLoadedMessage(animations);
    // With 3 tracks, a map sized by the skeleton would pass unnoticed; a longer list keeps the two
    // sizes apart.
    ASSERT_GT(track_count, 3u);

    // A skeleton alone gives a bind pose but no maps; those need the animation set too. In the
    // full scene the track map has one entry per bone of the animation set's list, and the
    // influence map has 3, like the bind pose.
    const Case cases[] = {
        {"/rig_bare.rigscenec", false, false, false, 0, 0, 0},
        {"/rig_skeleton.rigscenec", true, false, false, 3, 0, 0},
        {"/rig_full.rigscenec", true, true, true, 3, track_count, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        RigSceneResource* scene = Get<RigSceneResource>(c.m_Path);
        ASSERT_NE(nullptr, scene);
        ASSERT_NE(nullptr, scene->m_MeshSetRes);
        EXPECT_EQ(c.m_Skeleton, scene->m_SkeletonRes != 0);
        EXPECT_EQ(c.m_AnimationSet, scene->m_AnimationSetRes != 0);
        EXPECT_EQ(c.m_TextureSet, scene->m_TextureSet != 0);
        EXPECT_EQ(c.m_BindPose, scene->m_BindPose.Size());
        EXPECT_EQ(c.m_TrackMap, scene->m_TrackIdxToPose.Size());
        EXPECT_EQ(c.m_InfluenceMap, scene->m_PoseIdxToInfluence.Size());

        // The same as the two rig calls on the decoded messages.
        if (scene->m_SkeletonRes)
        {
            tnArray<tnRig::RigBone> bind_pose;
            tnRig::CreateBindPose(scene->m_SkeletonRes->m_Skeleton->m_Bones, bind_pose);
            // Stops here on a mismatch, since the loop indexes both arrays with one counter.
            ASSERT_EQ(bind_pose.Size(), scene->m_BindPose.Size());
            for (uint32_t i = 0; i < bind_pose.Size(); ++i)
                EXPECT_EQ(BoneValues(bind_pose[i]), BoneValues(scene->m_BindPose[i])) << i;
        }
        if (scene->m_AnimationSetRes)
        {
            // The skeleton is used without a check of its own: the one case with an animation set
            // also has a skeleton.
            tnArray<uint32_t> track_to_pose, pose_to_influence;
            tnRig::FillBoneListArrays(*scene->m_MeshSetRes->m_MeshSet, *scene->m_AnimationSetRes->m_AnimationSet,
                                      scene->m_SkeletonRes->m_Skeleton->m_Bones, track_to_pose, pose_to_influence);
            EXPECT_EQ(std::vector<uint32_t>(track_to_pose.Begin(), track_to_pose.End()),
                      std::vector<uint32_t>(scene->m_TrackIdxToPose.Begin(), scene->m_TrackIdxToPose.End()));
            EXPECT_EQ(std::vector<uint32_t>(pose_to_influence.Begin(), pose_to_influence.End()),
                      std::vector<uint32_t>(scene->m_PoseIdxToInfluence.Begin(), scene->m_PoseIdxToInfluence.End()));
        }

        const tnResource::ResourceDescriptor descriptor = Descriptor(c.m_Path);
        // Memory is counted by capacity, not by size. With capacities of 3, 3 and n for the track
        // map, the full scene adds 168 * 3 + 4 * 3 + 4 * n + 136 = 652 + 4n bytes to its file
        // size; a scene whose arrays have no capacity adds 136.
        EXPECT_EQ(descriptor.m_FileSize + 168 * scene->m_BindPose.Capacity() + 4 * scene->m_PoseIdxToInfluence.Capacity() +
                      4 * scene->m_TrackIdxToPose.Capacity() + 136,
                  descriptor.m_ResourceSize);
        Release(scene);
    }
}

TEST_F(RigResourceTest, ReloadingASceneReloadsItsDependenciesInPlace)
{
    // RefCounts answers in the order of this list, so the mesh set is the last number in each
    // expected vector.
    const std::vector<const char*> dependencies = {"/tiles.texturesetc", "/chain.skeletonc", "/animations.animationsetc", "/skins.meshsetc"};
    RigSceneResource* scene = Get<RigSceneResource>("/rig_full.rigscenec");
    ASSERT_NE(nullptr, scene);
    SkeletonResource* skeleton = scene->m_SkeletonRes;
    AnimationSetResource* animation_set = scene->m_AnimationSetRes;
    MeshSetResource* mesh_set = scene->m_MeshSetRes;
    TextureSetResource* texture_set = scene->m_TextureSet;
    const tnRigTDF::Skeleton* bones = skeleton->m_Skeleton;
    const tnRigTDF::AnimationSet* animations = animation_set->m_AnimationSet;
    const tnRigTDF::MeshSet* meshes = mesh_set->m_MeshSet;
    EXPECT_EQ(std::vector<uint32_t>({1, 1, 1, 1}), RefCounts(dependencies));

    // Capturing starts after the first load, so that only lines of the reload are counted.
    tnTest::LogCapture log;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/rig_full.rigscenec", 0));
    for (const char* path : {"/chain.skeletonc", "/animations.animationsetc", "/skins.meshsetc", "/rig_full.rigscenec"})
        EXPECT_EQ(1u, log.CountLine(std::string("INFO:RESOURCE: ") + path + " was successfully reloaded.")) << path << log.All();
    // The texture set is the one dependency that is not reloaded along with the scene.
    EXPECT_EQ(0u, log.Count("tiles.texturesetc was successfully reloaded"));

    EXPECT_EQ(scene, Descriptor("/rig_full.rigscenec").m_Resource);
    EXPECT_EQ(skeleton, scene->m_SkeletonRes);
    EXPECT_EQ(animation_set, scene->m_AnimationSetRes);
    EXPECT_EQ(mesh_set, scene->m_MeshSetRes);
    EXPECT_EQ(texture_set, scene->m_TextureSet);
    // Each holder decoded its file anew.
    EXPECT_NE(bones, skeleton->m_Skeleton);
    EXPECT_NE(animations, animation_set->m_AnimationSet);
    EXPECT_NE(meshes, mesh_set->m_MeshSet);
    EXPECT_EQ(3u, scene->m_BindPose.Size());
    EXPECT_EQ(std::vector<uint32_t>({1, 1, 1, 1}), RefCounts(dependencies));
    Release(scene);
    EXPECT_EQ(std::vector<uint32_t>({0, 0, 0, 0}), RefCounts(dependencies));
}

TEST_F(RigResourceTest, AFailedRecreateKeepsTheSceneAsItWas)
{
    const std::vector<const char*> dependencies = {"/tiles.texturesetc", "/chain.skeletonc", "/animations.animationsetc", "/skins.meshsetc"};
    RigSceneResource* scene = Get<RigSceneResource>("/rig_full.rigscenec");
    ASSERT_NE(nullptr, scene);
    const tnRigTDF::RigScene* message = scene->m_RigScene;
    MeshSetResource* mesh_set = scene->m_MeshSetRes;

    // Both failures happen before the checks below, which therefore cover the missing dependency
    // and the undecodable bytes together.
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/rig_full.rigscenec", "rig_missing_mesh.rigscenec"));
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetUndecodable("/rig_full.rigscenec"));
    EXPECT_EQ(message, scene->m_RigScene);
    EXPECT_EQ(mesh_set, scene->m_MeshSetRes);
    EXPECT_EQ(3u, scene->m_BindPose.Size());
    // A dependency acquired for the failed scene and not given back would read 2 here.
    EXPECT_EQ(std::vector<uint32_t>({1, 1, 1, 1}), RefCounts(dependencies));

    // A recreate to a scene of fewer dependencies gives the others back.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/rig_full.rigscenec", "rig_bare.rigscenec"));
    EXPECT_EQ(nullptr, scene->m_SkeletonRes);
    EXPECT_EQ(0u, scene->m_BindPose.Size());
    EXPECT_EQ(0u, scene->m_TrackIdxToPose.Size());
    // Only the mesh set, last in the list, is still named by the bare scene.
    EXPECT_EQ(std::vector<uint32_t>({0, 0, 0, 1}), RefCounts(dependencies));
    Release(scene);
}

TEST_F(RigResourceTest, ADependencyOfAnotherTypeIsRefusedBeforeItLoads)
{
    tnTest::LogCapture log;
    // The scene names a mesh set in the place of its skeleton, which fails the whole load rather
    // than leaving the skeleton out.
    EXPECT_EQ(tnResource::RESULT_INVALID_DATA, TryGet("/rig_wrong_type.rigscenec"));
    EXPECT_EQ(1u, log.CountLine("ERROR:RESOURCE: Resource '/skins.meshsetc' is of type 'meshsetc', expected 'skeletonc'.")) << log.All();
    EXPECT_EQ(0u, RefCount("/skins.meshsetc"));
    EXPECT_EQ(0u, RefCount("/tiles.texturesetc"));
}
