// Resource archives and their signed manifest: the index and data formats,
// the chain of mounted archives searched newest first, the archive loaders,
// and the manifest that turns a resource path into a content digest.
#ifndef TN_RESOURCE_RESOURCE_ARCHIVE_H
#define TN_RESOURCE_RESOURCE_ARCHIVE_H

#include <stdint.h>
#include <stdio.h>
#include "resource/resource_tdf.h"
#include "resource/resource.h"

namespace tnResource
{
    const uint32_t MANIFEST_MAGIC_NUMBER = 0x43cb6d06;
    const uint32_t MANIFEST_VERSION      = 4;

    const uint32_t ARCHIVE_INDEX_VERSION  = 4;
    const uint32_t ARCHIVE_HEADER_SIZE    = 48;
    const uint32_t ARCHIVE_HASH_SLOT_SIZE = 64;  // also the longest digest
    const uint32_t ARCHIVE_ENTRY_SIZE     = 16;
    // Compressed size of an entry stored uncompressed.
    const uint32_t ARCHIVE_STORED         = 0xFFFFFFFF;

    // The cipher key of archive entries: at most 16 bytes, zero-padded. The
    // engine passes the project setting ARCHIVE_KEY_SETTING; the built-in
    // archive always uses DEFAULT_ARCHIVE_KEY. It only obscures: integrity
    // comes from the signed digests.
    extern const char* const DEFAULT_ARCHIVE_KEY;
    extern const char* const ARCHIVE_KEY_SETTING; // "resource.archive_key"
    const uint32_t ARCHIVE_KEY_SIZE = 16;

    enum ArchiveResult
    {
        ARCHIVE_RESULT_OK               = 0,
        ARCHIVE_RESULT_NOT_FOUND        = 1,
        ARCHIVE_RESULT_VERSION_MISMATCH = -1,
        ARCHIVE_RESULT_IO_ERROR         = -2,
        ARCHIVE_RESULT_LOAD_FAILED      = -3,
        ARCHIVE_RESULT_DECOMPRESS_FAILED = -4,
        ARCHIVE_RESULT_ALREADY_STORED   = -5,
        ARCHIVE_RESULT_DECIPHER_FAILED  = -1000,
    };

    enum EntryFlag
    {
        ENTRY_FLAG_ENCRYPTED  = 1,
        ENTRY_FLAG_COMPRESSED = 2, // carried, not consulted: the compressed size decides
        ENTRY_FLAG_LIVEUPDATE = 4,
    };

    // The 48-byte index header exactly as stored; every field big-endian.
    // Bytes only, so an image at any address can be read through it.
    struct ArchiveIndex
    {
        uint8_t m_Version[4];
        uint8_t m_Reserved[4];
        uint8_t m_UserData[8];
        uint8_t m_EntryCount[4];
        uint8_t m_EntriesOffset[4];
        uint8_t m_HashesOffset[4];
        uint8_t m_HashLength[4];
        uint8_t m_ArchiveIdentifier[16];
    };

    struct ArchiveFileIndex
    {
        char           m_Path[1024];
        uint8_t*       m_Hashes;       // N 64-byte slots
        uint8_t*       m_Entries;      // N 16-byte entries, big-endian
        FILE*          m_DataFile;
        uint64_t       m_DataFileSize; // bytes of m_DataFile when opened; appends raise it
        const uint8_t* m_DataBytes;
        uint32_t       m_ResourceSize; // length of m_DataBytes
        uint8_t        m_DataInMemory;
    };

    // One entry in host order.
    struct ArchiveEntry
    {
        uint32_t m_Offset;
        uint32_t m_Size;           // after reading
        uint32_t m_CompressedSize; // ARCHIVE_STORED when not compressed
        uint32_t m_Flags;
    };

    struct Manifest;
    struct ArchiveIndexContainer;
    typedef ArchiveIndexContainer* HArchiveIndexContainer;

    typedef ArchiveResult (*FManifestLoad)(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                                           const Manifest* previous, Manifest** out);
    typedef ArchiveResult (*FArchiveLoad)(const Manifest* manifest, const char* archive_name, const char* bundle_dir,
                                          const char* liveupdate_dir, HArchiveIndexContainer previous,
                                          HArchiveIndexContainer* out);
    typedef ArchiveResult (*FArchiveUnload)(HArchiveIndexContainer archive);
    typedef ArchiveResult (*FArchiveFindEntry)(HArchiveIndexContainer archive, const uint8_t* digest,
                                               uint32_t digest_len, ArchiveEntry* entry);
    typedef ArchiveResult (*FArchiveRead)(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                          const ArchiveEntry* entry, void* buffer);

    struct ArchiveLoader
    {
        FManifestLoad     m_LoadManifest;
        FArchiveLoad      m_Load;
        FArchiveUnload    m_Unload;
        FArchiveFindEntry m_FindEntry;
        FArchiveRead      m_Read;
    };

    struct ArchiveIndexContainer
    {
        ArchiveIndexContainer* m_Next;
        // The whole image (m_IndexInMemory) or an owned copy of the header.
        ArchiveIndex*          m_Index;
        ArchiveFileIndex*      m_FileIndex;
        FManifestLoad          m_LoadManifest;
        FArchiveLoad           m_Load;
        FArchiveUnload         m_Unload;
        FArchiveFindEntry      m_FindEntry;
        FArchiveRead           m_Read;
        void*                  m_LoaderData;
        uint32_t               m_IndexSize;
        uint8_t                m_IndexInMemory : 1;
        // Set on live-update containers: every in-memory image handed to
        // SetArchiveIndex becomes the container's, freed when replaced or
        // unloaded. Never set for the built-in archive.
        uint8_t                m_IndexOwned : 1;
        // Copied when the container is made, so a later key change does not
        // touch archives already mounted.
        uint8_t                m_ArchiveKey[ARCHIVE_KEY_SIZE];
    };

    // The in-memory manifest; owns both messages.
    struct Manifest
    {
        Manifest() : m_ArchiveIndex(0), m_File(0), m_Data(0) {}

        HArchiveIndexContainer       m_ArchiveIndex;
        tnResourceTDF::ManifestFile* m_File;
        tnResourceTDF::ManifestData* m_Data;
    };

    uint32_t ReadBigEndian32(const void* bytes);
    void     WriteBigEndian32(void* bytes, uint32_t value);

    // Archive key. RESULT_INVAL for an empty key or one above 16 bytes (the
    // key stays as it was). New containers copy the current key.
    Result SetArchiveKey(const char* key);

    // Loaders. At most 4 (asserted).
    void ClearArchiveLoaders();
    void RegisterDefaultArchiveLoader();
    void RegisterArchiveLoader(const ArchiveLoader& loader);

    // 0 with the manifest and the chain head, 1 when nothing was mounted.
    ArchiveResult LoadArchives(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                               Manifest** out_manifest, HArchiveIndexContainer* out_archive);
    ArchiveResult UnloadArchives(HArchiveIndexContainer archive);

    ArchiveResult LoadArchiveIndex(const char* index_path, const char* data_path, HArchiveIndexContainer* out);
    ArchiveResult LoadArchiveFromFiles(const char* index_path, const char* data_path, HArchiveIndexContainer* out,
                                       void** out_loader_data);
    // Points at the caller's bytes, which outlive the container; stores it as
    // the manifest's m_ArchiveIndex. No callbacks are set.
    ArchiveResult LoadArchiveFromBuffers(const void* index, uint32_t index_size, bool index_in_memory,
                                         const void* data, uint32_t data_size, bool data_in_memory,
                                         Manifest* manifest);

    // Both outs may be null.
    ArchiveResult FindArchiveEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                   HArchiveIndexContainer* out_archive, ArchiveEntry* out_entry);
    // buffer holds at least entry.m_Size bytes.
    ArchiveResult ReadArchiveEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                   const ArchiveEntry& entry, void* buffer);
    // The image is trusted (written by this engine). in_memory: a whole image
    // that stays the caller's, unless the container has m_IndexOwned, which
    // takes it (malloc'd) and frees the image it replaces; otherwise a
    // malloc'd header the container takes, with the tables in m_FileIndex.
    void SetArchiveIndex(HArchiveIndexContainer archive, ArchiveIndex* image, bool in_memory);

    // Zeroed records for loaders that build containers themselves; the
    // container copies the current archive key. Freed by BundleUnloadArchive.
    HArchiveIndexContainer NewArchiveIndexContainer();
    ArchiveFileIndex*      NewArchiveFileIndex();

    // The bundle loader's callbacks, for containers made by hand.
    ArchiveResult BundleFindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                  ArchiveEntry* entry);
    ArchiveResult BundleReadEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                  const ArchiveEntry* entry, void* buffer);
    ArchiveResult BundleUnloadArchive(HArchiveIndexContainer archive);

    // 0 or -2.
    int  ManifestFromFile(const char* path, Manifest** out);
    int  ManifestFromBuffer(const void* buffer, uint32_t buffer_size, Manifest** out);
    // Frees both messages and the record; the archive chain is not touched.
    void DeleteManifest(Manifest* manifest);

    // Live-update insertion. A resource blob is a 16-byte header (big-endian
    // size after decompression, a flags byte of ENTRY_FLAG_ENCRYPTED and
    // ENTRY_FLAG_COMPRESSED, 11 unread bytes) and the payload exactly as a
    // data file stores it. The content digest covers the payload alone.
    const uint32_t RESOURCE_BLOB_HEADER_SIZE = 16;

    struct ResourceBlob
    {
        const uint8_t* m_Payload;     // byte 16; the bytes themselves when shorter
        uint64_t       m_PayloadSize; // blob length - 16, 0 when shorter
        const uint8_t* m_Header;      // byte 0, null when shorter than 16 bytes
    };

    void MakeResourceBlob(const void* bytes, uint64_t size, ResourceBlob* blob);

    // Builds a new contiguous image of the container's index with the blob
    // inserted in digest order, writes it whole to index_path and hands it
    // out (malloc'd); the container itself is not changed. The payload is
    // appended to data_file, or to the container's data file when null.
    // ARCHIVE_RESULT_ALREADY_STORED when the digest is present.
    ArchiveResult InsertResource(HArchiveIndexContainer archive, const char* index_path, const uint8_t* digest,
                                 uint32_t digest_len, const ResourceBlob* blob, ArchiveIndex** out_image,
                                 FILE* data_file = 0);
    // Inserts one slot and one entry at insertion_index into an image (null:
    // the container's own whole image) that has room for them. With a blob
    // its payload is appended and the entry built; without one the prepared
    // big-endian 16-byte entry is stored as it is.
    ArchiveResult InsertIndexEntry(HArchiveIndexContainer archive, ArchiveIndex* image, const uint8_t* digest,
                                   uint32_t digest_len, int insertion_index, const ResourceBlob* blob,
                                   const uint8_t* entry, FILE* data_file = 0);

    // Diagnostics.
    int  VerifyArchiveIndex(HArchiveIndexContainer archive);
    void DebugPrintArchives(HArchiveIndexContainer archive);

    // Manifest.
    Result   ParseManifestMessages(const void* buffer, uint32_t buffer_size, Manifest* manifest);
    Result   VerifyManifestSignature(const char* folder, const Manifest* manifest, const void* expected_digest,
                                     uint32_t digest_len);
    Result   CompareDigests(const char* computed, uint32_t computed_len, const char* expected, uint32_t expected_len);
    uint32_t HashLength(tnResourceTDF::HashAlgorithm algorithm); // bytes
    // The same for an enum field of a loaded message, read as the int32 it
    // was stored as: a file may hold a value the enumeration does not list.
    uint32_t HashLengthOfField(const tnResourceTDF::HashAlgorithm& field);
    // Bytes of a digest of the algorithm, given as the int32 it is stored as;
    // 0 for one the enumeration does not list.
    uint32_t DigestLength(int32_t algorithm);
    // Hashes data with the algorithm into digest, which has room for 64
    // bytes; answers the digest length, 0 (digest untouched) for an unknown algorithm.
    uint32_t ComputeDigest(int32_t algorithm, const void* data, uint32_t size, uint8_t* digest);
    // Lower-case "%02x" per byte, cut to out_size - 1 characters, terminated.
    void     BytesToHexString(const void* bytes, uint32_t count, char* out, uint32_t out_size);
    // 0 when every entry flagged exactly BUNDLED is in the chain, else -1.
    int      VerifyResourcesBundled(HArchiveIndexContainer archive, const Manifest* manifest);
    int      VerifyResourcesBundled(HArchiveIndexContainer archive, const tnResourceTDF::ResourceEntry* entries,
                                    uint32_t entry_count, uint32_t hash_len);
    // The project's live-update folder under the application-support root.
    Result   GetManifestSupportPath(const Manifest* manifest, char* out, uint32_t out_size);
    // Index into the manifest's resources, or -1.
    int32_t  GetManifestEntryIndex(const Manifest* manifest, uint64_t path_hash);

    // Manifest writing (the packer, tests). The records point at the
    // caller's bytes, which must outlive their encoding.
    // A zeroed manifest_data with this engine's magic number and version,
    // RSA signing, the two algorithms and the project identifier.
    void InitManifestData(tnResourceTDF::ManifestData* data, tnResourceTDF::HashAlgorithm resource_hash,
                          tnResourceTDF::HashAlgorithm signature_hash, const void* project_identifier,
                          uint32_t identifier_size);
    // A zeroed entry of the resource at url (its hash computed), BUNDLED or EXCLUDED.
    void InitResourceEntry(tnResourceTDF::ResourceEntry* entry, const char* url, const uint8_t* digest,
                           uint32_t digest_len, const uint32_t* dependants, uint32_t dependant_count, bool bundled);
    // Encodes a manifest_file of the encoded manifest_data, its signature and
    // the archive identifier into out; false when the encoding fails.
    bool EncodeManifestFile(const void* data, uint32_t data_size, const void* signature, uint32_t signature_size,
                            const void* archive_identifier, uint32_t identifier_size, tnArray<uint8_t>& out);
}

#endif
