// What a state callback's user data holds is let go of on every path that
// drops the data: destroying the instance, reloading it with or without
// replay, and destroying its context with the instance still in it.
#include "particle/particle_test_util.h"

#include <stdlib.h>

#include "common/log_capture.h"
#include "script/script.h"

using namespace tnParticleTest;

namespace
{
    // As a script module's user data: a Lua value kept by a registry reference.
    struct LuaHolder
    {
        // A reference means something only in the registry it was made in, so the state travels
        // with it.
        lua_State* m_L;
        int        m_Ref;
    };

    // Shared by the tests because the release callback has no other way to report. It is set to
    // zero before each use.
    int g_Releases = 0;

    // The two do the same and differ by address alone, which is what the table of releases looks
    // them up by.
    void IgnoreState(uint32_t, tnHash64, tnParticle::EmitterState, void*) {}
    void OtherState(uint32_t, tnHash64, tnParticle::EmitterState, void*) {}

    // Lets go of the Lua reference but does not free the holder; its memory is left to the
    // particle system.
    void ReleaseHolder(void* user_data)
    {
        LuaHolder* holder = (LuaHolder*)user_data;
        tnScript::Unref(holder->m_L, LUA_REGISTRYINDEX, holder->m_Ref);
        holder->m_Ref = LUA_NOREF;
        ++g_Releases;
    }

    class StateReleaseTest : public ParticleTest
    {
    protected:
        void SetUp() override
        {
            ParticleTest::SetUp();
            L = luaL_newstate();
            g_Releases = 0;
            // Registered before an instance exists, so no user data can be dropped without its
            // release.
            ASSERT_TRUE(tnParticle::SetEmitterStateRelease(IgnoreState, ReleaseHolder));
            Use("basic");
        }

        void TearDown() override
        {
            // The base teardown comes first: whatever it still drops finds the release registered
            // and the Lua state open. Closing the state earlier would leave ReleaseHolder with a
            // dead pointer.
            ParticleTest::TearDown();
            // The table takes no context and outlives this fixture, so the entry is taken out by
            // passing a null release.
            EXPECT_TRUE(tnParticle::SetEmitterStateRelease(IgnoreState, 0));
            lua_close(L);
        }

        tnParticle::InstanceHandle Play(tnParticle::EmitterStateCallback callback = IgnoreState)
        {
            LuaHolder* holder = (LuaHolder*)malloc(sizeof(LuaHolder));
            holder->m_L = L;
            lua_newtable(L);
            // Each call raises the count of Lua references by one, the number the tests watch.
            holder->m_Ref = tnScript::Ref(L, LUA_REGISTRYINDEX);
            tnParticle::EmitterStateCallbackData data;
            data.m_StateChangedCallback = callback;
            data.m_UserData = holder;
            // The callback data is a local that ends with this function; the instance keeps the
            // callback and the holder in its own m_EmitterStateChangedData.
            const tnParticle::InstanceHandle handle = Create(&data);
            tnParticle::StartInstance(m_Context, handle);
            return handle;
        }

        lua_State* L = 0;
    };
}

TEST_F(StateReleaseTest, EveryPathThatDropsTheUserDataReleasesItOnce)
{
    struct Case
    {
        const char* m_Name;
        // Takes the context by its address so that the case which destroys it can also clear the
        // fixture's pointer.
        void (*m_Drop)(tnParticle::Context** context, tnParticle::InstanceHandle handle);
    };
    const Case cases[] = {
        { "destroy", [](tnParticle::Context** c, tnParticle::InstanceHandle h) { tnParticle::DestroyInstance(*c, h); } },
        { "reload", [](tnParticle::Context** c, tnParticle::InstanceHandle h) { tnParticle::ReloadInstance(*c, h, false); } },
        { "replay", [](tnParticle::Context** c, tnParticle::InstanceHandle h) { tnParticle::ReloadInstance(*c, h, true); } },
        { "context", [](tnParticle::Context** c, tnParticle::InstanceHandle) {
              // The drop runs once per handle, three times in all. The first call destroys the
              // context with all three instances in it, and the other two find it null.
              if (*c)
                  tnParticle::DestroyContext(*c);
              *c = 0;
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // With the context case last this does nothing yet, but a case placed after it would need
        // a new context.
        if (!m_Context)
            m_Context = tnParticle::CreateContext(8, 1024);
        tnTest::LogCapture log;
        g_Releases = 0;
        // References held from before would upset a fixed number, so the count is compared with
        // this start.
        const uint32_t refs = tnScript::GetLuaRefCount();
        tnParticle::InstanceHandle handles[3];
        for (tnParticle::InstanceHandle& h : handles)
            h = Play();
        for (int i = 0; i < 5; ++i)
            tnParticle::Update(m_Context, 0.1f, 0);
        // One reference per instance is still held after the updates: playing must not release the
        // data.
        ASSERT_EQ(refs + 3, tnScript::GetLuaRefCount());

        for (tnParticle::InstanceHandle h : handles)
            c.m_Drop(&m_Context, h);
        EXPECT_EQ(refs, tnScript::GetLuaRefCount());
        // Exactly three: fewer would mean a leak, more a second release of the same holder.
        EXPECT_EQ(3, g_Releases);

        // What is left of a reloaded instance has nothing more to release.
        if (m_Context)
        {
            // After a reload this destroys living instances. After the destroy case the handles
            // are stale, and using them must not release anything again.
            for (tnParticle::InstanceHandle h : handles)
                tnParticle::DestroyInstance(m_Context, h);
        }
        EXPECT_EQ(refs, tnScript::GetLuaRefCount());
        EXPECT_EQ(3, g_Releases);
        EXPECT_EQ(0u, log.Count("Unbalanced number of Lua refs")) << log.All();
    }
}

TEST_F(StateReleaseTest, OnlyTheRegisteredCallbacksDataIsHandedToTheRelease)
{
    const uint32_t refs = tnScript::GetLuaRefCount();
    const tnParticle::InstanceHandle other = Play(OtherState);
    const tnParticle::InstanceHandle ours = Play();
    // Read before the instance is destroyed, since the holder goes with it.
    LuaHolder* others = (LuaHolder*)Get(other)->m_EmitterStateChangedData.m_UserData;
    tnScript::Unref(L, LUA_REGISTRYINDEX, others->m_Ref); // nobody else will
    tnParticle::DestroyInstance(m_Context, other);
    EXPECT_EQ(0, g_Releases) << "the other callback's data is only freed";
    tnParticle::DestroyInstance(m_Context, ours);
    EXPECT_EQ(1, g_Releases);
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
}

namespace
{
    // Written by each NthState so that their bodies differ. A linker may fold identical functions
    // into one address, and the table could not tell such callbacks apart.
    int g_LastState = 0;
    // Distinct functions, one per number.
    template <int N>
    void NthState(uint32_t, tnHash64, tnParticle::EmitterState, void*) { g_LastState = N; }
}

TEST_F(StateReleaseTest, TheTableHoldsEightCallbacks)
{
    // IgnoreState holds one entry already; seven more fill the rest.
    const tnParticle::EmitterStateCallback more[] = { NthState<1>, NthState<2>, NthState<3>, NthState<4>,
                                                      NthState<5>, NthState<6>, NthState<7> };
    for (tnParticle::EmitterStateCallback callback : more)
        EXPECT_TRUE(tnParticle::SetEmitterStateRelease(callback, ReleaseHolder));
    tnTest::LogCapture log;
    // The ninth callback is refused with a logged error and a false result; none of the eight
    // entries is pushed out for it.
    EXPECT_FALSE(tnParticle::SetEmitterStateRelease(OtherState, ReleaseHolder));
    EXPECT_EQ(1u, log.CountLine("ERROR:PARTICLE: No room for the release of another state callback (8).")) << log.All();
    EXPECT_TRUE(tnParticle::SetEmitterStateRelease(IgnoreState, ReleaseHolder)) << "a callback already in takes no more room";
    // A null callback is refused.
    EXPECT_FALSE(tnParticle::SetEmitterStateRelease(0, ReleaseHolder));

    // A forgotten callback frees its room.
    EXPECT_TRUE(tnParticle::SetEmitterStateRelease(more[0], 0));
    EXPECT_TRUE(tnParticle::SetEmitterStateRelease(OtherState, ReleaseHolder));
    // The first of these has been forgotten already, so this also shows that forgetting twice
    // succeeds. The entry for IgnoreState is left to TearDown.
    for (tnParticle::EmitterStateCallback callback : more)
        EXPECT_TRUE(tnParticle::SetEmitterStateRelease(callback, 0));
    EXPECT_TRUE(tnParticle::SetEmitterStateRelease(OtherState, 0));
}
