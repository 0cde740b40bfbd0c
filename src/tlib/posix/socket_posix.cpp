// tnSocket over BSD sockets: errno mapping, address structures, time-outs,
// the poll()-based selector, getaddrinfo look-ups and getifaddrs.
#include "tlib/net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/thread/time.h"

// Carries out the socket calls on plain descriptors and turns each errno into a Result through one
// table. Calls that take or return an address first ask the kernel for the socket's family, then
// convert between Address and the system's structures in ToSockAddr and FromSockAddr. Select
// rebuilds the behaviour of select() on top of ppoll, and the look-up functions copy what they
// need out of system lists before freeing them. Initialize changes the process's SIGPIPE handling;
// the other calls keep no state here. The macro adds the place of the failing call for the log.
#define TN_SOCKET_ERROR(code) PlatformErrorToResult(__FILE__, __LINE__, (code))

namespace tnSocket
{
    struct ErrnoResult
    {
        int    m_Errno;
        Result m_Result;
    };

    // Searched from the front, and the first match wins. Several codes may share a result, as
    // EMFILE and ENFILE do. EAGAIN and EWOULDBLOCK are the same number on Linux, where the first
    // of the two entries answers for both.
    static const ErrnoResult ERRNO_RESULTS[] =
    {
        { EINTR,           RESULT_INTR },
        { EBADF,           RESULT_BADF },
        { EACCES,          RESULT_ACCES },
        { EPERM,           RESULT_ACCES },   // a firewall rule refused it
        { EFAULT,          RESULT_FAULT },
        { EINVAL,          RESULT_INVAL },
        { EMFILE,          RESULT_MFILE },
        { ENFILE,          RESULT_MFILE },
        { EAGAIN,          RESULT_WOULDBLOCK },
        { EWOULDBLOCK,     RESULT_WOULDBLOCK },
        { EINPROGRESS,     RESULT_INPROGRESS },
        { ENOTSOCK,        RESULT_NOTSOCK },
        { EDESTADDRREQ,    RESULT_DESTADDRREQ },
        { EMSGSIZE,        RESULT_MSGSIZE },
        { EPROTOTYPE,      RESULT_PROTOTYPE },
        { EPROTONOSUPPORT, RESULT_PROTONOSUPPORT },
        { EOPNOTSUPP,      RESULT_OPNOTSUPP },
        { EAFNOSUPPORT,    RESULT_AFNOSUPPORT },
        { EADDRINUSE,      RESULT_ADDRINUSE },
        { EADDRNOTAVAIL,   RESULT_ADDRNOTAVAIL },
        { ENETDOWN,        RESULT_NETDOWN },
        { ENETUNREACH,     RESULT_NETUNREACH },
        { ECONNABORTED,    RESULT_CONNABORTED },
        { ECONNRESET,      RESULT_CONNRESET },
        { ENOBUFS,         RESULT_NOBUFS },
        { ENOMEM,          RESULT_NOBUFS },
        { EISCONN,         RESULT_ISCONN },
        { ENOTCONN,        RESULT_NOTCONN },
        { ETIMEDOUT,       RESULT_TIMEDOUT },
        { ECONNREFUSED,    RESULT_CONNREFUSED },
        { EHOSTUNREACH,    RESULT_HOSTUNREACH },
        { EPIPE,           RESULT_PIPE },    // sending after the peer or we shut down
    };

    // A code missing from the table is logged with its place and becomes RESULT_UNKNOWN, so a
    // caller that has to react to a new errno needs an entry for it above.
    Result PlatformErrorToResult(const char* filename, int line, int code)
    {
        for (const ErrnoResult& entry : ERRNO_RESULTS)
        {
            if (entry.m_Errno == code)
                return entry.m_Result;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "%s( %d ): SOCKET: Unknown result code %d", filename, line, code);
        return RESULT_UNKNOWN;
    }

    // The signal setting belongs to the whole process and replaces a SIGPIPE handler set earlier.
    // Finalize does not restore it.
    Result Initialize()
    {
        // A send to a closed peer must fail with EPIPE, not end the process;
        // libraries that write() on our descriptors rely on this too.
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGPIPE, &action, 0) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    Result Finalize()
    {
        return RESULT_OK;
    }

    // The handle is the descriptor itself, so the caller gets no second reference and must not
    // close it separately from Delete.
    int GetPlatformDescriptor(SocketHandle socket)
    {
        return socket;
    }

    // One buffer for the address of either family. The system calls go through m_Any, and the code
    // then reads the member that sa_family names. m_Storage makes the union large enough for what
    // the kernel may write.
    union SockAddr
    {
        struct sockaddr         m_Any;
        struct sockaddr_in      m_IPv4;
        struct sockaddr_in6     m_IPv6;
        struct sockaddr_storage m_Storage;
    };

    // The family check of every address-taking call: AF_INET or AF_INET6 in
    // *family, or the failure. A family that cannot be read is passed up as
    // its own error (a closed socket is RESULT_BADF, not an unsupported family).
    static Result GetSocketFamily(SocketHandle socket, int* family)
    {
        int value = AF_UNSPEC;
        socklen_t length = sizeof(value);
        if (getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0)
        {
            // errno is converted before the logging below, since a library call in between could
            // change it.
            Result result = TN_SOCKET_ERROR(errno);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Failed to retrieve address family (%d): %s", (int)result, ResultToString(result));
            *family = AF_UNSPEC;
            return result;
        }
        *family = value;
        return RESULT_OK;
    }

    // Tells two failures apart: the family could not be read, which passes the system's error on,
    // or it was read and is neither IPv4 nor IPv6, which gives RESULT_AFNOSUPPORT. *family is set
    // in both cases.
    static Result CheckFamily(SocketHandle socket, const char* unsupported, int* family)
    {
        Result result = GetSocketFamily(socket, family);
        if (result != RESULT_OK)
            return result;
        if (*family != AF_INET && *family != AF_INET6)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "%s", unsupported);
            return RESULT_AFNOSUPPORT;
        }
        return RESULT_OK;
    }

    // The address family must already have been checked against the socket's.
    static socklen_t ToSockAddr(int family, const Address& address, int port, SockAddr* out)
    {
        // Clears the fields not filled below, such as the IPv6 flow information and scope id.
        memset(out, 0, sizeof(*out));
        if (family == AF_INET)
        {
            out->m_IPv4.sin_family = AF_INET;
            out->m_IPv4.sin_port = htons((uint16_t)port);
            // An IPv4 address sits in the last word of m_address, already in network byte order,
            // so it is copied unchanged. The port is in host order and needs htons: 8080 is 0x1F90
            // and goes out as the bytes 1F 90.
            out->m_IPv4.sin_addr.s_addr = address.m_address[3];
            return sizeof(out->m_IPv4);
        }
        out->m_IPv6.sin6_family = AF_INET6;
        out->m_IPv6.sin6_port = htons((uint16_t)port);
        memcpy(out->m_IPv6.sin6_addr.s6_addr, address.m_address, 16);
        return sizeof(out->m_IPv6);
    }

    // The socket address of `address` for a socket of a supported family,
    // which the address must share.
    static Result SocketAddressFor(SocketHandle socket, const char* unsupported, const Address& address, int port, SockAddr* addr,
                                   socklen_t* length)
    {
        int family;
        Result result = CheckFamily(socket, unsupported, &family);
        if (result != RESULT_OK)
            return result;
        // An address of the other family is a programming error and is asserted, not returned as a
        // Result.
        if (family == AF_INET)
            TN_ASSERT(address.m_family == DOMAIN_IPV4);
        else
            TN_ASSERT(address.m_family == DOMAIN_IPV6);
        *length = ToSockAddr(family, address, port, addr);
        return RESULT_OK;
    }

    // Either output may be null. A family other than IPv4 and IPv6, such as that of a zeroed
    // buffer, gives a reset address and port 0.
    static void FromSockAddr(const SockAddr& in, Address* address, uint16_t* port)
    {
        uint16_t net_port = 0;
        if (address)
            ResetAddress(address);
        if (in.m_Any.sa_family == AF_INET)
        {
            if (address)
            {
                address->m_family = DOMAIN_IPV4;
                address->m_address[3] = in.m_IPv4.sin_addr.s_addr;
            }
            net_port = in.m_IPv4.sin_port;
        }
        else if (in.m_Any.sa_family == AF_INET6)
        {
            if (address)
            {
                address->m_family = DOMAIN_IPV6;
                memcpy(address->m_address, in.m_IPv6.sin6_addr.s6_addr, 16);
            }
            net_port = in.m_IPv6.sin6_port;
        }
        if (port)
            *port = ntohs(net_port);
    }

    Result New(Domain domain, Type type, Protocol protocol, SocketHandle* socket_out)
    {
        int family;
        switch (domain)
        {
            case DOMAIN_IPV4:  family = AF_INET; break;
            case DOMAIN_IPV6:  family = AF_INET6; break;
            case DOMAIN_OTHER: family = 255; break;
            default:           family = AF_UNSPEC; break;
        }
        // An unknown type or protocol becomes 0. Protocol 0 asks the system for the default of the
        // socket type, while type 0 is left for socket() to refuse.
        int socket_type = type == TYPE_STREAM ? SOCK_STREAM : type == TYPE_DGRAM ? SOCK_DGRAM : 0;
        int socket_protocol = protocol == PROTOCOL_TCP ? IPPROTO_TCP : protocol == PROTOCOL_UDP ? IPPROTO_UDP : 0;

        // Close-on-exec: launched helpers (xdg-open) must not keep our sockets.
        *socket_out = ::socket(family, socket_type | SOCK_CLOEXEC, socket_protocol);
        if (*socket_out < 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // Not to be repeated after an error: Linux releases the descriptor even when close() reports
    // EINTR, and its number may by then belong to another open file.
    Result Delete(SocketHandle socket)
    {
        if (close(socket) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // A value other than SHUTDOWN_SEND and SHUTDOWN_BOTH shuts down the receiving side. The
    // descriptor stays open until Delete.
    Result Shutdown(SocketHandle socket, ShutdownType how)
    {
        int platform_how = how == SHUTDOWN_SEND ? SHUT_WR : how == SHUTDOWN_BOTH ? SHUT_RDWR : SHUT_RD;
        if (shutdown(socket, platform_how) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    Result SetBlocking(SocketHandle socket, bool blocking)
    {
        // The current flags are read first because F_SETFL replaces the whole set; writing
        // O_NONBLOCK alone would drop flags such as O_APPEND.
        int flags = fcntl(socket, F_GETFL, 0);
        if (flags < 0)
            return TN_SOCKET_ERROR(errno);
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (fcntl(socket, F_SETFL, flags) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // The kernel expects an int for these switches, not a bool, so the flag is widened before its
    // address is passed.
    static Result SetIntOption(SocketHandle socket, int level, int option, bool enable)
    {
        int value = enable ? 1 : 0;
        if (setsockopt(socket, level, option, &value, sizeof(value)) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // This is a TCP-level option: true sends small writes at once instead of gathering them, and a
    // UDP socket refuses it.
    Result SetNoDelay(SocketHandle socket, bool no_delay)
    {
        return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, no_delay);
    }

    Result SetReuseAddress(SocketHandle socket, bool reuse)
    {
        return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, reuse);
    }

    Result SetBroadcast(SocketHandle socket, bool broadcast)
    {
        return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, broadcast);
    }

    static Result SetTimeoutOption(SocketHandle socket, int option, uint64_t timeout_us)
    {
        uint64_t milliseconds = timeout_us / 1000;
        // In the system's option a zero time means no limit. Without this step a request of 500 us
        // would divide down to 0 and wait forever, while a request of 0 is meant to do that and
        // passes through.
        if (timeout_us != 0 && milliseconds == 0)
        {
            milliseconds = 1;
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Socket timeout requested less than 1ms. Timeout set to 1ms.");
        }
        // Kept as 32-bit milliseconds, about 49 days at most.
        if (milliseconds > 0xffffffffu)
            milliseconds = 0xffffffffu;
        struct timeval value;
        // 1,500,000 us is 1500 ms, hence 1 s and 500,000 us. Parts of a millisecond are dropped,
        // so 2500 us waits 2 ms.
        value.tv_sec = (time_t)(milliseconds / 1000);
        value.tv_usec = (suseconds_t)((milliseconds % 1000) * 1000);
        if (setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value)) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    Result SetSendTimeout(SocketHandle socket, uint64_t timeout_us)
    {
        return SetTimeoutOption(socket, SO_SNDTIMEO, timeout_us);
    }

    // An expired receive time-out shows up as EAGAIN from recv(), which the table turns into
    // RESULT_WOULDBLOCK.
    Result SetReceiveTimeout(SocketHandle socket, uint64_t timeout_us)
    {
        return SetTimeoutOption(socket, SO_RCVTIMEO, timeout_us);
    }

    // A non-blocking connect under way. On loopback a refusal is already
    // known when connect() returns: report it rather than a writable socket
    // that fails on first use.
    static Result PendingConnectResult(SocketHandle socket)
    {
        struct pollfd entry;
        entry.fd = socket;
        entry.events = POLLOUT;
        entry.revents = 0;
        // The zero time-out makes this a look without waiting. POLLERR and POLLHUP are reported
        // although only POLLOUT was asked for.
        if (poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)))
        {
            int error = 0;
            socklen_t length = sizeof(error);
            // Reading SO_ERROR also clears it, so the failure found here has to be returned now; a
            // later TakePendingError would no longer see it.
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
                return TN_SOCKET_ERROR(error);
        }
        return RESULT_OK;
    }

    // On a non-blocking socket RESULT_OK may mean that the connection is still being set up. The
    // caller then waits until the socket is writable, for example with Select, and asks
    // TakePendingError how it ended.
    Result Connect(SocketHandle socket, Address address, int port)
    {
        SockAddr addr;
        socklen_t length;
        Result result = SocketAddressFor(socket, "Failed to connect to remote host, unsupported address family!", address, port, &addr, &length);
        if (result != RESULT_OK)
            return result;
        if (connect(socket, &addr.m_Any, length) == 0)
            return RESULT_OK;
        result = TN_SOCKET_ERROR(errno);
        if (result == RESULT_INPROGRESS || result == RESULT_WOULDBLOCK)
            return PendingConnectResult(socket);
        return result;
    }

    // Port 0 lets the system pick a free port, which GetLocalEndpoint then reports.
    Result Bind(SocketHandle socket, Address address, int port)
    {
        SockAddr addr;
        socklen_t length;
        Result result = SocketAddressFor(socket, "Failed to bind socket, unsupported address family!", address, port, &addr, &length);
        if (result != RESULT_OK)
            return result;
        if (bind(socket, &addr.m_Any, length) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    Result Listen(SocketHandle socket, int backlog)
    {
        if (listen(socket, backlog) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    Result Accept(SocketHandle socket, Address* address, SocketHandle* accepted)
    {
        *accepted = INVALID_SOCKET_HANDLE;
        int family;
        Result result = CheckFamily(socket, "Failed to accept connections, unsupported address family!", &family);
        if (result != RESULT_OK)
            return result;

        SockAddr addr;
        // In and out value: the room in addr before the call, the size of the peer's address after
        // it. It must be set before each accept.
        socklen_t length = sizeof(addr);
        *accepted = accept4(socket, &addr.m_Any, &length, SOCK_CLOEXEC);
        if (*accepted < 0)
            return TN_SOCKET_ERROR(errno);
        // address may be null when the caller does not need the peer. The accepted socket does not
        // take over the listener's O_NONBLOCK on Linux, so SetBlocking has to be called on it
        // separately.
        FromSockAddr(addr, address, 0);
        return RESULT_OK;
    }

    // A socket time-out reads as "nothing to do now", like a non-blocking socket.
    static Result TransferError(int code)
    {
        // Used by SendTo and ReceiveFrom, which call the system directly; Send and Receive apply
        // the same mapping to the results of the transport functions.
        Result result = TN_SOCKET_ERROR(code);
        return result == RESULT_TIMEDOUT ? RESULT_WOULDBLOCK : result;
    }

    // Differs from Send in leaving RESULT_TIMEDOUT as it is, so a caller can tell a connection
    // that timed out from one that is merely not ready. Fewer bytes than size may be sent with
    // RESULT_OK; the caller continues from *sent.
    Result TransportSend(SocketHandle socket, const void* data, int size, int* sent)
    {
        *sent = 0;
        // A negative size would turn into a huge size_t in the cast below.
        if (size < 0)
            return RESULT_INVAL;
        // MSG_NOSIGNAL makes a closed peer show as EPIPE for this call, even where SIGPIPE is not
        // ignored.
        ssize_t n = send(socket, data, (size_t)size, MSG_NOSIGNAL);
        if (n < 0)
            return TN_SOCKET_ERROR(errno);
        *sent = (int)n;
        return RESULT_OK;
    }

    // RESULT_OK with *received 0 for a size above 0 means that a stream's peer has finished
    // sending. On a datagram socket it can be an empty datagram.
    Result TransportReceive(SocketHandle socket, void* buffer, int size, int* received)
    {
        *received = 0;
        if (size < 0)
            return RESULT_INVAL;
        ssize_t n = recv(socket, buffer, (size_t)size, 0);
        if (n < 0)
            return TN_SOCKET_ERROR(errno);
        *received = (int)n;
        return RESULT_OK;
    }

    Result Send(SocketHandle socket, const void* data, int size, int* sent)
    {
        Result result = TransportSend(socket, data, size, sent);
        return result == RESULT_TIMEDOUT ? RESULT_WOULDBLOCK : result;
    }

    Result Receive(SocketHandle socket, void* buffer, int size, int* received)
    {
        Result result = TransportReceive(socket, buffer, size, received);
        return result == RESULT_TIMEDOUT ? RESULT_WOULDBLOCK : result;
    }

    // RESULT_OK means that a read will not block, not that data is there: a hang-up or socket
    // error also ends the wait, and the read that follows reports it. A negative time-out waits
    // without limit, and a signal ends the wait with RESULT_INTR.
    Result WaitReadable(SocketHandle socket, int timeout_ms)
    {
        struct pollfd entry;
        entry.fd = socket;
        entry.events = POLLIN;
        entry.revents = 0;
        int ready = poll(&entry, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (ready < 0)
            return TN_SOCKET_ERROR(errno);
        return ready == 0 ? RESULT_WOULDBLOCK : RESULT_OK;
    }

    // Fetches and clears the error stored on the socket, such as the outcome of a non-blocking
    // Connect, so a second call normally finds none.
    Result TakePendingError(SocketHandle socket)
    {
        int error = 0;
        socklen_t length = sizeof(error);
        // When the query itself fails, as on a closed descriptor, its own errno is reported in
        // place of the stored error.
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0)
            return RESULT_OK;
        return TN_SOCKET_ERROR(error);
    }

    // The destination must be of the socket's family. The family is checked before the size, so a
    // closed socket gives RESULT_BADF even with a negative size.
    Result SendTo(SocketHandle socket, const void* data, int size, int* sent, Address to_addr, uint16_t to_port)
    {
        *sent = 0;
        SockAddr addr;
        socklen_t length;
        Result result = SocketAddressFor(socket, "Failed to send to remote host, unsupported address family!", to_addr, to_port, &addr, &length);
        if (result != RESULT_OK)
            return result;
        if (size < 0)
            return RESULT_INVAL;
        ssize_t n = sendto(socket, data, (size_t)size, MSG_NOSIGNAL, &addr.m_Any, length);
        if (n < 0)
            return TransferError(errno);
        *sent = (int)n;
        return RESULT_OK;
    }

    // One call takes one datagram; what does not fit into size bytes is discarded by the system.
    // from_addr and from_port may each be null.
    Result ReceiveFrom(SocketHandle socket, void* buffer, int size, int* received, Address* from_addr, uint16_t* from_port)
    {
        *received = 0;
        int family;
        Result result = CheckFamily(socket, "Failed to receive from remote host, unsupported address family!", &family);
        if (result != RESULT_OK)
            return result;
        if (size < 0)
            return RESULT_INVAL;

        SockAddr addr;
        // A connected stream socket may leave the address unwritten. The zeroed family then
        // matches neither IPv4 nor IPv6, and FromSockAddr gives a reset address and port 0.
        memset(&addr, 0, sizeof(addr));
        socklen_t length = sizeof(addr);
        ssize_t n = recvfrom(socket, buffer, (size_t)size, 0, &addr.m_Any, &length);
        if (n < 0)
            return TransferError(errno);
        *received = (int)n;
        FromSockAddr(addr, from_addr, from_port);
        return RESULT_OK;
    }

    // Before the socket is bound or connected, the system reports the unspecified address and port
    // 0.
    Result GetLocalEndpoint(SocketHandle socket, Address* address, uint16_t* port)
    {
        int family;
        Result result = CheckFamily(socket, "Failed to retrieve socket information, unsupported address family!", &family);
        if (result != RESULT_OK)
            return result;

        SockAddr addr;
        memset(&addr, 0, sizeof(addr));
        socklen_t length = sizeof(addr);
        if (getsockname(socket, &addr.m_Any, &length) != 0)
            return TN_SOCKET_ERROR(errno);
        FromSockAddr(addr, address, port);
        return RESULT_OK;
    }

    // A family that cannot be read also gives false, so for a closed socket both this and
    // IsIPv6Socket are false, and the failure is logged.
    bool IsIPv4Socket(SocketHandle socket)
    {
        int family;
        return GetSocketFamily(socket, &family) == RESULT_OK && family == AF_INET;
    }

    bool IsIPv6Socket(SocketHandle socket)
    {
        int family;
        return GetSocketFamily(socket, &family) == RESULT_OK && family == AF_INET6;
    }

    Result JoinMulticastGroup(SocketHandle socket, Address multicast_address, Address interface_address, int ttl)
    {
        int family;
        Result result = CheckFamily(socket, "Failed to add interface membership, unsupported address family!", &family);
        if (result != RESULT_OK)
            return result;
        // Membership is offered for IPv4 only, and IPv6 sockets are turned away before the IPv4
        // assertions below.
        if (family == AF_INET6)
            return RESULT_OPNOTSUPP;
        TN_ASSERT(multicast_address.m_family == DOMAIN_IPV4);
        TN_ASSERT(interface_address.m_family == DOMAIN_IPV4);

        struct ip_mreq request;
        memset(&request, 0, sizeof(request));
        request.imr_multiaddr.s_addr = multicast_address.m_address[3];
        request.imr_interface.s_addr = interface_address.m_address[3];
        if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
            return TN_SOCKET_ERROR(errno);

        // ttl must lie within 0 to 255, as it is narrowed to one byte here. It governs what this
        // socket sends to multicast groups, not what it receives.
        unsigned char ttl_byte = (unsigned char)ttl;
        if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl_byte, sizeof(ttl_byte)) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // The index of the interface that owns the IPv6 address; 0 lets the
    // system choose for the unspecified address.
    static Result FindIPv6InterfaceIndex(const Address& address, unsigned int* index)
    {
        *index = 0;
        // The unspecified address keeps index 0 and counts as success, which is why this is
        // settled before the search, where 0 means failure.
        if (IsAddressEmpty(address))
            return RESULT_OK;

        struct ifaddrs* list = 0;
        if (getifaddrs(&list) != 0)
            return TN_SOCKET_ERROR(errno);
        for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next)
        {
            // An interface without an address is listed with a null ifa_addr, so the pointer is
            // tested before the family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6)
                continue;
            const struct sockaddr_in6* ipv6 = (const struct sockaddr_in6*)entry->ifa_addr;
            if (memcmp(ipv6->sin6_addr.s6_addr, address.m_address, 16) == 0)
            {
                *index = if_nametoindex(entry->ifa_name);
                break;
            }
        }
        // entry and its name point into the list, so the index is looked up inside the loop,
        // before the list is freed.
        freeifaddrs(list);
        return *index != 0 ? RESULT_OK : RESULT_ADDRNOTAVAIL;
    }

    Result SetMulticastInterface(SocketHandle socket, Address interface_address)
    {
        int family;
        Result result = CheckFamily(socket, "Failed to enable multicast interface, unsupported address family!", &family);
        if (result != RESULT_OK)
            return result;

        // The two families name the interface differently: IPv4 takes one of its addresses, IPv6
        // its index, which has to be looked up first.
        if (family == AF_INET)
        {
            TN_ASSERT(interface_address.m_family == DOMAIN_IPV4);
            struct in_addr value;
            value.s_addr = interface_address.m_address[3];
            if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof(value)) != 0)
                return TN_SOCKET_ERROR(errno);
            return RESULT_OK;
        }

        TN_ASSERT(interface_address.m_family == DOMAIN_IPV6);
        unsigned int index;
        result = FindIPv6InterfaceIndex(interface_address, &index);
        if (result != RESULT_OK)
            return result;
        if (setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)
            return TN_SOCKET_ERROR(errno);
        return RESULT_OK;
    }

    // The text is a heap copy from strdup that the caller releases with free(). Null comes back
    // for an address that is neither IPv4 nor IPv6, and also when the copy cannot be allocated.
    char* AddressToIPString(Address address)
    {
        char text[INET6_ADDRSTRLEN];
        const char* converted = 0;
        if (address.m_family == DOMAIN_IPV4)
            converted = inet_ntop(AF_INET, IPv4Word(&address), text, sizeof(text));
        else if (address.m_family == DOMAIN_IPV6)
            converted = inet_ntop(AF_INET6, IPv6Bytes(&address), text, sizeof(text));
        if (!converted)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Failed to convert address from binary, unsupported address family!");
            return 0;
        }
        return strdup(text);
    }

    // True when the entry was IPv4 or IPv6 and was stored.
    static bool StoreResolved(const struct addrinfo* entry, Address* address)
    {
        // For IPv4 only the last word is written; the other words keep their contents.
        // GetHostByName therefore resets the address before it gets here.
        if (entry->ai_family == AF_INET)
        {
            address->m_family = DOMAIN_IPV4;
            address->m_address[3] = ((const struct sockaddr_in*)entry->ai_addr)->sin_addr.s_addr;
            return true;
        }
        if (entry->ai_family == AF_INET6)
        {
            address->m_family = DOMAIN_IPV6;
            memcpy(address->m_address, ((const struct sockaddr_in6*)entry->ai_addr)->sin6_addr.s6_addr, 16);
            return true;
        }
        return false;
    }

    // Takes host names as well as numeric addresses, so the call can block on a name look-up.
    // There is no error result: on failure the address comes back as its declaration left it.
    Address AddressFromText(const char* text)
    {
        Address address;
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps getaddrinfo from listing the same address once for each
        // type.
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* list = 0;
        if (getaddrinfo(text, 0, &hints, &list) != 0)
            return address;
        for (struct addrinfo* entry = list; entry; entry = entry->ai_next)
        {
            if (StoreResolved(entry, &address))
                break;
        }
        freeaddrinfo(list);
        return address;
    }

    Result GetHostName(char* hostname, int size)
    {
        // Also guards the write to hostname[size - 1] below.
        if (size <= 0)
            return RESULT_INVAL;
        Result result = RESULT_OK;
        if (gethostname(hostname, (size_t)size) != 0)
        {
            int error = errno;
            // ENAMETOOLONG is not in the errno table and would come out as RESULT_UNKNOWN with a
            // log line, so it is mapped here.
            result = error == ENAMETOOLONG ? RESULT_FAULT : TN_SOCKET_ERROR(error);
        }
        // gethostname() may leave a cut name without a terminator. This runs on failure too, so
        // the last byte is 0 either way.
        hostname[size - 1] = 0;
        return result;
    }

    Result GetHostByName(const char* name, Address* address, bool ipv4, bool ipv6)
    {
        ResetAddress(address);
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        // Asking for both families, or for neither, leaves the look-up open to either. With
        // neither, the filter in the loop rejects each entry and the result is
        // RESULT_HOST_NOT_FOUND.
        hints.ai_family = ipv4 && !ipv6 ? AF_INET : ipv6 && !ipv4 ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* list = 0;
        if (getaddrinfo(name, 0, &hints, &list) != 0)
            return RESULT_HOST_NOT_FOUND;

        Result result = RESULT_HOST_NOT_FOUND;
        // The first permitted entry wins, so with both families allowed the system's order of
        // preference decides between IPv4 and IPv6.
        for (struct addrinfo* entry = list; entry; entry = entry->ai_next)
        {
            bool allowed = (entry->ai_family == AF_INET && ipv4) || (entry->ai_family == AF_INET6 && ipv6);
            if (allowed && StoreResolved(entry, address))
            {
                result = RESULT_OK;
                break;
            }
        }
        freeaddrinfo(list);
        return result;
    }

    // The hardware address getifaddrs lists under the interface's packet entry.
    static void CopyHardwareAddress(struct ifaddrs* list, const char* name, uint8_t* out)
    {
        // getifaddrs lists an interface once for each address, and the hardware address has an
        // AF_PACKET entry of its own, matched here by name. If there is none, out is left
        // untouched.
        for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next)
        {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || strcmp(entry->ifa_name, name) != 0)
                continue;
            const struct sockaddr_ll* link = (const struct sockaddr_ll*)entry->ifa_addr;
            // Hardware addresses may be longer or shorter than 6 bytes. A longer one is cut, and a
            // shorter one leaves the rest of out as it was.
            size_t length = link->sll_halen < 6 ? link->sll_halen : 6;
            memcpy(out, link->sll_addr, length);
            return;
        }
    }

    // Writes one record for each IPv4 address outside loopback, so an interface with two such
    // addresses appears twice. Once capacity is reached the rest is left out, still with
    // RESULT_OK.
    Result GetIfAddresses(IfAddress* addresses, uint32_t capacity, uint32_t* count)
    {
        *count = 0;
        struct ifaddrs* list = 0;
        if (getifaddrs(&list) != 0)
        {
            int error = errno;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "GetAdaptersAddresses failed (%d)\n", error);
            return TN_SOCKET_ERROR(error);
        }

        for (struct ifaddrs* entry = list; entry && *count < capacity; entry = entry->ifa_next)
        {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
                continue;

            IfAddress* record = &addresses[*count];
            // Starts the record at zero: the flags are only added to below, and the hardware
            // address may be filled partly or not at all.
            memset((void*)record, 0, sizeof(*record));
            tnStrCopy(record->m_InterfaceName, entry->ifa_name, sizeof(record->m_InterfaceName));
            // An interface that is up but not running, for example with its cable unplugged, gets
            // neither flag.
            if ((entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING))
                record->m_InterfaceFlags |= IF_FLAG_UP | IF_FLAG_RUNNING;
            record->m_InterfaceFlags |= IF_FLAG_HAS_ADDRESS;
            record->m_Address.m_family = DOMAIN_IPV4;
            record->m_Address.m_address[3] = ((const struct sockaddr_in*)entry->ifa_addr)->sin_addr.s_addr;
            record->m_InterfaceFlags |= IF_FLAG_HAS_MAC;
            // Searches the list again from its head, as the packet entry may come before or after
            // this one.
            CopyHardwareAddress(list, entry->ifa_name, record->m_HardwareAddress);
            ++*count;
        }
        freeifaddrs(list);
        return RESULT_OK;
    }

    // Relies on the set kinds being consecutive indexes of m_Sets, as do the loops in Select.
    static void EmptySets(Selector* selector)
    {
        for (int kind = SELECT_READ; kind <= SELECT_EXCEPT; ++kind)
            selector->m_Sets[kind].m_Count = 0;
    }

    // Lays the three sets out in one array, waits, then cuts each set in place down to its ready
    // sockets. The sets are both input and output, so the caller fills them again before the next
    // call. A negative time-out waits without limit.
    Result Select(Selector* selector, int timeout_us)
    {
        // poll() rather than select(): fd_set cannot hold descriptors >= 1024.
        static const short EVENTS[3] = { POLLIN, POLLOUT, POLLPRI };
        // What each set counts as ready, as select() reports it.
        static const short READY[3] = { POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI };

        // Room for three full sets, so no m_Count may exceed SELECTOR_SET_CAPACITY. A socket in
        // two sets takes two entries, each judged by its own kind.
        struct pollfd entries[3 * SELECTOR_SET_CAPACITY];
        uint8_t kinds[3 * SELECTOR_SET_CAPACITY];
        nfds_t n = 0;
        for (int kind = SELECT_READ; kind <= SELECT_EXCEPT; ++kind)
        {
            const SelectorSet& set = selector->m_Sets[kind];
            for (uint32_t i = 0; i < set.m_Count; ++i)
            {
                entries[n].fd = (int)set.m_Sockets[i];
                entries[n].events = EVENTS[kind];
                entries[n].revents = 0;
                kinds[n] = (uint8_t)kind;
                ++n;
            }
        }

        uint64_t start = tnTime::GetMonotonicTime();
        // poll reports hang-ups and errors even when they were not asked for, so a wake-up may
        // hold nothing that its set counts as ready. The wait then goes on for the time that is
        // left.
        for (;;)
        {
            struct timespec wait;
            struct timespec* wait_ptr = 0;
            if (timeout_us >= 0)
            {
                uint64_t elapsed = tnTime::GetMonotonicTime() - start;
                // Stops at 0 instead of wrapping once the time is used up. Of 2,500,000 us with
                // 1,000,000 elapsed, 1,500,000 remain, which become 1 s and 500,000,000 ns.
                uint64_t remaining = elapsed >= (uint64_t)timeout_us ? 0 : (uint64_t)timeout_us - elapsed;
                wait.tv_sec = (time_t)(remaining / 1000000);
                wait.tv_nsec = (long)(remaining % 1000000) * 1000;
                wait_ptr = &wait;
            }

            int ready = ppoll(entries, n, wait_ptr, 0);
            // A signal also ends the call, as RESULT_INTR with emptied sets. They are emptied so
            // that a caller who looks at them anyway finds no socket marked ready.
            if (ready < 0)
            {
                int error = errno;
                EmptySets(selector);
                return PlatformErrorToResult("tnSocket::Select", 1137, error);
            }

            bool any = false;
            for (nfds_t i = 0; i < n; ++i)
            {
                if (entries[i].revents & POLLNVAL)
                {
                    // select() refuses a set holding a descriptor that is not open.
                    EmptySets(selector);
                    return RESULT_BADF;
                }
                // A negative descriptor is skipped by later ppoll calls and its revents comes back
                // 0, so a retired entry cannot count as ready in the final pass.
                if (entries[i].revents & READY[kinds[i]])
                    any = true;
                else if (entries[i].revents)
                    entries[i].fd = -1; // a hang-up on an except-only socket: stop waking on it
            }
            if (any || ready == 0)
                break;
        }

        // Runs across all three sets without restarting, in the order in which the entries were
        // filled; both loops must keep the same order for entry and socket to match.
        uint32_t index = 0;
        bool any_ready = false;
        for (int kind = SELECT_READ; kind <= SELECT_EXCEPT; ++kind)
        {
            SelectorSet& set = selector->m_Sets[kind];
            uint32_t kept = 0;
            for (uint32_t i = 0; i < set.m_Count; ++i, ++index)
            {
                // kept never passes i, so a socket is overwritten only after it has been examined.
                // From 5, 7, 9 with 5 and 9 ready, the set becomes 5, 9 with a count of 2.
                if (entries[index].revents & READY[kind])
                    set.m_Sockets[kept++] = set.m_Sockets[i];
            }
            set.m_Count = kept;
            any_ready = any_ready || kept != 0;
        }

        // Only a positive time-out reports RESULT_WOULDBLOCK. A pure check with time-out 0 returns
        // RESULT_OK even when nothing is ready, and the caller sees that from the empty sets.
        if (!any_ready && timeout_us > 0)
            return RESULT_WOULDBLOCK;
        return RESULT_OK;
    }
}
