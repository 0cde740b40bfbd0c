// A fresh script context per test, Lua run with its error as the result, and
// stand-ins for the script instances a component would make.
#ifndef TN_TESTS_SCRIPT_SCRIPT_TEST_FIXTURE_H
#define TN_TESTS_SCRIPT_SCRIPT_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace scripttest
{
    // What the runtime asks of an instance through its type's metatable.
    struct TestInstance
    {
        int            m_ContextTableRef;
        bool           m_Valid;
        tnMessage::URL m_URL; // answered only by types registered with a URL
        int            m_UserData;
    };

    inline TestInstance* ToInstance(lua_State* L)
    {
        return (TestInstance*)lua_touserdata(L, 1);
    }

    inline int InstanceContextTableRef(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, ToInstance(L)->m_ContextTableRef);
        return 1;
    }

    inline int InstanceIsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, ToInstance(L)->m_Valid);
        return 1;
    }

    inline int InstanceUserData(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushlightuserdata(L, &ToInstance(L)->m_UserData);
        return 1;
    }

    inline int InstanceGetURL(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnScript::PushURLValue(L, ToInstance(L)->m_URL);
        return 1;
    }

    // A valid instance of type_name as the global of that name, with its own
    // context table (uncounted, as components keep theirs) and a cleared URL.
    inline TestInstance* MakeInstance(lua_State* L, const char* type_name, const char* global)
    {
        TestInstance* instance = (TestInstance*)lua_newuserdata(L, sizeof(TestInstance));
        luaL_getmetatable(L, type_name);
        lua_setmetatable(L, -2);
        lua_newtable(L);
        instance->m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
        instance->m_Valid = true;
        tnMessage::ClearURL(&instance->m_URL);
        instance->m_UserData = 0;
        lua_setglobal(L, global);
        return instance;
    }

    // A message for a closure over LuaPushMessageTable; m_Size is the
    // payload's size, for pushes that need it.
    struct PushCall
    {
        const tnTDF::MessageDesc* m_Desc;
        const char*               m_Data;
        uint32_t                  m_Size;
        bool                      m_Offsets;
    };

    // Runs code through ProtectedCall and answers its result; code that does
    // not compile fails the test and answers -1.
    inline int ProtectedRun(lua_State* L, const char* code)
    {
        if (luaL_loadbuffer(L, code, strlen(code), "=test"))
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return -1;
        }
        return tnScript::ProtectedCall(L, 0, 0);
    }

    // Userdata blocks start at another place for each of these positions.
    const int BLOCK_POSITIONS = 4;

    // Sets the global `value` to what expression makes, after a string whose
    // length grows with position moves where its block starts, and pushes
    // it. On a Lua error fails the test and pushes nothing.
    inline bool PushValueAtBlockPosition(lua_State* L, const char* expression, int position)
    {
        const std::string code = std::string("pad = string.rep('x', ") + std::to_string(position * 3) + ") value = " + expression;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return false;
        }
        lua_getglobal(L, "value");
        return true;
    }

    // Sets the global `t` to the table of the upvalue's message.
    inline int LuaPushMessageTable(lua_State* L)
    {
        PushCall* call = (PushCall*)lua_touserdata(L, lua_upvalueindex(1));
        tnScript::PushMessageTable(L, call->m_Desc, call->m_Data, call->m_Offsets);
        lua_setglobal(L, "t");
        return 0;
    }
}

class ScriptContextTest : public ::testing::Test
{
protected:
    void SetUp() override { OpenContext(0); }
    void TearDown() override { CloseContext(); }

    void OpenContext(tnConfigFile::Config* config)
    {
        m_Context = tnScript::CreateContext(config, 0, false);
        ASSERT_NE((tnScript::Context*)0, m_Context);
        tnScript::InitContext(m_Context);
        L = tnScript::GetContextLuaState(m_Context);
    }

    // Every test leaves the stack as it found it.
    void CloseContext()
    {
        if (!m_Context)
            return;
        EXPECT_EQ(0, lua_gettop(L));
        tnScript::ShutdownContext(m_Context);
        tnScript::DestroyContext(m_Context);
    }

    // "" when the function and its nargs arguments on the stack ran, else its error.
    std::string Call(int nargs)
    {
        if (lua_pcall(L, nargs, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    // "" when the code ran, else its error.
    std::string Run(const char* code)
    {
        if (luaL_loadstring(L, code) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return Call(0);
    }

    // The instance metatable: context table and validity, and the URL when with_url.
    void RegisterInstanceType(const char* type_name, bool with_url)
    {
        luaL_Reg meta[] = {
            { "__get_instance_context_table_ref", scripttest::InstanceContextTableRef },
            { "__is_valid", scripttest::InstanceIsValid },
            { "__get_url", scripttest::InstanceGetURL },
            { 0, 0 },
        };
        if (!with_url)
            meta[2] = meta[3];
        tnScript::RegisterLuaType(L, type_name, 0, meta);
    }

    // scripttest::MakeInstance in this context.
    scripttest::TestInstance* MakeInstance(const char* type_name, const char* global)
    {
        return scripttest::MakeInstance(L, type_name, global);
    }

    void InitInstance(tnScript::ScriptWorld* world, const char* global)
    {
        MakeCurrent(global);
        tnScript::RunInstanceInitHooks(world);
        ClearCurrent();
    }

    // The world's final hooks, then the instance is invalid and its context table released.
    void FinalizeInstance(tnScript::ScriptWorld* world, const char* global, scripttest::TestInstance* instance)
    {
        MakeCurrent(global);
        tnScript::RunInstanceFinalHooks(world);
        ClearCurrent();
        instance->m_Valid = false;
        luaL_unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableRef);
        instance->m_ContextTableRef = LUA_NOREF;
    }

    void MakeCurrent(const char* global)
    {
        lua_getglobal(L, global);
        tnScript::SetCurrentInstance(L);
    }

    void ClearCurrent()
    {
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
    }

    tnScript::Context* m_Context = 0;
    lua_State*         L = 0;
};

// With debug checks and reverse hashes on.
class ScriptDebugContextTest : public ScriptContextTest
{
protected:
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        tnHashEnableReverseHash(true);
        ScriptContextTest::SetUp();
    }
};

// And the data-definition registry, as the message and data-definition tests
// need them.
class ScriptTDFContextTest : public ScriptDebugContextTest
{
protected:
    static void SetUpTestSuite() { tnTDF::BuildDescriptorRegistry(); }
};

#endif
