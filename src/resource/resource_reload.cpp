// Reload and replacement of loaded resources: by path through the source,
// from bytes or a decoded message handed in, the reload listeners, and the
// "@resource" socket whose reload messages name the paths to reload.
#include <string.h>
#include "resource/resource_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_cache.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/diag/profile.h"
#include "resource/resource_private.h"

namespace tnResource
{
    // Replaces the content of resources that are already loaded, so that their users keep the same
    // descriptor. One route takes a path and reads its bytes through the source; the other takes a
    // path hash with bytes or a decoded message handed in. Both find the descriptor by hash, run
    // the type's recreate callback, bring the object table up to date and then tell the listeners,
    // in that order and under the load mutex. Messages sent to the socket end up on the path
    // route, one path at a time.
    static const char* RESOURCE_SOCKET_NAME = "@resource";
    static const uint32_t RELOAD_LISTENER_GROWTH = 128;

    // Reloads by path ask the host again for every file.
    static void SetCachePolicy(Factory* factory, int policy)
    {
        if (factory->m_HttpCache)
            tnHttpCache::SetVerifyPolicy(factory->m_HttpCache, policy);
    }

    // The object table follows a recreate that handed back a new object, so
    // that the users a listener told can release it.
    static void UpdateResourceToHash(Factory* factory, void* old_resource, const ResourceDescriptor* rd)
    {
        // A recreate that refilled the old object in place leaves the pointer, and so the table's
        // key, as it was.
        if (rd->m_Resource == old_resource)
            return;
        // Erasing first keeps the number of entries unchanged, so Put needs no extra room. When
        // object A is replaced by B, key A goes and B takes over the same path hash.
        factory->m_ResourceToHash.Erase((uintptr_t)old_resource);
        factory->m_ResourceToHash.Put((uintptr_t)rd->m_Resource, rd->m_NameHash);
    }

    static void CallReloadListeners(Factory* factory, ResourceDescriptor* rd, const char* name, uint64_t name_hash)
    {
        tnArray<ReloadListener>* listeners = factory->m_ReloadListeners;
        if (!listeners)
            return;
        // Size is read again each round: a listener may add or remove listeners.
        for (uint32_t i = 0; i < listeners->Size(); ++i)
        {
            // A copy, not a reference: the callback may add a listener, which can move the array's
            // storage while this entry is in use.
            ReloadListener listener = (*listeners)[i];
            ReloadedCallbackParams params;
            params.m_UserData = listener.m_UserData;
            params.m_Resource = rd;
            params.m_Name = name;
            params.m_NameHash = name_hash;
            listener.m_Callback(&params);
        }
    }

    // The caller holds the load mutex. *descriptor is the live descriptor,
    // or null when the path is not loaded.
    static Result ReloadPath(Factory* factory, const char* name, ResourceDescriptor** descriptor)
    {
        char canonical_path[RESOURCE_PATH_MAX];
        uint32_t canonical_length = GetCanonicalPath(name, canonical_path);
        // The factory's tables are keyed by the hash of the canonical path. The text as given
        // still goes to the loader, the recreate callback and the listeners.
        uint64_t path_hash = tnHashBuffer64(canonical_path, canonical_length);
        ResourceDescriptor* rd = factory->m_Resources.Get(path_hash);
        *descriptor = rd;
        if (!rd)
            return RESULT_RESOURCE_NOT_FOUND;
        ResourceType* type = rd->m_ResourceType;
        // Tested before the load, so a type that cannot be recreated costs no read.
        if (!type->m_RecreateFunction)
            return RESULT_NOT_SUPPORTED;

        ResetLoadBuffer(factory);
        uint32_t file_size = 0;
        Result r = LoadResource(factory, canonical_path, name, &file_size, &factory->m_Buffer);
        if (r != RESULT_OK)
            return r;

        // Remembered now because the callback may store a new object in rd->m_Resource while the
        // table is still keyed by the old one.
        void* resource = rd->m_Resource;
        // Cleared so that a non-null value after the callback means that this recreate left an old
        // object to destroy.
        rd->m_OldResource = 0;
        RecreateCallbackParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_NameHash = path_hash;
        params.m_Filename = name;
        // Points into the factory's shared load buffer, which later loads overwrite, so the
        // callback must copy what it wants to keep.
        params.m_Buffer = factory->m_Buffer.Begin();
        params.m_BufferSize = file_size;
        params.m_Message = 0;
        params.m_Resource = rd;
        r = type->m_RecreateFunction(&params);
        if (r != RESULT_OK)
            return r;

        rd->m_FileSize = file_size;
        UpdateResourceToHash(factory, resource, rd);
        // The old object still exists here, so listeners can let go of it before it is destroyed
        // below.
        CallReloadListeners(factory, rd, name, path_hash);

        if (!rd->m_OldResource)
            return RESULT_OK;
        // The destroy callback works on a descriptor, so it gets a copy that points at the old
        // object. If recreate turned A into B, the copy holds A while rd goes on holding B.
        ResourceDescriptor old = *rd;
        old.m_Resource = rd->m_OldResource;
        old.m_OldResource = 0;
        DestroyCallbackParams destroy_params;
        destroy_params.m_Factory = factory;
        destroy_params.m_Context = type->m_Context;
        destroy_params.m_Resource = &old;
        // The new object is already in place and announced, so an error from here concerns only
        // the disposal of the old one.
        r = type->m_DestroyFunction(&destroy_params);
        rd->m_OldResource = 0;
        return r;
    }

    static void LogReloadOutcome(Result result, const char* name, const ResourceDescriptor* rd)
    {
        switch (result)
        {
            case RESULT_OK:
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, "RESOURCE", "%s was successfully reloaded.", name);
                break;
            case RESULT_NOT_SUPPORTED:
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Reloading of resource type %s not supported.",
                             rd ? rd->m_ResourceType->m_Extension : name);
                break;
            case RESULT_FORMAT_ERROR:
            case RESULT_CONSTANT_ERROR:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "%s has invalid format and could not be reloaded.", name);
                break;
            case RESULT_OUT_OF_MEMORY:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Not enough memory to reload %s.", name);
                break;
            case RESULT_RESOURCE_NOT_FOUND:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "%s could not be reloaded since it was never loaded before.", name);
                break;
            // Codes without a text of their own are logged as numbers, for example RESULT_IO_ERROR
            // from a failed read.
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "%s could not be reloaded, unknown error: %d.", name, (int)result);
                break;
        }
    }

    // One path under the load mutex, with the outcome logged.
    static Result ReloadLogged(Factory* factory, const char* name, ResourceDescriptor** descriptor)
    {
        // Held over the policy change, the reload and the change back, so no other load under this
        // mutex runs with the temporary policy.
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        SetCachePolicy(factory, tnHttpCache::POLICY_REVALIDATE);
        ResourceDescriptor* rd = 0;
        Result r = ReloadPath(factory, name, &rd);
        LogReloadOutcome(r, name, rd);
        SetCachePolicy(factory, tnHttpCache::POLICY_TRUST_VERIFIED);
        if (descriptor)
            *descriptor = rd;
        return r;
    }

    Result Reload(HFactory factory, const char* name, ResourceDescriptor** descriptor)
    {
        return ReloadLogged(factory, name, descriptor);
    }

    // Set and SetResource: neither m_OldResource nor m_FileSize is touched.
    static Result Replace(Factory* factory, uint64_t hashed_name, const void* data, uint32_t datasize, const void* message)
    {
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        ResourceDescriptor* rd = factory->m_Resources.Get(hashed_name);
        if (!rd)
            return RESULT_RESOURCE_NOT_FOUND;
        ResourceType* type = rd->m_ResourceType;
        if (!type->m_RecreateFunction)
            return RESULT_NOT_SUPPORTED;

        void* resource = rd->m_Resource;
        RecreateCallbackParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_NameHash = hashed_name;
        params.m_Filename = 0;
        // One form is filled in: Set gives data with its size and a null message, SetResource
        // gives a message with null data and size 0.
        params.m_Buffer = data;
        params.m_BufferSize = datasize;
        params.m_Message = message;
        params.m_Resource = rd;
        Result r = type->m_RecreateFunction(&params);
        if (r != RESULT_OK)
            return r;
        UpdateResourceToHash(factory, resource, rd);
        CallReloadListeners(factory, rd, 0, hashed_name);
        return RESULT_OK;
    }

    Result Set(HFactory factory, uint64_t hashed_name, const void* data, uint32_t datasize)
    {
        TN_PROFILE("Resource", "Set");
        TN_ASSERT(data);
        TN_ASSERT(datasize > 0);
        return Replace(factory, hashed_name, data, datasize, 0);
    }

    Result SetResource(HFactory factory, uint64_t hashed_name, const void* message)
    {
        TN_PROFILE("Resource", "SetResource");
        TN_ASSERT(message);
        return Replace(factory, hashed_name, 0, 0, message);
    }

    void AddReloadListener(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        tnArray<ReloadListener>* listeners = factory->m_ReloadListeners;
        if (!listeners)
            return;
        // Room is made before Push. A pair added twice is stored twice and called twice.
        if (listeners->Full())
            listeners->OffsetCapacity(RELOAD_LISTENER_GROWTH);
        ReloadListener listener = { callback, user_data };
        listeners->Push(listener);
    }

    void RemoveReloadListener(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        tnArray<ReloadListener>* listeners = factory->m_ReloadListeners;
        if (!listeners)
            return;
        uint32_t i = 0;
        // EraseSwap fills place i with the last entry, so i advances only past entries that are
        // kept. Removing A from [A, B, A] gives [A, B], then [B].
        while (i < listeners->Size())
        {
            const ReloadListener& listener = (*listeners)[i];
            if (listener.m_Callback == callback && listener.m_UserData == user_data)
                listeners->EraseSwap(i);
            else
                ++i;
        }
    }

    // A reload message in the relocatable form the script runtime posts: the
    // array and every path are offsets from the payload's start. Any thread
    // may post to the socket, so every offset is checked against the payload.
    static void HandleReloadMessage(Factory* factory, const tnMessage::Message* message)
    {
        const uint8_t* payload = message->m_Data;
        uint32_t size = message->m_DataSize;
        tnResourceTDF::Reload reload;
        if (size < sizeof(reload))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Malformed reload message sent to socket '%s'.", RESOURCE_SOCKET_NAME);
            return;
        }
        memcpy(&reload, payload, sizeof(reload));
        uintptr_t array_offset = (uintptr_t)reload.m_Resources.m_Data;
        uint32_t count = reload.m_Resources.m_ArrayCount;
        // The offset is compared first so that the subtraction cannot wrap, and dividing the room
        // avoids an overflowing product. With 8-byte entries, a payload of 64 bytes and the array
        // at 16 leave (64 - 16) / 8 = 6 paths, so a count of 7 is refused.
        if (count > 0 && (array_offset > size || count > (size - array_offset) / sizeof(uintptr_t)))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Malformed reload message sent to socket '%s'.", RESOURCE_SOCKET_NAME);
            return;
        }

        for (uint32_t i = 0; i < count; ++i)
        {
            uintptr_t path_offset;
            memcpy(&path_offset, payload + array_offset + i * sizeof(uintptr_t), sizeof(path_offset));
            // The path is used in place as a C string, so its terminating zero must also lie
            // inside the payload.
            if (path_offset >= size || !memchr(payload + path_offset, 0, size - path_offset))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Malformed reload message sent to socket '%s'.", RESOURCE_SOCKET_NAME);
                return;
            }
            // The result is dropped once logged, so one path that fails to reload does not hold
            // back the rest.
            ReloadLogged(factory, (const char*)payload + path_offset, 0);
        }
    }

    static void DispatchResourceMessage(tnMessage::Message* message, void* user_data)
    {
        Factory* factory = (Factory*)user_data;
        if (message->m_Descriptor == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Only system messages can be sent to the '%s' socket.\n", RESOURCE_SOCKET_NAME);
            return;
        }
        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        // The type is recognised by the address of its descriptor, not by its name.
        if (desc != tnResourceTDF::Reload::m_TDFDescriptor)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Unknown message '%s' sent to socket '%s'.\n", desc->m_Name,
                         RESOURCE_SOCKET_NAME);
            return;
        }
        HandleReloadMessage(factory, message);
    }

    void DispatchFactoryMessages(HFactory factory)
    {
        tnMessage::Dispatch(factory->m_Socket, DispatchResourceMessage, factory);
    }
}
