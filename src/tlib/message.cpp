// Sockets, pages and dispatch of the message bus. Posting and dispatching
// find a socket without a lock (the table is read under a sequence count) and
// take only that socket's queue lock, one atomic exchange. Socket records are
// never freed: a deleted one goes to a pool for reuse, so a poster holding a
// stale record still takes a live lock and sees that the record is no longer
// the socket it looked up. The table spin lock serialises creation and
// deletion; it is taken before a queue lock, never while one is held.
#include "tlib/message.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/spinlock.h"

static_assert(offsetof(tnMessage::Message, m_Data) == 128, "the message header is 128 bytes");
static_assert(sizeof(tnMessage::URL) == 32, "a URL is 32 bytes");

namespace tnMessage
{
    struct MemoryPage
    {
        uint8_t     m_Memory[TN_MESSAGE_PAGE_SIZE] __attribute__((aligned(64)));
        uint32_t    m_Used;
        MemoryPage* m_NextPage;
    };

    struct Socket
    {
        // Held by posters and dispatchers for a few dozen instructions; made
        // once with the record and kept through every reuse.
        tnSpinlock::Spinlock                   m_Lock;
        // Only for dispatches waiting on an empty queue and those waking them.
        std::mutex                             m_WaitMutex;
        std::condition_variable                m_Condition;

        // Under m_Lock. A record is the socket m_Id while m_Alive.
        SocketId                               m_Id;
        bool                                   m_Alive;
        Message*                               m_First;
        Message*                               m_Last;
        MemoryPage*                            m_CurrentPage;
        MemoryPage*                            m_FreePages;
        MemoryPage*                            m_FullPages;
        // Dispatches walking detached messages, and a deletion running the
        // destroy callbacks of the queue it took. Pages are recycled only when
        // none is left, as a nested or concurrent dispatch may detach a page
        // that an earlier one is still reading; the last one to leave a
        // deleted socket frees its pages and pools the record.
        uint32_t                               m_Users;
        // Dispatches waiting for a first message; whoever ends the wait
        // notifies under m_WaitMutex.
        uint32_t                               m_Waiters;

        // Written before the record enters the table, freed after it left
        // and every user is gone; read under the table lock or by a user.
        char*                                  m_Name;
        // Under the table lock.
        Socket*                                m_NextPooled;
    };

    // Open addressing with linear probing over twice MAX_SOCKETS slots, so
    // probes stay short and an empty slot always ends a search. Deletion
    // shifts entries back instead of leaving tombstones; a reader that
    // overlaps a deletion sees the sequence change and searches again.
    static const uint32_t SLOT_COUNT = 2 * MAX_SOCKETS;

    struct SocketTable
    {
        // Read by every post; written only by creation and deletion.
        alignas(64) std::atomic<uint32_t> m_Sequence; // odd while entries move
        std::atomic<uint64_t>             m_Ids[SLOT_COUNT];
        std::atomic<Socket*>              m_Sockets[SLOT_COUNT];

        alignas(64) tnSpinlock::Spinlock  m_Lock;
        uint32_t                          m_Count;
        Socket*                           m_Pool;
    };

    // Zero is the empty table; no constructor runs, so no post checks a guard.
    static SocketTable g_Table;

    static inline uint32_t HomeSlot(SocketId id)
    {
        return (uint32_t)((id * 0x9e3779b97f4a7c15ull) >> 32) & (SLOT_COUNT - 1);
    }

    // Under the table lock: the slot holding id, or SLOT_COUNT.
    static uint32_t FindSlotLocked(SocketId id)
    {
        for (uint32_t i = HomeSlot(id);; i = (i + 1) & (SLOT_COUNT - 1))
        {
            uint64_t key = g_Table.m_Ids[i].load(std::memory_order_relaxed);
            if (key == id)
                return i;
            if (key == 0)
                return SLOT_COUNT;
        }
    }

    static void InsertLocked(SocketId id, Socket* s)
    {
        uint32_t i = HomeSlot(id);
        while (g_Table.m_Ids[i].load(std::memory_order_relaxed) != 0)
            i = (i + 1) & (SLOT_COUNT - 1);
        // The record before its key: a reader that sees the key sees the record.
        g_Table.m_Sockets[i].store(s, std::memory_order_release);
        g_Table.m_Ids[i].store(id, std::memory_order_release);
        g_Table.m_Count++;
    }

    // Every store is a release, so a reader that sees any of them also sees
    // the odd sequence stored before them.
    static void EraseLocked(uint32_t slot)
    {
        uint32_t sequence = g_Table.m_Sequence.load(std::memory_order_relaxed);
        g_Table.m_Sequence.store(sequence + 1, std::memory_order_relaxed);

        uint32_t hole = slot;
        g_Table.m_Ids[hole].store(0, std::memory_order_release);
        g_Table.m_Sockets[hole].store(0, std::memory_order_release);
        for (uint32_t j = (hole + 1) & (SLOT_COUNT - 1);; j = (j + 1) & (SLOT_COUNT - 1))
        {
            uint64_t key = g_Table.m_Ids[j].load(std::memory_order_relaxed);
            if (key == 0)
                break;
            // An entry whose home lies cyclically in (hole, j] stays; any
            // other would be cut off from its home by the hole.
            uint32_t home = HomeSlot(key);
            bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays)
                continue;
            g_Table.m_Sockets[hole].store(g_Table.m_Sockets[j].load(std::memory_order_relaxed), std::memory_order_release);
            g_Table.m_Ids[hole].store(key, std::memory_order_release);
            g_Table.m_Ids[j].store(0, std::memory_order_release);
            g_Table.m_Sockets[j].store(0, std::memory_order_release);
            hole = j;
        }
        g_Table.m_Count--;
        g_Table.m_Sequence.store(sequence + 2, std::memory_order_release);
    }

    // The record the table holds for id, or null; without a lock. The record
    // may stop being that socket at any time: users check under its lock.
    static Socket* LookUp(SocketId id)
    {
        if (id == 0)
            return 0;
        for (;;)
        {
            uint32_t before = g_Table.m_Sequence.load(std::memory_order_acquire);
            if (before & 1)
            {
                std::this_thread::yield();
                continue;
            }
            Socket* found = 0;
            for (uint32_t i = HomeSlot(id), n = 0; n < SLOT_COUNT; i = (i + 1) & (SLOT_COUNT - 1), ++n)
            {
                uint64_t key = g_Table.m_Ids[i].load(std::memory_order_acquire);
                if (key == id)
                {
                    found = g_Table.m_Sockets[i].load(std::memory_order_acquire);
                    break;
                }
                if (key == 0)
                    break;
            }
            // The acquire loads above keep this one after them.
            uint32_t after = g_Table.m_Sequence.load(std::memory_order_relaxed);
            if (before == after)
                return found;
        }
    }

    // The records this thread last reached, by low bits of the id: most
    // threads talk to a few sockets. Only hints, checked under the record's
    // queue lock like any look-up.
    static const uint32_t RECENT_COUNT = 8;
    struct RecentSocket
    {
        SocketId m_Id;
        Socket*  m_Socket;
    };
    static thread_local RecentSocket t_Recent[RECENT_COUNT];

    static inline bool LockIfSocket(Socket* s, SocketId id)
    {
        tnSpinlock::Lock(&s->m_Lock);
        if (s->m_Alive && s->m_Id == id)
            return true;
        tnSpinlock::Unlock(&s->m_Lock);
        return false;
    }

    // Locks the record's queue and keeps it locked when the record still is
    // the socket id; null (nothing locked) otherwise.
    static inline __attribute__((always_inline)) Socket* LockSocket(SocketId id)
    {
        RecentSocket& recent = t_Recent[id & (RECENT_COUNT - 1)];
        if (recent.m_Id == id && id != 0 && LockIfSocket(recent.m_Socket, id))
            return recent.m_Socket;
        Socket* s = LookUp(id);
        if (!s || !LockIfSocket(s, id))
            return 0;
        recent.m_Id = id;
        recent.m_Socket = s;
        return s;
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

    static void RunDestroyCallbacks(Message* first)
    {
        for (Message* m = first; m; )
        {
            Message* next = m->m_Next;
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
            m = next;
        }
    }

    // Ends a use begun under the queue lock, which the caller holds and which
    // is released here. The last user of a deleted socket frees what it holds.
    static void LeaveSocket(Socket* s)
    {
        TN_ASSERT(s->m_Users >= 1);
        bool retire = --s->m_Users == 0 && !s->m_Alive;
        MemoryPage* pages[3] = { 0, 0, 0 };
        char* name = 0;
        if (retire)
        {
            pages[0] = s->m_CurrentPage;
            pages[1] = s->m_FreePages;
            pages[2] = s->m_FullPages;
            s->m_CurrentPage = s->m_FreePages = s->m_FullPages = 0;
            name = s->m_Name;
            s->m_Name = 0;
        }
        tnSpinlock::Unlock(&s->m_Lock);
        if (!retire)
            return;
        for (MemoryPage* p : pages)
            FreePages(p);
        free(name);
        tnSpinlock::ScopedLock lock(&g_Table.m_Lock);
        s->m_NextPooled = g_Table.m_Pool;
        g_Table.m_Pool = s;
    }

    static void WakeWaiters(Socket* s, bool all)
    {
        std::lock_guard<std::mutex> lock(s->m_WaitMutex);
        if (all)
            s->m_Condition.notify_all();
        else
            s->m_Condition.notify_one();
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
        TN_PROFILE("Message", "GetSocket");
        char* copy = strdup(name);
        TN_ASSERT(copy);

        tnSpinlock::ScopedLock lock(&g_Table.m_Lock);
        Result result = RESULT_OK;
        if (FindSlotLocked(id) != SLOT_COUNT)
            result = RESULT_SOCKET_ALREADY_EXISTS;
        else if (g_Table.m_Count == MAX_SOCKETS)
            result = RESULT_SOCKET_TABLE_FULL;
        if (result != RESULT_OK)
        {
            free(copy);
            return result;
        }

        Socket* s = g_Table.m_Pool;
        if (s)
        {
            g_Table.m_Pool = s->m_NextPooled;
        }
        else
        {
            s = new (std::nothrow) Socket();
            TN_ASSERT(s);
        }
        // A poster holding this record from an earlier life may be waiting
        // for its lock: the record changes identity under it.
        tnSpinlock::Lock(&s->m_Lock);
        s->m_Id = id;
        s->m_Alive = true;
        s->m_First = s->m_Last = 0;
        s->m_Users = 0;
        s->m_Waiters = 0;
        s->m_Name = copy;
        tnSpinlock::Unlock(&s->m_Lock);
        InsertLocked(id, s);
        *socket = id;
        return RESULT_OK;
    }

    Result DeleteSocket(SocketId id)
    {
        Socket* s = 0;
        {
            tnSpinlock::ScopedLock lock(&g_Table.m_Lock);
            uint32_t slot = id ? FindSlotLocked(id) : SLOT_COUNT;
            if (slot == SLOT_COUNT)
                return RESULT_NO_SUCH_SOCKET;
            s = g_Table.m_Sockets[slot].load(std::memory_order_relaxed);
            EraseLocked(slot);
            // Under both locks, so no other deletion or creation sees the record half done.
            tnSpinlock::Lock(&s->m_Lock);
            s->m_Alive = false;
        }
        Message* queued = s->m_First;
        s->m_First = s->m_Last = 0;
        s->m_Users++;
        bool waiting = s->m_Waiters != 0;
        tnSpinlock::Unlock(&s->m_Lock);
        if (waiting)
            WakeWaiters(s, true);

        // No lock is held while the callbacks run.
        RunDestroyCallbacks(queued);
        tnSpinlock::Lock(&s->m_Lock);
        LeaveSocket(s);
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
        return LookUp(id) != 0;
    }

    const char* GetSocketName(SocketId id)
    {
        if (id == 0)
            return 0;
        tnSpinlock::ScopedLock lock(&g_Table.m_Lock);
        uint32_t slot = FindSlotLocked(id);
        return slot == SLOT_COUNT ? 0 : g_Table.m_Sockets[slot].load(std::memory_order_relaxed)->m_Name;
    }

    bool HasMessages(SocketId id)
    {
        Socket* s = LockSocket(id);
        if (!s)
            return false;
        bool has = s->m_First != 0;
        tnSpinlock::Unlock(&s->m_Lock);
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
                page = (MemoryPage*)aligned_alloc(64, sizeof(MemoryPage));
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

        // Header plus payload, rounded up to 16 bytes.
        uint64_t size = ((uint64_t)message_data_size + 143) & ~(uint64_t)15;
        Socket* s = LockSocket(receiver->m_Socket);
        if (!s)
            return RESULT_NO_SUCH_SOCKET;
        TN_ASSERT(size <= TN_MESSAGE_PAGE_SIZE);

        Message* m = (Message*)AllocateRecord(s, (uint32_t)size);
        bool waiting = false;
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
            waiting = s->m_Waiters != 0;
        }
        tnSpinlock::Unlock(&s->m_Lock);
        if (waiting)
            WakeWaiters(s, false);
        return RESULT_OK;
    }

    // A dispatch that found the queue empty: waits once (a wake-up may be
    // spurious) for a post or the socket's deletion. Called and returns with
    // the queue locked.
    static void WaitForMessage(Socket* s)
    {
        s->m_Waiters++;
        tnSpinlock::Unlock(&s->m_Lock);
        {
            // Whoever ends the wait takes the wait mutex to notify, so
            // nothing can slip in between this check and the wait.
            std::unique_lock<std::mutex> wait(s->m_WaitMutex);
            tnSpinlock::Lock(&s->m_Lock);
            bool ready = s->m_First != 0 || !s->m_Alive;
            tnSpinlock::Unlock(&s->m_Lock);
            if (!ready)
                s->m_Condition.wait(wait);
        }
        tnSpinlock::Lock(&s->m_Lock);
        s->m_Waiters--;
    }

    static uint32_t InternalDispatch(SocketId id, DispatchCallback callback, void* user_data, bool blocking)
    {
        Socket* s = LockSocket(id);
        if (!s)
            return 0;

        if (s->m_First == 0 && !blocking)
        {
            tnSpinlock::Unlock(&s->m_Lock);
            return 0;
        }
        // From here the record stays this socket's until LeaveSocket, even
        // when a callback, or another thread, deletes the socket.
        s->m_Users++;
        if (s->m_First == 0)
            WaitForMessage(s);

        Message* first = s->m_First;
        s->m_First = 0;
        s->m_Last = 0;
        MemoryPage* full = s->m_FullPages;
        s->m_FullPages = 0;
        tnSpinlock::Unlock(&s->m_Lock);

        // "Dispatch " and the socket name, interned; built only while
        // profiling. The name stays while this dispatch uses the record.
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

        tnSpinlock::Lock(&s->m_Lock);
        if (full)
        {
            // With another user still reading the pages wait on the full
            // list for a later dispatch to recycle them.
            MemoryPage** list = s->m_Users > 1 ? &s->m_FullPages : &s->m_FreePages;
            MemoryPage* last = full;
            while (last->m_NextPage)
                last = last->m_NextPage;
            last->m_NextPage = *list;
            *list = full;
        }
        LeaveSocket(s);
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
