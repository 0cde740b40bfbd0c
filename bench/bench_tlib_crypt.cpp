// The LZ4 helpers against the same raw liblz4 calls, and XTEA counter mode
// against a plain loop of the same cipher and mode (one block at a time) and
// a memcpy of the same buffer.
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
        // The fixed seed makes the data the same in every run, and the static keeps one copy that
        // the LZ4 benchmarks share.
        static Bytes data = [] {
            Bytes d(256 * 1024);
            uint32_t state = 12345;
            for (size_t i = 0; i < d.size(); ++i)
            {
                state = state * 1103515245u + 12345u;
                // Out of every 12,000 bytes the first 9,000 repeat the 26-character text and the
                // last 3,000 are pseudo-random: i = 9000 gives 9000 / 3000 = 3, so the random
                // branch is taken. It uses the top byte of the state because the low bits of such
                // a generator repeat after short periods.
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
            // LZ4_compressBound is the worst-case output size, so the compressor cannot run out of
            // room. The vector is cut to the real length afterwards, because the decompression
            // benchmarks pass its size as the input length.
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
    // Both compression and decompression count uncompressed bytes, so the rates do not depend on
    // how well the data packs.
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LZ4CompressBuffer);

static void BM_RawLZ4CompressHC(benchmark::State& state)
{
    const Bytes& data = EntryData();
    Bytes out(LZ4_compressBound((int)data.size()));
    for (auto _ : state)
    {
        // The bound is computed inside the timed loop and equals out.size(), so the capacity
        // passed matches the buffer.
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
    // The capacity is exactly the original size, 262,144 bytes, the least that holds the whole
    // decompressed entry.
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
    // range(0) is the Arg value of the registration, 4096 or 262,144 bytes. The buffer is
    // encrypted in place, so later iterations work on the output of earlier ones.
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

namespace
{
    // XTEA in counter mode as the simplest loop: block n is the big-endian
    // 64-bit counter n enciphered with the 128-bit big-endian key (shorter
    // keys zero-padded), XORed into the data.
    __attribute__((noinline)) void ReferenceXTeaCTR(uint8_t* data, uint32_t size, const uint8_t* key, uint32_t key_size)
    {
        uint8_t padded[16] = { 0 };
        // Key bytes after the sixteenth are ignored, while a shorter key leaves the zeros of the
        // initializer in place.
        memcpy(padded, key, key_size < 16 ? key_size : 16);
        uint32_t k[4];
        // Words are assembled by shifts, so the result does not depend on the host's byte order.
        // Key bytes 1, 2, 3, 4 give k[0] = 0x01020304.
        for (int i = 0; i < 4; ++i)
            k[i] = (uint32_t)padded[i * 4] << 24 | (uint32_t)padded[i * 4 + 1] << 16 | (uint32_t)padded[i * 4 + 2] << 8 | padded[i * 4 + 3];
        // The loop runs once per started 8-byte block: 4096 bytes take 512 blocks, 12 bytes take
        // 2, and size 0 takes none. The 64-bit comparison keeps block * 8 from wrapping near the
        // top of the 32-bit size range.
        for (uint64_t block = 0; (uint64_t)size > block * 8; ++block)
        {
            // The counter's high half goes to y and its low half to z. A 32-bit size allows at
            // most 2^29 blocks, so y starts at 0 in practice.
            uint32_t y = (uint32_t)(block >> 32), z = (uint32_t)block, sum = 0;
            for (int cycle = 0; cycle < 32; ++cycle)
            {
                // The order of the three statements is part of the cipher: y uses the sum before
                // the increment, z the sum after it and the new y. In the first cycle sum is 0 and
                // picks k[0]; then sum is 0x9E3779B9, and its bits 11 and 12 pick k[3]. All the
                // arithmetic relies on 32-bit unsigned wraparound.
                y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + k[sum & 3]);
                sum += 0x9E3779B9;
                z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + k[(sum >> 11) & 3]);
            }
            // The enciphered counter is written out high byte first, the same order in which the
            // key was read.
            uint8_t stream[8] = { (uint8_t)(y >> 24), (uint8_t)(y >> 16), (uint8_t)(y >> 8), (uint8_t)y,
                                  (uint8_t)(z >> 24), (uint8_t)(z >> 16), (uint8_t)(z >> 8), (uint8_t)z };
            // The second condition cuts the last block short: with 12 bytes, block 1 XORs only
            // stream[0] to stream[3] and the rest of the stream is dropped.
            for (uint32_t i = 0; i < 8 && block * 8 + i < size; ++i)
                data[block * 8 + i] ^= stream[i];
        }
    }
}

static void BM_XTeaReferenceLoop(benchmark::State& state)
{
    Bytes data(state.range(0), 0x42);
    const uint8_t key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    // Both implementations run on copies, so the timed buffer still holds its 0x42 fill when the
    // loop starts.
    Bytes ours = data;
    EncryptXTeaCTR(ours.data(), (uint32_t)ours.size(), key, sizeof(key));
    Bytes reference = data;
    ReferenceXTeaCTR(reference.data(), (uint32_t)reference.size(), key, sizeof(key));
    // Equal output is checked before any timing, because a speed comparison means nothing if the
    // two sides compute different results. On a mismatch the function returns without entering the
    // loop.
    if (ours != reference)
    {
        state.SkipWithError("the reference loop does not give the same bytes");
        return;
    }
    for (auto _ : state)
    {
        // The counter starts from 0 on every call, so a second pass over the same buffer undoes
        // the first. The amount of work depends on the size alone, so this does not affect the
        // timing.
        ReferenceXTeaCTR(data.data(), (uint32_t)data.size(), key, sizeof(key));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_XTeaReferenceLoop)->Arg(4096)->Arg(256 * 1024);

static void BM_MemcpyBaseline(benchmark::State& state)
{
    Bytes data(state.range(0), 0x42);
    // Unlike the in-place ciphers, the copy needs a second buffer, so it touches twice the memory
    // for the same number of bytes counted.
    Bytes copy(state.range(0));
    for (auto _ : state)
    {
        memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->Arg(256 * 1024);
