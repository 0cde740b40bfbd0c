// The live-update worker: stores of resource blobs, their install between
// frames under a try-lock, restarts, the manifest operations and the list
// of missing resources.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <set>
#include <thread>
#include "tlib/thread/mutex.h"
#include "liveupdate/liveupdate_test_util.h"

using namespace tnLiveUpdateTest;

namespace
{
    // One URL per kind of blob, none of them in the bundle, so each is unreadable until it is
    // stored.
    const char* const LIVE_UPDATE_URLS[] = { "/lu/stored.textc", "/lu/lz4.textc", "/lu/xtea.textc", "/lu/both.textc" };
}

TEST_F(LiveUpdateTest, StoredBlobsAreReadableInTheRunAndAfterARestart)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType()) << "no live-update data yet";
    for (const char* url : LIVE_UPDATE_URLS)
    {
        SCOPED_TRACE(url);
        // Absent before the store, so the content read below can only come from it.
        EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read(url));
        JobResult result;
        ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store(url, &result));
        ASSERT_GT(WaitFor(result), 0);
        EXPECT_EQ(1, result.m_Calls);
        EXPECT_TRUE(result.m_Ok);
        EXPECT_EQ(Content(url), GetText(url));
    }
    EXPECT_EQ(Content("/main/bundled.textc"), GetText("/main/bundled.textc")) << "the bundle stays behind";
    // The index has a fixed 48 bytes and 80 more per stored blob: four stores give 48 + 320 = 368.
    // It still has its temporary name, since the rename waits for the next start.
    EXPECT_EQ(48 + 80 * 4, FileSize(InFolder("liveupdate.arci.tmp")));

    // Capturing starts after the stores, so the log holds just what the restart writes.
    tnTest::LogCapture log;
    ASSERT_TRUE(Restart());
    EXPECT_TRUE(log.Contains(InfoLine("Renamed '" + InFolder("liveupdate.arci.tmp") + "' to '" +
                                      InFolder("liveupdate.arci") + "'"))) << log.All();
    EXPECT_FALSE(FileExists(InFolder("liveupdate.arci.tmp")));
    EXPECT_EQ(0, tnLiveUpdate::GetArchiveType());
    // The restart released the former resources and destroyed their factory, so these reads load
    // from the files on disk.
    for (const char* url : LIVE_UPDATE_URLS)
        EXPECT_EQ(Content(url), GetText(url)) << url;
}

// Both jobs are queued before the first Update, so they are handed over together and the later one
// is taken first. Code that stores several resources can't count on callbacks in the order of its
// calls.
TEST_F(LiveUpdateTest, TwoStoresQueuedInOneFrameRunSecondFirst)
{
    ASSERT_TRUE(Start());
    JobResult first;
    JobResult second;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/stored.textc", &first));
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/xtea.textc", &second));
    int frames = 0;
    while ((first.m_Calls == 0 || second.m_Calls == 0) && frames < 10000)
    {
        // The difference before and after a single Update is the number of callbacks that this
        // frame ran.
        int before = first.m_Calls + second.m_Calls;
        tnLiveUpdate::Update();
        ++frames;
        EXPECT_LE(first.m_Calls + second.m_Calls - before, 1) << "at most one job per frame";
        tnTime::Sleep(1000);
    }
    ASSERT_TRUE(first.m_Ok && second.m_Ok);
    // A smaller m_Order arrived earlier.
    EXPECT_LT(second.m_Order, first.m_Order);
    EXPECT_EQ(Content("/lu/stored.textc"), Read("/lu/stored.textc"));
    EXPECT_EQ(Content("/lu/xtea.textc"), Read("/lu/xtea.textc"));
}

// Covers two ways to fail: a job that is accepted and reports false through its callback, and a
// call that is refused by its return value.
TEST_F(LiveUpdateTest, FailedStoresReachTheCallback)
{
    ASSERT_TRUE(Start());
    const Blob& blob = m_Game.BlobOf("/lu/stored.textc");
    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        std::string          m_Digest;
        std::string          m_Log;
    };
    // As long as the real digest, so the job fails on the content and not on the length.
    std::string wrong(blob.m_Digest.size(), '0');
    // An empty m_Log means that no particular log line is expected for the case.
    const Case cases[] = {
        { "shorter than a header", std::vector<uint8_t>(blob.m_Bytes.begin(), blob.m_Bytes.begin() + 15), blob.m_Digest, "" },
        { "another digest", blob.m_Bytes, wrong,
          ErrorLine("Verification failure for Liveupdate archive for resource: " + wrong) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        JobResult result;
        // Even bad data is accepted here; the fault is found later, in the job.
        ASSERT_EQ(tnLiveUpdate::RESULT_OK, StoreBytes(c.m_Bytes, c.m_Digest, &result));
        ASSERT_GT(WaitFor(result), 0);
        EXPECT_EQ(1, result.m_Calls);
        EXPECT_FALSE(result.m_Ok);
        if (!c.m_Log.empty())
        {
            EXPECT_TRUE(log.Contains(c.m_Log)) << log.All();
        }
    }
    // Neither failed store may leave an entry that makes the resource readable.
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/stored.textc"));

    // Refused at once.
    tnResource::ResourceBlob empty = { 0, 0, 0 };
    tnResource::ResourceBlob some;
    tnResource::MakeResourceBlob(blob.m_Bytes.data(), blob.m_Bytes.size(), &some);
    // One argument is bad in each of these two calls: first the manifest, then the blob. The
    // context is null, which OnJob would write through, so both also depend on the callback not
    // being run.
    EXPECT_EQ(tnLiveUpdate::RESULT_MISSING_DATA,
              tnLiveUpdate::StoreResourceAsync(0, "00", 2, &some, OnJob, 0));
    EXPECT_EQ(tnLiveUpdate::RESULT_MISSING_DATA,
              tnLiveUpdate::StoreResourceAsync(tnLiveUpdate::GetCurrentManifest(), "00", 2, &empty, OnJob, 0));

    // Without an expected digest the job fails like a wrong one.
    tnTest::LogCapture log;
    JobResult no_digest;
    // The length is that of a real digest although the pointer is null, so the job has to cope
    // with a missing text and a non-zero length.
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreResourceAsync(tnLiveUpdate::GetCurrentManifest(), 0,
                                                                        (uint32_t)blob.m_Digest.size(), &some, OnJob,
                                                                        &no_digest));
    ASSERT_GT(WaitFor(no_digest), 0);
    EXPECT_FALSE(no_digest.m_Ok);
    // ErrorLine puts a newline right after the colon and space, so this matches only if the logged
    // digest is empty.
    EXPECT_TRUE(log.Contains(ErrorLine("Verification failure for Liveupdate archive for resource: "))) << log.All();
    EXPECT_EQ("<RESOURCE_NOT_FOUND>", Read("/lu/stored.textc"));
}

TEST_F(LiveUpdateTest, StoringADigestAlreadyStoredFails)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(StoreAndWait("/lu/lz4.textc"));
    tnTest::LogCapture log;
    JobResult again;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/lz4.textc", &again));
    ASSERT_GT(WaitFor(again), 0);
    EXPECT_FALSE(again.m_Ok);
    // The duplicate is detected when the job looks for a place in the index, so it comes as a
    // failed callback and not as a refused call.
    EXPECT_TRUE(log.Contains("Could not calculate valid resource insertion index, resource probably already stored "
                             "in index. Result: -5")) << log.All();

    // Also against what an earlier run stored: its entries are carried over.
    ASSERT_TRUE(Restart());
    JobResult after_restart;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/lz4.textc", &after_restart));
    ASSERT_GT(WaitFor(after_restart), 0);
    EXPECT_FALSE(after_restart.m_Ok);
    // The rejected duplicate must leave the first copy intact.
    EXPECT_EQ(Content("/lu/lz4.textc"), Read("/lu/lz4.textc"));
}

TEST_F(LiveUpdateTest, HeldLoadMutexDelaysOnlyTheCallbackByWholeFrames)
{
    ASSERT_TRUE(Start());
    // Created after Start, as it needs the factory. If an ASSERT below leaves the test early, the
    // destructor unlocks the mutex before TearDown destroys the factory.
    LoadMutexHolder holder(m_Factory);

    JobResult result;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/stored.textc", &result));
    tnLiveUpdate::Update(); // hands the job over
    // The worker finishes its part (the index file appears) ...
    for (int i = 0; i < 5000 && !FileExists(InFolder("liveupdate.arci.tmp")); ++i)
        tnTime::Sleep(1000);
    // The loop above also ends after about 5 seconds without a file; this tells the two endings
    // apart.
    ASSERT_TRUE(FileExists(InFolder("liveupdate.arci.tmp")));
    // ... and frames go on, the callback held back. A frame that waited for
    // the factory would wait for good: the mutex is let go only after them.
    for (int frame = 0; frame < 50; ++frame)
    {
        tnLiveUpdate::Update();
        tnTime::Sleep(1000);
    }
    // The worker was done before these 50 frames, so only the held mutex can explain the missing
    // callback.
    EXPECT_EQ(0, result.m_Calls);

    holder.Release();
    // A single Update, not WaitFor: the finished job must be installed in the very next frame,
    // without going through the worker again.
    tnLiveUpdate::Update();
    EXPECT_EQ(1, result.m_Calls) << "the first frame after the release installs it";
    EXPECT_TRUE(result.m_Ok);
    EXPECT_EQ(Content("/lu/stored.textc"), GetText("/lu/stored.textc"));
}

// Brings three jobs to different stages, so that Finalize has to drop finished, handed-over and
// still pending work.
TEST_F(LiveUpdateTest, FinalizeDropsJobsWithoutCallbacks)
{
    ASSERT_TRUE(Start());
    JobResult queued[3];
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/stored.textc", &queued[0]));
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/xtea.textc", &queued[1]));
    tnLiveUpdate::Update(); // the worker has them
    // Queued after the Update, and no further frame follows before Finalize, so the worker never
    // receives it.
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store("/lu/both.textc", &queued[2])); // still pending
    // One of the first two finishes and waits to be installed.
    for (int i = 0; i < 5000 && !FileExists(InFolder("liveupdate.arci.tmp")); ++i)
        tnTime::Sleep(1000);
    tnLiveUpdate::Finalize();
    for (const JobResult& r : queued)
        EXPECT_EQ(0, r.m_Calls);
    // Update after Finalize must be harmless and must not deliver a late callback.
    tnLiveUpdate::Update();
    for (const JobResult& r : queued)
        EXPECT_EQ(0, r.m_Calls);
    const Blob& blob = m_Game.BlobOf("/lu/lz4.textc");
    tnResource::ResourceBlob view;
    tnResource::MakeResourceBlob(blob.m_Bytes.data(), blob.m_Bytes.size(), &view);
    JobResult refused;
    // The blob is valid and the manifest comes straight from the factory, so the missing worker is
    // what gets the call refused. The result differs from the RESULT_MISSING_DATA of a null
    // manifest or an empty blob.
    EXPECT_EQ(tnLiveUpdate::RESULT_INVALID_RESOURCE,
              tnLiveUpdate::StoreResourceAsync(tnResource::GetManifest(m_Factory), blob.m_Digest.c_str(),
                                               (uint32_t)blob.m_Digest.size(), &view, OnJob, &refused))
        << "no worker";
}

TEST_F(LiveUpdateTest, StoreManifestRenamesItsTemporaryTwin)
{
    ASSERT_TRUE(Start());
    std::vector<uint8_t> bytes = ReadFileBytes(m_Game.ManifestPath());
    tnResource::Manifest manifest;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &manifest));
    tnTest::LogCapture log;
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreManifest(&manifest));
    EXPECT_TRUE(log.Contains(InfoLine("Stored manifest: '" + InFolder("liveupdate.tmanifest") + "'"))) << log.All();
    EXPECT_FALSE(FileExists(InFolder("liveupdate.tmanifest.tmp")));
    // The stored file must equal the parsed one byte for byte, so writing a manifest does not
    // change it.
    EXPECT_EQ(bytes, ReadFileBytes(InFolder("liveupdate.tmanifest")));
    // Replacing an older one.
    EXPECT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreManifest(&manifest));
    EXPECT_FALSE(FileExists(InFolder("liveupdate.tmanifest.tmp")));
    // Parsing leaves two loaded messages to the caller, and both have to be freed. StoreManifest
    // does not take them over, which is why the same manifest could be stored twice.
    tnTDF::FreeLoadedMessage(manifest.m_File);
    tnTDF::FreeLoadedMessage(manifest.m_Data);

    EXPECT_EQ(tnLiveUpdate::RESULT_INVALID_RESOURCE, tnLiveUpdate::ParseManifest("garbage", 7, &manifest));
}

TEST_F(LiveUpdateTest, MissingResourcesOfACollectionAreItsDependantsNotMounted)
{
    ManifestOptions options;
    options.m_BogusDependant = 1000; // an index past the resources: skipped
    // Rebuilt before Start, because the factory opens the manifest when it is created.
    BuildGame(options);
    ASSERT_TRUE(Start());
    uint64_t level = tnHashString64("/main/level.textc");
    char** digests = 0;
    // The caller owns the result: each string is freed, then the array that held them.
    uint32_t count = tnLiveUpdate::GetMissingResources(level, &digests);
    std::set<std::string> missing;
    for (uint32_t i = 0; i < count; ++i)
    {
        missing.insert(digests[i]);
        free(digests[i]);
    }
    free(digests);
    // "/lu/stored.textc" is listed twice, the bundled file not at all.
    EXPECT_EQ(2u, count);
    EXPECT_EQ((std::set<std::string>{ m_Game.BlobOf("/lu/stored.textc").m_Digest, m_Game.BlobOf("/lu/lz4.textc").m_Digest }),
              missing);

    ASSERT_TRUE(StoreAndWait("/lu/stored.textc"));
    // The same query shrinks from 2 to 1 as soon as the store is installed, without a restart.
    count = tnLiveUpdate::GetMissingResources(level, &digests);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(m_Game.BlobOf("/lu/lz4.textc").m_Digest, digests[0]);
    free(digests[0]);
    free(digests);

    EXPECT_EQ(0u, tnLiveUpdate::GetMissingResources(tnHashString64("/main/bundled.textc"), &digests));
    // The pointer still held the array freed above, so the null must come from the call. With a
    // count of 0 there is nothing to free.
    EXPECT_EQ(nullptr, digests);
    EXPECT_EQ(0u, tnLiveUpdate::GetMissingResources(tnHashString64("/not/listed.textc"), &digests));
}

TEST_F(LiveUpdateTest, CurrentManifestIsMadeOnceFromTheFactoryManifest)
{
    ASSERT_TRUE(Start());
    tnTest::LogCapture log;
    // The first call makes the manifest and logs the archive path, so the capture has to be in
    // place before it.
    tnResource::Manifest* manifest = tnLiveUpdate::GetCurrentManifest();
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(manifest, tnLiveUpdate::GetCurrentManifest());
    EXPECT_NE(tnResource::GetManifest(m_Factory), manifest) << "not installed before a store";
    EXPECT_TRUE(log.Contains(InfoLine("Live Update archive: " + InFolder("liveupdate.arcd")))) << log.All();
    ASSERT_NE(nullptr, manifest->m_ArchiveIndex);
    // The count is kept in big-endian order, hence the conversion. A new index has no entries and,
    // until it is installed, no further index linked behind it.
    EXPECT_EQ(0u, tnResource::ReadBigEndian32(manifest->m_ArchiveIndex->m_Index->m_EntryCount));
    EXPECT_EQ(nullptr, manifest->m_ArchiveIndex->m_Next);
    // The resource list names all six files of the game, also those whose data is not stored yet.
    EXPECT_EQ(m_Files.size(), manifest->m_Data->m_Resources.m_ArrayCount);

    // Installed with the first store: the factory's manifest from then on.
    ASSERT_TRUE(StoreAndWait("/lu/xtea.textc"));
    // The same object is installed, not a new one, so the pointer fetched before the store stays
    // valid. Its index now links to another one, and the bundle can still be read.
    EXPECT_EQ(manifest, tnResource::GetManifest(m_Factory));
    EXPECT_NE(nullptr, manifest->m_ArchiveIndex->m_Next);
    EXPECT_EQ(Content("/main/bundled.textc"), Read("/main/bundled.textc"));
}

// A plain TEST without the fixture, so there is neither a factory nor a worker and the calls must
// cope with that.
TEST(LiveUpdateWithoutFactory, NothingToStoreInto)
{
    EXPECT_EQ(-1, tnLiveUpdate::GetArchiveType());
    EXPECT_EQ(nullptr, tnLiveUpdate::GetCurrentManifest());
    tnLiveUpdate::Update();
    char** digests = 0;
    EXPECT_EQ(0u, tnLiveUpdate::GetMissingResources(1, &digests));
    tnTest::LogCapture log;
    // A missing file is refused at once, so passing no callback is fine here.
    EXPECT_EQ(tnLiveUpdate::RESULT_INVALID_RESOURCE, tnLiveUpdate::StoreArchiveAsync("/no/such/file.zip", 0, 0));
    EXPECT_TRUE(log.Contains("ERROR:LIVEUPDATE: File does not exist: '/no/such/file.zip'")) << log.All();
}
