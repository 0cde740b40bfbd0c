// The particle-effect component: its rows in the type table, the sizes of
// its messages, full pools, plays, stops and constants, the placement of the
// instances, retirement with the game object, reloads, the animation lookup,
// batching into render objects, blend modes and the callback kinds of a play.
#include "gamesys/visual_test_util.h"

#include <string.h>

#include "common/log_capture.h"
#include "gameobject/gameobject_private.h"
#include "gamesys/components/comp_particlefx.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/gui_tdf.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/spine_model_tdf.h"
#include "script/lua_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // Effects are reached through the world's entry array, which is separate from the components
    // of a game object: a play adds an entry, and the entry goes once its instance has run out.
    class ParticleFXTest : public tnTest::VisualComponentTest
    {
    protected:
        ParticleFXWorld* Effects() { return World<ParticleFXWorld>("particlefxc"); }

        ComponentType* Type(const char* extension)
        {
            tnResource::ResourceType* resource_type = 0;
            // A component type is registered by its resource type, so the extension is resolved to
            // that first.
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &resource_type));
            return FindComponentType(m_Register, resource_type, 0);
        }

        // A message of the descriptor with exactly these payload bytes.
        void PostBytes(HInstance instance, const char* component, const tnTDF::MessageDesc* desc, const void* payload, uint32_t size)
        {
            const tnMessage::URL receiver = UrlOf(instance, component);
            // The size is the caller's choice and is not taken from the descriptor, which lets a
            // test send a play payload that is one byte short.
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, desc->m_NameHash, 0, 0, (uintptr_t)desc, payload, size, 0));
        }

        void Play(HInstance instance, const char* component)
        {
            // An empty payload is a plain play, without a callback.
            PostBytes(instance, component, tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, 0, 0);
        }

        void Stop(HInstance instance, const char* component)
        {
            // StopParticleFx has no fields, and an empty struct still takes one byte in C++, so
            // one zero byte is sent.
            const uint8_t empty = 0;
            PostBytes(instance, component, tnGameSystemTDF::StopParticleFx::m_TDFDescriptor, &empty, 1);
        }

        // At the default step 60 frames are one second. The assertion leaves just this helper, so
        // the calling test goes on after a failed frame.
        void Frames(uint32_t count, float dt = 1.0f / 60.0f)
        {
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_TRUE(Frame(dt));
        }

        // Looks up one emitter of an entry's instance by index. Tests fetch it again after each
        // frame instead of keeping the pointer.
        const tnParticle::EmitterBatchInfo* Batch(const ParticleFXComponent& entry, uint32_t emitter)
        {
            const tnParticle::EmitterBatchInfo* info = 0;
            return tnParticle::GetEmitterBatchInfo(Effects()->m_ParticleContext, entry.m_ParticleInstance, emitter, &info);
        }

        static tnGameSystemTDF::SetConstantParticleFx SetConstant(const char* emitter, const char* name, float x)
        {
            tnGameSystemTDF::SetConstantParticleFx set;
            // The struct is posted as raw bytes, so fields not set here, such as the other parts
            // of the value, are given as 0.
            memset((void*)&set, 0, sizeof(set));
            set.m_EmitterId = tnHashString64(emitter);
            set.m_NameHash = tnHashString64(name);
            set.m_Value.m_X = x;
            return set;
        }

        bool Sleeping(const ParticleFXComponent& entry) { return tnParticle::IsSleeping(Effects()->m_ParticleContext, entry.m_ParticleInstance); }
    };

    // Records what a registered kind is called with.
    struct KindCalls
    {
        std::vector<uint64_t> m_States;   // the first word of the user data, per call
        std::vector<uint64_t> m_Released; // the second word, per release
    };
    // The callbacks are plain functions without access to the fixture, so their calls are gathered
    // in a global. It outlives a test, which is why its user resets it first.
    KindCalls g_KindCalls;

    void RecordState(uint32_t, tnHash64, tnParticle::EmitterState, void* user_data)
    {
        // The user data is the 16 bytes that follow the kind in a play payload, read as two words.
        // Copying them avoids relying on the pointer's alignment.
        uint64_t words[2];
        memcpy(words, user_data, sizeof(words));
        g_KindCalls.m_States.push_back(words[0]);
    }

    void RecordRelease(void* user_data)
    {
        // Takes the other word than RecordState() does, so a recorded release cannot be mistaken
        // for a state call.
        uint64_t words[2];
        memcpy(words, user_data, sizeof(words));
        g_KindCalls.m_Released.push_back(words[1]);
    }

    TEST_F(ParticleFXTest, TheTypesTakeTheirPrioritiesFlagsAndContexts)
    {
        struct Case { const char* extension; uint16_t priority; bool user_data; bool transforms; void* context; };
        // The contexts are the fixture's own members, so comparing addresses shows that a type was
        // registered with this one and not with a copy. The priorities put these three in the
        // order gui, emitter, particle effect.
        const Case cases[] = {
            {"guic", 300, true, false, &m_GuiContext},
            {"emitterc", 750, false, false, 0},
            {"particlefxc", 800, true, true, &m_ParticleFXContext},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.extension);
            ComponentType* type = Type(c.extension);
            ASSERT_NE(nullptr, type);
            EXPECT_EQ(c.priority, type->m_UpdateOrderPrio);
            EXPECT_EQ(c.user_data, (bool)type->m_InstanceHasUserData);
            EXPECT_EQ(c.transforms, (bool)type->m_ReadsTransforms);
            EXPECT_EQ(c.context, type->m_Context);
        }
        // The placeholder type answers its five callbacks and nothing else.
        ComponentType* emitter = Type("emitterc");
        // The callbacks have different signatures and are cast to void pointers so that one loop
        // can test them all.
        for (void* callback : {(void*)emitter->m_NewWorldFunction, (void*)emitter->m_DeleteWorldFunction, (void*)emitter->m_CreateFunction,
                               (void*)emitter->m_DestroyFunction, (void*)emitter->m_OnMessageFunction})
            EXPECT_NE(nullptr, callback);
        EXPECT_EQ(nullptr, (void*)emitter->m_UpdateFunction);
        EXPECT_EQ(nullptr, (void*)emitter->m_RenderFunction);
    }

    TEST_F(ParticleFXTest, TheMessagesHaveTheirSizes)
    {
        struct Case { const tnTDF::MessageDesc* desc; uint32_t size; };
        // Code that reads a message casts its payload to the struct, so a changed size means a
        // changed layout for all who send or receive it.
        const Case cases[] = {
            {tnGameSystemTDF::SetConstantParticleFx::m_TDFDescriptor, 32},
            {tnGameSystemTDF::ResetConstantParticleFx::m_TDFDescriptor, 16},
            {tnGameSystemTDF::SpineEvent::m_TDFDescriptor, 48},
            {tnGuiTDF::LayoutChanged::m_TDFDescriptor, 16},
            {tnLuaTDF::LuaRef::m_TDFDescriptor, 8},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.desc->m_Name);
            EXPECT_EQ(c.size, c.desc->m_Size);
        }
        // A message id is the hash of this text, so renaming the message would change the id it is
        // sent under.
        EXPECT_EQ(tnHashString64("play_particle_fx"), tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor->m_NameHash);
        EXPECT_EQ(tnHashString64("stop_particle_fx"), tnGameSystemTDF::StopParticleFx::m_TDFDescriptor->m_NameHash);
        EXPECT_EQ(tnHashString64("spine_event"), tnGameSystemTDF::SpineEvent::m_TDFDescriptor->m_NameHash);
        // 8 bytes of kind and 16 of callback data. The handler compares the payload's size with
        // this, as the callback test shows by sending 23 bytes.
        EXPECT_EQ(24u, sizeof(ParticleFXPlayPayload));
        EXPECT_EQ(36u, sizeof(ParticleVertex));
    }

    TEST_F(ParticleFXTest, FullPoolsRefuseTheComponentAndThePlay)
    {
        // Set before the test's first spawn. The one setting bounds two pools, the components and
        // the playing entries, and both log lines below name it.
        m_ParticleFXContext.m_MaxParticleFXCount = 2;
        tnTest::LogCapture log;
        // One game object with three components against room for two: the third fails, and with it
        // the whole spawn.
        EXPECT_EQ(nullptr, Spawn("/pfx_three.goc", "/three"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: ParticleFX could not be created since the buffer is full (2)."));

        // The components already made for the failed object must have given their places back for
        // this spawn to find room.
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        const uint32_t references = RefCount("/comp_loop.particlefxc");
        // All three plays are posted before the frame that handles them, so the third finds two
        // entries in use.
        for (int i = 0; i < 3; ++i)
            Play(pfx, "pfx");
        ASSERT_TRUE(Frame());
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Particle FX component buffer is full (2), component disregarded."));
        ASSERT_EQ(2u, Effects()->m_Components.Size());
        EXPECT_EQ(2u, Effects()->m_EmitterCount);
        // An accepted play holds one reference to its effect. A refused one must not leave one
        // behind, so two are added and not three.
        EXPECT_EQ(references + 2u, RefCount("/comp_loop.particlefxc"));
    }

    TEST_F(ParticleFXTest, TwoPlaysRunTwoInstancesThatOneStopStops)
    {
        HInstance two = Spawn("/pfx_two.goc", "/two");
        ASSERT_NE(nullptr, two);
        // Playing a component that already plays starts another instance beside the first. The
        // entries keep the order of these calls, which the index checks below use.
        Play(two, "first");
        Play(two, "first");
        Play(two, "second");
        ASSERT_TRUE(Frame());
        ParticleFXWorld* world = Effects();
        ASSERT_EQ(3u, world->m_Components.Size());
        EXPECT_NE(world->m_Components[0].m_ParticleInstance, world->m_Components[1].m_ParticleInstance);
        for (const ParticleFXComponent& entry : world->m_Components)
        {
            EXPECT_TRUE(entry.m_Flags & PARTICLEFX_COMPONENT_STARTED);
            EXPECT_FALSE(Sleeping(entry));
        }
        EXPECT_EQ(tnHashString64("first"), world->m_Components[0].m_ComponentId);
        EXPECT_EQ(tnHashString64("second"), world->m_Components[2].m_ComponentId);
        // Stopped, the first component's two finish their particles of half a second and go.
        Stop(two, "first");
        // 40 frames are about 0.67 seconds, more than the half second for which the last particles
        // live.
        Frames(40);
        ASSERT_EQ(1u, world->m_Components.Size());
        // The entries of the first component are gone from the front, so the second one's, earlier
        // at index 2, is now at 0.
        EXPECT_EQ(tnHashString64("second"), world->m_Components[0].m_ComponentId);
        EXPECT_EQ(1u, world->m_EmitterCount);
        Stop(two, "second");
        Frames(40);
        EXPECT_EQ(0u, world->m_Components.Size());
        EXPECT_EQ(0u, world->m_EmitterCount);
        // Every play has given its reference back, and two remain for an object with two
        // components.
        EXPECT_EQ(2u, RefCount("/comp_loop.particlefxc"));
    }

    TEST_F(ParticleFXTest, APlayBeforeTheComponentIsAddedToUpdateStartsAtTheFirstUpdateAfter)
    {
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        // Spawned, queued for its first update: the play arrives first.
        ParticleFXWorld* world = Effects();
        // The handler is called directly with a message built by hand, because a posted one would
        // arrive in a frame together with the first update. The array is aligned so that it can be
        // used as a Message and zeroed so that the payload is empty.
        alignas(16) uint8_t buffer[sizeof(tnMessage::Message)] = {};
        tnMessage::Message* message = (tnMessage::Message*)buffer;
        message->m_Id = tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor->m_NameHash;
        message->m_Receiver = UrlOf(pfx, "pfx");
        ComponentOnMessageParams params;
        params.m_Instance = pfx;
        params.m_World = world;
        params.m_Context = &m_ParticleFXContext;
        // The user data belongs to the component within the game object, so the object's
        // components are searched by id for it.
        ComponentWalk walk(pfx->m_Collection, pfx);
        ASSERT_TRUE(walk.Find(tnHashString64("pfx")));
        params.m_UserData = walk.m_UserData;
        params.m_Message = message;
        EXPECT_EQ(UPDATE_RESULT_OK, CompParticleFXOnMessage(&params));
        ASSERT_EQ(1u, world->m_Components.Size());
        // The play is accepted and has its entry, but the instance stays asleep until the
        // component takes part in updates.
        EXPECT_FALSE(world->m_Components[0].m_Flags & PARTICLEFX_COMPONENT_STARTED);
        EXPECT_TRUE(Sleeping(world->m_Components[0]));

        // This frame adds the component to the update, and the waiting entry is started in it.
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, world->m_Components.Size());
        EXPECT_TRUE(world->m_Components[0].m_Flags & PARTICLEFX_COMPONENT_STARTED);
        EXPECT_FALSE(Sleeping(world->m_Components[0]));
    }

    TEST_F(ParticleFXTest, TheInstanceFollowsItsGameObjectAtTheSmallestScale)
    {
        // At (10, 0, 0) in a game object at (100, 0, 0) turned a quarter about z, scaled (2, 3, 4).
        const tnVMath::Quat quarter = tnVMath::Quat::rotationZ(1.5707963f);
        // The component's offset (10, 0, 0) turns into (0, 10, 0), and the smallest of the three
        // scales, 2, makes it (0, 20, 0). Added to the object's place that is (100, 20, 0).
        HInstance pfx = Spawn("/pfx.goc", "/pfx", tnVMath::Point3(100, 0, 0), quarter, tnVMath::Vector3(2, 3, 4));
        ASSERT_NE(nullptr, pfx);
        Play(pfx, "pfx");
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, Effects()->m_Components.Size());
        const tnParticle::EmitterBatchInfo* info = Batch(Effects()->m_Components[0], 0);
        ASSERT_NE(nullptr, info);
        const tnVMath::Vector3 t = info->m_WorldTransform.getTranslation();
        EXPECT_NEAR(100.0f, t.getX(), 1e-4f);
        EXPECT_NEAR(20.0f, t.getY(), 1e-4f);
        EXPECT_NEAR(0.0f, t.getZ(), 1e-4f);
        // The length of the matrix's first column is the scale, which must be 2 and not 3 or 4.
        EXPECT_NEAR(2.0f, tnVMath::Length(info->m_WorldTransform.getCol(0).getXYZ()), 1e-4f);

        // It follows the game object's later moves.
        tnGameObject::SetPosition(pfx, tnVMath::Point3(200, 50, 0));
        ASSERT_TRUE(Frame());
        // The offset is unchanged by the move, so y is 50 + 20 = 70.
        info = Batch(Effects()->m_Components[0], 0);
        EXPECT_NEAR(200.0f, info->m_WorldTransform.getTranslation().getX(), 1e-3f);
        EXPECT_NEAR(70.0f, info->m_WorldTransform.getTranslation().getY(), 1e-3f);
    }

    TEST_F(ParticleFXTest, ConstantsReachEveryEffectOfTheGameObjectOrWarn)
    {
        HInstance two = Spawn("/pfx_two.goc", "/two");
        ASSERT_NE(nullptr, two);
        tnTest::LogCapture log;
        const tnGameSystemTDF::SetConstantParticleFx set = SetConstant("loop", "tint", 0.5f);
        // Both messages arrive while nothing plays. They change nothing and leave one warning
        // each, with different wording for set and reset.
        Post(two, "first", set);
        tnGameSystemTDF::ResetConstantParticleFx reset;
        // A reset finds its constant by emitter and name, so both are taken from the message that
        // set it.
        reset.m_EmitterId = set.m_EmitterId;
        reset.m_NameHash = set.m_NameHash;
        Post(two, "first", reset);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Particle FX to set constant for could not be found. You need to start playing it before "
                                    "setting constants."));
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Particle FX to reset constant for could not be found."));

        Play(two, "first");
        Play(two, "second");
        ASSERT_TRUE(Frame());
        // Sent to the first component alone, and yet the loop below finds the value in both
        // entries: the constant goes to all effects playing on the game object.
        Post(two, "first", set);
        ASSERT_TRUE(Frame());
        ASSERT_EQ(2u, Effects()->m_Components.Size());
        for (const ParticleFXComponent& entry : Effects()->m_Components)
        {
            const tnParticle::EmitterBatchInfo* info = Batch(entry, 0);
            ASSERT_EQ(1u, info->m_RenderConstantCount);
            EXPECT_EQ(tnHashString64("tint"), info->m_RenderConstants[0].m_NameHash);
            EXPECT_FLOAT_EQ(0.5f, info->m_RenderConstants[0].m_Value.getX());
        }
        // Addressed to the other component this time, and it clears the constant in both entries
        // just the same.
        Post(two, "second", reset);
        ASSERT_TRUE(Frame());
        for (const ParticleFXComponent& entry : Effects()->m_Components)
            EXPECT_EQ(0u, Batch(entry, 0)->m_RenderConstantCount);
    }

    TEST_F(ParticleFXTest, ADeletedGameObjectsLoopFinishesItsCycleBeforeTheEntryGoes)
    {
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        // Counted before the play, so that the reference held by the entry can be told from those
        // of the loaded component.
        const uint32_t references = RefCount("/comp_loop.particlefxc");
        Play(pfx, "pfx");
        // A tenth of a second, well inside the first cycle, so the deletion meets an effect in
        // full run.
        Frames(6);
        EXPECT_EQ(references + 1, RefCount("/comp_loop.particlefxc"));
        Delete(DefaultCollection(), pfx, false);
        Frames(1);
        ParticleFXWorld* world = Effects();
        // The entry outlives the game object it was played on. Its instance pointer is cleared, so
        // code that walks the entries must expect null there.
        ASSERT_EQ(1u, world->m_Components.Size());
        EXPECT_EQ(nullptr, world->m_Components[0].m_Instance);
        // The cycle of one second, then the last particles' half.
        Frames(60);
        // 67 frames, about 1.1 seconds, have passed. The cycle is over, but particles born near
        // its end are still alive, so the entry must not have gone yet.
        ASSERT_EQ(1u, world->m_Components.Size());
        EXPECT_FALSE(Sleeping(world->m_Components[0]));
        // 107 frames are about 1.8 seconds, past the cycle and the last particles together.
        Frames(40);
        EXPECT_EQ(0u, world->m_Components.Size());
        // The entry kept the effect loaded while it finished and gives up its reference when it
        // goes.
        EXPECT_EQ(references, RefCount("/comp_loop.particlefxc"));
    }

    TEST_F(ParticleFXTest, AReloadReplaysEveryInstanceAtItsPlayTime)
    {
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        Play(pfx, "pfx");
        // 18 frames put the instance about 0.3 seconds into its cycle, a time that can be told
        // from a fresh start.
        Frames(18);
        ParticleFXWorld* world = Effects();
        ASSERT_EQ(1u, world->m_Components.Size());
        tnParticle::InstanceStats before;
        tnParticle::GetInstanceStats(world->m_ParticleContext, world->m_Components[0].m_ParticleInstance, &before);
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/comp_loop.particlefxc", "comp_three.particlefxc"));
        ASSERT_EQ(1u, world->m_Components.Size());
        // The entry is the same one, but its emitters are now counted from the new content: three
        // where there was one.
        EXPECT_EQ(3u, world->m_EmitterCount);
        tnParticle::InstanceStats after;
        tnParticle::GetInstanceStats(world->m_ParticleContext, world->m_Components[0].m_ParticleInstance, &after);
        EXPECT_NEAR(before.m_PlayTime, after.m_PlayTime, 1e-4f);
        // The comparison above would also hold if both times were 0. This makes sure that the
        // instance really was brought forward to where it was.
        EXPECT_GT(after.m_PlayTime, 0.25f);
        EXPECT_FALSE(Sleeping(world->m_Components[0]));
    }

    TEST_F(ParticleFXTest, TheAnimationLookupAnswersTheTextureSetsFrames)
    {
        TextureSetResource* frames = Get<TextureSetResource>("/frames.texturesetc");
        ASSERT_NE(nullptr, frames);
        // Zeroed so that the size field tells whether a lookup wrote anything; after the unknown
        // name it must still be 0.
        tnParticle::AnimationData data;
        memset(&data, 0, sizeof(data));
        EXPECT_EQ(-1, CompParticleFXFetchAnimation(frames, tnHashString64("unknown"), &data));
        EXPECT_EQ(0u, data.m_StructSize);

        ASSERT_EQ(0, CompParticleFXFetchAnimation(frames, tnHashString64("loop4"), &data));
        EXPECT_EQ(64u, data.m_StructSize);
        EXPECT_EQ(frames->m_Texture, data.m_Texture);
        // The coordinates are handed out as a pointer into the texture set and not copied, so they
        // are valid just as long as the set keeps that data.
        EXPECT_EQ((const float*)frames->m_TextureSet->m_TexCoords.m_Data, data.m_TexCoords);
        // Gathered into an array so that a mismatch is reported with the index of the field.
        const uint32_t fields[] = {data.m_FPS, data.m_TileWidth, data.m_TileHeight, data.m_StartTile, data.m_EndTile, data.m_Playback,
                                   data.m_HFlip, data.m_VFlip};
        const uint32_t expected[] = {8, 4, 4, 0, 4, tnParticle::ANIM_PLAYBACK_LOOP_FORWARD, 0, 0};
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(expected[i], fields[i]) << i;
        ASSERT_EQ(0, CompParticleFXFetchAnimation(frames, tnHashString64("flipped"), &data));
        EXPECT_EQ(1u, data.m_HFlip);

        // Without texture coordinates the set has nothing to show.
        const uint32_t count = frames->m_TextureSet->m_TexCoords.m_ArrayCount;
        // The resource is changed in place, and the count is put back below before the set is
        // released. The code for this case, -1000, differs from the -1 for an unknown animation.
        frames->m_TextureSet->m_TexCoords.m_ArrayCount = 0;
        EXPECT_EQ(-1000, CompParticleFXFetchAnimation(frames, tnHashString64("loop4"), &data));
        frames->m_TextureSet->m_TexCoords.m_ArrayCount = count;
        Release(frames);
    }

    TEST_F(ParticleFXTest, EqualEmittersDrawAsOneRenderObjectUntilAConstantSplitsThem)
    {
        HInstance batch = Spawn("/pfx_batch.goc", "/batch");
        ASSERT_NE(nullptr, batch);
        Play(batch, "pfx");
        // Gives the three emitters time to have particles; without any there would be no vertices
        // to batch.
        Frames(10);
        Draw();
        ParticleFXWorld* world = Effects();
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        const tnRender::RenderObject& ro = world->m_RenderObjects[0];
        EXPECT_EQ(0u, ro.m_VertexStart);
        // The one object starts at 0 and covers all the vertices written, so nothing was left out
        // of the draw.
        EXPECT_EQ(world->m_VertexBufferData.Size(), ro.m_VertexCount);
        EXPECT_GT(ro.m_VertexCount, 0u);
        // A particle is a quad of two triangles, six vertices, and three emitters with equal
        // counts give a multiple of 18.
        EXPECT_EQ(0u, ro.m_VertexCount % 18) << "three emitters of equal particle counts";
        EXPECT_EQ(tnGraphics::PRIMITIVE_TRIANGLES, ro.m_PrimitiveType);
        EXPECT_EQ(Get<tnRender::Material>("/sprite.materialc"), ro.m_Material);
        // Get() in the comparison above took a reference of its own, which is returned here.
        Release(ro.m_Material);
        EXPECT_EQ(Descriptor("/frames.texturec").m_Resource, (void*)ro.m_Textures[0]);

        // The constant names one emitter of the three, so that one can no longer share a draw.
        Post(batch, "pfx", SetConstant("two", "tint", 1.0f));
        Frames(1);
        Draw();
        // Two objects and not three: the emitters without the constant still draw together.
        ASSERT_EQ(2u, world->m_RenderObjects.Size());
        uint32_t vertices = 0;
        for (const tnRender::RenderObject& object : world->m_RenderObjects)
            vertices += object.m_VertexCount;
        // Splitting must neither drop vertices nor draw any of them twice, so the parts add up to
        // the whole buffer.
        EXPECT_EQ(world->m_VertexBufferData.Size(), vertices);
    }

    TEST_F(ParticleFXTest, BlendModesSetTheirFactorsAndAnUnknownOneIsLogged)
    {
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        ParticleFXWorld* world = Effects();
        tnRender::Material* material = Get<tnRender::Material>("/sprite.materialc");
        struct Case { uint32_t mode; tnGraphics::BlendFactor source, destination; bool set; };
        // Modes 1 and 2 share their factors. The unknown mode 7 still yields a render object, with
        // its factors left at zero and the flag unset, and a line in the log.
        const Case cases[] = {
            {0, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, true},
            {1, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, true},
            {2, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, true},
            {3, tnGraphics::BLEND_DST_COLOR, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, true},
            {4, tnGraphics::BLEND_ONE_MINUS_DST_COLOR, tnGraphics::BLEND_ONE, true},
            {7, tnGraphics::BLEND_ZERO, tnGraphics::BLEND_ZERO, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.mode);
            // A batch built by hand that says nothing beyond material and mode. The zeros leave it
            // without vertices, so the test needs no playing effect.
            tnParticle::EmitterBatchInfo info;
            memset((void*)&info, 0, sizeof(info));
            info.m_Material = material;
            info.m_BlendMode = c.mode;
            tnRender::RenderListEntry entry;
            memset((void*)&entry, 0, sizeof(entry));
            // The render list carries an emitter's batch as a plain integer, which the dispatch
            // turns back into a pointer. The info must therefore live until the dispatch has run.
            entry.m_UserData = (uintptr_t)&info;
            uint32_t index = 0;
            tnRender::RenderListDispatchParams params;
            memset((void*)&params, 0, sizeof(params));
            params.m_Context = m_Render;
            params.m_UserData = world;
            tnTest::LogCapture log;
            // The three operations come in the order of a real draw, so the single object checked
            // afterwards was made by one complete pass.
            for (tnRender::RenderListOperation operation :
                 {tnRender::RENDER_LIST_OPERATION_BEGIN, tnRender::RENDER_LIST_OPERATION_BATCH, tnRender::RENDER_LIST_OPERATION_END})
            {
                params.m_Operation = operation;
                params.m_Buf = operation == tnRender::RENDER_LIST_OPERATION_BATCH ? &entry : 0;
                params.m_Begin = operation == tnRender::RENDER_LIST_OPERATION_BATCH ? &index : 0;
                // A batch is a range of indices into the entries, here the single index 0 with the
                // end one past it. Begin and end of the pass carry no entries.
                params.m_End = operation == tnRender::RENDER_LIST_OPERATION_BATCH ? &index + 1 : 0;
                CompParticleFXRenderListDispatch(params);
            }
            ASSERT_EQ(1u, world->m_RenderObjects.Size());
            const tnRender::RenderObject& ro = world->m_RenderObjects[0];
            EXPECT_EQ(c.set, (bool)ro.m_SetBlendFactors);
            EXPECT_EQ(c.source, ro.m_SourceBlendFactor);
            EXPECT_EQ(c.destination, ro.m_DestinationBlendFactor);
            // The line is counted for all modes, so a known mode that logged it by mistake would
            // fail as well.
            EXPECT_EQ(c.set ? 0u : 1u, log.CountLine("ERROR:GAMESYS: Unknown blend mode: 7\n"));
            // Empties the render context's list before the next case dispatches into the same
            // world.
            tnRender::ClearRenderObjects(m_Render);
        }
        Release(material);
    }

    TEST_F(ParticleFXTest, APlayNamesItsCallbackByKindAndDropsWhatNoInstanceTakes)
    {
        // A play message names a kind by this number instead of carrying function pointers. 0
        // means that nothing was registered, as the attempt without a release function shows, and
        // registering the same pair twice gives the same number.
        const uint64_t kind = RegisterParticleFXCallbackKind(RecordState, RecordRelease);
        ASSERT_NE(0u, kind);
        EXPECT_EQ(kind, RegisterParticleFXCallbackKind(RecordState, RecordRelease));
        EXPECT_EQ(0u, RegisterParticleFXCallbackKind(RecordState, 0));
        g_KindCalls = KindCalls();

        m_ParticleFXContext.m_MaxParticleFXCount = 1;
        HInstance pfx = Spawn("/pfx.goc", "/pfx");
        ASSERT_NE(nullptr, pfx);
        struct Case { uint64_t kind; uint32_t size; bool called; };
        // These cases rely on no other kind having the next number. Each one sends the same two
        // words, so kind and size alone decide whether the callback is installed.
        const Case cases[] = {
            {kind, 24, true},       // the kind's state function is called with the 16 bytes
            {kind + 1, 24, false},  // an unknown kind installs nothing
            {kind, 23, false},      // nor does another size
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.size);
            // The calls are cleared per case, while the releases keep adding up and are compared
            // with the count taken before the stop.
            g_KindCalls.m_States.clear();
            ParticleFXPlayPayload payload = {c.kind, {0x1234, 0x5678}};
            PostBytes(pfx, "pfx", tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, &payload, c.size);
            Frames(1);
            // The effect plays in all three cases; a callback that is not accepted costs the
            // callback and not the play.
            ASSERT_EQ(1u, Effects()->m_Components.Size());
            EXPECT_EQ(c.called, !g_KindCalls.m_States.empty());
            if (c.called)
            {
                EXPECT_EQ(0x1234u, g_KindCalls.m_States[0]);
            }
            // A stop lets the entry go for the next case; a destroyed instance releases its data once.
            const size_t released = g_KindCalls.m_Released.size();
            Stop(pfx, "pfx");
            Frames(40);
            ASSERT_EQ(0u, Effects()->m_Components.Size());
            // One more release where the callback was installed, and none where it was not, since
            // nothing was taken over then.
            EXPECT_EQ(released + (c.called ? 1 : 0), g_KindCalls.m_Released.size());
        }

        // A play the full entry array drops releases its callback at once.
        Play(pfx, "pfx");
        // The plain play just posted will take the only entry. The 99 identifies the callback data
        // of the play that finds no room.
        ParticleFXPlayPayload payload = {kind, {1, 99}};
        PostBytes(pfx, "pfx", tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, &payload, sizeof(payload));
        // The plays are still waiting in the queue, so what is recorded from here on comes from
        // the next frame.
        g_KindCalls.m_Released.clear();
        tnTest::LogCapture log;
        Frames(1);
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Particle FX component buffer is full (1), component disregarded."));
        // The data is released exactly once, although no instance ever took it; otherwise whatever
        // it refers to would be left behind.
        EXPECT_EQ(std::vector<uint64_t>({99}), g_KindCalls.m_Released);
    }
}
