// Byte-buffer helpers: the XTEA counter-mode cipher of archive entries,
// Base64, message digests, the RSA public-key operation that checks manifest
// signatures, and LZ4 block compression.
#ifndef TN_TLIB_CODEC_CRYPT_H
#define TN_TLIB_CODEC_CRYPT_H

#include <stdint.h>
#include <tnsdk/tlib/assert.h>

namespace tnCrypt
{
    // Not consulted: XTEA is the only cipher.
    enum Algorithm
    {
        ALGORITHM_XTEA = 0,
    };

    // Values of the manifest's hash_algorithm; digest sizes 16, 20, 32, 64.
    enum HashAlgorithm
    {
        HASH_MD5    = 1,
        HASH_SHA1   = 2,
        HASH_SHA256 = 3,
        HASH_SHA512 = 4,
    };

    // XTEA counter mode applied in place; both are the same transformation,
    // so applying it twice restores the data. The key is zero-padded to
    // 16 bytes; keylen above 16 is a fatal assertion. Always answer 0.
    int Encrypt(Algorithm algorithm, uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen);
    int Decrypt(Algorithm algorithm, uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen);

    // Standard alphabet with "=" padding. *dst_len holds the capacity on
    // entry and the bytes written on success (the encoder also writes a
    // terminating zero it does not count). On failure: the required capacity
    // when 0 was passed, else 0xFFFFFFFF.
    bool Base64Encode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);
    bool Base64Decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);

    // A failure of the library leaves an all-zero digest.
    void HashMd5(const uint8_t* buf, uint32_t buflen, uint8_t* digest);    // 16 bytes
    void HashSha1(const uint8_t* buf, uint32_t buflen, uint8_t* digest);   // 20 bytes
    void HashSha256(const uint8_t* buf, uint32_t buflen, uint8_t* digest); // 32 bytes
    void HashSha512(const uint8_t* buf, uint32_t buflen, uint8_t* digest); // 64 bytes

    // Recovers what an RSA private key signed with PKCS#1 v1.5 padding, using
    // the DER public key. 0 on success: *output is a 64-byte malloc'ed block
    // (the caller frees it) holding *outputlen bytes. 1 on failure, logged.
    int PublicKeyDecrypt(const uint8_t* key, uint32_t keylen, const uint8_t* data, uint32_t datalen,
                         uint8_t** output, uint32_t* outputlen);
}

namespace tnLZ4
{
    enum Result
    {
        RESULT_OK               = 0,
        RESULT_COMPRESS_ERROR   = 1,
        RESULT_CORRUPT_INPUT    = 2,
        RESULT_BAD_SIZE         = 3,
        RESULT_OUTPUT_TOO_LARGE = 4,
    };

    // The largest decompression target accepted: 1 GiB.
    const uint32_t MAX_OUTPUT_SIZE = 0x40000000;

    // High compression at level 9. compressed_buffer must hold
    // MaxCompressedSize(buffer_size) bytes.
    Result CompressBuffer(const void* buffer, uint32_t buffer_size, void* compressed_buffer, int* compressed_size);
    // *decompressed_size is the length written, or the library's negative
    // code on corrupt input, or -1 when max_output is above 1 GiB.
    Result DecompressBuffer(const void* buffer, uint32_t buffer_size, void* decompressed_buffer, uint32_t max_output,
                            int* decompressed_size);
    // For callers that know the size: anything but exactly decompressed_size
    // bytes decoded from exactly buffer_size bytes is RESULT_CORRUPT_INPUT.
    Result DecompressBufferFast(const void* buffer, uint32_t buffer_size, void* decompressed_buffer,
                                uint32_t decompressed_size);
    // size + size/255 + 16, or 0 and RESULT_BAD_SIZE above 0x7E000000.
    Result MaxCompressedSize(int uncompressed_size, int* max_compressed_size);
}

// Exported from the executable for native extensions; results as above.
extern "C"
{
    TN_EXPORT int32_t EncryptXTeaCTR(uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen);
    TN_EXPORT int32_t DecryptXTeaCTR(uint8_t* data, uint32_t datalen, const uint8_t* key, uint32_t keylen);

    TN_EXPORT int32_t LZ4CompressBuffer(const void* buffer, uint32_t buffer_size, void* compressed_buffer,
                                        int32_t* compressed_size);
    TN_EXPORT int32_t LZ4DecompressBuffer(const void* buffer, uint32_t buffer_size, void* decompressed_buffer,
                                          uint32_t max_output, int32_t* decompressed_size);
    TN_EXPORT int32_t LZ4MaxCompressedSize(int32_t uncompressed_size, int32_t* max_compressed_size);
}

#endif
