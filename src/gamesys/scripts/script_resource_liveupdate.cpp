// The live-update functions of the `resource` module. Failures are logged
// and reported to the script's callback, which runs once, protected, on the
// main thread, and is deleted after the call; a store still pending when its
// state is finalised is freed without a call.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/scripts/script_resource.h"
#include "liveupdate/liveupdate.h"
#include "resource/resource_archive.h"
#include "script/script.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // Lets scripts store single resources, manifests and archives and hear the outcome through a
    // callback. Resource and archive stores each become a StoreRequest on a shared pending list,
    // which goes to the live-update service with OnStored as its completion. OnStored takes the
    // request off the list, calls the script and frees everything. A start that fails at once goes
    // through OnStored too, so there is one way out. A manifest store finishes inside the call and
    // uses no request.
    static const uint32_t BLOB_HEADER_SIZE = 16;

    // A store that the live-update service holds until its completion runs.
    // A resource's digest and data are the script's strings, kept alive by
    // the two registry references; an archive's path is a copy.
    struct StoreRequest
    {
        // Not released by DeleteStoreRequest: CompleteCallback deletes it, or
        // FinalizeStoreRequests does.
        tnScript::LuaCallback* m_Callback;
        // Used to release the registry references later, when the coroutine that made the call may
        // be gone, and to match requests to a state at shutdown.
        lua_State*             m_L; // the main thread of the callback's state
        // Points into the Lua string itself, so it is valid only while m_DigestRef holds that
        // string.
        const char*            m_Digest;
        uint32_t               m_DigestLength;
        int                    m_DataRef;
        int                    m_DigestRef;
        char*                  m_Path; // null for a resource
    };

    // Every request not yet completed, so that the finaliser can free those
    // the service dropped at shutdown.
    static tnArray<StoreRequest*> g_PendingRequests;
    static const uint32_t PENDING_REQUEST_GROWTH = 16;

    // Value initialisation leaves m_Path null, which marks a resource until an archive store sets
    // it. Both references start as LUA_NOREF because an archive store never takes them, yet
    // DeleteStoreRequest releases them in either case.
    static StoreRequest* NewStoreRequest(lua_State* L, tnScript::LuaCallback* callback)
    {
        StoreRequest* request = new StoreRequest();
        request->m_Callback = callback;
        request->m_L = tnScript::GetMainLuaThread(L);
        request->m_DataRef = LUA_NOREF;
        request->m_DigestRef = LUA_NOREF;
        if (g_PendingRequests.Full())
            g_PendingRequests.OffsetCapacity(PENDING_REQUEST_GROWTH);
        g_PendingRequests.Push(request);
        return request;
    }

    // Takes the request off the pending list; false when it is not on it
    // (the finaliser freed it).
    static bool TakePendingRequest(StoreRequest* request)
    {
        // Only the address is compared, never what it points to, so a request that was already
        // freed can be asked about.
        for (uint32_t i = 0; i < g_PendingRequests.Size(); ++i)
        {
            if (g_PendingRequests[i] == request)
            {
                // The last entry moves into the gap. Order in the list is lost, which is harmless
                // because entries are found by address.
                g_PendingRequests.EraseSwap(i);
                return true;
            }
        }
        return false;
    }

    // What the request holds besides its callback.
    static void DeleteStoreRequest(StoreRequest* request)
    {
        tnScript::Unref(request->m_L, LUA_REGISTRYINDEX, request->m_DataRef);
        tnScript::Unref(request->m_L, LUA_REGISTRYINDEX, request->m_DigestRef);
        // The path comes from strdup, hence free; for a resource it is null, which free ignores.
        free(request->m_Path);
        delete request;
    }

    // Whether the instance the callback was made in has been deleted: its
    // context table, or the instance in it, is gone.
    static bool IsInstanceGone(tnScript::LuaCallback* callback)
    {
        lua_State* L = callback->m_L;
        // A reference that no longer holds a table is enough to call the instance gone, and
        // m_SelfRef may only be looked up in a real table.
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_ContextTableRef);
        bool gone = !lua_istable(L, -1);
        if (!gone)
        {
            lua_rawgeti(L, -1, callback->m_SelfRef);
            gone = lua_isnil(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return gone;
    }

    // Pushes the script's arguments after self, as many as it likes, since CompleteCallback counts
    // them. The pointer is untyped because stores pass a StoreRequest and a manifest store passes
    // a Result.
    typedef void (*PushResults)(lua_State* L, const void* request, bool ok);

    // Calls the callback with self and what push adds, then deletes it. A
    // callback of a deleted instance is dropped without a word.
    static void CompleteCallback(tnScript::LuaCallback* callback, PushResults push, const void* request, bool ok)
    {
        // The liveness test comes first because IsInstanceGone already reads the callback's state
        // and references.
        if (tnScript::IsCallbackAlive(callback) && !IsInstanceGone(callback))
        {
            lua_State* L = callback->m_L;
            if (tnScript::PrepareCallback(callback))
            {
                const int top = lua_gettop(L);
                push(L, request, ok);
                // The 1 is self, which PrepareCallback left on the stack. A store pushes two
                // values, giving 3 arguments; a manifest result pushes one, giving 2.
                tnScript::ProtectedCall(L, 1 + lua_gettop(L) - top, 0);
                tnScript::FinishCallback(callback);
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to setup callback");
            }
        }
        // Reached on every branch, so the caller must not use the callback afterwards.
        tnScript::DeleteCallback(callback);
    }

    // Gives the script the archive's path or the resource's digest, then the success flag. The
    // digest is pushed with its length, so zero bytes in it survive.
    static void PushStoreResults(lua_State* L, const void* request, bool ok)
    {
        const StoreRequest* r = (const StoreRequest*)request;
        if (r->m_Path)
            lua_pushstring(L, r->m_Path);
        else
            lua_pushlstring(L, r->m_Digest, r->m_DigestLength);
        lua_pushboolean(L, ok);
    }

    static void OnStored(bool ok, void* context)
    {
        StoreRequest* request = (StoreRequest*)context;
        // The finaliser may have freed the request, so nothing in it may be read before this test.
        // Taking it off the list first also keeps the finaliser from freeing it while the script's
        // callback runs.
        if (!TakePendingRequest(request))
            return;
        // Must come before the delete, because the pushed digest or path is read from the request.
        CompleteCallback(request->m_Callback, PushStoreResults, request, ok);
        DeleteStoreRequest(request);
    }

    void FinalizeStoreRequests(lua_State* L)
    {
        lua_State* main_thread = tnScript::GetMainLuaThread(L);
        uint32_t i = 0;
        while (i < g_PendingRequests.Size())
        {
            StoreRequest* request = g_PendingRequests[i];
            if (request->m_L != main_thread)
            {
                ++i;
                continue;
            }
            // The index stays put because the last entry now sits here. With A, B, C and A erased
            // at 0, the list is C, B and C is tested next.
            g_PendingRequests.EraseSwap(i);
            tnScript::DeleteCallback(request->m_Callback);
            DeleteStoreRequest(request);
        }
    }

    // The flag is ignored: the result number already tells success from failure.
    static void PushResult(lua_State* L, const void* request, bool)
    {
        lua_pushnumber(L, *(const tnLiveUpdate::Result*)request);
    }

    // The callback argument, bound to the calling instance.
    static tnScript::LuaCallback* CheckCallback(lua_State* L, tnScript::LuaStackCheck& check, int index)
    {
        tnScript::LuaCallback* callback = tnScript::NewCallback(L, index);
        if (!callback)
            check.RaiseError("Failed to create callback");
        return callback;
    }

    static int Resource_GetCurrentManifest(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CURRENT_MANIFEST_ID);
        return 1;
    }

    static int Resource_IsUsingLiveUpdateData(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, tnLiveUpdate::GetArchiveType() != tnLiveUpdate::ARCHIVE_TYPE_NONE);
        return 1;
    }

    // Reads the data, digest and callback from arguments 2, 3 and 4. Bad arguments raise a Lua
    // error before the request exists; later failures reach the callback with false.
    static int Resource_StoreResource(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnResource::Manifest* manifest = tnLiveUpdate::GetCurrentManifest();
        if (!manifest)
            return lua_stack_check.RaiseError("The manifest identifier does not exist");
        size_t data_size = 0, digest_length = 0;
        const char* data = luaL_checklstring(L, 2, &data_size);
        const char* digest = luaL_checklstring(L, 3, &digest_length);
        // Keeps the cast to the 32-bit length below from cutting the value.
        if (digest_length > UINT32_MAX)
            return lua_stack_check.RaiseError("The digest is too long");
        tnScript::LuaCallback* callback = CheckCallback(L, lua_stack_check, 4);

        StoreRequest* request = NewStoreRequest(L, callback);
        request->m_Digest = digest;
        request->m_DigestLength = (uint32_t)digest_length;
        // Ref pops what it stores, so a copy is pushed and the stack stays balanced. A number
        // argument was converted to a string in place by luaL_checklstring, so the referenced
        // string is the one the pointer points into.
        lua_pushvalue(L, 2);
        request->m_DataRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, 3);
        request->m_DigestRef = tnScript::Ref(L, LUA_REGISTRYINDEX);

        // Checked before the blob is built from the data: 15 bytes fail here, 16 go on.
        if (data_size < BLOB_HEADER_SIZE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The liveupdate resource could not be verified, header information is missing for resource: %s", digest);
            // Runs the script's callback before store_resource returns and frees the request.
            OnStored(false, request);
            return 0;
        }
        tnResource::ResourceBlob blob;
        tnResource::MakeResourceBlob(data, data_size, &blob);
        const int r = tnLiveUpdate::StoreResourceAsync(manifest, digest, (uint32_t)digest_length, &blob, OnStored, request);
        if (r != tnLiveUpdate::RESULT_OK)
        {
            // The branches only choose the log text. Any other failure is not logged here but
            // still reaches the callback as false.
            if (r == tnLiveUpdate::RESULT_INVALID_RESOURCE)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Verification of liveupdate resource failed for expected hash for resource: %s",
                             digest);
            else if (r == tnLiveUpdate::RESULT_MISSING_DATA)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Verification of liveupdate resource failed, missing manifest/data for resource: %s",
                             digest);
            else if (r == -1)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "The liveupdate resource could not be verified, header information is missing for resource: %s", digest);
            OnStored(false, request);
        }
        return 0;
    }

    // Parses, verifies, checks references and stores in turn. Each step runs only if the one
    // before succeeded, so r ends as the first failure and is what the callback receives.
    static int Resource_StoreManifest(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        size_t size = 0;
        const char* bytes = luaL_checklstring(L, 1, &size);
        tnScript::LuaCallback* callback = CheckCallback(L, lua_stack_check, 2);

        tnResource::Manifest* manifest = new tnResource::Manifest;
        // A size beyond 32 bits counts as a format error without parsing, as the cast would cut
        // it.
        tnLiveUpdate::Result r = size > UINT32_MAX ? tnLiveUpdate::RESULT_FORMAT_ERROR
                                                   : tnLiveUpdate::ParseManifest(bytes, (uint32_t)size, manifest);
        if (r != tnLiveUpdate::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to parse manifest, result: %i", (int)r);
        }
        else
        {
            r = tnLiveUpdate::VerifyManifest(manifest);
            if (r == tnLiveUpdate::RESULT_SCHEME_MISMATCH)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Scheme mismatch, manifest storage is only supported for bundled package. Manifest was not stored.");
            else if (r != tnLiveUpdate::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Manifest verification failed. Manifest was not stored.");
        }
        if (r == tnLiveUpdate::RESULT_OK)
        {
            r = tnLiveUpdate::VerifyManifestReferences(manifest);
            if (r != tnLiveUpdate::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Manifest references non existing resources. Manifest was not stored.");
        }
        if (r == tnLiveUpdate::RESULT_OK)
            r = tnLiveUpdate::StoreManifest(manifest);
        tnResource::DeleteManifest(manifest);
        // Passing the address of a local works because the callback is called before
        // CompleteCallback returns.
        CompleteCallback(callback, PushResult, &r, r == tnLiveUpdate::RESULT_OK);
        return 0;
    }

    static int Resource_StoreArchive(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const char* path = luaL_checkstring(L, 1);
        tnScript::LuaCallback* callback = CheckCallback(L, lua_stack_check, 2);
        StoreRequest* request = NewStoreRequest(L, callback);
        // Copied because no reference keeps the script's string alive until completion. It must be
        // set before OnStored can run, since PushStoreResults uses it to tell an archive from a
        // resource.
        request->m_Path = strdup(path);
        const tnLiveUpdate::Result r = tnLiveUpdate::StoreArchiveAsync(request->m_Path, OnStored, request);
        if (r != tnLiveUpdate::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to store archive: %d", (int)r);
            OnStored(false, request);
        }
        return 0;
    }

    // The closing pair of zeros marks the end of the list and must stay last.
    extern const luaL_Reg RESOURCE_LIVEUPDATE_FUNCTIONS[] = {
        {"get_current_manifest", Resource_GetCurrentManifest},
        {"is_using_liveupdate_data", Resource_IsUsingLiveUpdateData},
        {"store_resource", Resource_StoreResource},
        {"store_manifest", Resource_StoreManifest},
        {"store_archive", Resource_StoreArchive},
        {0, 0},
    };
}
