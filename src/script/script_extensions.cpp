// The native-extension bridge: a context hook table that initialises, updates
// and finalises every registered native extension for one script context.
#include "script.h"

#include "tlib/log.h"

#include "extension.h"
#include "script_private.h"

namespace tnScript
{
    static const char EXTENSIONS_KEY[] = "__extensions_context__";
    // Extensions beyond this position of the list are not run in a context.
    static const uint32_t MAX_EXTENSIONS = 64;

    static void MakeParams(Context* context, tnExtension::Params* params)
    {
        params->m_ConfigFile = context->m_ConfigFile;
        params->m_L = context->m_LuaState;
    }

    static void InitializeExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);

        ExtensionState* state = (ExtensionState*)lua_newuserdata(L, sizeof(ExtensionState));
        state->m_Context = context;
        state->m_Initialised = 0;
        state->m_RegistryRef = LUA_NOREF;
        lua_pushvalue(L, -1);
        state->m_RegistryRef = Ref(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, EXTENSIONS_KEY);
        lua_insert(L, -2);
        SetContextValue(context);

        uint32_t position = 0;
        for (tnExtension::Desc* ext = tnExtension::GetFirstExtension(); ext; ext = ext->m_Next, ++position)
        {
            if (position >= MAX_EXTENSIONS)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Too many extensions (at most %u per context): %s is not initialized",
                             MAX_EXTENSIONS, ext->m_Name);
                continue;
            }
            tnExtension::Params params;
            MakeParams(context, &params);
            int result = ext->m_Initialize ? ext->m_Initialize(&params) : -1;
            if (result != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to initialize extension: %s", ext->m_Name);
            else
                state->m_Initialised |= (uint64_t)1 << position;
        }
    }

    static void UpdateExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ExtensionState* state = GetExtensionState(context);
        if (!state)
            return;
        uint32_t position = 0;
        for (tnExtension::Desc* ext = tnExtension::GetFirstExtension(); ext && position < MAX_EXTENSIONS; ext = ext->m_Next, ++position)
        {
            if (!ext->m_Update || !(state->m_Initialised & ((uint64_t)1 << position)))
                continue;
            tnExtension::Params params;
            MakeParams(context, &params);
            if (ext->m_Update(&params) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to update extension: %s", ext->m_Name);
        }
    }

    static void FinalizeExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ExtensionState* state = GetExtensionState(context);
        if (!state)
            return;
        uint32_t position = 0;
        for (tnExtension::Desc* ext = tnExtension::GetFirstExtension(); ext && position < MAX_EXTENSIONS; ext = ext->m_Next, ++position)
        {
            if (!ext->m_Finalize || !(state->m_Initialised & ((uint64_t)1 << position)))
                continue;
            tnExtension::Params params;
            MakeParams(context, &params);
            if (ext->m_Finalize(&params) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to finalize extension: %s", ext->m_Name);
        }
        Unref(L, LUA_REGISTRYINDEX, state->m_RegistryRef);
        state->m_RegistryRef = LUA_NOREF;
        state->m_Initialised = 0;
    }

    static const ContextHooks EXTENSION_HOOKS = {
        InitializeExtensions, UpdateExtensions, FinalizeExtensions, 0, 0, 0, 0, 0,
    };

    void RegisterExtensionHooks(Context* context)
    {
        AddContextHooks(context, &EXTENSION_HOOKS);
    }

    ExtensionState* GetExtensionState(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        lua_pushstring(L, EXTENSIONS_KEY);
        GetContextValue(context);
        ExtensionState* state = lua_type(L, -1) == LUA_TUSERDATA ? (ExtensionState*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return state;
    }
}
