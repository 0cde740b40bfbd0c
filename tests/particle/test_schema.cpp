/*
 * Checks that the message descriptors of the particle schema agree with encoded effects. Fixtures
 * are loaded into message structs, which are then either saved again and compared byte for byte or
 * inspected field by field. Messages loaded here never reach a prototype, so the tests free them
 * with FreeLoadedMessage.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "particle/particle_tdf.h"
#include "particle/particle_test_util.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"

using namespace tnParticleTest;

// Loading protoc's bytes and saving them again gives the same bytes, for
// every message of the schema.
TEST(ParticleSchema, MessagesRoundTripThroughTheEncoder)
{
    // The descriptor tells the loader how to read the bytes and the saver how to write them, so
    // the loop can treat messages of different types alike through a void pointer.
    struct Case { const char* fixture; const tnTDF::MessageDesc* desc; };
    const Case cases[] = {
        { "full", tnParticleTDF::ParticleFx::m_TDFDescriptor },
        { "msg_spline_point", tnParticleTDF::SplinePoint::m_TDFDescriptor },
        { "msg_particle_property", tnParticleTDF::ParticleProperty::m_TDFDescriptor },
        { "msg_emitter_property", tnParticleTDF::EmitterProperty::m_TDFDescriptor },
        { "msg_modifier_property", tnParticleTDF::ModifierProperty::m_TDFDescriptor },
        { "msg_modifier", tnParticleTDF::Modifier::m_TDFDescriptor },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        std::vector<uint8_t> bytes = ReadFixture(c.fixture);
        // Without this check an empty fixture could pass, as there would be nothing to compare.
        ASSERT_FALSE(bytes.empty());
        void* message = 0;
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), c.desc, &message));
        tnArray<uint8_t> saved;
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(message, c.desc, saved));
        // Comparing bytes catches more than comparing fields would: a field the descriptor lacks,
        // or one written with another number, type or order, changes the output even if no test
        // reads it.
        EXPECT_EQ(bytes, std::vector<uint8_t>(saved.Begin(), saved.End()));
        tnTDF::FreeLoadedMessage(message);
    }
}

// The optional fields whose defaults the next test checks hold other values here, such as the
// screen blend mode instead of alpha and a start offset of 1.5 instead of 0. A field the loader
// skipped would therefore show up as its default and fail.
TEST(ParticleSchema, FullEffectLoadsEveryField)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("full");
    ASSERT_NE(nullptr, fx);
    // The counts are asserted first because the lines below index into these arrays.
    ASSERT_EQ(1u, fx->m_Emitters.m_ArrayCount);
    ASSERT_EQ(1u, fx->m_Modifiers.m_ArrayCount);
    const tnParticleTDF::Emitter& e = fx->m_Emitters[0];
    EXPECT_STREQ("full", e.m_Id);
    EXPECT_EQ(tnParticleTDF::PLAY_MODE_LOOP, e.m_Mode);
    EXPECT_FLOAT_EQ(2.5f, e.m_Duration);
    EXPECT_EQ(tnParticleTDF::EMISSION_SPACE_EMITTER, e.m_Space);
    EXPECT_FLOAT_EQ(4.0f, e.m_Position.m_D);
    EXPECT_FLOAT_EQ(0.70710677f, e.m_Rotation.m_W);
    EXPECT_STREQ("/full.tilesource", e.m_TileSource);
    EXPECT_STREQ("flame", e.m_Animation);
    EXPECT_STREQ("/full.material", e.m_Material);
    EXPECT_EQ(tnParticleTDF::BLEND_MODE_SCREEN, e.m_BlendMode);
    EXPECT_EQ(tnParticleTDF::PARTICLE_ORIENTATION_ANGULAR_VELOCITY, e.m_ParticleOrientation);
    EXPECT_FLOAT_EQ(0.5f, e.m_InheritVelocity);
    EXPECT_EQ(100u, e.m_MaxParticleCount);
    EXPECT_EQ(tnParticleTDF::EMITTER_TYPE_SPHERE, e.m_Type);
    EXPECT_FLOAT_EQ(0.25f, e.m_StartDelay);
    ASSERT_EQ(2u, e.m_Properties.m_ArrayCount);
    EXPECT_EQ(tnParticleTDF::EMITTER_KEY_PARTICLE_ANGULAR_VELOCITY, e.m_Properties[1].m_Key);
    EXPECT_FLOAT_EQ(0.125f, e.m_Properties[1].m_Spread);
    ASSERT_EQ(2u, e.m_Properties[0].m_Points.m_ArrayCount);
    EXPECT_FLOAT_EQ(2.0f, e.m_Properties[0].m_Points[1].m_TY);
    ASSERT_EQ(1u, e.m_ParticleProperties.m_ArrayCount);
    EXPECT_EQ(tnParticleTDF::PARTICLE_KEY_ALPHA, e.m_ParticleProperties[0].m_Key);
    ASSERT_EQ(1u, e.m_Modifiers.m_ArrayCount);
    EXPECT_EQ(tnParticleTDF::MODIFIER_TYPE_VORTEX, e.m_Modifiers[0].m_Type);
    EXPECT_EQ(1u, e.m_Modifiers[0].m_UseDirection);
    EXPECT_FLOAT_EQ(-3.0f, e.m_Modifiers[0].m_Position.m_Z);
    EXPECT_EQ(tnParticleTDF::MODIFIER_KEY_MAX_DISTANCE, e.m_Modifiers[0].m_Properties[0].m_Key);
    EXPECT_EQ(tnParticleTDF::SIZE_MODE_AUTO, e.m_SizeMode);
    EXPECT_FLOAT_EQ(0.125f, e.m_StartDelaySpread);
    EXPECT_FLOAT_EQ(0.5f, e.m_DurationSpread);
    EXPECT_TRUE(e.m_StretchWithVelocity);
    EXPECT_FLOAT_EQ(1.5f, e.m_StartOffset);
    // Modifiers exist at two levels: this drag belongs to the whole effect, while the vortex above
    // belongs to the emitter. Different types show that the two lists are not mixed up.
    EXPECT_EQ(tnParticleTDF::MODIFIER_TYPE_DRAG, fx->m_Modifiers[0].m_Type);
    tnTDF::FreeLoadedMessage(fx);
}

// basic.txt sets only the required fields and a few curves.
TEST(ParticleSchema, OptionalFieldsTakeTheirDefaults)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    ASSERT_NE(nullptr, fx);
    const tnParticleTDF::Emitter& e = fx->m_Emitters[0];
    EXPECT_STREQ("emitter", e.m_Id);
    EXPECT_EQ(tnParticleTDF::BLEND_MODE_ALPHA, e.m_BlendMode);
    EXPECT_EQ(tnParticleTDF::PARTICLE_ORIENTATION_DEFAULT, e.m_ParticleOrientation);
    EXPECT_EQ(tnParticleTDF::SIZE_MODE_MANUAL, e.m_SizeMode);
    EXPECT_FALSE(e.m_StretchWithVelocity);
    const float zeros[] = { e.m_InheritVelocity, e.m_StartDelay, e.m_StartDelaySpread, e.m_DurationSpread, e.m_StartOffset };
    for (float v : zeros)
        EXPECT_EQ(0.0f, v);
    // The default rotation is the identity, whose w is 1; a quaternion of all zeros would not be a
    // rotation.
    EXPECT_FLOAT_EQ(1.0f, e.m_Rotation.m_W);
    EXPECT_EQ(0u, e.m_Modifiers.m_ArrayCount);
    tnTDF::FreeLoadedMessage(fx);
}

// Lookup uses the schema's own message names, in lower case with underscores, and not the names of
// the C++ types. The stored hash must equal tnHashString64 of that plain name, so that code
// holding only a hash can find the same message.
TEST(ParticleSchema, MessagesAreRegisteredByName)
{
    // The registry is built before the first lookup, as FindDescriptorByName searches it.
    tnTDF::BuildDescriptorRegistry();
    const char* names[] = { "particle_fx", "emitter", "property", "particle_property", "modifier", "spline_point" };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const tnTDF::MessageDesc* desc = tnTDF::FindDescriptorByName(name);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(tnHashString64(name), desc->m_NameHash);
    }
    // The lookup returns the type's own static descriptor, so callers may compare descriptors by
    // pointer.
    EXPECT_EQ(tnParticleTDF::Emitter::m_TDFDescriptor, tnTDF::FindDescriptorByName("emitter"));
}
