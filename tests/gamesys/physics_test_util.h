// Tests of the collision object component and the physics Lua module: the
// object-component fixture over a physics context of the engine's settings
// (2D or 3D, scale and world count per test), the physics module in the
// shared script state, physics steps of a collection with the reports they
// post, and the component of an instance.
#ifndef TN_TESTS_GAMESYS_PHYSICS_TEST_UTIL_H
#define TN_TESTS_GAMESYS_PHYSICS_TEST_UTIL_H

#include "gamesys/object_test_util.h"

#include <string>
#include <vector>

#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/scripts/script_physics.h"
#include "physics/physics.h"

namespace tnTest
{
    // What a test may vary about its physics context. A fixture overrides Options() to return
    // other values; SetUp reads them once, before the context is made, so changing them later has
    // no effect on a running test.
    struct PhysicsOptions
    {
        bool     m_3D = false;
        float    m_Scale = 1.0f;
        uint32_t m_WorldCount = 4;
        bool     m_AllowDynamicTransforms = true;
    };

    class PhysicsComponentTest : public ObjectComponentTest
    {
    protected:
        // Called from SetUp rather than a constructor, so the override of a derived fixture is the
        // one that runs.
        virtual PhysicsOptions Options() { return PhysicsOptions(); }

        // Replaces the 2D context of the base fixture with one made from Options(), points the
        // collision object context at it and registers the physics module. Tests can spawn
        // collision objects after that.
        void SetUp() override
        {
            ObjectComponentTest::SetUp();
            // An ASSERT in the base SetUp returns from that function alone, so its outcome has to
            // be checked here before its members are used.
            if (HasFatalFailure() || IsSkipped())
                return;
            const PhysicsOptions options = Options();
            tnPhysics::DeleteContext2D(m_Physics);
            // In a 3D test nothing else is assigned to m_Physics, so without this the base fixture
            // would be left with a pointer to the deleted context.
            m_Physics = 0;
            tnPhysics::NewContextParams params;
            params.m_WorldCount = options.m_WorldCount;
            params.m_Scale = options.m_Scale;
            params.m_RayCastLimit2D = 64;
            params.m_RayCastLimit3D = 128;
            params.m_TriggerOverlapCapacity = 16;
            params.m_AllowDynamicTransforms = options.m_AllowDynamicTransforms;
            if (options.m_3D)
            {
                m_Physics3D = tnPhysics::NewContext3D(params);
                m_CollisionObjectContext.m_Context = m_Physics3D;
            }
            else
            {
                m_Physics = tnPhysics::NewContext2D(params);
                m_CollisionObjectContext.m_Context = m_Physics;
            }
            ASSERT_NE(nullptr, m_CollisionObjectContext.m_Context);
            m_CollisionObjectContext.m_3D = options.m_3D;
            m_CollisionObjectContext.m_MaxCollisionCount = 64;
            m_CollisionObjectContext.m_MaxContactPointCount = 128;
            m_CollisionObjectContext.m_Debug = false;
            // Set after the context assertion: a non-null state is also TearDown's sign that SetUp
            // got as far as registering the module.
            m_LibContext.m_LuaState = L;
            m_LibContext.m_Factory = m_Factory;
            m_LibContext.m_Register = m_Register;
            tnGameSystem::ScriptPhysicsRegister(m_LibContext);
        }

        void TearDown() override
        {
            // GoogleTest runs TearDown even when SetUp failed or skipped, and then there is no
            // registered module to finalize.
            if (m_LibContext.m_LuaState)
                tnGameSystem::ScriptPhysicsFinalize(m_LibContext);
            // The script state is shared, so a leftover "results" or "code" would be visible to
            // the next test that uses it.
            ClearGlobals({"code", "final_code", "results", "frame", "on_received", "physics"});
            ObjectComponentTest::TearDown();
            // Deleted last because m_CollisionObjectContext still points at the 3D context while
            // the base fixture tears down.
            tnPhysics::DeleteContext3D(m_Physics3D);
        }

        tnGameSystem::CollisionWorld* Collisions(HCollection collection = 0)
        {
            return World<tnGameSystem::CollisionWorld>("collisionobjectc", collection);
        }

        static tnGameSystem::CollisionComponent* CollisionOf(HInstance instance, const char* id = "co")
        {
            return ComponentOf<tnGameSystem::CollisionComponent>(instance, id);
        }

        tnPhysics::CollisionObject2D* Object2D(HInstance instance) { return tnGameSystem::GetObject2D(CollisionOf(instance)); }

        // One update of the collection's collision world alone, then the
        // transforms; answers what it posted to the collection's game objects.
        std::vector<Received> Step(float dt = 1.0f / 60.0f, HCollection collection = 0, bool* transforms_updated = 0,
                                   UpdateResult* result = 0)
        {
            // A null collection stands for the default one, here and in Collisions(). The world,
            // the transforms and the socket below must all belong to this same collection.
            HCollection c = collection ? collection : DefaultCollection();
            UpdateContext context;
            context.m_DT = dt;
            ComponentsUpdateParams params;
            params.m_Collection = c;
            params.m_UpdateContext = &context;
            params.m_World = Collisions(c);
            params.m_Context = &m_CollisionObjectContext;
            ComponentsUpdateResult update_result;
            // Preset so that the flag handed to the caller is defined even if the update leaves it
            // alone.
            update_result.m_TransformsUpdated = false;
            UpdateResult r = tnGameSystem::CompCollisionObjectUpdate(&params, &update_result);
            if (result)
                *result = r;
            if (transforms_updated)
                *transforms_updated = update_result.m_TransformsUpdated;
            // Runs after the simulation so that world transforms include what the step moved. The
            // dispatch that follows hands the messages to OnMessage instead of the game objects,
            // so a later Frame does not deliver them again.
            UpdateTransforms(c);
            return TakeFrom(GetMessageSocket(c));
        }

        // A message handed straight to the instance's collision object.
        template <typename T>
        UpdateResult Send(HInstance instance, const T* payload, tnHash64 id = 0, const tnMessage::URL* sender = 0)
        {
            // Header and payload share one block because a message's data is read from behind its
            // header. The alignment suits payloads holding vector-math values.
            struct alignas(16) Buffer
            {
                tnMessage::Message m_Header;
                uint8_t            m_Data[sizeof(T) + 16];
            } buffer;
            memset((void*)&buffer, 0, sizeof(buffer));
            // An id of 0 selects the name hash of T. Passing another id sends the payload, or no
            // payload, under a different message name.
            buffer.m_Header.m_Id = id ? id : T::m_TDFDescriptor->m_NameHash;
            buffer.m_Header.m_Receiver = UrlOf(instance, "co");
            if (sender)
                buffer.m_Header.m_Sender = *sender;
            // Without a payload the descriptor and data size keep the zeros of the memset, which
            // is how SendId makes a message that carries nothing.
            if (payload)
            {
                buffer.m_Header.m_Descriptor = (uintptr_t)T::m_TDFDescriptor;
                buffer.m_Header.m_DataSize = sizeof(T);
                memcpy(buffer.m_Data, payload, sizeof(T));
            }
            // The component receives its user data by address, so this local must live until the
            // call returns. Nothing is queued: the message is handled before Send answers.
            ComponentUserData user_data = (uintptr_t)CollisionOf(instance);
            ComponentOnMessageParams params;
            params.m_Instance = instance;
            params.m_World = Collisions(GetCollection(instance));
            params.m_Context = &m_CollisionObjectContext;
            params.m_UserData = &user_data;
            params.m_Message = &buffer.m_Header;
            return tnGameSystem::CompCollisionObjectOnMessage(&params);
        }

        // "enable" or "disable", which carry nothing.
        UpdateResult SendId(HInstance instance, const char* id)
        {
            // The type merely satisfies the template. With a null payload and an explicit id,
            // neither its descriptor nor its size reaches the message.
            return Send<tnGameSystemTDF::RequestVelocity>(instance, 0, tnHashString64(id));
        }

        // Runs the Lua text as the runner instance at its collection's next
        // dispatch; one frame, whose result it answers.
        bool Run(HInstance runner, const std::string& code)
        {
            // The long bracket lets the text hold quotes, backslashes and line breaks unescaped,
            // but it must not contain "]==]" itself. The runner's script picks the text up from
            // the global "code" when "run" arrives.
            EXPECT_TRUE(Lua("code = [==[" + code + "]==]").empty());
            PostId(runner, "script", "run");
            return Frame(1.0f / 60.0f, GetCollection(runner));
        }

        // The text of the last Run's error, or "" when it passed.
        std::string RunAndError(HInstance runner, const std::string& code)
        {
            Run(runner, code);
            return RunError();
        }

        // The error text of the last Run, empty when it passed.
        std::string RunError()
        {
            // Expects the table a Run left behind: entry 1 is the success flag and entry 2 the
            // error. Each value pushed here is popped again, so the Lua stack ends at the height
            // it had.
            lua_getglobal(L, "results");
            lua_rawgeti(L, -1, 1);
            const bool ok = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            std::string error;
            if (!ok)
            {
                lua_rawgeti(L, -1, 2);
                error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<no text>";
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return error;
        }

        // Empties the socket into a list in dispatch order. A second call without new posts in
        // between answers an empty list.
        static std::vector<Received> TakeFrom(tnMessage::SocketId socket)
        {
            std::vector<Received> out;
            tnMessage::Dispatch(socket, OnMessage, &out);
            return out;
        }

        // Matches on the message id, so a message sent under a custom id is not found by its
        // payload's descriptor. The order of the matches is kept.
        static std::vector<Received> OfKind(const std::vector<Received>& messages, const tnTDF::MessageDesc* desc)
        {
            std::vector<Received> out;
            for (const Received& r : messages)
                if (r.m_Header.m_Id == desc->m_NameHash)
                    out.push_back(r);
            return out;
        }

        tnPhysics::Context3D*          m_Physics3D = 0;
        tnGameSystem::ScriptLibContext m_LibContext;

    private:
        static void OnMessage(tnMessage::Message* message, void* user_data)
        {
            Received r;
            // Header and payload bytes are copied, so the list stays readable once the dispatch is
            // over.
            r.m_Header = *message;
            r.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
            ((std::vector<Received>*)user_data)->push_back(r);
        }
    };
}

#endif
