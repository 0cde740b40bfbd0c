// The sprite component through the game object system: playback modes and
// the cursor, animation_done and its listener, messages, properties and the
// pool limit.
#include "gamesys/visual_test_util.h"

#include "common/log_capture.h"
#include "gamesys/components/comp_sprite.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/sprite_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // The helpers that post or read a property address the component as "sprite", so a prototype
    // used here must give it that id. Tests let an update of no time pass after a spawn before
    // they start an animation.
    class SpriteTest : public tnTest::VisualComponentTest
    {
    protected:
        SpriteComponent* Sprite(HInstance instance) { return Pooled<SpriteComponent, SpriteWorld>("spritec", instance); }

        // Only posts: the animation changes at the next Frame. Without a sender the sprite has no
        // listener to tell at the end. The number 77 is the callback that animation_done must
        // bring back.
        void Play(HInstance instance, const char* animation, float offset = 0.0f, float rate = 1.0f, const tnMessage::URL* sender = 0)
        {
            tnGameSystemTDF::PlayAnimation message;
            message.m_Id = tnHashString64(animation);
            message.m_Offset = offset;
            message.m_PlaybackRate = rate;
            Post(instance, "sprite", message, sender, 77);
        }

        // The frame after each of count updates of dt.
        std::vector<uint32_t> Frames(HInstance instance, uint32_t count, float dt)
        {
            std::vector<uint32_t> frames;
            for (uint32_t i = 0; i < count; ++i)
            {
                // EXPECT and not ASSERT, because an ASSERT can only be used in a function that
                // returns nothing. The first entry is the frame after one step, not the one
                // playback started on.
                EXPECT_TRUE(Frame(dt));
                frames.push_back(Sprite(instance)->m_Frame);
            }
            return frames;
        }

        // A sprite playing the animation since an update of no time, its listener the test socket.
        HInstance PlayingWithListener(const char* animation)
        {
            HInstance hero = Spawn("/hero.goc", "/hero");
            EXPECT_TRUE(Frame(0.0f));
            // The listener's address has the hero's own path, with the test's socket in place of
            // the collection's, so replies end up with the test.
            const tnMessage::URL listener = TestUrl(GetId(hero), "watcher");
            Play(hero, animation, 0.0f, 1.0f, &listener);
            EXPECT_TRUE(Frame(0.0f));
            return hero;
        }

        // Number properties are held as doubles; the cast brings them to the precision of the
        // floats they are compared with.
        float Number(HInstance instance, const char* property)
        {
            PropertyValue value;
            EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(instance, "sprite", property, &value)) << property;
            return (float)value.m_Number;
        }
    };

    TEST_F(SpriteTest, ALoopForwardAnimationShowsEachFrameForItsTimeAndWrapsSilently)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_NE(nullptr, hero);
        // loop4: frames 0 to 3 at 8 fps; the first update adds the sprite to the update.
        ASSERT_TRUE(Frame(0.0f));
        SpriteComponent* sprite = Sprite(hero);
        EXPECT_TRUE(sprite->m_Playing);
        EXPECT_EQ(tnHashString64("loop4"), sprite->m_AnimationId);
        // Four frames at 8 fps last half a second, so the speed, in passes a second, is 2.
        EXPECT_FLOAT_EQ(2.0f, sprite->m_AnimationSpeed);
        const tnMessage::URL listener = TestUrl(GetId(hero), "watcher");
        Play(hero, "loop4", 0.0f, 1.0f, &listener);
        ASSERT_TRUE(Frame(0.0f));
        // Each step of 1/16 s moves the cursor by 1/8, half a frame. The second step reaches 0.25
        // and shows frame 1; the eighth reaches 1.0 and wraps to frame 0.
        const std::vector<uint32_t> expected = {0, 1, 1, 2, 2, 3, 3, 0, 0, 1};
        EXPECT_EQ(expected, Frames(hero, 10, 1.0f / 16.0f));
        EXPECT_TRUE(Sprite(hero)->m_Playing);
        // The listener was set and the loop has wrapped once by now, so the empty list shows that
        // a wrap does not count as an end.
        EXPECT_TRUE(TakeReceived().empty());
    }

    TEST_F(SpriteTest, AOnceForwardAnimationEndsOnItsLastFrameWithOneAnimationDone)
    {
        HInstance hero = PlayingWithListener("once4");
        // The same steps as in the loop, but the eighth leaves the cursor at 1.0 and the sprite on
        // frame 3, where it also stays for the ninth.
        const std::vector<uint32_t> expected = {0, 1, 1, 2, 2, 3, 3, 3, 3};
        EXPECT_EQ(expected, Frames(hero, 9, 1.0f / 16.0f));
        SpriteComponent* sprite = Sprite(hero);
        EXPECT_FLOAT_EQ(1.0f, sprite->m_Cursor);
        EXPECT_FALSE(sprite->m_Playing);

        std::vector<tnTest::Received> received = TakeReceived();
        ASSERT_EQ(1u, received.size());
        const tnTest::Received& done = received[0];
        EXPECT_EQ(tnHashString64("animation_done"), done.m_Header.m_Id);
        // Tiles in the message count from 1, so the last frame, 3, is reported as 4.
        EXPECT_EQ(4u, done.As<tnGameSystemTDF::AnimationDone>()->m_CurrentTile);
        EXPECT_EQ(tnHashString64("once4"), done.As<tnGameSystemTDF::AnimationDone>()->m_Id);
        EXPECT_EQ(77u, done.m_Header.m_UserData2);
        EXPECT_EQ(0u, done.m_Header.m_UserData1);
        EXPECT_EQ(GetId(hero), done.m_Header.m_Sender.m_Path);
        EXPECT_EQ(tnHashString64("sprite"), done.m_Header.m_Sender.m_Fragment);
        EXPECT_EQ(GetMessageSocket(DefaultCollection()), done.m_Header.m_Sender.m_Socket);
        // The listener is cleared once it has been told. The four updates below make sure that no
        // second message follows.
        EXPECT_EQ(0u, sprite->m_Listener.m_Fragment);

        Frames(hero, 4, 1.0f / 16.0f);
        EXPECT_TRUE(TakeReceived().empty());
    }

    // The way back leaves out the first frame: three frames play as 0, 1, 2, 1. The animation
    // therefore ends on frame 1, reported as tile 2.
    TEST_F(SpriteTest, AOncePingPongAnimationGoesThereAndBackAndEndsOnItsSecondFrame)
    {
        HInstance hero = PlayingWithListener("pingpong3");
        // Three frames make a pass of four at 8 fps: 1/8 s per frame.
        const std::vector<uint32_t> expected = {0, 1, 1, 2, 2, 1, 1, 1, 1};
        EXPECT_EQ(expected, Frames(hero, 9, 1.0f / 16.0f));
        std::vector<tnTest::Received> received = TakeReceived();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(2u, received[0].As<tnGameSystemTDF::AnimationDone>()->m_CurrentTile);
    }

    // A pass there and back has 2n - 2 frames, which is 0 for a single one. The speed has to stay
    // finite all the same, and the frame has to be 0 at every step.
    TEST_F(SpriteTest, APingPongOfOneFrameAlwaysShowsIt)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        Play(hero, "pingpong1");
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_FLOAT_EQ(8.0f, Sprite(hero)->m_AnimationSpeed);
        const std::vector<uint32_t> expected(6, 0u);
        EXPECT_EQ(expected, Frames(hero, 6, 1.0f / 20.0f));
    }

    // The offset counts from where playback starts, while the cursor property counts along the
    // frame sequence. For a backward animation the two run in opposite directions and agree only
    // in the middle, at 0.5.
    TEST_F(SpriteTest, AnOffsetIsProgressAlongTheDirectionOfPlayback)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        Play(hero, "backward5", 0.5f);
        ASSERT_TRUE(Frame(0.0f));
        // Half of five frames is 2.5, which falls on frame 2 from either end.
        EXPECT_EQ(2u, Sprite(hero)->m_Frame);
        EXPECT_FLOAT_EQ(0.5f, Number(hero, "cursor"));

        // Offset 0 starts a backward animation on its last frame, the end of the frame sequence.
        Play(hero, "backward5", 0.0f);
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_EQ(4u, Sprite(hero)->m_Frame);
        EXPECT_FLOAT_EQ(1.0f, Number(hero, "cursor"));
    }

    TEST_F(SpriteTest, TheCursorPropertyIsClampedAndReadsBackWhatWasWritten)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        // The stored cursor is progress through the whole playback; the written and read values
        // are places in the frame sequence. So 0.25 in a backward animation is stored as 0.75, and
        // 0.5 in a ping-pong as 0.25, halfway along the first of its two legs.
        struct Case { const char* animation; float written; float stored; float read; };
        const Case cases[] = {
            {"loop4", 2.0f, 1.0f, 1.0f},
            {"loop4", -1.0f, 0.0f, 0.0f},
            {"loop4", 0.25f, 0.25f, 0.25f},
            {"backward5", 0.25f, 0.75f, 0.25f},
            {"pingpong3", 0.5f, 0.25f, 0.5f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.animation) + " " + std::to_string(c.written));
            Play(hero, c.animation);
            // No time passes between the play, the write and the read, so the values can be
            // compared without any movement of the cursor in them.
            ASSERT_TRUE(Frame(0.0f));
            ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "cursor", PropertyValue(c.written)));
            EXPECT_FLOAT_EQ(c.stored, Sprite(hero)->m_Cursor);
            EXPECT_FLOAT_EQ(c.read, Number(hero, "cursor"));
        }
        EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, SetProperty(hero, "sprite", "cursor", PropertyValue(tnHashString64("x"))));
    }

    TEST_F(SpriteTest, ANegativePlaybackRatePropertyIsKeptAndRunsTheFramesBack)
    {
        // play_animation takes no negative rate.
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        Play(hero, "loop4", 0.0f, -2.0f);
        ASSERT_TRUE(Frame(0.0f));
        // The message asked for -2 and the rate became 0: a negative rate is clamped there, while
        // the property written below keeps it.
        EXPECT_FLOAT_EQ(0.0f, Number(hero, "playback_rate"));

        // As the property it is kept; from the middle the cursor runs back: a
        // loop wraps to its last frame, a once mode stops on its first without
        // animation_done. Each step is 1/8 of the animation.
        struct Case { const char* animation; float rate; std::vector<uint32_t> frames; bool playing; };
        // With rate -1 the loop goes from 0.5 to 0.375, 0.25, 0.125 and 0, then wraps to 0.875 and
        // frame 3. With rate -3 a step is 0.375: 0.125 shows frame 0, and the next, -0.25, wraps
        // to 0.75 and frame 3. At rate -100 a single step covers 12.5 passes, and the once mode
        // must still stop at 0.
        const Case cases[] = {
            {"loop4", -1.0f, {1, 1, 0, 0, 3, 3, 2, 2}, true},
            {"loop4", -3.0f, {0, 3, 1, 0, 2, 1, 3, 2}, true},
            {"once4", -1.0f, {1, 1, 0, 0, 0, 0, 0, 0}, true},
            {"once4", -100.0f, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.animation) + " " + std::to_string(c.rate));
            const tnMessage::URL listener = TestUrl(GetId(hero), "watcher");
            // Starting each case with a rate of 1 replaces the negative one left by the case
            // before.
            Play(hero, c.animation, 0.5f, 1.0f, &listener);
            ASSERT_TRUE(Frame(0.0f));
            ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "playback_rate", PropertyValue(c.rate)));
            EXPECT_FLOAT_EQ(c.rate, Number(hero, "playback_rate"));
            EXPECT_EQ(c.frames, Frames(hero, (uint32_t)c.frames.size(), 1.0f / 16.0f));
            SpriteComponent* sprite = Sprite(hero);
            // The cursor must be back in range however far a step overshot, since the frame is
            // worked out from it.
            EXPECT_GE(sprite->m_Cursor, 0.0f);
            EXPECT_LT(sprite->m_Cursor, 1.0f);
            // A once animation held at its start by a negative rate still counts as playing, which
            // fits with no animation_done being sent.
            EXPECT_EQ(c.playing, (bool)sprite->m_Playing);
            EXPECT_TRUE(TakeReceived().empty());
        }

        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "playback_rate", PropertyValue(2.0f)));
        EXPECT_FLOAT_EQ(2.0f, Number(hero, "playback_rate"));
    }

    TEST_F(SpriteTest, AnUnknownAnimationIsLoggedAndStopsPlayback)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        // Starts from the middle of the loop, on a frame other than 0, so that the zero checked
        // below comes from the failed play and not from the start.
        Play(hero, "loop4", 0.5f);
        ASSERT_TRUE(Frame(0.0f));
        tnTest::LogCapture log;
        Play(hero, "nope");
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Unable to play animation 'nope' from texture '/frames.texturec' since it could not be found."))
            << log.All();
        SpriteComponent* sprite = Sprite(hero);
        EXPECT_FALSE(sprite->m_Playing);
        EXPECT_EQ(0u, sprite->m_AnimationId);
        EXPECT_EQ(0u, sprite->m_Frame);
        // The index is not cleared along with the id and the frame, so a zero id, and not the
        // index, tells that no animation is set.
        EXPECT_EQ(1u, sprite->m_AnimationIndex);
    }

    TEST_F(SpriteTest, AListenerOutsideTheSpritesCollectionGetsNothing)
    {
        DefaultCollection();
        HCollection other = AddCollection("other");
        HInstance hero = Spawn("/hero.goc", "/hero");
        HInstance stranger = Spawn("/empty.goc", "/stranger", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(),
                                   tnVMath::Vector3(1, 1, 1), other);
        ASSERT_NE(nullptr, stranger);
        ASSERT_TRUE(Frame(0.0f));
        // The path belongs to an instance of the other collection, so looking it up from the
        // sprite's own collection finds nothing.
        const tnMessage::URL listener = TestUrl(GetId(stranger), "script");
        Play(hero, "once4", 0.0f, 1.0f, &listener);
        ASSERT_TRUE(Frame(0.0f));
        tnTest::LogCapture log;
        Frames(hero, 9, 1.0f / 16.0f);
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not send animation_done to instance: /stranger#script")) << log.All();
        EXPECT_TRUE(TakeReceived().empty());
        // The sprite stops at its end whether or not anybody could be told.
        EXPECT_FALSE(Sprite(hero)->m_Playing);
    }

    TEST_F(SpriteTest, AFullPoolRefusesTheNextSprite)
    {
        // Has to be set before the first spawn, which brings up the collection and its sprite
        // world; the pool gets its size from this limit.
        m_SpriteContext.m_MaxSpriteCount = 2;
        ASSERT_NE(nullptr, Spawn("/hero.goc", "/a"));
        ASSERT_NE(nullptr, Spawn("/hero.goc", "/b"));
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/hero.goc", "/c"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Sprite could not be created since the sprite buffer is full (2).")) << log.All();
    }

    TEST_F(SpriteTest, MessagesEnableFlipScaleAndSetConstants)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        SpriteComponent* sprite = Sprite(hero);
        PostId(hero, "sprite", "disable");
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_FALSE(sprite->m_Enabled);
        // A disabled sprite keeps its cursor.
        const float cursor = sprite->m_Cursor;
        // 0.3 seconds would carry an enabled sprite more than half way through its default loop of
        // half a second.
        Frames(hero, 3, 0.1f);
        EXPECT_FLOAT_EQ(cursor, sprite->m_Cursor);
        PostId(hero, "sprite", "enable");

        tnGameSystemTDF::SetFlipHorizontal flip_h;
        // Not just 0 or 1: whatever is not zero has to turn the flip on.
        flip_h.m_Flip = 3;
        Post(hero, "sprite", flip_h);
        tnGameSystemTDF::SetScale scale;
        scale.m_Scale.m_X = 2;
        scale.m_Scale.m_Y = 3;
        scale.m_Scale.m_Z = 4;
        Post(hero, "sprite", scale);
        tnGameSystemTDF::SetConstant tint;
        tint.m_NameHash = tnHashString64("tint");
        tint.m_Value.m_X = 0.5f;
        tint.m_Value.m_Y = tint.m_Value.m_Z = tint.m_Value.m_W = 1.0f;
        Post(hero, "sprite", tint);
        tnGameSystemTDF::SetConstant missing = tint;
        missing.m_NameHash = tnHashString64("missing");
        Post(hero, "sprite", missing);
        // Opened after the posts, because a message is handled, and its error logged, only in the
        // frame below. That one frame takes the enable, the flip, the scale and both constants.
        tnTest::LogCapture log;
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_TRUE(sprite->m_Enabled);
        EXPECT_TRUE(sprite->m_FlipHorizontal);
        EXPECT_FALSE(sprite->m_FlipVertical);
        EXPECT_FLOAT_EQ(3.0f, sprite->m_Scale.getY());
        // The buffer for constants is there because "tint" was accepted; the refused "missing"
        // must not get in the way of it.
        ASSERT_NE(nullptr, sprite->m_Constants);
        tnRender::Constant* c = 0;
        ASSERT_TRUE(GetRenderConstant(sprite->m_Constants, tnHashString64("tint"), &c));
        EXPECT_FLOAT_EQ(0.5f, c->m_Value.getX());
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: 'main:/hero#sprite' has no constant named 'missing' Message 'set_constant' sent from")) << log.All();

        tnGameSystemTDF::ResetConstant reset;
        reset.m_NameHash = tnHashString64("tint");
        // Cleared by hand, so that finding it set afterwards proves that the reset asked for a new
        // hash. Without one the sprite could go on being batched by its old constants.
        sprite->m_ReHash = 0;
        Post(hero, "sprite", reset);
        ASSERT_TRUE(Frame(0.0f));
        // Resetting the last constant empties the buffer but keeps it; the material's own value
        // applies again.
        EXPECT_EQ(0u, GetRenderConstantCount(sprite->m_Constants));
        EXPECT_TRUE(sprite->m_ReHash);
    }

    TEST_F(SpriteTest, PropertiesReadSizeScaleAndResourcesAndSwitchTheTextureSet)
    {
        HInstance hero = Spawn("/hero.goc", "/hero");
        ASSERT_TRUE(Frame(0.0f));
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(hero, "sprite", "size", &value));
        EXPECT_EQ(PROPERTY_TYPE_VECTOR3, value.m_Type);
        EXPECT_FLOAT_EQ(4.0f, value.m_V4[0]);
        // The size follows from the animation's frame and can only be read. Both the whole vector
        // and a single element have to refuse the write.
        EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_OPERATION, SetProperty(hero, "sprite", "size", PropertyValue(tnVMath::Vector3(9, 9, 9))));
        EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_OPERATION, SetProperty(hero, "sprite", "size.x", PropertyValue(9.0f)));
        EXPECT_FLOAT_EQ(4.0f, Sprite(hero)->m_Size.getX());
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "scale.x", PropertyValue(3.0f)));
        EXPECT_FLOAT_EQ(3.0f, Sprite(hero)->m_Scale.getX());

        struct Case { const char* property; const char* path; };
        const Case cases[] = {{"material", "/sprite.materialc"}, {"image", "/frames.texturesetc"}, {"texture0", "/frames.texturec"}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.property);
            ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(hero, "sprite", c.property, &value));
            EXPECT_EQ(tnHashString64(c.path), value.m_Hash);
        }
        EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(hero, "sprite", "tint.x", &value));
        // No constant was set on the sprite, so the value read is the material's.
        EXPECT_DOUBLE_EQ(1.0, value.m_Number);

        // The game holds the replacements; the sprite takes one reference each.
        TextureSetResource* trimmed = Get<TextureSetResource>("/trimmed.texturesetc");
        void* material = Get<void>("/sprite2.materialc");
        SpriteComponent* sprite = Sprite(hero);
        // As for constants, the flag is cleared first so that the check below sees only what the
        // change of material did.
        sprite->m_ReHash = 0;
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "material", PropertyValue(tnHashString64("/sprite2.materialc"))));
        EXPECT_EQ(material, sprite->m_MaterialOverride);
        EXPECT_TRUE(sprite->m_ReHash);
        EXPECT_EQ(PROPERTY_RESULT_RESOURCE_NOT_FOUND, SetProperty(hero, "sprite", "image", PropertyValue(tnHashString64("/tiles.texturesetc"))));
        // The current animation goes on in the new set: "loop4" is not in it.
        tnTest::LogCapture log;
        // Setting the image succeeds although the animation cannot go on in it. The missing
        // animation is only logged and does not undo the change.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(hero, "sprite", "image", PropertyValue(tnHashString64("/trimmed.texturesetc"))));
        EXPECT_EQ(trimmed, sprite->m_TextureSetOverride);
        EXPECT_EQ(1u, log.Count("Unable to play animation 'loop4' from texture '/frames.texturec'"));
        EXPECT_TRUE(World<SpriteWorld>("spritec")->m_UseGeometries);
        // One reference is the test's and one the sprite's. A count of 1 would leave the sprite
        // with a texture set that goes away when the test lets go.
        EXPECT_EQ(2u, RefCount("/trimmed.texturesetc"));
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(hero, "sprite", "texture0", &value));
        EXPECT_EQ(tnHashString64("/frames.texturec"), value.m_Hash);

        // Destroying the sprite gives the references back.
        for (HCollection collection : m_Collections)
            DeleteCollection(collection);
        // The list is emptied after its collections were deleted, so that nothing later goes
        // through the same handles again.
        m_Collections.clear();
        EXPECT_EQ(1u, RefCount("/trimmed.texturesetc"));
        EXPECT_EQ(1u, RefCount("/sprite2.materialc"));
        Release(trimmed);
        Release(material);
    }

    TEST_F(SpriteTest, SceneInspectionYieldsTheEightPropertiesInOrder)
    {
        HInstance hero = Spawn("/hero.goc", "/hero", tnVMath::Point3(10, 20, 0));
        ASSERT_TRUE(Frame(0.0f));
        Draw();
        SceneNode node;
        node.m_Type = SCENE_NODE_TYPE_COMPONENT;
        // Any value but null will do, and this one points at nothing: the iterator must not look
        // into the component type.
        node.m_ComponentType = (ComponentType*)1;
        node.m_Node = Sprite(hero);
        SceneNodePropertyIterator it;
        CompSpriteIterProperties(&it, &node);
        std::vector<tnHash64> names;
        std::vector<PropertyValue> values;
        // The iterator is advanced before each read, so its first property is there only after the
        // first call; the loop ends when the call returns false.
        while (it.m_Next(&it))
        {
            names.push_back(it.m_PropertyId);
            values.push_back(it.m_Value);
        }
        const char* expected[] = {"position", "rotation", "scale", "size", "world_position", "world_rotation", "world_scale", "world_size"};
        // An ASSERT, because the checks below index both lists by fixed positions and would read
        // past the end of shorter ones.
        ASSERT_EQ(8u, names.size());
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(tnHashString64(expected[i]), names[i]) << expected[i];
        // The last four entries are the world values: x of the spawn position, w of an identity
        // rotation, a scale of 1, and the height of 4, which that scale leaves unchanged.
        EXPECT_FLOAT_EQ(10.0f, values[4].m_V4[0]);
        EXPECT_FLOAT_EQ(1.0f, values[5].m_V4[3]);
        EXPECT_FLOAT_EQ(1.0f, values[6].m_V4[0]);
        EXPECT_FLOAT_EQ(4.0f, values[7].m_V4[1]);
    }
}
