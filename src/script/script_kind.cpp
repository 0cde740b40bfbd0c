// The loader and the function runner shared by every kind of script, and the
// making of their script and instance userdata.
#include "script/script_kind.h"

#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_module.h"
#include "script/script_msg.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnScript
{
    static void SetKindMetatable(lua_State* L, const char* type_name)
    {
        luaL_getmetatable(L, type_name);
        TN_ASSERT_MSG(lua_istable(L, -1), "the kind's Lua types must be registered before its userdata are made");
        lua_setmetatable(L, -2);
    }

    void* NewScriptObject(lua_State* L, const ScriptKind& kind, size_t size, int* out_ref)
    {
        TN_LUA_STACK_CHECK(L, 0);
        void* object = lua_newuserdata(L, size);
        memset(object, 0, size);
        SetKindMetatable(L, kind.m_ScriptTypeName);
        *out_ref = Ref(L, LUA_REGISTRYINDEX);
        return object;
    }

    void* NewInstanceObject(lua_State* L, const ScriptKind& kind, size_t size, InstanceReferences* out_refs)
    {
        TN_LUA_STACK_CHECK(L, 0);
        void* object = lua_newuserdata(L, size);
        memset(object, 0, size);
        SetKindMetatable(L, kind.m_InstanceTypeName);
        out_refs->m_Self = Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        out_refs->m_Data = Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        out_refs->m_ContextTable = Ref(L, LUA_REGISTRYINDEX);
        return object;
    }

    void ReleaseInstanceReferences(lua_State* L, InstanceReferences* refs)
    {
        Unref(L, LUA_REGISTRYINDEX, refs->m_ContextTable);
        Unref(L, LUA_REGISTRYINDEX, refs->m_Self);
        Unref(L, LUA_REGISTRYINDEX, refs->m_Data);
        refs->m_Self = LUA_NOREF;
        refs->m_Data = LUA_NOREF;
        refs->m_ContextTable = LUA_NOREF;
    }

    // ---- Loading ----

    void ReleaseScriptFunctions(lua_State* L, const ScriptKind& kind, int* function_refs)
    {
        for (uint32_t i = 0; i < kind.m_FunctionCount; ++i)
        {
            Unref(L, LUA_REGISTRYINDEX, function_refs[i]);
            function_refs[i] = LUA_NOREF;
        }
    }

    static void ClearFunctionGlobals(lua_State* L, const ScriptKind& kind)
    {
        for (uint32_t i = 0; i < kind.m_FunctionCount; ++i)
        {
            lua_pushnil(L);
            lua_setglobal(L, kind.m_FunctionNames[i]);
        }
    }

    // Takes a reference of every function global the chunk left; LOAD_OK
    // unless a name holds another value under NON_FUNCTION_FAILS, which stops
    // at that name (the references read before it stay in refs).
    static LoadResult TakeFunctionReferences(lua_State* L, const ScriptKind& kind, const char* filename, int* refs)
    {
        for (uint32_t i = 0; i < kind.m_FunctionCount; ++i)
        {
            const char* name = kind.m_FunctionNames[i];
            lua_getglobal(L, name);
            const int type = lua_type(L, -1);
            if (type == LUA_TFUNCTION)
            {
                refs[i] = Ref(L, LUA_REGISTRYINDEX);
                continue;
            }
            lua_pop(L, 1);
            if (type == LUA_TNIL)
                continue;
            if (kind.m_NonFunction == NON_FUNCTION_FAILS)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, kind.m_LogDomain, kind.m_NotAFunction, name, filename);
                return LOAD_NOT_A_FUNCTION;
            }
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, kind.m_LogDomain, kind.m_NotAFunction, name, filename);
        }
        return LOAD_OK;
    }

    static const char* InternSourceName(const char* filename)
    {
        if (!tnProfile::IsInitialized())
            return 0;
        const uint32_t length = (uint32_t)strlen(filename);
        return tnProfile::InternString(filename, length, tnProfile::HashName(filename, length));
    }

    LoadResult LoadScriptFunctions(lua_State* L, const ScriptKind& kind, const tnLuaTDF::LuaSource* source, int script_ref,
                                   int* function_refs, const char** out_source_name)
    {
        TN_LUA_STACK_CHECK(L, 0);
        TN_ASSERT(kind.m_FunctionCount <= MAX_KIND_FUNCTION_COUNT);
        const char* filename = source->m_Filename ? source->m_Filename : "";
        if (kind.m_Reload == RELOAD_RELEASES_FIRST)
            ReleaseScriptFunctions(L, kind, function_refs);
        int refs[MAX_KIND_FUNCTION_COUNT];
        for (uint32_t i = 0; i < kind.m_FunctionCount; ++i)
            refs[i] = LUA_NOREF;

        LoadResult result;
        if (LoadLuaSource(L, source) != 0)
        {
            const char* error = lua_tostring(L, -1);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, kind.m_LogDomain, kind.m_CompileError, error ? error : "(unknown error)");
            lua_pop(L, 1);
            result = LOAD_COMPILE_ERROR;
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, script_ref);
            SetCurrentInstance(L);
            result = ProtectedCall(L, 0, 0) == 0 ? TakeFunctionReferences(L, kind, filename, refs) : LOAD_RUN_ERROR;
            ClearCurrentInstance(L);
        }
        ClearFunctionGlobals(L, kind);

        if (result == LOAD_OK || kind.m_Reload == RELOAD_RELEASES_FIRST)
        {
            ReleaseScriptFunctions(L, kind, function_refs);
            memcpy(function_refs, refs, kind.m_FunctionCount * sizeof(int));
        }
        else
        {
            ReleaseScriptFunctions(L, kind, refs);
        }
        if (result == LOAD_OK && out_source_name)
            *out_source_name = InternSourceName(filename);
        return result;
    }

    // ---- Calling ----

    // The tag RegisterLuaType gives the kind's instance type, by the name's
    // address: the names of a kind are static texts.
    static inline uint32_t InstanceTypeHash(const ScriptKind& kind)
    {
        static thread_local const char* t_Name = 0;
        static thread_local uint32_t    t_Hash = 0;
        if (kind.m_InstanceTypeName != t_Name)
        {
            t_Hash = tnHashString32(kind.m_InstanceTypeName);
            t_Name = kind.m_InstanceTypeName;
        }
        return t_Hash;
    }

    // Both registered on the first call made while the profiler runs.
    static uint32_t SampleScopeIndex(SampleScope scope)
    {
        if (scope == SAMPLE_SCOPE_MESSAGE)
        {
            static const tnProfile::SiteRegistration message_site("Message", "Message");
            return message_site.m_ScopeIndex;
        }
        static const tnProfile::SiteRegistration script_site("Script", "Script");
        return script_site.m_ScopeIndex;
    }

    // Pushes message_id, message and sender; false (nothing pushed) when the
    // payload does not decode. A batch lends the url metatable and the recent
    // hash values from its stack slots.
    static bool PushMessageArguments(lua_State* L, const CallBatch* batch, tnMessage::Message* message)
    {
        if (batch)
            PushHashValueFrom(L, batch->m_RecentHashes, message->m_Id);
        else
            PushHashValue(L, message->m_Id);
        if (!PushMessagePayloadTable(L, message))
        {
            lua_pop(L, 1);
            return false;
        }
        if (batch)
            PushURLValueWith(L, batch->m_URLMetatable, message->m_Sender);
        else
            PushURLValue(L, message->m_Sender);
        return true;
    }

    // Checks the results above top by the function's rule and pops them.
    static CallResult CheckResults(lua_State* L, int top, const ScriptKind& kind, ScriptCall& call)
    {
        const char* name = kind.m_FunctionNames[call.m_Function];
        const int count = lua_gettop(L) - top;
        CallResult result = CALL_OK;
        if (kind.m_FunctionRules[call.m_Function].m_Results == RESULTS_BOOLEAN_OR_NONE)
        {
            call.m_Consumed = count == 1 && lua_isboolean(L, -1) && lua_toboolean(L, -1);
            if (count > 1 || (count == 1 && !lua_isboolean(L, -1)))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, kind.m_LogDomain, kind.m_ResultNotBoolean, name);
                result = CALL_FAILED;
            }
        }
        else if (count != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, kind.m_LogDomain, kind.m_ResultNotNone, name, 0);
            result = CALL_FAILED;
        }
        lua_settop(L, top);
        return result;
    }

    // Pushes the arguments of the rules other than ARGUMENTS_NONE and
    // ARGUMENTS_TIME_STEP; answers their count, or -1 (nothing pushed) when
    // a message's payload does not decode, which must not unwind into the
    // dispatch.
    static int PushOtherArguments(lua_State* L, const CallBatch* batch, ArgumentRule rule, const ScriptCall& call,
                                  const char** out_extra_name)
    {
        switch (rule)
        {
            case ARGUMENTS_SELF:
                lua_pushvalue(L, -1);
                return 1;
            case ARGUMENTS_MESSAGE:
                if (!PushMessageArguments(L, batch, call.m_Message))
                    return -1;
                // Only a profiler sample's label names the message.
                *out_extra_name = tnProfile::IsInitialized() ? GetMessageProfilerName(call.m_Message) : 0;
                return 3;
            case ARGUMENTS_PUSHED:
                return call.m_PushArguments(L, call.m_PushUserData);
            default:
                return 0;
        }
    }

    // Pushes the response function and `self` with the instance current, and
    // releases the function's reference so it runs once; false (nothing
    // pushed, nothing current, warned) when the function is gone.
    static bool PushResponseFunction(lua_State* L, const ScriptKind& kind, const ScriptCall& call)
    {
        // The context table is found through the current instance.
        lua_rawgeti(L, LUA_REGISTRYINDEX, call.m_InstanceRef);
        SetCurrentInstance(L);
        PushInstanceTableValue(L, call.m_ResponseRef);
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            ClearCurrentInstance(L);
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, kind.m_LogDomain, "Failed to call message response callback function, has it been deleted?");
            return false;
        }
        UnrefInstanceTableValue(L, call.m_ResponseRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, call.m_InstanceRef);
        return true;
    }

    // The label "function[message]@source" of the call's profiler sample;
    // function_index is the response function's stack slot, or 0.
    static const char* MakeLabel(lua_State* L, const ScriptKind& kind, const ScriptCall& call, int function_index, const char* extra_name,
                                 uint32_t* out_name_hash)
    {
        return GetProfilerFunctionName(L, function_index, call.m_Source ? call.m_Source : "?", kind.m_FunctionNames[call.m_Function],
                                       extra_name, out_name_hash);
    }

    static inline int RunProtected(lua_State* L, int handler, int nargs, int nresults)
    {
        return handler ? ProtectedCallWithHandler(L, handler, nargs, nresults) : ProtectedCall(L, nargs, nresults);
    }

    // The call with the stack at top, and the message handler at stack index
    // handler (0: the call pushes its own); the current instance stays set
    // when keep_current, inside a batch. Inlined into both entry points: it
    // runs for every instance every frame.
    static inline __attribute__((always_inline)) CallResult Call(lua_State* L, int top, int handler, const CallBatch* batch,
                                                                  const ScriptKind& kind, ScriptCall& call)
    {
        const bool keep_current = batch != 0;
        const ScriptFunctionRule& rule = kind.m_FunctionRules[call.m_Function];
        int function_index = 0;
        if (call.m_ResponseRef != LUA_NOREF)
        {
            if (!PushResponseFunction(L, kind, call))
                return CALL_SKIPPED;
            function_index = top + 1;
        }
        else
        {
            if (call.m_FunctionRef == LUA_NOREF)
                return CALL_SKIPPED;
            // Made current from its `self` slot: one registry read.
            lua_rawgeti(L, LUA_REGISTRYINDEX, call.m_FunctionRef);
            lua_rawgeti(L, LUA_REGISTRYINDEX, call.m_InstanceRef);
            SetCurrentInstanceOfTypeAt(L, -1, InstanceTypeHash(kind));
        }

        // The time step is pushed here: update runs for every instance every frame.
        int nargs = 1;
        const char* extra_name = 0;
        if (rule.m_Arguments == ARGUMENTS_TIME_STEP)
        {
            lua_pushnumber(L, call.m_TimeStep);
            ++nargs;
        }
        else if (rule.m_Arguments != ARGUMENTS_NONE)
        {
            const int pushed = PushOtherArguments(L, batch, rule.m_Arguments, call, &extra_name);
            if (pushed < 0)
            {
                lua_settop(L, top);
                ClearCurrentInstance(L);
                return CALL_FAILED;
            }
            nargs += pushed;
        }

        const int nresults = rule.m_Results == RESULTS_DROPPED ? 0 : LUA_MULTRET;
        int status;
        // Without the profiler there is no label to make, nor a sample to time.
        if (!(batch ? batch->m_Profiling : tnProfile::IsInitialized()))
        {
            status = RunProtected(L, handler, nargs, nresults);
        }
        else
        {
            uint32_t name_hash = 0;
            const char* label = MakeLabel(L, kind, call, function_index, extra_name, &name_hash);
            tnProfile::ScopedSample sample(label ? SampleScopeIndex(rule.m_SampleScope) : tnProfile::INVALID_INDEX, label, name_hash);
            status = RunProtected(L, handler, nargs, nresults);
        }

        CallResult result = status == 0 ? CALL_OK : CALL_FAILED;
        if (status == 0 && nresults != 0)
            result = CheckResults(L, top, kind, call);
        // A batch's balance is checked once, by EndCalls.
        if (!keep_current)
        {
            ClearCurrentInstance(L);
            TN_ASSERT(top == lua_gettop(L));
        }
        return result;
    }

    // The handler goes below the call rather than being moved under it:
    // messages are dispatched one call each.
    CallResult CallFunction(lua_State* L, const ScriptKind& kind, ScriptCall& call)
    {
        PushMessageHandler(L);
        const int handler = lua_gettop(L);
        const CallResult result = Call(L, handler, handler, 0, kind, call);
        lua_pop(L, 1);
        return result;
    }

    void BeginCalls(CallBatch* batch, lua_State* L)
    {
        batch->m_L = L;
        PushMessageHandler(L);
        batch->m_Handler = lua_gettop(L);
        PushURLMetatable(L);
        batch->m_URLMetatable = batch->m_Handler + 1;
        batch->m_RecentHashes = PushRecentHashArray(L) ? batch->m_Handler + 2 : 0;
        batch->m_Top = batch->m_Handler + 2;
        batch->m_Profiling = tnProfile::IsInitialized();
    }

    CallResult CallFunction(CallBatch* batch, const ScriptKind& kind, ScriptCall& call)
    {
        return Call(batch->m_L, batch->m_Top, batch->m_Handler, batch, kind, call);
    }

    void EndCalls(CallBatch* batch)
    {
        if (!batch->m_L)
            return;
        ClearCurrentInstance(batch->m_L);
        TN_ASSERT(batch->m_Top == lua_gettop(batch->m_L));
        lua_settop(batch->m_L, batch->m_Handler - 1);
        batch->m_L = 0;
        batch->m_Handler = 0;
        batch->m_URLMetatable = 0;
        batch->m_RecentHashes = 0;
        batch->m_Top = 0;
        batch->m_Profiling = false;
    }
}
