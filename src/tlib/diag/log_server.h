// The TCP log server: every logged line is also sent to each connected client.
// Lines reach its thread through the "@log" message socket, so only that
// thread touches client sockets.
#ifndef TN_TLIB_DIAG_LOG_SERVER_H
#define TN_TLIB_DIAG_LOG_SERVER_H

#include <stdint.h>
#include "tlib/diag/log.h"

namespace tnLog
{
    enum
    {
        MAX_LOG_CLIENTS = 16,
        // A client that takes no data for this long is dropped, so that it
        // cannot stall the others. Microseconds.
        LOG_CLIENT_SEND_TIMEOUT = 500000,
    };

    // Listens on address (resolved, IPv4 or IPv6) at the port TN_LOG_PORT
    // names, or any free port, and starts the thread "log". False, with the
    // reason printed on stderr, when no server could be started.
    bool StartServer(const char* address);
    // Hands one line (length characters, no terminator needed) to the server.
    void PostToServer(const char* line, uint32_t length);
    // Stops the thread and closes every socket of the server.
    void StopServer();

    // The hooks Initialize installs when none were set: StartServer("0.0.0.0"),
    // PostToServer and StopServer.
    const ServerHooks* DefaultServerHooks();
}

#endif
