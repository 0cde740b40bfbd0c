// Resource archives: index and data files, in-memory archives, the chain of
// mounted archives, the loader registry with the bundle loader, and entry
// reads (decipher, then decompress).
#include "resource/resource_archive.h"

#include <stdlib.h>
#include <string.h>
#include "tlib/codec/crypt.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/core/path.h"
#include "tlib/sys.h"
#include "resource/resource_private.h"

namespace tnResource
{
#define TN_DEFAULT_ARCHIVE_KEY "T4rnelArch1veK3y"

    const char* const DEFAULT_ARCHIVE_KEY = TN_DEFAULT_ARCHIVE_KEY;
    const char* const ARCHIVE_KEY_SETTING = "resource.archive_key";

    // Zero-padded to the cipher's 16 bytes.
    static uint8_t g_ArchiveKey[ARCHIVE_KEY_SIZE + 1] = TN_DEFAULT_ARCHIVE_KEY;

    // Registration order matters: LoadArchives mounts in this order and puts each new archive in
    // front, so the last registered loader's archive is searched first.
    static ArchiveLoader g_ArchiveLoader[4];
    static uint32_t      g_NumArchiveLoaders = 0;

    // LZ4 cannot expand a block by more than this factor.
    static const uint64_t LZ4_MAX_RATIO = 255;

    // Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
    // pointer matters. The bytes 00 00 01 02 give 258.
    uint32_t ReadBigEndian32(const void* bytes)
    {
        const uint8_t* b = (const uint8_t*)bytes;
        return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | (uint32_t)b[3];
    }

    void WriteBigEndian32(void* bytes, uint32_t value)
    {
        uint8_t* b = (uint8_t*)bytes;
        b[0] = (uint8_t)(value >> 24);
        b[1] = (uint8_t)(value >> 16);
        b[2] = (uint8_t)(value >> 8);
        b[3] = (uint8_t)value;
    }

    // Sets the key that NewContainer copies into containers created from now on. Containers that
    // already exist keep their own copy and are changed with SetContainerKey. A null, empty or
    // overlong key is refused and the current key stays.
    Result SetArchiveKey(const char* key)
    {
        size_t length = key ? strlen(key) : 0;
        if (length == 0 || length > ARCHIVE_KEY_SIZE)
        {
            // The key itself is never logged.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "\"%s\" must be 1 to %u characters long",
                         ARCHIVE_KEY_SETTING, ARCHIVE_KEY_SIZE);
            return RESULT_INVAL;
        }
        // Cleared first so that a short key is not followed by the tail of a longer one set before
        // it.
        memset(g_ArchiveKey, 0, sizeof(g_ArchiveKey));
        memcpy(g_ArchiveKey, key, length);
        return RESULT_OK;
    }

    // Replaces the key of one container only. The key must not be null. Characters beyond
    // ARCHIVE_KEY_SIZE are ignored here, where SetArchiveKey refuses them, and a shorter key is
    // padded with zeros.
    void SetContainerKey(ArchiveIndexContainer* archive, const char* key)
    {
        memset(archive->m_ArchiveKey, 0, sizeof(archive->m_ArchiveKey));
        memcpy(archive->m_ArchiveKey, key, strnlen(key, ARCHIVE_KEY_SIZE));
    }

    // The zero fill is relied on elsewhere: null loader functions make FindArchiveEntry and
    // UnloadArchives pass the container over, and null pointers let FreeContainer handle a
    // container that was only partly filled.
    static ArchiveIndexContainer* NewContainer()
    {
        ArchiveIndexContainer* archive = new ArchiveIndexContainer;
        memset(archive, 0, sizeof(*archive));
        memcpy(archive->m_ArchiveKey, g_ArchiveKey, ARCHIVE_KEY_SIZE);
        return archive;
    }

    static ArchiveFileIndex* NewFileIndex()
    {
        ArchiveFileIndex* file_index = new ArchiveFileIndex;
        memset(file_index, 0, sizeof(*file_index));
        return file_index;
    }

    // An empty index: no entries, both tables right behind the header.
    static ArchiveIndex* NewHeader()
    {
        // The zeroed entry count makes GetTables report an empty archive until a real header is
        // copied or read over this one.
        ArchiveIndex* header = (ArchiveIndex*)calloc(1, sizeof(ArchiveIndex));
        TN_ASSERT(header);
        WriteBigEndian32(header->m_Version, ARCHIVE_INDEX_VERSION);
        WriteBigEndian32(header->m_EntriesOffset, ARCHIVE_HEADER_SIZE);
        WriteBigEndian32(header->m_HashesOffset, ARCHIVE_HEADER_SIZE);
        return header;
    }

    // Releases everything the container owns, including the open data file. The bytes behind
    // m_DataBytes are not freed because they belong to whoever passed them in. m_Next is not
    // followed, so a caller walking a chain must read it first.
    static void FreeContainer(ArchiveIndexContainer* archive)
    {
        ArchiveFileIndex* file_index = archive->m_FileIndex;
        if (file_index)
        {
            if (file_index->m_DataFile)
                fclose(file_index->m_DataFile);
            free(file_index->m_Hashes);
            free(file_index->m_Entries);
            delete file_index;
        }
        // An index in memory is borrowed from the caller unless m_IndexOwned says otherwise. An
        // index that is not in memory is a heap block from NewHeader.
        if (!archive->m_IndexInMemory || archive->m_IndexOwned)
            free(archive->m_Index);
        delete archive;
    }

    HArchiveIndexContainer NewArchiveIndexContainer()
    {
        return NewContainer();
    }

    ArchiveFileIndex* NewArchiveFileIndex()
    {
        return NewFileIndex();
    }

    // Header checks shared by files and images: version, hash length, and
    // both tables inside the first 'size' bytes.
    static ArchiveResult CheckHeader(const ArchiveIndex* header, uint64_t size, ArchiveResult outside)
    {
        if (ReadBigEndian32(header->m_Version) != ARCHIVE_INDEX_VERSION)
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        // A digest longer than its slot cannot exist in this layout, so such a header is treated
        // like one of another version.
        if (ReadBigEndian32(header->m_HashLength) > ARCHIVE_HASH_SLOT_SIZE)
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        // The sums are done in 64 bits because the count comes from the input. With 64-byte slots,
        // a count of 0x04000000 needs 2^32 bytes, which would wrap to 0 in 32 bits and pass the
        // size test.
        uint64_t count = ReadBigEndian32(header->m_EntryCount);
        uint64_t hashes_end = (uint64_t)ReadBigEndian32(header->m_HashesOffset) + count * ARCHIVE_HASH_SLOT_SIZE;
        uint64_t entries_end = (uint64_t)ReadBigEndian32(header->m_EntriesOffset) + count * ARCHIVE_ENTRY_SIZE;
        // The caller picks the code for a table that runs past the end: files report an I/O error,
        // images a version mismatch.
        if (hashes_end > size || entries_end > size)
            return outside;
        return ARCHIVE_RESULT_OK;
    }

    // Loaders

    void ClearArchiveLoaders()
    {
        // Only the count is reset. Mounted archives are unaffected, since each container carries
        // copies of its loader's functions.
        g_NumArchiveLoaders = 0;
    }

    // Stores a copy, so the caller's struct may go out of scope. The table has four places and a
    // fifth registration trips the assert.
    void RegisterArchiveLoader(const ArchiveLoader& loader)
    {
        TN_ASSERT(g_NumArchiveLoaders < sizeof(g_ArchiveLoader)/sizeof(ArchiveLoader));
        g_ArchiveLoader[g_NumArchiveLoaders++] = loader;
    }

    // Reads the manifest named after the archive in the bundle folder. It does not merge with an
    // earlier manifest, so it has to run before any other loader has produced one. A failure is
    // reported as an I/O error, which LoadArchives treats as a failed mount and not as a loader to
    // skip.
    static ArchiveResult BundleLoadManifest(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                                            const Manifest* previous, Manifest** out)
    {
        (void)liveupdate_dir;
        TN_ASSERT(previous == 0);
        char path[tnPath::MAX_PATH_LENGTH];
        tnPath::Concat(bundle_dir, archive_name, path, sizeof(path));
        tnStrAppend(path, ".tmanifest", sizeof(path));
        return ManifestFromFile(path, out) == 0 ? ARCHIVE_RESULT_OK : ARCHIVE_RESULT_IO_ERROR;
    }

    // Opens the .arci index and .arcd data file that share the archive's base name. It answers
    // ARCHIVE_RESULT_OK even when they cannot be loaded and signals that case with a null *out.
    // LoadArchives then goes on to the next loader and may still keep the manifest.
    static ArchiveResult BundleLoadArchive(const Manifest* manifest, const char* archive_name, const char* bundle_dir,
                                           const char* liveupdate_dir, HArchiveIndexContainer previous,
                                           HArchiveIndexContainer* out)
    {
        (void)manifest;
        (void)liveupdate_dir;
        (void)previous;
        char base[tnPath::MAX_PATH_LENGTH];
        tnPath::Concat(bundle_dir, archive_name, base, sizeof(base));
        char index_path[tnPath::MAX_PATH_LENGTH];
        char data_path[tnPath::MAX_PATH_LENGTH];
        tnStrCopy(index_path, base, sizeof(index_path));
        tnStrAppend(index_path, ".arci", sizeof(index_path));
        tnStrCopy(data_path, base, sizeof(data_path));
        tnStrAppend(data_path, ".arcd", sizeof(data_path));

        // A missing or unreadable pair leaves this loader without an archive.
        void* loader_data = 0;
        *out = 0;
        if (LoadArchiveFromFiles(index_path, data_path, out, &loader_data) != ARCHIVE_RESULT_OK)
            *out = 0;
        return ARCHIVE_RESULT_OK;
    }

    // Frees this one container. UnloadArchives has already saved the link to the next one.
    ArchiveResult BundleUnloadArchive(HArchiveIndexContainer archive)
    {
        FreeContainer(archive);
        return ARCHIVE_RESULT_OK;
    }

    // Has to run before LoadArchives, which fails with "No manifest found" when the loader table
    // is empty. After ClearArchiveLoaders it can be called again.
    void RegisterDefaultArchiveLoader()
    {
        ArchiveLoader loader;
        loader.m_LoadManifest = BundleLoadManifest;
        loader.m_Load = BundleLoadArchive;
        loader.m_Unload = BundleUnloadArchive;
        loader.m_FindEntry = BundleFindEntry;
        loader.m_Read = BundleReadEntry;
        RegisterArchiveLoader(loader);
    }

    // Accepts an empty chain and drops the unload result, because the callers are already
    // returning an error of their own.
    static void UnloadChainQuietly(HArchiveIndexContainer archive)
    {
        if (archive)
            UnloadArchives(archive);
    }

    // Asks each registered loader for a manifest and then an archive, handing it the manifest and
    // chain gathered so far. If loaders A and B both mount, the chain is B, then A, and the
    // manifest is B's if it supplied one, else A's. Success needs at least one manifest and one
    // archive. On failure both outputs stay null. On success the caller owns both.
    ArchiveResult LoadArchives(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                               Manifest** out_manifest, HArchiveIndexContainer* out_archive)
    {
        *out_manifest = 0;
        *out_archive = 0;
        if (g_NumArchiveLoaders == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "No manifest found");
            return ARCHIVE_RESULT_NOT_FOUND;
        }

        Manifest* manifest = 0;
        HArchiveIndexContainer head = 0;
        for (uint32_t i = 0; i < g_NumArchiveLoaders; ++i)
        {
            const ArchiveLoader& loader = g_ArchiveLoader[i];
            Manifest* new_manifest = 0;
            ArchiveResult r = loader.m_LoadManifest(archive_name, bundle_dir, liveupdate_dir, manifest, &new_manifest);
            HArchiveIndexContainer archive = 0;
            // A loader that brings no manifest of its own loads its archive against the one found
            // earlier.
            if (r == ARCHIVE_RESULT_OK)
                r = loader.m_Load(new_manifest ? new_manifest : manifest, archive_name, bundle_dir, liveupdate_dir,
                                  head, &archive);
            // Either step may skip the loader or fail the mount.
            if (r == ARCHIVE_RESULT_VERSION_MISMATCH || r == ARCHIVE_RESULT_NOT_FOUND)
            {
                // Skipping a loader drops only what it brought itself; the manifest and chain from
                // earlier loaders stay. DeleteManifest accepts null, so it does not matter which
                // of the two steps asked for the skip.
                DeleteManifest(new_manifest);
                continue;
            }
            if (r != ARCHIVE_RESULT_OK)
            {
                // What was mounted so far is nobody's once the mount fails.
                DeleteManifest(new_manifest);
                UnloadChainQuietly(head);
                DeleteManifest(manifest);
                return r;
            }
            if (!archive)
            {
                // A later manifest only counts with its archive; the first one
                // stays so that the mount can tell "no archives" from "no manifest".
                if (manifest)
                    DeleteManifest(new_manifest);
                else
                    manifest = new_manifest;
                continue;
            }

            // The newest manifest that came with an archive replaces the one before it. Without a
            // new one the earlier manifest stays in force for the whole chain.
            if (new_manifest)
            {
                DeleteManifest(manifest);
                manifest = new_manifest;
            }
            // Finding, reading and unloading go through the container's own functions, so archives
            // from different loaders can share one chain.
            archive->m_LoadManifest = loader.m_LoadManifest;
            archive->m_Load = loader.m_Load;
            archive->m_Unload = loader.m_Unload;
            archive->m_FindEntry = loader.m_FindEntry;
            archive->m_Read = loader.m_Read;
            // Linked in front, so FindArchiveEntry meets this archive before those mounted earlier
            // and its entries override theirs.
            archive->m_Next = head;
            head = archive;
        }

        // Reached with a chain when loaders returned archives but no manifest at all. The chain is
        // unloaded because the caller gets nothing back on failure.
        if (!manifest)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "No manifest found");
            UnloadChainQuietly(head);
            return ARCHIVE_RESULT_NOT_FOUND;
        }
        // The manifest of a loader without an archive was kept up to this point so that this
        // message could be given instead of the one above.
        if (!head)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "No archives found");
            DeleteManifest(manifest);
            return ARCHIVE_RESULT_NOT_FOUND;
        }
        *out_manifest = manifest;
        *out_archive = head;
        return ARCHIVE_RESULT_OK;
    }

    // Unloads the whole chain from the head. It stops at the first unload that fails and returns
    // that result, leaving the containers behind it loaded.
    ArchiveResult UnloadArchives(HArchiveIndexContainer archive)
    {
        while (archive)
        {
            // Read before the unload call, which may free the container, as BundleUnloadArchive
            // does.
            HArchiveIndexContainer next = archive->m_Next;
            // A container without an unload function counts as a success and is not freed here.
            ArchiveResult r = archive->m_Unload ? archive->m_Unload(archive) : ARCHIVE_RESULT_OK;
            if (r != ARCHIVE_RESULT_OK)
                return r;
            archive = next;
        }
        return ARCHIVE_RESULT_OK;
    }

    // Loading

    static bool FileSize(FILE* file, uint64_t* size)
    {
        tnSys::FileInfo info;
        if (tnSys::GetOpenFileInfo(file, &info) != tnSys::RESULT_OK)
            return false;
        *size = info.m_Size;
        return true;
    }

    // Reads exactly the requested bytes at an absolute offset, and a short read is an error. A
    // size of 0 succeeds without touching the file. The seek and the read share the file's one
    // position, so calls on the same file must not overlap.
    static ArchiveResult ReadAt(FILE* file, uint64_t offset, void* buffer, uint64_t size)
    {
        if (size == 0)
            return ARCHIVE_RESULT_OK;
        if (tnSys::SeekFile(file, offset) != tnSys::RESULT_OK)
            return ARCHIVE_RESULT_IO_ERROR;
        return fread(buffer, 1, (size_t)size, file) == size ? ARCHIVE_RESULT_OK : ARCHIVE_RESULT_IO_ERROR;
    }

    // Fills a container whose header block and file index already exist: header, tables, then the
    // data file. When it fails it leaves behind whatever it has allocated or opened, and
    // LoadArchiveIndex releases that through FreeContainer.
    static ArchiveResult ReadIndexFile(FILE* file, const char* data_path, ArchiveIndexContainer* archive)
    {
        ArchiveFileIndex* file_index = archive->m_FileIndex;
        uint64_t file_size = 0;
        if (!FileSize(file, &file_size) || file_size < ARCHIVE_HEADER_SIZE)
            return ARCHIVE_RESULT_IO_ERROR;
        if (ReadAt(file, 0, archive->m_Index, ARCHIVE_HEADER_SIZE) != ARCHIVE_RESULT_OK)
            return ARCHIVE_RESULT_IO_ERROR;

        // Must precede the allocations below, whose sizes come from the entry count in the header.
        ArchiveResult r = CheckHeader(archive->m_Index, file_size, ARCHIVE_RESULT_IO_ERROR);
        if (r != ARCHIVE_RESULT_OK)
            return r;

        // Bounded by the file size: a count the file cannot hold was refused above.
        uint64_t count = ReadBigEndian32(archive->m_Index->m_EntryCount);
        // With no entries both table pointers stay null, which GetTables reports as a count of 0.
        if (count > 0)
        {
            file_index->m_Hashes = (uint8_t*)malloc(count * ARCHIVE_HASH_SLOT_SIZE);
            file_index->m_Entries = (uint8_t*)calloc(count, ARCHIVE_ENTRY_SIZE);
            TN_ASSERT(file_index->m_Hashes && file_index->m_Entries);
            if (ReadAt(file, ReadBigEndian32(archive->m_Index->m_HashesOffset), file_index->m_Hashes,
                       count * ARCHIVE_HASH_SLOT_SIZE) != ARCHIVE_RESULT_OK)
                return ARCHIVE_RESULT_IO_ERROR;
            if (ReadAt(file, ReadBigEndian32(archive->m_Index->m_EntriesOffset), file_index->m_Entries,
                       count * ARCHIVE_ENTRY_SIZE) != ARCHIVE_RESULT_OK)
                return ARCHIVE_RESULT_IO_ERROR;
        }

        // The data file stays open for the life of the container. BundleReadEntry reads from it on
        // demand and FreeContainer closes it.
        file_index->m_DataFile = fopen(data_path, "rb");
        if (!file_index->m_DataFile)
            return ARCHIVE_RESULT_IO_ERROR;
        // EntryFits measures each entry against this size, so without it no entry with any bytes
        // could be read.
        if (!FileSize(file_index->m_DataFile, &file_index->m_DataFileSize))
            return ARCHIVE_RESULT_IO_ERROR;
        return ARCHIVE_RESULT_OK;
    }

    // Builds a container from an index and data file. *out is written only on success. The loader
    // functions are still null, so FindArchiveEntry passes the container over until LoadArchives
    // or another caller fills them in.
    ArchiveResult LoadArchiveIndex(const char* index_path, const char* data_path, HArchiveIndexContainer* out)
    {
        FILE* file = fopen(index_path, "rb");
        if (!file)
            return ARCHIVE_RESULT_IO_ERROR;

        ArchiveIndexContainer* archive = NewContainer();
        archive->m_Index = NewHeader();
        archive->m_FileIndex = NewFileIndex();
        tnStrCopy(archive->m_FileIndex->m_Path, index_path, sizeof(archive->m_FileIndex->m_Path));

        ArchiveResult r = ReadIndexFile(file, data_path, archive);
        fclose(file);
        if (r != ARCHIVE_RESULT_OK)
        {
            FreeContainer(archive);
            return r;
        }
        *out = archive;
        return ARCHIVE_RESULT_OK;
    }

    // Folds every failure into ARCHIVE_RESULT_LOAD_FAILED, so callers cannot tell a missing file
    // from a version mismatch. These archives have no loader data, so that output is null.
    ArchiveResult LoadArchiveFromFiles(const char* index_path, const char* data_path, HArchiveIndexContainer* out,
                                       void** out_loader_data)
    {
        *out_loader_data = 0;
        return LoadArchiveIndex(index_path, data_path, out) == ARCHIVE_RESULT_OK ? ARCHIVE_RESULT_OK
                                                                                : ARCHIVE_RESULT_LOAD_FAILED;
    }

    // Builds a container over an index and data already in memory and hands it to the manifest.
    // With index_in_memory the index buffer is borrowed and has to outlive the container;
    // otherwise header and tables are copied and the buffer may go. The data is borrowed either
    // way. The loader functions are left null.
    ArchiveResult LoadArchiveFromBuffers(const void* index, uint32_t index_size, bool index_in_memory,
                                         const void* data, uint32_t data_size, bool data_in_memory,
                                         Manifest* manifest)
    {
        // Images have only one failure to report.
        if (!index || index_size < ARCHIVE_HEADER_SIZE)
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        const ArchiveIndex* header = (const ArchiveIndex*)index;
        ArchiveResult r = CheckHeader(header, index_size, ARCHIVE_RESULT_VERSION_MISMATCH);
        if (r != ARCHIVE_RESULT_OK)
            return r;

        ArchiveIndexContainer* archive = NewContainer();
        ArchiveFileIndex* file_index = NewFileIndex();
        file_index->m_DataBytes = (const uint8_t*)data;
        // Null data gets size 0, so EntryFits refuses any entry that claims bytes instead of
        // reading through the null pointer.
        file_index->m_ResourceSize = data ? data_size : 0;
        file_index->m_DataInMemory = data_in_memory ? 1 : 0;
        archive->m_FileIndex = file_index;
        archive->m_IndexSize = index_size;

        if (index_in_memory)
        {
            // m_IndexOwned stays 0, so FreeContainer leaves the caller's image alone.
            archive->m_Index = (ArchiveIndex*)index;
            archive->m_IndexInMemory = 1;
        }
        else
        {
            archive->m_Index = NewHeader();
            // The copied offsets still describe the caller's buffer. They go unused, because
            // GetTables takes the separately allocated tables when the index is not in memory.
            memcpy(archive->m_Index, header, sizeof(ArchiveIndex));
            uint64_t count = ReadBigEndian32(header->m_EntryCount);
            if (count > 0)
            {
                file_index->m_Hashes = (uint8_t*)malloc(count * ARCHIVE_HASH_SLOT_SIZE);
                file_index->m_Entries = (uint8_t*)malloc(count * ARCHIVE_ENTRY_SIZE);
                TN_ASSERT(file_index->m_Hashes && file_index->m_Entries);
                memcpy(file_index->m_Hashes, (const uint8_t*)index + ReadBigEndian32(header->m_HashesOffset),
                       count * ARCHIVE_HASH_SLOT_SIZE);
                memcpy(file_index->m_Entries, (const uint8_t*)index + ReadBigEndian32(header->m_EntriesOffset),
                       count * ARCHIVE_ENTRY_SIZE);
            }
        }
        manifest->m_ArchiveIndex = archive;
        return ARCHIVE_RESULT_OK;
    }

    // Installs another index image, such as the one InsertResource returns, and frees the previous
    // one if the container owned it. The image must be well formed, since its counts and offsets
    // are used unchecked. Pass in_memory for an image with its tables behind the header; otherwise
    // GetTables keeps using the tables in m_FileIndex. m_IndexOwned is not changed, so it still
    // decides whether FreeContainer frees an in-memory image.
    void SetArchiveIndex(HArchiveIndexContainer archive, ArchiveIndex* image, bool in_memory)
    {
        if (image != archive->m_Index && (!archive->m_IndexInMemory || archive->m_IndexOwned))
            free(archive->m_Index);
        archive->m_Index = image;
        archive->m_IndexInMemory = in_memory ? 1 : 0;
        uint64_t count = ReadBigEndian32(image->m_EntryCount);
        uint64_t hashes_end = (uint64_t)ReadBigEndian32(image->m_HashesOffset) + count * ARCHIVE_HASH_SLOT_SIZE;
        uint64_t entries_end = (uint64_t)ReadBigEndian32(image->m_EntriesOffset) + count * ARCHIVE_ENTRY_SIZE;
        // The tables may come in either order, so the size is the further of the two ends. If
        // hashes end at 292 and entries at 340, the size is 340. A sum beyond 32 bits is capped
        // instead of wrapping.
        uint64_t end = hashes_end > entries_end ? hashes_end : entries_end;
        archive->m_IndexSize = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)end;
    }

    // Finding and reading

    struct IndexTables
    {
        // Row i of the hashes belongs to row i of the entries. Both pointers borrow the
        // container's memory and are stale once its index is replaced.
        uint32_t       m_Count;
        const uint8_t* m_Hashes;
        const uint8_t* m_Entries;
    };

    // Hides the two index layouts from the code that searches or prints: one image with offsets
    // from its header, or separate heap tables in m_FileIndex.
    static IndexTables GetTables(HArchiveIndexContainer archive)
    {
        IndexTables tables;
        const ArchiveIndex* header = archive->m_Index;
        tables.m_Count = ReadBigEndian32(header->m_EntryCount);
        if (archive->m_IndexInMemory)
        {
            const uint8_t* base = (const uint8_t*)header;
            tables.m_Hashes = base + ReadBigEndian32(header->m_HashesOffset);
            tables.m_Entries = base + ReadBigEndian32(header->m_EntriesOffset);
        }
        else
        {
            tables.m_Hashes = archive->m_FileIndex ? archive->m_FileIndex->m_Hashes : 0;
            tables.m_Entries = archive->m_FileIndex ? archive->m_FileIndex->m_Entries : 0;
            // The header may state a count although no tables were loaded. Forcing it to 0 keeps
            // callers from indexing a null table.
            if (!tables.m_Hashes)
                tables.m_Count = 0;
        }
        return tables;
    }

    // An entry is four big-endian words: offset, size, compressed size and flags. InsertIndexEntry
    // writes the same layout, so the two must change together.
    static void DecodeEntry(const uint8_t* stored, ArchiveEntry* entry)
    {
        entry->m_Offset = ReadBigEndian32(stored);
        entry->m_Size = ReadBigEndian32(stored + 4);
        entry->m_CompressedSize = ReadBigEndian32(stored + 8);
        entry->m_Flags = ReadBigEndian32(stored + 12);
    }

    // Entries come from files and downloads: their stored bytes must lie
    // inside the data, and a compressed size must be able to produce the size.
    static bool EntryFits(HArchiveIndexContainer archive, const ArchiveEntry* entry)
    {
        const ArchiveFileIndex* file_index = archive->m_FileIndex;
        if (!file_index)
            return false;
        // ARCHIVE_STORED in the compressed size marks an entry kept uncompressed, whose length in
        // the data is its plain size.
        bool stored = entry->m_CompressedSize == ARCHIVE_STORED;
        uint64_t length = stored ? entry->m_Size : entry->m_CompressedSize;
        uint64_t data_size = file_index->m_DataInMemory ? file_index->m_ResourceSize : file_index->m_DataFileSize;
        // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010, where a 32-bit
        // sum would wrap to 0x10 and seem to fit.
        if ((uint64_t)entry->m_Offset + length > data_size)
            return false;
        // Refuses impossible sizes before any decompression. Ten compressed bytes can yield at
        // most 2550, so an entry claiming 3000 is rejected.
        if (!stored && (entry->m_Size > tnLZ4::MAX_OUTPUT_SIZE ||
                        (uint64_t)entry->m_Size > (uint64_t)entry->m_CompressedSize * LZ4_MAX_RATIO))
            return false;
        return true;
    }

    // Binary search over the hash slots, which must be in ascending memcmp order. Only digest_len
    // bytes are compared, so a short digest matches a slot that starts with it. A match whose
    // entry fails EntryFits gives an I/O error and not "not found", and FindArchiveEntry depends
    // on that difference. entry may be null to test for presence.
    ArchiveResult BundleFindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                  ArchiveEntry* entry)
    {
        // A slot holds at most 64 digest bytes, and an empty digest matches anything.
        if (digest_len == 0 || digest_len > ARCHIVE_HASH_SLOT_SIZE)
            return ARCHIVE_RESULT_NOT_FOUND;
        IndexTables tables = GetTables(archive);
        int64_t lo = 0;
        // Signed, so an empty table gives -1 and the loop is skipped. With five slots the search
        // starts at index 2, and a smaller digest continues in 0 to 1.
        int64_t hi = (int64_t)tables.m_Count - 1;
        while (lo <= hi)
        {
            int64_t mid = lo + (hi - lo) / 2;
            int cmp = memcmp(digest, tables.m_Hashes + mid * ARCHIVE_HASH_SLOT_SIZE, digest_len);
            if (cmp < 0)
                hi = mid - 1;
            else if (cmp > 0)
                lo = mid + 1;
            else
            {
                ArchiveEntry found;
                DecodeEntry(tables.m_Entries + mid * ARCHIVE_ENTRY_SIZE, &found);
                if (!EntryFits(archive, &found))
                    return ARCHIVE_RESULT_IO_ERROR;
                if (entry)
                    *entry = found;
                return ARCHIVE_RESULT_OK;
            }
        }
        return ARCHIVE_RESULT_NOT_FOUND;
    }

    // Fetches an entry's bytes, deciphers them in place if flagged and then decompresses them if
    // needed. The buffer must hold m_Size bytes, the unpacked size. The digest is unused because
    // the entry already gives the position. After a failure the buffer's contents are not
    // meaningful.
    ArchiveResult BundleReadEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                  const ArchiveEntry* entry, void* buffer)
    {
        (void)digest;
        (void)digest_len;
        // Checked again although BundleFindEntry did so, because the entry comes from the caller
        // and the offsets below are used directly.
        if (!EntryFits(archive, entry))
            return ARCHIVE_RESULT_IO_ERROR;

        const ArchiveFileIndex* file_index = archive->m_FileIndex;
        const uint32_t size = entry->m_Size;
        const uint32_t compressed_size = entry->m_CompressedSize;
        const bool stored = compressed_size == ARCHIVE_STORED;
        const bool encrypted = (entry->m_Flags & ENTRY_FLAG_ENCRYPTED) != 0;
        const bool in_memory = file_index->m_DataInMemory != 0;
        const uint32_t length = stored ? size : compressed_size;

        // Stored entries, and compressed ones that can be decoded straight
        // from memory, need no temporary buffer.
        uint8_t* temp_buffer = 0;
        uint8_t* compressed_buf = 0;
        // Stored entries are read, and if necessary deciphered, right in the caller's buffer.
        // Plain compressed entries in memory are decoded from the archive itself. Compressed
        // entries that are encrypted or come from a file go through the temporary buffer.
        if (stored || (!encrypted && in_memory))
        {
            if (size > 0)
                memset(buffer, 0, size);
            compressed_buf = (uint8_t*)buffer;
        }
        else
        {
            // malloc(0) may return null, which would trip the assert, so at least one byte is
            // requested.
            temp_buffer = (uint8_t*)malloc(compressed_size ? compressed_size : 1);
            compressed_buf = temp_buffer;
            TN_ASSERT(compressed_buf);
        }

        const uint8_t* source = compressed_buf;
        if (in_memory)
        {
            // Deciphering works in place and must not alter the archive's own bytes, so encrypted
            // data is copied first. Only plain compressed data is used where it lies.
            const uint8_t* stored_bytes = file_index->m_DataBytes + entry->m_Offset;
            if (!stored && !encrypted)
                source = stored_bytes;
            else if (length > 0)
                memcpy(compressed_buf, stored_bytes, length);
        }
        else
        {
            TN_ASSERT(temp_buffer || compressed_buf == buffer);
            // A container built from buffers without data_in_memory has no data file and ends here
            // with an I/O error.
            if (!file_index->m_DataFile ||
                ReadAt(file_index->m_DataFile, entry->m_Offset, compressed_buf, length) != ARCHIVE_RESULT_OK)
            {
                free(temp_buffer);
                return ARCHIVE_RESULT_IO_ERROR;
            }
        }

        // Deciphering comes before decompression because the cipher was applied to the compressed
        // bytes. The key is the container's own copy, so a later SetArchiveKey does not affect
        // archives already mounted.
        if (encrypted &&
            tnCrypt::Decrypt(tnCrypt::ALGORITHM_XTEA, compressed_buf, length, archive->m_ArchiveKey, ARCHIVE_KEY_SIZE) != 0)
        {
            free(temp_buffer);
            return ARCHIVE_RESULT_DECIPHER_FAILED;
        }

        if (!stored)
        {
            // The decompressor reads its input while writing its output, so the two must not be
            // the same block. For compressed entries the source is the temporary buffer or the
            // archive's memory.
            TN_ASSERT(source != buffer);
            // Exactly the recorded size from exactly the stored bytes.
            if (tnLZ4::DecompressBufferFast(source, compressed_size, buffer, size) != tnLZ4::RESULT_OK)
            {
                free(temp_buffer);
                return ARCHIVE_RESULT_DECOMPRESS_FAILED;
            }
        }
        // Null when no temporary buffer was needed, which free accepts.
        free(temp_buffer);
        return ARCHIVE_RESULT_OK;
    }

    // Searches the chain from the head and returns the first match, so a newer archive overrides
    // those behind it. Both outputs are optional and are written only on success. The chain must
    // not be empty.
    ArchiveResult FindArchiveEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                   HArchiveIndexContainer* out_archive, ArchiveEntry* out_entry)
    {
        TN_ASSERT(archive != 0);
        for (HArchiveIndexContainer c = archive; c; c = c->m_Next)
        {
            if (!c->m_FindEntry)
                continue;
            ArchiveEntry entry;
            ArchiveResult r = c->m_FindEntry(c, digest, digest_len, &entry);
            if (r == ARCHIVE_RESULT_NOT_FOUND)
                continue;
            // A damaged entry is reported, not hidden behind an older copy.
            if (r != ARCHIVE_RESULT_OK)
                return r;
            // The entry's offset only makes sense in this container's data, so the caller needs to
            // know which one matched.
            if (out_archive)
                *out_archive = c;
            if (out_entry)
                *out_entry = entry;
            return ARCHIVE_RESULT_OK;
        }
        return ARCHIVE_RESULT_NOT_FOUND;
    }

    // The archive must be the container FindArchiveEntry returned, not simply the head of the
    // chain, and its read function must be set. The buffer needs room for entry.m_Size bytes.
    ArchiveResult ReadArchiveEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                   const ArchiveEntry& entry, void* buffer)
    {
        return archive->m_Read(archive, digest, digest_len, &entry, buffer);
    }

    // Manifests from files and buffers

    int ManifestFromBuffer(const void* buffer, uint32_t buffer_size, Manifest** out)
    {
        *out = 0;
        Manifest* manifest = new Manifest;
        // On a parse failure *out stays null and the caller gets -2, so there is no half-filled
        // manifest to delete.
        if (ParseManifestMessages(buffer, buffer_size, manifest) != RESULT_OK)
        {
            delete manifest;
            return -2;
        }
        *out = manifest;
        return 0;
    }

    // Reads the whole file into a temporary block and parses it. Answers 0, or -2 when the file
    // cannot be read or parsed, with *out null in that case. The block is freed before returning,
    // so the parsed manifest must not keep pointers into it.
    int ManifestFromFile(const char* path, Manifest** out)
    {
        *out = 0;
        uint32_t size = 0;
        tnSys::Result r = tnSys::GetFileSize(path, &size);
        if (r != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to read manifest %s (%i)", path, (int)r);
            return -2;
        }
        void* manifest_buffer = 0;
        // An empty file still gets a 16-byte block, so the assert tests only for a failed
        // allocation. The parser is then given a length of 0.
        tnMemory::AlignedMalloc(&manifest_buffer, 16, size ? size : 16);
        TN_ASSERT(manifest_buffer);
        uint32_t read = 0;
        r = tnSys::ReadFile(path, manifest_buffer, size, &read);
        if (r != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to read manifest %s (%i)", path, (int)r);
            tnMemory::AlignedFree(manifest_buffer);
            return -2;
        }
        // Parses the number of bytes actually read, which need not equal the size queried before.
        int result = ManifestFromBuffer(manifest_buffer, read, out);
        tnMemory::AlignedFree(manifest_buffer);
        return result;
    }

    // Frees the two parsed messages and the record. The archive chain in m_ArchiveIndex is not
    // touched and has to be unloaded separately. Null is accepted, which LoadArchives relies on.
    void DeleteManifest(Manifest* manifest)
    {
        if (!manifest)
            return;
        if (manifest->m_File)
            tnTDF::FreeLoadedMessage(manifest->m_File);
        if (manifest->m_Data)
            tnTDF::FreeLoadedMessage(manifest->m_Data);
        delete manifest;
    }

    // Diagnostics

    static const uint32_t HEX_DIGEST_SIZE = ARCHIVE_HASH_SLOT_SIZE * 2 + 1;

    // Capped at the slot size so that the hex text fits HEX_DIGEST_SIZE: 64 bytes make 128 digits
    // and a terminator. InsertResource also uses it as the header's hash length when searching for
    // the insertion point.
    static uint32_t DisplayHashLength(HArchiveIndexContainer archive)
    {
        uint32_t hash_length = ReadBigEndian32(archive->m_Index->m_HashLength);
        return hash_length > ARCHIVE_HASH_SLOT_SIZE ? ARCHIVE_HASH_SLOT_SIZE : hash_length;
    }

    // Checks the ascending slot order that BundleFindEntry needs. Answers 0 when the order holds,
    // or the positive memcmp result of the first pair out of order, which is logged. Only this
    // container is checked, not the rest of the chain.
    int VerifyArchiveIndex(HArchiveIndexContainer archive)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "RESOURCE", "VerifyArchiveIndex: %p", (void*)archive);
        IndexTables tables = GetTables(archive);
        uint32_t hash_length = DisplayHashLength(archive);
        for (uint32_t i = 1; i < tables.m_Count; ++i)
        {
            const uint8_t* previous = tables.m_Hashes + (uint64_t)(i - 1) * ARCHIVE_HASH_SLOT_SIZE;
            const uint8_t* current = previous + ARCHIVE_HASH_SLOT_SIZE;
            // Whole slots are compared, padding included, and equal neighbours pass.
            int cmp = memcmp(previous, current, ARCHIVE_HASH_SLOT_SIZE);
            if (cmp > 0)
            {
                char hex[HEX_DIGEST_SIZE];
                BytesToHexString(previous, hash_length, hex, sizeof(hex));
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Entry %3d: '%s' is not smaller than", (int)(i - 1), hex);
                BytesToHexString(current, hash_length, hex, sizeof(hex));
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Entry %3d: '%s'", (int)i, hex);
                return cmp;
            }
        }
        return 0;
    }

    // Logs every container of the chain with its entries. Containers that were not loaded from an
    // index file show "no path".
    void DebugPrintArchives(HArchiveIndexContainer archive)
    {
        for (HArchiveIndexContainer c = archive; c; c = c->m_Next)
        {
            const char* path = c->m_FileIndex && c->m_FileIndex->m_Path[0] ? c->m_FileIndex->m_Path : "no path";
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "RESOURCE", "HArchiveIndexContainer: %p  %s", (void*)c, path);
            IndexTables tables = GetTables(c);
            uint32_t hash_length = DisplayHashLength(c);
            for (uint32_t i = 0; i < tables.m_Count; ++i)
            {
                char hex[HEX_DIGEST_SIZE];
                BytesToHexString(tables.m_Hashes + (uint64_t)i * ARCHIVE_HASH_SLOT_SIZE, hash_length, hex, sizeof(hex));
                ArchiveEntry entry;
                // Decoded without EntryFits, so damaged entries are listed too, with the values
                // they hold.
                DecodeEntry(tables.m_Entries + (uint64_t)i * ARCHIVE_ENTRY_SIZE, &entry);
                bool compressed = entry.m_CompressedSize != ARCHIVE_STORED;
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, "RESOURCE",
                             "Entry: %3d: '%s'  csz: %6u sz: %8u  offs: %8u  encr: %d lz4: %d lu: %d", (int)i, hex,
                             compressed ? entry.m_CompressedSize : 0u, entry.m_Size, entry.m_Offset,
                             (entry.m_Flags & ENTRY_FLAG_ENCRYPTED) ? 1 : 0, compressed ? 1 : 0,
                             (entry.m_Flags & ENTRY_FLAG_LIVEUPDATE) ? 1 : 0);
            }
            if (c->m_Next)
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, "RESOURCE", "\n->m_Next\n");
        }
    }

    // Live-update insertion

    void MakeResourceBlob(const void* bytes, uint64_t size, ResourceBlob* blob)
    {
        const uint8_t* b = (const uint8_t*)bytes;
        // The blob only points into the given bytes, which must outlive it. Input too short for a
        // header leaves m_Header null, and InsertIndexEntry refuses such a blob.
        if (b && size >= RESOURCE_BLOB_HEADER_SIZE)
        {
            blob->m_Header = b;
            blob->m_Payload = b + RESOURCE_BLOB_HEADER_SIZE;
            blob->m_PayloadSize = size - RESOURCE_BLOB_HEADER_SIZE;
        }
        else
        {
            blob->m_Header = 0;
            blob->m_Payload = b;
            blob->m_PayloadSize = 0;
        }
    }

    // Lower bound of the digest over the slots; -1 when it is already there.
    // Both sides are compared zero-padded, over the longer of the header's
    // hash length and the digest's.
    static int64_t InsertionIndex(const IndexTables& tables, const uint8_t* digest, uint32_t digest_len,
                                  uint32_t hash_length)
    {
        uint8_t key[ARCHIVE_HASH_SLOT_SIZE] = { 0 };
        memcpy(key, digest, digest_len);
        // Using the longer length keeps digests apart that share a prefix. With a header length of
        // 20 and a 32-byte digest, 32 bytes are compared.
        uint32_t compare_length = hash_length > digest_len ? hash_length : digest_len;
        if (compare_length > ARCHIVE_HASH_SLOT_SIZE)
            compare_length = ARCHIVE_HASH_SLOT_SIZE;

        int64_t lo = 0;
        // One past the last slot, because a new digest may belong at the very end. For slots 10,
        // 20, 30 and key 25, the middle slot 20 moves lo to 2, then 30 moves hi to 2, and the
        // answer is 2.
        int64_t hi = tables.m_Count;
        while (lo < hi)
        {
            int64_t mid = lo + (hi - lo) / 2;
            if (memcmp(tables.m_Hashes + mid * ARCHIVE_HASH_SLOT_SIZE, key, compare_length) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The lower bound is the first slot not smaller than the key, so a duplicate can only be
        // at this position.
        if (lo < (int64_t)tables.m_Count &&
            memcmp(tables.m_Hashes + lo * ARCHIVE_HASH_SLOT_SIZE, key, compare_length) == 0)
            return -1;
        return lo;
    }

    // Puts one digest and its entry at the given row of an index image. The image needs spare room
    // for one more row in each table, and the index has to come from a search that keeps the slots
    // sorted. With a blob, the payload is appended to the data file and the entry is built from
    // it, taking precedence over the entry argument. The image is changed only after the payload
    // has been written, so a failure leaves it as it was.
    ArchiveResult InsertIndexEntry(HArchiveIndexContainer archive, ArchiveIndex* image, const uint8_t* digest,
                                   uint32_t digest_len, int insertion_index, const ResourceBlob* blob,
                                   const uint8_t* entry, FILE* data_file)
    {
        TN_ASSERT(insertion_index >= 0);
        if (!image)
        {
            // Without an image the container's own one is edited in place, which requires both
            // tables to lie behind its header. An index loaded from files keeps them in separate
            // blocks.
            if (!archive->m_IndexInMemory)
                return ARCHIVE_RESULT_IO_ERROR;
            image = archive->m_Index;
        }
        if (digest_len == 0 || digest_len > ARCHIVE_HASH_SLOT_SIZE)
            return ARCHIVE_RESULT_IO_ERROR;

        uint8_t* base = (uint8_t*)image;
        uint32_t count = ReadBigEndian32(image->m_EntryCount);
        uint32_t i = (uint32_t)insertion_index;
        if (i > count)
            return ARCHIVE_RESULT_IO_ERROR;
        // Both tables grow by one row in place, so the last hash slot must not run into the first
        // entry. InsertResource lays out its image with that gap.
        uint8_t* slots = base + ReadBigEndian32(image->m_HashesOffset);
        uint8_t* entries = base + ReadBigEndian32(image->m_EntriesOffset);

        uint8_t stored[ARCHIVE_ENTRY_SIZE];
        if (blob)
        {
            // A file passed in takes precedence over the container's own data file, and then the
            // container's recorded size is not updated.
            FILE* file = data_file ? data_file : (archive->m_FileIndex ? archive->m_FileIndex->m_DataFile : 0);
            if (!file || !blob->m_Header || blob->m_PayloadSize > 0xFFFFFFFFu)
                return ARCHIVE_RESULT_IO_ERROR;
            uint64_t offset = 0;
            // The payload is appended, so the end of the file becomes the entry's offset and
            // existing entries keep theirs.
            if (tnSys::SeekFileEnd(file, &offset) != tnSys::RESULT_OK)
                return ARCHIVE_RESULT_IO_ERROR;
            // Entries address the data file with 32 bits.
            if (offset + blob->m_PayloadSize > 0xFFFFFFFFu)
                return ARCHIVE_RESULT_IO_ERROR;
            size_t written = blob->m_PayloadSize ? fwrite(blob->m_Payload, 1, (size_t)blob->m_PayloadSize, file) : 0;
            if (written != blob->m_PayloadSize)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                             "All bytes not written for resource, bytes written: %u, resource size: %zu",
                             (uint32_t)written, (size_t)blob->m_PayloadSize);
                return ARCHIVE_RESULT_IO_ERROR;
            }
            // Brings out buffered write errors before the index refers to the payload.
            if (fflush(file) != 0)
                return ARCHIVE_RESULT_IO_ERROR;
            if (!data_file && archive->m_FileIndex)
            {
                // The recorded size has to grow with the file, or EntryFits would refuse the new
                // entry. A 1000-byte file with a 200-byte payload becomes 1200.
                uint64_t end = (uint64_t)offset + blob->m_PayloadSize;
                if (end > archive->m_FileIndex->m_DataFileSize)
                    archive->m_FileIndex->m_DataFileSize = end;
            }

            // The blob header holds the unpacked size in its first four bytes and the entry flags
            // in the fifth.
            uint8_t flags = blob->m_Header[4];
            WriteBigEndian32(stored, (uint32_t)offset);
            if (flags & ENTRY_FLAG_COMPRESSED)
            {
                // The size is already big-endian in the header and is copied as it is. A 1000-byte
                // resource packed into 300 bytes gets size 1000 and compressed size 300.
                memcpy(stored + 4, blob->m_Header, 4);
                WriteBigEndian32(stored + 8, (uint32_t)blob->m_PayloadSize);
            }
            else
            {
                // For an uncompressed payload the size in the blob header is ignored and the
                // payload's actual length is recorded.
                WriteBigEndian32(stored + 4, (uint32_t)blob->m_PayloadSize);
                WriteBigEndian32(stored + 8, ARCHIVE_STORED);
            }
            WriteBigEndian32(stored + 12, (uint32_t)flags | ENTRY_FLAG_LIVEUPDATE);
            entry = stored;
        }
        if (!entry)
            return ARCHIVE_RESULT_IO_ERROR;

        // memmove, because the ranges overlap. Inserting at row 1 of 3 moves rows 1 and 2 to 2 and
        // 3. Both tables shift alike, so that digests and entries stay paired.
        if (i < count)
        {
            memmove(slots + (uint64_t)(i + 1) * ARCHIVE_HASH_SLOT_SIZE, slots + (uint64_t)i * ARCHIVE_HASH_SLOT_SIZE,
                    (uint64_t)(count - i) * ARCHIVE_HASH_SLOT_SIZE);
            memmove(entries + (uint64_t)(i + 1) * ARCHIVE_ENTRY_SIZE, entries + (uint64_t)i * ARCHIVE_ENTRY_SIZE,
                    (uint64_t)(count - i) * ARCHIVE_ENTRY_SIZE);
        }
        uint8_t* slot = slots + (uint64_t)i * ARCHIVE_HASH_SLOT_SIZE;
        memcpy(slot, digest, digest_len);
        // Clears what the shifted row left behind. InsertionIndex and VerifyArchiveIndex compare
        // beyond a short digest and expect zeros there.
        memset(slot + digest_len, 0, ARCHIVE_HASH_SLOT_SIZE - digest_len);
        memcpy(entries + (uint64_t)i * ARCHIVE_ENTRY_SIZE, entry, ARCHIVE_ENTRY_SIZE);
        WriteBigEndian32(image->m_EntryCount, count + 1);
        return ARCHIVE_RESULT_OK;
    }

    // Adds a resource by building a complete new index image, appending the payload to the data
    // file and writing the image to index_path. The container's own index is not replaced: the
    // caller receives the image in *out_image, owns that heap block, and can install it with
    // SetArchiveIndex. On failure *out_image is null. A digest already present is refused before
    // anything is written.
    ArchiveResult InsertResource(HArchiveIndexContainer archive, const char* index_path, const uint8_t* digest,
                                 uint32_t digest_len, const ResourceBlob* blob, ArchiveIndex** out_image,
                                 FILE* data_file)
    {
        *out_image = 0;
        if (digest_len == 0 || digest_len > ARCHIVE_HASH_SLOT_SIZE || !archive->m_Index)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to insert resource, result = %i",
                         (int)ARCHIVE_RESULT_IO_ERROR);
            return ARCHIVE_RESULT_IO_ERROR;
        }

        // Works for both index layouts, so an archive loaded from files can be extended like one
        // in memory.
        IndexTables tables = GetTables(archive);
        int64_t insertion_index = InsertionIndex(tables, digest, digest_len, DisplayHashLength(archive));
        if (insertion_index < 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Could not calculate valid resource insertion index, resource probably already stored in index. Result: %d",
                         (int)ARCHIVE_RESULT_ALREADY_STORED);
            return ARCHIVE_RESULT_ALREADY_STORED;
        }

        // The contiguous layout, with one free slot and one free entry.
        uint64_t count = tables.m_Count;
        uint64_t new_count = count + 1;
        uint64_t image_size = ARCHIVE_HEADER_SIZE + new_count * (ARCHIVE_HASH_SLOT_SIZE + ARCHIVE_ENTRY_SIZE);
        uint8_t* bytes = (uint8_t*)malloc(image_size);
        TN_ASSERT(bytes);
        ArchiveIndex* image = (ArchiveIndex*)bytes;
        // Carries over the version, hash length and current count. The two offsets are rewritten
        // below for the new layout, and InsertIndexEntry raises the count.
        memcpy(bytes, archive->m_Index, ARCHIVE_HEADER_SIZE);
        // The entries start after the enlarged hash table. With two resources present there are
        // three slots, so the entries begin 192 bytes after the header.
        uint64_t entries_offset = ARCHIVE_HEADER_SIZE + new_count * ARCHIVE_HASH_SLOT_SIZE;
        // An empty archive may have null tables, which must not be passed to memcpy.
        if (count > 0)
        {
            memcpy(bytes + ARCHIVE_HEADER_SIZE, tables.m_Hashes, count * ARCHIVE_HASH_SLOT_SIZE);
            memcpy(bytes + entries_offset, tables.m_Entries, count * ARCHIVE_ENTRY_SIZE);
        }
        WriteBigEndian32(image->m_HashesOffset, ARCHIVE_HEADER_SIZE);
        WriteBigEndian32(image->m_EntriesOffset, (uint32_t)entries_offset);

        // No ready entry is passed, so the blob has to supply one; a null blob ends in an I/O
        // error.
        ArchiveResult r = InsertIndexEntry(archive, image, digest, digest_len, (int)insertion_index, blob, 0, data_file);
        if (r != ARCHIVE_RESULT_OK)
        {
            free(bytes);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to insert resource, result = %i", (int)r);
            return r;
        }

        // A new file rather than a truncated one: truncating a written file
        // makes some file systems flush it on close, a wait on every store.
        tnSys::DeleteFile(index_path);
        FILE* file = fopen(index_path, "wb");
        if (!file)
        {
            free(bytes);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to create liveupdate index file: %s", index_path);
            return ARCHIVE_RESULT_IO_ERROR;
        }
        // Flush and close run even after an earlier step failed, so the file is closed in every
        // case. The trailing "&& written" keeps the first failure, and errors of buffered writes
        // may show up only in the later steps.
        bool written = fwrite(bytes, 1, (size_t)image_size, file) == image_size;
        written = fflush(file) == 0 && written;
        written = fclose(file) == 0 && written;
        if (!written)
        {
            free(bytes);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to write %u bytes to liveupdate index file: %s",
                         (uint32_t)image_size, index_path);
            return ARCHIVE_RESULT_IO_ERROR;
        }
        *out_image = image;
        return ARCHIVE_RESULT_OK;
    }
}
