// Compiled game-object scripts (Lua type "GOScript") with their declared
// property defaults, the Lua type of script component instances
// ("GOScriptInstance"), and the registration of a script's Lua sub-modules.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_SCRIPT_H
#define TN_GAMEOBJECT_GAMEOBJECT_SCRIPT_H

#include <stdint.h>
#include <lua.hpp>
#include <tnsdk/tlib/array.h>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props.h"
#include "resource/resource.h"

namespace tnLuaTDF { struct LuaModule; }
namespace tnScript { struct Context; struct ScriptKind; struct ScriptWorld; }

namespace tnGameObject
{
    // Indices of a script's functions; SCRIPT_FUNCTION_NAMES holds their Lua names.
    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT      = 0,
        SCRIPT_FUNCTION_FINAL     = 1,
        SCRIPT_FUNCTION_UPDATE    = 2,
        SCRIPT_FUNCTION_ONMESSAGE = 3,
        SCRIPT_FUNCTION_ONINPUT   = 4,
        SCRIPT_FUNCTION_ONRELOAD  = 5,
        MAX_SCRIPT_FUNCTION_COUNT = 6,
    };

    extern const char* const SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT];

    extern const char* const SCRIPT_TYPE_NAME;          // "GOScript"
    extern const char* const SCRIPT_INSTANCE_TYPE_NAME; // "GOScriptInstance"

    // Game-object scripts as the script runtime loads and calls them.
    extern const tnScript::ScriptKind SCRIPT_KIND;

    // A Lua userdata; the object of a `scriptc` resource.
    struct Script
    {
        lua_State*           m_LuaState;            // null once deleted
        // Registry references; LUA_NOREF where the script defines no such function.
        int                  m_FunctionReferences[MAX_SCRIPT_FUNCTION_COUNT];
        // Reads the declared defaults; installed as every instance's PROPERTY_LAYER_DEFAULT.
        PropertySet          m_PropertySet;
        tnLuaTDF::LuaModule* m_LuaModule;           // owned by the resource
        int                  m_InstanceReference;   // keeps the userdata alive
        tnArray<void*>       m_PropertyResources;
    };

    // A Lua userdata, `self` of a script component; made by the script component.
    struct ScriptInstance
    {
        Script*                m_Script;
        HInstance              m_Instance;               // null after deletion; the userdata may outlive it
        tnScript::ScriptWorld* m_ScriptWorld;
        int                    m_InstanceReference;
        int                    m_ScriptDataReference;    // the fields scripts set on `self`
        int                    m_ContextTableReference;  // callbacks and one-shot response functions
        uint16_t               m_ComponentIndex;         // position in the prototype
        Properties*            m_Properties;
        uint8_t                m_Update : 1;             // only flagged instances get `update`
    };

    // The object of a `luac` resource; a reload replaces the message behind the same cell.
    struct LuaModuleResource
    {
        tnLuaTDF::LuaModule* m_Module;
    };

    // Registers "GOScript" and "GOScriptInstance" (no methods, only their
    // metamethods) and keeps their type hashes. Stack balanced.
    void     RegisterScriptTypes(lua_State* L);
    uint32_t GetScriptTypeHash();
    // Written by RegisterScriptTypes only; read inline, as every go.* call checks its caller's type.
    extern uint32_t g_ScriptInstanceTypeHash;
    inline uint32_t GetScriptInstanceTypeHash()
    {
        return g_ScriptInstanceTypeHash;
    }

    // Compiles the module's chunk into a new script; null on failure. Stack balanced.
    Script* NewScript(lua_State* L, tnLuaTDF::LuaModule* lua_module);
    // Runs the chunk with the script current and takes references to its
    // functions. The previous references are replaced only when the whole
    // compile succeeds; a failure leaves the script as it was.
    bool    LoadScript(lua_State* L, tnLuaTDF::LuaModule* lua_module, Script* script);
    // On success the script keeps the new module; on failure, the previous
    // module and functions.
    bool    ReloadScript(Script* script, tnLuaTDF::LuaModule* lua_module);
    // Releases the function and self references and the property-resource
    // array (not the resources in it), and clears the record.
    void    DeleteScript(Script* script);

    // Writes every declared property, read through the layers, into the table
    // at table_index under its key. The instance whose URL relative texts
    // resolve against must be current.
    PropertyResult PropertiesToLuaTable(const Script* script, const Properties* properties, lua_State* L, int table_index);

    // Adds the module's sub-modules, and theirs first, to the context; the
    // context keeps a reference of each added `luac` resource.
    bool   RegisterSubModules(tnResource::HFactory factory, tnScript::Context* context, const tnLuaTDF::LuaModule* lua_module);
    // Registers the sub-modules and runs the chunk once (the run's own errors
    // are only logged). RESULT_COMPONENT_NOT_FOUND when the sub-modules fail,
    // RESULT_UNKNOWN_ERROR when the chunk does not load.
    Result LoadModule(tnResource::HFactory factory, tnScript::Context* context, const tnLuaTDF::LuaModule* lua_module);

    // Installs the script types (RegisterScriptTypes) and the `go` module with
    // its PLAYBACK_* and EASING_* constants into the game-object script
    // context, and the instance hook that frees pending go.animate callbacks.
    // Stack balanced.
    void   InitializeScript(HRegister regist, tnScript::Context* context);
}

#endif
