/*
 * Checks what tnLog writes and where it goes: labels, threshold, debug flag, truncation, the log
 * file with its size cap, the signal-safe writer and the server hooks. The fixture starts logging
 * with hooks that open no server and a callback that collects lines in m_Captured. While a
 * callback is set, Write sends its lines there instead of to stderr and the log file, so tests
 * that look at those outputs first clear it with SetCallback(0, 0). These settings outlive a
 * single test, which is why the fixture sets them again before each of its tests.
 */
#include <gtest/gtest.h>

#include "common/stderr_capture.h"
#include "common/temp_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    struct Captured
    {
        std::vector<std::string> m_Lines;
    };

    void Capture(void* user_data, const char* line)
    {
        ((Captured*)user_data)->m_Lines.push_back(line);
    }

    // Keeps these tests from opening the real log server.
    const tnLog::ServerHooks NO_SERVER = {
        []() { return false; },
        [](const char*, uint32_t) {},
        []() {},
    };

    class LogTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The hooks go in before Initialize, because that is the call that starts a server
            // through them.
            tnLog::SetServerHooks(&NO_SERVER);
            tnLib::SetDebugEnabled(true);
            tnLog::SetThreshold(tnLog::LOG_SEVERITY_USER);
            tnLog::Initialize(0);
            tnLog::SetCallback(Capture, &m_Captured);
        }
        void TearDown() override
        {
            // The callback holds a pointer to m_Captured, which dies with the fixture, so it is
            // taken out first. Some tests have already called Finalize themselves, so the call
            // below can be a second one.
            tnLog::SetCallback(0, 0);
            tnLog::Finalize();
            tnLib::SetDebugEnabled(true);
        }
        Captured m_Captured;
    };
}

TEST_F(LogTest, PrefixAndSeverityLabels)
{
    // The number printed is the severity itself, so the expected texts also pin USER to FATAL at 1
    // to 5. USER shares the DEBUG label.
    struct Case { tnLog::Severity severity; const char* expected; };
    const Case cases[] = {
        { tnLog::LOG_SEVERITY_USER, "DEBUG:SCRIPT: hello 1\n" },
        { tnLog::LOG_SEVERITY_INFO, "INFO:SCRIPT: hello 2\n" },
        { tnLog::LOG_SEVERITY_WARNING, "WARNING:SCRIPT: hello 3\n" },
        { tnLog::LOG_SEVERITY_ERROR, "ERROR:SCRIPT: hello 4\n" },
        { tnLog::LOG_SEVERITY_FATAL, "FATAL:SCRIPT: hello 5\n" },
    };
    for (const Case& c : cases)
        tnLog::Write(c.severity, "SCRIPT", "hello %d", (int)c.severity);
    ASSERT_EQ(5u, m_Captured.m_Lines.size());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(cases[i].expected, m_Captured.m_Lines[i]);
}

TEST_F(LogTest, ThresholdDropsDebugUntilLowered)
{
    // SetUp left the threshold at USER, and DEBUG ranks below it.
    tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "ENGINE", "dropped");
    EXPECT_TRUE(m_Captured.m_Lines.empty());
    tnLog::SetThreshold(tnLog::LOG_SEVERITY_DEBUG);
    tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "ENGINE", "kept");
    ASSERT_EQ(1u, m_Captured.m_Lines.size());
    EXPECT_EQ("DEBUG:ENGINE: kept\n", m_Captured.m_Lines[0]);
}

TEST_F(LogTest, DebugFlagOffWritesNothing)
{
    tnLib::SetDebugEnabled(false);
    uint32_t before = tnLog::GetLoggedCount();
    tnLog::Write(tnLog::LOG_SEVERITY_FATAL, "ENGINE", "silent");
    EXPECT_TRUE(m_Captured.m_Lines.empty());
    EXPECT_EQ(before, tnLog::GetLoggedCount());

    // The callback stands in for stderr, so the first round could not show a line leaking there.
    // The second round removes it and checks stderr itself.
    tnLog::SetCallback(0, 0);
    tnTest::StderrCapture capture;
    tnLog::Write(tnLog::LOG_SEVERITY_FATAL, "ENGINE", "silent");
    EXPECT_EQ("", capture.Text());
}

TEST_F(LogTest, Truncation)
{
    // "INFO:TLIB: " is 11 characters.
    struct Case { size_t text_length; size_t expected_length; bool truncated; };
    // The newline counts towards the limit of 3966. With 3954 characters of text the line is 11 +
    // 3954 + 1 = 3966 and just fits; one more would make 3967, so it is cut.
    const Case cases[] = {
        { 3965 - 11, 3966, false },
        { 3966 - 11, 3966, true },
        { 10000, 3966, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text_length);
        m_Captured.m_Lines.clear();
        std::string text(c.text_length, 'x');
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "%s", text.c_str());
        ASSERT_EQ(1u, m_Captured.m_Lines.size());
        const std::string& line = m_Captured.m_Lines[0];
        EXPECT_EQ(c.expected_length, line.size());
        EXPECT_EQ('\n', line.back());
        const std::string tail = "...\n[Output truncated]\n";
        if (c.truncated)
        {
            // The marker is 23 characters long and 3943 + 23 = 3966, so a cut line gives up text
            // to make room for it and ends at the same maximum length.
            EXPECT_EQ(tail, line.substr(3943));
            EXPECT_EQ(std::string("INFO:TLIB: ") + std::string(3943 - 11, 'x'), line.substr(0, 3943));
        }
        else
        {
            EXPECT_EQ(std::string::npos, line.find("[Output truncated]"));
        }
    }
}

// A temp folder for a log file, removed with it.
struct LogFolder : tnTest::TempDir
{
    LogFolder() : tnTest::TempDir("tn_log"), m_Path(File("log.txt")) {}

    std::string m_Path;
};

// Once the file's cap is reached a line still reaches stderr, and the file
// stays as it was.
static void ExpectCapHolds(const std::string& path, const std::string& file, const char* text)
{
    // Stays cleared after the return; a caller that wants the callback again has to set it.
    tnLog::SetCallback(0, 0);
    {
        tnTest::StderrCapture capture;
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "%s", text);
        EXPECT_EQ(std::string("WARNING:RESOURCE: ") + text + "\n", capture.Text());
    }
    EXPECT_EQ(file, tnTest::ReadWholeFile(path.c_str()));
}

TEST_F(LogTest, StderrAndFileWithCap)
{
    LogFolder folder;
    const std::string& path = folder.m_Path;

    tnLog::SetCallback(0, 0);
    {
        tnTest::StderrCapture capture;
        // Opening the file logs a line of its own, which lands in the new file as its first line.
        tnLog::SetLogFile(path.c_str());
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "first");
        std::string err = capture.Text();
        EXPECT_NE(std::string::npos, err.find("INFO:TLIB: Writing log to: " + path + "\n"));
        EXPECT_NE(std::string::npos, err.find("WARNING:RESOURCE: first\n"));
    }
    // Logging is still running here, so a line must be readable in the file as soon as Write has
    // returned.
    std::string file = tnTest::ReadWholeFile(path.c_str());
    EXPECT_EQ("INFO:TLIB: Writing log to: " + path + "\nWARNING:RESOURCE: first\n", file);

    // Push the running count past 32 MiB through the callback (which replaces
    // the outputs), then check that the file takes no more while stderr does.
    tnLog::SetCallback(Capture, &m_Captured);
    // Each line is 11 + 3900 + 1 = 3912 characters, so at most about 8,600 passes reach 32 MiB.
    // The count grows although the callback keeps these lines out of the file.
    std::string big(3900, 'y');
    while (tnLog::GetLoggedCount() < 32u * 1024 * 1024)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "%s", big.c_str());
        m_Captured.m_Lines.clear();
    }
    ExpectCapHolds(path, file, "after cap");
    // The folder is removed when the body ends, which is before TearDown runs, so logging is shut
    // down here first.
    tnLog::Finalize();
}

// The signal-safe writer: the same line on stderr and in the log file,
// nothing through the callback, nothing with the debug flag off.
TEST_F(LogTest, SignalSafeLinesReachStderrAndTheFile)
{
    LogFolder folder;
    {
        tnTest::StderrCapture capture;
        tnLog::SetLogFile(folder.m_Path.c_str());
        // The fixture's callback is still set, so it receives the line announcing the file. It is
        // cleared so that the later check for an empty list concerns WriteSignalSafe alone.
        ASSERT_EQ(1u, m_Captured.m_Lines.size());
        m_Captured.m_Lines.clear();
        tnLog::WriteSignalSafe(tnLog::LOG_SEVERITY_ERROR, "CRASH", "CALL STACK:\n\n");
        tnLog::WriteSignalSafe(tnLog::LOG_SEVERITY_DEBUG, "CRASH", "below the threshold");
        tnLib::SetDebugEnabled(false);
        tnLog::WriteSignalSafe(tnLog::LOG_SEVERITY_FATAL, "CRASH", "debug off");
        tnLib::SetDebugEnabled(true);
        tnLog::WriteSignalSafe(tnLog::LOG_SEVERITY_INFO, "CRASH", std::string(5000, 'z').c_str());
        std::string err = capture.Text();
        // The writer adds its newline even after text that ends in one, hence three in a row. The
        // long line is cut without a marker: 12 characters of prefix, 3953 of text and the newline
        // make 3966.
        const std::string expected = "ERROR:CRASH: CALL STACK:\n\n\n" "INFO:CRASH: " + std::string(3965 - 12, 'z') + "\n";
        EXPECT_EQ(expected, err);
        EXPECT_TRUE(m_Captured.m_Lines.empty());
        // The file's own opening line went to the callback.
        EXPECT_EQ(expected, tnTest::ReadWholeFile(folder.m_Path.c_str()));
    }
    tnLog::Finalize();
}

TEST_F(LogTest, FileCapHoldsPastFourGiB)
{
    LogFolder folder;
    const std::string& path = folder.m_Path;

    tnLog::SetCallback(0, 0);
    {
        tnTest::StderrCapture capture;
        tnLog::SetLogFile(path.c_str());
    }
    const std::string file = tnTest::ReadWholeFile(path.c_str());
    ASSERT_FALSE(file.empty());

    // Cut lines of 3966 characters, through the callback, until more than
    // 4 GiB have been logged.
    tnLog::SetCallback([](void*, const char*) {}, 0);
    const std::string big(5000, 'z');
    // The division rounds down, and the 64 extra lines carry the count past 2^32. A count kept in
    // 32 bits would have wrapped to roughly 250 KB by then, far below the cap, and the file would
    // accept lines again.
    const uint64_t lines = (1ull << 32) / tnLog::MAX_LINE_LENGTH + 64;
    for (uint64_t i = 0; i < lines; ++i)
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "%s", big.c_str());
    EXPECT_LT(1ull << 32, tnLog::GetLoggedCount());

    ExpectCapHolds(path, file, "after 4 GiB");
    tnLog::Finalize();
}

TEST_F(LogTest, MissingLogFileIsReported)
{
    tnLog::SetLogFile("/nonexistent_dir_tn/log.txt");
    // The failure is reported as an ordinary log line, so the callback sees it.
    ASSERT_EQ(1u, m_Captured.m_Lines.size());
    EXPECT_EQ("FATAL:TLIB: Failed to open log-file '/nonexistent_dir_tn/log.txt'\n", m_Captured.m_Lines[0]);
}

TEST_F(LogTest, ServerHooksFollowDebugFlag)
{
    // Static, so that the hooks can be lambdas without captures, which convert to plain function
    // pointers. They are zeroed by hand because statics keep their values if the test is repeated
    // in one process.
    static int starts, posts, stops;
    starts = posts = stops = 0;
    static const tnLog::ServerHooks hooks = {
        []() { ++starts; return true; },
        [](const char*, uint32_t) { ++posts; },
        []() { ++stops; },
    };
    // SetUp has already initialized logging with NO_SERVER, so that session must end before other
    // hooks can be tried.
    tnLog::Finalize();
    tnLog::SetServerHooks(&hooks);

    tnLib::SetDebugEnabled(false);
    tnLog::Initialize(0);
    EXPECT_EQ(0, starts);
    tnLog::Finalize();

    tnLib::SetDebugEnabled(true);
    tnLog::Initialize(0);
    EXPECT_EQ(1, starts);
    tnLog::SetCallback(0, 0);
    {
        tnTest::StderrCapture capture;
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "to server");
        tnLog::Initialize(0); // a second call only complains
        std::string err = capture.Text();
        EXPECT_NE(std::string::npos, err.find("ERROR:TLIB: tnLog already initialized\n"));
    }
    // Two lines reached stderr, but the complaint about the second Initialize is not posted, and
    // that call starts no second server.
    EXPECT_EQ(1, posts);
    EXPECT_EQ(1, starts);
    tnLog::Finalize();
    // Covers both rounds: the Finalize of the debug-off round must not have called the stop hook,
    // as nothing had been started.
    EXPECT_EQ(1, stops);
    tnLog::SetServerHooks(&NO_SERVER);
}

TEST(LogDeath, SeverityAboveFatal)
{
    // The statement runs in a child process, and the pattern is matched against what that child
    // prints to stderr. FATAL is 5, so 6 is the first value out of range.
    EXPECT_DEATH(tnLog::Write((tnLog::Severity)6, "TLIB", "x"), "Assertion failed: 0");
}
