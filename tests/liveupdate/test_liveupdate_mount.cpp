// What the next start makes of stored live-update data: zip references and
// index archives found, renamed, cleaned up or mounted; zips verified and
// read in place; the bundle version that binds a stored manifest.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include "liveupdate/liveupdate_test_util.h"

using namespace tnLiveUpdateTest;

namespace
{
    const char* const LIVE_UPDATE_URLS[] = { "/lu/stored.textc", "/lu/lz4.textc", "/lu/xtea.textc", "/lu/both.textc" };

    // Writes past the limit fail (with EFBIG, not a signal) while it lives,
    // as they would on a full disk.
    class FileSizeLimit
    {
    public:
        // The limit belongs to the whole process, so it also holds for writes made on other
        // threads, such as the live-update worker's. An object of this class should therefore live
        // only around the step that is meant to fail.
        explicit FileSizeLimit(rlim_t bytes)
        {
            // Ignoring the signal has to come before the limit is lowered: the default action of
            // SIGXFSZ ends the process, while an ignored one lets write() return an error.
            m_Handler = signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &m_Saved);
            struct rlimit limited = m_Saved;
            // Only the soft limit is lowered. The hard limit stays as it was, so the destructor
            // can raise the soft limit again without privileges.
            limited.rlim_cur = bytes;
            m_Set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
            EXPECT_TRUE(m_Set);
        }
        ~FileSizeLimit()
        {
            // If the limit was never set there is nothing to undo.
            if (m_Set)
                setrlimit(RLIMIT_FSIZE, &m_Saved);
            // The handler comes back after the limit, so no write can meet the lowered limit while
            // the default action is in force.
            signal(SIGXFSZ, m_Handler);
        }

    private:
        struct rlimit m_Saved;
        void (*m_Handler)(int);
        bool m_Set;
    };

    class MountTest : public LiveUpdateTest
    {
    protected:
        // The zip lies in the game's folder, not in the live-update folder, so
        // RemoveTree(Folder()) and the start's clean-up of index files leave it alone.
        std::string ZipPath(const char* name = "update.zip") const { return m_GameDir.Path() + "/" + name; }

        // Besides the blobs of the given URLs, "extra" adds entries with a free choice of name and
        // bytes; tests use it for folders, wrong contents and short entries. A failed ASSERT_TRUE
        // leaves only this helper, not the test that called it.
        void MakeZip(const std::string& path, const std::vector<std::string>& urls, bool deflate = true,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra = {})
        {
            std::string error;
            ASSERT_TRUE(m_Game.MakeZip(path, urls, deflate, extra, &error)) << error;
        }

        JobResult StoreZip(const std::string& path)
        {
            // The callee gets a bare pointer for an asynchronous job, so the fixture keeps the
            // text alive. Each string has its own allocation: a growing vector would otherwise
            // move short strings, and with them the characters the pointer refers to.
            m_KeptTexts.push_back(std::make_unique<std::string>(path));
            JobResult result;
            EXPECT_EQ(tnLiveUpdate::RESULT_OK,
                      tnLiveUpdate::StoreArchiveAsync(m_KeptTexts.back()->c_str(), OnJob, &result));
            // The callback writes to the local result through its address, so the wait has to
            // finish before the result is copied out and the local goes away.
            EXPECT_GT(WaitFor(result), 0);
            return result;
        }

        // Returns the manifest as serialized bytes covering all URLs of the game. The bundle's own
        // manifest file is not used, so options can differ from the bundle's without changing what
        // the next start reads there.
        std::vector<uint8_t> ParsedManifestBytes(const ManifestOptions& options)
        {
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_TRUE(m_Game.ManifestFile(options, m_Game.AllUrls(), &bytes, &error)) << error;
            return bytes;
        }

        // Parses and stores a manifest as a script's store_manifest would.
        void StoreManifest(const ManifestOptions& options)
        {
            std::vector<uint8_t> bytes = ParsedManifestBytes(options);
            tnResource::Manifest manifest;
            ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &manifest));
            EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreManifest(&manifest));
            // The parsed messages belong to the caller, and the store does not take them over:
            // both are freed here, separately.
            tnTDF::FreeLoadedMessage(manifest.m_File);
            tnTDF::FreeLoadedMessage(manifest.m_Data);
        }

        // Tells which manifest is in use. Tests give the stored and the new bundle manifest
        // different numbers of engine versions, so 2 or 3 identifies the one the factory took.
        uint32_t EngineVersionCount()
        {
            return tnResource::GetManifest(m_Factory)->m_Data->m_EngineVersions.m_ArrayCount;
        }
    };
}

TEST_F(MountTest, ZipIsVerifiedStoredAndReadInPlaceAtTheNextStart)
{
    const bool deflate_modes[] = { false, true };
    for (bool deflate : deflate_modes)
    {
        SCOPED_TRACE(deflate ? "deflated entries" : "stored entries");
        // The second pass would otherwise find the reference and the zip mounted by the first.
        RemoveTree(Folder());
        ASSERT_TRUE(Start());
        // An index archive of this run, which the zip replaces.
        ASSERT_TRUE(StoreAndWait("/lu/stored.textc"));

        std::string zip = ZipPath(deflate ? "deflated.zip" : "stored.zip");
        std::vector<std::string> urls(std::begin(LIVE_UPDATE_URLS), std::end(LIVE_UPDATE_URLS));
        // The entry "sub/" has no bytes and no digest for a name, as zip tools write for folders.
        // It must not fail the verification.
        MakeZip(zip, urls, deflate, { { "sub/", {} } });
        {
            tnTest::LogCapture log;
            JobResult result = StoreZip(zip);
            EXPECT_TRUE(result.m_Ok);
            EXPECT_TRUE(log.Contains(InfoLine("Archive verification OK"))) << log.All();
            EXPECT_TRUE(log.Contains(InfoLine("Stored reference to '" + zip + "' in '" +
                                              InFolder("liveupdate.ref.tmp") + "'")));
        }
        std::vector<uint8_t> reference = ReadFileBytes(InFolder("liveupdate.ref.tmp"));
        EXPECT_EQ(zip, std::string(reference.begin(), reference.end())) << "the path, no terminator";
        EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/lz4.textc")) << "mounted at the next start only";
        // The store only records the reference. The index archive stays in place, and goes at the
        // restart below.
        EXPECT_TRUE(FileExists(InFolder("liveupdate.arci")));

        tnTest::LogCapture log;
        ASSERT_TRUE(Restart());
        EXPECT_TRUE(log.Contains(InfoLine("Found " + InFolder("liveupdate.ref.tmp")))) << log.All();
        EXPECT_TRUE(log.Contains(InfoLine("Found zip archive reference to " + zip)));
        // A reference to a zip wins over an index archive: all index files are removed, the newest
        // index under its temporary name as well as the data file.
        const char* index_files[] = { "liveupdate.arci", "liveupdate.arci.tmp", "liveupdate.arcd" };
        for (const char* name : index_files)
        {
            EXPECT_TRUE(log.Contains(InfoLine("Cleaning up " + InFolder(name)))) << name;
            EXPECT_FALSE(FileExists(InFolder(name))) << name;
        }
        EXPECT_TRUE(FileExists(InFolder("liveupdate.ref")));
        EXPECT_FALSE(FileExists(InFolder("liveupdate.ref.tmp")));
        // The archive types seen in these tests are 1 for a zip, 0 for an index archive and -1 for
        // no live-update archive.
        EXPECT_EQ(1, tnLiveUpdate::GetArchiveType());
        // Only "/lu/stored.textc" was ever stored in the index archive, so the other three can
        // come from nowhere but the zip.
        for (const char* url : LIVE_UPDATE_URLS)
            EXPECT_EQ(Content(url), GetText(url)) << url;
        EXPECT_EQ(Content("/main/bundled.textc"), GetText("/main/bundled.textc"));
        // The next pass removes the live-update folder, which must not be in use by then.
        Stop();
    }
}

TEST_F(MountTest, EntryNamedByAnotherDigestFailsTheVerification)
{
    ASSERT_TRUE(Start());
    std::string zip = ZipPath();
    const std::string& lz4_digest = m_Game.BlobOf("/lu/lz4.textc").m_Digest;
    // The extra entry is a whole, well-formed blob, but of another resource: its name is the
    // digest of lz4.textc and its bytes are those of xtea.textc. Only comparing digests can tell.
    MakeZip(zip, { "/lu/stored.textc" }, true, { { lz4_digest, m_Game.BlobOf("/lu/xtea.textc").m_Bytes } });
    tnTest::LogCapture log;
    JobResult result = StoreZip(zip);
    EXPECT_FALSE(result.m_Ok);
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to verify resource '" + lz4_digest + "' in archive " + zip))) << log.All();
    EXPECT_TRUE(log.Contains(ErrorLine("Archive verification FAILED")));
    // One bad entry refuses the whole zip, even though "/lu/stored.textc" in it is good. Without a
    // reference the next start has nothing to mount.
    EXPECT_FALSE(FileExists(InFolder("liveupdate.ref.tmp")));
}

TEST_F(MountTest, ShortEntryIsSkippedAndNeverFound)
{
    ASSERT_TRUE(Start());
    std::string zip = ZipPath();
    const std::string& lz4_digest = m_Game.BlobOf("/lu/lz4.textc").m_Digest;
    // In a blob 16 bytes come before the payload, so an entry of 10 bytes cannot even hold those.
    MakeZip(zip, { "/lu/stored.textc", "/lu/xtea.textc" }, true,
            { { lz4_digest, std::vector<uint8_t>(10, 0x42) } });
    {
        tnTest::LogCapture log;
        JobResult result = StoreZip(zip);
        // Unlike a wrong digest, a short entry is only reported and passed over: the zip is still
        // accepted and its other entries can be used.
        EXPECT_TRUE(result.m_Ok);
        EXPECT_TRUE(log.Contains(ErrorLine("Skipping resource " + lz4_digest + " from archive " + zip))) << log.All();
    }
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Content("/lu/stored.textc"), GetText("/lu/stored.textc"));
    EXPECT_EQ(Content("/lu/xtea.textc"), GetText("/lu/xtea.textc"));
    // The skipped entry is treated as absent at the read too, so the result is "not found" and not
    // a failed verification.
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/lz4.textc")) << "ten bytes hold no blob";
}

TEST_F(MountTest, ZipGoneMissingIsDroppedAndTheStartGoesOn)
{
    ASSERT_TRUE(Start());
    std::string zip = ZipPath();
    MakeZip(zip, { "/lu/stored.textc" });
    ASSERT_TRUE(StoreZip(zip).m_Ok);
    // The store keeps a path and not a copy of the zip, so the file can vanish between two runs.
    ASSERT_EQ(0, unlink(zip.c_str()));

    tnTest::LogCapture log;
    ASSERT_TRUE(Restart());
    EXPECT_TRUE(log.Contains(ErrorLine("Could not find live update archive '" + zip + "'"))) << log.All();
    EXPECT_TRUE(log.Contains(InfoLine("Cleaning up " + InFolder("liveupdate.ref"))));
    // The reference goes with the missing zip, so that later starts do not look for it again.
    EXPECT_FALSE(FileExists(InFolder("liveupdate.ref")));
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType());
    // Losing live-update data must leave the bundle readable: the start succeeds and only the
    // live-update resources are not found.
    EXPECT_EQ(Content("/main/bundled.textc"), GetText("/main/bundled.textc"));
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/stored.textc"));
}

// A store interrupted while writing the newest reference leaves it short:
// the previous reference and its zip survive.
TEST_F(MountTest, NewestReferenceCutShortIsDroppedAndThePreviousZipMounted)
{
    ASSERT_TRUE(Start());
    std::string zip = ZipPath();
    MakeZip(zip, { "/lu/stored.textc" });
    ASSERT_TRUE(StoreZip(zip).m_Ok);
    ASSERT_TRUE(Restart()); // the newest reference becomes "liveupdate.ref"
    Stop();
    ASSERT_TRUE(FileExists(InFolder("liveupdate.ref")));

    // Three ways a path can be short: nothing at all, the path without its last four characters
    // ("/update" for "/update.zip"), which names no file, and the game's folder. The last one does
    // exist, so testing for existence alone would accept it.
    const std::string cut_short[] = { "", zip.substr(0, zip.size() - 4), m_GameDir.Path() };
    for (const std::string& newest : cut_short)
    {
        SCOPED_TRACE(newest);
        // Written afresh in each pass because the start deletes it. "liveupdate.ref" is not
        // rewritten: each pass also relies on the previous one having kept it.
        ASSERT_TRUE(WriteFileText(InFolder("liveupdate.ref.tmp"), newest));
        tnTest::LogCapture log;
        ASSERT_TRUE(Start());
        EXPECT_TRUE(log.Contains(ErrorLine("Damaged reference '" + InFolder("liveupdate.ref.tmp") + "' is dropped, '" +
                                           InFolder("liveupdate.ref") + "' is kept")))
            << log.All();
        EXPECT_FALSE(FileExists(InFolder("liveupdate.ref.tmp")));
        std::vector<uint8_t> reference = ReadFileBytes(InFolder("liveupdate.ref"));
        // The kept reference must still hold the full path, not the short text of the newer one.
        EXPECT_EQ(zip, std::string(reference.begin(), reference.end()));
        EXPECT_EQ(1, tnLiveUpdate::GetArchiveType());
        EXPECT_EQ(Content("/lu/stored.textc"), GetText("/lu/stored.textc"));
        Stop();
    }
}

// The zip stays outside the live-update folder: what is read from it must
// still carry the digest it is named by.
TEST_F(MountTest, ZipChangedAfterTheStoreFailsTheRead)
{
    ASSERT_TRUE(Start());
    std::string zip = ZipPath();
    MakeZip(zip, { "/lu/stored.textc", "/lu/xtea.textc" });
    ASSERT_TRUE(StoreZip(zip).m_Ok);
    const std::string& stored_digest = m_Game.BlobOf("/lu/stored.textc").m_Digest;
    // The new zip takes the same path, so the stored reference still leads to it. The entry keeps
    // the digest of stored.textc as its name but now holds the bytes of lz4.textc.
    MakeZip(zip, { "/lu/xtea.textc" }, true, { { stored_digest, m_Game.BlobOf("/lu/lz4.textc").m_Bytes } });

    ASSERT_TRUE(Restart());
    // The changed zip still mounts, which shows that the start does not check the contents; the
    // digest is compared when a resource is read.
    EXPECT_EQ(1, tnLiveUpdate::GetArchiveType());
    tnTest::LogCapture log;
    // The entry is found but refused, hence an I/O error and not "<RESOURCE_NOT_FOUND>".
    EXPECT_EQ("<IO_ERROR>", Read("/lu/stored.textc"));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to verify resource '" + stored_digest + "' in archive " + zip)))
        << log.All();
    // The check is made per resource, so untouched entries of the same zip still load.
    EXPECT_EQ(Content("/lu/xtea.textc"), Read("/lu/xtea.textc"));
}

TEST_F(MountTest, StoredManifestLoadsWhileTheBundleVersionMatches)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/both.textc"));
    ManifestOptions update;
    // The running version has to be among them, or the manifest would be refused. The second one
    // only makes the count differ from the bundle's.
    update.m_EngineVersions = { ENGINE_VERSION, "1.0.1-lu" };
    StoreManifest(update);

    // Two restarts take two paths: the first finds no "bundle.ver" and writes it, the second has
    // one to compare with the bundle.
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        tnTest::LogCapture log;
        ASSERT_TRUE(Restart());
        EXPECT_TRUE(log.Contains(WarningLine("Loading LiveUpdate manifest: " + InFolder("liveupdate.tmanifest"))))
            << log.All();
        EXPECT_EQ(2u, EngineVersionCount()) << "the stored manifest is in use";
        EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
        EXPECT_EQ(Content("/lu/both.textc"), GetText("/lu/both.textc"));
    }
    // "bundle.ver" holds the bundle manifest's signature.
    tnResource::Manifest bundle;
    std::vector<uint8_t> bytes = ReadFileBytes(m_Game.ManifestPath());
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &bundle));
    // The file is compared whole, so it must hold exactly the signature's bytes, with no header or
    // terminator.
    std::vector<uint8_t> signature(bundle.m_File->m_Signature.m_Data,
                                   bundle.m_File->m_Signature.m_Data + bundle.m_File->m_Signature.m_ArrayCount);
    EXPECT_EQ(signature, ReadFileBytes(InFolder("bundle.ver")));
    tnTDF::FreeLoadedMessage(bundle.m_File);
    tnTDF::FreeLoadedMessage(bundle.m_Data);
}

// A "bundle.ver" cut short by a failed write must not read as a new bundle.
TEST_F(MountTest, FailedBundleVersionWriteKeepsTheStoredManifest)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/both.textc"));
    ManifestOptions update;
    update.m_EngineVersions = { ENGINE_VERSION, "1.0.1-lu" };
    StoreManifest(update);
    Stop();

    {
        tnTest::LogCapture log;
        // Ten bytes are fewer than the signature has, so the write of "bundle.ver" starts and then
        // stops short.
        FileSizeLimit limit(10);
        ASSERT_TRUE(Start());
        EXPECT_TRUE(log.Contains("Failed to write bundle version to file, wrote ")) << log.All();
        // The failed write concerns only the record of the bundle; the stored manifest is used in
        // this run all the same.
        EXPECT_EQ(2u, EngineVersionCount());
        Stop();
    }
    // The partial file must be gone. Left in place, its ten bytes would differ from the bundle's
    // signature at the next start, and the stored manifest would be removed.
    EXPECT_FALSE(FileExists(InFolder("bundle.ver")));

    tnTest::LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Contains(WarningLine("Loading LiveUpdate manifest: " + InFolder("liveupdate.tmanifest"))))
        << log.All();
    EXPECT_EQ(2u, EngineVersionCount()) << "the stored manifest is still in use";
    // With the limit lifted, this start writes the version that the one before could not.
    EXPECT_TRUE(FileExists(InFolder("bundle.ver")));
}

TEST_F(MountTest, NewBundleRemovesTheStoredManifestAndKeepsTheIndexArchive)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/both.textc"));
    ManifestOptions update;
    update.m_EngineVersions = { ENGINE_VERSION, "1.0.1-lu" };
    StoreManifest(update);
    ASSERT_TRUE(Restart()); // writes "bundle.ver"
    ASSERT_TRUE(FileExists(InFolder("bundle.ver")));

    // A new bundle: its manifest is signed anew.
    Stop();
    ManifestOptions new_bundle;
    // Three versions against two in the stored manifest: the count below then shows which of them
    // was taken.
    new_bundle.m_EngineVersions = { ENGINE_VERSION, "1.0.1-lu", "1.0.2-lu" };
    std::string error;
    ASSERT_TRUE(m_Game.WriteBundleManifest(new_bundle, &error)) << error;

    tnTest::LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Contains("Found old '" + InFolder("bundle.ver") + "' (-4), removing old liveupdate data"))
        << log.All();
    // The old version goes together with the manifest it was bound to, leaving no record that
    // refers to the former bundle.
    EXPECT_FALSE(FileExists(InFolder("bundle.ver")));
    EXPECT_FALSE(FileExists(InFolder("liveupdate.tmanifest")));
    EXPECT_EQ(3u, EngineVersionCount()) << "the bundle manifest is in use";
    // The index archive is not tied to the bundle version. The new bundle manifest still lists
    // "/lu/both.textc", so its stored payload can be read through it.
    EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(Content("/lu/both.textc"), GetText("/lu/both.textc")) << "the index archive is still mounted";
}

TEST_F(MountTest, StoredManifestThatFailsVerificationIsCleanedUp)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/xtea.textc"));
    ManifestOptions forged;
    forged.m_UseOtherKey = true;
    // The helper expects RESULT_OK even here: storing does not check the signature, the next start
    // does.
    StoreManifest(forged);

    tnTest::LogCapture log;
    ASSERT_TRUE(Restart()) << "a damaged local file never stops the start";
    EXPECT_TRUE(log.Contains(ErrorLine("Manifest verification failed. Manifest was not loaded. Result: -6")))
        << log.All();
    EXPECT_TRUE(log.Contains(InfoLine("Cleaning up " + InFolder("liveupdate.tmanifest"))));
    // The index data is removed along with the refused manifest, unlike after a change of bundle,
    // where it stays.
    EXPECT_FALSE(FileExists(InFolder("liveupdate.arcd")));
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(Content("/main/bundled.textc"), GetText("/main/bundled.textc"));
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/xtea.textc"));
}

TEST_F(MountTest, DamagedIndexArchiveIsCleanedUpAndSkipped)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/xtea.textc"));
    ASSERT_TRUE(Restart()); // the newest index becomes "liveupdate.arci"
    Stop();
    // Makes sure that the damaged file is the only index left. A newest index under the temporary
    // name would be an alternative to mount.
    ASSERT_FALSE(FileExists(InFolder("liveupdate.arci.tmp")));
    // Nine bytes of text, far less than the 48 bytes that even an index without entries takes.
    ASSERT_TRUE(WriteFileText(InFolder("liveupdate.arci"), "not index"));

    tnTest::LogCapture log;
    ASSERT_TRUE(Start()) << "the factory is made without live-update data";
    EXPECT_TRUE(log.Contains(InfoLine("Cleaning up " + InFolder("liveupdate.arci")))) << log.All();
    EXPECT_FALSE(FileExists(InFolder("liveupdate.arci")));
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(Content("/main/bundled.textc"), GetText("/main/bundled.textc"));

    // The next run starts afresh.
    ASSERT_TRUE(StoreAndWait("/lu/xtea.textc"));
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Content("/lu/xtea.textc"), GetText("/lu/xtea.textc"));
}

// A store interrupted while writing the newest index leaves it short: the
// previous index and what it lists survive.
TEST_F(MountTest, ShortNewestIndexIsDroppedAndThePreviousIndexMounted)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/xtea.textc"));
    // The restart turns the first index into "liveupdate.arci", which lists xtea.textc alone. The
    // store after it writes a newest index with both resources, so the two files differ in what
    // they can find.
    ASSERT_TRUE(Restart());
    ASSERT_TRUE(StoreAndWait("/lu/lz4.textc"));
    Stop();
    const std::vector<uint8_t> newest = ReadFileBytes(InFolder("liveupdate.arci.tmp"));
    // An index takes 48 bytes plus 80 for each entry: 48 + 2 * 80 = 208 here. The lengths below
    // rest on this layout.
    ASSERT_EQ(48u + 2u * 80u, newest.size());

    // Cut to nothing, to less than the fixed part (9 and 47 of 48 bytes), to 176 bytes, which is
    // 32 short of the full entries, and to 207, a single byte short.
    const size_t lengths[] = { 0, 9, 47, 48 + 2 * 64, newest.size() - 1 };
    for (size_t length : lengths)
    {
        SCOPED_TRACE(length);
        // The start below deletes the damaged file, so each pass writes it again from the bytes
        // kept in memory.
        ASSERT_TRUE(WriteFileBytes(InFolder("liveupdate.arci.tmp"), newest.data(), length));
        tnTest::LogCapture log;
        ASSERT_TRUE(Start());
        EXPECT_TRUE(log.Contains(ErrorLine("Damaged index '" + InFolder("liveupdate.arci.tmp") + "' is dropped, '" +
                                           InFolder("liveupdate.arci") + "' is kept")))
            << log.All();
        EXPECT_FALSE(FileExists(InFolder("liveupdate.arci.tmp")));
        EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
        EXPECT_EQ(Content("/lu/xtea.textc"), GetText("/lu/xtea.textc"));
        // Found only through the newest index, so this shows that the previous one is in use.
        EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/lz4.textc"));
        Stop();
    }

    // The whole newest index is still taken.
    ASSERT_TRUE(WriteFileBytes(InFolder("liveupdate.arci.tmp"), newest));
    ASSERT_TRUE(Start());
    EXPECT_EQ(Content("/lu/lz4.textc"), GetText("/lu/lz4.textc"));
}

// A store whose index write fails midway (here a file-size limit, as a full
// disk would) leaves the newest index of the stores before it whole.
TEST_F(MountTest, FailedIndexWriteKeepsTheNewestIndexOfEarlierStores)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/stored.textc"));
    // One entry: 48 + 80 = 128 bytes. The same size after the failed store shows that the file was
    // not touched.
    ASSERT_EQ(48 + 80, FileSize(InFolder("liveupdate.arci.tmp")));

    // Room for the second payload but not for the two-entry index.
    const Blob& second = m_Game.BlobOf("/lu/xtea.textc");
    // The data file may grow by exactly the second payload, which is the blob without its first 16
    // bytes. Writing the payload thus succeeds and the failure falls on the index.
    rlim_t bytes = (rlim_t)FileSize(InFolder("liveupdate.arcd")) + second.m_Bytes.size() - 16;
    // The limit must stay below the 208 bytes of a two-entry index. Should the texts of the test
    // game grow, this fails here instead of letting the index write succeed.
    ASSERT_LT(bytes, (rlim_t)(48 + 2 * 80));
    JobResult result;
    {
        FileSizeLimit limit(bytes);
        ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/xtea.textc", &result));
        // The wait belongs inside the scope: the worker does the writing, and the limit has to
        // last until it is done.
        ASSERT_GT(WaitFor(result), 0);
    }
    EXPECT_FALSE(result.m_Ok);
    EXPECT_EQ(48 + 80, FileSize(InFolder("liveupdate.arci.tmp")));

    ASSERT_TRUE(Restart());
    EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(Content("/lu/stored.textc"), GetText("/lu/stored.textc"));
    // No index lists the second resource, so it is not found, whatever the failed store added to
    // the data file.
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/xtea.textc"));
    // Nothing of the unfinished index may remain under its working name.
    EXPECT_FALSE(FileExists(InFolder("liveupdate.arci.new")));
}

TEST_F(MountTest, IndexStillUnderItsTemporaryNameIsMounted)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/lz4.textc"));
    Stop();
    // Now the index exists only as "liveupdate.arci.tmp", with the data file beside it.
    ASSERT_EQ(0, unlink(InFolder("liveupdate.arci").c_str()));
    ASSERT_TRUE(Start());
    EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(Content("/lu/lz4.textc"), GetText("/lu/lz4.textc"));
}

TEST_F(MountTest, WithoutTheLiveUpdateLoaderThereIsNoArchiveType)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/lz4.textc"));
    Stop();
    // The stored data stays on disk, but only the default loader is registered, so nothing can
    // mount it. The factory is therefore made by hand instead of through Start().
    tnResource::ClearArchiveLoaders();
    tnResource::RegisterDefaultArchiveLoader();
    tnResource::FactoryParams params;
    m_Factory = tnResource::CreateFactory(&params, m_Game.Uri().c_str());
    ASSERT_NE(nullptr, m_Factory);
    ASSERT_TRUE(RegisterTextType(m_Factory));
    tnLiveUpdate::Initialize(m_Factory);
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/lz4.textc"));
}

namespace
{
    // googletest runs suites whose names end in "DeathTest" before the others. That is why these
    // tests have a class of their own: death tests fork, which is best done before other tests
    // have started threads.
    class MountDeathTest : public MountTest
    {
    };
}

// The statement of EXPECT_DEATH runs in a child process. The factory destroyed and cleared there
// is still intact in the parent, where the fixture can tear it down as usual.
TEST_F(MountDeathTest, MountingAgainWhileALiveUpdateManifestLivesAsserts)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/stored.textc"));
    // The engine finalizes live update before a factory goes; without that
    // the next mount finds the old manifest.
    EXPECT_DEATH(
        {
            tnResource::DestroyFactory(m_Factory);
            m_Factory = 0;
            Start();
        },
        "g_LiveUpdate.m_LUManifest == 0");
}

TEST_F(MountDeathTest, LiveUpdateArchiveIsNotReadAfterFinalize)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/stored.textc"));
    // The restart mounts the index archive, so that the read below goes through live update.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
    // The factory stays alive and still has the archive mounted, but live update has reset its
    // archive type. A read that gets there stops at the assertion.
    tnLiveUpdate::Finalize();
    EXPECT_DEATH(Read("/lu/stored.textc"), "g_LiveUpdate.m_ArchiveType != -1");
}
