// An X server of the test process's own, so that tests which move the
// pointer and focus a window cannot disturb, or be disturbed by, windows of
// tests running beside them. Register it as a global test environment, or
// start one beside it with extra server arguments that leaves DISPLAY alone;
// when the server cannot be had, tnTest::MissingDisplay says why and the
// window tests skip.
#ifndef TN_TESTS_COMMON_PRIVATE_XVFB_H
#define TN_TESTS_COMMON_PRIVATE_XVFB_H

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "common/display.h"

extern char** environ;

namespace tnTest
{
    class PrivateXvfb : public ::testing::Environment
    {
    public:
        explicit PrivateXvfb(const char* screen = "640x480x24") : m_Screen(screen) {}
        PrivateXvfb(const char* screen, std::vector<std::string> extra) : m_Screen(screen), m_Extra(extra), m_Export(false) {}
        ~PrivateXvfb() override { TearDown(); }

        // Only the server that sets DISPLAY speaks for the process's display.
        void SetUp() override
        {
            m_Problem = Start();
            if (m_Export)
                PrivateDisplayProblem() = m_Problem;
        }

        void TearDown() override
        {
            if (m_Pid > 0)
            {
                kill(m_Pid, SIGTERM);
                waitpid(m_Pid, 0, 0);
                m_Pid = 0;
            }
        }

        // ":N" once started.
        const std::string& Display() const { return m_Display; }
        // Why the server could not be had, or empty.
        const std::string& Problem() const { return m_Problem; }

    private:
        std::string Start()
        {
            std::string missing = MissingXvfb();
            if (!missing.empty())
                return missing;
            int fds[2];
            if (pipe(fds) != 0)
            {
                return "no X display: no pipe for Xvfb's display number";
            }
            // -displayfd: the server picks a free display and writes its number.
            std::string fd = std::to_string(fds[1]);
            std::vector<const char*> argv = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", m_Screen, "-nolisten", "tcp",
                                              "-noreset" };
            for (const std::string& arg : m_Extra)
                argv.push_back(arg.c_str());
            argv.push_back(0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            int spawned = posix_spawnp(&m_Pid, "Xvfb", &actions, 0, (char* const*)argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            if (spawned != 0)
            {
                m_Pid = 0;
                close(fds[0]);
                return "no X display: Xvfb did not start";
            }

            std::string number;
            struct pollfd pfd = { fds[0], POLLIN, 0 };
            char c;
            while (poll(&pfd, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            close(fds[0]);
            if (number.empty())
            {
                TearDown();
                return "no X display: Xvfb gave no display number";
            }
            m_Display = ":" + number;
            if (m_Export)
            {
                setenv("DISPLAY", m_Display.c_str(), 1);
                setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            }
            return "";
        }

        const char*              m_Screen;
        std::vector<std::string> m_Extra;
        bool                     m_Export = true;
        std::string              m_Display;
        std::string              m_Problem;
        pid_t                    m_Pid = 0;
    };
}

#endif
