// The scriptable HTTP test server (http_server.py) as a child process, and
// helpers that build its scripted answers. Loopback addresses only.
#ifndef TN_TESTS_TLIB_HTTP_TEST_SUPPORT_H
#define TN_TESTS_TLIB_HTTP_TEST_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
            // A quote or backslash would end or alter the JSON string, so each gets a backslash in
            // front.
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
            // Encoded here already, so that Json can join pieces and fills alike without knowing
            // which is which.
            m_Pieces.push_back(JsonBytes(bytes));
            return *this;
        }
        // Adds a piece of count equal characters as a description rather than as the bytes:
        // Fill(1000000) stores {"fill": 1000000, "char": "a"}, so a huge body still makes a short
        // command.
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

        // Joins the stored pieces, in the order they were added, with the timing and the final
        // action into one JSON object. m_After goes in unescaped, so it has to be a plain word.
        std::string Json() const
        {
            std::string json = "{\"data\": [";
            for (size_t i = 0; i < m_Pieces.size(); ++i)
                json += (i ? ", " : "") + m_Pieces[i];
            json += "], \"gap_ms\": " + std::to_string(m_GapMs) + ", \"delay_ms\": " + std::to_string(m_DelayMs);
            json += std::string(", \"silent\": ") + (m_Silent ? "true" : "false") + ", \"after\": \"" + m_After + "\"}";
            return json;
        }

        // JSON values ready to send, strings from Piece and objects from Fill, not raw bytes.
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
        // The "\r\n" after headers is the blank line that ends the head, so each line in a
        // non-empty headers must bring its own "\r\n". Sized("abc") announces Content-Length: 3.
        answer.Piece("HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
        return answer;
    }

    // Gathers 6 bits per character and emits a byte whenever 8 are there. "TWE=" gives 'M' after
    // two characters with 4 bits left, then 'a' after the third with 2 left, which are dropped.
    // Padding and other foreign characters are skipped.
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

    // Talks to the child in lines: the first line it prints is its port, after which each command
    // line is answered by one reply line.
    class HttpServer
    {
    public:
        HttpServer() : m_Port(0) {}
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
            if (!m_Child.Start(all))
                return false;
            // A timeout or an early end of the child yields an empty line, which atoi turns into
            // 0, so both count as a failed start.
            m_Port = (uint16_t)atoi(m_Child.ReadLine(REPLY_TIMEOUT_MS).c_str());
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
            // The newline ends the command. An empty result means that the write failed or that no
            // reply line came.
            if (!m_Child.Write(json + "\n"))
                return std::string();
            // Read even for callers that ignore the reply; left in the pipe, it would be taken for
            // the answer to the next command.
            return m_Child.ReadLine(REPLY_TIMEOUT_MS);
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
            // Base64 contains neither quotes nor brackets, so plain searches are enough to split
            // the list. Without a list the result is empty, the same as for no connections.
            size_t start = reply.find('[');
            size_t end = reply.find(']');
            if (start == std::string::npos || end == std::string::npos)
                return out;
            size_t p = start;
            for (;;)
            {
                // Quotes beyond the closing bracket belong to other fields and end the loop. A
                // connection that sent nothing is "" and still adds an empty entry.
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

        void Stop() { m_Child.Stop(3000); }

    private:
        static int Number(const std::string& reply, const char* key)
        {
            // The key includes its quotes, colon and space, so it must match the reply's spacing
            // exactly. {"closed": 2} gives 2; an absent key or an empty reply gives -1.
            size_t at = reply.find(key);
            return at == std::string::npos ? -1 : atoi(reply.c_str() + at + strlen(key));
        }

        static const int REPLY_TIMEOUT_MS = 30000;

        tlstest::PipedChild m_Child;
        // 0 until Start has read a port; Stop does not clear it.
        uint16_t            m_Port;
    };
}

#endif
