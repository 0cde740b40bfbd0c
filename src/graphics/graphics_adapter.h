// What a graphics adapter implements and how it registers: the operation
// table, one entry per line of graphics/graphics_operations.h, and the
// adapter record. Only adapters (and tests that stand in for one) include it;
// the rest of the engine calls the forwarders of graphics/graphics.h.
#ifndef TN_GRAPHICS_GRAPHICS_ADAPTER_H
#define TN_GRAPHICS_GRAPHICS_ADAPTER_H

#include <stdint.h>

#include "graphics/graphics.h"

namespace tnGraphics
{
    // The operation table an adapter fills, in its fixed order.
    struct GraphicsAdapterFunctionTable
    {
#define TN_GRAPHICS_OP(name, ret, params, args) ret (*m_##name) params;
#include "graphics/graphics_operations.h"
    };

    // Number of entries of the table.
    static const uint32_t GRAPHICS_ADAPTER_FUNCTION_COUNT = 105;

    typedef GraphicsAdapterFunctionTable (*GraphicsAdapterRegisterFunctionsCb)(GraphicsAdapterFunctionTable table);
    typedef bool (*GraphicsAdapterIsSupportedCb)();

    // One static record per adapter, owned by the adapter and never freed.
    struct GraphicsAdapter
    {
        GraphicsAdapter*                   m_Next;
        GraphicsAdapterRegisterFunctionsCb m_RegisterCb;  // fills a zeroed table and returns it
        GraphicsAdapterIsSupportedCb       m_IsSupportedCb;
        int8_t                             m_Priority;    // lower is preferred
    };

    // Fills the record and prepends it to the adapter list. Once per record,
    // from static initialisation.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCb is_supported, GraphicsAdapterRegisterFunctionsCb register_functions, int8_t priority);
    // Registers the OpenGL adapter (priority 1); further calls do nothing.
    void RegisterOpenGLAdapter();
}

#endif
