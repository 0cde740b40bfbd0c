// Live-update zip archives: reading an entry whole, verifying a downloaded
// zip (its manifest and every resource blob) and storing a reference to it.
#include <stdlib.h>
#include <string.h>
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/codec/zip.h"
#include "liveupdate/liveupdate_private.h"

namespace tnLiveUpdate
{
    // The caller owns the returned buffer and frees it with tnMemory::AlignedFree. Null means
    // failure and nothing else: an empty entry gives a valid buffer with *size 0. The size is set
    // on success alone, after the data has been read.
    void* ReadZipEntry(tnZip::Archive* zip, const char* name, uint32_t* size)
    {
        *size = 0;
        if (tnZip::OpenEntryByName(zip, name) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not find entry name '%s'", name);
            return 0;
        }
        uint32_t entry_size = 0;
        if (tnZip::GetEntrySize(zip, &entry_size) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not get entry size for '%s'", name);
            tnZip::CloseEntry(zip);
            return 0;
        }
        // The declared size is the download's word: bounded before allocating.
        void* buffer = 0;
        // The order matters: the limit is tested before the allocation, and the read needs the
        // buffer. An entry of 0 bytes still allocates 16, so its result differs from the null of a
        // failure. If the first or second test fails, buffer is still null and there is nothing to
        // free.
        if (entry_size > MAX_ZIP_ENTRY_SIZE ||
            tnMemory::AlignedMalloc(&buffer, 16, entry_size ? entry_size : 16) != tnMemory::RESULT_OK ||
            tnZip::GetEntryData(zip, buffer, entry_size) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry '%s'", name);
            if (buffer)
                tnMemory::AlignedFree(buffer);
            tnZip::CloseEntry(zip);
            return 0;
        }
        tnZip::CloseEntry(zip);
        *size = entry_size;
        return buffer;
    }

    // Step 6 of the verification: every resource entry, while all is well.
    static Result VerifyEntries(tnZip::Archive* zip, const char* path, const tnResource::Manifest* manifest)
    {
        // One buffer serves the whole archive and grows to the largest entry met. Sizes of 100, 40
        // and 300 bytes cause two allocations, for the first and the third.
        uint8_t* buffer = 0;
        uint32_t capacity = 0;
        Result result = RESULT_OK;
        uint32_t count = tnZip::GetNumEntries(zip);
        for (uint32_t i = 0; i < count && result == RESULT_OK; ++i)
        {
            if (tnZip::OpenEntryByIndex(zip, i) != tnZip::RESULT_OK)
                continue;
            // Directories carry no data, and the manifest has been checked by its signature; its
            // entry name is not a digest that VerifyResource could compare with.
            if (tnZip::IsEntryDir(zip) || strcmp(tnZip::GetEntryName(zip), LIVEUPDATE_ZIP_MANIFEST_NAME) == 0)
            {
                tnZip::CloseEntry(zip);
                continue;
            }
            // The name is copied because it is needed after CloseEntry, both as the expected
            // digest and in the log.
            char name[tnPath::MAX_PATH_LENGTH];
            tnStrCopy(name, tnZip::GetEntryName(zip), sizeof(name));

            uint32_t size = 0;
            if (tnZip::GetEntrySize(zip, &size) != tnZip::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not get entry size '%s'", name);
                result = RESULT_INVALID_RESOURCE;
                break;
            }
            if (size > MAX_ZIP_ENTRY_SIZE)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry '%s'", name);
                result = RESULT_INVALID_RESOURCE;
                break;
            }
            // The null test covers a first entry of 0 bytes, where size > capacity is false but
            // GetEntryData still needs a buffer.
            if (size > capacity || !buffer)
            {
                uint8_t* grown = (uint8_t*)realloc(buffer, size ? size : 1);
                // A failed realloc leaves the old block allocated. Keeping the result apart from
                // buffer lets the free at the end still release that block.
                if (!grown)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry '%s'", name);
                    result = RESULT_INVALID_RESOURCE;
                    break;
                }
                buffer = grown;
                capacity = size;
            }
            if (tnZip::GetEntryData(zip, buffer, size) != tnZip::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry '%s'", name);
                result = RESULT_INVALID_RESOURCE;
                break;
            }
            tnZip::CloseEntry(zip);

            if (size < tnResource::RESOURCE_BLOB_HEADER_SIZE)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Skipping resource %s from archive %s", name, path);
                continue;
            }
            // The blob's header is not part of the digest, so hashing starts right behind it. The
            // entry's name is the hex digest its payload must produce, and the first mismatch ends
            // the loop through its condition.
            result = VerifyResource(manifest, name, (uint32_t)strlen(name), buffer + tnResource::RESOURCE_BLOB_HEADER_SIZE,
                                    size - tnResource::RESOURCE_BLOB_HEADER_SIZE);
            if (result != RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to verify resource '%s' in archive %s",
                             name, path);
        }
        // The breaks above leave their entry open, and this call closes it.
        tnZip::CloseEntry(zip);
        free(buffer);
        return result;
    }

    // Each stage runs only while result is still RESULT_OK, so the first failure decides what is
    // returned and control still reaches the cleanup. The order matters: the entries are judged by
    // the hash algorithm the manifest names, so the manifest's signature and references are
    // checked first. The directory is cleared at the start but may be filled before a later stage
    // fails; use it only after RESULT_OK.
    Result VerifyZipArchive(const char* path, char* liveupdate_dir, uint32_t liveupdate_dir_size)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Verifying archive '%s'", path);
        if (liveupdate_dir && liveupdate_dir_size)
            liveupdate_dir[0] = 0;
        tnZip::Archive* zip = 0;
        if (tnZip::Open(path, &zip) != tnZip::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not open zip file '%s'", path);
            return RESULT_INVALID_RESOURCE;
        }

        Result result = RESULT_OK;
        tnResource::Manifest* manifest = 0;
        uint32_t manifest_size = 0;
        void* manifest_bytes = ReadZipEntry(zip, LIVEUPDATE_ZIP_MANIFEST_NAME, &manifest_size);
        if (!manifest_bytes)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Could not read entry name '%s' from archive",
                         LIVEUPDATE_ZIP_MANIFEST_NAME);
            result = RESULT_INVALID_RESOURCE;
        }
        if (result == RESULT_OK)
        {
            // From here on the manifest is owned by this function and is released below even when
            // parsing fails.
            manifest = new tnResource::Manifest;
            result = ParseManifest(manifest_bytes, manifest_size, manifest);
        }
        if (result == RESULT_OK &&
            tnResource::GetManifestSupportPath(manifest, liveupdate_dir, liveupdate_dir_size) != tnResource::RESULT_OK)
            result = RESULT_NO_FOLDER;
        if (result == RESULT_OK)
        {
            result = VerifyManifest(manifest);
            if (result != RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Manifest verification failed. Manifest was not stored.");
        }
        if (result == RESULT_OK)
        {
            result = VerifyManifestReferences(manifest);
            if (result != RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                             "Manifest references non existing resources. Manifest was not stored.");
        }
        if (result == RESULT_OK)
            result = VerifyEntries(zip, path, manifest);

        tnResource::DeleteManifest(manifest);
        if (manifest_bytes)
            tnMemory::AlignedFree(manifest_bytes);
        tnZip::Close(zip);
        tnLog::Write(result == RESULT_OK ? tnLog::LOG_SEVERITY_INFO : tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                     "Archive verification %s", result == RESULT_OK ? "OK" : "FAILED");
        return result;
    }

    // Stores the archive's path, not its contents, so the zip has to stay where it is for the
    // reference to be of use. The job verifies first and touches the directory only after success.
    // The reference goes into the file named by LIVEUPDATE_ARCHIVE_TMP_FILENAME, replacing what it
    // held.
    Result StoreArchiveJob(const char* path)
    {
        char dir[tnPath::MAX_PATH_LENGTH];
        Result result = VerifyZipArchive(path, dir, sizeof(dir));
        if (result != RESULT_OK)
            return result;

        char ref_tmp[tnPath::MAX_PATH_LENGTH];
        if (!JoinPath(dir, LIVEUPDATE_ARCHIVE_TMP_FILENAME, ref_tmp, sizeof(ref_tmp)))
            return RESULT_NO_FOLDER;
        FILE* f = fopen(ref_tmp, "wb");
        if (!f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Couldn't open %s for writing", ref_tmp);
            return RESULT_NO_FOLDER;
        }
        // The path is written without a terminator, so a reader must take its length from the
        // file's size.
        size_t length = strlen(path);
        bool written = fwrite(path, 1, length, f) == length;
        // fclose stands first in the expression so that it runs even after a short write. Its
        // result counts too, since buffered bytes may reach the disk, or fail to, only at this
        // point.
        written = fclose(f) == 0 && written;
        if (!written)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Couldn't write liveupdate path reference to %s", ref_tmp);
            return RESULT_NO_FOLDER;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Stored reference to '%s' in '%s'", path, ref_tmp);
        return RESULT_OK;
    }
}
