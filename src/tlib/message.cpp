// Sockets, pages and dispatch of the message bus. The table spin lock guards
// the socket table and every reference count; each socket's mutex guards its
// queue and pages. Neither is taken while the other is held.
#include "tlib/message.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/thread/condition_variable.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/thread/mutex.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/spinlock.h"

static_assert(offsetof(tnMessage::Message, m_Data) == 128, "the message header is 128 bytes");
static_assert(sizeof(tnMessage::URL) == 32, "a URL is 32 bytes");

namespace tnMessage
{
    struct MemoryPage
    {
        uint8_t     m_Memory[TN_MESSAGE_PAGE_SIZE] __attribute__((aligned(16)));
        uint32_t    m_Used;
        MemoryPage* m_NextPage;
    };

    struct Socket
    {
        uint32_t                               m_RefCount;
        SocketId                               m_Id;
        Message*                               m_First;
        Message*                               m_Last;
        char*                                  m_Name;
        tnMutex::Mutex                         m_Mutex;
        tnConditionVariable::ConditionVariable m_Condition;
        MemoryPage*                            m_CurrentPage;
        MemoryPage*                            m_FreePages;
        MemoryPage*                            m_FullPages;
        // Dispatches walking detached messages; pages are recycled only when
        // none is left, as a nested or concurrent dispatch may detach a page
        // that an earlier one is still reading.
        uint32_t                               m_Dispatching;
    };

    struct SocketTable
    {
        tnSpinlock::Spinlock          m_Lock;
        tnHashTable<uint64_t, Socket*> m_Sockets;

        SocketTable()
        {
            m_Lock = 0;
            m_Sockets.SetCapacity(MAX_SOCKETS, MAX_SOCKETS);
        }
    };

    static SocketTable& Table()
    {
        static SocketTable table;
        return table;
    }

    static void FreePages(MemoryPage* page)
    {
        while (page)
        {
            MemoryPage* next = page->m_NextPage;
            free(page);
            page = next;
        }
    }

    static void DestroySocket(Socket* s)
    {
        for (Message* m = s->m_First; m; )
        {
            Message* next = m->m_Next;
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
            m = next;
        }
        free(s->m_Name);
        FreePages(s->m_CurrentPage);
        FreePages(s->m_FreePages);
        FreePages(s->m_FullPages);
        tnConditionVariable::Delete(s->m_Condition);
        tnMutex::Delete(s->m_Mutex);
        free(s);
    }

    static Socket* AcquireSocket(SocketId id)
    {
        if (id == 0)
            return 0;
        SocketTable& table = Table();
        tnSpinlock::ScopedLock lock(&table.m_Lock);
        Socket** found = table.m_Sockets.Get(id);
        if (!found)
            return 0;
        Socket* s = *found;
        TN_ASSERT(s->m_RefCount >= 1);
        s->m_RefCount++;
        return s;
    }

    static void ReleaseSocket(Socket* s)
    {
        SocketTable& table = Table();
        uint32_t count;
        {
            tnSpinlock::ScopedLock lock(&table.m_Lock);
            TN_ASSERT(s->m_RefCount >= 1);
            count = --s->m_RefCount;
        }
        if (count == 0)
            DestroySocket(s);
    }

    static bool IsBadName(const char* name)
    {
        return name == 0 || name[0] == 0 || strchr(name, '#') != 0 || strchr(name, ':') != 0;
    }

    Result NewSocket(const char* name, SocketId* socket)
    {
        if (IsBadName(name))
            return RESULT_BAD_SOCKET_NAME;

        SocketId id = tnHashString64(name);
        SocketTable& table = Table();
        TN_PROFILE("Message", "GetSocket");

        Socket* s = (Socket*)calloc(1, sizeof(Socket));
        TN_ASSERT(s);
        s->m_RefCount = 1;
        s->m_Id = id;
        s->m_Name = strdup(name);
        s->m_Mutex = tnMutex::New();
        s->m_Condition = tnConditionVariable::New();

        Result result = RESULT_OK;
        {
            tnSpinlock::ScopedLock lock(&table.m_Lock);
            if (table.m_Sockets.Get(id))
                result = RESULT_SOCKET_ALREADY_EXISTS;
            else if (table.m_Sockets.Full())
                result = RESULT_SOCKET_TABLE_FULL;
            else
                table.m_Sockets.Put(id, s);
        }
        if (result != RESULT_OK)
        {
            DestroySocket(s);
            return result;
        }
        *socket = id;
        return RESULT_OK;
    }

    Result DeleteSocket(SocketId id)
    {
        SocketTable& table = Table();
        Socket* s = 0;
        {
            tnSpinlock::ScopedLock lock(&table.m_Lock);
            Socket** found = table.m_Sockets.Get(id);
            if (!found)
                return RESULT_NO_SUCH_SOCKET;
            s = *found;
            table.m_Sockets.Erase(id);
        }
        ReleaseSocket(s);
        return RESULT_OK;
    }

    Result GetSocket(const char* name, SocketId* socket)
    {
        if (IsBadName(name))
            return RESULT_BAD_SOCKET_NAME;
        TN_PROFILE("Message", "GetSocket");
        SocketId id = tnHashString64(name);
        *socket = id;
        return IsSocketValid(id) ? RESULT_OK : RESULT_SOCKET_NAME_UNKNOWN;
    }

    bool IsSocketValid(SocketId id)
    {
        if (id == 0)
            return false;
        SocketTable& table = Table();
        tnSpinlock::ScopedLock lock(&table.m_Lock);
        return table.m_Sockets.Get(id) != 0;
    }

    const char* GetSocketName(SocketId id)
    {
        if (id == 0)
            return 0;
        SocketTable& table = Table();
        tnSpinlock::ScopedLock lock(&table.m_Lock);
        Socket** found = table.m_Sockets.Get(id);
        return found ? (*found)->m_Name : 0;
    }

    bool HasMessages(SocketId id)
    {
        Socket* s = AcquireSocket(id);
        if (!s)
            return false;
        tnMutex::Lock(s->m_Mutex);
        bool has = s->m_First != 0;
        tnMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return has;
    }

    static uint8_t* AllocateRecord(Socket* s, uint32_t size)
    {
        MemoryPage* page = s->m_CurrentPage;
        if (page == 0 || TN_MESSAGE_PAGE_SIZE - page->m_Used < size)
        {
            if (page)
            {
                page->m_NextPage = s->m_FullPages;
                s->m_FullPages = page;
            }
            page = s->m_FreePages;
            if (page)
            {
                s->m_FreePages = page->m_NextPage;
            }
            else
            {
                page = (MemoryPage*)aligned_alloc(16, sizeof(MemoryPage));
                TN_ASSERT(page);
            }
            page->m_Used = 0;
            page->m_NextPage = 0;
            s->m_CurrentPage = page;
        }
        uint8_t* record = page->m_Memory + page->m_Used;
        page->m_Used += size;
        return record;
    }

    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1, uint64_t user_data2,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        TN_PROFILE_COUNTER("Messages", 1);
        TN_PROFILE("Message", "Post");
        if (receiver == 0)
            return RESULT_NO_SUCH_SOCKET;
        Socket* s = AcquireSocket(receiver->m_Socket);
        if (!s)
            return RESULT_NO_SUCH_SOCKET;

        // Header plus payload, rounded up to 16 bytes.
        uint64_t size = ((uint64_t)message_data_size + 143) & ~(uint64_t)15;
        TN_ASSERT(size <= TN_MESSAGE_PAGE_SIZE);

        tnMutex::Lock(s->m_Mutex);
        Message* m = (Message*)AllocateRecord(s, (uint32_t)size);
        if (sender)
            m->m_Sender = *sender;
        else
            memset(&m->m_Sender, 0, sizeof(m->m_Sender));
        m->m_Receiver = *receiver;
        m->m_Id = message_id;
        m->m_UserData1 = user_data1;
        m->m_UserData2 = user_data2;
        m->m_Descriptor = descriptor;
        m->m_DataSize = message_data_size;
        m->m_Next = 0;
        m->m_DestroyCallback = destroy_callback;
        if (message_data_size)
            memcpy(m->m_Data, message_data, message_data_size);

        if (s->m_Last)
        {
            s->m_Last->m_Next = m;
            s->m_Last = m;
        }
        else
        {
            s->m_First = m;
            s->m_Last = m;
            tnConditionVariable::Signal(s->m_Condition);
        }
        tnMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return RESULT_OK;
    }

    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        return Post(sender, receiver, message_id, user_data1, 0, descriptor, message_data, message_data_size, destroy_callback);
    }

    static uint32_t InternalDispatch(SocketId id, DispatchCallback callback, void* user_data, bool blocking)
    {
        Socket* s = AcquireSocket(id);
        if (!s)
            return 0;

        tnMutex::Lock(s->m_Mutex);
        if (s->m_First == 0)
        {
            if (!blocking)
            {
                tnMutex::Unlock(s->m_Mutex);
                ReleaseSocket(s);
                return 0;
            }
            tnConditionVariable::Wait(s->m_Condition, s->m_Mutex);
        }

        // "Dispatch " and the socket name, interned; built only while profiling.
        static const tnProfile::SiteRegistration site("Message", "Dispatch");
        uint32_t scope_index = site.m_ScopeIndex;
        const char* sample_name = "Dispatch";
        uint32_t sample_hash = 0;
        if (scope_index != tnProfile::INVALID_INDEX && tnProfile::IsInitialized())
        {
            char name[128];
            int n = snprintf(name, sizeof(name), "Dispatch %s", s->m_Name);
            uint32_t length = n < 0 ? 0 : (n >= (int)sizeof(name) ? (uint32_t)sizeof(name) - 1 : (uint32_t)n);
            sample_hash = tnProfile::HashName(name, length);
            sample_name = tnProfile::InternString(name, length, sample_hash);
        }
        tnProfile::ScopedSample sample(scope_index, sample_name, sample_hash);

        Message* first = s->m_First;
        s->m_First = 0;
        s->m_Last = 0;
        MemoryPage* full = s->m_FullPages;
        s->m_FullPages = 0;
        s->m_Dispatching++;
        tnMutex::Unlock(s->m_Mutex);

        // No lock is held while callbacks run: they may post, even to this
        // socket (delivered by the next dispatch), or delete the socket.
        uint32_t count = 0;
        for (Message* m = first; m; )
        {
            Message* next = m->m_Next;
            callback(m, user_data);
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
            m = next;
            ++count;
        }

        tnMutex::Lock(s->m_Mutex);
        s->m_Dispatching--;
        if (full)
        {
            // With another dispatch still running the pages wait on the full
            // list for a later dispatch to recycle them.
            MemoryPage** list = s->m_Dispatching ? &s->m_FullPages : &s->m_FreePages;
            MemoryPage* last = full;
            while (last->m_NextPage)
                last = last->m_NextPage;
            last->m_NextPage = *list;
            *list = full;
        }
        tnMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return count;
    }

    uint32_t Dispatch(SocketId socket, DispatchCallback callback, void* user_data)
    {
        return InternalDispatch(socket, callback, user_data, false);
    }

    uint32_t DispatchBlocking(SocketId socket, DispatchCallback callback, void* user_data)
    {
        return InternalDispatch(socket, callback, user_data, true);
    }

    static void DiscardCallback(Message*, void*)
    {
    }

    uint32_t DiscardMessages(SocketId socket)
    {
        return InternalDispatch(socket, DiscardCallback, 0, false);
    }

    Result ParseURL(const char* text, URLText* out)
    {
        memset(out, 0, sizeof(*out));
        if (text == 0)
            return RESULT_OK;

        const char* colon = 0;
        const char* hash = 0;
        for (const char* c = text; *c; ++c)
        {
            if (*c == '#')
            {
                if (hash)
                    return RESULT_BAD_URL;
                hash = c;
            }
            else if (*c == ':')
            {
                if (colon || hash)
                    return RESULT_BAD_URL;
                colon = c;
            }
        }

        const char* path = text;
        if (colon)
        {
            uint32_t socket_size = (uint32_t)(colon - text);
            if (socket_size >= 64)
                return RESULT_BAD_URL;
            out->m_Socket = text;
            out->m_SocketSize = socket_size;
            path = colon + 1;
        }

        out->m_Path = path;
        if (hash)
        {
            out->m_PathSize = (uint32_t)(hash - path);
            out->m_Fragment = hash + 1;
            out->m_FragmentSize = (uint32_t)strlen(hash + 1);
        }
        else
        {
            out->m_PathSize = (uint32_t)strlen(path);
        }
        return RESULT_OK;
    }

    void ClearURL(URL* url)
    {
        memset(url, 0, sizeof(*url));
    }
}
