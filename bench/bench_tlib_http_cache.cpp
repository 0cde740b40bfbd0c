// A GET answered from a fresh 1 MiB cache entry (GetInfo, Get, reading the
// body in 64 KiB pieces, Release) against fread of the same data file.
#include <benchmark/benchmark.h>
#include "common/temp_folder.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tlib/net/http_cache.h"
#include "tlib/tlib.h"

namespace
{
    const char* const URL = "http://localhost:8080/big.bin";
    // The quotes are part of the value, as HTTP writes entity tags.
    const char* const ETAG = "\"big\"";
    const uint32_t BODY_SIZE = 1024 * 1024;
    const uint32_t PIECE_SIZE = 65536;

    // One cache folder with one fresh 1 MiB entry for the whole run.
    struct Fixture
    {
        // Failures abort the process: without the entry neither benchmark has anything to read,
        // and a constructor has no benchmark state to report through.
        Fixture()
        {
            tnLib::SetDebugEnabled(false);
            std::string folder = m_Root + "/cache";
            tnHttpCache::CacheParams params;
            tnHttpCache::DefaultParams(&params);
            // m_Path points into the local string, which therefore has to stay alive until Open
            // returns.
            params.m_Path = folder.c_str();
            if (tnHttpCache::Open(&params, &m_Cache) != tnHttpCache::RESULT_OK)
                abort();

            std::vector<uint8_t> body(BODY_SIZE);
            for (uint32_t i = 0; i < BODY_SIZE; ++i)
                body[i] = (uint8_t)(i * 31u);
            tnHttpCache::CacheCreator* creator = 0;
            // The entry is written in three steps, Begin, Add and End, all on the same creator.
            // The || chain stops at the first failure, so a later step never runs on a creator
            // that was not obtained.
            if (tnHttpCache::Begin(m_Cache, URL, ETAG, 3600, &creator) != tnHttpCache::RESULT_OK ||
                tnHttpCache::Add(m_Cache, creator, body.data(), BODY_SIZE) != tnHttpCache::RESULT_OK ||
                tnHttpCache::End(m_Cache, creator) != tnHttpCache::RESULT_OK)
                abort();

            tnHttpCache::EntryInfo info;
            tnHttpCache::GetInfo(m_Cache, URL, &info);
            // Sixteen hexadecimal digits and the terminating 0. The zero padding matters because
            // the path is cut at fixed positions.
            char digits[17];
            snprintf(digits, sizeof(digits), "%016llx", (unsigned long long)info.m_IdentifierHash);
            // The first two digits name the subfolder and the other fourteen the file: hash
            // 0x0123456789abcdef gives "01/23456789abcdef". This repeats the cache's own layout on
            // disk, so it must change along with it.
            m_DataPath = folder + "/" + std::string(digits, 2) + "/" + std::string(digits + 2);
        }

        ~Fixture()
        {
            // The destructor body runs before the members are destroyed, so the cache is closed
            // while m_Temp still exists.
            tnHttpCache::Close(m_Cache);
        }

        // Members are initialized in declaration order, and m_Root reads m_Temp.Path(), so m_Temp
        // has to stay above it.
        tnTest::TempFolder      m_Temp{ "tn_bench_http_cache" };
        const std::string       m_Root = m_Temp.Path();
        std::string             m_DataPath;
        tnHttpCache::HttpCache* m_Cache = 0;
    };

    Fixture& GetFixture()
    {
        static Fixture fixture;
        return fixture;
    }

    // The client's piece buffer: 64 KiB and a terminating 0.
    uint8_t g_Buffer[PIECE_SIZE + 1];

    void BM_CacheGetFresh1MiB(benchmark::State& state)
    {
        Fixture& f = GetFixture();
        for (auto _ : state)
        {
            tnHttpCache::EntryInfo info;
            // A stale entry would not be the case being measured, so it aborts just like a failed
            // lookup.
            if (tnHttpCache::GetInfo(f.m_Cache, URL, &info) != tnHttpCache::RESULT_OK || !info.m_Fresh)
                abort();
            FILE* file = 0;
            uint64_t content_hash = 0;
            if (tnHttpCache::Get(f.m_Cache, info.m_URI, info.m_ETag, &file, &content_hash) != tnHttpCache::RESULT_OK)
                abort();
            size_t total = 0;
            size_t n;
            // The 1 MiB body takes 16 full pieces, and one more fread that returns 0 ends the
            // loop.
            while ((n = fread(g_Buffer, 1, PIECE_SIZE, file)) > 0)
            {
                // n is at most 65,536, which is the index of the extra last byte of the buffer.
                g_Buffer[n] = 0;
                total += n;
            }
            // The file came from the cache, so it is handed back through Release with the same URI
            // and tag instead of being closed here.
            tnHttpCache::Release(f.m_Cache, info.m_URI, info.m_ETag, file);
            benchmark::DoNotOptimize(total);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed((int64_t)state.iterations() * BODY_SIZE);
    }
    BENCHMARK(BM_CacheGetFresh1MiB);

    void BM_FreadDataFile1MiB(benchmark::State& state)
    {
        Fixture& f = GetFixture();
        for (auto _ : state)
        {
            // Opening and closing are inside the timed loop, because the cache side also obtains
            // and gives back its file for every read.
            FILE* file = fopen(f.m_DataPath.c_str(), "rb");
            if (!file)
                abort();
            size_t total = 0;
            size_t n;
            while ((n = fread(g_Buffer, 1, PIECE_SIZE, file)) > 0)
            {
                // The terminating 0 is written here too, so both loops do the same work per piece
                // and the difference is the cost of the cache calls.
                g_Buffer[n] = 0;
                total += n;
            }
            fclose(file);
            benchmark::DoNotOptimize(total);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed((int64_t)state.iterations() * BODY_SIZE);
    }
    BENCHMARK(BM_FreadDataFile1MiB);
}
