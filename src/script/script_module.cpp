// Script modules: the context's registry of Lua modules, the `require` loader
// that reads it, and loading of compiled Lua sources into functions.
#include "script/script_module.h"

#include <stdlib.h>
#include <string.h>

#include "resource/resource.h"
#include "script/lua_tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"

#include "script/script_private.h"

namespace tnScript
{
    // Lua keeps LUA_IDSIZE (60) bytes of a chunk name for messages, so a longer
    // name keeps its end, where the file name is.
    static const uint32_t CHUNK_NAME_KEPT = 59;
    static const uint32_t CHUNK_NAME_SIZE = 1024;
    static const uint32_t LOAD_ERROR_SIZE = 1024;

    // The leading '=' makes Lua show the rest as it stands instead of as [string "..."]. A
    // 70-character name is advanced by 11, so its last 59 characters remain; a name of 59 or fewer
    // is kept whole.
    static void MakeChunkName(const char* name, char (&chunk_name)[CHUNK_NAME_SIZE])
    {
        size_t length = strlen(name);
        if (length > CHUNK_NAME_KEPT)
            name += length - CHUNK_NAME_KEPT;
        chunk_name[0] = '=';
        tnStrCopy(chunk_name + 1, name, CHUNK_NAME_SIZE - 1);
    }

    // Load modes: the text field is only ever text, so bytes that look like
    // bytecode there are refused instead of reaching the bytecode loader.
    static const char* const MODE_TEXT = "t";
    static const char* const MODE_BYTECODE = "b";

    // bytecode_64 (loaded as bytecode) when present, else the text (loaded as
    // text); "bytecode" is never loaded.
    static const char* GetSourceCode(const tnLuaTDF::LuaSource* source, uint32_t* size, bool* bytecode)
    {
        *bytecode = source->m_Bytecode64.m_ArrayCount > 0;
        const tnTDF::RepeatedField<uint8_t>& code = *bytecode ? source->m_Bytecode64 : source->m_Script;
        *size = code.m_ArrayCount;
        // Callers hand this pointer to memcpy and to the Lua loader, so an empty field gives a
        // valid address rather than null.
        return code.m_Data ? (const char*)code.m_Data : "";
    }

    // The heap copy belongs to a LuaModule record and goes with free in FreeModule or
    // ReloadLuaModule. It gets no terminator: code travels with its size, and AddLuaModule counts
    // the name's terminator in the size it passes.
    static char* CopyCode(const char* code, uint32_t size)
    {
        // malloc(0) may answer null, so an empty module still gets one byte.
        char* copy = (char*)malloc(size ? size : 1);
        memcpy(copy, code, size);
        return copy;
    }

    // luaL_loadbufferx under the chunk name made from name. On failure the
    // error is logged, copied to error and popped.
    static bool LoadChunk(lua_State* L, const char* code, uint32_t size, const char* name, bool bytecode,
                          char (&error)[LOAD_ERROR_SIZE])
    {
        char chunk_name[CHUNK_NAME_SIZE];
        MakeChunkName(name, chunk_name);
        if (luaL_loadbufferx(L, code, size, chunk_name, bytecode ? MODE_BYTECODE : MODE_TEXT) == 0)
            return true;
        const char* text = lua_tostring(L, -1);
        // Copied before the pop: the text belongs to the Lua string on the stack, which may be
        // collected once it is gone.
        tnStrCopy(error, text ? text : "(error object is not a string)", sizeof(error));
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Error running script: %s", error);
        lua_pop(L, 1);
        return false;
    }

    static bool LoadModuleCode(lua_State* L, const LuaModule* module)
    {
        TN_LUA_STACK_CHECK(L, 1);
        char error[LOAD_ERROR_SIZE];
        if (LoadChunk(L, module->m_Script, module->m_ScriptSize, module->m_Name, module->m_Bytecode, error))
            return true;
        // LoadChunk popped its error, so a failure leaves nothing where the check was told to
        // expect the function.
        lua_stack_check.m_Diff = 0;
        return false;
    }

    bool LoadScript(lua_State* L, const char* code, uint32_t code_size, const char* name)
    {
        TN_LUA_STACK_CHECK(L, 1);
        char error[LOAD_ERROR_SIZE];
        if (LoadChunk(L, code, code_size, name, false, error))
            return true;
        lua_stack_check.m_Diff = 0;
        return false;
    }

    // Goes to luaL_loadbufferx directly instead of through LoadChunk: success and failure both
    // leave one value for the caller, so the expected stack difference stays 1, and reporting the
    // error text is the caller's task.
    int LoadLuaSource(lua_State* L, const tnLuaTDF::LuaSource* source)
    {
        TN_LUA_STACK_CHECK(L, 1);
        uint32_t size;
        bool bytecode;
        const char* code = GetSourceCode(source, &size, &bytecode);
        const char* mode = bytecode ? MODE_BYTECODE : MODE_TEXT;
        // MakeChunkName measures the name with strlen, so a source without a file name must not
        // reach it.
        if (!source->m_Filename)
            return luaL_loadbufferx(L, code, size, 0, mode);
        char chunk_name[CHUNK_NAME_SIZE];
        MakeChunkName(source->m_Filename, chunk_name);
        return luaL_loadbufferx(L, code, size, chunk_name, mode);
    }

    // package.loaders[1]: answers the module's function, or the line that
    // `require` adds to its "not found" message.
    static int LoadModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* name = luaL_checkstring(L, 1);
        Context* context = GetScriptContext(L);
        LuaModule* module = context ? context->m_Modules.Get(tnHashString64(name)) : 0;
        if (!module)
        {
            lua_pushfstring(L, "\n\tno file '%s'", name);
            return 1;
        }
        char error[LOAD_ERROR_SIZE];
        // A module that is registered but does not load raises here, which ends the `require` with
        // the cause instead of a misleading "not found".
        if (!LoadChunk(L, module->m_Script, module->m_ScriptSize, name, module->m_Bytecode, error))
            return lua_stack_check.RaiseError("error loading module '%s'from file '%s':\n\t%s", name, name, error);
        return 1;
    }

    // A fresh table takes the place of package.loaders, so the standard preload, path and C
    // library loaders are no longer consulted. Where `package` is not a table nothing changes.
    void InitModuleLoader(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, "package");
        if (lua_istable(L, -1))
        {
            lua_createtable(L, 1, 0);
            lua_pushcfunction(L, LoadModule);
            lua_rawseti(L, -2, 1);
            lua_setfield(L, -2, "loaders");
        }
        lua_pop(L, 1);
    }

    static void FreeModule(Context* context, LuaModule* module)
    {
        free(module->m_Script);
        free(module->m_Name);
        if (module->m_Resource && context->m_ResourceFactory)
            tnResource::Release(context->m_ResourceFactory, module->m_Resource);
        module->m_Script = 0;
        module->m_Name = 0;
        module->m_Resource = 0;
    }

    // State of one pass over the path table: CollectStalePath fills it and ForgetOtherPaths erases
    // afterwards, so the table is not changed while it is being walked.
    struct StalePaths
    {
        tnArray<tnHash64> m_Paths;
        tnHash64          m_NameHash;
        tnHash64          m_KeptPath;
    };

    static void CollectStalePath(StalePaths* stale, const tnHash64* path_hash, tnHash64* name_hash)
    {
        if (*name_hash == stale->m_NameHash && *path_hash != stale->m_KeptPath)
            stale->m_Paths.Push(*path_hash);
    }

    // Paths that still name a module which is now registered from another path.
    static void ForgetOtherPaths(Context* context, tnHash64 name_hash, tnHash64 kept_path)
    {
        StalePaths stale;
        stale.m_Paths.SetCapacity(context->m_PathToModule.Size());
        stale.m_NameHash = name_hash;
        stale.m_KeptPath = kept_path;
        context->m_PathToModule.Iterate(CollectStalePath, &stale);
        for (uint32_t i = 0; i < stale.m_Paths.Size(); ++i)
            context->m_PathToModule.Erase(stale.m_Paths[i]);
    }

    // Registers a module in two steps: the name hash leads to the record, the path hash to the
    // name hash. The record gets its own copies of code and name, so it does not lean on source or
    // module_name after the call.
    int AddLuaModule(Context* context, const tnLuaTDF::LuaSource* source, const char* module_name, void* resource, tnHash64 path_hash)
    {
        uint32_t size;
        bool bytecode;
        const char* code = GetSourceCode(source, &size, &bytecode);
        LuaModule module;
        module.m_Script = CopyCode(code, size);
        module.m_ScriptSize = size;
        module.m_Bytecode = bytecode;
        module.m_Name = CopyCode(module_name, (uint32_t)strlen(module_name) + 1);
        module.m_Resource = resource;

        tnHash64 name_hash = tnHashString64(module_name);
        LuaModule* previous = context->m_Modules.Get(name_hash);
        LuaModule replaced = {};
        if (previous)
        {
            // The record held a resource reference and heap copies of its own:
            // they go with it instead of leaking.
            replaced = *previous;
            *previous = module;
            // If a module moves from path A to path B, A must go: otherwise IsLuaModuleLoaded(A)
            // would still answer true and a reload of A would overwrite the code that came from B.
            ForgetOtherPaths(context, name_hash, path_hash);
        }
        else
        {
            if (context->m_Modules.Full())
            {
                uint32_t capacity = context->m_Modules.Capacity() + MODULE_TABLE_GROWTH;
                context->m_Modules.SetCapacity(MODULE_TABLE_BUCKETS, capacity);
                if (context->m_PathToModule.Capacity() < capacity)
                    context->m_PathToModule.SetCapacity(MODULE_TABLE_BUCKETS, capacity);
            }
            context->m_Modules.Put(name_hash, module);
        }

        // Put on a path already present overwrites its entry, so a full table grows only for a new
        // path.
        if (context->m_PathToModule.Full() && !context->m_PathToModule.Get(path_hash))
            context->m_PathToModule.SetCapacity(MODULE_TABLE_BUCKETS, context->m_PathToModule.Capacity() + MODULE_TABLE_GROWTH);
        context->m_PathToModule.Put(path_hash, name_hash);

        // The old copies and the old resource go last, when both tables already describe the new
        // module.
        if (previous)
            FreeModule(context, &replaced);
        return 0;
    }

    bool IsLuaModuleLoaded(Context* context, tnHash64 path_hash)
    {
        return context->m_PathToModule.Get(path_hash) != 0;
    }

    bool IsModuleRegistered(Context* context, const char* module_name)
    {
        return context->m_Modules.Get(tnHashString64(module_name)) != 0;
    }

    int ReloadLuaModule(Context* context, const tnLuaTDF::LuaSource* source, tnHash64 path_hash)
    {
        tnHash64* name_hash = context->m_PathToModule.Get(path_hash);
        LuaModule* module = name_hash ? context->m_Modules.Get(*name_hash) : 0;
        if (!module)
            return -3;

        uint32_t size;
        bool bytecode;
        const char* code = GetSourceCode(source, &size, &bytecode);
        // The stored code changes before it is tried, so after a -1 the record holds the new code
        // and a later `require` loads that.
        free(module->m_Script);
        module->m_Script = CopyCode(code, size);
        module->m_ScriptSize = size;
        module->m_Bytecode = bytecode;

        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // LUA_MULTRET keeps however many values the chunk returns; resetting to this height drops
        // them. A module that returns a new table therefore reaches running scripts only through
        // changes to globals or tables they already share.
        int top = lua_gettop(L);
        if (!LoadModuleCode(L, module))
            return -1;
        lua_pushstring(L, module->m_Name);
        if (ProtectedCall(L, 1, LUA_MULTRET) != 0)
            return -1;
        lua_settop(L, top);
        return 0;
    }

    static void FreeModuleEntry(Context* context, const tnHash64*, LuaModule* module)
    {
        FreeModule(context, module);
    }

    void ClearLuaModules(Context* context)
    {
        // The table holds plain records, so the heap copies and resources must be released before
        // Clear forgets them. The path table holds only hashes.
        context->m_Modules.Iterate(FreeModuleEntry, context);
        context->m_Modules.Clear();
        context->m_PathToModule.Clear();
    }

    TN_SCRIPT_MODULE(ModuleLoader, "module_loader", MODULE_ORDER_MODULE_LOADER, InitModuleLoader, 0, ClearLuaModules);
}
