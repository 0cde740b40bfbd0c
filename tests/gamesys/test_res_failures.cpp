// Failures shared by the resource types, one table each: a create that fails
// part-way gives back every reference it took (a type joins with a row of a
// resource that fails after acquiring the dependencies it lists), and
// undecodable bytes fail the preload with the type's result.
#include "gamesys/bridge_test_util.h"

#include <string>

#include "common/log_capture.h"

namespace
{
    // The two tests run one table each over the resource types. The first loads a row's
    // dependencies, notes their reference counts, attempts a create that must fail, and expects
    // the same counts afterwards. The second finds each type in the factory and calls its preload
    // function directly with bytes that do not decode. A new type is covered by adding a row,
    // without new test code.
    class ResourceFailureTest : public tnTest::BridgeResourceTest
    {
    };

    const char* const NOT_WORLD_PARTICLEFX =
        "ERROR:GAMESYS: Failed to create ParticleFX component. This component only supports materials with the Vertex Space property "
        "set to 'vertex-space-world'";
    const char* const NOT_WORLD_GUI =
        "ERROR:GAMESYS: Failed to create Gui component. This component only supports materials with the Vertex Space property set "
        "to 'vertex-space-world'";
    // Shared by two rows, a model over the full rig and one over the animation rig. Both are
    // refused because their material works in local vertex space.
    const char* const LOCAL_SKINNED =
        "ERROR:GAMESYS: Failed to create Model component. Material vertex space option VERTEX_SPACE_LOCAL does not support skinning.";
}

TEST_F(ResourceFailureTest, ACreateThatFailsPartWayLeavesEveryReferenceCountAsItWas)
{
    struct Case
    {
        const char*              m_Path;
        tnResource::Result       m_Result;
        const char*              m_Line; // logged once, or null
        std::vector<const char*> m_Held; // loaded by the test before the create
    };
    // A row lists only dependencies that can be loaded, since the test acquires each of them
    // itself. The missing or unsuitable one shows in the expected result: not found for an absent
    // file, invalid data for a resource of the wrong type, not supported for a material with the
    // wrong vertex space.
    const Case cases[] = {
        {"/rig_missing_mesh.rigscenec", tnResource::RESULT_RESOURCE_NOT_FOUND, 0,
         {"/tiles.texturesetc", "/chain.skeletonc", "/animations.animationsetc"}},
        {"/rig_wrong_type.rigscenec", tnResource::RESULT_INVALID_DATA,
         "ERROR:RESOURCE: Resource '/skins.meshsetc' is of type 'meshsetc', expected 'skeletonc'.", {"/tiles.texturesetc", "/skins.meshsetc"}},
        {"/model_missing_texture.modelc", tnResource::RESULT_RESOURCE_NOT_FOUND, 0,
         {"/rig_full.rigscenec", "/mesh_world.materialc", "/green.texturec"}},
        {"/model_local_skinned.modelc", tnResource::RESULT_NOT_SUPPORTED, LOCAL_SKINNED,
         {"/rig_full.rigscenec", "/mesh_local.materialc", "/green.texturec"}},
        {"/model_local_anim.modelc", tnResource::RESULT_NOT_SUPPORTED, LOCAL_SKINNED, {"/rig_anim.rigscenec", "/mesh_local.materialc"}},
        {"/res_no_material.particlefxc", tnResource::RESULT_RESOURCE_NOT_FOUND,
         "ERROR:GAMESYS: Could not load material \"\" for particle fx \"/res_no_material.particlefxc\".",
         {"/tiles.texturesetc", "/sprite.materialc", "/frames.texturesetc"}},
        {"/res_missing_tiles.particlefxc", tnResource::RESULT_RESOURCE_NOT_FOUND,
         "ERROR:GAMESYS: Could not load texture \"/missing.texturesetc\" for particle fx \"/res_missing_tiles.particlefxc\".",
         {"/sprite.materialc"}},
        {"/res_local.particlefxc", tnResource::RESULT_NOT_SUPPORTED, NOT_WORLD_PARTICLEFX, {"/tiles.texturesetc", "/local.materialc"}},
        {"/gui_missing_font.guic", tnResource::RESULT_RESOURCE_NOT_FOUND, 0,
         {"/sprite.materialc", "/menu.gui_scriptc", "/rig_full.rigscenec", "/res_two_emitters.particlefxc"}},
        {"/gui_local.guic", tnResource::RESULT_NOT_SUPPORTED, NOT_WORLD_GUI, {"/local.materialc", "/menu.gui_scriptc"}},
        {"/gui_wrong_texture.guic", tnResource::RESULT_INVALID_DATA,
         "ERROR:RESOURCE: Resource '/sans.fontc' is of type 'fontc', expected 'texturec'.", {"/sprite.materialc", "/tiles.texturesetc"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        // Holding the dependencies makes errors visible in both directions: a reference that the
        // failed create keeps leaves a count too high, and one given back twice leaves it too low.
        std::vector<void*> held;
        for (const char* path : c.m_Held)
            held.push_back(Get<void>(path));
        // The counts are recorded and not assumed to be 1, because dependencies can hold each
        // other. In the gui_missing_font row the sprite material has 3: one from the test and two
        // from the emitters of the particle effect.
        const std::vector<uint32_t> before = RefCounts(c.m_Held);

        // Capturing starts after the dependencies are loaded, so the single expected line can only
        // come from the failing create.
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, TryGet(c.m_Path));
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        }
        EXPECT_EQ(before, RefCounts(c.m_Held));
        EXPECT_EQ(0u, RefCount(c.m_Path));

        for (void* resource : held)
            Release(resource);
        // Once the test's own references are gone, every listed dependency must be at zero,
        // including those that were held by another one in the list.
        EXPECT_EQ(std::vector<uint32_t>(c.m_Held.size(), 0), RefCounts(c.m_Held));
    }
}

TEST_F(ResourceFailureTest, UndecodableBytesFailThePreloadWithTheTypesResult)
{
    // The expected result belongs to the type: the two GUI types report a format error, the others
    // a TDF error.
    struct Case { const char* m_Extension; tnResource::Result m_Result; };
    const Case cases[] = {
        {"skeletonc", tnResource::RESULT_TDF_ERROR},   {"meshsetc", tnResource::RESULT_TDF_ERROR},
        {"animationsetc", tnResource::RESULT_TDF_ERROR}, {"rigscenec", tnResource::RESULT_TDF_ERROR},
        {"modelc", tnResource::RESULT_TDF_ERROR},      {"particlefxc", tnResource::RESULT_TDF_ERROR},
        {"guic", tnResource::RESULT_FORMAT_ERROR},     {"gui_scriptc", tnResource::RESULT_FORMAT_ERROR},
    };
    const uint8_t bytes[] = {0x0a, 0x7f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Extension);
        tnResource::ResourceType* type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, c.m_Extension, &type));
        // An assertion and not an expectation, since the pointer is called further down.
        ASSERT_NE(nullptr, type->m_PreloadFunction);
        // Starts as null so that the check at the end can tell whether the preload stored
        // anything. Nothing here would take over or free such data.
        void* preload_data = 0;
        tnResource::PreloadCallbackParams params;
        params.m_Factory = m_Factory;
        // The function expects the context its type was registered with, so it is passed on from
        // the type and not built here.
        params.m_Context = type->m_Context;
        params.m_Filename = "/bad";
        params.m_Buffer = bytes;
        params.m_BufferSize = sizeof(bytes);
        // No preloader is running, so there is nothing to give hints to.
        params.m_HintInfo = 0;
        params.m_PreloadData = &preload_data;
        EXPECT_EQ(c.m_Result, type->m_PreloadFunction(&params));
        EXPECT_EQ(nullptr, preload_data);
    }
}
