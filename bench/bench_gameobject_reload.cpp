// Reloading a prototype used by 1000 script instances (the file read again,
// the prototype rebuilt, every instance rebuilt in place) against creating
// 1000 instances of the same prototype by spawning. The game (a scriptc, a
// goc and a collection of 1000 instances) is written into a temp folder at
// start-up by the data-definition saver.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <filesystem>
#include <string>
#include <vector>

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gameobject/lua_tdf.h"
#include "gameobject/res_lua.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/hash.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t INSTANCES = 1000;
    const char SCRIPT[] = "function init(self)\nend\nfunction final(self)\nend\nfunction update(self, dt)\nend\n";

    bool WriteGame(const std::string& dir)
    {
        tnLuaTDF::LuaModule lua_module;
        memset(&lua_module, 0, sizeof(lua_module));
        lua_module.m_Source.m_Script.m_Data = (uint8_t*)SCRIPT;
        lua_module.m_Source.m_Script.m_ArrayCount = sizeof(SCRIPT) - 1;
        lua_module.m_Source.m_Filename = "bench/hero.script";

        tnGameObjectTDF::ComponentDesc component;
        memset(&component, 0, sizeof(component));
        component.m_Id = "script";
        component.m_Component = "/hero.scriptc";
        component.m_Rotation.m_W = 1.0f;
        tnGameObjectTDF::PrototypeDesc prototype;
        memset(&prototype, 0, sizeof(prototype));
        prototype.m_Components.m_Data = &component;
        prototype.m_Components.m_ArrayCount = 1;

        std::vector<std::string> ids(INSTANCES);
        std::vector<tnGameObjectTDF::InstanceDesc> instances(INSTANCES);
        for (uint32_t i = 0; i < INSTANCES; ++i)
        {
            ids[i] = "/i" + std::to_string(i);
            tnGameObjectTDF::InstanceDesc& instance = instances[i];
            memset(&instance, 0, sizeof(instance));
            instance.m_Id = ids[i].c_str();
            instance.m_Prototype = "/hero.goc";
            instance.m_Rotation.m_W = 1.0f;
            instance.m_Scale = 1.0f;
        }
        tnGameObjectTDF::CollectionDesc collection;
        memset(&collection, 0, sizeof(collection));
        collection.m_Name = "bench";
        collection.m_Instances.m_Data = instances.data();
        collection.m_Instances.m_ArrayCount = INSTANCES;

        return tnTDF::SaveMessageToFile(&lua_module, tnLuaTDF::LuaModule::m_TDFDescriptor, (dir + "/hero.scriptc").c_str()) == tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&prototype, tnGameObjectTDF::PrototypeDesc::m_TDFDescriptor, (dir + "/hero.goc").c_str()) == tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&collection, tnGameObjectTDF::CollectionDesc::m_TDFDescriptor, (dir + "/bench.collectionc").c_str()) ==
                   tnTDF::RESULT_OK;
    }

    // The loaded, initialised collection of 1000 instances, and an empty
    // collection to spawn into, over a factory with reload support.
    struct Game
    {
        std::string                  m_Dir;
        tnResource::HFactory         m_Factory = 0;
        tnGameObject::HRegister      m_Register = 0;
        tnScript::Context*           m_Context = 0;
        tnGameObject::ScriptContexts m_Contexts;
        tnGameObject::HCollection    m_Collection = 0;
        tnGameObject::HCollection    m_Spawns = 0;
        tnGameObject::Prototype*     m_Prototype = 0;
        std::vector<tnHash64>        m_SpawnIds;
        const char*                  m_Error = 0;

        Game()
        {
            // No log lines: every reload would report its outcome.
            tnLib::SetDebugEnabled(false);
            tnTDF::BuildDescriptorRegistry();
            char pattern[] = "/tmp/tn_bench_reload_XXXXXX";
            if (!mkdtemp(pattern) || !WriteGame(m_Dir = pattern))
            {
                m_Error = "could not write the game";
                return;
            }
            tnResource::FactoryParams params;
            params.m_MaxResources = 16;
            params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
            m_Register = tnGameObject::NewRegister();
            tnGameObject::SetCollectionDefaultCapacity(m_Register, 2 * INSTANCES);
            m_Context = tnScript::CreateContext(0, m_Factory, false);
            tnScript::InitContext(m_Context);
            tnGameObject::InitializeScript(m_Register, m_Context);
            m_Contexts.SetCapacity(1);
            m_Contexts.Push(m_Context);

            if (!tnGameObject::RegisterTypes(0, m_Factory, m_Register, m_Context, &m_Contexts))
            {
                m_Error = "could not register the types";
                return;
            }
            tnGameObject::SortComponentTypes(m_Register);
            if (tnResource::Get(m_Factory, "/bench.collectionc", (void**)&m_Collection) != tnResource::RESULT_OK)
            {
                m_Error = "could not load the collection";
                m_Collection = 0;
                return;
            }
            tnGameObject::Init(m_Collection);
            tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
            tnGameObject::Update(m_Collection, &update_context);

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
            {
                tnGameObject::DeleteCollection(m_Spawns);
            }
            if (m_Prototype)
                tnResource::Release(m_Factory, m_Prototype);
            if (m_Collection)
            {
                tnResource::Release(m_Factory, m_Collection);
                tnGameObject::PostUpdateRegister(m_Register);
            }
            if (m_Register)
                tnGameObject::DeleteRegister(m_Register);
            if (m_Context)
            {
                tnScript::ShutdownContext(m_Context);
                tnScript::DestroyContext(m_Context);
            }
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            if (!m_Dir.empty())
                std::filesystem::remove_all(m_Dir);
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
