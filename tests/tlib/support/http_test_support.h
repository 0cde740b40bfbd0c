// The scriptable HTTP test server (http_server.py) as a child process, and
// helpers that build its scripted answers. Loopback addresses only.
#ifndef TN_TESTS_TLIB_HTTP_TEST_SUPPORT_H
#define TN_TESTS_TLIB_HTTP_TEST_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tlib/support/tls_test_support.h"

namespace httptest
{
    // A JSON string literal whose characters are the bytes of text.
    inline std::string JsonBytes(const std::string& text)
    {
        std::string out = "\"";
        for (unsigned char c : text)
        {
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += (char)c;
            }
            else if (c < 0x20 || c >= 0x7f)
            {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04x", c);
                out += escape;
            }
            else
            {
                out += (char)c;
            }
        }
        return out + "\"";
    }

    // One scripted answer: pieces sent one after the other, then an action.
    struct Answer
    {
        Answer() : m_GapMs(0), m_DelayMs(0), m_Silent(false), m_After("keep") {}
        Answer& Piece(const std::string& bytes)
        {
            m_Pieces.push_back(JsonBytes(bytes));
            return *this;
        }
        Answer& Fill(uint64_t count, char c = 'a')
        {
            m_Pieces.push_back("{\"fill\": " + std::to_string(count) + ", \"char\": " + JsonBytes(std::string(1, c)) + "}");
            return *this;
        }
        Answer& Gap(int ms) { m_GapMs = ms; return *this; }
        Answer& Delay(int ms) { m_DelayMs = ms; return *this; }
        Answer& Silent() { m_Silent = true; return *this; }
        // "keep", "close", "abort", "reset" or "hang".
        Answer& After(const char* after) { m_After = after; return *this; }

        std::string Json() const
        {
            std::string json = "{\"data\": [";
            for (size_t i = 0; i < m_Pieces.size(); ++i)
                json += (i ? ", " : "") + m_Pieces[i];
            json += "], \"gap_ms\": " + std::to_string(m_GapMs) + ", \"delay_ms\": " + std::to_string(m_DelayMs);
            json += std::string(", \"silent\": ") + (m_Silent ? "true" : "false") + ", \"after\": \"" + m_After + "\"}";
            return json;
        }

        std::vector<std::string> m_Pieces;
        int                      m_GapMs;
        int                      m_DelayMs;
        bool                     m_Silent;
        std::string              m_After;
    };

    // "HTTP/1.1 <status>\r\nContent-Length: n\r\n<headers>\r\n<body>" as one piece.
    inline Answer Sized(const std::string& body, const char* status = "200 OK", const std::string& headers = "")
    {
        Answer answer;
        answer.Piece("HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
        return answer;
    }

    inline std::string Base64Decode(const std::string& text)
    {
        std::string out;
        uint32_t bits = 0;
        int count = 0;
        for (char c : text)
        {
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else continue;
            bits = (bits << 6) | (uint32_t)v;
            count += 6;
            if (count >= 8)
            {
                count -= 8;
                out += (char)((bits >> count) & 0xff);
            }
        }
        return out;
    }

    class HttpServer
    {
    public:
        HttpServer() : m_Pid(-1), m_Stdin(-1), m_Stdout(-1), m_Port(0) {}
        ~HttpServer() { Stop(); }

        // tls: serve with the test certificate of that name ("localhost", ...).
        bool Start(const char* host = "127.0.0.1", const char* tls = 0)
        {
            std::vector<std::string> all = { "python3", tlstest::SupportPath("http_server.py"), "--host", host };
            if (tls)
            {
                const tlstest::Certs& certs = tlstest::Certs::Get();
                if (!certs.Ok())
                    return false;
                all.push_back("--cert");
                all.push_back(certs.Path(tls) + ".pem");
                all.push_back("--key");
                all.push_back(certs.Path(tls) + ".key");
            }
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
            for (const std::string& arg : all)
                argv.push_back((char*)arg.c_str());
            argv.push_back(0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            int spawned = posix_spawnp(&m_Pid, "python3", &actions, 0, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            close(in[0]);
            close(out[1]);
            m_Stdin = in[1];
            m_Stdout = out[0];
            if (spawned != 0)
            {
                m_Pid = -1;
                Stop();
                return false;
            }
            m_Port = (uint16_t)atoi(ReadLine().c_str());
            if (m_Port == 0)
            {
                Stop();
                return false;
            }
            return true;
        }

        uint16_t Port() const { return m_Port; }

        // Sends one JSON command and returns the reply line.
        std::string Command(const std::string& json)
        {
            std::string line = json + "\n";
            const char* p = line.c_str();
            size_t left = line.size();
            while (left > 0)
            {
                ssize_t n = write(m_Stdin, p, left);
                if (n <= 0)
                    return std::string();
                p += n;
                left -= (size_t)n;
            }
            return ReadLine();
        }

        void Queue(const std::vector<Answer>& answers)
        {
            std::string json = "{\"cmd\": \"answer\", \"answers\": [";
            for (size_t i = 0; i < answers.size(); ++i)
                json += (i ? ", " : "") + answers[i].Json();
            Command(json + "]}");
        }
        void Queue(const Answer& answer) { Queue(std::vector<Answer>{ answer }); }
        void SetDefault(const Answer& answer) { Command("{\"cmd\": \"default\", \"answer\": " + answer.Json() + "}"); }
        void Reset() { Command("{\"cmd\": \"reset\"}"); }
        int CloseIdle() { return Number(Command("{\"cmd\": \"close_idle\"}"), "\"closed\": "); }

        // The bytes received on each connection, in accept order.
        std::vector<std::string> Connections(int* requests = 0)
        {
            std::string reply = Command("{\"cmd\": \"received\"}");
            if (requests)
                *requests = Number(reply, "\"requests\": ");
            std::vector<std::string> out;
            size_t start = reply.find('[');
            size_t end = reply.find(']');
            if (start == std::string::npos || end == std::string::npos)
                return out;
            size_t p = start;
            for (;;)
            {
                size_t open = reply.find('"', p + 1);
                if (open == std::string::npos || open > end)
                    break;
                size_t close_quote = reply.find('"', open + 1);
                out.push_back(Base64Decode(reply.substr(open + 1, close_quote - open - 1)));
                p = close_quote;
            }
            return out;
        }
        // Everything received, all connections joined.
        std::string AllReceived()
        {
            std::string all;
            for (const std::string& c : Connections())
                all += c;
            return all;
        }

        void Stop()
        {
            if (m_Stdin >= 0)
                close(m_Stdin);
            m_Stdin = -1;
            if (m_Stdout >= 0)
                close(m_Stdout);
            m_Stdout = -1;
            if (m_Pid > 0)
            {
                int status;
                for (int i = 0; i < 300 && waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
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
        static int Number(const std::string& reply, const char* key)
        {
            size_t at = reply.find(key);
            return at == std::string::npos ? -1 : atoi(reply.c_str() + at + strlen(key));
        }

        std::string ReadLine()
        {
            std::string line;
            for (;;)
            {
                size_t newline = m_Pending.find('\n');
                if (newline != std::string::npos)
                {
                    line = m_Pending.substr(0, newline);
                    m_Pending.erase(0, newline + 1);
                    return line;
                }
                struct pollfd entry = { m_Stdout, POLLIN, 0 };
                if (poll(&entry, 1, 30000) != 1)
                    return std::string();
                char buffer[65536];
                ssize_t n = read(m_Stdout, buffer, sizeof(buffer));
                if (n <= 0)
                    return std::string();
                m_Pending.append(buffer, (size_t)n);
            }
        }

        pid_t       m_Pid;
        int         m_Stdin;
        int         m_Stdout;
        uint16_t    m_Port;
        std::string m_Pending;
    };
}

#endif
