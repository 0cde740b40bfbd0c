/*
 * Tests how a resource manifest is parsed, checked against its signature, compared with an archive
 * and mapped to a support folder. A manifest is a protobuf file message whose first field holds a
 * second, separately encoded data message; the signature covers the raw bytes of that field. The
 * tests start from a packed fixture, from messages built in memory and from messages encoded by
 * protoc, so the loader is also compared with an independent implementation. Parsing does not
 * check the signature, which is why changed manifests can be loaded first and refused later by
 * VerifyManifestSignature. Many failure cases also compare the logged line, so log texts and codes
 * are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "resource/resource_archive.h"
#include "tlib/core/hash.h"
#include "resource/archive_test_util.h"

using namespace tnResourceTest;

namespace
{
    std::string GameManifestPath()
    {
        return Fixture("game/game.tmanifest");
    }

    // Returns a value, so it cannot use ASSERT; on failure it records the error and goes on to
    // return the pointer, which callers check for null before use. The caller owns the manifest
    // and passes it to DeleteManifest.
    tnResource::Manifest* LoadGameManifest()
    {
        tnResource::Manifest* manifest = 0;
        EXPECT_EQ(0, tnResource::ManifestFromFile(GameManifestPath().c_str(), &manifest));
        return manifest;
    }

    // Hashes the encoded data message exactly as stored in the file, not a re-encoding of the
    // parsed fields. Those are the bytes the signature was made over.
    std::vector<uint8_t> DataDigest(const tnResource::Manifest* manifest)
    {
        return Sha256(manifest->m_File->m_Data.m_Data, manifest->m_File->m_Data.m_ArrayCount);
    }

    // The bytes of field 1 (length-delimited) of a protobuf message, read
    // without the engine's loader.
    std::vector<uint8_t> FirstBytesField(const std::vector<uint8_t>& message)
    {
        size_t at = 0;
        // Reads a base-128 number: seven bits a byte, lowest group first, with the high bit set
        // while more follow. 0x96 0x01 gives 0x16 | (1 << 7) = 22 + 128 = 150.
        auto varint = [&]() {
            uint64_t v = 0;
            for (int shift = 0; at < message.size(); shift += 7)
            {
                uint8_t b = message[at++];
                v |= (uint64_t)(b & 0x7f) << shift;
                if (!(b & 0x80))
                    break;
            }
            return v;
        };
        while (at < message.size())
        {
            // A tag is the field number shifted left by three, plus the wire type; field 1 with
            // type 2 gives 8 + 2 = 10. Each tag is taken to be followed by a length, so the fields
            // ahead of field 1 must be length-delimited too.
            uint64_t tag = varint();
            uint64_t length = varint();
            if (tag == ((1 << 3) | 2))
                return std::vector<uint8_t>(message.begin() + at, message.begin() + at + length);
            at += length;
        }
        // Without a field 1, or with an empty message, the result is empty.
        return {};
    }
}

TEST(Manifest, PackedManifestParsesAndVerifies)
{
    LogCapture log;
    tnResource::Manifest* manifest = LoadGameManifest();
    ASSERT_NE(nullptr, manifest);
    ASSERT_NE(nullptr, manifest->m_File);
    ASSERT_NE(nullptr, manifest->m_Data);
    // Loading a manifest attaches no archive to it.
    EXPECT_EQ(nullptr, manifest->m_ArchiveIndex);

    const tnResourceTDF::ManifestHeader& header = manifest->m_Data->m_Header;
    EXPECT_EQ(0x43cb6d06, header.m_MagicNumber);
    EXPECT_EQ(4, header.m_Version);
    EXPECT_EQ(tnResourceTDF::HASH_SHA256, header.m_ResourceHashAlgorithm);
    EXPECT_EQ(tnResourceTDF::HASH_SHA256, header.m_SignatureHashAlgorithm);
    EXPECT_EQ(tnResourceTDF::SIGN_RSA, header.m_SignatureSignAlgorithm);
    // The project identifier is the 20-byte SHA-1 of the project's name, here "demo". The support
    // folder test at the end of these tests relies on the same value.
    EXPECT_EQ(Hex(Sha1("demo")), Hex(std::vector<uint8_t>(header.m_ProjectIdentifier.m_Data.m_Data,
                                                           header.m_ProjectIdentifier.m_Data.m_Data + 20)));
    ASSERT_EQ(2u, manifest->m_Data->m_EngineVersions.m_ArrayCount);
    const tnTDF::RepeatedField<uint8_t>& version = manifest->m_Data->m_EngineVersions[0].m_Data;
    EXPECT_EQ(Hex(Sha1("1.0.0-test")), Hex(std::vector<uint8_t>(version.m_Data, version.m_Data + version.m_ArrayCount)));
    EXPECT_EQ(16u, manifest->m_File->m_ArchiveIdentifier.m_ArrayCount);

    // Sorted by url_hash, each the hash of its url, each digest that of the file.
    const tnTDF::RepeatedField<tnResourceTDF::ResourceEntry>& resources = manifest->m_Data->m_Resources;
    ASSERT_EQ(8u, resources.m_ArrayCount);
    for (uint32_t i = 0; i < resources.m_ArrayCount; ++i)
    {
        const tnResourceTDF::ResourceEntry& e = resources[i];
        SCOPED_TRACE(e.m_Url);
        // Recomputes the hash from the url, so an entry whose stored hash and url disagree is
        // caught.
        EXPECT_EQ(tnHashString64(e.m_Url), e.m_UrlHash);
        if (i > 0)
        {
            // The comparison is strict, so two entries with the same hash would fail as well as
            // two in the wrong order.
            EXPECT_LT(resources[i - 1].m_UrlHash, e.m_UrlHash);
        }
        // Compares the whole field, so an entry that also carried the excluded bit would fail.
        EXPECT_EQ(tnResourceTDF::BUNDLED, e.m_Flags);
        std::vector<uint8_t> content = ReadBytes(GameSourceFolder() + e.m_Url);
        EXPECT_EQ(Hex(Sha256(content.data(), content.size())),
                  Hex(std::vector<uint8_t>(e.m_Hash.m_Data.m_Data, e.m_Hash.m_Data.m_Data + e.m_Hash.m_Data.m_ArrayCount)));
        // The lookup goes by url hash and has to return the position in m_Resources. An unknown
        // hash gives -1, which is why results are checked for being non-negative before they are
        // cast to an unsigned index.
        EXPECT_EQ((int32_t)i, tnResource::GetManifestEntryIndex(manifest, e.m_UrlHash));
    }
    EXPECT_EQ(-1, tnResource::GetManifestEntryIndex(manifest, tnHashString64("/main/missing.goc")));

    // Dependants are indices of the entries a resource needs.
    int32_t collection = tnResource::GetManifestEntryIndex(manifest, tnHashString64("/main/main.collectionc"));
    ASSERT_GE(collection, 0);
    const tnTDF::RepeatedField<uint32_t>& dependants = resources[(uint32_t)collection].m_Dependants;
    ASSERT_EQ(2u, dependants.m_ArrayCount);
    // The stored numbers are positions in this manifest's sorted list. They are resolved through
    // resources here, because the positions follow from the url hashes and would shift if files
    // were added.
    EXPECT_STREQ("/main/player.goc", resources[dependants[0]].m_Url);
    EXPECT_STREQ("/main/level.goc", resources[dependants[1]].m_Url);

    std::vector<uint8_t> digest = DataDigest(manifest);
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::VerifyManifestSignature(PublicKeyFolder().c_str(), manifest,
                                                                         digest.data(), (uint32_t)digest.size()));
    // A manifest that loads and verifies must do so without logging an error.
    EXPECT_EQ(0u, log.Count("ERROR"));
    tnResource::DeleteManifest(manifest);
}

// Decodes the packed manifest with protoc and the schema in the source tree, so a mistake shared
// by the packer and the engine's loader cannot hide itself.
TEST(Manifest, PackedManifestDecodesWithProtoc)
{
    TempDir dir;
    std::string text = dir.Path() + "/file.txt";
    std::vector<std::string> decode_file = { TN_PROTOC, std::string("-I") + TN_SOURCE_ROOT,
                                             "--decode=tnResourceTDF.manifest_file", "resource/resource.proto" };
    ASSERT_EQ(0, RunProgram(decode_file, GameManifestPath(), text));
    EXPECT_NE(std::string::npos, ReadText(text).find("signature: \""));
    EXPECT_NE(std::string::npos, ReadText(text).find("archive_identifier: \""));

    std::string data_path = dir.Path() + "/data.bin";
    // To protoc the data message is an opaque bytes field inside the file message, so it is cut
    // out and decoded in a second run with its own message type.
    WriteBytes(data_path, FirstBytesField(ReadBytes(GameManifestPath())));
    std::vector<std::string> decode_data = { TN_PROTOC, std::string("-I") + TN_SOURCE_ROOT,
                                             "--decode=tnResourceTDF.manifest_data", "resource/resource.proto" };
    ASSERT_EQ(0, RunProgram(decode_data, data_path, text));
    std::string decoded = ReadText(text);
    // 1137405190 is 0x43cb6d06 in decimal, the magic number the parsing test expects. The
    // dependants line is matched without a number because the index depends on the order of the
    // hashes.
    const char* expected[] = {
        "magic_number: 1137405190", "version: 4", "resource_hash_algorithm: HASH_SHA256",
        "signature_sign_algorithm: SIGN_RSA", "url: \"/main/main.collectionc\"", "url: \"/shared/util.luac\"",
        "flags: 1", "dependants: ",
    };
    for (const char* e : expected)
    {
        SCOPED_TRACE(e);
        EXPECT_NE(std::string::npos, decoded.find(e));
    }
}

TEST(Manifest, SchemaIsRegisteredWithHeaderDefaults)
{
    // Builds the registry before the lookups below search it by name and by hash.
    tnTDF::BuildDescriptorRegistry();
    EXPECT_EQ(tnResourceTDF::ManifestFile::m_TDFDescriptor, tnTDF::FindDescriptorByName("manifest_file"));
    EXPECT_EQ(tnResourceTDF::ManifestData::m_TDFDescriptor,
              tnTDF::FindDescriptorByHash(tnResourceTDF::ManifestData::m_TDFDescriptorHash));

    // Encoded by protoc without the optional header fields 3 to 5.
    TempDir dir;
    // The text leaves out both hash algorithms and the signing algorithm. protoc writes no bytes
    // for unset optional fields, so the values checked below can come only from the defaults the
    // loader applies.
    dir.Write("data.txt", "header { magic_number: 1137405190 version: 4 project_identifier { data: \"demo\" } }\n"
                          "resources { url: \"/a.nodec\" url_hash: 1 hash { data: \"x\" } flags: 1 }\n");
    std::string encoded = dir.Path() + "/data.bin";
    ASSERT_EQ(0, RunProgram({ TN_PROTOC, std::string("-I") + TN_SOURCE_ROOT, "--encode=tnResourceTDF.manifest_data",
                              "resource/resource.proto" },
                            dir.Path() + "/data.txt", encoded));
    // protoc encoded the data message alone; ParseManifestMessages expects it wrapped in a file
    // message.
    std::vector<uint8_t> bytes = ManifestFileBytes(ReadBytes(encoded));
    tnResource::Manifest manifest;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::ParseManifestMessages(bytes.data(), (uint32_t)bytes.size(), &manifest));
    const tnResourceTDF::ManifestHeader& header = manifest.m_Data->m_Header;
    EXPECT_EQ(tnResourceTDF::HASH_SHA256, header.m_ResourceHashAlgorithm);
    EXPECT_EQ(tnResourceTDF::HASH_SHA256, header.m_SignatureHashAlgorithm);
    EXPECT_EQ(tnResourceTDF::SIGN_RSA, header.m_SignatureSignAlgorithm);
    EXPECT_EQ(0u, manifest.m_Data->m_EngineVersions.m_ArrayCount);
    ASSERT_EQ(1u, manifest.m_Data->m_Resources.m_ArrayCount);
    EXPECT_STREQ("/a.nodec", manifest.m_Data->m_Resources[0].m_Url);
    // This manifest is a local variable, so its two messages are freed one by one rather than
    // through DeleteManifest, which the other tests use on manifests the loader allocated.
    tnTDF::FreeLoadedMessage(manifest.m_File);
    tnTDF::FreeLoadedMessage(manifest.m_Data);

    // A required field missing: the header's project identifier.
    LogCapture log;
    dir.Write("data.txt", "header { magic_number: 1137405190 version: 4 }\n");
    // protoc only warns about a missing required field and still writes the rest, so the run
    // succeeds and the refusal has to come from the engine's loader.
    ASSERT_EQ(0, RunProgram({ TN_PROTOC, std::string("-I") + TN_SOURCE_ROOT, "--encode=tnResourceTDF.manifest_data",
                              "resource/resource.proto" },
                            dir.Path() + "/data.txt", encoded));
    bytes = ManifestFileBytes(ReadBytes(encoded));
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, tnResource::ParseManifestMessages(bytes.data(), (uint32_t)bytes.size(), &manifest));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to parse Manifest data (5)")));
}

// Covers both parsing stages. The same garbage is used once as the whole file and once as the data
// inside a well-formed file, and the log tells the stages apart: "Failed to parse Manifest" for
// the outer message, "Failed to parse Manifest data" for the inner one. Empty input gives code 5,
// as a missing required field does, because a message with no bytes lacks its required fields;
// garbage gives code 2.
TEST(Manifest, HeaderAndParseFailures)
{
    ManifestCase version3;
    version3.m_Version = 3;
    ManifestCase other_magic;
    other_magic.m_Magic = 0x12345678;
    std::vector<uint8_t> garbage = { 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01 };

    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        tnResource::Result   m_Result;
        const char*          m_Line;
    };
    const Case cases[] = {
        { "version 3", ManifestFileBytes(ManifestDataBytes(version3)), tnResource::RESULT_VERSION_MISMATCH,
          "Manifest version mismatch (expected '4', actual '3')" },
        { "other magic", ManifestFileBytes(ManifestDataBytes(other_magic)), tnResource::RESULT_FORMAT_ERROR,
          "Manifest format mismatch (expected '43cb6d06', actual '12345678')" },
        { "data is no manifest_data", ManifestFileBytes(garbage), tnResource::RESULT_TDF_ERROR,
          "Failed to parse Manifest data (2)" },
        { "file is no manifest_file", garbage, tnResource::RESULT_TDF_ERROR, "Failed to parse Manifest (2)" },
        { "empty data", ManifestFileBytes({}), tnResource::RESULT_TDF_ERROR, "Failed to parse Manifest data (5)" },
        { "empty file", {}, tnResource::RESULT_TDF_ERROR, "Failed to parse Manifest (5)" },
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Cleared for each case, so a line left by an earlier one cannot satisfy this check.
        log.Clear();
        tnResource::Manifest manifest;
        EXPECT_EQ(c.m_Result, tnResource::ParseManifestMessages(c.m_Bytes.data(), (uint32_t)c.m_Bytes.size(), &manifest));
        EXPECT_TRUE(log.Contains(ErrorLine(c.m_Line))) << log.All();
        // Nothing is kept (and, under the sanitizers, nothing leaks).
        EXPECT_EQ(nullptr, manifest.m_File);
        EXPECT_EQ(nullptr, manifest.m_Data);

        // Starts as a non-null dummy, so finding null afterwards proves that the call wrote to it
        // on failure.
        tnResource::Manifest* out = (tnResource::Manifest*)1;
        // ManifestFromBuffer answers -2 for each of these cases, although ParseManifestMessages
        // tells them apart by result. A file that cannot be read gives -2 as well.
        EXPECT_EQ(-2, tnResource::ManifestFromBuffer(c.m_Bytes.data(), (uint32_t)c.m_Bytes.size(), &out));
        EXPECT_EQ(nullptr, out);
    }

    tnResource::Manifest* out = 0;
    EXPECT_EQ(-2, tnResource::ManifestFromFile("/nonexistent/game.tmanifest", &out));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to read manifest /nonexistent/game.tmanifest (-2)")));
}

// Each case spoils one thing: the data, the signing key, the checking key, the digest length or
// the key file. The result and the log line then show at which step the verification stopped.
TEST(Manifest, SignatureFailures)
{
    TempDir dir;
    LogCapture log;
    tnResource::Manifest* manifest = LoadGameManifest();
    ASSERT_NE(nullptr, manifest);
    std::vector<uint8_t> digest = DataDigest(manifest);
    std::vector<uint8_t> signature(manifest->m_File->m_Signature.m_Data,
                                   manifest->m_File->m_Signature.m_Data + manifest->m_File->m_Signature.m_ArrayCount);

    // The same signature over data changed after signing.
    ManifestCase manifest_case;
    // A default ManifestCase gives well-formed data that differs from the fixture's. Paired with
    // the fixture's signature, it parses without error and fails only when the signature is
    // compared.
    std::vector<uint8_t> changed_data = ManifestDataBytes(manifest_case);
    std::vector<uint8_t> changed = ManifestFileBytes(changed_data, signature);
    tnResource::Manifest* tampered = 0;
    ASSERT_EQ(0, tnResource::ManifestFromBuffer(changed.data(), (uint32_t)changed.size(), &tampered));
    // The digest matches the changed data, so the mismatch found later lies between data and
    // signature and not in a wrong digest from the caller.
    std::vector<uint8_t> changed_digest = Sha256(changed_data.data(), changed_data.size());

    // Data signed with another key.
    std::string digest_path = dir.Path() + "/digest.bin";
    std::string other_path = dir.Path() + "/other.sig";
    WriteBytes(digest_path, digest);
    // pkeyutl signs its input as it stands, without hashing it first, so it is given the finished
    // digest. The signature then decrypts to the 32 digest bytes themselves.
    ASSERT_EQ(0, RunProgram({ TN_OPENSSL, "pkeyutl", "-sign", "-inkey", SignKey("other"), "-in", digest_path, "-out",
                              other_path }));
    std::vector<uint8_t> other_file = ManifestFileBytes(
        std::vector<uint8_t>(manifest->m_File->m_Data.m_Data, manifest->m_File->m_Data.m_Data + manifest->m_File->m_Data.m_ArrayCount),
        ReadBytes(other_path));
    tnResource::Manifest* other = 0;
    ASSERT_EQ(0, tnResource::ManifestFromBuffer(other_file.data(), (uint32_t)other_file.size(), &other));

    // The folder is never created. The expected line shows that the verifier appends
    // /game.public.der to the folder it is given.
    std::string missing_folder = dir.Path() + "/nokey";
    std::string missing_line = "Failed to get size of public key for manifest verification (-2) at path: " +
                               missing_folder + "/game.public.der";
    // m_Manifest is borrowed, so the three manifests are deleted only after the loop over the
    // cases has ended.
    struct Case
    {
        const char*                 m_Name;
        const tnResource::Manifest* m_Manifest;
        std::string                 m_Folder;
        std::vector<uint8_t>        m_Digest;
        tnResource::Result          m_Result;
        std::string                 m_Line;
    };
    // With the right key the signature decrypts to 32 bytes, and the failure comes from the
    // comparison with the caller's digest. That is why a digest cut to 20 bytes gives "Expected
    // 20, got 32": the expected length is the caller's, the other is the decrypted one. With a
    // wrong key the decryption itself fails, so the result is RESULT_INVALID_DATA instead of
    // RESULT_FORMAT_ERROR.
    const Case cases[] = {
        { "data changed after signing", tampered, PublicKeyFolder(), changed_digest, tnResource::RESULT_FORMAT_ERROR,
          "Byte mismatch in decrypted manifest signature. Different keys used for signing?" },
        // The unpadding refuses a block made with another key before any byte is compared.
        { "signed with another key", other, PublicKeyFolder(), digest, tnResource::RESULT_INVALID_DATA,
          "Decrypt: rsa_alt_decrypt_public_wrap failed:" },
        { "checked against another key", manifest, PublicKeyFolder("other"), digest, tnResource::RESULT_INVALID_DATA,
          "Decrypt: rsa_alt_decrypt_public_wrap failed:" },
        { "digest of another length", manifest, PublicKeyFolder(), std::vector<uint8_t>(digest.begin(), digest.begin() + 20),
          tnResource::RESULT_FORMAT_ERROR, "Length mismatch in hash comparison. Expected 20, got 32" },
        { "missing key file", manifest, missing_folder, digest, tnResource::RESULT_IO_ERROR, missing_line },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        log.Clear();
        EXPECT_EQ(c.m_Result, tnResource::VerifyManifestSignature(c.m_Folder.c_str(), c.m_Manifest, c.m_Digest.data(),
                                                                  (uint32_t)c.m_Digest.size()));
        EXPECT_TRUE(log.Contains(c.m_Line)) << log.All();
    }

    tnResource::DeleteManifest(other);
    tnResource::DeleteManifest(tampered);
    tnResource::DeleteManifest(manifest);
}

// Pins the small helpers on their own: hex output at awkward buffer sizes, digest lengths by
// algorithm number, known digests, and the order of arguments in a comparison.
TEST(Manifest, DigestHelpers)
{
    const uint8_t bytes[] = { 0x0a, 0xff, 0x10 };
    // m_Size is the size of the output buffer and includes the terminator. Three bytes need 3 * 2
    // + 1 = 7; a size of 6 leaves room for five digits and cuts the last byte in half, and a size
    // of 1 leaves just the empty string.
    struct HexCase { uint32_t m_Size; const char* m_Text; };
    const HexCase hex_cases[] = { { 7, "0aff10" }, { 6, "0aff1" }, { 2, "0" }, { 1, "" }, { 100, "0aff10" } };
    for (const HexCase& c : hex_cases)
    {
        SCOPED_TRACE(c.m_Size);
        char out[100];
        // Filled with a visible character, so a terminator that was not written cannot pass as one
        // that was already there.
        memset(out, 'x', sizeof(out));
        tnResource::BytesToHexString(bytes, 3, out, c.m_Size);
        EXPECT_STREQ(c.m_Text, out);
    }
    char untouched = 'x';
    // With size 0 there is no room even for the terminator, so nothing may be written. The null
    // buffer in the call after next must be tolerated although the size given with it is 7.
    tnResource::BytesToHexString(bytes, 3, &untouched, 0);
    EXPECT_EQ('x', untouched);
    tnResource::BytesToHexString(bytes, 3, 0, 7);

    struct LengthCase { int m_Algorithm; uint32_t m_Length; };
    // 0 and 5 lie on either side of the algorithms that have a digest and give length 0. Both
    // functions must agree on every row.
    const LengthCase length_cases[] = { { 0, 0 }, { 1, 16 }, { 2, 20 }, { 3, 32 }, { 4, 64 }, { 5, 0 } };
    for (const LengthCase& c : length_cases)
    {
        EXPECT_EQ(c.m_Length, tnResource::HashLength((tnResourceTDF::HashAlgorithm)c.m_Algorithm)) << c.m_Algorithm;
        EXPECT_EQ(c.m_Length, tnResource::DigestLength(c.m_Algorithm)) << c.m_Algorithm;
    }

    // Digests of "abc"; an algorithm the enumeration lacks leaves the buffer alone.
    struct DigestCase { int32_t m_Algorithm; const char* m_Hex; };
    const DigestCase digest_cases[] = {
        { 1, "900150983cd24fb0d6963f7d28e17f72" },
        { 2, "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { 4, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        { 0, "" },
        { 5, "" },
    };
    for (const DigestCase& c : digest_cases)
    {
        SCOPED_TRACE(c.m_Algorithm);
        uint8_t digest[64];
        // The fill pattern shows whether the buffer was touched: for an algorithm without a digest
        // the first byte must still be 0xee.
        memset(digest, 0xee, sizeof(digest));
        uint32_t length = tnResource::ComputeDigest(c.m_Algorithm, "abc", 3, digest);
        // Two hex digits stand for one byte, so the 40 digits of algorithm 2 mean a length of 20.
        EXPECT_EQ(strlen(c.m_Hex) / 2, length);
        // The longest digest has 64 bytes: 64 * 2 digits and a terminator make 129.
        char hex[129];
        tnResource::BytesToHexString(digest, length, hex, sizeof(hex));
        EXPECT_STREQ(c.m_Hex, hex);
        if (length == 0)
        {
            EXPECT_EQ(0xee, digest[0]);
        }
    }
    // A loaded field may hold any int32, not only the enumeration's values.
    const int32_t stored[] = { 2, 11, -1, 0x7fffffff };
    const uint32_t lengths[] = { 20, 0, 0, 0 };
    for (size_t i = 0; i < 4; ++i)
    {
        tnResourceTDF::HashAlgorithm field;
        // Copies the raw int32 into the enum's storage, as a loaded message could hold it. Casting
        // a number outside the range of an enum that has no fixed underlying type is undefined in
        // C++, so memcpy is used instead.
        memcpy(&field, &stored[i], sizeof(field));
        EXPECT_EQ(lengths[i], tnResource::HashLengthOfField(field)) << stored[i];
    }

    LogCapture log;
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::CompareDigests("abc", 3, "abc", 3));
    // The first digest is the one found and the second the one expected, so comparing 4 bytes with
    // 3 logs "Expected 3, got 4". Lengths are compared before bytes: the first three bytes agree
    // here and the call still fails.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::CompareDigests("abcd", 4, "abc", 3));
    EXPECT_TRUE(log.Contains(ErrorLine("Length mismatch in hash comparison. Expected 3, got 4")));
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::CompareDigests("abd", 3, "abc", 3));
    EXPECT_TRUE(log.Contains(ErrorLine("Byte mismatch in decrypted manifest signature. Different keys used for signing?")));
}

// Checks that bundled manifest entries are present in the archive, first with a packed project and
// then with single entries made by hand. Presence goes by content digest and not by url: in the
// first case an entry named /missing.nodec passes because it carries the digest of a.nodec.
TEST(Manifest, VerifyResourcesBundled)
{
    TempDir dir;
    LogCapture log;
    dir.Write("game/a.nodec", "a");
    dir.Write("game/b.nodec", "b");
    dir.Write("game/late.nodec", "fetched later");
    // Packs the folder with one file excluded: its entry is in the manifest, but its content is
    // not in the archive.
    Pack(dir.Path() + "/game", dir.Path() + "/game", { "--exclude", "/late.nodec" });

    tnResource::Manifest* manifest = 0;
    ASSERT_EQ(0, tnResource::ManifestFromFile((dir.Path() + "/game.tmanifest").c_str(), &manifest));
    tnResource::HArchiveIndexContainer archive = 0;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, tnResource::LoadArchiveIndex((dir.Path() + "/game.arci").c_str(),
                                                                          (dir.Path() + "/game.arcd").c_str(), &archive));
    // LoadArchiveIndex is called directly here, so the test sets the container's functions itself
    // before the lookups, and before UnloadArchives at the end.
    archive->m_FindEntry = tnResource::BundleFindEntry;
    archive->m_Read = tnResource::BundleReadEntry;
    archive->m_Unload = tnResource::BundleUnloadArchive;

    // The excluded entry is not in the archive and is not asked for.
    int32_t late = tnResource::GetManifestEntryIndex(manifest, tnHashString64("/late.nodec"));
    ASSERT_GE(late, 0);
    // Compares the whole field, so the bundled bit must be absent from an excluded entry.
    EXPECT_EQ((uint32_t)tnResourceTDF::EXCLUDED, manifest->m_Data->m_Resources[(uint32_t)late].m_Flags);
    EXPECT_EQ(0, tnResource::VerifyResourcesBundled(archive, manifest));

    std::vector<uint8_t> missing = Sha256(std::string("missing"));
    std::vector<uint8_t> present = Sha256(std::string("a"));
    std::string missing_line = "Resource '/missing.nodec' (" + Hex(missing) +
                               ") is expected to be in the bundle was not found.\n"
                               "Resource was modified between publishing the bundle and publishing the manifest?";
    struct Case
    {
        const char*          m_Name;
        // A bit set: 1 is bundled, 2 is excluded, and 3 has both, in which case excluded wins and
        // the entry is skipped.
        uint32_t             m_Flags;
        std::vector<uint8_t> m_Digest;
        int                  m_Result;
    };
    const Case cases[] = {
        { "bundled and present", 1, present, 0 },
        { "bundled and missing", 1, missing, -1 },
        { "bundled and excluded is not checked", 3, missing, 0 },
        { "excluded is not checked", 2, missing, 0 },
        { "digest shorter than the algorithm's", 1, std::vector<uint8_t>(present.begin(), present.begin() + 8), -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        log.Clear();
        tnResourceTDF::ResourceEntry entry;
        // Zeroes the entry, so the fields this test does not set, such as the dependants, are
        // empty rather than indeterminate.
        memset(&entry, 0, sizeof(entry));
        entry.m_Url = "/missing.nodec";
        entry.m_UrlHash = tnHashString64(entry.m_Url);
        entry.m_Hash.m_Data = Bytes(c.m_Digest);
        entry.m_Flags = c.m_Flags;
        // Checks a list of one entry; 32 is the digest length of SHA-256, with which both digests
        // were made.
        EXPECT_EQ(c.m_Result, tnResource::VerifyResourcesBundled(archive, &entry, 1, 32));
        if (c.m_Result == 0)
        {
            // Skipping an entry or finding it must leave the log empty, without even a warning.
            EXPECT_EQ(0u, log.Size());
        }
    }
    log.Clear();
    tnResourceTDF::ResourceEntry entry;
    memset(&entry, 0, sizeof(entry));
    entry.m_Url = "/missing.nodec";
    // m_UrlHash stays 0 here and the outcome is the same as for the missing case above. The
    // message takes the url from the entry and prints the digest in hex.
    entry.m_Hash.m_Data = Bytes(missing);
    entry.m_Flags = tnResourceTDF::BUNDLED;
    EXPECT_EQ(-1, tnResource::VerifyResourcesBundled(archive, &entry, 1, 32));
    EXPECT_TRUE(log.Contains(ErrorLine(missing_line))) << log.All();

    // The archive goes through UnloadArchives and the manifest through DeleteManifest:
    // VerifyResourcesBundled ties neither to the other, so both have to be released here.
    tnResource::UnloadArchives(archive);
    tnResource::DeleteManifest(manifest);
}

// The folder's name is the project identifier in hex, placed under the data home.
TEST(Manifest, SupportPathOfTheProject)
{
    DataHome home;
    LogCapture log;
    tnResource::Manifest* manifest = LoadGameManifest();
    ASSERT_NE(nullptr, manifest);
    char path[1024];
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetManifestSupportPath(manifest, path, sizeof(path)));
    // The name is the SHA-1 of "demo", the same identifier the parsing test finds in the fixture's
    // header: 20 bytes give 40 digits.
    std::string expected = home.Path() + "/89e495e7941cf9e40e6980d14a16bf023ccd4c91";
    EXPECT_EQ(expected, std::string(path));
    struct stat st;
    // The call has to create the folder and not merely compose its path.
    EXPECT_EQ(0, stat(path, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    tnResource::DeleteManifest(manifest);

    // A project identifier shorter than the 20 bytes that name the folder.
    ManifestCase manifest_case;
    // Three bytes give the six digits "89e495" in the error line. The short identifier is no
    // parsing error, so the manifest loads, and it is refused only when the folder is asked for.
    manifest_case.m_ProjectIdentifier = std::vector<uint8_t>{ 0x89, 0xe4, 0x95 };
    std::vector<uint8_t> bytes = ManifestFileBytes(ManifestDataBytes(manifest_case));
    // Reuses the pointer, whose earlier manifest has been deleted just above, so the new one needs
    // its own DeleteManifest.
    ASSERT_EQ(0, tnResource::ManifestFromBuffer(bytes.data(), (uint32_t)bytes.size(), &manifest));
    EXPECT_EQ(tnResource::RESULT_IO_ERROR, tnResource::GetManifestSupportPath(manifest, path, sizeof(path)));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed get application support path for \"89e495\", result = -21")));
    tnResource::DeleteManifest(manifest);
}
