// Timer worlds and the Lua module `timer`: each script world owns a timer
// world, stepped with the script world's time step; Lua timers call back into
// the instance that created them and die with it.
#include "script/script_timer.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

#include "script/script.h"

namespace tnScript
{
    static const char TIMER_WORLD_NAME[] = "__tn_timer_world__";
    static const uint32_t TIMER_WORLD_KEY = tnHashBuffer32(TIMER_WORLD_NAME, sizeof(TIMER_WORLD_NAME) - 1);

    static inline uint32_t HandleSlot(HTimer handle)
    {
        return handle & 0xffff;
    }

    static uint32_t GrownCapacity(uint32_t capacity)
    {
        return capacity >= MAX_TIMERS - TIMER_CAPACITY_GROWTH ? (uint32_t)MAX_TIMERS : capacity + TIMER_CAPACITY_GROWTH;
    }

    TimerWorld* NewTimerWorld()
    {
        TimerWorld* timer_world = new TimerWorld();
        timer_world->m_Timers.SetCapacity(TIMER_INITIAL_CAPACITY);
        timer_world->m_IndexLookup.SetCapacity(TIMER_INITIAL_CAPACITY);
        timer_world->m_IndexLookup.SetSize(TIMER_INITIAL_CAPACITY);
        memset(timer_world->m_IndexLookup.Begin(), 0, sizeof(uint16_t) * TIMER_INITIAL_CAPACITY);
        timer_world->m_IndexPool.SetCapacity(TIMER_INITIAL_CAPACITY);
        timer_world->m_Version = 0;
        timer_world->m_InUpdate = 0;
        return timer_world;
    }

    void DeleteTimerWorld(TimerWorld* timer_world)
    {
        if (!timer_world)
            return;
        TN_ASSERT(timer_world->m_InUpdate == 0);
        delete timer_world;
    }

    // The last timer moves into the freed index.
    static void FreeTimer(TimerWorld* timer_world, Timer& timer)
    {
        TN_ASSERT(timer.m_IsAlive == 0);
        uint32_t slot = HandleSlot(timer.m_Handle);
        uint16_t index = timer_world->m_IndexLookup[slot];
        timer_world->m_IndexPool.Push((uint16_t)slot);
        timer_world->m_IndexLookup[HandleSlot(timer_world->m_Timers.Back().m_Handle)] = index;
        timer_world->m_Timers.EraseSwap(index);
    }

    HTimer AddTimer(TimerWorld* timer_world, float delay, bool repeat, TimerCallback timer_callback, void* owner, void* user_data)
    {
        TN_ASSERT(timer_world != 0x0);
        TN_ASSERT(delay >= 0.f);
        TN_ASSERT(timer_callback != 0x0);

        if (timer_world->m_Timers.Size() >= MAX_TIMERS)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Timer could not be stored since the timer buffer is full (%d).", (int)MAX_TIMERS);
            return INVALID_TIMER_HANDLE;
        }

        // Every timer, dead ones awaiting compaction included, holds a slot,
        // so a world below MAX_TIMERS timers can always gain a slot.
        if (timer_world->m_IndexPool.Remaining() == 0)
        {
            uint32_t old_capacity = timer_world->m_IndexPool.Capacity();
            uint32_t capacity = GrownCapacity(old_capacity);
            timer_world->m_IndexPool.SetCapacity((uint16_t)capacity);
            tnArray<uint16_t>& lookup = timer_world->m_IndexLookup;
            lookup.SetCapacity(capacity);
            lookup.SetSize(capacity);
            memset(lookup.Begin() + old_capacity, 0, sizeof(uint16_t) * (capacity - old_capacity));
        }

        uint16_t slot = timer_world->m_IndexPool.Pop();
        if (timer_world->m_Timers.Full())
            timer_world->m_Timers.SetCapacity(GrownCapacity(timer_world->m_Timers.Capacity()));

        uint32_t index = timer_world->m_Timers.Size();
        timer_world->m_Timers.SetSize(index + 1);
        Timer& timer = timer_world->m_Timers[index];
        timer.m_Handle = ((uint32_t)timer_world->m_Version << 16) | slot;
        timer.m_Owner = owner;
        timer_world->m_IndexLookup[slot] = (uint16_t)index;
        timer.m_Remaining = delay;
        timer.m_Delay = delay;
        timer.m_UserData = user_data;
        timer.m_Callback = timer_callback;
        timer.m_Repeat = repeat ? 1 : 0;
        timer.m_IsAlive = 1;
        return timer.m_Handle;
    }

    // The live timer the handle names, or null.
    static Timer* FindTimer(TimerWorld* timer_world, HTimer timer_handle)
    {
        uint32_t slot = HandleSlot(timer_handle);
        if (slot >= timer_world->m_IndexLookup.Size())
            return 0;
        uint32_t index = timer_world->m_IndexLookup[slot];
        if (index >= timer_world->m_Timers.Size())
            return 0;
        Timer* timer = &timer_world->m_Timers[index];
        return timer->m_Handle == timer_handle ? timer : 0;
    }

    bool CancelTimer(TimerWorld* timer_world, HTimer timer_handle)
    {
        Timer* timer = FindTimer(timer_world, timer_handle);
        if (!timer || !timer->m_IsAlive)
            return false;

        timer->m_IsAlive = 0;
        timer->m_Callback(timer_world, TIMER_EVENT_CANCELLED, timer_handle, 0.f, timer->m_Owner, timer->m_UserData);

        if (!timer_world->m_InUpdate)
        {
            // Looked up again: the callback may have added or removed timers,
            // or already freed this one through KillTimers.
            timer = FindTimer(timer_world, timer_handle);
            if (timer && !timer->m_IsAlive)
                FreeTimer(timer_world, *timer);
            ++timer_world->m_Version;
        }
        return true;
    }

    uint32_t KillTimers(TimerWorld* timer_world, void* owner)
    {
        uint32_t killed = 0;
        uint32_t i = 0;
        while (i < timer_world->m_Timers.Size())
        {
            Timer& timer = timer_world->m_Timers[i];
            if (timer.m_Owner != owner)
            {
                ++i;
                continue;
            }
            if (timer.m_IsAlive)
            {
                timer.m_IsAlive = 0;
                ++killed;
            }
            // Outside an update the moved-in timer is examined next.
            if (timer_world->m_InUpdate)
                ++i;
            else
                FreeTimer(timer_world, timer);
        }
        if (killed > 0)
            ++timer_world->m_Version;
        return killed;
    }

    void UpdateTimers(TimerWorld* timer_world, float dt)
    {
        TN_PROFILE("TimerWorld", "Update");

        timer_world->m_InUpdate = 1;
        // Timers added by callbacks are appended beyond n; nothing is removed
        // until the compaction, so indices below n stay put.
        const uint32_t n = timer_world->m_Timers.Size();
        TN_PROFILE_COUNTER("timerc", n);

        // Outside an update no dead timer is kept, and inside one only a
        // callback can kill one: without a call there is nothing to compact.
        bool called = false;
        Timer* timers = timer_world->m_Timers.Begin();
        for (uint32_t i = 0; i < n; ++i)
        {
            Timer* timer = &timers[i];
            if (!timer->m_IsAlive)
                continue;
            timer->m_Remaining -= dt;
            if (timer->m_Remaining > 0.f)
                continue;

            called = true;
            const bool repeat = timer->m_Repeat != 0;
            const float elapsed = timer->m_Delay - timer->m_Remaining;
            timer->m_Callback(timer_world, repeat ? TIMER_EVENT_TRIGGER_WILL_REPEAT : TIMER_EVENT_TRIGGER_WILL_DIE,
                              timer->m_Handle, elapsed, timer->m_Owner, timer->m_UserData);

            // The callback may have added timers and moved the storage.
            timers = timer_world->m_Timers.Begin();
            timer = &timers[i];
            if (!timer->m_IsAlive)
                continue;
            if (!repeat)
            {
                timer->m_IsAlive = 0;
            }
            else if (timer->m_Delay == 0.f)
            {
                timer->m_Remaining = 0.f;
            }
            else
            {
                // Skips whole missed periods, landing in (0, delay]: the value of
                // r + floor(1 - r / delay) * delay, but fmodf is exact, so a tiny
                // delay against a long step cannot round below zero.
                timer->m_Remaining = timer->m_Delay - fmodf(-timer->m_Remaining, timer->m_Delay);
                TN_ASSERT(timer->m_Remaining >= 0.f);
            }
        }

        timer_world->m_InUpdate = 0;
        if (!called)
            return;

        bool freed = false;
        uint32_t i = 0;
        while (i < timer_world->m_Timers.Size())
        {
            Timer& timer = timer_world->m_Timers[i];
            if (timer.m_IsAlive)
            {
                ++i;
                continue;
            }
            FreeTimer(timer_world, timer);
            freed = true;
        }
        if (freed)
            ++timer_world->m_Version;
    }

    // ---- Lua glue ----

    struct TimerCallbackArgs
    {
        HTimer m_Handle;
        float  m_Elapsed;
    };

    static void PushTimerCallbackArgs(lua_State* L, void* user_data)
    {
        const TimerCallbackArgs* args = (const TimerCallbackArgs*)user_data;
        lua_pushinteger(L, (lua_Integer)args->m_Handle);
        lua_pushnumber(L, args->m_Elapsed);
    }

    static void LuaTimerCallback(TimerWorld*, TimerEventType event_type, HTimer timer_handle, float time_elapsed, void*, void* user_data)
    {
        LuaCallback* cbk = (LuaCallback*)user_data;
        if (!IsCallbackAlive(cbk))
            return;
        lua_State* L = cbk->m_L;
        TN_LUA_STACK_CHECK(L, 0);

        if (event_type != TIMER_EVENT_CANCELLED)
        {
            // The record is a userdata held only by its registry reference, which
            // the function drops when it cancels its own timer: the stack keeps
            // the record alive until the call is over.
            lua_rawgeti(L, LUA_REGISTRYINDEX, cbk->m_CallbackInfoRef);
            TimerCallbackArgs args = { timer_handle, time_elapsed };
            RunCallback(cbk, PushTimerCallbackArgs, &args);
            if (event_type == TIMER_EVENT_TRIGGER_WILL_DIE && IsCallbackAlive(cbk))
                DeleteCallback(cbk);
            lua_pop(L, 1);
            return;
        }
        DeleteCallback(cbk);
    }

    // Releases the records of the owner's live Lua timers, which are about to
    // be killed without an event. The owner's context table must still exist.
    static void ReleaseLuaTimers(TimerWorld* timer_world, void* owner)
    {
        for (uint32_t i = 0; i < timer_world->m_Timers.Size(); ++i)
        {
            Timer& timer = timer_world->m_Timers[i];
            if (!timer.m_IsAlive || timer.m_Callback != LuaTimerCallback || timer.m_Owner != owner)
                continue;
            LuaCallback* cbk = (LuaCallback*)timer.m_UserData;
            if (IsCallbackAlive(cbk))
                DeleteCallback(cbk);
        }
    }

    static TimerWorld* GetInstanceTimerWorld(lua_State* L)
    {
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        GetInstanceContextValue(L);
        TimerWorld* timer_world = lua_islightuserdata(L, -1) ? (TimerWorld*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return timer_world;
    }

    static int TimerDelay(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        double delay = luaL_checknumber(L, 1);
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        // Written so that NaN is refused too.
        if (!(delay >= 0.0))
            return lua_stack_check.RaiseError("timer.delay does not support negative delay times");
        const bool repeat = lua_toboolean(L, 2) != 0;

        TimerWorld* timer_world = GetInstanceTimerWorld(L);
        if (!timer_world)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unable to create a timer, the lua context does not have a timer world");
            lua_pushinteger(L, (lua_Integer)INVALID_TIMER_HANDLE);
            return 1;
        }

        LuaCallback* cbk = NewCallback(L, 3);
        if (!cbk)
        {
            lua_pushinteger(L, (lua_Integer)INVALID_TIMER_HANDLE);
            return 1;
        }
        // A finite double beyond the float range has no float value; such a timer never triggers anyway.
        float delay_seconds = delay > FLT_MAX ? FLT_MAX : (float)delay;
        HTimer handle = AddTimer(timer_world, delay_seconds, repeat, LuaTimerCallback, GetCurrentInstanceAddress(L), cbk);
        if (handle == INVALID_TIMER_HANDLE)
            DeleteCallback(cbk);
        lua_pushinteger(L, (lua_Integer)handle);
        return 1;
    }

    static int TimerCancel(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_Integer handle = luaL_checkinteger(L, 1);
        TimerWorld* timer_world = GetInstanceTimerWorld(L);
        // Out-of-range numbers would alias real handles when cut to 32 bits.
        bool cancelled = timer_world && handle >= 0 && handle <= (lua_Integer)INVALID_TIMER_HANDLE &&
                         CancelTimer(timer_world, (HTimer)handle);
        lua_pushboolean(L, cancelled);
        return 1;
    }

    static const luaL_Reg TIMER_FUNCTIONS[] =
    {
        { "delay",  TimerDelay },
        { "cancel", TimerCancel },
        { 0, 0 }
    };

    // ---- Context hooks ----

    static lua_State* WorldLuaState(ScriptWorld* script_world)
    {
        return GetContextLuaState(GetScriptWorldContext(script_world));
    }

    static TimerWorld* GetWorldTimerWorld(ScriptWorld* script_world)
    {
        lua_State* L = WorldLuaState(script_world);
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        GetScriptWorldValue(script_world);
        TimerWorld* timer_world = lua_islightuserdata(L, -1) ? (TimerWorld*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return timer_world;
    }

    static void TimerInitContext(Context* context)
    {
        lua_State* L = GetContextLuaState(context);
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "timer", TIMER_FUNCTIONS);
        lua_pushinteger(L, (lua_Integer)INVALID_TIMER_HANDLE);
        lua_setfield(L, -2, "INVALID_TIMER_HANDLE");
        lua_pop(L, 1);
    }

    static void TimerNewWorld(ScriptWorld* script_world)
    {
        lua_State* L = WorldLuaState(script_world);
        TN_LUA_STACK_CHECK(L, 0);
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        lua_pushlightuserdata(L, NewTimerWorld());
        SetScriptWorldValue(script_world);
    }

    static void TimerDeleteWorld(ScriptWorld* script_world)
    {
        lua_State* L = WorldLuaState(script_world);
        TN_LUA_STACK_CHECK(L, 0);
        TimerWorld* timer_world = GetWorldTimerWorld(script_world);
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        lua_pushnil(L);
        SetScriptWorldValue(script_world);
        DeleteTimerWorld(timer_world);
    }

    static void TimerUpdateWorld(ScriptWorld* script_world, float dt)
    {
        lua_State* L = WorldLuaState(script_world);
        TN_LUA_STACK_CHECK(L, 0);
        TimerWorld* timer_world = GetWorldTimerWorld(script_world);
        if (timer_world)
            UpdateTimers(timer_world, dt);
    }

    static void TimerInitInstance(ScriptWorld* script_world)
    {
        lua_State* L = WorldLuaState(script_world);
        TN_LUA_STACK_CHECK(L, 0);
        TimerWorld* timer_world = GetWorldTimerWorld(script_world);
        if (!timer_world)
            return;
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        lua_pushlightuserdata(L, timer_world);
        SetInstanceContextValue(L);
    }

    static void TimerFinalInstance(ScriptWorld* script_world)
    {
        lua_State* L = WorldLuaState(script_world);
        TN_LUA_STACK_CHECK(L, 0);
        TimerWorld* timer_world = GetWorldTimerWorld(script_world);
        void* owner = GetCurrentInstanceAddress(L);
        if (timer_world && owner)
        {
            // Killed timers get no event, so their records are released here.
            ReleaseLuaTimers(timer_world, owner);
            KillTimers(timer_world, owner);
        }
        lua_pushinteger(L, (lua_Integer)TIMER_WORLD_KEY);
        lua_pushnil(L);
        SetInstanceContextValue(L);
    }

    static const ContextHooks TIMER_HOOKS =
    {
        TimerInitContext,
        0,
        0,
        TimerNewWorld,
        TimerDeleteWorld,
        TimerUpdateWorld,
        TimerInitInstance,
        TimerFinalInstance,
    };

    TN_SCRIPT_MODULE(Timer, "timer", MODULE_ORDER_TIMER, 0, &TIMER_HOOKS, 0);
}
