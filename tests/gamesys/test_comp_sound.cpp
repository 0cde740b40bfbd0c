// The sound component driven directly: voices started by play_sound after
// their delay, mixed on the recording device by the component's own update,
// stopped, paused and ended with sound_done; pools, properties and the end
// of the world.
#include "gamesys/visual_test_util.h"

#include "common/log_capture.h"
#include "gamesys/components/comp_sound.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/sound_test_util.h"
#include "sound/sound_private.h"

namespace
{
    using namespace tnGameObject;
    using tnGameSystem::SoundPlayEntry;
    using tnGameSystem::SoundWorld;

    // Fixture for the tests below: they post messages to a spawned component, step the world with
    // Frame, then read the outcome from the world's voice entries, the recorded mix or the
    // messages on the test socket. Nothing posted takes effect before the next Frame, so the order
    // of posts and steps is part of what is tested.
    class SoundComponentTest : public tnTest::VisualComponentTest
    {
    protected:
        void SetUp() override
        {
            tnTest::VisualComponentTest::SetUp();
            // A fatal assertion inside the base SetUp only returns from that function, so its
            // failure or skip has to be checked here before the recording device is started.
            if (HasFatalFailure() || IsSkipped())
                return;
            ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
        }

        // The defaults are the neutral values, gain and speed 1 and pan 0, so a test names just
        // what it varies. SOUND_NO_PLAY_ID marks a play that did not ask for an answer by id.
        static tnGameSystemTDF::PlaySound Play(float delay = 0.0f, float gain = 1.0f, float pan = 0.0f, float speed = 1.0f,
                                               uint32_t play_id = tnGameSystem::SOUND_NO_PLAY_ID)
        {
            tnGameSystemTDF::PlaySound play;
            play.m_Delay = delay;
            play.m_Gain = gain;
            play.m_Pan = pan;
            play.m_Speed = speed;
            play.m_PlayId = play_id;
            return play;
        }

        // A listener on the test socket.
        tnMessage::URL Listener() { return TestUrl(tnHashString64("/listener"), "script"); }

        // The listener is the sender of the message, so the sound_done answer finds its way back
        // to the test socket. user_data2 travels with the play and is expected back in the
        // answer's header.
        void PostPlay(HInstance instance, const tnGameSystemTDF::PlaySound& play, uint64_t user_data2 = 0, const char* component = "sound")
        {
            const tnMessage::URL listener = Listener();
            Post(instance, component, play, &listener, user_data2);
        }

        // An entry counts as a voice as long as it holds a sound instance, which includes voices
        // still waiting for their delay or paused. The result is in pool order, and the pointers
        // refer to the world's own entries, so they show later changes too.
        std::vector<SoundPlayEntry*> Voices(HCollection collection = 0)
        {
            std::vector<SoundPlayEntry*> voices;
            for (SoundPlayEntry& entry : World<SoundWorld>("soundc", collection)->m_Entries)
                if (entry.m_SoundInstance)
                    voices.push_back(&entry);
            return voices;
        }

        // Needs an entry that still holds its instance. A delayed, paused or stopped voice gives
        // false here although Voices() may still list it.
        bool Playing(const SoundPlayEntry* voice) { return tnSound::IsPlaying(voice->m_SoundInstance); }

        // The last frame mixed, left and right.
        std::pair<int, int> LastFrame()
        {
            // Samples are interleaved, left before right, so the last two make up the last frame.
            // With less than one frame recorded the result is (-1, -1), which matches none of the
            // expected pairs.
            std::vector<int16_t> mix = m_Sound.TakeMix();
            if (mix.size() < 2)
                return std::make_pair(-1, -1);
            return std::make_pair((int)mix[mix.size() - 2], (int)mix[mix.size() - 1]);
        }

        // The play ids of the sound_done messages that reached the test socket.
        std::vector<int32_t> SoundDone(std::vector<tnTest::Received>* all = 0)
        {
            // Takes the waiting messages off the socket, so an answer is reported by one call
            // only; a test that spans several updates has to collect the ids itself.
            std::vector<int32_t> ids;
            std::vector<tnTest::Received> received = TakeReceived();
            for (const tnTest::Received& r : received)
            {
                // Any other message on the socket fails the test here, before its data is read as
                // a SoundDone.
                EXPECT_EQ(tnGameSystemTDF::SoundDone::m_TDFDescriptor->m_NameHash, r.m_Header.m_Id);
                ids.push_back(r.As<tnGameSystemTDF::SoundDone>()->m_PlayId);
            }
            // The caller's vector is replaced, not appended to: it holds the messages of the
            // latest call.
            if (all)
                *all = received;
            return ids;
        }

        tnTest::SoundSystem m_Sound;
    };

    TEST_F(SoundComponentTest, ADelayedVoiceStartsInTheFirstUpdateAfterWhichTheStepsExceedTheDelay)
    {
        HInstance go = Spawn("/snd_const.goc", "/go");
        ASSERT_NE(nullptr, go);
        PostPlay(go, Play(0.5f));
        // Binary fractions: the sums are exact.
        struct Step { float m_DT; bool m_Playing; };
        // With a delay of 0.5 the sums are 0.25, 0.5, 0.5 and 0.625. At exactly 0.5 the voice
        // still waits, so the comparison is strict; the last step of 0 shows that a started voice
        // keeps playing.
        const Step steps[] = {{0.25f, false}, {0.25f, false}, {0.0f, false}, {0.125f, true}, {0.0f, true}};
        for (const Step& step : steps)
        {
            ASSERT_TRUE(Frame(step.m_DT));
            // Fatal, because the next line indexes the result. The waiting voice already occupies
            // its entry from the first update on.
            ASSERT_EQ(1u, Voices().size());
            EXPECT_EQ(step.m_Playing, Playing(Voices()[0])) << "after a step of " << step.m_DT;
        }

        // Without a delay a step of 0 starts nothing either.
        PostPlay(go, Play());
        // The sum 0 does not exceed the delay 0, so the same strict rule holds the voice back
        // until a step above 0.
        ASSERT_TRUE(Frame(0.0f));
        ASSERT_EQ(2u, Voices().size());
        EXPECT_FALSE(Playing(Voices()[1]));
        ASSERT_TRUE(Frame(0.01f));
        EXPECT_TRUE(Playing(Voices()[1]));
    }

    TEST_F(SoundComponentTest, GainMultipliesAndPanAddsTheComponentsAndTheMessagesValues)
    {
        // The resource's gain 0.5 and pan 0.5; a constant 10000.
        HInstance go = Spawn("/snd_half.goc", "/go");
        ASSERT_NE(nullptr, go);
        // The gain is 0.5 x 0.5 = 0.25, which makes 2500 of 10000. The pan is 0.5 + 0.8 = 1.3,
        // limited to 1, so nothing is left on the left side.
        PostPlay(go, Play(0.0f, 0.5f, 0.8f));
        ASSERT_TRUE(Frame());
        EXPECT_EQ(std::make_pair(0, 2500), LastFrame()) << "a quarter, pan 1.3 kept as fully right";

        tnGameSystemTDF::SetGain gain;
        // For a voice already playing the new gain takes the place of the play message's 0.5:
        // 10000 x 1 x 0.5 is 5000, where keeping the old factor as well would give 2500.
        gain.m_Gain = 1.0f;
        Post(go, "sound", gain);
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        EXPECT_EQ(std::make_pair(0, 5000), LastFrame()) << "the playing voice at 1 x the resource's 0.5";

        // A new voice multiplies its own 0.5 with the component's gain, which is now 1 and no
        // longer the resource's 0.5. It adds 5000 to the first voice's 5000; with the resource's
        // factor included the sum would be 7500.
        PostPlay(go, Play(0.0f, 0.5f, 0.8f));
        ASSERT_TRUE(Frame());
        EXPECT_EQ(std::make_pair(0, 10000), LastFrame()) << "the new voice at 0.5 x 1 beside the first";

        tnGameSystemTDF::SetPan pan;
        // Both playing voices follow the component's pan, so their whole sum of 10000 changes
        // sides.
        pan.m_Pan = -1.5f;
        Post(go, "sound", pan);
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        EXPECT_EQ(std::make_pair(10000, 0), LastFrame()) << "-1.5 + 0.5: fully left";
    }

    TEST_F(SoundComponentTest, LoopingVoicesRestartAsTheirLoopCountSays)
    {
        // m_Ends tells whether the prototype's voice finishes by itself within the 12 updates or
        // has to be stopped.
        struct Case { const char* m_Prototype; bool m_Ends; };
        const Case cases[] = {{"/snd_loop2.goc", true}, {"/snd_loop0.goc", false}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Prototype);
            // The prototype path serves as the instance id too, which keeps the two objects apart
            // in the one collection.
            HInstance go = Spawn(c.m_Prototype, c.m_Prototype);
            ASSERT_NE(nullptr, go);
            // Throws away what was recorded so far, so that the count below starts with this
            // case's voice.
            m_Sound.TakeMix();
            // Pan -1 puts the whole signal on the left, where a sample of the sound then reads
            // exactly 10000 and can be counted by comparison.
            PostPlay(go, Play(0.0f, 1.0f, -1.0f, 1.0f, 11));
            size_t heard = 0;
            uint32_t passes_heard = 0;
            std::vector<int32_t> done;
            for (uint32_t i = 0; i < 12; ++i)
            {
                ASSERT_TRUE(Frame());
                std::vector<int16_t> mix = m_Sound.TakeMix();
                const size_t before = heard;
                // Steps by whole frames and looks at the left sample of each; silence and the
                // right side are not counted.
                for (size_t f = 0; f < mix.size(); f += 2)
                    heard += mix[f] == 10000;
                // Adds 1 if this update brought at least one audible frame, however many there
                // were.
                passes_heard += heard > before;
                std::vector<int32_t> ids = SoundDone();
                // Collected over all updates, so the comparison with {11} below also catches a
                // second answer for the same voice.
                done.insert(done.end(), ids.begin(), ids.end());
            }
            if (c.m_Ends)
            {
                EXPECT_EQ(300u, heard) << "the 100 frames three times";
                EXPECT_EQ(std::vector<int32_t>({11}), done);
                EXPECT_EQ(0u, Voices().size());
            }
            else
            {
                // One restart per pass at most: a short sound is heard in every pass, not all of it.
                EXPECT_EQ(12u, passes_heard);
                EXPECT_TRUE(done.empty());
                ASSERT_EQ(1u, Voices().size());
                tnGameSystemTDF::StopSound stop;
                Post(go, "sound", stop);
                // The first update carries out the stop, the second finds the voice ended, sends
                // its answer and frees the entry.
                ASSERT_TRUE(Frame());
                ASSERT_TRUE(Frame());
                EXPECT_EQ(0u, Voices().size());
                EXPECT_EQ(std::vector<int32_t>({11}), SoundDone());
            }
        }
    }

    TEST_F(SoundComponentTest, ALoopCountAboveTheSoundSystemsRangeKeepsAnEnd)
    {
        // 200 as a signed 8-bit count would be negative: a loop without end.
        HInstance go = Spawn("/snd_loop200.goc", "/go");
        ASSERT_NE(nullptr, go);
        PostPlay(go, Play());
        // A step of 0 creates the voice without starting it, so the loop count is read before any
        // pass could use it up.
        ASSERT_TRUE(Frame(0.0f));
        ASSERT_EQ(1u, Voices().size());
        // 200 would wrap to 200 - 256 = -56, so the count is limited to 127, the largest signed
        // 8-bit value.
        EXPECT_EQ(127, Voices()[0]->m_SoundInstance->m_LoopCount);
    }

    TEST_F(SoundComponentTest, TheThirtyThirdVoiceOfACollectionIsRefusedWhateverItsComponents)
    {
        struct Case { const char* m_Prototype; std::vector<const char*> m_Components; };
        // The limit of 32 belongs to the collection's world, not to a component: in the second
        // case the 33 plays are spread as 11 for each of three components, and still one is
        // refused.
        const Case cases[] = {{"/snd_const.goc", {"sound"}}, {"/snd_three.goc", {"sound", "other", "third"}}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Prototype);
            // A collection of its own for each case, so the second case does not start with the 32
            // voices of the first. The name is the prototype path without its leading slash.
            HCollection collection = AddCollection(c.m_Prototype + 1);
            HInstance go = Spawn(c.m_Prototype, "/go", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1),
                                 collection);
            ASSERT_NE(nullptr, go);
            // The delay of 1 keeps the voices waiting during the step of 0, so none ends and frees
            // an entry before the last play is handled.
            for (uint32_t i = 0; i < 33; ++i)
                PostPlay(go, Play(1.0f), 0, c.m_Components[i % c.m_Components.size()]);
            tnTest::LogCapture log;
            ASSERT_TRUE(Frame(0.0f, collection));
            EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: A sound could not be played since the sound buffer is full (32). Message 'play_sound' sent from "))
                << log.All();
            EXPECT_EQ(32u, Voices(collection).size());
        }
    }

    TEST_F(SoundComponentTest, APlayIdIsAnsweredFromTheComponentsURLAndTheDefaultIdIsNot)
    {
        HInstance go = Spawn("/snd_short.goc", "/go");
        ASSERT_NE(nullptr, go);
        PostPlay(go, Play(0.0f, 1.0f, 0.0f, 1.0f, 7), 42);
        // The same sound without an id or a reply word: it ends like the first voice but must not
        // add an answer.
        PostPlay(go, Play());
        std::vector<tnTest::Received> received;
        std::vector<int32_t> done;
        // The loop has to stop at the first answer, since the next call of SoundDone would replace
        // the messages in received. Four updates are the upper limit for the short sound to end.
        for (uint32_t i = 0; i < 4 && done.empty(); ++i)
        {
            ASSERT_TRUE(Frame());
            done = SoundDone(&received);
        }
        ASSERT_EQ(std::vector<int32_t>({7}), done);
        const tnMessage::Message& header = received[0].m_Header;
        EXPECT_EQ(UrlOf(go, "sound").m_Path, header.m_Sender.m_Path);
        EXPECT_EQ(tnHashString64("sound"), header.m_Sender.m_Fragment);
        EXPECT_EQ(Listener().m_Fragment, header.m_Receiver.m_Fragment);
        EXPECT_EQ(0u, header.m_UserData1);
        EXPECT_EQ(42u, header.m_UserData2) << "the reply word of play_sound";
        // One more update lets both entries be released and would bring a late answer of the voice
        // without an id.
        ASSERT_TRUE(Frame());
        EXPECT_EQ(0u, Voices().size());
        EXPECT_TRUE(SoundDone().empty());
    }

    TEST_F(SoundComponentTest, PauseStopAndAStopDuringTheDelay)
    {
        HInstance go = Spawn("/snd_const.goc", "/go");
        ASSERT_NE(nullptr, go);
        tnGameSystemTDF::PauseSound pause;
        tnGameSystemTDF::StopSound stop;

        // Paused, resumed, paused again and stopped: it ends with its answer.
        PostPlay(go, Play(0.0f, 1.0f, 0.0f, 1.0f, 1));
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, Voices().size());
        // The pointer is kept over the following updates; this works because a voice stays in its
        // entry until it ends.
        SoundPlayEntry* voice = Voices()[0];
        EXPECT_TRUE(Playing(voice));
        pause.m_Pause = true;
        Post(go, "sound", pause);
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        EXPECT_FALSE(Playing(voice));
        EXPECT_EQ(1u, Voices().size()) << "a paused voice stays";
        pause.m_Pause = false;
        Post(go, "sound", pause);
        ASSERT_TRUE(Frame());
        EXPECT_TRUE(Playing(voice));
        pause.m_Pause = true;
        Post(go, "sound", pause);
        ASSERT_TRUE(Frame());
        // The stop reaches a voice that is paused. It takes one update to stop and another to
        // answer, so a paused voice must not be held back from ending.
        Post(go, "sound", stop);
        ASSERT_TRUE(Frame());
        EXPECT_TRUE(SoundDone().empty());
        ASSERT_TRUE(Frame());
        EXPECT_EQ(std::vector<int32_t>({1}), SoundDone());
        EXPECT_EQ(0u, Voices().size());

        // A stop while the voice waits: it starts, then stops in the next update.
        PostPlay(go, Play(0.1f, 1.0f, 0.0f, 1.0f, 2));
        Post(go, "sound", stop);
        // The voice has waited 0.05 of its 0.1 here; the next step brings the sum to 0.15 and
        // starts it in spite of the stop already received. The stop then acts one update later,
        // and the answer follows one after that.
        ASSERT_TRUE(Frame(0.05f));
        voice = Voices()[0];
        EXPECT_FALSE(Playing(voice));
        ASSERT_TRUE(Frame(0.1f));
        EXPECT_TRUE(Playing(voice));
        ASSERT_TRUE(Frame(0.1f));
        EXPECT_FALSE(Playing(voice));
        ASSERT_TRUE(Frame(0.1f));
        EXPECT_EQ(std::vector<int32_t>({2}), SoundDone());
    }

    TEST_F(SoundComponentTest, ADestroyedComponentsVoiceFinishesAndAnswers)
    {
        HInstance go = Spawn("/snd_short.goc", "/go");
        ASSERT_NE(nullptr, go);
        // Taken while the object exists, because the answer is compared with this address after
        // the object is gone.
        const tnMessage::URL component = UrlOf(go, "sound");
        PostPlay(go, Play(0.0f, 1.0f, 0.0f, 1.0f, 9));
        // The play is still in the queue at this point. The next update both starts the voice and
        // removes the object, so the voice has to carry what it needs for its answer itself.
        tnGameObject::Delete(DefaultCollection(), go, false);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(nullptr, FindInstance(DefaultCollection(), tnHashString64("/go")));
        std::vector<tnTest::Received> received;
        ASSERT_TRUE(Frame());
        ASSERT_EQ(std::vector<int32_t>({9}), SoundDone(&received));
        EXPECT_EQ(component.m_Path, received[0].m_Header.m_Sender.m_Path);
        EXPECT_EQ(1u, RefCount("/snd_short.soundc")) << "only the prototype holds the sound now";
    }

    TEST_F(SoundComponentTest, ADeletedWorldStopsItsVoicesSilentlyAndReleasesThem)
    {
        HCollection collection = AddCollection("doomed");
        HInstance go = Spawn("/snd_const.goc", "/go", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1),
                             collection);
        ASSERT_NE(nullptr, go);
        // Taken before the plays, so that the difference below counts the voices' references
        // alone.
        const uint32_t held = RefCount("/snd_const.soundc");
        PostPlay(go, Play(0.0f, 1.0f, 0.0f, 1.0f, 4));
        // Its delay of 5 is far from over after the step of 0.1, yet it already holds a sound
        // instance and a resource reference like the playing one.
        PostPlay(go, Play(5.0f, 1.0f, 0.0f, 1.0f, 5));
        ASSERT_TRUE(Frame(0.1f, collection));
        EXPECT_EQ(held + 2, RefCount("/snd_const.soundc"));
        EXPECT_EQ(2u, tnSound::g_SoundSystem->m_InstancesInUse.load());

        // The collection was added last, so this takes it off the fixture's list before it is
        // deleted by hand; otherwise the list would keep a handle to a deleted collection.
        m_Collections.pop_back();
        DeleteCollection(collection);
        // No update runs after the deletion: the instances must be given back by the deletion
        // itself.
        EXPECT_EQ(0u, tnSound::g_SoundSystem->m_InstancesInUse.load());
        EXPECT_EQ(held, RefCount("/snd_const.soundc")) << "the voices' references went with them";
        EXPECT_TRUE(SoundDone().empty());
    }

    TEST_F(SoundComponentTest, AFullComponentPoolRefusesTheComponent)
    {
        m_SoundContext.m_MaxComponentCount = 2;
        tnTest::LogCapture log;
        // The prototype has three sound components for two places. The third one's failure makes
        // the whole spawn fail, so no object is left with part of its components.
        EXPECT_EQ(nullptr, Spawn("/snd_three.goc", "/go"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Sound component could not be created since the sound buffer is full (2). "
                                    "Setting 'sound.max_component_count' in game.project."))
            << log.All();
    }

    TEST_F(SoundComponentTest, PropertiesSoundGainPanAndSpeed)
    {
        HInstance go = Spawn("/snd_slow.goc", "/go");
        ASSERT_NE(nullptr, go);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(go, "sound", "sound", &value));
        EXPECT_EQ((uint32_t)PROPERTY_TYPE_HASH, value.m_Type);
        // The property names the sound data, not the component's own .soundc resource.
        EXPECT_EQ(tnHashString64("/const10000.wavc"), value.m_Hash);
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(go, "sound", "speed", &value));
        EXPECT_EQ(0.5, value.m_Number);

        struct Case { const char* m_Property; PropertyValue m_Value; PropertyResult m_Result; };
        // In order: a hash that is refused for the sound, a hash where a number is needed, an
        // unknown name, and two accepted numbers. 0.25 and 0.75 are exact in binary, so they can
        // be compared for equality afterwards.
        const Case cases[] = {
            {"sound", PropertyValue(tnHashString64("/short100.wavc")), PROPERTY_RESULT_NOT_FOUND},
            {"gain", PropertyValue(tnHashString64("loud")), PROPERTY_RESULT_TYPE_MISMATCH},
            {"volume", PropertyValue(1.0f), PROPERTY_RESULT_NOT_FOUND},
            {"pan", PropertyValue(0.25f), PROPERTY_RESULT_OK},
            {"gain", PropertyValue(0.75f), PROPERTY_RESULT_OK},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.m_Result, SetProperty(go, "sound", c.m_Property, c.m_Value)) << c.m_Property;
        for (const char* name : {"pan", "gain"})
        {
            ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(go, "sound", name, &value));
            EXPECT_EQ(std::string(name) == "pan" ? 0.25 : 0.75, value.m_Number) << name;
        }

        PostPlay(go, Play(0.0f, 1.0f, 0.0f, 1.0f));
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, Voices().size());
        // The message's speed 1 times the resource's 0.5.
        EXPECT_EQ(0.5f, Voices()[0]->m_SoundInstance->m_Speed.load());
        // No Frame lies between the setter and the check, so setting the property must reach the
        // playing voice directly, unlike a posted message.
        EXPECT_EQ(PROPERTY_RESULT_OK, SetProperty(go, "sound", "speed", PropertyValue(2.0f)));
        EXPECT_EQ(1.0f, Voices()[0]->m_SoundInstance->m_Speed.load()) << "2 x the resource's 0.5";
    }

    TEST_F(SoundComponentTest, ARefusedPlayWithAPlayIdIsAnsweredAtOnce)
    {
        HInstance go = Spawn("/snd_const.goc", "/go");
        ASSERT_NE(nullptr, go);
        // Fills the pool with voices that stay in their delay, so the three plays after them find
        // no free entry.
        for (uint32_t i = 0; i < 32; ++i)
            PostPlay(go, Play(1.0f));
        // Full: one waiting for its id, one for its completion function, one for nobody.
        PostPlay(go, Play(1.0f, 1.0f, 0.0f, 1.0f, 33));
        PostPlay(go, Play(1.0f), 77);
        PostPlay(go, Play(1.0f));
        ASSERT_TRUE(Frame(0.0f));
        std::vector<tnTest::Received> received;
        // A play is answered if it has an id or a reply word. The second one has just the reply
        // word 77, so its answer carries the default id, cast because the answer's ids are signed.
        EXPECT_EQ(std::vector<int32_t>({33, (int32_t)tnGameSystem::SOUND_NO_PLAY_ID}), SoundDone(&received));
        ASSERT_EQ(2u, received.size());
        EXPECT_EQ(0u, received[0].m_Header.m_UserData2);
        EXPECT_EQ(77u, received[1].m_Header.m_UserData2);
        EXPECT_EQ(tnHashString64("sound"), received[0].m_Header.m_Sender.m_Fragment);
    }
}
