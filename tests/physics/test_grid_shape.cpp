// Grid shape functions on their own: cell layout, hull placement with flips,
// outline masks and edges, boxes and mass, and the checks on hulls and cells.
#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"
#include "physics/grid_shape_2d.h"

using namespace tnPhysics;

namespace
{
    // Hull 0: the unit square; hull 1: no vertices; hull 2: a triangle.
    const float SQUARE_AND_TRIANGLE[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
    // Each entry is a first vertex and a count, in vertices, not floats: the triangle starts at
    // vertex 4, which is float 8.
    const HullDesc HULLS[] = {{0, 4}, {0, 0}, {4, 3}};

    // Runs the grid functions without a world, on a grid whose cells start empty. Cell (row,
    // column) has the index row x 3 + column, with row 0 at the bottom.
    class GridShapeTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_HullSet = NewHullSet2D(nullptr, SQUARE_AND_TRIANGLE, 7, HULLS, 3);
            // 2 rows, 3 columns of 2 x 1 cells centred at (10, 20).
            InitGridShape(&m_Grid, m_HullSet, b2Vec2(10.0f, 20.0f), 2.0f, 1.0f, 2, 3);
        }
        void TearDown() override
        {
            FreeGridShape(&m_Grid);
            DeleteHullSet2D(m_HullSet);
        }

        // GetCellVertices fills the caller's buffer, here of MAX_POLYGON_VERTICES, and returns how
        // many it wrote; 0 stands for a cell that shows nothing.
        std::vector<b2Vec2> Vertices(uint32_t index)
        {
            b2Vec2 vertices[MAX_POLYGON_VERTICES];
            const uint32_t count = GetCellVertices(m_Grid, index, vertices);
            return std::vector<b2Vec2>(vertices, vertices + count);
        }

        HullSet2D*  m_HullSet = nullptr;
        GridShape2D m_Grid;
    };

    void ExpectVertices(const std::vector<b2Vec2>& expected, const std::vector<b2Vec2>& actual)
    {
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_FLOAT_EQ(expected[i].x, actual[i].x) << "vertex " << i;
            EXPECT_FLOAT_EQ(expected[i].y, actual[i].y) << "vertex " << i;
        }
    }
}

TEST_F(GridShapeTest, CellIndexAndCentre)
{
    EXPECT_EQ(6u, GetCellCount(m_Grid));
    EXPECT_EQ(5u, GetCellIndex(m_Grid, 1, 2));
    EXPECT_EQ(3u, GetCellIndex(m_Grid, 1, 0));
    const b2Vec2 centre = GetCellCentre(m_Grid, 1, 2);
    // Column 2 lies one column right of the middle: (2 - 1) x 2 = 2. Row 1 lies half a row above
    // it: (1 - 0.5) x 1 = 0.5.
    EXPECT_FLOAT_EQ(10.0f + 2.0f, centre.x);
    EXPECT_FLOAT_EQ(20.0f + 0.5f, centre.y);
    const b2Vec2 first = GetCellCentre(m_Grid, 0, 0);
    EXPECT_FLOAT_EQ(10.0f - 2.0f, first.x);
    EXPECT_FLOAT_EQ(20.0f - 0.5f, first.y);
}

TEST_F(GridShapeTest, HullIsPlacedAndFlippedInTheCell)
{
    // Cell (0, 0) is centred at (8, 19.5) and 2 x 1 in size. One flip mirrors
    // and reverses, keeping the winding counter-clockwise; both flips mirror
    // in both axes and keep the order.
    struct Case { uint32_t m_Hull; uint32_t m_Flags; std::vector<b2Vec2> m_Expected; };
    const uint32_t H = GRID_CELL_FLIP_H, V = GRID_CELL_FLIP_V;
    // A hull vertex is scaled by the cell size and added to the cell's centre: (-0.5, -0.5) gives
    // (8 - 1, 19.5 - 0.5) = (7, 19). The square gives the same list for H and H | V, so the
    // triangle is what tells the flips apart.
    const Case cases[] = {
        {0, 0, {{7.0f, 19.0f}, {9.0f, 19.0f}, {9.0f, 20.0f}, {7.0f, 20.0f}}},
        {0, H, {{9.0f, 20.0f}, {7.0f, 20.0f}, {7.0f, 19.0f}, {9.0f, 19.0f}}},
        {0, H | V, {{9.0f, 20.0f}, {7.0f, 20.0f}, {7.0f, 19.0f}, {9.0f, 19.0f}}},
        {2, 0, {{7.0f, 19.0f}, {9.0f, 19.0f}, {8.0f, 20.0f}}},
        {2, H, {{8.0f, 20.0f}, {7.0f, 19.0f}, {9.0f, 19.0f}}},
        {2, V, {{8.0f, 19.0f}, {9.0f, 20.0f}, {7.0f, 20.0f}}},
        {2, H | V, {{9.0f, 20.0f}, {7.0f, 20.0f}, {8.0f, 19.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "hull " << c.m_Hull << " flags " << c.m_Flags);
        ASSERT_TRUE(SetCellHull(m_Grid, 0, 0, c.m_Hull, c.m_Flags));
        ExpectVertices(c.m_Expected, Vertices(0));
    }
}

TEST_F(GridShapeTest, EmptyAndUnknownHullsLeaveTheCellEmpty)
{
    // Hull 1 has no vertices, and 3 and 1000 lie beyond the three hulls. None is an error: the
    // call succeeds and stores GRID_EMPTY_CELL, so it also clears what the cell held before.
    const uint32_t hulls[] = {1, GRID_EMPTY_CELL, 3, 1000};
    for (uint32_t hull : hulls)
    {
        SCOPED_TRACE(hull);
        ASSERT_TRUE(SetCellHull(m_Grid, 1, 1, 0, 0));
        ASSERT_TRUE(SetCellHull(m_Grid, 1, 1, hull, GRID_CELL_FLIP_H));
        EXPECT_EQ(GRID_EMPTY_CELL, m_Grid.m_Cells[4]);
        EXPECT_EQ(0u, Vertices(4).size());
    }
}

TEST_F(GridShapeTest, CellOutsideTheGridIsRefused)
{
    tnTest::LogCapture log;
    ASSERT_TRUE(SetCellHull(m_Grid, 0, 2, 0, 0));
    EXPECT_FALSE(SetCellHull(m_Grid, 2, 0, 0, 0));
    // Row and column each have to be in range. As a flat index, (0, 3) would be 3 and land in cell
    // (1, 0).
    EXPECT_FALSE(SetCellHull(m_Grid, 0, 3, 0, 0));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Cell (2, 0) is outside the 2 x 3 grid."));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Cell (0, 3) is outside the 2 x 3 grid."));
    for (uint32_t i = 0; i < GetCellCount(m_Grid); ++i)
        EXPECT_EQ(i == 2 ? 0u : GRID_EMPTY_CELL, m_Grid.m_Cells[i]) << "cell " << i;
}

TEST(GridHullSet, HullsThatDoNotFitAreLoggedOnceAndShowNothing)
{
    tnTest::LogCapture log;
    std::vector<float> vertices(2 * 20, 0.0f);
    for (uint32_t i = 0; i < 20; ++i)
    {
        vertices[2 * i] = 0.5f * cosf(i * 0.3141593f);
        vertices[2 * i + 1] = 0.5f * sinf(i * 0.3141593f);
    }
    // Fits; 17 vertices; runs past the set; 16 vertices, fits.
    const HullDesc hulls[] = {{0, 4}, {0, 17}, {18, 4}, {2, 16}};
    HullSet2D* hull_set = NewHullSet2D(nullptr, vertices.data(), 20, hulls, 4);
    // The hulls are checked when the set is made: 17 is over the limit of 16, and 18 + 4 = 22 runs
    // past the 20 vertices. 2 + 16 = 18 still fits.
    EXPECT_EQ(2u, log.Size());
    EXPECT_EQ(1u, log.Count("Hull 1 (17 vertices from vertex 0)"));
    EXPECT_EQ(1u, log.Count("Hull 2 (4 vertices from vertex 18)"));

    GridShape2D grid;
    InitGridShape(&grid, hull_set, b2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1, 4);
    b2Vec2 out[MAX_POLYGON_VERTICES];
    const uint32_t expected[] = {4, 0, 0, 16};
    for (uint32_t hull = 0; hull < 4; ++hull)
    {
        SCOPED_TRACE(hull);
        // A rejected hull keeps its index, so setting it succeeds; the cell just yields no
        // vertices, and nothing more is logged.
        ASSERT_TRUE(SetCellHull(grid, 0, hull, hull, 0));
        EXPECT_EQ(expected[hull], GetCellVertices(grid, hull, out));
    }
    EXPECT_EQ(2u, log.Size());
    FreeGridShape(&grid);
    DeleteHullSet2D(hull_set);
}

TEST_F(GridShapeTest, DisabledLayerAndClearedCellsShowNoVertices)
{
    ASSERT_TRUE(SetCellHull(m_Grid, 0, 1, 0, GRID_CELL_FLIP_V));
    EXPECT_EQ(4u, Vertices(1).size());
    // Disabling hides the cells without erasing them, while ClearCellData further down resets both
    // the hull and the flip flags.
    m_Grid.m_Enabled = 0;
    EXPECT_EQ(0u, Vertices(1).size());
    m_Grid.m_Enabled = 1;
    ClearCellData(m_Grid);
    EXPECT_EQ(GRID_EMPTY_CELL, m_Grid.m_Cells[1]);
    EXPECT_EQ(0, m_Grid.m_CellFlags[1]);
}

TEST_F(GridShapeTest, SharedEdgesOfOneCategoryLeaveTheOutline)
{
    // Cells (0, 0) and (0, 1) side by side: edge 1 of the left square is
    // edge 3 of the right one.
    ASSERT_TRUE(SetCellHull(m_Grid, 0, 0, 0, 0));
    ASSERT_TRUE(SetCellHull(m_Grid, 0, 1, 0, 0));
    std::vector<b2Filter> filters(6);
    // Bit i stands for the edge from vertex i to the next, and a cleared bit hides it. Bits beyond
    // the hull's edges stay set, so a square with nothing hidden gives all ones.
    EXPECT_EQ(0xffffffffu & ~(1u << 1), CalculateCellMask(m_Grid, filters.data(), 0, 0));
    EXPECT_EQ(0xffffffffu & ~(1u << 3), CalculateCellMask(m_Grid, filters.data(), 0, 1));

    filters[1].categoryBits = 4;
    // An edge between two categories belongs to both outlines.
    EXPECT_EQ(0xffffffffu, CalculateCellMask(m_Grid, filters.data(), 0, 0));
    EXPECT_EQ(0xffffffffu, CalculateCellMask(m_Grid, filters.data(), 0, 1));

    // A flipped neighbour still runs its shared edge the opposite way.
    filters[1].categoryBits = 1;
    ASSERT_TRUE(SetCellHull(m_Grid, 0, 1, 0, GRID_CELL_FLIP_H | GRID_CELL_FLIP_V));
    // With both flips the right square's left side is its edge 1 instead of 3, yet the left cell's
    // own edge 1 is still found to be shared.
    EXPECT_EQ(0xffffffffu & ~(1u << 1), CalculateCellMask(m_Grid, filters.data(), 0, 0));

    // The outline edges of the left cell: all but the shared one.
    b2EdgeShape edges[MAX_POLYGON_VERTICES];
    const uint32_t mask = CalculateCellMask(m_Grid, filters.data(), 0, 0);
    ASSERT_EQ(3u, GetEdgeShapesForCell(m_Grid, 0, edges, MAX_POLYGON_VERTICES, mask));
    EXPECT_FLOAT_EQ(7.0f, edges[0].m_vertex1.x);
    EXPECT_FLOAT_EQ(9.0f, edges[0].m_vertex2.x);
    // Kept edges are packed, so slot 1 holds the square's edge 2.
    EXPECT_FLOAT_EQ(9.0f, edges[1].m_vertex1.x); // from vertex 2 to 3
    EXPECT_FLOAT_EQ(20.0f, edges[1].m_vertex1.y);
    EXPECT_FLOAT_EQ(7.0f, edges[1].m_vertex2.x);
    // The buffer size caps the result: four edges are wanted, two fit.
    EXPECT_EQ(2u, GetEdgeShapesForCell(m_Grid, 0, edges, 2, 0xffffffffu));
}

TEST_F(GridShapeTest, BoxCoversTheWholeCellOrNothing)
{
    b2Transform xf;
    xf.Set(b2Vec2(1.0f, -1.0f), 0.0f);
    b2AABB box;
    ComputeAABB(m_Grid, &box, xf, 4);
    // An empty cell gets an inverted box, lower above upper, so that the overlap test fails even
    // against the huge box below.
    EXPECT_GT(box.lowerBound.x, box.upperBound.x);
    b2AABB other;
    other.lowerBound.Set(-1e6f, -1e6f);
    other.upperBound.Set(1e6f, 1e6f);
    EXPECT_FALSE(b2TestOverlap(box, other));

    // The triangle's box is its whole cell (row 1, column 1), grown by the polygon radius.
    ASSERT_TRUE(SetCellHull(m_Grid, 1, 1, 2, 0));
    ComputeAABB(m_Grid, &box, xf, 4);
    const float r = b2_polygonRadius;
    // Cell (1, 1) spans x 9 to 11 and y 20 to 21; the body's offset (1, -1) moves it to 10 to 12
    // and 19 to 20.
    EXPECT_FLOAT_EQ(9.0f - r + 1.0f, box.lowerBound.x);
    EXPECT_FLOAT_EQ(11.0f + r + 1.0f, box.upperBound.x);
    EXPECT_FLOAT_EQ(20.0f - r - 1.0f, box.lowerBound.y);
    EXPECT_FLOAT_EQ(21.0f + r - 1.0f, box.upperBound.y);

    // A quarter turn swaps the extents.
    xf.Set(b2Vec2(0.0f, 0.0f), 0.5f * b2_pi);
    ComputeAABB(m_Grid, &box, xf, 4);
    // The turn maps (x, y) to (-y, x): y from 20 to 21 becomes x from -21 to -20.
    EXPECT_NEAR(-21.0f - r, box.lowerBound.x, 1e-4f);
    EXPECT_NEAR(-20.0f + r, box.upperBound.x, 1e-4f);
    EXPECT_NEAR(9.0f - r, box.lowerBound.y, 1e-4f);
    EXPECT_NEAR(11.0f + r, box.upperBound.y, 1e-4f);
}

TEST_F(GridShapeTest, MassCountsTheWholeRectangle)
{
    b2MassData mass;
    ComputeMass(m_Grid, &mass, 0.5f);
    // 6 x 2, empty cells included.
    EXPECT_FLOAT_EQ(6.0f, mass.mass);
    EXPECT_FLOAT_EQ(0.0f, mass.center.x);
    EXPECT_FLOAT_EQ(0.0f, mass.center.y);
    EXPECT_FLOAT_EQ(6.0f * (100.0f + 400.0f + 36.0f + 4.0f) / 12.0f, mass.I);
}
