// libFuzzer target over the HTTP cache's index reader: the input becomes the
// folder's "index", the cache is opened and closed, and an index the cache
// wrote itself must be accepted by the next open.
//
// The first input byte selects a mode: bit 0 set rewrites the header's
// checksum over the rest, so that mutations reach the records instead of
// stopping at the checksum.
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tlib/core/hash.h"
#include "tlib/net/http_cache.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    std::string g_Folder;
    bool g_Rejected = false;

    void OnLogLine(void*, const char* line)
    {
        if (strstr(line, "cache index file"))
            g_Rejected = true;
    }

    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        remove(path);
        return 0;
    }

    void RemoveFolder()
    {
        if (!g_Folder.empty())
            nftw(g_Folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    tnHttpCache::HttpCache* OpenCache()
    {
        tnHttpCache::CacheParams params;
        tnHttpCache::DefaultParams(&params);
        params.m_Path = g_Folder.c_str();
        tnHttpCache::HttpCache* cache = 0;
        if (tnHttpCache::Open(&params, &cache) != tnHttpCache::RESULT_OK)
            abort();
        return cache;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char path[] = "/tmp/tn_fuzz_http_cache_XXXXXX";
    if (!mkdtemp(path))
        abort();
    g_Folder = path;
    atexit(RemoveFolder);
    // Log lines go to the callback only, which watches for rejected indexes.
    tnLib::SetDebugEnabled(true);
    tnLog::SetCallback(OnLogLine, 0);
    // Every fuzzed URL would otherwise stay in the reverse-hash registry.
    tnHashEnableReverseHash(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    std::vector<uint8_t> index(data + 1, data + size);
    if ((mode & 1) && index.size() >= 24)
    {
        uint64_t checksum = tnHashBuffer64(index.data() + 24, (uint32_t)(index.size() - 24));
        for (int i = 0; i < 8; ++i)
            index[8 + i] = (uint8_t)(checksum >> (8 * i));
    }

    std::string index_path = g_Folder + "/index";
    FILE* f = fopen(index_path.c_str(), "wb");
    if (!f)
        abort();
    if (!index.empty() && fwrite(index.data(), 1, index.size(), f) != index.size())
        abort();
    fclose(f);

    tnHttpCache::HttpCache* cache = OpenCache();
    uint32_t count = tnHttpCache::GetEntryCount(cache);
    tnHttpCache::Close(cache);

    // Whatever the cache left behind must read back cleanly.
    g_Rejected = false;
    cache = OpenCache();
    if (g_Rejected || tnHttpCache::GetEntryCount(cache) > count)
        abort();
    tnHttpCache::Close(cache);
    remove(index_path.c_str());
    return 0;
}
