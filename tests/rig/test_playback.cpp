/*
 * Steps rig instances through animations with fixed time steps and compares the resulting events,
 * cursors, player flags and arm pose with values worked out by hand. A test creates an instance
 * from rig data, starts an animation with PlayAnimation, advances the fixture's shared context
 * with Update and then reads the instance. Where events matter, the instance is created with a log
 * that gathers keys and done events in the order they arrive. The later tests start a second
 * animation while the first still plays, and check how pose, slots and events are shared between
 * the old player and the new one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/vmath_expect.h"
#include "rig/rig_test_util.h"

using namespace tnRigTest;

namespace
{
    // The helpers read fixed indices, bone 1 for the arm and mesh slot 1 for the hat, so they suit
    // only instances whose rig has that layout.
    class RigPlaybackTest : public RigTest
    {
    protected:
        // This is the x of the bone's own pose transform: 2 while idle plays and 3 while swap
        // does.
        float ArmX(tnRig::RigInstance* instance) { return tnRig::GetPose(instance)[1].GetTranslation().getX(); }
        int   HatAttachment(tnRig::RigInstance* instance) { return instance->m_MeshSlotPose[1].m_ActiveAttachment; }
    };

    void ExpectKeys(const std::vector<float>& expected, const std::vector<float>& actual)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. It has to come
        // before the loop, which would otherwise index past the end of a shorter list.
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_FLOAT_EQ(expected[i], actual[i]) << "key " << i;
    }
}

// One-second animations ("events" has keys at 0.05, 0.25, 0.95 and 1; "zero"
// lasts 0 seconds) stepped from their start, keys and done events recorded.
TEST_F(RigPlaybackTest, PlaybackModes)
{
    // A row plays m_Animation from m_Offset, takes m_Steps updates of m_Dt, and then lists what
    // must have happened. m_Offset counts from where playback starts, so backwards an offset of 0
    // gives a start time of 1.
    struct Case
    {
        const char*        m_Name;
        const char*        m_Animation;
        tnRig::RigPlayback m_Playback;
        float              m_Offset;
        float              m_StartTime; // sample time after PlayAnimation
        float              m_Dt;
        int                m_Steps;
        std::vector<float> m_Keys;
        size_t             m_Done;
        float              m_EndTime;
        bool               m_Playing;
    };
    // A wrapping loop skips the key at 1: 0.9 + 0.2 fires 0.95, then 0.05. A once animation that
    // reaches its end does fire it. Ping-pong fires 0.95 on both ways, and the keys of one step
    // come in track order even on the way back, hence 0.95 before 1. Over several cycles the
    // remainder decides the cursor: 3.25 s turns three times and ends 0.25 s into a way back, at
    // 0.75, while 4.25 s ends 0.25 s into a way forward.
    const Case cases[] = {
        { "once forward", "events", tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 0.5f, 3, { 0.05f, 0.25f, 0.95f, 1.0f }, 1, 1.0f, false },
        { "loop forward over the end", "events", tnRig::PLAYBACK_LOOP_FORWARD, 0.9f, 0.9f, 0.2f, 1, { 0.95f, 0.05f }, 0, 0.1f, true },
        { "once ping-pong", "events", tnRig::PLAYBACK_ONCE_PINGPONG, 0.0f, 0.0f, 0.125f, 17,
          { 0.05f, 0.25f, 0.95f, 0.95f, 1.0f, 0.25f, 0.05f }, 1, 0.0f, false },
        { "loop ping-pong", "events", tnRig::PLAYBACK_LOOP_PINGPONG, 0.0f, 0.0f, 0.75f, 2, { 0.05f, 0.25f, 0.95f, 0.95f, 1.0f }, 0, 0.5f, true },
        { "once backward from the middle", "events", tnRig::PLAYBACK_ONCE_BACKWARD, 0.5f, 0.5f, 0.125f, 5, { 0.25f, 0.05f }, 1, 0.0f, false },
        { "once backward from 0", "events", tnRig::PLAYBACK_ONCE_BACKWARD, 0.0f, 1.0f, 0.0f, 0, {}, 0, 1.0f, true },
        { "offset 2 starts at the end", "events", tnRig::PLAYBACK_ONCE_FORWARD, 2.0f, 1.0f, 0.125f, 1, {}, 1, 1.0f, false },
        { "zero duration, once", "zero", tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 0.1f, 1, {}, 1, 0.0f, false },
        { "zero duration, looping", "zero", tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 0.1f, 3, {}, 0, 0.0f, true },
        { "none", "events", tnRig::PLAYBACK_NONE, 0.5f, 0.5f, 0.125f, 4, {}, 0, 0.5f, true },
        // A step over several cycles keeps the remainder; it fires the keys
        // of [prev, end) as if it had not wrapped.
        { "loop forward over two cycles", "events", tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 2.25f, 1, { 0.05f }, 0, 0.25f, true },
        { "loop ping-pong over three cycles", "events", tnRig::PLAYBACK_LOOP_PINGPONG, 0.0f, 0.0f, 3.25f, 1, { 0.95f, 1.0f }, 0, 0.75f, true },
        { "loop ping-pong over four cycles", "events", tnRig::PLAYBACK_LOOP_PINGPONG, 0.0f, 0.0f, 4.25f, 1, { 0.05f }, 0, 0.25f, true },
        // 1e9 s is 2^24 cycles past where a subtraction of the cycle still moves the cursor.
        { "loop forward, a step of 1e9 s", "events", tnRig::PLAYBACK_LOOP_FORWARD, 0.5f, 0.5f, 1e9f, 1, { 0.95f }, 0, 0.0f, true },
        { "loop of 1e-10 s, forward", "blink", tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f / 60.0f, 3, {}, 0, 0.0f, true },
        { "loop of 1e-10 s, backward", "blink", tnRig::PLAYBACK_LOOP_BACKWARD, 0.0f, 1e-10f, 1.0f / 60.0f, 3, {}, 0, 1e-10f, true },
        { "loop of 1e-10 s, ping-pong", "blink", tnRig::PLAYBACK_LOOP_PINGPONG, 0.0f, 0.0f, 1.0f / 60.0f, 3, {}, 0, 0.0f, true },
        { "once of 1e-10 s", "blink", tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f / 60.0f, 1, { 0.0f }, 1, 1e-10f, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ChainData data;
        EventLog log;
        tnRig::RigInstance* instance = CreateLogged(data, &log);
        // The last three arguments are the blend duration, the start offset and the playback rate.
        ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H(c.m_Animation), c.m_Playback, 0.0f, c.m_Offset, 1.0f));
        EXPECT_NEAR(c.m_StartTime, tnRig::GetCursor(instance, false), 1e-6f);
        for (int i = 0; i < c.m_Steps; ++i)
            tnRig::Update(m_Context, c.m_Dt);

        ExpectKeys(c.m_Keys, log.KeyTimes());
        EXPECT_EQ(c.m_Done, log.DoneCount());
        // Rows without a done event may leave the log empty, and back() must not be called on an
        // empty list.
        if (c.m_Done)
        {
            // The done event comes after the keys, with the animation and the playback.
            EXPECT_EQ(tnRig::RIG_EVENT_TYPE_ANIMATION_DONE, log.m_Events.back().m_Type);
            EXPECT_EQ(H(c.m_Animation), log.m_Events.back().m_Id);
            // The fields change meaning with the event type: a done event has the animation in
            // m_Id and the playback in m_Integer, a key has its own id and integer there.
            EXPECT_EQ((int32_t)c.m_Playback, log.m_Events.back().m_Integer);
        }
        EXPECT_NEAR(c.m_EndTime, tnRig::GetCursor(instance, false), 1e-6f);
        // In these rows the flag clears only when a once animation has been stepped to its end.
        // PLAYBACK_NONE still counts as playing, although its cursor stays at 0.5.
        EXPECT_EQ(c.m_Playing, (tnRig::GetCurrentPlayer(instance)->m_Flags & tnRig::PLAYER_PLAYING) != 0);
        // Update steps the whole context, so an instance left over would be stepped again in the
        // next row, after its data and log have gone out of scope.
        DestroyNow(instance);
    }
}

TEST_F(RigPlaybackTest, KeysCarryTheirFieldsAndThePlayersWeight)
{
    ChainData data;
    EventLog log;
    tnRig::RigInstance* instance = CreateLogged(data, &log);
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("events"), tnRig::PLAYBACK_ONCE_PINGPONG, 0.0f, 0.0f, 1.0f));
    tnRig::Update(m_Context, 0.3f);
    // The step from 0 to 0.3 passes the keys at 0.05 and 0.25. This must be an ASSERT because the
    // next line indexes the second event.
    ASSERT_EQ(2u, log.m_Events.size());
    // The reference points into the log, so it is used only before the next Update, which adds
    // events and may move them.
    const EventLog::Event& key = log.m_Events[1];
    EXPECT_EQ(tnRig::RIG_EVENT_TYPE_EVENT_KEY, key.m_Type);
    EXPECT_EQ(H("hit"), key.m_Id);
    EXPECT_EQ(H("events"), key.m_Animation);
    EXPECT_FLOAT_EQ(0.25f, key.m_T);
    EXPECT_EQ(1.0f, key.m_Weight);
    EXPECT_EQ(7, key.m_Integer);
    EXPECT_EQ(0.5f, key.m_Float);
    EXPECT_EQ(H("a"), key.m_String);

    // The key at 0.25 fires again on the way back, once the cursor passes 1.75.
    for (int i = 0; i < 6; ++i)
        tnRig::Update(m_Context, 0.25f);
    // 0 stands for not found. The search starts at index 2, after the two events of the way
    // forward, so a real match can't be 0.
    size_t second = 0;
    for (size_t i = 2; i < log.m_Events.size(); ++i)
        if (log.m_Events[i].m_Type == tnRig::RIG_EVENT_TYPE_EVENT_KEY && log.m_Events[i].m_T == 0.25f)
            second = i;
    ASSERT_NE(0u, second);
    // The event's cursor runs on through both ways, while m_T is 0.25 both times. The updates
    // reach 0.3 + 6 * 0.25 = 1.8, and the way back passes the key at 2 - 0.25 = 1.75.
    EXPECT_GT(log.m_Events[second].m_Cursor, 1.75f);
}

TEST_F(RigPlaybackTest, PlayRefusesUnknownAnimationsAndPlaybacks)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    // The flags hold the current-player and blending bits, so a play that switched players or
    // began a fade before refusing would show up here.
    const uint8_t flags = instance->m_Flags;

    // The playback is an int so that a row can hold values outside the enum; it is cast only at
    // the call.
    struct Case { const char* m_Name; tnHash64 m_Animation; int m_Playback; tnRig::Result m_Result; };
    const Case cases[] = {
        { "unknown animation", H("missing"), tnRig::PLAYBACK_ONCE_FORWARD, tnRig::RESULT_ANIMATION_NOT_FOUND },
        // A script's playback plus 1 beyond the last mode would leave the tracks.
        { "playback 7", H("swap"), 7, tnRig::RESULT_ERROR },
        { "playback -1", H("swap"), -1, tnRig::RESULT_ERROR },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The blend duration of 0.5 matters: a call that was wrongly accepted would start a fade
        // and change the flags compared below.
        EXPECT_EQ(c.m_Result, tnRig::PlayAnimation(instance, c.m_Animation, (tnRig::RigPlayback)c.m_Playback, 0.5f, 0.0f, 1.0f));
        EXPECT_EQ(H("idle"), tnRig::GetAnimation(instance));
        EXPECT_EQ(flags, instance->m_Flags);
    }

    RigData no_animations("chain", "skins", 0);
    tnRig::RigInstance* bare = Create(no_animations);
    EXPECT_EQ(tnRig::RESULT_ANIMATION_NOT_FOUND, tnRig::PlayAnimation(bare, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    // An id of 0 means that no animation has been played on the instance.
    EXPECT_EQ(0u, tnRig::GetAnimation(bare));
}

TEST_F(RigPlaybackTest, RatesAndCursors)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    // Before anything is played the rate is 1, the cursor is 0, and setting the cursor succeeds
    // without starting an animation.
    EXPECT_EQ(1.0f, tnRig::GetPlaybackRate(instance));
    EXPECT_EQ(0.0f, tnRig::GetCursor(instance, true));
    EXPECT_EQ(tnRig::RESULT_OK, tnRig::SetCursor(instance, 0.5f, true));
    EXPECT_EQ(0u, tnRig::GetAnimation(instance));

    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("events"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, -1.0f));
    // A negative rate becomes 0, both here and in SetPlaybackRate, so the update below leaves the
    // cursor where it is. Playing in reverse takes a backward playback, not a negative rate.
    EXPECT_EQ(0.0f, tnRig::GetPlaybackRate(instance));
    tnRig::Update(m_Context, 0.5f);
    EXPECT_EQ(0.0f, tnRig::GetCursor(instance, false));
    tnRig::SetPlaybackRate(instance, -2.0f);
    EXPECT_EQ(0.0f, tnRig::GetPlaybackRate(instance));
    tnRig::SetPlaybackRate(instance, 2.0f);
    EXPECT_EQ(2.0f, tnRig::GetPlaybackRate(instance));
    // The step is scaled by the rate: 0.125 * 2 = 0.25.
    tnRig::Update(m_Context, 0.125f);
    EXPECT_FLOAT_EQ(0.25f, tnRig::GetCursor(instance, false));

    struct Case { float m_Value; bool m_Normalized; float m_Time; };
    // The animation loops and lasts one second, so values outside its range move by whole seconds:
    // -0.25 + 1 = 0.75. For the same reason normalized and plain cursors have equal numbers here.
    const Case cursors[] = {
        { 1.5f, false, 0.5f },   // wraps
        { -0.25f, false, 0.75f },
        { 2.0f, false, 1.0f },   // wraps to exactly the start: the end
        { 0.25f, true, 0.25f },
    };
    for (const Case& c : cursors)
    {
        SCOPED_TRACE(c.m_Value);
        EXPECT_EQ(tnRig::RESULT_OK, tnRig::SetCursor(instance, c.m_Value, c.m_Normalized));
        EXPECT_FLOAT_EQ(c.m_Time, tnRig::GetCursor(instance, false));
    }

    // Backwards the cursor is the sample time; a ping-pong's set cursor lies in its first half.
    tnRig::PlayAnimation(instance, H("events"), tnRig::PLAYBACK_LOOP_BACKWARD, 0.0f, 0.0f, 1.0f);
    tnRig::SetCursor(instance, 0.25f, false);
    EXPECT_FLOAT_EQ(0.25f, tnRig::GetCursor(instance, false));
    // The player itself counts the time played since the start, so backwards its cursor mirrors
    // the sample time: 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(0.75f, tnRig::GetCurrentPlayer(instance)->m_Cursor);
    tnRig::PlayAnimation(instance, H("events"), tnRig::PLAYBACK_LOOP_PINGPONG, 0.0f, 0.0f, 1.0f);
    tnRig::Update(m_Context, 1.25f);
    // 1.25 lies 0.25 past the turn, so the sample time is 2 - 1.25 = 0.75.
    EXPECT_FLOAT_EQ(0.75f, tnRig::GetCursor(instance, false));
    tnRig::SetCursor(instance, 0.5f, true);
    // The cursor was on its way back, so setting it must also turn the player forward again.
    EXPECT_FALSE(tnRig::GetCurrentPlayer(instance)->m_Flags & tnRig::PLAYER_BACKWARDS);
    EXPECT_FLOAT_EQ(0.5f, tnRig::GetCursor(instance, true));

    // Cancelling holds the pose still.
    EXPECT_EQ(tnRig::RESULT_OK, tnRig::CancelAnimation(instance));
    tnRig::Update(m_Context, 0.25f);
    EXPECT_FLOAT_EQ(0.5f, tnRig::GetCursor(instance, true));
    // A cancelled player keeps its animation id, so GetAnimation alone doesn't tell whether
    // anything is still playing.
    EXPECT_EQ(H("events"), tnRig::GetAnimation(instance));
}

TEST_F(RigPlaybackTest, CrossFadeWeighsBothPlayers)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    tnRig::Update(m_Context, 0.125f);
    EXPECT_FLOAT_EQ(2.0f, ArmX(instance));

    // idle holds the arm at +0, swap at +1: the arm shows the new player's weight.
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("swap"), tnRig::PLAYBACK_LOOP_FORWARD, 0.5f, 0.0f, 1.0f));
    tnRig::Update(m_Context, 0.125f);
    // The weight is the time since the play over the blend duration, 0.125 / 0.5 = 0.25, which
    // gives 2 * 0.75 + 3 * 0.25 = 2.25.
    EXPECT_FLOAT_EQ(2.25f, ArmX(instance));
    tnRig::Update(m_Context, 0.125f);
    EXPECT_FLOAT_EQ(2.5f, ArmX(instance));
    tnRig::Update(m_Context, 0.125f);
    tnRig::Update(m_Context, 0.125f);
    // The timer reached the blend duration: only the new player is sampled.
    EXPECT_FALSE(instance->m_Flags & tnRig::INSTANCE_BLENDING);
    EXPECT_FLOAT_EQ(3.0f, ArmX(instance));
    // The flag bit serves directly as an index into the two players, and ^ 1 picks the other one.
    // This works only while INSTANCE_CURRENT_PLAYER is the lowest bit.
    const tnRig::RigPlayer* old = &instance->m_Players[(instance->m_Flags & tnRig::INSTANCE_CURRENT_PLAYER) ^ 1];
    EXPECT_EQ(H("idle"), old->m_AnimationId);
    // The old player is stopped when the fade ends, even though its animation loops.
    EXPECT_FALSE(old->m_Flags & tnRig::PLAYER_PLAYING);
}

TEST_F(RigPlaybackTest, TheNewPlayerTakesTheSlotsOnceItsWeightExceedsAHalf)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    tnRig::Update(m_Context, 0.1f);
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("swap"), tnRig::PLAYBACK_LOOP_FORWARD, 0.5f, 0.0f, 1.0f));

    // Weights 0.2, 0.4, then 0.6: swap shows the second hat and draws the body above it.
    struct Step { int m_Hat; uint32_t m_FirstDrawn; };
    // A choice of attachment or draw order can't be mixed, so one player decides it. Steps of 0.1
    // s in a 0.5 s fade don't land on a weight of one half, where rounding could tip the choice.
    const Step steps[] = { { 0, 0 }, { 0, 0 }, { 1, 1 }, { 1, 1 } };
    for (const Step& s : steps)
    {
        tnRig::Update(m_Context, 0.1f);
        EXPECT_EQ(s.m_Hat, HatAttachment(instance));
        // Position 0 is drawn first, so slot 1 there puts the hat beneath the body.
        EXPECT_EQ(s.m_FirstDrawn, instance->m_DrawOrder[0]);
    }
}

TEST_F(RigPlaybackTest, APlayWithoutBlendDuringACrossFadeReplacesTheOlderPlayer)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    tnRig::PlayAnimation(instance, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    tnRig::PlayAnimation(instance, H("swap"), tnRig::PLAYBACK_LOOP_FORWARD, 0.5f, 0.0f, 1.0f);
    tnRig::Update(m_Context, 0.125f);

    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("bend"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    // bend takes over the player that held idle, and swap, which was fading in, becomes the old
    // one.
    const uint32_t current = instance->m_Flags & tnRig::INSTANCE_CURRENT_PLAYER;
    EXPECT_EQ(H("bend"), instance->m_Players[current].m_AnimationId);
    EXPECT_EQ(H("swap"), instance->m_Players[current ^ 1].m_AnimationId);
    EXPECT_FALSE(instance->m_Players[current ^ 1].m_Flags & tnRig::PLAYER_PLAYING);
    // A blend duration of 0 doesn't end the running fade. Its timer goes on from 0.125, so the
    // next update reaches 0.25 / 0.5 = 0.5, now between swap and bend.
    EXPECT_TRUE(instance->m_Flags & tnRig::INSTANCE_BLENDING);

    // At w = 0.5 the stopped swap (arm at +1) and bend (a quarter turn) mix
    // half and half: an eighth of a turn.
    tnRig::Update(m_Context, 0.125f);
    // bend leaves the arm's translation alone, so the arm keeps swap's 3 in full and isn't mixed
    // back towards 2.
    EXPECT_FLOAT_EQ(3.0f, ArmX(instance));
    // A quaternion holds the sine and cosine of half the angle: an eighth of a turn is pi / 4, so
    // this is pi / 8.
    const float angle = 3.14159265f / 8.0f;
    tnTest::ExpectNear(tnVMath::Quat(0, 0, sinf(angle), cosf(angle)), tnVMath::Normalize(tnRig::GetPose(instance)[1].GetRotation()), 1e-4f);
}

TEST_F(RigPlaybackTest, AOnceAnimationEndingAsTheOldPlayerSendsNoDoneEvent)
{
    ChainData data;
    EventLog log;
    tnRig::RigInstance* instance = CreateLogged(data, &log);
    // Starting at 0.9, the single update below takes this player to 1.025, past its end, while it
    // is already the old one.
    tnRig::PlayAnimation(instance, H("events"), tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.9f, 1.0f);
    tnRig::PlayAnimation(instance, H("idle"), tnRig::PLAYBACK_LOOP_FORWARD, 0.5f, 0.0f, 1.0f);
    tnRig::Update(m_Context, 0.125f);
    // The old player's keys still fire, with its weight 1 - w.
    ASSERT_EQ(2u, log.m_Events.size());
    EXPECT_FLOAT_EQ(0.95f, log.m_Events[0].m_T);
    // The fade is at w = 0.125 / 0.5 = 0.25, which leaves 0.75 for the old player.
    EXPECT_FLOAT_EQ(0.75f, log.m_Events[0].m_Weight);
    EXPECT_FLOAT_EQ(1.0f, log.m_Events[1].m_T);
    // Code that waits for an animation's done event therefore gets none if another animation is
    // fading in over it when it ends.
    EXPECT_EQ(0u, log.DoneCount());
}
