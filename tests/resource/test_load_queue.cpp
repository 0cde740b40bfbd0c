/*
 * Tests a queue that reads resources on a worker thread and can run a preload callback there. A
 * request goes through BeginLoad, is polled with EndLoad until it is no longer pending, and is
 * given back with FreeLoad; its slot and bytes stay taken until then. The fixture builds a factory
 * over a temporary folder and a queue on top of it, and the tests write their files there before
 * asking for them. The limits on open requests and on finished but unreleased bytes are tested
 * through what BeginLoad and EndLoad return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "resource/async/load_queue.h"
#include "resource/resource.h"
#include "tlib/thread/time.h"
#include "common/thread_state.h"
#include "resource/resource_test_util.h"

using namespace tnResourceTest;

namespace
{
    // Filled by ProbePreload on the worker and read by the test after EndLoad has reported the
    // request done. m_MainThread is set when the probe is constructed, so it must be constructed
    // on the test's own thread for the comparison to mean anything.
    struct PreloadProbe
    {
        std::atomic<int>             m_Calls{0};
        std::atomic<bool>            m_OnOtherThread{false};
        std::thread::id              m_MainThread = std::this_thread::get_id();
        tnResource::PreloadParentInfo m_SeenHint = { 0, 0 };
        std::string                  m_SeenBytes;
        tnResource::Result           m_Answer = tnResource::RESULT_OK;
    };

    // Its address alone matters: it is a recognisable pointer that has to come back unchanged as
    // the preload data.
    int g_PreloadData;

    tnResource::Result ProbePreload(const tnResource::PreloadCallbackParams* params)
    {
        PreloadProbe* probe = (PreloadProbe*)params->m_Context;
        probe->m_OnOtherThread = std::this_thread::get_id() != probe->m_MainThread;
        probe->m_SeenHint = *params->m_HintInfo;
        // Copies the bytes into the probe, so the test can compare them without relying on how
        // long the callback's buffer lives.
        probe->m_SeenBytes.assign((const char*)params->m_Buffer, params->m_BufferSize);
        *params->m_PreloadData = &g_PreloadData;
        // Counted after the other fields are written, so a thread that sees the new count also
        // sees what this call recorded.
        probe->m_Calls++;
        return probe->m_Answer;
    }

    class LoadQueueTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            tnResource::FactoryParams params;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            m_Queue = tnLoadQueue::CreateQueue(m_Factory);
        }

        void TearDown() override
        {
            // The queue was created on the factory, so it goes first, while the factory its worker
            // reads through still exists.
            tnLoadQueue::DeleteQueue(m_Queue);
            tnResource::DestroyFactory(m_Factory);
        }

        // Polls until the request is done; false after 10 s.
        bool Wait(tnLoadQueue::HRequest request, tnLoadQueue::LoadResult* result, std::string* bytes = 0)
        {
            for (int i = 0; i < 10000; ++i)
            {
                void* buffer = 0;
                uint32_t size = 0;
                if (tnLoadQueue::EndLoad(m_Queue, request, &buffer, &size, result) == tnLoadQueue::RESULT_OK)
                {
                    if (bytes)
                        bytes->assign((const char*)buffer, size);
                    return true;
                }
                // The sleep is in microseconds: 10000 rounds of 1000 make the 10 seconds.
                tnTime::Sleep(1000);
            }
            return false;
        }

        // Asks once, without waiting. The output values are dropped, so a request that turns out
        // to be finished stays open and can still be claimed through Wait.
        bool IsPending(tnLoadQueue::HRequest request)
        {
            void* buffer;
            uint32_t size;
            tnLoadQueue::LoadResult result;
            return tnLoadQueue::EndLoad(m_Queue, request, &buffer, &size, &result) == tnLoadQueue::RESULT_PENDING;
        }

        TempDir              m_Dir;
        LogCapture           m_Log;
        tnResource::HFactory m_Factory;
        tnLoadQueue::HQueue  m_Queue;
    };
}

TEST_F(LoadQueueTest, ReadsAndRunsThePreloadOnTheWorker)
{
    m_Dir.Write("dir/a.nodec", "hello");
    PreloadProbe probe;
    tnLoadQueue::PreloadInfo info = { ProbePreload, { (tnResource::HPreloader)&probe, 7 }, &probe };
    // The name has a doubled slash and the canonical path does not; the file is written as
    // dir/a.nodec, without the leading slash the queue is given.
    tnLoadQueue::HRequest request = tnLoadQueue::BeginLoad(m_Queue, "/dir//a.nodec", "/dir/a.nodec", &info);
    ASSERT_NE(nullptr, request);

    tnLoadQueue::LoadResult result;
    std::string bytes;
    ASSERT_TRUE(Wait(request, &result, &bytes));
    EXPECT_EQ(tnResource::RESULT_OK, result.m_LoadResult);
    EXPECT_EQ(tnResource::RESULT_OK, result.m_PreloadResult);
    EXPECT_EQ(&g_PreloadData, result.m_PreloadData);
    EXPECT_EQ("hello", bytes);
    EXPECT_EQ(1, probe.m_Calls.load());
    EXPECT_TRUE(probe.m_OnOtherThread.load());
    EXPECT_EQ(7, probe.m_SeenHint.m_Parent);
    EXPECT_EQ("hello", probe.m_SeenBytes);
    tnLoadQueue::FreeLoad(m_Queue, request);

    // Without a preload callback the preload result is OK; a failing one is passed on.
    info.m_Function = 0;
    // The context is still set in info, but with a null function there is nothing to call, so
    // m_PreloadData comes back null.
    request = tnLoadQueue::BeginLoad(m_Queue, "/dir/a.nodec", "/dir/a.nodec", &info);
    ASSERT_TRUE(Wait(request, &result));
    EXPECT_EQ(tnResource::RESULT_OK, result.m_PreloadResult);
    EXPECT_EQ(nullptr, result.m_PreloadData);
    tnLoadQueue::FreeLoad(m_Queue, request);

    info.m_Function = ProbePreload;
    probe.m_Answer = tnResource::RESULT_FORMAT_ERROR;
    request = tnLoadQueue::BeginLoad(m_Queue, "/dir/a.nodec", "/dir/a.nodec", &info);
    ASSERT_TRUE(Wait(request, &result));
    // The two results are independent: a preload that reports a format error does not turn the
    // successful read into a failure.
    EXPECT_EQ(tnResource::RESULT_OK, result.m_LoadResult);
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, result.m_PreloadResult);
    tnLoadQueue::FreeLoad(m_Queue, request);
}

TEST_F(LoadQueueTest, MissingFileSkipsThePreload)
{
    PreloadProbe probe;
    tnLoadQueue::PreloadInfo info = { ProbePreload, { 0, 0 }, &probe };
    tnLoadQueue::HRequest request = tnLoadQueue::BeginLoad(m_Queue, "/missing.nodec", "/missing.nodec", &info);
    tnLoadQueue::LoadResult result;
    ASSERT_TRUE(Wait(request, &result));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, result.m_LoadResult);
    // RESULT_PENDING is what the preload result holds when the callback was never run, which tells
    // it apart from a preload that ran and failed.
    EXPECT_EQ(tnResource::RESULT_PENDING, result.m_PreloadResult);
    EXPECT_EQ(0, probe.m_Calls.load());
    tnLoadQueue::FreeLoad(m_Queue, request);
}

// Room is given back in request order. Sixteen requests may be open; freeing number 1 while number
// 0 is still open gains nothing, and freeing number 0 then releases both places at once.
TEST_F(LoadQueueTest, SeventeenthRequestWaitsForAFree)
{
    std::vector<std::string> names;
    for (int i = 0; i < 18; ++i)
    {
        names.push_back("/f" + std::to_string(i) + ".nodec");
        // Each file holds its own number as text, so a mix-up between slots shows in the bytes.
        // substr(1) drops the leading slash to get a path relative to the folder.
        m_Dir.Write(names.back().substr(1), std::to_string(i));
    }
    tnLoadQueue::PreloadInfo info = { 0, { 0, 0 }, 0 };
    std::vector<tnLoadQueue::HRequest> requests;
    for (int i = 0; i < 16; ++i)
    {
        requests.push_back(tnLoadQueue::BeginLoad(m_Queue, names[i].c_str(), names[i].c_str(), &info));
        ASSERT_NE(nullptr, requests.back());
    }
    EXPECT_EQ(nullptr, tnLoadQueue::BeginLoad(m_Queue, names[16].c_str(), names[16].c_str(), &info));

    // A finished request that is not the oldest does not make room.
    tnLoadQueue::LoadResult result;
    ASSERT_TRUE(Wait(requests[1], &result));
    tnLoadQueue::FreeLoad(m_Queue, requests[1]);
    EXPECT_EQ(nullptr, tnLoadQueue::BeginLoad(m_Queue, names[16].c_str(), names[16].c_str(), &info));

    ASSERT_TRUE(Wait(requests[0], &result));
    tnLoadQueue::FreeLoad(m_Queue, requests[0]);
    tnLoadQueue::HRequest a = tnLoadQueue::BeginLoad(m_Queue, names[16].c_str(), names[16].c_str(), &info);
    tnLoadQueue::HRequest b = tnLoadQueue::BeginLoad(m_Queue, names[17].c_str(), names[17].c_str(), &info);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Two places came free and a and b took them, so the next request is refused again.
    EXPECT_EQ(nullptr, tnLoadQueue::BeginLoad(m_Queue, names[0].c_str(), names[0].c_str(), &info));

    requests.erase(requests.begin(), requests.begin() + 2);
    requests.push_back(a);
    requests.push_back(b);
    for (size_t i = 0; i < requests.size(); ++i)
    {
        std::string bytes;
        ASSERT_TRUE(Wait(requests[i], &result, &bytes));
        EXPECT_EQ(tnResource::RESULT_OK, result.m_LoadResult);
        // Requests 0 and 1 were erased and files 16 and 17 appended, so entry i belongs to file i
        // + 2: entry 0 holds "2" and entry 15 holds "17".
        EXPECT_EQ(std::to_string(i + 2), bytes);
        tnLoadQueue::FreeLoad(m_Queue, requests[i]);
    }
}

// Finished results that nobody has freed count against a limit of 4 MiB. Two files make 3 MiB and
// a third is still read; three make 4.5 MiB and the worker must leave the fourth alone.
TEST_F(LoadQueueTest, UnclaimedBytesStopTheReadAhead)
{
    // Each file grows its slot's buffer to 1.5 MiB: three of them reach 4 MiB.
    const std::string big(1536 * 1024, 'b');
    const char* names[] = { "/b0.nodec", "/b1.nodec", "/b2.nodec", "/b3.nodec" };
    for (const char* name : names)
        m_Dir.Write(name + 1, big);

    tnLoadQueue::PreloadInfo info = { 0, { 0, 0 }, 0 };
    tnLoadQueue::HRequest requests[4];
    for (int i = 0; i < 4; ++i)
        requests[i] = tnLoadQueue::BeginLoad(m_Queue, names[i], names[i], &info);

    tnLoadQueue::LoadResult result;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Wait(requests[i], &result));
    // The worker stores a result and picks its next request under one lock:
    // with the third one done it has chosen, and it then either reads the
    // fourth or goes to sleep on its condition. Once it sleeps, the fourth
    // must still be waiting.
    std::vector<pid_t> workers = tnTest::ThreadsNamed("AsyncLoad");
    // The check below looks at one thread, so a second worker of that name would make it
    // meaningless.
    ASSERT_EQ(1u, workers.size());
    ASSERT_TRUE(tnTest::PollUntil([&] { return tnTest::IsThreadSleeping(workers[0]); }));
    EXPECT_TRUE(IsPending(requests[3]));

    // Freeing one result leaves 2 * 1.5 = 3 MiB unclaimed, which is under the limit, so the worker
    // must wake and read the fourth file.
    tnLoadQueue::FreeLoad(m_Queue, requests[0]);
    std::string bytes;
    ASSERT_TRUE(Wait(requests[3], &result, &bytes));
    EXPECT_EQ(big.size(), bytes.size());
    for (int i = 1; i < 4; ++i)
        tnLoadQueue::FreeLoad(m_Queue, requests[i]);
}

// None of the sixteen requests is polled or freed, so the queue is deleted with requests in
// whatever state the worker has reached. The names are declared outside the loop and stay valid
// until after the deletion.
TEST_F(LoadQueueTest, DeleteDropsWaitingRequests)
{
    std::string names[16];
    tnLoadQueue::PreloadInfo info = { 0, { 0, 0 }, 0 };
    for (int i = 0; i < 16; ++i)
    {
        names[i] = "/w" + std::to_string(i) + ".nodec";
        m_Dir.Write(names[i].substr(1), std::string(10000, 'w'));
        ASSERT_NE(nullptr, tnLoadQueue::BeginLoad(m_Queue, names[i].c_str(), names[i].c_str(), &info));
    }
    tnLoadQueue::DeleteQueue(m_Queue);
    // TearDown deletes m_Queue, so it needs a live queue here in place of the one just deleted.
    m_Queue = tnLoadQueue::CreateQueue(m_Factory);
}

// Each call breaks one argument and keeps the rest valid, so the expected text can come from that
// one check alone.
TEST_F(LoadQueueTest, BeginLoadAssertions)
{
    tnLoadQueue::PreloadInfo info = { 0, { 0, 0 }, 0 };
    EXPECT_DEATH(tnLoadQueue::BeginLoad(m_Queue, 0, "/a.nodec", &info), "name != 0");
    EXPECT_DEATH(tnLoadQueue::BeginLoad(m_Queue, "", "/a.nodec", &info), "name\\[0\\] != 0");
    EXPECT_DEATH(tnLoadQueue::BeginLoad(m_Queue, "/a.nodec", 0, &info), "canonical_path != 0");
    EXPECT_DEATH(tnLoadQueue::BeginLoad(m_Queue, "/a.nodec", "", &info), "canonical_path\\[0\\] != 0");
}
