// Timer worlds: delayed and repeating callbacks keyed by versioned handles,
// one world per script world, and the Lua module `timer` built on them.
#ifndef TN_SCRIPT_SCRIPT_TIMER_H
#define TN_SCRIPT_SCRIPT_TIMER_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include "tlib/core/index_pool.h"

namespace tnScript
{
    struct TimerWorld;

    // (world version at creation << 16) | slot
    typedef uint32_t HTimer;

    // Slot 0xffff lies beyond MAX_TIMERS, so this never names a timer.
    static const HTimer INVALID_TIMER_HANDLE = 0xffffffffu;

    enum TimerEventType
    {
        TIMER_EVENT_TRIGGER_WILL_DIE    = 0,
        TIMER_EVENT_TRIGGER_WILL_REPEAT = 1,
        TIMER_EVENT_CANCELLED           = 2,
    };

    enum
    {
        MAX_TIMERS              = 65000,
        TIMER_INITIAL_CAPACITY  = 8,
        TIMER_CAPACITY_GROWTH   = 16,
    };

    // time_elapsed: seconds since the timer was scheduled or last triggered.
    typedef void (*TimerCallback)(TimerWorld* timer_world, TimerEventType event_type, HTimer timer_handle,
                                  float time_elapsed, void* owner, void* user_data);

    struct Timer
    {
        TimerCallback m_Callback;
        // Identity of the owning script instance; never dereferenced.
        void*         m_Owner;
        void*         m_UserData;
        HTimer        m_Handle;
        float         m_Remaining; // seconds until the next trigger
        float         m_Delay;     // seconds
        uint32_t      m_Repeat  : 1;
        // Cleared when the timer triggers for good, is cancelled or killed.
        uint32_t      m_IsAlive : 1;
    };

    struct TimerWorld
    {
        // Dense: a removed timer's place is taken by the last one.
        tnArray<Timer>    m_Timers;
        // Slot -> index in m_Timers.
        tnArray<uint16_t> m_IndexLookup;
        tnIndexPool16     m_IndexPool;
        // Bumped by every removal pass, so stale handles stop matching reused slots.
        uint16_t          m_Version;
        // Removals are deferred to the end of an update while set.
        uint16_t          m_InUpdate : 1;
    };

    TimerWorld* NewTimerWorld();
    void        DeleteTimerWorld(TimerWorld* timer_world);

    // delay in seconds, >= 0. INVALID_TIMER_HANDLE when the world holds MAX_TIMERS.
    HTimer   AddTimer(TimerWorld* timer_world, float delay, bool repeat, TimerCallback timer_callback, void* owner, void* user_data);
    // True when a live timer was cancelled; its callback gets TIMER_EVENT_CANCELLED.
    bool     CancelTimer(TimerWorld* timer_world, HTimer timer_handle);
    // Kills every timer of the owner without calling back; returns how many were alive.
    uint32_t KillTimers(TimerWorld* timer_world, void* owner);
    // dt in seconds. Timers added by callbacks during the update wait for the next one.
    void     UpdateTimers(TimerWorld* timer_world, float dt);
}

#endif
