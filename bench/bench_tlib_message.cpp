// Post + Dispatch of 64-byte messages: one thread, and 4 producers to 1
// consumer. The baseline is a memcpy of the same payload into a ring.
#include <benchmark/benchmark.h>

#include <string.h>
#include <atomic>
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

// Baseline: copying the header-sized record and payload into a ring and reading it back.
static void BM_CopyBaseline64(benchmark::State& state)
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
BENCHMARK(BM_CopyBaseline64);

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
