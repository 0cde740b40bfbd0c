// Game-object scripts: compiling and reloading compiled lua_module files, the
// declared property defaults, sub-modules, and the "GOScript" and
// "GOScriptInstance" types with the component lookups built on them.
#include <gtest/gtest.h>

#include <string.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_script_util.h"
#include "gameobject/lua_tdf.h"
#include "gameobject/gameobject_test_util.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_module.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

using namespace tnGameObject;

namespace
{
    // ---- A `luac` resource type as the script resources define it ----

    int g_LiveLuaModules = 0;

    // Loads the bytes into a module and hands the factory a cell pointing at it. A load failure
    // returns before the cell exists and before the count goes up, so g_LiveLuaModules counts just
    // the modules that LuacDestroy still has to free.
    tnResource::Result LuacCreate(const tnResource::CreateCallbackParams* params)
    {
        tnLuaTDF::LuaModule* module = 0;
        if (tnTDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &module) != tnTDF::RESULT_OK)
            return tnResource::RESULT_FORMAT_ERROR;
        LuaModuleResource* cell = new LuaModuleResource;
        cell->m_Module = module;
        ++g_LiveLuaModules;
        tnResource::SetDescriptorResource(params->m_Resource, cell);
        return tnResource::RESULT_OK;
    }

    // Frees what LuacCreate made, the module first and then the cell that holds its pointer. The
    // count lets the fixture check that each created module was released.
    tnResource::Result LuacDestroy(const tnResource::DestroyCallbackParams* params)
    {
        LuaModuleResource* cell = (LuaModuleResource*)params->m_Resource->m_Resource;
        tnTDF::FreeLoadedMessage(cell->m_Module);
        delete cell;
        --g_LiveLuaModules;
        return tnResource::RESULT_OK;
    }

    // "GOScript", "GOScriptInstance", "none" or "other", with "+alive" when
    // the current instance says it is valid.
    int CurrentInstanceKind(lua_State* L)
    {
        // The instance is pushed for the type checks and popped before the answer is pushed, so
        // the result is the one value this function adds to the stack.
        tnScript::GetCurrentInstance(L);
        const char* kind = "other";
        if (tnScript::AsUserDataOfType(L, -1, GetScriptTypeHash()))
            kind = "GOScript";
        else if (tnScript::AsUserDataOfType(L, -1, GetScriptInstanceTypeHash()))
            kind = "GOScriptInstance";
        else if (lua_isnil(L, -1))
            kind = "none";
        lua_pop(L, 1);
        lua_pushfstring(L, "%s%s", kind, tnScript::IsCurrentInstanceAlive(L) ? "+alive" : "");
        return 1;
    }

    // A Lua context with the script types, over a factory.
    class LuaContext
    {
    public:
        // The factory must outlive the context, which releases its sub-modules through it. The
        // script types are registered once the context is initialised and before a test compiles a
        // script in it.
        void Init(tnResource::HFactory factory)
        {
            m_Context = tnScript::CreateContext(0, factory, false);
            ASSERT_NE(nullptr, m_Context);
            tnScript::InitContext(m_Context);
            L = tnScript::GetContextLuaState(m_Context);
            RegisterScriptTypes(L);
            lua_register(L, "current_instance_kind", CurrentInstanceKind);
        }

        // May be called without a context or a second time: the null pointer marks that nothing is
        // left to do. A value that an earlier call left on the Lua stack is reported here, before
        // the state goes away.
        void Shutdown()
        {
            if (!m_Context)
                return;
            EXPECT_EQ(0, lua_gettop(L));
            tnScript::ShutdownContext(m_Context);
            tnScript::DestroyContext(m_Context);
            m_Context = 0;
        }

        // "" when the code ran, else its error.
        std::string Run(const std::string& code) { return tnGameObjectTest::RunLua(L, code); }

        // tostring of the expression's value, or "error: ..." when it raised.
        std::string Eval(const std::string& expression) { return tnGameObjectTest::EvalLua(L, expression); }

        tnScript::Context* m_Context = 0;
        lua_State*         L = 0;
    };

    std::vector<char> ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void TestGetURL(void*, tnMessage::URL* out_url)
    {
        tnMessage::ClearURL(out_url);
        tnMessage::GetSocket("main", &out_url->m_Socket);
        out_url->m_Path = tnHashString64("/me");
        out_url->m_Fragment = tnHashString64("script");
    }

    tnHash64 TestResolvePath(void*, const char* path)
    {
        return tnHashString64(path);
    }

    // Compares field by field, so padding or further members of the struct have no influence.
    bool SameURL(const tnMessage::URL& a, const tnMessage::URL& b)
    {
        return a.m_Socket == b.m_Socket && a.m_Path == b.m_Path && a.m_Fragment == b.m_Fragment;
    }

    // Makes the current instance a stand-in that lives at main:/me#script and
    // resolves relative paths under "/".
    const char* const STAND_IN_INSTANCE =
        "local i = newproxy(true)\n"
        "local mt = getmetatable(i)\n"
        "mt.__get_url = function() return msg.url('main:/me#script') end\n"
        "mt.__resolve_path = function(_, path) return hash('/' .. path) end\n"
        "stand_in = i\n";

    // Leaves the stack as it found it, since SetCurrentInstance takes the value from the top. A
    // failed assertion ends just this helper, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void MakeStandInCurrent(LuaContext& lua)
    {
        ASSERT_EQ("", lua.Run(STAND_IN_INSTANCE));
        lua_getglobal(lua.L, "stand_in");
        tnScript::SetCurrentInstance(lua.L);
    }

    // Properties whose URLs resolve as the stand-in's do.
    Properties* NewStandInProperties(lua_State* L)
    {
        // The caller frees the result with DeleteProperties. Both callbacks ignore their user
        // data, so passing L has no effect on the results.
        NewPropertiesParams params;
        params.m_ResolvePathCallback = TestResolvePath;
        params.m_ResolvePathUserData = L;
        params.m_GetURLCallback = TestGetURL;
        return NewProperties(params);
    }
}

// ---- Compiling, reloading, declarations and sub-modules ----

class GameObjectScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        tnHashEnableReverseHash(true);
        tnResource::FactoryParams params;
        params.m_MaxResources = 32;
        // Resource paths continue the fixture directory, so "/main/util.luac" is the file
        // main/util.luac inside it.
        m_Factory = tnResource::CreateFactory(&params, (std::string("file:") + TN_GOSCRIPT_FIXTURE_DIR).c_str());
        ASSERT_NE(nullptr, m_Factory);
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "luac", 0, 0, LuacCreate, 0, LuacDestroy, 0));
        m_Lua.Init(m_Factory);
        L = m_Lua.L;
        // Call passes this table as self, and the scripts leave their marks in it, such as
        // self_t.version.
        ASSERT_EQ("", m_Lua.Run("self_t = {}"));
    }

    void TearDown() override
    {
        // The order matters: scripts release their references while the Lua state still exists,
        // the context then releases its sub-modules through the factory, and the modules loaded by
        // Module go last because scripts point to them.
        for (Script* script : m_Scripts)
            DeleteScript(script);
        EXPECT_EQ(0, lua_gettop(L));
        m_Lua.Shutdown();
        // The context released every sub-module it held.
        EXPECT_EQ(0, g_LiveLuaModules);
        tnResource::DestroyFactory(m_Factory);
        for (tnLuaTDF::LuaModule* module : m_Modules)
            tnTDF::FreeLoadedMessage(module);
    }

    // Reads the file directly, past the factory, so these modules do not show up in
    // g_LiveLuaModules or ModuleRefs. The fixture keeps them until TearDown, which a Script needs
    // because it holds on to the pointer.
    tnLuaTDF::LuaModule* Module(const std::string& name)
    {
        std::vector<char> bytes = ReadFile(std::string(TN_GOSCRIPT_FIXTURE_DIR) + "/main/" + name);
        tnLuaTDF::LuaModule* module = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &module)) << name;
        if (module)
            m_Modules.push_back(module);
        return module;
    }

    // Returns null both for a module that did not load and for a script that did not compile.
    Script* Compile(const std::string& name)
    {
        tnLuaTDF::LuaModule* module = Module(name);
        if (!module)
            return 0;
        Script* script = NewScript(L, module);
        if (script)
            m_Scripts.push_back(script);
        return script;
    }

    // Calls the script's function with self_t as self; its first result as
    // text, "" without one, "missing" without such a function.
    std::string Call(const Script* script, ScriptFunction function)
    {
        if (script->m_FunctionReferences[function] == LUA_NOREF)
            return "missing";
        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[function]);
        lua_getglobal(L, "self_t");
        // One argument and one result are asked for, so the stack holds one value afterwards,
        // either the result or the error, and each path pops it.
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            std::string error = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        std::string result;
        // Booleans are tested first because lua_tostring answers null for them.
        if (lua_isboolean(L, -1))
            result = lua_toboolean(L, -1) ? "true" : "false";
        else if (!lua_isnil(L, -1))
            result = lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    }

    // Scripts define their functions as globals of a state they share. A name left behind could be
    // picked up by the next script that does not define that function itself.
    bool FunctionGlobalsCleared()
    {
        for (const char* name : SCRIPT_FUNCTION_NAMES)
        {
            lua_getglobal(L, name);
            bool is_nil = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!is_nil)
                return false;
        }
        return true;
    }

    // The counter takes no Lua state and can include references made elsewhere, so the tests
    // compare it before and after an action instead of expecting a fixed number.
    int RefCount() const { return (int)tnScript::GetLuaRefCount(); }

    uint32_t ModuleRefs(const char* path) { return tnResource::GetRefCountByHash(m_Factory, tnHashString64(path)); }

    tnResource::HFactory              m_Factory = 0;
    LuaContext                        m_Lua;
    lua_State*                        L = 0;
    std::vector<Script*>              m_Scripts;
    std::vector<tnLuaTDF::LuaModule*> m_Modules;
};

TEST_F(GameObjectScriptTest, CompileReferencesEveryDefinedFunctionAndClearsTheGlobals)
{
    const int refs_before = RefCount();
    Script* script = Compile("player.scriptc");
    ASSERT_NE(nullptr, script);
    EXPECT_EQ(L, script->m_LuaState);
    EXPECT_EQ(m_Modules.back(), script->m_LuaModule);
    for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        EXPECT_NE(LUA_NOREF, script->m_FunctionReferences[i]) << SCRIPT_FUNCTION_NAMES[i];
    // Six functions and the self reference.
    EXPECT_EQ(refs_before + 7, RefCount());
    EXPECT_TRUE(FunctionGlobalsCleared());
    EXPECT_EQ("none", m_Lua.Eval("current_instance_kind()"));

    // This function returns nothing, hence the empty text, and shows that it ran by setting
    // version to 1. The input function returns false, which Call turns into text.
    EXPECT_EQ("", Call(script, SCRIPT_FUNCTION_UPDATE));
    EXPECT_EQ("1", m_Lua.Eval("self_t.version"));
    EXPECT_EQ("false", Call(script, SCRIPT_FUNCTION_ONINPUT));

    // Deleting must give back what compiling took, the six functions and the self reference. The
    // slots return to LUA_NOREF, so a later use reads as a missing function and not as a stale
    // registry index.
    DeleteScript(script);
    EXPECT_EQ(refs_before, RefCount());
    EXPECT_EQ(nullptr, script->m_LuaState);
    for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[i]);
    EXPECT_EQ(LUA_NOREF, script->m_InstanceReference);
}

TEST_F(GameObjectScriptTest, ScriptWithoutFunctionsCompilesWithNoReferences)
{
    Script* script = Compile("empty.scriptc");
    ASSERT_NE(nullptr, script);
    for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[i]) << SCRIPT_FUNCTION_NAMES[i];
}

TEST_F(GameObjectScriptTest, FailedCompileLogsReleasesEverythingAndLeavesNoCurrentInstance)
{
    struct Case { const char* file; const char* log; };
    // The cases fail at different points: one is reported with a position in its first line, one
    // raises its own error text, and one leaves a global update that is not a function. What must
    // hold afterwards is the same for the three.
    const Case cases[] = {
        { "broken.scriptc", "ERROR:GAMEOBJECT: Error running script: main/broken.script:1:" },
        { "chunk_error.scriptc", "chunk failed" },
        { "update_number.scriptc", "ERROR:GAMEOBJECT: The global name 'update' in 'main/update_number.script' must be a function." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        tnTest::LogCapture log;
        const int refs_before = RefCount();
        EXPECT_EQ(nullptr, Compile(c.file));
        EXPECT_EQ(1u, log.Count(c.log)) << log.All();
        // A failure must give back the references taken before it, or repeated failed compiles
        // would pile up registry slots.
        EXPECT_EQ(refs_before, RefCount());
        EXPECT_TRUE(FunctionGlobalsCleared());
        EXPECT_EQ("none", m_Lua.Eval("current_instance_kind()"));
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(GameObjectScriptTest, ChunkRunsWithTheScriptAsCurrentInstance)
{
    Script* script = Compile("probe.scriptc");
    ASSERT_NE(nullptr, script);
    // The chunk stored this while it was running. The current instance is cleared after a compile,
    // so the value cannot come from this evaluation.
    EXPECT_EQ("GOScript+alive", m_Lua.Eval("probe_kind"));
    // "__get_url" answers an empty URL; "__resolve_path" hashes the text as it is.
    EXPECT_EQ("true", m_Lua.Eval("probe_url.socket == nil and probe_url.path == nil and probe_url.fragment == nil"));
    EXPECT_EQ("true", m_Lua.Eval("probe_other.path == hash('other') and probe_other.socket == nil"));

    // The userdata stays valid only until the script is deleted.
    lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
    // The global keeps the userdata reachable after DeleteScript drops the registry reference.
    // Otherwise it could be collected before the second check.
    lua_setglobal(L, "kept_script");
    lua_getglobal(L, "kept_script");
    ASSERT_TRUE(luaL_callmeta(L, -1, "__is_valid"));
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 2);
    DeleteScript(script);
    lua_getglobal(L, "kept_script");
    ASSERT_TRUE(luaL_callmeta(L, -1, "__is_valid"));
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 2);
}

TEST_F(GameObjectScriptTest, ScriptsSharingTheStateKeepTheirOwnFunctions)
{
    Script* a = Compile("shared_a.scriptc");
    Script* b = Compile("shared_b.scriptc");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // a is called after b was compiled, so this fails if compiling b replaces the function that a
    // refers to or if functions are looked up by their global name.
    EXPECT_EQ("a", Call(a, SCRIPT_FUNCTION_UPDATE));
    EXPECT_EQ("b", Call(b, SCRIPT_FUNCTION_UPDATE));
    EXPECT_TRUE(FunctionGlobalsCleared());
}

TEST_F(GameObjectScriptTest, ReloadReplacesTheFunctionsAndTheModule)
{
    Script* script = Compile("player.scriptc");
    ASSERT_NE(nullptr, script);
    const int refs_before = RefCount();
    tnLuaTDF::LuaModule* v2 = Module("player_v2.scriptc");
    // The Script object stays the same while its module and function references are swapped, so
    // holders of the pointer get the new code. Functions that the new file lacks must become
    // LUA_NOREF instead of staying behind from the old one.
    ASSERT_TRUE(ReloadScript(script, v2));
    EXPECT_EQ(v2, script->m_LuaModule);
    EXPECT_EQ("", Call(script, SCRIPT_FUNCTION_UPDATE));
    EXPECT_EQ("2", m_Lua.Eval("self_t.version"));
    EXPECT_EQ("missing", Call(script, SCRIPT_FUNCTION_INIT));
    EXPECT_EQ("missing", Call(script, SCRIPT_FUNCTION_ONRELOAD));
    // Four of the six old references are gone.
    EXPECT_EQ(refs_before - 4, RefCount());
    EXPECT_TRUE(FunctionGlobalsCleared());
}

// A reload that fails must leave live instances their functions.
TEST_F(GameObjectScriptTest, FailedReloadKeepsThePreviousFunctionsAndModule)
{
    const char* const failing[] = { "broken.scriptc", "chunk_error.scriptc", "update_number.scriptc" };
    Script* script = Compile("player.scriptc");
    ASSERT_NE(nullptr, script);
    tnLuaTDF::LuaModule* original = script->m_LuaModule;
    int references[MAX_SCRIPT_FUNCTION_COUNT];
    // The comparison below is by registry index: a failed reload must leave the very same
    // references, not fresh ones to equal functions.
    memcpy(references, script->m_FunctionReferences, sizeof(references));
    for (const char* file : failing)
    {
        SCOPED_TRACE(file);
        tnTest::LogCapture log;
        const int refs_before = RefCount();
        EXPECT_FALSE(ReloadScript(script, Module(file)));
        EXPECT_GT(log.Size(), 0u);
        EXPECT_EQ(original, script->m_LuaModule);
        EXPECT_EQ(0, memcmp(references, script->m_FunctionReferences, sizeof(references)));
        EXPECT_EQ(refs_before, RefCount());
        EXPECT_TRUE(FunctionGlobalsCleared());

        // Cleared so that the 1 read afterwards was written by this call and not by an earlier
        // one.
        ASSERT_EQ("", m_Lua.Run("self_t.version = nil"));
        EXPECT_EQ("", Call(script, SCRIPT_FUNCTION_UPDATE));
        EXPECT_EQ("1", m_Lua.Eval("self_t.version"));
        ASSERT_EQ("", m_Lua.Run("self_t.version = nil"));
        EXPECT_EQ("", Call(script, SCRIPT_FUNCTION_ONMESSAGE));
        EXPECT_EQ("1", m_Lua.Eval("self_t.version"));
    }
    // A good reload after the failed ones still works.
    EXPECT_TRUE(ReloadScript(script, Module("player_v2.scriptc")));
    EXPECT_EQ("", Call(script, SCRIPT_FUNCTION_UPDATE));
    EXPECT_EQ("2", m_Lua.Eval("self_t.version"));
}

TEST_F(GameObjectScriptTest, DeclarationReaderAnswersTheDeclaredDefaults)
{
    Script* script = Compile("player.scriptc");
    ASSERT_NE(nullptr, script);
    // The property set borrows the script as its user data and has no free callback, so deleting
    // Properties that use the set leaves the script alone.
    ASSERT_EQ(nullptr, script->m_PropertySet.m_FreeUserDataCallback);
    ASSERT_EQ(script, script->m_PropertySet.m_UserData);
    // Relative URL texts resolve through the current instance.
    ASSERT_NO_FATAL_FAILURE(MakeStandInCurrent(m_Lua));

    Properties* properties = NewStandInProperties(L);
    ASSERT_NE(nullptr, properties);

    tnMessage::URL me;
    TestGetURL(0, &me);
    // The expected results of the relative URLs: buddy changes the path and has no fragment, while
    // body keeps main:/me and changes the fragment.
    tnMessage::URL buddy = me;
    buddy.m_Path = tnHashString64("/buddy");
    buddy.m_Fragment = 0;
    tnMessage::URL body = me;
    body.m_Fragment = tnHashString64("body");

    // The type decides which value field is compared, and the others are left empty. For a result
    // other than PROPERTY_RESULT_OK the value is not looked at.
    struct Case
    {
        const char* id;
        int         result;
        uint32_t    type;
        double      number;
        float       v[4];
        tnHash64    hash;
        bool        boolean;
        const tnMessage::URL* url;
    };
    // speed shows that numbers have float precision: the float nearest to 0.1, widened to double,
    // is 0.10000000149011612. An element id such as offset.y is not found, because this reader
    // answers whole properties.
    const Case cases[] = {
        { "speed", PROPERTY_RESULT_OK, PROPERTY_TYPE_NUMBER, 0.10000000149011612, {}, 0, false, 0 },
        { "health", PROPERTY_RESULT_OK, PROPERTY_TYPE_NUMBER, 100.0, {}, 0, false, 0 },
        { "target", PROPERTY_RESULT_OK, PROPERTY_TYPE_HASH, 0, {}, tnHashString64("enemy"), false, 0 },
        { "buddy", PROPERTY_RESULT_OK, PROPERTY_TYPE_URL, 0, {}, 0, false, &buddy },
        { "body", PROPERTY_RESULT_OK, PROPERTY_TYPE_URL, 0, {}, 0, false, &body },
        { "offset", PROPERTY_RESULT_OK, PROPERTY_TYPE_VECTOR3, 0, { 1, 2, 3, 0 }, 0, false, 0 },
        { "tint", PROPERTY_RESULT_OK, PROPERTY_TYPE_VECTOR4, 0, { 0.25f, 0.5f, 0.75f, 1 }, 0, false, 0 },
        { "turn", PROPERTY_RESULT_OK, PROPERTY_TYPE_QUAT, 0, { 0, 0, 0, 1 }, 0, false, 0 },
        { "alive", PROPERTY_RESULT_OK, PROPERTY_TYPE_BOOLEAN, 0, {}, 0, true, 0 },
        { "odd", PROPERTY_RESULT_OK, PROPERTY_TYPE_BOOLEAN, 0, {}, 0, true, 0 },  // NaN
        { "dead", PROPERTY_RESULT_OK, PROPERTY_TYPE_BOOLEAN, 0, {}, 0, false, 0 },
        { "offset.y", PROPERTY_RESULT_NOT_FOUND, 0, 0, {}, 0, false, 0 },
        { "unknown", PROPERTY_RESULT_NOT_FOUND, 0, 0, {}, 0, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        PropertyValue value;
        // The callback is called directly, so the answer is the declaration's own and no other
        // layer takes part.
        ASSERT_EQ(c.result, script->m_PropertySet.m_GetPropertyCallback(properties, script->m_PropertySet.m_UserData,
                                                                          tnHashString64(c.id), &value));
        if (c.result != PROPERTY_RESULT_OK)
            continue;
        ASSERT_EQ(c.type, value.m_Type);
        switch (c.type)
        {
            case PROPERTY_TYPE_NUMBER: EXPECT_EQ(c.number, value.m_Number); break;
            case PROPERTY_TYPE_HASH: EXPECT_EQ(c.hash, value.m_Hash); break;
            case PROPERTY_TYPE_URL: EXPECT_TRUE(SameURL(*c.url, value.m_URL)); break;
            case PROPERTY_TYPE_BOOLEAN: EXPECT_EQ(c.boolean, value.m_Bool); break;
            default:
                for (uint32_t i = 0; i < (c.type == PROPERTY_TYPE_VECTOR3 ? 3u : 4u); ++i)
                    EXPECT_EQ(c.v[i], value.m_V4[i]) << i;
                break;
        }
    }
    DeleteProperties(properties);
    lua_pushnil(L);
    tnScript::SetCurrentInstance(L);
}

namespace
{
    // A prototype layer holding overrides by id.
    struct OverrideSet
    {
        std::vector<std::pair<tnHash64, PropertyValue>> m_Values;
    };

    // The first entry with the id wins. PROPERTY_RESULT_NOT_FOUND passes the search on to the next
    // layer, so a single override is enough to test the layering.
    PropertyResult GetOverride(const Properties*, void* user_data, tnHash64 id, PropertyValue* out_value)
    {
        for (const auto& v : ((OverrideSet*)user_data)->m_Values)
        {
            if (v.first == id)
            {
                *out_value = v.second;
                return PROPERTY_RESULT_OK;
            }
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }
}

TEST_F(GameObjectScriptTest, PropertiesToLuaTableWritesLayeredValuesUnderTheirKeys)
{
    Script* script = Compile("player.scriptc");
    ASSERT_NE(nullptr, script);
    ASSERT_NO_FATAL_FAILURE(MakeStandInCurrent(m_Lua));

    Properties* properties = NewStandInProperties(L);
    ASSERT_NE(nullptr, properties);
    OverrideSet overrides;
    // speed is declared as 0.1, so the 5 read from the table below shows that the prototype layer
    // comes before the defaults.
    overrides.m_Values.push_back({ tnHashString64("speed"), PropertyValue(5.0f) });
    PropertySet override_set;
    override_set.m_GetPropertyCallback = GetOverride;
    // The set points at a local variable, which has to stay in scope until DeleteProperties at the
    // end of the test.
    override_set.m_UserData = &overrides;
    SetPropertySet(properties, PROPERTY_LAYER_PROTOTYPE, override_set);

    // Without the declared defaults a declaration has no value at all. The
    // ids come from the file: hashing the text records it for the log line.
    tnHashString64("health");
    lua_newtable(L);
    {
        tnTest::LogCapture log;
        // speed is found in the prototype layer, but health has no value in either layer yet. The
        // missing id is logged, and the table stays on the stack for the caller to pop.
        EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, PropertiesToLuaTable(script, properties, L, -1));
        EXPECT_EQ(1u, log.Count("The property with id 'health' could not be found.")) << log.All();
    }
    lua_pop(L, 1);

    SetPropertySet(properties, PROPERTY_LAYER_DEFAULT, script->m_PropertySet);
    lua_newtable(L);
    ASSERT_EQ(PROPERTY_RESULT_OK, PropertiesToLuaTable(script, properties, L, -1));
    lua_setglobal(L, "props");
    struct Case { const char* expression; const char* value; };
    const Case cases[] = {
        { "props.speed", "5" },
        { "props.health", "100" },
        { "props.target == hash('enemy')", "true" },
        { "props.buddy == msg.url('main:/buddy')", "true" },
        { "props.body == msg.url('main:/me#body')", "true" },
        { "props.offset == vmath.vector3(1, 2, 3)", "true" },
        { "props.tint == vmath.vector4(0.25, 0.5, 0.75, 1)", "true" },
        { "props.turn == vmath.quat(0, 0, 0, 1)", "true" },
        { "props.alive", "true" },
        { "props.odd", "true" },
        { "props.dead", "false" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(c.value, m_Lua.Eval(c.expression));
    }

    // A layer holding another type than declared.
    overrides.m_Values.push_back({ tnHashString64("health"), PropertyValue(tnHashString64("full")) });
    lua_newtable(L);
    {
        tnTest::LogCapture log;
        // health is now a hash in the prototype layer, which hides the valid default of 100. The
        // value found is checked against the declared type, with no return to the default. The
        // table is given by absolute index here and by -1 above, and both forms must work.
        EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, PropertiesToLuaTable(script, properties, L, lua_gettop(L)));
        EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: The property 'health' must be of type 'number'.")) << log.All();
    }
    lua_pop(L, 1);

    DeleteProperties(properties);
    lua_pushnil(L);
    tnScript::SetCurrentInstance(L);
}

TEST_F(GameObjectScriptTest, SubModulesAreRegisteredDepthFirstAndHeldOnce)
{
    tnLuaTDF::LuaModule* module = Module("uses_util.scriptc");
    ASSERT_TRUE(RegisterSubModules(m_Factory, m_Lua.m_Context, module));
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.util"));
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.helper"));
    // One reference each: the context holds the resource, and registering again below must not add
    // to it. A surplus reference would keep the module alive and fail the g_LiveLuaModules check
    // in TearDown.
    EXPECT_EQ(1u, ModuleRefs("/main/util.luac"));
    EXPECT_EQ(1u, ModuleRefs("/main/helper.luac"));

    // Registered modules are only referenced once by the context.
    ASSERT_TRUE(RegisterSubModules(m_Factory, m_Lua.m_Context, module));
    EXPECT_EQ(1u, ModuleRefs("/main/util.luac"));
    EXPECT_EQ(1u, ModuleRefs("/main/helper.luac"));

    // The script is made after the registration because its function returns text put together
    // from the sub-modules.
    Script* script = NewScript(L, module);
    ASSERT_NE(nullptr, script);
    m_Scripts.push_back(script);
    EXPECT_EQ("helper+util", Call(script, SCRIPT_FUNCTION_INIT));
}

TEST_F(GameObjectScriptTest, SubModuleFailuresAnswerFalse)
{
    // The failure is not rolled back: main.util was registered before main.missing failed, and the
    // context releases it at shutdown.
    EXPECT_FALSE(RegisterSubModules(m_Factory, m_Lua.m_Context, Module("missing_module.scriptc")));
    // What was added before the failure stays with the context.
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.util"));
    EXPECT_FALSE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.missing"));
    EXPECT_EQ(1u, ModuleRefs("/main/util.luac"));
}

TEST_F(GameObjectScriptTest, ModulesListingEachOtherRegisterOnce)
{
    // The module loaded here is not registered itself. Its list leads to cycle_b, whose list leads
    // back to cycle_a, now taken from its resource. The next step finds cycle_b already known and
    // ends there, so the recursion stops and each module is held once.
    ASSERT_TRUE(RegisterSubModules(m_Factory, m_Lua.m_Context, Module("cycle_a.luac")));
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.cycle_a"));
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Lua.m_Context, "main.cycle_b"));
    EXPECT_EQ(1u, ModuleRefs("/main/cycle_a.luac"));
    EXPECT_EQ(1u, ModuleRefs("/main/cycle_b.luac"));
    EXPECT_EQ("a", m_Lua.Eval("require('main.cycle_a').name()"));
}

TEST_F(GameObjectScriptTest, LoadModuleRunsTheChunkOnce)
{
    struct Case { const char* file; Result result; const char* ran; const char* log; };
    // A chunk that raises still counts as loaded: the result is RESULT_OK, the error is logged and
    // the effects before it remain. The broken chunk gives RESULT_UNKNOWN_ERROR without having set
    // ran, and a missing sub-module stops the load before the chunk runs.
    const Case cases[] = {
        { "run.luac", RESULT_OK, "helper+util", 0 },
        { "run_error.luac", RESULT_OK, "before the error", "run failed" },
        { "run_broken.luac", RESULT_UNKNOWN_ERROR, "nil", "ERROR:GAMEOBJECT: Error running script: main/broken.script:1:" },
        { "run_missing.luac", RESULT_COMPONENT_NOT_FOUND, "nil", "ERROR:GAMEOBJECT: Failed to load sub modules to module main/run.lua" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The cases share one Lua state, and the last two expect that nothing has set this.
        ASSERT_EQ("", m_Lua.Run("ran = nil"));
        tnTest::LogCapture log;
        EXPECT_EQ(c.result, LoadModule(m_Factory, m_Lua.m_Context, Module(c.file)));
        EXPECT_EQ(c.ran, m_Lua.Eval("ran"));
        if (c.log)
        {
            EXPECT_EQ(1u, log.Count(c.log)) << log.All();
        }
        EXPECT_EQ(0, lua_gettop(L));
    }
}

// ---- "GOScriptInstance" and the lookups of the game-system modules ----

namespace
{
    // The mockc type's GetComponent answer: its user data plus one.
    void* MockGetComponent(const ComponentGetParams* params)
    {
        // The extra 1 tells the two sources apart: 1002 is the raw user data of c, while 1003 has
        // gone through this function.
        return (void*)(uintptr_t)(*params->m_UserData + 1);
    }

    int LuaInstanceAt1(lua_State* L)
    {
        tnScript::PushHashValue(L, GetId(ResolveInstanceArg(L, 1)));
        return 1;
    }

    // component(url [, extension]) -> the component as a number, and whether
    // the world and URL outputs are the expected ones (set by the test).
    struct Lookup
    {
        void*          m_World;
        tnMessage::URL m_URL;
    };
    // Lua receives just the component as a number. The URL and the world are left here for the C++
    // side to check, and the test resets them before each case.
    Lookup g_Lookup;

    int LuaComponent(lua_State* L)
    {
        const char* ext = lua_isnoneornil(L, 2) ? 0 : lua_tostring(L, 2);
        void* component = 0;
        // A failed lookup raises a Lua error and does not come back here, so the lines below run
        // with a found component.
        ResolveComponentFromGoScript(L, 1, ext, &component, &g_Lookup.m_URL, &g_Lookup.m_World);
        lua_pushnumber(L, (lua_Number)(uintptr_t)component);
        return 1;
    }

    // The same through ResolveComponentFromLua with only the world asked for.
    HCollection g_LookupCollection = 0;

    int LuaWorldOnly(lua_State* L)
    {
        // Stays null when the component is missing: this form reports that by its result, where
        // the go.* lookup above raises an error.
        void* world = 0;
        ResolveComponentFromLua(L, 1, g_LookupCollection, 0, 0, 0, &world);
        lua_pushboolean(L, world != 0);
        return 1;
    }
}

class ScriptInstanceTest : public tnGameObjectTest::GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        tnHashEnableReverseHash(true);
        // Set before the instances are made, because it decides which components get a user data
        // slot. With b left out, a has slot 0 and c has slot 1, although c is component 2.
        ComponentTypeSetHasUserData(&B().m_Type, false);
        ComponentTypeSetGetFunction(&C().m_Type, MockGetComponent);
        WritePrototype("obj", { "a /r.mocka", "b /r.mockb", "c /r.mockc" });
        MakeCollection();
        m_Me = Make("me", "/obj.goc", "/me");
        m_Other = Make("other", "/obj.goc", "/other");
        // As a collection file would place them: relative paths continue "/".
        for (HInstance instance : { m_Me, m_Other })
            tnHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/", 1);
        // world_only has no collection argument or upvalue, so it reads the collection from this
        // global.
        g_LookupCollection = m_Collection;
        m_Lua.Init(m_Factory);
        L = m_Lua.L;
        lua_register(L, "instance_at_1", LuaInstanceAt1);
        lua_register(L, "component", LuaComponent);
        lua_register(L, "world_only", LuaWorldOnly);
    }

    void TearDown() override
    {
        // The references are released while the Lua state exists, and the state goes before the
        // collection whose instances its userdata point to.
        for (ScriptInstance* instance : m_Instances)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
            tnScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
            tnScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableReference);
        }
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
        m_Lua.Shutdown();
        GameObjectTest::TearDown();
    }

    // A script component instance as the script component makes one, current
    // and in the global `self`.
    ScriptInstance* MakeCurrent(HInstance instance, uint16_t component_index)
    {
        // The index selects the component whose id becomes the fragment of the script's URL. The
        // fixture keeps the result so that TearDown can release its references.
        ScriptInstance* si = tnGameObjectTest::NewCurrentScriptInstance(L, instance, component_index);
        m_Instances.push_back(si);
        return si;
    }

    // What the script component does when it deletes an instance.
    void Forget(ScriptInstance* si)
    {
        // m_InstanceReference is left alone, so the userdata outlives the deletion, as it does
        // when Lua code has kept self. The other two become LUA_NOREF because TearDown goes over
        // them again.
        tnScript::Unref(L, LUA_REGISTRYINDEX, si->m_ScriptDataReference);
        tnScript::Unref(L, LUA_REGISTRYINDEX, si->m_ContextTableReference);
        si->m_ScriptDataReference = LUA_NOREF;
        si->m_ContextTableReference = LUA_NOREF;
        si->m_Instance = 0;
    }

    LuaContext                   m_Lua;
    lua_State*                   L = 0;
    HInstance                    m_Me = 0;
    HInstance                    m_Other = 0;
    std::vector<ScriptInstance*> m_Instances;
};

TEST_F(ScriptInstanceTest, MetamethodsReachTheDataTableAndTheGameObject)
{
    // Component 2 is c, which is why the script's own URL below ends in #c.
    ScriptInstance* si = MakeCurrent(m_Me, 2);
    EXPECT_EQ("GOScriptInstance+alive", m_Lua.Eval("current_instance_kind()"));
    EXPECT_EQ("true", m_Lua.Eval("string.match(tostring(self), '^Script: 0x%x+$') ~= nil"));

    // self.x lands in the data table.
    ASSERT_EQ("", m_Lua.Run("self.x = 5"));
    EXPECT_EQ("5", m_Lua.Eval("self.x"));
    EXPECT_EQ("nil", m_Lua.Eval("self.y"));
    // Reads the data table straight from the registry, past the metamethods, to show that self.x
    // really is a field of that table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_ScriptDataReference);
    lua_getfield(L, -1, "x");
    EXPECT_EQ(5, lua_tointeger(L, -1));
    lua_pop(L, 2);

    // {main socket, the object's id, this component's id}.
    EXPECT_EQ("true", m_Lua.Eval("msg.url() == msg.url('main:/me#c')"));
    EXPECT_EQ("true", m_Lua.Eval("msg.url('#a') == msg.url('main:/me#a')"));
    EXPECT_EQ("true", m_Lua.Eval("msg.url('other') == msg.url('main:/other')"));

    tnHash64 id = 0;
    // An empty path means the instance itself, a relative one continues its collection path, and
    // an absolute one is hashed as it is. Resolving does not look for a receiver: no instance is
    // called /abs.
    ASSERT_TRUE(tnScript::ResolvePath(L, "", 0, &id));
    EXPECT_EQ(tnHashString64("/me"), id);
    ASSERT_TRUE(tnScript::ResolvePath(L, "other", 5, &id));
    EXPECT_EQ(tnHashString64("/other"), id);
    ASSERT_TRUE(tnScript::ResolvePath(L, "/abs", 4, &id));
    EXPECT_EQ(tnHashString64("/abs"), id);

    void* user_data = 0;
    ASSERT_TRUE(tnScript::GetInstanceUserData(L, &user_data, GetScriptInstanceTypeHash()));
    EXPECT_EQ((void*)m_Me, user_data);

    tnScript::GetInstanceContextTable(L);
    // Raw equality shows that it is the very same table and not a copy.
    lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_ContextTableReference);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);

    // Deleted: no longer valid, and its data is refused.
    Forget(si);
    EXPECT_EQ("GOScriptInstance", m_Lua.Eval("current_instance_kind()"));
    EXPECT_NE(std::string::npos, m_Lua.Run("self.x = 1").find("The script instance has been deleted."));
    EXPECT_NE(std::string::npos, m_Lua.Eval("self.x").find("The script instance has been deleted."));
    EXPECT_NE(std::string::npos, m_Lua.Eval("msg.url()").find("The script instance has been deleted."));
    // tostring and the context table do not raise for a deleted instance: the text keeps its form
    // and the table becomes nil.
    EXPECT_EQ("true", m_Lua.Eval("string.match(tostring(self), '^Script: 0x%x+$') ~= nil"));
    tnScript::GetInstanceContextTable(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(ScriptInstanceTest, InstanceFromLuaNeedsAScriptInstance)
{
    EXPECT_EQ(nullptr, InstanceFromLua(L));
    ASSERT_NO_FATAL_FAILURE(MakeStandInCurrent(m_Lua));
    EXPECT_EQ(nullptr, InstanceFromLua(L));
    MakeCurrent(m_Other, 0);
    EXPECT_EQ(m_Other, InstanceFromLua(L));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ScriptInstanceTest, ResolveInstanceArgUsesOnlyALastNonNilArgument)
{
    MakeCurrent(m_Me, 0);
    struct Case { const char* call; const char* answer; };
    // An argument counts only when it is the last one: with a 1 behind it, 'other' is ignored and
    // the current instance is used. A nil counts as no argument.
    const Case cases[] = {
        { "instance_at_1() == hash('/me')", "true" },
        { "instance_at_1(nil) == hash('/me')", "true" },
        { "instance_at_1('other') == hash('/other')", "true" },
        { "instance_at_1(hash('/other')) == hash('/other')", "true" },
        { "instance_at_1(msg.url('main:/other')) == hash('/other')", "true" },
        { "instance_at_1('other', 1) == hash('/me')", "true" },
        { "instance_at_1('missing')", "]:1: Instance missing not found" },
        { "instance_at_1('elsewhere:/other')", "]:1: function called can only access instances within the same collection." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        std::string answer = m_Lua.Eval(c.call);
        // The expected text has to end the answer, as the chunk name in front of it may vary. The
        // "]:1:" shows that the error carries the line of the calling Lua code.
        const size_t at = answer.find(c.answer);
        EXPECT_TRUE(at != std::string::npos && at + strlen(c.answer) == answer.size()) << answer;
    }

    lua_pushnil(L);
    tnScript::SetCurrentInstance(L);
    EXPECT_NE(std::string::npos,
              m_Lua.Eval("instance_at_1()").find("You can only access go.* functions and values from a script instance (.script file)"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ScriptInstanceTest, ResolveComponentFindsTheComponentOfTheFragment)
{
    MakeCurrent(m_Me, 0);
    // The worlds are kept by type index, so the indices are looked up by resource type instead of
    // being written as numbers.
    uint32_t index_a = 0, index_c = 0;
    ASSERT_NE(nullptr, FindComponentType(m_Register, A().m_Type.m_ResourceType, &index_a));
    ASSERT_NE(nullptr, FindComponentType(m_Register, C().m_Type.m_ResourceType, &index_c));

    // The mock types store 1000 + the component's position; b keeps no user
    // data, so c uses the second slot.
    struct Case
    {
        const char* call;
        const char* answer;
        uint32_t    world_type;
        const char* url;
    };
    // component('#c') gives 1000 + 2 = 1002, read from slot 1, so a lookup that counted b would
    // use the wrong slot. Naming the extension brings in the type's get function, which turns 1002
    // into 1003. mocka was given none, so it stays at 1000.
    const Case cases[] = {
        { "component('#a')", "1000", index_a, "main:/me#a" },
        { "component('#c')", "1002", index_c, "main:/me#c" },
        { "component('other#a')", "1000", index_a, "main:/other#a" },
        { "component('#a', 'mocka')", "1000", index_a, "main:/me#a" },
        { "component('#c', 'mockc')", "1003", index_c, "main:/me#c" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        g_Lookup = Lookup();
        EXPECT_EQ(c.answer, m_Lua.Eval(c.call));
        EXPECT_EQ(GetComponentWorld(m_Collection, c.world_type), g_Lookup.m_World);
        // The expected URL is built by msg.url itself. After the call the stack holds the msg
        // table and the URL, and both are popped at the end.
        lua_getglobal(L, "msg");
        lua_getfield(L, -1, "url");
        lua_pushstring(L, c.url);
        ASSERT_EQ(0, lua_pcall(L, 1, 1, 0));
        EXPECT_TRUE(SameURL(*tnScript::ArgURL(L, -1), g_Lookup.m_URL));
        lua_pop(L, 2);
    }

    struct Failure { const char* call; const char* error; };
    // b exists but keeps no user data, so asking for its component fails like an unknown fragment,
    // while asking just for its world below succeeds. A wrong type and an unknown type give
    // different errors.
    const Failure failures[] = {
        { "component('#b')", "The component could not be found" },
        { "component('#missing')", "The component could not be found" },
        { "component('missing#a')", "Instance missing#a not found" },
        { "component('elsewhere:/me#a')", "function called can only access instances within the same collection." },
        { "component('#a', 'mockb')", "Component expected to be of type 'mockb' but was 'mocka'" },
        { "component('#a', 'nosuch')", "Component type 'nosuch' not found" },
    };
    for (const Failure& f : failures)
    {
        SCOPED_TRACE(f.call);
        std::string answer = m_Lua.Eval(f.call);
        EXPECT_NE(std::string::npos, answer.find(f.error)) << answer;
    }

    // Asking only for the world needs no user data.
    EXPECT_EQ("true", m_Lua.Eval("world_only('#b')"));
    EXPECT_EQ("false", m_Lua.Eval("world_only('#missing')"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ScriptInstanceTest, ResolveComponentNeedsACallerWithAURL)
{
    // No current instance is set yet. The two lookups make different demands, a caller with a URL
    // for one and a script instance for the other, and so they fail with different texts.
    std::string answer = m_Lua.Eval("world_only('#a')");
    EXPECT_NE(std::string::npos, answer.find("function called is not available from this script-type.")) << answer;
    answer = m_Lua.Eval("component('#a')");
    EXPECT_NE(std::string::npos, answer.find("You can only access go.* functions and values from a script instance (.script file)"))
        << answer;

    // A stand-in with a URL may use the collection lookup but not the go.* one.
    ASSERT_NO_FATAL_FAILURE(MakeStandInCurrent(m_Lua));
    EXPECT_EQ("true", m_Lua.Eval("world_only('#a')"));
    answer = m_Lua.Eval("component('#a')");
    EXPECT_NE(std::string::npos, answer.find("You can only access go.* functions and values from a script instance (.script file)"))
        << answer;
    EXPECT_EQ(0, lua_gettop(L));
}
