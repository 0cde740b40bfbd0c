// Record initialisers and the checks both back ends share.
#include "physics/physics_private.h"

#include <algorithm>

namespace tnPhysics
{
    const char* const LOG_DOMAIN = "PHYSICS";

    static const char* const PHYSICS_SOCKET_NAME = "@physics";

    // The ray-cast limits start at 0, and a queue without capacity counts as full in QueueRayCast,
    // so a caller that wants queued casts has to raise them.
    NewContextParams::NewContextParams()
    : m_Gravity(0.0f, -10.0f, 0.0f)
    , m_WorldCount(4)
    , m_Scale(1.0f)
    , m_ContactImpulseLimit(0.0f)
    , m_TriggerOverlapThreshold(0.0f)
    , m_RayCastLimit2D(0)
    , m_RayCastLimit3D(0)
    , m_TriggerOverlapCapacity(0)
    , m_AllowDynamicTransforms(0)
    {
    }

    NewWorldParams::NewWorldParams()
    : m_WorldMin(-1000.0f, -1000.0f, -1000.0f)
    , m_WorldMax(1000.0f, 1000.0f, 1000.0f)
    , m_GetWorldTransformCallback(0)
    , m_SetWorldTransformCallback(0)
    {
    }

    // The defaults pass CheckCollisionObjectData as they stand: dynamic with mass 1. A caller that
    // changes the type to static, kinematic or trigger must also set the mass to 0, or the record
    // is refused.
    CollisionObjectData::CollisionObjectData()
    : m_UserData(0)
    , m_Type(COLLISION_OBJECT_TYPE_DYNAMIC)
    , m_Mass(1.0f)
    , m_Friction(0.5f)
    , m_Restitution(0.0f)
    , m_LinearDamping(0.0f)
    , m_AngularDamping(0.0f)
    , m_Group(1)
    , m_Mask(1)
    , m_LockedRotation(0)
    , m_Bullet(0)
    , m_Enabled(1)
    {
    }

    // The ignored user data starts as all one bits instead of null, because null is what an object
    // without user data carries and such objects would then be skipped. The mask starts with all
    // 16 group bits set.
    RayCastRequest::RayCastRequest()
    : m_IgnoredUserData((void*)~(uintptr_t)0)
    , m_UserData(0)
    , m_UserId(0)
    , m_Mask(0xffff)
    , m_AllHits(0)
    {
    }

    RayCastResponse::RayCastResponse()
    : m_Fraction(1.0f)
    , m_UserData(0)
    , m_Group(0)
    , m_Hit(0)
    {
    }

    StepWorldContext::StepWorldContext()
    : m_DT(0.0f)
    , m_CollisionCallback(0)
    , m_CollisionUserData(0)
    , m_ContactPointCallback(0)
    , m_ContactPointUserData(0)
    , m_RayCastCallback(0)
    , m_RayCastUserData(0)
    , m_TriggerEnteredCallback(0)
    , m_TriggerEnteredUserData(0)
    , m_TriggerExitedCallback(0)
    , m_TriggerExitedUserData(0)
    {
    }

    DebugCallbacks::DebugCallbacks()
    : m_DrawLines(0)
    , m_DrawTriangles(0)
    , m_UserData(0)
    , m_Alpha(1.0f)
    , m_Scale(1.0f)
    , m_InvScale(1.0f)
    , m_DebugScale(1.0f)
    {
    }

    bool CheckContextParams(const NewContextParams& params)
    {
        // Written so that a non-number is refused too.
        if (!(params.m_Scale >= MIN_SCALE && params.m_Scale <= MAX_SCALE))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Physics scale is outside the valid range %.2f - %.2f.",
                         MIN_SCALE, MAX_SCALE);
            return false;
        }
        return true;
    }

    bool NewPhysicsSocket(tnMessage::SocketId* socket)
    {
        // On failure the id is set to 0, which DeletePhysicsSocket takes as nothing to delete, so
        // a caller can run the same clean-up on both outcomes.
        if (tnMessage::NewSocket(PHYSICS_SOCKET_NAME, socket) != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not create socket '%s'.", PHYSICS_SOCKET_NAME);
            *socket = 0;
            return false;
        }
        return true;
    }

    void DeletePhysicsSocket(tnMessage::SocketId socket)
    {
        if (socket)
            tnMessage::DeleteSocket(socket);
    }

    bool CheckCollisionObjectData(const CollisionObjectData& data, uint32_t shape_count)
    {
        if (shape_count == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Collision objects must have a shape.");
            return false;
        }
        if (data.m_Type != COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass > 0.0f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Only dynamic collision objects can have a positive mass.");
            return false;
        }
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass == 0.0f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Collision objects can not be dynamic and have zero mass.");
            return false;
        }
        return true;
    }

    bool CheckRayLength(const RayCastRequest& request, bool use_z)
    {
        // The squared length is compared, which saves a root. In 2D z is left out, so a ray from
        // (0, 0, 0) to (0, 0, 5) has length 0 and is refused. Differences so small that their
        // squares underflow, such as 1e-30, count as 0 too.
        const float dx = request.m_To.getX() - request.m_From.getX();
        const float dy = request.m_To.getY() - request.m_From.getY();
        const float dz = use_z ? request.m_To.getZ() - request.m_From.getZ() : 0.0f;
        if (dx * dx + dy * dy + dz * dz <= 0.0f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Ray had 0 length when ray casting, ignoring request.");
            return false;
        }
        return true;
    }

    void QueueRayCast(tnArray<RayCastRequest>& queue, const RayCastRequest& request, bool use_z)
    {
        // Fullness is tested before the length, so a request gets at most one warning. A request
        // dropped in either way is not queued and the caller is not told.
        if (queue.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Ray cast query buffer is full (%d), ignoring request.",
                         (int)queue.Capacity());
            return;
        }
        if (CheckRayLength(request, use_z))
            queue.Push(request);
    }

    static bool FractionLess(const RayCastResponse& a, const RayCastResponse& b)
    {
        return a.m_Fraction < b.m_Fraction;
    }

    void SortRayCastResponses(RayCastResponse* responses, uint32_t count)
    {
        // Ascending by fraction, so the hit nearest to the start of the ray comes first. Hits with
        // equal fractions may end up in any order.
        std::sort(responses, responses + count, FractionLess);
    }

    void SetClosestHit(tnArray<RayCastResponse>& results, const RayCastResponse& response)
    {
        // A full array, which includes one of capacity 0, grows by one first, because setting the
        // size to 1 needs room for an element. Whatever the array held before is replaced: one
        // response is left.
        if (results.Full())
            results.OffsetCapacity(1);
        results.SetSize(1);
        results[0] = response;
    }
}
