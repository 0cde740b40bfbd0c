// LoadMessage of 10,000 repeated sub-messages against protobuf's generated
// ParseFromArray of the same bytes: a message on the heap, built and freed
// each time, and one made in an arena that is reset and reused, its first
// block given once and large enough that no parse allocates.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <vector>
#include <google/protobuf/arena.h>
#include "bench_scene.pb.h"
#include "bench_scene_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // The scene is built and serialized once, on the first call, and kept for the rest of the run,
    // so the loaders under test all read the same bytes and no benchmark times the building.
    const std::string& SceneBytes()
    {
        static std::string bytes = [] {
            tnBenchTDF::scene scene;
            scene.set_title("benchmark scene");
            for (int i = 0; i < 10000; ++i)
            {
                tnBenchTDF::item* item = scene.add_items();
                // The multiplication is unsigned and wraps modulo 2^64; i + 1 keeps the first item
                // from getting id 0.
                item->set_id(0x9e3779b97f4a7c15ull * (uint64_t)(i + 1));
                item->set_x(i * 0.5f);
                item->set_y(i * -0.25f);
                item->set_z(1.0f);
                char name[32];
                // The text is 14 fixed characters and five digits, 19 in all for i up to 9999, so
                // the 32-byte buffer never truncates a name.
                snprintf(name, sizeof(name), "/level/object_%05d", i);
                item->set_name(name);
                // Items carry 0 to 3 tags in turn, 15,000 over the whole scene. Item 7 gets three:
                // 49, 50 and 51.
                for (int t = 0; t < i % 4; ++t)
                    item->add_tags((uint32_t)(i * 7 + t));
                item->set_alive(i % 3 != 0);
            }
            std::string out;
            scene.SerializeToString(&out);
            return out;
        }();
        return bytes;
    }
}

static void BM_TDFLoadMessage(benchmark::State& state)
{
    const std::string& bytes = SceneBytes();
    // Called before the timed loop, so the cost of building the registry is not charged to the
    // loads.
    tnTDF::BuildDescriptorRegistry();
    for (auto _ : state)
    {
        tnBenchTDF::Scene* scene = 0;
        tnTDF::Result r = tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &scene);
        if (r != tnTDF::RESULT_OK || scene->m_Items.m_ArrayCount != 10000)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(scene->m_Items[9999].m_Id);
        // Freeing stays inside the timed loop, to match the protobuf heap benchmark, whose message
        // is destroyed at the end of each iteration.
        tnTDF::FreeLoadedMessage(scene);
    }
    // The rate is based on the serialized size in all three benchmarks, so their bytes per second
    // compare directly.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_TDFLoadMessage)->Unit(benchmark::kMicrosecond);

static void BM_ProtobufParseFromArray(benchmark::State& state)
{
    const std::string& bytes = SceneBytes();
    for (auto _ : state)
    {
        tnBenchTDF::scene scene;
        if (!scene.ParseFromArray(bytes.data(), (int)bytes.size()) || scene.items_size() != 10000)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(scene.items(9999).id());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ProtobufParseFromArray)->Unit(benchmark::kMicrosecond);

static void BM_ProtobufParseFromArrayReusedArena(benchmark::State& state)
{
    const std::string& bytes = SceneBytes();
    // 16 << 20 is 16 MiB. The vector zero-fills it before timing starts, and being declared before
    // the arena it is destroyed after it, which the arena needs because it works inside this
    // memory.
    std::vector<char> block(16 << 20);
    google::protobuf::ArenaOptions options;
    options.initial_block = block.data();
    options.initial_block_size = block.size();
    google::protobuf::Arena arena(options);
    for (auto _ : state)
    {
        tnBenchTDF::scene* scene = google::protobuf::Arena::CreateMessage<tnBenchTDF::scene>(&arena);
        if (!scene->ParseFromArray(bytes.data(), (int)bytes.size()) || scene->items_size() != 10000)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(scene->items(9999).id());
        // Reset ends the life of the scene and rewinds the arena to its first block, so it has to
        // follow the last read through the pointer.
        arena.Reset();
    }
    if (arena.SpaceAllocated() > block.size())
        state.SkipWithError("the arena outgrew its first block");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ProtobufParseFromArrayReusedArena)->Unit(benchmark::kMicrosecond);
