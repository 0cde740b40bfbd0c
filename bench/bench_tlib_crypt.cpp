// The LZ4 helpers against the same raw liblz4 calls, and XTEA counter mode
// against a memcpy of the same buffer.
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include "tlib/codec/crypt.h"

namespace
{
    typedef std::vector<uint8_t> Bytes;

    // 256 KiB, about the size of a compressed archive entry: text-like runs
    // with pseudo-random runs between them.
    const Bytes& EntryData()
    {
        static Bytes data = [] {
            Bytes d(256 * 1024);
            uint32_t state = 12345;
            for (size_t i = 0; i < d.size(); ++i)
            {
                state = state * 1103515245u + 12345u;
                d[i] = (i / 3000) % 4 == 3 ? (uint8_t)(state >> 24) : (uint8_t)("function update(self, dt) "[i % 26]);
            }
            return d;
        }();
        return data;
    }

    const Bytes& CompressedEntry()
    {
        static Bytes compressed = [] {
            const Bytes& data = EntryData();
            Bytes c(LZ4_compressBound((int)data.size()));
            int n = LZ4_compress_HC((const char*)data.data(), (char*)c.data(), (int)data.size(), (int)c.size(), 9);
            c.resize(n);
            return c;
        }();
        return compressed;
    }
}

static void BM_LZ4CompressBuffer(benchmark::State& state)
{
    const Bytes& data = EntryData();
    Bytes out(LZ4_compressBound((int)data.size()));
    for (auto _ : state)
    {
        int32_t size = 0;
        benchmark::DoNotOptimize(LZ4CompressBuffer(data.data(), (uint32_t)data.size(), out.data(), &size));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LZ4CompressBuffer);

static void BM_RawLZ4CompressHC(benchmark::State& state)
{
    const Bytes& data = EntryData();
    Bytes out(LZ4_compressBound((int)data.size()));
    for (auto _ : state)
    {
        int bound = LZ4_compressBound((int)data.size());
        benchmark::DoNotOptimize(LZ4_compress_HC((const char*)data.data(), (char*)out.data(), (int)data.size(), bound, 9));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_RawLZ4CompressHC);

static void BM_LZ4DecompressBuffer(benchmark::State& state)
{
    const Bytes& data = EntryData();
    const Bytes& compressed = CompressedEntry();
    Bytes out(data.size());
    for (auto _ : state)
    {
        int32_t size = 0;
        benchmark::DoNotOptimize(LZ4DecompressBuffer(compressed.data(), (uint32_t)compressed.size(), out.data(),
                                                     (uint32_t)out.size(), &size));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LZ4DecompressBuffer);

static void BM_LZ4DecompressBufferFast(benchmark::State& state)
{
    const Bytes& data = EntryData();
    const Bytes& compressed = CompressedEntry();
    Bytes out(data.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tnLZ4::DecompressBufferFast(compressed.data(), (uint32_t)compressed.size(),
                                                             out.data(), (uint32_t)out.size()));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LZ4DecompressBufferFast);

static void BM_RawLZ4DecompressSafe(benchmark::State& state)
{
    const Bytes& data = EntryData();
    const Bytes& compressed = CompressedEntry();
    Bytes out(data.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(LZ4_decompress_safe((const char*)compressed.data(), (char*)out.data(),
                                                     (int)compressed.size(), (int)out.size()));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_RawLZ4DecompressSafe);

static void BM_XTeaCTR(benchmark::State& state)
{
    Bytes data(state.range(0), 0x42);
    const uint8_t key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    for (auto _ : state)
    {
        EncryptXTeaCTR(data.data(), (uint32_t)data.size(), key, sizeof(key));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_XTeaCTR)->Arg(4096)->Arg(256 * 1024);

static void BM_MemcpyBaseline(benchmark::State& state)
{
    Bytes data(state.range(0), 0x42);
    Bytes copy(state.range(0));
    for (auto _ : state)
    {
        memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->Arg(256 * 1024);
