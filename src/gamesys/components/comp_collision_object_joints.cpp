// Joints between the collision objects of one 2D world, kept by the owning
// component with an end point on the other one, and the direct services the
// physics Lua module calls: ray casts, gravity, flipping and waking.
#include "gamesys/components/comp_collision_object.h"

#include <tnsdk/tlib/assert.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // JointResult values index this table directly, so the order of the texts has to follow the
    // enum. A result inserted in one and not in the other shifts every text after it.
    static const char* const JOINT_RESULT_TEXTS[] = {
        "result ok",
        "not supported",
        "a joint with that id already exist",
        "joint id not found",
        "joint not connected",
        "unknown error",
    };

    const char* GetJointResultText(JointResult result)
    {
        // A negative value becomes a huge index through the unsigned cast, so one comparison
        // guards both ends. With six texts, 5 gives the last one, while 6 or -1 falls back to
        // "unknown error".
        const uint32_t index = (uint32_t)result;
        return index < sizeof(JOINT_RESULT_TEXTS) / sizeof(JOINT_RESULT_TEXTS[0]) ? JOINT_RESULT_TEXTS[index] : "unknown error";
    }

    // True tells the caller to stop. CreateJoint and FindConnected test this first, so that
    // GetWorld2D is not applied to a 3D world further on.
    static bool RefuseIn3D(const CollisionWorld* world)
    {
        if (!world->m_3D)
            return false;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "joints are currently only available in 2D physics");
        return true;
    }

    // Walks the component's own list only, so an id has to be unique per component and not per
    // world; two components may each hold a joint of the same id. Returns null when the id is not
    // there.
    static JointEntry* FindJointEntry(CollisionComponent* component, tnHash64 id)
    {
        for (JointEntry* entry = component->m_Joints; entry; entry = entry->m_Next)
        {
            if (entry->m_Id == id)
                return entry;
        }
        return 0;
    }

    // The entry of a connected joint, or the result that says why there is none.
    static JointResult FindConnected(CollisionWorld* world, CollisionComponent* component, tnHash64 id, JointEntry** out_entry)
    {
        // The tests go from the world to the entry to its joint, and out_entry is written only
        // with RESULT_OK. Callers must therefore not use their entry pointer on any other result.
        if (RefuseIn3D(world))
            return JointResult::RESULT_NOT_SUPPORTED;
        JointEntry* entry = FindJointEntry(component, id);
        if (!entry)
            return JointResult::RESULT_ID_NOT_FOUND;
        // An entry is left without a joint when the component at the far end was disconnected. It
        // stays in its owner's list, and its id stays in use, until DisconnectJoints runs for the
        // owner.
        if (!entry->m_Joint)
            return JointResult::RESULT_NOT_CONNECTED;
        *out_entry = entry;
        return JointResult::RESULT_OK;
    }

    // Deletes the physics joint of a connected entry and its end point.
    static void DeleteJointEntryJoint(CollisionWorld* world, JointEntry* entry)
    {
        if (!world->m_3D)
            tnPhysics::DeleteJoint2D(GetWorld2D(world), entry->m_Joint);
        entry->m_Joint = 0;
        // The end point hangs in the list of the component at the far end, not in the list that
        // holds the entry, so it is reached through m_Owner.
        JointEndPoint* end_point = entry->m_EndPoint;
        TN_ASSERT(end_point);
        bool removed = false;
        // The loop holds the address of the pointer that leads to the node, so the head of the
        // list and a node further in are unlinked by the same assignment.
        for (JointEndPoint** link = &end_point->m_Owner->m_JointEndPoints; *link; link = &(*link)->m_Next)
        {
            if (*link == end_point)
            {
                *link = end_point->m_Next;
                removed = true;
                break;
            }
        }
        // A connected entry has its end point in exactly one list. Not finding it there means the
        // two sides no longer agree, and deleting it would leave a stale pointer somewhere else.
        TN_ASSERT(removed);
        (void)removed;
        delete end_point;
        // Only the connection is gone at this point. The entry is still linked into its owner's
        // list, and freeing it is left to DestroyJoint or DisconnectJoints.
        entry->m_EndPoint = 0;
    }

    // Takes the component out of every joint it is part of, in two passes: first the joints that
    // end at it, then the ones it owns. It has to run while the component's physics object still
    // exists, because the joints deleted here are attached to that object.
    void DisconnectJoints(CollisionWorld* world, CollisionComponent* component)
    {
        // Joints of other components that end here: their owners keep the
        // entries, now not connected.
        for (JointEndPoint* end_point = component->m_JointEndPoints; end_point;)
        {
            // Read before the delete below, since the link is part of the freed node.
            JointEndPoint* next = end_point->m_Next;
            JointEntry* entry = end_point->m_JointEntry;
            if (entry->m_Joint && !world->m_3D)
                tnPhysics::DeleteJoint2D(GetWorld2D(world), entry->m_Joint);
            // With both pointers cleared, FindConnected answers RESULT_NOT_CONNECTED for this
            // entry, and a later DisconnectJoints on its owner frees it without deleting the joint
            // or the end point a second time.
            entry->m_Joint = 0;
            entry->m_EndPoint = 0;
            delete end_point;
            end_point = next;
        }
        component->m_JointEndPoints = 0;
        for (JointEntry* entry = component->m_Joints; entry;)
        {
            JointEntry* next = entry->m_Next;
            // Entries cut off from the other side have neither joint nor end point. They skip this
            // call, which asserts that there is an end point, and are just freed.
            if (entry->m_Joint)
                DeleteJointEntryJoint(world, entry);
            delete entry;
            entry = next;
        }
        component->m_Joints = 0;
    }

    // The joint belongs to component_a, which gets the entry under the id; component_b gets an end
    // point that refers back to it. If A joins B as "rope", A's m_Joints starts with the entry,
    // B's m_JointEndPoints starts with the end point, and each of the two points to the other.
    // Later calls find the joint through A only.
    JointResult CreateJoint(CollisionWorld* world, CollisionComponent* component_a, tnHash64 id, const tnVMath::Point3& anchor_a,
                            CollisionComponent* component_b, const tnVMath::Point3& anchor_b, tnPhysics::JointType type,
                            const tnPhysics::ConnectJointParams& params)
    {
        if (RefuseIn3D(world))
            return JointResult::RESULT_NOT_SUPPORTED;
        // An entry that is no longer connected also counts here, so its id can't be used again
        // while the entry exists.
        if (FindJointEntry(component_a, id))
            return JointResult::RESULT_ID_EXISTS;
        // Joints are 2D, so the z of both anchors is dropped.
        const float a[2] = {anchor_a.getX(), anchor_a.getY()};
        const float b[2] = {anchor_b.getX(), anchor_b.getY()};
        // Null, logged by the back end, for an object joined to itself, objects
        // of another world, or limits the wrong way round.
        tnPhysics::Joint2D* joint = tnPhysics::CreateJoint2D(GetWorld2D(world), GetObject2D(component_a), a, GetObject2D(component_b), b,
                                                             type, params);
        if (!joint)
            return JointResult::RESULT_UNKNOWN_ERROR;
        // Nothing is allocated or linked before the physics joint exists, so the failures above
        // leave both components' lists as they were.
        JointEntry* entry = new JointEntry();
        entry->m_Id = id;
        entry->m_Type = type;
        entry->m_Joint = joint;
        entry->m_Next = component_a->m_Joints;
        component_a->m_Joints = entry;
        JointEndPoint* end_point = new JointEndPoint();
        end_point->m_Owner = component_b;
        end_point->m_JointEntry = entry;
        end_point->m_Next = component_b->m_JointEndPoints;
        component_b->m_JointEndPoints = end_point;
        entry->m_EndPoint = end_point;
        return JointResult::RESULT_OK;
    }

    JointResult DestroyJoint(CollisionWorld* world, CollisionComponent* component, tnHash64 id)
    {
        JointEntry* entry = 0;
        JointResult r = FindConnected(world, component, id, &entry);
        if (r != JointResult::RESULT_OK)
            return r;
        // This needs the entry's joint and end point, so it comes before the entry is unlinked and
        // freed.
        DeleteJointEntryJoint(world, entry);
        for (JointEntry** link = &component->m_Joints; *link; link = &(*link)->m_Next)
        {
            if (*link == entry)
            {
                *link = entry->m_Next;
                break;
            }
        }
        delete entry;
        return JointResult::RESULT_OK;
    }

    JointResult GetJointType(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnPhysics::JointType* type)
    {
        JointEntry* entry = 0;
        JointResult r = FindConnected(world, component, id, &entry);
        // The type comes from the entry, where CreateJoint stored it; on any other result the
        // caller's variable is left untouched.
        if (r == JointResult::RESULT_OK)
            *type = entry->m_Type;
        return r;
    }

    JointResult GetJointParams(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnPhysics::JointType* type,
                               tnPhysics::ConnectJointParams* params)
    {
        JointEntry* entry = 0;
        JointResult r = FindConnected(world, component, id, &entry);
        if (r != JointResult::RESULT_OK)
            return r;
        *type = entry->m_Type;
        // The type has already been written when this fails, so a caller may rely on both outputs
        // only with RESULT_OK.
        if (!tnPhysics::GetJointParams2D(GetWorld2D(world), entry->m_Joint, entry->m_Type, *params))
            return JointResult::RESULT_UNKNOWN_ERROR;
        return JointResult::RESULT_OK;
    }

    JointResult SetJointParams(CollisionWorld* world, CollisionComponent* component, tnHash64 id, const tnPhysics::ConnectJointParams& params)
    {
        JointEntry* entry = 0;
        JointResult r = FindConnected(world, component, id, &entry);
        if (r != JointResult::RESULT_OK)
            return r;
        // The joint keeps the type it was created with. The entry's stored type is handed on, so
        // params has to be filled in for that type.
        if (!tnPhysics::SetJointParams2D(GetWorld2D(world), entry->m_Joint, entry->m_Type, params))
            return JointResult::RESULT_UNKNOWN_ERROR;
        return JointResult::RESULT_OK;
    }

    // The reaction of a connected joint through read (which takes the inverse
    // time step); before the world's first step there is none, and zero answers.
    template <typename T, typename Read>
    static JointResult GetJointReaction(CollisionWorld* world, CollisionComponent* component, tnHash64 id, T* out, const T& zero, Read read)
    {
        JointEntry* entry = 0;
        JointResult r = FindConnected(world, component, id, &entry);
        if (r != JointResult::RESULT_OK)
            return r;
        // Also keeps the division below from dividing by zero.
        if (world->m_LastDT == 0.0f)
        {
            *out = zero;
            return JointResult::RESULT_OK;
        }
        // A last step of 0.02 s, for example, passes 50 as the inverse time step.
        return read(GetWorld2D(world), entry->m_Joint, *out, 1.0f / world->m_LastDT) ? JointResult::RESULT_OK
                                                                                     : JointResult::RESULT_UNKNOWN_ERROR;
    }

    JointResult GetJointReactionForce(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnVMath::Vector3* force)
    {
        // T is deduced from both the output pointer and the zero value, so the two must agree: a
        // Vector3 here, a float for the torque.
        return GetJointReaction(world, component, id, force, tnVMath::Vector3(0.0f, 0.0f, 0.0f), tnPhysics::GetJointReactionForce2D);
    }

    JointResult GetJointReactionTorque(CollisionWorld* world, CollisionComponent* component, tnHash64 id, float* torque)
    {
        return GetJointReaction(world, component, id, torque, 0.0f, tnPhysics::GetJointReactionTorque2D);
    }

    // ---- script services

    void RayCast(CollisionWorld* world, const tnPhysics::RayCastRequest& request, tnArray<tnPhysics::RayCastResponse>& results)
    {
        if (world->m_3D)
            tnPhysics::RayCast3D(GetWorld3D(world), request, results);
        else
            tnPhysics::RayCast2D(GetWorld2D(world), request, results);
    }

    void SetGravity(CollisionWorld* world, const tnVMath::Vector3& gravity)
    {
        if (world->m_3D)
            tnPhysics::SetGravity3D(GetWorld3D(world), gravity);
        else
            tnPhysics::SetGravity2D(GetWorld2D(world), gravity);
    }

    tnVMath::Vector3 GetGravity(CollisionWorld* world)
    {
        return world->m_3D ? tnPhysics::GetGravity3D(GetWorld3D(world)) : tnPhysics::GetGravity2D(GetWorld2D(world));
    }

    void SetCollisionFlipH(CollisionComponent* component, bool flip)
    {
        // The physics call takes no target state, it only flips. Comparing with the stored flag
        // makes the setter repeatable: true, true, false flips on the first and the third call
        // only.
        if (component->m_FlippedX != flip)
        {
            tnPhysics::FlipH2D(GetObject2D(component));
            component->m_FlippedX = flip;
        }
    }

    void SetCollisionFlipV(CollisionComponent* component, bool flip)
    {
        // Kept apart from the horizontal flag, so each axis can be set without disturbing the
        // other.
        if (component->m_FlippedY != flip)
        {
            tnPhysics::FlipV2D(GetObject2D(component));
            component->m_FlippedY = flip;
        }
    }

    void Wakeup(CollisionWorld* world, CollisionComponent* component)
    {
        if (world->m_3D)
            tnPhysics::Wakeup3D(GetObject3D(component));
        else
            tnPhysics::Wakeup2D(GetObject2D(component));
    }

    bool IsCollision2D(const CollisionWorld* world)
    {
        return !world->m_3D;
    }
}
