// The crash module in games: a record written by one tnengine run is read
// and deleted by the next, and with a shared Lua state the record carries
// the script's Lua call stack.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/private_xvfb.h"
#include "engine/crash/crash.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"

namespace
{
    // An X server of this test's own, set up before the engines' app create.
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    class CrashGame : public tnTest::EngineTest
    {
    protected:
        void TearDown() override
        {
            tnTest::EngineTest::TearDown();
            tnCrash::Release(tnCrash::LOADED_HANDLE);
        }

        // The extra data of the record the game's script wrote.
        std::string WrittenExtraData(const std::vector<std::string>& args, const char* mode = "write")
        {
            remove(tnCrash::GetFilePath());
            std::vector<std::string> all = args;
            all.push_back(std::string("--config=test.crash=") + mode);
            EXPECT_TRUE(NewEngine("crash", all)) << m_Log.All();
            EXPECT_EQ(1, tnCrash::LoadPrevious(tnCrash::GetFilePath()));
            EXPECT_EQ(57005, tnCrash::GetSignum(tnCrash::LOADED_HANDLE));
            EXPECT_STREQ("from the game", tnCrash::GetUserField(tnCrash::LOADED_HANDLE, 0));
            const char* extra = tnCrash::GetExtraData(tnCrash::LOADED_HANDLE);
            return extra ? extra : "";
        }
    };
}

TEST_F(CrashGame, SharedLuaStateAppendsTheScriptsCallStack)
{
    std::string extra = WrittenExtraData({"--config=script.shared_state=1"});
    size_t heading = extra.find("Lua Callstack:\n");
    ASSERT_NE(std::string::npos, heading) << extra;
    // After the native frames, one line per Lua frame: the function that
    // asked for the dump, then the script's init calling it.
    std::string lua = extra.substr(heading + strlen("Lua Callstack:\n"));
    EXPECT_EQ(0u, lua.find("  logic/main.script:12: in function write_record\n"
                           "  logic/main.script:35: in function <logic/main.script:32>\n")) << lua;
    EXPECT_EQ('\n', extra.back());

    extra = WrittenExtraData({"--config=script.shared_state=0"});
    EXPECT_EQ(std::string::npos, extra.find("Lua Callstack:")) << extra;
}

// The arguments of the native function that is running when the record is
// written are not read as a traceback's thread, message and level.
TEST_F(CrashGame, CallStackIsWalkedWhateverTheRunningFunctionWasGiven)
{
    std::string extra = WrittenExtraData({"--config=script.shared_state=1"}, "write_args");
    size_t heading = extra.find("Lua Callstack:\n");
    ASSERT_NE(std::string::npos, heading) << extra;
    std::string lua = extra.substr(heading + strlen("Lua Callstack:\n"));
    EXPECT_EQ(0u, lua.find("  logic/main.script:10: in function write_record\n"
                           "  logic/main.script:35: in function <logic/main.script:32>\n")) << lua;
}

TEST_F(CrashGame, DeletedEngineIsNoLongerAskedForItsCallStack)
{
    ASSERT_TRUE(NewEngine("common", {"--config=script.shared_state=1"}));
    DeleteEngine();
    tnCrash::WriteCrash(0);
    ASSERT_EQ(1, tnCrash::LoadPrevious(tnCrash::GetFilePath()));
    EXPECT_EQ(std::string::npos, std::string(tnCrash::GetExtraData(tnCrash::LOADED_HANDLE)).find("Lua Callstack:"));
}

TEST(CrashGameRuns, RecordOfOneRunIsReadAndDeletedByTheNext)
{
    TN_SKIP_WITHOUT_DISPLAY();
    tnTest::TempDir dir;
    const std::string record = dir.File("data/Tarnel/_crash");
    const std::string project = tnTest::GameProject("crash");

    tnTest::EngineProcess writer;
    writer.SetEnv("XDG_DATA_HOME", dir.File("data").c_str());
    ASSERT_EQ(0, writer.Run({TNENGINE, "--config=test.crash=write", project}, "", dir.File("log")))
        << tnTest::ReadFile(dir.File("log"));
    // tnengine runs with debug mode off, and still logs the call stack.
    const std::string log = tnTest::ReadFile(dir.File("log"));
    EXPECT_NE(std::string::npos, log.find("INFO:CRASH: Successfully wrote Crashdump to file: " + record + "\n")) << log;
    EXPECT_NE(std::string::npos, log.find("ERROR:CRASH: CALL STACK:\n\n\n")) << log;
    std::vector<uint8_t> bytes = tnTest::ReadFileBytes(record);
    ASSERT_EQ(51152u, bytes.size());
    const uint8_t header[8] = {0x02, 0x00, 0x00, 0x00, 0xC8, 0xC7, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(header, bytes.data(), sizeof(header)));

    // The reader logs (debug mode on), should it fail.
    tnTest::EngineProcess reader;
    reader.SetEnv("XDG_DATA_HOME", dir.File("data").c_str());
    ASSERT_EQ(0, reader.Run({TNENGINERUN, "--config=test.crash=read", "--config=test.out=" + dir.File("out"), project}, "",
                            dir.File("log")))
        << tnTest::ReadFile(dir.File("log"));
    EXPECT_EQ("handle 1\n"
              "signum 57005\n"
              "system Linux\n"
              "user from the game\n"
              "second nil\n"
              "still 57005\n"
              "released false Provided handle is invalid\n",
              tnTest::ReadFile(dir.File("out")));
    EXPECT_FALSE(tnTest::FileExists(record));
    EXPECT_FALSE(tnTest::FileExists(record + ".dmp"));
}
