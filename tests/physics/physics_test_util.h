// Shared slices of the physics tests: the engine's default context settings,
// owners that the world-transform callbacks read and move, and a recorder of
// every step report.
#ifndef TN_TESTS_PHYSICS_TEST_UTIL_H
#define TN_TESTS_PHYSICS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <vector>

#include "physics/physics.h"

namespace tnTest
{
    // The context the engine makes with the default project settings, and a scale.
    inline tnPhysics::NewContextParams EngineContextParams(float scale = 1.0f)
    {
        tnPhysics::NewContextParams params;
        // The full-list test in test_context.cpp creates exactly this many worlds and expects the
        // next one to be refused, so the two numbers must change together.
        params.m_WorldCount = 4;
        params.m_Gravity = tnVMath::Vector3(0.0f, -10.0f, 0.0f);
        params.m_Scale = scale;
        // The 2D and 3D limits differ, so a check on a context's limit also shows which of the two
        // it took.
        params.m_RayCastLimit2D = 64;
        params.m_RayCastLimit3D = 128;
        params.m_TriggerOverlapCapacity = 16;
        params.m_ContactImpulseLimit = 0.0f;
        params.m_AllowDynamicTransforms = 1;
        return params;
    }

    // A game object as the world-transform callbacks see it.
    struct Owner
    {
        Owner() : m_SetCount(0) {}
        Owner(float x, float y) : m_SetCount(0) { Place(x, y); }

        // The angle is in radians about z and is halved for the quaternion: pi gives (0, 0, 1, 0)
        // within rounding. Scale and m_SetCount are left alone, so placing an owner again does not
        // reset its push count.
        void Place(float x, float y, float angle = 0.0f)
        {
            m_Transform.SetTranslation(tnVMath::Vector3(x, y, 0.0f));
            m_Transform.SetRotation(tnVMath::Quat(0.0f, 0.0f, sinf(angle * 0.5f), cosf(angle * 0.5f)));
        }

        tnTransform::Transform m_Transform;
        uint32_t               m_SetCount; // poses pushed by the step
    };

    // The cast is unchecked: every object in a world that uses this callback must carry an Owner,
    // or a type laid out like it, as its user data.
    inline void GetOwnerTransform(void* user_data, tnTransform::Transform& transform)
    {
        transform = ((Owner*)user_data)->m_Transform;
    }

    inline void SetOwnerTransform(void* user_data, const tnVMath::Point3& position, const tnVMath::Quat& rotation)
    {
        Owner* owner = (Owner*)user_data;
        owner->m_Transform.SetTranslation(tnVMath::Vector3(position));
        owner->m_Transform.SetRotation(rotation);
        // Counts calls, not changes of pose: a push of the same pose still adds one. Scale is not
        // part of a push and keeps its value.
        owner->m_SetCount++;
    }

    inline tnPhysics::NewWorldParams OwnerWorldParams()
    {
        tnPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = GetOwnerTransform;
        params.m_SetWorldTransformCallback = SetOwnerTransform;
        return params;
    }

    // Holds the arguments of one collision callback in the order they came. The pair has no fixed
    // order, so compare through CollisionsOf rather than by expecting a given owner in A.
    struct CollisionReport
    {
        void*    m_UserDataA;
        uint16_t m_GroupA;
        void*    m_UserDataB;
        uint16_t m_GroupB;
        uint32_t m_PosesPushed; // poses pushed in the step before the report
    };

    // Records every report of the steps it sets up.
    class StepRecorder
    {
    public:
        // By default both callbacks answer true and no pose counter is attached, in which case
        // m_PosesPushed is recorded as 0.
        StepRecorder() : m_PoseCounter(0), m_CollisionResult(true), m_ContactPointResult(true) {}

        // Each callback gets this recorder as its user data, so the recorder must stay alive and
        // at the same address for as long as the returned context is stepped with.
        tnPhysics::StepWorldContext Context(float dt = 1.0f / 60.0f)
        {
            tnPhysics::StepWorldContext context;
            context.m_DT = dt;
            context.m_CollisionCallback = OnCollision;
            context.m_CollisionUserData = this;
            context.m_ContactPointCallback = OnContactPoint;
            context.m_ContactPointUserData = this;
            context.m_RayCastCallback = OnRayCast;
            context.m_RayCastUserData = this;
            context.m_TriggerEnteredCallback = OnTriggerEnter;
            context.m_TriggerEnteredUserData = this;
            context.m_TriggerExitedCallback = OnTriggerExit;
            context.m_TriggerExitedUserData = this;
            return context;
        }

        // Empties the records only. The configured answers and the pose counter stay, so a test
        // can clear between phases without setting the recorder up again.
        void Clear()
        {
            m_Collisions.clear();
            m_Points.clear();
            m_Responses.clear();
            m_Requests.clear();
            m_Enters.clear();
            m_Exits.clear();
        }

        // Collision reports of the pair, in either order.
        size_t CollisionsOf(void* a, void* b) const
        {
            size_t n = 0;
            // The two orders are joined by a logical or, so a report adds at most one, even when a
            // and b are the same pointer.
            for (const CollisionReport& r : m_Collisions)
                n += (r.m_UserDataA == a && r.m_UserDataB == b) || (r.m_UserDataA == b && r.m_UserDataB == a);
            return n;
        }

        // Counts contact points rather than pairs: two shapes touching at two points in one step
        // add 2 here. Like the other records, points pile up over steps until Clear.
        size_t PointsOf(void* a, void* b) const
        {
            size_t n = 0;
            for (const tnPhysics::ContactPoint& p : m_Points)
                n += (p.m_UserDataA == a && p.m_UserDataB == b) || (p.m_UserDataA == b && p.m_UserDataB == a);
            return n;
        }

        // Counts owners' pushed poses when set, to tell reports before the push from after.
        const uint32_t* m_PoseCounter;
        // What the collision and contact-point callbacks answer.
        bool m_CollisionResult;
        bool m_ContactPointResult;

        std::vector<CollisionReport>               m_Collisions;
        std::vector<tnPhysics::ContactPoint>       m_Points;
        std::vector<tnPhysics::RayCastResponse>    m_Responses;
        std::vector<tnPhysics::RayCastRequest>     m_Requests;
        std::vector<tnPhysics::TriggerEnter>       m_Enters;
        std::vector<tnPhysics::TriggerExit>        m_Exits;

    private:
        // The step context takes plain function pointers, so these are static members that find
        // their recorder through user_data.
        static bool OnCollision(void* a, uint16_t group_a, void* b, uint16_t group_b, void* user_data)
        {
            StepRecorder* self = (StepRecorder*)user_data;
            // The counter is read at the moment of the report. With m_PoseCounter set to an
            // owner's m_SetCount, a report before that owner's first push stores 0 and one after
            // it stores 1.
            CollisionReport report = {a, group_a, b, group_b, self->m_PoseCounter ? *self->m_PoseCounter : 0};
            self->m_Collisions.push_back(report);
            // The report is stored before the answer is given, so a test that answers false still
            // sees the report that it answered.
            return self->m_CollisionResult;
        }
        static bool OnContactPoint(const tnPhysics::ContactPoint& point, void* user_data)
        {
            ((StepRecorder*)user_data)->m_Points.push_back(point);
            return ((StepRecorder*)user_data)->m_ContactPointResult;
        }
        // Response and request are pushed together, so the same index in m_Responses and
        // m_Requests belongs to one callback.
        static void OnRayCast(const tnPhysics::RayCastResponse& response, const tnPhysics::RayCastRequest& request, void* user_data)
        {
            ((StepRecorder*)user_data)->m_Responses.push_back(response);
            ((StepRecorder*)user_data)->m_Requests.push_back(request);
        }
        static void OnTriggerEnter(const tnPhysics::TriggerEnter& enter, void* user_data)
        {
            ((StepRecorder*)user_data)->m_Enters.push_back(enter);
        }
        static void OnTriggerExit(const tnPhysics::TriggerExit& exit, void* user_data)
        {
            ((StepRecorder*)user_data)->m_Exits.push_back(exit);
        }
    };

    // A 2D context and one world whose owners are Owner records.
    class PhysicsTest : public ::testing::Test
    {
    protected:
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown,
        // which is why TearDown checks the context for null.
        void SetUp() override
        {
            m_Context = tnPhysics::NewContext2D(ContextParams());
            ASSERT_NE(nullptr, m_Context);
            m_World = tnPhysics::NewWorld2D(m_Context, WorldParams());
            ASSERT_NE(nullptr, m_World);
        }

        void TearDown() override
        {
            // Deleting the context also deletes the world and the objects left in it, so tests
            // need not delete those themselves. After that nothing refers to the shapes and they
            // can go.
            if (m_Context)
                tnPhysics::DeleteContext2D(m_Context);
            for (tnPhysics::CollisionShape2D* shape : m_Shapes)
                tnPhysics::DeleteCollisionShape2D(shape);
        }

        // Called from SetUp rather than from a constructor, so an override in a derived fixture
        // takes effect.
        virtual tnPhysics::NewContextParams ContextParams() { return EngineContextParams(); }

        // A new context and world in place of the fixture's.
        void Reset(const tnPhysics::NewContextParams& params)
        {
            // The old context has to go first: it holds the "@physics" socket, and a second 2D
            // context cannot be created while that name is taken. World and object pointers from
            // before this call are dead afterwards, while shapes stay in m_Shapes until TearDown.
            tnPhysics::DeleteContext2D(m_Context);
            m_Context = tnPhysics::NewContext2D(params);
            ASSERT_NE(nullptr, m_Context);
            m_World = tnPhysics::NewWorld2D(m_Context, WorldParams());
        }
        virtual tnPhysics::NewWorldParams WorldParams() { return OwnerWorldParams(); }

        // Shapes are deleted after the context, as resources outlive objects.
        tnPhysics::CollisionShape2D* Keep(tnPhysics::CollisionShape2D* shape)
        {
            // Hands the pointer back so that creation and registration fit in one expression. A
            // kept shape belongs to the fixture, and a test that deleted it would cause a second
            // delete in TearDown.
            m_Shapes.push_back(shape);
            return shape;
        }

        tnPhysics::CollisionShape2D* Box(float hx, float hy)
        {
            return Keep(tnPhysics::NewBoxShape2D(m_Context, tnVMath::Vector3(hx, hy, 0.0f)));
        }

        tnPhysics::CollisionShape2D* Circle(float radius)
        {
            return Keep(tnPhysics::NewCircleShape2D(m_Context, radius));
        }

        // Builds an object from exactly one shape, passing the address of the parameter as a list
        // of length 1. Dynamic objects weigh 1 and other types 0; the default mask has all 16 bits
        // set.
        tnPhysics::CollisionObject2D* NewObject(Owner* owner, tnPhysics::CollisionObjectType type, tnPhysics::CollisionShape2D* shape,
                                                uint16_t group = 1, uint16_t mask = 0xffff)
        {
            tnPhysics::CollisionObjectData data;
            data.m_UserData = owner;
            data.m_Type = type;
            data.m_Mass = type == tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
            data.m_Group = group;
            data.m_Mask = mask;
            return tnPhysics::NewCollisionObject2D(m_World, data, &shape, 1);
        }

        void Step(StepRecorder& recorder, uint32_t steps = 1, float dt = 1.0f / 60.0f)
        {
            // One context serves all the steps, so the recorder gathers the reports of the whole
            // run: ten steps at the default dt cover a sixth of a second.
            const tnPhysics::StepWorldContext context = recorder.Context(dt);
            for (uint32_t i = 0; i < steps; ++i)
                tnPhysics::StepWorld2D(m_World, context);
        }

        tnPhysics::Context2D*                     m_Context = nullptr;
        tnPhysics::World2D*                       m_World = nullptr;
        std::vector<tnPhysics::CollisionShape2D*> m_Shapes;
    };

    // An owner placed in 3D.
    inline Owner Owner3D(float x, float y, float z)
    {
        // Only the translation is set; rotation and scale keep the transform's defaults. The owner
        // is returned by value, so store it in a variable before giving its address to NewObject.
        Owner owner;
        owner.m_Transform.SetTranslation(tnVMath::Vector3(x, y, z));
        return owner;
    }

    // A 3D context and one world whose owners are Owner records.
    class PhysicsTest3D : public ::testing::Test
    {
    protected:
        // Goes through Reset, so the fixture's first context and a later replacement are built by
        // the same code, and its assertions cover both.
        void SetUp() override { Reset(ContextParams()); }

        void TearDown() override
        {
            tnPhysics::DeleteContext3D(m_Context);
            for (tnPhysics::CollisionShape3D* shape : m_Shapes)
                tnPhysics::DeleteCollisionShape3D(shape);
        }

        virtual tnPhysics::NewContextParams ContextParams() { return EngineContextParams(); }
        virtual tnPhysics::NewWorldParams WorldParams() { return OwnerWorldParams(); }

        // A new context and world in place of the fixture's.
        void Reset(const tnPhysics::NewContextParams& params)
        {
            // On the call from SetUp m_Context is still null, so this first delete is handed a
            // null pointer.
            tnPhysics::DeleteContext3D(m_Context);
            m_Context = tnPhysics::NewContext3D(params);
            ASSERT_NE(nullptr, m_Context);
            // Any world pointer saved before the reset is stale now. The virtual WorldParams is
            // asked again, so an override applies to the new world too.
            m_World = tnPhysics::NewWorld3D(m_Context, WorldParams());
            ASSERT_NE(nullptr, m_World);
        }

        // Shapes are deleted after the context, as resources outlive objects.
        tnPhysics::CollisionShape3D* Keep(tnPhysics::CollisionShape3D* shape)
        {
            m_Shapes.push_back(shape);
            return shape;
        }

        tnPhysics::CollisionShape3D* Box(float hx, float hy, float hz)
        {
            return Keep(tnPhysics::NewBoxShape3D(m_Context, tnVMath::Vector3(hx, hy, hz)));
        }

        tnPhysics::CollisionShape3D* Sphere(float radius) { return Keep(tnPhysics::NewSphereShape3D(m_Context, radius)); }

        // Unlike its 2D counterpart it lets the caller choose the mass, which counts for dynamic
        // objects only: other types get 0 whatever is passed.
        tnPhysics::CollisionObject3D* NewObject(Owner* owner, tnPhysics::CollisionObjectType type, tnPhysics::CollisionShape3D* shape,
                                                uint16_t group = 1, uint16_t mask = 0xffff, float mass = 1.0f)
        {
            tnPhysics::CollisionObjectData data;
            data.m_UserData = owner;
            data.m_Type = type;
            data.m_Mass = type == tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? mass : 0.0f;
            data.m_Group = group;
            data.m_Mask = mask;
            return tnPhysics::NewCollisionObject3D(m_World, data, &shape, 1);
        }

        // Owners get exact poses only when the step matches the library's fixed step.
        void Step(StepRecorder& recorder, uint32_t steps = 1)
        {
            // The step length is fixed here instead of being a parameter as in the 2D fixture, so
            // tests vary the number of steps: 30 steps make half a second.
            const tnPhysics::StepWorldContext context = recorder.Context(1.0f / 60.0f);
            for (uint32_t i = 0; i < steps; ++i)
                tnPhysics::StepWorld3D(m_World, context);
        }

        tnPhysics::Context3D*                     m_Context = nullptr;
        tnPhysics::World3D*                       m_World = nullptr;
        std::vector<tnPhysics::CollisionShape3D*> m_Shapes;
    };
}

#endif
