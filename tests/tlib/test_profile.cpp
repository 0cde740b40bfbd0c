/*
 * Tests the tnProfile frame profiler from the outside: samples are begun and ended, counters added
 * to, then NextFrame hands out the finished frame, whose samples, scope totals and counter values
 * are compared with what was recorded. A profile handed out goes back through ReleaseFrame,
 * because only a few rotate and NextFrame waits when none is free. Most tests share a fixture that
 * starts the profiler, registers the same scopes and discards one frame, so that a test begins
 * with an empty one. The scope table lasts for the whole process, while counters and samples begin
 * anew with each Initialize. Helpers place samples at chosen times for exact totals, and other
 * tests use real threads or a child process.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"
#include "tlib/tlib.h"

namespace
{
    // The scope table outlives Finalize and its size may never change, so
    // every test uses this size and only the names below; the table-full test
    // fills the rest.
    const uint32_t MAX_SCOPES = 12;
    // Has to cover the busiest test: WorkersSampleWhileFramesTurn records 4 * 200 = 800 samples,
    // and even if they all land in one frame none may be dropped.
    const uint32_t MAX_SAMPLES = 1024;
    const uint32_t MAX_COUNTERS = 8;
    // The order matters. SetUp picks Engine, Script and Worker by position 0, 2 and 4, and
    // FullScopeTableReturnsExistingIndex expects these five names to hold the scope indices 0 to
    // 4.
    const char* const SCOPE_NAMES[] = { "Engine", "GameObject", "Script", "Message", "Worker" };
    const uint32_t SCOPE_NAME_COUNT = sizeof(SCOPE_NAMES) / sizeof(SCOPE_NAMES[0]);

    // A log output that keeps its lines. The mutex is needed because one thread may log while
    // another counts: in HeldProfilesMakeNextFrameWait the releaser polls Count while NextFrame
    // writes the line it is looking for.
    struct LogCapture
    {
        std::mutex               m_Mutex;
        std::vector<std::string> m_Lines;

        static void Callback(void* user_data, const char* line)
        {
            LogCapture* capture = (LogCapture*)user_data;
            std::lock_guard<std::mutex> lock(capture->m_Mutex);
            capture->m_Lines.push_back(line);
        }

        // Gives the number of lines that contain the text, not the number of hits: each comparison
        // with npos adds 0 or 1, so a line with the text in it twice still counts once.
        uint32_t Count(const char* text)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            uint32_t n = 0;
            for (const std::string& line : m_Lines)
                n += line.find(text) != std::string::npos;
            return n;
        }
    };

    // The profiler takes a name's hash from its caller. The length passed leaves out the
    // terminator, and the hash must match the one the profiler stores for the same name.
    uint32_t Hash(const char* name)
    {
        return tnProfile::HashName(name, (uint32_t)strlen(name));
    }

    // Records one sample on the calling thread. The returned pointer leads to the sample stored in
    // the current frame, not into the local record, so it can be used after this function has
    // returned. With sleep_us of 0 the elapsed time may be as short as the clock can tell.
    tnProfile::Sample* TimedSample(uint32_t scope, const char* name, uint32_t sleep_us)
    {
        tnProfile::ProfileScope record;
        tnProfile::BeginSample(&record, scope, name, Hash(name));
        if (sleep_us)
            tnTime::Sleep(sleep_us);
        tnProfile::EndSample(&record);
        return record.m_Sample;
    }

    // A sample placed at a chosen time, for exact totals.
    void PlacedSample(uint32_t scope, const char* name, uint32_t start, uint32_t elapsed)
    {
        // The real times are overwritten in the stored sample. This has to happen before
        // NextFrame, which builds the scope totals from the start and elapsed times it finds
        // there.
        tnProfile::Sample* sample = TimedSample(scope, name, 0);
        sample->m_Start = start;
        sample->m_Elapsed = elapsed;
    }

    // A scope's index is also the position of its totals, so a result of RegisterScope can be used
    // as it is. A scope without samples in the frame has an entry too, with a count of 0.
    const tnProfile::ScopeData& Data(tnProfile::Profile* profile, uint32_t scope)
    {
        return profile->m_ScopeData[scope];
    }

    struct ProfileTest : public ::testing::Test
    {
        void SetUp() override
        {
            // Must come before Initialize, which leaves the profiler off while debug is disabled.
            tnLib::SetDebugEnabled(true);
            tnProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
            ASSERT_TRUE(tnProfile::IsInitialized());
            for (uint32_t i = 0; i < SCOPE_NAME_COUNT; ++i)
            {
                // For a name known from an earlier test this returns the index it already has. The
                // table therefore does not fill up as the tests run one after another in the same
                // process.
                m_Scopes[i] = tnProfile::RegisterScope(SCOPE_NAMES[i]);
                ASSERT_NE(tnProfile::INVALID_INDEX, m_Scopes[i]);
            }
            m_Engine = m_Scopes[0];
            m_Script = m_Scopes[2];
            m_Worker = m_Scopes[4];
            // The main thread samples first, so it is thread 0.
            TimedSample(m_Engine, "SetUp", 0);
            // Takes the frame with the SetUp sample and gives it straight back, so that sample
            // counts and totals in the test start from nothing.
            tnProfile::ReleaseFrame(tnProfile::NextFrame());
        }

        // Undoes what a test may have left behind, also when a failed ASSERT ended it early: a
        // pause, disabled debug, or a callback that points at m_Log. The callback goes first, as
        // m_Log is destroyed with the fixture. Finalize may be the second one in a row here, since
        // NotInitialized has already called it.
        void TearDown() override
        {
            tnLog::SetCallback(0, 0);
            tnProfile::Pause(false);
            tnProfile::Finalize();
            tnLib::SetDebugEnabled(true);
        }

        void CaptureLog() { tnLog::SetCallback(LogCapture::Callback, &m_Log); }

        // Changes the sample and counter limits for one test. The scope limit has to stay at
        // MAX_SCOPES, because Initialize asserts on a different one. Counters registered earlier
        // are gone afterwards, but the indices in m_Scopes remain valid.
        void Reinitialize(uint32_t max_samples, uint32_t max_counters)
        {
            tnProfile::Finalize();
            tnProfile::Initialize(MAX_SCOPES, max_samples, max_counters);
        }

        uint32_t   m_Scopes[SCOPE_NAME_COUNT];
        uint32_t   m_Engine;
        uint32_t   m_Script;
        uint32_t   m_Worker;
        LogCapture m_Log;
    };

    // Splits the visited counters into two parallel lists, so a test can compare names and values
    // separately. Both are in visiting order, which the tests expect to be the order of
    // registration.
    struct CounterValues
    {
        std::vector<std::string> m_Names;
        std::vector<uint32_t>    m_Values;
        static void Collect(void* context, const tnProfile::CounterData* data)
        {
            CounterValues* values = (CounterValues*)context;
            values->m_Names.push_back(data->m_Counter->m_Name);
            values->m_Values.push_back(data->m_Value);
        }
    };

    // The set swallows repeats, so a count of 1 shows that a string was visited, not that it was
    // visited only once.
    void CollectStrings(void* context, const char* string)
    {
        ((std::set<std::string>*)context)->insert(string);
    }

    void CollectCounterNames(void* context, const tnProfile::Counter* counter)
    {
        ((std::vector<std::string>*)context)->push_back(counter->m_Name);
        // Holds for counters from RegisterCounter and for those that AddCounterByName creates:
        // either way the stored hash is the one of the whole name.
        EXPECT_EQ(Hash(counter->m_Name), counter->m_NameHash);
    }

    void CollectScopeNames(void* context, const tnProfile::Scope* scope)
    {
        ((std::vector<std::string>*)context)->push_back(scope->m_Name);
    }

    void CollectScopeTotals(void* context, const tnProfile::ScopeData* data)
    {
        ((std::vector<uint32_t>*)context)->push_back(data->m_Elapsed);
    }

    void CollectSamples(void* context, const tnProfile::Sample* sample)
    {
        ((std::vector<std::string>*)context)->push_back(sample->m_Name);
    }
}

TEST_F(ProfileTest, FrameCollectsScopesAndCounters)
{
    uint32_t messages = tnProfile::RegisterCounter("Messages");
    ASSERT_NE(tnProfile::INVALID_INDEX, messages);
    // A name that is already registered gives its old index. A second counter of the same name
    // would split the 3 + 4 = 7 expected below.
    EXPECT_EQ(messages, tnProfile::RegisterCounter("Messages"));
    tnProfile::AddCounter(messages, 3);
    tnProfile::AddCounter(messages, 4);
    // No such counter exists yet, so the first call creates it and the second adds to it: 5 + 5 =
    // 10. Being created after Messages puts it second in the lists below.
    tnProfile::AddCounterByName("Lua.Refs", 5);
    tnProfile::AddCounterByName("Lua.Refs", 5);

    tnProfile::Sample* frame = TimedSample(m_Engine, "Frame", 1000);
    TimedSample(m_Script, "RunScript", 0);
    TimedSample(m_Script, "RunScript", 0);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    ASSERT_NE(nullptr, profile);
    ASSERT_EQ(3u, profile->m_Samples.Size());
    EXPECT_STREQ("Frame", profile->m_Samples[0].m_Name);
    EXPECT_EQ(Hash("Frame"), profile->m_Samples[0].m_NameHash);
    EXPECT_STREQ("Engine", profile->m_Samples[0].m_Scope->m_Name);
    EXPECT_GE(frame->m_Elapsed, 1000u); // microsecond ticks
    EXPECT_EQ(1u, Data(profile, m_Engine).m_Count);
    // The pointer taken before NextFrame still leads to the sample in the finished profile. With a
    // single sample in the scope, the total has to be exactly that sample's elapsed time.
    EXPECT_EQ(frame->m_Elapsed, Data(profile, m_Engine).m_Elapsed);
    EXPECT_EQ(2u, Data(profile, m_Script).m_Count);
    EXPECT_EQ(0u, Data(profile, m_Worker).m_Count);

    CounterValues values;
    tnProfile::IterateCounterData(profile, &values, CounterValues::Collect);
    EXPECT_EQ((std::vector<std::string>{ "Messages", "Lua.Refs" }), values.m_Names);
    EXPECT_EQ((std::vector<uint32_t>{ 7, 10 }), values.m_Values);

    std::set<std::string> strings;
    tnProfile::IterateStrings(&strings, CollectStrings);
    EXPECT_EQ(1u, strings.count("Frame"));
    EXPECT_EQ(1u, strings.count("RunScript"));

    std::vector<std::string> counters;
    tnProfile::IterateCounters(&counters, CollectCounterNames);
    EXPECT_EQ((std::vector<std::string>{ "Messages", "Lua.Refs" }), counters);

    std::vector<std::string> scopes;
    tnProfile::IterateScopes(&scopes, CollectScopeNames);
    // At least, not exactly: the table may also hold scopes that other tests registered earlier in
    // this process.
    ASSERT_GE(scopes.size(), (size_t)SCOPE_NAME_COUNT);
    EXPECT_EQ("Engine", scopes[m_Engine]);
    EXPECT_EQ(scopes.size(), (size_t)profile->m_ScopeCount);
    tnProfile::ReleaseFrame(profile);

    // The next frame starts from zero.
    tnProfile::AddCounter(messages, 1);
    profile = tnProfile::NextFrame();
    EXPECT_EQ(0u, profile->m_Samples.Size());
    EXPECT_EQ(0u, Data(profile, m_Engine).m_Elapsed);
    values = CounterValues();
    tnProfile::IterateCounterData(profile, &values, CounterValues::Collect);
    // Only the values are reset between frames. Messages shows the new 1, and Lua.Refs is still
    // listed, with 0, although nothing was added to it.
    EXPECT_EQ((std::vector<uint32_t>{ 1, 0 }), values.m_Values);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, CountersDegradeWhenFull)
{
    // With room for two, C is the first that does not fit. B is asked for again afterwards to show
    // that a full table still finds the names it has.
    Reinitialize(MAX_SAMPLES, 2);
    EXPECT_EQ(0u, tnProfile::RegisterCounter("A"));
    EXPECT_EQ(1u, tnProfile::RegisterCounter("B"));
    EXPECT_EQ(tnProfile::INVALID_INDEX, tnProfile::RegisterCounter("C"));
    EXPECT_EQ(1u, tnProfile::RegisterCounter("B"));
    tnProfile::AddCounterByName("D", 9); // full: nothing added
    // INVALID_INDEX is what a failed RegisterCounter hands back, so a caller may well pass it on.
    // It must change neither value, which leaves 0 for A and 2 for B.
    tnProfile::AddCounter(tnProfile::INVALID_INDEX, 9);
    tnProfile::AddCounterByName("B", 2);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    CounterValues values;
    tnProfile::IterateCounterData(profile, &values, CounterValues::Collect);
    EXPECT_EQ((std::vector<uint32_t>{ 0, 2 }), values.m_Values);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, ThreeProfilesRotate)
{
    TimedSample(m_Engine, "First", 0);
    tnProfile::Profile* a = tnProfile::NextFrame();
    TimedSample(m_Engine, "Second", 0);
    tnProfile::Profile* b = tnProfile::NextFrame();
    // With a and b held, the third profile is the one being filled and none is free to follow it.
    // Releasing a lets the next call hand out c and carry on in a, which is why the call after
    // that returns a again as d.
    tnProfile::ReleaseFrame(a);
    tnProfile::Profile* c = tnProfile::NextFrame();

    EXPECT_EQ(3u, (std::set<tnProfile::Profile*>{ a, b, c }).size());
    ASSERT_EQ(1u, b->m_Samples.Size());
    EXPECT_STREQ("Second", b->m_Samples[0].m_Name); // a held profile keeps its frame
    EXPECT_EQ(0u, c->m_Samples.Size());

    tnProfile::ReleaseFrame(b);
    tnProfile::ReleaseFrame(c);
    tnProfile::Profile* d = tnProfile::NextFrame();
    EXPECT_EQ(a, d);
    tnProfile::ReleaseFrame(d);
}

TEST_F(ProfileTest, SampleLimitPerFrame)
{
    Reinitialize(4, MAX_COUNTERS);
    for (int i = 0; i < 4; ++i)
        TimedSample(m_Engine, "Fits", 0);
    EXPECT_FALSE(tnProfile::IsOutOfSamples());
    // The fifth sample begins and ends as usual but finds no room. Only IsOutOfSamples tells of
    // it: the list and the scope count both stay at 4, and NextFrame clears the flag again.
    TimedSample(m_Engine, "Dropped", 0);
    EXPECT_TRUE(tnProfile::IsOutOfSamples());

    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_FALSE(tnProfile::IsOutOfSamples());
    ASSERT_EQ(4u, profile->m_Samples.Size());
    EXPECT_STREQ("Fits", profile->m_Samples[3].m_Name);
    EXPECT_EQ(4u, Data(profile, m_Engine).m_Count);
    tnProfile::ReleaseFrame(profile);

    TimedSample(m_Engine, "NextFrame", 0);
    profile = tnProfile::NextFrame();
    EXPECT_EQ(1u, profile->m_Samples.Size());
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, NestedSampleCountedOnceWithOuterDuration)
{
    tnProfile::ProfileScope outer;
    tnProfile::BeginSample(&outer, m_Script, "Outer", Hash("Outer"));
    // Inner has the same scope and thread as the open Outer, so its time is already part of
    // Outer's. It adds neither to the count nor to the total; adding it would count the same
    // microseconds twice.
    TimedSample(m_Script, "Inner", 0);
    tnTime::Sleep(2000);
    tnProfile::EndSample(&outer);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_EQ(1u, Data(profile, m_Script).m_Count);
    EXPECT_EQ(outer.m_Sample->m_Elapsed, Data(profile, m_Script).m_Elapsed);
    EXPECT_GE(Data(profile, m_Script).m_Elapsed, 2000u);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, ScopeTotals)
{
    struct Placed { uint32_t start; uint32_t elapsed; };
    struct Case { const char* name; std::vector<Placed> samples; uint32_t count; uint32_t total; };
    // A sample is nested if it starts before the last counted one ends. In the third case the
    // first ends at 100 + 1000 = 1100, just where the second starts, so both count: 1000 + 700 =
    // 1700. In the fourth, 8999 is still below the end at 9000. In the last, the end to compare
    // with remains 900 and not the nested sample's 110; 1000 lies past it, which gives 900 + 50 =
    // 950.
    const Case cases[] = {
        { "nested", { { 100, 5000 }, { 200, 1000 } }, 1, 5000 },
        { "same start is nested", { { 100, 5000 }, { 100, 5000 } }, 1, 5000 },
        { "starts at the end: not nested", { { 100, 1000 }, { 1100, 700 } }, 2, 1700 },
        { "nested twice", { { 0, 9000 }, { 10, 100 }, { 20, 50 }, { 8999, 1 } }, 1, 9000 },
        { "after a nested one", { { 0, 900 }, { 10, 100 }, { 1000, 50 } }, 2, 950 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case lists its samples by rising start time, as samples begun one after another on
        // one thread would be.
        for (const Placed& p : c.samples)
            PlacedSample(m_Script, "Placed", p.start, p.elapsed);
        PlacedSample(m_Engine, "Other", 100, 10); // another scope does not interfere
        tnProfile::Profile* profile = tnProfile::NextFrame();
        EXPECT_EQ(c.count, Data(profile, m_Script).m_Count);
        EXPECT_EQ(c.total, Data(profile, m_Script).m_Elapsed);
        EXPECT_EQ(1u, Data(profile, m_Engine).m_Count);
        EXPECT_EQ(10u, Data(profile, m_Engine).m_Elapsed);
        tnProfile::ReleaseFrame(profile);
    }
}

TEST_F(ProfileTest, ThreadsAreTimedApart)
{
    struct Arg { uint32_t scope; tnProfile::Sample* sample; } arg = { m_Worker, 0 };
    tnProfile::ProfileScope outer;
    tnProfile::BeginSample(&outer, m_Worker, "Main", Hash("Main"));
    tnThread::Thread t = tnThread::New([](void* a) {
        Arg* arg = (Arg*)a;
        arg->sample = TimedSample(arg->scope, "Job", 1000);
    }, 64 * 1024, &arg, "profile_worker");
    // The join comes before the outer sample ends, which keeps Job wholly inside Main in time. It
    // also has to come before arg.sample is read below.
    tnThread::Join(t);
    tnProfile::EndSample(&outer);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    ASSERT_EQ(2u, profile->m_Samples.Size());
    EXPECT_NE(profile->m_Samples[0].m_ThreadId, profile->m_Samples[1].m_ThreadId);
    // Inside the main thread's sample in time, but on another thread: counted.
    EXPECT_EQ(2u, Data(profile, m_Worker).m_Count);
    EXPECT_EQ(outer.m_Sample->m_Elapsed + arg.sample->m_Elapsed, Data(profile, m_Worker).m_Elapsed);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, WorkersSampleWhileFramesTurn)
{
    const int WORKERS = 4;
    const int SAMPLES_PER_WORKER = 200;
    // Registering the counter up front gives the workers an index, and adding by name then reaches
    // the same counter. Each sample brings two additions, so the total is 2 * 4 * 200 = 1600.
    struct Shared { uint32_t scope; uint32_t counter; int done; } shared = { m_Worker, tnProfile::RegisterCounter("Jobs"), 0 };
    tnThread::Thread workers[WORKERS];
    for (int w = 0; w < WORKERS; ++w)
    {
        workers[w] = tnThread::New([](void* a) {
            Shared* shared = (Shared*)a;
            for (int i = 0; i < SAMPLES_PER_WORKER; ++i)
            {
                TimedSample(shared->scope, "Job", 0);
                tnProfile::AddCounter(shared->counter, 1);
                tnProfile::AddCounterByName("Jobs", 1);
                // Sleeps at i = 0, 16 and so on up to 192, 13 times per worker. This spreads the
                // work over several turns of the main loop; without it the workers could finish
                // within a single frame.
                if (i % 16 == 0)
                    tnTime::Sleep(1000);
            }
            // The release pairs with the acquire load in the main loop: once that reads 4,
            // everything the workers recorded has happened before it.
            __atomic_add_fetch(&shared->done, 1, __ATOMIC_RELEASE);
        }, 64 * 1024, &shared, "profile_worker");
    }

    // Every sample and every addition lands in exactly one frame.
    uint32_t samples = 0;
    uint32_t jobs = 0;
    bool last = false;
    while (!last)
    {
        // Read before the frame is taken, so that one more NextFrame runs after all workers are
        // seen done. With the check after NextFrame, samples recorded in between would be left in
        // a frame that nobody adds up.
        last = __atomic_load_n(&shared.done, __ATOMIC_ACQUIRE) == WORKERS;
        tnTime::Sleep(1000);
        tnProfile::Profile* profile = tnProfile::NextFrame();
        samples += profile->m_Samples.Size();
        jobs += profile->m_CounterData[shared.counter].m_Value;
        for (uint32_t i = 0; i < profile->m_Samples.Size(); ++i)
            EXPECT_STREQ("Job", profile->m_Samples[i].m_Name);
        tnProfile::ReleaseFrame(profile);
    }
    for (int w = 0; w < WORKERS; ++w)
        tnThread::Join(workers[w]);
    EXPECT_EQ((uint32_t)(WORKERS * SAMPLES_PER_WORKER), samples);
    EXPECT_EQ((uint32_t)(2 * WORKERS * SAMPLES_PER_WORKER), jobs);
}

TEST_F(ProfileTest, AtMost64ThreadsPerFrame)
{
    CaptureLog();
    // Every new thread gets a new id: 65 of them overflow the thread set.
    for (int i = 0; i < 65; ++i)
    {
        uint32_t scope = m_Worker;
        tnThread::Thread t = tnThread::New([](void* a) {
            TimedSample(*(uint32_t*)a, "Job", 0);
        }, 64 * 1024, &scope, "profile_worker");
        // Joined within the loop pass, because the thread reads scope through a pointer and that
        // variable ends with the pass.
        tnThread::Join(t);
    }
    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_EQ(65u, profile->m_Samples.Size());
    // The samples of all 65 threads stay in the list, but the last thread has no place in the set
    // of 64, so its sample is missing from the scope's count. The error is logged once.
    EXPECT_EQ(64u, Data(profile, m_Worker).m_Count);
    EXPECT_EQ(1u, m_Log.Count("ERROR:TLIB: Thread set exceeded in profiler!"));
    tnProfile::ReleaseFrame(profile);
}

namespace
{
    // A log output that profiles, as the log server does when it posts a line.
    struct ProfilingLog
    {
        uint32_t                 m_Scope;
        std::vector<std::string> m_Lines;

        // Goes back into the profiler from inside the log call, on the thread that logged. If that
        // thread were NextFrame holding the lock, the call below could not go through.
        static void Callback(void* user_data, const char* line)
        {
            ProfilingLog* log = (ProfilingLog*)user_data;
            tnProfile::AddCounterByName("LogLines", 1);
            TimedSample(log->m_Scope, "LogLine", 0);
            log->m_Lines.push_back(line);
        }
    };
}

TEST_F(ProfileTest, TotalsMayLogToOutputsThatProfile)
{
    ProfilingLog log = { m_Worker, {} };
    tnLog::SetCallback(ProfilingLog::Callback, &log);
    for (int i = 0; i < 65; ++i)
    {
        uint32_t scope = m_Worker;
        tnThread::Thread t = tnThread::New([](void* a) {
            TimedSample(*(uint32_t*)a, "Job", 0);
        }, 64 * 1024, &scope, "profile_worker");
        tnThread::Join(t);
    }

    // A NextFrame that logs while it holds the profiler's lock never returns.
    static int finished;
    // A static can be read by the watchdog's lambda, which captures nothing and so converts to a
    // plain function pointer. It keeps its value after the test, hence the reset for a repeated
    // run.
    finished = 0;
    tnThread::Thread watchdog = tnThread::New([](void*) {
        // Gives NextFrame 1000 * 10 ms, about ten seconds, and ends early once the flag is up, so
        // a good run does not wait for it.
        for (int i = 0; i < 1000 && !__atomic_load_n(&finished, __ATOMIC_ACQUIRE); ++i)
            tnTime::Sleep(10000);
        if (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE))
        {
            fprintf(stderr, "NextFrame did not return\n");
            // The main thread would still be stuck inside NextFrame, where no assertion can end
            // the test. _exit stops the process without running exit handlers or static
            // destructors.
            _exit(1);
        }
    }, 64 * 1024, 0, "watchdog");
    tnProfile::Profile* profile = tnProfile::NextFrame();
    __atomic_store_n(&finished, 1, __ATOMIC_RELEASE);
    tnThread::Join(watchdog);
    // The callback points at the local log, so it is removed before the first ASSERT, which may
    // leave the function.
    tnLog::SetCallback(0, 0);

    ASSERT_EQ(1u, log.m_Lines.size());
    EXPECT_EQ("ERROR:TLIB: Thread set exceeded in profiler!\n", log.m_Lines[0]);
    EXPECT_EQ(64u, Data(profile, m_Worker).m_Count);
    tnProfile::ReleaseFrame(profile);

    // The log line's sample and count went into the next frame.
    profile = tnProfile::NextFrame();
    ASSERT_EQ(1u, profile->m_Samples.Size());
    EXPECT_STREQ("LogLine", profile->m_Samples[0].m_Name);
    tnProfile::ReleaseFrame(profile);
}

namespace
{
    // Runs in a fresh process, where no profile has ever been current.
    int RunWithDebugOff()
    {
        // Each failed step returns its own number from 1 to 5, which becomes the exit code of the
        // child process and tells where it stopped; 0 means that all of them held.
        LogCapture log;
        tnLog::SetCallback(LogCapture::Callback, &log);
        tnLib::SetDebugEnabled(false);
        tnProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
        if (tnProfile::IsInitialized())
            return 1;
        if (tnProfile::RegisterCounter("Messages") != tnProfile::INVALID_INDEX)
            return 2;
        // A lambda, so that both calls run through the very same macro sites. What the sites
        // remember from the first call, made with debug off, is still in force at the second.
        auto site = []() {
            TN_PROFILE("Engine", "Frame");
            TN_PROFILE_COUNTER("Messages", 1);
        };
        site();
        if (tnProfile::NextFrame() != nullptr)
            return 3;
        if (!log.m_Lines.empty())
            return 4; // the error line is dropped while debug is off

        // The site registered nothing, once, and keeps recording nothing.
        tnLib::SetDebugEnabled(true);
        tnProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
        site();
        tnProfile::Profile* profile = tnProfile::NextFrame();
        int failure = 0;
        // The counter count is checked as well: it shows that the site did not register its
        // counter on the second call, when the profiler was running.
        if (!profile || profile->m_Samples.Size() != 0 || profile->m_CounterCount != 0)
            failure = 5;
        tnLog::SetCallback(0, 0);
        tnProfile::ReleaseFrame(profile);
        tnProfile::Finalize();
        return failure;
    }
}

TEST(ProfileOffTest, NothingUnlessDebugAtInitialize)
{
    // The function runs in a child process, so the debug switch, the log callback and the profiler
    // state that it changes do not carry over to the other tests.
    EXPECT_EXIT(exit(RunWithDebugOff()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfileTest, NotInitialized)
{
    tnProfile::Finalize();
    CaptureLog();
    EXPECT_EQ(tnProfile::INVALID_INDEX, tnProfile::RegisterCounter("Messages"));
    // With the profiler down nothing is interned, and the caller gets this fixed text instead of a
    // copy of its own string.
    EXPECT_STREQ("PROFILER NOT INITIALIZED", tnProfile::InternString("Dispatch a", 10, Hash("Dispatch a")));
    tnProfile::AddCounter(0, 1);
    tnProfile::AddCounterByName("Messages", 1);
    // Sites keep their scope indices after Finalize; their samples are absorbed.
    TimedSample(m_Engine, "Late", 0);
    // No sample has room after Finalize, so a single one raises the flag that otherwise tells of a
    // frame over its limit.
    EXPECT_TRUE(tnProfile::IsOutOfSamples());

    tnProfile::Profile* profile = tnProfile::NextFrame();
    // Still a profile, though an empty one, so a loop that takes and releases frames goes on
    // working. This differs from a process in which Initialize never took effect: there
    // RunWithDebugOff expects null.
    ASSERT_NE(nullptr, profile);
    EXPECT_EQ(0u, profile->m_Samples.Size());
    EXPECT_EQ(1u, m_Log.Count("ERROR:TLIB: tnProfile is not initialized"));
    tnProfile::ReleaseFrame(profile);

    tnLib::SetDebugEnabled(false);
    tnProfile::Initialize(MAX_SCOPES, MAX_SAMPLES, MAX_COUNTERS);
    EXPECT_FALSE(tnProfile::IsInitialized());
}

TEST_F(ProfileTest, FullScopeTableReturnsExistingIndex)
{
    // Static, so that the names last as long as the scope table, which outlives this test. The
    // entries below SCOPE_NAME_COUNT stay unused, which lets i be both the position here and the
    // expected index.
    static char fillers[MAX_SCOPES][16];
    for (uint32_t i = SCOPE_NAME_COUNT; i < MAX_SCOPES; ++i)
    {
        snprintf(fillers[i], sizeof(fillers[i]), "Filler%u", i);
        // Takes the indices 5 to 11 after the fixture's five. On a repeated run the same names are
        // found again at the same indices.
        EXPECT_EQ(i, tnProfile::RegisterScope(fillers[i]));
    }
    EXPECT_EQ(m_Script, tnProfile::RegisterScope("Script"));
    EXPECT_FALSE(tnProfile::IsOutOfScopes());
    // All 12 places are taken. A known name is still found without raising the flag, as Script
    // shows above; only a new name fails and raises it, and NextFrame lowers it again.
    EXPECT_EQ(tnProfile::INVALID_INDEX, tnProfile::RegisterScope("NoRoom"));
    EXPECT_TRUE(tnProfile::IsOutOfScopes());

    std::vector<std::string> names;
    tnProfile::IterateScopes(&names, CollectScopeNames);
    EXPECT_EQ(MAX_SCOPES, names.size());

    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_FALSE(tnProfile::IsOutOfScopes());
    EXPECT_EQ(MAX_SCOPES, profile->m_ScopeCount);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, ReinitializeKeepsScopeIndices)
{
    Reinitialize(MAX_SAMPLES, MAX_COUNTERS);
    for (uint32_t i = 0; i < SCOPE_NAME_COUNT; ++i)
        EXPECT_EQ(m_Scopes[i], tnProfile::RegisterScope(SCOPE_NAMES[i]));

    // A kept index samples into the new profiles.
    TimedSample(m_Worker, "Kept", 0);
    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_STREQ("Worker", Data(profile, m_Worker).m_Scope->m_Name);
    EXPECT_EQ(1u, Data(profile, m_Worker).m_Count);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, ScopeCountMayNotChange)
{
    // 13 differs from the 12 given in SetUp. The assertion ends only the death test's child
    // process, so the profiler here goes on as before. The middle of the pattern matches any text,
    // line breaks included, between the message and the assertion.
    EXPECT_DEATH(tnProfile::Initialize(MAX_SCOPES + 1, MAX_SAMPLES, MAX_COUNTERS),
                 "It's not valid change number of scopes(.|\n)*Assertion failed: 0,");
}

TEST_F(ProfileTest, HeldProfilesMakeNextFrameWait)
{
    // Two profiles held and the third being filled leave none free, so the next NextFrame has to
    // wait for a release.
    tnProfile::Profile* a = tnProfile::NextFrame();
    tnProfile::Profile* b = tnProfile::NextFrame();
    CaptureLog();

    // 100 waits of 4 ms log one line: the releaser gives a frame back once
    // that line is there, so the wait lasts at least that long.
    struct Release
    {
        tnProfile::Profile* m_Profile;
        LogCapture*         m_Log;
    } release = { a, &m_Log };
    uint64_t start = tnTime::GetMonotonicTime();
    tnThread::Thread releaser = tnThread::New([](void* arg) {
        Release* release = (Release*)arg;
        // After a minute without the line the checks below fail; no hang.
        for (int i = 0; i < 60000 && release->m_Log->Count("ERROR:TLIB: Waiting for a free profile...") == 0; ++i)
            tnTime::Sleep(1000);
        tnProfile::ReleaseFrame(release->m_Profile);
    }, 64 * 1024, &release, "profile_release");

    tnProfile::Profile* c = tnProfile::NextFrame();
    uint64_t waited = tnTime::GetMonotonicTime() - start;
    tnThread::Join(releaser);

    // 100 * 4000 microseconds make 400 ms, the earliest moment at which the releaser can see the
    // line and let the wait end.
    EXPECT_GE(waited, 100u * 4000u);
    EXPECT_GE(m_Log.Count("ERROR:TLIB: Waiting for a free profile..."), 1u);
    // c differs from a although the release of a ended the wait: the call returns the profile that
    // was being filled, and a takes over that role.
    EXPECT_EQ(3u, (std::set<tnProfile::Profile*>{ a, b, c }).size());
    // The releaser has already given a back, so only these two are left.
    tnProfile::ReleaseFrame(b);
    tnProfile::ReleaseFrame(c);
}

TEST_F(ProfileTest, PauseDropsSamplesAndCounters)
{
    uint32_t counter = tnProfile::RegisterCounter("Paused");
    tnProfile::Pause(true);
    TimedSample(m_Engine, "Paused", 0);
    tnProfile::AddCounter(counter, 5);
    tnProfile::AddCounterByName("Paused", 5);
    // Samples left out because of a pause are not a lack of room, so they must not raise this
    // flag.
    EXPECT_FALSE(tnProfile::IsOutOfSamples());
    tnProfile::Pause(false);
    // Counting works again from here. The value of 1 below shows that the two fives were dropped
    // and not held back until the pause ended.
    tnProfile::AddCounter(counter, 1);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    EXPECT_EQ(0u, profile->m_Samples.Size());
    CounterValues values;
    tnProfile::IterateCounterData(profile, &values, CounterValues::Collect);
    EXPECT_EQ((std::vector<uint32_t>{ 1 }), values.m_Values);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, LongSampleWarns)
{
    CaptureLog();
    tnProfile::ProfileScope record;
    tnProfile::BeginSample(&record, m_Engine, "Long", Hash("Long"));
    // Moves the start back instead of sleeping. It has to happen before EndSample, which works out
    // the elapsed time from m_Start.
    record.m_Start -= 3 * tnProfile::GetTicksPerSecond(); // as if begun three seconds ago
    tnProfile::EndSample(&record);
    // The text to find stops at 3.0 because the real time between begin and end comes on top of
    // the three seconds, which leaves the later digits open.
    EXPECT_EQ(1u, m_Log.Count("WARNING:TLIB: Profiler Engine.Long took 3.0"));

    TimedSample(m_Engine, "Short", 0);
    EXPECT_EQ(1u, m_Log.Count("WARNING:TLIB: Profiler"));
    tnProfile::ReleaseFrame(tnProfile::NextFrame());
}

TEST_F(ProfileTest, SortedVisiting)
{
    // S1 ends at 3000 + 1000 = 4000 and S3 starts at 5000, so both count and Script totals 1000 +
    // 3000 = 4000, against 2000 for Engine.
    PlacedSample(m_Engine, "E2", 0, 2000);
    PlacedSample(m_Script, "S1", 3000, 1000);
    PlacedSample(m_Script, "S3", 5000, 3000);
    tnProfile::Profile* profile = tnProfile::NextFrame();

    std::vector<uint32_t> totals;
    tnProfile::IterateScopeData(profile, &totals, true, CollectScopeTotals);
    ASSERT_EQ((size_t)profile->m_ScopeCount, totals.size());
    EXPECT_EQ(4000u, totals[0]);
    EXPECT_EQ(2000u, totals[1]);
    EXPECT_EQ(0u, totals[2]);

    totals.clear();
    tnProfile::IterateScopeData(profile, &totals, false, CollectScopeTotals);
    // Unsorted, a position is the scope index again, so the sorted visit before has not changed
    // this order.
    EXPECT_EQ(2000u, totals[m_Engine]);

    std::vector<std::string> names;
    tnProfile::IterateSamples(profile, &names, true, CollectSamples);
    // Not simply by elapsed time: that would put E2 with 2000 ahead of S1 with 1000. The samples
    // of Script, the scope with the larger total, come first, and within a scope the longer sample
    // leads.
    EXPECT_EQ((std::vector<std::string>{ "S3", "S1", "E2" }), names);
    names.clear();
    tnProfile::IterateSamples(profile, &names, false, CollectSamples);
    EXPECT_EQ((std::vector<std::string>{ "E2", "S1", "S3" }), names);
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, SortedVisitingWhileSamplesEnd)
{
    // Workers begin samples in one frame and end them while the finished
    // profile is being visited in sorted order.
    const int WORKERS = 3;
    const int OPEN = 100;
    struct Shared
    {
        uint32_t scope;
        int      begun;
        int      go;
        int      ended;
    } shared = { m_Worker, 0, 0, 0 };

    tnThread::Thread workers[WORKERS];
    for (int w = 0; w < WORKERS; ++w)
    {
        workers[w] = tnThread::New([](void* a) {
            Shared* shared = (Shared*)a;
            // All 100 records stay open at once, so the frame taken below holds 3 * 100 = 300
            // samples that have begun but not ended.
            tnProfile::ProfileScope records[OPEN];
            for (int i = 0; i < OPEN; ++i)
                tnProfile::BeginSample(&records[i], shared->scope, "Job", Hash("Job"));
            __atomic_add_fetch(&shared->begun, 1, __ATOMIC_RELEASE);
            while (!__atomic_load_n(&shared->go, __ATOMIC_ACQUIRE))
                tnTime::Sleep(100);
            // Ends the last begun first, as nested scopes would. The short sleeps stretch this
            // out, so that it overlaps with the visits in the main thread.
            for (int i = OPEN - 1; i >= 0; --i)
            {
                tnProfile::EndSample(&records[i]);
                if (i % 10 == 0)
                    tnTime::Sleep(200);
            }
            __atomic_add_fetch(&shared->ended, 1, __ATOMIC_RELEASE);
        }, 64 * 1024, &shared, "profile_worker");
    }
    while (__atomic_load_n(&shared.begun, __ATOMIC_ACQUIRE) < WORKERS)
        tnTime::Sleep(100);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    ASSERT_EQ((uint32_t)(WORKERS * OPEN), profile->m_Samples.Size());

    // The workers start ending their samples after the first visit, so at
    // least one more runs while they do, however the threads are scheduled.
    int visits = 0;
    bool last = false;
    while (!last)
    {
        // Read before the visit, so the loop closes with one whole visit after every worker has
        // ended its samples. The first pass cannot be the last one, because go is raised only at
        // the end of it.
        last = __atomic_load_n(&shared.ended, __ATOMIC_ACQUIRE) == WORKERS;
        std::set<const tnProfile::Sample*> seen;
        tnProfile::IterateSamples(profile, &seen, true, [](void* context, const tnProfile::Sample* sample) {
            ((std::set<const tnProfile::Sample*>*)context)->insert(sample);
        });
        // Elapsed times may change while the sort compares them. A sample skipped or visited twice
        // would leave the set of pointers smaller than the 300 samples.
        ASSERT_EQ(profile->m_Samples.Size(), seen.size());
        ++visits;
        __atomic_store_n(&shared.go, 1, __ATOMIC_RELEASE);
    }
    for (int w = 0; w < WORKERS; ++w)
        tnThread::Join(workers[w]);
    EXPECT_GT(visits, 1);

    // Once every sample has ended, the sort sees their final times.
    std::vector<uint32_t> elapsed;
    tnProfile::IterateSamples(profile, &elapsed, true, [](void* context, const tnProfile::Sample* sample) {
        ((std::vector<uint32_t>*)context)->push_back(sample->m_Elapsed);
    });
    // Rising order read from the back means falling order from the front: the longest sample comes
    // first, and equal times are allowed.
    EXPECT_TRUE(std::is_sorted(elapsed.rbegin(), elapsed.rend()));
    tnProfile::ReleaseFrame(profile);
}

TEST_F(ProfileTest, MaxFrameTimeAndPeak)
{
    // Ticks are microseconds and the frame time is read in milliseconds, so a placed sample of
    // 1000 gives 1.0.
    auto frame = [this](uint32_t elapsed) {
        PlacedSample(m_Engine, "Frame", 0, elapsed);
        tnProfile::ReleaseFrame(tnProfile::NextFrame());
    };
    // Whatever earlier frames left, the peak follows within 61 frames.
    for (int i = 0; i < 61; ++i)
        frame(1000);
    EXPECT_FLOAT_EQ(1.0f, tnProfile::GetMaxFrameTimePeak());

    frame(5000);
    EXPECT_FLOAT_EQ(5.0f, tnProfile::GetMaxFrameTime());
    EXPECT_FLOAT_EQ(5.0f, tnProfile::GetMaxFrameTimePeak());
    // The maximum follows the latest frame down to 2.0 at once, but the peak of 5.0 outlasts these
    // 60 shorter frames. The 61st, after the checks, lets it drop.
    for (int i = 0; i < 60; ++i)
        frame(2000);
    EXPECT_FLOAT_EQ(2.0f, tnProfile::GetMaxFrameTime());
    EXPECT_FLOAT_EQ(5.0f, tnProfile::GetMaxFrameTimePeak());
    frame(2000);
    EXPECT_FLOAT_EQ(2.0f, tnProfile::GetMaxFrameTimePeak());
}

TEST_F(ProfileTest, InternString)
{
    const char text[] = "Dispatch main";
    // 13 is the length without the terminator. The result must be a copy and not the caller's
    // pointer, so that it does not depend on the caller's buffer.
    const char* a = tnProfile::InternString(text, 13, Hash(text));
    EXPECT_STREQ(text, a);
    EXPECT_NE(text, a);
    // Equal text gives the same pointer, though this literal lies elsewhere in memory than the
    // array text.
    EXPECT_EQ(a, tnProfile::InternString("Dispatch main", 13, Hash(text)));
    EXPECT_STREQ("", tnProfile::InternString("", 0, 0));
}

TEST_F(ProfileTest, Ticks)
{
    EXPECT_EQ(1000000u, tnProfile::GetTicksPerSecond());
    uint64_t before = tnProfile::GetNowTicks();
    uint32_t since = tnProfile::GetTicksSinceFrameStart();
    tnTime::Sleep(2000);
    // Only differences are compared, as neither clock has a known starting value. The sleep lies
    // between both pairs of readings, so each must grow by at least 2000 ticks.
    EXPECT_GE(tnProfile::GetNowTicks() - before, 2000u);
    EXPECT_GE(tnProfile::GetTicksSinceFrameStart() - since, 2000u);
}

namespace
{
    void MacroSite()
    {
        TN_PROFILE("Script", "Macro");
        TN_PROFILE_COUNTER("Macro.Calls", 2);
    }
}

TEST_F(ProfileTest, ScopeGuardMacros)
{
    // The sample ends whenever MacroSite returns, so the three calls leave three samples side by
    // side, none nested, and Script counts 3. The counter gets 3 * 2 = 6.
    for (int i = 0; i < 3; ++i)
        MacroSite();
    tnProfile::Profile* profile = tnProfile::NextFrame();
    ASSERT_EQ(3u, profile->m_Samples.Size());
    EXPECT_STREQ("Macro", profile->m_Samples[2].m_Name);
    EXPECT_EQ(Hash("Macro"), profile->m_Samples[2].m_NameHash);
    EXPECT_EQ(m_Script, profile->m_Samples[2].m_Scope->m_Index);
    EXPECT_EQ(3u, Data(profile, m_Script).m_Count);
    CounterValues values;
    tnProfile::IterateCounterData(profile, &values, CounterValues::Collect);
    EXPECT_EQ((std::vector<std::string>{ "Macro.Calls" }), values.m_Names);
    EXPECT_EQ((std::vector<uint32_t>{ 6 }), values.m_Values);
    tnProfile::ReleaseFrame(profile);
}
