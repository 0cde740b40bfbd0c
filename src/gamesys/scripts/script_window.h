// The `window` module's state: the cached window size. No Lua function of the
// module exists yet, so no script can set a listener and events reach none.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_WINDOW_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_WINDOW_H

#include <stdint.h>

namespace tnGameSystem
{
    struct ScriptLibContext;

    // The numbers window events carry.
    enum WindowEvent
    {
        WINDOW_EVENT_FOCUS_LOST   = 0,
        WINDOW_EVENT_FOCUS_GAINED = 1,
        WINDOW_EVENT_RESIZED      = 2,
        WINDOW_EVENT_ICONIFIED    = 3,
        WINDOW_EVENT_DEICONIFIED  = 4,
    };

    // Registers nothing yet.
    void ScriptWindowRegister(const ScriptLibContext& context);
    // Does nothing yet: no listener is ever held.
    void ScriptWindowFinalize(const ScriptLibContext& context);
    void ScriptWindowSetSize(int32_t width, int32_t height);
    void ScriptWindowGetSize(int32_t* width, int32_t* height);
    // Drops the event: there is no listener to call yet.
    void ScriptWindowOnEvent(WindowEvent event, int32_t width, int32_t height);
}

#endif
