// The log server thread: accepts up to 16 clients and forwards every line
// posted to "@log" to each of them. Start-up failures go straight to stderr,
// never through tnLog::Write.
#include "tlib/diag/log_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"

namespace tnLog
{
    // Names the message socket in StartServer and is hashed again in PostToServer; both must use
    // the same text.
    static const char     LOG_SOCKET_NAME[] = "@log";
    static const uint32_t THREAD_STACK_SIZE = 512 * 1024;
    static const int      LISTEN_BACKLOG = 32;
    // Pause before each pass of the server thread, so a posted line can wait about 30 ms before it
    // is forwarded.
    static const uint32_t LOOP_SLEEP = 30000; // microseconds

    static const char GREETING[] = "0 OK\n";
    static const char REFUSAL[] = "1 Too many log connections opened\n";

    // First payload byte of a message on "@log".
    enum MessageKind
    {
        MESSAGE_LINE = 0, // followed by the line and its terminator
        MESSAGE_STOP = 1,
    };

    // Filled in by StartServer, then used by the server thread while it runs. StopServer touches
    // the clients and the listener only after joining that thread.
    struct Server
    {
        tnArray<tnSocket::SocketHandle> m_Clients;
        tnSocket::SocketHandle          m_Listener; // invalid after a failed re-creation
        uint16_t                        m_Port;
        tnMessage::SocketId             m_LogSocket;
        tnThread::Thread                m_Thread;
        // What the listener was bound to, for re-creating it.
        tnSocket::Address               m_Address;
        // Set before the thread starts; then only the thread touches it.
        bool                            m_Run;
    };

    // Set from a successful StartServer until StopServer. It has no lock, so threads that write
    // log lines do not read it.
    static Server* g_Server = 0;

    // The format must take an int and then a string, in that order.
    static void PrintSocketError(const char* format, tnSocket::Result result)
    {
        char message[256];
        snprintf(message, sizeof(message), format, (int)result, tnSocket::ResultToString(result));
        fprintf(stderr, "ERROR:TLIB: %s\n", message);
    }

    // TN_LOG_PORT when it is a decimal number in 1..65535, else 0 (any free port).
    static uint16_t PortFromEnvironment()
    {
        const char* text = getenv("TN_LOG_PORT");
        if (!text || !*text)
            return 0;
        uint32_t value = 0;
        for (const char* c = text; *c; ++c)
        {
            if (*c < '0' || *c > '9')
                return 0;
            value = value * 10 + (uint32_t)(*c - '0');
            // Checked after each digit, so value is at most 65535 before the next multiplication
            // and cannot overflow. "70000" is rejected at its fifth digit.
            if (value > 65535)
                return 0;
        }
        return (uint16_t)value;
    }

    // A listening socket, or INVALID_SOCKET_HANDLE once the failure is printed.
    static tnSocket::SocketHandle OpenListener(tnSocket::Address address, uint16_t port)
    {
        using namespace tnSocket;
        // Any family other than IPv6 is treated as IPv4.
        Domain domain = address.m_family == DOMAIN_IPV6 ? DOMAIN_IPV6 : DOMAIN_IPV4;
        SocketHandle socket;
        Result result = New(domain, TYPE_STREAM, PROTOCOL_TCP, &socket);
        if (result != RESULT_OK)
        {
            PrintSocketError("Unable to create log socket (%d): %s", result);
            return INVALID_SOCKET_HANDLE;
        }
        // Must come before Bind to have an effect. It lets the port be bound again while
        // connections from an earlier listener are still winding down, which matters to
        // RecreateListener.
        SetReuseAddress(socket, true);
        result = Bind(socket, address, port);
        if (result != RESULT_OK)
        {
            PrintSocketError("Unable to bind to log socket (%d): %s", result);
            Delete(socket);
            return INVALID_SOCKET_HANDLE;
        }
        result = Listen(socket, LISTEN_BACKLOG);
        if (result != RESULT_OK)
        {
            PrintSocketError("Unable to listen on log socket (%d): %s", result);
            Delete(socket);
            return INVALID_SOCKET_HANDLE;
        }
        // A connection can vanish between the poll and the accept; the accept
        // must not then block the thread. Accepted sockets stay blocking.
        SetBlocking(socket, false);
        return socket;
    }

    // Replaces a broken listener with one on the same address and port, so that m_Port stays
    // valid. Clients already connected are not affected.
    static void RecreateListener(Server* server, tnSocket::Result cause)
    {
        using namespace tnSocket;
        Address address = server->m_Address;
        uint16_t port = server->m_Port;
        SocketHandle old = server->m_Listener;
        // Cleared first, so each early return below leaves a value that AcceptClient skips. From
        // then on no new clients are accepted, but connected ones still receive lines.
        server->m_Listener = INVALID_SOCKET_HANDLE;
        // A descriptor reported bad is no longer ours: its number may already
        // belong to another file, so it is neither asked nor closed.
        if (cause != RESULT_BADF)
        {
            Result result = GetLocalEndpoint(old, &address, &port);
            if (result != RESULT_OK)
            {
                PrintSocketError("Unable to retrieve socket information (%d): %s", result);
                Delete(old);
                return;
            }
            result = Delete(old);
            if (result != RESULT_OK)
            {
                PrintSocketError("Unable to delete old log socket (%d): %s", result);
                return;
            }
        }
        server->m_Listener = OpenListener(address, port);
    }

    // Sends everything; a send that times out fails like any other.
    static tnSocket::Result SendAll(tnSocket::SocketHandle socket, const char* data, int size)
    {
        while (size > 0)
        {
            int sent = 0;
            tnSocket::Result result = tnSocket::Send(socket, data, size, &sent);
            if (result == tnSocket::RESULT_TRY_AGAIN || result == tnSocket::RESULT_INTR)
                continue;
            if (result != tnSocket::RESULT_OK)
                return result;
            data += sent;
            size -= sent;
        }
        return tnSocket::RESULT_OK;
    }

    static void CloseClient(tnSocket::SocketHandle socket)
    {
        tnSocket::Shutdown(socket, tnSocket::SHUTDOWN_BOTH);
        tnSocket::Delete(socket);
    }

    // Takes in at most one client per call. The poll has a zero timeout, so with nobody waiting
    // the thread moves straight on to dispatching lines.
    static void AcceptClient(Server* server)
    {
        using namespace tnSocket;
        if (server->m_Listener == INVALID_SOCKET_HANDLE)
            return;

        Selector selector;
        SelectorAdd(&selector, SELECT_READ, server->m_Listener);
        Result result = Select(&selector, 0);
        if (result == RESULT_BADF)
        {
            RecreateListener(server, result);
            return;
        }
        if (result != RESULT_OK || !SelectorHas(&selector, SELECT_READ, server->m_Listener))
            return;

        Address address;
        SocketHandle client;
        result = Accept(server->m_Listener, &address, &client);
        // These two results lead to a new listener; other failures just end this attempt, and the
        // next pass polls again.
        if (result == RESULT_BADF || result == RESULT_CONNABORTED)
        {
            RecreateListener(server, result);
            return;
        }
        if (result != RESULT_OK)
            return;

        // Set before the first send, because accepted sockets block and a client that does not
        // read would otherwise hold up the whole thread.
        SetSendTimeout(client, LOG_CLIENT_SEND_TIMEOUT);
        // m_Clients has a fixed capacity of MAX_LOG_CLIENTS, so Push below needs this check. The
        // refused client is told why before it is closed.
        if (server->m_Clients.Full())
        {
            Write(LOG_SEVERITY_ERROR, "TLIB", "Too many log connections opened");
            SendAll(client, REFUSAL, sizeof(REFUSAL) - 1);
            CloseClient(client);
            return;
        }
        // The client joins the list only after the greeting went out, so the greeting precedes any
        // log line. If the send fails, the socket is closed here, as nothing else refers to it
        // yet.
        if (SendAll(client, GREETING, sizeof(GREETING) - 1) != RESULT_OK)
        {
            CloseClient(client);
            return;
        }
        SetNoDelay(client, true);
        server->m_Clients.Push(client);
    }

    // A client whose send fails is closed and dropped, and the others still get the line.
    static void SendLine(Server* server, const char* line, int length)
    {
        tnArray<tnSocket::SocketHandle>& clients = server->m_Clients;
        uint32_t i = 0;
        while (i < clients.Size())
        {
            if (SendAll(clients[i], line, length) == tnSocket::RESULT_OK)
            {
                ++i;
                continue;
            }
            CloseClient(clients[i]);
            // i stays put so that the moved client is served as well: if A fails in A, B, C, the
            // list becomes C, B and C is next.
            clients.EraseSwap(i); // the last client now sits at i
        }
    }

    // Handles one message on the server thread. A stop message just clears m_Run, and ServerThread
    // leaves its loop once Dispatch has returned.
    static void DispatchLogMessage(tnMessage::Message* message, void* user_data)
    {
        Server* server = (Server*)user_data;
        if (message->m_DataSize < 1)
            return;
        const char* data = (const char*)message->m_Data;
        if (data[0] == MESSAGE_STOP)
            server->m_Run = false;
        else if (data[0] == MESSAGE_LINE && message->m_DataSize >= 2)
            SendLine(server, data + 1, (int)message->m_DataSize - 2);
    }

    // Accepting comes before dispatching, so a client accepted in this pass also gets the lines
    // dispatched in it.
    static void ServerThread(void* arg)
    {
        Server* server = (Server*)arg;
        while (server->m_Run)
        {
            tnTime::Sleep(LOOP_SLEEP);
            AcceptClient(server);
            tnMessage::Dispatch(server->m_LogSocket, DispatchLogMessage, server);
        }
    }

    // Acquires the listener, then the message socket, then the record and the thread; each failure
    // releases what was acquired before it and returns false. A second call while a server exists
    // also returns false and leaves that server alone.
    bool StartServer(const char* address_text)
    {
        using namespace tnSocket;
        if (g_Server)
            return false;

        Address address;
        Result result = GetHostByName(address_text, &address, true, true);
        if (result != RESULT_OK)
        {
            PrintSocketError("Unable to get listening address for log socket (%d): %s", result);
            return false;
        }
        SocketHandle listener = OpenListener(address, PortFromEnvironment());
        if (listener == INVALID_SOCKET_HANDLE)
            return false;

        uint16_t port = 0;
        // Asks for the port actually bound, since a requested port of 0 lets the system choose
        // one. The address is overwritten too, and RecreateListener later binds to it.
        result = GetLocalEndpoint(listener, &address, &port);
        if (result != RESULT_OK)
        {
            PrintSocketError("Unable to retrieve socket information (%d): %s", result);
            Delete(listener);
            return false;
        }

        tnMessage::SocketId log_socket;
        if (tnMessage::NewSocket(LOG_SOCKET_NAME, &log_socket) != tnMessage::RESULT_OK)
        {
            fprintf(stderr, "ERROR:TLIB: Unable to create @log message socket\n");
            Delete(listener);
            return false;
        }

        Server* server = new Server;
        server->m_Clients.SetCapacity(MAX_LOG_CLIENTS);
        server->m_Listener = listener;
        server->m_Port = port;
        server->m_LogSocket = log_socket;
        server->m_Address = address;
        // The fields the thread reads are set before it is created, because it may run at once.
        // m_Thread is assigned afterwards, which is fine as the thread does not use it.
        server->m_Run = true;
        g_Server = server;
        server->m_Thread = tnThread::New(ServerThread, THREAD_STACK_SIZE, server, "log");
        Write(LOG_SEVERITY_INFO, "TLIB", "Log server started on port %u", (unsigned)port);
        return true;
    }

    // Runs on the thread that logs the line and leaves the sending to the server thread, so a slow
    // client does not delay the writer here.
    void PostToServer(const char* line, uint32_t length)
    {
        char payload[tnMessage::MAX_DATA_SIZE];
        // Two bytes are kept back for the kind and the terminator; a longer line is cut to fit.
        if (length > sizeof(payload) - 2)
            length = sizeof(payload) - 2;
        payload[0] = MESSAGE_LINE;
        memcpy(payload + 1, line, length);
        payload[length + 1] = 0;

        // Addressed by the name's hash, not through the server record, which
        // a writer on another thread must never touch. After the stop the
        // post fails harmlessly.
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.SetSocket(tnHashString64(LOG_SOCKET_NAME));
        tnMessage::Post(0, &receiver, 0, 0, 0, payload, length + 2, 0);
    }

    // Asks the thread to end with a message on the socket it already polls, waits for it, then
    // releases what it used. Without a server it does nothing.
    void StopServer()
    {
        Server* server = g_Server;
        if (!server)
            return;

        uint8_t stop = MESSAGE_STOP;
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.SetSocket(server->m_LogSocket);
        tnMessage::Post(0, &receiver, 0, 0, 0, &stop, sizeof(stop), 0);
        // After the join no other thread uses the record, so the clients, the listener and the
        // message socket can be released without a lock. Releasing them earlier would pull them
        // from under a running pass.
        tnThread::Join(server->m_Thread);

        for (uint32_t i = 0; i < server->m_Clients.Size(); ++i)
            CloseClient(server->m_Clients[i]);
        if (server->m_Listener != tnSocket::INVALID_SOCKET_HANDLE)
            tnSocket::Delete(server->m_Listener);
        tnMessage::DeleteSocket(server->m_LogSocket);
        // Cleared so that GetPort reports 0 and StartServer can run again.
        g_Server = 0;
        delete server;
    }

    uint16_t GetPort()
    {
        return g_Server ? g_Server->m_Port : 0;
    }

    static bool StartOnAllAddresses()
    {
        return StartServer("0.0.0.0");
    }

    // Initialised by position, so the order must match ServerHooks: start, post, stop. Static
    // storage keeps the pointer kept by Initialize valid for the life of the program.
    static const ServerHooks DEFAULT_SERVER_HOOKS = { StartOnAllAddresses, PostToServer, StopServer };

    const ServerHooks* DefaultServerHooks()
    {
        return &DEFAULT_SERVER_HOOKS;
    }
}
