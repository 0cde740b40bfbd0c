// What another thread of this process is doing, read from /proc, so a test can
// wait until a thread blocks (on a lock or a condition) instead of sleeping
// and hoping it has.
#ifndef TN_TESTS_COMMON_THREAD_STATE_H
#define TN_TESTS_COMMON_THREAD_STATE_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace tnTest
{
    // The calling thread's kernel id, as /proc/self/task names it.
    inline pid_t ThreadId()
    {
        return (pid_t)syscall(SYS_gettid);
    }

    // True while the thread sleeps in the kernel (state "S"), as a thread
    // waiting for a held mutex or on a condition variable does.
    inline bool IsThreadSleeping(pid_t tid)
    {
        std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        char line[512] = { 0 };
        size_t n = fread(line, 1, sizeof(line) - 1, f);
        fclose(f);
        line[n] = 0;
        // "tid (name) S ...": the name may hold spaces and parentheses.
        const char* end_of_name = strrchr(line, ')');
        return end_of_name && end_of_name[1] == ' ' && end_of_name[2] == 'S';
    }

    // The ids of this process's threads with that name.
    inline std::vector<pid_t> ThreadsNamed(const char* name)
    {
        std::vector<pid_t> found;
        DIR* dir = opendir("/proc/self/task");
        if (!dir)
            return found;
        while (struct dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            FILE* f = fopen(path.c_str(), "rb");
            if (!f)
                continue;
            char comm[32] = { 0 };
            if (fgets(comm, sizeof(comm), f))
            {
                comm[strcspn(comm, "\n")] = 0;
                if (strcmp(comm, name) == 0)
                    found.push_back((pid_t)atoi(entry->d_name));
            }
            fclose(f);
        }
        closedir(dir);
        return found;
    }

    // Polls until done() holds; false when it still does not after
    // timeout_seconds. The pauses between polls only pace the polling.
    template <typename Done>
    inline bool PollUntil(Done done, int timeout_seconds = 30)
    {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;)
        {
            if (done())
                return true;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > timeout_seconds)
                return false;
            usleep(200);
        }
    }
}

#endif
