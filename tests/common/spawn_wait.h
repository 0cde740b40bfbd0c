// Runs a program (no shell) and waits for it.
#ifndef TN_TESTS_COMMON_SPAWN_WAIT_H
#define TN_TESTS_COMMON_SPAWN_WAIT_H

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <string>
#include <vector>

extern char** environ;

namespace tnTest
{
    // args[0] is looked up on PATH unless it holds a slash; actions may be 0.
    // Answers the exit status (-1 when it did not run or did not exit).
    inline int SpawnAndWait(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(0);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], actions, 0, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) < 0)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

#endif
