// The engine executables run as child processes on the test's display: their
// arguments, working folder and environment, waits on their exit and on the
// files their games write, and what the tests read off their window (xwd
// captures) or do to it (xdotool).
#ifndef TN_TESTS_ENGINE_ENGINE_PROCESS_H
#define TN_TESTS_ENGINE_ENGINE_PROCESS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/spawn_wait.h"

extern char** environ;

namespace tnTest
{
    static const int WAIT_SECONDS = 60;

    inline bool FileExists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    inline std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Polls the condition every few milliseconds until it holds; false at the deadline.
    template <typename Condition>
    bool WaitFor(Condition condition, int seconds = WAIT_SECONDS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    class EngineProcess
    {
    public:
        ~EngineProcess()
        {
            if (m_Pid > 0)
            {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, 0, 0);
            }
        }

        // Environment changes: a value sets the variable, null removes it.
        void SetEnv(const std::string& name, const char* value) { m_Env[name] = value ? std::string(value) : std::string("\x01"); }

        // Starts the program with the arguments (argv[0] is the program) in the
        // folder (the test's own when empty); stderr goes to log_path when given.
        bool Start(const std::vector<std::string>& args, const std::string& folder = "", const std::string& log_path = "")
        {
            std::vector<std::string> env_texts;
            for (char** e = environ; *e; ++e)
            {
                std::string entry = *e;
                std::string name = entry.substr(0, entry.find('='));
                if (m_Env.find(name) == m_Env.end())
                    env_texts.push_back(entry);
            }
            for (const auto& kv : m_Env)
            {
                if (kv.second != "\x01")
                    env_texts.push_back(kv.first + "=" + kv.second);
            }
            PreloadGLDriver(&env_texts);
            std::vector<char*> env;
            for (std::string& text : env_texts)
                env.push_back(&text[0]);
            env.push_back(0);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back((char*)a.c_str());
            argv.push_back(0);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            if (!folder.empty())
                posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
            if (!log_path.empty())
                posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int r = posix_spawn(&m_Pid, argv[0], &actions, 0, argv.data(), env.data());
            posix_spawn_file_actions_destroy(&actions);
            if (r != 0)
                m_Pid = 0;
            return r == 0;
        }

        // The exit code; -1 when it did not exit by itself within the time.
        int WaitForExit(int seconds = WAIT_SECONDS)
        {
            int status = 0;
            const bool exited = WaitFor([&]() {
                pid_t r = waitpid(m_Pid, &status, WNOHANG);
                return r == m_Pid || r < 0;
            }, seconds);
            if (!exited)
                return -1;
            m_Pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

        // Runs to the end; the exit code.
        int Run(const std::vector<std::string>& args, const std::string& folder = "", const std::string& log_path = "")
        {
            if (!Start(args, folder, log_path))
                return -1;
            return WaitForExit();
        }

    private:
        // Under the leak checker the child holds the GL driver loaded to its
        // end and keeps no record of run-time thread-local blocks, as
        // keep_gl_driver.cpp has it for this process. The preload comes
        // before the sanitizer runtime, which must be told to accept that.
        static void PreloadGLDriver(std::vector<std::string>* env)
        {
#if defined(__SANITIZE_ADDRESS__) && defined(TN_GL_DRIVER)
            std::string preload = TN_GL_DRIVER;
            std::string options;
            for (auto it = env->begin(); it != env->end();)
            {
                if (it->compare(0, 11, "LD_PRELOAD=") == 0)
                    preload += ":" + it->substr(11);
                else if (it->compare(0, 13, "ASAN_OPTIONS=") == 0)
                    options = it->substr(13) + ":";
                else
                {
                    ++it;
                    continue;
                }
                it = env->erase(it);
            }
            env->push_back("LD_PRELOAD=" + preload);
            env->push_back("ASAN_OPTIONS=" + options + "verify_asan_link_order=0:intercept_tls_get_addr=0");
#else
            (void)env;
#endif
        }

        pid_t                              m_Pid = 0;
        std::map<std::string, std::string> m_Env;
    };

    // xdotool with the arguments; its exit status.
    inline int Xdo(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), args.begin(), args.end());
        return SpawnAndWait(command, 0);
    }

    // An xwd capture of the window with that title, read into 8-bit RGB.
    struct WindowCapture
    {
        uint32_t             m_Width = 0;
        uint32_t             m_Height = 0;
        std::vector<uint8_t> m_RGB;

        const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &m_RGB[(y * m_Width + x) * 3]; }
    };

    inline uint32_t ReadBig32(const uint8_t* p)
    {
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }

    // A 24- or 32-bit ZPixmap XWD image, as xwd writes a window of a
    // TrueColor visual.
    inline bool DecodeXwd(const std::string& data, WindowCapture* capture)
    {
        const uint8_t* d = (const uint8_t*)data.data();
        if (data.size() < 100)
            return false;
        const uint32_t header_size = ReadBig32(d);
        const uint32_t format = ReadBig32(d + 8);
        const uint32_t width = ReadBig32(d + 16);
        const uint32_t height = ReadBig32(d + 20);
        const uint32_t byte_order = ReadBig32(d + 28);
        const uint32_t bits_per_pixel = ReadBig32(d + 44);
        const uint32_t bytes_per_line = ReadBig32(d + 48);
        const uint32_t red_mask = ReadBig32(d + 56);
        const uint32_t green_mask = ReadBig32(d + 60);
        const uint32_t blue_mask = ReadBig32(d + 64);
        const uint32_t colors = ReadBig32(d + 76);
        const size_t pixels = header_size + (size_t)colors * 12;
        if (format != 2 || bits_per_pixel != 32 || data.size() < pixels + (size_t)bytes_per_line * height)
            return false;
        auto shift_of = [](uint32_t mask) { uint32_t s = 0; while (mask && !(mask & 1)) { mask >>= 1; ++s; } return s; };
        capture->m_Width = width;
        capture->m_Height = height;
        capture->m_RGB.resize((size_t)width * height * 3);
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint8_t* p = d + pixels + (size_t)y * bytes_per_line + x * 4;
                const uint32_t v = byte_order == 0 ? ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]) : ReadBig32(p);
                uint8_t* out = &capture->m_RGB[((size_t)y * width + x) * 3];
                out[0] = (uint8_t)((v & red_mask) >> shift_of(red_mask));
                out[1] = (uint8_t)((v & green_mask) >> shift_of(green_mask));
                out[2] = (uint8_t)((v & blue_mask) >> shift_of(blue_mask));
            }
        }
        return true;
    }

    inline bool CaptureWindow(const std::string& title, const std::string& out_path, WindowCapture* capture)
    {
        if (SpawnAndWait({"xwd", "-silent", "-name", title, "-out", out_path}, 0) != 0)
            return false;
        return DecodeXwd(ReadFile(out_path), capture);
    }
}

#endif
