// Turning players into a pose: weighted track sampling, composition with the
// bind pose, the two-dimensional IK constraints and the slot draw order.
#include "rig/rig.h"

#include <math.h>

#include "particle/particle.h"
#include "rig/rig_private.h"
#include "tlib/diag/profile.h"

namespace tnRig
{
    // Sample indices of one player at its cursor.
    struct SampleTime
    {
        uint32_t m_Frame; // the sample at or before the time
        uint32_t m_Near;  // the nearest sample, for step values
        float    m_Frac;  // from m_Frame towards the next sample
    };

    // Undoes the counting-up cursor before scaling to samples. Backwards with duration 2, cursor
    // 0.5 and 30 samples a second, t is 1.5 and the frame is 45. The player must have an
    // animation, which SamplePlayer checks first.
    static SampleTime GetSampleTime(const RigPlayer* player)
    {
        const tnRigTDF::RigAnimation* animation = player->m_Animation;
        const float cycle = GetCycleDuration(player);
        float t = player->m_Cursor;
        if (player->m_Flags & PLAYER_BACKWARDS)
            t = cycle - t;
        // Folds the return leg back onto the animation: with duration 2 the cycle is 4, and a
        // cursor of 3 reads time 1.
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && t > cycle * 0.5f)
            t = cycle - t;
        // A NaN product fails the test below and reads sample 0.
        float s = t * animation->m_SampleRate;
        // Tracks clamp to their last sample; this keeps the conversions defined.
        if (!(s > 0.0f))
            s = 0.0f;
        else if (s > 1.0e9f)
            s = 1.0e9f;
        SampleTime time;
        time.m_Frame = (uint32_t)s;
        time.m_Frac = s - (float)time.m_Frame;
        // Rounds to the nearest sample: s = 45.75 gives frame 45, fraction 0.75 and nearest 46.
        time.m_Near = (uint32_t)(s + 0.5f);
        return time;
    }

    // Twelve values of width 3 make four samples, so sample 7 reads sample 3. The track must hold
    // at least one whole sample, or the subtraction wraps around; callers test for an empty track
    // first.
    static inline uint32_t ClampSample(uint32_t sample, uint32_t value_count, uint32_t width)
    {
        const uint32_t last = value_count / width - 1;
        return sample < last ? sample : last;
    }

    // The values of samples frame and frame + 1 of a track of 'width' values a sample.
    template <typename T>
    static void GetSamplePair(const tnTDF::RepeatedField<T>& values, uint32_t width, const SampleTime& time, const T** a, const T** b)
    {
        *a = &values[ClampSample(time.m_Frame, values.m_ArrayCount, width) * width];
        *b = &values[ClampSample(time.m_Frame + 1, values.m_ArrayCount, width) * width];
    }

    // Past the end of the track both pointers reach the last sample, so the interpolation holds
    // its value.
    static tnVMath::Vector3 SampleVector3(const tnTDF::RepeatedField<float>& values, const SampleTime& time)
    {
        const float* a;
        const float* b;
        GetSamplePair(values, 3, time, &a, &b);
        return tnVMath::Lerp(time.m_Frac, tnVMath::Vector3(a[0], a[1], a[2]), tnVMath::Vector3(b[0], b[1], b[2]));
    }

    static tnVMath::Vector4 SampleVector4(const tnTDF::RepeatedField<float>& values, const SampleTime& time)
    {
        const float* a;
        const float* b;
        GetSamplePair(values, 4, time, &a, &b);
        return tnVMath::Lerp(time.m_Frac, tnVMath::Vector4(a[0], a[1], a[2], a[3]), tnVMath::Vector4(b[0], b[1], b[2], b[3]));
    }

    // Each value moves from what is already in the instance towards the sampled one by w, so the
    // order of calls matters: the first player is written with weight 1 and the second is mixed
    // over it. Values without a track in this animation are left as they are.
    void SamplePlayer(RigContext* context, RigInstance* instance, const RigPlayer* player, float w, bool slot_steps, uint32_t* offsets_set)
    {
        const tnRigTDF::RigAnimation* animation = player->m_Animation;
        if (!animation)
            return;
        const SampleTime time = GetSampleTime(player);

        const tnArray<uint32_t>& track_to_pose = *instance->m_TrackIdxToPose;
        for (uint32_t i = 0; i < animation->m_Tracks.m_ArrayCount; ++i)
        {
            const tnRigTDF::AnimationTrack& track = animation->m_Tracks[i];
            // Tracks for bones beyond the instance's map are skipped. The other bones go through
            // the map, since track and pose indices may differ.
            if (track.m_BoneIndex >= track_to_pose.Size())
                continue;
            tnTransform::Transform& x = instance->m_Pose[track_to_pose[track.m_BoneIndex]];
            if (track.m_Positions.m_ArrayCount)
            {
                const tnVMath::Vector3 v = SampleVector3(track.m_Positions, time);
                // With 10 in the pose and 20 sampled, w = 0.25 gives 12.5, and w = 1 gives 20.
                x.SetTranslation(x.GetTranslation() + (v - x.GetTranslation()) * w);
            }
            if (track.m_Rotations.m_ArrayCount)
            {
                const float* a;
                const float* b;
                GetSamplePair(track.m_Rotations, 4, time, &a, &b);
                const tnVMath::Quat q = tnVMath::Slerp(time.m_Frac, tnVMath::Quat(a[0], a[1], a[2], a[3]), tnVMath::Quat(b[0], b[1], b[2], b[3]));
                // Two interpolations: first between neighbouring samples by time, then from the
                // rotation already in the pose by weight.
                x.SetRotation(tnVMath::Slerp(w, x.GetRotation(), q));
            }
            if (track.m_Scale.m_ArrayCount)
            {
                const tnVMath::Vector3 v = SampleVector3(track.m_Scale, time);
                x.SetScale(x.GetScale() + (v - x.GetScale()) * w);
            }
        }

        for (uint32_t i = 0; i < animation->m_IkTracks.m_ArrayCount; ++i)
        {
            const tnRigTDF::IKAnimationTrack& track = animation->m_IkTracks[i];
            // The index is used directly, so it must lie within the skeleton's IK list, from which
            // AnimateInstance has just filled the defaults.
            IKAnimation& e = instance->m_IKAnimation[track.m_IkIndex];
            if (track.m_Mix.m_ArrayCount)
            {
                const float* a;
                const float* b;
                GetSamplePair(track.m_Mix, 1, time, &a, &b);
                const float m = *a + (*b - *a) * time.m_Frac;
                e.m_Mix = e.m_Mix + (m - e.m_Mix) * w;
            }
            // A flag cannot be mixed. Player 0 is sampled with weight 1 and writes it each time;
            // player 1 replaces it from weight 0.5 on.
            if (track.m_Positive.m_ArrayCount && w >= 0.5f)
                e.m_Positive = track.m_Positive[ClampSample(time.m_Frame, track.m_Positive.m_ArrayCount, 1)];
        }

        for (uint32_t i = 0; i < animation->m_MeshTracks.m_ArrayCount; ++i)
        {
            const tnRigTDF::MeshAnimationTrack& track = animation->m_MeshTracks[i];
            // Unlike the bone pose, slot poses are not cleared each step. They keep their last
            // values until a track writes them or ResetSlotPoses runs.
            MeshSlotPose& p = instance->m_MeshSlotPose[track.m_MeshSlot];
            if (track.m_SlotColors.m_ArrayCount)
            {
                const tnVMath::Vector4 c = SampleVector4(track.m_SlotColors, time);
                p.m_SlotColor = p.m_SlotColor + (c - p.m_SlotColor) * w;
            }
            // Colours above are mixed from both players during a cross-fade, while attachments and
            // draw-order offsets come only from the player chosen to supply them.
            if (!slot_steps)
                continue;
            if (track.m_MeshAttachment.m_ArrayCount)
                p.m_ActiveAttachment = track.m_MeshAttachment[ClampSample(time.m_Near, track.m_MeshAttachment.m_ArrayCount, 1)];
            if (track.m_OrderOffset.m_ArrayCount)
            {
                // AnimateInstance must have sized this array to the slot count and filled it with
                // DRAW_ORDER_NO_OFFSET before sampling.
                context->m_ScratchDrawOrderDeltas[track.m_MeshSlot] =
                    track.m_OrderOffset[ClampSample(time.m_Near, track.m_OrderOffset.m_ArrayCount, 1)];
                // An offset of 0 counts too: it pins the slot to its own position, which differs
                // from having no offset.
                ++*offsets_set;
            }
        }
    }

    // Works in place, so it must run exactly once after sampling; a second run would apply the
    // bind pose twice. A bind translation of 10 with a sampled 2 gives 12, and a bind scale of 2
    // with a sampled 1.5 gives 3.
    void ComposeBindPose(RigInstance* instance, bool normalize)
    {
        const tnArray<RigBone>& bind_pose = *instance->m_BindPose;
        for (uint32_t i = 0; i < instance->m_Pose.Size(); ++i)
        {
            tnTransform::Transform& x = instance->m_Pose[i];
            const tnTransform::Transform& b = bind_pose[i].m_Local;
            tnVMath::Quat rotation = x.GetRotation();
            // A rotation close to zero length is left alone, as normalizing it would divide by
            // almost nothing.
            if (normalize && tnVMath::LengthSqr(rotation) > 0.001f)
                rotation = tnVMath::Normalize(rotation);
            x.SetTranslation(x.GetTranslation() + b.GetTranslation());
            x.SetRotation(b.GetRotation() * rotation);
            x.SetScale(tnVMath::MulPerElem(x.GetScale(), b.GetScale()));
        }
    }

    // ---- IK ----

    // Root to bone through the bind pose's parents.
    static tnTransform::Transform GetModelTransform(const RigInstance* instance, uint32_t bone)
    {
        const tnArray<RigBone>& bind_pose = *instance->m_BindPose;
        // Reads the live pose, so a constraint sees the rotations that earlier constraints in the
        // list have already written.
        tnTransform::Transform t = instance->m_Pose[bone];
        for (uint32_t j = bind_pose[bone].m_ParentIndex; j != INVALID_BONE_INDEX; j = bind_pose[j].m_ParentIndex)
            t = tnTransform::Multiply(instance->m_Pose[j], t);
        return t;
    }

    // Expects a unit rotation, for which the conjugate is the inverse, and a scale without zero
    // components, since each one is a divisor.
    static tnTransform::Transform Invert(const tnTransform::Transform& t)
    {
        const tnVMath::Quat r = tnVMath::Conj(t.GetRotation());
        const tnVMath::Vector3& s = t.GetScale();
        const tnVMath::Vector3 inv_s(1.0f / s.getX(), 1.0f / s.getY(), 1.0f / s.getZ());
        return tnTransform::Transform(tnVMath::MulPerElem(inv_s, tnVMath::Rotate(r, -t.GetTranslation())), r, inv_s);
    }

    // The z angle of a rotation in radians.
    static float GetZAngle(const tnVMath::Quat& q)
    {
        // The Euler angles are in degrees, so 90 becomes about 1.5708.
        return (float)(tnVMath::QuatToEuler(q).getZ() * 0.017453292519943295);
    }

    // Axis 2 is z, and the angle is in radians, matching GetZAngle.
    static tnVMath::Quat RotationZ(float angle)
    {
        return tnParticle::QuatFromAngle(2, angle);
    }

    // Handles the constraints in skeleton order, each in the space of the parent bone's own
    // parent, where the parent's local rotation applies directly. Only x and y count, and the
    // result replaces the sampled rotation of the bones it turns.
    void SolveIK(RigInstance* instance)
    {
        const tnTDF::RepeatedField<tnRigTDF::IK>& iks = instance->m_Skeleton->m_Iks;
        if (iks.m_ArrayCount == 0)
            return;
        TN_PROFILE("Rig", "IK");
        const tnArray<RigBone>& bind_pose = *instance->m_BindPose;
        for (uint32_t i = 0; i < iks.m_ArrayCount; ++i)
        {
            const tnRigTDF::IK& ik = iks[i];
            const uint32_t p = ik.m_Parent;
            const uint32_t c = ik.m_Child;
            const float mix = instance->m_IKAnimation[i].m_Mix;
            const bool positive = instance->m_IKAnimation[i].m_Positive;
            IKTarget& target = instance->m_IKTargets[i];

            tnTransform::Transform parent = GetModelTransform(instance, p);
            tnTransform::Transform goal = GetModelTransform(instance, ik.m_Target);
            const uint32_t q = instance->m_Skeleton->m_Bones[p].m_Parent;
            tnTransform::Transform inv_q;
            // For a root bone, model space is already the space wanted. inv_q then stays unset and
            // is used only under this same condition.
            if (q != INVALID_BONE_INDEX)
            {
                const tnTransform::Transform grandparent = GetModelTransform(instance, q);
                inv_q = Invert(grandparent);
                parent = tnTransform::Multiply(inv_q, parent);
                goal = tnTransform::Multiply(inv_q, goal);
            }

            tnVMath::Vector3 g = goal.GetTranslation();
            if (target.m_Mix != 0.0f)
            {
                tnVMath::Vector3 x;
                // The callback receives the target itself and may change m_Mix, so the mix is read
                // again after the call.
                if (target.m_Callback)
                {
                    x = target.m_Callback(&target);
                }
                else
                {
                    // Without a callback the override switches itself off. A mix of 0 makes the
                    // formula below return the goal bone's position whatever x holds, and later
                    // steps skip this block.
                    target.m_Mix = 0.0f;
                    target.m_UserData2 = 0;
                    x = g;
                }
                // The callback's position is taken as model space and brought into the space of
                // goal, so the two can be mixed.
                if (q != INVALID_BONE_INDEX)
                    x = tnVMath::Rotate(inv_q.GetRotation(), tnVMath::MulPerElem(x, inv_q.GetScale())) + inv_q.GetTranslation();
                // Full mix takes x directly, which avoids the rounding of adding a difference
                // back.
                if (target.m_Mix == 1.0f)
                    g = x;
                else
                    g = goal.GetTranslation() + (x - goal.GetTranslation()) * target.m_Mix;
            }

            // Tested after the target block, so the callback still runs for a constraint whose mix
            // is 0. The bones keep their sampled rotations.
            if (mix == 0.0f)
                continue;
            const tnVMath::Vector3 pt = parent.GetTranslation();
            // Parent and child being the same bone means a one-bone constraint that simply points
            // at the goal. With a bind angle of 0 and the goal at (1, 1) from the bone, a is
            // 0.785, and mix 0.5 turns it to 0.393.
            if (c == p)
            {
                const float a0 = GetZAngle(bind_pose[p].m_Local.GetRotation());
                const float a = atan2f(g.getY() - pt.getY(), g.getX() - pt.getX());
                instance->m_Pose[p].SetRotation(RotationZ(a0 + (a - a0) * mix));
                continue;
            }

            const float pa0 = GetZAngle(bind_pose[p].m_Local.GetRotation());
            const float ca0 = GetZAngle(bind_pose[c].m_Local.GetRotation());
            const float cx = bind_pose[c].m_Local.GetTranslation().getX();
            const float cy = bind_pose[c].m_Local.GetTranslation().getY();
            // The child need not sit on the parent's x axis: this is the direction from the parent
            // to the child in the bind pose, and l1 is the distance between them. The second
            // length is the child's own.
            const float offset = atan2f(cy, cx);
            const float l1 = sqrtf(cx * cx + cy * cy);
            const float l2 = bind_pose[c].m_Length;
            const float tx = g.getX() - pt.getX();
            const float ty = g.getY() - pt.getY();
            const float dd = 2.0f * l1 * l2;
            // With either length near zero there is no triangle to solve and the division below
            // would blow up, so only the child is turned.
            if (dd < 0.0001f)
            {
                instance->m_Pose[c].SetRotation(RotationZ((atan2f(ty, tx) - pa0 - ca0) * mix + ca0));
                continue;
            }
            // Law of cosines for the bend between the bones. With both lengths 1 and the goal at
            // (1, 1), k = (2 - 1 - 1) / 2 = 0, a bend of 90 degrees.
            float k = ((tx * tx + ty * ty) - l1 * l1 - l2 * l2) / dd;
            // A goal out of reach gives a value acosf cannot take. At distance 3 with both lengths
            // 1, k is 3.5 and becomes 1, a straight chain; a goal too close gives -1, a folded
            // one.
            k = k < -1.0f ? -1.0f : (k > 1.0f ? 1.0f : k);
            // Two mirrored bends reach the same goal, and the sign picks one.
            const float a2 = acosf(k) * (positive ? 1.0f : -1.0f);
            const float adj = k * l2 + l1;
            const float opp = sinf(a2) * l2;
            // Direction to the goal minus the angle the bent second bone adds. In the example
            // above adj and opp are both 1, so a1 = atan2(0, 2) = 0: the first bone lies along x
            // and the second rises to (1, 1).
            const float a1 = atan2f(ty * adj - tx * opp, tx * adj + ty * opp);
            instance->m_Pose[p].SetRotation(RotationZ((a1 - offset - pa0) * mix));
            instance->m_Pose[c].SetRotation(RotationZ((a2 + offset - ca0) * mix));
        }
    }

    // ---- Draw order ----

    void UpdateDrawOrder(RigContext* context, RigInstance* instance)
    {
        // Puts slots with an offset at their own index plus that offset, then fills the gaps with
        // the rest in ascending order. With four slots and only slot 3 offset, by -2, slot 3 takes
        // position 1 and the order becomes 0, 3, 1, 2.
        const uint32_t n = GetSlotCount(instance);
        tnArray<uint32_t>& order = instance->m_DrawOrder;
        const tnArray<int32_t>& offsets = context->m_ScratchDrawOrderDeltas;
        tnArray<uint32_t>& unplaced = context->m_ScratchDrawOrderUnchanged;
        // Each slot is pushed at most once, so room for n entries is enough.
        if (unplaced.Capacity() < n)
            unplaced.SetCapacity(n);
        unplaced.SetSize(0);
        for (uint32_t k = 0; k < n; ++k)
            order[k] = INVALID_DRAW_ORDER;

        uint32_t next = 0;
        for (uint32_t k = 0; k < n; ++k)
        {
            if (offsets[k] == DRAW_ORDER_NO_OFFSET)
                continue;
            // Slots passed over on the way to k have no offset and are stacked in ascending order.
            while (next != k)
                unplaced.Push(next++);
            // A position outside the slots or already taken leaves the slot unplaced.
            const int64_t position = (int64_t)next + offsets[k];
            if (position >= 0 && position < (int64_t)n && order[(uint32_t)position] == INVALID_DRAW_ORDER)
                order[(uint32_t)position] = next;
            else
                unplaced.Push(next);
            ++next;
        }
        while (next < n)
            unplaced.Push(next++);
        // Runs from the back because the stack yields the highest slot first. Each slot was either
        // placed or stacked, so there are exactly as many gaps as stacked slots and the stack
        // cannot run out.
        for (uint32_t k = n; k-- > 0;)
        {
            if (order[k] == INVALID_DRAW_ORDER)
            {
                order[k] = unplaced.Back();
                unplaced.Pop();
            }
        }
    }
}
