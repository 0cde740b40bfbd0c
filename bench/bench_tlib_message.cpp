// Post + Dispatch of 64-byte messages: one thread, and 4 producers to 1
// consumer. The same-work anchor is a mutex-guarded ring of fixed slots: each
// post locks it, writes the same header and payload and unlocks; a dispatch
// detaches the filled slots under the lock and calls the same callback on
// each. Beside it, the bare copy of header and payload into an array.
#include <benchmark/benchmark.h>

#include <string.h>
#include <atomic>
#include <mutex>
#include "tlib/message.h"
#include "tlib/thread/thread.h"

namespace
{
    struct Sink
    {
        uint64_t m_Sum;
    };

    void Consume(tnMessage::Message* m, void* user)
    {
        ((Sink*)user)->m_Sum += m->m_Id + m->m_Data[0];
    }

    tnMessage::URL Receiver(tnMessage::SocketId id)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = id;
        return url;
    }
}

// Messages per Dispatch in the single-threaded case.
static const int BATCH = 32;

static void BM_PostDispatch64(benchmark::State& state)
{
    tnMessage::SocketId id;
    tnMessage::NewSocket("bench_single", &id);
    tnMessage::URL url = Receiver(id);
    uint8_t payload[64] = { 1 };
    Sink sink = { 0 };
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
            tnMessage::Post(0, &url, (uint64_t)i, 0, 0, payload, sizeof(payload), 0);
        tnMessage::Dispatch(id, Consume, &sink);
    }
    benchmark::DoNotOptimize(sink.m_Sum);
    state.SetItemsProcessed(state.iterations() * BATCH);
    tnMessage::DeleteSocket(id);
}
BENCHMARK(BM_PostDispatch64);

namespace
{
    // Slots of header plus the largest payload posted here; a power of two
    // of them, more than one batch.
    const uint32_t RING_SLOTS = 64;
    const uint32_t SLOT_SIZE = 128 + 64;

    struct LockedRing
    {
        std::mutex m_Mutex;
        uint32_t   m_Head; // next slot to dispatch
        uint32_t   m_Tail; // next slot to fill
        uint8_t    m_Slots[RING_SLOTS][SLOT_SIZE] __attribute__((aligned(64)));
    };

    // The same arguments and stores as tnMessage::Post; a full ring refuses.
    // Like the bus, it is compiled without sight of its callers' constants.
    __attribute__((noipa)) bool RingPost(LockedRing* ring, const tnMessage::URL* sender, const tnMessage::URL* receiver,
        uint64_t message_id, uint64_t user_data1, uint64_t user_data2, uintptr_t descriptor, const void* data, uint32_t size,
        tnMessage::MessageDestroyCallback destroy_callback)
    {
        std::lock_guard<std::mutex> lock(ring->m_Mutex);
        if (ring->m_Tail - ring->m_Head == RING_SLOTS || size > SLOT_SIZE - 128)
            return false;
        tnMessage::Message* m = (tnMessage::Message*)ring->m_Slots[ring->m_Tail++ % RING_SLOTS];
        if (sender)
            m->m_Sender = *sender;
        else
            memset(&m->m_Sender, 0, sizeof(m->m_Sender));
        m->m_Receiver = *receiver;
        m->m_Id = message_id;
        m->m_UserData1 = user_data1;
        m->m_UserData2 = user_data2;
        m->m_Descriptor = descriptor;
        m->m_DataSize = size;
        m->m_Next = 0;
        m->m_DestroyCallback = destroy_callback;
        memcpy(m->m_Data, data, size);
        return true;
    }

    __attribute__((noipa)) uint32_t RingDispatch(LockedRing* ring, tnMessage::DispatchCallback callback, void* user)
    {
        uint32_t head, tail;
        {
            std::lock_guard<std::mutex> lock(ring->m_Mutex);
            head = ring->m_Head;
            tail = ring->m_Tail;
        }
        for (uint32_t i = head; i != tail; ++i)
        {
            tnMessage::Message* m = (tnMessage::Message*)ring->m_Slots[i % RING_SLOTS];
            callback(m, user);
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
        }
        std::lock_guard<std::mutex> lock(ring->m_Mutex);
        ring->m_Head = tail;
        return tail - head;
    }
}

// The same-work anchor of BM_PostDispatch64.
static void BM_LockedRingPostDispatch64(benchmark::State& state)
{
    static LockedRing ring;
    tnMessage::URL url = Receiver(1);
    uint8_t payload[64] = { 1 };
    Sink sink = { 0 };
    // The callback is reached through a pointer the compiler cannot see through, as in Dispatch.
    tnMessage::DispatchCallback callback = Consume;
    benchmark::DoNotOptimize(callback);
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
            RingPost(&ring, 0, &url, (uint64_t)i, 0, 0, 0, payload, sizeof(payload), 0);
        RingDispatch(&ring, callback, &sink);
    }
    benchmark::DoNotOptimize(sink.m_Sum);
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_LockedRingPostDispatch64);

// The copy alone: header-sized record and payload written into an array and
// read back, no lock and no callback.
static void BM_BareCopy64(benchmark::State& state)
{
    static uint8_t ring[BATCH][192];
    uint8_t payload[64] = { 1 };
    uint64_t sum = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
        {
            memcpy(ring[i] + 128, payload, sizeof(payload));
            memcpy(ring[i], &i, sizeof(i));
        }
        for (int i = 0; i < BATCH; ++i)
            sum += ring[i][0] + ring[i][128];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_BareCopy64);

static void BM_FourProducersOneConsumer64(benchmark::State& state)
{
    const uint32_t PRODUCERS = 4, PER_PRODUCER = 50000;
    tnMessage::SocketId id;
    tnMessage::NewSocket("bench_multi", &id);
    for (auto _ : state)
    {
        struct Producer { tnMessage::SocketId id; } producer = { id };
        tnThread::Thread threads[PRODUCERS];
        for (uint32_t p = 0; p < PRODUCERS; ++p)
        {
            threads[p] = tnThread::New([](void* arg) {
                tnMessage::URL url = Receiver(((Producer*)arg)->id);
                uint8_t payload[64] = { 2 };
                for (uint32_t i = 0; i < PER_PRODUCER; ++i)
                    tnMessage::Post(0, &url, i, 0, 0, payload, sizeof(payload), 0);
            }, 64 * 1024, &producer, "bench_producer");
        }
        Sink sink = { 0 };
        uint32_t received = 0;
        while (received < PRODUCERS * PER_PRODUCER)
            received += tnMessage::DispatchBlocking(id, Consume, &sink);
        for (uint32_t p = 0; p < PRODUCERS; ++p)
            tnThread::Join(threads[p]);
        benchmark::DoNotOptimize(sink.m_Sum);
    }
    state.SetItemsProcessed(state.iterations() * PRODUCERS * PER_PRODUCER);
    tnMessage::DeleteSocket(id);
}
BENCHMARK(BM_FourProducersOneConsumer64)->Unit(benchmark::kMillisecond)->UseRealTime();
