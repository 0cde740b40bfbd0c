// The loader and the function runner shared by every kind of script, driven
// by a test kind whose rules each test varies.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "common/log_capture.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_kind.h"
#include "script/support/script_test_fixture.h"
#include "tlib/core/hash.h"
#include "tlib/diag/profile.h"
#include "tlib/message.h"

namespace
{
    // These values index FUNCTION_NAMES, FUNCTION_RULES and the fixture's m_Functions, so a new
    // function needs an entry at the same position in both tables.
    enum Function
    {
        FUNCTION_INIT       = 0,
        FUNCTION_UPDATE     = 1,
        FUNCTION_ON_MESSAGE = 2,
        FUNCTION_ON_INPUT   = 3,
        FUNCTION_COUNT      = 4,
    };

    const char* const FUNCTION_NAMES[FUNCTION_COUNT] = { "init", "update", "on_message", "on_input" };

    // The four rows differ on purpose: between them they cover four ways of passing arguments and
    // three ways of treating results. The tests below rely on which function has which rule, for
    // example on update being free to return 5 while on_message may return nothing.
    const tnScript::ScriptFunctionRule FUNCTION_RULES[FUNCTION_COUNT] = {
        { tnScript::ARGUMENTS_SELF, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },
        { tnScript::ARGUMENTS_TIME_STEP, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT },
        { tnScript::ARGUMENTS_MESSAGE, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },
        { tnScript::ARGUMENTS_PUSHED, tnScript::RESULTS_BOOLEAN_OR_NONE, tnScript::SAMPLE_SCOPE_MESSAGE },
    };

    // Only the two rules vary between tests. The four format strings at the end are worded for
    // this kind alone, so finding them in the log shows that the shared code used the kind's own
    // texts. "Bad chunk: %s", for instance, is expected as "ERROR:TEST: Bad chunk:
    // main/test.script:1:" and the rest of Lua's message.
    tnScript::ScriptKind MakeKind(tnScript::NonFunctionRule non_function, tnScript::ReloadRule reload)
    {
        return { "TEST",
                 "TestScript",
                 "TestScriptInstance",
                 FUNCTION_NAMES,
                 FUNCTION_RULES,
                 FUNCTION_COUNT,
                 non_function,
                 reload,
                 "Bad chunk: %s",
                 "'%s' of '%s' is no function",
                 "%s returned values (expected %d)",
                 "%s returned no boolean" };
    }

    // The instance record: the runtime finds the context table through the metatable.
    struct TestInstance
    {
        // Filled by NewInstance and read by InstanceContextTableRef, which receives nothing but
        // the userdata.
        tnScript::InstanceReferences m_Refs;
    };

    // Both hashes are set in SetUp. They are globals because CurrentKind is a plain C function
    // registered without upvalues, so it has no other way to reach them.
    uint32_t g_ScriptTypeHash = 0;
    uint32_t g_InstanceTypeHash = 0;

    // Serves as the "__get_instance_context_table_ref" metamethod of the instance type. It answers
    // with the registry reference, not with the table itself, and with LUA_NOREF when its argument
    // is no userdata.
    int InstanceContextTableRef(lua_State* L)
    {
        TestInstance* instance = (TestInstance*)lua_touserdata(L, 1);
        lua_pushinteger(L, instance ? instance->m_Refs.m_ContextTable : LUA_NOREF);
        return 1;
    }

    // "script", "instance" or "none": what is current while Lua runs.
    int CurrentKind(lua_State* L)
    {
        if (tnScript::GetCurrentInstanceOfType(L, g_ScriptTypeHash))
            lua_pushstring(L, "script");
        else if (tnScript::GetCurrentInstanceOfType(L, g_InstanceTypeHash))
            lua_pushstring(L, "instance");
        else
            lua_pushstring(L, "none");
        return 1;
    }

    tnLuaTDF::LuaSource Source(const char* text)
    {
        tnLuaTDF::LuaSource source;
        // Fields not set below stay zero. The source only points at the text, which must therefore
        // outlive it, and the count leaves out the terminating zero.
        memset((void*)&source, 0, sizeof(source));
        source.m_Script.m_Data = (uint8_t*)text;
        source.m_Script.m_ArrayCount = (uint32_t)strlen(text);
        source.m_Filename = "main/test.script";
        return source;
    }

    // Every function answers its version; the chunk notes what was current.
    const char V1[] =
        "chunk_current = current_kind()\n"
        "function init(self) return 'v1' end\n"
        "function update(self) return 'v1' end\n"
        "function on_message(self) return 'v1' end\n"
        "function on_input(self) return 'v1' end\n";
    // The parameter list is never closed, so this fails to compile and no line of it runs.
    const char SYNTAX_ERROR[] = "function init(self";
    // Here init is already defined as a global when the chunk raises, so a failed run has
    // something to clean up and a wrong version that could be kept by mistake.
    const char RAISES[] = "function init(self) return 'v2' end\nerror('chunk failed')\n";
    // A number stands where a function is expected, between two valid functions, and on_input is
    // absent. This shows how far a load gets and what becomes of a function the new text no longer
    // has.
    const char UPDATE_NUMBER[] =
        "function init(self) return 'v2' end\n"
        "update = 5\n"
        "function on_message(self) return 'v2' end\n";

    // The functions the calls run: each records what it was called with.
    const char CALLS[] =
        "function init(a, b) got = { same = rawequal(a, b), current = current_kind() } end\n"
        "function update(self, dt) got = { dt = dt, current = current_kind() } return 5 end\n"
        "function on_message(self, id, message, sender)\n"
        "  got = { ping = id == hash('ping'), empty = next(message) == nil, from = sender.path == hash('/sender'), self = self }\n"
        "  if answer ~= nil then return answer end\n"
        "end\n"
        "function on_input(self, id, action)\n"
        "  got = { id = id, action = action }\n"
        "  if answer_count == 2 then return answer, 1 end\n"
        "  if answer_count == 1 then return answer end\n"
        "end\n";

    int PushInputArguments(lua_State* L, void*)
    {
        // These two values follow self, so on_input sees them as id and action. The return value
        // is the number of values pushed.
        lua_pushstring(L, "jump");
        lua_pushinteger(L, 7);
        return 2;
    }
}

class ScriptKindTest : public ScriptContextTest
{
protected:
    // The order matters: the base class supplies L, the types must be registered before objects of
    // the kind are made, and the reference count is read before NewScriptObject takes its
    // reference, so that TearDown can compare against it.
    void SetUp() override
    {
        ScriptContextTest::SetUp();
        const luaL_Reg instance_meta[] = {
            { "__get_instance_context_table_ref", InstanceContextTableRef },
            { 0, 0 },
        };
        g_ScriptTypeHash = tnScript::RegisterLuaType(L, "TestScript", 0, 0);
        g_InstanceTypeHash = tnScript::RegisterLuaType(L, "TestScriptInstance", 0, instance_meta, sizeof(TestInstance));
        lua_register(L, "current_kind", CurrentKind);
        m_Kind = MakeKind(tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_KEEPS_PREVIOUS);
        // LUA_NOREF marks a function as not held. The array has no initializer, and Versions and
        // the first load would otherwise read indeterminate values.
        for (int& ref : m_Functions)
            ref = LUA_NOREF;
        m_RefsBefore = tnScript::GetLuaRefCount();
        tnScript::NewScriptObject(L, m_Kind, 16, &m_ScriptRef);
    }

    // Gives back what SetUp and Load took and then expects the starting count. A test that creates
    // instances has to release their references itself, or the comparison here fails. The base
    // class goes last because the calls before it still need L.
    void TearDown() override
    {
        tnScript::ReleaseScriptFunctions(L, m_Kind, m_Functions);
        tnScript::Unref(L, LUA_REGISTRYINDEX, m_ScriptRef);
        EXPECT_EQ(m_RefsBefore, tnScript::GetLuaRefCount());
        ScriptContextTest::TearDown();
    }

    // A second call in the same test acts as a reload, since it passes the same m_Functions that
    // the first one filled.
    tnScript::LoadResult Load(const char* text)
    {
        tnLuaTDF::LuaSource source = Source(text);
        return tnScript::LoadScriptFunctions(L, m_Kind, &source, m_ScriptRef, m_Functions, 0);
    }

    // "init=v1 update=- ..." from calling every kept function.
    std::string Versions()
    {
        std::string versions;
        for (int i = 0; i < FUNCTION_COUNT; ++i)
        {
            // A dash means that no function is held, a question mark that the call failed or gave
            // no string. After loading UPDATE_NUMBER with non-functions skipped, the result is
            // "init=v2 update=- on_message=v2 on_input=-".
            std::string version = "-";
            if (m_Functions[i] != LUA_NOREF)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, m_Functions[i]);
                // The functions are called without arguments, so this suits only texts such as V1
                // whose functions ignore theirs.
                const bool ran = lua_pcall(L, 0, 1, 0) == 0;
                version = ran && lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
                lua_pop(L, 1);
            }
            versions += std::string(i ? " " : "") + FUNCTION_NAMES[i] + "=" + version;
        }
        return versions;
    }

    // A loaded script must not leave its functions behind as globals, where the next script loaded
    // into the same context could pick them up.
    bool GlobalsCleared()
    {
        for (const char* name : FUNCTION_NAMES)
        {
            lua_getglobal(L, name);
            const bool nil = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!nil)
                return false;
        }
        return true;
    }

    // Evaluates an expression over the Lua globals and returns its text, leaving the stack as it
    // was. A failure comes back with the prefix "error: ", so it shows up in the comparison
    // instead of passing for a value.
    std::string Eval(const char* expression)
    {
        const std::string code = std::string("return tostring(") + expression + ")";
        if (luaL_dostring(L, code.c_str()) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // The references are first written to a local and then copied into the record, because
    // InstanceContextTableRef looks for them there. The registry reference m_Self holds the
    // userdata, so the returned pointer may be used as long as that reference exists.
    TestInstance* NewInstance()
    {
        tnScript::InstanceReferences refs;
        TestInstance* instance = (TestInstance*)tnScript::NewInstanceObject(L, m_Kind, sizeof(TestInstance), &refs);
        instance->m_Refs = refs;
        return instance;
    }

    // Takes the function reference as it is at this moment, so the call has to be made after Load.
    // A function that was not loaded is passed on as LUA_NOREF, which CallFunction answers with
    // CALL_SKIPPED.
    tnScript::ScriptCall MakeCall(Function function, const TestInstance* instance)
    {
        tnScript::ScriptCall call(function, instance->m_Refs.m_Self, m_Functions[function]);
        call.m_Source = "main/test.script";
        return call;
    }

    tnScript::ScriptKind m_Kind;
    int                  m_Functions[FUNCTION_COUNT];
    // One registry reference to the script object, taken in SetUp. It accounts for the 1 in the
    // counts that tests compare with m_RefsBefore.
    int                  m_ScriptRef = LUA_NOREF;
    uint32_t             m_RefsBefore = 0;
};

TEST_F(ScriptKindTest, LoadRunsTheChunkWithTheScriptCurrentAndKeepsItsFunctions)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load(V1));
    // The chunk stored this value while it ran. The next line asks again after the load, when the
    // script must no longer be current.
    EXPECT_EQ("script", Eval("chunk_current"));
    EXPECT_EQ("none", Eval("current_kind()"));
    EXPECT_EQ("init=v1 update=v1 on_message=v1 on_input=v1", Versions());
    EXPECT_TRUE(GlobalsCleared());
    // One reference for the script object and one for each of the four functions, five in all.
    EXPECT_EQ(m_RefsBefore + 1 + FUNCTION_COUNT, tnScript::GetLuaRefCount());
}

// A reload over V1: what each rule keeps of the previous functions, and what
// each failure logs. Every case leaves the globals nil and nothing current.
TEST_F(ScriptKindTest, ReloadKeepsWhatTheKindsRulesSay)
{
    // m_Result, m_Versions and m_Log describe the second load, the one that follows V1.
    struct Case
    {
        tnScript::NonFunctionRule m_NonFunction;
        tnScript::ReloadRule      m_Reload;
        const char*               m_Text;
        tnScript::LoadResult      m_Result;
        const char*               m_Versions;
        const char*               m_Log;
    };
    // With previous functions kept, a failed load changes nothing. A successful one replaces the
    // whole set: in the fourth case on_input ends up empty although V1 had it. With previous
    // functions released first, a failure leaves only what was stored before it. The last case
    // therefore holds the new init but stops at update and does not reach on_message.
    const Case cases[] = {
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_KEEPS_PREVIOUS, SYNTAX_ERROR, tnScript::LOAD_COMPILE_ERROR,
          "init=v1 update=v1 on_message=v1 on_input=v1", "ERROR:TEST: Bad chunk: main/test.script:1:" },
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_KEEPS_PREVIOUS, RAISES, tnScript::LOAD_RUN_ERROR,
          "init=v1 update=v1 on_message=v1 on_input=v1", "chunk failed" },
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_KEEPS_PREVIOUS, UPDATE_NUMBER, tnScript::LOAD_NOT_A_FUNCTION,
          "init=v1 update=v1 on_message=v1 on_input=v1", "ERROR:TEST: 'update' of 'main/test.script' is no function" },
        { tnScript::NON_FUNCTION_SKIPPED, tnScript::RELOAD_KEEPS_PREVIOUS, UPDATE_NUMBER, tnScript::LOAD_OK,
          "init=v2 update=- on_message=v2 on_input=-", "WARNING:TEST: 'update' of 'main/test.script' is no function" },
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_RELEASES_FIRST, SYNTAX_ERROR, tnScript::LOAD_COMPILE_ERROR,
          "init=- update=- on_message=- on_input=-", "ERROR:TEST: Bad chunk: main/test.script:1:" },
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_RELEASES_FIRST, RAISES, tnScript::LOAD_RUN_ERROR,
          "init=- update=- on_message=- on_input=-", "chunk failed" },
        { tnScript::NON_FUNCTION_FAILS, tnScript::RELOAD_RELEASES_FIRST, UPDATE_NUMBER, tnScript::LOAD_NOT_A_FUNCTION,
          "init=v2 update=- on_message=- on_input=-", "ERROR:TEST: 'update' of 'main/test.script' is no function" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Text) + " / " + c.m_Versions);
        m_Kind = MakeKind(c.m_NonFunction, c.m_Reload);
        // Puts V1 in place under the case's own rules. The log capture starts after it, so it sees
        // only the reload.
        ASSERT_EQ(tnScript::LOAD_OK, Load(V1));
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, Load(c.m_Text));
        EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
        EXPECT_EQ(c.m_Versions, Versions());
        EXPECT_TRUE(GlobalsCleared());
        EXPECT_EQ("none", Eval("current_kind()"));
        EXPECT_EQ(0, lua_gettop(L));
        // The functions held are the only references taken beside the script's own.
        uint32_t held = 0;
        // The fourth case holds two functions, so the count must be m_RefsBefore + 3. A previous
        // function that was replaced but not released would make it larger.
        for (int ref : m_Functions)
            held += ref != LUA_NOREF;
        EXPECT_EQ(m_RefsBefore + 1 + held, tnScript::GetLuaRefCount());
        // Without this the next case would begin with the functions this one left.
        tnScript::ReleaseScriptFunctions(L, m_Kind, m_Functions);
    }
}

TEST_F(ScriptKindTest, InstanceObjectsHoldThemselvesADataTableAndAContextTable)
{
    const uint32_t refs_before = tnScript::GetLuaRefCount();
    TestInstance* instance = NewInstance();
    // One reference each for the userdata itself, its data table and its context table.
    EXPECT_EQ(refs_before + 3, tnScript::GetLuaRefCount());
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_Refs.m_Self);
    // Comparing pointers shows that m_Self refers to the very userdata that NewInstance returned,
    // with the instance type.
    EXPECT_EQ(instance, tnScript::AsUserDataOfType(L, -1, g_InstanceTypeHash));
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_Refs.m_Data);
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_Refs.m_ContextTable);
    // The two tables must be distinct, or values a module keeps in the context table would mix
    // with the script's own data.
    EXPECT_TRUE(lua_istable(L, -1) && lua_istable(L, -2) && !lua_rawequal(L, -1, -2));
    lua_pop(L, 3);

    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
    EXPECT_EQ(refs_before, tnScript::GetLuaRefCount());
    // The references are reset as well as released, so the record does not keep numbers that Lua
    // may hand out again.
    EXPECT_EQ(LUA_NOREF, instance->m_Refs.m_Self);
    EXPECT_EQ(LUA_NOREF, instance->m_Refs.m_Data);
    EXPECT_EQ(LUA_NOREF, instance->m_Refs.m_ContextTable);
}

TEST_F(ScriptKindTest, EachFunctionGetsTheArgumentsOfItsRuleWithTheInstanceCurrent)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load(CALLS));
    TestInstance* instance = NewInstance();
    tnMessage::Message message;
    // A zeroed message carries no payload, which is why on_message is expected to receive an empty
    // table rather than nil.
    memset((void*)&message, 0, sizeof(message));
    message.m_Id = tnHashString64("ping");
    message.m_Sender.m_Path = tnHashString64("/sender");

    tnScript::ScriptCall init = MakeCall(FUNCTION_INIT, instance);
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(L, m_Kind, init));
    // The first word is true only if both parameters of init received the same value. A second
    // argument left out would be nil and differ from the instance.
    EXPECT_EQ("true instance", Eval("tostring(got.same) .. ' ' .. got.current"));

    tnScript::ScriptCall update = MakeCall(FUNCTION_UPDATE, instance);
    // 0.25 has an exact binary form, so the float reaches Lua unchanged and prints as "0.25".
    update.m_TimeStep = 0.25f;
    // Its result (5) is dropped.
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(L, m_Kind, update));
    EXPECT_EQ("0.25 instance", Eval("got.dt .. ' ' .. got.current"));

    tnScript::ScriptCall on_message = MakeCall(FUNCTION_ON_MESSAGE, instance);
    on_message.m_Message = &message;
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(L, m_Kind, on_message));
    EXPECT_EQ("true true true", Eval("tostring(got.ping) .. ' ' .. tostring(got.empty) .. ' ' .. tostring(got.from)"));
    // Publishes the userdata as a global so that Lua can compare it with the self that on_message
    // recorded.
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_Refs.m_Self);
    lua_setglobal(L, "instance");
    EXPECT_EQ("true", Eval("rawequal(got.self, instance)"));

    tnScript::ScriptCall on_input = MakeCall(FUNCTION_ON_INPUT, instance);
    // With ARGUMENTS_PUSHED the caller supplies the arguments through this callback.
    on_input.m_PushArguments = PushInputArguments;
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(L, m_Kind, on_input));
    EXPECT_EQ("jump 7", Eval("got.id .. ' ' .. got.action"));

    // Checked after four calls in a row: each has to take down the current instance and whatever
    // it pushed.
    EXPECT_EQ("none", Eval("current_kind()"));
    EXPECT_EQ(0, lua_gettop(L));
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}

TEST_F(ScriptKindTest, ResultsAreCheckedByTheFunctionsRule)
{
    // m_Log is null where the call must log nothing at all. Otherwise exactly one line is
    // expected, containing the text.
    struct Case
    {
        Function             m_Function;
        const char*          m_Answer; // Lua: answer, and answer_count (2: a second value follows)
        tnScript::CallResult m_Result;
        bool                 m_Consumed;
        const char*          m_Log;
    };
    // For on_input, no value and false both succeed without consuming, true consumes, and a number
    // or a second value fails. A failed call leaves m_Consumed false even when the first of two
    // values was true. For on_message any value is too many: CALLS returns nothing when answer is
    // nil, but false is a value and fails.
    const Case cases[] = {
        { FUNCTION_ON_INPUT, "answer = nil answer_count = 0", tnScript::CALL_OK, false, 0 },
        { FUNCTION_ON_INPUT, "answer = true answer_count = 1", tnScript::CALL_OK, true, 0 },
        { FUNCTION_ON_INPUT, "answer = false answer_count = 1", tnScript::CALL_OK, false, 0 },
        { FUNCTION_ON_INPUT, "answer = 1 answer_count = 1", tnScript::CALL_FAILED, false, "ERROR:TEST: on_input returned no boolean" },
        { FUNCTION_ON_INPUT, "answer = true answer_count = 2", tnScript::CALL_FAILED, false, "ERROR:TEST: on_input returned no boolean" },
        { FUNCTION_ON_MESSAGE, "answer = nil", tnScript::CALL_OK, false, 0 },
        { FUNCTION_ON_MESSAGE, "answer = false", tnScript::CALL_FAILED, false, "ERROR:TEST: on_message returned values (expected 0)" },
    };
    ASSERT_EQ(tnScript::LOAD_OK, Load(CALLS));
    TestInstance* instance = NewInstance();
    tnMessage::Message message;
    memset((void*)&message, 0, sizeof(message));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Answer);
        // Sets the globals that the functions in CALLS read. They persist between cases, so each
        // text assigns the ones its function uses.
        ASSERT_EQ("", Run(c.m_Answer));
        tnScript::ScriptCall call = MakeCall(c.m_Function, instance);
        // Message and callback are both set whatever the function is, since the rule decides which
        // one the call uses.
        call.m_Message = &message;
        call.m_PushArguments = PushInputArguments;
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, tnScript::CallFunction(L, m_Kind, call));
        EXPECT_EQ(c.m_Consumed, call.m_Consumed);
        EXPECT_EQ(c.m_Log ? 1u : 0u, log.Size()) << log.All();
        EXPECT_TRUE(!c.m_Log || log.Contains(c.m_Log)) << log.All();
        EXPECT_EQ(0, lua_gettop(L));
    }
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}

TEST_F(ScriptKindTest, MissingAndRaisingFunctionsLeaveNothingCurrent)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load("function update(self) error('update failed') end"));
    TestInstance* instance = NewInstance();
    tnTest::LogCapture log;
    tnScript::ScriptCall init = MakeCall(FUNCTION_INIT, instance);
    // The loaded text defines only update, so init has no reference. That is not an error: the
    // call is skipped, and the log counts below leave room only for the failure of update.
    EXPECT_EQ(tnScript::CALL_SKIPPED, tnScript::CallFunction(L, m_Kind, init));
    tnScript::ScriptCall update = MakeCall(FUNCTION_UPDATE, instance);
    EXPECT_EQ(tnScript::CALL_FAILED, tnScript::CallFunction(L, m_Kind, update));
    EXPECT_EQ(1u, log.Count("update failed")) << log.All();
    // The traceback comes with the error, and appears once like the message itself.
    EXPECT_EQ(1u, log.Count("stack traceback:")) << log.All();
    EXPECT_EQ("none", Eval("current_kind()"));
    EXPECT_EQ(0, lua_gettop(L));
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}

TEST_F(ScriptKindTest, AResponseFunctionRunsOnceInsteadOfTheScriptsOwn)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load(CALLS));
    TestInstance* instance = NewInstance();
    // Kept in the instance's context table, as a module keeping a reply function does.
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_Refs.m_Self);
    // RefInstanceTableValue stores into the context table of the current instance, so the instance
    // has to be current first. Its userdata is pushed just above for that purpose.
    tnScript::SetCurrentInstance(L);
    ASSERT_EQ("", Run("function reply(self, id) replied = (replied or 0) + 1 reply_ping = id == hash('ping') end"));
    lua_getglobal(L, "reply");
    // The result is a reference within that context table, not in the registry, so it has meaning
    // only together with this instance.
    const int response_ref = tnScript::RefInstanceTableValue(L);
    tnScript::ClearCurrentInstance(L);
    ASSERT_NE(LUA_NOREF, response_ref);

    tnMessage::Message message;
    memset((void*)&message, 0, sizeof(message));
    message.m_Id = tnHashString64("ping");
    tnTest::LogCapture log;
    // The first call uses the reply function up. The second finds nothing under the reference and
    // is skipped with a warning, without falling back to the script's on_message.
    for (int i = 0; i < 2; ++i)
    {
        tnScript::ScriptCall call = MakeCall(FUNCTION_ON_MESSAGE, instance);
        call.m_Message = &message;
        call.m_ResponseRef = response_ref;
        EXPECT_EQ(i == 0 ? tnScript::CALL_OK : tnScript::CALL_SKIPPED, tnScript::CallFunction(L, m_Kind, call));
    }
    // The count of 1 shows a single run. The final nil shows that on_message from CALLS was not
    // called, as it would have set got.
    EXPECT_EQ("1 true nil", Eval("replied .. ' ' .. tostring(reply_ping) .. ' ' .. tostring(got)"));
    EXPECT_EQ(1u, log.Count("WARNING:TEST: Failed to call message response callback function, has it been deleted?")) << log.All();
    EXPECT_EQ("none", Eval("current_kind()"));
    EXPECT_EQ(0, lua_gettop(L));
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}

// A function runs with its instance current and known by type; what the
// script makes current itself, or a new tag on the type, is read as it is.
TEST_F(ScriptKindTest, TheCurrentInstanceIsReadAsTheScriptLeftIt)
{
    // The current instance is kept in the globals table under this hash as a numeric key. Handing
    // the key to Lua lets the script overwrite the entry directly.
    lua_pushinteger(L, (lua_Integer)tnHashString32("__tn_script_instance__"));
    lua_setglobal(L, "INSTANCE_KEY");
    // Changes the tag on the metatable, which the instances of the type share, so an existing
    // instance stops matching g_InstanceTypeHash. The lambda captures nothing and so converts to a
    // lua_CFunction.
    lua_register(L, "retag", [](lua_State* L) {
        luaL_getmetatable(L, "TestScriptInstance");
        tnScript::SetLuaTypeTag(L, -1, "TestScriptInstanceRetagged", sizeof(TestInstance));
        lua_pop(L, 1);
        return 0;
    });
    ASSERT_EQ(tnScript::LOAD_OK, Load("function update(self)\n"
                                      "  got = { current_kind() }\n"
                                      "  rawset(_G, INSTANCE_KEY, newproxy(true)) got[#got + 1] = current_kind()\n"
                                      "  rawset(_G, INSTANCE_KEY, self) got[#got + 1] = current_kind()\n"
                                      "  retag() got[#got + 1] = current_kind()\n"
                                      "  rawset(_G, INSTANCE_KEY, nil) got[#got + 1] = current_kind()\n"
                                      "end"));
    TestInstance* instance = NewInstance();
    tnScript::ScriptCall call = MakeCall(FUNCTION_UPDATE, instance);
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(L, m_Kind, call));
    // In order: the instance set by the call, a foreign userdata from newproxy, the instance put
    // back by hand, the same instance after the retag, and finally an empty entry. Even then the
    // call itself ends normally.
    EXPECT_EQ("instance none instance none none", Eval("table.concat(got, ' ')"));
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}

TEST_F(ScriptKindTest, ABatchSharesOneHandlerAndClearsTheCurrentInstanceAtItsEnd)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load("function update(self, dt) calls = (calls or 0) + 1 if calls == 1 then error('first') end end"));
    TestInstance* first = NewInstance();
    TestInstance* second = NewInstance();
    tnTest::LogCapture log;
    tnScript::CallBatch batch;
    tnScript::BeginCalls(&batch, L);
    // Taken after BeginCalls, so it includes whatever the batch keeps on the stack. Each call must
    // return to this level.
    const int top = lua_gettop(L);
    EXPECT_EQ(batch.m_Top, top);
    tnScript::ScriptCall a = MakeCall(FUNCTION_UPDATE, first);
    tnScript::ScriptCall b = MakeCall(FUNCTION_UPDATE, second);
    // The chunk raises on its first call only. The failure must not end the batch: the next call
    // still runs, with its own instance.
    EXPECT_EQ(tnScript::CALL_FAILED, tnScript::CallFunction(&batch, m_Kind, a));
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(&batch, m_Kind, b));
    EXPECT_EQ(top, lua_gettop(L));
    // Within a batch the last instance stays current between calls. Only EndCalls clears it, as
    // the "none" below confirms.
    EXPECT_EQ(second, tnScript::GetCurrentInstanceOfType(L, g_InstanceTypeHash));
    tnScript::EndCalls(&batch);
    // The null state marks the batch as ended, and the further EndCalls at the end of this test
    // relies on it.
    EXPECT_EQ(nullptr, batch.m_L);
    EXPECT_EQ("2 none", Eval("calls .. ' ' .. current_kind()"));
    EXPECT_EQ(1u, log.Count("first")) << log.All();
    EXPECT_EQ(0, lua_gettop(L));
    // Ending a batch that was never begun does nothing.
    tnScript::EndCalls(&batch);
    tnScript::ReleaseInstanceReferences(L, &first->m_Refs);
    tnScript::ReleaseInstanceReferences(L, &second->m_Refs);
}

TEST_F(ScriptKindTest, ABatchLabelsItsCallsWhenTheProfilerRanAtItsStart)
{
    ASSERT_EQ(tnScript::LOAD_OK, Load("function update(self, dt) end"));
    TestInstance* instance = NewInstance();
    // Counts the samples named after the function and the call's m_Source, joined by "@". The
    // inner lambda captures nothing and gets the counter through the context pointer instead.
    auto update_samples = [](tnProfile::Profile* profile) {
        int count = 0;
        tnProfile::IterateSamples(profile, &count, false, [](void* context, const tnProfile::Sample* sample) {
            if (strcmp(sample->m_Name, "update@main/test.script") == 0)
                ++*(int*)context;
        });
        return count;
    };
    // One batch begun before the profiler starts, one after.
    tnScript::CallBatch before;
    // The batch notes at its start whether the profiler runs. This one begins too early, so its
    // call goes unlabelled although the profiler is running by then.
    tnScript::BeginCalls(&before, L);
    tnProfile::Initialize(256, 1024, 16);
    ASSERT_TRUE(tnProfile::IsInitialized());
    // Closes the frame in progress, so that the next profile covers only the call below.
    tnProfile::ReleaseFrame(tnProfile::NextFrame());
    tnScript::ScriptCall call = MakeCall(FUNCTION_UPDATE, instance);
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(&before, m_Kind, call));
    tnScript::EndCalls(&before);
    // Ends the frame and returns its samples. The profile has to be released once it has been
    // read.
    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_EQ(0, update_samples(profile));
    tnProfile::ReleaseFrame(profile);

    tnScript::CallBatch after;
    tnScript::BeginCalls(&after, L);
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(&after, m_Kind, call));
    // The same ScriptCall may be used again, and each run adds a sample of its own, so two are
    // expected below.
    EXPECT_EQ(tnScript::CALL_OK, tnScript::CallFunction(&after, m_Kind, call));
    tnScript::EndCalls(&after);
    profile = tnProfile::NextFrame();
    EXPECT_EQ(2, update_samples(profile));
    tnProfile::ReleaseFrame(profile);
    // Stops the profiler after both profiles are released, so that it does not keep running into
    // later tests.
    tnProfile::Finalize();
    EXPECT_EQ(0, lua_gettop(L));
    tnScript::ReleaseInstanceReferences(L, &instance->m_Refs);
}
