// The spine model component through the game object system: the pool limit
// of its two settings, bone game objects and their failure, bones following
// the rig pose, playback, done and event messages, enable and disable,
// properties and constants, IK targets on game objects, batches, blend
// modes, the vertex counter and pixels, and rebuilds when the rig data under
// a component is reloaded.
#include "gamesys/rig_component_test_util.h"

#include <math.h>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "gamesys/components/comp_spine_model.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/spine_model_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Received;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;
    using tnVMath::Vector4;

    // Every helper that posts or reads a property names the component "spine", so a prototype used
    // with this fixture has to give its spine model that id. State no property exposes, such as
    // the listener or the rig instance, is read straight from the pooled component.
    class SpineModelTest : public tnTest::RigComponentTest
    {
    protected:
        SpineModelWorld* Spines() { return World<SpineModelWorld>("spinemodelc"); }

        SpineModelComponent* Spine(HInstance instance) { return PooledPointer<SpineModelComponent, SpineModelWorld>("spinemodelc", instance); }

        static tnGameSystemTDF::SpinePlayAnimation Play(const char* animation, uint32_t playback, float offset = 0.0f, float rate = 1.0f)
        {
            // Value-initialised before the four assignments, so a field of the message that is not
            // set here does not hold an indeterminate value.
            tnGameSystemTDF::SpinePlayAnimation play = tnGameSystemTDF::SpinePlayAnimation();
            play.m_AnimationId = tnHashString64(animation);
            play.m_Playback = playback;
            play.m_Offset = offset;
            play.m_PlaybackRate = rate;
            return play;
        }

        // Posts a play from the test's socket (a listener) or from nowhere, and dispatches it.
        void PlayFrom(HInstance instance, const char* animation, uint32_t playback, bool listener, uint64_t callback = 0)
        {
            // Built even when listener is false; the null passed in its place is what makes the
            // component see a request without a sender.
            const tnMessage::URL sender = TestUrl(tnHashString64("/test"), "listener");
            Post(instance, "spine", Play(animation, playback), listener ? &sender : 0, callback);
            // An update of no time gets the message handled without moving the cursor past the
            // start of the animation. ASSERT in a helper leaves only the helper: after a failure
            // here the calling test still goes on.
            ASSERT_TRUE(Frame(0.0f));
        }

        // Unlike PlayFrom this does not run a frame. The caller has to do that before it looks for
        // the constant or for the error about it.
        void SetConstant(HInstance instance, const char* name, const Vector4& value)
        {
            PostConstant<tnGameSystemTDF::SetConstantSpineModel>(instance, "spine", name, value);
        }

        PropertyValue Get(HInstance instance, const char* property) { return Read(instance, "spine", property); }

        // Keeps the order of arrival, so an index into the result is the place among messages of
        // that kind: events[1] is the second key passed, whatever else came between.
        static std::vector<Received> OfKind(const std::vector<Received>& messages, const char* name)
        {
            std::vector<Received> out;
            for (const Received& r : messages)
                if (r.m_Header.m_Id == tnHashString64(name))
                    out.push_back(r);
            return out;
        }

        // Returns a copy, not a view of the component's array. Tests compare handles taken before
        // a rebuild with those after it, and the array itself may be emptied or refilled by then.
        // The component must exist, as its pointer is not checked.
        std::vector<HInstance> Bones(HInstance instance)
        {
            const tnArray<HInstance>& bones = Spine(instance)->m_BoneInstances;
            return std::vector<HInstance>(bones.Begin(), bones.End());
        }
    };

    // Compares each axis with a tolerance, because the positions come out of quarter turns
    // computed in floats and seldom land exactly on whole numbers. EXPECT lets all three axes
    // report in one run.
    void ExpectNear(const Point3& expected, const Point3& actual, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(expected.getX(), actual.getX(), tolerance);
        EXPECT_NEAR(expected.getY(), actual.getY(), tolerance);
        EXPECT_NEAR(expected.getZ(), actual.getZ(), tolerance);
    }

    // spine.max_count 2 and rig.max_instance_count 1.
    class SpineModelSettingsTest : public SpineModelTest
    {
    protected:
        void SetUp() override
        {
            // The two limits differ on purpose: with equal values the test could not tell which of
            // them sized the pool.
            const char settings[] = "[spine]\nmax_count = 2\n[rig]\nmax_instance_count = 1\n";
            // The length leaves out the literal's terminating zero. The settings are loaded before
            // the base SetUp, so they are in place for whatever it creates from them.
            ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &m_TypeConfig));
            SpineModelTest::SetUp();
        }

        void TearDown() override
        {
            // The reverse of SetUp: the base is torn down while the settings still exist, and the
            // config is deleted last.
            SpineModelTest::TearDown();
            tnConfigFile::Delete(m_TypeConfig);
        }
    };
}

TEST_F(SpineModelSettingsTest, ThePoolHoldsTheLargerOfTheTwoSettings)
{
    // The larger of 2 and 1. Had the rig's limit of 1 been taken, the second spawn below would
    // already fail.
    EXPECT_EQ(2u, Spines()->m_Components.Capacity());
    ASSERT_NE(nullptr, Spawn("/spine_chain.goc", "/a"));
    ASSERT_NE(nullptr, Spawn("/spine_chain.goc", "/b"));
    tnTest::LogCapture log;
    // A component that cannot be made fails the whole spawn: no game object is returned, rather
    // than one without its spine model. The number in the log line is the capacity.
    EXPECT_EQ(nullptr, Spawn("/spine_chain.goc", "/c"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Spine Model could not be created since the buffer is full (2).")) << log.All();
}

// Checks the way back out of a half-finished creation. One game object and three bones need four
// places and the collection has three, so the third bone fails after two were made.
TEST_F(SpineModelTest, BonesThatCannotAllBeMadeAreDeletedWithTheComponent)
{
    // The game object and two of the chain's three bones fit.
    HCollection small = NewCollection("small", m_Factory, m_Register, 3);
    ASSERT_NE(nullptr, small);
    m_Collections.push_back(small);
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, Spawn("/spine_chain.goc", "/a", Point3(0, 0, 0), Quat::identity(), Vector3(1, 1, 1), small));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to create game objects for bones in spine model. Consider increasing collection max "
                                "instances (collection.max_instances).")) << log.All();
    // A frame is run before the places are counted, so that deletions still waiting are carried
    // out.
    ASSERT_TRUE(Frame(1.0f / 60.0f, small));
    // The two bones made are gone: every place of the collection is free again.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_NE(nullptr, NewInstance(small, 0)) << i;
    // The fourth instance must fail. It proves that the limit really is three, so the three
    // successes before it mean that neither the game object nor a bone was left behind.
    EXPECT_EQ(nullptr, NewInstance(small, 0));
}

// The chain's bones lie at 0, 2 and 6 along its own x axis. The expected positions below follow
// from those lengths, the component's place in the game object and the game object's place in the
// world.
TEST_F(SpineModelTest, BonesFollowThePoseUnderTheComponentsPlaceAndGoWithIt)
{
    HInstance go = Spawn("/spine_placed.goc", "/a", Point3(10, 20, 0));
    ASSERT_NE(nullptr, go);
    const std::vector<HInstance> bones = Bones(go);
    ASSERT_EQ(3u, bones.size());
    // The first bone hangs under the game object and each later one under the bone before it, so
    // moving the game object or turning one bone carries everything below it.
    EXPECT_TRUE(IsChildOf(bones[0], go));
    EXPECT_TRUE(IsChildOf(bones[1], bones[0]));
    EXPECT_TRUE(IsChildOf(bones[2], bones[1]));
    for (HInstance bone : bones)
    {
        EXPECT_TRUE(IsBone(bone));
        // Bones are registered under ids of their own, which is how other game objects can reach
        // them. The end of the test relies on this to see that they are gone.
        EXPECT_EQ(bone, FindInstance(DefaultCollection(), GetId(bone)));
    }

    // No default animation: the bind pose, 3 up and turned a quarter in the game object.
    ASSERT_TRUE(Frame());
    // The game object's y of 20 plus 3 gives 23. The quarter turn points the chain's x axis
    // upwards, so the lengths 2 and 4 add to y: 25, then 29.
    ExpectNear(Point3(10, 23, 0), GetWorldPosition(bones[0]));
    ExpectNear(Point3(10, 25, 0), GetWorldPosition(bones[1]));
    ExpectNear(Point3(10, 29, 0), GetWorldPosition(bones[2]));
    // With no default animation the property reads as the zero hash, the same value a component
    // gives after losing its animation.
    EXPECT_EQ(0u, Get(go, "animation").m_Hash);

    // The arm turned a quarter more folds the hand back.
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, false);
    ASSERT_TRUE(Frame());
    // The arm's joint stays at (10, 25). Two quarter turns together point the hand along negative
    // x, so its length of 4 takes it from x 10 to x 6.
    ExpectNear(Point3(10, 25, 0), GetWorldPosition(bones[1]));
    ExpectNear(Point3(6, 25, 0), GetWorldPosition(bones[2]));
    // The game object moves: the bones follow at the next update.
    SetPosition(go, Point3(0, 0, 0));
    ASSERT_TRUE(Frame());
    // The pose is unchanged and only the parent moved by (-10, -20), which takes the hand from (6,
    // 25) to (-4, 5).
    ExpectNear(Point3(-4, 5, 0), GetWorldPosition(bones[2]));

    // The ids are collected while the bones still exist, since a handle cannot be asked for its id
    // once its instance is deleted.
    std::vector<tnHash64> ids;
    for (HInstance bone : bones)
        ids.push_back(GetId(bone));
    Delete(DefaultCollection(), go, false);
    ASSERT_TRUE(Frame());
    for (tnHash64 id : ids)
        EXPECT_EQ(nullptr, FindInstance(DefaultCollection(), id));
}

// Follows one request from the message to its answer: sender and callback are stored with the
// play, come back in the done message and are then dropped, so that a finished animation has
// nobody left to tell.
TEST_F(SpineModelTest, AOnceAnimationPostsOneDoneMessageWithItsCallbackAndClearsTheListener)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "bend", tnRig::PLAYBACK_ONCE_FORWARD, true, 7);
    EXPECT_EQ(tnHashString64("bend"), Get(go, "animation").m_Hash);
    EXPECT_EQ(m_TestSocket, Spine(go)->m_Listener.m_Socket);

    // Two seconds in all, in which the animation has to finish. Exactly one message may come of
    // it, however many updates follow the end.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Frame(0.5f));
    const std::vector<Received> received = TakeReceived();
    ASSERT_EQ(1u, received.size());
    const Received& done = received[0];
    EXPECT_EQ(tnGameSystemTDF::SpineAnimationDone::m_TDFDescriptor->m_NameHash, done.m_Header.m_Id);
    // The callback number given with the play returns in the second user data field, which lets
    // the requester match the answer to its request.
    EXPECT_EQ(7u, done.m_Header.m_UserData2);
    EXPECT_EQ(tnHashString64("bend"), done.As<tnGameSystemTDF::SpineAnimationDone>()->m_AnimationId);
    EXPECT_EQ((uint32_t)tnRig::PLAYBACK_ONCE_FORWARD, done.As<tnGameSystemTDF::SpineAnimationDone>()->m_Playback);
    EXPECT_EQ(UrlOf(go, "spine").m_Path, done.m_Header.m_Sender.m_Path);
    EXPECT_EQ(tnHashString64("spine"), done.m_Header.m_Sender.m_Fragment);
    EXPECT_EQ(0u, Spine(go)->m_Listener.m_Socket);

    // An animation the set lacks, or a playback past the last mode, changes
    // nothing and posts nothing.
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, true, 9);
    PlayFrom(go, "nosuch", tnRig::PLAYBACK_ONCE_FORWARD, false, 11);
    PlayFrom(go, "sample", tnRig::PLAYBACK_COUNT, false, 13);
    EXPECT_EQ(tnHashString64("bend"), Get(go, "animation").m_Hash);
    EXPECT_EQ(m_TestSocket, Spine(go)->m_Listener.m_Socket);
    EXPECT_EQ(9, Spine(go)->m_CallbackRef);
    ASSERT_TRUE(Frame(0.5f));
    // A looping animation posts no done message, so silence here shows that neither refused
    // request was answered and that the loop runs on quietly.
    EXPECT_TRUE(TakeReceived().empty());
}

// Events have two possible receivers and never go to both. With a listener the test socket gets
// them and the script stays silent; without one the script of the game object gets them.
TEST_F(SpineModelTest, EventKeysReachTheLastRequesterElseEveryComponentOfTheGameObject)
{
    HInstance go = Spawn("/spine_scripted.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "events", tnRig::PLAYBACK_LOOP_FORWARD, true);
    // Long enough to pass both keys, the second of which lies at 0.25. That second key carries
    // distinct values in its integer, float and string fields, so a mix-up between them would
    // show.
    ASSERT_TRUE(Frame(0.3f));
    const std::vector<Received> events = OfKind(TakeReceived(), "spine_event");
    ASSERT_EQ(2u, events.size());
    const tnGameSystemTDF::SpineEvent* key = events[1].As<tnGameSystemTDF::SpineEvent>();
    EXPECT_EQ(tnHashString64("hit"), key->m_EventId);
    EXPECT_EQ(tnHashString64("events"), key->m_AnimationId);
    EXPECT_FLOAT_EQ(0.25f, key->m_T);
    EXPECT_FLOAT_EQ(1.0f, key->m_BlendWeight);
    EXPECT_EQ(7, key->m_Integer);
    EXPECT_FLOAT_EQ(0.5f, key->m_Float);
    EXPECT_EQ(tnHashString64("a"), key->m_String);
    EXPECT_EQ(0, key->m_Node.m_Ref);
    EXPECT_EQ(tnHashString64("spine"), events[1].m_Header.m_Sender.m_Fragment);
    // The script creates this global when it hears its first message, so nil means that the
    // listener alone was told.
    EXPECT_TRUE(GlobalIsNil("received"));

    // Without a listener the keys go to the game object: its script hears them.
    PlayFrom(go, "events", tnRig::PLAYBACK_LOOP_FORWARD, false);
    ASSERT_TRUE(Frame(0.3f));
    // A further frame of no time lets the script receive what was posted during the one before it,
    // without advancing the animation to more keys.
    ASSERT_TRUE(Frame(0.0f));
    EXPECT_TRUE(TakeReceived().empty());
    // Only the two keys of the second play are in the script's list, which also confirms that none
    // of the first play's events reached it late.
    EXPECT_EQ(2.0, Number("#received"));
    EXPECT_EQ("", Lua("assert(received[2].id == hash('spine_event') and received[2].message.integer == 7)"));
}

TEST_F(SpineModelTest, DisabledItNeitherAnimatesNorDrawsAndResumesWhereItStopped)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "events", tnRig::PLAYBACK_LOOP_FORWARD, true);
    // Passes the first key but not the one at 0.25, which leaves a known key ahead for the time
    // after enabling.
    ASSERT_TRUE(Frame(0.1f));
    EXPECT_EQ(1u, TakeReceived().size());

    PostId(go, "spine", "disable");
    ASSERT_TRUE(Frame(0.0f));
    // 1.2 seconds go by while disabled. If they counted, the cursor would leave 0.1 and the key at
    // 0.25 would be posted.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(0.4f));
    EXPECT_TRUE(TakeReceived().empty());
    EXPECT_NEAR(0.1, Get(go, "cursor").m_Number, 1e-5);
    Draw();
    EXPECT_EQ(0u, Spines()->m_RenderObjects.Size());

    PostId(go, "spine", "enable");
    ASSERT_TRUE(Frame(0.0f));
    // From 0.1 on to 0.3: only the key at 0.25 lies between, so a single event shows that playback
    // neither started over nor caught up on the disabled time.
    ASSERT_TRUE(Frame(0.2f));
    const std::vector<Received> events = TakeReceived();
    ASSERT_EQ(1u, events.size());
    EXPECT_FLOAT_EQ(0.25f, events[0].As<tnGameSystemTDF::SpineEvent>()->m_T);
    EXPECT_NEAR(0.3, Get(go, "cursor").m_Number, 1e-5);
    Draw();
    EXPECT_EQ(1u, Spines()->m_RenderObjects.Size());
}

// The cases run in order on one component, so each starts from what the earlier ones left. Refused
// skins come before the accepted one, and the tint is written after the material was replaced.
TEST_F(SpineModelTest, PropertiesReadAndWriteTheRigAndTheMaterial)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "sample", tnRig::PLAYBACK_LOOP_FORWARD, false);
    void* other = 0;
    // Held by the test until the end, so that the material named by its hash in the table is
    // loaded when the property is written.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/spine_world2.materialc", &other));

    struct Case
    {
        const char*    m_Property;
        PropertyValue  m_Value;
        PropertyResult m_Result;
        const char*    m_Line;   // logged once, or null
        // What a read gives after the write, whether it was accepted or not. For a refused write
        // this is the value from before, which shows that nothing was changed on the way to the
        // error.
        PropertyValue  m_ReadBack;
    };
    const PropertyValue gold(tnHashString64("gold"));
    const Case cases[] = {
        {"skin", PropertyValue(tnHashString64("nosuch")), PROPERTY_RESULT_UNSUPPORTED_VALUE,
         "ERROR:GAMESYS: Could not find skin 'nosuch' on the spine model.", PropertyValue(tnHashString64("default"))},
        {"skin", PropertyValue(1.0f), PROPERTY_RESULT_TYPE_MISMATCH, 0, PropertyValue(tnHashString64("default"))},
        {"skin", gold, PROPERTY_RESULT_OK, 0, gold},
        {"cursor", PropertyValue(0.25f), PROPERTY_RESULT_OK, 0, PropertyValue(0.25f)},
        {"playback_rate", PropertyValue(tnHashString64("fast")), PROPERTY_RESULT_TYPE_MISMATCH, 0, PropertyValue(1.0f)},
        {"playback_rate", PropertyValue(2.0f), PROPERTY_RESULT_OK, 0, PropertyValue(2.0f)},
        // Not a property of its own: a write looks for a material constant of that name.
        {"animation", PropertyValue(tnHashString64("bend")), PROPERTY_RESULT_NOT_FOUND, 0, PropertyValue(tnHashString64("sample"))},
        {"material", PropertyValue(tnHashString64("/spine_world2.materialc")), PROPERTY_RESULT_OK, 0,
         PropertyValue(tnHashString64("/spine_world2.materialc"))},
        {"tint", PropertyValue(Vector4(0.25f, 0.5f, 0.75f, 1.0f)), PROPERTY_RESULT_OK, 0, PropertyValue(Vector4(0.25f, 0.5f, 0.75f, 1.0f))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Property);
        // A capture for each case, so that a line is counted only for the write that caused it.
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, SetProperty(go, "spine", c.m_Property, c.m_Value));
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        }
        const PropertyValue read = Get(go, c.m_Property);
        ExpectSameValue(c.m_ReadBack, read);
    }
    tnResource::Release(m_Factory, other);
}

TEST_F(SpineModelTest, AConstantTheMaterialLacksIsLoggedWithTheReceiver)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    tnTest::LogCapture log;
    SetConstant(go, "nosuch", Vector4(1, 0, 0, 1));
    ASSERT_TRUE(Frame());
    // The log names the receiver as a full address, so the expected line is put together from the
    // collection's actual socket name.
    const std::string socket = tnMessage::GetSocketName(GetMessageSocket(DefaultCollection()));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: '" + socket + ":/a#spine' has no constant named 'nosuch'")) << log.All();
    // The constant buffer is made only for a constant the material has; a failed request must not
    // leave an empty one behind.
    EXPECT_EQ(nullptr, Spine(go)->m_Constants);
}

// A target is held by id and looked up again as the rig updates, so it may vanish at any time. The
// component then has to let go of it by itself.
TEST_F(SpineModelTest, AnIKTargetWhoseGameObjectIsDeletedLosesItsMix)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    HInstance target = Spawn("/spine_chain.goc", "/target", Point3(2, 100, 0));
    ASSERT_TRUE(go && target);
    SpineModelComponent* spine = Spine(go);
    ASSERT_TRUE(CompSpineModelSetIKTargetInstance(spine, tnHashString64("reach"), 1.0f, tnHashString64("/target")));
    // The id of the constraint is checked at once and reported by the return value, unlike a
    // missing game object, which shows only during updates.
    EXPECT_FALSE(CompSpineModelSetIKTargetInstance(spine, tnHashString64("nosuch"), 1.0f, tnHashString64("/target")));
    tnTest::LogCapture log;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(0u, log.Count("Could not get IK position")) << log.All();

    Delete(DefaultCollection(), target, false);
    // Three frames but one line in the log: the first failed lookup sets the mix to 0 and clears
    // the callback, so later updates do not ask again.
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not get IK position for target /target, removed?")) << log.All();
    tnRig::IKTarget* ik = tnRig::GetIKTarget(spine->m_RigInstance, tnHashString64("reach"));
    ASSERT_NE(nullptr, ik);
    EXPECT_EQ(0.0f, ik->m_Mix);
    EXPECT_EQ(nullptr, ik->m_Callback);
}

TEST_F(SpineModelTest, ModelsOfOneMaterialTextureSetAndBlendModeDrawAsOneObjectUntilAConstantSplitsThem)
{
    HInstance a = Spawn("/spine_chain.goc", "/a", Point3(10, 10, 0));
    HInstance b = Spawn("/spine_chain.goc", "/b", Point3(30, 10, 0));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Frame());
    const uint32_t each = tnRig::GetVertexCount(Spine(a)->m_RigInstance);
    EXPECT_EQ(9u, each);
    Draw();
    SpineModelWorld* world = Spines();
    ASSERT_EQ(1u, world->m_RenderObjects.Size());
    // A reference into the world's array, which the next Draw fills anew. The checks after that
    // Draw index the array again instead of using it.
    const tnRender::RenderObject& ro = world->m_RenderObjects[0];
    // Both models share one range of the vertex buffer: 2 times 9 vertices, starting at 0.
    EXPECT_EQ(2u * each, ro.m_VertexCount);
    EXPECT_EQ(0u, ro.m_VertexStart);
    EXPECT_EQ(world->m_VertexBuffer, ro.m_VertexBuffer);
    EXPECT_EQ(Spine(a)->m_Resource->m_RigScene->m_TextureSet->m_Texture, ro.m_Textures[0]);
    EXPECT_EQ(Spine(a)->m_Resource->m_Material, ro.m_Material);

    // The constant takes effect with the update after it.
    SetConstant(b, "tint", Vector4(0, 1, 0, 1));
    ASSERT_TRUE(Frame());
    Draw();
    // Only b has the constant, so the two no longer match and each gets an object of its own with
    // 9 vertices. Material, texture set and blend mode are still the same.
    ASSERT_EQ(2u, world->m_RenderObjects.Size());
    EXPECT_EQ(each, world->m_RenderObjects[0].m_VertexCount);
    EXPECT_EQ(each, world->m_RenderObjects[1].m_VertexCount);
}

TEST_F(SpineModelTest, BlendModesSetTheirFactorsAndUnknownOnesAreLogged)
{
    struct Case
    {
        const char*             m_Prototype;
        int32_t                 m_Override; // -1: the resource's mode
        tnGraphics::BlendFactor m_Source;
        tnGraphics::BlendFactor m_Destination;
        const char*             m_Line;
    };
    const Case cases[] = {
        {"/spine_chain.goc", -1, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, 0},
        {"/spine_add.goc", -1, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, 0},
        {"/spine_mult.goc", -1, tnGraphics::BLEND_DST_COLOR, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, 0},
        {"/spine_screen.goc", -1, tnGraphics::BLEND_ONE_MINUS_DST_COLOR, tnGraphics::BLEND_ONE, 0},
        // Additive alpha blends as additive; a mode of no name as alpha.
        {"/spine_add_alpha.goc", -1, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, "ERROR:GAMESYS: Unknown blend mode: 2"},
        {"/spine_chain.goc", 99, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, "ERROR:GAMESYS: Unknown blend mode: 99"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Prototype);
        HInstance go = Spawn(c.m_Prototype, "/a");
        ASSERT_NE(nullptr, go);
        SpineModelResource* resource = Spine(go)->m_Resource;
        // The override is written into the resource and not into the component, so the mode is
        // remembered here and put back before the next case can load the same prototype.
        const int32_t mode = resource->m_Model->m_BlendMode;
        if (c.m_Override >= 0)
            resource->m_Model->m_BlendMode = (tnGameSystemTDF::BlendMode)c.m_Override;
        ASSERT_TRUE(Frame());
        // Opened between Frame and Draw, so the single line expected is the one from this Draw and
        // not from earlier rendering.
        tnTest::LogCapture log;
        Draw();
        ASSERT_EQ(1u, Spines()->m_RenderObjects.Size());
        const tnRender::RenderObject& ro = Spines()->m_RenderObjects[0];
        EXPECT_EQ(1u, ro.m_SetBlendFactors);
        EXPECT_EQ(c.m_Source, ro.m_SourceBlendFactor);
        EXPECT_EQ(c.m_Destination, ro.m_DestinationBlendFactor);
        EXPECT_EQ(c.m_Line ? 1u : 0u, log.Count("Unknown blend mode")) << log.All();
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.Count(c.m_Line)) << log.All();
        }
        resource->m_Model->m_BlendMode = (tnGameSystemTDF::BlendMode)mode;
        // Each case spawns under the same id and expects exactly one render object, so the model
        // of this case has to be gone before the next.
        Delete(DefaultCollection(), go, false);
        ASSERT_TRUE(Frame());
    }
}

// The counter and the render objects are read right after Frame, with no Draw of the test's own:
// the frame itself has already filled them.
TEST_F(SpineModelTest, TheVertexCounterGrowsBy36BytesAVertexAndARigSceneWithoutTextureSetDrawsUntextured)
{
    HInstance a = Spawn("/spine_chain.goc", "/a", Point3(10, 10, 0));
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(36u * 9u, CountedBytes("SpineVertexBuffer"));
    HInstance b = Spawn("/spine_no_texture.goc", "/b", Point3(30, 10, 0));
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(Frame());
    // 18 vertices give 648 bytes. If the first frame's 324 were still counted, the result would be
    // 972, so the counter covers the latest frame only.
    EXPECT_EQ(36u * 18u, CountedBytes("SpineVertexBuffer"));
    // The second model has no texture, so it cannot share an object with the first.
    ASSERT_EQ(2u, Spines()->m_RenderObjects.Size());
    // Counted instead of checked by index, so the test does not depend on the order in which the
    // two are drawn.
    uint32_t untextured = 0;
    for (const tnRender::RenderObject& ro : Spines()->m_RenderObjects)
    {
        EXPECT_EQ(9u, ro.m_VertexCount);
        untextured += ro.m_Textures[0] == 0;
    }
    EXPECT_EQ(1u, untextured);
}

TEST_F(SpineModelTest, TheDrawnPixelsAreTheSlotAndMeshColoursOfTheBindPose)
{
    // The chain at four units a texel from (10, 10): the body from x 10 to
    // 46 along y 10, the hat from (10, 18) to (14, 18) and (10, 22).
    HInstance go = Spawn("/spine_chain.goc", "/a", Point3(10, 10, 0), Quat::identity(), Vector3(4, 4, 1));
    ASSERT_NE(nullptr, go);
    ASSERT_TRUE(Frame());
    Draw();
    struct Case { int m_X, m_Y; tnTest::Rgba m_Color; };
    // Two points lie inside a shape and two outside. For the hat, (11, 19) is one unit in from
    // both straight edges of its triangle, while (20, 16) lies right of the hat and above the
    // body.
    const Case cases[] = {
        {32, 11, {255, 255, 255, 0}}, // the body: white at half alpha
        {11, 19, {255, 128, 128, 0}}, // the hat: its slot's pink
        {50, 50, {0, 0, 0, 0}},
        {20, 16, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_X) + "," + std::to_string(c.m_Y));
        const tnTest::Rgba pixel = tnTest::ReadPixel(c.m_X, c.m_Y);
        // Only red, green and blue are compared, so the alpha in the table is not checked. The
        // tolerance of 1 allows for rounding when colours are blended and stored.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.m_Color[i], pixel[i], 1) << tnTest::ToString(pixel);
    }
}

// Walks one component through four reloads, each starting from the state the last one left: new
// animations, a skeleton the rig refuses, the old skeleton again, and a bare rig scene.
TEST_F(SpineModelTest, AReloadedRigPartRebuildsTheComponentOrLeavesItWithoutRigUntilTheNextOne)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, false);
    const std::vector<HInstance> bones = Bones(go);

    // A new animation set: the instance is made again and plays nothing.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/animations.animationsetc", "animations.animationsetc"));
    // The rig instance is new, so the "bend" started above is not carried over; whoever wants it
    // has to ask again.
    EXPECT_EQ(0u, Get(go, "animation").m_Hash);
    EXPECT_EQ(bones, Bones(go)) << "the bones of an unchanged count stay";
    ASSERT_TRUE(Frame());
    Draw();
    EXPECT_EQ(1u, Spines()->m_RenderObjects.Size());

    // A skeleton without the IK constraint the animations drive: the rig refuses it.
    tnTest::LogCapture log;
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/chain.skeletonc", "bones100.skeletonc"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to create a rig instance needed by spine model: 1.")) << log.All();
    // Without a rig the component itself stays, but its bones are removed. The steps below send it
    // a play, an update, a draw and a property write, each of which has to cope with the null
    // instance.
    EXPECT_EQ(nullptr, Spine(go)->m_RigInstance);
    EXPECT_TRUE(Bones(go).empty());
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, false);
    ASSERT_TRUE(Frame());
    Draw();
    EXPECT_EQ(0u, Spines()->m_RenderObjects.Size());
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, SetProperty(go, "spine", "cursor", PropertyValue(0.5f)));

    // The next reload that fits brings it back.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/chain.skeletonc", "chain.skeletonc"));
    ASSERT_NE(nullptr, Spine(go)->m_RigInstance);
    EXPECT_EQ(3u, Bones(go).size());
    ASSERT_TRUE(Frame());
    Draw();
    EXPECT_EQ(1u, Spines()->m_RenderObjects.Size());

    // A new rig scene without animation set or texture set.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/rig_full.rigscenec", "rig_skeleton.rigscenec"));
    // There is no animation set to look in, so the request is refused like one for an unknown name
    // and the property stays zero. The model is still drawn, in its bind pose.
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, false);
    EXPECT_EQ(0u, Get(go, "animation").m_Hash);
    ASSERT_TRUE(Frame());
    Draw();
    ASSERT_EQ(1u, Spines()->m_RenderObjects.Size());
    EXPECT_EQ(0u, Spines()->m_RenderObjects[0].m_Textures[0]);
}

TEST_F(SpineModelTest, TheRigSceneFollowsItsReloadedSkeletonForComponentsBuiltOnItThenAndLater)
{
    // The world, and its reload listener, come before the scene.
    DefaultCollection();
    HInstance go = Spawn("/spine_tip.goc", "/a");
    ASSERT_NE(nullptr, go);
    // The count before the reload, against which the four bones afterwards show that the component
    // was rebuilt.
    ASSERT_EQ(3u, Bones(go).size());

    // One more bone: the component is rebuilt over a bind pose and bone maps that fit it.
    tnTest::LogCapture log;
    // The capture stays open to the end of the test, so the check after the second spawn also
    // covers everything in between.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/chain.skeletonc", "chain_tip.skeletonc"));
    EXPECT_EQ(0u, log.Count("ERROR:")) << log.All();
    ASSERT_NE(nullptr, Spine(go)->m_RigInstance);
    std::vector<HInstance> bones = Bones(go);
    ASSERT_EQ(4u, bones.size());
    EXPECT_TRUE(IsChildOf(bones[3], bones[2]));
    ASSERT_TRUE(Frame());
    // The hand lies at 6 and the new bone is 3 long, which puts the tip at 9.
    ExpectNear(Point3(9, 0, 0), GetWorldPosition(bones[3]));
    // The arm turned a quarter carries the new tip along with the hand.
    PlayFrom(go, "bend", tnRig::PLAYBACK_LOOP_FORWARD, false);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(tnHashString64("bend"), Get(go, "animation").m_Hash);
    // The arm's joint is at (2, 0). Turned a quarter, the 4 to the hand and the 3 to the tip run
    // upwards: (2, 4), then (2, 7).
    ExpectNear(Point3(2, 4, 0), GetWorldPosition(bones[2]));
    ExpectNear(Point3(2, 7, 0), GetWorldPosition(bones[3]));
    Draw();
    ASSERT_EQ(1u, Spines()->m_RenderObjects.Size());
    EXPECT_EQ(6u, Spines()->m_RenderObjects[0].m_VertexCount);

    // Back to three bones with no component over the scene: the next one made fits them.
    Delete(DefaultCollection(), go, false);
    ASSERT_TRUE(Frame());
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/chain.skeletonc", "chain.skeletonc"));
    go = Spawn("/spine_tip.goc", "/b");
    ASSERT_NE(nullptr, go);
    EXPECT_EQ(0u, log.Count("ERROR:")) << log.All();
    bones = Bones(go);
    ASSERT_EQ(3u, bones.size());
    ASSERT_TRUE(Frame());
    // The hand is back at 2 plus 4. A bind pose left from the four-bone skeleton would not fit the
    // three bones found above.
    ExpectNear(Point3(6, 0, 0), GetWorldPosition(bones[2]));
}

TEST_F(SpineModelTest, ARecreatedSpineModelRebuildsItsComponents)
{
    HInstance go = Spawn("/spine_chain.goc", "/a");
    ASSERT_NE(nullptr, go);
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/spine_chain.spinemodelc", "spine_loop.spinemodelc"));
    // The new model names a default animation, and the rebuilt component plays it without a
    // message or a frame from the test.
    EXPECT_EQ(tnHashString64("swap"), Get(go, "animation").m_Hash);
    EXPECT_EQ(3u, Bones(go).size());
    ASSERT_TRUE(Frame());
    Draw();
    EXPECT_EQ(1u, Spines()->m_RenderObjects.Size());
}
