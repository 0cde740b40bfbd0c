// Verification before live update trusts downloaded data: resource digests
// under every supported algorithm, the engine version and the signature of a
// manifest, and its references to the shipped archive.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "tlib/thread/mutex.h"
#include "liveupdate/liveupdate_test_util.h"

using namespace tnLiveUpdateTest;

namespace
{
    // A manifest record parsed from bytes; freed with the record.
    struct ParsedManifest
    {
        // The result is kept and not checked here, so each test decides what a failed parse means.
        // Objects must not be copied, since both copies would free the same messages.
        explicit ParsedManifest(const std::vector<uint8_t>& bytes)
        {
            m_Result = tnLiveUpdate::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &m_Manifest);
        }
        // The two messages are separate allocations. Each is tested by itself, so one that the
        // parse did not set is skipped.
        ~ParsedManifest()
        {
            if (m_Manifest.m_File)
                tnTDF::FreeLoadedMessage(m_Manifest.m_File);
            if (m_Manifest.m_Data)
                tnTDF::FreeLoadedMessage(m_Manifest.m_Data);
        }
        tnResource::Manifest m_Manifest;
        tnLiveUpdate::Result m_Result;
    };

    class VerifyTest : public LiveUpdateTest
    {
    protected:
        // Builds manifest bytes with other options while the bundle's own file, read through
        // ManifestPath(), stays as it was. Tests can so compare both.
        std::vector<uint8_t> Manifest(const ManifestOptions& options)
        {
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_TRUE(m_Game.ManifestFile(options, m_Game.AllUrls(), &bytes, &error)) << error;
            return bytes;
        }
    };
}

TEST_F(VerifyTest, ResourceDigestIsComparedAsHexadecimalText)
{
    // VerifyResource gets its manifest as an argument, so this test needs no running factory.
    ParsedManifest parsed(ReadFileBytes(m_Game.ManifestPath()));
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, parsed.m_Result);
    const Blob& blob = m_Game.BlobOf("/lu/lz4.textc");
    // The digest covers the payload only; the 16 bytes in front of it in a blob are left out of
    // both pointer and size.
    const uint8_t* payload = blob.m_Bytes.data() + 16;
    uint64_t size = blob.m_Bytes.size() - 16;
    std::string other = blob.m_Digest;
    // Swaps one character for another valid digit. Length and form stay right, so only the
    // comparison of the text can find the difference.
    other[10] = other[10] == '0' ? '1' : '0';

    struct Case
    {
        const char*          m_Name;
        const tnResource::Manifest* m_Manifest;
        std::string          m_Expected;
        const uint8_t*       m_Payload;
        tnLiveUpdate::Result m_Result;
        std::string          m_Log;
    };
    // The digest has 64 hexadecimal digits, two for each of its 32 bytes. Cut to 10, it fails on
    // length before any digit counts, even though those ten agree. A null manifest or payload
    // gives a result and no crash.
    const Case cases[] = {
        { "matching", &parsed.m_Manifest, blob.m_Digest, payload, tnLiveUpdate::RESULT_OK, "" },
        { "a digit differs", &parsed.m_Manifest, other, payload, tnLiveUpdate::RESULT_INVALID_RESOURCE,
          "Byte mismatch in decrypted manifest signature. Different keys used for signing?" },
        { "too short", &parsed.m_Manifest, blob.m_Digest.substr(0, 10), payload, tnLiveUpdate::RESULT_INVALID_RESOURCE,
          "Length mismatch in hash comparison. Expected 10, got 64" },
        { "no manifest", 0, blob.m_Digest, payload, tnLiveUpdate::RESULT_INVALID_RESOURCE, "" },
        { "no payload", &parsed.m_Manifest, blob.m_Digest, 0, tnLiveUpdate::RESULT_INVALID_RESOURCE, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, tnLiveUpdate::VerifyResource(c.m_Manifest, c.m_Expected.c_str(),
                                                           (uint32_t)c.m_Expected.size(), c.m_Payload, size));
        // An empty text means that the case makes no claim about the log.
        if (!c.m_Log.empty())
        {
            EXPECT_TRUE(log.Contains(c.m_Log)) << log.All();
        }
    }
}

TEST_F(VerifyTest, ManifestWithoutTheRunningEngineVersionIsRefused)
{
    ASSERT_TRUE(Start());
    ManifestOptions options;
    // Neither entry is "1.0.0-lu", the running version. Parsing still succeeds, since versions are
    // compared only in the verification.
    options.m_EngineVersions = { "0.9.0", "2.0.0" };
    ParsedManifest parsed(Manifest(options));
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, parsed.m_Result);
    tnTest::LogCapture log;
    EXPECT_EQ(tnLiveUpdate::RESULT_ENGINE_VERSION_MISMATCH, tnLiveUpdate::VerifyManifest(&parsed.m_Manifest));
    EXPECT_TRUE(log.Contains(ErrorLine("Loaded manifest does not support current engine version (1.0.0-lu)")))
        << log.All();

    // The same manifest passes once the engine is one of its versions, so the version was the only
    // obstacle.
    SetEngineVersion("2.0.0");
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::VerifyManifest(&parsed.m_Manifest));
    SetEngineVersion();
}

TEST_F(VerifyTest, EveryFailureOfTheSignatureCheckIsASignatureMismatch)
{
    ASSERT_TRUE(Start());
    ManifestOptions other_key;
    other_key.m_UseOtherKey = true;
    ManifestOptions md5;
    md5.m_SignatureHash = tnResourceTDF::HASH_MD5;

    ParsedManifest valid(ReadFileBytes(m_Game.ManifestPath()));
    ParsedManifest signed_by_other(Manifest(other_key));
    // Parsed again instead of shared with "valid", because the bytes are changed in memory.
    ParsedManifest damaged(ReadFileBytes(m_Game.ManifestPath()));
    ASSERT_GT(damaged.m_Manifest.m_File->m_Signature.m_ArrayCount, 0u);
    damaged.m_Manifest.m_File->m_Signature.m_Data[0] ^= 0x5a; // the RSA operation fails
    ParsedManifest md5_signed(Manifest(md5));
    ParsedManifest tampered(ReadFileBytes(m_Game.ManifestPath()));
    tnTDF::RepeatedField<uint8_t>& signed_data = tampered.m_Manifest.m_File->m_Data;
    // Changes the serialized bytes that were signed, not the message parsed from them. The engine
    // version therefore still matches, and the signature still decrypts, but to the digest of the
    // old bytes.
    signed_data.m_Data[signed_data.m_ArrayCount - 1] ^= 1; // changed after signing

    // The unchanged manifest has to pass first, or the failures below would prove nothing.
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::VerifyManifest(&valid.m_Manifest));
    struct Case
    {
        const char*                 m_Name;
        const tnResource::Manifest* m_Manifest;
        const char*                 m_Log;
    };
    // All four give the same result, so the log text is what shows that each stopped at its own
    // step: decrypting, comparing the digest, or choosing the algorithm.
    const Case cases[] = {
        { "another key", &signed_by_other.m_Manifest, "Decrypt: rsa_alt_decrypt_public_wrap failed" },
        { "damaged signature", &damaged.m_Manifest, "Decrypt:" },
        { "signed data changed", &tampered.m_Manifest, "Byte mismatch in decrypted manifest signature" },
        { "MD5 is no signature digest", &md5_signed.m_Manifest,
          "The algorithm specified for manifest verification hashing is not supported (1)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        EXPECT_EQ(tnLiveUpdate::RESULT_SIGNATURE_MISMATCH, tnLiveUpdate::VerifyManifest(c.m_Manifest));
        EXPECT_TRUE(log.Contains(c.m_Log)) << log.All();
    }

    // Without the public key beside the bundle.
    ASSERT_EQ(0, unlink((m_GameDir.Path() + "/game/game.public.der").c_str()));
    tnTest::LogCapture log;
    // This manifest passed above with the same bytes. That it fails now shows that the key file is
    // read for each verification and not remembered, so the removal must come last in this test.
    EXPECT_EQ(tnLiveUpdate::RESULT_SIGNATURE_MISMATCH, tnLiveUpdate::VerifyManifest(&valid.m_Manifest));
    EXPECT_TRUE(log.Contains("Failed to get size of public key for manifest verification")) << log.All();
}

TEST(LiveUpdateResult, ConvertedFromResourceResults)
{
    struct Case
    {
        tnResource::Result   m_Resource;
        tnLiveUpdate::Result m_LiveUpdate;
    };
    // The mapping is not one to one: format, TDF and I/O errors all become
    // RESULT_INVALID_RESOURCE, so the cause cannot be told from the converted value.
    const Case cases[] = {
        { tnResource::RESULT_OK, tnLiveUpdate::RESULT_OK },
        { tnResource::RESULT_SIGNATURE_MISMATCH, tnLiveUpdate::RESULT_SIGNATURE_MISMATCH },
        { tnResource::RESULT_VERSION_MISMATCH, tnLiveUpdate::RESULT_VERSION_MISMATCH },
        { tnResource::RESULT_NOT_SUPPORTED, tnLiveUpdate::RESULT_SCHEME_MISMATCH },
        { tnResource::RESULT_INVALID_DATA, tnLiveUpdate::RESULT_BUNDLED_RESOURCE_MISMATCH },
        { tnResource::RESULT_FORMAT_ERROR, tnLiveUpdate::RESULT_INVALID_RESOURCE },
        { tnResource::RESULT_TDF_ERROR, tnLiveUpdate::RESULT_INVALID_RESOURCE },
        { tnResource::RESULT_IO_ERROR, tnLiveUpdate::RESULT_INVALID_RESOURCE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(tnResource::ResultName(c.m_Resource));
        EXPECT_EQ(c.m_LiveUpdate, tnLiveUpdate::ResultFromResourceResult(c.m_Resource));
    }
}

// Resource digests of SHA-1, SHA-256 and SHA-512 (and MD5) all store and verify.
TEST_F(VerifyTest, EveryResourceHashAlgorithmStoresAndVerifies)
{
    const tnResourceTDF::HashAlgorithm algorithms[] = { tnResourceTDF::HASH_SHA1, tnResourceTDF::HASH_SHA256,
                                                        tnResourceTDF::HASH_SHA512, tnResourceTDF::HASH_MD5 };
    for (tnResourceTDF::HashAlgorithm algorithm : algorithms)
    {
        SCOPED_TRACE(HashName(algorithm));
        // The fixture or the last pass may still be using the old data folder, so everything stops
        // before the folder is switched.
        Stop();
        TempFolder home;
        // Every algorithm gets an empty data home, so nothing stored under another digest is
        // mounted. Being declared after the folder, the scope ends first, before the folder itself
        // goes.
        ScopedDataHome home_scope(home.Path());
        ManifestOptions options;
        options.m_ResourceHash = algorithm;
        BuildGame(options);
        ASSERT_TRUE(Start());
        ParsedManifest parsed(ReadFileBytes(m_Game.ManifestPath()));
        EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::VerifyManifest(&parsed.m_Manifest));
        for (const std::string& url : m_Game.LiveUpdateUrls())
        {
            SCOPED_TRACE(url);
            const Blob& blob = m_Game.BlobOf(url);
            // Two digits for each byte: 40 for the 20 bytes of SHA-1, 128 for the 64 bytes of
            // SHA-512.
            EXPECT_EQ(tnResource::HashLength(algorithm) * 2, blob.m_Digest.size());
            // Checked against the manifest the running game uses, which takes its algorithm from
            // the same options as the blobs.
            EXPECT_EQ(tnLiveUpdate::RESULT_OK,
                      tnLiveUpdate::VerifyResource(tnLiveUpdate::GetCurrentManifest(), blob.m_Digest.c_str(),
                                                   (uint32_t)blob.m_Digest.size(), blob.m_Bytes.data() + 16,
                                                   blob.m_Bytes.size() - 16));
            ASSERT_TRUE(StoreAndWait(url));
            EXPECT_EQ(Content(url), GetText(url));
        }
        // The game must let go of its files before the temporary home is removed at the end of the
        // pass.
        Stop();
    }
}

TEST_F(VerifyTest, UnknownResourceHashAlgorithmVerifiesNothing)
{
    ManifestOptions options;
    // The payload and its digest below are genuine. The refusal thus comes from the algorithm
    // alone: without a known one there is nothing to compare, and the answer must not be success.
    options.m_ResourceHash = tnResourceTDF::HASH_UNKNOWN;
    ParsedManifest parsed(Manifest(options));
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, parsed.m_Result);
    const Blob& blob = m_Game.BlobOf("/lu/stored.textc");
    tnTest::LogCapture log;
    EXPECT_EQ(tnLiveUpdate::RESULT_INVALID_RESOURCE,
              tnLiveUpdate::VerifyResource(&parsed.m_Manifest, blob.m_Digest.c_str(), (uint32_t)blob.m_Digest.size(),
                                           blob.m_Bytes.data() + 16, blob.m_Bytes.size() - 16));
    EXPECT_TRUE(log.Contains("The algorithm specified for manifest verification hashing is not supported (0)"))
        << log.All();
}

TEST_F(VerifyTest, ReferencesToTheBundleMustBeInTheFactorysArchives)
{
    ASSERT_TRUE(Start());
    ParsedManifest own(ReadFileBytes(m_Game.ManifestPath()));
    // Passes although no live-update resource has been stored: only those meant to be in the
    // bundle have to be present.
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::VerifyManifestReferences(&own.m_Manifest));

    // Another build of the game whose bundled text changed since.
    TempFolder other_dir;
    std::vector<GameFile> files = m_Files;
    // The first file is the bundled one. Its new text gives it a new digest, which the archives of
    // the running factory do not hold.
    files[0].m_Content = "bundled text, changed after publishing";
    Game other;
    std::string error;
    ASSERT_TRUE(other.Build(other_dir.Path(), files, ManifestOptions(), &error)) << error;
    ParsedManifest changed(ReadFileBytes(other.ManifestPath()));
    tnTest::LogCapture log;
    EXPECT_EQ(tnLiveUpdate::RESULT_BUNDLED_RESOURCE_MISMATCH, tnLiveUpdate::VerifyManifestReferences(&changed.m_Manifest));
    EXPECT_TRUE(log.Contains("Resource '/main/bundled.textc' (")) << log.All();

    // The check waits for the factory's load mutex.
    std::atomic<bool> locked(false);
    // Set only after the check has returned. Were it not to wait for the mutex, the holder would
    // see it true before unlocking.
    std::atomic<bool> done(false);
    std::thread holder([&]() {
        tnMutex::Mutex mutex = tnResource::GetLoadMutex(m_Factory);
        tnMutex::Lock(mutex);
        locked = true;
        tnTime::Sleep(50000);
        EXPECT_FALSE(done) << "answered while the factory was busy";
        tnMutex::Unlock(mutex);
    });
    // Without this wait the check could finish before the holder has the mutex, and the test would
    // fail by chance.
    while (!locked)
        tnTime::Sleep(1000);
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::VerifyManifestReferences(&own.m_Manifest));
    done = true;
    // The thread uses locals of this test by reference, so it has to end before they do.
    holder.join();
}

TEST(LiveUpdateVerifyDeathTest, ReferencesNeedAFactory)
{
    // An empty manifest will do, as the assertion comes before its contents matter. No fixture is
    // used, so no factory has been set. Calling without one is a programming error and stops the
    // process instead of returning a result.
    tnResource::Manifest manifest;
    EXPECT_DEATH(tnLiveUpdate::VerifyManifestReferences(&manifest), "g_LiveUpdate.m_ResourceFactory != 0");
}
