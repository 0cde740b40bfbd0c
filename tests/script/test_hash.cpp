// Native side of the hash type: interning and release, reverse hashing off,
// and the argument readers other modules use.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_private.h"
#include "script/support/script_test_fixture.h"
#include "tlib/core/hash.h"
#include "tlib/tlib.h"

namespace
{
    // f(x): the hash of ArgHashOrString(x) as 16 hexadecimal digits.
    int LuaArgHashOrString(lua_State* L)
    {
        // The one value left for Lua is the digits as text. A 64-bit hash would lose low bits as a
        // Lua number held in a double.
        TN_LUA_STACK_CHECK(L, 1);
        // Sixteen digits and the terminating zero.
        char text[17];
        snprintf(text, sizeof(text), "%016llx", (unsigned long long)tnScript::ArgHashOrString(L, 1));
        lua_pushstring(L, text);
        return 1;
    }

    // Gives nothing back to Lua; it is there for the error ArgHash raises on an argument that is
    // not a hash.
    int LuaArgHash(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnScript::ArgHash(L, 1);
        return 0;
    }

    // Same format as LuaArgHashOrString, leading zeros included, so that the two can be compared
    // as text.
    std::string Hex(tnHash64 value)
    {
        char text[17];
        snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
        return text;
    }
}

class HashTest : public ScriptDebugContextTest
{
protected:
    void SetUp() override
    {
        // A fatal failure only leaves the function it happens in. Without the check, a context
        // that could not be made would go on to lua_register with a null state.
        ASSERT_NO_FATAL_FAILURE(ScriptDebugContextTest::SetUp());
        lua_register(L, "arg_hash_or_string", LuaArgHashOrString);
        lua_register(L, "arg_hash", LuaArgHash);
    }

    void TearDown() override
    {
        // Some tests turn reverse hashing off, and the switch belongs to no context, so it is put
        // back here.
        tnHashEnableReverseHash(true);
        ScriptDebugContextTest::TearDown();
    }

    // Runs code that returns one value and leaves it on the stack; a Lua
    // error leaves its message instead and returns false.
    bool Eval(const char* code)
    {
        // The "=" makes Lua use the name as it stands, which gives the "test:1:" prefix in the
        // expected errors.
        if (luaL_loadbuffer(L, code, strlen(code), "=test"))
            return false;
        return lua_pcall(L, 0, 1, 0) == 0;
    }

    std::string EvalString(const char* code)
    {
        bool ok = Eval(code);
        // Copied before the pop, after which Lua may collect the string. lua_isstring also accepts
        // numbers, so a numeric result comes back as its text.
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return ok ? result : "error: " + result;
    }
};

TEST_F(HashTest, PushInternsOneUserDataPerValue)
{
    tnHash64 value = tnHashString64("interned");
    tnScript::PushHashValue(L, value);
    tnScript::PushHashValue(L, value);
    ASSERT_EQ(2, lua_gettop(L));
    // A raw comparison looks at identity, so this holds only if both pushes gave the same userdata
    // and not just equal ones.
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    EXPECT_TRUE(tnScript::IsHashValue(L, 1));
    EXPECT_EQ(value, tnScript::ArgHash(L, 1));
    // Takes the top copy off the stack; the pop below removes the other.
    lua_setglobal(L, "pushed");
    lua_pop(L, 1);
    EXPECT_EQ("true", EvalString("return tostring(rawequal(pushed, hash('interned')))"));
}

TEST_F(HashTest, ReleasedValueIsReinternedAndStillEqual)
{
    // The global keeps the userdata alive, so what follows is the effect of the release and not of
    // a collection.
    ASSERT_TRUE(Eval("kept = hash('released') return kept"));
    lua_pop(L, 1);

    tnScript::ReleaseHashValue(L, tnHashString64("released"));
    // Releasing a value that is not interned changes nothing.
    tnScript::ReleaseHashValue(L, tnHashString64("never pushed"));
    EXPECT_EQ(0, lua_gettop(L));

    // The new userdata is another object, equal through ==. Table lookup does not use ==, so the
    // key stored under the old object is not found: false, true, nil.
    EXPECT_EQ("false true nil", EvalString("local fresh = hash('released') "
                                           "return tostring(rawequal(fresh, kept)) .. ' ' .. tostring(fresh == kept) .. ' ' .. "
                                           "tostring(({ [kept] = 1 })[fresh])"));
    // The old userdata still works and the new one is interned again.
    EXPECT_EQ("hash: [released]", EvalString("return tostring(kept)"));
    EXPECT_EQ("true", EvalString("return tostring(rawequal(hash('released'), hash('released')))"));
}

// Entries of the context's intern table whose userdata is still alive.
static uint32_t InternedCount(lua_State* L)
{
    tnScript::Context* context = tnScript::GetScriptContext(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_HashInternRef);
    uint32_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        ++count;
        // Drops the value only. lua_next needs the key on top of the stack to find the next entry.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return count;
}

TEST_F(HashTest, UnreferencedValuesAreCollectedAndHeldOnesStayInterned)
{
    // The reverse table would keep every text; the engine runs with it off.
    tnHashEnableReverseHash(false);
    // One hash is held as a table value and the other as a key; both ways have to keep the
    // userdata alive.
    ASSERT_TRUE(Eval("held = { hash('held'), [hash('key')] = 1 } return 0"));
    lua_pop(L, 1);

    // A million distinct hashes made and dropped, then a full collect: the
    // Lua heap in kilobytes and the live entries of the intern table.
    auto round = [&](const char* prefix) {
        std::string code = std::string("for i = 1, 1000000 do local h = hash('") + prefix + "' .. i) end "
                           "collectgarbage('collect') collectgarbage('collect') return collectgarbage('count')";
        EXPECT_TRUE(Eval(code.c_str()));
        const double heap = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return std::make_pair(heap, InternedCount(L));
    };
    const std::pair<double, uint32_t> first = round("/enemy");
    const std::pair<double, uint32_t> second = round("/bullet");
    // Just 'held' and 'key' are left; the million temporary ones are gone from the table.
    EXPECT_EQ(2u, first.second);
    EXPECT_EQ(2u, second.second);
    // The first round serves as the baseline, with any lasting growth of the table already in it.
    // The slack of 1024 KB is about one byte for each hash of the second round, far less than a
    // kept userdata would take.
    EXPECT_LT(second.first, first.first + 1024.0) << "a million more hashes kept " << second.first - first.first << " KB";

    EXPECT_EQ("true true 1", EvalString("return tostring(rawequal(held[1], hash('held'))) .. ' ' .. tostring(held[1] == hash('held')) .. "
                                        "' ' .. tostring(held[hash('key')])"));
    // Released while held: a new userdata, equal by value.
    tnScript::ReleaseHashValue(L, tnHashString64("held"));
    EXPECT_EQ("false true", EvalString("return tostring(rawequal(held[1], hash('held'))) .. ' ' .. tostring(held[1] == hash('held'))"));
}

TEST_F(HashTest, UnknownTextShowsTheDecimalValue)
{
    tnHash64 value = tnHashString64("abc");
    char expected[64];
    snprintf(expected, sizeof(expected), "hash: [%llu (unknown)]", (unsigned long long)value);
    char concat[64];
    // Concatenation uses the bracketed part without the "hash: " in front that tostring gives.
    snprintf(concat, sizeof(concat), "[%llu (unknown)]!", (unsigned long long)value);

    // 'abc' was hashed above with the reverse table on, and turning it off must still leave the
    // text unknown.
    tnHashEnableReverseHash(false);
    EXPECT_EQ(expected, EvalString("return tostring(hash('abc'))"));
    EXPECT_EQ(concat, EvalString("return hash('abc') .. '!'"));
    EXPECT_EQ("a6a0c9c608477507", EvalString("return hash_to_hex(hash('abc'))"));
}

TEST_F(HashTest, ArgHashOrStringTakesHashesAndAllStringBytes)
{
    struct Case { const char* code; std::string expected; };
    // In parentheses the call is not a tail call, so the chunk's frame, which "test:1:" names, is
    // still there when the error is raised. The '\\0' reaches Lua as an escape for a zero byte,
    // and all three bytes have to be hashed. Lua would convert the number 1 to a string, but the
    // reader refuses it.
    const Case cases[] = {
        { "return (arg_hash_or_string('abc'))", Hex(tnHashBuffer64("abc", 3)) },
        { "return (arg_hash_or_string(hash('abc')))", Hex(tnHashString64("abc")) },
        { "return (arg_hash_or_string('a\\0b'))", Hex(tnHashBuffer64("a\0b", 3)) },
        { "return (arg_hash_or_string(1))",
          "error: test:1: bad argument #1 to 'arg_hash_or_string' (hash or string expected, got number)" },
        { "return (arg_hash_or_string({}))",
          "error: test:1: bad argument #1 to 'arg_hash_or_string' (hash or string expected, got table)" },
        { "return (arg_hash({}))", "error: test:1: bad argument #1 to 'arg_hash' (hash expected, got table)" },
        { "return (arg_hash('abc'))", "error: test:1: bad argument #1 to 'arg_hash' (hash expected, got string)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expected, EvalString(c.code));
    }
}

TEST_F(HashTest, DescribeHashOrString)
{
    char buffer[8];
    lua_pushstring(L, "a long text");
    // Eight bytes hold seven characters and the zero, so the text is cut after "a long ".
    EXPECT_STREQ("a long ", tnScript::DescribeHashOrString(L, -1, buffer, sizeof(buffer)));
    lua_pop(L, 1);

    char wide[64];
    tnScript::PushHashValue(L, tnHashString64("desc"));
    EXPECT_STREQ("desc", tnScript::DescribeHashOrString(L, -1, wide, sizeof(wide)));
    tnHashEnableReverseHash(false);
    char decimal[32];
    snprintf(decimal, sizeof(decimal), "%llu", (unsigned long long)tnHashString64("desc"));
    // With no text to look up, the plain decimal value is given, without the brackets tostring
    // adds.
    EXPECT_STREQ(decimal, tnScript::DescribeHashOrString(L, -1, wide, sizeof(wide)));
    tnHashEnableReverseHash(true);
    lua_pop(L, 1);

    lua_pushnumber(L, 12);
    EXPECT_STREQ("<unknown>", tnScript::DescribeHashOrString(L, -1, wide, sizeof(wide)));
    // A number is left a number.
    EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1));
    lua_pop(L, 1);
    lua_newtable(L);
    EXPECT_STREQ("<unknown>", tnScript::DescribeHashOrString(L, -1, wide, sizeof(wide)));
    EXPECT_FALSE(tnScript::IsHashValue(L, -1));
    lua_pop(L, 1);
}

TEST(HashNoContextTest, PushWithoutContextTableStillComparesByValue)
{
    tnScript::Context* context = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(context);
    lua_State* L = tnScript::GetContextLuaState(context);
    // Only shut down, not destroyed: the Lua state can still be used until DestroyContext.
    tnScript::ShutdownContext(context);

    // After shutdown there is no context table to intern in.
    tnScript::PushHashValue(L, 42);
    tnScript::PushHashValue(L, 42);
    // Two separate userdata this time, as nothing is interned. lua_equal, unlike lua_rawequal,
    // uses the metatable and finds them equal by value.
    EXPECT_FALSE(lua_rawequal(L, 1, 2));
    EXPECT_TRUE(lua_equal(L, 1, 2));
    EXPECT_EQ(42u, tnScript::ArgHash(L, 2));
    // There is no table to remove it from, so this must pass without an error.
    tnScript::ReleaseHashValue(L, 42);
    lua_pop(L, 2);
    tnScript::DestroyContext(context);
}
