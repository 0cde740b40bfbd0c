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
    };

    struct Context
    {
        tnConfigFile::Config*             m_ConfigFile;
        tnResource::Factory*              m_ResourceFactory;
        // Module name hash -> module.
        tnHashTable64<LuaModule>          m_Modules;
        // Resource path hash -> module name hash, which survives growth of m_Modules.
        tnHashTable64<tnHash64>           m_PathToModule;
        // Interned hash value -> its reference in the context table.
        tnHashTable64<int>                m_HashInstances;
        tnArray<const ContextHooks*>      m_Hooks;
        lua_State*                        m_LuaState;
        int                               m_ContextTableRef;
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
        HASH_TABLE_BUCKETS        = 443,
        HASH_TABLE_CAPACITY       = 256,
        HASH_TABLE_GROWTH         = 256,
        CONTEXT_HOOKS_CAPACITY    = 8,
        CONTEXT_HOOKS_GROWTH      = 8,
    };
}

#endif
