// Spawning through a factory's create messages beside tnGameObject::Spawn of
// the same prototype (one script component), and an asynchronous proxy load
// of a thousand-object collection until the proxy holds it beside one
// synchronous tnResource::Get of the same collection.
#include <benchmark/benchmark.h>

#include <string.h>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/thread/time.h"

namespace
{
    using namespace tnGameObject;
    using tnBenchGameSys::Game;

    // Instances made per timed iteration in both spawn benchmarks, so their rates compare
    // directly.
    const uint32_t SPAWN_COUNT = 1000;
    // Bounds the wait for one proxy load, so that a load that never completes ends in Fail instead
    // of hanging the run.
    const int      MAX_LOAD_FRAMES = 100000;

    // Addresses one component of an instance: the collection's socket, the instance's id as the
    // path and the hash of fragment as the component. ClearURL runs first so that no field is left
    // unset.
    tnMessage::URL UrlOf(HInstance instance, const char* fragment)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = GetMessageSocket(GetCollection(instance));
        url.m_Path = GetId(instance);
        url.m_Fragment = tnHashString64(fragment);
        return url;
    }

    // One frame of the collection and the register's deletions.
    void Step(Game* game)
    {
        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        Update(game->m_Collection, &context);
        PostUpdate(game->m_Collection);
        PostUpdateRegister(game->m_Register);
    }

    // Ends the process, so callers go on without a further check and no time is reported for work
    // that did not happen.
    void Fail(const char* what)
    {
        fprintf(stderr, "%s\n", what);
        exit(1);
    }

    // Times both the posting of 1000 create messages and the Update that dispatches them; finding
    // and deleting the spawned instances is off the clock.
    void BM_FactoryCreateMessages(benchmark::State& state)
    {
        Game game;
        HInstance owner = game.Spawn("/scripted_factory.goc", 0, tnVMath::Point3(0, 0, 0));
        if (!owner)
            Fail("cannot spawn the factory");
        Step(&game);
        const tnMessage::URL receiver = UrlOf(owner, "factory");
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::Create::m_TDFDescriptor;
        tnGameSystemTDF::Create create;
        memset((void*)&create, 0, sizeof(create));
        // After the memset the rotation would be the zero quaternion and the scale 0; W = 1 with
        // X, Y and Z at 0 is the identity rotation.
        create.m_Rotation.m_W = 1.0f;
        create.m_Scale = 1.0f;
        create.m_Index = 0xffffffff;
        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < SPAWN_COUNT; ++i)
                tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &create, sizeof(create), 0);
            Update(game.m_Collection, &context); // dispatches the messages
            state.PauseTiming();
            // The factory is expected to name its instances by index from 0, so the ids of 0 to
            // 999 must be found; the lookup doubles as the check that enough were spawned.
            for (uint32_t i = 0; i < SPAWN_COUNT; ++i)
            {
                HInstance spawned = FindInstance(game.m_Collection, InstanceIdFromIndex(i));
                if (!spawned)
                    Fail("the factory spawned too few");
                Delete(game.m_Collection, spawned, false);
            }
            // Lets the deletions go through before the clock resumes, because the next iteration
            // looks up the same 1000 ids.
            Step(&game);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * SPAWN_COUNT);
    }
    BENCHMARK(BM_FactoryCreateMessages)->Unit(benchmark::kMicrosecond);

    void BM_SpawnDirect(benchmark::State& state)
    {
        Game game;
        void* prototype = 0;
        if (tnResource::Get(game.m_Factory, "/scripted.goc", &prototype) != tnResource::RESULT_OK)
            Fail("cannot load /scripted.goc");
        // Ids are computed ahead so that the timed loop holds nothing but Spawn calls.
        std::vector<tnHash64> ids(SPAWN_COUNT);
        for (uint32_t i = 0; i < SPAWN_COUNT; ++i)
            ids[i] = InstanceIdFromIndex(i);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < SPAWN_COUNT; ++i)
                Spawn(game.m_Collection, (Prototype*)prototype, "/scripted.goc", ids[i], 0, 0, tnVMath::Point3(0, 0, 0),
                      tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1));
            state.PauseTiming();
            // The next iteration spawns under the same 1000 ids, so the old instances have to be
            // gone first.
            DeleteAll(game.m_Collection);
            Step(&game);
            state.ResumeTiming();
        }
        tnResource::Release(game.m_Factory, prototype);
        state.SetItemsProcessed(state.iterations() * SPAWN_COUNT);
    }
    BENCHMARK(BM_SpawnDirect)->Unit(benchmark::kMicrosecond);

    // Frames from async_load to the loaded child, then an unload that
    // releases it; counters give the frames per load and the longest frame.
    void BM_ProxyAsyncLoad(benchmark::State& state)
    {
        Game game;
        HInstance owner = game.Spawn("/proxy_thousand.goc", 0, tnVMath::Point3(0, 0, 0));
        if (!owner)
            Fail("cannot spawn the proxy");
        Step(&game);
        tnGameSystem::CollectionProxyWorld* world = (tnGameSystem::CollectionProxyWorld*)game.World("collectionproxyc");
        // The proxy of the one object spawned here is expected at index 0. The loop below polls
        // its m_Collection, which is null until the load is done.
        tnGameSystem::CollectionProxyComponent* proxy = &world->m_Components[0];
        const tnMessage::URL receiver = UrlOf(owner, "proxy");
        uint64_t frames = 0, longest = 0;
        for (auto _ : state)
        {
            tnMessage::Post(0, &receiver, tnHashString64("async_load"), 0, 0, 0, 0, 0, 0);
            Step(&game); // the dispatch makes the preloader
            for (int i = 0; i < MAX_LOAD_FRAMES && !proxy->m_Collection; ++i)
            {
                const uint64_t start = tnTime::GetMonotonicTime();
                Step(&game);
                const uint64_t took = tnTime::GetMonotonicTime() - start;
                longest = took > longest ? took : longest;
                // Counts polled frames only; the Step that dispatched async_load is on the
                // benchmark's clock but in neither frames nor longest.
                ++frames;
            }
            if (!proxy->m_Collection)
                Fail("the proxy did not load");
            state.PauseTiming();
            tnMessage::Post(0, &receiver, tnHashString64("unload"), 0, 0, 0, 0, 0, 0);
            // Two untimed frames process the unload. If m_Collection were still set when the next
            // iteration begins, its wait loop would run no frames at all.
            Step(&game);
            Step(&game);
            state.ResumeTiming();
        }
        state.counters["frames_per_load"] = benchmark::Counter((double)frames / (double)state.iterations());
        state.counters["longest_frame_us"] = (double)longest;
    }
    BENCHMARK(BM_ProxyAsyncLoad)->Unit(benchmark::kMicrosecond);

    void BM_CollectionGet(benchmark::State& state)
    {
        Game game;
        for (auto _ : state)
        {
            void* collection = 0;
            if (tnResource::Get(game.m_Factory, "/thousand.collectionc", &collection) != tnResource::RESULT_OK)
                Fail("cannot load /thousand.collectionc");
            state.PauseTiming();
            tnResource::Release(game.m_Factory, collection);
            // Release gives up the reference taken above and the register then carries out its
            // deletions, so that the next Get loads the collection anew.
            PostUpdateRegister(game.m_Register);
            state.ResumeTiming();
        }
    }
    BENCHMARK(BM_CollectionGet)->Unit(benchmark::kMicrosecond);
}
