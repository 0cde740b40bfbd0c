// Shared set-up of the http module and HTTP service tests: sockets and TLS
// with the throwaway test CA trusted, a private application-support folder
// for the service's cache, closed loopback ports and request payloads.
#ifndef TN_TESTS_SCRIPT_HTTP_SCRIPT_SUPPORT_H
#define TN_TESTS_SCRIPT_HTTP_SCRIPT_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "script/http_tdf.h"
#include "script/http_service.h"
#include "tlib/net/http_client.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/thread/time.h"
#include "tlib/support/http_test_support.h"

namespace httpscript
{
    // Everything a test process needs once before a service exists.
    class Environment
    {
    public:
        // The static is constructed on the first call only. Later calls return the stored result,
        // so a failed set-up is not tried again, and the environment lasts until the process
        // exits.
        static bool Setup()
        {
            static Environment environment;
            return environment.m_Ok;
        }

        // Runs Setup first, so the variable is read only after the constructor has set it; a
        // failed set-up gives an empty string.
        static std::string DataHome() { return Setup() ? std::string(getenv("XDG_DATA_HOME")) : std::string(); }

    private:
        Environment() : m_Ok(false)
        {
            // Returning here leaves m_Ok false and the process's environment variables untouched.
            if (m_Dir.Path().empty() || !tlstest::Certs::Get().Ok())
                return;
            // The service opens its cache in the application-support folder.
            setenv("XDG_DATA_HOME", m_Dir.Path().c_str(), 1);
            // The order matters: sockets come up before TLS, and TLS before the test CA is added.
            // The first failure skips the rest and leaves m_Ok false.
            m_Ok = tnSocket::Initialize() == tnSocket::RESULT_OK && tnSSLSocket::Initialize() == tnSSLSocket::RESULT_OK &&
                   tnSSLSocket::AddTrustedRoots(tlstest::Certs::Get().Path("ca.pem").c_str()) == tnSSLSocket::RESULT_OK;
        }

        // A member, so the folder exists before the constructor body runs and stays for as long as
        // the environment does.
        tlstest::TempDir m_Dir;
        bool             m_Ok;
    };

    // A port of 127.0.0.1 that nothing listens on (bound once, then closed).
    inline uint16_t ClosedPort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        // Clearing the address leaves the port at 0, which asks the system to pick a free one;
        // getsockname then tells which. The result is 0 if either call fails.
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        uint16_t port = 0;
        if (bind(fd, (sockaddr*)&address, sizeof(address)) == 0 && getsockname(fd, (sockaddr*)&address, &size) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    // Polls until done() or the time is up (milliseconds); step() runs between polls.
    template <typename Done, typename Step>
    bool WaitFor(Done done, Step step, uint32_t timeout_ms = 15000)
    {
        // The clock counts in microseconds, so 15000 ms becomes 15000000. Widening before the
        // multiplication keeps long timeouts from wrapping at 32 bits.
        uint64_t end = tnTime::GetMonotonicTime() + (uint64_t)timeout_ms * 1000;
        while (!done())
        {
            // done() is asked before the clock, so a condition that already holds succeeds even
            // with a timeout of 0. The time spent inside step() is not cut short.
            if (tnTime::GetMonotonicTime() > end)
                return false;
            step();
            usleep(1000);
        }
        return true;
    }

    inline std::string Url(const httptest::HttpServer& server, const char* path, bool secure = false)
    {
        // The path is appended as it stands and must bring its own leading slash.
        return std::string(secure ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server.Port()) + path;
    }

    // The copy has no terminator, so its length must travel with it. Empty text gives null, and
    // the block is released with free().
    inline char* HeapCopy(const std::string& text)
    {
        if (text.empty())
            return 0;
        char* copy = (char*)malloc(text.size());
        memcpy(copy, text.data(), text.size());
        return copy;
    }

    struct Request
    {
        Request() : m_Method("GET"), m_Timeout(0), m_HasPath(false), m_IgnoreCache(false), m_UserData2(0) {}
        std::string m_Method;
        std::string m_Url;
        std::string m_Headers; // "name:value\n" lines
        std::string m_Body;
        uint64_t    m_Timeout;
        std::string m_Path;
        // Kept apart from m_Path so that an empty path can be sent as something other than no
        // path.
        bool        m_HasPath;
        bool        m_IgnoreCache;
        uint64_t    m_UserData2;
    };

    // Posts an http_request laid out as the http module does, the header text
    // and body in heap blocks freed by destroy_callback.
    inline tnMessage::Result PostRequest(tnMessage::SocketId from, tnMessage::SocketId to, const Request& r,
                                         tnMessage::MessageDestroyCallback destroy_callback = tnScript::FreeHttpRequestData)
    {
        // Aligned so that the request struct can sit at the start, with its strings packed behind
        // it. All of it together must fit in MAX_DATA_SIZE.
        alignas(16) char payload[tnMessage::MAX_DATA_SIZE];
        tnHttpTDF::HttpRequest* request = (tnHttpTDF::HttpRequest*)payload;
        memset(request, 0, sizeof(*request));
        uint32_t cursor = sizeof(*request);
        // The string fields hold offsets from the start of the payload rather than addresses, as
        // this buffer ends with the function. "GET" takes 4 bytes with its terminator, so the
        // URL's offset is sizeof(*request) + 4.
        request->m_Method = (const char*)(uintptr_t)cursor;
        memcpy(payload + cursor, r.m_Method.c_str(), r.m_Method.size() + 1);
        cursor += (uint32_t)r.m_Method.size() + 1;
        request->m_Url = (const char*)(uintptr_t)cursor;
        memcpy(payload + cursor, r.m_Url.c_str(), r.m_Url.size() + 1);
        cursor += (uint32_t)r.m_Url.size() + 1;
        if (r.m_HasPath)
        {
            request->m_Path = (const char*)(uintptr_t)cursor;
            memcpy(payload + cursor, r.m_Path.c_str(), r.m_Path.size() + 1);
            cursor += (uint32_t)r.m_Path.size() + 1;
        }
        // Unlike the strings above, headers and body are real heap addresses stored as integers,
        // each with its length beside it.
        request->m_Headers = (uint64_t)(uintptr_t)HeapCopy(r.m_Headers);
        request->m_HeadersLength = r.m_Headers.size();
        request->m_Request = (uint64_t)(uintptr_t)HeapCopy(r.m_Body);
        request->m_RequestLength = (uint32_t)r.m_Body.size();
        request->m_Timeout = r.m_Timeout;
        request->m_IgnoreCache = r.m_IgnoreCache;

        tnMessage::URL sender, receiver;
        tnMessage::ClearURL(&sender);
        tnMessage::ClearURL(&receiver);
        sender.m_Socket = from;
        receiver.m_Socket = to;
        // Passing cursor as the size sends just the struct and the strings, not the whole buffer.
        tnMessage::Result result = tnMessage::Post(&sender, &receiver, tnScript::HTTP_REQUEST_MESSAGE_ID, 0, r.m_UserData2,
                                                   (uintptr_t)tnHttpTDF::HttpRequest::m_TDFDescriptor, payload, cursor, destroy_callback);
        // After a successful post the two blocks are left to destroy_callback; after a failed one
        // they are freed here. Freeing the null of an empty text does nothing.
        if (result != tnMessage::RESULT_OK)
        {
            free((void*)(uintptr_t)request->m_Headers);
            free((void*)(uintptr_t)request->m_Request);
        }
        return result;
    }
}

#endif
