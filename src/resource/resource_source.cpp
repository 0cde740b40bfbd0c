// Where the factory's bytes come from: the source chosen by the URI's scheme
// at creation, the directory source that reads files from disk, and the
// manifest source that reads the archives mounted beside a manifest.
#include <string.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/sys.h"
#include "resource/resource_private.h"

namespace tnResource
{
    // Brings the bytes of a resource into a buffer the caller supplies. SetupSource picks a set-up
    // function by the URI's scheme, and that function installs the load function that later loads
    // go through. LoadResource tries the built-in archive first and then the installed function,
    // which fills the buffer and reports the size. LoadResource takes no lock itself: its callers
    // hold the load mutex, or use one of the two wrappers that take it. The manifest source and
    // the built-in archive share one lookup, from path hash to digest to archive entry.
    static Result LoadFromDirectory(Factory* factory, const char* source_path, const char* path,
                                    uint32_t* resource_size, tnArray<char>* buffer)
    {
        (void)factory;
        (void)path;
        char resolved[RESOURCE_PATH_MAX];
        if (tnSys::ResolveFilePath(resolved, sizeof(resolved), source_path) != tnSys::RESULT_OK)
            return RESULT_RESOURCE_NOT_FOUND;

        uint32_t file_size = 0;
        tnSys::Result r = tnSys::GetFileSize(resolved, &file_size);
        // A missing file is told apart from one that cannot be read, so callers can report the two
        // differently.
        if (r != tnSys::RESULT_OK)
            return r == tnSys::RESULT_NOENT ? RESULT_RESOURCE_NOT_FOUND : RESULT_IO_ERROR;

        // The buffer only grows here; one that is already larger keeps its room.
        if (buffer->Capacity() < file_size)
            buffer->SetCapacity(file_size);
        buffer->SetSize(0);

        uint32_t read = 0;
        r = tnSys::ReadFile(resolved, buffer->Begin(), buffer->Capacity(), &read);
        if (r != tnSys::RESULT_OK)
            return r == tnSys::RESULT_NOENT ? RESULT_RESOURCE_NOT_FOUND : RESULT_IO_ERROR;

        // The size comes from the bytes actually read, since the file may have changed after its
        // size was asked for.
        buffer->SetSize(read);
        *resource_size = read;
        return RESULT_OK;
    }

    static Result SetupFileSource(Factory* factory, const FactoryParams* params)
    {
        (void)params;
        factory->m_LoadFunction = LoadFromDirectory;
        return RESULT_OK;
    }

    Result LoadFromManifest(Manifest* manifest, const char* canonical_path, uint32_t* resource_size,
                            tnArray<char>* buffer)
    {
        // The path's hash finds the manifest entry, the entry's digest finds the archive entry.
        // The path itself is not needed for the archive search.
        int32_t index = GetManifestEntryIndex(manifest, tnHashString64(canonical_path));
        if (index < 0 || !manifest->m_ArchiveIndex)
            return RESULT_RESOURCE_NOT_FOUND;

        const tnResourceTDF::ResourceEntry& entry = manifest->m_Data->m_Resources[(uint32_t)index];
        uint32_t hash_len = HashLengthOfField(manifest->m_Data->m_Header.m_ResourceHashAlgorithm);
        const tnTDF::RepeatedField<uint8_t>& digest = entry.m_Hash.m_Data;
        // The search compares hash_len bytes of the digest: a shorter one
        // would be read past its end.
        if (hash_len == 0 || digest.m_ArrayCount < hash_len)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Manifest digest of '%s' has %u bytes, expected %u",
                         canonical_path, digest.m_ArrayCount, hash_len);
            return RESULT_IO_ERROR;
        }

        HArchiveIndexContainer archive = 0;
        ArchiveEntry archive_entry;
        // The search also hands back the container that holds the entry, and the read below must
        // use that same container.
        ArchiveResult r = FindArchiveEntry(manifest->m_ArchiveIndex, digest.m_Data, hash_len, &archive, &archive_entry);
        if (r == ARCHIVE_RESULT_NOT_FOUND)
            return RESULT_RESOURCE_NOT_FOUND;
        if (r != ARCHIVE_RESULT_OK)
            return RESULT_IO_ERROR;

        // Growing may move the storage, so it comes before Begin() is taken for the read.
        if (buffer->Capacity() < archive_entry.m_Size)
            buffer->SetCapacity(archive_entry.m_Size);
        buffer->SetSize(0);
        r = ReadArchiveEntry(archive, digest.m_Data, hash_len, archive_entry, buffer->Begin());
        if (r != ARCHIVE_RESULT_OK)
            return RESULT_IO_ERROR;
        // Set only after a complete read, so a failed one leaves the buffer empty.
        buffer->SetSize(archive_entry.m_Size);
        *resource_size = archive_entry.m_Size;
        return RESULT_OK;
    }

    // Entries are looked up by the canonical path, like the factory's tables.
    static Result LoadFromManifestSource(Factory* factory, const char* source_path, const char* path,
                                         uint32_t* resource_size, tnArray<char>* buffer)
    {
        (void)source_path;
        char canonical_path[RESOURCE_PATH_MAX];
        // Worked out again from path, because source_path has the URI's base in front and would
        // hash differently.
        GetCanonicalPath(path, canonical_path);
        return LoadFromManifest(factory->m_Manifest, canonical_path, resource_size, buffer);
    }

    Result LoadFromBuiltins(Factory* factory, const char* source_path, const char* path,
                            uint32_t* resource_size, tnArray<char>* buffer)
    {
        (void)source_path;
        char canonical_path[RESOURCE_PATH_MAX];
        GetCanonicalPath(path, canonical_path);
        return LoadFromManifest(factory->m_BuiltinsManifest, canonical_path, resource_size, buffer);
    }

    // "tmanif:<folder>/<name>.tmanifest": mounts <name>.arci/.arcd of the
    // folder, and the live-update archive of the manifest's project.
    static Result SetupManifestSource(Factory* factory, const FactoryParams* params)
    {
        (void)params;
        const char* manifest_path = factory->m_UriParts.m_Path;
        Manifest* manifest = 0;
        int mr = ManifestFromFile(manifest_path, &manifest);
        if (mr != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Unable to load bundled manifest: %s with result: %i.",
                         manifest_path, mr);
            return RESULT_IO_ERROR;
        }

        char liveupdate_dir[RESOURCE_PATH_MAX];
        Result r = GetManifestSupportPath(manifest, liveupdate_dir, sizeof(liveupdate_dir));
        // This first manifest served only to find the support path. It is deleted before the
        // result is checked, so the error return frees it too.
        DeleteManifest(manifest);
        if (r != RESULT_OK)
            return r;

        // "/game" of ".../game.tmanifest": the separator stays in front.
        const char* name = strrchr(manifest_path, '/');
        if (!name)
            name = strrchr(manifest_path, '\\');
        if (!name)
            name = manifest_path;
        char archive_name[64];
        tnStrCopy(archive_name, name, sizeof(archive_name));
        // Cuts at the first dot, so the copy "/game.tmanifest" becomes "/game".
        char* dot = strchr(archive_name, '.');
        if (dot)
            *dot = 0;

        // The folder up to the last '/', empty without one.
        char bundle_dir[RESOURCE_PATH_MAX];
        // For "build/game.tmanifest" the last '/' is at 5, so the folder is "build", while the
        // name above keeps its '/'. The length is then limited to leave room for the final zero.
        const char* last_slash = strrchr(manifest_path, '/');
        size_t dir_length = last_slash ? (size_t)(last_slash - manifest_path) : 0;
        if (dir_length >= sizeof(bundle_dir))
            dir_length = sizeof(bundle_dir) - 1;
        memcpy(bundle_dir, manifest_path, dir_length);
        bundle_dir[dir_length] = 0;

        Manifest* mounted = 0;
        HArchiveIndexContainer head = 0;
        ArchiveResult ar = LoadArchives(archive_name, bundle_dir, liveupdate_dir, &mounted, &head);
        if (ar != ARCHIVE_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to create factory %s with result %d",
                         manifest_path, (int)ar);
            return RESULT_IO_ERROR;
        }
        // LoadFromManifest starts its search at this head, and without it reports each path as not
        // found.
        mounted->m_ArchiveIndex = head;
        // Lookups need only manifest_data.
        if (mounted->m_File)
        {
            tnTDF::FreeLoadedMessage(mounted->m_File);
            mounted->m_File = 0;
        }
        // Installed last, so a set-up that fails earlier leaves the factory without a half-mounted
        // manifest.
        factory->m_Manifest = mounted;
        factory->m_LoadFunction = LoadFromManifestSource;
        return RESULT_OK;
    }

    struct SourceScheme
    {
        const char* m_Scheme;
        Result    (*m_Setup)(Factory* factory, const FactoryParams* params);
    };

    static const SourceScheme SOURCE_SCHEMES[] =
    {
        { "http",   SetupHttpSource },
        { "https",  SetupHttpSource },
        { "file",   SetupFileSource },
        { "tmanif", SetupManifestSource },
    };

    Result SetupSource(Factory* factory, const FactoryParams* params, const char* uri)
    {
        for (const SourceScheme& scheme : SOURCE_SCHEMES)
        {
            // The match is exact, including case. The first row that fits decides, and its set-up
            // result is returned as it is.
            if (strcmp(scheme.m_Scheme, factory->m_UriParts.m_Scheme) == 0)
                return scheme.m_Setup(factory, params);
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Invalid URI: %s", uri);
        return RESULT_INVAL;
    }

    void TeardownSource(Factory* factory)
    {
        TeardownHttpSource(factory);
        factory->m_LoadFunction = 0;
        factory->m_BuiltinsLoadFunction = 0;
    }

    void ResetLoadBuffer(Factory* factory)
    {
        // Emptied before the capacity changes, so shrinking has no elements to keep. A large load
        // may have enlarged the buffer; this brings it back to the standard size.
        factory->m_Buffer.SetSize(0);
        if (factory->m_Buffer.Capacity() != LOAD_BUFFER_CAPACITY)
            factory->m_Buffer.SetCapacity(LOAD_BUFFER_CAPACITY);
    }

    // The base and the canonical path joined by '/', runs of '/' collapsed.
    static void MakeSourcePath(const char* base, const char* canonical_path, char* out)
    {
        uint32_t n = 0;
        // Carried from one part to the next, which is what removes doubled slashes at the joints.
        // Base "/data/" and path "/gfx/a.texc" give "/data/gfx/a.texc".
        char last = 0;
        const char* parts[] = { base, "/", canonical_path };
        for (const char* part : parts)
        {
            // Stops one short of the limit to leave room for the final zero; a longer path is cut
            // off.
            for (const char* c = part; *c && n < RESOURCE_PATH_MAX - 1; ++c)
            {
                if (*c == '/' && last == '/')
                    continue;
                out[n++] = *c;
                last = *c;
            }
        }
        out[n] = 0;
    }

    Result LoadResource(HFactory factory, const char* canonical_path, const char* path,
                        uint32_t* resource_size, tnArray<char>* buffer)
    {
        TN_PROFILE("Resource", "LoadResource");
        *resource_size = 0;
        // Any failure of the built-in archive, not just a missing entry, falls through to the
        // source, whose result is the one returned.
        if (factory->m_BuiltinsLoadFunction &&
            factory->m_BuiltinsLoadFunction(factory, path, path, resource_size, buffer) == RESULT_OK)
            return RESULT_OK;

        char source_path[RESOURCE_PATH_MAX];
        MakeSourcePath(factory->m_UriParts.m_Path, canonical_path, source_path);
        // Needs a successful SetupSource before it, which is what sets this function.
        return factory->m_LoadFunction(factory, source_path, path, resource_size, buffer);
    }

    Result LoadResourceLocked(HFactory factory, const char* canonical_path, const char* path,
                              uint32_t* resource_size, tnArray<char>* buffer)
    {
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        return LoadResource(factory, canonical_path, path, resource_size, buffer);
    }

    Result LoadResourceToBuffer(HFactory factory, const char* canonical_path, const char* path,
                                char** buffer, uint32_t* resource_size)
    {
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        *buffer = 0;
        ResetLoadBuffer(factory);
        Result r = LoadResource(factory, canonical_path, path, resource_size, &factory->m_Buffer);
        // The pointer leads into the factory's shared buffer, not to a copy, so it holds only
        // until the next load that uses that buffer. On failure it stays null.
        if (r == RESULT_OK)
            *buffer = factory->m_Buffer.Begin();
        return r;
    }
}
