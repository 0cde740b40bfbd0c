// The mixing core of the identifier hashes, inline for callers that hash on
// hot paths (tnHashBufferNoReverse32/64 give the same values).
#ifndef TN_TLIB_CORE_HASH_IMPL_H
#define TN_TLIB_CORE_HASH_IMPL_H

#include <stdint.h>
#include <string.h>

namespace tnHashImpl
{
    // Changing any of these changes every hash value, so stored or precomputed hashes would stop
    // matching.
    const uint32_t M32 = 0x5bd1e995;
    const int      R32 = 24;
    const uint64_t M64 = 0xc6a4a7935bd1e995ULL;
    const int      R64 = 47;

    // Scrambles one word and folds it into h. Multiplying h before the XOR makes the order of
    // words matter.
    inline void Mix32(uint32_t& h, uint32_t k)
    {
        k *= M32;
        k ^= k >> R32;
        k *= M32;
        h = (h * M32) ^ k;
    }

    inline void Mix64(uint64_t& h, uint64_t k)
    {
        k *= M64;
        k ^= k >> R64;
        k *= M64;
        h = (h * M64) ^ k;
    }

    // Little-endian block reads; memcpy keeps unaligned buffers fine.
    inline uint32_t Read32(const uint8_t* p)
    {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint32_t k;
        memcpy(&k, p, sizeof(k));
        return k;
#else
        // Assembles the same number on big-endian machines, so hashes agree across platforms.
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
#endif
    }

    inline uint64_t Read64(const uint8_t* p)
    {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64_t k;
        memcpy(&k, p, sizeof(k));
        return k;
#else
        return (uint64_t)Read32(p) | ((uint64_t)Read32(p + 4) << 32);
#endif
    }

    // Seven bytes make one block and a three-byte tail. With length 0 the buffer is not read, so
    // it may be null.
    inline uint32_t Hash32(const void* buffer, uint32_t length)
    {
        const uint8_t* p = (const uint8_t*)buffer;
        uint32_t h = 0;
        uint32_t n = length;
        while (n >= 4)
        {
            Mix32(h, Read32(p));
            p += 4;
            n -= 4;
        }
        uint32_t t = 0;
        switch (n)
        {
            case 3: t |= (uint32_t)p[2] << 16; // fall through
            case 2: t |= (uint32_t)p[1] << 8;  // fall through
            case 1: t |= (uint32_t)p[0];
        }
        // Mixed even when the tail is empty, as the streaming version does; skipping it would make
        // the two disagree.
        Mix32(h, t);
        // Separates inputs whose tails look alike: "a" alone and "a" plus a zero byte both give t
        // = 0x61, but lengths 1 and 2.
        Mix32(h, length);
        h ^= h >> 13;
        h *= M32;
        h ^= h >> 15;
        return h;
    }

    inline uint64_t Hash64(const void* buffer, uint32_t length)
    {
        const uint8_t* p = (const uint8_t*)buffer;
        uint64_t h = 0;
        uint32_t n = length;
        while (n >= 8)
        {
            Mix64(h, Read64(p));
            p += 8;
            n -= 8;
        }
        uint64_t t = 0;
        for (uint32_t i = 0; i < n; ++i)
            t |= (uint64_t)p[i] << (8 * i);
        Mix64(h, t);
        Mix64(h, (uint64_t)length);
        // The shifts bring high bits down, so that the low bits depend on them too.
        h ^= h >> R64;
        h *= M64;
        h ^= h >> R64;
        return h;
    }
}

#endif
