// The resource module's live-update functions in a game run from its signed
// archive, whose extra file was left out for live update: resource blobs
// verified, stored and then served; manifests refused for their signature or
// for resources the game lacks, or stored; zip archives refused or stored and
// mounted at the next start; and a callback whose instance is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/private_xvfb.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"
#include "script/script.h"
#include "tlib/thread/time.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    // Paths are relative to TN_RESOURCE_MODULE_DIR, which holds the packed game and the blobs,
    // manifests and zip that the tests feed it.
    std::string Fixture(const std::string& relative)
    {
        return std::string(TN_RESOURCE_MODULE_DIR) + "/" + relative;
    }

    bool EndsWith(const std::string& text, const std::string& tail)
    {
        // The sizes are compared first because the subtraction is unsigned: a text shorter than
        // the tail would wrap around to a huge offset.
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Drives the engine through Lua: SetGlobal passes bytes in, Run executes code inside a frame,
    // and Holds or StepUntil read the outcome back from globals that the code left behind. Start
    // has to come first, as the helpers work on L.
    class ResourceModule : public tnTest::EngineTest
    {
    protected:
        void SetUp() override
        {
            // The variable is set before a test calls Start, so even the first engine sees it; the
            // final 1 replaces a value inherited from the environment.
            tnTest::EngineTest::SetUp();
            // The live-update folder of the project goes under the data home.
            setenv("XDG_DATA_HOME", m_Dir.File("data").c_str(), 1);
        }

        // The packed game, or with folder set the compiled folder it was packed from.
        bool Start(bool folder = false)
        {
            const std::string project = folder ? tnTest::GameProject("liveupdate") : Fixture("game/game.projectc");
            if (!NewEngineWith({"tnengine", "--config=test.max_frames=100000", project}))
                return false;
            Step();
            // Fetched again on every Start, because a test that starts twice gets a new engine and
            // the former state must not be used any more.
            L = tnScript::GetContextLuaState(m_Engine->m_GOScriptContext);
            SetGlobal("extra", tnTest::ReadFile(tnTest::GameDir("liveupdate") + "/logic/extra.txt"));
            return true;
        }

        void SetGlobal(const char* name, const std::string& bytes)
        {
            // Passing the length keeps blobs with zero bytes whole; a plain C string would end at
            // the first one.
            lua_pushlstring(L, bytes.data(), bytes.size());
            lua_setglobal(L, name);
        }

        // Runs the body as function(self) in the main instance in the next
        // frame: "" or its error.
        std::string Run(const std::string& body)
        {
            // The chunk only defines the global test_run; the body runs during the Step that
            // follows, and its error is read from test_error afterwards. Globals set by the body
            // remain for later calls.
            EXPECT_EQ(0, luaL_dostring(L, ("test_run = function(self) " + body + "\nend").c_str()));
            Step();
            lua_getglobal(L, "test_error");
            // The text is copied into a std::string before the pop, after which Lua may free its
            // own.
            const std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return error;
        }

        // Evaluates a Lua expression right away, outside a frame and with no self. An expression
        // that raises counts as a test failure and as false.
        bool Holds(const std::string& condition)
        {
            if (luaL_dostring(L, ("return " + condition).c_str()) != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return false;
            }
            // Lua truth applies: only nil and false fail, so a condition yielding 0 would hold.
            const bool holds = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            return holds;
        }

        // Frames 1 ms apart until the condition holds (the live-update
        // worker's jobs complete in the frame that installs them).
        bool StepUntil(const std::string& condition)
        {
            // The condition is checked before each step, so one that already holds costs no frame.
            // With 1 ms slept per frame, giving up takes at least 10 seconds.
            for (int frame = 0; frame < 10000; ++frame)
            {
                if (Holds(condition))
                    return true;
                Step();
                tnTime::Sleep(1000);
            }
            return false;
        }

        bool StoredManifestExists()
        {
            std::error_code error;
            // With the error code overloads a data folder that does not exist yet ends the loop
            // instead of throwing, and the answer is false.
            for (auto it = std::filesystem::recursive_directory_iterator(m_Dir.File("data"), error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            {
                // The name is matched at any depth, so the test does not depend on the project's
                // own folder name.
                if (it->path().filename() == "liveupdate.tmanifest")
                    return true;
            }
            return false;
        }

        // Borrowed from the running engine and null until Start; the fixture does not close it.
        lua_State* L = 0;
    };
}

TEST_F(ResourceModule, ResourceBlobsAreVerifiedAgainstTheManifestStoredAndServed)
{
    ASSERT_TRUE(Start());
    SetGlobal("blob", tnTest::ReadFile(Fixture("extra.blob")));
    SetGlobal("digest", tnTest::ReadFile(Fixture("extra.digest")));
    // Keeping self in me lets later checks prove that callbacks get the instance that asked. Since
    // calls is never reset, its length tells which store has completed.
    ASSERT_EQ("", Run("me = self; calls = {}\n"
                      "function record(self, digest, ok) calls[#calls + 1] = { self = self, digest = digest, ok = ok } end"));
    EXPECT_TRUE(EndsWith(Run("resource.load('/logic/extra.txt')"), "/logic/extra.txt")) << "not in the archive";

    {
        tnTest::LogCapture log;
        // Fifteen bytes are too few for the header, so this store is refused without the worker;
        // at_once is read in the same body to show that the callback ran before the function
        // returned.
        ASSERT_EQ("", Run("resource.store_resource(resource.get_current_manifest(), string.rep('x', 15), 'abc', record)\n"
                          "at_once = #calls"));
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: The liveupdate resource could not be verified, header information is missing for resource: abc"))
            << log.All();
        EXPECT_TRUE(Holds("at_once == 1 and calls[1].self == me and calls[1].digest == 'abc' and calls[1].ok == false"));
    }

    // A complete blob under a wrong digest gets past the header check, and its refusal arrives in
    // a later frame.
    ASSERT_EQ("", Run("resource.store_resource(resource.get_current_manifest(), blob, string.rep('0', 64), record)"));
    ASSERT_TRUE(StepUntil("#calls == 2"));
    EXPECT_TRUE(Holds("calls[2].self == me and calls[2].digest == string.rep('0', 64) and calls[2].ok == false"));

    // The manifest's argument is not read.
    ASSERT_EQ("", Run("resource.store_resource(nil, blob, digest, record)"));
    ASSERT_TRUE(StepUntil("#calls == 3"));
    EXPECT_TRUE(Holds("calls[3].self == me and calls[3].digest == digest and calls[3].ok == true"));
    ASSERT_EQ("", Run("loaded = buffer.get_bytes(resource.load('/logic/extra.txt'))"));
    EXPECT_TRUE(Holds("loaded == extra")) << "served from the live-update archive";

    // A callback that raises is called once and the game runs on.
    {
        tnTest::LogCapture log;
        // The counter is raised before the error, so a repeated call would show as 2 after the
        // extra frames.
        ASSERT_EQ("", Run("resource.store_resource(0, 'short', 'raise', function() raised = (raised or 0) + 1; error('in the callback') end)"));
        Step(3);
        EXPECT_TRUE(Holds("raised == 1"));
        EXPECT_TRUE(log.Contains("in the callback")) << log.All();
    }
}

TEST_F(ResourceModule, ManifestsAreStoredOnlyWhenSignedAndCompleteWithTheCallbackBeforeReturning)
{
    ASSERT_TRUE(Start());
    SetGlobal("other_key", tnTest::ReadFile(Fixture("other/game.tmanifest")));
    SetGlobal("more_files", tnTest::ReadFile(Fixture("more/game.tmanifest")));
    SetGlobal("good", tnTest::ReadFile(Fixture("game/game.tmanifest")));
    ASSERT_EQ("", Run("function record(self, status) statuses[#statuses + 1] = { self = self, status = status } end"));

    // Manifest and status are Lua expressions pasted into the code, so a case can name a global or
    // quote a literal.
    struct Case { const char* m_Manifest; const char* m_Status; const char* m_Log; };
    const Case cases[] = {
        {"other_key", "resource.LIVEUPDATE_SIGNATURE_MISMATCH", "ERROR:GAMESYS: Manifest verification failed. Manifest was not stored."},
        {"more_files", "resource.LIVEUPDATE_BUNDLED_RESOURCE_MISMATCH",
         "ERROR:GAMESYS: Manifest references non existing resources. Manifest was not stored."},
        {"'not a manifest'", "resource.LIVEUPDATE_INVALID_RESOURCE", "ERROR:GAMESYS: Failed to parse manifest, result: -3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Manifest);
        tnTest::LogCapture log;
        ASSERT_EQ("", Run(std::string("statuses = {}; resource.store_manifest(") + c.m_Manifest + ", record); before = #statuses; me = self"));
        EXPECT_TRUE(Holds(std::string("before == 1 and statuses[1].self == me and statuses[1].status == ") + c.m_Status));
        EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
        Step(2);
        EXPECT_TRUE(Holds("#statuses == 1")) << "called once";
        // This holds only while nothing valid has been stored, which is why the good manifest
        // comes after the loop.
        EXPECT_FALSE(StoredManifestExists());
    }

    ASSERT_EQ("", Run("statuses = {}; resource.store_manifest(good, record); before = #statuses"));
    EXPECT_TRUE(Holds("before == 1 and statuses[1].status == resource.LIVEUPDATE_OK"));
    EXPECT_TRUE(StoredManifestExists());
}

// Three engines run in turn over the same data folder: the plain folder, the packed game that
// stores the zip, and the packed game again, which finds it.
TEST_F(ResourceModule, ZipArchivesAreVerifiedStoredAndMountedAtTheNextStart)
{
    ASSERT_TRUE(Start(true));
    EXPECT_TRUE(Holds("resource.is_using_liveupdate_data() == false")) << "a plain folder";

    ASSERT_TRUE(Start());
    m_Dir.Write("notzip.zip", "these bytes are no zip archive\n");
    SetGlobal("notzip", m_Dir.File("notzip.zip"));
    SetGlobal("zip", Fixture("archive.zip"));
    {
        tnTest::LogCapture log;
        // A missing file is refused at once, while the existing file that is no zip is reported in
        // a later frame.
        ASSERT_EQ("", Run("me = self; archives = {}\n"
                          "function record(self, path, ok) archives[#archives + 1] = { self = self, path = path, ok = ok } end\n"
                          "resource.store_archive('/no/such/archive.zip', record); at_once = #archives"));
        EXPECT_TRUE(Holds("at_once == 1 and archives[1].path == '/no/such/archive.zip' and archives[1].ok == false"));
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: Failed to store archive: -3")) << log.All();
    }
    ASSERT_EQ("", Run("resource.store_archive(notzip, record)"));
    ASSERT_TRUE(StepUntil("#archives == 2"));
    EXPECT_TRUE(Holds("archives[2].self == me and archives[2].path == notzip and archives[2].ok == false"));
    ASSERT_EQ("", Run("resource.store_archive(zip, record)"));
    ASSERT_TRUE(StepUntil("#archives == 3"));
    EXPECT_TRUE(Holds("archives[3].path == zip and archives[3].ok == true"));
    EXPECT_TRUE(Holds("resource.is_using_liveupdate_data() == false")) << "until the next start";

    ASSERT_TRUE(Start());
    EXPECT_TRUE(Holds("resource.is_using_liveupdate_data() == true"));
    ASSERT_EQ("", Run("loaded = buffer.get_bytes(resource.load('/logic/extra.txt'))"));
    EXPECT_TRUE(Holds("loaded == extra")) << "served from the zip";
}

TEST_F(ResourceModule, AStoreWhoseInstanceIsGoneCompletesSilently)
{
    ASSERT_TRUE(Start());
    SetGlobal("helper_blob", tnTest::ReadFile(Fixture("extra.blob")));
    SetGlobal("helper_digest", tnTest::ReadFile(Fixture("extra.digest")));
    tnTest::LogCapture log;
    ASSERT_EQ("", Run("msg.post('/helper', 'store')"));
    // The load raises until the blob is stored; pcall turns that into false, where Holds would
    // report a failure. The outer parentheses keep only its first result.
    ASSERT_TRUE(StepUntil("(pcall(resource.load, '/logic/extra.txt'))")) << "the store ran to its end";
    Step(3);
    EXPECT_TRUE(Holds("helper_called == nil"));
    EXPECT_EQ(0u, log.Count("Failed to setup callback")) << log.All();
    EXPECT_EQ(0u, log.Count("ERROR:SCRIPT")) << log.All();
}

// An engine destroyed while its stores are still queued frees their records,
// callbacks and references without calling the callbacks.
TEST_F(ResourceModule, AnEngineDestroyedWithStoresInFlightLeavesNothingBehind)
{
    // Counted before the engine exists, so the comparison at the end covers the references taken
    // by its start as well as by the stores.
    const uint32_t refs_before = tnScript::GetLuaRefCount();
    ASSERT_TRUE(Start());
    SetGlobal("blob", tnTest::ReadFile(Fixture("extra.blob")));
    SetGlobal("digest", tnTest::ReadFile(Fixture("extra.digest")));
    SetGlobal("zip", Fixture("archive.zip"));
    // A callback leaves a file because a Lua global could not be read once the engine is gone.
    SetGlobal("called", m_Dir.File("called"));
    // The jobs reach the worker only at the next frame's start.
    ASSERT_EQ("", Run("local function record() io.open(called, 'w'):close() end\n"
                      "resource.store_resource(nil, blob, digest, record)\n"
                      "resource.store_archive(zip, record)"));
    // Shows that references are held at this point; without it the final count could match
    // trivially. No Step may come between Run and DeleteEngine, or the stores could complete.
    EXPECT_GT(tnScript::GetLuaRefCount(), refs_before);
    DeleteEngine();
    EXPECT_EQ(refs_before, tnScript::GetLuaRefCount());
    EXPECT_FALSE(std::filesystem::exists(m_Dir.File("called"))) << "no callback ran";
}
