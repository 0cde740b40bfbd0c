// tngorun as a child process against the scriptable loopback server: a game
// loaded from a development host ("http://localhost:PORT/", the server
// answering each file in request order), and Lua requests of the http module
// whose callbacks run in a script component.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "tlib/support/http_test_support.h"

extern char** environ;

using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;
namespace fs = std::filesystem;

namespace
{
    // The exit code stays -1 when the pipe or the spawn fails, or when a signal ends the child, so
    // it differs from every code the tests expect.
    struct RunResult
    {
        int         m_ExitCode = -1;
        std::string m_Output; // stdout and stderr, interleaved
    };

    // Runs tngorun with the arguments and XDG_DATA_HOME pointing at data_home,
    // so that the per-user folders it makes stay in the test's temp folder.
    RunResult RunTngorun(const std::vector<std::string>& args, const std::string& data_home)
    {
        RunResult result;
        std::vector<std::string> all = { TN_TNGORUN };
        all.insert(all.end(), args.begin(), args.end());
        // These pointers refer to the strings in the vector above, which therefore must be
        // complete by now and stay unchanged until the spawn. The list ends with a null pointer,
        // as exec requires.
        std::vector<char*> argv;
        for (const std::string& arg : all)
            argv.push_back((char*)arg.c_str());
        argv.push_back(0);

        std::vector<std::string> env_texts = { "XDG_DATA_HOME=" + data_home };
        for (char** e = environ; *e; ++e)
        {
            // An inherited value is left out, so that the child finds one entry of this name, the
            // one put in above. 14 is the length of the compared prefix, with its equals sign.
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
                env_texts.push_back(*e);
        }
        std::vector<char*> env;
        for (const std::string& text : env_texts)
            env.push_back((char*)text.c_str());
        env.push_back(0);

        int out[2];
        // Both ends close by themselves when the child executes. The copies that dup2 makes on
        // descriptors 1 and 2 don't inherit that flag, so they stay open as its stdout and stderr.
        if (pipe2(out, O_CLOEXEC) != 0)
            return result;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, TN_TNGORUN, &actions, 0, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        // Without this the parent would itself keep the pipe's write end open, and the read below
        // would never see end of file after the child has exited.
        close(out[1]);
        // posix_spawn returns the error number itself, so anything but 0 is a failure and there is
        // no child to wait for.
        if (spawned != 0)
        {
            close(out[0]);
            return result;
        }
        for (;;)
        {
            struct pollfd entry = { out[0], POLLIN, 0 };
            // The 60 seconds apply to each wait, not to the whole run, and start again after every
            // chunk. A closed pipe also wakes poll, and the read then returns 0 and ends the loop.
            if (poll(&entry, 1, 60000) != 1)
                break;
            char buffer[4096];
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            result.m_Output.append(buffer, (size_t)n);
        }
        close(out[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.m_ExitCode = WEXITSTATUS(status);
        return result;
    }

    // A file that can't be opened gives an empty string, just as an empty file does.
    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A port on 127.0.0.1 that nothing listens on.
    uint16_t ClosedPort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        struct sockaddr_in address;
        // Zeroing leaves the port at 0, which makes bind choose a free one. getsockname then tells
        // which it was. As listen is never called and the socket is closed, a connection to that
        // port is refused. The result is 0 if any step fails.
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        uint16_t port = 0;
        if (bind(fd, (struct sockaddr*)&address, sizeof(address)) == 0 &&
            getsockname(fd, (struct sockaddr*)&address, &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    class TngorunTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            fs::create_directories(m_Dir + "/data");
            fs::create_directories(m_Dir + "/out");
            ASSERT_TRUE(m_Server.Start("127.0.0.1"));
        }

        void TearDown() override
        {
            m_Server.Stop();
        }

        // The output must hold the texts in this order.
        static void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts)
        {
            // The search goes on behind each match, so in "ab" the texts "b", "a" fail: "b"
            // matches at 1, the search resumes at 2 and finds no "a". A missing text leaves the
            // position as it was, so the later ones are still checked.
            size_t at = 0;
            for (const std::string& text : texts)
            {
                size_t found = output.find(text, at);
                EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << text << "\n" << output;
                if (found != std::string::npos)
                    at = found + text.size();
            }
        }

        std::string Fixture(const std::string& relative) const
        {
            return std::string(TN_TNGORUN_FIXTURES) + "/" + relative;
        }

        // Must be declared before m_Dir, which is initialized from its path.
        tnTest::TempFolder m_Temp{ "tn_tngorun" };
        const std::string  m_Dir = m_Temp.Path();
        HttpServer         m_Server;
    };
}

TEST_F(TngorunTest, AGameLoadsAndRunsFromADevelopmentHost)
{
    struct Case
    {
        bool        m_HostHasSettings;
        const char* m_Greeting;
    };
    // The same game runs with and without settings on the host. A 404 for them must not stop the
    // load, it only changes the greeting to nil.
    const Case kCases[] = { { true, "hosted init: served settings" }, { false, "hosted init: nil" } };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_HostHasSettings);
        m_Server.Reset();
        const char* files[] = { "main/main.collectionc", "main/hero.goc", "main/hero.scriptc" };
        // Answers go out by order of request, not by path, so the settings come first and the rest
        // must follow the order in which the engine asks.
        std::vector<Answer> answers;
        answers.push_back(c.m_HostHasSettings ? Sized(ReadFile(Fixture("host/game.projectc")))
                                              : Sized("", "404 Not Found"));
        for (const char* file : files)
            answers.push_back(Sized(ReadFile(Fixture(std::string("host/") + file))));
        m_Server.Queue(answers);

        const std::string uri = "http://localhost:" + std::to_string(m_Server.Port()) + "/";
        // The limit of 30 seconds is shorter than the 60 that RunTngorun waits for output, so a
        // game that hangs is ended by its own time limit first.
        RunResult run = RunTngorun({ "--time-limit=30", uri, "/main/main.collectionc", "0" }, m_Dir + "/data");
        // 7 can be mistaken neither for the 1 of an expired time limit nor for the -1 of a child
        // that didn't start.
        EXPECT_EQ(7, run.m_ExitCode) << run.m_Output;
        ExpectInOrder(run.m_Output, { "Loading data from: " + uri, c.m_Greeting, "hosted update 1", "hosted update 2" });
        EXPECT_EQ(std::string::npos, run.m_Output.find("hosted update 3")) << run.m_Output;

        // The settings first, then the collection and what it needs, depth first.
        std::string received = m_Server.AllReceived();
        ExpectInOrder(received, { "GET /game.projectc HTTP/1.1\r\n", "GET /main/main.collectionc HTTP/1.1\r\n",
                                  "GET /main/hero.goc HTTP/1.1\r\n", "GET /main/hero.scriptc HTTP/1.1\r\n" });
    }
}

TEST_F(TngorunTest, ScriptsSendHttpRequestsAndGetTheirResponses)
{
    const uint16_t closed_port = ClosedPort();
    ASSERT_NE(0, closed_port);
    // One answer for each request that reaches this server, in the order the script sends them.
    // The request to the closed port never arrives here and so has none.
    m_Server.Queue({ Sized("hello there", "200 OK", "Content-Type: text/plain\r\n"), Sized("saved bytes"),
                     Sized("not here", "404 Not Found") });

    const std::string out = m_Dir + "/out";
    RunResult run = RunTngorun({ "--config=test.port=" + std::to_string(m_Server.Port()),
                                 "--config=test.closed_port=" + std::to_string(closed_port), "--config=test.dir=" + out,
                                 "--time-limit=30", Fixture("http"), "/main/main.collectionc", "0" },
                               m_Dir + "/data");
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/closed";
    // The error message is matched in pieces, because the result numbers inside it are left open.
    ExpectInOrder(run.m_Output, {
        "DEBUG:SCRIPT: hello status=200 response=hello there type=text/plain\n",
        "DEBUG:SCRIPT: path200 status=200 path=true response=nil content=saved bytes twin=absent\n",
        "DEBUG:SCRIPT: path404 status=404 path=true response=nil file=absent\n",
        "ERROR:SCRIPT: HTTP request to '" + closed_url + "' failed (http result: ",
        "  socket result: ",
        "DEBUG:SCRIPT: closed status=0\n",
    });
    EXPECT_EQ("saved bytes", ReadFile(out + "/saved.txt"));
    // The 404 came with a body, "not here", but that must not end up in the target file. Nor may a
    // temporary file remain beside the one that was saved.
    EXPECT_FALSE(fs::exists(out + "/missing.txt"));
    EXPECT_FALSE(fs::exists(out + "/saved.txt._httptmp"));

    std::string received = m_Server.AllReceived();
    ExpectInOrder(received, { "GET /hello HTTP/1.1\r\n", "GET /file HTTP/1.1\r\n", "GET /missing HTTP/1.1\r\n" });
}

TEST_F(TngorunTest, WithoutAnExitMessageTheTimeLimitEndsTheRun)
{
    // The first request never gets an answer, so the game never exits.
    m_Server.Queue(Answer().Silent());
    RunResult run = RunTngorun({ "--config=test.port=" + std::to_string(m_Server.Port()), "--config=test.dir=" + m_Dir + "/out",
                                 "--time-limit=0.3", Fixture("http"), "/main/main.collectionc", "0" },
                               m_Dir + "/data");
    // The child must exit by itself with 1. Had a signal ended it, the code would be -1.
    EXPECT_EQ(1, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("FATAL:TNGORUN: The time limit of 0.3 s passed before the run ended."))
        << run.m_Output;
}
