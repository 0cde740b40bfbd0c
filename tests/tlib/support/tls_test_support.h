// Loopback fixtures for the TLS and connection-pool tests: throwaway
// certificates in a temporary folder, child processes on pipes and the
// Python test server, plain listeners written against the raw socket calls,
// and a thread-safe log capture. Servers bind 127.0.0.1 or ::1 only.
#ifndef TN_TESTS_TLIB_TLS_TEST_SUPPORT_H
#define TN_TESTS_TLIB_TLS_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "tlib/diag/log.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/tlib.h"

extern char** environ;

namespace tlstest
{
    inline std::string SupportPath(const char* name)
    {
        return std::string(TN_TLS_SUPPORT_DIR) + "/" + name;
    }

    // Runs a program with an argument list (no shell) and waits for it.
    inline bool Run(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back((char*)arg.c_str());
        argv.push_back(0);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], 0, 0, argv.data(), environ) != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            ;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    struct TempDir : tnTest::TempFolder
    {
        TempDir() : tnTest::TempFolder("tn_tls_test") {}
    };

    // The certificates of make_certs.sh, made once per process.
    class Certs
    {
    public:
        static const Certs& Get()
        {
            static Certs certs;
            return certs;
        }
        bool Ok() const { return m_Ok; }
        // "ca", "localhost", "other_ca", "other_name" + ".pem" or ".key".
        std::string Path(const std::string& name) const { return m_Dir.Path() + "/" + name; }

    private:
        Certs()
        {
            m_Ok = !m_Dir.Path().empty() && Run({ "sh", SupportPath("make_certs.sh"), m_Dir.Path() });
        }
        TempDir m_Dir;
        bool    m_Ok;
    };

    // Sockets and TLS started with the test CA trusted: "" when all went
    // well, else what failed.
    inline std::string StartTlsTrustingTestCa()
    {
        if (!Certs::Get().Ok())
            return "make_certs.sh failed";
        tnSocket::Result socket_result = tnSocket::Initialize();
        if (socket_result != tnSocket::RESULT_OK)
            return "tnSocket::Initialize: " + std::to_string((int)socket_result);
        tnSSLSocket::Result tls_result = tnSSLSocket::Initialize();
        if (tls_result != tnSSLSocket::RESULT_OK)
            return "tnSSLSocket::Initialize: " + std::to_string((int)tls_result);
        tls_result = tnSSLSocket::AddTrustedRoots(Certs::Get().Path("ca.pem").c_str());
        if (tls_result != tnSSLSocket::RESULT_OK)
            return "tnSSLSocket::AddTrustedRoots: " + std::to_string((int)tls_result);
        return "";
    }

    // A child process (no shell) with pipes to its stdin and stdout. Stop
    // closes both pipes, which the test servers take as the end, then waits.
    class PipedChild
    {
    public:
        PipedChild() : m_Pid(-1), m_Stdin(-1), m_Stdout(-1) {}
        ~PipedChild() { Stop(0); }

        // args[0] is looked up on PATH.
        bool Start(const std::vector<std::string>& args)
        {
            m_Pending.clear();
            int in[2], out[2];
            if (pipe2(in, O_CLOEXEC) != 0)
                return false;
            if (pipe2(out, O_CLOEXEC) != 0)
            {
                close(in[0]);
                close(in[1]);
                return false;
            }
            std::vector<char*> argv;
            for (const std::string& arg : args)
                argv.push_back((char*)arg.c_str());
            argv.push_back(0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            int spawned = posix_spawnp(&m_Pid, argv[0], &actions, 0, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            close(in[0]);
            close(out[1]);
            m_Stdin = in[1];
            m_Stdout = out[0];
            if (spawned != 0)
            {
                m_Pid = -1;
                Stop(0);
                return false;
            }
            return true;
        }

        bool Write(const std::string& bytes)
        {
            const char* p = bytes.c_str();
            size_t left = bytes.size();
            while (left > 0)
            {
                ssize_t n = write(m_Stdin, p, left);
                if (n <= 0)
                    return false;
                p += n;
                left -= (size_t)n;
            }
            return true;
        }

        // The next line of its output without the newline; empty when none
        // came within timeout_ms of a read, or the output ended.
        std::string ReadLine(int timeout_ms)
        {
            for (;;)
            {
                size_t newline = m_Pending.find('\n');
                if (newline != std::string::npos)
                {
                    std::string line = m_Pending.substr(0, newline);
                    m_Pending.erase(0, newline + 1);
                    return line;
                }
                struct pollfd entry = { m_Stdout, POLLIN, 0 };
                if (poll(&entry, 1, timeout_ms) != 1)
                    return std::string();
                char buffer[65536];
                ssize_t n = read(m_Stdout, buffer, sizeof(buffer));
                if (n <= 0)
                    return std::string();
                m_Pending.append(buffer, (size_t)n);
            }
        }

        void CloseStdout()
        {
            if (m_Stdout >= 0)
                close(m_Stdout);
            m_Stdout = -1;
        }

        // Closes the pipes, gives the child wait_ms to exit, then kills it.
        void Stop(int wait_ms)
        {
            if (m_Stdin >= 0)
                close(m_Stdin);
            m_Stdin = -1;
            CloseStdout();
            if (m_Pid > 0)
            {
                int status;
                for (int i = 0; i < wait_ms / 10 && waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
                    usleep(10000);
                if (waitpid(m_Pid, &status, WNOHANG) == 0)
                {
                    kill(m_Pid, SIGKILL);
                    waitpid(m_Pid, &status, 0);
                }
            }
            m_Pid = -1;
        }

    private:
        pid_t       m_Pid;
        int         m_Stdin;
        int         m_Stdout;
        std::string m_Pending;
    };

    // tls_server.py as a child process; it ends when its stdin closes.
    class PythonServer
    {
    public:
        PythonServer() : m_Port(0) {}
        ~PythonServer() { Stop(); }

        // Arguments after the script name. False when it did not report a port.
        bool Start(const std::vector<std::string>& args)
        {
            std::vector<std::string> all = { "python3", SupportPath("tls_server.py") };
            all.insert(all.end(), args.begin(), args.end());
            if (!m_Child.Start(all))
                return false;
            m_Port = (uint16_t)atoi(m_Child.ReadLine(15000).c_str());
            m_Child.CloseStdout();
            if (m_Port == 0)
            {
                Stop();
                return false;
            }
            return true;
        }

        uint16_t Port() const { return m_Port; }

        void Stop() { m_Child.Stop(5000); }

    private:
        PipedChild m_Child;
        uint16_t   m_Port;
    };

    // A plain TCP listener on a loopback address. With accepting off the
    // kernel still completes connections into the backlog, and nothing is
    // ever answered. With listening off the port is bound but refuses.
    class Listener
    {
    public:
        enum Mode { MODE_ACCEPT, MODE_BACKLOG_ONLY, MODE_REFUSE };

        Listener() : m_Fd(-1), m_Port(0), m_Stop(false), m_Accepted(0) {}
        ~Listener() { Stop(); }

        bool Start(int family, Mode mode)
        {
            m_Fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_Fd < 0)
                return false;
            int one = 1;
            struct sockaddr_storage storage;
            memset(&storage, 0, sizeof(storage));
            socklen_t length;
            if (family == AF_INET6)
            {
                setsockopt(m_Fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
                struct sockaddr_in6* a = (struct sockaddr_in6*)&storage;
                a->sin6_family = AF_INET6;
                a->sin6_addr = in6addr_loopback;
                length = sizeof(*a);
            }
            else
            {
                struct sockaddr_in* a = (struct sockaddr_in*)&storage;
                a->sin_family = AF_INET;
                a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                length = sizeof(*a);
            }
            if (bind(m_Fd, (struct sockaddr*)&storage, length) != 0)
                return false;
            if (mode != MODE_REFUSE && listen(m_Fd, 1024) != 0)
                return false;
            length = sizeof(storage);
            getsockname(m_Fd, (struct sockaddr*)&storage, &length);
            m_Port = ntohs(family == AF_INET6 ? ((struct sockaddr_in6*)&storage)->sin6_port : ((struct sockaddr_in*)&storage)->sin_port);
            if (mode == MODE_ACCEPT)
                m_Thread = std::thread([this] { AcceptLoop(); });
            return true;
        }

        uint16_t Port() const { return m_Port; }
        int Accepted() const { return m_Accepted; }

        void Stop()
        {
            m_Stop = true;
            if (m_Thread.joinable())
                m_Thread.join();
            for (int fd : m_Clients)
                close(fd);
            m_Clients.clear();
            if (m_Fd >= 0)
                close(m_Fd);
            m_Fd = -1;
        }

    private:
        void AcceptLoop()
        {
            while (!m_Stop)
            {
                struct pollfd entry = { m_Fd, POLLIN, 0 };
                if (poll(&entry, 1, 20) != 1)
                    continue;
                int client = accept4(m_Fd, 0, 0, SOCK_CLOEXEC);
                if (client >= 0)
                {
                    m_Clients.push_back(client);
                    ++m_Accepted;
                }
            }
        }

        int               m_Fd;
        uint16_t          m_Port;
        std::atomic<bool> m_Stop;
        std::atomic<int>  m_Accepted;
        std::vector<int>  m_Clients;
        std::thread       m_Thread;
    };

    using tnTest::LogCapture;

    inline int CountOpenFds()
    {
        int count = 0;
        DIR* dir = opendir("/proc/self/fd");
        if (!dir)
            return -1;
        while (struct dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
        return count - 1; // the directory's own descriptor
    }

    // "fd -> target" lines, for failure messages.
    inline std::string DescribeOpenFds()
    {
        std::string text;
        DIR* dir = opendir("/proc/self/fd");
        if (!dir)
            return text;
        while (struct dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            char target[256] = { 0 };
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof(target) - 1) < 0)
                continue;
            text += std::string(entry->d_name) + " -> " + target + "\n";
        }
        closedir(dir);
        return text;
    }

    // A descriptor and the file it names, so that a closed number that
    // something else reused does not pass for still open.
    class OpenFile
    {
    public:
        explicit OpenFile(int fd) : m_Fd(fd), m_Inode(Inode(fd)) {}
        bool StillOpen() const { return m_Inode != 0 && Inode(m_Fd) == m_Inode; }

    private:
        static ino_t Inode(int fd)
        {
            struct stat st;
            return fstat(fd, &st) == 0 ? st.st_ino : 0;
        }
        int   m_Fd;
        ino_t m_Inode;
    };

    inline uint64_t NowUs()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    }
}

#endif
