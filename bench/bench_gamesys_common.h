// The game-system benchmarks' game: a render context, a factory over the
// game-system test resources, a register with the game-system component
// types and one collection of 16384 instances.
#ifndef TN_BENCH_GAMESYS_COMMON_H
#define TN_BENCH_GAMESYS_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "bench_graphics_common.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gamesys/gamesys.h"
#include "render/render.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace tnBenchGameSystem
{
    using namespace tnGameObject;

    struct Game
    {
        // configure sets the limits of the contexts before the types are registered.
        explicit Game(void (*configure)(Game*) = 0)
        {
            tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
            tnTDF::BuildDescriptorRegistry();
            m_Script = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_Script);
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = 64;
            params.m_ScriptContext = m_Script;
            m_Render = tnRender::NewRenderContext(graphics, params);
            tnResource::FactoryParams factory_params;
            m_Factory = tnResource::CreateFactory(&factory_params, (std::string("file:") + TN_GAMESYS_FIXTURE_DIR).c_str());
            tnGameSystem::RegisterResourceTypes(m_Factory, m_Render, &m_Gui, 0, &m_CollisionObjects);
            m_Register = NewRegister();
            InitializeScript(m_Register, m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            RegisterTypes(0, m_Factory, m_Register, m_Script, &m_ScriptContexts);
            m_Sprites.m_RenderContext = m_Render;
            m_Sprites.m_Subpixels = 1;
            m_TileGrids.m_RenderContext = m_Render;
            m_Labels.m_RenderContext = m_Render;
            m_Labels.m_MaxLabelCount = 4;
            m_Proxies.m_Factory = m_Factory;
            m_Proxies.m_MaxCollectionProxyCount = 8;
            m_Factories.m_ScriptContext = m_Script;
            m_Factories.m_MaxFactoryCount = 128;
            m_CollectionFactories.m_ScriptContext = m_Script;
            m_CollectionFactories.m_MaxCollectionFactoryCount = 128;
            if (configure)
                configure(this);
            tnGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_CollisionObjects, 0, &m_Gui, &m_Sprites, &m_Proxies, &m_Factories,
                                                 &m_CollectionFactories, 0, 0, &m_Labels, &m_TileGrids, 0);
            SortComponentTypes(m_Register);
            m_Collection = NewCollection("bench", m_Factory, m_Register, 16384);
            m_NoTags = tnRender::NewPredicate();
            tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, 64, 0, 64, -1, 1));
        }

        ~Game()
        {
            DeleteCollection(m_Collection);
            for (void* prototype : m_Prototypes)
                tnResource::Release(m_Factory, prototype);
            DeleteRegister(m_Register);
            tnRender::DeletePredicate(m_NoTags);
            tnResource::DestroyFactory(m_Factory);
            tnRender::DeleteRenderContext(m_Render);
            tnScript::ShutdownContext(m_Script);
            tnScript::DestroyContext(m_Script);
        }

        HInstance Spawn(const char* prototype_path, uint32_t n, const tnVMath::Point3& position)
        {
            void* prototype = 0;
            if (tnResource::Get(m_Factory, prototype_path, &prototype) != tnResource::RESULT_OK)
            {
                fprintf(stderr, "cannot load %s\n", prototype_path);
                exit(1);
            }
            m_Prototypes.push_back(prototype);
            const std::string id = "/i" + std::to_string(n);
            return tnGameObject::Spawn(m_Collection, (Prototype*)prototype, prototype_path, tnHashString64(id.c_str()), 0, 0, position,
                                       tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1));
        }

        void* World(const char* extension)
        {
            tnResource::ResourceType* type = 0;
            tnResource::FindTypeByExtension(m_Factory, extension, &type);
            uint32_t index = 0;
            FindComponentType(m_Register, type, &index);
            return GetComponentWorld(m_Collection, index);
        }

        // Update, render callbacks and a dispatch of every entry; nothing is drawn.
        void Frame()
        {
            UpdateContext update_context;
            update_context.m_DT = 1.0f / 60.0f;
            Update(m_Collection, &update_context);
            PostUpdate(m_Collection);
            tnRender::RenderListBegin(m_Render);
            Render(m_Collection);
            tnRender::DrawRenderList(m_Render, m_NoTags, 0);
            tnRender::ClearRenderObjects(m_Render);
        }

        tnScript::Context*                   m_Script = 0;
        tnRender::RenderContext*             m_Render = 0;
        tnResource::HFactory                 m_Factory = 0;
        HRegister                            m_Register = 0;
        ScriptContexts                       m_ScriptContexts;
        HCollection                          m_Collection = 0;
        tnRender::Predicate*                 m_NoTags = 0;
        std::vector<void*>                   m_Prototypes;
        tnGameSystem::GuiContext             m_Gui;
        tnGameSystem::CollisionObjectContext m_CollisionObjects;
        tnGameSystem::SpriteContext          m_Sprites;
        tnGameSystem::TileGridContext        m_TileGrids;
        tnGameSystem::LabelContext           m_Labels;
        tnGameSystem::CollectionProxyContext   m_Proxies;
        tnGameSystem::FactoryContext           m_Factories;
        tnGameSystem::CollectionFactoryContext m_CollectionFactories;
    };
}

#endif
