// XTEA counter mode (our own code), Base64, digests and the RSA public-key
// operation over mbed TLS, and LZ4 block compression.
#include "tlib/codec/crypt.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <lz4.h>
#include <lz4hc.h>
#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "tlib/diag/log.h"

namespace tnCrypt
{
    static const uint32_t XTEA_DELTA = 0x9E3779B9;
    // One cycle updates both halves of a block, so 32 cycles are XTEA's usual 64 rounds.
    static const uint32_t XTEA_CYCLES = 32;

    // Counter blocks are independent, so eight are enciphered side by side
    // in two 4-lane vectors.
    typedef uint32_t XTeaLanes __attribute__((vector_size(16)));
    static const uint32_t XTEA_VECTORS = 2;
    static const uint32_t XTEA_LANES = XTEA_VECTORS * 4;
    // Keystream bytes made per call: 8 blocks of 8 bytes, so 64.
    static const uint32_t XTEA_GROUP_SIZE = XTEA_LANES * 8;

    // Builds the word from bytes, so the result depends neither on the host's byte order nor on
    // the alignment of p: 01 02 03 04 gives 0x01020304. Each byte is widened to unsigned before
    // the shift; otherwise 0x80 << 24 would reach the sign bit of an int.
    static inline uint32_t ReadBE32(const uint8_t* p)
    {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
    }

    // The inverse of ReadBE32; it keeps the keystream bytes identical on hosts of either byte
    // order.
    static inline void WriteBE32(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)(v >> 24);
        p[1] = (uint8_t)(v >> 16);
        p[2] = (uint8_t)(v >> 8);
        p[3] = (uint8_t)v;
    }

    // Keystream of the XTEA_LANES blocks numbered from first on.
    static void XTeaKeystream(const uint32_t k[4], uint64_t first, uint8_t out[XTEA_GROUP_SIZE])
    {
        // Each vector is set whole: lane-by-lane stores into an unset vector
        // read as uses of its other lanes to GCC's -O3 warning.
        XTeaLanes y[XTEA_VECTORS];
        // y holds the high 32 bits of the block numbers and z the low 32 bits, one block per lane.
        XTeaLanes z[XTEA_VECTORS];
        for (uint32_t v = 0; v < XTEA_VECTORS; ++v)
        {
            // With first = 8, vector 0 takes blocks 8 to 11 and vector 1 takes blocks 12 to 15.
            uint64_t n = first + v * 4;
            // The 64-bit addition comes before the split, so a carry reaches the high half of just
            // the lanes that need it: n = 0xFFFFFFFE gives high halves 0, 0, 1, 1 and low halves
            // 0xFFFFFFFE, 0xFFFFFFFF, 0, 1.
            y[v] = XTeaLanes{ (uint32_t)(n >> 32), (uint32_t)((n + 1) >> 32), (uint32_t)((n + 2) >> 32),
                              (uint32_t)((n + 3) >> 32) };
            z[v] = XTeaLanes{ (uint32_t)n, (uint32_t)(n + 1), (uint32_t)(n + 2), (uint32_t)(n + 3) };
        }

        // The key schedule depends on the key and the cycle alone, so one scalar sum serves all
        // eight lanes. It is meant to wrap modulo 2^32.
        uint32_t sum = 0;
        for (uint32_t cycle = 0; cycle < XTEA_CYCLES; ++cycle)
        {
            // The two half-rounds pick their key word from different bits of sum: bits 0-1 here,
            // bits 11-12 for kz. In cycle 0, sum is 0 and selects k[0]; after the delta is added
            // it is 0x9E3779B9 and selects k[3]; cycle 1 then starts with k[1].
            uint32_t ky = sum + k[sum & 3];
            for (uint32_t v = 0; v < XTEA_VECTORS; ++v)
                y[v] += (((z[v] << 4) ^ (z[v] >> 5)) + z[v]) ^ ky;
            // This must stay between the two half-rounds: y is mixed with the old sum, while z is
            // mixed with the new sum and the y just updated. Another order yields a different
            // cipher, and existing data would no longer decrypt.
            sum += XTEA_DELTA;
            uint32_t kz = sum + k[(sum >> 11) & 3];
            for (uint32_t v = 0; v < XTEA_VECTORS; ++v)
                z[v] += (((y[v] << 4) ^ (y[v] >> 5)) + y[v]) ^ kz;
        }

        for (uint32_t v = 0; v < XTEA_VECTORS; ++v)
        {
            for (uint32_t i = 0; i < 4; ++i)
            {
                // Lane i of vector v is block v * 4 + i of the group: v = 1, i = 2 is block 6, at
                // bytes 48 to 55. Writing y before z keeps each block big-endian throughout.
                uint8_t* block = out + (v * 4 + i) * 8;
                WriteBE32(block, y[v][i]);
                WriteBE32(block + 4, z[v][i]);
            }
        }
    }

    // XORs data with the keystream of blocks 0, 1, 2 and so on. Numbering restarts at 0 on each
    // call, so a message has to be passed whole: its second half given separately would meet the
    // keystream of the first.
    static void XTeaCTR(uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen)
    {
        TN_ASSERT(keylen <= 16);

        // The copy lets a key shorter than 16 bytes be read as four full words without running
        // past its end. An empty key skips the memcpy, so key may then be null.
        uint8_t padded[16] = {0};
        if (keylen > 0)
            memcpy(padded, key, keylen);
        uint32_t k[4];
        for (uint32_t i = 0; i < 4; ++i)
            k[i] = ReadBE32(padded + i * 4);

        uint8_t stream[XTEA_GROUP_SIZE];
        uint64_t block = 0;
        uint32_t remaining = datalen;
        // block counts cipher blocks, not bytes, and moves on by 8 for each 64 bytes. With datalen
        // 150, two passes start at blocks 0 and 8 and use whole groups; the third starts at block
        // 16, uses 22 bytes and drops the other 42.
        for (uint8_t* p = data; remaining > 0; block += XTEA_LANES)
        {
            XTeaKeystream(k, block, stream);
            if (remaining >= XTEA_GROUP_SIZE)
            {
                // A constant count, so the compiler vectorises it.
                for (uint32_t i = 0; i < XTEA_GROUP_SIZE; ++i)
                    p[i] ^= stream[i];
                p += XTEA_GROUP_SIZE;
                remaining -= XTEA_GROUP_SIZE;
            }
            else
            {
                for (uint32_t i = 0; i < remaining; ++i)
                    p[i] ^= stream[i];
                remaining = 0;
            }
        }
    }

    int Encrypt(Algorithm algorithm, uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen)
    {
        (void)algorithm;
        XTeaCTR(data, datalen, key, keylen);
        return 0;
    }

    int Decrypt(Algorithm algorithm, uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen)
    {
        (void)algorithm;
        XTeaCTR(data, datalen, key, keylen);
        return 0;
    }

    // Turns the library's return code and length into the in/out convention of *dst_len. On entry
    // *dst_len must still be the caller's capacity, since its value decides what a failure
    // reports.
    static bool Base64Result(int ret, size_t olen, uint32_t* dst_len)
    {
        if (ret == 0)
        {
            *dst_len = (uint32_t)olen;
            return true;
        }
        // Capacity 0 is a size query: the call answers false, but with the length to allocate,
        // clamped to 32 bits.
        if (*dst_len == 0)
            *dst_len = olen > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)olen;
        else
            *dst_len = 0xFFFFFFFFu;
        return false;
    }

    bool Base64Encode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len)
    {
        // Starts at 0 so that a failure for which the library sets no length does not report
        // garbage.
        size_t olen = 0;
        // The size asked for on failure includes the terminating zero, the length on success does
        // not: 5 source bytes need a capacity of 9 and then report 8 characters.
        int ret = mbedtls_base64_encode(dst, *dst_len, &olen, src, src_len);
        // The library writes nothing at all for an empty source.
        if (ret == 0 && src_len == 0 && dst && *dst_len > 0)
            dst[0] = 0;
        return Base64Result(ret, olen, dst_len);
    }

    bool Base64Decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len)
    {
        size_t olen = 0;
        int ret = mbedtls_base64_decode(dst, *dst_len, &olen, src, src_len);
        return Base64Result(ret, olen, dst_len);
    }

    void HashMd5(const uint8_t* buf, uint32_t buflen, uint8_t* digest)
    {
        if (mbedtls_md5_ret(buf, buflen, digest) != 0)
            memset(digest, 0, 16);
    }

    void HashSha1(const uint8_t* buf, uint32_t buflen, uint8_t* digest)
    {
        if (mbedtls_sha1_ret(buf, buflen, digest) != 0)
            memset(digest, 0, 20);
    }

    void HashSha256(const uint8_t* buf, uint32_t buflen, uint8_t* digest)
    {
        // The last argument, 0, selects SHA-256; 1 would select SHA-224.
        if (mbedtls_sha256_ret(buf, buflen, digest, 0) != 0)
            memset(digest, 0, 32);
    }

    void HashSha512(const uint8_t* buf, uint32_t buflen, uint8_t* digest)
    {
        // The last argument, 0, selects SHA-512; 1 would select SHA-384.
        if (mbedtls_sha512_ret(buf, buflen, digest, 0) != 0)
            memset(digest, 0, 64);
    }

    // 17 characters, lower-case letters and underscores.
    static const char DRBG_PERSONALISATION[] = "tn_manifest_check";
    // Just holds a bare SHA-512 digest; the library fails on a longer recovered payload instead of
    // cutting it.
    static const uint32_t PUBLIC_DECRYPT_OUTPUT_SIZE = 64;

    // The RSA public operation and the removal of type-1 PKCS#1 v1.5 padding.
    static int RsaDecryptPublic(mbedtls_pk_context* pk, mbedtls_ctr_drbg_context* ctr_drbg, const uint8_t* data,
                                uint32_t datalen, uint8_t* output, size_t* outputlen)
    {
        // An EC key would be read as an RSA context otherwise.
        if (mbedtls_pk_get_type(pk) != MBEDTLS_PK_RSA)
            return MBEDTLS_ERR_PK_TYPE_MISMATCH;
        // Points into pk, which keeps ownership, so it is not freed separately.
        mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*pk);
        // The library reads exactly the key's length from data.
        if (datalen != mbedtls_rsa_get_len(rsa))
            return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
        // MBEDTLS_RSA_PUBLIC makes this decrypt call apply the public exponent and expect
        // signature-style padding.
        return mbedtls_rsa_rsaes_pkcs1_v15_decrypt(rsa, mbedtls_ctr_drbg_random, ctr_drbg, MBEDTLS_RSA_PUBLIC,
                                                   outputlen, data, output, PUBLIC_DECRYPT_OUTPUT_SIZE);
    }

    // Does the work on contexts that PublicKeyDecrypt has initialised and will free, so each early
    // return here needs to release only its own buffer. *output and *outputlen are set on success
    // alone.
    static int DecryptWithContexts(mbedtls_entropy_context* entropy, mbedtls_ctr_drbg_context* ctr_drbg,
                                   mbedtls_pk_context* pk, const uint8_t* key, uint32_t keylen, const uint8_t* data,
                                   uint32_t datalen, uint8_t** output, uint32_t* outputlen)
    {
        // The generator has to be seeded before it is passed to the RSA call. The - 1 leaves the
        // string's terminator out of the personalisation.
        int ret = mbedtls_ctr_drbg_seed(ctr_drbg, mbedtls_entropy_func, entropy,
                                        (const unsigned char*)DRBG_PERSONALISATION, sizeof(DRBG_PERSONALISATION) - 1);
        if (ret != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Decrypt: mbedtls_ctr_drbg_seed failed: %d", ret);
            return 1;
        }

        ret = mbedtls_pk_parse_public_key(pk, key, keylen);
        if (ret != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Decrypt: mbedtls_pk_parse_public_key failed: %d", ret);
            return 1;
        }

        uint8_t* out = (uint8_t*)malloc(PUBLIC_DECRYPT_OUTPUT_SIZE);
        size_t outlen = 0;
        // A failed allocation becomes an error code and shares the failure branch below, where
        // free accepts the null pointer.
        ret = out ? RsaDecryptPublic(pk, ctr_drbg, data, datalen, out, &outlen) : MBEDTLS_ERR_PK_ALLOC_FAILED;
        if (ret != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Decrypt: rsa_alt_decrypt_public_wrap failed: %d", ret);
            free(out);
            return 1;
        }

        *output = out;
        *outputlen = (uint32_t)outlen;
        return 0;
    }

    int PublicKeyDecrypt(const uint8_t* key, uint32_t keylen, const uint8_t* data, uint32_t datalen,
                         uint8_t** output, uint32_t* outputlen)
    {
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context ctr_drbg;
        mbedtls_pk_context pk;
        // All three are initialised before anything can fail, so the frees below are valid
        // whichever step stopped the work.
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&ctr_drbg);
        mbedtls_pk_init(&pk);

        int result = DecryptWithContexts(&entropy, &ctr_drbg, &pk, key, keylen, data, datalen, output, outputlen);

        // Runs on success and failure alike. The generator refers to the entropy context, so that
        // one goes last.
        mbedtls_pk_free(&pk);
        mbedtls_ctr_drbg_free(&ctr_drbg);
        mbedtls_entropy_free(&entropy);
        return result;
    }
}

namespace tnLZ4
{
    static const int COMPRESSION_LEVEL = 9;

    Result CompressBuffer(const void* buffer, uint32_t buffer_size, void* compressed_buffer, int* compressed_size)
    {
        int n = 0;
        // A larger input leaves n at 0 and so ends as RESULT_COMPRESS_ERROR. The limit also makes
        // the casts to int below lossless.
        if (buffer_size <= LZ4_MAX_INPUT_SIZE)
        {
            // Handed to the library as the destination's capacity, since the caller passes none:
            // 1000 input bytes give 1000 + 3 + 16 = 1019.
            int bound = LZ4_compressBound((int)buffer_size);
            // Compares the state size of the linked library with that of the header compiled
            // against. If it fits, the state lives on the stack and no heap allocation is needed;
            // it takes roughly 256 KB, so the calling thread needs that much stack.
            if (LZ4_sizeofStateHC() <= (int)sizeof(LZ4_streamHC_t))
            {
                LZ4_streamHC_t state;
                n = LZ4_compress_HC_extStateHC(&state, (const char*)buffer, (char*)compressed_buffer,
                                               (int)buffer_size, bound, COMPRESSION_LEVEL);
            }
            else
            {
                // A newer shared library with a larger state: let it allocate.
                n = LZ4_compress_HC((const char*)buffer, (char*)compressed_buffer, (int)buffer_size, bound,
                                    COMPRESSION_LEVEL);
            }
        }
        *compressed_size = n;
        // 0 can only mean failure, because even an empty input compresses to one byte.
        return n == 0 ? RESULT_COMPRESS_ERROR : RESULT_OK;
    }

    Result DecompressBuffer(const void* buffer, uint32_t buffer_size, void* decompressed_buffer, uint32_t max_output,
                            int* decompressed_size)
    {
        if (max_output > MAX_OUTPUT_SIZE)
        {
            *decompressed_size = -1;
            return RESULT_OUTPUT_TOO_LARGE;
        }
        // The library takes a signed size; no valid block is this long.
        if (buffer_size > INT_MAX)
        {
            *decompressed_size = -1;
            return RESULT_CORRUPT_INPUT;
        }
        // max_output is a capacity here: a block that decodes to fewer bytes succeeds, and n tells
        // how many.
        int n = LZ4_decompress_safe((const char*)buffer, (char*)decompressed_buffer, (int)buffer_size,
                                    (int)max_output);
        *decompressed_size = n;
        return n < 0 ? RESULT_CORRUPT_INPUT : RESULT_OK;
    }

    Result DecompressBufferFast(const void* buffer, uint32_t buffer_size, void* decompressed_buffer,
                                uint32_t decompressed_size)
    {
        // Keeps decompressed_size within the positive range of int, so the comparison at the end
        // cannot match a negative error code.
        if (decompressed_size > MAX_OUTPUT_SIZE)
            return RESULT_OUTPUT_TOO_LARGE;
        if (buffer_size > INT_MAX)
            return RESULT_CORRUPT_INPUT;
        // Archive data is untrusted: bounded by both stored sizes, and a block
        // that decodes to fewer bytes than recorded is as corrupt as one that
        // overruns.
        int n = LZ4_decompress_safe((const char*)buffer, (char*)decompressed_buffer, (int)buffer_size,
                                    (int)decompressed_size);
        // With 100 bytes expected, a block that decodes to 90 is refused, as is one that needs
        // more than 100.
        return n == (int)decompressed_size ? RESULT_OK : RESULT_CORRUPT_INPUT;
    }

    Result MaxCompressedSize(int uncompressed_size, int* max_compressed_size)
    {
        *max_compressed_size = LZ4_compressBound(uncompressed_size);
        // 0 is unambiguous as the error value, since even size 0 has a bound of 16. Negative sizes
        // also yield 0.
        return *max_compressed_size == 0 ? RESULT_BAD_SIZE : RESULT_OK;
    }
}

// C linkage gives these wrappers unmangled names. They add no checks of their own, and the result
// enums travel as plain integers, so renumbering tnLZ4::Result would change what callers see.
extern "C"
{
    int32_t EncryptXTeaCTR(uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen)
    {
        return tnCrypt::Encrypt(tnCrypt::ALGORITHM_XTEA, data, datalen, key, keylen);
    }

    int32_t DecryptXTeaCTR(uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen)
    {
        return tnCrypt::Decrypt(tnCrypt::ALGORITHM_XTEA, data, datalen, key, keylen);
    }

    int32_t LZ4CompressBuffer(const void* buffer, uint32_t buffer_size, void* compressed_buffer,
                              int32_t* compressed_size)
    {
        return tnLZ4::CompressBuffer(buffer, buffer_size, compressed_buffer, compressed_size);
    }

    int32_t LZ4DecompressBuffer(const void* buffer, uint32_t buffer_size, void* decompressed_buffer,
                                uint32_t max_output, int32_t* decompressed_size)
    {
        return tnLZ4::DecompressBuffer(buffer, buffer_size, decompressed_buffer, max_output, decompressed_size);
    }

    int32_t LZ4MaxCompressedSize(int32_t uncompressed_size, int32_t* max_compressed_size)
    {
        return tnLZ4::MaxCompressedSize(uncompressed_size, max_compressed_size);
    }
}
