// What other threads may do with a collection: take and return generated
// identifier numbers, and post messages to its sockets while it dispatches.
#include "gameobject/gameobject_test_util.h"

#include <atomic>
#include <set>
#include <thread>

using namespace tnGameObject;
using namespace tnGameObjectTest;

using ThreadsTest = GameObjectTest;

// Four threads take 1000 numbers each, 4 * 1000 = 4000, exactly what the collection is made for,
// so one number lost or handed out twice shows up in the checks at the end.
TEST_F(ThreadsTest, IdentifierNumbersAreTakenUnderTheMutex)
{
    MakeCollection(4000);
    const int THREADS = 4;
    const int PER_THREAD = 1000;
    // Sized before the threads start, so each thread appends only to its own inner vector and the
    // outer one never moves.
    std::vector<std::vector<uint32_t>> taken(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
            {
                uint32_t n = TakeInstanceIndex(m_Collection);
                taken[t].push_back(n);
                // Give every other one back and take it again.
                if (i % 2 == 0)
                {
                    ReleaseInstanceIndex(n, m_Collection);
                    taken[t].back() = TakeInstanceIndex(m_Collection);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<uint32_t> distinct;
    for (const std::vector<uint32_t>& numbers : taken)
        for (uint32_t n : numbers)
        {
            EXPECT_LT(n, 4000u);
            distinct.insert(n);
        }
    EXPECT_EQ((size_t)(THREADS * PER_THREAD), distinct.size());
    // All 4000 numbers are still held here, so the next take has to report that none is left.
    EXPECT_EQ(0xffffffffu, TakeInstanceIndex(m_Collection));
}

TEST_F(ThreadsTest, PostsFromOtherThreadsAreDeliveredByLaterDispatches)
{
    WritePrototype("c", { "c /r.mockc" });
    MakeCollection(4);
    Make("i", "/c.goc", "/i");
    std::atomic<int> received(0);
    C().m_OnMessage = [&](const ComponentOnMessageParams*) {
        received.fetch_add(1);
        return UPDATE_RESULT_OK;
    };

    const int THREADS = 3;
    const int PER_THREAD = 2000;
    std::atomic<bool> done(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < PER_THREAD; ++i)
                EXPECT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, tnHashString64("/i"), 0, tnHashString64("tick")));
        });
    }
    // Joining happens on a thread of its own, so that this one can keep dispatching while the
    // posts arrive. The flag is set only after the last poster has ended.
    std::thread joiner([&] {
        for (std::thread& thread : threads)
            thread.join();
        done.store(true);
    });
    while (!done.load())
        EXPECT_TRUE(DispatchAllSockets(Raw()));
    joiner.join();
    // Posts can land after the loop's last dispatch has passed them and before the flag is read.
    // This dispatch collects them, so that the count reaches 3 * 2000 = 6000.
    EXPECT_TRUE(DispatchAllSockets(Raw()));
    EXPECT_EQ(THREADS * PER_THREAD, received.load());
    // The handler refers to the local counter, so it is removed before that goes out of scope.
    C().m_OnMessage = nullptr;
}
