// The `sound` module from a game-object script: play ids and completion
// functions, the posted messages, argument errors, groups and their levels,
// and what it answers without a sound system.
#include "gamesys/script_module_test_util.h"

#include <cmath>

#include "common/log_capture.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/sound_test_util.h"
#include "script/script_hash.h"

namespace
{
    using namespace tnGameObject;

    // Drives the sound functions from Lua run on a spawned runner object, then reads the outcome
    // back from Lua globals, the test socket and the captured log. SetUp builds the base fixture,
    // starts the recorded sound system unless a derived fixture switched that off, and spawns the
    // runner. Returned values are read from the global test_results, and Frame moves posted
    // messages and playing voices forward. Completion is observed through RECORD_DONE, which fills
    // the globals done and calls, and WaitForDone steps frames until done appears.
    class SoundModuleTest : public tnTest::ScriptModuleTest
    {
    protected:
        void SetUp() override
        {
            tnTest::ScriptModuleTest::SetUp();
            // A fatal assertion in the base SetUp returns only from that function, so the state is
            // tested here before anything uses a half-built fixture.
            if (HasFatalFailure() || IsSkipped())
                return;
            if (m_StartSound)
            {
                ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
            }
            m_Runner = Spawn("/runner.goc", "/runner");
            ASSERT_NE(nullptr, m_Runner);
        }

        void TearDown() override
        {
            // RECORD_DONE writes these as Lua globals, and they are cleared while the base
            // fixture, which owns the Lua state, is still up.
            ClearGlobals({"done", "calls"});
            tnTest::ScriptModuleTest::TearDown();
        }

        // Frames until the completion function of the runner's script ran, at most 10.
        bool WaitForDone()
        {
            // Checks before each step, so a done that is already set costs no frame and the loop
            // stops in the frame that sets it.
            for (uint32_t i = 0; i < 10 && GlobalIsNil("done"); ++i)
                Frame();
            return !GlobalIsNil("done");
        }

        // Read once in SetUp, so a derived fixture has to change it in its constructor.
        bool                m_StartSound = true;
        tnTest::SoundSystem m_Sound;
        HInstance           m_Runner = 0;
    };

    class SoundModuleWithoutSystemTest : public SoundModuleTest
    {
    protected:
        // GoogleTest constructs the fixture before it calls SetUp, so the flag is already false
        // when SetUp reads it.
        SoundModuleWithoutSystemTest() { m_StartSound = false; }
    };

    // Lua source pasted into a play call as its last argument. It counts its runs in calls,
    // starting from nil, and keeps the values of the latest run in done, where Number and Lua can
    // reach them after the call is over.
    const char* const RECORD_DONE =
        "function(self, message_id, message, sender) calls = (calls or 0) + 1; done = { id = message_id, play_id = message.play_id, sender = sender } end";

    TEST_F(SoundModuleTest, PlayWithoutAFunctionAnswersNoIdAndNothingComesBack)
    {
        ASSERT_EQ("", Run(m_Runner, "return sound.play('#sound')"));
        // 4294967295 is 0xFFFFFFFF, the largest 32-bit value, used as the play id that means none.
        EXPECT_EQ(4294967295.0, Number("test_results[1]"));
        // Several frames are run so that a late answer would also be caught.
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_TRUE(Frame());
        EXPECT_TRUE(GlobalIsNil("received")) << "no sound_done";
    }

    TEST_F(SoundModuleTest, PlayWithAFunctionCallsItOnceWithThePlayIdWhenTheVoiceEnds)
    {
        // The first play has no function, so two sounds are started but only the second may add to
        // calls.
        ASSERT_EQ("", Run(m_Runner, std::string("sound.play('#sound'); return sound.play('#sound', nil, ") + RECORD_DONE + ")"));
        const double id = Number("test_results[1]");
        EXPECT_NE(4294967295.0, id);
        ASSERT_TRUE(WaitForDone());
        EXPECT_EQ(id, Number("done.play_id"));
        EXPECT_EQ("", Lua("assert(done.id == hash('sound_done'))"));
        // The sender is the full URL of the sound component, although the script addressed it with
        // the short form.
        EXPECT_EQ("", Lua("assert(done.sender == msg.url('main:/runner#sound'))"));
        // The count is read after further frames, since a second call could come later than the
        // first.
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Frame());
        EXPECT_EQ(1.0, Number("calls"));
        EXPECT_TRUE(GlobalIsNil("received")) << "the answer went to the function, not on_message";
    }

    // The sound URL names the test's own socket, so the message lands in the test's queue and can
    // be inspected field by field instead of being handled by a sound component.
    TEST_F(SoundModuleTest, PlayPostsItsOptionsFromTheCaller)
    {
        using tnGameSystemTDF::PlaySound;
        struct Case
        {
            const char* m_Lua;
            const tnTDF::MessageDesc* m_Desc;
            // A plain function pointer, so the lambdas in the table cannot capture anything and
            // see only the received message.
            void (*m_Check)(const tnTest::Received& r);
        };
        const Case cases[] = {
            {"sound.play(url, {gain = 0.5, pan = -1})", PlaySound::m_TDFDescriptor,
             [](const tnTest::Received& r) {
                 const PlaySound* play = r.As<PlaySound>();
                 // Options left out of the table still arrive with values: delay 0 here and speed
                 // 1 below, while the second case shows gain 1.
                 EXPECT_EQ(0.0f, play->m_Delay);
                 EXPECT_EQ(0.5f, play->m_Gain);
                 EXPECT_EQ(-1.0f, play->m_Pan);
                 EXPECT_EQ(1.0f, play->m_Speed);
                 EXPECT_EQ(0xFFFFFFFFu, play->m_PlayId);
                 // No completion function was given, so the second user value stays 0 and the play
                 // id is the one for none.
                 EXPECT_EQ(0u, r.m_Header.m_UserData2);
             }},
            {"sound.play(url, {delay = 2, speed = 3})", PlaySound::m_TDFDescriptor,
             [](const tnTest::Received& r) {
                 EXPECT_EQ(2.0f, r.As<PlaySound>()->m_Delay);
                 EXPECT_EQ(3.0f, r.As<PlaySound>()->m_Speed);
                 EXPECT_EQ(1.0f, r.As<PlaySound>()->m_Gain);
             }},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Lua);
            ASSERT_EQ("", Run(m_Runner, std::string("local url = 'visual_test:/listener#sound'; ") + c.m_Lua));
            // Taking the messages empties the queue, so the count of one belongs to this case
            // alone.
            std::vector<tnTest::Received> received = TakeReceived();
            ASSERT_EQ(1u, received.size());
            const tnMessage::Message& header = received[0].m_Header;
            EXPECT_EQ(c.m_Desc->m_NameHash, header.m_Id);
            // The message carries the address of its descriptor, which tells the receiver how to
            // read the payload.
            EXPECT_EQ((uintptr_t)c.m_Desc, header.m_Descriptor);
            EXPECT_EQ((uintptr_t)m_Runner, header.m_UserData1);
            // The sender is the runner's script component, made of the runner's path and the
            // fragment script, while the first user value holds the runner instance itself.
            EXPECT_EQ(UrlOf(m_Runner, "script").m_Path, header.m_Sender.m_Path);
            EXPECT_EQ(tnHashString64("script"), header.m_Sender.m_Fragment);
            EXPECT_EQ(tnHashString64("/listener"), header.m_Receiver.m_Path);
            c.m_Check(received[0]);
        }
    }

    TEST_F(SoundModuleTest, BadArgumentsRaiseInTheCaller)
    {
        struct Case { const char* m_Lua; const char* m_Error; };
        const Case cases[] = {
            {"sound.play('#sound', 1)", "bad argument #2 to 'play' (table expected, got number)"},
            {"sound.play('#sound', {gain = 'loud'})", "'gain' must be a number, got string"},
            {"sound.pause('#sound', 1)", "Argument 2 must be a boolean"},
            {"sound.set_gain('#sound', 'loud')", "bad argument #2 to 'set_gain' (number expected, got string)"},
            {"sound.get_rms({}, 1)", "hash or string expected"},
            {"sound.get_group_name('master')", "hash expected, got string"},
        };
        for (const Case& c : cases)
        {
            // Run returns the error text, which is empty on success, so a call that wrongly
            // succeeds fails the search below. Only a part is matched because Lua may put a
            // position in front.
            const std::string error = Run(m_Runner, c.m_Lua);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Lua << ": " << error;
        }
        EXPECT_TRUE(TakeReceived().empty());
        // Outside a game-object script there is no caller.
        const std::string outside = Lua("sound.play('#sound')");
        EXPECT_NE(std::string::npos, outside.find("no instance could be found in the current script environment")) << outside;
    }

    TEST_F(SoundModuleTest, GroupGainsLevelsAndNames)
    {
        tnTest::LogCapture log;
        // An unknown group is no Lua error: the call returns two zeros and leaves one warning.
        ASSERT_EQ("", Run(m_Runner, "return sound.get_rms('nosuch', 1)"));
        EXPECT_EQ(0.0, Number("test_results[1]"));
        EXPECT_EQ(0.0, Number("test_results[2]"));
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Failed to get RMS (-13)")) << log.All();

        // Set by string and read by hash, so both forms must reach the same group. The value 0.5
        // is exact in binary, which allows an exact comparison.
        ASSERT_EQ("", Run(m_Runner, "sound.set_group_gain('master', 0.5); return sound.get_group_gain(hash('master'))"));
        EXPECT_EQ(0.5, Number("test_results[1]"));
        // Back to full gain, because the level measured below assumes that master does not scale
        // it.
        ASSERT_EQ("", Run(m_Runner, "sound.set_group_gain('master', 1)"));

        // The constant 10000 at the centre: 10000 x cos(pi/4) in both channels.
        ASSERT_EQ("", Run(m_Runner, "sound.play('#long')"));
        // Lets the sound be mixed for a few frames so that there is a level to measure.
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Frame());
        ASSERT_EQ("", Run(m_Runner, "return sound.get_peak('master', 0.01)"));
        // Divided by 32767, the largest 16-bit sample, this is about 0.2158. The tolerance of 1e-4
        // is roughly three sample steps.
        const double level = 10000.0 * std::cos(M_PI / 4) / 32767.0;
        EXPECT_NEAR(level, Number("test_results[1]"), 1e-4);
        EXPECT_NEAR(level, Number("test_results[2]"), 1e-4);

        ASSERT_EQ("", Run(m_Runner, "return sound.get_groups()"));
        EXPECT_EQ(1.0, Number("#test_results[1]"));
        EXPECT_EQ("", Lua("assert(test_results[1][1] == hash('master'))"));
        // Loading the sound resource is enough to make its group appear; nothing is played. The
        // reference is held until the list has been read and is then released.
        void* music = Get<void>("/snd_music_a.soundc");
        ASSERT_EQ("", Run(m_Runner, "return sound.get_groups()"));
        EXPECT_EQ(2.0, Number("#test_results[1]"));
        EXPECT_EQ("", Lua("assert(test_results[1][2] == hash('music'))"));
        Release(music);

        // A hash pushed as a bare number has no recorded string, so its name falls back to
        // unknown_ and the decimal value. The name master can be found because the fixture turns
        // reverse hashing on.
        tnScript::PushHashValue(L, 12345);
        lua_setglobal(L, "unrecorded");
        ASSERT_EQ("", Run(m_Runner, "return sound.get_group_name(hash('master')), sound.get_group_name(unrecorded)"));
        EXPECT_EQ("", Lua("assert(test_results[1] == 'master', test_results[1])"));
        EXPECT_EQ("", Lua("assert(test_results[2] == 'unknown_12345', test_results[2])"));
        // TearDown clears only done and calls, so this global is removed here.
        EXPECT_EQ("", Lua("unrecorded = nil"));
    }

    TEST_F(SoundModuleWithoutSystemTest, EveryFunctionAnswersAndAPlayWithAFunctionIsAnsweredAtOnce)
    {
        tnTest::LogCapture log;
        // Lua cuts a call in the middle of a return list to one value, so get_peak supplies only
        // its left level as result 5 and the play id becomes result 6.
        ASSERT_EQ("", Run(m_Runner, std::string("return #sound.get_groups(), sound.get_group_gain('master'), sound.is_music_playing(), "
                                                "sound.is_phone_call_active(), sound.get_peak('master', 1), sound.play('#sound', nil, ") +
                                        RECORD_DONE + ")"));
        EXPECT_EQ("", Lua("assert(test_results[1] == 0 and test_results[2] == 0 and test_results[3] == false and test_results[4] == false)"));
        EXPECT_EQ(0.0, Number("test_results[5]")) << "the peak's left";
        // A function was passed, yet the id is still the one for none, unlike a play with the
        // sound system running.
        EXPECT_EQ(4294967295.0, Number("test_results[6]")) << "without a play counter";
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Failed to get group gain (-1000)")) << log.All();
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Failed to get peak (-1000)")) << log.All();

        // The function is still called when the sound cannot play, so a script that waits for the
        // end of a sound goes on. The failure itself shows only in the log.
        ASSERT_TRUE(WaitForDone());
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: A sound could not be played, error: -1000. Message 'play_sound' sent from ")) << log.All();
        EXPECT_EQ(1.0, Number("calls"));
        EXPECT_EQ("", Lua("assert(done.id == hash('sound_done'))"));
    }
}
