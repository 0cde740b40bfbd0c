// Shared by the game-object benchmarks: a game of one script prototype and a
// collection of its instances, written into a temp folder by the
// data-definition saver, loaded, initialised and stepped once.
#ifndef TN_BENCH_GAMEOBJECT_COMMON_H
#define TN_BENCH_GAMEOBJECT_COMMON_H

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gameobject/lua_tdf.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace tnBenchGameObject
{
    // "/<name>.scriptc" holding `script`, "/<name>.goc" with it as its one
    // component, and "/bench.collectionc" with `instances` of the prototype.
    inline bool WriteScriptGame(const std::string& dir, const std::string& name, const char* script, uint32_t instances)
    {
        const std::string script_path = "/" + name + ".scriptc";
        const std::string prototype_path = "/" + name + ".goc";
        const std::string filename = "bench/" + name + ".script";

        tnLuaTDF::LuaModule lua_module;
        // Each description is zeroed before it is filled, so the fields not set here reach the
        // saver as zero or null instead of leftover stack bytes.
        memset(&lua_module, 0, sizeof(lua_module));
        // The description borrows the caller's text without copying it, so `script` must stay
        // alive until the save. The length on the next line leaves out the terminating zero.
        lua_module.m_Source.m_Script.m_Data = (uint8_t*)script;
        lua_module.m_Source.m_Script.m_ArrayCount = (uint32_t)strlen(script);
        lua_module.m_Source.m_Filename = filename.c_str();

        tnGameObjectTDF::ComponentDesc component;
        memset(&component, 0, sizeof(component));
        component.m_Id = "script";
        component.m_Component = script_path.c_str();
        // With x, y and z zeroed, w = 1 gives the identity quaternion; all zeros would be no
        // rotation at all.
        component.m_Rotation.m_W = 1.0f;
        tnGameObjectTDF::PrototypeDesc prototype;
        memset(&prototype, 0, sizeof(prototype));
        prototype.m_Components.m_Data = &component;
        prototype.m_Components.m_ArrayCount = 1;

        // Both vectors get their full size up front because the descriptions keep c_str() pointers
        // into `ids`. Growing `ids` inside the loop could move the strings and leave earlier
        // pointers dangling.
        std::vector<std::string> ids(instances);
        std::vector<tnGameObjectTDF::InstanceDesc> instance_descs(instances);
        for (uint32_t i = 0; i < instances; ++i)
        {
            // Ids count from zero, so 1000 instances run from "/i0" to "/i999"; a benchmark can
            // find the last one by that name.
            ids[i] = "/i" + std::to_string(i);
            tnGameObjectTDF::InstanceDesc& instance = instance_descs[i];
            memset(&instance, 0, sizeof(instance));
            instance.m_Id = ids[i].c_str();
            instance.m_Prototype = prototype_path.c_str();
            instance.m_Rotation.m_W = 1.0f;
            instance.m_Scale = 1.0f;
        }
        tnGameObjectTDF::CollectionDesc collection;
        memset(&collection, 0, sizeof(collection));
        collection.m_Name = "bench";
        collection.m_Instances.m_Data = instance_descs.data();
        collection.m_Instances.m_ArrayCount = instances;

        // The saves stop at the first failure. `dir` is prefixed only to the output paths: the
        // references inside the files stay relative to the root, such as "/mover.goc", because the
        // factory is later opened on `dir` itself.
        return tnTDF::SaveMessageToFile(&lua_module, tnLuaTDF::LuaModule::m_TDFDescriptor, (dir + script_path).c_str()) == tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&prototype, tnGameObjectTDF::PrototypeDesc::m_TDFDescriptor, (dir + prototype_path).c_str()) ==
                   tnTDF::RESULT_OK &&
               tnTDF::SaveMessageToFile(&collection, tnGameObjectTDF::CollectionDesc::m_TDFDescriptor, (dir + "/bench.collectionc").c_str()) ==
                   tnTDF::RESULT_OK;
    }

    struct ScriptGameParams
    {
        const char* m_Name;           // file stem of the script and the prototype
        const char* m_Script;         // Lua source of the script
        uint32_t    m_Instances;
        uint32_t    m_FactoryFlags;
        uint32_t    m_CollectionCapacity; // 0: the register's default
        // Run on the script context's state before the game loads, e.g. to register globals.
        void (*m_Prepare)(lua_State* L) = 0;
    };

    // The loaded collection, initialised and updated once (which queues the
    // instances for update), with its factory, register and script context.
    // m_Error names the step that failed, if one did.
    struct ScriptGame
    {
        // Declared first, so it is ready when m_Dir reads its path, and it is destroyed only after
        // the destructor body has torn down the factory that reads from the folder.
        tnTest::TempFolder           m_Temp{ "tn_bench_game" };
        const std::string            m_Dir = m_Temp.Path();
        tnResource::HFactory         m_Factory = 0;
        tnGameObject::HRegister      m_Register = 0;
        tnScript::Context*           m_Context = 0;
        tnGameObject::ScriptContexts m_Contexts;
        tnGameObject::HCollection    m_Collection = 0;
        const char*                  m_Error = 0;

        // A failed step records its name in m_Error and returns, leaving the later handles at
        // zero. The object still counts as constructed, so its destructor runs and frees what was
        // made. Callers must check m_Error before they use m_Collection.
        explicit ScriptGame(const ScriptGameParams& p)
        {
            tnTDF::BuildDescriptorRegistry();
            if (!WriteScriptGame(m_Dir, p.m_Name, p.m_Script, p.m_Instances))
            {
                m_Error = "could not write the game";
                return;
            }
            tnResource::FactoryParams params;
            // The limit concerns resources, not instances: the game is three files however many
            // instances the collection lists.
            params.m_MaxResources = 16;
            params.m_Flags = p.m_FactoryFlags;
            // Rooting the factory at the temp folder makes "/bench.collectionc" name the file
            // written above.
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
            m_Register = tnGameObject::NewRegister();
            // This has to precede the load, since the default applies to collections created
            // afterwards.
            if (p.m_CollectionCapacity)
                tnGameObject::SetCollectionDefaultCapacity(m_Register, p.m_CollectionCapacity);
            m_Context = tnScript::CreateContext(0, m_Factory, false);
            tnScript::InitContext(m_Context);
            tnGameObject::InitializeScript(m_Register, m_Context);
            m_Contexts.SetCapacity(1);
            m_Contexts.Push(m_Context);
            // The hook runs once the engine's script modules are set up but before the load, so
            // the script's top-level code can already use the globals it registers.
            if (p.m_Prepare)
                p.m_Prepare(tnScript::GetContextLuaState(m_Context));

            if (!tnGameObject::RegisterTypes(0, m_Factory, m_Register, m_Context, &m_Contexts))
            {
                m_Error = "could not register the types";
                return;
            }
            tnGameObject::SortComponentTypes(m_Register);
            if (tnResource::Get(m_Factory, "/bench.collectionc", (void**)&m_Collection) != tnResource::RESULT_OK)
            {
                m_Error = "could not load the collection";
                // Cleared so that the destructor does not release a collection whose load failed.
                m_Collection = 0;
                return;
            }
            tnGameObject::Init(m_Collection);
            tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
            tnGameObject::Update(m_Collection, &update_context);
        }

        // Teardown goes from dependents to what they depend on: the collection, then its register,
        // then the script context, and last the factory that the context was created with. Each
        // handle is tested because construction may have stopped early.
        ~ScriptGame()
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
        }

        // A copy would hold the same raw handles and free them a second time, so the game is
        // shared by reference only.
        ScriptGame(const ScriptGame&) = delete;
        ScriptGame& operator=(const ScriptGame&) = delete;
    };
}

#endif
