/*
 * Checks the operating-system services on Linux: error mapping, file operations, data folders,
 * locale, time zone and system information, and handing a URL to the desktop. Most tests share a
 * fixture that points HOME into a temporary folder, collects the log lines and puts the
 * environment back afterwards, because the services read both HOME and the locale variables when
 * called. A derived fixture places a fake xdg-open first on PATH and reads back the arguments it
 * was given. Tests without the fixture check fixed tables, stored engine information and
 * assertions that end the process.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "common/temp_folder.h"
#include "tlib/diag/log.h"
#include "tlib/sys.h"
#include "tlib/tlib.h"

namespace
{
    // The variables SetUp saves and TearDown puts back. One that a new test changes has to be
    // listed here, or its value leaks into the tests that follow.
    const char* const SAVED_VARIABLES[] = { "HOME", "XDG_DATA_HOME", "PATH", "LC_ALL", "LC_MESSAGES", "LANG", "TZ" };
    const size_t SAVED_COUNT = sizeof(SAVED_VARIABLES) / sizeof(SAVED_VARIABLES[0]);

    // user_data is the fixture's m_Lines. Each line is copied into a std::string, so the logger's
    // text need not outlive the call.
    void Capture(void* user_data, const char* line)
    {
        ((std::vector<std::string>*)user_data)->push_back(line);
    }

    // The mode counts only when the file is created, and the umask is taken off it. Mode 0 still
    // works for writing, because the open call that creates a file grants the access it asked for.
    void WriteFile(const std::string& path, const std::string& data, int mode = 0644)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << path;
        // Writes by length, so zero bytes inside the data reach the file.
        ASSERT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
        close(fd);
    }

    // A file that cannot be opened gives "<missing>", which a comparison can tell apart from an
    // empty file.
    std::string ReadAll(const std::string& path)
    {
        std::string text;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return "<missing>";
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, n);
        fclose(f);
        return text;
    }

    // A path that cannot be examined also gives false, so false may mean a missing entry as well
    // as a plain file.
    bool IsDir(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // A temp folder as HOME, the variables the services read restored after
    // each test, and the log captured.
    class SysTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Whether a variable was set is kept apart from its value. An unset variable and an
            // empty one are different states, and TearDown must bring back the right one.
            for (size_t i = 0; i < SAVED_COUNT; ++i)
            {
                const char* value = getenv(SAVED_VARIABLES[i]);
                m_Saved[i].m_Set = value != 0;
                m_Saved[i].m_Value = value ? value : "";
            }
            m_Home = m_Dir + "/home";
            ASSERT_EQ(0, mkdir(m_Home.c_str(), 0755));
            setenv("HOME", m_Home.c_str(), 1);
            // A value from the surrounding environment would otherwise take the place of the
            // folder below HOME.
            unsetenv("XDG_DATA_HOME");

            tnLib::SetDebugEnabled(true);
            tnLog::SetCallback(Capture, &m_Lines);
        }

        void TearDown() override
        {
            // The callback holds a pointer to m_Lines, so it has to go before the fixture is
            // destroyed.
            tnLog::SetCallback(0, 0);
            for (size_t i = 0; i < SAVED_COUNT; ++i)
            {
                if (m_Saved[i].m_Set)
                    setenv(SAVED_VARIABLES[i], m_Saved[i].m_Value.c_str(), 1);
                else
                    unsetenv(SAVED_VARIABLES[i]);
            }
            // Makes the C library read the restored TZ, since it keeps the zone it last worked
            // out.
            tzset();
        }

        // Finds the text anywhere in a line collected since m_Lines was last cleared.
        bool Logged(const std::string& text) const
        {
            for (const std::string& line : m_Lines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }

        struct Saved
        {
            bool        m_Set;
            std::string m_Value;
        };
        Saved                    m_Saved[SAVED_COUNT];
        tnTest::TempFolder       m_Temp{ "tn_sys" };
        // Members are initialized in the order they are declared, so m_Temp has to stay above this
        // line.
        const std::string        m_Dir = m_Temp.Path();
        std::string              m_Home;
        std::vector<std::string> m_Lines;
    };
}

TEST(Sys, ResultNames)
{
    struct Case { int value; const char* text; };
    // The codes run without a gap from 0 to -31 and then jump to -1000. The last three rows probe
    // just outside those ranges.
    const Case kCases[] = {
        {0, "OK"}, {-1, "PERM"}, {-2, "NOENT"}, {-3, "SRCH"}, {-4, "INTR"}, {-5, "IO"},
        {-6, "NXIO"}, {-7, "2BIG"}, {-8, "NOEXEC"}, {-9, "BADF"}, {-10, "CHILD"},
        {-11, "DEADLK"}, {-12, "NOMEM"}, {-13, "ACCES"}, {-14, "FAULT"}, {-15, "BUSY"},
        {-16, "EXIST"}, {-17, "XDEV"}, {-18, "NODEV"}, {-19, "NOTDIR"}, {-20, "ISDIR"},
        {-21, "INVAL"}, {-22, "NFILE"}, {-23, "MFILE"}, {-24, "NOTTY"}, {-25, "TXTBSY"},
        {-26, "FBIG"}, {-27, "NOSPC"}, {-28, "SPIPE"}, {-29, "ROFS"}, {-30, "MLINK"},
        {-31, "PIPE"}, {-1000, "UNKNOWN"},
        {1, "RESULT_UNDEFINED"}, {-32, "RESULT_UNDEFINED"}, {-999, "RESULT_UNDEFINED"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.text, tnSys::ResultToString((tnSys::Result)c.value));
    }
}

TEST_F(SysTest, ErrnoMapping)
{
    struct Case { int error; int expected; };
    // The results have their own numbering and are not negated errno values: on Linux ENOTDIR is
    // 20 but maps to -19, and EDEADLK is 35 but maps to -11.
    const Case kCases[] = {
        {0, 0}, {EPERM, -1}, {ENOENT, -2}, {ESRCH, -3}, {EINTR, -4}, {EIO, -5}, {ENXIO, -6},
        {E2BIG, -7}, {ENOEXEC, -8}, {EBADF, -9}, {ECHILD, -10}, {EDEADLK, -11}, {ENOMEM, -12},
        {EACCES, -13}, {EFAULT, -14}, {EBUSY, -15}, {EEXIST, -16}, {EXDEV, -17}, {ENODEV, -18},
        {ENOTDIR, -19}, {EISDIR, -20}, {EINVAL, -21}, {ENFILE, -22}, {EMFILE, -23},
        {ENOTTY, -24}, {ETXTBSY, -25}, {EFBIG, -26}, {ENOSPC, -27}, {ESPIPE, -28},
        {EROFS, -29}, {EMLINK, -30}, {EPIPE, -31},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(c.expected, tnSys::ErrnoToResult(c.error));
    }
    // Errors in the table are mapped without a log line, so the single line checked next can only
    // come from the unknown one.
    EXPECT_TRUE(m_Lines.empty());

    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::ErrnoToResult(ENAMETOOLONG));
    ASSERT_EQ(1u, m_Lines.size());
    EXPECT_EQ("ERROR:TLIB: Unknown result code " + std::to_string(ENAMETOOLONG) + "\n", m_Lines[0]);
}

TEST_F(SysTest, DataFolders)
{
    // Both functions have the same signature and must pass the same checks, so they run through
    // one loop.
    typedef tnSys::Result (*FolderFn)(const char*, char*, uint32_t);
    struct Case { const char* what; FolderFn fn; };
    const Case kFns[] = {
        {"GetApplicationSupportPath", tnSys::GetApplicationSupportPath},
        {"GetSaveFolderPath", tnSys::GetSaveFolderPath},
    };
    for (const Case& f : kFns)
    {
        SCOPED_TRACE(f.what);
        char path[1024];

        // Default base: created below HOME, which has no .local yet.
        unsetenv("XDG_DATA_HOME");
        // The function's own name serves as the application name, which gives each function a
        // folder of its own to create.
        std::string expected = m_Home + "/.local/share/" + f.what;
        EXPECT_EQ(tnSys::RESULT_OK, f.fn(f.what, path, sizeof(path)));
        EXPECT_EQ(expected, path);
        EXPECT_TRUE(IsDir(expected));
        // The folder exists by now, and finding it there counts as success.
        EXPECT_EQ(tnSys::RESULT_OK, f.fn(f.what, path, sizeof(path)));

        // An XDG base that does not exist yet, nested.
        std::string xdg = m_Dir + "/xdg/data";
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        // The mode checked below depends on the umask, so a known one is set for this call and the
        // old one put back straight after.
        mode_t mask = umask(022);
        EXPECT_EQ(tnSys::RESULT_OK, f.fn("tarnel", path, sizeof(path)));
        umask(mask);
        EXPECT_EQ(xdg + "/tarnel", path);
        EXPECT_TRUE(IsDir(xdg + "/tarnel"));
        struct stat st;
        ASSERT_EQ(0, stat((xdg + "/tarnel").c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 0777);

        // A relative XDG value is ignored.
        setenv("XDG_DATA_HOME", "relative/data", 1);
        EXPECT_EQ(tnSys::RESULT_OK, f.fn("rel", path, sizeof(path)));
        EXPECT_EQ(m_Home + "/.local/share/rel", path);

        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        // "/tarnel" is 7 characters, so the path and its terminator need the base length plus 8.
        // Plus 4 is refused, and plus 8 just fits.
        EXPECT_EQ(tnSys::RESULT_INVAL, f.fn("tarnel", path, (uint32_t)xdg.size() + 4));
        EXPECT_EQ(tnSys::RESULT_OK, f.fn("tarnel", path, (uint32_t)xdg.size() + 8));

        WriteFile(xdg + "/plainfile", "x");
        // A plain file in the folder's place is an error, unlike a folder that is already there.
        EXPECT_EQ(tnSys::RESULT_EXIST, f.fn("plainfile", path, sizeof(path)));
        // Missing parents are created for the base only. A parent missing inside the application
        // name is an error.
        EXPECT_EQ(tnSys::RESULT_NOENT, f.fn("missing/child", path, sizeof(path)));

        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        // With neither variable set there is no base to build on. HOME is set again afterwards
        // because the next round of the loop needs it.
        EXPECT_EQ(tnSys::RESULT_UNKNOWN, f.fn("tarnel", path, sizeof(path)));
        setenv("HOME", m_Home.c_str(), 1);
    }
}

TEST_F(SysTest, LogPath)
{
    char path[8];
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::GetLogPath(path, sizeof(path)));
    EXPECT_STREQ(".", path);
    // "." and its terminator take exactly 2 bytes.
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::GetLogPath(path, 2));
    EXPECT_EQ(tnSys::RESULT_INVAL, tnSys::GetLogPath(path, 1));
}

TEST_F(SysTest, FileHelpers)
{
    const std::string file = m_Dir + "/ten.bin";
    const std::string empty = m_Dir + "/empty.bin";
    const std::string dir = m_Dir + "/dir";
    const std::string full = m_Dir + "/full";
    const std::string missing = m_Dir + "/missing";
    const std::string under_file = file + "/child";
    // The literal is split because "\056" would be read as one octal escape. Four digits, the zero
    // byte and five more digits make the 10 bytes passed as the length.
    const std::string ten("0123\0" "56789", 10);
    WriteFile(file, ten);
    WriteFile(empty, "");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(full.c_str(), 0755));
    WriteFile(full + "/f", "f");

    enum Op { SIZE, READ10, READ9, MKDIR, RMDIR, DELETE };
    struct Case { Op op; std::string path; int expected; };
    // The rows run in order and build on each other: "new" is made and later removed, and the
    // second delete of empty.bin finds nothing. The expected values are result codes, such as -2
    // for NOENT, -19 for NOTDIR and -21 for INVAL. A 10-byte file read into 9 bytes is refused,
    // not cut.
    const Case kCases[] = {
        {SIZE,   file,                 0},
        {SIZE,   dir,                  -2},
        {SIZE,   missing,              -2},
        {READ10, file,                 0},
        {READ10, empty,                0},
        {READ9,  file,                 -21},
        {READ10, dir,                  -2},
        {READ10, missing,              -2},
        {READ10, under_file,           -19},
        {MKDIR,  m_Dir + "/new",       0},
        {MKDIR,  dir,                  -16},
        {MKDIR,  missing + "/child",   -2},
        {MKDIR,  under_file,           -19},
        {RMDIR,  m_Dir + "/new",       0},
        {RMDIR,  missing,              -2},
        {RMDIR,  file,                 -19},
        {RMDIR,  full,                 -1000}, // ENOTEMPTY is not in the table
        {DELETE, empty,                0},
        {DELETE, empty,                -2},
        {DELETE, dir,                  -20},
        {DELETE, under_file,           -19},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " " << c.path);
        tnSys::Result result = tnSys::RESULT_UNKNOWN;
        switch (c.op)
        {
            case SIZE:
            {
                uint32_t size = 12345;
                result = tnSys::GetFileSize(c.path.c_str(), &size);
                if (result == tnSys::RESULT_OK)
                {
                    EXPECT_EQ(10u, size);
                }
                break;
            }
            case READ10:
            case READ9:
            {
                char buffer[16];
                memset(buffer, 'z', sizeof(buffer));
                // The odd starting value shows that ReadFile sets the size either way: the bytes
                // read on success, zero on failure.
                uint32_t size = 12345;
                result = tnSys::ReadFile(c.path.c_str(), buffer, c.op == READ9 ? 9 : 10, &size);
                if (result == tnSys::RESULT_OK)
                {
                    // Compares by the reported size, so the zero byte in the middle of ten.bin is
                    // covered as well.
                    EXPECT_EQ(ReadAll(c.path), std::string(buffer, size));
                }
                else
                {
                    EXPECT_EQ(0u, size);
                }
                break;
            }
            case MKDIR:  result = tnSys::Mkdir(c.path.c_str(), 0755); break;
            case RMDIR:  result = tnSys::Rmdir(c.path.c_str()); break;
            case DELETE: result = tnSys::DeleteFile(c.path.c_str()); break;
        }
        EXPECT_EQ(c.expected, result) << tnSys::ResultToString(result);
    }
    EXPECT_FALSE(IsDir(m_Dir + "/new"));
    // Removing the folder that is not empty must have left this line, as its error has no code of
    // its own.
    EXPECT_TRUE(Logged("Unknown result code"));

    // Root can read a file whatever its mode, so the refusal can be checked only as an ordinary
    // user.
    if (geteuid() != 0)
    {
        const std::string locked = m_Dir + "/locked.bin";
        // Mode 0 gives nobody the right to open the file for reading.
        WriteFile(locked, "secret", 0);
        char buffer[16];
        uint32_t size = 1;
        EXPECT_EQ(tnSys::RESULT_ACCES, tnSys::ReadFile(locked.c_str(), buffer, sizeof(buffer), &size));
        EXPECT_EQ(0u, size);
    }
}

TEST_F(SysTest, FileInfo)
{
    const std::string file = m_Dir + "/ten.bin";
    const std::string dir = m_Dir + "/dir";
    WriteFile(file, "0123456789");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));

    struct Case { std::string path; tnSys::Result expected; bool is_file; bool is_dir; uint64_t size; };
    const Case kCases[] = {
        {file,                   tnSys::RESULT_OK,    true,  false, 10},
        {dir,                    tnSys::RESULT_OK,    false, true,  0},
        {m_Dir + "/missing",     tnSys::RESULT_NOENT, false, false, 0},
        {file + "/child",        tnSys::RESULT_NOTDIR, false, false, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.path);
        tnSys::FileInfo info = {};
        // Cleared first, so a value found afterwards was set by the call under test.
        errno = 0;
        EXPECT_EQ(c.expected, tnSys::GetFileInfo(c.path.c_str(), &info));
        if (c.expected != tnSys::RESULT_OK)
        {
            EXPECT_NE(0, errno);
            continue;
        }
        EXPECT_EQ(c.is_file, info.m_IsFile);
        EXPECT_EQ(c.is_dir, info.m_IsDirectory);
        // The size reported for a directory depends on the file system, so it is compared for
        // files alone.
        if (c.is_file)
        {
            EXPECT_EQ(c.size, info.m_Size);
        }
    }

    // An open stream reports what it holds on disk, growing as it is flushed.
    FILE* stream = fopen((m_Dir + "/grows.bin").c_str(), "w+b");
    ASSERT_NE((FILE*)0, stream);
    tnSys::FileInfo info = {};
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::GetOpenFileInfo(stream, &info));
    EXPECT_TRUE(info.m_IsFile);
    EXPECT_EQ(0u, info.m_Size);
    ASSERT_EQ(5u, fwrite("abcde", 1, 5, stream));
    // Moves the five bytes from the stdio buffer into the file. Without it the size on disk could
    // still be 0.
    fflush(stream);
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::GetOpenFileInfo(stream, &info));
    EXPECT_EQ(5u, info.m_Size);

    // 64-bit positions.
    uint64_t at = 99;
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::GetFilePosition(stream, &at));
    EXPECT_EQ(5u, at);
    // Besides moving to offset 1, the 'b' of "abcde", this seek is what C requires between writing
    // to a stream and reading from it.
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::SeekFile(stream, 1));
    EXPECT_EQ('b', fgetc(stream));
    // The read left the position at 2. SeekFileEnd moves to the end and hands back the offset
    // there, which is the file's length.
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::SeekFileEnd(stream, &at));
    EXPECT_EQ(5u, at);
    // The value does not fit a signed 64-bit offset and must be refused, not turned into -1.
    EXPECT_EQ(tnSys::RESULT_INVAL, tnSys::SeekFile(stream, UINT64_MAX));
    fclose(stream);

    // A pipe has no position.
    FILE* pipe = popen("true", "r");
    ASSERT_NE((FILE*)0, pipe);
    EXPECT_EQ(tnSys::RESULT_SPIPE, tnSys::SeekFile(pipe, 0));
    EXPECT_EQ(tnSys::RESULT_SPIPE, tnSys::SeekFileEnd(pipe, &at));
    pclose(pipe);
}

TEST_F(SysTest, RenameNoSyncReplacesAndKeepsTheCause)
{
    const std::string target = m_Dir + "/index.dat";
    const std::string tmp = target + ".new";
    WriteFile(target, "old");
    WriteFile(tmp, "new");
    // The target comes first and the source second, the reverse of rename() in the C library.
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::RenameFileNoSync(target.c_str(), tmp.c_str()));
    EXPECT_EQ("new", ReadAll(target));
    EXPECT_FALSE(tnSys::Exists(tmp.c_str()));

    // A failure answers the cause and leaves it in errno for the caller's log.
    errno = 0;
    // The first call used up the source, so this one fails, and the target must keep its contents.
    EXPECT_EQ(tnSys::RESULT_NOENT, tnSys::RenameFileNoSync(target.c_str(), tmp.c_str()));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("new", ReadAll(target));

    errno = 0;
    EXPECT_EQ(tnSys::RESULT_EXIST, tnSys::Mkdir(m_Dir.c_str(), 0755));
    EXPECT_EQ(EEXIST, errno);
}

TEST_F(SysTest, ExistsAndResolve)
{
    const std::string file = m_Dir + "/a.txt";
    WriteFile(file, "a");
    EXPECT_TRUE(tnSys::Exists(file.c_str()));
    EXPECT_TRUE(tnSys::Exists(m_Dir.c_str()));
    EXPECT_FALSE(tnSys::Exists((m_Dir + "/none").c_str()));

    char path[1024];
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::ResolveFilePath(path, sizeof(path), file.c_str()));
    EXPECT_EQ(file, path);
    const std::string none = m_Dir + "/none";
    EXPECT_EQ(tnSys::RESULT_NOENT, tnSys::ResolveFilePath(path, sizeof(path), none.c_str()));
    // The path is written out even though the result says that nothing exists there.
    EXPECT_EQ(none, path);
    // A cut path names some other file: not a success.
    EXPECT_EQ(tnSys::RESULT_INVAL, tnSys::ResolveFilePath(path, 8, file.c_str()));
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(file.substr(0, 7), path);
}

TEST_F(SysTest, RenameReplacesWrittenThrough)
{
    const std::string target = m_Dir + "/save.dat";
    const std::string tmp = target + ".tmp";
    // The length is given because the text holds a zero byte: 3 + 1 + 8 + 1 makes 13.
    const std::string fresh("new\0contents\xff", 13);
    WriteFile(target, "old contents that are longer");
    WriteFile(tmp, fresh);

    // A reader holding the old file keeps it whole: nothing is rewritten in place.
    int reader = open(target.c_str(), O_RDONLY);
    // An open descriptor stays with the old file when a rename puts another one under its name.
    // Had the target been rewritten in place, the read below would return the new bytes.
    ASSERT_GE(reader, 0);

    EXPECT_EQ(tnSys::RESULT_OK, tnSys::RenameFile(target.c_str(), tmp.c_str()));
    EXPECT_EQ(fresh, ReadAll(target));
    EXPECT_FALSE(tnSys::Exists(tmp.c_str()));

    char old[64];
    ssize_t n = pread(reader, old, sizeof(old), 0);
    close(reader);
    EXPECT_EQ("old contents that are longer", std::string(old, n > 0 ? n : 0));

    // Into a missing target: a plain move.
    const std::string moved = m_Dir + "/moved.dat";
    // The target of the first rename is the source of this one.
    EXPECT_EQ(tnSys::RESULT_OK, tnSys::RenameFile(moved.c_str(), target.c_str()));
    EXPECT_EQ(fresh, ReadAll(moved));

    // Failures leave both sides as they were.
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::RenameFile(moved.c_str(), tmp.c_str()));
    EXPECT_EQ(fresh, ReadAll(moved));
    // Here the source exists but the target's folder does not, so the source has to survive.
    // RenameFile answers UNKNOWN for both failures, where RenameFileNoSync gives NOENT for a
    // missing source.
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::RenameFile((m_Dir + "/no/such").c_str(), moved.c_str()));
    EXPECT_EQ(fresh, ReadAll(moved));

    // Names relative to the working folder.
    char cwd[4096];
    ASSERT_NE((char*)0, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(m_Dir.c_str()));
    WriteFile("rel.tmp", "relative");
    tnSys::Result result = tnSys::RenameFile("rel.dat", "rel.tmp");
    // The working folder is put back before any check on the result, so a failed rename cannot
    // leave later tests inside the temporary folder.
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(tnSys::RESULT_OK, result);
    EXPECT_EQ("relative", ReadAll(m_Dir + "/rel.dat"));
    EXPECT_FALSE(tnSys::Exists((m_Dir + "/rel.tmp").c_str()));
}

TEST_F(SysTest, ExecutablePath)
{
    char path[4098];
    ASSERT_EQ(tnSys::RESULT_OK, tnSys::GetApplicationPath(path, sizeof(path)));
    EXPECT_EQ('/', path[0]);
    // GetApplicationPath gives the folder and not the program file. The check needs the test
    // program to be called tn_test_tlib_sys and to lie in that folder.
    EXPECT_TRUE(tnSys::Exists((std::string(path) + "/tn_test_tlib_sys").c_str())) << path;

    char folder[1024];
    // The folder must be found without any program arguments, and it must agree with
    // GetApplicationPath.
    ASSERT_EQ(tnSys::RESULT_OK, tnSys::GetExecutableFolder(0, 0, folder, sizeof(folder)));
    EXPECT_STREQ(path, folder);
    EXPECT_EQ(tnSys::RESULT_INVAL, tnSys::GetExecutableFolder(0, 0, folder, 2));
}

TEST(SysDeathTest, ApplicationPathBufferChecks)
{
    char path[300];
    EXPECT_DEATH(tnSys::GetApplicationPath(path, 0), "Assertion failed: path_len > 0,");
    // The stated size is what counts, not whether the path would fit: 259 is refused although the
    // array holds 300.
    EXPECT_DEATH(tnSys::GetApplicationPath(path, 259), "Assertion failed: path_len >= MAX_PATH,");
}

TEST_F(SysTest, LocaleSplit)
{
    // A null variable is unset for the row. A null warning means that nothing at all may be
    // logged.
    struct Case
    {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* language;
        const char* device_language;
        const char* territory;
        const char* warning;
    };
    const char* NO_TERRITORY = "No territory detected in language string:";
    // The first field is the language and the last the territory; fields between them join the
    // device language with a dash, so zh_Hant_TW gives zh, zh-Hant and TW. A part after "." or "@"
    // is dropped. LC_ALL wins over LC_MESSAGES and that over LANG, with empty values passed over.
    // Long fields are cut, language and territory to 7 characters and the device language to 15.
    const Case kCases[] = {
        {0, 0, 0,                            "en", "en",              "US", 0},
        {"en_US.UTF-8", 0, 0,                "en", "en",              "US", 0},
        {0, 0, "zh_Hant_TW",                 "zh", "zh-Hant",         "TW", 0},
        {0, 0, "zh-Hant-TW",                 "zh", "zh-Hant",         "TW", 0},
        {0, 0, "ab_cd-ef",                   "ab", "ab-cd",           "ef", 0},
        {0, 0, "de-DE",                      "de", "de",              "DE", 0},
        {0, 0, "sr_RS@latin",                "sr", "sr",              "RS", 0},
        {0, 0, "en",                         "en", "en",              "",   "No territory detected in language string: \"en\""},
        {0, 0, "C.UTF-8",                    "en", "en",              "US", 0},
        {0, 0, "POSIX",                      "en", "en",              "US", 0},
        {0, 0, ".UTF-8",                     "en", "en",              "US", "Invalid language parameter (empty field), using default: \"en_US\""},
        {"fr_CA", "pt_BR", "de_DE",          "fr", "fr",              "CA", 0},
        {0, "pt_BR", "de_DE",                "pt", "pt",              "BR", 0},
        {"", "", "it_IT",                    "it", "it",              "IT", 0},
        {0, 0, "toolonglanguage_X",          "toolong", "toolong",    "X",  0},
        {0, 0, "en_abcdefghijklmnopq_US",    "en", "en-abcdefghijkl", "US", 0},
        {0, 0, "en_ABCDEFGHIJ",              "en", "en",              "ABCDEFG", 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-")
                                        << " " << (c.lang ? c.lang : "-"));
        const char* values[] = { c.lc_all, c.lc_messages, c.lang };
        const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
        // Unsetting matters as much as setting, or a value from the previous row would still take
        // part in the choice.
        for (int i = 0; i < 3; ++i)
        {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        // Both the search for a warning and the check for silence must see this row's lines only.
        m_Lines.clear();
        tnSys::SystemInfo info;
        tnSys::GetSystemInfo(&info);
        EXPECT_STREQ(c.language, info.m_Language);
        EXPECT_STREQ(c.device_language, info.m_DeviceLanguage);
        EXPECT_STREQ(c.territory, info.m_Territory);
        if (c.warning)
        {
            EXPECT_TRUE(Logged(std::string("WARNING:TLIB: ") + c.warning + "\n"));
        }
        else
        {
            EXPECT_TRUE(m_Lines.empty());
        }
        // A row that falls back to en_US has a territory, so the missing-territory warning must
        // not appear beside the other one.
        if (c.warning && strstr(c.warning, NO_TERRITORY) == 0)
        {
            EXPECT_FALSE(Logged(NO_TERRITORY));
        }
    }
}

TEST_F(SysTest, SystemInfoFields)
{
    tnSys::SystemInfo info;
    // Filled with junk, so an empty string or a null pointer found below was written by the call.
    memset(&info, 0x7f, sizeof(info));
    tnSys::GetSystemInfo(&info);
    EXPECT_STREQ("", info.m_DeviceModel);
    EXPECT_STREQ("", info.m_Manufacturer);
    EXPECT_STREQ("Linux", info.m_SystemName);
    EXPECT_STREQ("", info.m_ApiVersion);
    EXPECT_STREQ("", info.m_DeviceIdent);
    EXPECT_EQ((char*)0, info.m_UserAgent);

    struct utsname name;
    ASSERT_EQ(0, uname(&name));
    int major = -1, minor = -1;
    ASSERT_EQ(2, sscanf(info.m_SystemVersion, "%d.%d", &major, &minor)) << info.m_SystemVersion;
    // The reported version is a leading part of the kernel release, for example "6.1" of
    // "6.1.0-13", so only its own length is compared. The scan above has already made sure that it
    // is not empty.
    EXPECT_EQ(0, strncmp(name.release, info.m_SystemVersion, strlen(info.m_SystemVersion))) << name.release;
}

TEST_F(SysTest, GmtOffsetIgnoresDaylightSaving)
{
    struct Case { const char* tz; int offset; };
    // POSIX zone strings count hours west of Greenwich as positive. "CET-1" is therefore one hour
    // east and gives 60 minutes, "EST5" gives -300, and "IST-5:30" gives 5 * 60 + 30 = 330.
    const Case kCases[] = {
        {"UTC0", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 60},
        {"XST-1XDT-2,0/0,J365/25", 60}, // daylight saving all year
        {"EST5EDT,M3.2.0,M11.1.0", -300},
        {"IST-5:30", 330},
        {"NPT-5:45", 345},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tnSys::SystemInfo info;
        // The loop only sets TZ and does not call tzset, so GetSystemInfo has to pick up the
        // change itself.
        tnSys::GetSystemInfo(&info);
        EXPECT_EQ(c.offset, info.m_GmtOffset);
    }

    // The all-year zone really is on daylight time now.
    setenv("TZ", "XST-1XDT-2,0/0,J365/25", 1);
    // localtime_r need not read TZ again by itself, so the new zone is loaded explicitly.
    tzset();
    time_t now = time(0);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(1, local.tm_isdst);
    // Local time is two hours ahead, while the loop above got 60 minutes for the same zone. This
    // shows that the row really tests the removal of daylight saving.
    EXPECT_EQ(7200, local.tm_gmtoff);
}

TEST(Sys, EngineInfo)
{
    tnSys::SetEngineInfo("x86_64-linux", "1.2.3", "0123456789abcdef0123456789abcdef01234567", true);
    tnSys::EngineInfo info;
    tnSys::GetEngineInfo(&info);
    EXPECT_STREQ("x86_64-linux", info.m_Platform);
    EXPECT_STREQ("1.2.3", info.m_Version);
    EXPECT_STREQ("0123456789abcdef0123456789abcdef01234567", info.m_VersionSHA1);
    EXPECT_TRUE(info.m_IsDebug);

    // Texts that fill their fields exactly.
    tnSys::SetEngineInfo("123456789012345", "abcdefghijklmno", "", false);
    tnSys::GetEngineInfo(&info);
    // Platform and version each take 15 characters beside the terminator.
    EXPECT_STREQ("123456789012345", info.m_Platform);
    EXPECT_STREQ("abcdefghijklmno", info.m_Version);
    // The empty text must replace the 40 digits stored by the first call.
    EXPECT_STREQ("", info.m_VersionSHA1);
    EXPECT_FALSE(info.m_IsDebug);
}

TEST(SysDeathTest, EngineInfoMustFit)
{
    const char* sha1 = "0123456789abcdef0123456789abcdef01234567";
    // Each call makes one text a little too long and keeps the others short: 16 characters for the
    // version, 41 for the SHA1 and 17 for the platform. The expected text is a regular expression,
    // hence the escaped parentheses.
    EXPECT_DEATH(tnSys::SetEngineInfo("p", "1234567890123456", sha1, false),
                 "Assertion failed: copied < sizeof\\(g_EngineInfo.m_Version\\),");
    EXPECT_DEATH(tnSys::SetEngineInfo("p", "1", "0123456789abcdef0123456789abcdef012345678", false),
                 "Assertion failed: copied < sizeof\\(g_EngineInfo.m_VersionSHA1\\),");
    EXPECT_DEATH(tnSys::SetEngineInfo("x86_64-linux-gnux", "1", sha1, false),
                 "Assertion failed: copied < sizeof\\(g_EngineInfo.m_Platform\\),");
}

TEST_F(SysTest, EnvConnectivityAndApplicationInfo)
{
    unsetenv("LANG");
    EXPECT_EQ((const char*)0, tnSys::GetEnv("LANG"));
    setenv("LANG", "nb_NO", 1);
    EXPECT_STREQ("nb_NO", tnSys::GetEnv("LANG"));

    tnSys::SetNetworkConnectivityHost("example.invalid");
    // The name ".invalid" is reserved and never resolves, so the answer cannot depend on reaching
    // the host.
    EXPECT_EQ(tnSys::NETWORK_CONNECTED, tnSys::GetNetworkConnectivity());

    tnSys::ApplicationInfo app;
    // Starts as true so that the false below was written by the call.
    app.m_Installed = true;
    tnSys::GetApplicationInfo("com.example.other", &app);
    EXPECT_FALSE(app.m_Installed);
}

namespace
{
    // A fake xdg-open first on PATH: it writes its argument count and each
    // argument in brackets, then exits with the given status.
    class OpenURLTest : public SysTest
    {
    protected:
        void SetUp() override
        {
            SysTest::SetUp();
            m_Bin = m_Dir + "/bin";
            m_Args = m_Dir + "/args";
            ASSERT_EQ(0, mkdir(m_Bin.c_str(), 0755));
            // The fake's folder comes first and wins the search for xdg-open, while the old
            // entries behind it keep other programs reachable.
            std::string path = m_Bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
            setenv("PATH", path.c_str(), 1);
            ASSERT_NE((char*)0, getcwd(m_Cwd, sizeof(m_Cwd)));
            // Whatever a shell ran would land here.
            ASSERT_EQ(0, chdir(m_Dir.c_str()));
        }

        void TearDown() override
        {
            // Leaves the temporary folder before it goes away with the fixture.
            EXPECT_EQ(0, chdir(m_Cwd));
            SysTest::TearDown();
        }

        // The script overwrites the argument file with the count and then appends each argument on
        // a line, so one URL gives "1", a newline and the URL in brackets. Calling this again
        // replaces the script and keeps its executable mode.
        void InstallFake(int status)
        {
            std::string script = "#!/bin/sh\n"
                                 "printf '%s\\n' \"$#\" > '" + m_Args + "'\n"
                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + m_Args + "'; done\n"
                                 "exit " + std::to_string(status) + "\n";
            WriteFile(m_Bin + "/xdg-open", script, 0755);
        }

        std::string m_Bin;
        std::string m_Args;
        char        m_Cwd[4096];
    };
}

TEST_F(OpenURLTest, UrlIsOneArgumentNeverShellParsed)
{
    InstallFake(0);
    // Each text holds characters that a shell would act on, such as separators, command
    // substitution, quotes or a redirection. If one were parsed, the argument would arrive changed
    // or a file called "pwned" would appear in the working folder.
    const char* kUrls[] = {
        "http://x/;touch pwned",
        "http://x/$(touch pwned)",
        "http://x/`touch pwned`",
        "http://x/a b | touch pwned && touch pwned",
        "file:///tmp/it's \"quoted\" > pwned",
        "https://example.com/path?q=1&r=2#frag",
    };
    for (const char* url : kUrls)
    {
        SCOPED_TRACE(url);
        // Removed so that the output of the previous URL cannot pass for this one's.
        unlink(m_Args.c_str());
        EXPECT_EQ(tnSys::RESULT_OK, tnSys::OpenURL(url, "_blank"));
        // Read straight after the call, so OpenURL has to wait until the script has finished.
        EXPECT_EQ(std::string("1\n[") + url + "]\n", ReadAll(m_Args));
        EXPECT_FALSE(tnSys::Exists((m_Dir + "/pwned").c_str()));
    }
}

TEST_F(OpenURLTest, Failures)
{
    InstallFake(3); // xdg-open's "no handler" status
    // The URL was delivered, but an exit status other than 0 still makes the call fail.
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::OpenURL("http://x/", 0));
    EXPECT_EQ("1\n[http://x/]\n", ReadAll(m_Args));

    // Never handed over: an option in disguise, or nothing at all.
    InstallFake(0);
    // With the old output gone, the file's absence below proves that the fake was not started by
    // these three calls.
    unlink(m_Args.c_str());
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::OpenURL("--help", 0));
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::OpenURL("", 0));
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::OpenURL(0, 0));
    EXPECT_FALSE(tnSys::Exists(m_Args.c_str()));

    std::string empty_bin = m_Dir + "/nothing";
    ASSERT_EQ(0, mkdir(empty_bin.c_str(), 0755));
    // PATH now names one empty folder, so neither the fake nor an installed xdg-open can be found.
    // TearDown brings the old value back.
    setenv("PATH", empty_bin.c_str(), 1);
    EXPECT_EQ(tnSys::RESULT_UNKNOWN, tnSys::OpenURL("http://x/", 0));
    EXPECT_TRUE(Logged("Unable to start xdg-open"));
}
