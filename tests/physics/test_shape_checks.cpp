// Shapes the libraries cannot take are refused where they are made: 2D
// polygons and hulls with a slice of no area (the library asserts while
// weighing them), sizes that are not finite in either back end, grids beyond
// their cell bound; copies scaled below what the library weighs keep no mass.
#include <gtest/gtest.h>

#include <math.h>
#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;

namespace
{
    class ShapeCheckTest : public tnTest::PhysicsTest
    {
    protected:
        // A dynamic object over the shape, owned by an owner of the given scale.
        CollisionObject2D* Dynamic(CollisionShape2D* shape, float scale = 1.0f)
        {
            // The scale is set before the object is made because creation applies it to the
            // object's copy of the shape. All objects of a test share this one owner.
            m_Owner.m_Transform.SetScale(tnVMath::Vector3(scale, scale, 1.0f));
            return NewObject(&m_Owner, COLLISION_OBJECT_TYPE_DYNAMIC, shape);
        }

        // Objects and shapes go before the hull set their grids share.
        void DeleteWithHullSet(HullSet2D* hull_set)
        {
            // The context goes first because its objects still use the shapes. Clearing the
            // pointer and the list afterwards keeps the deleted context and shapes from being
            // reached again.
            DeleteContext2D(m_Context);
            m_Context = nullptr;
            for (CollisionShape2D* shape : m_Shapes)
                DeleteCollisionShape2D(shape);
            m_Shapes.clear();
            DeleteHullSet2D(hull_set);
        }

        Owner m_Owner;
    };

    class ShapeCheck3DTest : public tnTest::PhysicsTest3D
    {
    };

    // A convex octagon of radius 1; a ninth vertex halfway along the closing
    // edge makes the second slice (vertices 0, 7, 8) a line.
    std::vector<float> OctagonWithFlatSlice()
    {
        // The eight corners sit at steps of 40 degrees, from 0 to 280, which leaves a closing edge
        // across the last 80 degrees. Indices 14 and 15 are the coordinates of vertex 7, so the
        // ninth vertex is the midpoint between vertices 7 and 0. The outline as a whole has a good
        // area and the right winding; only a check of each slice finds the flat one.
        std::vector<float> vertices;
        for (uint32_t i = 0; i < 8; ++i)
        {
            vertices.push_back(cosf(i * 2.0f * b2_pi / 9.0f));
            vertices.push_back(sinf(i * 2.0f * b2_pi / 9.0f));
        }
        vertices.push_back(0.5f * (vertices[14] + vertices[0]));
        vertices.push_back(0.5f * (vertices[15] + vertices[1]));
        return vertices;
    }

    const float NOT_A_NUMBER = NAN;
}

TEST_F(ShapeCheckTest, PolygonsAndBoxesWithoutAreaOrFiniteVerticesAreRefused)
{
    // Only the start of the log line is compared, so whatever the message adds after this text is
    // left open.
    const std::string refused = " shapes need vertices within 1e+09 of the origin running counter-clockwise around an area";
    const std::string polygon_refused = "ERROR:PHYSICS: Polygon" + refused;
    const std::string box_refused = "ERROR:PHYSICS: Box" + refused;
    struct Case
    {
        const char*        m_Name;
        // The length picks the maker: exactly two floats mean a box, anything longer is a polygon
        // of x, y pairs. A polygon of a single vertex therefore cannot be written as a case here.
        std::vector<float> m_Vertices; // a polygon, or the two half extents of a box
        std::string        m_Log;      // empty: made
    };
    // Each refused case breaks the rule in its own way. The clockwise square has a signed area of
    // -1, the three collinear points have 0, and 2e9 is finite but above the bound of 1e9.
    // Products of coordinates near 1e30 reach about 1e60, past the largest float of about 3.4e38,
    // so an area computed in floats would not be finite.
    const Case cases[] = {
        {"triangle", {0, 0, 1, 0, 0, 1}, ""},
        {"points on a line", {0, 0, 1, 0, 2, 0}, polygon_refused},
        {"clockwise square", {0, 0, 0, 1, 1, 1, 1, 0}, polygon_refused},
        {"one point three times", {1, 1, 1, 1, 1, 1}, polygon_refused},
        {"a second slice without area", OctagonWithFlatSlice(), polygon_refused},
        {"a vertex not a number", {0, 0, 1, 0, NOT_A_NUMBER, 1}, polygon_refused},
        {"an infinite vertex", {0, 0, INFINITY, 0, 0, 1}, polygon_refused},
        {"a vertex beyond the bound", {0, 0, 2e9f, 0, 0, 1}, polygon_refused},
        {"areas beyond a float", {-1e30f, -1e30f, 1e30f, -1e30f, 0, 1e30f}, polygon_refused},
        {"box", {0.5f, 0.25f}, ""},
        {"flat box", {0.5f, 0.0f}, box_refused},
        {"inside-out box", {-0.5f, 0.5f}, box_refused},
        {"box not a number", {NOT_A_NUMBER, 1.0f}, box_refused},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        CollisionShape2D* shape =
            c.m_Vertices.size() == 2
                ? Box(c.m_Vertices[0], c.m_Vertices[1])
                : Keep(NewPolygonShape2D(m_Context, c.m_Vertices.data(), (uint32_t)c.m_Vertices.size() / 2));
        if (c.m_Log.empty())
        {
            ASSERT_NE(nullptr, shape);
            EXPECT_EQ(0u, log.Size());
            CollisionObject2D* object = Dynamic(shape);
            ASSERT_NE(nullptr, object);
            // The triangle and the box both have an area of 0.5, so a mass of 1 shows that the
            // object's mass is spread over the area rather than taken from a density of 1.
            EXPECT_FLOAT_EQ(1.0f, GetMass2D(object));
            continue;
        }
        EXPECT_EQ(nullptr, shape);
        // This must be an ASSERT, since the next line reads the first log line and there has to be
        // one.
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ(0u, log.Lines()[0].find(c.m_Log)) << log.Lines()[0];
    }
}

TEST_F(ShapeCheckTest, CirclesAndGridsOutsideTheirRangesAreRefused)
{
    const float vertices[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    // A hull is given as its first vertex and its vertex count, here the whole unit square. The
    // grid cases share this one set.
    const HullDesc hull = {0, 4};
    HullSet2D* hull_set = NewHullSet2D(m_Context, vertices, 4, &hull, 1);
    struct Case
    {
        const char* m_Name;
        float       m_Radius;    // a circle when not 0, else a grid
        float       m_Position;  // both coordinates of the grid
        float       m_CellWidth;
        uint32_t    m_Rows;
        uint32_t    m_Columns;
        const char* m_Log;       // null: made
    };
    const char* const circle = "ERROR:PHYSICS: Circle shapes need a radius from 0 to 1e+09, got ";
    const char* const grid = "ERROR:PHYSICS: Grid shapes need a position within 1e+09 of the origin and cell sizes above 0 up to that";
    const char* const cells = "ERROR:PHYSICS: Grid shapes hold at most 16777216 cells, got ";
    // The cell limit 16777216 is 4096 * 4096, so 4097 rows of 4096 columns exceed it by a single
    // row. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; a product taken in that width would
    // look like an empty grid and pass the limit.
    const Case cases[] = {
        {"circle", 0.5f, 0, 0, 0, 0, nullptr},
        {"negative radius", -1.0f, 0, 0, 0, 0, circle},
        {"radius not a number", NOT_A_NUMBER, 0, 0, 0, 0, circle},
        {"infinite radius", INFINITY, 0, 0, 0, 0, circle},
        {"radius beyond the bound", 2e9f, 0, 0, 0, 0, circle},
        {"grid", 0, 2.0f, 1.0f, 3, 4, nullptr},
        {"cells of no width", 0, 2.0f, 0.0f, 3, 4, grid},
        {"cells inside out", 0, 2.0f, -1.0f, 3, 4, grid},
        {"cell width not a number", 0, 2.0f, NOT_A_NUMBER, 3, 4, grid},
        {"position not a number", 0, NOT_A_NUMBER, 1.0f, 3, 4, grid},
        {"cells beyond the bound", 0, 0.0f, 1.0f, 4097, 4096, cells},
        {"a cell count past 32 bits", 0, 0.0f, 1.0f, 65536, 65536, cells},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        const float position[2] = {c.m_Position, c.m_Position};
        // A radius that is not a number compares unequal to 0, so that case still reaches the
        // circle. A circle of radius 0 cannot be expressed in this table, because 0 selects the
        // grid.
        CollisionShape2D* shape = c.m_Radius != 0.0f
                                      ? Circle(c.m_Radius)
                                      : Keep(NewGridShape2D(m_Context, hull_set, position, c.m_CellWidth, 1.0f, c.m_Rows, c.m_Columns));
        if (!c.m_Log)
        {
            EXPECT_NE(nullptr, shape);
            EXPECT_EQ(0u, log.Size());
            continue;
        }
        EXPECT_EQ(nullptr, shape);
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ(0u, log.Lines()[0].find(c.m_Log)) << log.Lines()[0];
    }
    // The accepted grid still refers to the hull set, so the set cannot simply be deleted here
    // while the shapes wait for the fixture's teardown.
    DeleteWithHullSet(hull_set);
}

// A dynamic tile grid over hulls without area: those cells stay empty, and
// the object is weighed without the library's assertion.
TEST_F(ShapeCheckTest, HullsWithoutAreaOrFiniteVerticesLeaveTheirCellsEmpty)
{
    // Hull 0: the unit square; 1: a line; 2: the square clockwise; 3: a vertex
    // not a number.
    const float vertices[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f,
                              -0.5f, -0.5f, 0.0f, 0.0f, 0.5f, 0.5f,
                              -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f,
                              -0.5f, -0.5f, 0.5f, -0.5f, NOT_A_NUMBER, 0.5f};
    // The hulls lie one after another in the vertex array: 4 + 3 + 4 + 3 makes the 14 vertices
    // passed below, and each first index is the sum of the counts before it.
    const HullDesc hulls[] = {{0, 4}, {4, 3}, {7, 4}, {11, 3}};
    tnTest::LogCapture log;
    HullSet2D* hull_set = NewHullSet2D(m_Context, vertices, 14, hulls, 4);
    // A bad hull does not refuse the whole set. It is logged, in hull order, and kept with a count
    // of 0, so the indices of the other hulls stay as the caller knows them.
    ASSERT_EQ(3u, log.Size());
    for (uint32_t i = 1; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const std::string expected = "ERROR:PHYSICS: Hull " + std::to_string(i) +
                                     " needs vertices within 1e+09 of the cell centre running counter-clockwise around an area";
        EXPECT_EQ(0u, log.Lines()[i - 1].find(expected)) << log.Lines()[i - 1];
        EXPECT_EQ(0u, hull_set->m_Hulls[i].m_Count);
    }
    EXPECT_EQ(4u, hull_set->m_Hulls[0].m_Count);

    const float position[2] = {0.0f, 0.0f};
    CollisionShape2D* grid = Keep(NewGridShape2D(m_Context, hull_set, position, 1.0f, 1.0f, 1, 4));
    CollisionObject2D* object = Dynamic(grid);
    ASSERT_NE(nullptr, object);
    // Column n gets hull n, so each kind of hull is tried in a cell of its own. Setting an emptied
    // hull still succeeds; it just adds nothing to collide with.
    for (uint32_t column = 0; column < 4; ++column)
        ASSERT_TRUE(SetGridShapeHull(object, 0, 0, column, column, 0));
    // The body's fixtures form a linked list, and counting them shows what the library really got:
    // one for the square in column 0 and none for the other three cells.
    uint32_t fixtures = 0;
    for (b2Fixture* f = object->m_Body->GetFixtureList(); f; f = f->GetNext())
        ++fixtures;
    EXPECT_EQ(1u, fixtures);

    DeleteWithHullSet(hull_set);
}

// An owner scale that leaves a slice below the library's smallest area: that
// slice keeps no mass instead of tripping the library's assertion.
TEST_F(ShapeCheckTest, ACopyScaledBelowTheSmallestAreaKeepsNoMass)
{
    // A body without any density keeps the library's mass of 0.
    struct Case { float m_Scale; float m_Density; float m_Mass; };
    // At scale 1 the box has an area of 1, so a mass of 1 gives a density of 1. At 1e-4 its sides
    // are 1e-4 and its area is 1e-8, below the float epsilon of about 1.2e-7 that Box2D requires
    // when it computes a polygon's mass, so the density has to be 0.
    const Case cases[] = {{1.0f, 1.0f, 1.0f}, {1e-4f, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Scale);
        CollisionObject2D* object = Dynamic(Box(0.5f, 0.5f), c.m_Scale);
        ASSERT_NE(nullptr, object);
        // One box makes one fixture, so the head of the list is the one to check. The density is
        // read from the fixture and the mass from the object, because a density of 0 alone would
        // not show what the body reports.
        EXPECT_FLOAT_EQ(c.m_Density, object->m_Body->GetFixtureList()->GetDensity());
        EXPECT_FLOAT_EQ(c.m_Mass, GetMass2D(object));
        DeleteCollisionObject2D(m_World, object);
    }
}

TEST_F(ShapeCheck3DTest, SizesAndPointsThatAreNotFiniteAreRefused)
{
    // Points are x, y, z triples. In the second array the bad value is the y of point 2, counted
    // from 0, which is the index the message names. The third holds a value that is finite as a
    // float but far above 1e9, so a check for finiteness alone would let it through.
    const float square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float nan_point[] = {0, 0, 0, 1, 0, 0, 1, NOT_A_NUMBER, 0, 0, 1, 0};
    const float huge_point[] = {0, 0, 0, -1.7e38f, 2, 0};
    struct Case
    {
        const char*                         m_Name;
        // Shapes are made by a function rather than stored ready-made, so that creation happens
        // inside the loop, after that case's log capture has started.
        std::function<CollisionShape3D*()> m_Make;
        const char*                         m_Log; // null: made
    };
    // The makers capture by value, and a local copy of the member lets them hold the context
    // pointer itself instead of reaching it through the fixture.
    Context3D* context = m_Context;
    const Case cases[] = {
        {"box", [=] { return NewBoxShape3D(context, tnVMath::Vector3(1, 2, 3)); }, nullptr},
        {"box not a number", [=] { return NewBoxShape3D(context, tnVMath::Vector3(1, NOT_A_NUMBER, 3)); },
         "ERROR:PHYSICS: Box shapes need half extents from 0 to 1e+09, got (1, nan, 3)."},
        {"box inside out", [=] { return NewBoxShape3D(context, tnVMath::Vector3(1, 2, -3)); },
         "ERROR:PHYSICS: Box shapes need half extents from 0 to 1e+09, got (1, 2, -3)."},
        {"sphere", [=] { return NewSphereShape3D(context, 0.5f); }, nullptr},
        {"infinite sphere", [=] { return NewSphereShape3D(context, INFINITY); },
         "ERROR:PHYSICS: Sphere shapes need a radius from 0 to 1e+09, got inf."},
        {"capsule", [=] { return NewCapsuleShape3D(context, 0.5f, 2.0f); }, nullptr},
        {"capsule height not a number", [=] { return NewCapsuleShape3D(context, 0.5f, NOT_A_NUMBER); },
         "ERROR:PHYSICS: Capsule shapes need a radius and height from 0 to 1e+09, got 0.5 and nan."},
        {"hull", [=] { return NewConvexHullShape3D(context, square, 4); }, nullptr},
        {"hull point not a number", [=] { return NewConvexHullShape3D(context, nan_point, 4); },
         "ERROR:PHYSICS: Convex hull shapes need points within 1e+09 of the origin, point 2 is (1, nan, 0)."},
        {"hull point beyond the bound", [=] { return NewConvexHullShape3D(context, huge_point, 2); },
         "ERROR:PHYSICS: Convex hull shapes need points within 1e+09 of the origin, point 1 is (-1.7e+38, 2, 0)."},
        {"hull without points", [=] { return NewConvexHullShape3D(context, square, 0); },
         "ERROR:PHYSICS: Convex hull shapes need at least one point."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        CollisionShape3D* shape = Keep(c.m_Make());
        if (!c.m_Log)
        {
            // An accepted shape must also work in a dynamic object, where its mass properties are
            // needed, so creating the shape is not the end of the check.
            ASSERT_NE(nullptr, shape);
            EXPECT_EQ(0u, log.Size());
            Owner owner;
            EXPECT_NE(nullptr, NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, shape));
            continue;
        }
        EXPECT_EQ(nullptr, shape);
        // Unlike the 2D cases, the full line is expected, including the values printed, so a
        // change in how numbers are formatted shows up here.
        EXPECT_EQ(1u, log.CountLine(c.m_Log));
    }
}

// The library asserts a positive inertia about the centre of mass, which
// float cancellation loses for a shape small against its distance from the
// object's origin: such an object keeps its rotation locked instead.
TEST_F(ShapeCheckTest, AnObjectTooSmallForItsDistanceToWeighKeepsItsRotationLocked)
{
    const char* const warning =
        "WARNING:PHYSICS: A collision object keeps its rotation locked: its shapes are too small for their distance from its origin to be weighed.";
    // The last field decides two expectations: whether the body's rotation is fixed and whether
    // the warning is logged.
    struct Case { const char* m_Name; float m_Radius; float m_Offset; bool m_Locked; };
    // For a circle of mass 1 the inertia about the origin is r^2 / 2 + d^2, and subtracting d^2
    // gives it about the centre. Near: 0.125 + 100 is exact in a float, and 0.125 remains. Tiny
    // and far: 5e-7 is added to 10000, where neighbouring floats lie about 0.001 apart, so it
    // vanishes and the difference is 0.
    const Case cases[] = {
        {"near", 0.5f, 10.0f, false},
        {"tiny and far", 1e-3f, 100.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        CollisionShape2D* shape = Circle(c.m_Radius);
        const tnVMath::Vector3 translation(c.m_Offset, 0.0f, 0.0f);
        const tnVMath::Quat rotation(0.0f, 0.0f, 0.0f, 1.0f);
        CollisionObjectData data;
        data.m_UserData = &m_Owner;
        data.m_Mass = 1.0f;
        // The object is created directly, because the offset of the shape from the object's origin
        // has to be passed as a translation. The rotation is the identity, and the mass of 1 keeps
        // the inertia figures simple.
        CollisionObject2D* object = NewCollisionObject2D(m_World, data, &shape, &translation, &rotation, 1);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(c.m_Locked, object->m_Body->IsFixedRotation());
        EXPECT_EQ(c.m_Locked ? 1u : 0u, log.CountLine(warning));
        // Locking and unlocking again ends where creation did.
        SetLockedRotation2D(object, true);
        // Unlocking weighs the object again. The tiny circle fails as it did at creation, stays
        // locked and warns a second time, which gives the total of 2; locking by itself adds no
        // warning. The near circle turns freely again with nothing logged.
        SetLockedRotation2D(object, false);
        EXPECT_EQ(c.m_Locked, object->m_Body->IsFixedRotation());
        EXPECT_EQ(c.m_Locked ? 2u : 0u, log.CountLine(warning));
        DeleteCollisionObject2D(m_World, object);
    }
}
