// Node animation: one float at a time along an easing curve, kept sorted by
// the float's address, stepped once per update; and flipbooks, which animate
// a texture-set node's cursor.
#include "gui/gui.h"

#include <math.h>
#include <string.h>

#include "gui/gui_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGui
{
    // The first position whose float is at or above value.
    static uint32_t LowerBound(Scene* scene, const float* value)
    {
        // Binary search: everything before first is below value, and everything from first + count
        // on is at or above it. An empty array gives 0 and a value above all entries gives Size(),
        // so the result is an insertion point and must be checked before it is used as an index.
        uint32_t first = 0;
        uint32_t count = scene->m_Animations.Size();
        while (count > 0)
        {
            const uint32_t half = count / 2;
            if (scene->m_Animations[first + half].m_Value < value)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
            {
                count = half;
            }
        }
        return first;
    }

    // Returns a pointer into the array, or null. Inserting or erasing shifts the records, so look
    // the pointer up again after anything that may do either, callbacks included.
    static Animation* FindAnimation(Scene* scene, const float* value)
    {
        const uint32_t position = LowerBound(scene, value);
        if (position < scene->m_Animations.Size() && scene->m_Animations[position].m_Value == value)
            return &scene->m_Animations[position];
        return 0;
    }

    // Moves the later records down one place, which keeps the address order LowerBound relies on.
    // position must be below Size(), or the unsigned count wraps. With 5 records and position 1, 3
    // records move.
    static void EraseAnimation(Scene* scene, uint32_t position)
    {
        tnArray<Animation>& animations = scene->m_Animations;
        const uint32_t size = animations.Size();
        Animation* first = animations.Begin() + position;
        memmove((void*)first, (const void*)(first + 1), sizeof(Animation) * (size - position - 1));
        animations.SetSize(size - 1);
    }

    // Other playback values count as running once: they report on reaching the end instead of
    // starting over.
    static bool IsLooping(uint32_t playback)
    {
        return playback == PLAYBACK_LOOP_FORWARD || playback == PLAYBACK_LOOP_BACKWARD || playback == PLAYBACK_LOOP_PINGPONG;
    }

    static bool IsPingPong(uint32_t playback)
    {
        return playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG;
    }

    // Clearing the pointer makes a second release of the same record do nothing. A copy of the
    // curve keeps its own pointer, so just one copy may be left carrying it.
    static void ReleaseCurve(tnEasing::Curve* curve)
    {
        if (curve->m_ReleaseCallback)
            curve->m_ReleaseCallback(curve);
        curve->m_ReleaseCallback = 0;
    }

    // What a report calls, copied out of the record before anything may move it.
    struct Report
    {
        AnimationComplete m_Callback;
        HNode             m_Node;
        void*             m_UserData1;
        void*             m_UserData2;
        // True when the end was reached; false when the animation was cancelled, replaced or taken
        // out by RemoveNodeAnimations.
        bool              m_Finished;

        void Call(Scene* scene) const
        {
            if (m_Callback)
                m_Callback(scene, m_Node, m_Finished, m_UserData1, m_UserData2);
        }
    };

    // Marks the animation reported and releases its curve; the caller then
    // calls the returned report, after which the array may have changed.
    static Report TakeReport(Animation* animation, bool finished)
    {
        // The flag is set before the callback runs, so this record is not reported again if the
        // callback cancels it, replaces it or removes the node's animations.
        animation->m_Flags |= ANIMATION_CALLBACK_DONE;
        ReleaseCurve(&animation->m_Easing);
        Report report = { animation->m_AnimationComplete, animation->m_Node, animation->m_Userdata1, animation->m_Userdata2, finished };
        return report;
    }

    // A refused animation ends at once: its curve is released and its callback told.
    static void Refuse(Scene* scene, HNode node, const tnEasing::Curve& easing, AnimationComplete animation_complete,
                       void* user_data1, void* user_data2)
    {
        // Works on a copy because the caller's curve is const and ReleaseCurve clears a field. The
        // callback then runs before AnimateNode returns to its caller.
        tnEasing::Curve curve = easing;
        ReleaseCurve(&curve);
        if (animation_complete)
            animation_complete(scene, node, false, user_data1, user_data2);
    }

    // Starts an animation on one float, or takes over the record already there, since a float has
    // at most one. Returns null when refused. The returned pointer holds only until the array next
    // changes.
    Animation* AnimateNode(Scene* scene, HNode node, float* value, float to, const tnEasing::Curve& easing, Playback playback,
                           float duration, float delay, float playback_rate, AnimationComplete animation_complete,
                           void* user_data1, void* user_data2)
    {
        GetNode(scene, node);
        Animation* animation = FindAnimation(scene, value);
        // A record that was cancelled but not yet removed also lands here: it is reported as
        // unfinished now, and its slot is reused, so a cancel followed by a start in the same
        // frame keeps the new animation.
        if (animation && (animation->m_Flags & ANIMATION_CALLBACK_DONE) == 0)
        {
            TakeReport(animation, false).Call(scene);
            // The callback may have changed the array or deleted the node.
            if (!IsNodeValid(scene, node))
            {
                Refuse(scene, node, easing, animation_complete, user_data1, user_data2);
                return 0;
            }
            animation = FindAnimation(scene, value);
        }
        if (!animation)
        {
            tnArray<Animation>& animations = scene->m_Animations;
            // The array is not grown here, so its capacity limits how many floats can be animated
            // at once. Taking over an existing record needs no room and still works when the array
            // is full.
            if (animations.Full())
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Out of animation resources (%d)", (int)animations.Size());
                Refuse(scene, node, easing, animation_complete, user_data1, user_data2);
                return 0;
            }
            // Opens a gap at the sorted position. The size grows first so that the last record has
            // somewhere to go; the ranges overlap, hence memmove. With 5 records and position 2,
            // records 2 to 4 move to 3 to 5.
            const uint32_t position = LowerBound(scene, value);
            const uint32_t size = animations.Size();
            animations.SetSize(size + 1);
            Animation* first = animations.Begin() + position;
            memmove((void*)(first + 1), (const void*)first, sizeof(Animation) * (size - position));
            animation = &animations[position];
        }

        // The slot still holds an older record's bytes, whether reused or freshly opened, so every
        // field has to be assigned here. A field added to Animation needs a line here too.
        animation->m_Node = node;
        animation->m_Value = value;
        // A placeholder: the real start value is read at the first step after the delay, so
        // changes made to the float while waiting are respected.
        animation->m_From = 0.0f;
        animation->m_To = to;
        animation->m_Delay = delay;
        animation->m_Elapsed = 0.0f;
        animation->m_Duration = duration;
        animation->m_PlaybackRate = playback_rate;
        animation->m_Easing = easing;
        animation->m_Playback = playback;
        animation->m_AnimationComplete = animation_complete;
        animation->m_Userdata1 = user_data1;
        animation->m_Userdata2 = user_data2;
        // Plain assignment drops old cancelled and reported marks. ANIMATION_NEW is added while
        // UpdateAnimations is stepping, so an animation begun by a callback waits for the next
        // update wherever it lands in the array.
        animation->m_Flags = ANIMATION_CAPTURE_FROM | (scene->m_StepAnimations ? ANIMATION_NEW : 0);
        return animation;
    }

    // Animates either one component or all four of a property. A count other than 1 is handled as
    // four consecutive floats.
    void AnimateNodeHash(Scene* scene, HNode node, tnHash64 property, const tnVMath::Vector4& to, const tnEasing::Curve& easing,
                         Playback playback, float duration, float delay, AnimationComplete animation_complete,
                         void* user_data1, void* user_data2)
    {
        float* first;
        uint32_t count;
        if (!GetPropertyFloats(scene, node, property, &first, &count))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "property '%s' not found", tnHashReverseSafe64(property));
            return;
        }
        if (count == 1)
        {
            // Properties lie in rows of four floats, so the distance from the first row modulo 4
            // gives the component. A float 6 places in is component 2 and takes its goal from
            // to[2].
            const uint32_t component = (uint32_t)(first - &GetNode(scene, node)->m_Properties[0][0]) % 4;
            AnimateNode(scene, node, first, to[component], easing, playback, duration, delay, 1.0f, animation_complete, user_data1, user_data2);
            return;
        }
        // The first three share the curve's values; only the last releases them and reports.
        tnEasing::Curve shared = easing;
        shared.m_ReleaseCallback = 0;
        for (uint32_t c = 0; c < 3; ++c)
            AnimateNode(scene, node, first + c, to[c], shared, playback, duration, delay, 1.0f, 0, 0, 0);
        // Started with the same timing and at the highest address, the fourth is stepped after the
        // other three in each update. When it ends and releases the curve, they have already taken
        // their last step.
        AnimateNode(scene, node, first + 3, to[3], easing, playback, duration, delay, 1.0f, animation_complete, user_data1, user_data2);
    }

    void AnimateNode(Scene* scene, HNode node, Property property, const tnVMath::Vector4& to, const tnEasing::Curve& easing,
                     Playback playback, float duration, float delay, AnimationComplete animation_complete,
                     void* user_data1, void* user_data2)
    {
        AnimateNodeHash(scene, node, GetPropertyHash(property), to, easing, playback, duration, delay, animation_complete,
                        user_data1, user_data2);
    }

    // Only marks the record; the float keeps its current value. The next removal pass of
    // UpdateAnimations erases it and reports it as unfinished. Nothing moves in the array, so this
    // can be called while it is being walked.
    void CancelAnimation(Scene* scene, HNode node, float* value)
    {
        GetNode(scene, node);
        Animation* animation = FindAnimation(scene, value);
        if (animation)
            animation->m_Flags |= ANIMATION_CANCELLED;
    }

    void CancelAnimationHash(Scene* scene, HNode node, tnHash64 property)
    {
        float* first;
        uint32_t count;
        if (!GetPropertyFloats(scene, node, property, &first, &count))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "property '%s' not found", tnHashReverseSafe64(property));
            return;
        }
        for (uint32_t c = 0; c < count; ++c)
            CancelAnimation(scene, node, first + c);
    }

    // The position to go on from after a callback: past the animation of value, wherever it is now.
    static uint32_t PositionAfter(Scene* scene, const float* value)
    {
        const uint32_t position = LowerBound(scene, value);
        if (position < scene->m_Animations.Size() && scene->m_Animations[position].m_Value == value)
            return position + 1;
        return position;
    }

    // One disabled ancestor is enough to hold an animation back. Its delay and elapsed time then
    // stand still, and it goes on from there once the whole chain is enabled again.
    static bool IsEnabledWithAncestors(Scene* scene, const InternalNode* n)
    {
        while (true)
        {
            if (!GetStateBits(n->m_State, STATE_ENABLED_SHIFT))
                return false;
            if (n->m_ParentIndex == INVALID_INDEX)
                return true;
            n = &scene->m_Nodes[n->m_ParentIndex];
        }
    }

    // Moves one animation by dt; true when it ran (counted as active).
    static bool StepAnimation(Scene* scene, Animation* animation, float dt, Report* out_report, bool* out_reported)
    {
        *out_reported = false;
        if (animation->m_Flags & (ANIMATION_NEW | ANIMATION_CANCELLED))
            return false;
        const float duration = animation->m_Duration;
        if (animation->m_Elapsed > duration)
            return false;
        // A run-once animation placed exactly on its end has nothing left to step. Duration 0 is
        // exempt because there elapsed equals duration from the start, and it still needs its one
        // step to write the value.
        if (!IsLooping(animation->m_Playback) && animation->m_Elapsed == duration && duration != 0.0f)
            return false;
        InternalNode* n = GetNode(scene, animation->m_Node);
        if (!IsEnabledWithAncestors(scene, n))
            return false;

        // Waiting counts as active although the float is not written. When dt equals the delay
        // exactly, the delay drops to 0 and the motion begins with the next update.
        if (dt <= animation->m_Delay)
        {
            animation->m_Delay -= dt;
            return true;
        }
        float elapsed;
        // First step after the delay. Starting from minus the remaining delay counts just the part
        // of dt beyond it: delay 0.25 and dt 0.5 at rate 1 give an elapsed time of 0.25.
        if (animation->m_Flags & ANIMATION_CAPTURE_FROM)
        {
            animation->m_From = *animation->m_Value;
            animation->m_Flags &= ~ANIMATION_CAPTURE_FROM;
            elapsed = -animation->m_Delay;
            animation->m_Delay = 0.0f;
        }
        else
        {
            elapsed = animation->m_Elapsed;
        }
        // The playback rate scales the step but not the delay. The step also sets the tolerance at
        // the end: with duration 1.25 and step 0.5, the second step reaches 1.0, exactly half a
        // step short, and is taken as 1.25.
        const float step = dt * animation->m_PlaybackRate;
        elapsed += step;
        // The end is reached when less than half a step remains.
        if (step * 0.5f + elapsed - duration >= 0.0f)
            elapsed = duration;
        animation->m_Elapsed = elapsed;

        // Duration 0 gives t = 1 at once, which also avoids dividing by zero.
        const float t = (duration != 0.0f && duration - elapsed >= 0.0f) ? elapsed / duration : 1.0f;
        const uint32_t playback = animation->m_Playback;
        float u = t;
        if (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD || (animation->m_Flags & ANIMATION_REVERSED))
            u = 1.0f - t;
        // Folds the time so that the value goes out and comes back within one duration: t = 0.25
        // gives u = 0.5, and t = 0.75 gives 1.5, folded back to 0.5. At t = 1 the curve is read at
        // 0 again.
        if (IsPingPong(playback))
        {
            u *= 2.0f;
            if (u > 1.0f)
                u = 2.0f - u;
        }
        const float eased = tnEasing::GetValue(animation->m_Easing, u);
        *animation->m_Value = animation->m_From + (animation->m_To - animation->m_From) * eased;
        // The value was written straight through the float's pointer, so the node has to be marked
        // here.
        SetDirty(n);

        if (t >= 1.0f)
        {
            if (IsLooping(playback))
            {
                // Elapsed was set to exactly duration above, so each round restarts at 0 and time
                // past the end is not carried over. A loop of duration 0 still meets the test in
                // IsOver and is removed after one step.
                animation->m_Elapsed -= duration;
                if (playback == PLAYBACK_LOOP_PINGPONG)
                    animation->m_Flags ^= ANIMATION_REVERSED;
            }
            else if ((animation->m_Flags & ANIMATION_CALLBACK_DONE) == 0)
            {
                *out_report = TakeReport(animation, true);
                *out_reported = true;
            }
        }
        return true;
    }

    // An animation leaves the array when cancelled, or once it has started and reached its end.
    static bool IsOver(const Animation* animation)
    {
        // Tested before the cancelled flag, so an animation both started and cancelled during the
        // stepping pass stays until the next update's removal.
        if (animation->m_Flags & ANIMATION_NEW)
            return false;
        if (animation->m_Flags & ANIMATION_CANCELLED)
            return true;
        // The capture flag protects animations that have not begun. One with duration 0 and a
        // delay has elapsed >= duration from the outset and would otherwise vanish before its
        // delay ran out.
        return (animation->m_Flags & ANIMATION_CAPTURE_FROM) == 0 && animation->m_Elapsed >= animation->m_Duration;
    }

    // Works in two passes: the first steps the animations and reports those that reach their end,
    // the second erases what is over and reports what was not yet told. Callbacks may add or
    // remove records in either pass, so after each one the position is found again from the
    // float's address.
    void UpdateAnimations(Scene* scene, float dt)
    {
        tnArray<Animation>& animations = scene->m_Animations;
        scene->m_StepAnimations = 1;
        uint32_t active = 0;

        uint32_t i = 0;
        while (i < animations.Size())
        {
            Animation* animation = &animations[i];
            // Kept aside because the record may move or be gone after the callback. The address is
            // used just as a sort key then and is not read through.
            float* value = animation->m_Value;
            Report report = {};
            bool reported;
            if (StepAnimation(scene, animation, dt, &report, &reported))
                ++active;
            if (!reported)
            {
                ++i;
                continue;
            }
            report.Call(scene);
            // If the callback removed the record, this is the next higher address, so no animation
            // is skipped. If it started the same float again, the new record is passed over.
            i = PositionAfter(scene, value);
        }
        // What the removals' callbacks start is not stepped before the next update either way.
        scene->m_StepAnimations = 0;

        i = 0;
        while (i < animations.Size())
        {
            Animation* animation = &animations[i];
            if (!IsOver(animation))
            {
                // The new animation has now sat out the update it was started in and will be
                // stepped in the next one.
                animation->m_Flags &= ~ANIMATION_NEW;
                ++i;
                continue;
            }
            float* value = animation->m_Value;
            // Read before TakeReport sets the flag. Animations that finished in the first pass are
            // already reported and are erased silently here.
            const bool reported = (animation->m_Flags & ANIMATION_CALLBACK_DONE) == 0;
            Report report = {};
            if (reported)
                report = TakeReport(animation, (animation->m_Flags & ANIMATION_CANCELLED) == 0);
            // Erased before the callback runs, so the callback finds the float free and can start
            // a new animation on it.
            EraseAnimation(scene, i);
            if (reported)
                report.Call(scene);
            // The record at this address is gone, so the lower bound is the next one to look at.
            // An animation the callback put on the same float is examined too.
            i = LowerBound(scene, value);
        }

        TN_PROFILE_COUNTER("Gui.Animations", animations.Size());
        TN_PROFILE_COUNTER("Gui.ActiveAnimations", active);
    }

    // Unlike CancelAnimation, this erases at once and reports before returning. After a silent
    // erase i stays put, because the next record has moved into its place.
    void RemoveNodeAnimations(Scene* scene, HNode node)
    {
        uint32_t i = 0;
        while (i < scene->m_Animations.Size())
        {
            Animation* animation = &scene->m_Animations[i];
            if (animation->m_Node != node)
            {
                ++i;
                continue;
            }
            const bool reported = (animation->m_Flags & ANIMATION_CALLBACK_DONE) == 0;
            Report report = {};
            if (reported)
                report = TakeReport(animation, false);
            EraseAnimation(scene, i);
            if (reported)
            {
                report.Call(scene);
                // The callback may have started animations anywhere, even on this node.
                i = 0;
            }
        }
    }

    // ---- Flipbooks ----

    void CancelFlipbook(Scene* scene, InternalNode* n)
    {
        // The record stays until the next update, but clearing the hash right away makes
        // GetNodeFlipbookAnimId return 0. The frame description is left alone, so the node keeps
        // showing its current frame.
        CancelAnimation(scene, GetNodeHandle(n), &n->m_FlipbookAnimPosition);
        n->m_FlipbookAnimHash = 0;
    }

    // m_End is one past the last frame: start 4 and end 7 give 3 frames, 4 to 6. The result is
    // signed so that callers can test for <= 0.
    static int32_t FrameCount(const TextureSetAnimDesc& desc)
    {
        return (int32_t)desc.m_End - (int32_t)desc.m_Start;
    }

    // Runs the cursor from 0 to 1 over the frames already described in m_TextureSetAnimDesc, which
    // must be filled in first. The callback can run inside this call, so the node may be gone on
    // return.
    void StartFlipbookCursor(Scene* scene, InternalNode* n, float offset, float playback_rate,
                             AnimationComplete callback, void* user_data1, void* user_data2)
    {
        const TextureSetAnimDesc& desc = n->m_TextureSetAnimDesc;
        const HNode node = GetNodeHandle(n);
        // Without frames or motion the node shows its start frame still: nothing will finish.
        if (desc.m_Playback == PLAYBACK_NONE || desc.m_FPS == 0 || FrameCount(desc) <= 0)
        {
            // A cursor animation still running is only marked; its own callback follows at the
            // next removal pass, while the new one is told right here.
            CancelAnimation(scene, node, &n->m_FlipbookAnimPosition);
            if (callback)
                callback(scene, node, false, user_data1, user_data2);
            return;
        }
        const bool ping_pong = IsPingPong(desc.m_Playback);
        const float count = (float)FrameCount(desc) * (ping_pong ? 2.0f : 1.0f);
        // The test above rules out an FPS of 0. 12 frames at 24 FPS last 0.5; a ping-pong passes
        // over them twice and lasts 1.0.
        const float duration = count / (float)desc.m_FPS;
        offset = fminf(fmaxf(offset, 0.0f), 1.0f);
        Animation* animation = AnimateNode(scene, node, &n->m_FlipbookAnimPosition, 1.0f, tnEasing::Curve(), (Playback)desc.m_Playback,
                                           duration, 0.0f, playback_rate, callback, user_data1, user_data2);
        if (!animation)
            return;
        // Without this the first step would take the current cursor as the start value and reset
        // elapsed, losing the offset set below.
        animation->m_Flags &= ~ANIMATION_CAPTURE_FROM;
        animation->m_From = 0.0f;
        // A ping-pong covers the full cursor range in half its duration, so the offset is halved:
        // offset 0.5 with duration 1 starts at elapsed 0.25, which folds to cursor 0.5.
        animation->m_Elapsed = duration * offset * (ping_pong ? 0.5f : 1.0f);
        // Shows the offset's frame immediately, without waiting for the first step.
        n->m_FlipbookAnimPosition = offset;
    }

    Result PlayNodeFlipbookAnim(Scene* scene, HNode node, const char* anim, float offset, float playback_rate,
                                AnimationComplete anim_complete_callback, void* callback_userdata1, void* callback_userdata2)
    {
        return PlayNodeFlipbookAnimHash(scene, node, tnHashString64(anim), offset, playback_rate, anim_complete_callback,
                                        callback_userdata1, callback_userdata2);
    }

    // Fetches the frame description, starts the cursor and fits the node's size to the frame.
    // RESULT_OK means the description was found; the cursor may still not be running, for example
    // with no frames or a full animation array.
    Result PlayNodeFlipbookAnimHash(Scene* scene, HNode node, tnHash64 anim, float offset, float playback_rate,
                                    AnimationComplete anim_complete_callback, void* callback_userdata1, void* callback_userdata2)
    {
        InternalNode* n = GetNode(scene, node);
        n->m_FlipbookAnimPosition = 0.0f;
        n->m_FlipbookAnimHash = 0;
        if (anim == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "PlayNodeFlipbookAnim called with invalid anim name.");
            return RESULT_INVAL_ERROR;
        }
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "PlayNodeFlipbookAnim called with node not containing animation.");
            return RESULT_INVAL_ERROR;
        }

        n->m_FlipbookAnimHash = anim;
        int32_t result;
        if (scene->m_FetchTextureSetAnimCallback)
        {
            result = scene->m_FetchTextureSetAnimCallback(n->m_Texture, anim, &n->m_TextureSetAnimDesc);
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set.");
            result = -2;
        }
        // 0 is success and -1 means the animation was not found; other values, such as the -2 used
        // when no fetch callback is set, get the general message.
        if (result != 0)
        {
            CancelAnimation(scene, node, &n->m_FlipbookAnimPosition);
            n->m_FlipbookAnimHash = 0;
            // A zeroed description has no frames, so GetNodeAnimationFrame returns -1 and no
            // texture coordinates are handed out.
            memset((void*)&n->m_TextureSetAnimDesc, 0, sizeof(n->m_TextureSetAnimDesc));
            if (result == -1)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The animation '%s' could not be found.", tnHashReverseSafe64(anim));
            else
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Error playing animation '%s' (result %d).", tnHashReverseSafe64(anim), result);
            return RESULT_RESOURCE_NOT_FOUND;
        }

        StartFlipbookCursor(scene, n, offset, playback_rate, anim_complete_callback, callback_userdata1, callback_userdata2);
        // A callback run while starting the cursor may have deleted the node, so n is not used
        // without this check.
        if (IsNodeValid(scene, node))
            SizeNodeFromFrame(scene, n);
        return RESULT_OK;
    }

    void CancelNodeFlipbookAnim(Scene* scene, HNode node)
    {
        CancelFlipbook(scene, GetNode(scene, node));
    }

    tnHash64 GetNodeFlipbookAnimId(Scene* scene, HNode node)
    {
        const InternalNode* n = GetNode(scene, node);
        // The hash outlives a run-once animation that has finished; it goes back to 0 on a cancel
        // or a failed start.
        return n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET ? n->m_FlipbookAnimHash : 0;
    }

    void SetNodeFlipbookCursor(Scene* scene, HNode node, float cursor)
    {
        InternalNode* n = GetNode(scene, node);
        // A NaN becomes 0 here, since fmaxf returns its other operand.
        cursor = fminf(fmaxf(cursor, 0.0f), 1.0f);
        n->m_FlipbookAnimPosition = cursor;
        if (!n->m_FlipbookAnimHash)
            return;
        Animation* animation = FindAnimation(scene, &n->m_FlipbookAnimPosition);
        if (!animation)
            return;
        const uint32_t playback = animation->m_Playback;
        // Undoes the mapping in StepAnimation so that the next step continues from this cursor.
        // Backward, cursor 0.25 needs time 0.75; for a ping-pong, cursor 0.5 needs time 0.25, on
        // the outward half.
        float c = cursor;
        if (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD)
            c = 1.0f - cursor;
        else if (IsPingPong(playback))
            c = cursor * 0.5f;
        animation->m_Elapsed = animation->m_Duration * c;
    }

    float GetNodeFlipbookCursor(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_FlipbookAnimPosition;
    }

    // The rate lives in the animation record, so it has no effect without one and does not carry
    // over to the next flipbook played.
    void SetNodeFlipbookPlaybackRate(Scene* scene, HNode node, float playback_rate)
    {
        InternalNode* n = GetNode(scene, node);
        if (!n->m_FlipbookAnimHash)
            return;
        Animation* animation = FindAnimation(scene, &n->m_FlipbookAnimPosition);
        if (animation)
            animation->m_PlaybackRate = playback_rate;
    }

    float GetNodeFlipbookPlaybackRate(Scene* scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        Animation* animation = FindAnimation(scene, &n->m_FlipbookAnimPosition);
        return animation ? animation->m_PlaybackRate : 0.0f;
    }

    // Fetches the description again for each node with a flipbook and restarts the cursor where
    // the frames, texture size, FPS or playback changed. Finished flipbooks are included, as they
    // keep their hash.
    void RefreshFlipbooks(Scene* scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n) || (n->m_Deleted & 1) || n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || !n->m_FlipbookAnimHash)
                continue;
            const HNode node = GetNodeHandle(n);
            // A copy, because the fetch overwrites the node's description in place.
            const TextureSetAnimDesc old = n->m_TextureSetAnimDesc;
            const int32_t result = scene->m_FetchTextureSetAnimCallback
                                       ? scene->m_FetchTextureSetAnimCallback(n->m_Texture, n->m_FlipbookAnimHash, &n->m_TextureSetAnimDesc)
                                       : -2;
            // The hash is kept on failure, so a later refresh tries the same animation again.
            if (result != 0)
            {
                memset((void*)&n->m_TextureSetAnimDesc, 0, sizeof(n->m_TextureSetAnimDesc));
                CancelAnimation(scene, node, &n->m_FlipbookAnimPosition);
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to update animation '%s'.", tnHashReverseSafe64(n->m_FlipbookAnimHash));
                continue;
            }
            const TextureSetAnimDesc& desc = n->m_TextureSetAnimDesc;
            // Texture coordinates and flips are not compared: the fetch has already stored the new
            // ones, and the cursor can carry on with them.
            if (desc.m_Start == old.m_Start && desc.m_End == old.m_End && desc.m_OriginalTextureWidth == old.m_OriginalTextureWidth &&
                desc.m_OriginalTextureHeight == old.m_OriginalTextureHeight && desc.m_FPS == old.m_FPS && desc.m_Playback == old.m_Playback)
                continue;

            n->m_FlipbookAnimPosition = 0.0f;
            // The running cursor animation hands its callback over instead of reporting.
            AnimationComplete callback = 0;
            void* user_data1 = 0;
            void* user_data2 = 0;
            Animation* running = FindAnimation(scene, &n->m_FlipbookAnimPosition);
            if (running && (running->m_Flags & (ANIMATION_CANCELLED | ANIMATION_CALLBACK_DONE)) == 0)
            {
                callback = running->m_AnimationComplete;
                user_data1 = running->m_Userdata1;
                user_data2 = running->m_Userdata2;
                // Marked as reported so that neither AnimateNode nor the removal pass calls the
                // callback that is now handed to the new cursor animation.
                running->m_Flags |= ANIMATION_CALLBACK_DONE;
            }
            StartFlipbookCursor(scene, n, 0.0f, 1.0f, callback, user_data1, user_data2);
        }
    }

    // ---- Texture-set frames ----

    int32_t GetNodeAnimationFrame(Scene* scene, HNode node)
    {
        const InternalNode* n = GetNode(scene, node);
        const int32_t count = FrameCount(n->m_TextureSetAnimDesc);
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || count <= 0)
            return -1;
        // With 4 frames, cursor 0.5 gives frame 2. Cursor 1.0 gives 4, which the clamp below
        // brings back to the last frame, 3.
        int32_t frame = (int32_t)floorf((float)count * n->m_FlipbookAnimPosition);
        if (frame < 0)
            frame = 0;
        if (frame > count - 1)
            frame = count - 1;
        // The index counts from the start of the texture set, not of the animation: start 10 and
        // frame 3 give 13.
        return (int32_t)n->m_TextureSetAnimDesc.m_Start + frame;
    }

    const TextureSetAnimDesc* GetNodeTextureSetAnimDesc(Scene* scene, HNode node)
    {
        const InternalNode* n = GetNode(scene, node);
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || !n->m_TextureSetAnimDesc.m_TexCoords)
            return 0;
        return &n->m_TextureSetAnimDesc;
    }

    const float* GetNodeFlipbookAnimUV(Scene* scene, HNode node)
    {
        const TextureSetAnimDesc* desc = GetNodeTextureSetAnimDesc(scene, node);
        const int32_t frame = GetNodeAnimationFrame(scene, node);
        if (!desc || frame < 0)
            return 0;
        // Each frame takes 8 floats, four corners of u and v, so frame 3 begins at float 24.
        return desc->m_TexCoords + frame * 8;
    }

    void GetNodeFlipbookAnimUVFlip(Scene* scene, HNode node, bool* out_flip_horizontal, bool* out_flip_vertical)
    {
        const InternalNode* n = GetNode(scene, node);
        *out_flip_horizontal = n->m_TextureSetAnimDesc.m_FlipHorizontal != 0;
        *out_flip_vertical = n->m_TextureSetAnimDesc.m_FlipVertical != 0;
    }

    // Applies only to nodes in automatic size mode and leaves the size alone when there is no
    // frame to read.
    void SizeNodeFromFrame(Scene* scene, InternalNode* n)
    {
        if (GetStateBits(n->m_State, STATE_SIZE_MODE_SHIFT) != SIZE_MODE_AUTO || IsSpineOrParticlefx(n))
            return;
        const float* uv = GetNodeFlipbookAnimUV(scene, GetNodeHandle(n));
        if (!uv)
            return;
        const float width = n->m_TextureSetAnimDesc.m_OriginalTextureWidth;
        const float height = n->m_TextureSetAnimDesc.m_OriginalTextureHeight;
        tnVMath::Vector4& size = n->m_Properties[PROPERTY_SIZE];
        // The frame is upright when the first two corners share u or the next two share v. Its
        // size is then the u and v extent times the texture size: u from 0.25 to 0.5 on a width of
        // 256 gives 64.
        if (uv[0] == uv[2] || uv[3] == uv[5])
        {
            size.setX((uv[4] - uv[0]) * width);
            size.setY((uv[3] - uv[1]) * height);
        }
        else
        {
            // A frame stored rotated by a quarter turn.
            size.setX((uv[1] - uv[5]) * height);
            // The frame's sides lie along the other texture axes here, so the v extent, scaled by
            // the texture height, gives x, and the u extent, scaled by the width, gives y.
            size.setY((uv[2] - uv[0]) * width);
        }
    }
}
