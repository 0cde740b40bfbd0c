// The 3D debug drawer over the 3D library's drawer interface: lines and
// contact points go to the host's line callback, in world units.
#ifndef TN_PHYSICS_DEBUG_DRAW_3D_H
#define TN_PHYSICS_DEBUG_DRAW_3D_H

#include <LinearMath/btIDebugDraw.h>

#include "physics/physics.h"

namespace tnPhysics
{
    // Spheres, triangles, boxes, arcs and transforms keep the library's own
    // drawing, which ends in the two-point drawLine.
    class DebugDraw3D : public btIDebugDraw
    {
    public:
        // The record is read at every call, so later changes apply.
        explicit DebugDraw3D(const DebugCallbacks* callbacks);

        using btIDebugDraw::drawLine;
        void drawLine(const btVector3& from, const btVector3& to, const btVector3& colour) override;
        // Five lines: a cross at the tip of the normal and the normal scaled by distance.
        void drawContactPoint(const btVector3& point_on_b, const btVector3& normal_on_b, btScalar distance, int life_time,
                              const btVector3& colour) override;
        void reportErrorWarning(const char* text) override;
        // Logs the text at its location; nothing is drawn.
        void draw3dText(const btVector3& location, const char* text) override;
        void setDebugMode(int debug_mode) override;
        int  getDebugMode() const override;

    private:
        const DebugCallbacks* m_Callbacks;
        int                   m_DebugMode;
    };
}

#endif
