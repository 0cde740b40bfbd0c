// The game of the game-system benchmarks: a render context, a factory over a
// folder of compiled resources (the game-system test resources unless named),
// a register with the game-system component types (the statically declared
// ones with their graphics and render contexts), whose limits the benchmark
// sets (a GUI context on the script context among them), and one collection
// of 16384 instances; Frame updates, renders and dispatches every entry with
// a predicate that draws nothing. Collision
// objects get a physics context of the engine's settings when asked for one.
#ifndef TN_BENCH_GAMESYS_COMMON_H
#define TN_BENCH_GAMESYS_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "bench_graphics_common.h"
#include "bench_physics_common.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gamesys/type_registration.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/gamesys.h"
#include "gui/gui.h"
#include "render/render.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace tnBenchGameSys
{
    using namespace tnGameObject;

    // Defaults are small, so a benchmark raises just the limits its scene needs. The values are
    // read in Game's constructor alone; changing the struct afterwards has no effect.
    struct GameLimits
    {
        uint32_t m_RenderObjects = 64;
        uint32_t m_Sprites = 4;
        uint32_t m_TilesPerLayer = 4;
        uint32_t m_Meshes = 4;
        uint32_t m_Models = 0;      // 0 for no model context
        uint32_t m_SpineModels = 0; // 0 for the default of spine.max_count
        // Any value other than 0 asks for a context, and anything but 3 then takes the 2D branch.
        uint32_t m_PhysicsDimensions = 0; // 2 or 3 for a physics context
        // The size of the collection; instances spawned directly and those a script creates count
        // against it together.
        uint32_t m_Instances = 16384;
        uint32_t m_ParticleEffects = 64;
        uint32_t m_Particles = 1024;
    };

    // Owns the whole chain from script context to collection. The constructor builds it in
    // dependency order and the destructor takes it down with the collection first. The component
    // contexts are members because registration takes their addresses, so a Game has to stay where
    // it was built and be passed by reference.
    struct Game
    {
        explicit Game(const GameLimits& limits = GameLimits(), const std::string& folder = TN_GAMESYS_FIXTURE_DIR)
        {
            // Borrowed from the graphics helper: the destructor leaves it alone, so several games
            // can follow one another in the same process.
            tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
            tnTDF::BuildDescriptorRegistry();
            // The script context comes before the render and GUI contexts, since both take it in
            // their creation parameters.
            m_Script = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_Script);
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = limits.m_RenderObjects;
            params.m_ScriptContext = m_Script;
            m_Render = tnRender::NewRenderContext(graphics, params);
            tnResource::FactoryParams factory_params;
            // The folder becomes the root of a "file:" URI, so a resource path such as
            // "/mesh_tri_local.goc" is looked up directly below it.
            m_Factory = tnResource::CreateFactory(&factory_params, ("file:" + folder).c_str());
            if (limits.m_PhysicsDimensions)
            {
                // 3 sets the flag and 2 leaves it false. The destructor tests the same flag to
                // cast the untyped pointer back to the context type made here, so it must not
                // change in between.
                m_CollisionObjects.m_3D = limits.m_PhysicsDimensions == 3;
                m_CollisionObjects.m_Context =
                    m_CollisionObjects.m_3D ? (void*)tnPhysics::NewContext3D(tnBenchPhysics::ContextParams())
                                            : (void*)tnPhysics::NewContext2D(tnBenchPhysics::ContextParams());
            }
            // m_Gui is handed over by address while it is still empty. Its fields are filled
            // further down, before Get or Spawn can ask the factory for a GUI resource.
            tnGameSystem::RegisterResourceTypes(m_Factory, m_Render, &m_Gui, 0, &m_CollisionObjects);
            m_Register = NewRegister();
            InitializeScript(m_Register, m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            if (limits.m_SpineModels)
            {
                // With m_SpineModels = 200 the text is a [spine] section holding max_count = 200.
                // With 0 this is skipped, m_Config stays null and the registration below gets no
                // configuration.
                const std::string settings = "[spine]\nmax_count = " + std::to_string(limits.m_SpineModels) + "\n";
                tnConfigFile::LoadFromBuffer(settings.c_str(), (uint32_t)settings.size(), 0, 0, &m_Config);
            }
            // Must follow the config step above, because the declared types receive m_Config here.
            tnTest::RegisterDeclaredTypes(m_Factory, m_Register, m_Script, &m_ScriptContexts, m_Render, m_Config);
            m_Models.m_RenderContext = m_Render;
            m_Models.m_Factory = m_Factory;
            // The model context is filled in even for a count of 0; it is the registration call
            // below that then passes null in its place.
            m_Models.m_MaxModelCount = limits.m_Models;
            m_Sprites.m_RenderContext = m_Render;
            m_Sprites.m_MaxSpriteCount = limits.m_Sprites;
            m_Sprites.m_Subpixels = 1;
            m_TileGrids.m_RenderContext = m_Render;
            // The counts written as plain numbers here (4 tile grids, 4 labels, 8 proxies, 128
            // factories, 32 sounds) are not part of GameLimits. A benchmark that needs more of one
            // has to change the number or add a field.
            m_TileGrids.m_MaxTileGridCount = 4;
            m_TileGrids.m_MaxTilesPerLayerCount = limits.m_TilesPerLayer;
            m_Labels.m_RenderContext = m_Render;
            m_Labels.m_MaxLabelCount = 4;
            m_Meshes.m_RenderContext = m_Render;
            m_Meshes.m_Factory = m_Factory;
            m_Meshes.m_MaxMeshCount = limits.m_Meshes;
            m_Proxies.m_Factory = m_Factory;
            m_Proxies.m_MaxCollectionProxyCount = 8;
            m_Factories.m_ScriptContext = m_Script;
            m_Factories.m_MaxFactoryCount = 128;
            m_CollectionFactories.m_ScriptContext = m_Script;
            m_CollectionFactories.m_MaxCollectionFactoryCount = 128;
            m_Sounds.m_MaxComponentCount = 32;
            m_ParticleEffects.m_Factory = m_Factory;
            m_ParticleEffects.m_RenderContext = m_Render;
            m_ParticleEffects.m_MaxParticleFXCount = limits.m_ParticleEffects;
            m_ParticleEffects.m_MaxParticleCount = limits.m_Particles;
            tnGui::NewContextParams gui_params;
            gui_params.m_ScriptContext = m_Script;
            // Installs the game system's callbacks in the parameters, so it has to run before
            // NewContext reads them.
            tnGameSystem::SetGuiContextCallbacks(&gui_params);
            // The physical and the project size are equal, so GUI layouts are not scaled between
            // the two.
            gui_params.m_PhysicalWidth = gui_params.m_PhysicalHeight = 64;
            gui_params.m_DefaultProjectWidth = gui_params.m_DefaultProjectHeight = 64;
            m_Gui.m_GuiContext = tnGui::NewContext(&gui_params);
            m_Gui.m_RenderContext = m_Render;
            m_Gui.m_ScriptContext = m_Script;
            m_Gui.m_Factory = m_Factory;
            m_Gui.m_MaxParticleFXCount = 64;
            m_Gui.m_MaxParticleCount = 1024;
            m_Gui.m_MaxSpineCount = 16;
            // The second batch of component types, after the declared ones. These contexts are
            // passed by address, so their limits are set above this call.
            tnGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_CollisionObjects, &m_ParticleEffects, &m_Gui, &m_Sprites,
                                                 &m_Proxies, &m_Factories, &m_CollectionFactories, limits.m_Models ? &m_Models : 0,
                                                 &m_Meshes, &m_Labels, &m_TileGrids, &m_Sounds);
            // Runs once both batches are registered and before the collection is made from the
            // register. World looks a type's index up on each call, so it sees the order this
            // leaves.
            SortComponentTypes(m_Register);
            m_Collection = NewCollection("bench", m_Factory, m_Register, limits.m_Instances);
            m_NoTags = tnRender::NewPredicate();
            // Maps x and y from 0 to 64 onto the view, the same extent as the 64 by 64 GUI, with z
            // from -1 to 1.
            tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, 64, 0, 64, -1, 1));
        }

        // Users go before what they use: the collection with its instances, then the held
        // resources, then the register and the factory, and the render and script contexts near
        // the end.
        ~Game()
        {
            DeleteCollection(m_Collection);
            // One release for each successful Get. A prototype spawned 1000 times stands in the
            // list 1000 times and is released as often, which balances the count.
            for (void* resource : m_Resources)
                tnResource::Release(m_Factory, resource);
            DeleteRegister(m_Register);
            tnRender::DeletePredicate(m_NoTags);
            tnResource::DestroyFactory(m_Factory);
            tnGui::DeleteContext(m_Gui.m_GuiContext);
            if (m_CollisionObjects.m_3D)
                tnPhysics::DeleteContext3D((tnPhysics::Context3D*)m_CollisionObjects.m_Context);
            else
                tnPhysics::DeleteContext2D((tnPhysics::Context2D*)m_CollisionObjects.m_Context);
            tnRender::DeleteRenderContext(m_Render);
            tnScript::ShutdownContext(m_Script);
            tnScript::DestroyContext(m_Script);
            if (m_Config)
                tnConfigFile::Delete(m_Config);
        }

        // The resource, held until the game ends; a missing one ends the program.
        void* Get(const char* path)
        {
            void* resource = 0;
            if (tnResource::Get(m_Factory, path, &resource) != tnResource::RESULT_OK)
            {
                fprintf(stderr, "cannot load %s\n", path);
                exit(1);
            }
            // Repeated requests for one path are appended again rather than merged, because each
            // successful Get took a reference of its own.
            m_Resources.push_back(resource);
            return resource;
        }

        // Loads the prototype through Get, which ends the program if it is missing, and keeps that
        // reference until the game ends. The number becomes the id, so n = 1 gives "/i1" and a
        // script can reach a component as "/i1#tilemap". Give each live instance a different n.
        // The handle is returned as Spawn gave it, so a caller that depends on it tests it for
        // null.
        HInstance Spawn(const char* prototype_path, uint32_t n, const tnVMath::Point3& position)
        {
            void* prototype = Get(prototype_path);
            const std::string id = "/i" + std::to_string(n);
            return tnGameObject::Spawn(m_Collection, (Prototype*)prototype, prototype_path, tnHashString64(id.c_str()), 0, 0, position,
                                       tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1));
        }

        // Goes from file extension to resource type, from there to the component type's index, and
        // from the index to this collection's world. The extension is written without a dot, as in
        // "meshc", and must belong to a registered component type. The caller casts the result to
        // that component's world type.
        void* World(const char* extension)
        {
            tnResource::ResourceType* type = 0;
            tnResource::FindTypeByExtension(m_Factory, extension, &type);
            uint32_t index = 0;
            FindComponentType(m_Register, type, &index);
            return GetComponentWorld(m_Collection, index);
        }

        // Update, render callbacks and a dispatch of every entry; nothing is drawn.
        void Frame() { Frame(m_NoTags); }

        // The same, drawing what the predicate selects.
        void Frame(tnRender::Predicate* predicate)
        {
            UpdateContext update_context;
            // A fixed step of a sixtieth of a second, so the simulated time of a frame does not
            // depend on how fast the benchmark runs.
            update_context.m_DT = 1.0f / 60.0f;
            Update(m_Collection, &update_context);
            PostUpdate(m_Collection);
            // The list is opened before Render so that the components' entries land in it, and
            // DrawRenderList then works through what was collected.
            tnRender::RenderListBegin(m_Render);
            Render(m_Collection);
            tnRender::DrawRenderList(m_Render, predicate, 0);
            // Empties the render objects of this frame, so that the next one starts from none and
            // m_RenderObjects is a limit per frame.
            tnRender::ClearRenderObjects(m_Render);
        }

        tnScript::Context*                   m_Script = 0;
        tnRender::RenderContext*             m_Render = 0;
        tnResource::HFactory                 m_Factory = 0;
        HRegister                            m_Register = 0;
        ScriptContexts                       m_ScriptContexts;
        HCollection                          m_Collection = 0;
        tnRender::Predicate*                 m_NoTags = 0;
        // One entry per successful Get, repeats included; the destructor releases them.
        std::vector<void*>                   m_Resources;
        tnGameSystem::GuiContext             m_Gui;
        tnGameSystem::ParticleFXContext      m_ParticleEffects;
        tnGameSystem::CollisionObjectContext m_CollisionObjects;
        tnGameSystem::SpriteContext          m_Sprites;
        tnGameSystem::TileGridContext        m_TileGrids;
        tnGameSystem::LabelContext           m_Labels;
        tnGameSystem::MeshContext            m_Meshes;
        tnGameSystem::CollectionProxyContext   m_Proxies;
        tnGameSystem::FactoryContext           m_Factories;
        tnGameSystem::CollectionFactoryContext m_CollectionFactories;
        tnGameSystem::SoundContext             m_Sounds;
        tnGameSystem::ModelContext             m_Models;
        // Null unless m_SpineModels was set, which is why the destructor tests it.
        tnConfigFile::Config*                  m_Config = 0;
    };
}

#endif
