// Persistent on-disk cache of HTTP GET responses, keyed by absolute URL and
// validated by ETag. One folder: an "index" file and one data file per body.
#ifndef TN_TLIB_NET_HTTP_CACHE_H
#define TN_TLIB_NET_HTTP_CACHE_H

#include <stdint.h>
#include <stdio.h>

namespace tnURI
{
    struct Parts;
}

namespace tnHttpCache
{
    enum Result
    {
        RESULT_OK               = 0,
        RESULT_ALREADY_CACHED   = 1,
        RESULT_NO_ENTRY         = 2,
        RESULT_LOCKED           = 3,
        RESULT_INVALID_PATH     = -1,
        RESULT_IO_ERROR         = -2,
        RESULT_OUT_OF_RESOURCES = -3,
        RESULT_NO_ETAG          = -4,
        RESULT_NOT_CACHEABLE    = -5,
    };

    enum Policy
    {
        // A cached entry is used without asking the server only while fresh.
        POLICY_REVALIDATE     = 0,
        // Entries marked verified are also used without asking the server.
        POLICY_TRUST_VERIFIED = 1,
    };

    enum { MAX_CACHE_CREATORS = 16 };

    struct CacheParams
    {
        const char* m_Path;        // the cache folder
        uint64_t    m_MaxCacheAge; // seconds; entries not accessed for longer are dropped at Open
    };

    // Null path, 432000 s (5 days).
    void DefaultParams(CacheParams* params);

    struct EntryInfo
    {
        char        m_ETag[64];         // terminated; empty when the response had none
        const char* m_URI;              // owned by the cache
        uint64_t    m_IdentifierHash;   // hash of URL bytes then ETag bytes; names the data file
        uint64_t    m_LastAccessTime;   // microseconds since 1970
        uint64_t    m_ExpiryTime;       // microseconds since 1970, 0 without max-age
        uint64_t    m_ContentHash;      // hash of the data file's bytes
        uint32_t    m_Verified : 1;     // the server confirmed this ETag; in memory only
        uint32_t    m_Fresh : 1;        // only in GetInfo's copy: now is before a non-zero expiry
    };

    struct HttpCache;
    struct CacheCreator;

    Result Open(const CacheParams* params, HttpCache** cache_out);
    // Closes open writer files (their temporary files stay), flushes when dirty and frees.
    void   Close(HttpCache* cache);
    // Writes the index when the one on disk is out of date: after a commit,
    // a read (access times), a dropped entry or a failed removal.
    Result Flush(HttpCache* cache);

    // Starts a new body for uri. RESULT_OK with *cache_creator set, or
    // RESULT_ALREADY_CACHED, RESULT_LOCKED, RESULT_OUT_OF_RESOURCES,
    // RESULT_IO_ERROR, RESULT_NOT_CACHEABLE.
    Result Begin(HttpCache* cache, const char* uri, const char* etag, uint32_t max_age, CacheCreator** cache_creator);
    // Appends body bytes; takes no lock.
    Result Add(HttpCache* cache, CacheCreator* cache_creator, const void* data, uint32_t size);
    // Commits the entry; the writer slot is free afterwards whatever the result.
    Result End(HttpCache* cache, CacheCreator* cache_creator);
    // Drops the temporary file, the writer slot and the entry Begin prepared.
    Result Abort(HttpCache* cache, CacheCreator* cache_creator);

    // Opens the data file of uri with that ETag for reading: RESULT_OK,
    // RESULT_NO_ENTRY or RESULT_LOCKED. Pair with Release.
    Result Get(HttpCache* cache, const char* uri, const char* etag, FILE** file, uint64_t* content_hash);
    Result Release(HttpCache* cache, const char* uri, const char* etag, FILE* file);

    // RESULT_OK, RESULT_NO_ETAG (empty ETag) or RESULT_NO_ENTRY; cut to buffer_size.
    Result GetETag(HttpCache* cache, const char* uri, char* buffer, uint32_t buffer_size);
    Result GetInfo(HttpCache* cache, const char* uri, EntryInfo* info);
    Result SetVerified(HttpCache* cache, const char* uri, bool verified);

    void     SetVerifyPolicy(HttpCache* cache, int policy);
    int      GetVerifyPolicy(HttpCache* cache);
    uint32_t GetEntryCount(HttpCache* cache);

    // Posts "URL ETag\n" for every entry accessed within max_age_seconds to
    // "/__verify_etags__" on server and marks the URLs of the answer verified.
    // 0 for 200, -3 for 404, -1000 for another status, -1 when the request
    // failed, -2 when no client could be made.
    int VerifyEtags(HttpCache* cache, const tnURI::Parts* server, uint64_t max_age_seconds);
}

#endif
