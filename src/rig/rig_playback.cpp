// Animation playback: the two players of an instance, cursors, cross-fades,
// event keys and done events, and the animate step that ties them to sampling.
#include "rig/rig.h"

#include <math.h>

#include "rig/rig_private.h"

namespace tnRig
{
    // Chooses what an instance plays and moves it forward in time. Each instance has two players:
    // PlayAnimation looks up the animation by id, flips the current-player bit and fills the newly
    // current player, so the previous one can fade out. AnimateInstance clears the pose, steps the
    // active players, samples them, composes the result with the bind pose and solves IK, in that
    // order. Cursors count up even for backward playback; a flag mirrors them when they are read,
    // sampled or matched against keys. Event callbacks run in mid-step and may start animations or
    // destroy the instance, so state is read again after them.
    static const tnRigTDF::RigAnimation* FindAnimation(const tnRigTDF::AnimationSet* animation_set, tnHash64 animation_id)
    {
        if (!animation_set)
            return 0;
        for (uint32_t i = 0; i < animation_set->m_Animations.m_ArrayCount; ++i)
        {
            if (animation_set->m_Animations[i].m_Id == animation_id)
                return &animation_set->m_Animations[i];
        }
        return 0;
    }

    // A value that wraps to exactly the start lands on the end. A zero
    // duration gives 0.
    static float WrapCursor(float value, float duration)
    {
        // With a duration of 2, a value of 2.5 gives 0.5, -0.5 gives 1.5 and 4 gives 2. A value of
        // exactly 2 is not above the duration and stays at the end.
        const double d = duration;
        if (d == 0.0)
            return 0.0f;
        double v = value;
        if (fabs(v) > d)
        {
            v = fmod(v, d);
            // The tolerance catches multiples of the duration that rounding left slightly off, so
            // they land on the end as exact ones do.
            if (fabs(v) < 0.0001)
                v = d;
        }
        if (v < 0.0)
            v = d - fmod(fabs(v), d);
        return (float)v;
    }

    // Seconds. A looping cycle shorter than this is a still pose at its start:
    // a frame would otherwise wrap it millions of times.
    static const float MIN_LOOP_CYCLE = 1e-6f;

    // Brings a cursor at or past the end of a cycle of at least
    // MIN_LOOP_CYCLE back into [0, cycle); true when it wrapped an odd number
    // of times. A cursor that is not finite restarts the cycle after one wrap.
    static bool WrapLoopCursor(float* cursor, float cycle)
    {
        // With a cycle of 1, a cursor of 1.25 becomes 0.25 and returns true, while 2.5 becomes 0.5
        // after two wraps and returns false. The caller must rule out a tiny cycle first, because
        // it is the divisor.
        const double c = *cursor, d = cycle;
        if (!isfinite(c))
        {
            *cursor = 0.0f;
            return true;
        }
        double wraps = floor(c / d);
        double rest = c - wraps * d;
        // The float of a remainder just below the cycle may round up to it.
        if ((float)rest >= cycle)
        {
            rest = 0.0;
            wraps += 1.0;
        }
        *cursor = rest > 0.0 ? (float)rest : 0.0f;
        return fmod(wraps, 2.0) != 0.0;
    }

    // A looping ping-pong keeps a cycle of one duration, because it turns by toggling
    // PLAYER_BACKWARDS at each wrap instead of running a doubled cursor. The player must have an
    // animation.
    float GetCycleDuration(const RigPlayer* player)
    {
        const float duration = player->m_Animation->m_Duration;
        return player->m_Playback == PLAYBACK_ONCE_PINGPONG ? duration * 2.0f : duration;
    }

    // Both checks come before any change, so a failed call leaves the current playback as it was.
    Result PlayAnimation(RigInstance* instance, tnHash64 animation_id, RigPlayback playback, float blend_duration, float offset, float playback_rate)
    {
        // Scripts choose the value: one the player cannot step would leave the tracks.
        if ((uint32_t)playback >= PLAYBACK_COUNT)
            return RESULT_ERROR;
        const tnRigTDF::RigAnimation* animation = FindAnimation(instance->m_AnimationSet, animation_id);
        if (!animation)
            return RESULT_ANIMATION_NOT_FOUND;

        if (blend_duration > 0.0f)
        {
            // The player that is current now keeps its playing flag and goes on advancing while it
            // fades out. AnimateInstance stops it when the timer reaches the duration.
            instance->m_BlendDuration = blend_duration;
            instance->m_BlendTimer = 0.0f;
            instance->m_Flags |= INSTANCE_BLENDING;
        }
        else
        {
            GetCurrentPlayer(instance)->m_Flags &= ~PLAYER_PLAYING;
        }
        // The flag is bit 0, so its value is also the index into m_Players. Everything after this
        // line works on the other record.
        instance->m_Flags ^= INSTANCE_CURRENT_PLAYER;

        RigPlayer* player = GetCurrentPlayer(instance);
        player->m_Animation = animation;
        player->m_AnimationId = animation_id;
        player->m_Playback = playback;
        // Plain assignment drops the flags left from the record's previous use, such as
        // PLAYER_BACKWARDS.
        player->m_Flags = PLAYER_PLAYING | PLAYER_SLOT_RESET;
        // Marked as switched at once, so the hand-over test in AnimateInstance does not reset the
        // slots for this player a second time.
        if (blend_duration <= 0.0f)
            player->m_Flags |= PLAYER_SWITCHED;
        const bool backwards = playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
        if (backwards)
        {
            player->m_Flags |= PLAYER_BACKWARDS;
            // The offset is measured from where playback starts. Backwards with offset 0.25 and
            // duration 2, this gives 0.75, v is 1.5 and the cursor becomes 0.5, which GetCursor
            // reports as 1.5.
            offset = 1.0f - (offset < 0.0f ? 0.0f : (offset > 1.0f ? 1.0f : offset));
        }
        const float duration = animation->m_Duration;
        const float v = WrapCursor(duration * offset, duration);
        player->m_Cursor = backwards ? duration - v : v;
        // A negative or NaN rate becomes 0, which holds the cursor still. Direction comes from
        // PLAYER_BACKWARDS, not from the sign of the rate.
        player->m_PlaybackRate = playback_rate > 0.0f ? playback_rate : 0.0f;
        return RESULT_OK;
    }

    // Clears only the playing flag: the animation and cursor stay, so later steps go on sampling
    // the held pose. No done event is sent, and a player that is fading out keeps running.
    Result CancelAnimation(RigInstance* instance)
    {
        GetCurrentPlayer(instance)->m_Flags &= ~PLAYER_PLAYING;
        return RESULT_OK;
    }

    // The id stays in the player after playback completes or is cancelled, so this does not tell
    // whether anything is still running.
    tnHash64 GetAnimation(RigInstance* instance)
    {
        return GetCurrentPlayer(instance)->m_AnimationId;
    }

    // Turns the counting-up cursor into a time within the animation. A once ping-pong of duration
    // 2 with its cursor at 3 is on the way back and reports 1.
    float GetCursor(RigInstance* instance, bool normalized)
    {
        const RigPlayer* player = GetCurrentPlayer(instance);
        if (!player->m_Animation)
            return 0.0f;
        const float duration = player->m_Animation->m_Duration;
        // Also keeps the normalized result from dividing by zero.
        if (duration == 0.0f)
            return 0.0f;
        float c = player->m_Cursor;
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && c > duration)
            c = 2.0f * duration - c;
        if (player->m_Flags & PLAYER_BACKWARDS)
            c = duration - c;
        return normalized ? c / duration : c;
    }

    // Moves the cursor without firing the keys it passes, since StepPlayer starts its range from
    // the cursor it finds. It does not set the playing flag, so a finished player stays stopped.
    Result SetCursor(RigInstance* instance, float cursor, bool normalized)
    {
        RigPlayer* player = GetCurrentPlayer(instance);
        if (!player->m_Animation)
            return RESULT_OK;
        const float duration = player->m_Animation->m_Duration;
        float v = normalized ? cursor * duration : cursor;
        // A looping ping-pong restarts on its forward leg, so the requested time is stored
        // unmirrored.
        if (player->m_Playback == PLAYBACK_LOOP_PINGPONG)
            player->m_Flags &= ~PLAYER_BACKWARDS;
        v = WrapCursor(v, duration);
        // Inverse of the mirroring in GetCursor, so a backward player reads back the time that was
        // set.
        player->m_Cursor = (player->m_Flags & PLAYER_BACKWARDS) ? duration - v : v;
        return RESULT_OK;
    }

    float GetPlaybackRate(RigInstance* instance)
    {
        const RigPlayer* player = GetCurrentPlayer(instance);
        return player->m_Animation ? player->m_PlaybackRate : 1.0f;
    }

    // Affects the current player only, and the next PlayAnimation replaces it with its own rate.
    Result SetPlaybackRate(RigInstance* instance, float playback_rate)
    {
        GetCurrentPlayer(instance)->m_PlaybackRate = playback_rate > 0.0f ? playback_rate : 0.0f;
        return RESULT_OK;
    }

    // ---- The player step ----

    // Fires the keys in [from, to); false when a callback destroyed the instance.
    static bool FireKeys(RigInstance* instance, const tnRigTDF::RigAnimation* animation, float cycle, float from, float to,
                         bool mirrored, float weight)
    {
        // Keys fire track by track, so keys of different tracks within one step are not sorted by
        // time.
        for (uint32_t i = 0; i < animation->m_EventTracks.m_ArrayCount; ++i)
        {
            const tnRigTDF::EventTrack& track = animation->m_EventTracks[i];
            for (uint32_t j = 0; j < track.m_Keys.m_ArrayCount; ++j)
            {
                const tnRigTDF::EventKey& key = track.m_Keys[j];
                const float k = mirrored ? cycle - key.m_T : key.m_T;
                // The half-open range lets consecutive steps share a boundary without firing the
                // key on it twice.
                if (k < from || k >= to)
                    continue;
                // The callback may have been replaced or cleared by an earlier key.
                if (!instance->m_EventCallback)
                    return !IsDestroyPending(instance);
                RigKeyframeEventData data;
                data.m_EventId = track.m_EventId;
                data.m_AnimationId = animation->m_Id;
                // The key's authored time, even when it was matched at its mirrored position.
                data.m_T = key.m_T;
                data.m_BlendWeight = weight;
                data.m_Integer = key.m_Integer;
                data.m_Float = key.m_Float;
                data.m_String = key.m_String;
                instance->m_EventCallback(RIG_EVENT_TYPE_EVENT_KEY, &data, instance->m_EventCBUserData1, instance->m_EventCBUserData2);
                if (IsDestroyPending(instance))
                    return false;
            }
        }
        return true;
    }

    // Advances the player and fires its events; false when a callback destroyed the instance.
    static bool StepPlayer(RigInstance* instance, RigPlayer* player, float dt, float weight)
    {
        const tnRigTDF::RigAnimation* animation = player->m_Animation;
        if (!animation || (player->m_Flags & PLAYER_PLAYING) == 0)
            return true;

        const float prev = player->m_Cursor;
        // PLAYBACK_NONE holds its cursor and never completes.
        if (player->m_Playback != PLAYBACK_NONE)
            player->m_Cursor += dt * player->m_PlaybackRate;
        const float cycle = GetCycleDuration(player);
        const bool loop = player->m_Playback == PLAYBACK_LOOP_FORWARD || player->m_Playback == PLAYBACK_LOOP_BACKWARD ||
                          player->m_Playback == PLAYBACK_LOOP_PINGPONG;
        // A once mode with a zero cycle therefore completes in its first step, as 0 >= 0 below.
        // The negated comparison also catches a NaN cycle.
        if (cycle == 0.0f || (loop && !(cycle >= MIN_LOOP_CYCLE)))
            player->m_Cursor = 0.0f;

        bool completed = false;
        switch (player->m_Playback)
        {
        case PLAYBACK_ONCE_FORWARD:
        case PLAYBACK_ONCE_BACKWARD:
        case PLAYBACK_ONCE_PINGPONG:
            if (player->m_Cursor >= cycle)
            {
                player->m_Cursor = cycle;
                completed = true;
            }
            break;
        case PLAYBACK_LOOP_FORWARD:
        case PLAYBACK_LOOP_BACKWARD:
        case PLAYBACK_LOOP_PINGPONG:
            // The order of the tests matters. The length check guards the division in
            // WrapLoopCursor, and that call must run for each loop mode because it also moves the
            // cursor. An even number of wraps leaves a ping-pong facing the same way.
            if (cycle >= MIN_LOOP_CYCLE && player->m_Cursor >= cycle && WrapLoopCursor(&player->m_Cursor, cycle) &&
                player->m_Playback == PLAYBACK_LOOP_PINGPONG)
                player->m_Flags ^= PLAYER_BACKWARDS;
            break;
        default:
            break;
        }

        const float cursor = player->m_Cursor;
        if (cursor != prev && instance->m_EventCallback)
        {
            // A key at exactly the end fires in the step that reaches it.
            const float end = completed ? cursor + dt : cursor;
            const bool backwards = (player->m_Flags & PLAYER_BACKWARDS) != 0;
            bool alive;
            // With a cycle of 2, a step from 1.75 to 0.25 fires [1.75, 2) and then [0, 0.25).
            if (prev > end)
            {
                // Wrapped: the part before the wrap ran in the direction before the last toggle.
                const bool mirrored_before = player->m_Playback == PLAYBACK_LOOP_PINGPONG ? !backwards : backwards;
                alive = FireKeys(instance, animation, cycle, prev, cycle, mirrored_before, weight) &&
                        FireKeys(instance, animation, cycle, 0.0f, end, backwards, weight);
            }
            else if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && end > cycle * 0.5f)
            {
                // The turn splits the range. With duration 2, a step from 1.5 to 2.5 fires [1.5,
                // 2) forward and [2, 2.5) mirrored: a key at 1.75 fires on both legs, but one at 2
                // fires once, at its mirrored position 4 - 2.
                const float half = cycle * 0.5f;
                if (prev < half)
                    alive = FireKeys(instance, animation, cycle, prev, half, false, weight) &&
                            FireKeys(instance, animation, cycle, half, end, true, weight);
                else
                    alive = FireKeys(instance, animation, cycle, prev, end, true, weight);
            }
            else
            {
                alive = FireKeys(instance, animation, cycle, prev, end, backwards, weight);
            }
            if (!alive)
                return false;
        }

        if (completed)
        {
            // Cleared before the callback, so animations started inside it, which may reuse this
            // record, are not stopped afterwards.
            player->m_Flags &= ~PLAYER_PLAYING;
            // A player that is fading out ends without a done event.
            if (player == GetCurrentPlayer(instance) && instance->m_EventCallback)
            {
                RigCompletedEventData data;
                data.m_AnimationId = player->m_AnimationId;
                data.m_Playback = player->m_Playback;
                instance->m_EventCallback(RIG_EVENT_TYPE_ANIMATION_DONE, &data, instance->m_EventCBUserData1, instance->m_EventCBUserData2);
                if (IsDestroyPending(instance))
                    return false;
            }
        }
        return true;
    }

    // ---- The animate step ----

    void AnimateInstance(RigContext* context, RigInstance* instance, float dt)
    {
        // A disabled instance is frozen: its blend timer and cursors do not advance either.
        if (instance->m_Pose.Empty() || (instance->m_Flags & INSTANCE_ENABLED) == 0)
            return;

        // Tracks hold offsets from the bind pose, which ComposeBindPose adds later, so each step
        // starts from the identity. IK values likewise restart from the skeleton's defaults.
        for (uint32_t i = 0; i < instance->m_Pose.Size(); ++i)
            instance->m_Pose[i] = tnTransform::Transform();
        const tnTDF::RepeatedField<tnRigTDF::IK>& iks = instance->m_Skeleton->m_Iks;
        for (uint32_t i = 0; i < iks.m_ArrayCount; ++i)
        {
            instance->m_IKAnimation[i].m_Mix = iks[i].m_Mix;
            instance->m_IKAnimation[i].m_Positive = iks[i].m_Positive;
        }

        if (instance->m_Flags & INSTANCE_BLENDING)
        {
            instance->m_BlendTimer += dt;
            if (instance->m_BlendTimer >= instance->m_BlendDuration)
            {
                instance->m_Flags &= ~INSTANCE_BLENDING;
                // The xor picks the player that is not current, the one that has just faded out.
                instance->m_Players[(instance->m_Flags & INSTANCE_CURRENT_PLAYER) ^ 1].m_Flags &= ~PLAYER_PLAYING;
            }
        }

        RigPlayer* current = GetCurrentPlayer(instance);
        if (current->m_Flags & PLAYER_SLOT_RESET)
        {
            ResetSlotPoses(instance);
            current->m_Flags &= ~PLAYER_SLOT_RESET;
        }

        const uint32_t slot_count = GetSlotCount(instance);
        for (uint32_t s = 0; s < slot_count; ++s)
            instance->m_DrawOrder[s] = s;
        tnArray<int32_t>& offsets = context->m_ScratchDrawOrderDeltas;
        if (offsets.Capacity() < slot_count)
            offsets.SetCapacity(slot_count);
        offsets.SetSize(slot_count);
        // The array is shared between instances, so each entry must be cleared before SamplePlayer
        // writes the offsets of this one.
        for (uint32_t s = 0; s < slot_count; ++s)
            offsets[s] = DRAW_ORDER_NO_OFFSET;
        uint32_t offsets_set = 0;

        if ((instance->m_Flags & INSTANCE_BLENDING) == 0)
        {
            if (!StepPlayer(instance, current, dt, 1.0f))
                return;
            // The current player is fetched again because a callback in StepPlayer may have
            // started another animation and flipped the index.
            SamplePlayer(context, instance, GetCurrentPlayer(instance), 1.0f, true, &offsets_set);
        }
        else
        {
            // Blends that reached their duration were ended above, so w stays below 1 here.
            const float w = instance->m_BlendTimer / instance->m_BlendDuration;
            for (uint32_t p = 0; p < 2; ++p)
            {
                RigPlayer* player = &instance->m_Players[p];
                // Read in each pass, since a callback from player 0 may have changed which player
                // is current.
                const uint32_t current_index = instance->m_Flags & INSTANCE_CURRENT_PLAYER;
                const bool is_current = p == current_index;
                const float weight = is_current ? w : 1.0f - w;
                // The slots are reset once, when a player first outweighs the other, so
                // attachments set by the other animation do not linger.
                if ((player->m_Flags & PLAYER_SWITCHED) == 0 && weight > 0.5f)
                {
                    player->m_Flags |= PLAYER_SWITCHED;
                    ResetSlotPoses(instance);
                }
                if (!StepPlayer(instance, player, dt, weight))
                    return;
                // Attachments and draw order cannot be mixed, so one side supplies them. At
                // exactly 0.5 that is the incoming player.
                const bool slot_steps = is_current ? w >= 0.5f : w < 0.5f;
                // Player 0 overwrites the identity pose; player 1 is mixed over it.
                const float sample_weight = p == 0 ? 1.0f : (current_index == 0 ? 1.0f - w : w);
                // At w = 0.25 with player 1 current, player 1 is mixed in at 0.25. With player 0
                // current, player 1 is the outgoing one and gets 0.75, which leaves 0.25 of player
                // 0.
                SamplePlayer(context, instance, player, sample_weight, slot_steps, &offsets_set);
            }
        }

        if (offsets_set > 0)
            UpdateDrawOrder(context, instance);
        // IK must follow, because it walks m_Pose as complete local transforms, bind pose
        // included.
        ComposeBindPose(instance, (instance->m_Flags & INSTANCE_BLENDING) != 0);
        SolveIK(instance);
    }
}
