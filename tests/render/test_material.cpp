// Materials: uniforms, constants and their per-draw values, samplers, tags.
#include <gtest/gtest.h>

#include <string>
#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "render/render_gl_util.h"

namespace
{
    using tnTest::GLMaterial;

    // Every constant type once; all of them reach the position so none is optimised away.
    const char* const CONSTANTS_VP =
        "#version 140\n"
        "uniform vec4 user;\n"
        "uniform mat4 viewproj, world, texture_matrix, view, projection, normal, worldview, worldviewproj;\n"
        "in vec4 position;\n"
        "void main() { gl_Position = user + (viewproj + world + texture_matrix + view + projection + normal + worldview + worldviewproj) * position; }\n";

    // Both samplers add to the output, so neither uniform can be dropped by the GLSL compiler, and
    // the pixel colour shows whether both units were read.
    const char* const TWO_SAMPLERS_FP =
        "#version 140\n"
        "uniform sampler2D tex0;\n"
        "uniform sampler2D tex1;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = texture(tex0, vec2(0.5)) + texture(tex1, vec2(0.5)); }\n";

    // Puts a vec3, which the material does not support, next to a vec4 that it does.
    const char* const VEC3_VP =
        "#version 140\n"
        "uniform vec3 offset;\n"
        "uniform vec4 tint;\n"
        "in vec4 position;\n"
        "void main() { gl_Position = position + vec4(offset, 0.0) + tint; }\n";

    // Seventeen vector constants c0 .. c16.
    std::string SeventeenConstantsVP()
    {
        std::string source = "#version 140\nin vec4 position;\n";
        std::string sum = "position";
        // Seventeen is one more than the 16 constant slots of a render object. Each constant goes
        // into the sum as well, because an unused uniform could be optimised away and would then
        // have no location.
        for (int i = 0; i < 17; ++i)
        {
            source += "uniform vec4 c" + std::to_string(i) + ";\n";
            sum += " + c" + std::to_string(i);
        }
        return source + "void main() { gl_Position = " + sum + "; }\n";
    }

    // Both accessors take the column first and then the row, so swapping the two indices mirrors
    // the matrix along its diagonal.
    tnVMath::Matrix4 Transpose(const tnVMath::Matrix4& m)
    {
        tnVMath::Matrix4 t;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                t.setElem(r, c, m.getElem(c, r));
        return t;
    }

    // Reads back what the program really holds in GL, not what the material has stored. The values
    // are those of the last draw, so call it after drawing, and with a name that the program has.
    tnVMath::Matrix4 UniformMatrix(tnRender::Material* material, const char* name)
    {
        float values[16];
        glGetUniformfv(tnRender::GetMaterialProgram(material), tnRender::GetMaterialConstantLocation(material, tnHashString64(name)), values);
        tnVMath::Matrix4 m;
        // GL returns a mat4 column by column: column 0 is values 0 to 3, and column 3 is values 12
        // to 15.
        for (int c = 0; c < 4; ++c)
            m.setCol(c, tnVMath::Vector4(values[c * 4], values[c * 4 + 1], values[c * 4 + 2], values[c * 4 + 3]));
        return m;
    }

    // Reads a parameter of the GL texture behind the handle. It binds the texture to the active
    // unit and leaves that unit's 2D binding at 0, so bindings made by a draw do not survive the
    // call.
    GLint TextureParameter(tnGraphics::HTexture texture, GLenum name)
    {
        void* handle = 0;
        tnGraphics::GetTextureHandle(texture, &handle);
        // The handle is a pointer to the GL name, not the name itself.
        glBindTexture(GL_TEXTURE_2D, *(GLuint*)handle);
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    class RenderMaterialTest : public tnTest::RenderGLTest
    {
    };
}

TEST(RenderMaterialTags, MatchWalksBothSortedLists)
{
    struct Case { std::vector<const char*> m_Material; std::vector<const char*> m_Predicate; bool m_Match; };
    // A predicate matches when the material has every one of its tags; extra material tags are
    // skipped, as with b and d in a to d. A predicate without tags matches nothing here, whereas a
    // draw with such a predicate dispatches every entry.
    const Case cases[] = {
        {{"a", "b"}, {"a"}, true},
        {{"a", "b"}, {"a", "b"}, true},
        {{"a", "b"}, {"a", "c"}, false},
        {{"a", "b"}, {}, false},
        {{}, {"a"}, false},
        {{}, {}, false},
        {{"a", "b", "c", "d"}, {"b", "d"}, true},
    };
    for (const Case& c : cases)
    {
        std::vector<uint64_t> material, predicate;
        for (const char* t : c.m_Material)
            material.push_back(tnHashString64(t));
        for (const char* t : c.m_Predicate)
            predicate.push_back(tnHashString64(t));
        // The walk moves forward through both lists at once, so both need the same ascending
        // order. That is the order of the hashes, which need not be that of the names.
        std::sort(material.begin(), material.end());
        std::sort(predicate.begin(), predicate.end());
        EXPECT_EQ(c.m_Match, tnRender::MatchMaterialTags((uint32_t)material.size(), material.data(), (uint32_t)predicate.size(), predicate.data()))
            << c.m_Material.size() << " " << c.m_Predicate.size();
    }
}

TEST(RenderMaterialTags, SameSortedTagsShareOneList)
{
    tnTest::DeviceFreeContext device;
    tnTest::TagMaterial first(device.m_Context, {"b", "a"});
    tnTest::TagMaterial second(device.m_Context, {"a", "b"});
    tnTest::TagMaterial other(device.m_Context, {"a"});
    EXPECT_EQ(first.Key(), second.Key());
    EXPECT_NE(first.Key(), other.Key());
    // Three materials leave two lists, since the tags are sorted before the list is looked up and
    // {"b", "a"} equals {"a", "b"}.
    EXPECT_EQ(2u, device.m_Context->m_MaterialTagLists.Size());

    tnRender::MaterialTagList list;
    tnRender::GetMaterialTagList(device.m_Context, first.Key(), &list);
    ASSERT_EQ(2u, list.m_Count);
    EXPECT_EQ(tnTest::SortedTags({"a", "b"})[0], list.m_Tags[0]);

    // Clearing puts the material's key back to 0. It affects this material only through its key;
    // the shared list was checked before.
    tnRender::ClearMaterialTags(&first.m_Material);
    EXPECT_EQ(0u, tnRender::GetMaterialTagListKey(&first.m_Material));
}

TEST(RenderMaterialTags, ManyListsGrowTheTable)
{
    tnTest::DeviceFreeContext device;
    std::vector<uint32_t> keys;
    // The loop counter itself serves as the tag hash. This gives 40 different one-tag lists whose
    // contents are easy to check.
    for (uint64_t i = 1; i <= 40; ++i)
    {
        // A zeroed material on the stack with just its context set is enough for setting tags. It
        // is gone at the end of each pass, while the list stays in the context and is found again
        // by its key.
        tnRender::Material material{};
        material.m_RenderContext = device.m_Context;
        tnRender::SetMaterialTags(&material, 1, &i);
        keys.push_back(tnRender::GetMaterialTagListKey(&material));
    }
    EXPECT_EQ(40u, device.m_Context->m_MaterialTagLists.Size());
    // Reads the lists back only after all of them are stored, so one that was lost or damaged when
    // the table grew would show up.
    for (uint64_t i = 1; i <= 40; ++i)
    {
        tnRender::MaterialTagList list;
        tnRender::GetMaterialTagList(device.m_Context, keys[i - 1], &list);
        ASSERT_EQ(1u, list.m_Count);
        EXPECT_EQ(i, list.m_Tags[0]);
    }
}

TEST(RenderMaterialTags, UnknownKeyLogsAndYieldsAnEmptyList)
{
    tnTest::LogCapture log;
    tnTest::DeviceFreeContext device;
    tnRender::MaterialTagList list;
    // Starts from a nonzero count, so that the 0 expected below must have been written by the
    // failed lookup.
    list.m_Count = 5;
    tnRender::GetMaterialTagList(device.m_Context, 0xdeadbeef, &list);
    EXPECT_EQ(0u, list.m_Count);
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Failed to get material tag list with hash 0xdeadbeef"));
}

TEST_F(RenderMaterialTest, NewMaterialStartsInLocalSpace)
{
    GLMaterial material(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    EXPECT_EQ(tnRender::VERTEX_SPACE_LOCAL, tnRender::GetMaterialVertexSpace(material.m_Material));
    tnRender::SetMaterialVertexSpace(material.m_Material, tnRender::VERTEX_SPACE_WORLD);
    EXPECT_EQ(tnRender::VERTEX_SPACE_WORLD, tnRender::GetMaterialVertexSpace(material.m_Material));
    EXPECT_EQ(m_Render, tnRender::GetMaterialRenderContext(material.m_Material));
    EXPECT_EQ(material.m_Programs.m_VertexProgram, tnRender::GetMaterialVertexProgram(material.m_Material));
    EXPECT_EQ(material.m_Programs.m_FragmentProgram, tnRender::GetMaterialFragmentProgram(material.m_Material));
    EXPECT_NE(0u, tnRender::GetMaterialProgram(material.m_Material));
    // The first user value starts at 0. The two are then set to different numbers, which would
    // reveal a setter that writes to the wrong one.
    EXPECT_EQ(0u, tnRender::GetMaterialUserData1(material.m_Material));
    tnRender::SetMaterialUserData1(material.m_Material, 11);
    tnRender::SetMaterialUserData2(material.m_Material, 22);
    EXPECT_EQ(11u, tnRender::GetMaterialUserData1(material.m_Material));
    EXPECT_EQ(22u, tnRender::GetMaterialUserData2(material.m_Material));
}

TEST_F(RenderMaterialTest, VectorConstantAnswersItsElements)
{
    GLMaterial material(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    tnRender::Material* m = material.m_Material;
    uint64_t id = 0;
    uint64_t* element_ids = 0;
    uint32_t element = 0;

    // The name of one element resolves to the hash of the whole constant plus an index, here 1 for
    // y. The pointer to the element ids remains null in this case.
    ASSERT_TRUE(tnRender::GetMaterialProgramConstantInfo(m, tnHashString64("tint.y"), id, &element_ids, element));
    EXPECT_EQ(tnHashString64("tint"), id);
    EXPECT_EQ(1u, element);
    EXPECT_EQ(nullptr, element_ids);

    // Asked for the whole vector, the lookup reports ~0u as the element, meaning none in
    // particular, and hands out the ids of x, y, z and w in that order.
    ASSERT_TRUE(tnRender::GetMaterialProgramConstantInfo(m, tnHashString64("tint"), id, &element_ids, element));
    EXPECT_EQ(tnHashString64("tint"), id);
    EXPECT_EQ(~0u, element);
    ASSERT_NE(nullptr, element_ids);
    const char* const suffixes[] = {"tint.x", "tint.y", "tint.z", "tint.w"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tnHashString64(suffixes[i]), element_ids[i]) << i;

    // A matrix has no element ids.
    element_ids = 0;
    // The array is still returned for a matrix, but its first id is 0. A caller has to test the id
    // and not just the pointer.
    ASSERT_TRUE(tnRender::GetMaterialProgramConstantInfo(m, tnHashString64("world_view_proj"), id, &element_ids, element));
    ASSERT_NE(nullptr, element_ids);
    EXPECT_EQ(0u, element_ids[0]);
    // A suffix that is not one of the four elements makes the lookup fail, and the element is then
    // ~0u.
    EXPECT_FALSE(tnRender::GetMaterialProgramConstantInfo(m, tnHashString64("tint.q"), id, &element_ids, element));
    EXPECT_EQ(~0u, element);

    tnRender::SetMaterialProgramConstant(m, tnHashString64("tint"), tnVMath::Vector4(1, 2, 3, 4));
    tnRender::Constant constant;
    ASSERT_TRUE(tnRender::GetMaterialProgramConstant(m, tnHashString64("tint"), constant));
    EXPECT_EQ(3.0f, constant.m_Value.getZ());
    EXPECT_EQ(tnRender::CONSTANT_TYPE_USER, constant.m_Type);
    float value = 0;
    // Elements count from 0, so 3 is w.
    ASSERT_TRUE(tnRender::GetMaterialProgramConstantElement(m, tnHashString64("tint"), 3, value));
    EXPECT_EQ(4.0f, value);
    EXPECT_FALSE(tnRender::GetMaterialProgramConstant(m, tnHashString64("missing"), constant));
    // -1 is the answer for a constant that the program does not have, the same value GL uses.
    EXPECT_EQ(-1, tnRender::GetMaterialConstantLocation(m, tnHashString64("missing")));
    EXPECT_NE(-1, tnRender::GetMaterialConstantLocation(m, tnHashString64("tint")));
}

TEST_F(RenderMaterialTest, UnsupportedUniformTypeIsWarnedAndIgnored)
{
    // Has to exist before the material, because the warning is logged while the material is being
    // created.
    tnTest::LogCapture log;
    GLMaterial material(m_Render, VEC3_VP, tnTest::TINT_FP, {"a"});
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Type for uniform offset is not supported (-1)"));
    EXPECT_EQ(-1, tnRender::GetMaterialConstantLocation(material.m_Material, tnHashString64("offset")));
    EXPECT_NE(-1, tnRender::GetMaterialConstantLocation(material.m_Material, tnHashString64("tint")));
    // The unsupported uniform leaves no entry behind, so tint is the only constant.
    EXPECT_EQ(1u, material.m_Material->m_Constants.Size());
}

TEST_F(RenderMaterialTest, EveryConstantTypeGetsItsValuePerDraw)
{
    GLMaterial material(m_Render, CONSTANTS_VP, tnTest::TINT_FP, {"a"});
    struct Type { const char* m_Name; tnRender::ConstantType m_Type; };
    // Pairs each uniform with its type. The expected matrices further down are listed in the same
    // order and matched by index, so both lists must change together.
    const Type types[] = {
        {"viewproj", tnRender::CONSTANT_TYPE_VIEWPROJ}, {"world", tnRender::CONSTANT_TYPE_WORLD},
        {"texture_matrix", tnRender::CONSTANT_TYPE_TEXTURE}, {"view", tnRender::CONSTANT_TYPE_VIEW},
        {"projection", tnRender::CONSTANT_TYPE_PROJECTION}, {"normal", tnRender::CONSTANT_TYPE_NORMAL},
        {"worldview", tnRender::CONSTANT_TYPE_WORLDVIEW}, {"worldviewproj", tnRender::CONSTANT_TYPE_WORLDVIEWPROJ},
    };
    for (const Type& t : types)
        tnRender::SetMaterialProgramConstantType(material.m_Material, tnHashString64(t.m_Name), t.m_Type);
    // This constant gets a value but no type from the table, so it should reach the program
    // exactly as set.
    tnRender::SetMaterialProgramConstant(material.m_Material, tnHashString64("user"), tnVMath::Vector4(0.5f, 1.5f, 2.5f, 3.5f));

    const tnVMath::Matrix4 view = tnVMath::Matrix4::lookAt(tnVMath::Point3(1, 2, 6), tnVMath::Point3(0, 1, 0), tnVMath::Vector3(0, 1, 0));
    const tnVMath::Matrix4 projection = tnVMath::Matrix4::perspective(0.9f, 1.25f, 0.5f, 50.0f);
    tnVMath::Matrix4 world = tnVMath::Matrix4::rotationZ(0.3f) * tnVMath::Matrix4::translation(tnVMath::Vector3(3, -1, 2));
    // The uneven scale matters for the normal matrix: with rotation and translation alone, the
    // upper 3x3 part of the inverse transpose equals that of the world view matrix, and a mix-up
    // of the two could go unnoticed there.
    world = tnVMath::AppendScale(world, tnVMath::Vector3(2, 3, 0.5f));
    const tnVMath::Matrix4 texture = tnVMath::Matrix4::translation(tnVMath::Vector3(0.25f, 0.5f, 0));
    tnRender::SetViewMatrix(m_Render, view);
    tnRender::SetProjectionMatrix(m_Render, projection);

    tnTest::QuadComponent quads(*m_Quad);
    tnRender::RenderObject& ro = quads.Add(material.m_Material, world);
    ro.m_TextureTransform = texture;
    // The uniforms are written during the draw, so the object must be submitted and drawn before
    // anything is read back.
    quads.Submit(m_Render);
    tnRender::DrawRenderList(m_Render, 0, 0);

    const tnVMath::Matrix4 world_view = view * world;
    // The transpose of the inverse; its last column is (0, 0, 0, 1).
    tnVMath::Matrix4 normal = Transpose(tnVMath::Inverse(world_view));
    // The bottom row of an affine inverse is (0, 0, 0, 1), and transposing turns it into the last
    // column. Setting it here removes the rounding error of the general inverse.
    normal.setCol(3, tnVMath::Vector4(0, 0, 0, 1));
    // Vectors are columns, so the product applies the world matrix first, then the view and the
    // projection.
    const tnVMath::Matrix4 expected[] = {projection * view, world, texture, view, projection, normal, world_view, projection * view * world};
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); ++i)
    {
        SCOPED_TRACE(types[i].m_Name);
        tnTest::ExpectNear(expected[i], UniformMatrix(material.m_Material, types[i].m_Name), 1e-4f);
    }
    // Transposing moves the translation of the inverse into the bottom row, where a shader that
    // uses only the 3x3 part does not see it. The checks pin down that it is still uploaded:
    // getElem(0, 3) is column 0, row 3.
    const tnVMath::Matrix4 n = UniformMatrix(material.m_Material, "normal");
    const tnVMath::Vector3 t = tnVMath::Inverse(world_view).getTranslation();
    EXPECT_NEAR(t.getX(), n.getElem(0, 3), 1e-4f);
    EXPECT_NEAR(t.getZ(), n.getElem(2, 3), 1e-4f);

    float user[4];
    glGetUniformfv(tnRender::GetMaterialProgram(material.m_Material), tnRender::GetMaterialConstantLocation(material.m_Material, tnHashString64("user")), user);
    EXPECT_EQ(2.5f, user[2]);
}

TEST_F(RenderMaterialTest, PerObjectConstantSlots)
{
    // Lets the error below print the name c16 in place of a bare hash. It is switched on before
    // the material and the test hash any names.
    tnHashEnableReverseHash(true);
    tnTest::LogCapture log;
    const std::string vp = SeventeenConstantsVP();
    GLMaterial material(m_Render, vp.c_str(), tnTest::TINT_FP, {"a"});
    tnRender::RenderObject ro;
    ro.m_Material = material.m_Material;

    tnRender::EnableRenderObjectConstant(&ro, tnHashString64("c0"), tnVMath::Vector4(1));
    // Setting the same constant again overwrites its slot. Slot 0 now holds 2, and slot 1 still
    // has location -1, which marks it as free.
    tnRender::EnableRenderObjectConstant(&ro, tnHashString64("c0"), tnVMath::Vector4(2));
    EXPECT_EQ(2.0f, ro.m_Constants[0].m_Value.getX());
    EXPECT_EQ(tnRender::GetMaterialConstantLocation(material.m_Material, tnHashString64("c0")), ro.m_Constants[0].m_Location);
    EXPECT_EQ(-1, ro.m_Constants[1].m_Location);

    // A name the program lacks: nothing changes, nothing is logged.
    tnRender::EnableRenderObjectConstant(&ro, tnHashString64("missing"), tnVMath::Vector4(3));
    EXPECT_EQ(-1, ro.m_Constants[1].m_Location);
    EXPECT_EQ(0u, log.Size());

    // Fills slots 1 to 15 in order, so constant cN sits in slot N. The disabling of c5 below
    // counts on this.
    for (int i = 1; i < 16; ++i)
        tnRender::EnableRenderObjectConstant(&ro, tnHashString64(("c" + std::to_string(i)).c_str()), tnVMath::Vector4((float)i));
    // A copy to compare with, since the seventeenth constant must be refused without touching any
    // slot.
    tnRender::RenderObject before = ro;
    tnRender::EnableRenderObjectConstant(&ro, tnHashString64("c16"), tnVMath::Vector4(16));
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Out of per object constant slots, max 16, when setting constant 'c16' '"));
    EXPECT_EQ(0, memcmp(before.m_Constants, ro.m_Constants, sizeof(ro.m_Constants)));

    // Returns the slot that was freed. When the constant is not set, as on the second call, it
    // returns MAX_CONSTANT_COUNT, which is one past the last slot.
    EXPECT_EQ(5u, tnRender::DisableRenderObjectConstant(&ro, tnHashString64("c5")));
    EXPECT_EQ(-1, ro.m_Constants[5].m_Location);
    EXPECT_EQ((uint32_t)tnRender::MAX_CONSTANT_COUNT, tnRender::DisableRenderObjectConstant(&ro, tnHashString64("c5")));
    tnRender::ClearRenderObjectConstants(&ro);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(-1, ro.m_Constants[i].m_Location) << i;
    // The switch is global, so it is turned off for the tests that follow. The checks above are
    // EXPECTs, which do not leave the function, so a failing one does not skip this line.
    tnHashEnableReverseHash(false);
}

TEST_F(RenderMaterialTest, SamplersBindTheirUnitAndOptionallyTheirSampling)
{
    GLMaterial material(m_Render, tnTest::QUAD_VP, TWO_SAMPLERS_FP, {"a"});
    tnRender::Material* m = material.m_Material;
    // The samplers come from the program when the material is created, one for each sampler
    // uniform. Until they are configured they have default filters and wraps and no location.
    ASSERT_EQ(2u, m->m_Samplers.Size());
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, m->m_Samplers[0].m_MinFilter);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_LINEAR, m->m_Samplers[0].m_MagFilter);
    EXPECT_EQ(tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, m->m_Samplers[1].m_VWrap);
    EXPECT_EQ((uint32_t)tnRender::SAMPLER_NO_LOCATION, m->m_Samplers[1].m_Location);

    // Unit 0: the texture's own filtering; unit 1: the sampler's.
    tnRender::SetMaterialSampler(m, tnHashString64("tex0"), 0, tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_WRAP_REPEAT,
                                 tnGraphics::TEXTURE_FILTER_DEFAULT, tnGraphics::TEXTURE_FILTER_DEFAULT);
    tnRender::SetMaterialSampler(m, tnHashString64("tex1"), 1, tnGraphics::TEXTURE_WRAP_MIRRORED_REPEAT, tnGraphics::TEXTURE_WRAP_MIRRORED_REPEAT,
                                 tnGraphics::TEXTURE_FILTER_LINEAR, tnGraphics::TEXTURE_FILTER_LINEAR);
    // Slot 2 does not exist; a hash of 0 or a name the program lacks configures nothing.
    tnRender::Sampler samplers[2] = {m->m_Samplers[0], m->m_Samplers[1]};
    // The program has two samplers, so unit 2 is out of range. This call and the two after it use
    // values unlike the current ones, which makes any write visible in the comparison.
    tnRender::SetMaterialSampler(m, tnHashString64("tex1"), 2, tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_WRAP_REPEAT,
                                 tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);
    tnRender::SetMaterialSampler(m, 0, 1, tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_FILTER_NEAREST,
                                 tnGraphics::TEXTURE_FILTER_NEAREST);
    tnRender::SetMaterialSampler(m, tnHashString64("other"), 1, tnGraphics::TEXTURE_WRAP_REPEAT, tnGraphics::TEXTURE_WRAP_REPEAT,
                                 tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);
    ASSERT_EQ(2u, m->m_Samplers.Size());
    // Compares the raw bytes of both samplers, so a change to any field is caught, the location
    // included.
    EXPECT_EQ(0, memcmp(samplers, m->m_Samplers.Begin(), sizeof(samplers)));

    tnGraphics::HTexture textures[2] = {tnTest::NewColorTexture(m_Graphics, tnTest::RED), tnTest::NewColorTexture(m_Graphics, tnTest::GREEN)};
    tnTest::QuadComponent quads(*m_Quad);
    tnRender::RenderObject& ro = quads.Add(m, tnTest::PixelRect(0, 0, 64, 64));
    ro.m_Textures[0] = textures[0];
    ro.m_Textures[1] = textures[1];
    quads.Submit(m_Render);
    tnRender::DrawRenderList(m_Render, 0, 0);

    const tnGraphics::HProgram program = tnRender::GetMaterialProgram(m);
    GLint unit = -1;
    // The value of a sampler uniform is the number of the texture unit it reads from.
    glGetUniformiv(program, tnRender::GetMaterialConstantLocation(m, tnHashString64("tex0")), &unit);
    EXPECT_EQ(0, unit);
    glGetUniformiv(program, tnRender::GetMaterialConstantLocation(m, tnHashString64("tex1")), &unit);
    EXPECT_EQ(1, unit);
    // With default filters on its sampler, the texture keeps all of its own sampling. Its wrap
    // stays at clamp to edge even though the sampler asks for repeat.
    EXPECT_EQ(GL_NEAREST, TextureParameter(textures[0], GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, TextureParameter(textures[0], GL_TEXTURE_WRAP_S));
    // The second sampler names its filters, so both its filter and its wrap mode replace those of
    // the texture.
    EXPECT_EQ(GL_LINEAR, TextureParameter(textures[1], GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_MIRRORED_REPEAT, TextureParameter(textures[1], GL_TEXTURE_WRAP_T));
    // Red plus green, sampled from both units.
    TN_EXPECT_PIXEL(tnTest::Rgba({255, 255, 0, 255}), 32, 32);

    // The textures belong to the test and not to the render object, and they are deleted only once
    // the drawing and the reading back are done.
    tnGraphics::DeleteTexture(textures[0]);
    tnGraphics::DeleteTexture(textures[1]);
}
