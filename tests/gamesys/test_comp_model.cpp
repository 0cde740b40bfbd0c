// The model component through the game object system: the pool at the
// default settings, bones, playback and the done message, properties, world
// batches over the sixteen vertex buffers (with the per-buffer maximum
// lowered by a test adapter over the OpenGL one), local-space models from
// their resource's buffers, the vertex counter, pixels of both vertex spaces
// and rebuilds on reload.
#include "gamesys/rig_component_test_util.h"

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/model_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Received;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;
    using tnVMath::Vector4;

    // The OpenGL operations with the vertices per buffer under the test's control (0: the device's).
    struct VertexLimitAdapter
    {
        // Read on each query, but a model world keeps the answer it got when it was made, so a
        // test sets this before the world exists.
        static uint32_t s_MaxVertices;
        // The registration record of this adapter. Its m_Next leads to the adapter that the
        // functions here forward to.
        static tnGraphics::GraphicsAdapter s_Record;
        // The limit function found in the table before it was replaced, used when no override is
        // set.
        static uint32_t (*s_GetMaxElementsVertices)(tnGraphics::HContext);

        static bool IsSupported() { return s_Record.m_Next->m_IsSupportedCb(); }

        static uint32_t GetMaxElementsVertices(tnGraphics::HContext context)
        {
            return s_MaxVertices ? s_MaxVertices : s_GetMaxElementsVertices(context);
        }

        // The next record is the OpenGL adapter's, registered just before.
        static tnGraphics::GraphicsAdapterFunctionTable Fill(tnGraphics::GraphicsAdapterFunctionTable table)
        {
            table = s_Record.m_Next->m_RegisterCb(table);
            // Saved before the entry is overwritten. In the other order the fallback would be
            // GetMaxElementsVertices itself and would recurse without end.
            s_GetMaxElementsVertices = table.m_GetMaxElementsVertices;
            table.m_GetMaxElementsVertices = GetMaxElementsVertices;
            return table;
        }
    };
    uint32_t VertexLimitAdapter::s_MaxVertices = 0;
    tnGraphics::GraphicsAdapter VertexLimitAdapter::s_Record;
    uint32_t (*VertexLimitAdapter::s_GetMaxElementsVertices)(tnGraphics::HContext) = 0;

    struct VertexLimitAdapterRegistration
    {
        VertexLimitAdapterRegistration()
        {
            // OpenGL goes first so that it is the next record behind s_Record. This runs while
            // globals are constructed, which happens top down within a source file, so s_Record
            // has to be defined above the registration object.
            tnGraphics::RegisterOpenGLAdapter();
            tnGraphics::RegisterGraphicsAdapter(&VertexLimitAdapter::s_Record, VertexLimitAdapter::IsSupported, VertexLimitAdapter::Fill, 0);
        }
    } g_VertexLimitAdapterRegistration;

    // Model tests on top of the rig fixture. Messages are posted and take effect in a frame, so
    // the helpers either run a frame themselves or leave that to the test.
    class ModelTest : public tnTest::RigComponentTest
    {
    protected:
        void TearDown() override
        {
            // The world is torn down with the limit it was made with, and then the override is
            // dropped so that the next test gets the device's own limit, also after a failed
            // assertion.
            tnTest::RigComponentTest::TearDown();
            VertexLimitAdapter::s_MaxVertices = 0;
        }

        ModelWorld* Models() { return World<ModelWorld>("modelc"); }

        ModelComponent* Model(HInstance instance) { return PooledPointer<ModelComponent, ModelWorld>("modelc", instance); }

        void PlayFrom(HInstance instance, const char* animation, uint32_t playback, const tnMessage::URL* sender, uint64_t callback)
        {
            tnModelTDF::ModelPlayAnimation play = tnModelTDF::ModelPlayAnimation();
            play.m_AnimationId = tnHashString64(animation);
            play.m_Playback = playback;
            play.m_PlaybackRate = 1.0f;
            Post(instance, "model", play, sender, callback);
            // A frame of zero length delivers the message without moving the animation on, so
            // tests can look at the state right after the play. A null sender means that nobody is
            // to be told when it ends.
            ASSERT_TRUE(Frame(0.0f));
        }

        void SetConstant(HInstance instance, const char* name, const Vector4& value)
        {
            // The constant is posted here and not yet applied; the caller has to run a frame
            // before the batch key can change.
            PostConstant<tnGameSystemTDF::SetConstant>(instance, "model", name, value);
        }

        PropertyValue Get(HInstance instance, const char* property) { return Read(instance, "model", property); }

        // The whole window, bottom row first.
        std::vector<uint8_t> Pixels()
        {
            // Four bytes per pixel keep each row a multiple of four bytes, which is OpenGL's
            // default row alignment, so the rows come back without padding.
            std::vector<uint8_t> pixels(4 * tnTest::GL_WINDOW_SIZE * tnTest::GL_WINDOW_SIZE);
            glReadPixels(0, 0, tnTest::GL_WINDOW_SIZE, tnTest::GL_WINDOW_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            return pixels;
        }
    };
}

TEST_F(ModelTest, AtTheDefaultsThe129thModelIsRefusedAndASceneWithoutSkeletonHasNoBones)
{
    EXPECT_EQ(128u, Models()->m_Components.Capacity());
    // Each model needs an id of its own in the collection. The loop fills the pool exactly, and
    // the log capture starts after it so that it sees the refused spawn alone.
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_NE(nullptr, Spawn("/model_bare.goc", ("/m" + std::to_string(i)).c_str())) << i;
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, Spawn("/model_bare.goc", "/last"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Model could not be created since the buffer is full (128).")) << log.All();
    // The first model is looked up again by id, which also shows that it is still there after the
    // refusal.
    EXPECT_TRUE(Model(FindInstance(DefaultCollection(), tnHashString64("/m0")))->m_BoneInstances.Empty());
}

TEST_F(ModelTest, ASkeletonGivesOneGameObjectABoneUnderTheModel)
{
    HInstance go = Spawn("/model_chain.goc", "/a", Point3(10, 0, 0));
    ASSERT_NE(nullptr, go);
    const tnArray<HInstance>& bones = Model(go)->m_BoneInstances;
    ASSERT_EQ(3u, bones.Size());
    // The bones form a chain: the first hangs under the model's game object and each later one
    // under the bone before it.
    EXPECT_TRUE(IsChildOf(bones[0], go));
    EXPECT_TRUE(IsChildOf(bones[1], bones[0]));
    EXPECT_TRUE(IsChildOf(bones[2], bones[1]));
    // World positions are worked out in a frame. The object stands at x = 10 and the chain adds 6
    // up to the third bone, which gives 16.
    ASSERT_TRUE(Frame());
    EXPECT_FLOAT_EQ(16.0f, GetWorldPosition(bones[2]).getX());
}

TEST_F(ModelTest, AOnceAnimationAnswersItsSenderOnceAndAnUnknownOneChangesNothing)
{
    HInstance go = Spawn("/model_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    // The done message goes to this address, and the test reads it back through TakeReceived().
    const tnMessage::URL sender = TestUrl(tnHashString64("/test"), "listener");
    PlayFrom(go, "bend", tnRig::PLAYBACK_ONCE_FORWARD, &sender, 5);
    // An unknown animation keeps the listener and its reference.
    PlayFrom(go, "nosuch", tnRig::PLAYBACK_LOOP_FORWARD, 0, 8);
    // The failed play passed no sender and the reference 8. Had it replaced anything, the
    // animation, the socket or the 5 from the first play would be gone.
    EXPECT_EQ(tnHashString64("bend"), Get(go, "animation").m_Hash);
    EXPECT_EQ(m_TestSocket, Model(go)->m_Listener.m_Socket);
    EXPECT_EQ(5, Model(go)->m_CallbackRef);

    // Two seconds in steps of a half, which take the animation past its end. The size check below
    // then shows that the steps after the end send no second message.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Frame(0.5f));
    const std::vector<Received> received = TakeReceived();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(tnModelTDF::ModelAnimationDone::m_TDFDescriptor->m_NameHash, received[0].m_Header.m_Id);
    // The reference given with the play comes back in the second user data, which is how the
    // sender matches an answer to its request.
    EXPECT_EQ(5u, received[0].m_Header.m_UserData2);
    EXPECT_EQ(tnHashString64("bend"), received[0].As<tnModelTDF::ModelAnimationDone>()->m_AnimationId);
    EXPECT_EQ((uint32_t)tnRig::PLAYBACK_ONCE_FORWARD, received[0].As<tnModelTDF::ModelAnimationDone>()->m_Playback);
    EXPECT_EQ(tnHashString64("model"), received[0].m_Header.m_Sender.m_Fragment);
    // The listener is cleared once it has been answered, so the finished play has nobody left to
    // tell.
    EXPECT_EQ(0u, Model(go)->m_Listener.m_Socket);

    // A cancelled animation neither moves on nor ends.
    PlayFrom(go, "bend", tnRig::PLAYBACK_ONCE_FORWARD, &sender, 6);
    // Moves the cursor away from the start, so that standing still after the cancel differs from
    // having been reset.
    ASSERT_TRUE(Frame(0.25f));
    Post(go, "model", tnModelTDF::ModelCancelAnimation());
    ASSERT_TRUE(Frame(0.0f));
    const double cursor = Get(go, "cursor").m_Number;
    // A further second and a half, which would carry a running animation past its end.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(0.5f));
    EXPECT_TRUE(TakeReceived().empty());
    EXPECT_EQ(cursor, Get(go, "cursor").m_Number);
}

TEST_F(ModelTest, PropertiesReadBackWhatWasSet)
{
    HInstance go = Spawn("/model_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "sample", tnRig::PLAYBACK_LOOP_FORWARD, 0, 0);
    // The property values below carry just the hash of a path, so both resources are loaded and
    // held beforehand. "/missing.texturec" is not loaded, and its case expects RESOURCE_NOT_FOUND.
    std::vector<void*> held;
    for (const char* path : {"/grey.texturec", "/model_w2.materialc"})
    {
        held.push_back(0);
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &held.back())) << path;
    }

    // m_Line is null where no log line is checked. m_NewBatchKey says whether the change must move
    // the model into another batch, as a new texture, material or constant does and a cursor or
    // rate does not.
    struct Case
    {
        const char*    m_Property;
        PropertyValue  m_Value;
        PropertyResult m_Result;
        const char*    m_Line;
        PropertyValue  m_ReadBack;
        bool           m_NewBatchKey;
    };
    // The cases run in order on one model and build on each other: the rejected hash for
    // "playback_rate" must read back the 0.5 that the case before it set.
    const Case cases[] = {
        {"skin", PropertyValue(tnHashString64("nosuch")), PROPERTY_RESULT_UNSUPPORTED_VALUE,
         "ERROR:GAMESYS: Could not find skin 'nosuch' on the model.", PropertyValue((tnHash64)0), false},
        {"texture7", PropertyValue(tnHashString64("/grey.texturec")), PROPERTY_RESULT_OK, 0, PropertyValue(tnHashString64("/grey.texturec")),
         true},
        {"texture6", PropertyValue(tnHashString64("/missing.texturec")), PROPERTY_RESULT_RESOURCE_NOT_FOUND, 0, PropertyValue((tnHash64)0),
         false},
        {"cursor", PropertyValue(0.75f), PROPERTY_RESULT_OK, 0, PropertyValue(0.75f), false},
        {"playback_rate", PropertyValue(0.5f), PROPERTY_RESULT_OK, 0, PropertyValue(0.5f), false},
        {"playback_rate", PropertyValue(tnHashString64("slow")), PROPERTY_RESULT_TYPE_MISMATCH, 0, PropertyValue(0.5f), false},
        {"material", PropertyValue(tnHashString64("/model_w2.materialc")), PROPERTY_RESULT_OK, 0,
         PropertyValue(tnHashString64("/model_w2.materialc")), true},
        {"tint", PropertyValue(Vector4(1, 0, 0, 1)), PROPERTY_RESULT_OK, 0, PropertyValue(Vector4(1, 0, 0, 1)), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Property);
        // Lets the key take in the previous case's change first, so that a difference seen below
        // comes from this case alone.
        ASSERT_TRUE(Frame(0.0f));
        const uint32_t key = Model(go)->m_BatchKey;
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, SetProperty(go, "model", c.m_Property, c.m_Value));
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        }
        // The key is brought up to date in a frame and not by the setter, so it is compared after
        // this one.
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_EQ(c.m_NewBatchKey, key != Model(go)->m_BatchKey);
        PropertyValue read;
        const PropertyResult r = GetProperty(go, "model", c.m_Property, &read);
        // A zero hash stands for two things in the table. For "skin" it is a value that reads
        // back, while for a texture it marks a slot that cannot be read.
        if (c.m_ReadBack.m_Type == PROPERTY_TYPE_HASH && c.m_ReadBack.m_Hash == 0 && std::string(c.m_Property) != "skin")
        {
            // An empty texture slot has no path to read.
            EXPECT_EQ(PROPERTY_RESULT_RESOURCE_NOT_FOUND, r);
            continue;
        }
        ASSERT_EQ(PROPERTY_RESULT_OK, r);
        ExpectSameValue(c.m_ReadBack, read);
    }
    // Gives back the references taken above, after the last case that names these paths.
    for (void* resource : held)
        tnResource::Release(m_Factory, resource);
}

TEST_F(ModelTest, WorldModelsOfOneKeyShareAnObjectAndABufferUntilAConstantSplitsThem)
{
    HInstance a = Spawn("/model_quad_w.goc", "/a", Point3(10, 10, 0));
    HInstance b = Spawn("/model_quad_w.goc", "/b", Point3(30, 10, 0));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Frame());
    // Two quads of six vertices at 32 bytes each, 384 bytes in a single upload.
    EXPECT_EQ(2u * 6u * 32u, CountedBytes("ModelVertexBuffer"));
    ModelWorld* world = Models();
    ASSERT_EQ(1u, world->m_RenderObjects.Size());
    // Both quads are in one object, 6 + 6 vertices, because their keys are equal.
    EXPECT_EQ(12u, world->m_RenderObjects[0].m_VertexCount);
    EXPECT_EQ(world->m_VertexBuffers[0], world->m_RenderObjects[0].m_VertexBuffer);
    EXPECT_EQ(Model(a)->m_Resource->m_Material, world->m_RenderObjects[0].m_Material);

    // Giving one model a constant changes its key, so the two can no longer share a draw.
    SetConstant(a, "tint", Vector4(0, 1, 0, 1));
    ASSERT_TRUE(Frame());
    Draw();
    ASSERT_EQ(2u, world->m_RenderObjects.Size());
    // The split concerns the draws and not the storage: both objects take their six vertices from
    // the first buffer.
    for (const tnRender::RenderObject& ro : world->m_RenderObjects)
    {
        EXPECT_EQ(6u, ro.m_VertexCount);
        EXPECT_EQ(world->m_VertexBuffers[0], ro.m_VertexBuffer);
    }
}

TEST_F(ModelTest, GrowingVertexCountsMoveModelsToLaterBuffersAndNeverPastTheLast)
{
    // Read when the collection makes its world: a quad's six vertices leave no room for a second.
    VertexLimitAdapter::s_MaxVertices = 10;
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_NE(nullptr, Spawn("/model_quad_w.goc", ("/m" + std::to_string(i)).c_str(), Point3(2 + i, 10, 0)));
    // Confirms that the world took the lowered limit, without which the counts below would mean
    // nothing.
    EXPECT_EQ(10u, Models()->m_MaxElementsVertices);
    ASSERT_TRUE(Frame());
    Draw();
    ModelWorld* world = Models();
    ASSERT_EQ(16u, world->m_RenderObjects.Size());
    // A second quad would make 12 vertices, over the limit of 10, so the first 15 models take a
    // buffer each. The last buffer has no successor and receives the remaining five, 30 vertices
    // in all, despite the limit.
    for (uint32_t i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(i);
        const tnRender::RenderObject& ro = world->m_RenderObjects[i];
        EXPECT_EQ(world->m_VertexBuffers[i], ro.m_VertexBuffer);
        EXPECT_EQ(i < 15 ? 6u : 5u * 6u, ro.m_VertexCount);
        EXPECT_EQ(0u, ro.m_VertexStart);
        EXPECT_EQ(ro.m_VertexCount, world->m_VertexData[i].Size());
    }
}

TEST_F(ModelTest, ALocalModelDrawsItsOwnBuffersWithItsWorldMatrixAndOnesWithoutBuffersAreSkipped)
{
    HInstance local = Spawn("/model_quad_l.goc", "/local", Point3(10, 20, 0), Quat::identity(), Vector3(2, 2, 1));
    HInstance empty = Spawn("/model_empty_l.goc", "/empty", Point3(40, 20, 0));
    ASSERT_TRUE(local && empty);
    ASSERT_TRUE(Frame());
    // A local-space model is drawn from its resource's buffers, so no vertices are uploaded for it
    // in the frame.
    EXPECT_EQ(0u, CountedBytes("ModelVertexBuffer"));
    ModelWorld* world = Models();
    // Two models were spawned and one object came out, because the one without buffers adds none.
    ASSERT_EQ(1u, world->m_RenderObjects.Size());
    const tnRender::RenderObject& ro = world->m_RenderObjects[0];
    const ModelResource* resource = Model(local)->m_Resource;
    EXPECT_EQ(resource->m_VertexBuffer, ro.m_VertexBuffer);
    EXPECT_EQ(resource->m_IndexBuffer, ro.m_IndexBuffer);
    EXPECT_EQ(tnGraphics::TYPE_UNSIGNED_SHORT, ro.m_IndexType);
    EXPECT_EQ(6u, ro.m_VertexCount);
    EXPECT_EQ(0u, ro.m_VertexStart);
    EXPECT_EQ(world->m_VertexDeclaration, ro.m_VertexDeclaration);
    // The vertices stay untransformed, so place and size must travel in the matrix: 10 is the
    // object's x and 2 its x scale on the diagonal.
    EXPECT_FLOAT_EQ(10.0f, ro.m_WorldTransform.getTranslation().getX());
    EXPECT_FLOAT_EQ(2.0f, ro.m_WorldTransform.getElem(0, 0));

    // A world-space model given the local material batches behind the local
    // one, whose vertex space decides: it has no buffers to draw.
    Delete(DefaultCollection(), empty, false);
    HInstance world_model = Spawn("/model_quad_w.goc", "/world", Point3(10, 20, 0), Quat::identity(), Vector3(2, 2, 1));
    ASSERT_NE(nullptr, world_model);
    // Loaded first because the property below names the material just by the hash of its path.
    void* material = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/model_l.materialc", &material));
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(world_model, "model", "material", PropertyValue(tnHashString64("/model_l.materialc"))));
    ASSERT_TRUE(Frame());
    // Equal keys are what put the two models into one batch, so the single object checked below is
    // the result of batching and not of a failed spawn.
    EXPECT_EQ(Model(local)->m_BatchKey, Model(world_model)->m_BatchKey);
    Draw();
    ASSERT_EQ(1u, world->m_RenderObjects.Size());
    EXPECT_EQ(resource->m_VertexBuffer, world->m_RenderObjects[0].m_VertexBuffer);
    tnResource::Release(m_Factory, material);
}

TEST_F(ModelTest, AWorldAndALocalModelOfOneMeshAtOnePlaceDrawTheSamePixels)
{
    std::vector<std::vector<uint8_t>> drawn;
    for (const char* prototype : {"/model_quad_w.goc", "/model_quad_l.goc"})
    {
        SCOPED_TRACE(prototype);
        // Scaled by 32 and centred so that the quad covers pixels 16 to 47 on both axes, as the
        // samples below confirm.
        HInstance go = Spawn(prototype, "/a", Point3(16, 16, 0), Quat::identity(), Vector3(32, 32, 1));
        ASSERT_NE(nullptr, go);
        ASSERT_TRUE(Frame());
        Draw();
        drawn.push_back(Pixels());
        // Removed, with a frame to carry it out, before the next round reuses the id "/a" and
        // draws its model alone.
        Delete(DefaultCollection(), go, false);
        ASSERT_TRUE(Frame());
    }
    EXPECT_TRUE(drawn[0] == drawn[1]);
    // The quad's corners take their texture coordinates as red and green.
    const tnTest::Rgba inside = tnTest::ReadPixel(47, 47);
    // The centre of pixel 47 lies at (47.5 - 16) / 32 = 0.984 across the quad, and 0.984 * 255 is
    // about 251. At pixel 16 it is 0.5 / 32, which gives about 4. Nothing has been drawn since the
    // last round, so the window still holds that model.
    EXPECT_NEAR(251, inside[0], 2);
    EXPECT_NEAR(251, inside[1], 2);
    EXPECT_NEAR(128, inside[2], 1);
    const tnTest::Rgba corner = tnTest::ReadPixel(16, 16);
    EXPECT_NEAR(4, corner[0], 2);
    // One pixel outside each corner blue is 0, against 128 inside, which fixes the quad's edges
    // exactly.
    EXPECT_EQ(0, tnTest::ReadPixel(15, 15)[2]);
    EXPECT_EQ(0, tnTest::ReadPixel(48, 48)[2]);
}

TEST_F(ModelTest, AReloadedModelOrRigPartRebuildsItsModelsOrLeavesThemWithoutRig)
{
    HInstance go = Spawn("/model_chain.goc", "/a", Point3(10, 10, 0), Quat::identity(), Vector3(4, 4, 1));
    ASSERT_NE(nullptr, go);
    EXPECT_EQ(3u, Model(go)->m_BoneInstances.Size());

    // A skeleton without the IK constraint the animations drive: the rig refuses it.
    tnTest::LogCapture log;
    // It is the skeleton that is replaced, not the model file, so this also shows that a model
    // follows the reload of a part it uses.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/chain.skeletonc", "bones100.skeletonc"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to create a rig instance needed by model: 1.")) << log.All();
    EXPECT_EQ(nullptr, Model(go)->m_RigInstance);
    EXPECT_TRUE(Model(go)->m_BoneInstances.Empty());
    // Updating and drawing must cope with a component whose rig is null; it stays in the pool and
    // adds no render object.
    ASSERT_TRUE(Frame());
    Draw();
    EXPECT_EQ(0u, Models()->m_RenderObjects.Size());

    // The model now names the quad alone: no skeleton, no bones, drawn again.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/model_chain.modelc", "model_quad_w.modelc"));
    // The same component recovers with a new rig, without being spawned again.
    ASSERT_NE(nullptr, Model(go)->m_RigInstance);
    EXPECT_TRUE(Model(go)->m_BoneInstances.Empty());
    ASSERT_TRUE(Frame());
    Draw();
    ASSERT_EQ(1u, Models()->m_RenderObjects.Size());
    EXPECT_EQ(6u, Models()->m_RenderObjects[0].m_VertexCount);
}
