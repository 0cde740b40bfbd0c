// 2D contexts and worlds: the scale range, the "@physics" socket, the world
// list and the deletion of what a context still holds.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;

TEST(PhysicsContext, ScaleOutsideTheRangeIsRefused)
{
    struct Case { float m_Scale; bool m_Accepted; };
    // Both ends of the range are accepted, so each is paired with a value just outside it: 0.0099
    // below 0.01 and 1.01 above 1.
    const Case cases[] = {{0.01f, true}, {1.0f, true}, {0.0099f, false}, {1.01f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Scale);
        // A fresh capture for each case, so the count below starts at zero and covers only this
        // attempt.
        tnTest::LogCapture log;
        Context2D* context = NewContext2D(tnTest::EngineContextParams(c.m_Scale));
        EXPECT_EQ(c.m_Accepted, context != nullptr);
        EXPECT_EQ(c.m_Accepted ? 0u : 1u, log.CountLine("FATAL:PHYSICS: Physics scale is outside the valid range 0.01 - 1.00."));
        if (context)
        {
            EXPECT_FLOAT_EQ(c.m_Scale, context->m_Scale);
            // The context keeps the reciprocal beside the scale: 0.01 is stored together with 100.
            EXPECT_FLOAT_EQ(1.0f / c.m_Scale, context->m_InvScale);
            DeleteContext2D(context);
        }
    }
}

TEST(PhysicsContext, SocketLivesWithTheContext)
{
    tnTest::LogCapture log;
    Context2D* context = NewContext2D(tnTest::EngineContextParams());
    ASSERT_NE(nullptr, context);
    tnMessage::SocketId socket = GetSocket2D(context);
    tnMessage::SocketId named = 0;
    // Looks the socket up by name, so the test shows that the context's handle and the public name
    // lead to the same socket.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("@physics", &named));
    EXPECT_EQ(named, socket);
    EXPECT_TRUE(tnMessage::IsSocketValid(socket));

    // The name is taken while the first context lives, so the second creation fails. That failure
    // must leave the first context's socket valid, which is checked again below.
    EXPECT_EQ(nullptr, NewContext2D(tnTest::EngineContextParams()));
    EXPECT_EQ(1u, log.CountLine("FATAL:PHYSICS: Could not create socket '@physics'."));
    EXPECT_TRUE(tnMessage::IsSocketValid(socket));

    DeleteContext2D(context);
    EXPECT_FALSE(tnMessage::IsSocketValid(socket));
    // Succeeds only if the deletion has released the name as well as the socket.
    context = NewContext2D(tnTest::EngineContextParams());
    EXPECT_NE(nullptr, context);
    DeleteContext2D(context);
}

TEST(PhysicsContext, SettingsAreScaledIntoTheContext)
{
    // With a scale of 0.5 each scaled setting is halved: gravity -10 becomes -5, impulse limit 3
    // becomes 1.5 and overlap threshold 0.25 becomes 0.125. Counts such as the ray cast limit and
    // overlap capacity stay unscaled.
    NewContextParams params = tnTest::EngineContextParams(0.5f);
    params.m_Gravity = tnVMath::Vector3(2.0f, -10.0f, 4.0f);
    params.m_ContactImpulseLimit = 3.0f;
    params.m_TriggerOverlapThreshold = 0.25f;
    params.m_TriggerOverlapCapacity = 7;
    Context2D* context = NewContext2D(params);
    ASSERT_NE(nullptr, context);
    EXPECT_FLOAT_EQ(1.0f, context->m_Gravity.getX());
    EXPECT_FLOAT_EQ(-5.0f, context->m_Gravity.getY());
    EXPECT_FLOAT_EQ(1.5f, context->m_ContactImpulseLimit);
    EXPECT_FLOAT_EQ(0.125f, context->m_TriggerOverlapThreshold);
    EXPECT_EQ(64u, context->m_RayCastLimit);
    EXPECT_EQ(4u, context->m_Worlds.Capacity());

    World2D* world = NewWorld2D(context, NewWorldParams());
    ASSERT_NE(nullptr, world);
    // The world takes its limits from the context, since the default NewWorldParams passed here
    // sets none of them in this test.
    EXPECT_EQ(64u, world->m_RayCastRequests.Capacity());
    EXPECT_EQ(7u, world->m_TriggerOverlaps.m_OverlapCapacity);
    EXPECT_TRUE(world->m_AllowDynamicTransforms);
    EXPECT_FALSE(world->m_World.GetContinuousPhysics());
    EXPECT_FLOAT_EQ(-5.0f, world->m_World.GetGravity().y);

    // Gravity goes in and comes out in world units.
    SetGravity2D(world, tnVMath::Vector3(3.0f, -6.0f, 9.0f));
    // The inner Box2D world holds the scaled value: 3 goes in as 1.5 and is read back as 3. The z
    // of 9 is lost, as a 2D world has no place for it, and comes back as 0.
    EXPECT_FLOAT_EQ(1.5f, world->m_World.GetGravity().x);
    EXPECT_FLOAT_EQ(-3.0f, world->m_World.GetGravity().y);
    const tnVMath::Vector3 gravity = GetGravity2D(world);
    EXPECT_FLOAT_EQ(3.0f, gravity.getX());
    EXPECT_FLOAT_EQ(-6.0f, gravity.getY());
    EXPECT_FLOAT_EQ(0.0f, gravity.getZ());
    DeleteContext2D(context);
}

TEST(PhysicsContext, FullWorldListRefusesANewWorld)
{
    tnTest::LogCapture log;
    Context2D* context = NewContext2D(tnTest::EngineContextParams());
    ASSERT_NE(nullptr, context);
    // Four matches the world count in EngineContextParams, so the loop fills the list exactly.
    World2D* worlds[4];
    for (World2D*& world : worlds)
        world = NewWorld2D(context, NewWorldParams());

    EXPECT_EQ(nullptr, NewWorld2D(context, NewWorldParams()));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Physics world buffer full, world could not be created."));
    // The refused creation must leave the list untouched, with the worlds still in order of
    // creation.
    ASSERT_EQ(4u, context->m_Worlds.Size());
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(worlds[i], context->m_Worlds[i]);

    // Deleting swaps the last world into the freed slot and makes room.
    DeleteWorld2D(context, worlds[1]);
    // The list goes from 0, 1, 2, 3 to 0, 3, 2, so a world's index is not stable across deletions.
    ASSERT_EQ(3u, context->m_Worlds.Size());
    EXPECT_EQ(worlds[3], context->m_Worlds[1]);
    EXPECT_NE(nullptr, NewWorld2D(context, NewWorldParams()));
    DeleteContext2D(context);
}

TEST(PhysicsContext, DeletingTheContextDeletesItsWorldsAndTheirObjects)
{
    tnTest::LogCapture log;
    Context2D* context = NewContext2D(tnTest::EngineContextParams());
    ASSERT_NE(nullptr, context);
    // One shape is shared by four objects in two worlds, so deleting those objects must not delete
    // the shape.
    CollisionShape2D* box = NewBoxShape2D(context, tnVMath::Vector3(1.0f, 1.0f, 0.0f));
    for (uint32_t i = 0; i < 2; ++i)
    {
        World2D* world = NewWorld2D(context, NewWorldParams());
        CollisionObjectData data;
        // Objects left in a world die with it, fixtures before their records.
        EXPECT_NE(nullptr, NewCollisionObject2D(world, data, &box, 1));
        EXPECT_NE(nullptr, NewCollisionObject2D(world, data, &box, 1));
    }
    // Drops whatever was logged during the setup, so only the deletion is measured.
    log.Clear();
    DeleteContext2D(context);
    // The placeholder "%ud" prints the count followed by a "d".
    EXPECT_EQ(1u, log.CountLine("WARNING:PHYSICS: Deleting 2d 2d worlds since the context is deleted."));
    // The shape is still the caller's to delete after the context is gone.
    DeleteCollisionShape2D(box);
}

TEST(PhysicsContext, DeletingAnEmptyContextSaysNothing)
{
    tnTest::LogCapture log;
    Context2D* context = NewContext2D(tnTest::EngineContextParams());
    ASSERT_NE(nullptr, context);
    // The world is deleted explicitly first, so the context finds an empty list and has nothing to
    // warn about.
    DeleteWorld2D(context, NewWorld2D(context, NewWorldParams()));
    DeleteContext2D(context);
    // The capture began before the context was created, so creation and both deletions all have to
    // be silent.
    EXPECT_EQ(0u, log.Size());
}
