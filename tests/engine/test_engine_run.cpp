// The run loop over the real engine in the test process: a reboot creates a
// second engine from the reboot arguments with app create run once, three
// engines rebooted one after another leak nothing, and the updates that end
// an engine without a result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_util.h"

namespace
{
    struct Counts
    {
        int m_AppCreate = 0;
        int m_AppDestroy = 0;
        std::vector<std::vector<std::string>> m_Engines;
    };
    Counts g_Counts;

    void CountAppCreate(void*)
    {
        ++g_Counts.m_AppCreate;
        static tnEngine::AppOptions options = {true};
        tnEngine::AppCreate(&options);
    }

    void CountAppDestroy(void*)
    {
        ++g_Counts.m_AppDestroy;
        tnEngine::AppDestroy(0);
    }

    tnEngine::Engine* RecordNew(int32_t argc, char** argv)
    {
        g_Counts.m_Engines.push_back(std::vector<std::string>(argv, argv + argc));
        return tnEngine::New(argc, argv);
    }

    class EngineRun : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            TN_SKIP_WITHOUT_DISPLAY();
            setenv("ALSOFT_DRIVERS", "none", 0);
            g_Counts = Counts();
        }

        // The run loop of the process entry, counting app create and destroy
        // and recording each engine's arguments; started in the game's folder.
        int32_t Run(const std::string& game)
        {
            tnTest::WorkingFolder folder(tnTest::GameDir(game));
            char arg0[] = "tnengine";
            char* argv[] = {arg0, 0};
            tnEngine::RunLoopParams params = tnEngine::DefaultRunLoopParams(1, argv);
            params.m_AppCreate = CountAppCreate;
            params.m_AppDestroy = CountAppDestroy;
            params.m_EngineCreate = RecordNew;
            return tnEngine::RunLoop(&params);
        }
    };
}

TEST_F(EngineRun, RebootCreatesTheNextEngineFromItsArguments)
{
    tnTest::LogCapture log;
    EXPECT_EQ(5, Run("reboot"));
    EXPECT_EQ(1, g_Counts.m_AppCreate);
    EXPECT_EQ(1, g_Counts.m_AppDestroy);
    const std::vector<std::vector<std::string>> engines = {
        {"tnengine"},
        {"tnengine", "--config=bootstrap.main_collection=/logic/b.collectionc"},
    };
    EXPECT_EQ(engines, g_Counts.m_Engines);
}

TEST_F(EngineRun, ThreeEnginesInARowLeakNothing)
{
    tnTest::LogCapture log;
    EXPECT_EQ(4, Run("reboot_chain"));
    EXPECT_EQ(1, g_Counts.m_AppCreate);
    ASSERT_EQ(3u, g_Counts.m_Engines.size());
    EXPECT_EQ(std::vector<std::string>({"tnengine", "--config=test.boot=2"}), g_Counts.m_Engines[2]);
    EXPECT_EQ(0u, log.Count("Leaked resources:")) << log.All();
    EXPECT_EQ(3u, log.Count("INFO:ENGINE: Loading data from: ."));
}

TEST_F(EngineRun, ClosedWindowEndsTheEngineOnTheNextUpdate)
{
    static tnEngine::AppOptions options = {true};
    tnEngine::AppCreate(&options);
    {
        tnTest::LogCapture log;
        char arg0[] = "tnengine";
        std::string project = tnTest::GameProject("common");
        char* argv[] = {arg0, &project[0]};
        tnEngine::Engine* engine = tnEngine::New(2, argv);
        ASSERT_NE((tnEngine::Engine*)0, engine);
        EXPECT_EQ(tnEngine::RESULT_OK, tnEngine::Update(engine));

        // Closed between frames: the next update ends the engine, with exit code 0.
        EXPECT_FALSE(tnEngine::OnWindowClose(engine));
        EXPECT_EQ(tnEngine::RESULT_EXIT, tnEngine::Update(engine));
        int32_t run_action = 7, exit_code = 7;
        tnEngine::GetResult(engine, &run_action, &exit_code, 0, 0);
        EXPECT_EQ(0, run_action);
        EXPECT_EQ(0, exit_code);
        tnEngine::Delete(engine);
    }
    tnEngine::AppDestroy(0);
}
