// The native-extension bridge: a context hook table that initialises, updates
// and finalises every registered native extension for one script context.
#include "script/script.h"

#include "tlib/diag/log.h"

#include <tnsdk/extension.h>
#include "script/script_private.h"

namespace tnScript
{
    // Names the context value that holds the context's ExtensionState: InitializeExtensions stores
    // it and GetExtensionState reads it back.
    static const char EXTENSIONS_KEY[] = "__extensions_context__";
    // Extensions beyond this position of the list are not run in a context.
    static const uint32_t MAX_EXTENSIONS = 64;

    static void MakeParams(Context* context, tnExtension::Params* params)
    {
        params->m_ConfigFile = context->m_ConfigFile;
        params->m_L = context->m_LuaState;
    }

    // Must run before the update and finalize hooks, which do nothing when they find no state. The
    // state is stored in the context before the first m_Initialize call, so it can already be
    // looked up from there. An extension that fails is logged and its bit stays clear, while the
    // rest still get their turn.
    static void InitializeExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);

        // Lua owns this memory and runs no constructor on it, so the fields are set by hand.
        ExtensionState* state = (ExtensionState*)lua_newuserdata(L, sizeof(ExtensionState));
        state->m_Context = context;
        state->m_Initialised = 0;
        state->m_RegistryRef = LUA_NOREF;
        lua_pushvalue(L, -1);
        // Ref takes the copy and leaves the original for SetContextValue. The registry reference
        // keeps the userdata alive until FinalizeExtensions drops it.
        state->m_RegistryRef = Ref(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, EXTENSIONS_KEY);
        lua_insert(L, -2);
        SetContextValue(context);

        uint32_t position = 0;
        for (tnExtension::Desc* ext = tnExtension::GetFirstExtension(); ext; ext = ext->m_Next, ++position)
        {
            // The position is a shift count in a 64-bit mask, so 63 is the last usable one. The
            // loop goes on past the limit just to log each extension left out.
            if (position >= MAX_EXTENSIONS)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Too many extensions (at most %u per context): %s is not initialized",
                             MAX_EXTENSIONS, ext->m_Name);
                continue;
            }
            tnExtension::Params params;
            MakeParams(context, &params);
            // Without an Initialize the extension only has the other calls.
            int result = ext->m_Initialize ? ext->m_Initialize(&params) : 0;
            if (result != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to initialize extension: %s", ext->m_Name);
            else
                state->m_Initialised |= (uint64_t)1 << position;
        }
    }

    // Calls one optional function of every extension this context initialised;
    // verb names the call in the failure line ("update", "finalize").
    static void CallInitialisedExtensions(Context* context, ExtensionState* state, tnExtension::Function tnExtension::Desc::*function,
                                          const char* verb)
    {
        // Counted as in InitializeExtensions, because bit n stands for the list entry at position
        // n. The list must keep its order between the calls, or a bit would select another
        // extension.
        uint32_t position = 0;
        for (tnExtension::Desc* ext = tnExtension::GetFirstExtension(); ext && position < MAX_EXTENSIONS; ext = ext->m_Next, ++position)
        {
            // With the mask 5 (binary 101) the entries at positions 0 and 2 are called and
            // position 1 is passed over.
            if (!(ext->*function) || !(state->m_Initialised & ((uint64_t)1 << position)))
                continue;
            tnExtension::Params params;
            MakeParams(context, &params);
            if ((ext->*function)(&params) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to %s extension: %s", verb, ext->m_Name);
        }
    }

    static void UpdateExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ExtensionState* state = GetExtensionState(context);
        if (state)
            CallInitialisedExtensions(context, state, &tnExtension::Desc::m_Update, "update");
    }

    static void FinalizeExtensions(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ExtensionState* state = GetExtensionState(context);
        if (!state)
            return;
        CallInitialisedExtensions(context, state, &tnExtension::Desc::m_Finalize, "finalize");
        Unref(L, LUA_REGISTRYINDEX, state->m_RegistryRef);
        state->m_RegistryRef = LUA_NOREF;
        // With the mask cleared, a later update or finalize that still finds this state calls no
        // extension.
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
        // A value of another type, such as nil when no state was stored, gives null.
        ExtensionState* state = lua_type(L, -1) == LUA_TUSERDATA ? (ExtensionState*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return state;
    }
}
