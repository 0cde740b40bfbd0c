// The `window` module's state: the cached window size and the listener that
// window events reach. Its Lua functions come with the module.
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

    void ScriptWindowRegister(const ScriptLibContext& context);
    // Destroys the listener.
    void ScriptWindowFinalize(const ScriptLibContext& context);
    void ScriptWindowSetSize(int32_t width, int32_t height);
    void ScriptWindowGetSize(int32_t* width, int32_t* height);
    // Calls the listener, when one is set.
    void ScriptWindowOnEvent(WindowEvent event, int32_t width, int32_t height);
}

#endif
