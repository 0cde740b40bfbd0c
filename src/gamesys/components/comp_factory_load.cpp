// The completion call of factory and collection-factory loads.
#include "gamesys/components/comp_factory_load.h"

#include <tnsdk/tlib/assert.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // Calls a script's load completion function with self, url and success, or logs why it cannot,
    // and leaves the Lua stack at the height it had on entry.
    void RunLoadCompletion(lua_State* L, int function_ref, int instance_ref, int url_ref, bool success, const char* instance_deleted_error)
    {
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, function_ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance_ref);
        // SetCurrentInstance uses up this copy, so the function and the instance stay on the
        // stack, ready either as callee and first argument or for the pop of two.
        lua_pushvalue(L, -1);
        tnScript::SetCurrentInstance(L);
        if (!tnScript::IsCurrentInstanceAlive(L))
        {
            lua_pop(L, 2);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", instance_deleted_error);
        }
        else if (function_ref == LUA_NOREF)
        {
            lua_pop(L, 2);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No callback set");
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, url_ref);
            lua_pushboolean(L, success);
            tnScript::ProtectedCall(L, 3, 0);
        }
        TN_ASSERT(lua_gettop(L) == top);
        (void)top;
    }
}
