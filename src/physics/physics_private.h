// What both back ends share behind the public header: the context fields,
// the unit scales and the checks every back end makes the same way.
#ifndef TN_PHYSICS_PHYSICS_PRIVATE_H
#define TN_PHYSICS_PHYSICS_PRIVATE_H

#include <tnsdk/tlib/array.h>

#include "physics/physics.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/message.h"

namespace tnPhysics
{
    extern const char* const LOG_DOMAIN;

    static const float MIN_SCALE = 0.01f;
    static const float MAX_SCALE = 1.0f;

    // The largest size or coordinate a shape may have, physics units: the
    // libraries' squares and sums of such numbers stay finite.
    static const float MAX_SHAPE_SIZE = 1e9f;

    // A size from 0 to MAX_SHAPE_SIZE (false for a non-number).
    inline bool IsShapeSize(float value)
    {
        return value >= 0.0f && value <= MAX_SHAPE_SIZE;
    }

    inline bool IsShapeCoordinate(float value)
    {
        return value >= -MAX_SHAPE_SIZE && value <= MAX_SHAPE_SIZE;
    }

    // The fields of a context, the same in both back ends.
    template <typename WORLD>
    struct Context
    {
        Context()
        : m_Socket(0)
        , m_Scale(1.0f)
        , m_InvScale(1.0f)
        , m_ContactImpulseLimit(0.0f)
        , m_TriggerOverlapThreshold(0.0f)
        , m_RayCastLimit(0)
        , m_TriggerOverlapCapacity(0)
        , m_AllowDynamicTransforms(0)
        {
        }

        tnArray<WORLD*>     m_Worlds; // capacity = world count, never grown
        DebugCallbacks      m_DebugCallbacks;
        tnVMath::Vector3    m_Gravity; // physics units
        tnMessage::SocketId m_Socket;
        float               m_Scale;
        float               m_InvScale;
        float               m_ContactImpulseLimit;     // physics units
        float               m_TriggerOverlapThreshold; // physics units
        uint32_t            m_RayCastLimit;
        uint32_t            m_TriggerOverlapCapacity;
        uint32_t            m_AllowDynamicTransforms : 1;
    };

    // Refuses a scale outside [MIN_SCALE, MAX_SCALE].
    bool CheckContextParams(const NewContextParams& params);

    // Creates the "@physics" socket; false (logged) when it can not be made.
    bool NewPhysicsSocket(tnMessage::SocketId* socket);
    void DeletePhysicsSocket(tnMessage::SocketId socket);

    // Fills the shared fields and creates the socket; false when that fails.
    template <typename WORLD>
    bool InitContext(Context<WORLD>* context, const NewContextParams& params, uint32_t ray_cast_limit)
    {
        context->m_Worlds.SetCapacity(params.m_WorldCount);
        const float s = params.m_Scale;
        context->m_Gravity = params.m_Gravity * s;
        context->m_Scale = s;
        context->m_InvScale = 1.0f / s;
        context->m_ContactImpulseLimit = params.m_ContactImpulseLimit * s;
        context->m_TriggerOverlapThreshold = params.m_TriggerOverlapThreshold * s;
        context->m_RayCastLimit = ray_cast_limit;
        context->m_TriggerOverlapCapacity = params.m_TriggerOverlapCapacity;
        context->m_AllowDynamicTransforms = params.m_AllowDynamicTransforms;
        return NewPhysicsSocket(&context->m_Socket);
    }

    // A back end's context (derived from Context), or null when the
    // parameters are refused or the socket can not be made.
    template <typename CONTEXT>
    CONTEXT* NewContext(const NewContextParams& params, uint32_t ray_cast_limit)
    {
        if (!CheckContextParams(params))
            return 0;
        CONTEXT* context = new CONTEXT;
        if (!InitContext(context, params, ray_cast_limit))
        {
            delete context;
            return 0;
        }
        return context;
    }

    // Deletes the worlds left, logged with warning_format and their count,
    // then the socket and the context.
    template <typename CONTEXT>
    void DeleteContext(CONTEXT* context, const char* warning_format)
    {
        if (!context)
            return;
        auto& worlds = context->m_Worlds;
        if (!worlds.Empty())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, warning_format, worlds.Size());
            for (uint32_t i = 0; i < worlds.Size(); ++i)
                delete worlds[i];
        }
        DeletePhysicsSocket(context->m_Socket);
        delete context;
    }

    // A new world in the context's list, or null (logged) when the list is full.
    template <typename WORLD, typename CONTEXT>
    WORLD* NewWorld(CONTEXT* context, const NewWorldParams& params)
    {
        if (context->m_Worlds.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Physics world buffer full, world could not be created.");
            return 0;
        }
        WORLD* world = new WORLD(context, params);
        context->m_Worlds.Push(world);
        return world;
    }

    // Swaps the last world into the deleted one's slot.
    template <typename WORLD>
    void DeleteWorld(Context<WORLD>* context, WORLD* world)
    {
        tnArray<WORLD*>& worlds = context->m_Worlds;
        for (uint32_t i = 0; i < worlds.Size(); ++i)
        {
            if (worlds[i] == world)
            {
                worlds.EraseSwap(i);
                break;
            }
        }
        delete world;
    }

    // The checks of a new collision object, logged; false refuses it.
    bool CheckCollisionObjectData(const CollisionObjectData& data, uint32_t shape_count);

    // The zero-length check of every ray cast; 2D looks at x and y only.
    bool CheckRayLength(const RayCastRequest& request, bool use_z);

    // Appends a request to a queue unless it is full or the ray has no length (both logged).
    void QueueRayCast(tnArray<RayCastRequest>& queue, const RayCastRequest& request, bool use_z);

    // Sorts responses by fraction, ascending.
    void SortRayCastResponses(RayCastResponse* responses, uint32_t count);

    // The one closest hit of a synchronous cast, raising the capacity by 1 when full.
    void SetClosestHit(tnArray<RayCastResponse>& results, const RayCastResponse& response);

    // Answers every queued request in order, cast(request, response) filling
    // a fresh response, and empties the queue; without a callback each
    // request is skipped with a warning.
    template <typename CAST>
    void AnswerRayCasts(tnArray<RayCastRequest>& requests, const StepWorldContext& step, CAST cast)
    {
        TN_PROFILE("Physics", "RayCasts");
        for (uint32_t i = 0; i < requests.Size(); ++i)
        {
            const RayCastRequest& request = requests[i];
            if (!step.m_RayCastCallback)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Ray cast requested without any response callback, skipped.");
                continue;
            }
            RayCastResponse response;
            cast(request, response);
            step.m_RayCastCallback(response, request, step.m_RayCastUserData);
        }
        requests.SetSize(0);
    }
}

#endif
