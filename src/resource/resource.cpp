// The resource factory: type registry, reference-counted acquisition and
// release, canonical paths, raw reads and the descriptor lookups.
#include "resource/resource.h"

#include <stdlib.h>
#include <string.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/time.h"
#include "resource/resource_archive.h"
#include "resource/resource_private.h"

namespace tnResource
{
    // Keeps one copy of each loaded resource, keyed by the 64-bit hash of its canonical path, and
    // counts the references to it. Get takes the load mutex and checks for loops; DoGet then
    // raises the count of a known resource, or finds the type by extension, reads the bytes into
    // the shared load buffer and runs that type's callbacks. Two tables must stay in step, one
    // from path hash to descriptor and one from resource pointer back to path hash: EnterResource
    // fills both and Release erases from both. A type has to be registered before a Get can load
    // it.
    static const char* RESOURCE_SOCKET_NAME = "@resource";
    // Only quoted in the log text; the limit itself arrives in FactoryParams.
    static const char* MAX_RESOURCES_KEY = "resource.max_resources";
    // Longest extension Get looks up, without the '.'.
    static const uint32_t MAX_EXTENSION_LENGTH = 62;

    // Head of a process-wide list shared by all factories. The nodes belong to whoever added them
    // and are linked in place, newest first.
    static ResourceTypeDescriptor* g_FirstTypeDescriptor = 0;

    // The defaults describe a factory without built-ins: a manifest size of 0 makes CreateFactory
    // skip MountBuiltins.
    FactoryParams::FactoryParams()
    : m_MaxResources(1024)
    , m_Flags(0)
    , m_ArchiveIndex(0)
    , m_ArchiveIndexSize(0)
    , m_ArchiveData(0)
    , m_ArchiveDataSize(0)
    , m_ArchiveManifest(0)
    , m_ArchiveManifestSize(0)
    {
    }

    // Null has a meaning in several of these fields: no filename table means reload support is
    // off, and no built-in manifest tells ReleaseBuiltins that there is nothing to release.
    Factory::Factory()
    : m_ResourceHashToFilename(0)
    , m_ResourceTypesCount(0)
    , m_LoadMutex(0)
    , m_RecursionDepth(0)
    , m_Socket(0)
    , m_LoadFunction(0)
    , m_BuiltinsLoadFunction(0)
    , m_Manifest(0)
    , m_BuiltinsManifest(0)
    , m_MaxResources(0)
    , m_Flags(0)
    {
        memset(m_ResourceTypes, 0, sizeof(m_ResourceTypes));
        memset(&m_UriParts, 0, sizeof(m_UriParts));
    }

    // Returns string literals, which the caller must not free. A value without a case gives
    // "RESULT_UNDEFINED" instead of null, so the result can go straight into a log format.
    const char* ResultName(Result result)
    {
        switch (result)
        {
            case RESULT_OK:                     return "OK";
            case RESULT_INVALID_DATA:           return "INVALID_DATA";
            case RESULT_TDF_ERROR:              return "TDF_ERROR";
            case RESULT_RESOURCE_NOT_FOUND:     return "RESOURCE_NOT_FOUND";
            case RESULT_MISSING_FILE_EXTENSION: return "MISSING_FILE_EXTENSION";
            case RESULT_ALREADY_REGISTERED:     return "ALREADY_REGISTERED";
            case RESULT_INVAL:                  return "INVAL";
            case RESULT_UNKNOWN_RESOURCE_TYPE:  return "UNKNOWN_RESOURCE_TYPE";
            case RESULT_OUT_OF_MEMORY:          return "OUT_OF_MEMORY";
            case RESULT_IO_ERROR:               return "IO_ERROR";
            case RESULT_NOT_LOADED:             return "NOT_LOADED";
            case RESULT_OUT_OF_RESOURCES:       return "OUT_OF_RESOURCES";
            case RESULT_STREAMBUFFER_TOO_SMALL: return "STREAMBUFFER_TOO_SMALL";
            case RESULT_FORMAT_ERROR:           return "FORMAT_ERROR";
            case RESULT_CONSTANT_ERROR:         return "CONSTANT_ERROR";
            case RESULT_NOT_SUPPORTED:          return "NOT_SUPPORTED";
            case RESULT_RESOURCE_LOOP_ERROR:    return "RESOURCE_LOOP_ERROR";
            case RESULT_PENDING:                return "PENDING";
            case RESULT_VERSION_MISMATCH:       return "VERSION_MISMATCH";
            case RESULT_SIGNATURE_MISMATCH:     return "SIGNATURE_MISMATCH";
            case RESULT_UNKNOWN_ERROR:          return "UNKNOWN_ERROR";
            default:                            return "RESULT_UNDEFINED";
        }
    }

    // Paths

    // Appends text to out[0, n) with runs of '/' reduced to one; keeps room for the terminator.
    static uint32_t AppendCollapsed(char* out, uint32_t n, const char* text)
    {
        // Starting from the last character already written collapses a run that spans two calls:
        // "/a/" followed by "/b" becomes "/a/b".
        char last = n > 0 ? out[n - 1] : 0;
        // n stops at RESOURCE_PATH_MAX - 1, which leaves the last byte for the terminator the
        // callers write. Text beyond that is dropped without an error.
        for (const char* c = text; *c && n < RESOURCE_PATH_MAX - 1; ++c)
        {
            if (*c == '/' && last == '/')
                continue;
            last = *c;
            out[n++] = last;
        }
        return n;
    }

    // The separator is always appended and collapses against a slash on either side: "/base/" with
    // "/a//b" gives "/base/a/b", and so does "/base" with "a/b". out must hold RESOURCE_PATH_MAX
    // bytes; the returned length excludes the terminator.
    uint32_t GetCanonicalPathFromBase(const char* base, const char* path, char* out)
    {
        uint32_t n = AppendCollapsed(out, 0, base);
        n = AppendCollapsed(out, n, "/");
        n = AppendCollapsed(out, n, path);
        out[n] = 0;
        return n;
    }

    // The leading slash is written first and the path's own one collapses into it, so "/a//b.goc"
    // and "a/b.goc" both give "/a/b.goc". Segments such as ".." are not resolved and a trailing
    // slash stays. out must hold RESOURCE_PATH_MAX bytes.
    uint32_t GetCanonicalPath(const char* path, char* out)
    {
        out[0] = '/';
        uint32_t n = AppendCollapsed(out, 1, path);
        out[n] = 0;
        return n;
    }

    // Looks at the first character only, so path must not be null. Both failures use the result of
    // a missing file, and callers run this before they take the load mutex.
    Result CheckPath(const char* path)
    {
        if (path[0] == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Empty resource path");
            return RESULT_RESOURCE_NOT_FOUND;
        }
        if (path[0] != '/')
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource path is not absolute (%s)", path);
            return RESULT_RESOURCE_NOT_FOUND;
        }
        return RESULT_OK;
    }

    // The result keeps its dot, unlike the extensions in the type registry. Without a dot it
    // returns null and leaves the buffer untouched.
    const char* GetExtension(const char* path, char* buffer, uint32_t buffer_size)
    {
        const char* dot = strrchr(path, '.');
        if (!dot)
            return 0;
        tnStrCopy(buffer, dot, buffer_size);
        return buffer;
    }

    // Lifetime

    static void LogBuiltinsFailure(uint32_t result)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to load builtins manifest, result: %u", result);
    }

    // The built-in archive lives in the executable: its container points at
    // the blobs and always deciphers with the default key. A failure leaves
    // the factory without built-ins.
    static void MountBuiltins(Factory* factory, const FactoryParams* params)
    {
        // An empty data field has no pointer, and the loader wants one.
        static const uint8_t EMPTY = 0;
        tnResourceTDF::ManifestFile* file = 0;
        tnTDF::Result r = tnTDF::LoadMessage(params->m_ArchiveManifest ? params->m_ArchiveManifest : &EMPTY,
                                             params->m_ArchiveManifestSize,
                                             tnResourceTDF::ManifestFile::m_TDFDescriptor, (void**)&file, 0, 0);
        if (r != tnTDF::RESULT_OK)
        {
            LogBuiltinsFailure((uint32_t)r);
            return;
        }
        // The manifest is two messages deep: the outer one carries the inner one as a byte field,
        // so both have to be decoded and both have to be released.
        tnResourceTDF::ManifestData* data = 0;
        r = tnTDF::LoadMessage(file->m_Data.m_Data ? file->m_Data.m_Data : &EMPTY, file->m_Data.m_ArrayCount,
                               tnResourceTDF::ManifestData::m_TDFDescriptor, (void**)&data, 0, 0);
        // Magic number and version can be read only once the message is decoded. A mismatch frees
        // the inner message here and turns into an error result, so that the shared failure branch
        // below has just the outer message left to free.
        if (r == tnTDF::RESULT_OK && ((uint32_t)data->m_Header.m_MagicNumber != MANIFEST_MAGIC_NUMBER ||
                                      (uint32_t)data->m_Header.m_Version != MANIFEST_VERSION))
        {
            tnTDF::FreeLoadedMessage(data);
            data = 0;
            r = tnTDF::RESULT_VERSION_MISMATCH;
        }
        if (r != tnTDF::RESULT_OK)
        {
            tnTDF::FreeLoadedMessage(file);
            LogBuiltinsFailure((uint32_t)r);
            return;
        }

        // From here the manifest holds both messages, so a later failure goes through
        // DeleteManifest and not through FreeLoadedMessage.
        Manifest* manifest = new Manifest;
        manifest->m_File = file;
        manifest->m_Data = data;
        // The container keeps pointing at the caller's index and data, so those buffers must
        // outlive the mounted built-ins.
        ArchiveResult ar = LoadArchiveFromBuffers(params->m_ArchiveIndex, params->m_ArchiveIndexSize, true,
                                                  params->m_ArchiveData, params->m_ArchiveDataSize, true, manifest);
        if (ar != ARCHIVE_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to mount the built-in archive, result: %d", (int)ar);
            DeleteManifest(manifest);
            return;
        }
        HArchiveIndexContainer archive = manifest->m_ArchiveIndex;
        archive->m_FindEntry = BundleFindEntry;
        archive->m_Read = BundleReadEntry;
        SetContainerKey(archive, DEFAULT_ARCHIVE_KEY);
        // The factory sees the built-ins only after the callbacks and the key are in place. Every
        // failure above returns earlier and leaves both fields null.
        factory->m_BuiltinsManifest = manifest;
        factory->m_BuiltinsLoadFunction = LoadFromBuiltins;
    }

    // Returns null on failure, after undoing what was set up so far. The order is socket, URI,
    // source, tables, built-ins, mutex; a new step that can fail has to release whatever the steps
    // before it acquired.
    HFactory CreateFactory(const FactoryParams* params, const char* uri)
    {
        tnMessage::SocketId socket = 0;
        // The socket comes first, so each later failure return has to delete it as well as the
        // factory.
        tnMessage::Result mr = tnMessage::NewSocket(RESOURCE_SOCKET_NAME, &socket);
        if (mr != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, "RESOURCE", "Unable to create resource socket: %s (%d)", RESOURCE_SOCKET_NAME, mr);
            return 0;
        }

        Factory* factory = new Factory;
        factory->m_Socket = socket;
        factory->m_MaxResources = params->m_MaxResources;
        factory->m_Flags = params->m_Flags;

        if (tnURI::Parse(uri, &factory->m_UriParts) != tnURI::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Unable to parse uri: %s", uri);
            tnMessage::DeleteSocket(socket);
            delete factory;
            return 0;
        }

        if (SetupSource(factory, params, uri) != RESULT_OK)
        {
            tnMessage::DeleteSocket(socket);
            delete factory;
            return 0;
        }

        uint32_t capacity = params->m_MaxResources;
        // Three buckets for every four entries: 1024 resources get 768 buckets. A capacity of 0 or
        // 1 rounds down to 0, hence the minimum of one.
        uint32_t buckets = capacity * 3 / 4;
        if (buckets == 0)
            buckets = 1;
        factory->m_Resources.SetCapacity(buckets, capacity);
        factory->m_ResourceToHash.SetCapacity(buckets, capacity);
        // The filename table and the listeners exist only with reload support. Other functions
        // test the table pointer, not the flag.
        if (params->m_Flags & FACTORY_FLAG_RELOAD_SUPPORT)
        {
            factory->m_ResourceHashToFilename = new tnHashTable64<const char*>();
            factory->m_ResourceHashToFilename->SetCapacity(buckets, capacity);
            factory->m_ReloadListeners = new tnArray<ReloadListener>();
            factory->m_ReloadListeners->SetCapacity(RELOAD_LISTENER_CAPACITY);
        }

        if (params->m_ArchiveManifestSize != 0)
            MountBuiltins(factory, params);

        // Created last, so the failure returns above have no mutex to delete.
        factory->m_LoadMutex = tnMutex::New();
        return factory;
    }

    static void LogLeak(void* context, const uint64_t* key, ResourceDescriptor* rd)
    {
        (void)context;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource: %s  ref count: %u",
                     tnHashReverseSafe64(*key), rd->m_ReferenceCount);
    }

    // The strings come from strdup in EnterResource. The table keeps the stale pointers after
    // this, so it has to be deleted right after the walk.
    static void FreeFilename(void* context, const uint64_t* key, const char** filename)
    {
        (void)context;
        (void)key;
        free((void*)*filename);
    }

    // Resources should have been released by now: those still in the table are logged, but their
    // destroy functions are not called. Their filenames are freed all the same.
    void DestroyFactory(HFactory factory)
    {
        tnMessage::DeleteSocket(factory->m_Socket);
        TeardownSource(factory);
        if (factory->m_Manifest)
        {
            // The archive chain is unloaded while the manifest that leads to it still exists.
            UnloadArchives(factory->m_Manifest->m_ArchiveIndex);
            DeleteManifest(factory->m_Manifest);
            factory->m_Manifest = 0;
        }
        // Has to come before the mutex is deleted, because it locks that mutex.
        ReleaseBuiltins(factory);
        tnMutex::Delete(factory->m_LoadMutex);

        if (factory->m_Resources.Size() > 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Leaked resources:");
            factory->m_Resources.Iterate(LogLeak, (void*)0);
        }

        if (factory->m_ResourceHashToFilename)
        {
            factory->m_ResourceHashToFilename->Iterate(FreeFilename, (void*)0);
            delete factory->m_ResourceHashToFilename;
        }
        delete factory->m_ReloadListeners;
        delete factory;
    }

    // Can be called ahead of DestroyFactory, which calls it again: the second call finds no
    // manifest and returns.
    void ReleaseBuiltins(HFactory factory)
    {
        // Load queue threads read built-in bytes under the load mutex.
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        Manifest* manifest = factory->m_BuiltinsManifest;
        if (!manifest)
            return;
        // Both fields are cleared under the lock before the memory goes, so a thread that takes
        // the mutex next finds no built-ins instead of a deleted manifest.
        factory->m_BuiltinsLoadFunction = 0;
        factory->m_BuiltinsManifest = 0;
        // The container has no unload callback of its own: it owns no file.
        BundleUnloadArchive(manifest->m_ArchiveIndex);
        DeleteManifest(manifest);
    }

    // Types

    Result RegisterResourceType(HFactory factory, const char* extension, void* context,
                                FResourcePreload preload_function, FResourceCreate create_function,
                                FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                                FResourceRecreate recreate_function)
    {
        if (factory->m_ResourceTypesCount == MAX_RESOURCE_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        // The extension is stored without a dot because DoGet searches with the text after it.
        // Create and destroy are called without a null test and so are required; preload and
        // post-create may be null.
        if (strchr(extension, '.') != 0 || create_function == 0 || destroy_function == 0)
            return RESULT_INVAL;

        ResourceType* type;
        // Refusing duplicates keeps at most one slot per extension, so the first match in a search
        // is the only one.
        if (FindTypeByExtension(factory, extension, &type) == RESULT_OK)
            return RESULT_ALREADY_REGISTERED;

        // Descriptors keep pointers to these slots. The array is part of the factory and slots are
        // not moved or reused here, so the pointers hold for the factory's life.
        ResourceType* t = &factory->m_ResourceTypes[factory->m_ResourceTypesCount++];
        t->m_ExtensionHash = tnHashString64(extension);
        // Only the pointer is stored; the string must outlive the factory.
        t->m_Extension = extension;
        t->m_Context = context;
        t->m_PreloadFunction = preload_function;
        t->m_CreateFunction = create_function;
        t->m_PostCreateFunction = post_create_function;
        t->m_DestroyFunction = destroy_function;
        t->m_RecreateFunction = recreate_function;
        return RESULT_OK;
    }

    // Links the caller's node without allocating, so the node and the extension string must stay
    // alive while the list is in use. Adding the same node twice would close the list into a ring,
    // and the walks over it would not end.
    void AddTypeDescriptor(ResourceTypeDescriptor* node, const char* extension,
                           FTypeRegister register_function, FTypeDeregister deregister_function)
    {
        node->m_Name = extension;
        node->m_RegisterFunction = register_function;
        node->m_DeregisterFunction = deregister_function;
        node->m_Next = g_FirstTypeDescriptor;
        g_FirstTypeDescriptor = node;
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "RESOURCE", "Registered resource type descriptor %s", extension);
    }

    ResourceTypeDescriptor* GetFirstTypeDescriptor()
    {
        return g_FirstTypeDescriptor;
    }

    // Walks the list from the newest node to the oldest and stops at the first failure; types
    // registered before that stay registered.
    Result RegisterAllTypes(HFactory factory, tnHashTable64<void*>* contexts)
    {
        for (ResourceTypeDescriptor* node = g_FirstTypeDescriptor; node; node = node->m_Next)
        {
            // Makes room for at least one more context before each register function runs. A full
            // table of 8 grows to 16 entries with 8 buckets.
            if (contexts->Full())
            {
                uint32_t capacity = contexts->Capacity() + 8;
                contexts->SetCapacity(capacity / 2, capacity);
            }
            TypeRegistrationParams params;
            params.m_Factory = factory;
            params.m_Name = node->m_Name;
            params.m_NameHash = tnHashString64(node->m_Name);
            params.m_Contexts = contexts;
            Result r = node->m_RegisterFunction(params);
            if (r != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to register type '%s': %s", node->m_Name, ResultName(r));
                return r;
            }
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "RESOURCE", "Registered type '%s'", node->m_Name);
        }
        return RESULT_OK;
    }

    // Same order as registration, not the reverse. A node without a deregister function is
    // skipped, and the first failure ends the walk with the remaining nodes not visited.
    Result DeregisterAllTypes(HFactory factory, tnHashTable64<void*>* contexts)
    {
        for (ResourceTypeDescriptor* node = g_FirstTypeDescriptor; node; node = node->m_Next)
        {
            if (!node->m_DeregisterFunction)
                continue;
            TypeRegistrationParams params;
            params.m_Factory = factory;
            params.m_Name = node->m_Name;
            params.m_NameHash = tnHashString64(node->m_Name);
            params.m_Contexts = contexts;
            Result r = node->m_DeregisterFunction(params);
            if (r != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to deregister type '%s': %s", node->m_Name, ResultName(r));
                return r;
            }
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, "RESOURCE", "Deregistered type '%s'", node->m_Name);
        }
        return RESULT_OK;
    }

    // A linear search with an exact, case-sensitive match on the extension without its dot. On
    // failure *type is left as it was, so callers must test the result first.
    Result FindTypeByExtension(HFactory factory, const char* extension, ResourceType** type)
    {
        for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
        {
            if (strcmp(extension, factory->m_ResourceTypes[i].m_Extension) == 0)
            {
                *type = &factory->m_ResourceTypes[i];
                return RESULT_OK;
            }
        }
        return RESULT_UNKNOWN_RESOURCE_TYPE;
    }

    // Matches by address and reads the type only after it is found among the factory's own slots,
    // so an unknown pointer is never dereferenced. On failure the extension is set to null.
    Result GetTypeExtension(HFactory factory, ResourceType* type, const char** extension)
    {
        uint32_t count = factory->m_ResourceTypesCount;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (type == &factory->m_ResourceTypes[i])
            {
                *extension = type->m_Extension;
                return RESULT_OK;
            }
        }
        *extension = 0;
        return RESULT_UNKNOWN_RESOURCE_TYPE;
    }

    // Goes from pointer to path hash to descriptor. A miss in the first step means the resource is
    // not loaded; a miss in the second would mean the two tables are out of step, hence the
    // assert.
    Result GetResourceType(HFactory factory, void* resource, ResourceType** type)
    {
        uint64_t* resource_hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        if (!resource_hash)
            return RESULT_NOT_LOADED;
        ResourceDescriptor* rd = factory->m_Resources.Get(*resource_hash);
        TN_ASSERT(rd);
        *type = rd->m_ResourceType;
        return RESULT_OK;
    }

    // Acquire and release

    static void LogMaxResources(Factory* factory)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                     "The max number of resources (%d) has been passed, tweak \"%s\" in the config file.",
                     (int)factory->m_Resources.Capacity(), MAX_RESOURCES_KEY);
    }

    // The caller must have checked that the table is not full. The resource pointer is the key of
    // the reverse table, so two paths must not share one object.
    static void EnterResource(Factory* factory, const char* canonical_path, uint64_t path_hash, ResourceDescriptor* descriptor)
    {
        factory->m_Resources.Put(path_hash, *descriptor);
        factory->m_ResourceToHash.Put((uintptr_t)descriptor->m_Resource, path_hash);
        // The path is duplicated because the caller's copy may be a local buffer, as it is in Get.
        // Release or DestroyFactory frees the duplicate.
        if (factory->m_ResourceHashToFilename)
            factory->m_ResourceHashToFilename->Put(path_hash, strdup(canonical_path));
    }

    // Destroys the object but leaves the tables alone. That suits DoGet, where the descriptor has
    // not been entered yet; Release erases the entries itself afterwards. The callback's result is
    // not looked at.
    static void CallDestroy(Factory* factory, ResourceDescriptor* descriptor)
    {
        DestroyCallbackParams params;
        params.m_Factory = factory;
        params.m_Context = descriptor->m_ResourceType->m_Context;
        params.m_Resource = descriptor;
        descriptor->m_ResourceType->m_DestroyFunction(&params);
    }

    // Steps of Get under the load mutex, with the path on the loading stack.
    static Result DoGet(Factory* factory, const char* name, const char* canonical_path, uint64_t path_hash, void** resource)
    {
        // A resource that is already loaded costs only a count: no read and no callbacks. Each
        // such Get needs its own Release.
        ResourceDescriptor* rd = factory->m_Resources.Get(path_hash);
        if (rd)
        {
            TN_ASSERT(factory->m_ResourceToHash.Get((uintptr_t)rd->m_Resource));
            rd->m_ReferenceCount++;
            *resource = rd->m_Resource;
            return RESULT_OK;
        }

        // Checked before any reading, so a full table costs no load. The check is repeated after
        // the callbacks.
        if (factory->m_Resources.Full())
        {
            LogMaxResources(factory);
            return RESULT_OUT_OF_RESOURCES;
        }

        const char* dot = strrchr(canonical_path, '.');
        if (!dot)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unable to load resource: '%s'. Missing file extension.", name);
            return RESULT_MISSING_FILE_EXTENSION;
        }
        char extension[MAX_EXTENSION_LENGTH + 1];
        // Skips the dot to match the registered form: "/a/b.goc" looks up "goc".
        tnStrCopy(extension, dot + 1, sizeof(extension));

        ResourceType* type;
        if (FindTypeByExtension(factory, extension, &type) != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Unknown resource type: %s", extension);
            return RESULT_UNKNOWN_RESOURCE_TYPE;
        }

        uint32_t file_size = 0;
        // The load buffer is shared by all loads of this factory and may still hold bytes from an
        // earlier one.
        ResetLoadBuffer(factory);
        Result r = LoadResource(factory, canonical_path, name, &file_size, &factory->m_Buffer);
        if (r != RESULT_OK)
        {
            if (r == RESULT_RESOURCE_NOT_FOUND)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Resource not found: %s", name);
            return r;
        }

        ResourceDescriptor descriptor;
        // m_Resource stays null until the create function sets it, which the assert near the end
        // relies on. The single reference set below belongs to the caller of Get.
        memset(&descriptor, 0, sizeof(descriptor));
        descriptor.m_NameHash = path_hash;
        descriptor.m_FileSize = file_size;
        descriptor.m_ResourceType = type;
        descriptor.m_ReferenceCount = 1;

        // Callbacks may Get other resources, which reuse the load buffer: they
        // see these bytes only until then.
        void* preload_data = 0;
        Result callback_result = RESULT_OK;
        // What preload stores through m_PreloadData is passed unchanged to create and post-create.
        // A preload result other than OK skips both.
        if (type->m_PreloadFunction)
        {
            PreloadCallbackParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = name;
            params.m_Buffer = factory->m_Buffer.Begin();
            params.m_BufferSize = file_size;
            params.m_HintInfo = 0;
            params.m_PreloadData = &preload_data;
            callback_result = type->m_PreloadFunction(&params);
        }

        // Stays false when preload or create fails. Destroy is then not called, so a create
        // function that fails has to clean up its own partial work.
        bool created = false;
        if (callback_result == RESULT_OK)
        {
            CreateCallbackParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = name;
            params.m_Buffer = factory->m_Buffer.Begin();
            params.m_BufferSize = file_size;
            params.m_PreloadData = preload_data;
            params.m_Resource = &descriptor;
            callback_result = type->m_CreateFunction(&params);
            created = callback_result == RESULT_OK;
        }

        if (callback_result == RESULT_OK && type->m_PostCreateFunction)
        {
            PostCreateCallbackParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_PreloadData = preload_data;
            params.m_Resource = &descriptor;
            // Polls until post-create returns something other than RESULT_PENDING. The load mutex
            // stays held meanwhile, so a post-create that waits for another thread which needs
            // that mutex would never finish.
            for (;;)
            {
                callback_result = type->m_PostCreateFunction(&params);
                if (callback_result != RESULT_PENDING)
                    break;
                tnTime::Sleep(1000);
            }
        }

        ResetLoadBuffer(factory);

        if (callback_result != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "RESOURCE", "Unable to create resource: %s: %s", canonical_path, ResultName(callback_result));
            // A failed post-create leaves an object nobody else would free.
            if (created)
                CallDestroy(factory, &descriptor);
            return callback_result;
        }

        // The callbacks may have loaded other resources and taken the last free entries since the
        // first check. With capacity 10 and 9 in use, a resource that loads one child finds the
        // table full here.
        if (factory->m_Resources.Full())
        {
            LogMaxResources(factory);
            // No table refers to the object yet, so this is the last chance to destroy it.
            // Children it loaded are left to its destroy function.
            CallDestroy(factory, &descriptor);
            return RESULT_OUT_OF_RESOURCES;
        }

        // A create function that reports OK must have set the resource and left the count alone:
        // the pointer becomes a key in the reverse table.
        TN_ASSERT(descriptor.m_Resource);
        TN_ASSERT(descriptor.m_ReferenceCount == 1);
        EnterResource(factory, canonical_path, path_hash, &descriptor);
        *resource = descriptor.m_Resource;
        return RESULT_OK;
    }

    // The extension after the last dot of the file name, or "" without one.
    static const char* PathExtension(const char* name)
    {
        const char* slash = strrchr(name, '/');
        // Searching from the last slash ignores dots in directory names: "/a.b/c" gives "" and
        // "/a.b/c.goc" gives "goc".
        const char* dot = strrchr(slash ? slash : name, '.');
        return dot ? dot + 1 : "";
    }

    // Judges by the name alone and compares exactly, so expected_extension has no dot. Neither the
    // registry nor the file is consulted.
    Result CheckType(const char* name, const char* expected_extension)
    {
        TN_ASSERT(name);
        TN_ASSERT(expected_extension);
        const char* extension = PathExtension(name);
        if (strcmp(extension, expected_extension) == 0)
            return RESULT_OK;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource '%s' is of type '%s', expected '%s'.", name, extension,
                     expected_extension);
        return RESULT_INVALID_DATA;
    }

    Result Get(HFactory factory, const char* name, const char* expected_extension, void** resource)
    {
        TN_ASSERT(resource);
        *resource = 0;
        Result r = CheckPath(name);
        // The path is checked first so that an empty or relative name is reported as such and not
        // as a wrong type. The Get called below repeats the check.
        if (r == RESULT_OK)
            r = CheckType(name, expected_extension);
        if (r != RESULT_OK)
            return r;
        return Get(factory, name, resource);
    }

    // On success the caller holds one reference and owes one Release. On failure *resource is
    // null. Callbacks may call this again on the same thread.
    Result Get(HFactory factory, const char* name, void** resource)
    {
        TN_ASSERT(name);
        TN_ASSERT(resource);
        *resource = 0;
        Result r = CheckPath(name);
        if (r != RESULT_OK)
            return r;

        // A nested Get locks the mutex its own thread already holds, so the mutex has to be
        // recursive.
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        // Only an outermost Get starts with an empty stack; a nested one needs the entries of the
        // loads around it.
        if (factory->m_RecursionDepth == 0)
            factory->m_GetResourceStack.SetSize(0);
        factory->m_RecursionDepth++;

        char canonical_path[RESOURCE_PATH_MAX];
        uint32_t canonical_length = GetCanonicalPath(name, canonical_path);
        // Has to equal what tnHashString64 gives for the same text, since FindDescriptor computes
        // its key that way.
        uint64_t path_hash = tnHashBuffer64(canonical_path, canonical_length);

        // Compared by canonical hash: "/a//b.goc" and "/a/b.goc" are one resource.
        tnArray<LoadingEntry>& stack = factory->m_GetResourceStack;
        bool loop = false;
        // A resource enters the table only once its callbacks are done, so DoGet cannot notice
        // that it is still loading. If a.goc loads b.goc and b.goc asks for a.goc, the stack holds
        // a and b and the third Get matches entry 0; without this test it would recurse without
        // end.
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i].m_CanonicalHash == path_hash)
            {
                loop = true;
                break;
            }
        }

        if (loop)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Self referring resource detected");
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Reference chain:");
            for (uint32_t i = 0; i < stack.Size(); ++i)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "%d: %s", (int)i, stack[i].m_Path);
            // The repeated path was never pushed, so it is logged as one extra entry that closes
            // the chain.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "%d: %s", (int)stack.Size(), name);
            r = RESULT_RESOURCE_LOOP_ERROR;
        }
        else
        {
            if (stack.Full())
                stack.OffsetCapacity(16);
            // Holds the caller's name pointer without a copy, which works because the entry is
            // popped before this call returns.
            LoadingEntry entry = { name, path_hash };
            stack.Push(entry);
            {
                TN_PROFILE("Resource", "Get");
                r = DoGet(factory, name, canonical_path, path_hash, resource);
            }
            // DoGet reports failure through its result, so this line runs on each outcome and
            // every push has its pop.
            stack.Pop();
        }

        factory->m_RecursionDepth--;
        return r;
    }

    // Drops one reference; the last one destroys the resource. The pointer must come from a
    // resource still in the tables: null or an already destroyed one trips the assert. No lock is
    // taken here.
    void Release(HFactory factory, void* resource)
    {
        TN_PROFILE("Resource", "Release");
        uint64_t* resource_hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        TN_ASSERT(resource_hash);
        // Copied out because resource_hash points into a table whose entry is erased below.
        uint64_t path_hash = *resource_hash;
        ResourceDescriptor* rd = factory->m_Resources.Get(path_hash);
        TN_ASSERT(rd);
        TN_ASSERT(rd->m_ReferenceCount > 0);
        rd->m_ReferenceCount--;
        if (rd->m_ReferenceCount > 0)
            return;

        {
            // Samples are named by the type's extension.
            static const tnProfile::SiteRegistration release_site("ResourceRelease", "ResourceRelease");
            const char* extension = rd->m_ResourceType->m_Extension;
            uint32_t scope = release_site.m_ScopeIndex;
            tnProfile::ScopedSample sample(scope, extension,
                                           scope != tnProfile::INVALID_INDEX ? tnProfile::HashName(extension, (uint32_t)strlen(extension)) : 0);
            // The entries must still exist here, as rd points into the table. A destroy function
            // that releases children re-enters Release and changes the tables, so rd is not used
            // after this call, only the saved hash and the pointer.
            CallDestroy(factory, rd);
        }
        factory->m_ResourceToHash.Erase((uintptr_t)resource);
        factory->m_Resources.Erase(path_hash);
        if (factory->m_ResourceHashToFilename)
        {
            const char** s = factory->m_ResourceHashToFilename->Get(path_hash);
            TN_ASSERT(s);
            // The string is freed while its entry still leads to it; erasing first would lose the
            // pointer.
            free((void*)*s);
            factory->m_ResourceHashToFilename->Erase(path_hash);
        }
    }

    // Works only on a resource that is already loaded and never loads one. Each call needs a
    // matching Release.
    void AddReference(HFactory factory, void* resource)
    {
        uint64_t* resource_hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        TN_ASSERT(resource_hash);
        ResourceDescriptor* rd = factory->m_Resources.Get(*resource_hash);
        TN_ASSERT(rd);
        TN_ASSERT(rd->m_ReferenceCount > 0);
        rd->m_ReferenceCount++;
    }

    // Enters a resource that was created outside DoGet. path must be canonical and path_hash its
    // hash, or a later Get will not find the entry, and the hash must not be in the table yet.
    // When the table is full the object is not destroyed: it stays with the caller.
    Result InsertLoadedResource(HFactory factory, const char* path, uint64_t path_hash, ResourceDescriptor* descriptor)
    {
        TN_ASSERT(descriptor->m_Resource);
        TN_ASSERT(descriptor->m_ReferenceCount == 1);
        if (factory->m_Resources.Full())
        {
            LogMaxResources(factory);
            return RESULT_OUT_OF_RESOURCES;
        }
        EnterResource(factory, path, path_hash, descriptor);
        return RESULT_OK;
    }

    // Reads the bytes without looking up a type, running callbacks or entering the tables. On
    // success the caller owns the copy and releases it with free; on failure the outputs are null
    // and 0.
    Result GetRaw(HFactory factory, const char* name, void** resource, uint32_t* resource_size)
    {
        TN_PROFILE("Resource", "GetRaw");
        TN_ASSERT(name);
        TN_ASSERT(resource);
        TN_ASSERT(resource_size);
        *resource = 0;
        *resource_size = 0;
        Result r = CheckPath(name);
        if (r != RESULT_OK)
            return r;

        tnMutex::LockGuard lock(factory->m_LoadMutex);
        char canonical_path[RESOURCE_PATH_MAX];
        GetCanonicalPath(name, canonical_path);

        // This is the same buffer DoGet hands to callbacks, so a callback that calls GetRaw loses
        // sight of its own bytes.
        ResetLoadBuffer(factory);
        uint32_t size = 0;
        r = LoadResource(factory, canonical_path, name, &size, &factory->m_Buffer);
        if (r == RESULT_OK)
        {
            // An empty file still gets one byte, because malloc(0) may return null and success
            // here means a non-null pointer.
            void* copy = malloc(size ? size : 1);
            TN_ASSERT(copy);
            memcpy(copy, factory->m_Buffer.Begin(), size);
            *resource = copy;
            *resource_size = size;
        }
        return r;
    }

    // Lookups

    Result FindDescriptor(HFactory factory, const char* path, ResourceDescriptor* descriptor)
    {
        char canonical_path[RESOURCE_PATH_MAX];
        GetCanonicalPath(path, canonical_path);
        // Hashing the canonical form lets "/a//b.goc" find what was loaded as "/a/b.goc". The
        // caller receives a copy, so later changes to the count do not show in it.
        ResourceDescriptor* rd = factory->m_Resources.Get(tnHashString64(canonical_path));
        if (!rd)
            return RESULT_NOT_LOADED;
        *descriptor = *rd;
        return RESULT_OK;
    }

    // Returns the table's own entry, or null when nothing is loaded under the hash. The pointer
    // must not be kept past the resource's last Release.
    ResourceDescriptor* FindDescriptorByHash(HFactory factory, uint64_t path_hash)
    {
        return factory->m_Resources.Get(path_hash);
    }

    Result FindDescriptorOfType(HFactory factory, uint64_t path_hash, const uint64_t* extension_hashes,
                                uint32_t extension_hash_count, ResourceDescriptor* descriptor)
    {
        ResourceDescriptor* rd = factory->m_Resources.Get(path_hash);
        if (!rd)
            return RESULT_NOT_LOADED;
        // An empty list accepts every type. Otherwise one matching hash is enough, each made from
        // an extension without its dot. The output is written only on success.
        if (extension_hash_count != 0)
        {
            bool accepted = false;
            for (uint32_t i = 0; i < extension_hash_count && !accepted; ++i)
                accepted = extension_hashes[i] == rd->m_ResourceType->m_ExtensionHash;
            if (!accepted)
                return RESULT_WRONG_TYPE;
        }
        *descriptor = *rd;
        return RESULT_OK;
    }

    // An unknown pointer gives a hash of 0 and RESULT_RESOURCE_NOT_FOUND, where GetResourceType
    // answers RESULT_NOT_LOADED for the same case.
    Result GetPathHash(HFactory factory, void* resource, uint64_t* path_hash)
    {
        uint64_t* hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        if (!hash)
        {
            *path_hash = 0;
            return RESULT_RESOURCE_NOT_FOUND;
        }
        *path_hash = *hash;
        return RESULT_OK;
    }

    // The resource must be loaded; use GetRefCountByHash when that is not certain.
    uint32_t GetRefCount(HFactory factory, void* resource)
    {
        uint64_t* resource_hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        ResourceDescriptor* rd = resource_hash ? factory->m_Resources.Get(*resource_hash) : 0;
        TN_ASSERT(rd);
        return rd->m_ReferenceCount;
    }

    uint32_t GetRefCountByHash(HFactory factory, uint64_t path_hash)
    {
        ResourceDescriptor* rd = factory->m_Resources.Get(path_hash);
        // Release erases an entry once its count reaches 0, so 0 means not loaded, or just being
        // destroyed.
        return rd ? rd->m_ReferenceCount : 0;
    }

    void* GetDescriptorResource(ResourceDescriptor* descriptor)
    {
        return descriptor->m_Resource;
    }

    // Changes the descriptor alone. During create that is enough, since the reverse table is
    // filled afterwards; for a resource already entered, the table still knows the old pointer.
    void SetDescriptorResource(ResourceDescriptor* descriptor, void* resource)
    {
        descriptor->m_Resource = resource;
    }

    void SetResourceSize(ResourceDescriptor* descriptor, uint32_t size)
    {
        // Leaving this at 0 makes IterateResources report the file size instead.
        descriptor->m_ResourceSize = size;
    }

    tnMutex::Mutex GetLoadMutex(HFactory factory)
    {
        return factory->m_LoadMutex;
    }

    Manifest* GetManifest(HFactory factory)
    {
        return factory->m_Manifest;
    }

    // Replaces the factory's manifest and deletes the old one, so pointers from an earlier
    // GetManifest go stale. It needs a manifest already in place and takes over the one passed in.
    void SetManifest(HFactory factory, Manifest* manifest)
    {
        TN_ASSERT(factory->m_Manifest);
        Manifest* old = factory->m_Manifest;
        // A new container goes in front of the mounted chain. Its m_Next is overwritten, so it
        // must not already lead a chain of its own.
        if (manifest->m_ArchiveIndex != old->m_ArchiveIndex)
        {
            // A manifest without archives of its own keeps the mounted chain.
            if (manifest->m_ArchiveIndex)
                manifest->m_ArchiveIndex->m_Next = old->m_ArchiveIndex;
            else
                manifest->m_ArchiveIndex = old->m_ArchiveIndex;
            // The chain now hangs off the new manifest; clearing the old link keeps DeleteManifest
            // from reaching it.
            old->m_ArchiveIndex = 0;
        }
        if (old != manifest)
            DeleteManifest(old);
        factory->m_Manifest = manifest;
    }

    struct IterateContext
    {
        FResourceIterator m_Callback;
        void*             m_UserData;
        bool              m_Continue;
    };

    static void IterateOne(IterateContext* context, const uint64_t* key, ResourceDescriptor* rd)
    {
        // The table walk has no early exit, so once the callback returns false the remaining
        // entries are visited but skipped.
        if (!context->m_Continue)
            return;
        IteratorResource resource;
        resource.m_Id = *key;
        resource.m_SizeOnDisc = rd->m_FileSize;
        // With a file of 100 bytes, an unset resource size reports 100 and a resource size of 400
        // reports 400.
        resource.m_Size = rd->m_ResourceSize ? rd->m_ResourceSize : rd->m_FileSize;
        resource.m_RefCount = rd->m_ReferenceCount;
        context->m_Continue = context->m_Callback(resource, context->m_UserData);
    }

    void IterateResources(HFactory factory, FResourceIterator callback, void* user_data)
    {
        // Held for the whole walk, so other threads cannot load meanwhile. The callback must not
        // Get or Release resources itself: the lock does not stop its own thread from changing the
        // table being walked.
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        IterateContext context = { callback, user_data, true };
        factory->m_Resources.Iterate(IterateOne, &context);
    }
}
