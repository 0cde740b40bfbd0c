// The 2D debug drawer and the debug view of a 2D world.
#include "physics/physics_2d_private.h"

#include <float.h>
#include <math.h>

namespace tnPhysics
{
    // Turns the drawing calls of Box2D into flat lists of points for two user callbacks, one for
    // lines and one for triangles, and walks a world to produce those calls. DrawWorld2D checks
    // the draw flags and visits bodies, joints, contacts, broad phase boxes and mass centres in
    // that order. Each shape is placed in world space first, and Point then converts it to the
    // caller's units just before a callback. A callback that is not set drops the primitives that
    // need it.
    static const uint32_t MAX_DRAWN_VERTICES = 16;
    // CIRCLE_SEGMENTS times CIRCLE_STEP must stay 2 pi, here 16 * pi / 8, or circles will not
    // close.
    static const uint32_t CIRCLE_SEGMENTS = 16;
    static const float    CIRCLE_STEP = 0.3926991f; // pi / 8

    // The pointer is kept and read at each draw, so the callbacks must outlive the drawer, and
    // later changes to them take effect at once.
    DebugDraw2D::DebugDraw2D(const DebugCallbacks* callbacks)
    : m_Callbacks(callbacks)
    {
    }

    tnVMath::Vector4 DebugDraw2D::Colour(const b2Color& colour) const
    {
        // The alpha of the b2Color is dropped in favour of the one shared alpha.
        return tnVMath::Vector4(colour.r, colour.g, colour.b, m_Callbacks->m_Alpha);
    }

    tnVMath::Point3 DebugDraw2D::Point(const b2Vec2& p) const
    {
        const float inv = m_Callbacks->m_InvScale;
        return tnVMath::Point3(p.x * inv, p.y * inv, 0.0f);
    }

    void DebugDraw2D::DrawPolygon(const b2Vec2* vertices, int32 vertex_count, const b2Color& colour)
    {
        if (!m_Callbacks->m_DrawLines || vertex_count <= 0)
            return;
        // Vertices past the sixteenth are left out and the outline closes from the last one kept,
        // which bounds the stack array. The cast relies on the check above having ruled out
        // negative counts.
        const uint32_t n = b2Min((uint32_t)vertex_count, MAX_DRAWN_VERTICES);
        tnVMath::Point3 points[2 * MAX_DRAWN_VERTICES];
        for (uint32_t i = 0; i < n; ++i)
        {
            points[2 * i] = Point(vertices[i]);
            // The modulo closes the outline: a triangle yields the pairs 0-1, 1-2 and 2-0, six
            // points in all.
            points[2 * i + 1] = Point(vertices[(i + 1) % n]);
        }
        m_Callbacks->m_DrawLines(points, 2 * n, Colour(colour), m_Callbacks->m_UserData);
    }

    void DebugDraw2D::DrawSolidPolygon(const b2Vec2* vertices, int32 vertex_count, const b2Color& colour)
    {
        if (!m_Callbacks->m_DrawTriangles || vertex_count <= 0)
            return;
        const uint32_t n = b2Min((uint32_t)vertex_count, MAX_DRAWN_VERTICES);
        b2Vec2 sum(0.0f, 0.0f);
        for (uint32_t i = 0; i < n; ++i)
            sum += vertices[i];
        // The mean of the vertices lies inside a convex polygon, so a fan around it covers the
        // shape without overlap. n is at least 1 here, so the division is defined.
        const tnVMath::Point3 centre = Point((1.0f / n) * sum);
        tnVMath::Point3 points[3 * MAX_DRAWN_VERTICES];
        for (uint32_t i = 0; i < n; ++i)
        {
            // One triangle for each edge, so a quad gives 4 triangles and 12 points.
            points[3 * i] = Point(vertices[i]);
            points[3 * i + 1] = centre;
            points[3 * i + 2] = Point(vertices[(i + 1) % n]);
        }
        m_Callbacks->m_DrawTriangles(points, 3 * n, Colour(colour), m_Callbacks->m_UserData);
    }

    // The 17 points of a circle, the last equal to the first.
    static void CirclePoints(const b2Vec2& centre, float radius, b2Vec2* out)
    {
        // The inclusive bound writes one point more than there are segments, so out needs room for
        // 17. Callers can then read circle[k + 1] without wrapping the index.
        for (uint32_t k = 0; k <= CIRCLE_SEGMENTS; ++k)
        {
            const float a = k * CIRCLE_STEP;
            out[k] = centre + radius * b2Vec2(cosf(a), sinf(a));
        }
    }

    void DebugDraw2D::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour)
    {
        if (!m_Callbacks->m_DrawLines)
            return;
        b2Vec2 circle[CIRCLE_SEGMENTS + 1];
        CirclePoints(centre, radius, circle);
        tnVMath::Point3 points[2 * CIRCLE_SEGMENTS];
        for (uint32_t k = 0; k < CIRCLE_SEGMENTS; ++k)
        {
            points[2 * k] = Point(circle[k]);
            points[2 * k + 1] = Point(circle[k + 1]);
        }
        m_Callbacks->m_DrawLines(points, 2 * CIRCLE_SEGMENTS, Colour(colour), m_Callbacks->m_UserData);
    }

    // The axis argument is ignored, so a filled circle does not show the rotation of its body.
    void DebugDraw2D::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour)
    {
        if (!m_Callbacks->m_DrawTriangles)
            return;
        b2Vec2 circle[CIRCLE_SEGMENTS + 1];
        CirclePoints(centre, radius, circle);
        const tnVMath::Point3 middle = Point(centre);
        tnVMath::Point3 points[3 * CIRCLE_SEGMENTS];
        for (uint32_t k = 0; k < CIRCLE_SEGMENTS; ++k)
        {
            points[3 * k] = middle;
            points[3 * k + 1] = Point(circle[k]);
            points[3 * k + 2] = Point(circle[k + 1]);
        }
        m_Callbacks->m_DrawTriangles(points, 3 * CIRCLE_SEGMENTS, Colour(colour), m_Callbacks->m_UserData);
    }

    void DebugDraw2D::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour)
    {
        if (!m_Callbacks->m_DrawLines)
            return;
        tnVMath::Point3 points[2] = {Point(p1), Point(p2)};
        m_Callbacks->m_DrawLines(points, 2, Colour(colour), m_Callbacks->m_UserData);
    }

    void DebugDraw2D::DrawTransform(const b2Transform& xf)
    {
        if (!m_Callbacks->m_DrawLines)
            return;
        // A length in physics units, since Point applies m_InvScale to both ends afterwards.
        const float length = m_Callbacks->m_DebugScale;
        const b2Vec2 o = xf.p;
        // Columns of the rotation matrix: the local x axis in red, the local y axis in green.
        DrawSegment(o, o + length * b2Vec2(xf.q.c, xf.q.s), b2Color(1.0f, 0.0f, 0.0f));
        DrawSegment(o, o + length * b2Vec2(-xf.q.s, xf.q.c), b2Color(0.0f, 1.0f, 0.0f));
    }

    // Left empty because b2Draw declares it pure virtual, so the class needs a body for it even
    // though points are not drawn.
    void DebugDraw2D::DrawPoint(const b2Vec2&, float, const b2Color&)
    {
    }

    void DebugDraw2D::DrawArrow(const b2Vec2& point, const b2Vec2& direction, const b2Color& colour)
    {
        // Without a line callback the head is skipped as well. With one, the head still needs the
        // triangle callback.
        if (!m_Callbacks->m_DrawLines)
            return;
        const b2Vec2 d = (m_Callbacks->m_DebugScale * m_Callbacks->m_Scale) * direction;
        const b2Vec2 tip = point + d;
        DrawSegment(point, tip, colour);
        // For d = (10, 0) from the origin the tip is (10, 0), the base (6.5, 0) and q (0, 1.5), so
        // the head spans (6.5, 1.5) to (6.5, -1.5).
        const b2Vec2 base = tip - 0.35f * d;
        const b2Vec2 q = 0.15f * b2Vec2(-d.y, d.x);
        const b2Vec2 head[3] = {tip, base + q, base - q};
        DrawSolidPolygon(head, 3, colour);
    }

    // The debug view

    static b2Color BodyColour(const b2Body* body)
    {
        // The order of the tests sets the priority: a disabled body shows as disabled whatever its
        // type, a static one ignores its sleep state, and a sleeping kinematic body is grey, not
        // blue.
        if (!body->IsEnabled())
            return b2Color(0.5f, 0.5f, 0.3f);
        if (body->GetType() == b2_staticBody)
            return b2Color(0.5f, 0.9f, 0.5f);
        if (!body->IsAwake())
            return b2Color(0.6f, 0.6f, 0.6f);
        if (body->GetType() == b2_kinematicBody)
            return b2Color(0.5f, 0.5f, 0.9f);
        return b2Color(0.9f, 0.7f, 0.7f);
    }

    static void TransformVertices(const b2Transform& xf, const b2Vec2* vertices, uint32_t count, b2Vec2* out)
    {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = b2Mul(xf, vertices[i]);
    }

    // Filled cells, outlined where no same-category neighbour continues them.
    static void DrawGrid(DebugDraw2D* draw, const ShapeEntry2D& entry, const b2Transform& xf, const b2Color& colour)
    {
        const GridShape2D& grid = entry.m_Shape->m_Grid;
        if (!grid.m_Enabled)
            return;
        // The fill is darkened to 80 percent so that the outline in the full colour stands out.
        const b2Color fill(colour.r * 0.8f, colour.g * 0.8f, colour.b * 0.8f);
        const uint32_t cells = GetCellCount(grid);
        for (uint32_t cell = 0; cell < cells; ++cell)
        {
            // A cell can hold a tile and still be switched off by a category of 0, and then it is
            // not drawn either.
            if (grid.m_Cells[cell] == GRID_EMPTY_CELL || entry.m_CellFilters[cell].categoryBits == 0)
                continue;
            b2Vec2 vertices[MAX_POLYGON_VERTICES];
            const uint32_t count = GetCellVertices(grid, cell, vertices);
            // Fewer than three vertices enclose no area, so there is nothing to fill or outline.
            if (count < 3)
                continue;
            b2Vec2 placed[MAX_POLYGON_VERTICES];
            TransformVertices(xf, vertices, count, placed);
            draw->DrawSolidPolygon(placed, (int32)count, fill);

            // Cells are numbered row by row: with 5 columns, cell 13 is row 2, column 3. The mask
            // tells GetEdgeShapesForCell which sides a neighbour continues.
            const uint32_t mask = CalculateCellMask(grid, entry.m_CellFilters, cell / grid.m_ColumnCount, cell % grid.m_ColumnCount);
            b2EdgeShape edges[MAX_POLYGON_VERTICES];
            const uint32_t edge_count = GetEdgeShapesForCell(grid, cell, edges, MAX_POLYGON_VERTICES, mask);
            for (uint32_t i = 0; i < edge_count; ++i)
                draw->DrawSegment(b2Mul(xf, edges[i].m_vertex1), b2Mul(xf, edges[i].m_vertex2), colour);
        }
    }

    static void DrawObject(DebugDraw2D* draw, const CollisionObject2D* object, const b2Color& colour)
    {
        const b2Transform& xf = object->m_Body->GetTransform();
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
        {
            const ShapeEntry2D& entry = object->m_Shapes[i];
            switch (entry.m_Shape->m_Type)
            {
            case SHAPE_TYPE_CIRCLE:
            {
                // The circle is read from its fixture, so without one there is nothing to draw.
                if (entry.m_Data.m_FixtureCount == 0)
                    break;
                const b2CircleShape* circle = (const b2CircleShape*)entry.m_Data.m_Fixtures[0]->GetShape();
                draw->DrawSolidCircle(b2Mul(xf, circle->m_p), circle->m_radius, b2Mul(xf.q, b2Vec2(1.0f, 0.0f)), colour);
                break;
            }
            case SHAPE_TYPE_POLYGON:
            {
                // A polygon split into slices is drawn whole.
                b2Vec2 placed[MAX_POLYGON_VERTICES];
                TransformVertices(xf, entry.m_Working, entry.m_VertexCount, placed);
                draw->DrawSolidPolygon(placed, (int32)entry.m_VertexCount, colour);
                break;
            }
            // Every type other than circle and polygon is treated as a grid, and DrawGrid returns
            // early if the grid is not enabled.
            default:
                DrawGrid(draw, entry, xf, colour);
                break;
            }
        }
    }

    // Draws the broad phase's fat box of every proxy it is handed.
    struct FatBoxDrawer
    {
        // Both pointers are borrowed, so the drawer and the broad phase must outlive the query.
        FatBoxDrawer(DebugDraw2D* draw, const b2BroadPhase* broad_phase) : m_Draw(draw), m_BroadPhase(broad_phase) {}

        bool QueryCallback(int32 proxy_id)
        {
            const b2AABB& box = m_BroadPhase->GetFatAABB(proxy_id);
            // Listed around the edge, because DrawPolygon joins neighbours in order and another
            // order would draw crossing diagonals.
            const b2Vec2 corners[4] = {box.lowerBound, b2Vec2(box.upperBound.x, box.lowerBound.y), box.upperBound,
                                       b2Vec2(box.lowerBound.x, box.upperBound.y)};
            m_Draw->DrawPolygon(corners, 4, b2Color(0.9f, 0.3f, 0.9f));
            // Returning true tells the query to continue; false would end it after the first box.
            return true;
        }

        DebugDraw2D*        m_Draw;
        const b2BroadPhase* m_BroadPhase;
    };

    void DrawWorld2D(World2D* world)
    {
        DebugDraw2D* draw = &world->m_DebugDraw;
        const uint32 flags = draw->GetFlags();
        if (flags == 0)
            return;
        b2World& library = world->m_World;

        if (flags & b2Draw::e_shapeBit)
        {
            for (b2Body* body = library.GetBodyList(); body; body = body->GetNext())
            {
                const CollisionObject2D* object = GetObject(body);
                // Bodies without a collision object are skipped, since their shapes are drawn from
                // the object's entries.
                if (object)
                    DrawObject(draw, object, BodyColour(body));
            }
        }

        if (flags & b2Draw::e_jointBit)
        {
            for (b2Joint* joint = library.GetJointList(); joint; joint = joint->GetNext())
                joint->Draw(draw);
        }

        if (flags & b2Draw::e_pairBit)
        {
            const b2Color colour(0.3f, 0.9f, 0.9f);
            for (b2Contact* contact = library.GetContactList(); contact; contact = contact->GetNext())
            {
                // Box2D creates a contact once two fat boxes overlap, so the list also holds pairs
                // that do not touch and have no points to draw.
                if (!contact->IsTouching() || !contact->IsEnabled())
                    continue;
                b2WorldManifold manifold;
                contact->GetWorldManifold(&manifold);
                // Only the first pointCount entries of manifold.points are filled in, so the loop
                // must not run over the whole array.
                for (int32 i = 0; i < contact->GetManifold()->pointCount; ++i)
                    draw->DrawArrow(manifold.points[i], manifold.normal, colour);
            }
        }

        if (flags & b2Draw::e_aabbBit)
        {
            // Only enabled bodies have proxies in the broad phase.
            FatBoxDrawer boxes(draw, &library.GetContactManager().m_broadPhase);
            // A box over the full float range overlaps every proxy, which turns the query into a
            // visit to all of them.
            b2AABB everything;
            everything.lowerBound.Set(-FLT_MAX, -FLT_MAX);
            everything.upperBound.Set(FLT_MAX, FLT_MAX);
            boxes.m_BroadPhase->Query(&boxes, everything);
        }

        if (flags & b2Draw::e_centerOfMassBit)
        {
            for (b2Body* body = library.GetBodyList(); body; body = body->GetNext())
            {
                // A copy, so moving its origin to the centre of mass leaves the body alone. The
                // axes keep the body's rotation.
                b2Transform xf = body->GetTransform();
                xf.p = body->GetWorldCenter();
                draw->DrawTransform(xf);
            }
        }
    }
}
