/*
 * Checks XTEA in counter mode, Base64, digests, recovery of RSA-signed payloads and LZ4, partly
 * through both the namespaced functions and the exported ones. Expected results come from fixed
 * vectors, from the coreutils and openssl command line tools, and from the LZ4 library, so the
 * code is not merely compared with itself. The tools must be installed, as a failing command fails
 * the test. Small helpers generate data and move it through files in a temporary directory. The
 * RSA tests share one key pair, made once before the first of them, and reuse the same file names
 * for payloads and signatures.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <lz4.h>
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "tlib/codec/crypt.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    typedef std::vector<uint8_t> Bytes;

    // Text-like runs that compress, alternating with pseudo-random runs that do not.
    Bytes MakeData(size_t size, uint32_t seed = 12345)
    {
        Bytes data(size);
        uint32_t state = seed;
        for (size_t i = 0; i < size; ++i)
        {
            // The state advances for text bytes as well, so a pseudo-random byte depends only on
            // the seed and its position. Unsigned overflow wraps, which this generator relies on.
            state = state * 1103515245u + 12345u;
            // Runs are 3000 bytes long and start with text, so a buffer of up to 3000 bytes is
            // text only and the seed has no effect on it. The text has 14 characters, and i % 14
            // never reaches its terminating zero. The top byte of the state is used because the
            // low bits of such a generator repeat after short periods.
            data[i] = (i / 3000) % 2 ? (uint8_t)(state >> 24) : (uint8_t)("archive entry "[i % 14]);
        }
        return data;
    }

    std::string Hex(const uint8_t* bytes, size_t size)
    {
        std::string text;
        // Two digits and the zero that snprintf appends.
        char pair[3];
        for (size_t i = 0; i < size; ++i)
        {
            snprintf(pair, sizeof(pair), "%02x", bytes[i]);
            text += pair;
        }
        return text;
    }

    std::string RunCommand(const std::string& command)
    {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return output;
        char chunk[256];
        size_t n;
        // The output is read to its end before pclose, because closing early could break the pipe
        // under a child that is still writing.
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            output.append(chunk, n);
        int status = pclose(pipe);
        // This failure is not fatal: the test is marked failed, but the caller carries on with
        // whatever output was collected.
        EXPECT_EQ(0, status) << command;
        return output;
    }

    void WriteFile(const std::string& path, const Bytes& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f != 0) << path;
        // An empty vector may have a null data pointer, so fwrite is skipped. The empty file still
        // gets created, and 0 matches the expected size.
        size_t written = data.empty() ? 0 : fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        // Checked after fclose so that a short write does not leak the handle. A fatal assertion
        // leaves only this helper; the calling test keeps running.
        ASSERT_EQ(data.size(), written) << path;
    }

    Bytes ReadFile(const std::string& path)
    {
        Bytes data;
        FILE* f = fopen(path.c_str(), "rb");
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns Bytes,
        // hence EXPECT_TRUE followed by a return by hand.
        EXPECT_TRUE(f != 0) << path;
        if (!f)
            return data;
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        fclose(f);
        return data;
    }

    struct TempDir : tnTest::TempDir
    {
        TempDir() : tnTest::TempDir("tn_test_crypt") {}
    };

}

// ---------------------------------------------------------------- XTEA

TEST(CryptXTea, ZeroKeyKeystreamAndRestore)
{
    uint8_t data[20] = {0};
    // Counter mode XORs a keystream onto the data, so zeros turn into the keystream itself and a
    // second encryption brings the zeros back. The 20 bytes cover two whole 8-byte blocks and a
    // tail of 4. A null key is accepted when its length is 0.
    EXPECT_EQ(0, EncryptXTeaCTR(data, sizeof(data), 0, 0));
    EXPECT_EQ("dee9d4d8f7131ed947186468d1d2343d59bbf3ab", Hex(data, sizeof(data)));
    EXPECT_EQ(0, EncryptXTeaCTR(data, sizeof(data), 0, 0));
    EXPECT_EQ(Bytes(20, 0), Bytes(data, data + sizeof(data)));

    // The namespaced encryption must give the same bytes as the exported one, and the exported
    // decryption must undo it.
    EXPECT_EQ(0, tnCrypt::Encrypt(tnCrypt::ALGORITHM_XTEA, data, sizeof(data), 0, 0));
    EXPECT_EQ("dee9d4d8f7131ed947186468d1d2343d59bbf3ab", Hex(data, sizeof(data)));
    EXPECT_EQ(0, DecryptXTeaCTR(data, sizeof(data), 0, 0));
    EXPECT_EQ(Bytes(20, 0), Bytes(data, data + sizeof(data)));
}

TEST(CryptXTea, BlocksAreNumberedFromTheBufferStart)
{
    const uint8_t key[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
    Bytes keystream(300, 0);
    // Encrypting zeros exposes the keystream for this key: 37 full blocks and 4 bytes of the next.
    tnCrypt::Encrypt(tnCrypt::ALGORITHM_XTEA, keystream.data(), (uint32_t)keystream.size(), key, sizeof(key));

    // Shorter buffers see a prefix of the same keystream: a tail of r bytes
    // takes the first r bytes of the next block.
    const uint32_t kLengths[] = { 0, 1, 5, 7, 8, 9, 20, 63, 64, 65, 129, 300 };
    for (uint32_t length : kLengths)
    {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Bytes plain = MakeData(length, length + 1);
        Bytes data = plain;
        EXPECT_EQ(0, tnCrypt::Encrypt(tnCrypt::ALGORITHM_XTEA, data.data(), length, key, sizeof(key)));
        // Byte i depends only on plain[i] and its position. A length of 9, for example, uses all
        // of the first block and one byte of the second.
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(plain[i] ^ keystream[i], data[i]) << "byte " << i;
        EXPECT_EQ(0, tnCrypt::Decrypt(tnCrypt::ALGORITHM_XTEA, data.data(), length, key, sizeof(key)));
        EXPECT_EQ(plain, data);
    }
}

TEST(CryptXTea, ShortKeysAreZeroPadded)
{
    const uint8_t key5[5] = { 's', 'e', 'c', 'r', 't' };
    // The 11 bytes without an initializer are zero, which makes this the padded form of key5.
    const uint8_t key16[16] = { 's', 'e', 'c', 'r', 't' };
    Bytes a(40, 0), b(40, 0), zero_key(40, 0);
    EncryptXTeaCTR(a.data(), (uint32_t)a.size(), key5, sizeof(key5));
    EncryptXTeaCTR(b.data(), (uint32_t)b.size(), key16, sizeof(key16));
    EncryptXTeaCTR(zero_key.data(), (uint32_t)zero_key.size(), 0, 0);
    EXPECT_EQ(a, b);
    // The equality above would also hold if keys were ignored altogether; this difference rules
    // that out.
    EXPECT_NE(a, zero_key);
}

TEST(CryptXTeaDeathTest, KeyLongerThan16Bytes)
{
    uint8_t data[8] = {0};
    const uint8_t key[17] = {0};
    // 17 bytes is one more than XTEA's 128-bit key. The call has to assert, not cut the key down.
    EXPECT_DEATH(EncryptXTeaCTR(data, sizeof(data), key, sizeof(key)), "keylen <= 16");
}

// ---------------------------------------------------------------- Base64

TEST(CryptBase64, RoundTripsStandardVectors)
{
    struct Case { const char* plain; const char* encoded; };
    const Case kCases[] =
    {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.plain);
        uint8_t encoded[64];
        // Filled with a nonzero byte so that the terminating zero checked below must have been
        // written by the encoder.
        memset(encoded, 'X', sizeof(encoded));
        // Passed in as the capacity of the buffer and returned as the number of bytes produced,
        // not counting the terminating zero.
        uint32_t encoded_len = sizeof(encoded);
        ASSERT_TRUE(tnCrypt::Base64Encode((const uint8_t*)c.plain, (uint32_t)strlen(c.plain), encoded, &encoded_len));
        EXPECT_EQ(std::string(c.encoded), std::string((const char*)encoded, encoded_len));
        // Terminated behind the counted bytes, also for an empty source.
        EXPECT_EQ(0, encoded[encoded_len]);

        uint8_t decoded[64];
        uint32_t decoded_len = sizeof(decoded);
        ASSERT_TRUE(tnCrypt::Base64Decode(encoded, encoded_len, decoded, &decoded_len));
        EXPECT_EQ(std::string(c.plain), std::string((const char*)decoded, decoded_len));
    }

    Bytes binary(256);
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = (uint8_t)(255 - i);
    Bytes encoded(400);
    uint32_t encoded_len = (uint32_t)encoded.size();
    ASSERT_TRUE(tnCrypt::Base64Encode(binary.data(), (uint32_t)binary.size(), encoded.data(), &encoded_len));
    // 256 bytes make 86 groups of three, the last one padded, and each group gives 4 characters:
    // 86 * 4 = 344.
    EXPECT_EQ(344u, encoded_len);
    // Exactly the decoded size: unlike the encoder, the decoder needs no room for a terminating
    // zero.
    Bytes decoded(256);
    uint32_t decoded_len = (uint32_t)decoded.size();
    ASSERT_TRUE(tnCrypt::Base64Decode(encoded.data(), encoded_len, decoded.data(), &decoded_len));
    EXPECT_EQ(binary, decoded);
}

TEST(CryptBase64, BufferSizeResults)
{
    // After the call, out_len can mean three things: the byte count on success, the capacity
    // required when the capacity passed was 0, and 0xFFFFFFFF for any other failure listed here.
    // For "foobar" the encoder asks for 9, 8 characters and the zero, but reports 8 once it
    // succeeds. An empty source succeeds even with capacity 0.
    struct Case { const char* name; bool encode; const char* input; uint32_t capacity; bool ok; uint32_t out_len; };
    const Case kCases[] =
    {
        // The encoder needs room for its terminating zero.
        { "encode, capacity 0",       true,  "foobar",   0,  false, 9 },
        { "encode, no room for zero", true,  "foobar",   8,  false, 0xFFFFFFFF },
        { "encode, exact",            true,  "foobar",   9,  true,  8 },
        { "encode empty, capacity 0", true,  "",         0,  true,  0 },
        { "decode, capacity 0",       false, "Zm9vYmFy", 0,  false, 6 },
        { "decode, one short",        false, "Zm9vYmFy", 5,  false, 0xFFFFFFFF },
        { "decode, exact",            false, "Zm9vYmE=", 5,  true,  5 },
        { "decode, bad character",    false, "Zm9v*mFy", 64, false, 0xFFFFFFFF },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        uint8_t out[64];
        uint32_t out_len = c.capacity;
        const uint8_t* input = (const uint8_t*)c.input;
        uint32_t input_len = (uint32_t)strlen(c.input);
        // Capacity 0 goes together with a null destination, which is how a caller asks for the
        // required size.
        bool ok = c.encode ? tnCrypt::Base64Encode(input, input_len, c.capacity ? out : 0, &out_len)
                           : tnCrypt::Base64Decode(input, input_len, c.capacity ? out : 0, &out_len);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.out_len, out_len);
    }
}

// ---------------------------------------------------------------- Digests

TEST(CryptDigest, MatchesCoreutils)
{
    // Pairs a command line tool with the function that must agree with it; size is the digest
    // length in bytes.
    struct Algorithm
    {
        const char* tool;
        void (*hash)(const uint8_t*, uint32_t, uint8_t*);
        uint32_t size;
    };
    const Algorithm kAlgorithms[] =
    {
        { "md5sum",    tnCrypt::HashMd5,    16 },
        { "sha1sum",   tnCrypt::HashSha1,   20 },
        { "sha256sum", tnCrypt::HashSha256, 32 },
        { "sha512sum", tnCrypt::HashSha512, 64 },
    };
    // Empty, short, just past one 128-byte block, and many blocks.
    const size_t kSizes[] = { 0, 3, 129, 100000 };

    TempDir dir;
    for (size_t size : kSizes)
    {
        Bytes data = MakeData(size, (uint32_t)size);
        // The name is the same for every size, so each round overwrites the previous input.
        std::string path = dir.File("input.bin");
        WriteFile(path, data);
        for (const Algorithm& a : kAlgorithms)
        {
            SCOPED_TRACE(testing::Message() << a.tool << " of " << size << " bytes");
            std::string reference = RunCommand(std::string(a.tool) + " '" + path + "'");
            // The tools print the digest, then a space and the file name; only the part before the
            // first space is the digest.
            reference = reference.substr(0, reference.find(' '));

            uint8_t digest[64];
            // A recognizable fill, so digest bytes the function fails to write show up as "aa" in
            // the comparison.
            memset(digest, 0xAA, sizeof(digest));
            a.hash(data.data(), (uint32_t)size, digest);
            EXPECT_EQ(reference, Hex(digest, a.size));
        }
    }
}

// ---------------------------------------------------------------- RSA

class CryptPublicKey : public testing::Test
{
protected:
    // One throwaway key pair for the suite, made by the openssl tool.
    static void SetUpTestSuite()
    {
        // Held by a static pointer because the directory must outlive the single tests: gtest
        // creates a new fixture object for each one, but runs this setup once for the suite.
        s_Dir = new TempDir();
        // The 2048 bits fix the signature length at 256 bytes, a number that SignPadded and the
        // tests below depend on. Changing the key size means changing them as well.
        RunCommand("openssl genrsa -out '" + s_Dir->File("key.pem") + "' 2048 2>/dev/null");
        // The public half is exported as binary DER, the form in which the tests pass it to
        // PublicKeyDecrypt.
        RunCommand("openssl rsa -in '" + s_Dir->File("key.pem") + "' -pubout -outform DER -out '" +
                   s_Dir->File("public.der") + "' 2>/dev/null");
        // An elliptic curve key gives a well-formed public key of the wrong kind, so the call gets
        // past parsing and fails at the RSA step.
        RunCommand("openssl ecparam -name prime256v1 -genkey -noout -out '" + s_Dir->File("ec.pem") + "' 2>/dev/null");
        RunCommand("openssl ec -in '" + s_Dir->File("ec.pem") + "' -pubout -outform DER -out '" +
                   s_Dir->File("ec_public.der") + "' 2>/dev/null");
    }

    static void TearDownTestSuite()
    {
        delete s_Dir;
        s_Dir = 0;
    }

    // PKCS#1 v1.5 type-1 signature of the raw bytes, without DigestInfo.
    static Bytes Sign(const Bytes& payload)
    {
        WriteFile(s_Dir->File("payload.bin"), payload);
        RunCommand("openssl pkeyutl -sign -inkey '" + s_Dir->File("key.pem") + "' -in '" + s_Dir->File("payload.bin") +
                   "' -out '" + s_Dir->File("signature.bin") + "'");
        return ReadFile(s_Dir->File("signature.bin"));
    }

    // The private operation on a block padded here; lets a payload exceed
    // what the tool accepts as a digest.
    static Bytes SignPadded(const Bytes& payload)
    {
        // The block is 00 01, a run of FF, 00 and then the payload, filling all 256 bytes. For 65
        // payload bytes the separating zero is at index 190 and the payload starts at 191. PKCS#1
        // requires at least 8 bytes of FF, so the payload may have at most 245 bytes.
        Bytes block(256, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[256 - payload.size() - 1] = 0x00;
        memcpy(block.data() + 256 - payload.size(), payload.data(), payload.size());
        WriteFile(s_Dir->File("block.bin"), block);
        // With padding off, "decrypting" is the bare private key operation, the same one that
        // signing applies to a padded block. The leading zero byte keeps the block's value below
        // the modulus, as RSA requires.
        RunCommand("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none -inkey '" + s_Dir->File("key.pem") +
                   "' -in '" + s_Dir->File("block.bin") + "' -out '" + s_Dir->File("signature.bin") + "'");
        return ReadFile(s_Dir->File("signature.bin"));
    }

    static Bytes PublicKey() { return ReadFile(s_Dir->File("public.der")); }

    static TempDir* s_Dir;
};

TempDir* CryptPublicKey::s_Dir = 0;

TEST_F(CryptPublicKey, RecoversSignedPayload)
{
    Bytes key = PublicKey();
    ASSERT_FALSE(key.empty());
    // 64 is the longest payload accepted; the failure test below shows 65 being refused.
    const size_t kSizes[] = { 16, 20, 32, 64 };
    for (size_t size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << size << "-byte payload");
        uint8_t digest[64];
        // The 64-byte digest is just a source of varied bytes; each round signs its first size
        // bytes.
        tnCrypt::HashSha512((const uint8_t*)"manifest", 8, digest);
        Bytes payload(digest, digest + size);
        Bytes signature = Sign(payload);
        // Also stops the test here if the openssl command produced no usable signature.
        ASSERT_EQ(256u, signature.size());

        uint8_t* out = 0;
        uint32_t out_len = 0;
        ASSERT_EQ(0, tnCrypt::PublicKeyDecrypt(key.data(), (uint32_t)key.size(), signature.data(),
                                               (uint32_t)signature.size(), &out, &out_len));
        ASSERT_TRUE(out != 0);
        EXPECT_EQ(payload, Bytes(out, out + out_len));
        // The function allocates the result, and the caller owns it and has to free it.
        free(out);
    }
}

TEST_F(CryptPublicKey, FailuresAreLogged)
{
    Bytes key = PublicKey();
    Bytes payload(32, 0x5A);
    Bytes signature = Sign(payload);
    Bytes longer = signature;
    longer.push_back(0);
    Bytes tampered = signature;
    // Flipping one bit keeps the length valid, so the call gets beyond the length check and fails
    // on the recovered block instead.
    tampered[255] ^= 0x01;
    Bytes too_long_payload = SignPadded(Bytes(65, 0x33));
    ASSERT_EQ(256u, too_long_payload.size());
    Bytes truncated_key(key.begin(), key.begin() + key.size() / 2);
    Bytes ec_key = ReadFile(s_Dir->File("ec_public.der"));

    // The length is separate from the buffer so that a row can pass 255 bytes of the 256-byte
    // signature without a copy.
    struct Case { const char* name; const Bytes* key; const Bytes* input; size_t input_len; const char* log; };
    // Rows for the RSA step pin the exact error number, and a short and a long input share one.
    // The parse row ends at the minus sign, so any negative number matches there.
    const Case kCases[] =
    {
        { "input one byte short",    &key,           &signature,        255, "rsa_alt_decrypt_public_wrap failed: -16512" },
        { "input one byte long",     &key,           &longer,           257, "rsa_alt_decrypt_public_wrap failed: -16512" },
        { "tampered signature",      &key,           &tampered,         256, "rsa_alt_decrypt_public_wrap failed: -16640" },
        { "payload above 64 bytes",  &key,           &too_long_payload, 256, "rsa_alt_decrypt_public_wrap failed: -17408" },
        { "not an RSA key",          &ec_key,        &signature,        256, "rsa_alt_decrypt_public_wrap failed: -16128" },
        { "truncated key",           &truncated_key, &signature,        256, "mbedtls_pk_parse_public_key failed: -" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Created for each case and before the call, so it holds the lines of that call alone and
        // the count of 1 can be exact.
        tnTest::LogCapture log;
        uint8_t* out = 0;
        uint32_t out_len = 0;
        EXPECT_EQ(1, tnCrypt::PublicKeyDecrypt(c.key->data(), (uint32_t)c.key->size(), c.input->data(),
                                               (uint32_t)c.input_len, &out, &out_len));
        // On failure the output pointer stays null, which leaves the caller nothing to free.
        EXPECT_TRUE(out == 0);
        ASSERT_EQ(1u, log.Size());
        // Position 0 means the line must start with this text, not merely contain it.
        EXPECT_EQ(0u, log.Line(0).find(std::string("ERROR:TLIB: Decrypt: ") + c.log)) << log.Line(0);
    }
}

// ---------------------------------------------------------------- LZ4

TEST(CryptLZ4, RoundTrip)
{
    // 65543 is just above 65535, the farthest an LZ4 match can reach back, so the data no longer
    // fits in a single window.
    const uint32_t kSizes[] = { 0, 1, 100, 65543, 1 << 20 };
    for (uint32_t size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << "size " << size);
        Bytes data = MakeData(size);
        int bound = 0;
        ASSERT_EQ(tnLZ4::RESULT_OK, tnLZ4::MaxCompressedSize((int)size, &bound));
        Bytes compressed(bound);
        int compressed_size = 0;
        // The function is not told how large the destination is, so the caller must provide at
        // least the bound from MaxCompressedSize.
        ASSERT_EQ(tnLZ4::RESULT_OK, tnLZ4::CompressBuffer(data.data(), size, compressed.data(), &compressed_size));
        // Holds for size 0 too: an empty source still yields a block of at least one byte.
        ASSERT_GT(compressed_size, 0);
        ASSERT_LE(compressed_size, bound);
        compressed.resize(compressed_size);

        // The raw library reads our blocks.
        Bytes check(size + 1);
        // The spare byte in check gives the library a real buffer when size is 0, and a block that
        // decoded to too much would show in the returned count.
        EXPECT_EQ((int)size, LZ4_decompress_safe((const char*)compressed.data(), (char*)check.data(),
                                                 compressed_size, (int)check.size()));
        check.resize(size);
        EXPECT_EQ(data, check);

        Bytes out(size + 100, 0xEE);
        int out_size = 0;
        // This variant takes a capacity, here 100 bytes more than needed, and reports how much it
        // really wrote.
        ASSERT_EQ(tnLZ4::RESULT_OK, tnLZ4::DecompressBuffer(compressed.data(), compressed_size, out.data(),
                                                            (uint32_t)out.size(), &out_size));
        ASSERT_EQ((int)size, out_size);
        EXPECT_EQ(data, Bytes(out.begin(), out.begin() + size));

        Bytes exact(size);
        // This variant takes the original size instead, which the caller must have recorded, and
        // reports no size back.
        ASSERT_EQ(tnLZ4::RESULT_OK, tnLZ4::DecompressBufferFast(compressed.data(), compressed_size, exact.data(), size));
        EXPECT_EQ(data, exact);

        // The exported functions are the same operations.
        int32_t exported_bound = 0;
        EXPECT_EQ(0, LZ4MaxCompressedSize((int32_t)size, &exported_bound));
        EXPECT_EQ(bound, exported_bound);
        Bytes exported(bound);
        int32_t exported_size = 0;
        EXPECT_EQ(0, LZ4CompressBuffer(data.data(), size, exported.data(), &exported_size));
        exported.resize(exported_size);
        EXPECT_EQ(compressed, exported);
        Bytes exported_out(size);
        // exported_size serves twice: it supplies the compressed length and is then overwritten
        // with the decompressed one.
        EXPECT_EQ(0, LZ4DecompressBuffer(exported.data(), exported_size, exported_out.data(), size, &exported_size));
        EXPECT_EQ((int32_t)size, exported_size);
        EXPECT_EQ(data, exported_out);
    }

    // And we read the raw library's blocks.
    Bytes data = MakeData(50000, 7);
    // Here the roles are swapped: the library compresses, and the recorded size of 50000 goes to
    // the decoder. The data contains both text and pseudo-random runs.
    Bytes compressed(LZ4_compressBound((int)data.size()));
    int compressed_size = LZ4_compress_default((const char*)data.data(), (char*)compressed.data(), (int)data.size(),
                                               (int)compressed.size());
    ASSERT_GT(compressed_size, 0);
    Bytes out(data.size());
    EXPECT_EQ(tnLZ4::RESULT_OK, tnLZ4::DecompressBufferFast(compressed.data(), compressed_size, out.data(),
                                                            (uint32_t)out.size()));
    EXPECT_EQ(data, out);
}

TEST(CryptLZ4, MaxCompressedSize)
{
    struct Case { int32_t size; int32_t result; int32_t bound; };
    // The bound is size + size / 255 + 16 with integer division: 255 + 1 + 16 = 272. 0x7E000000 is
    // the largest size accepted; one more, or a negative size, is refused.
    const Case kCases[] =
    {
        { 0,          tnLZ4::RESULT_OK,       16 },
        { 1,          tnLZ4::RESULT_OK,       17 },
        { 255,        tnLZ4::RESULT_OK,       272 },
        { 0x7E000000, tnLZ4::RESULT_OK,       0x7E000000 + 0x7E000000 / 255 + 16 },
        { 0x7E000001, tnLZ4::RESULT_BAD_SIZE, 0 },
        { -1,         tnLZ4::RESULT_BAD_SIZE, 0 },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        // A starting value that no row expects, which proves the call writes the bound even when
        // it refuses the size and reports 0.
        int32_t bound = 12345;
        EXPECT_EQ(c.result, LZ4MaxCompressedSize(c.size, &bound));
        EXPECT_EQ(c.bound, bound);
        int tn_bound = 12345;
        EXPECT_EQ(c.result, tnLZ4::MaxCompressedSize(c.size, &tn_bound));
        EXPECT_EQ(c.bound, tn_bound);
    }
}

TEST(CryptLZ4, SizeLimits)
{
    uint8_t source[16] = {0};
    uint8_t destination[16];
    memset(destination, 0x5C, sizeof(destination));

    int32_t out_size = 0;
    // The destination really has 16 bytes, so the oversized capacity must be refused before
    // anything is written. The fill pattern checked below confirms that.
    EXPECT_EQ(tnLZ4::RESULT_OUTPUT_TOO_LARGE,
              LZ4DecompressBuffer(source, sizeof(source), destination, tnLZ4::MAX_OUTPUT_SIZE + 1, &out_size));
    EXPECT_EQ(-1, out_size);
    EXPECT_EQ(Bytes(16, 0x5C), Bytes(destination, destination + sizeof(destination)));

    EXPECT_EQ(tnLZ4::RESULT_OUTPUT_TOO_LARGE,
              tnLZ4::DecompressBufferFast(source, sizeof(source), destination, tnLZ4::MAX_OUTPUT_SIZE + 1));
    EXPECT_EQ(Bytes(16, 0x5C), Bytes(destination, destination + sizeof(destination)));

    // Refused before any byte is read.
    out_size = 99;
    // The claimed length goes far beyond the 16 source bytes, so the call must decide on the
    // number alone. A refused compression reports size 0, while a refused decompression reports
    // -1.
    EXPECT_EQ(tnLZ4::RESULT_COMPRESS_ERROR, LZ4CompressBuffer(source, 0x7E000001, destination, &out_size));
    EXPECT_EQ(0, out_size);
    // 0x80000000 would turn negative as a signed 32-bit int, the type the LZ4 library uses for
    // sizes.
    EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, LZ4DecompressBuffer(source, 0x80000000u, destination, 16, &out_size));
    EXPECT_EQ(-1, out_size);
}

TEST(CryptLZ4, RefusesBadInput)
{
    Bytes data = MakeData(20000);
    Bytes compressed(LZ4_compressBound((int)data.size()));
    int compressed_size = 0;
    ASSERT_EQ(tnLZ4::RESULT_OK, tnLZ4::CompressBuffer(data.data(), (uint32_t)data.size(), compressed.data(),
                                                      &compressed_size));
    compressed.resize(compressed_size);
    Bytes trailing = compressed;
    trailing.push_back(0);
    // One literal, then a match reaching back 5 bytes into nothing.
    const Bytes bad_offset = { 0x10, 'a', 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    // Literal length runs past the end of the input.
    const Bytes literal_overrun = { 0xF0, 0xFF, 0xFF, 0x10, 'a', 'b' };

    // In bad_offset, token 0x10 means one literal and a match of the minimum 4 bytes; the offset
    // bytes 05 00 give 5, but only 1 byte has been output. In literal_overrun, token 0xF0 starts
    // the length at 15 and the next bytes add 255 + 255 + 16, asking for 541 literals when 2
    // remain.
    struct Case { const char* name; const Bytes* bytes; size_t size; };
    // The size is given apart from the bytes, so the truncated rows reuse the intact block and the
    // empty row passes a valid pointer with length 0.
    const Case kCases[] =
    {
        { "empty",             &compressed,      0 },
        { "truncated by one",  &compressed,      compressed.size() - 1 },
        { "truncated to half", &compressed,      compressed.size() / 2 },
        { "trailing byte",     &trailing,        trailing.size() },
        { "offset before start", &bad_offset,    bad_offset.size() },
        { "literal overrun",   &literal_overrun, literal_overrun.size() },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Larger than the real output, so no row can fail merely for lack of room.
        Bytes out(data.size() + 64);
        int out_size = 0;
        EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, tnLZ4::DecompressBuffer(c.bytes->data(), (uint32_t)c.size, out.data(),
                                                                       (uint32_t)out.size(), &out_size));
        EXPECT_LT(out_size, 0);
        // The true size is passed here, which leaves the damaged input as the only reason to fail.
        EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, tnLZ4::DecompressBufferFast(c.bytes->data(), (uint32_t)c.size,
                                                                           out.data(), (uint32_t)data.size()));
    }

    // The recorded size must be met exactly.
    Bytes out(data.size() + 1);
    // The block is intact from here on and decodes to 20000 bytes, so recorded sizes of 19999 and
    // 20001 must both fail. The buffer has 20001 bytes to cover the larger claim.
    EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, tnLZ4::DecompressBufferFast(compressed.data(), (uint32_t)compressed.size(),
                                                                       out.data(), (uint32_t)data.size() - 1));
    EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, tnLZ4::DecompressBufferFast(compressed.data(), (uint32_t)compressed.size(),
                                                                       out.data(), (uint32_t)data.size() + 1));
    int out_size = 0;
    // Too small a capacity is reported as corrupt input. RESULT_OUTPUT_TOO_LARGE appears in these
    // tests only for a capacity above MAX_OUTPUT_SIZE.
    EXPECT_EQ(tnLZ4::RESULT_CORRUPT_INPUT, tnLZ4::DecompressBuffer(compressed.data(), (uint32_t)compressed.size(),
                                                                   out.data(), (uint32_t)data.size() - 1, &out_size));
    EXPECT_LT(out_size, 0);
}
