// The collision object component: one physics world per collection, one
// physics object per component, the step once per frame with its reports
// turned into messages to the game objects involved, the messages it
// answers, its properties, queued ray casts from "@physics", 2D joints, the
// direct services of the physics Lua module and tile-map collision.
#ifndef TN_GAMESYS_COMP_COLLISION_OBJECT_H
#define TN_GAMESYS_COMP_COLLISION_OBJECT_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_collision_object.h"
#include "physics/physics.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    enum { MAX_COLLISION_GROUPS = 16 };

    struct CollisionComponent;
    struct JointEndPoint;

    // The answer of every joint operation; GetJointResultText gives the text
    // the Lua module reports.
    enum class JointResult : int32_t
    {
        RESULT_OK            = 0,
        RESULT_NOT_SUPPORTED = 1,
        RESULT_ID_EXISTS     = 2,
        RESULT_ID_NOT_FOUND  = 3,
        RESULT_NOT_CONNECTED = 4,
        RESULT_UNKNOWN_ERROR = 5,
    };

    const char* GetJointResultText(JointResult result);

    // A joint the owning component made, newest first in its m_Joints.
    struct JointEntry
    {
        tnHash64             m_Id;    // unique within the owner's list
        tnPhysics::JointType m_Type;
        tnPhysics::Joint2D*  m_Joint; // null once the other end is gone ("not connected")
        JointEntry*          m_Next;
        JointEndPoint*       m_EndPoint;
    };

    // The other end of a joint, newest first in that component's m_JointEndPoints.
    struct JointEndPoint
    {
        JointEndPoint*      m_Next;
        CollisionComponent* m_Owner; // the component the joint ends on
        JointEntry*         m_JointEntry;
    };

    struct CollisionWorld
    {
        // Slot i is the collision group bit 1 << i; 0 is a free slot. Filled
        // in order of first use and never freed.
        tnHash64                     m_Groups[MAX_COLLISION_GROUPS];
        void*                        m_World; // World2D or World3D as m_3D says
        CollisionObjectContext*      m_Context;
        float                        m_LastDT; // 0 before the first Update
        uint8_t                      m_ComponentIndex;
        uint8_t                      m_3D : 1;
        // The components added to update.
        tnArray<CollisionComponent*> m_Components;
        // The URL each queued ray cast is answered at, until the next step;
        // a request carries its position + 1 as user data.
        tnArray<tnMessage::URL>      m_RayCastReceivers;
    };

    struct CollisionComponent
    {
        CollisionObjectResource* m_Resource;
        tnGameObject::HInstance  m_Instance;
        void*                    m_Object; // CollisionObject2D or CollisionObject3D; null until created
        // The resource's shapes the 3D object was made from, held while it lives.
        CollisionShapes3D*       m_ObjectShapes3D;
        JointEntry*              m_Joints;
        JointEndPoint*           m_JointEndPoints;
        uint16_t                 m_Mask;           // also the mask of every grid cell
        uint16_t                 m_ComponentIndex; // in the game object's prototype
        uint8_t                  m_3D : 1;
        uint8_t                  m_AddedToUpdate : 1;
        uint8_t                  m_Enabled : 1;
        uint8_t                  m_FlippedX : 1;
        uint8_t                  m_FlippedY : 1;
    };

    inline tnPhysics::World2D* GetWorld2D(const CollisionWorld* world) { return (tnPhysics::World2D*)world->m_World; }
    inline tnPhysics::World3D* GetWorld3D(const CollisionWorld* world) { return (tnPhysics::World3D*)world->m_World; }
    inline tnPhysics::CollisionObject2D* GetObject2D(const CollisionComponent* c) { return (tnPhysics::CollisionObject2D*)c->m_Object; }
    inline tnPhysics::CollisionObject3D* GetObject3D(const CollisionComponent* c) { return (tnPhysics::CollisionObject3D*)c->m_Object; }

    void SetCollisionObjectCallbacks(tnGameObject::ComponentType* type);

    // The message's payload when it is a T, else null after logging.
    template <typename T>
    const T* MessagePayload(const tnMessage::Message* message)
    {
        if (message->m_Descriptor == (uintptr_t)T::m_TDFDescriptor && message->m_DataSize >= sizeof(T))
            return (const T*)message->m_Data;
        LogMessageError(message, "The message '%s' has no payload of that name.", T::m_TDFDescriptor->m_Name);
        return 0;
    }

    tnGameObject::CreateResult   CompCollisionObjectNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompCollisionObjectDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompCollisionObjectCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompCollisionObjectDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompCollisionObjectFinal(const tnGameObject::ComponentFinalParams* params);
    tnGameObject::CreateResult   CompCollisionObjectAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompCollisionObjectUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                           tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompCollisionObjectPostUpdate(const tnGameObject::ComponentsPostUpdateParams* params);
    tnGameObject::UpdateResult   CompCollisionObjectOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                         CompCollisionObjectOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompCollisionObjectGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                                tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompCollisionObjectSetProperty(const tnGameObject::ComponentSetPropertyParams* params);

    // The group bit of the hash: 0 for hash 0; a name not yet used takes the
    // first free slot; with all 16 slots taken, 0 after a warning.
    uint16_t GetGroupBitIndex(CollisionWorld* world, tnHash64 group_hash);
    // The hash in the slot of the lowest set bit; 0 without bits.
    tnHash64 GetLSBGroupHash(const CollisionWorld* world, uint16_t bits);

    // The creation record of the component's object; the component takes its mask.
    tnPhysics::CollisionObjectData MakeCollisionObjectData(CollisionWorld* world, CollisionComponent* component, bool enabled);

    // Makes the component's physics object from its resource. On success the
    // previous object, if any, goes (its joints disconnected first); on
    // failure it stays.
    bool CreateCollisionObject(CollisionObjectContext* context, CollisionWorld* world, tnGameObject::HInstance instance,
                               CollisionComponent* component, bool enabled);
    // Deletes every joint the component owns or ends, as its destruction does.
    void DisconnectJoints(CollisionWorld* world, CollisionComponent* component);

    // Process-wide count of poses written to game objects, zeroed by each Update.
    uint32_t GetTransformWriteCount();

    // ---- joints (2D worlds only; a 3D world answers RESULT_NOT_SUPPORTED after logging)

    JointResult CreateJoint(CollisionWorld* world, CollisionComponent* component_a, tnHash64 id, const tnVMath::Point3& anchor_a,
                            CollisionComponent* component_b, const tnVMath::Point3& anchor_b, tnPhysics::JointType type,
                            const tnPhysics::ConnectJointParams& params);
    JointResult DestroyJoint(CollisionWorld* world, CollisionComponent* component, tnHash64 id);
    JointResult GetJointType(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnPhysics::JointType* type);
    JointResult GetJointParams(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnPhysics::JointType* type,
                               tnPhysics::ConnectJointParams* params);
    JointResult SetJointParams(CollisionWorld* world, CollisionComponent* component, tnHash64 id,
                               const tnPhysics::ConnectJointParams& params);
    // Before the world's first step both answer zero.
    JointResult GetJointReactionForce(CollisionWorld* world, CollisionComponent* component, tnHash64 id, tnVMath::Vector3* force);
    JointResult GetJointReactionTorque(CollisionWorld* world, CollisionComponent* component, tnHash64 id, float* torque);

    // ---- direct services of the physics Lua module

    // The closest hit, or with the request's all-hits flag every hit by fraction.
    void             RayCast(CollisionWorld* world, const tnPhysics::RayCastRequest& request,
                             tnArray<tnPhysics::RayCastResponse>& results);
    void             SetGravity(CollisionWorld* world, const tnVMath::Vector3& gravity);
    tnVMath::Vector3 GetGravity(CollisionWorld* world);
    // Mirror the shapes once per change of state; 2D worlds only.
    void             SetCollisionFlipH(CollisionComponent* component, bool flip);
    void             SetCollisionFlipV(CollisionComponent* component, bool flip);
    void             Wakeup(CollisionWorld* world, CollisionComponent* component);
    bool             IsCollision2D(const CollisionWorld* world);

    // ---- tile-map collision

    // Fills the grid cells of a tile-map object from its tile map; nothing
    // for other objects.
    void SetupTileGrid(CollisionWorld* world, CollisionComponent* component);
    tnGameObject::UpdateResult SetGridShapeHull(CollisionWorld* world, CollisionComponent* component,
                                                const tnMessage::Message* message);
    tnGameObject::UpdateResult EnableGridShapeLayer(CollisionWorld* world, CollisionComponent* component,
                                                    const tnMessage::Message* message);
    // Debug mode: when the world has an object over a tile map a reload
    // replaced, rebuilds every such object of every world of the context.
    void RecreateReloadedTileGrids(CollisionObjectContext* context, CollisionWorld* world);
}

#endif
