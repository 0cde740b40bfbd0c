// Frame profiler. One spin lock guards the scope table, the counters, the
// current profile's sample reservation and counter values, the free list, the
// flags and the string pool. Only a sample's elapsed time is written outside
// it, by the sampling thread.
#include "tlib/diag/profile.h"

#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/thread/spinlock.h"
#include "tlib/core/stringpool.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"
#include "tlib/tlib.h"

namespace tnProfile
{
    // One record collects while finished ones are read. With three, a caller can hold two finished
    // profiles; the next NextFrame then waits until one is released.
    static const uint32_t PROFILE_COUNT = 3;
    // Distinct threads whose samples enter the scope totals of one frame. Samples of threads
    // beyond that stay in the profile but are left out of the totals.
    static const uint32_t MAX_THREADS = 64;
    static const uint32_t THREAD_SET_BUCKETS = 16;
    static const uint32_t STRING_TABLE_BUCKETS = 1024;
    static const uint32_t STRING_TABLE_CAPACITY = 1536;
    // Largest sort done on the stack; bigger profiles sort on the heap.
    static const uint32_t MAX_STACK_SORT = 16384;
    // The peak frame time is refreshed at least this often, in frames.
    static const uint32_t PEAK_FRAMES = 60;

    // Each thread's id + 1; 0 until the thread first samples.
    static tnThread::TlsKey g_ThreadIdKey = tnThread::AllocTls();
    // Incremented before use, so the first thread gets 1 and is stored as id 0. That leaves 0 in
    // the thread's slot free to mean "not numbered yet".
    static uint32_t         g_ThreadIdCounter = 0;

    // Not held while log lines are written, because logging may come back into the profiler.
    static tnSpinlock::Spinlock g_Lock = 0;

    // Samples and scope data hold pointers into this array and call sites keep indices into it, so
    // it is allocated once, never shrinks, and outlives Finalize.
    static tnArray<Scope>              g_Scopes;
    // Counter i has its value in m_CounterData[i] of the current profile. Unlike the scopes, the
    // counters are forgotten by Finalize and by a new Initialize.
    static tnArray<Counter>            g_Counters;
    // Names are not compared, so two names with the same hash share one counter.
    static tnHashTable32<uint32_t>     g_CounterLookup; // name hash -> counter index
    // Keyed by address, not by text: equal names stored at two addresses take two entries.
    static tnHashTable64<const char*>  g_StringTable;   // name pointer -> name
    // Replaced by Initialize and deleted by Finalize, so the pool's strings belong to one
    // initialised period.
    static tnStringPool::HStringPool   g_StringPool = 0;

    // Flags are read outside the lock: always accessed atomically.
    static bool g_Initialized = false;
    // Neither Initialize nor Finalize touches it, so a pause stays in force across both.
    static bool g_Paused = false;
    // This flag and the next two record that something did not fit during the current frame.
    // NextFrame clears them.
    static bool g_OutOfScopes = false;
    static bool g_OutOfSamples = false;
    static bool g_OutOfCounters = false;

    static uint64_t g_TicksPerSecond = 1000000;
    // Differences are taken in unsigned 32-bit arithmetic, so they survive a wrap: start
    // 0xFFFFFFF0 and now 0x10 give 0x20, or 32 ticks. At one tick per microsecond the range is
    // about 71 minutes.
    static uint32_t g_FrameStart = 0; // low 32 bits of the tick counter

    // Milliseconds. Keeps its old value through a frame in which thread 0 stored no sample.
    static float    g_MaxFrameTime = 0.0f;
    static float    g_MaxFrameTimePeak = 0.0f;
    static uint32_t g_PeakFrameCounter = 0;

    static Profile           g_Profiles[PROFILE_COUNT];
    // Current after Finalize: it holds nothing, so every sample goes to the dummy.
    static Profile           g_EmptyProfile;
    // Null until the first Initialize, which is why BeginSample and RegisterScope test it.
    static Profile*          g_CurrentProfile = 0;
    // Profiles that are neither current nor handed out by NextFrame. Their order has no meaning.
    static tnArray<Profile*> g_FreeProfiles;

    // Absorbs samples that cannot be stored. One per thread, so that the
    // threads writing into it do not race.
    static thread_local Sample t_DummySample;

    // Relaxed order is enough because a flag publishes no other data: tables and profiles are read
    // under the lock, whatever the flag said.
    static inline bool LoadFlag(const bool* flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
    static inline void StoreFlag(bool* flag, bool value) { __atomic_store_n(flag, value, __ATOMIC_RELAXED); }

    // Binds every registered scope to its entry and zeroes the totals. The binding has to be
    // redone for each new current profile, because RegisterScope writes just the profile that is
    // current at that moment. The scope data must have room for all registered scopes.
    static void ResetScopeData(Profile* profile)
    {
        for (uint32_t i = 0; i < g_Scopes.Size(); ++i)
        {
            ScopeData& data = profile->m_ScopeData[i];
            data.m_Scope = &g_Scopes[i];
            data.m_Elapsed = 0;
            data.m_Count = 0;
        }
    }

    // May be called again after Finalize: scopes are kept, while counters, strings and samples
    // start empty.
    void Initialize(uint32_t max_scopes, uint32_t max_samples, uint32_t max_counters)
    {
        // Leaves the initialised flag false, so call sites that register from now on get
        // INVALID_INDEX and cost little more than a test.
        if (!tnLib::DebugEnabled())
            return;

        // A capacity of 0 means the first initialisation, where any scope count is accepted.
        if (g_Scopes.Capacity() != 0 && max_scopes != g_Scopes.Capacity())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Failed to initialize profiler. It's not valid change number of scopes.");
            TN_ASSERT(0);
        }

        tnSpinlock::ScopedLock lock(&g_Lock);

        // The table keeps its buffer across initialisations, so a later one just empties it.
        if (g_StringTable.Capacity() == 0)
            g_StringTable.SetCapacity(STRING_TABLE_BUCKETS, STRING_TABLE_CAPACITY);
        else
            g_StringTable.Clear();
        if (g_StringPool)
            tnStringPool::Delete(g_StringPool);
        g_StringPool = tnStringPool::New();

        // Skipped on later calls: call sites hold indices from the first period in function
        // statics, and those must go on naming the same scopes.
        if (g_Scopes.Capacity() == 0)
            g_Scopes.SetCapacity(max_scopes);
        g_FreeProfiles.SetCapacity(PROFILE_COUNT);
        g_FreeProfiles.SetSize(0);

        for (uint32_t i = 0; i < PROFILE_COUNT; ++i)
        {
            Profile* profile = &g_Profiles[i];
            profile->m_Samples.SetCapacity(max_samples);
            profile->m_Samples.SetSize(0);
            profile->m_CounterData.SetCapacity(max_counters);
            // Full size from the start, so that counter index n can be written as soon as it is
            // registered. The sample array instead grows from 0 within its capacity.
            profile->m_CounterData.SetSize(max_counters);
            if (max_counters)
                memset((void*)profile->m_CounterData.Begin(), 0, sizeof(CounterData) * max_counters);
            profile->m_ScopeData.SetCapacity(max_scopes);
            profile->m_ScopeData.SetSize(max_scopes);
            if (max_scopes)
                memset((void*)profile->m_ScopeData.Begin(), 0, sizeof(ScopeData) * max_scopes);
            profile->m_ScopeCount = 0;
            profile->m_CounterCount = 0;
            g_FreeProfiles.Push(profile);
        }

        // The first profile starts collecting and the other two stay free.
        g_CurrentProfile = g_FreeProfiles[0];
        g_FreeProfiles.EraseSwap(0);
        ResetScopeData(g_CurrentProfile);

        // The lookup may have another size than before: start from a fresh table.
        tnHashTable32<uint32_t> lookup;
        // The swap leaves the old table in the local variable, which releases it on return.
        g_CounterLookup.Swap(lookup);
        // Two buckets for three counters, but at least 16: 128 counters give 256 / 3 = 85 buckets,
        // while 8 would give 5 and are raised to 16.
        g_CounterLookup.SetCapacity(std::max(16u, 2 * max_counters / 3), max_counters);
        g_Counters.SetCapacity(max_counters);
        g_Counters.SetSize(0);

        g_TicksPerSecond = GetTicksPerSecond();
        __atomic_store_n(&g_FrameStart, (uint32_t)GetNowTicks(), __ATOMIC_RELAXED);
        StoreFlag(&g_Initialized, true);
    }

    // Releases samples, counters and strings, but keeps the scope table and the profiles' scope
    // data, because the scope indices held by call sites stay in use.
    void Finalize()
    {
        tnSpinlock::ScopedLock lock(&g_Lock);
        for (uint32_t i = 0; i < PROFILE_COUNT; ++i)
        {
            g_Profiles[i].m_Samples.SetCapacity(0);
            g_Profiles[i].m_CounterData.SetCapacity(0);
        }
        g_CounterLookup.Clear();
        g_Counters.SetCapacity(0);
        // An empty record instead of null lets late callers run the normal path: BeginSample finds
        // it full, and iterating over it visits nothing.
        g_CurrentProfile = &g_EmptyProfile;
        g_StringTable.Clear();
        if (g_StringPool)
        {
            tnStringPool::Delete(g_StringPool);
            g_StringPool = 0;
        }
        StoreFlag(&g_Initialized, false);
    }

    bool IsInitialized()
    {
        return LoadFlag(&g_Initialized);
    }

    // Adds a scope's outermost sample to its total. A sample still open has elapsed 0: it raises
    // the count but adds no time. The load is atomic because the owning thread may be ending the
    // sample right now.
    static void AddPending(Profile* profile, Scope* scope)
    {
        Sample* pending = scope->m_PendingSample;
        ScopeData& data = profile->m_ScopeData[scope->m_Index];
        data.m_Elapsed += __atomic_load_n(&pending->m_Elapsed, __ATOMIC_RELAXED);
        data.m_Count++;
    }

    // What the totals computation has to report. It runs under the lock, and a
    // log line may reach code that profiles (the log server posts a message),
    // so the lines are written once the lock is released.
    struct TotalsReport
    {
        // More than MAX_THREADS threads sampled in the frame.
        bool m_ThreadSetExceeded;
        // A sample name found no room in g_StringTable, so IterateStrings will not report it.
        bool m_StringTableFull;
    };

    // Totals per scope, each thread's nested samples of one scope counted once.
    // Runs under the lock.
    static void ComputeScopeTotals(Profile* profile, TotalsReport* report)
    {
        // The set lives in a stack buffer, so nothing is allocated while the spin lock is held.
        // The assertion checks that the hand-computed storage is large enough for the table's own
        // layout.
        const uint32_t set_size = tnHashTable32<uint32_t>::BufferSize(THREAD_SET_BUCKETS, MAX_THREADS);
        alignas(8) uint8_t set_storage[THREAD_SET_BUCKETS * sizeof(uint32_t) + MAX_THREADS * sizeof(tnHashTable32<uint32_t>::Entry)];
        TN_ASSERT(set_size <= sizeof(set_storage));
        tnHashTable32<uint32_t> thread_set(set_storage, THREAD_SET_BUCKETS, MAX_THREADS);
        uint16_t threads[MAX_THREADS];
        uint32_t thread_count = 0;

        Sample* samples = profile->m_Samples.Begin();
        uint32_t sample_count = profile->m_Samples.Size();

        for (uint32_t i = 0; i < sample_count; ++i)
        {
            uint32_t thread_id = samples[i].m_ThreadId;
            // The table serves as a set: a found entry means the thread is already listed, and the
            // stored 1 has no meaning.
            if (thread_set.Get(thread_id))
                continue;
            if (thread_set.Full())
            {
                report->m_ThreadSetExceeded = true;
                // Threads collected so far are still totalled.
                break;
            }
            thread_set.Put(thread_id, 1);
            threads[thread_count++] = (uint16_t)thread_id;
        }

        uint32_t scope_count = g_Scopes.Size();
        Scope* scopes = g_Scopes.Begin();

        // One pass over the samples per thread, since m_PendingSample holds one sample per scope.
        // Mixing threads would make samples that merely overlap in time look nested.
        for (uint32_t t = 0; t < thread_count; ++t)
        {
            uint16_t thread_id = threads[t];
            for (uint32_t i = 0; i < scope_count; ++i)
                scopes[i].m_PendingSample = 0;

            for (uint32_t i = 0; i < sample_count; ++i)
            {
                Sample* sample = &samples[i];

                uint64_t key = (uint64_t)(uintptr_t)sample->m_Name;
                // Done before the thread test, so names are recorded even for samples of threads
                // that did not fit into the set.
                if (!g_StringTable.Get(key))
                {
                    if (g_StringTable.Full())
                    {
                        // Warned once per frame: the same table stays full for every later sample.
                        report->m_StringTableFull = true;
                    }
                    else
                    {
                        g_StringTable.Put(key, sample->m_Name);
                    }
                }

                if (sample->m_ThreadId != thread_id)
                    continue;

                Scope* scope = sample->m_Scope;
                Sample* pending = scope->m_PendingSample;
                // Example for one scope and thread: a sample at 0 lasting 100 becomes pending, one
                // at 20 lasting 30 is skipped as nested, and one at 120 lasting 30 adds the first
                // and becomes pending. The final flush adds it too: elapsed 130, count 2.
                if (!pending)
                {
                    scope->m_PendingSample = sample;
                    continue;
                }
                // Summed in 64 bits because start plus elapsed can pass 32 bits: 0xFFFFFFF0 + 0x20
                // would wrap to 0x10, and nested samples would be counted again.
                uint64_t pending_end = (uint64_t)pending->m_Start + __atomic_load_n(&pending->m_Elapsed, __ATOMIC_RELAXED);
                // The end is exclusive: a sample starting exactly where the pending one ended
                // counts on its own. This test relies on a thread's samples being stored in the
                // order they began.
                if (sample->m_Start >= pending->m_Start && (uint64_t)sample->m_Start < pending_end)
                    continue; // nested in the pending sample
                AddPending(profile, scope);
                scope->m_PendingSample = sample;
            }

            // The last pending sample of each scope has no successor to push it out, so it is
            // added here. Clearing the pointer leaves no scope referring into this profile's
            // samples.
            for (uint32_t i = 0; i < scope_count; ++i)
            {
                if (scopes[i].m_PendingSample)
                {
                    AddPending(profile, &scopes[i]);
                    scopes[i].m_PendingSample = 0;
                }
            }

            // Frame time is measured on thread 0 alone, the first thread that ever stored a
            // sample.
            if (thread_id == 0)
            {
                // The scope with the largest total stands for the whole frame. At this point the
                // totals also include threads handled in earlier passes.
                uint32_t max_elapsed = 0;
                for (uint32_t i = 0; i < scope_count; ++i)
                    max_elapsed = std::max(max_elapsed, profile->m_ScopeData[i].m_Elapsed);
                // Ticks to milliseconds: 16667 ticks * 1000 / 1000000 = 16.667.
                g_MaxFrameTime = (float)((double)max_elapsed * 1000.0 / (double)g_TicksPerSecond);

                g_PeakFrameCounter++;
                // A higher time replaces the peak at once. Otherwise the peak holds for 60 frames
                // and the 61st sets it to its own time, even a lower one, so an old spike fades
                // out.
                if (g_PeakFrameCounter > PEAK_FRAMES || g_MaxFrameTime > g_MaxFrameTimePeak)
                {
                    g_MaxFrameTimePeak = g_MaxFrameTime;
                    g_PeakFrameCounter = 0;
                }
            }
        }
    }

    Profile* NextFrame()
    {
        if (!LoadFlag(&g_Initialized))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "tnProfile is not initialized");
            // Null before the first Initialize and the empty record after Finalize. ReleaseFrame
            // ignores either while the profiler is not initialised.
            return g_CurrentProfile;
        }

        tnSpinlock::Lock(&g_Lock);
        Profile* finished = g_CurrentProfile;
        TotalsReport report = { false, false };
        ComputeScopeTotals(finished, &report);
        // Fixes how many entries the iterators visit; scopes and counters registered later have no
        // data in this profile.
        finished->m_ScopeCount = g_Scopes.Size();
        finished->m_CounterCount = g_Counters.Size();

        uint32_t tries = 0;
        // The lock is dropped during the sleep so that ReleaseFrame can return a profile, and the
        // list is tested again once it is retaken.
        while (g_FreeProfiles.Empty())
        {
            tnSpinlock::Unlock(&g_Lock);
            tnTime::Sleep(4000);
            if (++tries % 100 == 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Waiting for a free profile...");
            tnSpinlock::Lock(&g_Lock);
        }

        Profile* next = g_FreeProfiles[0];
        g_FreeProfiles.EraseSwap(0);
        ResetScopeData(next);
        // Counters registered while another profile was current are not bound here yet, so every
        // entry is bound again and starts the frame at 0.
        for (uint32_t i = 0; i < g_Counters.Size(); ++i)
        {
            CounterData& data = next->m_CounterData[i];
            data.m_Counter = &g_Counters[i];
            data.m_Value = 0;
        }
        next->m_Samples.SetSize(0);
        g_CurrentProfile = next;

        // Set after the wait, so time spent waiting for a free profile is not part of the new
        // frame.
        __atomic_store_n(&g_FrameStart, (uint32_t)GetNowTicks(), __ATOMIC_RELAXED);
        StoreFlag(&g_OutOfScopes, false);
        StoreFlag(&g_OutOfSamples, false);
        StoreFlag(&g_OutOfCounters, false);
        tnSpinlock::Unlock(&g_Lock);

        if (report.m_ThreadSetExceeded)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Thread set exceeded in profiler!");
        if (report.m_StringTableFull)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "String table full in profiler");
        return finished;
    }

    // Call it once for each profile NextFrame returned, and don't read the profile afterwards,
    // since a later NextFrame empties and reuses it. After Finalize nothing is pushed, because
    // Initialize rebuilds the free list with all three.
    void ReleaseFrame(Profile* profile)
    {
        if (!LoadFlag(&g_Initialized) || !profile)
            return;
        tnSpinlock::ScopedLock lock(&g_Lock);
        g_FreeProfiles.Push(profile);
    }

    uint32_t HashName(const char* name, uint32_t length)
    {
        return tnHashBufferNoReverse32(name, length);
    }

    // Returns the existing index for a known name, else appends. The match is by hash alone, and
    // the pointer is stored without copying, so the text must outlive the scope table. Before the
    // first Initialize the table has no capacity and the answer is INVALID_INDEX.
    uint32_t RegisterScope(const char* name)
    {
        uint32_t hash = HashName(name, (uint32_t)strlen(name));
        tnSpinlock::ScopedLock lock(&g_Lock);

        uint32_t n = g_Scopes.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            if (g_Scopes[i].m_NameHash == hash)
                return i;
        }
        if (g_Scopes.Full())
        {
            StoreFlag(&g_OutOfScopes, true);
            return INVALID_INDEX;
        }

        Scope scope;
        scope.m_Name = name;
        scope.m_NameHash = hash;
        // Equals the position in g_Scopes and in m_ScopeData of each profile, which is how a
        // sample finds its scope's total.
        scope.m_Index = n;
        scope.m_PendingSample = 0;
        g_Scopes.Push(scope);

        // The empty record after Finalize has no scope data; Initialize fills it in later.
        Profile* profile = g_CurrentProfile;
        // Just the current profile is bound here; the others get their entry from ResetScopeData
        // when they become current.
        if (profile && n < profile->m_ScopeData.Size())
        {
            ScopeData& data = profile->m_ScopeData[n];
            data.m_Scope = &g_Scopes[n];
            data.m_Elapsed = 0;
            data.m_Count = 0;
        }
        return n;
    }

    // Reserves a sample in the current profile and leaves its address in the record for EndSample.
    // scope_index must be a valid index from RegisterScope; ScopedSample filters out INVALID_INDEX
    // before calling.
    void BeginSample(ProfileScope* record, uint32_t scope_index, const char* name, uint32_t name_hash)
    {
        // Read before the lock is taken, so time spent waiting for the lock counts towards the
        // sample.
        uint64_t now = GetNowTicks();
        record->m_Start = now;

        uintptr_t slot = (uintptr_t)tnThread::GetTlsValue(g_ThreadIdKey);
        bool numbered = false;
        Sample* sample = 0;
        {
            // The sample is filled before the lock is released: NextFrame may
            // read it at once, and a slot used for the first time holds garbage.
            tnSpinlock::ScopedLock lock(&g_Lock);
            Scope* scope = &g_Scopes[scope_index];
            Profile* profile = g_CurrentProfile;
            if (LoadFlag(&g_Paused))
            {
                // The dummy is filled in like a stored sample, so EndSample needs no special case
                // and its warning still finds the names.
                sample = &t_DummySample;
            }
            else if (!profile || profile->m_Samples.Full())
            {
                StoreFlag(&g_OutOfSamples, true);
                sample = &t_DummySample;
            }
            else
            {
                tnArray<Sample>& samples = profile->m_Samples;
                samples.SetSize(samples.Size() + 1);
                sample = &samples.Back();
                if (slot == 0)
                {
                    // Numbers are handed out with the first stored sample, so threads that have
                    // just hit the dummy use none up.
                    slot = __atomic_add_fetch(&g_ThreadIdCounter, 1, __ATOMIC_RELAXED);
                    numbered = true;
                }
                int32_t thread_id = (int32_t)slot - 1;
                TN_ASSERT(thread_id >= 0);
                sample->m_ThreadId = (uint16_t)thread_id;
            }
            sample->m_Name = name;
            sample->m_Scope = scope;
            sample->m_NameHash = name_hash;
            // Relative to the frame: now 1005000 with a frame start of 1000000 gives 5000 ticks, 5
            // ms into the frame.
            sample->m_Start = (uint32_t)now - g_FrameStart;
            __atomic_store_n(&sample->m_Elapsed, 0u, __ATOMIC_RELAXED); // open: spans nothing yet
        }
        // Can wait until the lock is released, because a thread's slot is read by that thread
        // alone.
        if (numbered)
            tnThread::SetTlsValue(g_ThreadIdKey, (void*)slot);
        record->m_Sample = sample;
    }

    // Takes no lock: it writes a single field through the pointer BeginSample left. The sample may
    // by now belong to a finished profile, hence the atomic store.
    void EndSample(ProfileScope* record)
    {
        Sample* sample = record->m_Sample;
        uint32_t elapsed = (uint32_t)GetNowTicks() - (uint32_t)record->m_Start;
        __atomic_store_n(&sample->m_Elapsed, elapsed, __ATOMIC_RELAXED);

        // Warns above two seconds: 2500000 ticks exceed 2 * 1000000 and are logged as 2.500
        // seconds.
        if ((uint64_t)elapsed > 2 * g_TicksPerSecond)
        {
            double seconds = (double)elapsed / (double)g_TicksPerSecond;
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Profiler %s.%s took %.3lf seconds",
                         sample->m_Scope->m_Name, sample->m_Name, seconds);
        }
    }

    // Under the lock.
    static uint32_t FindOrRegisterCounter(const char* name, uint32_t hash)
    {
        const uint32_t* found = g_CounterLookup.Get(hash);
        if (found)
            return *found;
        if (g_Counters.Full())
        {
            StoreFlag(&g_OutOfCounters, true);
            return INVALID_INDEX;
        }

        uint32_t n = g_Counters.Size();
        Counter counter;
        counter.m_Name = name;
        counter.m_NameHash = hash;
        g_Counters.Push(counter);

        // Index n is within range because m_CounterData has the same maximum as g_Counters. The
        // other profiles are bound in NextFrame.
        CounterData& data = g_CurrentProfile->m_CounterData[n];
        data.m_Counter = &g_Counters[n];
        data.m_Value = 0;
        g_CounterLookup.Put(hash, n);
        return n;
    }

    // The name is kept by pointer, so it must stay valid as long as the counter does.
    // TN_PROFILE_COUNTER stores the answer for good: a site first reached before Initialize stays
    // off.
    uint32_t RegisterCounter(const char* name)
    {
        if (!LoadFlag(&g_Initialized))
            return INVALID_INDEX;
        uint32_t hash = HashName(name, (uint32_t)strlen(name));
        tnSpinlock::ScopedLock lock(&g_Lock);
        return FindOrRegisterCounter(name, hash);
    }

    void AddCounter(uint32_t index, uint32_t amount)
    {
        if (LoadFlag(&g_Paused) || index == INVALID_INDEX)
            return;
        tnSpinlock::ScopedLock lock(&g_Lock);
        // A stale index kept across Finalize names no counter.
        if (index < g_Counters.Size())
            g_CurrentProfile->m_CounterData[index].m_Value += amount;
    }

    // Hashes and looks up the name on each call, and registers it on first use. It shares the
    // counter with RegisterCounter for the same name.
    void AddCounterByName(const char* name, uint32_t amount)
    {
        if (!LoadFlag(&g_Initialized) || LoadFlag(&g_Paused))
            return;
        uint32_t hash = HashName(name, (uint32_t)strlen(name));
        tnSpinlock::ScopedLock lock(&g_Lock);
        uint32_t index = FindOrRegisterCounter(name, hash);
        if (index != INVALID_INDEX)
            g_CurrentProfile->m_CounterData[index].m_Value += amount;
    }

    // Without a pool the caller gets a printable static text instead of null, so the result can
    // still serve as a name.
    const char* InternString(const char* text, uint32_t length, uint32_t hash)
    {
        tnSpinlock::ScopedLock lock(&g_Lock);
        if (!g_StringPool)
            return "PROFILER NOT INITIALIZED";
        return tnStringPool::Add(g_StringPool, text, length, hash);
    }

    // Samples already open are unaffected: EndSample still stores their time.
    void Pause(bool pause)
    {
        StoreFlag(&g_Paused, pause);
    }

    // Must agree with the unit of GetNowTicks; the frame time and the slow-sample warning both
    // divide by it.
    uint64_t GetTicksPerSecond()
    {
        return 1000000; // microsecond ticks
    }

    uint64_t GetNowTicks()
    {
        return tnTime::GetMonotonicTime();
    }

    // Stays correct when the low 32 bits wrap, as the subtraction is unsigned.
    uint32_t GetTicksSinceFrameStart()
    {
        return (uint32_t)GetNowTicks() - __atomic_load_n(&g_FrameStart, __ATOMIC_RELAXED);
    }

    bool IsOutOfSamples()
    {
        return LoadFlag(&g_OutOfSamples);
    }

    bool IsOutOfScopes()
    {
        return LoadFlag(&g_OutOfScopes);
    }

    float GetMaxFrameTime()
    {
        return g_MaxFrameTime;
    }

    float GetMaxFrameTimePeak()
    {
        return g_MaxFrameTimePeak;
    }

    // Callbacks run without the lock, so they may call back into the profiler. Scopes registered
    // meanwhile are not visited.
    void IterateScopes(void* context, ScopeCallback callback)
    {
        uint32_t count;
        {
            tnSpinlock::ScopedLock lock(&g_Lock);
            count = g_Scopes.Size();
        }
        // Entries below the count never change; the storage never moves.
        const Scope* scopes = g_Scopes.Begin();
        for (uint32_t i = 0; i < count; ++i)
            callback(context, &scopes[i]);
    }

    // Count and storage are read together under the lock, since Initialize and Finalize change the
    // counter array's capacity.
    void IterateCounters(void* context, CounterCallback callback)
    {
        uint32_t count;
        const Counter* counters;
        {
            tnSpinlock::ScopedLock lock(&g_Lock);
            count = g_Counters.Size();
            counters = g_Counters.Begin();
        }
        for (uint32_t i = 0; i < count; ++i)
            callback(context, &counters[i]);
    }

    // Packs the caller's context and callback into the one pointer that the table's Iterate passes
    // along.
    struct StringVisit
    {
        void*          m_Context;
        StringCallback m_Callback;
    };

    static void VisitString(StringVisit* visit, const uint64_t*, const char** string)
    {
        visit->m_Callback(visit->m_Context, *string);
    }

    // Reports the sample names that NextFrame has gathered since Initialize. A name used just in
    // the current frame is not there yet.
    void IterateStrings(void* context, StringCallback callback)
    {
        StringVisit visit = { context, callback };
        g_StringTable.Iterate(VisitString, &visit);
    }

    void IterateCounterData(Profile* profile, void* context, CounterDataCallback callback)
    {
        if (!profile)
            return;
        // Bounded by the count taken when the profile was finished, so unbound entries are not
        // passed on.
        for (uint32_t i = 0; i < profile->m_CounterCount; ++i)
            callback(context, &profile->m_CounterData[i]);
    }

    // What a sort orders by, read once: a sample that began before NextFrame
    // may still end on another thread while its profile is visited, and a key
    // that changes under std::sort can walk it past the array.
    struct SortEntry
    {
        // Elapsed ticks, of a scope in IterateScopeData and of a sample in IterateSamples.
        uint32_t m_Key;
        // Position in the profile's array, used to find the record again after sorting.
        uint32_t m_Index;
    };

    // Sort entries on the stack, or on the heap past MAX_STACK_SORT entries.
    struct SortEntries
    {
        // Up to 16384 entries use the member array. At 8 bytes each it takes 128 KiB of stack
        // whatever the count, so the calling thread needs that much room.
        explicit SortEntries(uint32_t count)
        : m_Entries(count <= MAX_STACK_SORT ? m_Stack : (SortEntry*)malloc(sizeof(SortEntry) * count))
        {
            TN_ASSERT(m_Entries != 0);
        }
        ~SortEntries()
        {
            // The pointer itself tells whether the entries came from malloc.
            if (m_Entries != m_Stack)
                free(m_Entries);
        }
        SortEntry  m_Stack[MAX_STACK_SORT];
        SortEntry* m_Entries;
    };

    // Visits the scopes in registration order, or by decreasing total when sorted. Scopes with
    // equal totals come in no particular order, as std::sort is not stable.
    void IterateScopeData(Profile* profile, void* context, bool sort, ScopeDataCallback callback)
    {
        if (!profile)
            return;
        uint32_t count = profile->m_ScopeCount;
        const ScopeData* data = profile->m_ScopeData.Begin();
        if (!sort)
        {
            for (uint32_t i = 0; i < count; ++i)
                callback(context, &data[i]);
            return;
        }

        SortEntries order(count);
        SortEntry* entries = order.m_Entries;
        for (uint32_t i = 0; i < count; ++i)
            entries[i] = { data[i].m_Elapsed, i };
        std::sort(entries, entries + count, [](const SortEntry& a, const SortEntry& b) {
            return a.m_Key > b.m_Key;
        });
        for (uint32_t i = 0; i < count; ++i)
            callback(context, &data[entries[i].m_Index]);
    }

    void IterateSamples(Profile* profile, void* context, bool sort, SampleCallback callback)
    {
        if (!profile)
            return;
        uint32_t count = profile->m_Samples.Size();
        const Sample* samples = profile->m_Samples.Begin();
        if (!sort)
        {
            for (uint32_t i = 0; i < count; ++i)
                callback(context, &samples[i]);
            return;
        }

        // Scope totals are fixed once the profile is finished; elapsed times are not.
        const ScopeData* data = profile->m_ScopeData.Begin();
        SortEntries order(count);
        SortEntry* entries = order.m_Entries;
        for (uint32_t i = 0; i < count; ++i)
            entries[i] = { __atomic_load_n(&samples[i].m_Elapsed, __ATOMIC_RELAXED), i };
        // Groups samples by their scope's total first. If scope A totals 900 with samples of 500
        // and 400, and B totals 700 with one sample, the order is 500, 400, 700. Scopes with equal
        // totals can interleave.
        std::sort(entries, entries + count, [data, samples](const SortEntry& a, const SortEntry& b) {
            uint32_t total_a = data[samples[a.m_Index].m_Scope->m_Index].m_Elapsed;
            uint32_t total_b = data[samples[b.m_Index].m_Scope->m_Index].m_Elapsed;
            if (total_a != total_b)
                return total_a > total_b;
            return a.m_Key > b.m_Key;
        });
        for (uint32_t i = 0; i < count; ++i)
            callback(context, &samples[entries[i].m_Index]);
    }
}
