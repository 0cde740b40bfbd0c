// tnHashString64 against a plain loop of the same algorithm, registry off.
#include <benchmark/benchmark.h>

#include <string.h>
#include <string>
#include <vector>
#include "tlib/core/hash.h"

namespace
{
    // The reference: MurmurHash2A 64-bit, written as the simplest loop.
    // Not inlined, so both sides pay one call as a library function does.
    __attribute__((noinline)) uint64_t ReferenceHash64(const char* s)
    {
        const uint64_t m = 0xc6a4a7935bd1e995ULL;
        // The length scan is part of the measured work, since the benchmarks hand both functions
        // nothing but a C string.
        uint32_t length = (uint32_t)strlen(s);
        const uint8_t* p = (const uint8_t*)s;
        uint64_t h = 0;
        uint32_t n = length;
        for (; n >= 8; n -= 8, p += 8)
        {
            uint64_t k;
            // memcpy reads eight bytes without requiring p to be aligned. The word takes the
            // host's byte order, while the tail below puts its first byte lowest, so the two agree
            // on little-endian machines.
            memcpy(&k, p, 8);
            k *= m; k ^= k >> 47; k *= m;
            h = (h * m) ^ k;
        }
        // The tail holds 0 to 7 bytes. With none left t stays 0, yet h is still multiplied by m
        // once more: a 32-byte identifier goes through four blocks and then this step with t = 0.
        uint64_t t = 0;
        for (uint32_t i = 0; i < n; ++i)
            t |= (uint64_t)p[i] << (8 * i);
        t *= m; t ^= t >> 47; t *= m;
        h = (h * m) ^ t;
        // The length is mixed in as a word of its own, after the tail.
        uint64_t l = length;
        l *= m; l ^= l >> 47; l *= m;
        h = (h * m) ^ l;
        h ^= h >> 47; h *= m; h ^= h >> 47;
        return h;
    }

    std::vector<std::string> MakeIdentifiers()
    {
        std::vector<std::string> ids;
        for (int i = 0; i < 256; ++i)
        {
            char text[64];
            snprintf(text, sizeof(text), "/level/enemies/enemy_%05d.goc_x", i); // 32 bytes
            // For i from 0 to 255 the text already has 32 characters, and the cut guarantees the
            // length that the byte counts below rely on.
            ids.push_back(std::string(text).substr(0, 32));
        }
        return ids;
    }

    const std::string& BigText()
    {
        static std::string text = [] {
            std::string s(1 << 20, 'a');
            // 7919 leaves remainder 15 modulo 26, so the text steps 15 letters at a time (a, p, e,
            // t) and repeats after 26. It contains no zero byte, so strlen runs through the full 1
            // MiB.
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = (char)('a' + (i * 7919) % 26);
            return s;
        }();
        return text;
    }
}

static void BM_HashString64_Id32(benchmark::State& state)
{
    std::vector<std::string> ids = MakeIdentifiers();
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index after 256 calls, which works because the list has exactly 256
        // entries, a power of two. A list of another length needs a different mask.
        benchmark::DoNotOptimize(tnHashString64(ids[i++ & 255].c_str()));
    }
    state.SetBytesProcessed(state.iterations() * 32);
}
BENCHMARK(BM_HashString64_Id32);

static void BM_HashReferenceLoop_Id32(benchmark::State& state)
{
    std::vector<std::string> ids = MakeIdentifiers();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ReferenceHash64(ids[i++ & 255].c_str()));
    }
    state.SetBytesProcessed(state.iterations() * 32);
}
BENCHMARK(BM_HashReferenceLoop_Id32);

static void BM_HashString64_1MiB(benchmark::State& state)
{
    const std::string& text = BigText();
    // 1 MiB is 131,072 whole 8-byte blocks with no tail, so the block loop dominates here, while
    // the 32-byte case also shows the fixed cost per call.
    for (auto _ : state)
        benchmark::DoNotOptimize(tnHashString64(text.c_str()));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_HashString64_1MiB);

static void BM_HashReferenceLoop_1MiB(benchmark::State& state)
{
    const std::string& text = BigText();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceHash64(text.c_str()));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_HashReferenceLoop_1MiB);
