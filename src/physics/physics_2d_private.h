// The 2D back end's records over the 2D library. Shapes are our own records;
// each object keeps its copies and gives every shape one or more library
// fixtures: a polygon of up to 16 vertices is a fan of convex slices of at
// most b2_maxPolygonVertices, and every non-empty grid cell is such a polygon
// with the cell's own filter. Every fixture points at a FixtureData2D.
#ifndef TN_PHYSICS_PHYSICS_2D_PRIVATE_H
#define TN_PHYSICS_PHYSICS_2D_PRIVATE_H

#include <math.h>
#include <stdint.h>

#include <box2d/box2d.h>

#include "physics/debug_draw_2d.h"
#include "physics/grid_shape_2d.h"
#include "physics/overlap_cache.h"
#include "physics/physics_private.h"

namespace tnPhysics
{
    // Slices of a fan of MAX_POLYGON_VERTICES vertices.
    static const uint32_t MAX_POLYGON_SLICES = 3;

    // The library's velocity and position iterations per step.
    static const int32 VELOCITY_ITERATIONS = 10;
    static const int32 POSITION_ITERATIONS = 10;

    // Debug-draw flags of SetDrawDebug2D: shapes, joints and contact normals.
    static const uint32 DRAW_DEBUG_FLAGS = b2Draw::e_shapeBit | b2Draw::e_jointBit | b2Draw::e_pairBit;

    enum ShapeType2D
    {
        SHAPE_TYPE_CIRCLE  = 0,
        SHAPE_TYPE_POLYGON = 1,
        SHAPE_TYPE_GRID    = 2,
    };

    // A shape made by a resource, or an object's copy of one (physics units).
    struct CollisionShape2D
    {
        uint32_t    m_Type; // ShapeType2D
        b2Vec2      m_Centre;
        float       m_Radius;
        b2Vec2      m_Vertices[MAX_POLYGON_VERTICES];
        uint32_t    m_VertexCount;
        GridShape2D m_Grid;
    };

    struct CollisionObject2D;

    // In b2FixtureUserData::pointer; the slices of one polygon share one.
    struct FixtureData2D
    {
        CollisionObject2D* m_Object;     // its user data is the owner's
        uint32_t           m_ShapeIndex; // in the object's shape list
        uint32_t           m_ChildIndex; // the grid cell; 0 for other shapes
        b2Fixture*         m_Fixtures[MAX_POLYGON_SLICES];
        uint32_t           m_FixtureCount : 8;
        uint32_t           m_IsCell : 1;
    };

    // One shape of an object.
    struct ShapeEntry2D
    {
        CollisionShape2D* m_Shape; // the object's copy, or a shape attached by ReplaceShape2D
        float             m_CreationScale;
        float             m_AppliedScale;
        // Beside the applied scale, which every step's check reads with them.
        uint32_t          m_Owned : 1;
        uint32_t          m_HasAppliedScale : 1;
        float             m_BaseRadius;  // circles: radius before the owner's scale
        b2Vec2            m_BaseCentre;  // circles
        float             m_Density;
        // Polygons: the vertices as set and the working ones the fixtures show.
        b2Vec2            m_AsSet[MAX_POLYGON_VERTICES];
        b2Vec2            m_Working[MAX_POLYGON_VERTICES];
        uint32_t          m_VertexCount;
        FixtureData2D     m_Data;        // circles and polygons
        b2Filter          m_Filter;      // circles and polygons
        FixtureData2D*    m_CellData;    // grids: one per cell
        b2Filter*         m_CellFilters; // grids: one per cell
    };

    // The fields every step reads come first, in 48 bytes.
    struct CollisionObject2D
    {
        b2Body*            m_Body; // its user data points back here
        void*              m_UserData;
        ShapeEntry2D*      m_Shapes;
        CollisionObject2D* m_Next; // the world's object list
        uint32_t           m_ShapeCount;
        // The rotation last made of a body angle for the owner: sinf and
        // cosf of half the angle. A zero cosine (as made) means none.
        uint32_t           m_RotationAngle; // the angle's bits
        float              m_RotationSin;
        float              m_RotationCos;
        CollisionObject2D* m_Prev;
        World2D*           m_World;
        b2Vec2             m_Force;     // applied since m_ForceStep began, physics units
        uint64_t           m_ForceStep; // the world step the force belongs to
        float              m_Friction;
        float              m_Restitution;
        uint32_t           m_Sensor : 1;
        uint32_t           m_ScaleRefused : 1; // an owner scale was refused and logged
    };

    // Reports solid contacts from inside the library's step, and counts the
    // touching contacts that have a sensor, so that a step without any
    // skips the walks over the contact list that look for them.
    class ContactListener : public b2ContactListener
    {
    public:
        explicit ContactListener(World2D* world);
        void BeginContact(b2Contact* contact) override;
        void EndContact(b2Contact* contact) override;
        void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

        World2D*                m_World;
        const StepWorldContext* m_StepContext;    // set by each step, read only inside one
        uint32_t                m_SensorContacts; // touching, with a sensor on either side
    };

    // The library's group and mask rule, and no pairs of a grid cell with an
    // edge, a chain or another cell.
    class ContactFilter2D : public b2ContactFilter
    {
    public:
        bool ShouldCollide(b2Fixture* fixture_a, b2Fixture* fixture_b) override;
    };

    // In b2JointUserData::pointer: what the library does not keep as given.
    struct JointData2D
    {
        uint32_t m_Type;      // JointType
        float    m_Frequency; // spring and weld
        float    m_Damping;
    };

    // Frees the record of every joint the library destroys with a body.
    class DestructionListener2D : public b2DestructionListener
    {
    public:
        void SayGoodbye(b2Joint* joint) override;
        void SayGoodbye(b2Fixture* fixture) override;
    };

    class ProcessRayCastResultCallback2D : public b2RayCastCallback
    {
    public:
        ProcessRayCastResultCallback2D(Context2D* context, const RayCastRequest& request, tnArray<RayCastResponse>* results,
                                       bool all_hits);
        float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override;

        Context2D*                m_Context;
        RayCastResponse           m_Response;
        tnArray<RayCastResponse>* m_Results; // all hits
        void*                     m_IgnoredUserData;
        uint32_t                  m_ChildIndex; // child (grid cell) of the last hit
        uint16_t                  m_Category;   // of the ray, always 0xffff
        uint16_t                  m_Mask;
        uint16_t                  m_AllHits : 1;
    };

    struct Context2D : Context<World2D>
    {
    };

    struct World2D
    {
        World2D(Context2D* context, const NewWorldParams& params);
        // Deletes the objects still in the world.
        ~World2D();

        OverlapCache              m_TriggerOverlaps;
        Context2D*                m_Context;
        b2World                   m_World;
        tnArray<RayCastRequest>   m_RayCastRequests; // capacity = the ray-cast limit, never grown
        DebugDraw2D               m_DebugDraw;
        ContactListener           m_ContactListener;
        ContactFilter2D           m_ContactFilter;
        DestructionListener2D     m_DestructionListener;
        GetWorldTransformCallback m_GetWorldTransformCallback;
        SetWorldTransformCallback m_SetWorldTransformCallback;
        CollisionObject2D*        m_Objects;
        uint64_t                  m_StepCount;
        uint32_t                  m_AllowDynamicTransforms : 1;
    };

    inline FixtureData2D* GetFixtureData(const b2Fixture* fixture)
    {
        return (FixtureData2D*)const_cast<b2Fixture*>(fixture)->GetUserData().pointer;
    }

    inline CollisionObject2D* GetObject(const b2Body* body)
    {
        return (CollisionObject2D*)const_cast<b2Body*>(body)->GetUserData().pointer;
    }

    // The owner's user data; null for a body the back end did not make.
    inline void* GetBodyUserData(const b2Body* body)
    {
        CollisionObject2D* object = GetObject(body);
        return object ? object->m_UserData : 0;
    }

    // The group of a fixture's child: its filter's category.
    inline uint16_t GetGroup(const b2Fixture* fixture)
    {
        return fixture->GetFilterData().categoryBits;
    }

    // The rotation about z of a quaternion, radians.
    inline float GetAngle2D(const tnVMath::Quat& q)
    {
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        return atan2f(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
    }

    // Polygon slices (vertices, normals, centroid and count written directly,
    // in the given order): the first slice takes vertices 0 to 7, each next
    // one vertex 0 and the following run. Answers the slice count, 0 below 3 vertices.
    uint32_t MakePolygonSlices(const b2Vec2* vertices, uint32_t count, b2PolygonShape* slices);
    // Writes new vertices of the same count into existing slices. A slice left
    // without an area the library can weigh (a copy scaled towards 0) gets
    // density 0, the others the given one; the body's mass is not recomputed.
    void     WritePolygonSlices(const b2Vec2* vertices, uint32_t count, float density, b2Fixture* const* slices,
                                uint32_t slice_count);
    float    ComputePolygonArea(const b2Vec2* vertices, uint32_t count);

    // Owner scales k (the smaller of x and y) whose magnitude lies outside
    // these are refused, as are NaN and infinities: copies that far from their
    // shape's size lose their mass and inertia (k squared and k to the fourth
    // of the shape's own) to float underflow or overflow, and a copy of no
    // size or of NaNs spreads NaN poses through every contact.
    static const float MIN_OBJECT_SCALE = 1e-6f;
    static const float MAX_OBJECT_SCALE = 1e6f;
    // False for such a scale, logged once per object: the object's shapes
    // then keep their size.
    bool AcceptObjectScale(CollisionObject2D* object, float k);

    // The 2D debug view of a world, by its drawer's flags.
    void DrawWorld2D(World2D* world);
}

#endif
