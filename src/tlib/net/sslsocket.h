// TLS client sessions over connected TCP sockets, with the process-wide
// random generator and client configuration (certificates always verified,
// TLS 1.2 at least).
#ifndef TN_TLIB_NET_SSLSOCKET_H
#define TN_TLIB_NET_SSLSOCKET_H

#include <stdint.h>
#include "tlib/net/socket.h"

namespace tnSSLSocket
{
    enum Result
    {
        RESULT_OK                         = 0,
        RESULT_TLS_SETUP_FAILED           = -2000,
        RESULT_TLS_HANDSHAKE_FAILED       = -2001,
        RESULT_TLS_HANDSHAKE_TIMEOUT      = -2002,
        RESULT_TLS_CERTIFICATE_UNVERIFIED = -2003,
    };

    struct Socket;

    // Once per process, before the first connection: entropy, CTR-DRBG and the
    // client configuration, trusting the system's root certificates.
    Result Initialize();
    // After the last connection. A later Initialize starts again from the
    // system's roots only.
    void Finalize();

    // Adds the root certificates of a PEM or DER file to the trust store.
    // Verification stays required; nothing is removed or relaxed. Call it
    // while no handshake is running. RESULT_TLS_SETUP_FAILED (logged) when the
    // file holds no usable certificate or Initialize has not run.
    Result AddTrustedRoots(const char* path);

    // Handshake over a connected socket, verifying the certificate against
    // host. timeout_us 0: none; otherwise it bounds the whole handshake and
    // becomes the socket's send and receive time-outs. On RESULT_OK the TLS
    // socket owns the descriptor (Delete closes it); on failure nothing is
    // kept and the caller still owns and closes the descriptor.
    Result New(tnSocket::SocketHandle socket, const char* host, uint64_t timeout_us, Socket** socket_out);
    // Sends close-notify, shuts down and closes the descriptor, frees the
    // session. Null does nothing.
    Result Delete(Socket* socket);

    // One TLS read of at most size - 1 bytes; the data is always followed by
    // a 0 byte. RESULT_WOULDBLOCK: nothing within the receive time-out, call
    // again. RESULT_CONNRESET: the stream ended.
    tnSocket::Result Receive(Socket* socket, void* buffer, int size, int* received);
    // One TLS write. RESULT_TRY_AGAIN: call again with the same data.
    tnSocket::Result Send(Socket* socket, const void* data, int size, int* sent);
    // Microseconds a read waits for data; 0: without limit.
    tnSocket::Result SetReceiveTimeout(Socket* socket, uint64_t timeout_us);

    // The constant name of an X.509 or network error code, else "Unknown error".
    const char* ErrorName(int code);
}

#endif
