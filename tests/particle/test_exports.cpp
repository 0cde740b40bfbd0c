/*
 * Checks the flat Particle_ functions against the same internal state that the C++ interface works
 * on. Calls go in through the exported functions, and results are read from the prototype,
 * instance or emitter behind the handle. The points of interest are what crosses the boundary:
 * pointers to messages, vectors passed as plain floats, and booleans passed as bytes.
 */
#include <gtest/gtest.h>

#include "particle/particle_exports.h"
#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    class ParticleExports : public ParticleTest
    {
    };
}

TEST_F(ParticleExports, PrototypeFromALoadedMessage)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("blend");
    ASSERT_NE(nullptr, fx);
    m_Prototype = Particle_NewPrototypeFromTDF(fx);
    ASSERT_NE(nullptr, m_Prototype);
    // The prototype keeps the caller's message itself, not a copy.
    EXPECT_EQ(fx, m_Prototype->m_Message);
    EXPECT_EQ(3u, Particle_GetEmitterCount(m_Prototype));
    EXPECT_STREQ("/b.material", Particle_GetMaterialPath(m_Prototype, 2));
}

// Vectors are read as floats wherever they lie; the aligned vector types are
// never loaded through the caller's pointer.
TEST_F(ParticleExports, VectorsAreCopiedFromUnalignedFloats)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Particle_CreateInstance(m_Context, m_Prototype, 0);
    // One buffer serves four overlapping reads. The position at + 1 and the colour at + 9 begin
    // four bytes past a 16-byte boundary, where an aligned vector load could fault; the rotation
    // at + 4 and the constant at + 8 lie on one.
    alignas(16) float storage[13] = { 0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.70710677f, 0.70710677f, 0.0f, 0.5f, 0.25f, 1.0f, 0.75f };
    Particle_SetPosition(m_Context, handle, storage + 1);
    Particle_SetRotation(m_Context, handle, storage + 4);
    Particle_SetRenderConstant(m_Context, handle, Particle_Hash("emitter"), Particle_Hash("tint"), storage + 8);
    const tnParticle::Instance* instance = Get(handle);
    EXPECT_EQ(1.0f, instance->m_WorldTransform.m_Translation.getX());
    EXPECT_EQ(3.0f, instance->m_WorldTransform.m_Translation.getZ());
    EXPECT_EQ(0.70710677f, instance->m_WorldTransform.m_Rotation.getZ());
    const tnParticle::Emitter* emitter = EmitterOf(handle);
    ASSERT_EQ(1u, emitter->m_RenderConstants.Size());
    EXPECT_EQ(0.25f, emitter->m_RenderConstants[0].m_Value.getZ());
    EXPECT_EQ(tnHashString64("tint"), emitter->m_RenderConstants[0].m_NameHash);

    uint32_t used = 0;
    std::vector<float> vertices(216);
    Particle_StartInstance(m_Context, handle);
    Particle_Update(m_Context, 0.25f, 0);
    Particle_GenerateVertexData(m_Context, 0.25f, handle, 0, storage + 9, vertices.data(), 216 * 4, &used, tnParticle::VERTEX_FORMAT_GUI);
    // The size is in bytes: 0.25 s at 10 a second gives 2 particles of 216 bytes, while the buffer
    // has room for 4.
    ASSERT_EQ(2u * 216u, used);
    // GUI layout: colour in floats 5 to 8, the caller's times the particle's white.
    EXPECT_EQ(0.5f, vertices[5]);
    EXPECT_EQ(0.75f, vertices[8]);
}

TEST_F(ParticleExports, BooleansAreOneByte)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Particle_CreateInstance(m_Context, m_Prototype, 0);
    // Any nonzero byte counts as true. The 2 must set just the one flag and not be copied into the
    // flags as bits.
    Particle_SetScaleAlongZ(m_Context, handle, 2);
    EXPECT_EQ(tnParticle::INSTANCE_FLAG_SCALE_ALONG_Z, Get(handle)->m_Flags);
    Particle_SetScaleAlongZ(m_Context, handle, 0);
    EXPECT_EQ(0, Get(handle)->m_Flags);
    EXPECT_EQ(1u, Particle_IsSleeping(m_Context, handle));
    Particle_StartInstance(m_Context, handle);
    EXPECT_EQ(0u, Particle_IsSleeping(m_Context, handle));
    const uint8_t junk[] = { 0x0A, 0x7F };
    // A reload that cannot read its data reports failure as 0.
    EXPECT_EQ(0u, Particle_ReloadPrototype(m_Prototype, junk, sizeof(junk)));
}
