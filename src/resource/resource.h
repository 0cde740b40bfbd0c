// The resource factory: typed, reference-counted resources addressed by
// absolute paths, read from the factory's source; and the preloader that loads
// a resource with its dependencies across frames.
#ifndef TN_RESOURCE_RESOURCE_H
#define TN_RESOURCE_RESOURCE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/thread/mutex.h"

namespace tnResource
{
    enum Result
    {
        RESULT_OK                     = 0,
        RESULT_INVALID_DATA           = -1,
        RESULT_TDF_ERROR              = -2,
        RESULT_RESOURCE_NOT_FOUND     = -3,
        RESULT_MISSING_FILE_EXTENSION = -4,
        RESULT_ALREADY_REGISTERED     = -5,
        RESULT_INVAL                  = -6,
        RESULT_UNKNOWN_RESOURCE_TYPE  = -7,
        RESULT_OUT_OF_MEMORY          = -8,
        RESULT_IO_ERROR               = -9,
        RESULT_NOT_LOADED             = -10,
        RESULT_OUT_OF_RESOURCES       = -11,
        RESULT_STREAMBUFFER_TOO_SMALL = -12,
        RESULT_FORMAT_ERROR           = -13,
        RESULT_CONSTANT_ERROR         = -14,
        RESULT_NOT_SUPPORTED          = -15,
        RESULT_RESOURCE_LOOP_ERROR    = -16,
        RESULT_PENDING                = -17,
        RESULT_WRONG_TYPE             = -18,
        RESULT_VERSION_MISMATCH       = -19,
        RESULT_SIGNATURE_MISMATCH     = -20,
        RESULT_UNKNOWN_ERROR          = -21,
    };

    enum FactoryFlags
    {
        FACTORY_FLAG_RELOAD_SUPPORT = 1, // keep path texts for reloads
        FACTORY_FLAG_HTTP_CACHE     = 4,
        FACTORY_FLAG_LIVE_UPDATE    = 8, // informative: the factory does not act on it
    };

    enum
    {
        MAX_RESOURCE_TYPES   = 128,
        RESOURCE_PATH_MAX    = 1024, // canonical paths, terminator included
        LOAD_BUFFER_CAPACITY = 1024 * 1024,
    };

    struct Factory;
    typedef Factory* HFactory;

    struct ResourcePreloader;
    typedef ResourcePreloader* HPreloader;

    struct ResourceType;
    struct Manifest;

    struct ResourceDescriptor
    {
        uint64_t      m_NameHash;       // tnHashString64 of the canonical path
        void*         m_Resource;
        void*         m_OldResource;    // replaced by a recreate, destroyed after the reload
        uint32_t      m_ResourceSize;   // memory size reported by the type, 0 when none
        uint32_t      m_FileSize;
        ResourceType* m_ResourceType;
        uint32_t      m_ReferenceCount;
    };

    // The preloader and the request whose preload callback is running.
    struct PreloadParentInfo
    {
        HPreloader m_Preloader;
        int16_t    m_Parent;
    };

    struct PreloadCallbackParams
    {
        HFactory           m_Factory;
        void*              m_Context;
        const char*        m_Filename;
        const void*        m_Buffer;
        uint32_t           m_BufferSize;
        PreloadParentInfo* m_HintInfo;    // null outside a preloader
        void**             m_PreloadData; // out: handed to create
    };

    struct CreateCallbackParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        const char*         m_Filename;
        const void*         m_Buffer;
        uint32_t            m_BufferSize;
        void*               m_PreloadData;
        ResourceDescriptor* m_Resource; // not yet in the factory's tables
    };

    struct PostCreateCallbackParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        void*               m_PreloadData;
        ResourceDescriptor* m_Resource;
    };

    struct DestroyCallbackParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        ResourceDescriptor* m_Resource;
    };

    struct RecreateCallbackParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        uint64_t            m_NameHash;
        const char*         m_Filename;   // null when the bytes were handed in
        const void*         m_Buffer;
        uint32_t            m_BufferSize;
        const void*         m_Message;    // a decoded message, else null
        ResourceDescriptor* m_Resource;
    };

    typedef Result (*FResourcePreload)(const PreloadCallbackParams* params);
    typedef Result (*FResourceCreate)(const CreateCallbackParams* params);
    // RESULT_PENDING asks to be called again.
    typedef Result (*FResourcePostCreate)(const PostCreateCallbackParams* params);
    typedef Result (*FResourceDestroy)(const DestroyCallbackParams* params);
    typedef Result (*FResourceRecreate)(const RecreateCallbackParams* params);

    struct ResourceType
    {
        uint64_t            m_ExtensionHash;
        const char*         m_Extension;   // without '.', kept by pointer
        void*               m_Context;
        FResourcePreload    m_PreloadFunction;
        FResourceCreate     m_CreateFunction;
        FResourcePostCreate m_PostCreateFunction;
        FResourceDestroy    m_DestroyFunction;
        FResourceRecreate   m_RecreateFunction;
    };

    struct FactoryParams
    {
        FactoryParams();

        uint32_t    m_MaxResources;
        uint32_t    m_Flags;
        const void* m_ArchiveIndex;
        uint32_t    m_ArchiveIndexSize;
        const void* m_ArchiveData;
        uint32_t    m_ArchiveDataSize;
        const void* m_ArchiveManifest;
        uint32_t    m_ArchiveManifestSize;
    };

    struct TypeRegistrationParams
    {
        HFactory              m_Factory;
        const char*           m_Name;
        uint64_t              m_NameHash;
        tnHashTable64<void*>* m_Contexts; // extension hash -> context, owned by the engine
    };

    typedef Result (*FTypeRegister)(TypeRegistrationParams& params);
    typedef Result (*FTypeDeregister)(TypeRegistrationParams& params);

    // A static registration node of a resource type.
    struct ResourceTypeDescriptor
    {
        const char*             m_Name;
        FTypeRegister           m_RegisterFunction;
        FTypeDeregister         m_DeregisterFunction; // optional
        ResourceTypeDescriptor* m_Next;
    };

    struct IteratorResource
    {
        uint64_t m_Id;
        uint32_t m_SizeOnDisc;
        uint32_t m_Size;     // m_ResourceSize, or m_SizeOnDisc when the type reports none
        uint32_t m_RefCount;
    };

    typedef bool (*FResourceIterator)(const IteratorResource& resource, void* user_data);

    // "RESULT_UNDEFINED" for values outside the enumeration (and for RESULT_WRONG_TYPE).
    const char* ResultName(Result result);

    // Lifetime. The uri selects the source: "file:<folder>" reads from disk,
    // "tmanif:<folder>/<name>.tmanifest" from the archive beside the manifest,
    // "http://host:port/" and "https://..." from a development host.
    HFactory CreateFactory(const FactoryParams* params, const char* uri);
    void     DestroyFactory(HFactory factory);
    void     ReleaseBuiltins(HFactory factory);

    // Types.
    Result RegisterResourceType(HFactory factory, const char* extension, void* context,
                                FResourcePreload preload_function, FResourceCreate create_function,
                                FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                                FResourceRecreate recreate_function);
    void   AddTypeDescriptor(ResourceTypeDescriptor* node, const char* extension,
                             FTypeRegister register_function, FTypeDeregister deregister_function);
    ResourceTypeDescriptor* GetFirstTypeDescriptor();
    Result RegisterAllTypes(HFactory factory, tnHashTable64<void*>* contexts);
    Result DeregisterAllTypes(HFactory factory, tnHashTable64<void*>* contexts);
    Result FindTypeByExtension(HFactory factory, const char* extension, ResourceType** type);
    Result GetTypeExtension(HFactory factory, ResourceType* type, const char** extension);
    Result GetResourceType(HFactory factory, void* resource, ResourceType** type);

    // Acquire and release.
    Result Get(HFactory factory, const char* name, void** resource);
    // As Get, for a caller that casts the resource to one type: a path whose
    // extension names another type is refused with RESULT_INVALID_DATA and
    // "Resource '%s' is of type '%s', expected '%s'.", before anything loads.
    Result Get(HFactory factory, const char* name, const char* expected_extension, void** resource);
    // The same check alone: RESULT_OK when the path's extension is the one expected.
    Result CheckType(const char* name, const char* expected_extension);
    void   Release(HFactory factory, void* resource);
    void   AddReference(HFactory factory, void* resource);
    Result InsertLoadedResource(HFactory factory, const char* path, uint64_t path_hash, ResourceDescriptor* descriptor);
    // A copy of the file's bytes in a heap block the caller frees with free().
    Result GetRaw(HFactory factory, const char* name, void** resource, uint32_t* resource_size);

    // Lookups: no lock is taken, main thread only.
    Result FindDescriptor(HFactory factory, const char* path, ResourceDescriptor* descriptor);
    ResourceDescriptor* FindDescriptorByHash(HFactory factory, uint64_t path_hash);
    // An empty list of extension hashes accepts any type.
    Result FindDescriptorOfType(HFactory factory, uint64_t path_hash, const uint64_t* extension_hashes,
                                uint32_t extension_hash_count, ResourceDescriptor* descriptor);
    Result GetPathHash(HFactory factory, void* resource, uint64_t* path_hash);
    uint32_t GetRefCount(HFactory factory, void* resource);
    uint32_t GetRefCountByHash(HFactory factory, uint64_t path_hash);
    void*  GetDescriptorResource(ResourceDescriptor* descriptor);
    void   SetDescriptorResource(ResourceDescriptor* descriptor, void* resource);
    void   SetResourceSize(ResourceDescriptor* descriptor, uint32_t size); // bytes
    tnMutex::Mutex GetLoadMutex(HFactory factory);
    // The game's manifest ("tmanif" source), or null.
    Manifest* GetManifest(HFactory factory);
    // Installs a manifest: a new archive chain is linked in front of the old
    // one, and a different old record is freed. The factory must have one.
    void   SetManifest(HFactory factory, Manifest* manifest);
    void   IterateResources(HFactory factory, FResourceIterator callback, void* user_data);

    // Reload and replacement. A recreate callback rebuilds the descriptor's
    // object in place, or stores a new object in m_Resource and the replaced
    // one in m_OldResource; neither changes the reference count.
    struct ReloadedCallbackParams
    {
        void*               m_UserData;
        ResourceDescriptor* m_Resource;
        const char*         m_Name;     // null from Set and SetResource
        uint64_t            m_NameHash;
    };

    typedef void (*FResourceReloadedCallback)(const ReloadedCallbackParams* params);

    // Reads the file again through the source, recreates the loaded resource
    // and logs the outcome. *descriptor (when not null) is the live
    // descriptor, or null when the path is not loaded. Recreate callbacks may
    // reload their dependencies; like create callbacks, they see their bytes
    // only until they load anything else.
    Result Reload(HFactory factory, const char* name, ResourceDescriptor** descriptor);
    Result Set(HFactory factory, uint64_t hashed_name, const void* data, uint32_t datasize);
    Result SetResource(HFactory factory, uint64_t hashed_name, const void* message);
    // Listeners exist only with FACTORY_FLAG_RELOAD_SUPPORT; without it
    // AddReloadListener does nothing. Called in the order added, with the
    // load mutex held.
    void   AddReloadListener(HFactory factory, FResourceReloadedCallback callback, void* user_data);
    // Removes every entry with this callback and user data.
    void   RemoveReloadListener(HFactory factory, FResourceReloadedCallback callback, void* user_data);
    // Serves the reload messages queued on "@resource"; once per frame.
    void   DispatchFactoryMessages(HFactory factory);

    // Paths. Canonical paths start with '/' and have no runs of '/'; out holds
    // RESOURCE_PATH_MAX bytes. Answers the length.
    uint32_t GetCanonicalPath(const char* path, char* out);
    uint32_t GetCanonicalPathFromBase(const char* base, const char* path, char* out);
    Result   CheckPath(const char* path);
    // The text from the last '.' on, cut to the buffer; null without a '.'.
    const char* GetExtension(const char* path, char* buffer, uint32_t buffer_size);

    // Reading through the source. LoadResource expects the load mutex held.
    Result LoadResource(HFactory factory, const char* canonical_path, const char* path,
                        uint32_t* resource_size, tnArray<char>* buffer);
    Result LoadResourceLocked(HFactory factory, const char* canonical_path, const char* path,
                              uint32_t* resource_size, tnArray<char>* buffer);
    // The bytes live in the factory's load buffer until the next load.
    Result LoadResourceToBuffer(HFactory factory, const char* canonical_path, const char* path,
                                char** buffer, uint32_t* resource_size);

    // Preloading: UpdatePreloader answers RESULT_PENDING until the tree is done,
    // then the root's result on every call. soft_time_limit in microseconds.
    typedef bool (*FPreloaderComplete)(void* user_data);
    HPreloader CreatePreloader(HFactory factory, const char* name);
    HPreloader CreatePreloaderWithHints(HFactory factory, const char** names, uint32_t name_count);
    Result     UpdatePreloader(HPreloader preloader, FPreloaderComplete complete_callback, void* user_data,
                               uint32_t soft_time_limit);
    void       DestroyPreloader(HPreloader preloader);
    // From a preload callback (any thread): asks for a dependency of the resource.
    bool       HintPreload(PreloadParentInfo* info, const char* name);
}

#endif
