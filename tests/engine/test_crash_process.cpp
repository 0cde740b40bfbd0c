// Processes that die with the crash handler installed: each leaves a record
// in its per-user folder, logs its call stack with debug mode off, and still
// ends by the signal that killed it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

#include "common/stderr_capture.h"
#include "common/temp_dir.h"
#include "engine/crash/crash.h"
#include "tlib/diag/log.h"

// Runs a helper program that dies in a chosen way, then checks the record it left against its exit
// status and its stderr. RunChild gives the child a per-user folder under a temporary home, so the
// record lies at Tarnel/_crash there; the tests load it with LoadPrevious and query it through
// LOADED_HANDLE. The loaded record belongs to the test process, not to one test, so the fixture
// releases it after each test.
extern char** environ;

namespace
{
    struct ChildResult
    {
        // The raw status from waitpid, to be read with the W* macros. It stays -1 when the pipe or
        // the spawn failed; glibc counts that as neither exited nor signalled, so the tests'
        // WIFSIGNALED assertion fails.
        int         m_Status;
        std::string m_Stderr;
    };

    // Runs the child in mode (with more arguments when given) with its
    // per-user folder under home. With a signal, waits for the child's
    // "ready" line and then sends it.
    ChildResult RunChild(const std::string& mode, const tnTest::TempDir& home, int send_signal,
                         std::vector<std::string> more_args = {})
    {
        ChildResult result = { -1, "" };
        std::vector<std::string> env_texts;
        for (char** e = environ; *e; ++e)
        {
            // An inherited value is dropped, so the one appended below is the only one the child
            // sees. 14 is the length of the name with its equals sign, which keeps longer names
            // that merely begin alike.
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
                env_texts.push_back(*e);
        }
        env_texts.push_back("XDG_DATA_HOME=" + home.Path());
        // Pointers are taken only once env_texts is complete: a later push_back could move the
        // strings and leave them dangling.
        std::vector<char*> envp;
        for (std::string& text : env_texts)
            envp.push_back(&text[0]);
        envp.push_back(0);

        // The pipe carries the child's stdout, read only for the "ready" line. Stderr goes to a
        // file instead, which needs no reader while the child runs.
        int out[2];
        if (pipe(out) != 0)
            return result;
        const std::string err_path = home.File("child_stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::string program = TN_CRASH_CHILD;
        std::vector<char*> argv = { &program[0], (char*)mode.c_str() };
        for (std::string& arg : more_args)
            argv.push_back(&arg[0]);
        argv.push_back(0);
        pid_t pid;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, 0, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or the read below would never see end of file
        // when the child dies before it is ready.
        close(out[1]);
        if (spawned != 0)
        {
            close(out[0]);
            return result;
        }
        if (send_signal)
        {
            char ready[6] = {};
            size_t got = 0;
            // A read may return fewer bytes than asked for, so the six bytes are gathered in a
            // loop. End of file or an error leaves got short, and the comparison below reports it.
            while (got < sizeof(ready))
            {
                ssize_t n = read(out[0], ready + got, sizeof(ready) - got);
                if (n <= 0)
                    break;
                got += (size_t)n;
            }
            // Not an ASSERT: the child must still be signalled and reaped when the line is wrong.
            // The array has no terminator, hence the explicit length.
            EXPECT_EQ("ready\n", std::string(ready, got));
            kill(pid, send_signal);
        }
        close(out[0]);
        waitpid(pid, &result.m_Status, 0);
        // Read only after waitpid, when the child can write no more.
        result.m_Stderr = tnTest::ReadWholeFile(err_path.c_str());
        return result;
    }

    // The text up to its first newline, without it, or the whole text when there is none.
    std::string FirstLine(const char* text)
    {
        const char* end = strchr(text, '\n');
        return end ? std::string(text, end) : std::string(text);
    }

    class CrashProcessTest : public testing::Test
    {
    protected:
        // Runs after a failed ASSERT too, so a record never stays loaded for the next test.
        void TearDown() override { tnCrash::Release(tnCrash::LOADED_HANDLE); }
    };
}

TEST_F(CrashProcessTest, EachWayToDieWritesARecordAndEndsByItsSignal)
{
    struct Case
    {
        const char* mode;
        int         send;     // signal the test sends, or 0
        int         ends_by;  // signal the child ends by
        // Not always the signal the child ends by: callback_fault ends by SIGSEGV but records 0.
        int32_t     signum;   // recorded signal number
        uint32_t    max_frames;
        const char* first_frame; // the faulting function, or null
    };
    const Case cases[] = {
        { "null", 0, SIGSEGV, 57005, 64, "CrashChildFault" },
        { "thread", 0, SIGSEGV, 57005, 64, "CrashChildFault" },
        { "divide", 0, SIGFPE, 57005, 64, "CrashChildDivide" },
        { "overflow", 0, SIGSEGV, 57005, 64, "CrashChildRecurse" },
        // The signal stack of a thread tlib started holds the handler.
        { "thread_overflow", 0, SIGSEGV, 57005, 64, "CrashChildRecurse" },
        { "forbidden", 0, SIGSEGV, 57005, 64, "CrashChildFault" },
        { "abort", 0, SIGABRT, 0, 62, 0 },
        // The record is still written, without the callback's text.
        { "callback_fault", 0, SIGSEGV, 0, 62, 0 },
        { "wait", SIGTERM, SIGTERM, 0, 62, 0 },
        { "wait", SIGINT, SIGINT, 0, 62, 0 },
        { "usr1", 0, SIGUSR1, 0, 62, 0 },
    };
    for (const Case& c : cases)
    {
        // The sent signal is part of the trace because "wait" appears twice, once for SIGTERM and
        // once for SIGINT.
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.send));
        // A fresh home for each case, so a case that writes nothing cannot pass on the record of
        // the one before.
        tnTest::TempDir home("tn_crash_child");
        ChildResult child = RunChild(c.mode, home, c.send);
        if (WIFEXITED(child.m_Status) && WEXITSTATUS(child.m_Status) == 77)
            continue; // the mode needs a build without the address sanitizer
        ASSERT_TRUE(WIFSIGNALED(child.m_Status)) << "status " << child.m_Status << "\n" << child.m_Stderr;
        EXPECT_EQ(c.ends_by, WTERMSIG(child.m_Status));

        const std::string path = home.Path() + "/Tarnel/_crash";
        ASSERT_EQ(1, tnCrash::LoadPrevious(path.c_str())) << child.m_Stderr;
        const tnCrash::HDump h = tnCrash::LOADED_HANDLE;
        EXPECT_EQ(c.signum, tnCrash::GetSignum(h));
        EXPECT_STREQ("child", tnCrash::GetUserField(h, 0));
        EXPECT_STREQ("Linux", tnCrash::GetSysField(h, tnCrash::SYSFIELD_SYSTEM_NAME));
        EXPECT_EQ(std::string(TN_CRASH_CHILD).substr(0, 63), tnCrash::GetModuleName(h, 0));
        uint32_t frames = tnCrash::GetBacktraceAddrCount(h);
        EXPECT_GT(frames, 0u);
        EXPECT_LE(frames, c.max_frames);
        // Matches "thread_overflow" as well. Endless recursion has more frames than the record
        // holds, so the list must be exactly full, not just within its limit.
        if (strstr(c.mode, "overflow"))
        {
            EXPECT_EQ(64u, frames);
        }
        const char* extra = tnCrash::GetExtraData(h);
        EXPECT_EQ((const char*)0, strstr(extra, "partial"));
        EXPECT_EQ('\n', extra[strlen(extra) - 1]);
        if (c.first_frame)
        {
            // The walk starts at the faulting instruction.
            std::string first = FirstLine(extra);
            EXPECT_EQ(0u, first.find(" 0 0x")) << first;
            EXPECT_NE(std::string::npos, first.find(std::string(" ") + c.first_frame + " <unknown>:0")) << extra;
        }

        // Logged although the child runs with debug mode off.
        EXPECT_NE(std::string::npos, child.m_Stderr.find("INFO:CRASH: Successfully wrote Crashdump to file: " + path + "\n"))
            << child.m_Stderr;
        EXPECT_NE(std::string::npos, child.m_Stderr.find("ERROR:CRASH: CALL STACK:\n\n\n"));
        // FirstLine drops the newline, so the two here are the frame line's own and one more after
        // it.
        EXPECT_NE(std::string::npos, child.m_Stderr.find("ERROR:CRASH: " + FirstLine(extra) + "\n\n"));
    }
}

TEST_F(CrashProcessTest, ModuleListHoldsTheExecutableAndItsLibraries)
{
    tnTest::TempDir home("tn_crash_child");
    ChildResult child = RunChild("abort", home, 0);
    ASSERT_TRUE(WIFSIGNALED(child.m_Status));
    ASSERT_EQ(1, tnCrash::LoadPrevious((home.Path() + "/Tarnel/_crash").c_str()));
    bool libc = false;
    bool libstdcxx = false;
    uint32_t count = 0;
    // A null name marks the end of the list, so count ends up as the number of modules.
    for (; tnCrash::GetModuleName(tnCrash::LOADED_HANDLE, count); ++count)
    {
        const char* name = tnCrash::GetModuleName(tnCrash::LOADED_HANDLE, count);
        EXPECT_NE(0u, tnCrash::GetModuleAddr(tnCrash::LOADED_HANDLE, count)) << name;
        libc |= strstr(name, "/libc.so") != 0;
        libstdcxx |= strstr(name, "/libstdc++.so") != 0;
    }
    EXPECT_TRUE(libc);
    EXPECT_TRUE(libstdcxx);
    // The executable, libc, libstdc++ and at least one more.
    EXPECT_GE(count, 4u);
}

TEST_F(CrashProcessTest, ModuleListKeepsTheFirst128Modules)
{
    tnTest::TempDir home("tn_crash_child");
    ChildResult child = RunChild("modules", home, 0, { TN_CRASH_MODULE_DIR, std::to_string(TN_CRASH_MODULE_COUNT) });
    ASSERT_TRUE(WIFSIGNALED(child.m_Status)) << "status " << child.m_Status << "\n" << child.m_Stderr;
    EXPECT_EQ(SIGABRT, WTERMSIG(child.m_Status));
    const std::string path = home.Path() + "/Tarnel/_crash";

    // The file as it lies on disk: header, then each name terminated in its slot.
    const std::string bytes = tnTest::ReadWholeFile(path.c_str());
    ASSERT_EQ((size_t)tnCrash::FILE_SIZE, bytes.size());
    tnCrash::FileHeader header;
    // Copied out, since the string's bytes need not be aligned for a FileHeader.
    memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(tnCrash::VERSION, header.m_Version);
    EXPECT_EQ(tnCrash::RECORD_SIZE, header.m_Size);
    const char* names = bytes.data() + sizeof(header) + offsetof(tnCrash::CrashRecord, m_ModuleName);
    for (uint32_t i = 0; i < tnCrash::MODULES_MAX; ++i)
    {
        const char* slot = names + i * tnCrash::MODULE_NAME_SIZE;
        // A name cut to fit must still have its terminator inside its own slot.
        EXPECT_NE(nullptr, memchr(slot, 0, tnCrash::MODULE_NAME_SIZE)) << i;
    }

    ASSERT_EQ(1, tnCrash::LoadPrevious(path.c_str()));
    const tnCrash::HDump h = tnCrash::LOADED_HANDLE;
    std::vector<std::string> recorded;
    std::vector<uint64_t> addresses;
    for (uint32_t i = 0; i < tnCrash::MODULES_MAX; ++i)
    {
        const char* name = tnCrash::GetModuleName(h, i);
        ASSERT_NE(nullptr, name) << i;
        recorded.push_back(name);
        addresses.push_back(tnCrash::GetModuleAddr(h, i));
        EXPECT_NE(0u, addresses.back()) << name;
    }
    // The index just past the last slot answers null, as the end of a shorter list does.
    EXPECT_EQ(nullptr, tnCrash::GetModuleName(h, tnCrash::MODULES_MAX));
    EXPECT_EQ(std::string(TN_CRASH_CHILD).substr(0, 63), recorded[0]);
    // Sorting puts equal addresses side by side, so finding no equal neighbours means no module is
    // listed twice. The names in recorded keep their order for the checks below.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses.end(), std::adjacent_find(addresses.begin(), addresses.end()));

    // The loaded modules follow the child's libraries in load order until the
    // list is full; the last ones loaded are left out.
    auto module_name = [](int i) {
        char file[32];
        snprintf(file, sizeof(file), "/crash_module_%03d.so", i);
        return (std::string(TN_CRASH_MODULE_DIR) + file).substr(0, 63);
    };
    const size_t first = std::find(recorded.begin(), recorded.end(), module_name(0)) - recorded.begin();
    ASSERT_LT(first, recorded.size());
    // Makes sure the list really overflows. If the loaded modules began at index 6, at least 123
    // would be needed, as 6 + 122 just fills the 128 slots.
    ASSERT_GT(first + TN_CRASH_MODULE_COUNT, (size_t)tnCrash::MODULES_MAX);
    for (size_t i = first; i < recorded.size(); ++i)
        EXPECT_EQ(module_name((int)(i - first)), recorded[i]) << i;

    // The fields after the module list are whole.
    EXPECT_EQ(0, tnCrash::GetSignum(h));
    EXPECT_STREQ("child", tnCrash::GetUserField(h, 0));
    const uint32_t frames = tnCrash::GetBacktraceAddrCount(h);
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, tnCrash::CURRENT_STACK_MAX);
    const char* extra = tnCrash::GetExtraData(h);
    // Must hold before the last character is looked at: with length 0 the index below would wrap
    // around.
    ASSERT_GT(strlen(extra), 0u);
    EXPECT_EQ('\n', extra[strlen(extra) - 1]);
}
