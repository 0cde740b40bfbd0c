/*
 * Tests how a rig instance's pose becomes vertices. The fixture tests create an instance, pose it
 * where needed by playing an animation and calling Update or by writing slot state straight into
 * it, and then generate vertices to compare with values worked out by hand. Expected positions
 * include a fixed model scale and translation, so the model matrix is checked along with the
 * skinning. Update is called with a zero step, which applies a newly played animation without
 * moving time on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/vmath_expect.h"
#include "rig/rig_test_util.h"

using namespace tnRigTest;

namespace
{
    // Scale 2, then (10, 20, 0).
    const tnVMath::Matrix4 MODEL = tnVMath::AppendScale(tnVMath::Matrix4::translation(tnVMath::Vector3(10, 20, 0)), tnVMath::Vector3(2, 2, 2));

    // VERTEX and the format argument must be chosen as a pair by the caller; the byte count check
    // in Generate catches a pair whose sizes differ.
    class RigSkinTest : public RigTest
    {
    protected:
        // Generates the instance's vertices, checking the count against the bytes written.
        template <typename VERTEX>
        std::vector<VERTEX> Generate(tnRig::RigInstance* instance, tnRig::RigVertexFormat format,
                                     const tnVMath::Vector4& colour = tnVMath::Vector4(1.0f),
                                     const tnVMath::Matrix4& normal_matrix = tnVMath::Matrix4::identity())
        {
            const uint32_t count = tnRig::GetVertexCount(instance);
            // The spare element keeps data() pointing at real storage when the count is 0; it is
            // dropped again before returning.
            std::vector<VERTEX> vertices(count + 1);
            uint8_t* begin = (uint8_t*)vertices.data();
            uint8_t* end = (uint8_t*)tnRig::GenerateVertexData(m_Context, instance, MODEL, normal_matrix, colour, format, begin);
            // GenerateVertexData returns the position just after its last write, so nine spine
            // vertices must end 9 * 36 = 324 bytes after begin.
            EXPECT_EQ(count * sizeof(VERTEX), (size_t)(end - begin));
            vertices.resize(count);
            return vertices;
        }
    };

    tnVMath::Vector3 Position(const tnRig::RigSpineModelVertex& v) { return tnVMath::Vector3(v.x, v.y, v.z); }
    tnVMath::Vector3 Position(const tnRig::RigModelVertex& v) { return tnVMath::Vector3(v.x, v.y, v.z); }
    // Applies MODEL by hand to a point in the plane: (6, 1) becomes (2 * 6 + 10, 2 * 1 + 20, 0) =
    // (22, 22, 0).
    tnVMath::Vector3 Model(float x, float y) { return tnVMath::Vector3(2 * x + 10, 2 * y + 20, 0); }
}

TEST(RigVertexLayouts, SpineVerticesAre36BytesAndModelVertices32)
{
    // These sizes are the strides of the written buffer, so padding or an extra member would shift
    // each vertex after the first.
    EXPECT_EQ(36u, sizeof(tnRig::RigSpineModelVertex));
    EXPECT_EQ(32u, sizeof(tnRig::RigModelVertex));
}

TEST_F(RigSkinTest, AtTheBindPoseSkinningKeepsOnlyTheModelTransform)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    // Body (6 vertices) and the first hat (3).
    ASSERT_EQ(9u, tnRig::GetVertexCount(instance));
    const std::vector<tnRig::RigSpineModelVertex> vertices = Generate<tnRig::RigSpineModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_SPINE);
    // Triangles are written out without sharing vertices, which is why the body's (6, 0) and (6,
    // 1) each appear twice. In the bind pose the bones cancel out, leaving (9, 0) at (28, 20, 0).
    const tnVMath::Vector3 expected[] = { Model(0, 0), Model(6, 0), Model(6, 1), Model(6, 0), Model(9, 0), Model(6, 1),
                                          Model(0, 2), Model(1, 2), Model(0, 3) };
    for (uint32_t v = 0; v < 9; ++v)
        tnTest::ExpectNear(expected[v], Position(vertices[v]), 1e-4f);
}

TEST_F(RigSkinTest, APosedChainMovesItsWeightedPositions)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    tnRig::PlayAnimation(instance, H("bend"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    // Even with a zero step this is needed: it brings the pose to the start of "bend", where the
    // arm is already turned.
    tnRig::Update(m_Context, 0.0f);
    // The normal matrix doubles and also carries a translation of 7. Expected normals of length 2
    // with no 7 in them show that the translation is ignored and the length kept.
    const std::vector<tnRig::RigModelVertex> vertices = Generate<tnRig::RigModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_MODEL,
        tnVMath::Vector4(1.0f), tnVMath::Matrix4(tnVMath::Vector4(2, 0, 0, 0), tnVMath::Vector4(0, 2, 0, 0),
                                                 tnVMath::Vector4(0, 0, 2, 0), tnVMath::Vector4(7, 7, 7, 1)));
    ASSERT_EQ(9u, vertices.size());
    // The arm turns a quarter about its origin (2, 0): (6, 0) on the arm goes to (2, 4),
    // (9, 0) on the hand to (2, 7), and (6, 1), half on each, to (1, 4).
    const tnVMath::Vector3 positions[] = { Model(0, 0), Model(2, 4), Model(1, 4), Model(2, 4), Model(2, 7), Model(1, 4) };
    // Normals turn with their weights and take the normal matrix's upper 3x3, unnormalised.
    const tnVMath::Vector3 normals[] = { tnVMath::Vector3(2, 0, 0), tnVMath::Vector3(0, 2, 0), tnVMath::Vector3(0, 2, 0),
                                         tnVMath::Vector3(0, 0, 2), tnVMath::Vector3(0, 0, 2), tnVMath::Vector3(0, 0, 2) };
    // Only the six body vertices have weights worth tracing. For (6, 1) the offset from the arm's
    // origin is (4, 1), which turns to (-1, 4) and lands at (1, 4), or (12, 28, 0) after the model
    // matrix.
    for (uint32_t v = 0; v < 6; ++v)
    {
        SCOPED_TRACE(v);
        tnTest::ExpectNear(positions[v], Position(vertices[v]), 1e-4f);
        tnTest::ExpectNear(normals[v], tnVMath::Vector3(vertices[v].nx, vertices[v].ny, vertices[v].nz), 1e-5f);
    }
    // The hat has no normal indices.
    for (uint32_t v = 6; v < 9; ++v)
        tnTest::ExpectNear(tnVMath::Vector3(0, 0, 1), tnVMath::Vector3(vertices[v].nx, vertices[v].ny, vertices[v].nz));
}

TEST_F(RigSkinTest, TextureCoordinatesAndColours)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    const std::vector<tnRig::RigSpineModelVertex> vertices =
        Generate<tnRig::RigSpineModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_SPINE, tnVMath::Vector4(0.5f, 1, 1, 1));
    ASSERT_EQ(9u, vertices.size());
    struct Expected { float u, v; tnVMath::Vector4 colour; };
    // The body has no coordinate indices: vertex v reads pair position_indices[v].
    // Colour: slot colour x mesh colour x the argument.
    const tnVMath::Vector4 body(0.5f, 1, 1, 0.5f);
    // The argument halves red alone, so slot and mesh colour must multiply to (1, 0.5, 0.5, 1) for
    // the hat and (1, 1, 1, 0.5) for the body.
    const tnVMath::Vector4 hat(0.5f, 0.5f, 0.5f, 1);
    const Expected expected[] = {
        { 0, 0, body }, { 0.5f, 0, body }, { 0.5f, 1, body }, { 0.5f, 0, body }, { 1, 0, body }, { 0.5f, 1, body },
        { 0.125f, 0.5f, hat }, { 0.25f, 0.75f, hat }, { 0.125f, 0.5f, hat },
    };
    for (uint32_t v = 0; v < 9; ++v)
    {
        SCOPED_TRACE(v);
        // Coordinates are compared exactly, since no matrix applies to them; colours are products
        // and get a tolerance.
        EXPECT_EQ(expected[v].u, vertices[v].u);
        EXPECT_EQ(expected[v].v, vertices[v].v);
        tnTest::ExpectNear(expected[v].colour, tnVMath::Vector4(vertices[v].r, vertices[v].g, vertices[v].b, vertices[v].a));
    }
}

TEST_F(RigSkinTest, SlotsShowingNothingAddNoVertices)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    // m_Body and m_Hat select from a slot's attachments: 0 shows a mesh, 1 on the body is a choice
    // that holds no mesh, and -1 selects nothing. The counts follow from 6 body and 3 hat
    // vertices.
    struct Case { const char* m_Name; int32_t m_Body; int32_t m_Hat; uint32_t m_Count; };
    const Case cases[] = {
        { "both shown", 0, 0, 9 },
        { "body on its empty choice", 1, 0, 3 },
        { "no hat", 0, -1, 6 },
        { "nothing", 1, -1, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        instance->m_MeshSlotPose[0].m_ActiveAttachment = c.m_Body;
        instance->m_MeshSlotPose[1].m_ActiveAttachment = c.m_Hat;
        EXPECT_EQ(c.m_Count, tnRig::GetVertexCount(instance));
        // What matters here is the byte comparison inside Generate, which holds counting and
        // writing to the same rule for hidden slots.
        EXPECT_EQ(c.m_Count, Generate<tnRig::RigSpineModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_SPINE).size());
    }

    // The animation that hides both.
    tnRig::PlayAnimation(instance, H("hide"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    tnRig::Update(m_Context, 0.0f);
    EXPECT_EQ(0u, tnRig::GetVertexCount(instance));

    // A single-slot skin showing nothing returns the pointer as given.
    data.m_MeshSet->m_SlotCount = 1;
    // Shortened together with the set's slot count, so that the two agree on a single slot.
    data.m_MeshSet->m_MeshEntries[0].m_MeshSlots.m_ArrayCount = 1;
    instance->m_MeshSlotPose[0].m_ActiveAttachment = 1;
    // Smaller than one vertex, which is enough because nothing may be written; only the returned
    // pointer is compared.
    uint8_t buffer[4];
    EXPECT_EQ(buffer, tnRig::GenerateVertexData(m_Context, instance, MODEL, MODEL, tnVMath::Vector4(1.0f), tnRig::RIG_VERTEX_FORMAT_SPINE, buffer));
    // Without skin nothing is written either.
    instance->m_MeshEntry = 0;
    // A null mesh entry means no skin, so both calls have to test it before they go through any
    // slots.
    EXPECT_EQ(0u, tnRig::GetVertexCount(instance));
    EXPECT_EQ(buffer, tnRig::GenerateVertexData(m_Context, instance, MODEL, MODEL, tnVMath::Vector4(1.0f), tnRig::RIG_VERTEX_FORMAT_MODEL, buffer));
}

TEST_F(RigSkinTest, SlotsAreWrittenInDrawOrder)
{
    RigData data(0, "slots", 0);
    tnRig::RigInstance* instance = Create(data);
    // Entry k names the slot drawn at position k. Position 0 draws slot 2, so the first three
    // vertices have x = 2 * 2 + 10 = 14.
    const uint32_t order[] = { 2, 0, 1, 3 };
    for (uint32_t k = 0; k < 4; ++k)
        instance->m_DrawOrder[k] = order[k];
    const std::vector<tnRig::RigSpineModelVertex> vertices = Generate<tnRig::RigSpineModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_SPINE);
    ASSERT_EQ(12u, vertices.size());
    // Slot s's triangle lies at x = s; without skeleton only the model matrix applies.
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(2.0f * order[k] + 10.0f, vertices[k * 3 + i].x) << "position " << k;
}

// A root stretched to (2, 1, 1) and an arm one unit out, turned a quarter:
// where the arm's vertex at (6, 0) lands.
TEST_F(RigSkinTest, LocalBoneScalingAndInheritedScale)
{
    struct Case { const char* m_Name; bool m_LocalBoneScaling; bool m_InheritScale; float m_X; float m_Y; };
    // At bind the arm's origin is (2, 0). With matrices and inherited scale the vertex is 2 units
    // along the arm, as 2 * (1 + 2) = 6; turned it is (1, 2) before the stretch and (2, 2) after.
    // With transforms those 2 units are scaled to 4 before the turn, giving (2, 4). Without
    // inherited scale the vertex is 4 unscaled units along, which also gives (2, 4).
    const Case cases[] = {
        // Matrices: the parent's stretch applies after the turn.
        { "matrices", false, true, 2, 2 },
        // Transforms: the scale stays with the bone and turns with it.
        { "transforms", true, true, 2, 4 },
        // Without inherited scale the stretch moves only the arm's origin.
        { "matrices, own scale", false, false, 2, 4 },
        { "transforms, own scale", true, false, 2, 4 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Loaded anew for each case, so the flags changed below do not carry over.
        RigData data("stretch", "skins", "animations");
        data.m_Skeleton->m_LocalBoneScaling = c.m_LocalBoneScaling;
        data.m_Skeleton->m_Bones[1].m_InheritScale = c.m_InheritScale;
        // The bind pose is computed from the bones, so it is rebuilt after the flag changes and
        // before Create uses it.
        tnRig::CreateBindPose(data.m_Skeleton->m_Bones, data.m_BindPose);
        tnRig::RigInstance* instance = Create(data);
        ASSERT_NE(nullptr, instance);
        tnRig::PlayAnimation(instance, H("bend"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
        tnRig::Update(m_Context, 0.0f);
        const std::vector<tnRig::RigSpineModelVertex> vertices = Generate<tnRig::RigSpineModelVertex>(instance, tnRig::RIG_VERTEX_FORMAT_SPINE);
        ASSERT_EQ(9u, vertices.size());
        tnTest::ExpectNear(Model(0, 0), Position(vertices[0]), 1e-4f);
        tnTest::ExpectNear(Model(c.m_X, c.m_Y), Position(vertices[1]), 1e-4f);
        // The instance has to go before data, which ends with this iteration.
        DestroyNow(instance);
    }
}
