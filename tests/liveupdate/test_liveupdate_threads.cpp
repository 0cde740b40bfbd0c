// Stores on the live-update worker racing reads of live-update resources on
// other threads (as the load queue reads), installs on the main thread, and
// a zip verification that polls the factory's load mutex while readers hold
// it. Run under ThreadSanitizer by tools/test.sh --tsan.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <atomic>
#include <thread>
#include "tlib/thread/mutex.h"
#include "liveupdate/liveupdate_test_util.h"

using namespace tnLiveUpdateTest;

namespace
{
    const int LIVE_UPDATE_FILES = 16;
    const char* const MODES[] = { "stored", "lz4", "xtea", "lz4+xtea" };

    class ThreadsTest : public LiveUpdateTest
    {
    protected:
        void SetUp() override
        {
            SetEngineVersion();
            m_Files = { { "/main/bundled.textc", "bundled text", true, "", {} } };
            for (int i = 0; i < LIVE_UPDATE_FILES; ++i)
            {
                std::string text;
                for (int line = 0; line < 20 + i * 10; ++line)
                    text += "resource " + std::to_string(i) + " line " + std::to_string(line % 5) + "\n";
                m_Files.push_back({ Url(i), text, false, MODES[i % 4], {} });
            }
            BuildGame();
        }

        static std::string Url(int i) { return "/lu/file" + std::to_string(i) + ".textc"; }
    };
}

TEST_F(ThreadsTest, StoresRaceReadsOfLiveUpdateResources)
{
    ASSERT_TRUE(Start());
    std::atomic<int> installed(0);
    std::atomic<bool> stop(false);
    std::atomic<int> reads(0);
    std::atomic<int> wrong(0);

    // Readers take the factory's load mutex for each read, as the load queue does.
    auto reader = [&](int first) {
        tnArray<char> buffer;
        while (!stop)
        {
            int n = installed;
            for (int k = 0; k < n; ++k)
            {
                int i = (first + k) % n;
                std::string url = Url(i);
                uint32_t size = 0;
                buffer.SetSize(0);
                tnResource::Result r = tnResource::LoadResourceLocked(m_Factory, url.c_str(), url.c_str(), &size, &buffer);
                if (r != tnResource::RESULT_OK || std::string(buffer.Begin(), size) != m_Files[i + 1].m_Content)
                    wrong++;
                reads++;
            }
            std::this_thread::yield();
        }
    };
    std::thread readers[2] = { std::thread(reader, 0), std::thread(reader, 7) };

    for (int i = 0; i < LIVE_UPDATE_FILES; ++i)
    {
        JobResult result;
        ASSERT_EQ(tnLiveUpdate::RESULT_OK, Store(Url(i), &result));
        // A store syncs its files: bounded by time, not by frames.
        uint64_t deadline = tnTime::GetMonotonicTime() + 20000000;
        while (result.m_Calls == 0 && tnTime::GetMonotonicTime() < deadline)
        {
            tnLiveUpdate::Update();
            // The main thread reads too, between frames.
            if (i > 0)
            {
                EXPECT_EQ(m_Files[i].m_Content, Read(Url(i - 1)));
            }
            tnTime::Sleep(200);
        }
        ASSERT_EQ(1, result.m_Calls) << Url(i);
        ASSERT_TRUE(result.m_Ok) << Url(i);
        installed = i + 1;
    }

    // A zip of everything: verified on the worker while the readers go on.
    std::string zip = m_GameDir.Path() + "/all.zip";
    std::string error;
    ASSERT_TRUE(m_Game.MakeZip(zip, m_Game.LiveUpdateUrls(), true, {}, &error)) << error;
    JobResult zip_result;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreArchiveAsync(zip.c_str(), OnJob, &zip_result));
    ASSERT_GT(WaitFor(zip_result), 0);
    EXPECT_TRUE(zip_result.m_Ok);

    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, wrong.load());

    // And the next start reads the same from the zip.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(1, tnLiveUpdate::GetArchiveType());
    for (int i = 0; i < LIVE_UPDATE_FILES; ++i)
        EXPECT_EQ(m_Files[i + 1].m_Content, Read(Url(i)));
}

// Loads on other threads read a mounted zip under the factory's load mutex;
// the missing-resources query looks into the same zip and waits its turn.
TEST_F(LiveUpdateTest, MissingResourcesWaitWhileALoadHoldsTheFactory)
{
    ASSERT_TRUE(Start());
    std::string zip = m_GameDir.Path() + "/update.zip";
    std::string error;
    ASSERT_TRUE(m_Game.MakeZip(zip, { "/lu/stored.textc" }, true, {}, &error)) << error;
    JobResult stored;
    ASSERT_EQ(tnLiveUpdate::RESULT_OK, tnLiveUpdate::StoreArchiveAsync(zip.c_str(), OnJob, &stored));
    ASSERT_GT(WaitFor(stored), 0);
    ASSERT_TRUE(stored.m_Ok);
    ASSERT_TRUE(Restart());
    ASSERT_EQ(1, tnLiveUpdate::GetArchiveType());

    LoadMutexHolder loader(m_Factory);

    std::atomic<int> count(-1);
    std::vector<std::string> missing;
    std::thread query([&]() {
        char** digests = 0;
        uint32_t n = tnLiveUpdate::GetMissingResources(tnHashString64("/main/level.textc"), &digests);
        for (uint32_t i = 0; i < n; ++i)
        {
            missing.push_back(digests[i]);
            free(digests[i]);
        }
        free(digests);
        count = (int)n;
    });
    tnTime::Sleep(50000);
    EXPECT_EQ(-1, count.load()) << "no lookup while the load holds the factory";
    loader.Release();
    query.join();
    ASSERT_EQ(1, count.load());
    EXPECT_EQ(m_Game.BlobOf("/lu/lz4.textc").m_Digest, missing[0]) << "the zip holds the other one";
}
