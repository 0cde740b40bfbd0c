// What the physics benchmarks of both back ends share: owners the
// world-transform callbacks read and move, and a step context whose every
// report is counted.
#ifndef TN_BENCH_PHYSICS_COMMON_H
#define TN_BENCH_PHYSICS_COMMON_H

#include <stdint.h>
#include <string.h>

#include "physics/physics.h"

namespace tnBenchPhysics
{
    // One 60 Hz frame, about 16.7 ms; StepContext hands it to each world step as m_DT.
    const float DT = 1.0f / 60.0f;

    struct Owner
    {
        tnTransform::Transform m_Transform;
    };

    // The user data must point to an Owner. The whole transform is copied out, so the caller gets
    // no pointer into the owner.
    inline void GetTransform(void* user_data, tnTransform::Transform& transform)
    {
        transform = ((Owner*)user_data)->m_Transform;
    }

    // Takes position and rotation but no scale, so a moved owner keeps the scale it was set up
    // with.
    inline void SetTransform(void* user_data, const tnVMath::Point3& position, const tnVMath::Quat& rotation)
    {
        Owner* owner = (Owner*)user_data;
        owner->m_Transform.SetTranslation(tnVMath::Vector3(position));
        owner->m_Transform.SetRotation(rotation);
    }

    struct Counts
    {
        // Has no initialiser: whoever creates a Counts must zero it before the first step adds to
        // it.
        uint64_t m_Reports;
    };

    inline bool OnCollision(void*, uint16_t, void*, uint16_t, void* user_data)
    {
        ((Counts*)user_data)->m_Reports++;
        return true;
    }

    // Adds the point's m_GroupA instead of 1, so the point's data is really read. The total
    // therefore depends on the groups in the scene.
    inline bool OnContactPoint(const tnPhysics::ContactPoint& point, void* user_data)
    {
        ((Counts*)user_data)->m_Reports += point.m_GroupA;
        return true;
    }

    // Adds m_Hit, so a response whose m_Hit is zero leaves the sum as it was.
    inline void OnRayCast(const tnPhysics::RayCastResponse& response, const tnPhysics::RayCastRequest&, void* user_data)
    {
        ((Counts*)user_data)->m_Reports += response.m_Hit;
    }

    inline void OnEnter(const tnPhysics::TriggerEnter&, void* user_data) { ((Counts*)user_data)->m_Reports++; }
    inline void OnExit(const tnPhysics::TriggerExit&, void* user_data) { ((Counts*)user_data)->m_Reports++; }

    // Every report on, each counted in counts.
    inline tnPhysics::StepWorldContext StepContext(Counts* counts)
    {
        tnPhysics::StepWorldContext context;
        context.m_DT = DT;
        context.m_CollisionCallback = OnCollision;
        // The same pointer goes into five user data fields, so counts must outlive each step taken
        // with this context.
        context.m_CollisionUserData = counts;
        context.m_ContactPointCallback = OnContactPoint;
        context.m_ContactPointUserData = counts;
        context.m_RayCastCallback = OnRayCast;
        context.m_RayCastUserData = counts;
        context.m_TriggerEnteredCallback = OnEnter;
        context.m_TriggerEnteredUserData = counts;
        context.m_TriggerExitedCallback = OnExit;
        context.m_TriggerExitedUserData = counts;
        return context;
    }

    // FNV-1a over the bits of final poses, to show two sides end alike.
    struct PoseHash
    {
        uint32_t m_Value = 2166136261u;

        // The order of calls matters, and 0.0f and -0.0f hash differently because bits are hashed,
        // not values.
        void Add(float f)
        {
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            // Shifts take the low byte first whatever the machine's byte order: 1.0f is 0x3f800000
            // and feeds 00, 00, 80, 3f.
            for (uint32_t i = 0; i < 4; ++i)
                m_Value = (m_Value ^ ((bits >> (8 * i)) & 0xff)) * 16777619u;
        }
    };

    // The engine's default context settings.
    inline tnPhysics::NewContextParams ContextParams()
    {
        tnPhysics::NewContextParams params;
        params.m_RayCastLimit2D = 64;
        params.m_RayCastLimit3D = 128;
        params.m_TriggerOverlapCapacity = 16;
        params.m_AllowDynamicTransforms = 1;
        return params;
    }
}

#endif
