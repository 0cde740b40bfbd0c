// Portable part of the socket layer: result names, address helpers, selector
// sets, the local address and the host look-up with a time-out.
#include "tlib/net/socket.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/diag/log.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"

namespace tnSocket
{
    struct ResultName
    {
        Result      m_Result;
        const char* m_Name;
    };

    // ResultToString searches this table from the top; a Result without an entry is logged and
    // named "RESULT_UNDEFINED".
    static const ResultName RESULT_NAMES[] =
    {
        { RESULT_OK,             "OK" },
        { RESULT_ACCES,          "ACCES" },
        { RESULT_AFNOSUPPORT,    "AFNOSUPPORT" },
        { RESULT_WOULDBLOCK,     "WOULDBLOCK" },
        { RESULT_BADF,           "BADF" },
        { RESULT_CONNRESET,      "CONNRESET" },
        { RESULT_DESTADDRREQ,    "DESTADDRREQ" },
        { RESULT_FAULT,          "FAULT" },
        { RESULT_HOSTUNREACH,    "HOSTUNREACH" },
        { RESULT_INTR,           "INTR" },
        { RESULT_INVAL,          "INVAL" },
        { RESULT_ISCONN,         "ISCONN" },
        { RESULT_MFILE,          "MFILE" },
        { RESULT_MSGSIZE,        "MSGSIZE" },
        { RESULT_NETDOWN,        "NETDOWN" },
        { RESULT_NETUNREACH,     "NETUNREACH" },
        { RESULT_NOBUFS,         "NOBUFS" },
        { RESULT_NOTCONN,        "NOTCONN" },
        { RESULT_NOTSOCK,        "NOTSOCK" },
        { RESULT_OPNOTSUPP,      "OPNOTSUPP" },
        { RESULT_PIPE,           "PIPE" },
        { RESULT_PROTONOSUPPORT, "PROTONOSUPPORT" },
        { RESULT_PROTOTYPE,      "PROTOTYPE" },
        { RESULT_TIMEDOUT,       "TIMEDOUT" },
        { RESULT_ADDRNOTAVAIL,   "ADDRNOTAVAIL" },
        { RESULT_CONNREFUSED,    "CONNREFUSED" },
        { RESULT_ADDRINUSE,      "ADDRINUSE" },
        { RESULT_CONNABORTED,    "CONNABORTED" },
        { RESULT_INPROGRESS,     "INPROGRESS" },
        { RESULT_HOST_NOT_FOUND, "HOST_NOT_FOUND" },
        { RESULT_TRY_AGAIN,      "TRY_AGAIN" },
        { RESULT_NO_RECOVERY,    "NO_RECOVERY" },
        { RESULT_NO_DATA,        "NO_DATA" },
        { RESULT_UNKNOWN,        "UNKNOWN" },
    };

    const char* ResultToString(Result result)
    {
        for (const ResultName& entry : RESULT_NAMES)
        {
            if (entry.m_Result == result)
                return entry.m_Name;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to convert result %d to string", (int)result);
        return "RESULT_UNDEFINED";
    }

    void ResetAddress(Address* address)
    {
        *address = Address();
    }

    bool IsAddressEmpty(Address address)
    {
        return (address.m_address[0] | address.m_address[1] | address.m_address[2] | address.m_address[3]) == 0;
    }

    // XOR leaves a 1 for each bit that differs. IPv4 addresses ending in .1 and .2 but otherwise
    // equal give 2 (binary 01 against 10). The families are not compared.
    uint32_t CountDifferingBits(Address a, Address b)
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits += (uint32_t)__builtin_popcount(a.m_address[i] ^ b.m_address[i]);
        return bits;
    }

    // An IPv4 address sits in the last of the four words. The pointer leads into *address, so
    // writing through it changes the address.
    uint32_t* IPv4Word(Address* address)
    {
        TN_ASSERT(address->m_family == DOMAIN_IPV4);
        return &address->m_address[3];
    }

    uint8_t* IPv6Bytes(Address* address)
    {
        TN_ASSERT(address->m_family == DOMAIN_IPV6);
        return (uint8_t*)address->m_address;
    }

    // Turns 1 at the first fallback and stays so, which limits the warning to one per process.
    static uint32_t g_LocalhostWarned = 0;

    // RESULT_OK may also stand for the address of localhost, when the machine's own name does not
    // resolve. A failure to read that name is returned at once.
    Result GetLocalAddress(Address* address)
    {
        char hostname[256];
        Result result = GetHostName(hostname, sizeof(hostname));
        if (result != RESULT_OK)
            return result;

        result = GetHostByName(hostname, address, true, true);
        if (result == RESULT_OK)
            return RESULT_OK;

        // The exchange lets one of several racing threads see 0. Relaxed order is enough because
        // the flag guards no other data.
        if (__atomic_exchange_n(&g_LocalhostWarned, 1u, __ATOMIC_RELAXED) == 0)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "No IP found for local hostname %s. Fallbacks to localhost", hostname);
        return GetHostByName("localhost", address, true, true);
    }

    // Shared by the caller and its look-up thread. Each side adds 1 to
    // m_Counter when it is done with the record; the side that makes it 2
    // frees it.
    struct LookupRequest
    {
        // 0 while both sides use the record, 1 when one side is done, 2 when the record can be
        // freed.
        uint32_t m_Counter;
        char*    m_Name;
        Address  m_Address;
        Result   m_Result;
        bool     m_IPv4;
        bool     m_IPv6;
    };

    static const uint32_t LOOKUP_STACK_SIZE = 128 * 1024;
    static const uint32_t LOOKUP_POLL_INTERVAL = 2000; // microseconds

    static void FreeLookupRequest(LookupRequest* request)
    {
        free(request->m_Name);
        free(request);
    }

    static void LookupThread(void* arg)
    {
        LookupRequest* request = (LookupRequest*)arg;
        Address address;
        // Works on the record alone, as the caller may have returned and taken its name and
        // address with it.
        Result result = GetHostByName(request->m_Name, &address, request->m_IPv4, request->m_IPv6);
        // The results are stored before the counter rises, so a caller that sees the thread's 1
        // also sees them.
        request->m_Address = address;
        request->m_Result = result;
        // Nothing of the record may be touched after this unless we free it.
        if (__atomic_fetch_add(&request->m_Counter, 1u, __ATOMIC_ACQ_REL) == 1)
            FreeLookupRequest(request);
    }

    // Runs the blocking look-up on its own thread and polls for its end. Giving up, by time-out or
    // cancel flag, returns RESULT_TIMEDOUT with *address left reset, while the look-up runs on in
    // the background.
    Result GetHostByNameWithTimeout(const char* name, Address* address, uint64_t timeout_us, const int* cancel_flag, bool ipv4, bool ipv6)
    {
        ResetAddress(address);
        if (!name)
            return RESULT_HOST_NOT_FOUND;

        LookupRequest* request = (LookupRequest*)malloc(sizeof(LookupRequest));
        // The thread can outlive this call, so it gets its own copy of the name.
        char* name_copy = strdup(name);
        if (!request || !name_copy)
        {
            // Either allocation may have failed alone; free accepts the null one.
            free(request);
            free(name_copy);
            return RESULT_NOBUFS;
        }
        request->m_Counter = 0;
        request->m_Name = name_copy;
        // malloc runs no constructor, so the address is set up by hand.
        ResetAddress(&request->m_Address);
        request->m_Result = RESULT_HOST_NOT_FOUND;
        request->m_IPv4 = ipv4;
        request->m_IPv6 = ipv6;

        tnThread::Thread thread = tnThread::New(LookupThread, LOOKUP_STACK_SIZE, request, "GetHostByName");

        uint64_t start = tnTime::GetMonotonicTime();
        for (;;)
        {
            // A time-out of 0 waits without limit. Otherwise the wait can overrun by about one
            // poll interval: 5000 is noticed at roughly 6000 microseconds.
            if (timeout_us != 0 && tnTime::GetMonotonicTime() - start >= timeout_us)
                break;
            if (__atomic_load_n(&request->m_Counter, __ATOMIC_ACQUIRE) == 1)
                break;
            if (cancel_flag && __atomic_load_n(cancel_flag, __ATOMIC_RELAXED) != 0)
                break;
            tnTime::Sleep(LOOKUP_POLL_INTERVAL);
        }

        // The new value decides who frees the record: 1 means the thread is still resolving, 2
        // that it has finished. A look-up that finishes just after the loop gave up therefore
        // still returns its result.
        if (__atomic_add_fetch(&request->m_Counter, 1u, __ATOMIC_ACQ_REL) == 1)
        {
            // Still resolving: the thread frees the record when it returns.
            tnThread::Detach(thread);
            return RESULT_TIMEDOUT;
        }

        // The thread is past its last use of the record, so this wait is short, and the record is
        // then ours to free.
        tnThread::Join(thread);
        *address = request->m_Address;
        Result result = request->m_Result;
        FreeLookupRequest(request);
        return result;
    }

    void SelectorReset(Selector* selector)
    {
        // Relies on the kinds being consecutive values from SELECT_READ to SELECT_EXCEPT.
        for (int kind = SELECT_READ; kind <= SELECT_EXCEPT; ++kind)
            selector->m_Sets[kind].m_Count = 0;
        selector->m_HighestSocket = 0;
    }

    static SelectorSet* GetSet(Selector* selector, SelectorKind kind)
    {
        // The unsigned cast makes a negative kind fail the same comparison.
        TN_ASSERT((uint32_t)kind <= (uint32_t)SELECT_EXCEPT);
        return &selector->m_Sets[kind];
    }

    void SelectorAdd(Selector* selector, SelectorKind kind, SocketHandle socket)
    {
        SelectorSet* set = GetSet(selector, kind);
        if (socket > selector->m_HighestSocket)
            selector->m_HighestSocket = socket;
        // A socket is stored once per set, so a single SelectorRemove takes it out.
        for (uint32_t i = 0; i < set->m_Count; ++i)
        {
            if (set->m_Sockets[i] == socket)
                return;
        }
        // A full set leaves the socket out without a report; SelectorHas tells whether it went in.
        if (set->m_Count < SELECTOR_SET_CAPACITY)
            set->m_Sockets[set->m_Count++] = socket;
    }

    void SelectorRemove(Selector* selector, SelectorKind kind, SocketHandle socket)
    {
        SelectorSet* set = GetSet(selector, kind);
        for (uint32_t i = 0; i < set->m_Count; ++i)
        {
            if (set->m_Sockets[i] == socket)
            {
                // Closes the gap and keeps the order: with 4 sockets and i = 1, the last 2 move
                // down by one. m_HighestSocket is not lowered, so it remains an upper bound.
                memmove(&set->m_Sockets[i], &set->m_Sockets[i + 1], (set->m_Count - i - 1) * sizeof(set->m_Sockets[0]));
                --set->m_Count;
                return;
            }
        }
    }

    bool SelectorHas(Selector* selector, SelectorKind kind, SocketHandle socket)
    {
        SelectorSet* set = GetSet(selector, kind);
        for (uint32_t i = 0; i < set->m_Count; ++i)
        {
            if (set->m_Sockets[i] == socket)
                return true;
        }
        return false;
    }
}
