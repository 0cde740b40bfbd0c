// The script context record, shared by the script runtime's own modules.
#ifndef TN_SCRIPT_SCRIPT_PRIVATE_H
#define TN_SCRIPT_SCRIPT_PRIVATE_H

#include <stdint.h>
#include <atomic>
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

    // Tags of the registered metatables met last on this thread, by the
    // metatable's address. Only a metatable the registry holds under its
    // type's name is kept, so its address is not reused while its state
    // lives; closing any state that filled an entry outdates every entry.
    struct TypeCacheEntry
    {
        const void* m_Metatable;
        uint32_t    m_Hash;
        uint32_t    m_Size;
        uint32_t    m_Generation;
    };
    enum { TYPE_CACHE_SIZE = 64 };
    extern __thread TypeCacheEntry t_TypeCache[TYPE_CACHE_SIZE];

    inline TypeCacheEntry& TypeCacheSlot(const void* metatable)
    {
        return t_TypeCache[((uintptr_t)metatable >> 6) % TYPE_CACHE_SIZE];
    }

    // The cached tag of a metatable, or null when the cache does not hold it.
    inline const TypeCacheEntry* CachedType(const void* metatable)
    {
        const TypeCacheEntry& cached = TypeCacheSlot(metatable);
        if (cached.m_Metatable == metatable && cached.m_Generation == g_TypeCacheGeneration.load(std::memory_order_acquire))
            return &cached;
        return 0;
    }

    // AsUserDataOfType inline, for the vmath, url and hash checks made on every call.
    inline void* UserDataOfType(lua_State* L, int index, uint32_t type_hash)
    {
        void* user_data = lua_touserdata(L, index);
        if (!user_data || type_hash == 0)
            return 0;
        // A cached metatable answers without the type and tag reads; a light
        // userdata is told apart by its size, or by its type for unsized tags.
        if (!lua_getmetatable(L, index))
            return 0;
        const void* metatable = lua_topointer(L, -1);
        lua_pop(L, 1);
        if (const TypeCacheEntry* cached = CachedType(metatable))
        {
            if (cached->m_Hash != type_hash)
                return 0;
            if (cached->m_Size != 0)
                return lua_objlen(L, index) == cached->m_Size ? user_data : 0;
            return lua_type(L, index) == LUA_TUSERDATA ? user_data : 0;
        }
        return GetLuaTypeHash(L, index) == type_hash ? user_data : 0;
    }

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
