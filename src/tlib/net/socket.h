// Thin portable layer over the platform sockets: one 20-byte address record,
// one result enumeration, microsecond time-outs and a host look-up with a time-out.
#ifndef TN_TLIB_NET_SOCKET_H
#define TN_TLIB_NET_SOCKET_H

#include <stdint.h>

namespace tnSocket
{
    // The platform descriptor; negative means no socket.
    typedef int32_t SocketHandle;
    const SocketHandle INVALID_SOCKET_HANDLE = -1;

    enum Result
    {
        RESULT_OK             = 0,
        RESULT_ACCES          = -1,
        RESULT_AFNOSUPPORT    = -2,
        RESULT_WOULDBLOCK     = -3,
        RESULT_BADF           = -4,
        RESULT_CONNRESET      = -5,
        RESULT_DESTADDRREQ    = -6,
        RESULT_FAULT          = -7,
        RESULT_HOSTUNREACH    = -8,
        RESULT_INTR           = -9,
        RESULT_INVAL          = -10,
        RESULT_ISCONN         = -11,
        RESULT_MFILE          = -12,
        RESULT_MSGSIZE        = -13,
        RESULT_NETDOWN        = -14,
        RESULT_NETUNREACH     = -15,
        RESULT_NOBUFS         = -17,
        RESULT_NOTCONN        = -20,
        RESULT_NOTSOCK        = -22,
        RESULT_OPNOTSUPP      = -23,
        RESULT_PIPE           = -24,
        RESULT_PROTONOSUPPORT = -25,
        RESULT_PROTOTYPE      = -26,
        RESULT_TIMEDOUT       = -27,
        RESULT_ADDRNOTAVAIL   = -28,
        RESULT_CONNREFUSED    = -29,
        RESULT_ADDRINUSE      = -30,
        RESULT_CONNABORTED    = -31,
        RESULT_INPROGRESS     = -32,
        RESULT_HOST_NOT_FOUND = -100,
        RESULT_TRY_AGAIN      = -101, // the TLS and HTTP layers: call again
        RESULT_NO_RECOVERY    = -102,
        RESULT_NO_DATA        = -103,
        RESULT_UNKNOWN        = -1000,
    };

    enum Domain
    {
        DOMAIN_NONE  = 0,
        DOMAIN_IPV4  = 1,
        DOMAIN_IPV6  = 2,
        DOMAIN_OTHER = 3,
    };

    enum Type
    {
        TYPE_STREAM = 0,
        TYPE_DGRAM  = 1,
    };

    enum Protocol
    {
        PROTOCOL_TCP = 0,
        PROTOCOL_UDP = 1,
    };

    enum ShutdownType
    {
        SHUTDOWN_RECEIVE = 0,
        SHUTDOWN_SEND    = 1,
        SHUTDOWN_BOTH    = 2,
    };

    enum SelectorKind
    {
        SELECT_READ   = 0,
        SELECT_WRITE  = 1,
        SELECT_EXCEPT = 2,
    };

    enum IfFlag
    {
        IF_FLAG_UP          = 1,
        IF_FLAG_RUNNING     = 2,
        IF_FLAG_HAS_ADDRESS = 4,
        IF_FLAG_HAS_MAC     = 8,
    };

    // IPv6: all 16 bytes in network order. IPv4: m_address[3] in network
    // order, the first three words 0.
    struct Address
    {
        Address() : m_family(0)
        {
            m_address[0] = m_address[1] = m_address[2] = m_address[3] = 0;
        }
        uint32_t m_family; // 0 unset, DOMAIN_IPV4 or DOMAIN_IPV6
        uint32_t m_address[4];
    };
    static_assert(sizeof(Address) == 20, "Address must be 20 bytes");

    // A set holds at most this many sockets; adding to a full set does nothing.
    enum { SELECTOR_SET_CAPACITY = 64 };

    struct SelectorSet
    {
        uint32_t m_Count;
        int64_t  m_Sockets[SELECTOR_SET_CAPACITY];
    };

    // A plain value: no allocation. m_Sets is indexed by SelectorKind.
    struct Selector
    {
        Selector() : m_HighestSocket(0)
        {
            m_Sets[0].m_Count = m_Sets[1].m_Count = m_Sets[2].m_Count = 0;
        }
        SelectorSet m_Sets[3];
        int         m_HighestSocket; // highest socket value added so far
    };

    struct IfAddress
    {
        char     m_InterfaceName[128]; // always terminated
        uint32_t m_InterfaceFlags;     // IfFlag bits
        Address  m_Address;
        uint8_t  m_HardwareAddress[6];
    };
    static_assert(sizeof(IfAddress) == 160, "IfAddress must be 160 bytes");

    // Ignores SIGPIPE for the whole process: a write to a closed peer fails
    // with RESULT_PIPE instead of killing it.
    Result Initialize();
    Result Finalize();

    // "OK", "ACCES", ... "UNKNOWN"; "RESULT_UNDEFINED" (logged) for a value
    // outside the enumeration.
    const char* ResultToString(Result result);
    // errno to Result; an unlisted code is logged with file and line and
    // becomes RESULT_UNKNOWN.
    Result PlatformErrorToResult(const char* filename, int line, int code);
    int GetPlatformDescriptor(SocketHandle socket);

    // *socket is stored even on failure (then negative).
    Result New(Domain domain, Type type, Protocol protocol, SocketHandle* socket);
    Result Delete(SocketHandle socket);
    Result Shutdown(SocketHandle socket, ShutdownType how);
    Result SetBlocking(SocketHandle socket, bool blocking);
    Result SetNoDelay(SocketHandle socket, bool no_delay);
    Result SetReuseAddress(SocketHandle socket, bool reuse);
    Result SetBroadcast(SocketHandle socket, bool broadcast);
    // Microseconds, kept in whole milliseconds; a non-zero value below 1 ms
    // becomes 1 ms (logged). 0: no time-out.
    Result SetSendTimeout(SocketHandle socket, uint64_t timeout_us);
    Result SetReceiveTimeout(SocketHandle socket, uint64_t timeout_us);

    // The address must be of the socket's family (asserted). On a
    // non-blocking socket a connection under way is RESULT_OK; one already
    // refused is reported at once.
    Result Connect(SocketHandle socket, Address address, int port);
    Result Bind(SocketHandle socket, Address address, int port);
    Result Listen(SocketHandle socket, int backlog);
    Result Accept(SocketHandle socket, Address* address, SocketHandle* accepted);

    // One platform call each; the count is 0 unless it succeeds. A socket
    // time-out comes back as RESULT_WOULDBLOCK. Receiving 0 bytes with
    // RESULT_OK means the peer closed the connection.
    Result Send(SocketHandle socket, const void* data, int size, int* sent);
    Result Receive(SocketHandle socket, void* buffer, int size, int* received);
    // Send and Receive for a transport layered on the socket (TLS): the same
    // calls, but every failure keeps its own result, RESULT_TIMEDOUT included.
    Result TransportSend(SocketHandle socket, const void* data, int size, int* sent);
    Result TransportReceive(SocketHandle socket, void* buffer, int size, int* received);
    // Waits until the socket has bytes to read, its peer hung up or it failed,
    // at most timeout_ms milliseconds (negative: for ever). RESULT_OK then,
    // RESULT_WOULDBLOCK when the time ran out.
    Result WaitReadable(SocketHandle socket, int timeout_ms);
    // The socket's pending error, which reading clears. After a non-blocking
    // connect became writable, RESULT_OK when it connected: a refused connect
    // also shows as writable.
    Result TakePendingError(SocketHandle socket);
    Result SendTo(SocketHandle socket, const void* data, int size, int* sent, Address to_addr, uint16_t to_port);
    Result ReceiveFrom(SocketHandle socket, void* buffer, int size, int* received, Address* from_addr, uint16_t* from_port);

    Result GetLocalEndpoint(SocketHandle socket, Address* address, uint16_t* port);
    // False, with the failure logged, when the family cannot be read.
    bool IsIPv4Socket(SocketHandle socket);
    bool IsIPv6Socket(SocketHandle socket);

    // IPv4 sockets only (both addresses IPv4); ttl is sent as one byte. An
    // IPv6 socket gets RESULT_OPNOTSUPP and no membership.
    Result JoinMulticastGroup(SocketHandle socket, Address multicast_address, Address interface_address, int ttl);
    // IPv6: the interface owning the address is chosen (all zeros: the
    // system's choice); RESULT_ADDRNOTAVAIL when no interface has it.
    Result SetMulticastInterface(SocketHandle socket, Address interface_address);

    void ResetAddress(Address* address);
    // The four address words are 0; the family is not looked at.
    bool IsAddressEmpty(Address address);
    uint32_t CountDifferingBits(Address a, Address b);
    // The family must match (asserted).
    uint32_t* IPv4Word(Address* address);
    uint8_t* IPv6Bytes(Address* address);

    // Dotted decimal or colon hexadecimal, malloc'd (free() it); null for
    // another family.
    char* AddressToIPString(Address address);
    // First IPv4 or IPv6 result of the resolver; all zeros when none.
    Address AddressFromText(const char* text);
    // Always terminated at size - 1; RESULT_FAULT when the name was cut.
    Result GetHostName(char* hostname, int size);
    // Falls back to "localhost" when the host name does not resolve.
    Result GetLocalAddress(Address* address);
    // Blocking look-up; the first result of an allowed family, else
    // RESULT_HOST_NOT_FOUND.
    Result GetHostByName(const char* name, Address* address, bool ipv4, bool ipv6);
    // The look-up on its own thread. timeout_us 0: no time-out. Gives up with
    // RESULT_TIMEDOUT when the time passes or *cancel_flag (may be null)
    // turns non-zero; the thread then finishes and cleans up on its own.
    Result GetHostByNameWithTimeout(const char* name, Address* address, uint64_t timeout_us, const int* cancel_flag, bool ipv4, bool ipv6);
    // IPv4 addresses of the non-loopback interfaces, at most capacity.
    Result GetIfAddresses(IfAddress* addresses, uint32_t capacity, uint32_t* count);

    void SelectorReset(Selector* selector);
    void SelectorAdd(Selector* selector, SelectorKind kind, SocketHandle socket);
    void SelectorRemove(Selector* selector, SelectorKind kind, SocketHandle socket);
    bool SelectorHas(Selector* selector, SelectorKind kind, SocketHandle socket);
    // Keeps in each set the sockets that became ready. timeout_us < 0 waits
    // without limit; a positive time-out with nothing ready is
    // RESULT_WOULDBLOCK.
    Result Select(Selector* selector, int timeout_us);
}

#endif
