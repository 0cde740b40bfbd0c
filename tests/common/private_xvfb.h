// An X server of the test process's own, so that tests which move the
// pointer and focus a window cannot disturb, or be disturbed by, windows of
// tests running beside them. Register it as a global test environment; when
// the server cannot be had, tnTest::MissingDisplay says why and the window
// tests skip.
#ifndef TN_TESTS_COMMON_PRIVATE_XVFB_H
#define TN_TESTS_COMMON_PRIVATE_XVFB_H

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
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

        void SetUp() override
        {
            PrivateDisplayProblem() = MissingXvfb();
            if (!PrivateDisplayProblem().empty())
                return;
            int fds[2];
            if (pipe(fds) != 0)
            {
                PrivateDisplayProblem() = "no X display: no pipe for Xvfb's display number";
                return;
            }
            // -displayfd: the server picks a free display and writes its number.
            std::string fd = std::to_string(fds[1]);
            const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", m_Screen, "-nolisten", "tcp",
                                   "-noreset", 0 };
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            int spawned = posix_spawnp(&m_Pid, "Xvfb", &actions, 0, (char* const*)argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            if (spawned != 0)
            {
                m_Pid = 0;
                close(fds[0]);
                PrivateDisplayProblem() = "no X display: Xvfb did not start";
                return;
            }

            std::string number;
            struct pollfd pfd = { fds[0], POLLIN, 0 };
            char c;
            while (poll(&pfd, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            close(fds[0]);
            if (number.empty())
            {
                PrivateDisplayProblem() = "no X display: Xvfb gave no display number";
                TearDown();
                return;
            }
            setenv("DISPLAY", (":" + number).c_str(), 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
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

    private:
        const char* m_Screen;
        pid_t       m_Pid = 0;
    };
}

#endif
