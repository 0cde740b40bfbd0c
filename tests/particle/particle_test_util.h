// Helpers of the particle tests: encoded fixtures, loaded messages, a context
// with a fixed seed clock, and curves set by hand.
#ifndef TN_TESTS_PARTICLE_PARTICLE_TEST_UTIL_H
#define TN_TESTS_PARTICLE_PARTICLE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "particle/particle.h"
#include "particle/particle_private.h"
#include "particle/particle_tdf.h"
#include "tdf/tdf.h"

namespace tnParticleTest
{
    inline std::vector<uint8_t> ReadFixture(const char* name)
    {
        const std::string path = std::string(TN_PARTICLE_FIXTURE_DIR) + "/" + name + ".particlefxc";
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        EXPECT_FALSE(bytes.empty()) << path;
        return bytes;
    }

    // The fixture as a loaded message, for tests that change it before compiling.
    inline tnParticleTDF::ParticleFx* LoadEffect(const char* name)
    {
        std::vector<uint8_t> bytes = ReadFixture(name);
        void* message = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), tnParticleTDF::ParticleFx::m_TDFDescriptor, &message));
        return (tnParticleTDF::ParticleFx*)message;
    }

    inline tnParticle::Prototype* NewPrototype(const char* name)
    {
        std::vector<uint8_t> bytes = ReadFixture(name);
        return tnParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
    }

    // Every segment at the value, flat.
    inline void ConstantCurve(tnParticle::SampledCurve* curve, float value, float spread = 0.0f)
    {
        for (uint32_t k = 0; k < tnParticle::PROPERTY_SAMPLE_COUNT; ++k)
        {
            curve->m_Segments[k].m_X = (float)k / (float)tnParticle::PROPERTY_SAMPLE_COUNT;
            curve->m_Segments[k].m_Y = value;
            curve->m_Segments[k].m_Slope = 0.0f;
        }
        curve->m_Spread = spread;
    }

    // Every state callback, with the awake count and the emitter id.
    struct StateLog
    {
        struct Call
        {
            uint32_t awake;
            tnHash64 id;
            uint32_t state;
            bool operator==(const Call& o) const { return awake == o.awake && id == o.id && state == o.state; }
        };
        std::vector<Call> m_Calls;
    };

    inline void RecordState(uint32_t awake, tnHash64 id, tnParticle::EmitterState state, void* user_data)
    {
        // The user data is the instance's to free: it holds a pointer to the log.
        StateLog* log = *(StateLog**)user_data;
        log->m_Calls.push_back({awake, id, (uint32_t)state});
    }

    inline tnParticle::EmitterStateCallbackData CallbackData(StateLog* log)
    {
        StateLog** user = (StateLog**)malloc(sizeof(StateLog*));
        *user = log;
        tnParticle::EmitterStateCallbackData data;
        data.m_StateChangedCallback = RecordState;
        data.m_UserData = user;
        return data;
    }

    // A context of 8 instances whose seeds come from a fixed clock, and one
    // prototype; both released at the end.
    class ParticleTest : public testing::Test
    {
    protected:
        static constexpr uint32_t SEED_TIME = 1000;

        void SetUp() override
        {
            m_Context = tnParticle::CreateContext(8, 1024);
            tnParticle::SetFixedSeedTime(m_Context, true, SEED_TIME);
            m_Prototype = 0;
        }

        void TearDown() override
        {
            if (m_Context)
                tnParticle::DestroyContext(m_Context);
            if (m_Prototype)
                tnParticle::DeletePrototype(m_Prototype);
        }

        // Compiles the fixture, or the message a test changed, as the prototype.
        void Use(const char* name) { m_Prototype = NewPrototype(name); ASSERT_NE(nullptr, m_Prototype); }
        void Use(tnParticleTDF::ParticleFx* message) { m_Prototype = tnParticle::NewPrototypeFromTDF(message); }

        tnParticle::InstanceHandle Create(const tnParticle::EmitterStateCallbackData* data = 0)
        {
            return tnParticle::CreateInstance(m_Context, m_Prototype, data);
        }

        tnParticle::Instance* Get(tnParticle::InstanceHandle handle) { return tnParticle::GetInstance(m_Context, handle); }
        tnParticle::Emitter* EmitterOf(tnParticle::InstanceHandle handle, uint32_t i = 0) { return &Get(handle)->m_Emitters[i]; }
        tnParticleTDF::Emitter* Record(uint32_t i = 0) { return &m_Prototype->m_Message->m_Emitters[i]; }

        tnParticle::Context*   m_Context;
        tnParticle::Prototype* m_Prototype;
    };
}

#endif
