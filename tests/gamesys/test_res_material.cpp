// Program and material resources: compilation and recompilation, tags,
// constants and samplers from the message, the reload listener, program
// references across failures and recreates, and invalid sampler values.
#include "gamesys/gamesys_test_util.h"

#include <functional>

#include "common/log_capture.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_shader_program.h"

namespace
{
    using tnTest::Rgba;

    // Unlike the red, green and blue the materials draw, so a pixel of this colour means that no
    // quad covered it.
    const Rgba CLEAR = {40, 40, 40, 255};

    // Tests reach a material in three ways: through the factory with files, through the factory
    // with bytes made by Craft, and by calling ApplyMaterialDesc on a message in memory. The
    // results are read back from the material's fields, from reference counts or from drawn
    // pixels.
    class MaterialTest : public tnTest::GameSysTest
    {
    protected:
        // The resource pointer of a program is its handle stored as a pointer, not an address to
        // read from. The cast goes through uintptr_t to turn it back into the handle.
        tnGraphics::HVertexProgram VertexProgram(const char* path)
        {
            return (tnGraphics::HVertexProgram)(uintptr_t)Descriptor(path).m_Resource;
        }

        // Draws the materials over the whole window, one after the other.
        void DrawQuads(std::initializer_list<tnRender::Material*> materials)
        {
            // Clearing on every call keeps a quad of an earlier call from being taken for one of
            // this call.
            Clear(CLEAR);
            tnRender::RenderListBegin(m_Render);
            tnTest::QuadComponent quads(*m_Quad);
            for (tnRender::Material* material : materials)
                quads.Add(material, tnTest::PixelRect(0, 0, tnTest::GL_WINDOW_SIZE, tnTest::GL_WINDOW_SIZE));
            quads.Submit(m_Render);
            tnRender::DrawRenderList(m_Render, 0, 0);
            // Leaves no render objects behind, as a test may call DrawQuads several times and each
            // picture must show its own materials only.
            tnRender::ClearRenderObjects(m_Render);
        }

        // Material bytes of the two programs with what edit sets, encoded by the engine's saver.
        void Craft(tnArray<uint8_t>& bytes, const char* fragment_program, const std::function<void(tnMaterialTDF::MaterialDesc&)>& edit)
        {
            tnMaterialTDF::MaterialDesc desc;
            // Fields that edit does not touch stay zero, which gives empty arrays and the first
            // value of each enum.
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_Name = "crafted";
            desc.m_VertexProgram = "/quad.vpc";
            desc.m_FragmentProgram = fragment_program;
            // Runs after the defaults, so it may replace them, and before the save. Arrays that
            // edit points desc at therefore need to live only until Craft returns.
            edit(desc);
            // ASSERT_EQ can only be used in a function returning void, so the bytes are handed
            // back through the parameter.
            ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(&desc, tnMaterialTDF::MaterialDesc::m_TDFDescriptor, bytes));
        }

        // Material bytes with the given samplers.
        void Craft(tnArray<uint8_t>& bytes, const char* fragment_program, tnMaterialTDF::Sampler* samplers, uint32_t count)
        {
            // The message only points at the caller's samplers. Capturing by reference works
            // because the lambda is run and finished inside this call.
            Craft(bytes, fragment_program, [&](tnMaterialTDF::MaterialDesc& desc) {
                desc.m_Samplers.m_Data = samplers;
                desc.m_Samplers.m_ArrayCount = count;
            });
        }

        // The preload of the bytes must refuse them with a format error, and
        // so must a reload of the loaded material at path, which stays as it was.
        void ExpectRefused(const tnArray<uint8_t>& bytes, const char* path)
        {
            void* preload = 0;
            tnResource::PreloadCallbackParams params;
            // Zeroed so that the fields not set below are null or 0 instead of stack contents.
            memset(&params, 0, sizeof(params));
            params.m_Buffer = bytes.Begin();
            params.m_BufferSize = bytes.Size();
            params.m_PreloadData = &preload;
            EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnGameSystem::ResMaterialPreload(&params));
            // A refused preload must not hand out a message, since no create would follow to take
            // it over.
            EXPECT_EQ(nullptr, preload);
            // The same bytes now go through the factory to a material already in use. Callers
            // check afterwards that a value they know is still there.
            EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64(path), bytes.Begin(), bytes.Size()));
        }

        // The unit is not checked here, so the caller must pass a valid index of m_Samplers. The
        // reference points into the material itself and shows later changes to that unit.
        tnRender::Sampler& SamplerAt(tnRender::Material* material, uint32_t unit) { return material->m_Samplers[unit]; }
    };

    // Takes plain ints so that a test can also build values outside the enums, such as a
    // filter_min of 6 or -1. The name is kept as a pointer, so the string must outlive the
    // sampler; the tests pass literals.
    tnMaterialTDF::Sampler MakeSampler(const char* name, int wrap_u, int wrap_v, int min, int mag)
    {
        tnMaterialTDF::Sampler sampler;
        sampler.m_Name = name;
        sampler.m_WrapU = (tnMaterialTDF::MaterialDescWrapMode)wrap_u;
        sampler.m_WrapV = (tnMaterialTDF::MaterialDescWrapMode)wrap_v;
        sampler.m_FilterMin = (tnMaterialTDF::MaterialDescFilterModeMin)min;
        sampler.m_FilterMag = (tnMaterialTDF::MaterialDescFilterModeMag)mag;
        return sampler;
    }
}

TEST_F(MaterialTest, ProgramsCompileFromTheContextsLanguage)
{
    // Fetched as void because the resource is a handle in pointer form, with no type behind it. It
    // is cast back the same way for the release.
    tnGraphics::HVertexProgram vp = (tnGraphics::HVertexProgram)(uintptr_t)Get<void>("/quad.vpc");
    EXPECT_NE(0u, vp);
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet("/broken.fpc"));
    Release((void*)(uintptr_t)vp);

    // A shader_desc that does not decode is -2 from the preload and -13 from the recreate.
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    void* preload = 0;
    tnResource::PreloadCallbackParams params;
    memset(&params, 0, sizeof(params));
    params.m_Buffer = garbage;
    params.m_BufferSize = sizeof(garbage);
    params.m_PreloadData = &preload;
    // Calling the preloads directly shows their own error code, which differs from the one the
    // factory returns below for the same bytes.
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, tnGameSystem::ResVertexProgramPreload(&params));
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, tnGameSystem::ResFragmentProgramPreload(&params));
    // The program has to be loaded first, so that the Set below recreates it.
    void* fp = Get<void>("/tint.fpc");
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/tint.fpc"), garbage, sizeof(garbage)));
    Release(fp);
}

TEST_F(MaterialTest, TagOrderInTheFileDoesNotMatter)
{
    tnRender::Material* ba = Get<tnRender::Material>("/tint.materialc");
    tnRender::Material* ab = Get<tnRender::Material>("/tint_ab.materialc");
    ASSERT_TRUE(ba && ab);
    // Equal keys mean that both materials refer to the same tag list, although their files name
    // the tags in a different order.
    EXPECT_EQ(tnRender::GetMaterialTagListKey(ba), tnRender::GetMaterialTagListKey(ab));
    tnRender::MaterialTagList list;
    tnRender::GetMaterialTagList(m_Render, tnRender::GetMaterialTagListKey(ba), &list);
    // The list is compared position by position, so it must hold the hashes in the order
    // SortedTags gives and not merely contain both.
    std::vector<uint64_t> expected = tnTest::SortedTags({"a", "b"});
    ASSERT_EQ(2u, list.m_Count);
    EXPECT_EQ(expected[0], list.m_Tags[0]);
    EXPECT_EQ(expected[1], list.m_Tags[1]);
    Release(ba);
    Release(ab);
}

TEST_F(MaterialTest, TagsPastThirtyTwoAreSkippedWithAnError)
{
    tnTest::LogCapture log;
    tnRender::Material* material = Get<tnRender::Material>("/tags33.materialc");
    ASSERT_NE(nullptr, material);
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The maximum number of tags per material is 32. Skipping the last ones for /tags33.materialc")) << log.All();
    tnRender::MaterialTagList list;
    tnRender::GetMaterialTagList(m_Render, tnRender::GetMaterialTagListKey(material), &list);
    // Counting from tag0, tag32 is the 33rd tag. The list must be full at 32 and the loop below
    // must not find that last one.
    EXPECT_EQ(32u, list.m_Count);
    for (uint32_t i = 0; i < list.m_Count; ++i)
        EXPECT_NE(tnHashString64("tag32"), list.m_Tags[i]);
    Release(material);
}

TEST_F(MaterialTest, ASamplerEntryOverridesTheTexturesEntryOfItsUnit)
{
    tnRender::Material* material = Get<tnRender::Material>("/samplers.materialc");
    ASSERT_NE(nullptr, material);
    // Unit 0 must carry the name and all four settings of the sampler entry; a leftover name here
    // would mean that the textures entry had won.
    const tnRender::Sampler& first = SamplerAt(material, 0);
    EXPECT_EQ(tnHashString64("s5"), first.m_NameHash);
    EXPECT_EQ(tnGraphics::TEXTURE_WRAP_REPEAT, first.m_UWrap);
    EXPECT_EQ(tnGraphics::TEXTURE_WRAP_MIRRORED_REPEAT, first.m_VWrap);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, first.m_MinFilter);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_NEAREST, first.m_MagFilter);
    // Unit 1 checks the defaults: clamp to edge and the DEFAULT filters, so the settings of unit 0
    // did not spill over to its neighbour.
    const tnRender::Sampler& second = SamplerAt(material, 1);
    EXPECT_EQ(tnHashString64("s1"), second.m_NameHash);
    EXPECT_EQ(tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, second.m_UWrap);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_DEFAULT, second.m_MinFilter);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_DEFAULT, second.m_MagFilter);
    Release(material);
}

TEST_F(MaterialTest, SamplerValuesMapToTheGraphicsValues)
{
    tnRender::Material* material = Get<tnRender::Material>("/samplers.materialc");
    ASSERT_NE(nullptr, material);
    const char* names[6] = {"s0", "s1", "s2", "s3", "s4", "s5"};
    tnMaterialTDF::Sampler samplers[6];
    // The index picks every field: j = 5 gives wrap_u 2, wrap_v 0, filter_min 5 and filter_mag 1.
    // Six samplers thus use each min filter once, each wrap value twice per axis and each mag
    // filter three times. The two wraps run in opposite directions, so swapping U and V would be
    // noticed.
    for (int j = 0; j < 6; ++j)
        samplers[j] = MakeSampler(names[j], j % 3, 2 - j % 3, j, j % 2);
    tnMaterialTDF::MaterialDesc desc;
    memset((void*)&desc, 0, sizeof(desc));
    desc.m_Samplers.m_Data = samplers;
    desc.m_Samplers.m_ArrayCount = 6;
    // Applied straight from memory, without encoding or the factory. The loaded material is only
    // the target, and its unit 0 changes from s5 to s0.
    tnGameSystem::ApplyMaterialDesc("/samplers.materialc", material, &desc);

    // These three tables are indexed by the value in the message, so the order of their entries is
    // what the test checks. Sorting them differently would change the expected mapping.
    const tnGraphics::TextureWrap wraps[3] = {tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_WRAP_MIRRORED_REPEAT, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE};
    const tnGraphics::TextureFilter mins[6] = {
        tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_LINEAR, tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST,
        tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR, tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
    };
    const tnGraphics::TextureFilter mags[2] = {tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_LINEAR};
    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE(j);
        const tnRender::Sampler& sampler = SamplerAt(material, j);
        EXPECT_EQ(tnHashString64(names[j]), sampler.m_NameHash);
        EXPECT_EQ(wraps[j % 3], sampler.m_UWrap);
        // Must use the same formula as the loop that built the samplers: for j = 3, U is entry 0,
        // repeat, and V is entry 2, clamp to edge.
        EXPECT_EQ(wraps[2 - j % 3], sampler.m_VWrap);
        EXPECT_EQ(mins[j], sampler.m_MinFilter);
        EXPECT_EQ(mags[j % 2], sampler.m_MagFilter);
    }
    Release(material);
}

TEST_F(MaterialTest, SamplerValuesOutsideTheirTablesAreAFormatError)
{
    tnRender::Material* material = Get<tnRender::Material>("/samplers.materialc");
    ASSERT_NE(nullptr, material);
    // Taken before the refused attempts, so that a program reference left behind by one of them
    // shows up as a higher count.
    const uint32_t vp_refs = RefCount("/quad.vpc");
    struct Case { const char* m_Name; tnMaterialTDF::Sampler m_Sampler; };
    // Each case has one bad field, the first value past its table: wraps run from 0 to 2, min
    // filters from 0 to 5 and mag filters from 0 to 1. The negative value covers the lower bound,
    // which a check of the upper bound alone on a signed number would let through.
    const Case cases[] = {
        {"wrap_u 3", MakeSampler("s0", 3, 0, 0, 0)},
        {"wrap_v 3", MakeSampler("s0", 0, 3, 0, 0)},
        {"filter_min 6", MakeSampler("s0", 0, 0, 6, 0)},
        {"filter_mag 2", MakeSampler("s0", 0, 0, 0, 2)},
        {"negative filter_min", MakeSampler("s0", 0, 0, -1, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Craft takes a non-const pointer while the case is const, hence the copy.
        tnMaterialTDF::Sampler sampler = c.m_Sampler;
        tnArray<uint8_t> bytes;
        Craft(bytes, "/samplers.fpc", &sampler, 1);
        ExpectRefused(bytes, "/samplers.materialc");
        // The crafted sampler is named s0 and the loaded one s5, so s0 here would mean that the
        // refused bytes had been applied.
        EXPECT_EQ(tnHashString64("s5"), SamplerAt(material, 0).m_NameHash);
        EXPECT_EQ(vp_refs, RefCount("/quad.vpc"));
    }
    Release(material);
}

TEST_F(MaterialTest, VertexSpacesAndConstantTypesOutsideTheirTablesAreAFormatError)
{
    tnRender::Material* material = Get<tnRender::Material>("/samplers.materialc");
    ASSERT_NE(nullptr, material);
    const tnRender::VertexSpace space = tnRender::GetMaterialVertexSpace(material);
    struct Case { const char* m_Name; int32_t m_VertexSpace; int32_t m_VertexType; int32_t m_FragmentType; };
    // One value is wrong per case and the others are 0, so a refusal can be put down to that
    // value. Vertex and fragment constants have separate cases because they are separate arrays of
    // the message.
    const Case cases[] = {
        {"vertex_space 2", 2, 0, 0},
        {"negative vertex_space", -1, 0, 0},
        {"vertex constant type 9", 0, 9, 0},
        {"fragment constant type 9", 0, 0, 9},
        {"negative constant type", 0, -7, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnMaterialTDF::Constant vertex_constant, fragment_constant;
        memset((void*)&vertex_constant, 0, sizeof(vertex_constant));
        memset((void*)&fragment_constant, 0, sizeof(fragment_constant));
        vertex_constant.m_Name = "a";
        vertex_constant.m_Type = (tnMaterialTDF::MaterialDescConstantType)c.m_VertexType;
        fragment_constant.m_Name = "b";
        fragment_constant.m_Type = (tnMaterialTDF::MaterialDescConstantType)c.m_FragmentType;
        tnArray<uint8_t> bytes;
        // Both constants are present in every case, and they live until the end of the loop body,
        // well past the save inside Craft.
        Craft(bytes, "/samplers.fpc", [&](tnMaterialTDF::MaterialDesc& desc) {
            desc.m_VertexSpace = (tnMaterialTDF::MaterialDescVertexSpaceMode)c.m_VertexSpace;
            desc.m_VertexConstants.m_Data = &vertex_constant;
            desc.m_VertexConstants.m_ArrayCount = 1;
            desc.m_FragmentConstants.m_Data = &fragment_constant;
            desc.m_FragmentConstants.m_ArrayCount = 1;
        });
        ExpectRefused(bytes, "/samplers.materialc");
        EXPECT_EQ(space, tnRender::GetMaterialVertexSpace(material));
    }
    // The last value of each table is taken.
    tnArray<uint8_t> bytes;
    // Counterpart to the refusals: only the vertex space is set beyond the defaults of Craft, and
    // the reload must succeed and take effect.
    Craft(bytes, "/samplers.fpc", [](tnMaterialTDF::MaterialDesc& desc) { desc.m_VertexSpace = tnMaterialTDF::VERTEX_SPACE_LOCAL; });
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::Set(m_Factory, tnHashString64("/samplers.materialc"), bytes.Begin(), bytes.Size()));
    EXPECT_EQ(tnRender::VERTEX_SPACE_LOCAL, tnRender::GetMaterialVertexSpace(material));
    Release(material);
}

TEST_F(MaterialTest, AVertexConstantOverridesAFragmentConstantOfTheSameName)
{
    tnRender::Material* material = Get<tnRender::Material>("/tint.materialc");
    ASSERT_NE(nullptr, material);
    tnMaterialTDF::Constant fragment, vertex;
    memset((void*)&fragment, 0, sizeof(fragment));
    memset((void*)&vertex, 0, sizeof(vertex));
    // Same name, but the values sit in different components: X = 1 in the fragment constant and Y
    // = 2 in the vertex constant. The result then tells a replacement, (0, 2), from a merge, (1,
    // 2).
    fragment.m_Name = vertex.m_Name = "tint";
    fragment.m_Type = tnMaterialTDF::CONSTANT_TYPE_VIEW;
    fragment.m_Value.m_X = 1.0f;
    vertex.m_Type = tnMaterialTDF::CONSTANT_TYPE_USER;
    vertex.m_Value.m_Y = 2.0f;
    tnMaterialTDF::MaterialDesc desc;
    memset((void*)&desc, 0, sizeof(desc));
    desc.m_FragmentConstants.m_Data = &fragment;
    desc.m_FragmentConstants.m_ArrayCount = 1;
    desc.m_VertexConstants.m_Data = &vertex;
    desc.m_VertexConstants.m_ArrayCount = 1;
    desc.m_VertexSpace = tnMaterialTDF::VERTEX_SPACE_LOCAL;
    tnGameSystem::ApplyMaterialDesc("/tint.materialc", material, &desc);
    tnRender::Constant constant;
    ASSERT_TRUE(tnRender::GetMaterialProgramConstant(material, tnHashString64("tint"), constant));
    // The type must come from the vertex constant too, not only the value.
    EXPECT_EQ((uint32_t)tnRender::CONSTANT_TYPE_USER, constant.m_Type);
    EXPECT_EQ(0.0f, constant.m_Value.getX());
    EXPECT_EQ(2.0f, constant.m_Value.getY());
    EXPECT_EQ(tnRender::VERTEX_SPACE_LOCAL, tnRender::GetMaterialVertexSpace(material));
    Release(material);
}

TEST_F(MaterialTest, RecreatingAVertexProgramRelinksEveryMaterialUsingIt)
{
    tnRender::Material* red = Get<tnRender::Material>("/tint.materialc");
    tnRender::Material* green = Get<tnRender::Material>("/tint_ab.materialc");
    ASSERT_TRUE(red && green);
    const tnGraphics::HVertexProgram vp = VertexProgram("/quad.vpc");
    EXPECT_EQ(vp, tnRender::GetMaterialVertexProgram(red));
    // One reference for each of the two materials, which share a single program resource.
    EXPECT_EQ(2u, RefCount("/quad.vpc"));
    DrawQuads({red});
    // The pixel near the corner is covered by the full quad but not by the one of quad_half.vpc,
    // while (32, 32) is covered by both. The pair tells which vertex program is linked.
    TN_EXPECT_PIXEL(tnTest::RED, 2, 2);
    DrawQuads({green});
    TN_EXPECT_PIXEL(tnTest::GREEN, 2, 2);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/quad.vpc", "quad_half.vpc"));
    // The handle stays the same and only what is behind it changes, so the materials keep a valid
    // handle but have to be linked again to draw differently.
    EXPECT_EQ(vp, VertexProgram("/quad.vpc"));
    for (tnRender::Material* material : {red, green})
    {
        DrawQuads({material});
        TN_EXPECT_PIXEL(CLEAR, 2, 2);
    }
    // The window still holds the last quad of the loop, which is the green one.
    TN_EXPECT_PIXEL(tnTest::GREEN, 32, 32);

    // A program that does not compile keeps the old one.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/tint.fpc", "broken.fpc"));
    // The vertex program is still the half quad at this point, so the colour is read at (32, 32)
    // and not near the corner.
    DrawQuads({red});
    TN_EXPECT_PIXEL(tnTest::RED, 32, 32);
    Release(red);
    Release(green);
    // With both materials gone nothing holds the program, so the recreates added no reference of
    // their own.
    EXPECT_EQ(0u, RefCount("/quad.vpc"));
}

TEST_F(MaterialTest, AFailedProgramAcquisitionKeepsNoReference)
{
    // A reference held by the test keeps the program loaded. The count must therefore return to
    // exactly 1 after each failure: 2 would be a leak, and 0 would mean that a reference was
    // released twice.
    void* vp = Get<void>("/quad.vpc");
    struct Case { const char* m_Path; tnResource::Result m_Result; };
    // The failures come from different causes: a fragment program that does not exist, one that
    // does not compile, a message without a name and an empty program path.
    const Case cases[] = {
        {"/missing_fp.materialc", tnResource::RESULT_RESOURCE_NOT_FOUND},
        {"/broken_fp.materialc", tnResource::RESULT_FORMAT_ERROR},
        {"/unnamed.materialc", tnResource::RESULT_FORMAT_ERROR},
        {"/empty_fp.materialc", tnResource::RESULT_RESOURCE_NOT_FOUND},
    };
    tnTest::LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        EXPECT_EQ(c.m_Result, TryGet(c.m_Path));
        EXPECT_EQ(1u, RefCount("/quad.vpc"));
        EXPECT_EQ(0u, RefCount("/tint.fpc"));
    }
    // The capture spans all four cases, so the message must come from one of them only and exactly
    // once.
    EXPECT_EQ(1u, log.Count("Empty resource path")) << log.All();
    Release(vp);
}

TEST_F(MaterialTest, WorldSpaceComponentsRefuseLocalSpaceMaterials)
{
    tnRender::Material* material = Get<tnRender::Material>("/tint.materialc");
    ASSERT_NE(nullptr, material);
    struct Case { tnGameSystem::WorldSpaceType m_Type; const char* m_Component; };
    const Case cases[] = {
        {tnGameSystem::WORLD_SPACE_SPRITE, "Sprite"},
        {tnGameSystem::WORLD_SPACE_TILE_GRID, "Tile Grid"},
        {tnGameSystem::WORLD_SPACE_LABEL, "Label"},
        {tnGameSystem::WORLD_SPACE_GUI, "Gui"},
        {tnGameSystem::WORLD_SPACE_PARTICLEFX, "ParticleFX"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Component);
        // A new capture per component keeps the lines of earlier cases out of the counts below.
        tnTest::LogCapture log;
        // Set back to world space first, because the previous round left the shared material in
        // local space. An accepted material must also log nothing.
        tnRender::SetMaterialVertexSpace(material, tnRender::VERTEX_SPACE_WORLD);
        EXPECT_EQ(tnResource::RESULT_OK, tnGameSystem::CheckWorldSpaceMaterial(c.m_Type, material));
        EXPECT_EQ(0u, log.Size());
        tnRender::SetMaterialVertexSpace(material, tnRender::VERTEX_SPACE_LOCAL);
        EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, tnGameSystem::CheckWorldSpaceMaterial(c.m_Type, material));
        EXPECT_EQ(1u, log.CountLine(std::string("ERROR:GAMESYS: Failed to create ") + c.m_Component +
                                    " component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'"))
            << log.All();
    }
    Release(material);
}

TEST_F(MaterialTest, RecreatingWithOtherProgramsHoldsExactlyTheProgramsInUse)
{
    tnRender::Material* material = Get<tnRender::Material>("/tint.materialc");
    ASSERT_NE(nullptr, material);
    // Shows that nothing has loaded the new vertex program yet, so the count of 1 further down is
    // due to the recreate.
    const uint32_t listeners_before = RefCount("/quad_half.vpc");
    EXPECT_EQ(0u, listeners_before);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/tint.materialc", "blue.materialc"));
    EXPECT_EQ(material, Descriptor("/tint.materialc").m_Resource);
    // The references to the old programs are given back, and the new ones are held once each.
    EXPECT_EQ(0u, RefCount("/quad.vpc"));
    EXPECT_EQ(0u, RefCount("/tint.fpc"));
    EXPECT_EQ(1u, RefCount("/quad_half.vpc"));
    EXPECT_EQ(1u, RefCount("/blue.fpc"));
    EXPECT_EQ(VertexProgram("/quad_half.vpc"), tnRender::GetMaterialVertexProgram(material));
    // The user data holds the path hashes of the programs, vertex in 1 and fragment in 2. They
    // must change together with the programs.
    EXPECT_EQ(tnHashString64("/quad_half.vpc"), tnRender::GetMaterialUserData1(material));
    EXPECT_EQ(tnHashString64("/blue.fpc"), tnRender::GetMaterialUserData2(material));
    DrawQuads({material});
    TN_EXPECT_PIXEL(tnTest::BLUE, 32, 32);
    // Blue in the middle and the clear colour near the corner show that both new programs are
    // linked: the fragment program gives the colour and the vertex program the smaller quad.
    TN_EXPECT_PIXEL(CLEAR, 2, 2);

    // The listener now follows the new programs.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/quad_half.vpc", "quad.vpc"));
    DrawQuads({material});
    // The full quad reaches the corner again, which happens only if the change of /quad_half.vpc
    // led to a new link of this material.
    TN_EXPECT_PIXEL(tnTest::BLUE, 2, 2);

    // A recreate naming a missing program changes nothing.
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/tint.materialc", "missing_fp.materialc"));
    EXPECT_EQ(1u, RefCount("/blue.fpc"));
    EXPECT_EQ(0u, RefCount("/quad.vpc"));

    Release(material);
    // The last references go with the material, including after the failed recreate.
    EXPECT_EQ(0u, RefCount("/quad_half.vpc"));
    EXPECT_EQ(0u, RefCount("/blue.fpc"));
}
