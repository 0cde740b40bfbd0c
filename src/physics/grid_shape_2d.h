// The grid shape of 2D tile maps: rows x columns cells, each empty or showing
// one hull of a shared hull set, mirrored by two flip bits. The library has
// no such shape; a world gives each non-empty cell polygon fixtures of its own.
#ifndef TN_PHYSICS_GRID_SHAPE_2D_H
#define TN_PHYSICS_GRID_SHAPE_2D_H

#include <stdint.h>

#include <box2d/box2d.h>

#include "physics/physics.h"

namespace tnPhysics
{
    // The most vertices of a polygon and of a hull.
    static const uint32_t MAX_POLYGON_VERTICES = 16;

    // Vertex pairs in cell units. Hulls that do not fit the vertices, have
    // more than MAX_POLYGON_VERTICES, or have a slice without area (see
    // SmallestSliceArea) are stored with no vertices.
    struct HullSet2D
    {
        float*    m_Vertices;
        uint32_t  m_VertexCount;
        HullDesc* m_Hulls;
        uint32_t  m_HullCount;
        // The maker's hold until DeleteHullSet2D, and one per grid shape over
        // the set; the last to let go frees it.
        uint32_t  m_RefCount;
    };

    // Cell index = row x column count + column; row 0 is the lowest, column 0 the leftmost.
    struct GridShape2D
    {
        HullSet2D* m_HullSet; // shared, held while the grid lives
        b2Vec2     m_Position; // centre of the whole grid in the body frame
        float      m_CellWidth;
        float      m_CellHeight;
        uint32_t   m_RowCount;
        uint32_t   m_ColumnCount;
        uint32_t*  m_Cells;     // hull index per cell, GRID_EMPTY_CELL for none
        uint16_t*  m_CellFlags; // GridCellFlags per cell
        uint32_t   m_Enabled : 1;
    };

    // The smallest area among the slices a polygon is cut into, as given and as
    // a flip leaves it (a negative one runs clockwise); NaN when a vertex or an
    // area is not finite. The library asserts an area above b2_epsilon for
    // every polygon it weighs.
    float    SmallestSliceArea(const b2Vec2* vertices, uint32_t count);

    // The most cells of one grid shape.
    static const uint64_t MAX_GRID_CELLS = 1u << 24;

    // Every cell empty, the layer enabled; the grid holds the hull set until
    // FreeGridShape.
    void     InitGridShape(GridShape2D* grid, HullSet2D* hull_set, const b2Vec2& position, float cell_width,
                           float cell_height, uint32_t row_count, uint32_t column_count);
    void     FreeGridShape(GridShape2D* grid);
    uint32_t GetCellCount(const GridShape2D& grid);
    uint32_t GetCellIndex(const GridShape2D& grid, uint32_t row, uint32_t column);
    b2Vec2   GetCellCentre(const GridShape2D& grid, uint32_t row, uint32_t column);
    void     ClearCellData(GridShape2D& grid);
    // False, changing nothing, for a cell outside the grid. An empty, unknown
    // or vertex-less hull leaves the cell empty.
    bool     SetCellHull(GridShape2D& grid, uint32_t row, uint32_t column, uint32_t hull, uint32_t flags);
    // The cell's hull placed in the cell, at most MAX_POLYGON_VERTICES; 0 for an
    // empty cell or a disabled layer. One flip bit reverses the order to keep the winding.
    uint32_t GetCellVertices(const GridShape2D& grid, uint32_t index, b2Vec2* out_vertices);
    // A set bit per outline edge of the cell's polygon (edge i from vertex i to
    // i + 1); edges shared with a neighbour of the same filter category are clear.
    // filters: one per cell.
    uint32_t CalculateCellMask(const GridShape2D& grid, const b2Filter* filters, uint32_t row, uint32_t column);
    // Edge shapes of the masked edges among the first min(count, maximum).
    uint32_t GetEdgeShapesForCell(const GridShape2D& grid, uint32_t index, b2EdgeShape* out_edges, uint32_t maximum,
                                  uint32_t mask);
    // The whole cell rectangle grown by the polygon radius; an empty cell's box overlaps nothing.
    void     ComputeAABB(const GridShape2D& grid, b2AABB* aabb, const b2Transform& xf, uint32_t index);
    // The grid as one filled rectangle, empty cells included.
    void     ComputeMass(const GridShape2D& grid, b2MassData* mass_data, float density);
}

#endif
