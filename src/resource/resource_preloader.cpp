// The preloader: a tree of load requests grown by the types' preload hints.
// Files are read on the load queue's thread; the main thread creates the
// resources bottom-up, a parent once all of its children are done.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/spinlock.h"
#include "tlib/thread/time.h"
#include "resource/async/load_queue.h"
#include "resource/block_allocator.h"
#include "resource/resource.h"
#include "resource/resource_private.h"

namespace tnResource
{
    // Request 0 is the root, so 1023 slots remain for children. Indices are stored as int16_t,
    // which bounds how far this can grow.
    static const uint32_t MAX_PRELOADER_REQUESTS = 1024;
    static const uint32_t PATH_POOL_SIZE = 61440;
    // A path can take two entries, one for its text as given and one for its canonical text, so
    // 768 paths that need both fill the 1536 entries.
    static const uint32_t PATH_TABLE_BUCKETS = 509;
    static const uint32_t PATH_TABLE_CAPACITY = 1536;
    static const uint32_t IN_PROGRESS_BUCKETS = 341;
    // Index 0 is a real request, the root, so the end of a chain needs a negative value.
    static const int16_t  NO_REQUEST = -1;
    // Below this limit (microseconds) UpdatePreloader never sleeps.
    static const uint32_t SHORT_LIMIT = 1000;

    // The two texts point into m_PathPool, which never moves or shrinks, so a copy of this struct
    // stays valid as long as the preloader lives.
    struct RequestPath
    {
        const char*   m_PathText;      // interned, as the caller gave it
        const char*   m_CanonicalText; // interned
        ResourceType* m_ResourceType;  // null when the extension is unknown
        uint64_t      m_PathHash;
        uint64_t      m_CanonicalHash; // key of the factory's resource table
    };

    // The state of a request is spread over its fields. With m_LoadResult pending, a set
    // m_LoadRequest means its file is being read, a set m_Buffer means it waits for its children,
    // and neither means it has not started. Any other m_LoadResult is final. Links are indices
    // into m_Request.
    struct PreloaderRequest
    {
        RequestPath           m_PathDescriptor;
        int16_t               m_Parent;
        int16_t               m_FirstChild;  // children are linked newest first
        int16_t               m_NextSibling;
        // Equals the number of linked children whose m_LoadResult is still pending. A child that
        // becomes final must lower it exactly once, or the parent is created too early or never.
        uint16_t              m_PendingChildCount;
        tnLoadQueue::HRequest m_LoadRequest;
        void*                 m_Buffer;      // kept bytes while waiting for children
        uint32_t              m_BufferSize;
        void*                 m_PreloadData;
        Result                m_LoadResult;
        // When set, the preloader owns one reference to it, which RemoveChildren or
        // DestroyPreloader gives up.
        void*                 m_Resource;
    };

    // A hint waits in this form because the tree belongs to the main thread, while hints come from
    // the load queue's thread. DrainHints turns it into a request.
    struct PendingHint
    {
        RequestPath m_Path;
        int16_t     m_Parent;
    };

    // Holds its own copy of the descriptor, because the request that made the resource may be back
    // on the free list before post-create runs.
    struct PostCreateItem
    {
        PostCreateCallbackParams m_Params;
        ResourceDescriptor       m_ResourceDescriptor;
        bool                     m_DestroyAfter; // a duplicate, destroyed once post-create is done
        uint32_t                 m_ReleaseAfter; // references of the preloader released once it is done
    };

    // Bytes of a user-allocated 64-bit-keyed table: buckets, padded to the
    // entries' alignment, then the entries.
    template <typename VALUE>
    static constexpr uint32_t TableBufferSize(uint32_t buckets, uint32_t capacity)
    {
        // With 4 bytes a bucket, 509 buckets take 2036 bytes, padded to 2040, and 341 buckets take
        // 1364, padded to 1368. The entries then start on an 8-byte boundary, as their 64-bit keys
        // need.
        return (buckets * 4 + 7) / 8 * 8 + capacity * (uint32_t)sizeof(typename tnHashTable<uint64_t, VALUE>::Entry);
    }

    struct ResourcePreloader
    {
        // Guarded by m_Lock: hints arrive from the load queue's thread.
        tnArray<PendingHint>             m_PendingHints;
        tnHashTable<uint64_t, uint32_t>  m_PathTable;  // text hash -> offset in m_PathPool
        // Only grows. Interned texts are not given back before the preloader is deleted.
        uint32_t                         m_PathPoolUsed;
        tnSpinlock::Spinlock             m_Lock;

        // Main thread only from here on.
        tnArray<PendingHint>             m_DrainedHints;
        PreloaderRequest                 m_Request[MAX_PRELOADER_REQUESTS];
        // A stack of unused indices, with its top at m_FreelistSize - 1. The root's index is never
        // on it.
        int16_t                          m_Freelist[MAX_PRELOADER_REQUESTS];
        uint32_t                         m_FreelistSize;
        tnLoadQueue::HQueue              m_LoadQueue;
        HFactory                         m_Factory;
        // Canonical hashes being read, or kept while their children load -> that request.
        tnHashTable<uint64_t, int16_t>   m_InProgress;
        tnBlockAllocator::HContext       m_BlockAllocator;
        // Set when BeginLoad gives no request, and cleared when any load ends. In between, no
        // other request tries to start a read.
        uint8_t                          m_LoadQueueFull : 1;
        uint8_t                          m_CompletionCalled : 1;
        tnArray<PostCreateItem>          m_PostCreateCallbacks;
        // Items before this index have run. Both the index and the array go back to zero once the
        // last item is done.
        uint32_t                         m_PostCreateCallbackIndex;
        // Requests below this index come from the creation paths and keep their resource.
        uint32_t                         m_PersistCount;
        // Takes over the references of dropped creation-path children, so that those resources
        // live until DestroyPreloader.
        tnArray<void*>                   m_PersistedResources;

        char                             m_PathPool[PATH_POOL_SIZE];
        alignas(8) uint8_t               m_PathTableStorage[TableBufferSize<uint32_t>(PATH_TABLE_BUCKETS, PATH_TABLE_CAPACITY)];
        alignas(8) uint8_t               m_InProgressStorage[TableBufferSize<int16_t>(IN_PROGRESS_BUCKETS, MAX_PRELOADER_REQUESTS)];

        explicit ResourcePreloader(HFactory factory)
        : m_PathTable(m_PathTableStorage, PATH_TABLE_BUCKETS, PATH_TABLE_CAPACITY)
        , m_PathPoolUsed(0)
        , m_Lock(0)
        , m_FreelistSize(0)
        , m_LoadQueue(0)
        , m_Factory(factory)
        , m_InProgress(m_InProgressStorage, IN_PROGRESS_BUCKETS, MAX_PRELOADER_REQUESTS)
        , m_BlockAllocator(0)
        , m_LoadQueueFull(0)
        , m_CompletionCalled(0)
        , m_PostCreateCallbackIndex(0)
        , m_PersistCount(0)
        {
            typedef tnHashTable<uint64_t, uint32_t> PathTable;
            typedef tnHashTable<uint64_t, int16_t> InProgressTable;
            // The storage sizes come from TableBufferSize, a separate formula, so the table's own
            // idea of its size is checked against them here.
            TN_ASSERT(PathTable::BufferSize(PATH_TABLE_BUCKETS, PATH_TABLE_CAPACITY) <= sizeof(m_PathTableStorage));
            TN_ASSERT(InProgressTable::BufferSize(IN_PROGRESS_BUCKETS, MAX_PRELOADER_REQUESTS) <= sizeof(m_InProgressStorage));
        }
    };

    // Under m_Lock. Null when the pool or the table is full.
    static const char* InternText(ResourcePreloader* preloader, const char* text, uint64_t hash)
    {
        // The lookup comes before the test for room, so a text that is already stored can still be
        // found when the pool or the table is full.
        uint32_t* offset = preloader->m_PathTable.Get(hash);
        if (offset)
            return &preloader->m_PathPool[*offset];
        uint32_t length = (uint32_t)strlen(text);
        // The extra byte is the terminator. A text is stored whole or not at all, and the table is
        // left unchanged on failure.
        if (preloader->m_PathTable.Full() || preloader->m_PathPoolUsed + length + 1 > PATH_POOL_SIZE)
            return 0;
        uint32_t at = preloader->m_PathPoolUsed;
        memcpy(&preloader->m_PathPool[at], text, length + 1);
        preloader->m_PathTable.Put(hash, at);
        preloader->m_PathPoolUsed += length + 1;
        return &preloader->m_PathPool[at];
    }

    // Runs on the main thread and, for hints, on the load queue's thread.
    static Result MakeRequestPath(ResourcePreloader* preloader, const char* path, RequestPath* out)
    {
        // An unknown or missing extension is not an error in this function: the type stays null
        // and DoPreloaderUpdateOneReq later ends the request with RESULT_UNKNOWN_RESOURCE_TYPE.
        // When the result is not RESULT_OK, out may be only partly filled.
        if (!path)
            return RESULT_INVALID_DATA;
        Result r = CheckPath(path);
        if (r != RESULT_OK)
            return r;
        // The terminator needs a byte too, so the longest accepted path has RESOURCE_PATH_MAX - 1
        // characters.
        if (strlen(path) >= RESOURCE_PATH_MAX)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource path is to long: (%s)", path);
            return RESULT_INVALID_DATA;
        }

        out->m_PathHash = tnHashString64(path);
        out->m_ResourceType = 0;
        // Only the text after the last dot counts: "/a/b.tar.gz" is looked up as "gz".
        const char* dot = strrchr(path, '.');
        if (!dot)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unknown resource type: '%s'. Missing file extension.", path);
        }
        else
        {
            ResourceType* resource_type;
            if (FindTypeByExtension(preloader->m_Factory, dot + 1, &resource_type) == RESULT_OK)
            {
                TN_ASSERT(resource_type->m_CreateFunction);
                out->m_ResourceType = resource_type;
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Unknown resource type: '%s'. Unknown resource type: %s", path, dot + 1);
            }
        }

        char canonical[RESOURCE_PATH_MAX];
        GetCanonicalPath(path, canonical);
        out->m_CanonicalHash = tnHashString64(canonical);

        // The lock covers just the shared pool and table. Hashing, the type lookup and logging are
        // done before it, which keeps the spinning of the other thread short.
        tnSpinlock::ScopedLock lock(&preloader->m_Lock);
        out->m_PathText = InternText(preloader, path, out->m_PathHash);
        if (!out->m_PathText)
            return RESULT_OUT_OF_MEMORY;
        // When the path is already canonical, both hashes are equal and this returns the copy
        // stored a moment ago.
        out->m_CanonicalText = InternText(preloader, canonical, out->m_CanonicalHash);
        if (!out->m_CanonicalText)
            return RESULT_OUT_OF_MEMORY;
        return RESULT_OK;
    }

    // Takes a request from the free list and links it at the head of the parent's children. A path
    // that leads back to an ancestor is still linked, but is final at once with a loop error, and
    // the result is RESULT_OK. Without a free slot nothing is changed.
    static Result AddChildRequest(ResourcePreloader* preloader, int16_t parent_index, const RequestPath* path)
    {
        PreloaderRequest* parent = &preloader->m_Request[parent_index];
        for (int16_t c = parent->m_FirstChild; c != NO_REQUEST; c = preloader->m_Request[c].m_NextSibling)
        {
            // Compares the paths as written. Two spellings of one file therefore become two
            // children, and the second waits for the first through m_InProgress.
            if (preloader->m_Request[c].m_PathDescriptor.m_PathHash == path->m_PathHash)
                return RESULT_ALREADY_REGISTERED;
        }
        if (preloader->m_FreelistSize == 0)
            return RESULT_OUT_OF_MEMORY;

        // The slot may have served an earlier request, so its old links and pointers are cleared
        // before use.
        int16_t index = preloader->m_Freelist[--preloader->m_FreelistSize];
        PreloaderRequest* req = &preloader->m_Request[index];
        // The slot may have served an earlier request, so its old links and pointers must go.
        memset(req, 0, sizeof(*req));
        req->m_PathDescriptor = *path;
        req->m_FirstChild = NO_REQUEST;
        req->m_LoadResult = RESULT_PENDING;
        req->m_NextSibling = parent->m_FirstChild;
        req->m_Parent = parent_index;
        parent->m_FirstChild = index;
        parent->m_PendingChildCount++;

        for (int16_t a = parent_index; a != NO_REQUEST; a = preloader->m_Request[a].m_Parent)
        {
            // Compares canonical hashes, so another spelling of an ancestor's path is caught too.
            // If a hints b and b hints a, the second a sits under b and finds the first a two
            // steps up.
            if (preloader->m_Request[a].m_PathDescriptor.m_CanonicalHash == path->m_CanonicalHash)
            {
                req->m_LoadResult = RESULT_RESOURCE_LOOP_ERROR;
                // Takes back the increment above, because a child that is already final must not
                // be waited for.
                parent->m_PendingChildCount--;
                break;
            }
        }
        return RESULT_OK;
    }

    // Adds the queued hints as children; true when at least one was added.
    static bool DrainHints(ResourcePreloader* preloader)
    {
        tnArray<PendingHint>& drained = preloader->m_DrainedHints;
        {
            tnSpinlock::ScopedLock lock(&preloader->m_Lock);
            uint32_t count = preloader->m_PendingHints.Size();
            if (count == 0)
                return false;
            // Sized before copying, since PushArray needs room for every hint.
            if (drained.Capacity() < count)
                drained.SetCapacity(count);
            drained.SetSize(0);
            // The hints are copied out and the queue is emptied under one lock, so a hint pushed
            // meanwhile is neither lost nor taken twice. The tree is then grown without holding
            // the lock.
            drained.PushArray(preloader->m_PendingHints.Begin(), count);
            preloader->m_PendingHints.SetSize(0);
        }
        bool added = false;
        // A hint that repeats a sibling or finds no free slot is dropped, and the parent does not
        // wait for it.
        for (uint32_t i = 0; i < drained.Size(); ++i)
            added |= AddChildRequest(preloader, drained[i].m_Parent, &drained[i].m_Path) == RESULT_OK;
        // Hints that repeat a sibling or find no free slot are dropped here without a message. The
        // parent then simply does not wait for them.
        drained.SetSize(0);
        return added;
    }

    // Calls the type's destroy function directly instead of Release, because the descriptor is a
    // local copy that the factory does not hold.
    static void DestroyNow(ResourcePreloader* preloader, ResourceDescriptor* descriptor)
    {
        DestroyCallbackParams params;
        params.m_Factory = preloader->m_Factory;
        params.m_Context = descriptor->m_ResourceType->m_Context;
        params.m_Resource = descriptor;
        descriptor->m_ResourceType->m_DestroyFunction(&params);
    }

    static void FreeKeptBuffer(ResourcePreloader* preloader, PreloaderRequest* req)
    {
        if (req->m_Buffer)
        {
            // The block allocator is told the size again on freeing, so m_BufferSize must still be
            // the size that was allocated.
            tnBlockAllocator::Free(preloader->m_BlockAllocator, req->m_Buffer, req->m_BufferSize);
            req->m_Buffer = 0;
            req->m_BufferSize = 0;
        }
    }

    // The post-create item still to run for this object, or null.
    static PostCreateItem* FindWaitingPostCreate(ResourcePreloader* preloader, void* resource)
    {
        tnArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
        for (uint32_t i = preloader->m_PostCreateCallbackIndex; i < items.Size(); ++i)
        {
            // Duplicates are passed over, as their object is a private one that no request refers
            // to. The search starts at the next item to run, so finished items are never matched.
            if (!items[i].m_DestroyAfter && items[i].m_ResourceDescriptor.m_Resource == resource)
                return &items[i];
        }
        return 0;
    }

    // Unlinks every child and returns it to the free list. The parent holds its
    // own references by now, so only the creation paths keep theirs; a child
    // whose post-create has not run yet is released after it.
    static void RemoveChildren(ResourcePreloader* preloader, PreloaderRequest* req)
    {
        while (req->m_FirstChild != NO_REQUEST)
        {
            int16_t index = req->m_FirstChild;
            PreloaderRequest* child = &preloader->m_Request[index];
            // Unlinked before anything else is done, so the loop goes on from the next sibling
            // even though this slot is about to be reused.
            req->m_FirstChild = child->m_NextSibling;

            // Children are stepped only once their parent's bytes are kept, so
            // a dropped child never has a read in flight.
            TN_ASSERT(child->m_LoadRequest == 0);
            // Grandchildren go first, while the child's own slot still holds the head of their
            // chain.
            RemoveChildren(preloader, child);
            if (child->m_Buffer)
            {
                // Its bytes were kept for its children: the file is no longer read.
                const int16_t* holder = preloader->m_InProgress.Get(child->m_PathDescriptor.m_CanonicalHash);
                // Erased only when the entry names this very request, so a read registered by
                // another request for the same file stays registered.
                if (holder && *holder == index)
                    preloader->m_InProgress.Erase(child->m_PathDescriptor.m_CanonicalHash);
            }
            FreeKeptBuffer(preloader, child);

            if (child->m_Resource)
            {
                PostCreateItem* waiting = 0;
                // The order of the cases matters. A creation-path child hands its reference to
                // m_PersistedResources. Another child with post-create still ahead leaves it to
                // that item, which happens when child and parent are created in the same step.
                // Otherwise it is released now.
                if ((uint32_t)index < preloader->m_PersistCount)
                    preloader->m_PersistedResources.Push(child->m_Resource);
                else if ((waiting = FindWaitingPostCreate(preloader, child->m_Resource)) != 0)
                    waiting->m_ReleaseAfter++;
                else
                    Release(preloader->m_Factory, child->m_Resource);
                child->m_Resource = 0;
            }
            // A child dropped before it was final is still in the parent's count, so it is taken
            // out here.
            if (child->m_LoadResult == RESULT_PENDING)
                req->m_PendingChildCount--;
            preloader->m_Freelist[preloader->m_FreelistSize++] = index;
        }
    }

    // Must be called once for each request that leaves the pending state, and not for children cut
    // in AddChildRequest, which are already uncounted. The root has no parent, so nothing happens
    // for it.
    static void FinishPendingChild(ResourcePreloader* preloader, PreloaderRequest* req)
    {
        if (req->m_Parent != NO_REQUEST)
        {
            PreloaderRequest* parent = &preloader->m_Request[req->m_Parent];
            TN_ASSERT(parent->m_PendingChildCount > 0);
            parent->m_PendingChildCount--;
        }
    }

    // Runs the type's create function, gives up the children, then puts the resource into the
    // factory. The buffer may be the load queue's or the kept one. The callers remove the
    // m_InProgress entry and then look at the ancestors, so this must not be called alone.
    static void CreateResource(ResourcePreloader* preloader, PreloaderRequest* req, const void* buffer, uint32_t buffer_size)
    {
        TN_ASSERT(req->m_LoadResult == RESULT_PENDING);
        TN_ASSERT(req->m_PendingChildCount == 0);
        TN_ASSERT(req->m_PathDescriptor.m_ResourceType);

        HFactory factory = preloader->m_Factory;
        ResourceType* type = req->m_PathDescriptor.m_ResourceType;

        ResourceDescriptor descriptor;
        memset(&descriptor, 0, sizeof(descriptor));
        descriptor.m_NameHash = req->m_PathDescriptor.m_CanonicalHash;
        descriptor.m_FileSize = buffer_size;
        descriptor.m_ResourceType = type;
        // This one reference is the preloader's own, held through m_Resource of the request.
        descriptor.m_ReferenceCount = 1;

        CreateCallbackParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_Filename = req->m_PathDescriptor.m_PathText;
        params.m_Buffer = buffer;
        params.m_BufferSize = buffer_size;
        params.m_PreloadData = req->m_PreloadData;
        params.m_Resource = &descriptor;
        // The children are still linked and referenced during this call, so the type can find them
        // in the factory.
        Result result = type->m_CreateFunction(&params);
        // Does nothing when the bytes belong to the load queue. In that case the caller frees the
        // load.
        FreeKeptBuffer(preloader, req);

        // Remembers the item's place, because whether the object is a duplicate is known only
        // further down.
        int32_t post_create_index = -1;
        if (result == RESULT_OK && type->m_PostCreateFunction)
        {
            tnArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
            if (items.Full())
                items.OffsetCapacity(128);
            PostCreateItem item;
            item.m_Params.m_Factory = factory;
            item.m_Params.m_Context = type->m_Context;
            item.m_Params.m_PreloadData = req->m_PreloadData;
            item.m_Params.m_Resource = 0; // pointed at the item's copy when it runs
            item.m_ResourceDescriptor = descriptor;
            item.m_DestroyAfter = false;
            item.m_ReleaseAfter = 0;
            post_create_index = (int32_t)items.Size();
            items.Push(item);
        }

        // The data has been handed to the create function and, where there is one, to the
        // post-create item. The request must not refer to it any longer.
        req->m_PreloadData = 0;
        req->m_LoadResult = result;
        FinishPendingChild(preloader, req);
        // Done for a failed creation as well, so the children's slots and references are given
        // back either way.
        RemoveChildren(preloader, req);

        if (result != RESULT_OK)
            return;

        bool duplicate = false;
        // The file may have entered the factory since this request was checked before its read.
        // The resource already there wins: the request takes a reference to it and the new object
        // is thrown away.
        ResourceDescriptor* existing = FindDescriptorByHash(factory, descriptor.m_NameHash);
        if (existing)
        {
            AddReference(factory, existing->m_Resource);
            req->m_Resource = existing->m_Resource;
            duplicate = true;
        }
        else
        {
            Result r = InsertLoadedResource(factory, req->m_PathDescriptor.m_CanonicalText, descriptor.m_NameHash, &descriptor);
            if (r == RESULT_OK)
                req->m_Resource = descriptor.m_Resource;
            else
            {
                // The object was made but could not be entered, so the request ends with that
                // error and the object is destroyed like a duplicate.
                req->m_LoadResult = r;
                duplicate = true;
            }
        }

        if (duplicate)
        {
            // An object with a post-create step must pass through it before it is destroyed, so it
            // is only marked here.
            if (post_create_index >= 0)
                preloader->m_PostCreateCallbacks[post_create_index].m_DestroyAfter = true;
            else
                DestroyNow(preloader, &descriptor);
        }
    }

    // Creates the ancestors that now wait for nobody, from the nearest up.
    static void CreateParentsIfReady(ResourcePreloader* preloader, PreloaderRequest* req)
    {
        // If a waits only for b and b only for c, the end of c creates b and then a in this one
        // call. Creating a parent puts its children back on the free list, so callers must not
        // touch their request afterwards.
        while (req->m_Parent != NO_REQUEST)
        {
            PreloaderRequest* parent = &preloader->m_Request[req->m_Parent];
            // A parent with a null buffer has not had its own file kept yet, and one that is no
            // longer pending has already been dealt with.
            if (parent->m_PendingChildCount != 0 || parent->m_LoadResult != RESULT_PENDING || parent->m_Buffer == 0)
                return;
            // The result is not looked at: a parent that fails is final too, and its own parent
            // may now be ready.
            CreateResource(preloader, parent, parent->m_Buffer, parent->m_BufferSize);
            preloader->m_InProgress.Erase(parent->m_PathDescriptor.m_CanonicalHash);
            req = parent;
        }
    }

    // The request is final without a resource of its own making.
    static void FinishRequest(ResourcePreloader* preloader, PreloaderRequest* req, Result result)
    {
        req->m_LoadResult = result;
        // The children go while the request is still linked. A parent created below would
        // otherwise return this slot first.
        RemoveChildren(preloader, req);
        FinishPendingChild(preloader, req);
        CreateParentsIfReady(preloader, req);
    }

    static bool PreloaderUpdateOneItem(ResourcePreloader* preloader, int16_t index);

    // A request that waits for another request's read of the same file closes a
    // loop when that request, through its pending children and their own waits,
    // waits for an ancestor of the waiting one: siblings that need each other.
    // Nothing would ever finish, so the wait is cut as a loop.
    static bool WaitClosesALoop(ResourcePreloader* preloader, int16_t index)
    {
        uint8_t ancestor[MAX_PRELOADER_REQUESTS] = { 0 };
        // Only ancestors matter as targets, because they cannot finish before the request at index
        // does.
        for (int16_t a = preloader->m_Request[index].m_Parent; a != NO_REQUEST; a = preloader->m_Request[a].m_Parent)
            ancestor[a] = 1;

        uint8_t seen[MAX_PRELOADER_REQUESTS] = { 0 };
        int16_t stack[MAX_PRELOADER_REQUESTS];
        uint32_t depth = 0;
        // The caller has just found this entry, so it is not null.
        const int16_t* holder = preloader->m_InProgress.Get(preloader->m_Request[index].m_PathDescriptor.m_CanonicalHash);
        stack[depth++] = *holder;
        // Each request is marked before it is pushed, so none is pushed twice and the stack cannot
        // outgrow MAX_PRELOADER_REQUESTS.
        seen[*holder] = 1;
        while (depth > 0)
        {
            int16_t n = stack[--depth];
            // Say a has children b and c, b hints c and c hints b. For the c under b, the
            // ancestors are b and a, and the holder is the c under a. Its pending child b leads to
            // the holder of b, which is an ancestor, so the wait is a loop.
            if (ancestor[n])
                return true;
            const PreloaderRequest* req = &preloader->m_Request[n];
            if (req->m_LoadResult != RESULT_PENDING || req->m_LoadRequest || !req->m_PathDescriptor.m_ResourceType)
                continue; // finished, or it will finish by itself
            if (req->m_Buffer)
            {
                // A request with kept bytes waits for all of its pending children, so each of them
                // is followed.
                for (int16_t c = req->m_FirstChild; c != NO_REQUEST; c = preloader->m_Request[c].m_NextSibling)
                {
                    if (!seen[c] && preloader->m_Request[c].m_LoadResult == RESULT_PENDING)
                    {
                        seen[c] = 1;
                        stack[depth++] = c;
                    }
                }
                continue;
            }
            // A request that has not started waits for whoever is reading its file. Without such a
            // holder it can start by itself and blocks nobody.
            const int16_t* h = preloader->m_InProgress.Get(req->m_PathDescriptor.m_CanonicalHash);
            if (h && !seen[*h])
            {
                seen[*h] = 1;
                stack[depth++] = *h;
            }
        }
        return false;
    }

    // One unit of work on a pending request. True when the tree changed (a
    // resource was created, a read started or a request became final).
    static bool DoPreloaderUpdateOneReq(ResourcePreloader* preloader, int16_t index)
    {
        TN_PROFILE("Resource", "DoPreloaderUpdateOneReq");
        PreloaderRequest* req = &preloader->m_Request[index];
        HFactory factory = preloader->m_Factory;

        if (!req->m_PathDescriptor.m_ResourceType)
        {
            // An unknown type ends just this request. Its parent is still created once its other
            // children are done.
            FinishRequest(preloader, req, RESULT_UNKNOWN_RESOURCE_TYPE);
            return true;
        }

        if (req->m_LoadRequest)
        {
            void* buffer = 0;
            uint32_t buffer_size = 0;
            tnLoadQueue::LoadResult load_result;
            // Still reading. False lets the walk go on to the siblings.
            if (tnLoadQueue::EndLoad(preloader->m_LoadQueue, req->m_LoadRequest, &buffer, &buffer_size, &load_result) == tnLoadQueue::RESULT_PENDING)
                return false;

            // A load has ended, so there will be room in the queue once it is freed below.
            preloader->m_LoadQueueFull = 0;
            // The preload function has run by now and its hints may still be queued. They must
            // become children before the test for children below, or the resource would be created
            // without waiting for them.
            DrainHints(preloader);
            req->m_PreloadData = load_result.m_PreloadData;

            Result failure = RESULT_OK;
            // A failed read takes precedence over the result of the preload function.
            if (load_result.m_LoadResult != RESULT_OK)
                failure = (Result)load_result.m_LoadResult;
            else if (load_result.m_PreloadResult != RESULT_OK)
                failure = (Result)load_result.m_PreloadResult;

            if (failure != RESULT_OK)
            {
                // The load is freed and its handle cleared before FinishRequest, which may drop
                // this request through its parent. RemoveChildren asserts that a dropped child has
                // no load.
                tnLoadQueue::FreeLoad(preloader->m_LoadQueue, req->m_LoadRequest);
                req->m_LoadRequest = 0;
                preloader->m_InProgress.Erase(req->m_PathDescriptor.m_CanonicalHash);
                FinishRequest(preloader, req, failure);
                return true;
            }

            // Both tests are needed. Children cut as loops are linked but not counted, and such a
            // request takes the longer way through a kept buffer, where PreloaderUpdateOneItem
            // creates it.
            if (req->m_PendingChildCount == 0 && req->m_FirstChild == NO_REQUEST)
            {
                // The bytes are used straight from the load queue, so the load may be freed only
                // after this call.
                CreateResource(preloader, req, buffer, buffer_size);
                preloader->m_InProgress.Erase(req->m_PathDescriptor.m_CanonicalHash);
                tnLoadQueue::FreeLoad(preloader->m_LoadQueue, req->m_LoadRequest);
                req->m_LoadRequest = 0;
                // Comes last, because it may put this request back on the free list.
                CreateParentsIfReady(preloader, req);
                return true;
            }

            // Keep the bytes so that the queue slot is free for the children.
            req->m_Buffer = tnBlockAllocator::Allocate(preloader->m_BlockAllocator, buffer_size);
            memcpy(req->m_Buffer, buffer, buffer_size);
            req->m_BufferSize = buffer_size;
            tnLoadQueue::FreeLoad(preloader->m_LoadQueue, req->m_LoadRequest);
            req->m_LoadRequest = 0;
            return false;
        }

        // From here on the work is in the children. The last of them to finish creates this
        // request through CreateParentsIfReady.
        if (req->m_Buffer)
            return PreloaderUpdateOneItem(preloader, req->m_FirstChild);

        ResourceDescriptor* rd = FindDescriptorByHash(factory, req->m_PathDescriptor.m_CanonicalHash);
        if (rd)
        {
            // Already in the factory, perhaps through another request that this one was waiting
            // for. Taking a reference replaces the read.
            AddReference(factory, rd->m_Resource);
            req->m_Resource = rd->m_Resource;
            FinishRequest(preloader, req, RESULT_OK);
            return true;
        }

        if (preloader->m_LoadQueueFull)
            return false;
        // One read per file at a time: another request for it waits for the factory.
        if (preloader->m_InProgress.Get(req->m_PathDescriptor.m_CanonicalHash))
        {
            // When the reading request ends, its entry is erased and this one looks again. It then
            // finds the resource in the factory or, if that creation failed, reads the file
            // itself.
            if (!WaitClosesALoop(preloader, index))
                return false;
            FinishRequest(preloader, req, RESULT_RESOURCE_LOOP_ERROR);
            return true;
        }

        ResourceType* type = req->m_PathDescriptor.m_ResourceType;
        tnLoadQueue::PreloadInfo info;
        info.m_Function = type->m_PreloadFunction;
        info.m_HintInfo.m_Preloader = preloader;
        // Travels with the load, so that HintPreload can attach hints to this request. The slot
        // cannot be reused meanwhile, as a request with a load in flight is not dropped.
        info.m_HintInfo.m_Parent = index;
        info.m_Context = type->m_Context;
        req->m_LoadRequest = tnLoadQueue::BeginLoad(preloader->m_LoadQueue, req->m_PathDescriptor.m_PathText,
                                                     req->m_PathDescriptor.m_CanonicalText, &info);
        // No handle means that the queue has no room. The request stays as it was and is tried
        // again after a load has ended.
        if (!req->m_LoadRequest)
        {
            preloader->m_LoadQueueFull = 1;
            return false;
        }
        // Registered only once the read has really started, or the others would wait for a read
        // that never comes.
        preloader->m_InProgress.Put(req->m_PathDescriptor.m_CanonicalHash, index);
        return true;
    }

    static bool PreloaderUpdateOneItem(ResourcePreloader* preloader, int16_t index)
    {
        TN_PROFILE("Resource", "PreloaderUpdateOneItem");
        // A true answer may have unlinked this chain: stop walking at once.
        while (index != NO_REQUEST)
        {
            PreloaderRequest* req = &preloader->m_Request[index];
            if (req->m_LoadResult == RESULT_PENDING)
            {
                if (DoPreloaderUpdateOneReq(preloader, index))
                    return true;
            }
            else if (req->m_LoadResult == RESULT_RESOURCE_LOOP_ERROR && req->m_Parent != NO_REQUEST)
            {
                // Covers a parent whose hints were all cut as loops. If a hints only itself, its
                // child is final from the start and no child is left to trigger the creation, so
                // it is done when the walk meets that child.
                PreloaderRequest* parent = &preloader->m_Request[req->m_Parent];
                if (parent->m_PendingChildCount == 0 && parent->m_LoadResult == RESULT_PENDING && parent->m_Buffer)
                {
                    CreateResource(preloader, parent, parent->m_Buffer, parent->m_BufferSize);
                    preloader->m_InProgress.Erase(parent->m_PathDescriptor.m_CanonicalHash);
                    CreateParentsIfReady(preloader, parent);
                    // The creation has removed the parent's children, this request among them, so
                    // its m_NextSibling must not be read.
                    return true;
                }
            }
            index = req->m_NextSibling;
        }
        return false;
    }

    // Names the root first and adds the other paths as its children. If the root's path is bad,
    // the preloader is still returned and UpdatePreloader reports the error. Other bad or repeated
    // names are skipped.
    HPreloader CreatePreloaderWithHints(HFactory factory, const char** names, uint32_t name_count)
    {
        TN_ASSERT(name_count >= 1);
        ResourcePreloader* preloader = new ResourcePreloader(factory);

        PreloaderRequest* root = &preloader->m_Request[0];
        memset(root, 0, sizeof(*root));
        Result r = MakeRequestPath(preloader, names[0], &root->m_PathDescriptor);
        root->m_LoadResult = r == RESULT_OK ? RESULT_PENDING : r;
        root->m_Parent = NO_REQUEST;
        root->m_FirstChild = NO_REQUEST;
        root->m_NextSibling = NO_REQUEST;

        // Indices are handed out 1, 2, 3, ... first.
        for (uint32_t i = 0; i < MAX_PRELOADER_REQUESTS - 1; ++i)
            preloader->m_Freelist[i] = (int16_t)(MAX_PRELOADER_REQUESTS - 1 - i);
        preloader->m_FreelistSize = MAX_PRELOADER_REQUESTS - 1;

        preloader->m_PersistCount = 1;
        for (uint32_t i = 1; i < name_count && root->m_LoadResult == RESULT_PENDING; ++i)
        {
            RequestPath path;
            // Counted only when a slot was taken. For the paths a, b, b, c, b gets index 1, the
            // second b is refused and c gets index 2, so m_PersistCount is 3 and both indices lie
            // below it.
            if (MakeRequestPath(preloader, names[i], &path) == RESULT_OK && AddChildRequest(preloader, 0, &path) == RESULT_OK)
                preloader->m_PersistCount++;
        }

        preloader->m_PendingHints.SetCapacity(32);
        preloader->m_PostCreateCallbacks.SetCapacity(128);
        preloader->m_PersistedResources.SetCapacity(name_count);
        // Created after the tree and the arrays are set up, so no hint can arrive before there is
        // a place for it.
        preloader->m_LoadQueue = tnLoadQueue::CreateQueue(factory);
        preloader->m_BlockAllocator = tnBlockAllocator::CreateContext();
        return preloader;
    }

    HPreloader CreatePreloader(HFactory factory, const char* name)
    {
        return CreatePreloaderWithHints(factory, &name, 1);
    }

    // Called from a type's preload function. True means only that the hint was queued: DrainHints
    // may still drop it as a repeat or for want of a slot.
    bool HintPreload(PreloadParentInfo* info, const char* name)
    {
        if (!info || !name)
            return false;
        ResourcePreloader* preloader = info->m_Preloader;
        PendingHint hint;
        if (MakeRequestPath(preloader, name, &hint.m_Path) != RESULT_OK)
            return false;
        hint.m_Parent = info->m_Parent;

        // MakeRequestPath takes and releases the same lock, so it has to be done before this
        // point.
        tnSpinlock::ScopedLock lock(&preloader->m_Lock);
        if (preloader->m_PendingHints.Full())
            preloader->m_PendingHints.OffsetCapacity(32);
        preloader->m_PendingHints.Push(hint);
        return true;
    }

    // Runs the next post-create item; true when it is done.
    static bool RunPostCreate(ResourcePreloader* preloader)
    {
        PostCreateItem* item = &preloader->m_PostCreateCallbacks[preloader->m_PostCreateCallbackIndex];
        ResourceType* type = item->m_ResourceDescriptor.m_ResourceType;
        // Set only now, because the array may have moved its items when it grew.
        item->m_Params.m_Resource = &item->m_ResourceDescriptor;
        Result r = type->m_PostCreateFunction(&item->m_Params);
        // The item stays at the front and is called again on a later round. No other item
        // overtakes it.
        if (r == RESULT_PENDING)
            return false;

        if (item->m_DestroyAfter)
        {
            DestroyNow(preloader, &item->m_ResourceDescriptor);
        }
        else
        {
            if (item->m_ResourceDescriptor.m_ResourceSize != 0)
            {
                ResourceDescriptor* rd = FindDescriptorByHash(preloader->m_Factory, item->m_ResourceDescriptor.m_NameHash);
                // The post-create function wrote the size into the item's copy. It is carried over
                // only if the factory still has this same object under that hash.
                if (rd && rd->m_Resource == item->m_ResourceDescriptor.m_Resource)
                    rd->m_ResourceSize = item->m_ResourceDescriptor.m_ResourceSize;
            }
            // The references left by RemoveChildren are released last, since the release may
            // destroy the resource used above.
            for (uint32_t i = 0; i < item->m_ReleaseAfter; ++i)
                Release(preloader->m_Factory, item->m_ResourceDescriptor.m_Resource);
        }

        PreloaderRequest* root = &preloader->m_Request[0];
        if (root->m_LoadResult == RESULT_OK)
            root->m_LoadResult = r;

        preloader->m_PostCreateCallbackIndex++;
        if (preloader->m_PostCreateCallbackIndex == preloader->m_PostCreateCallbacks.Size())
        {
            preloader->m_PostCreateCallbacks.SetSize(0);
            preloader->m_PostCreateCallbackIndex = 0;
        }
        return true;
    }

    static uint64_t SystemNow(void*)
    {
        return tnTime::GetMonotonicTime();
    }

    static void SystemSleep(void*, uint32_t microseconds)
    {
        tnTime::Sleep(microseconds);
    }

    static const PreloaderClock SYSTEM_CLOCK = { SystemNow, SystemSleep, 0 };
    static PreloaderClock g_Clock = SYSTEM_CLOCK;

    void SetPreloaderClock(const PreloaderClock* clock)
    {
        // Null brings back the system clock.
        g_Clock = clock ? *clock : SYSTEM_CLOCK;
    }

    // Does one piece of work a round until the tree is final, the time is up or nothing moves.
    // Post-create items go before the tree. The time is checked at the end of a round, so even a
    // limit of 0 does one piece of work.
    Result UpdatePreloader(HPreloader preloader, FPreloaderComplete complete_callback, void* user_data, uint32_t soft_time_limit)
    {
        TN_PROFILE("Resource", "UpdatePreloader");
        // A copy, so one call measures with the same clock throughout, even if a callback sets
        // another.
        const PreloaderClock clock = g_Clock;
        uint64_t start = clock.m_Now(clock.m_Context);
        bool short_pass = soft_time_limit < SHORT_LIMIT;
        uint32_t idle = 0;
        PreloaderRequest* root = &preloader->m_Request[0];

        for (;;)
        {
            bool progress = false;
            bool post_create_waiting = preloader->m_PostCreateCallbackIndex < preloader->m_PostCreateCallbacks.Size();
            if (post_create_waiting)
            {
                progress = RunPostCreate(preloader);
            }
            else if (root->m_LoadResult == RESULT_PENDING)
            {
                progress = PreloaderUpdateOneItem(preloader, 0);
            }
            else if (!preloader->m_CompletionCalled)
            {
                // Done, however long the completion took.
                preloader->m_CompletionCalled = 1;
                // The completion runs only for a successful root. A false answer turns the result
                // into RESULT_NOT_LOADED, which later calls return as well.
                if (root->m_LoadResult == RESULT_OK && complete_callback && !complete_callback(user_data))
                    root->m_LoadResult = RESULT_NOT_LOADED;
                return root->m_LoadResult;
            }
            else
            {
                return root->m_LoadResult;
            }

            if (!progress)
                progress = DrainHints(preloader);

            uint64_t elapsed = clock.m_Now(clock.m_Context) - start;
            if (progress)
            {
                idle = 0;
            }
            else if (short_pass)
            {
                // A short pass gives up after four idle rounds in a row. Any progress starts the
                // count again.
                if (++idle == 4)
                    return RESULT_PENDING;
            }
            else if (elapsed + SHORT_LIMIT > soft_time_limit)
            {
                // With a limit of 3000, an idle round at 1500 sleeps 1000, since 2500 still fits.
                // At 2600 another full sleep would overrun, so it sleeps 1 and goes on as a short
                // pass.
                clock.m_Sleep(clock.m_Context, 1);
                short_pass = true;
            }
            else
            {
                clock.m_Sleep(clock.m_Context, SHORT_LIMIT);
            }

            if (clock.m_Now(clock.m_Context) - start > soft_time_limit)
                return RESULT_PENDING;
        }
    }

    void DestroyPreloader(HPreloader preloader)
    {
        // Each pass may take up to a second. The loop ends only when the root is final and no
        // post-create is waiting, so no read or callback can still use the preloader when it is
        // deleted.
        while (UpdatePreloader(preloader, 0, 0, 1000000) == RESULT_PENDING)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Waiting for preloader to complete.");

        PreloaderRequest* root = &preloader->m_Request[0];
        if (preloader->m_PersistedResources.Full())
            preloader->m_PersistedResources.OffsetCapacity(1);
        // The root's resource may be null after a failure, which is why the loop below tests each
        // entry.
        preloader->m_PersistedResources.Push(root->m_Resource);
        for (uint32_t i = 0; i < preloader->m_PersistedResources.Size(); ++i)
        {
            if (preloader->m_PersistedResources[i])
                Release(preloader->m_Factory, preloader->m_PersistedResources[i]);
        }

        // All requests but the root must be back on the free list, which shows that the whole tree
        // was taken down.
        TN_ASSERT(preloader->m_FreelistSize == (MAX_PRELOADER_REQUESTS - 1));
        tnLoadQueue::DeleteQueue(preloader->m_LoadQueue);
        tnBlockAllocator::DeleteContext(preloader->m_BlockAllocator);
        delete preloader;
    }
}
