// The render and material messages, loaded from protoc-encoded fixtures.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include "render/material_tdf.h"
#include "render/render_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // The descriptor decides how the bytes are read and T only types the result, so taking both
    // from the same T is what makes the void** cast valid. Callers must check for null before use
    // and hand the message to FreeLoadedMessage.
    template <typename T>
    T* Load(const char* name)
    {
        T* message = 0;
        const std::string path = std::string(TN_RENDER_FIXTURES) + "/" + name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), T::m_TDFDescriptor, (void**)&message)) << path;
        return message;
    }
}

TEST(RenderSchemas, MaterialWithoutVertexSpaceIsInWorldSpace)
{
    tnMaterialTDF::MaterialDesc* plain = Load<tnMaterialTDF::MaterialDesc>("material_plain.bin");
    ASSERT_NE(nullptr, plain);
    EXPECT_STREQ("plain", plain->m_Name);
    EXPECT_EQ(tnMaterialTDF::VERTEX_SPACE_WORLD, plain->m_VertexSpace);
    // ASSERT guards the indexing below: with fewer than two tags, reading m_Tags[1] would run past
    // the array.
    ASSERT_EQ(2u, plain->m_Tags.m_ArrayCount);
    EXPECT_STREQ("scene", plain->m_Tags[1]);
    EXPECT_STREQ("/shaders/plain.vpc", plain->m_VertexProgram);
    EXPECT_STREQ("/shaders/plain.fpc", plain->m_FragmentProgram);
    ASSERT_EQ(1u, plain->m_FragmentConstants.m_ArrayCount);
    EXPECT_STREQ("tint", plain->m_FragmentConstants[0].m_Name);
    EXPECT_EQ(tnMaterialTDF::CONSTANT_TYPE_USER, plain->m_FragmentConstants[0].m_Type);
    // 0.25 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(0.25f, plain->m_FragmentConstants[0].m_Value.m_Z);
    ASSERT_EQ(1u, plain->m_VertexConstants.m_ArrayCount);
    EXPECT_EQ(tnMaterialTDF::CONSTANT_TYPE_VIEWPROJ, plain->m_VertexConstants[0].m_Type);
    EXPECT_EQ(0.0f, plain->m_VertexConstants[0].m_Value.m_W);
    ASSERT_EQ(1u, plain->m_Textures.m_ArrayCount);
    ASSERT_EQ(1u, plain->m_Samplers.m_ArrayCount);
    const tnMaterialTDF::Sampler& sampler = plain->m_Samplers[0];
    EXPECT_EQ(tnMaterialTDF::WRAP_MODE_CLAMP_TO_EDGE, sampler.m_WrapU);
    // Pins the number behind the enumerator. Renumbering the enum would still satisfy the line
    // above, but would fail here.
    EXPECT_EQ(2, sampler.m_WrapU);
    EXPECT_EQ(tnMaterialTDF::WRAP_MODE_REPEAT, sampler.m_WrapV);
    EXPECT_EQ(5, sampler.m_FilterMin);
    EXPECT_EQ(tnMaterialTDF::FILTER_MODE_MAG_LINEAR, sampler.m_FilterMag);
    // Freed only after the last check, since sampler is a reference into this message's array.
    tnTDF::FreeLoadedMessage(plain);

    tnMaterialTDF::MaterialDesc* local = Load<tnMaterialTDF::MaterialDesc>("material_local.bin");
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(tnMaterialTDF::VERTEX_SPACE_LOCAL, local->m_VertexSpace);
    EXPECT_EQ(0u, local->m_Tags.m_ArrayCount);
    tnTDF::FreeLoadedMessage(local);
}

TEST(RenderSchemas, RenderPrototypeNamesItsMaterials)
{
    tnRenderTDF::RenderPrototypeDesc* prototype = Load<tnRenderTDF::RenderPrototypeDesc>("render_prototype.bin");
    ASSERT_NE(nullptr, prototype);
    EXPECT_STREQ("/render/main.render_scriptc", prototype->m_Script);
    ASSERT_EQ(2u, prototype->m_Materials.m_ArrayCount);
    EXPECT_STREQ("glow", prototype->m_Materials[1].m_Name);
    EXPECT_STREQ("/materials/glow.materialc", prototype->m_Materials[1].m_Material);
    tnTDF::FreeLoadedMessage(prototype);
}

TEST(RenderSchemas, TwoMaterialDescriptorsShareANameButNotADescriptor)
{
    const tnTDF::MessageDesc* prototype_material = tnRenderTDF::MaterialDesc::m_TDFDescriptor;
    const tnTDF::MessageDesc* material = tnMaterialTDF::MaterialDesc::m_TDFDescriptor;
    EXPECT_NE(prototype_material, material);
    EXPECT_STREQ("material_desc", prototype_material->m_Name);
    EXPECT_STREQ("material_desc", material->m_Name);
    // Equal names give equal hashes, so neither tells the two descriptors apart. Only the pointer
    // and the field count (2 against 9) do.
    EXPECT_EQ(prototype_material->m_NameHash, material->m_NameHash);
    EXPECT_EQ(2u, prototype_material->m_FieldCount);
    EXPECT_EQ(9u, material->m_FieldCount);
}

TEST(RenderSchemas, EveryMessageIsRegistered)
{
    // Two descriptors answer to "material_desc", so its lookup shows only that one of them is
    // found.
    const char* const names[] = {"render_prototype_desc", "draw_text", "draw_debug_text", "draw_line", "window_resized", "resize", "clear_color",
                                 "display_profile_qualifier", "display_profile", "display_profiles", "material_desc", "constant", "sampler"};
    // Built before the first lookup, as the searches by name below rely on the registry.
    tnTDF::BuildDescriptorRegistry();
    for (const char* name : names)
        EXPECT_NE(nullptr, tnTDF::FindDescriptorByName(name)) << name;
}
