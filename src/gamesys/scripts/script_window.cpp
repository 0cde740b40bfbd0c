// The `window` module's state. No Lua function sets a listener yet, so
// events reach none.
#include "gamesys/scripts/script_window.h"

namespace tnGameSystem
{
    static int32_t g_WindowWidth = 0;
    static int32_t g_WindowHeight = 0;

    void ScriptWindowRegister(const ScriptLibContext&)
    {
    }

    void ScriptWindowFinalize(const ScriptLibContext&)
    {
    }

    void ScriptWindowSetSize(int32_t width, int32_t height)
    {
        g_WindowWidth = width;
        g_WindowHeight = height;
    }

    void ScriptWindowGetSize(int32_t* width, int32_t* height)
    {
        *width = g_WindowWidth;
        *height = g_WindowHeight;
    }

    void ScriptWindowOnEvent(WindowEvent, int32_t, int32_t)
    {
    }
}
