// The fixture of the live-update tests: a throwaway game in a temp folder, a
// temporary data home, a factory on the game's manifest with the bundle and
// live-update loaders, the live-update worker, and frames that run
// tnLiveUpdate::Update until a job's callback arrives.
#ifndef TN_TESTS_LIVEUPDATE_LIVEUPDATE_TEST_UTIL_H
#define TN_TESTS_LIVEUPDATE_LIVEUPDATE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "common/log_capture.h"
#include "liveupdate/liveupdate.h"
#include "resource/resource.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/time.h"
#include "liveupdate/liveupdate_game.h"

namespace tnLiveUpdateTest
{
    // Another thread holds the factory's load mutex, as a load does, from
    // construction until Release.
    class LoadMutexHolder
    {
    public:
        // Returns only once the new thread has the mutex, so the caller can count on the lock from
        // the next statement on. The lock is taken and released inside the thread, because a mutex
        // has to be unlocked by the thread that locked it.
        explicit LoadMutexHolder(tnResource::HFactory factory)
        : m_Thread([this, factory]() {
            tnMutex::Mutex mutex = tnResource::GetLoadMutex(factory);
            tnMutex::Lock(mutex);
            m_Locked = true;
            while (!m_Release)
                tnTime::Sleep(1000);
            tnMutex::Unlock(mutex);
        })
        {
            while (!m_Locked)
                tnTime::Sleep(1000);
        }
        ~LoadMutexHolder() { Release(); }

        void Release()
        {
            // May run twice: after an explicit Release the destructor calls it again, and
            // joinable() is then false, so the second join is skipped.
            m_Release = true;
            if (m_Thread.joinable())
                m_Thread.join();
        }

    private:
        std::atomic<bool> m_Locked{ false };
        std::atomic<bool> m_Release{ false };
        // Declared after both flags on purpose. Members are initialised in this order, and the
        // thread reads the flags as soon as it starts.
        std::thread       m_Thread;
    };

    // The game most tests use: two bundled files, one live-update file per
    // kind of blob, and a level that needs some of them.
    inline std::vector<GameFile> DefaultFiles()
    {
        std::string long_text;
        // Seven different lines, repeated over 200 rounds, give the lz4 files something that
        // really shrinks.
        for (int i = 0; i < 200; ++i)
            long_text += "a line of text that compresses well " + std::to_string(i % 7) + "\n";
        // The level lists the stored file twice and a bundled file once, so a list of what is
        // missing has to drop a duplicate and a resource that is already there.
        return {
            { "/main/bundled.textc", "bundled text", true, "", {} },
            { "/main/level.textc", "the level", true, "",
              { "/lu/stored.textc", "/lu/lz4.textc", "/main/bundled.textc", "/lu/stored.textc" } },
            { "/lu/stored.textc", "stored live-update text", false, "stored", {} },
            { "/lu/lz4.textc", "lz4 " + long_text, false, "lz4", {} },
            { "/lu/xtea.textc", "enciphered live-update text", false, "xtea", {} },
            { "/lu/both.textc", "both " + long_text, false, "lz4+xtea", {} },
        };
    }

    // An unknown URL gives an empty string rather than an error, so a mistyped URL shows up as a
    // failed comparison.
    inline std::string ContentOf(const std::vector<GameFile>& files, const std::string& url)
    {
        for (const GameFile& f : files)
        {
            if (f.m_Url == url)
                return f.m_Content;
        }
        return "";
    }

    struct JobResult
    {
        // A count instead of a flag, so that a test can notice a callback that ran twice.
        int  m_Calls = 0;
        bool m_Ok = false;
        int  m_Order = 0; // global order of arrival
    };

    // Tests call Start themselves, since SetUp only builds the game. This leaves room to rebuild
    // it with other options before a factory opens it.
    class LiveUpdateTest : public ::testing::Test
    {
    protected:
        LiveUpdateTest() : m_HomeScope(m_Home.Path()) {}

        void SetUp() override
        {
            SetEngineVersion();
            m_Files = DefaultFiles();
            BuildGame();
        }

        void TearDown() override
        {
            Stop();
            tnResource::ClearArchiveLoaders();
        }

        // A failed ASSERT leaves just this method, so the calling test carries on and fails later,
        // at its own check of Start.
        void BuildGame(const ManifestOptions& options = ManifestOptions())
        {
            std::string error;
            ASSERT_TRUE(m_Game.Build(m_GameDir.Path(), m_Files, options, &error)) << error;
        }

        // Creates the factory as the engine does with live update enabled.
        bool Start()
        {
            // Stopping first makes a restart the same call. The game and data home folders are
            // left alone, so the new factory finds what the former one stored.
            Stop();
            // Emptied before registering, or a restart would add the same loaders to the former
            // ones.
            tnResource::ClearArchiveLoaders();
            tnResource::RegisterDefaultArchiveLoader();
            tnLiveUpdate::RegisterArchiveLoaders();
            tnResource::FactoryParams params;
            params.m_Flags = tnResource::FACTORY_FLAG_LIVE_UPDATE;
            m_Factory = tnResource::CreateFactory(&params, m_Game.Uri().c_str());
            if (!m_Factory)
                return false;
            EXPECT_TRUE(RegisterTextType(m_Factory));
            tnLiveUpdate::Initialize(m_Factory);
            return true;
        }

        // The worker ends first because it was initialised with this factory, then the resources
        // go back while the factory still exists. Without a factory this does nothing, so TearDown
        // can call it in either state.
        void Stop()
        {
            if (!m_Factory)
                return;
            tnLiveUpdate::Finalize();
            // GetText adds an entry per call, so a resource fetched twice is also released twice.
            for (void* r : m_Acquired)
                tnResource::Release(m_Factory, r);
            m_Acquired.clear();
            tnResource::DestroyFactory(m_Factory);
            m_Factory = 0;
        }

        bool Restart() { return Start(); }

        // The context must be a JobResult that is still alive when the job ends. Nothing here is
        // locked, which relies on callbacks arriving in the thread that calls Update.
        static void OnJob(bool ok, void* context)
        {
            JobResult* result = (JobResult*)context;
            result->m_Calls++;
            result->m_Ok = ok;
            // Incremented before the assignment, so the first arrival gets 1 and 0 means none yet.
            // The counter is not reset between tests: compare two orders, not absolute values.
            result->m_Order = ++s_Arrivals;
        }

        // RESULT_OK means that the job was accepted; whether the blob was stored is known only
        // from result, after WaitFor.
        tnLiveUpdate::Result Store(const std::string& url, JobResult* result)
        {
            return StoreBytes(m_Game.BlobOf(url).m_Bytes, m_Game.BlobOf(url).m_Digest, result);
        }

        // The bytes and the text are kept alive until the next Clear.
        tnLiveUpdate::Result StoreBytes(const std::vector<uint8_t>& bytes, const std::string& digest, JobResult* result)
        {
            // Each copy sits in its own heap object, so its address stays the same when the vector
            // grows while earlier jobs are still running.
            m_KeptBytes.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
            m_KeptTexts.push_back(std::make_unique<std::string>(digest));
            tnResource::ResourceBlob blob;
            tnResource::MakeResourceBlob(m_KeptBytes.back()->data(), m_KeptBytes.back()->size(), &blob);
            return tnLiveUpdate::StoreResourceAsync(tnLiveUpdate::GetCurrentManifest(), m_KeptTexts.back()->c_str(),
                                                    (uint32_t)m_KeptTexts.back()->size(), &blob, OnJob, result);
        }

        // Runs frames (1 ms apart) until the job's callback ran; the frame
        // count, or -1 after max_frames.
        int WaitFor(const JobResult& result, int max_frames = 10000)
        {
            // Counting starts at 1, so a success is above 0 and can't be confused with the -1 of a
            // timeout.
            for (int frame = 1; frame <= max_frames; ++frame)
            {
                tnLiveUpdate::Update();
                if (result.m_Calls > 0)
                    return frame;
                tnTime::Sleep(1000);
            }
            return -1;
        }

        // False covers a refused store, a timeout and a job that reported failure; use Store and
        // WaitFor where the difference matters.
        bool StoreAndWait(const std::string& url)
        {
            JobResult result;
            if (Store(url, &result) != tnLiveUpdate::RESULT_OK)
                return false;
            return WaitFor(result) > 0 && result.m_Ok;
        }

        // The resource's object through tnResource::Get, released at Stop.
        std::string GetText(const std::string& url)
        {
            void* resource = 0;
            tnResource::Result r = tnResource::Get(m_Factory, url.c_str(), &resource);
            // An error becomes text such as "<RESOURCE_NOT_FOUND>", so tests compare content and
            // failure in the same way.
            if (r != tnResource::RESULT_OK)
                return std::string("<") + tnResource::ResultName(r) + ">";
            m_Acquired.push_back(resource);
            // The cast holds as long as the type registered in Start creates std::string objects.
            return *(std::string*)resource;
        }

        std::string Read(const std::string& url) { return ReadText(m_Factory, url); }
        std::string Content(const std::string& url) const { return ContentOf(m_Files, url); }
        std::string Folder() const { return m_Game.LiveUpdateFolder(m_Home.Path()); }
        std::string InFolder(const char* name) const { return Folder() + "/" + name; }

        static inline int                        s_Arrivals = 0;
        TempFolder                               m_Home;
        // Must follow m_Home, whose path it is constructed from. Destruction runs in reverse, so
        // the scope ends before the folder object does.
        ScopedDataHome                           m_HomeScope;
        TempFolder                               m_GameDir;
        std::vector<GameFile>                    m_Files;
        Game                                     m_Game;
        tnResource::HFactory                     m_Factory = 0;
        std::vector<void*>                       m_Acquired;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> m_KeptBytes;
        std::vector<std::unique_ptr<std::string>> m_KeptTexts;
    };

    // The newline is part of the text, so a match also pins down where the logged line ends.
    inline std::string InfoLine(const std::string& text)
    {
        return "INFO:LIVEUPDATE: " + text + "\n";
    }

    inline std::string ErrorLine(const std::string& text)
    {
        return "ERROR:LIVEUPDATE: " + text + "\n";
    }

    inline std::string WarningLine(const std::string& text)
    {
        return "WARNING:LIVEUPDATE: " + text + "\n";
    }
}

#endif
