// Native side of vmath: the pushers and readers other modules use, the
// alignment of the values they return, and the zero-near warning.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/support/script_test_fixture.h"
#include "script/script_vmath.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Lines are stored as the log delivers them, with severity, domain and trailing newline, so
    // tests compare whole strings.
    std::vector<std::string> g_Log;

    void CaptureLog(void*, const char* line)
    {
        g_Log.push_back(line);
    }

    // check(x): runs every checked reader matching x's type.
    int LuaCheck(lua_State* L)
    {
        // No net change allowed: the readers may look at the argument but must leave the stack as
        // they found it.
        TN_LUA_STACK_CHECK(L, 0);
        // The As readers return null for a value of another type, so they are used to choose the
        // Arg reader. Whatever matches none of them falls through to ArgVector, which accepts a
        // float vector and raises a type error for the rest, such as a table.
        if (tnScript::AsVector3(L, 1))
            tnScript::ArgVector3(L, 1);
        else if (tnScript::AsVector4(L, 1))
            tnScript::ArgVector4(L, 1);
        else if (tnScript::AsQuat(L, 1))
            tnScript::ArgQuat(L, 1);
        else if (tnScript::AsMatrix4(L, 1))
            tnScript::ArgMatrix4(L, 1);
        else
            tnScript::ArgVector(L, 1);
        return 0;
    }

    // True when the address is a multiple of 16.
    template <typename T>
    bool Aligned(const T* p)
    {
        return ((uintptr_t)p % 16) == 0;
    }
}

class VMathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        tnHashEnableReverseHash(true);
        g_Log.clear();
        // Installed before the context is made, so that startup lines are captured too. They are
        // thrown away at the end of SetUp, and tests then see only their own.
        tnLog::SetCallback(CaptureLog, 0);
        m_Context = tnScript::CreateContext(0, 0, false);
        ASSERT_NE((tnScript::Context*)0, m_Context);
        tnScript::InitContext(m_Context);
        L = tnScript::GetContextLuaState(m_Context);
        lua_register(L, "check", LuaCheck);
        g_Log.clear();
    }

    void TearDown() override
    {
        // Each test must leave the Lua stack empty, including those that push values from C++.
        EXPECT_EQ(0, lua_gettop(L));
        tnScript::ShutdownContext(m_Context);
        tnScript::DestroyContext(m_Context);
        // Removed last, so lines logged during shutdown still go to the capture.
        tnLog::SetCallback(0, 0);
    }

    // "" when the code ran, else the error message.
    std::string Run(const char* code)
    {
        // The chunk is called only if it compiled. Either failure leaves one message on the stack.
        if (luaL_loadbuffer(L, code, strlen(code), "=test") == 0 && lua_pcall(L, 0, 0, 0) == 0)
            return "";
        // Copied before the pop, after which Lua may free the string.
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    tnScript::Context* m_Context;
    lua_State* L;
};

TEST_F(VMathTest, PushedValuesReadBackAligned)
{
    // Repeated with a changing first component, so a reader that returned a stale value would be
    // noticed.
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        float f = (float)i;
        tnScript::PushVector3Value(L, tnVMath::Vector3(f, 2.0f, 3.0f));
        tnScript::PushVector4Value(L, tnVMath::Vector4(f, 2.0f, 3.0f, 4.0f));
        tnScript::PushQuatValue(L, tnVMath::Quat(f, 0.0f, 0.0f, 1.0f));
        tnVMath::Matrix4 m = tnVMath::Matrix4::identity();
        m.setElem(3, 0, f);
        tnScript::PushMatrix4Value(L, m);
        // One stack slot per value, in push order, which the fixed indices 1 to 4 below rely on.
        ASSERT_EQ(4, lua_gettop(L));

        tnVMath::Vector3* v3 = tnScript::AsVector3(L, 1);
        tnVMath::Vector4* v4 = tnScript::AsVector4(L, 2);
        tnVMath::Quat* q = tnScript::AsQuat(L, 3);
        tnVMath::Matrix4* m4 = tnScript::AsMatrix4(L, 4);
        ASSERT_TRUE(v3 && v4 && q && m4);
        EXPECT_TRUE(Aligned(v3) && Aligned(v4) && Aligned(q) && Aligned(m4));
        EXPECT_EQ(f, v3->getX());
        EXPECT_EQ(4.0f, v4->getW());
        EXPECT_EQ(f, q->getX());
        EXPECT_EQ(f, m4->getElem(3, 0));
        // The checked readers return a pointer to the same value inside Lua, not to a copy.
        EXPECT_EQ(v3, tnScript::ArgVector3(L, 1));
        EXPECT_EQ(m4, tnScript::ArgMatrix4(L, 4));

        EXPECT_TRUE(tnScript::IsVector3Value(L, 1));
        EXPECT_FALSE(tnScript::IsVector3Value(L, 2));
        EXPECT_TRUE(tnScript::IsVector4Value(L, 2));
        EXPECT_FALSE(tnScript::IsVector4Value(L, 3));
        // Each reader is given the neighbouring type and must answer null, so even the
        // four-component vector4 and quat are told apart.
        EXPECT_FALSE(tnScript::AsVector3(L, 2) || tnScript::AsVector4(L, 3) || tnScript::AsQuat(L, 4) ||
                     tnScript::AsMatrix4(L, 1));
        lua_pop(L, 4);
    }

    // A plain number is none of these types, and asking must not raise an error.
    lua_pushnumber(L, 1);
    EXPECT_FALSE(tnScript::AsVector3(L, -1) || tnScript::IsVectorValue(L, -1));
    lua_pop(L, 1);
}

TEST_F(VMathTest, PushedValuesAreLuaValues)
{
    tnScript::PushVector3Value(L, tnVMath::Vector3(1.0f, 2.0f, 3.0f));
    lua_setglobal(L, "v");
    tnScript::PushMatrix4Value(L, tnVMath::Matrix4::translation(tnVMath::Vector3(1.0f, 2.0f, 3.0f)));
    lua_setglobal(L, "m");
    // Moving the origin (0, 0, 0, 1) by the translation gives (1, 2, 3, 1), which shows that the
    // pushed matrix has working metamethods.
    EXPECT_EQ("", Run("assert(tostring(v) == 'vmath.vector3(1, 2, 3)') "
                      "assert(m * vmath.vector4(0, 0, 0, 1) == vmath.vector4(1, 2, 3, 1))"));
}

// What the module's functions and metamethods make, for blocks of every size
// class Lua may place them in.
TEST_F(VMathTest, ValuesMadeInLuaAreTheirTypeAndAligned)
{
    // The reader of the type the expression must make.
    typedef const void* (*Reader)(lua_State* L, int index);
    // Lambdas without captures turn into plain function pointers. They widen each typed result to
    // const void*, so that readers of four types fit one table.
    const Reader VECTOR3 = [](lua_State* L, int index) -> const void* { return tnScript::AsVector3(L, index); };
    const Reader VECTOR4 = [](lua_State* L, int index) -> const void* { return tnScript::AsVector4(L, index); };
    const Reader QUAT = [](lua_State* L, int index) -> const void* { return tnScript::AsQuat(L, index); };
    const Reader MATRIX4 = [](lua_State* L, int index) -> const void* { return tnScript::AsMatrix4(L, index); };
    struct Case
    {
        const char* m_Expression;
        Reader      m_Read;
    };
    const Case CASES[] = {
        { "vmath.vector3(1, 2, 3)", VECTOR3 },
        { "vmath.vector3(1, 2, 3) + vmath.vector3(1)", VECTOR3 },
        { "-vmath.vector3(1)", VECTOR3 },
        { "vmath.cross(vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0))", VECTOR3 },
        { "vmath.vector4(1, 2, 3, 4) * 2", VECTOR4 },
        { "vmath.matrix4() * vmath.vector4(1, 2, 3, 4)", VECTOR4 },
        { "vmath.matrix4().c1", VECTOR4 },
        { "vmath.quat_rotation_z(1)", QUAT },
        { "vmath.quat() * vmath.quat_rotation_x(1)", QUAT },
        { "vmath.matrix4_translation(vmath.vector3(1, 2, 3))", MATRIX4 },
        { "vmath.inv(vmath.matrix4())", MATRIX4 },
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_Expression);
        // The expression is evaluated anew for each block position, because an alignment that
        // holds at one address may fail at another.
        for (int i = 0; i < scripttest::BLOCK_POSITIONS; ++i)
        {
            ASSERT_TRUE(scripttest::PushValueAtBlockPosition(L, c.m_Expression, i));
            // Null means that the expression made a value of another type, so the check below
            // covers both type and alignment.
            const void* p = c.m_Read(L, -1);
            EXPECT_TRUE(p && Aligned(p));
            lua_pop(L, 1);
        }
    }
}

TEST_F(VMathTest, VectorRecordIsTakenOverAndFreed)
{
    // Pushing the record hands it over to Lua, so the test must not delete it.
    tnVMath::FloatVector* record = new tnVMath::FloatVector(3);
    record->m_Values[0] = 1.0f;
    record->m_Values[1] = 2.0f;
    record->m_Values[2] = 3.0f;
    tnScript::PushVectorValue(L, record);
    EXPECT_TRUE(tnScript::IsVectorValue(L, -1));
    EXPECT_EQ(record, tnScript::ArgVector(L, -1));
    lua_setglobal(L, "floats");
    // Lua indexes from 1, so floats[1] is m_Values[0]. The write goes straight into the native
    // record, with no copy in between.
    EXPECT_EQ("", Run("assert(#floats == 3 and floats[3] == 3) floats[1] = 5"));
    // Has to come before the collection below, after which the record no longer exists.
    EXPECT_EQ(5.0f, record->m_Values[0]);
    // Collected with its record (the sanitizer build checks the release).
    EXPECT_EQ("", Run("floats = nil collectgarbage() collectgarbage()"));
}

TEST_F(VMathTest, CheckedReadersRaiseTypeAndNumberErrors)
{
    struct Case { const char* code; const char* error; };
    // A NaN in any component is refused, and the message prints the whole value and the script
    // position. Setting m30 puts the NaN in the thirteenth printed element of the matrix. A float
    // vector is the exception: its NaN passes, so the last case expects no error.
    const Case cases[] = {
        { "check(vmath.vector3(0/0, 1, 2))",
          "test:1: argument #1 contains one or more values which are not numbers: vmath.vector3(nan, 1, 2)" },
        { "check(vmath.vector4(1, 2, 3, 0/0))",
          "test:1: argument #1 contains one or more values which are not numbers: vmath.vector4(1, 2, 3, nan)" },
        { "check(vmath.quat(0/0, 0, 0, 1))",
          "test:1: argument #1 contains one or more values which are not numbers: vmath.quat(nan, 0, 0, 1)" },
        { "local m = vmath.matrix4() m.m30 = 0/0 check(m)",
          "test:1: argument #1 contains one or more values which are not numbers: "
          "vmath.matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1)" },
        { "check({})", "test:1: bad argument #1 to 'check' (vector expected, got table)" },
        // Infinity is a number.
        { "check(vmath.vector3(1/0, 0, 0))", "" },
        { "check(vmath.vector({ 0/0 }))", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.error, Run(c.code));
    }
}

TEST_F(VMathTest, ZeroNearPlaneLogsTheScriptPosition)
{
    EXPECT_EQ("", Run("\nlocal m = vmath.matrix4_perspective(1, 1, 0, 10)\nm = vmath.matrix4_frustum(-1, 1, -1, 1, 0, 10)"));
    ASSERT_EQ(2u, g_Log.size());
    EXPECT_EQ("WARNING:SCRIPT: test:2: perspective projection invalid, znear = 0\n", g_Log[0]);
    EXPECT_EQ("WARNING:SCRIPT: test:3: perspective projection invalid, znear = 0\n", g_Log[1]);
    g_Log.clear();
    // A near plane of 0.1 is accepted silently, and so is 0 for the orthographic projection, where
    // it is a valid value.
    EXPECT_EQ("", Run("vmath.matrix4_perspective(1, 1, 0.1, 10) vmath.matrix4_orthographic(-1, 1, -1, 1, 0, 1)"));
    EXPECT_TRUE(g_Log.empty());
}
