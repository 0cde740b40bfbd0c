// Read-only access to zip archives: walk or look up entries and read one
// whole entry into the caller's buffer. Nothing here logs; callers do.
#ifndef TN_TLIB_CODEC_ZIP_H
#define TN_TLIB_CODEC_ZIP_H

#include <stdint.h>

namespace tnZip
{
    enum Result
    {
        RESULT_OK        = 0,
        RESULT_NOT_FOUND = 1, // the archive or the entry could not be opened
        RESULT_IO_ERROR  = 2, // the entry could not be read
    };

    // An open archive with at most one open entry; opening another entry
    // replaces it. Not thread-safe: one thread at a time per archive.
    struct Archive;

    // Reads the central directory of the file at path. An empty or null path,
    // an unreadable file or one that is not a consistent zip: RESULT_NOT_FOUND
    // and *archive is null.
    Result Open(const char* path, Archive** archive);
    // Closes the archive and its open entry; null does nothing.
    void Close(Archive* archive);

    // Entries of the central directory, folders included; 0 for null.
    uint32_t GetNumEntries(Archive* archive);

    // index < GetNumEntries: the entry becomes the open entry.
    Result OpenEntryByIndex(Archive* archive, uint32_t index);
    // Every "\" of name is turned into "/" and the result is matched exactly
    // against the stored names: the lookup is case-sensitive and a stored
    // name is not normalised before the comparison. Empty name or no match:
    // RESULT_NOT_FOUND, and no entry is open.
    Result OpenEntryByName(Archive* archive, const char* name);

    // The open entry's name with every "\" turned into "/"; "" when no entry
    // is open. Valid until the entry is closed or replaced.
    const char* GetEntryName(Archive* archive);
    // True when the open entry's name ends with "/" or its external
    // attributes carry the DOS folder bit (0x10).
    bool IsEntryDir(Archive* archive);
    // The open entry's uncompressed size in bytes, as its directory record
    // declares it. No open entry: RESULT_NOT_FOUND; larger than 32 bits:
    // RESULT_IO_ERROR. *size is 0 on failure.
    Result GetEntrySize(Archive* archive, uint32_t* size);
    // Decompresses the whole open entry into buffer. Fails with
    // RESULT_IO_ERROR when size is smaller than the entry, when the data is
    // corrupt, longer or shorter than declared, or its CRC-32 does not match,
    // and when no entry is open. Bytes past the entry's size are untouched;
    // on failure the buffer content is unspecified.
    Result GetEntryData(Archive* archive, void* buffer, uint32_t size);
    // Marks no entry open; RESULT_OK, also when none was.
    Result CloseEntry(Archive* archive);
}

#endif
