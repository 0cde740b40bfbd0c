// The factory's record, shared by the factory and its source dispatch.
#ifndef TN_RESOURCE_RESOURCE_PRIVATE_H
#define TN_RESOURCE_RESOURCE_PRIVATE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/message.h"
#include "tlib/thread/mutex.h"
#include "tlib/net/uri.h"
#include "resource/resource.h"
#include "resource/resource_archive.h"

namespace tnHttpClient { struct HttpClient; }
namespace tnHttpCache { struct HttpCache; }

namespace tnResource
{
    struct ReloadListener
    {
        FResourceReloadedCallback m_Callback;
        void*                     m_UserData;
    };

    enum { RELOAD_LISTENER_CAPACITY = 256 };

    // Reads the file at source_path (the URI's base joined with the canonical
    // path) into buffer; path is the text the caller gave.
    typedef Result (*FSourceLoad)(Factory* factory, const char* source_path, const char* path,
                                  uint32_t* resource_size, tnArray<char>* buffer);

    // One Get in progress on the loading stack.
    struct LoadingEntry
    {
        const char* m_Path;          // as the caller gave it
        uint64_t    m_CanonicalHash;
    };

    struct Factory
    {
        Factory();

        tnHashTable64<ResourceDescriptor> m_Resources;
        tnHashTable<uintptr_t, uint64_t>  m_ResourceToHash;
        // Path hash -> owned canonical path text; only with FACTORY_FLAG_RELOAD_SUPPORT.
        tnHashTable64<const char*>*       m_ResourceHashToFilename;

        ResourceType                      m_ResourceTypes[MAX_RESOURCE_TYPES];
        uint32_t                          m_ResourceTypesCount;

        // Recursive: create callbacks acquire their dependencies on the same thread.
        tnMutex::Mutex                    m_LoadMutex;
        tnArray<LoadingEntry>             m_GetResourceStack;
        uint32_t                          m_RecursionDepth;

        tnMessage::SocketId               m_Socket;

        tnURI::Parts                      m_UriParts;
        // Set by the source of the URI's scheme.
        FSourceLoad                       m_LoadFunction;
        // The built-in archive, tried before the source; null while none is mounted.
        FSourceLoad                       m_BuiltinsLoadFunction;
        // The game's manifest with its archive chain ("tmanif" source); only
        // its manifest_data is kept once the archives are mounted.
        Manifest*                         m_Manifest;
        // The built-in archive's manifest, owning the one in-memory container.
        Manifest*                         m_BuiltinsManifest;
        // The HTTP source ("http", "https"): the client, the optional cache
        // and the transfer in progress, touched only under the load mutex.
        tnHttpClient::HttpClient*         m_HttpClient = 0;
        tnHttpCache::HttpCache*           m_HttpCache = 0;
        tnArray<char>*                    m_HttpBuffer = 0;
        int32_t                           m_HttpContentLength = -1; // -1: no "Content-Length"
        uint32_t                          m_HttpTotalBytesStreamed = 0;
        int32_t                           m_HttpStatus = -1;        // -1 before a response
        // Only with FACTORY_FLAG_RELOAD_SUPPORT.
        tnArray<ReloadListener>*          m_ReloadListeners = 0;

        tnArray<char>                     m_Buffer;

        uint32_t                          m_MaxResources;
        uint32_t                          m_Flags;
    };

    // Source set-up by the URI's scheme (step of CreateFactory); logs its own errors.
    Result SetupSource(Factory* factory, const FactoryParams* params, const char* uri);
    void   TeardownSource(Factory* factory);
    // Empties the load buffer and gives it exactly LOAD_BUFFER_CAPACITY bytes.
    void   ResetLoadBuffer(Factory* factory);
    // Reads a canonical path through the manifest's entry and its archive chain.
    Result LoadFromManifest(Manifest* manifest, const char* canonical_path, uint32_t* resource_size,
                            tnArray<char>* buffer);
    Result LoadFromBuiltins(Factory* factory, const char* source_path, const char* path,
                            uint32_t* resource_size, tnArray<char>* buffer);
    // The key a container deciphers with, whatever the current archive key.
    void   SetContainerKey(ArchiveIndexContainer* archive, const char* key);
    // The "http" and "https" sources; teardown also serves a failed set-up.
    Result SetupHttpSource(Factory* factory, const FactoryParams* params);
    void   TeardownHttpSource(Factory* factory);

    // The clock UpdatePreloader measures its time limit with and the sleep it
    // waits with, both in microseconds; tests give a fake one. Null restores
    // tnTime's. Set only while no preloader is updated.
    struct PreloaderClock
    {
        uint64_t (*m_Now)(void* context);
        void     (*m_Sleep)(void* context, uint32_t microseconds);
        void*    m_Context;
    };
    void SetPreloaderClock(const PreloaderClock* clock);
}

#endif
