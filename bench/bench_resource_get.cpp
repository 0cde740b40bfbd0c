// A warm tnResource::Get of a loaded resource against a bare tnHashTable
// lookup of the same key.
#include <benchmark/benchmark.h>

#include <string.h>
#include <tnsdk/tlib/hashtable.h>
#include "resource/resource.h"
#include "tlib/core/hash.h"
#include "bench_resource_common.h"

namespace
{
    // Times three ways to reach one loaded entry: a full Get through the factory, a bare table
    // lookup with a ready hash, and a lookup that first builds the canonical path and hashes it.
    // The latter two fill their own table with a single zeroed descriptor, so the cost of each
    // layer can be read from the differences. Setup and cleanup stay outside the timed loops.
    const char* PATH = "/level/enemies/enemy_00042.nodec";

    void BM_ResourceGetWarm(benchmark::State& state)
    {
        tnBenchResource::Folder folder;
        // The content has no leading slash, so Lines finds no path in it and the node has no
        // dependencies.
        folder.Write("level/enemies/enemy_00042.nodec", "enemy\n");
        tnResource::HFactory factory = tnBenchResource::NewFactory(folder, 1024);
        void* loaded = 0;
        tnResource::Get(factory, PATH, &loaded);

        // Each Get in the loop takes a reference, and counting them lets the releases wait until
        // timing is over.
        uint64_t gets = 0;
        for (auto _ : state)
        {
            void* resource = 0;
            tnResource::Get(factory, PATH, &resource);
            benchmark::DoNotOptimize(resource);
            ++gets;
        }
        // The extra one pays for the Get that loaded the file before the loop: 1000 timed Gets
        // need 1001 releases.
        for (uint64_t i = 0; i < gets + 1; ++i)
            tnResource::Release(factory, loaded);
        tnResource::DestroyFactory(factory);
    }
    BENCHMARK(BM_ResourceGetWarm);

    // The factory's table shape: 1024 entries, 768 buckets, one resource in it.
    void BM_HashTableLookup(benchmark::State& state)
    {
        tnHashTable64<tnResource::ResourceDescriptor> table;
        table.SetCapacity(768, 1024);
        tnResource::ResourceDescriptor descriptor;
        memset(&descriptor, 0, sizeof(descriptor));
        uint64_t key = tnHashString64(PATH);
        table.Put(key, descriptor);

        for (auto _ : state)
        {
            // Makes the compiler assume the key may have changed, so it can't do the lookup once
            // and reuse the result.
            benchmark::DoNotOptimize(key);
            tnResource::ResourceDescriptor* rd = table.Get(key);
            benchmark::DoNotOptimize(rd);
        }
    }
    BENCHMARK(BM_HashTableLookup);

    // What a warm Get adds before its lookup: the canonical path and its hash.
    void BM_CanonicalHashAndLookup(benchmark::State& state)
    {
        tnHashTable64<tnResource::ResourceDescriptor> table;
        table.SetCapacity(768, 1024);
        tnResource::ResourceDescriptor descriptor;
        memset(&descriptor, 0, sizeof(descriptor));
        table.Put(tnHashString64(PATH), descriptor);

        for (auto _ : state)
        {
            char canonical[tnResource::RESOURCE_PATH_MAX];
            tnResource::GetCanonicalPath(PATH, canonical);
            // The entry was stored under the hash of PATH itself, so this finds it only as long as
            // the canonical form equals PATH.
            tnResource::ResourceDescriptor* rd = table.Get(tnHashString64(canonical));
            benchmark::DoNotOptimize(rd);
        }
    }
    BENCHMARK(BM_CanonicalHashAndLookup);
}
