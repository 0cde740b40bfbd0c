// Timer worlds through their native interface, and the `timer` module run
// from Lua inside script instances of a stepped script world.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "script/script.h"
#include "script/script_timer.h"
#include "script/support/script_test_fixture.h"
#include "tlib/core/hash.h"

using tnScript::HTimer;
using tnScript::INVALID_TIMER_HANDLE;

// ---- Native timer worlds ----

namespace
{
    // One callback call as the tests see it: every argument except the world pointer, so a test
    // can check type, handle, elapsed time, owner and user data after the fact.
    struct Event
    {
        tnScript::TimerEventType m_Type;
        HTimer                   m_Handle;
        float                    m_Elapsed;
        void*                    m_Owner;
        void*                    m_UserData;
    };

    // Filled by RecordEvent in call order and shared by all native tests, so SetUp empties it
    // before each one.
    std::vector<Event> g_Events;

    void RecordEvent(tnScript::TimerWorld*, tnScript::TimerEventType type, HTimer handle, float elapsed, void* owner, void* user_data)
    {
        g_Events.push_back(Event{ type, handle, elapsed, owner, user_data });
    }

    // Kills the timers of the owner its user data names, from inside an update.
    void KillOwnerOfUserData(tnScript::TimerWorld* world, tnScript::TimerEventType type, HTimer handle, float elapsed, void* owner, void* user_data)
    {
        // Recorded first, so the test can tell from g_Events that this timer triggered and the one
        // it kills did not.
        RecordEvent(world, type, handle, elapsed, owner, user_data);
        uint32_t size = world->m_Timers.Size();
        // The user data pointer serves as the owner key here, and exactly one timer must belong to
        // it. The size is taken before the kill because the array must not shrink while the update
        // is still walking it.
        EXPECT_EQ(1u, tnScript::KillTimers(world, user_data));
        EXPECT_EQ(size, world->m_Timers.Size()) << "removal waits for the compaction";
    }

    // Breaks the rule that a world may not be deleted while it updates, and is used only by the
    // death test below.
    void DeleteWorldInCallback(tnScript::TimerWorld* world, tnScript::TimerEventType, HTimer, float, void*, void*)
    {
        tnScript::DeleteTimerWorld(world);
    }

    // Version in the upper 16 bits, slot in the lower 16. MakeHandle(1, 1) is 65537 and
    // MakeHandle(0, 0) is 0, so zero is a valid handle. The slot must stay below 65536 or it would
    // spill into the version bits.
    HTimer MakeHandle(uint32_t version, uint32_t slot)
    {
        return (version << 16) | slot;
    }
}

class TimerWorldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Events.clear();
        m_World = tnScript::NewTimerWorld();
    }

    void TearDown() override
    {
        tnScript::DeleteTimerWorld(m_World);
    }

    // The fixture's own m_UserData address goes along as user data, which lets tests check that
    // the pointer comes back unchanged. The owner is null unless a test needs to tell owners
    // apart.
    HTimer Add(float delay, bool repeat, void* owner = 0)
    {
        return tnScript::AddTimer(m_World, delay, repeat, RecordEvent, owner, &m_UserData);
    }

    tnScript::TimerWorld* m_World;
    int                   m_UserData = 0;
};

TEST_F(TimerWorldTest, HandlesCarryVersionAndSlot)
{
    // Slots are handed out in rising order from a fresh world, all under version 0.
    EXPECT_EQ(MakeHandle(0, 0), Add(1, false));
    EXPECT_EQ(MakeHandle(0, 1), Add(1, false));
    EXPECT_EQ(MakeHandle(0, 2), Add(1, false));

    // Cancelling reports back through the timer's own callback before CancelTimer returns, with an
    // elapsed time of 0, because the timer never triggered.
    EXPECT_TRUE(tnScript::CancelTimer(m_World, MakeHandle(0, 1)));
    ASSERT_EQ(1u, g_Events.size());
    EXPECT_EQ(tnScript::TIMER_EVENT_CANCELLED, g_Events[0].m_Type);
    EXPECT_EQ(MakeHandle(0, 1), g_Events[0].m_Handle);
    EXPECT_EQ(0.f, g_Events[0].m_Elapsed);
    EXPECT_EQ((void*)&m_UserData, g_Events[0].m_UserData);
    EXPECT_EQ(2u, m_World->m_Timers.Size()) << "removed at once outside an update";
    // The removal raised the version, which is what makes the next handle for slot 1 differ from
    // the cancelled one.
    EXPECT_EQ(1u, m_World->m_Version);

    // The freed slot comes back first, under the new version; the old handle stays dead.
    EXPECT_EQ(MakeHandle(1, 1), Add(1, false));
    // Three ways to miss: slot 1 is in use again but under version 1, the invalid handle matches
    // nothing, and slot 7 lies inside the initial lookup of 8 but was never given out. None of
    // them may call a callback, so the event count stays at 1.
    EXPECT_FALSE(tnScript::CancelTimer(m_World, MakeHandle(0, 1)));
    EXPECT_FALSE(tnScript::CancelTimer(m_World, INVALID_TIMER_HANDLE));
    EXPECT_FALSE(tnScript::CancelTimer(m_World, MakeHandle(0, 7)));
    EXPECT_EQ(1u, g_Events.size());
}

TEST_F(TimerWorldTest, StorageGrowsBySixteen)
{
    // A new world has room for 8. The ninth timer forces one growth step of 16, giving 24, which
    // is enough for all 20. The timer array, the lookup and the index pool must grow together,
    // since each slot needs an entry in all of them.
    EXPECT_EQ(8u, m_World->m_Timers.Capacity());
    EXPECT_EQ(8u, m_World->m_IndexLookup.Size());
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(MakeHandle(0, i), Add(1, false));
    EXPECT_EQ(24u, m_World->m_Timers.Capacity());
    EXPECT_EQ(24u, m_World->m_IndexLookup.Size());
    EXPECT_EQ(24u, m_World->m_IndexPool.Capacity());
}

TEST_F(TimerWorldTest, BufferFullAtMaxTimers)
{
    tnTest::LogCapture log;
    for (uint32_t i = 0; i < tnScript::MAX_TIMERS; ++i)
        ASSERT_NE(INVALID_TIMER_HANDLE, Add(1, false));
    // Growth lands exactly on the limit: 8 + 4062 * 16 = 65000. Nothing may be logged until a
    // timer is really refused.
    EXPECT_EQ((uint32_t)tnScript::MAX_TIMERS, m_World->m_Timers.Capacity());
    EXPECT_EQ((uint32_t)tnScript::MAX_TIMERS, m_World->m_IndexLookup.Size());
    EXPECT_EQ(0u, log.Size());

    // One timer too many yields the invalid handle and a single log line, not an assertion.
    EXPECT_EQ(INVALID_TIMER_HANDLE, Add(1, false));
    EXPECT_EQ(1u, log.Count("Timer could not be stored since the timer buffer is full (65000)."));

    // A cancelled timer makes room again.
    EXPECT_TRUE(tnScript::CancelTimer(m_World, MakeHandle(0, 64999)));
    // Every other slot is taken, so the new timer can only get the freed slot 64999, now under
    // version 1.
    EXPECT_EQ(MakeHandle(1, 64999), Add(1, false));
}

TEST_F(TimerWorldTest, KillTimersIsSilentAndPerOwner)
{
    // Only the addresses matter: they serve as two distinct owner keys.
    int a = 0, b = 0;
    Add(1, false, &a);
    Add(1, true, &b);
    Add(1, true, &a);
    Add(0, false, &a);
    HTimer kept = Add(1, false, &b);

    // Three of the five timers belong to a. Unlike CancelTimer, killing calls no callback, and the
    // version rises once for the whole call, not once per timer.
    EXPECT_EQ(3u, tnScript::KillTimers(m_World, &a));
    EXPECT_TRUE(g_Events.empty());
    EXPECT_EQ(2u, m_World->m_Timers.Size());
    EXPECT_EQ(1u, m_World->m_Version);
    // A kill that finds nothing returns 0 and leaves the version alone.
    EXPECT_EQ(0u, tnScript::KillTimers(m_World, &a));
    EXPECT_EQ(1u, m_World->m_Version);

    // One second is enough to trigger everything that is left: the repeating timer and the
    // one-shot, both owned by b. An event with another owner would mean that a killed timer
    // survived.
    tnScript::UpdateTimers(m_World, 1);
    ASSERT_EQ(2u, g_Events.size());
    for (const Event& e : g_Events)
        EXPECT_EQ((void*)&b, e.m_Owner);
    EXPECT_FALSE(tnScript::CancelTimer(m_World, kept)) << "one-shot already triggered";
}

TEST_F(TimerWorldTest, KillDuringUpdateDefersRemoval)
{
    int b = 0;
    // The killing timer has a null owner and carries &b as user data, so it removes the timer
    // added after it but not itself.
    tnScript::AddTimer(m_World, 0, false, KillOwnerOfUserData, 0, &b);
    Add(0, false, &b);
    tnScript::UpdateTimers(m_World, 1);
    // Only the killing timer triggered; the killed one was skipped.
    ASSERT_EQ(1u, g_Events.size());
    // The compaction at the end of the update drops both the killed timer and the one-shot that
    // has just triggered.
    EXPECT_EQ(0u, m_World->m_Timers.Size());
    // Once for the kill, once for the compaction.
    EXPECT_EQ(2u, m_World->m_Version);
}

TEST_F(TimerWorldTest, RepeatingTimerLandsWithinOnePeriod)
{
    // A negative remaining means that no exact value is expected, and only the range checks apply.
    struct Case { float delay; float dt; float elapsed; float remaining; };
    // With a period of 1 and a step of 3.5, the timer is 2.5 overdue, and whole periods are added
    // until 0.5 remains. A step that hits the period exactly leaves a full period, not 0. With
    // 0.25 and 0.3 the timer is 0.05 late, so 0.2 remains.
    const Case kCases[] = {
        { 1.f, 3.5f, 3.5f, 0.5f },
        { 1.f, 1.f, 1.f, 1.f },
        { 0.25f, 0.3f, 0.3f, 0.2f },
        // Tiny periods against long steps must not round below zero.
        { 1e-10f, 10.f, 10.f, -1.f },
        { 1e-45f, 1.f, 1.f, -1.f },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.delay);
        SCOPED_TRACE(c.dt);
        // Also drops the cancel event left by the previous case, so that the count below covers
        // this update only.
        g_Events.clear();
        HTimer handle = Add(c.delay, true);
        tnScript::UpdateTimers(m_World, c.dt);
        // However many periods fit into the step, the callback runs once.
        ASSERT_EQ(1u, g_Events.size());
        EXPECT_EQ(tnScript::TIMER_EVENT_TRIGGER_WILL_REPEAT, g_Events[0].m_Type);
        EXPECT_NEAR(c.elapsed, g_Events[0].m_Elapsed, 1e-5f);
        // The low 16 bits of the handle are the slot, and the lookup turns the slot into the
        // timer's current position in the array. The slot is not itself an index into m_Timers.
        const tnScript::Timer& timer = m_World->m_Timers[m_World->m_IndexLookup[handle & 0xffff]];
        // The remaining time must lie in (0, delay]. For the 1e-45 case, the smallest positive
        // float, the delay itself is the only value that fits.
        EXPECT_GT(timer.m_Remaining, 0.f);
        EXPECT_LE(timer.m_Remaining, c.delay);
        if (c.remaining >= 0.f)
        {
            EXPECT_NEAR(c.remaining, timer.m_Remaining, 1e-5f);
        }
        // Leaves the world empty, so the next case's update triggers only its own timer.
        EXPECT_TRUE(tnScript::CancelTimer(m_World, handle));
    }
}

TEST_F(TimerWorldTest, DeathOnBadArguments)
{
    // The statement of a death test runs in a child process, so m_World in this process is
    // untouched. The text is matched against what the failed assertion prints.
    EXPECT_DEATH(Add(-1, false), "delay >= 0.f");
    EXPECT_DEATH(tnScript::AddTimer(m_World, 1, false, 0, 0, 0), "timer_callback != 0x0");
    EXPECT_DEATH(tnScript::AddTimer(0, 1, false, RecordEvent, 0, 0), "timer_world != 0x0");
}

TEST_F(TimerWorldTest, DeathOnDeleteDuringUpdate)
{
    tnScript::AddTimer(m_World, 0, false, DeleteWorldInCallback, 0, 0);
    // The update, and the deletion inside it, happen in the child process. Here the world still
    // holds its timer, and TearDown deletes it as usual.
    EXPECT_DEATH(tnScript::UpdateTimers(m_World, 1), "timer_world->m_InUpdate == 0");
}

// ---- The timer module in script worlds ----

using scripttest::TestInstance;

namespace
{
    // Exposed to Lua as current(), so a callback can report which instance was current while it
    // ran.
    int PushCurrentInstance(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnScript::GetCurrentInstance(L);
        return 1;
    }

    // Hash of the 18 characters without the terminating zero. It has to equal the key under which
    // the timer world is stored in the script world, or the lookups in the test below find
    // nothing.
    const uint32_t TIMER_WORLD_KEY = tnHashBuffer32("__tn_timer_world__", 18);
}

// Runs Lua code against real timers by stepping a script world. Tests make instances with
// NewInstance, start timers through Run, advance time with Step, and check with LiveRefs that no
// callback record is left behind.
class TimerScriptTest : public ScriptContextTest
{
public:
    void SetUp() override
    {
        // Reset before the context is built, so the count starts from zero for each test.
        tnScript::ResetLuaRefCount();
        ASSERT_NO_FATAL_FAILURE(ScriptContextTest::SetUp());
        RegisterInstanceType("timer_test_instance", false);
        lua_register(L, "current", PushCurrentInstance);
        m_World = tnScript::CreateScriptWorld(m_Context);
        // Taken after the world exists, so references held by the setup itself do not count as
        // live timers.
        m_BaseRefs = tnScript::GetLuaRefCount();
    }

    void TearDown() override
    {
        if (HasFailure())
            fprintf(stderr, "%s", m_Log.All().c_str());
        // No instance may stay current while the world goes away, and the world has to go before
        // the base class tears down the context it was created from.
        ClearCurrent();
        tnScript::DestroyScriptWorld(m_World);
        ScriptContextTest::TearDown();
    }

    // with_world runs the instance init hooks.
    TestInstance* NewInstance(const char* global, bool with_world = true)
    {
        TestInstance* instance = MakeInstance("timer_test_instance", global);
        // Without the init hooks an instance has no timer world, which NoTimerWorld relies on.
        if (with_world)
            InitInstance(m_World, global);
        return instance;
    }

    void DeleteInstance(const char* global, TestInstance* instance)
    {
        FinalizeInstance(m_World, global, instance);
    }

    // Runs code with the instance named by global current (none for null).
    int Run(const char* global, const char* code)
    {
        if (global)
            MakeCurrent(global);
        // Stays -1 when the code does not compile, so a caller expecting 0 fails in that case as
        // well.
        int status = -1;
        if (luaL_loadbuffer(L, code, strlen(code), "=test"))
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        else
        {
            status = tnScript::ProtectedCall(L, 0, 0);
        }
        // Done on every path, so no instance stays current between calls, and a later Run with a
        // null global really runs without one.
        ClearCurrent();
        return status;
    }

    // Timers have no clock of their own in these tests: they advance only by the dt given here.
    void Step(float dt)
    {
        tnScript::StepScriptWorld(m_World, dt);
    }

    // Each pending timer holds one reference to its callback record, so this equals the number of
    // timers alive. The signed result turns a release too many into a negative number instead of a
    // huge one.
    int32_t LiveRefs()
    {
        return (int32_t)(tnScript::GetLuaRefCount() - m_BaseRefs);
    }

    tnTest::LogCapture     m_Log;
    tnScript::ScriptWorld* m_World;
    uint32_t               m_BaseRefs;
};

TEST_F(TimerScriptTest, ModuleTable)
{
    // The invalid handle reaches Lua as the unsigned value 4294967295, not as -1.
    ASSERT_EQ(0, Run(0, "assert(timer.INVALID_TIMER_HANDLE == 4294967295)\n"
                        "assert(type(timer.delay) == 'function' and type(timer.cancel) == 'function')"));
}

TEST_F(TimerScriptTest, WorldStoredInWorldAndInstanceTables)
{
    // The lookup replaces the key on the stack with the value found, so one pop is enough to
    // balance it.
    lua_pushinteger(L, TIMER_WORLD_KEY);
    tnScript::GetScriptWorldValue(m_World);
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    void* timer_world = lua_touserdata(L, -1);
    lua_pop(L, 1);

    TestInstance* a = NewInstance("a");
    // GetInstanceContextValue reads from the current instance, so one has to be set first. The
    // pointer must be the same one the world holds.
    MakeCurrent("a");
    lua_pushinteger(L, TIMER_WORLD_KEY);
    tnScript::GetInstanceContextValue(L);
    EXPECT_EQ(timer_world, lua_touserdata(L, -1));
    lua_pop(L, 1);
    ClearCurrent();

    DeleteInstance("a", a);
}

TEST_F(TimerScriptTest, FirstHandleIsZeroAndCancelAnswersOnce)
{
    TestInstance* a = NewInstance("a");
    // Handle 0 belongs to a real timer, so scripts must compare against INVALID_TIMER_HANDLE, not
    // against 0. The last two arguments lie outside the unsigned 32-bit range and must not match
    // any timer.
    ASSERT_EQ(0, Run("a", "fired = 0\n"
                          "h0 = timer.delay(1, false, function() fired = fired + 1 end)\n"
                          "h1 = timer.delay(1, false, function() fired = fired + 1 end)\n"
                          "assert(h0 == 0 and h1 == 1, h0 .. ' ' .. h1)\n"
                          "assert(timer.cancel(h0) == true)\n"
                          "assert(timer.cancel(h0) == false)\n"
                          "assert(timer.cancel(-1) == false and timer.cancel(4294967296) == false)"));
    EXPECT_EQ(1, LiveRefs()) << "the cancelled record is released";
    // Triggers h1, the only timer left. fired would be 2 if the cancelled h0 had run too.
    Step(1);
    ASSERT_EQ(0, Run("a", "assert(fired == 1, fired)\n"
                          "assert(timer.cancel(h1) == false, 'one-shot already triggered')"));
    EXPECT_EQ(0, LiveRefs());
    DeleteInstance("a", a);
}

TEST_F(TimerScriptTest, TriggerTimes)
{
    // fired: the elapsed times passed in each step, each step closed by "|".
    struct Case { const char* delay; bool repeat; std::vector<float> steps; const char* fired; };
    // The elapsed time is not simply the last step: a 2 s timer stepped by 1 s passes 2. After a
    // skip it counts from the last period boundary: the step of 3.5 passes the one at 3, so 0.5
    // plus two steps of 0.25 gives the final 1. A repeating timer with delay 0 triggers on each
    // update.
    const Case kCases[] = {
        // Missed periods are skipped: one trigger, then 0.5 s remain.
        { "1", true, { 3.5f, 0.25f, 0.25f }, "3.5||1|" },
        { "1", true, { 1.f, 1.f }, "1|1|" },
        { "0", false, { 0.5f, 0.5f }, "0.5||" },
        { "0", true, { 0.5f, 0.5f, 0.5f }, "0.5|0.5|0.5|" },
        { "2", false, { 1.f, 1.f, 1.f }, "|2||" },
        { "0.5", false, { 0.75f }, "0.75|" },
    };
    TestInstance* a = NewInstance("a");
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.delay);
        SCOPED_TRACE(c.repeat);
        std::string code = std::string("fired = ''\n"
                                       "handle = timer.delay(") + c.delay + (c.repeat ? ", true" : ", false") +
                           ", function(self, h, t) fired = fired .. string.format('%g', t) end)";
        ASSERT_EQ(0, Run("a", code.c_str()));
        for (float dt : c.steps)
        {
            Step(dt);
            // Closes the step even when nothing triggered, so an empty field shows a silent
            // update.
            ASSERT_EQ(0, Run(0, "fired = fired .. '|'"));
        }
        lua_getglobal(L, "fired");
        EXPECT_STREQ(c.fired, lua_tostring(L, -1));
        lua_pop(L, 1);
        // Stops the repeating timers before the next case. The result is not checked, because a
        // one-shot has already gone and gives false.
        ASSERT_EQ(0, Run("a", "timer.cancel(handle)"));
    }
    EXPECT_EQ(0, LiveRefs());
    DeleteInstance("a", a);
}

TEST_F(TimerScriptTest, CallbackRunsInItsOwnInstance)
{
    NewInstance("a");
    NewInstance("b");
    ASSERT_EQ(0, Run("a", "handle = timer.delay(0.5, false, function(self, h, t)\n"
                          "  got_self, got_current, got_handle, got_time = self, current(), h, t\n"
                          "end)"));
    // b is made current so that the step has something to restore after running a's callback.
    MakeCurrent("b");
    Step(1);
    // Pushes the expected and the actual instance for a raw comparison, and both are popped below.
    lua_getglobal(L, "b");
    tnScript::GetCurrentInstance(L);
    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "the previous instance is current again";
    lua_pop(L, 2);
    ClearCurrent();
    // The timer asked for 0.5 s but the step was 1 s, and the callback gets the time that really
    // passed.
    ASSERT_EQ(0, Run(0, "assert(rawequal(got_self, a) and rawequal(got_current, a))\n"
                        "assert(got_handle == handle and got_time == 1, got_time)"));
}

TEST_F(TimerScriptTest, CancelInsideCallbacks)
{
    TestInstance* a = NewInstance("a");
    // All four timers are due in the same update and run in the order they were added. Cancelling
    // second from within first must answer true once and then false, although its storage is not
    // freed until the update ends. The garbage collection in own checks that a callback survives
    // cancelling itself while it is still running.
    ASSERT_EQ(0, Run("a", "calls = {}\n"
                          // Cancels a timer that this update has not reached yet.
                          "first = timer.delay(1, false, function()\n"
                          "  calls[#calls + 1] = 'first'\n"
                          "  c1, c2 = timer.cancel(second), timer.cancel(second)\n"
                          "end)\n"
                          "second = timer.delay(1, false, function() calls[#calls + 1] = 'second' end)\n"
                          // Cancels its own one-shot timer.
                          "own = timer.delay(1, false, function(self, h)\n"
                          "  calls[#calls + 1] = 'own'\n"
                          "  own_cancel = timer.cancel(h)\n"
                          "  collectgarbage()\n"
                          "end)\n"
                          "rep = timer.delay(1, true, function(self, h)\n"
                          "  calls[#calls + 1] = 'rep'\n"
                          "  timer.cancel(h)\n"
                          "end)"));
    Step(1);
    // A second step shows that rep, which cancelled itself, does not come back.
    Step(1);
    ASSERT_EQ(0, Run(0, "assert(table.concat(calls, ' ') == 'first own rep', table.concat(calls, ' '))\n"
                        "assert(c1 == true and c2 == false)\n"
                        "assert(own_cancel == true)"));
    // These messages would show that a record was released twice, or that references were lost,
    // when a callback cancels its own timer.
    EXPECT_EQ(0u, m_Log.Count("Failed to unregister callback"));
    EXPECT_EQ(0u, m_Log.Count("Unbalanced number of Lua refs"));
    EXPECT_EQ(0, LiveRefs());
    DeleteInstance("a", a);
}

TEST_F(TimerScriptTest, TimerAddedInCallbackWaitsForNextUpdate)
{
    NewInstance("a");
    // A delay of 0 would let inner run at once if the update also visited timers added while it is
    // running.
    ASSERT_EQ(0, Run("a", "calls = ''\n"
                          "timer.delay(0, false, function()\n"
                          "  calls = calls .. 'outer '\n"
                          "  timer.delay(0, false, function() calls = calls .. 'inner ' end)\n"
                          "end)"));
    Step(1);
    ASSERT_EQ(0, Run(0, "assert(calls == 'outer ', calls)"));
    Step(1);
    // The second update runs inner alone, since outer was a one-shot.
    ASSERT_EQ(0, Run(0, "assert(calls == 'outer inner ', calls)"));
    EXPECT_EQ(0, LiveRefs());
}

TEST_F(TimerScriptTest, DeletedInstanceTakesItsTimers)
{
    TestInstance* a = NewInstance("a");
    TestInstance* b = NewInstance("b");
    ASSERT_EQ(0, Run("a", "calls = ''\n"
                          "a_handle = timer.delay(1, false, function() calls = calls .. 'a1 ' end)\n"
                          "timer.delay(1, true, function() calls = calls .. 'a2 ' end)\n"
                          "timer.delay(0, false, function() calls = calls .. 'a3 ' end)"));
    ASSERT_EQ(0, Run("b", "timer.delay(1, false, function() calls = calls .. 'b ' end)"));
    // Three timers of a and one of b.
    EXPECT_EQ(4, LiveRefs());

    // Finalizing the instance kills its timers, so three of the four records go at once, without
    // waiting for a step.
    DeleteInstance("a", a);
    EXPECT_EQ(1, LiveRefs()) << "killed timers release their records";
    Step(1);
    // Both instances share one Lua state, so b can read a_handle, but the handle no longer names a
    // timer.
    ASSERT_EQ(0, Run("b", "assert(calls == 'b ', calls)\n"
                          "assert(timer.cancel(a_handle) == false)"));
    EXPECT_EQ(0, LiveRefs());
    DeleteInstance("b", b);
}

TEST_F(TimerScriptTest, InstanceDeletedDuringUpdate)
{
    TestInstance* a = NewInstance("a");
    NewInstance("b");
    // The first callback deletes the very instance it runs in. The second timer of a is due in the
    // same update and must be skipped, while b's still triggers.
    ASSERT_EQ(0, Run("a", "calls = ''\n"
                          "timer.delay(1, false, function() calls = calls .. 'a1 ' ; delete_a() end)\n"
                          "timer.delay(1, true, function() calls = calls .. 'a2 ' end)"));
    ASSERT_EQ(0, Run("b", "timer.delay(1, false, function() calls = calls .. 'b ' end)"));
    struct Deleter
    {
        static int DeleteA(lua_State* L)
        {
            // The fixture travels as a light userdata upvalue, because a plain Lua C function has
            // no other link to the test.
            TimerScriptTest* self = (TimerScriptTest*)lua_touserdata(L, lua_upvalueindex(1));
            lua_getglobal(L, "a");
            TestInstance* a = (TestInstance*)lua_touserdata(L, -1);
            lua_pop(L, 1);
            // Final hooks run with the dying instance current; restore the caller's afterwards.
            tnScript::GetCurrentInstance(L);
            // The caller's instance stays on the Lua stack across this call, and
            // SetCurrentInstance takes it off again.
            self->DeleteInstance("a", a);
            tnScript::SetCurrentInstance(L);
            return 0;
        }
    };
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, Deleter::DeleteA, 1);
    lua_setglobal(L, "delete_a");

    // The first step covers the deletion during the update, the second shows that the repeating
    // timer of a is really gone.
    Step(1);
    Step(1);
    ASSERT_EQ(0, Run(0, "assert(calls == 'a1 b ', calls)"));
    EXPECT_EQ(0, LiveRefs());
    (void)a;
}

TEST_F(TimerScriptTest, BufferFullThroughLua)
{
    TestInstance* a = NewInstance("a");
    // All timers share one Lua function, yet each has its own record, hence 65000 references
    // below. The refused call returns the invalid handle and does not raise an error.
    ASSERT_EQ(0, Run("a", "local f = function() end\n"
                          "for i = 1, 65000 do assert(timer.delay(1, false, f) ~= timer.INVALID_TIMER_HANDLE) end\n"
                          "assert(timer.delay(1, false, f) == timer.INVALID_TIMER_HANDLE)"));
    EXPECT_EQ(1u, m_Log.Count("Timer could not be stored since the timer buffer is full (65000)."));
    EXPECT_EQ(65000, LiveRefs()) << "the refused timer's record is released";
    // Killing a full buffer in one go must release each record.
    DeleteInstance("a", a);
    EXPECT_EQ(0, LiveRefs());
}

TEST_F(TimerScriptTest, DelayArgumentErrors)
{
    struct Case { const char* call; const char* error; };
    const Case kCases[] = {
        { "timer.delay(-1, false, f)", "timer.delay does not support negative delay times" },
        { "timer.delay(-math.huge, false, f)", "timer.delay does not support negative delay times" },
        // Rounds to -0 as a float, but is negative all the same.
        { "timer.delay(-1e-300, false, f)", "timer.delay does not support negative delay times" },
        // NaN fails every comparison; it must not reach the world's assertion.
        { "timer.delay(0/0, false, f)", "timer.delay does not support negative delay times" },
        { "timer.delay('x', false, f)", "number expected, got string" },
        { "timer.delay(1, nil, f)", "boolean expected, got nil" },
        { "timer.delay(1, false, 'f')", "function expected, got string" },
        { "timer.cancel('x')", "number expected, got string" },
    };
    TestInstance* a = NewInstance("a");
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.call);
        // pcall catches the error so the chunk can inspect its text. The search is plain, so dots
        // in the expected message are not taken as pattern characters.
        std::string code = std::string("local f = function() end\n"
                                       "local ok, err = pcall(function() return ") + c.call + " end)\n"
                           "assert(not ok)\n"
                           "assert(err:find('" + c.error + "', 1, true), err)";
        EXPECT_EQ(0, Run("a", code.c_str()));
    }
    // A call refused for its arguments must not leave a callback record behind.
    EXPECT_EQ(0, LiveRefs());
    // Huge delays are kept and never trigger.
    ASSERT_EQ(0, Run("a", "fired = false\n"
                          "for _, d in ipairs({ 1e300, math.huge }) do\n"
                          "  assert(timer.delay(d, true, function() fired = true end) ~= timer.INVALID_TIMER_HANDLE)\n"
                          "end"));
    // 1e300 does not fit in a float, whose largest value is about 3.4e38. A step of 1e30 does, and
    // must still fall short of both delays.
    Step(1e30f);
    ASSERT_EQ(0, Run(0, "assert(not fired)"));
    DeleteInstance("a", a);
}

TEST_F(TimerScriptTest, NoTimerWorld)
{
    // Made without the init hooks, so no timer world is ever put into its table.
    NewInstance("lonely", false);
    struct Case { const char* instance; };
    const Case kCases[] = { { "lonely" }, { 0 } };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.instance ? c.instance : "no instance");
        // The count below is per case, so lines from the previous case must go.
        m_Log.Clear();
        ASSERT_EQ(0, Run(c.instance, "assert(timer.delay(0, false, function() end) == timer.INVALID_TIMER_HANDLE)\n"
                                     "assert(timer.cancel(0) == false)"));
        // Exactly one line for the two calls: delay reports the missing world, while cancel just
        // answers false.
        EXPECT_EQ(1u, m_Log.Count("Unable to create a timer, the lua context does not have a timer world"));
    }
    EXPECT_EQ(0, LiveRefs());
}
