// The `window` Lua module: one listener for window events, the cached window
// size and the screen-dimming mode (which this platform does not have).
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_WINDOW_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_WINDOW_H

#include <stdint.h>

namespace tnGameSystem
{
    struct ScriptLibContext;

    // The numbers a listener receives.
    enum WindowEvent
    {
        WINDOW_EVENT_FOCUS_LOST   = 0,
        WINDOW_EVENT_FOCUS_GAINED = 1,
        WINDOW_EVENT_RESIZED      = 2,
        WINDOW_EVENT_ICONIFIED    = 3,
        WINDOW_EVENT_DEICONIFIED  = 4,
    };

    enum DimMode
    {
        DIMMING_UNKNOWN = 0,
        DIMMING_ON      = 1,
        DIMMING_OFF     = 2,
    };

    void ScriptWindowRegister(const ScriptLibContext& context);
    // Deletes the listener.
    void ScriptWindowFinalize(const ScriptLibContext& context);
    // Caches the size; no event.
    void ScriptWindowSetSize(int32_t width, int32_t height);
    void ScriptWindowGetSize(int32_t* width, int32_t* height);
    // Calls the listener, when one is set and its instance is alive, with the
    // event and a table holding width and height for WINDOW_EVENT_RESIZED.
    void ScriptWindowOnEvent(WindowEvent event, int32_t width, int32_t height);
}

#endif
