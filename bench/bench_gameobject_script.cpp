// 1000 script instances with an empty `update`, per instance and frame,
// against 1000 raw lua_pcall of an empty Lua function in the same state. The
// game (a scriptc, a goc and a collection of 1000 instances) is written into
// a temp folder at start-up by the data-definition saver.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <filesystem>
#include <string>
#include <vector>
#include <lua.hpp>

#include "gameobject/comp_script.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gameobject/lua_tdf.h"
#include "gameobject/res_lua.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/hash.h"

namespace
{
    const uint32_t INSTANCES = 1000;
    const char SCRIPT[] = "function update(self, dt)\nend\n";

    bool WriteGame(const std::string& dir)
    {
        tnLuaTDF::LuaModule lua_module;
        memset(&lua_module, 0, sizeof(lua_module));
        lua_module.m_Source.m_Script.m_Data = (uint8_t*)SCRIPT;
        lua_module.m_Source.m_Script.m_ArrayCount = sizeof(SCRIPT) - 1;
        lua_module.m_Source.m_Filename = "bench/empty.script";

        tnGameObjectTDF::ComponentDesc component;
        memset(&component, 0, sizeof(component));
        component.m_Id = "script";
        component.m_Component = "/empty.scriptc";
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
            instance.m_Prototype = "/empty.goc";
            instance.m_Rotation.m_W = 1.0f;
            instance.m_Scale = 1.0f;
        }
        tnGameObjectTDF::CollectionDesc collection;
        memset(&collection, 0, sizeof(collection));
        collection.m_Name = "bench";
        collection.m_Instances.m_Data = instances.data();
        collection.m_Instances.m_ArrayCount = INSTANCES;

        return tnTDF::SaveMessageToFile(&lua_module, tnLuaTDF::LuaModule::m_TDFDescriptor, (dir + "/empty.scriptc").c_str()) == tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&prototype, tnGameObjectTDF::PrototypeDesc::m_TDFDescriptor, (dir + "/empty.goc").c_str()) == tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&collection, tnGameObjectTDF::CollectionDesc::m_TDFDescriptor, (dir + "/bench.collectionc").c_str()) ==
                   tnTDF::RESULT_OK;
    }

    // The loaded, initialised collection with its factory, register and script context.
    struct Game
    {
        std::string                       m_Dir;
        tnResource::HFactory              m_Factory = 0;
        tnGameObject::HRegister           m_Register = 0;
        tnScript::Context*                m_Context = 0;
        tnGameObject::ScriptContexts      m_Contexts;
        tnGameObject::HCollection         m_Collection = 0;
        tnGameObject::ScriptComponentWorld* m_World = 0;
        lua_State*                        L = 0;
        const char*                       m_Error = 0;

        Game()
        {
            tnTDF::BuildDescriptorRegistry();
            char pattern[] = "/tmp/tn_bench_script_XXXXXX";
            if (!mkdtemp(pattern) || !WriteGame(m_Dir = pattern))
            {
                m_Error = "could not write the game";
                return;
            }
            tnResource::FactoryParams params;
            params.m_MaxResources = 16;
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
            m_Register = tnGameObject::NewRegister();
            m_Context = tnScript::CreateContext(0, m_Factory, false);
            tnScript::InitContext(m_Context);
            tnGameObject::InitializeScript(m_Register, m_Context);
            L = tnScript::GetContextLuaState(m_Context);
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
            // The first frame queues the instances for update.
            tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
            tnGameObject::Update(m_Collection, &update_context);

            tnResource::ResourceType* resource_type = 0;
            uint32_t type_index = 0;
            tnResource::FindTypeByExtension(m_Factory, "scriptc", &resource_type);
            tnGameObject::FindComponentType(m_Register, resource_type, &type_index);
            m_World = (tnGameObject::ScriptComponentWorld*)tnGameObject::GetComponentWorld(m_Collection, type_index);
            if (!m_World || m_World->m_Instances.Size() != INSTANCES)
                m_Error = "the collection has not 1000 script instances";
        }

        ~Game()
        {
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

    // The script pass of one frame: the script world step and every update.
    void BM_ScriptComponentUpdate(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        tnGameObject::ComponentsUpdateParams params;
        params.m_Collection = game.m_Collection;
        params.m_UpdateContext = &update_context;
        params.m_World = game.m_World;
        params.m_Context = game.m_Context;
        for (auto _ : state)
        {
            tnGameObject::ComponentsUpdateResult result = { false };
            benchmark::DoNotOptimize(tnGameObject::CompScriptUpdate(&params, &result));
        }
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_ScriptComponentUpdate);

    // The whole frame update of the collection (every component type, message
    // dispatch, transforms), counted per script instance.
    void BM_CollectionUpdate(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        for (auto _ : state)
            benchmark::DoNotOptimize(tnGameObject::Update(game.m_Collection, &update_context));
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_CollectionUpdate);

    // Baseline: 1000 protected calls of an empty Lua function in the same state.
    void BM_RawLuaPcall(benchmark::State& state)
    {
        Game& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        lua_State* L = game.L;
        luaL_loadstring(L, "return function(self, dt) end");
        lua_pcall(L, 0, 1, 0);
        const int function = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                if (lua_pcall(L, 0, 0, 0) != 0)
                    lua_pop(L, 1);
            }
        }
        luaL_unref(L, LUA_REGISTRYINDEX, function);
        state.SetItemsProcessed(state.iterations() * INSTANCES);
    }
    BENCHMARK(BM_RawLuaPcall);
}
