// Physics: one interface over two back ends, 2D worlds (suffix 2D) and 3D
// worlds (suffix 3D). Callers speak world units; the back ends simulate in
// physics units, physics = world x scale, with the scale in [0.01, 1].
// Every operation runs on the main thread; failures log in the domain
// "PHYSICS" and answer null or false.
#ifndef TN_PHYSICS_PHYSICS_H
#define TN_PHYSICS_PHYSICS_H

#include <stdint.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/transform.h>

#include "tlib/message.h"
#include "tlib/math/vmath.h"

namespace tnPhysics
{
    // Opaque handles; callers only pass them back.
    struct Context2D;
    struct World2D;
    struct CollisionObject2D;
    struct CollisionShape2D;
    struct HullSet2D;
    struct Joint2D;
    struct Context3D;
    struct World3D;
    struct CollisionObject3D;
    struct CollisionShape3D;

    // Numbered as the collision objects' data-definition enum.
    enum CollisionObjectType
    {
        COLLISION_OBJECT_TYPE_DYNAMIC   = 0, // moved by the simulation, needs a positive mass
        COLLISION_OBJECT_TYPE_KINEMATIC = 1, // moved by its owner, pushes dynamic objects
        COLLISION_OBJECT_TYPE_STATIC    = 2, // never moves
        COLLISION_OBJECT_TYPE_TRIGGER   = 3, // reports overlaps only
        COLLISION_OBJECT_TYPE_COUNT
    };

    struct NewContextParams
    {
        NewContextParams();

        tnVMath::Vector3 m_Gravity;                 // world units per second squared
        uint32_t         m_WorldCount;              // capacity of the world list
        float            m_Scale;                   // physics units per world unit
        float            m_ContactImpulseLimit;     // world units
        float            m_TriggerOverlapThreshold; // world units
        uint32_t         m_RayCastLimit2D;          // capacity of a 2D world's ray-cast queue
        uint32_t         m_RayCastLimit3D;          // capacity of a 3D world's ray-cast queue
        uint32_t         m_TriggerOverlapCapacity;  // overlaps one trigger keeps
        uint32_t         m_AllowDynamicTransforms : 1;
    };

    // Fills the owner's world transform, in world units.
    typedef void (*GetWorldTransformCallback)(void* user_data, tnTransform::Transform& world_transform);
    // Moves the owner to the simulated pose, in world units.
    typedef void (*SetWorldTransformCallback)(void* user_data, const tnVMath::Point3& position, const tnVMath::Quat& rotation);

    struct NewWorldParams
    {
        NewWorldParams();

        tnVMath::Point3           m_WorldMin; // 3D broad-phase extent, world units
        tnVMath::Point3           m_WorldMax;
        GetWorldTransformCallback m_GetWorldTransformCallback;
        SetWorldTransformCallback m_SetWorldTransformCallback;
    };

    // Creation record of a collision object.
    struct CollisionObjectData
    {
        CollisionObjectData();

        void*    m_UserData; // the owner's, handed back in every report
        int32_t  m_Type;     // CollisionObjectType
        float    m_Mass;
        float    m_Friction;
        float    m_Restitution;
        float    m_LinearDamping;
        float    m_AngularDamping;
        uint16_t m_Group; // the object's collision group bits
        uint16_t m_Mask;  // the groups it collides with
        uint16_t m_LockedRotation : 1;
        uint16_t m_Bullet : 1;  // continuous collision, 2D only
        uint16_t m_Enabled : 1; // in the simulation from the start
    };

    struct RayCastRequest
    {
        RayCastRequest();

        tnVMath::Point3 m_From; // world units
        tnVMath::Point3 m_To;
        void*           m_IgnoredUserData; // objects with this user data are not hit
        void*           m_UserData;        // the requester's
        uint32_t        m_UserId;
        uint16_t        m_Mask;            // hits objects whose group shares a bit with it
        uint16_t        m_AllHits : 1;     // synchronous casts only: every hit, not the closest
    };

    struct RayCastResponse
    {
        RayCastResponse();

        float            m_Fraction; // 0 at from, 1 at to
        tnVMath::Point3  m_Position; // world units
        tnVMath::Vector3 m_Normal;
        void*            m_UserData; // the hit object's
        uint16_t         m_Group;    // in 2D the group of the hit child
        uint16_t         m_Hit : 1;
    };

    struct ContactPoint
    {
        tnVMath::Point3  m_PositionA; // world units
        tnVMath::Point3  m_PositionB;
        tnVMath::Vector3 m_Normal;           // from A towards B
        tnVMath::Vector3 m_RelativeVelocity; // world units per second; 2D: B - A
        void*            m_UserDataA;
        void*            m_UserDataB;
        float            m_Distance;       // penetration depth, world units, positive while overlapping
        float            m_AppliedImpulse; // world units
        float            m_MassA;          // 2D: 0 for static and kinematic bodies
        float            m_MassB;
        uint16_t         m_GroupA;
        uint16_t         m_GroupB;
    };

    struct TriggerEnter
    {
        void*    m_UserDataA;
        void*    m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    struct TriggerExit
    {
        void*    m_UserDataA;
        void*    m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    // The results of the collision and contact-point callbacks are ignored in 2D.
    typedef bool (*CollisionCallback)(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data);
    typedef bool (*ContactPointCallback)(const ContactPoint& contact_point, void* user_data);
    // Called once for every queued request, hit or miss.
    typedef void (*RayCastCallback)(const RayCastResponse& response, const RayCastRequest& request, void* user_data);
    typedef void (*TriggerEnterCallback)(const TriggerEnter& trigger_enter, void* user_data);
    typedef void (*TriggerExitCallback)(const TriggerExit& trigger_exit, void* user_data);

    // A null callback switches its kind of report off.
    struct StepWorldContext
    {
        StepWorldContext();

        float                m_DT; // seconds
        CollisionCallback    m_CollisionCallback;
        void*                m_CollisionUserData;
        ContactPointCallback m_ContactPointCallback;
        void*                m_ContactPointUserData;
        RayCastCallback      m_RayCastCallback;
        void*                m_RayCastUserData;
        TriggerEnterCallback m_TriggerEnteredCallback;
        void*                m_TriggerEnteredUserData;
        TriggerExitCallback  m_TriggerExitedCallback;
        void*                m_TriggerExitedUserData;
    };

    // Two points per line, three per triangle, world units.
    typedef void (*DrawLinesCallback)(tnVMath::Point3* points, uint32_t point_count, const tnVMath::Vector4& colour, void* user_data);
    typedef void (*DrawTrianglesCallback)(tnVMath::Point3* points, uint32_t point_count, const tnVMath::Vector4& colour, void* user_data);

    struct DebugCallbacks
    {
        DebugCallbacks();

        DrawLinesCallback     m_DrawLines;
        DrawTrianglesCallback m_DrawTriangles;
        void*                 m_UserData;
        float                 m_Alpha;      // alpha of every debug colour
        float                 m_Scale;
        float                 m_InvScale;   // multiplies every debug point
        float                 m_DebugScale; // length of axes and arrows
    };

    // A hull of a hull set: m_Count vertices from vertex m_Index on.
    struct HullDesc
    {
        uint16_t m_Index;
        uint16_t m_Count;
    };

    // Empty cell of a grid shape.
    static const uint32_t GRID_EMPTY_CELL = 0xffffffff;

    // Flip bits of a grid cell.
    enum GridCellFlags
    {
        GRID_CELL_FLIP_H = 1,
        GRID_CELL_FLIP_V = 2,
    };

    // 2D context and worlds.
    Context2D*          NewContext2D(const NewContextParams& params);
    // Deletes the worlds still in the context's list.
    void                DeleteContext2D(Context2D* context);
    tnMessage::SocketId GetSocket2D(Context2D* context);
    void                SetDebugCallbacks2D(Context2D* context, const DebugCallbacks& callbacks);
    World2D*            NewWorld2D(Context2D* context, const NewWorldParams& params);
    // Deletes the world with every object still in it.
    void                DeleteWorld2D(Context2D* context, World2D* world);
    void                SetDrawDebug2D(World2D* world, bool draw_debug);
    void                StepWorld2D(World2D* world, const StepWorldContext& step_context);
    void                SetGravity2D(World2D* world, const tnVMath::Vector3& gravity);
    tnVMath::Vector3    GetGravity2D(World2D* world);

    // 2D shapes, sizes in world units. Vertices are pairs of floats.
    CollisionShape2D* NewCircleShape2D(Context2D* context, float radius);
    CollisionShape2D* NewBoxShape2D(Context2D* context, const tnVMath::Vector3& half_extents);
    // 3 to 16 vertices of a convex polygon, counter-clockwise, kept in the given order.
    CollisionShape2D* NewPolygonShape2D(Context2D* context, const float* vertices, uint32_t vertex_count);
    // Copies both arrays; hull vertices are in cell units and not scaled.
    HullSet2D*        NewHullSet2D(Context2D* context, const float* vertices, uint32_t vertex_count,
                                   const HullDesc* hulls, uint32_t hull_count);
    // Lets go of the maker's hold: the set lives on while a grid shape over
    // it, or an object's copy of one, does.
    void              DeleteHullSet2D(HullSet2D* hull_set);
    // position: the grid's centre, two floats. The hull set is shared: the
    // shape holds it until it is deleted.
    CollisionShape2D* NewGridShape2D(Context2D* context, HullSet2D* hull_set, const float* position,
                                     float cell_width, float cell_height, uint32_t row_count, uint32_t column_count);
    void              DeleteCollisionShape2D(CollisionShape2D* shape);

    // 2D collision objects. Each object keeps its own copies of the shapes,
    // placed by the optional per-shape translations and rotations and scaled
    // by its owner's scale.
    CollisionObject2D* NewCollisionObject2D(World2D* world, const CollisionObjectData& data, CollisionShape2D** shapes,
                                            const tnVMath::Vector3* translations, const tnVMath::Quat* rotations,
                                            uint32_t shape_count);
    CollisionObject2D* NewCollisionObject2D(World2D* world, const CollisionObjectData& data, CollisionShape2D** shapes,
                                            uint32_t shape_count);
    void               DeleteCollisionObject2D(World2D* world, CollisionObject2D* object);
    // Objects whose shape is old_shape itself switch to new_shape.
    void               ReplaceShape2D(Context2D* context, CollisionShape2D* old_shape, CollisionShape2D* new_shape);
    // The object's shapes in creation order; answers the number written.
    uint32_t           GetCollisionShapes2D(CollisionObject2D* object, CollisionShape2D** out_shapes, uint32_t capacity);
    void*              GetCollisionObjectUserData2D(CollisionObject2D* object);
    void               SetCollisionObjectUserData2D(CollisionObject2D* object, void* user_data);

    void             ApplyForce2D(Context2D* context, CollisionObject2D* object, const tnVMath::Vector3& force, const tnVMath::Point3& position);
    tnVMath::Vector3 GetTotalForce2D(Context2D* context, CollisionObject2D* object);
    tnVMath::Point3  GetWorldPosition2D(Context2D* context, CollisionObject2D* object);
    tnVMath::Quat    GetWorldRotation2D(Context2D* context, CollisionObject2D* object);
    tnVMath::Vector3 GetLinearVelocity2D(Context2D* context, CollisionObject2D* object);
    tnVMath::Vector3 GetAngularVelocity2D(Context2D* context, CollisionObject2D* object);
    void             SetLinearVelocity2D(Context2D* context, CollisionObject2D* object, const tnVMath::Vector3& velocity);
    void             SetAngularVelocity2D(CollisionObject2D* object, const tnVMath::Vector3& velocity);
    float            GetLinearDamping2D(CollisionObject2D* object);
    void             SetLinearDamping2D(CollisionObject2D* object, float damping);
    float            GetAngularDamping2D(CollisionObject2D* object);
    void             SetAngularDamping2D(CollisionObject2D* object, float damping);
    float            GetMass2D(CollisionObject2D* object);
    bool             IsEnabled2D(CollisionObject2D* object);
    void             SetEnabled2D(World2D* world, CollisionObject2D* object, bool enabled);
    bool             IsSleeping2D(CollisionObject2D* object);
    void             Wakeup2D(CollisionObject2D* object);
    void             SetLockedRotation2D(CollisionObject2D* object, bool locked_rotation);
    bool             IsBullet2D(CollisionObject2D* object);
    void             SetBullet2D(CollisionObject2D* object, bool bullet);
    void             FlipH2D(CollisionObject2D* object);
    void             FlipV2D(CollisionObject2D* object);

    // Grid shapes of an object; shape_index is the position in the creation
    // list. Each refuses, changing nothing, an index beyond the list, a shape
    // that is no grid, or a cell outside the grid.
    // hull: an index of the hull set or GRID_EMPTY_CELL; flags: GridCellFlags.
    bool SetGridShapeHull(CollisionObject2D* object, uint32_t shape_index, uint32_t row, uint32_t column,
                          uint32_t hull, uint32_t flags);
    // Disabling drops the layer's contacts at once.
    bool EnableGridShapeLayer(CollisionObject2D* object, uint32_t shape_index, bool enable);
    void ClearGridShapeCells2D(CollisionObject2D* object);
    // Sets the category (group) and mask of one child: a grid cell, or child 0
    // of any other shape; the child's group index is kept.
    bool SetChildFilter2D(CollisionObject2D* object, uint32_t shape_index, uint32_t child_index, uint16_t group, uint16_t mask);

    // Synchronous: appends (all hits, sorted by fraction) or sets the one closest hit.
    void RayCast2D(World2D* world, const RayCastRequest& request, tnArray<RayCastResponse>& results);
    // Queued for the next StepWorld2D, which answers it with the closest hit.
    void RequestRayCast2D(World2D* world, const RayCastRequest& request);

    // Joints between two objects of one 2D world.
    enum JointType : int32_t
    {
        JOINT_TYPE_SPRING = 0, // keeps a length, rigid or springy
        JOINT_TYPE_FIXED  = 1, // keeps the objects at most a length apart
        JOINT_TYPE_HINGE  = 2, // turns about one point
        JOINT_TYPE_SLIDER = 3, // slides along an axis
        JOINT_TYPE_WELD   = 4, // holds the objects together
        JOINT_TYPE_COUNT
    };

    // The parameters of every joint type, named as the script's joint
    // property keys; each type reads its own. Lengths, translations and
    // linear speeds in world units, angles in radians, frequencies in Hz.
    struct ConnectJointParams
    {
        ConnectJointParams();

        bool             collide_connected; // the two objects still collide
        float            length;            // spring
        float            frequency;         // spring and weld; 0 is rigid
        float            damping;           // spring and weld: the damping ratio
        float            max_length;        // fixed
        float            reference_angle;   // hinge, slider and weld; set on creation only
        float            lower_angle;       // hinge
        float            upper_angle;
        float            max_motor_torque;
        float            motor_speed;       // hinge: radians per second; slider: world units per second
        bool             enable_limit;      // hinge and slider
        bool             enable_motor;
        tnVMath::Vector3 local_axis_a;      // slider, x and y; set on creation only
        float            lower_translation; // slider
        float            upper_translation;
        float            max_motor_force;
        float            joint_angle;       // read only: hinge
        float            joint_speed;       // read only: hinge (radians per second) and slider
        float            joint_translation; // read only: slider
    };

    // anchor_a and anchor_b: two floats each, in the objects' local
    // coordinates. Null for an unknown type, two objects that are one or
    // belong to another world, or a lower limit above the upper one.
    Joint2D* CreateJoint2D(World2D* world, CollisionObject2D* object_a, const float* anchor_a, CollisionObject2D* object_b,
                           const float* anchor_b, JointType type, const ConnectJointParams& params);
    // A null joint is ignored. Deleting either object deletes its joints too.
    void     DeleteJoint2D(World2D* world, Joint2D* joint);
    // type must be the joint's own; false, changing nothing, otherwise.
    bool     SetJointParams2D(World2D* world, Joint2D* joint, JointType type, const ConnectJointParams& params);
    bool     GetJointParams2D(World2D* world, Joint2D* joint, JointType type, ConnectJointParams& params);
    bool     GetJointReactionForce2D(World2D* world, Joint2D* joint, tnVMath::Vector3& force, float inv_dt);
    bool     GetJointReactionTorque2D(World2D* world, Joint2D* joint, float& torque, float inv_dt);

    // 3D context and worlds.
    Context3D*          NewContext3D(const NewContextParams& params);
    // Deletes the worlds still in the context's list.
    void                DeleteContext3D(Context3D* context);
    tnMessage::SocketId GetSocket3D(Context3D* context);
    void                SetDebugCallbacks3D(Context3D* context, const DebugCallbacks& callbacks);
    // The broad phase spans the params' world bounds and holds 1024 objects.
    World3D*            NewWorld3D(Context3D* context, const NewWorldParams& params);
    // Deletes the world with every object still in it.
    void                DeleteWorld3D(Context3D* context, World3D* world);
    void                SetDrawDebug3D(World3D* world, bool draw_debug);
    void                StepWorld3D(World3D* world, const StepWorldContext& step_context);
    // The gravity is the context's: setting it through one world changes what
    // every world reports, while the other worlds keep simulating their own.
    void                SetGravity3D(World3D* world, const tnVMath::Vector3& gravity);
    tnVMath::Vector3    GetGravity3D(World3D* world);

    // 3D shapes, sizes in world units; a capsule lies along y, its height
    // between the centres of its end spheres. Points are triples of floats.
    CollisionShape3D* NewBoxShape3D(Context3D* context, const tnVMath::Vector3& half_extents);
    CollisionShape3D* NewSphereShape3D(Context3D* context, float radius);
    CollisionShape3D* NewCapsuleShape3D(Context3D* context, float radius, float height);
    CollisionShape3D* NewConvexHullShape3D(Context3D* context, const float* points, uint32_t point_count);
    void              DeleteCollisionShape3D(CollisionShape3D* shape);

    // 3D collision objects: a compound of the shapes, placed by the optional
    // per-shape translations and rotations. With dynamic transforms, or when
    // the owner's scale is not 1, the object keeps copies of the shapes.
    // Null when a world already holds 1024 objects and this one starts enabled.
    CollisionObject3D* NewCollisionObject3D(World3D* world, const CollisionObjectData& data, CollisionShape3D** shapes,
                                            const tnVMath::Vector3* translations, const tnVMath::Quat* rotations,
                                            uint32_t shape_count);
    CollisionObject3D* NewCollisionObject3D(World3D* world, const CollisionObjectData& data, CollisionShape3D** shapes,
                                            uint32_t shape_count);
    void               DeleteCollisionObject3D(World3D* world, CollisionObject3D* object);
    // Objects that hold old_shape itself switch to new_shape.
    void               ReplaceShape3D(Context3D* context, CollisionShape3D* old_shape, CollisionShape3D* new_shape);
    // Writes at most capacity shapes; answers how many the object has.
    uint32_t           GetCollisionShapes3D(CollisionObject3D* object, CollisionShape3D** out_shapes, uint32_t capacity);
    void*              GetCollisionObjectUserData3D(CollisionObject3D* object);
    void               SetCollisionObjectUserData3D(CollisionObject3D* object, void* user_data);

    // Forces, velocities and damping act on rigid bodies only; ghosts read 0.
    void             ApplyForce3D(Context3D* context, CollisionObject3D* object, const tnVMath::Vector3& force, const tnVMath::Point3& position);
    tnVMath::Vector3 GetTotalForce3D(Context3D* context, CollisionObject3D* object);
    tnVMath::Point3  GetWorldPosition3D(Context3D* context, CollisionObject3D* object);
    tnVMath::Quat    GetWorldRotation3D(Context3D* context, CollisionObject3D* object);
    tnVMath::Vector3 GetLinearVelocity3D(Context3D* context, CollisionObject3D* object);
    tnVMath::Vector3 GetAngularVelocity3D(Context3D* context, CollisionObject3D* object);
    // Neither velocity setter wakes the body.
    void             SetLinearVelocity3D(Context3D* context, CollisionObject3D* object, const tnVMath::Vector3& velocity);
    void             SetAngularVelocity3D(CollisionObject3D* object, const tnVMath::Vector3& velocity);
    float            GetLinearDamping3D(CollisionObject3D* object);
    void             SetLinearDamping3D(CollisionObject3D* object, float damping);
    float            GetAngularDamping3D(CollisionObject3D* object);
    void             SetAngularDamping3D(CollisionObject3D* object, float damping);
    // 0 for static and kinematic bodies and for triggers.
    float            GetMass3D(CollisionObject3D* object);
    bool             IsEnabled3D(CollisionObject3D* object);
    // Enabling a body moves it to its owner's pose; it is refused (logged)
    // while the world holds 1024 objects.
    void             SetEnabled3D(World3D* world, CollisionObject3D* object, bool enabled);
    bool             IsSleeping3D(CollisionObject3D* object);
    void             Wakeup3D(CollisionObject3D* object);
    void             SetLockedRotation3D(CollisionObject3D* object, bool locked_rotation);

    // Synchronous: sets the one closest hit, or every hit sorted by fraction.
    void RayCast3D(World3D* world, const RayCastRequest& request, tnArray<RayCastResponse>& results);
    // Queued for the next StepWorld3D, which answers it with the closest hit.
    void RequestRayCast3D(World3D* world, const RayCastRequest& request);
}

#endif
