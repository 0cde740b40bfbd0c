// Grid shapes in a world: cells collide, sense and take rays by their own
// filters; layers switch; grid cells never meet edges, chains or other cells;
// the grid operations refuse what they can not address; and a hull set lives
// while a grid shape over it does.
#include <gtest/gtest.h>

#include <math.h>
#include <vector>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;
using tnTest::StepRecorder;

namespace
{
    // Hull 0: the cell's square; 1: two vertices; 2: a 12-gon; 3: a triangle.
    std::vector<float> HullVertices()
    {
        // Vertices 0 to 3, then 4 and 5; the loop adds 6 to 17 and the triangle 18 to 20. The hull
        // table below refers to these positions, so a change here has to be carried over there.
        std::vector<float> v = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f, 0.0f};
        for (uint32_t i = 0; i < 12; ++i)
        {
            v.push_back(0.5f * cosf(i * 2.0f * b2_pi / 12.0f));
            v.push_back(0.5f * sinf(i * 2.0f * b2_pi / 12.0f));
        }
        const float triangle[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
        v.insert(v.end(), triangle, triangle + 6);
        return v;
    }
    const HullDesc GRID_HULLS[] = {{0, 4}, {4, 2}, {6, 12}, {18, 3}};

    size_t CountFixtures(CollisionObject2D* object)
    {
        size_t n = 0;
        for (b2Fixture* f = object->m_Body->GetFixtureList(); f; f = f->GetNext())
            ++n;
        return n;
    }

    // Gives each test a world and a hull set, from which NewGrid and Fill build one-row grids.
    // With a single row, a cell's index equals its column, so child index 2 below is column 2.
    class GridWorldTest : public tnTest::PhysicsTest
    {
    protected:
        void SetUp() override
        {
            PhysicsTest::SetUp();
            const std::vector<float> vertices = HullVertices();
            // The array holds x and y in turn, 42 floats for 21 vertices. It is gone when SetUp
            // returns, so the set cannot rely on it afterwards.
            m_HullSet = NewHullSet2D(m_Context, vertices.data(), (uint32_t)vertices.size() / 2, GRID_HULLS, 4);
        }
        void TearDown() override
        {
            PhysicsTest::TearDown();
            DeleteHullSet2D(m_HullSet);
        }

        // One row of four 1 x 1 cells from x = -2 to 2, y = -1 to 0.
        CollisionShape2D* GridShape()
        {
            const float position[] = {0.0f, -0.5f};
            return Keep(NewGridShape2D(m_Context, m_HullSet, position, 1.0f, 1.0f, 1, 4));
        }

        // Clears the cells after creation, so a test starts from a grid without fixtures and sets
        // just the cells it needs.
        CollisionObject2D* NewGrid(Owner* owner, CollisionObjectType type, uint16_t group = 1)
        {
            CollisionObject2D* grid = NewObject(owner, type, GridShape(), group);
            ClearGridShapeCells2D(grid);
            return grid;
        }

        // Puts hull 0, the full square, into the four columns. A failed assertion here ends Fill,
        // not the test that called it.
        void Fill(CollisionObject2D* grid, uint32_t shape_index = 0)
        {
            for (uint32_t column = 0; column < 4; ++column)
                ASSERT_TRUE(SetGridShapeHull(grid, shape_index, 0, column, 0, 0));
        }

        HullSet2D* m_HullSet = nullptr;
    };
}

TEST_F(GridWorldTest, CellsMakePolygonFixturesOfTheirHulls)
{
    Owner owner(0.0f, 0.0f);
    CollisionObject2D* grid = NewGrid(&owner, COLLISION_OBJECT_TYPE_STATIC);
    EXPECT_EQ(0u, CountFixtures(grid));
    struct Case { uint32_t m_Hull; size_t m_Fixtures; };
    // Fewer than 3 vertices make no fixture; 12 vertices make two slices.
    const Case cases[] = {{0, 1}, {1, 0}, {2, 2}, {3, 1}, {GRID_EMPTY_CELL, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Hull);
        ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 2, c.m_Hull, 0));
        EXPECT_EQ(c.m_Fixtures, CountFixtures(grid));
        for (b2Fixture* f = grid->m_Body->GetFixtureList(); f; f = f->GetNext())
        {
            // Fixture data leads back from a Box2D fixture to its place in the object: cell 2 of
            // shape 0. Both slices of the 12-gon carry the same child index.
            const FixtureData2D* data = GetFixtureData(f);
            EXPECT_TRUE(data->m_IsCell);
            EXPECT_EQ(2u, data->m_ChildIndex);
            EXPECT_EQ(0u, data->m_ShapeIndex);
            EXPECT_TRUE(((b2PolygonShape*)f->GetShape())->Validate());
        }
    }
    Fill(grid);
    EXPECT_EQ(4u, CountFixtures(grid));
    ClearGridShapeCells2D(grid);
    EXPECT_EQ(0u, CountFixtures(grid));
}

TEST_F(GridWorldTest, CellFiltersOutliveTheirFixtures)
{
    Owner owner(0.0f, 0.0f);
    CollisionObject2D* grid = NewGrid(&owner, COLLISION_OBJECT_TYPE_STATIC, 3);
    // The cell is still empty, so there is no fixture to filter. The values wait in the cell's
    // stored filter and are applied when the hull is set on the next line.
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 1, 8, 16));
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 1, 0, 0));
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 2, 0, 0));
    b2Fixture* cell_1 = grid->m_Shapes[0].m_CellData[1].m_Fixtures[0];
    b2Fixture* cell_2 = grid->m_Shapes[0].m_CellData[2].m_Fixtures[0];
    EXPECT_EQ(8, cell_1->GetFilterData().categoryBits);
    EXPECT_EQ(16, cell_1->GetFilterData().maskBits);
    // Cell 2 was given no filter of its own and takes the object's group 3 as its category.
    EXPECT_EQ(3, cell_2->GetFilterData().categoryBits);

    // The group index is kept.
    b2Filter filter = cell_2->GetFilterData();
    filter.groupIndex = -2;
    // Stored filter and fixture are changed together, so that they agree before SetChildFilter2D
    // replaces the category and mask.
    grid->m_Shapes[0].m_CellFilters[2] = filter;
    cell_2->SetFilterData(filter);
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 2, 32, 64));
    EXPECT_EQ(32, cell_2->GetFilterData().categoryBits);
    EXPECT_EQ(64, cell_2->GetFilterData().maskBits);
    EXPECT_EQ(-2, cell_2->GetFilterData().groupIndex);
}

TEST_F(GridWorldTest, PolygonOverTwoCategoriesCollidesWithTheAcceptingCell)
{
    Owner grid_owner(0.0f, 0.0f), box_owner(-1.0f, 0.49f);
    CollisionObject2D* grid = NewGrid(&grid_owner, COLLISION_OBJECT_TYPE_STATIC);
    Fill(grid);
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 0, 2, 0xffff));
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 1, 4, 0xffff));
    // The box covers x from -1.5 to -0.5, half on cell 0 and half on cell 1, and sinks 0.01 into
    // the top at y = 0. Its mask of 2 accepts cell 0 (category 2) and refuses cell 1 (category 4).
    NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 1, 2);
    StepRecorder recorder;
    Step(recorder, 3);
    ASSERT_EQ(3u, recorder.CollisionsOf(&box_owner, &grid_owner));
    // The grid can be on either side of a report, so its group is picked by user data. Group 4 in
    // one of them would mean that cell 1 had collided.
    for (const tnTest::CollisionReport& report : recorder.m_Collisions)
        EXPECT_EQ(2, report.m_UserDataA == &grid_owner ? report.m_GroupA : report.m_GroupB);
    for (const ContactPoint& point : recorder.m_Points)
        EXPECT_EQ(2, point.m_UserDataA == &grid_owner ? point.m_GroupA : point.m_GroupB);
    // Without points the loop above would pass having checked nothing.
    EXPECT_GT(recorder.m_Points.size(), 0u);
}

TEST_F(GridWorldTest, RayReportsTheCellItHit)
{
    Owner grid_owner(0.0f, 0.0f);
    CollisionObject2D* grid = NewGrid(&grid_owner, COLLISION_OBJECT_TYPE_STATIC);
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 2, 0, 0));
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 3, 0, 0));
    ASSERT_TRUE(SetChildFilter2D(grid, 0, 2, 4, 0xffff));

    RayCastRequest request;
    request.m_From = tnVMath::Point3(-3.0f, -0.5f, 0.0f);
    request.m_To = tnVMath::Point3(3.0f, -0.5f, 0.0f);
    tnArray<RayCastResponse> results;
    RayCast2D(m_World, request, results);
    // Cells 2 and 3 both lie in the ray's path; one response comes back, for the nearer.
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&grid_owner, results[0].m_UserData);
    EXPECT_EQ(4, results[0].m_Group);
    // Empty cells 0 and 1 let the ray pass to x = 0.
    EXPECT_NEAR(0.0f, results[0].m_Position.getX(), 1e-5f);

    // Runs the same ray through the callback itself to read m_ChildIndex, which names the cell.
    ProcessRayCastResultCallback2D callback(m_Context, request, nullptr, false);
    m_World->m_World.RayCast(&callback, b2Vec2(-3.0f, -0.5f), b2Vec2(3.0f, -0.5f));
    EXPECT_TRUE(callback.m_Response.m_Hit);
    EXPECT_EQ(2u, callback.m_ChildIndex);
}

TEST_F(GridWorldTest, SensorOverACellTouchesOnlyWhenTheCellIsFull)
{
    // The grid rides a dynamic body: a kinematic trigger never meets a static one.
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    // One circle lies inside cell 2 (x 0 to 1), the other inside cell 3 (x 1 to 2), which stays
    // empty.
    Owner grid_owner(0.0f, 0.0f), over_full(0.5f, -0.5f), over_empty(1.5f, -0.5f);
    CollisionObject2D* grid = NewGrid(&grid_owner, COLLISION_OBJECT_TYPE_DYNAMIC);
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 2, 0, 0));
    NewObject(&over_full, COLLISION_OBJECT_TYPE_TRIGGER, Circle(0.3f));
    NewObject(&over_empty, COLLISION_OBJECT_TYPE_TRIGGER, Circle(0.3f));
    StepRecorder recorder;
    Step(recorder, 2);
    // Entering is reported once, while the collision is reported on each of the two steps.
    ASSERT_EQ(1u, recorder.m_Enters.size());
    const TriggerEnter& enter = recorder.m_Enters[0];
    EXPECT_TRUE((enter.m_UserDataA == &grid_owner && enter.m_UserDataB == &over_full) ||
                (enter.m_UserDataA == &over_full && enter.m_UserDataB == &grid_owner));
    EXPECT_EQ(2u, recorder.CollisionsOf(&grid_owner, &over_full));
    EXPECT_EQ(0u, recorder.CollisionsOf(&grid_owner, &over_empty));
    EXPECT_EQ(0u, recorder.m_Points.size());
    // A sensor contact is in the world's list like others but carries no manifold points, so
    // nothing pushes the bodies apart.
    for (b2Contact* contact = m_World->m_World.GetContactList(); contact; contact = contact->GetNext())
        EXPECT_EQ(0, contact->GetManifold()->pointCount);
}

TEST_F(GridWorldTest, DisablingALayerDropsItsContactsAtOnce)
{
    Owner grid_owner(0.0f, 0.0f), box_owner(0.5f, 0.5f);
    CollisionObject2D* grid = NewGrid(&grid_owner, COLLISION_OBJECT_TYPE_STATIC);
    Fill(grid);
    CollisionObject2D* box = NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    StepRecorder recorder;
    Step(recorder, 5);
    ASSERT_NE(nullptr, box->m_Body->GetContactList());
    ASSERT_TRUE(box->m_Body->GetContactList()->contact->IsTouching());

    // Disabling destroys the fixtures, and Box2D destroys a fixture's contacts with it, so the
    // box's contact list is empty before another step runs.
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, false));
    EXPECT_EQ(nullptr, box->m_Body->GetContactList());
    EXPECT_EQ(0u, CountFixtures(grid));
    recorder.Clear();
    Step(recorder);
    EXPECT_EQ(0u, recorder.CollisionsOf(&box_owner, &grid_owner));
    // Cells set while disabled show when the layer comes back.
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 0, 3, 0));
    // The hull is stored, but no fixture is made while the layer is off.
    EXPECT_EQ(0u, CountFixtures(grid));
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, true));
    // The new triangle in cell 0 and the three squares, one fixture each.
    EXPECT_EQ(4u, CountFixtures(grid));
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, true));
    // Enabling an enabled layer must not add a second set of fixtures.
    EXPECT_EQ(4u, CountFixtures(grid));
}

TEST_F(GridWorldTest, CellsNeverMeetEdgesChainsOrOtherCells)
{
    // A static edge and a static grid, a falling grid over each, and a box
    // over the edge to show that the edge itself collides.
    b2BodyDef def;
    // Created directly in Box2D, so its fixture is given no user data; that is why the loop below
    // tests GetFixtureData before reading m_IsCell.
    b2Body* raw = m_World->m_World.CreateBody(&def);
    b2EdgeShape edge;
    edge.SetTwoSided(b2Vec2(-10.0f, 5.0f), b2Vec2(10.0f, 5.0f));
    raw->CreateFixture(&edge, 0.0f);

    // Cells reach from 1 below their owner up to its height: those of over_ground span -0.1 to 0.9
    // and overlap the ground's top at 0, those of over_edge start at 5.9, above the edge at 5. The
    // box's bottom at 4.99 already meets the edge.
    Owner ground_owner(0.0f, 0.0f), over_ground(0.0f, 0.9f), over_edge(-5.0f, 6.9f), box_owner(5.0f, 5.49f);
    Fill(NewGrid(&ground_owner, COLLISION_OBJECT_TYPE_STATIC));
    CollisionObject2D* falling = NewGrid(&over_ground, COLLISION_OBJECT_TYPE_DYNAMIC);
    Fill(falling);
    CollisionObject2D* on_edge = NewGrid(&over_edge, COLLISION_OBJECT_TYPE_DYNAMIC);
    Fill(on_edge);
    NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    StepRecorder recorder;
    Step(recorder, 60);
    for (b2Contact* contact = m_World->m_World.GetContactList(); contact; contact = contact->GetNext())
    {
        const bool cell_a = GetFixtureData(contact->GetFixtureA()) && GetFixtureData(contact->GetFixtureA())->m_IsCell;
        const bool cell_b = GetFixtureData(contact->GetFixtureB()) && GetFixtureData(contact->GetFixtureB())->m_IsCell;
        // Refused pairs get no contact at all, so none may appear in the list, touching or not.
        EXPECT_FALSE(cell_a && cell_b);
        EXPECT_FALSE((cell_a || cell_b) && (contact->GetFixtureA()->GetType() == b2Shape::e_edge ||
                                            contact->GetFixtureB()->GetType() == b2Shape::e_edge));
    }
    EXPECT_EQ(0u, recorder.CollisionsOf(&ground_owner, &over_ground));
    // Both grids fell through; the box rests on the edge.
    EXPECT_LT(GetWorldPosition2D(m_Context, falling).getY(), 0.0f);
    EXPECT_LT(GetWorldPosition2D(m_Context, on_edge).getY(), 5.0f);
    // Stepping updates the owner's transform: the edge at 5 plus the box's half height of 0.5.
    EXPECT_NEAR(5.5f, box_owner.m_Transform.GetTranslation().getY(), 0.05f);
}

TEST_F(GridWorldTest, FilterFollowsGroupsMasksAndShapePairs)
{
    Owner grid_owner(0.0f, 0.0f), other_grid_owner(0.0f, 3.0f), a_owner(0.0f, 5.0f), b_owner(0.0f, 8.0f);
    CollisionObject2D* grid = NewGrid(&grid_owner, COLLISION_OBJECT_TYPE_STATIC);
    Fill(grid);
    CollisionObject2D* other_grid = NewGrid(&other_grid_owner, COLLISION_OBJECT_TYPE_DYNAMIC);
    Fill(other_grid);
    // The filter is asked directly about single fixtures; no step runs, so the bodies' positions
    // play no part.
    b2Fixture* cell = grid->m_Shapes[0].m_CellData[0].m_Fixtures[0];
    b2Fixture* other_cell = other_grid->m_Shapes[0].m_CellData[0].m_Fixtures[0];
    b2Fixture* a = NewObject(&a_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f))->m_Body->GetFixtureList();
    b2Fixture* b = NewObject(&b_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f))->m_Body->GetFixtureList();
    b2BodyDef def;
    b2Body* raw = m_World->m_World.CreateBody(&def);
    b2EdgeShape edge;
    edge.SetTwoSided(b2Vec2(-1.0f, 0.0f), b2Vec2(1.0f, 0.0f));
    b2Fixture* edge_fixture = raw->CreateFixture(&edge, 0.0f);
    const b2Vec2 chain_points[] = {b2Vec2(0.0f, 0.0f), b2Vec2(1.0f, 0.0f), b2Vec2(2.0f, 1.0f)};
    b2ChainShape chain;
    // The last two points are the neighbours before and after the chain, which Box2D uses for
    // smooth collision at its ends.
    chain.CreateChain(chain_points, 3, b2Vec2(-1.0f, 0.0f), b2Vec2(3.0f, 1.0f));
    b2Fixture* chain_fixture = raw->CreateFixture(&chain, 0.0f);

    struct GroupCase { int16 m_GroupA, m_GroupB; uint16 m_MaskA, m_MaskB; bool m_Collide; };
    // The category stays at the default of 1 throughout, so a mask of 0xffff accepts and 0
    // refuses. In the fifth case b accepts a, but a's mask of 0 refuses b, and one refusal is
    // enough.
    const GroupCase groups[] = {
        {1, 1, 0, 0, true},          // equal positive groups always collide
        {-1, -1, 0xffff, 0xffff, false}, // equal negative groups never do
        {0, 0, 0xffff, 0xffff, true},
        {0, 0, 0xffff, 0, false},    // masks need each other's category both ways
        {1, 2, 0, 0xffff, false},    // different groups fall back to the masks
        {-1, 1, 0xffff, 0xffff, true},
    };
    for (const GroupCase& c : groups)
    {
        SCOPED_TRACE(testing::Message() << "groups " << c.m_GroupA << ", " << c.m_GroupB);
        b2Filter fa, fb;
        fa.groupIndex = c.m_GroupA;
        fa.maskBits = c.m_MaskA;
        fb.groupIndex = c.m_GroupB;
        fb.maskBits = c.m_MaskB;
        a->SetFilterData(fa);
        b->SetFilterData(fb);
        EXPECT_EQ(c.m_Collide, m_World->m_ContactFilter.ShouldCollide(a, b));
        // A cell answers the same for the same filters.
        cell->SetFilterData(fa);
        EXPECT_EQ(c.m_Collide, m_World->m_ContactFilter.ShouldCollide(cell, b));
    }

    // The loop left the last case's filters in place. Defaults on both let the pairs below turn on
    // the shape types.
    a->SetFilterData(b2Filter());
    cell->SetFilterData(b2Filter());
    struct PairCase { const char* m_Name; b2Fixture* m_A; b2Fixture* m_B; bool m_Collide; };
    // Cell and edge are tried in both orders, since either can be the first fixture of a pair. The
    // last pair shows that edges do collide with ordinary polygons.
    const PairCase pairs[] = {
        {"cell, polygon", cell, a, true}, {"cell, cell", cell, other_cell, false},
        {"cell, edge", cell, edge_fixture, false}, {"edge, cell", edge_fixture, cell, false},
        {"cell, chain", cell, chain_fixture, false}, {"polygon, edge", a, edge_fixture, true},
    };
    for (const PairCase& c : pairs)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Collide, m_World->m_ContactFilter.ShouldCollide(c.m_A, c.m_B));
    }
}

TEST_F(GridWorldTest, GridOperationsRefuseWhatTheyCanNotAddress)
{
    Owner owner(0.0f, 0.0f);
    // Shape 0 is a box with a single child, shape 1 a grid whose four cells are its children, so
    // an index can be wrong by shape, by kind, by cell or by child.
    CollisionShape2D* shapes[] = {Box(0.5f, 0.5f), GridShape()};
    CollisionObjectData data;
    data.m_UserData = &owner;
    data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
    data.m_Mass = 0.0f;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, 2);
    ASSERT_NE(nullptr, object);
    ASSERT_TRUE(SetGridShapeHull(object, 1, 0, 0, 0, 0));

    struct Case { const char* m_Name; bool (*m_Call)(CollisionObject2D*); const char* m_Log; };
    const Case cases[] = {
        {"hull, index beyond", [](CollisionObject2D* o) { return SetGridShapeHull(o, 2, 0, 1, 0, 0); },
         "ERROR:PHYSICS: Shape index 2 is beyond the 2 shapes of the collision object."},
        {"hull, no grid", [](CollisionObject2D* o) { return SetGridShapeHull(o, 0, 0, 1, 0, 0); },
         "ERROR:PHYSICS: Shape 0 of the collision object is not a grid shape."},
        {"hull, row outside", [](CollisionObject2D* o) { return SetGridShapeHull(o, 1, 1, 0, GRID_EMPTY_CELL, 0); },
         "ERROR:PHYSICS: Cell (1, 0) is outside the 1 x 4 grid."},
        {"hull, column outside", [](CollisionObject2D* o) { return SetGridShapeHull(o, 1, 0, 4, 0, 0); },
         "ERROR:PHYSICS: Cell (0, 4) is outside the 1 x 4 grid."},
        {"layer, index beyond", [](CollisionObject2D* o) { return EnableGridShapeLayer(o, 7, false); },
         "ERROR:PHYSICS: Shape index 7 is beyond the 2 shapes of the collision object."},
        {"layer, no grid", [](CollisionObject2D* o) { return EnableGridShapeLayer(o, 0, false); },
         "ERROR:PHYSICS: Shape 0 of the collision object is not a grid shape."},
        {"filter, index beyond", [](CollisionObject2D* o) { return SetChildFilter2D(o, 2, 0, 8, 8); },
         "ERROR:PHYSICS: Shape index 2 is beyond the 2 shapes of the collision object."},
        {"filter, cell beyond", [](CollisionObject2D* o) { return SetChildFilter2D(o, 1, 4, 8, 8); },
         "ERROR:PHYSICS: Child 4 is beyond the 4 children of shape 1."},
        {"filter, child beyond", [](CollisionObject2D* o) { return SetChildFilter2D(o, 0, 1, 8, 8); },
         "ERROR:PHYSICS: Child 1 is beyond the 1 children of shape 0."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Made anew for each case, so the size of 1 counts this call's lines alone.
        tnTest::LogCapture log;
        EXPECT_FALSE(c.m_Call(object));
        EXPECT_EQ(1u, log.Size());
        EXPECT_EQ(1u, log.CountLine(c.m_Log));
        // Nothing changed: the box and the one cell, filters and layer as they were.
        EXPECT_EQ(2u, CountFixtures(object));
        EXPECT_TRUE(object->m_Shapes[1].m_Shape->m_Grid.m_Enabled);
        EXPECT_EQ(0u, object->m_Shapes[1].m_Shape->m_Grid.m_Cells[0]);
        for (uint32_t i = 1; i < 4; ++i)
            EXPECT_EQ(GRID_EMPTY_CELL, object->m_Shapes[1].m_Shape->m_Grid.m_Cells[i]);
        // The refused filter calls asked for category 8; finding it on a fixture would mean a
        // change made before the refusal.
        for (b2Fixture* f = object->m_Body->GetFixtureList(); f; f = f->GetNext())
            EXPECT_EQ(1, f->GetFilterData().categoryBits);
    }
}

TEST_F(GridWorldTest, DynamicGridWeighsItsFilledCells)
{
    Owner owner(0.0f, 0.0f);
    CollisionShape2D* shape = GridShape();
    CollisionObjectData data;
    data.m_UserData = &owner;
    // The mass is spread over the full area of four unit cells, 8 / 4 = 2 each. Empty cells weigh
    // nothing, so one filled cell makes 2 and four make 8.
    data.m_Mass = 8.0f;
    CollisionObject2D* grid = NewCollisionObject2D(m_World, data, &shape, 1);
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 0, 0, 0));
    EXPECT_NEAR(2.0f, GetMass2D(grid), 1e-5f);
    Fill(grid);
    EXPECT_NEAR(8.0f, GetMass2D(grid), 1e-5f);
}

TEST_F(GridWorldTest, AHullSetLivesWhileAGridShapeOverItDoes)
{
    const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    const HullDesc hull = {0, 4};
    HullSet2D* hull_set = NewHullSet2D(m_Context, square, 4, &hull, 1);
    const float position[] = {0.0f, -0.5f};
    // Not handed to Keep, because the test deletes the shape itself part way through.
    CollisionShape2D* shape = NewGridShape2D(m_Context, hull_set, position, 1.0f, 1.0f, 1, 4);
    Owner owner(0.0f, 0.0f);
    CollisionObject2D* grid = NewObject(&owner, COLLISION_OBJECT_TYPE_STATIC, shape);
    ClearGridShapeCells2D(grid);

    // Where a ray from the left along the row first meets a cell; -1000 for none.
    const auto first_hit = [&]() {
        RayCastRequest request;
        request.m_From = tnVMath::Point3(-3.0f, -0.5f, 0.0f);
        request.m_To = tnVMath::Point3(3.0f, -0.5f, 0.0f);
        tnArray<RayCastResponse> results;
        RayCast2D(m_World, request, results);
        // -1000 lies far outside the ray's x range of -3 to 3, so it cannot be mistaken for a hit.
        return results.Empty() ? -1000.0f : results[0].m_Position.getX();
    };
    // Its maker lets go of the set, then the shape the object was copied from
    // goes: the object's copy still places cells from the set's hulls.
    DeleteHullSet2D(hull_set);
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 1, 0, 0));
    // Cell 1 spans x from -1 to 0, so a ray from the left meets it at -1.
    EXPECT_NEAR(-1.0f, first_hit(), 1e-5f);
    DeleteCollisionShape2D(shape);
    // Switching the layer off drops the fixtures; switching it on again below makes them anew from
    // the hulls, after both the maker's hold on the set and the first shape are gone.
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, false));
    EXPECT_EQ(-1000.0f, first_hit());
    ASSERT_TRUE(SetGridShapeHull(grid, 0, 0, 2, 0, 0));
    ASSERT_TRUE(EnableGridShapeLayer(grid, 0, true));
    StepRecorder recorder;
    Step(recorder);
    EXPECT_NEAR(-1.0f, first_hit(), 1e-5f);
    // Cells 1 and 2, the second of them set while the layer was off.
    EXPECT_EQ(2u, CountFixtures(grid));
    // The set goes with the object, the last grid shape over it.
}
