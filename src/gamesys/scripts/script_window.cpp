// The `window` module's state and functions. Only the last listener set by
// any script is called; errors inside it are logged by the protected call.
#include "gamesys/scripts/script_window.h"

#include <lua.hpp>

#include "gamesys/gamesys_script.h"
#include "script/script.h"

namespace tnGameSystem
{
    // Both stay 0 until ScriptWindowSetSize is first called, so get_size returns 0, 0 before then.
    static int32_t               g_WindowWidth = 0;
    static int32_t               g_WindowHeight = 0;
    // Owned by this module: made by NewCallback, released through DeleteListener, null while no
    // listener is set.
    static tnScript::LuaCallback* g_Listener = 0;

    // Clearing the pointer lets this run again without a second delete, as when the module is
    // finalized after a script has passed nil.
    static void DeleteListener()
    {
        if (g_Listener)
            tnScript::DeleteCallback(g_Listener);
        g_Listener = 0;
    }

    static int Window_SetListener(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // A missing argument is an error, while an explicit nil asks for the listener to be
        // removed.
        luaL_checkany(L, 1);
        if (!lua_isnil(L, 1))
            luaL_checktype(L, 1, LUA_TFUNCTION);
        // Runs after the argument checks, which leave the function through a Lua error, so a bad
        // argument keeps the old listener. If NewCallback then fails, no listener remains.
        DeleteListener();
        if (lua_isnil(L, 1))
            return 0;
        g_Listener = tnScript::NewCallback(L, 1);
        if (!g_Listener)
            return lua_stack_check.RaiseError("Failed to create callback");
        return 0;
    }

    static int Window_SetDimMode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The cast drops a fraction, so 2.7 counts as 2, DIMMING_OFF. DIMMING_UNKNOWN (0) is
        // refused, although get_dim_mode returns it.
        const int mode = (int)luaL_checknumber(L, 1);
        // Accepted modes change nothing on this platform.
        if (mode != DIMMING_ON && mode != DIMMING_OFF)
            return lua_stack_check.RaiseError("The dim mode specified is not supported.");
        return 0;
    }

    static int Window_GetDimMode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, DIMMING_UNKNOWN);
        return 1;
    }

    static int Window_GetSize(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 2);
        lua_pushnumber(L, g_WindowWidth);
        lua_pushnumber(L, g_WindowHeight);
        return 2;
    }

    static const luaL_Reg WINDOW_FUNCTIONS[] = {
        {"set_listener", Window_SetListener},
        {"set_dim_mode", Window_SetDimMode},
        {"get_dim_mode", Window_GetDimMode},
        {"get_size", Window_GetSize},
        {0, 0},
    };

    void ScriptWindowRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack. Each constant is pushed above it, so the table
        // sits at -2 for lua_setfield, and the pop at the end restores the stack.
        luaL_register(L, "window", WINDOW_FUNCTIONS);
        static const struct { const char* m_Name; int m_Value; } CONSTANTS[] = {
            {"WINDOW_EVENT_FOCUS_LOST", WINDOW_EVENT_FOCUS_LOST},
            {"WINDOW_EVENT_FOCUS_GAINED", WINDOW_EVENT_FOCUS_GAINED},
            {"WINDOW_EVENT_RESIZED", WINDOW_EVENT_RESIZED},
            {"WINDOW_EVENT_ICONFIED", WINDOW_EVENT_ICONIFIED},
            {"WINDOW_EVENT_DEICONIFIED", WINDOW_EVENT_DEICONIFIED},
            {"DIMMING_UNKNOWN", DIMMING_UNKNOWN},
            {"DIMMING_ON", DIMMING_ON},
            {"DIMMING_OFF", DIMMING_OFF},
        };
        for (const auto& constant : CONSTANTS)
        {
            lua_pushnumber(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
    }

    void ScriptWindowFinalize(const ScriptLibContext&)
    {
        DeleteListener();
    }

    // ScriptWindowOnEvent does not update this cache, so on a resize this must be called first if
    // a listener is to read the new size from get_size.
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

    struct WindowEventArgs
    {
        WindowEvent m_Event;
        int32_t     m_Width;
        int32_t     m_Height;
    };

    // Pushes two values for every event, so a listener can index the second without a nil check. A
    // resize to 640 x 480 gives 2 and {width = 640, height = 480}; a lost focus gives 0 and an
    // empty table.
    static void PushEventArgs(lua_State* L, void* user_data)
    {
        const WindowEventArgs* args = (const WindowEventArgs*)user_data;
        lua_pushnumber(L, args->m_Event);
        lua_newtable(L);
        if (args->m_Event == WINDOW_EVENT_RESIZED)
        {
            lua_pushnumber(L, args->m_Width);
            lua_setfield(L, -2, "width");
            lua_pushnumber(L, args->m_Height);
            lua_setfield(L, -2, "height");
        }
    }

    void ScriptWindowOnEvent(WindowEvent event, int32_t width, int32_t height)
    {
        // A listener whose instance is gone is not called.
        if (!g_Listener || !tnScript::IsCallbackAlive(g_Listener))
            return;
        WindowEventArgs args = {event, width, height};
        tnScript::RunCallback(g_Listener, PushEventArgs, &args);
    }
}
