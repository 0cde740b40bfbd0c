// Zip reading over libzip. Archives come from downloads, so every size and
// name in them is checked before use and reads never go past what the
// central directory declares. libzip (and the crypto library it pulls in)
// is loaded at the first Open rather than at process start, where most
// runs never read a zip.
#include "tlib/codec/zip.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zip.h>

#include "tlib/diag/log.h"

namespace tnZip
{
    // Reads zip archives through libzip functions that are looked up at run time. Open fetches the
    // shared function table and stores a pointer to it in the archive, so later calls reach libzip
    // through the archive itself. Both lookups hand a found index to OpenEntry, which copies the
    // entry's metadata into the archive; the getters answer from that copy. GetEntryData goes back
    // to libzip for the contents, using the stored index and size. Replacing, closing and failed
    // lookups share ResetEntry, which also frees the name.
    static const uint32_t DOS_ATTRIBUTE_FOLDER = 0x10;

    // decltype takes the signatures from zip.h without referring to the functions at link time.
    // Each member must carry the exact libzip name, because TN_ZIP_SYMBOL uses one token for both
    // the member and the symbol.
    struct Library
    {
        decltype(&::zip_open)                         zip_open;
        decltype(&::zip_discard)                      zip_discard;
        decltype(&::zip_get_num_entries)              zip_get_num_entries;
        decltype(&::zip_name_locate)                  zip_name_locate;
        decltype(&::zip_stat_init)                    zip_stat_init;
        decltype(&::zip_stat_index)                   zip_stat_index;
        decltype(&::zip_file_get_external_attributes) zip_file_get_external_attributes;
        decltype(&::zip_fopen_index)                  zip_fopen_index;
        decltype(&::zip_fread)                        zip_fread;
        decltype(&::zip_fclose)                       zip_fclose;
    };

    static bool LoadLibrary(Library* lib)
    {
        // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency
        // fails this call and not some later read. RTLD_LOCAL keeps its symbols out of the lookups
        // of other libraries.
        void* handle = dlopen(TN_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to load %s: %s", TN_LIBZIP_SONAME, dlerror());
            return false;
        }
        bool found = true;
// found stays false after the first failed lookup, so a partly filled table is never handed out by
// GetLibrary.
#define TN_ZIP_SYMBOL(name)                                   \
        lib->name = (decltype(lib->name))dlsym(handle, #name); \
        found = found && lib->name != 0;
        TN_ZIP_SYMBOL(zip_open)
        TN_ZIP_SYMBOL(zip_discard)
        TN_ZIP_SYMBOL(zip_get_num_entries)
        TN_ZIP_SYMBOL(zip_name_locate)
        TN_ZIP_SYMBOL(zip_stat_init)
        TN_ZIP_SYMBOL(zip_stat_index)
        TN_ZIP_SYMBOL(zip_file_get_external_attributes)
        TN_ZIP_SYMBOL(zip_fopen_index)
        TN_ZIP_SYMBOL(zip_fread)
        TN_ZIP_SYMBOL(zip_fclose)
#undef TN_ZIP_SYMBOL
        if (!found)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "%s lacks a function the zip reader needs", TN_LIBZIP_SONAME);
        // The handle stays open for the process: archives may be read again.
        return found;
    }

    // 0 when the library or one of its functions is missing; loaded once.
    static const Library* GetLibrary()
    {
        static Library lib;
        // The initialiser of a local static runs once, even when several threads arrive together.
        // A failed load is remembered as well and is not tried again.
        static const bool loaded = LoadLibrary(&lib);
        return loaded ? &lib : 0;
    }

    // The entry fields are filled together by OpenEntry and cleared together by ResetEntry. An
    // m_EntryIndex of 0 or more therefore means that m_EntryName is not null, which IsEntryDir
    // relies on.
    struct Archive
    {
        const Library* m_Lib;
        // Owned by the archive and released in Close.
        zip_t*   m_Zip;
        int64_t  m_EntryIndex; // -1 when no entry is open
        char*    m_EntryName;  // heap copy, "\" replaced by "/"
        uint64_t m_EntrySize;
        uint64_t m_EntryCompressedSize;
        uint32_t m_EntryCrc;
        uint32_t m_EntryAttributes; // external attributes, 0 when unknown
        time_t   m_EntryTime;
    };

    // Works on a fresh archive and when called twice, since free accepts null. Text handed out by
    // GetEntryName is invalid afterwards.
    static void ResetEntry(Archive* archive)
    {
        free(archive->m_EntryName);
        archive->m_EntryName = 0;
        archive->m_EntryIndex = -1;
        archive->m_EntrySize = 0;
        archive->m_EntryCompressedSize = 0;
        archive->m_EntryCrc = 0;
        archive->m_EntryAttributes = 0;
        archive->m_EntryTime = 0;
    }

    static void NormaliseSeparators(char* name)
    {
        for (char* c = name; *c; ++c)
        {
            if (*c == '\\')
                *c = '/';
        }
    }

    // Clears the old entry first and stores the new one only after every step that can fail. A
    // failure thus leaves no entry open, not the previous one or a half-filled one.
    static Result OpenEntry(Archive* archive, uint64_t index)
    {
        ResetEntry(archive);

        zip_stat_t st;
        archive->m_Lib->zip_stat_init(&st);
        if (archive->m_Lib->zip_stat_index(archive->m_Zip, index, 0, &st) != 0)
            return RESULT_NOT_FOUND;
        // libzip sets one bit in valid for each field it could fill. The size is needed for
        // reading, so a record without it, or without the other three, is refused; the time is
        // optional.
        const zip_uint64_t required = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        if ((st.valid & required) != required || st.name == 0)
            return RESULT_NOT_FOUND;

        // st.name belongs to libzip and must not be changed, so the separators are rewritten in a
        // copy that ResetEntry frees.
        char* name = strdup(st.name);
        if (name == 0)
            return RESULT_NOT_FOUND;
        NormaliseSeparators(name);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Missing attributes are no reason to refuse the entry: IsEntryDir can still go by the
        // name.
        if (archive->m_Lib->zip_file_get_external_attributes(archive->m_Zip, index, 0, &opsys, &attributes) != 0)
            attributes = 0;

        archive->m_EntryIndex = (int64_t)index;
        archive->m_EntryName = name;
        archive->m_EntrySize = st.size;
        archive->m_EntryCompressedSize = st.comp_size;
        archive->m_EntryCrc = st.crc;
        archive->m_EntryAttributes = attributes;
        archive->m_EntryTime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
        return RESULT_OK;
    }

    Result Open(const char* path, Archive** archive)
    {
        if (archive == 0)
            return RESULT_NOT_FOUND;
        *archive = 0;
        if (path == 0 || path[0] == 0)
            return RESULT_NOT_FOUND;

        const Library* lib = GetLibrary();
        if (lib == 0)
            return RESULT_NOT_FOUND;
        // The consistency check compares every local header with the central
        // directory and refuses overlapping entries.
        int error = 0;
        zip_t* zip = lib->zip_open(path, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (zip == 0)
            return RESULT_NOT_FOUND;

        // Zeroed memory gives a null m_EntryName, which ResetEntry can pass to free.
        Archive* a = (Archive*)calloc(1, sizeof(Archive));
        if (a == 0)
        {
            // No archive owns the handle yet, so Close could not release it.
            lib->zip_discard(zip);
            return RESULT_NOT_FOUND;
        }
        a->m_Lib = lib;
        a->m_Zip = zip;
        // Zero would not do here, as it is the index of the first entry.
        a->m_EntryIndex = -1;
        *archive = a;
        return RESULT_OK;
    }

    // The structure is freed last because m_Lib and m_Zip are still read from it for the discard.
    void Close(Archive* archive)
    {
        if (archive == 0)
            return;
        ResetEntry(archive);
        // Read-only: nothing to write back.
        archive->m_Lib->zip_discard(archive->m_Zip);
        free(archive);
    }

    uint32_t GetNumEntries(Archive* archive)
    {
        if (archive == 0)
            return 0;
        zip_int64_t count = archive->m_Lib->zip_get_num_entries(archive->m_Zip, 0);
        if (count < 0)
            return 0;
        // Clamped, not cut: a count of 0x100000001 would otherwise come out as 1.
        if ((uint64_t)count > UINT32_MAX)
            return UINT32_MAX;
        return (uint32_t)count;
    }

    Result OpenEntryByIndex(Archive* archive, uint32_t index)
    {
        if (archive == 0)
            return RESULT_NOT_FOUND;
        if (index >= GetNumEntries(archive))
        {
            // A bad index also closes the entry that was open, so every failed lookup on an
            // archive leaves none open.
            ResetEntry(archive);
            return RESULT_NOT_FOUND;
        }
        return OpenEntry(archive, index);
    }

    Result OpenEntryByName(Archive* archive, const char* name)
    {
        if (archive == 0)
            return RESULT_NOT_FOUND;
        // Copied before the open entry goes: name may be GetEntryName's text.
        char* normalised = (name != 0 && name[0] != 0) ? strdup(name) : 0;
        ResetEntry(archive);
        if (normalised == 0)
            return RESULT_NOT_FOUND;
        // A request for "dir\a.txt" is looked up as "dir/a.txt".
        NormaliseSeparators(normalised);
        // No ZIP_FL_NOCASE: the match is exact.
        zip_int64_t index = archive->m_Lib->zip_name_locate(archive->m_Zip, normalised, 0);
        free(normalised);
        if (index < 0)
            return RESULT_NOT_FOUND;
        return OpenEntry(archive, (uint64_t)index);
    }

    const char* GetEntryName(Archive* archive)
    {
        if (archive == 0 || archive->m_EntryName == 0)
            return "";
        return archive->m_EntryName;
    }

    bool IsEntryDir(Archive* archive)
    {
        if (archive == 0 || archive->m_EntryIndex < 0)
            return false;
        size_t length = strlen(archive->m_EntryName);
        // The length test comes first so that an empty name does not read the byte before the
        // string.
        if (length > 0 && archive->m_EntryName[length - 1] == '/')
            return true;
        // Catches folders whose stored name lacks the closing "/".
        return (archive->m_EntryAttributes & DOS_ATTRIBUTE_FOLDER) != 0;
    }

    Result GetEntrySize(Archive* archive, uint32_t* size)
    {
        if (size == 0)
            return RESULT_IO_ERROR;
        *size = 0;
        if (archive == 0 || archive->m_EntryIndex < 0)
            return RESULT_NOT_FOUND;
        // Checked before the cast, since a size of 0x100000000 would turn into 0 and pass for an
        // empty entry.
        if (archive->m_EntrySize > UINT32_MAX)
            return RESULT_IO_ERROR;
        *size = (uint32_t)archive->m_EntrySize;
        return RESULT_OK;
    }

    Result GetEntryData(Archive* archive, void* buffer, uint32_t size)
    {
        if (archive == 0 || archive->m_EntryIndex < 0)
            return RESULT_IO_ERROR;
        const uint64_t entry_size = archive->m_EntrySize;
        // Compared in 64 bits, so a huge declared size cannot wrap and seem to fit. A null buffer
        // is accepted only for an entry of size 0.
        if (entry_size > size || (buffer == 0 && entry_size > 0))
            return RESULT_IO_ERROR;

        // Each call opens its own stream at the start of the entry, so the same entry can be read
        // again.
        zip_file_t* file = archive->m_Lib->zip_fopen_index(archive->m_Zip, (uint64_t)archive->m_EntryIndex, 0);
        if (file == 0)
            return RESULT_IO_ERROR;

        Result result = RESULT_OK;
        uint8_t* out = (uint8_t*)buffer;
        uint64_t total = 0;
        while (total < entry_size)
        {
            // zip_fread may deliver less than asked. For an entry of 100 bytes, a first read of 60
            // is followed by a request for 40 at out + 60, so writes never pass entry_size.
            zip_int64_t n = archive->m_Lib->zip_fread(file, out + total, entry_size - total);
            // Zero at this point means the data ended before the declared size; a negative value
            // is a read or decompression error.
            if (n <= 0)
            {
                result = RESULT_IO_ERROR;
                break;
            }
            total += (uint64_t)n;
        }

        // One read past the declared size: data longer than declared is an
        // error, and only reaching the end makes libzip compare the CRC-32.
        if (result == RESULT_OK)
        {
            uint8_t extra;
            if (archive->m_Lib->zip_fread(file, &extra, 1) != 0)
                result = RESULT_IO_ERROR;
        }

        // The stream is closed on the failure path too, and an error reported only on closing
        // still turns success into RESULT_IO_ERROR.
        if (archive->m_Lib->zip_fclose(file) != 0)
            result = RESULT_IO_ERROR;
        return result;
    }

    Result CloseEntry(Archive* archive)
    {
        if (archive != 0)
            ResetEntry(archive);
        return RESULT_OK;
    }
}
