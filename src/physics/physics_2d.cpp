// The 2D back end: context, worlds, shapes and collision objects.
#include "physics/physics_2d_private.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "tlib/diag/profile.h"

namespace tnPhysics
{
    // Polygons

    static b2Vec2 PolygonCentroid(const b2Vec2* vertices, uint32_t count)
    {
        // The polygon is split into triangles that share the first vertex, and their centroids are
        // averaged by area. For the square (0,0), (2,0), (2,2), (0,2) both triangles have area 2,
        // the weighted sum is (4, 4) and the total area 4, which gives (1, 1). Working relative to
        // the first vertex keeps precision for polygons far from the origin.
        const b2Vec2 origin = vertices[0];
        b2Vec2 centre(0.0f, 0.0f);
        float area = 0.0f;
        for (uint32_t i = 1; i + 1 < count; ++i)
        {
            const b2Vec2 e1 = vertices[i] - origin;
            const b2Vec2 e2 = vertices[i + 1] - origin;
            const float triangle = 0.5f * b2Cross(e1, e2);
            area += triangle;
            centre += (triangle / 3.0f) * (e1 + e2);
        }
        // Without an area the division below would blow up, so a degenerate polygon gets the mean
        // of its vertices.
        if (fabsf(area) <= b2_epsilon)
        {
            b2Vec2 sum(0.0f, 0.0f);
            for (uint32_t i = 0; i < count; ++i)
                sum += vertices[i];
            return (1.0f / count) * sum;
        }
        return (1.0f / area) * centre + origin;
    }

    float ComputePolygonArea(const b2Vec2* vertices, uint32_t count)
    {
        // The area is signed: positive for counter-clockwise vertices, negative for clockwise
        // ones, and 0 for fewer than three. The callers that compare it with b2_epsilon rely on
        // the sign to turn down a wrong winding.
        float area = 0.0f;
        for (uint32_t i = 1; i + 1 < count; ++i)
            area += 0.5f * b2Cross(vertices[i] - vertices[0], vertices[i + 1] - vertices[0]);
        return area;
    }

    // Writes the polygon as given: the library's own setter re-hulls and welds.
    static void SetPolygon(b2PolygonShape* polygon, const b2Vec2* vertices, uint32_t count)
    {
        polygon->m_count = (int32)count;
        for (uint32_t i = 0; i < count; ++i)
            polygon->m_vertices[i] = vertices[i];
        // Each normal is its edge turned clockwise by a quarter, which points outwards when the
        // vertices run counter-clockwise. The bottom edge of a box, direction (1, 0), gets (0,
        // -1).
        for (uint32_t i = 0; i < count; ++i)
        {
            const b2Vec2& next = vertices[i + 1 < count ? i + 1 : 0];
            const float ex = next.x - vertices[i].x;
            const float ey = next.y - vertices[i].y;
            b2Vec2 normal(ey, -ex);
            // Axis-aligned edges, as most tile hulls have, need no square root.
            if (ex == 0.0f && fabsf(ey) >= b2_epsilon)
                normal.Set(ey > 0.0f ? 1.0f : -1.0f, 0.0f);
            else if (ey == 0.0f && fabsf(ex) >= b2_epsilon)
                normal.Set(0.0f, ex > 0.0f ? -1.0f : 1.0f);
            else
                normal.Normalize(); // a vector shorter than b2_epsilon is kept as it is
            polygon->m_normals[i] = normal;
        }
        polygon->m_centroid = PolygonCentroid(vertices, count);
        polygon->m_radius = b2_polygonRadius;
    }

    uint32_t MakePolygonSlices(const b2Vec2* vertices, uint32_t count, b2PolygonShape* slices)
    {
        // Cuts a polygon with more vertices than one library shape can hold into a fan of slices
        // around vertex 0. The caller's array must have room for MAX_POLYGON_SLICES. The number of
        // slices depends on the vertex count alone, which lets WritePolygonSlices reuse existing
        // fixtures after the vertices have changed.
        if (count < 3)
            return 0;
        if (count <= b2_maxPolygonVertices)
        {
            SetPolygon(&slices[0], vertices, count);
            return 1;
        }
        const uint32_t run = b2_maxPolygonVertices - 2;
        uint32_t slice_count = 0;
        b2Vec2 slice[b2_maxPolygonVertices];
        slice[0] = vertices[0];
        // With the library's usual limit of 8 vertices a run is 6 long. For 16 vertices the slices
        // are 0 with 1 to 7, 0 with 7 to 13, and 0 with 13 to 15. The loop condition leaves at
        // least two vertices for the last slice, so it is a triangle or larger.
        for (uint32_t first = 1; first + 1 < count;)
        {
            const uint32_t last = first + run < count - 1 ? first + run : count - 1;
            uint32_t n = 1;
            for (uint32_t i = first; i <= last; ++i)
                slice[n++] = vertices[i];
            SetPolygon(&slices[slice_count++], slice, n);
            // The next slice starts at the vertex where this one ended, so the two share the
            // diagonal from vertex 0 and leave no gap.
            first = last;
        }
        return slice_count;
    }

    static float SmallestFanSliceArea(const b2Vec2* vertices, uint32_t count)
    {
        b2PolygonShape slices[MAX_POLYGON_SLICES];
        const uint32_t slice_count = MakePolygonSlices(vertices, count, slices);
        // Infinity lets the first slice replace the start value. Without slices, or with an area
        // that has overflowed, the answer is not a number, which NewPolygon refuses like an area
        // that is too small.
        float smallest = slice_count ? INFINITY : NAN;
        for (uint32_t i = 0; i < slice_count; ++i)
        {
            const float area = ComputePolygonArea(slices[i].m_vertices, (uint32_t)slices[i].m_count);
            if (!isfinite(area))
                return NAN;
            smallest = area < smallest ? area : smallest;
        }
        return smallest;
    }

    float SmallestSliceArea(const b2Vec2* vertices, uint32_t count)
    {
        // This test comes first because the mirrored copy below has room for MAX_POLYGON_VERTICES.
        if (count > MAX_POLYGON_VERTICES)
            return NAN;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!IsShapeCoordinate(vertices[i].x) || !IsShapeCoordinate(vertices[i].y))
                return NAN;
        }
        // A flip mirrors the vertices and reverses their order, which fans
        // them out from the last vertex.
        b2Vec2 flipped[MAX_POLYGON_VERTICES];
        for (uint32_t i = 0; i < count; ++i)
            flipped[i].Set(-vertices[count - 1 - i].x, vertices[count - 1 - i].y);
        // Both fans are measured because they cut the polygon along different diagonals: a slice
        // may be wide enough in one and nearly flat in the other. Checking the mirrored fan at
        // creation means that FlipH2D and FlipV2D do not run into a slice that was never measured.
        // A vertical flip is the horizontal one turned by half a circle, so one mirrored copy
        // covers both.
        const float given = SmallestFanSliceArea(vertices, count);
        const float mirrored = SmallestFanSliceArea(flipped, count);
        if (isnan(given) || isnan(mirrored))
            return NAN;
        return given < mirrored ? given : mirrored;
    }

    static float SliceDensity(const b2PolygonShape& slice, float density)
    {
        // The library asserts that a polygon it weighs has an area above b2_epsilon, and it skips
        // fixtures of density 0. A slice shrunk below that limit therefore still collides but adds
        // no mass.
        return ComputePolygonArea(slice.m_vertices, (uint32_t)slice.m_count) > b2_epsilon ? density : 0.0f;
    }

    void WritePolygonSlices(const b2Vec2* vertices, uint32_t count, float density, b2Fixture* const* fixtures,
                            uint32_t fixture_count)
    {
        // Overwrites the shapes inside live fixtures instead of creating new ones. Neither the
        // broad phase nor the body's mass is updated by this; Flip, for one, synchronises the
        // bounds afterwards. The loop stops at the smaller of the two counts, so an entry without
        // fixtures is left alone.
        b2PolygonShape slices[MAX_POLYGON_SLICES];
        const uint32_t slice_count = MakePolygonSlices(vertices, count, slices);
        for (uint32_t i = 0; i < slice_count && i < fixture_count; ++i)
        {
            *(b2PolygonShape*)fixtures[i]->GetShape() = slices[i];
            fixtures[i]->SetDensity(SliceDensity(slices[i], density));
        }
    }

    // Shapes

    static CollisionShape2D* NewShape(uint32_t type)
    {
        // Zeroed memory puts a circle's centre at the origin and the vertex count at 0, so the
        // makers fill in just what their type needs. The record is released with free, in
        // DeleteCollisionShape2D.
        CollisionShape2D* shape = (CollisionShape2D*)calloc(1, sizeof(CollisionShape2D));
        shape->m_Type = type;
        return shape;
    }

    CollisionShape2D* NewCircleShape2D(Context2D* context, float radius)
    {
        // The check is made in physics units, while the message turns the limit back into world
        // units, the ones the caller used.
        const float r = radius * context->m_Scale;
        if (!IsShapeSize(r))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Circle shapes need a radius from 0 to %g, got %g.",
                         MAX_SHAPE_SIZE * context->m_InvScale, radius);
            return 0;
        }
        CollisionShape2D* shape = NewShape(SHAPE_TYPE_CIRCLE);
        shape->m_Radius = r;
        return shape;
    }

    // The polygon's vertices in physics units, or null (logged) when a slice
    // of them has no area the library can weigh.
    static CollisionShape2D* NewPolygon(Context2D* context, const b2Vec2* vertices, uint32_t count, const char* kind)
    {
        // Written as a negated comparison so that a result that is not a number is refused
        // together with clockwise and flat polygons. The logged area goes back to world units with
        // the inverse scale squared: at scale 0.1 a physics area of 0.02 is reported as 2.
        const float area = SmallestSliceArea(vertices, count);
        if (!(area > b2_epsilon))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "%s shapes need vertices within %g of the origin running counter-clockwise around an area; a slice of this one has area %g.",
                         kind, MAX_SHAPE_SIZE * context->m_InvScale, area * context->m_InvScale * context->m_InvScale);
            return 0;
        }
        CollisionShape2D* shape = NewShape(SHAPE_TYPE_POLYGON);
        shape->m_VertexCount = count;
        memcpy(shape->m_Vertices, vertices, sizeof(b2Vec2) * count);
        return shape;
    }

    CollisionShape2D* NewBoxShape2D(Context2D* context, const tnVMath::Vector3& half_extents)
    {
        // The corners run counter-clockwise from the lower left. An extent of 0 gives no area, and
        // a single negative extent turns the winding round, so NewPolygon refuses both. The z
        // extent is ignored.
        const float s = context->m_Scale;
        const float hx = half_extents.getX() * s;
        const float hy = half_extents.getY() * s;
        const b2Vec2 vertices[4] = {b2Vec2(-hx, -hy), b2Vec2(hx, -hy), b2Vec2(hx, hy), b2Vec2(-hx, hy)};
        return NewPolygon(context, vertices, 4, "Box");
    }

    CollisionShape2D* NewPolygonShape2D(Context2D* context, const float* vertices, uint32_t vertex_count)
    {
        // The count has to be checked before the loop below fills an array of fixed size.
        if (vertex_count < 3 || vertex_count > MAX_POLYGON_VERTICES)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Polygon shapes need 3 to %u vertices, got %u.",
                         MAX_POLYGON_VERTICES, vertex_count);
            return 0;
        }
        const float s = context->m_Scale;
        b2Vec2 scaled[MAX_POLYGON_VERTICES];
        for (uint32_t i = 0; i < vertex_count; ++i)
            scaled[i].Set(vertices[2 * i] * s, vertices[2 * i + 1] * s);
        return NewPolygon(context, scaled, vertex_count, "Polygon");
    }

    CollisionShape2D* NewGridShape2D(Context2D* context, HullSet2D* hull_set, const float* position, float cell_width,
                                     float cell_height, uint32_t row_count, uint32_t column_count)
    {
        const float s = context->m_Scale;
        const b2Vec2 centre(position[0] * s, position[1] * s);
        const float w = cell_width * s;
        const float h = cell_height * s;
        if (!IsShapeCoordinate(centre.x) || !IsShapeCoordinate(centre.y) || !IsShapeSize(w) || !IsShapeSize(h) || w == 0.0f ||
            h == 0.0f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Grid shapes need a position within %g of the origin and cell sizes above 0 up to that, got cells of %g x %g at (%g, %g).",
                         MAX_SHAPE_SIZE * context->m_InvScale, cell_width, cell_height, position[0], position[1]);
            return 0;
        }
        // The product is taken in 64 bits: 65536 rows of 65536 columns would wrap to 0 in 32 bits
        // and pass the test. Both refusals come before the shape is allocated, so there is nothing
        // to release.
        if ((uint64_t)row_count * column_count > MAX_GRID_CELLS)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Grid shapes hold at most %u cells, got %u x %u.",
                         (uint32_t)MAX_GRID_CELLS, row_count, column_count);
            return 0;
        }
        CollisionShape2D* shape = NewShape(SHAPE_TYPE_GRID);
        InitGridShape(&shape->m_Grid, hull_set, centre, w, h, row_count, column_count);
        return shape;
    }

    void DeleteCollisionShape2D(CollisionShape2D* shape)
    {
        if (!shape)
            return;
        // A grid has a hold on its hull set, so it has to be let go before the record itself is
        // freed. The caller must make sure that no object still refers to the shape; objects do
        // not keep count of shapes they were given by ReplaceShape2D.
        if (shape->m_Type == SHAPE_TYPE_GRID)
            FreeGridShape(&shape->m_Grid);
        free(shape);
    }

    // Mass at density 1, which is the area.
    static float ShapeArea(const CollisionShape2D* shape)
    {
        switch (shape->m_Type)
        {
        case SHAPE_TYPE_CIRCLE:
            return b2_pi * shape->m_Radius * shape->m_Radius;
        case SHAPE_TYPE_POLYGON:
            return ComputePolygonArea(shape->m_Vertices, shape->m_VertexCount);
        default:
        {
            b2MassData mass;
            ComputeMass(shape->m_Grid, &mass, 1.0f);
            return mass.mass;
        }
        }
    }

    static float DensityFor(float mass, const CollisionShape2D* shape)
    {
        // Box2D takes densities, while callers give a mass. A mass of 8 on a box of 2 by 2 physics
        // units gives density 2. No mass or no area gives 0, which the library leaves out when it
        // weighs a body.
        const float area = ShapeArea(shape);
        return mass > 0.0f && area > 0.0f ? mass / area : 0.0f;
    }

    // Context and worlds

    Context2D* NewContext2D(const NewContextParams& params)
    {
        return NewContext<Context2D>(params, params.m_RayCastLimit2D);
    }

    void DeleteContext2D(Context2D* context)
    {
        DeleteContext(context, "Deleting %ud 2d worlds since the context is deleted.");
    }

    tnMessage::SocketId GetSocket2D(Context2D* context)
    {
        return context->m_Socket;
    }

    void SetDebugCallbacks2D(Context2D* context, const DebugCallbacks& callbacks)
    {
        // Copied in place: worlds were given the address of this record when they were made, so
        // that address has to stay valid.
        context->m_DebugCallbacks = callbacks;
    }

    World2D::World2D(Context2D* context, const NewWorldParams& params)
    : m_TriggerOverlaps(context->m_TriggerOverlapCapacity)
    , m_Context(context)
    , m_World(b2Vec2(context->m_Gravity.getX(), context->m_Gravity.getY()))
    , m_DebugDraw(&context->m_DebugCallbacks)
    , m_ContactListener(this)
    , m_GetWorldTransformCallback(params.m_GetWorldTransformCallback)
    , m_SetWorldTransformCallback(params.m_SetWorldTransformCallback)
    , m_Objects(0)
    , m_StepCount(0)
    , m_AllowDynamicTransforms(context->m_AllowDynamicTransforms)
    {
        // The queue gets its whole capacity here; RequestRayCast2D can therefore refuse requests
        // once the context's limit is reached.
        m_RayCastRequests.SetCapacity(context->m_RayCastLimit);
        OverlapCacheInit(&m_TriggerOverlaps);
        // The library keeps plain pointers to these helpers. They are members of this record, next
        // to the library's world, so a World2D must stay at one address while it lives.
        m_World.SetDebugDraw(&m_DebugDraw);
        m_World.SetContactListener(&m_ContactListener);
        m_World.SetContactFilter(&m_ContactFilter);
        m_World.SetDestructionListener(&m_DestructionListener);
        m_World.SetContinuousPhysics(false);
        m_DebugDraw.SetFlags(0);
    }

    static void FreeObject(CollisionObject2D* object);

    World2D::~World2D()
    {
        // Bodies go before their records, so that no fixture outlives its
        // record; each takes its joints and their records along.
        while (m_Objects)
        {
            CollisionObject2D* object = m_Objects;
            // The next object is taken before the record is freed, since the link is stored inside
            // it.
            m_Objects = object->m_Next;
            m_World.DestroyBody(object->m_Body);
            FreeObject(object);
        }
    }

    World2D* NewWorld2D(Context2D* context, const NewWorldParams& params)
    {
        return NewWorld<World2D>(context, params);
    }

    void DeleteWorld2D(Context2D* context, World2D* world)
    {
        DeleteWorld(context, world);
    }

    void SetDrawDebug2D(World2D* world, bool draw_debug)
    {
        world->m_DebugDraw.SetFlags(draw_debug ? DRAW_DEBUG_FLAGS : 0);
    }

    void SetGravity2D(World2D* world, const tnVMath::Vector3& gravity)
    {
        // Gravity is a length per second squared, so it scales like a length: -10 at scale 0.1 is
        // simulated as -1. Just this world changes, and z is dropped, which is why the getter
        // reports 0 for it.
        const float s = world->m_Context->m_Scale;
        world->m_World.SetGravity(b2Vec2(gravity.getX() * s, gravity.getY() * s));
    }

    tnVMath::Vector3 GetGravity2D(World2D* world)
    {
        const float inv = world->m_Context->m_InvScale;
        const b2Vec2 gravity = world->m_World.GetGravity();
        return tnVMath::Vector3(gravity.x * inv, gravity.y * inv, 0.0f);
    }

    // Collision objects

    // Places a shape copy: v -> R(v k) + o.
    struct Placement
    {
        b2Rot  m_Rotation;
        b2Vec2 m_Offset;
        float  m_Scale;

        // The point is scaled and turned before the offset is added, so the offset must already
        // contain the scale. With scale 2, a quarter turn and offset (1, 0), the point (1, 0)
        // becomes (2, 0), then (0, 2), then (1, 2).
        b2Vec2 Apply(const b2Vec2& v) const { return b2Mul(m_Rotation, m_Scale * v) + m_Offset; }
    };

    // Tests the magnitude, and a scale that is not a number fails both comparisons and is refused.
    // The warning is written once per object, because the flag stays set. On false the caller has
    // to keep the size it has.
    bool AcceptObjectScale(CollisionObject2D* object, float k)
    {
        const float magnitude = fabsf(k);
        if (magnitude >= MIN_OBJECT_SCALE && magnitude <= MAX_OBJECT_SCALE)
            return true;
        if (!object->m_ScaleRefused)
        {
            object->m_ScaleRefused = 1;
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "A collision object keeps the size of its shapes: its owner's scale %g is not within %g to %g.", k,
                         MIN_OBJECT_SCALE, MAX_OBJECT_SCALE);
        }
        return false;
    }

    // The library weighs a dynamic body again whenever a fixture with density
    // comes or goes or its rotation is unlocked, and asserts a positive
    // inertia about the centre of mass; float cancellation loses that for
    // shapes small against their distance from the body's origin. This
    // predicts the library's sums, with a margin for its rounding.
    static bool CanWeigh(const b2Body* body)
    {
        if (body->GetType() != b2_dynamicBody)
            return true;
        float mass = 0.0f;
        float inertia = 0.0f;
        b2Vec2 centre(0.0f, 0.0f);
        for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
        {
            // The library leaves fixtures of density 0 out of its sums, so the prediction must do
            // the same.
            if (f->GetDensity() == 0.0f)
                continue;
            b2MassData mass_data;
            f->GetMassData(&mass_data);
            mass += mass_data.mass;
            centre += mass_data.mass * mass_data.center;
            inertia += mass_data.I;
        }
        if (mass > 0.0f)
            centre *= 1.0f / mass;
        else
            mass = 1.0f;
        // The library skips the inertia that is not positive.
        if (!(inertia > 0.0f))
            return true;
        // Moves the inertia from the body's origin to the centre of mass. A square of side 1 and
        // mass 1 has about 0.167 around its own centre. At distance 10 the total is about 100.167
        // and the margin 0.0008, so it passes. At distance 1000 the total is about 1,000,000 and
        // the margin about 7.6, so the small part is lost in rounding and the answer is false.
        const float centred = inertia - mass * b2Dot(centre, centre);
        return centred > 64.0f * FLT_EPSILON * inertia;
    }

    static void UnlockRotation(CollisionObject2D* object)
    {
        // Expects the body to be locked, as it is at each call. Unlocking makes the library weigh
        // the body, so the prediction has to come first. A body that fails it stays locked, and
        // callers must check the flag if they depend on the result.
        if (CanWeigh(object->m_Body))
        {
            object->m_Body->SetFixedRotation(false);
            return;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                     "A collision object keeps its rotation locked: its shapes are too small for their distance from its origin to be weighed.");
    }

    // Changes a dynamic body's fixtures with its rotation locked, so that the
    // library leaves the inertia out while it reweighs, and unlocks it after
    // (keeping the angular velocity) when the body can be weighed.
    class LockedWeighing
    {
    public:
        // Declare it before the first fixture change, in a scope that ends after the last one. The
        // angular velocity is read in the initialiser list because locking the rotation sets it to
        // 0. Bodies that are not dynamic, or that were locked already, are left as they are.
        explicit LockedWeighing(CollisionObject2D* object)
        : m_Object(object)
        , m_Unlock(object->m_Body->GetType() == b2_dynamicBody && !object->m_Body->IsFixedRotation())
        , m_AngularVelocity(object->m_Body->GetAngularVelocity())
        {
            if (m_Unlock)
                object->m_Body->SetFixedRotation(true);
        }

        ~LockedWeighing()
        {
            if (!m_Unlock)
                return;
            UnlockRotation(m_Object);
            // If the unlocking was refused the body still cannot turn, so the saved velocity is
            // dropped.
            if (!m_Object->m_Body->IsFixedRotation())
                m_Object->m_Body->SetAngularVelocity(m_AngularVelocity);
        }

    private:
        CollisionObject2D* m_Object;
        bool               m_Unlock;
        float              m_AngularVelocity;
    };

    static b2FixtureDef MakeFixtureDef(CollisionObject2D* object, FixtureData2D* data, float density, const b2Filter& filter)
    {
        // The fixture points back at its record, which is how DestroyCellFixtures recognises it,
        // so a record must not move or be freed while its fixtures exist. The shape is left unset:
        // the caller has to fill it in before creating the fixture.
        b2FixtureDef def;
        def.userData.pointer = (uintptr_t)data;
        def.friction = object->m_Friction;
        def.restitution = object->m_Restitution;
        def.density = density;
        def.isSensor = object->m_Sensor;
        def.filter = filter;
        return def;
    }

    // Slices are created last first, so the body's list shows them in order.
    static void CreatePolygonFixtures(CollisionObject2D* object, FixtureData2D* data, const b2Vec2* vertices,
                                      uint32_t count, float density, const b2Filter& filter)
    {
        b2PolygonShape slices[MAX_POLYGON_SLICES];
        const uint32_t slice_count = MakePolygonSlices(vertices, count, slices);
        b2FixtureDef def = MakeFixtureDef(object, data, density, filter);
        for (uint32_t i = slice_count; i-- > 0;)
        {
            // Density is decided slice by slice, so one slice that is too thin does not take the
            // mass from the others. The library clones the shape, which is why a local array will
            // do.
            def.density = SliceDensity(slices[i], density);
            def.shape = &slices[i];
            data->m_Fixtures[i] = object->m_Body->CreateFixture(&def);
        }
        data->m_FixtureCount = slice_count;
    }

    static void DestroyFixtures(b2Body* body, FixtureData2D* data)
    {
        // Resetting the count afterwards makes a second call do nothing and keeps stale fixture
        // pointers from being used.
        for (uint32_t i = 0; i < data->m_FixtureCount; ++i)
            body->DestroyFixture(data->m_Fixtures[i]);
        data->m_FixtureCount = 0;
    }

    // Clearing the record sets its fixture count to 0, so it can be passed to DestroyFixtures
    // before any fixture exists. The shape index and the cell flag together tell
    // DestroyCellFixtures which entry a fixture belongs to.
    static void InitFixtureData(FixtureData2D* data, CollisionObject2D* object, uint32_t shape_index, uint32_t child_index,
                                bool is_cell)
    {
        memset((void*)data, 0, sizeof(*data));
        data->m_Object = object;
        data->m_ShapeIndex = shape_index;
        data->m_ChildIndex = child_index;
        data->m_IsCell = is_cell;
    }

    static void CreateCellFixtures(CollisionObject2D* object, ShapeEntry2D& entry, uint32_t cell)
    {
        // The cell's old fixtures must be gone by now, because their pointers in the record are
        // overwritten. A cell that yields fewer than three vertices produces no slices and so gets
        // no fixture, and its count becomes 0.
        b2Vec2 vertices[MAX_POLYGON_VERTICES];
        const uint32_t count = GetCellVertices(entry.m_Shape->m_Grid, cell, vertices);
        CreatePolygonFixtures(object, &entry.m_CellData[cell], vertices, count, entry.m_Density, entry.m_CellFilters[cell]);
    }

    // Destroys every cell fixture of the entry, walking the body's list once.
    static void DestroyCellFixtures(CollisionObject2D* object, ShapeEntry2D& entry)
    {
        b2Body* body = object->m_Body;
        // The index comes from the entry's position, so the argument must be the element in the
        // object's own array. With a copy of the entry the subtraction would be meaningless.
        const uint32_t shape_index = (uint32_t)(&entry - object->m_Shapes);
        b2Fixture* fixture = body->GetFixtureList();
        while (fixture)
        {
            // The successor is read first because destroying a fixture takes it out of the list
            // and frees it.
            b2Fixture* next = fixture->GetNext();
            const FixtureData2D* data = GetFixtureData(fixture);
            if (data && data->m_IsCell && data->m_Object == object && data->m_ShapeIndex == shape_index)
                body->DestroyFixture(fixture);
            fixture = next;
        }
        const uint32_t cells = GetCellCount(entry.m_Shape->m_Grid);
        // The fixtures were destroyed through the body and not through their records, so the
        // counts have to be cleared by hand.
        for (uint32_t i = 0; i < cells; ++i)
            entry.m_CellData[i].m_FixtureCount = 0;
    }

    // The cell records and filters of a grid entry; filters start as given.
    static void InitCells(CollisionObject2D* object, ShapeEntry2D& entry, uint32_t shape_index, const b2Filter& filter)
    {
        const uint32_t cells = GetCellCount(entry.m_Shape->m_Grid);
        // A grid without cells still asks for one element, since an allocation of 0 bytes may
        // answer null. The loop below sets up the real cells alone, so the spare element stays
        // uninitialised and must not be read.
        const uint32_t allocated = cells ? cells : 1;
        entry.m_CellData = (FixtureData2D*)malloc(sizeof(FixtureData2D) * allocated);
        entry.m_CellFilters = (b2Filter*)malloc(sizeof(b2Filter) * allocated);
        for (uint32_t i = 0; i < cells; ++i)
        {
            InitFixtureData(&entry.m_CellData[i], object, shape_index, i, true);
            entry.m_CellFilters[i] = filter;
        }
    }

    static void CreateEntryFixtures(CollisionObject2D* object, ShapeEntry2D& entry)
    {
        // The records and filters must be ready before this runs, and for a grid that includes the
        // cell arrays. Polygons are built from the entry's working vertices and not from the
        // shape, because a flip changes the former and leaves the shape as it was.
        const CollisionShape2D* shape = entry.m_Shape;
        switch (shape->m_Type)
        {
        case SHAPE_TYPE_CIRCLE:
        {
            b2CircleShape circle;
            circle.m_p = shape->m_Centre;
            circle.m_radius = shape->m_Radius;
            b2FixtureDef def = MakeFixtureDef(object, &entry.m_Data, entry.m_Density, entry.m_Filter);
            def.shape = &circle;
            entry.m_Data.m_Fixtures[0] = object->m_Body->CreateFixture(&def);
            entry.m_Data.m_FixtureCount = 1;
            break;
        }
        case SHAPE_TYPE_POLYGON:
            CreatePolygonFixtures(object, &entry.m_Data, entry.m_Working, entry.m_VertexCount, entry.m_Density, entry.m_Filter);
            break;
        default:
        {
            const uint32_t cells = GetCellCount(shape->m_Grid);
            // Cells are created last first, like the slices within them. The library puts a new
            // fixture at the head of the body's list, so the list ends up running from cell 0
            // upwards.
            for (uint32_t i = cells; i-- > 0;)
                CreateCellFixtures(object, entry, i);
            break;
        }
        }
    }

    static void DestroyEntryFixtures(CollisionObject2D* object, ShapeEntry2D& entry)
    {
        if (entry.m_Shape->m_Type == SHAPE_TYPE_GRID)
            DestroyCellFixtures(object, entry);
        else
            DestroyFixtures(object->m_Body, &entry.m_Data);
    }

    // Shape state of an entry from its shape, before any fixture is made.
    static void LoadEntryShape(ShapeEntry2D& entry, CollisionShape2D* shape, bool owned, float creation_scale)
    {
        // The old cell pointers are overwritten without being freed, so a caller that reuses an
        // entry must have kept them, as ReplaceEntryShape does. The density, the filter and the
        // circle's base values are not set here and are left to the caller.
        entry.m_Shape = shape;
        entry.m_Owned = owned;
        entry.m_CreationScale = creation_scale;
        entry.m_HasAppliedScale = 0;
        entry.m_AppliedScale = 0.0f;
        entry.m_VertexCount = 0;
        entry.m_CellData = 0;
        entry.m_CellFilters = 0;
        if (shape->m_Type == SHAPE_TYPE_POLYGON)
        {
            entry.m_VertexCount = shape->m_VertexCount;
            memcpy(entry.m_AsSet, shape->m_Vertices, sizeof(b2Vec2) * shape->m_VertexCount);
            memcpy(entry.m_Working, shape->m_Vertices, sizeof(b2Vec2) * shape->m_VertexCount);
        }
    }

    // The object's copy of a shape, placed, rotated and scaled.
    static CollisionShape2D* CopyShape(const CollisionShape2D* shape, const Placement& placement)
    {
        // The radius takes the scale but no rotation or offset, while centres and vertices go
        // through the whole placement. For a grid the hull set is shared and the position placed;
        // the hulls chosen for single cells in the source are not handed over, so they have to be
        // set on the object's copy.
        CollisionShape2D* copy = NewShape(shape->m_Type);
        switch (shape->m_Type)
        {
        case SHAPE_TYPE_CIRCLE:
            copy->m_Centre = placement.Apply(shape->m_Centre);
            copy->m_Radius = shape->m_Radius * placement.m_Scale;
            break;
        case SHAPE_TYPE_POLYGON:
            copy->m_VertexCount = shape->m_VertexCount;
            for (uint32_t i = 0; i < shape->m_VertexCount; ++i)
                copy->m_Vertices[i] = placement.Apply(shape->m_Vertices[i]);
            break;
        default:
        {
            const GridShape2D& grid = shape->m_Grid;
            InitGridShape(&copy->m_Grid, grid.m_HullSet, placement.Apply(grid.m_Position), grid.m_CellWidth * placement.m_Scale,
                          grid.m_CellHeight * placement.m_Scale, grid.m_RowCount, grid.m_ColumnCount);
            break;
        }
        }
        return copy;
    }

    static void FreeEntry(ShapeEntry2D& entry)
    {
        // No fixture may refer to the cell records any more when this runs. The shape is deleted
        // if the entry owns it, which holds for the copies made at creation and not for a shape
        // attached by ReplaceShape2D.
        free(entry.m_CellData);
        free(entry.m_CellFilters);
        entry.m_CellData = 0;
        entry.m_CellFilters = 0;
        if (entry.m_Owned)
            DeleteCollisionShape2D(entry.m_Shape);
        entry.m_Shape = 0;
    }

    static void FreeObject(CollisionObject2D* object)
    {
        // The body has to be destroyed beforehand, because its fixtures point into the array of
        // entries that is freed here.
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
            FreeEntry(object->m_Shapes[i]);
        free(object->m_Shapes);
        free(object);
    }

    CollisionObject2D* NewCollisionObject2D(World2D* world, const CollisionObjectData& data, CollisionShape2D** shapes,
                                            const tnVMath::Vector3* translations, const tnVMath::Quat* rotations,
                                            uint32_t shape_count)
    {
        if (!CheckCollisionObjectData(data, shape_count))
            return 0;
        const float s = world->m_Context->m_Scale;

        b2BodyDef def;
        // A trigger has no body type of its own: it falls into the default case and becomes a
        // kinematic body, and its fixtures are made sensors through the object's flag.
        switch (data.m_Type)
        {
        case COLLISION_OBJECT_TYPE_DYNAMIC:
            def.type = b2_dynamicBody;
            break;
        case COLLISION_OBJECT_TYPE_STATIC:
            def.type = b2_staticBody;
            break;
        default:
            def.type = b2_kinematicBody;
            break;
        }
        def.linearDamping = data.m_LinearDamping;
        def.angularDamping = data.m_AngularDamping;
        // Unlocked once every fixture is made (LockedWeighing).
        def.fixedRotation = data.m_LockedRotation || def.type == b2_dynamicBody;
        def.bullet = data.m_Bullet;
        def.enabled = data.m_Enabled;
        def.allowSleep = true;
        def.awake = true;
        def.gravityScale = 1.0f;

        float k = 1.0f;
        if (world->m_GetWorldTransformCallback)
        {
            if (data.m_UserData)
            {
                tnTransform::Transform transform;
                world->m_GetWorldTransformCallback(data.m_UserData, transform);
                const tnVMath::Vector3& t = transform.GetTranslation();
                def.position.Set(t.getX() * s, t.getY() * s);
                def.angle = GetAngle2D(transform.GetRotation());
                const tnVMath::Vector3& scale = transform.GetScale();
                // Shapes can take one scale only, so the smaller of x and y is used: an owner
                // scaled by (2, 3) gets shapes twice their size. The z scale plays no part.
                k = scale.getX() < scale.getY() ? scale.getX() : scale.getY();
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Collision object created at origin, this will result in a performance hit if multiple objects are created there in the same frame.");
            }
        }

        // Zeroed memory matters here: the list links start as null, and the force step 0 goes with
        // a force of 0, so a new object reports no force.
        CollisionObject2D* object = (CollisionObject2D*)calloc(1, sizeof(CollisionObject2D));
        object->m_World = world;
        object->m_UserData = data.m_UserData;
        object->m_Friction = data.m_Friction;
        object->m_Restitution = data.m_Restitution;
        object->m_Sensor = data.m_Type == COLLISION_OBJECT_TYPE_TRIGGER;
        object->m_ShapeCount = shape_count;
        object->m_Shapes = (ShapeEntry2D*)calloc(shape_count, sizeof(ShapeEntry2D));
        // The body carries a pointer to the object, so the object is allocated before the body is
        // created.
        def.userData.pointer = (uintptr_t)object;
        object->m_Body = world->m_World.CreateBody(&def);
        // A refused scale leaves the copies at their shapes' own size.
        if (!AcceptObjectScale(object, k))
            k = 1.0f;

        b2Filter filter;
        filter.categoryBits = data.m_Group;
        filter.maskBits = data.m_Mask;
        filter.groupIndex = 0;
        const bool allow_dynamic = world->m_AllowDynamicTransforms;
        // Shapes are handled last first, like cells and slices, so that the body's fixture list
        // shows them in creation order.
        for (uint32_t i = shape_count; i-- > 0;)
        {
            const CollisionShape2D* shape = shapes[i];
            Placement placement;
            placement.m_Scale = k;
            placement.m_Rotation.SetIdentity();
            placement.m_Offset.SetZero();
            // Both arrays are needed; if one is null, the shapes keep the identity placement.
            if (translations && rotations)
            {
                const tnVMath::Quat& q = rotations[i];
                // Takes cosine and sine straight from a unit quaternion about z. For a quarter
                // turn z and w are both about 0.7071, which gives cosine 0 and sine 1.
                placement.m_Rotation.c = 1.0f - 2.0f * q.getZ() * q.getZ();
                placement.m_Rotation.s = 2.0f * q.getZ() * q.getW();
                // The offset takes both the owner's scale and the world scale: a translation of 10
                // with owner scale 2 and world scale 0.1 lands at 2.
                placement.m_Offset.Set(translations[i].getX() * k * s, translations[i].getY() * k * s);
            }
            ShapeEntry2D& entry = object->m_Shapes[i];
            LoadEntryShape(entry, CopyShape(shape, placement), true, k);
            if (shape->m_Type == SHAPE_TYPE_CIRCLE && allow_dynamic)
            {
                // The base radius and centre are kept without the owner's scale, unlike the copy
                // in the entry, so that another scale can be worked out from them without
                // multiplying the old one in.
                entry.m_BaseRadius = shape->m_Radius;
                if (translations && rotations)
                    entry.m_BaseCentre.Set(translations[i].getX() * s, translations[i].getY() * s);
            }
            // The density comes from the scaled copy, so the shape weighs the same at each scale:
            // at twice the size the area is four times as large and the density a quarter.
            entry.m_Density = DensityFor(data.m_Mass, entry.m_Shape);
            entry.m_Filter = filter;
            InitFixtureData(&entry.m_Data, object, i, 0, false);
            if (shape->m_Type == SHAPE_TYPE_GRID)
                InitCells(object, entry, i, filter);
            CreateEntryFixtures(object, entry);
        }
        // This waits until every fixture exists, since the weighing has to see the complete body.
        if (def.type == b2_dynamicBody && !data.m_LockedRotation)
            UnlockRotation(object);

        // The object goes to the head of the list. Its own back link is already null, which marks
        // it as the first.
        object->m_Next = world->m_Objects;
        if (world->m_Objects)
            world->m_Objects->m_Prev = object;
        world->m_Objects = object;
        return object;
    }

    CollisionObject2D* NewCollisionObject2D(World2D* world, const CollisionObjectData& data, CollisionShape2D** shapes,
                                            uint32_t shape_count)
    {
        // Null arrays leave each shape at the body's origin, unrotated.
        return NewCollisionObject2D(world, data, shapes, 0, 0, shape_count);
    }

    void DeleteCollisionObject2D(World2D* world, CollisionObject2D* object)
    {
        // The order matters. The overlaps are looked up by the body, so they go while its pointer
        // is valid. Destroying the body makes the library end its contacts and remove its joints,
        // and listeners may still look at the records then, so the object is freed last.
        OverlapCacheRemove(&world->m_TriggerOverlaps, object->m_Body);
        if (object->m_Prev)
            object->m_Prev->m_Next = object->m_Next;
        else
            world->m_Objects = object->m_Next;
        if (object->m_Next)
            object->m_Next->m_Prev = object->m_Prev;
        world->m_World.DestroyBody(object->m_Body);
        FreeObject(object);
    }

    // Attaches a shape itself, without a copy, in place of an entry's shape.
    static void ReplaceEntryShape(CollisionObject2D* object, uint32_t index, CollisionShape2D* new_shape)
    {
        ShapeEntry2D& entry = object->m_Shapes[index];
        b2Body* body = object->m_Body;
        // The mass is read before any fixture goes, because the library weighs the body again on
        // each removal. Bodies that are not dynamic have mass 0 and so get density 0.
        const float density = DensityFor(body->GetMass(), new_shape);
        LockedWeighing weighing(object);

        // Must run on the entry itself, and before it is copied: the cell search works out the
        // shape index from the entry's address, and the copy should carry no live fixtures.
        DestroyEntryFixtures(object, entry);
        // The old state stays readable until its filters are copied.
        ShapeEntry2D replaced = entry;
        const bool old_grid = replaced.m_Shape->m_Type == SHAPE_TYPE_GRID;
        const uint32_t old_children = old_grid ? GetCellCount(replaced.m_Shape->m_Grid) : 1;
        const b2Filter* old_filters = old_grid ? replaced.m_CellFilters : &replaced.m_Filter;

        // The new shape is attached as not owned and with creation scale 1: it is used at its own
        // size, and its maker must keep it alive while the object refers to it.
        LoadEntryShape(entry, new_shape, false, 1.0f);
        entry.m_BaseRadius = new_shape->m_Radius;
        entry.m_BaseCentre = new_shape->m_Centre;
        entry.m_Density = density;
        // An old grid without cells has no filter to pass on, so the library's default filter is
        // used in that case.
        entry.m_Filter = old_children ? old_filters[0] : b2Filter();
        InitFixtureData(&entry.m_Data, object, index, 0, false);
        if (new_shape->m_Type == SHAPE_TYPE_GRID)
        {
            // Filters are carried over child by child, and the cells beyond them keep the
            // library's default. A circle counts as one child, so when a grid of 3 by 3 replaces
            // it, cell 0 inherits the circle's filter and the other 8 do not.
            InitCells(object, entry, index, b2Filter());
            const uint32_t cells = GetCellCount(new_shape->m_Grid);
            for (uint32_t i = 0; i < cells && i < old_children; ++i)
                entry.m_CellFilters[i] = old_filters[i];
        }
        CreateEntryFixtures(object, entry);
        // Frees the old cell arrays, and the old shape if the entry owned it. This comes after the
        // filters have been copied from them.
        FreeEntry(replaced);
        body->SetEnabled(true);
    }

    void ReplaceShape2D(Context2D* context, CollisionShape2D* old_shape, CollisionShape2D* new_shape)
    {
        if (old_shape == new_shape)
            return;
        // Entries are matched by pointer. Objects are created with copies, so the shape passed at
        // creation matches none of them; a pointer from GetCollisionShapes2D, or a shape attached
        // by an earlier replacement, does. If the old shape was an object's own copy it is freed
        // on the way, and the caller must not use it afterwards.
        for (uint32_t w = 0; w < context->m_Worlds.Size(); ++w)
        {
            for (CollisionObject2D* object = context->m_Worlds[w]->m_Objects; object; object = object->m_Next)
            {
                for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
                {
                    if (object->m_Shapes[i].m_Shape == old_shape)
                        ReplaceEntryShape(object, i, new_shape);
                }
            }
        }
    }

    uint32_t GetCollisionShapes2D(CollisionObject2D* object, CollisionShape2D** out_shapes, uint32_t capacity)
    {
        uint32_t n = object->m_ShapeCount < capacity ? object->m_ShapeCount : capacity;
        for (uint32_t i = 0; i < n; ++i)
            out_shapes[i] = object->m_Shapes[i].m_Shape;
        return n;
    }

    void* GetCollisionObjectUserData2D(CollisionObject2D* object)
    {
        return object->m_UserData;
    }

    void SetCollisionObjectUserData2D(CollisionObject2D* object, void* user_data)
    {
        object->m_UserData = user_data;
    }

    // Getters and setters

    void ApplyForce2D(Context2D* context, CollisionObject2D* object, const tnVMath::Vector3& force, const tnVMath::Point3& position)
    {
        b2Body* body = object->m_Body;
        if (body->GetType() != b2_dynamicBody)
            return;
        const float s = context->m_Scale;
        const b2Vec2 f(force.getX() * s, force.getY() * s);
        body->ApplyForce(f, b2Vec2(position.getX() * s, position.getY() * s), true);
        // The library clears its forces at the end of every step and keeps them private.
        const uint64_t step = object->m_World->m_StepCount;
        if (object->m_ForceStep != step)
        {
            object->m_Force.SetZero();
            object->m_ForceStep = step;
        }
        object->m_Force += f;
    }

    tnVMath::Vector3 GetTotalForce2D(Context2D* context, CollisionObject2D* object)
    {
        if (object->m_ForceStep != object->m_World->m_StepCount)
            return tnVMath::Vector3(0.0f, 0.0f, 0.0f);
        const float inv = context->m_InvScale;
        return tnVMath::Vector3(object->m_Force.x * inv, object->m_Force.y * inv, 0.0f);
    }

    tnVMath::Point3 GetWorldPosition2D(Context2D* context, CollisionObject2D* object)
    {
        const float inv = context->m_InvScale;
        const b2Vec2& p = object->m_Body->GetPosition();
        return tnVMath::Point3(p.x * inv, p.y * inv, 0.0f);
    }

    tnVMath::Quat GetWorldRotation2D(Context2D*, CollisionObject2D* object)
    {
        // Builds the quaternion of a turn about z from half the angle, so half a turn gives (0, 0,
        // 1, 0) up to rounding.
        const float a = object->m_Body->GetAngle();
        return tnVMath::Quat(0.0f, 0.0f, sinf(a * 0.5f), cosf(a * 0.5f));
    }

    tnVMath::Vector3 GetLinearVelocity2D(Context2D* context, CollisionObject2D* object)
    {
        const float inv = context->m_InvScale;
        const b2Vec2& v = object->m_Body->GetLinearVelocity();
        return tnVMath::Vector3(v.x * inv, v.y * inv, 0.0f);
    }

    tnVMath::Vector3 GetAngularVelocity2D(Context2D*, CollisionObject2D* object)
    {
        return tnVMath::Vector3(0.0f, 0.0f, object->m_Body->GetAngularVelocity());
    }

    void SetLinearVelocity2D(Context2D* context, CollisionObject2D* object, const tnVMath::Vector3& velocity)
    {
        // The library ignores static bodies and wakes only for a non-zero velocity.
        const float s = context->m_Scale;
        object->m_Body->SetLinearVelocity(b2Vec2(velocity.getX() * s, velocity.getY() * s));
    }

    void SetAngularVelocity2D(CollisionObject2D* object, const tnVMath::Vector3& velocity)
    {
        // Angular velocity is in radians per second and does not depend on the world scale, so no
        // context is needed. The x and y parts are ignored.
        object->m_Body->SetAngularVelocity(velocity.getZ());
    }

    float GetLinearDamping2D(CollisionObject2D* object)
    {
        return object->m_Body->GetLinearDamping();
    }

    void SetLinearDamping2D(CollisionObject2D* object, float damping)
    {
        object->m_Body->SetLinearDamping(damping);
    }

    float GetAngularDamping2D(CollisionObject2D* object)
    {
        return object->m_Body->GetAngularDamping();
    }

    void SetAngularDamping2D(CollisionObject2D* object, float damping)
    {
        object->m_Body->SetAngularDamping(damping);
    }

    float GetMass2D(CollisionObject2D* object)
    {
        return object->m_Body->GetMass();
    }

    bool IsEnabled2D(CollisionObject2D* object)
    {
        return object->m_Body->IsEnabled();
    }

    void SetEnabled2D(World2D* world, CollisionObject2D* object, bool enabled)
    {
        TN_PROFILE("Physics", "SetEnabled");
        b2Body* body = object->m_Body;
        // Calling it again with the same state has no effect; in particular the pose is not read
        // from the owner again.
        if (body->IsEnabled() == enabled)
            return;
        body->SetEnabled(enabled);
        if (enabled)
        {
            body->SetAwake(true);
            // The owner may have moved while the body was out of the simulation, so the body takes
            // over its current position and angle. The owner's scale is not applied here.
            if (world->m_GetWorldTransformCallback)
            {
                const float s = world->m_Context->m_Scale;
                tnTransform::Transform transform;
                world->m_GetWorldTransformCallback(object->m_UserData, transform);
                const tnVMath::Vector3& t = transform.GetTranslation();
                body->SetTransform(b2Vec2(t.getX() * s, t.getY() * s), GetAngle2D(transform.GetRotation()));
            }
        }
        else
        {
            // Asleep, with no velocity, force or torque.
            body->SetAwake(false);
            // The step count does not reach this value in practice, so the getter reports no force
            // and the next ApplyForce2D starts from 0, in line with what the library has just
            // cleared.
            object->m_ForceStep = ~(uint64_t)0;
        }
    }

    bool IsSleeping2D(CollisionObject2D* object)
    {
        return !object->m_Body->IsAwake();
    }

    void Wakeup2D(CollisionObject2D* object)
    {
        if (!object->m_Body->IsAwake())
            object->m_Body->SetAwake(true);
    }

    void SetLockedRotation2D(CollisionObject2D* object, bool locked_rotation)
    {
        b2Body* body = object->m_Body;
        // Locking needs no prediction, because a locked body is weighed without its inertia.
        // Unlocking a dynamic body goes through UnlockRotation, which may leave it locked and log
        // a warning.
        if (locked_rotation || body->GetType() != b2_dynamicBody)
            body->SetFixedRotation(locked_rotation);
        else if (body->IsFixedRotation())
            UnlockRotation(object);
        // The library clears the angular velocity when the flag changes, but not when the body was
        // locked already, so it is cleared here for that case as well.
        if (locked_rotation && body->GetType() != b2_staticBody)
            body->SetAngularVelocity(0.0f);
    }

    bool IsBullet2D(CollisionObject2D* object)
    {
        return object->m_Body->IsBullet();
    }

    void SetBullet2D(CollisionObject2D* object, bool bullet)
    {
        object->m_Body->SetBullet(bullet);
    }

    // Mirrors the vertices and reverses their order so the winding stays counter-clockwise.
    static void MirrorVertices(b2Vec2* vertices, uint32_t count, const b2Vec2& factor)
    {
        // Takes a factor of -1 on one axis. Mirrored in x, the triangle (0,0), (1,0), (0,1)
        // becomes (0,0), (-1,0), (0,1), which runs clockwise; reversed it is (0,1), (-1,0), (0,0)
        // and has a positive area again.
        for (uint32_t i = 0; i < count; ++i)
            vertices[i].Set(vertices[i].x * factor.x, vertices[i].y * factor.y);
        for (uint32_t i = 0; i < count / 2; ++i)
        {
            const b2Vec2 v = vertices[i];
            vertices[i] = vertices[count - 1 - i];
            vertices[count - 1 - i] = v;
        }
    }

    static void Flip(CollisionObject2D* object, const b2Vec2& factor)
    {
        // Changes the library's shapes in place, so fixtures and filters survive. For circles and
        // polygons the entry's stored values are mirrored along with them; otherwise a later
        // rebuild from those values would undo the flip. Grid shapes are left unchanged.
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
        {
            ShapeEntry2D& entry = object->m_Shapes[i];
            switch (entry.m_Shape->m_Type)
            {
            case SHAPE_TYPE_CIRCLE:
            {
                b2CircleShape* circle = (b2CircleShape*)entry.m_Data.m_Fixtures[0]->GetShape();
                circle->m_p.Set(circle->m_p.x * factor.x, circle->m_p.y * factor.y);
                entry.m_BaseCentre.Set(entry.m_BaseCentre.x * factor.x, entry.m_BaseCentre.y * factor.y);
                break;
            }
            case SHAPE_TYPE_POLYGON:
                MirrorVertices(entry.m_AsSet, entry.m_VertexCount, factor);
                MirrorVertices(entry.m_Working, entry.m_VertexCount, factor);
                WritePolygonSlices(entry.m_Working, entry.m_VertexCount, entry.m_Density, entry.m_Data.m_Fixtures,
                                   entry.m_Data.m_FixtureCount);
                break;
            default:
                break;
            }
        }
        // The broad phase learns the mirrored bounds only when the fixtures
        // are synchronised, which a step never does for a static body.
        b2Body* body = object->m_Body;
        // Setting the pose the body already has moves nothing, but it makes the library recompute
        // the bounds of every fixture.
        body->SetTransform(body->GetPosition(), body->GetAngle());
        body->SetAwake(true);
    }

    void FlipH2D(CollisionObject2D* object)
    {
        Flip(object, b2Vec2(-1.0f, 1.0f));
    }

    void FlipV2D(CollisionObject2D* object)
    {
        Flip(object, b2Vec2(1.0f, -1.0f));
    }

    // Grid shapes of an object

    static ShapeEntry2D* GetShapeEntry(CollisionObject2D* object, uint32_t shape_index)
    {
        // Every function that takes a shape index from outside goes through this check, so a bad
        // index ends in a log entry and null before anything is changed.
        if (shape_index >= object->m_ShapeCount)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Shape index %u is beyond the %u shapes of the collision object.",
                         shape_index, object->m_ShapeCount);
            return 0;
        }
        return &object->m_Shapes[shape_index];
    }

    static ShapeEntry2D* GetGridEntry(CollisionObject2D* object, uint32_t shape_index)
    {
        ShapeEntry2D* entry = GetShapeEntry(object, shape_index);
        // A null entry has been logged already, so it is passed on without a second message.
        if (entry && entry->m_Shape->m_Type != SHAPE_TYPE_GRID)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Shape %u of the collision object is not a grid shape.", shape_index);
            return 0;
        }
        return entry;
    }

    bool SetGridShapeHull(CollisionObject2D* object, uint32_t shape_index, uint32_t row, uint32_t column, uint32_t hull, uint32_t flags)
    {
        ShapeEntry2D* entry = GetGridEntry(object, shape_index);
        if (!entry)
            return false;
        GridShape2D& grid = entry->m_Shape->m_Grid;
        // The grid is asked first: if it refuses the cell or the hull, the function returns before
        // any fixture is touched.
        if (!SetCellHull(grid, row, column, hull, flags))
            return false;
        const uint32_t cell = GetCellIndex(grid, row, column);
        LockedWeighing weighing(object);
        // The old fixtures go first, since creating new ones overwrites their pointers. The cell's
        // filter is stored apart from its fixtures, so a filter set earlier still applies to the
        // new hull.
        DestroyFixtures(object->m_Body, &entry->m_CellData[cell]);
        CreateCellFixtures(object, *entry, cell);
        return true;
    }

    bool EnableGridShapeLayer(CollisionObject2D* object, uint32_t shape_index, bool enable)
    {
        ShapeEntry2D* entry = GetGridEntry(object, shape_index);
        if (!entry)
            return false;
        GridShape2D& grid = entry->m_Shape->m_Grid;
        // A layer that is already in the wanted state counts as success and is not rebuilt.
        if ((bool)grid.m_Enabled == enable)
            return true;
        // Destroying the cell fixtures drops their contacts at once.
        LockedWeighing weighing(object);
        DestroyCellFixtures(object, *entry);
        // Hulls and filters stay in the grid and the entry while the layer is off, so enabling it
        // rebuilds the cells from them, including filters that were changed in the meantime.
        grid.m_Enabled = enable;
        if (enable)
            CreateEntryFixtures(object, *entry);
        return true;
    }

    void ClearGridShapeCells2D(CollisionObject2D* object)
    {
        // One lock spans all the grids, so the rotation is unlocked and the body checked once at
        // the end instead of once per grid.
        LockedWeighing weighing(object);
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
        {
            ShapeEntry2D& entry = object->m_Shapes[i];
            if (entry.m_Shape->m_Type != SHAPE_TYPE_GRID)
                continue;
            DestroyCellFixtures(object, entry);
            // The cells are cleared after their fixtures are gone. The filters of the cells are
            // kept, so they apply again to hulls set later.
            ClearCellData(entry.m_Shape->m_Grid);
        }
    }

    bool SetChildFilter2D(CollisionObject2D* object, uint32_t shape_index, uint32_t child_index, uint16_t group, uint16_t mask)
    {
        ShapeEntry2D* entry = GetShapeEntry(object, shape_index);
        if (!entry)
            return false;
        const bool grid = entry->m_Shape->m_Type == SHAPE_TYPE_GRID;
        // A grid has one child per cell, and any other shape has one in total, even a polygon that
        // is cut into several fixtures.
        const uint32_t children = grid ? GetCellCount(entry->m_Shape->m_Grid) : 1;
        if (child_index >= children)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Child %u is beyond the %u children of shape %u.", child_index,
                         children, shape_index);
            return false;
        }
        // These are references, so the new bits are stored in the entry as well as sent to the
        // fixtures. An empty cell has no fixtures to update, but its stored filter is used once it
        // gets a hull. The group index is not written and keeps its value.
        b2Filter& filter = grid ? entry->m_CellFilters[child_index] : entry->m_Filter;
        FixtureData2D& data = grid ? entry->m_CellData[child_index] : entry->m_Data;
        filter.categoryBits = group;
        filter.maskBits = mask;
        for (uint32_t i = 0; i < data.m_FixtureCount; ++i)
            data.m_Fixtures[i]->SetFilterData(filter);
        return true;
    }
}
