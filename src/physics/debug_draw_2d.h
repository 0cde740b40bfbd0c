// The 2D debug drawer: turns the library's drawing primitives into batches of
// points for the host's line and triangle callbacks, in world units.
#ifndef TN_PHYSICS_DEBUG_DRAW_2D_H
#define TN_PHYSICS_DEBUG_DRAW_2D_H

#include <box2d/box2d.h>

#include "physics/physics.h"

namespace tnPhysics
{
    // Each primitive does nothing when its callback is missing. Every colour
    // takes the callbacks' alpha; points are multiplied by their inverse scale.
    class DebugDraw2D : public b2Draw
    {
    public:
        // The record is read at every call, so later changes apply.
        explicit DebugDraw2D(const DebugCallbacks* callbacks);

        void DrawPolygon(const b2Vec2* vertices, int32 vertex_count, const b2Color& colour) override;
        void DrawSolidPolygon(const b2Vec2* vertices, int32 vertex_count, const b2Color& colour) override;
        void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
        void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
        void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
        void DrawTransform(const b2Transform& xf) override;
        // Draws nothing.
        void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
        // A shaft along direction x debug scale x scale and a triangular head.
        void DrawArrow(const b2Vec2& point, const b2Vec2& direction, const b2Color& colour);

    private:
        tnVMath::Vector4 Colour(const b2Color& colour) const;
        tnVMath::Point3  Point(const b2Vec2& p) const;

        const DebugCallbacks* m_Callbacks;
    };
}

#endif
