/*
 * Drives the resource preloader frame by frame over small files in a temporary directory, then
 * checks results, reference counts, callback counts and log lines. The files list their
 * dependencies as absolute paths, one per line, and a shared node context counts what the type
 * callbacks do with them. Time comes from a fake clock that the fixture installs before the
 * factory is made and takes out after the factory is destroyed, so budget checks measure requested
 * sleeps and not machine speed. A test creates the factory first, writes its files, pumps the
 * preloader with UpdatePreloader and destroys it before checking what is left.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <stdint.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "resource/resource.h"
#include "resource/resource_private.h"
#include "tlib/core/hash.h"
#include "resource/resource_test_util.h"

using namespace tnResourceTest;

namespace
{
    // With sleeps of at most 1000, the checks on a call with this budget allow 10000 + 1000 =
    // 11000 microseconds.
    const uint32_t FRAME_BUDGET = 10000; // microseconds
    // The longest sleep of one pass: a call may pass its limit by this much.
    const uint64_t SLEEP_STEP = 1000;

    // The preloader's clock in these tests: time moves only when the
    // preloader sleeps, so what a call spends does not depend on the
    // machine's speed. A sleep still pauses briefly for real, so that the load
    // queue's thread gets on with its reads.
    struct FakeClock
    {
        // The tests look only at differences between two readings, so the starting value carries
        // no meaning.
        uint64_t m_Now = 1000000; // microseconds
        // Counts sleeps of whatever length; a test with a budget shorter than one step expects it
        // to stay 0.
        uint32_t m_Sleeps = 0;

        // Reading the clock does not advance it. A loop that polls the time without sleeping sees
        // it stand still, so a call with nothing to do has to end for another reason than time
        // running out.
        static uint64_t Now(void* context)
        {
            return ((FakeClock*)context)->m_Now;
        }

        // Adds the requested amount to the fake time in full, while the real pause is far shorter:
        // a request of 1000 microseconds asks the system for 100, and a shorter request just
        // yields the processor.
        static void Sleep(void* context, uint32_t microseconds)
        {
            FakeClock* clock = (FakeClock*)context;
            clock->m_Now += microseconds;
            clock->m_Sleeps++;
            if (microseconds >= 1000)
                usleep(100);
            else
                sched_yield();
        }
    };

    // Global because the captureless callbacks in the tests must reach it. SetUp assigns a fresh
    // value, so no test inherits time or a sleep count from the one before.
    FakeClock g_Clock;

    // What RunToCompletion observed. m_Result is still RESULT_PENDING if the preloader did not
    // finish within the frame cap.
    struct PreloadRun
    {
        tnResource::Result m_Result;
        // The finishing call is not counted: a preload that ends on its third call gives 2.
        uint32_t           m_PendingCalls;
        uint64_t           m_LongestCall; // microseconds
    };

    // Pumps the preloader until it answers something other than RESULT_PENDING. The cap of 100000
    // frames turns a preload that never ends into a failed check instead of a hung test. The
    // preloader stays alive afterwards, so the caller can inspect reference counts and must
    // destroy it.
    PreloadRun RunToCompletion(tnResource::HPreloader preloader, uint32_t budget = FRAME_BUDGET,
                        tnResource::FPreloaderComplete complete = 0, void* user_data = 0)
    {
        PreloadRun run = { tnResource::RESULT_PENDING, 0, 0 };
        for (int frame = 0; frame < 100000; ++frame)
        {
            uint64_t start = g_Clock.m_Now;
            run.m_Result = tnResource::UpdatePreloader(preloader, complete, user_data, budget);
            uint64_t elapsed = g_Clock.m_Now - start;
            // Measured before the loop can break, so that the finishing call, which may also run
            // the completion, counts toward the longest one.
            if (elapsed > run.m_LongestCall)
                run.m_LongestCall = elapsed;
            if (run.m_Result != tnResource::RESULT_PENDING)
                break;
            run.m_PendingCalls++;
        }
        return run;
    }

    // Counts the entries the factory's iterator visits. The lambda captures nothing and gets the
    // counter through the user pointer; it returns true because false would stop the walk. A
    // result of 0 after DestroyPreloader shows that no reference was left behind.
    uint32_t LiveResources(tnResource::HFactory factory)
    {
        uint32_t count = 0;
        tnResource::IterateResources(factory, [](const tnResource::IteratorResource&, void* user) {
            ++*(uint32_t*)user;
            return true;
        }, &count);
        return count;
    }

    // Owns the files, the captured log and the node counters for one test. The factory is
    // registered with a pointer to m_Nodes, so it has to be gone before the members are
    // destructed; TearDown sees to that.
    class PreloaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Lets TearDown tell whether a factory was made.
            m_Factory = 0;
            g_Clock = FakeClock();
            tnResource::PreloaderClock clock = { FakeClock::Now, FakeClock::Sleep, &g_Clock };
            tnResource::SetPreloaderClock(&clock);
        }

        // The factory goes first, while the node context and the fake clock it may still use are
        // in place. The clock is taken out last so that it does not stay installed for other
        // tests.
        void TearDown() override
        {
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            tnResource::SetPreloaderClock(0);
        }

        // Hands the factory over in m_Factory, since ASSERT_NE needs a function that returns void.
        // The small limits passed by some tests fill the resource table on purpose;
        // with_post_create adds the post-create step to the node type.
        void Create(uint32_t max_resources = 1024, bool with_post_create = false)
        {
            tnResource::FactoryParams params;
            params.m_MaxResources = max_resources;
            // The temporary directory is the root of the resource paths: a file written as
            // "b.nodec" is loaded as "/b.nodec".
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            RegisterNodeType(m_Factory, &m_Nodes, "nodec", with_post_create);
        }

        TempDir              m_Dir;
        LogCapture           m_Log;
        // Counts are kept under the path as it was spelled in the request, so two spellings of one
        // resource have separate counters. It also holds the switches that tests use to hold back
        // a preload callback or to stop parents from acquiring their dependencies.
        NodeContext          m_Nodes;
        tnResource::HFactory m_Factory;
    };

    // User data for OnComplete. It has to outlive the UpdatePreloader calls it is passed to.
    struct Completion
    {
        int  m_Calls = 0;
        // The preload ends with RESULT_OK for true and with RESULT_NOT_LOADED for false.
        bool m_Answer = true;
    };

    bool OnComplete(void* user_data)
    {
        Completion* completion = (Completion*)user_data;
        completion->m_Calls++;
        return completion->m_Answer;
    }
}

// Loads root, its children b and c, and d, which both of them name. Checks that d is read and
// created once, that the completion runs once, and that the references left after the preload are
// those of the parents plus the preloader's own on the root.
TEST_F(PreloaderTest, ThreeLevelTreeWithASharedChild)
{
    Create();
    m_Dir.Write("root.nodec", "/b.nodec\n/c.nodec\n");
    m_Dir.Write("b.nodec", "/d.nodec\n");
    // Another spelling of the same path: one resource, one read.
    m_Dir.Write("c.nodec", "//d.nodec\n");
    m_Dir.Write("d.nodec", "leaf\n");

    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    Completion completion;
    // Held in the root's preload callback for two frames.
    m_Nodes.SetGate(true);
    // While the gate is closed the root cannot get past its preload callback, so both calls must
    // answer pending and still return within 11000 microseconds.
    for (int i = 0; i < 2; ++i)
    {
        uint64_t start = g_Clock.m_Now;
        EXPECT_EQ(tnResource::RESULT_PENDING, tnResource::UpdatePreloader(preloader, OnComplete, &completion, FRAME_BUDGET));
        EXPECT_LE(g_Clock.m_Now - start, FRAME_BUDGET + SLEEP_STEP);
    }
    // Must come before RunToCompletion, which would otherwise use up its frames without an end.
    m_Nodes.SetGate(false);
    PreloadRun run = RunToCompletion(preloader, FRAME_BUDGET, OnComplete, &completion);
    EXPECT_EQ(tnResource::RESULT_OK, run.m_Result);
    EXPECT_LE(run.m_LongestCall, FRAME_BUDGET + SLEEP_STEP);
    EXPECT_EQ(1, completion.m_Calls);
    // A finished preloader keeps answering its result and must not run the completion again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::UpdatePreloader(preloader, OnComplete, &completion, FRAME_BUDGET));
    EXPECT_EQ(1, completion.m_Calls);

    EXPECT_EQ(1, m_Nodes.Preloads("/root.nodec"));
    EXPECT_EQ(1, m_Nodes.Preloads("/b.nodec"));
    EXPECT_EQ(1, m_Nodes.Preloads("/c.nodec"));
    // Which of b and c asks first decides the spelling that is counted, so the sum of both
    // counters is checked.
    EXPECT_EQ(1, m_Nodes.Preloads("/d.nodec") + m_Nodes.Preloads("//d.nodec"));
    EXPECT_EQ(1, m_Nodes.Creates("/d.nodec") + m_Nodes.Creates("//d.nodec"));
    EXPECT_EQ(4, m_Nodes.TotalCreates());
    EXPECT_EQ(0, m_Nodes.TotalDestroys());
    // b and c hold d; the preloader holds the root.
    EXPECT_EQ(2u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/d.nodec")));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/b.nodec")));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/root.nodec")));

    void* root = 0;
    // The root is already loaded, so this adds a reference without a second create. The root now
    // has two, and DestroyPreloader takes it down to one.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/root.nodec", &root));
    EXPECT_EQ(1, m_Nodes.Creates("/root.nodec"));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, root));
    // The last reference to the root. Its destroy releases b and c, and these release d, which
    // makes four destroys.
    tnResource::Release(m_Factory, root);
    EXPECT_EQ(4, m_Nodes.TotalDestroys());
}

// A failed preload is final: a later call gives the same result, the completion does not run, and
// nothing stays loaded once the preloader is destroyed.
TEST_F(PreloaderTest, ErrorResults)
{
    Create();
    m_Dir.Write("x.unknownc", "");
    m_Dir.Write("noext", "");
    m_Dir.Write("parent.nodec", "/missing.nodec\n");
    // 1 + 1100 + 6 = 1107 characters, too long for a resource path.
    std::string long_path = "/" + std::string(1100, 'l') + ".nodec";
    struct Case { std::string path; tnResource::Result result; std::string line; };
    // An empty line means that no log line is checked for that case.
    const Case cases[] = {
        { "/missing.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, "" },
        // The parent is still created and meets the missing child itself.
        { "/parent.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, WarningLine("Resource not found: /missing.nodec") },
        { "/x.unknownc", tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, ErrorLine("Unknown resource type: '/x.unknownc'. Unknown resource type: unknownc") },
        { "/noext", tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, WarningLine("Unknown resource type: '/noext'. Missing file extension.") },
        { "relative.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("Resource path is not absolute (relative.nodec)") },
        { "", tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("Empty resource path") },
        { long_path, tnResource::RESULT_INVALID_DATA, ErrorLine("Resource path is to long: (" + long_path + ")") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Keeps a line logged by an earlier case from satisfying this one.
        m_Log.Clear();
        Completion completion;
        // A bad path is not reported here; the error arrives as the result of UpdatePreloader.
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, c.path.c_str());
        PreloadRun run = RunToCompletion(preloader, FRAME_BUDGET, OnComplete, &completion);
        EXPECT_EQ(c.result, run.m_Result);
        EXPECT_EQ(c.result, tnResource::UpdatePreloader(preloader, OnComplete, &completion, FRAME_BUDGET));
        EXPECT_EQ(0, completion.m_Calls);
        if (!c.line.empty())
        {
            EXPECT_TRUE(m_Log.Contains(c.line));
        }
        tnResource::DestroyPreloader(preloader);
    }
    EXPECT_EQ(0u, LiveResources(m_Factory));
    // The parent was read and preloaded once although its child does not exist.
    EXPECT_EQ(1, m_Nodes.Preloads("/parent.nodec"));
}

// The table has room for one resource. The child takes it, so the root is created but finds no
// slot and is destroyed again. That gives two creates and two destroys, and the child does not
// stay loaded either.
TEST_F(PreloaderTest, FullResourceTableFailsTheRoot)
{
    Create(1);
    m_Dir.Write("root.nodec", "/child.nodec\n");
    m_Dir.Write("child.nodec", "");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, RunToCompletion(preloader).m_Result);
    EXPECT_TRUE(m_Log.Contains(ErrorLine("The max number of resources (1) has been passed, tweak \"resource.max_resources\" in the config file.")));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(2, m_Nodes.TotalCreates());
    EXPECT_EQ(2, m_Nodes.TotalDestroys());
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/child.nodec")));
}

// Of 1030 hinted children, 1023 get a request beside the root and the other 7 are dropped without
// failing the preload.
TEST_F(PreloaderTest, HintsPastTheRequestLimitAreLost)
{
    // Larger than the 1031 resources of the tree, so that the request limit is what is met and not
    // the table's.
    Create(2048);
    // With this on, the root would get the 7 dropped children itself when it is created, and the
    // create count would no longer show the limit.
    m_Nodes.m_AcquireDependencies = false;
    std::string root;
    for (int i = 0; i < 1030; ++i)
    {
        std::string name = "many/" + std::to_string(i) + ".nodec";
        root += "/" + name + "\n";
        m_Dir.Write(name, "");
    }
    m_Dir.Write("root.nodec", root);
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    // Request 0 is the root: 1023 children fit.
    EXPECT_EQ(1024, m_Nodes.TotalCreates());
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(0u, LiveResources(m_Factory));
}

// b names a under another spelling and also names itself. Both hints are cut as loops: "//a.nodec"
// is recognised as the resource already on its way and is never preloaded, so a and b are each
// preloaded and created once. Parents do not acquire their dependencies here, because the create
// callbacks would then run into the loop themselves.
TEST_F(PreloaderTest, HintedLoopIsCutAndTheParentStillCreated)
{
    Create();
    m_Nodes.m_AcquireDependencies = false;
    m_Dir.Write("a.nodec", "/b.nodec\n");
    m_Dir.Write("b.nodec", "//a.nodec\n/b.nodec\n");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/a.nodec");
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    EXPECT_EQ(1, m_Nodes.Preloads("/a.nodec"));
    EXPECT_EQ(0, m_Nodes.Preloads("//a.nodec"));
    EXPECT_EQ(1, m_Nodes.Preloads("/b.nodec"));
    EXPECT_EQ(1, m_Nodes.Creates("/a.nodec"));
    EXPECT_EQ(1, m_Nodes.Creates("/b.nodec"));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(1, m_Nodes.Destroys("/a.nodec"));
    EXPECT_EQ(1, m_Nodes.Destroys("/b.nodec"));
}

// Siblings that need each other: each waits for the other's read, which waits
// for its own children. The wait is cut as a loop instead of lasting forever,
// and the parents are still created.
TEST_F(PreloaderTest, SiblingsThatNeedEachOtherEndAsALoop)
{
    Create();
    m_Dir.Write("root.nodec", "/x.nodec\n/y.nodec\n");
    m_Dir.Write("x.nodec", "/y.nodec\n");
    m_Dir.Write("y.nodec", "/x.nodec\n");
    const struct { bool m_Acquire; tnResource::Result m_Result; } CASES[] = {
        // The create callbacks meet the loop when they acquire their dependencies.
        { true, tnResource::RESULT_RESOURCE_LOOP_ERROR },
        { false, tnResource::RESULT_OK },
    };
    for (const auto& c : CASES)
    {
        m_Nodes.m_AcquireDependencies = c.m_Acquire;
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
        tnResource::Result result = tnResource::RESULT_PENDING;
        // A much lower cap than in RunToCompletion, as the point of the test is that the wait
        // ends. Reaching it leaves the result pending, which fails the check below.
        for (int frame = 0; frame < 200 && result == tnResource::RESULT_PENDING; ++frame)
            result = tnResource::UpdatePreloader(preloader, 0, 0, FRAME_BUDGET);
        EXPECT_EQ(c.m_Result, result) << c.m_Acquire;
        if (result == tnResource::RESULT_PENDING)
            return; // destroying would wait forever
        tnResource::DestroyPreloader(preloader);
        EXPECT_EQ(0u, LiveResources(m_Factory));
    }
    // The log is not cleared between the cases, so this line may come from either of them.
    EXPECT_NE(std::string::npos, m_Log.All().find("Self referring resource detected"));
    // Once per case: the root is created even after the cut.
    EXPECT_EQ(2, m_Nodes.Creates("/root.nodec"));
}

// The root names c twice. That makes one request, one preload and one create, yet two references,
// because the root acquires c once for each line. The preloader's own reference to c is no longer
// among them.
TEST_F(PreloaderTest, DuplicateSiblingHintsMakeOneRequest)
{
    Create();
    m_Dir.Write("root.nodec", "/c.nodec\n/c.nodec\n");
    m_Dir.Write("c.nodec", "");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    EXPECT_EQ(1, m_Nodes.Preloads("/c.nodec"));
    EXPECT_EQ(1, m_Nodes.Creates("/c.nodec"));
    EXPECT_EQ(2u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/c.nodec")));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(2, m_Nodes.TotalDestroys());
}

// The first name is the root and the rest are extra paths. The relative one is refused without
// failing the preload. No parent holds x or y, so their single reference is the preloader's, and
// destroying it frees all three loaded resources.
TEST_F(PreloaderTest, ExtraPathsAreKeptUntilDestroy)
{
    Create();
    m_Dir.Write("root.nodec", "");
    m_Dir.Write("x.nodec", "");
    m_Dir.Write("y.nodec", "");
    const char* names[] = { "/root.nodec", "/x.nodec", "relative.nodec", "/y.nodec" };
    tnResource::HPreloader preloader = tnResource::CreatePreloaderWithHints(m_Factory, names, 4);
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/x.nodec")));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/y.nodec")));
    EXPECT_EQ(0, m_Nodes.TotalDestroys());
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(3, m_Nodes.TotalDestroys());
}

// The preloader adds its own reference to a root that is already loaded, which gives 2, and does
// not preload it a second time. Destroying the preloader gives back that one reference, and the
// caller's stays valid.
TEST_F(PreloaderTest, AlreadyLoadedRootIsShared)
{
    Create();
    m_Dir.Write("root.nodec", "");
    void* root = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/root.nodec", &root));
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, root));
    EXPECT_EQ(1, m_Nodes.Preloads("/root.nodec"));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, root));
    tnResource::Release(m_Factory, root);
}

// Running out of budget inside the completion must not turn the answer into RESULT_PENDING, since
// the caller would then miss that the work is done.
TEST_F(PreloaderTest, TheCallThatRunsTheCompletionAnswersTheResultEvenPastItsBudget)
{
    // A completion that takes longer than the whole budget.
    struct Case { bool m_Answer; tnResource::Result m_Result; };
    const Case cases[] = { { true, tnResource::RESULT_OK }, { false, tnResource::RESULT_NOT_LOADED } };
    Create();
    m_Dir.Write("root.nodec", "/leaf.nodec\n");
    m_Dir.Write("leaf.nodec", "leaf\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Answer);
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
        Completion completion;
        completion.m_Answer = c.m_Answer;
        // Captures nothing, so it converts to a plain function pointer. It moves the clock by
        // 20000 microseconds, twice the budget, before it answers.
        auto slow = [](void* user_data) {
            g_Clock.m_Now += 2 * FRAME_BUDGET;
            return OnComplete(user_data);
        };
        tnResource::Result result = tnResource::RESULT_PENDING;
        // Stops at the call that ran the completion, so that result is the answer of that very
        // call and not of a later one.
        for (int frame = 0; frame < 100000 && completion.m_Calls == 0; ++frame)
            result = tnResource::UpdatePreloader(preloader, slow, &completion, FRAME_BUDGET);
        EXPECT_EQ(1, completion.m_Calls);
        EXPECT_EQ(c.m_Result, result) << "done once the completion has run";
        tnResource::DestroyPreloader(preloader);
    }
}

TEST_F(PreloaderTest, CompletionAnsweringFalseMeansNotLoaded)
{
    Create();
    m_Dir.Write("root.nodec", "");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    Completion completion;
    completion.m_Answer = false;
    EXPECT_EQ(tnResource::RESULT_NOT_LOADED, RunToCompletion(preloader, FRAME_BUDGET, OnComplete, &completion).m_Result);
    // The refusal sticks: later calls repeat it without asking the completion again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tnResource::RESULT_NOT_LOADED, tnResource::UpdatePreloader(preloader, OnComplete, &completion, FRAME_BUDGET));
    EXPECT_EQ(1, completion.m_Calls);
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(1, m_Nodes.TotalDestroys());
}

// The two pending answers are shared by both resources: 2 pending calls plus one final call each
// for leaf and root make 4.
TEST_F(PreloaderTest, PostCreateRunsOverSeveralPasses)
{
    Create(1024, true);
    m_Nodes.m_PostCreatePending = 2;
    m_Dir.Write("root.nodec", "/leaf.nodec\n");
    m_Dir.Write("leaf.nodec", "");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    EXPECT_EQ(4, m_Nodes.m_PostCreateCalls);
    tnResource::ResourceDescriptor descriptor;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/root.nodec", &descriptor));
    // Not the 12 bytes of the file: the node type's post-create sets this size.
    EXPECT_EQ(4096u, descriptor.m_ResourceSize);
    tnResource::DestroyPreloader(preloader);
}

// A child's post-create still waits when its parent is created in the same
// step; the preloader's reference to the child must outlive that post-create,
// whether or not the parent took its own.
TEST_F(PreloaderTest, ChildKeptUntilItsPostCreateRan)
{
    Create(1024, true);
    m_Dir.Write("leaf.nodec", "");
    m_Dir.Write("failing.nodec", "/leaf.nodec\n/missing.nodec\n");
    m_Dir.Write("holds.nodec", "/leaf.nodec\n");
    // The two ways in which a parent ends up without a reference to the leaf while the leaf's
    // post-create is still waiting.
    const struct { const char* m_Root; bool m_Acquire; tnResource::Result m_Result; } CASES[] = {
        // The parent does not keep the child.
        { "/holds.nodec", false, tnResource::RESULT_OK },
        // The parent fails on another child and lets go of the one it got.
        { "/failing.nodec", true, tnResource::RESULT_RESOURCE_NOT_FOUND },
    };
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.m_Root);
        m_Nodes.m_AcquireDependencies = c.m_Acquire;
        // The case before used up its pending answers, so they are set again.
        m_Nodes.m_PostCreatePending = 2;
        m_Nodes.m_PostCreateOnDestroyed = 0;
        // The counters run on through both cases, so the check below compares with the value from
        // before this one.
        int leaf_destroys = m_Nodes.Destroys("/leaf.nodec");
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, c.m_Root);
        EXPECT_EQ(c.m_Result, RunToCompletion(preloader).m_Result);
        EXPECT_EQ(0, m_Nodes.m_PostCreateOnDestroyed);
        // Released once its post-create is done, not kept.
        EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/leaf.nodec")));
        EXPECT_EQ(leaf_destroys + 1, m_Nodes.Destroys("/leaf.nodec"));
        tnResource::DestroyPreloader(preloader);
        EXPECT_EQ(0u, LiveResources(m_Factory));
    }
}

// A budget of 500 microseconds is less than one sleep step, so idle calls must return at once
// instead of oversleeping. With 5000 the call is expected to sleep, and has to use more than 4000
// but no more than 6000.
TEST_F(PreloaderTest, ShortLimitWithNothingToDoDoesNotSleep)
{
    Create();
    m_Dir.Write("root.nodec", "");
    // Closed before the preloader exists, so the read cannot finish between two calls and give
    // them something to do.
    m_Nodes.SetGate(true);
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    // The first call starts the read, which then waits in its preload callback.
    EXPECT_EQ(tnResource::RESULT_PENDING, tnResource::UpdatePreloader(preloader, 0, 0, 500));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tnResource::RESULT_PENDING, tnResource::UpdatePreloader(preloader, 0, 0, 500));
    EXPECT_EQ(0u, g_Clock.m_Sleeps);

    // With a frame budget and nothing to do the call spends about its budget.
    uint64_t start = g_Clock.m_Now;
    EXPECT_EQ(tnResource::RESULT_PENDING, tnResource::UpdatePreloader(preloader, 0, 0, 5000));
    uint64_t elapsed = g_Clock.m_Now - start;
    // It sleeps in 1 ms steps until less than 1 ms is left, then ends after idle passes.
    EXPECT_GT(elapsed, 4000u);
    EXPECT_LE(elapsed, 5000 + SLEEP_STEP);

    m_Nodes.SetGate(false);
    EXPECT_EQ(tnResource::RESULT_OK, RunToCompletion(preloader).m_Result);
    tnResource::DestroyPreloader(preloader);
}

// Destroying an unfinished preloader finishes what was started first: the root and both children
// are created and then destroyed, 3 of each.
TEST_F(PreloaderTest, DestroyWaitsForOutstandingWork)
{
    Create();
    m_Dir.Write("root.nodec", "/a.nodec\n/b.nodec\n");
    m_Dir.Write("a.nodec", "");
    m_Dir.Write("b.nodec", "");
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    // A budget of 0 merely gets the work started. The result is ignored, as the destroy has to
    // cope with whatever state this leaves.
    tnResource::UpdatePreloader(preloader, 0, 0, 0);
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(3, m_Nodes.TotalCreates());
    EXPECT_EQ(3, m_Nodes.TotalDestroys());
}

// Many preload reads on the load queue's thread while the main thread acquires,
// reads raw and releases other resources through the same factory.
TEST_F(PreloaderTest, ConcurrentPreloadingAgainstMainThreadGets)
{
    Create();
    const int MIDS = 60;
    const int LEAVES = 25;
    const int OTHERS = 40;
    std::string root;
    for (int i = 0; i < MIDS; ++i)
    {
        root += "/mid/" + std::to_string(i) + ".nodec\n";
        // Many parents share a leaf, and some name it twice: mid 3 names leaves 3 and 21, while
        // mid 0 names leaf 0 in both lines. With 60 mids, each of the 25 leaves is named at least
        // twice.
        m_Dir.Write("mid/" + std::to_string(i) + ".nodec",
                    "/leaf/" + std::to_string(i % LEAVES) + ".nodec\n/leaf/" + std::to_string((i * 7) % LEAVES) + ".nodec\n");
    }
    m_Dir.Write("root.nodec", root);
    for (int i = 0; i < LEAVES; ++i)
        m_Dir.Write("leaf/" + std::to_string(i) + ".nodec", std::string(3000 + i * 100, 'l'));
    // The main thread's resources share no file with the tree, so every read is counted once.
    for (int i = 0; i < OTHERS; ++i)
    {
        m_Dir.Write("other/" + std::to_string(i) + ".nodec", "/otherleaf/" + std::to_string(i % 5) + ".nodec\n");
        m_Dir.Write("otherleaf/" + std::to_string(i % 5) + ".nodec", std::string(2000, 'o'));
    }

    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/root.nodec");
    tnResource::Result result = tnResource::RESULT_PENDING;
    int frame = 0;
    for (; frame < 100000 && result == tnResource::RESULT_PENDING; ++frame)
    {
        std::string other = "/other/" + std::to_string(frame % OTHERS) + ".nodec";
        void* resource = 0;
        // Released again at the end of the frame, so the next use of this path has to load it and
        // its leaf anew.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, other.c_str(), &resource));
        void* raw = 0;
        uint32_t size = 0;
        // The bytes belong to the caller, who frees them.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(m_Factory, other.c_str(), &raw, &size));
        free(raw);
        tnResource::Release(m_Factory, resource);
        // Below one sleep step, so the call returns quickly and the main thread's loads keep
        // overlapping with the preload reads.
        result = tnResource::UpdatePreloader(preloader, 0, 0, 500);
    }
    EXPECT_EQ(tnResource::RESULT_OK, result);
    // If one call had finished the whole tree, nothing would have run side by side.
    EXPECT_GT(frame, 1);

    for (int i = 0; i < LEAVES; ++i)
    {
        std::string leaf = "/leaf/" + std::to_string(i) + ".nodec";
        EXPECT_EQ(1, m_Nodes.Preloads(leaf)) << leaf;
    }
    for (int i = 0; i < MIDS; ++i)
    {
        std::string mid = "/mid/" + std::to_string(i) + ".nodec";
        EXPECT_EQ(1, m_Nodes.Preloads(mid)) << mid;
    }
    EXPECT_EQ(1, m_Nodes.Creates("/root.nodec"));
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(0u, LiveResources(m_Factory));
    // How many of the other resources were loaded depends on the number of frames, which varies,
    // so the totals are compared with each other and not with a fixed number.
    EXPECT_EQ(m_Nodes.TotalCreates(), m_Nodes.TotalDestroys());
}
