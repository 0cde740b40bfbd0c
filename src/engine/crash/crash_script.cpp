// The crash Lua module: the previous run's record by handle, the current
// run's user fields and file path, and a record written on request. The
// "Crash" native extension registers it in every Lua state.
#include "engine/crash/crash_script.h"

#include <stdio.h>
#include <string.h>

#include <tnsdk/extension.h>
#include <tnsdk/tlib/assert.h>

#include "engine/crash/crash.h"
#include "engine/crash/crash_posix.h"
#include "script/script.h"
#include "tlib/diag/log.h"

namespace tnCrash
{
    // Each Lua function here checks its arguments, calls the crash core and turns the answer into
    // Lua values. The functions that read a record go through CheckHandle first, so a script has
    // to call load_previous and keep the number it returns before it can ask for fields, backtrace
    // or modules. The functions set_file_path, set_user_field and write_dump take no handle and
    // act on the running process. A static object registers the extension before main runs, and
    // its initialize callback later fills the Lua table through InitScriptModule.
    static const char LOG_DOMAIN[] = "CRASH";

    // The handle argument at index 1; raises unless it names the loaded record.
    static HDump CheckHandle(lua_State* L, tnScript::LuaStackCheck& check)
    {
        lua_Integer handle = luaL_checkinteger(L, 1);
        // The number alone is not enough: LOADED_HANDLE is refused too while IsValidHandle reports
        // no loaded record.
        if (handle != (lua_Integer)LOADED_HANDLE || !IsValidHandle(LOADED_HANDLE))
            check.RaiseError("Provided handle is invalid");
        return LOADED_HANDLE;
    }

    // Negative indices become large ones and fail the same check.
    static uint32_t CheckUserFieldIndex(lua_State* L, int arg, tnScript::LuaStackCheck& check)
    {
        // With -1 the cast gives 18446744073709551615, far over the limit. The check is made on 64
        // bits, before the value is narrowed to the slot number.
        uint64_t index = (uint64_t)luaL_checkinteger(L, arg);
        if (index >= USERFIELD_MAX)
            check.RaiseError("User data slot index out of range. Max elements is %d", (int)USERFIELD_MAX);
        return (uint32_t)index;
    }

    // Addresses reach Lua as text, since a Lua number is a double and loses low digits of integers
    // above 2^53.
    static void PushAddress(lua_State* L, uint64_t address)
    {
        char text[32];
        snprintf(text, sizeof(text), "%p", (void*)(uintptr_t)address);
        lua_pushstring(L, text);
    }

    static int Crash_SetFilePath(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        SetFilePath(luaL_checkstring(L, 1));
        return 0;
    }

    // Gives LOADED_HANDLE, or nil when nothing could be loaded. DeletePrevious is called only
    // after a successful load, so a failed one does not trigger it.
    static int Crash_LoadPrevious(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (LoadPreviousAny())
        {
            DeletePrevious();
            lua_pushinteger(L, LOADED_HANDLE);
        }
        else
        {
            lua_pushnil(L);
        }
        return 1;
    }

    static int Crash_GetUserField(lua_State* L)
    {
        // The macro declares lua_stack_check, which the argument helpers need to raise errors; its
        // number is the count of values the function leaves on the stack.
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        uint32_t index = CheckUserFieldIndex(L, 2, lua_stack_check);
        lua_pushstring(L, GetUserField(handle, index));
        return 1;
    }

    static int Crash_GetSysField(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        uint64_t index = (uint64_t)luaL_checkinteger(L, 2);
        // Valid indices run from 0 to SYSFIELD_MAX - 1; the SYSFIELD_MAX constant that scripts see
        // is itself refused.
        if (index >= SYSFIELD_MAX)
            return lua_stack_check.RaiseError("Unknown system field provided");
        lua_pushstring(L, GetSysField(handle, (uint32_t)index));
        return 1;
    }

    static int Crash_GetBacktrace(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        uint32_t count = GetBacktraceAddrCount(handle);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            PushAddress(L, GetBacktraceAddr(handle, i));
            // Lua arrays start at 1, so frame 0 lands at key 1. The call pops the text and leaves
            // the table on top for the next round.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetModules(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        lua_newtable(L);
        for (uint32_t i = 0; i < MODULES_MAX; ++i)
        {
            const char* name = GetModuleName(handle, i);
            uint64_t address = GetModuleAddr(handle, i);
            // The list ends at the first entry without a name or an address, which keeps the Lua
            // array free of holes.
            if (!name || address == 0)
                break;
            lua_createtable(L, 0, 2);
            lua_pushstring(L, name);
            lua_setfield(L, -2, "name");
            PushAddress(L, address);
            lua_setfield(L, -2, "address");
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetExtraData(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        lua_pushstring(L, GetExtraData(handle));
        return 1;
    }

    static int Crash_GetSignum(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HDump handle = CheckHandle(L, lua_stack_check);
        lua_pushinteger(L, GetSignum(handle));
        return 1;
    }

    // The handle is checked before Release is reached, so an invalid one raises an error and is
    // not silently ignored.
    static int Crash_Release(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Release(CheckHandle(L, lua_stack_check));
        return 0;
    }

    static int Crash_SetUserField(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        uint32_t index = CheckUserFieldIndex(L, 1, lua_stack_check);
        const char* value = luaL_checkstring(L, 2);
        // The length is in bytes, so text outside ASCII reaches the limit with fewer characters.
        // The whole value is still passed on; the cut is left to SetUserField.
        if (strlen(value) > USERFIELD_SIZE)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Userdata value will be truncated to max length %d", (int)USERFIELD_SIZE);
        SetUserField(index, value);
        return 0;
    }

    static int Crash_WriteDump(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // WriteCrash takes no signal number, so it has to be set first. The 0 passed to it means
        // there is no signal context, and the script continues after the call.
        SetCrashSignum(SIGNUM_CRASH);
        WriteCrash(0);
        return 0;
    }

    // The pair of nulls at the end is needed: luaL_register reads entries until it meets a null
    // name.
    static const luaL_Reg CRASH_FUNCTIONS[] =
    {
        { "set_file_path", Crash_SetFilePath },
        { "load_previous", Crash_LoadPrevious },
        { "get_user_field", Crash_GetUserField },
        { "get_sys_field", Crash_GetSysField },
        { "get_backtrace", Crash_GetBacktrace },
        { "get_modules", Crash_GetModules },
        { "get_extra_data", Crash_GetExtraData },
        { "get_signum", Crash_GetSignum },
        { "release", Crash_Release },
        { "set_user_field", Crash_SetUserField },
        { "write_dump", Crash_WriteDump },
        { 0, 0 },
    };

    struct Constant
    {
        const char* m_Name;
        int         m_Value;
    };

    static const Constant CRASH_CONSTANTS[] =
    {
        { "SYSFIELD_ENGINE_VERSION", SYSFIELD_ENGINE_VERSION },
        { "SYSFIELD_ENGINE_HASH", SYSFIELD_ENGINE_HASH },
        { "SYSFIELD_DEVICE_MODEL", SYSFIELD_DEVICE_MODEL },
        { "SYSFIELD_MANUFACTURER", SYSFIELD_MANUFACTURER },
        { "SYSFIELD_SYSTEM_NAME", SYSFIELD_SYSTEM_NAME },
        { "SYSFIELD_SYSTEM_VERSION", SYSFIELD_SYSTEM_VERSION },
        { "SYSFIELD_LANGUAGE", SYSFIELD_LANGUAGE },
        { "SYSFIELD_DEVICE_LANGUAGE", SYSFIELD_DEVICE_LANGUAGE },
        { "SYSFIELD_TERRITORY", SYSFIELD_TERRITORY },
        { "SYSFIELD_ANDROID_BUILD_FINGERPRINT", SYSFIELD_ANDROID_BUILD_FINGERPRINT },
        { "SYSFIELD_MAX", SYSFIELD_MAX },
        { "USERFIELD_MAX", (int)USERFIELD_MAX },
        { "USERFIELD_SIZE", (int)USERFIELD_SIZE },
    };

    void InitScriptModule(lua_State* L)
    {
        TN_ASSERT(tnCrash::IsInitialized());
        int top = lua_gettop(L);
        // This leaves the module table on the stack, where each lua_setfield below finds it at -2,
        // under the value just pushed. The pop after the loop removes it.
        luaL_register(L, "crash", CRASH_FUNCTIONS);
        for (const Constant& constant : CRASH_CONSTANTS)
        {
            lua_pushinteger(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
        TN_ASSERT(top == lua_gettop(L));
    }

    static int32_t InitializeExtension(tnExtension::Params* params)
    {
        InitScriptModule(params->m_L);
        return 0;
    }

    // There is nothing to undo: the table belongs to the Lua state and goes away with it.
    static int32_t FinalizeExtension(tnExtension::Params*)
    {
        return 0;
    }

    // Static storage lasts as long as the process, and the alignment lets a plain byte array hold
    // pointers.
    alignas(void*) static uint8_t g_ExtensionDesc[tnExtension::DESC_BUFFER_SIZE];

    static struct ExtensionRegistration
    {
        ExtensionRegistration()
        {
            tnExtension::Register(g_ExtensionDesc, sizeof(g_ExtensionDesc), "Crash", 0, 0, InitializeExtension,
                                  FinalizeExtension, 0, 0);
        }
    } g_ExtensionRegistration;
}
