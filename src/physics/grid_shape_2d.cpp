// Grid shapes and hull sets.
#include "physics/grid_shape_2d.h"

#include <float.h>
#include <stdlib.h>
#include <string.h>

#include "physics/physics_private.h"

namespace tnPhysics
{
    // Builds reference-counted hull sets and the grids that show them, and turns single cells into
    // polygons, edge shapes and boxes. Hulls are checked once, when the set is copied, and hull
    // indices once, when SetCellHull stores them, so the later readers index without tests.
    // GetCellVertices places a hull in its cell; the edge mask and the edge shapes both build on
    // its vertex order, so bit i names the same edge in both. A grid must pass through
    // InitGridShape before any other call and ends with FreeGridShape, which lets go of its hull
    // set.
    HullSet2D* NewHullSet2D(Context2D*, const float* vertices, uint32_t vertex_count, const HullDesc* hulls, uint32_t hull_count)
    {
        HullSet2D* hull_set = (HullSet2D*)malloc(sizeof(HullSet2D));
        hull_set->m_VertexCount = vertex_count;
        hull_set->m_HullCount = hull_count;
        hull_set->m_RefCount = 1;
        // An empty set still allocates room for one element, as malloc may return null for a size
        // of zero.
        hull_set->m_Vertices = (float*)malloc(sizeof(float) * 2 * (vertex_count ? vertex_count : 1));
        hull_set->m_Hulls = (HullDesc*)malloc(sizeof(HullDesc) * (hull_count ? hull_count : 1));
        if (vertex_count)
            memcpy(hull_set->m_Vertices, vertices, sizeof(float) * 2 * vertex_count);
        if (hull_count)
            memcpy(hull_set->m_Hulls, hulls, sizeof(HullDesc) * hull_count);
        for (uint32_t i = 0; i < hull_count; ++i)
        {
            HullDesc& hull = hull_set->m_Hulls[i];
            // The count is tested against the maximum because the local array below has just that
            // many slots. In a set of 10 vertices, 3 from vertex 7 fit (7 + 3 = 10), while 3 from
            // vertex 8 do not.
            if (hull.m_Count > MAX_POLYGON_VERTICES || (uint32_t)hull.m_Index + hull.m_Count > vertex_count)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Hull %u (%u vertices from vertex %u) does not fit a hull set of %u vertices or has more than %u; cells showing it stay empty.",
                             i, (uint32_t)hull.m_Count, (uint32_t)hull.m_Index, vertex_count, MAX_POLYGON_VERTICES);
                // The hull keeps its place with a count of 0, so the indices of the hulls after it
                // do not shift.
                hull.m_Count = 0;
                continue;
            }
            // Hulls of fewer than 3 vertices make no fixtures; the others need an
            // area, whatever the cell size.
            if (hull.m_Count < 3)
                continue;
            // Hides the parameter of the same name; the loop below reads the set's own copy.
            b2Vec2 vertices[MAX_POLYGON_VERTICES];
            for (uint32_t v = 0; v < hull.m_Count; ++v)
                vertices[v].Set(hull_set->m_Vertices[2 * (hull.m_Index + v)], hull_set->m_Vertices[2 * (hull.m_Index + v) + 1]);
            const float area = SmallestSliceArea(vertices, hull.m_Count);
            // Written as a negated comparison so that a NaN area is rejected too.
            if (!(area > 0.0f))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Hull %u needs vertices within %g of the cell centre running counter-clockwise around an area, a slice of it has area %g; cells showing it stay empty.",
                             i, MAX_SHAPE_SIZE, area);
                hull.m_Count = 0;
            }
        }
        return hull_set;
    }

    // Drops one hold and accepts null. A set used by two grids counts 3: its deletion leaves 2,
    // and freeing the grids leaves 1 and then 0, which frees the memory.
    static void ReleaseHullSet(HullSet2D* hull_set)
    {
        if (!hull_set || --hull_set->m_RefCount > 0)
            return;
        free(hull_set->m_Vertices);
        free(hull_set->m_Hulls);
        free(hull_set);
    }

    // Gives up the maker's hold only; grids still over the set keep it alive.
    void DeleteHullSet2D(HullSet2D* hull_set)
    {
        ReleaseHullSet(hull_set);
    }

    void InitGridShape(GridShape2D* grid, HullSet2D* hull_set, const b2Vec2& position, float cell_width,
                       float cell_height, uint32_t row_count, uint32_t column_count)
    {
        grid->m_HullSet = hull_set;
        // A grid without a hull set is allowed; SetCellHull then stores every cell as empty.
        if (hull_set)
            ++hull_set->m_RefCount;
        grid->m_Position = position;
        grid->m_CellWidth = cell_width;
        grid->m_CellHeight = cell_height;
        grid->m_RowCount = row_count;
        grid->m_ColumnCount = column_count;
        grid->m_Enabled = 1;
        const uint32_t count = row_count * column_count;
        grid->m_Cells = (uint32_t*)malloc(sizeof(uint32_t) * (count ? count : 1));
        grid->m_CellFlags = (uint16_t*)malloc(sizeof(uint16_t) * (count ? count : 1));
        // Needs the row and column counts and both arrays set above, since it writes every cell
        // through them.
        ClearCellData(*grid);
    }

    // The pointers are cleared at the end, so a second call on the same grid frees nothing.
    void FreeGridShape(GridShape2D* grid)
    {
        free(grid->m_Cells);
        free(grid->m_CellFlags);
        ReleaseHullSet(grid->m_HullSet);
        grid->m_HullSet = 0;
        grid->m_Cells = 0;
        grid->m_CellFlags = 0;
    }

    uint32_t GetCellCount(const GridShape2D& grid)
    {
        return grid.m_RowCount * grid.m_ColumnCount;
    }

    // Does not check the range. With 3 columns, row 2 and column 1 give index 7; dividing 7 by 3
    // gives back row 2, remainder 1.
    uint32_t GetCellIndex(const GridShape2D& grid, uint32_t row, uint32_t column)
    {
        return row * grid.m_ColumnCount + column;
    }

    b2Vec2 GetCellCentre(const GridShape2D& grid, uint32_t row, uint32_t column)
    {
        const float w = grid.m_CellWidth;
        const float h = grid.m_CellHeight;
        // Shifts the cell by half the grid and then by half a cell. With 4 columns of width 2
        // around x = 0, column 0 is centred at 0 - 4 + 1 = -3 and column 3 at 6 - 4 + 1 = 3.
        return b2Vec2(column * w - grid.m_ColumnCount * w * 0.5f + w * 0.5f + grid.m_Position.x,
                      row * h - grid.m_RowCount * h * 0.5f + h * 0.5f + grid.m_Position.y);
    }

    void ClearCellData(GridShape2D& grid)
    {
        const uint32_t count = GetCellCount(grid);
        for (uint32_t i = 0; i < count; ++i)
        {
            grid.m_Cells[i] = GRID_EMPTY_CELL;
            grid.m_CellFlags[i] = 0;
        }
    }

    bool SetCellHull(GridShape2D& grid, uint32_t row, uint32_t column, uint32_t hull, uint32_t flags)
    {
        if (row >= grid.m_RowCount || column >= grid.m_ColumnCount)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Cell (%u, %u) is outside the %u x %u grid.", row, column,
                         grid.m_RowCount, grid.m_ColumnCount);
            return false;
        }
        const HullSet2D* hull_set = grid.m_HullSet;
        // Only usable hull indices reach m_Cells, which lets GetCellVertices read m_Hulls without
        // a test. The call still returns true when the hull is replaced by the empty value.
        if (hull != GRID_EMPTY_CELL && (!hull_set || hull >= hull_set->m_HullCount || hull_set->m_Hulls[hull].m_Count == 0))
            hull = GRID_EMPTY_CELL;
        const uint32_t index = GetCellIndex(grid, row, column);
        grid.m_Cells[index] = hull;
        grid.m_CellFlags[index] = (uint16_t)flags;
        return true;
    }

    uint32_t GetCellVertices(const GridShape2D& grid, uint32_t index, b2Vec2* out_vertices)
    {
        const uint32_t hull_index = grid.m_Cells[index];
        if (!grid.m_Enabled || hull_index == GRID_EMPTY_CELL)
            return 0;
        const HullDesc& hull = grid.m_HullSet->m_Hulls[hull_index];
        const uint32_t flags = grid.m_CellFlags[index];
        const float sx = (flags & GRID_CELL_FLIP_H) ? -1.0f : 1.0f;
        const float sy = (flags & GRID_CELL_FLIP_V) ? -1.0f : 1.0f;
        const b2Vec2 centre = GetCellCentre(grid, index / grid.m_ColumnCount, index % grid.m_ColumnCount);
        const float* vertices = grid.m_HullSet->m_Vertices + 2 * hull.m_Index;
        const uint32_t count = hull.m_Count;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Hull vertices are in cell units around the centre. For a 2 x 2 cell centred at (3,
            // 1) with the horizontal flip, vertex (0.5, -0.5) lands at (3 - 1, 1 - 1) = (2, 0).
            out_vertices[i].Set(centre.x + sx * grid.m_CellWidth * vertices[2 * i],
                                centre.y + sy * grid.m_CellHeight * vertices[2 * i + 1]);
        }
        // A single mirror turns a counter-clockwise outline clockwise; two mirrors make a half
        // turn, which keeps the winding.
        const bool one_flip = ((flags & GRID_CELL_FLIP_H) != 0) != ((flags & GRID_CELL_FLIP_V) != 0);
        if (one_flip && count >= 2)
        {
            // Swaps from both ends inwards; with 5 vertices, 0 trades with 4 and 1 with 3, while 2
            // stays.
            for (uint32_t i = 0; i < count / 2; ++i)
            {
                const b2Vec2 v = out_vertices[i];
                out_vertices[i] = out_vertices[count - 1 - i];
                out_vertices[count - 1 - i] = v;
            }
        }
        return count;
    }

    // True when the cell edge a0-a1 runs along the neighbour edge b0-b1 the opposite way.
    static bool SharesEdge(const b2Vec2& a0, const b2Vec2& a1, const b2Vec2& b0, const b2Vec2& b1, float epsilon_sq)
    {
        // Neighbouring outlines run the same way round, so their common edge is walked in opposite
        // directions: the end of one must meet the start of the other.
        return b2DistanceSquared(a1, b0) < epsilon_sq && b2DistanceSquared(a0, b1) < epsilon_sq;
    }

    uint32_t CalculateCellMask(const GridShape2D& grid, const b2Filter* filters, uint32_t row, uint32_t column)
    {
        // Bits beyond the vertex count stay set, and an empty cell or a disabled layer returns all
        // ones; GetEdgeShapesForCell does not read those bits.
        uint32_t mask = 0xffffffff;
        b2Vec2 vertices[MAX_POLYGON_VERTICES];
        const uint32_t index = GetCellIndex(grid, row, column);
        const uint32_t count = GetCellVertices(grid, index, vertices);
        if (count == 0)
            return mask;
        const float larger = grid.m_CellWidth > grid.m_CellHeight ? grid.m_CellWidth : grid.m_CellHeight;
        const float epsilon = 0.01f * larger;
        // The tolerance is one percent of the longer cell side, squared to match the squared
        // distances: a 32 x 16 cell gives 0.32 and 0.1024.
        const float epsilon_sq = epsilon * epsilon;
        const int32_t offsets[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
        for (uint32_t n = 0; n < 4; ++n)
        {
            // Signed 64-bit arithmetic lets row 0 minus 1 become -1, which the range test rejects,
            // instead of wrapping to a huge unsigned row.
            const int64_t r = (int64_t)row + offsets[n][0];
            const int64_t c = (int64_t)column + offsets[n][1];
            if (r < 0 || c < 0 || r >= grid.m_RowCount || c >= grid.m_ColumnCount)
                continue;
            const uint32_t other = GetCellIndex(grid, (uint32_t)r, (uint32_t)c);
            if (filters[other].categoryBits != filters[index].categoryBits)
                continue;
            b2Vec2 neighbour[MAX_POLYGON_VERTICES];
            // A neighbour without vertices returns 0, so the inner loop does not run and the
            // remainder by neighbour_count never divides by zero.
            const uint32_t neighbour_count = GetCellVertices(grid, other, neighbour);
            for (uint32_t i = 0; i < count; ++i)
            {
                const b2Vec2& v0 = vertices[i];
                const b2Vec2& v1 = vertices[(i + 1) % count];
                for (uint32_t j = 0; j < neighbour_count; ++j)
                {
                    if (SharesEdge(v0, v1, neighbour[j], neighbour[(j + 1) % neighbour_count], epsilon_sq))
                    {
                        // For a full square listed from its lower left corner, edge 1 is the right
                        // side; an equal square to the right clears bit 1 and leaves 0xfffffffd.
                        mask &= ~(1u << i);
                        break;
                    }
                }
            }
        }
        return mask;
    }

    uint32_t GetEdgeShapesForCell(const GridShape2D& grid, uint32_t index, b2EdgeShape* out_edges, uint32_t maximum, uint32_t mask)
    {
        b2Vec2 vertices[MAX_POLYGON_VERTICES];
        const uint32_t count = GetCellVertices(grid, index, vertices);
        // Limits the edges looked at, not those written. The closing edge below still wraps by the
        // full count, so it ends at vertex 0.
        const uint32_t n = count < maximum ? count : maximum;
        uint32_t written = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (mask & (1u << i))
                out_edges[written++].SetTwoSided(vertices[i], vertices[(i + 1) % count]);
        }
        return written;
    }

    void ComputeAABB(const GridShape2D& grid, b2AABB* aabb, const b2Transform& xf, uint32_t index)
    {
        if (grid.m_Cells[index] == GRID_EMPTY_CELL)
        {
            // Lower bounds above the upper ones make the inverted box that fails every overlap
            // test.
            aabb->lowerBound.Set(FLT_MAX, FLT_MAX);
            aabb->upperBound.Set(-FLT_MAX, -FLT_MAX);
            return;
        }
        const float r = b2_polygonRadius;
        const float w = grid.m_CellWidth;
        const float h = grid.m_CellHeight;
        const uint32_t row = index / grid.m_ColumnCount;
        const uint32_t column = index % grid.m_ColumnCount;
        const float left = grid.m_Position.x - grid.m_ColumnCount * w * 0.5f;
        const float bottom = grid.m_Position.y - grid.m_RowCount * h * 0.5f;
        const float x0 = column * w - r + left;
        const float x1 = (column + 1) * w + r + left;
        const float y0 = row * h - r + bottom;
        const float y1 = (row + 1) * h + r + bottom;
        // Once the body is rotated any corner may be the outermost, so all four are transformed
        // before taking the minimum and maximum.
        const b2Vec2 corners[4] = {b2Mul(xf, b2Vec2(x0, y0)), b2Mul(xf, b2Vec2(x1, y0)), b2Mul(xf, b2Vec2(x1, y1)),
                                   b2Mul(xf, b2Vec2(x0, y1))};
        aabb->lowerBound = corners[0];
        aabb->upperBound = corners[0];
        for (uint32_t i = 1; i < 4; ++i)
        {
            aabb->lowerBound = b2Min(aabb->lowerBound, corners[i]);
            aabb->upperBound = b2Max(aabb->upperBound, corners[i]);
        }
    }

    void ComputeMass(const GridShape2D& grid, b2MassData* mass_data, float density)
    {
        const float w = grid.m_ColumnCount * grid.m_CellWidth;
        const float h = grid.m_RowCount * grid.m_CellHeight;
        const float px = grid.m_Position.x;
        const float py = grid.m_Position.y;
        // Three rows and four columns of cells 1 wide and 2 high span 4 x 6; with density 0.5 the
        // mass is 12.
        mass_data->mass = w * h * density;
        mass_data->center.SetZero();
        mass_data->I = mass_data->mass * (px * px + py * py + w * w + h * h) / 12.0f;
    }
}
