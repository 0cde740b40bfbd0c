// Start-up: from process start until the first frame's flip has returned (the
// program says "presented" on stdout), for tnengine on a minimal game and for
// a bare GLFW program that opens a window, clears and swaps once; the same
// pair until the process has exited; and the processor time (every thread)
// each program says it used until the first frame was presented. Needs a display.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace
{
    // Runs the program; the seconds until it printed "presented <processor
    // seconds>", until it exited, and the processor seconds it printed.
    bool RunOnce(const std::vector<std::string>& args, double* presented, double* exited, double* cpu)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, 0, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0)
        {
            close(fds[0]);
            return false;
        }
        std::string out;
        char buffer[256];
        ssize_t n;
        while (out.find('\n', out.find("presented")) == std::string::npos && (n = read(fds[0], buffer, sizeof(buffer))) > 0)
            out.append(buffer, (size_t)n);
        const auto shown = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        close(fds[0]);
        *presented = std::chrono::duration<double>(shown - start).count();
        *exited = std::chrono::duration<double>(end - start).count();
        const size_t said = out.find("presented ");
        *cpu = said == std::string::npos ? 0.0 : atof(out.c_str() + said + 10);
        return out.find("presented") != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    enum Figure
    {
        FIGURE_PRESENTED,
        FIGURE_EXITED,
        FIGURE_CPU,
    };

    void Measure(benchmark::State& state, const std::vector<std::string>& args, Figure figure)
    {
        if (!getenv("DISPLAY"))
        {
            state.SkipWithError("no DISPLAY");
            return;
        }
        for (auto _ : state)
        {
            double presented = 0.0, exited = 0.0, cpu = 0.0;
            if (!RunOnce(args, &presented, &exited, &cpu))
            {
                state.SkipWithError("the program did not present a frame and exit with 0");
                return;
            }
            state.SetIterationTime(figure == FIGURE_PRESENTED ? presented : (figure == FIGURE_EXITED ? exited : cpu));
        }
    }

    const std::vector<std::string> ENGINE = {TNENGINE, std::string(TN_ENGINE_GAMES_DIR) + "/first_frame/game.projectc"};
    const std::vector<std::string> BARE = {TN_BARE_GLFW};

    void BM_EngineStartToFirstFrame(benchmark::State& state) { Measure(state, ENGINE, FIGURE_PRESENTED); }
    void BM_BareGlfwStartToFirstFrame(benchmark::State& state) { Measure(state, BARE, FIGURE_PRESENTED); }
    void BM_EngineStartToExit(benchmark::State& state) { Measure(state, ENGINE, FIGURE_EXITED); }
    void BM_BareGlfwStartToExit(benchmark::State& state) { Measure(state, BARE, FIGURE_EXITED); }
    void BM_EngineProcessorTimeToFirstFrame(benchmark::State& state) { Measure(state, ENGINE, FIGURE_CPU); }
    void BM_BareGlfwProcessorTimeToFirstFrame(benchmark::State& state) { Measure(state, BARE, FIGURE_CPU); }
}

BENCHMARK(BM_EngineStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareGlfwStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EngineStartToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareGlfwStartToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EngineProcessorTimeToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareGlfwProcessorTimeToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
