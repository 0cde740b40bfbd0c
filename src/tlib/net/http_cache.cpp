// The HTTP cache: an entry table under one mutex, 16 writer slots with their
// temporary files, and the folder's "index" file (little-endian records).
#include "tlib/net/http_cache.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>

#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"
#include "tlib/core/index_pool.h"
#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"
#include "tlib/core/path.h"
#include "tlib/core/poolallocator.h"
#include "tlib/thread/time.h"
#include "tlib/net/uri.h"
#include "tlib/sys.h"

namespace tnHttpCache
{
    static const uint32_t MAGIC        = 0xCAAAAAACu;
    static const uint32_t VERSION      = 7;
    // The header holds magic at 0, version at 4, the checksum of the bytes behind it at 8,
    // FORMAT_CHECK at 16 and the record size at 20, which makes 24 bytes. LoadIndex drops an index
    // in which one of these values differs, so a changed layout must not keep the same numbers.
    static const uint32_t HEADER_SIZE  = 24;
    static const uint32_t FORMAT_CHECK = 120;
    static const uint32_t RECORD_SIZE  = 2232;
    static const uint32_t URI_SIZE     = 2124; // record bytes for the URL, terminator included
    static const uint32_t ETAG_SIZE    = 64;
    static const uint16_t INVALID_SLOT = 0xffff;

    // Byte positions inside one record. The URL field runs from 72 to 2196, and the four bytes up
    // to 2200 stay zero, which puts the identifier on a multiple of eight. The last field starts
    // at 2224 and ends at RECORD_SIZE.
    static const uint32_t OFFSET_KEY         = 0;
    static const uint32_t OFFSET_ETAG        = 8;
    static const uint32_t OFFSET_URI         = 72;
    static const uint32_t OFFSET_IDENTIFIER  = 2200;
    static const uint32_t OFFSET_LAST_ACCESS = 2208;
    static const uint32_t OFFSET_EXPIRY      = 2216;
    static const uint32_t OFFSET_CONTENT     = 2224;

    // Room for "/xx/" and the 14 file digits, or "/temp0015", or "/index".
    static const uint32_t MAX_FOLDER_LENGTH = tnPath::MAX_PATH_LENGTH - 24;

    // The table stores one entry per URL hash. The two locks exclude each other: Begin refuses an
    // entry with open readers, and Get refuses one that is being written. They live in memory
    // alone, so entries loaded from the index start unlocked.
    struct Entry
    {
        EntryInfo m_Info;
        uint8_t   m_ReadLockCount; // open readers
        uint8_t   m_WriteLock : 1; // a writer is filling it
    };

    // State of one download between Begin and End or Abort. The hash grows with each Add and
    // becomes the entry's content hash. The writer finds its entry again through m_UriHash instead
    // of a pointer, because the table may grow while the download runs.
    struct CacheCreator
    {
        char*         m_Filename; // the temporary file's path, owned
        FILE*         m_File;
        tnHashState64 m_HashState;
        uint64_t      m_IdentifierHash;
        uint64_t      m_UriHash;
        // While the slot is in use this is its own position in m_CacheCreators, which FreeSlot
        // hands back to the pool.
        uint16_t      m_Index; // INVALID_SLOT when free
        uint8_t       m_Error : 1;
    };

    // The mutex guards the table, the slot pool, the string pool, the policy and the dirty flag.
    // Add works on its own slot without the mutex.
    struct HttpCache
    {
        char*                  m_Path;
        uint64_t               m_MaxCacheAge; // microseconds
        tnHashTable64<Entry>   m_Entries;
        tnMutex::Mutex         m_Mutex;
        CacheCreator           m_CacheCreators[MAX_CACHE_CREATORS];
        uint16_t               m_CacheCreatorsStorage[MAX_CACHE_CREATORS];
        tnIndexPool16          m_CacheCreatorsPool;
        int                    m_Policy;
        // Holds the URL texts that entries point to. Strings are not freed one by one when an
        // entry is erased; the pool goes as a whole in Close, so a URL pointer taken from an entry
        // stays valid until then.
        tnPoolAllocator::HPool m_Strings;
        uint8_t                m_Dirty : 1; // the index on disk is out of date

        HttpCache() : m_CacheCreatorsPool(m_CacheCreatorsStorage, MAX_CACHE_CREATORS) {}
    };

    void DefaultParams(CacheParams* params)
    {
        params->m_Path = 0;
        // Five days in seconds, 432000. Open converts the value to microseconds. The null path
        // above has to be replaced by the caller, or Open returns RESULT_INVALID_PATH.
        params->m_MaxCacheAge = 60 * 60 * 24 * 5;
    }

    // Stores the lowest byte first whatever the byte order of the machine, so 0x01020304 becomes
    // the bytes 04 03 02 01. Get32 must stay its exact mirror.
    static void Put32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = (uint8_t)(v >> (8 * i));
    }

    static void Put64(uint8_t* p, uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            p[i] = (uint8_t)(v >> (8 * i));
    }

    static uint32_t Get32(const uint8_t* p)
    {
        // Starts at the highest byte and shifts it up as the lower ones follow, which undoes Put32
        // without needing an aligned pointer.
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    static uint64_t Get64(const uint8_t* p)
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    // Over the URL, then the ETag as an entry stores it (cut to 63 characters).
    static uint64_t IdentifierHash(const char* uri, const char* etag)
    {
        if (etag == 0)
            etag = "";
        // The cut has to match the one in Begin. With an uncut ETag of 80 characters, a later Get
        // would compute another identifier than the one stored and miss the entry.
        char cut_etag[ETAG_SIZE];
        tnStrCopy(cut_etag, etag, sizeof(cut_etag));
        etag = cut_etag;
        tnHashState64 state;
        tnHashInit64(&state, false);
        tnHashUpdateBuffer64(&state, uri, (uint32_t)strlen(uri));
        tnHashUpdateBuffer64(&state, etag, (uint32_t)strlen(etag));
        return tnHashFinal64(&state);
    }

    // The first two hex digits name a subfolder and the other 14 the file: 0x0123456789abcdef
    // gives "<folder>/01/23456789abcdef". The padding to 16 digits matters, since small hashes
    // would otherwise shift the split.
    static void DataFilePath(const HttpCache* cache, uint64_t identifier_hash, char* path, uint32_t path_size)
    {
        char digits[17];
        tnFormatString(digits, sizeof(digits), "%016llx", (unsigned long long)identifier_hash);
        tnFormatString(path, path_size, "%s/%c%c/%s", cache->m_Path, digits[0], digits[1], digits + 2);
    }

    static void IndexPath(const HttpCache* cache, char* path, uint32_t path_size)
    {
        tnFormatString(path, path_size, "%s/%s", cache->m_Path, "index");
    }

    // An expiry time of 0 means that the response came without a maximum age. Such an entry is
    // never fresh and has to be checked by its ETag.
    static bool IsFresh(const EntryInfo* info, uint64_t now)
    {
        return info->m_ExpiryTime != 0 && now < info->m_ExpiryTime;
    }

    // The first comparison protects the unsigned subtraction: if the clock was set back and
    // last_access lies ahead of now, the difference would wrap to a huge age. An entry exactly
    // max_age old is still kept.
    static bool Expired(uint64_t last_access, uint64_t max_age, uint64_t now)
    {
        return now > last_access && now - last_access > max_age;
    }

    // A missing file counts as removed.
    static bool RemoveFile(const char* path)
    {
        return remove(path) == 0 || errno == ENOENT;
    }

    // A failure is just logged, since callers go on to drop or replace the entry anyway.
    static void RemoveDataFile(HttpCache* cache, uint64_t identifier_hash)
    {
        char path[tnPath::MAX_PATH_LENGTH];
        DataFilePath(cache, identifier_hash, path, sizeof(path));
        if (!RemoveFile(path))
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unable to remove %s", path);
    }

    // Returns a slot to the pool. The caller holds the mutex and has already closed the file,
    // because the pointer is merely cleared here. The index is read before it is overwritten with
    // INVALID_SLOT, and the push comes last, when the slot is empty.
    static void FreeSlot(HttpCache* cache, CacheCreator* creator)
    {
        free(creator->m_Filename);
        creator->m_Filename = 0;
        creator->m_File = 0;
        tnHashRelease64(&creator->m_HashState);
        uint16_t index = creator->m_Index;
        creator->m_Index = INVALID_SLOT;
        cache->m_CacheCreatorsPool.Push(index);
    }

    static void GrowIfFull(HttpCache* cache)
    {
        if (!cache->m_Entries.Full())
            return;
        uint32_t c = cache->m_Entries.Capacity();
        // The first argument is the bucket count, about two thirds of the new capacity. A full
        // table of 32 entries gets (64 + 256) / 3 = 106 buckets and room for 160. Entry pointers
        // taken before this call must not be used after it.
        cache->m_Entries.SetCapacity((2 * c + 256) / 3, c + 128);
    }

    // Fills the table from the index. A missing file leaves the cache empty, and a file that fails
    // a check is removed with the same outcome, so Open succeeds in both cases. No lock is taken
    // because Open has not yet handed out the cache.
    static void LoadIndex(HttpCache* cache, const char* index_path)
    {
        FILE* file = fopen(index_path, "rb");
        if (!file)
            return;

        uint8_t* data = 0;
        size_t size = 0;
        bool readable = false;
        if (fseek(file, 0, SEEK_END) == 0)
        {
            long end = ftell(file);
            // The size must fit in 32 bits because the hash function takes a 32-bit length.
            if (end >= 0 && (unsigned long)end <= 0xffffffffu && fseek(file, 0, SEEK_SET) == 0)
            {
                size = (size_t)end;
                // An empty file still asks for one byte, since malloc(0) may return null and would
                // trip the assertion.
                data = (uint8_t*)malloc(size ? size : 1);
                TN_ASSERT(data != 0);
                readable = fread(data, 1, size, file) == size;
            }
        }
        fclose(file);

        // The order of the tests matters: data may be null when the file was not readable, and
        // fewer than 24 bytes would make the header reads run past the buffer.
        if (!readable || size < HEADER_SIZE || Get32(data + 0) != MAGIC || Get32(data + 4) != VERSION ||
            Get32(data + 16) != FORMAT_CHECK || Get32(data + 20) != RECORD_SIZE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Invalid cache index file '%s'. Removing file.", index_path);
            free(data);
            remove(index_path);
            return;
        }

        if (tnHashBuffer64(data + HEADER_SIZE, (uint32_t)(size - HEADER_SIZE)) != Get64(data + 8))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Corrupt cache index file '%s'. Removing file.", index_path);
            free(data);
            remove(index_path);
            return;
        }

        // Rounds down to whole records: a file of 4488 bytes holds (4488 - 24) / 2232 = 2. The
        // table is then sized for them with 128 places to spare, using the same bucket ratio as
        // GrowIfFull.
        uint32_t n = (uint32_t)((size - HEADER_SIZE) / RECORD_SIZE);
        cache->m_Entries.SetCapacity((2 * n + 256) / 3, n + 128);

        uint64_t now = tnTime::GetTime();
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* record = data + HEADER_SIZE + (size_t)i * RECORD_SIZE;
            Entry entry;
            // Clears the locks and the verified flag, which the index does not carry.
            memset((void*)&entry, 0, sizeof(entry));
            memcpy(entry.m_Info.m_ETag, record + OFFSET_ETAG, ETAG_SIZE);
            // The text comes from disk, so a terminator is forced before string functions see it.
            // The URL gets the same treatment below.
            entry.m_Info.m_ETag[ETAG_SIZE - 1] = 0;
            entry.m_Info.m_IdentifierHash = Get64(record + OFFSET_IDENTIFIER);
            entry.m_Info.m_LastAccessTime = Get64(record + OFFSET_LAST_ACCESS);
            entry.m_Info.m_ExpiryTime = Get64(record + OFFSET_EXPIRY);
            entry.m_Info.m_ContentHash = Get64(record + OFFSET_CONTENT);

            if (Expired(entry.m_Info.m_LastAccessTime, cache->m_MaxCacheAge, now))
            {
                RemoveDataFile(cache, entry.m_Info.m_IdentifierHash);
                // The record must leave the index on disk as well.
                cache->m_Dirty = 1;
                continue;
            }

            char uri[URI_SIZE];
            memcpy(uri, record + OFFSET_URI, URI_SIZE);
            uri[URI_SIZE - 1] = 0;
            // Lookups and Release go by the URL's hash: a record whose key
            // does not name its own text could never be found or released.
            uint64_t key = Get64(record + OFFSET_KEY);
            // Such a record is left out of the table without setting the dirty flag, so it stays
            // in the file until another change causes a rewrite.
            if (key != tnHashString64(uri))
                continue;

            entry.m_Info.m_URI = tnPoolAllocator::Duplicate(cache->m_Strings, uri);
            cache->m_Entries.Put(key, entry);
        }
        free(data);
    }

    // Builds the cache and loads its index. The caller owns the result and ends it with Close. On
    // failure *cache_out stays null, and nothing has been allocated, since the path is checked
    // before the cache is created.
    Result Open(const CacheParams* params, HttpCache** cache_out)
    {
        *cache_out = 0;
        const char* path = params->m_Path;
        if (path == 0 || path[0] == 0)
            return RESULT_INVALID_PATH;
        // Data file paths are formed in fixed buffers.
        if (strlen(path) > MAX_FOLDER_LENGTH)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to use '%s' as http cache directory. Path too long.", path);
            return RESULT_INVALID_PATH;
        }

        tnSys::FileInfo info;
        if (tnSys::GetFileInfo(path, &info) != tnSys::RESULT_OK)
        {
            if (tnSys::Mkdir(path, 0755) != tnSys::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to create directory '%s' (%d)", path, errno);
                return RESULT_IO_ERROR;
            }
        }
        else if (!info.m_IsDirectory)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to use '%s' as http cache directory. Path exists and is not a directory.", path);
            return RESULT_INVALID_PATH;
        }

        HttpCache* cache = new HttpCache;
        cache->m_Path = strdup(path);
        TN_ASSERT(cache->m_Path != 0);
        const uint64_t max_seconds = UINT64_MAX / 1000000u;
        // Seconds become microseconds. A value whose product would overflow is clamped to
        // UINT64_MAX, an age that no entry can exceed, so nothing expires. The default of 432000
        // seconds becomes 432000000000.
        cache->m_MaxCacheAge = params->m_MaxCacheAge > max_seconds ? UINT64_MAX : params->m_MaxCacheAge * 1000000u;
        cache->m_Entries.SetCapacity(11, 32);
        cache->m_Mutex = tnMutex::New();
        for (uint32_t i = 0; i < MAX_CACHE_CREATORS; ++i)
        {
            memset((void*)&cache->m_CacheCreators[i], 0, sizeof(CacheCreator));
            cache->m_CacheCreators[i].m_Index = INVALID_SLOT;
        }
        cache->m_Policy = POLICY_REVALIDATE;
        cache->m_Strings = tnPoolAllocator::New(4096);
        cache->m_Dirty = 0;

        char index_path[tnPath::MAX_PATH_LENGTH];
        IndexPath(cache, index_path, sizeof(index_path));
        // This comes last because loading needs the maximum age and the string pool, and may set
        // m_Dirty when it drops expired records. Clearing the flag afterwards would lose that.
        LoadIndex(cache, index_path);

        *cache_out = cache;
        return RESULT_OK;
    }

    // Carries the file, the running checksum and the failure state through the table walk, whose
    // callback has no return value to stop it with.
    struct FlushContext
    {
        FILE*         m_File;
        tnHashState64 m_HashState;
        bool          m_Failed;
    };

    static void WriteRecord(FlushContext* context, const uint64_t* key, Entry* entry)
    {
        if (context->m_Failed)
            return;
        // The data of this entry is still in a temporary file, so a record would point at a data
        // file that is not there. When the writer finishes, End sets m_Dirty again and a later
        // write includes the entry.
        if (entry->m_WriteLock)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Invalid http cache state. Not yet flushed cache entry (etag: %s).", entry->m_Info.m_ETag);
            return;
        }
        uint8_t record[RECORD_SIZE];
        // Zeroes the gap after the URL field and the rest of short strings. These bytes go into
        // the file and the checksum, and would otherwise be stray stack contents.
        memset(record, 0, sizeof(record));
        Put64(record + OFFSET_KEY, *key);
        tnStrCopy((char*)record + OFFSET_ETAG, entry->m_Info.m_ETag, ETAG_SIZE);
        tnStrCopy((char*)record + OFFSET_URI, entry->m_Info.m_URI, URI_SIZE);
        Put64(record + OFFSET_IDENTIFIER, entry->m_Info.m_IdentifierHash);
        Put64(record + OFFSET_LAST_ACCESS, entry->m_Info.m_LastAccessTime);
        Put64(record + OFFSET_EXPIRY, entry->m_Info.m_ExpiryTime);
        Put64(record + OFFSET_CONTENT, entry->m_Info.m_ContentHash);
        if (fwrite(record, 1, sizeof(record), context->m_File) != sizeof(record))
        {
            context->m_Failed = true;
            return;
        }
        // Covers the same bytes in the same order as they lie behind the header, so that LoadIndex
        // can check them with one hash over the whole block.
        tnHashUpdateBuffer64(&context->m_HashState, record, sizeof(record));
    }

    static void MakeHeader(uint8_t* header, uint64_t checksum)
    {
        Put32(header + 0, MAGIC);
        Put32(header + 4, VERSION);
        Put64(header + 8, checksum);
        Put32(header + 16, FORMAT_CHECK);
        Put32(header + 20, RECORD_SIZE);
    }

    // Writes the table to the index if something has changed since the last write. The caller
    // holds the mutex.
    static Result WriteIndex(HttpCache* cache)
    {
        if (!cache->m_Dirty)
            return RESULT_OK;
        cache->m_Dirty = 0;
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "TLIB", "Flushing http cache to disk");

        char index_path[tnPath::MAX_PATH_LENGTH];
        IndexPath(cache, index_path, sizeof(index_path));
        FILE* file = fopen(index_path, "wb");
        if (!file)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to open index file '%s'", index_path);
            return RESULT_IO_ERROR;
        }

        uint8_t header[HEADER_SIZE];
        // The checksum is known only after the records have been written, so a header with 0 in
        // its place reserves the 24 bytes. The final header overwrites it below.
        MakeHeader(header, 0);
        FlushContext context;
        context.m_File = file;
        tnHashInit64(&context.m_HashState, false);
        context.m_Failed = fwrite(header, 1, sizeof(header), file) != sizeof(header);
        cache->m_Entries.Iterate(WriteRecord, &context);
        uint64_t checksum = tnHashFinal64(&context.m_HashState);
        if (!context.m_Failed)
        {
            MakeHeader(header, checksum);
            context.m_Failed = fseek(file, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof(header), file) != sizeof(header);
        }
        // Buffered bytes reach the disk only here.
        if (fclose(file) != 0)
            context.m_Failed = true;

        if (context.m_Failed)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Error writing to index file '%s'", index_path);
            // A half-written index is deleted, so the next Open starts with an empty table.
            remove(index_path);
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    Result Flush(HttpCache* cache)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return WriteIndex(cache);
    }

    // Ends the cache and frees its memory. Callers must have stopped using it, and a CacheCreator
    // still open becomes invalid here.
    void Close(HttpCache* cache)
    {
        tnMutex::Lock(cache->m_Mutex);
        for (uint32_t i = 0; i < MAX_CACHE_CREATORS; ++i)
        {
            CacheCreator* creator = &cache->m_CacheCreators[i];
            if (creator->m_Index == INVALID_SLOT)
                continue;
            if (creator->m_File)
                fclose(creator->m_File);
            // The entry of an unfinished download keeps its write lock, so WriteIndex below leaves
            // it out of the index.
            FreeSlot(cache, creator);
        }
        WriteIndex(cache);
        tnMutex::Unlock(cache->m_Mutex);

        tnMutex::Delete(cache->m_Mutex);
        tnPoolAllocator::Delete(cache->m_Strings);
        free(cache->m_Path);
        delete cache;
    }

    // Starts a download for a URL and locks its entry until End or Abort. A caller that gets
    // RESULT_OK must finish with one of these two, or both the entry and the slot stay taken. With
    // any other result *cache_creator is null and there is nothing to finish.
    Result Begin(HttpCache* cache, const char* uri, const char* etag, uint32_t max_age, CacheCreator** cache_creator)
    {
        *cache_creator = 0;
        if (etag == 0)
            etag = "";
        // Without an ETag and a maximum age there would be no way to tell later whether the stored
        // copy still holds.
        if (etag[0] == 0 && max_age == 0)
            return RESULT_NOT_CACHEABLE;
        // The index could not hold the URL whole.
        if (strlen(uri) >= URI_SIZE)
            return RESULT_NOT_CACHEABLE;

        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);

        uint64_t key = tnHashString64(uri);
        char cut_etag[ETAG_SIZE];
        tnStrCopy(cut_etag, etag, sizeof(cut_etag));
        uint64_t identifier_hash = IdentifierHash(uri, cut_etag);

        Entry* entry = cache->m_Entries.Get(key);
        if (entry)
        {
            // The same URL and ETag mean the same content. Without an ETag the identifier depends
            // on the URL alone, so an equal identifier proves nothing and the entry may be
            // replaced. As this test comes before the lock tests, a second Begin for a tagged
            // version still being written also gets RESULT_ALREADY_CACHED.
            if (entry->m_Info.m_IdentifierHash == identifier_hash && cut_etag[0] != 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Trying to update existing cache entry for uri: '%s' with etag: '%s'.", uri, etag);
                return RESULT_ALREADY_CACHED;
            }
            if (entry->m_ReadLockCount > 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Cache entry for uri: '%s' with etag: '%s' is locked. Cannot update.", uri, etag);
                return RESULT_LOCKED;
            }
            if (entry->m_WriteLock)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Cache entry for uri: '%s' with etag: '%s' is already locked for update.", uri, etag);
                return RESULT_LOCKED;
            }
        }

        // The slot and its file come before the entry is touched, so a
        // failure here leaves an existing version usable and nothing locked.
        if (cache->m_CacheCreatorsPool.Remaining() == 0)
            return RESULT_OUT_OF_RESOURCES;
        uint16_t index = cache->m_CacheCreatorsPool.Pop();
        CacheCreator* creator = &cache->m_CacheCreators[index];

        // Room for "/temp", four digits and the terminator, 10 characters. The slot index in the
        // name keeps two running downloads apart.
        size_t name_size = strlen(cache->m_Path) + 16;
        char* filename = (char*)malloc(name_size);
        TN_ASSERT(filename != 0);
        tnFormatString(filename, name_size, "%s/temp%04d", cache->m_Path, (int)index);
        FILE* file = fopen(filename, "wb");
        if (!file)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to open temporary file: '%s'", filename);
            free(filename);
            // The slot was not filled in yet, so returning the index is enough and FreeSlot is not
            // needed.
            cache->m_CacheCreatorsPool.Push(index);
            return RESULT_IO_ERROR;
        }

        const char* uri_copy;
        if (entry)
        {
            // A new version replaces this one; nobody reads the old data file now.
            if (entry->m_Info.m_IdentifierHash != identifier_hash)
                RemoveDataFile(cache, entry->m_Info.m_IdentifierHash);
            // The index on disk still describes the old version, which is gone from now on even if
            // the new download fails.
            cache->m_Dirty = 1;
            // Two URLs may share a key; the entry must name the new one.
            uri_copy = strcmp(entry->m_Info.m_URI, uri) == 0 ? entry->m_Info.m_URI : tnPoolAllocator::Duplicate(cache->m_Strings, uri);
        }
        else
        {
            GrowIfFull(cache);
            Entry fresh;
            memset((void*)&fresh, 0, sizeof(fresh));
            // A zeroed entry goes in first and its address is then looked up, so that both
            // branches end with a pointer to the stored entry, which is filled in place below.
            cache->m_Entries.Put(key, fresh);
            entry = cache->m_Entries.Get(key);
            uri_copy = tnPoolAllocator::Duplicate(cache->m_Strings, uri);
        }

        uint64_t now = tnTime::GetTime();
        // Also wipes the old content hash and verified flag, so nothing learned about the old
        // version carries over. The URL pointer had to be saved in uri_copy before this.
        memset((void*)entry, 0, sizeof(*entry));
        tnStrCopy(entry->m_Info.m_ETag, cut_etag, ETAG_SIZE);
        entry->m_Info.m_URI = uri_copy;
        entry->m_Info.m_IdentifierHash = identifier_hash;
        entry->m_Info.m_LastAccessTime = now;
        // A maximum age of 60 seconds gives now + 60000000. Without one the field stays 0, which
        // IsFresh reads as not fresh.
        entry->m_Info.m_ExpiryTime = max_age ? now + (uint64_t)max_age * 1000000u : 0;
        entry->m_WriteLock = 1;

        creator->m_Filename = filename;
        creator->m_File = file;
        tnHashInit64(&creator->m_HashState, false);
        creator->m_IdentifierHash = identifier_hash;
        creator->m_UriHash = key;
        creator->m_Index = index;
        creator->m_Error = 0;
        *cache_creator = creator;
        return RESULT_OK;
    }

    // Appends a block to the temporary file. No mutex is taken because the slot belongs to one
    // writer, so calls for the same creator must not overlap. After a failed write each further
    // call returns RESULT_IO_ERROR, and End then drops the entry.
    Result Add(HttpCache* cache, CacheCreator* cache_creator, const void* data, uint32_t size)
    {
        (void)cache;
        tnHashUpdateBuffer64(&cache_creator->m_HashState, data, size);
        if (cache_creator->m_Error)
            return RESULT_IO_ERROR;
        if (fwrite(data, 1, size, cache_creator->m_File) != size)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Error writing to cache file: '%s'", cache_creator->m_Filename);
            cache_creator->m_Error = 1;
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    static bool IsFolder(const char* path)
    {
        tnSys::FileInfo info;
        return tnSys::GetFileInfo(path, &info) == tnSys::RESULT_OK && info.m_IsDirectory;
    }

    // Creates the two-digit subfolder when it is first needed.
    static bool EnsureFolder(const char* path)
    {
        if (IsFolder(path))
            return true;
        tnSys::Result made = tnSys::Mkdir(path, 0755);
        if (made == tnSys::RESULT_OK)
            return true;
        // Another writer may have made it meanwhile.
        return made == tnSys::RESULT_EXIST && IsFolder(path);
    }

    // Gives up a download: temporary file, slot and entry all go. The file must be closed already.
    // Its name and the key are used before FreeSlot clears the slot, and entry pointers are
    // invalid afterwards.
    static void DropEntry(HttpCache* cache, CacheCreator* creator)
    {
        remove(creator->m_Filename);
        uint64_t key = creator->m_UriHash;
        FreeSlot(cache, creator);
        cache->m_Entries.Erase(key);
    }

    // Finishes a download by moving the temporary file to its final path and unlocking the entry.
    // Whatever the result, the creator is used up and must not be passed to Add, End or Abort
    // again.
    Result End(HttpCache* cache, CacheCreator* cache_creator)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        CacheCreator* creator = cache_creator;
        // Closing writes out what is still buffered, so a full disk may show up just here. The
        // file must also be closed before it is renamed, as some systems refuse to move an open
        // file.
        if (fclose(creator->m_File) != 0)
            creator->m_Error = 1;
        creator->m_File = 0;

        Entry* entry = cache->m_Entries.Get(creator->m_UriHash);
        TN_ASSERT(entry);

        if (!creator->m_Error)
        {
            char path[tnPath::MAX_PATH_LENGTH];
            DataFilePath(cache, creator->m_IdentifierHash, path, sizeof(path));
            // A file may already be there when a version without an ETag replaces one with the
            // same identifier. It is removed first because rename does not replace an existing
            // file on every platform.
            if (remove(path) != 0 && errno != ENOENT)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to remove cache file: %s", path);
                DropEntry(cache, creator);
                return RESULT_IO_ERROR;
            }

            char folder[tnPath::MAX_PATH_LENGTH];
            tnPath::Dirname(path, folder, sizeof(folder));
            if (!EnsureFolder(folder))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to create directory '%s'", folder);
                DropEntry(cache, creator);
                return RESULT_IO_ERROR;
            }

            uint64_t identifier_hash = creator->m_IdentifierHash;
            TN_ASSERT(entry->m_WriteLock);
            TN_ASSERT(entry->m_Info.m_IdentifierHash == identifier_hash);
            // The lock is cleared before the rename, but other callers cannot see this while the
            // mutex is held. If the rename fails, DropEntry erases the entry before the mutex is
            // released.
            entry->m_WriteLock = 0;
            entry->m_Info.m_ContentHash = tnHashFinal64(&creator->m_HashState);
            if (rename(creator->m_Filename, path) == 0)
            {
                FreeSlot(cache, creator);
                cache->m_Dirty = 1;
                return RESULT_OK;
            }
            // Saved at once, because later library calls may change errno before it is logged.
            int error = errno;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to rename temporary cache file from '%s' to '%s'. %s (%d)", creator->m_Filename, path, strerror(error), error);
        }

        DropEntry(cache, creator);
        return RESULT_IO_ERROR;
    }

    // Discards a download that its caller cannot complete. The result of fclose does not matter,
    // as the file is deleted next. The entry goes too, so the URL is no longer cached afterwards.
    Result Abort(HttpCache* cache, CacheCreator* cache_creator)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        CacheCreator* creator = cache_creator;
        fclose(creator->m_File);
        creator->m_File = 0;
        Entry* entry = cache->m_Entries.Get(creator->m_UriHash);
        TN_ASSERT(entry);
        TN_ASSERT(entry->m_WriteLock);
        DropEntry(cache, creator);
        return RESULT_OK;
    }

    // Opens the stored data for reading. The ETag is part of the identity, so a different one
    // gives RESULT_NO_ENTRY even if the URL is cached; null counts as empty. After RESULT_OK the
    // caller must call Release with the same URL and ETag, which also closes the file.
    Result Get(HttpCache* cache, const char* uri, const char* etag, FILE** file, uint64_t* content_hash)
    {
        *file = 0;
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        uint64_t key = tnHashString64(uri);
        Entry* entry = cache->m_Entries.Get(key);
        if (entry == 0 || entry->m_Info.m_IdentifierHash != IdentifierHash(uri, etag))
            return RESULT_NO_ENTRY;
        // A full count would wrap to "no readers" and let a writer in.
        if (entry->m_WriteLock || entry->m_ReadLockCount == 0xff)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Cache entry locked.");
            return RESULT_LOCKED;
        }

        entry->m_Info.m_LastAccessTime = tnTime::GetTime();
        // The access time is what keeps the entry past the maximum age.
        cache->m_Dirty = 1;

        char path[tnPath::MAX_PATH_LENGTH];
        DataFilePath(cache, entry->m_Info.m_IdentifierHash, path, sizeof(path));
        FILE* f = fopen(path, "rb");
        if (!f)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to open %s", path);
            // Other readers still hold the entry and will release it.
            if (entry->m_ReadLockCount == 0)
                cache->m_Entries.Erase(key);
            return RESULT_NO_ENTRY;
        }
        // Counted only once the file is open, so the failure paths above leave no lock behind and
        // need no Release.
        entry->m_ReadLockCount++;
        *file = f;
        if (content_hash)
            *content_hash = entry->m_Info.m_ContentHash;
        return RESULT_OK;
    }

    // Ends one successful Get. The entry must still be there and unchanged, because Begin refuses
    // to replace it and Get does not erase it while the reader count is above zero.
    Result Release(HttpCache* cache, const char* uri, const char* etag, FILE* file)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_Entries.Get(tnHashString64(uri));
        TN_ASSERT(entry);
        uint64_t identifier_hash = IdentifierHash(uri, etag);
        TN_ASSERT(entry->m_Info.m_IdentifierHash == identifier_hash);
        TN_ASSERT(strcmp(uri, entry->m_Info.m_URI) == 0);
        TN_ASSERT(entry->m_ReadLockCount > 0);
        entry->m_ReadLockCount--;
        fclose(file);
        return RESULT_OK;
    }

    // Gives the ETag to send when asking a server whether the copy is still current. An entry with
    // just a maximum age returns RESULT_NO_ETAG.
    Result GetETag(HttpCache* cache, const char* uri, char* buffer, uint32_t buffer_size)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        const Entry* entry = cache->m_Entries.Get(tnHashString64(uri));
        if (entry == 0)
            return RESULT_NO_ENTRY;
        if (entry->m_Info.m_ETag[0] == 0)
            return RESULT_NO_ETAG;
        tnStrCopy(buffer, entry->m_Info.m_ETag, buffer_size);
        return RESULT_OK;
    }

    Result GetInfo(HttpCache* cache, const char* uri, EntryInfo* info)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        const Entry* entry = cache->m_Entries.Get(tnHashString64(uri));
        if (entry == 0)
            return RESULT_NO_ENTRY;
        *info = entry->m_Info;
        // Freshness depends on the current time, so it is worked out for the copy at each call and
        // not kept in the entry. The URL in the copy still points into the string pool and must
        // not be used after Close.
        info->m_Fresh = IsFresh(&entry->m_Info, tnTime::GetTime());
        return RESULT_OK;
    }

    Result SetVerified(HttpCache* cache, const char* uri, bool verified)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        Entry* entry = cache->m_Entries.Get(tnHashString64(uri));
        if (entry == 0)
            return RESULT_NO_ENTRY;
        // The flag is not part of an index record, so m_Dirty stays as it is and the mark is gone
        // after the next Open.
        entry->m_Info.m_Verified = verified;
        return RESULT_OK;
    }

    // The policy is a plain setting for the callers: Get and Begin do not consult it, and it is
    // not saved in the index.
    void SetVerifyPolicy(HttpCache* cache, int policy)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        cache->m_Policy = policy;
    }

    int GetVerifyPolicy(HttpCache* cache)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        return cache->m_Policy;
    }

    uint32_t GetEntryCount(HttpCache* cache)
    {
        TN_MUTEX_SCOPED_LOCK(cache->m_Mutex);
        // Includes entries whose download is still running.
        return cache->m_Entries.Size();
    }

    static const uint32_t MAX_VERIFY_LINE = 512;

    // Shared by the callbacks of one verification request. It lives on the stack of VerifyEtags,
    // so it is valid only during that call. The line buffer keeps one extra byte for the
    // terminator of a line of 512 characters.
    struct VerifyContext
    {
        HttpCache* m_Cache;
        uint64_t   m_Start;      // microseconds since 1970
        uint64_t   m_MaxAge;     // microseconds
        uint32_t   m_Remaining;  // announced body bytes not yet written
        int        m_Status;
        bool       m_Failed;     // a write failed; the walk stops
        tnHttpClient::Response* m_Response;
        uint32_t   m_LineLength;
        char       m_Line[MAX_VERIFY_LINE + 1];
    };

    // Compares with the start time of the request and not the current time, so an entry cannot age
    // out between measuring the body and writing it.
    static bool Listed(const VerifyContext* context, const Entry* entry)
    {
        return !Expired(entry->m_Info.m_LastAccessTime, context->m_MaxAge, context->m_Start);
    }

    // Counts the line "<url> <etag>\n" exactly as WriteLine sends it. A URL of 10 characters and
    // an ETag of 4 give 10 + 1 + 4 + 1 = 16. The two functions must change together.
    static uint32_t LineLength(const Entry* entry)
    {
        return (uint32_t)(strlen(entry->m_Info.m_URI) + 1 + strlen(entry->m_Info.m_ETag) + 1);
    }

    static void AddLineLength(VerifyContext* context, const uint64_t*, Entry* entry)
    {
        if (Listed(context, entry))
            context->m_Remaining += LineLength(entry);
    }

    static void WriteLine(VerifyContext* context, const uint64_t*, Entry* entry)
    {
        if (context->m_Failed || !Listed(context, entry))
            return;
        // Entries may have changed since the length was announced, and the
        // body must be exactly that long.
        uint32_t length = LineLength(entry);
        // A line that no longer fits is skipped whole, while a shorter one later in the walk may
        // still go in. VerifyWriteBody pads what remains.
        if (length > context->m_Remaining)
            return;
        tnHttpClient::Response* response = context->m_Response;
        const char* uri = entry->m_Info.m_URI;
        const char* etag = entry->m_Info.m_ETag;
        if (tnHttpClient::Write(response, uri, (uint32_t)strlen(uri)) != 0 ||
            tnHttpClient::Write(response, " ", 1) != 0 ||
            tnHttpClient::Write(response, etag, (uint32_t)strlen(etag)) != 0 ||
            tnHttpClient::Write(response, "\n", 1) != 0)
        {
            context->m_Failed = true;
            return;
        }
        context->m_Remaining -= length;
    }

    static uint32_t VerifyBodyLength(tnHttpClient::Response*, void* user_data)
    {
        VerifyContext* context = (VerifyContext*)user_data;
        TN_MUTEX_SCOPED_LOCK(context->m_Cache->m_Mutex);
        // Starts from zero at each call, so asking for the length again does not add to the
        // previous sum. The mutex is released on return, which is why the table can change before
        // the body is written.
        context->m_Remaining = 0;
        context->m_Cache->m_Entries.Iterate(AddLineLength, context);
        return context->m_Remaining;
    }

    // A plain-HTTP body is written in one call from offset 0.
    static int VerifyWriteBody(tnHttpClient::Response* response, int offset, int length, void* user_data)
    {
        (void)length;
        VerifyContext* context = (VerifyContext*)user_data;
        if (offset != 0)
            return 0;
        context->m_Response = response;
        context->m_Failed = false;
        {
            // Held for the whole walk, so the entries and their strings stay put while they are
            // sent; other cache calls wait meanwhile. The padding below does not touch the table
            // and runs without the mutex.
            TN_MUTEX_SCOPED_LOCK(context->m_Cache->m_Mutex);
            context->m_Cache->m_Entries.Iterate(WriteLine, context);
        }
        // Lines of entries dropped meanwhile become empty lines.
        char newlines[64];
        memset(newlines, '\n', sizeof(newlines));
        while (!context->m_Failed && context->m_Remaining > 0)
        {
            // With 100 bytes left this sends 64 newlines and then 36, which brings the body to the
            // announced length.
            uint32_t n = context->m_Remaining < sizeof(newlines) ? context->m_Remaining : (uint32_t)sizeof(newlines);
            if (tnHttpClient::Write(response, newlines, n) != 0)
                context->m_Failed = true;
            context->m_Remaining -= n;
        }
        return context->m_Failed ? -1 : 0;
    }

    static void VerifyContent(tnHttpClient::Response*, void* user_data, int status, const void* data, uint32_t size)
    {
        VerifyContext* context = (VerifyContext*)user_data;
        context->m_Status = status;
        if (status != 200 || data == 0)
            return;
        const char* bytes = (const char*)data;
        for (uint32_t i = 0; i < size; ++i)
        {
            char c = bytes[i];
            if (c == '\n')
            {
                context->m_Line[context->m_LineLength] = 0;
                context->m_LineLength = 0;
                // Takes the cache mutex itself. A URL that is not in the table is ignored, as the
                // result is not looked at.
                SetVerified(context->m_Cache, context->m_Line, true);
            }
            else if (context->m_LineLength < MAX_VERIFY_LINE)
            {
                context->m_Line[context->m_LineLength++] = c;
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Http cache verification uri entry too long");
            }
        }
    }

    // Posts the listed URLs and ETags to the server and marks those it names in its reply. Returns
    // 0 on status 200, -1 if the request failed, -2 for a bad port or no client, -3 on status 404
    // and -1000 for another status. The mutex is not held here, because the callbacks take it
    // themselves.
    int VerifyEtags(HttpCache* cache, const tnURI::Parts* server, uint64_t max_age_seconds)
    {
        VerifyContext context;
        memset((void*)&context, 0, sizeof(context));
        context.m_Cache = cache;
        context.m_Start = tnTime::GetTime();
        const uint64_t max_seconds = UINT64_MAX / 1000000u;
        context.m_MaxAge = max_age_seconds > max_seconds ? UINT64_MAX : max_age_seconds * 1000000u;

        // Checked before the cast to 16 bits below, where 65536 would turn into port 0.
        if (server->m_Port <= 0 || server->m_Port > 0xffff)
            return -2;
        tnHttpClient::ClientParams params;
        tnHttpClient::DefaultParams(&params);
        params.m_UserData = &context;
        params.m_ContentCallback = VerifyContent;
        params.m_BodyLengthCallback = VerifyBodyLength;
        params.m_WriteBodyCallback = VerifyWriteBody;
        tnHttpClient::HttpClient* client = tnHttpClient::NewPlain(&params, server->m_Hostname, (uint16_t)server->m_Port);
        if (client == 0)
            return -2;

        tnHttpClient::Result r = tnHttpClient::Post(client, "/__verify_etags__");
        tnHttpClient::Delete(client);

        // A reply with another status than 200 is let through, so that the tests below can tell a
        // server without this path (404) from other answers.
        if (r != tnHttpClient::RESULT_OK && r != tnHttpClient::RESULT_NOT_200_OK)
            return -1;
        if (context.m_Status == 200)
            return 0;
        if (context.m_Status == 404)
            return -3;
        return -1000;
    }
}
