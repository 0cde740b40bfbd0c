// Debug drawing: the 2D and 3D drawers' primitives as host callbacks, and the
// 2D world's debug view of bodies, grids and contacts.
#include <gtest/gtest.h>

#include <math.h>
#include <vector>

#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "physics/debug_draw_2d.h"
#include "physics/debug_draw_3d.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;

namespace
{
    // One callback invocation, kept with its own copy of the points so that a test can inspect it
    // after the drawer has returned.
    struct DrawCall
    {
        bool                         m_Triangles;
        std::vector<tnVMath::Point3> m_Points;
        tnVMath::Vector4             m_Colour;
    };

    // Turns the drawers' callbacks into a list that tests can index. Lines and triangles share it
    // in call order, so m_Calls[0] is whatever was drawn first. The callbacks carry the recorder's
    // address as user data, so it must stay alive and in place while a drawer may call them.
    struct DrawRecorder
    {
        // A false argument leaves that callback null, which is how the tests ask what a drawer
        // does without it. The other fields keep their defaults; a test that needs a scale or
        // alpha sets it on the returned record.
        DebugCallbacks Callbacks(bool lines = true, bool triangles = true)
        {
            DebugCallbacks callbacks;
            callbacks.m_DrawLines = lines ? OnLines : nullptr;
            callbacks.m_DrawTriangles = triangles ? OnTriangles : nullptr;
            callbacks.m_UserData = this;
            return callbacks;
        }

        // Both callbacks end here and differ in the flag alone. The count is in points, not
        // primitives: one segment arrives as 2, one triangle as 3.
        static void Record(bool triangles, tnVMath::Point3* points, uint32_t count, const tnVMath::Vector4& colour, void* user_data)
        {
            DrawCall call;
            call.m_Triangles = triangles;
            call.m_Points.assign(points, points + count);
            call.m_Colour = colour;
            ((DrawRecorder*)user_data)->m_Calls.push_back(call);
        }
        static void OnLines(tnVMath::Point3* p, uint32_t n, const tnVMath::Vector4& c, void* u) { Record(false, p, n, c, u); }
        static void OnTriangles(tnVMath::Point3* p, uint32_t n, const tnVMath::Vector4& c, void* u) { Record(true, p, n, c, u); }

        std::vector<DrawCall> m_Calls;
    };

    // Places vertex i at the angle 2 pi i / count, counter-clockwise from (radius, 0). With 4
    // vertices and radius 1 that gives (1, 0), (0, 1), (-1, 0) and (0, -1), up to rounding.
    std::vector<b2Vec2> RegularPolygon(uint32_t count, float radius)
    {
        std::vector<b2Vec2> vertices;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float a = i * 2.0f * b2_pi / count;
            vertices.push_back(b2Vec2(radius * cosf(a), radius * sinf(a)));
        }
        return vertices;
    }
}

TEST(DebugDraw2D, PolygonsDrawAtMost16Vertices)
{
    DrawRecorder recorder;
    DebugCallbacks callbacks = recorder.Callbacks();
    DebugDraw2D draw(&callbacks);
    const b2Color colour(0.1f, 0.2f, 0.3f);
    struct Case { uint32_t m_Count; uint32_t m_Drawn; };
    // Below the limit, exactly on it, and above it. An outline has 2 points per edge and a fill 3,
    // so 20 vertices cut to 16 give 32 line points and 48 triangle points.
    const Case cases[] = {{3, 3}, {16, 16}, {20, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Count);
        recorder.m_Calls.clear();
        const std::vector<b2Vec2> vertices = RegularPolygon(c.m_Count, 1.0f);
        draw.DrawPolygon(vertices.data(), (int32)c.m_Count, colour);
        draw.DrawSolidPolygon(vertices.data(), (int32)c.m_Count, colour);
        ASSERT_EQ(2u, recorder.m_Calls.size());
        const DrawCall& lines = recorder.m_Calls[0];
        const DrawCall& triangles = recorder.m_Calls[1];
        EXPECT_FALSE(lines.m_Triangles);
        EXPECT_TRUE(triangles.m_Triangles);
        ASSERT_EQ(2 * c.m_Drawn, lines.m_Points.size());
        ASSERT_EQ(3 * c.m_Drawn, triangles.m_Points.size());
        // The last line closes the drawn vertices; the triangles fan from their average.
        EXPECT_FLOAT_EQ(vertices[c.m_Drawn - 1].x, lines.m_Points[2 * c.m_Drawn - 2].getX());
        // For 20 vertices these are points 30 and 31: the closing line runs from vertex 15
        // straight back to vertex 0, past the four vertices left out.
        EXPECT_FLOAT_EQ(vertices[0].x, lines.m_Points[2 * c.m_Drawn - 1].getX());
        b2Vec2 sum(0.0f, 0.0f);
        for (uint32_t i = 0; i < c.m_Drawn; ++i)
            sum += vertices[i];
        // A whole regular polygon averages to the origin, so the 20-vertex case is the telling
        // one: its first 16 vertices average to about (-0.166, 0.166). A fan from the full
        // polygon's centre would fail here.
        EXPECT_NEAR(sum.x / c.m_Drawn, triangles.m_Points[1].getX(), 1e-6f);
        EXPECT_NEAR(sum.y / c.m_Drawn, triangles.m_Points[1].getY(), 1e-6f);
        // The first triangle holds vertex 0, the centre, then vertex 1, which is why the centre is
        // read at index 1.
        EXPECT_FLOAT_EQ(vertices[1].y, triangles.m_Points[2].getY());
        tnTest::ExpectNear(tnVMath::Vector4(0.1f, 0.2f, 0.3f, 1.0f), lines.m_Colour);
    }
}

TEST(DebugDraw2D, PointsTakeTheInverseScaleAndColoursTheAlpha)
{
    DrawRecorder recorder;
    DebugCallbacks callbacks = recorder.Callbacks();
    callbacks.m_InvScale = 2.0f;
    callbacks.m_Alpha = 0.5f;
    DebugDraw2D draw(&callbacks);
    const b2Color colour(1.0f, 0.5f, 0.25f, 0.9f);
    draw.DrawCircle(b2Vec2(0.0f, 0.0f), 1.0f, colour);
    draw.DrawSolidCircle(b2Vec2(0.0f, 0.0f), 1.0f, b2Vec2(1.0f, 0.0f), colour);
    ASSERT_EQ(2u, recorder.m_Calls.size());
    ASSERT_EQ(32u, recorder.m_Calls[0].m_Points.size());
    ASSERT_EQ(48u, recorder.m_Calls[1].m_Points.size());
    for (const tnVMath::Point3& p : recorder.m_Calls[0].m_Points)
    {
        EXPECT_NEAR(2.0f, sqrtf(p.getX() * p.getX() + p.getY() * p.getY()), 1e-5f);
        EXPECT_EQ(0.0f, p.getZ());
    }
    // In a circle's fan the centre is the first point of each triangle, at 3k, unlike a polygon's
    // fan, which has it second.
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(0.0f, recorder.m_Calls[1].m_Points[3 * k].getX());
    // The library's alpha is replaced by the callbacks' alpha.
    tnTest::ExpectNear(tnVMath::Vector4(1.0f, 0.5f, 0.25f, 0.5f), recorder.m_Calls[0].m_Colour);

    // Later changes to the record apply.
    recorder.m_Calls.clear();
    // The drawer holds the address of the record, not a copy, so this reaches the next draw
    // without rebuilding anything. It also means the record has to outlive the drawer's use.
    callbacks.m_InvScale = 3.0f;
    draw.DrawSegment(b2Vec2(1.0f, 0.0f), b2Vec2(0.0f, 1.0f), colour);
    ASSERT_EQ(1u, recorder.m_Calls.size());
    EXPECT_FLOAT_EQ(3.0f, recorder.m_Calls[0].m_Points[0].getX());
    EXPECT_FLOAT_EQ(3.0f, recorder.m_Calls[0].m_Points[1].getY());

    // Points draw nothing.
    recorder.m_Calls.clear();
    draw.DrawPoint(b2Vec2(1.0f, 1.0f), 4.0f, colour);
    EXPECT_EQ(0u, recorder.m_Calls.size());
}

// Two scalings apply in turn. Axes and arrows are first stretched by the debug scale, arrows by
// m_Scale as well; the resulting end points are then multiplied by m_InvScale. Three different
// factors help to tell a wrong product from the right one.
TEST(DebugDraw2D, TransformsAndArrowsScaleBeforeTheInverseScale)
{
    DrawRecorder recorder;
    DebugCallbacks callbacks = recorder.Callbacks();
    callbacks.m_InvScale = 2.0f;
    callbacks.m_DebugScale = 3.0f;
    callbacks.m_Scale = 0.5f;
    DebugDraw2D draw(&callbacks);
    b2Transform xf;
    xf.Set(b2Vec2(1.0f, 1.0f), 0.5f * b2_pi);
    draw.DrawTransform(xf);
    ASSERT_EQ(2u, recorder.m_Calls.size());
    // The x axis turned to +y, 3 units long, then doubled.
    EXPECT_NEAR(2.0f, recorder.m_Calls[0].m_Points[1].getX(), 1e-5f);
    // Origin and axis are both scaled: (1 + 3) x 2 = 8. Had m_Scale been applied too, the result
    // would be (1 + 1.5) x 2 = 5.
    EXPECT_NEAR(8.0f, recorder.m_Calls[0].m_Points[1].getY(), 1e-5f);
    tnTest::ExpectNear(tnVMath::Vector4(1.0f, 0.0f, 0.0f, 1.0f), recorder.m_Calls[0].m_Colour);
    EXPECT_NEAR(-4.0f, recorder.m_Calls[1].m_Points[1].getX(), 1e-5f);
    tnTest::ExpectNear(tnVMath::Vector4(0.0f, 1.0f, 0.0f, 1.0f), recorder.m_Calls[1].m_Colour);

    // A unit arrow is debug scale x scale long: 1.5, then doubled.
    recorder.m_Calls.clear();
    draw.DrawArrow(b2Vec2(0.0f, 0.0f), b2Vec2(1.0f, 0.0f), b2Color(0.3f, 0.9f, 0.9f));
    ASSERT_EQ(2u, recorder.m_Calls.size());
    EXPECT_FALSE(recorder.m_Calls[0].m_Triangles);
    EXPECT_FLOAT_EQ(3.0f, recorder.m_Calls[0].m_Points[1].getX());
    ASSERT_TRUE(recorder.m_Calls[1].m_Triangles);
    const std::vector<tnVMath::Point3>& head = recorder.m_Calls[1].m_Points;
    ASSERT_EQ(9u, head.size());
    EXPECT_FLOAT_EQ(3.0f, head[0].getX());                 // the tip
    // The head's base lies 35% of the length behind the tip: 1.5 - 0.525 = 0.975, doubled to 1.95.
    // Half its width is 15% of the length, 0.225, doubled to 0.45.
    EXPECT_NEAR(2.0f * (1.5f - 0.35f * 1.5f), head[2].getX(), 1e-5f);
    EXPECT_NEAR(2.0f * 0.15f * 1.5f, head[2].getY(), 1e-5f);
}

// A null callback turns primitives of that kind into no-ops. The arrow is the mixed case, as it
// uses lines for the shaft and triangles for the head.
TEST(DebugDraw2D, MissingCallbacksDrawNothing)
{
    DrawRecorder recorder;
    const std::vector<b2Vec2> triangle = RegularPolygon(3, 1.0f);
    const b2Color colour(1.0f, 1.0f, 1.0f);
    b2Transform xf;
    xf.SetIdentity();

    DebugCallbacks lines_only = recorder.Callbacks(true, false);
    DebugDraw2D draw(&lines_only);
    draw.DrawSolidPolygon(triangle.data(), 3, colour);
    draw.DrawSolidCircle(b2Vec2(0.0f, 0.0f), 1.0f, b2Vec2(1.0f, 0.0f), colour);
    EXPECT_EQ(0u, recorder.m_Calls.size());
    draw.DrawArrow(b2Vec2(0.0f, 0.0f), b2Vec2(0.0f, 1.0f), colour);
    ASSERT_EQ(1u, recorder.m_Calls.size());
    EXPECT_EQ(2u, recorder.m_Calls[0].m_Points.size());

    recorder.m_Calls.clear();
    DebugCallbacks triangles_only = recorder.Callbacks(false, true);
    DebugDraw2D other(&triangles_only);
    other.DrawPolygon(triangle.data(), 3, colour);
    other.DrawCircle(b2Vec2(0.0f, 0.0f), 1.0f, colour);
    other.DrawSegment(b2Vec2(0.0f, 0.0f), b2Vec2(1.0f, 0.0f), colour);
    other.DrawTransform(xf);
    // Without the line callback even the head is left out, although the triangle callback is set.
    other.DrawArrow(b2Vec2(0.0f, 0.0f), b2Vec2(0.0f, 1.0f), colour);
    EXPECT_EQ(0u, recorder.m_Calls.size());
}

TEST(DebugDraw3D, LinesAndContactPoints)
{
    DrawRecorder recorder;
    DebugCallbacks callbacks = recorder.Callbacks();
    callbacks.m_InvScale = 2.0f;
    callbacks.m_Alpha = 0.5f;
    DebugDraw3D draw(&callbacks);
    draw.drawLine(btVector3(1, 2, 3), btVector3(4, 5, 6), btVector3(0.1f, 0.2f, 0.3f));
    ASSERT_EQ(1u, recorder.m_Calls.size());
    ASSERT_EQ(2u, recorder.m_Calls[0].m_Points.size());
    EXPECT_FLOAT_EQ(6.0f, recorder.m_Calls[0].m_Points[0].getZ());
    EXPECT_FLOAT_EQ(8.0f, recorder.m_Calls[0].m_Points[1].getX());
    tnTest::ExpectNear(tnVMath::Vector4(0.1f, 0.2f, 0.3f, 0.5f), recorder.m_Calls[0].m_Colour);

    struct Case { int m_LifeTime; float m_Alpha; };
    // The alpha fades with the contact's life time as m_Alpha x (1 - life / 255): 51 gives 0.5 x
    // 0.8 = 0.4, and 255 is fully transparent.
    const Case cases[] = {{0, 0.5f}, {255, 0.0f}, {51, 0.4f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_LifeTime);
        recorder.m_Calls.clear();
        draw.drawContactPoint(btVector3(1, 0, 0), btVector3(0, 1, 0), 2.0f, c.m_LifeTime, btVector3(1, 1, 0));
        ASSERT_EQ(1u, recorder.m_Calls.size());
        EXPECT_NEAR(c.m_Alpha, recorder.m_Calls[0].m_Colour.getW(), 1e-6f);
    }
    // From P = (2, 0, 0): the normal's tip +- u, +- t, then P + n x distance.
    // n = +y picks h = +x, t = n x h = -z, u = t x n = +x.
    const std::vector<tnVMath::Point3>& p = recorder.m_Calls[0].m_Points;
    // Five segments, each starting at P again: four spokes to points around the normal's tip and
    // one along the normal. They come from the last case's call, the one left after the loop.
    ASSERT_EQ(10u, p.size());
    // Only P takes the inverse scale: (1, 0, 0) becomes (2, 0, 0), while the unit normal and the
    // distance of 2 are added unscaled, so the last point is (2, 2, 0) and not (2, 4, 0).
    const float expected[10][3] = {{2, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {2, 0, 0},
                                   {2, 1, 1}, {2, 0, 0}, {2, 1, -1}, {2, 0, 0}, {2, 2, 0}};
    for (uint32_t i = 0; i < 10; ++i)
        tnTest::ExpectNear(tnVMath::Vector3(expected[i][0], expected[i][1], expected[i][2]), tnVMath::Vector3(p[i]));

    recorder.m_Calls.clear();
    DebugCallbacks none;
    DebugDraw3D silent(&none);
    silent.drawLine(btVector3(0, 0, 0), btVector3(1, 1, 1), btVector3(1, 1, 1));
    silent.drawContactPoint(btVector3(0, 0, 0), btVector3(0, 1, 0), 1.0f, 0, btVector3(1, 1, 1));
    EXPECT_EQ(0u, recorder.m_Calls.size());
}

TEST(DebugDraw3D, TextAndWarningsAreLoggedAndTheModeKept)
{
    DebugCallbacks callbacks;
    callbacks.m_InvScale = 2.0f;
    DebugDraw3D draw(&callbacks);
    tnTest::LogCapture log;
    draw.draw3dText(btVector3(1, 2, 3.004f), "hello");
    // The percent sign checks that the text is logged as it stands and not read as a format
    // string.
    draw.reportErrorWarning("50% done");
    // The position is scaled before it is rounded to two decimals: 3.004 x 2 = 6.008 prints as
    // 6.01, where rounding first would give 6.00.
    EXPECT_EQ(1u, log.CountLine("INFO:PHYSICS: [2.00, 4.00, 6.01]: hello\n"));
    EXPECT_EQ(1u, log.CountLine("WARNING:PHYSICS: 50% done"));
    EXPECT_EQ(0, draw.getDebugMode());
    draw.setDebugMode(7631);
    EXPECT_EQ(7631, draw.getDebugMode());

    // The library's own shapes end in the two-point line.
    DrawRecorder recorder;
    // Overwrites the record the drawer already points to, so the same drawer now draws to the
    // recorder, and the inverse scale falls back to its default.
    callbacks = recorder.Callbacks();
    // Bullet's base class builds a box from its 12 edges and sends each to the overridden
    // drawLine, one callback per edge.
    draw.drawBox(btVector3(0, 0, 0), btVector3(1, 1, 1), btVector3(1, 0, 0));
    EXPECT_EQ(12u, recorder.m_Calls.size());
}

namespace
{
    class DebugViewTest : public tnTest::PhysicsTest
    {
    protected:
        void SetUp() override
        {
            PhysicsTest::SetUp();
            SetDebugCallbacks2D(m_Context, m_Recorder.Callbacks());
            SetDrawDebug2D(m_World, true);
            SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
        }

        // Draws without stepping. The recorder is emptied first because Step draws as well while
        // debug drawing is on.
        void Draw()
        {
            m_Recorder.m_Calls.clear();
            DrawWorld2D(m_World);
        }

        std::vector<DrawCall> Filled() const
        {
            std::vector<DrawCall> calls;
            for (const DrawCall& call : m_Recorder.m_Calls)
                if (call.m_Triangles)
                    calls.push_back(call);
            return calls;
        }

        std::vector<DrawCall> Outlined() const
        {
            std::vector<DrawCall> calls;
            for (const DrawCall& call : m_Recorder.m_Calls)
                if (!call.m_Triangles)
                    calls.push_back(call);
            return calls;
        }

        DrawRecorder m_Recorder;
    };
}

TEST_F(DebugViewTest, StepDrawsOnlyWhenSwitchedOn)
{
    Owner owner(0.0f, 0.0f);
    NewObject(&owner, COLLISION_OBJECT_TYPE_STATIC, Box(1.0f, 1.0f));
    EXPECT_EQ(DRAW_DEBUG_FLAGS, m_World->m_DebugDraw.GetFlags());
    // In Box2D's bits 11 is 1 + 2 + 8: shapes, joints and contact pairs. Boxes (4) and centres of
    // mass (16) stay off until a test asks for them.
    EXPECT_EQ(11u, DRAW_DEBUG_FLAGS);
    tnTest::StepRecorder steps;
    Step(steps);
    EXPECT_EQ(1u, m_Recorder.m_Calls.size());
    SetDrawDebug2D(m_World, false);
    m_Recorder.m_Calls.clear();
    Step(steps);
    EXPECT_EQ(0u, m_Recorder.m_Calls.size());
}

TEST_F(DebugViewTest, BodiesAreColouredByTheirState)
{
    // Kinematic bodies sleep too; the checks run inactive, static, asleep, kinematic.
    NewWorldParams params;
    DeleteWorld2D(m_Context, m_World);
    m_World = NewWorld2D(m_Context, params);
    // Debug drawing and gravity belong to a world and must be set again on the new one. The
    // callbacks were registered on the context and carry over.
    SetDrawDebug2D(m_World, true);
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner inactive, fixed, sleeping_kinematic, kinematic, dynamic;
    SetEnabled2D(m_World, NewObject(&inactive, COLLISION_OBJECT_TYPE_DYNAMIC, Circle(1.0f)), false);
    NewObject(&fixed, COLLISION_OBJECT_TYPE_STATIC, Circle(2.0f));
    CollisionObject2D* sleeper = NewObject(&sleeping_kinematic, COLLISION_OBJECT_TYPE_KINEMATIC, Circle(3.0f));
    tnTest::StepRecorder steps;
    Step(steps, 40);
    ASSERT_TRUE(IsSleeping2D(sleeper));
    // This body and the next are made after the steps so that they are still awake when drawn; the
    // sleeping one needed those steps at rest to fall asleep.
    NewObject(&kinematic, COLLISION_OBJECT_TYPE_KINEMATIC, Circle(4.0f));
    NewObject(&dynamic, COLLISION_OBJECT_TYPE_DYNAMIC, Circle(5.0f));
    Draw();
    const std::vector<DrawCall> filled = Filled();
    ASSERT_EQ(5u, filled.size());
    struct Case { float m_Radius; tnVMath::Vector4 m_Colour; };
    const Case cases[] = {
        {1.0f, tnVMath::Vector4(0.5f, 0.5f, 0.3f, 1.0f)}, {2.0f, tnVMath::Vector4(0.5f, 0.9f, 0.5f, 1.0f)},
        {3.0f, tnVMath::Vector4(0.6f, 0.6f, 0.6f, 1.0f)}, {4.0f, tnVMath::Vector4(0.5f, 0.5f, 0.9f, 1.0f)},
        {5.0f, tnVMath::Vector4(0.9f, 0.7f, 0.7f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Radius);
        bool found = false;
        for (const DrawCall& call : filled)
        {
            // Point 1 of a circle's fan is the first rim point, at (radius, 0) from the body at
            // the origin, so its x equals the radius and tells which body was drawn.
            if (fabsf(call.m_Points[1].getX() - c.m_Radius) < 1e-4f)
            {
                tnTest::ExpectNear(c.m_Colour, call.m_Colour);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(DebugViewTest, SplitPolygonIsDrawnWhole)
{
    std::vector<float> vertices;
    for (const b2Vec2& v : RegularPolygon(16, 1.0f))
    {
        vertices.push_back(v.x);
        vertices.push_back(v.y);
    }
    Owner owner(3.0f, 0.0f);
    CollisionObject2D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_STATIC, Keep(NewPolygonShape2D(m_Context, vertices.data(), 16)));
    // Box2D polygons hold at most 8 vertices, or 6 triangles of a fan. A 16-gon is a fan of 14
    // triangles, so 6 + 6 + 2 make 3 fixtures.
    ASSERT_EQ(3u, object->m_Shapes[0].m_Data.m_FixtureCount);
    Draw();
    const std::vector<DrawCall> filled = Filled();
    ASSERT_EQ(1u, filled.size());
    ASSERT_EQ(48u, filled[0].m_Points.size());
    EXPECT_NEAR(3.0f, filled[0].m_Points[1].getX(), 1e-5f); // the centre, placed by the body
    EXPECT_NEAR(4.0f, filled[0].m_Points[0].getX(), 1e-5f);
}

TEST_F(DebugViewTest, GridCellsAreFilledAndOutlinedByCategory)
{
    const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    const HullDesc hull = {0, 4};
    HullSet2D* hull_set = NewHullSet2D(m_Context, square, 4, &hull, 1);
    const float position[] = {0.0f, 0.0f};
    CollisionShape2D* shape = Keep(NewGridShape2D(m_Context, hull_set, position, 1.0f, 1.0f, 1, 3));
    Owner owner(0.0f, 0.0f);
    CollisionObject2D* grid = NewObject(&owner, COLLISION_OBJECT_TYPE_STATIC, shape);
    for (uint32_t column = 0; column < 3; ++column)
        ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, column, 0, 0));
    // Category 0 on column 2 keeps that cell out of the drawing, although its hull is set.
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 2, 0, 0));
    Draw();

    // Cells 0 and 1 share a category: two fills, and outlines without the edge at x = -0.5.
    const std::vector<DrawCall> filled = Filled();
    ASSERT_EQ(2u, filled.size());
    const tnVMath::Vector4 body(0.5f, 0.9f, 0.5f, 1.0f);
    // A cell's fill is the body's colour at 80%: 0.5 x 0.8 = 0.4 and 0.9 x 0.8 = 0.72, with alpha
    // untouched. The outlines take the full colour.
    tnTest::ExpectNear(tnVMath::Vector4(0.4f, 0.72f, 0.4f, 1.0f), filled[0].m_Colour);
    const std::vector<DrawCall> outlined = Outlined();
    // Each square has 4 edges and loses the one it shares, 3 + 3 = 6. The edge at x = 0.5 stays,
    // because the cell beyond it has another category.
    ASSERT_EQ(6u, outlined.size());
    for (const DrawCall& call : outlined)
    {
        tnTest::ExpectNear(body, call.m_Colour);
        const bool vertical = call.m_Points[0].getX() == call.m_Points[1].getX();
        EXPECT_FALSE(vertical && fabsf(call.m_Points[0].getX() + 0.5f) < 1e-5f);
        // Nothing of the category-0 cell, right of x = 0.5.
        EXPECT_LE(call.m_Points[0].getX(), 0.5f + 1e-5f);
        EXPECT_LE(call.m_Points[1].getX(), 0.5f + 1e-5f);
    }

    // A disabled layer draws nothing.
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, false));
    Draw();
    EXPECT_EQ(0u, m_Recorder.m_Calls.size());
    DeleteCollisionObject2D(m_World, grid);
    DeleteHullSet2D(hull_set);
}

TEST_F(DebugViewTest, TouchingContactsShowTheirNormals)
{
    // Centres 0.95 apart with half heights of 0.5 overlap by 0.05, so the boxes touch from the
    // first step.
    Owner a(0.0f, 0.0f), b(0.0f, 0.95f);
    NewObject(&a, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f));
    NewObject(&b, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    tnTest::StepRecorder steps;
    Step(steps);
    Draw();
    // Two filled boxes, then per contact point a shaft and a head in (0.3, 0.9, 0.9).
    const tnVMath::Vector4 colour(0.3f, 0.9f, 0.9f, 1.0f);
    size_t shafts = 0, heads = 0;
    for (const DrawCall& call : m_Recorder.m_Calls)
    {
        if (fabsf(call.m_Colour.getX() - 0.3f) > 1e-6f)
            continue;
        tnTest::ExpectNear(colour, call.m_Colour);
        if (call.m_Triangles)
        {
            ++heads;
            continue;
        }
        ++shafts;
        // Along the vertical normal, one debug scale long.
        EXPECT_NEAR(call.m_Points[0].getX(), call.m_Points[1].getX(), 1e-5f);
        EXPECT_NEAR(1.0f, fabsf(call.m_Points[1].getY() - call.m_Points[0].getY()), 1e-5f);
    }
    EXPECT_EQ(2u, shafts);
    EXPECT_EQ(2u, heads);
}

TEST_F(DebugViewTest, BoxesAndCentresOfMassOnRequest)
{
    Owner owner(1.0f, 2.0f);
    NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    // Replaces the whole set of flags, so shapes and contacts are no longer drawn.
    m_World->m_DebugDraw.SetFlags(b2Draw::e_aabbBit | b2Draw::e_centerOfMassBit);
    Draw();
    ASSERT_EQ(3u, m_Recorder.m_Calls.size());
    const DrawCall& box = m_Recorder.m_Calls[0];
    // Four edges of two points, the lower left corner first: 1 - 0.5 = 0.5 in x before the
    // margins. The other two calls are the axes of the centre-of-mass frame.
    ASSERT_EQ(8u, box.m_Points.size());
    tnTest::ExpectNear(tnVMath::Vector4(0.9f, 0.3f, 0.9f, 1.0f), box.m_Colour);
    // The broad phase's fat box: the shape's box grown by the library's margin.
    EXPECT_NEAR(0.5f - b2_polygonRadius - b2_aabbExtension, box.m_Points[0].getX(), 1e-5f);
    // The frame starts at the world centre of mass.
    EXPECT_FLOAT_EQ(1.0f, m_Recorder.m_Calls[1].m_Points[0].getX());
    EXPECT_FLOAT_EQ(2.0f, m_Recorder.m_Calls[1].m_Points[0].getY());
}
