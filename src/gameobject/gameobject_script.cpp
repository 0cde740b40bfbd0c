// Game-object scripts as a kind of script of the script runtime (their six
// functions and reload rule), their declared property defaults, the
// metamethods of "GOScript" and "GOScriptInstance", and Lua sub-modules.
#include "gameobject/gameobject_script.h"

#include <new>
#include <string.h>
#include "gameobject/lua_tdf.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_private.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_kind.h"
#include "script/script_module.h"
#include "script/script_msg.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnGameObject
{
    // Connects game object scripts to the script runtime: it compiles a module's source into a
    // Script userdata, answers property defaults from the module's declarations, registers Lua
    // sub-modules, and supplies the metamethods of scripts and their instances. NewScript and
    // ReloadScript both compile through LoadScript. DeleteScript empties the record but leaves its
    // memory to Lua, so a null m_LuaState, like a null m_Instance in a script instance, is how
    // later calls recognise a dead object. RegisterScriptTypes has to run before the metamethods
    // are used, because they check userdata against type hashes that start at 0.
    static const char LOG_DOMAIN[] = "GAMEOBJECT";

    // The position in this array is the function's index in SCRIPT_FUNCTION_RULES and in
    // Script::m_FunctionReferences as well, so an entry has to be added or moved in the names and
    // the rules together.
    const char* const SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "on_message", "on_input", "on_reload",
    };

    static const char SCRIPT_TYPE[] = "GOScript";
    static const char SCRIPT_INSTANCE_TYPE[] = "GOScriptInstance";
    const char* const SCRIPT_TYPE_NAME = SCRIPT_TYPE;
    const char* const SCRIPT_INSTANCE_TYPE_NAME = SCRIPT_INSTANCE_TYPE;

    static const char* const DELETED_INSTANCE_MESSAGE = "The script instance has been deleted.";

    // Both hashes stay 0 until RegisterScriptTypes stores the registered values.
    static uint32_t g_ScriptTypeHash = 0;
    uint32_t g_ScriptInstanceTypeHash = 0;

    // The build stops here when a field changes either record's size, so such a change has to be
    // made knowingly together with these numbers.
    static_assert(sizeof(Script) == 104, "Script is a 104-byte userdata");
    static_assert(sizeof(ScriptInstance) == 56, "ScriptInstance is a 56-byte userdata");

    uint32_t GetScriptTypeHash()
    {
        return g_ScriptTypeHash;
    }

    // ---- Property declarations ----

    typedef tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry> DeclarationEntries;

    // Pairs one typed entry list with the type it stands for, so that lookup and table filling can
    // share a single loop. The pointer refers into the module's own data and is valid only as long
    // as that module is.
    struct DeclarationList
    {
        const DeclarationEntries* m_Entries;
        PropertyType              m_Type;
    };

    // Has to match the number of slots GetDeclarationLists fills; the readers loop over the whole
    // array, so an unfilled slot would be dereferenced.
    enum { DECLARATION_LIST_COUNT = 7 };

    // The lists in the order every reader walks them.
    static void GetDeclarationLists(const tnGameObjectTDF::PropertyDeclarations& d, DeclarationList out[DECLARATION_LIST_COUNT])
    {
        // The order matters when an id is declared in more than one list: GetDeclaredProperty
        // returns the first match, so a number entry wins over a boolean entry with the same id.
        out[0] = { &d.m_NumberEntries, PROPERTY_TYPE_NUMBER };
        out[1] = { &d.m_HashEntries, PROPERTY_TYPE_HASH };
        out[2] = { &d.m_UrlEntries, PROPERTY_TYPE_URL };
        out[3] = { &d.m_Vector3Entries, PROPERTY_TYPE_VECTOR3 };
        out[4] = { &d.m_Vector4Entries, PROPERTY_TYPE_VECTOR4 };
        out[5] = { &d.m_QuatEntries, PROPERTY_TYPE_QUAT };
        out[6] = { &d.m_BoolEntries, PROPERTY_TYPE_BOOLEAN };
    }

    static bool FloatsInRange(const tnGameObjectTDF::PropertyDeclarations& d, uint32_t index, uint32_t count)
    {
        // The sum is made in 64 bits so that it cannot wrap. In 32 bits, index 4294967295 with a
        // count of 4 would give 3 and pass for an array of ten floats.
        return (uint64_t)index + count <= d.m_FloatValues.m_ArrayCount;
    }

    // An index outside its value array answers PROPERTY_RESULT_INVALID_FORMAT.
    static PropertyResult ReadDeclaredValue(const Script* script, const Properties* properties, PropertyType type,
                                            const tnGameObjectTDF::PropertyDeclarationEntry& entry, PropertyValue* out_value)
    {
        // The entry holds just an index; the list it came from, passed as the type, decides which
        // value array that index refers to. Numbers, vectors, quats and booleans all draw on the
        // float array. out_value is written only when the result is PROPERTY_RESULT_OK.
        const tnGameObjectTDF::PropertyDeclarations& d = script->m_LuaModule->m_Properties;
        const uint32_t index = entry.m_Index;
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:
                if (!FloatsInRange(d, index, 1))
                    return PROPERTY_RESULT_INVALID_FORMAT;
                *out_value = PropertyValue(d.m_FloatValues[index]);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_HASH:
                if (index >= d.m_HashValues.m_ArrayCount)
                    return PROPERTY_RESULT_INVALID_FORMAT;
                *out_value = PropertyValue((tnHash64)d.m_HashValues[index]);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_URL:
            {
                // Urls are declared as text and resolved on each read, which takes a Lua state; a
                // script without one cannot answer them.
                if (index >= d.m_StringValues.m_ArrayCount || !script->m_LuaState)
                    return PROPERTY_RESULT_INVALID_FORMAT;
                // Supplies the parts the text leaves out. It stays cleared when there is no
                // property set or no callback, and otherwise the callback fills it in for the
                // owner of the properties.
                tnMessage::URL default_url;
                tnMessage::ClearURL(&default_url);
                if (properties && properties->m_GetURLCallback)
                    properties->m_GetURLCallback(properties->m_ResolvePathUserData, &default_url);
                tnMessage::URL url;
                // Resolved into a local first, so that text which does not parse leaves out_value
                // as it was.
                if (tnScript::ResolveURLText(script->m_LuaState, d.m_StringValues[index], &url, &default_url) != tnMessage::RESULT_OK)
                    return PROPERTY_RESULT_INVALID_FORMAT;
                out_value->m_Type = PROPERTY_TYPE_URL;
                out_value->m_URL = url;
                return PROPERTY_RESULT_OK;
            }
            case PROPERTY_TYPE_VECTOR3:
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:
            {
                const uint32_t count = type == PROPERTY_TYPE_VECTOR3 ? 3 : 4;
                // With 7 floats and index 4, a vector3 fits because 4 + 3 is 7, while a vector4 or
                // quat needs 8 and is refused.
                if (!FloatsInRange(d, index, count))
                    return PROPERTY_RESULT_INVALID_FORMAT;
                out_value->m_Type = type;
                // Writes four elements even for a vector3, whose last one becomes 0, so no element
                // is left uninitialised.
                for (uint32_t i = 0; i < 4; ++i)
                    out_value->m_V4[i] = i < count ? d.m_FloatValues[index + i] : 0.0f;
                return PROPERTY_RESULT_OK;
            }
            case PROPERTY_TYPE_BOOLEAN:
                if (!FloatsInRange(d, index, 1))
                    return PROPERTY_RESULT_INVALID_FORMAT;
                // NaN is not 0, so it reads as true.
                *out_value = PropertyValue(d.m_FloatValues[index] != 0.0f);
                return PROPERTY_RESULT_OK;
            default:
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
    }

    // The get callback of Script::m_PropertySet; element ids are not answered.
    static PropertyResult GetDeclaredProperty(const Properties* properties, void* user_data, tnHash64 id, PropertyValue* out_value)
    {
        const Script* script = (const Script*)user_data;
        // DeleteScript clears the module, so a deleted script answers not found instead of reading
        // declarations through a null pointer.
        if (!script || !script->m_LuaModule)
            return PROPERTY_RESULT_NOT_FOUND;
        DeclarationList lists[DECLARATION_LIST_COUNT];
        GetDeclarationLists(script->m_LuaModule->m_Properties, lists);
        for (const DeclarationList& list : lists)
        {
            for (uint32_t i = 0; i < list.m_Entries->m_ArrayCount; ++i)
            {
                const tnGameObjectTDF::PropertyDeclarationEntry& entry = (*list.m_Entries)[i];
                // The first entry with the id decides the answer, even when its value turns out to
                // be unreadable; later entries are not tried.
                if (entry.m_Id == id)
                    return ReadDeclaredValue(script, properties, list.m_Type, entry, out_value);
            }
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    PropertyResult PropertiesToLuaTable(const Script* script, const Properties* properties, lua_State* L, int table_index)
    {
        // A relative index would shift as soon as the key and value are pushed. With 5 values on
        // the stack, -2 becomes 5 - 2 + 1 = 4. Pseudo-indices such as LUA_REGISTRYINDEX do not
        // move and are left alone.
        if (table_index < 0 && table_index > LUA_REGISTRYINDEX)
            table_index = lua_gettop(L) + table_index + 1;
        TN_LUA_STACK_CHECK(L, 0);
        // A deleted script declares nothing.
        if (!script->m_LuaModule)
            return PROPERTY_RESULT_OK;
        DeclarationList lists[DECLARATION_LIST_COUNT];
        GetDeclarationLists(script->m_LuaModule->m_Properties, lists);
        for (const DeclarationList& list : lists)
        {
            for (uint32_t i = 0; i < list.m_Entries->m_ArrayCount; ++i)
            {
                const tnGameObjectTDF::PropertyDeclarationEntry& entry = (*list.m_Entries)[i];
                PropertyValue value;
                // The value comes from the property layers, not straight from the declaration, so
                // what is set on the instance can take the place of the default. The declarations
                // decide which keys are written.
                PropertyResult result = GetPropertyFromLayers(properties, entry.m_Id, &value);
                // An error ends the walk at once, and the entries written before it stay in the
                // table.
                if (result != PROPERTY_RESULT_OK)
                    return result;
                // A layer may hold a value of another type under the same id, for example a hash
                // where the script declared a number. It is refused rather than handed to a script
                // that expects the declared type.
                if (value.m_Type != (uint32_t)list.m_Type)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The property '%s' must be of type '%s'.", entry.m_Key,
                                 GetPropertyTypeName(list.m_Type));
                    return PROPERTY_RESULT_TYPE_MISMATCH;
                }
                lua_pushstring(L, entry.m_Key);
                PushPropertyValue(L, value);
                // Takes the key and value off the stack again. Unlike a raw set it honours
                // __newindex, so the target may also be a userdata such as a script instance,
                // which forwards the write to its data table.
                lua_settable(L, table_index);
            }
        }
        return PROPERTY_RESULT_OK;
    }

    // ---- Compiling ----

    static const tnScript::ScriptFunctionRule SCRIPT_FUNCTION_RULES[MAX_SCRIPT_FUNCTION_COUNT] = {
        { tnScript::ARGUMENTS_SELF, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },           // init
        { tnScript::ARGUMENTS_NONE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },           // final
        { tnScript::ARGUMENTS_TIME_STEP, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },      // update
        { tnScript::ARGUMENTS_MESSAGE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },        // on_message
        { tnScript::ARGUMENTS_PUSHED, tnScript::RESULTS_BOOLEAN_OR_NONE, tnScript::SAMPLE_SCOPE_MESSAGE }, // on_input
        { tnScript::ARGUMENTS_NONE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },           // on_reload
    };

    // A failed reload must not strip the functions that live instances still
    // call. No function has RESULTS_NONE, so its text is not needed.
    const tnScript::ScriptKind SCRIPT_KIND = {
        LOG_DOMAIN,
        SCRIPT_TYPE,
        SCRIPT_INSTANCE_TYPE,
        SCRIPT_FUNCTION_NAMES,
        SCRIPT_FUNCTION_RULES,
        MAX_SCRIPT_FUNCTION_COUNT,
        tnScript::NON_FUNCTION_FAILS,
        tnScript::RELOAD_KEEPS_PREVIOUS,
        "Error running script: %s",
        "The global name '%s' in '%s' must be a function.",
        0,
        "Script %s must return a boolean value (true/false), or no value at all.",
    };

    // Compiles and runs the module's source and stores the functions it defines in the script's
    // references. It does not touch m_LuaModule; recording the module is left to NewScript and
    // ReloadScript, which differ in when they do it.
    bool LoadScript(lua_State* L, tnLuaTDF::LuaModule* lua_module, Script* script)
    {
        // go.property is allowed only while the "GOScript" is current.
        return tnScript::LoadScriptFunctions(L, SCRIPT_KIND, &lua_module->m_Source, script->m_InstanceReference,
                                             script->m_FunctionReferences, 0) == tnScript::LOAD_OK;
    }

    // Leaves the record empty: no Lua state, no references, no module.
    static void ClearScript(Script* script)
    {
        // Only overwrites the references and does not release them. DeleteScript has to release
        // them first, while NewScript calls this on a fresh record that holds none.
        script->m_LuaState = 0;
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        // Takes away the get callback and its pointer to this script, so the set no longer answers
        // through a deleted record.
        script->m_PropertySet = PropertySet();
        script->m_LuaModule = 0;
        script->m_InstanceReference = LUA_NOREF;
        // Lua reclaims userdata memory without running C++ destructors, so the array gives up its
        // storage here.
        script->m_PropertyResources.SetCapacity(0);
    }

    Script* NewScript(lua_State* L, tnLuaTDF::LuaModule* lua_module)
    {
        // The new userdata does not stay on the stack; the reference in self_reference is what
        // keeps it from being collected.
        TN_LUA_STACK_CHECK(L, 0);
        int self_reference = LUA_NOREF;
        Script* script = (Script*)tnScript::NewScriptObject(L, SCRIPT_KIND, sizeof(Script), &self_reference);
        // The userdata is raw memory, so the array is constructed in place. This has to come
        // before ClearScript, which already calls a method on it.
        new (&script->m_PropertyResources) tnArray<void*>();
        ClearScript(script);

        script->m_LuaState = L;
        // Set after ClearScript, which would otherwise reset it to LUA_NOREF and lose the
        // reference that keeps the script alive.
        script->m_InstanceReference = self_reference;
        script->m_PropertySet.m_GetPropertyCallback = GetDeclaredProperty;
        script->m_PropertySet.m_UserData = script;
        // Set before loading, so the record is complete while the chunk runs. The module is
        // borrowed: deleting the script drops the pointer and does not free what it points to.
        script->m_LuaModule = lua_module;

        if (!LoadScript(L, lua_module, script))
        {
            // Releases the self reference and whatever functions were stored, so a failed load
            // leaves no registry entries behind.
            DeleteScript(script);
            return 0;
        }
        return script;
    }

    // Returns false for a deleted script and for source that does not load. In both cases the
    // script keeps its current module, so the caller must not free that module after a failure.
    bool ReloadScript(Script* script, tnLuaTDF::LuaModule* lua_module)
    {
        if (!script->m_LuaState)
            return false;
        if (!LoadScript(script->m_LuaState, lua_module, script))
            return false;
        // Replaced only once the new source has loaded, so declarations and functions change
        // together. Swapping earlier would pair the old functions with new property defaults after
        // a failed load.
        script->m_LuaModule = lua_module;
        return true;
    }

    // Accepts null, and a second call on the same script releases nothing because m_LuaState is
    // already null. The userdata itself stays until Lua collects it, so Lua code still holding it
    // sees an invalid script rather than freed memory.
    void DeleteScript(Script* script)
    {
        if (!script)
            return;
        lua_State* L = script->m_LuaState;
        if (L)
        {
            // Must come before ClearScript, which overwrites the reference numbers; the registry
            // entries could not be found again afterwards.
            tnScript::ReleaseScriptFunctions(L, SCRIPT_KIND, script->m_FunctionReferences);
            tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        }
        ClearScript(script);
    }

    // ---- Sub-modules ----

    // The chain of modules whose sub-modules are being registered, so that
    // modules listing each other end instead of recursing without bound.
    struct PendingModule
    {
        // Each record lives in the stack frame of one DoRegisterSubModules call and points to the
        // record of the call around it, so the chain needs no allocation and ends by itself as the
        // calls return.
        tnHash64             m_PathHash;
        const PendingModule* m_Parent;
    };

    static bool IsPending(const PendingModule* pending, tnHash64 path_hash)
    {
        // Walks from the innermost module outwards. A null chain, as RegisterSubModules passes,
        // contains nothing.
        for (; pending; pending = pending->m_Parent)
        {
            if (pending->m_PathHash == path_hash)
                return true;
        }
        return false;
    }

    static bool IsLuaModuleResource(tnResource::HFactory factory, void* resource)
    {
        // Guards the cast to LuaModuleResource in DoRegisterSubModules. The checks run left to
        // right, so the extension is compared only after both lookups have succeeded.
        tnResource::ResourceType* type = 0;
        const char* extension = 0;
        return tnResource::GetResourceType(factory, resource, &type) == tnResource::RESULT_OK &&
               tnResource::GetTypeExtension(factory, type, &extension) == tnResource::RESULT_OK && strcmp(extension, "luac") == 0;
    }

    static bool DoRegisterSubModules(tnResource::HFactory factory, tnScript::Context* context, const tnLuaTDF::LuaModule* lua_module,
                                     const PendingModule* pending)
    {
        const uint32_t count = lua_module->m_Modules.m_ArrayCount;
        // Names and resource paths are parallel arrays: m_Modules[i] is registered from
        // m_Resources[i]. Three names with two paths would read past the second array, so that is
        // refused before anything is loaded. Extra paths are ignored.
        if (lua_module->m_Resources.m_ArrayCount < count)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The module '%s' names %u modules but only %u module resources.",
                         lua_module->m_Source.m_Filename ? lua_module->m_Source.m_Filename : "", count,
                         lua_module->m_Resources.m_ArrayCount);
            return false;
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* path = lua_module->m_Resources[i];
            void* resource = 0;
            // Takes a reference on the resource. The ways out below release it again, except when
            // the module has been added.
            if (tnResource::Get(factory, path, "luac", &resource) != tnResource::RESULT_OK)
                return false;
            tnHash64 path_hash = 0;
            tnResource::GetPathHash(factory, resource, &path_hash);
            // A module already loaded, or still being registered further up the chain, needs no
            // second registration, so the reference just taken is given back.
            if (tnScript::IsLuaModuleLoaded(context, path_hash) || IsPending(pending, path_hash))
            {
                tnResource::Release(factory, resource);
                continue;
            }
            if (!IsLuaModuleResource(factory, resource))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The module resource '%s' is not a luac resource.", path);
                tnResource::Release(factory, resource);
                return false;
            }
            const tnLuaTDF::LuaModule* sub_module = ((LuaModuleResource*)resource)->m_Module;
            // Put on the chain before descending. If the starting module A lists B and B lists A,
            // then B goes on the chain, A is entered below it, and A's own entry for B is found
            // pending and skipped. A is then added first and B after it.
            const PendingModule self = { path_hash, pending };
            // Depth first: a module is added only after its own sub-modules. On success the
            // reference goes along with the resource to AddLuaModule and is not released here.
            // After a failure, modules added earlier stay registered.
            if (!DoRegisterSubModules(factory, context, sub_module, &self) ||
                tnScript::AddLuaModule(context, &sub_module->m_Source, lua_module->m_Modules[i], resource, path_hash) != 0)
            {
                tnResource::Release(factory, resource);
                return false;
            }
        }
        return true;
    }

    bool RegisterSubModules(tnResource::HFactory factory, tnScript::Context* context, const tnLuaTDF::LuaModule* lua_module)
    {
        return DoRegisterSubModules(factory, context, lua_module, 0);
    }

    Result LoadModule(tnResource::HFactory factory, tnScript::Context* context, const tnLuaTDF::LuaModule* lua_module)
    {
        lua_State* L = tnScript::GetContextLuaState(context);
        TN_LUA_STACK_CHECK(L, 0);
        const char* filename = lua_module->m_Source.m_Filename ? lua_module->m_Source.m_Filename : "";
        // Comes before the source is loaded and run, so that the modules it lists are already
        // registered when its code asks for them.
        if (!RegisterSubModules(factory, context, lua_module))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to load sub modules to module %s", filename);
            return RESULT_COMPONENT_NOT_FOUND;
        }
        if (tnScript::LoadLuaSource(L, &lua_module->m_Source) != 0)
        {
            // An error value that is neither a string nor a number gives null here, hence the
            // fallback text.
            const char* error = lua_tostring(L, -1);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error running script: %s", error ? error : "(unknown error)");
            // Popped after logging, because the message text belongs to the value on the stack.
            lua_pop(L, 1);
            return RESULT_UNKNOWN_ERROR;
        }
        // A failing run is logged by ProtectedCall and is not the loader's failure.
        tnScript::ProtectedCall(L, 0, 0);
        return RESULT_OK;
    }

    // ---- "GOScript": the current instance while a chunk runs ----

    static int Script_IsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The lookup gives null for a value of another type, so this answers false instead of
        // raising. DeleteScript clears m_LuaState, which makes a deleted script invalid while its
        // userdata still exists.
        const Script* script = (const Script*)tnScript::AsUserDataOfType(L, 1, g_ScriptTypeHash);
        lua_pushboolean(L, script != 0 && script->m_LuaState != 0);
        return 1;
    }

    // A script being loaded belongs to no game object, so its url and path entries are shared
    // runtime functions that need no instance. The pair of zeros ends the list.
    static const luaL_Reg SCRIPT_METAMETHODS[] = {
        { "__get_url", tnScript::MetaGetEmptyURL },
        { "__resolve_path", tnScript::MetaResolvePathToHash },
        { "__is_valid", Script_IsValid },
        { 0, 0 },
    };

    // ---- "GOScriptInstance" ----

    static ScriptInstance* CheckScriptInstance(lua_State* L, int index)
    {
        // Raises a Lua error for any other kind of value. The callers rely on that and use the
        // result without a null test; they call it before opening their stack check.
        return (ScriptInstance*)tnScript::CheckUserDataOfType(L, index, g_ScriptInstanceTypeHash, 0);
    }

    // Pushes the data table; raises for a deleted instance.
    static void PushDataTable(tnScript::LuaStackCheck& check, ScriptInstance* instance)
    {
        lua_State* L = check.m_L;
        if (instance->m_ScriptDataReference != LUA_NOREF)
        {
            // The entry is tested as well as the reference number, so a reference that no longer
            // leads to a table is treated as a deleted instance.
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
            if (lua_istable(L, -1))
                return;
            lua_pop(L, 1);
        }
        // Raised through the caller's stack check, since the error leaves that function in the
        // middle of its scope.
        check.RaiseError("%s", DELETED_INSTANCE_MESSAGE);
    }

    static int ScriptInstance_ToString(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Prints the userdata's address without reading the record, so it also works for a deleted
        // instance.
        lua_pushfstring(L, "Script: %p", lua_touserdata(L, 1));
        return 1;
    }

    static int ScriptInstance_Index(lua_State* L)
    {
        ScriptInstance* instance = CheckScriptInstance(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        PushDataTable(lua_stack_check, instance);
        lua_pushvalue(L, 2);
        // A raw read from the data table: an absent key gives nil, and a metatable set on that
        // table is not consulted. The table lies below the result and is then removed, leaving the
        // one return value.
        lua_rawget(L, -2);
        lua_remove(L, -2);
        return 1;
    }

    static int ScriptInstance_NewIndex(lua_State* L)
    {
        ScriptInstance* instance = CheckScriptInstance(L, 1);
        TN_LUA_STACK_CHECK(L, 0);
        PushDataTable(lua_stack_check, instance);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        // With the arguments at 1 to 3, the table is at 4 and the copied key and value at 5 and 6,
        // so -3 is the table. The write is raw to match ScriptInstance_Index.
        lua_rawset(L, -3);
        lua_pop(L, 1);
        return 0;
    }

    // False once the game object is gone.
    static bool ScriptInstanceURL(void* user_data, tnMessage::URL* out_url)
    {
        // msg.post asks on every post: the records are read in place.
        const ScriptInstance* script_instance = (const ScriptInstance*)user_data;
        const Instance* instance = script_instance->m_Instance;
        // Returns before out_url is touched, so the caller's url is unchanged when the answer is
        // false.
        if (!instance)
            return false;
        // Cleared first because the fragment below is set conditionally; otherwise it could keep
        // whatever the caller's url held.
        tnMessage::ClearURL(out_url);
        const Collection* collection = instance->m_Collection;
        // A collection without a handle gives socket 0 instead of its component socket.
        out_url->m_Socket = collection->m_HCollection ? collection->m_ComponentSocket : 0;
        out_url->m_Path = instance->m_Identifier;
        const Prototype* prototype = instance->m_Prototype;
        // With two components, index 1 names the second one, while index 2 gives a url that
        // identifies the game object alone.
        if (script_instance->m_ComponentIndex < prototype->m_ComponentCount)
            out_url->m_Fragment = prototype->m_Components[script_instance->m_ComponentIndex].m_Id;
        return true;
    }

    static int ScriptInstance_GetURL(lua_State* L)
    {
        ScriptInstance* instance = CheckScriptInstance(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        tnMessage::URL url;
        // Shares ScriptInstanceURL with the function registered in RegisterScriptTypes, so Lua and
        // native callers get the same url. A false answer becomes a Lua error here.
        if (!ScriptInstanceURL(instance, &url))
            return lua_stack_check.RaiseError("%s", DELETED_INSTANCE_MESSAGE);
        tnScript::PushURLValue(L, url);
        return 1;
    }

    static int ScriptInstance_GetUserData(lua_State* L)
    {
        ScriptInstance* instance = CheckScriptInstance(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        // For a deleted instance this pushes a null light userdata instead of raising, so the
        // receiver has to test the pointer.
        lua_pushlightuserdata(L, instance->m_Instance);
        return 1;
    }

    static int ScriptInstance_ResolvePath(lua_State* L)
    {
        ScriptInstance* instance = CheckScriptInstance(L, 1);
        size_t length = 0;
        // Raises when the argument is neither a string nor a number. It stands before the stack
        // check for the same reason as the type check above it.
        const char* path = luaL_checklstring(L, 2, &length);
        TN_LUA_STACK_CHECK(L, 1);
        if (!instance->m_Instance)
            return lua_stack_check.RaiseError("%s", DELETED_INSTANCE_MESSAGE);
        // An empty path means the script's own game object, whose id is returned directly; other
        // text is resolved relative to that object.
        tnHash64 id = length == 0 ? GetId(instance->m_Instance) : ResolvePath(instance->m_Instance, path, (uint32_t)length);
        tnScript::PushHashValue(L, id);
        return 1;
    }

    static int ScriptInstance_IsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Accepts a value of any type and answers false for those that are not script instances,
        // as Script_IsValid does for scripts.
        const ScriptInstance* instance = (const ScriptInstance*)tnScript::AsUserDataOfType(L, 1, g_ScriptInstanceTypeHash);
        lua_pushboolean(L, instance != 0 && instance->m_Instance != 0);
        return 1;
    }

    static int ScriptInstance_GetInstanceContextTableRef(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const ScriptInstance* instance = (const ScriptInstance*)tnScript::AsUserDataOfType(L, 1, g_ScriptInstanceTypeHash);
        // Hands out the registry reference number, not the table. LUA_NOREF stands for a value
        // that is not a script instance.
        lua_pushinteger(L, instance ? instance->m_ContextTableReference : LUA_NOREF);
        return 1;
    }

    // Includes the indexing entries that make self.name reach the data table, next to the queries
    // the script runtime makes of its current instance. The pair of zeros ends the list.
    static const luaL_Reg SCRIPT_INSTANCE_METAMETHODS[] = {
        { "__tostring", ScriptInstance_ToString },
        { "__index", ScriptInstance_Index },
        { "__newindex", ScriptInstance_NewIndex },
        { "__get_url", ScriptInstance_GetURL },
        { "__get_user_data", ScriptInstance_GetUserData },
        { "__resolve_path", ScriptInstance_ResolvePath },
        { "__is_valid", ScriptInstance_IsValid },
        { "__get_instance_context_table_ref", ScriptInstance_GetInstanceContextTableRef },
        { 0, 0 },
    };

    void RegisterScriptTypes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The sizes passed here are those of the records NewScript and the instance code place in
        // the userdata, the same ones the static asserts pin down.
        g_ScriptTypeHash = tnScript::RegisterLuaType(L, SCRIPT_TYPE_NAME, 0, SCRIPT_METAMETHODS, sizeof(Script));
        g_ScriptInstanceTypeHash = tnScript::RegisterLuaType(L, SCRIPT_INSTANCE_TYPE_NAME, 0, SCRIPT_INSTANCE_METAMETHODS,
                                                             sizeof(ScriptInstance));
        // Has to follow the registration above, because the function is filed under the hash just
        // obtained. It lets native code ask for an instance's url without calling the __get_url
        // metamethod.
        tnScript::SetInstanceURLFunction(g_ScriptInstanceTypeHash, ScriptInstanceURL);
    }
}
