// Tests of the sprite, tile map and label components through the game object
// system: a register with the game-object and game-system component types, a
// collection the test spawns prototypes into, the frame passes, messages
// posted to components, and a render pass whose view maps world units to the
// test window's pixels.
#ifndef TN_TESTS_GAMESYS_VISUAL_TEST_UTIL_H
#define TN_TESTS_GAMESYS_VISUAL_TEST_UTIL_H

#include "gamesys/gamesys_test_util.h"
#include "gamesys/type_registration.h"

#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gamesys/components/comp_gui.h"
#include "gui/gui.h"
#include "physics/physics.h"
#include "render/render_private.h"
#include "tlib/message.h"

namespace tnTest
{
    using namespace tnGameObject;

    // One message taken from a socket: its header and a copy of its payload.
    struct Received
    {
        tnMessage::Message   m_Header;
        std::vector<uint8_t> m_Data;

        template <typename T>
        const T* As() const { return (const T*)m_Data.data(); }
    };

    // The game-system fixture with a 2D physics context for tile hulls.
    class GameSysPhysicsTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            tnPhysics::NewContextParams params;
            m_Physics = tnPhysics::NewContext2D(params);
            m_CollisionObjectContext.m_Context = m_Physics;
        }

        void TearDown() override
        {
            GameSysTest::TearDown();
            tnPhysics::DeleteContext2D(m_Physics);
        }

        tnPhysics::Context2D* m_Physics = 0;
    };

    class VisualComponentTest : public GameSysPhysicsTest
    {
    protected:
        VisualComponentTest() { m_MaxCharacters = 1024; }

        void SetUp() override
        {
            tnHashEnableReverseHash(true);
            GameSysPhysicsTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;

            m_SpriteContext.m_RenderContext = m_Render;
            m_SpriteContext.m_MaxSpriteCount = 128;
            m_SpriteContext.m_Subpixels = 1;
            m_TileGridContext.m_RenderContext = m_Render;
            m_TileGridContext.m_MaxTileGridCount = 16;
            m_TileGridContext.m_MaxTilesPerLayerCount = 2048;
            m_LabelContext.m_RenderContext = m_Render;
            m_LabelContext.m_MaxLabelCount = 64;
            m_LabelContext.m_Subpixels = 1;
            m_CollectionProxyContext.m_Factory = m_Factory;
            m_CollectionProxyContext.m_MaxCollectionProxyCount = 8;
            m_FactoryContext.m_ScriptContext = m_ScriptContext;
            m_FactoryContext.m_MaxFactoryCount = 128;
            m_CollectionFactoryContext.m_ScriptContext = m_ScriptContext;
            m_CollectionFactoryContext.m_MaxCollectionFactoryCount = 128;
            m_MeshContext.m_RenderContext = m_Render;
            m_MeshContext.m_Factory = m_Factory;
            m_MeshContext.m_MaxMeshCount = 32;
            m_SoundContext.m_MaxComponentCount = 32;
            m_ModelContext.m_RenderContext = m_Render;
            m_ModelContext.m_Factory = m_Factory;
            m_ModelContext.m_MaxModelCount = m_MaxModelCount;
            m_ParticleFXContext.m_Factory = m_Factory;
            m_ParticleFXContext.m_RenderContext = m_Render;
            m_ParticleFXContext.m_MaxParticleFXCount = 64;
            m_ParticleFXContext.m_MaxParticleCount = 1024;
            // The GUI on the test's one script context, its scenes' owners as the engine finds them.
            tnGui::NewContextParams gui_params;
            gui_params.m_ScriptContext = m_ScriptContext;
            tnGameSystem::SetGuiContextCallbacks(&gui_params);
            gui_params.m_PhysicalWidth = GL_WINDOW_SIZE;
            gui_params.m_PhysicalHeight = GL_WINDOW_SIZE;
            gui_params.m_DefaultProjectWidth = GL_WINDOW_SIZE;
            gui_params.m_DefaultProjectHeight = GL_WINDOW_SIZE;
            m_GuiContext.m_GuiContext = tnGui::NewContext(&gui_params);
            m_GuiContext.m_RenderContext = m_Render;
            m_GuiContext.m_ScriptContext = m_ScriptContext;
            m_GuiContext.m_MaxParticleFXCount = 64;
            m_GuiContext.m_MaxParticleCount = 1024;
            m_GuiContext.m_MaxSpineCount = 16;

            m_Register = NewRegister();
            InitializeScript(m_Register, m_ScriptContext);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_ScriptContext);
            ASSERT_TRUE(RegisterDeclaredTypes(m_Factory, m_Register, m_ScriptContext, &m_ScriptContexts, m_Render, m_TypeConfig));
            ASSERT_EQ(RESULT_OK, tnGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_CollisionObjectContext, &m_ParticleFXContext,
                                                                      &m_GuiContext, &m_SpriteContext, &m_CollectionProxyContext,
                                                                      &m_FactoryContext, &m_CollectionFactoryContext, &m_ModelContext,
                                                                      &m_MeshContext,
                                                                      &m_LabelContext,
                                                                      &m_TileGridContext, &m_SoundContext));
            SortComponentTypes(m_Register);
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("visual_test", &m_TestSocket));

            // World units are window pixels, origin bottom left.
            tnRender::SetViewMatrix(m_Render, tnVMath::Matrix4::identity());
            tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, GL_WINDOW_SIZE, 0, GL_WINDOW_SIZE, -1, 1));
        }

        void TearDown() override
        {
            for (HCollection collection : m_Collections)
                DeleteCollection(collection);
            for (void* prototype : m_Prototypes)
                tnResource::Release(m_Factory, prototype);
            if (m_Register)
                DeleteRegister(m_Register);
            if (m_TestSocket)
                tnMessage::DeleteSocket(m_TestSocket);
            // GUI scripts go with the factory, while the GUI context lives.
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            m_Factory = 0;
            if (m_GuiContext.m_GuiContext)
                tnGui::DeleteContext(m_GuiContext.m_GuiContext);
            m_GuiContext.m_GuiContext = 0;
            GameSysPhysicsTest::TearDown();
        }

        // A new collection; the first one is the test's default.
        HCollection AddCollection(const char* name)
        {
            HCollection collection = NewCollection(name, m_Factory, m_Register, 1024);
            EXPECT_NE(nullptr, collection);
            m_Collections.push_back(collection);
            return collection;
        }

        HCollection DefaultCollection()
        {
            if (m_Collections.empty())
                AddCollection("main");
            return m_Collections[0];
        }

        // An instance of the prototype with that id; null when spawning fails.
        HInstance Spawn(const char* prototype_path, const char* id, const tnVMath::Point3& position = tnVMath::Point3(0, 0, 0),
                        const tnVMath::Quat& rotation = tnVMath::Quat::identity(), const tnVMath::Vector3& scale = tnVMath::Vector3(1, 1, 1),
                        HCollection collection = 0)
        {
            void* prototype = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, prototype_path, &prototype)) << prototype_path;
            if (!prototype)
                return 0;
            m_Prototypes.push_back(prototype);
            return tnGameObject::Spawn(collection ? collection : DefaultCollection(), (Prototype*)prototype, prototype_path,
                                       tnHashString64(id), 0, 0, position, rotation, scale);
        }

        // The component world of the type with that resource extension in the collection.
        template <typename T>
        T* World(const char* extension, HCollection collection = 0)
        {
            tnResource::ResourceType* type = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &type));
            uint32_t index = 0;
            EXPECT_NE(nullptr, FindComponentType(m_Register, type, &index));
            return (T*)GetComponentWorld(collection ? collection : DefaultCollection(), index);
        }

        // The component of the instance in a world that pools its components.
        template <typename Component, typename World>
        Component* Pooled(const char* extension, HInstance instance)
        {
            tnArray<Component>& components = this->World<World>(extension)->m_Components.GetRawObjects();
            for (uint32_t i = 0; i < components.Size(); ++i)
                if (components[i].m_Instance == instance)
                    return &components[i];
            return 0;
        }

        // One update and post-update of the collection.
        bool Frame(float dt = 1.0f / 60.0f, HCollection collection = 0)
        {
            UpdateContext update_context;
            update_context.m_DT = dt;
            HCollection c = collection ? collection : DefaultCollection();
            bool ok = Update(c, &update_context);
            return PostUpdate(c) && ok;
        }

        // The collection's components to the render list, and one draw of
        // every entry; the render objects stay until the next Draw.
        void Draw(HCollection collection = 0, const Rgba& clear = BLACK)
        {
            tnRender::ClearRenderObjects(m_Render);
            Clear(clear);
            tnRender::RenderListBegin(m_Render);
            EXPECT_TRUE(tnGameObject::Render(collection ? collection : DefaultCollection()));
            EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(m_Render, 0, 0));
        }

        tnMessage::URL UrlOf(HInstance instance, const char* fragment)
        {
            tnMessage::URL url;
            url.m_Socket = GetMessageSocket(GetCollection(instance));
            url._reserved = 0;
            url.m_Path = GetId(instance);
            url.m_Fragment = fragment ? tnHashString64(fragment) : 0;
            return url;
        }

        // Posts a data-definition message to the instance's component; the
        // collection's next dispatch delivers it.
        template <typename T>
        void Post(HInstance instance, const char* component, const T& message, const tnMessage::URL* sender = 0, uint64_t user_data2 = 0)
        {
            const tnMessage::URL receiver = UrlOf(instance, component);
            const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(sender, &receiver, desc->m_NameHash, 0, user_data2, (uintptr_t)desc,
                                                          &message, sizeof(message), 0));
        }

        // A message without payload or descriptor, such as "enable".
        void PostId(HInstance instance, const char* component, const char* id)
        {
            const tnMessage::URL receiver = UrlOf(instance, component);
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, tnHashString64(id), 0, 0, 0, 0, 0, 0));
        }

        // A URL on the test's own socket naming an instance and a fragment, as a listener.
        tnMessage::URL TestUrl(tnHash64 path, const char* fragment)
        {
            tnMessage::URL url;
            url.m_Socket = m_TestSocket;
            url._reserved = 0;
            url.m_Path = path;
            url.m_Fragment = tnHashString64(fragment);
            return url;
        }

        // The messages queued on the test socket since the last call.
        std::vector<Received> TakeReceived() { return Take(m_TestSocket); }

        // The messages queued on the render context's socket since the last call.
        std::vector<Received> RenderMessages() { return Take(m_Render->m_Socket); }

        PropertyResult GetProperty(HInstance instance, const char* component, const char* property, PropertyValue* value)
        {
            PropertyInfo info;
            PropertyResult r = tnGameObject::GetProperty(instance, tnHashString64(component), tnHashString64(property), &info);
            *value = info.m_Value;
            return r;
        }

        PropertyResult SetProperty(HInstance instance, const char* component, const char* property, const PropertyValue& value)
        {
            return tnGameObject::SetProperty(instance, tnHashString64(component), tnHashString64(property), value);
        }

        tnGameSystem::SpriteContext    m_SpriteContext;
        tnGameSystem::TileGridContext  m_TileGridContext;
        tnGameSystem::LabelContext     m_LabelContext;
        tnGameSystem::CollectionProxyContext   m_CollectionProxyContext;
        tnGameSystem::FactoryContext           m_FactoryContext;
        tnGameSystem::CollectionFactoryContext m_CollectionFactoryContext;
        tnGameSystem::MeshContext      m_MeshContext;
        tnGameSystem::SoundContext     m_SoundContext;
        tnGameSystem::ModelContext     m_ModelContext;
        uint32_t                       m_MaxModelCount = 128;
        // Settings the statically declared component types read; set before SetUp.
        tnConfigFile::Config*          m_TypeConfig = 0;
        tnGameSystem::ParticleFXContext m_ParticleFXContext;
        HRegister                      m_Register = 0;
        ScriptContexts                 m_ScriptContexts;
        std::vector<HCollection>       m_Collections;
        std::vector<void*>             m_Prototypes;
        tnMessage::SocketId            m_TestSocket = 0;

    private:
        static std::vector<Received> Take(tnMessage::SocketId socket)
        {
            std::vector<Received> out;
            tnMessage::Dispatch(socket, OnTestMessage, &out);
            return out;
        }

        static void OnTestMessage(tnMessage::Message* message, void* user_data)
        {
            Received r;
            r.m_Header = *message;
            r.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
            ((std::vector<Received>*)user_data)->push_back(r);
        }
    };
}

#endif
