// The crash record in process: installation, the file's bytes, writing the
// current stack, loading and refusing records, the paths and the accessors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <regex>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "engine/crash/crash.h"
#include "engine/crash_test_home.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // The handler under test has to be installed with these same two strings, since the tests look
    // for them in the record and at fixed places in the file.
    const char* const VERSION = tnTest::CRASH_TEST_VERSION;
    const char* const HASH = tnTest::CRASH_TEST_HASH;

    // gtest builds a new fixture for each test, so m_Crash is constructed before SetUp, which then
    // only checks that the handler is installed. A failed check there stops the test before its
    // body runs.
    class CrashTest : public testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE(tnCrash::IsInitialized()); }

        std::string DefaultPath() const { return m_Crash.DefaultPath(); }

        // A record file of the current record with edits, at path.
        void WriteRecordFile(const std::string& path, const tnCrash::CrashRecord& record,
                             uint32_t version = tnCrash::VERSION, uint32_t size = tnCrash::RECORD_SIZE,
                             uint32_t record_bytes = tnCrash::RECORD_SIZE)
        {
            // The header takes version and size as given, whether or not they match what follows,
            // so a caller can forge either one. A record_bytes below the full size cuts the
            // record's tail off; it must not exceed the size of the record, which is read from
            // memory.
            std::string bytes;
            tnCrash::FileHeader header = { version, size };
            bytes.append((const char*)&header, sizeof(header));
            bytes.append((const char*)&record, record_bytes);
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE((FILE*)0, f);
            ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
            fclose(f);
        }

        // Keep m_Crash declared before m_Home: members are initialised in this order, and m_Home
        // refers to a folder inside m_Crash.
        tnTest::CrashTestHome m_Crash;
        const tnTest::TempDir& m_Home = m_Crash.m_Dir;
    };

    // Offsets count from the start of the record, so 8 is added for the file header. The text ends
    // at the first zero byte, which must exist within the bytes.
    std::string FieldText(const std::vector<uint8_t>& bytes, size_t offset)
    {
        return std::string((const char*)&bytes[8 + offset]);
    }

    // Copied rather than read through a cast pointer, because a position in a byte vector need not
    // suit the type's alignment.
    template <typename T>
    T FieldValue(const std::vector<uint8_t>& bytes, size_t offset)
    {
        T value;
        memcpy(&value, &bytes[8 + offset], sizeof(value));
        return value;
    }
}

// Exported (the test links with its symbols exported) so that the record's
// call stack can name it.
extern "C" __attribute__((noinline)) void CrashTestWriteFromHere()
{
    tnCrash::WriteCrash(0);
    // Keeps the call above from being the function's last action. As a tail call it would become a
    // jump, and this function's frame would be gone from the stack that the record should show.
    __asm__ volatile("");
}

TEST_F(CrashTest, InitFillsTheRecordFromTheSystemAndTheProcess)
{
    const tnCrash::CrashRecord* record = tnCrash::GetCurrentRecord();
    EXPECT_STREQ(VERSION, record->m_EngineVersion);
    EXPECT_STREQ(HASH, record->m_EngineHash);
    EXPECT_STREQ("Linux", record->m_SystemName);
    EXPECT_STREQ("", record->m_DeviceModel);
    EXPECT_STREQ("", record->m_AndroidBuildFingerprint);
    EXPECT_EQ(0, record->m_Signum);
    EXPECT_EQ(DefaultPath(), tnCrash::GetDefaultFilePath());
    EXPECT_EQ(DefaultPath(), tnCrash::GetFilePath());

    // The executable first (as much of its path as fits), then the shared
    // libraries loaded now, each with the address it is mapped at.
    char exe[4096];
    // readlink does not terminate its result, so one byte of the buffer is held back for the zero
    // written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_EQ(std::string(exe).substr(0, tnCrash::MODULE_NAME_SIZE - 1), record->m_ModuleName[0]);
    bool libc = false;
    uint32_t count = 0;
    // The list ends at the first empty name or at the array's end; the bound is tested first so
    // that a full list is not read past.
    for (; count < tnCrash::MODULES_MAX && record->m_ModuleName[count][0]; ++count)
    {
        EXPECT_NE(0u, record->m_ModuleAddr[count]) << record->m_ModuleName[count];
        libc |= strstr(record->m_ModuleName[count], "libc.so") != 0;
    }
    EXPECT_GE(count, 3u);
    EXPECT_TRUE(libc);
}

TEST_F(CrashTest, InitWithoutTheUserFolderInstallsNothing)
{
    // A file where the folder would be.
    m_Home.Write("blocked/Tarnel", "");
    // The fixture has already installed the handler once, so this also shows that a failed second
    // Init leaves it uninitialised and the file path empty, not still in its earlier state.
    setenv("XDG_DATA_HOME", m_Home.File("blocked").c_str(), 1);
    tnCrash::Init(VERSION, HASH);
    EXPECT_FALSE(tnCrash::IsInitialized());
    EXPECT_STREQ("", tnCrash::GetFilePath());
}

TEST_F(CrashTest, UserFieldsAreBoundedByIndexAndLength)
{
    EXPECT_EQ(0, tnCrash::SetUserField(0, "first"));
    EXPECT_EQ(0, tnCrash::SetUserField(31, "last"));
    // 32 is the first index past the slots 0 to 31. The largest unsigned value is tried as well,
    // as it would pass a check made on a signed index.
    EXPECT_EQ(1, tnCrash::SetUserField(32, "x"));
    EXPECT_EQ(1, tnCrash::SetUserField(0xFFFFFFFFu, "x"));
    // An overlong text is cut, not refused: of 300 characters 255 stay, and the last byte of the
    // 256-byte slot holds the terminator.
    EXPECT_EQ(0, tnCrash::SetUserField(5, std::string(300, 'v').c_str()));
    const tnCrash::CrashRecord* record = tnCrash::GetCurrentRecord();
    EXPECT_STREQ("first", record->m_UserData[0]);
    EXPECT_STREQ("last", record->m_UserData[31]);
    EXPECT_EQ(std::string(255, 'v'), record->m_UserData[5]);
}

TEST_F(CrashTest, RecordFileHasTheHeaderAndTheFieldsAtTheirOffsets)
{
    tnCrash::SetUserField(3, "three");
    CrashTestWriteFromHere();

    std::vector<uint8_t> bytes = tnTest::ReadFileBytes(DefaultPath());
    // 8 bytes of header and 51144 of record.
    ASSERT_EQ(51152u, bytes.size());
    // Two little-endian 32-bit numbers: version 2, then the record size, 0xC7C8 = 51144.
    const uint8_t header[8] = { 0x02, 0x00, 0x00, 0x00, 0xC8, 0xC7, 0x00, 0x00 };
    EXPECT_EQ(0, memcmp(header, bytes.data(), sizeof(header)));

    EXPECT_EQ(VERSION, FieldText(bytes, 0));
    EXPECT_EQ(HASH, FieldText(bytes, 32));
    EXPECT_EQ("Linux", FieldText(bytes, 224));
    // User slots are 256 bytes each from 448, so slot 3 is at 1216. The 32 slots end at 448 + 8192
    // = 8640, where the module names begin; 128 names of 64 bytes then lead to the addresses at
    // 16832, and 128 addresses of 8 bytes to the signal number at 17856.
    EXPECT_EQ("three", FieldText(bytes, 448 + 3 * 256));
    EXPECT_EQ(std::string(tnCrash::GetCurrentRecord()->m_ModuleName[0]), FieldText(bytes, 8640));
    EXPECT_EQ(tnCrash::GetCurrentRecord()->m_ModuleAddr[0], FieldValue<uint64_t>(bytes, 16832));
    EXPECT_EQ(0, FieldValue<int32_t>(bytes, 17856));
    int32_t frames = FieldValue<int32_t>(bytes, 17860);
    EXPECT_GT(frames, 2);
    EXPECT_LE(frames, 62);
    EXPECT_NE(0u, FieldValue<uint64_t>(bytes, 17864));
    // The extra data is the last field, so the file's last byte is its terminator.
    EXPECT_EQ(0, bytes.back());

    // One line per frame: index, start address, name, then no file and line.
    std::string text = FieldText(bytes, 18376);
    // The index is padded to two characters, hence the optional space, and the address is in
    // uppercase hexadecimal.
    std::regex line("^ ?\\d+ 0x[0-9A-F]+ (\\S+|<unknown symbol>) <unknown>:0$");
    size_t lines = 0;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        // Must stop the test, not just report: npos + 1 wraps to 0, and the loop would start over
        // from the first line for ever.
        ASSERT_NE(std::string::npos, end);
        std::string one = text.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        at = end + 1;
        ++lines;
    }
    EXPECT_EQ((size_t)frames, lines);
    EXPECT_EQ(0u, text.find(" 0 0x"));
    EXPECT_NE(std::string::npos, text.find(" CrashTestWriteFromHere <unknown>:0\n")) << text;
}

namespace
{
    // What the callback was handed, kept for checking after the write returns.
    struct CallbackSeen
    {
        std::string m_TextBefore;
        uint32_t    m_Room;
    };

    // Runs while the record is being written and appends straight into the record's own extra
    // data, so text_end and start point into one buffer and their difference is the length of the
    // call stack text.
    void AppendLuaText(void* user_data, char* text_end, uint32_t room)
    {
        CallbackSeen* seen = (CallbackSeen*)user_data;
        // The text before the end pointer is the symbolised call stack.
        const char* start = tnCrash::GetCurrentRecord()->m_ExtraData;
        seen->m_TextBefore.assign(start, (size_t)(text_end - start));
        seen->m_Room = room;
        snprintf(text_end, room, "Lua Callstack:\n  main.lua:1: in main chunk\n");
    }
}

TEST_F(CrashTest, UserCallbackAppendsIntoTheRoomLeft)
{
    CallbackSeen seen = { "", 0 };
    tnCrash::SetUserCallback(AppendLuaText, &seen);
    CrashTestWriteFromHere();

    EXPECT_EQ(0u, seen.m_TextBefore.find(" 0 0x"));
    // The field holds 32768 bytes and the last one is reserved for the terminator. A call stack
    // text of 1000 bytes would leave a room of 31767.
    EXPECT_EQ(32767u - (uint32_t)seen.m_TextBefore.size(), seen.m_Room);
    // Read back through the file, which shows that the callback runs before the record is written
    // out.
    ASSERT_EQ(1, tnCrash::LoadPrevious(DefaultPath().c_str()));
    std::string extra = tnCrash::GetExtraData(tnCrash::LOADED_HANDLE);
    EXPECT_EQ(seen.m_TextBefore + "Lua Callstack:\n  main.lua:1: in main chunk\n", extra);
}

namespace
{
    void FillWithText(void*, char* text_end, uint32_t room)
    {
        // One byte more than the room, which lands exactly on the field's last byte and overwrites
        // the terminator without leaving the buffer.
        memset(text_end, 'L', room + 1);
    }
}

TEST_F(CrashTest, ExtraDataStaysTerminatedWhateverTheCallbackWrites)
{
    tnCrash::SetUserCallback(FillWithText, 0);
    CrashTestWriteFromHere();
    ASSERT_EQ(1, tnCrash::LoadPrevious(DefaultPath().c_str()));
    // The length is 32767 only if the last byte is set to zero again after the callback returns.
    EXPECT_EQ(32767u, strlen(tnCrash::GetExtraData(tnCrash::LOADED_HANDLE)));
}

TEST_F(CrashTest, WritingLogsTheCallStackWithDebugModeOff)
{
    std::vector<std::string> lines;
    // The lambda captures nothing, so it converts to a plain function pointer and gets the vector
    // through user_data.
    tnLog::SetCallback([](void* user_data, const char* line) { ((std::vector<std::string>*)user_data)->push_back(line); },
                       &lines);
    bool debug_was = tnLib::DebugEnabled();
    tnLib::SetDebugEnabled(false);
    CrashTestWriteFromHere();
    // Read before the old mode is put back, so that it shows what the write itself left behind:
    // logging the stack must not leave debug mode switched on.
    bool debug_after = tnLib::DebugEnabled();
    tnLib::SetDebugEnabled(debug_was);
    // The log must let go of the vector before it goes out of scope. The checks come after this,
    // so an early return from one cannot leave the callback set.
    tnLog::SetCallback(0, 0);

    EXPECT_FALSE(debug_after);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("INFO:CRASH: Successfully wrote Crashdump to file: " + DefaultPath() + "\n", lines[0]);
    EXPECT_EQ("ERROR:CRASH: CALL STACK:\n\n\n", lines[1]);
    EXPECT_EQ("ERROR:CRASH: \n\n", lines.back());
    uint32_t frames = (uint32_t)tnCrash::GetCurrentRecord()->m_FrameCount;
    // One line per frame plus three: the success message, the heading and the closing blank. With
    // 5 frames that makes 8 lines.
    ASSERT_EQ(frames + 3, lines.size());
    // The range runs through the first newline, so the frame's own line break is kept and the
    // log's is added to it.
    std::string first(tnCrash::GetCurrentRecord()->m_ExtraData, strchr(tnCrash::GetCurrentRecord()->m_ExtraData, '\n') + 1);
    EXPECT_EQ("ERROR:CRASH: " + first + "\n", lines[2]);
}

TEST_F(CrashTest, DisabledHandlerWritesNothing)
{
    // The switch holds for direct calls to WriteCrash too. The file's absence has to be checked
    // before the handler is enabled again, since the second write goes to the same path.
    tnCrash::EnableHandler(false);
    EXPECT_FALSE(tnCrash::IsHandlerEnabled());
    CrashTestWriteFromHere();
    EXPECT_FALSE(tnTest::PathExists(DefaultPath()));
    tnCrash::EnableHandler(true);
    CrashTestWriteFromHere();
    EXPECT_TRUE(tnTest::PathExists(DefaultPath()));
}

TEST_F(CrashTest, WriteDumpReportsEachStepThatFails)
{
    // File writes beyond 8 bytes fail (with the signal ignored, write answers EFBIG).
    struct Case { const char* path; rlim_t size_limit; const char* message; };
    // The cases keep only pointers into these two strings, so the strings must outlive them. The
    // folder "missing" is never created, which makes opening the file fail.
    const std::string missing_folder = m_Home.File("missing/_crash");
    const std::string limited = m_Home.File("limited");
    // Each case gets one step further. /dev/full opens but refuses every write, so the header
    // fails; a limit of 8 bytes lets exactly the header through and stops the content.
    const Case cases[] = {
        { missing_folder.c_str(), RLIM_INFINITY, "ERROR:CRASH: Failed to write Crashdump file.\n" },
        { "/dev/full", RLIM_INFINITY, "ERROR:CRASH: Failed to write Crashdump header.\n" },
        { limited.c_str(), 8, "ERROR:CRASH: Failed to write Crashdump content.\n" },
    };
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // The default action of SIGXFSZ would end the test process.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        tnTest::LogCapture log;
        // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard
        // limit again.
        struct rlimit limit = saved;
        limit.rlim_cur = c.size_limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        bool written = tnCrash::WriteDump(c.path, tnCrash::GetCurrentRecord());
        // Restored before any check, because the limit applies to every file the process writes,
        // including redirected test output.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(written);
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ(c.message, log.Line(0));
    }
    signal(SIGXFSZ, saved_handler);
}

TEST_F(CrashTest, RefusedFilesLogWhyAndLeaveNoRecordLoaded)
{
    tnCrash::CrashRecord record = *tnCrash::GetCurrentRecord();
    const std::string good = m_Home.File("good");
    WriteRecordFile(good, record);

    struct Case { const char* name; uint32_t version; uint32_t size; uint32_t record_bytes; const char* message; };
    // The first two files carry a whole record and are refused for their header alone. The third
    // has a correct header but lacks the record's last byte.
    const Case cases[] = {
        { "version", 3, tnCrash::RECORD_SIZE, tnCrash::RECORD_SIZE,
          "WARNING:CRASH: Crashdump version or format does not match: Crash version: 3.51144  Tool Version: 2.51144\n" },
        { "size", 2, 100, tnCrash::RECORD_SIZE,
          "WARNING:CRASH: Crashdump version or format does not match: Crash version: 2.100  Tool Version: 2.51144\n" },
        { "incomplete", 2, tnCrash::RECORD_SIZE, tnCrash::RECORD_SIZE - 1, "ERROR:CRASH: Crashdump is incomplete.\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A good record is loaded first on each round, so that the invalid handle below shows the
        // refusal dropped it and not that nothing was loaded.
        ASSERT_EQ(1, tnCrash::LoadPrevious(good.c_str()));
        ASSERT_TRUE(tnCrash::IsValidHandle(tnCrash::LOADED_HANDLE));
        const std::string path = m_Home.File(c.name);
        WriteRecordFile(path, record, c.version, c.size, c.record_bytes);
        tnTest::LogCapture log;
        EXPECT_EQ(0, tnCrash::LoadPrevious(path.c_str()));
        EXPECT_FALSE(tnCrash::IsValidHandle(tnCrash::LOADED_HANDLE));
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ(c.message, log.Line(0));
    }

    tnTest::LogCapture log;
    // The length is given because the zero bytes would otherwise end the string after its first
    // character.
    m_Home.Write("short", std::string("\x02\x00\x00", 3));
    EXPECT_EQ(0, tnCrash::LoadPrevious(m_Home.File("short").c_str()));
    EXPECT_EQ(0, tnCrash::LoadPrevious(m_Home.File("absent").c_str()));
    // One line for two loads: the short file is reported, while an absent file is a normal case
    // and stays silent.
    ASSERT_EQ(1u, log.Size());
    EXPECT_EQ("ERROR:CRASH: Crashdump does not contain a valid header.\n", log.Line(0));
}

TEST_F(CrashTest, LoadPreviousAnyFallsBackToTheFilePathAndDeleteRemovesEveryFile)
{
    const std::string moved = m_Home.File("moved_crash");
    tnCrash::SetFilePath(moved.c_str());
    EXPECT_EQ(moved, tnCrash::GetFilePath());
    tnCrash::SetUserField(0, "moved");
    CrashTestWriteFromHere();
    EXPECT_FALSE(tnTest::PathExists(DefaultPath()));
    ASSERT_TRUE(tnTest::PathExists(moved));

    // Nothing is at the default path at this point, so the record can only come from the path that
    // was set.
    ASSERT_EQ(1, tnCrash::LoadPreviousAny());
    EXPECT_STREQ("moved", tnCrash::GetUserField(tnCrash::LOADED_HANDLE, 0));

    // Puts a file at the default path as well, so that the deletion has to cover both paths and
    // the .dmp file beside the moved one.
    m_Home.Write("Tarnel/_crash", "old");
    m_Home.Write("moved_crash.dmp", "dump");
    tnCrash::DeletePrevious();
    EXPECT_FALSE(tnTest::PathExists(moved));
    EXPECT_FALSE(tnTest::PathExists(moved + ".dmp"));
    EXPECT_FALSE(tnTest::PathExists(DefaultPath()));
    // The loaded record outlives its files.
    EXPECT_STREQ("moved", tnCrash::GetUserField(tnCrash::LOADED_HANDLE, 0));
    EXPECT_EQ(0, tnCrash::LoadPreviousAny());
}

TEST_F(CrashTest, RefusedRecordAtTheDefaultPathIsReportedOnce)
{
    // In the fixture the default path and the file path are the same, so falling back to the
    // second would read this file again and log its refusal twice.
    WriteRecordFile(DefaultPath(), *tnCrash::GetCurrentRecord(), 1);
    tnTest::LogCapture log;
    EXPECT_EQ(0, tnCrash::LoadPreviousAny());
    EXPECT_EQ(1u, log.Size());
}

TEST_F(CrashTest, TooLongFilePathIsRefused)
{
    // Copied into a string, so the comparison is with the old text even if the path's storage is
    // overwritten.
    const std::string before = tnCrash::GetFilePath();
    tnTest::LogCapture log;
    tnCrash::SetFilePath(("/tmp/" + std::string(1100, 'p')).c_str());
    EXPECT_EQ(before, tnCrash::GetFilePath());
    EXPECT_EQ(1u, log.Size());
}

TEST_F(CrashTest, AccessorsCheckTheHandleAndTheIndex)
{
    tnCrash::CrashRecord record;
    // Fields not set below stay zero, so their texts are empty.
    memset(&record, 0, sizeof(record));
    strcpy(record.m_EngineVersion, "9.9");
    // Texts that fill their fields to the last byte.
    memset(record.m_SystemName, 'S', sizeof(record.m_SystemName));
    // The memset calls leave no terminator, so each accessor must return a text one character
    // short of its field: 31 of 32, 255 of 256, 63 of 64 and 32767 of 32768.
    memset(record.m_UserData[1], 'U', sizeof(record.m_UserData[1]));
    memset(record.m_ModuleName[0], 'M', sizeof(record.m_ModuleName[0]));
    memset(record.m_ExtraData, 'E', sizeof(record.m_ExtraData));
    record.m_ModuleAddr[0] = 0x1000;
    record.m_ModuleAddr[1] = 0x2000;
    record.m_Signum = 57005;
    record.m_FrameCount = 3;
    record.m_Backtrace[0] = 0x10;
    record.m_Backtrace[2] = 0x30;
    // Set although the count is 3, to show that the accessor goes by the count and answers 0 for
    // index 3.
    record.m_Backtrace[3] = 0x40;
    const std::string path = m_Home.File("fields");
    WriteRecordFile(path, record);

    EXPECT_FALSE(tnCrash::IsValidHandle(tnCrash::LOADED_HANDLE));
    EXPECT_EQ((const char*)0, tnCrash::GetSysField(1, 0));
    ASSERT_EQ(1, tnCrash::LoadPrevious(path.c_str()));
    const tnCrash::HDump h = tnCrash::LOADED_HANDLE;

    EXPECT_STREQ("9.9", tnCrash::GetSysField(h, tnCrash::SYSFIELD_ENGINE_VERSION));
    EXPECT_EQ(std::string(31, 'S'), tnCrash::GetSysField(h, tnCrash::SYSFIELD_SYSTEM_NAME));
    EXPECT_STREQ("", tnCrash::GetSysField(h, tnCrash::SYSFIELD_ANDROID_BUILD_FINGERPRINT));
    EXPECT_EQ((const char*)0, tnCrash::GetSysField(h, tnCrash::SYSFIELD_MAX));
    EXPECT_EQ(std::string(255, 'U'), tnCrash::GetUserField(h, 1));
    EXPECT_EQ((const char*)0, tnCrash::GetUserField(h, 32));
    EXPECT_EQ(std::string(63, 'M'), tnCrash::GetModuleName(h, 0));
    // Module 1 has an address but an empty name. The name is answered as null, while the address
    // is still given below.
    EXPECT_EQ((const char*)0, tnCrash::GetModuleName(h, 1));
    EXPECT_EQ((const char*)0, tnCrash::GetModuleName(h, 128));
    EXPECT_EQ(0x2000u, tnCrash::GetModuleAddr(h, 1));
    EXPECT_EQ(0u, tnCrash::GetModuleAddr(h, 128));
    EXPECT_EQ(57005, tnCrash::GetSignum(h));
    EXPECT_EQ(3u, tnCrash::GetBacktraceAddrCount(h));
    EXPECT_EQ(0x30u, tnCrash::GetBacktraceAddr(h, 2));
    EXPECT_EQ(0u, tnCrash::GetBacktraceAddr(h, 3));
    EXPECT_EQ(32767u, strlen(tnCrash::GetExtraData(h)));

    // Tried while a record is loaded, so the refusal is due to the handle's value alone.
    for (tnCrash::HDump other : { 0u, 2u })
    {
        SCOPED_TRACE(other);
        EXPECT_FALSE(tnCrash::IsValidHandle(other));
        EXPECT_EQ((const char*)0, tnCrash::GetSysField(other, 0));
        EXPECT_EQ((const char*)0, tnCrash::GetExtraData(other));
        EXPECT_EQ(0, tnCrash::GetSignum(other));
        EXPECT_EQ(0u, tnCrash::GetBacktraceAddrCount(other));
    }

    tnCrash::Release(h);
    EXPECT_FALSE(tnCrash::IsValidHandle(h));
    // 0 and no longer 57005: after the release the old handle must not reach the record's values.
    EXPECT_EQ(0, tnCrash::GetSignum(h));
}

TEST_F(CrashTest, BacktraceCountOfAFileIsBounded)
{
    struct Case { int32_t stored; uint32_t expected; };
    // The backtrace array has 64 entries. A stored 100 is cut to that, and -1 becomes 0 instead of
    // a huge unsigned count.
    const Case cases[] = { { 64, 64 }, { 100, 64 }, { -1, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        tnCrash::CrashRecord record = *tnCrash::GetCurrentRecord();
        record.m_FrameCount = c.stored;
        const std::string path = m_Home.File("frames");
        WriteRecordFile(path, record);
        ASSERT_EQ(1, tnCrash::LoadPrevious(path.c_str()));
        EXPECT_EQ(c.expected, tnCrash::GetBacktraceAddrCount(tnCrash::LOADED_HANDLE));
    }
}

TEST_F(CrashTest, BacktraceOfTheCurrentStackTakesAtMost62Frames)
{
    uint64_t addresses[80];
    // The stack is deeper than two frames, so here the caller's limit decides the count.
    EXPECT_EQ(2u, tnCrash::GetBacktrace(0, addresses, 2));
    // The array has room for more than 62 addresses, so a count within 62 comes from the
    // function's own bound and not from the caller's.
    uint32_t n = tnCrash::GetBacktrace(0, addresses, 80);
    EXPECT_GT(n, 2u);
    EXPECT_LE(n, 62u);
}
