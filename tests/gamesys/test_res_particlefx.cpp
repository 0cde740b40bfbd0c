// Particle-effect and emitter resources: each emitter's tile source and
// material, recreates in place, an undecodable recreate, and the deprecated
// emitter placeholder.
#include "gamesys/bridge_test_util.h"

#include "common/log_capture.h"
#include "gamesys/resources/res_particlefx.h"

namespace
{
    class ParticleFxResourceTest : public tnTest::BridgeResourceTest
    {
    };
}

TEST_F(ParticleFxResourceTest, EveryEmitterHoldsItsTileSourceAndMaterial)
{
    tnParticle::Prototype* prototype = Get<tnParticle::Prototype>("/res_two_emitters.particlefxc");
    ASSERT_NE(nullptr, prototype);
    // Fatal on a mismatch, because the loop below indexes emitters 0 and 1.
    ASSERT_EQ(2u, tnParticle::GetEmitterCount(prototype));
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Descriptor("/tiles.texturesetc").m_Resource, tnParticle::GetTileSource(prototype, i)) << i;
        EXPECT_EQ(Descriptor("/sprite.materialc").m_Resource, tnParticle::GetMaterial(prototype, i)) << i;
    }
    // References are counted per emitter, not per effect. Two emitters sharing one tile source and
    // one material give 2 and 2, and destroying the effect must return both of each.
    EXPECT_EQ(std::vector<uint32_t>({2, 2}), RefCounts({"/tiles.texturesetc", "/sprite.materialc"}));
    Release(prototype);
    EXPECT_EQ(std::vector<uint32_t>({0, 0}), RefCounts({"/tiles.texturesetc", "/sprite.materialc"}));
}

TEST_F(ParticleFxResourceTest, ARecreateRecompilesInPlaceAndAnUndecodableOneKeepsTheEffect)
{
    const std::vector<const char*> first = {"/tiles.texturesetc", "/sprite.materialc"};
    const std::vector<const char*> second = {"/frames.texturesetc", "/sprite2.materialc"};
    tnParticle::Prototype* prototype = Get<tnParticle::Prototype>("/res_two_emitters.particlefxc");
    ASSERT_NE(nullptr, prototype);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/res_two_emitters.particlefxc", "res_other_emitter.particlefxc"));
    // The prototype keeps its address while its emitters are replaced, so pointers held elsewhere
    // stay valid.
    EXPECT_EQ(prototype, Descriptor("/res_two_emitters.particlefxc").m_Resource);
    ASSERT_EQ(1u, tnParticle::GetEmitterCount(prototype));
    EXPECT_EQ(Descriptor("/frames.texturesetc").m_Resource, tnParticle::GetTileSource(prototype, 0));
    EXPECT_EQ(Descriptor("/sprite2.materialc").m_Resource, tnParticle::GetMaterial(prototype, 0));
    // The effect went from two emitters to one. The old resources drop from 2 references to 0, and
    // the new ones get one each.
    EXPECT_EQ(std::vector<uint32_t>({0, 0}), RefCounts(first));
    EXPECT_EQ(std::vector<uint32_t>({1, 1}), RefCounts(second));

    // Decoding fails before any emitter is touched, so the emitter count, tile source and
    // references below are those of the previous content.
    EXPECT_EQ(tnResource::RESULT_INVALID_DATA, SetUndecodable("/res_two_emitters.particlefxc"));
    ASSERT_EQ(1u, tnParticle::GetEmitterCount(prototype));
    EXPECT_EQ(Descriptor("/frames.texturesetc").m_Resource, tnParticle::GetTileSource(prototype, 0));
    EXPECT_EQ(std::vector<uint32_t>({1, 1}), RefCounts(second));

    // A recreate whose new emitter fails gives back both the old and the new resources.
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/res_two_emitters.particlefxc", "res_no_material.particlefxc"));
    // Unlike the undecodable case, this failure comes after the old emitters have let go of their
    // resources. The prototype is left holding none of them, though it still exists and must be
    // released.
    EXPECT_EQ(std::vector<uint32_t>({0, 0}), RefCounts(second));
    EXPECT_EQ(std::vector<uint32_t>({0, 0}), RefCounts(first));

    // Nothing is released twice.
    Release(prototype);
    EXPECT_EQ(0u, RefCount("/res_two_emitters.particlefxc"));
}

TEST_F(ParticleFxResourceTest, AnEmitterFileLoadsAsAPlaceholderWithAWarning)
{
    // Starts before the load, because the warning is logged while the resource is being created.
    tnTest::LogCapture log;
    void* emitter = Get<void>("/old.emitterc");
    // The placeholder is a non-null marker value, not an address. It can be compared and released
    // but must not be dereferenced.
    EXPECT_EQ((void*)1, emitter);
    EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: /old.emitterc will not be loaded since emitter files are deprecated")) << log.All();
    // A reload succeeds and leaves the marker in place, so a changed emitter file does not turn
    // into an error.
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/old.emitterc", 0));
    EXPECT_EQ((void*)1, Descriptor("/old.emitterc").m_Resource);
    Release(emitter);
    EXPECT_EQ(0u, RefCount("/old.emitterc"));
}
