// Spine model resources: the description with its rig scene and material,
// the refusals of a local-space material, a missing rig scene and bytes that
// do not decode, the built-in material of a description without one, and
// recreates that keep the old state when the new one cannot be had.
#include "gamesys/bridge_test_util.h"

#include "common/log_capture.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_spine_model.h"

namespace
{
    using namespace tnGameSystem;

    // Loads spine model descriptions through the fixture's factory and follows the two
    // dependencies a description holds, a rig scene and a material. The checks rest on two things:
    // the pointers inside the resource must equal what the factory's descriptors hold, and the
    // reference counts must show the expected owners. Failed loads and recreates are checked by
    // their counts as well, so a reference taken on the way to an error shows up as a count that
    // is off by one.
    class SpineModelResourceTest : public tnTest::BridgeResourceTest
    {
    };

    // Compared as text, so a change of the message in the component needs the same change here.
    const char* const LOCAL_SPACE_LINE =
        "ERROR:GAMESYS: Failed to create Spine Model component. This component only supports materials with the Vertex Space property "
        "set to 'vertex-space-world'";
}

TEST_F(SpineModelResourceTest, ADescriptionHoldsItsRigSceneAndMaterial)
{
    SpineModelResource* spine = Get<SpineModelResource>("/spine_mult.spinemodelc");
    ASSERT_NE(nullptr, spine);
    EXPECT_STREQ("/rig_full.rigscenec", spine->m_Model->m_SpineScene);
    EXPECT_STREQ("", spine->m_Model->m_DefaultAnimation);
    EXPECT_STREQ("default", spine->m_Model->m_Skin);
    EXPECT_EQ(tnGameSystemTDF::BLEND_MODE_MULT, spine->m_Model->m_BlendMode);
    // Pointer equality shows that the resource refers to the factory's own entries.
    EXPECT_EQ(Descriptor("/rig_full.rigscenec").m_Resource, spine->m_RigScene);
    EXPECT_EQ(Descriptor("/spine_world.materialc").m_Resource, spine->m_Material);
    EXPECT_EQ(1u, RefCount("/rig_full.rigscenec"));
    EXPECT_EQ(1u, RefCount("/spine_world.materialc"));
    Release(spine);
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), RefCounts({"/rig_full.rigscenec", "/spine_world.materialc"}));
}

TEST_F(SpineModelResourceTest, RefusedDescriptionsGiveBackWhatTheyAcquired)
{
    // A null m_Line leaves the log unchecked.
    struct Case { const char* m_Path; tnResource::Result m_Result; const char* m_Line; };
    const Case cases[] = {
        {"/spine_local.spinemodelc", tnResource::RESULT_NOT_SUPPORTED, LOCAL_SPACE_LINE},
        {"/spine_missing.spinemodelc", tnResource::RESULT_RESOURCE_NOT_FOUND, 0},
        // Without a material of its own a description names the built-in one,
        // which a game brings and this folder does not.
        {"/spine_default_material.spinemodelc", tnResource::RESULT_RESOURCE_NOT_FOUND, "/builtins/materials/spine.materialc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        // A scene held elsewhere keeps exactly its own reference.
        RigSceneResource* held = Get<RigSceneResource>("/rig_full.rigscenec");
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, TryGet(c.m_Path));
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.Count(c.m_Line)) << log.All();
        }
        // The held scene reads 1: a leaked reference would give 2, one release too many 0. The
        // other three, the refused description among them, are not left loaded.
        EXPECT_EQ((std::vector<uint32_t>{1, 0, 0, 0}),
                  RefCounts({"/rig_full.rigscenec", "/spine_local.materialc", "/spine_world.materialc", c.m_Path}));
        Release(held);
    }
}

TEST_F(SpineModelResourceTest, UndecodableBytesAreATDFErrorAtPreloadAndRecreate)
{
    tnResource::ResourceType* type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "spinemodelc", &type));
    const uint8_t bytes[] = {0x0a, 0x7f};
    // Starts as null and has to stay null, so a failed preload leaves nothing for its caller to
    // free.
    void* preload_data = 0;
    // Filled by hand to call the type's own callback directly, without the factory in between, so
    // that the preload result is seen on its own.
    tnResource::PreloadCallbackParams params;
    params.m_Factory = m_Factory;
    params.m_Context = type->m_Context;
    params.m_Filename = "/bad.spinemodelc";
    params.m_Buffer = bytes;
    params.m_BufferSize = sizeof(bytes);
    params.m_HintInfo = 0;
    params.m_PreloadData = &preload_data;
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, type->m_PreloadFunction(&params));
    EXPECT_EQ(nullptr, preload_data);

    SpineModelResource* spine = Get<SpineModelResource>("/spine_chain.spinemodelc");
    ASSERT_NE(nullptr, spine);
    // The copy keeps the old pointers for comparison after the failed recreate.
    const SpineModelResource before = *spine;
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetUndecodable("/spine_chain.spinemodelc"));
    EXPECT_EQ(before.m_Model, spine->m_Model);
    EXPECT_EQ(before.m_RigScene, spine->m_RigScene);
    EXPECT_EQ(before.m_Material, spine->m_Material);
    Release(spine);
}

TEST_F(SpineModelResourceTest, ARecreateSwapsInItsNewDependenciesOnlyWhenAllAreHad)
{
    struct Case
    {
        const char*           m_File;
        tnResource::Result    m_Result;
        const char*           m_RigScene; // held afterwards
        const char*           m_Material;
        std::vector<uint32_t> m_Counts;   // rig_full, rig_skeleton, spine_world, spine_local
    };
    // Only the last row may change anything. There the reference moves from rig_full to
    // rig_skeleton, while spine_world stays at 1: the old and the new description both use it, and
    // just one reference may remain.
    const Case cases[] = {
        {"spine_missing.spinemodelc", tnResource::RESULT_RESOURCE_NOT_FOUND, "/rig_full.rigscenec", "/spine_world.materialc", {1, 0, 1, 0}},
        {"spine_local.spinemodelc", tnResource::RESULT_NOT_SUPPORTED, "/rig_full.rigscenec", "/spine_world.materialc", {1, 0, 1, 0}},
        {"spine_no_texture.spinemodelc", tnResource::RESULT_OK, "/rig_skeleton.rigscenec", "/spine_world.materialc", {0, 1, 1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        // Each case starts from a fresh load and ends with a full release, so the counts do not
        // depend on the case before.
        SpineModelResource* spine = Get<SpineModelResource>("/spine_chain.spinemodelc");
        ASSERT_NE(nullptr, spine);
        EXPECT_EQ(c.m_Result, SetContent("/spine_chain.spinemodelc", c.m_File));
        // The resource never goes without a rig scene or a material.
        EXPECT_EQ(Descriptor(c.m_RigScene).m_Resource, spine->m_RigScene);
        EXPECT_EQ(Descriptor(c.m_Material).m_Resource, spine->m_Material);
        // The message has to agree with the pointers: a failed recreate keeps the old text as well
        // as the old scene.
        EXPECT_STREQ(c.m_RigScene, spine->m_Model->m_SpineScene);
        EXPECT_EQ(c.m_Counts, RefCounts({"/rig_full.rigscenec", "/rig_skeleton.rigscenec", "/spine_world.materialc", "/spine_local.materialc"}));
        Release(spine);
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}),
                  RefCounts({"/rig_full.rigscenec", "/rig_skeleton.rigscenec", "/spine_world.materialc", "/spine_local.materialc"}));
    }
}
