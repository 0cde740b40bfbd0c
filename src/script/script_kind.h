// Kinds of script (game-object, gui and render scripts): the one loader that
// compiles a script's chunk and keeps its functions, and the one runner that
// calls a function for an instance, both driven by a static description of
// the kind (its functions, its two Lua types, its reload rule).
#ifndef TN_SCRIPT_SCRIPT_KIND_H
#define TN_SCRIPT_SCRIPT_KIND_H

#include <stddef.h>
#include <stdint.h>
#include <lua.hpp>

namespace tnLuaTDF { struct LuaSource; }
namespace tnMessage { struct Message; }

namespace tnScript
{
    // What a function is called with after `self`.
    enum ArgumentRule
    {
        ARGUMENTS_NONE,
        ARGUMENTS_SELF,      // `self` a second time
        ARGUMENTS_TIME_STEP, // dt
        ARGUMENTS_MESSAGE,   // message_id (hash), message (table), sender (url)
        ARGUMENTS_PUSHED,    // whatever the call's pusher pushes
    };

    // What a function may return.
    enum ResultRule
    {
        RESULTS_DROPPED,         // called for no results
        RESULTS_NONE,            // any returned value fails the call
        RESULTS_BOOLEAN_OR_NONE, // one boolean or nothing; anything else fails the call
    };

    // The profiler scope a call is sampled in.
    enum SampleScope
    {
        SAMPLE_SCOPE_SCRIPT,  // "Script"
        SAMPLE_SCOPE_MESSAGE, // "Message"
    };

    struct ScriptFunctionRule
    {
        ArgumentRule m_Arguments;
        ResultRule   m_Results;
        SampleScope  m_SampleScope;
    };

    // A global of a function's name that holds something else than a function.
    enum NonFunctionRule
    {
        NON_FUNCTION_FAILS,   // an error: the load fails
        NON_FUNCTION_SKIPPED, // a warning: the function counts as absent
    };

    // What a failed load leaves of the references an earlier load took.
    enum ReloadRule
    {
        RELOAD_KEEPS_PREVIOUS, // all of them: references change only when the whole load succeeds
        RELOAD_RELEASES_FIRST, // none: the load starts empty and keeps what it read before failing
    };

    enum { MAX_KIND_FUNCTION_COUNT = 8 };

    // Every text of a kind is static: the runner keeps them by address.
    struct ScriptKind
    {
        const char*               m_LogDomain;
        const char*               m_ScriptTypeName;   // the script userdata, current while its chunk runs
        const char*               m_InstanceTypeName; // `self` of every function
        // Both indexed by the kind's enumeration of its functions; a name is
        // the global the chunk defines the function as.
        const char* const*        m_FunctionNames;
        const ScriptFunctionRule* m_FunctionRules;
        uint32_t                  m_FunctionCount;    // at most MAX_KIND_FUNCTION_COUNT
        NonFunctionRule           m_NonFunction;
        ReloadRule                m_Reload;
        const char*               m_CompileError;     // format of a chunk that does not compile: the Lua error text
        const char*               m_NotAFunction;     // format: the function's name, the file name
        const char*               m_ResultNotNone;    // format for RESULTS_NONE: the name, 0
        const char*               m_ResultNotBoolean; // format for RESULTS_BOOLEAN_OR_NONE: the name
    };

    // ---- Scripts and instances ----

    // A zeroed userdata of the kind's script type, held by a registry
    // reference (*out_ref). Stack balanced.
    void* NewScriptObject(lua_State* L, const ScriptKind& kind, size_t size, int* out_ref);

    struct InstanceReferences
    {
        int m_Self;
        int m_Data;         // the table of the fields scripts set on `self`
        int m_ContextTable; // the instance context table
    };

    // A zeroed userdata of the kind's instance type, held by a registry
    // reference, with a new data table and a new instance context table, each
    // referenced too. Stack balanced.
    void* NewInstanceObject(lua_State* L, const ScriptKind& kind, size_t size, InstanceReferences* out_refs);
    // Releases the three references and sets them to LUA_NOREF.
    void  ReleaseInstanceReferences(lua_State* L, InstanceReferences* refs);

    // ---- Loading ----

    enum LoadResult
    {
        LOAD_OK,
        LOAD_COMPILE_ERROR,  // the chunk does not compile
        LOAD_RUN_ERROR,      // the chunk raised while it ran
        LOAD_NOT_A_FUNCTION, // NON_FUNCTION_FAILS: a function's name held another value
    };

    // Compiles the source, runs the chunk once with the script userdata of
    // script_ref current, and keeps in function_refs (one per function of the
    // kind) a registry reference of each function the chunk defined, LUA_NOREF
    // for the others, as the kind's reload rule says. Every failure is logged.
    // Whatever the outcome, the function globals are nil afterwards (scripts
    // sharing a Lua state never see each other's) and no instance is current.
    // On success *out_source_name, when given, becomes the file name interned
    // for profiler labels (null while the profiler is off). Stack balanced.
    LoadResult LoadScriptFunctions(lua_State* L, const ScriptKind& kind, const tnLuaTDF::LuaSource* source, int script_ref,
                                   int* function_refs, const char** out_source_name);
    // Releases every function reference and sets it to LUA_NOREF.
    void       ReleaseScriptFunctions(lua_State* L, const ScriptKind& kind, int* function_refs);

    // ---- Calling ----

    // Pushes the arguments of an ARGUMENTS_PUSHED call after `self`; answers their count.
    typedef int (*ArgumentPusher)(lua_State* L, void* user_data);

    // One call of one of the kind's functions for one instance.
    struct ScriptCall
    {
        ScriptCall(uint32_t function, int instance_ref, int function_ref)
        : m_Function(function), m_InstanceRef(instance_ref), m_FunctionRef(function_ref), m_ResponseRef(LUA_NOREF), m_Source(0),
          m_TimeStep(0.0f), m_Message(0), m_PushArguments(0), m_PushUserData(0), m_Consumed(false)
        {
        }

        uint32_t            m_Function;      // index in the kind's functions
        int                 m_InstanceRef;   // registry reference of `self`
        int                 m_FunctionRef;   // registry reference; LUA_NOREF where the script lacks the function
        // A one-shot function in the instance's context table, run instead of
        // m_FunctionRef and released first, so it runs once (LUA_NOREF: none).
        int                 m_ResponseRef;
        const char*         m_Source;        // the source in profiler labels; null: "?"
        float               m_TimeStep;      // ARGUMENTS_TIME_STEP
        tnMessage::Message* m_Message;       // ARGUMENTS_MESSAGE
        ArgumentPusher      m_PushArguments; // ARGUMENTS_PUSHED
        void*               m_PushUserData;
        bool                m_Consumed;      // out, RESULTS_BOOLEAN_OR_NONE: the function answered true
    };

    enum CallResult
    {
        CALL_OK,
        CALL_SKIPPED, // nothing ran: no such function, or the response function is gone (warned)
        CALL_FAILED,  // raised, its message did not decode, or it returned what it must not (logged)
    };

    // Makes the instance current, calls the function protected (a Lua error
    // is logged with its traceback), checks its results by the function's rule
    // and clears the current instance. Stack balanced.
    CallResult CallFunction(lua_State* L, const ScriptKind& kind, ScriptCall& call);

    // Calls made one after another in one Lua state, sharing one message
    // handler; the current instance is cleared once, by EndCalls, since
    // nothing runs between one call and the next one's making its own current.
    // Between BeginCalls and EndCalls the handler, and what message arguments
    // are made with, stay on top of the stack; EndCalls asserts the stack is
    // balanced.
    struct CallBatch
    {
        CallBatch() : m_L(0), m_Handler(0), m_URLMetatable(0), m_RecentHashes(0), m_Top(0), m_Profiling(false) {}

        lua_State* m_L;            // null outside BeginCalls/EndCalls
        int        m_Handler;      // stack index of the message handler
        int        m_URLMetatable; // stack index of the url metatable
        int        m_RecentHashes; // stack index of the recent hash values, 0 without them
        int        m_Top;          // the stack's top between calls
        bool       m_Profiling;    // the profiler ran when the batch began: its calls get labels
    };

    void       BeginCalls(CallBatch* batch, lua_State* L);
    CallResult CallFunction(CallBatch* batch, const ScriptKind& kind, ScriptCall& call);
    // Nothing for a batch that was not begun.
    void       EndCalls(CallBatch* batch);
}

#endif
