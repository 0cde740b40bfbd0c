// The crash Lua module over a script context: its constants, a record
// written and read back by script, the error texts and the tables it builds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>

#include "common/file_bytes.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "engine/crash/crash.h"
#include "engine/crash_test_home.h"
#include "engine/crash/crash_script.h"
#include "script/support/script_test_fixture.h"

namespace
{
    // Runs Lua snippets against the crash module and checks the outcome both from Lua and through
    // the tnCrash functions. Run returns the error text, so an empty string means that the
    // snippet, its asserts included, ran to the end. Records are written either by the script or,
    // when a test needs exact contents, by WriteRecord, and crash.load_previous reads them back
    // from the same path. SetUp registers the module on the base fixture's Lua state, so the base
    // must be set up first.
    class CrashScriptTest : public ScriptContextTest
    {
    protected:
        void SetUp() override
        {
            ScriptContextTest::SetUp();
            tnCrash::InitScriptModule(L);
        }

        std::string DefaultPath() const { return m_Crash.DefaultPath(); }

        // A record at the default path with the given modules and addresses.
        void WriteRecord(const tnCrash::CrashRecord& record)
        {
            // A failed ASSERT returns only from this helper; the calling test goes on.
            ASSERT_TRUE(tnCrash::WriteDump(DefaultPath().c_str(), &record));
        }

        // Constructed with the fixture object, so it is in place before SetUp registers the
        // module.
        tnTest::CrashTestHome m_Crash;
        // Another name for m_Crash's folder, not a second folder. It is declared after m_Crash
        // because members are initialized in declaration order.
        const tnTest::TempDir& m_Home = m_Crash.m_Dir;
    };
}

TEST_F(CrashScriptTest, ConstantsAndFunctions)
{
    struct Case { const char* name; int value; };
    const Case cases[] = {
        { "SYSFIELD_ENGINE_VERSION", 0 }, { "SYSFIELD_ENGINE_HASH", 1 }, { "SYSFIELD_DEVICE_MODEL", 2 },
        { "SYSFIELD_MANUFACTURER", 3 }, { "SYSFIELD_SYSTEM_NAME", 4 }, { "SYSFIELD_SYSTEM_VERSION", 5 },
        { "SYSFIELD_LANGUAGE", 6 }, { "SYSFIELD_DEVICE_LANGUAGE", 7 }, { "SYSFIELD_TERRITORY", 8 },
        { "SYSFIELD_ANDROID_BUILD_FINGERPRINT", 9 }, { "SYSFIELD_MAX", 10 }, { "USERFIELD_MAX", 32 },
        { "USERFIELD_SIZE", 255 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case becomes a snippet such as assert(crash.USERFIELD_MAX == 32).
        EXPECT_EQ("", Run(("assert(crash." + std::string(c.name) + " == " + std::to_string(c.value) + ")").c_str()));
    }
    // Counts the whole module table as well, so an added entry fails the test until it is listed:
    // 11 functions and the 13 constants above make 24.
    EXPECT_EQ("", Run("local n = 0\n"
                      "for _, name in ipairs({'set_file_path', 'load_previous', 'get_user_field', 'get_sys_field',\n"
                      "    'get_backtrace', 'get_modules', 'get_extra_data', 'get_signum', 'release',\n"
                      "    'set_user_field', 'write_dump'}) do\n"
                      "  assert(type(crash[name]) == 'function', name) n = n + 1\n"
                      "end\n"
                      "local all = 0 for _ in pairs(crash) do all = all + 1 end\n"
                      "assert(all == n + 13)"));
}

TEST_F(CrashScriptTest, WrittenRecordIsLoadedOnceAndItsHandleLastsUntilReleased)
{
    ASSERT_EQ("", Run("crash.set_user_field(0, 'level 3')\n"
                      "crash.write_dump()"));
    // The file is read before the script loads it, because loading deletes it.
    std::vector<uint8_t> bytes = tnTest::ReadFileBytes(DefaultPath());
    ASSERT_EQ(51152u, bytes.size());
    const uint8_t header[8] = { 0x02, 0x00, 0x00, 0x00, 0xC8, 0xC7, 0x00, 0x00 };
    EXPECT_EQ(0, memcmp(header, bytes.data(), sizeof(header)));

    // h is a global on purpose: the next snippet runs in the same Lua state and uses it again. A
    // user field that was never set reads as an empty string, not nil.
    EXPECT_EQ("", Run("h = crash.load_previous()\n"
                      "assert(h == 1)\n"
                      "assert(crash.get_signum(h) == 57005)\n"
                      "assert(crash.get_sys_field(h, crash.SYSFIELD_SYSTEM_NAME) == 'Linux')\n"
                      "assert(crash.get_sys_field(h, crash.SYSFIELD_ENGINE_VERSION) == '1.2.3')\n"
                      "assert(crash.get_user_field(h, 0) == 'level 3')\n"
                      "assert(crash.get_user_field(h, 1) == '')\n"
                      "assert(string.find(crash.get_extra_data(h), '^ 0 0x'))\n"
                      "assert(#crash.get_backtrace(h) > 0)\n"
                      "assert(#crash.get_modules(h) > 2)"));
    EXPECT_FALSE(tnTest::PathExists(DefaultPath()));
    // With the file gone a second load answers nil, yet h still works: the loaded data lives in
    // memory until release.
    EXPECT_EQ("", Run("assert(crash.load_previous() == nil)\n"
                      "assert(crash.get_signum(h) == 57005)\n"
                      "crash.release(h)"));
    std::string error = Run("crash.get_signum(1)");
    EXPECT_NE(std::string::npos, error.find("Provided handle is invalid")) << error;
}

TEST_F(CrashScriptTest, LoadPreviousWithoutARecordAnswersNilAndDeletesNothing)
{
    // Only the .dmp file is there, with no record beside it, so a load that finds nothing must
    // leave it alone.
    m_Home.Write("Tarnel/_crash.dmp", "dump");
    EXPECT_EQ("", Run("assert(crash.load_previous() == nil)"));
    EXPECT_TRUE(tnTest::PathExists(DefaultPath() + ".dmp"));
}

TEST_F(CrashScriptTest, SetFilePathMovesTheRecordAndLoadingFindsItThere)
{
    const std::string moved = m_Home.File("elsewhere");
    EXPECT_EQ("", Run(("crash.set_file_path('" + moved + "')\n"
                       "crash.write_dump()").c_str()));
    EXPECT_TRUE(tnTest::PathExists(moved));
    EXPECT_FALSE(tnTest::PathExists(DefaultPath()));
    // load_previous takes no path; it looks where set_file_path pointed the writer.
    EXPECT_EQ("", Run("assert(crash.load_previous() == 1)"));
    EXPECT_FALSE(tnTest::PathExists(moved));
}

TEST_F(CrashScriptTest, MisuseRaisesTheModuleErrors)
{
    // A record is loaded first so that handle 1 is valid. The index and field errors below then
    // come from the second argument, not from the handle.
    WriteRecord(*tnCrash::GetCurrentRecord());
    ASSERT_EQ("", Run("assert(crash.load_previous() == 1)"));
    const char INDEX[] = "User data slot index out of range. Max elements is 32";
    const char HANDLE[] = "Provided handle is invalid";
    struct Case { const char* code; const char* error; };
    // 32 and 10 are the first values past the end of their ranges. 4294967296 is 2 to the power
    // 32, which cut to 32 bits would be slot 0, so its refusal shows that the full value is
    // checked. Handles 0 and 2 lie on either side of the one valid handle.
    const Case cases[] = {
        { "crash.set_user_field(32, 'x')", INDEX },
        { "crash.set_user_field(-1, 'x')", INDEX },
        { "crash.set_user_field(4294967296, 'x')", INDEX },
        { "crash.get_user_field(1, 32)", INDEX },
        { "crash.get_user_field(1, -1)", INDEX },
        { "crash.get_sys_field(1, 10)", "Unknown system field provided" },
        { "crash.get_sys_field(1, -1)", "Unknown system field provided" },
        { "crash.release(2)", HANDLE },
        { "crash.get_user_field(0, 0)", HANDLE },
        { "crash.get_sys_field(2, 0)", HANDLE },
        { "crash.get_backtrace(2)", HANDLE },
        { "crash.get_modules(2)", HANDLE },
        { "crash.get_extra_data(2)", HANDLE },
        { "crash.get_signum(2)", HANDLE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        std::string error = Run(c.code);
        // Searched for rather than compared whole, so text that Lua puts around the message does
        // not matter.
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    // The loaded record is untouched by the refusals.
    EXPECT_TRUE(tnCrash::IsValidHandle(tnCrash::LOADED_HANDLE));
}

TEST_F(CrashScriptTest, LongUserValuesAreCutWithAWarning)
{
    struct Case { size_t length; bool warned; };
    // 255 characters just fit, and 256 is the shortest value that is cut.
    const Case cases[] = { { 255, false }, { 256, true }, { 300, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // A new capture for each case, so the counts start from zero.
        tnTest::LogCapture log;
        ASSERT_EQ("", Run(("crash.set_user_field(0, string.rep('a', " + std::to_string(c.length) + "))").c_str()));
        EXPECT_EQ(std::string(c.length < 255 ? c.length : 255, 'a'), tnCrash::GetCurrentRecord()->m_UserData[0]);
        EXPECT_EQ(c.warned ? 1u : 0u, log.CountLine("WARNING:CRASH: Userdata value will be truncated to max length 255"));
        // Together with the line above: the warning is the only thing logged, and a value that
        // fits logs nothing.
        EXPECT_EQ(c.warned ? 1u : 0u, log.Size());
    }
}

TEST_F(CrashScriptTest, ModulesStopAtTheFirstEmptyEntryAndAddressesPrintAsPointers)
{
    // Starts from a copy of the current record, then clears both module arrays so that no entry of
    // this process follows the ones set here.
    tnCrash::CrashRecord record = *tnCrash::GetCurrentRecord();
    memset(record.m_ModuleName, 0, sizeof(record.m_ModuleName));
    memset(record.m_ModuleAddr, 0, sizeof(record.m_ModuleAddr));
    strcpy(record.m_ModuleName[0], "/bin/game");
    record.m_ModuleAddr[0] = 0x400000;
    strcpy(record.m_ModuleName[1], "/lib/libc.so.6");
    record.m_ModuleAddr[1] = 0x7f0000001000;
    // A name without an address ends the list as an empty name does.
    strcpy(record.m_ModuleName[2], "/lib/unmapped.so");
    // A complete entry behind the broken one. If the reader skipped entry 2 instead of stopping
    // there, the script would see three modules, not two.
    strcpy(record.m_ModuleName[3], "/lib/after.so");
    record.m_ModuleAddr[3] = 0x7f0000002000;
    record.m_FrameCount = 3;
    record.m_Backtrace[0] = 0x401000;
    record.m_Backtrace[1] = 0xABCDEF;
    record.m_Backtrace[2] = 0x7f0000001234;
    // A fourth address beyond m_FrameCount: the script must get three, so the count bounds the
    // list, not a zero entry.
    record.m_Backtrace[3] = 0x999;
    WriteRecord(record);

    EXPECT_EQ("", Run("local h = crash.load_previous()\n"
                      "local m = crash.get_modules(h)\n"
                      "assert(#m == 2, #m)\n"
                      "assert(m[1].name == '/bin/game' and m[1].address == '0x400000', m[1].address)\n"
                      "assert(m[2].name == '/lib/libc.so.6' and m[2].address == '0x7f0000001000')\n"
                      "local b = crash.get_backtrace(h)\n"
                      "assert(#b == 3)\n"
                      "assert(b[1] == '0x401000' and b[2] == '0xabcdef' and b[3] == '0x7f0000001234', b[2])"));
}

TEST(CrashScriptDeathTest, RegisteringWithoutTheHandlerIsFatal)
{
    // The statement runs in a child process, so its abort does not end the test program. A plain
    // TEST is used because the fixture would register the module with its crash home already in
    // place. The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            tnScript::Context* context = tnScript::CreateContext(0, 0, false);
            tnCrash::InitScriptModule(tnScript::GetContextLuaState(context));
        },
        "tnCrash::IsInitialized\\(\\)");
}
