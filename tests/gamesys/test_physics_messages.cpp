// The collision object component's messages: each registered under its name,
// its id the hash of that name alone, its fields in number order with the
// types receivers read, and its payload size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamesys/physics_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"

namespace
{
    // One expected field. Its place in Expected::m_Fields stands for its number, so index 0 is
    // field number 1 and a reordered row fails the test.
    struct Field
    {
        const char* m_Name;
        uint32_t    m_Type;
    };

    struct Expected
    {
        const tnTDF::MessageDesc* m_Desc;
        const char*               m_Name;
        uint32_t                  m_Size;
        std::vector<Field>        m_Fields;
    };

    // Plain uint32_t copies of the type constants, so that both sides of the type check below are
    // unsigned integers; field.m_Type is cast for the same reason.
    const uint32_t U64 = tnTDF::TYPE_UINT64;
    const uint32_t U32 = tnTDF::TYPE_UINT32;
    const uint32_t F32 = tnTDF::TYPE_FLOAT;
    const uint32_t BOOL = tnTDF::TYPE_BOOL;
    const uint32_t MSG = tnTDF::TYPE_MESSAGE;
}

TEST(PhysicsMessages, FieldsComeInNumberOrderWithTheirTypesAndSizes)
{
    using namespace tnGameSystemTDF;
    // Comes before the table is checked, because each row is also looked up by hash in the
    // registry.
    tnTDF::BuildDescriptorRegistry();
    // The sizes include padding. ray_cast_response has its fraction in bytes 0 to 4, its two
    // 16-byte messages at 16 and 32, its ids at 48 and 56 and request_id at 64; the end at 68 is
    // rounded up to 80. request_velocity has no fields but size 1, as an empty C++ struct still
    // takes one byte.
    const Expected messages[] = {
        {ApplyForce::m_TDFDescriptor, "apply_force", 32, {{"force", MSG}, {"position", MSG}}},
        {CollisionResponse::m_TDFDescriptor, "collision_response", 48,
         {{"other_id", U64}, {"group", U64}, {"other_position", MSG}, {"other_group", U64}, {"own_group", U64}}},
        {ContactPointResponse::m_TDFDescriptor, "contact_point_response", 128,
         {{"position", MSG}, {"normal", MSG}, {"relative_velocity", MSG}, {"distance", F32}, {"applied_impulse", F32},
          {"life_time", F32}, {"mass", F32}, {"other_mass", F32}, {"other_id", U64}, {"other_position", MSG}, {"group", U64},
          {"other_group", U64}, {"own_group", U64}}},
        {TriggerResponse::m_TDFDescriptor, "trigger_response", 40,
         {{"other_id", U64}, {"enter", BOOL}, {"group", U64}, {"other_group", U64}, {"own_group", U64}}},
        {RequestRayCast::m_TDFDescriptor, "request_ray_cast", 48, {{"from", MSG}, {"to", MSG}, {"mask", U32}, {"request_id", U32}}},
        {RayCastResponse::m_TDFDescriptor, "ray_cast_response", 80,
         {{"fraction", F32}, {"position", MSG}, {"normal", MSG}, {"id", U64}, {"group", U64}, {"request_id", U32}}},
        {RayCastMissed::m_TDFDescriptor, "ray_cast_missed", 4, {{"request_id", U32}}},
        {RequestVelocity::m_TDFDescriptor, "request_velocity", 1, {}},
        {VelocityResponse::m_TDFDescriptor, "velocity_response", 32, {{"linear_velocity", MSG}, {"angular_velocity", MSG}}},
        {SetGridShapeHull::m_TDFDescriptor, "set_grid_shape_hull", 24,
         {{"shape", U32}, {"row", U32}, {"column", U32}, {"hull", U32}, {"flip_horizontal", U32}, {"flip_vertical", U32}}},
        {EnableGridShapeLayer::m_TDFDescriptor, "enable_grid_shape_layer", 8, {{"shape", U32}, {"enable", U32}}},
    };
    for (const Expected& e : messages)
    {
        SCOPED_TRACE(e.m_Name);
        EXPECT_STREQ(e.m_Name, e.m_Desc->m_Name);
        EXPECT_EQ(tnHashString64(e.m_Name), e.m_Desc->m_NameHash);
        // Compares pointers: the lookup has to return this very descriptor, not an equal one.
        EXPECT_EQ(e.m_Desc, tnTDF::FindDescriptorByHash(tnHashString64(e.m_Name)));
        EXPECT_EQ(e.m_Size, e.m_Desc->m_Size);
        // An ASSERT, since the loop runs to the descriptor's count and indexes m_Fields with it; a
        // shorter expected list would be read past its end.
        ASSERT_EQ(e.m_Fields.size(), (size_t)e.m_Desc->m_FieldCount);
        for (uint32_t i = 0; i < e.m_Desc->m_FieldCount; ++i)
        {
            const tnTDF::FieldDesc& field = e.m_Desc->m_Fields[i];
            EXPECT_STREQ(e.m_Fields[i].m_Name, field.m_Name);
            // Numbers start at 1 and have no gaps, so a field added in the middle shifts every
            // later one and shows up here.
            EXPECT_EQ(i + 1, field.m_Number) << field.m_Name;
            EXPECT_EQ(e.m_Fields[i].m_Type, (uint32_t)field.m_Type) << field.m_Name;
            EXPECT_EQ(tnTDF::LABEL_REQUIRED, (uint32_t)field.m_Label) << field.m_Name;
        }
    }
}

TEST(PhysicsMessages, ResourceMessagesHaveTheirFieldNumbers)
{
    using namespace tnGameSystemTDF;
    // These rows hold names and numbers, without types, labels or sizes. A row's length is the
    // expected field count.
    const struct
    {
        const tnTDF::MessageDesc* m_Desc;
        std::vector<const char*>  m_Fields; // by number from 1
    } messages[] = {
        {ConvexShape::m_TDFDescriptor, {"shape_type", "data"}},
        {Shape::m_TDFDescriptor, {"shape_type", "position", "rotation", "index", "count"}},
        {CollisionShape::m_TDFDescriptor, {"shapes", "data"}},
        {CollisionObjectDesc::m_TDFDescriptor,
         {"collision_shape", "type", "mass", "friction", "restitution", "group", "mask", "embedded_collision_shape", "linear_damping",
          "angular_damping", "locked_rotation", "bullet"}},
    };
    for (const auto& m : messages)
    {
        SCOPED_TRACE(m.m_Desc->m_Name);
        // Stops the test on a count mismatch, before the loop can index past the expected names.
        ASSERT_EQ(m.m_Fields.size(), (size_t)m.m_Desc->m_FieldCount);
        for (uint32_t i = 0; i < m.m_Desc->m_FieldCount; ++i)
        {
            EXPECT_STREQ(m.m_Fields[i], m.m_Desc->m_Fields[i].m_Name);
            EXPECT_EQ(i + 1, m.m_Desc->m_Fields[i].m_Number);
        }
    }
    // Both values are pinned as plain numbers. The 3D convex shape test also uses the shape type
    // as an index into an array of four counts, which works only while the hull is 3.
    EXPECT_EQ(3, COLLISION_OBJECT_TYPE_TRIGGER);
    EXPECT_EQ(3, SHAPE_TYPE_HULL);
}
