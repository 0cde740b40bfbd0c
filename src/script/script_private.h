// The script context record, shared by the script runtime's own modules.
#ifndef TN_SCRIPT_SCRIPT_PRIVATE_H
#define TN_SCRIPT_SCRIPT_PRIVATE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/core/hash.h"

#include "script/script.h"

namespace tnScript
{
    // A Lua module registered with a context, found by `require`.
    struct LuaModule
    {
        char*    m_Script;
        uint32_t m_ScriptSize;
        char*    m_Name;
        void*    m_Resource;
        bool     m_Bytecode; // m_Script came from bytecode_64 and loads as bytecode only
    };

    struct Context
    {
        tnConfigFile::Config*             m_ConfigFile;
        tnResource::Factory*              m_ResourceFactory;
        // Module name hash -> module.
        tnHashTable64<LuaModule>          m_Modules;
        // Resource path hash -> module name hash, which survives growth of m_Modules.
        tnHashTable64<tnHash64>           m_PathToModule;
        tnArray<const ContextHooks*>      m_Hooks;
        lua_State*                        m_LuaState;
        int                               m_ContextTableRef;
        // Registry reference of the weak-valued table that interns hash
        // values: the value's 8 bytes as a string -> its userdata.
        int                               m_HashInternRef;
        bool                              m_EnableExtensions;
        // State of math.random; lives as long as the record so that closures
        // still held by the Lua state never see freed memory.
        uint32_t                          m_RandomSeed;
    };

    enum
    {
        MODULE_TABLE_BUCKETS      = 127,
        MODULE_TABLE_CAPACITY     = 256,
        MODULE_TABLE_GROWTH       = 128,
        CONTEXT_HOOKS_CAPACITY    = 8,
        CONTEXT_HOOKS_GROWTH      = 8,
    };

    // The weak-valued array of the hash values pushed last, kept in the
    // registry from InitContext to ShutdownContext.
    void CreateRecentHashes(lua_State* L);
    void DeleteRecentHashes(lua_State* L);

    inline int AbsIndex(lua_State* L, int index)
    {
        return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
    }

    // With a key below a table on the stack, leaves table[key] in place of
    // both; a key below anything but a table gives nil.
    inline void RawGetBelow(lua_State* L)
    {
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 2);
            lua_pushnil(L);
            return;
        }
        lua_insert(L, -2);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }

    // With a key and a value below a table on the stack, sets the field and
    // pops all three.
    inline void RawSetBelow(lua_State* L)
    {
        lua_insert(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    // Calls one function of every hook table that has it, in the order added.
    template <typename Hook, typename... Args>
    void RunHooks(Context* context, Hook ContextHooks::*hook, Args... args)
    {
        for (uint32_t i = 0; i < context->m_Hooks.Size(); ++i)
        {
            if (context->m_Hooks[i]->*hook)
                (context->m_Hooks[i]->*hook)(args...);
        }
    }
}

#endif
