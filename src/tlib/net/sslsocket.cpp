// TLS client sessions over mbed TLS 2.28: the shared client configuration, the
// receive callback that waits for data with its time-out, and the mapping of mbed TLS
// status codes to socket results.
#include "tlib/net/sslsocket.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mbedtls/config.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/platform.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/time.h"

namespace tnSSLSocket
{
    // Debian-style location of the system's root bundle. A missing or unreadable file is only a
    // warning in LoadSystemRoots, so a program can also run on the roots it passes to
    // AddTrustedRoots.
    static const char SYSTEM_TRUST_STORE[] = "/etc/ssl/certs/ca-certificates.crt";
    static const char PERSONALIZATION[] = "tnengine_tls_clnt";
    static_assert(sizeof(PERSONALIZATION) - 1 == 17, "the personalisation text is 17 characters");

    // The network context handed to mbed TLS.
    struct Net
    {
        tnSocket::SocketHandle m_Socket;            // INVALID_SOCKET_HANDLE when none
        uint64_t               m_TimeoutUs;         // a read's wait for data; 0 = none
        uint64_t               m_HandshakeDeadline; // monotonic microseconds; 0 outside a bounded handshake
        tnSocket::Result       m_LastResult;        // of the last failed receive or send
    };

    // One client session. New creates it around a connected descriptor and Delete closes and frees
    // both. mbed TLS keeps the address of m_Net for the send and receive callbacks and the address
    // of the whole record for the timer callbacks, so a Socket must not be moved or copied while
    // m_Ssl is alive.
    struct Socket
    {
        // Owned, on the heap. Null when New fails before or at its allocation, which FreeSocket
        // allows for.
        mbedtls_ssl_context* m_Ssl;
        Net                  m_Net;
        uint64_t             m_TimerStart; // microseconds since 1970
        // Both delays count from m_TimerStart. An m_FinalMs of 0 means the timer is cancelled.
        uint32_t             m_IntermediateMs;
        uint32_t             m_FinalMs;
    };

    // State shared by all sessions. The members point at one another (the configuration at the
    // generator and the trust store, the generator at the entropy source) and each session points
    // at the configuration, so this must stay at one address and outlive the sessions.
    struct Context
    {
        mbedtls_entropy_context  m_Entropy;
        mbedtls_ctr_drbg_context m_CtrDrbg;
        mbedtls_ssl_config       m_Config;
        mbedtls_x509_crt         m_TrustStore;
        // Guards the configuration and the trust store against concurrent writers.
        tnMutex::Mutex           m_Mutex;
        bool                     m_Initialized;
        // False while m_Initialized is true means that setup was tried and failed. Initialize then
        // repeats the failure without a new attempt until Finalize has run.
        bool                     m_SetupOk;
        // The system bundle is parsed at the first handshake (under m_Mutex),
        // so a program that opens no TLS connection never pays for it.
        bool                     m_SystemRootsLoaded;
    };

    // Static storage starts as zeros, so m_Initialized reads false before the first Initialize.
    static Context g_Context;

    struct ErrorNameEntry
    {
        int         m_Code;
        const char* m_Name;
    };

// The # operator takes the argument's spelling before macro expansion, so an entry pairs the
// numeric code with its identifier as text.
#define TN_ERROR_NAME(code) { code, #code }
    // Holds X509 and NET codes only. An SSL code such as MBEDTLS_ERR_SSL_TIMEOUT is logged as
    // "Unknown error" followed by its number.
    static const ErrorNameEntry ERROR_NAMES[] =
    {
        TN_ERROR_NAME(MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_OID),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_FORMAT),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_VERSION),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_SERIAL),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_ALG),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_NAME),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_DATE),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_SIGNATURE),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_EXTENSIONS),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_VERSION),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_SIG_MISMATCH),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_BAD_INPUT_DATA),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_ALLOC_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_FILE_IO_ERROR),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_BUFFER_TOO_SMALL),
        TN_ERROR_NAME(MBEDTLS_ERR_X509_FATAL_ERROR),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_SOCKET_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_BUFFER_TOO_SMALL),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_CONNECT_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_INVALID_CONTEXT),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_BIND_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_POLL_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_LISTEN_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_BAD_INPUT_DATA),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_ACCEPT_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_RECV_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_SEND_FAILED),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_CONN_RESET),
        TN_ERROR_NAME(MBEDTLS_ERR_NET_UNKNOWN_HOST),
    };
#undef TN_ERROR_NAME
    // Adding or removing an entry means changing this count as well.
    static_assert(sizeof(ERROR_NAMES) / sizeof(ERROR_NAMES[0]) == 33, "33 named codes");

    // Linear search, used only when something is logged. The result is a string literal: never
    // null and not to be freed.
    const char* ErrorName(int code)
    {
        for (const ErrorNameEntry& entry : ERROR_NAMES)
        {
            if (entry.m_Code == code)
                return entry.m_Name;
        }
        return "Unknown error";
    }

    // Every mbed TLS code is shown as "%s - %d (%c0x%04X)".
#define TN_MBEDTLS_CODE_FORMAT "%s - %d (%c0x%04X)"
// Supplies the four arguments of the format above and evaluates code several times, so pass a
// plain variable. The sign is printed apart because %X takes an unsigned value: -9984 comes out as
// "MBEDTLS_ERR_X509_CERT_VERIFY_FAILED - -9984 (-0x2700)".
#define TN_MBEDTLS_CODE_ARGS(code) ErrorName(code), (code), (code) < 0 ? '-' : ' ', (unsigned)((code) < 0 ? -(code) : (code))

    static void LogFailure(const char* function, int code)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "%s failed: " TN_MBEDTLS_CODE_FORMAT, function, TN_MBEDTLS_CODE_ARGS(code));
    }

    // Rounds down, except that a non-zero time never becomes 0, which the caller would take for no
    // time-out: 1999 gives 1, 250 gives 1, 0 stays 0.
    static uint64_t ToWholeMilliseconds(uint64_t microseconds)
    {
        uint64_t ms = microseconds / 1000;
        return ms == 0 && microseconds != 0 ? 1 : ms;
    }

    // The session's receive callback. timeout_ms comes from mbed TLS's read
    // time-out, which this configuration leaves at 0.
    static int ReceiveWithTimeout(void* ctx, unsigned char* buffer, size_t length, uint32_t timeout_ms)
    {
        // The context is the session's m_Net, as registered by mbedtls_ssl_set_bio in New.
        Net* net = (Net*)ctx;
        if (net->m_Socket == tnSocket::INVALID_SOCKET_HANDLE)
            return MBEDTLS_ERR_NET_INVALID_CONTEXT;

        // Order of precedence: a handshake deadline overrides everything, then comes mbed TLS's
        // own value, then the session's read time-out. If all are 0 the wait has no limit.
        uint64_t wait_ms = timeout_ms;
        if (wait_ms == 0 && net->m_TimeoutUs != 0)
            wait_ms = ToWholeMilliseconds(net->m_TimeoutUs);
        if (net->m_HandshakeDeadline != 0)
        {
            // The deadline comes no later than the read time-out would. A peer
            // that trickles bytes must not stretch the handshake past it.
            uint64_t now = tnTime::GetMonotonicTime();
            if (now >= net->m_HandshakeDeadline)
                return MBEDTLS_ERR_SSL_TIMEOUT;
            // Rounded up, so that a wait that ends has reached the deadline.
            wait_ms = (net->m_HandshakeDeadline - now + 999) / 1000;
        }
        // WaitReadable takes an int, and a larger value could turn negative, which means waiting
        // for ever.
        if (wait_ms > INT_MAX)
            wait_ms = INT_MAX;

        // Only a missing time-out becomes -1 here. The deadline branch yields at least 1, since
        // even 1 microsecond left gives (1 + 999) / 1000 = 1, and 1500 microseconds give 2.
        tnSocket::Result r = tnSocket::WaitReadable(net->m_Socket, wait_ms == 0 ? -1 : (int)wait_ms);
        // Ends the handshake loop in New as a time-out. During a later read, Receive turns it into
        // RESULT_WOULDBLOCK.
        if (r == tnSocket::RESULT_WOULDBLOCK)
            return MBEDTLS_ERR_SSL_TIMEOUT;
        // An interrupted wait is no failure: New calls the handshake again after checking its
        // deadline, and Receive reports RESULT_WOULDBLOCK.
        if (r == tnSocket::RESULT_INTR)
            return MBEDTLS_ERR_SSL_WANT_READ;
        if (r != tnSocket::RESULT_OK)
        {
            // The mbed TLS code below can't carry the cause, so it is kept here for ReceiveFailure
            // to pick up.
            net->m_LastResult = r;
            return MBEDTLS_ERR_NET_RECV_FAILED;
        }

        if (length > INT_MAX)
            length = INT_MAX;
        int received = 0;
        r = tnSocket::TransportReceive(net->m_Socket, buffer, (int)length, &received);
        // May be 0 when the peer closed the connection, which mbed TLS treats as end of file.
        if (r == tnSocket::RESULT_OK)
            return received;
        // The socket can still have nothing to deliver after being reported readable, so the call
        // is simply to be repeated.
        if (r == tnSocket::RESULT_WOULDBLOCK || r == tnSocket::RESULT_INTR)
            return MBEDTLS_ERR_SSL_WANT_READ;
        // Needs no m_LastResult, because MapStatus translates this code directly to
        // RESULT_CONNRESET.
        if (r == tnSocket::RESULT_PIPE || r == tnSocket::RESULT_CONNRESET)
            return MBEDTLS_ERR_NET_CONN_RESET;
        net->m_LastResult = r;
        return MBEDTLS_ERR_NET_RECV_FAILED;
    }

    // The platform send, which does not raise SIGPIPE on a closed peer.
    static int SendNoSignal(void* ctx, const unsigned char* data, size_t length)
    {
        Net* net = (Net*)ctx;
        if (net->m_Socket == tnSocket::INVALID_SOCKET_HANDLE)
            return MBEDTLS_ERR_NET_INVALID_CONTEXT;
        // The transport takes an int size. Sending less than asked is allowed: mbed TLS calls
        // again for the rest of its record.
        if (length > INT_MAX)
            length = INT_MAX;
        int sent = 0;
        tnSocket::Result r = tnSocket::TransportSend(net->m_Socket, data, (int)length, &sent);
        if (r == tnSocket::RESULT_OK)
            return sent;
        // RESULT_WOULDBLOCK is also the socket's send time-out: the caller retries and checks for stop.
        if (r == tnSocket::RESULT_WOULDBLOCK || r == tnSocket::RESULT_INTR)
            return MBEDTLS_ERR_SSL_WANT_WRITE;
        if (r == tnSocket::RESULT_PIPE || r == tnSocket::RESULT_CONNRESET)
            return MBEDTLS_ERR_NET_CONN_RESET;
        net->m_LastResult = r;
        return MBEDTLS_ERR_NET_SEND_FAILED;
    }

    // Timer callback for mbed TLS: it only notes the start and the two delays, and TimerGet works
    // out the state when asked. A final_ms of 0 cancels the timer.
    static void TimerSet(void* ctx, uint32_t intermediate_ms, uint32_t final_ms)
    {
        Socket* socket = (Socket*)ctx;
        socket->m_TimerStart = tnTime::GetTime();
        socket->m_IntermediateMs = intermediate_ms;
        socket->m_FinalMs = final_ms;
    }

    // Returns the states mbed TLS expects: -1 cancelled, 0 neither delay passed, 1 the
    // intermediate one passed, 2 the final one passed. With delays of 1000 and 4000 ms, 500 ms
    // gives 0, 1500 ms gives 1 and 4000 ms gives 2.
    static int TimerGet(void* ctx)
    {
        Socket* socket = (Socket*)ctx;
        if (socket->m_FinalMs == 0)
            return -1;
        uint64_t now = tnTime::GetTime();
        // GetTime is calendar time and may be set back. The comparison then gives 0 elapsed
        // instead of a huge unsigned difference.
        uint64_t elapsed_ms = now > socket->m_TimerStart ? (now - socket->m_TimerStart) / 1000 : 0;
        // Tested before the intermediate delay, which has normally passed too by then and would
        // hide the final state.
        if (elapsed_ms >= socket->m_FinalMs)
            return 2;
        if (elapsed_ms >= socket->m_IntermediateMs)
            return 1;
        return 0;
    }

    // Prepares the shared configuration once; repeated calls return the first outcome. It creates
    // the mutex itself and so can't be guarded by it: finish this call before other threads use
    // the module.
    Result Initialize()
    {
        Context& c = g_Context;
        if (c.m_Initialized)
            return c.m_SetupOk ? RESULT_OK : RESULT_TLS_SETUP_FAILED;

        // All four structures are initialised before any step that can fail, so Finalize can free
        // each of them whatever happened afterwards.
        mbedtls_ssl_config_init(&c.m_Config);
        mbedtls_ctr_drbg_init(&c.m_CtrDrbg);
        mbedtls_entropy_init(&c.m_Entropy);
        mbedtls_x509_crt_init(&c.m_TrustStore);
        c.m_Mutex = tnMutex::New();
        // Set ahead of the fallible steps, so that Finalize also cleans up after a failed setup.
        c.m_Initialized = true;
        c.m_SetupOk = false;
        c.m_SystemRootsLoaded = false;

        // Seeds the generator from the entropy source and mixes in the 17 characters of the text,
        // without its terminator.
        int ret = mbedtls_ctr_drbg_seed(&c.m_CtrDrbg, mbedtls_entropy_func, &c.m_Entropy,
                                        (const unsigned char*)PERSONALIZATION, sizeof(PERSONALIZATION) - 1);
        if (ret != 0)
        {
            LogFailure("mbedtls_ctr_drbg_seed", ret);
            return RESULT_TLS_SETUP_FAILED;
        }

        ret = mbedtls_ssl_config_defaults(&c.m_Config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret != 0)
        {
            LogFailure("mbedtls_ssl_config_defaults", ret);
            return RESULT_TLS_SETUP_FAILED;
        }

        mbedtls_ssl_conf_rng(&c.m_Config, mbedtls_ctr_drbg_random, &c.m_CtrDrbg);
        // The library's own default still accepts TLS 1.0 and 1.1.
        mbedtls_ssl_conf_min_version(&c.m_Config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);

        // A chain that doesn't verify aborts the handshake with
        // MBEDTLS_ERR_X509_CERT_VERIFY_FAILED, which New reports as
        // RESULT_TLS_CERTIFICATE_UNVERIFIED.
        mbedtls_ssl_conf_authmode(&c.m_Config, MBEDTLS_SSL_VERIFY_REQUIRED);
        // Only the pointer is stored. The trust store is still empty here, and roots added later
        // are found through it without touching the configuration.
        mbedtls_ssl_conf_ca_chain(&c.m_Config, &c.m_TrustStore, 0);

        c.m_SetupOk = true;
        return RESULT_OK;
    }

    // Every session must have been deleted first, since each one refers to this configuration, and
    // no other call may be running, since the mutex goes too. Initialize may be called again
    // afterwards and starts with an empty trust store.
    void Finalize()
    {
        Context& c = g_Context;
        if (!c.m_Initialized)
            return;
        mbedtls_ssl_config_free(&c.m_Config);
        mbedtls_x509_crt_free(&c.m_TrustStore);
        mbedtls_ctr_drbg_free(&c.m_CtrDrbg);
        mbedtls_entropy_free(&c.m_Entropy);
        tnMutex::Delete(c.m_Mutex);
        c.m_Mutex = 0;
        c.m_Initialized = false;
        c.m_SetupOk = false;
    }

    // Adds the certificates of a file to those already trusted. It works before the first session,
    // when the store may be empty, and later, when running handshakes may be reading the chain
    // without the mutex.
    Result AddTrustedRoots(const char* path)
    {
        Context& c = g_Context;
        if (!c.m_Initialized || !c.m_SetupOk || !path)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to add trusted root certificates '%s': TLS is not initialized", path ? path : "(null)");
            return RESULT_TLS_SETUP_FAILED;
        }

        // Parsed apart first, so that a bad file leaves the store as it was.
        mbedtls_x509_crt* roots = (mbedtls_x509_crt*)mbedtls_calloc(1, sizeof(mbedtls_x509_crt));
        if (!roots)
            return RESULT_TLS_SETUP_FAILED;
        mbedtls_x509_crt_init(roots);
        int ret = mbedtls_x509_crt_parse_file(roots, path);
        // A positive result counts the certificates that could not be parsed while others could,
        // and is accepted. A version of 0 means that the list's first node holds no certificate.
        if (ret < 0 || roots->version == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to add trusted root certificates '%s': " TN_MBEDTLS_CODE_FORMAT,
                         path, TN_MBEDTLS_CODE_ARGS(ret));
            mbedtls_x509_crt_free(roots);
            mbedtls_free(roots);
            return RESULT_TLS_SETUP_FAILED;
        }

        // Held until return, so that two callers can't find the same tail and lose one of the
        // chains, and so that the system bundle isn't loaded meanwhile.
        tnMutex::LockGuard lock(c.m_Mutex);
        if (c.m_TrustStore.version == 0)
        {
            // An empty store's head cannot be linked to: parse into it instead.
            mbedtls_x509_crt_free(roots);
            mbedtls_free(roots);
            ret = mbedtls_x509_crt_parse_file(&c.m_TrustStore, path);
            return ret < 0 ? RESULT_TLS_SETUP_FAILED : RESULT_OK;
        }
        // Linked whole at the tail: a reader walks either to null or into a
        // complete chain. mbedtls_x509_crt_free of the store frees these nodes.
        mbedtls_x509_crt* tail = &c.m_TrustStore;
        while (tail->next)
            tail = tail->next;
        tail->next = roots;
        return RESULT_OK;
    }

    // Adds the system bundle to the trust store once, before the first
    // session is set up; called with the mutex held. No handshake reads the
    // store yet, since each one is set up after this.
    static void LoadSystemRoots(Context& c)
    {
        if (c.m_SystemRootsLoaded)
            return;
        // Set before the attempt: a missing bundle is tried and logged once, not at each new
        // session.
        c.m_SystemRootsLoaded = true;
        // The parser appends to the list, so roots added earlier through AddTrustedRoots stay in
        // place.
        int ret = mbedtls_x509_crt_parse_file(&c.m_TrustStore, SYSTEM_TRUST_STORE);
        if (ret < 0)
        {
            // Without roots every handshake fails its verification; roots may still be added.
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unable to load the trusted root certificates '%s': " TN_MBEDTLS_CODE_FORMAT,
                         SYSTEM_TRUST_STORE, TN_MBEDTLS_CODE_ARGS(ret));
        }
    }

    // Frees the session and the record; the descriptor is left to its owner.
    static void FreeSocket(Socket* socket)
    {
        if (socket->m_Ssl)
        {
            mbedtls_ssl_free(socket->m_Ssl);
            free(socket->m_Ssl);
        }
        free(socket);
    }

    // Runs in four steps: set up the session under the mutex, set the host name, attach the
    // descriptor and callbacks, then drive the handshake to its end. timeout_us limits the whole
    // call, 0 meaning no limit. On success the session owns tcp_socket and Delete closes it; on
    // failure *socket_out is null.
    Result New(tnSocket::SocketHandle tcp_socket, const char* host, uint64_t timeout_us, Socket** socket_out)
    {
        *socket_out = 0;
        // Taken first, so that waiting for the mutex and parsing the system bundle use up the same
        // time. With a time-out of 2 s and 300 ms spent on setup, the handshake has 1.7 s left.
        uint64_t start = tnTime::GetMonotonicTime();

        Socket* socket = (Socket*)calloc(1, sizeof(Socket));
        if (!socket)
            return RESULT_TLS_HANDSHAKE_FAILED;
        // calloc leaves 0 here, which is a valid descriptor number.
        socket->m_Net.m_Socket = tnSocket::INVALID_SOCKET_HANDLE;
        // The send time-out makes a blocked send return to the handshake loop, where the deadline
        // is checked.
        tnSocket::SetSendTimeout(tcp_socket, timeout_us);
        tnSocket::SetReceiveTimeout(tcp_socket, timeout_us);

        Context& c = g_Context;
        int ret;
        if (!c.m_Initialized || !c.m_SetupOk)
        {
            ret = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
        }
        else
        {
            // Covers the trust store, the configuration and the session setup. It is released
            // before the handshake, so a slow server doesn't hold up other connections.
            tnMutex::LockGuard lock(c.m_Mutex);
            LoadSystemRoots(c);
            if (timeout_us != 0)
            {
                uint64_t max_ms = (timeout_us > 500000 ? timeout_us : 500000) / 1000;
                if (max_ms > 0xffffffffu)
                    max_ms = 0xffffffffu;
                mbedtls_ssl_conf_handshake_timeout(&c.m_Config, 1, (uint32_t)max_ms);
            }
            socket->m_Ssl = (mbedtls_ssl_context*)malloc(sizeof(mbedtls_ssl_context));
            if (!socket->m_Ssl)
            {
                ret = MBEDTLS_ERR_SSL_ALLOC_FAILED;
            }
            else
            {
                mbedtls_ssl_init(socket->m_Ssl);
                socket->m_Net.m_TimeoutUs = timeout_us;
                // The session keeps a pointer to the shared configuration, not a copy.
                ret = mbedtls_ssl_setup(socket->m_Ssl, &c.m_Config);
            }
        }
        if (ret != 0)
        {
            LogFailure("mbedtls_ssl_setup", ret);
            FreeSocket(socket);
            return RESULT_TLS_HANDSHAKE_FAILED;
        }

        // Without a host name the certificate's name would not be checked.
        ret = host && host[0] ? mbedtls_ssl_set_hostname(socket->m_Ssl, host) : MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
        if (ret != 0)
        {
            LogFailure("mbedtls_ssl_set_hostname", ret);
            FreeSocket(socket);
            return RESULT_TLS_HANDSHAKE_FAILED;
        }

        socket->m_Net.m_Socket = tcp_socket;
        // The null is the plain receive callback: with a receive callback that takes a time-out
        // given, mbed TLS uses that one.
        mbedtls_ssl_set_bio(socket->m_Ssl, &socket->m_Net, SendNoSignal, 0, ReceiveWithTimeout);
        mbedtls_ssl_set_timer_cb(socket->m_Ssl, socket, TimerSet, TimerGet);

        if (timeout_us != 0)
            socket->m_Net.m_HandshakeDeadline = start + timeout_us;
        // mbed TLS keeps its place in the handshake, so calling again after WANT_READ or
        // WANT_WRITE continues it. Without the check below, repeated interruptions or send
        // time-outs could keep the loop going past the deadline.
        for (;;)
        {
            ret = mbedtls_ssl_handshake(socket->m_Ssl);
            if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE)
                break;
            if (timeout_us != 0 && tnTime::GetMonotonicTime() >= socket->m_Net.m_HandshakeDeadline)
            {
                ret = MBEDTLS_ERR_SSL_TIMEOUT;
                break;
            }
        }
        // Must be cleared before the session is used: once the deadline had passed, each later
        // receive would time out at once instead of waiting for m_TimeoutUs.
        socket->m_Net.m_HandshakeDeadline = 0;

        // Late is a time-out even when the handshake succeeded.
        if (ret == 0 && timeout_us != 0 && tnTime::GetMonotonicTime() - start > timeout_us)
            ret = MBEDTLS_ERR_SSL_TIMEOUT;

        Result result = RESULT_OK;
        if (ret == 0)
        {
            uint32_t flags = mbedtls_ssl_get_verify_result(socket->m_Ssl);
            if (flags != 0)
            {
                char info[512];
                mbedtls_x509_crt_verify_info(info, sizeof(info), "  ! ", flags);
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "mbedtls_ssl_get_verify_result failed:\n    %s\n", info);
                result = RESULT_TLS_HANDSHAKE_FAILED;
            }
        }
        else
        {
            LogFailure("mbedtls_ssl_handshake", ret);
            // An unverified certificate and a time-out get results of their own, so the caller can
            // tell them from other handshake failures.
            if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to verify the server's certificate.");
                result = RESULT_TLS_CERTIFICATE_UNVERIFIED;
            }
            else if (ret == MBEDTLS_ERR_SSL_TIMEOUT)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "SSL handshake timeout");
                result = RESULT_TLS_HANDSHAKE_TIMEOUT;
            }
            else
            {
                result = RESULT_TLS_HANDSHAKE_FAILED;
            }
        }

        if (result != RESULT_OK)
        {
            // The descriptor stays with the caller, open.
            socket->m_Net.m_Socket = tnSocket::INVALID_SOCKET_HANDLE;
            FreeSocket(socket);
            return result;
        }
        *socket_out = socket;
        return RESULT_OK;
    }

    // Ends the session and closes the descriptor, unlike a failed New. Null is accepted. The close
    // notification has to go out before the shutdown, while the connection can still carry it.
    Result Delete(Socket* socket)
    {
        if (!socket)
            return RESULT_OK;
        tnSocket::SocketHandle tcp_socket = socket->m_Net.m_Socket;
        if (tcp_socket != tnSocket::INVALID_SOCKET_HANDLE)
        {
            // Best effort: a full send buffer must not hold up the close.
            tnSocket::SetBlocking(tcp_socket, false);
            mbedtls_ssl_close_notify(socket->m_Ssl);
            tnSocket::Shutdown(tcp_socket, tnSocket::SHUTDOWN_BOTH);
            tnSocket::Delete(tcp_socket);
            socket->m_Net.m_Socket = tnSocket::INVALID_SOCKET_HANDLE;
        }
        FreeSocket(socket);
        return RESULT_OK;
    }

    // A failed receive is final: retrying it at once would spin for ever, and
    // RESULT_CONNRESET would read as the clean end of a body.
    static tnSocket::Result ReceiveFailure(Socket* socket)
    {
        tnSocket::Result result = socket->m_Net.m_LastResult;
        // RESULT_OK means that no cause was recorded. The two retry results and RESULT_CONNRESET
        // would mislead the caller, so all four become RESULT_UNKNOWN; others, such as
        // RESULT_NETDOWN, pass through.
        if (result == tnSocket::RESULT_OK || result == tnSocket::RESULT_WOULDBLOCK || result == tnSocket::RESULT_TRY_AGAIN ||
            result == tnSocket::RESULT_CONNRESET)
            return tnSocket::RESULT_UNKNOWN;
        return result;
    }

    // Translates what Receive and Send don't handle themselves. A close notification and a reset
    // connection both become RESULT_CONNRESET.
    static tnSocket::Result MapStatus(Socket* socket, int code)
    {
        switch (code)
        {
            case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
            case MBEDTLS_ERR_SSL_CLIENT_RECONNECT:
            case MBEDTLS_ERR_NET_CONN_RESET:
                return tnSocket::RESULT_CONNRESET;
            case MBEDTLS_ERR_SSL_TIMEOUT:
                return tnSocket::RESULT_WOULDBLOCK;
            case MBEDTLS_ERR_NET_RECV_FAILED:
                return ReceiveFailure(socket);
            // Also reached with code 0, which mbedtls_ssl_read returns when the connection ended
            // without a close notification. That is logged and reported as RESULT_UNKNOWN, not as
            // an orderly end.
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unhandled ssl status code: " TN_MBEDTLS_CODE_FORMAT, TN_MBEDTLS_CODE_ARGS(code));
                return tnSocket::RESULT_UNKNOWN;
        }
    }

    // Reads what is available, up to size - 1 bytes, and puts a 0 after it so that text can be
    // used as a string: a buffer of 1024 takes at most 1023 bytes. A size of 1 would leave no room
    // for data and is refused.
    tnSocket::Result Receive(Socket* socket, void* buffer, int size, int* received)
    {
        *received = 0;
        if (size < 2)
            return tnSocket::RESULT_INVAL;
        // Clears the cause left by an earlier call, so that ReceiveFailure can't report an old
        // one.
        socket->m_Net.m_LastResult = tnSocket::RESULT_OK;
        int ret = mbedtls_ssl_read(socket->m_Ssl, (unsigned char*)buffer, (size_t)(size - 1));
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE ||
            ret == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS || ret == MBEDTLS_ERR_SSL_TIMEOUT)
            return tnSocket::RESULT_WOULDBLOCK;
        if (ret > 0)
        {
            *received = ret;
            ((char*)buffer)[ret] = 0;
            return tnSocket::RESULT_OK;
        }
        return MapStatus(socket, ret);
    }

    // May accept only part of the data, for example when it exceeds one TLS record, so the caller
    // continues from *sent.
    tnSocket::Result Send(Socket* socket, const void* data, int size, int* sent)
    {
        *sent = 0;
        if (size < 0)
            return tnSocket::RESULT_INVAL;
        socket->m_Net.m_LastResult = tnSocket::RESULT_OK;
        int ret = mbedtls_ssl_write(socket->m_Ssl, (const unsigned char*)data, (size_t)size);
        // Part of a record may still be waiting inside mbed TLS. After RESULT_TRY_AGAIN the call
        // must be repeated with the same data and size, or the stream would no longer match what
        // the caller believes was sent.
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            return tnSocket::RESULT_TRY_AGAIN;
        if (ret < 0)
            return MapStatus(socket, ret);
        *sent = ret;
        return tnSocket::RESULT_OK;
    }

    // Takes effect at the next wait for data, with 0 removing the limit. The descriptor's own
    // time-outs, set in New, stay as they were.
    tnSocket::Result SetReceiveTimeout(Socket* socket, uint64_t timeout_us)
    {
        socket->m_Net.m_TimeoutUs = timeout_us;
        return tnSocket::RESULT_OK;
    }
}
