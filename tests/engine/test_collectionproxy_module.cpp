// collectionproxy.missing_resources in a game run from its archive: the
// prototypes of the proxied collection that the archive left out are
// answered as their lowercase hexadecimal digests, each once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>

#include "common/private_xvfb.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"
#include "tlib/codec/crypt.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    class CollectionProxyModule : public tnTest::EngineTest
    {
    };

    // The SHA-256 of a compiled file of the game, as tnpack lists it.
    std::string Digest(const std::string& relative)
    {
        const std::string bytes = tnTest::ReadFile(tnTest::GameDir("missing") + relative);
        uint8_t digest[32];
        tnCrypt::HashSha256((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), digest);
        static const char HEX[] = "0123456789abcdef";
        std::string text;
        for (uint8_t b : digest)
        {
            text += HEX[b >> 4];
            text += HEX[b & 15];
        }
        return text;
    }
}

TEST_F(CollectionProxyModule, MissingResourcesAreTheLeftOutPrototypesEachOnce)
{
    // The live-update folder of the project goes under the data home.
    setenv("XDG_DATA_HOME", m_Dir.File("data").c_str(), 1);
    ASSERT_TRUE(NewEngineWith({"tnengine", std::string(TN_PACKED_MISSING_DIR) + "/game.projectc"}));
    Step();
    lua_State* L = tnScript::GetContextLuaState(m_Engine->m_GOScriptContext);
    lua_getglobal(L, "missing");
    ASSERT_TRUE(lua_istable(L, -1));
    std::set<std::string> missing;
    const int count = (int)lua_objlen(L, -1);
    for (int i = 1; i <= count; ++i)
    {
        lua_rawgeti(L, -1, i);
        missing.insert(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    EXPECT_EQ(2, count);
    EXPECT_EQ((std::set<std::string>{Digest("/logic/piece.goc"), Digest("/logic/other.goc")}), missing);
}
