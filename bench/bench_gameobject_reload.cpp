// Reloading a prototype used by 1000 script instances (the file read again,
// the prototype rebuilt, every instance rebuilt in place) against creating
// 1000 instances of the same prototype by spawning. The game (a scriptc, a
// goc and a collection of 1000 instances) is written into a temp folder at
// start-up by the data-definition saver.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_gameobject_common.h"
#include "tlib/core/hash.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t INSTANCES = 1000;

    // The loaded, initialised collection of 1000 instances, and an empty
    // collection to spawn into, over a factory with reload support.
    struct Game : tnBenchGameObject::ScriptGame
    {
        tnGameObject::HCollection m_Spawns = 0;
        tnGameObject::Prototype*  m_Prototype = 0;
        std::vector<tnHash64>     m_SpawnIds;

        Game()
        : ScriptGame({ "hero", "function init(self)\nend\nfunction final(self)\nend\nfunction update(self, dt)\nend\n", INSTANCES,
                       tnResource::FACTORY_FLAG_RELOAD_SUPPORT, 2 * INSTANCES })
        {
            // No log lines: every reload would report its outcome.
            tnLib::SetDebugEnabled(false);
            if (m_Error)
                return;
            m_Spawns = tnGameObject::NewCollection("spawns", m_Factory, m_Register, INSTANCES);
            if (!m_Spawns || tnResource::Get(m_Factory, "/hero.goc", (void**)&m_Prototype) != tnResource::RESULT_OK)
            {
                m_Error = "could not make the spawn collection";
                m_Prototype = 0;
                return;
            }
            tnGameObject::Init(m_Spawns);
            for (uint32_t i = 0; i < INSTANCES; ++i)
                m_SpawnIds.push_back(tnHashString64(("/s" + std::to_string(i)).c_str()));
        }

        ~Game()
        {
            if (m_Spawns)
                tnGameObject::DeleteCollection(m_Spawns);
            if (m_Prototype)
                tnResource::Release(m_Factory, m_Prototype);
        }
    };

    Game& GetGame()
    {
        static Game game;
        return game;
    }

    // One reload of the prototype: read, rebuilt, and its 1000 initialised
    // instances each rebuilt (new components created and initialised, the old
    // ones finalised and destroyed).
    void BM_ReloadPrototypeOf1000Instances(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        for (auto _ : state)
        {
            if (tnResource::Reload(game.m_Factory, "/hero.goc", 0) != tnResource::RESULT_OK)
            {
                state.SkipWithError("the reload failed");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_ReloadPrototypeOf1000Instances)->Unit(benchmark::kMicrosecond);

    // The baseline: 1000 instances of the loaded prototype spawned (created,
    // initialised, queued for update); their removal is not timed.
    void BM_Spawn1000Instances(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        const tnVMath::Point3 position(0.0f);
        const tnVMath::Quat rotation = tnVMath::Quat::identity();
        const tnVMath::Vector3 scale(1.0f);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                if (!tnGameObject::Spawn(game.m_Spawns, game.m_Prototype, "/hero.goc", game.m_SpawnIds[i], 0, 0, position, rotation, scale))
                {
                    state.SkipWithError("a spawn failed");
                    return;
                }
            }
            state.PauseTiming();
            tnGameObject::DeleteAll(game.m_Spawns);
            tnGameObject::PostUpdate(game.m_Spawns);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_Spawn1000Instances)->Unit(benchmark::kMicrosecond);
}
