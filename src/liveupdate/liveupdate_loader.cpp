// The live-update archive loader: at factory creation it finds the data that
// earlier runs stored (a zip reference or an index archive), hands over the
// ".tmp" twins, cleans up what is obsolete or damaged and mounts the rest in
// front of the bundle archive. Also the find and read callbacks of the
// live-update containers.
#include <stdlib.h>
#include <string.h>
#include "tlib/codec/crypt.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/sys.h"
#include "tlib/codec/zip.h"
#include "liveupdate/liveupdate_private.h"

namespace tnLiveUpdate
{
    using namespace tnResource;

    // LZ4 cannot expand a block by more than this factor.
    static const uint64_t LZ4_MAX_RATIO = 255;

    bool JoinPath(const char* dir, const char* name, char* out, uint32_t out_size)
    {
        return tnFormatString(out, out_size, "%s/%s", dir, name) >= 0;
    }

    // Builds an index of zero entries with calloc, so the entry count and the fields not set here
    // are 0. The fields are stored big endian, as in an index file. IsWholeIndexFile accepts the
    // result when written as a bare header: with a count of 0, both tables end at
    // ARCHIVE_HEADER_SIZE.
    ArchiveIndex* NewEmptyIndex(const ArchiveIndex* header_template, uint32_t hash_length)
    {
        ArchiveIndex* index = (ArchiveIndex*)calloc(1, sizeof(ArchiveIndex));
        TN_ASSERT(index);
        // Template fields are copied as raw bytes, which keeps them big endian without a
        // conversion. hash_length is used just when there is no template.
        if (header_template)
        {
            memcpy(index->m_Version, header_template->m_Version, sizeof(index->m_Version));
            memcpy(index->m_HashLength, header_template->m_HashLength, sizeof(index->m_HashLength));
            memcpy(index->m_ArchiveIdentifier, header_template->m_ArchiveIdentifier,
                   sizeof(index->m_ArchiveIdentifier));
        }
        else
        {
            WriteBigEndian32(index->m_Version, ARCHIVE_INDEX_VERSION);
            WriteBigEndian32(index->m_HashLength, hash_length);
        }
        // Both offsets are the same because two empty tables can start at the same place, right
        // behind the header.
        WriteBigEndian32(index->m_EntriesOffset, ARCHIVE_HEADER_SIZE);
        WriteBigEndian32(index->m_HashesOffset, ARCHIVE_HEADER_SIZE);
        return index;
    }

    // Clean-ups

    static void RemoveFiles(const char* dir, const char* const* names, uint32_t count)
    {
        // Works as far as it can: a name that does not fit or a file that is absent is skipped,
        // and the result of the deletion is not checked. Callers may therefore run it on a folder
        // that holds none of the names.
        for (uint32_t i = 0; i < count; ++i)
        {
            char path[tnPath::MAX_PATH_LENGTH];
            if (!JoinPath(dir, names[i], path, sizeof(path)) || !tnSys::Exists(path))
                continue;
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Cleaning up %s", path);
            tnSys::DeleteFile(path);
        }
    }

    // Clean-up A: the index archive, the stored manifest and the bundle version.
    static void CleanupIndexArchive(const char* dir)
    {
        // "bundle.ver" goes together with the manifest it belongs to. CheckBundleVersion writes it
        // anew when a later manifest is found without one. Index and data go together too, as one
        // is loaded with the other.
        const char* const names[] = {
            LIVEUPDATE_MANIFEST_FILENAME, LIVEUPDATE_MANIFEST_TMP_FILENAME, LIVEUPDATE_INDEX_FILENAME,
            LIVEUPDATE_INDEX_TMP_FILENAME, LIVEUPDATE_INDEX_NEW_FILENAME, LIVEUPDATE_DATA_FILENAME,
            LIVEUPDATE_DATA_TMP_FILENAME, LIVEUPDATE_BUNDLE_VER_FILENAME,
        };
        RemoveFiles(dir, names, sizeof(names) / sizeof(names[0]));
    }

    // Clean-up B: the zip reference.
    static void CleanupReference(const char* dir)
    {
        const char* const names[] = { LIVEUPDATE_ARCHIVE_FILENAME, LIVEUPDATE_ARCHIVE_TMP_FILENAME };
        RemoveFiles(dir, names, sizeof(names) / sizeof(names[0]));
    }

    // The zip path a reference file holds (no terminator in the file).
    static bool ReadReferencePath(const char* ref_path, char* zip_path, uint32_t size)
    {
        // Emptied before the file is opened, so that callers can print the path in their error
        // message even when this returns false.
        zip_path[0] = 0;
        FILE* f = fopen(ref_path, "rb");
        if (!f)
            return false;
        // One byte is held back for the terminator added below: a file of 12 bytes fills positions
        // 0 to 11 and the zero goes to position 12. The bytes are taken as they are, so a trailing
        // line break would become part of the path. An empty file counts as a failure.
        size_t n = fread(zip_path, 1, size - 1, f);
        fclose(f);
        zip_path[n] = 0;
        return n > 0;
    }

    // Stricter than tnSys::Exists: a path cut off at a folder name exists too, but is refused here
    // as the name of a zip.
    static bool IsRegularFile(const char* path)
    {
        tnSys::FileInfo info;
        return tnSys::GetFileInfo(path, &info) == tnSys::RESULT_OK && info.m_IsFile;
    }

    // Index and zip containers

    ArchiveResult IndexFindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                 ArchiveEntry* entry)
    {
        // The lookup fills a local entry, so the caller's entry stays untouched unless the flag
        // test below passes as well.
        ArchiveEntry found;
        ArchiveResult r = BundleFindEntry(archive, digest, digest_len, &found);
        if (r != ARCHIVE_RESULT_OK)
            return r;
        // An entry without the live-update flag is reported as absent, although the index lists
        // it.
        if (!(found.m_Flags & ENTRY_FLAG_LIVEUPDATE))
            return ARCHIVE_RESULT_NOT_FOUND;
        // A null entry makes the call a plain test for existence.
        if (entry)
            *entry = found;
        return ARCHIVE_RESULT_OK;
    }

    ArchiveResult IndexReadEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                 const ArchiveEntry* entry, void* buffer)
    {
        return BundleReadEntry(archive, digest, digest_len, entry, buffer);
    }

    ArchiveResult IndexUnload(HArchiveIndexContainer archive)
    {
        return BundleUnloadArchive(archive);
    }

    // Turns a digest into the name of its zip entry, two hex digits for each byte: a digest of 20
    // bytes gives 40 characters and a terminator. The length check keeps the name within the
    // callers' buffers of ARCHIVE_HASH_SLOT_SIZE * 2 + 1 characters; an empty or longer digest is
    // refused, which the callers report as not found.
    static bool DigestName(const uint8_t* digest, uint32_t digest_len, char* name, uint32_t size)
    {
        if (digest_len == 0 || digest_len > ARCHIVE_HASH_SLOT_SIZE)
            return false;
        BytesToHexString(digest, digest_len, name, size);
        return true;
    }

    // For log messages: gives an empty string rather than null when the container has no file
    // index.
    static const char* ZipPath(HArchiveIndexContainer archive)
    {
        return archive->m_FileIndex ? archive->m_FileIndex->m_Path : "";
    }

    // Looks in two stages. The size recorded in the zip rules out missing and too short entries
    // cheaply; the whole entry is read just when the caller wants its sizes and flags, since those
    // stand in the blob header inside the entry.
    ArchiveResult ZipFindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                               ArchiveEntry* entry)
    {
        tnZip::Archive* zip = (tnZip::Archive*)archive->m_LoaderData;
        char name[ARCHIVE_HASH_SLOT_SIZE * 2 + 1];
        if (!zip || !DigestName(digest, digest_len, name, sizeof(name)))
            return ARCHIVE_RESULT_NOT_FOUND;
        if (tnZip::OpenEntryByName(zip, name) != tnZip::RESULT_OK)
            return ARCHIVE_RESULT_NOT_FOUND;
        uint32_t entry_size = 0;
        bool sized = tnZip::GetEntrySize(zip, &entry_size) == tnZip::RESULT_OK;
        // Closed on both outcomes of the size query and before ReadZipEntry, which looks up the
        // entry by name again in the same zip.
        tnZip::CloseEntry(zip);
        // Shorter than a blob header: nothing to read.
        if (!sized || entry_size < RESOURCE_BLOB_HEADER_SIZE)
            return ARCHIVE_RESULT_NOT_FOUND;
        if (!entry)
            return ARCHIVE_RESULT_OK;

        uint32_t size = 0;
        uint8_t* bytes = (uint8_t*)ReadZipEntry(zip, name, &size);
        if (!bytes)
            return ARCHIVE_RESULT_NOT_FOUND;
        // Checked again on the bytes really read, because the subtraction below is unsigned and
        // would wrap to a huge payload size.
        if (size < RESOURCE_BLOB_HEADER_SIZE)
        {
            tnMemory::AlignedFree(bytes);
            return ARCHIVE_RESULT_NOT_FOUND;
        }

        uint32_t payload_size = size - RESOURCE_BLOB_HEADER_SIZE;
        // The blob header starts with the uncompressed size as four big-endian bytes, followed by
        // the flags in byte 4. The payload begins at RESOURCE_BLOB_HEADER_SIZE.
        uint8_t flags = bytes[4];
        ArchiveEntry found;
        // The offset has no meaning for a zip: ZipReadEntry finds the data by its name and does
        // not look at this field.
        found.m_Offset = 0;
        if (flags & ENTRY_FLAG_COMPRESSED)
        {
            // This size is merely what the header claims and is tested further down. A payload of
            // 100 bytes may claim at most 100 * 255 = 25500 bytes. That product is formed in 64
            // bits, because in 32 bits it would wrap for payloads above roughly 16 MB.
            found.m_Size = ReadBigEndian32(bytes);
            found.m_CompressedSize = payload_size;
        }
        else
        {
            // Without compression the header's size field is ignored and the payload length
            // counts. ARCHIVE_STORED marks the entry as not compressed.
            found.m_Size = payload_size;
            found.m_CompressedSize = ARCHIVE_STORED;
        }
        // The flag is added here whatever the blob says, so entries from a zip carry the same mark
        // that IndexFindEntry demands of index entries.
        found.m_Flags = (uint32_t)flags | ENTRY_FLAG_LIVEUPDATE;
        tnMemory::AlignedFree(bytes);

        // The header is not covered by the digest: a size the payload cannot
        // produce is refused before anyone sizes a buffer by it.
        if ((flags & ENTRY_FLAG_COMPRESSED) &&
            (found.m_Size > tnLZ4::MAX_OUTPUT_SIZE || (uint64_t)found.m_Size > (uint64_t)payload_size * LZ4_MAX_RATIO))
            return ARCHIVE_RESULT_IO_ERROR;
        *entry = found;
        return ARCHIVE_RESULT_OK;
    }

    // Expects an entry filled by ZipFindEntry and a buffer of at least entry->m_Size bytes. The
    // steps must keep their order: the digest covers the payload as stored, so it is checked
    // before decryption, and decryption comes before decompression. The entry is read afresh from
    // the zip, so nothing found by ZipFindEntry is taken for granted.
    ArchiveResult ZipReadEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                               const ArchiveEntry* entry, void* buffer)
    {
        tnZip::Archive* zip = (tnZip::Archive*)archive->m_LoaderData;
        char name[ARCHIVE_HASH_SLOT_SIZE * 2 + 1];
        if (!zip || !DigestName(digest, digest_len, name, sizeof(name)))
            return ARCHIVE_RESULT_NOT_FOUND;
        uint32_t size = 0;
        uint8_t* bytes = (uint8_t*)ReadZipEntry(zip, name, &size);
        if (!bytes)
            return ARCHIVE_RESULT_NOT_FOUND;
        if (size < RESOURCE_BLOB_HEADER_SIZE)
        {
            tnMemory::AlignedFree(bytes);
            return ARCHIVE_RESULT_IO_ERROR;
        }
        uint8_t* payload = bytes + RESOURCE_BLOB_HEADER_SIZE;
        uint32_t payload_size = size - RESOURCE_BLOB_HEADER_SIZE;
        uint8_t flags = bytes[4];

        // The zip lies outside the live-update folder: its payload must still
        // be what the manifest's digest names.
        uint8_t computed[ARCHIVE_HASH_SLOT_SIZE];
        uint32_t computed_len = 0;
        // The digest's length selects the algorithm, as the callback is given no other hint: 20
        // bytes mean SHA-1, 32 bytes SHA-256. Another length gives HASH_UNKNOWN, for which
        // ResourceDigest answers false, so the read ends in an I/O error.
        int32_t algorithm = digest_len == 16 ? tnResourceTDF::HASH_MD5
                          : digest_len == 20 ? tnResourceTDF::HASH_SHA1
                          : digest_len == 32 ? tnResourceTDF::HASH_SHA256
                          : digest_len == 64 ? tnResourceTDF::HASH_SHA512 : tnResourceTDF::HASH_UNKNOWN;
        // The lengths are compared before the bytes, so memcmp runs over digests of equal length.
        if (!ResourceDigest(algorithm, payload, payload_size, computed, &computed_len) ||
            computed_len != digest_len || memcmp(computed, digest, digest_len) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to verify resource '%s' in archive %s", name,
                         ZipPath(archive));
            tnMemory::AlignedFree(bytes);
            return ARCHIVE_RESULT_IO_ERROR;
        }

        ArchiveResult result = ARCHIVE_RESULT_OK;
        // Decrypts in place. On success this condition is false and control goes on to the
        // branches below, which is how a blob that is both encrypted and compressed gets both
        // treatments. A failure ends the chain here, and nothing is copied to the buffer.
        if ((flags & ENTRY_FLAG_ENCRYPTED) &&
            tnCrypt::Decrypt(tnCrypt::ALGORITHM_XTEA, payload, payload_size, archive->m_ArchiveKey, ARCHIVE_KEY_SIZE) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to decrypt resource: '%s", name);
            result = ARCHIVE_RESULT_DECIPHER_FAILED;
        }
        else if (flags & ENTRY_FLAG_COMPRESSED)
        {
            // Exactly the size the caller's buffer was made for.
            int decompressed = 0;
            // The size is compared with the entry first, since the buffer was allocated by
            // entry->m_Size. The decompressor is then limited to that size and must produce
            // exactly that many bytes: for an entry of 4096 bytes, an output of 4000 is a failure.
            if (ReadBigEndian32(bytes) != entry->m_Size ||
                tnLZ4::DecompressBuffer(payload, payload_size, buffer, entry->m_Size, &decompressed) !=
                    tnLZ4::RESULT_OK ||
                (uint32_t)decompressed != entry->m_Size)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to decompress resource: '%s", name);
                result = ARCHIVE_RESULT_DECOMPRESS_FAILED;
            }
        }
        else if (payload_size != entry->m_Size)
            result = ARCHIVE_RESULT_IO_ERROR;
        else if (payload_size > 0)
            memcpy(buffer, payload, payload_size);

        // The branches above set just the result, so this one call frees the bytes for all of
        // them. A stored payload of 0 bytes arrives here as a success without a copy.
        tnMemory::AlignedFree(bytes);
        return result;
    }

    // Closes the zip opened by LoadZipArchive. The pointer is cleared before the container goes to
    // BundleUnloadArchive, so that no stale handle is left in it.
    ArchiveResult ZipUnload(HArchiveIndexContainer archive)
    {
        tnZip::Close((tnZip::Archive*)archive->m_LoaderData);
        archive->m_LoaderData = 0;
        return BundleUnloadArchive(archive);
    }

    // The callbacks of the registered loader: the container says which kind it is.
    static ArchiveResult LoaderFindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                         ArchiveEntry* entry)
    {
        TN_ASSERT(g_LiveUpdate.m_ArchiveType != -1);
        // A set m_LoaderData means an open zip; without it the container is handled as an index
        // archive. The read and unload callbacks and FindMountedIndexArchive go by the same field,
        // so they have to change together.
        if (archive->m_LoaderData)
            return ZipFindEntry(archive, digest, digest_len, entry);
        return IndexFindEntry(archive, digest, digest_len, entry);
    }

    static ArchiveResult LoaderReadEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_len,
                                         const ArchiveEntry* entry, void* buffer)
    {
        TN_ASSERT(g_LiveUpdate.m_ArchiveType != -1);
        if (archive->m_LoaderData)
            return ZipReadEntry(archive, digest, digest_len, entry, buffer);
        return IndexReadEntry(archive, digest, digest_len, entry, buffer);
    }

    static ArchiveResult LoaderUnload(HArchiveIndexContainer archive)
    {
        if (archive->m_LoaderData)
            return ZipUnload(archive);
        return IndexUnload(archive);
    }

    HArchiveIndexContainer FindMountedIndexArchive(HArchiveIndexContainer chain)
    {
        for (HArchiveIndexContainer c = chain; c; c = c->m_Next)
        {
            // The unload callback identifies containers of this loader, and the missing zip handle
            // tells index archives from zips. The first match in the chain is returned; an empty
            // chain gives null.
            if (c->m_Unload == LoaderUnload && !c->m_LoaderData)
                return c;
        }
        return 0;
    }

    // Load manifest

    static bool RenameOver(const char* tmp_path, const char* path)
    {
        // RenameFile takes the destination first and the source second, the reverse of this
        // function's own parameters.
        tnSys::Result r = tnSys::RenameFile(path, tmp_path);
        if (r != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to rename '%s' to '%s' (%i).", tmp_path, path,
                         (int)r);
            return false;
        }
        // A temporary file left behind after a successful rename would be picked up as the newest
        // data at the next start, ahead of the file that has just taken its place.
        if (tnSys::Exists(tmp_path))
            tnSys::DeleteFile(tmp_path);
        return true;
    }

    // Settles which reference file counts, opens the zip it names and takes the manifest from it.
    // The manifest is handed to the caller just on ARCHIVE_RESULT_OK; on other results *out is
    // left alone, and LoaderLoadManifest removes the reference and tries the index archive.
    static ArchiveResult LoadZipManifest(const char* dir, Manifest** out)
    {
        char ref_tmp[tnPath::MAX_PATH_LENGTH];
        char ref[tnPath::MAX_PATH_LENGTH];
        if (!JoinPath(dir, LIVEUPDATE_ARCHIVE_TMP_FILENAME, ref_tmp, sizeof(ref_tmp)) ||
            !JoinPath(dir, LIVEUPDATE_ARCHIVE_FILENAME, ref, sizeof(ref)))
            return ARCHIVE_RESULT_NOT_FOUND;
        // A newest reference cut short by an interrupted write names no zip:
        // it is dropped while the previous reference is there to keep.
        char newest[tnPath::MAX_PATH_LENGTH];
        // Example: the new reference was cut to "/data/upd", which names no regular file, while
        // the old one exists; the new one is deleted. Without an old reference it stays for now
        // and fails the checks below instead.
        if (tnSys::Exists(ref_tmp) && tnSys::Exists(ref) &&
            (!ReadReferencePath(ref_tmp, newest, sizeof(newest)) || !IsRegularFile(newest)))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Damaged reference '%s' is dropped, '%s' is kept",
                         ref_tmp, ref);
            tnSys::DeleteFile(ref_tmp);
        }
        // If the rename fails, RenameOver has logged it and the function goes on with the previous
        // reference, if there is one.
        if (tnSys::Exists(ref_tmp) && RenameOver(ref_tmp, ref))
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Archive renamed from '%s' to '%s'", ref_tmp, ref);
        if (!tnSys::Exists(ref))
            return ARCHIVE_RESULT_NOT_FOUND;

        char zip_path[tnPath::MAX_PATH_LENGTH];
        if (!ReadReferencePath(ref, zip_path, sizeof(zip_path)) || !tnSys::Exists(zip_path))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not find live update archive '%s'", zip_path);
            return ARCHIVE_RESULT_NOT_FOUND;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Found zip archive reference to %s", zip_path);

        tnZip::Archive* zip = 0;
        if (tnZip::Open(zip_path, &zip) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not open zip file '%s'", zip_path);
            return ARCHIVE_RESULT_NOT_FOUND;
        }
        uint32_t size = 0;
        void* bytes = ReadZipEntry(zip, LIVEUPDATE_ZIP_MANIFEST_NAME, &size);
        // The zip is needed here just for the manifest. LoadZipArchive opens it again for the
        // container, so no handle has to be kept between the two loader calls.
        tnZip::Close(zip);
        if (!bytes)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry name '%s' from archive",
                         LIVEUPDATE_ZIP_MANIFEST_NAME);
            return ARCHIVE_RESULT_NOT_FOUND;
        }

        Manifest* manifest = 0;
        int parsed = ManifestFromBuffer(bytes, size, &manifest);
        tnMemory::AlignedFree(bytes);
        // The parser's code is passed on as an ArchiveResult. The caller just compares it with
        // ARCHIVE_RESULT_OK, so its exact value matters little.
        if (parsed != 0)
            return (ArchiveResult)parsed;
        // Verification comes before the manifest is handed over. A rejected one is deleted here,
        // since the caller has not received it.
        Result verified = VerifyManifest(manifest);
        if (verified != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                         "Manifest verification failed. Manifest was not loaded. Result: %d", (int)verified);
            DeleteManifest(manifest);
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        }
        *out = manifest;
        return ARCHIVE_RESULT_OK;
    }

    // 0 when "bundle.ver" holds the bundle manifest's signature (written when
    // missing), -4 when it differs.
    static int CheckBundleVersion(const char* path, const Manifest* previous)
    {
        // Without the bundle's manifest there is no signature to compare, which counts as a
        // different bundle.
        if (!previous || !previous->m_File)
            return RESULT_VERSION_MISMATCH;
        const tnTDF::RepeatedField<uint8_t>& signature = previous->m_File->m_Signature;
        // A missing file is taken as the first start with this stored manifest: the current
        // signature becomes the reference for later starts. The result is 0 even if writing fails,
        // so a full disk does not cost the user the stored manifest.
        if (!tnSys::Exists(path))
        {
            FILE* f = fopen(path, "wb");
            size_t written = 0;
            if (f)
            {
                written = signature.m_ArrayCount ? fwrite(signature.m_Data, 1, signature.m_ArrayCount, f) : 0;
                // Buffered bytes may reach the disk no earlier than fclose, so an error there
                // makes the whole write count as failed.
                if (fclose(f) != 0)
                    written = 0;
            }
            // The test of f matters for an empty signature: 0 bytes written would equal the
            // expected 0 even though the file could not be opened.
            if (written != signature.m_ArrayCount || !f)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "LIVEUPDATE",
                             "Failed to write bundle version to file, wrote %u bytes out of %u bytes.",
                             (uint32_t)written, signature.m_ArrayCount);
                // A part of the signature would read as another bundle next
                // time and remove the stored manifest; the next start writes it.
                if (tnSys::Exists(path))
                    tnSys::DeleteFile(path);
            }
            return 0;
        }

        FILE* f = fopen(path, "rb");
        if (!f)
            return RESULT_VERSION_MISMATCH;
        // malloc(0) may return null, which would trip the assertion for an empty signature; hence
        // at least one byte.
        uint8_t* stored = (uint8_t*)malloc(signature.m_ArrayCount ? signature.m_ArrayCount : 1);
        TN_ASSERT(stored);
        size_t read = signature.m_ArrayCount ? fread(stored, 1, signature.m_ArrayCount, f) : 0;
        fclose(f);
        // A short read counts as a difference: with a signature of 256 bytes and a file of 100,
        // the versions do not match. memcmp is skipped for an empty signature, whose data pointer
        // may be null.
        bool equal = read == signature.m_ArrayCount &&
                     (read == 0 || memcmp(stored, signature.m_Data, signature.m_ArrayCount) == 0);
        free(stored);
        return equal ? 0 : RESULT_VERSION_MISMATCH;
    }

    // Success does not imply a manifest. ARCHIVE_RESULT_OK with *out still null means that the
    // stored manifest was outdated and removed, or that just an index is present. On any other
    // result the caller removes the whole index archive.
    static ArchiveResult LoadIndexManifest(const char* dir, const Manifest* previous, Manifest** out)
    {
        char manifest_path[tnPath::MAX_PATH_LENGTH];
        char bundle_ver[tnPath::MAX_PATH_LENGTH];
        char index[tnPath::MAX_PATH_LENGTH];
        char index_tmp[tnPath::MAX_PATH_LENGTH];
        if (!JoinPath(dir, LIVEUPDATE_MANIFEST_FILENAME, manifest_path, sizeof(manifest_path)) ||
            !JoinPath(dir, LIVEUPDATE_BUNDLE_VER_FILENAME, bundle_ver, sizeof(bundle_ver)) ||
            !JoinPath(dir, LIVEUPDATE_INDEX_FILENAME, index, sizeof(index)) ||
            !JoinPath(dir, LIVEUPDATE_INDEX_TMP_FILENAME, index_tmp, sizeof(index_tmp)))
            return ARCHIVE_RESULT_NOT_FOUND;

        if (tnSys::Exists(manifest_path))
        {
            int check = CheckBundleVersion(bundle_ver, previous);
            // Just the manifest and "bundle.ver" are removed when the bundle has changed. Index
            // and data stay, and because the result is OK, LoaderLoadArchive can still mount them.
            if (check != 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Found old '%s' (%d), removing old liveupdate data",
                             bundle_ver, check);
                tnSys::DeleteFile(bundle_ver);
                tnSys::DeleteFile(manifest_path);
                return ARCHIVE_RESULT_OK;
            }
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "LIVEUPDATE", "Loading LiveUpdate manifest: %s", manifest_path);
            // A damaged or unverifiable local manifest is skipped, never fatal.
            Manifest* manifest = 0;
            if (ManifestFromFile(manifest_path, &manifest) != 0)
                return ARCHIVE_RESULT_VERSION_MISMATCH;
            Result verified = VerifyManifest(manifest);
            if (verified != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                             "Manifest verification failed. Manifest was not loaded. Result: %d", (int)verified);
                DeleteManifest(manifest);
                return ARCHIVE_RESULT_VERSION_MISMATCH;
            }
            *out = manifest;
            return ARCHIVE_RESULT_OK;
        }

        // The newest index may still wait under its temporary name.
        if (!tnSys::Exists(index) && !tnSys::Exists(index_tmp))
            return ARCHIVE_RESULT_NOT_FOUND;
        return ARCHIVE_RESULT_OK;
    }

    // Decides between zip and index archive and leaves the choice in g_LiveUpdate.m_ArchiveType
    // for LoaderLoadArchive. The two kinds exclude each other: once one is accepted, the files of
    // the other are removed. A null manifest with ARCHIVE_RESULT_OK is possible for an index
    // archive.
    static ArchiveResult LoaderLoadManifest(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                                            const Manifest* previous, Manifest** out)
    {
        (void)archive_name;
        *out = 0;
        tnStrCopy(g_LiveUpdate.m_BundleDir, bundle_dir, sizeof(g_LiveUpdate.m_BundleDir));

        // The first existing file wins, so the order is the rule: temporary names come before
        // final ones because they hold the newest data, and within each pair the zip comes first.
        // Example: with "liveupdate.arci.tmp" and "liveupdate.ref" both present, the index is
        // chosen and the reference is cleaned up.
        static const struct { const char* m_Name; int m_Type; } SEARCH[] = {
            { LIVEUPDATE_ARCHIVE_TMP_FILENAME, ARCHIVE_TYPE_ZIP },
            { LIVEUPDATE_INDEX_TMP_FILENAME, ARCHIVE_TYPE_INDEX },
            { LIVEUPDATE_ARCHIVE_FILENAME, ARCHIVE_TYPE_ZIP },
            { LIVEUPDATE_INDEX_FILENAME, ARCHIVE_TYPE_INDEX },
        };
        int type = ARCHIVE_TYPE_NONE;
        for (const auto& s : SEARCH)
        {
            char path[tnPath::MAX_PATH_LENGTH];
            if (JoinPath(liveupdate_dir, s.m_Name, path, sizeof(path)) && tnSys::Exists(path))
            {
                type = s.m_Type;
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Found %s", path);
                break;
            }
        }
        g_LiveUpdate.m_ArchiveType = type;
        if (type == ARCHIVE_TYPE_NONE)
            return ARCHIVE_RESULT_NOT_FOUND;

        Manifest* manifest = 0;
        ArchiveResult r = ARCHIVE_RESULT_OK;
        if (type == ARCHIVE_TYPE_ZIP)
        {
            r = LoadZipManifest(liveupdate_dir, &manifest);
            // An unusable zip is not the end of the search. Changing type here leads into the
            // index branch below, which is therefore a separate if and not an else.
            if (r != ARCHIVE_RESULT_OK)
            {
                CleanupReference(liveupdate_dir);
                manifest = 0;
                type = ARCHIVE_TYPE_INDEX;
            }
            else
                CleanupIndexArchive(liveupdate_dir);
        }
        if (type == ARCHIVE_TYPE_INDEX)
        {
            r = LoadIndexManifest(liveupdate_dir, previous, &manifest);
            // Also reached after a failed zip when there is no index to fall back on. Setting the
            // type to none makes LoaderLoadArchive answer not found instead of looking for files
            // that were just removed.
            if (r != ARCHIVE_RESULT_OK)
            {
                CleanupIndexArchive(liveupdate_dir);
                g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
                return r;
            }
            CleanupReference(liveupdate_dir);
        }
        // Stored a second time because a failed zip may have changed the type to index since the
        // search.
        g_LiveUpdate.m_ArchiveType = type;

        TN_ASSERT(g_LiveUpdate.m_LUManifest == 0);
        *out = manifest;
        return r;
    }

    // Load archive

    static ArchiveResult LoadZipArchive(const Manifest* manifest, const char* dir, HArchiveIndexContainer previous,
                                        HArchiveIndexContainer* out)
    {
        // Tested against the chain mounted so far, before the zip is opened, so that this failure
        // has no handle to release. A zip cannot be mounted without a manifest, unlike an index
        // archive.
        if (!manifest || VerifyResourcesBundled(previous, manifest) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Manifest references non existing resources.");
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        }
        char ref[tnPath::MAX_PATH_LENGTH];
        char zip_path[tnPath::MAX_PATH_LENGTH];
        zip_path[0] = 0;
        tnZip::Archive* zip = 0;
        // The conditions run from left to right and stop at the first failure, so the zip is
        // opened with a path that was really read. In the other cases zip_path is empty or holds
        // what was read, and can be logged.
        if (!JoinPath(dir, LIVEUPDATE_ARCHIVE_FILENAME, ref, sizeof(ref)) ||
            !ReadReferencePath(ref, zip_path, sizeof(zip_path)) || tnZip::Open(zip_path, &zip) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not open zip file '%s'", zip_path);
            // Dropped like a zip gone missing: the start goes on without it.
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        }

        HArchiveIndexContainer archive = NewArchiveIndexContainer();
        archive->m_FileIndex = NewArchiveFileIndex();
        // Kept so that ZipReadEntry can name the zip in its messages through ZipPath.
        tnStrCopy(archive->m_FileIndex->m_Path, zip_path, sizeof(archive->m_FileIndex->m_Path));
        // No index of its own; an empty header keeps the diagnostics and the
        // index of a later run's archive supplied with the hash length.
        archive->m_Index = NewEmptyIndex(0, HashLengthOfField(manifest->m_Data->m_Header.m_ResourceHashAlgorithm));
        // From here on the container holds the open zip. The handle also marks the container as a
        // zip for the callbacks, and ZipUnload closes it.
        archive->m_LoaderData = zip;
        *out = archive;
        return ARCHIVE_RESULT_OK;
    }

    // Whether an index file holds its header and both tables whole. A store
    // interrupted while writing "liveupdate.arci.tmp" leaves a short one.
    static bool IsWholeIndexFile(const char* path)
    {
        FILE* f = fopen(path, "rb");
        if (!f)
            return false;
        ArchiveIndex header;
        bool read = fread(&header, 1, sizeof(header), f) == sizeof(header);
        uint64_t size = 0;
        // The real file size is the measure for the table ends computed below from the header's
        // own numbers.
        bool sized = tnSys::SeekFileEnd(f, &size) == tnSys::RESULT_OK;
        fclose(f);
        if (!read || !sized || size < ARCHIVE_HEADER_SIZE)
            return false;
        if (ReadBigEndian32(header.m_Version) != ARCHIVE_INDEX_VERSION ||
            ReadBigEndian32(header.m_HashLength) > ARCHIVE_HASH_SLOT_SIZE)
            return false;
        // Count and offsets come from a file that may be damaged, so the sums are made in 64 bits:
        // in 32 bits a large count could wrap to a small end and pass. Both tables must end within
        // the file, but may end exactly at its end.
        uint64_t count = ReadBigEndian32(header.m_EntryCount);
        uint64_t hashes_end = (uint64_t)ReadBigEndian32(header.m_HashesOffset) + count * ARCHIVE_HASH_SLOT_SIZE;
        uint64_t entries_end = (uint64_t)ReadBigEndian32(header.m_EntriesOffset) + count * ARCHIVE_ENTRY_SIZE;
        return hashes_end <= size && entries_end <= size;
    }

    // Brings the index files into their final state and then loads index and data.
    // ARCHIVE_RESULT_OK with *out null means that there is nothing to mount, for instance after a
    // damaged newest index was dropped and no previous one existed.
    static ArchiveResult LoadIndexArchive(const char* dir, HArchiveIndexContainer* out)
    {
        char index[tnPath::MAX_PATH_LENGTH];
        char index_tmp[tnPath::MAX_PATH_LENGTH];
        char data[tnPath::MAX_PATH_LENGTH];
        if (!JoinPath(dir, LIVEUPDATE_INDEX_FILENAME, index, sizeof(index)) ||
            !JoinPath(dir, LIVEUPDATE_INDEX_TMP_FILENAME, index_tmp, sizeof(index_tmp)) ||
            !JoinPath(dir, LIVEUPDATE_DATA_FILENAME, data, sizeof(data)))
            return ARCHIVE_RESULT_VERSION_MISMATCH;

        // A store cut short leaves its unfinished index beside a whole one.
        const char* const unfinished[] = { LIVEUPDATE_INDEX_NEW_FILENAME };
        RemoveFiles(dir, unfinished, 1);

        // A damaged newest index is dropped: the previous one still lists
        // everything stored before the run that wrote it.
        if (tnSys::Exists(index_tmp) && !IsWholeIndexFile(index_tmp))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Damaged index '%s' is dropped, '%s' is kept",
                         index_tmp, index);
            tnSys::DeleteFile(index_tmp);
        }
        if (tnSys::Exists(index_tmp))
        {
            // A damaged local file is cleaned up and skipped, never fatal.
            if (!RenameOver(index_tmp, index))
                return ARCHIVE_RESULT_VERSION_MISMATCH;
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Renamed '%s' to '%s'", index_tmp, index);
        }
        if (!tnSys::Exists(index))
            return ARCHIVE_RESULT_OK;
        void* loader_data = 0;
        // The output is reset on failure, so the caller does not get a container from a load that
        // did not finish.
        if (LoadArchiveFromFiles(index, data, out, &loader_data) != ARCHIVE_RESULT_OK)
        {
            *out = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not load live update archive '%s'", index);
            return ARCHIVE_RESULT_VERSION_MISMATCH;
        }
        return ARCHIVE_RESULT_OK;
    }

    // Depends on LoaderLoadManifest having run before, since it mounts the kind of archive
    // recorded there. A failure removes that kind's files and resets the type, so a further call
    // answers not found and the next start does not meet the same data again.
    static ArchiveResult LoaderLoadArchive(const Manifest* manifest, const char* archive_name, const char* bundle_dir,
                                           const char* liveupdate_dir, HArchiveIndexContainer previous,
                                           HArchiveIndexContainer* out)
    {
        (void)archive_name;
        (void)bundle_dir;
        *out = 0;
        int type = g_LiveUpdate.m_ArchiveType;
        if (type == ARCHIVE_TYPE_NONE)
            return ARCHIVE_RESULT_NOT_FOUND;

        ArchiveResult r = type == ARCHIVE_TYPE_ZIP ? LoadZipArchive(manifest, liveupdate_dir, previous, out)
                                                   : LoadIndexArchive(liveupdate_dir, out);
        if (r != ARCHIVE_RESULT_OK)
        {
            if (type == ARCHIVE_TYPE_ZIP)
                CleanupReference(liveupdate_dir);
            else
                CleanupIndexArchive(liveupdate_dir);
            g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
        }
        return r;
    }

    // One loader serves both kinds of archive; its callbacks tell them apart for each container.
    // FindMountedIndexArchive recognises containers by the LoaderUnload pointer set here, so
    // another unload callback would have to be changed there too.
    void RegisterArchiveLoaders()
    {
        ArchiveLoader loader;
        loader.m_LoadManifest = LoaderLoadManifest;
        loader.m_Load = LoaderLoadArchive;
        loader.m_Unload = LoaderUnload;
        loader.m_FindEntry = LoaderFindEntry;
        loader.m_Read = LoaderReadEntry;
        RegisterArchiveLoader(loader);
    }
}
