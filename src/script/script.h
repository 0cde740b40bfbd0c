// Script runtime core: Lua contexts, script instances, references, typed
// userdata, callbacks into Lua, script worlds and Lua stack-balance checks.
#ifndef TN_SCRIPT_SCRIPT_H
#define TN_SCRIPT_SCRIPT_H

#include <stdint.h>
#include <string.h>
#include <atomic>
#include <lua.hpp>

namespace tnConfigFile { struct Config; }
namespace tnMessage { struct URL; }
namespace tnResource { struct Factory; }

namespace tnScript
{
    struct Context;
    struct ScriptWorld;

    // Per-context hook table; any slot may be null. Hooks run in registration order.
    struct ContextHooks
    {
        void (*m_OnInitContext)(Context* context);
        void (*m_OnUpdateContext)(Context* context);
        void (*m_OnFinalizeContext)(Context* context);
        void (*m_OnNewWorld)(ScriptWorld* world);
        void (*m_OnDeleteWorld)(ScriptWorld* world);
        void (*m_OnUpdateWorld)(ScriptWorld* world, float dt);
        // Run with the instance current.
        void (*m_OnInitInstance)(ScriptWorld* world);
        void (*m_OnFinalInstance)(ScriptWorld* world);
    };

    // Positions of the engine's modules in InitContext; lower opens first.
    enum ModuleOrder
    {
        MODULE_ORDER_HASH          = 100,
        MODULE_ORDER_MSG           = 200,
        MODULE_ORDER_VMATH         = 300,
        MODULE_ORDER_SYS           = 400,
        MODULE_ORDER_MODULE_LOADER = 500,
        MODULE_ORDER_IMAGE         = 600,
        MODULE_ORDER_JSON          = 700,
        MODULE_ORDER_ZLIB          = 800,
        MODULE_ORDER_SOCKET        = 900,
        MODULE_ORDER_BIT           = 1000,
        // Hook-only records: their hook tables are added in this order.
        MODULE_ORDER_HTTP          = 1100,
        MODULE_ORDER_TIMER         = 1200,
    };

    // A native module that every context opens. Records are static and are
    // linked into a process-wide list before any context exists (see
    // TN_SCRIPT_MODULE); the script library is linked whole so none is lost.
    struct ModuleRegistration
    {
        const char*         m_Name;
        uint32_t            m_Order;
        // Opens the module into the state; must leave the stack as it was. May be null.
        void              (*m_Open)(lua_State* L);
        // Added to the context after every module is open. May be null.
        const ContextHooks* m_Hooks;
        // Called by DestroyContext before the Lua state is closed. May be null.
        void              (*m_DestroyContext)(Context* context);
        ModuleRegistration* m_Next;
    };

    void RegisterModule(ModuleRegistration* registration);

    struct ModuleRegistrar
    {
        explicit ModuleRegistrar(ModuleRegistration* registration) { RegisterModule(registration); }
    };

    // TN_SCRIPT_MODULE(symbol, "name", order, open fn or 0, hooks or 0, destroy fn or 0)
#define TN_SCRIPT_MODULE(symbol, name, order, open, hooks, destroy) \
    static tnScript::ModuleRegistration symbol##_Registration = { name, order, open, hooks, destroy, 0 }; \
    static tnScript::ModuleRegistrar symbol##_Registrar(&symbol##_Registration)

    // ---- Context ----

    Context*   CreateContext(tnConfigFile::Config* config_file, tnResource::Factory* factory, bool enable_extensions);
    void       InitContext(Context* context);
    // Once per engine frame.
    void       StepContext(Context* context);
    void       ShutdownContext(Context* context);
    void       DestroyContext(Context* context);
    void       AddContextHooks(Context* context, const ContextHooks* hooks);

    lua_State*            GetContextLuaState(Context* context);
    tnConfigFile::Config* GetConfigFile(Context* context);
    Context*              GetScriptContext(lua_State* L);
    lua_State*            GetMainLuaThread(lua_State* L);

    // Replaces the key on top of the stack by the context table's value.
    void GetContextValue(Context* context);
    // Pops a key and a value (value on top) into the context table.
    void SetContextValue(Context* context);

    // Calls the function below its nargs arguments; a Lua error is logged with
    // a traceback and everything pushed is popped. Returns 0 or the Lua status.
    int  ProtectedCall(lua_State* L, int nargs, int nresults);
    // For a run of calls: push ProtectedCall's message handler once, then
    // call ProtectedCallWithHandler with its index (below the function) for
    // each; the handler stays on the stack. Same reporting as ProtectedCall.
    void PushMessageHandler(lua_State* L);
    // The report of a failed ProtectedCallWithHandler, with the error value on top.
    void ReportHandledCallError(lua_State* L, int status);
    // Inline: every instance's update is called through it every frame.
    inline int ProtectedCallWithHandler(lua_State* L, int handler, int nargs, int nresults)
    {
        const int status = lua_pcall(L, nargs, nresults, handler);
        if (status != 0)
            ReportHandledCallError(L, status);
        return status;
    }
    int  GetLuaMemoryKB(lua_State* L);

    // Advances a seed of the engine's generator and returns the next 15-bit value.
    uint32_t RandomNext(uint32_t* seed);

    // frame is null where frames are left out between the first and the last levels.
    typedef void (*StackTraceWriter)(void* user_data, const lua_Debug* frame);
    void     WalkStackTrace(lua_State* L, const char* what, StackTraceWriter writer, void* user_data);
    // The same walk of L from level on, with no arguments read off its stack.
    void     WalkStackLevels(lua_State* L, int level, const char* what, StackTraceWriter writer, void* user_data);
    // One traceback line; 0 when it does not fit the buffer.
    uint32_t FormatStackFrame(const lua_Debug* frame, char* buffer, uint32_t buffer_size);

    // ---- Current instance ----

    void  GetCurrentInstance(lua_State* L);
    // Pops the top value into the current-instance slot (nil clears it).
    void  SetCurrentInstance(lua_State* L);
    // Makes the value at index current, leaving the stack as it is.
    void  SetCurrentInstanceAt(lua_State* L, int index);
    // The same for a userdata the engine made as an instance of the type
    // (its metatable the one RegisterLuaType tagged so): asked for its type
    // while it stays current, it answers without its metatable being read.
    void  SetCurrentInstanceOfTypeAt(lua_State* L, int index, uint32_t type_hash);
    // Clears the current-instance slot (nil).
    void  ClearCurrentInstance(lua_State* L);
    void* GetCurrentInstanceAddress(lua_State* L);
    bool  IsCurrentInstanceAlive(lua_State* L);
    bool  GetInstanceUserData(lua_State* L, void** user_data, uint32_t type_hash);

    // ---- Instance context table (never counted) ----

    void GetInstanceContextTable(lua_State* L);
    void GetInstanceContextValue(lua_State* L);
    bool SetInstanceContextValue(lua_State* L);
    int  RefInstanceTableValue(lua_State* L);
    void PushInstanceTableValue(lua_State* L, int ref);
    void UnrefInstanceTableValue(lua_State* L, int ref);

    // ---- Counted references ----

    int      Ref(lua_State* L, int table);
    void     Unref(lua_State* L, int table, int ref);
    uint32_t GetLuaRefCount();
    void     ResetLuaRefCount();

    // ---- Types ----

    // user_data_size is the byte size of every userdata of the type; when
    // given, a userdata of another size never counts as the type (so a tag a
    // script copied into another metatable is refused). 0 checks the tag only.
    uint32_t RegisterLuaType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg metamethods[],
                             uint32_t user_data_size = 0);
    uint32_t SetLuaTypeTag(lua_State* L, int index, const char* name, uint32_t user_data_size = 0);
    // 0 also for a userdata whose size differs from its type's.
    uint32_t GetLuaTypeHash(lua_State* L, int index);
    void*    AsUserDataOfType(lua_State* L, int index, uint32_t type_hash);
    // Raises message (or the standard type error when it is null) unless the
    // value is a userdata of the type.
    void*    CheckUserDataOfType(lua_State* L, int index, uint32_t type_hash, const char* message);

    // Reads the URL of an instance userdata of a type without making a Lua
    // value; false when it has none to give, and the instance's "__get_url"
    // answers instead. Must not raise.
    typedef bool (*InstanceURLFunction)(void* instance, tnMessage::URL* out_url);
    // Used by GetCurrentInstanceURL for every instance of the type (a tag of
    // RegisterLuaType or SetLuaTypeTag). Register while setting up the type.
    void SetInstanceURLFunction(uint32_t type_hash, InstanceURLFunction function);
    InstanceURLFunction GetInstanceURLFunction(uint32_t type_hash);

    // A fixed integer key of the registry for a name's 32-bit hash, far above
    // the references luaL_ref hands out: read with one lua_rawgeti, where a
    // light userdata key costs its interning and a hash lookup.
    inline int RegistryKey(uint32_t name_hash)
    {
        return (int)((name_hash & 0x3FFFFFFFu) | 0x40000000u);
    }

    // luaL_getmetatable for a registered type, by its name and its tag:
    // after the first push the table is found under RegistryKey(type_hash),
    // without making the name a Lua string.
    void PushLuaTypeMetatable(lua_State* L, const char* name, uint32_t type_hash);
    // The same for a type of RegisterLuaType, in one read; nil when the
    // state has not registered it.
    inline void PushRegisteredMetatable(lua_State* L, uint32_t type_hash)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, RegistryKey(type_hash));
    }

    // Inline: the current instance is read this way on every go.* call.
    // lua_rawgeti reaches the same slot as the number key without pushing it.
    inline void PushGlobalByNumber(lua_State* L, uint32_t key)
    {
        if (key <= (uint32_t)INT32_MAX)
        {
            lua_rawgeti(L, LUA_GLOBALSINDEX, (int)key);
            return;
        }
        lua_pushinteger(L, (lua_Integer)key);
        lua_rawget(L, LUA_GLOBALSINDEX);
    }

    // The current instance's address and tag as last found on this thread.
    // Cleared whenever an instance is made current on it; an answer is only
    // taken for the very userdata that is current, so another state, another
    // thread's changes or a reused address never get it.
    struct CurrentInstanceCache
    {
        const void* m_Instance;
        uint32_t    m_TypeHash;
        uint32_t    m_Generation;
    };
    extern __thread CurrentInstanceCache t_CurrentInstance;
    // The globals key of the slot: tnHashString32("__tn_script_instance__"),
    // spelt out so that every read folds it; the runtime checks the two agree.
    const uint32_t CURRENT_INSTANCE_KEY = 0x93b056d1u;
    // Outdates every type answer cached on any thread when bumped.
    extern std::atomic<uint32_t> g_TypeCacheGeneration;

    // Out of line: the type of the current instance on top of the stack,
    // which it pops, cached for the next call.
    void* TypeCurrentInstanceOnTop(lua_State* L, void* instance, uint32_t* out_type_hash);

    // Whether the thread's cache holds the type of this current instance.
    inline bool IsCurrentInstanceCached(const void* instance)
    {
        return instance && instance == t_CurrentInstance.m_Instance &&
               t_CurrentInstance.m_Generation == g_TypeCacheGeneration.load(std::memory_order_acquire);
    }

    // The current instance's userdata and its type tag (0 for any other
    // value, or a userdata of no registered type). Stack balanced. Inline:
    // the go.* calls ask it on every call.
    inline void* GetCurrentInstanceTyped(lua_State* L, uint32_t* out_type_hash)
    {
        PushGlobalByNumber(L, CURRENT_INSTANCE_KEY);
        void* instance = lua_touserdata(L, -1);
        if (IsCurrentInstanceCached(instance))
        {
            lua_pop(L, 1);
            *out_type_hash = t_CurrentInstance.m_TypeHash;
            return instance;
        }
        return TypeCurrentInstanceOnTop(L, instance, out_type_hash);
    }

    // The current instance when it is a userdata of the type, else null.
    // Stack balanced; the go.* calls ask it on every call.
    inline void* GetCurrentInstanceOfType(lua_State* L, uint32_t type_hash)
    {
        PushGlobalByNumber(L, CURRENT_INSTANCE_KEY);
        void* instance = lua_touserdata(L, -1);
        if (type_hash != 0 && t_CurrentInstance.m_TypeHash == type_hash && IsCurrentInstanceCached(instance))
        {
            lua_pop(L, 1);
            return instance;
        }
        uint32_t found = 0;
        instance = TypeCurrentInstanceOnTop(L, instance, &found);
        return found != 0 && found == type_hash ? instance : 0;
    }

    // Metamethods for a script type whose chunk runs without an address of
    // its own: "__get_url" pushes the empty URL, "__resolve_path" the 64-bit
    // hash of the path text at index 2.
    int MetaGetEmptyURL(lua_State* L);
    int MetaResolvePathToHash(lua_State* L);

    // ---- Tagged blocks ----

    // A type whose blocks only the engine makes keeps its tag in 8 bytes of
    // each block. Lua cannot write into a userdata, so a block of the type's
    // size with its tag is of the type without its metatable being read.
    // The tags are secret to the process, so no bytes a script steers in
    // another userdata of the same size can be made to match one.
    extern const uint64_t g_BlockTagSeed;

    inline uint64_t BlockTag(uint32_t type_hash)
    {
        return g_BlockTagSeed + type_hash;
    }

    // Where the tag of a block goes: after a value at the block's start,
    // else at the start (before a value moved in for its alignment).
    inline void* BlockTagSlot(void* block, void* value, size_t value_size)
    {
        return value == block ? (char*)value + value_size : block;
    }

    inline void WriteBlockTag(void* slot, uint64_t tag)
    {
        memcpy(slot, &tag, sizeof(tag));
    }

    inline bool HasBlockTag(const void* slot, uint64_t tag)
    {
        uint64_t found;
        memcpy(&found, slot, sizeof(found));
        return found == tag;
    }

    // The value at index when it is a tagged block of the type: a value of
    // value_size at the block's first value_alignment boundary (Lua places the
    // block at 8 bytes), and the tag where BlockTagSlot puts it in the 8 bytes
    // the value leaves free. Null for anything else (a light userdata has no
    // length).
    inline void* TaggedBlockValue(lua_State* L, int index, size_t value_size, size_t value_alignment, uint32_t type_hash)
    {
        void* block = lua_touserdata(L, index);
        if (!block || lua_objlen(L, index) != value_size + sizeof(uint64_t))
            return 0;
        void* value = (void*)(((uintptr_t)block + value_alignment - 1) & ~(uintptr_t)(value_alignment - 1));
        return HasBlockTag(BlockTagSlot(block, value, value_size), BlockTag(type_hash)) ? value : 0;
    }

    // ---- Stack checks ----

    struct StackCheckFrame;

    class LuaStackCheck
    {
    public:
        enum { DISARMED = -8388608 };

        // Inline: checks sit on paths run for every message and every call.
        LuaStackCheck(lua_State* L, int diff, const char* filename, int linenumber)
        : m_L(L), m_Filename(filename), m_Linenumber(linenumber), m_Top(lua_gettop(L)), m_Diff(diff)
        {
            // Only a promise to pop can exceed the stack; diff is a constant
            // at nearly every check, so the test then folds away.
            if (diff < 0 && m_Diff < -m_Top)
                ReportBadDiff();
        }
        // Verifies the promised change unless disarmed. A Lua error unwinding
        // through the scope is not a failure: inside a Lua C function of a
        // context's state (CreateContext routes every C function through a
        // wrapper) a mismatch is only reported when the function returns
        // normally. Outside any C function it is reported at once.
        ~LuaStackCheck()
        {
            if (m_Diff != DISARMED && lua_gettop(m_L) != m_Top + m_Diff)
                ReportMismatch();
        }

        void Verify(int diff);
        // Verifies the stack is back at its start, disarms the check and raises
        // the formatted text prefixed by the caller's position. Never returns.
        int  RaiseError(const char* format, ...) __attribute__((format(printf, 2, 3)));

        lua_State*  m_L;
        const char* m_Filename;
        int         m_Linenumber;
        int         m_Top;
        int         m_Diff;

    private:
        void ReportBadDiff();
        void ReportMismatch();
        LuaStackCheck(const LuaStackCheck&) = delete;
        LuaStackCheck& operator=(const LuaStackCheck&) = delete;
    };

    // Declares the scope's check as `lua_stack_check` (use lua_stack_check.RaiseError to raise).
#define TN_LUA_STACK_CHECK(L, diff) tnScript::LuaStackCheck lua_stack_check((L), (diff), __FILE__, __LINE__)

    // ---- Callbacks ----

    struct LuaCallback
    {
        lua_State* m_L;
        int        m_ContextTableRef;
        int        m_CallbackInfoRef;
        int        m_CallbackRef;
        int        m_SelfRef;
    };

    typedef void (*LuaCallbackArgsPusher)(lua_State* L, void* user_data);

    LuaCallback* NewCallback(lua_State* L, int callback_stack_index);
    void         DeleteCallback(LuaCallback* cbk);
    bool         IsCallbackAlive(LuaCallback* cbk);
    lua_State*   GetCallbackThread(LuaCallback* cbk);
    // Pushes the previous instance, the context table, the function and the
    // instance, and makes the callback's instance current.
    bool         PrepareCallback(LuaCallback* cbk);
    void         FinishCallback(LuaCallback* cbk);
    bool         RunCallback(LuaCallback* cbk, LuaCallbackArgsPusher pusher, void* user_data);

    // ---- Script worlds ----

    struct ScriptWorld
    {
        Context* m_Context;
        int      m_WorldContextTableRef;
    };

    ScriptWorld* CreateScriptWorld(Context* context);
    void         DestroyScriptWorld(ScriptWorld* script_world);
    void         StepScriptWorld(ScriptWorld* script_world, float dt);
    void         RunInstanceInitHooks(ScriptWorld* script_world);
    void         RunInstanceFinalHooks(ScriptWorld* script_world);
    // The same with the instance of the registry reference current; no
    // instance is current afterwards.
    void         RunInstanceInitHooks(lua_State* L, int instance_ref, ScriptWorld* script_world);
    void         RunInstanceFinalHooks(lua_State* L, int instance_ref, ScriptWorld* script_world);
    Context*     GetScriptWorldContext(ScriptWorld* script_world);
    void         GetScriptWorldValue(ScriptWorld* script_world);
    void         SetScriptWorldValue(ScriptWorld* script_world);

    // ---- Function information ----

    struct LuaFunctionInfo
    {
        const char* m_FileName;
        const char* m_OptionalName;
        int         m_LineNumber;
    };

    bool GetFunctionInfo(lua_State* L, int stack_index, LuaFunctionInfo* out_function_info);

    // A profiler label "function[extra]@source" for the function at stack_index
    // (0: default_name and source as given), interned by the profiler. Null
    // while the profiler is not initialised.
    const char* GetProfilerFunctionName(lua_State* L, int stack_index, const char* source, const char* default_name,
                                        const char* extra, uint32_t* out_name_hash);

    // ---- Other helpers ----

    uint32_t    SetNamedGlobal(lua_State* L, const char* name);
    bool        GetMetaField(lua_State* L, int index, const char* key, uint32_t key_length);
    int         GetTableIntValue(lua_State* L, int table_index, const char* key, int default_value);
    const char* GetTableStringValue(lua_State* L, int table_index, const char* key, const char* default_value);
    lua_State*  GetThreadArgument(lua_State* L, int* out_arg);

    // ---- Native-extension bridge ----

    struct ExtensionState
    {
        Context* m_Context;
        // Bit i: the extension at position i of the list initialised in this context.
        uint64_t m_Initialised;
        int      m_RegistryRef;
    };

    void            RegisterExtensionHooks(Context* context);
    ExtensionState* GetExtensionState(Context* context);
}

#endif
