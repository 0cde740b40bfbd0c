// Native side of json: the converter on documents the parser never makes
// (deeper than the nesting bound, children missing), and its stack use.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_json.h"
#include "script/support/script_test_fixture.h"
#include "tlib/codec/json.h"

namespace
{
    // A document over the text "1": `arrays` nested arrays around the primitive.
    struct NestedDocument
    {
        explicit NestedDocument(int arrays)
        {
            for (int i = 0; i < arrays; ++i)
                m_Nodes.push_back({ tnJson::TYPE_ARRAY, 0, 1, 1, -1 });
            m_Nodes.push_back({ tnJson::TYPE_PRIMITIVE, 0, 1, 0, -1 });
            m_Doc.m_Nodes = m_Nodes.data();
            m_Doc.m_NodeCount = (int)m_Nodes.size();
            m_Doc.m_Json = m_Text;
        }

        std::vector<tnJson::Node> m_Nodes;
        char m_Text[2] = { '1', 0 };
        tnJson::Document m_Doc;
    };
}

class JsonTest : public ScriptContextTest
{
};

TEST_F(JsonTest, NestingIsBoundedLikeTheParser)
{
    struct Case { int arrays; bool converts; };
    const Case kCases[] = { { 1, true }, { (int)tnJson::MAX_DEPTH, true }, { (int)tnJson::MAX_DEPTH + 1, false }, { 5000, false } };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.arrays);
        NestedDocument doc(c.arrays);
        char error[128] = "";
        lua_pushinteger(L, 99);
        int next = tnScript::JsonToLua(L, &doc.m_Doc, 0, error, sizeof(error));
        if (c.converts)
        {
            EXPECT_EQ(c.arrays + 1, next);
            ASSERT_EQ(2, lua_gettop(L));
            for (int i = 0; i < c.arrays; ++i)
            {
                ASSERT_TRUE(lua_istable(L, -1));
                lua_rawgeti(L, -1, 1);
                lua_remove(L, -2);
            }
            EXPECT_EQ(1, lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        else
        {
            EXPECT_EQ(-1, next);
            EXPECT_STREQ("JSON nested deeper than 128 levels.", error);
        }
        // Whatever the conversion pushed before failing is gone.
        ASSERT_EQ(1, lua_gettop(L));
        EXPECT_EQ(99, lua_tointeger(L, 1));
        lua_pop(L, 1);
    }
}

TEST_F(JsonTest, MissingChildrenAreRefused)
{
    char text[] = "{\"a\":[1]}";
    struct Case { const char* name; std::vector<tnJson::Node> nodes; };
    const Case kCases[] = {
        // An object claiming a value after its last node.
        { "object", { { tnJson::TYPE_OBJECT, 0, 9, 2, -1 }, { tnJson::TYPE_STRING, 2, 3, 0, -1 } } },
        // An array whose child is missing, inside an object.
        { "array", { { tnJson::TYPE_OBJECT, 0, 9, 2, -1 }, { tnJson::TYPE_STRING, 2, 3, 0, -1 },
                     { tnJson::TYPE_ARRAY, 5, 8, 1, -1 } } },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        tnJson::Document doc = { const_cast<tnJson::Node*>(c.nodes.data()), (int)c.nodes.size(), text };
        char error[128] = "";
        EXPECT_EQ(-1, tnScript::JsonToLua(L, &doc, 0, error, sizeof(error)));
        EXPECT_STREQ("Unexpected JSON index, unable to parse content.", error);
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(JsonTest, ErrorTextIsCutToTheBuffer)
{
    NestedDocument doc(tnJson::MAX_DEPTH + 1);
    char error[8];
    memset(error, 'x', sizeof(error));
    EXPECT_EQ(-1, tnScript::JsonToLua(L, &doc.m_Doc, 0, error, sizeof(error)));
    EXPECT_STREQ("JSON ne", error);
}

TEST_F(JsonTest, FullLuaStackIsAnErrorNotAnOverflow)
{
    // Close to the Lua C stack limit (8000 slots) there is no room for 128 levels.
    const int kFill = 7900;
    ASSERT_TRUE(lua_checkstack(L, kFill));
    for (int i = 0; i < kFill; ++i)
        lua_pushnil(L);
    NestedDocument doc(2);
    char error[128] = "";
    EXPECT_EQ(-1, tnScript::JsonToLua(L, &doc.m_Doc, 0, error, sizeof(error)));
    EXPECT_STREQ("Not enough Lua stack space to convert JSON.", error);
    EXPECT_EQ(kFill, lua_gettop(L));
    lua_settop(L, 0);
}
