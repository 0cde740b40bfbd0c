// The 3D debug drawer.
#include "physics/debug_draw_3d.h"

#include "physics/physics_private.h"

namespace tnPhysics
{
    // Passes the 3D library's debug lines and contact points to the host's line callback, and
    // writes its texts and warnings to the log. Drawn and logged positions are multiplied by the
    // record's inverse scale, and drawn colours take its alpha. Without a line callback the two
    // drawing methods return at once, while the logging ones still write.
    static inline btScalar lengthSqr(const btVector3& v)
    {
        return v.length2();
    }

    DebugDraw3D::DebugDraw3D(const DebugCallbacks* callbacks)
    : m_Callbacks(callbacks)
    , m_DebugMode(0)
    {
    }

    void DebugDraw3D::drawLine(const btVector3& from, const btVector3& to, const btVector3& colour)
    {
        if (!m_Callbacks->m_DrawLines)
            return;
        const float inv = m_Callbacks->m_InvScale;
        tnVMath::Point3 points[2] = {
            tnVMath::Point3(from.getX() * inv, from.getY() * inv, from.getZ() * inv),
            tnVMath::Point3(to.getX() * inv, to.getY() * inv, to.getZ() * inv),
        };
        const tnVMath::Vector4 c(colour.getX(), colour.getY(), colour.getZ(), m_Callbacks->m_Alpha);
        m_Callbacks->m_DrawLines(points, 2, c, m_Callbacks->m_UserData);
    }

    void DebugDraw3D::drawContactPoint(const btVector3& point_on_b, const btVector3& normal_on_b, btScalar distance,
                                       int life_time, const btVector3& colour)
    {
        if (!m_Callbacks->m_DrawLines)
            return;
        const btVector3 p = point_on_b * m_Callbacks->m_InvScale;
        const btVector3& n = normal_on_b;
        TN_ASSERT(lengthSqr(n) > 0.0f);
        // Takes the x axis when n leans more to y than to x, else the y axis, so h is never
        // parallel to a non-zero n and the cross product has a length. With n = (0, 1, 0), h is
        // (1, 0, 0), t is (0, 0, -1) and u is (1, 0, 0).
        const btVector3 h = btFabs(n.getY()) > btFabs(n.getX()) ? btVector3(1, 0, 0) : btVector3(0, 1, 0);
        const btVector3 t2 = n.cross(h);
        TN_ASSERT(lengthSqr(t2) > 0.0f);
        const btVector3 t = t2.normalized();
        const btVector3 u = t.cross(n);
        const btVector3 tip = p + n;
        const btVector3 ends[5] = {tip - u, tip + u, tip - t, tip + t, p + n * distance};
        tnVMath::Point3 points[10];
        for (uint32_t i = 0; i < 5; ++i)
        {
            // Each pair starts at p, so four lines fan out to points around the tip of the normal
            // and the fifth follows the normal itself.
            points[2 * i] = tnVMath::Point3(p.getX(), p.getY(), p.getZ());
            points[2 * i + 1] = tnVMath::Point3(ends[i].getX(), ends[i].getY(), ends[i].getZ());
        }
        // A life time of 0 keeps the full alpha, 51 leaves 0.8 of it and 255 none.
        const float alpha = (1.0f - life_time / 255.0f) * m_Callbacks->m_Alpha;
        const tnVMath::Vector4 c(colour.getX(), colour.getY(), colour.getZ(), alpha);
        m_Callbacks->m_DrawLines(points, 10, c, m_Callbacks->m_UserData);
    }

    void DebugDraw3D::reportErrorWarning(const char* text)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", text);
    }

    void DebugDraw3D::draw3dText(const btVector3& location, const char* text)
    {
        const float inv = m_Callbacks->m_InvScale;
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "[%.2f, %.2f, %.2f]: %s\n", location.getX() * inv,
                     location.getY() * inv, location.getZ() * inv, text);
    }

    void DebugDraw3D::setDebugMode(int debug_mode)
    {
        m_DebugMode = debug_mode;
    }

    int DebugDraw3D::getDebugMode() const
    {
        return m_DebugMode;
    }
}
